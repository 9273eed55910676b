// Helpers of the H.264/H.265 codec tests: Annex-B streams cut into NAL units,
// and pictures built as payload fragments the way the receive side hands
// them to a decoder.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "modules/interface/module_common_types.h"

namespace wexo::test {

using Bytes = std::vector<uint8_t>;

// The NAL units of an Annex-B stream (3- or 4-byte start codes).
inline std::vector<Bytes> SplitAnnexB(const std::string& s)
{
    std::vector<Bytes> units;
    size_t i = s.find(std::string("\0\0\1", 3));
    while (i != std::string::npos) {
        size_t j = s.find(std::string("\0\0\1", 3), i + 3);
        std::string u = s.substr(i + 3, j == std::string::npos ? std::string::npos : j - i - 3);
        while (j != std::string::npos && !u.empty() && u.back() == 0)
            u.pop_back();
        units.emplace_back(u.begin(), u.end());
        i = j;
    }
    return units;
}

// One picture as payload fragments in one buffer.
struct Fragments {
    Bytes buffer;
    ruvedor::RTPFragmentationHeader header;

    Fragments() = default;
    explicit Fragments(const std::vector<Bytes>& payloads)
    {
        for (const Bytes& p : payloads)
            Add(p);
    }
    void Add(const Bytes& payload)
    {
        uint16_t i = header.fragmentationVectorSize;
        header.SetCapacity(static_cast<uint16_t>(i + 1));
        header.fragmentationOffset[i] = static_cast<uint32_t>(buffer.size());
        header.fragmentationLength[i] = static_cast<uint32_t>(payload.size());
        header.fragmentationVectorSize = static_cast<uint16_t>(i + 1);
        buffer.insert(buffer.end(), payload.begin(), payload.end());
    }
    ruvedor::EncodedImage Image(uint32_t frameType = ruvedor::kDeltaFrame, bool complete = true,
                                uint32_t timeStamp = 0)
    {
        ruvedor::EncodedImage e;
        e.buffer = buffer.data();
        e.length = e.size = static_cast<uint32_t>(buffer.size());
        e.completeFrame = complete;
        e.frameType = frameType;
        e.timeStamp = timeStamp;
        return e;
    }
};

} // namespace wexo::test
