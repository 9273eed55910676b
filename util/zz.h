/* Deflate and inflate streams over zlib: hand a piece of input to the stream, then
 * read output into own buffers until the stream has no more for now. */
#ifndef WEXO_UTIL_ZZ_H
#define WEXO_UTIL_ZZ_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Stream formats. */
#define ZZ_FORMAT_RAW (-1)  /* RFC 1951 */
#define ZZ_FORMAT_ZLIB 0    /* RFC 1950 */
#define ZZ_FORMAT_GZIP 1    /* RFC 1952 */
#define ZZ_FORMAT_AUTO 2    /* zlib or gzip, from the header (inflate only) */

/* Read results (zlib's status): 0 more to come, 1 stream end, negative error. */
#define ZZ_STATUS_OK 0
#define ZZ_STATUS_END 1

typedef void *ZZ_STRM;

/* Level goes to zlib as is (-1 default); window bits are clamped to 8-15 and the
 * memory level to 1-9. Null for an unknown format or when zlib refuses. */
ZZ_STRM Zz_CompCreate(int iLevel, int iWinBits, int iMemLevel, int iFormat);
/* Makes the bytes the pending input (replacing what was not consumed yet); they
 * stay the caller's until consumed. 1 for a null stream. */
int Zz_CompWrite(ZZ_STRM zStrm, const void *pIn, uint32_t iLen);
/* One deflate call (finishing when bFinish is set); *piLen is the buffer size in
 * and the count produced out. */
int Zz_CompRead(ZZ_STRM zStrm, int bFinish, void *pOut, uint32_t *piLen);
void Zz_CompDelete(ZZ_STRM zStrm);

ZZ_STRM Zz_DecompCreate(int iWinBits, int iFormat);
int Zz_DecompWrite(ZZ_STRM zStrm, const void *pIn, uint32_t iLen);
/* One inflate call with sync flush; as Zz_CompRead. */
int Zz_DecompRead(ZZ_STRM zStrm, void *pOut, uint32_t *piLen);
void Zz_DecompDelete(ZZ_STRM zStrm);

#ifdef __cplusplus
}
#endif

#endif
