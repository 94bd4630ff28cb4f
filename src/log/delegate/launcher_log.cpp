#include "launcher/administration_app_delegate.h"
#include "log/chunk_decoder.h"
#include "log/log_writer.h"
#include "log/visible_controls.h"

namespace kalvento::launcher {

// logURL and logQueue are set before any other thread can call these, and never
// change afterwards, so callers on any thread read them without a lock. The
// launcher's own lines carry texts of others too (file names, addresses, error
// messages): they take the log's visible form, as the pipe decoder gives the
// server's output.
void AdministrationAppDelegate::appendLog(std::string message) {
    if (!logURL) {
        return;
    }
    logQueue->append(*logURL, log::withVisibleControls(message));
}

bool AdministrationAppDelegate::drainLog(std::chrono::milliseconds timeout) {
    return logQueue->drain(timeout);
}

void AdministrationAppDelegate::log(std::string_view chunk, log::Utf8ChunkDecoder& pipeDecoder) {
    threadLog().appendChunk(chunk, pipeDecoder);
}

void AdministrationAppDelegate::ThreadLog::append(std::string message) const {
    if (!file) {
        return;
    }
    if (auto queue = writer.lock()) {
        queue->append(*file, log::withVisibleControls(message));
    }
}

void AdministrationAppDelegate::ThreadLog::appendChunk(std::string_view chunk,
                                                       log::Utf8ChunkDecoder& pipeDecoder) const {
    if (!file) {
        return;
    }
    auto queue = writer.lock();
    if (!queue) {
        return;  // the delegate is gone
    }
    std::optional<std::string> message =
        chunk.empty() ? pipeDecoder.finish() : pipeDecoder.messageFor(chunk);
    if (message) {
        // The pipe's reader waits here when the disk falls behind: that slows the
        // child and loses nothing, while the main thread's lines never wait.
        queue->appendWaiting(*file, std::move(*message));
    }
}

}  // namespace kalvento::launcher
