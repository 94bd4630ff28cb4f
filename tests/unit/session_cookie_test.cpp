#include <gtest/gtest.h>
#include <libsoup/soup.h>

#include <string>

#include "server/server_contract.h"
#include "window/session_cookie.h"

namespace kalvento::window {
namespace {

TEST(SessionCookie, HostOnlySessionCookieForTheLocalServer) {
    SoupCookie* cookie = makeSessionCookie(
        {std::string(server::contract::sessionCookie), "00112233445566778899aabbccddeeff"});
    EXPECT_STREQ(soup_cookie_get_name(cookie), "kalvento_session");
    EXPECT_STREQ(soup_cookie_get_value(cookie), "00112233445566778899aabbccddeeff");
    EXPECT_STREQ(soup_cookie_get_domain(cookie), "127.0.0.1");  // no leading dot: this host only
    EXPECT_STREQ(soup_cookie_get_path(cookie), "/");
    EXPECT_EQ(soup_cookie_get_expires(cookie), nullptr);  // gone with the run, never on disk
    EXPECT_TRUE(soup_cookie_get_http_only(cookie));
    EXPECT_FALSE(soup_cookie_get_secure(cookie));
    EXPECT_EQ(soup_cookie_get_same_site_policy(cookie), SOUP_SAME_SITE_POLICY_STRICT);
    // Cookies ignore ports: every port of this host, and no other host.
    for (const char* address : {"http://127.0.0.1:3210/", "http://127.0.0.1:3219/export/a.csv"}) {
        GUri* uri = g_uri_parse(address, G_URI_FLAGS_NONE, nullptr);
        EXPECT_TRUE(soup_cookie_applies_to_uri(cookie, uri)) << address;
        EXPECT_TRUE(soup_cookie_domain_matches(cookie, g_uri_get_host(uri))) << address;
        g_uri_unref(uri);
    }
    for (const char* host : {"localhost", "sub.127.0.0.1", "127.0.0.10"}) {
        EXPECT_FALSE(soup_cookie_domain_matches(cookie, host)) << host;
    }
    soup_cookie_free(cookie);
}

}  // namespace
}  // namespace kalvento::window
