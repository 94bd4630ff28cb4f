// The quit, from the first ask to the end of the process, in the order it happens:
//
//   running ─ stopAndQuit ─> askingPage ─> askingAboutDownloads ─> stoppingServer ─> terminating
//      ^                         │ the user stays     │ the user stays                     │
//      └─────────────────────────┴────────────────────┘ a start came in meanwhile, or a restart ─>
//      startingAgain
//
// The quit entries of the menus (and the desktop's Quit) begin at askingPage;
// every other end of the launcher (a signal, the session's end, a failed
// start) goes straight to terminating through terminate(). moveQuitTo is the
// one place that moves the quit on, and the one writer of `stopping`.
#include <functional>
#include <thread>

#include "launcher/administration_app_delegate.h"
#include "launcher/browser_login.h"
#include "platform/http.h"
#include "server/child_process.h"
#include "server/health.h"
#include "server/listener_owner.h"
#include "server/server_contract.h"

namespace kalvento::launcher {

namespace {

constexpr std::chrono::milliseconds shutdownRequestTimeout{2000};
constexpr std::chrono::seconds shutdownWaitLimit{5};
// How long a server gets to end after SIGTERM before its process group is
// killed; with the reads below, well inside what a session's logout allows.
constexpr std::chrono::seconds terminateWaitLimit{3};
// The kernel ends a killed group at once; this only bounds a wait on it.
constexpr std::chrono::seconds killWaitLimit{1};
// What the server writes as it ends reaches the log, unless a process it left
// behind keeps its output open.
constexpr std::chrono::seconds outputEndLimit{1};

const char* const killedLine =
    "De lokale server reageerde niet op het stopsignaal en wordt direct beëindigd.";

// SIGTERM has been sent: wait for the exit, else log and kill the group. Any thread.
void endAfterTerminate(server::ChildProcess& child,
                       const std::function<void(std::string)>& appendLog) {
    if (child.waitForExit(std::chrono::steady_clock::now() + terminateWaitLimit)) {
        return;
    }
    appendLog(killedLine);
    child.kill();
    child.waitForExit(std::chrono::steady_clock::now() + killWaitLimit);
}

}  // namespace

void AdministrationAppDelegate::stopAndQuit() {
    switch (quitPhase_) {
        case QuitPhase::running:
            moveQuitTo(QuitPhase::askingPage);
            break;
        case QuitPhase::askingPage:
        case QuitPhase::askingAboutDownloads:
            // A second quit while a question is open brings it to the front.
            presentWindowForQuestion();
            break;
        default:
            break;  // on its way already
    }
}

void AdministrationAppDelegate::restartLauncher() {
    // From the stopped page, where nothing is left to guard: the quit goes on
    // to its end, and the program starts anew as after a start that came in.
    if (quitPhase_ != QuitPhase::running) {
        return;
    }
    restartWhenEnded_ = true;
    stopAndQuit();
}

void AdministrationAppDelegate::terminate() {
    if (quitPhase_ < QuitPhase::terminating) {
        moveQuitTo(QuitPhase::terminating);
    }
}

void AdministrationAppDelegate::terminateWithoutStartingAgain() {
    // A signal or the session's end means the end: a restart asked for, or a start that came
    // in during the quit, is not made into a session that is going away.
    restartWhenEnded_ = false;
    startAgainWhenEnded_ = false;
    terminate();
}

void AdministrationAppDelegate::moveQuitTo(QuitPhase phase) {
    quitPhase_ = phase;
    stopping = phase >= QuitPhase::stoppingServer;
    switch (phase) {
        case QuitPhase::running:
            // The user stayed: a restart asked for with this quit is off too, and
            // a start that came in meanwhile has its window.
            restartWhenEnded_ = false;
            startAgainWhenEnded_ = false;
            break;

        case QuitPhase::askingPage: {
            // The page has its say first: a guard on unsaved input asks the user,
            // who may stay, and then nothing of the quit has happened. The answer
            // comes from the page's signals: the quit goes on on a clean turn.
            auto answered = [weakSelf = weak_from_this()](bool mayClose) {
                platform::postToMainThread([weakSelf, mayClose] {
                    auto self = weakSelf.lock();
                    if (self && self->quitPhase_ == QuitPhase::askingPage) {
                        self->moveQuitTo(mayClose ? QuitPhase::askingAboutDownloads
                                                  : QuitPhase::running);
                    }
                });
            };
            if (!askPageToClose(answered)) {
                moveQuitTo(QuitPhase::askingAboutDownloads);
            }
            break;
        }

        case QuitPhase::askingAboutDownloads: {
            // A file still on its way: the user decides, as a browser asks. Staying brings the
            // quit back to running, with every download still going.
            const std::vector<std::string> names = runningDownloadNames();
            if (names.empty()) {
                moveQuitTo(QuitPhase::stoppingServer);
                break;
            }
            askAboutRunningDownloads(names, [weakSelf = weak_from_this()](bool quit) {
                platform::postToMainThread([weakSelf, quit] {
                    auto self = weakSelf.lock();
                    if (self && self->quitPhase_ == QuitPhase::askingAboutDownloads) {
                        self->moveQuitTo(quit ? QuitPhase::stoppingServer : QuitPhase::running);
                    }
                });
            });
            break;
        }

        case QuitPhase::stoppingServer:
            // What a download wrote goes before the server does: nothing half made stays in
            // Downloads, and no transfer meets a server that ends under it.
            cancelDownloadsForQuit();
            stopServer();
            break;

        case QuitPhase::terminating:
            applicationWillTerminate();
            context_.desktop->quit();
            if (startAgainWhenEnded_ || restartWhenEnded_) {
                moveQuitTo(QuitPhase::startingAgain);
            }
            break;

        case QuitPhase::startingAgain:
            // main() executes the program anew once the event loop has ended.
            break;
    }
}

void AdministrationAppDelegate::stopServer() {
    stopHealthChecks();
    // The page has had its say. Many servers leave their port as soon as they
    // are asked to stop and only then end, and any program may take the port
    // in between: the page's scripts must not be there to send it anything.
    endPageInWindow();
    // The application ends once the wait is over and the request's answer (or
    // its failure) is logged: the wait notices an obedient server's exit at
    // once, often before the answer has been handled on this thread.
    serverStopStepsLeft_ = 2;
    requestGracefulShutdown();

    // The wait blocks a thread of its own, so the window and menus keep answering.
    // It holds the child itself (which never changes once set), and the delegate
    // only weakly and only on the main thread.
    std::weak_ptr<AdministrationAppDelegate> weakSelf = weak_from_this();
    std::thread([weakSelf, log = threadLog(), child = serverProcess] {
        auto deadline = std::chrono::steady_clock::now() + shutdownWaitLimit;
        // The child's exit is noticed at once rather than at the next 0.1 s check.
        if (child && !child->waitForExit(deadline)) {
            log.append(
                "De lokale server reageerde niet op het afsluitverzoek en wordt geforceerd "
                "gestopt.");
            child->terminate();
            endAfterTerminate(*child, [&log](std::string line) { log.append(std::move(line)); });
        }
        platform::postToMainThread([weakSelf] {
            if (auto self = weakSelf.lock()) {
                self->serverStopStepDone();
            }
        });
    }).detach();
}

void AdministrationAppDelegate::serverStopStepDone() {
    if (serverStopStepsLeft_ > 0 && --serverStopStepsLeft_ == 0) {
        terminate();
    }
}

void AdministrationAppDelegate::requestGracefulShutdown() {
    if (!baseURL) {
        serverStopStepDone();
        return;
    }
    std::optional<std::string> url = server::endpointURL(*baseURL, server::contract::shutdownPath);
    if (!url) {
        serverStopStepDone();
        return;
    }
    // The token is for our own child only. Once it has exited, or while the
    // port's listener is not its own, any program may be listening there.
    if (!serverRunning()) {
        appendLog("Geen afsluitverzoek verstuurd: de lokale server draait niet meer.");
        serverStopStepDone();
        return;
    }
    std::optional<std::uint16_t> port = server::portOfURL(*baseURL);
    if (!port || !server::loopbackListenerBelongsTo(serverProcess->pid(), *port)) {
        // It cannot be asked, so it is told the way the system tells it; the wait follows.
        appendLog(
            "Geen afsluitverzoek verstuurd: de lokale server luistert niet op zijn poort en "
            "krijgt het stopsignaal.");
        serverProcess->terminate();
        serverStopStepDone();
        return;
    }
    std::weak_ptr<AdministrationAppDelegate> weakSelf = weak_from_this();
    platform::HttpRequest request{
        .method = "POST",
        .url = *url,
        .headers = {{std::string(server::contract::tokenHeader), launcherToken}},
        .timeout = shutdownRequestTimeout,
        .maxBodyBytes = 0,
        // Only the status is logged: the body is never read.
        .wantsBody = [](unsigned) { return false; },
    };
    platform::sendHttpRequest(
        httpSession(), std::move(request), [weakSelf](platform::HttpAnswer answer) {
            auto self = weakSelf.lock();
            if (!self) {
                return;
            }
            if (answer.status) {
                self->appendLog(
                    "Veilig afsluitverzoek verstuurd: " + std::to_string(*answer.status) + ".");
            } else if (answer.error) {
                self->appendLog("Veilig afsluitverzoek mislukte: " + *answer.error);
            }
            self->serverStopStepDone();
        });
}

void AdministrationAppDelegate::applicationWillTerminate() {
    stopHealthChecks();
    // No login handed to the browser outlives the run.
    if (browserLogins_) {
        browserLogins_->removeAll();
    }
    // Every way of ending comes here, the signals too, which ask nothing: a download that still
    // runs leaves nothing behind, and the log says which it was.
    cancelDownloadsForQuit();
    // A move or resize just before the quit is still waiting for its delayed save.
    saveWindowFrame();
    removeScriptBridge();
    // The page goes before the server is signalled: this thread now waits for
    // the server's end without noticing it, and the page's scripts (and its
    // unload handlers, as the window goes) would meanwhile send its requests
    // and cookies to whoever takes the port once the server has left it.
    endPageInWindow();
    // The server first, then its last words: the readers stay until both pipes
    // end, so what it writes while it shuts down is logged, and it never meets
    // a closed pipe in the middle of that.
    if (serverRunning()) {
        serverProcess->terminate();
        endAfterTerminate(*serverProcess, [this](std::string line) { appendLog(std::move(line)); });
    }
    auto outputDeadline = std::chrono::steady_clock::now() + outputEndLimit;
    for (const std::shared_ptr<server::OutputPipe>& pipe : {standardOutput, standardError}) {
        if (pipe) {
            pipe->waitForEnd(outputDeadline);
            pipe->clearReadabilityHandler();
        }
    }
}

}  // namespace kalvento::launcher
