#include "platform/process_settings.h"

#include <cstdlib>

namespace kalvento::platform {

std::vector<std::string> applyOwnProcessSettings() {
    struct Setting {
        const char* name;
        const char* value;
    };
    // No widget of ours draws with GL, and the web engine keeps its own display:
    // without this GDK loads and probes Mesa (about 0.1 s) before the server starts.
    static constexpr Setting settings[] = {{"GDK_GL", "disable"}};
    std::vector<std::string> set;
    for (const Setting& setting : settings) {
        if (std::getenv(setting.name) == nullptr && ::setenv(setting.name, setting.value, 0) == 0) {
            set.emplace_back(setting.name);
        }
    }
    return set;
}

}  // namespace kalvento::platform
