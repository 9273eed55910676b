/* INI settings files: read into one Dbuf, answered by index or by section
 * and key name, values settable in memory. */
#ifndef WEXO_UTIL_ZINI_H
#define WEXO_UTIL_ZINI_H

#include <stdint.h>

#include "zos/zos_list.h"
#include "zos/zos_str.h"

#ifdef __cplusplus
extern "C" {
#endif

struct tagZOS_DBUF;

/* List of zeroed nodes (next, previous, data) with the record behind. */
typedef struct tagZINI_LST_NODE {
    struct tagZINI_LST_NODE *pstNext;
    struct tagZINI_LST_NODE *pstPrev;
    void *pData;
} ZINI_LST_NODE;

typedef ST_ZOS_DLIST ZINI_LST;
#define ZINI_LST_FIRST(lst) ((ZINI_LST_NODE *)(lst)->pstFirst)

typedef struct tagINI_KEY {
    ST_ZOS_SSTR stName;
    ST_ZOS_SSTR stValue;
    ST_ZOS_SSTR stComment;
} INI_KEY;

typedef struct tagINI_SECT {
    ST_ZOS_SSTR stName;
    ST_ZOS_SSTR stComment;
    ZINI_LST stKeys;
} INI_SECT;

typedef struct tagZINI {
    struct tagZOS_DBUF *pstDbuf;
    ZINI_LST stSects;
} ZINI;

/* Answers of Zini_Create. */
#define ZINI_OK          0
#define ZINI_NO_PATH     (-1)
#define ZINI_LOAD_FAILED (-2)
#define ZINI_BAD_TEXT    (-4)

int32_t Zini_Create(const char *pcPath, ZINI **ppstIni);
/* The same over a text in memory (copied). */
int32_t Zini_CreateFromText(const char *pcText, uint32_t iLen, ZINI **ppstIni);
void Zini_Delete(ZINI *pstIni);
uint32_t Zini_GetSectCount(ZINI *pstIni);
const char *Zini_GetSectName(ZINI *pstIni, uint32_t iSect);
uint32_t Zini_GetKeyCount(ZINI *pstIni, uint32_t iSect);
const char *Zini_GetKeyName(ZINI *pstIni, uint32_t iSect, uint32_t iKey);
const char *Zini_GetKeyStr(ZINI *pstIni, uint32_t iSect, uint32_t iKey, const char *pcDefault);
const char *Zini_GetStr(ZINI *pstIni, const char *pcSect, const char *pcKey, const char *pcDefault);
uint32_t Zini_GetXStr(ZINI *pstIni, const char *pcSect, const char *pcKey, const char *pcDefault,
                      ST_ZOS_SSTR *pstOut);
uint32_t Zini_PutStr(ZINI *pstIni, const char *pcSect, const char *pcKey, const ST_ZOS_SSTR *pstValue);

#ifdef __cplusplus
}
#endif

#endif
