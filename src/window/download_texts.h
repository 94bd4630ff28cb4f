#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/desktop.h"

namespace kalvento::window {

// A size as the window shows it, in decimal units with a Dutch decimal comma: "512 bytes",
// "1 byte", "3,4 kB", "40,0 MB", "1,1 GB". One decimal, rounded; a value that rounds up to 1000
// of a unit is shown in the next one ("1,0 MB", never "1000,0 kB").
std::string downloadSizeText(std::uint64_t bytes);

// What the download bar says of a transfer: "3,4 MB van 40,0 MB", or only what has arrived when
// the server gave no length.
std::string downloadProgressText(std::uint64_t received, std::optional<std::uint64_t> total);

// The question before a quit while downloads run, with their names; the first button keeps
// them running (and is the default), the second quits.
platform::DialogSpec downloadsQuitQuestion(const std::vector<std::string>& names);
// Whether the answer is to quit all the same.
bool downloadsQuitAnswer(const platform::DialogResult& result);

// The log's lines of a download's other ends.
std::string downloadCancelledAtQuitLogLine(const std::string& name);
std::string downloadCancelledLogLine(const std::string& name);
std::string downloadLeftBehindLogLine(const std::string& name);
std::string downloadToBrowserLogLine(const std::string& address);

// Why the session should not end yet, while a download runs (the desktop may show it at logout).
constexpr const char* kDownloadsInhibitReason = "Kalvento downloadt nog een bestand.";

}  // namespace kalvento::window
