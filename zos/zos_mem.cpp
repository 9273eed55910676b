// Minimal memory manager over the port's allocator; the pooled memory manager replaces this file in place.
#include "zos/zos_mem.h"

#include <string.h>

#include "zos/zos_log.h"
#include "zos/zos_osdep.h"
#include "zos/zos_print.h"

namespace {

constexpr uint32_t kSysStrMagic = 0x0123DEEAu;

size_t roundUp8(size_t z) { return (z + 7u) & ~static_cast<size_t>(7u); }

} // namespace

extern "C" {

uint32_t Zos_MemInit(void) { return 0; }

void Zos_MemDestroy(void) {}

void *Zos_HeapAlloc(size_t zSize)
{
    size_t r = roundUp8(zSize);
    if (r == 0 || r > 0x7FFFFFFDu)
        return nullptr;
    auto fn = reinterpret_cast<PFN_ZOSOSDEP_MALLOC>(Zos_OsdepFind(ZOS_OSDEP_MALLOC));
    return fn ? fn(r) : nullptr;
}

void *Zos_HeapRealloc(void *pMem, size_t zSize)
{
    size_t r = roundUp8(zSize);
    if (r == 0 || r > 0x7FFFFFFDu)
        return nullptr;
    auto fn = reinterpret_cast<PFN_ZOSOSDEP_REALLOC>(Zos_OsdepFind(ZOS_OSDEP_REALLOC));
    return fn ? fn(pMem, r) : nullptr;
}

void Zos_HeapFree(void *pMem)
{
    if (!pMem)
        return;
    auto fn = reinterpret_cast<PFN_ZOSOSDEP_FREE>(Zos_OsdepFind(ZOS_OSDEP_FREE));
    if (fn)
        fn(pMem);
}

void *Zos_Malloc(size_t zSize)
{
    if (zSize == 0 || zSize > ZOS_MEM_MAX_SIZE)
        return nullptr;
    return Zos_HeapAlloc(zSize);
}

void *Zos_MallocClrd(size_t zSize)
{
    void *p = Zos_Malloc(zSize);
    if (p)
        memset(p, 0, zSize);
    return p;
}

void *Zos_Calloc(size_t zCount, size_t zSize)
{
    if (zSize == 0 || zCount == 0)
        return nullptr;
    if (zCount > 0xFFFFFFFFu / zSize)
        return nullptr;
    return Zos_MallocClrd(zCount * zSize);
}

void *Zos_Realloc(void *pMem, size_t zSize)
{
    if (zSize == 0 || zSize > ZOS_MEM_MAX_SIZE)
        return nullptr;
    if (!pMem)
        return Zos_Malloc(zSize);
    return Zos_HeapRealloc(pMem, zSize);
}

void Zos_Free(void *pMem) { Zos_HeapFree(pMem); }

char *Zos_SysStrAllocN(uint32_t iLen)
{
    if (iLen == 0 || static_cast<uint64_t>(iLen) + 8u > 0x7FFFFFFDu)
        return nullptr;
    auto *p = static_cast<uint8_t *>(Zos_Malloc(static_cast<size_t>(iLen) + 9u));
    if (!p)
        return nullptr;
    uint32_t hdr[2] = {kSysStrMagic, iLen};
    memcpy(p, hdr, sizeof hdr);
    p[8 + iLen] = 0;
    return reinterpret_cast<char *>(p + 8);
}

char *Zos_SysStrNAlloc(const char *pcText, uint32_t iLen)
{
    if (!pcText || iLen == 0)
        return nullptr;
    char *s = Zos_SysStrAllocN(iLen);
    if (s)
        memcpy(s, pcText, iLen);
    return s;
}

char *Zos_SysStrAlloc(const char *pcText)
{
    if (!pcText || !*pcText)
        return nullptr;
    return Zos_SysStrNAlloc(pcText, static_cast<uint32_t>(strlen(pcText)));
}

char *Zos_SysStrFAlloc(const char *pcFmt, ...)
{
    if (!pcFmt)
        return nullptr;
    va_list ap;
    va_start(ap, pcFmt);
    char *s = Zos_PrintVStrAllocBy(Zos_SysStrAllocN, pcFmt, ap);
    va_end(ap);
    if (!s)
        Zos_LogError(Zos_LogGetZosId(), 0, "SysStrFAlloc alloc mem.");
    return s;
}

void Zos_SysStrFree(char *pcStr)
{
    if (!pcStr)
        return;
    uint8_t *p = reinterpret_cast<uint8_t *>(pcStr) - 8;
    uint32_t magic;
    memcpy(&magic, p, 4);
    if (magic != kSysStrMagic) {
        Zos_LogError(Zos_LogGetZosId(), 0, "SysStrFree invalid magic.");
        return;
    }
    magic = 0;
    memcpy(p, &magic, 4);
    Zos_Free(p);
}

} // extern "C"
