#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "launcher/command_line.h"

namespace kalvento::launcher {
namespace {

TEST(CommandLine, OnlyHelpAndVersionAreAnsweredEverythingElseStarts) {
    using Request = CommandLineRequest;
    struct Case {
        std::vector<std::string_view> arguments;
        Request request;
    };
    const Case cases[] = {
        {{}, Request::start},
        {{"--help"}, Request::help},
        {{"--version"}, Request::version},
        // The first of the two wins, wherever it stands among ignored ones.
        {{"--version", "--help"}, Request::version},
        {{"bestand.csv", "--help"}, Request::help},
        {{"--onbekend", "--version"}, Request::version},
        // Not these two: ignored, as every argument was before.
        {{"-h"}, Request::start},
        {{"-v"}, Request::start},
        {{"--HELP"}, Request::start},
        {{"--help=ja"}, Request::start},
        {{"--versions"}, Request::start},
        {{"help"}, Request::start},
        {{"--gapplication-service"}, Request::start},
        {{"http://127.0.0.1:3210/"}, Request::start},
        // After "--" an argument is an operand, not an option.
        {{"--", "--help"}, Request::start},
        {{"--version", "--", "--help"}, Request::version},
    };
    for (const Case& c : cases) {
        std::string shown;
        for (std::string_view argument : c.arguments) {
            shown += std::string(argument) + " ";
        }
        EXPECT_EQ(commandLineRequest(c.arguments), c.request) << shown;
    }
}

TEST(CommandLine, TheUsageNamesTheOptionsAndFitsATerminal) {
    const std::string usage = usageText();
    for (const char* part : {"Gebruik: kalvento", "--help", "--version",
                             "ADMIN_DESKTOP_STORAGE_ROOT", "man kalvento"}) {
        EXPECT_NE(usage.find(part), std::string::npos) << part;
    }
    // Read in a terminal: no line wider than 80 columns, and one line feed at the end.
    std::size_t start = 0;
    while (start < usage.size()) {
        std::size_t end = usage.find('\n', start);
        ASSERT_NE(end, std::string::npos) << "the last line lacks its line feed";
        EXPECT_LE(end - start, 80u) << usage.substr(start, end - start);
        start = end + 1;
    }
}

}  // namespace
}  // namespace kalvento::launcher
