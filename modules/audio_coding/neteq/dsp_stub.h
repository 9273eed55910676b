// A scripted stand-in for NetEQ's signal side until the real one lands: each
// call posts the DSP state to the MCU, runs the MCU synchronously and then
// "plays" exactly what the instruction says, keeping only timestamps and
// sample counts (decoders are called when the record has one). Tests and
// tools use it to drive the packet side call by call. Not thread-safe.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "modules/audio_coding/neteq/mcu.h"

namespace ruvedor {

enum { kDspStubMessageWords = 17000 };

struct RuveDorNetEQ_DspStub {
    MCUInst_t* mcu;
    uint16_t toMcu[kDspMsgWords];
    uint16_t fromMcu[kDspStubMessageWords];
    uint32_t bufferEndTs;   // timestamp at the end of the audio not yet played
    int32_t samplesLeft;    // audio decoded or generated but not yet played
    uint16_t fs;
    int lastMode;
    int16_t frameLen;       // samples of the last decoded payload
    int mdFlag;             // reported as the multiple-description flag
    bool haveDecoder;
    CodecFuncInst_t_ decoder;
    void* cngDecoder;
    // What the last call did.
    uint16_t instruction;   // bits 12-15 of word 0
    uint16_t command;       // bits 8-11
    int32_t jump;
    int payloads;
    int32_t decoded;
    int dtmfEvent;          // -1 none
    int dtmfVolume;
};

void RuveDorNetEQ_DspStubInit(RuveDorNetEQ_DspStub* dsp, MCUInst_t* mcu, uint16_t fs);
// One 10 ms call: the MCU's result (0 or its negative code).
int RuveDorNetEQ_DspStubCall(RuveDorNetEQ_DspStub* dsp);

// A decoder that only knows how long its frames are: the samples of a payload
// follow from the kind's split rule at the given rate; output is silence.
struct RuveDorNetEQ_LengthDecoder {
    RuveDorNetEQDecoder kind;
    uint16_t fs;
};
int16_t RuveDorNetEQ_LengthDecode(void* state, const int16_t* encoded, int16_t lenBytes,
                                  int16_t* decoded, int16_t* speechType);

struct RuveDorCngDecInst;

// The decoders of a stub-driven instance, owned together: a length-only
// decoder per kind, and for comfort noise a real comfort-noise decoder with no
// functions, as the coding module registers it (the stub hands it the SID
// payloads, so any other state there would be read as one).
class RuveDorNetEQ_StubDecoders {
public:
    RuveDorNetEQ_StubDecoders() = default;
    RuveDorNetEQ_StubDecoders(const RuveDorNetEQ_StubDecoders&) = delete;
    RuveDorNetEQ_StubDecoders& operator=(const RuveDorNetEQ_StubDecoders&) = delete;
    ~RuveDorNetEQ_StubDecoders();
    // The database's result; -1 when the comfort-noise decoder cannot start.
    int Add(CodecDbInst_t* db, RuveDorNetEQDecoder kind, int16_t payloadType, uint16_t fs);

private:
    std::vector<std::unique_ptr<RuveDorNetEQ_LengthDecoder>> lengths_;
    RuveDorCngDecInst* cng_ = nullptr;   // the database keeps one comfort-noise entry for every rate
};

} // namespace ruvedor
