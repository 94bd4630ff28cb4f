// The supervised server process: how it is started, what reaches the log, how
// its end is reported, and that it never outlives the launcher.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <regex>
#include <set>
#include <sstream>
#include <thread>

#include "launcher_harness.h"

extern char** environ;

namespace kalvento::testing {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

const std::regex kStartLine(R"(^--- Start Kalvento \d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ ---$)");
const std::string kUnexpectedStop =
    "De lokale server is onverwacht gestopt. Bekijk het logbestand in de map Kalvento/logs.";

// The NUL-separated entries of a /proc file of pid (cmdline, environ).
std::vector<std::string> procEntriesOf(pid_t pid, const char* file) {
    std::string raw = readFile("/proc/" + std::to_string(pid) + "/" + file);
    std::vector<std::string> arguments;
    std::istringstream parts(raw);
    for (std::string argument; std::getline(parts, argument, '\0');) {
        arguments.push_back(argument);
    }
    return arguments;
}

std::vector<std::string> commandLineOf(pid_t pid) {
    return procEntriesOf(pid, "cmdline");
}

bool contains(const std::vector<std::string>& lines, const std::string& line) {
    return std::find(lines.begin(), lines.end(), line) != lines.end();
}

// Changes the process's folder for the scope (each test has a process of its own).
class InFolder {
  public:
    explicit InFolder(const fs::path& folder) : previous_(fs::current_path()) {
        fs::current_path(folder);
    }
    ~InFolder() {
        std::error_code ignored;
        fs::current_path(previous_, ignored);
    }
    InFolder(const InFolder&) = delete;
    InFolder& operator=(const InFolder&) = delete;

  private:
    fs::path previous_;
};

TEST(LauncherChild, StartsTheServerWithItsArgumentsFolderAndEnvironment) {
    LauncherHarness harness("healthy,stdout-only=alleen stdout,stderr-only=alleen stderr");
    // A relative root with a trailing slash: the server must still get clean absolute folders.
    InFolder inRoot(harness.root());
    ::setenv("ADMIN_DESKTOP_STORAGE_ROOT", "./storage/", 1);

    harness.launch();
    ASSERT_TRUE(harness.spinUntilLogLine("alleen stdout"));
    ASSERT_TRUE(harness.spinUntilLogLine("alleen stderr"));
    ASSERT_TRUE(harness.spinUntil([&] { return harness.delegate().administrationOpened(); }));
    std::vector<FixtureRecord> starts = harness.fixtureRecords("start");
    ASSERT_EQ(starts.size(), 1u);
    const FixtureRecord& start = starts[0];
    auto& delegate = harness.delegate();

    fs::path resources = harness.bundleResources();
    EXPECT_EQ(commandLineOf(start.pid),
              (std::vector<std::string>{(resources / "runtime" / "node").string(),
                                        (resources / "app" / "server.js").string()}));
    EXPECT_EQ(start.text({"cwd"}), fs::canonical(resources / "app").string());
    EXPECT_EQ(start.number("ppid"), ::getpid());

    ASSERT_TRUE(delegate.serverAddress());
    std::string port = delegate.serverAddress()->substr(delegate.serverAddress()->rfind(':') + 1);
    const std::pair<const char*, std::string> expected[] = {
        {"ADMIN_DATA_DIR", (harness.root() / "storage" / "data").string()},
        {"ADMIN_BACKUP_DIR", (harness.root() / "storage" / "backups").string()},
        {"HOSTNAME", "127.0.0.1"},
        {"PORT", port},
        {"NODE_ENV", "production"},
        {"NEXT_TELEMETRY_DISABLED", "1"},
        {"ADMIN_LAUNCHER_TOKEN", delegate.serverToken()},
        {"ADMIN_DESKTOP_STORAGE_ROOT", "./storage/"},
    };
    for (const auto& [name, value] : expected) {
        EXPECT_EQ(start.text({"env", name}), value) << name;
    }
    EXPECT_TRUE(std::regex_match(delegate.serverToken(), std::regex("^[0-9A-F]{32}$")))
        << delegate.serverToken();

    // Both streams land alike, after the start line.
    std::vector<std::string> lines = harness.logLines();
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_TRUE(std::regex_match(lines[0], kStartLine)) << lines[0];
    EXPECT_EQ(std::set<std::string>(lines.begin() + 1, lines.end()),
              (std::set<std::string>{"alleen stdout", "alleen stderr"}));

    delegate.stopAndQuit();
    ASSERT_TRUE(harness.spinUntil([&] { return harness.desktop().quits == 1; }));
    EXPECT_TRUE(harness.spinUntilFixturesGone());
    EXPECT_EQ(readFile(harness.logFile()).find(delegate.serverToken()), std::string::npos);
}

// The start-up polling ends with the server: its port may be anyone's now,
// and polling on would only end in a second, wrong report ("reageert niet").
TEST(LauncherChild, ExitDuringStartupIsReportedAtOnceAndEndsThePolling) {
    LauncherHarness harness("exit=3");
    auto launched = std::chrono::steady_clock::now();
    harness.launch();
    auto& modals = harness.desktop().modals;

    ASSERT_TRUE(harness.spinUntil([&] { return modals.size() == 1; }, 5s));
    EXPECT_LT(std::chrono::steady_clock::now() - launched, 3s);
    EXPECT_EQ(modals[0].style, platform::AlertStyle::critical);
    EXPECT_EQ(modals[0].informativeText, kUnexpectedStop);
    std::vector<std::string> lines = harness.logLines();
    ASSERT_FALSE(lines.empty());
    EXPECT_TRUE(std::regex_match(lines[0], kStartLine)) << lines[0];
    EXPECT_TRUE(contains(lines, "fixture exiting 3"));
    EXPECT_TRUE(contains(lines, "De lokale server is onverwacht gestopt met code 3."));
    EXPECT_FALSE(harness.delegate().checkingHealth());

    std::int64_t attempts = harness.delegate().healthChecksSent();
    harness.spinFor(1500ms);
    EXPECT_EQ(harness.delegate().healthChecksSent(), attempts);
    EXPECT_EQ(modals.size(), 1u);
    EXPECT_EQ(harness.desktop().quits, 0);
    EXPECT_FALSE(harness.delegate().administrationOpened());
    EXPECT_TRUE(harness.spinUntilFixturesGone());
}

struct StopCase {
    const char* name;
    const char* modes;
    bool killWithSignal;  // SIGKILL from outside rather than the server's own exit
    int code;
};

void PrintTo(const StopCase& stop, std::ostream* out) {
    *out << stop.name;
}

class ServerStopsWhileOpen : public ::testing::TestWithParam<StopCase> {};

TEST_P(ServerStopsWhileOpen, IsLoggedWithItsCodeAndTheWindowStays) {
    const StopCase& stop = GetParam();
    LauncherHarness harness(stop.modes);
    harness.launch();
    ASSERT_TRUE(harness.spinUntil([&] { return harness.delegate().administrationOpened(); }));
    ASSERT_TRUE(harness.delegate().mainWindow());
    if (stop.killWithSignal) {
        ASSERT_EQ(::kill(harness.delegate().serverPid().value(), SIGKILL), 0);
    }

    ASSERT_TRUE(harness.spinUntil([&] { return !harness.desktop().modals.empty(); }, 15s));
    harness.spinFor(200ms);
    ASSERT_EQ(harness.desktop().modals.size(), 1u);
    EXPECT_EQ(harness.desktop().modals[0].informativeText, kUnexpectedStop);
    std::vector<std::string> lines = harness.logLines();
    std::string line =
        "De lokale server is onverwacht gestopt met code " + std::to_string(stop.code) + ".";
    EXPECT_EQ(std::count(lines.begin(), lines.end(), line), 1) << line;
    EXPECT_TRUE(harness.delegate().mainWindow());
    EXPECT_TRUE(harness.delegate().administrationOpened());
    EXPECT_EQ(harness.desktop().quits, 0);
    EXPECT_TRUE(harness.spinUntilFixturesGone());
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ServerStopsWhileOpen,
    ::testing::Values(StopCase{"ExitsByItself", "healthy,exit-after=3000,code=0", false, 0},
                      StopCase{"KilledBySignal", "healthy", true, SIGKILL}),
    [](const ::testing::TestParamInfo<StopCase>& info) { return std::string(info.param.name); });

// The hexadecimal signal set of a /proc status line ("SigIgn:", "SigBlk:").
unsigned long long signalSetOf(pid_t pid, const std::string& field) {
    std::istringstream status(readFile("/proc/" + std::to_string(pid) + "/status"));
    for (std::string line; std::getline(status, line);) {
        if (line.starts_with(field)) {
            return std::stoull(line.substr(field.size()), nullptr, 16);
        }
    }
    return ~0ULL;
}

std::set<std::string> openFilesOf(pid_t pid) {
    std::set<std::string> files;
    for (const auto& entry : fs::directory_iterator("/proc/" + std::to_string(pid) + "/fd")) {
        std::error_code error;
        fs::path target = fs::read_symlink(entry.path(), error);
        if (!error) {
            files.insert(target.filename().string());
        }
    }
    return files;
}

// What the server starts with, whatever the launcher's own signal handling: the
// default dispositions, nothing blocked, a process group of its own, and of the
// launcher's descriptors only the data's lock.
TEST(LauncherChild, ServerStartsWithDefaultSignalsItsOwnGroupAndTheDataLock) {
    LauncherHarness harness("healthy");
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    struct sigaction previousHup {};
    struct sigaction previousUsr1 {};
    ::sigaction(SIGHUP, &ignore, &previousHup);
    ::sigaction(SIGUSR1, &ignore, &previousUsr1);
    sigset_t blocked;
    sigset_t previousMask;
    sigemptyset(&blocked);
    sigaddset(&blocked, SIGUSR2);
    ::pthread_sigmask(SIG_BLOCK, &blocked, &previousMask);
    harness.launch();
    ::pthread_sigmask(SIG_SETMASK, &previousMask, nullptr);
    ::sigaction(SIGHUP, &previousHup, nullptr);
    ::sigaction(SIGUSR1, &previousUsr1, nullptr);
    ASSERT_TRUE(harness.spinUntil([&] { return harness.delegate().administrationOpened(); }));
    pid_t server = harness.delegate().serverPid().value();

    auto bit = [](int signal) { return 1ULL << (signal - 1); };
    EXPECT_EQ(signalSetOf(server, "SigIgn:") & (bit(SIGHUP) | bit(SIGUSR1)), 0u);
    EXPECT_EQ(signalSetOf(server, "SigBlk:") & bit(SIGUSR2), 0u);
    EXPECT_EQ(::getpgid(server), server);
    std::set<std::string> files = openFilesOf(server);
    EXPECT_TRUE(files.contains("server.lock"));
    EXPECT_TRUE(files.contains("data")) << "the data folder's lock";
    EXPECT_FALSE(files.contains("kalvento.lock"));
    EXPECT_FALSE(files.contains(harness.storageRoot().filename().string()))
        << "the launcher's lock on the storage root stays with the launcher";

    harness.delegate().stopAndQuit();
    ASSERT_TRUE(harness.spinUntil([&] { return harness.desktop().quits == 1; }));
    EXPECT_TRUE(harness.spinUntilFixturesGone());
}

TEST(LauncherChild, CharacterSplitAcrossReadsArrivesWhole) {
    LauncherHarness harness("healthy,split-utf8");
    harness.launch();
    ASSERT_TRUE(harness.spinUntilLogLine("x\uFFFDy"));

    // However the reads fell, the cut "€" is carried over, never replaced; only
    // the really invalid byte is.
    std::vector<std::string> lines = harness.logLines();
    ASSERT_FALSE(lines.empty());
    std::string childText;
    for (auto line = lines.begin() + 1; line != lines.end(); ++line) {
        EXPECT_TRUE(g_utf8_validate(line->data(), static_cast<gssize>(line->size()), nullptr));
        childText += *line;
    }
    EXPECT_EQ(childText, "prijs: \u20ACx\uFFFDy");

    harness.delegate().terminate();
    EXPECT_TRUE(harness.spinUntilFixturesGone());
}

// Whoever wrote it, the server (ESC and BEL here) or the launcher itself (a
// file name or an error text of others), a line reaches the log in its
// visible form.
TEST(LauncherChild, ControlCharactersOfTheServerAndOfTheLauncherReachTheLogVisibly) {
    LauncherHarness harness("healthy,stdout-only=\x1B]0;titel\x07klaar");
    harness.launch();
    ASSERT_TRUE(harness.spinUntilLogLine("\\x1B]0;titel\\x07klaar"));
    harness.delegate().appendLog("Download vanuit het appvenster mislukt: \x1B[2Jnaam\u009B.csv\r");
    harness.delegate().threadLog().append("van een werkdraad\x08\x7F");
    EXPECT_TRUE(harness.spinUntilLogLine(
        "Download vanuit het appvenster mislukt: \\x1B[2Jnaam\\u009B.csv\\x0D"));
    EXPECT_TRUE(harness.spinUntilLogLine("van een werkdraad\\x08\\x7F"));

    harness.delegate().terminate();
    EXPECT_TRUE(harness.spinUntilFixturesGone());
}

// A temporary folder removed with everything in it.
class TemporaryFolder {
  public:
    TemporaryFolder() {
        char name[] = "/tmp/kalvento-killed-XXXXXX";
        path_ = ::mkdtemp(name);
    }
    ~TemporaryFolder() {
        std::error_code ignored;
        fs::remove_all(path_, ignored);
    }
    TemporaryFolder(const TemporaryFolder&) = delete;
    TemporaryFolder& operator=(const TemporaryFolder&) = delete;
    const fs::path& path() const { return path_; }

  private:
    fs::path path_;
};

std::vector<pid_t> childrenOf(pid_t pid) {
    std::vector<pid_t> children;
    std::error_code error;
    for (const auto& task :
         fs::directory_iterator("/proc/" + std::to_string(pid) + "/task", error)) {
        std::istringstream list(readFile(task.path() / "children"));
        for (pid_t child; list >> child;) {
            children.push_back(child);
        }
    }
    return children;
}

// The pipe readers and the shutdown wait log without holding the delegate, so
// its last reference always goes on the main thread, with its widgets and GLib
// sources: sampled while a reader is busiest (a flood of output), and dropped
// in the middle of it.
TEST(LauncherChild, WorkerThreadsNeverHoldTheDelegate) {
    // A flood far longer than the test: its server is killed below, so only the part the test
    // watches is ever written. (A log kept under its limit takes 300 MB in well under a second.)
    LauncherHarness harness("healthy,flood=30000");
    harness.launch();
    std::weak_ptr<launcher::AdministrationAppDelegate> weak = harness.sharedDelegate();
    ASSERT_TRUE(harness.spinUntil(
        [&] {
            std::error_code missing;
            return fs::file_size(harness.logFile(), missing) > (4u << 20);
        },
        15s));

    long most = 0;
    for (auto until = std::chrono::steady_clock::now() + 1s;
         std::chrono::steady_clock::now() < until;) {
        g_main_context_iteration(nullptr, FALSE);
        most = std::max(most, weak.use_count());
    }
    EXPECT_EQ(most, 1) << "a worker thread held the delegate";
    // What is on disk: the log (missing for a moment after each rotation) and the one before.
    std::uintmax_t logged = 0;
    for (const fs::path& file : {harness.logFile(), fs::path(harness.logFile().string() + ".1")}) {
        std::error_code missing;
        const std::uintmax_t size = fs::file_size(file, missing);
        logged += missing ? 0 : size;
    }
    harness.dropDelegate();
    EXPECT_TRUE(weak.expired()) << "the last reference went elsewhere";
    EXPECT_TRUE(harness.fixtureRecords("flood").empty()) << "dropped after the flood";
    EXPECT_LT(logged, 24u << 20) << "kept to its limit during the flood";

    // Nobody supervises the server any more: end it here.
    std::vector<FixtureRecord> starts = harness.fixtureRecords("start");
    ASSERT_EQ(starts.size(), 1u);
    ::kill(starts[0].pid, SIGKILL);
    ::waitpid(starts[0].pid, nullptr, 0);
    harness.spinFor(100ms);
}

TEST(LauncherChild, KilledLauncherLeavesNoServer) {
    const fs::path launcher = builtLauncher();
    if (launcher.empty()) {
        GTEST_SKIP() << "the launcher is not built";
    }
    if (::getenv("DISPLAY") == nullptr) {
        GTEST_SKIP() << "the launcher needs a display";
    }
    // Orphans come to this process, which reaps them, so a server that has ended
    // never lingers as a zombie of an init that does not reap.
    ASSERT_EQ(::prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
    TemporaryFolder root;
    std::vector<std::string> environment = isolatedLauncherEnvironment(root.path());
    std::vector<char*> envp;
    for (std::string& variable : environment) {
        envp.push_back(variable.data());
    }
    envp.push_back(nullptr);
    std::string program = launcher.string();
    char* argv[] = {program.data(), nullptr};
    int output = ::open((root.path() / "launcher-output.txt").c_str(),
                        O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    ASSERT_GE(output, 0);

    pid_t launcherPid = ::fork();
    ASSERT_GE(launcherPid, 0);
    if (launcherPid == 0) {
        ::dup2(output, STDOUT_FILENO);
        ::dup2(output, STDERR_FILENO);
        ::execve(argv[0], argv, envp.data());
        ::_exit(127);
    }
    ::close(output);

    // The server answered a request of the launcher: it is up and supervised.
    fs::path log = root.path() / "storage" / "logs" / "server.log";
    auto deadline = std::chrono::steady_clock::now() + 30s;
    while (readFile(log).find("GET /api/health 200\n") == std::string::npos &&
           std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(20ms);
    }
    std::vector<pid_t> children = childrenOf(launcherPid);
    fs::path serverScript = fs::canonical(fs::path(KALVENTO_TEST_RESOURCE_DIR) / "app/server.js");
    auto server = std::find_if(children.begin(), children.end(), [&](pid_t child) {
        std::vector<std::string> arguments = commandLineOf(child);
        return arguments.size() == 2 && arguments[1] == serverScript.string();
    });
    bool serverFound = server != children.end();
    pid_t serverPid = serverFound ? *server : -1;
    // The launcher's settings for its own rendering stay out of the server's environment.
    std::vector<std::string> serverEnvironment =
        serverFound ? procEntriesOf(serverPid, "environ") : std::vector<std::string>{};

    ::kill(launcherPid, SIGKILL);
    ::waitpid(launcherPid, nullptr, 0);

    bool serverGone = false;
    auto killed = std::chrono::steady_clock::now();
    while (serverFound && !serverGone && std::chrono::steady_clock::now() - killed < 1s) {
        serverGone = ::waitpid(serverPid, nullptr, WNOHANG) == serverPid || processGone(serverPid);
        std::this_thread::sleep_for(5ms);
    }

    // Whatever else the launcher had started (the web engine's helpers) goes too.
    for (pid_t child : children) {
        if (child != serverPid || !serverGone) {
            ::kill(child, SIGKILL);
            ::waitpid(child, nullptr, 0);
        }
    }

    ASSERT_TRUE(serverFound) << "no server among the launcher's children; log:\n"
                             << readFile(log) << "\nlauncher output:\n"
                             << readFile(root.path() / "launcher-output.txt");
    EXPECT_TRUE(serverGone) << "the server outlived the killed launcher by more than 1 s";
    EXPECT_TRUE(contains(serverEnvironment,
                         "ADMIN_DESKTOP_STORAGE_ROOT=" + (root.path() / "storage").string()));
    EXPECT_FALSE(std::any_of(serverEnvironment.begin(), serverEnvironment.end(),
                             [](const std::string& entry) {
                                 return entry.starts_with("WEBKIT_SKIA_ENABLE_CPU_RENDERING=");
                             }));
}

}  // namespace
}  // namespace kalvento::testing
