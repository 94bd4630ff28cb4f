#include "platform/process_settings.h"

#include <cstdlib>

#include "platform/gl_renderer.h"

namespace kalvento::platform {

std::vector<std::string> applyOwnProcessSettings() {
    std::vector<std::string> set;
    // With GL in software the web view still composites with GL, but paints its
    // tiles on the processor, several at a time, rather than through Mesa's
    // llvmpipe: of the engine's ways that alone scrolls a ledger with a sticky
    // header at least as smoothly as its defaults, and in less memory
    // (bench/README.md, "Scrolling a ledger"). On a GPU the engine paints with
    // it, its default.
    if (glRendererFor(readGlFacts()) == GlRenderer::software &&
        std::getenv("WEBKIT_SKIA_ENABLE_CPU_RENDERING") == nullptr &&
        ::setenv("WEBKIT_SKIA_ENABLE_CPU_RENDERING", "1", 0) == 0) {
        set.emplace_back("WEBKIT_SKIA_ENABLE_CPU_RENDERING");
    }
    return set;
}

}  // namespace kalvento::platform
