#include "log/visible_controls.h"

#include <gtest/gtest.h>

#include <string>

namespace kalvento::log {
namespace {

using namespace std::string_literals;

struct Case {
    const char* name;
    std::string text;
    std::string logged;
};

const Case kCases[] = {
    {"plain text stays", "GET /api/klanten 200 12 ms", "GET /api/klanten 200 12 ms"},
    {"tab and line feed stay", "a\tb\nc\n", "a\tb\nc\n"},
    {"CR LF is a line break", "een\r\ntwee", "een\ntwee"},
    {"a lone CR", "100%\r 50%", "100%\\x0D 50%"},
    {"CR CR LF: the first CR is lone", "a\r\r\nb", "a\\x0D\nb"},
    {"CR at the very end", "a\r", "a\\x0D"},
    {"NUL", "a\0b"s, "a\\x00b"},
    {"ANSI colour", "\x1B[31mrood\x1B[0m", "\\x1B[31mrood\\x1B[0m"},
    {"OSC title with BEL", "\x1B]0;gekaapt\x07", "\\x1B]0;gekaapt\\x07"},
    {"backspace, vertical tab, form feed", "\b\v\f", "\\x08\\x0B\\x0C"},
    {"unit separator and DEL", "\x1F\x7F", "\\x1F\\x7F"},
    {"C1: NEL, CSI, the last one", "\u0085\u009B[2J\u009F", "\\u0085\\u009B[2J\\u009F"},
    {"C1 OSC inside a word", "x\u009Dy", "x\\u009Dy"},
    {"U+00A0 and U+00C2 stay", "\u00A0\u00C2\u00C2\u0080", "\u00A0\u00C2\u00C2\\u0080"},
    {"other characters stay byte for byte", "Café € ✓ 😀 \u2028 \u202E", "Café € ✓ 😀 \u2028 \u202E"},
    {"invalid UTF-8 passes unchanged", "\xC2 \xFF \xC2", "\xC2 \xFF \xC2"},
    // Every \xHH and \u00HH of these ranges stands for a control character.
    {"a backslash before a form becomes \\x5C", "\\x1B \\u009B \\x5C \\x7F",
     "\\x5Cx1B \\x5Cu009B \\x5Cx5C \\x5Cx7F"},
    {"other backslashes stay", "C:\\Users \\n \\x09 \\x0A \\x41 \\x1b \\u00A0 \\u0085a \\",
     "C:\\Users \\n \\x09 \\x0A \\x41 \\x1b \\u00A0 \\x5Cu0085a \\"},
    {"a form cut off at the end is no form", "\\x1 \\u009", "\\x1 \\u009"},
    {"a backslash before a real control", "\\\x1B", "\\\\x1B"},
    {"empty", "", ""},
};

TEST(VisibleControls, TableOfCases) {
    for (const Case& c : kCases) {
        EXPECT_EQ(withVisibleControls(c.text), c.logged) << c.name;
    }
}

TEST(VisibleControls, EveryByteOfALongTextIsLookedAt) {
    // Plain text is skipped 64, 16 or 8 bytes at a time: a control, a C1
    // character and a backslash form at any place, and right at the end, are
    // still found.
    constexpr std::size_t kLength = 150;
    for (std::size_t at = 0; at + 2 <= kLength; ++at) {
        const std::string before(at, 'a');
        const std::string after(kLength - at - 2, 'b');
        EXPECT_EQ(withVisibleControls(before + "\x1B\n" + after), before + "\\x1B\n" + after)
            << "at " << at;
        EXPECT_EQ(withVisibleControls(before + "\u009B" + after), before + "\\u009B" + after)
            << "at " << at;
    }
    const std::string plain = std::string(100, 'p') + "\t\n" + std::string(100, 'q');
    EXPECT_EQ(withVisibleControls(plain), plain);
}

TEST(VisibleControls, AppendsToWhatIsThere) {
    std::string out = "begin ";
    appendWithVisibleControls(out, "\a einde");
    EXPECT_EQ(out, "begin \\x07 einde");
}

}  // namespace
}  // namespace kalvento::log
