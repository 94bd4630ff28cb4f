// What a download is held against and where it may come from: the server's digest field, the
// source address, and the notice of a finished one.
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "window/download_digest.h"
#include "window/download_notification.h"
#include "window/download_source.h"

namespace kalvento::window {
namespace {

using Algorithm = DownloadDigest::Algorithm;

// sha-256 of "abc" and sha-512 of "abc", as RFC 9530 byte sequences.
constexpr const char* kSha256 = ":ungWv48Bz+pBQUDeXa4iI7ADYaOWF3qctBD/YfIAFa0=:";
constexpr const char* kSha512 =
    ":3a81oZNherrMQXNJriBBMRLm+k6JqX6iCp7u5ktV05ohkpkqJ0/BqDa6PCOj/uu9RU1EI2Q86A4qmslPpUyknw==:";

TEST(DownloadDigest, ReadsSha256ElseSha512FromTheStructuredField) {
    struct Case {
        std::string field;
        std::optional<Algorithm> expected;  // nullopt: nothing to check against
    };
    const std::string sha256 = std::string("sha-256=") + kSha256;
    const std::string sha512 = std::string("sha-512=") + kSha512;
    const Case cases[] = {
        {sha256, Algorithm::sha256},
        {"SHA-256=" + std::string(kSha256), Algorithm::sha256},
        {sha512, Algorithm::sha512},
        {sha512 + ", " + sha256, Algorithm::sha256},  // sha-256 wins wherever it stands
        {"unixsum=:AAAA:, " + sha256 + ";q=1", Algorithm::sha256},
        {"  " + sha256 + "  ", Algorithm::sha256},
        {"", std::nullopt},
        {"md5=:kAFQmDzST7DWlj99KOF/cg==:", std::nullopt},
        {"sha-256=ungWv48Bz+pBQUDeXa4iI7ADYaOWF3qctBD/YfIAFa0=", std::nullopt},  // not :..:
        {"sha-256=:AAAA:", std::nullopt},                                        // not 32 bytes
        {"sha-256=:ung*v48B:", std::nullopt},                                    // not base64
        {"sha-256", std::nullopt},
    };
    for (const Case& c : cases) {
        std::optional<DownloadDigest> digest = parseDigestField(c.field);
        ASSERT_EQ(digest.has_value(), c.expected.has_value()) << c.field;
        if (digest) {
            EXPECT_EQ(digest->algorithm, *c.expected) << c.field;
            EXPECT_EQ(digest->bytes.size(), *c.expected == Algorithm::sha256 ? 32u : 64u);
        }
    }
    const std::vector<std::uint8_t> bytes = parseDigestField(sha256)->bytes;
    EXPECT_EQ(std::vector<std::uint8_t>(bytes.begin(), bytes.begin() + 4),
              (std::vector<std::uint8_t>{0xba, 0x78, 0x16, 0xbf}));
}

TEST(DownloadDigest, ContentDigestFirstAndNothingUnderAContentCoding) {
    const std::string sha256 = std::string("sha-256=") + kSha256;
    const std::string sha512 = std::string("sha-512=") + kSha512;
    EXPECT_EQ(expectedDownloadDigest(sha256, sha512, "")->algorithm, Algorithm::sha256);
    EXPECT_EQ(expectedDownloadDigest("", sha512, "")->algorithm, Algorithm::sha512);
    EXPECT_EQ(expectedDownloadDigest("garbage", sha512, " identity ")->algorithm,
              Algorithm::sha512);
    // The engine saves decoded bytes, which a digest of the coded ones does not cover.
    EXPECT_FALSE(expectedDownloadDigest(sha256, sha512, "gzip"));
    EXPECT_FALSE(expectedDownloadDigest("", "", ""));
}

TEST(DownloadSource, OnlyTheLocalServerAndThePagesOwnDataAreFetched) {
    const std::optional<std::string> base = "http://127.0.0.1:3210";
    struct Case {
        const char* url;
        DownloadSourceDecision expected;
    };
    const Case cases[] = {
        {"http://127.0.0.1:3210/export/boekingen.csv", {true, std::nullopt}},
        {"data:text/plain,hallo", {true, std::nullopt}},
        {"DATA:text/plain,hallo", {true, std::nullopt}},
        {"blob:http://127.0.0.1:3210/5f0c", {true, std::nullopt}},
        {"blob:https://example.org/5f0c", {false, std::nullopt}},
        {"https://example.org/rapport.csv", {false, "https://example.org/rapport.csv"}},
        {"http://127.0.0.1:3211/export.csv", {false, "http://127.0.0.1:3211/export.csv"}},
        {"http://localhost:3210/export.csv", {false, "http://localhost:3210/export.csv"}},
        {"https://example.org:443/a b", {false, "https://example.org/a%20b"}},
        {"file:///etc/passwd", {false, std::nullopt}},
        {"ftp://example.org/x", {false, std::nullopt}},
        {"", {false, std::nullopt}},
    };
    for (const Case& c : cases) {
        const DownloadSourceDecision decided = decideDownloadSource(base, c.url);
        EXPECT_EQ(decided.fetch, c.expected.fetch) << c.url;
        EXPECT_EQ(decided.openExternally.value_or("-"), c.expected.openExternally.value_or("-"))
            << c.url;
    }
    // Before the port is known nothing is local, not even the page's data.
    EXPECT_EQ(decideDownloadSource(std::nullopt, "http://127.0.0.1:3210/x"),
              (DownloadSourceDecision{false, "http://127.0.0.1:3210/x"}));
}

TEST(DownloadNotification, SaysWhereTheFileIsAndOffersToOpenOrShowIt) {
    using Kind = platform::NotificationAction::Kind;
    const std::string uri = "file:///home/an/Downloads/boekingen%202.csv";
    const platform::NotificationSpec notice =
        downloadNotification("boekingen 2.csv", "Downloads", uri, "text/csv");
    EXPECT_EQ(notice.title, "Download voltooid");
    EXPECT_EQ(notice.body, "boekingen 2.csv staat in Downloads.");
    EXPECT_EQ(notice.defaultAction, (platform::NotificationAction{Kind::openURI, uri}));
    ASSERT_EQ(notice.buttons.size(), 1u);
    EXPECT_EQ(notice.buttons[0].first, "Map tonen");
    EXPECT_EQ(notice.buttons[0].second, (platform::NotificationAction{Kind::showItem, uri}));
    // One per download: a second file does not replace the first one's notice.
    EXPECT_NE(downloadNotification("a.csv", "Downloads", "file:///d/a.csv", "text/csv").id,
              downloadNotification("b.csv", "Downloads", "file:///d/b.csv", "text/csv").id);
}

// Names and content types as GIO gives them for the saved file on Debian 12.
TEST(DownloadNotification, AFileThatCanRunCodeIsOnlyEverShownInItsFolder) {
    struct Case {
        const char* name;
        const char* contentType;
        bool code;
    };
    const Case cases[] = {
        // Documents, also those whose types count as runnable text elsewhere.
        {"boekingen.csv", "text/csv", false},
        {"jaarrekening 2025.pdf", "application/pdf", false},
        {"notities.txt", "text/plain", false},
        {"export.json", "application/json", false},
        {"overzicht.html", "text/html", false},
        {"archief.tar.gz", "application/x-compressed-tar", false},
        {"rapport.exe.pdf", "application/pdf", false},
        {"rapport", "application/octet-stream", false},
        {"", "", false},
        // By name, also where GIO knows no type, in any case, with Windows' ignored ends.
        {"starter.desktop", "application/x-desktop", true},
        {"installeer.sh", "application/x-shellscript", true},
        {"opruimen.py", "text/x-python", true},
        {"omzetten.pl", "application/x-perl", true},
        {"taak.rb", "application/x-ruby", true},
        {"SETUP.EXE", "application/x-ms-dos-executable", true},
        {"setup.msi", "application/x-msi", true},
        {"start.bat", "application/octet-stream", true},
        {"start.cmd", "application/octet-stream", true},
        {"beheer.ps1", "application/octet-stream", true},
        {"macro.vbs", "text/vbscript", true},
        {"factuur.pdf.exe", "application/x-ms-dos-executable", true},
        {"factuur.exe. .", "application/octet-stream", true},
        {"Kalvento-x86_64.AppImage", "application/vnd.appimage", true},
        {"pakket.deb", "application/vnd.debian.binary-package", true},
        {"pakket.rpm", "application/x-rpm", true},
        {"app.flatpak", "application/vnd.flatpak", true},
        {"app.flatpakref", "application/vnd.flatpak.ref", true},
        {"app.snap", "application/vnd.snap", true},
        {"hulp.jar", "application/x-java-archive", true},
        {"start.jnlp", "application/x-java-jnlp-file", true},
        // By content: GIO reads the first bytes of a name that says nothing.
        {"rapport", "application/x-executable", true},
        {"rapport", "application/x-pie-executable", true},
        {"rapport", "application/x-sharedlib", true},
        {"rapport", "application/x-shellscript", true},
        {"rapport", "application/x-desktop", true},
        {".desktop", "application/x-desktop", true},
    };
    using Kind = platform::NotificationAction::Kind;
    const std::string uri = "file:///home/an/Downloads/bestand";
    const platform::NotificationAction show{Kind::showItem, uri};
    for (const Case& entry : cases) {
        SCOPED_TRACE(std::string(entry.name) + " " + entry.contentType);
        EXPECT_EQ(canRunCode(entry.name, entry.contentType), entry.code);
        const platform::NotificationSpec notice =
            downloadNotification(entry.name, "Downloads", uri, entry.contentType);
        const std::string where = std::string(entry.name) + " staat in Downloads.";
        ASSERT_EQ(notice.buttons.size(), 1u);
        EXPECT_EQ(notice.buttons[0], std::make_pair(std::string("Map tonen"), show));
        if (entry.code) {
            EXPECT_EQ(notice.defaultAction, show);
            EXPECT_EQ(notice.body,
                      where + " Kalvento opent het niet: het kan een programma starten.");
        } else {
            EXPECT_EQ(notice.defaultAction, (platform::NotificationAction{Kind::openURI, uri}));
            EXPECT_EQ(notice.body, where);
        }
    }
}

}  // namespace
}  // namespace kalvento::window
