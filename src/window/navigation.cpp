#include "window/navigation.h"

#include <glib.h>

#include <algorithm>
#include <cstring>

#include "platform/gobject_ptr.h"
#include "window/document_types.h"
#include "window/download_source.h"

namespace kalvento::window {

namespace {

void freeGUri(GUri* uri) {
    g_uri_unref(uri);
}
using GUriPtr = platform::CHandle<GUri, freeGUri>;

bool isWebScheme(std::string_view scheme) {
    return scheme == "http" || scheme == "https";
}

// Besides letters and digits, what a host name may hold as it is, and the delimiters that other
// parts of a URI may hold too. Anything else is written as a %-escape.
constexpr std::string_view kNameMarks = "-._~!$&'()*+,;=";
constexpr std::string_view kDelimiters = ":/?#[]@";

bool isNameCharacter(char c) {
    return g_ascii_isalnum(c) || kNameMarks.find(c) != std::string_view::npos;
}
bool isPlainURICharacter(char c) {
    return isNameCharacter(c) || kDelimiters.find(c) != std::string_view::npos;
}

// The text as GUri gets it: surrounding spaces trimmed, and everything a URI may not hold as it is
// (spaces, quotes, non-ASCII, a '%' that starts no escape) percent-encoded, so what GUri writes
// back is a valid URI. Control characters and backslashes make the text unusable: a browser drops
// the first and reads the second as '/', so such text could name one host to the web view and
// another one to GUri. The web view never hands over either.
std::optional<std::string> escapedForParsing(std::string_view text) {
    while (text.starts_with(' ')) {
        text.remove_prefix(1);
    }
    while (text.ends_with(' ')) {
        text.remove_suffix(1);
    }
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto byte = static_cast<unsigned char>(text[i]);
        if (byte < 0x20 || byte == 0x7F || text[i] == '\\') {
            return std::nullopt;
        }
        const bool startsEscape = text[i] == '%' && i + 2 < text.size() &&
                                  g_ascii_isxdigit(text[i + 1]) && g_ascii_isxdigit(text[i + 2]);
        if (isPlainURICharacter(text[i]) || startsEscape) {
            out += text[i];
        } else {
            out += '%';
            out += kHex[byte >> 4];
            out += kHex[byte & 0xF];
        }
    }
    return out;
}

// GUri hands hosts back decoded (non-ASCII names as punycode). One that is neither an IP address
// (without an IPv6 zone, which GUri writes back unescaped) nor made of plain characters ("a b",
// "a/b", "a:b", "a@b") would mean something else once written back, so it is refused.
bool isPlainHost(const char* host) {
    const char* end = host + std::strlen(host);
    return (g_hostname_is_ip_address(host) && std::find(host, end, '%') == end) ||
           std::all_of(host, end, isNameCharacter);
}

// The one parse behind every decision. ENCODED keeps the page's escapes as they are: decoding
// would turn "q=AT%26T" into "q=AT&T", a different query, and would write non-ASCII back raw.
// Only the address for the desktop is scheme-normalised (default port dropped, empty path made
// "/"): on parsing, that flag fills in default ports. Web addresses need a host.
GUriPtr parse(std::string_view url, GUriFlags extraFlags = G_URI_FLAGS_NONE) {
    const std::optional<std::string> text = escapedForParsing(url);
    if (!text) {
        return {};
    }
    GUriPtr uri(g_uri_parse(text->c_str(), GUriFlags(G_URI_FLAGS_ENCODED | extraFlags), nullptr));
    if (!uri) {
        return {};
    }
    const char* host = g_uri_get_host(uri.get());
    const bool hasHost = host != nullptr && *host != '\0';
    if (hasHost ? !isPlainHost(host) : isWebScheme(g_uri_get_scheme(uri.get()))) {
        return {};
    }
    return uri;
}

}  // namespace

std::optional<URLParts> parseURLParts(std::string_view url) {
    const GUriPtr uri = parse(url);
    if (!uri) {
        return std::nullopt;
    }
    URLParts parts;
    parts.scheme = g_uri_get_scheme(uri.get());  // GUri lower-cases it
    if (const char* host = g_uri_get_host(uri.get())) {
        parts.host = host;
        if (isWebScheme(*parts.scheme)) {
            parts.host = platform::GCharsPtr(g_ascii_strdown(host, -1)).get();
        }
    }
    if (const int port = g_uri_get_port(uri.get()); port != -1) {
        parts.port = port;
    }
    return parts;
}

bool isLocalApplicationURL(const std::optional<std::string>& baseURL, std::string_view url) {
    if (!baseURL) {
        return false;
    }
    const auto base = parseURLParts(*baseURL);
    const auto candidate = parseURLParts(url);
    return base && candidate && *base == *candidate;
}

ActionOutcome decideNavigationAction(const std::optional<std::string>& baseURL,
                                     const NavigationAction& action, bool serverRunning) {
    if (!action.url || action.url->empty()) {
        return {ActionDecision::cancel, std::nullopt};
    }
    if (!serverRunning && isLocalApplicationURL(baseURL, *action.url)) {
        return {ActionDecision::cancel, std::nullopt};
    }
    // The viewer's copy is a download link of its own (the page hooks report it as one).
    if (isBuiltInViewerSave(*action.url)) {
        return {.decision = ActionDecision::cancel,
                .openExternally = std::nullopt,
                .saveShownDocument = true};
    }
    if (action.isDownload) {
        // The engine fetches a download as soon as it is decided, before the download can be
        // looked at: another site's file goes to the browser here instead.
        const DownloadSourceDecision source = decideDownloadSource(baseURL, *action.url);
        if (!source.fetch) {
            return {ActionDecision::cancel, source.openExternally};
        }
        return {ActionDecision::download, std::nullopt};
    }
    if (!action.hasTargetFrame) {
        return {ActionDecision::cancel, externalOpenTarget(*action.url)};
    }
    // The engine never shows a data: address as a page of its own; one the view would not show
    // anyway is a page's way to hand over a file, as a download attribute is.
    if (std::optional<std::string> name = dataAddressDownloadName(*action.url)) {
        return {ActionDecision::download, std::nullopt, std::move(name)};
    }
    if (isLocalApplicationURL(baseURL, *action.url)) {
        return {ActionDecision::allow, std::nullopt};
    }
    return {ActionDecision::cancel, externalOpenTarget(*action.url)};
}

bool isBuiltInViewerSave(std::string_view url) {
    constexpr std::string_view kViewerBlob = "blob:webkit-pdfjs-viewer://pdfjs/";
    return url.size() > kViewerBlob.size() &&
           g_ascii_strncasecmp(url.data(), kViewerBlob.data(), kViewerBlob.size()) == 0;
}

ResponseDecision decideNavigationResponse(const NavigationResponse& response) {
    return response.canShowMIMEType && !response.isAttachment ? ResponseDecision::allow
                                                              : ResponseDecision::download;
}

bool isAttachmentDisposition(std::string_view contentDisposition) {
    auto isBlank = [](char c) { return c == ' ' || c == '\t'; };
    std::string_view type = contentDisposition.substr(0, contentDisposition.find(';'));
    while (!type.empty() && isBlank(type.front())) {
        type.remove_prefix(1);
    }
    while (!type.empty() && isBlank(type.back())) {
        type.remove_suffix(1);
    }
    constexpr std::string_view kAttachment = "attachment";
    return type.size() == kAttachment.size() &&
           g_ascii_strncasecmp(type.data(), kAttachment.data(), kAttachment.size()) == 0;
}

std::optional<std::string> externalOpenTarget(std::string_view url) {
    const GUriPtr uri = parse(url, G_URI_FLAGS_SCHEME_NORMALIZE);
    if (!uri) {
        return std::nullopt;
    }
    const std::string_view scheme = g_uri_get_scheme(uri.get());
    if (!isWebScheme(scheme) && scheme != "mailto" && scheme != "tel") {
        return std::nullopt;
    }
    const platform::GCharsPtr text(g_uri_to_string(uri.get()));
    if (!text) {
        return std::nullopt;
    }
    return std::string(text.get());
}

std::optional<std::string> newWindowTarget(std::string_view requestedURL) {
    if (requestedURL.empty()) {
        return std::nullopt;
    }
    return externalOpenTarget(requestedURL);
}

}  // namespace kalvento::window
