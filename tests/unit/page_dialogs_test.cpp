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
