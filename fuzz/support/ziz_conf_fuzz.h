// Set-up of the conference fuzz targets: the OS layer quiet and started, the conference manager
// initialised and one conference without a room in its table; aborts when any of it fails.
#pragma once

#include <stdlib.h>

#include "fuzz/support/ziz_fuzz.h"
#include "ziz/ziz_conf_core.h"

namespace wexo::fuzz {

inline Pirol::ZizConfPtr zizConfSetUp()
{
    zizQuietSetUp();
    if (Pirol::ZizConfMgr::Locate().Init() != 0)
        abort();
    Pirol::ZizConfPtr c = Pirol::ZizConfMgr::Locate().GetConf();
    if (!c)
        abort();
    return c;
}

} // namespace wexo::fuzz
