#include "window/navigation.h"

#include <gtest/gtest.h>

#include "window/page_hooks.h"

namespace kalvento::window {
namespace {

const std::optional<std::string> kBase = "http://127.0.0.1:4312";

TEST(ParseURLParts, SchemeHostAndWrittenPort) {
    struct Case {
        const char* url;
        std::optional<URLParts> expected;
    };
    const Case cases[] = {
        {"http://127.0.0.1:4312/app", URLParts{"http", "127.0.0.1", 4312}},
        {"HTTP://LocalHost:4312/", URLParts{"http", "localhost", 4312}},
        // No default-port filling, and an explicit default port is kept.
        {"http://example.com/", URLParts{"http", "example.com", std::nullopt}},
        {"https://example.com:443/", URLParts{"https", "example.com", 443}},
        {"http://example.com:/", URLParts{"http", "example.com", std::nullopt}},
        {"http://example.com:004312/", URLParts{"http", "example.com", 4312}},
        // Hosts are taken as written, non-ASCII names aside: the web view hands over canonical
        // ones, so other spellings of an address are names, not addresses.
        {"http://B%C3%BCcher.de/", URLParts{"http", "xn--bcher-kva.de", std::nullopt}},
        {"http://Bücher.de/", URLParts{"http", "xn--bcher-kva.de", std::nullopt}},
        {"http://[0:0::1]:8/", URLParts{"http", "0:0::1", 8}},
        {"http://0x7f.1:4312/", URLParts{"http", "0x7f.1", 4312}},
        {"http://2130706433/", URLParts{"http", "2130706433", std::nullopt}},
        {"http://256.0.0.1/", URLParts{"http", "256.0.0.1", std::nullopt}},
        // The user info is not the host.
        {"http://127.0.0.1:4312@evil.example/", URLParts{"http", "evil.example", std::nullopt}},
        // Other schemes: host as written, or none without an authority.
        {"foo://Some.Host:7/x", URLParts{"foo", "Some.Host", 7}},
        {"mailto:a@example.com", URLParts{"mailto", std::nullopt, std::nullopt}},
        {"about:blank", URLParts{"about", std::nullopt, std::nullopt}},
        {"file:///etc/hosts", URLParts{"file", "", std::nullopt}},
        // Not absolute URLs, or not valid ones.
        {"", std::nullopt},
        {"/app/page", std::nullopt},
        {"//127.0.0.1:4312/", std::nullopt},
        {"127.0.0.1:4312", std::nullopt},
        {"1http://x/", std::nullopt},
        {"http://", std::nullopt},
        {"http://:4312/", std::nullopt},
        {"http://user@/", std::nullopt},
        {"http:127.0.0.1:4312/", std::nullopt},
        {"http://example.com:65536/", std::nullopt},
        {"http://example.com:43a/", std::nullopt},
        {"http://a@127.0.0.1:4312@evil.example/", std::nullopt},
        {"http://%31%32%37.0.0.1:4312/", std::nullopt},
        // Hosts that would not survive being written back.
        {"http://exa mple.com/", std::nullopt},
        {"http://ex%2Fample.com/", std::nullopt},
        {"http://ex%3Aample.com/", std::nullopt},
        {"http://[fe80::1%25eth0]/", std::nullopt},
        {"http://[::1/", std::nullopt},
        {"http://[1:2:3:4:5:6:7:8:9]/", std::nullopt},
        {"http://\xC3(bad-utf8.example/", std::nullopt},
        // Text a browser reads differently: it drops controls and takes '\\' for '/'.
        {"http://exam\nple.com/", std::nullopt},
        {"http:\\\\example.com\\a", std::nullopt},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(parseURLParts(c.url), c.expected) << c.url;
    }
}

TEST(IsLocalApplicationURL, MatchesSchemeHostAndPortOnly) {
    struct Case {
        std::optional<std::string> base;
        const char* url;
        bool local;
    };
    const Case cases[] = {
        {kBase, "http://127.0.0.1:4312/", true},
        {kBase, "http://127.0.0.1:4312", true},
        {kBase, "http://user:pw@127.0.0.1:4312/a/b?c=d#e", true},
        {kBase, "HTTP://127.0.0.1:4312/", true},
        {kBase, "  http://127.0.0.1:4312/  ", true},
        {std::nullopt, "http://127.0.0.1:4312/", false},
        {kBase, "https://127.0.0.1:4312/", false},
        {kBase, "http://localhost:4312/", false},
        {kBase, "http://127.0.0.2:4312/", false},
        {kBase, "http://[::1]:4312/", false},
        {kBase, "http://127.0.0.1:4313/", false},
        // A missing port is a missing port, not 80.
        {kBase, "http://127.0.0.1/", false},
        {std::optional<std::string>("http://127.0.0.1"), "http://127.0.0.1:80/", false},
        {std::optional<std::string>("http://127.0.0.1"), "http://127.0.0.1/x", true},
        {kBase, "http://127.0.0.1:4312@evil.example/", false},
        {kBase, "http://a@127.0.0.1:4312@evil.example/", false},
        // A browser reads this as evil.example.
        {kBase, "http://evil.example\\@127.0.0.1:4312/", false},
        // Other spellings of the address are not the address (the web view never sends them).
        {kBase, "http://0x7f.0.0.1:4312/", false},
        {kBase, "http:127.0.0.1:4312/", false},
        {kBase, "http://evil.example/#@127.0.0.1:4312", false},
        {kBase, "blob:http://127.0.0.1:4312/2f0c", false},
        {kBase, "ws://127.0.0.1:4312/", false},
        {kBase, "/relative", false},
        {kBase, "", false},
        {std::optional<std::string>("not a url"), "not a url", false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(isLocalApplicationURL(c.base, c.url), c.local)
            << c.url << " against " << c.base.value_or("<none>");
    }
}

TEST(DecideNavigationAction, FirstMatchingRowWins) {
    using D = ActionDecision;
    struct Case {
        const char* label;
        std::optional<std::string> base;
        NavigationAction action;
        ActionOutcome expected;
    };
    const std::string local = "http://127.0.0.1:4312/page";
    const Case cases[] = {
        {"no URL", kBase, {std::nullopt, true, false}, {D::cancel, std::nullopt}},
        {"empty URL", kBase, {"", true, true}, {D::cancel, std::nullopt}},
        {"download beats new window", kBase, {local, true, false}, {D::download, std::nullopt}},
        {"external download",
         kBase,
         {"https://x.example/f.zip", true, true},
         {D::cancel, "https://x.example/f.zip"}},
        {"download of another port",
         kBase,
         {"http://127.0.0.1:4313/f.zip", true, true},
         {D::cancel, "http://127.0.0.1:4313/f.zip"}},
        {"download of a data address", kBase, {"data:,x", true, true}, {D::download, {}}},
        {"download of the page's own blob",
         kBase,
         {"blob:http://127.0.0.1:4312/9e1", true, true},
         {D::download, {}}},
        {"download of another site's blob",
         kBase,
         {"blob:https://x.example/9e1", true, true},
         {D::cancel, {}}},
        {"new window, local", kBase, {local, false, false}, {D::cancel, local}},
        {"new window, external",
         kBase,
         {"https://x.example", false, false},
         {D::cancel, "https://x.example/"}},
        {"new window, not allowed", kBase, {"about:blank", false, false}, {D::cancel, {}}},
        {"local", kBase, {local, false, true}, {D::allow, std::nullopt}},
        {"nothing is local before the port",
         std::nullopt,
         {local, false, true},
         {D::cancel, local}},
        {"external",
         kBase,
         {"https://x.example/a b", false, true},
         {D::cancel, "https://x.example/a%20b"}},
        {"mail", kBase, {"mailto:a@x.example", false, true}, {D::cancel, "mailto:a@x.example"}},
        {"script address", kBase, {"javascript:alert(1)", false, true}, {D::cancel, {}}},
        {"file address", kBase, {"file:///etc/passwd", false, true}, {D::cancel, {}}},
        {"unparsable", kBase, {"::nope", false, true}, {D::cancel, {}}},
    };
    for (const Case& c : cases) {
        const ActionOutcome outcome = decideNavigationAction(c.base, c.action, true);
        EXPECT_EQ(outcome.decision, c.expected.decision) << c.label;
        EXPECT_EQ(outcome.openExternally, c.expected.openExternally) << c.label;
    }
}

// A data: address the view would not show is the page handing over a file; the engine's PDF
// viewer saving its own copy is the user asking to save the shown document. Markup and script
// stay refused, and a download attribute keeps its own name.
TEST(DecideNavigationAction, DataExportsAndTheViewersSaveBecomeTheWindowsDownloads) {
    using D = ActionDecision;
    struct Case {
        const char* label;
        NavigationAction action;
        ActionOutcome expected;
    };
    const Case cases[] = {
        {"csv export",
         {"data:text/csv;base64,YTtiCg==", false, true},
         {D::download, std::nullopt, "download.csv"}},
        {"octet stream",
         {"data:application/octet-stream;base64,AAE=", false, true},
         {D::download, std::nullopt, "download.bin"}},
        {"with a download attribute: its own name",
         {"data:text/csv,a", true, true},
         {D::download, {}}},
        {"html", {"data:text/html,<p>x</p>", false, true}, {D::cancel, {}}},
        {"script", {"data:text/javascript,alert(1)", false, true}, {D::cancel, {}}},
        {"as a new window", {"data:text/csv,a", false, false}, {D::cancel, {}}},
        {"the viewer's save",
         {"blob:webkit-pdfjs-viewer://pdfjs/b548f1ca-abc4-46d0-8214-601de1cc6732", false, true},
         {.decision = D::cancel, .openExternally = std::nullopt, .saveShownDocument = true}},
        {"the viewer's save, as the page hooks report it",
         {"blob:webkit-pdfjs-viewer://pdfjs/b548f1ca", true, true},
         {.decision = D::cancel, .openExternally = std::nullopt, .saveShownDocument = true}},
        {"another blob is no save", {"blob:webkit-pdfjs-viewer:x", false, true}, {D::cancel, {}}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(decideNavigationAction(kBase, c.action, true), c.expected) << c.label;
    }
}

// Once our server has gone, anyone may listen on its port: nothing goes there, not even through
// the browser, while other addresses keep their rules.
TEST(DecideNavigationAction, LocalAddressesAreRefusedWhileNoServerRuns) {
    using D = ActionDecision;
    struct Case {
        const char* label;
        NavigationAction action;
        ActionOutcome expected;
    };
    const std::string local = "http://127.0.0.1:4312/page";
    const Case cases[] = {
        {"local", {local, false, true}, {D::cancel, std::nullopt}},
        {"local download", {local, true, true}, {D::cancel, std::nullopt}},
        {"local new window", {local, false, false}, {D::cancel, std::nullopt}},
        {"other port",
         {"http://127.0.0.1:4313/", false, true},
         {D::cancel, "http://127.0.0.1:4313/"}},
        {"external", {"https://x.example/", false, true}, {D::cancel, "https://x.example/"}},
        {"external download",
         {"https://x.example/f.zip", true, true},
         {D::cancel, "https://x.example/f.zip"}},
    };
    for (const Case& c : cases) {
        const ActionOutcome outcome = decideNavigationAction(kBase, c.action, false);
        EXPECT_EQ(outcome.decision, c.expected.decision) << c.label;
        EXPECT_EQ(outcome.openExternally, c.expected.openExternally) << c.label;
    }
}

TEST(DecideNavigationResponse, ShowsOnlyDisplayableNonAttachments) {
    EXPECT_EQ(decideNavigationResponse({true, false}), ResponseDecision::allow);
    EXPECT_EQ(decideNavigationResponse({true, true}), ResponseDecision::download);
    EXPECT_EQ(decideNavigationResponse({false, false}), ResponseDecision::download);
    EXPECT_EQ(decideNavigationResponse({false, true}), ResponseDecision::download);
}

TEST(IsAttachmentDisposition, ReadsTheDispositionType) {
    struct Case {
        const char* header;
        bool attachment;
    };
    const Case cases[] = {
        {"attachment", true},
        {"attachment; filename=\"rapport.pdf\"", true},
        {"  ATTACHMENT ;filename*=UTF-8''r%C3%A9.pdf", true},
        {"\tAttachment", true},
        {"inline", false},
        {"inline; filename=\"attachment.pdf\"", false},
        {"attachments", false},
        {"\"attachment\"", false},
        {"", false},
        {"; attachment", false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(isAttachmentDisposition(c.header), c.attachment) << c.header;
    }
}

TEST(ExternalOpenTarget, HandsOnlyCleanAllowedAddresses) {
    struct Case {
        const char* url;
        std::optional<std::string> expected;
    };
    const Case cases[] = {
        {"https://example.com", "https://example.com/"},
        {"HTTPS://Example.COM:443/a/./b/../c?q=1#top", "https://Example.COM/a/c?q=1#top"},
        {"http://example.com:8080/x", "http://example.com:8080/x"},
        {"  https://example.com/  ", "https://example.com/"},
        {"https://[::1]:8443/a", "https://[::1]:8443/a"},
        // The page's own escapes stay; what a URI may not hold as it is gets escaped.
        {"https://example.com/a%2Fb?q=AT%26T#x%23y", "https://example.com/a%2Fb?q=AT%26T#x%23y"},
        {"https://example.com/a b/ü?x=\"y\" z#f g",
         "https://example.com/a%20b/%C3%BC?x=%22y%22%20z#f%20g"},
        {"https://example.com/?a={b}|c^d`e<f>",
         "https://example.com/?a=%7Bb%7D%7Cc%5Ed%60e%3Cf%3E"},
        {"https://example.com/100%?q=%zz", "https://example.com/100%25?q=%25zz"},
        {"https://bücher.de/", "https://xn--bcher-kva.de/"},
        {"http://user:p%40ss@example.com/", "http://user:p%40ss@example.com/"},
        {"mailto:info@example.com?subject=Hallo wereld",
         "mailto:info@example.com?subject=Hallo%20wereld"},
        {"MAILTO:a b@example.com", "mailto:a%20b@example.com"},
        {"tel:+31 20 123 4567", "tel:+31%2020%20123%204567"},
        // Control characters are refused, not dropped, and so are backslashes.
        {" \x01https://example.com/ \x1f", std::nullopt},
        {"https://example.com/\nfoo", std::nullopt},
        {"java\tscript:alert(1)", std::nullopt},
        {"https://exa\rmple.com/", std::nullopt},
        {"https://example.com/\x7f", std::nullopt},
        {"https://example.com\\@evil.example/", std::nullopt},
        // A second '@' leaves the host unclear.
        {"http://user:p@ss@example.com/", std::nullopt},
        {"https://exa mple.com/", std::nullopt},
        // Everything outside the allow-list.
        {"javascript:alert(1)", std::nullopt},
        {" JavaScript:alert(1)", std::nullopt},
        {"file:///home/user/.ssh/id_rsa", std::nullopt},
        {"about:blank", std::nullopt},
        {"data:text/html,<script>x</script>", std::nullopt},
        {"blob:https://example.com/1c2d", std::nullopt},
        {"ftp://example.com/", std::nullopt},
        {"ws://example.com/", std::nullopt},
        {"kalvento://settings", std::nullopt},
        {"tel", std::nullopt},
        {"https://", std::nullopt},
        {"", std::nullopt},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(externalOpenTarget(c.url), c.expected) << c.url;
    }
}

TEST(NewWindowTarget, OpensOnlyAllowedAddresses) {
    EXPECT_EQ(newWindowTarget(""), std::nullopt);
    EXPECT_EQ(newWindowTarget("about:blank"), std::nullopt);
    EXPECT_EQ(newWindowTarget("https://example.com/help"), "https://example.com/help");
    EXPECT_EQ(newWindowTarget("http://127.0.0.1:4312/print"), "http://127.0.0.1:4312/print");
}

TEST(ParsePageHookMessage, KnownKindsOnly) {
    using K = PageHookMessage::Kind;
    EXPECT_EQ(parsePageHookMessage("download", "blob:http://127.0.0.1:4312/9e1", false),
              (PageHookMessage{K::download, "blob:http://127.0.0.1:4312/9e1", false}));
    EXPECT_EQ(parsePageHookMessage("download", "", false), std::nullopt);
    EXPECT_EQ(parsePageHookMessage("directory", "", true),
              (PageHookMessage{K::directory, "", true}));
    EXPECT_EQ(parsePageHookMessage("directory", "", false),
              (PageHookMessage{K::directory, "", false}));
    EXPECT_EQ(parsePageHookMessage("Download", "https://x.example/", false), std::nullopt);
    EXPECT_EQ(parsePageHookMessage("", "", false), std::nullopt);
}

}  // namespace
}  // namespace kalvento::window
