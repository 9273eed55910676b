/* XML 1.0 documents: the decoder (tree or streaming), document type
 * declarations, the encoder and string normalisation, SAX actions and XPath.
 * Records follow the grammar's productions; every list is in document order. */
#ifndef WEXO_UTIL_XML_H
#define WEXO_UTIL_XML_H

#include <stdarg.h>
#include <stdint.h>

#include "util/xml/xml_ucs.h"
#include "zos/zos_list.h"
#include "zos/zos_str.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Declares the records a decoded document is held in and the calls that fill, write and search
   them. XML_MSG holds the input and an XML_DOC, which leads through the prolog and root XML_ELEM
   to attributes and content items. A kind or type field tells which union member of a record is
   valid. For streaming, an XML_DECODER points to an XML_SAX, which joins a callback table to the
   SAXX_ACT that keeps a stack of steps. XPath evaluation works on the same element tree, starting
   from a message and a context element. */
struct tagZOS_CBUF;
struct tagZOS_DBUF;
struct tagZOS_DUMP;
struct tagZOS_SBUF;

#define XML_SYS_ID 4u

/* Bound on element and declaration nesting of outside documents. */
#define XML_DFT_MAX_DEPTH 256u
void Xml_CfgSetMaxDepth(uint32_t iDepth); /* 0 restores the default */

/* Lists are OS-layer double lists without a size limit. Each item is one
 * zeroed piece: the link, then the record the link's data designates. */
typedef struct tagXML_LST_NODE {
    struct tagXML_LST_NODE *pstNext;
    struct tagXML_LST_NODE *pstPrev;
    void *pData;
} XML_LST_NODE;

typedef ST_ZOS_DLIST XML_LST;
/* The casts rely on XML_LST_NODE having the layout of the OS layer's own nodes, so its fields
   cannot be reordered alone. Walk on through pstNext and cast pData to the record type noted
   beside the list. */
#define XML_LST_FIRST(lst) ((XML_LST_NODE *)(lst)->pstFirst)
#define XML_LST_LAST(lst) ((XML_LST_NODE *)(lst)->pstLast)

/* Both parts are counted, so use the lengths and do not expect a terminator: "xs:element" splits
   into "xs" (2) and "element" (7). */
typedef struct tagXML_QNAME {
    uint8_t *pucPrefix;
    uint8_t *pucLocal;
    uint32_t iPrefixLen;
    uint32_t iLocalLen;
} XML_QNAME;

typedef struct tagXML_QSTR {
    /* Kept because the value may contain the other quote character: "it's" can only be written
       back unescaped between double quotes. */
    uint8_t ucQuote; /* XML_QUOTE_DOUBLE or XML_QUOTE_SINGLE */
    ST_ZOS_USTR stStr;
} XML_QSTR;

typedef struct tagXML_OPT_QSTR {
    uint8_t bPresent;
    uint8_t ucQuote;
    ST_ZOS_USTR stStr;
} XML_OPT_QSTR;

typedef struct tagXML_XMLDECL {
    uint8_t bPresent;
    /* Has no presence flag of its own, since XML 1.0 requires a version wherever the declaration
       appears; encoding and standalone may be left out. */
    XML_QSTR stVersion;
    XML_OPT_QSTR stEncoding;
    XML_OPT_QSTR stStandalone;
} XML_XMLDECL;

struct tagXML_ELEM;

typedef struct tagXML_TEXT {
    struct tagXML_ELEM *pstOwner;
    ST_ZOS_USTR stText;
} XML_TEXT;

typedef struct tagXML_PI {
    struct tagXML_ELEM *pstOwner;
    /* For <?sort asc?> the target is "sort" and the data "asc". */
    ST_ZOS_USTR stTarget;
    ST_ZOS_USTR stData;
} XML_PI;

#define XML_REF_CHAR   0
#define XML_REF_ENTITY 1
typedef struct tagXML_REF {
    uint8_t ucKind;
    /* Needed to read the digits: "&#x41;" gives "41" with bHex set and means A, while "41" as
       decimal would be a closing parenthesis. */
    uint8_t bHex;
    ST_ZOS_USTR stText; /* digits alone, or the entity name */
} XML_REF;

#define XML_MISC_COMMENT 0
#define XML_MISC_PI      1
#define XML_MISC_S       2
typedef struct tagXML_MISC {
    uint8_t ucType;
    /* White space (XML_MISC_S) has no member here, so check ucType before reading the union. */
    union {
        XML_TEXT stComment;
        XML_PI stPi;
    } u;
} XML_MISC;

#define XML_AV_TEXT 0
#define XML_AV_REF  1
/* An attribute value is split where references occur: a&lt;b becomes the text "a", the reference
   "lt" and the text "b". Whoever needs the plain value has to join the items and resolve the
   references. */
typedef struct tagXML_AV_ITEM {
    uint8_t ucKind;
    union {
        ST_ZOS_USTR stText;
        XML_REF stRef;
    } u;
} XML_AV_ITEM;

typedef XML_LST XML_ATTR_LST;

typedef struct tagXML_ATTR {
    struct tagXML_ELEM *pstOwner;
    XML_QNAME stName;
    uint8_t ucQuote;
    uint8_t bRaw;
    XML_LST stValues; /* XML_AV_ITEM */
    uint8_t *pucRaw;
    uint32_t iRawLen;
} XML_ATTR;

typedef struct tagXML_ELEM {
    uint8_t bComplete;
    uint8_t bEmptyTag;
    /* Points at a record embedded by value in an XML_DOC or XML_CITEM. Moving or copying an
       element therefore leaves its children pointing at the old place. */
    struct tagXML_ELEM *pstParent;
    XML_QNAME stName;
    XML_ATTR_LST stAttrs;   /* XML_ATTR */
    XML_LST stContent;      /* XML_CITEM */
    uint8_t *pucRaw;
    uint32_t iRawLen;
    /* Held apart from stName so that the two tags can be compared, as XML requires them to match.
       An empty tag such as <a/> has no end tag to supply it. */
    XML_QNAME stEndName;
} XML_ELEM;

typedef struct tagXML_CITEM {
    uint8_t ucType; /* XML_CITEM_* */
    /* Points into this same item, so a plain structure copy would still refer to the original's
       record. Cast it according to ucType. */
    void *pRecord;  /* the record below */
    union {
        XML_ELEM stElem;
        XML_TEXT stText;  /* character data, CDATA section, comment */
        XML_REF stRef;
        XML_PI stPi;
    } u;
} XML_CITEM;

/* ---- document type declaration ---- */

typedef struct tagXML_EXT_ID {
    uint8_t bPresent;
    /* By the XML grammar SYSTEM brings only a system literal, and PUBLIC a public one followed by
       a system one; in a notation declaration PUBLIC may stand with its public literal alone. */
    uint8_t bPublic;
    XML_QSTR stPubLit;
    XML_QSTR stSysLit;
} XML_EXT_ID;

struct tagXML_GROUP;

#define XML_CP_NAME   0
#define XML_CP_CHOICE 1
#define XML_CP_SEQ    2
typedef struct tagXML_CP {
    /* Tells whether ucSuffix counts at all, because its value 0 already means "?". */
    uint8_t bSuffix;
    uint8_t ucKind;
    uint8_t ucSuffix; /* 0 "?", 1 "*", 2 "+" */
    XML_QNAME stName;
    /* Used for choice and sequence kinds, stName for plain names. It has to be a pointer, since a
       group contains XML_CP records by value. */
    struct tagXML_GROUP *pstGroup;
} XML_CP;

typedef struct tagXML_GROUP {
    /* A group has at least one member, so the first is stored in place and the list holds the
       rest: (a|b*) has a here and b in stMore, with bSuffix 1 and ucSuffix 1. Code that visits the
       members must handle both. */
    XML_CP stFirst;
    XML_LST stMore; /* XML_CP */
} XML_GROUP;

#define XML_CSPEC_EMPTY    0
#define XML_CSPEC_ANY      1
#define XML_CSPEC_MIXED    2
#define XML_CSPEC_CHILDREN 3
typedef struct tagXML_CONTENT_SPEC {
    uint8_t ucType;
    XML_LST stMixed;  /* XML_QNAME */
    /* The outermost group has no XML_CP around it, so its kind and suffix are kept here. (a,b)+
       gives bChoice 0, bSuffix 1, ucSuffix 2, a as stFirst and b in stMore. */
    uint8_t bChoice;  /* children: 1 choice, 0 sequence */
    uint8_t bSuffix;
    uint8_t ucSuffix;
    XML_GROUP stGroup;
} XML_CONTENT_SPEC;

typedef struct tagXML_ELEM_DECL {
    XML_QNAME stName;
    XML_CONTENT_SPEC stSpec;
} XML_ELEM_DECL;

typedef struct tagXML_ATT_DEF {
    XML_QNAME stName;
    /* For size (s|l) "s" this is 9, stFirst is "s", stMore holds "l", ucDftKind is 2 and stValues
       holds the text "s". */
    uint8_t ucType;       /* 0 CDATA ... 8 NOTATION, 9 enumeration */
    ST_ZOS_USTR stFirst;  /* NOTATION and enumeration */
    XML_LST stMore;       /* ST_ZOS_USTR */
    uint8_t ucDftKind;    /* 0 #REQUIRED, 1 #IMPLIED, 2 value */
    /* Goes with a default value: #FIXED "x" is ucDftKind 2 with this set. */
    uint8_t bFixed;
    uint8_t ucQuote;
    XML_LST stValues;     /* XML_AV_ITEM */
} XML_ATT_DEF;

typedef struct tagXML_ATTLIST_DECL {
    XML_QNAME stName;
    XML_LST stDefs; /* XML_ATT_DEF */
} XML_ATTLIST_DECL;

#define XML_EV_TEXT  0
#define XML_EV_PEREF 1
#define XML_EV_REF   2
/* Like XML_AV_ITEM, but an entity value may also contain parameter references such as %p;. The
   numbering differs too: 1 is a parameter reference here and a general one there, so the two sets
   of constants cannot be mixed. */
typedef struct tagXML_EV_ITEM {
    uint8_t ucKind;
    union {
        ST_ZOS_USTR stText;
        ST_ZOS_USTR stPeName;
        XML_REF stRef;
    } u;
} XML_EV_ITEM;

typedef struct tagXML_ENT_DECL {
    uint8_t bGeneral;
    ST_ZOS_USTR stName;
    /* Chooses between a literal value in stValues and an external identifier in stExtId. <!ENTITY
       pic SYSTEM "a.gif" NDATA gif> has bGeneral 1, bValue 0, the system literal "a.gif", bNData 1
       and the notation "gif". */
    uint8_t bValue;
    uint8_t ucQuote;
    XML_LST stValues; /* XML_EV_ITEM */
    XML_EXT_ID stExtId;
    uint8_t bNData;
    ST_ZOS_USTR stNotation;
} XML_ENT_DECL;

typedef struct tagXML_NOTATION_DECL {
    uint8_t bExternal;
    ST_ZOS_USTR stName;
    XML_EXT_ID stId;
} XML_NOTATION_DECL;

#define XML_MDECL_ELEM     0
#define XML_MDECL_ATTLIST  1
#define XML_MDECL_ENTITY   2
#define XML_MDECL_NOTATION 3
#define XML_MDECL_PI       4
#define XML_MDECL_COMMENT  5
typedef struct tagXML_MARKUP_DECL {
    uint8_t ucType;
    union {
        XML_ELEM_DECL stElem;
        XML_ATTLIST_DECL stAttList;
        XML_ENT_DECL stEnt;
        XML_NOTATION_DECL stNotation;
        XML_PI stPi;
        XML_TEXT stComment;
    } u;
} XML_MARKUP_DECL;

typedef struct tagXML_SUBSET_ITEM {
    uint8_t bMarkup; /* 1 markup declaration, 0 declaration separator */
    union {
        XML_MARKUP_DECL stDecl;
        struct {
            /* A separator is either a parameter reference or white space; stName has a meaning
               only for the reference. */
            uint8_t bPeRef;
            ST_ZOS_USTR stName;
        } stSep;
    } u;
} XML_SUBSET_ITEM;

typedef struct tagXML_DOCTYPE {
    uint8_t bPresent;
    XML_QNAME stName;
    XML_EXT_ID stExtId;
    XML_LST stSubset; /* XML_SUBSET_ITEM */
} XML_DOCTYPE;

typedef struct tagXML_PROLOG {
    uint8_t bComplete;
    XML_XMLDECL stDecl;
    XML_LST stMisc1;   /* XML_MISC */
    XML_DOCTYPE stDoctype;
    /* Items after the document type declaration, while stMisc1 holds those before it. Without that
       declaration the grammar has no place for entries here. */
    XML_LST stMisc2;
} XML_PROLOG;

typedef struct tagXML_DOC {
    uint8_t bComplete;
    XML_PROLOG stProlog;
    XML_ELEM stRoot;
    XML_LST stMisc; /* trailing */
} XML_DOC;

typedef struct tagXML_MSG {
    uint8_t bDecoded;
    struct tagZOS_SBUF *pstMem;
    void *pReserved;
    uint8_t *pucInput;
    uint32_t iInputLen;
    XML_DOC stDoc;
} XML_MSG;

typedef struct tagXML_ERR {
    uint8_t *pucErrPos;
    uint16_t wErrCode;
    uint16_t wErrCount;
    struct tagZOS_DUMP *pstDump;
} XML_ERR;

struct tagXML_DECODER;
struct tagSAXX_ACT;

/* Only pfnDocStart is given the decoder. The other callbacks get no context pointer, so an
   implementation must keep what it needs from that first call. None returns a value, so a handler
   cannot report failure that way. */
typedef struct tagXML_SAX_OPS {
    void (*pfnDocStart)(struct tagXML_DECODER *pstDecoder, XML_DOC *pstDoc);
    void (*pfnDocEnd)(void);
    void (*pfnElemStart)(const ST_ZOS_USTR *pstName, XML_ATTR_LST *pstAttrs);
    void (*pfnElemEnd)(const ST_ZOS_USTR *pstName);
    void (*pfnChrData)(const ST_ZOS_USTR *pstText);
    void (*pfnWhiteSpace)(const ST_ZOS_USTR *pstText);
    void (*pfnPi)(const ST_ZOS_USTR *pstTarget, const ST_ZOS_USTR *pstData);
} XML_SAX_OPS;

typedef struct tagXML_SAX {
    const XML_SAX_OPS *pstOps;
    struct tagSAXX_ACT *pstAct;
} XML_SAX;

typedef struct tagXML_DECODER {
    uint32_t bCopy;
    struct tagZOS_SBUF *pstMem;
    struct tagZOS_CBUF *pstScratch;
    XML_ERR *pstErr;
    XML_SCAN stScan;
    /* A second complete scan state, so a position can be set aside and put back by plain
       assignment. */
    XML_SCAN stSaved;
    const XML_ACTION *pstAction;
    XML_SAX *pstSax;
    uint32_t iDepth;
} XML_DECODER;

typedef struct tagXML_ENV {
    uint32_t iInitCount;
    /* Both actions are stored by value, so a pointer to either is good only as long as the
       environment exists. */
    XML_ACTION stAscii;
    XML_ACTION stUtf8;
} XML_ENV;

/* ---- module ---- */
uint32_t Xml_Init(void);
uint32_t Xml_Destroy(void);
XML_ENV *Xml_EnvLocate(void);
/* Takes a counted name, so an encoding value can be passed straight out of the input without a
   terminator. */
const XML_ACTION *Xml_UcsGetDAction(const char *pcName, uint32_t iLen);
const XML_ACTION *Xml_AsciiGetDAction(void);
const XML_ACTION *Xml_Utf8GetDAction(void);
void Xml_UcsInit(XML_ENV *pstEnv);

/* ---- decoding ---- */
uint32_t Xml_MsgLoadDR(const ST_ZOS_SSTR *pstInput, uint32_t bReport, XML_MSG **ppstMsg);
/* Fills a message the caller provides, whereas Xml_MsgLoadDR hands one back through its pointer. */
uint32_t Xml_MsgLoadDX(const ST_ZOS_SSTR *pstInput, uint32_t bReport, XML_MSG *pstMsg, uint32_t bRefInText,
                       uint32_t bNoRaw);
uint32_t Xml_MsgLoadSax(const ST_ZOS_SSTR *pstInput, uint32_t bReport, uint32_t bScratch, XML_SAX *pstSax);
uint32_t Xml_MsgDelete(XML_MSG *pstMsg);

uint32_t Xml_DecodeInit(XML_DECODER *pstDecoder, const ST_ZOS_SSTR *pstInput, struct tagZOS_SBUF *pstMem,
                        XML_SAX *pstSax, XML_ERR *pstErr);
uint32_t Xml_DecodeInitD(XML_DECODER *pstDecoder, const ST_ZOS_SSTR *pstInput, struct tagZOS_SBUF *pstMem,
                         XML_SAX *pstSax, XML_ERR *pstErr);
/* Takes a scratch Cbuf where the other two initialisers take an Sbuf. */
uint32_t Xml_DecodeInitX(XML_DECODER *pstDecoder, const ST_ZOS_SSTR *pstInput, struct tagZOS_CBUF *pstScratch,
                         XML_SAX *pstSax, XML_ERR *pstErr);
/* Has no input parameter, so one of the initialisers above must have set up the decoder first. */
uint32_t Xml_DecodeMsg(XML_DECODER *pstDecoder, XML_MSG *pstMsg);

uint32_t Xml_ErrInit(XML_ERR *pstErr);
uint32_t Xml_ErrDestroy(XML_ERR *pstErr);
uint32_t Xml_ErrLog(XML_ERR *pstErr, const XML_SCAN *pstScan, const char *pcDesc, uint32_t iNum);
uint32_t Xml_ErrClear(XML_ERR *pstErr);
uint32_t Xml_ErrPrint(XML_ERR *pstErr, const XML_SCAN *pstScan);
/* The report as text (what Xml_ErrPrint prints); a new system string. */
char *Xml_ErrPrintStr(XML_ERR *pstErr, const XML_SCAN *pstScan);

/* ---- encoder ---- */
uint32_t Xml_BufMsgAddHdrX(uint32_t bUtf8, struct tagZOS_DBUF **ppstDbuf);
/* The level and name are passed to the start and the end call separately; the caller has to pair
   them and nest them properly. */
uint32_t Xml_BufMsgAddElemStart(struct tagZOS_DBUF *pstDbuf, uint32_t iLevel, const char *pcName);
uint32_t Xml_BufMsgAddElemEnd(struct tagZOS_DBUF *pstDbuf, uint32_t iLevel, const char *pcName);
uint32_t Xml_BufMsgAddElemX(struct tagZOS_DBUF *pstDbuf, uint32_t iLevel, const char *pcName, const char *pcText);
uint32_t Xml_BufMsgAddElemAttrX(struct tagZOS_DBUF *pstDbuf, uint32_t iLevel, const char *pcName,
                                const char *pcText, const char *pcAttrName, const char *pcAttrValue);
uint32_t Xml_BufMsgAddElemAttrLstX(struct tagZOS_DBUF *pstDbuf, uint32_t iLevel, const char *pcName,
                                   const char *pcText, const char *pcAttrFmt, ...);

uint32_t Xml_DataChkEscapedStrX(const char *pcText, char **ppcOut);
uint32_t Xml_DataCpyEscapedStrX(const char *pcText, char **ppcOut);

typedef struct tagXML_NSTR {
    uint8_t *pucData;
    uint32_t iLen;
} XML_NSTR;
uint32_t Xml_DataChkNormalizedLen(const ST_ZOS_SSTR *pstStr, uint32_t *piLen);
uint32_t Xml_DataChkNormalizedStr(void *pUbuf, const ST_ZOS_SSTR *pstStr, XML_NSTR **ppstOut);
uint32_t Xml_DataChkNormalizedStrX(const char *pcText, char **ppcOut);
uint32_t Xml_DataCpyNormalizedStr(void *pUbuf, const ST_ZOS_SSTR *pstStr, char **ppcOut);

/* ---- SAX actions ---- */
typedef uint32_t (*PFN_SAXXSTART)(struct tagSAXX_ACT *pstAct, const ST_ZOS_USTR *pstName, XML_ATTR_LST *pstAttrs);
typedef uint32_t (*PFN_SAXXEND)(struct tagSAXX_ACT *pstAct, const ST_ZOS_USTR *pstName);
typedef uint32_t (*PFN_SAXXDATA)(struct tagSAXX_ACT *pstAct, const ST_ZOS_USTR *pstName, const ST_ZOS_USTR *pstText);

/* pUser and the three words have the same names and types as the parameters of SaxX_ParseDataX,
   which gives handlers a place for caller data. */
typedef struct tagSAXX_STEP {
    uint8_t bIgnChildEnds;
    uint8_t bIgnChildData;
    void *pUser;
    uint64_t qwWord1;
    uint32_t iWord2;
    uint32_t iWord3;
    XML_ELEM *pstElem;
    PFN_SAXXSTART pfnStart;
    PFN_SAXXEND pfnEnd;
    PFN_SAXXDATA pfnData;
} SAXX_STEP;

typedef struct tagSAXX_ACT {
    XML_ELEM *pstRoot;
    XML_ELEM *pstCur;
    /* Separate from iStopResult because 0 is itself a possible result. */
    uint32_t bStop;
    uint32_t iStopResult;
    /* Held in place and outside stSteps, so a step exists even while that list is empty. */
    SAXX_STEP stRootStep;
    XML_LST stSteps; /* SAXX_STEP, innermost last */
    struct tagZOS_CBUF *pstStepMem;
} SAXX_ACT;

uint32_t SaxX_ParseDataX(const ST_ZOS_SSTR *pstInput, PFN_SAXXSTART pfnStart, void *pUser, uint64_t qwWord1,
                         uint32_t iWord2, uint32_t iWord3);
uint32_t SaxX_ParseUnreadableFile(const char *pcPath, const char *pcKey, PFN_SAXXSTART pfnStart, void *pUser,
                                  uint32_t iWord2);
uint32_t SaxX_ActSetElemAction(SAXX_ACT *pstAct, PFN_SAXXSTART pfnStart, PFN_SAXXEND pfnEnd);
uint32_t SaxX_ActSetIgnChildsEnd(SAXX_ACT *pstAct, uint32_t bIgn);
uint32_t SaxX_ActSetIgnChildsData(SAXX_ACT *pstAct, uint32_t bIgn);
uint32_t SaxX_ActSetDataAction(SAXX_ACT *pstAct, PFN_SAXXDATA pfnData);
uint32_t SaxX_ActSetStop(SAXX_ACT *pstAct, uint32_t iResult);
uint32_t SaxX_ActGetChildDeep(SAXX_ACT *pstAct);
uint32_t SaxX_ActGetCurStep(SAXX_ACT *pstAct, SAXX_STEP **ppstStep);
uint32_t SaxX_ActNtfyElemStart(SAXX_ACT *pstAct, XML_ELEM *pstElem);
uint32_t SaxX_ActNtfyElemEnd(SAXX_ACT *pstAct, XML_ELEM *pstElem);
uint32_t SaxX_ActNtfyElemData(SAXX_ACT *pstAct, XML_ELEM *pstElem, const ST_ZOS_USTR *pstText);

/* ---- XPath ---- */
typedef uint32_t (*PFN_XPATHPREFIX)(void *pUser, XML_ELEM *pstElem, const uint8_t *pucTestPrefix,
                                    uint32_t iTestLen, const uint8_t *pucNodePrefix, uint32_t iNodeLen);
/* pNode is untyped; ucType is what tells the callback how to read it. */
typedef uint32_t (*PFN_XPATHMATCH)(void *pUser, void *pNode, uint8_t ucType);

#define XPATH_NODE_COMMENT 0
#define XPATH_NODE_TEXT    1
#define XPATH_NODE_PI      2
#define XPATH_NODE_ANY     3
#define XPATH_NODE_NONE    255

typedef struct tagXPATH_NODE_TEST {
    /* Selects which fields apply. "*" is name kind 0, "xs:*" kind 1 with only the prefix used, and
       "xs:element" kind 2; text() is no name test and has ucNodeType 1. */
    uint8_t bNameTest;
    uint8_t ucNameKind; /* 0 any, 1 any local name with a prefix, 2 a name */
    uint8_t ucNodeType;
    XML_QNAME stName;
} XPATH_NODE_TEST;

typedef struct tagXPATH_EPARM {
    uint8_t bFound;
    uint16_t wPos;
    /* Belongs with pucCur: together they describe the unread path, so taking 2 of 10 bytes must
       advance the pointer by 2 and leave 8 here. */
    uint32_t iRemain;
    const uint8_t *pucCur;
    void *pMatched;
    void *pUser;
    XML_MSG *pstMsg;
    XML_ELEM *pstCtx;
    XML_ELEM *pstMatchElem;
    PFN_XPATHPREFIX pfnPrefix;
    PFN_XPATHMATCH pfnMatch;
} XPATH_EPARM;

/* The path is counted by iLen. ppNode is untyped because a path can also select text, a comment or
   a processing instruction, which the XML_ELEM return type cannot express. */
XML_ELEM *Xpath_EvalX(void *pUser, XML_MSG *pstMsg, XML_ELEM *pstCtx, const char *pcPath, uint32_t iLen,
                      PFN_XPATHPREFIX pfnPrefix, void **ppNode);
uint32_t Xpath_EvalStep(XPATH_EPARM *pstParm);

#ifdef __cplusplus
}
#endif

#endif
