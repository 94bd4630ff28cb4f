#include "platform/http.h"

#include <libsoup/soup.h>

#include <algorithm>
#include <cerrno>
#include <memory>

#include "platform/gobject_ptr.h"

namespace kalvento::platform {

SoupSession* newLoopbackSession() {
    SoupSession* session = soup_session_new();
    soup_session_set_proxy_resolver(session, nullptr);
    return session;
}

bool isLoopbackURL(const std::string& url) {
    GUri* uri = g_uri_parse(url.c_str(), G_URI_FLAGS_NONE, nullptr);
    if (uri == nullptr) {
        return false;
    }
    const char* host = g_uri_get_host(uri);
    bool loopback = false;
    if (host != nullptr) {
        if (g_ascii_strcasecmp(host, "localhost") == 0) {
            loopback = true;
        } else if (GInetAddress* address = g_inet_address_new_from_string(host)) {
            loopback = g_inet_address_get_is_loopback(address);
            g_object_unref(address);
        }
    }
    g_uri_unref(uri);
    return loopback;
}

namespace {

constexpr std::size_t readChunkBytes = 8 * 1024;

// One body being read; the GIO callbacks own it in turn.
struct BodyRead {
    GObjectPtr<GInputStream> stream;
    GObjectPtr<GCancellable> cancellable;
    std::size_t maxBytes = 0;
    CappedBody body;
    GErrorPtr error;
    std::function<void(CappedBody&)> done;

    void readMore() {
        // One byte past the limit is enough to know the body is too long.
        std::size_t wanted = std::min(readChunkBytes, maxBytes + 1 - body.bytes.size());
        g_input_stream_read_bytes_async(stream.get(), wanted, G_PRIORITY_DEFAULT, cancellable.get(),
                                        &BodyRead::read, this);
    }

    static void read(GObject* source, GAsyncResult* result, gpointer data) {
        auto* self = static_cast<BodyRead*>(data);
        GBytesPtr chunk(
            g_input_stream_read_bytes_finish(G_INPUT_STREAM(source), result, self->error.out()));
        if (!chunk) {
            self->close(false);
            return;
        }
        gsize size = 0;
        const auto* bytes = static_cast<const char*>(g_bytes_get_data(chunk.get(), &size));
        if (size == 0) {
            self->close(true);
            return;
        }
        self->body.bytes.append(bytes, size);
        if (self->body.bytes.size() > self->maxBytes) {
            self->body.bytes.resize(self->maxBytes);
            self->body.truncated = true;
            self->close(false);
            return;
        }
        self->readMore();
    }

    // Closing a response body reads what is left of it unless the close is
    // cancelled: only a body read to its end is closed the plain way.
    void close(bool atEnd) {
        if (!atEnd) {
            g_cancellable_cancel(cancellable.get());
        }
        g_input_stream_close_async(stream.get(), G_PRIORITY_DEFAULT, cancellable.get(),
                                   &BodyRead::closed, this);
    }

    static void closed(GObject* source, GAsyncResult* result, gpointer data) {
        std::unique_ptr<BodyRead> self(static_cast<BodyRead*>(data));
        // What was read stands; a failing close changes nothing.
        g_input_stream_close_finish(G_INPUT_STREAM(source), result, nullptr);
        self->body.error = self->error.get();
        self->done(self->body);
    }
};

struct PendingRequest {
    GObjectPtr<SoupMessage> message;
    GObjectPtr<GCancellable> cancellable;
    unsigned timeoutSource = 0;
    bool timedOut = false;
    std::size_t maxBodyBytes = 0;
    std::function<bool(unsigned)> wantsBody;
    std::function<void(HttpAnswer)> done;
    HttpAnswer answer;

    std::string errorText(const GError* error) const {
        if (timedOut) {
            return g_strerror(ETIMEDOUT);
        }
        return error != nullptr ? error->message : "unknown error";
    }

    static void finish(PendingRequest* request) {
        std::unique_ptr<PendingRequest> owned(request);
        if (owned->timeoutSource != 0) {
            g_source_remove(owned->timeoutSource);
        }
        auto done = std::move(owned->done);
        HttpAnswer answer = std::move(owned->answer);
        owned.reset();
        done(std::move(answer));
    }

    static void sent(GObject* source, GAsyncResult* result, gpointer data) {
        auto* request = static_cast<PendingRequest*>(data);
        GErrorPtr error;
        auto stream = GObjectPtr<GInputStream>::adopt(
            soup_session_send_finish(SOUP_SESSION(source), result, error.out()));
        if (!stream) {
            request->answer.error = request->errorText(error.get());
            finish(request);
            return;
        }
        unsigned status = soup_message_get_status(request->message.get());
        request->answer.status = status;
        if (request->wantsBody && !request->wantsBody(status)) {
            // Left unread: the close must not read it either.
            g_cancellable_cancel(request->cancellable.get());
            g_input_stream_close_async(
                stream.get(), G_PRIORITY_DEFAULT, request->cancellable.get(),
                [](GObject* closing, GAsyncResult* closeResult, gpointer pending) {
                    g_input_stream_close_finish(G_INPUT_STREAM(closing), closeResult, nullptr);
                    finish(static_cast<PendingRequest*>(pending));
                },
                request);
            return;
        }
        readCappedBody(stream.get(), request->maxBodyBytes, request->cancellable.get(),
                       [request](CappedBody& body) {
                           if (body.error != nullptr && !body.truncated) {
                               request->answer.error = request->errorText(body.error);
                           } else {
                               request->answer.body = std::move(body.bytes);
                               request->answer.bodyTruncated = body.truncated;
                           }
                           finish(request);
                       });
    }
};

}  // namespace

void readCappedBody(GInputStream* stream, std::size_t maxBytes, GCancellable* cancellable,
                    std::function<void(CappedBody&)> done) {
    auto* read = new BodyRead{
        .stream = GObjectPtr<GInputStream>::retain(stream),
        .cancellable = GObjectPtr<GCancellable>::retain(cancellable),
        .maxBytes = maxBytes,
        .body = {},
        .error = {},
        .done = std::move(done),
    };
    if (!read->cancellable) {
        read->cancellable = GObjectPtr<GCancellable>::adopt(g_cancellable_new());
    }
    read->readMore();
}

void sendHttpRequest(SoupSession* session, HttpRequest request,
                     std::function<void(HttpAnswer)> done) {
    SoupMessage* message = soup_message_new(request.method, request.url.c_str());
    if (message == nullptr) {
        HttpAnswer invalid;
        invalid.error = "invalid URL";
        done(std::move(invalid));
        return;
    }
    auto* pending = new PendingRequest{
        .message = GObjectPtr<SoupMessage>::adopt(message),
        .cancellable = GObjectPtr<GCancellable>::adopt(g_cancellable_new()),
        .timeoutSource = 0,
        .timedOut = false,
        .maxBodyBytes = request.maxBodyBytes,
        .wantsBody = std::move(request.wantsBody),
        .done = std::move(done),
        .answer = {},
    };
    SoupMessageHeaders* requestHeaders = soup_message_get_request_headers(message);
    for (const auto& [name, value] : request.headers) {
        soup_message_headers_append(requestHeaders, name.c_str(), value.c_str());
    }
    pending->timeoutSource = g_timeout_add(
        static_cast<unsigned>(request.timeout.count()),
        [](gpointer data) -> gboolean {
            auto* waiting = static_cast<PendingRequest*>(data);
            waiting->timeoutSource = 0;
            waiting->timedOut = true;
            g_cancellable_cancel(waiting->cancellable.get());
            return G_SOURCE_REMOVE;
        },
        pending);
    soup_session_send_async(session, message, G_PRIORITY_DEFAULT, pending->cancellable.get(),
                            &PendingRequest::sent, pending);
}

}  // namespace kalvento::platform
