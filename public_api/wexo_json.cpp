#include "public_api/wexo_json.h"

#include "public_api/wexo_text.h"
#include "util/zjson.h"
#include "zos/zos_list.h"

#include <charconv>
#include <cmath>
#include <cstring>
#include <string_view>
#include <unordered_map>

namespace wexo::api {

void JsonDelete::operator()(ZJSON *json) const { Zjson_Delete(json); }

namespace {

// Strict JSON grammar over the whole text; the tree itself is Zjson's.
class Validator {
public:
    Validator(const char *p, size_t n) : p_(p), e_(p + n) {}

    bool document()
    {
        ws();
        if (p_ == e_ || (*p_ != '{' && *p_ != '['))
            return false;
        if (!value(0))
            return false;
        ws();
        return p_ == e_;
    }

private:
    void ws()
    {
        while (p_ < e_ && (*p_ == ' ' || *p_ == '\t' || *p_ == '\n' || *p_ == '\r'))
            ++p_;
    }

    bool value(unsigned depth)
    {
        if (p_ == e_)
            return false;
        switch (*p_) {
        case '{': return container(depth + 1, '}', true);
        case '[': return container(depth + 1, ']', false);
        case '"': return string();
        case 't': return literal("true");
        case 'f': return literal("false");
        case 'n': return literal("null");
        default: return number();
        }
    }

    bool container(unsigned depth, char close, bool object)
    {
        if (depth > WexoJson::kMaxDepth)
            return false;
        ++p_;
        ws();
        if (p_ < e_ && *p_ == close) {
            ++p_;
            return true;
        }
        for (;;) {
            ws();
            if (object) {
                if (p_ == e_ || *p_ != '"' || !string())
                    return false;
                ws();
                if (p_ == e_ || *p_ != ':')
                    return false;
                ++p_;
                ws();
            }
            if (!value(depth))
                return false;
            ws();
            if (p_ == e_)
                return false;
            if (*p_ == ',') {
                ++p_;
                continue;
            }
            if (*p_ != close)
                return false;
            ++p_;
            return true;
        }
    }

    bool literal(const char *word)
    {
        const size_t n = strlen(word);
        if (size_t(e_ - p_) < n || memcmp(p_, word, n) != 0)
            return false;
        p_ += n;
        return true;
    }

    bool digits()
    {
        const char *start = p_;
        while (p_ < e_ && *p_ >= '0' && *p_ <= '9')
            ++p_;
        return p_ > start;
    }

    bool number()
    {
        if (p_ < e_ && *p_ == '-')
            ++p_;
        if (p_ == e_)
            return false;
        if (*p_ == '0')
            ++p_;
        else if (!digits())
            return false;
        if (p_ < e_ && *p_ == '.') {
            ++p_;
            if (!digits())
                return false;
        }
        if (p_ < e_ && (*p_ == 'e' || *p_ == 'E')) {
            ++p_;
            if (p_ < e_ && (*p_ == '+' || *p_ == '-'))
                ++p_;
            if (!digits())
                return false;
        }
        return true;
    }

    bool hex4(uint32_t &v)
    {
        if (e_ - p_ < 4)
            return false;
        v = 0;
        for (int i = 0; i < 4; ++i) {
            const char c = *p_++;
            v <<= 4;
            if (c >= '0' && c <= '9')
                v |= uint32_t(c - '0');
            else if (c >= 'a' && c <= 'f')
                v |= uint32_t(c - 'a' + 10);
            else if (c >= 'A' && c <= 'F')
                v |= uint32_t(c - 'A' + 10);
            else
                return false;
        }
        return true;
    }

    bool string()
    {
        ++p_;
        while (p_ < e_) {
            const unsigned char c = static_cast<unsigned char>(*p_);
            if (c == '"') {
                ++p_;
                return true;
            }
            if (c < 0x20)
                return false;
            if (c == '\\') {
                if (e_ - p_ < 2)
                    return false;
                const char k = p_[1];
                p_ += 2;
                if (k == 'u') {
                    uint32_t u = 0;
                    if (!hex4(u) || (u >= 0xDC00 && u <= 0xDFFF))
                        return false;
                    if (u >= 0xD800 && u <= 0xDBFF) {
                        uint32_t lo = 0;
                        if (e_ - p_ < 2 || p_[0] != '\\' || p_[1] != 'u')
                            return false;
                        p_ += 2;
                        if (!hex4(lo) || lo < 0xDC00 || lo > 0xDFFF)
                            return false;
                    }
                } else if (!strchr("\"\\/bfnrt", k) || k == '\0') {
                    return false;
                }
                continue;
            }
            if (c < 0x80) {
                ++p_;
                continue;
            }
            const size_t n = utf8SequenceLength(p_, size_t(e_ - p_));
            if (n == 0)
                return false;
            p_ += n;
        }
        return false;
    }

    const char *p_;
    const char *e_;
};

std::string_view nameOf(const ZJSON *m)
{
    return m->stName.pcData ? std::string_view(m->stName.pcData, m->stName.iLen) : std::string_view();
}

// Python's reading of a parsed tree: a repeated name keeps its first place and
// its last value. Also refuses numbers that overflowed to infinity.
bool settle(ZJSON *node)
{
    if (node->ucType == ZJSON_NUMBER)
        return node->u.stNum.bInt || std::isfinite(node->u.stNum.u.dVal);
    if (node->ucType != ZJSON_OBJECT && node->ucType != ZJSON_ARRAY)
        return true;
    ZJSON_LIST *list = &node->u.stChilds;
    std::unordered_map<std::string_view, ZJSON *> first;
    const bool object = node->ucType == ZJSON_OBJECT;
    if (object)
        first.reserve(list->iCount);
    for (ZJSON_LINK *k = ZJSON_LIST_FIRST(list); k != nullptr;) {
        ZJSON *m = k->pstOwner;
        ZJSON_LINK *next = k->pstNext;
        if (!settle(m))
            return false;
        if (object) {
            auto [it, fresh] = first.emplace(nameOf(m), m);
            if (!fresh) {
                // The later member takes the earlier one's place, which goes.
                ZJSON *old = it->second;
                Zos_DlistRemove(list, &m->stLink);
                Zos_DlistInsert(list, old->stLink.pstPrev, &m->stLink);
                Zos_DlistRemove(list, &old->stLink);
                first.erase(it);
                first.emplace(nameOf(m), m);
                Zjson_Delete(old);
            }
        }
        k = next;
    }
    return true;
}

// Python's repr of a finite double.
void putDouble(std::string &out, double d)
{
    char buf[64];
    const auto r = std::to_chars(buf, buf + sizeof buf, d, std::chars_format::scientific);
    std::string_view sci(buf, size_t(r.ptr - buf));
    bool neg = false;
    if (!sci.empty() && sci[0] == '-') {
        neg = true;
        sci.remove_prefix(1);
    }
    const size_t e = sci.find('e');
    std::string digits;
    for (char c : sci.substr(0, e))
        if (c != '.')
            digits += c;
    int exp = 0;
    std::from_chars(sci.data() + e + (sci[e + 1] == '+' ? 2 : 1), sci.data() + sci.size(), exp);
    const int point = exp + 1; // digits d1 d2 ... stand for 0.d1d2... x 10^point
    if (neg)
        out += '-';
    if (point > 16 || point <= -4) {
        out.append(sci);
        return;
    }
    const int n = int(digits.size());
    if (point <= 0) {
        out += "0.";
        out.append(size_t(-point), '0');
        out += digits;
    } else if (point >= n) {
        out += digits;
        out.append(size_t(point - n), '0');
        out += ".0";
    } else {
        out.append(digits, 0, size_t(point));
        out += '.';
        out.append(digits, size_t(point));
    }
}

bool putString(std::string &out, const char *p, uint32_t n)
{
    static const char hex[] = "0123456789abcdef";
    if (!validUtf8(p, n))
        return false;
    out += '"';
    uint32_t run = 0;
    for (uint32_t i = 0; i < n; ++i) {
        const unsigned char c = static_cast<unsigned char>(p[i]);
        if (c >= 0x20 && c != '"' && c != '\\')
            continue;
        out.append(p + run, i - run);
        run = i + 1;
        switch (c) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\b': out += "\\b"; break;
        case '\f': out += "\\f"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        default: {
            const char u[] = {'\\', 'u', '0', '0', hex[c >> 4], hex[c & 15]};
            out.append(u, sizeof u);
        }
        }
    }
    out.append(p + run, n - run);
    out += '"';
    return true;
}

bool print(std::string &out, const ZJSON *node, unsigned depth)
{
    switch (node->ucType) {
    case ZJSON_BOOL: out += node->u.bBool ? "true" : "false"; return true;
    case ZJSON_NULL: out += "null"; return true;
    case ZJSON_STRING: return putString(out, node->u.stStr.pcData, node->u.stStr.iLen);
    case ZJSON_NUMBER:
        if (node->u.stNum.bInt) {
            char buf[32];
            const auto r = std::to_chars(buf, buf + sizeof buf, static_cast<long long>(node->u.stNum.u.llVal));
            out.append(buf, size_t(r.ptr - buf));
            return true;
        }
        if (!std::isfinite(node->u.stNum.u.dVal))
            return false;
        putDouble(out, node->u.stNum.u.dVal);
        return true;
    case ZJSON_OBJECT:
    case ZJSON_ARRAY: {
        if (depth + 1 > WexoJson::kMaxDepth)
            return false;
        const bool object = node->ucType == ZJSON_OBJECT;
        out += object ? '{' : '[';
        for (const ZJSON_LINK *k = ZJSON_LIST_FIRST(&node->u.stChilds); k != nullptr; k = k->pstNext) {
            const ZJSON *m = k->pstOwner;
            if (object) {
                if (!putString(out, m->stName.pcData, m->stName.iLen))
                    return false;
                out += ':';
            }
            if (!print(out, m, depth + 1))
                return false;
            if (k->pstNext != nullptr)
                out += ',';
        }
        out += object ? '}' : ']';
        return true;
    }
    default: return false;
    }
}

} // namespace

JsonObj WexoJson::jsonToObj(std::string_view text)
{
    if (text.size() > UINT32_MAX || !Validator(text.data(), text.size()).document())
        return nullptr;
    JsonObj obj(Zjson_Parse(nullptr, text.data(), static_cast<uint32_t>(text.size())));
    if (!obj || !settle(obj.get()))
        return nullptr;
    return obj;
}

JsonObj WexoJson::jsonCharToObj(const char *text)
{
    return text ? jsonToObj(std::string_view(text)) : nullptr;
}

bool WexoJson::appendString(std::string &out, std::string_view text)
{
    return text.size() <= UINT32_MAX && putString(out, text.data(), static_cast<uint32_t>(text.size()));
}

std::string WexoJson::objToJson(const ZJSON *obj)
{
    std::string out;
    if (!obj || (obj->ucType != ZJSON_OBJECT && obj->ucType != ZJSON_ARRAY) || !print(out, obj, 0))
        return "";
    return out;
}

} // namespace wexo::api
