#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/gobject_ptr.h"
#include "platform/main_thread.h"

typedef struct _GtkWidget GtkWidget;

namespace kalvento::window {

// One running download as the bar shows it.
struct DownloadRow {
    const void* id;  // the same for as long as the download runs
    std::string name;
    std::uint64_t received = 0;
    std::optional<std::uint64_t> total;  // without one the bar pulses
    bool checking = false;               // transferred; its file is being checked

    bool operator==(const DownloadRow&) const = default;
};

// The fraction a row's progress bar shows, 0 to 1; nullopt: it pulses.
std::optional<double> downloadFraction(const DownloadRow& row);
// The row's text beside its bar: the bytes so far, of how many, or the check.
std::string downloadRowText(const DownloadRow& row);

// The bar at the window's bottom edge, below the page, never over it: one row
// per running download with its name, a progress bar (named after the file,
// for AT-SPI), the bytes and a button that cancels it. It asks rows() what
// runs, at once on refresh() and a few times a second while anything runs;
// with nothing running it is hidden and asks nothing.
class DownloadBar {
  public:
    DownloadBar(std::function<std::vector<DownloadRow>()> rows,
                std::function<void(const void* id)> cancel);
    ~DownloadBar();
    DownloadBar(const DownloadBar&) = delete;
    DownloadBar& operator=(const DownloadBar&) = delete;

    GtkWidget* widget() const { return box_.get(); }
    void refresh();

  private:
    struct Row;
    static void onCancelClicked(GtkWidget* button, gpointer self);
    Row& rowFor(const DownloadRow& row);

    std::function<std::vector<DownloadRow>()> rows_;
    std::function<void(const void*)> cancel_;
    platform::GObjectPtr<GtkWidget> box_;
    std::vector<std::unique_ptr<Row>> shown_;
    std::unique_ptr<platform::RepeatingTimer> ticks_;  // while anything runs
};

}  // namespace kalvento::window
