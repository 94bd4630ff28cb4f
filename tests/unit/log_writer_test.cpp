#include "log/log_writer.h"
#include "temporary_folder.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <iterator>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace kalvento::log {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr const char* kLabel = "nl.kalvento.Kalvento.log";

class TempDir : public testing::TemporaryFolder {
  public:
    TempDir() : testing::TemporaryFolder("kalvento-log") {}
};

std::string readFile(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

void writeFile(const fs::path& file, const std::string& contents) {
    std::ofstream(file, std::ios::binary) << contents;
}

// A FIFO nobody reads: the writer blocks opening it until release() opens the other end, which
// makes "the disk is stuck" deterministic.
class StuckFifo {
  public:
    explicit StuckFifo(fs::path path) : path_(std::move(path)) {
        if (::mkfifo(path_.c_str(), 0600) != 0) {
            throw std::runtime_error("mkfifo failed");
        }
    }
    const fs::path& path() const { return path_; }

    // Lets the blocked writer through and returns the bytes it wrote, up to expectedBytes.
    std::string release(std::size_t expectedBytes) {
        const int fd = ::open(path_.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        std::string received;
        const auto deadline = std::chrono::steady_clock::now() + 5s;
        while (fd >= 0 && received.size() < expectedBytes &&
               std::chrono::steady_clock::now() < deadline) {
            pollfd ready{fd, POLLIN, 0};
            if (::poll(&ready, 1, 100) <= 0) {
                continue;
            }
            char buffer[256];
            const ssize_t count = ::read(fd, buffer, sizeof buffer);
            if (count > 0) {
                received.append(buffer, static_cast<std::size_t>(count));
            }
        }
        if (fd >= 0) {
            ::close(fd);
        }
        return received;
    }

  private:
    fs::path path_;
};

class LogWriterTest : public ::testing::Test {
  protected:
    TempDir dir;
    fs::path log = dir / "server.log";
};

TEST_F(LogWriterTest, FirstLineCreatesTheFileAndLaterLinesAppend) {
    const mode_t previousMask = ::umask(022);
    {
        LogWriter writer(kLabel);
        writer.append(log, "eerste");
        ASSERT_TRUE(writer.drain(5s));
        EXPECT_EQ(readFile(log), "eerste\n");

        writer.append(log, "tweede");
        writer.append(log, "");
        writer.append(log, "regel een\nregel twee");
        ASSERT_TRUE(writer.drain(5s));
    }
    ::umask(previousMask);
    EXPECT_EQ(readFile(log), "eerste\ntweede\n\nregel een\nregel twee\n");
    // Readable by the owner alone under the usual umask, with no temporary file left behind.
    EXPECT_EQ(fs::status(log).permissions(), fs::perms(0600));
    std::vector<fs::path> entries(fs::directory_iterator(dir.path()), {});
    EXPECT_EQ(entries, std::vector<fs::path>{log});
}

TEST_F(LogWriterTest, RemovedLogIsCreatedAgainWithOnlyNewLines) {
    LogWriter writer(kLabel);
    writer.append(log, "oud");
    ASSERT_TRUE(writer.drain(5s));
    ASSERT_TRUE(fs::remove(log));

    writer.append(log, "nieuw 1");
    writer.append(log, "nieuw 2");
    ASSERT_TRUE(writer.drain(5s));
    EXPECT_EQ(readFile(log), "nieuw 1\nnieuw 2\n");
}

mode_t modeOf(const fs::path& file) {
    struct stat info {};
    EXPECT_EQ(::stat(file.c_str(), &info), 0) << file;
    return info.st_mode & 07777;
}

void writeFileWithMode(const fs::path& file, const std::string& contents, mode_t mode) {
    writeFile(file, contents);
    ::chmod(file.c_str(), mode);
}

// A log an earlier version made, or one put back from a copy, was readable by
// every account: once the writer opens it, it is the owner's alone.
TEST_F(LogWriterTest, ALogOthersCouldReadIsTheOwnersAloneOnceOpened) {
    const fs::path older = dir / "server.log.1";
    struct Case {
        const char* name;
        mode_t logMode;
        mode_t olderMode;            // of server.log.1, which a rotation looks at too
        std::uintmax_t rotateAbove;  // 0: no rotation asked, only a line
    };
    const Case cases[] = {
        {"a line to a 0644 log", 0644, 0, 0},
        {"a line to a 0777 log", 0777, 0, 0},
        {"a rotation that keeps the log", 0644, 0666, 1000},
        {"a rotation that moves it", 0664, 0644, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove(older);
        writeFileWithMode(log, "oud\n", c.logMode);
        if (c.olderMode != 0) {
            writeFileWithMode(older, "ouder\n", c.olderMode);
        }
        {
            LogWriter writer(kLabel);
            if (c.rotateAbove != 0) {
                writer.rotateIfLarger(log, c.rotateAbove);
            } else {
                writer.append(log, "nieuw");
            }
            ASSERT_TRUE(writer.drain(5s));
        }
        if (fs::exists(older)) {
            EXPECT_EQ(modeOf(older), 0600u);
        }
        if (fs::exists(log)) {
            EXPECT_EQ(modeOf(log), 0600u);
        }
        EXPECT_EQ(readFile(c.rotateAbove == 1 ? older : log),
                  c.rotateAbove == 0 ? "oud\nnieuw\n" : "oud\n");
    }

    // A log replaced while the launcher runs is caught at its next line.
    LogWriter writer(kLabel);
    writer.append(log, "eerste");
    ASSERT_TRUE(writer.drain(5s));
    writeFileWithMode(dir / "teruggezet", "teruggezet\n", 0644);
    fs::rename(dir / "teruggezet", log);
    writer.append(log, "daarna");
    ASSERT_TRUE(writer.drain(5s));
    EXPECT_EQ(modeOf(log), 0600u);
    EXPECT_EQ(readFile(log), "teruggezet\ndaarna\n");
}

TEST_F(LogWriterTest, LinesFromManyThreadsKeepTheirOrderAndStayWhole) {
    constexpr int kThreads = 8;
    constexpr int kLinesPerThread = 2000;
    {
        // A small queue makes appendWaiting() really wait while others keep appending.
        LogWriter writer(kLabel, 4096);
        std::vector<std::thread> threads;
        for (int t = 0; t < kThreads; ++t) {
            threads.emplace_back([&writer, t, path = log] {
                for (int i = 0; i < kLinesPerThread; ++i) {
                    std::string line = std::to_string(t) + " " + std::to_string(i) + " " +
                                       std::string(static_cast<std::size_t>(i % 97), 'x');
                    if (i % 2 == 0) {
                        writer.append(path, std::move(line));
                    } else {
                        writer.appendWaiting(path, std::move(line));
                    }
                }
            });
        }
        for (std::thread& thread : threads) {
            thread.join();
        }
        ASSERT_TRUE(writer.drain(10s));
    }
    std::istringstream lines(readFile(log));
    std::vector<int> next(kThreads, 0);
    std::string line;
    int total = 0;
    while (std::getline(lines, line)) {
        std::istringstream fields(line);
        int t = -1;
        int i = -1;
        std::string padding;
        fields >> t >> i;
        std::getline(fields >> std::ws, padding);
        ASSERT_TRUE(t >= 0 && t < kThreads) << line;
        ASSERT_EQ(i, next[t]) << "out of order: " << line;
        ASSERT_EQ(padding, std::string(static_cast<std::size_t>(i % 97), 'x')) << line;
        ++next[t];
        ++total;
    }
    EXPECT_EQ(total, kThreads * kLinesPerThread);
}

struct UnwritableCase {
    const char* name;
    bool failsForRoot;  // a read-only mode does not stop root
    void (*make)(const fs::path& log);
    std::string (*snapshot)(const fs::path& log);
};

void PrintTo(const UnwritableCase& c, std::ostream* out) {
    *out << c.name;
}

class UnwritableLogTest : public LogWriterTest,
                          public ::testing::WithParamInterface<UnwritableCase> {};

TEST_P(UnwritableLogTest, DropsTheLineAndKeepsWhatIsThere) {
    const UnwritableCase& c = GetParam();
    if (!c.failsForRoot && ::geteuid() == 0) {
        GTEST_SKIP() << "root may write to read-only files";
    }
    c.make(log);
    const std::string before = c.snapshot(log);

    LogWriter writer(kLabel);
    writer.append(log, "verloren");
    const fs::path other = dir / "other.log";
    writer.append(other, "gaat door");
    ASSERT_TRUE(writer.drain(5s));

    EXPECT_EQ(c.snapshot(log), before);
    EXPECT_EQ(readFile(other), "gaat door\n");
    std::vector<fs::path> entries(fs::directory_iterator(dir.path()), {});
    EXPECT_EQ(entries.size(), 2u) << "no temporary file left behind";
}

INSTANTIATE_TEST_SUITE_P(
    Paths, UnwritableLogTest,
    ::testing::Values(UnwritableCase{"ReadOnlyFile", false,
                                     [](const fs::path& log) {
                                         writeFile(log, "bestaand\n");
                                         fs::permissions(log, fs::perms(0444));
                                     },
                                     [](const fs::path& log) { return readFile(log); }},
                      UnwritableCase{
                          "Directory", true,
                          [](const fs::path& log) {
                              fs::create_directory(log);
                              writeFile(log / "inside", "blijft\n");
                          },
                          [](const fs::path& log) {
                              std::vector<fs::path> entries(fs::directory_iterator(log), {});
                              return std::to_string(entries.size()) + readFile(log / "inside");
                          }}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(LogWriterTest, DrainGivesUpWhileTheWriterIsStuckAndSucceedsOnceItMoves) {
    StuckFifo fifo(dir / "fifo");
    LogWriter writer(kLabel);
    writer.append(fifo.path(), "vast");
    writer.append(log, "daarna");

    const auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(writer.drain(200ms));
    EXPECT_GE(std::chrono::steady_clock::now() - start, 200ms);
    EXPECT_FALSE(fs::exists(log)) << "a later line overtook the stuck one";

    EXPECT_EQ(fifo.release(5), "vast\n");
    EXPECT_TRUE(writer.drain(5s));
    EXPECT_EQ(readFile(log), "daarna\n");
}

TEST_F(LogWriterTest, DestructorWritesWhatIsQueued) {
    constexpr int kLines = 5000;
    std::string expected;
    {
        LogWriter writer(kLabel);
        for (int i = 0; i < kLines; ++i) {
            writer.append(log, "regel " + std::to_string(i));
            expected += "regel " + std::to_string(i) + "\n";
        }
    }
    EXPECT_EQ(readFile(log), expected);
}

TEST_F(LogWriterTest, DestructorDoesNotHangOnAStuckWriter) {
    StuckFifo fifo(dir / "fifo");
    auto writer = std::make_unique<LogWriter>(kLabel);
    writer->append(fifo.path(), "vast");
    writer->append(log, "nooit");

    const auto start = std::chrono::steady_clock::now();
    writer.reset();
    EXPECT_LT(std::chrono::steady_clock::now() - start, 4s);

    // Let the abandoned thread finish; what was queued behind the stuck line is dropped.
    EXPECT_EQ(fifo.release(5), "vast\n");
    std::this_thread::sleep_for(50ms);
    EXPECT_FALSE(fs::exists(log));
}

TEST_F(LogWriterTest, RotatesOnlyWhenLargerThanTheLimit) {
    struct Case {
        const char* name;
        bool hasLog;
        std::uintmax_t limit;
        bool rotated;
    };
    const Case cases[] = {
        {"larger", true, 5, true},
        {"at the limit", true, 6, false},
        {"below the limit", true, 100, false},
        {"no log", false, 0, false},
    };
    const std::string contents = "12345\n";
    const fs::path older = dir / "server.log.1";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove(log);
        if (c.hasLog) {
            writeFile(log, contents);
        }
        writeFile(older, "vorige\n");

        LogWriter writer(kLabel);
        writer.rotateIfLarger(log, c.limit);
        ASSERT_TRUE(writer.drain(5s));

        if (c.rotated) {
            EXPECT_FALSE(fs::exists(log));
            EXPECT_EQ(readFile(older), contents);
        } else {
            EXPECT_EQ(fs::exists(log), c.hasLog);
            EXPECT_EQ(readFile(older), "vorige\n");
        }
    }
}

TEST_F(LogWriterTest, RotationKeepsItsPlaceAmongQueuedLines) {
    // Holding the writer up lets everything below queue at once, so it is handled as one take
    // of the queue and batched.
    StuckFifo fifo(dir / "fifo");
    const fs::path other = dir / "other.log";
    writeFile(log, "oud\n");
    LogWriter writer(kLabel);
    writer.append(fifo.path(), "wacht");
    writer.append(log, "a1");
    writer.append(log, "a2");
    writer.rotateIfLarger(log, 0);
    writer.append(log, "a3");
    writer.append(other, "b1");
    writer.append(log, "a4");
    writer.rotateIfLarger(other, 0);
    writer.append(other, "b2");
    ASSERT_EQ(fifo.release(6), "wacht\n");
    ASSERT_TRUE(writer.drain(5s));

    EXPECT_EQ(readFile(dir / "server.log.1"), "oud\na1\na2\n");
    EXPECT_EQ(readFile(log), "a3\na4\n");
    EXPECT_EQ(readFile(dir / "other.log.1"), "b1\n");
    EXPECT_EQ(readFile(other), "b2\n");
}

TEST_F(LogWriterTest, ALogKeptSmallerThanALimitIsRotatedWhileLinesComeIn) {
    // Lines of a flood of requests: on disk there is never much more than twice the limit.
    LogWriter writer(kLabel);
    writer.append(log, "voor de grens");
    writer.keepSmallerThan(log, 1000);
    const std::string line(99, 'x');  // 100 bytes with its LF
    auto onDisk = [&] {
        std::error_code missing;
        const std::uintmax_t current = fs::file_size(log, missing);
        const std::uintmax_t older = fs::file_size(dir / "server.log.1", missing);
        return (current == static_cast<std::uintmax_t>(-1) ? 0 : current) +
               (older == static_cast<std::uintmax_t>(-1) ? 0 : older);
    };
    for (int i = 1; i <= 1000; ++i) {
        writer.append(log, line);
        if (i % 25 == 0) {
            // The limit, and one block of 25 lines over it in the older file at most.
            ASSERT_TRUE(writer.drain(5s));
            EXPECT_LE(onDisk(), 2 * 1000u + 25 * 100u) << i;
        }
    }
    ASSERT_TRUE(writer.drain(5s));
    EXPECT_TRUE(fs::exists(dir / "server.log.1"));
    const std::string newest = readFile(log) + readFile(dir / "server.log.1");
    EXPECT_NE(newest.find(line + "\n"), std::string::npos);
    EXPECT_EQ(newest.find("voor de grens"), std::string::npos) << "pushed out by the flood";
}

TEST_F(LogWriterTest, AppendWaitingWaitsForSpaceWhileAppendDoesNot) {
    StuckFifo fifo(dir / "fifo");
    LogWriter writer(kLabel, 16);
    writer.append(fifo.path(), "x");
    const std::string big(20, 'a');
    writer.appendWaiting(log, big);  // 2 bytes queued: room enough, so it goes in

    auto waiting = std::async(std::launch::async, [&] { writer.appendWaiting(log, "later"); });
    EXPECT_EQ(waiting.wait_for(200ms), std::future_status::timeout);

    auto direct = std::async(std::launch::async, [&] { writer.append(log, "direct"); });
    EXPECT_EQ(direct.wait_for(2s), std::future_status::ready);

    EXPECT_EQ(fifo.release(2), "x\n");
    EXPECT_EQ(waiting.wait_for(5s), std::future_status::ready);
    ASSERT_TRUE(writer.drain(5s));
    EXPECT_EQ(readFile(log), big + "\ndirect\nlater\n");
}

}  // namespace
}  // namespace kalvento::log
