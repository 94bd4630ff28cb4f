#include "window/page_hooks.h"

namespace kalvento::window {

// Runs before the page's own scripts. It only observes: nothing is prevented or stopped, and every
// step is guarded so a failure here never reaches the page. Keyboard activation of a link or file
// input arrives as a click event, so the click paths cover it.
const char* const kPageHooksScript = R"js((() => {
  "use strict";
  const flag = Symbol.for("kalventoPageHooks");
  try {
    if (window[flag]) return;
    Object.defineProperty(window, flag, { value: true });
  } catch (e) { return; }
  const post = (message) => {
    try { window.webkit.messageHandlers.kalventoPageHooks.postMessage(message); } catch (e) {}
  };
  // nodes: a click's path, target first. The nearest link or file input is what the click opens.
  const inspect = (nodes) => {
    for (const node of nodes) {
      if (!node || node.nodeType !== 1 || node.namespaceURI !== "http://www.w3.org/1999/xhtml") continue;
      const name = node.localName;
      if ((name === "a" || name === "area") && node.hasAttribute("href")) {
        if (node.hasAttribute("download")) {
          post({ kind: "download", url: new URL(node.href, document.baseURI).href });
        }
        return;
      }
      if (name === "input" && node.type === "file") {
        post({ kind: "directory", value: !!(node.webkitdirectory || node.hasAttribute("webkitdirectory")) });
        return;
      }
    }
  };
  // A click on an element outside the document never reaches window, so the calls that can
  // click one are watched instead.
  const detachedClick = (target) => {
    if (!target || target.isConnected !== false) return;
    const nodes = [];
    for (let node = target; node; node = node.parentNode) nodes.push(node);
    inspect(nodes);
  };
  const wrap = (proto, name, before) => {
    try {
      const d = Object.getOwnPropertyDescriptor(proto, name);
      if (!d || typeof d.value !== "function") return;
      const original = d.value;
      d.value = { [name](...args) {
        try { before(this, args); } catch (e) {}
        return original.apply(this, args);
      } }[name];
      Object.defineProperty(proto, name, d);
    } catch (e) {}
  };
  try {
    window.addEventListener("click", (event) => {
      try { inspect(event.composedPath()); } catch (e) {}
    }, true);
    wrap(HTMLElement.prototype, "click", (element) => detachedClick(element));
    wrap(EventTarget.prototype, "dispatchEvent", (target, [event]) => {
      if (event instanceof MouseEvent && event.type === "click") detachedClick(target);
    });
    wrap(HTMLInputElement.prototype, "showPicker", (input) => inspect([input]));
  } catch (e) {}
})();
)js";

std::optional<PageHookMessage> parsePageHookMessage(std::string_view kind, std::string_view url,
                                                    bool value) {
    if (kind == "download" && !url.empty()) {
        return PageHookMessage{PageHookMessage::Kind::download, std::string(url), false};
    }
    if (kind == "directory") {
        return PageHookMessage{PageHookMessage::Kind::directory, "", value};
    }
    return std::nullopt;
}

}  // namespace kalvento::window
