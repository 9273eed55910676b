// What the local conference mix keeps per voice channel. Used only on the
// capture thread by the transmit mixer; the lists are rebuilt every block
// and hold at most one entry per channel of the engine.
#pragma once

#include <cstdint>

#include "voice_engine/main/source/voice_engine_defines.h"

namespace ruvedor {
namespace voe {

class Channel;

struct ConferenceMember {
    enum MixingState : int32_t { kStays = 0, kRampIn = 1, kRampOut = 2 };

    // Fixed-size list of channels; Push puts an entry at the front.
    struct List {
        Channel* items[kVoiceEngineMaxNumOfChannels];
        int count = 0;
        void Clear() { count = 0; }
        void Push(Channel* channel)
        {
            if (count == kVoiceEngineMaxNumOfChannels)
                return;
            for (int i = count; i > 0; --i)
                items[i] = items[i - 1];
            items[0] = channel;
            ++count;
        }
    };

    uint8_t selected = 0;  // an active speaker in the previous block
    int32_t mixingState = kStays;
    uint32_t smoothedEnergy = 0;
    List mixIn;    // active speakers mixed into this channel's send frame
    List rampOut;  // speakers that just left, ramped out into it once
};

} // namespace voe
} // namespace ruvedor
