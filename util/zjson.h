/* JSON documents of the function layers: a tree of nodes, each carved from a
 * Cbuf of its own that joins its parent's Cbuf when the node is added, so
 * deleting the root frees the whole tree. Texts parse from counted bytes
 * (no NUL needed) and print compact or formatted; long texts travel in a
 * compressed form (raw deflate, then URL-safe Base64). */
#ifndef WEXO_UTIL_ZJSON_H
#define WEXO_UTIL_ZJSON_H

#include <stdint.h>

#include "zos/zos_list.h"

#ifdef __cplusplus
extern "C" {
#endif

struct tagZOS_CBUF;
struct tagZOS_DBUF;

typedef uint8_t ZJSON_TYPE;
#define ZJSON_BOOL   0
#define ZJSON_NULL   1
#define ZJSON_OBJECT 2
#define ZJSON_ARRAY  3
#define ZJSON_NUMBER 4
#define ZJSON_STRING 5
#define ZJSON_NONE   6 /* Zjson_ValueGetType of a missing node */

/* Print modes (bits 0-1 of the Zjson_PrintSysStr flags). */
#define ZJSON_PRINT_COMPACT   1
#define ZJSON_PRINT_FORMATTED 2
/* Zjson_PrintSysStr flag bits. */
#define ZJSON_PRINT_COMP_LONG   4 /* compressed form when longer than 200 bytes */
#define ZJSON_PRINT_COMP_ALWAYS 8

/* Bounds for outside text. */
#define ZJSON_DFT_MAX_DEPTH   256u
#define ZJSON_DFT_MAX_INFLATE (16u * 1024u * 1024u)

typedef struct tagZJSON_STR {
    char *pcData;  /* NUL-terminated behind iLen; null when empty */
    uint32_t iLen;
} ZJSON_STR;

struct tagZJSON;

/* Link by which a node sits in its parent's child list. */
typedef struct tagZJSON_LINK {
    struct tagZJSON_LINK *pstNext;
    struct tagZJSON_LINK *pstPrev;
    struct tagZJSON *pstOwner;
} ZJSON_LINK;

/* Child list: an OS-layer double list of links, no size limit. */
typedef ST_ZOS_DLIST ZJSON_LIST;
#define ZJSON_LIST_FIRST(lst) ((ZJSON_LINK *)(lst)->pstFirst)

typedef struct tagZJSON {
    ZJSON_TYPE ucType;
    struct tagZOS_CBUF *pstCbuf;
    ZJSON_STR stName;
    ZJSON_LINK stLink;
    union {
        int32_t bBool;
        struct {
            uint8_t bInt;   /* the slot holds an integer */
            uint8_t bExp;   /* print in exponent form */
            union {
                int64_t llVal;
                double dVal;
            } u;
        } stNum;
        ZJSON_STR stStr;
        ZJSON_LIST stChilds;
    } u;
} ZJSON;

typedef ZJSON *PST_ZJSON;

/* Creation. */
ZJSON *Zjson_CreateBool(int32_t bTrue);
ZJSON *Zjson_CreateObject(void);
ZJSON *Zjson_CreateArray(void);
ZJSON *Zjson_CreateNumber(int32_t bExp, double dVal);
ZJSON *Zjson_CreateNumberX(int64_t llVal);
ZJSON *Zjson_CreateString(const char *pcText);
ZJSON *Zjson_CreateStringX(const char *pcText, uint32_t iLen);
void Zjson_Delete(ZJSON *pstJson);

/* Parses text (plain JSON, or the compressed form) into a new tree whose
 * root Cbuf is a child of pstParent when given. Null on failure. */
ZJSON *Zjson_Parse(struct tagZOS_CBUF *pstParent, const char *pcText, uint32_t iLen);

/* Appends the node's text to a Dbuf. */
uint32_t Zjson_Print(struct tagZOS_DBUF *pstDbuf, ZJSON *pstJson, uint32_t iMode);
/* New system string (free with Zos_SysStrFree) or null. */
char *Zjson_PrintSysStr(ZJSON *pstJson, uint32_t iFlags);

/* Arrays. */
uint32_t Zjson_ArrayAdd(ZJSON *pstArray, uint32_t iIndex, ZJSON *pstItem);
uint32_t Zjson_ArraySize(ZJSON *pstArray);
ZJSON *Zjson_ArrayGet(ZJSON *pstArray, uint32_t iIndex);
double Zjson_ArrayGetNumberX(ZJSON *pstArray, uint32_t iIndex);
const char *Zjson_ArrayGetString(ZJSON *pstArray, uint32_t iIndex);

/* Objects. */
uint32_t Zjson_ObjectAdd(ZJSON *pstObject, const char *pcName, ZJSON *pstItem);
ZJSON *Zjson_ObjectRmv(ZJSON *pstObject, const char *pcName);
uint32_t Zjson_ObjectSize(ZJSON *pstObject);
ZJSON *Zjson_ObjectEnum(ZJSON *pstObject, uint32_t iIndex);
ZJSON *Zjson_ObjectGet(ZJSON *pstObject, const char *pcName);
int32_t Zjson_ObjectGetBool(ZJSON *pstObject, const char *pcName);
int64_t Zjson_ObjectGetNumber(ZJSON *pstObject, const char *pcName);
const char *Zjson_ObjectGetString(ZJSON *pstObject, const char *pcName);

/* Values. */
ZJSON_TYPE Zjson_ValueGetType(ZJSON *pstJson);
char *Zjson_ValueGetName(ZJSON *pstJson);
uint32_t Zjson_ValueGetBool(ZJSON *pstJson, int32_t *pbVal);
uint32_t Zjson_ValueGetNumber(ZJSON *pstJson, double *pdVal);
uint32_t Zjson_ValueGetNumberX(ZJSON *pstJson, int64_t *pllVal);
char *Zjson_ValueGetString(ZJSON *pstJson);

/* Limits for outside text: nesting depth of parsed text (default 256) and the
 * size compressed text may inflate to (default 16 MiB). 0 restores the
 * default. */
void Zjson_CfgSetMaxDepth(uint32_t iDepth);
void Zjson_CfgSetMaxInflate(uint32_t iBytes);

#ifdef __cplusplus
}
#endif

#endif
