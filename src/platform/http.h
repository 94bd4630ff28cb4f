#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

typedef struct _SoupSession SoupSession;
typedef struct _GInputStream GInputStream;
typedef struct _GCancellable GCancellable;
typedef struct _GError GError;

namespace kalvento::platform {

struct HttpAnswer {
    std::optional<unsigned> status;    // set when an HTTP response arrived
    std::optional<std::string> body;   // what was read of the body, when it was read
    bool bodyTruncated = false;        // the body went on past the limit; the rest was not read
    std::optional<std::string> error;  // the transport error's description otherwise
};

struct HttpRequest {
    const char* method = "GET";
    std::string url;
    std::vector<std::pair<std::string, std::string>> headers;
    // For the whole exchange, the body included.
    std::chrono::milliseconds timeout{1000};
    // At most this much of the body is kept; a longer one is cut off unread.
    std::size_t maxBodyBytes = 4 * 1024;
    // Asked with the status once the headers are in, before any of the body is
    // read; false leaves the body unread. Unset: the body is read.
    std::function<bool(unsigned status)> wantsBody;
};

// A session for the local server only: loopback is never sent through a proxy,
// whatever the user's proxy settings say.
SoupSession* newLoopbackSession();

// True when the address's host is this machine: "localhost" or a loopback IP
// address (127.0.0.0/8, ::1).
bool isLoopbackURL(const std::string& url);

// Sends one request on the main context and returns at once. done runs once, on
// the main thread, also when the request fails or times out.
void sendHttpRequest(SoupSession* session, HttpRequest request,
                     std::function<void(HttpAnswer)> done);

struct CappedBody {
    std::string bytes;
    bool truncated = false;   // more than the limit was on offer
    GError* error = nullptr;  // the read's failure, owned by the reader until done returns
};

// Reads a response body on the main context, keeping at most maxBytes, then
// closes the stream and calls done once. Past the limit it cancels cancellable
// and closes without reading on, so an endless answer costs nothing more.
void readCappedBody(GInputStream* stream, std::size_t maxBytes, GCancellable* cancellable,
                    std::function<void(CappedBody&)> done);

}  // namespace kalvento::platform
