#include "window/context_menu.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace kalvento::window {
namespace {

using Action = StockMenuAction;
using Kind = MenuRow::Kind;

const std::optional<std::string> kBase = "http://127.0.0.1:3210";
const std::string kLocal = "http://127.0.0.1:3210/export/boekingen.csv";
const std::string kExternal = "https://example.org/rapport.pdf";

MenuRow stock(std::size_t index) {
    return {Kind::stock, index, "", ""};
}

TEST(ContextMenu, WhatStaysWhatIsReplacedAndWhatGoes) {
    struct Case {
        const char* what;
        std::vector<StockMenuItem> items;
        std::vector<MenuRow> expected;
    };
    const StockMenuItem separator{Action::other, std::nullopt, true};
    const StockMenuItem copy{Action::other, std::nullopt};  // copy, paste, select all, ...
    const Case cases[] = {
        {"an external link",
         {{Action::other, kExternal},
          {Action::openLinkInNewWindow, kExternal},
          {Action::downloadLink, kExternal},
          {Action::other, kExternal}},
         {stock(0), {Kind::openInBrowser, 1, "Openen in browser", kExternal}, stock(3)}},
        {"a local link: to the browser too, and downloaded by the window",
         {{Action::openLinkInNewWindow, kLocal}, {Action::downloadLink, kLocal}},
         {{Kind::openInBrowser, 0, "Openen in browser", kLocal},
          {Kind::download, 1, "Download Linked File", kLocal}}},
        {"a linked image: one browser item, for the link",
         {{Action::openLinkInNewWindow, kExternal},
          {Action::openImageInNewWindow, kLocal + "?img"},
          {Action::downloadImage, kLocal + "?img"}},
         {{Kind::openInBrowser, 0, "Openen in browser", kExternal},
          {Kind::download, 2, "Download Image", kLocal + "?img"}}},
        {"video and audio",
         {{Action::openVideoInNewWindow, kLocal},
          {Action::downloadVideo, kLocal},
          {Action::openAudioInNewWindow, kExternal},
          {Action::downloadAudio, kExternal}},
         {{Kind::openInBrowser, 0, "Openen in browser", kLocal},
          {Kind::download, 1, "Download Video", kLocal}}},
        {"a frame: the engine's own item, which asks for a window the browser gets",
         {copy, {Action::openFrameInNewWindow, std::nullopt}},
         {stock(0), {Kind::stockInBrowser, 1, "Openen in browser", ""}}},
        {"a link in a frame: one browser item, for the link",
         {{Action::openLinkInNewWindow, kExternal}, {Action::openFrameInNewWindow, std::nullopt}},
         {{Kind::openInBrowser, 0, "Openen in browser", kExternal}}},
        {"an address the desktop may not get",
         {{Action::openLinkInNewWindow, "file:///etc/passwd"},
          {Action::downloadLink, "file:///etc/passwd"}},
         {}},
        {"the page's own data may be saved",
         {{Action::downloadLink, "data:text/plain,hallo"}},
         {{Kind::download, 0, "Download Linked File", "data:text/plain,hallo"}}},
        {"developer tools, and the separators around what went",
         {copy,
          separator,
          {Action::inspectElement, std::nullopt},
          separator,
          copy,
          separator,
          {Action::downloadImage, kExternal}},
         {stock(0), stock(1), stock(4)}},
        {"only separators", {separator, separator}, {}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(planContextMenu(kBase, c.items), c.expected) << c.what;
    }
}

}  // namespace
}  // namespace kalvento::window
