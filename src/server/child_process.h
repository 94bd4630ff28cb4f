#pragma once

#include <glib.h>
#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kalvento::server {

// The reading end of one of the child's output pipes, with a reader thread that
// hands every chunk to the installed handler as it arrives (an empty chunk at
// the end of the stream). The handler runs on the reader's thread.
class OutputPipe {
  public:
    using Handler = std::function<void(std::string_view chunk)>;

    // Throws PlatformError when no pipe can be made.
    OutputPipe();
    ~OutputPipe();
    OutputPipe(const OutputPipe&) = delete;
    OutputPipe& operator=(const OutputPipe&) = delete;

    // Starts the reader; the handler is called until clearReadabilityHandler().
    void setReadabilityHandler(Handler handler);
    void clearReadabilityHandler();

    int writeEnd() const { return writeEnd_; }
    // The parent's copy of the writing end is closed once the child has its own.
    void closeWriteEnd();
    // Blocks until the reader has seen the end of the stream (every process
    // holding the writing end has closed it) or the deadline has passed.
    bool waitForEnd(std::chrono::steady_clock::time_point deadline) const;

  private:
    struct Shared;
    std::shared_ptr<Shared> shared_;
    int writeEnd_ = -1;
};

struct LaunchSpec {
    std::filesystem::path executable;
    std::vector<std::string> arguments;  // without argv[0]
    std::filesystem::path workingDirectory;
    std::vector<std::string> environment;  // NAME=value
    const OutputPipe* standardOutput = nullptr;
    const OutputPipe* standardError = nullptr;
    // Descriptors of ours the child keeps open (all others are closed at exec).
    std::vector<int> inheritedDescriptors;
};

// The local server's process. It is referred to through a pidfd, so it can be
// signalled and watched from any thread without ever hitting a recycled PID.
class ChildProcess {
  public:
    ChildProcess() = default;
    ~ChildProcess();
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    // Called once on the main thread after the child has exited, with the exit
    // code or the number of the signal that ended it. Set before launch().
    void setTerminationHandler(std::function<void(int status)> handler);

    // Starts the child; throws PlatformError with the system's text when it
    // cannot be started (the executable does not run, the folder is missing).
    // Must run on the main thread: the kernel ties the child's parent-death
    // signal to the launching thread.
    void launch(const LaunchSpec& spec);

    bool isRunning() const;
    // Sends SIGTERM to a child that has not been reaped; nothing otherwise.
    void terminate() const;
    // SIGKILL to the child's process group (the child leads its own), for a
    // child that outlived SIGTERM; nothing once the child has been reaped.
    void kill() const;
    // Blocks until the child has exited or the deadline has passed; true when it exited.
    bool waitForExit(std::chrono::steady_clock::time_point deadline) const;
    pid_t pid() const { return pid_; }
    std::optional<int> terminationStatus() const;

  private:
    static int onPidfdReadable(int descriptor, GIOCondition condition, void* self);

    pid_t pid_ = -1;
    int pidfd_ = -1;
    // Held while reaping and while signalling the group: the group's id is the
    // child's PID, which only the unreaped child keeps from being reused.
    mutable std::mutex reapMutex_;
    unsigned watchSource_ = 0;
    std::atomic<bool> reaped_{false};
    std::atomic<int> status_{0};
    std::function<void(int)> terminationHandler_;
};

}  // namespace kalvento::server
