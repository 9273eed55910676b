// The video streams: opening in the IP, E, EN, EL and ER forms, start and
// stop, send and receive switches, suspend and resume, close.
#include "mme/mvdw_engine.h"

void Mvdw_FillStrmSlots(ST_MVD_FUNC_TBL *) {}
