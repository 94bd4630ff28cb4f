#pragma once

#include <cstddef>
#include <optional>
#include <string>

#include "platform/desktop.h"

namespace kalvento::window {

// The most of a page's text its dialog shows, in bytes: some three screenfuls, which the
// dialog lays out without holding up the window. A longer text ends there, with "…".
constexpr std::size_t pageTextLimit = 10000;

// The page's alert(), confirm(), prompt() and leave-page question as dialogs, and their answers.
platform::DialogSpec alertDialog(std::string message);
platform::DialogSpec confirmDialog(std::string message);
platform::DialogSpec promptDialog(std::string prompt, std::optional<std::string> defaultText);
// The page's own text is not shown, as in browsers: a page must not be able to word this question.
platform::DialogSpec beforeUnloadDialog(std::string message);

bool confirmAnswer(const platform::DialogResult& result);
// The entered text when confirmed (an empty text stays empty), nullopt when cancelled or closed.
std::optional<std::string> promptAnswer(const platform::DialogResult& result);
// Whether to leave the page.
bool beforeUnloadAnswer(const platform::DialogResult& result);

}  // namespace kalvento::window
