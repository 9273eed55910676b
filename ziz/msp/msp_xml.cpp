// The per-user provisioning file: the store and every component loaded from
// and written to one XML document laid out from their field tables.
#include <stdio.h>
#include <string.h>

#include <string>

#include "Common/Pbe.h"
#include "util/xml/xml.h"
#include "ziz/msp/msp_log.h"
#include "ziz/ziz.h"
#include "zos/zos_dbuf.h"
#include "zos/zos_file.h"
#include "zos/zos_mem.h"
#include "zos/zos_sbuf.h"
#include "zos/zos_str.h"

namespace {

// Loads and saves one document with PROVISION at its root, an MSP section for the store and one
// section per component, each split into UserConfig and SysConfig. Loading parses the file, keeps
// the document in env->pstDoc and runs each table through XPath lookups and the converter of the
// row's kind. SysConfig is taken only when its version equals the one in memory, so defaults must
// be in place before a load. Saving walks the same tables with a stack of open elements, gathers
// the text in a buffer and writes the file only if each step succeeded.
constexpr char kMspRoot[] = "PROVISION";
constexpr char kMspStore[] = "MSP";
constexpr char kMspUser[] = "UserConfig";
constexpr char kMspSys[] = "SysConfig";

XML_ELEM *xmlChild(XML_MSG *doc, XML_ELEM *ctx, const char *path)
{
    void *node = nullptr;
    // The match comes back through node; the return value only tells whether there was one. A null
    // ctx looks the path up from the document, as Msp_XmlLoad does for the root.
    XML_ELEM *e = Xpath_EvalX(nullptr, doc, ctx, path, uint32_t(strlen(path)), nullptr, &node);
    return e ? static_cast<XML_ELEM *>(node) : nullptr;
}

// An attribute's value as written between its quotes.
std::string xmlAttrText(const XML_ATTR *a)
{
    std::string out;
    for (auto *n = XML_LST_FIRST(&a->stValues); n; n = n->pstNext) {
        const auto *it = static_cast<const XML_AV_ITEM *>(n->pData);
        if (it->ucKind == XML_AV_TEXT) {
            out.append(it->u.stText.pcData, it->u.stText.iLen);
        } else {
            // References are put back in escaped form: hex 41 becomes "&#x41;", decimal 65 becomes
            // "&#65;" and the name amp becomes "&amp;".
            out += it->u.stRef.ucKind == XML_REF_CHAR ? (it->u.stRef.bHex ? "&#x" : "&#") : "&";
            out.append(it->u.stRef.stText.pcData, it->u.stRef.stText.iLen);
            out += ';';
        }
    }
    return out;
}

bool xmlEndsWith(const char *s, const char *tail)
{
    const size_t n = strlen(s), m = strlen(tail);
    // The length test comes first, since n - m would wrap around for a tail longer than the
    // string.
    return n >= m && strcmp(s + n - m, tail) == 0;
}

// The value at a value path below the element: true when found.
bool xmlValueAt(XML_MSG *doc, XML_ELEM *elem, const char *valuePath, std::string &out)
{
    // In XPath a leading slash starts at the document root, so "/text()" is cut to "text()" to
    // stay below elem.
    const char *vp = valuePath[0] == '/' ? valuePath + 1 : valuePath;
    if (!*vp)
        return false;
    void *node = nullptr;
    if (!Xpath_EvalX(nullptr, doc, elem, vp, uint32_t(strlen(vp)), nullptr, &node) || !node)
        return false;
    // The path, not the node, decides the cast: '@' means an attribute and a "text()" ending means
    // a text node. Other paths are refused rather than cast wrongly.
    if (strchr(vp, '@')) {
        out = xmlAttrText(static_cast<const XML_ATTR *>(node));
        return true;
    }
    if (!xmlEndsWith(vp, "text()"))
        return false;
    const auto *t = static_cast<const XML_TEXT *>(node);
    out.assign(t->stText.pcData, t->stText.iLen);
    return true;
}

bool xmlIsAttrEntry(const ST_MSP_FIELD *f)
{
    // Relies on the attribute kinds being numbered from MSP_KIND_ATTR_BOOL upwards, above the
    // others.
    return f->iKind >= MSP_KIND_ATTR_BOOL || (f->pcValuePath && f->pcValuePath[0] == '@');
}

// The writer of one table: its text goes to one string, added to the buffer in one piece.
struct MspXmlWriter {
    std::string &out;
    // Count of indent steps already taken by the elements around the table. With level 2, a
    // first-level element is indented 2 * (2 + 1) = 6 spaces.
    uint32_t level;
    ST_MSP_XML_STACK stack;

    void indent(uint32_t depth) { out.append(2 * (level + depth), ' '); } // depth from 1

    // A start tag is left open so that attributes can still join it. This closes it and must run
    // before any child is written.
    void finishTag()
    {
        if (stack.iDepth && stack.astElem[stack.iDepth - 1].bTagOpen) {
            out += ">\n";
            stack.astElem[stack.iDepth - 1].bTagOpen = 0;
        }
    }
    // Needs a non-empty stack. An element whose start tag is still open had no content and is
    // closed as an empty one; otherwise it gets an end tag on its own line.
    void pop()
    {
        ST_MSP_XML_ELEM &e = stack.astElem[stack.iDepth - 1];
        if (e.bTagOpen) {
            out += "/>\n";
        } else {
            indent(stack.iDepth);
            out += "</";
            out += e.acName;
            out += ">\n";
        }
        stack.iDepth--;
    }
    void open(const ST_MSP_XML_PATH &comp)
    {
        finishTag();
        // The push cannot run out of room: Msp_XmlPathParse refuses paths deeper than
        // MSP_PATH_MAX_DEPTH, and the caller opens no more than the path's depth.
        Msp_XmlPathPush(&stack, &comp);
        indent(stack.iDepth);
        out += '<';
        out += comp.acName;
    }
};

// One table's entries appended to `out`.
void xmlWriteEntrys(std::string &out, const ST_MSP_FIELD *pstTbl, const void *pData, uint32_t iLevel)
{
    // Moves from row to row by closing and opening as little as needed. Going from DNS/Server to
    // DNS/BackupServer closes Server, keeps DNS open and opens BackupServer inside it.
    MspXmlWriter w{out, iLevel, {}};
    ST_MSP_XML_PATH path[MSP_PATH_MAX_DEPTH];
    uint32_t depth = 0;
    const char *parsed = nullptr; // the element path held in `path`
    for (const ST_MSP_FIELD *f = pstTbl; f->pcElemPath; ++f) {
        PFN_MSPWRITECONV conv = Msp_KindWriteConv(f->iKind);
        // Entries of one element come in a row: their path is split once.
        if (!parsed || (parsed != f->pcElemPath && strcmp(parsed, f->pcElemPath) != 0)) {
            // A failed split may leave path half overwritten, so parsed becomes null and the next
            // row splits its path again.
            parsed = Msp_XmlPathParse(f->pcElemPath, path, &depth) == 0 ? f->pcElemPath : nullptr;
        }
        // A bad row is logged and skipped; it does not make the whole save fail.
        if (!conv || !f->pcValuePath || !parsed) {
            MSP_LOGE("XmlFlushEntrys invalid entry <%s>.", f->pcElemPath);
            continue;
        }
        // Closes elements until those still open form the start of this row's path.
        while (w.stack.iDepth && !Msp_XmlPathContain(&w.stack, path, depth))
            w.pop();
        while (w.stack.iDepth < depth)
            w.open(path[w.stack.iDepth]);
        const char *text = conv(static_cast<const uint8_t *>(pData) + f->iOffset);
        // The stack now holds the row's whole path, at least one element deep since an empty path
        // does not parse, so the index is valid.
        ST_MSP_XML_ELEM &top = w.stack.astElem[w.stack.iDepth - 1];
        const char *vp = f->pcValuePath;
        if (xmlIsAttrEntry(f)) {
            // Attributes fit only in an open start tag, so a table must list an element's
            // attribute rows ahead of its other rows.
            if (!top.bTagOpen || vp[0] != '@') {
                MSP_LOGE("XmlFlushEntrys attribute <%s> after content.", vp);
                continue;
            }
            out += ' ';
            out += vp + 1;
            out += "=\"";
            out += text;
            out += '"';
        } else if (strcmp(vp, "/text()") == 0 || strcmp(vp, "text()") == 0) {
            // The element holds nothing yet: value and end tag go on the same line. The end tag is
            // written here, so the depth drops without pop(), which would write another.
            if (top.bTagOpen) {
                out += '>';
                out += text;
                out += "</";
                out += top.acName;
                out += ">\n";
                w.stack.iDepth--;
            } else {
                // The element already has children, so the text gets a line of its own before the
                // end tag.
                w.indent(w.stack.iDepth + 1);
                out += text;
                out += '\n';
                w.pop();
            }
        } else {
            const char *slash = strchr(vp, '/');
            // Only one name followed by "/text()" is accepted. "Port/text()" passes; "A/B/text()"
            // fails, because the rest from the first slash is "/B/text()".
            if (!slash || strcmp(slash, "/text()") != 0 || slash == vp) {
                MSP_LOGE("XmlFlushEntrys invalid value path <%s>.", vp);
                continue;
            }
            // The child is written whole and never enters the stack, so its parent stays open for
            // the rows that follow.
            w.finishTag();
            w.indent(w.stack.iDepth + 1);
            out += '<';
            out.append(vp, size_t(slash - vp));
            out += '>';
            out += text;
            out += "</";
            out.append(vp, size_t(slash - vp));
            out += ">\n";
        }
    }
    while (w.stack.iDepth)
        w.pop();
}

} // namespace

extern "C" {

// The password alone chooses the form: with one, the file goes through the unreadable loader,
// otherwise it is read as plain text. The caller frees the data with Zos_Free.
uint32_t Msp_FileLoad(const char *pcPath, uint8_t **ppucData, uint32_t *piSize)
{
    const Common::String key = Common::getFixedPassword();
    if (key.size() > 0)
        return Zfile_UnreadableFileLoad(pcPath, key.c_str(), ppucData, piSize);
    // Without a password only the plain form reads back.
    char *data = nullptr;
    size_t size = 0;
    // The length is handed out in 32 bits, so a larger file is refused rather than cut short.
    if (!ppucData || !piSize || Zfile_Load(pcPath, &data, &size) != 0 || size > 0xFFFFFFFFu) {
        Zos_Free(data);
        return 1;
    }
    *ppucData = reinterpret_cast<uint8_t *>(data);
    *piSize = uint32_t(size);
    return 0;
}

uint32_t Msp_FileSave(const char *pcPath, ST_ZOS_DBUF *pstBuf, uint32_t bScramble)
{
    return Msp_FileSaveX(pcPath, pstBuf, bScramble, nullptr, nullptr);
}

uint32_t Msp_FileSaveX(const char *pcPath, ST_ZOS_DBUF *pstBuf, uint32_t bScramble, char **ppcBytes,
                       uint32_t *piLen)
{
    // Cleared up front, so a failed, empty or scrambled save leaves null and 0 for the caller.
    if (ppcBytes)
        *ppcBytes = nullptr;
    if (piLen)
        *piLen = 0;
    const Common::String key = Common::getFixedPassword();
    // Scrambling needs both the flag and a password. Without a password the plain form is written,
    // which is the one Msp_FileLoad then expects.
    if (bScramble && key.size() > 0)
        return Zfile_UnreadableFileSave(pcPath, ZFILE_CONFUSION_XOR, 1, key.c_str(), pstBuf);
    // The plain file in one step: written beside it, forced, renamed over it.
    if (!pstBuf)
        return 1;
    const uint32_t len = Zos_DbufLen(pstBuf);
    if (len == 0)
        return 0; // as the safe save: nothing written leaves the file as it was
    // Zfile_SaveData takes one continuous block, so the buffer's content is first copied into one.
    char *text = static_cast<char *>(Zos_Malloc(len));
    if (!text || Zos_DbufCopyD(pstBuf, 0, len, text) != 0 || Zfile_SaveData(pcPath, text, len) != 0) {
        Zos_Free(text);
        return 1;
    }
    // The block passes to the caller only when both pointers are given; otherwise it is freed
    // here.
    if (ppcBytes && piLen) {
        *ppcBytes = text;
        *piLen = len;
    } else {
        Zos_Free(text);
    }
    return 0;
}

uint32_t Msp_UnreadXmlLoadFile(const char *pcPath, XML_MSG **ppstDoc)
{
    if (!ppstDoc)
        return 1;
    *ppstDoc = nullptr;
    uint8_t *data = nullptr;
    uint32_t size = 0;
    if (!pcPath || Msp_FileLoad(pcPath, &data, &size) != 0) {
        MSP_LOGE("UnreadXmlLoadFile load file(%s).", pcPath ? pcPath : "");
        return 1;
    }
    ST_ZOS_SSTR in{reinterpret_cast<char *>(data), size};
    // Pages that hold the whole text: one long value (a certificate, a long
    // extension) would not fit the small pages of a plain document load.
    void *first = nullptr;
    // Texts under 4096 - 256 = 3840 bytes take the plain load. A file of 5000 bytes gets pages of
    // 5256. The XML_MSG itself sits at the start of this memory, so deleting the memory removes
    // the message too.
    ST_ZOS_SBUF *mem = size < 4096 - 256 ? nullptr : Zos_SbufCreateClrd(size + 256, sizeof(XML_MSG), &first);
    uint32_t r = 1;
    if (mem && first) {
        auto *msg = static_cast<XML_MSG *>(first);
        msg->pstMem = mem;
        r = Xml_MsgLoadDX(&in, 1, msg, 1, 1);
        // On success the memory stays with the document, until Xml_MsgDelete; on failure nobody
        // else holds it and it is deleted here.
        if (r == 0)
            *ppstDoc = msg;
        else
            Zos_SbufDelete(mem);
    } else {
        if (mem)
            Zos_SbufDelete(mem);
        r = Xml_MsgLoadDR(&in, 1, ppstDoc);
    }
    Zos_Free(data);
    return r;
}

// Lays the file's values over what pData holds. Converter results are not looked at, so one bad
// value does not stop the rows after it.
uint32_t Msp_XmlLoadEntrys(XML_MSG *pstDoc, XML_ELEM *pstSection, const ST_MSP_FIELD *pstTbl, void *pData)
{
    if (!pstDoc || !pstSection || !pstTbl || !pData)
        return 1;
    const char *lastPath = nullptr;
    XML_ELEM *elem = nullptr;
    for (const ST_MSP_FIELD *f = pstTbl; f->pcElemPath; ++f) {
        // Consecutive rows of one element share a single lookup, and a miss is remembered as well.
        if (!lastPath || strcmp(lastPath, f->pcElemPath) != 0) {
            lastPath = f->pcElemPath;
            elem = xmlChild(pstDoc, pstSection, f->pcElemPath);
        }
        // When the whole element is absent, its fields keep their values, strings included.
        if (!elem || f->iKind < 1 || f->iKind > MSP_KIND_MAX || !f->pcValuePath)
            continue;
        PFN_MSPLOADCONV conv = Msp_KindLoadConv(f->iKind);
        void *field = static_cast<uint8_t *>(pData) + f->iOffset;
        std::string text;
        if (xmlValueAt(pstDoc, elem, f->pcValuePath, text))
            conv(text.data(), uint32_t(text.size()), field);
        else if (f->iKind == MSP_KIND_STR)
            conv(nullptr, 0, field);
    }
    return 0;
}

// Returns 1 only for an equal version. A missing, malformed or different one gives 0, and the
// caller then leaves the system settings alone.
uint32_t Msp_XmlLoadIsSameVer(XML_MSG *pstDoc, XML_ELEM *pstSection, const ST_MSP_FIELD *pstTbl, void *pData,
                              const char *pcName)
{
    const char *name = pcName ? pcName : "";
    const ST_MSP_FIELD *v = pstTbl;
    while (v && v->pcElemPath && v->iKind != MSP_KIND_VERSION)
        ++v;
    if (!v || !v->pcElemPath || !v->pcValuePath) {
        MSP_LOGW("%s no version, use default.", name);
        return 0;
    }
    std::string path = v->pcElemPath;
    // Joins the two paths with exactly one slash: "Version" and "/text()" give "Version/text()",
    // and so would "text()".
    if (v->pcValuePath[0] != '/')
        path += '/';
    path += v->pcValuePath;
    void *node = nullptr;
    if (!pstDoc || !pstSection ||
        !Xpath_EvalX(nullptr, pstDoc, pstSection, path.c_str(), uint32_t(path.size()), nullptr, &node) || !node ||
        !xmlEndsWith(path.c_str(), "text()")) {
        MSP_LOGW("%s version not found, use default.", name);
        return 0;
    }
    const auto *t = static_cast<const XML_TEXT *>(node);
    const std::string text(t->stText.pcData, t->stText.iLen);
    uint32_t fileVer = 0;
    // Signs are refused before the conversion, so "-1" counts as an invalid version whatever the
    // converter makes of it.
    if (text.empty() || text[0] == '+' || text[0] == '-' || Zos_StrToUint(text.c_str(), 0, &fileVer) != 0) {
        MSP_LOGW("%s invalid version, use default.", name);
        return 0;
    }
    uint32_t memVer = 0;
    // Copied bytewise because the table gives only an offset, not a typed field.
    memcpy(&memVer, static_cast<uint8_t *>(pData) + v->iOffset, sizeof memVer);
    if (fileVer == memVer) {
        MSP_LOGI("%s version %u.", name, fileVer);
        return 1;
    }
    // Older and newer files are treated alike: file 3 against memory 4 gives 0, as does 5 against
    // 4.
    MSP_LOGW("%s version %u->%u.", name, fileVer, memVer);
    return 0;
}

uint32_t Msp_XmlLoad(const char *pcPath)
{
    if (!pcPath || !Zfile_IsExistFile(pcPath)) {
        MSP_LOGE("XmlLoad <%s> not exist.", pcPath ? pcPath : "");
        // A missing file is not a failure, so Msp_Load makes no ".broken" copy and just writes a
        // new file.
        return 0;
    }
    ST_MSP_ENV *env = Msp_EnvLocate();
    if (!env)
        return 1;
    // The previous document goes first, so after a failed load env->pstDoc is null and does not
    // point to freed memory.
    if (env->pstDoc) {
        Xml_MsgDelete(env->pstDoc);
        env->pstDoc = nullptr;
    }
    XML_MSG *doc = nullptr;
    XML_ELEM *root = nullptr;
    // root is looked up only when the load succeeded. A document without PROVISION at its root
    // counts as failed and is deleted.
    if (Msp_UnreadXmlLoadFile(pcPath, &doc) != 0 || !(root = xmlChild(doc, nullptr, kMspRoot))) {
        if (doc)
            Xml_MsgDelete(doc);
        MSP_LOGE("XmlLoad <%s> failed.", pcPath);
        return 1;
    }
    // From here the store owns the document and keeps it until the next load or Msp_Destroy.
    env->pstDoc = doc;
    if (XML_ELEM *store = xmlChild(doc, root, kMspStore)) {
        if (XML_ELEM *user = xmlChild(doc, store, kMspUser))
            Msp_XmlLoadEntrys(doc, user, m_astMspUserCfgTbl, &env->stProv);
        XML_ELEM *sys = xmlChild(doc, store, kMspSys);
        // User settings above load regardless of version; system settings need a match.
        if (sys && Msp_XmlLoadIsSameVer(doc, sys, m_astMspSysCfgTbl, &env->stProv, kMspStore))
            Msp_XmlLoadEntrys(doc, sys, m_astMspSysCfgTbl, &env->stProv);
    }
    for (auto *n = env->stCompList.pstFirst; n;) {
        // Taken early so that a pfnLoaded which detaches its own component does not break the
        // walk.
        auto *next = n->pstNext;
        auto *c = reinterpret_cast<ST_MSP_COMP *>(n);
        n = next;
        XML_ELEM *elem = xmlChild(doc, root, c->pcName);
        if (!elem)
            continue;
        if (XML_ELEM *user = xmlChild(doc, elem, kMspUser))
            Msp_XmlLoadEntrys(doc, user, c->pstUserTbl, c->pData);
        XML_ELEM *sys = xmlChild(doc, elem, kMspSys);
        if (sys && Msp_XmlLoadIsSameVer(doc, sys, c->pstSysTbl, c->pData, c->pcName))
            Msp_XmlLoadEntrys(doc, sys, c->pstSysTbl, c->pData);
        // Runs only for a component with a section in the file, after both of its tables were
        // handled.
        if (c->pfnLoaded)
            c->pfnLoaded(c->pData);
    }
    return 0;
}

// Splits a path into names with occurrence numbers: "A/B[2]" gives A with 0 and B with 2, depth 2.
// Zero means no number was given. On failure piDepth is untouched, though pstPath may be partly
// filled.
uint32_t Msp_XmlPathParse(const char *pcPath, ST_MSP_XML_PATH *pstPath, uint32_t *piDepth)
{
    if (!pcPath || !pstPath || !piDepth || !*pcPath)
        return 1;
    uint32_t depth = 0;
    const char *p = pcPath;
    for (;;) {
        const char *end = strchr(p, '/');
        const size_t len = end ? size_t(end - p) : strlen(p);
        // An empty step fails, which rules out leading, doubled and trailing slashes.
        if (len == 0 || depth >= MSP_PATH_MAX_DEPTH)
            return 1;
        size_t nameLen = len;
        uint32_t occ = 0;
        if (const char *br = static_cast<const char *>(memchr(p, '[', len))) {
            nameLen = size_t(br - p);
            // The shortest valid index is three characters, such as "[1]", and the bracket must
            // close the step.
            if (p[len - 1] != ']' || len - nameLen < 3)
                return 1;
            for (const char *d = br + 1; d < p + len - 1; ++d) {
                // The cap stops occ from overflowing: it is at most 100000 before the
                // multiplication, so at most 1000009 after it.
                if (*d < '0' || *d > '9' || occ > 100000)
                    return 1;
                occ = occ * 10 + uint32_t(*d - '0');
            }
            // XPath positions start at 1, which leaves 0 free to mean no index.
            if (occ == 0)
                return 1;
        }
        if (nameLen == 0 || nameLen > MSP_PATH_NAME_MAX)
            return 1;
        memcpy(pstPath[depth].acName, p, nameLen);
        pstPath[depth].acName[nameLen] = '\0';
        pstPath[depth].iOccur = occ;
        depth++;
        if (!end)
            break;
        p = end + 1;
    }
    *piDepth = depth;
    return 0;
}

uint32_t Msp_XmlPathPush(ST_MSP_XML_STACK *pstStack, const ST_MSP_XML_PATH *pstComp)
{
    if (!pstStack || !pstComp || pstStack->iDepth >= MSP_PATH_MAX_DEPTH)
        return 1;
    const uint32_t d = pstStack->iDepth;
    // astLast remembers the last element opened at each depth and outlives the pop, which is how
    // repeated siblings are counted.
    ST_MSP_XML_PATH &last = pstStack->astLast[d];
    uint32_t occ = 1;
    // An index is taken over only when it continues the count: Item[2] after Item[1] is recorded
    // as 2, while Item[3] straight after Item[1] starts again at 1.
    if (pstComp->iOccur && strcmp(last.acName, pstComp->acName) == 0 && pstComp->iOccur == last.iOccur + 1)
        occ = pstComp->iOccur;
    ST_MSP_XML_ELEM &e = pstStack->astElem[d];
    memcpy(e.acName, pstComp->acName, sizeof e.acName);
    e.iOccur = occ;
    e.bTagOpen = 1;
    memcpy(last.acName, pstComp->acName, sizeof last.acName);
    last.iOccur = occ;
    pstStack->iDepth++;
    return 0;
}

uint32_t Msp_XmlPathCmp(const ST_MSP_XML_ELEM *pstElem, const ST_MSP_XML_PATH *pstComp)
{
    // A path step without an index matches any occurrence of the name.
    return strcmp(pstElem->acName, pstComp->acName) == 0 &&
           (pstComp->iOccur == 0 || pstComp->iOccur == pstElem->iOccur);
}

// True when the open elements are the start of the path. With DNS open, DNS/Server fits; with
// DNS/Server open, the path DNS does not, and the writer must close Server first.
uint32_t Msp_XmlPathContain(const ST_MSP_XML_STACK *pstStack, const ST_MSP_XML_PATH *pstPath, uint32_t iDepth)
{
    if (pstStack->iDepth > iDepth)
        return 0;
    for (uint32_t i = 0; i < pstStack->iDepth; ++i)
        if (!Msp_XmlPathCmp(&pstStack->astElem[i], &pstPath[i]))
            return 0;
    return 1;
}

uint32_t Msp_XmlFlushEntrys(ST_ZOS_DBUF *pstBuf, const ST_MSP_FIELD *pstTbl, const void *pData, uint32_t iLevel)
{
    if (!pstBuf || !pstTbl || !pData)
        return 1;
    // Built in memory first, so the buffer receives a whole table in one call. A table that yields
    // no text succeeds without touching the buffer.
    std::string out;
    out.reserve(4096);
    xmlWriteEntrys(out, pstTbl, pData, iLevel);
    // A text that did not go in whole is not saved.
    return out.empty() ? 0 : Zos_DbufPstAddMultD(pstBuf, out.data(), uint32_t(out.size())) != 0 ? 1 : 0;
}

static uint32_t xmlFlushSection(ST_ZOS_DBUF *buf, const char *name, const ST_MSP_FIELD *userTbl,
                             const ST_MSP_FIELD *sysTbl, const void *data)
{
    // Results are OR-ed, so one failed step marks the whole section as failed although the later
    // steps still run. Entries get level 2 to sit inside the subsection written at that level.
    uint32_t r = Xml_BufMsgAddElemStart(buf, 1, name);
    r |= Xml_BufMsgAddElemStart(buf, 2, kMspUser);
    r |= Msp_XmlFlushEntrys(buf, userTbl, data, 2);
    r |= Xml_BufMsgAddElemEnd(buf, 2, kMspUser);
    r |= Xml_BufMsgAddElemStart(buf, 2, kMspSys);
    r |= Msp_XmlFlushEntrys(buf, sysTbl, data, 2);
    r |= Xml_BufMsgAddElemEnd(buf, 2, kMspSys);
    r |= Xml_BufMsgAddElemEnd(buf, 1, name);
    return r;
}

uint32_t Msp_XmlFlush(const char *pcPath) { return Msp_XmlFlushX(pcPath, nullptr, nullptr); }

uint32_t Msp_XmlFlushX(const char *pcPath, char **ppcBytes, uint32_t *piLen)
{
    if (ppcBytes)
        *ppcBytes = nullptr;
    if (piLen)
        *piLen = 0;
    ST_MSP_ENV *env = Msp_EnvLocate();
    if (!env || !pcPath || !*pcPath)
        return 1;
    ST_ZOS_DBUF *buf = nullptr;
    if (Xml_BufMsgAddHdrX(1, &buf) != 0) {
        MSP_LOGE("DbXmlFlush create xml.");
        // A failed header call may still have created the buffer.
        if (buf)
            Zos_DbufDelete(buf);
        return 1;
    }
    uint32_t r = Xml_BufMsgAddElemStart(buf, 0, kMspRoot);
    r |= xmlFlushSection(buf, kMspStore, m_astMspUserCfgTbl, m_astMspSysCfgTbl, &env->stProv);
    for (auto *n = env->stCompList.pstFirst; n; n = n->pstNext) {
        // Components follow in list order, each under the name by which Msp_XmlLoad looks its
        // section up again.
        auto *c = reinterpret_cast<ST_MSP_COMP *>(n);
        r |= xmlFlushSection(buf, c->pcName, c->pstUserTbl, c->pstSysTbl, c->pData);
    }
    r |= Xml_BufMsgAddElemEnd(buf, 0, kMspRoot);
    // A text that did not come out whole never replaces the file.
    if (r == 0)
        r = Msp_FileSaveX(pcPath, buf, Ziz_CliCfgGetProvisionUnreadable() ? 1 : 0, ppcBytes, piLen);
    // Any bytes handed to the caller are a separate copy, so the buffer can go whether or not the
    // save worked.
    Zos_DbufDelete(buf);
    if (r != 0)
        MSP_LOGE("XmlFlush save <%s> failed.", pcPath);
    return r;
}

} // extern "C"
