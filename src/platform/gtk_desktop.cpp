#include "platform/gtk_desktop.h"

#include <gtk/gtk.h>

#include <memory>

#include "platform/dialog_text.h"
#include "platform/gobject_ptr.h"
#include "platform/random.h"

namespace kalvento::platform {

namespace {

GtkMessageType messageType(AlertStyle style) {
    switch (style) {
        case AlertStyle::critical:
            return GTK_MESSAGE_ERROR;
        case AlertStyle::warning:
            return GTK_MESSAGE_WARNING;
        case AlertStyle::informational:
            break;
    }
    return GTK_MESSAGE_INFO;
}

// Builds the dialog; the entry, when there is one, is returned through entry.
GtkWidget* buildDialog(GtkWindow* host, const DialogSpec& spec, GtkWidget** entry) {
    GtkWidget* dialog = gtk_message_dialog_new(
        host, host != nullptr ? GTK_DIALOG_MODAL : GtkDialogFlags(0), messageType(spec.style),
        GTK_BUTTONS_NONE, "%s", spec.messageText.c_str());
    bool scrolledText = setInformativeText(GTK_MESSAGE_DIALOG(dialog), host, spec.informativeText);
    gtk_window_set_title(GTK_WINDOW(dialog), "Kalvento");
    // Shown in the order given; the first is the default, as a dialog's first button is.
    for (std::size_t i = 0; i < spec.buttons.size(); ++i) {
        gtk_dialog_add_button(GTK_DIALOG(dialog), spec.buttons[i].c_str(), static_cast<int>(i));
    }
    if (!spec.buttons.empty()) {
        gtk_dialog_set_default_response(GTK_DIALOG(dialog), 0);
    }
    *entry = nullptr;
    if (spec.textField) {
        *entry = gtk_entry_new();
        gtk_entry_set_text(GTK_ENTRY(*entry), spec.textField->c_str());
        gtk_entry_set_activates_default(GTK_ENTRY(*entry), TRUE);
        gtk_widget_set_size_request(*entry, 360, 24);
        GtkWidget* area = gtk_message_dialog_get_message_area(GTK_MESSAGE_DIALOG(dialog));
        gtk_box_pack_start(GTK_BOX(area), *entry, FALSE, FALSE, 0);
        gtk_widget_show(*entry);
    }
    // The keys go where they would without the scrolled text: to the entry, or
    // to the default button that Enter presses.
    if (scrolledText) {
        GtkWidget* focus =
            *entry != nullptr ? *entry : gtk_dialog_get_widget_for_response(GTK_DIALOG(dialog), 0);
        if (focus != nullptr) {
            gtk_widget_grab_focus(focus);
        }
    }
    return dialog;
}

// Marks the dialogs that beginSheet shows with their group, for endSheets.
constexpr const char* kSheetKey = "kalvento-sheet";

DialogResult resultOf(int response, GtkWidget* entry, std::size_t buttonCount) {
    DialogResult result;
    result.button =
        response >= 0 && static_cast<std::size_t>(response) < buttonCount ? response : -1;
    if (entry != nullptr) {
        result.text = gtk_entry_get_text(GTK_ENTRY(entry));
    }
    return result;
}

struct PendingSheet {
    GtkWidget* entry = nullptr;
    std::size_t buttonCount = 0;
    std::function<void(DialogResult)> done;
};

}  // namespace

DialogResult GtkDesktop::runModal(const DialogSpec& spec) {
    if (quitting_) {
        return {};  // nobody is left to answer it
    }
    GtkWidget* entry = nullptr;
    GtkWidget* dialog = buildDialog(nullptr, spec, &entry);
    runningModals_.push_back(dialog);
    int response = gtk_dialog_run(GTK_DIALOG(dialog));
    std::erase(runningModals_, dialog);
    DialogResult result = resultOf(response, entry, spec.buttons.size());
    gtk_widget_destroy(dialog);
    return result;
}

void GtkDesktop::beginSheet(GtkWindow* host, std::string_view group, const DialogSpec& spec,
                            std::function<void(DialogResult)> done) {
    auto* pending = new PendingSheet{nullptr, spec.buttons.size(), std::move(done)};
    GtkWidget* dialog = buildDialog(host, spec, &pending->entry);
    gtk_window_set_destroy_with_parent(GTK_WINDOW(dialog), TRUE);
    // The application's keys (Ctrl+Q) work in its windows only: the sheet is
    // one of them, as the window it belongs to is.
    if (host != nullptr && gtk_window_get_application(host) != nullptr) {
        gtk_window_set_application(GTK_WINDOW(dialog), gtk_window_get_application(host));
    }
    g_object_set_data_full(G_OBJECT(dialog), kSheetKey, g_strndup(group.data(), group.size()),
                           g_free);
    // Every way of ending it (a button, Escape, the window manager's close, the
    // parent going away) ends in one response or in destroy, and answers once.
    g_signal_connect_data(
        dialog, "response", G_CALLBACK(+[](GtkDialog* self, int response, gpointer data) {
            auto* sheet = static_cast<PendingSheet*>(data);
            if (sheet->done) {
                auto done = std::move(sheet->done);
                sheet->done = nullptr;
                done(resultOf(response, sheet->entry, sheet->buttonCount));
            }
            gtk_widget_destroy(GTK_WIDGET(self));
        }),
        pending,
        [](gpointer data, GClosure*) {
            auto* sheet = static_cast<PendingSheet*>(data);
            if (sheet->done) {
                sheet->done(DialogResult{});
            }
            delete sheet;
        },
        GConnectFlags(0));
    gtk_widget_show(dialog);
}

void GtkDesktop::endSheets(GtkWindow* host, std::string_view group) {
    std::vector<GObjectPtr<GtkWidget>> sheets;
    GList* windows = gtk_window_list_toplevels();
    for (GList* item = windows; item != nullptr; item = item->next) {
        auto* window = static_cast<GtkWindow*>(item->data);
        const auto* sheetGroup =
            static_cast<const char*>(g_object_get_data(G_OBJECT(window), kSheetKey));
        if (sheetGroup != nullptr && sheetGroup == group &&
            gtk_window_get_transient_for(window) == host) {
            sheets.push_back(GObjectPtr<GtkWidget>::retain(GTK_WIDGET(window)));
        }
    }
    g_list_free(windows);
    // As closed: each answers its done and goes.
    for (const GObjectPtr<GtkWidget>& sheet : sheets) {
        gtk_dialog_response(GTK_DIALOG(sheet.get()), GTK_RESPONSE_NONE);
    }
}

void GtkDesktop::chooseFiles(GtkWindow* host, const FileChooserSpec& spec,
                             std::function<void(std::optional<std::vector<std::string>>)> done) {
    GtkFileChooserNative* chooser = gtk_file_chooser_native_new(
        nullptr, host,
        spec.folders ? GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER : GTK_FILE_CHOOSER_ACTION_OPEN,
        nullptr, nullptr);
    gtk_file_chooser_set_select_multiple(GTK_FILE_CHOOSER(chooser), spec.multiple);
    gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(chooser), TRUE);
    using Done = std::function<void(std::optional<std::vector<std::string>>)>;
    g_signal_connect_data(
        chooser, "response", G_CALLBACK(+[](GtkNativeDialog* self, int response, gpointer data) {
            auto* finish = static_cast<Done*>(data);
            std::optional<std::vector<std::string>> chosen;
            if (response == GTK_RESPONSE_ACCEPT) {
                chosen.emplace();
                GSList* files = gtk_file_chooser_get_filenames(GTK_FILE_CHOOSER(self));
                for (GSList* item = files; item != nullptr; item = item->next) {
                    chosen->emplace_back(static_cast<char*>(item->data));
                }
                g_slist_free_full(files, g_free);
            }
            if (*finish) {
                Done callback = std::move(*finish);
                *finish = nullptr;
                callback(std::move(chosen));
            }
            g_object_unref(self);
        }),
        new Done(std::move(done)),
        [](gpointer data, GClosure*) {
            auto* finish = static_cast<Done*>(data);
            if (*finish) {
                (*finish)(std::nullopt);
            }
            delete finish;
        },
        GConnectFlags(0));
    gtk_native_dialog_show(GTK_NATIVE_DIALOG(chooser));
}

namespace {

// The context the handlers start in: without the launcher's own settings.
GObjectPtr<GAppLaunchContext> launchContextWithout(const std::vector<std::string>& variables) {
    auto context = GObjectPtr<GAppLaunchContext>::adopt(g_app_launch_context_new());
    for (const std::string& name : variables) {
        g_app_launch_context_unsetenv(context.get(), name.c_str());
    }
    return context;
}

// No program for this kind of address or file is all the user needs to know;
// GIO's own words for it name MIME types.
constexpr const char* kNoProgram = "Er is geen programma ingesteld dat dit kan openen.";

}  // namespace

void GtkDesktop::openURI(const std::string& uri, std::function<void(std::string reason)> failed) {
    GObjectPtr<GAppLaunchContext> context = launchContextWithout(launcherOnlyVariables_);
    // Asynchronous: finding and starting a handler reads desktop files and may
    // ask D-Bus, which the main loop does not wait for. The operation keeps its
    // own reference to the launch context.
    using Failed = std::function<void(std::string)>;
    g_app_info_launch_default_for_uri_async(
        uri.c_str(), context.get(), nullptr,
        +[](GObject*, GAsyncResult* result, gpointer data) {
            std::unique_ptr<Failed> failed(static_cast<Failed*>(data));
            GError* error = nullptr;
            if (g_app_info_launch_default_for_uri_finish(result, &error)) {
                return;
            }
            std::string reason = g_error_matches(error, G_IO_ERROR, G_IO_ERROR_NOT_SUPPORTED)
                                     ? kNoProgram
                                     : (error != nullptr ? error->message : "");
            g_clear_error(&error);
            if (*failed) {
                (*failed)(std::move(reason));
            }
        },
        new Failed(std::move(failed)));
}

void GtkDesktop::openInWebBrowser(const std::string& fileURI,
                                  std::function<void(std::string reason)> failed) {
    // The browser is the program for http addresses; GIO would give a file
    // to the program for its type. Both steps are asynchronous, as in openURI.
    struct Request {
        GObjectPtr<GAppLaunchContext> context;
        std::string uri;
        std::function<void(std::string)> failed;

        void fail(std::string reason) {
            if (failed) {
                failed(std::move(reason));
            }
        }
    };
    g_app_info_get_default_for_uri_scheme_async(
        "http", nullptr,
        +[](GObject*, GAsyncResult* result, gpointer data) {
            std::unique_ptr<Request> request(static_cast<Request*>(data));
            GErrorPtr error;
            auto browser = GObjectPtr<GAppInfo>::adopt(
                g_app_info_get_default_for_uri_scheme_finish(result, error.out()));
            if (!browser) {
                request->fail(kNoProgram);
                return;
            }
            GList uris{const_cast<char*>(request->uri.c_str()), nullptr, nullptr};
            Request* launching = request.release();
            g_app_info_launch_uris_async(
                browser.get(), &uris, launching->context.get(), nullptr,
                +[](GObject* source, GAsyncResult* result, gpointer data) {
                    std::unique_ptr<Request> request(static_cast<Request*>(data));
                    GErrorPtr error;
                    if (!g_app_info_launch_uris_finish(G_APP_INFO(source), result, error.out())) {
                        request->fail(error ? error.get()->message : "");
                    }
                },
                launching);
        },
        new Request{launchContextWithout(launcherOnlyVariables_), fileURI, std::move(failed)});
}

namespace {

// The application's actions a notification's clicks arrive as, with an opaque target that
// stands for the address.
constexpr const char* kNotificationOpenAction = "notification-open";
constexpr const char* kNotificationShowItemAction = "notification-show-item";

const char* actionName(NotificationAction::Kind kind) {
    return kind == NotificationAction::Kind::showItem ? "app.notification-show-item"
                                                      : "app.notification-open";
}

std::string folderOf(const std::string& fileURI) {
    auto file = GObjectPtr<GFile>::adopt(g_file_new_for_uri(fileURI.c_str()));
    auto parent = GObjectPtr<GFile>::adopt(g_file_get_parent(file.get()));
    if (!parent) {
        return fileURI;
    }
    GCharsPtr uri(g_file_get_uri(parent.get()));
    return uri.get();
}

}  // namespace

namespace {

constexpr const char* kNotificationService = "org.freedesktop.Notifications";

struct PendingNotification {
    GObjectPtr<GApplication> application;
    std::string id;
    GObjectPtr<GNotification> notification;

    void send() {
        if (g_application_get_is_registered(application.get())) {
            g_application_send_notification(application.get(), id.c_str(), notification.get());
        }
    }
};

// Where GLib sends notifications through the desktop portal: in a Flatpak or Snap sandbox, or
// when asked to by GTK_USE_PORTAL.
bool glibUsesPortal() {
    const char* asked = g_getenv("GTK_USE_PORTAL");
    return g_file_test("/.flatpak-info", G_FILE_TEST_EXISTS) || g_getenv("SNAP") != nullptr ||
           (asked != nullptr && g_strcmp0(asked, "1") == 0);
}

// One call to the bus itself; then reply (nullptr on any error) goes to done with pending.
void callBus(GApplication* application, const char* method, GVariant* parameters,
             const GVariantType* replyType, PendingNotification* pending,
             void (*done)(GVariant*, PendingNotification*)) {
    using Step = std::pair<void (*)(GVariant*, PendingNotification*), PendingNotification*>;
    g_dbus_connection_call(
        g_application_get_dbus_connection(application), "org.freedesktop.DBus",
        "/org/freedesktop/DBus", "org.freedesktop.DBus", method, parameters, replyType,
        G_DBUS_CALL_FLAGS_NONE, 5000, nullptr,
        [](GObject* source, GAsyncResult* result, gpointer data) {
            std::unique_ptr<Step> step(static_cast<Step*>(data));
            GVariant* reply =
                g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, nullptr);
            step->first(reply, step->second);
            if (reply != nullptr) {
                g_variant_unref(reply);
            }
        },
        new Step(done, pending));
}

}  // namespace

void GtkDesktop::sendNotification(const NotificationSpec& spec) {
    GApplication* application = G_APPLICATION(application_);
    // Without a session bus there is no notification service to reach.
    if (application == nullptr || !g_application_get_is_registered(application) ||
        g_application_get_dbus_connection(application) == nullptr) {
        return;
    }
    if (!notificationActionsInstalled_) {
        notificationActionsInstalled_ = true;
        struct Entry {
            const char* name;
            NotificationAction::Kind kind;
        };
        static constexpr Entry entries[] = {
            {kNotificationOpenAction, NotificationAction::Kind::openURI},
            {kNotificationShowItemAction, NotificationAction::Kind::showItem},
        };
        for (const Entry& entry : entries) {
            auto action = GObjectPtr<GSimpleAction>::adopt(
                g_simple_action_new(entry.name, G_VARIANT_TYPE_STRING));
            g_object_set_data(G_OBJECT(action.get()), "kalvento-kind",
                              GINT_TO_POINTER(static_cast<int>(entry.kind)));
            // The desktop lives as long as the application: the action may point at it.
            g_signal_connect(action.get(), "activate",
                             G_CALLBACK(+[](GSimpleAction* self, GVariant* target, gpointer data) {
                                 auto kind = static_cast<NotificationAction::Kind>(GPOINTER_TO_INT(
                                     g_object_get_data(G_OBJECT(self), "kalvento-kind")));
                                 if (target != nullptr) {
                                     static_cast<GtkDesktop*>(data)->runNotificationTarget(
                                         kind, g_variant_get_string(target, nullptr));
                                 }
                             }),
                             this);
            g_action_map_add_action(G_ACTION_MAP(application), G_ACTION(action.get()));
        }
    }
    // This notice replaces any earlier one of its id, and with it that one's targets.
    std::erase_if(notificationTargets_,
                  [&](const auto& entry) { return entry.second.notificationId == spec.id; });
    auto notification = GObjectPtr<GNotification>::adopt(g_notification_new(spec.title.c_str()));
    g_notification_set_body(notification.get(), spec.body.c_str());
    // The application's own actions go as they are; addresses as a target of ours that stands
    // for them.
    if (spec.defaultAction.kind == NotificationAction::Kind::applicationAction) {
        g_notification_set_default_action(notification.get(), spec.defaultAction.action.c_str());
    } else if (std::optional<std::string> target =
                   notificationTarget(spec.id, spec.defaultAction)) {
        g_notification_set_default_action_and_target_value(notification.get(),
                                                           actionName(spec.defaultAction.kind),
                                                           g_variant_new_string(target->c_str()));
    } else {
        return;
    }
    for (const auto& [label, action] : spec.buttons) {
        if (action.kind == NotificationAction::Kind::applicationAction) {
            g_notification_add_button(notification.get(), label.c_str(), action.action.c_str());
            continue;
        }
        std::optional<std::string> target = notificationTarget(spec.id, action);
        if (!target) {
            return;
        }
        g_notification_add_button_with_target_value(notification.get(), label.c_str(),
                                                    actionName(action.kind),
                                                    g_variant_new_string(target->c_str()));
    }
    auto* pending = new PendingNotification{GObjectPtr<GApplication>::retain(application), spec.id,
                                            notification};
    // In a sandbox GLib hands the notice to the desktop portal, which answers for itself.
    if (glibUsesPortal()) {
        pending->send();
        delete pending;
        return;
    }
    // Otherwise only where a notification service runs or can be started: GLib would warn on
    // the terminal for a notice nobody can show.
    callBus(application, "NameHasOwner", g_variant_new("(s)", kNotificationService),
            G_VARIANT_TYPE("(b)"), pending, [](GVariant* reply, PendingNotification* pending) {
                gboolean owned = FALSE;
                if (reply != nullptr) {
                    g_variant_get(reply, "(b)", &owned);
                }
                if (owned) {
                    pending->send();
                    delete pending;
                    return;
                }
                callBus(pending->application.get(), "StartServiceByName",
                        g_variant_new("(su)", kNotificationService, 0u), G_VARIANT_TYPE("(u)"),
                        pending, [](GVariant* reply, PendingNotification* pending) {
                            if (reply != nullptr) {
                                pending->send();
                            }
                            delete pending;
                        });
            });
}

void GtkDesktop::withdrawNotification(const std::string& id) {
    GApplication* application = G_APPLICATION(application_);
    if (application != nullptr && g_application_get_is_registered(application) &&
        g_application_get_dbus_connection(application) != nullptr) {
        g_application_withdraw_notification(application, id.c_str());
    }
}

std::optional<std::string> GtkDesktop::notificationTarget(const std::string& notificationId,
                                                          const NotificationAction& action) {
    for (const auto& [target, issued] : notificationTargets_) {
        if (issued.notificationId == notificationId && issued.action == action) {
            return target;
        }
    }
    // A target nobody can guess.
    std::optional<std::string> target = randomHex();
    if (target) {
        notificationTargets_.emplace(*target, IssuedTarget{notificationId, action});
    }
    return target;
}

void GtkDesktop::runNotificationTarget(NotificationAction::Kind kind, const std::string& target) {
    // Any other target is not a click on a notice of ours that is still shown: some program on
    // the bus made it up or took it from another action. Nothing is done, and nothing is said
    // either, so such a call cannot put lines in the log or alerts on the screen.
    auto found = notificationTargets_.find(target);
    if (found == notificationTargets_.end() || found->second.action.kind != kind) {
        return;
    }
    const std::string uri = found->second.action.uri;
    if (kind == NotificationAction::Kind::showItem) {
        // Only the folder is opened when no file manager shows the file: a failure is the
        // folder's.
        showItem(uri, reportingFailuresOf(folderOf(uri)));
    } else {
        openURI(uri, reportingFailuresOf(uri));
    }
}

std::function<void(std::string)> GtkDesktop::reportingFailuresOf(const std::string& uri) {
    return [this, uri](std::string reason) {
        if (openFailureReport_) {
            openFailureReport_(uri, std::move(reason));
        }
    };
}

void GtkDesktop::showItem(const std::string& fileURI,
                          std::function<void(std::string reason)> failed) {
    GDBusConnection* bus = application_ != nullptr
                               ? g_application_get_dbus_connection(G_APPLICATION(application_))
                               : nullptr;
    if (bus == nullptr) {
        openURI(folderOf(fileURI), std::move(failed));
        return;
    }
    // A file manager that provides FileManager1 (activated by the bus if need be) shows the
    // file selected; where none answers, the folder opens in the default one.
    struct Request {
        GtkDesktop* desktop;
        std::string fileURI;
        std::function<void(std::string)> failed;
    };
    const char* uris[] = {fileURI.c_str(), nullptr};
    g_dbus_connection_call(
        bus, "org.freedesktop.FileManager1", "/org/freedesktop/FileManager1",
        "org.freedesktop.FileManager1", "ShowItems", g_variant_new("(^ass)", uris, ""), nullptr,
        G_DBUS_CALL_FLAGS_NONE, 5000, nullptr,
        [](GObject* source, GAsyncResult* result, gpointer data) {
            std::unique_ptr<Request> request(static_cast<Request*>(data));
            GError* error = nullptr;
            GVariant* reply =
                g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &error);
            if (reply != nullptr) {
                g_variant_unref(reply);
                return;
            }
            g_error_free(error);
            request->desktop->openURI(folderOf(request->fileURI), std::move(request->failed));
        },
        new Request{this, fileURI, std::move(failed)});
}

unsigned GtkDesktop::inhibitLogout(GtkWindow* window, const std::string& reason) {
    // GTK asks the session manager on the bus (GNOME's or Xfce's); without one it returns 0.
    if (application_ == nullptr || !g_application_get_is_registered(G_APPLICATION(application_))) {
        return 0;
    }
    return gtk_application_inhibit(application_, window, GTK_APPLICATION_INHIBIT_LOGOUT,
                                   reason.c_str());
}

void GtkDesktop::uninhibitLogout(unsigned cookie) {
    if (application_ != nullptr && cookie != 0) {
        gtk_application_uninhibit(application_, cookie);
    }
}

void GtkDesktop::quit() {
    quitting_ = true;
    g_application_quit(G_APPLICATION(application_));
    // A modal alert runs a loop of its own, which the application's quit does not
    // end: a signal or logout would otherwise wait for someone to press OK.
    for (GtkWidget* dialog : std::vector<GtkWidget*>(runningModals_)) {
        gtk_dialog_response(GTK_DIALOG(dialog), GTK_RESPONSE_NONE);
    }
}

}  // namespace kalvento::platform
