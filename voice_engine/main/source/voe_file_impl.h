// VoEFile of the voice engine object, on the engine's shared data. It owns
// the engine-wide two-way file player and call recorder, which both mixers
// read; its lock serialises their start, stop and replacement. The end
// reports of that player and recorder arrive on their threads, possibly
// from inside a mixer's read that holds the mixer's file lock, so they take
// no lock: they only clear atomic flags and tell the observer, and never
// touch a player or recorder.
#pragma once

#include <atomic>
#include <mutex>

#include "modules/utility/interface/file_player.h"
#include "modules/utility/interface/file_recorder.h"
#include "voice_engine/main/interface/voe_file.h"
#include "voice_engine/main/source/ref_count.h"
#include "voice_engine/main/source/shared_data.h"

namespace ruvedor {

namespace voe {
class Channel;
class ScopedChannel;
} // namespace voe

class VoEFileImpl : public VoEFile, public FileCallback, public voe::RefCount, public virtual voe::SharedData {
public:
    int Release() override;
    int RegisterObserver(int channel, VoEFileObserver* observer) override;
    int StartPlayingRtpFile(int channel, const char* fileNameUTF8) override;
    int StopPlayingRtpFile(int channel) override;
    int PausePlayingRtpFile(int channel, bool pause) override;
    int StartPlayingFileLocally(int channel, const char* fileNameUTF8, bool loop, FileFormats format,
                                float volumeScaling, int startPointMs, int stopPointMs) override;
    int StartPlayingFileLocally(int channel, InStream* stream, FileFormats format, float volumeScaling,
                                int startPointMs, int stopPointMs) override;
    int StopPlayingFileLocally(int channel) override;
    int StartPlayingFileLocally(InStream* stream, FileFormats format, float volumeScaling, int startPointMs,
                                int stopPointMs) override;
    int StopPlayingFileLocally() override;
    int IsPlayingFileLocally(int channel) override;
    int ScaleLocalFilePlayout(int channel, float scale) override;
    int SetLocalFilePlayoutSpeed(int channel, float speed) override;
    int SetLocalFilePlayoutVolume(int channel, float volume) override;
    int PausePlayingFileLocally(int channel, bool state) override;
    int StartPlayingFileAsMicrophone(int channel, const char* fileNameUTF8, bool loop, bool mixWithMicrophone,
                                     FileFormats format, float volumeScaling, int startPointMs,
                                     int stopPointMs) override;
    int StartPlayingFileAsMicrophone(int channel, InStream* stream, bool mixWithMicrophone, FileFormats format,
                                     float volumeScaling, int startPointMs, int stopPointMs) override;
    int StopPlayingFileAsMicrophone(int channel) override;
    int SuspendPlayingFileAsMicrophone(int channel, bool state) override;
    int StartSendingFile(int channel, const char* fileNameUTF8, bool loop, FileFormats format) override;
    int StartPlayingFile(int channel, const char* fileNameUTF8, bool loop, bool mixWithMicrophone,
                         FileFormats format, float volumeScaling) override;
    int StopPlayingFile(int channel) override;
    int PausePlayingFile(int channel, bool pause) override;
    int SetPlayingFileSpeed(int channel, float speed) override;
    int GetPlayingFilePosition(int channel, int& positionMs) override;
    int StopSendingFile(int channel) override;
    int IsPlayingFileAsMicrophone(int channel) override;
    int ScaleFileAsMicrophonePlayout(int channel, float scale) override;
    int SetFileAsMicrophonePlayoutSpeed(int channel, float speed) override;
    int StartRecordingPlayout(int channel, const char* fileNameUTF8, CodecInst* compression,
                              int maxSizeBytes) override;
    int StopRecordingPlayout(int channel) override;
    int PauseRecordingPlayout(int channel, bool pause) override;
    int StartRecordingPlayout(int channel, OutStream* stream, CodecInst* compression) override;
    int StartRecordingMicrophone(const char* fileNameUTF8, CodecInst* compression, int maxSizeBytes) override;
    int StartRecordingMicrophone(OutStream* stream, CodecInst* compression) override;
    int StopRecordingMicrophone() override;
    int PauseRecordingMicrophone(bool pause) override;
    int StartRecordingCall(int channel, const char* fileNameUTF8, CodecInst* compression,
                           int maxSizeBytes) override;
    int StartRecordingCall(int channel, OutStream* stream, CodecInst* compression) override;
    int StopRecordingCall(int channel) override;
    int PauseRecordingCall(int channel, bool pause) override;
    int GetFileDuration(const char* fileNameUTF8, int& durationMs, FileFormats format) override;
    int GetPlaybackPosition(int channel, int& positionMs) override;
    int GetSndSendPlayPosition(int channel, int& positionMs) override;
    int ConvertPCMToWAV(const char* fileNameInUTF8, const char* fileNameOutUTF8) override;
    int ConvertPCMToWAV(InStream* streamIn, OutStream* streamOut) override;
    int ConvertWAVToPCM(const char* fileNameInUTF8, const char* fileNameOutUTF8) override;
    int ConvertWAVToPCM(InStream* streamIn, OutStream* streamOut) override;
    int ConvertPCMToCompressed(const char* fileNameInUTF8, const char* fileNameOutUTF8,
                               CodecInst* compression) override;
    int ConvertPCMToCompressed(InStream* streamIn, OutStream* streamOut, CodecInst* compression) override;
    int ConvertCompressedToPCM(const char* fileNameInUTF8, const char* fileNameOutUTF8) override;
    int ConvertCompressedToPCM(InStream* streamIn, OutStream* streamOut) override;
    int ConvertWAVToCompressed(const char* fileNameInUTF8, const char* fileNameOutUTF8,
                               CodecInst* compression) override;
    int ConvertCompressedToWAV(const char* fileNameInUTF8, const char* fileNameOutUTF8) override;

    // FileCallback of the engine-wide player and recorder.
    void PlayNotification(int32_t id, const char* fileName, uint32_t durationMs) override;
    void RecordNotification(int32_t id, const char* fileName, uint32_t durationMs) override;
    void PlayFileEnded(int32_t id, const char* fileName, int32_t status) override;
    void RecordFileEnded(int32_t id, const char* fileName, int32_t status) override;

protected:
    VoEFileImpl();
    ~VoEFileImpl() override;

private:
    int32_t TraceIdEngine() const;
    bool Initialized();
    voe::Channel* Find(voe::ScopedChannel& sc, const char* notFound);
    // The device playout on for engine-wide playing; -1 when it will not start.
    int EnsurePlayout();
    void StopPlayoutIfIdle();
    int EnsureRecording(const char* initMessage, const char* startMessage);
    int StartEngineCallRecording(const char* fileName, OutStream* stream, CodecInst* compression);
    void ReleaseEnginePlayer();
    void ReleaseEngineRecorder();
    // The shared loop of the conversions; -1 when any write failed.
    int Convert(const char* name, const char* fileIn, InStream* streamIn, FileFormats formatIn, const char* fileOut,
                OutStream* streamOut, FileFormats formatOut, const CodecInst& codec);

    std::mutex _fileLock;
    FileRecorder* _fileCallRecorderPtr = nullptr;
    std::atomic<bool> _fileCallRecording{false};
    FilePlayer* _filePlayerPtr = nullptr;
    std::atomic<bool> _filePlaying{false};
    std::atomic<VoEFileObserver*> _fileObserverPtr{nullptr};
};

} // namespace ruvedor
