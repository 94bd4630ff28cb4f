#include "launcher/updater.h"

#include <libsoup/soup.h>

#include <memory>
#include <optional>
#include <utility>

#include "launcher/desktop_open.h"
#include "launcher/update_feed.h"
#include "platform/http.h"

namespace kalvento::launcher {

using platform::GErrorPtr;
using platform::GObjectPtr;

namespace {

constexpr unsigned kTimeoutSeconds = 10;
// A feed is a few dozen bytes; anything past this is not one, and reading on
// would only let a broken server fill our memory.
constexpr std::size_t kMaxFeedBytes = 64 * 1024;

}  // namespace

std::string installedFeedURL() {
    const char* configured = g_getenv("KALVENTO_UPDATE_FEED_URL");
    return configured != nullptr && *configured != '\0' ? configured : build::updateFeedURL;
}

// One check in flight. The GIO callbacks own it in turn (each step releases it
// into the next call), so it stays valid for a callback that arrives after the
// controller has gone; owner is null from then on and the check just ends.
struct UpdaterController::Check {
    explicit Check(UpdaterController* controller) : owner(controller) {}

    UpdaterController* owner;
    GObjectPtr<GCancellable> cancellable = GObjectPtr<GCancellable>::adopt(g_cancellable_new());
    GObjectPtr<SoupMessage> message;
    // Set when the outcome is known without asking the network.
    std::optional<UpdateOutcome> known;

    static gboolean reportKnown(gpointer data) {
        std::unique_ptr<Check> check(static_cast<Check*>(data));
        UpdateOutcome outcome = std::move(*check->known);
        conclude(std::move(check), std::move(outcome));
        return G_SOURCE_REMOVE;
    }

    static void sent(GObject* source, GAsyncResult* result, gpointer data) {
        std::unique_ptr<Check> check(static_cast<Check*>(data));
        GErrorPtr error;
        auto stream = GObjectPtr<GInputStream>::adopt(
            soup_session_send_finish(SOUP_SESSION(source), result, error.out()));
        if (!stream) {
            conclude(std::move(check), failure(error.get()));
            return;
        }
        GCancellable* cancellable = check->cancellable.get();
        platform::readCappedBody(stream.get(), kMaxFeedBytes, cancellable,
                                 [check = check.release()](platform::CappedBody& body) {
                                     read(std::unique_ptr<Check>(check), body);
                                 });
    }

    static void read(std::unique_ptr<Check> check, platform::CappedBody& body) {
        if (body.error != nullptr && !body.truncated) {
            conclude(std::move(check), failure(body.error));
            return;
        }
        if (check->owner == nullptr) {
            return;
        }
        UpdateOutcome outcome =
            judgeUpdateResponse(soup_message_get_status(check->message.get()), body.bytes,
                                body.truncated, check->owner->ownVersion_);
        conclude(std::move(check), std::move(outcome));
    }

    static UpdateOutcome failure(const GError* error) {
        return {UpdateVerdict::failed, std::nullopt, error != nullptr ? error->message : ""};
    }

    static void conclude(std::unique_ptr<Check> check, UpdateOutcome outcome) {
        UpdaterController* owner = check->owner;
        if (owner == nullptr) {
            return;
        }
        platform::Desktop& desktop = owner->desktop_;
        const std::optional<std::string> page = offeredDownloadPage(outcome.verdict, outcome.feed);
        const platform::DialogResult answer = desktop.runModal(
            updateDialog(outcome.verdict, owner->ownVersion_, outcome.feed, outcome.failureReason));
        // The dialog ran a nested main loop, in which the controller may have gone.
        if (check->owner == nullptr) {
            return;
        }
        owner->current_ = nullptr;
        if (answer.button == 0 && page) {
            // The controller may be gone by the time the desktop answers; the desktop is not.
            desktop.openURI(*page, [&desktop, address = *page](std::string reason) {
                desktop.runModal({.style = platform::AlertStyle::critical,
                                  .messageText = "Kalvento",
                                  .informativeText = describeOpenFailure(address, reason).alertText,
                                  .buttons = {"OK"},
                                  .textField = std::nullopt});
            });
        }
    }
};

UpdaterController::UpdaterController(platform::Desktop& desktop, std::string feedURL,
                                     std::string ownVersion)
    : desktop_(desktop), feedURL_(std::move(feedURL)), ownVersion_(std::move(ownVersion)) {
    const std::string userAgent = "Kalvento/" + ownVersion_;
    session_ = GObjectPtr<SoupSession>::adopt(soup_session_new_with_options(
        "timeout", kTimeoutSeconds, "user-agent", userAgent.c_str(), nullptr));
    // A feed elsewhere goes the way the user's other traffic goes: through the
    // proxy of the environment or the desktop's settings, where there is one (a
    // network that needs one has no other way out). One on this machine never
    // goes through a proxy.
    if (platform::isLoopbackURL(feedURL_)) {
        soup_session_set_proxy_resolver(session_.get(), nullptr);
    }
}

UpdaterController::~UpdaterController() {
    if (current_ != nullptr) {
        current_->owner = nullptr;
        g_cancellable_cancel(current_->cancellable.get());
    }
}

bool UpdaterController::isChecking() const {
    return current_ != nullptr;
}

void UpdaterController::checkForUpdates() {
    if (current_ != nullptr) {
        return;
    }
    auto check = std::make_unique<Check>(this);
    if (feedURL_.empty()) {
        check->known = UpdateOutcome{UpdateVerdict::notConfigured, std::nullopt, {}};
    } else if (isWebAddress(feedURL_)) {
        check->message = GObjectPtr<SoupMessage>::adopt(soup_message_new("GET", feedURL_.c_str()));
    }
    if (!check->known && !check->message) {
        check->known = UpdateOutcome{UpdateVerdict::failed, std::nullopt,
                                     updateFailureReason(UpdateFailure::invalidFeedAddress)};
    }
    current_ = check.get();
    if (check->known) {
        // Reported from the main loop like any other outcome, so the caller
        // (a menu item, a page message) is never blocked by the dialog.
        g_idle_add(Check::reportKnown, check.release());
        return;
    }
    soup_message_headers_replace(soup_message_get_request_headers(check->message.get()), "Accept",
                                 "application/json");
    SoupMessage* message = check->message.get();
    GCancellable* cancellable = check->cancellable.get();
    soup_session_send_async(session_.get(), message, G_PRIORITY_DEFAULT, cancellable, Check::sent,
                            check.release());
}

}  // namespace kalvento::launcher
