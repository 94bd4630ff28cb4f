#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "server/health.h"

namespace kalvento::server {
namespace {

using namespace std::string_literals;

TEST(HealthVerdict, OnlyA200CarryingTheExactMarkerIsHealthy) {
    struct Case {
        const char* name;
        std::optional<unsigned> status;
        std::optional<std::string> body;
        bool healthy;
    };
    const Case cases[] = {
        {"200 with marker", 200, R"({"application":"kalvento"})", true},
        {"200 marker inside a larger object", 200,
         R"({"status":"ok","application":"kalvento","version":"1.2.0"})", true},
        {"200 blank after the colon", 200, R"({"application": "kalvento"})", false},
        {"200 other application", 200, R"({"application":"kalvento-demo"})", false},
        {"200 other case", 200, R"({"application":"Kalvento"})", false},
        {"200 empty body", 200, ""s, false},
        {"503 with marker", 503, R"({"application":"kalvento"})", false},
        {"204 with marker", 204, R"({"application":"kalvento"})", false},
        {"200 invalid UTF-8 around the marker", 200, "\xff\xfe{\"application\":\"kalvento\"}"s,
         false},
        {"200 no body", 200, std::nullopt, false},
        {"no status", std::nullopt, R"({"application":"kalvento"})", false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(isHealthyAnswer(c.status, c.body), c.healthy) << c.name;
    }
}

TEST(HealthVerdict, EndpointURL) {
    EXPECT_EQ(endpointURL("http://127.0.0.1:3210", "/api/health"),
              std::optional<std::string>("http://127.0.0.1:3210/api/health"));
    EXPECT_EQ(endpointURL("http://127.0.0.1:3219", "/api/system/shutdown"),
              std::optional<std::string>("http://127.0.0.1:3219/api/system/shutdown"));
    EXPECT_EQ(endpointURL("geen adres", "/api/health"), std::nullopt);
}

}  // namespace
}  // namespace kalvento::server
