#include "window/page_dialogs.h"

#include <utility>

namespace kalvento::window {

using platform::AlertStyle;
using platform::DialogResult;
using platform::DialogSpec;

DialogSpec alertDialog(std::string message) {
    return {AlertStyle::informational, "Kalvento", std::move(message), {"OK"}, std::nullopt};
}

DialogSpec confirmDialog(std::string message) {
    return {AlertStyle::warning,
            "Bevestig deze handeling",
            std::move(message),
            {"Bevestigen", "Annuleren"},
            std::nullopt};
}

DialogSpec promptDialog(std::string prompt, std::optional<std::string> defaultText) {
    return {AlertStyle::informational,
            "Kalvento",
            std::move(prompt),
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
