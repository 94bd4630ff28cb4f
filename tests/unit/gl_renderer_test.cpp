#include "platform/gl_renderer.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace kalvento::platform {
namespace {

struct RendererCase {
    const char* what;
    std::optional<std::string> alwaysSoftware;  // LIBGL_ALWAYS_SOFTWARE
    std::optional<std::string> galliumDriver;   // GALLIUM_DRIVER
    std::vector<RenderNode> renderNodes;
    GlRenderer renderer;
};

TEST(GlRendererFor, GpuRenderNodeUnlessMesaIsToldSoftware) {
    const RenderNode intel{"i915", true};
    const auto unset = std::nullopt;
    const RendererCase cases[] = {
        {"no render node (a virtual machine, a container, Xvfb here)",
         unset,
         unset,
         {},
         GlRenderer::software},
        {"a GPU's render node", unset, unset, {intel}, GlRenderer::hardware},
        {"NVIDIA's driver", unset, unset, {{"nvidia", true}}, GlRenderer::hardware},
        {"a render node this user may not open (not in the render group)",
         unset,
         unset,
         {{"amdgpu", false}},
         GlRenderer::software},
        {"vgem's render node has no GPU behind it",
         unset,
         unset,
         {{"vgem", true}},
         GlRenderer::software},
        {"a driver not known here", unset, unset, {{"newgpu", true}}, GlRenderer::software},
        {"a driver's link that could not be read",
         unset,
         unset,
         {{"", true}},
         GlRenderer::software},
        {"a GPU beside vgem", unset, unset, {{"vgem", true}, intel}, GlRenderer::hardware},
        {"LIBGL_ALWAYS_SOFTWARE=1", "1", unset, {intel}, GlRenderer::software},
        {"LIBGL_ALWAYS_SOFTWARE=true", "true", unset, {intel}, GlRenderer::software},
        {"LIBGL_ALWAYS_SOFTWARE=YES", "YES", unset, {intel}, GlRenderer::software},
        {"LIBGL_ALWAYS_SOFTWARE empty, which Mesa reads as unset",
         "",
         unset,
         {intel},
         GlRenderer::hardware},
        {"LIBGL_ALWAYS_SOFTWARE=0", "0", unset, {intel}, GlRenderer::hardware},
        {"LIBGL_ALWAYS_SOFTWARE=False", "False", unset, {intel}, GlRenderer::hardware},
        {"GALLIUM_DRIVER=llvmpipe", unset, "llvmpipe", {intel}, GlRenderer::software},
        {"GALLIUM_DRIVER=softpipe", unset, "softpipe", {intel}, GlRenderer::software},
        {"GALLIUM_DRIVER=zink renders on the GPU through Vulkan",
         unset,
         "zink",
         {intel},
         GlRenderer::hardware},
    };
    for (const RendererCase& c : cases) {
        GlFacts facts;
        facts.alwaysSoftware = c.alwaysSoftware;
        facts.galliumDriver = c.galliumDriver;
        facts.renderNodes = c.renderNodes;
        EXPECT_EQ(glRendererFor(facts), c.renderer) << c.what;
    }
}

}  // namespace
}  // namespace kalvento::platform
