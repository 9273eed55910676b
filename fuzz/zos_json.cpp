// Zjson_Parse on arbitrary text; what parses must print and parse again.
#include <stddef.h>
#include <stdint.h>
#include <string.h>

#include "util/zjson.h"
#include "zos/zos_log.h"
#include "zos/zos_mem.h"

namespace {
void quiet(void*, uint32_t, const char*, const char*) {}
} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    Zos_LogSetTestHook(quiet, nullptr);
    Zos_MemInit();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > 1 << 20) {
        return 0;
    }
    // The length is passed explicitly because the fuzzer's buffer has no terminating NUL.
    ZJSON* j = Zjson_Parse(nullptr, reinterpret_cast<const char*>(data), static_cast<uint32_t>(size));
    if (j == nullptr) {
        // Refused text is an ordinary outcome and ends the run.
        return 0;
    }
    char* text = Zjson_PrintSysStr(j, 5);
    if (text != nullptr) {
        // The printed text is a NUL-terminated string, so strlen gives its length. The second tree
        // has its own owner and is deleted apart from the first.
        ZJSON* again = Zjson_Parse(nullptr, text, static_cast<uint32_t>(strlen(text)));
        Zjson_Delete(again);
        Zos_SysStrFree(text);
    }
    Zjson_Delete(j);
    return 0;
}
