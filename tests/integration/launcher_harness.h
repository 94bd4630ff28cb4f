#pragma once

#include <gtk/gtk.h>
#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <initializer_list>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "launcher/administration_app_delegate.h"
#include "platform/desktop.h"
#include "server/child_process.h"

typedef struct _JsonNode JsonNode;
typedef struct _SoupServer SoupServer;

namespace kalvento::testing {

// What the launcher showed to, or asked of, the desktop, recorded in order.
// Modal dialogs answer at once with the next queued answer (or "closed");
// sheets and file choosers stay pending until the test answers them.
class RecordingDesktop : public platform::Desktop {
  public:
    struct Sheet {
        GtkWindow* host;
        std::string group;
        platform::DialogSpec dialog;
        std::function<void(platform::DialogResult)> done;
    };
    struct Chooser {
        GtkWindow* host;
        platform::FileChooserSpec spec;
        std::function<void(std::optional<std::vector<std::string>>)> done;
    };

    platform::DialogResult runModal(const platform::DialogSpec& dialog) override;
    void beginSheet(GtkWindow* host, std::string_view group, const platform::DialogSpec& dialog,
                    std::function<void(platform::DialogResult)> done) override;
    // Answers every sheet of the group on host that still waits as closed, and records the host.
    void endSheets(GtkWindow* host, std::string_view group) override;
    void chooseFiles(GtkWindow* host, const platform::FileChooserSpec& spec,
                     std::function<void(std::optional<std::vector<std::string>>)> done) override;
    // Records the address; with openFailure set, fails it later, as the desktop does.
    void openURI(const std::string& uri, std::function<void(std::string)> failed) override;
    // Records the file in webBrowserOpened, and fails it as openURI does.
    void openInWebBrowser(const std::string& fileURI,
                          std::function<void(std::string)> failed) override;
    void sendNotification(const platform::NotificationSpec& notification) override {
        notifications.push_back(notification);
    }
    void showItem(const std::string& fileURI, std::function<void(std::string)>) override {
        shownItems.push_back(fileURI);
    }
    // Records each inhibit and gives it a cookie; uninhibitLogout takes it out of inhibits.
    unsigned inhibitLogout(GtkWindow* window, const std::string& reason) override {
        inhibits.push_back({++lastInhibit, window, reason});
        return lastInhibit;
    }
    void uninhibitLogout(unsigned cookie) override {
        std::erase_if(inhibits, [cookie](const Inhibit& held) { return held.cookie == cookie; });
        ++uninhibits;
    }
    void quit() override { ++quits; }

    std::vector<platform::DialogSpec> modals;
    std::vector<platform::DialogResult> modalAnswers;  // consumed front first
    // Runs while a modal "dialog" is up, as the real one's own loop would run.
    std::function<void()> duringModal;
    std::vector<Sheet> sheets;
    std::vector<GtkWindow*> sheetsEnded;  // the hosts of each endSheets
    std::vector<Chooser> choosers;
    std::vector<std::string> opened;
    std::vector<std::string> webBrowserOpened;  // files handed to the default web browser
    std::vector<platform::NotificationSpec> notifications;
    std::vector<std::string> shownItems;
    std::optional<std::string> openFailure;  // the reason every open fails with, when set
    struct Inhibit {
        unsigned cookie;
        GtkWindow* window;
        std::string reason;
    };
    std::vector<Inhibit> inhibits;  // those still held
    unsigned lastInhibit = 0;
    int uninhibits = 0;
    int quits = 0;
};

// The script the harness bundle runs unless told otherwise.
std::filesystem::path fixtureServerScript();

// The environment of a launcher process of its own: this one's without its
// folders and settings, plus a home, XDG folders and a storage root under root
// (each 0700), and that session bus, or none (an address nobody listens on, so
// it runs as the primary instance and nothing starts a bus for it).
std::vector<std::string> isolatedLauncherEnvironment(const std::filesystem::path& root,
                                                     const std::string& busAddress = "");

// The launcher binary of this build, or an empty path when it is not built.
std::filesystem::path builtLauncher();

// Lets the server listen on a free port of 127.0.0.1 (a failure is a test
// failure); the port, or 0.
int listenOnLoopback(SoupServer* server);

// One line of the fixture server's record file.
struct FixtureRecord {
    std::string event;
    std::int64_t time = 0;  // ms since the epoch
    pid_t pid = 0;
    std::shared_ptr<JsonNode> json;  // the whole line

    // A string member reached through nested objects, e.g. {"env", "PORT"}.
    std::optional<std::string> text(std::initializer_list<std::string_view> path) const;
    std::optional<std::int64_t> number(std::string_view member) const;
};

// Parses the fixture's JSON lines; with an event name, only that event's records.
std::vector<FixtureRecord> parseFixtureRecords(const std::vector<std::string>& lines,
                                               std::string_view event = {});

// Now on the clock the fixture stamps its records with.
std::int64_t epochMilliseconds();

// True once the process no longer exists (a zombie still does).
bool processGone(pid_t pid);

// A variable of the environment a process was started with (/proc/PID/environ),
// also after the process took it out of its own.
std::optional<std::string> startEnvironmentValue(pid_t pid, std::string_view name);

// Whether resident memory says what a test keeps: AddressSanitizer holds freed
// blocks back (up to 256 MiB) before it reuses them.
#if defined(__SANITIZE_ADDRESS__)
constexpr bool residentMemoryIsMeaningful = false;
#else
constexpr bool residentMemoryIsMeaningful = true;
#endif

// This process's resident memory in KiB: now, and at its peak since the last
// resetPeakResidentMemory() (or since the process began).
std::int64_t residentMemoryKiB();
std::int64_t peakResidentMemoryKiB();
void resetPeakResidentMemory();

// A bundle laid out as the installed one: share/kalvento/runtime/node and
// share/kalvento/app/server.js, where server.js runs serverScript (the test
// fixture server by default).
std::filesystem::path makeFixtureBundle(
    const std::filesystem::path& where,
    const std::filesystem::path& serverScript = fixtureServerScript());

// One isolated launcher: its own HOME, XDG folders and storage root under a
// fresh temporary folder, a registered (non-unique) GtkApplication, a
// recording desktop and the delegate. KALVENTO_FIXTURE selects the fixture
// server's behaviour; its records land in recordFile(). serverScript replaces
// the fixture server as the bundle's server (e.g. one built on app/server.js).
class LauncherHarness {
  public:
    explicit LauncherHarness(const std::string& fixtureModes = "healthy",
                             const std::filesystem::path& serverScript = fixtureServerScript());
    ~LauncherHarness();

    launcher::AdministrationAppDelegate& delegate() { return *delegate_; }
    std::shared_ptr<launcher::AdministrationAppDelegate> sharedDelegate() { return delegate_; }
    RecordingDesktop& desktop() { return desktop_; }
    GtkApplication* application() { return application_; }
    const std::filesystem::path& root() const { return root_; }
    std::filesystem::path storageRoot() const { return root_ / "storage"; }
    std::filesystem::path logFile() const { return storageRoot() / "logs" / "server.log"; }
    std::filesystem::path recordFile() const { return root_ / "fixture-records.jsonl"; }
    std::filesystem::path bundleResources() const { return resources_; }

    // Runs the start as the first activation does.
    void launch();
    // Drops the harness's reference to the delegate at once, with no teardown:
    // the server and the pipes are left running. Only records() and friends
    // that need no delegate work afterwards.
    void dropDelegate() { delegate_.reset(); }
    // Spins the main loop until condition holds or the timeout passes; returns condition().
    bool spinUntil(const std::function<bool()>& condition,
                   std::chrono::milliseconds timeout = std::chrono::seconds(10));
    void spinFor(std::chrono::milliseconds duration);

    // The log file's lines (the writer drained first).
    std::vector<std::string> logLines();
    // The fixture's JSON records, one string per line.
    std::vector<std::string> records();
    // The same, parsed; with an event name, only that event's records.
    std::vector<FixtureRecord> fixtureRecords(std::string_view event = {});
    // Spins until the log has exactly this line; returns whether it came.
    bool spinUntilLogLine(const std::string& line,
                          std::chrono::milliseconds timeout = std::chrono::seconds(10));
    // Spins the main loop (which reaps the child) until every process the fixture
    // recorded a start for is gone.
    bool spinUntilFixturesGone(std::chrono::milliseconds timeout = std::chrono::seconds(5));

  private:
    std::filesystem::path root_;
    std::filesystem::path resources_;
    GtkApplication* application_ = nullptr;
    RecordingDesktop desktop_;
    std::shared_ptr<launcher::AdministrationAppDelegate> delegate_;
};

// Reads a whole file, empty when missing.
std::string readFile(const std::filesystem::path& file);
// The file's lines, without their line ends.
std::vector<std::string> readLines(const std::filesystem::path& file);

}  // namespace kalvento::testing
