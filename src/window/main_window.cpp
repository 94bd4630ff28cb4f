#include "window/main_window.h"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <algorithm>

#include "build_config.h"
#include "platform/desktop.h"
#include "window/document_bar.h"
#include "window/download.h"
#include "window/download_records.h"
#include "window/find_bar.h"
#include "window/frame_and_zoom.h"
#include "window/page_hooks.h"
#include "window/printing.h"
#include "window/session_cookie.h"
#include "window/spelling.h"
#include "window/web_context.h"
#include "window/web_view_handlers.h"
#include "window/web_view_permissions.h"
#include "window/window_delegate.h"

namespace kalvento::window {

namespace {

constexpr unsigned pageLoadTimeoutSeconds = 60;
// How long a quit waits for a page that neither lets go nor asks the user: a
// hung or busy web process must not keep the launcher from quitting.
constexpr unsigned pageCloseTimeoutSeconds = 3;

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

bool booleanProperty(JSCValue* object, const char* name) {
    platform::GObjectPtr<JSCValue> value =
        platform::GObjectPtr<JSCValue>::adopt(jsc_value_object_get_property(object, name));
    return value && jsc_value_is_boolean(value.get()) && jsc_value_to_boolean(value.get());
}

}  // namespace

MainWindow::MainWindow(std::weak_ptr<WindowDelegate> delegate) : delegate_(std::move(delegate)) {}

MainWindow::~MainWindow() {
    if (loadTimeoutSource_ != 0) {
        g_source_remove(loadTimeoutSource_);
    }
    if (closeTimeoutSource_ != 0) {
        g_source_remove(closeTimeoutSource_);
    }
}

bool MainWindow::takeDownloadLink(const std::string& url) {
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

void MainWindow::prepare(GtkApplication* application, const WindowSession& session) {
    if (window_ != nullptr) {
        return;
    }
    engine_ = std::make_unique<WebContext>(G_APPLICATION(application));
    // The server answers the window only with the run's session cookie: the
    // server's first page waits until it is in (or has failed, which is logged).
    sessionCookie_ = std::make_unique<SessionCookie>(
        engine_->dataManager(), session,
        [this](std::string failure) { sessionCookieSettled(failure); });
    platform::GObjectPtr<WebKitWebView> view = engine_->makeWebView();

    GtkWidget* window = gtk_application_window_new(application);
    gtk_window_set_title(GTK_WINDOW(window), "Kalvento");
    gtk_window_set_resizable(GTK_WINDOW(window), TRUE);
    findBar_ = std::make_unique<FindBar>(view.get(), GTK_WINDOW(window));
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
    spelling_ = std::make_unique<SpellChecking>(view.get(), engine_->context());
    frame_ = std::make_unique<FrameAndZoom>(window, view.get());
    const char* applicationId = g_application_get_application_id(G_APPLICATION(application));
    downloads_ = std::make_unique<Downloads>(
        engine_->context(), view.get(), delegate_,
        downloadRecordsFolder(applicationId != nullptr ? applicationId : build::applicationId));
    documentBar_ = std::make_unique<DocumentBar>(
        view.get(), [this] { returnToApplication(); }, [this] { saveShownDocument(); });
    // The bar of a document the view shows itself above the page, the running downloads below
    // it: neither ever covers the page.
    GtkWidget* content = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
    gtk_box_pack_start(GTK_BOX(content), documentBar_->widget(), FALSE, FALSE, 0);
    gtk_box_pack_start(GTK_BOX(content), findBar_->widget(), TRUE, TRUE, 0);
    gtk_box_pack_start(GTK_BOX(content), downloads_->barWidget(), FALSE, FALSE, 0);
    gtk_widget_show(content);
    gtk_container_add(GTK_CONTAINER(window), content);

    // GTK keeps its own reference to a toplevel, so the window holder adds one.
    preparedWindow_ = platform::GObjectPtr<GtkWidget>::retain(window);
    preparedView_ = view;
    window_ = window;
    webView_ = view.get();
    connectWindow();
    connectWebView();
    connectKeys();
}

void MainWindow::startEngine(const std::string& url) {
    // A launcher page that is up has started the engine already.
    if (webView_ == nullptr || built_ || startupPageLoading_ || shown_ != ShownPage::nothing) {
        return;
    }
    startupPageLoading_ = true;
    webkit_web_view_load_html(webView_, "", url.c_str());
}

MainWindow::Widgets MainWindow::build(GtkApplication* application, const WindowSession& session,
                                      const std::string& url) {
    prepare(application, session);
    built_ = true;
    Widgets widgets{std::move(preparedWindow_), std::move(preparedView_)};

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
    forgetStoredServiceWorkers(engine_->context());
    // WebKit has no per-request timeout: a first load that has not finished
    // within 60 seconds is stopped, and the web view shows its own error.
    loadTimeoutSource_ = g_timeout_add_seconds(pageLoadTimeoutSeconds, onPageLoadTimeout, this);
    return widgets;
}

void MainWindow::saveFrame() {
    if (frame_) {
        frame_->saveFrame();
    }
}

void MainWindow::connectWindow() {
    connections_.emplace_back(window_, "delete-event", G_CALLBACK(onDeleteEvent), this);
}

void MainWindow::connectWebView() {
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
    connections_.emplace_back(webView_, "load-changed", G_CALLBACK(onLoadChanged), this);
    connections_.emplace_back(webView_, "web-process-terminated",
                              G_CALLBACK(onWebProcessTerminated), this);
    connections_.emplace_back(webView_, "close", G_CALLBACK(onPageClosed), this);

    WebKitUserContentManager* contents = webkit_web_view_get_user_content_manager(webView_);
    connections_.emplace_back(contents, "script-message-received::administrationUpdater",
                              G_CALLBACK(onUpdaterMessage), this);
    std::string hooksSignal = std::string("script-message-received::") + kPageHooksMessageName;
    connections_.emplace_back(contents, hooksSignal.c_str(), G_CALLBACK(onPageHookMessage), this);
}

gboolean MainWindow::onDeleteEvent(GtkWidget*, GdkEvent*, gpointer self) {
    auto* window = static_cast<MainWindow*>(self);
    window->saveFrame();
    if (auto delegate = window->delegate()) {
        return !delegate->windowShouldClose();
    }
    return TRUE;
}

void MainWindow::onLoadChanged(WebKitWebView*, int event, gpointer self) {
    auto* window = static_cast<MainWindow*>(self);
    if (event == WEBKIT_LOAD_FINISHED && window->startupPageLoading_) {
        window->loadPendingPage();
        return;
    }
    // A finished load ends the timeout when nothing else loads.
    if (event == WEBKIT_LOAD_FINISHED && window->loadTimeoutSource_ != 0 &&
        !webkit_web_view_is_loading(window->webView_)) {
        g_source_remove(window->loadTimeoutSource_);
        window->loadTimeoutSource_ = 0;
    }
}

void MainWindow::onWebProcessTerminated(WebKitWebView*, int reason, gpointer self) {
    static_cast<MainWindow*>(self)->webProcessTerminated(reason);
}

// The page let go after try_close: no guard, or the user chose to leave. A
// close the page asks for itself (window.close()) is not ours to act on.
void MainWindow::onPageClosed(WebKitWebView*, gpointer self) {
    auto* window = static_cast<MainWindow*>(self);
    if (window->askingPageToClose()) {
        window->finishPageClose(true);
    }
}

void MainWindow::onUpdaterMessage(WebKitUserContentManager*, WebKitJavascriptResult* result,
                                  gpointer self) {
    if (auto delegate = static_cast<MainWindow*>(self)->delegate()) {
        delegate->didReceiveScriptMessage("administrationUpdater", stringBody(result));
    }
}

void MainWindow::onPageHookMessage(WebKitUserContentManager*, WebKitJavascriptResult* result,
                                   gpointer self) {
    auto* window = static_cast<MainWindow*>(self);
    JSCValue* value = webkit_javascript_result_get_js_value(result);
    if (value == nullptr || !jsc_value_is_object(value)) {
        return;
    }
    std::optional<PageHookMessage> message =
        parsePageHookMessage(stringProperty(value, "kind"), stringProperty(value, "url"),
                             booleanProperty(value, "value"));
    if (!message) {
        return;
    }
    if (message->kind == PageHookMessage::Kind::download) {
        window->noteDownloadLink(message->url);
    } else {
        window->noteDirectoryChooser(message->value);
    }
}

gboolean MainWindow::onPageLoadTimeout(gpointer self) {
    auto* window = static_cast<MainWindow*>(self);
    window->loadTimeoutSource_ = 0;
    webkit_web_view_stop_loading(window->webView_);
    return G_SOURCE_REMOVE;
}

void MainWindow::loadPendingPage() {
    startupPageLoading_ = false;
    if (pendingURL_) {
        loadRealPage(*std::exchange(pendingURL_, {}));
    }
}

void MainWindow::sessionCookieSettled(const std::string& failure) {
    auto delegate = delegate_.lock();
    if (!delegate) {
        return;
    }
    if (!failure.empty()) {
        delegate->appendLog("Het sessiecookie van het venster kon niet worden gezet: " + failure +
                            "; de pagina wordt toch geladen.");
    }
    if (!startupPageLoading_ && !delegate->quitting()) {
        loadPendingPage();
    }
}

void MainWindow::loadRealPage(const std::string& url) {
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
    leaveLauncherForm();
    shown_ = ShownPage::server;
    launcherPage_.reset();
    webkit_web_view_load_uri(webView_, url.c_str());
}

MainWindow::PageCloseAsk MainWindow::askPageToClose(std::function<void(bool)> done) {
    if (closeAsked_) {
        // The question is up: bring it where the user sees it.
        if (window_ != nullptr) {
            gtk_window_present(GTK_WINDOW(window_));
        }
        return PageCloseAsk::stillAsking;
    }
    // A page waiting in its alert, confirm or prompt hears nothing else: the
    // dialog is answered as cancelled, so the page can have its say.
    cancelPageDialogs();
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

void MainWindow::startPageCloseTimer() {
    if (closeTimeoutSource_ != 0) {
        g_source_remove(closeTimeoutSource_);
    }
    closeTimeoutSource_ = g_timeout_add_seconds(pageCloseTimeoutSeconds, onPageCloseTimeout, this);
}

gboolean MainWindow::onPageCloseTimeout(gpointer self) {
    auto* window = static_cast<MainWindow*>(self);
    window->closeTimeoutSource_ = 0;
    if (auto delegate = window->delegate()) {
        delegate->appendLog("De pagina reageerde niet op het afsluiten; Kalvento sluit toch af.");
    }
    window->finishPageClose(true);
    return G_SOURCE_REMOVE;
}

void MainWindow::pageCloseQuestionShown() {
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

void MainWindow::pageCloseQuestionAnswered(bool leave) {
    if (!leave) {
        finishPageClose(false);
        return;
    }
    // The engine now emits close; should it not, the quit still goes on.
    startPageCloseTimer();
}

void MainWindow::finishPageClose(bool mayClose) {
    if (closeTimeoutSource_ != 0) {
        g_source_remove(closeTimeoutSource_);
        closeTimeoutSource_ = 0;
    }
    if (auto done = std::exchange(closeAsked_, nullptr)) {
        done(mayClose);
    }
}

}  // namespace kalvento::window
