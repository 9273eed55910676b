/* The provisioning store (log name "MSP"): the client's provisioned settings
 * in memory, its own settings record (STUN, TURN, DNS, discovery, log archive
 * and cloud log service) and any number of named components that other layers
 * attach with a zero-filled data block and two field tables. The tables map
 * each field to an element of the per-user provisioning file, which
 * Msp_XmlLoad reads and Msp_XmlFlush writes (ziz/msp/msp_xml.cpp).
 *
 * The environment (system environment 128) is made by the first call that
 * needs it; every string of the store and of its components comes from the
 * store's memory buffer and goes with Msp_Destroy, which does not call the
 * components' destroy callbacks (detach them first).
 *
 * "ENC(...)" values are enciphered with PBEWithMD5AndDES under the store
 * password (Common::getFixedPassword, read at every use); with an empty
 * password nothing is enciphered and "ENC(...)" texts stay as they are. The
 * older DES form is deciphered with the store's DES key, a setting whose
 * default is built in (Msp_SetDesKey). Neither is ever logged.
 *
 * Threads: the store takes no lock; its callers are the app's calling
 * thread and the UI task, one at a time. The write converters' buffers are
 * the calling thread's and stay valid until its next conversion of the same
 * kind. Msp_SetDesKey may be called from any thread. */
#ifndef WEXO_ZIZ_MSP_MSP_H
#define WEXO_ZIZ_MSP_MSP_H

#include <stddef.h>
#include <stdint.h>

#include "zos/zos_list.h"

#ifdef __cplusplus
extern "C" {
#endif

#define MSP_SYS_ID 128u
#define MSP_LOG_NAME "MSP"
#define MSP_VERSION 12u
#define MSP_BUF_BLOCK 256u

/* Apply names broadcast to every component. */
#define MSP_APPLY_NEW_BORN "msp_new_born"
#define MSP_APPLY_DNS_PARM "msp_dns_parm"

/* Field kinds: what a table entry's field is and how it is read and written. */
enum {
    MSP_KIND_VERSION = 0, /* uint32, only compared */
    MSP_KIND_BOOL = 1,    /* int32 0 or 1 */
    MSP_KIND_INT = 2,     /* int32 */
    MSP_KIND_UINT = 3,    /* uint32 */
    MSP_KIND_LONG = 4,    /* int64 */
    MSP_KIND_ULONG = 5,   /* uint64 */
    MSP_KIND_USHORT = 6,  /* uint16 */
    MSP_KIND_UCHAR = 7,   /* uint8 */
    MSP_KIND_IPV4 = 8,    /* uint32 in network order */
    MSP_KIND_IPV6 = 9,    /* char *: a 16-byte copy or null */
    MSP_KIND_STR = 10,    /* char * */
    MSP_KIND_ENCSTR = 11, /* char *, "ENC(...)" in the file */
    /* 12 to 20: kinds 1 to 9 in an attribute of the element. */
    MSP_KIND_ATTR_BOOL = 12,
    MSP_KIND_ATTR_IPV6 = 20,
    MSP_KIND_ATTR_STR = 21,    /* written plain, deciphered when it holds "ENC(...)" */
    MSP_KIND_ATTR_ENCSTR = 22, /* as kind 11 */
    MSP_KIND_MAX = 22
};

/* One table entry; a table ends with an entry whose element path is null.
 * The element path has components separated by '/', each at most 31
 * characters, at most 8 of them, a component may end in "[n]" (the n-th
 * element of that name, from 1). The value path is a child element's text
 * ("Name/text()"), the element's own text ("/text()") or, beginning with an
 * at sign, an attribute. The offset is the field's place in the data block. */
typedef struct tagMSP_FIELD {
    int32_t iKind;
    const char *pcElemPath;
    const char *pcValuePath;
    uint32_t iOffset;
} ST_MSP_FIELD;

#define MSP_PATH_MAX_DEPTH 8u
#define MSP_PATH_NAME_MAX 31u

typedef uint32_t (*PFN_MSPCOMPINIT)(void *pData);
typedef uint32_t (*PFN_MSPCOMPDESTROY)(void *pData);
typedef uint32_t (*PFN_MSPCOMPBORN)(void *pData, uint32_t bForce);
typedef uint32_t (*PFN_MSPCOMPLOADED)(void *pData);
typedef uint32_t (*PFN_MSPCOMPAPPLY)(const char *pcName);

/* A component: the header, then its data block. */
typedef struct tagMSP_COMP {
    ST_ZOS_DLIST_NODE stLink;
    char *pcName;
    int32_t iBornCount;
    void *pData;
    PFN_MSPCOMPDESTROY pfnDestroy;
    PFN_MSPCOMPBORN pfnBorn;
    PFN_MSPCOMPLOADED pfnLoaded;
    PFN_MSPCOMPAPPLY pfnApply;
    const ST_MSP_FIELD *pstUserTbl;
    const ST_MSP_FIELD *pstSysTbl;
} ST_MSP_COMP;

/* The store's own settings. Strings without a default are null until set. */
typedef struct tagMSP_PROV {
    uint32_t iVersion;
    char *pcStunName;
    uint32_t iStunPort;
    int32_t bStunHbOn;
    uint32_t iStunHbInterval;
    uint32_t iStunSrvInterval;
    uint32_t iStunTryCount;
    char *pcTurnName;
    uint32_t iTurnPort;
    uint32_t iDnsListenPort;
    uint32_t iDnsIpv4;
    char *pcDnsIpv6;
    uint32_t iDnsPort;
    uint32_t i2ndDnsIpv4;
    char *pc2ndDnsIpv6;
    uint32_t i2ndDnsPort;
    int32_t bDnsUseGoogle;
    char *pcAcvUrl;
    char *pcDiscoverAddr;
    char *pcDiscoverUrl;
    uint16_t wDiscoverPort;
    char *pcAlilogEndpoint;
    char *pcAlilogProject;
    char *pcAlilogUlmaConfStore;
    char *pcAlilogUlmaCallStore;
    char *pcAlilogAccessId;
    char *pcAlilogAccessKey;
    char *pcAlilogTopic;
    char *pcAlilogSource;
    char *pcAlilogUlmaLevel;
    uint32_t iAlilogUploadInterval;
} ST_MSP_PROV;

struct tagZOS_CBUF;
struct tagXML_MSG;

typedef struct tagMSP_ENV {
    int32_t iInitCount;
    int32_t iBornCount;
    struct tagZOS_CBUF *pstBuf;
    ST_MSP_PROV stProv;
    struct tagXML_MSG *pstDoc; /* the last document loaded, kept until the next load */
    ST_ZOS_DLIST stCompList;
} ST_MSP_ENV;

/* Built-in defaults: documentation addresses that nothing contacts. */
#define MSP_DFT_STUN_NAME "192.0.2.10"
#define MSP_DFT_DISCOVER_ADDR "192.0.2.11"
#define MSP_DFT_DNS_IPV6 "2001:db8::53"
#define MSP_GOOGLE_DNS "8.8.8.8"

extern const ST_MSP_FIELD m_astMspUserCfgTbl[];
extern const ST_MSP_FIELD m_astMspSysCfgTbl[];

/* Life and components. Every operation finds the store through
 * Msp_EnvLocate, which runs Msp_Init when needed (null when it fails). */
uint32_t Msp_Init(void);
void Msp_Destroy(void);
ST_MSP_ENV *Msp_EnvLocate(void);
ST_MSP_PROV *Msp_EnvLocateProv(void);
/* All but pfnLoaded required and iSize non-zero; 1 for a name already
 * attached (any case), no memory or a failing init (the record goes). */
uint32_t Msp_AttachComp(const char *pcName, PFN_MSPCOMPINIT pfnInit, PFN_MSPCOMPDESTROY pfnDestroy,
                        PFN_MSPCOMPBORN pfnBorn, PFN_MSPCOMPLOADED pfnLoaded, PFN_MSPCOMPAPPLY pfnApply,
                        const ST_MSP_FIELD *pstSysTbl, const ST_MSP_FIELD *pstUserTbl, uint32_t iSize);
uint32_t Msp_DetachComp(const char *pcName);
void *Msp_LocateComp(const char *pcName);

/* Defaults, changes, files. */
uint32_t Msp_Born(uint32_t bForce);
uint32_t Msp_Apply(const char *pcName);
/* Born (0), the file's values when it exists (a file that does not read is
 * kept as "<path>.broken" first), the file rewritten, "msp_new_born". 0, or
 * 1 when the rewrite failed. */
uint32_t Msp_Load(const char *pcPath);
/* 0 when written, 1 when nothing was. */
uint32_t Msp_Flush(const char *pcPath);
/* As Msp_Flush; a plain file's bytes as written are handed out too
 * (Zos_Free), a scrambled one's are not (null, 0). */
uint32_t Msp_FlushX(const char *pcPath, char **ppcBytes, uint32_t *piLen);
uint32_t Msp_Clear(void);
void Msp_AppDnsParm(void);

/* Field setters. A copy with the five entity references decoded, kept when
 * equal; null clears; an empty text leaves an unset field unset. */
uint32_t Msp_FieldSetStr(char **ppcField, const char *pcText);
/* A copy of iLen bytes as they are (NUL-terminated); null data clears. */
uint32_t Msp_FieldSetUStr(char **ppcField, const void *pData, uint32_t iLen);

/* The store's own settings; getters 0 or null without store. */
uint32_t Msp_GetDnsListenPort(void);
uint32_t Msp_SetDnsListenPort(uint32_t iPort);
uint32_t Msp_GetDnsServIp(void);
uint32_t Msp_SetDnsServIp(uint32_t iIp);
uint32_t Msp_GetDnsServPort(void);
uint32_t Msp_SetDnsServPort(uint32_t iPort);
uint32_t Msp_Get2ndDnsServIp(void);
uint32_t Msp_Set2ndDnsServIp(uint32_t iIp);
uint32_t Msp_Get2ndDnsServPort(void);
uint32_t Msp_Set2ndDnsServPort(uint32_t iPort);
uint32_t Msp_GetDnsUseGoogle(void);
uint32_t Msp_SetDnsUseGoogle(uint32_t bUse);
const char *Msp_GetAcvUrl(void);
uint32_t Msp_SetAcvUrl(const char *pcUrl);
const char *Msp_GetAlilogEndpoint(void);
uint32_t Msp_SetAlilogEndpoint(const char *pcText);
const char *Msp_GetAlilogProject(void);
uint32_t Msp_SetAlilogProject(const char *pcText);
const char *Msp_GetAlilogUlmaConfStore(void);
uint32_t Msp_SetAlilogUlmaConfStore(const char *pcText);
const char *Msp_GetAlilogUlmaCallStore(void);
uint32_t Msp_SetAlilogUlmaCallStore(const char *pcText);
uint32_t Msp_SetAlilogUlmaLevel(const char *pcText);
uint32_t Msp_GetAlilogUploadInterval(void);
uint32_t Msp_SetAlilogUploadInterval(uint32_t iSeconds);
const char *Msp_GetAlilogAccessId(void);
uint32_t Msp_SetAlilogAccessId(const char *pcText);
const char *Msp_GetAlilogAccessKey(void);
uint32_t Msp_SetAlilogAccessKey(const char *pcText);
const char *Msp_GetAlilogTopic(void);
const char *Msp_GetAlilogSource(void);

/* Load converters: the found text (null: none) into the field. */
typedef uint32_t (*PFN_MSPLOADCONV)(const char *pcData, uint32_t iLen, void *pField);
/* Write converters: the field as text (never null). */
typedef const char *(*PFN_MSPWRITECONV)(const void *pField);

uint32_t Msp_Data2Bool(const char *pcData, uint32_t iLen, void *pField);
uint32_t Msp_Data2Int(const char *pcData, uint32_t iLen, void *pField);
uint32_t Msp_Data2Uint(const char *pcData, uint32_t iLen, void *pField);
uint32_t Msp_Data2Long(const char *pcData, uint32_t iLen, void *pField);
uint32_t Msp_Data2Ulong(const char *pcData, uint32_t iLen, void *pField);
uint32_t Msp_Data2Ushort(const char *pcData, uint32_t iLen, void *pField);
uint32_t Msp_Data2Uchar(const char *pcData, uint32_t iLen, void *pField);
uint32_t Msp_Data2Ipv4(const char *pcData, uint32_t iLen, void *pField);
uint32_t Msp_Data2Ipv6(const char *pcData, uint32_t iLen, void *pField);
uint32_t Msp_Data2Str(const char *pcData, uint32_t iLen, void *pField);
uint32_t Msp_Data2EncStr(const char *pcData, uint32_t iLen, void *pField);
uint32_t Msp_Attr2Bool(const char *pcData, uint32_t iLen, void *pField);
uint32_t Msp_Attr2Int(const char *pcData, uint32_t iLen, void *pField);
uint32_t Msp_Attr2Uint(const char *pcData, uint32_t iLen, void *pField);
uint32_t Msp_Attr2Long(const char *pcData, uint32_t iLen, void *pField);
uint32_t Msp_Attr2Ulong(const char *pcData, uint32_t iLen, void *pField);
uint32_t Msp_Attr2Ushort(const char *pcData, uint32_t iLen, void *pField);
uint32_t Msp_Attr2Uchar(const char *pcData, uint32_t iLen, void *pField);
uint32_t Msp_Attr2Ipv4(const char *pcData, uint32_t iLen, void *pField);
uint32_t Msp_Attr2Ipv6(const char *pcData, uint32_t iLen, void *pField);
uint32_t Msp_Attr2Str(const char *pcData, uint32_t iLen, void *pField);

const char *Msp_Bool2Str(const void *pField);
const char *Msp_Int2Str(const void *pField);
const char *Msp_Uint2Str(const void *pField);
const char *Msp_Long2Str(const void *pField);
const char *Msp_Ulong2Str(const void *pField);
const char *Msp_Ushort2Str(const void *pField);
const char *Msp_Uchar2Str(const void *pField);
const char *Msp_Ipv42Str(const void *pField);
const char *Msp_Ipv62Str(const void *pField);
const char *Msp_Str2Str(const void *pField);
const char *Msp_EncStr2Str(const void *pField);

/* The converters of a kind (null for kind 0 and unknown kinds). */
PFN_MSPLOADCONV Msp_KindLoadConv(int32_t iKind);
PFN_MSPWRITECONV Msp_KindWriteConv(int32_t iKind);

/* Ciphers. Out texts are NUL-terminated and never cut: a result that does
 * not fit fails. */
uint32_t Msp_EncPbeStr(const char *pcText, uint32_t iLen, char *pcOut, uint32_t iOutSize);
uint32_t Msp_DecPbeStr(const char *pcText, uint32_t iLen, char *pcOut, uint32_t iOutSize);
/* Lowercase hex of the older DES form; *ppcResult a new system string
 * (Zos_SysStrFree). */
uint32_t Msp_DecStr(const char *pcText, uint32_t iLen, char **ppcResult);
/* The 8-byte DES key of the older form; null restores the built-in key. */
void Msp_SetDesKey(const uint8_t *pucKey);

/* Provisioning file (ziz/msp/msp_xml.cpp). */
uint32_t Msp_XmlLoad(const char *pcPath);
/* 0 when the file was written, 1 when nothing was. */
uint32_t Msp_XmlFlush(const char *pcPath);
/* As Msp_XmlFlush, handing out a plain file's bytes as written (Zos_Free). */
uint32_t Msp_XmlFlushX(const char *pcPath, char **ppcBytes, uint32_t *piLen);
uint32_t Msp_UnreadXmlLoadFile(const char *pcPath, struct tagXML_MSG **ppstDoc);
struct tagXML_ELEM;
uint32_t Msp_XmlLoadEntrys(struct tagXML_MSG *pstDoc, struct tagXML_ELEM *pstSection, const ST_MSP_FIELD *pstTbl,
                           void *pData);
uint32_t Msp_XmlLoadIsSameVer(struct tagXML_MSG *pstDoc, struct tagXML_ELEM *pstSection, const ST_MSP_FIELD *pstTbl,
                              void *pData, const char *pcName);
struct tagZOS_DBUF;
uint32_t Msp_XmlFlushEntrys(struct tagZOS_DBUF *pstBuf, const ST_MSP_FIELD *pstTbl, const void *pData,
                            uint32_t iLevel);

/* The writer's stack of open elements. */
typedef struct tagMSP_XML_PATH {
    char acName[MSP_PATH_NAME_MAX + 1];
    uint32_t iOccur;   /* 0: the component named none */
} ST_MSP_XML_PATH;

typedef struct tagMSP_XML_ELEM {
    char acName[MSP_PATH_NAME_MAX + 1];
    uint32_t iOccur;
    uint32_t bTagOpen; /* the start tag still takes attributes */
} ST_MSP_XML_ELEM;

typedef struct tagMSP_XML_STACK {
    uint32_t iDepth;
    ST_MSP_XML_ELEM astElem[MSP_PATH_MAX_DEPTH];
    ST_MSP_XML_PATH astLast[MSP_PATH_MAX_DEPTH]; /* the element last held at each depth */
} ST_MSP_XML_STACK;

/* Splits an element path; 1 when it is empty, too deep or a name too long. */
uint32_t Msp_XmlPathParse(const char *pcPath, ST_MSP_XML_PATH *pstPath, uint32_t *piDepth);
uint32_t Msp_XmlPathPush(ST_MSP_XML_STACK *pstStack, const ST_MSP_XML_PATH *pstComp);
/* 1 when the open element at that depth matches the component. */
uint32_t Msp_XmlPathCmp(const ST_MSP_XML_ELEM *pstElem, const ST_MSP_XML_PATH *pstComp);
/* 1 when the stack is a prefix of the path. */
uint32_t Msp_XmlPathContain(const ST_MSP_XML_STACK *pstStack, const ST_MSP_XML_PATH *pstPath, uint32_t iDepth);

/* A file's bytes in either form, the scrambled one keyed by the store
 * password (Zos_Free); 1 when it does not read. */
uint32_t Msp_FileLoad(const char *pcPath, uint8_t **ppucData, uint32_t *piSize);
/* Saves a text: scrambled when asked and a password is set, plain otherwise. */
uint32_t Msp_FileSave(const char *pcPath, struct tagZOS_DBUF *pstBuf, uint32_t bScramble);
/* As Msp_FileSave; a plain file's bytes as written are handed out when asked (Zos_Free). */
uint32_t Msp_FileSaveX(const char *pcPath, struct tagZOS_DBUF *pstBuf, uint32_t bScramble, char **ppcBytes,
                       uint32_t *piLen);

#ifdef __cplusplus
}
#endif

#endif
