#include <gtest/gtest.h>

#include <string>

#include "launcher/desktop_open.h"

namespace kalvento::launcher {
namespace {

struct OpenFailureCase {
    const char* uri;
    const char* reason;
    OpenFailureReport expected;
};

TEST(OpenFailure, NamesWhatCouldNotBeOpened) {
    const OpenFailureCase cases[] = {
        {"http://127.0.0.1:3210",
         "Operation not supported",
         {"Kalvento kon \u201chttp://127.0.0.1:3210\u201d niet openen.\n\nOperation not supported",
          "Openen van http://127.0.0.1:3210 mislukt: Operation not supported"}},
        // A folder by its path as the user knows it, not as an encoded URI.
        {"file:///home/anna/Kalvento%20data/backups",
         "No application is registered as handling this file",
         {"Kalvento kon \u201c/home/anna/Kalvento data/backups\u201d niet openen.\n\n"
          "No application is registered as handling this file",
          "Openen van /home/anna/Kalvento data/backups mislukt: No application is registered as "
          "handling this file"}},
        // Without a reason, nothing dangles.
        {"mailto:info@example.org",
         "",
         {"Kalvento kon \u201cmailto:info@example.org\u201d niet openen.",
          "Openen van mailto:info@example.org mislukt."}},
        // A file URI that is no local path stays as it came.
        {"file://server/share",
         "x",
         {"Kalvento kon \u201cfile://server/share\u201d niet openen.\n\nx",
          "Openen van file://server/share mislukt: x"}},
    };
    for (const OpenFailureCase& c : cases) {
        OpenFailureReport report = describeOpenFailure(c.uri, c.reason);
        EXPECT_EQ(report.alertText, c.expected.alertText) << c.uri;
        EXPECT_EQ(report.logLine, c.expected.logLine) << c.uri;
    }
}

}  // namespace
}  // namespace kalvento::launcher
