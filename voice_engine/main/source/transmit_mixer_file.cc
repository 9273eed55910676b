// The transmit mixer's files: the file used as the microphone of every
// channel, the engine-wide two-way file it reads with the output mixer, the
// microphone recorder and the microphone side of the engine call recorder.
// A player ends its file from inside a read on the capture thread, which
// already holds the (recursive) file lock; a recorder may end on its own
// thread and then only clears an atomic flag.
#include "system_wrappers/interface/trace.h"
#include "voice_engine/main/source/channel.h"
#include "voice_engine/main/source/channel_manager.h"
#include "voice_engine/main/source/file_helpers.h"
#include "voice_engine/main/source/statistics.h"
#include "voice_engine/main/source/transmit_mixer.h"
#include "voice_engine/main/source/voice_engine_defines.h"

namespace ruvedor {
namespace voe {

namespace {
enum { kMicPlayerOffset = 1024, kMicRecorderOffset = 1025 };
}

int TransmitMixer::StartPlayingFileAsMicrophone(const char* fileName, bool loop, FileFormats format,
                                                int startPosition, float volumeScaling, int stopPosition,
                                                const CodecInst* codecInst)
{
    Trace::Add(kTraceInfo, kTraceVoice, TraceId(),
               "TransmitMixer::StartPlayingFileAsMicrophone(fileNameUTF8[]=%s, loop=%d, format=%d, "
               "volumeScaling=%5.3f, startPosition=%d, stopPosition=%d)",
               fileName ? fileName : "", loop, format, volumeScaling, startPosition, stopPosition);
    return StartMicPlayer(fileName, nullptr, loop, format, startPosition, volumeScaling, stopPosition, codecInst);
}

int TransmitMixer::StartPlayingFileAsMicrophone(InStream* stream, FileFormats format, int startPosition,
                                                float volumeScaling, int stopPosition, const CodecInst* codecInst)
{
    Trace::Add(kTraceInfo, kTraceVoice, TraceId(),
               "TransmitMixer::StartPlayingFileAsMicrophone(format=%d, volumeScaling=%5.3f, startPosition=%d, "
               "stopPosition=%d)",
               format, volumeScaling, startPosition, stopPosition);
    if (!stream) {
        _engineStatisticsPtr->SetLastError(VE_BAD_FILE, kTraceError,
                                           "StartPlayingFileAsMicrophone() NULL as input stream");
        return -1;
    }
    return StartMicPlayer(nullptr, stream, false, format, startPosition, volumeScaling, stopPosition, codecInst);
}

int TransmitMixer::StartMicPlayer(const char* fileName, InStream* stream, bool loop, FileFormats format,
                                  int startPosition, float volumeScaling, int stopPosition,
                                  const CodecInst* codecInst)
{
    CriticalSectionScoped cs(_fileCritSect);
    if (_filePlaying) {
        _engineStatisticsPtr->SetLastError(VE_ALREADY_PLAYING, kTraceWarning,
                                           "StartPlayingFileAsMicrophone() is already playing");
        return 0;
    }
    ReleaseFilePlayer(_filePlayerPtr);
    FilePlayer* player = OpenFilePlayer(*_engineStatisticsPtr, int32_t(_instanceId) + kMicPlayerOffset, format, false,
                                        fileName, stream, loop, startPosition, volumeScaling, stopPosition, codecInst,
                                        "StartPlayingFileAsMicrophone() filePlayer format isnot correct",
                                        stream ? kTraceWarning : kTraceError,
                                        "StartPlayingFile() failed to start file playout");
    if (!player)
        return -1;
    player->RegisterModuleFileCallback(this);
    _filePlayerPtr = player;
    _filePlaying = true;
    _fileSuspended = false;
    return 0;
}

int TransmitMixer::StopPlayingFileAsMicrophone()
{
    Trace::Add(kTraceInfo, kTraceVoice, TraceId(), "TransmitMixer::StopPlayingFileAsMicrophone()");
    CriticalSectionScoped cs(_fileCritSect);
    if (!_filePlaying) {
        _engineStatisticsPtr->SetLastError(VE_INVALID_OPERATION, kTraceWarning,
                                           "StopPlayingFileAsMicrophone() isnot playing");
        return 0;
    }
    if (_filePlayerPtr && _filePlayerPtr->StopPlayingFile() != 0) {
        _engineStatisticsPtr->SetLastError(VE_CANNOT_STOP_PLAYOUT, kTraceError,
                                           "StopPlayingFile() couldnot stop playing file");
        return -1;
    }
    ReleaseFilePlayer(_filePlayerPtr);
    _filePlaying = false;
    return 0;
}

int TransmitMixer::IsPlayingFileAsMicrophone() const { return _filePlaying ? 1 : 0; }

int TransmitMixer::SuspendPlayingFileAsMicrophone(bool suspend)
{
    CriticalSectionScoped cs(_fileCritSect);
    if (!_filePlaying) {
        _engineStatisticsPtr->SetLastError(VE_INVALID_OPERATION, kTraceWarning,
                                           "SuspendPlayingFileAsMicrophone() isnot playing");
        return 0;
    }
    _fileSuspended = suspend;
    return 0;
}

int TransmitMixer::ScaleFileAsMicrophonePlayout(float scale)
{
    CriticalSectionScoped cs(_fileCritSect);
    if (!_filePlaying || !_filePlayerPtr) {
        _engineStatisticsPtr->SetLastError(VE_INVALID_OPERATION, kTraceError,
                                           "ScaleFileAsMicrophonePlayout() isnot playing file");
        return -1;
    }
    if (_filePlayerPtr->SetAudioScaling(scale) != 0) {
        _engineStatisticsPtr->SetLastError(VE_BAD_ARGUMENT, kTraceError, "SetAudioScaling() failed to scale playout");
        return -1;
    }
    return 0;
}

int TransmitMixer::SetFileAsMicrophonePlayoutSpeed(float speed)
{
    CriticalSectionScoped cs(_fileCritSect);
    if (!_filePlaying || !_filePlayerPtr) {
        _engineStatisticsPtr->SetLastError(VE_INVALID_OPERATION, kTraceError,
                                           "SetFileAsMicrophonePlayoutSpeed() isnot playing file");
        return -1;
    }
    if (_filePlayerPtr->SetAudioPlaySpeed(speed) != 0) {
        _engineStatisticsPtr->SetLastError(VE_BAD_ARGUMENT, kTraceError,
                                           "SetFileAsMicrophonePlayoutSpeed() failed to set playout speed");
        return -1;
    }
    return 0;
}

int TransmitMixer::GetSendPlayoutPosition(int& positionMs)
{
    CriticalSectionScoped cs(_fileCritSect);
    if (!_filePlaying || !_filePlayerPtr) {
        _engineStatisticsPtr->SetLastError(VE_INVALID_OPERATION, kTraceError,
                                           "GetSendPlayoutPosition() isnot playing file");
        return -1;
    }
    uint32_t ms = 0;
    if (_filePlayerPtr->GetPlayoutPosition(ms) != 0) {
        _engineStatisticsPtr->SetLastError(VE_BAD_ARGUMENT, kTraceError, "GetSendPlayoutPosition() failed");
        return -1;
    }
    positionMs = int(ms);
    return 0;
}

int TransmitMixer::StartPlayingFile(FilePlayer* player)
{
    CriticalSectionScoped cs(_fileCritSect);
    _sharedFilePlayerPtr = player;
    _sharedFilePaused = false;
    return 0;
}

int TransmitMixer::StopPlayingFile()
{
    CriticalSectionScoped cs(_fileCritSect);
    _sharedFilePlayerPtr = nullptr;
    return 0;
}

int TransmitMixer::PausePlayingFile(bool pause)
{
    CriticalSectionScoped cs(_fileCritSect);
    _sharedFilePaused = pause;
    return 0;
}

int TransmitMixer::RegisterFileObserver(VoEFileObserver* observer)
{
    CriticalSectionScoped cs(_fileCritSect);
    _fileObserverPtr = observer;
    return 0;
}

int TransmitMixer::StartRecordingMicrophone(const char* fileName, const CodecInst* codecInst)
{
    Trace::Add(kTraceInfo, kTraceVoice, TraceId(), "TransmitMixer::StartRecordingMicrophone(fileName=%s)",
               fileName ? fileName : "");
    return StartMicRecorder(fileName, nullptr, codecInst);
}

int TransmitMixer::StartRecordingMicrophone(OutStream* stream, const CodecInst* codecInst)
{
    Trace::Add(kTraceInfo, kTraceVoice, TraceId(), "TransmitMixer::StartRecordingMicrophone(stream)");
    if (!stream) {
        _engineStatisticsPtr->SetLastError(VE_BAD_FILE, kTraceError, "StartRecordingMicrophone() NULL as output stream");
        return -1;
    }
    return StartMicRecorder(nullptr, stream, codecInst);
}

int TransmitMixer::StartMicRecorder(const char* fileName, OutStream* stream, const CodecInst* codecInst)
{
    if (_recordingMicrophone) {
        Trace::Add(kTraceError, kTraceVoice, TraceId(), "StartRecordingMicrophone() is already recording");
        return -1;
    }
    CriticalSectionScoped cs(_fileCritSect);
    ReleaseFileRecorder(_fileRecorderPtr);
    FileRecorder* recorder = OpenFileRecorder(*_engineStatisticsPtr, _instanceId + kMicRecorderOffset, false, fileName,
                                              stream, codecInst, "StartRecordingMicrophone()",
                                              "StartRecordingAudioFile() failed to start file recording");
    if (!recorder)
        return -1;
    recorder->RegisterModuleFileCallback(this);
    _fileRecorderPtr = recorder;
    _recordingMicrophone = true;
    return 0;
}

int TransmitMixer::StopRecordingMicrophone()
{
    Trace::Add(kTraceInfo, kTraceVoice, TraceId(), "TransmitMixer::StopRecordingMicrophone()");
    CriticalSectionScoped cs(_fileCritSect);
    if (!_fileRecorderPtr)
        return 0;
    if (_recordingMicrophone && _fileRecorderPtr->StopRecording() != 0) {
        _engineStatisticsPtr->SetLastError(VE_STOP_RECORDING_FAILED, kTraceError,
                                           "StopRecording(), could not stop recording");
        return -1;
    }
    ReleaseFileRecorder(_fileRecorderPtr);
    _recordingMicrophone = false;
    return 0;
}

int TransmitMixer::PauseRecordingMicrophone(bool pause)
{
    CriticalSectionScoped cs(_fileCritSect);
    if (!_recordingMicrophone || !_fileRecorderPtr) {
        Trace::Add(kTraceWarning, kTraceVoice, TraceId(), "PauseRecordingMicrophone() is not recording");
        return -1;
    }
    return _fileRecorderPtr->SetRecordPause(pause);
}

int TransmitMixer::StartRecordingCall(FileRecorder* recorder)
{
    CriticalSectionScoped cs(_fileCritSect);
    _fileCallRecorderPtr = recorder;
    return 0;
}

int TransmitMixer::StopRecordingCall()
{
    CriticalSectionScoped cs(_fileCritSect);
    _fileCallRecorderPtr = nullptr;
    return 0;
}

void TransmitMixer::PlayNotification(int32_t id, const char*, uint32_t durationMs)
{
    Trace::Add(kTraceInfo, kTraceVoice, TraceId(), "TransmitMixer::PlayNotification(id=%d, durationMs=%u)", id,
               durationMs);
}

void TransmitMixer::RecordNotification(int32_t id, const char*, uint32_t durationMs)
{
    Trace::Add(kTraceInfo, kTraceVoice, TraceId(), "TransmitMixer::RecordNotification(id=%d, durationMs=%u)", id,
               durationMs);
}

void TransmitMixer::PlayFileEnded(int32_t, const char* fileName, int32_t status)
{
    VoEFileObserver* observer;
    {
        CriticalSectionScoped cs(_fileCritSect);
        _filePlaying = false;
        observer = _fileObserverPtr;
    }
    if (observer)
        observer->PlayFileEnded(-1, fileName, status);
    if (_channelManagerPtr) {
        ScopedChannel sc(*_channelManagerPtr);
        void* it = nullptr;
        for (Channel* ch = sc.GetFirstChannel(it); ch; ch = sc.GetNextChannel(it))
            if (ch->Sending())
                ch->SetAudioPlayDuration(0, 0xFFFF);
    }
    Trace::Add(kTraceStateInfo, kTraceVoice, TraceId(), "TransmitMixer::PlayFileEnded() =>file player module is shutdown");
}

void TransmitMixer::RecordFileEnded(int32_t id, const char*, int32_t)
{
    if (id != int32_t(_instanceId) + kMicRecorderOffset)
        return;
    _recordingMicrophone = false;
    Trace::Add(kTraceStateInfo, kTraceVoice, TraceId(),
               "TransmitMixer::RecordFileEnded() => fileRecorder moduleis shutdown");
}

void TransmitMixer::FilesIntoFrame(int mixingFrequency)
{
    CriticalSectionScoped cs(_fileCritSect);
    const bool mix = _mixFileWithMicrophone;
    if (_sharedFilePlayerPtr && !_sharedFilePaused) {
        if (MixOrReplaceWithFile(_audioFrame, _sharedFilePlayerPtr, mixingFrequency, 1, mix, -1) < 0)
            Trace::Add(kTraceWarning, kTraceVoice, TraceId(),
                       "TransmitMixer::MixOrReplaceAudioWithFile() file mixing failed");
    } else if (_filePlaying && !_fileSuspended && _filePlayerPtr) {
        if (MixOrReplaceWithFile(_audioFrame, _filePlayerPtr, mixingFrequency, 0, mix, -1) < 0)
            Trace::Add(kTraceWarning, kTraceVoice, TraceId(),
                       "TransmitMixer::MixOrReplaceAudioWithFile() file mixing failed");
    }
}

void TransmitMixer::RecordFrame()
{
    CriticalSectionScoped cs(_fileCritSect);
    if (_recordingMicrophone && _fileRecorderPtr &&
        _fileRecorderPtr->RecordAudioToFile(_audioFrame, nullptr, 0, true) != 0) {
        Trace::Add(kTraceWarning, kTraceVoice, TraceId(), "TransmitMixer::RecordAudioToFile() file recordingfailed");
        return;
    }
    if (_fileCallRecorderPtr)
        _fileCallRecorderPtr->RecordAudioToFile(_audioFrame, nullptr, 0, true);
}

void TransmitMixer::StopAllFiles()
{
    CriticalSectionScoped cs(_fileCritSect);
    ReleaseFileRecorder(_fileRecorderPtr);
    ReleaseFilePlayer(_filePlayerPtr);
    _recordingMicrophone = false;
    _filePlaying = false;
}

} // namespace voe
} // namespace ruvedor
