#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace kalvento::window {

// A MIME type without its parameters, in lower case, blanks trimmed ("Text/CSV; charset=utf-8"
// is "text/csv").
std::string essentialMimeType(std::string_view mimeType);

// Whether a main frame showing a resource of this type shows the application itself: HTML and
// XHTML (the server's pages and the launcher's own), and an unknown type. Anything else (a PDF,
// an image, plain text) is a document the view shows on its own, with no way back in it.
bool isApplicationPageType(std::string_view mimeType);

// The extension, without its dot, that a file of this type is usually saved under ("csv" for
// text/csv, "pdf", "bin" for application/octet-stream); empty for a type not in the table.
std::string extensionForMimeType(std::string_view mimeType);

// For a top-level navigation to a data: address: the name it is saved under ("download.csv",
// "download.bin" for octet-stream and any type not in the table), or nullopt when it stays
// refused: a type that can run script or render as a page (HTML, XHTML, SVG, XML, scripts) and
// what the view shows itself (plain text, which a data: address without a type is, images,
// audio and video), or an address that is not a well-formed data: address.
std::optional<std::string> dataAddressDownloadName(std::string_view url);

// The name a document the view shows is saved under: the server's Content-Disposition file name
// (empty: none), else the address's last path segment (unescaped; with the type's extension
// when it has none), else "document" with the type's extension ("document.pdf").
std::string shownDocumentSaveName(std::string_view dispositionFileName, std::string_view url,
                                  std::string_view mimeType);

}  // namespace kalvento::window
