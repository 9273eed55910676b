// The account layer's readers of the property and status calls' JSON texts and the
// notifications made from pushed messages' parameter maps, by the first byte: the set list (a
// pair refused empties it), the name list (every name non-empty), the status list (every time the
// one given), and a parameter map (keys and values split at NUL bytes) turned into the online
// message and server message notifications, whose values must print.
#include <stddef.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <string>

#include "fuzz/support/ziz_fuzz.h"
#include "util/zjson.h"
#include "ziz/rsd/rsd.h"
#include "ziz/ue/ziz_ue_user.h"
#include "ziz/ziz_cli_svc.h"
#include "zos/zos_mem.h"

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    wexo::fuzz::zizQuietSetUp();
    return 0;
}

namespace {

Common::StrStrMap paramsOf(const std::string &text)
{
    Common::StrStrMap m;
    size_t at = 0;
    while (at <= text.size()) {
        size_t k = text.find('\0', at);
        const std::string key = text.substr(at, k == std::string::npos ? std::string::npos : k - at);
        if (k == std::string::npos) {
            m[key.c_str()] = "";
            break;
        }
        size_t v = text.find('\0', k + 1);
        const std::string value = text.substr(k + 1, v == std::string::npos ? std::string::npos : v - k - 1);
        m[key.c_str()] = Common::String(value.data(), int(value.size()));
        if (v == std::string::npos)
            break;
        at = v + 1;
    }
    return m;
}

void printable(ST_RSD_NTFN *n)
{
    if (!n)
        return;
    if (n->pstInfo) {
        char *text = Zjson_PrintSysStr(n->pstInfo, 1);
        if (!text)
            abort();
        Zos_SysStrFree(text);
    }
    Rsd_NtfnDelete(n);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 1 || size > (1u << 16))
        return 0;
    const std::string text(reinterpret_cast<const char *>(data + 1), size - 1);
    switch (data[0] % 4) {
    case 0: {
        Common::StrStrMap props;
        if (Ziz_UeParseSetProps(text.c_str(), props) != 0 && !props.empty())
            abort();
        break;
    }
    case 1: {
        Common::StrVec names;
        if (Ziz_UeParseGetProps(text.c_str(), names) == 0)
            for (const auto &n : names)
                if (n.empty())
                    abort();
        break;
    }
    case 2: {
        Status::StatusTimes st;
        if (Ziz_UeParseSetStatuses(text.c_str(), 42, st) == 0)
            for (const auto &[k, v] : st)
                if (v.timeStamp != 42)
                    abort();
        break;
    }
    default: {
        const Common::StrStrMap params = paramsOf(text);
        printable(Ziz_UeOnlineMessageNtfn(params));
        printable(Ziz_CliServerMessageNtfn(7, "t", params, Common::Stream()));
        break;
    }
    }
    return 0;
}
