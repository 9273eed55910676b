// The look-up that every per-conference function of ziz/ziz_conf_impl.h shares: the conference
// with a counted reference for the call, or the function's error line (format with one %u, the
// id; the id also as the line's numeric id) and an empty handle.
#pragma once

#include "ziz/ziz_conf_core.h"
#include "ziz/ziz_log.h"

namespace Pirol {

inline ZizConfPtr Ziz_ConfImplFind(ZizConfId id, const char *errorLine)
{
    ZizConfPtr c = ZizConfMgr::Locate().FindConf(id);
    if (!c)
        Zos_LogNameStr(ZIZ_LOG_NAME, ZOS_LOG_LEVEL_ERROR, id, errorLine, id);
    return c;
}

} // namespace Pirol

// Declares `c`, the conference of `id`, or returns `fail` after the error line.
#define ZIZ_CONF_FIND(c, id, errorLine, fail)                        \
    Pirol::ZizConfPtr c = Pirol::Ziz_ConfImplFind((id), (errorLine)); \
    if (!c)                                                           \
    return fail
