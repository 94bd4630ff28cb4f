#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

namespace kalvento::window {

// The web view's stock context-menu actions the window treats differently; every other one
// (copy, paste, select all, spelling, "Copy Link Address", ...) is kept as it is.
enum class StockMenuAction {
    openLinkInNewWindow,
    openImageInNewWindow,
    openFrameInNewWindow,
    openVideoInNewWindow,
    openAudioInNewWindow,
    downloadLink,
    downloadImage,
    downloadVideo,
    downloadAudio,
    inspectElement,
    other,
};

// One stock item as the menu offers it, with the address it is about (the link, the image or
// the media under the pointer), where it has one.
struct StockMenuItem {
    StockMenuAction action = StockMenuAction::other;
    std::optional<std::string> address;
    bool separator = false;
};

struct MenuRow {
    // stockInBrowser: the engine's own item under our label, for a frame, whose address only
    // the engine knows: it asks for a new window, and the window hands that to the browser.
    enum class Kind { stock, openInBrowser, stockInBrowser, download };
    Kind kind = Kind::stock;
    std::size_t stockIndex = 0;  // for stock: which of the given items
    std::string label;           // for the window's own items
    std::string address;         // for the window's own items

    bool operator==(const MenuRow&) const = default;
};

// The menu the window shows in place of the stock one, in the stock order. The window opens no
// second window, so the "open in new window" items become one "Openen in browser", which hands
// the address on as external links are (a local one too, as the menu's "Open in browser" does);
// an address the desktop may not get drops it (a frame's, unknown here, goes through the same
// rules when the engine asks for its window). Downloads stay for the local server's addresses,
// as the window's own download; for any other they go. Developer tools go in every build.
// Separators left at either end or side by side go too.
std::vector<MenuRow> planContextMenu(const std::optional<std::string>& baseURL,
                                     const std::vector<StockMenuItem>& items);

}  // namespace kalvento::window
