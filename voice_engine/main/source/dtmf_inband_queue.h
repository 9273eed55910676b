// Up to 20 in-band DTMF tones waiting to be sent, oldest first. Every
// operation takes the queue's lock (added from application threads, taken
// on the audio path).
#pragma once

#include <cstdint>

#include "system_wrappers/interface/critical_section_wrapper.h"

namespace ruvedor {

class DtmfInbandQueue {
public:
    explicit DtmfInbandQueue(int32_t id);
    virtual ~DtmfInbandQueue();

    // -1 with 20 tones queued.
    int AddDtmf(uint8_t dtmfKey, uint16_t len, uint8_t level);
    // The oldest event code with its length and attenuation, removed; -1
    // when empty.
    int8_t NextDtmf(uint16_t* len, uint8_t* level);
    bool PendingDtmf();
    void ResetDtmf();

private:
    enum { kDtmfInbandMax = 20 };

    int32_t _id;
    CriticalSectionWrapper& _DtmfCritsect;
    uint8_t _nextEmptyIndex;
    uint8_t _DtmfKey[kDtmfInbandMax];
    uint16_t _DtmfLen[kDtmfInbandMax];
    uint8_t _DtmfLevel[kDtmfInbandMax];
};

} // namespace ruvedor
