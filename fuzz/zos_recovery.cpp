// Recovery files and scrambled files from arbitrary bytes: replayed or
// ignored, loaded or refused, never a crash.
#include <stddef.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <string>

#include "zos/zos_file.h"
#include "zos/zos_mem.h"

namespace {

std::string folder()
{
    // Made on the first call and reused by later runs in the process. mkdtemp writes the final
    // name into its argument, so the template is a local array and not a literal.
    static std::string dir = [] {
        char tmpl[] = "/tmp/wexo-fuzz-recovery-XXXXXX";
        const char *d = mkdtemp(tmpl);
        return std::string(d ? d : "/tmp");
    }();
    return dir;
}

void put(const std::string &path, const uint8_t *data, size_t size)
{
    // Opening with "wb" truncates, so no bytes of a longer earlier input remain.
    FILE *f = fopen(path.c_str(), "wb");
    if (!f) return;
    if (size) fwrite(data, 1, size, f);
    fclose(f);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size > 1 << 16) return 0;
    std::string target = folder() + "/t";
    // Has to be on disk before Zfile_OpenS looks at the target.
    put(target + "2ss", data, size);
    ST_ZFILE_SS *s = nullptr;
    if (Zfile_OpenS(target.c_str(), &s) == 0) Zfile_CloseS(s);

    put(target, data, size);
    uint8_t *out = nullptr;
    uint32_t n = 0;
    if (Zfile_UnreadableFileLoad(target.c_str(), "123", &out, &n) == 0) Zos_Free(out);
    // Removes the plain file so that the next input's Zfile_OpenS does not meet this one's.
    unlink(target.c_str());
    return 0;
}
