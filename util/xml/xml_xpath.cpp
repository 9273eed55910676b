/* XPath: first node of a decoded tree selected by a location path of child
 * and attribute steps with name tests, node-type tests and positions. */
#include <string.h>

#include "util/xml/xml.h"
#include "zos/zos_log.h"

#define XPATH_LOG(...) Zos_LogNameStr("XML", ZOS_LOG_LEVEL_ERROR, 0, __VA_ARGS__)

namespace {

// The values index m_astXpathScanTbl, so the enumerators and the table rows must stay in the same
// order.
enum Axis : uint8_t {
    AX_ANCESTOR, AX_ANCESTORX, AX_ATTRIBUTE, AX_CHILD, AX_DESCENDANT, AX_DESCENDANTX, AX_FOLLOWING,
    AX_FOLLOWINGX, AX_NAMESPACE, AX_PARENT, AX_PRECEDING, AX_PRECEDINGX, AX_SELF
};

// Text between the brackets, pointing into the path and bounded by len. A null text means the step
// has no predicate, whereas "[]" gives a non-null text with len 0, which predPos turns down.
struct Pred {
    const uint8_t* text;
    uint32_t len;
};

using ScanFn = uint32_t (*)(XPATH_EPARM*, const XPATH_NODE_TEST*, const Pred*);

uint32_t Xpath_ScanChild(XPATH_EPARM* p, const XPATH_NODE_TEST* t, const Pred* pred);
uint32_t Xpath_ScanAttr(XPATH_EPARM* p, const XPATH_NODE_TEST* t, const Pred* pred);

struct ScanRow {
    uint8_t code;
    const char* name;
    ScanFn scan;
};

// A null scan marks an axis that is parsed but not evaluated; Xpath_EvalStep then uses the name
// for its log line.
const ScanRow m_astXpathScanTbl[13] = {
    {AX_ANCESTOR, "ANCESTOR", nullptr},     {AX_ANCESTORX, "ANCESTORX", nullptr},
    {AX_ATTRIBUTE, "ATTRIBUTE", Xpath_ScanAttr}, {AX_CHILD, "CHILD", Xpath_ScanChild},
    {AX_DESCENDANT, "DESCENDANT", nullptr}, {AX_DESCENDANTX, "DESCENDANTX", nullptr},
    {AX_FOLLOWING, "FOLLOWING", nullptr},   {AX_FOLLOWINGX, "FOLLOWINGX", nullptr},
    {AX_NAMESPACE, "NAMESPACE", nullptr},   {AX_PARENT, "PARENT", nullptr},
    {AX_PRECEDING, "PRECEDING", nullptr},   {AX_PRECEDINGX, "PRECEDINGX", nullptr},
    {AX_SELF, "SELF", nullptr},
};

// Consumes the literal only on a full match and otherwise leaves the cursor alone, so callers can
// try alternatives one after another. The length test must precede memcmp because the path is
// bounded by iRemain.
bool take(XPATH_EPARM* p, const char* lit)
{
    const uint32_t n = uint32_t(strlen(lit));
    if (p->iRemain < n || memcmp(p->pucCur, lit, n) != 0) {
        return false;
    }
    p->pucCur += n;
    p->iRemain -= n;
    return true;
}

// The caller must ensure n is at most iRemain; the unsigned count would wrap otherwise.
void skip(XPATH_EPARM* p, uint32_t n)
{
    p->pucCur += n;
    p->iRemain -= n;
}

/* Offset of the first of the delimiters, or the remaining length. */
uint32_t findFirst(const XPATH_EPARM* p, const char* delims)
{
    for (uint32_t i = 0; i < p->iRemain; ++i) {
        if (strchr(delims, p->pucCur[i]) != nullptr) {
            return i;
        }
    }
    return p->iRemain;
}

/* The next len bytes of the path are the local name of a name test. */
uint32_t localName(XPATH_EPARM* p, XPATH_NODE_TEST* t, uint32_t len)
{
    // Kind 0 matches every name, 1 only the prefix, 2 both prefix and local name. The name points
    // into the path, which must stay alive while the test is in use.
    t->ucNameKind = 2;
    t->stName.pucLocal = const_cast<uint8_t*>(p->pucCur);
    t->stName.iLocalLen = len;
    skip(p, len);
    return 0;
}

// Parses a node-type test, or else a name test split at the first delimiter. For "a:b[2]/c" the
// colon is at offset 1, so the prefix is "a"; the next delimiter is "[", so the local name is "b"
// and the cursor stays on "[2]/c" for the caller.
uint32_t Xpath_GetNoteTest(XPATH_EPARM* p, XPATH_NODE_TEST* t)
{
    static const struct {
        const char* text;
        uint8_t type;
    } types[] = {{"comment()", XPATH_NODE_COMMENT}, {"text()", XPATH_NODE_TEXT},
                 {"processing-instruction()", XPATH_NODE_PI}, {"node()", XPATH_NODE_ANY}};
    // These must be tried before the name test: parentheses are not delimiters, so "text()" would
    // otherwise be taken as an element name.
    for (const auto& ty : types) {
        if (take(p, ty.text)) {
            t->ucNodeType = ty.type;
            return 0;
        }
    }
    t->bNameTest = 1;
    t->ucNodeType = XPATH_NODE_NONE;
    const uint32_t at = findFirst(p, "*:[/");
    if (at == p->iRemain) {
        if (at == 0) {
            XPATH_LOG("Xpath_GetNoteTest no NodeTest *.");
            return 1;
        }
        return localName(p, t, at);
    }
    const uint8_t d = p->pucCur[at];
    if (d == '*') {
        // The star has to be the whole test, so "ab*" is refused.
        if (at != 0) {
            XPATH_LOG("Xpath_GetNoteTest not match *.");
            return 1;
        }
        t->ucNameKind = 0;
        skip(p, 1);
        return 0;
    }
    if (d == '[' || d == '/') {
        if (at == 0) {
            XPATH_LOG("Xpath_GetNoteTest no NameTest.");
            return 1;
        }
        return localName(p, t, at);
    }
    /* ':' */
    if (at == 0) {
        XPATH_LOG("Xpath_GetNoteTest invalid namespace.");
        return 1;
    }
    t->stName.pucPrefix = const_cast<uint8_t*>(p->pucCur);
    t->stName.iPrefixLen = at;
    skip(p, at + 1);
    if (take(p, "*")) {
        t->ucNameKind = 1;
        return 0;
    }
    const uint32_t end = findFirst(p, "*[/");
    if (end < p->iRemain && p->pucCur[end] == '*') {
        XPATH_LOG("Xpath_GetNoteTest invalid local name.");
        return 1;
    }
    if (end == 0) {
        XPATH_LOG("Xpath_GetNoteTest no local name.");
        return 1;
    }
    return localName(p, t, end);
}

// Consumes one step: axis, node test, at most one predicate and the separating slash.
// "child::a[2]/b" gives the child axis, name "a" and predicate "2", leaving "b". An iRemain of 0
// afterwards marks the last step, so "a/" behaves like "a".
uint32_t Xpath_GetStepInfo(XPATH_EPARM* p, uint8_t* axis, XPATH_NODE_TEST* t, Pred* pred)
{
    static const struct {
        const char* text;
        uint8_t axis;
    } names[] = {
        {"ancestor-or-self::", AX_ANCESTORX}, {"ancestor::", AX_ANCESTOR},
        {"attribute::", AX_ATTRIBUTE},        {"child::", AX_CHILD},
        {"descendant-or-self::", AX_DESCENDANTX}, {"descendant::", AX_DESCENDANT},
        {"following-sibling::", AX_FOLLOWINGX}, {"following::", AX_FOLLOWING},
        {"namespace::", AX_NAMESPACE},        {"parent::", AX_PARENT},
        {"preceding-sibling::", AX_PRECEDINGX}, {"preceding::", AX_PRECEDING},
        {"self::", AX_SELF},
    };
    // The zeroed prefix length is what an unprefixed name test relies on later in prefixMatch.
    memset(t, 0, sizeof(*t));
    t->ucNodeType = XPATH_NODE_NONE;
    pred->text = nullptr;
    pred->len = 0;
    bool needTest = true;
    // The two dots must be tried before the single one, which would otherwise match the first half
    // of "..".
    if (take(p, "..")) {
        *axis = AX_PARENT;
        needTest = false;
    } else if (take(p, ".")) {
        *axis = AX_SELF;
        needTest = false;
    } else if (take(p, "/")) {
        *axis = AX_DESCENDANTX;
    } else if (take(p, "@")) {
        *axis = AX_ATTRIBUTE;
    } else {
        *axis = AX_CHILD;
        // Each entry includes its "::", so "ancestor::" cannot match the start of
        // "ancestor-or-self::". When nothing matches, the cursor has not moved and the child axis
        // stands: "b" means "child::b".
        for (const auto& n : names) {
            if (take(p, n.text)) {
                *axis = n.axis;
                break;
            }
        }
    }
    if (needTest) {
        if (p->iRemain > 0 && (p->pucCur[0] == '.' || p->pucCur[0] == '/')) {
            XPATH_LOG("Xpath_GetStepInfo invalid char.");
            return 1;
        }
        if (Xpath_GetNoteTest(p, t) != 0) {
            XPATH_LOG("Xpath_GetStepInfo get NodeTest.");
            return 1;
        }
    }
    if (p->iRemain == 0 || take(p, "/")) {
        return 0;
    }
    if (p->pucCur[0] != '[') {
        XPATH_LOG("Xpath_EvalStep not support Predicate.");
        return 1;
    }
    const uint8_t* close = static_cast<const uint8_t*>(memchr(p->pucCur, ']', p->iRemain));
    if (close == nullptr) {
        XPATH_LOG("Xpath_EvalStep invalid Predicate.");
        return 1;
    }
    pred->text = p->pucCur + 1;
    pred->len = uint32_t(close - p->pucCur - 1);
    // Moves past the closing bracket. With "[12]/b" it lies at offset 3, so len is 2 and 4 bytes
    // are skipped.
    skip(p, uint32_t(close - p->pucCur) + 1);
    // Only the end or a slash may follow the bracket, so a second predicate as in "a[1][2]" makes
    // the step fail.
    if (p->iRemain == 0 || take(p, "/")) {
        return 0;
    }
    XPATH_LOG("Xpath_EvalStep invalid path.");
    return 1;
}

// A prefix callback decides alone, and only the answer 1 counts as a match. Without one the
// prefixes are compared byte for byte, so an unprefixed test matches only unprefixed names.
bool prefixMatch(XPATH_EPARM* p, XML_ELEM* elem, const XPATH_NODE_TEST* t, const XML_QNAME& n)
{
    if (p->pfnPrefix != nullptr) {
        return p->pfnPrefix(p->pUser, elem, t->stName.pucPrefix, t->stName.iPrefixLen, n.pucPrefix,
                            n.iPrefixLen) == 1;
    }
    return t->stName.iPrefixLen == n.iPrefixLen &&
           (n.iPrefixLen == 0 || memcmp(t->stName.pucPrefix, n.pucPrefix, n.iPrefixLen) == 0);
}

bool nameMatch(XPATH_EPARM* p, XML_ELEM* elem, const XPATH_NODE_TEST* t, const XML_QNAME& n)
{
    if (t->ucNameKind == 0) {
        return true;
    }
    if (!prefixMatch(p, elem, t, n)) {
        return false;
    }
    return t->ucNameKind == 1 ||
           (t->stName.iLocalLen == n.iLocalLen && memcmp(t->stName.pucLocal, n.pucLocal, n.iLocalLen) == 0);
}

bool Xpath_TestElem(XPATH_EPARM* p, XML_ELEM* e, const XPATH_NODE_TEST* t)
{
    const bool ok = t->bNameTest ? nameMatch(p, e, t, e->stName) : t->ucNodeType == XPATH_NODE_ANY;
    // The element is recorded before its predicate and the remaining steps are checked, so
    // pstMatchElem means nothing until bFound is set.
    if (ok) {
        p->pstMatchElem = e;
    }
    return ok;
}

bool Xpath_TestAttr(XPATH_EPARM* p, XML_ATTR* a, const XPATH_NODE_TEST* t)
{
    if (!t->bNameTest) {
        return true;
    }
    // The prefix callback gets the context element, which is the one that carries the attribute.
    return nameMatch(p, p->pstCtx, t, a->stName);
}

/* The predicate as a position: a decimal of at most 5 digits, at most 65535. */
bool predPos(const Pred* pred, uint32_t* pos)
{
    // Five digits give at most 99999, so v cannot overflow before the range test. "007" reads as
    // 7; "0" is accepted but selects nothing, because counting starts at 1.
    if (pred->len == 0 || pred->len > 5) {
        return false;
    }
    uint32_t v = 0;
    for (uint32_t i = 0; i < pred->len; ++i) {
        if (pred->text[i] < '0' || pred->text[i] > '9') {
            return false;
        }
        v = v * 10 + uint32_t(pred->text[i] - '0');
    }
    if (v > 65535) {
        return false;
    }
    *pos = v;
    return true;
}

/* Offers a match; true when the scan stops here. */
bool accept(XPATH_EPARM* p, void* node, uint8_t type)
{
    p->pMatched = node;
    if (p->pfnMatch != nullptr) {
        // A callback answering 0 rejects the node and the scan goes on, though pMatched stays set;
        // read bFound first. The type is 0 for an element, 1 text, 4 processing instruction, 5
        // comment and 255 attribute.
        p->bFound = p->pfnMatch(p->pUser, node, type) != 0 ? 1 : 0;
    } else {
        p->bFound = 1;
    }
    return p->bFound != 0;
}

/* Candidate handling shared by the document element and the children:
 * true when the scan stops. */
bool candidate(XPATH_EPARM* p, const Pred* pred, bool isElem, void* node, uint8_t type)
{
    if (pred->text != nullptr) {
        if (!isElem) {
            XPATH_LOG("Xpath_PredicateItem not support.");
            return false;
        }
        uint32_t want = 0;
        if (!predPos(pred, &want)) {
            XPATH_LOG("Xpath_PredicateElem not support.");
            return false;
        }
        // Only nodes that passed the node test are counted. For "item[2]" over the children item,
        // note, item, the note never gets here, so the third child reaches position 2.
        p->wPos++;
        if (p->wPos != want) {
            return false;
        }
    }
    if (p->iRemain > 0) {
        // Steps remain, but only elements can have children or attributes to descend into.
        if (!isElem) {
            return false;
        }
        // The rest of the path runs on a copy, so a dead end leaves this scan's cursor, context
        // and position intact. With "a/b", if the first a has no b, the next a is tried. A failing
        // sub-step also counts as no match.
        XPATH_EPARM sub = *p;
        sub.pstCtx = static_cast<XML_ELEM*>(node);
        if (Xpath_EvalStep(&sub) == 0 && sub.bFound) {
            p->bFound = 1;
            p->pMatched = sub.pMatched;
            p->pstMatchElem = sub.pstMatchElem;
            return true;
        }
        return false;
    }
    return accept(p, node, type);
}

// Tests the children of the context element in document order and stops at the first one accepted.
// It returns 0 with or without a match; the outcome is in bFound.
uint32_t Xpath_ScanChild(XPATH_EPARM* p, const XPATH_NODE_TEST* t, const Pred* pred)
{
    // A null context stands for the document, whose only candidate is the root element. "/a"
    // therefore tests the root itself, and there is no sibling to go on to.
    if (p->pstCtx == nullptr) {
        XML_ELEM* root = &p->pstMsg->stDoc.stRoot;
        if (Xpath_TestElem(p, root, t)) {
            candidate(p, pred, true, root, 0);
        }
        return 0;
    }
    XML_ELEM* ctx = p->pstCtx;
    for (XML_LST_NODE* n = XML_LST_FIRST(&ctx->stContent); n != nullptr; n = n->pstNext) {
        XML_CITEM* it = static_cast<XML_CITEM*>(n->pData);
        // Text, comments and processing instructions report their parent as the matched element.
        // Resetting it for each item also drops what a rejected sibling element left behind;
        // Xpath_TestElem overwrites it for a matching element.
        p->pstMatchElem = ctx;
        bool stop = false;
        switch (it->ucType) {
        case XML_CITEM_ELEM:
            if (Xpath_TestElem(p, &it->u.stElem, t)) {
                stop = candidate(p, pred, true, &it->u.stElem, 0);
            }
            break;
        case XML_CITEM_CHRDATA:
            if (!t->bNameTest && (t->ucNodeType == XPATH_NODE_TEXT || t->ucNodeType == XPATH_NODE_ANY)) {
                stop = candidate(p, pred, false, &it->u.stText, 1);
            }
            break;
        case XML_CITEM_PI:
            if (!t->bNameTest && (t->ucNodeType == XPATH_NODE_PI || t->ucNodeType == XPATH_NODE_ANY)) {
                stop = candidate(p, pred, false, &it->u.stPi, 4);
            }
            break;
        case XML_CITEM_COMMENT:
            if (!t->bNameTest && (t->ucNodeType == XPATH_NODE_COMMENT || t->ucNodeType == XPATH_NODE_ANY)) {
                stop = candidate(p, pred, false, &it->u.stText, 5);
            }
            break;
        default:
            break;
        }
        if (stop) {
            break;
        }
    }
    return 0;
}

// Scans the context element's attributes, with that element as the matched one. At document level
// there is none, so "/@a" fails instead of finding nothing.
uint32_t Xpath_ScanAttr(XPATH_EPARM* p, const XPATH_NODE_TEST* t, const Pred* pred)
{
    if (p->pstCtx == nullptr) {
        return 1;
    }
    p->pstMatchElem = p->pstCtx;
    for (XML_LST_NODE* n = XML_LST_FIRST(&p->pstCtx->stAttrs); n != nullptr; n = n->pstNext) {
        XML_ATTR* a = static_cast<XML_ATTR*>(n->pData);
        if (!Xpath_TestAttr(p, a, t)) {
            continue;
        }
        if (pred->text != nullptr) {
            XPATH_LOG("Xpath_PredicateAttr not support.");
            continue;
        }
        // An attribute has nothing below it, so a path that continues after a matching one is an
        // error.
        if (p->iRemain > 0) {
            return 1;
        }
        if (accept(p, a, 255)) {
            break;
        }
    }
    return 0;
}

} // namespace

// Evaluates the first step of the remaining path; candidate calls back here for each further step.
// It works on a copy and hands back only the three result fields. A return of 0 means the
// evaluation ran, not that a node was found: bFound tells that.
extern "C" uint32_t Xpath_EvalStep(XPATH_EPARM* pstParm)
{
    if (pstParm == nullptr) {
        return 1;
    }
    if (pstParm->iRemain == 0) {
        return 0;
    }
    XPATH_EPARM copy = *pstParm;
    // Positions are counted afresh in each step. In "a[2]/b[1]" the nested call inherits wPos 2
    // from the outer scan, and without this reset no b could reach position 1.
    copy.wPos = 0;
    uint8_t axis = AX_CHILD;
    XPATH_NODE_TEST test;
    Pred pred;
    if (Xpath_GetStepInfo(&copy, &axis, &test, &pred) != 0) {
        XPATH_LOG("Xpath_EvalStep get step info.");
        return 1;
    }
    const ScanRow& row = m_astXpathScanTbl[axis];
    // The parent, self and descendant-or-self axes end here, so paths using "..", "." or "//" fail
    // although they parse.
    if (row.scan == nullptr) {
        XPATH_LOG("Xpath_EvalStep not support %s.", row.name);
        return 1;
    }
    if (row.scan(&copy, &test, &pred) != 0) {
        return 1;
    }
    pstParm->bFound = copy.bFound;
    pstParm->pMatched = copy.pMatched;
    pstParm->pstMatchElem = copy.pstMatchElem;
    return 0;
}

// Returns the matched element, or for other nodes the element that holds them, and stores the node
// itself in *ppNode. Both are null on no match and on error alike. The node's type is not
// reported, so the caller must know it from the path.
extern "C" XML_ELEM* Xpath_EvalX(void* pUser, XML_MSG* pstMsg, XML_ELEM* pstCtx, const char* pcPath, uint32_t iLen,
                                 PFN_XPATHPREFIX pfnPrefix, void** ppNode)
{
    if (ppNode != nullptr) {
        *ppNode = nullptr;
    }
    if (pstMsg == nullptr || pcPath == nullptr || iLen == 0 || ppNode == nullptr) {
        XPATH_LOG("Xpath_EvalX invalid parameter %p %p %u %p.", pstMsg, pcPath, iLen, ppNode);
        return nullptr;
    }
    XPATH_EPARM p;
    // This leaves pfnMatch null, so accept takes the first node that fits.
    memset(&p, 0, sizeof(p));
    p.pucCur = reinterpret_cast<const uint8_t*>(pcPath);
    p.iRemain = iLen;
    p.pUser = pUser;
    p.pstMsg = pstMsg;
    p.pstCtx = pstCtx;
    p.pfnPrefix = pfnPrefix;
    // A leading slash drops the caller's context and starts at the document. With a null pstCtx,
    // "a" and "/a" are therefore equivalent. For "/" alone nothing remains to evaluate and the
    // result is null.
    if (p.pucCur[0] == '/') {
        skip(&p, 1);
        p.pstCtx = nullptr;
    }
    if (Xpath_EvalStep(&p) != 0) {
        XPATH_LOG("Xpath_EvalX evaluate step.");
        return nullptr;
    }
    if (!p.bFound) {
        return nullptr;
    }
    *ppNode = p.pMatched;
    return p.pstMatchElem;
}
