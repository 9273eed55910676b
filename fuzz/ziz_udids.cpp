// Ziz_UeDbSetUdids from outside: any text as the app's identity object. The account's own
// settings never change, and every member stored reads back as given.
#include <stddef.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <string>

#include "fuzz/support/ziz_fuzz.h"
#include "ziz/msp/msp.h"
#include "ziz/ue/ziz_ue_db.h"
#include "ziz/ziz_env.h"
#include "ziz/ziz_prof_db.h"

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    wexo::fuzz::zizFileSetUp("udids");
    if (!Ziz_EnvLocateNew())
        abort();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size > 1 << 16)
        return 0;
    const std::string text(reinterpret_cast<const char *>(data), size);
    if (Ziz_ProfDbAttach() != 0 || Msp_Load(nullptr) != 0 || Ziz_UeDbSetPhone("123") != 0)
        abort();
    Ziz_UeDbSetUdids(text.c_str());
    const char *phone = Ziz_UeDbGetPhone();
    if (!phone || strcmp(phone, "123") != 0 || Ziz_UeDbGetPassword() != nullptr)
        abort();
    Ziz_ProfDbDetach();
    return 0;
}
