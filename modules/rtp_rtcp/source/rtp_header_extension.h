// Map from one-byte header-extension ids (1..14) to extension types, one per
// RTP sender and receiver. Not locked: its owner serialises access.
#pragma once

#include "modules/rtp_rtcp/interface/rtp_rtcp_defines.h"

#include <cstdint>
#include <map>

namespace ruvedor {

enum {
    kRtpOneByteHeaderExtensionId = 0xBEDE,
    kRtpExtensionMinId = 1,
    kRtpExtensionMaxId = 14
};

// Bytes an element of the type takes in the block (0 for audio level, which
// the audio sender writes itself).
uint8_t RtpExtensionLength(RTPExtensionType type);

class RtpHeaderExtensionMap {
public:
    RtpHeaderExtensionMap() {}
    ~RtpHeaderExtensionMap() {}

    // -1 for an id outside 1..14, an id taken by another type, or a type that
    // already has another id (so each type has exactly one id); else 0.
    int32_t Register(RTPExtensionType type, uint8_t id);
    int32_t Deregister(RTPExtensionType type);
    int32_t GetId(RTPExtensionType type, uint8_t* id) const;
    int32_t GetType(uint8_t id, RTPExtensionType* type) const;
    // 0 when no element takes room, else 4 + the elements, rounded up to 4.
    uint16_t GetTotalLengthInBytes() const;
    int32_t Size() const { return static_cast<int32_t>(map_.size()); }
    RTPExtensionType First() const;
    RTPExtensionType Next(RTPExtensionType type) const;
    void GetCopy(RtpHeaderExtensionMap* other) const;
    void Erase() { map_.clear(); }

private:
    struct Entry {
        RTPExtensionType type;
        uint8_t length;
    };
    std::map<uint8_t, Entry> map_;
};

} // namespace ruvedor
