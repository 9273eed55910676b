/* Memory entry points of every function layer. Requests of size 1 to
 * 0x7FFFFFFE are served; everything else gives null. */
#ifndef ZOS_MEM_H
#define ZOS_MEM_H

#include <stdarg.h>
#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define ZOS_MEM_MAX_SIZE 0x7FFFFFFEu

uint32_t Zos_MemInit(void);
void Zos_MemDestroy(void);
void *Zos_Malloc(size_t zSize);
void *Zos_MallocClrd(size_t zSize);
void *Zos_Calloc(size_t zCount, size_t zSize);
void *Zos_Realloc(void *pMem, size_t zSize);
void Zos_Free(void *pMem);

void *Zos_HeapAlloc(size_t zSize);
void *Zos_HeapRealloc(void *pMem, size_t zSize);
void Zos_HeapFree(void *pMem);

/* System strings: NUL-terminated texts with a marked header. */
char *Zos_SysStrAllocN(uint32_t iLen);
char *Zos_SysStrAlloc(const char *pcText);
char *Zos_SysStrNAlloc(const char *pcText, uint32_t iLen);
char *Zos_SysStrFAlloc(const char *pcFmt, ...);
void Zos_SysStrFree(char *pcStr);

#ifdef __cplusplus
}
#endif

#endif
