#include "window/download_bar.h"

#include <gtk/gtk.h>

#include <algorithm>

#include "window/download_texts.h"

namespace kalvento::window {

namespace {

// Often enough for the bytes to move and a pulse to look alive; rare enough to cost nothing.
constexpr unsigned kTickMilliseconds = 200;

void setAccessibleName(GtkWidget* widget, const std::string& name) {
    atk_object_set_name(gtk_widget_get_accessible(widget), name.c_str());
}

}  // namespace

std::optional<double> downloadFraction(const DownloadRow& row) {
    if (row.checking) {
        return 1.0;
    }
    if (!row.total || *row.total == 0) {
        return std::nullopt;
    }
    return std::min(1.0, static_cast<double>(row.received) / static_cast<double>(*row.total));
}

std::string downloadRowText(const DownloadRow& row) {
    if (row.checking) {
        return "Controleren…";
    }
    return downloadProgressText(row.received, row.total);
}

// One row's widgets; they belong to the bar's box.
struct DownloadBar::Row {
    const void* id;
    GtkWidget* box;
    GtkWidget* name;
    GtkWidget* progress;
    GtkWidget* bytes;
    GtkWidget* cancel;
    // The rows are the window's widgets and may outlive the bar: the handler goes with the row.
    platform::SignalConnection cancelClicked;
    std::string shownName;
};

DownloadBar::DownloadBar(std::function<std::vector<DownloadRow>()> rows,
                         std::function<void(const void* id)> cancel)
    : rows_(std::move(rows)), cancel_(std::move(cancel)) {
    box_ = platform::GObjectPtr<GtkWidget>::adopt(gtk_box_new(GTK_ORIENTATION_VERTICAL, 0));
    gtk_widget_set_name(box_.get(), "downloads");
    setAccessibleName(box_.get(), "Downloads");
    gtk_box_pack_start(GTK_BOX(box_.get()), gtk_separator_new(GTK_ORIENTATION_HORIZONTAL), FALSE,
                       FALSE, 0);
    // Shown only while something runs, whatever shows the window.
    gtk_widget_set_no_show_all(box_.get(), TRUE);
}

DownloadBar::~DownloadBar() = default;

DownloadBar::Row& DownloadBar::rowFor(const DownloadRow& row) {
    for (auto& shown : shown_) {
        if (shown->id == row.id) {
            return *shown;
        }
    }
    auto made = std::make_unique<Row>();
    made->id = row.id;
    made->box = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 12);
    g_object_set(made->box, "margin-start", 12, "margin-end", 6, "margin-top", 4, "margin-bottom",
                 4, nullptr);
    made->name = gtk_label_new("");
    gtk_label_set_ellipsize(GTK_LABEL(made->name), PANGO_ELLIPSIZE_MIDDLE);
    // One width for every row's name, so the bars line up.
    gtk_label_set_width_chars(GTK_LABEL(made->name), 28);
    gtk_label_set_max_width_chars(GTK_LABEL(made->name), 28);
    gtk_label_set_xalign(GTK_LABEL(made->name), 0.0F);
    made->progress = gtk_progress_bar_new();
    gtk_widget_set_hexpand(made->progress, TRUE);
    gtk_widget_set_valign(made->progress, GTK_ALIGN_CENTER);
    gtk_progress_bar_set_pulse_step(GTK_PROGRESS_BAR(made->progress), 0.1);
    made->bytes = gtk_label_new("");
    gtk_label_set_width_chars(GTK_LABEL(made->bytes), 20);
    gtk_label_set_xalign(GTK_LABEL(made->bytes), 1.0F);
    made->cancel = gtk_button_new_with_label("Annuleren");
    g_object_set_data(G_OBJECT(made->cancel), "kalvento-download", const_cast<void*>(row.id));
    made->cancelClicked =
        platform::SignalConnection(made->cancel, "clicked", G_CALLBACK(onCancelClicked), this);
    gtk_box_pack_start(GTK_BOX(made->box), made->name, FALSE, FALSE, 0);
    gtk_box_pack_start(GTK_BOX(made->box), made->progress, TRUE, TRUE, 0);
    gtk_box_pack_start(GTK_BOX(made->box), made->bytes, FALSE, FALSE, 0);
    gtk_box_pack_start(GTK_BOX(made->box), made->cancel, FALSE, FALSE, 0);
    gtk_box_pack_start(GTK_BOX(box_.get()), made->box, FALSE, FALSE, 0);
    gtk_widget_show_all(made->box);
    shown_.push_back(std::move(made));
    return *shown_.back();
}

void DownloadBar::refresh() {
    const std::vector<DownloadRow> rows = rows_();
    // Rows of downloads that no longer run go.
    std::erase_if(shown_, [&rows](const std::unique_ptr<Row>& shown) {
        const bool running = std::any_of(
            rows.begin(), rows.end(), [&](const DownloadRow& row) { return row.id == shown->id; });
        if (!running) {
            gtk_widget_destroy(shown->box);
        }
        return !running;
    });
    for (const DownloadRow& row : rows) {
        Row& shown = rowFor(row);
        if (shown.shownName != row.name) {
            shown.shownName = row.name;
            gtk_label_set_text(GTK_LABEL(shown.name), row.name.c_str());
            setAccessibleName(shown.progress, row.name);
            setAccessibleName(shown.cancel, "Download van " + row.name + " annuleren");
        }
        if (std::optional<double> fraction = downloadFraction(row)) {
            gtk_progress_bar_set_fraction(GTK_PROGRESS_BAR(shown.progress), *fraction);
        } else {
            gtk_progress_bar_pulse(GTK_PROGRESS_BAR(shown.progress));
        }
        gtk_label_set_text(GTK_LABEL(shown.bytes), downloadRowText(row).c_str());
    }
    if (rows.empty()) {
        // Stopped, not destroyed: this may be its own tick.
        if (ticks_) {
            ticks_->invalidate();
        }
        gtk_widget_hide(box_.get());
        return;
    }
    gtk_widget_show(box_.get());
    if (!ticks_ || !ticks_->isValid()) {
        ticks_ =
            std::make_unique<platform::RepeatingTimer>(kTickMilliseconds, [this] { refresh(); });
    }
}

void DownloadBar::onCancelClicked(GtkWidget* button, gpointer self) {
    const void* id = g_object_get_data(G_OBJECT(button), "kalvento-download");
    // Its row may go during the cancel: nothing of it is used afterwards.
    static_cast<DownloadBar*>(self)->cancel_(id);
}

}  // namespace kalvento::window
