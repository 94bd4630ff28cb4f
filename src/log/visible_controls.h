#pragma once

#include <string>
#include <string_view>

namespace kalvento::log {

// The form a log line takes in server.log, so that reading the log in a
// terminal (cat, tail) runs nothing a server wrote: no escape sequence, title
// change or bell. Tab and line feed stay (a line feed inside a message is a
// line break of the log), CR LF becomes a line feed; every other C0 character
// (NUL, a lone CR, ESC, BEL, ...) and DEL become \xHH, the C1 characters
// U+0080..U+009F \u00HH, with upper-case hexadecimal digits. So that every
// such form in the log stands for a control character, a backslash the text
// itself has right before one (the six characters \x1B, or \u009B) becomes
// \x5C. Everything else stays byte for byte. Expects valid UTF-8; other bytes
// pass unchanged.
void appendWithVisibleControls(std::string& out, std::string_view text);
std::string withVisibleControls(std::string_view text);

}  // namespace kalvento::log
