/*
 * Starts and stops an RTP dump through a pointer the caller owns, keeping that pointer null
 * whenever no dump object exists.
 */
#include "video_engine/vie_rtp_dump_control.h"

#include "modules/utility/interface/rtp_dump.h"
#include "system_wrappers/interface/trace.h"
#include "video_engine/vie_defines.h"

namespace ruvedor {

int StartViERtpDump(RtpDump*& dump, const char* file_nameUTF8, int trace_id, const char* createFailText)
{
    // An existing dump is stopped and reused, so a second start switches files without a new
    // object.
    if (dump) {
        dump->Stop();
    } else {
        dump = RtpDump::CreateRtpDump(kViELockLabel, __FILE__, __LINE__);
        if (!dump) {
            Trace::Add(kTraceError, kTraceVideo, trace_id, "%s", createFailText);
            return -1;
        }
    }
    if (dump->Start(file_nameUTF8) != 0) {
        // Destroyed and nulled together, so the next start creates a fresh dump instead of using a
        // dead one.
        RtpDump::DestroyRtpDump(dump, kViELockLabel);
        dump = nullptr;
        Trace::Add(kTraceError, kTraceVideo, trace_id, "StartRTPDump: Failed to start RTP dump");
        return -1;
    }
    return 0;
}

int StopViERtpDump(RtpDump*& dump, int trace_id)
{
    if (!dump)
        return 0;
    // An inactive dump is only traced; it is still destroyed, and the caller still gets 0.
    if (dump->IsActive())
        dump->Stop();
    else
        Trace::Add(kTraceError, kTraceVideo, trace_id, "StopRTPDump: Dump not active");
    RtpDump::DestroyRtpDump(dump, kViELockLabel);
    dump = nullptr;
    return 0;
}

} // namespace ruvedor
