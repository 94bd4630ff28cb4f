#pragma once

#include <string>

namespace kalvento::launcher {

// A random version-4 UUID in its canonical upper-case form, 36 characters.
std::string makeRandomUUID();
// The per-run secret shared with the local server: the UUID without its hyphens,
// 32 characters of 0-9 and A-F. Never written to disk or to the log.
std::string makeLauncherToken();
// 128 random bits as 32 lower-case hexadecimal characters.
std::string makeRandomHex();
// The per-run secret of the window's session with the local server (its
// kalvento_session cookie): 32 lower-case hexadecimal characters. Never
// written to disk or to the log.
std::string makeLauncherSession();

}  // namespace kalvento::launcher
