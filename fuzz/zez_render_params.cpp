// Effect and match parameters of the GLES2 renderer on any text: the first
// byte picks the call and its number, the rest is the JSON text. No drawable
// is made, so nothing here needs a GPU.
#include "platform/render/host_view.h"
#include "zez/ios/zez_gl_render.h"

#include <stddef.h>
#include <stdint.h>

#include <string>

namespace {
wexo::platform::HostView g_view(64, 48);
zez::ios::ZezRender *renderer()
{
    static auto r = [] {
        Zez_LogSetLevel(4);
        auto p = Zez_VideoRenderNew(&g_view, 1);
        p->VideoRenderAdd("fuzz", 0, 1);
        return p;
    }();
    return r.get();
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 1)
        return 0;
    std::string text(reinterpret_cast<const char *>(data + 1), size - 1); // NUL-terminated copy
    int pick = data[0];
    auto *r = renderer();
    if (pick & 0x80)
        r->VideoRenderMatch("fuzz", pick & 3, text.c_str());
    else
        r->VideoRenderEffect("fuzz", pick % 10, text.c_str());
    return 0;
}
