#include "platform/gl_renderer.h"

#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <filesystem>
#include <string_view>
#include <system_error>

namespace kalvento::platform {

namespace {

// Kernel drivers of GPUs that Mesa (or NVIDIA's driver) renders on. A render
// node of any other driver (vgem, a display-only driver) leaves GL in software.
constexpr std::array<std::string_view, 18> gpuDrivers = {
    "amdgpu",  "asahi",   "etnaviv", "i915",  "lima", "msm", "nouveau",    "nvidia", "panfrost",
    "panthor", "powervr", "radeon",  "tegra", "v3d",  "vc4", "virtio_gpu", "vmwgfx", "xe"};

// Mesa's reading of a boolean variable (env_var_as_boolean): one of its words
// for true; anything else, an empty value too, leaves the default, false.
bool mesaTrue(const std::optional<std::string>& value) {
    if (!value) {
        return false;
    }
    std::string lower;
    for (char c : *value) {
        lower += static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    }
    return lower == "1" || lower == "true" || lower == "y" || lower == "yes";
}

bool softwareGallium(const std::optional<std::string>& driver) {
    return driver && (*driver == "llvmpipe" || *driver == "softpipe" || *driver == "swr");
}

std::optional<std::string> variable(const char* name) {
    const char* value = std::getenv(name);
    return value != nullptr ? std::optional<std::string>(value) : std::nullopt;
}

}  // namespace

GlRenderer glRendererFor(const GlFacts& facts) {
    if (mesaTrue(facts.alwaysSoftware) || softwareGallium(facts.galliumDriver)) {
        return GlRenderer::software;
    }
    bool gpu =
        std::any_of(facts.renderNodes.begin(), facts.renderNodes.end(), [](const RenderNode& node) {
            return node.usable && std::find(gpuDrivers.begin(), gpuDrivers.end(),
                                            node.kernelDriver) != gpuDrivers.end();
        });
    return gpu ? GlRenderer::hardware : GlRenderer::software;
}

GlFacts readGlFacts() {
    GlFacts facts;
    facts.alwaysSoftware = variable("LIBGL_ALWAYS_SOFTWARE");
    facts.galliumDriver = variable("GALLIUM_DRIVER");
    // Without exceptions: this runs before GTK, and a folder that cannot be read
    // only means no render node.
    std::error_code error;
    for (std::filesystem::directory_iterator entry("/sys/class/drm", error), end;
         !error && entry != end; entry.increment(error)) {
        std::string name = entry->path().filename().string();
        if (!name.starts_with("renderD")) {
            continue;
        }
        std::error_code linkError;
        std::filesystem::path driver =
            std::filesystem::read_symlink(entry->path() / "device" / "driver", linkError);
        std::string node = "/dev/dri/" + name;
        facts.renderNodes.push_back(
            {.kernelDriver = linkError ? std::string() : driver.filename().string(),
             .usable = ::access(node.c_str(), R_OK | W_OK) == 0});
    }
    return facts;
}

}  // namespace kalvento::platform
