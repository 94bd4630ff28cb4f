#pragma once

#include "platform/desktop.h"

#include <vector>

typedef struct _GtkApplication GtkApplication;
typedef struct _GtkWidget GtkWidget;

namespace kalvento::platform {

// The real desktop: GTK message dialogs, the portal-aware file chooser, the
// desktop's default handlers, and the application's event loop.
class GtkDesktop : public Desktop {
  public:
    explicit GtkDesktop(GtkApplication* application) : application_(application) {}

    DialogResult runModal(const DialogSpec& dialog) override;
    void beginSheet(GtkWindow* host, const DialogSpec& dialog,
                    std::function<void(DialogResult)> done) override;
    void chooseFiles(GtkWindow* host, const FileChooserSpec& spec,
                     std::function<void(std::optional<std::vector<std::string>>)> done) override;
    void openURI(const std::string& uri) override;
    void quit() override;

  private:
    GtkApplication* application_;
    // Dialogs whose own loop runs now, innermost last: quitting ends them too.
    std::vector<GtkWidget*> runningModals_;
    bool quitting_ = false;
};

}  // namespace kalvento::platform
