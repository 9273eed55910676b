// The audio file player over a MediaFile; see file_player.h for the contract.
#pragma once

#include <atomic>
#include <memory>

#include "modules/signal_processing/include/resampler.h"
#include "modules/utility/interface/file_player.h"
#include "modules/utility/source/file_media/audio_coder.h"

namespace ruvedor {

class CriticalSectionWrapper;
class MediaFile;
class TempoScaling;
class ThreadWrapper;

class FilePlayerImpl : public FilePlayer {
public:
    FilePlayerImpl(uint32_t instanceId, FileFormats fileFormat, bool shared);
    ~FilePlayerImpl() override;

    int32_t Get10msAudioFromFile(int16_t* outBuffer, int32_t& lengthInSamples,
                                 int32_t frequencyHz, int index) override;
    int32_t Update10msAudio() override;
    int32_t GetEncodedAudioFromFile(int8_t* buffer, int32_t& length) override;
    int32_t RegisterModuleFileCallback(FileCallback* callback) override;
    int32_t StartPlayingFile(const char* fileName, bool loop, uint32_t startPositionMs,
                             float volumeScaling, uint32_t notification, uint32_t stopPositionMs,
                             const CodecInst* codecInst) override;
    int32_t StartPlayingFile(InStream& sourceStream, uint32_t startPositionMs, float volumeScaling,
                             uint32_t notification, uint32_t stopPositionMs,
                             const CodecInst* codecInst) override;
    int32_t StopPlayingFile() override;
    const char* Filename() const override;
    bool IsPlayingFile() const override;
    int32_t GetPlayoutPosition(uint32_t& durationMs) override;
    int32_t AudioCodec(CodecInst& audioCodec) const override;
    int32_t Frequency() const override;
    int32_t SetAudioScaling(float scaleFactor) override;
    int32_t SetAudioPlaySpeed(float speed) override;

protected:
    enum {
        kWorkSamples = 5760,      // decode work area (11520 bytes)
        kOutSamples = 17280,      // output buffer
        kFillLimit = 5760,        // resampled samples stop at this fill
        kCompactPosition = 3840,
        kMaxEncodedFrame = 11520
    };

    // The codec that raw PCM formats are played with; false for others.
    bool RawPcmCodec(CodecInst& codec) const;
    // Decoder setup: the codec from the media file, the decoder registered;
    // publishes the decoder step (negative on failure).
    int32_t SetUpAudioDecoder();
    static bool SetUpThread(void* object);
    // New samples at the output fill level; false when the call must fail,
    // with done set when it ends with what it has (count 0).
    bool ProduceAudio(int32_t frequencyHz, int32_t available, bool& done);
    int32_t ReadPcm(int32_t frequencyHz, int32_t available, int32_t& got);
    int32_t DecodeFrames(int32_t& got);
    void ApplyVolumeAndTempo(int16_t* samples, int32_t& count, int32_t frequencyHz);
    void Compact(int index, int32_t justRead);

    const uint32_t instanceId_;
    const FileFormats fileFormat_;
    MediaFile* mediaFile_;
    // The audio position (10 ms per block delivered) and the pause state are
    // read by the video player's thread without the audio lock.
    std::atomic<uint32_t> positionMs_{0};
    std::atomic<bool> paused_{false};  // video player only
    std::atomic<int32_t> framesToProceed_{0};
    int16_t work_[kWorkSamples];
    int8_t encoded_[kMaxEncodedFrame + 1];
    int16_t out_[kOutSamples];
    int32_t fill_ = 0;
    int32_t readPosition_[2] = {0, 0};
    CodecInst codec_{};
    AudioCoder coder_;
    std::unique_ptr<AudioFrame> decoded_;  // large: not on the audio thread's stack
    // Samples per 10 ms of the codec: 0 while the decoder is set up,
    // negative when that failed. Written by the setup thread.
    std::atomic<int32_t> decoderStep_{0};
    int32_t accumulated_ = 0;
    ThreadWrapper* setupThread_ = nullptr;
    Resampler resampler_;
    float volume_ = 1.0f;
    const bool shared_;
    float speed_ = 1.0f;
    std::unique_ptr<TempoScaling> tempo_;
    int32_t tempoBalance_ = 0;  // samples changed beyond the speed's target so far
    CriticalSectionWrapper* lock_;
};

} // namespace ruvedor
