// The output mixer's files: the file heard on the speaker only, the
// engine-wide two-way file it reads with the transmit mixer, the playout
// recorder and the playout side of the engine call recorder. A player ends
// its file from inside a read on the playout thread, which already holds
// the (recursive) file lock; a recorder may end on its own thread and then
// only clears an atomic flag.
#include "system_wrappers/interface/trace.h"
#include "voice_engine/main/source/file_helpers.h"
#include "voice_engine/main/source/output_mixer.h"
#include "voice_engine/main/source/statistics.h"
#include "voice_engine/main/source/voice_engine_defines.h"

namespace ruvedor {
namespace voe {

int OutputMixer::StartPlayingFileLocally(InStream* stream, FileFormats format, int startPosition,
                                         float volumeScaling, int stopPosition, const CodecInst* codecInst)
{
    Trace::Add(kTraceInfo, kTraceVoice, TraceId(),
               "OutputMixer::StartPlayingFileLocally(format=%d, volumeScaling=%5.3f, startPosition=%d, "
               "stopPosition=%d)",
               format, volumeScaling, startPosition, stopPosition);
    if (!stream) {
        _engineStatisticsPtr->SetLastError(VE_BAD_FILE, kTraceError, "StartPlayingFileLocally() NULL as input stream");
        return -1;
    }
    CriticalSectionScoped cs(_fileCritSect);
    if (_localFilePlaying) {
        _engineStatisticsPtr->SetLastError(VE_ALREADY_PLAYING, kTraceError,
                                           "StartPlayingFileLocally() is already playing");
        return -1;
    }
    ReleaseFilePlayer(_localFilePlayerPtr);
    FilePlayer* player = OpenFilePlayer(*_engineStatisticsPtr, _instanceId, format, false, nullptr, stream, false,
                                        startPosition, volumeScaling, stopPosition, codecInst,
                                        "StartPlayingFileLocally() filePlayer format isnot correct", kTraceError,
                                        "StartPlayingFile() failed to start file playout");
    if (!player)
        return -1;
    player->RegisterModuleFileCallback(this);
    _localFilePlayerPtr = player;
    _localFilePlaying = true;
    return 0;
}

int OutputMixer::StopPlayingFileLocally()
{
    CriticalSectionScoped cs(_fileCritSect);
    if (!_localFilePlaying) {
        _engineStatisticsPtr->SetLastError(VE_INVALID_OPERATION, kTraceWarning,
                                           "StopPlayingFileLocally() isnot playing");
        return 0;
    }
    if (_localFilePlayerPtr && _localFilePlayerPtr->StopPlayingFile() != 0) {
        _engineStatisticsPtr->SetLastError(VE_STOP_RECORDING_FAILED, kTraceError,
                                           "StopPlayingFile() could not stop playing");
        return -1;
    }
    ReleaseFilePlayer(_localFilePlayerPtr);
    _localFilePlaying = false;
    return 0;
}

int OutputMixer::StartPlayingFile(FilePlayer* player)
{
    CriticalSectionScoped cs(_fileCritSect);
    _sharedFilePlayerPtr = player;
    _sharedFilePaused = false;
    return 0;
}

int OutputMixer::StopPlayingFile()
{
    CriticalSectionScoped cs(_fileCritSect);
    _sharedFilePlayerPtr = nullptr;
    return 0;
}

int OutputMixer::PausePlayingFile(bool pause)
{
    CriticalSectionScoped cs(_fileCritSect);
    _sharedFilePaused = pause;
    return 0;
}

bool OutputMixer::PlayingFile(bool sharedOnly) const
{
    CriticalSectionScoped cs(_fileCritSect);
    return _sharedFilePlayerPtr != nullptr || (!sharedOnly && _localFilePlaying);
}

int OutputMixer::StartRecordingPlayout(const char* fileName, const CodecInst* codecInst)
{
    Trace::Add(kTraceInfo, kTraceVoice, TraceId(), "OutputMixer::StartRecordingPlayout(fileName=%s)",
               fileName ? fileName : "");
    return StartRecorder(fileName, nullptr, codecInst);
}

int OutputMixer::StartRecordingPlayout(OutStream* stream, const CodecInst* codecInst)
{
    Trace::Add(kTraceInfo, kTraceVoice, TraceId(), "OutputMixer::StartRecordingPlayout(stream)");
    if (!stream) {
        _engineStatisticsPtr->SetLastError(VE_BAD_FILE, kTraceError, "StartRecordingPlayout() NULL as output stream");
        return -1;
    }
    return StartRecorder(nullptr, stream, codecInst);
}

int OutputMixer::StartRecorder(const char* fileName, OutStream* stream, const CodecInst* codecInst)
{
    if (_outputFileRecording) {
        Trace::Add(kTraceWarning, kTraceVoice, TraceId(), "StartRecordingPlayout() is already recording");
        return 0;
    }
    CriticalSectionScoped cs(_fileCritSect);
    ReleaseFileRecorder(_outputFileRecorderPtr);
    FileRecorder* recorder = OpenFileRecorder(*_engineStatisticsPtr, uint32_t(_instanceId), false, fileName, stream,
                                              codecInst, "StartRecordingPlayout()",
                                              "StartRecordingAudioFile() failed to start file recording");
    if (!recorder)
        return -1;
    recorder->RegisterModuleFileCallback(this);
    _outputFileRecorderPtr = recorder;
    _outputFileRecording = true;
    return 0;
}

int OutputMixer::StopRecordingPlayout()
{
    CriticalSectionScoped cs(_fileCritSect);
    if (!_outputFileRecorderPtr)
        return 0;
    if (_outputFileRecording && _outputFileRecorderPtr->StopRecording() != 0) {
        _engineStatisticsPtr->SetLastError(VE_STOP_RECORDING_FAILED, kTraceError,
                                           "StopRecordingPlayout() could not stop recording");
        return -1;
    }
    ReleaseFileRecorder(_outputFileRecorderPtr);
    _outputFileRecording = false;
    return 0;
}

int OutputMixer::PauseRecordingPlayout(bool pause)
{
    CriticalSectionScoped cs(_fileCritSect);
    if (!_outputFileRecording || !_outputFileRecorderPtr) {
        Trace::Add(kTraceWarning, kTraceVoice, TraceId(), "PauseRecordingPlayout() file is not recording");
        return -1;
    }
    return _outputFileRecorderPtr->SetRecordPause(pause);
}

int OutputMixer::StartRecordingCall(FileRecorder* recorder)
{
    CriticalSectionScoped cs(_fileCritSect);
    _callRecorderPtr = recorder;
    return 0;
}

int OutputMixer::StopRecordingCall()
{
    CriticalSectionScoped cs(_fileCritSect);
    _callRecorderPtr = nullptr;
    return 0;
}

void OutputMixer::PlayNotification(int32_t id, const char*, uint32_t durationMs)
{
    Trace::Add(kTraceInfo, kTraceVoice, TraceId(), "OutputMixer::PlayNotification(id=%d, durationMs=%u)", id,
               durationMs);
}

void OutputMixer::RecordNotification(int32_t id, const char*, uint32_t durationMs)
{
    Trace::Add(kTraceInfo, kTraceVoice, TraceId(), "OutputMixer::RecordNotification(id=%d, durationMs=%u)", id,
               durationMs);
}

void OutputMixer::PlayFileEnded(int32_t, const char*, int32_t)
{
    CriticalSectionScoped cs(_fileCritSect);
    _localFilePlaying = false;
}

void OutputMixer::RecordFileEnded(int32_t, const char*, int32_t)
{
    _outputFileRecording = false;
    Trace::Add(kTraceStateInfo, kTraceVoice, TraceId(),
               "OutputMixer::RecordFileEnded() =>output file recorder module is shutdown");
}

void OutputMixer::FilesIntoMix()
{
    CriticalSectionScoped cs(_fileCritSect);
    FilePlayer* player = nullptr;
    if (_sharedFilePlayerPtr && !_sharedFilePaused)
        player = _sharedFilePlayerPtr;
    else if (_localFilePlaying)
        player = _localFilePlayerPtr;
    if (player && MixFileIntoFrame(_audioFrame, player) != 0)
        Trace::Add(kTraceWarning, kTraceVoice, TraceId(), "OutputMixer::MixAudioWithFile() file mixing failed");
    if (_outputFileRecording && _outputFileRecorderPtr)
        _outputFileRecorderPtr->RecordAudioToFile(_audioFrame, nullptr, 0, true);
    if (_callRecorderPtr)
        _callRecorderPtr->RecordAudioToFile(_audioFrame, nullptr, 1, true);
}

void OutputMixer::StopAllFiles()
{
    CriticalSectionScoped cs(_fileCritSect);
    ReleaseFileRecorder(_outputFileRecorderPtr);
    ReleaseFilePlayer(_localFilePlayerPtr);
    _outputFileRecording = false;
    _localFilePlaying = false;
}

} // namespace voe
} // namespace ruvedor
