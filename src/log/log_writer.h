#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>

namespace kalvento::log {

namespace detail {
struct WriterState;
}

// Writes log lines (message bytes + LF) on one worker thread with a FIFO, so callers never wait
// for the disk and lines of different callers never interleave. Each write opens and closes the
// file, so a log removed while running is simply created again (mode 0600), and a log that gives
// others any right is set to 0600 when it is opened. Write errors are dropped.
class LogWriter {
  public:
    // label names the writer in diagnostics, e.g. "nl.kalvento.Kalvento.log" (the thread name is
    // its tail). While more than maxQueuedBytes wait, appendWaiting() holds its caller.
    explicit LogWriter(std::string label, std::size_t maxQueuedBytes = 8 * 1024 * 1024);
    // Writes what is still queued, but gives up after two seconds when the disk is stuck.
    ~LogWriter();
    LogWriter(const LogWriter&) = delete;
    LogWriter& operator=(const LogWriter&) = delete;

    const std::string& label() const { return label_; }

    // Queues message as one line of file. Never waits for the disk or for queue space.
    void append(std::filesystem::path file, std::string message);

    // Like append(), but first waits while the queue holds more than maxQueuedBytes, so a fast
    // producer (a child's pipe) is slowed down to the disk's pace instead of growing memory.
    void appendWaiting(std::filesystem::path file, std::string message);

    // In order with the lines around it: if file is larger than limitBytes, it becomes
    // file + ".1", replacing an older one. Either file is set to 0600 when it gives others any
    // right.
    void rotateIfLarger(std::filesystem::path file, std::uintmax_t limitBytes);
    // In order with the lines around it: from then on, file is rotated as above whenever a
    // block of lines written to it made it larger than limitBytes. A server that logs every
    // request, refused ones too, then cannot fill the disk however often anyone on the machine
    // asks it something: about twice the limit stays on disk.
    void keepSmallerThan(std::filesystem::path file, std::uintmax_t limitBytes);

    // Waits at most timeout for everything queued before this call to be written.
    bool drain(std::chrono::milliseconds timeout);

  private:
    std::string label_;
    std::shared_ptr<detail::WriterState> state_;
    std::thread worker_;
};

}  // namespace kalvento::log
