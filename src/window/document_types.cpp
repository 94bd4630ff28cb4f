#include "window/document_types.h"

#include <glib.h>

#include <algorithm>

#include "platform/gobject_ptr.h"

namespace kalvento::window {

namespace {

struct TypeExtension {
    std::string_view type;
    std::string_view extension;
};

// The types a bookkeeping server exports, and those the view shows (for a document's name).
constexpr TypeExtension kExtensions[] = {
    {"text/csv", "csv"},
    {"text/tab-separated-values", "tsv"},
    {"application/pdf", "pdf"},
    {"application/json", "json"},
    {"application/zip", "zip"},
    {"application/gzip", "gz"},
    {"application/x-tar", "tar"},
    {"application/xml", "xml"},
    {"text/xml", "xml"},
    {"application/vnd.ms-excel", "xls"},
    {"application/vnd.openxmlformats-officedocument.spreadsheetml.sheet", "xlsx"},
    {"application/msword", "doc"},
    {"application/vnd.openxmlformats-officedocument.wordprocessingml.document", "docx"},
    {"application/vnd.oasis.opendocument.spreadsheet", "ods"},
    {"application/vnd.oasis.opendocument.text", "odt"},
    {"application/rtf", "rtf"},
    {"text/rtf", "rtf"},
    {"text/calendar", "ics"},
    {"text/vcard", "vcf"},
    {"text/x-vcard", "vcf"},
    {"application/octet-stream", "bin"},
    {"text/plain", "txt"},
    {"text/html", "html"},
    {"image/png", "png"},
    {"image/jpeg", "jpg"},
    {"image/gif", "gif"},
    {"image/webp", "webp"},
    {"image/svg+xml", "svg"},
};

// Types a top-level data: address keeps being refused for, besides every image/, audio/ and
// video/ type and every +xml one.
constexpr std::string_view kRefusedDataTypes[] = {
    "text/html",
    "application/xhtml+xml",
    "text/xml",
    "application/xml",
    "text/xsl",
    "text/plain",
    "text/javascript",
    "application/javascript",
    "text/ecmascript",
    "application/ecmascript",
    "text/jscript",
    "application/x-javascript",
    "text/livescript",
    "text/x-javascript",
    "application/x-ecmascript",
};

std::string_view trimmed(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) {
        text.remove_prefix(1);
    }
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) {
        text.remove_suffix(1);
    }
    return text;
}

bool hasExtension(std::string_view name) {
    const std::size_t dot = name.rfind('.');
    return dot != std::string_view::npos && dot != 0 && dot + 1 != name.size();
}

// The address's path, without query and fragment; empty without one.
std::string_view pathOf(std::string_view url) {
    url = url.substr(0, url.find_first_of("?#"));
    const std::size_t scheme = url.find("://");
    if (scheme == std::string_view::npos) {
        return {};
    }
    const std::size_t path = url.find('/', scheme + 3);
    return path == std::string_view::npos ? std::string_view() : url.substr(path);
}

}  // namespace

std::string essentialMimeType(std::string_view mimeType) {
    std::string type(trimmed(mimeType.substr(0, mimeType.find(';'))));
    std::transform(type.begin(), type.end(), type.begin(),
                   [](char c) { return g_ascii_tolower(c); });
    return type;
}

bool isApplicationPageType(std::string_view mimeType) {
    const std::string type = essentialMimeType(mimeType);
    return type.empty() || type == "text/html" || type == "application/xhtml+xml";
}

std::string extensionForMimeType(std::string_view mimeType) {
    const std::string type = essentialMimeType(mimeType);
    for (const TypeExtension& entry : kExtensions) {
        if (entry.type == type) {
            return std::string(entry.extension);
        }
    }
    return {};
}

std::optional<std::string> dataAddressDownloadName(std::string_view url) {
    if (url.size() < 5 || g_ascii_strncasecmp(url.data(), "data:", 5) != 0) {
        return std::nullopt;
    }
    const std::string_view rest = url.substr(5);
    const std::size_t comma = rest.find(',');
    if (comma == std::string_view::npos) {
        return std::nullopt;
    }
    // "data:;base64,..." and "data:,..." are text/plain.
    const std::string type = essentialMimeType(rest.substr(0, comma));
    if (type.empty() || type.find('/') == std::string::npos) {
        return std::nullopt;
    }
    const bool refused = std::find(std::begin(kRefusedDataTypes), std::end(kRefusedDataTypes),
                                   type) != std::end(kRefusedDataTypes) ||
                         type.starts_with("image/") || type.starts_with("audio/") ||
                         type.starts_with("video/") || type.ends_with("+xml");
    if (refused) {
        return std::nullopt;
    }
    const std::string extension = extensionForMimeType(type);
    return "download." + (extension.empty() ? std::string("bin") : extension);
}

std::string shownDocumentSaveName(std::string_view dispositionFileName, std::string_view url,
                                  std::string_view mimeType) {
    const std::string extension = extensionForMimeType(mimeType);
    if (!dispositionFileName.empty()) {
        return std::string(dispositionFileName);
    }
    const std::string_view path = pathOf(url);
    std::string_view segment = path.substr(path.rfind('/') + 1);
    if (!segment.empty()) {
        // A "/" or a NUL from an escape would be no name of one item in a folder: then the
        // segment stays as it was written.
        platform::GCharsPtr unescaped(
            g_uri_unescape_segment(segment.data(), segment.data() + segment.size(), "/"));
        std::string name = unescaped ? unescaped.get() : std::string(segment);
        if (!name.empty() && name != "." && name != "..") {
            if (!hasExtension(name) && !extension.empty()) {
                name += "." + extension;
            }
            return name;
        }
    }
    return extension.empty() ? "document" : "document." + extension;
}

}  // namespace kalvento::window
