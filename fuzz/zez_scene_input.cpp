// The scene renderer's match texts and sensor readings, and the CPU
// renderer's effect texts, on any bytes: the first byte picks the call, the
// rest is the text or the reading's bytes. No drawable is made.
#include "platform/render/host_view.h"
#include "zez/ios/zez_gles2_scene.h"
#include "zez/ios/zez_mtl_render.h"

#include <stddef.h>
#include <stdint.h>
#include <string.h>

#include <memory>
#include <string>

namespace {
wexo::platform::HostView g_view(64, 48);
struct Renderers {
    Renderers() : scene(std::make_shared<zez::ios::ZezGLES2Scene>(&g_view)),
                  metal(std::make_shared<zez::ios::ZezMTLRender>(&g_view))
    {
        Zez_LogSetLevel(4);
        scene->VideoRenderAdd("fuzz", 0, 1);
        metal->VideoRenderAdd("fuzz", 0, 1);
        scene->VideoRenderMatch("fuzz", 1, "{\"attitude\":[0.5,0],\"duration\":1}");
    }
    std::shared_ptr<zez::ios::ZezGLES2Scene> scene;
    std::shared_ptr<zez::ios::ZezMTLRender> metal;
};
Renderers &renderers()
{
    static Renderers r;
    return r;
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 1)
        return 0;
    auto &r = renderers();
    int pick = data[0];
    if ((pick & 3) == 3) {
        ZezSensorData d{};
        memcpy(&d, data + 1, std::min(size - 1, sizeof d));
        r.scene->onSensor(&d);
        return 0;
    }
    std::string text(reinterpret_cast<const char *>(data + 1), size - 1); // NUL-terminated copy
    if (pick & 1)
        r.scene->VideoRenderMatch("fuzz", (pick >> 2) & 1, text.c_str());
    else
        r.metal->VideoRenderEffect("fuzz", (pick >> 2) % 10, text.c_str());
    return 0;
}
