// The coding module's owner of NetEQ: a master instance and, for stereo, a
// slave; settings fan out to both, packets go to the instance their header
// names, and each playout call pulls 10 ms (interleaved for stereo). Every
// operation runs under the object's lock, so any thread may call.
#pragma once

#include <cstdint>

#include "modules/audio_coding/main/interface/audio_coding_module_typedefs.h"
#include "modules/audio_coding/neteq/neteq.h"
#include "modules/audio_processing/vad/vad.h"
#include "modules/interface/module_common_types.h"
#include "system_wrappers/interface/critical_section_wrapper.h"
#include "system_wrappers/interface/rw_lock_wrapper.h"

namespace ruvedor {

class ACMNetEQ {
public:
    typedef int64_t (*NowMsFn)();
    // `clock` gives monotonic milliseconds; null uses the process's monotonic clock.
    explicit ACMNetEQ(NowMsFn clock = nullptr);
    ~ACMNetEQ();
    ACMNetEQ(const ACMNetEQ&) = delete;
    ACMNetEQ& operator=(const ACMNetEQ&) = delete;

    int32_t Init();
    int32_t AllocatePacketBuffer(const RuveDorNetEQDecoder* decoders, int16_t count);
    int32_t SetExtraDelay(int32_t ms);
    int32_t GetExtraDelay(int32_t& ms) const;
    int32_t SetBufferSize(int32_t packets);
    int32_t GetBufferSize(int32_t& packets) const;
    int32_t SetAVTPlayout(bool enable);
    bool AVTPlayout() const;
    int32_t CurrentSampFreqHz() const;
    int32_t SetPlayoutMode(AudioPlayoutMode mode);
    AudioPlayoutMode PlayoutMode() const;
    int32_t NetworkStatistics(ACMNetworkStatistics* stats) const;
    int32_t RecIn(const uint8_t* payload, int32_t length, const RuveDorRTPHeader& header);
    int32_t RecOut(AudioFrame& frame);
    int32_t AddCodec(RuveDorNetEQ_CodecDef* def, bool toMaster = true);
    int32_t RemoveCodec(RuveDorNetEQDecoder kind, bool isStereo = false);
    int32_t SetVADMode(ACMVADMode mode);
    ACMVADMode VADMode() const;
    int32_t FlushBuffers();
    int32_t SetBackgroundNoiseMode(ACMBackgroundNoiseMode mode);
    int32_t BackgroundNoiseMode(ACMBackgroundNoiseMode& mode);
    int32_t SetAMRDecoderPackingFormat(int format);
    void SetUniqueId(int32_t id);
    int32_t PlayoutTimestamp(uint32_t& timestamp);
    int32_t AddSlave(const RuveDorNetEQDecoder* decoders, int16_t count);
    void SetReceivedStereo(bool stereo);
    uint8_t NumSlaves() const;
    int32_t GetNackList(uint16_t* list, uint16_t& count);
    RWLockWrapper* DecodeLock() const { return decodeLock_; }

private:
    int16_t InitByIdxSafe(int idx);
    int16_t EnableVADByIdxSafe(int idx);
    int16_t AllocatePacketBufferByIdxSafe(const RuveDorNetEQDecoder* decoders, int16_t count, int idx);
    void LogError(const char* fn, int idx) const;
    int64_t NowMs() const;
    void FreeInstance(int idx);

    void* inst_[2] = {nullptr, nullptr};
    void* instMem_[2] = {nullptr, nullptr};
    void* netEqPacketBuffer_[2] = {nullptr, nullptr};
    int32_t id_ = 0;
    float currentSampFreqKHz_ = 8.0f;
    bool avtPlayout_ = false;
    AudioPlayoutMode playoutMode_ = voice;
    CriticalSectionWrapper* netEqCritSect_;
    int64_t lastRecOutMs_ = 0;
    RuveDorVadInst* ptrVADInst_[2] = {nullptr, nullptr};
    bool vadStatus_ = false;
    ACMVADMode vadMode_ = VADNormal;
    RWLockWrapper* decodeLock_;
    bool isInitialized_[2] = {false, false};
    uint8_t numSlaves_ = 0;
    bool receivedStereo_ = false;
    void* masterSlaveInfo_ = nullptr;
    AudioFrame::VADActivity previousAudioActivity_ = AudioFrame::kVadUnknown;
    int32_t extraDelay_ = 0;
    int32_t avtBufferSize_ = 0;  // packet-buffer capacity; 0 = NetEQ's recommendation
    NowMsFn clock_;
    // Arrival clock: running sample count, advanced by elapsed ms x current rate.
    int64_t arrivalLastMs_ = -1;
    double arrivalSamples_ = 0;
};

} // namespace ruvedor
