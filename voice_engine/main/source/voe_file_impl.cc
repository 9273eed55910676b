#include "voice_engine/main/source/voe_file_impl.h"

#include <chrono>
#include <cstring>
#include <thread>

#include "modules/media_file/interface/media_file.h"
#include "system_wrappers/interface/trace.h"
#include "voice_engine/main/source/channel.h"
#include "voice_engine/main/source/channel_manager.h"
#include "voice_engine/main/source/file_helpers.h"
#include "voice_engine/main/source/output_mixer.h"
#include "voice_engine/main/source/statistics.h"
#include "voice_engine/main/source/transmit_mixer.h"
#include "voice_engine/main/source/voice_engine_defines.h"
#include "voice_engine/main/source/voice_engine_impl.h"

namespace ruvedor {

namespace {
enum { kEngineCallRecorderOffset = 1026, kEngineFilePlayerOffset = 1027 };

// 16 kHz linear PCM, the conversions' working form.
CodecInst ConversionCodec() { return voe::L16Codec(94, 160, 256000); }
} // namespace

VoEFile* VoEFile::GetInterface(VoiceEngine* voiceEngine)
{
    if (!voiceEngine)
        return nullptr;
    VoEFileImpl* d = static_cast<VoiceEngineImpl*>(voiceEngine);
    (*d)++;
    return d;
}

VoEFileImpl::VoEFileImpl()
{
    Trace::Add(kTraceMemory, kTraceVoice, TraceIdEngine(), "VoEFileImpl::VoEFileImpl() - ctor");
}

VoEFileImpl::~VoEFileImpl()
{
    Trace::Add(kTraceMemory, kTraceVoice, TraceIdEngine(), "VoEFileImpl::~VoEFileImpl() - dtor");
    std::lock_guard<std::mutex> lock(_fileLock);
    ReleaseEngineRecorder();
    ReleaseEnginePlayer();
}

int VoEFileImpl::Release()
{
    return ReleaseReference(_engineStatistics, VoEId(_instanceId, -1), "VoEFile::Release()",
                            "VoEFile reference counter = %d");
}

int32_t VoEFileImpl::TraceIdEngine() const { return VoEId(_instanceId, -1); }

bool VoEFileImpl::Initialized()
{
    if (_engineStatistics.Initialized())
        return true;
    _engineStatistics.SetLastError(VE_NOT_INITED, kTraceError);
    return false;
}

voe::Channel* VoEFileImpl::Find(voe::ScopedChannel& sc, const char* notFound)
{
    return voe::LocateChannel(sc, _engineStatistics, notFound);
}

// The channel operations: initialisation, lookup, then the channel's call.
#define VOE_FILE_CHANNEL(op)                                     \
    if (!Initialized())                                          \
        return -1;                                               \
    voe::ScopedChannel sc(_channelManager, channel);             \
    voe::Channel* ch = Find(sc, op "() failed to locate channel"); \
    if (!ch)                                                     \
        return -1;

// Whole-engine forms need the mixers, which exist between Init and Terminate.
#define VOE_FILE_ENGINE()                                        \
    if (!Initialized())                                          \
        return -1;                                               \
    if (!_transmitMixerPtr || !_outputMixerPtr)                  \
        return -1;

#define VOE_FILE_API(fmt, ...) Trace::Add(kTraceApiCall, kTraceVoice, TraceIdEngine(), fmt, __VA_ARGS__)

int VoEFileImpl::RegisterObserver(int channel, VoEFileObserver* observer)
{
    VOE_FILE_API("RegisterObserver(channel=%d)", channel);
    if (channel == -1) {
        VOE_FILE_ENGINE();
        _fileObserverPtr = observer;
        return _transmitMixerPtr->RegisterFileObserver(observer);
    }
    VOE_FILE_CHANNEL("RegisterObserver");
    return ch->RegisterFileObserver(observer);
}

int VoEFileImpl::StartPlayingRtpFile(int channel, const char* fileNameUTF8)
{
    VOE_FILE_API("StartPlayingRtpFile(channel=%d, fileNameUTF8[]=%s)", channel, fileNameUTF8 ? fileNameUTF8 : "");
    VOE_FILE_CHANNEL("StartPlayingRtpFile");
    return ch->StartPlayingRtpFile(fileNameUTF8);
}

int VoEFileImpl::StopPlayingRtpFile(int channel)
{
    VOE_FILE_API("StopPlayingRtpFile(channel=%d)", channel);
    VOE_FILE_CHANNEL("StopPlayingRtpFile");
    return ch->StopPlayingRtpFile();
}

int VoEFileImpl::PausePlayingRtpFile(int channel, bool pause)
{
    VOE_FILE_API("PausePlayingRtpFile(channel=%d, pause=%d)", channel, pause);
    VOE_FILE_CHANNEL("PausePlayingRtpFile");
    return ch->PausePlayingRtpFile(pause);
}

int VoEFileImpl::StartPlayingFileLocally(int channel, const char* fileNameUTF8, bool loop, FileFormats format,
                                         float volumeScaling, int startPointMs, int stopPointMs)
{
    VOE_FILE_API("StartPlayingFileLocally(channel=%d, fileNameUTF8[]=%s, loop=%d, format=%d, volumeScaling=%5.3f, "
                 "startPointMs=%d, stopPointMs=%d)",
                 channel, fileNameUTF8 ? fileNameUTF8 : "", loop, format, volumeScaling, startPointMs, stopPointMs);
    VOE_FILE_CHANNEL("StartPlayingFileLocally");
    return ch->StartPlayingFileLocally(fileNameUTF8, loop, format, startPointMs, volumeScaling, stopPointMs, nullptr);
}

int VoEFileImpl::StartPlayingFileLocally(int channel, InStream* stream, FileFormats format, float volumeScaling,
                                         int startPointMs, int stopPointMs)
{
    VOE_FILE_API("StartPlayingFileLocally(channel=%d, stream, format=%d, volumeScaling=%5.3f, startPointMs=%d, "
                 "stopPointMs=%d)",
                 channel, format, volumeScaling, startPointMs, stopPointMs);
    VOE_FILE_CHANNEL("StartPlayingFileLocally");
    return ch->StartPlayingFileLocally(stream, format, startPointMs, volumeScaling, stopPointMs, nullptr);
}

int VoEFileImpl::StopPlayingFileLocally(int channel)
{
    VOE_FILE_API("StopPlayingFileLocally(channel=%d)", channel);
    VOE_FILE_CHANNEL("StopPlayingFileLocally");
    return ch->StopPlayingFileLocally();
}

int VoEFileImpl::EnsurePlayout()
{
    if (!_audioDevicePtr)
        return -1;
    if (_audioDevicePtr->Playing())
        return 0;
    if (_audioDevicePtr->InitPlayout() != 0)
        Trace::Add(kTraceError, kTraceVoice, TraceIdEngine(), "StartPlayout() failed to initialize playout");
    if (_audioDevicePtr->StartPlayout() != 0) {
        Trace::Add(kTraceError, kTraceVoice, TraceIdEngine(), "StartPlayout() failed to start playout");
        return -1;
    }
    return 0;
}

void VoEFileImpl::StopPlayoutIfIdle()
{
    if (_audioDevicePtr && !_outputMixerPtr->PlayingFile(false) && NumOfPlayingChannels() == 0)
        _audioDevicePtr->StopPlayout();
}

int VoEFileImpl::StartPlayingFileLocally(InStream* stream, FileFormats format, float volumeScaling,
                                         int startPointMs, int stopPointMs)
{
    VOE_FILE_API("StartPlayingFileLocally(stream, format=%d, volumeScaling=%5.3f, startPointMs=%d, stopPointMs=%d)",
                 format, volumeScaling, startPointMs, stopPointMs);
    VOE_FILE_ENGINE();
    if (EnsurePlayout() != 0)
        return -1;
    return _outputMixerPtr->StartPlayingFileLocally(stream, format, startPointMs, volumeScaling, stopPointMs, nullptr);
}

int VoEFileImpl::StopPlayingFileLocally()
{
    VOE_FILE_API("StopPlayingFileLocally(%s)", "");
    VOE_FILE_ENGINE();
    const int r = _outputMixerPtr->StopPlayingFileLocally();
    StopPlayoutIfIdle();
    return r;
}

int VoEFileImpl::IsPlayingFileLocally(int channel)
{
    VOE_FILE_API("IsPlayingFileLocally(channel=%d)", channel);
    VOE_FILE_CHANNEL("IsPlayingFileLocally");
    return ch->IsPlayingFileLocally();
}

int VoEFileImpl::ScaleLocalFilePlayout(int channel, float scale)
{
    VOE_FILE_API("ScaleLocalFilePlayout(channel=%d, scale=%5.3f)", channel, scale);
    VOE_FILE_CHANNEL("ScaleLocalFilePlayout");
    return ch->ScaleLocalFilePlayout(scale);
}

int VoEFileImpl::SetLocalFilePlayoutSpeed(int channel, float speed)
{
    VOE_FILE_API("SetLocalFilePlayoutSpeed(channel=%d, speed=%5.3f)", channel, speed);
    VOE_FILE_CHANNEL("SetLocalFilePlayoutSpeed");
    return ch->SetLocalFilePlayoutSpeed(speed);
}

int VoEFileImpl::SetLocalFilePlayoutVolume(int channel, float volume)
{
    VOE_FILE_API("SetLocalFilePlayoutVolume(channel=%d, volume=%5.3f)", channel, volume);
    VOE_FILE_CHANNEL("SetLocalFilePlayoutVolume");
    return ch->SetLocalFilePlayoutVolume(volume);
}

int VoEFileImpl::PausePlayingFileLocally(int channel, bool state)
{
    VOE_FILE_API("PausePlayingFileLocally(channel=%d, state=%d)", channel, state);
    VOE_FILE_CHANNEL("PausePlayingFileLocally");
    return ch->PauseLocalFilePlayout(state);
}

int VoEFileImpl::StartPlayingFileAsMicrophone(int channel, const char* fileNameUTF8, bool loop,
                                              bool mixWithMicrophone, FileFormats format, float volumeScaling,
                                              int startPointMs, int stopPointMs)
{
    VOE_FILE_API("StartPlayingFileAsMicrophone(channel=%d, fileNameUTF8=%s, loop=%d, mixWithMicrophone=%d, "
                 "format=%d, volumeScaling=%5.3f, startPointMs=%d, stopPointMs=%d)",
                 channel, fileNameUTF8 ? fileNameUTF8 : "", loop, mixWithMicrophone, format, volumeScaling,
                 startPointMs, stopPointMs);
    if (channel == -1) {
        VOE_FILE_ENGINE();
        if (_transmitMixerPtr->StartPlayingFileAsMicrophone(fileNameUTF8, loop, format, startPointMs, volumeScaling,
                                                            stopPointMs, nullptr) != 0) {
            Trace::Add(kTraceError, kTraceVoice, TraceIdEngine(),
                       "StartPlayingFileAsMicrophone() failed to start playing file");
            return -1;
        }
        _transmitMixerPtr->SetMixWithMicStatus(mixWithMicrophone);
        return 0;
    }
    VOE_FILE_CHANNEL("StartPlayingFileAsMicrophone");
    if (ch->StartPlayingFileAsMicrophone(fileNameUTF8, loop, format, startPointMs, volumeScaling, stopPointMs,
                                         nullptr) != 0) {
        Trace::Add(kTraceError, kTraceVoice, TraceIdEngine(), "StartPlayingFileAsMicrophone() failed to start playing file");
        return -1;
    }
    ch->SetMixWithMicStatus(mixWithMicrophone);
    return 0;
}

int VoEFileImpl::StartPlayingFileAsMicrophone(int channel, InStream* stream, bool mixWithMicrophone,
                                              FileFormats format, float volumeScaling, int startPointMs,
                                              int stopPointMs)
{
    VOE_FILE_API("StartPlayingFileAsMicrophone(channel=%d, stream, mixWithMicrophone=%d, format=%d, "
                 "volumeScaling=%5.3f, startPointMs=%d, stopPointMs=%d)",
                 channel, mixWithMicrophone, format, volumeScaling, startPointMs, stopPointMs);
    if (channel == -1) {
        VOE_FILE_ENGINE();
        if (_transmitMixerPtr->StartPlayingFileAsMicrophone(stream, format, startPointMs, volumeScaling, stopPointMs,
                                                            nullptr) != 0) {
            Trace::Add(kTraceError, kTraceVoice, TraceIdEngine(),
                       "StartPlayingFileAsMicrophone() failed to start playing stream");
            return -1;
        }
        _transmitMixerPtr->SetMixWithMicStatus(mixWithMicrophone);
        return 0;
    }
    VOE_FILE_CHANNEL("StartPlayingFileAsMicrophone");
    if (ch->StartPlayingFileAsMicrophone(stream, format, startPointMs, volumeScaling, stopPointMs, nullptr) != 0) {
        Trace::Add(kTraceError, kTraceVoice, TraceIdEngine(),
                   "StartPlayingFileAsMicrophone() failed to start playing stream");
        return -1;
    }
    ch->SetMixWithMicStatus(mixWithMicrophone);
    return 0;
}

int VoEFileImpl::StopPlayingFileAsMicrophone(int channel)
{
    VOE_FILE_API("StopPlayingFileAsMicrophone(channel=%d)", channel);
    if (channel == -1) {
        VOE_FILE_ENGINE();
        return _transmitMixerPtr->StopPlayingFileAsMicrophone();
    }
    VOE_FILE_CHANNEL("StopPlayingFileAsMicrophone");
    return ch->StopPlayingFileAsMicrophone();
}

int VoEFileImpl::SuspendPlayingFileAsMicrophone(int channel, bool state)
{
    VOE_FILE_API("SuspendPlayingFileAsMicrophone(channel=%d, state=%d)", channel, state);
    if (channel == -1) {
        VOE_FILE_ENGINE();
        return _transmitMixerPtr->SuspendPlayingFileAsMicrophone(state);
    }
    VOE_FILE_CHANNEL("SuspendPlayingFileAsMicrophone");
    return ch->SuspendPlayingFileAsMicrophone(state);
}

int VoEFileImpl::IsPlayingFileAsMicrophone(int channel)
{
    VOE_FILE_API("IsPlayingFileAsMicrophone(channel=%d)", channel);
    if (channel == -1) {
        VOE_FILE_ENGINE();
        return _transmitMixerPtr->IsPlayingFileAsMicrophone();
    }
    VOE_FILE_CHANNEL("IsPlayingFileAsMicrophone");
    return ch->IsPlayingFileAsMicrophone();
}

int VoEFileImpl::ScaleFileAsMicrophonePlayout(int channel, float scale)
{
    VOE_FILE_API("ScaleFileAsMicrophonePlayout(channel=%d, scale=%5.3f)", channel, scale);
    if (channel == -1) {
        VOE_FILE_ENGINE();
        return _transmitMixerPtr->ScaleFileAsMicrophonePlayout(scale);
    }
    VOE_FILE_CHANNEL("ScaleFileAsMicrophonePlayout");
    return ch->ScaleFileAsMicrophonePlayout(scale);
}

int VoEFileImpl::SetFileAsMicrophonePlayoutSpeed(int channel, float speed)
{
    VOE_FILE_API("SetFileAsMicrophonePlayoutSpeed(channel=%d, speed=%5.3f)", channel, speed);
    if (channel == -1) {
        VOE_FILE_ENGINE();
        return _transmitMixerPtr->SetFileAsMicrophonePlayoutSpeed(speed);
    }
    VOE_FILE_CHANNEL("SetFileAsMicrophonePlayoutSpeed");
    return ch->SetFileAsMicrophonePlayoutSpeed(speed);
}

int VoEFileImpl::StartSendingFile(int channel, const char* fileNameUTF8, bool loop, FileFormats format)
{
    VOE_FILE_API("StartSendingFile(channel=%d, fileNameUTF8=%s, loop=%d, format=%d)", channel,
                 fileNameUTF8 ? fileNameUTF8 : "", loop, format);
    VOE_FILE_CHANNEL("StartSendingFile");
    if (ch->StartSendingFile(fileNameUTF8, loop, format) != 0) {
        Trace::Add(kTraceError, kTraceVoice, TraceIdEngine(), "StartSendingFile() failed");
        return -1;
    }
    return 0;
}

int VoEFileImpl::StopSendingFile(int channel)
{
    VOE_FILE_API("StopSendingFile(channel=%d)", channel);
    VOE_FILE_CHANNEL("StopSendingFile");
    return ch->StopSendingFile();
}

void VoEFileImpl::ReleaseEnginePlayer()
{
    if (!_filePlayerPtr)
        return;
    // Neither mixer reads the player once detached.
    if (_outputMixerPtr)
        _outputMixerPtr->StopPlayingFile();
    if (_transmitMixerPtr)
        _transmitMixerPtr->StopPlayingFile();
    voe::ReleaseFilePlayer(_filePlayerPtr);
}

void VoEFileImpl::ReleaseEngineRecorder()
{
    if (!_fileCallRecorderPtr)
        return;
    if (_outputMixerPtr)
        _outputMixerPtr->StopRecordingCall();
    if (_transmitMixerPtr)
        _transmitMixerPtr->StopRecordingCall();
    voe::ReleaseFileRecorder(_fileCallRecorderPtr);
}

int VoEFileImpl::StartPlayingFile(int channel, const char* fileNameUTF8, bool loop, bool mixWithMicrophone,
                                  FileFormats format, float volumeScaling)
{
    VOE_FILE_API("StartPlayingFile(channel=%d, fileNameUTF8=%s, loop=%d, mixWithMicrophone=%d, format=%d, "
                 "volumeScaling=%5.3f)",
                 channel, fileNameUTF8 ? fileNameUTF8 : "", loop, mixWithMicrophone, format, volumeScaling);
    if (channel != -1) {
        VOE_FILE_CHANNEL("StartPlayingFile");
        if (ch->StartPlayingFile(fileNameUTF8, loop, format, volumeScaling) != 0) {
            Trace::Add(kTraceError, kTraceVoice, TraceIdEngine(), "StartPlayingFile() failed to start playing file");
            return -1;
        }
        ch->SetMixWithMicStatus(mixWithMicrophone);
        return 0;
    }
    VOE_FILE_ENGINE();
    {
        std::lock_guard<std::mutex> lock(_fileLock);
        if (_filePlaying) {
            _engineStatistics.SetLastError(VE_ALREADY_PLAYING, kTraceWarning, "StartPlayingFile() filePlayer is playing");
            return 0;
        }
        ReleaseEnginePlayer();
        FilePlayer* player = voe::OpenFilePlayer(
            _engineStatistics, int32_t(_instanceId) * 65536 + kEngineFilePlayerOffset, format, true, fileNameUTF8,
            nullptr, loop, 0, volumeScaling, 0, nullptr, "StartPlayingFile() filePlayer format isnot correct",
            kTraceError, "StartPlayingFile() failed to start file playout");
        if (!player)
            return -1;
        player->RegisterModuleFileCallback(this);
        _filePlayerPtr = player;
        _transmitMixerPtr->StartPlayingFile(player);
        _outputMixerPtr->StartPlayingFile(player);
        _transmitMixerPtr->SetMixWithMicStatus(mixWithMicrophone);
        _filePlaying = true;
    }
    return EnsurePlayout();
}

int VoEFileImpl::StopPlayingFile(int channel)
{
    VOE_FILE_API("StopPlayingFile(channel=%d)", channel);
    if (channel != -1) {
        VOE_FILE_CHANNEL("StopPlayingFile");
        if (ch->StopPlayingFile() != 0) {
            Trace::Add(kTraceError, kTraceVoice, TraceIdEngine(), "StopPlayingFile() failed to stop channel playing");
            return -1;
        }
        return 0;
    }
    VOE_FILE_ENGINE();
    {
        std::lock_guard<std::mutex> lock(_fileLock);
        if (!_filePlayerPtr) {
            Trace::Add(kTraceError, kTraceVoice, TraceIdEngine(), "StopPlayingFile() file isnot playing");
            return -1;
        }
        _filePlaying = false;
        ReleaseEnginePlayer();
    }
    StopPlayoutIfIdle();
    return 0;
}

int VoEFileImpl::PausePlayingFile(int channel, bool pause)
{
    VOE_FILE_API("PausePlayingFile(channel=%d, pause=%d)", channel, pause);
    if (channel != -1) {
        VOE_FILE_CHANNEL("PausePlayingFile");
        if (ch->PausePlayingFile(pause) != 0) {
            Trace::Add(kTraceError, kTraceVoice, TraceIdEngine(), "PausePlayingFile() failed");
            return -1;
        }
        return 0;
    }
    VOE_FILE_ENGINE();
    std::lock_guard<std::mutex> lock(_fileLock);
    if (!_filePlayerPtr) {
        Trace::Add(kTraceError, kTraceVoice, TraceIdEngine(), "PausePlayingFile() file isnot playing");
        return -1;
    }
    _outputMixerPtr->PausePlayingFile(pause);
    _transmitMixerPtr->PausePlayingFile(pause);
    return 0;
}

int VoEFileImpl::SetPlayingFileSpeed(int channel, float speed)
{
    VOE_FILE_API("SetPlayingFileSpeed(channel=%d, speed=%5.3f)", channel, speed);
    if (channel != -1) {
        VOE_FILE_CHANNEL("SetPlayingFileSpeed");
        if (ch->SetPlayingFileSpeed(speed) != 0) {
            Trace::Add(kTraceError, kTraceVoice, TraceIdEngine(), "SetPlayingFileSpeed() failed");
            return -1;
        }
        return 0;
    }
    VOE_FILE_ENGINE();
    std::lock_guard<std::mutex> lock(_fileLock);
    if (!_filePlayerPtr)
        return -1;
    if (_filePlayerPtr->SetAudioPlaySpeed(speed) != 0) {
        Trace::Add(kTraceError, kTraceVoice, TraceIdEngine(), "SetPlayingFileSpeed() failed");
        return -1;
    }
    return 0;
}

int VoEFileImpl::GetPlayingFilePosition(int channel, int& positionMs)
{
    VOE_FILE_API("GetPlayingFilePosition(channel=%d)", channel);
    if (channel != -1) {
        VOE_FILE_CHANNEL("GetPlayingFilePosition");
        if (ch->GetPlayingFilePosition(positionMs) != 0) {
            Trace::Add(kTraceError, kTraceVoice, TraceIdEngine(), "GetPlayingFilePosition() failed");
            return -1;
        }
        return 0;
    }
    VOE_FILE_ENGINE();
    std::lock_guard<std::mutex> lock(_fileLock);
    if (!_filePlayerPtr) {
        Trace::Add(kTraceError, kTraceVoice, TraceIdEngine(), "GetPlayingFilePosition() file is not playing");
        return -1;
    }
    uint32_t ms = 0;
    if (_filePlayerPtr->GetPlayoutPosition(ms) != 0) {
        Trace::Add(kTraceError, kTraceVoice, TraceIdEngine(), "GetPlayingFilePosition() failed");
        return -1;
    }
    positionMs = int(ms);
    return 0;
}

int VoEFileImpl::StartRecordingPlayout(int channel, const char* fileNameUTF8, CodecInst* compression,
                                       int maxSizeBytes)
{
    VOE_FILE_API("StartRecordingPlayout(channel=%d, fileNameUTF8=%s, maxSizeBytes=%d)", channel,
                 fileNameUTF8 ? fileNameUTF8 : "", maxSizeBytes);
    if (channel == -1) {
        VOE_FILE_ENGINE();
        return _outputMixerPtr->StartRecordingPlayout(fileNameUTF8, compression);
    }
    VOE_FILE_CHANNEL("StartRecordingPlayout");
    return ch->StartRecordingPlayout(fileNameUTF8, compression);
}

int VoEFileImpl::StartRecordingPlayout(int channel, OutStream* stream, CodecInst* compression)
{
    VOE_FILE_API("StartRecordingPlayout(channel=%d, stream)", channel);
    if (channel == -1) {
        VOE_FILE_ENGINE();
        if (SharedData::StartPlayout() < 0)
            return -1;
        return _outputMixerPtr->StartRecordingPlayout(stream, compression);
    }
    VOE_FILE_CHANNEL("StartRecordingPlayout");
    if (SharedData::StartPlayout() < 0)
        return -1;
    return ch->StartRecordingPlayout(stream, compression);
}

int VoEFileImpl::StopRecordingPlayout(int channel)
{
    VOE_FILE_API("StopRecordingPlayout(channel=%d)", channel);
    if (channel == -1) {
        VOE_FILE_ENGINE();
        return _outputMixerPtr->StopRecordingPlayout();
    }
    VOE_FILE_CHANNEL("StopRecordingPlayout");
    return ch->StopRecordingPlayout();
}

int VoEFileImpl::PauseRecordingPlayout(int channel, bool pause)
{
    VOE_FILE_API("PauseRecordingPlayout(channel=%d, pause=%d)", channel, pause);
    if (channel == -1) {
        VOE_FILE_ENGINE();
        return _outputMixerPtr->PauseRecordingPlayout(pause);
    }
    VOE_FILE_CHANNEL("PauseRecordingPlayout");
    return ch->PauseRecordingPlayout(pause);
}

int VoEFileImpl::EnsureRecording(const char* initMessage, const char* startMessage)
{
    if (!_audioDevicePtr)
        return -1;
    if (_audioDevicePtr->Recording())
        return 0;
    if (_audioDevicePtr->InitRecording() != 0) {
        Trace::Add(kTraceError, kTraceVoice, TraceIdEngine(), "%s", initMessage);
        return -1;
    }
    if (_audioDevicePtr->StartRecording() != 0) {
        Trace::Add(kTraceError, kTraceVoice, TraceIdEngine(), "%s", startMessage);
        return -1;
    }
    return 0;
}

int VoEFileImpl::StartRecordingMicrophone(const char* fileNameUTF8, CodecInst* compression, int maxSizeBytes)
{
    VOE_FILE_API("StartRecordingMicrophone(fileNameUTF8=%s, maxSizeBytes=%d)", fileNameUTF8 ? fileNameUTF8 : "",
                 maxSizeBytes);
    VOE_FILE_ENGINE();
    if (_transmitMixerPtr->StartRecordingMicrophone(fileNameUTF8, compression) != 0) {
        Trace::Add(kTraceError, kTraceVoice, TraceIdEngine(), "StartRecordingMicrophone() failed to start recording");
        return -1;
    }
    return EnsureRecording("StartRecordingMicrophone() failed to initialize recording",
                           "StartRecordingMicrophone() failed to start recording");
}

int VoEFileImpl::StartRecordingMicrophone(OutStream* stream, CodecInst* compression)
{
    VOE_FILE_API("StartRecordingMicrophone(stream%s)", "");
    VOE_FILE_ENGINE();
    if (_transmitMixerPtr->StartRecordingMicrophone(stream, compression) != 0) {
        Trace::Add(kTraceError, kTraceVoice, TraceIdEngine(), "StartRecordingMicrophone() failed to start recording");
        return -1;
    }
    return EnsureRecording("StartRecordingMicrophone() failed to initialize recording",
                           "StartRecordingMicrophone() failed to start recording");
}

int VoEFileImpl::StopRecordingMicrophone()
{
    VOE_FILE_API("StopRecordingMicrophone(%s)", "");
    VOE_FILE_ENGINE();
    if (NumOfSendingChannels() == 0 && _audioDevicePtr && _audioDevicePtr->Recording() &&
        _audioDevicePtr->StopRecording() != 0) {
        _engineStatistics.SetLastError(VE_CANNOT_STOP_RECORDING, kTraceError,
                                       "StopRecordingMicrophone() failed to stop recording");
        return -1;
    }
    return _transmitMixerPtr->StopRecordingMicrophone();
}

int VoEFileImpl::PauseRecordingMicrophone(bool pause)
{
    VOE_FILE_API("PauseRecordingMicrophone(pause=%d)", pause);
    VOE_FILE_ENGINE();
    return _transmitMixerPtr->PauseRecordingMicrophone(pause);
}

int VoEFileImpl::StartEngineCallRecording(const char* fileName, OutStream* stream, CodecInst* compression)
{
    std::lock_guard<std::mutex> lock(_fileLock);
    if (_fileCallRecording) {
        Trace::Add(kTraceWarning, kTraceVoice, TraceIdEngine(), "StartRecordingCall() is already recording");
        return 0;
    }
    ReleaseEngineRecorder();
    FileRecorder* recorder = voe::OpenFileRecorder(_engineStatistics, _instanceId * 65536 + kEngineCallRecorderOffset,
                                                   true, fileName, stream, compression, "StartRecordingCall()",
                                                   "StartRecordingAudioFile() failed to start file recording");
    if (!recorder)
        return -1;
    recorder->RegisterModuleFileCallback(this);
    _fileCallRecorderPtr = recorder;
    _fileCallRecording = true;
    _transmitMixerPtr->StartRecordingCall(recorder);
    _outputMixerPtr->StartRecordingCall(recorder);
    return 0;
}

int VoEFileImpl::StartRecordingCall(int channel, const char* fileNameUTF8, CodecInst* compression,
                                    int maxSizeBytes)
{
    VOE_FILE_API("StartRecordingCall(channel=%d, fileNameUTF8=%s, maxSizeBytes=%d)", channel,
                 fileNameUTF8 ? fileNameUTF8 : "", maxSizeBytes);
    if (channel == -1) {
        VOE_FILE_ENGINE();
        if (StartEngineCallRecording(fileNameUTF8, nullptr, compression) != 0)
            return -1;
    } else {
        VOE_FILE_CHANNEL("StartRecordingCall");
        if (ch->StartRecordingCall(fileNameUTF8, compression) != 0) {
            Trace::Add(kTraceError, kTraceVoice, TraceIdEngine(), "StartRecordingCall() failed to start channel recording");
            return -1;
        }
    }
    return EnsureRecording("StartRecordingCall() failed to initialize external mic recording",
                           "StartRecordingCall() failed to start externl mic recording");
}

int VoEFileImpl::StartRecordingCall(int channel, OutStream* stream, CodecInst* compression)
{
    VOE_FILE_API("StartRecordingCall(channel=%d, stream)", channel);
    if (channel == -1) {
        VOE_FILE_ENGINE();
        if (!stream) {
            _engineStatistics.SetLastError(VE_BAD_FILE, kTraceError, "StartRecordingCall() NULL as output stream");
            return -1;
        }
        if (StartEngineCallRecording(nullptr, stream, compression) != 0)
            return -1;
    } else {
        VOE_FILE_CHANNEL("StartRecordingCall");
        if (ch->StartRecordingCall(stream, compression) != 0) {
            Trace::Add(kTraceError, kTraceVoice, TraceIdEngine(), "StartRecordingCall() failed to start channel recording");
            return -1;
        }
    }
    return EnsureRecording("StartRecordingCall() failed to initialize external mic recording",
                           "StartRecordingCall() failed to start externl mic recording");
}

int VoEFileImpl::StopRecordingCall(int channel)
{
    VOE_FILE_API("StopRecordingCall(channel=%d)", channel);
    if (channel == -1) {
        VOE_FILE_ENGINE();
        std::lock_guard<std::mutex> lock(_fileLock);
        if (!_fileCallRecording && !_fileCallRecorderPtr) {
            Trace::Add(kTraceError, kTraceVoice, TraceIdEngine(), "StopRecordingCall() file isnot recording");
            return -1;
        }
        _fileCallRecording = false;
        _outputMixerPtr->StopRecordingCall();
        _transmitMixerPtr->StopRecordingCall();
        if (_fileCallRecorderPtr && _fileCallRecorderPtr->StopRecording() != 0)
            _engineStatistics.SetLastError(VE_STOP_RECORDING_FAILED, kTraceError,
                                           "StopRecording(), could not stop recording");
        voe::ReleaseFileRecorder(_fileCallRecorderPtr);
    } else {
        VOE_FILE_CHANNEL("StopRecordingCall");
        if (ch->StopRecordingCall() != 0) {
            Trace::Add(kTraceError, kTraceVoice, TraceIdEngine(), "StopRecordingCall() failed to stop channel recording");
            return -1;
        }
    }
    if (NumOfSendingChannels() == 0 && _audioDevicePtr && _audioDevicePtr->Recording() &&
        _audioDevicePtr->StopRecording() != 0) {
        _engineStatistics.SetLastError(VE_CANNOT_STOP_RECORDING, kTraceError,
                                       "StopRecordingCall() failed to stop recording");
        return -1;
    }
    return 0;
}

int VoEFileImpl::PauseRecordingCall(int channel, bool pause)
{
    VOE_FILE_API("PauseRecordingCall(channel=%d, pause=%d)", channel, pause);
    if (channel == -1) {
        VOE_FILE_ENGINE();
        std::lock_guard<std::mutex> lock(_fileLock);
        if (!_fileCallRecording || !_fileCallRecorderPtr) {
            Trace::Add(kTraceError, kTraceVoice, TraceIdEngine(), "PauseRecordingCall() file isnot recording");
            return -1;
        }
        return _fileCallRecorderPtr->SetRecordPause(pause);
    }
    VOE_FILE_CHANNEL("PauseRecordingCall");
    if (ch->PauseRecordingCall(pause) != 0) {
        Trace::Add(kTraceError, kTraceVoice, TraceIdEngine(), "PauseRecordingCall() failed to pause channel recording");
        return -1;
    }
    return 0;
}

int VoEFileImpl::GetFileDuration(const char* fileNameUTF8, int& durationMs, FileFormats format)
{
    VOE_FILE_API("GetFileDuration(fileNameUTF8=%s, format=%d)", fileNameUTF8 ? fileNameUTF8 : "", format);
    MediaFile* file = MediaFile::CreateMediaFile(-1);
    uint32_t ms = 0;
    const int r = file && fileNameUTF8 ? file->FileDurationMs(fileNameUTF8, ms, format, 16000) : -1;
    MediaFile::DestroyMediaFile(file);
    if (r != 0) {
        _engineStatistics.SetLastError(VE_BAD_FILE, kTraceError, "GetFileDuration() failed measure file duration");
        return -1;
    }
    durationMs = int(ms);
    return 0;
}

int VoEFileImpl::GetPlaybackPosition(int channel, int& positionMs)
{
    Trace::Add(kTraceInfo, kTraceVoice, TraceIdEngine(), "GetPlaybackPosition(channel=%d)", channel);
    voe::ScopedChannel sc(_channelManager, channel);
    voe::Channel* ch = Find(sc, "GetPlaybackPosition() failed to locate channel");
    if (!ch)
        return -1;
    return ch->GetLocalPlayoutPosition(positionMs);
}

int VoEFileImpl::GetSndSendPlayPosition(int channel, int& positionMs)
{
    Trace::Add(kTraceInfo, kTraceVoice, TraceIdEngine(), "GetSndSendPlayPosition(channel=%d)", channel);
    if (channel == -1)
        return _transmitMixerPtr ? _transmitMixerPtr->GetSendPlayoutPosition(positionMs) : -1;
    voe::ScopedChannel sc(_channelManager, channel);
    voe::Channel* ch = Find(sc, "GetSndSendPlayPosition() failed to locate channel");
    if (!ch)
        return -1;
    return ch->GetSendPlayoutPosition(positionMs);
}

int VoEFileImpl::Convert(const char* name, const char* fileIn, InStream* streamIn, FileFormats formatIn,
                         const char* fileOut, OutStream* streamOut, FileFormats formatOut, const CodecInst& codec)
{
    char message[128];
    FilePlayer* player = FilePlayer::CreateFilePlayer(-1, formatIn, false);
    const int started = !player ? -1
                        : streamIn ? player->StartPlayingFile(*streamIn, 0, 1.0f, 0, 0, nullptr)
                                   : player->StartPlayingFile(fileIn, false, 0, 1.0f, 0, 0, nullptr);
    if (started != 0) {
        std::snprintf(message, sizeof message, "%s failed to create player object", name);
        _engineStatistics.SetLastError(VE_BAD_FILE, kTraceError, message);
        voe::ReleaseFilePlayer(player);
        return -1;
    }
    FileRecorder* recorder = FileRecorder::CreateFileRecorder(uint32_t(-1), formatOut, false, "/", "EventWrapper", 0,
                                                              false);
    const int recording = !recorder ? -1
                          : streamOut ? recorder->StartRecordingAudioFile(*streamOut, codec, 0, AMRFileStorage)
                                      : recorder->StartRecordingAudioFile(fileOut, codec, 0, AMRFileStorage);
    if (recording != 0) {
        std::snprintf(message, sizeof message, "%s failed to create recorder object", name);
        _engineStatistics.SetLastError(VE_BAD_FILE, kTraceError, message);
        voe::ReleaseFilePlayer(player);
        voe::ReleaseFileRecorder(recorder);
        return -1;
    }
    // The player sets its decoder up on a thread of its own and reads
    // nothing until then: a conversion, which reads at once, waits for it.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    uint32_t positionMs = 0;
    while (player->Frequency() <= 0 && player->GetPlayoutPosition(positionMs) == 0 &&
           std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    int result = 0;
    AudioFrame frame;
    int16_t buffer[160];
    for (;;) {
        int32_t samples = 0;
        if (player->Get10msAudioFromFile(buffer, samples, 16000, 0) != 0 || samples != 160)
            break;
        // Only the header and 10 ms of samples: a whole fresh frame (11.5 KB
        // zeroed and copied) per block was a tenth of a conversion's time.
        frame.speech_type_ = AudioFrame::kUndefined;
        frame.vad_activity_ = AudioFrame::kVadUnknown;
        frame.energy_ = 0xFFFFFFFF;
        frame.volume_ = -1;
        frame.id_ = -1;
        frame.timeStamp_ = 0;
        frame.samples_per_channel_ = 160;
        frame.sample_rate_hz_ = 16000;
        frame.num_channels_ = 1;
        std::memcpy(frame.data_, buffer, sizeof buffer);
        if (recorder->RecordAudioToFile(frame, nullptr, 0, true) != 0) {
            Trace::Add(kTraceError, kTraceVoice, TraceIdEngine(), "%s failed during converstion (write frame)", name);
            result = -1;  // a lost frame is a failed conversion, whatever follows
        }
    }
    voe::ReleaseFilePlayer(player);
    if (recorder->StopRecording() != 0)
        result = -1;
    voe::ReleaseFileRecorder(recorder);
    return result;
}

#define VOE_FILE_STREAMS(op)                                                                     \
    VOE_FILE_API(op "(streams%s)", "");                                                          \
    if (!streamIn || !streamOut) {                                                               \
        Trace::Add(kTraceError, kTraceVoice, TraceIdEngine(), "invalid stream handles");         \
        return -1;                                                                               \
    }

#define VOE_FILE_CODEC(op)                                                                                   \
    if (!compression) {                                                                                      \
        _engineStatistics.SetLastError(VE_INVALID_ARGUMENT, kTraceError, op "() no compression given");      \
        return -1;                                                                                           \
    }                                                                                                        \
    Trace::Add(kTraceApiCall, kTraceVoice, TraceIdEngine(), "  compression: plname=%s, plfreq=%d, pacsize=%d", \
               compression->plname, compression->plfreq, compression->pacsize);

int VoEFileImpl::ConvertPCMToWAV(const char* fileNameInUTF8, const char* fileNameOutUTF8)
{
    VOE_FILE_API("ConvertPCMToWAV(fileNameInUTF8=%s, fileNameOutUTF8=%s)", fileNameInUTF8 ? fileNameInUTF8 : "",
                 fileNameOutUTF8 ? fileNameOutUTF8 : "");
    return Convert("ConvertPCMToWAV", fileNameInUTF8, nullptr, kFormatPcm16kHz, fileNameOutUTF8, nullptr, kFormatWav,
                   ConversionCodec());
}

int VoEFileImpl::ConvertPCMToWAV(InStream* streamIn, OutStream* streamOut)
{
    VOE_FILE_STREAMS("ConvertPCMToWAV");
    return Convert("ConvertPCMToWAV", nullptr, streamIn, kFormatPcm16kHz, nullptr, streamOut, kFormatWav,
                   ConversionCodec());
}

int VoEFileImpl::ConvertWAVToPCM(const char* fileNameInUTF8, const char* fileNameOutUTF8)
{
    VOE_FILE_API("ConvertWAVToPCM(fileNameInUTF8=%s, fileNameOutUTF8=%s)", fileNameInUTF8 ? fileNameInUTF8 : "",
                 fileNameOutUTF8 ? fileNameOutUTF8 : "");
    return Convert("ConvertWAVToPCM", fileNameInUTF8, nullptr, kFormatWav, fileNameOutUTF8, nullptr, kFormatPcm16kHz,
                   ConversionCodec());
}

int VoEFileImpl::ConvertWAVToPCM(InStream* streamIn, OutStream* streamOut)
{
    VOE_FILE_STREAMS("ConvertWAVToPCM");
    return Convert("ConvertWAVToPCM", nullptr, streamIn, kFormatWav, nullptr, streamOut, kFormatPcm16kHz,
                   ConversionCodec());
}

int VoEFileImpl::ConvertPCMToCompressed(const char* fileNameInUTF8, const char* fileNameOutUTF8,
                                        CodecInst* compression)
{
    VOE_FILE_API("ConvertPCMToCompressed(fileNameInUTF8=%s, fileNameOutUTF8=%s)",
                 fileNameInUTF8 ? fileNameInUTF8 : "", fileNameOutUTF8 ? fileNameOutUTF8 : "");
    VOE_FILE_CODEC("ConvertPCMToCompressed");
    return Convert("ConvertPCMToCompressed", fileNameInUTF8, nullptr, kFormatPcm16kHz, fileNameOutUTF8, nullptr,
                   kFormatCompressed, *compression);
}

int VoEFileImpl::ConvertPCMToCompressed(InStream* streamIn, OutStream* streamOut, CodecInst* compression)
{
    VOE_FILE_STREAMS("ConvertPCMToCompressed");
    VOE_FILE_CODEC("ConvertPCMToCompressed");
    return Convert("ConvertPCMToCompressed", nullptr, streamIn, kFormatPcm16kHz, nullptr, streamOut,
                   kFormatCompressed, *compression);
}

int VoEFileImpl::ConvertCompressedToPCM(const char* fileNameInUTF8, const char* fileNameOutUTF8)
{
    VOE_FILE_API("ConvertCompressedToPCM(fileNameInUTF8=%s, fileNameOutUTF8=%s)",
                 fileNameInUTF8 ? fileNameInUTF8 : "", fileNameOutUTF8 ? fileNameOutUTF8 : "");
    return Convert("ConvertCompressedToPCM", fileNameInUTF8, nullptr, kFormatCompressed, fileNameOutUTF8, nullptr,
                   kFormatPcm16kHz, ConversionCodec());
}

int VoEFileImpl::ConvertCompressedToPCM(InStream* streamIn, OutStream* streamOut)
{
    VOE_FILE_STREAMS("ConvertCompressedToPCM");
    return Convert("ConvertCompressedToPCM", nullptr, streamIn, kFormatCompressed, nullptr, streamOut,
                   kFormatPcm16kHz, ConversionCodec());
}

int VoEFileImpl::ConvertWAVToCompressed(const char* fileNameInUTF8, const char* fileNameOutUTF8,
                                        CodecInst* compression)
{
    VOE_FILE_API("ConvertWAVToCompressed(fileNameInUTF8=%s, fileNameOutUTF8=%s)",
                 fileNameInUTF8 ? fileNameInUTF8 : "", fileNameOutUTF8 ? fileNameOutUTF8 : "");
    VOE_FILE_CODEC("ConvertWAVToCompressed");
    return Convert("ConvertWAVToCompressed", fileNameInUTF8, nullptr, kFormatWav, fileNameOutUTF8, nullptr,
                   kFormatCompressed, *compression);
}

int VoEFileImpl::ConvertCompressedToWAV(const char* fileNameInUTF8, const char* fileNameOutUTF8)
{
    VOE_FILE_API("ConvertCompressedToWAV(fileNameInUTF8=%s, fileNameOutUTF8=%s)",
                 fileNameInUTF8 ? fileNameInUTF8 : "", fileNameOutUTF8 ? fileNameOutUTF8 : "");
    return Convert("ConvertCompressedToWAV", fileNameInUTF8, nullptr, kFormatCompressed, fileNameOutUTF8, nullptr,
                   kFormatWav, ConversionCodec());
}

void VoEFileImpl::PlayNotification(int32_t id, const char*, uint32_t durationMs)
{
    Trace::Add(kTraceInfo, kTraceVoice, TraceIdEngine(), "VoEFileImpl::PlayNotification(id=%d, durationMs=%u)", id,
               durationMs);
}

void VoEFileImpl::RecordNotification(int32_t id, const char*, uint32_t durationMs)
{
    Trace::Add(kTraceInfo, kTraceVoice, TraceIdEngine(), "VoEFileImpl::RecordNotification(id=%d, durationMs=%u)", id,
               durationMs);
}

void VoEFileImpl::PlayFileEnded(int32_t, const char* fileName, int32_t status)
{
    // The mixers keep reading the ended player, which gives no samples,
    // until the next start or stop detaches and destroys it.
    _filePlaying = false;
    if (VoEFileObserver* observer = _fileObserverPtr)
        observer->PlayFileEnded(-1, fileName, status);
    Trace::Add(kTraceStateInfo, kTraceVoice, TraceIdEngine(), "VoEFileImpl::PlayFileEnded() =>file play module is shutdown");
}

void VoEFileImpl::RecordFileEnded(int32_t, const char*, int32_t)
{
    _fileCallRecording = false;
    Trace::Add(kTraceStateInfo, kTraceVoice, TraceIdEngine(),
               "VoEFileImpl::RecordFileEnded() =>output file recorder module is shutdown");
}

} // namespace ruvedor
