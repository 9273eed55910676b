// The store's field conversions: file text to field (load) and field to
// file text (write), one pair per field kind.
#include <inttypes.h>
#include <stdarg.h>
#include <stdio.h>
#include <string.h>

#include <limits>
#include <string>
#include <type_traits>

#include "util/xml/xml.h"
#include "ziz/msp/msp_log.h"
#include "zos/zos_inet.h"
#include "zos/zos_mem.h"
#include "zos/zos_str.h"

namespace {

// Turns the text of elements and attributes into settings fields and back, with Msp_KindLoadConv
// and Msp_KindWriteConv choosing the converter for a field kind. On load, number and address text
// that does not parse becomes 0 or a null field instead of an error, and missing text counts as
// empty. String fields go through the store's setters, which own the memory. On write, the text
// mostly sits in a per-thread buffer for its kind, so a caller has to use it before converting
// another field of that kind.
std::string convText(const char *data, uint32_t len) { return data ? std::string(data, len) : std::string(); }

// Strict decimal: an optional '-' when signed, then digits, no overflow.
template <typename T>
bool convDecimal(const std::string &s, T *out)
{
    // For unsigned types a leading '-' is not skipped here and fails below as a non-digit.
    const bool neg = std::is_signed<T>::value && !s.empty() && s[0] == '-';
    size_t i = neg ? 1 : 0;
    // Refuses the empty text and a lone "-".
    if (i >= s.size())
        return false;
    using U = typename std::make_unsigned<T>::type;
    // The largest magnitude allowed. A negative number may go one further: for int32_t 2147483648
    // against 2147483647.
    const U limit = neg ? U(U(std::numeric_limits<T>::max()) + 1) : U(std::numeric_limits<T>::max());
    U v = 0;
    for (; i < s.size(); ++i) {
        if (s[i] < '0' || s[i] > '9')
            return false;
        const U d = U(s[i] - '0');
        // Tests before multiplying, so v cannot wrap. For uint8_t with v = 25, the digit 5 passes,
        // as (255 - 5) / 10 is 25, and gives 255; the digit 6 fails, as 249 / 10 is 24.
        if (v > (limit - d) / 10)
            return false;
        v = U(v * 10 + d);
    }
    *out = neg ? T(U(0) - v) : T(v);
    return true;
}

// Text that is no number or does not fit stores 0 and still returns 0. "70000" for a uint16_t
// field gives 0, not the wrapped 4464.
template <typename T>
uint32_t convLoadNumber(const char *data, uint32_t len, void *field)
{
    T v = 0;
    if (!convDecimal(convText(data, len), &v))
        v = 0;
    memcpy(field, &v, sizeof v);
    return 0;
}

// "ENC(...)" that deciphers gives the plain text; anything else stays as it is.
std::string convPlain(const std::string &text)
{
    if (text.find("ENC(") == std::string::npos)
        return text;
    // Deciphering shortens the text, so its own length plus the NUL is room enough.
    std::string out(text.size() + 1, '\0');
    if (Msp_DecPbeStr(text.c_str(), uint32_t(text.size()), &out[0], uint32_t(out.size())) != 0)
        return text;
    // Drops the unused tail, which would otherwise count as part of the string.
    out.resize(strlen(out.c_str()));
    return out;
}

// Attribute kinds share the buffers of their element kinds, so the array ends at MSP_KIND_ENCSTR;
// a higher index would run past it.
std::string &convBuffer(int kind)
{
    thread_local std::string bufs[MSP_KIND_ENCSTR + 1];
    return bufs[kind];
}

const char *convNumber(int kind, const char *fmt, ...) __attribute__((format(printf, 2, 3)));
const char *convNumber(int kind, const char *fmt, ...)
{
    // The longest 64-bit numbers take 20 characters with their sign, so nothing is cut.
    char tmp[32];
    va_list ap;
    va_start(ap, fmt);
    vsnprintf(tmp, sizeof tmp, fmt, ap);
    va_end(ap);
    std::string &b = convBuffer(kind);
    b = tmp;
    return b.c_str();
}

// Copies the runs between special characters whole: "a<b" becomes "a&lt;b". Msp_FieldSetStr
// decodes these references again on load.
void convEscape(std::string &out, const char *text)
{
    for (const char *p = text;;) {
        const size_t run = strcspn(p, "&<>\"'");
        out.append(p, run);
        p += run;
        switch (*p) {
        case '\0': return;
        case '&': out += "&amp;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        case '"': out += "&quot;"; break;
        // Only the apostrophe is left here, because strcspn stops at one of the five characters or
        // at the end.
        default: out += "&apos;"; break;
        }
        ++p;
    }
}

// The field is an untyped address inside a data block, so it is copied out instead of read through
// a cast pointer.
template <typename T>
T convField(const void *field)
{
    T v;
    memcpy(&v, field, sizeof v);
    return v;
}

const char *convStrField(const void *field) { return convField<const char *>(field); }

} // namespace

extern "C" {

uint32_t Msp_Data2Bool(const char *pcData, uint32_t iLen, void *pField)
{
    uint32_t v = 0;
    const std::string s = convText(pcData, iLen);
    // Every non-zero number counts as true, so "2" is stored as 1 and written back as "1".
    const int32_t b = !s.empty() && Zos_StrToUint(s.c_str(), 0, &v) == 0 && v != 0 ? 1 : 0;
    memcpy(pField, &b, sizeof b);
    return 0;
}

uint32_t Msp_Data2Int(const char *pcData, uint32_t iLen, void *pField)
{
    return convLoadNumber<int32_t>(pcData, iLen, pField);
}

uint32_t Msp_Data2Uint(const char *pcData, uint32_t iLen, void *pField)
{
    uint32_t v = 0;
    const std::string s = convText(pcData, iLen);
    // Signs are refused before Zos_StrToUint sees them, so "-1" gives 0 and not a large number.
    if (s.empty() || s[0] == '-' || s[0] == '+' || Zos_StrToUint(s.c_str(), 0, &v) != 0)
        v = 0;
    memcpy(pField, &v, sizeof v);
    return 0;
}

uint32_t Msp_Data2Long(const char *pcData, uint32_t iLen, void *pField)
{
    return convLoadNumber<int64_t>(pcData, iLen, pField);
}

uint32_t Msp_Data2Ulong(const char *pcData, uint32_t iLen, void *pField)
{
    return convLoadNumber<uint64_t>(pcData, iLen, pField);
}

uint32_t Msp_Data2Ushort(const char *pcData, uint32_t iLen, void *pField)
{
    return convLoadNumber<uint16_t>(pcData, iLen, pField);
}

uint32_t Msp_Data2Uchar(const char *pcData, uint32_t iLen, void *pField)
{
    return convLoadNumber<uint8_t>(pcData, iLen, pField);
}

uint32_t Msp_Data2Ipv4(const char *pcData, uint32_t iLen, void *pField)
{
    std::string s = convText(pcData, iLen).substr(0, 15);
    uint32_t addr = 0;
    if (s.empty() || Zos_InetAddr(s.c_str(), &addr) != 0)
        addr = 0;
    memcpy(pField, &addr, sizeof addr);
    return 0;
}

uint32_t Msp_Data2Ipv6(const char *pcData, uint32_t iLen, void *pField)
{
    std::string s = convText(pcData, iLen).substr(0, 43);
    uint8_t addr[16];
    auto **field = static_cast<char **>(pField);
    // Empty or unreadable text clears the field, so a null pointer stands for no address.
    if (s.empty() || Zos_InetPton(ZOS_INET_TYPE_IPV6, s.c_str(), addr) != 0)
        return Msp_FieldSetUStr(field, nullptr, 0);
    // The 16 raw bytes may hold zeros, as those of 2001:db8::53 do, so the copy goes by length and
    // not as a string.
    return Msp_FieldSetUStr(field, addr, sizeof addr);
}

uint32_t Msp_Data2Str(const char *pcData, uint32_t iLen, void *pField)
{
    auto **field = static_cast<char **>(pField);
    if (!pcData)
        return Msp_FieldSetStr(field, nullptr);
    return Msp_FieldSetStr(field, convText(pcData, iLen).c_str());
}

uint32_t Msp_Data2EncStr(const char *pcData, uint32_t iLen, void *pField)
{
    auto **field = static_cast<char **>(pField);
    if (!pcData)
        return Msp_FieldSetStr(field, nullptr);
    // Entities first: the cipher text sits in the decoded form.
    std::string text = convText(pcData, iLen);
    char *decoded = nullptr;
    Xml_DataChkNormalizedStrX(text.c_str(), &decoded);
    // With no decoded copy handed back, the text is used as read.
    if (decoded) {
        text = decoded;
        Zos_SysStrFree(decoded);
    }
    const std::string plain = convPlain(text);
    // Stored as it stands: the plain text holds no reference left to decode.
    ST_MSP_ENV *env = Msp_EnvLocate();
    if (!env)
        return 1;
    // An equal value keeps its memory, so pointers to the string stay valid over a reload.
    if (*field && plain == *field)
        return 0;
    return Msp_FieldSetUStr(field, plain.data(), uint32_t(plain.size()));
}

uint32_t Msp_Attr2Bool(const char *pcData, uint32_t iLen, void *pField) { return Msp_Data2Bool(pcData, iLen, pField); }
uint32_t Msp_Attr2Int(const char *pcData, uint32_t iLen, void *pField) { return Msp_Data2Int(pcData, iLen, pField); }
uint32_t Msp_Attr2Uint(const char *pcData, uint32_t iLen, void *pField) { return Msp_Data2Uint(pcData, iLen, pField); }
uint32_t Msp_Attr2Long(const char *pcData, uint32_t iLen, void *pField) { return Msp_Data2Long(pcData, iLen, pField); }
uint32_t Msp_Attr2Ulong(const char *pcData, uint32_t iLen, void *pField)
{
    return Msp_Data2Ulong(pcData, iLen, pField);
}
uint32_t Msp_Attr2Ushort(const char *pcData, uint32_t iLen, void *pField)
{
    return Msp_Data2Ushort(pcData, iLen, pField);
}
uint32_t Msp_Attr2Uchar(const char *pcData, uint32_t iLen, void *pField)
{
    return Msp_Data2Uchar(pcData, iLen, pField);
}
uint32_t Msp_Attr2Ipv4(const char *pcData, uint32_t iLen, void *pField) { return Msp_Data2Ipv4(pcData, iLen, pField); }
uint32_t Msp_Attr2Ipv6(const char *pcData, uint32_t iLen, void *pField) { return Msp_Data2Ipv6(pcData, iLen, pField); }
// Unlike Msp_Data2Str this deciphers "ENC(...)". Kind 21 is written by Msp_Str2Str, so a value
// read enciphered goes back to the file as plain text.
uint32_t Msp_Attr2Str(const char *pcData, uint32_t iLen, void *pField)
{
    return Msp_Data2EncStr(pcData, iLen, pField);
}

// Returns literals and needs no buffer, so the result stays valid over later conversions.
const char *Msp_Bool2Str(const void *pField) { return convField<int32_t>(pField) ? "1" : "0"; }
const char *Msp_Int2Str(const void *pField) { return convNumber(MSP_KIND_INT, "%" PRId32, convField<int32_t>(pField)); }
const char *Msp_Uint2Str(const void *pField)
{
    return convNumber(MSP_KIND_UINT, "%" PRIu32, convField<uint32_t>(pField));
}
const char *Msp_Long2Str(const void *pField)
{
    return convNumber(MSP_KIND_LONG, "%" PRId64, convField<int64_t>(pField));
}
const char *Msp_Ulong2Str(const void *pField)
{
    return convNumber(MSP_KIND_ULONG, "%" PRIu64, convField<uint64_t>(pField));
}
const char *Msp_Ushort2Str(const void *pField)
{
    return convNumber(MSP_KIND_USHORT, "%u", unsigned(convField<uint16_t>(pField)));
}
const char *Msp_Uchar2Str(const void *pField)
{
    return convNumber(MSP_KIND_UCHAR, "%u", unsigned(convField<uint8_t>(pField)));
}

const char *Msp_Ipv42Str(const void *pField)
{
    char text[16];
    std::string &b = convBuffer(MSP_KIND_IPV4);
    const uint32_t addr = convField<uint32_t>(pField);
    b = Zos_InetNtop(ZOS_INET_TYPE_IPV4, &addr, text, sizeof text) == 0 ? text : "0.0.0.0";
    return b.c_str();
}

const char *Msp_Ipv62Str(const void *pField)
{
    char text[44];
    std::string &b = convBuffer(MSP_KIND_IPV6);
    const char *addr = convStrField(pField);
    // A null field gives the empty text, which Msp_Data2Ipv6 turns back into null.
    b = addr && Zos_InetNtop(ZOS_INET_TYPE_IPV6, addr, text, sizeof text) == 0 ? text : "";
    return b.c_str();
}

const char *Msp_Str2Str(const void *pField)
{
    std::string &b = convBuffer(MSP_KIND_STR);
    b.clear();
    // A null field is written as empty text, just like an empty string.
    if (const char *s = convStrField(pField))
        convEscape(b, s);
    return b.c_str();
}

const char *Msp_EncStr2Str(const void *pField)
{
    std::string &b = convBuffer(MSP_KIND_ENCSTR);
    b.clear();
    const char *s = convStrField(pField);
    // Msp_EncPbeStr refuses a length of 0, so null and empty fields end here as empty text.
    if (!s || !*s)
        return b.c_str();
    const size_t len = strlen(s);
    // Salt, the padded text and Base64 widen it by less than 2 and 40 bytes.
    std::string enc(len * 2 + 64, '\0');
    // The escaping comes after the cipher, matching Msp_Data2EncStr, which decodes entities before
    // it deciphers.
    if (Msp_EncPbeStr(s, uint32_t(len), &enc[0], uint32_t(enc.size())) == 0)
        convEscape(b, enc.c_str());
    else
        convEscape(b, s);
    return b.c_str();
}

PFN_MSPLOADCONV Msp_KindLoadConv(int32_t iKind)
{
    // Indexed by kind, so the order must follow the enum and a new kind needs an entry in both
    // tables. Kind 0 has no loader, as the version is only compared; kinds 21 and 22 share one.
    static const PFN_MSPLOADCONV tbl[MSP_KIND_MAX + 1] = {
        nullptr,        Msp_Data2Bool,   Msp_Data2Int,   Msp_Data2Uint,  Msp_Data2Long,  Msp_Data2Ulong,
        Msp_Data2Ushort, Msp_Data2Uchar, Msp_Data2Ipv4,  Msp_Data2Ipv6,  Msp_Data2Str,   Msp_Data2EncStr,
        Msp_Attr2Bool,  Msp_Attr2Int,    Msp_Attr2Uint,  Msp_Attr2Long,  Msp_Attr2Ulong, Msp_Attr2Ushort,
        Msp_Attr2Uchar, Msp_Attr2Ipv4,   Msp_Attr2Ipv6,  Msp_Attr2Str,   Msp_Attr2Str};
    // Kinds come from field tables, so a number outside 0 to MSP_KIND_MAX gives null and not a
    // read past the table.
    return iKind >= 0 && iKind <= MSP_KIND_MAX ? tbl[iKind] : nullptr;
}

PFN_MSPWRITECONV Msp_KindWriteConv(int32_t iKind)
{
    // Kinds 12 to 22 repeat the writers of kinds 1 to 11: kind 13, for one, uses Msp_Int2Str like
    // kind 2. Kind 0 does have a writer, so the version goes out as an unsigned number.
    static const PFN_MSPWRITECONV tbl[MSP_KIND_MAX + 1] = {
        Msp_Uint2Str,   Msp_Bool2Str,   Msp_Int2Str,    Msp_Uint2Str,   Msp_Long2Str,   Msp_Ulong2Str,
        Msp_Ushort2Str, Msp_Uchar2Str,  Msp_Ipv42Str,   Msp_Ipv62Str,   Msp_Str2Str,    Msp_EncStr2Str,
        Msp_Bool2Str,   Msp_Int2Str,    Msp_Uint2Str,   Msp_Long2Str,   Msp_Ulong2Str,  Msp_Ushort2Str,
        Msp_Uchar2Str,  Msp_Ipv42Str,   Msp_Ipv62Str,   Msp_Str2Str,    Msp_EncStr2Str};
    return iKind >= 0 && iKind <= MSP_KIND_MAX ? tbl[iKind] : nullptr;
}

} // extern "C"
