#include "launcher/update_feed.h"

#include <json-glib/json-glib.h>

#include <charconv>
#include <limits>

#include "platform/gobject_ptr.h"

namespace kalvento::launcher {

namespace {

// Every text the update check shows. {own}, {new}, {reason} and {status} are
// filled in when the dialog is made.
struct UpdateTexts {
    std::string_view title;
    std::string_view upToDate;
    std::string_view newer;
    std::string_view failed;
    std::string_view notConfigured;
    std::string_view invalidResponse;
    std::string_view httpStatus;
    std::string_view invalidFeedAddress;
    std::string_view ok;
    std::string_view openDownloadPage;
    std::string_view later;
};

constexpr UpdateTexts kTexts = {
    .title = "Kalvento",
    .upToDate = "U gebruikt de nieuwste versie van Kalvento ({own}).",
    .newer = "Er is een nieuwe versie van Kalvento beschikbaar: {new}. U gebruikt versie {own}.",
    .failed = "Controleren op updates is mislukt: {reason}",
    .notConfigured = "Automatische updates zijn voor deze installatie niet ingesteld.",
    .invalidResponse = "ongeldig antwoord van de updateserver",
    .httpStatus = "de updateserver antwoordde met status {status}",
    .invalidFeedAddress = "ongeldig adres van de updateserver",
    .ok = "OK",
    .openDownloadPage = "Downloadpagina openen",
    .later = "Later",
};

constexpr std::size_t kMaxVersionComponents = 4;

std::string fill(std::string_view text, std::string_view placeholder, std::string_view value) {
    std::string result(text);
    if (auto at = result.find(placeholder); at != std::string::npos) {
        result.replace(at, placeholder.size(), value);
    }
    return result;
}

void freeGUri(GUri* uri) {
    g_uri_unref(uri);
}
using GUriPtr = platform::CHandle<GUri, freeGUri>;

// The string member name of object, nullopt when absent; sets malformed when it
// is present but not a string.
std::optional<std::string> stringMember(JsonObject* object, const char* name, bool& malformed) {
    JsonNode* node = json_object_get_member(object, name);
    if (node == nullptr) {
        return std::nullopt;
    }
    if (!JSON_NODE_HOLDS_VALUE(node) || json_node_get_value_type(node) != G_TYPE_STRING) {
        malformed = true;
        return std::nullopt;
    }
    return std::string(json_node_get_string(node));
}

}  // namespace

std::optional<std::vector<int>> parseVersion(std::string_view text) {
    if (text.starts_with('v')) {
        text.remove_prefix(1);
    }
    std::vector<int> version;
    while (true) {
        const std::size_t dot = text.find('.');
        const std::string_view component = text.substr(0, dot);
        // from_chars alone would accept a sign; digits only.
        if (component.empty() || component.find_first_not_of("0123456789") != std::string::npos) {
            return std::nullopt;
        }
        int value = 0;
        auto [end, error] =
            std::from_chars(component.data(), component.data() + component.size(), value);
        if (error != std::errc() || end != component.data() + component.size()) {
            return std::nullopt;
        }
        version.push_back(value);
        if (version.size() > kMaxVersionComponents) {
            return std::nullopt;
        }
        if (dot == std::string_view::npos) {
            return version;
        }
        text.remove_prefix(dot + 1);
    }
}

std::string formatVersion(const std::vector<int>& version) {
    std::string result;
    for (std::size_t i = 0; i < version.size(); ++i) {
        if (i > 0) {
            result += '.';
        }
        result += std::to_string(version[i]);
    }
    return result;
}

int compareVersions(const std::vector<int>& a, const std::vector<int>& b) {
    const std::size_t length = std::max(a.size(), b.size());
    for (std::size_t i = 0; i < length; ++i) {
        const int left = i < a.size() ? a[i] : 0;
        const int right = i < b.size() ? b[i] : 0;
        if (left != right) {
            return left < right ? -1 : 1;
        }
    }
    return 0;
}

std::optional<UpdateFeed> parseUpdateFeed(std::string_view json) {
    auto parser = platform::GObjectPtr<JsonParser>::adopt(json_parser_new());
    platform::GErrorPtr error;
    if (!json_parser_load_from_data(parser.get(), json.data(), static_cast<gssize>(json.size()),
                                    error.out())) {
        return std::nullopt;
    }
    JsonNode* root = json_parser_get_root(parser.get());
    if (root == nullptr || !JSON_NODE_HOLDS_OBJECT(root)) {
        return std::nullopt;
    }
    JsonObject* object = json_node_get_object(root);
    bool malformed = false;
    const std::optional<std::string> versionText = stringMember(object, "version", malformed);
    std::optional<std::string> url = stringMember(object, "url", malformed);
    if (malformed || !versionText) {
        return std::nullopt;
    }
    std::optional<std::vector<int>> version = parseVersion(*versionText);
    if (!version) {
        return std::nullopt;
    }
    return UpdateFeed{std::move(*version), std::move(url)};
}

bool isWebAddress(std::string_view address) {
    const std::string text(address);
    GUriPtr uri(g_uri_parse(text.c_str(), G_URI_FLAGS_NONE, nullptr));
    if (!uri) {
        return false;
    }
    const char* scheme = g_uri_get_scheme(uri.get());
    const char* host = g_uri_get_host(uri.get());
    const bool web =
        g_ascii_strcasecmp(scheme, "http") == 0 || g_ascii_strcasecmp(scheme, "https") == 0;
    return web && host != nullptr && host[0] != '\0';
}

std::string updateFailureReason(UpdateFailure failure, unsigned httpStatus) {
    switch (failure) {
        case UpdateFailure::invalidResponse:
            return std::string(kTexts.invalidResponse);
        case UpdateFailure::httpStatus:
            return fill(kTexts.httpStatus, "{status}", std::to_string(httpStatus));
        case UpdateFailure::invalidFeedAddress:
            return std::string(kTexts.invalidFeedAddress);
    }
    return std::string(kTexts.invalidResponse);
}

UpdateOutcome judgeUpdateResponse(unsigned httpStatus, std::string_view body, bool bodyTruncated,
                                  std::string_view ownVersion) {
    if (httpStatus < 200 || httpStatus >= 300) {
        return {UpdateVerdict::failed, std::nullopt,
                updateFailureReason(UpdateFailure::httpStatus, httpStatus)};
    }
    std::optional<UpdateFeed> feed = bodyTruncated ? std::nullopt : parseUpdateFeed(body);
    if (!feed) {
        return {UpdateVerdict::failed, std::nullopt,
                updateFailureReason(UpdateFailure::invalidResponse)};
    }
    // Our own version comes from the build and always parses; were it not to,
    // treat it as 0 so that any published version is offered.
    const std::vector<int> own = parseVersion(ownVersion).value_or(std::vector<int>{});
    const UpdateVerdict verdict =
        compareVersions(feed->version, own) > 0 ? UpdateVerdict::newer : UpdateVerdict::upToDate;
    return {verdict, std::move(feed), {}};
}

std::optional<std::string> offeredDownloadPage(UpdateVerdict verdict,
                                               const std::optional<UpdateFeed>& feed) {
    if (verdict != UpdateVerdict::newer || !feed || !feed->downloadPage ||
        !isWebAddress(*feed->downloadPage)) {
        return std::nullopt;
    }
    return feed->downloadPage;
}

platform::DialogSpec updateDialog(UpdateVerdict verdict, const std::string& ownVersion,
                                  const std::optional<UpdateFeed>& feed,
                                  const std::string& failureReason) {
    platform::DialogSpec dialog;
    dialog.style = platform::AlertStyle::informational;
    dialog.messageText = std::string(kTexts.title);
    dialog.buttons = {std::string(kTexts.ok)};
    switch (verdict) {
        case UpdateVerdict::upToDate:
            dialog.informativeText = fill(kTexts.upToDate, "{own}", ownVersion);
            break;
        case UpdateVerdict::newer:
            dialog.informativeText = fill(
                fill(kTexts.newer, "{new}", feed ? formatVersion(feed->version) : std::string()),
                "{own}", ownVersion);
            if (offeredDownloadPage(verdict, feed)) {
                dialog.buttons = {std::string(kTexts.openDownloadPage), std::string(kTexts.later)};
            }
            break;
        case UpdateVerdict::failed:
            dialog.style = platform::AlertStyle::critical;
            dialog.informativeText = fill(kTexts.failed, "{reason}", failureReason);
            break;
        case UpdateVerdict::notConfigured:
            dialog.informativeText = std::string(kTexts.notConfigured);
            break;
    }
    return dialog;
}

}  // namespace kalvento::launcher
