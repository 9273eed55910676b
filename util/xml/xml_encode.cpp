/* XML writing: declaration, one indented line per element, escaping of the
 * five special characters; and normalisation of the predefined entities. */
#include <stdio.h>
#include <string.h>

#include <string>

#include "util/xml/xml.h"
#include "zos/zos_dbuf.h"
#include "zos/zos_log.h"
#include "zos/zos_mem.h"
#include "zos/zos_sbuf.h"

#define XML_LOG_ERR(...) Zos_LogNameStr("XML", ZOS_LOG_LEVEL_ERROR, 0, __VA_ARGS__)

namespace {

const char kEol[] = "\r\n";

const char* indent(uint32_t level)
{
    static const char* const spaces[] = {"", "  ", "    ", "      ", "        ", "          ", "            "};
    return level <= 6 ? spaces[level] : "              ";
}

const char* escapeOf(char c)
{
    switch (c) {
    case '"': return "&quot;";
    case '&': return "&amp;";
    case '\'': return "&apos;";
    case '<': return "&lt;";
    case '>': return "&gt;";
    default: return nullptr;
    }
}

void appendEscaped(std::string& out, const char* text)
{
    for (const char* p = text; *p; ++p) {
        const char* e = escapeOf(*p);
        if (e != nullptr) {
            out += e;
        } else {
            out += *p;
        }
    }
}

uint32_t put(struct tagZOS_DBUF* d, const std::string& s)
{
    return Zos_DbufPstAddMultD(d, s.data(), uint32_t(s.size()));
}

bool validName(struct tagZOS_DBUF* d, const char* name)
{
    return d != nullptr && name != nullptr && name[0] != '\0';
}

/* An empty-element tag or a start tag, text and end tag on one line. */
uint32_t element(struct tagZOS_DBUF* d, uint32_t level, const char* name, const std::string& attrs, const char* text)
{
    std::string line = indent(level);
    line += '<';
    line += name;
    if (!attrs.empty()) {
        line += ' ';
        line += attrs;
    }
    if (text == nullptr) {
        line += "/>";
    } else {
        line += '>';
        appendEscaped(line, text);
        line += "</";
        line += name;
        line += '>';
    }
    line += kEol;
    return put(d, line);
}

/* Escapes the special characters inside the quoted values of a formatted
 * attribute list (name="value" ...), keeping the delimiting quotes. */
std::string escapeAttrList(const std::string& list)
{
    std::string out;
    char quote = 0;
    for (char c : list) {
        if (quote == 0) {
            if (c == '"' || c == '\'') {
                quote = c;
            }
            out += c;
        } else if (c == quote) {
            quote = 0;
            out += c;
        } else if (const char* e = escapeOf(c)) {
            out += e;
        } else {
            out += c;
        }
    }
    return out;
}

uint32_t escapedLen(const char* text)
{
    uint32_t n = 0;
    for (const char* p = text; *p; ++p) {
        const char* e = escapeOf(*p);
        n += e != nullptr ? uint32_t(strlen(e)) : 1;
    }
    return n;
}

/* Length after replacing the five predefined references (any case). */
uint32_t normalize(const uint8_t* in, uint32_t len, uint8_t* out)
{
    static const struct {
        const char* ref;
        uint32_t len;
        uint8_t chr;
    } refs[] = {{"&amp;", 5, '&'}, {"&lt;", 4, '<'}, {"&gt;", 4, '>'}, {"&apos;", 6, '\''}, {"&quot;", 6, '"'}};
    uint32_t n = 0;
    uint32_t i = 0;
    while (i < len) {
        uint32_t step = 1;
        uint8_t c = in[i];
        if (c == '&') {
            for (const auto& r : refs) {
                if (len - i >= r.len && strncasecmp(reinterpret_cast<const char*>(in + i), r.ref, r.len) == 0) {
                    step = r.len;
                    c = r.chr;
                    break;
                }
            }
        }
        if (out != nullptr) {
            out[n] = c;
        }
        n++;
        i += step;
    }
    return n;
}

} // namespace

extern "C" {

uint32_t Xml_BufMsgAddHdrX(uint32_t bUtf8, struct tagZOS_DBUF** ppstDbuf)
{
    if (ppstDbuf == nullptr) {
        return 1;
    }
    *ppstDbuf = Zos_DbufCreate(nullptr, ZOS_DBUF_TYPE_MSG, 2048);
    if (*ppstDbuf == nullptr) {
        XML_LOG_ERR("BufMsgAddHdrX create dbuf.");
        return 1;
    }
    std::string hdr = bUtf8 ? "\xEF\xBB\xBF" : "";
    hdr += "<?xml version=\"1.0\" encoding=\"";
    hdr += bUtf8 ? "utf-8" : "ascii";
    hdr += "\" standalone=\"yes\" ?>";
    hdr += kEol;
    return put(*ppstDbuf, hdr);
}

uint32_t Xml_BufMsgAddElemStart(struct tagZOS_DBUF* pstDbuf, uint32_t iLevel, const char* pcName)
{
    if (!validName(pstDbuf, pcName)) {
        return 1;
    }
    return put(pstDbuf, std::string(indent(iLevel)) + "<" + pcName + ">" + kEol);
}

uint32_t Xml_BufMsgAddElemEnd(struct tagZOS_DBUF* pstDbuf, uint32_t iLevel, const char* pcName)
{
    if (!validName(pstDbuf, pcName)) {
        return 1;
    }
    return put(pstDbuf, std::string(indent(iLevel)) + "</" + pcName + ">" + kEol);
}

uint32_t Xml_BufMsgAddElemX(struct tagZOS_DBUF* pstDbuf, uint32_t iLevel, const char* pcName, const char* pcText)
{
    if (!validName(pstDbuf, pcName)) {
        return 1;
    }
    return element(pstDbuf, iLevel, pcName, std::string(), pcText);
}

uint32_t Xml_BufMsgAddElemAttrX(struct tagZOS_DBUF* pstDbuf, uint32_t iLevel, const char* pcName, const char* pcText,
                                const char* pcAttrName, const char* pcAttrValue)
{
    if (!validName(pstDbuf, pcName)) {
        return 1;
    }
    if (pcAttrName == nullptr || pcAttrName[0] == '\0') {
        return Xml_BufMsgAddElemX(pstDbuf, iLevel, pcName, pcText);
    }
    std::string attr = std::string(pcAttrName) + "=\"";
    if (pcAttrValue != nullptr) {
        appendEscaped(attr, pcAttrValue);
    }
    attr += '"';
    const bool noText = pcText == nullptr || pcText[0] == '\0';
    return element(pstDbuf, iLevel, pcName, attr, noText ? nullptr : pcText);
}

uint32_t Xml_BufMsgAddElemAttrLstX(struct tagZOS_DBUF* pstDbuf, uint32_t iLevel, const char* pcName, const char* pcText,
                                   const char* pcAttrFmt, ...)
{
    if (!validName(pstDbuf, pcName) || pcAttrFmt == nullptr) {
        return 1;
    }
    va_list ap;
    va_start(ap, pcAttrFmt);
    va_list ap2;
    va_copy(ap2, ap);
    const int need = vsnprintf(nullptr, 0, pcAttrFmt, ap);
    va_end(ap);
    if (need <= 0) {
        va_end(ap2);
        XML_LOG_ERR("BufMsgAddElemAttrLstX alloc mem.");
        return Xml_BufMsgAddElemX(pstDbuf, iLevel, pcName, pcText);
    }
    char* list = Zos_SysStrAllocN(uint32_t(need));
    if (list == nullptr) {
        va_end(ap2);
        XML_LOG_ERR("BufMsgAddElemAttrLstX alloc mem.");
        return 1;
    }
    vsnprintf(list, size_t(need) + 1, pcAttrFmt, ap2);
    va_end(ap2);
    const std::string attrs = escapeAttrList(list);
    Zos_SysStrFree(list);
    const bool noText = pcText == nullptr || pcText[0] == '\0';
    return element(pstDbuf, iLevel, pcName, attrs, noText ? nullptr : pcText);
}

uint32_t Xml_DataChkEscapedStrX(const char* pcText, char** ppcOut)
{
    if (ppcOut == nullptr) {
        return 1;
    }
    *ppcOut = nullptr;
    if (pcText == nullptr || pcText[0] == '\0') {
        return 1;
    }
    const uint32_t len = escapedLen(pcText);
    if (len == strlen(pcText)) {
        return 0;
    }
    char* out = Zos_SysStrAllocN(len);
    if (out == nullptr) {
        return 1;
    }
    std::string s;
    appendEscaped(s, pcText);
    memcpy(out, s.data(), len);
    out[len] = '\0';
    *ppcOut = out;
    return 0;
}

uint32_t Xml_DataCpyEscapedStrX(const char* pcText, char** ppcOut)
{
    if (Xml_DataChkEscapedStrX(pcText, ppcOut) != 0) {
        return 1;
    }
    if (*ppcOut == nullptr) {
        *ppcOut = Zos_SysStrAlloc(pcText);
    }
    return *ppcOut != nullptr ? 0 : 1;
}

uint32_t Xml_DataChkNormalizedLen(const ST_ZOS_SSTR* pstStr, uint32_t* piLen)
{
    if (pstStr == nullptr || pstStr->pcData == nullptr || piLen == nullptr) {
        return 1;
    }
    *piLen = normalize(reinterpret_cast<const uint8_t*>(pstStr->pcData), pstStr->iLen, nullptr);
    return 0;
}

uint32_t Xml_DataChkNormalizedStr(void* pUbuf, const ST_ZOS_SSTR* pstStr, XML_NSTR** ppstOut)
{
    if (ppstOut == nullptr) {
        return 1;
    }
    *ppstOut = nullptr;
    if (pstStr == nullptr || pstStr->pcData == nullptr || pstStr->iLen == 0) {
        return 1;
    }
    const uint8_t* in = reinterpret_cast<const uint8_t*>(pstStr->pcData);
    const uint32_t len = normalize(in, pstStr->iLen, nullptr);
    if (len == pstStr->iLen) {
        return 0;
    }
    XML_NSTR* rec = static_cast<XML_NSTR*>(Zos_UbufAlloc(pUbuf, sizeof(XML_NSTR) + len + 1));
    if (rec == nullptr) {
        return 1;
    }
    rec->pucData = reinterpret_cast<uint8_t*>(rec + 1);
    rec->iLen = normalize(in, pstStr->iLen, rec->pucData);
    rec->pucData[len] = 0;
    *ppstOut = rec;
    return 0;
}

uint32_t Xml_DataChkNormalizedStrX(const char* pcText, char** ppcOut)
{
    if (ppcOut == nullptr) {
        return 1;
    }
    *ppcOut = nullptr;
    if (pcText == nullptr || pcText[0] == '\0') {
        return 1;
    }
    const uint8_t* in = reinterpret_cast<const uint8_t*>(pcText);
    const uint32_t srcLen = uint32_t(strlen(pcText));
    const uint32_t len = normalize(in, srcLen, nullptr);
    if (len == srcLen) {
        return 0;
    }
    char* out = Zos_SysStrAllocN(len);
    if (out == nullptr) {
        return 1;
    }
    normalize(in, srcLen, reinterpret_cast<uint8_t*>(out));
    out[len] = '\0';
    *ppcOut = out;
    return 0;
}

uint32_t Xml_DataCpyNormalizedStr(void* pUbuf, const ST_ZOS_SSTR* pstStr, char** ppcOut)
{
    if (ppcOut == nullptr) {
        return 1;
    }
    *ppcOut = nullptr;
    if (pstStr == nullptr || pstStr->pcData == nullptr) {
        return 1;
    }
    const uint8_t* in = reinterpret_cast<const uint8_t*>(pstStr->pcData);
    const uint32_t len = normalize(in, pstStr->iLen, nullptr);
    char* out = static_cast<char*>(Zos_UbufAlloc(pUbuf, len + 1));
    if (out == nullptr) {
        return 1;
    }
    normalize(in, pstStr->iLen, reinterpret_cast<uint8_t*>(out));
    out[len] = '\0';
    *ppcOut = out;
    return 0;
}

} // extern "C"
