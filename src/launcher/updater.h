#pragma once

#include <string>

#include "build_config.h"
#include "platform/desktop.h"
#include "platform/gobject_ptr.h"

typedef struct _SoupSession SoupSession;

namespace kalvento::launcher {

// The feed this installation checks: KALVENTO_UPDATE_FEED_URL when it is set and
// not empty (a mirror an administrator runs, without a build of their own), else
// the one built in.
std::string installedFeedURL();

// Checks the update feed when asked to, and tells the user what it found. It
// never checks on its own (no timer, nothing in the background), downloads and
// runs nothing, and handles one check at a time. The check runs on the default
// main context; the result dialog is shown from it once the answer is in.
class UpdaterController {
  public:
    UpdaterController(platform::Desktop& desktop, std::string feedURL = installedFeedURL(),
                      std::string ownVersion = kalvento::build::version);
    ~UpdaterController();
    UpdaterController(const UpdaterController&) = delete;
    UpdaterController& operator=(const UpdaterController&) = delete;

    // Starts a check and returns at once; does nothing while one is running
    // (including while its result dialog is shown).
    void checkForUpdates();
    bool isChecking() const;

  private:
    struct Check;
    friend struct Check;

    platform::Desktop& desktop_;
    std::string feedURL_;
    std::string ownVersion_;
    platform::GObjectPtr<SoupSession> session_;
    // Owned by the pending callbacks, which outlive this object when it goes
    // mid-check; the destructor detaches it.
    Check* current_ = nullptr;
};

}  // namespace kalvento::launcher
