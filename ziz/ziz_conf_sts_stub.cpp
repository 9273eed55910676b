// Stand-ins (weak) for the statistics bodies and the manager's layout setter that the forwarders
// call, until their own implementation is in the tree; any strong definition replaces them.
// Drop this file once ziz/ziz_conf_sts.* and the manager's SetLayout have landed.
#include <string.h>

#include "client/plon.h"
#include "util/zjson.h"
#include "ziz/ziz_conf.h"
#include "ziz/ziz_conf_core.h"
#include "ziz/ziz_conf_lookup.h"
#include "ziz/ziz_log.h"
#include "ziz/ziz_util.h"
#include "zos/zos_mem.h"

#define STS_STUB __attribute__((weak))

extern "C" {

STS_STUB unsigned int Ziz_ConfImplGetRoles(ZizConfId iConfId)
{
    ZIZ_CONF_FIND(c, iConfId, "ConfImplGetRoles invalid <%u>.", 0);
    return c->ownRoles.load();
}

STS_STUB unsigned int Ziz_ConfImplGetPartpMediaState(ZizConfId iConfId, const char *pcUri)
{
    ZIZ_CONF_FIND(c, iConfId, "ConfImplGetPartpMediaState invalid <%u>.", 0);
    const auto members = c->members();
    auto it = members.find(pcUri ? pcUri : "");
    return it == members.end() ? 0 : it->second.states;
}

STS_STUB char *Ziz_ConfImplGetJsonStats(ZizConfId iConfId)
{
    ZIZ_CONF_FIND(c, iConfId, "ConfGetJsonStats invalid <%u>.", nullptr);
    return Zos_SysStrAlloc(Plon_GetJsonStats(c->roomId().c_str()));
}

STS_STUB char *Ziz_ConfImplGetEventJsonStats(ZizConfId iConfId)
{
    ZIZ_CONF_FIND(c, iConfId, "ConfGetEventJsonStats invalid <%u>.", nullptr);
    return Zos_SysStrAlloc("{}");
}

STS_STUB const char *Ziz_ConfGetStatisticsInner(ZizConfId, const char *pcName, const char *)
{
    ZIZ_LOGE("ConfGetStatistics unknown <%s>.", pcName ? pcName : "");
    return nullptr;
}

} // extern "C"

namespace Pirol {

STS_STUB uint32_t ZizConfMgr::SetLayout(const char *json)
{
    tagZJSON *j = json ? Zjson_Parse(nullptr, json, static_cast<uint32_t>(strlen(json))) : nullptr;
    const bool ok = Zjson_ValueGetType(j) == ZJSON_ARRAY && Zjson_ArraySize(j) <= 16;
    if (j && !ok && Zjson_ValueGetType(j) == ZJSON_ARRAY)
        ZIZ_LOGE("SetLayout size over limit.");
    Zjson_Delete(j);
    return ok ? 1 : 0;
}

} // namespace Pirol
