#include "platform/dialog_text.h"

#include <gtest/gtest.h>

namespace kalvento::platform {
namespace {

TEST(DialogText, OnlyWhatALabelShowsAtOnceAndOnScreenGoesInTheLabel) {
    std::string euros;
    for (int i = 0; i < 80; ++i) {
        euros += "\u20AC";  // 80 characters, 240 bytes
    }
    std::string words;
    for (int i = 0; i < 166; ++i) {
        words += "woord ";  // 996 bytes
    }
    std::string lines;
    for (int i = 0; i < 19; ++i) {
        lines += "regel\n";
    }
    struct Case {
        const char* what;
        std::string text;
        bool label;
    };
    const Case cases[] = {
        {"a sentence", "De pagina kon niet worden afgedrukt.", true},
        {"empty", "", true},
        {"1000 bytes of words", words + "eind", true},
        {"1001 bytes", words + "einde", false},
        {"20 lines", lines + "regel", true},
        {"21 lines", lines + "regel\nregel", false},
        {"a run of 80 characters", std::string(80, 'x') + " einde", true},
        {"a run of 81", std::string(81, 'x') + " einde", false},
        {"80 characters of three bytes", euros, true},
        {"81 of them", euros + "\u20AC", false},
        {"runs broken by spaces, tabs and lines",
         std::string(80, 'x') + " " + std::string(80, 'x') + "\t" + std::string(80, 'x') + "\n" +
             std::string(80, 'x'),
         true},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(fitsTheDialogsLabel(c.text), c.label) << c.what;
    }
}

TEST(DialogText, TheParagraphsThatBreakAnywhereHoldALongRun) {
    const std::string run(81, 'x');
    struct Case {
        const char* what;
        std::string text;
        std::vector<std::size_t> paragraphs;
    };
    const Case cases[] = {
        {"words only", "Regel een.\nRegel twee.", {}},
        {"a run of 80 characters", std::string(80, 'x') + "\nregel", {}},
        {"the first paragraph", run + "\nregel", {0}},
        {"the third, with words before it", "a\nb\nBegin " + run + " einde", {2}},
        {"two runs, one paragraph", run + " " + run + "\nregel\n" + run, {0, 2}},
        {"a run ended by a tab is two", std::string(50, 'x') + "\t" + std::string(50, 'x'), {}},
        {"after a blank line", "a\n\n" + run, {2}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(paragraphsWithLongRuns(c.text), c.paragraphs) << c.what;
    }
}

}  // namespace
}  // namespace kalvento::platform
