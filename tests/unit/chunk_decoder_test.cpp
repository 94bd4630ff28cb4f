#include "log/chunk_decoder.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace kalvento::log {
namespace {

#define REPLACEMENT "\xEF\xBF\xBD"

struct DecodeCase {
    const char* name;
    std::vector<std::string> reads;
    std::vector<std::optional<std::string>> messages;  // one per read
    std::optional<std::string> atEnd;
};

// Each read of a pipe is one message: never split into lines, never joined with the next read
// except for a character cut off at its end.
const DecodeCase kDecodeCases[] = {
    {"line with its LF", {"word\n"}, {"word"}, std::nullopt},
    {"only LFs give an empty message", {"\n\n\n"}, {""}, std::nullopt},
    {"empty read gives nothing", {""}, {std::nullopt}, std::nullopt},
    {"two lines in one read stay one message", {"een\ntwee\n"}, {"een\ntwee"}, std::nullopt},
    {"spaces and tabs stay", {"  blanks \t\n"}, {"  blanks \t"}, std::nullopt},
    {"CRLF trimmed at the ends, a line break inside", {"\r\nA\r\nB\r\n"}, {"A\nB"}, std::nullopt},
    {"VT and FF are breaks too, visible inside", {"\v\fx\fy\f"}, {"x\\x0Cy"}, std::nullopt},
    {"U+2028, U+2029 and U+0085 trimmed at the ends; inside, U+0085 is visible",
     {"\u2028a\u0085b\u2028c\u2029\u0085"},
     {"a\\u0085b\u2028c"},
     std::nullopt},
    // The log's visible form of control characters (withVisibleControls), made while decoding.
    {"ESC, BEL, a lone CR and DEL inside a read",
     {"\x1B]0;titel\x07 \x1B[31mrood 100%\r50%\x7F\n"},
     {"\\x1B]0;titel\\x07 \\x1B[31mrood 100%\\x0D50%\\x7F"},
     std::nullopt},
    {"NUL", {std::string("a\0b\n", 4)}, {"a\\x00b"}, std::nullopt},
    {"C1 CSI split over two reads", {"x\xC2", "\x9B[2J"}, {"x", "\\u009B[2J"}, std::nullopt},
    {"the text of an escape gets its backslash visible",
     {"pad C:\\x1B\\ \\x41\n"},
     {"pad C:\\x5Cx1B\\ \\x41"},
     std::nullopt},
    {"a control right after an invalid byte", {"\xFF\x1B"}, {REPLACEMENT "\\x1B"}, std::nullopt},
    {"a long plain run with a control at its end",
     {std::string(40, 'a') + "\x01"},
     {std::string(40, 'a') + "\\x01"},
     std::nullopt},
    {"a line written in two pieces gives two messages",
     {"hal", "lo\n"},
     {"hal", "lo"},
     std::nullopt},
    {"two-byte character split over two reads",
     {"caf\xC3", "\xA9\n"},
     {"caf", "\xC3\xA9"},
     std::nullopt},
    {"read that is only the start of a character gives nothing",
     {"\xE2", "\x82\xAC"},
     {std::nullopt, "\xE2\x82\xAC"},
     std::nullopt},
    {"emoji split over three reads",
     {"\xF0\x9F", "\x98", "\x80!"},
     {std::nullopt, std::nullopt, "\xF0\x9F\x98\x80!"},
     std::nullopt},
    {"empty read keeps the held bytes",
     {"\xC3", "", "\xA9"},
     {std::nullopt, std::nullopt, "\xC3\xA9"},
     std::nullopt},
    {"break before a held character is trimmed",
     {"a\n\xC3", "\xA9"},
     {"a", "\xC3\xA9"},
     std::nullopt},
    {"0xFF",
     {"a\xFF"
      "b"},
     {"a" REPLACEMENT "b"},
     std::nullopt},
    {"lone continuation byte", {"\x80"}, {REPLACEMENT}, std::nullopt},
    {"overlong C0 AF", {"\xC0\xAF"}, {REPLACEMENT REPLACEMENT}, std::nullopt},
    {"overlong E0 80 AF", {"\xE0\x80\xAF"}, {REPLACEMENT REPLACEMENT REPLACEMENT}, std::nullopt},
    {"surrogate ED A0 80", {"\xED\xA0\x80"}, {REPLACEMENT REPLACEMENT REPLACEMENT}, std::nullopt},
    {"above U+10FFFF",
     {"\xF4\x90\x80\x80"},
     {REPLACEMENT REPLACEMENT REPLACEMENT REPLACEMENT},
     std::nullopt},
    {"highest code point is valid", {"\xF4\x8F\xBF\xBF"}, {"\xF4\x8F\xBF\xBF"}, std::nullopt},
    {"truncated sequence inside a read is one replacement",
     {"\xE2\x82x"},
     {REPLACEMENT "x"},
     std::nullopt},
    {"held start that the next read does not continue",
     {"\xE2\x82", "x"},
     {std::nullopt, REPLACEMENT "x"},
     std::nullopt},
    {"character never completed at the end", {"ok\xE2\x82"}, {"ok"}, REPLACEMENT},
};

TEST(Utf8ChunkDecoder, DecodesEachReadAsOneMessage) {
    for (const DecodeCase& c : kDecodeCases) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(c.reads.size(), c.messages.size());
        Utf8ChunkDecoder decoder;
        for (std::size_t i = 0; i < c.reads.size(); ++i) {
            EXPECT_EQ(decoder.messageFor(c.reads[i]), c.messages[i]) << "read " << i;
        }
        EXPECT_EQ(decoder.finish(), c.atEnd);
        EXPECT_EQ(decoder.finish(), std::nullopt) << "finish() twice";
    }
}

TEST(Utf8ChunkDecoder, EachPipeHasItsOwnHeldBytes) {
    Utf8ChunkDecoder out;
    Utf8ChunkDecoder err;
    EXPECT_EQ(out.messageFor("\xC3"), std::nullopt);
    EXPECT_EQ(err.messageFor("fout\n"), "fout");
    EXPECT_EQ(out.messageFor("\xA9"), "\xC3\xA9");
}

TEST(TrimNewlines, TrimsOnlyBreaksAtBothEnds) {
    struct Case {
        std::string input;
        std::string expected;
    };
    const Case cases[] = {
        {"", ""},         {"\u2028", ""}, {"\n\r\u2028x y\t\u2029\u0085", "x y\t"},
        {"a\nb", "a\nb"}, {"\n \n", " "}, {"\t\n", "\t"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(trimNewlines(c.input), c.expected) << "input: " << c.input;
    }
}

}  // namespace
}  // namespace kalvento::log
