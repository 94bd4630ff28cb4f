#include <memory>

#include "window/context_menu.h"
#include "window/main_window.h"
#include "window/web_view_handlers.h"
#include "window/window_delegate.h"

namespace kalvento::window::handlers {

namespace {

StockMenuAction stockAction(WebKitContextMenuAction action) {
    switch (action) {
        case WEBKIT_CONTEXT_MENU_ACTION_OPEN_LINK_IN_NEW_WINDOW:
            return StockMenuAction::openLinkInNewWindow;
        case WEBKIT_CONTEXT_MENU_ACTION_OPEN_IMAGE_IN_NEW_WINDOW:
            return StockMenuAction::openImageInNewWindow;
        case WEBKIT_CONTEXT_MENU_ACTION_OPEN_FRAME_IN_NEW_WINDOW:
            return StockMenuAction::openFrameInNewWindow;
        case WEBKIT_CONTEXT_MENU_ACTION_OPEN_VIDEO_IN_NEW_WINDOW:
            return StockMenuAction::openVideoInNewWindow;
        case WEBKIT_CONTEXT_MENU_ACTION_OPEN_AUDIO_IN_NEW_WINDOW:
            return StockMenuAction::openAudioInNewWindow;
        case WEBKIT_CONTEXT_MENU_ACTION_DOWNLOAD_LINK_TO_DISK:
            return StockMenuAction::downloadLink;
        case WEBKIT_CONTEXT_MENU_ACTION_DOWNLOAD_IMAGE_TO_DISK:
            return StockMenuAction::downloadImage;
        case WEBKIT_CONTEXT_MENU_ACTION_DOWNLOAD_VIDEO_TO_DISK:
            return StockMenuAction::downloadVideo;
        case WEBKIT_CONTEXT_MENU_ACTION_DOWNLOAD_AUDIO_TO_DISK:
            return StockMenuAction::downloadAudio;
        case WEBKIT_CONTEXT_MENU_ACTION_INSPECT_ELEMENT:
            return StockMenuAction::inspectElement;
        default:
            return StockMenuAction::other;
    }
}

// The address the item is about, from what lies under the pointer.
std::optional<std::string> addressOf(StockMenuAction action, WebKitHitTestResult* hit) {
    const char* uri = nullptr;
    switch (action) {
        case StockMenuAction::openLinkInNewWindow:
        case StockMenuAction::downloadLink:
            uri = webkit_hit_test_result_get_link_uri(hit);
            break;
        case StockMenuAction::openImageInNewWindow:
        case StockMenuAction::downloadImage:
            uri = webkit_hit_test_result_get_image_uri(hit);
            break;
        case StockMenuAction::openVideoInNewWindow:
        case StockMenuAction::openAudioInNewWindow:
        case StockMenuAction::downloadVideo:
        case StockMenuAction::downloadAudio:
            uri = webkit_hit_test_result_get_media_uri(hit);
            break;
        default:
            break;
    }
    if (uri == nullptr || *uri == '\0') {
        return std::nullopt;
    }
    return std::string(uri);
}

// What one of the window's own items does when chosen; it goes with its action.
struct OwnItem {
    std::weak_ptr<WindowDelegate> delegate;
    platform::GObjectPtr<WebKitWebView> view;
    MenuRow::Kind kind;
    std::string address;
};

WebKitContextMenuItem* ownItem(MainWindow* window, const MenuRow& row) {
    auto action = platform::GObjectPtr<GSimpleAction>::adopt(g_simple_action_new(
        row.kind == MenuRow::Kind::download ? "kalvento-download" : "kalvento-open-in-browser",
        nullptr));
    auto delegate = window->delegate();
    g_signal_connect_data(
        action.get(), "activate", G_CALLBACK(+[](GSimpleAction*, GVariant*, gpointer data) {
            auto* item = static_cast<OwnItem*>(data);
            auto delegate = item->delegate.lock();
            if (!delegate) {
                return;
            }
            if (item->kind == MenuRow::Kind::openInBrowser) {
                delegate->openExternally(item->address);
            } else if (item->view) {
                // The window's own download path: a name of its own, a log line, the alert.
                auto download = platform::GObjectPtr<WebKitDownload>::adopt(
                    webkit_web_view_download_uri(item->view.get(), item->address.c_str()));
            }
        }),
        new OwnItem{delegate, platform::GObjectPtr<WebKitWebView>::retain(window->webViewWidget()),
                    row.kind, row.address},
        [](gpointer data, GClosure*) { delete static_cast<OwnItem*>(data); }, GConnectFlags(0));
    return webkit_context_menu_item_new_from_gaction(G_ACTION(action.get()), row.label.c_str(),
                                                     nullptr);
}

}  // namespace

gboolean contextMenu(WebKitWebView*, WebKitContextMenu* menu, GdkEvent*, WebKitHitTestResult* hit,
                     gpointer data) {
    auto* window = static_cast<MainWindow*>(data);
    auto delegate = window->delegate();
    if (!delegate) {
        return TRUE;
    }
    std::vector<platform::GObjectPtr<WebKitContextMenuItem>> stock;
    std::vector<StockMenuItem> items;
    for (GList* entry = webkit_context_menu_get_items(menu); entry != nullptr;
         entry = entry->next) {
        auto* item = static_cast<WebKitContextMenuItem*>(entry->data);
        const StockMenuAction action = stockAction(webkit_context_menu_item_get_stock_action(item));
        stock.push_back(platform::GObjectPtr<WebKitContextMenuItem>::retain(item));
        items.push_back(
            {action, addressOf(action, hit), webkit_context_menu_item_is_separator(item) != 0});
    }
    const std::vector<MenuRow> rows = planContextMenu(delegate->serverAddress(), items);
    webkit_context_menu_remove_all(menu);
    for (const MenuRow& row : rows) {
        switch (row.kind) {
            case MenuRow::Kind::stock:
                webkit_context_menu_append(menu, stock[row.stockIndex].get());
                break;
            case MenuRow::Kind::stockInBrowser:
                webkit_context_menu_append(
                    menu,
                    webkit_context_menu_item_new_from_stock_action_with_label(
                        webkit_context_menu_item_get_stock_action(stock[row.stockIndex].get()),
                        row.label.c_str()));
                break;
            default:
                webkit_context_menu_append(menu, ownItem(window, row));
                break;
        }
    }
    // Nothing left to offer: no menu at all rather than an empty one.
    return rows.empty() ? TRUE : FALSE;
}

}  // namespace kalvento::window::handlers
