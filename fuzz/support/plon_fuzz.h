// What the room client's fuzz targets share: an event callback that traps
// on a notification our JSON tree does not read back as an object, and a
// join reply that makes a joining room active.
#pragma once

#include <stdint.h>

#include <string>

#include "utils/plon/plon_json.h"

namespace wexo::fuzz {

inline void plonEventMustBeJson(int32_t, int32_t, const char *json, int32_t length)
{
    plon::json_o v;
    if (!v.from(std::string(json, static_cast<size_t>(length))) || v.type != plon::kJsonObject)
        __builtin_trap();
}

inline constexpr char kPlonJoinReply[] =
    R"({"rep":"join","ret":"t","room":{"title":"T","mode":4},)"
    R"("actor":{"me":{"nick":"M","role":6,"state":12,"idx":1},)"
    R"("s":{"nick":"S","role":6,"state":12,"idx":2}},"srtp":{"aud":"a","vid":"v","scr":"s"},)"
    R"("media":{"mdver":"2.0"}})";

} // namespace wexo::fuzz
