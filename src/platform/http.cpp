#include "platform/http.h"

#include <libsoup/soup.h>

#include <cerrno>

#include "platform/gobject_ptr.h"

namespace kalvento::platform {

SoupSession* newLoopbackSession() {
    SoupSession* session = soup_session_new();
    soup_session_set_proxy_resolver(session, nullptr);
    return session;
}

namespace {

struct PendingRequest {
    GObjectPtr<SoupMessage> message;
    GObjectPtr<GCancellable> cancellable;
    unsigned timeoutSource = 0;
    bool timedOut = false;
    std::function<void(HttpAnswer)> done;
};

void finishRequest(GObject* source, GAsyncResult* result, gpointer data) {
    auto* request = static_cast<PendingRequest*>(data);
    if (request->timeoutSource != 0) {
        g_source_remove(request->timeoutSource);
    }
    GErrorPtr error;
    GBytesPtr bytes(soup_session_send_and_read_finish(SOUP_SESSION(source), result, error.out()));
    HttpAnswer answer;
    if (bytes) {
        answer.status = soup_message_get_status(request->message.get());
        gsize size = 0;
        const char* content = static_cast<const char*>(g_bytes_get_data(bytes.get(), &size));
        answer.body = std::string(content != nullptr ? content : "", size);
    } else if (request->timedOut) {
        answer.error = g_strerror(ETIMEDOUT);
    } else {
        answer.error = error ? error.get()->message : "unknown error";
    }
    auto done = std::move(request->done);
    delete request;
    done(std::move(answer));
}

}  // namespace

void sendHttpRequest(SoupSession* session, const char* method, const std::string& url,
                     const std::vector<std::pair<std::string, std::string>>& headers,
                     std::chrono::milliseconds timeout, std::function<void(HttpAnswer)> done) {
    SoupMessage* message = soup_message_new(method, url.c_str());
    if (message == nullptr) {
        done(HttpAnswer{.status = std::nullopt, .body = std::nullopt, .error = "invalid URL"});
        return;
    }
    auto* request = new PendingRequest{
        .message = GObjectPtr<SoupMessage>::adopt(message),
        .cancellable = GObjectPtr<GCancellable>::adopt(g_cancellable_new()),
        .timeoutSource = 0,
        .timedOut = false,
        .done = std::move(done),
    };
    SoupMessageHeaders* requestHeaders = soup_message_get_request_headers(message);
    for (const auto& [name, value] : headers) {
        soup_message_headers_append(requestHeaders, name.c_str(), value.c_str());
    }
    request->timeoutSource = g_timeout_add(
        static_cast<unsigned>(timeout.count()),
        [](gpointer data) -> gboolean {
            auto* pending = static_cast<PendingRequest*>(data);
            pending->timeoutSource = 0;
            pending->timedOut = true;
            g_cancellable_cancel(pending->cancellable.get());
            return G_SOURCE_REMOVE;
        },
        request);
    soup_session_send_and_read_async(session, message, G_PRIORITY_DEFAULT,
                                     request->cancellable.get(), finishRequest, request);
}

}  // namespace kalvento::platform
