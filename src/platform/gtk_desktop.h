#pragma once

#include "platform/desktop.h"

#include <map>
#include <optional>
#include <string>
#include <vector>

typedef struct _GtkApplication GtkApplication;
typedef struct _GtkWidget GtkWidget;

namespace kalvento::platform {

// The real desktop: GTK message dialogs, the portal-aware file chooser, the
// desktop's default handlers, and the application's event loop.
class GtkDesktop : public Desktop {
  public:
    // launcherOnlyVariables: names of the launcher's own settings, which the
    // handlers it starts for the user do not inherit.
    GtkDesktop(GtkApplication* application, std::vector<std::string> launcherOnlyVariables)
        : application_(application), launcherOnlyVariables_(std::move(launcherOnlyVariables)) {}

    DialogResult runModal(const DialogSpec& dialog) override;
    void beginSheet(GtkWindow* host, std::string_view group, const DialogSpec& dialog,
                    std::function<void(DialogResult)> done) override;
    void endSheets(GtkWindow* host, std::string_view group) override;
    void chooseFiles(GtkWindow* host, const FileChooserSpec& spec,
                     std::function<void(std::optional<std::vector<std::string>>)> done) override;
    void openURI(const std::string& uri, std::function<void(std::string reason)> failed) override;
    void openInWebBrowser(const std::string& fileURI,
                          std::function<void(std::string reason)> failed) override;
    void sendNotification(const NotificationSpec& notification) override;
    void withdrawNotification(const std::string& id) override;
    void showItem(const std::string& fileURI,
                  std::function<void(std::string reason)> failed) override;
    void reportOpenFailuresTo(
        std::function<void(const std::string& uri, std::string reason)> report) override {
        openFailureReport_ = std::move(report);
    }
    unsigned inhibitLogout(GtkWindow* window, const std::string& reason) override;
    void uninhibitLogout(unsigned cookie) override;
    void quit() override;

  private:
    // A failure callback for an open the desktop starts by itself.
    std::function<void(std::string)> reportingFailuresOf(const std::string& uri);
    // The opaque target a click on the notification of that id carries for action: random and
    // issued here, one for each action of the notification. nullopt without a random source.
    std::optional<std::string> notificationTarget(const std::string& notificationId,
                                                  const NotificationAction& action);
    // A click that arrived as one of the application's exported actions: only a target this
    // desktop issued for that kind of action does anything.
    void runNotificationTarget(NotificationAction::Kind kind, const std::string& target);

    GtkApplication* application_;
    std::vector<std::string> launcherOnlyVariables_;
    // Dialogs whose own loop runs now, innermost last: quitting ends them too.
    std::vector<GtkWidget*> runningModals_;
    bool quitting_ = false;
    bool notificationActionsInstalled_ = false;
    // The targets of the notifications sent in this run, and what each stands for; those of a
    // notification go when another of its id replaces it. The actions are exported on the
    // session bus, where any program can call them: they must not take an address from it.
    struct IssuedTarget {
        std::string notificationId;
        NotificationAction action;
    };
    std::map<std::string, IssuedTarget> notificationTargets_;
    std::function<void(const std::string& uri, std::string reason)> openFailureReport_;
};

}  // namespace kalvento::platform
