#include "launcher_harness.h"

#include <gtest/gtest.h>
#include <json-glib/json-glib.h>
#include <libsoup/soup.h>
#include <signal.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <fstream>
#include <sstream>

#include "log/log_writer.h"
#include "platform/main_thread.h"

namespace kalvento::testing {

namespace fs = std::filesystem;

platform::DialogResult RecordingDesktop::runModal(const platform::DialogSpec& dialog) {
    modals.push_back(dialog);
    if (duringModal) {
        duringModal();
    }
    if (modalAnswers.empty()) {
        return {};
    }
    platform::DialogResult answer = modalAnswers.front();
    modalAnswers.erase(modalAnswers.begin());
    return answer;
}

void RecordingDesktop::openURI(const std::string& uri, std::function<void(std::string)> failed) {
    opened.push_back(uri);
    if (openFailure && failed) {
        platform::postToMainThread(
            [failed = std::move(failed), reason = *openFailure] { failed(reason); });
    }
}

void RecordingDesktop::openInWebBrowser(const std::string& fileURI,
                                        std::function<void(std::string)> failed) {
    webBrowserOpened.push_back(fileURI);
    if (openFailure && failed) {
        platform::postToMainThread(
            [failed = std::move(failed), reason = *openFailure] { failed(reason); });
    }
}

void RecordingDesktop::beginSheet(GtkWindow* host, std::string_view group,
                                  const platform::DialogSpec& dialog,
                                  std::function<void(platform::DialogResult)> done) {
    sheets.push_back({host, std::string(group), dialog, std::move(done)});
}

void RecordingDesktop::endSheets(GtkWindow* host, std::string_view group) {
    sheetsEnded.push_back(host);
    for (Sheet& sheet : sheets) {
        if (sheet.host == host && sheet.group == group && sheet.done) {
            std::exchange(sheet.done, nullptr)(platform::DialogResult{});
        }
    }
}

void RecordingDesktop::chooseFiles(
    GtkWindow* host, const platform::FileChooserSpec& spec,
    std::function<void(std::optional<std::vector<std::string>>)> done) {
    choosers.push_back({host, spec, std::move(done)});
}

fs::path fixtureServerScript() {
    return KALVENTO_TEST_FIXTURES_DIR "/fixture_server.js";
}

namespace {

JsonObject* objectOf(JsonNode* node) {
    return node != nullptr && JSON_NODE_HOLDS_OBJECT(node) ? json_node_get_object(node) : nullptr;
}

JsonNode* memberOf(JsonNode* node, std::string_view name) {
    JsonObject* object = objectOf(node);
    std::string key(name);
    return object != nullptr && json_object_has_member(object, key.c_str())
               ? json_object_get_member(object, key.c_str())
               : nullptr;
}

}  // namespace

std::optional<std::string> FixtureRecord::text(std::initializer_list<std::string_view> path) const {
    JsonNode* node = json.get();
    for (std::string_view name : path) {
        node = memberOf(node, name);
    }
    if (node == nullptr || json_node_get_value_type(node) != G_TYPE_STRING) {
        return std::nullopt;
    }
    return std::string(json_node_get_string(node));
}

std::optional<std::int64_t> FixtureRecord::number(std::string_view member) const {
    JsonNode* node = memberOf(json.get(), member);
    if (node == nullptr || !JSON_NODE_HOLDS_VALUE(node) ||
        json_node_get_value_type(node) == G_TYPE_STRING) {
        return std::nullopt;
    }
    return json_node_get_int(node);
}

std::vector<FixtureRecord> parseFixtureRecords(const std::vector<std::string>& lines,
                                               std::string_view event) {
    std::vector<FixtureRecord> parsed;
    for (const std::string& line : lines) {
        platform::GErrorPtr error;
        std::shared_ptr<JsonNode> node(json_from_string(line.c_str(), error.out()),
                                       [](JsonNode* root) {
                                           if (root != nullptr) {
                                               json_node_unref(root);
                                           }
                                       });
        if (!objectOf(node.get())) {
            continue;  // a line cut off by a killed process
        }
        FixtureRecord record{.event = "", .time = 0, .pid = 0, .json = node};
        record.event = record.text({"event"}).value_or("");
        record.time = record.number("time").value_or(0);
        record.pid = static_cast<pid_t>(record.number("pid").value_or(0));
        if (event.empty() || record.event == event) {
            parsed.push_back(std::move(record));
        }
    }
    return parsed;
}

std::int64_t epochMilliseconds() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

bool processGone(pid_t pid) {
    return pid > 0 && ::kill(pid, 0) != 0 && errno == ESRCH;
}

std::optional<std::string> startEnvironmentValue(pid_t pid, std::string_view name) {
    const std::string entries = readFile("/proc/" + std::to_string(pid) + "/environ");
    const std::string prefix = std::string(name) + "=";
    for (std::size_t at = 0; at < entries.size();) {
        std::size_t end = std::min(entries.find('\0', at), entries.size());
        std::string_view entry(entries.data() + at, end - at);
        if (entry.starts_with(prefix)) {
            return std::string(entry.substr(prefix.size()));
        }
        at = end + 1;
    }
    return std::nullopt;
}

namespace {

std::int64_t statusKiB(std::string_view field) {
    std::istringstream status(readFile("/proc/self/status"));
    for (std::string line; std::getline(status, line);) {
        if (line.starts_with(field) && line.size() > field.size() && line[field.size()] == ':') {
            return std::stoll(line.substr(field.size() + 1));
        }
    }
    return -1;
}

}  // namespace

std::int64_t residentMemoryKiB() {
    return statusKiB("VmRSS");
}

std::int64_t peakResidentMemoryKiB() {
    return statusKiB("VmHWM");
}

void resetPeakResidentMemory() {
    std::ofstream("/proc/self/clear_refs") << "5";
}

fs::path makeFixtureBundle(const fs::path& where, const fs::path& serverScript) {
    fs::path resources = where / "share" / "kalvento";
    fs::create_directories(resources / "runtime");
    fs::create_directories(resources / "app");
    fs::create_symlink(KALVENTO_TEST_NODE, resources / "runtime" / "node");
    std::ofstream(resources / "app" / "server.js") << "require(" << serverScript << ");\n";
    return resources;
}

std::string readFile(const fs::path& file) {
    std::ifstream stream(file, std::ios::binary);
    std::stringstream text;
    text << stream.rdbuf();
    return text.str();
}

std::vector<std::string> readLines(const fs::path& file) {
    std::vector<std::string> lines;
    std::istringstream text(readFile(file));
    for (std::string line; std::getline(text, line);) {
        lines.push_back(line);
    }
    return lines;
}

LauncherHarness::LauncherHarness(const std::string& fixtureModes, const fs::path& serverScript) {
    char folder[] = "/tmp/kalvento-test-XXXXXX";
    root_ = ::mkdtemp(folder);
    resources_ = makeFixtureBundle(root_ / "bundle", serverScript);
    // Never the user's real folders.
    for (const auto& [name, sub] :
         std::vector<std::pair<const char*, const char*>>{{"HOME", "home"},
                                                          {"XDG_DATA_HOME", "home/.local/share"},
                                                          {"XDG_STATE_HOME", "home/.local/state"},
                                                          {"XDG_CACHE_HOME", "home/.cache"},
                                                          {"XDG_CONFIG_HOME", "home/.config"}}) {
        fs::create_directories(root_ / sub);
        ::setenv(name, (root_ / sub).c_str(), 1);
    }
    ::setenv("ADMIN_DESKTOP_STORAGE_ROOT", storageRoot().c_str(), 1);
    ::setenv("KALVENTO_FIXTURE", fixtureModes.c_str(), 1);
    ::setenv("KALVENTO_FIXTURE_RECORD", recordFile().c_str(), 1);

    application_ = gtk_application_new(nullptr, G_APPLICATION_NON_UNIQUE);
    g_application_register(G_APPLICATION(application_), nullptr, nullptr);
    g_application_hold(G_APPLICATION(application_));
    delegate_ = std::make_shared<launcher::AdministrationAppDelegate>(launcher::LauncherContext{
        .application = application_,
        .desktop = &desktop_,
        .resourceFolder = resources_,
        .environment = std::nullopt,
    });
}

LauncherHarness::~LauncherHarness() {
    // Never leave a server behind, whatever the test did.
    if (delegate_) {
        delegate_->terminate();
        delegate_->drainLog(std::chrono::seconds(2));
        spinFor(std::chrono::milliseconds(50));
        if (delegate_->mainWindow()) {
            gtk_widget_destroy(delegate_->mainWindow());
        }
        delegate_.reset();
    }
    g_object_unref(application_);
    std::error_code ignored;
    fs::remove_all(root_, ignored);
}

void LauncherHarness::launch() {
    delegate_->applicationDidFinishLaunching();
}

bool LauncherHarness::spinUntil(const std::function<bool()>& condition,
                                std::chrono::milliseconds timeout) {
    auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!condition()) {
        if (std::chrono::steady_clock::now() >= deadline) {
            return condition();
        }
        g_main_context_iteration(nullptr, FALSE);
        if (!g_main_context_pending(nullptr)) {
            g_usleep(2000);
        }
    }
    return true;
}

void LauncherHarness::spinFor(std::chrono::milliseconds duration) {
    spinUntil([] { return false; }, duration);
}

std::vector<std::string> LauncherHarness::logLines() {
    delegate_->drainLog(std::chrono::seconds(2));
    std::vector<std::string> lines;
    std::istringstream text(readFile(logFile()));
    for (std::string line; std::getline(text, line);) {
        lines.push_back(line);
    }
    return lines;
}

std::vector<std::string> LauncherHarness::records() {
    return readLines(recordFile());
}

std::vector<FixtureRecord> LauncherHarness::fixtureRecords(std::string_view event) {
    return parseFixtureRecords(records(), event);
}

bool LauncherHarness::spinUntilLogLine(const std::string& line, std::chrono::milliseconds timeout) {
    return spinUntil(
        [&] {
            std::vector<std::string> lines = readLines(logFile());
            return std::find(lines.begin(), lines.end(), line) != lines.end();
        },
        timeout);
}

bool LauncherHarness::spinUntilFixturesGone(std::chrono::milliseconds timeout) {
    std::vector<pid_t> pids;
    for (const FixtureRecord& start : fixtureRecords("start")) {
        pids.push_back(start.pid);
    }
    return spinUntil(
        [&] {
            for (pid_t pid : pids) {
                if (!processGone(pid)) {
                    return false;
                }
            }
            return true;
        },
        timeout);
}

std::vector<std::string> isolatedLauncherEnvironment(const fs::path& root,
                                                     const std::string& busAddress) {
    std::vector<std::string> environment;
    for (char** entry = environ; *entry != nullptr; ++entry) {
        std::string_view variable(*entry);
        if (variable.starts_with("XDG_") || variable.starts_with("ADMIN_") ||
            variable.starts_with("KALVENTO_") || variable.starts_with("HOME=") ||
            variable.starts_with("GDK_GL=") ||
            variable.starts_with("WEBKIT_SKIA_ENABLE_CPU_RENDERING=") ||
            variable.starts_with("DBUS_SESSION_BUS_ADDRESS=")) {
            continue;
        }
        environment.emplace_back(variable);
    }
    const std::pair<const char*, const char*> folders[] = {
        {"HOME", "home"},
        {"XDG_DATA_HOME", "home/.local/share"},
        {"XDG_STATE_HOME", "home/.local/state"},
        {"XDG_CACHE_HOME", "home/.cache"},
        {"XDG_CONFIG_HOME", "home/.config"},
        {"XDG_RUNTIME_DIR", "runtime"},
        {"ADMIN_DESKTOP_STORAGE_ROOT", "storage"},
    };
    for (const auto& [name, sub] : folders) {
        fs::create_directories(root / sub);
        fs::permissions(root / sub, fs::perms::owner_all);
        environment.push_back(std::string(name) + "=" + (root / sub).string());
    }
    environment.push_back(
        "DBUS_SESSION_BUS_ADDRESS=" +
        (busAddress.empty() ? "unix:path=" + (root / "no-bus").string() : busAddress));
    return environment;
}

fs::path builtLauncher() {
    const fs::path launcher =
        fs::path(KALVENTO_TEST_RESOURCE_DIR) / ".." / ".." / "bin" / "kalvento";
    return fs::exists(launcher) ? fs::canonical(launcher) : fs::path();
}

int listenOnLoopback(SoupServer* server) {
    platform::GErrorPtr error;
    EXPECT_TRUE(soup_server_listen_local(server, 0, SOUP_SERVER_LISTEN_IPV4_ONLY, error.out()))
        << (error ? error.get()->message : "");
    int port = 0;
    GSList* uris = soup_server_get_uris(server);
    if (uris != nullptr) {
        port = g_uri_get_port(static_cast<GUri*>(uris->data));
    }
    g_slist_free_full(uris, reinterpret_cast<GDestroyNotify>(g_uri_unref));
    return port;
}

}  // namespace kalvento::testing
