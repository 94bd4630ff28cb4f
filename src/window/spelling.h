#pragma once

#include <string>
#include <vector>

#include "platform/gobject_ptr.h"

typedef struct _WebKitWebView WebKitWebView;
typedef struct _WebKitWebContext WebKitWebContext;

namespace kalvento::window {

// The spell checker's languages: the user's own (localeNames as GLib lists
// them, most wanted first) that have a dictionary, each language once in its
// most specific form; Dutch when none has one; none when Dutch has none either.
std::vector<std::string> chooseSpellingLanguages(const std::vector<std::string>& localeNames,
                                                 const std::vector<std::string>& dictionaries);

// Spell checking of the page's text fields. A dictionary costs this process a
// quarter of a second and many megabytes to load (Dutch), so the checker starts
// with the user's first typing or right-click in the page, not with the window.
// Without a fitting dictionary it stays off, quietly.
class SpellChecking {
  public:
    SpellChecking(WebKitWebView* view, WebKitWebContext* context);
    SpellChecking(const SpellChecking&) = delete;
    SpellChecking& operator=(const SpellChecking&) = delete;

    void start();

  private:
    WebKitWebContext* context_;
    bool started_ = false;
    std::vector<platform::SignalConnection> connections_;
};

}  // namespace kalvento::window
