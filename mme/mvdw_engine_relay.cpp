// Capture sources attached to a stream, relays of received video, the send
// modes, layouts and lip sync.
#include "mme/mvdw_engine.h"

void Mvdw_FillRelaySlots(ST_MVD_FUNC_TBL *) {}
