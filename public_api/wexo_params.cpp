/*
 * Decides whether a text counts as blank; the overloads settle null or nil first, then pass a view
 * to the one that trims, so " \n" is empty and " a " is not.
 */
#include "public_api/wexo_params.h"

#include "public_api/wexo_text.h"
#include "util/zjson.h"

namespace wexo::api {

bool IsEmpty::isEmpty(const char *text)
{
    return !text || isEmpty(std::string_view(text));
}

bool IsEmpty::isEmpty(std::string_view text)
{
    return trimWhitespaceAndNewlines(text).empty();
}

bool IsEmpty::isEmpty(const std::string &text)
{
    return isEmpty(std::string_view(text));
}

bool IsEmpty::isEmpty(const WexoText &text)
{
    return !text || isEmpty(std::string_view(*text));
}

bool IsEmpty::isEmpty(const ZJSON *value)
{
    if (!value || value->ucType == ZJSON_NULL)
        return true;
    // Numbers, flags and containers are never blank, not even 0 or [].
    if (value->ucType != ZJSON_STRING)
        return false;
    return isEmpty(std::string_view(value->u.stStr.pcData ? value->u.stStr.pcData : "", value->u.stStr.iLen));
}

} // namespace wexo::api
