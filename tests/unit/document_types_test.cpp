// Documents the view shows itself: which main frames are the application's, the names a shown
// document and a data: export are saved under.
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "window/document_types.h"

namespace kalvento::window {
namespace {

TEST(DocumentTypes, OnlyHtmlIsTheApplicationsPage) {
    struct Case {
        const char* type;
        bool application;
    };
    const Case cases[] = {
        {"text/html", true},
        {"Text/HTML; charset=utf-8", true},
        {"application/xhtml+xml", true},
        {"", true},  // nothing known yet
        {"application/pdf", false},
        {"image/png", false},
        {"text/plain", false},
        {"application/json", false},
        {"text/html-sandboxed", false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(isApplicationPageType(c.type), c.application) << c.type;
    }
}

TEST(DocumentTypes, DataAddressesTheViewWouldNotShowAreSavedUnderANameFromTheirType) {
    struct Case {
        const char* url;
        std::optional<std::string> name;  // nullopt: refused
    };
    const Case cases[] = {
        {"data:text/csv;base64,YTtiCg==", "download.csv"},
        {"data:text/csv;charset=utf-8,a;b", "download.csv"},
        {"DATA:Text/CSV,a", "download.csv"},
        {"data:application/octet-stream;base64,AAE=", "download.bin"},
        {"data:application/x-onbekend,abc", "download.bin"},
        {"data:application/pdf;base64,JVBERi0=", "download.pdf"},
        {"data:application/json,{}", "download.json"},
        {"data:application/vnd.openxmlformats-officedocument.spreadsheetml.sheet;base64,UEs=",
         "download.xlsx"},
        // Markup and script, and what the view shows itself, stay refused.
        {"data:text/html,<script>x</script>", std::nullopt},
        {"data:text/html;base64,PGI+", std::nullopt},
        {"data:application/xhtml+xml,<x/>", std::nullopt},
        {"data:image/svg+xml,<svg/>", std::nullopt},
        {"data:application/atom+xml,<feed/>", std::nullopt},
        {"data:text/xml,<x/>", std::nullopt},
        {"data:text/javascript,alert(1)", std::nullopt},
        {"data:application/ecmascript,1", std::nullopt},
        {"data:text/plain,hallo", std::nullopt},
        {"data:,hallo", std::nullopt},  // text/plain by default
        {"data:;base64,aGFsbG8=", std::nullopt},
        {"data:image/png;base64,iVBO", std::nullopt},
        {"data:video/mp4;base64,AAAA", std::nullopt},
        // Not a data: address, or not a whole one.
        {"data:text/csv", std::nullopt},
        {"data:csv,a", std::nullopt},
        {"blob:http://127.0.0.1/x", std::nullopt},
        {"dat", std::nullopt},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(dataAddressDownloadName(c.url), c.name) << c.url;
    }
}

TEST(DocumentTypes, AShownDocumentIsSavedUnderTheServersNameElseItsAddresssLastSegment) {
    struct Case {
        const char* disposition;
        const char* url;
        const char* type;
        const char* name;
    };
    const Case cases[] = {
        {"factuur-2024-001.pdf", "http://127.0.0.1:3210/facturen/1", "application/pdf",
         "factuur-2024-001.pdf"},
        {"", "http://127.0.0.1:3210/test/factuur.pdf", "application/pdf", "factuur.pdf"},
        {"", "http://127.0.0.1:3210/test/factuur.pdf?versie=2#p3", "application/pdf",
         "factuur.pdf"},
        {"", "http://127.0.0.1:3210/facturen/2024-001", "application/pdf", "2024-001.pdf"},
        {"", "http://127.0.0.1:3210/facturen/Factuur%20mei.pdf", "application/pdf",
         "Factuur mei.pdf"},
        {"", "http://127.0.0.1:3210/", "application/pdf", "document.pdf"},
        {"", "http://127.0.0.1:3210", "application/pdf", "document.pdf"},
        {"", "http://127.0.0.1:3210/map/..", "application/pdf", "document.pdf"},
        // An escaped separator or NUL names no single file: the segment stays as written.
        {"", "http://127.0.0.1:3210/a%2Fb.pdf", "application/pdf", "a%2Fb.pdf"},
        {"", "http://127.0.0.1:3210/a%00.pdf", "application/pdf", "a%00.pdf"},
        {"", "http://127.0.0.1:3210/logo", "image/png", "logo.png"},
        {"", "http://127.0.0.1:3210/notities", "text/plain", "notities.txt"},
        {"", "http://127.0.0.1:3210/", "application/x-onbekend", "document"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(shownDocumentSaveName(c.disposition, c.url, c.type), c.name) << c.url;
    }
}

}  // namespace
}  // namespace kalvento::window
