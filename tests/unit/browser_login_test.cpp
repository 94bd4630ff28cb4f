#include <gtest/gtest.h>

#include <regex>
#include <string>

#include "launcher/browser_login.h"

namespace kalvento {
namespace {

using launcher::BrowserLogin;

TEST(BrowserLogin, MacIsTheServersHmacOverNonceAndExpiry) {
    // The same vector is in tests/fixtures/server_smoke_test.js, computed there by Node.
    struct Case {
        const char* session;
        const char* nonce;
        std::int64_t expires;
        const char* mac;
    };
    const Case cases[] = {
        {"00112233445566778899aabbccddeeff", "0123456789abcdef0123456789abcdef", 1800000000,
         "8464205675ed838556fbc5e66e8704b82f4edb845774151c6b51767c9342bae1"},
        {"ffeeddccbbaa99887766554433221100", "fedcba9876543210fedcba9876543210", 1767225600,
         "66a308153fc47275d62f62e069c517a658785885d38c35a4748d7537713d8b30"},
    };
    for (const Case& row : cases) {
        EXPECT_EQ(launcher::browserLoginMac(row.session, row.nonce, row.expires), row.mac)
            << row.nonce;
    }
}

TEST(BrowserLogin, FreshNonceAMinuteAndItsMac) {
    const std::string session = "00112233445566778899aabbccddeeff";
    BrowserLogin first = launcher::makeBrowserLogin(session, 1800000000);
    BrowserLogin second = launcher::makeBrowserLogin(session, 1800000000);
    EXPECT_TRUE(std::regex_match(first.nonce, std::regex("[0-9a-f]{32}"))) << first.nonce;
    EXPECT_NE(first.nonce, second.nonce);
    EXPECT_EQ(first.expires, 1800000060);
    EXPECT_EQ(first.mac, launcher::browserLoginMac(session, first.nonce, first.expires));
}

TEST(BrowserLogin, PagePostsTheThreeFieldsAndHoldsNoSecret) {
    const std::string session = "00112233445566778899aabbccddeeff";
    const BrowserLogin login{
        .nonce = "0123456789abcdef0123456789abcdef",
        .expires = 1800000000,
        .mac = launcher::browserLoginMac(session, "0123456789abcdef0123456789abcdef", 1800000000)};
    const std::string page = launcher::browserLoginPage("http://127.0.0.1:3213", login);
    const char* expected[] = {
        "<html lang=\"nl\">",
        "<form id=\"kalvento-login\" method=\"post\" "
        "action=\"http://127.0.0.1:3213/api/launcher/login\">",
        "<input type=\"hidden\" name=\"nonce\" value=\"0123456789abcdef0123456789abcdef\">",
        "<input type=\"hidden\" name=\"expires\" value=\"1800000000\">",
        "<input type=\"hidden\" name=\"mac\" "
        "value=\"8464205675ed838556fbc5e66e8704b82f4edb845774151c6b51767c9342bae1\">",
        // Without scripts the user presses the button.
        "<button type=\"submit\">Kalvento openen</button>",
        "<script>document.getElementById('kalvento-login').submit();</script>",
    };
    for (const char* part : expected) {
        EXPECT_NE(page.find(part), std::string::npos) << part << "\n" << page;
    }
    EXPECT_EQ(page.find(session), std::string::npos);
    // An address is escaped as the attribute value it becomes.
    EXPECT_NE(launcher::browserLoginPage("http://127.0.0.1:1/\"><x", login)
                  .find("action=\"http://127.0.0.1:1/&quot;&gt;&lt;x/api/launcher/login\""),
              std::string::npos);
}

TEST(BrowserHandOver, ALoginOnlyForAServerThatRefusesWithoutTheSession) {
    using launcher::BrowserHandOver;
    const std::pair<std::optional<unsigned>, BrowserHandOver> cases[] = {
        {401, BrowserHandOver::login},
        {std::nullopt, BrowserHandOver::login},  // no answer in time: the contract's server
        {200, BrowserHandOver::address},         // the whole app without a cookie
        {404, BrowserHandOver::address},         // knows no such path
        {405, BrowserHandOver::address},
        {403, BrowserHandOver::address},
        {500, BrowserHandOver::address},
    };
    for (const auto& [status, expected] : cases) {
        EXPECT_EQ(launcher::browserHandOverFor(status), expected) << status.value_or(0);
    }
}

}  // namespace
}  // namespace kalvento
