// A real receiving video coding module that also keeps the payloads handed
// to it, reports a scripted delay and notes the minimum playout delays it
// is given. Built in a file of its own: the coding module's internal
// headers and the RTP module's cannot meet in one file.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace ruvedor {
class VideoCodingModule;
}

namespace wexo::test::vie {

struct VcmRecord {
    std::mutex m;
    std::vector<std::vector<uint8_t>> payloads;
    std::vector<uint16_t> sequenceNumbers;
    std::vector<int> minimumPlayoutDelays;
    std::vector<uint32_t> receiveRtts;   // SetReceiveChannelParameters
    // The send side's rate and protection calls.
    std::vector<std::array<uint32_t, 3>> channelParameters;   // kbit/s, loss, rtt
    std::vector<std::array<int, 4>> protections;              // method, on, low, high
    std::vector<uint16_t> reRegisterPayloadLimits;
    std::string encodeType;   // GetEncodeType's answer when not empty
    std::atomic<int32_t> incomingResult{0};
    std::atomic<int> delay{0};
};

std::unique_ptr<ruvedor::VideoCodingModule> NewRecordingVcm(VcmRecord& record);

} // namespace wexo::test::vie
