#include "launcher/command_line.h"

#include <cstdio>
#include <vector>

#include "build_config.h"

namespace kalvento::launcher {

CommandLineRequest commandLineRequest(std::span<const std::string_view> arguments) {
    for (std::string_view argument : arguments) {
        if (argument == "--") {
            break;
        }
        if (argument == "--help") {
            return CommandLineRequest::help;
        }
        if (argument == "--version") {
            return CommandLineRequest::version;
        }
    }
    return CommandLineRequest::start;
}

std::string usageText() {
    return "Gebruik: kalvento [--help | --version]\n"
           "\n"
           "Start Kalvento: de lokale server van de administratie en het venster met\n"
           "haar pagina's. Een tweede start brengt het venster van de eerste terug.\n"
           "\n"
           "  --help     deze hulp tonen en stoppen\n"
           "  --version  de versie tonen en stoppen\n"
           "\n"
           "Andere argumenten worden genegeerd.\n"
           "\n"
           "Omgeving:\n"
           "  ADMIN_DESKTOP_STORAGE_ROOT  de map van de administratie\n"
           "                              (standaard $XDG_DATA_HOME/Kalvento)\n"
           "\n"
           "Meer in de handleiding: man kalvento\n";
}

std::string versionText() {
    return std::string("Kalvento ") + build::version + "\n";
}

std::optional<int> answerCommandLine(int argc, char** argv) {
    std::vector<std::string_view> arguments;
    for (int index = 1; index < argc; ++index) {
        arguments.emplace_back(argv[index]);
    }
    std::string text;
    switch (commandLineRequest(arguments)) {
        case CommandLineRequest::start:
            return std::nullopt;
        case CommandLineRequest::help:
            text = usageText();
            break;
        case CommandLineRequest::version:
            text = versionText();
            break;
    }
    // An answer that did not reach its reader (a full disk, a closed pipe) is no success.
    const bool written = std::fwrite(text.data(), 1, text.size(), stdout) == text.size();
    return written && std::fflush(stdout) == 0 ? 0 : 1;
}

}  // namespace kalvento::launcher
