// The codecs of a stream: the codec list, the send codec chosen by payload
// and turned into engine settings, the capacity-probe fallback and the
// encoder names.
#include "mme/mvdw_engine.h"

void Mvdw_FillCdcSlots(ST_MVD_FUNC_TBL *) {}
