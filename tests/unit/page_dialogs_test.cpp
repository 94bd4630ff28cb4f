#include "window/page_dialogs.h"

#include <gtest/gtest.h>

namespace kalvento::window {
namespace {

using platform::AlertStyle;
using platform::DialogResult;
using platform::DialogSpec;

TEST(PageDialogs, Specs) {
    struct Case {
        DialogSpec actual;
        DialogSpec expected;
    };
    const Case cases[] = {
        {alertDialog("Opgeslagen."),
         {AlertStyle::informational, "Kalvento", "Opgeslagen.", {"OK"}, std::nullopt}},
        {confirmDialog("Alles wissen?"),
         {AlertStyle::warning,
          "Bevestig deze handeling",
          "Alles wissen?",
          {"Bevestigen", "Annuleren"},
          std::nullopt}},
        {promptDialog("Naam:", "Jansen"),
         {AlertStyle::informational, "Kalvento", "Naam:", {"OK", "Annuleren"}, "Jansen"}},
        {promptDialog("Naam:", std::nullopt),
         {AlertStyle::informational, "Kalvento", "Naam:", {"OK", "Annuleren"}, ""}},
        {beforeUnloadDialog("Kies nu!"),
         {AlertStyle::warning,
          "Bevestig deze handeling",
          "Deze pagina vraagt of u haar wilt verlaten. Wijzigingen die u hebt aangebracht, "
          "worden mogelijk niet opgeslagen.",
          {"Verlaten", "Blijven"},
          std::nullopt}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.actual, c.expected) << c.expected.informativeText;
    }
}

TEST(PageDialogs, ALongTextEndsAtTheLimitOnACharactersStart) {
    const std::string ellipsis = "\u2026";
    const std::string euro = "\u20AC";  // three bytes
    const std::string atLimit(pageTextLimit, 'a');
    // The euro sign would straddle the limit: it goes as a whole.
    const std::string straddling = std::string(pageTextLimit - 1, 'a') + euro + "b";
    struct Case {
        const char* what;
        std::string message;
        std::string shown;
    };
    const Case cases[] = {
        {"up to the limit, whole", atLimit, atLimit},
        {"one byte more", atLimit + "b", atLimit + ellipsis},
        {"a character across the limit", straddling,
         std::string(pageTextLimit - 1, 'a') + ellipsis},
        {"a mebibyte", std::string(1 << 20, 'x'), std::string(pageTextLimit, 'x') + ellipsis},
        {"a short one", "Opgeslagen.", "Opgeslagen."},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(alertDialog(c.message).informativeText, c.shown) << c.what;
        EXPECT_EQ(confirmDialog(c.message).informativeText, c.shown) << c.what;
        EXPECT_EQ(promptDialog(c.message, "Jansen").informativeText, c.shown) << c.what;
    }
}

TEST(PageDialogs, Answers) {
    struct Case {
        DialogResult result;
        bool confirmed;
        std::optional<std::string> prompted;
        bool leave;
    };
    const Case cases[] = {
        {{0, "Jansen"}, true, "Jansen", true},
        {{0, ""}, true, "", true},
        {{1, "Jansen"}, false, std::nullopt, false},
        {{-1, "Jansen"}, false, std::nullopt, false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(confirmAnswer(c.result), c.confirmed) << c.result.button;
        EXPECT_EQ(promptAnswer(c.result), c.prompted) << c.result.button;
        EXPECT_EQ(beforeUnloadAnswer(c.result), c.leave) << c.result.button;
    }
}

}  // namespace
}  // namespace kalvento::window
