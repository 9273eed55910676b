// A stand-in for the safe save until the files layer lands: writes beside the
// target and renames on a good close. Weak, so the real one takes precedence.
#include "zos/zos_mem_deps.h"

#ifdef ZOS_MEM_SAVE_STANDIN

#include <stdio.h>
#include <string>

struct tagZOS_MEM_SAVE {
    FILE *f;
    std::string path;
    bool bad;
};

#define ZOS_WEAK __attribute__((weak))

extern "C" {

ZOS_WEAK uint32_t Zfile_OpenS(const char *pcPath, ZOS_MEM_SAVE **ppstSave)
{
    if (!pcPath || !ppstSave) return 1;
    ZOS_MEM_SAVE *s = new ZOS_MEM_SAVE{nullptr, pcPath, false};
    s->f = fopen((s->path + ".tmp").c_str(), "wb");
    if (!s->f) {
        delete s;
        return 1;
    }
    *ppstSave = s;
    return 0;
}

ZOS_WEAK uint32_t Zfile_WriteS(ZOS_MEM_SAVE *s, const void *d, uint32_t *piLen)
{
    if (!s || s->bad || !piLen) return 1;
    if (fwrite(d, 1, *piLen, s->f) != *piLen) {
        s->bad = true;
        return 1;
    }
    return 0;
}

ZOS_WEAK uint32_t Zfile_CloseS(ZOS_MEM_SAVE *s)
{
    if (!s) return 1;
    bool bad = fclose(s->f) != 0 || s->bad;
    if (!bad) bad = rename((s->path + ".tmp").c_str(), s->path.c_str()) != 0;
    else remove((s->path + ".tmp").c_str());
    delete s;
    return bad ? 1 : 0;
}

} // extern "C"

#endif
