#include "util/zz.h"

#include <zlib.h>

#include "zos/zos_mem.h"

namespace {

int clampWinBits(int iWinBits)
{
    if (iWinBits < 9) return 8;
    if (iWinBits > 15) return 15;
    return iWinBits;
}

z_stream *newStream()
{
    return static_cast<z_stream *>(Zos_MallocClrd(sizeof(z_stream)));
}

int setInput(ZZ_STRM zStrm, const void *pIn, uint32_t iLen)
{
    z_stream *s = static_cast<z_stream *>(zStrm);
    if (!s) return 1;
    if (!pIn) iLen = 0;
    s->next_in = iLen ? static_cast<Bytef *>(const_cast<void *>(pIn)) : Z_NULL;
    s->avail_in = iLen;
    return 0;
}

int runOnce(z_stream *s, bool bDeflate, int iFlush, void *pOut, uint32_t *piLen)
{
    if (!s) return 1;
    if (!pOut || !piLen) return Z_STREAM_ERROR;
    if (!s->avail_in) s->next_in = Z_NULL;
    s->next_out = static_cast<Bytef *>(pOut);
    s->avail_out = *piLen;
    int iRet = bDeflate ? deflate(s, iFlush) : inflate(s, iFlush);
    /* A stream that asks for a preset dictionary cannot go on here. */
    if (iRet == Z_NEED_DICT) iRet = Z_DATA_ERROR;
    if (iRet >= 0) *piLen -= s->avail_out;
    return iRet;
}

} // namespace

extern "C" {

ZZ_STRM Zz_CompCreate(int iLevel, int iWinBits, int iMemLevel, int iFormat)
{
    int iBits = clampWinBits(iWinBits);
    switch (iFormat) {
    case ZZ_FORMAT_ZLIB: break;
    case ZZ_FORMAT_GZIP: iBits += 16; break;
    case ZZ_FORMAT_RAW: iBits = -iBits; break;
    default: return nullptr;
    }
    if (iMemLevel < 1) iMemLevel = 1;
    if (iMemLevel > 9) iMemLevel = 9;
    z_stream *s = newStream();
    if (!s) return nullptr;
    if (deflateInit2(s, iLevel, Z_DEFLATED, iBits, iMemLevel, Z_DEFAULT_STRATEGY) != Z_OK) {
        Zos_Free(s);
        return nullptr;
    }
    return s;
}

int Zz_CompWrite(ZZ_STRM zStrm, const void *pIn, uint32_t iLen)
{
    return setInput(zStrm, pIn, iLen);
}

int Zz_CompRead(ZZ_STRM zStrm, int bFinish, void *pOut, uint32_t *piLen)
{
    return runOnce(static_cast<z_stream *>(zStrm), true, bFinish ? Z_FINISH : Z_NO_FLUSH, pOut, piLen);
}

void Zz_CompDelete(ZZ_STRM zStrm)
{
    z_stream *s = static_cast<z_stream *>(zStrm);
    if (!s) return;
    deflateEnd(s);
    Zos_Free(s);
}

ZZ_STRM Zz_DecompCreate(int iWinBits, int iFormat)
{
    int iBits = clampWinBits(iWinBits);
    switch (iFormat) {
    case ZZ_FORMAT_ZLIB: break;
    case ZZ_FORMAT_GZIP: iBits += 16; break;
    case ZZ_FORMAT_AUTO: iBits += 32; break;
    case ZZ_FORMAT_RAW: iBits = -iBits; break;
    default: return nullptr;
    }
    z_stream *s = newStream();
    if (!s) return nullptr;
    if (inflateInit2(s, iBits) != Z_OK) {
        Zos_Free(s);
        return nullptr;
    }
    return s;
}

int Zz_DecompWrite(ZZ_STRM zStrm, const void *pIn, uint32_t iLen)
{
    return setInput(zStrm, pIn, iLen);
}

int Zz_DecompRead(ZZ_STRM zStrm, void *pOut, uint32_t *piLen)
{
    return runOnce(static_cast<z_stream *>(zStrm), false, Z_SYNC_FLUSH, pOut, piLen);
}

void Zz_DecompDelete(ZZ_STRM zStrm)
{
    z_stream *s = static_cast<z_stream *>(zStrm);
    if (!s) return;
    inflateEnd(s);
    Zos_Free(s);
}

} // extern "C"
