#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

typedef struct _SoupSession SoupSession;

namespace kalvento::platform {

struct HttpAnswer {
    std::optional<unsigned> status;    // set when an HTTP response arrived
    std::optional<std::string> body;   // the response body, when one was read
    std::optional<std::string> error;  // the transport error's description otherwise
};

// A session for the local server only: loopback is never sent through a proxy,
// whatever the user's proxy settings say.
SoupSession* newLoopbackSession();

// Sends one request on the main context and returns at once. done runs once, on
// the main thread, also when the request fails or times out.
void sendHttpRequest(SoupSession* session, const char* method, const std::string& url,
                     const std::vector<std::pair<std::string, std::string>>& headers,
                     std::chrono::milliseconds timeout, std::function<void(HttpAnswer)> done);

}  // namespace kalvento::platform
