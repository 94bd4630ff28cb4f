#include <gtest/gtest.h>

#include <string>

#include "platform/http.h"

namespace kalvento::platform {
namespace {

TEST(LoopbackURL, OnlyThisMachinesAddressesAreLoopback) {
    const struct {
        const char* url;
        bool loopback;
    } cases[] = {
        {"http://127.0.0.1:3210/", true},
        {"http://127.8.9.10/feed", true},
        {"http://localhost:8080/feed.json", true},
        {"https://LocalHost/feed", true},
        {"http://[::1]:3210/", true},
        {"https://updates.example.org/kalvento.json", false},
        {"http://128.0.0.1/", false},
        {"http://localhost.example.org/", false},
        {"http://[::2]/", false},
        {"http://0.0.0.0/", false},
        {"not an address", false},
        {"", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(isLoopbackURL(c.url), c.loopback) << c.url;
    }
}

}  // namespace
}  // namespace kalvento::platform
