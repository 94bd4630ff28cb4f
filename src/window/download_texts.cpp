#include "window/download_texts.h"

#include <array>

namespace kalvento::window {

namespace {

std::string joined(const std::vector<std::string>& names) {
    std::string text;
    for (const std::string& name : names) {
        text += (text.empty() ? "" : ", ") + name;
    }
    return text;
}

}  // namespace

std::string downloadSizeText(std::uint64_t bytes) {
    if (bytes < 1000) {
        return std::to_string(bytes) + (bytes == 1 ? " byte" : " bytes");
    }
    constexpr std::array<const char*, 5> units = {"kB", "MB", "GB", "TB", "PB"};
    unsigned __int128 scale = 1000;
    std::size_t unit = 0;
    while (unit + 1 < units.size() && bytes >= scale * 1000) {
        scale *= 1000;
        ++unit;
    }
    // In tenths of the unit, rounded half up; 999,95 kB is 1,0 MB.
    unsigned __int128 tenths = (static_cast<unsigned __int128>(bytes) * 10 + scale / 2) / scale;
    if (tenths >= 10000 && unit + 1 < units.size()) {
        ++unit;
        scale *= 1000;
        tenths = (static_cast<unsigned __int128>(bytes) * 10 + scale / 2) / scale;
    }
    const auto whole = static_cast<std::uint64_t>(tenths / 10);
    const auto decimal = static_cast<unsigned>(tenths % 10);
    return std::to_string(whole) + "," + std::to_string(decimal) + " " + units[unit];
}

std::string downloadProgressText(std::uint64_t received, std::optional<std::uint64_t> total) {
    if (!total) {
        return downloadSizeText(received);
    }
    return downloadSizeText(received) + " van " + downloadSizeText(*total);
}

platform::DialogSpec downloadsQuitQuestion(const std::vector<std::string>& names) {
    std::string text =
        names.size() == 1
            ? "Er wordt nog een bestand gedownload: " + names.front() + ". Toch afsluiten?"
            : "Er worden nog " + std::to_string(names.size()) +
                  " bestanden gedownload: " + joined(names) + ". Toch afsluiten?";
    return {platform::AlertStyle::warning,
            "Kalvento",
            std::move(text),
            {"Doorgaan met downloaden", "Afsluiten"},
            std::nullopt};
}

bool downloadsQuitAnswer(const platform::DialogResult& result) {
    return result.button == 1;
}

std::string downloadCancelledAtQuitLogLine(const std::string& name) {
    return "Download van " + name + " afgebroken bij het afsluiten.";
}

std::string downloadCancelledLogLine(const std::string& name) {
    return "Download van " + name + " geannuleerd.";
}

std::string downloadLeftBehindLogLine(const std::string& name) {
    return "Onvoltooide download " + name + " van een eerdere start opgeruimd.";
}

std::string downloadToBrowserLogLine(const std::string& address) {
    return "Download vanuit het appvenster verwijst naar een andere site en is aan de browser "
           "gegeven: " +
           address;
}

}  // namespace kalvento::window
