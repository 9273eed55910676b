// The signal side (DSP) of a NetEQ instance: decoding, the speech buffer and
// the signal operations (normal, merge, expand, accelerate, pre-emptive
// expand, comfort noise, DTMF tones), run once per 10 ms output call.
// Not thread-safe: one instance is used by one thread at a time.
#pragma once

#include <cstdint>

#include "modules/audio_coding/codecs/cng/cng.h"
#include "modules/audio_coding/neteq/dtmf.h"
#include "modules/audio_coding/neteq/mcu.h"

namespace ruvedor {

// Sizes in samples, except the last, which counts words. The factor 6 is the ratio of 48 kHz to 8
// kHz. The speech buffer and expand vectors are embedded in the structs below, so changing these
// values changes the instance size.
enum {
    kSpeechBufMax = 565 * 6,
    kExpandVecMax = 126 * 6,
    kMaxDecodedSamples = 5760,
    kMaxOutputSamples = 6480,
    kDspMessageWords = 17000
};

// Voice-detector callbacks are plain function pointers, so each takes its detector's state as an
// explicit first argument.
typedef int (*RuveDorNetEQ_VADInitFn)(void* state);
typedef int (*RuveDorNetEQ_VADSetModeFn)(void* state, int mode);
typedef int (*RuveDorNetEQ_VADFn)(void* state, int16_t fs, const int16_t* samples, int16_t count);

// Binds a detector's state to its callbacks; VADState must be the kind of object those functions
// expect, as void* hides any mismatch from the compiler.
struct PostDecodeVAD_t_ {
    void* VADState;
    int16_t VADEnabled;
    int32_t VADMode;
    int16_t VADDecision;     // 1 active
    int16_t SIDintervalCounter;
    RuveDorNetEQ_VADInitFn initFunction;
    RuveDorNetEQ_VADSetModeFn setmodeFunction;
    RuveDorNetEQ_VADFn VADFunction;
};

// State that has to survive from one expand call to the next, so that a longer gap continues the
// same synthetic signal.
struct ExpandInst_t_ {
    int16_t w16_overlap;
    int16_t w16_consecExp;
    // Seven coefficients against six state values: a sixth-order filter whose leading coefficient
    // needs no stored sample.
    int16_t w16_arFilter[7];
    int16_t w16_arFilterState[6];
    int16_t w16_arGain;
    int16_t w16_arGainScale;
    int16_t w16_vFraction;       // voice mix factor
    int16_t w16_currentVFraction;
    // Two vectors, each with room for kExpandVecMax samples.
    int16_t pw16_expVecs[2][kExpandVecMax];
    int16_t w16_lags[3];
    int16_t w16_maxLag;
    int16_t w16_lagsDirection;
    int16_t w16_lagsPosition;
    int16_t w16_expandMuteFactor;
    int16_t w16_stopMuting;
    int16_t w16_onset;
    int16_t w16_muteSlope;
};

// Background-noise model: signal energy plus a filter that shapes noise. Ten state values go with
// eleven coefficients, so the two arrays must be resized together.
struct BGNInst_t_ {
    int32_t w32_energy;
    int32_t w32_energyMax;
    int32_t w32_energyUpdate;
    int32_t w32_energyUpdateLow;
    int16_t pw16_filterState[10];
    int16_t pw16_filter[11];
    int16_t w16_mutefactor;
    int16_t w16_scale;
    int16_t w16_scaleShift;
    int16_t w16_initialized;
    int32_t bgnMode;
};

// Unsigned 32-bit counts that wrap to zero on overflow.
struct DSPStats_t_ {
    uint32_t expandLength;
    uint32_t preemptiveLength;
    uint32_t accelerateLength;
    uint32_t expandedVoiceSamples;
    uint32_t expandedNoiseSamples;
};

struct DSPInst_t_ {
    uint16_t* pw16_readAddress;   // MCU-to-DSP message
    uint16_t* pw16_writeAddress;  // DSP-to-MCU message
    // Being a self pointer, it goes stale when the struct is copied or moved in memory and must
    // then be set again.
    void* main_inst;              // self pointer
    int16_t millisecondsPerCall;
    int16_t timestampsPerCall;
    // curPosition and endPosition index this array and must stay within kSpeechBufMax. The
    // comfort-noise cross-fade also writes just before the play position, so that position needs
    // at least 5 samples per 8 kHz of rate in front of it.
    int16_t speechBuffer[kSpeechBufMax];
    int32_t curPosition;          // play position
    int32_t endPosition;          // buffer end
    // RTP-style 32-bit timestamps wrap, so they should be compared by their difference and not by
    // size.
    uint32_t endTimestamp;
    uint32_t videoSyncTimestamp;  // last played timestamp
    // Unsigned because 48000 exceeds the int16_t range.
    uint16_t fs;
    int16_t w16_frameLen;
    uint16_t w16_mode;
    int16_t w16_muteFactor;       // normal-output gain
    int16_t* pw16_speechHistory;
    int16_t w16_speechHistoryLen;
    uint16_t w16_seedInc;
    uint32_t uw16_seed;
    int16_t ExpandAheadSamples;   // samples expanded ahead
    // Same type that RuveDorNetEQ_DbGetPtrs fills in; a failed lookup there zeroes it, so its
    // function pointers can be null.
    CodecFuncInst_t_ codec_ptr_inst;
    uint32_t decoderStartTs;
    void* CNG_Codec_inst;
    dtmf_tone_inst_t_ DTMFInst;
    int32_t dtmfReach;
    PostDecodeVAD_t_ VADInst;
    ExpandInst_t_ ExpandInst;
    BGNInst_t_ BGNInst;
    DSPStats_t_ statInst;
    MasterSlaveInfo* msInfo;
    int16_t errorCode;
    int16_t msState;
    int16_t dtmfRestart;          // the tone generator restarts at the next tone
};

// The whole instance: the signal half followed by the packet half.
struct MainInst_t {
    // As the first member it starts at the same address as the whole instance; putting anything
    // before it ends that.
    DSPInst_t_ DSPinst;
    MCUInst_t MCUinst;
    int16_t ErrorCode;
    int16_t masterSlave;
};

int RuveDorNetEQ_RecOutInternal(DSPInst_t_* dsp, int16_t* out, int16_t* len, int16_t bgnOnly);
int RuveDorNetEQ_DSPInit(DSPInst_t_* dsp, uint16_t fs);
int RuveDorNetEQ_InitVAD(PostDecodeVAD_t_* vad, uint16_t fs);
int RuveDorNetEQ_SetVADModeInternal(PostDecodeVAD_t_* vad, int mode);
int RuveDorNetEQ_FlushSpeechBuffer(DSPInst_t_* dsp);
int RuveDorNetEQ_ClearInCallStats(DSPInst_t_* dsp);
int RuveDorNetEQ_ClearPostCallStats(DSPInst_t_* dsp);
int16_t RuveDorNetEQ_CalcFsMult(uint16_t fs);

// Expand and background noise.
int RuveDorNetEQ_Expand(DSPInst_t_* dsp, int16_t* out, int16_t* len, int16_t bgnOnly);
int RuveDorNetEQ_GenerateBGN(DSPInst_t_* dsp, int16_t* out, int16_t len);
void RuveDorNetEQ_BGNUpdate(DSPInst_t_* dsp);
int RuveDorNetEQ_Correlator(DSPInst_t_* dsp, const int16_t* history, int len, int16_t* corr, int16_t* scale);
int RuveDorNetEQ_DownSampleTo4kHz(const int16_t* in, int len, uint16_t fs, int16_t* out, int outLen,
                                  int compensateDelay);
int RuveDorNetEQ_PeakDetection(int16_t* data, int len, int nPeaks, int16_t fsMult, int16_t* pos,
                               int16_t* val);
int RuveDorNetEQ_PrblFit(const int16_t* y, int16_t* pos, int16_t* val, int16_t fsMult);
int RuveDorNetEQ_MinDistortion(const int16_t* x, int minLag, int maxLag, int len, int32_t* dist);
// The seed is passed by pointer so the generator can carry its state from one call to the next.
void RuveDorNetEQ_RandomVec(uint32_t* seed, int16_t* out, int count, int16_t inc);

// Normal, merge and time scaling.
int RuveDorNetEQ_Normal(DSPInst_t_* dsp, int16_t* in, int len, int16_t* out, int16_t* outLen);
// Like RuveDorNetEQ_Normal, this takes a writable input, so callers must not count on `in` being
// unchanged. The time-scaling functions below take it as const.
int RuveDorNetEQ_Merge(DSPInst_t_* dsp, int16_t* in, int len, int16_t* out, int16_t* outLen);
int RuveDorNetEQ_Accelerate(DSPInst_t_* dsp, const int16_t* in, int len, int16_t* out, int16_t* outLen,
                            int16_t bgnOnly);
int RuveDorNetEQ_PreEmptiveExpand(DSPInst_t_* dsp, const int16_t* in, int len, int oldLen, int16_t* out,
                                  int16_t* outLen, int16_t bgnOnly);
void RuveDorNetEQ_MixVoiceUnvoice(int16_t* out, const int16_t* a, const int16_t* b, int16_t* factor,
                                  int16_t step, int n);
// Works in place on x, whereas RuveDorNetEQ_UnmuteSignal reads a const input and takes its gain by
// pointer, which lets the gain continue into the next block.
void RuveDorNetEQ_MuteSignal(int16_t* x, int16_t slope, int n);
void RuveDorNetEQ_UnmuteSignal(const int16_t* in, int16_t* factor, int16_t* out, int16_t slope, int n);

// Comfort noise of one call.
int RuveDorNetEQ_Cng(DSPInst_t_* dsp, int16_t* out, int len);

// The explicit extern is required because const objects at namespace scope have internal linkage
// by default. The definitions must see these declarations and keep the same array sizes.
extern const int16_t RuveDorNetEQ_kRandnTbl[256];
extern const int16_t RuveDorNetEQ_kMixFractionFuncTbl[4];
extern const int16_t RuveDorNetEQ_k1049div[7];
extern const int16_t RuveDorNetEQ_k2097div[7];
extern const int16_t RuveDorNetEQ_k5243div[7];
extern const int16_t RuveDorNetEQ_kPrblCf[17][3];
extern const int16_t RuveDorNetEQ_kDownsample8kHzTbl[3];
extern const int16_t RuveDorNetEQ_kDownsample16kHzTbl[5];
extern const int16_t RuveDorNetEQ_kDownsample32kHzTbl[7];
extern const int16_t RuveDorNetEQ_kDownsample48kHzTbl[7];

} // namespace ruvedor
