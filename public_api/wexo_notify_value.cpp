/*
 * Reads loosely typed JSON values as text, integers or flags without ever reporting an error: a
 * missing or unsuitable value becomes nil, 0 or false. member and element turn JSON null into a
 * null pointer, which the converters accept, so lookups can be chained unchecked. Numbers written
 * as strings go through textNumber, which both longOf and intOf use.
 */
#include "public_api/wexo_notify_value.h"

#include "public_api/ziz_engine.h"
#include "util/zjson.h"

#include <cmath>
#include <limits>

namespace wexo::api::notify {

namespace {

bool blank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

// A text read as a decimal integer from its start (blanks, a sign, digits), held at the limits.
int64_t textNumber(const ZJSON *v)
{
    const char *p = v->u.stStr.pcData;
    const char *end = p ? p + v->u.stStr.iLen : p;
    while (p != end && blank(*p))
        ++p;
    bool negative = false;
    if (p != end && (*p == '+' || *p == '-'))
        negative = *p++ == '-';
    // Accumulated as a negative number, which reaches INT64_MIN.
    int64_t n = 0;
    const int64_t least = std::numeric_limits<int64_t>::min();
    for (; p != end && *p >= '0' && *p <= '9'; ++p) {
        const int digit = *p - '0';
        // Tests before multiplying, since signed overflow is undefined. With n at
        // -922337203685477580, a digit 8 lands exactly on the minimum, while a 9 is held there.
        if (n < (least + digit) / 10) {
            n = least;
            break;
        }
        n = n * 10 - digit;
    }
    if (negative)
        return n;
    // The minimum has no positive counterpart, so it becomes the maximum. "12x" stops at the x
    // with n = -12 and gives 12.
    return n == least ? std::numeric_limits<int64_t>::max() : -n;
}

int64_t fromDouble(double d)
{
    // NaN fails both range tests below and must be caught before the cast, which is undefined for
    // it.
    if (std::isnan(d))
        return 0;
    // As a double this constant rounds to 2^63, the first value too large for the cast; 2.9 passes
    // and is cut to 2.
    if (d >= 9223372036854775807.0)
        return std::numeric_limits<int64_t>::max();
    if (d <= -9223372036854775808.0)
        return std::numeric_limits<int64_t>::min();
    return static_cast<int64_t>(d);
}

} // namespace

const ZJSON *member(const ZJSON *obj, const char *name)
{
    if (!obj || obj->ucType != ZJSON_OBJECT || !name)
        return nullptr;
    const ZJSON *v = Zjson_ObjectGet(const_cast<ZJSON *>(obj), name);
    return v && v->ucType != ZJSON_NULL ? v : nullptr;
}

uint32_t count(const ZJSON *array)
{
    return array && array->ucType == ZJSON_ARRAY ? Zjson_ArraySize(const_cast<ZJSON *>(array)) : 0;
}

const ZJSON *element(const ZJSON *array, uint32_t index)
{
    if (!array || array->ucType != ZJSON_ARRAY)
        return nullptr;
    const ZJSON *v = Zjson_ArrayGet(const_cast<ZJSON *>(array), index);
    return v && v->ucType != ZJSON_NULL ? v : nullptr;
}

WexoText textOf(const ZJSON *v)
{
    // A number is not turned into its digits; it reads as nil.
    if (!v || v->ucType != ZJSON_STRING)
        return std::nullopt;
    return std::string(v->u.stStr.pcData ? v->u.stStr.pcData : "", v->u.stStr.iLen);
}

int64_t longOf(const ZJSON *v)
{
    if (!v)
        return 0;
    switch (v->ucType) {
    case ZJSON_NUMBER: return v->u.stNum.bInt ? v->u.stNum.u.llVal : fromDouble(v->u.stNum.u.dVal);
    case ZJSON_BOOL: return v->u.bBool ? 1 : 0;
    case ZJSON_STRING: return textNumber(v);
    default: return 0;
    }
}

int32_t intOf(const ZJSON *v)
{
    // Texts are clamped where numbers wrap: "3000000000" gives 2147483647, but the number
    // 3000000000 gives -1294967296.
    if (v && v->ucType == ZJSON_STRING) {
        const int64_t n = textNumber(v);
        if (n > std::numeric_limits<int32_t>::max())
            return std::numeric_limits<int32_t>::max();
        if (n < std::numeric_limits<int32_t>::min())
            return std::numeric_limits<int32_t>::min();
        return static_cast<int32_t>(n);
    }
    // Numbers keep their low 32 bits: bit sets above 0x7FFFFFFF stay bit sets.
    return static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint64_t>(longOf(v))));
}

bool boolOf(const ZJSON *v)
{
    if (!v)
        return false;
    switch (v->ucType) {
    case ZJSON_BOOL: return v->u.bBool != 0;
    case ZJSON_NUMBER: return v->u.stNum.bInt ? v->u.stNum.u.llVal != 0 : v->u.stNum.u.dVal != 0;
    case ZJSON_STRING: {
        const char *p = v->u.stStr.pcData;
        const char *end = p ? p + v->u.stStr.iLen : p;
        while (p != end && blank(*p))
            ++p;
        if (p != end && (*p == '+' || *p == '-'))
            ++p;
        // Leading zeros are skipped so that the first character left decides: "007" is true by its
        // 7, "-0" has nothing left and is false. "0.5" stops at the point and is false, though the
        // number 0.5 is true.
        while (p != end && *p == '0')
            ++p;
        return p != end && (*p == 'Y' || *p == 'y' || *p == 'T' || *p == 't' || (*p >= '1' && *p <= '9'));
    }
    default: return false;
    }
}

WexoText userIdOf(const WexoText &uri)
{
    if (!uri)
        return std::nullopt;
    return ZizEngine::shared().userUriToUserId(*uri);
}

} // namespace wexo::api::notify
