#include "window/download_notification.h"

#include <algorithm>
#include <cctype>

namespace kalvento::window {

namespace {

// Extensions, lower case, of files that run or install a program when opened. Many of them GIO
// knows only as application/octet-stream, so the name alone must be enough.
constexpr std::string_view kCodeExtensions[] = {
    // desktop entries
    "desktop", "kdelnk",
    // scripts of the shells and interpreters a desktop may run them with
    "sh", "bash", "zsh", "csh", "tcsh", "ksh", "fish", "command", "run", "py", "pyw", "pyc", "pyz",
    "pl", "pm", "rb", "php", "lua", "tcl", "awk", "js", "mjs", "cjs",
    // Linux executables and their packages
    "appimage", "deb", "rpm", "flatpak", "flatpakref", "flatpakrepo", "snap",
    // Windows executables, installers and scripts (Wine runs them)
    "exe", "com", "scr", "pif", "cpl", "msi", "msp", "mst", "bat", "cmd", "ps1", "psm1", "vbs",
    "vbe", "jse", "wsf", "wsh", "hta", "lnk", "reg",
    // Java and browser add-ons
    "jar", "jnlp", "xpi"};

// Content types, as shared-mime-info names them, of the same kinds; GIO also finds them in a
// file's first bytes when its name says nothing (an ELF program, a script's #! line). Shared
// libraries are here because some versions type position-independent programs so.
constexpr std::string_view kCodeContentTypes[] = {
    "application/x-desktop",
    "application/x-shellscript",
    "application/x-csh",
    "text/x-python",
    "text/x-python3",
    "application/x-python-bytecode",
    "application/x-perl",
    "application/x-ruby",
    "application/x-php",
    "text/x-lua",
    "text/tcl",
    "text/x-tcl",
    "application/x-awk",
    "application/javascript",
    "text/javascript",
    "application/x-executable",
    "application/x-pie-executable",
    "application/x-sharedlib",
    "application/vnd.appimage",
    "application/x-iso9660-appimage",
    "application/vnd.debian.binary-package",
    "application/x-rpm",
    "application/vnd.flatpak",
    "application/vnd.flatpak.ref",
    "application/vnd.flatpak.repo",
    "application/vnd.snap",
    "application/x-ms-dos-executable",
    "application/x-msdownload",
    "application/x-ms-ne-executable",
    "application/vnd.microsoft.portable-executable",
    "application/x-msi",
    "application/x-bat",
    "application/x-ms-shortcut",
    "text/vbscript",
    "text/x-ms-regedit",
    "application/x-java-archive",
    "application/x-java-jnlp-file",
    "application/x-xpinstall",
};

std::string lowerCase(std::string_view text) {
    std::string lowered(text);
    std::transform(lowered.begin(), lowered.end(), lowered.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return lowered;
}

// The last extension, lower case; dots and blanks at the end do not count, as Windows (and so
// Wine) drops them. Empty when the name has none.
std::string extensionOf(std::string_view fileName) {
    std::size_t end = fileName.find_last_not_of(". ");
    if (end == std::string_view::npos) {
        return {};
    }
    fileName = fileName.substr(0, end + 1);
    std::size_t dot = fileName.rfind('.');
    if (dot == std::string_view::npos || dot == 0) {
        return {};
    }
    return lowerCase(fileName.substr(dot + 1));
}

template <std::size_t N>
bool listed(const std::string_view (&table)[N], const std::string& value) {
    return !value.empty() &&
           std::find(std::begin(table), std::end(table), value) != std::end(table);
}

}  // namespace

bool canRunCode(std::string_view fileName, std::string_view contentType) {
    return listed(kCodeExtensions, extensionOf(fileName)) ||
           listed(kCodeContentTypes, lowerCase(contentType));
}

platform::NotificationSpec downloadNotification(const std::string& fileName,
                                                const std::string& folderName,
                                                const std::string& fileURI,
                                                std::string_view contentType) {
    using Kind = platform::NotificationAction::Kind;
    const platform::NotificationAction show{Kind::showItem, fileURI};
    platform::NotificationSpec notice{.id = "download:" + fileURI,
                                      .title = "Download voltooid",
                                      .body = fileName + " staat in " + folderName + ".",
                                      .defaultAction = {Kind::openURI, fileURI},
                                      .buttons = {{"Map tonen", show}}};
    if (canRunCode(fileName, contentType)) {
        notice.body += " Kalvento opent het niet: het kan een programma starten.";
        notice.defaultAction = show;
    }
    return notice;
}

}  // namespace kalvento::window
