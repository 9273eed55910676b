// The capture table: cameras and file players shared by the streams, file
// play as a camera, locally or as RTP, and the file queries.
#include "mme/mvdw_engine.h"

void Mvdw_FillCapSlots(ST_MVD_FUNC_TBL *) {}
