#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

typedef struct _GtkWindow GtkWindow;

namespace kalvento::platform {

enum class AlertStyle { critical, warning, informational };

// A dialog as plain values: what the user sees, in the order it is shown.
struct DialogSpec {
    AlertStyle style = AlertStyle::informational;
    std::string messageText;      // the bold headline
    std::string informativeText;  // the text below it
    std::vector<std::string> buttons = {"OK"};
    // A one-line text entry below the texts, with its initial text, when set.
    std::optional<std::string> textField;

    bool operator==(const DialogSpec&) const = default;
};

struct DialogResult {
    int button = -1;   // index into DialogSpec::buttons; -1 when closed any other way
    std::string text;  // the text field's text at the moment the dialog ended
};

struct FileChooserSpec {
    bool multiple = false;
    bool folders = false;
};

// What activating a notification, or one of its buttons, does.
struct NotificationAction {
    enum class Kind { openURI, showItem, applicationAction };
    Kind kind = Kind::openURI;
    std::string uri;          // for showItem: the file to show in its folder
    std::string action = {};  // for applicationAction: one of the application's ("app.quit")

    bool operator==(const NotificationAction&) const = default;
};

struct NotificationSpec {
    std::string id;  // a later notification with the same id replaces it
    std::string title;
    std::string body;
    NotificationAction defaultAction;
    std::vector<std::pair<std::string, NotificationAction>> buttons;  // label, action

    bool operator==(const NotificationSpec&) const = default;
};

// What the launcher shows to, or asks of, the desktop. The GTK implementation
// shows real dialogs; tests substitute a recorder.
class Desktop {
  public:
    virtual ~Desktop() = default;

    // Application-modal dialog; returns when the user has ended it.
    virtual DialogResult runModal(const DialogSpec& dialog) = 0;
    // Dialog attached to host (modal to it); returns at once, done runs once when it
    // ends. group names the sheets that are taken down together.
    virtual void beginSheet(GtkWindow* host, std::string_view group, const DialogSpec& dialog,
                            std::function<void(DialogResult)> done) = 0;
    // Takes down every sheet of the group still shown on host, as closed: each
    // done gets the result of a dialog closed any other way.
    virtual void endSheets(GtkWindow* /*host*/, std::string_view /*group*/) {}
    // File chooser attached to host; done gets the chosen paths, or nothing when cancelled.
    virtual void chooseFiles(GtkWindow* host, const FileChooserSpec& spec,
                             std::function<void(std::optional<std::vector<std::string>>)> done) = 0;
    // Hands an address (web page, mail address, folder as file URI) to its default
    // handler and returns at once. failed runs later on the main thread, with the
    // desktop's reason, when no handler could be started for it.
    virtual void openURI(const std::string& uri,
                         std::function<void(std::string reason)> failed) = 0;
    // Opens a local file (its file URI) in the user's default web browser: the
    // program for http addresses, not the one for its type (an HTML file's may
    // be an editor). failed as for openURI.
    virtual void openInWebBrowser(const std::string& fileURI,
                                  std::function<void(std::string reason)> failed) {
        openURI(fileURI, std::move(failed));
    }
    // A desktop notification, where the session has a notification service; otherwise nothing.
    virtual void sendNotification(const NotificationSpec&) {}
    // Takes back the notification of that id, when it is still shown.
    virtual void withdrawNotification(const std::string& /*id*/) {}
    // Shows a file (a file URI) selected in the file manager, or else opens its folder;
    // failed as for openURI.
    virtual void showItem(const std::string& fileURI,
                          std::function<void(std::string reason)> failed) {
        openURI(fileURI, std::move(failed));
    }
    // Where the failures go of the opens that the desktop starts by itself (a
    // notification's buttons): the address and the reason.
    virtual void reportOpenFailuresTo(
        std::function<void(const std::string& uri, std::string reason)> report) {
        (void)report;
    }
    // Asks the session not to end (a logout) without asking the user, for the reason given,
    // which the desktop may show; window is the one the work is in (may be null). Returns the
    // cookie for uninhibitLogout, or 0 where the session offers no such question.
    virtual unsigned inhibitLogout(GtkWindow* /*window*/, const std::string& /*reason*/) {
        return 0;
    }
    virtual void uninhibitLogout(unsigned /*cookie*/) {}
    // Ends the application's event loop; the teardown has already run.
    virtual void quit() = 0;
};

}  // namespace kalvento::platform
