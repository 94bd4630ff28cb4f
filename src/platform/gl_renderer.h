#pragma once

#include <optional>
#include <string>
#include <vector>

namespace kalvento::platform {

// Whether GL on this machine runs on a GPU or in software (Mesa's llvmpipe or
// softpipe). The web engine paints its tiles with the GPU where there is one,
// and on the processor where GL is software (process_settings.cpp).
enum class GlRenderer { hardware, software };

// A DRM render node (/dev/dri/renderD*), the device Mesa renders on.
struct RenderNode {
    std::string kernelDriver;  // the name of its kernel driver: "i915", "amdgpu", "vgem", ...
    bool usable = false;       // this process may open it for reading and writing
};

// What decides the renderer, told without loading a GL driver (an EGL display
// and a context to read the renderer's name from cost 50 to 90 ms before the
// server could start): Mesa's own switches to software, and the render nodes.
struct GlFacts {
    std::optional<std::string> alwaysSoftware;  // LIBGL_ALWAYS_SOFTWARE
    std::optional<std::string> galliumDriver;   // GALLIUM_DRIVER
    std::vector<RenderNode> renderNodes;
};

// Hardware where a usable render node has the kernel driver of a GPU with 3D
// and Mesa is not told to render in software; software otherwise, also for a
// driver not known here (the engine's software rendering works everywhere).
GlRenderer glRendererFor(const GlFacts& facts);

// The facts of this process: its environment, /sys/class/drm and /dev/dri.
GlFacts readGlFacts();

}  // namespace kalvento::platform
