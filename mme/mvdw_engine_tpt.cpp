// The transport, protection and enhancement settings of a stream.
#include "mme/mvdw_engine.h"

void Mvdw_FillTptSlots(ST_MVD_FUNC_TBL *) {}
