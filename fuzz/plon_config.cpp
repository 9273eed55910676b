// The transport settings file as a media client reads it: whatever the file
// holds, the 31 settings stay, every value read is one line without its line
// end, and the line reader takes the bytes of a stream alike.
#include <stddef.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <string>

#include "utils/plon/plon_config.h"

namespace {

std::string g_dir, g_path;

void removeDir()
{
    unlink(g_path.c_str());
    rmdir(g_dir.c_str());
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    char dir[] = "/tmp/fuzz_plon_config.XXXXXX";
    if (!mkdtemp(dir))
        abort();
    g_dir = dir;
    g_path = g_dir + "/plon_config.ini";
    atexit(removeDir);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size > (1u << 20))
        return 0;
    FILE *f = fopen(g_path.c_str(), "wb");
    if (!f)
        return 0;
    fwrite(data, 1, size, f);
    fclose(f);

    plon::PLONConfig config;
    const auto defaults = config.Values();
    const int r = config.GetConfigFromFile(g_path.c_str(), false);
    if (r != 0)
        __builtin_trap();
    const auto values = config.Values();
    for (const auto &[key, value] : defaults) {
        std::string v;
        if (config.GetConfigValue(key.c_str(), v) != 0)
            __builtin_trap();
    }
    for (const auto &[key, value] : values) {
        if (key.empty() || key.find('=') != std::string::npos || key.size() + value.size() > 1022 ||
            key.find('\n') != std::string::npos || value.find('\n') != std::string::npos ||
            (!value.empty() && value.back() == '\r'))
            __builtin_trap();
        int n = 0;
        config.GetConfigValue(key.c_str(), n);
    }

    // The line reader on the same bytes in memory.
    if (size > 0) {
        FILE *m = fmemopen(const_cast<uint8_t *>(data), size, "r");
        if (m) {
            config.ValidFile(m);
            std::string key, value;
            for (int lines = 0; lines < 100000 && !feof(m); ++lines)
                config.GetKeyAndValue(m, key, value);
            fclose(m);
        }
    }
    return 0;
}
