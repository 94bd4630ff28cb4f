#include "window/spelling.h"

#include <enchant.h>
#include <webkit2/webkit2.h>

#include <algorithm>

namespace kalvento::window {

namespace {

// "nl_NL.UTF-8@euro" -> "nl_NL"; the C locale names no language.
std::string languageTag(const std::string& localeName) {
    std::string tag = localeName.substr(0, localeName.find_first_of(".@"));
    if (tag == "C" || tag == "POSIX") {
        return {};
    }
    return tag;
}

std::string baseLanguage(const std::string& tag) {
    return tag.substr(0, tag.find_first_of("_-"));
}

bool contains(const std::vector<std::string>& list, const std::string& value) {
    return std::find(list.begin(), list.end(), value) != list.end();
}

const std::vector<std::string>& dutch() {
    static const std::vector<std::string> tags = {"nl_NL", "nl"};
    return tags;
}

// Which of the tags have a dictionary, asked of the same library the engine
// uses; it looks at files only, loading none.
std::vector<std::string> installedDictionaries(const std::vector<std::string>& tags) {
    std::vector<std::string> found;
    EnchantBroker* broker = enchant_broker_init();
    if (broker == nullptr) {
        return found;
    }
    for (const std::string& tag : tags) {
        if (enchant_broker_dict_exists(broker, tag.c_str()) != 0) {
            found.push_back(tag);
        }
    }
    enchant_broker_free(broker);
    return found;
}

gboolean startOnInput(GtkWidget*, GdkEvent* event, gpointer data) {
    bool typing = false;
    if (event->type == GDK_KEY_PRESS) {
        const GdkEventKey& key = event->key;
        typing = (key.state & (GDK_CONTROL_MASK | GDK_MOD1_MASK)) == 0 &&
                 gdk_keyval_to_unicode(key.keyval) != 0;
    } else if (event->type == GDK_BUTTON_PRESS) {
        typing = event->button.button == GDK_BUTTON_SECONDARY;
    }
    if (typing) {
        static_cast<SpellChecking*>(data)->start();
    }
    return FALSE;
}

}  // namespace

std::vector<std::string> chooseSpellingLanguages(const std::vector<std::string>& localeNames,
                                                 const std::vector<std::string>& dictionaries) {
    std::vector<std::string> chosen;
    std::vector<std::string> languagesDone;
    for (const std::string& name : localeNames) {
        std::string tag = languageTag(name);
        if (tag.empty() || !contains(dictionaries, tag) ||
            contains(languagesDone, baseLanguage(tag))) {
            continue;
        }
        chosen.push_back(tag);
        languagesDone.push_back(baseLanguage(tag));
    }
    if (chosen.empty()) {
        for (const std::string& tag : dutch()) {
            if (contains(dictionaries, tag)) {
                return {tag};
            }
        }
    }
    return chosen;
}

SpellChecking::SpellChecking(WebKitWebView* view, WebKitWebContext* context) : context_(context) {
    // Before the engine's own handlers, so the checker is on before the key
    // or the click reaches the page.
    connections_.emplace_back(view, "key-press-event", G_CALLBACK(startOnInput), this);
    connections_.emplace_back(view, "button-press-event", G_CALLBACK(startOnInput), this);
}

void SpellChecking::start() {
    if (std::exchange(started_, true)) {
        return;
    }
    // Disconnecting during the emission is fine; the handler returns at once.
    connections_.clear();

    std::vector<std::string> localeNames;
    for (const gchar* const* name = g_get_language_names(); *name != nullptr; ++name) {
        localeNames.emplace_back(*name);
    }
    std::vector<std::string> candidates;
    for (const std::string& name : localeNames) {
        std::string tag = languageTag(name);
        if (!tag.empty() && !contains(candidates, tag)) {
            candidates.push_back(tag);
        }
    }
    for (const std::string& tag : dutch()) {
        if (!contains(candidates, tag)) {
            candidates.push_back(tag);
        }
    }
    std::vector<std::string> languages =
        chooseSpellingLanguages(localeNames, installedDictionaries(candidates));
    if (languages.empty()) {
        return;
    }
    std::vector<const gchar*> tags;
    for (const std::string& tag : languages) {
        tags.push_back(tag.c_str());
    }
    tags.push_back(nullptr);
    webkit_web_context_set_spell_checking_languages(context_, tags.data());
    webkit_web_context_set_spell_checking_enabled(context_, TRUE);
}

}  // namespace kalvento::window
