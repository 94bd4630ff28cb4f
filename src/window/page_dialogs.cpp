#include "window/page_dialogs.h"

#include <utility>

namespace kalvento::window {

using platform::AlertStyle;
using platform::DialogResult;
using platform::DialogSpec;

namespace {

// A megabyte of text takes seconds to lay out however it is shown, and nobody
// reads that much in a dialog: the text is cut at a character's start.
std::string shownText(std::string text) {
    if (text.size() <= pageTextLimit) {
        return text;
    }
    std::size_t end = pageTextLimit;
    while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) {
        --end;
    }
    text.resize(end);
    return text + "\u2026";
}

}  // namespace

DialogSpec alertDialog(std::string message) {
    return {
        AlertStyle::informational, "Kalvento", shownText(std::move(message)), {"OK"}, std::nullopt};
}

DialogSpec confirmDialog(std::string message) {
    return {AlertStyle::warning,
            "Bevestig deze handeling",
            shownText(std::move(message)),
            {"Bevestigen", "Annuleren"},
            std::nullopt};
}

DialogSpec promptDialog(std::string prompt, std::optional<std::string> defaultText) {
    return {AlertStyle::informational,
            "Kalvento",
            shownText(std::move(prompt)),
            {"OK", "Annuleren"},
            std::move(defaultText).value_or("")};
}

DialogSpec beforeUnloadDialog(std::string /*message*/) {
    return {AlertStyle::warning,
            "Bevestig deze handeling",
            "Deze pagina vraagt of u haar wilt verlaten. Wijzigingen die u hebt aangebracht, "
            "worden mogelijk niet opgeslagen.",
            {"Verlaten", "Blijven"},
            std::nullopt};
}

bool confirmAnswer(const DialogResult& result) {
    return result.button == 0;
}

std::optional<std::string> promptAnswer(const DialogResult& result) {
    if (result.button != 0) {
        return std::nullopt;
    }
    return result.text;
}

bool beforeUnloadAnswer(const DialogResult& result) {
    return result.button == 0;
}

}  // namespace kalvento::window
