// Feeds the conference URI parser arbitrary texts: a parsed URI formats again and parses back to
// the same map (keys and values byte for byte), and only known keys come out.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <set>
#include <string>

#include "fuzz/support/ziz_fuzz.h"
#include "ziz/ziz_conf_core.h"

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    wexo::fuzz::zizQuietSetUp();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    // Inputs begin with the scheme half the time, so the query is reached.
    std::string text(reinterpret_cast<const char *>(data), size);
    if (size && (data[0] & 1))
        text = "ploni://" + text.substr(1);
    text = text.substr(0, text.find('\0'));
    Pirol::ZizConfParms m;
    if (Pirol::Ziz_ConfParseUri(text.c_str(), m) != 0)
        return 0;
    static const std::set<std::string> known = {"protocol", "roomId",  "confNum",  "password",
                                                "title",    "video",   "directPloniId", "ploniId",
                                                "viewmode", "vidquality", "vidsquare", "security"};
    for (const auto &[k, v] : m)
        if (!known.count(k.c_str()))
            abort();
    std::string again;
    if (Pirol::Ziz_ConfFormatUri(again, m) != 0)
        abort();
    Pirol::ZizConfParms back;
    if (Pirol::Ziz_ConfParseUri(again.c_str(), back) != 0)
        abort();
    // An empty room id is left out of the map, so compare what both carry.
    if (back != m)
        abort();
    return 0;
}
