/* The Python peer's launcher written in C, for comparing against Kalvento: the
 * least a launcher process can be that hosts the web view itself (GTK 3 and
 * WebKit2GTK, no interpreter, no menus, no tray, no log).
 *
 * It starts the same server with the same environment (a session secret of its
 * own among it), polls its health every 0.5 s, then opens one window with a web
 * view, puts the session cookie into the view's cookie store as Kalvento does,
 * and loads the page once the cookie is in. Ctrl+Q or closing
 * the window asks the server to shut down, waits for it (at most 5 s, then
 * SIGTERM) and quits; SIGTERM and SIGINT do the same.
 *
 *     bench_c_webkit_launcher NODE SERVER_SCRIPT
 *
 * Storage follows Kalvento's rule (ADMIN_DESKTOP_STORAGE_ROOT, else
 * $XDG_DATA_HOME/Kalvento); KALVENTO_PEER_PORT picks the port (default 3210).
 */

#include <fcntl.h>
#include <glib-unix.h>
#include <gtk/gtk.h>
#include <libsoup/soup.h>
#include <signal.h>
#include <sys/random.h>
#include <sys/wait.h>
#include <unistd.h>
#include <webkit2/webkit2.h>

#define HEALTH_INTERVAL_MS 500
#define HEALTH_ATTEMPTS 60
#define TOKEN_HEADER "x-administration-launcher-token"
#define SESSION_COOKIE "kalvento_session"

static char* base_url;
static char* token;
static char* session_secret;
static GPid server;
static SoupSession* session;
static guint timer;
static int attempts;
static gboolean quitting;

static GBytes* fetch(const char* method, const char* path, guint timeout, guint* status) {
    char* url = g_strconcat(base_url, path, NULL);
    SoupMessage* message = soup_message_new(method, url);
    g_free(url);
    if (token != NULL && g_strcmp0(method, "POST") == 0) {
        soup_message_headers_replace(soup_message_get_request_headers(message), TOKEN_HEADER,
                                     token);
    }
    soup_session_set_timeout(session, timeout);
    GBytes* body = soup_session_send_and_read(session, message, NULL, NULL);
    *status = soup_message_get_status(message);
    g_object_unref(message);
    return body;
}

static gboolean healthy(void) {
    guint status = 0;
    GBytes* body = fetch("GET", "/api/health", 1, &status);
    gboolean ok = FALSE;
    if (body != NULL) {
        gsize size = 0;
        const char* data = g_bytes_get_data(body, &size);
        ok = status == 200 && g_strstr_len(data, size, "\"application\":\"kalvento\"") != NULL;
        g_bytes_unref(body);
    }
    return ok;
}

static gboolean server_ended(int timeout_ms) {
    for (int waited = 0;; waited += 10) {
        if (waitpid(server, NULL, WNOHANG) == server) {
            return TRUE;
        }
        if (waited >= timeout_ms) {
            return FALSE;
        }
        g_usleep(10000);
    }
}

static void quit(void) {
    if (quitting) {
        return;
    }
    quitting = TRUE;
    if (timer != 0) {
        g_source_remove(timer);
        timer = 0;
    }
    guint status = 0;
    GBytes* body = fetch("POST", "/api/system/shutdown", 2, &status);
    if (body != NULL) {
        g_bytes_unref(body);
    }
    if (!server_ended(5000)) {
        kill(server, SIGTERM);
        if (!server_ended(2000)) {
            kill(server, SIGKILL);
            waitpid(server, NULL, 0);
        }
    }
    gtk_main_quit();
}

static gboolean on_quit_key(GtkAccelGroup* group, GObject* target, guint key,
                            GdkModifierType modifiers, gpointer data) {
    (void)group, (void)target, (void)key, (void)modifiers, (void)data;
    quit();
    return TRUE;
}

static gboolean on_delete(GtkWidget* widget, GdkEvent* event, gpointer data) {
    (void)widget, (void)event, (void)data;
    quit();
    return TRUE;
}

static gboolean on_signal(gpointer data) {
    (void)data;
    quit();
    return G_SOURCE_CONTINUE;
}

static void on_cookie_added(GObject* source, GAsyncResult* result, gpointer data) {
    webkit_cookie_manager_add_cookie_finish(WEBKIT_COOKIE_MANAGER(source), result, NULL);
    char* page = g_strconcat(base_url, "/", NULL);
    webkit_web_view_load_uri(WEBKIT_WEB_VIEW(data), page);
    g_free(page);
}

static void open_window(void) {
    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_title(GTK_WINDOW(window), "Kalvento");
    gtk_window_set_default_size(GTK_WINDOW(window), 1280, 820);
    GtkWidget* view = webkit_web_view_new();
    gtk_container_add(GTK_CONTAINER(window), view);
    GtkAccelGroup* accels = gtk_accel_group_new();
    gtk_accel_group_connect(accels, GDK_KEY_q, GDK_CONTROL_MASK, GTK_ACCEL_VISIBLE,
                            g_cclosure_new(G_CALLBACK(on_quit_key), NULL, NULL));
    gtk_window_add_accel_group(GTK_WINDOW(window), accels);
    g_signal_connect(window, "delete-event", G_CALLBACK(on_delete), NULL);
    // The server answers only requests that carry the session: a host-only
    // session cookie in the view's own store, then the page.
    SoupCookie* cookie = soup_cookie_new(SESSION_COOKIE, session_secret, "127.0.0.1", "/", -1);
    soup_cookie_set_http_only(cookie, TRUE);
    soup_cookie_set_same_site_policy(cookie, SOUP_SAME_SITE_POLICY_STRICT);
    WebKitCookieManager* cookies = webkit_website_data_manager_get_cookie_manager(
        webkit_web_view_get_website_data_manager(WEBKIT_WEB_VIEW(view)));
    webkit_cookie_manager_add_cookie(cookies, cookie, NULL, on_cookie_added, view);
    soup_cookie_free(cookie);
    gtk_widget_show_all(window);
}

static gboolean check_health(gpointer data) {
    (void)data;
    attempts += 1;
    if (healthy()) {
        timer = 0;
        open_window();
        return G_SOURCE_REMOVE;
    }
    if (waitpid(server, NULL, WNOHANG) == server || attempts >= HEALTH_ATTEMPTS) {
        g_printerr("bench_c_webkit_launcher: the server did not become healthy\n");
        timer = 0;
        quit();
        return G_SOURCE_REMOVE;
    }
    return G_SOURCE_CONTINUE;
}

static char* storage_root(void) {
    const char* root = g_getenv("ADMIN_DESKTOP_STORAGE_ROOT");
    if (root != NULL && *root != '\0') {
        return g_canonicalize_filename(root, NULL);
    }
    return g_build_filename(g_get_user_data_dir(), "Kalvento", NULL);
}

static void start_server(const char* node, const char* script, const char* port) {
    char* root = storage_root();
    char* data = g_build_filename(root, "data", NULL);
    char* backups = g_build_filename(root, "backups", NULL);
    char* logs = g_build_filename(root, "logs", NULL);
    g_mkdir_with_parents(data, 0700);
    g_mkdir_with_parents(backups, 0700);
    g_mkdir_with_parents(logs, 0700);
    char* log_path = g_build_filename(logs, "server.log", NULL);
    int log = open(log_path, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);

    char** env = g_get_environ();
    env = g_environ_setenv(env, "PORT", port, TRUE);
    env = g_environ_setenv(env, "HOSTNAME", "127.0.0.1", TRUE);
    env = g_environ_setenv(env, "ADMIN_DATA_DIR", data, TRUE);
    env = g_environ_setenv(env, "ADMIN_BACKUP_DIR", backups, TRUE);
    env = g_environ_setenv(env, "ADMIN_LAUNCHER_TOKEN", token, TRUE);
    env = g_environ_setenv(env, "ADMIN_LAUNCHER_SESSION", session_secret, TRUE);
    char* folder = g_path_get_dirname(script);
    char* argv[] = {(char*)node, (char*)script, NULL};
    GError* error = NULL;
    if (!g_spawn_async_with_fds(folder, argv, env, G_SPAWN_DO_NOT_REAP_CHILD, NULL, NULL, &server,
                                -1, log, log, &error)) {
        g_printerr("bench_c_webkit_launcher: %s\n", error->message);
        exit(1);
    }
    close(log);
    g_strfreev(env);
    g_free(folder);
    g_free(log_path);
    g_free(logs);
    g_free(backups);
    g_free(data);
    g_free(root);
}

// Lower-case hexadecimal of `bytes` random bytes, or NULL.
static char* random_hex(size_t bytes) {
    guint8 random[32];
    if (bytes > sizeof(random) || getrandom(random, bytes, 0) != (ssize_t)bytes) {
        return NULL;
    }
    GString* hex = g_string_new(NULL);
    for (size_t i = 0; i < bytes; ++i) {
        g_string_append_printf(hex, "%02x", random[i]);
    }
    return g_string_free(hex, FALSE);
}

int main(int argc, char** argv) {
    if (argc != 3) {
        g_printerr("usage: bench_c_webkit_launcher NODE SERVER_SCRIPT\n");
        return 2;
    }
    gtk_init(NULL, NULL);
    const char* port = g_getenv("KALVENTO_PEER_PORT");
    if (port == NULL) {
        port = "3210";
    }
    base_url = g_strconcat("http://127.0.0.1:", port, NULL);
    token = random_hex(32);
    session_secret = random_hex(16);
    if (token == NULL || session_secret == NULL) {
        g_printerr("bench_c_webkit_launcher: no random bytes for the secrets\n");
        return 1;
    }
    // The page is on loopback; a proxy from the environment must not see it.
    session = soup_session_new_with_options("proxy-resolver", NULL, NULL);

    start_server(argv[1], argv[2], port);
    timer = g_timeout_add(HEALTH_INTERVAL_MS, check_health, NULL);
    g_unix_signal_add(SIGTERM, on_signal, NULL);
    g_unix_signal_add(SIGINT, on_signal, NULL);
    gtk_main();
    return 0;
}
