// The INI reader on arbitrary text.
#include <stddef.h>
#include <stdint.h>

#include "util/zini.h"
#include "zos/zos_dbuf.h"
#include "zos/zos_log.h"
#include "zos/zos_mem.h"

namespace {
// Discards log lines, so a malformed text does not flood the fuzzer's output.
void quiet(void*, uint32_t, const char*, const char*) {}
} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    Zos_LogSetTestHook(quiet, nullptr);
    Zos_MemInit();
    Zos_PMemInit();
    Zos_DbufInit();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > 1 << 20) {
        return 0;
    }
    // Starts as null and the result of the parse is not looked at, so the counting, lookup and
    // delete calls below also run after a refused text.
    ZINI* ini = nullptr;
    Zini_CreateFromText(reinterpret_cast<const char*>(data), static_cast<uint32_t>(size), &ini);
    for (uint32_t s = 0; s < Zini_GetSectCount(ini); ++s) {
        Zini_GetSectName(ini, s);
        for (uint32_t k = 0; k < Zini_GetKeyCount(ini, s); ++k) {
            Zini_GetKeyName(ini, s, k);
            Zini_GetKeyStr(ini, s, k, "");
        }
    }
    // Looks a value up by section and key name, a different way in from the index walk above.
    Zini_GetStr(ini, "a", "b", "");
    Zini_Delete(ini);
    return 0;
}
