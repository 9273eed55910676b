// The media framework's JSON tokenizer on any text, with few and many tokens,
// whole and fed in two parts.
#include "zez/zez_json.h"

#include <stddef.h>
#include <stdint.h>

#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const char *text = reinterpret_cast<const char *>(data);
    for (unsigned n : {0u, 3u, 64u}) {
        std::vector<zez::json_t> tokens(n);
        zez::json_p p{};
        int r = zez::json_parse(&p, text, size, n ? tokens.data() : nullptr, n);
        for (int i = 0; i < r && i < static_cast<int>(n); i++) {
            const zez::json_t &t = tokens[static_cast<size_t>(i)];
            if (t.start < 0 || (t.end >= 0 && (t.end < t.start || static_cast<size_t>(t.end) > size)))
                __builtin_trap();
            if (t.end >= 0)
                zez::json_strcmp(text, &t, "key");
        }
    }
    std::vector<zez::json_t> tokens(32);
    zez::json_p p{};
    zez::json_parse(&p, text, size / 2, tokens.data(), 32);
    zez::json_parse(&p, text, size, tokens.data(), 32);
    return 0;
}
