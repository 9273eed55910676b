/* Memory manager of the OS layer: the single place of the memory entry points
 * of every function layer (Zos_Malloc and friends), the heap layer over the
 * port, power memory, page buffers (Pbuf) and system strings. */
#ifndef ZOS_MEM_H
#define ZOS_MEM_H

#include <stdarg.h>
#include <stddef.h>
#include <stdint.h>

#include "zos/zos_mem_list.h"

#ifdef __cplusplus
extern "C" {
#endif

struct tagZOS_POOL;
struct tagZOS_DBUF;
struct tagZOS_POOL_INFO;

#define ZOS_MEM_MAX_SIZE 0x7FFFFFFEu
#define ZOS_SYSSTR_MAGIC 0x0123DEEAu
#define ZOS_PBUF_MAGIC 0x7E8F9CA3u

/* Start and stop (inside the OS layer's start-up and shutdown, one thread). */
uint32_t Zos_MemInit(void);
void Zos_MemDestroy(void);

/* General allocator: the "zos memory" pool, or the platform allocator when the
 * configuration asks for it (Zos_CfgSetUseOsMalloc before start-up). */
void *Zos_Malloc(size_t zSize);
void *Zos_MallocClrd(size_t zSize);
void *Zos_Calloc(size_t zCount, size_t zSize);
void *Zos_Realloc(void *pMem, size_t zSize);
void Zos_Free(void *pMem);

/* Heap layer: the port's allocate, reallocate and free (slots 0 to 2). */
void *Zos_HeapAlloc(size_t zSize);
void *Zos_HeapRealloc(void *pMem, size_t zSize);
void Zos_HeapFree(void *pMem);

/* Power memory: nodes of power-of-two classes aligned on their own size. */
uint32_t Zos_PMemInit(void);
uint32_t Zos_PMemDestroy(void);
void *Zos_PMemAlloc(size_t zSize);
void Zos_PMemFree(size_t zSize, void *pMem);
size_t Zos_PMemBlkSize(size_t zSize);
uint32_t Zos_PMemDbgShow(void);

/* Page buffer: pieces carved in order from power-memory pages, freed in
 * reverse order. One thread at a time. */
typedef struct tagZOS_PBUF {
    uint32_t iMagic;
    uint32_t iPageSize;
    ST_ZOS_MLIST stPageList; /* the last page is the current one */
} ST_ZOS_PBUF;

ST_ZOS_PBUF *Zos_PbufCreate(uint32_t iPageSize);
void Zos_PbufDelete(ST_ZOS_PBUF *pstPbuf);
void *Zos_PbufAlloc(ST_ZOS_PBUF *pstPbuf, size_t zSize);
uint32_t Zos_PbufFree(ST_ZOS_PBUF *pstPbuf, void *pMem);

/* System strings: NUL-terminated texts with a marked header. */
char *Zos_SysStrAllocN(size_t zLen);
char *Zos_SysStrAlloc(const char *pcText);
char *Zos_SysStrNAlloc(const char *pcData, size_t zLen);
char *Zos_SysStrFAlloc(const char *pcFmt, ...);
char *Zos_SysStrDAlloc(struct tagZOS_DBUF *pstDbuf);
void Zos_SysStrFree(char *pcStr);

/* Logs the "zos memory" pool's table; 1 when there is no pool. */
uint32_t Zos_MemDbgShow(void);

/* The "zos memory" pool, or null (before start-up or with the OS allocator). */
struct tagZOS_POOL *Zos_MemGetPool(void);

#ifdef __cplusplus
}
#endif

#endif
