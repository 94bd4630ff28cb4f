#pragma once

#include <string>
#include <vector>

#include "platform/gobject_ptr.h"

typedef struct _GtkWidget GtkWidget;
typedef struct _GtkWindow GtkWindow;
typedef struct _WebKitWebView WebKitWebView;
typedef struct _WebKitFindController WebKitFindController;

namespace kalvento::window {

// Matches are counted up to this many; more are reported as "more than".
inline constexpr unsigned findMatchLimit = 1000;

// The bar's status text after a count: how many matches the page holds, or
// that there are none. moreThanLimit when the engine stopped counting.
std::string findStatusText(unsigned matches, bool moreThanLimit);

// Find in page: a search bar above the web view over the engine's find
// controller, case-insensitive and wrapping around. It adds the window actions
// find, find-next and find-previous; Escape in the entry closes the bar and
// takes the highlight away. Closed, the bar takes no room.
class FindBar {
  public:
    FindBar(WebKitWebView* view, GtkWindow* host);
    ~FindBar() = default;
    FindBar(const FindBar&) = delete;
    FindBar& operator=(const FindBar&) = delete;

    // The box to put in the window: the bar, then the web view below it.
    GtkWidget* widget() const { return box_.get(); }

    void open();
    void next();
    void previous();

  private:
    void search();
    void closed();
    void showFound(bool found);
    void showCount(unsigned matches);
    bool isOpen() const;

    WebKitWebView* view_;
    WebKitFindController* controller_;
    platform::GObjectPtr<GtkWidget> box_;
    GtkWidget* bar_ = nullptr;     // owned by box_
    GtkWidget* entry_ = nullptr;   // owned by bar_
    GtkWidget* status_ = nullptr;  // owned by bar_
    std::string lastText_;
    std::vector<platform::SignalConnection> connections_;
};

}  // namespace kalvento::window
