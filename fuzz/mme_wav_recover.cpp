// WAV repair on arbitrary file contents: a canonical header gets its two
// lengths from the file's size and nothing else changes; any other content
// is left exactly as it was.
#include <stddef.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <string>

#include "fuzz/mme_fuzz.h"
#include "mme/mvc.h"
#include "mme/mvcw_engine.h"

namespace {
std::string g_path;

std::string slurp()
{
    std::string s;
    FILE *f = fopen(g_path.c_str(), "rb");
    if (!f)
        abort();
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof(buf), f)) > 0)
        s.append(buf, n);
    fclose(f);
    return s;
}
} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    mmeFuzzStart();
    g_path = mmeFuzzTempFile("in.wav");
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (!mmeFuzzWrite(g_path, data, size))
        return 0;
    const std::string before(reinterpret_cast<const char *>(data), size);
    const int r = Mvcw_RecoverWavFile(g_path.c_str());
    const std::string after = slurp();
    if (after.size() != before.size())
        abort();
    if (r != 0) {
        if (after != before)
            abort();
        return 0;
    }
    // Only bytes 4 to 7 and 40 to 43 may differ.
    for (size_t i = 0; i < size; i++)
        if ((i < 4 || (i > 7 && i < 40) || i > 43) && after[i] != before[i])
            abort();
    return 0;
}
