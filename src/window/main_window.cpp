#include "window/main_window.h"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>
#ifdef GDK_WINDOWING_WAYLAND
#include <gdk/gdkwayland.h>
#endif

#include <algorithm>
#include <cmath>

#include "build_config.h"
#include "launcher/administration_app_delegate.h"
#include "launcher/updater.h"
#include "window/find_bar.h"
#include "window/page_hooks.h"
#include "window/printing.h"
#include "window/session_cookie.h"
#include "window/spelling.h"
#include "window/web_data_folders.h"
#include "window/web_view_handlers.h"
#include "window/web_view_permissions.h"

namespace kalvento::window {

namespace {

constexpr unsigned frameSaveDelayMilliseconds = 500;
constexpr unsigned pageLoadTimeoutSeconds = 60;
// How long a quit waits for a page that neither lets go nor asks the user: a
// hung or busy web process must not keep the launcher from quitting.
constexpr unsigned pageCloseTimeoutSeconds = 3;
constexpr double zoomStep = 1.1;
constexpr double zoomMinimum = 0.3;
constexpr double zoomMaximum = 3.0;

// The monitors of the default display, as plain rectangles.
std::vector<ScreenRectangle> monitorRectangles() {
    std::vector<ScreenRectangle> monitors;
    GdkDisplay* display = gdk_display_get_default();
    int count = display != nullptr ? gdk_display_get_n_monitors(display) : 0;
    for (int i = 0; i < count; ++i) {
        GdkRectangle area{};
        gdk_monitor_get_geometry(gdk_display_get_monitor(display, i), &area);
        monitors.push_back({area.x, area.y, area.width, area.height});
    }
    return monitors;
}

// Under the running application's id, so each storage root's instance has a
// data store of its own: every root's pages are served from 127.0.0.1 on the
// same few ports, and one store would show one administration's cookies and
// local storage to another.
std::filesystem::path applicationFolder(const char* base, GApplication* application) {
    const char* id =
        application != nullptr ? g_application_get_application_id(application) : nullptr;
    return std::filesystem::path(base) / (id != nullptr ? id : build::applicationId);
}

// The JavaScript value of a script message, as the plain values the bridge reads.
std::optional<std::string> stringBody(WebKitJavascriptResult* result) {
    JSCValue* value = webkit_javascript_result_get_js_value(result);
    if (value == nullptr || !jsc_value_is_string(value)) {
        return std::nullopt;
    }
    platform::GCharsPtr text(jsc_value_to_string(value));
    return std::string(text ? text.get() : "");
}

std::string stringProperty(JSCValue* object, const char* name) {
    platform::GObjectPtr<JSCValue> value =
        platform::GObjectPtr<JSCValue>::adopt(jsc_value_object_get_property(object, name));
    if (!value || !jsc_value_is_string(value.get())) {
        return {};
    }
    platform::GCharsPtr text(jsc_value_to_string(value.get()));
    return text ? text.get() : "";
}

}  // namespace

MainWindowPlumbing::MainWindowPlumbing(std::weak_ptr<launcher::AdministrationAppDelegate> delegate)
    : delegate_(std::move(delegate)) {}

MainWindowPlumbing::~MainWindowPlumbing() {
    if (frameSaveSource_ != 0) {
        g_source_remove(frameSaveSource_);
    }
    if (loadTimeoutSource_ != 0) {
        g_source_remove(loadTimeoutSource_);
    }
    if (closeTimeoutSource_ != 0) {
        g_source_remove(closeTimeoutSource_);
    }
}

bool MainWindowPlumbing::takeDownloadLink(const std::string& url) {
    auto found = std::find(pendingDownloadLinks_.begin(), pendingDownloadLinks_.end(), url);
    if (found == pendingDownloadLinks_.end()) {
        // A hint comes right before its own navigation: one that did not match
        // this navigation belongs to a click the page cancelled.
        pendingDownloadLinks_.clear();
        return false;
    }
    pendingDownloadLinks_.erase(found);
    return true;
}

void MainWindowPlumbing::prepare(launcher::AdministrationAppDelegate& delegate) {
    if (window_ != nullptr) {
        return;
    }
    // A data store of the application's own, so cookies, local storage and caches
    // survive restarts and never mix with another program's.
    auto* application = G_APPLICATION(delegate.context_.application);
    std::filesystem::path dataFolder =
        applicationFolder(g_get_user_data_dir(), application) / "webkit";
    std::filesystem::path cacheFolder =
        applicationFolder(g_get_user_cache_dir(), application) / "webkit";
    prepareWebDataFolders(dataFolder, cacheFolder);  // the owner's alone, before the engine
    auto manager = platform::GObjectPtr<WebKitWebsiteDataManager>::adopt(
        webkit_website_data_manager_new("base-data-directory", dataFolder.c_str(),
                                        "base-cache-directory", cacheFolder.c_str(), nullptr));
    // The window only ever loads the local server, which a proxy must never see.
    webkit_website_data_manager_set_network_proxy_settings(
        manager.get(), WEBKIT_NETWORK_PROXY_MODE_NO_PROXY, nullptr);
    context_ = platform::GObjectPtr<WebKitWebContext>::adopt(
        webkit_web_context_new_with_website_data_manager(manager.get()));
    webkit_web_context_set_cache_model(context_.get(), WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
    std::filesystem::path cookies = dataFolder / "cookies.sqlite";
    webkit_cookie_manager_set_persistent_storage(
        webkit_website_data_manager_get_cookie_manager(manager.get()), cookies.c_str(),
        WEBKIT_COOKIE_PERSISTENT_STORAGE_SQLITE);
    // The server answers the window only with the run's session cookie: the
    // server's first page waits until it is in (or has failed, which is logged).
    sessionCookie_ = std::make_unique<SessionCookie>(
        manager.get(), delegate.launcherSession_,
        [this](std::string failure) { sessionCookieSettled(failure); });

    auto contents =
        platform::GObjectPtr<WebKitUserContentManager>::adopt(webkit_user_content_manager_new());
    webkit_user_content_manager_register_script_message_handler(contents.get(),
                                                                "administrationUpdater");
    webkit_user_content_manager_register_script_message_handler(contents.get(),
                                                                kPageHooksMessageName);

    auto view = platform::GObjectPtr<WebKitWebView>::adopt(
        WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context_.get(),
                                     "user-content-manager", contents.get(), nullptr)));
    // The application's pages are plain documents: software rendering shows them
    // as well, and keeps the GL stack and its buffers out of the web process
    // (about 100 MB less, and less work when idle).
    webkit_settings_set_hardware_acceleration_policy(webkit_web_view_get_settings(view.get()),
                                                     WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
    withholdUnneededFeatures(webkit_web_view_get_settings(view.get()));

    GtkWidget* window = gtk_application_window_new(delegate.context_.application);
    gtk_window_set_title(GTK_WINDOW(window), "Kalvento");
    gtk_window_set_resizable(GTK_WINDOW(window), TRUE);
    gtk_window_set_default_size(GTK_WINDOW(window), windowWidth, windowHeight);
    GdkGeometry minimum{};
    minimum.min_width = windowMinWidth;
    minimum.min_height = windowMinHeight;
    gtk_window_set_geometry_hints(GTK_WINDOW(window), nullptr, &minimum, GDK_HINT_MIN_SIZE);
    findBar_ = std::make_unique<FindBar>(view.get(), GTK_WINDOW(window));
    gtk_container_add(GTK_CONTAINER(window), findBar_->widget());
    printer_ = std::make_unique<PagePrinter>(
        view.get(), GTK_WINDOW(window), [weakDelegate = delegate_](std::string message) {
            if (auto delegate = weakDelegate.lock()) {
                delegate->appendLog("Afdrukken mislukt: " + message);
                delegate->desktop().runModal(
                    {.style = platform::AlertStyle::critical,
                     .messageText = "Kalvento",
                     .informativeText = "De pagina kon niet worden afgedrukt.\n\n" + message,
                     .buttons = {"OK"},
                     .textField = std::nullopt});
            }
        });
    spelling_ = std::make_unique<SpellChecking>(view.get(), context_.get());

    if (std::optional<WindowFrame> saved =
            loadWindowFrame(windowStateFile(), windowMinWidth, windowMinHeight)) {
        gtk_window_set_default_size(GTK_WINDOW(window), saved->width, saved->height);
        // A position on a monitor that is gone (unplugged, or another layout) would
        // put the window where nobody sees it: then it opens centred, at its size.
        if (savedPositionIsOnScreen(*saved, monitorRectangles())) {
            gtk_window_move(GTK_WINDOW(window), *saved->x, *saved->y);
        } else {
            gtk_window_set_position(GTK_WINDOW(window), GTK_WIN_POS_CENTER);
        }
        if (saved->maximized) {
            gtk_window_maximize(GTK_WINDOW(window));
        }
        frame_ = *saved;
        frameKnown_ = true;
    } else {
        gtk_window_set_position(GTK_WINDOW(window), GTK_WIN_POS_CENTER);
    }

    // GTK keeps its own reference to a toplevel, so the window holder adds one.
    preparedWindow_ = platform::GObjectPtr<GtkWidget>::retain(window);
    preparedView_ = view;
    window_ = window;
    webView_ = view.get();
    connectWindow();
    connectWebView();
    connectKeys();
}

void MainWindowPlumbing::startEngine(const std::string& url) {
    if (webView_ == nullptr || built_ || startupPageLoading_) {
        return;
    }
    startupPageLoading_ = true;
    webkit_web_view_load_html(webView_, "", url.c_str());
}

void MainWindowPlumbing::build(launcher::AdministrationAppDelegate& delegate,
                               const std::string& url) {
    prepare(delegate);
    built_ = true;
    // The delegate's fields hold the two widgets from here on.
    delegate.window = std::move(preparedWindow_);
    delegate.webView = std::move(preparedView_);

    // On a slow machine the start-up page may still be on its way: the real
    // page follows once it has finished, never in the middle of it.
    if (!serverRunning()) {
        showServerStopped();
    } else if (startupPageLoading_) {
        pendingURL_ = url;
    } else {
        loadRealPage(url);
    }
    // Only once the engine has had its first load, as it has by now.
    forgetStoredServiceWorkers(context_.get());
    // WebKit has no per-request timeout: a first load that has not finished
    // within 60 seconds is stopped, and the web view shows its own error.
    loadTimeoutSource_ = g_timeout_add_seconds(
        pageLoadTimeoutSeconds,
        [](gpointer data) -> gboolean {
            auto* self = static_cast<MainWindowPlumbing*>(data);
            self->loadTimeoutSource_ = 0;
            webkit_web_view_stop_loading(self->webView_);
            return G_SOURCE_REMOVE;
        },
        this);
}

void MainWindowPlumbing::connectWindow() {
    connections_.emplace_back(window_, "delete-event",
                              G_CALLBACK(+[](GtkWidget*, GdkEvent*, gpointer data) -> gboolean {
                                  auto* self = static_cast<MainWindowPlumbing*>(data);
                                  self->saveFrame();
                                  if (auto delegate = self->delegate()) {
                                      return !delegate->windowShouldClose();
                                  }
                                  return TRUE;
                              }),
                              this);
    connections_.emplace_back(window_, "configure-event",
                              G_CALLBACK(+[](GtkWidget*, GdkEvent*, gpointer data) -> gboolean {
                                  static_cast<MainWindowPlumbing*>(data)->recordFrame();
                                  return FALSE;
                              }),
                              this);
    connections_.emplace_back(
        window_, "window-state-event",
        G_CALLBACK(+[](GtkWidget*, GdkEventWindowState* event, gpointer data) -> gboolean {
            auto* self = static_cast<MainWindowPlumbing*>(data);
            self->frame_.maximized = (event->new_window_state & GDK_WINDOW_STATE_MAXIMIZED) != 0;
            self->scheduleFrameSave();
            return FALSE;
        }),
        this);

    // Zoom: Ctrl+plus, Ctrl+minus, Ctrl+0 through window actions, Ctrl+scroll below.
    struct ZoomAction {
        const char* name;
        int direction;
    };
    static constexpr ZoomAction zoomActions[] = {
        {"zoom-in", 1}, {"zoom-out", -1}, {"zoom-reset", 0}};
    for (const ZoomAction& entry : zoomActions) {
        auto action =
            platform::GObjectPtr<GSimpleAction>::adopt(g_simple_action_new(entry.name, nullptr));
        g_object_set_data(G_OBJECT(action.get()), "kalvento-zoom-direction",
                          GINT_TO_POINTER(entry.direction + 2));
        connections_.emplace_back(
            action.get(), "activate",
            G_CALLBACK(+[](GSimpleAction* self, GVariant*, gpointer data) {
                int direction =
                    GPOINTER_TO_INT(g_object_get_data(G_OBJECT(self), "kalvento-zoom-direction")) -
                    2;
                static_cast<MainWindowPlumbing*>(data)->zoom(direction);
            }),
            this);
        g_action_map_add_action(G_ACTION_MAP(window_), G_ACTION(action.get()));
    }
}

void MainWindowPlumbing::connectWebView() {
    connections_.emplace_back(webView_, "decide-policy", G_CALLBACK(handlers::decidePolicy), this);
    connections_.emplace_back(webView_, "create", G_CALLBACK(handlers::createWebView), this);
    connections_.emplace_back(webView_, "script-dialog", G_CALLBACK(handlers::scriptDialog), this);
    connections_.emplace_back(webView_, "run-file-chooser", G_CALLBACK(handlers::runFileChooser),
                              this);
    connections_.emplace_back(webView_, "context-menu", G_CALLBACK(handlers::contextMenu), this);
    connections_.emplace_back(webView_, "permission-request",
                              G_CALLBACK(handlers::permissionRequest), this);
    connections_.emplace_back(webView_, "query-permission-state",
                              G_CALLBACK(handlers::queryPermissionState), this);
    connections_.emplace_back(context_.get(), "download-started",
                              G_CALLBACK(handlers::downloadStarted), this);
    connections_.emplace_back(webView_, "load-changed",
                              G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent event, gpointer data) {
                                  auto* self = static_cast<MainWindowPlumbing*>(data);
                                  if (event == WEBKIT_LOAD_FINISHED && self->startupPageLoading_) {
                                      self->loadPendingPage();
                                      return;
                                  }
                                  // A finished load ends the timeout when nothing else loads.
                                  if (event == WEBKIT_LOAD_FINISHED &&
                                      self->loadTimeoutSource_ != 0 &&
                                      !webkit_web_view_is_loading(self->webView_)) {
                                      g_source_remove(self->loadTimeoutSource_);
                                      self->loadTimeoutSource_ = 0;
                                  }
                              }),
                              this);
    connections_.emplace_back(
        webView_, "web-process-terminated",
        G_CALLBACK(+[](WebKitWebView*, WebKitWebProcessTerminationReason reason, gpointer data) {
            static_cast<MainWindowPlumbing*>(data)->webProcessTerminated(reason);
        }),
        this);
    // The page let go after try_close: no guard, or the user chose to leave.
    // A close the page asks for itself (window.close()) is not ours to act on.
    connections_.emplace_back(webView_, "close", G_CALLBACK(+[](WebKitWebView*, gpointer data) {
                                  auto* self = static_cast<MainWindowPlumbing*>(data);
                                  if (self->askingPageToClose()) {
                                      self->finishPageClose(true);
                                  }
                              }),
                              this);
    connections_.emplace_back(
        webView_, "scroll-event",
        G_CALLBACK(+[](GtkWidget*, GdkEventScroll* event, gpointer data) -> gboolean {
            if ((event->state & GDK_CONTROL_MASK) == 0) {
                return FALSE;
            }
            auto* self = static_cast<MainWindowPlumbing*>(data);
            if (event->direction == GDK_SCROLL_UP ||
                (event->direction == GDK_SCROLL_SMOOTH && event->delta_y < 0)) {
                self->zoom(1);
            } else if (event->direction == GDK_SCROLL_DOWN ||
                       (event->direction == GDK_SCROLL_SMOOTH && event->delta_y > 0)) {
                self->zoom(-1);
            }
            return TRUE;
        }),
        this);

    WebKitUserContentManager* contents = webkit_web_view_get_user_content_manager(webView_);
    connections_.emplace_back(
        contents, "script-message-received::administrationUpdater",
        G_CALLBACK(+[](WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer data) {
            if (auto delegate = static_cast<MainWindowPlumbing*>(data)->delegate()) {
                delegate->didReceiveScriptMessage("administrationUpdater", stringBody(result));
            }
        }),
        this);
    std::string hooksSignal = std::string("script-message-received::") + kPageHooksMessageName;
    connections_.emplace_back(
        contents, hooksSignal.c_str(),
        G_CALLBACK(+[](WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer data) {
            auto* self = static_cast<MainWindowPlumbing*>(data);
            JSCValue* value = webkit_javascript_result_get_js_value(result);
            if (value == nullptr || !jsc_value_is_object(value)) {
                return;
            }
            platform::GObjectPtr<JSCValue> flag = platform::GObjectPtr<JSCValue>::adopt(
                jsc_value_object_get_property(value, "value"));
            bool truth =
                flag && jsc_value_is_boolean(flag.get()) && jsc_value_to_boolean(flag.get());
            std::optional<PageHookMessage> message = parsePageHookMessage(
                stringProperty(value, "kind"), stringProperty(value, "url"), truth);
            if (!message) {
                return;
            }
            if (message->kind == PageHookMessage::Kind::download) {
                self->noteDownloadLink(message->url);
            } else {
                self->noteDirectoryChooser(message->value);
            }
        }),
        this);
}

void MainWindowPlumbing::loadPendingPage() {
    startupPageLoading_ = false;
    if (pendingURL_) {
        loadRealPage(*std::exchange(pendingURL_, {}));
    }
}

void MainWindowPlumbing::sessionCookieSettled(const std::string& failure) {
    auto delegate = delegate_.lock();
    if (!delegate) {
        return;
    }
    if (!failure.empty()) {
        delegate->appendLog("Het sessiecookie van het venster kon niet worden gezet: " + failure +
                            "; de pagina wordt toch geladen.");
    }
    if (!startupPageLoading_ && !delegate->stopping) {
        loadPendingPage();
    }
}

void MainWindowPlumbing::loadRealPage(const std::string& url) {
    if (sessionCookie_ && !sessionCookie_->settled()) {
        pendingURL_ = url;  // loaded once the cookie is in
        return;
    }
    // The page hooks join only with the real page: the empty start-up page then
    // runs no script, and leaves the engine no script world to collect later.
    if (!pageHooksAdded_) {
        pageHooksAdded_ = true;
        WebKitUserScript* hooks =
            webkit_user_script_new(kPageHooksScript, WEBKIT_USER_CONTENT_INJECT_ALL_FRAMES,
                                   WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
        webkit_user_content_manager_add_script(webkit_web_view_get_user_content_manager(webView_),
                                               hooks);
        webkit_user_script_unref(hooks);
    }
    shown_ = ShownPage::server;
    launcherPage_.reset();
    webkit_web_view_load_uri(webView_, url.c_str());
}

void MainWindowPlumbing::recordFrame() {
    if (!frame_.maximized) {
        int width = 0;
        int height = 0;
        gtk_window_get_size(GTK_WINDOW(window_), &width, &height);
        frame_.width = width;
        frame_.height = height;
        // Wayland reports no position; there only the size is kept.
        bool reportsPosition = true;
#ifdef GDK_WINDOWING_WAYLAND
        reportsPosition = !GDK_IS_WAYLAND_DISPLAY(gtk_widget_get_display(window_));
#endif
        if (reportsPosition) {
            int x = 0;
            int y = 0;
            gtk_window_get_position(GTK_WINDOW(window_), &x, &y);
            frame_.x = x;
            frame_.y = y;
        }
    }
    frameKnown_ = true;
    scheduleFrameSave();
}

void MainWindowPlumbing::scheduleFrameSave() {
    if (frameSaveSource_ != 0) {
        return;
    }
    frameSaveSource_ = g_timeout_add(
        frameSaveDelayMilliseconds,
        [](gpointer data) -> gboolean {
            auto* self = static_cast<MainWindowPlumbing*>(data);
            self->frameSaveSource_ = 0;
            self->saveFrame();
            return G_SOURCE_REMOVE;
        },
        this);
}

void MainWindowPlumbing::saveFrame() {
    if (frameSaveSource_ != 0) {
        g_source_remove(frameSaveSource_);
        frameSaveSource_ = 0;
    }
    if (frameKnown_ && frame_.width > 0 && frame_.height > 0) {
        saveWindowFrame(windowStateFile(), frame_);
    }
}

MainWindowPlumbing::PageCloseAsk MainWindowPlumbing::askPageToClose(
    std::function<void(bool)> done) {
    if (closeAsked_) {
        // The question is up: bring it where the user sees it.
        if (window_ != nullptr) {
            gtk_window_present(GTK_WINDOW(window_));
        }
        return PageCloseAsk::stillAsking;
    }
    // Only the real page has a say: not the engine's empty start-up page, nor
    // an engine that has stopped answering.
    if (!built_ || webView_ == nullptr || startupPageLoading_ ||
        !webkit_web_view_get_is_web_process_responsive(webView_)) {
        return PageCloseAsk::nothingToAsk;
    }
    closeAsked_ = std::move(done);
    startPageCloseTimer();
    webkit_web_view_try_close(webView_);
    return PageCloseAsk::asked;
}

void MainWindowPlumbing::startPageCloseTimer() {
    if (closeTimeoutSource_ != 0) {
        g_source_remove(closeTimeoutSource_);
    }
    closeTimeoutSource_ = g_timeout_add_seconds(
        pageCloseTimeoutSeconds,
        [](gpointer data) -> gboolean {
            auto* self = static_cast<MainWindowPlumbing*>(data);
            self->closeTimeoutSource_ = 0;
            if (auto delegate = self->delegate()) {
                delegate->appendLog(
                    "De pagina reageerde niet op het afsluiten; Kalvento sluit toch af.");
            }
            self->finishPageClose(true);
            return G_SOURCE_REMOVE;
        },
        this);
}

void MainWindowPlumbing::pageCloseQuestionShown() {
    // The user decides now, for as long as they like.
    if (closeTimeoutSource_ != 0) {
        g_source_remove(closeTimeoutSource_);
        closeTimeoutSource_ = 0;
    }
    // A window closed to the tray would hide the question.
    if (window_ != nullptr) {
        gtk_window_present(GTK_WINDOW(window_));
    }
}

void MainWindowPlumbing::pageCloseQuestionAnswered(bool leave) {
    if (!leave) {
        finishPageClose(false);
        return;
    }
    // The engine now emits close; should it not, the quit still goes on.
    startPageCloseTimer();
}

void MainWindowPlumbing::finishPageClose(bool mayClose) {
    if (closeTimeoutSource_ != 0) {
        g_source_remove(closeTimeoutSource_);
        closeTimeoutSource_ = 0;
    }
    if (auto done = std::exchange(closeAsked_, nullptr)) {
        done(mayClose);
    }
}

void MainWindowPlumbing::zoom(int direction) {
    double level = webkit_web_view_get_zoom_level(webView_);
    if (direction == 0) {
        level = 1.0;
    } else {
        level = std::clamp(direction > 0 ? level * zoomStep : level / zoomStep, zoomMinimum,
                           zoomMaximum);
        if (std::abs(level - 1.0) < 0.02) {
            level = 1.0;
        }
    }
    webkit_web_view_set_zoom_level(webView_, level);
}

}  // namespace kalvento::window

namespace kalvento::launcher {

void AdministrationAppDelegate::prepareWindow() {
    if (window || !baseURL || stopping) {
        return;
    }
    if (!windowPlumbing_) {
        windowPlumbing_ = std::make_unique<window::MainWindowPlumbing>(weak_from_this());
    }
    windowPlumbing_->prepare(*this);
    // The engine's processes start on a later idle turn of the loop, so one
    // stretch of work never holds up a health check for long.
    platform::postToMainThread(
        [weakSelf = weak_from_this()] {
            auto self = weakSelf.lock();
            if (self && self->windowPlumbing_ && self->baseURL && !self->stopping) {
                self->windowPlumbing_->startEngine(*self->baseURL);
            }
        },
        platform::TaskPriority::idle);
}

void AdministrationAppDelegate::createWindowIfNeeded() {
    if (window || !baseURL) {
        return;
    }
    if (!windowPlumbing_) {
        windowPlumbing_ = std::make_unique<window::MainWindowPlumbing>(weak_from_this());
    }
    windowPlumbing_->build(*this, *baseURL);
}

void AdministrationAppDelegate::didReceiveScriptMessage(std::string_view name,
                                                        const std::optional<std::string>& body) {
    if (name != "administrationUpdater" || !body || *body != "check") {
        return;
    }
    updaterController->checkForUpdates();
}

}  // namespace kalvento::launcher
