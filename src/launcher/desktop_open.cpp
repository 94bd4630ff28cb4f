#include "launcher/desktop_open.h"

#include <glib.h>

#include "launcher/administration_app_delegate.h"
#include "platform/gobject_ptr.h"

namespace kalvento::launcher {

namespace {

// A folder or file is named by its path, as the user knows it; anything else by its address.
std::string shownName(std::string_view uri) {
    std::string text(uri);
    if (text.starts_with("file:")) {
        char* host = nullptr;
        platform::GCharsPtr path(g_filename_from_uri(text.c_str(), &host, nullptr));
        platform::GCharsPtr hostName(host);
        if (path && !hostName) {
            platform::GCharsPtr display(g_filename_display_name(path.get()));
            return display.get();
        }
    }
    return text;
}

}  // namespace

OpenFailureReport describeOpenFailure(std::string_view uri, std::string_view reason) {
    const std::string name = shownName(uri);
    OpenFailureReport report;
    report.alertText = "Kalvento kon \u201c" + name + "\u201d niet openen.";
    report.logLine = "Openen van " + name + " mislukt";
    if (reason.empty()) {
        report.logLine += ".";
    } else {
        report.alertText += "\n\n" + std::string(reason);
        report.logLine += ": " + std::string(reason);
    }
    return report;
}

void AdministrationAppDelegate::openOnDesktop(const std::string& uri) {
    std::weak_ptr<AdministrationAppDelegate> weak = weak_from_this();
    context_.desktop->openURI(uri, [weak, uri](std::string reason) {
        if (auto self = weak.lock()) {
            self->reportOpenFailure(uri, reason);
        }
    });
}

void AdministrationAppDelegate::reportOpenFailure(const std::string& uri,
                                                  const std::string& reason) {
    OpenFailureReport report = describeOpenFailure(uri, reason);
    appendLog(report.logLine);
    // Nobody is left to read it once the quit has begun. While one alert is up,
    // more failures (a page that opens many addresses) are only logged: each
    // would otherwise run its own alert inside the last.
    if (stopping || openFailureAlertUp_) {
        return;
    }
    openFailureAlertUp_ = true;
    showAlert(platform::AlertStyle::critical, report.alertText);
    openFailureAlertUp_ = false;
}

}  // namespace kalvento::launcher
