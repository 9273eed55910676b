/* Scanner for texts described by ABNF-like grammars: a cursor over a counted
 * text takes lines, runs of a character class or up to stop characters,
 * expected characters, line ends and blanks; character sets and token
 * managers are a grammar's vocabulary. Also the SDP scanner environment. */
#ifndef WEXO_UTIL_ABNF_H
#define WEXO_UTIL_ABNF_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

struct tagZOS_DBUF;
struct tagZOS_DUMP;
struct tagZOS_HASH;
struct tagZOS_SSTR;

/* Message types: line-end, folding and escape rules. */
#define ABNF_MSG_TYPE_MAX 11

/* Error codes. */
#define ABNF_ERR_TOO_SHORT   12
#define ABNF_ERR_TOO_LONG    13
#define ABNF_ERR_NO_CHRSET   16
#define ABNF_ERR_EXPECT      18

#define ABNF_CHRSET_MAGIC 0xCBCDCBCDu
#define ABNF_TKN_MGR_MAGIC 0xCECECECEu

typedef struct tagABNF_ERR {
    uint8_t *pucErrPos;          /* token start at the first logged error */
    struct tagZOS_DUMP *pstDump; /* "abnf": the logged entries */
    uint16_t wErrCode;
    uint16_t wErrCount;
} ABNF_ERR;

typedef struct tagABNF_CHRSET {
    uint32_t iId;
    uint32_t aiChrTbl[256];
    uint32_t iMagic;
} ABNF_CHRSET;

typedef struct tagZOS_TKN_INFO {
    uint16_t wType;
    uint16_t wId;
    const char *pcText;
    uint32_t iLen;
} ZOS_TKN_INFO;

typedef struct tagABNF_TKN_MGR {
    uint16_t wMgrType;
    uint8_t bNoCase;
    uint16_t wCapacity;
    uint16_t wCount;
    uint32_t iMagic;
    struct tagZOS_HASH *pstHash;
    ZOS_TKN_INFO *pstTkns;
} ABNF_TKN_MGR;

typedef struct tagABNF_BUF_STATE {
    uint8_t *pucTkn;
    uint8_t *pucCur;
    uint32_t iRemain;
    uint32_t iTknLen;
} ABNF_BUF_STATE;

typedef struct tagABNF_MSG {
    uint32_t iType;
    struct tagZOS_DBUF *pstMem; /* encoding only */
    ABNF_ERR *pstErr;
    uint8_t *pucStart;
    uint8_t *pucTkn;
    uint8_t *pucCur;
    uint32_t iTotal;
    uint32_t iRemain;  /* from the token start to the end */
    uint32_t iTknLen;  /* taken since the token start */
    ABNF_BUF_STATE stSaved;
    uint8_t bFold;     /* blanks and (types 5, 6, 8, 10) folds belong to a token */
    uint8_t bBlank;    /* blanks belong to a token */
    uint8_t ucEscChr;  /* 0 for none */
    uint32_t iEscMask;
    ABNF_CHRSET *pstChrset;
    uint32_t iTknMask;
    uint32_t iMinLen;  /* 0: no limit */
    uint32_t iMaxLen;  /* 0: no limit */
    uint8_t bStopMode;
    uint8_t aucStopChr[4];
    uint8_t ucLastChr; /* where the previous token stopped */
    uint8_t ucPendEol; /* line-end bytes consumed by the previous token */
} ABNF_MSG;

ABNF_CHRSET *Abnf_ChrsetCreate(uint32_t iId);
uint32_t Abnf_ChrsetCopy(ABNF_CHRSET *pstSet, const uint32_t *piChrTbl, uint32_t iCount);
uint32_t Abnf_ChrsetDelete(ABNF_CHRSET *pstSet);

ABNF_TKN_MGR *Abnf_TknMgrCreate(uint16_t wMgrType, uint8_t bNoCase, uint16_t wCapacity);
uint32_t Abnf_TknAdd(ABNF_TKN_MGR *pstMgr, uint16_t wType, const char *pcText, uint32_t iLen, uint16_t wId);
uint32_t Abnf_TknMgrDelete(ABNF_TKN_MGR *pstMgr);
/* Id of a token by type and text (case-folded for a case-insensitive
 * manager); 0 found, 1 not. */
uint32_t Abnf_TknFind(ABNF_TKN_MGR *pstMgr, uint16_t wType, const char *pcText, uint32_t iLen, uint16_t *pwId);

uint32_t Abnf_MsgInit(ABNF_MSG *pstMsg, uint32_t iType, const struct tagZOS_SSTR *pstText,
                      struct tagZOS_DBUF *pstMem, ABNF_ERR *pstErr, uint32_t bDecode);
uint32_t Abnf_MsgInitL(ABNF_MSG *pstMsg, uint32_t iType, const char *pcText, uint32_t iLen,
                       struct tagZOS_DBUF *pstMem, ABNF_ERR *pstErr, uint32_t bDecode);

uint32_t Abnf_GetLine(ABNF_MSG *pstMsg, const char **ppcLine, uint32_t *piLen);
uint32_t Abnf_GetStr(ABNF_MSG *pstMsg, const char **ppcStr, uint32_t *piLen);
uint32_t Abnf_TryExpectChr(ABNF_MSG *pstMsg, uint8_t ucChr, uint32_t bExact);
uint32_t Abnf_ExpectEol(ABNF_MSG *pstMsg);
uint32_t Abnf_IgnWS(ABNF_MSG *pstMsg);
uint32_t Abnf_SaveBufState(ABNF_MSG *pstMsg, ABNF_BUF_STATE *pstState);
uint32_t Abnf_RestoreBufState(ABNF_MSG *pstMsg, const ABNF_BUF_STATE *pstState);

uint32_t Abnf_ErrInit(ABNF_ERR *pstErr);
uint32_t Abnf_ErrLog(ABNF_MSG *pstMsg, const char *pcFile, uint32_t iLine, const char *pcText, uint32_t iNum);
uint32_t Abnf_ErrDestroy(ABNF_ERR *pstErr);
#define ABNF_ERR_LOG(msg, text) Abnf_ErrLog((msg), __FILE__, __LINE__, (text), 0)

/* A zeroed list node (next, previous, data) with the payload behind it,
 * from a Dbuf, Cbuf or other Ubuf memory; *ppPayload is null on failure. */
uint32_t Abnf_ListAllocData(void *pMem, uint32_t iSize, void **ppPayload);

const char *Ostrel_GetVersion(void);

/* SDP scanner environment (registry slot 52). */
#define SDP_SYS_ID 52u
#define SDP_TKN_GROUPS 44u
#define SDP_TKN_COUNT 447u
typedef struct tagSDP_ABNF_ENV {
    uint32_t iUseCount;
    ABNF_CHRSET *pstChrset;
    ABNF_TKN_MGR *pstTknMgr;
} SDP_ABNF_ENV;
uint32_t Sdp_AbnfInit(void);
void Sdp_AbnfDestroy(void);
SDP_ABNF_ENV *Sdp_AbnfEnvLocate(void);

/* The SDP tables: the class word of every byte and the token groups. */
extern const uint32_t m_aiSdpChrTbl[256];
typedef struct tagSDP_TKN_GROUP {
    const char *pcName;
    const char *const *ppcTkns;
    uint32_t iCount;
} SDP_TKN_GROUP;
extern const SDP_TKN_GROUP m_astSdpTknGroups[SDP_TKN_GROUPS];

#ifdef __cplusplus
}
#endif

#endif
