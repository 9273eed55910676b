// provisions.xml from outside: the device-wide file read by the SAX handlers of the
// provisioning database; whatever loads is written back in the canonical form and loads again.
#include <stddef.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>

#include <string>

#include "fuzz/support/ziz_fuzz.h"
#include "ziz/ziz.h"
#include "ziz/ziz_env.h"
#include "ziz/ziz_prov_db.h"

namespace {

std::string g_dir;

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    g_dir = wexo::fuzz::zizFileSetUp("provdb");
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size > 1 << 17)
        return 0;
    const std::string path = g_dir + "/provisions.xml";
    FILE *f = fopen(path.c_str(), "wb");
    if (!f)
        abort();
    fwrite(data, 1, size, f);
    fclose(f);
    if (Ziz_ProvDbLoad(g_dir.c_str()) == 0) {
        const unsigned count = Ziz_ProvDbGetExtnParmCount("a");
        Ziz_EnvDestroy();
        // The rewrite reads back with the same parameters.
        if (Ziz_ProvDbLoad(g_dir.c_str()) != 0 || Ziz_ProvDbGetExtnParmCount("a") != count)
            abort();
    }
    Ziz_EnvDestroy();
    return 0;
}
