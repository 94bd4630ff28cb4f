// The delegate's start-up health check: every 0.5 s a request, until the
// server answers as the expected application or 60 have gone unanswered. A
// server that is not ready a second after the start gets the window with the
// starting page meanwhile; once the polls gave up, the user may ask for
// another 60.
#include <libsoup/soup.h>

#include "launcher/administration_app_delegate.h"
#include "platform/http.h"
#include "server/child_process.h"
#include "server/health.h"
#include "server/listener_owner.h"
#include "server/server_contract.h"

namespace kalvento::launcher {

namespace {

constexpr std::int64_t attemptLimit = 60;
constexpr unsigned healthIntervalMilliseconds = 500;
// A quick start shows the server's page at once: only a slower one shows the
// starting page first.
constexpr std::chrono::seconds startingWindowAfter{1};
constexpr std::chrono::milliseconds healthTimeout{700};
constexpr std::size_t maxHealthBodyBytes = 4 * 1024;

}  // namespace

SoupSession* AdministrationAppDelegate::httpSession() {
    if (!httpSession_) {
        httpSession_ = platform::GObjectPtr<SoupSession>::adopt(platform::newLoopbackSession());
    }
    return httpSession_.get();
}

void AdministrationAppDelegate::startHealthChecks() {
    waitingSince_ = std::chrono::steady_clock::now();
    lastAttemptOfRound_ = startupAttempts + attemptLimit;
    std::weak_ptr<AdministrationAppDelegate> weakSelf = weak_from_this();
    healthTimer =
        std::make_unique<platform::RepeatingTimer>(healthIntervalMilliseconds, [weakSelf] {
            if (auto self = weakSelf.lock()) {
                self->checkStartup();
            }
        });
}

void AdministrationAppDelegate::checkStartup() {
    startupAttempts += 1;
    if (!baseURL) {
        return;
    }
    std::weak_ptr<AdministrationAppDelegate> weakSelf = weak_from_this();
    healthCheck(*baseURL, [weakSelf](bool healthy) {
        // The completion runs on the main thread (libsoup answers on the main
        // context), so startupAttempts is read where it is written.
        auto self = weakSelf.lock();
        if (!self) {
            return;
        }
        if (healthy) {
            self->openTask();
            return;
        }
        // Judged by a verdict, not by a clock alone: a server that answers
        // healthy at the poll of the first second never shows the starting page.
        if (std::chrono::steady_clock::now() - self->waitingSince_ >= startingWindowAfter) {
            self->showStartingWindowOnce();
        }
        // A late answer of a round that gave up does not end the round after it.
        if (self->startupAttempts < self->lastAttemptOfRound_) {
            return;
        }
        self->giveUpTask();
    });
}

void AdministrationAppDelegate::healthCheck(const std::string& url,
                                            std::function<void(bool)> completion) {
    std::optional<std::string> healthURL = server::endpointURL(url, server::contract::healthPath);
    if (!healthURL) {
        completion(false);
        return;
    }
    std::weak_ptr<AdministrationAppDelegate> weakSelf = weak_from_this();
    std::optional<std::uint16_t> port = server::portOfURL(url);
    platform::HttpRequest request{
        .method = "GET",
        .url = *healthURL,
        .headers = {},
        .timeout = healthTimeout,
        .maxBodyBytes = maxHealthBodyBytes,
        // Only our own child's answer counts, and nothing of anyone else's is
        // read: a program that took the port before the child could bind it
        // must neither be shown in the window nor fill our memory.
        .wantsBody =
            [weakSelf, port](unsigned status) {
                auto self = weakSelf.lock();
                // A reaped child's PID may be anyone's by now.
                return status == 200 && self && self->serverProcess &&
                       self->serverProcess->isRunning() && port &&
                       server::loopbackListenerBelongsTo(self->serverProcess->pid(), *port);
            },
    };
    platform::sendHttpRequest(httpSession(), std::move(request),
                              [completion = std::move(completion)](platform::HttpAnswer answer) {
                                  // A health answer is a few dozen bytes; a longer one is not ours.
                                  completion(!answer.bodyTruncated &&
                                             server::isHealthyAnswer(answer.status, answer.body));
                              });
}

void AdministrationAppDelegate::openTask() {
    // A request under way when the quit began may still answer healthy: the
    // window must not come up while the launcher goes.
    if (applicationOpened || stopping) {
        return;
    }
    applicationOpened = true;
    stopHealthChecks();
    openAdministration();
}

void AdministrationAppDelegate::giveUpTask() {
    stopHealthChecks();
    if (stopping) {
        return;
    }
    // The window no longer says that Kalvento starts: it offers to try again.
    showNotRespondingInWindow();
    // Requests overlap (0.7 s timeout, 0.5 s interval), so more than one can
    // fail past the limit: the user hears it once. A round the user asked for
    // ends on the window's page alone.
    if (notRespondingShown_) {
        return;
    }
    notRespondingShown_ = true;
    showAlert(platform::AlertStyle::critical,
              "De lokale server reageert niet. Bekijk het logbestand in de map Kalvento/logs.");
    // Then the window, where trying again and quitting are a button away.
    showWaitingWindow(0);
}

void AdministrationAppDelegate::retryStartup() {
    // Only once a round has given up, and only for our own server.
    if (applicationOpened || stopping || checkingHealth() || !serverRunning()) {
        return;
    }
    startHealthChecks();
    showStartingInWindow();
}

void AdministrationAppDelegate::stopHealthChecks() {
    if (healthTimer) {
        healthTimer->invalidate();
    }
}

bool AdministrationAppDelegate::checkingHealth() const {
    return healthTimer && healthTimer->isValid();
}

}  // namespace kalvento::launcher
