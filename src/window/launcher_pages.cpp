#include "window/launcher_pages.h"

#include <glib.h>

#include <vector>

#include "platform/gobject_ptr.h"
#include "window/launcher_icon.h"

namespace kalvento::window {

namespace {

// The line about the wait comes once a start takes longer than a quick one does.
constexpr std::chrono::seconds kWaitedTextFrom{3};

std::string escaped(const std::string& text) {
    platform::GCharsPtr markup(g_markup_escape_text(text.c_str(), -1));
    return markup ? markup.get() : "";
}

// A path breaks only after its separators, not in the middle of a name.
std::string pathMarkup(const std::filesystem::path& path) {
    std::string markup;
    for (char c : escaped(path.string())) {
        markup += c;
        if (c == '/') {
            markup += "<wbr>";
        }
    }
    return markup;
}

struct CommandRow {
    LauncherCommand command;
    const char* address;
    const char* label;
};

constexpr CommandRow kCommands[] = {
    {LauncherCommand::retry, kRetryAddress, "Opnieuw proberen"},
    {LauncherCommand::restart, "kalvento-venster:opnieuw-starten", "Kalvento opnieuw starten"},
    {LauncherCommand::openLogFile, "kalvento-venster:logbestand-openen", "Logbestand openen"},
    {LauncherCommand::quit, "kalvento-venster:afsluiten", "Afsluiten"},
};

const CommandRow& rowOf(LauncherCommand command) {
    for (const CommandRow& row : kCommands) {
        if (row.command == command) {
            return row;
        }
    }
    return kCommands[0];
}

// Each page's buttons, the first its main one.
std::vector<LauncherCommand> buttonsOf(LauncherPage page) {
    using C = LauncherCommand;
    switch (page) {
        case LauncherPage::starting:
            return {C::openLogFile, C::quit};
        case LauncherPage::notResponding:
            return {C::retry, C::openLogFile, C::quit};
        case LauncherPage::serverStopped:
            return {C::restart, C::openLogFile, C::quit};
        case LauncherPage::windowCrashed:
            return {C::retry, C::openLogFile};
    }
    return {};
}

// Scripts, frames, images, fonts and every fetch are refused by the page itself: only the
// inline style below applies, and forms post only to the launcher's own addresses.
constexpr const char* kHead =
    "<!DOCTYPE html>\n<html lang=\"nl\"><head><meta charset=\"utf-8\">"
    "<meta http-equiv=\"Content-Security-Policy\" content=\"default-src 'none'; "
    "style-src 'unsafe-inline'; form-action kalvento-venster:; base-uri 'none'\">"
    "<meta name=\"referrer\" content=\"no-referrer\">"
    "<meta name=\"color-scheme\" content=\"light dark\">"
    "<title>Kalvento</title><style>"
    "body{font-family:sans-serif;margin:0;color:#1d2a27;background:#f4f6f5}"
    "main{max-width:40em;margin:10vh auto;padding:0 2em}"
    ".merk{display:flex;align-items:center;gap:.8em;font-size:1.2em;font-weight:bold}"
    ".merk svg{width:3em;height:3em}"
    "h1{color:#1f6f5c;font-size:1.6em}"
    "code{font-size:.95em;overflow-wrap:break-word}"
    ".knoppen{display:flex;flex-wrap:wrap;gap:.8em;margin-top:1.5em}"
    "form{margin:0}"
    "button{font:inherit;padding:.5em 1.2em;border-radius:4px;cursor:pointer;"
    "border:1px solid #1f6f5c;background:transparent;color:#1f6f5c}"
    "form:first-child button{background:#1f6f5c;color:#fff}"
    "button:focus-visible{outline:3px solid #e0a526;outline-offset:2px}"
    ".voortgang{height:6px;border-radius:3px;background:#d3e4de;overflow:hidden;margin:1.2em 0}"
    ".voortgang::before{content:\"\";display:block;width:35%;height:100%;border-radius:3px;"
    "background:#1f6f5c;animation:voortgang 1.6s ease-in-out infinite}"
    "@keyframes voortgang{from{transform:translateX(-100%)}to{transform:translateX(290%)}}"
    "@media (prefers-reduced-motion:reduce){.voortgang::before{animation:none;width:100%;"
    "opacity:.45}}"
    "@media (prefers-color-scheme:dark){body{color:#e3ebe8;background:#17201d}"
    "h1{color:#7ccfb5}button{border-color:#7ccfb5;color:#7ccfb5}"
    "form:first-child button{background:#7ccfb5;color:#10201b}"
    ".voortgang{background:#2b3a35}.voortgang::before{background:#7ccfb5}}"
    "</style></head><body><main>";

std::string brand() {
    // The icon is decoration beside the name, which says the same to a screen reader.
    std::string icon = kApplicationIconSVG;
    if (std::size_t svg = icon.find("<svg"); svg != std::string::npos) {
        icon.insert(svg + 4, " aria-hidden=\"true\" focusable=\"false\"");
    }
    return "<div class=\"merk\">" + icon + "<span>Kalvento</span></div>";
}

std::string buttons(LauncherPage page) {
    std::string html = "<div class=\"knoppen\">";
    for (LauncherCommand command : buttonsOf(page)) {
        const CommandRow& row = rowOf(command);
        html += std::string("<form method=\"post\" action=\"") + row.address +
                "\"><button type=\"submit\">" + row.label + "</button></form>";
    }
    return html + "</div>";
}

std::string unit(long count, const char* one, const char* many) {
    return std::to_string(count) + " " + (count == 1 ? one : many);
}

}  // namespace

std::optional<LauncherCommand> launcherCommandAt(std::string_view url) {
    for (const CommandRow& row : kCommands) {
        if (url == row.address) {
            return row.command;
        }
    }
    return std::nullopt;
}

std::string launcherCommandAddress(LauncherCommand command) {
    return rowOf(command).address;
}

bool pageOffers(LauncherPage page, LauncherCommand command) {
    for (LauncherCommand offered : buttonsOf(page)) {
        if (offered == command) {
            return true;
        }
    }
    return false;
}

std::string launcherPageHTML(LauncherPage page, const LauncherPageContent& content) {
    std::string where = content.logFile ? "<p>Het logbestand staat in <code>" +
                                              pathMarkup(*content.logFile) + "</code>.</p>"
                                        : std::string(
                                              "<p>Het logbestand staat in de map "
                                              "Kalvento/logs.</p>");
    std::string html = kHead + brand();
    switch (page) {
        case LauncherPage::starting:
            html +=
                "<h1>Kalvento wordt gestart\u2026</h1>"
                "<div class=\"voortgang\" role=\"progressbar\" "
                "aria-label=\"Kalvento wordt gestart\"></div>"
                "<p id=\"" +
                std::string(kWaitedElementId) + "\">" + escaped(waitedText(content.waited)) +
                "</p>"
                "<p>De lokale server maakt uw administratie klaar. Na een update of op een "
                "trage schijf kan dat even duren.</p>";
            break;
        case LauncherPage::notResponding:
            html +=
                "<h1>De lokale server reageert niet</h1>"
                "<p>Kalvento heeft een halve minuut op de lokale server gewacht, maar kreeg "
                "geen antwoord. Probeer het opnieuw, of kijk in het logbestand wat de server "
                "meldt.</p>" +
                where;
            break;
        case LauncherPage::serverStopped:
            html +=
                "<h1>De lokale server is gestopt</h1>"
                "<p>Zonder de lokale server kan Kalvento uw administratie niet tonen. "
                "Start Kalvento opnieuw om verder te werken.</p>" +
                where;
            break;
        case LauncherPage::windowCrashed:
            html +=
                "<h1>De pagina kon niet worden getoond</h1>"
                "<p>Het venster is kort na elkaar twee keer vastgelopen.</p>" +
                where;
            break;
    }
    return html + buttons(page) + "</main></body></html>\n";
}

std::string waitedText(std::chrono::seconds waited) {
    if (waited < kWaitedTextFrom) {
        return {};
    }
    long minutes = std::chrono::duration_cast<std::chrono::minutes>(waited).count();
    long seconds = (waited - std::chrono::minutes(minutes)).count();
    std::string duration;
    if (minutes > 0) {
        duration = unit(minutes, "minuut", "minuten");
        if (seconds > 0) {
            duration += " en " + unit(seconds, "seconde", "seconden");
        }
    } else {
        duration = unit(seconds, "seconde", "seconden");
    }
    return "Kalvento wacht nu " + duration + " op de lokale server.";
}

std::string waitedTextScript(std::string_view text) {
    std::string literal = "'";
    for (char c : text) {
        if (c == '\\' || c == '\'') {
            literal += '\\';
        }
        literal += (c == '\n' || c == '\r') ? ' ' : c;
    }
    literal += "'";
    // Only into the launcher's own page: a load may have replaced it by the time this runs.
    return std::string("(() => { const line = document.getElementById('") + kWaitedElementId +
           "'); if (line && document.URL === 'about:blank') { line.textContent = " + literal +
           "; } })();";
}

LauncherPage launcherPageBeforeTheServer(bool serverRunning, bool polling) {
    if (!serverRunning) {
        return LauncherPage::serverStopped;
    }
    return polling ? LauncherPage::starting : LauncherPage::notResponding;
}

CrashResponse decideAfterWebProcessCrash(const CrashContext& context) {
    const bool soonAgain = context.sinceLastCrash && *context.sinceLastCrash < kCrashLoopWindow;
    // The launcher's own pages run nothing of the server's: one that dies soon after the last
    // crash died of the engine itself (its graphics, say), and showing it again would only start
    // the next crash. The window stays as it is, its menus and reload still at hand.
    if (soonAgain && context.launcherPage) {
        return CrashResponse::none;
    }
    if (!context.pageOpened) {
        return context.launcherPage ? CrashResponse::showLauncherPage : CrashResponse::none;
    }
    if (!context.serverRunning) {
        return CrashResponse::showStoppedPage;
    }
    if (soonAgain) {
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
        case CrashResponse::showLauncherPage:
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
