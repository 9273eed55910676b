// A real receiving video coding module that also keeps the payloads handed
// to it, reports a scripted delay and notes the minimum playout delays it
// is given. Built in a file of its own: the coding module's internal
// headers and the RTP module's cannot meet in one file.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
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
    std::atomic<int32_t> incomingResult{0};
    std::atomic<int> delay{0};
};

std::unique_ptr<ruvedor::VideoCodingModule> NewRecordingVcm(VcmRecord& record);

} // namespace wexo::test::vie
