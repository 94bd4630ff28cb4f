// The delegate's server operations: it starts the one child, hands its output
// to the log, and hears of its exit.
#include <glib.h>

#include <chrono>
#include <ctime>
#include <utility>

#include "launcher/administration_app_delegate.h"
#include "log/chunk_decoder.h"
#include "log/log_writer.h"
#include "server/bundle.h"
#include "server/child_environment.h"
#include "server/child_process.h"
#include "server/storage_lock.h"

namespace kalvento::launcher {

namespace {

constexpr std::uintmax_t logRotationLimit = 10 * 1024 * 1024;

std::string startLine() {
    std::time_t now = std::time(nullptr);
    std::tm utc{};
    gmtime_r(&now, &utc);
    char stamp[32];
    std::strftime(stamp, sizeof(stamp), "%Y-%m-%dT%H:%M:%SZ", &utc);
    return std::string("--- Start Kalvento ") + stamp + " ---";
}

}  // namespace

void AdministrationAppDelegate::launchServer(const server::ServerLocation& location,
                                             const server::ServerEnvironment& environment) {
    auto child = std::make_shared<server::ChildProcess>();
    auto output = std::make_shared<server::OutputPipe>();
    auto errors = std::make_shared<server::OutputPipe>();

    server::LaunchSpec spec{
        .executable = location.runtimeExecutable,
        .arguments = {std::filesystem::absolute(location.serverScript).string()},
        .workingDirectory = location.serverFolder,
        .environment = server::childEnvironment(
            context_.environment ? *context_.environment : server::currentEnvironment(),
            environment),
        .standardOutput = output.get(),
        .standardError = errors.get(),
        .inheritedDescriptors = {},
    };
    // The server holds the data's lock for as long as it lives.
    if (serverLock_) {
        for (int descriptor : serverLock_->descriptors()) {
            spec.inheritedDescriptors.push_back(descriptor);
        }
    }

    std::weak_ptr<AdministrationAppDelegate> weakSelf = weak_from_this();
    child->setTerminationHandler([weakSelf](int status) {
        // Never act inside the exit notification: record it, then continue from the loop.
        platform::postToMainThread([weakSelf, status] {
            if (auto self = weakSelf.lock()) {
                self->childDidTerminate(status);
            }
        });
    });
    // One reader per pipe: its own decoder, so a character split across two reads
    // of that pipe arrives whole. It runs on the pipe's thread and touches nothing
    // but the log.
    auto pipeReader = [this] {
        auto decoder = std::make_shared<log::Utf8ChunkDecoder>();
        return [log = threadLog(), decoder](std::string_view chunk) {
            log.appendChunk(chunk, *decoder);
        };
    };
    output->setReadabilityHandler(pipeReader());
    errors->setReadabilityHandler(pipeReader());

    standardOutput = output;
    standardError = errors;
    serverProcess = child;

    if (logURL) {
        logQueue->rotateIfLarger(*logURL, logRotationLimit);
        logQueue->keepSmallerThan(*logURL, logRotationLimit);
    }
    appendLog(startLine());
    for (std::string& note : std::exchange(startNotes_, {})) {
        appendLog(std::move(note));
    }

    try {
        child->launch(spec);
    } catch (...) {
        output->closeWriteEnd();
        errors->closeWriteEnd();
        throw;
    }
    // The child holds its own copies; ours would keep the readers from ever seeing the end.
    output->closeWriteEnd();
    errors->closeWriteEnd();

    // While the server starts, the window is made, hidden, and the web engine
    // started, on idle turns of the loop: the page then needs only its own load.
    platform::postToMainThread(
        [weakSelf] {
            if (auto self = weakSelf.lock()) {
                self->prepareWindow();
            }
        },
        platform::TaskPriority::idle);
    startHealthChecks();
}

void AdministrationAppDelegate::childDidTerminate(int status) {
    // A server that ended while starting is not waited for any longer: its
    // port may be anyone's now, and a health check there would go on asking
    // for 30 s and then report a second failure.
    stopHealthChecks();
    // Asked for: the quit has ended the page already, and goes on by itself.
    if (stopping) {
        return;
    }
    // Any program may take the port now: the page goes first, before anything
    // waits for the user, so none of its requests or cookies reach the port.
    // This also lets a quit that waits for the page's say go on.
    showServerStoppedInWindow();
    // Its last words come first: the readers queue what is left in the pipes
    // when they reach the end, at once unless a process it left holds them.
    auto lastWordsDeadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(200);
    for (const std::shared_ptr<server::OutputPipe>& pipe : {standardOutput, standardError}) {
        if (pipe) {
            pipe->waitForEnd(lastWordsDeadline);
        }
    }
    appendLog("De lokale server is onverwacht gestopt met code " + std::to_string(status) + ".");
    showAlert(platform::AlertStyle::critical,
              "De lokale server is onverwacht gestopt. Bekijk het logbestand in de map "
              "Kalvento/logs.");
    // A server that stopped before its page ever showed leaves the window with
    // its stopped page, so starting again and quitting are a button away.
    if (!applicationOpened) {
        showWaitingWindow(0);
    }
}

bool AdministrationAppDelegate::serverRunning() const {
    return serverProcess && serverProcess->isRunning();
}

std::optional<pid_t> AdministrationAppDelegate::serverPid() const {
    if (!serverProcess) {
        return std::nullopt;
    }
    return serverProcess->pid();
}

}  // namespace kalvento::launcher
