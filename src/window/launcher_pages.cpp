#include "window/launcher_pages.h"

#include <glib.h>

#include "platform/gobject_ptr.h"

namespace kalvento::window {

namespace {

std::string escaped(const std::string& text) {
    platform::GCharsPtr markup(g_markup_escape_text(text.c_str(), -1));
    return markup ? markup.get() : "";
}

// Scripts, frames, images, fonts, forms and every fetch are refused by the page itself: only
// the inline style below applies.
constexpr const char* kHead =
    "<!DOCTYPE html>\n<html lang=\"nl\"><head><meta charset=\"utf-8\">"
    "<meta http-equiv=\"Content-Security-Policy\" content=\"default-src 'none'; "
    "style-src 'unsafe-inline'; form-action 'none'; base-uri 'none'\">"
    "<meta name=\"referrer\" content=\"no-referrer\">"
    "<title>Kalvento</title><style>"
    "body{font-family:sans-serif;margin:0;color:#1d2a27;background:#f4f6f5}"
    "main{max-width:40em;margin:12vh auto;padding:0 2em}"
    "h1{color:#1f6f5c;font-size:1.6em}"
    "code{font-size:.95em;word-break:break-all}"
    "a{display:inline-block;margin-top:1em;padding:.5em 1.2em;border-radius:4px;"
    "background:#1f6f5c;color:#fff;text-decoration:none}"
    "</style></head><body><main>";

}  // namespace

std::string launcherPageHTML(LauncherPage page,
                             const std::optional<std::filesystem::path>& logFile) {
    std::string where =
        logFile ? "<p>Het logbestand staat in <code>" + escaped(logFile->string()) + "</code>.</p>"
                : std::string("<p>Het logbestand staat in de map Kalvento/logs.</p>");
    std::string html = kHead;
    switch (page) {
        case LauncherPage::serverStopped:
            html +=
                "<h1>De lokale server is gestopt</h1>"
                "<p>Zonder de lokale server kan Kalvento uw administratie niet tonen. "
                "Sluit Kalvento af en start het opnieuw.</p>" +
                where;
            break;
        case LauncherPage::windowCrashed:
            html +=
                "<h1>De pagina kon niet worden getoond</h1>"
                "<p>Het venster is kort na elkaar twee keer vastgelopen.</p>" +
                where + "<p><a href=\"" + kRetryAddress + "\">Opnieuw proberen</a></p>";
            break;
    }
    return html + "</main></body></html>\n";
}

CrashResponse decideAfterWebProcessCrash(const CrashContext& context) {
    if (!context.pageOpened) {
        return CrashResponse::none;
    }
    if (!context.serverRunning) {
        return CrashResponse::showStoppedPage;
    }
    if (context.sinceLastCrash && *context.sinceLastCrash < kCrashLoopWindow) {
        return CrashResponse::showCrashPage;
    }
    return CrashResponse::loadServerPage;
}

std::string webProcessCrashLogLine(bool memoryLimit, CrashResponse response) {
    std::string line = memoryLimit ? "Het webproces van het venster is gestopt omdat het te veel "
                                     "geheugen gebruikte"
                                   : "Het webproces van het venster is onverwacht gestopt";
    switch (response) {
        case CrashResponse::loadServerPage:
            return line + "; de pagina wordt opnieuw geladen.";
        case CrashResponse::showCrashPage:
            return line + ", kort na de vorige keer; het venster wacht tot u het opnieuw probeert.";
        case CrashResponse::none:
        case CrashResponse::showStoppedPage:
            break;
    }
    return line + ".";
}

ReloadAction decideReload(const ReloadContext& context) {
    if (!context.healthCheckSucceeded) {
        return ReloadAction::nothing;
    }
    if (!context.serverRunning) {
        return ReloadAction::showStoppedPage;
    }
    if (context.shown != ShownPage::server) {
        return ReloadAction::loadServerPage;
    }
    return context.bypassCache ? ReloadAction::reloadBypassingCache : ReloadAction::reload;
}

}  // namespace kalvento::window
