// What a video channel's receive description is written from: its sockets,
// RTCP feedback, receive codecs in the order written, FEC and RTX payload
// types and header extensions. ViEChannel::ReadReceiveDescription fills it
// from the channel's modules; ViEChannel::WriteReceiveDescription turns it
// into the SDP media section. A plain value, used on one thread.
#pragma once

#include <cstdint>
#include <utility>
#include <vector>

#include "modules/interface/common_types.h"

namespace ruvedor {

struct ViEReceiveDescription {
    bool external_transport = false;   // no address lines then
    uint16_t rtp_port = 9;
    uint16_t rtcp_port = 9;
    char address[64] = "0.0.0.0";
    bool rtcp = false;                 // RTCP on: the feedback lines are written
    bool rtcp_mux = false;
    bool tmmbr = false;
    int key_frame_method = 0;          // KeyFrameRequestMethod, 0 for none
    bool nack = false;
    std::vector<VideoCodec> codecs;
    int red_payload_type = -1;         // -1: not received
    int ulpfec_payload_type = -1;
    std::vector<std::pair<int, const char*>> extensions;   // id, URI
    std::vector<std::pair<int, int>> rtx;                  // RTX, associated payload type
};

} // namespace ruvedor
