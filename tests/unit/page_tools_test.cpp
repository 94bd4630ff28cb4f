#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "window/find_bar.h"
#include "window/spelling.h"

namespace kalvento::window {
namespace {

using Tags = std::vector<std::string>;

// GLib lists a locale as "nl_NL.UTF-8", "nl_NL", "nl.UTF-8", "nl", "C".
Tags localeOf(const std::string& tag) {
    std::string language = tag.substr(0, tag.find('_'));
    Tags names = {tag + ".UTF-8", tag};
    if (language != tag) {
        names.insert(names.end(), {language + ".UTF-8", language});
    }
    names.push_back("C");
    return names;
}

TEST(SpellingLanguages, TheUsersLanguageWhenItHasADictionaryElseDutch) {
    struct Case {
        const char* what;
        Tags localeNames;
        Tags dictionaries;
        Tags expected;
    };
    const Tags everyDutch = {"nl", "nl_NL", "nl_BE"};
    const Case cases[] = {
        {"Dutch locale", localeOf("nl_NL"), everyDutch, {"nl_NL"}},
        {"Flemish locale", localeOf("nl_BE"), everyDutch, {"nl_BE"}},
        {"regional form missing: the plain language", localeOf("nl_SR"), {"nl"}, {"nl"}},
        {"English locale with its dictionary", localeOf("en_US"), {"en_US", "nl_NL"}, {"en_US"}},
        {"English locale without one: Dutch", localeOf("en_GB"), {"en_US", "nl_NL"}, {"nl_NL"}},
        {"C locale: Dutch", {"C.UTF-8", "C"}, {"en_US", "nl_NL"}, {"nl_NL"}},
        {"POSIX locale: Dutch", {"POSIX"}, {"nl"}, {"nl"}},
        {"Dutch only as the plain language", {"C"}, {"nl", "nl_BE"}, {"nl"}},
        {"no dictionary at all", localeOf("de_DE"), {}, {}},
        {"no Dutch dictionary either", localeOf("de_DE"), {"en_US"}, {}},
        {"modifier and codeset stripped", {"de_DE.ISO-8859-15@euro", "C"}, {"de_DE"}, {"de_DE"}},
        {"two languages, in the user's order",
         {"fy_NL", "fy", "de_DE", "de", "nl_NL", "nl", "C"},
         {"nl_NL", "de_DE", "fy_NL"},
         {"fy_NL", "de_DE", "nl_NL"}},
        {"one form per language", {"nl_BE", "nl_NL", "nl", "C"}, everyDutch, {"nl_BE"}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(chooseSpellingLanguages(c.localeNames, c.dictionaries), c.expected) << c.what;
    }
}

TEST(FindStatus, CountsOrSaysNothingWasFound) {
    EXPECT_EQ(findStatusText(0, false), "Niet gevonden");
    EXPECT_EQ(findStatusText(1, false), "1 overeenkomst");
    EXPECT_EQ(findStatusText(2, false), "2 overeenkomsten");
    EXPECT_EQ(findStatusText(findMatchLimit, false), "1000 overeenkomsten");
    EXPECT_EQ(findStatusText(0, true), "Meer dan 1000 overeenkomsten");
}

}  // namespace
}  // namespace kalvento::window
