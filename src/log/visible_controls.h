#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace kalvento::log {

// The form a line takes in server.log, so that reading the log in a terminal
// (cat, tail) runs nothing a server wrote: no escape sequence, title change
// or bell. Tab and line feed stay (a line feed inside a message is a line
// break of the log), CR LF becomes a line feed; every other C0 character
// (NUL, a lone CR, ESC, BEL, ...) and DEL become \xHH, the C1 characters
// U+0080..U+009F \u00HH, with upper-case hexadecimal digits. So that every
// such form in the log stands for a control character, a backslash the text
// itself has right before one (the four characters \x1B, or \u009B) becomes
// \x5C. Everything else stays byte for byte. Expects valid UTF-8; other bytes
// pass unchanged.
void appendWithVisibleControls(std::string& out, std::string_view text);
std::string withVisibleControls(std::string_view text);

// The pieces of that rule, for the pipe decoder, which applies it while it
// decodes so that a flood of output is read once.
namespace visible {

// The index of the first byte at or after from that is not plain ASCII text:
// a byte of 0x80 or more, or one the rule may change (a C0 byte but line
// feed, DEL, a backslash); text.size() when there is none. A tab may stop it
// too (it stays as it is).
std::size_t nextNotPlain(std::string_view text, std::size_t from);

// text[at] is such an ASCII byte: appends its form (or itself, when it stays)
// and returns the index after it.
std::size_t appendAsciiAt(std::string& out, std::string_view text, std::size_t at);

// Whether the two bytes lead, second are a C1 character, and its form.
inline bool isC1(unsigned char lead, unsigned char second) {
    return lead == 0xC2 && second >= 0x80 && second <= 0x9F;
}
void appendC1(std::string& out, unsigned char second);

}  // namespace visible

}  // namespace kalvento::log
