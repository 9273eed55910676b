// The RTP/RTCP module of one media stream.
#pragma once

#include "modules/interface/module.h"
#include "modules/rtp_rtcp/interface/rtp_rtcp_defines.h"

namespace ruvedor {

class RtpRtcp : public Module {
public:
    // The SDP extmap URI of a header-extension type: "" for types without a
    // published name among 0..9, null for 10..12 and anything else.
    static const char* RTPExtensionURI(RTPExtensionType type);

protected:
    ~RtpRtcp() override {}
};

} // namespace ruvedor
