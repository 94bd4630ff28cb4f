#include "launcher/application_id.h"

#include <glib.h>

#include <system_error>

namespace kalvento::launcher {

namespace {

namespace fs = std::filesystem;

// One spelling per folder: absolute, symbolic links of its existing part
// resolved, no "." or "..", no trailing slash.
std::string comparable(const fs::path& folder) {
    std::error_code error;
    fs::path absolute = fs::absolute(folder, error);
    if (error) {
        absolute = folder;
    }
    fs::path resolved = fs::weakly_canonical(absolute, error);
    if (error) {
        resolved = absolute;
    }
    std::string text = resolved.lexically_normal().string();
    while (text.size() > 1 && text.back() == '/') {
        text.pop_back();
    }
    return text;
}

}  // namespace

std::string applicationIdForStorageRoot(std::string_view plainId, const char* overrideValue,
                                        const fs::path& userDataFolder) {
    if (overrideValue == nullptr || *overrideValue == '\0') {
        return std::string(plainId);
    }
    std::string root = comparable(overrideValue);
    if (root == comparable(userDataFolder / "Kalvento")) {
        return std::string(plainId);
    }
    // A bus name element: letters, digits and "_", not starting with a digit.
    gchar* digest = g_compute_checksum_for_string(G_CHECKSUM_SHA256, root.c_str(), -1);
    std::string id = std::string(plainId) + ".Storage_" + std::string(digest, 16);
    g_free(digest);
    return id;
}

}  // namespace kalvento::launcher
