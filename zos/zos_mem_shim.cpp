// Weak stand-ins for the safe save until it lands; the real definitions take
// precedence at link time.
#include "zos/zos_mem_deps.h"

#include <stdio.h>
#include <string>

// Writes a file under a ".tmp" name and renames it to the wanted path on close, so the old file
// stays in place until the new one is complete. A failed write is remembered and blocks the
// rename.
#define ZOS_WEAK __attribute__((weak))

extern "C" {

namespace {
struct ShimFile {
    FILE *f;
    std::string path;
    bool bad;
};
} // namespace

ZOS_WEAK uint32_t Zfile_OpenS(const char *pcPath, void **ppFile)
{
    if (!pcPath || !ppFile) return 1;
    ShimFile *s = new ShimFile{nullptr, pcPath, false};
    s->f = fopen((s->path + ".tmp").c_str(), "wb");
    if (!s->f) {
        delete s;
        return 1;
    }
    *ppFile = s;
    return 0;
}

ZOS_WEAK uint32_t Zfile_WriteS(void *p, const void *d, uint32_t *piLen)
{
    ShimFile *s = (ShimFile *)p;
    if (!s || s->bad) return 1;
    if (fwrite(d, 1, *piLen, s->f) != *piLen) {
        s->bad = true;
        return 1;
    }
    return 0;
}

ZOS_WEAK uint32_t Zfile_CloseS(void *p)
{
    ShimFile *s = (ShimFile *)p;
    if (!s) return 1;
    // fclose comes first in the test so that the handle is closed even after a failed write.
    bool bad = fclose(s->f) != 0 || s->bad;
    if (!bad) bad = rename((s->path + ".tmp").c_str(), s->path.c_str()) != 0;
    else remove((s->path + ".tmp").c_str());
    delete s;
    return bad ? 1 : 0;
}

} // extern "C"
