// The command messages the conference sends its members as chat texts (the SIP gateway's, the
// replay member's): a JSON object whose first member is "cmd", built member by member.
#pragma once

#include <string.h>

#include <string>

#include "util/zbase64.h"
#include "util/zjson.h"
#include "zos/zos_mem.h"

namespace Pirol {

// {"cmd": name}, or null when it cannot be made.
inline tagZJSON *Ziz_ConfJsonCommand(const char *name)
{
    tagZJSON *o = Zjson_CreateObject();
    tagZJSON *s = o ? Zjson_CreateString(name) : nullptr;
    if (o && (!s || Zjson_ObjectAdd(o, "cmd", s) != 0)) {
        Zjson_Delete(s);
        Zjson_Delete(o);
        return nullptr;
    }
    return o;
}

// Appends the value (taken in every case); false when o or v is null or the add fails.
inline bool Ziz_ConfJsonAdd(tagZJSON *o, const char *name, tagZJSON *v)
{
    if (o && v && Zjson_ObjectAdd(o, name, v) == 0)
        return true;
    Zjson_Delete(v);
    return false;
}

// Prints the message compactly into `text` (deleting the message) and encodes that in URL-safe
// Base64 with "=" padding into `b64`; false when either fails.
inline bool Ziz_ConfJsonEncode(tagZJSON *msg, std::string &text, std::string &b64)
{
    char *t = msg ? Zjson_PrintSysStr(msg, ZJSON_PRINT_COMPACT) : nullptr;
    Zjson_Delete(msg);
    if (!t)
        return false;
    text = t;
    Zos_SysStrFree(t);
    char *out = nullptr;
    uint32_t len = 0;
    const bool ok = Zbase64_EncodeX(nullptr, text.data(), static_cast<uint32_t>(text.size()), 1, &out, &len) == 0 && out;
    if (ok)
        b64.assign(out, strlen(out));
    Zos_SysStrFree(out);
    return ok;
}

} // namespace Pirol
