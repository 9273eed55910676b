/* Events: small bags of typed values keyed by 32-bit parameter ids, living in
 * one memory block that the event owns. An event is reference-counted so a
 * sender and a receiver can both hold it; the payload of every message between
 * OS-layer tasks, of posted calls, hub publications and timer expiries.
 *
 * Messages: a sender, a receiver, a type and an event, handed from task to
 * task through the module manager's queues. */
#ifndef ZOS_EVNT_H
#define ZOS_EVNT_H

#include <stdarg.h>
#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define ZOS_EVNT_MAGIC 0xBBAA22DDu
#define ZOS_MSG_MAGIC 0xCDAC8F9Eu
#define ZOS_EVNT_BKT_NUM 7
#define ZOS_EVNT_FIX_NUM 14
#define ZOS_EVNT_MAX_REF 65535u

/* Fixed slots (a namespace apart from the parameter ids). */
#define ZOS_EVNT_FIX_MSG_OBJ 9
#define ZOS_EVNT_FIX_MSG_DATA 10
#define ZOS_EVNT_FIX_TMR_ID 11
#define ZOS_EVNT_FIX_TMR_TYPE 12
#define ZOS_EVNT_FIX_TMR_PARM 13

/* Parameter kinds. */
enum {
    ZOS_EPARM_CHAR = 1,
    ZOS_EPARM_UCHAR = 2,
    ZOS_EPARM_SHORT = 3,
    ZOS_EPARM_USHORT = 4,
    ZOS_EPARM_INT = 5,
    ZOS_EPARM_UINT = 6,
    ZOS_EPARM_LONG = 7,
    ZOS_EPARM_ULONG = 8,
    ZOS_EPARM_INT64 = 9,
    ZOS_EPARM_UINT64 = 10,
    ZOS_EPARM_STR = 12,
    ZOS_EPARM_MEM = 14,
    ZOS_EPARM_PTR = 15,
    ZOS_EPARM_COOKIE = 16
};

/* Message types. */
#define ZOS_MSG_TYPE_DELETE 16u
#define ZOS_MSG_TYPE_TIMER_TICK 240u
#define ZOS_MSG_TYPE_TIMEOUT 256u
#define ZOS_MSG_TYPE_PERFORM 0xFF00FF00u
#define ZOS_MSG_TYPE_PERFORM_WAIT 0xFF00FF01u
#define ZOS_MSG_CTRL_SENDER 0xFFFFu

struct tagZOS_CBUF;
struct tagZOS_MSG;

typedef struct tagZOS_EVNT_FIX {
    uint32_t iFlag; /* flag or length */
    uint32_t iZero;
    uint64_t ullValue;
} ST_ZOS_EVNT_FIX;

typedef struct tagZOS_EPARM {
    struct tagZOS_EPARM *pstNext;
    uint8_t ucKind;
    uint32_t iLen; /* memory kind only */
    uint32_t iId;
    union {
        int64_t llValue;
        uint64_t ullValue;
        void *pValue;
    } u;
} ST_ZOS_EPARM;

typedef struct tagZOS_EVNT {
    uint32_t iMagic;
    uint16_t wBktNum;
    uint16_t wRefCnt;
    struct tagZOS_MSG *pstMsg;
    struct tagZOS_CBUF *pstCbuf;
    ST_ZOS_EPARM **ppstBkts;
    ST_ZOS_EVNT_FIX astFix[ZOS_EVNT_FIX_NUM];
    ST_ZOS_EPARM *apstBkt[ZOS_EVNT_BKT_NUM];
} ST_ZOS_EVNT;

typedef struct tagZOS_MSG {
    uint32_t iSendTaskId;
    uint32_t iRecvTaskId;
    uint32_t iType;
    uint32_t iMagic;
    struct tagZOS_CBUF *pstCbuf;
    ST_ZOS_EVNT *pstEvnt;
} ST_ZOS_MSG;

/* Life of an event. */
ST_ZOS_EVNT *Zos_EvntCreate(void);
ST_ZOS_EVNT *Zos_EvntCreateX(struct tagZOS_CBUF *pstCbuf);
ST_ZOS_EVNT *Zos_EvntClone(ST_ZOS_EVNT *pstEvnt);
void Zos_EvntDelete(ST_ZOS_EVNT *pstEvnt);
void *Zos_EvntAlloc(ST_ZOS_EVNT *pstEvnt, uint32_t iSize);
struct tagZOS_CBUF *Zos_EvntGetMemBuf(ST_ZOS_EVNT *pstEvnt);
struct tagZOS_CBUF *Zos_EvntCloneMemBuf(ST_ZOS_EVNT *pstEvnt);
uint32_t Zos_EvntSetMsgId(ST_ZOS_EVNT *pstEvnt, struct tagZOS_MSG *pstMsg);
ST_ZOS_EVNT_FIX *Zos_EParmFindZ(ST_ZOS_EVNT *pstEvnt, uint32_t iSlot);

/* Parameters. */
uint32_t Zos_EParmAdd(ST_ZOS_EVNT *pstEvnt, uint32_t iId, ST_ZOS_EPARM **ppstParm);
uint32_t Zos_EParmRmv(ST_ZOS_EVNT *pstEvnt, ST_ZOS_EPARM *pstParm);

uint32_t Zos_EParmSetChar(ST_ZOS_EVNT *pstEvnt, uint32_t iId, int8_t cValue);
uint32_t Zos_EParmSetUchar(ST_ZOS_EVNT *pstEvnt, uint32_t iId, uint8_t ucValue);
uint32_t Zos_EParmSetShort(ST_ZOS_EVNT *pstEvnt, uint32_t iId, int16_t sValue);
uint32_t Zos_EParmSetUshort(ST_ZOS_EVNT *pstEvnt, uint32_t iId, uint16_t wValue);
uint32_t Zos_EParmSetInt(ST_ZOS_EVNT *pstEvnt, uint32_t iId, int32_t iValue);
uint32_t Zos_EParmSetUint(ST_ZOS_EVNT *pstEvnt, uint32_t iId, uint32_t iValue);
uint32_t Zos_EParmSetLong(ST_ZOS_EVNT *pstEvnt, uint32_t iId, long lValue);
uint32_t Zos_EParmSetUlong(ST_ZOS_EVNT *pstEvnt, uint32_t iId, unsigned long ulValue);
uint32_t Zos_EParmSetInt64(ST_ZOS_EVNT *pstEvnt, uint32_t iId, int64_t llValue);
uint32_t Zos_EParmSetUint64(ST_ZOS_EVNT *pstEvnt, uint32_t iId, uint64_t ullValue);
uint32_t Zos_EParmSetStr(ST_ZOS_EVNT *pstEvnt, uint32_t iId, const char *pcValue);
uint32_t Zos_EParmSetMem(ST_ZOS_EVNT *pstEvnt, uint32_t iId, const void *pValue, uint32_t iLen);
uint32_t Zos_EParmSetPtr(ST_ZOS_EVNT *pstEvnt, uint32_t iId, void *pValue);
uint32_t Zos_EParmSetCookie(ST_ZOS_EVNT *pstEvnt, uint32_t iId, size_t zValue);

int8_t Zos_EParmGetChar(ST_ZOS_EVNT *pstEvnt, uint32_t iId);
uint8_t Zos_EParmGetUchar(ST_ZOS_EVNT *pstEvnt, uint32_t iId);
int16_t Zos_EParmGetShort(ST_ZOS_EVNT *pstEvnt, uint32_t iId);
uint16_t Zos_EParmGetUshort(ST_ZOS_EVNT *pstEvnt, uint32_t iId);
int32_t Zos_EParmGetInt(ST_ZOS_EVNT *pstEvnt, uint32_t iId);
uint32_t Zos_EParmGetUint(ST_ZOS_EVNT *pstEvnt, uint32_t iId);
long Zos_EParmGetLong(ST_ZOS_EVNT *pstEvnt, uint32_t iId);
unsigned long Zos_EParmGetUlong(ST_ZOS_EVNT *pstEvnt, uint32_t iId);
int64_t Zos_EParmGetInt64(ST_ZOS_EVNT *pstEvnt, uint32_t iId);
uint64_t Zos_EParmGetUint64(ST_ZOS_EVNT *pstEvnt, uint32_t iId);
const char *Zos_EParmGetStr(ST_ZOS_EVNT *pstEvnt, uint32_t iId);
void *Zos_EParmGetMem(ST_ZOS_EVNT *pstEvnt, uint32_t iId, uint32_t *piLen);
void *Zos_EParmGetPtr(ST_ZOS_EVNT *pstEvnt, uint32_t iId);
size_t Zos_EParmGetCookie(ST_ZOS_EVNT *pstEvnt, uint32_t iId);

/* Type formats: "%d %hd %hhd %ld %lld %u %hu %hhu %lu %llu %zu %p %*p %s". */
ST_ZOS_EVNT *Zos_EvntCreateFmtS(uint32_t iStartId, const char *pcFmt, ...);
ST_ZOS_EVNT *Zos_EvntCreateFmtSX(uint32_t iStartId, const char *pcFmt, va_list ap);
uint32_t Zos_EvntReadS(ST_ZOS_EVNT *pstEvnt, const char *pcFmt, ...);
uint32_t Zos_EvntReadSX(ST_ZOS_EVNT *pstEvnt, const char *pcFmt, va_list ap);

/* Messages. The data of a message is a NUL-terminated copy in its memory. */
ST_ZOS_MSG *Zos_MsgCreateX(uint32_t iSendTaskId, uint32_t iRecvTaskId, uint32_t iType, size_t zObject,
                           const void *pData, uint32_t iLen);
uint32_t Zos_MsgSetData(ST_ZOS_MSG *pstMsg, const void *pData, uint32_t iLen);
uint32_t Zos_MsgSendX(uint32_t iSendTaskId, uint32_t iRecvTaskId, uint32_t iType, size_t zObject,
                      const void *pData, uint32_t iLen);
uint32_t Zos_MsgSendE(ST_ZOS_EVNT *pstEvnt, uint32_t iSendTaskId, uint32_t iRecvTaskId, uint32_t iType);
void Zos_MsgDelete(ST_ZOS_MSG *pstMsg);
uint32_t Zos_MsgGetSendTaskId(ST_ZOS_MSG *pstMsg);
uint32_t Zos_MsgGetType(ST_ZOS_MSG *pstMsg);
ST_ZOS_EVNT *Zos_MsgGetEvntId(ST_ZOS_MSG *pstMsg);
size_t Zos_MsgGetObject(ST_ZOS_MSG *pstMsg);
void *Zos_MsgGetData(ST_ZOS_MSG *pstMsg);
uint32_t Zos_MsgGetDataLen(ST_ZOS_MSG *pstMsg);

#ifdef __cplusplus
}
#endif

#endif
