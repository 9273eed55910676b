// The beauty filter's outside input: its lookup-table PNG files and its JSON
// parameter texts. The first byte picks which; no GL is needed for either.
#include "zez/ios/zez_gles2_beauty.h"
#include "zez/zez.h"

#include <stddef.h>
#include <stdint.h>

#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 1)
        return 0;
    static zez::ios::ZezGLES2Beauty *beauty = [] {
        Zez_LogSetLevel(4);
        return new zez::ios::ZezGLES2Beauty();
    }();
    if (data[0] & 1) {
        std::vector<uint8_t> rgba;
        int w = 0, h = 0;
        if (zez::ios::decodePngRgba(data + 1, size - 1, rgba, w, h) && rgba.size() != size_t(w) * size_t(h) * 4)
            __builtin_trap();
    } else {
        std::string text(reinterpret_cast<const char *>(data + 1), size - 1);
        beauty->ReadJson(text.c_str());
        auto p = beauty->params();
        for (int v : {p.constant, p.hue, p.sat, p.smooth, p.filter, p.whiten, p.red})
            if (v < 0 || v > 100)
                __builtin_trap();
    }
    return 0;
}
