// Feeds the conference core's parameter parser arbitrary JSON texts (a join's caller and the
// service's texts reach it): a success leaves only texts in the map, a failure leaves the map as
// it was, and the log text never shows the password or token.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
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
    const std::string text(reinterpret_cast<const char *>(data), size);
    Pirol::ZizConfParms m;
    m["password"] = "Zq9secretZq9";
    m["capacity"] = "6";
    const Pirol::ZizConfParms before = m;
    const uint32_t r = Pirol::ZizConf::ParseParms(m, text.c_str());
    if (!(r & 1) && m != before)
        abort();
    const std::string shown = Pirol::ZizConf::ParmsText(m);
    if (shown.find("Zq9secretZq9") != std::string::npos)
        abort();
    auto t = m.find("token");
    if (t != m.end() && !t->second.empty() && shown.find(std::string("token=") + t->second.c_str()) != std::string::npos &&
        std::string(t->second.c_str()) != "***")
        abort();
    return 0;
}
