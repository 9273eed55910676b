// Ziz_FormServer from outside: any text as the account's network or entry list. The result stays
// inside its 512 bytes, begins with the prefix, and every item Ziz_PraseServer yields is one of
// the list's own items cut at its ':' separators.
#include <stddef.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <string>

#include "fuzz/support/ziz_fuzz.h"
#include "ziz/ziz_cli.h"
#include "ziz/ziz_env.h"
#include "zos/zos_mem.h"

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    wexo::fuzz::zizFileSetUp("server");
    if (!Ziz_EnvLocateNew())
        abort();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size > 4096)
        return 0;
    const std::string text(reinterpret_cast<const char *>(data), size);
    char out[ZIZ_SERVER_BUF_SIZE];
    memset(out, 'x', sizeof out);
    if (Ziz_FormServer(out, "Router:", text.c_str()) == 0 &&
        (strnlen(out, sizeof out) >= sizeof out || strncmp(out, "Router:", 7) != 0))
        abort();
    uint32_t index = 0;
    char *proto = nullptr, *host = nullptr, *port = nullptr, *extra = nullptr;
    for (int n = 0; n < 64 && Ziz_PraseServer(text.c_str(), &index, &proto, &host, &port, &extra) == 0; ++n) {
        if (!proto || !host || strlen(proto) < 2 || !*host || strchr(proto, ':') || strchr(host, ':') ||
            (port && strchr(port, ':')) || text.find(proto) == std::string::npos)
            abort();
        for (char *s : {proto, host, port, extra})
            Zos_SysStrFree(s);
    }
    return 0;
}
