// The engine's ViERTP_RTCP sub-interface.
#pragma once

#include "video_engine/include/vie_rtp_rtcp.h"
#include "video_engine/vie_interface_impl.h"

namespace ruvedor {

class ViERTP_RTCPImpl : public ViEInterfaceImpl<ViERTP_RTCP> {
protected:
    explicit ViERTP_RTCPImpl(ViESharedData* shared_data)
        : ViEInterfaceImpl(shared_data, "ViERTP_RTCPImpl", {"ViERTP_RTCP::Release()", "ViERTP_RTCP release too many times", "ViERTP_RTCP reference count: %d", true})
    {
    }
};

} // namespace ruvedor
