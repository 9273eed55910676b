/* XML decoder: a recursive-descent reader with one operation per production,
 * building a tree in one Sbuf or streaming elements to SAX actions. */
#include <string.h>

#include <atomic>
#include <string>

#include "util/xml/xml_dec.h"
#include "zos/zos_cbuf.h"
#include "zos/zos_dump.h"
#include "zos/zos_log.h"
#include "zos/zos_mem.h"
#include "zos/zos_osdep.h"
#include "zos/zos_print.h"
#include "zos/zos_sbuf.h"

// Turns XML text into a tree of records or into SAX callbacks by recursive descent. A load
// function sets up a decoder over the caller's text, and Xml_DecodeMsg runs it through prolog,
// root element and trailing miscellany. Productions share one scan cursor and reach the characters
// through the action table of the current encoding, which the encoding declaration can replace
// mid-document. Records come either from an Sbuf that lives as long as the message or from a
// scratch Cbuf whose pieces go back as soon as they have been reported. Optional parts are tried
// and then undone with save and restore, which also wipes the errors they logged. Xml_Init must
// have run first, because the action tables live in the module environment.
#define XML_LOG_ERR(...) Zos_LogNameStr("XML", ZOS_LOG_LEVEL_ERROR, 0, __VA_ARGS__)
#define XML_LOG_INFO(...) Zos_LogNameStr("XML", ZOS_LOG_LEVEL_INFO, 0, __VA_ARGS__)

namespace {

// Shared by every decoder and read on each nesting step, so a change also reaches decodes already
// running.
std::atomic<uint32_t> g_maxDepth{XML_DFT_MAX_DEPTH};

// Xml_ErrLog still counts while the counter equals kMaxErrCount, so the counter can reach 51, the
// same number as this depth.
constexpr uint32_t kErrDumpDepth = 51;
constexpr uint32_t kMaxErrCount = 50;

} // namespace

namespace wexo::xml {

// Callers up the chain each log again while unwinding. Xml_ErrLog keeps the position of the first
// one only, so the innermost failure decides where the report points.
uint32_t fail(XML_DECODER* d, const char* desc)
{
    Xml_ErrLog(d->pstErr, &d->stScan, desc, 0);
    return 1;
}

// The 8 extra bytes leave room for both the rounding and the stored distance. A piece at 0x1000
// gives a record at 0x1008 with distance 8; a piece at 0x1004 also gives 0x1008, with distance 4.
// The distance is therefore at least 4 and its field fits in front of the record.
void* cbufAllocAligned(struct tagZOS_CBUF* cbuf, uint32_t size)
{
    uint8_t* raw = static_cast<uint8_t*>(Zos_CbufAllocClrd(cbuf, size + 8));
    if (raw == nullptr) {
        return nullptr;
    }
    uint8_t* p = reinterpret_cast<uint8_t*>((reinterpret_cast<uintptr_t>(raw) + 8) & ~uintptr_t(7));
    const uint32_t back = uint32_t(p - raw);
    memcpy(p - 4, &back, 4);
    return p;
}

// Accepts only pointers from cbufAllocAligned, since it reads the distance in front of the record
// to find the real start of the piece. Null is ignored.
void cbufFreeAligned(struct tagZOS_CBUF* cbuf, void* p)
{
    if (p == nullptr) {
        return;
    }
    uint32_t back = 0;
    memcpy(&back, static_cast<uint8_t*>(p) - 4, 4);
    Zos_CbufFree(cbuf, static_cast<uint8_t*>(p) - back);
}

// pstScratch alone selects the mode: set means pieces can be returned one by one, null means they
// stay in the message's Sbuf.
void* allocPiece(XML_DECODER* d, uint32_t size)
{
    if (d->pstScratch != nullptr) {
        return cbufAllocAligned(d->pstScratch, size);
    }
    return Zos_SbufAllocClrd(d->pstMem, size);
}

// Link and record share one piece, the link first. append and release rely on this layout to step
// back from a record to its link, so a piece from allocPiece must not be handed to them.
void* allocItem(XML_DECODER* d, uint32_t recordSize)
{
    XML_LST_NODE* n = static_cast<XML_LST_NODE*>(allocPiece(d, sizeof(XML_LST_NODE) + recordSize));
    if (n == nullptr) {
        return nullptr;
    }
    n->pData = n + 1;
    return n->pData;
}

void append(XML_LST* lst, void* record)
{
    // Lists start out as zeroed memory with no set-up call; a maximum of 0 is turned into
    // "unlimited" on first use so that the insert has a usable limit.
    if (lst->iMaxNum == 0) {
        lst->iMaxNum = ZOS_LIST_UNLIMITED;
    }
    Zos_DlistInsert(lst, lst->pstLast, static_cast<XML_LST_NODE*>(record) - 1);
}

// In tree mode this does nothing, because the Sbuf gives its memory back as a whole.
void release(XML_DECODER* d, void* record)
{
    if (d->pstScratch != nullptr && record != nullptr) {
        cbufFreeAligned(d->pstScratch, static_cast<XML_LST_NODE*>(record) - 1);
    }
}

// Frees the items but not lists nested inside them; a caller must release those first, as
// Xml_DecodeElemTag does with attribute values.
void releaseList(XML_DECODER* d, XML_LST* lst)
{
    if (d->pstScratch == nullptr) {
        return;
    }
    XML_LST_NODE* n = XML_LST_FIRST(lst);
    while (n != nullptr) {
        // The link is part of the piece being freed, so the successor has to be read beforehand.
        XML_LST_NODE* next = n->pstNext;
        cbufFreeAligned(d->pstScratch, n);
        n = next;
    }
    // A zeroed list is an empty list that append can use again, and it holds no pointers to freed
    // items.
    memset(lst, 0, sizeof(*lst));
}

// iRemain counts from the token start, not from the cursor, so it drops only here, when the token
// start catches up with the cursor.
void consumeScanned(XML_DECODER* d)
{
    XML_SCAN* s = scan(d);
    s->iRemain -= s->iScanned;
    s->iScanned = 0;
    s->pucTkn = s->pucCur;
}

// Without copying, the string points into the input and has no terminating zero, so the input must
// outlive it. In copy mode it is a zero-terminated Sbuf copy whose length leaves out the
// terminator. An empty run gives null and length 0 in both modes and counts as success; only a
// failed copy returns 1.
uint32_t takeStr(XML_DECODER* d, ST_ZOS_USTR* out)
{
    XML_SCAN* s = scan(d);
    uint8_t* p = s->pucTkn;
    const uint32_t len = s->iScanned;
    // The run is consumed before the copy is made, so the cursor has moved on even when memory
    // runs out. Start and length were saved above for that reason.
    consumeScanned(d);
    if (!d->bCopy || len == 0) {
        out->pcData = len != 0 ? reinterpret_cast<char*>(p) : nullptr;
        out->iLen = len;
        return 0;
    }
    uint8_t* copy = static_cast<uint8_t*>(Zos_SbufAlloc(d->pstMem, len + 1));
    if (copy == nullptr) {
        out->pcData = nullptr;
        out->iLen = 0;
        return 1;
    }
    memcpy(copy, p, len);
    copy[len] = 0;
    out->pcData = reinterpret_cast<char*>(copy);
    out->iLen = len;
    return 0;
}

// Only peeks: the cursor stays put, so a caller that wants the text consumed must do that itself.
// The length test comes first and keeps the compare inside the remaining input.
bool startsWith(XML_DECODER* d, const char* text, uint32_t len)
{
    const XML_SCAN* s = scan(d);
    return s->iRemain - s->iScanned >= len && memcmp(s->pucCur, text, len) == 0;
}

// Answers 0 on a match, like the other productions. The pfnIs... operations work the other way
// round and answer non-zero on a match, so the two kinds of test are negated differently in the
// conditions below.
uint32_t lit(XML_DECODER* d, const char* text, uint32_t len)
{
    return d->pstAction->pfnChkAsciiStr(scan(d), text, len);
}

uint32_t chr(XML_DECODER* d, char c)
{
    return d->pstAction->pfnChkAsciiChr(scan(d), uint8_t(c));
}

uint32_t ws(XML_DECODER* d)
{
    if (!d->pstAction->pfnIsS(scan(d))) {
        return 1;
    }
    consumeScanned(d);
    return 0;
}

// Drops the result, as missing white space is no error here.
void optWs(XML_DECODER* d)
{
    ws(d);
}

// Copies the whole scan state, though restore puts back only the four cursor fields.
Saved save(XML_DECODER* d)
{
    return Saved{d->stScan};
}

// Undoes a failed attempt at an optional part. Nesting depth, action table and allocated records
// are not rolled back, so callers release or clear their own records. Clearing the errors drops
// every entry logged so far, not just those of the attempt.
void restore(XML_DECODER* d, const Saved& s)
{
    XML_SCAN* c = scan(d);
    c->pucTkn = s.scan.pucTkn;
    c->pucCur = s.scan.pucCur;
    c->iRemain = s.scan.iRemain;
    c->iScanned = s.scan.iScanned;
    Xml_ErrClear(d->pstErr);
}

// The check precedes the increment, so with a limit of 2 two nested levels pass and the third is
// refused. Element decoding recurses, which makes this limit the bound on stack use as well. Each
// successful call is paired with leave on the success path.
uint32_t enter(XML_DECODER* d)
{
    if (d->iDepth >= g_maxDepth.load(std::memory_order_relaxed)) {
        return fail(d, "nesting too deep");
    }
    d->iDepth++;
    return 0;
}

void leave(XML_DECODER* d)
{
    d->iDepth--;
}

// "a:b" gives prefix "a" and local part "b"; "b" alone gives a null prefix of length 0. A colon
// must be followed by another name, so "a:" fails.
uint32_t qname(XML_DECODER* d, XML_QNAME* q)
{
    ST_ZOS_USTR first{};
    if (!d->pstAction->pfnIsNcNameStr(scan(d)) || takeStr(d, &first) != 0) {
        return fail(d, "QName");
    }
    if (!startsWith(d, ":", 1)) {
        q->pucPrefix = nullptr;
        q->iPrefixLen = 0;
        q->pucLocal = reinterpret_cast<uint8_t*>(first.pcData);
        q->iLocalLen = first.iLen;
        return 0;
    }
    // The result can be dropped because startsWith has just seen the colon.
    chr(d, ':');
    ST_ZOS_USTR local{};
    if (!d->pstAction->pfnIsNcNameStr(scan(d)) || takeStr(d, &local) != 0) {
        return fail(d, "QName local part");
    }
    q->pucPrefix = reinterpret_cast<uint8_t*>(first.pcData);
    q->iPrefixLen = first.iLen;
    q->pucLocal = reinterpret_cast<uint8_t*>(local.pcData);
    q->iLocalLen = local.iLen;
    return 0;
}

uint32_t name(XML_DECODER* d, ST_ZOS_USTR* out)
{
    if (!d->pstAction->pfnIsNameStr(scan(d)) || takeStr(d, out) != 0) {
        return fail(d, "Name");
    }
    return 0;
}

uint32_t quoteOpen(XML_DECODER* d, uint8_t* q)
{
    if (d->pstAction->pfnChkPairType(scan(d), q) != 0) {
        return fail(d, "quote");
    }
    return 0;
}

// Any value other than XML_QUOTE_DOUBLE is taken as the single quote, so q must be the value
// quoteOpen stored.
uint32_t quoteClose(XML_DECODER* d, uint8_t q)
{
    if (chr(d, q == XML_QUOTE_DOUBLE ? '"' : '\'') != 0) {
        return fail(d, "closing quote");
    }
    return 0;
}

/* After "&": "#x" hex digits, "#" digits (possibly none) or a name; ";". */
uint32_t reference(XML_DECODER* d, XML_REF* ref)
{
    // "#x41;" gives a character reference with bHex set and text "41", "#65;" one with text "65",
    // and "amp;" an entity reference with text "amp". bHex is only ever set, not cleared, so the
    // record must come in zeroed.
    if (chr(d, '#') == 0) {
        ref->ucKind = XML_REF_CHAR;
        if (chr(d, 'x') == 0) {
            ref->bHex = 1;
            d->pstAction->pfnIsXDigitStr(scan(d));
        } else {
            d->pstAction->pfnIsDigitStr(scan(d));
        }
        if (takeStr(d, &ref->stText) != 0) {
            return fail(d, "Reference");
        }
    } else {
        ref->ucKind = XML_REF_ENTITY;
        if (name(d, &ref->stText) != 0) {
            return 1;
        }
    }
    if (chr(d, ';') != 0) {
        return fail(d, "Reference ;");
    }
    return 0;
}

// Splits the value into text and reference items: when the text run stops at the ampersand,
// x&amp;y becomes "x", the reference "amp" and "y". The optional raw output covers the same 7
// characters as one run, without the quotes. It points into the input even in copy mode.
uint32_t attValue(XML_DECODER* d, uint8_t* quote, XML_LST* items, uint8_t** raw, uint32_t* rawLen)
{
    if (quoteOpen(d, quote) != 0) {
        return 1;
    }
    uint8_t* start = scan(d)->pucTkn;
    for (;;) {
        if (startsWith(d, "&", 1)) {
            XML_AV_ITEM* it = static_cast<XML_AV_ITEM*>(allocItem(d, sizeof(XML_AV_ITEM)));
            if (it == nullptr) {
                return fail(d, "AvItem memory");
            }
            // Saved before the ampersand is taken. If the reference is malformed, the cursor
            // returns to the ampersand, the loop ends, and the closing-quote check below then
            // fails at that spot.
            const Saved s = save(d);
            chr(d, '&');
            it->ucKind = XML_AV_REF;
            if (reference(d, &it->u.stRef) != 0) {
                restore(d, s);
                release(d, it);
                break;
            }
            append(items, it);
        } else if (d->pstAction->pfnIsAvStr(scan(d), *quote)) {
            XML_AV_ITEM* it = static_cast<XML_AV_ITEM*>(allocItem(d, sizeof(XML_AV_ITEM)));
            if (it == nullptr) {
                return fail(d, "AvItem memory");
            }
            it->ucKind = XML_AV_TEXT;
            if (takeStr(d, &it->u.stText) != 0) {
                return fail(d, "AvItem copy");
            }
            append(items, it);
        } else {
            break;
        }
    }
    // Taken before the closing quote is read, so the quote stays out of the raw run.
    uint8_t* end = scan(d)->pucTkn;
    if (quoteClose(d, *quote) != 0) {
        return 1;
    }
    // With bNoRaw the outputs are left untouched; Xml_DecodeAttr depends on that to tell whether a
    // raw value exists.
    if (raw != nullptr && !scan(d)->bNoRaw) {
        *raw = start;
        *rawLen = uint32_t(end - start);
    }
    return 0;
}

/* After "<!--". */
uint32_t comment(XML_DECODER* d, XML_TEXT* t)
{
    // The result is ignored because a comment may be empty; takeStr then yields a null string of
    // length 0.
    d->pstAction->pfnIsCommentStr(scan(d));
    if (takeStr(d, &t->stText) != 0) {
        return fail(d, "Comment copy");
    }
    if (XML_LIT(d, "-->") != 0) {
        return fail(d, "Comment -->");
    }
    return 0;
}

/* After "<?". */
uint32_t pi(XML_DECODER* d, XML_PI* p)
{
    if (!d->pstAction->pfnIsPiTargetStr(scan(d)) || takeStr(d, &p->stTarget) != 0) {
        return fail(d, "PI target");
    }
    // White space separates target and data and belongs to neither. Without it the target must be
    // followed directly by the closing "?>", and stData stays as the caller passed it.
    if (ws(d) == 0) {
        d->pstAction->pfnIsPiStr(scan(d));
        if (takeStr(d, &p->stData) != 0) {
            return fail(d, "PI data");
        }
    }
    if (XML_LIT(d, "?>") != 0) {
        return fail(d, "PI ?>");
    }
    return 0;
}

} // namespace wexo::xml

using namespace wexo::xml;

namespace {

// The callbacks and the SaxX action are independent: a SAX object may carry either, both or none.
// Callers therefore test the table, and then the single callback, before each call.
const XML_SAX_OPS* ops(XML_DECODER* d)
{
    return d->pstSax != nullptr ? d->pstSax->pstOps : nullptr;
}

SAXX_ACT* act(XML_DECODER* d)
{
    return d->pstSax != nullptr ? d->pstSax->pstAct : nullptr;
}

ST_ZOS_USTR localName(const XML_QNAME& q)
{
    return ST_ZOS_USTR{reinterpret_cast<char*>(q.pucLocal), q.iLocalLen};
}

// Compares bytes, so case matters, and the prefix is compared as written. The prefix compare is
// skipped at length 0, where the pointer is null.
bool sameName(const XML_QNAME& a, const XML_QNAME& b)
{
    return a.iPrefixLen == b.iPrefixLen && a.iLocalLen == b.iLocalLen &&
           (a.iPrefixLen == 0 || memcmp(a.pucPrefix, b.pucPrefix, a.iPrefixLen) == 0) &&
           memcmp(a.pucLocal, b.pucLocal, a.iLocalLen) == 0;
}

XML_ENV* envLocate()
{
    void* env = nullptr;
    if (Zos_SysEnvLocate(XML_SYS_ID, &env) != 0) {
        return nullptr;
    }
    return static_cast<XML_ENV*>(env);
}

// Runs both as the attach callback and directly on an existing block. A non-zero first word marks
// the block as filled in, so existing settings survive a second call.
uint32_t cfgInit(void* pCfg)
{
    uint32_t* w = static_cast<uint32_t*>(pCfg);
    if (w[0] == 0) {
        w[0] = 1;
        w[1] = 0xFFFF;
    }
    return 0;
}

} // namespace

extern "C" {

uint32_t Xml_DecodeQName(XML_DECODER* pstDecoder, XML_QNAME* pstName)
{
    return qname(pstDecoder, pstName);
}

uint32_t Xml_DecodeRef(XML_DECODER* pstDecoder, XML_REF* pstRef)
{
    return reference(pstDecoder, pstRef);
}

uint32_t Xml_DecodeComment(XML_DECODER* pstDecoder, XML_TEXT* pstText)
{
    return comment(pstDecoder, pstText);
}

uint32_t Xml_DecodePi(XML_DECODER* pstDecoder, XML_PI* pstPi)
{
    return pi(pstDecoder, pstPi);
}

// The type check decides between comment and processing instruction, and the matching production
// goes on after the opening characters.
uint32_t Xml_DecodeMisc(XML_DECODER* d, XML_MISC* m)
{
    if (d->pstAction->pfnChkMiscType(scan(d), &m->ucType) != 0) {
        return fail(d, "Misc");
    }
    if (m->ucType == XML_MISC_COMMENT) {
        return comment(d, &m->u.stComment);
    }
    return pi(d, &m->u.stPi);
}

// Reads comments and processing instructions until something else starts. Returns 0 at that point,
// 1 on a malformed item and 2 when memory runs out.
uint32_t Xml_DecodeMiscLst(XML_DECODER* d, XML_LST* lst)
{
    while (d->pstAction->pfnIsMiscStart(scan(d))) {
        // White space between items is skipped without leaving a record.
        if (ws(d) == 0) {
            continue;
        }
        XML_MISC* m = static_cast<XML_MISC*>(allocItem(d, sizeof(XML_MISC)));
        if (m == nullptr) {
            fail(d, "Misc memory");
            return 2;
        }
        if (Xml_DecodeMisc(d, m) != 0) {
            return fail(d, "MiscLst");
        }
        // Scratch mode keeps no list, so the caller's list stays empty and memory does not grow
        // with the number of items.
        if (d->pstScratch != nullptr) {
            release(d, m);
        } else {
            append(lst, m);
        }
    }
    return 0;
}

uint32_t Xml_DecodeVerNum(XML_DECODER* d, XML_QSTR* v)
{
    if (!XML_STARTS(d, "1.1") && !XML_STARTS(d, "1.0")) {
        return fail(d, "VersionNum");
    }
    // startsWith moved nothing, so the three matched characters are marked as scanned by hand.
    // Cursor and count must advance together, or takeStr would take the wrong length.
    scan(d)->pucCur += 3;
    scan(d)->iScanned += 3;
    return takeStr(d, &v->stStr) != 0 ? fail(d, "VersionNum copy") : 0;
}

uint32_t Xml_DecodeVerInfo(XML_DECODER* d, XML_QSTR* v)
{
    if (ws(d) != 0 || XML_LIT(d, "version") != 0 || !d->pstAction->pfnIsEq(scan(d)) ||
        quoteOpen(d, &v->ucQuote) != 0 || Xml_DecodeVerNum(d, v) != 0 || quoteClose(d, v->ucQuote) != 0) {
        return fail(d, "VersionInfo");
    }
    return 0;
}

// On success the rest of the document is read with the action table of the named encoding.
uint32_t Xml_DecodeEncodingDecl(XML_DECODER* d, XML_OPT_QSTR* e)
{
    if (ws(d) != 0 || XML_LIT(d, "encoding") != 0 || !d->pstAction->pfnIsEq(scan(d)) ||
        quoteOpen(d, &e->ucQuote) != 0 || !d->pstAction->pfnIsEncNameStr(scan(d)) ||
        takeStr(d, &e->stStr) != 0 || quoteClose(d, e->ucQuote) != 0) {
        return fail(d, "EncodingDecl");
    }
    const XML_ACTION* a = Xml_UcsGetDAction(e->stStr.pcData, e->stStr.iLen);
    if (a == nullptr) {
        return fail(d, "EncodingDecl unsupported encoding");
    }
    // Switched only after the closing quote has been read and the encoding found. A failed attempt
    // thus leaves the old table in place, which matters because restore does not reset it.
    d->pstAction = a;
    e->bPresent = 1;
    return 0;
}

uint32_t Xml_DecodeSdDecl(XML_DECODER* d, XML_OPT_QSTR* s)
{
    if (ws(d) != 0 || XML_LIT(d, "standalone") != 0 || !d->pstAction->pfnIsEq(scan(d)) ||
        quoteOpen(d, &s->ucQuote) != 0 || !d->pstAction->pfnIsYesnoStr(scan(d)) ||
        takeStr(d, &s->stStr) != 0 || quoteClose(d, s->ucQuote) != 0) {
        return fail(d, "SDDecl");
    }
    s->bPresent = 1;
    return 0;
}

// A document without a declaration is valid here: bPresent is 0, nothing is consumed and the
// result is 0. Six characters are required because the one after the five of "<?xml" has to be
// looked at.
uint32_t Xml_DecodeDecl(XML_DECODER* d, XML_XMLDECL* decl)
{
    /* "<?xml" followed by a name character is a processing instruction
     * (such as xml-stylesheet), not the declaration. */
    const XML_SCAN* s = scan(d);
    if (!XML_STARTS(d, "<?xml") || s->iRemain - s->iScanned < 6 ||
        !(g_aiXmlUcsAsciiTable[s->pucCur[5]] & XML_CLS_S)) {
        decl->bPresent = 0;
        return 0;
    }
    decl->bPresent = 1;
    XML_LIT(d, "<?xml");
    if (Xml_DecodeVerInfo(d, &decl->stVersion) != 0) {
        return fail(d, "XMLDecl");
    }
    // Encoding and standalone are optional, so each is tried from a saved position and its record
    // zeroed again on failure. An unsupported encoding is rewound in the same way; its text is
    // then still in front of the cursor, and the check for "?>" fails the declaration.
    Saved sv = save(d);
    if (Xml_DecodeEncodingDecl(d, &decl->stEncoding) != 0) {
        restore(d, sv);
        memset(&decl->stEncoding, 0, sizeof(decl->stEncoding));
    }
    sv = save(d);
    if (Xml_DecodeSdDecl(d, &decl->stStandalone) != 0) {
        restore(d, sv);
        memset(&decl->stStandalone, 0, sizeof(decl->stStandalone));
    }
    optWs(d);
    if (XML_LIT(d, "?>") != 0) {
        return fail(d, "XMLDecl ?>");
    }
    return 0;
}

uint32_t Xml_DecodeProlog(XML_DECODER* d, XML_PROLOG* p)
{
    if (Xml_DecodeDecl(d, &p->stDecl) != 0 || Xml_DecodeMiscLst(d, &p->stMisc1) != 0) {
        return fail(d, "Prolog");
    }
    if (Xml_DecodeDoctypeDecl(d, &p->stDoctype) != 0) {
        return fail(d, "Prolog doctype");
    }
    // A second run of miscellany can exist only behind a document type declaration. Without one,
    // the first list has already read up to the root element.
    if (p->stDoctype.bPresent && Xml_DecodeMiscLst(d, &p->stMisc2) != 0) {
        return fail(d, "Prolog misc");
    }
    p->bComplete = 1;
    return 0;
}

uint32_t Xml_DecodeAttr(XML_DECODER* d, XML_ATTR* a)
{
    if (qname(d, &a->stName) != 0 || !d->pstAction->pfnIsEq(scan(d))) {
        return fail(d, "Attribute");
    }
    if (attValue(d, &a->ucQuote, &a->stValues, &a->pucRaw, &a->iRawLen) != 0) {
        return fail(d, "AttValue");
    }
    // pucRaw is still null from the zeroed record when raw values are switched off.
    a->bRaw = a->pucRaw != nullptr ? 1 : 0;
    return 0;
}

// Ends without error at the first thing that is not an attribute. A malformed attribute is rewound
// too and shows up in Xml_DecodeElemTag, where the expected end of the tag is missing. Only lack
// of memory is reported here, with 2.
uint32_t Xml_DecodeAttrLst(XML_DECODER* d, XML_ELEM* e)
{
    for (;;) {
        if (ws(d) != 0) {
            return 0;
        }
        // Saved after the white space, so blanks before the end of a tag remain consumed when no
        // attribute follows.
        const Saved sv = save(d);
        XML_ATTR* a = static_cast<XML_ATTR*>(allocItem(d, sizeof(XML_ATTR)));
        if (a == nullptr) {
            fail(d, "Attribute memory");
            return 2;
        }
        a->pstOwner = e;
        if (Xml_DecodeAttr(d, a) != 0) {
            restore(d, sv);
            // The values hang off the attribute record, so they have to go before the record
            // itself.
            releaseList(d, &a->stValues);
            release(d, a);
            return 0;
        }
        append(&e->stAttrs, a);
    }
}

// The end name is stored before it is compared, so the record holds it even when the two names
// differ.
uint32_t Xml_DecodeEtag(XML_DECODER* d, XML_ELEM* e)
{
    if (XML_LIT(d, "</") != 0 || qname(d, &e->stEndName) != 0) {
        return fail(d, "ETag");
    }
    optWs(d);
    if (chr(d, '>') != 0) {
        return fail(d, "ETag >");
    }
    if (!sameName(e->stName, e->stEndName)) {
        return fail(d, "ETag name differs");
    }
    return 0;
}

uint32_t Xml_DecodeElemTag(XML_DECODER* d, XML_ELEM* e);

uint32_t Xml_DecodeCdSect(XML_DECODER* d, XML_TEXT* t)
{
    d->pstAction->pfnIsCDataStr(scan(d));
    if (takeStr(d, &t->stText) != 0 || XML_LIT(d, "]]>") != 0) {
        return fail(d, "CDSect");
    }
    return 0;
}

// Fills one record whose type is already known; pRecord points at the union member in use. A child
// element goes back into Xml_DecodeElemTag, which closes the recursion. Character data is reported
// to both the callbacks and the action, a processing instruction to the callbacks.
uint32_t Xml_DecodeContentItem(XML_DECODER* d, XML_ELEM* parent, uint8_t type, XML_CITEM* it)
{
    it->ucType = type;
    switch (type) {
    case XML_CITEM_ELEM:
        it->pRecord = &it->u.stElem;
        it->u.stElem.pstParent = parent;
        return Xml_DecodeElemTag(d, &it->u.stElem);
    case XML_CITEM_CHRDATA: {
        it->pRecord = &it->u.stText;
        it->u.stText.pstOwner = parent;
        if (!d->pstAction->pfnIsChrDataStr(scan(d)) || takeStr(d, &it->u.stText.stText) != 0) {
            return fail(d, "CharData");
        }
        if (ops(d) != nullptr && ops(d)->pfnChrData != nullptr) {
            ops(d)->pfnChrData(&it->u.stText.stText);
        }
        if (act(d) != nullptr) {
            SaxX_ActNtfyElemData(act(d), parent, &it->u.stText.stText);
        }
        return 0;
    }
    case XML_CITEM_REF:
        it->pRecord = &it->u.stRef;
        return reference(d, &it->u.stRef);
    case XML_CITEM_CDSECT:
        it->pRecord = &it->u.stText;
        it->u.stText.pstOwner = parent;
        return Xml_DecodeCdSect(d, &it->u.stText);
    case XML_CITEM_PI:
        it->pRecord = &it->u.stPi;
        it->u.stPi.pstOwner = parent;
        if (pi(d, &it->u.stPi) != 0) {
            return 1;
        }
        if (ops(d) != nullptr && ops(d)->pfnPi != nullptr) {
            ops(d)->pfnPi(&it->u.stPi.stTarget, &it->u.stPi.stData);
        }
        return 0;
    case XML_CITEM_COMMENT:
        it->pRecord = &it->u.stText;
        it->u.stText.pstOwner = parent;
        return comment(d, &it->u.stText);
    default:
        return fail(d, "ContentItem type");
    }
}

// Stops in front of an end tag, or at input that starts no known item. The second case also
// returns 0 and leaves the error to Xml_DecodeEtag, which then misses its "</".
uint32_t Xml_DecodeContentItemLst(XML_DECODER* d, XML_ELEM* e)
{
    while (!XML_STARTS(d, "</")) {
        uint8_t type = 0;
        if (d->pstAction->pfnChkItemType(scan(d), &type) != 0) {
            break;
        }
        // White space classed as an item of its own is reported but gets no record, so it does not
        // appear in the tree. The string passed on points into the input, even in copy mode.
        if (type == XML_CITEM_S) {
            ST_ZOS_USTR text{reinterpret_cast<char*>(scan(d)->pucTkn), scan(d)->iScanned};
            consumeScanned(d);
            if (ops(d) != nullptr && ops(d)->pfnWhiteSpace != nullptr) {
                ops(d)->pfnWhiteSpace(&text);
            }
            continue;
        }
        XML_CITEM* it = static_cast<XML_CITEM*>(allocItem(d, sizeof(XML_CITEM)));
        if (it == nullptr) {
            fail(d, "ContentItem memory");
            return 2;
        }
        if (Xml_DecodeContentItem(d, e, type, it) != 0) {
            return fail(d, "ContentItem");
        }
        // The item's events have been sent by now, so its record can go. Scratch use therefore
        // follows the nesting depth rather than the number of siblings.
        if (d->pstScratch != nullptr) {
            release(d, it);
        } else {
            append(&e->stContent, it);
        }
    }
    return 0;
}

// Returns 1 without logging, since a missing "/>" merely means that the element has content.
uint32_t Xml_DecodeEmptyElemTag(XML_DECODER* d, XML_ELEM* e)
{
    if (XML_LIT(d, "/>") != 0) {
        return 1;
    }
    e->bComplete = 1;
    e->bEmptyTag = 1;
    return 0;
}

// Order of events: start after the attributes are complete, then whatever the content sends, then
// end after the end tag has matched. Failure paths return without leave, so the depth stays raised
// and the decode is expected to end there.
uint32_t Xml_DecodeElemTag(XML_DECODER* d, XML_ELEM* e)
{
    if (enter(d) != 0) {
        return 1;
    }
    if (chr(d, '<') != 0 || qname(d, &e->stName) != 0) {
        return fail(d, "STag");
    }
    if (Xml_DecodeAttrLst(d, e) != 0) {
        return fail(d, "STag attributes");
    }
    const ST_ZOS_USTR local = localName(e->stName);
    if (ops(d) != nullptr && ops(d)->pfnElemStart != nullptr) {
        ops(d)->pfnElemStart(&local, &e->stAttrs);
    }
    if (act(d) != nullptr) {
        SaxX_ActNtfyElemStart(act(d), e);
    }
    // The start event was the last use of the attributes. In scratch mode they are gone before the
    // content is read, so a handler must copy what it needs and the end event sees an empty list.
    if (d->pstScratch != nullptr) {
        for (XML_LST_NODE* n = XML_LST_FIRST(&e->stAttrs); n != nullptr; n = n->pstNext) {
            releaseList(d, &static_cast<XML_ATTR*>(n->pData)->stValues);
        }
        releaseList(d, &e->stAttrs);
    }
    if (Xml_DecodeEmptyElemTag(d, e) == 0) {
        Xml_ErrClear(d->pstErr);
    } else {
        // Drops what the attempt at "/>" may have logged; otherwise it would be taken for the
        // first error of a later failure.
        Xml_ErrClear(d->pstErr);
        if (chr(d, '>') != 0) {
            return fail(d, "STag >");
        }
        // Raw content runs from behind the start tag to in front of the end tag: with "hi" between
        // the tags, iRawLen is 2. It points into the input.
        uint8_t* raw = scan(d)->pucTkn;
        if (Xml_DecodeContentItemLst(d, e) != 0) {
            return fail(d, "content");
        }
        uint8_t* rawEnd = scan(d)->pucTkn;
        if (Xml_DecodeEtag(d, e) != 0) {
            return fail(d, "element");
        }
        if (!scan(d)->bNoRaw) {
            e->pucRaw = raw;
            e->iRawLen = uint32_t(rawEnd - raw);
        }
        e->bComplete = 1;
    }
    // An empty tag has no end name to read, so the start name is reported.
    const ST_ZOS_USTR endLocal = e->bEmptyTag ? local : localName(e->stEndName);
    if (ops(d) != nullptr && ops(d)->pfnElemEnd != nullptr) {
        ops(d)->pfnElemEnd(&endLocal);
    }
    if (act(d) != nullptr) {
        SaxX_ActNtfyElemEnd(act(d), e);
    }
    leave(d);
    return 0;
}

// The start callback runs before anything has been read, so the document record is still empty
// then. The end callback and bComplete are reached only if prolog, root and trailing miscellany
// all decoded.
uint32_t Xml_DecodeDoc(XML_DECODER* d, XML_DOC* doc)
{
    if (ops(d) != nullptr && ops(d)->pfnDocStart != nullptr) {
        ops(d)->pfnDocStart(d, doc);
    }
    if (Xml_DecodeProlog(d, &doc->stProlog) != 0) {
        return fail(d, "document prolog");
    }
    if (Xml_DecodeElemTag(d, &doc->stRoot) != 0) {
        return fail(d, "document element");
    }
    if (Xml_DecodeMiscLst(d, &doc->stMisc) != 0) {
        return fail(d, "document misc");
    }
    doc->bComplete = 1;
    if (ops(d) != nullptr && ops(d)->pfnDocEnd != nullptr) {
        ops(d)->pfnDocEnd();
    }
    return 0;
}

// For mandatory tokens: bMatched is the answer of a scan operation. On a mismatch or a failed copy
// the string is reset to null and 0, so the caller does not see an old value.
uint32_t Xml_DecodeChkMandTrue(XML_DECODER* pstDecoder, uint32_t bMatched, ST_ZOS_USTR* pstStr,
                               const char* pcDesc, uint32_t iNum)
{
    if (bMatched && takeStr(pstDecoder, pstStr) == 0) {
        return 0;
    }
    Xml_ErrLog(pstDecoder->pstErr, &pstDecoder->stScan, pcDesc, iNum);
    pstStr->pcData = nullptr;
    pstStr->iLen = 0;
    return 1;
}

/* ---- set-up ---- */

uint32_t Xml_DecodeInit(XML_DECODER* pstDecoder, const ST_ZOS_SSTR* pstInput, ST_ZOS_SBUF* pstMem,
                        XML_SAX* pstSax, XML_ERR* pstErr)
{
    if (pstDecoder == nullptr) {
        return 1;
    }
    // Zeroing comes before the checks, so a refused input leaves an empty decoder. It also means
    // the scan flags can be set only after this call.
    memset(pstDecoder, 0, sizeof(*pstDecoder));
    if (pstInput == nullptr || pstInput->pcData == nullptr || pstInput->iLen == 0) {
        XML_LOG_ERR("DecodeInit null string.");
        return 1;
    }
    uint8_t* p = reinterpret_cast<uint8_t*>(pstInput->pcData);
    const uint32_t n = pstInput->iLen;
    if (n >= 2 && ((p[0] == 0xFF && p[1] == 0xFE) || (p[0] == 0xFE && p[1] == 0xFF))) {
        XML_LOG_ERR("DecodeInit unsupport utf-16.");
        return 1;
    }
    // A UTF-8 byte order mark selects the UTF-8 table at once; without it reading starts as
    // US-ASCII until an encoding declaration switches. Either lookup gives null before Xml_Init.
    uint32_t skip = 0;
    if (n >= 3 && p[0] == 0xEF && p[1] == 0xBB && p[2] == 0xBF) {
        pstDecoder->pstAction = Xml_UcsGetDAction("utf-8", 5);
        skip = 3;
    } else {
        pstDecoder->pstAction = Xml_UcsGetDAction("us-ascii", 8);
    }
    if (pstDecoder->pstAction == nullptr) {
        XML_LOG_ERR("DecodeInit null action.");
        return 1;
    }
    pstDecoder->pstSax = pstSax;
    pstDecoder->pstMem = pstMem;
    pstDecoder->pstErr = pstErr;
    XML_SCAN* s = &pstDecoder->stScan;
    // pucBase and iTotal include the byte order mark, iRemain does not: 10 bytes with a mark give
    // a total of 10 and 7 remaining. Xml_ErrPrintStr needs the full range to find the end of the
    // input.
    s->pucBase = p;
    s->pucTkn = s->pucCur = p + skip;
    s->iTotal = n;
    s->iRemain = n - skip;
    return 0;
}

// Strings are copied into pstMem, so they do not depend on the input; raw runs still point into
// it.
uint32_t Xml_DecodeInitD(XML_DECODER* pstDecoder, const ST_ZOS_SSTR* pstInput, ST_ZOS_SBUF* pstMem,
                         XML_SAX* pstSax, XML_ERR* pstErr)
{
    if (Xml_DecodeInit(pstDecoder, pstInput, pstMem, pstSax, pstErr) != 0) {
        return 1;
    }
    pstDecoder->bCopy = 1;
    return 0;
}

// pstMem is null here and bCopy stays 0, which belong together: copying would need the Sbuf.
// Records come from the scratch buffer and strings point into the input.
uint32_t Xml_DecodeInitX(XML_DECODER* pstDecoder, const ST_ZOS_SSTR* pstInput, struct tagZOS_CBUF* pstScratch,
                         XML_SAX* pstSax, XML_ERR* pstErr)
{
    if (Xml_DecodeInit(pstDecoder, pstInput, nullptr, pstSax, pstErr) != 0) {
        return 1;
    }
    pstDecoder->pstScratch = pstScratch;
    return 0;
}

uint32_t Xml_DecodeMsg(XML_DECODER* pstDecoder, XML_MSG* pstMsg)
{
    if (pstDecoder == nullptr || pstMsg == nullptr) {
        return 1;
    }
    pstMsg->bDecoded = 1;
    pstMsg->pstMem = pstDecoder->pstMem;
    pstMsg->pReserved = nullptr;
    // Noted before decoding moves the cursor, so the message refers to the whole text behind any
    // byte order mark. This is a pointer to the caller's input, not a copy.
    pstMsg->pucInput = pstDecoder->stScan.pucTkn;
    pstMsg->iInputLen = pstDecoder->stScan.iRemain;
    return Xml_DecodeDoc(pstDecoder, &pstMsg->stDoc);
}

/* ---- errors ---- */

uint32_t Xml_ErrInit(XML_ERR* pstErr)
{
    if (pstErr == nullptr) {
        return 1;
    }
    pstErr->pucErrPos = nullptr;
    pstErr->wErrCode = 0;
    pstErr->wErrCount = 0;
    pstErr->pstDump = Zos_DumpCreate("xml", kErrDumpDepth);
    return 0;
}

uint32_t Xml_ErrDestroy(XML_ERR* pstErr)
{
    if (pstErr != nullptr && pstErr->pstDump != nullptr) {
        Zos_DumpDelete(pstErr->pstDump);
        // Makes a second call do nothing.
        pstErr->pstDump = nullptr;
    }
    return 0;
}

uint32_t Xml_ErrLog(XML_ERR* pstErr, const XML_SCAN* pstScan, const char* pcDesc, uint32_t iNum)
{
    (void)pcDesc;
    (void)iNum;
    if (pstErr == nullptr) {
        return 0;
    }
    if (pstErr->wErrCount <= kMaxErrCount) {
        // Only the first entry since the last clear sets the position; later ones come from
        // callers further up.
        if (pstErr->wErrCount == 0 && pstScan != nullptr) {
            pstErr->pucErrPos = pstScan->pucTkn;
        }
        pstErr->wErrCount++;
    }
    return 0;
}

// The dump is emptied but kept, and wErrCode is left alone, so logging can go on afterwards.
uint32_t Xml_ErrClear(XML_ERR* pstErr)
{
    if (pstErr == nullptr) {
        return 0;
    }
    pstErr->pucErrPos = nullptr;
    pstErr->wErrCount = 0;
    if (pstErr->pstDump != nullptr) {
        Zos_DumpClear(pstErr->pstDump);
    }
    return 0;
}

// Returns a newly allocated string that the caller frees with Zos_SysStrFree, as Xml_ErrPrint
// does. Without a scan it produces the encoder's version of the report, which has no excerpt.
char* Xml_ErrPrintStr(XML_ERR* pstErr, const XML_SCAN* pstScan)
{
    if (pstErr == nullptr) {
        return nullptr;
    }
    char line[160];
    std::string out = "\r\n---------------------------------------------\r\n";
    if (pstScan == nullptr) {
        out += "XML Encode Error, More Detail See Below:\r\n";
        snprintf(line, sizeof(line), "  XML Error Code %u\r\n", unsigned(pstErr->wErrCode));
        out += line;
        return Zos_SysStrNAlloc(out.data(), uint32_t(out.size()));
    }
    out += "XML Decode Error, More Detail See Below:\r\n";
    const uint8_t* pos = pstErr->pucErrPos;
    const uint8_t* end = pstScan->pucBase + pstScan->iTotal;
    if (pos != nullptr && pstScan->pucTkn != nullptr && pstScan->iRemain != 0 && pos >= pstScan->pucBase &&
        pos <= end) {
        snprintf(line, sizeof(line), "  XML Error Code %u, String:\r\n", unsigned(pstErr->wErrCode));
        out += line;
        // The excerpt starts up to 10 bytes before the error, or at the start of the input if that
        // is nearer. An error at offset 25 starts it at 15, one at offset 4 starts it at 0.
        const uint8_t* from = pos - pstScan->pucBase > 10 ? pos - 10 : pstScan->pucBase;
        std::string excerpt;
        for (const uint8_t* p = from; p < end && excerpt.size() < 62; ++p) {
            // Each byte becomes exactly one character, with unprintable ones shown as a dot; this
            // keeps the caret below in line.
            excerpt += (*p == '\t' || (*p >= 32 && *p <= 126)) ? char(*p) : '.';
        }
        out += "    \"" + excerpt + "\"\r\n";
        // Four blanks and the opening quote make up the 5. For the error at offset 25 that is 15
        // blanks, which puts the caret under the failing byte.
        out += std::string(5 + size_t(pos - from), ' ') + "^\r\n";
    } else {
        snprintf(line, sizeof(line), "  XML Error Code %u\r\n", unsigned(pstErr->wErrCode));
        out += line;
    }
    out += "---------------------------------------------\r\n\r\n";
    return Zos_SysStrNAlloc(out.data(), uint32_t(out.size()));
}

uint32_t Xml_ErrPrint(XML_ERR* pstErr, const XML_SCAN* pstScan)
{
    if (pstErr == nullptr) {
        return 0;
    }
    char* text = Xml_ErrPrintStr(pstErr, pstScan);
    if (text == nullptr) {
        return 1;
    }
    Zos_PrintNStr(text, uint32_t(strlen(text)));
    // The dump is printed only if errors were counted since the last clear.
    if (pstErr->wErrCount != 0 && pstErr->pstDump != nullptr) {
        Zos_DumpPrint(pstErr->pstDump);
    }
    Zos_SysStrFree(text);
    return 0;
}

/* ---- module ---- */

XML_ENV* Xml_EnvLocate(void)
{
    return envLocate();
}

void Xml_UcsInit(XML_ENV* pstEnv)
{
    Xml_AsciiInit(&pstEnv->stAscii);
    Xml_Utf8Init(&pstEnv->stUtf8);
}

// Finds or attaches the environment, fills both action tables and marks it ready. Repeated calls
// return 0 early and do not raise the count, so calls are not balanced against Xml_Destroy.
uint32_t Xml_Init(void)
{
    void* p = nullptr;
    if (Zos_SysEnvLocateNew(XML_SYS_ID, &p) != 0 && Zos_SysEnvAttach(XML_SYS_ID, sizeof(XML_ENV), &p) != 0) {
        XML_LOG_ERR("xml attach enviroment.");
        return 1;
    }
    XML_ENV* env = static_cast<XML_ENV*>(p);
    if (env->iInitCount != 0) {
        return 0;
    }
    void* cfg = nullptr;
    if (Zos_SysCfgLocate(XML_SYS_ID, &cfg) != 0) {
        Zos_SysCfgAttach(XML_SYS_ID, 8, cfgInit, nullptr, &cfg);
    } else {
        cfgInit(cfg);
    }
    Xml_UcsInit(env);
    // Set last, because the table getters refuse to answer while it is 0.
    env->iInitCount = 1;
    XML_LOG_INFO("init ok.");
    return 0;
}

// Detaches the environment after a single call, however often Xml_Init ran. Decoders hold pointers
// to tables inside it, so they must be finished by then.
uint32_t Xml_Destroy(void)
{
    XML_LOG_INFO("destroy ok.");
    Zos_SysEnvDetach(XML_SYS_ID);
    return 0;
}

const XML_ACTION* Xml_AsciiGetDAction(void)
{
    XML_ENV* env = envLocate();
    return env != nullptr && env->iInitCount != 0 ? &env->stAscii : nullptr;
}

const XML_ACTION* Xml_Utf8GetDAction(void)
{
    XML_ENV* env = envLocate();
    return env != nullptr && env->iInitCount != 0 ? &env->stUtf8 : nullptr;
}

// Compares without regard to ASCII case and by length, so pcName needs no terminating zero.
// "UTF-8" is found, "utf8" is not, as its length is 4 instead of 5. Null means the encoding is
// unknown or the module is not initialised.
const XML_ACTION* Xml_UcsGetDAction(const char* pcName, uint32_t iLen)
{
    if (pcName == nullptr) {
        return nullptr;
    }
    const auto same = [&](const char* want) {
        const size_t n = strlen(want);
        if (n != iLen) {
            return false;
        }
        for (size_t i = 0; i < n; ++i) {
            char c = pcName[i];
            if (c >= 'A' && c <= 'Z') {
                c = char(c + 32);
            }
            if (c != want[i]) {
                return false;
            }
        }
        return true;
    };
    if (same("us-ascii")) {
        return Xml_AsciiGetDAction();
    }
    if (same("utf-8")) {
        return Xml_Utf8GetDAction();
    }
    return nullptr;
}

/* ---- load operations ---- */

uint32_t Xml_MsgLoadDX(const ST_ZOS_SSTR* pstInput, uint32_t bReport, XML_MSG* pstMsg, uint32_t bRefInText,
                       uint32_t bNoRaw)
{
    // The caller supplies the message together with its memory. On failure that memory is not
    // deleted here and may hold a partly built tree.
    if (pstMsg == nullptr || pstMsg->pstMem == nullptr) {
        return 1;
    }
    XML_ERR err{};
    // With no report wanted perr stays null; the error functions accept that and do nothing.
    XML_ERR* perr = nullptr;
    if (bReport) {
        Xml_ErrInit(&err);
        perr = &err;
    }
    XML_DECODER dec;
    uint32_t ret = 0;
    if (Xml_DecodeInitD(&dec, pstInput, pstMsg->pstMem, nullptr, perr) != 0) {
        XML_LOG_ERR("MsgLoadDX init message.");
        ret = 1;
    } else {
        // Has to follow the initialisation, which zeroes the whole scan state.
        dec.stScan.bRefInText = bRefInText ? 1 : 0;
        dec.stScan.bNoRaw = bNoRaw ? 1 : 0;
        if (Xml_DecodeMsg(&dec, pstMsg) != 0) {
            XML_LOG_ERR("MsgLoadDX decode message.");
            if (perr != nullptr) {
                Xml_ErrPrint(perr, &dec.stScan);
            }
            ret = 1;
        }
    }
    if (perr != nullptr) {
        Xml_ErrDestroy(perr);
    }
    return ret;
}

uint32_t Xml_MsgLoadDR(const ST_ZOS_SSTR* pstInput, uint32_t bReport, XML_MSG** ppstMsg)
{
    if (ppstMsg == nullptr) {
        return 1;
    }
    *ppstMsg = nullptr;
    if (pstInput == nullptr || pstInput->pcData == nullptr || pstInput->iLen == 0) {
        return 1;
    }
    // Page size grows with the input: 1024 bytes of text use 512, 1025 use 1024, and 10241 use
    // 4096.
    const uint32_t page = pstInput->iLen <= 1024 ? 512 : pstInput->iLen <= 10240 ? 1024 : 4096;
    void* first = nullptr;
    ST_ZOS_SBUF* mem = Zos_SbufCreateClrd(page, sizeof(XML_MSG), &first);
    if (mem == nullptr || first == nullptr) {
        XML_LOG_ERR("MsgLoadD create message.");
        if (mem != nullptr) {
            Zos_SbufDelete(mem);
        }
        return 1;
    }
    // The message sits in the first piece of its own Sbuf. Deleting that Sbuf frees message, tree
    // and copied strings together, which is what Xml_MsgDelete does.
    XML_MSG* msg = static_cast<XML_MSG*>(first);
    msg->pstMem = mem;
    if (Xml_MsgLoadDX(pstInput, bReport, msg, 1, 1) != 0) {
        XML_LOG_ERR("MsgLoadD decode message.");
        Zos_SbufDelete(mem);
        return 1;
    }
    *ppstMsg = msg;
    return 0;
}

// Message and records exist only during the call: both kinds of buffer are deleted before it
// returns, on success and on failure. SAX handlers must copy what they want to keep.
uint32_t Xml_MsgLoadSax(const ST_ZOS_SSTR* pstInput, uint32_t bReport, uint32_t bScratch, XML_SAX* pstSax)
{
    XML_ERR err{};
    XML_ERR* perr = nullptr;
    if (bReport) {
        Xml_ErrInit(&err);
        perr = &err;
    }
    struct tagZOS_CBUF* scratch = nullptr;
    ST_ZOS_SBUF* mem = nullptr;
    XML_MSG* msg = nullptr;
    void* first = nullptr;
    uint32_t ret = 0;
    XML_DECODER dec;
    if (bScratch) {
        // The 4 extra bytes allow for rounding a 4-byte aligned piece up to 8: a first piece at
        // 0x1004 puts the message at 0x1008.
        scratch = Zos_CbufCreateClrd(1024, sizeof(XML_MSG) + 4, &first);
        if (scratch == nullptr) {
            XML_LOG_ERR("MsgLoadSax create buffer.");
            ret = 1;
        } else {
            msg = reinterpret_cast<XML_MSG*>((reinterpret_cast<uintptr_t>(first) + 7) & ~uintptr_t(7));
            ret = Xml_DecodeInitX(&dec, pstInput, scratch, pstSax, perr);
        }
    } else {
        mem = Zos_SbufCreateClrd(8192, sizeof(XML_MSG), &first);
        if (mem == nullptr) {
            XML_LOG_ERR("MsgLoadSax create message.");
            ret = 1;
        } else {
            msg = static_cast<XML_MSG*>(first);
            ret = Xml_DecodeInit(&dec, pstInput, mem, pstSax, perr);
        }
    }
    // A non-null msg tells a refused input apart from a failed buffer, which has already been
    // logged above.
    if (msg != nullptr && ret != 0) {
        XML_LOG_ERR("MsgLoadSax init message.");
    }
    // The decoder is initialised only when both conditions hold, so it must not be touched
    // otherwise.
    if (msg != nullptr && ret == 0) {
        dec.stScan.bRefInText = (pstSax != nullptr && pstSax->pstAct != nullptr) ? 1 : 0;
        dec.stScan.bNoRaw = 0;
        if (Xml_DecodeMsg(&dec, msg) != 0) {
            XML_LOG_ERR("MsgLoadSax decode message.");
            if (perr != nullptr) {
                Xml_ErrPrint(perr, &dec.stScan);
            }
            ret = 1;
        }
    }
    if (scratch != nullptr) {
        Zos_CbufDelete(scratch);
    }
    if (mem != nullptr) {
        Zos_SbufDelete(mem);
    }
    if (perr != nullptr) {
        Xml_ErrDestroy(perr);
    }
    return ret;
}

// The message itself lies in the deleted memory when it came from Xml_MsgLoadDR, so the pointer is
// dead afterwards. A message without an Sbuf, as scratch mode produces, is left alone.
uint32_t Xml_MsgDelete(XML_MSG* pstMsg)
{
    if (pstMsg != nullptr && pstMsg->pstMem != nullptr) {
        Zos_SbufDelete(pstMsg->pstMem);
    }
    return 0;
}

// 0 restores the default rather than forbidding elements altogether.
void Xml_CfgSetMaxDepth(uint32_t iDepth)
{
    g_maxDepth.store(iDepth != 0 ? iDepth : XML_DFT_MAX_DEPTH);
}

} // extern "C"
