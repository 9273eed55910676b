// Feeds the reservation map arbitrary JSON texts (an app's reservation parameters reach it):
// whatever parses gives exactly the eighteen keys, the numbers as decimal 64-bit texts, the
// member list empty or a JSON array that parses again; the requests' own checks refuse the rest.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "fuzz/support/ziz_fuzz.h"
#include "util/zjson.h"
#include "ziz/ziz_conf2.h"
#include "ziz/ziz_conf2_parse.h"

namespace {
bool decimal(const char *s)
{
    if (*s == '-')
        ++s;
    if (!*s)
        return false;
    for (; *s; ++s)
        if (*s < '0' || *s > '9')
            return false;
    return true;
}
} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    wexo::fuzz::zizQuietSetUp();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const std::string text(reinterpret_cast<const char *>(data), size);
    tagZJSON *j = Zjson_Parse(nullptr, text.c_str(), static_cast<uint32_t>(text.size()));
    Common::StrStrMap m;
    if (Ziz_Conf2Parse(m, j) != 0 || m.size() != 18)
        abort();
    Zjson_Delete(j);
    for (const char *k : {"mediaType", "keepDuration", "memberCount", "defaultMemberRole", "isAllMute"})
        if (!decimal(m[k].c_str()))
            abort();
    const Common::String &list = m["memberList"];
    if (!list.empty()) {
        tagZJSON *again = Zjson_Parse(nullptr, list.c_str(), static_cast<uint32_t>(strlen(list.c_str())));
        if (Zjson_ValueGetType(again) != ZJSON_ARRAY)
            abort();
        Zjson_Delete(again);
    }
    // The requests refuse what does not parse before anything is sent.
    if (!j && size > 0 && Ziz_Conf2Reserve(1, text.c_str()) == 0)
        abort();
    return 0;
}
