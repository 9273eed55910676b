// Feeds the per-conference operations' parsers texts from outside (the app's and the command
// dispatcher's JSON): the first byte picks the screen parameters, a capture layout or a member
// property object. A converted screen text is empty or an object of the three room-client
// members only, each a number; nothing may crash or leak.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "fuzz/support/ziz_conf_fuzz.h"
#include "util/zjson.h"
#include "ziz/ziz_conf_core.h"
#include "ziz/ziz_conf_impl.h"

namespace {
Pirol::ZizConfPtr g_conf;
} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    g_conf = wexo::fuzz::zizConfSetUp();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 2)
        return 0;
    const std::string text(reinterpret_cast<const char *>(data) + 2, size - 2);
    switch (data[0] % 3) {
    case 0: {
        std::string out;
        if (!Pirol::ZizConf::ParseScreenParms(out, text.c_str()) || out.empty())
            return 0;
        tagZJSON *o = Zjson_Parse(nullptr, out.c_str(), static_cast<uint32_t>(out.size()));
        if (Zjson_ValueGetType(o) != ZJSON_OBJECT || Zjson_ObjectSize(o) > 3)
            abort();
        for (uint32_t i = 0, n = Zjson_ObjectSize(o); i < n; ++i) {
            tagZJSON *v = Zjson_ObjectEnum(o, i);
            const char *name = Zjson_ValueGetName(v);
            if (Zjson_ValueGetType(v) != ZJSON_NUMBER || !name || strncmp(name, "PlonVideo", 9) != 0)
                abort();
        }
        Zjson_Delete(o);
        return 0;
    }
    case 1:
        Ziz_ConfImplSetVideoCaptureLayout(g_conf->id(), data[1] % 6, text.c_str());
        return 0;
    default: {
        tagZJSON *o = Zjson_Parse(nullptr, text.c_str(), static_cast<uint32_t>(text.size()));
        Ziz_ConfImplSetPartpProp(g_conf->id(), o, static_cast<int>(text.size()));
        Zjson_Delete(o);
        return 0;
    }
    }
}
