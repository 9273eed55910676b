// Media connection elements: the head every media connection carries in the element map.
#include "arc/Client/arc_ac.h"

extern "C" {

void Arc_McDelete(ST_ARC_ENV* pstEnv, ST_ARC_MC* pstMc)
{
    if (!pstEnv || !pstMc)
        return;
    Arc_ElemDelete(pstEnv, &pstMc->stElem);
}

} // extern "C"
