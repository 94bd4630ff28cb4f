#include "window/context_menu.h"

#include "window/download_source.h"
#include "window/navigation.h"

namespace kalvento::window {

namespace {

bool opensNewWindow(StockMenuAction action) {
    switch (action) {
        case StockMenuAction::openLinkInNewWindow:
        case StockMenuAction::openImageInNewWindow:
        case StockMenuAction::openFrameInNewWindow:
        case StockMenuAction::openVideoInNewWindow:
        case StockMenuAction::openAudioInNewWindow:
            return true;
        default:
            return false;
    }
}

// The names users know these items by; the engine's own (in this version "Save Image As" for an
// image) would promise a dialog the download never shows.
std::optional<std::string> downloadLabel(StockMenuAction action) {
    switch (action) {
        case StockMenuAction::downloadLink:
            return "Download Linked File";
        case StockMenuAction::downloadImage:
            return "Download Image";
        case StockMenuAction::downloadVideo:
            return "Download Video";
        case StockMenuAction::downloadAudio:
            return "Download Audio";
        default:
            return std::nullopt;
    }
}

}  // namespace

std::vector<MenuRow> planContextMenu(const std::optional<std::string>& baseURL,
                                     const std::vector<StockMenuItem>& items) {
    std::vector<MenuRow> rows;
    bool offeredBrowser = false;
    for (std::size_t i = 0; i < items.size(); ++i) {
        const StockMenuItem& item = items[i];
        if (item.action == StockMenuAction::inspectElement) {
            continue;
        }
        if (opensNewWindow(item.action)) {
            // One such item, for the first address that may go to the desktop (a linked image
            // offers both its link and its image: the link comes first).
            std::optional<std::string> target =
                item.address ? externalOpenTarget(*item.address) : std::nullopt;
            if (!offeredBrowser && target) {
                offeredBrowser = true;
                rows.push_back({MenuRow::Kind::openInBrowser, i, "Openen in browser", *target});
            } else if (!offeredBrowser && item.action == StockMenuAction::openFrameInNewWindow &&
                       !item.address) {
                offeredBrowser = true;
                rows.push_back({MenuRow::Kind::stockInBrowser, i, "Openen in browser", ""});
            }
            continue;
        }
        if (std::optional<std::string> label = downloadLabel(item.action)) {
            if (item.address && decideDownloadSource(baseURL, *item.address).fetch) {
                rows.push_back({MenuRow::Kind::download, i, *label, *item.address});
            }
            continue;
        }
        if (item.separator && (rows.empty() || items[rows.back().stockIndex].separator)) {
            continue;
        }
        rows.push_back({MenuRow::Kind::stock, i, "", ""});
    }
    if (!rows.empty() && rows.back().kind == MenuRow::Kind::stock &&
        items[rows.back().stockIndex].separator) {
        rows.pop_back();
    }
    return rows;
}

}  // namespace kalvento::window
