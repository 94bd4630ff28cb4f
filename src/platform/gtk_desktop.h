#pragma once

#include "platform/desktop.h"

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
    void beginSheet(GtkWindow* host, const DialogSpec& dialog,
                    std::function<void(DialogResult)> done) override;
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
    void quit() override;

  private:
    // A failure callback for an open the desktop starts by itself.
    std::function<void(std::string)> reportingFailuresOf(const std::string& uri);

    GtkApplication* application_;
    std::vector<std::string> launcherOnlyVariables_;
    // Dialogs whose own loop runs now, innermost last: quitting ends them too.
    std::vector<GtkWidget*> runningModals_;
    bool quitting_ = false;
    bool notificationActionsInstalled_ = false;
    std::function<void(const std::string& uri, std::string reason)> openFailureReport_;
};

}  // namespace kalvento::platform
