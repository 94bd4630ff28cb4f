#include "window/find_bar.h"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

namespace kalvento::window {

namespace {

constexpr const char* notFoundText = "Niet gevonden";
constexpr guint32 findOptions =
    WEBKIT_FIND_OPTIONS_CASE_INSENSITIVE | WEBKIT_FIND_OPTIONS_WRAP_AROUND;

bool isReturn(guint key) {
    return key == GDK_KEY_Return || key == GDK_KEY_KP_Enter || key == GDK_KEY_ISO_Enter;
}

void setAccessibleName(GtkWidget* widget, const char* name) {
    atk_object_set_name(gtk_widget_get_accessible(widget), name);
}

}  // namespace

std::string findStatusText(unsigned matches, bool moreThanLimit) {
    if (moreThanLimit) {
        return "Meer dan " + std::to_string(findMatchLimit) + " overeenkomsten";
    }
    if (matches == 0) {
        return notFoundText;
    }
    return std::to_string(matches) + (matches == 1 ? " overeenkomst" : " overeenkomsten");
}

FindBar::FindBar(WebKitWebView* view, GtkWindow* host)
    : view_(view), controller_(webkit_web_view_get_find_controller(view)) {
    box_ = platform::GObjectPtr<GtkWidget>::adopt(gtk_box_new(GTK_ORIENTATION_VERTICAL, 0));
    bar_ = gtk_search_bar_new();
    gtk_search_bar_set_show_close_button(GTK_SEARCH_BAR(bar_), TRUE);

    GtkWidget* row = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 6);
    entry_ = gtk_search_entry_new();
    gtk_entry_set_width_chars(GTK_ENTRY(entry_), 32);
    gtk_entry_set_placeholder_text(GTK_ENTRY(entry_), "Zoeken op de pagina");
    setAccessibleName(entry_, "Zoeken op de pagina");
    gtk_search_bar_connect_entry(GTK_SEARCH_BAR(bar_), GTK_ENTRY(entry_));

    GtkWidget* arrows = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 0);
    gtk_style_context_add_class(gtk_widget_get_style_context(arrows), GTK_STYLE_CLASS_LINKED);
    GtkWidget* previousButton =
        gtk_button_new_from_icon_name("go-up-symbolic", GTK_ICON_SIZE_BUTTON);
    gtk_widget_set_tooltip_text(previousButton, "Vorige overeenkomst (Shift+Ctrl+G)");
    setAccessibleName(previousButton, "Vorige");
    GtkWidget* nextButton = gtk_button_new_from_icon_name("go-down-symbolic", GTK_ICON_SIZE_BUTTON);
    gtk_widget_set_tooltip_text(nextButton, "Volgende overeenkomst (Ctrl+G)");
    setAccessibleName(nextButton, "Volgende");
    gtk_container_add(GTK_CONTAINER(arrows), previousButton);
    gtk_container_add(GTK_CONTAINER(arrows), nextButton);

    status_ = gtk_label_new("");
    gtk_widget_set_size_request(status_, 180, -1);
    gtk_label_set_xalign(GTK_LABEL(status_), 0.0F);

    gtk_box_pack_start(GTK_BOX(row), entry_, FALSE, FALSE, 0);
    gtk_box_pack_start(GTK_BOX(row), arrows, FALSE, FALSE, 0);
    gtk_box_pack_start(GTK_BOX(row), status_, FALSE, FALSE, 0);
    gtk_container_add(GTK_CONTAINER(bar_), row);
    gtk_box_pack_start(GTK_BOX(box_.get()), bar_, FALSE, FALSE, 0);
    gtk_box_pack_start(GTK_BOX(box_.get()), GTK_WIDGET(view_), TRUE, TRUE, 0);
    gtk_widget_show_all(box_.get());

    connections_.emplace_back(
        entry_, "search-changed",
        G_CALLBACK(+[](GtkSearchEntry*, gpointer data) { static_cast<FindBar*>(data)->search(); }),
        this);
    connections_.emplace_back(
        entry_, "activate",
        G_CALLBACK(+[](GtkEntry*, gpointer data) { static_cast<FindBar*>(data)->next(); }), this);
    connections_.emplace_back(
        entry_, "key-press-event",
        G_CALLBACK(+[](GtkWidget*, GdkEventKey* event, gpointer data) -> gboolean {
            GdkModifierType modifiers = gtk_accelerator_get_default_mod_mask();
            if (isReturn(event->keyval) && (event->state & modifiers) == GDK_SHIFT_MASK) {
                static_cast<FindBar*>(data)->previous();
                return TRUE;
            }
            return FALSE;
        }),
        this);
    connections_.emplace_back(previousButton, "clicked", G_CALLBACK(+[](GtkButton*, gpointer data) {
                                  static_cast<FindBar*>(data)->previous();
                              }),
                              this);
    connections_.emplace_back(
        nextButton, "clicked",
        G_CALLBACK(+[](GtkButton*, gpointer data) { static_cast<FindBar*>(data)->next(); }), this);
    connections_.emplace_back(bar_, "notify::search-mode-enabled",
                              G_CALLBACK(+[](GObject*, GParamSpec*, gpointer data) {
                                  auto* self = static_cast<FindBar*>(data);
                                  if (!self->isOpen()) {
                                      self->closed();
                                  }
                              }),
                              this);
    connections_.emplace_back(controller_, "found-text",
                              G_CALLBACK(+[](WebKitFindController*, guint, gpointer data) {
                                  static_cast<FindBar*>(data)->showFound(true);
                              }),
                              this);
    connections_.emplace_back(controller_, "failed-to-find-text",
                              G_CALLBACK(+[](WebKitFindController*, gpointer data) {
                                  static_cast<FindBar*>(data)->showFound(false);
                              }),
                              this);
    connections_.emplace_back(controller_, "counted-matches",
                              G_CALLBACK(+[](WebKitFindController*, guint matches, gpointer data) {
                                  static_cast<FindBar*>(data)->showCount(matches);
                              }),
                              this);
    // A page that has loaded while the bar is open gets the search again.
    connections_.emplace_back(view_, "load-changed",
                              G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent event, gpointer data) {
                                  auto* self = static_cast<FindBar*>(data);
                                  if (event == WEBKIT_LOAD_FINISHED && self->isOpen()) {
                                      self->search();
                                  }
                              }),
                              this);

    struct Action {
        const char* name;
        void (FindBar::*run)();
    };
    static constexpr Action actions[] = {{"find", &FindBar::open},
                                         {"find-next", &FindBar::next},
                                         {"find-previous", &FindBar::previous}};
    for (const Action& entry : actions) {
        auto action =
            platform::GObjectPtr<GSimpleAction>::adopt(g_simple_action_new(entry.name, nullptr));
        g_object_set_data(G_OBJECT(action.get()), "kalvento-find-run", const_cast<Action*>(&entry));
        connections_.emplace_back(action.get(), "activate",
                                  G_CALLBACK(+[](GSimpleAction* self, GVariant*, gpointer data) {
                                      auto* run = static_cast<const Action*>(
                                          g_object_get_data(G_OBJECT(self), "kalvento-find-run"));
                                      (static_cast<FindBar*>(data)->*(run->run))();
                                  }),
                                  this);
        g_action_map_add_action(G_ACTION_MAP(host), G_ACTION(action.get()));
    }
}

bool FindBar::isOpen() const {
    return gtk_search_bar_get_search_mode(GTK_SEARCH_BAR(bar_)) != FALSE;
}

void FindBar::open() {
    if (!isOpen()) {
        gtk_search_bar_set_search_mode(GTK_SEARCH_BAR(bar_), TRUE);
        // The bar empties its entry when it closes: the last search comes back,
        // selected, so typing replaces it and Enter or Ctrl+G finds it again.
        if (gtk_entry_get_text_length(GTK_ENTRY(entry_)) == 0 && !lastText_.empty()) {
            gtk_entry_set_text(GTK_ENTRY(entry_), lastText_.c_str());
        }
    }
    gtk_widget_grab_focus(entry_);
    gtk_editable_select_region(GTK_EDITABLE(entry_), 0, -1);
}

void FindBar::next() {
    if (!isOpen()) {
        open();
        return;
    }
    if (gtk_entry_get_text_length(GTK_ENTRY(entry_)) > 0) {
        webkit_find_controller_search_next(controller_);
    }
}

void FindBar::previous() {
    if (!isOpen()) {
        open();
        return;
    }
    if (gtk_entry_get_text_length(GTK_ENTRY(entry_)) > 0) {
        webkit_find_controller_search_previous(controller_);
    }
}

void FindBar::search() {
    const char* text = gtk_entry_get_text(GTK_ENTRY(entry_));
    if (text == nullptr || *text == '\0') {
        webkit_find_controller_search_finish(controller_);
        showFound(true);
        gtk_label_set_text(GTK_LABEL(status_), "");
        return;
    }
    lastText_ = text;
    webkit_find_controller_search(controller_, text, findOptions, findMatchLimit);
    webkit_find_controller_count_matches(controller_, text, findOptions, findMatchLimit);
}

void FindBar::closed() {
    webkit_find_controller_search_finish(controller_);
    showFound(true);
    gtk_label_set_text(GTK_LABEL(status_), "");
    gtk_widget_grab_focus(GTK_WIDGET(view_));
}

void FindBar::showFound(bool found) {
    GtkStyleContext* style = gtk_widget_get_style_context(entry_);
    if (found) {
        gtk_style_context_remove_class(style, GTK_STYLE_CLASS_ERROR);
        gtk_widget_set_tooltip_text(entry_, nullptr);
    } else {
        gtk_style_context_add_class(style, GTK_STYLE_CLASS_ERROR);
        gtk_widget_set_tooltip_text(entry_, notFoundText);
    }
}

void FindBar::showCount(unsigned matches) {
    if (!isOpen() || gtk_entry_get_text_length(GTK_ENTRY(entry_)) == 0) {
        return;
    }
    gtk_label_set_text(
        GTK_LABEL(status_),
        findStatusText(matches == G_MAXUINT ? 0 : matches, matches == G_MAXUINT).c_str());
}

}  // namespace kalvento::window
