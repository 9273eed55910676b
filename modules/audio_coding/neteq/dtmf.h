// Telephone events (RFC 4733) inside NetEQ: the small event queue filled at
// insertion and read by the MCU every 10 ms, and the two-tone generator of
// the signal side. Not thread-safe.
#pragma once

#include <cstdint>

namespace ruvedor {

enum { kDtmfQueueSize = 4 };

struct dtmf_inst_t_ {
    int16_t MaxPLCtime;    // timestamp tolerance: 560 x rate factor
    int16_t CurrentPLCtime;
    int16_t EventQueue[kDtmfQueueSize];      // -1 empty
    int16_t EventQueueVolume[kDtmfQueueSize];
    int16_t EventQueueEnded[kDtmfQueueSize];
    uint32_t EventQueueStartTime[kDtmfQueueSize];
    uint32_t EventQueueEndTime[kDtmfQueueSize];
    int16_t EventBufferSize;
    int16_t framelen;      // 80, 160, 320, 480
};

struct dtmf_tone_inst_t_ {
    int16_t reinit;
    int16_t oldOutputLow[2];
    int16_t oldOutputHigh[2];
};

int RuveDorNetEQ_DtmfDecoderInit(dtmf_inst_t_* q, uint16_t fs, int16_t maxPlcTime);
int RuveDorNetEQ_DtmfInsertEvent(dtmf_inst_t_* q, const uint8_t* payload, int16_t len,
                                 uint32_t timeStamp);
int16_t RuveDorNetEQ_DtmfDecode(dtmf_inst_t_* q, int16_t* event, int16_t* volume, uint32_t now);
// `count` -1 makes one 10 ms frame.
int16_t RuveDorNetEQ_DTMFGenerate(dtmf_tone_inst_t_* g, int16_t event, int16_t volume,
                                  int16_t* out, uint16_t fs, int16_t count);

// Tables (Q14): 2cos(2 pi f / fs) and sin(2 pi f / fs) at 8 kHz, and the levels.
extern const int16_t RuveDorNetEQ_dtfm_aTbl8Khz[8];
extern const int16_t RuveDorNetEQ_dtfm_yInitTab8Khz[8];
extern const int16_t RuveDorNetEQ_dtfm_dBm0[37];

} // namespace ruvedor
