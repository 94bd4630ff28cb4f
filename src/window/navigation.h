#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace kalvento::window {

// The parts of an address the local-server test compares.
struct URLParts {
    std::optional<std::string> scheme, host;
    std::optional<int> port;

    bool operator==(const URLParts&) const = default;
};

// Parses an absolute URL as the web view hands them over, already canonical. The scheme is
// lower-cased, and so is the host of an http or https URL; a non-ASCII host name becomes punycode,
// an IPv6 host comes without brackets, and other spellings of an address stay names ("0x7f.1" is
// not 127.0.0.1). The port is only the one written in the address: a missing port is not filled
// in with the scheme's default. A URL without an authority ("mailto:x") has no host. nullopt when
// the text is not an absolute URL, holds control characters or backslashes, has a host that would
// not survive being written back ("a b", "a/b"), or is an http(s) URL without a host.
std::optional<URLParts> parseURLParts(std::string_view url);

// Whether url points at the launcher's own server. baseURL is "http://127.0.0.1:PORT", absent
// before the port is chosen (then nothing is local). Scheme, host and port must match exactly, a
// missing part only matches a missing part; path, query, fragment and user info do not count.
bool isLocalApplicationURL(const std::optional<std::string>& baseURL, std::string_view url);

enum class ActionDecision { cancel, allow, download };

struct NavigationAction {
    std::optional<std::string> url;
    bool isDownload = false;
    bool hasTargetFrame = true;  // false when the page asks for a new window
};

struct ActionOutcome {
    ActionDecision decision;
    // The address to hand to the desktop, already filtered by externalOpenTarget.
    std::optional<std::string> openExternally;
    // With download: the name to save it under, in place of the engine's suggestion.
    std::optional<std::string> downloadName = std::nullopt;
    // The engine's PDF viewer asked to save its copy: the window saves the shown document.
    bool saveShownDocument = false;

    bool operator==(const ActionOutcome&) const = default;
};

// First matching row wins: no URL -> cancel; a local address while our server does not run ->
// cancel, nothing opened (whoever listens on the port now is not our server); the engine's PDF
// viewer saving its copy -> cancel, and the shown document is saved; download -> download; new
// window -> cancel and open externally; a data: address the view would not show ->
// download under a name from its type (dataAddressDownloadName); local -> allow; anything else
// -> cancel and open externally. An address the desktop may not receive is cancelled without
// opening anything.
ActionOutcome decideNavigationAction(const std::optional<std::string>& baseURL,
                                     const NavigationAction& action, bool serverRunning);

// The address the engine's built-in PDF viewer asks a download of when its Save (button or key)
// is used: a blob: of its own origin.
bool isBuiltInViewerSave(std::string_view url);

enum class ResponseDecision { allow, download };

struct NavigationResponse {
    bool canShowMIMEType = true;
    bool isAttachment = false;  // Content-Disposition: attachment
};

// Shown in the window only when the view can show it and it is not marked as an attachment: the
// window has no back button, so an export must not replace the app page.
ResponseDecision decideNavigationResponse(const NavigationResponse& response);

// Whether a Content-Disposition header value's disposition type is "attachment".
bool isAttachmentDisposition(std::string_view contentDisposition);

// Only http, https, mailto and tel addresses go to the desktop, and only in their parsed and
// re-serialised form: surrounding spaces stripped, what a URI may not hold as it is (spaces,
// quotes, non-ASCII, a stray '%') percent-encoded, the page's own escapes kept, default ports
// dropped. Control characters, backslashes, other schemes and unparsable text give nullopt.
std::optional<std::string> externalOpenTarget(std::string_view url);

// For a page's request for a new window: the address to open externally, or nullopt (window.open()
// without an address asks for an empty one).
std::optional<std::string> newWindowTarget(std::string_view requestedURL);

}  // namespace kalvento::window
