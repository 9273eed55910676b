/* XML character classes: the scan state over an input, the byte class table,
 * the XML 1.0 letter and name-character code-point tables, and the action
 * tables through which the decoder classifies and consumes US-ASCII and
 * UTF-8 input. */
#ifndef WEXO_UTIL_XML_UCS_H
#define WEXO_UTIL_XML_UCS_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

struct tagZOS_EBUF;

/* Cursor over the input. Scanners move only the cursor and the scanned
 * count; the decoder then takes the run (token start moved to the cursor). */
typedef struct tagXML_SCAN {
    uint8_t *pucBase;      /* first byte of the whole input (byte-order mark included) */
    uint8_t *pucTkn;       /* first byte not yet consumed */
    uint8_t *pucCur;       /* end of the run scanned so far */
    uint32_t iTotal;       /* input length */
    uint32_t iRemain;      /* bytes from the token start to the end */
    uint32_t iScanned;     /* bytes from the token start to the cursor */
    int32_t bRefInText;    /* character data takes well-formed references */
    int32_t bNoRaw;        /* no raw spans are recorded */
} XML_SCAN;

/* Byte class bits of g_aiXmlUcsAsciiTable. */
#define XML_CLS_S          0x1u    /* tab, LF, CR, space */
#define XML_CLS_DIGIT      0x2u
#define XML_CLS_HEX        0x4u    /* A-F, a-f */
#define XML_CLS_LETTER     0x8u
#define XML_CLS_PUBID      0x10u   /* LF, CR, space, PubidChar punctuation but the apostrophe */
#define XML_CLS_ENC        0x20u   /* - . _ */
#define XML_CLS_OTHER      0x40u   /* 1-127 but letters, digits and " % & ' < */
#define XML_CLS_LT         0x80u
#define XML_CLS_PERCENT    0x100u
#define XML_CLS_APOS       0x200u
#define XML_CLS_QUOT       0x400u
#define XML_CLS_AMP        0x800u
#define XML_CLS_NAME_START 0x1000u /* : _ */
#define XML_CLS_NAME       0x2000u /* - . : _ */
#define XML_CLS_NCNAME     0x4000u /* - . _ */

/* Masks built from the bits above. */
#define XML_MASK_CHR          0xFCAu
#define XML_MASK_NAME_START   0x100Au
#define XML_MASK_NAME_CHR     0x200Au
#define XML_MASK_NCNAME_CHR   0x400Au
#define XML_MASK_ENC_FIRST    0x8u
#define XML_MASK_ENC          0x2Au
#define XML_MASK_PUB_APOS     0x1Au
#define XML_MASK_PUB_QUOT     0x21Au
#define XML_MASK_SYS_QUOT     0xBCAu
#define XML_MASK_SYS_APOS     0xDCAu
#define XML_MASK_EV_QUOT      0x2CAu
#define XML_MASK_EV_APOS      0x4CAu
#define XML_MASK_AV_QUOT      0x34Au
#define XML_MASK_AV_APOS      0x54Au

/* Quote kinds. */
#define XML_QUOTE_DOUBLE 0
#define XML_QUOTE_SINGLE 1

/* Content item kinds (ChkItemType). */
#define XML_CITEM_ELEM    0
#define XML_CITEM_CHRDATA 1
#define XML_CITEM_REF     2
#define XML_CITEM_CDSECT  3
#define XML_CITEM_PI      4
#define XML_CITEM_COMMENT 5
#define XML_CITEM_S       6

extern const uint32_t g_aiXmlUcsAsciiTable[256];

/* Bit of the letter (BaseChar, Ideographic) and name-character (Letter,
 * Digit, CombiningChar, Extender) tables; 0 above U+FFFF. */
uint32_t Xml_UcsIsLetter(uint32_t iCode);
uint32_t Xml_UcsIsNameChr(uint32_t iCode);

typedef uint32_t (*PFN_XMLIS)(XML_SCAN *pstScan);
typedef uint32_t (*PFN_XMLISQ)(XML_SCAN *pstScan, uint8_t ucQuote);
typedef uint32_t (*PFN_XMLCHKCHR)(XML_SCAN *pstScan, uint8_t ucChr);
typedef uint32_t (*PFN_XMLCHKSTR)(XML_SCAN *pstScan, const char *pcStr, uint32_t iLen);
typedef uint32_t (*PFN_XMLCHKTYPE)(XML_SCAN *pstScan, uint8_t *pucType);
typedef uint32_t (*PFN_XMLADDCHR)(struct tagZOS_EBUF *pstBuf, uint8_t ucChr);
typedef uint32_t (*PFN_XMLADDSTRN)(struct tagZOS_EBUF *pstBuf, const uint8_t *pucStr, uint32_t iLen);

/* Action table, operations in slot order. The Is operations answer 1 when
 * they matched; the Chk operations answer 0 when they matched. */
typedef struct tagXML_ACTION {
    PFN_XMLIS pfnIsS;                   /* 1 */
    PFN_XMLIS pfnIsNameChrStr;          /* 2 */
    PFN_XMLIS pfnIsEq;                  /* 3 */
    PFN_XMLIS pfnIsEncNameStr;          /* 4 */
    PFN_XMLIS pfnIsYesnoStr;            /* 5 */
    PFN_XMLISQ pfnIsPubStr;             /* 6 */
    PFN_XMLIS pfnIsSysStr;              /* 7 */
    PFN_XMLISQ pfnIsEvStr;              /* 8 */
    PFN_XMLISQ pfnIsAvStr;              /* 9 */
    PFN_XMLIS pfnIsDigitStr;            /* 10 */
    PFN_XMLIS pfnIsXDigitStr;           /* 11 */
    PFN_XMLIS pfnIsNameStr;             /* 12 */
    PFN_XMLIS pfnIsNcNameStr;           /* 13 */
    PFN_XMLIS pfnIsCDataStr;            /* 14 */
    PFN_XMLIS pfnIsMiscStart;           /* 15 */
    PFN_XMLIS pfnIsCommentStr;          /* 16 */
    PFN_XMLIS pfnIsChrDataStr;          /* 17 */
    PFN_XMLIS pfnIsPiTargetStr;         /* 18 */
    PFN_XMLIS pfnIsPiStr;               /* 19 */
    PFN_XMLCHKCHR pfnChkAsciiChr;       /* 20 */
    PFN_XMLCHKSTR pfnChkAsciiStr;       /* 21 */
    PFN_XMLCHKTYPE pfnChkPairType;      /* 22 */
    PFN_XMLCHKTYPE pfnChkMiscType;      /* 23 */
    PFN_XMLCHKTYPE pfnChkMarkDeclType;  /* 24 */
    PFN_XMLCHKTYPE pfnChkItemType;      /* 25 */
    PFN_XMLCHKTYPE pfnChkAttTypeType;   /* 26 */
    PFN_XMLCHKTYPE pfnChkContentSpecType; /* 27 */
    PFN_XMLCHKTYPE pfnChkChildSymType;  /* 28 */
    PFN_XMLCHKTYPE pfnChkDftDeclType;   /* 29 */
    PFN_XMLADDCHR pfnAddPstChr;         /* 30 */
    PFN_XMLADDSTRN pfnAddPstStrN;       /* 31 */
} XML_ACTION;

/* Fill an action table with the operations of one encoding. */
void Xml_AsciiInit(XML_ACTION *pstAction);
void Xml_Utf8Init(XML_ACTION *pstAction);

#define XML_DECLARE_ACTION_OPS(ENC)                                                       \
    uint32_t Xml_##ENC##IsS(XML_SCAN *pstScan);                                           \
    uint32_t Xml_##ENC##IsNameChrStr(XML_SCAN *pstScan);                                  \
    uint32_t Xml_##ENC##IsEq(XML_SCAN *pstScan);                                          \
    uint32_t Xml_##ENC##IsEncNameStr(XML_SCAN *pstScan);                                  \
    uint32_t Xml_##ENC##IsYesnoStr(XML_SCAN *pstScan);                                    \
    uint32_t Xml_##ENC##IsPubStr(XML_SCAN *pstScan, uint8_t ucQuote);                     \
    uint32_t Xml_##ENC##IsSysStr(XML_SCAN *pstScan);                                      \
    uint32_t Xml_##ENC##IsEvStr(XML_SCAN *pstScan, uint8_t ucQuote);                      \
    uint32_t Xml_##ENC##IsAvStr(XML_SCAN *pstScan, uint8_t ucQuote);                      \
    uint32_t Xml_##ENC##IsDigitStr(XML_SCAN *pstScan);                                    \
    uint32_t Xml_##ENC##IsXDigitStr(XML_SCAN *pstScan);                                   \
    uint32_t Xml_##ENC##IsNameStr(XML_SCAN *pstScan);                                     \
    uint32_t Xml_##ENC##IsNcNameStr(XML_SCAN *pstScan);                                   \
    uint32_t Xml_##ENC##IsCDataStr(XML_SCAN *pstScan);                                    \
    uint32_t Xml_##ENC##IsMiscStart(XML_SCAN *pstScan);                                   \
    uint32_t Xml_##ENC##IsCommentStr(XML_SCAN *pstScan);                                  \
    uint32_t Xml_##ENC##IsChrDataStr(XML_SCAN *pstScan);                                  \
    uint32_t Xml_##ENC##IsPiTargetStr(XML_SCAN *pstScan);                                 \
    uint32_t Xml_##ENC##IsPiStr(XML_SCAN *pstScan);                                       \
    uint32_t Xml_##ENC##ChkAsciiChr(XML_SCAN *pstScan, uint8_t ucChr);                    \
    uint32_t Xml_##ENC##ChkAsciiStr(XML_SCAN *pstScan, const char *pcStr, uint32_t iLen); \
    uint32_t Xml_##ENC##ChkPairType(XML_SCAN *pstScan, uint8_t *pucType);                 \
    uint32_t Xml_##ENC##ChkMiscType(XML_SCAN *pstScan, uint8_t *pucType);                 \
    uint32_t Xml_##ENC##ChkMarkDeclType(XML_SCAN *pstScan, uint8_t *pucType);             \
    uint32_t Xml_##ENC##ChkItemType(XML_SCAN *pstScan, uint8_t *pucType);                 \
    uint32_t Xml_##ENC##ChkAttTypeType(XML_SCAN *pstScan, uint8_t *pucType);              \
    uint32_t Xml_##ENC##ChkContentSpecType(XML_SCAN *pstScan, uint8_t *pucType);          \
    uint32_t Xml_##ENC##ChkChildSymType(XML_SCAN *pstScan, uint8_t *pucType);             \
    uint32_t Xml_##ENC##ChkDftDeclType(XML_SCAN *pstScan, uint8_t *pucType);

XML_DECLARE_ACTION_OPS(Ascii)
XML_DECLARE_ACTION_OPS(Utf8)

/* Recognises one reference with the cursor just after its "&": "#x" and hex
 * digits, "#" and decimal digits (digits may be absent), or a name; then ";".
 * 0 and the span from the "&" to the ";" inclusive; 1 otherwise. Nothing is
 * consumed. */
uint32_t Xml_GetContentRefStr(XML_SCAN *pstScan, const uint8_t **ppucRef, uint32_t *piLen);

/* The scanned run is dropped: cursor back to the token start. */
void Xml_ResetScannedBuf(XML_SCAN *pstScan);

#ifdef __cplusplus
}
#endif

#endif
