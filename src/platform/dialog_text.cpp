#include "platform/dialog_text.h"

#include <gtk/gtk.h>

#include <algorithm>

#include "platform/gobject_ptr.h"

namespace kalvento::platform {

namespace {

// Beyond these a label takes visible time (GTK measures a wrapping label by
// laying it out again and again), or the dialog outgrows the screen.
constexpr std::size_t labelBytes = 1000;
constexpr std::size_t labelLines = 20;
// Characters without a space: about 700 px, more than a line of the text.
constexpr std::size_t labelRun = 80;
// As wide as the dialog's own label at most gets (its max-width-chars).
constexpr int textWidthChars = 60;
// What the dialog needs beside its text: the headline, the buttons, the
// spacing, and a title bar.
constexpr int dialogAllowance = 260;
constexpr int smallestTextHeight = 120;
constexpr int screenWithoutAMonitor = 600;

bool isSpace(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

bool continuesACharacter(char c) {
    return (static_cast<unsigned char>(c) & 0xC0) == 0x80;
}

// The height of the work area of near's monitor, or of the display's first.
int screenHeight(GtkWindow* near) {
    GdkDisplay* display = gdk_display_get_default();
    if (display == nullptr) {
        return screenWithoutAMonitor;
    }
    GdkMonitor* monitor = nullptr;
    if (near != nullptr && gtk_widget_get_realized(GTK_WIDGET(near))) {
        monitor =
            gdk_display_get_monitor_at_window(display, gtk_widget_get_window(GTK_WIDGET(near)));
    }
    if (monitor == nullptr) {
        monitor = gdk_display_get_primary_monitor(display);
    }
    if (monitor == nullptr && gdk_display_get_n_monitors(display) > 0) {
        monitor = gdk_display_get_monitor(display, 0);
    }
    if (monitor == nullptr) {
        return screenWithoutAMonitor;
    }
    GdkRectangle area{};
    gdk_monitor_get_workarea(monitor, &area);
    return area.height;
}

// The width the label's max-width-chars gives, in this widget's font.
int widthOfChars(GtkWidget* widget, int chars) {
    PangoContext* context = gtk_widget_get_pango_context(widget);
    PangoFontMetrics* metrics = pango_context_get_metrics(
        context, pango_context_get_font_description(context), pango_context_get_language(context));
    int width = std::max(pango_font_metrics_get_approximate_char_width(metrics),
                         pango_font_metrics_get_approximate_digit_width(metrics));
    pango_font_metrics_unref(metrics);
    return PANGO_PIXELS(width) * chars;
}

// The text view draws on the dialog's own background, as the label does.
void drawOnTheDialog(GtkWidget* view) {
    auto style = GObjectPtr<GtkCssProvider>::adopt(gtk_css_provider_new());
    gtk_css_provider_load_from_data(
        style.get(), "textview, textview text { background-color: transparent; }", -1, nullptr);
    gtk_style_context_add_provider(gtk_widget_get_style_context(view),
                                   GTK_STYLE_PROVIDER(style.get()),
                                   GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
}

}  // namespace

bool fitsTheDialogsLabel(std::string_view text) {
    return text.size() <= labelBytes &&
           static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n')) < labelLines &&
           paragraphsWithLongRuns(text).empty();
}

std::vector<std::size_t> paragraphsWithLongRuns(std::string_view text) {
    std::vector<std::size_t> found;
    std::size_t paragraph = 0;
    std::size_t run = 0;
    for (char c : text) {
        if (isSpace(c)) {
            run = 0;
        } else if (!continuesACharacter(c) && ++run == labelRun + 1) {
            found.push_back(paragraph);
        }
        if (c == '\n') {
            ++paragraph;
        }
    }
    found.erase(std::unique(found.begin(), found.end()), found.end());
    return found;
}

bool setInformativeText(GtkMessageDialog* dialog, GtkWindow* near, const std::string& text) {
    if (fitsTheDialogsLabel(text)) {
        gtk_message_dialog_format_secondary_text(dialog, "%s", text.c_str());
        return false;
    }
    // A text view lays out the paragraphs it shows at once and the others on
    // idle turns, where a label lays out the whole text again and again.
    GtkWidget* view = gtk_text_view_new();
    gtk_text_view_set_editable(GTK_TEXT_VIEW(view), FALSE);
    gtk_text_view_set_cursor_visible(GTK_TEXT_VIEW(view), FALSE);
    gtk_text_view_set_wrap_mode(GTK_TEXT_VIEW(view), GTK_WRAP_WORD_CHAR);
    GtkTextBuffer* buffer = gtk_text_view_get_buffer(GTK_TEXT_VIEW(view));
    gtk_text_buffer_set_text(buffer, text.c_str(), static_cast<int>(text.size()));
    // Pango breaks a long run between characters in time linear in its length,
    // but tries word breaks first at a cost that grows with its square (20 000
    // characters: 1.6 s): those paragraphs break anywhere.
    GtkTextTag* anywhere =
        gtk_text_buffer_create_tag(buffer, nullptr, "wrap-mode", GTK_WRAP_CHAR, nullptr);
    for (std::size_t paragraph : paragraphsWithLongRuns(text)) {
        GtkTextIter start;
        GtkTextIter end;
        gtk_text_buffer_get_iter_at_line(buffer, &start, static_cast<int>(paragraph));
        end = start;
        gtk_text_iter_forward_to_line_end(&end);
        gtk_text_buffer_apply_tag(buffer, anywhere, &start, &end);
    }
    drawOnTheDialog(view);
    // A text view asks for no width of its own: this one is as wide as the label gets.
    gtk_widget_set_size_request(view, widthOfChars(view, textWidthChars), -1);

    GtkWidget* scrolled = gtk_scrolled_window_new(nullptr, nullptr);
    gtk_scrolled_window_set_policy(GTK_SCROLLED_WINDOW(scrolled), GTK_POLICY_NEVER,
                                   GTK_POLICY_AUTOMATIC);
    gtk_scrolled_window_set_max_content_height(
        GTK_SCROLLED_WINDOW(scrolled),
        std::max(smallestTextHeight, screenHeight(near) - dialogAllowance));
    gtk_scrolled_window_set_propagate_natural_height(GTK_SCROLLED_WINDOW(scrolled), TRUE);
    gtk_container_add(GTK_CONTAINER(scrolled), view);
    GtkWidget* area = gtk_message_dialog_get_message_area(dialog);
    gtk_box_pack_start(GTK_BOX(area), scrolled, TRUE, TRUE, 0);
    gtk_widget_show_all(scrolled);
    return true;
}

}  // namespace kalvento::platform
