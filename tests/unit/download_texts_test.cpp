// What the window says of downloads: sizes, the bar's rows, the quit's question, the log's lines.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "window/download_bar.h"
#include "window/download_texts.h"

namespace kalvento::window {
namespace {

TEST(DownloadTexts, SizesInDecimalUnitsWithADutchComma) {
    struct Case {
        std::uint64_t bytes;
        const char* text;
    };
    const Case cases[] = {
        {0, "0 bytes"},
        {1, "1 byte"},
        {999, "999 bytes"},
        {1000, "1,0 kB"},
        {3449, "3,4 kB"},
        {3450, "3,5 kB"},  // half up
        {999'949, "999,9 kB"},
        {999'950, "1,0 MB"},  // never "1000,0 kB"
        {3'400'000, "3,4 MB"},
        {41'943'040, "41,9 MB"},  // 40 MiB
        {1'073'741'824, "1,1 GB"},
        {18'446'744'073'709'551'615ULL, "18446,7 PB"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(downloadSizeText(c.bytes), c.text) << c.bytes;
    }
}

TEST(DownloadTexts, ARowShowsBytesOfTheTotalOrPulsesWithoutOne) {
    struct Case {
        DownloadRow row;
        std::optional<double> fraction;
        const char* text;
    };
    const Case cases[] = {
        {{nullptr, "rapport.csv", 3'400'000, 40'000'000}, 0.085, "3,4 MB van 40,0 MB"},
        {{nullptr, "rapport.csv", 0, 40'000'000}, 0.0, "0 bytes van 40,0 MB"},
        {{nullptr, "stroom.bin", 512, std::nullopt}, std::nullopt, "512 bytes"},
        {{nullptr, "leeg.bin", 0, 0}, std::nullopt, "0 bytes van 0 bytes"},
        // More than announced (the length counted something else): a full bar, never more.
        {{nullptr, "groot.bin", 20, 10}, 1.0, "20 bytes van 10 bytes"},
        {{nullptr, "groot.bin", 10, 10, true}, 1.0, "Controleren…"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(downloadFraction(c.row), c.fraction) << c.text;
        EXPECT_EQ(downloadRowText(c.row), c.text);
    }
}

TEST(DownloadTexts, TheQuitQuestionNamesTheFilesAndKeepsThemByDefault) {
    const platform::DialogSpec one = downloadsQuitQuestion({"rapport.csv"});
    EXPECT_EQ(one.informativeText,
              "Er wordt nog een bestand gedownload: rapport.csv. Toch afsluiten?");
    EXPECT_EQ(one.buttons, (std::vector<std::string>{"Doorgaan met downloaden", "Afsluiten"}));
    EXPECT_EQ(one.style, platform::AlertStyle::warning);
    EXPECT_EQ(downloadsQuitQuestion({"a.csv", "b.pdf"}).informativeText,
              "Er worden nog 2 bestanden gedownload: a.csv, b.pdf. Toch afsluiten?");

    struct Case {
        int button;
        bool quit;
    };
    // The first button, Escape and the window's close all keep the downloads.
    for (const Case& c : {Case{0, false}, Case{1, true}, Case{-1, false}}) {
        EXPECT_EQ(downloadsQuitAnswer({c.button, ""}), c.quit) << c.button;
    }
}

TEST(DownloadTexts, LogLines) {
    EXPECT_EQ(downloadCancelledAtQuitLogLine("rapport.csv"),
              "Download van rapport.csv afgebroken bij het afsluiten.");
    EXPECT_EQ(downloadCancelledLogLine("rapport.csv"), "Download van rapport.csv geannuleerd.");
    EXPECT_EQ(downloadLeftBehindLogLine("rapport.csv"),
              "Onvoltooide download rapport.csv van een eerdere start opgeruimd.");
    EXPECT_EQ(downloadToBrowserLogLine("https://x.example/r.csv"),
              "Download vanuit het appvenster verwijst naar een andere site en is aan de browser "
              "gegeven: https://x.example/r.csv");
}

}  // namespace
}  // namespace kalvento::window
