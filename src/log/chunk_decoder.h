#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace kalvento::log {

// Removes line breaks from both ends of a message: U+000A..U+000D, U+0085, U+2028 and U+2029.
// Spaces and tabs stay, and so do breaks inside the message.
std::string trimNewlines(std::string_view utf8);

// Turns the raw bytes of one pipe into valid UTF-8 for the log, one read at a time. A read is never
// split into lines nor joined with the next one; only a character cut off at the end of a read is
// held back and put in front of the next read. Use one decoder per pipe.
class Utf8ChunkDecoder {
  public:
    // The message for one read: nullopt for an empty read or when all of it is the start of an
    // incomplete character, otherwise the text with line breaks trimmed at both ends (possibly
    // empty), in the log's visible form (withVisibleControls: a control character inside becomes
    // \xHH or \u00HH). Invalid byte sequences become U+FFFD, one per maximal invalid subpart.
    std::optional<std::string> messageFor(std::string_view chunk);

    // At the end of the stream: U+FFFD for a character that never completed, or nullopt.
    std::optional<std::string> finish();

  private:
    std::string pending_;
};

}  // namespace kalvento::log
