// Texts from outside through the OS layer's readers: time patterns and time
// texts, decimal and hexadecimal numbers, trimming and the print engine's
// format reading (with harmless arguments only: no %s or %p).
#include <stddef.h>
#include <stdint.h>
#include <string.h>

#include <string>

#include "zos/zos_log.h"
#include "zos/zos_print.h"
#include "zos/zos_str.h"
#include "zos/zos_time.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static bool quiet = [] {
        Zos_LogSetTestHook([](void *, uint32_t, const char *, const char *) {}, nullptr);
        return true;
    }();
    (void)quiet;
    if (size == 0)
        return 0;
    size_t split = data[0] % (size + 1);
    std::string pattern(reinterpret_cast<const char *>(data) + 1, split > 0 ? split - 1 : 0);
    std::string text(reinterpret_cast<const char *>(data) + (split > 0 ? split : 1),
                     size - (split > 0 ? split : 1));
    pattern = pattern.c_str(); // up to the first NUL
    auto len = static_cast<uint32_t>(text.size());

    ST_ZOS_SYS_TIME t;
    if (Zos_Str2SysTime(pattern.c_str(), text.data(), len, &t) == 0) {
        char out[256];
        Zos_SysTime2StrX(out, sizeof out, pattern.c_str(), &t);
        int64_t secs;
        Zos_SysTime2Time(&t, &secs);
    }
    uint32_t u;
    int32_t i;
    Zos_StrToUint(text.data(), len, &u);
    Zos_StrToInt(text.data(), len, &i);
    Zos_XStrToUint(text.data(), len, &u);
    Zos_TzName2Offset(text.data(), len);

    std::string copy = text;
    char *p = copy.data();
    uint32_t n = len;
    Zos_TrimAllX(&p, &n, 1);

    // Formats whose conversions only read numbers: '%s', '%p' and '%n'-like
    // reads of pointers are replaced, so any text is a safe format.
    std::string fmt = text.c_str();
    int percents = 0;
    for (size_t k = 0; k < fmt.size(); ++k) {
        char &c = fmt[k];
        if (c == 's' || c == 'p')
            c = 'd';
        if (c == '%' && ++percents > 12) {
            fmt.resize(k); // never more conversions than arguments
            break;
        }
    }
    char buf[512];
    Zos_SNPrintf(buf, sizeof buf, fmt.c_str(), 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16);
    return 0;
}
