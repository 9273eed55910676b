// WexoResult: the answer of the bridges to the C interfaces. `succ` says whether
// the operation succeeded; the other fields carry what it gave (an id or a
// count, a text, an error code, the cookie of an answer that comes later as
// a notification). A plain value; any thread.
#pragma once

#include "public_api/wexo_api.h"

#include <cstdint>
#include <optional>
#include <string>

namespace wexo::api {

struct WEXO_API WexoResult {
    bool succ = false;
    int64_t longValue = 0;
    std::optional<std::string> strValue; // nil unless given
    int error = 0;
    int cookie = 0;

    // The initialisers; every one sets succ, the fields not named stay 0 or nil.
    static WexoResult init(bool succ) { return make(succ); }
    static WexoResult initLongValue(bool succ, int64_t longValue)
    {
        WexoResult r = make(succ);
        r.longValue = longValue;
        return r;
    }
    static WexoResult initStrValue(bool succ, std::optional<std::string> strValue)
    {
        WexoResult r = make(succ);
        r.strValue = std::move(strValue);
        return r;
    }
    static WexoResult initLongValueStrValue(bool succ, int64_t longValue, std::optional<std::string> strValue)
    {
        WexoResult r = initStrValue(succ, std::move(strValue));
        r.longValue = longValue;
        return r;
    }
    static WexoResult initCookieLongValue(bool succ, int cookie, int64_t longValue)
    {
        WexoResult r = initLongValue(succ, longValue);
        r.cookie = cookie;
        return r;
    }
    static WexoResult initCookieError(bool succ, int cookie, int error)
    {
        WexoResult r = make(succ);
        r.cookie = cookie;
        r.error = error;
        return r;
    }

private:
    static WexoResult make(bool succ)
    {
        WexoResult r;
        r.succ = succ;
        return r;
    }
};

} // namespace wexo::api
