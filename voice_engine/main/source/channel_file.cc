// The voice channel's files: the locally heard file, the file used as the
// microphone, the two-way file, the sent encoded file, the playout and call
// recorders and rtpdump playback, with their parts of the 10 ms paths.
//
// Every role changes under the file lock, which the 10 ms paths hold while
// they read the players and feed the recorders. A player reports the end
// of its file from inside a read, so on a thread that already holds the
// (recursive) file lock. A recorder may report its end from its own thread
// while an API thread stops it under the file lock: that report only clears
// an atomic flag, so it never waits for the lock.
#include <strings.h>

#include <algorithm>
#include <cstring>

#include "system_wrappers/interface/trace.h"
#include "voice_engine/main/source/audio_frame_operations.h"
#include "voice_engine/main/source/channel.h"
#include "voice_engine/main/source/file_helpers.h"
#include "voice_engine/main/source/output_mixer.h"
#include "voice_engine/main/source/statistics.h"
#include "voice_engine/main/source/voice_engine_defines.h"

namespace ruvedor {
namespace voe {

namespace {

// Each role adds its offset to TraceId() to form the id of its player or recorder. The end reports
// subtract TraceId() again to find the role: with a TraceId() of 5 the locally heard file gets id
// 1030, and 1030 - 5 = 1025 leads back to it. The offsets must therefore stay distinct.
enum {
    kInputFilePlayerOffset = 1024,
    kOutputFilePlayerOffset = 1025,
    kOutputFileRecorderOffset = 1026,
    kCallRecorderOffset = 1027,
    kInputFileSenderOffset = 1028,
    kFilePlayerOffset = 1029
};

} // namespace

// Creates and starts a player for a role under the file lock; a left-over
// player of the role goes first. Null (last error set) on failure.
FilePlayer* Channel::OpenPlayer(FilePlayer*& slot, int32_t offset, FileFormats format, bool shared,
                                const char* fileName, InStream* stream, bool loop, int start, float volume,
                                int stop, const CodecInst* codec, const char* formatMessage,
                                const char* startMessage)
{
    // A player can be left over because PlayFileEnded only clears the playing flag: it runs inside
    // the player's own read and cannot destroy it there.
    ReleaseFilePlayer(slot);
    FilePlayer* player = OpenFilePlayer(*_engineStatisticsPtr, TraceId() + offset, format, shared, fileName, stream,
                                        loop, start, volume, stop, codec, formatMessage, kTraceError, startMessage);
    if (!player)
        return nullptr;
    // The channel signs up for the end report before the player is put in its slot, so a player
    // that the 10 ms paths can reach also reports its end.
    player->RegisterModuleFileCallback(this);
    slot = player;
    return player;
}

// ---- locally heard file ----

int Channel::StartPlayingFileLocally(const char* fileName, bool loop, FileFormats format, int startPosition,
                                     float volumeScaling, int stopPosition, const CodecInst* codecInst)
{
    // The null test serves only the trace, as %s needs a valid string. StartLocal gets the name as
    // the caller passed it.
    Trace::Add(kTraceInfo, kTraceVoice, TraceId(),
               "Channel::StartPlayingFileLocally(fileNameUTF8[]=%s, loop=%d, format=%d, volumeScaling=%5.3f, "
               "startPosition=%d, stopPosition=%d)",
               fileName ? fileName : "", loop, format, volumeScaling, startPosition, stopPosition);
    return StartLocal(fileName, nullptr, loop, format, startPosition, volumeScaling, stopPosition, codecInst);
}

int Channel::StartPlayingFileLocally(InStream* stream, FileFormats format, int startPosition, float volumeScaling,
                                     int stopPosition, const CodecInst* codecInst)
{
    Trace::Add(kTraceInfo, kTraceVoice, TraceId(),
               "Channel::StartPlayingFileLocally(format=%d, volumeScaling=%5.3f, startPosition=%d, stopPosition=%d)",
               format, volumeScaling, startPosition, stopPosition);
    // StartLocal takes a non-null stream as the sign that the stream variant was called, so a null
    // one has to be turned away here. A stream is played once, as loop is passed as false.
    if (!stream) {
        _engineStatisticsPtr->SetLastError(VE_BAD_FILE, kTraceError, "StartPlayingFileLocally() NULL as input stream");
        return -1;
    }
    return StartLocal(nullptr, stream, false, format, startPosition, volumeScaling, stopPosition, codecInst);
}

// Shared by the file and stream variants. The player is opened and marked as playing under the
// file lock; the mixer is joined after that lock is released. If the mixer refuses, the first
// stage is undone, so -1 leaves no file playing.
int Channel::StartLocal(const char* fileName, InStream* stream, bool loop, FileFormats format, int startPosition,
                        float volumeScaling, int stopPosition, const CodecInst* codecInst)
{
    {
        CriticalSectionScoped cs(_fileCritSect);
        if (_outputFilePlaying) {
            _engineStatisticsPtr->SetLastError(VE_ALREADY_PLAYING, kTraceError,
                                               "StartPlayingFileLocally() is already playing");
            return -1;
        }
        if (!OpenPlayer(_outputFilePlayerPtr, kOutputFilePlayerOffset, format, false, fileName, stream, loop,
                        startPosition, volumeScaling, stopPosition, codecInst,
                        stream ? "StartPlayingFileLocally() filePlayer format isnot correct"
                               : "StartPlayingFileLocally() filePlayer format is not correct",
                        "StartPlayingFile() failed to start file playout"))
            return -1;
        // Set together with clearing the pause, so a pause left from an earlier file does not
        // silence the new one. Both happen under the lock that FilesIntoPlayoutFrame takes.
        _outputFilePlaying = true;
        _outputFilePaused = false;
    }
    if (JoinMixerForLocalFile() != 0) {
        _engineStatisticsPtr->SetLastError(VE_CANNOT_REMOVE_CONF_CHANNEL, kTraceError,
                                           "StartPlayingFile() failed to add participant as file to mixer");
        // The lock was given up for the mixer call and has to be taken again before the flag and
        // the player are changed.
        CriticalSectionScoped cs(_fileCritSect);
        _outputFilePlaying = false;
        ReleaseFilePlayer(_outputFilePlayerPtr);
        return -1;
    }
    return 0;
}

// Makes the mixer ask this channel for audio while a local file plays, even when the channel
// itself is not playing out. Without a mixer, or when the channel is already anonymous, there is
// nothing to do and 0 is returned.
int Channel::JoinMixerForLocalFile()
{
    if (!_outputMixerPtr)
        return 0;
    std::lock_guard<std::mutex> l(_mixerMembership);
    if (_mixerAnonymous)
        return 0;
    // A channel that is playing is taken to be in the mixer already. One that is not must first be
    // added as a participant before it can be made anonymous.
    const bool join = !Playing();
    if (join && _outputMixerPtr->SetMixabilityStatus(*this, true) != 0)
        return -1;
    if (_outputMixerPtr->SetAnonymousMixabilityStatus(*this, true) != 0) {
        // Takes back the participation added just above, so a failure leaves the membership as it
        // was found.
        if (join)
            _outputMixerPtr->SetMixabilityStatus(*this, false);
        return -1;
    }
    _mixerAnonymous = true;
    // Remembers who added the channel. A file started on an idle channel stores true, and its stop
    // removes the channel from the mixer; a file started during playout stores false, and its stop
    // only ends the anonymous state.
    _mixerJoinedForFile = join;
    return 0;
}

// Reverses JoinMixerForLocalFile and may be called at any time: without a mixer or an anonymous
// membership it returns 0. If the mixer refuses the first step, both flags stay set, so a later
// stop can try again.
int Channel::LeaveMixerForLocalFile()
{
    if (!_outputMixerPtr)
        return 0;
    std::lock_guard<std::mutex> l(_mixerMembership);
    if (!_mixerAnonymous)
        return 0;
    if (_outputMixerPtr->SetAnonymousMixabilityStatus(*this, false) != 0)
        return -1;
    _mixerAnonymous = false;
    if (_mixerJoinedForFile) {
        _mixerJoinedForFile = false;
        return _outputMixerPtr->SetMixabilityStatus(*this, false);
    }
    return 0;
}

// Stop of a player role: 0 with a warning when idle, -1 (role kept) when
// the player refuses.
int Channel::ClosePlayer(FilePlayer*& slot, bool& playing, const char* idleMessage, const char* failMessage)
{
    // The lock is recursive, so StopPlayingFileAsMicrophone and StopPlayingFile may call this
    // while holding it already.
    CriticalSectionScoped cs(_fileCritSect);
    if (!playing) {
        _engineStatisticsPtr->SetLastError(VE_INVALID_OPERATION, kTraceWarning, idleMessage);
        return 0;
    }
    // An empty slot counts as stopped. A refusal returns before the release, so the role stays
    // marked as playing and the stop can be repeated.
    if (slot && slot->StopPlayingFile() != 0) {
        _engineStatisticsPtr->SetLastError(VE_STOP_RECORDING_FAILED, kTraceError, failMessage);
        return -1;
    }
    ReleaseFilePlayer(slot);
    playing = false;
    return 0;
}

// Stops the player first and leaves the mixer second, the latter without the file lock.
// ClosePlayer returns 0 for an idle role, so the mixer step is reached for a file that has already
// ended too.
int Channel::StopPlayingFileLocally()
{
    Trace::Add(kTraceInfo, kTraceVoice, TraceId(), "Channel::StopPlayingFileLocally()");
    if (ClosePlayer(_outputFilePlayerPtr, _outputFilePlaying, "StopPlayingFileLocally() isnot playing",
                    "StopPlayingFile() could not stop playing") != 0)
        return -1;
    // Also after a file that ended by itself: its channel is still anonymous.
    if (LeaveMixerForLocalFile() != 0) {
        _engineStatisticsPtr->SetLastError(VE_CANNOT_REMOVE_CONF_CHANNEL, kTraceError,
                                           "StopPlayingFile() failed to stop participant from playing asfile in "
                                           "the mixer");
        return -1;
    }
    return 0;
}

int Channel::IsPlayingFileLocally() const
{
    CriticalSectionScoped cs(_fileCritSect);
    return _outputFilePlaying ? 1 : 0;
}

// Scaling or speed of a role's player under the file lock.
int Channel::AdjustPlayer(FilePlayer* player, bool playing, bool speed, float value, const char* idleMessage,
                          const char* failMessage)
{
    CriticalSectionScoped cs(_fileCritSect);
    if (!playing) {
        _engineStatisticsPtr->SetLastError(VE_INVALID_OPERATION, kTraceError, idleMessage);
        return -1;
    }
    // One helper serves both settings: speed chooses between SetAudioPlaySpeed and SetAudioScaling
    // for the same value. A missing player is reported like a refused value.
    if (!player || (speed ? player->SetAudioPlaySpeed(value) : player->SetAudioScaling(value)) != 0) {
        _engineStatisticsPtr->SetLastError(VE_BAD_ARGUMENT, kTraceError, failMessage);
        return -1;
    }
    return 0;
}

int Channel::ScaleLocalFilePlayout(float scale)
{
    return AdjustPlayer(_outputFilePlayerPtr, _outputFilePlaying, false, scale,
                        "ScaleLocalFilePlayout() isnot playing", "SetAudioScaling() failed to scale the playout");
}

int Channel::SetLocalFilePlayoutVolume(float volume)
{
    // Uses the same player setting as ScaleLocalFilePlayout; the two differ only in the message
    // given when no file is playing.
    return AdjustPlayer(_outputFilePlayerPtr, _outputFilePlaying, false, volume,
                        "SetLocalFilePlayoutVolume() isnot playing", "SetAudioScaling() failed to scale the playout");
}

int Channel::SetLocalFilePlayoutSpeed(float speed)
{
    return AdjustPlayer(_outputFilePlayerPtr, _outputFilePlaying, true, speed,
                        "SetLocalFilePlayoutSpeed() isnot playing",
                        "SetLocalFilePlayoutSpeed() failed to set the playout speed");
}

// While paused, FilesIntoPlayoutFrame does not read the player, so the file waits at its position.
// With no file playing the last error is set, yet the return value is still 0.
int Channel::PauseLocalFilePlayout(bool state)
{
    CriticalSectionScoped cs(_fileCritSect);
    if (_outputFilePlaying)
        _outputFilePaused = state;
    else
        _engineStatisticsPtr->SetLastError(VE_INVALID_OPERATION, kTraceError, "PauseLocalFilePlayout() isnot playing");
    return 0;
}

// Position of a role's player object (present, playing or not).
int Channel::PlayerPosition(FilePlayer* player, int& positionMs, const char* missingMessage, const char* failMessage)
{
    // Tests the player object and not the playing flag, so the position can still be asked for
    // after a file has ended by itself, until the next start or stop releases the player. On
    // failure positionMs is not written.
    CriticalSectionScoped cs(_fileCritSect);
    if (!player) {
        _engineStatisticsPtr->SetLastError(VE_INVALID_OPERATION, kTraceError, missingMessage);
        return -1;
    }
    uint32_t ms = 0;
    if (player->GetPlayoutPosition(ms) != 0) {
        _engineStatisticsPtr->SetLastError(VE_BAD_FILE, kTraceError, failMessage);
        return -1;
    }
    positionMs = int(ms);
    return 0;
}

int Channel::GetLocalPlayoutPosition(int& positionMs)
{
    return PlayerPosition(_outputFilePlayerPtr, positionMs, "GetLocalPlayoutPosition() filePlayer instance doesnot exist",
                          "GetLocalPlayoutPosition() failed");
}

// ---- file as microphone ----

int Channel::StartPlayingFileAsMicrophone(const char* fileName, bool loop, FileFormats format, int startPosition,
                                          float volumeScaling, int stopPosition, const CodecInst* codecInst)
{
    Trace::Add(kTraceInfo, kTraceVoice, TraceId(),
               "Channel::StartPlayingFileAsMicrophone(fileNameUTF8[]=%s, loop=%d, format=%d, volumeScaling=%5.3f, "
               "startPosition=%d, stopPosition=%d)",
               fileName ? fileName : "", loop, format, volumeScaling, startPosition, stopPosition);
    CriticalSectionScoped cs(_fileCritSect);
    // Starting by name while a file is already playing keeps the current file and returns 0 with a
    // warning. The stream variant treats the same case as an error and returns -1.
    if (_inputFilePlaying) {
        _engineStatisticsPtr->SetLastError(VE_ALREADY_PLAYING, kTraceWarning,
                                           "StartPlayingFileAsMicrophone() filePlayer is playing");
        return 0;
    }
    if (!OpenPlayer(_inputFilePlayerPtr, kInputFilePlayerOffset, format, false, fileName, nullptr, loop,
                    startPosition, volumeScaling, stopPosition, codecInst,
                    "StartPlayingFileAsMicrophone() filePlayer format isnot correct",
                    "StartPlayingFile() failed to start file playout"))
        return -1;
    // The lock is held from the opening to this point, so FilesIntoSendFrame sees either no file
    // or a started player with its suspension cleared.
    _inputFilePlaying = true;
    _inputFileSuspended = false;
    return 0;
}

int Channel::StartPlayingFileAsMicrophone(InStream* stream, FileFormats format, int startPosition,
                                          float volumeScaling, int stopPosition, const CodecInst* codecInst)
{
    Trace::Add(kTraceInfo, kTraceVoice, TraceId(),
               "Channel::StartPlayingFileAsMicrophone(format=%d, volumeScaling=%5.3f, startPosition=%d, "
               "stopPosition=%d)",
               format, volumeScaling, startPosition, stopPosition);
    if (!stream) {
        _engineStatisticsPtr->SetLastError(VE_BAD_FILE, kTraceError,
                                           "StartPlayingFileAsMicrophone NULL as input stream");
        return -1;
    }
    CriticalSectionScoped cs(_fileCritSect);
    // A caller of this variant handed over a stream that would go unread, and learns of it through
    // -1.
    if (_inputFilePlaying) {
        _engineStatisticsPtr->SetLastError(VE_ALREADY_PLAYING, kTraceError,
                                           "StartPlayingFileAsMicrophone() is playing");
        return -1;
    }
    if (!OpenPlayer(_inputFilePlayerPtr, kInputFilePlayerOffset, format, false, nullptr, stream, false,
                    startPosition, volumeScaling, stopPosition, codecInst,
                    "StartPlayingInputFile() filePlayer format isnot correct",
                    "StartPlayingFile() failed to start file playout"))
        return -1;
    _inputFilePlaying = true;
    _inputFileSuspended = false;
    return 0;
}

int Channel::StopPlayingFileAsMicrophone()
{
    Trace::Add(kTraceInfo, kTraceVoice, TraceId(), "Channel::StopPlayingFileAsMicrophone()");
    CriticalSectionScoped cs(_fileCritSect);
    // ClosePlayer wants a plain bool reference, so it works on a copy of the flag that is written
    // back afterwards. The lock around all three steps keeps a start or an end report on another
    // thread from changing the flag in between. If the player refuses to stop, the copy stays true
    // and so does the flag.
    bool playing = _inputFilePlaying;
    const int r = ClosePlayer(_inputFilePlayerPtr, playing, "StopPlayingFileAsMicrophone() isnot playing",
                              "StopPlayingFile() could not stop playing");
    _inputFilePlaying = playing;
    return r;
}

// Reads the flag without the file lock, so the question does not wait for a 10 ms read in
// progress.
int Channel::IsPlayingFileAsMicrophone() const { return _inputFilePlaying ? 1 : 0; }

// While suspended, FilesIntoSendFrame skips this player and the send frame keeps its microphone
// samples. The file continues from where it stopped. With no file playing a warning is recorded
// and 0 returned.
int Channel::SuspendPlayingFileAsMicrophone(bool state)
{
    CriticalSectionScoped cs(_fileCritSect);
    if (_inputFilePlaying)
        _inputFileSuspended = state;
    else
        _engineStatisticsPtr->SetLastError(VE_INVALID_OPERATION, kTraceWarning,
                                           "SuspendPlayingFileAsMicrophone() isnot playing");
    return 0;
}

int Channel::ScaleFileAsMicrophonePlayout(float scale)
{
    return AdjustPlayer(_inputFilePlayerPtr, _inputFilePlaying, false, scale,
                        "ScaleFileAsMicrophonePlayout() isnot playing", "SetAudioScaling() failed to scale playout");
}

int Channel::SetFileAsMicrophonePlayoutSpeed(float speed)
{
    return AdjustPlayer(_inputFilePlayerPtr, _inputFilePlaying, true, speed,
                        "SetFileAsMicrophonePlayoutSpeed() isnot playing",
                        "SetFileAsMicrophonePlayoutSpeed() failed to set playout speed");
}

int Channel::GetSendPlayoutPosition(int& positionMs)
{
    return PlayerPosition(_inputFilePlayerPtr, positionMs, "GetSendPlayoutPosition() filePlayer instance doesnot exist",
                          "GetSendPlayoutPosition() failed");
}

// ---- two-way file ----

int Channel::StartPlayingFile(const char* fileName, bool loop, FileFormats format, float volumeScaling)
{
    Trace::Add(kTraceInfo, kTraceVoice, TraceId(),
               "Channel::StartPlayingFile(fileNameUTF8[]=%s, loop=%d, format=%d, volumeScaling=%5.3f)",
               fileName ? fileName : "", loop, format, volumeScaling);
    CriticalSectionScoped cs(_fileCritSect);
    // The two-way file feeds both directions, so it does not start while either one-way file or
    // another two-way file is playing. As with the microphone file started by name, this is a
    // warning and returns 0.
    if (_inputFilePlaying || _outputFilePlaying || _filePlaying) {
        _engineStatisticsPtr->SetLastError(VE_ALREADY_PLAYING, kTraceWarning,
                                           "StartPlayingFile() filePlayer is playing");
        return 0;
    }
    // This is the one role opened as shared, because the send path and the playout path both read
    // the same player. Start and stop positions are given as 0.
    if (!OpenPlayer(_filePlayerPtr, kFilePlayerOffset, format, true, fileName, nullptr, loop, 0, volumeScaling, 0,
                    nullptr, "StartPlayingFile() filePlayer format isnot correct",
                    "StartPlayingFile() failed to start file playout"))
        return -1;
    _filePlaying = true;
    _filePaused = false;
    return 0;
}

int Channel::StopPlayingFile()
{
    Trace::Add(kTraceInfo, kTraceVoice, TraceId(), "Channel::StopPlayingFile()");
    CriticalSectionScoped cs(_fileCritSect);
    const bool wasPlaying = _filePlaying;
    const int r = ClosePlayer(_filePlayerPtr, _filePlaying, "StopPlayingFile() isnot playing",
                              "StopPlayingFile() could not stop playing");
    // The pause and the remembered rate are reset only after a real stop. When the player refuses,
    // both are kept, because the file is still playing.
    if (r == 0 && wasPlaying) {
        _filePaused = false;
        _filePlayFrequency = 0;
    }
    return r;
}

int Channel::PausePlayingFile(bool state)
{
    CriticalSectionScoped cs(_fileCritSect);
    if (_filePlaying)
        _filePaused = state;
    else
        _engineStatisticsPtr->SetLastError(VE_INVALID_OPERATION, kTraceWarning, "PausePlayingFile() isnot playing");
    return 0;
}

int Channel::SetPlayingFileSpeed(float speed)
{
    CriticalSectionScoped cs(_fileCritSect);
    if (!_filePlaying || !_filePlayerPtr) {
        _engineStatisticsPtr->SetLastError(VE_INVALID_OPERATION, kTraceWarning, "SetPlayingFileSpeed() is not playing");
        return -1;
    }
    // A refusal by the player is passed back as its own result, without a last error.
    return _filePlayerPtr->SetAudioPlaySpeed(speed);
}

int Channel::GetPlayingFilePosition(int& positionMs)
{
    CriticalSectionScoped cs(_fileCritSect);
    // With no two-way file playing the call returns 0 with a warning and leaves positionMs alone,
    // so the caller should initialise it. Unlike PlayerPosition, this goes by the playing flag, so
    // a file that has ended no longer gives a position.
    if (!_filePlaying) {
        _engineStatisticsPtr->SetLastError(VE_INVALID_OPERATION, kTraceWarning,
                                           "GetPlayingFilePosition() is not playing");
        return 0;
    }
    uint32_t ms = 0;
    if (!_filePlayerPtr || _filePlayerPtr->GetPlayoutPosition(ms) != 0) {
        _engineStatisticsPtr->SetLastError(VE_BAD_FILE, kTraceError, "GetPlayingFilePosition() failed");
        return -1;
    }
    positionMs = int(ms);
    return 0;
}

// ---- sent encoded file ----

int Channel::StartSendingFile(const char* fileName, bool loop, FileFormats format)
{
    Trace::Add(kTraceInfo, kTraceVoice, TraceId(), "Channel::StartSendingFile(fileNameUTF8[]=%s, loop=%d, format=%d)",
               fileName ? fileName : "", loop, format);
    CriticalSectionScoped cs(_fileCritSect);
    if (_sendingFile) {
        _engineStatisticsPtr->SetLastError(VE_ALREADY_PLAYING, kTraceWarning,
                                           "StartSendingFile() filePlayer is playing");
        return 0;
    }
    // The player is opened first because the codec of the file is known only from it. Each later
    // failure has to release it again, so that no sender is left behind with _sendingFile false.
    FilePlayer* player = OpenPlayer(_inputFileSenderPtr, kInputFileSenderOffset, format, false, fileName, nullptr,
                                    loop, 0, 1.0f, 0, nullptr, "StartSendingFile() filePlayer format isnot correct",
                                    "StartSendingFile() failed to start file playout");
    if (!player)
        return -1;
    CodecInst codec{};
    player->AudioCodec(codec);
    // The rate is cleared before the lookup and stays 0 in the codec that is registered for
    // sending.
    codec.rate = 0;
    int8_t pt = -1;
    if (_rtpRtcpModule->ReceivePayloadType(codec, &pt) != 0) {
        _engineStatisticsPtr->SetLastError(VE_BAD_FILE, kTraceError, "StartSendingFile() failed to locate receive codec");
        ReleaseFilePlayer(_inputFileSenderPtr);
        return -1;
    }
    // The file is sent under the payload number this channel receives the same codec with. A codec
    // without a receive number therefore cannot be sent.
    codec.pltype = pt;
    if (_rtpRtcpModule->RegisterSendPayload(codec) != 0) {
        _engineStatisticsPtr->SetLastError(VE_BAD_FILE, kTraceError, "StartSendingFile() failed to register send codec");
        ReleaseFilePlayer(_inputFileSenderPtr);
        return -1;
    }
    _fileSendCodec = codec;
    // PCMA and PCMU carry one byte per sample, so several file frames can be joined into one
    // packet. Every other codec gets a packet for each file frame, which lets the receiver tell
    // the frames apart.
    _onePacketPerFileFrame = strcasecmp(codec.plname, "PCMA") != 0 && strcasecmp(codec.plname, "PCMU") != 0;
    _fileSendFrameCounter = 0;
    _fileSendTicks = 0;
    _fileSendBytes = 0;
    // Set last, when the codec and the counters that EncodeAndSendFile uses are ready.
    _sendingFile = true;
    return 0;
}

int Channel::StopSendingFile()
{
    Trace::Add(kTraceInfo, kTraceVoice, TraceId(), "Channel::StopSendingFile()");
    CriticalSectionScoped cs(_fileCritSect);
    // Goes by the player object and not by _sendingFile, so a file that ended by itself is cleaned
    // up as well. A player that refuses to stop is noted as an error but released all the same,
    // and the result is 0.
    if (!_inputFileSenderPtr)
        return 0;
    _sendingFile = false;
    if (_inputFileSenderPtr->StopPlayingFile() != 0)
        _engineStatisticsPtr->SetLastError(VE_STOP_RECORDING_FAILED, kTraceError,
                                           "StopSendingFile() could not stop playing");
    ReleaseFilePlayer(_inputFileSenderPtr);
    _fileSendFrameCounter = 0;
    return 0;
}

// ---- recorders ----

int Channel::StartRecordingPlayout(const char* fileName, const CodecInst* codecInst)
{
    Trace::Add(kTraceInfo, kTraceVoice, TraceId(), "Channel::StartRecordingPlayout(fileName=%s)",
               fileName ? fileName : "");
    // The file variants pass no stream and the stream variants no name; StartRecorder gets false
    // for the playout recorder and true for the call recorder.
    return StartRecorder(false, fileName, nullptr, codecInst);
}

int Channel::StartRecordingPlayout(OutStream* stream, const CodecInst* codecInst)
{
    Trace::Add(kTraceInfo, kTraceVoice, TraceId(), "Channel::StartRecordingPlayout(stream)");
    if (!stream) {
        _engineStatisticsPtr->SetLastError(VE_BAD_FILE, kTraceError, "StartRecordingPlayout() NULL as output stream");
        return -1;
    }
    return StartRecorder(false, nullptr, stream, codecInst);
}

int Channel::StartRecordingCall(const char* fileName, const CodecInst* codecInst)
{
    Trace::Add(kTraceInfo, kTraceVoice, TraceId(), "Channel::StartRecordingCall(fileName=%s)",
               fileName ? fileName : "");
    return StartRecorder(true, fileName, nullptr, codecInst);
}

int Channel::StartRecordingCall(OutStream* stream, const CodecInst* codecInst)
{
    Trace::Add(kTraceInfo, kTraceVoice, TraceId(), "Channel::StartRecordingCall(stream)");
    if (!stream) {
        _engineStatisticsPtr->SetLastError(VE_BAD_FILE, kTraceError, "StartRecordingCall() NULL as output stream");
        return -1;
    }
    return StartRecorder(true, nullptr, stream, codecInst);
}

int Channel::StartRecorder(bool call, const char* fileName, OutStream* stream, const CodecInst* codecInst)
{
    // References select the flag and the slot of the wanted recorder, so the rest of the code
    // serves both roles.
    std::atomic<bool>& recording = call ? _callRecording : _outputFileRecording;
    FileRecorder*& slot = call ? _callRecorderPtr : _outputFileRecorderPtr;
    const char* what = call ? "StartRecordingCall()" : "StartRecordingPlayout()";
    // A running recording is kept and the new request answered with 0, so a caller cannot tell
    // from the result that its own file is not being written.
    if (recording) {
        Trace::Add(kTraceWarning, kTraceVoice, TraceId(), "%s is already recording", what);
        return 0;
    }
    CriticalSectionScoped cs(_fileCritSect);
    // RecordFileEnded only clears the flag, so the recorder of a recording that ended by itself is
    // still in the slot and is released here.
    ReleaseFileRecorder(slot);
    FileRecorder* recorder = OpenFileRecorder(
        *_engineStatisticsPtr, uint32_t(TraceId() + (call ? kCallRecorderOffset : kOutputFileRecorderOffset)), call,
        fileName, stream, codecInst, what,
        call ? "StartRecordingCall() failed to start file recording"
        : stream ? "StartRecordingPlayout() failed to start file recording"
                 : "StartRecordingAudioFile() failed to start file recording");
    if (!recorder)
        return -1;
    recorder->RegisterModuleFileCallback(this);
    slot = recorder;
    // Set after the slot, so a reader that sees the flag and then takes the file lock finds the
    // recorder in place.
    recording = true;
    return 0;
}

int Channel::StopRecorder(bool call)
{
    std::atomic<bool>& recording = call ? _callRecording : _outputFileRecording;
    FileRecorder*& slot = call ? _callRecorderPtr : _outputFileRecorderPtr;
    if (!recording) {
        // An idle playout recorder counts as stopped and gives 0, while an idle call recorder is
        // traced as an error and gives -1.
        if (!call)
            return 0;
        Trace::Add(kTraceError, kTraceVoice, TraceId(), "StopRecordingCall() isnot recording");
        return -1;
    }
    CriticalSectionScoped cs(_fileCritSect);
    // If the recorder refuses, it stays in its slot with the flag still set, and the stop can be
    // tried again.
    if (slot && slot->StopRecording() != 0) {
        _engineStatisticsPtr->SetLastError(VE_STOP_RECORDING_FAILED, kTraceError,
                                           "StopRecording() could not stop recording");
        return -1;
    }
    ReleaseFileRecorder(slot);
    recording = false;
    return 0;
}

int Channel::StopRecordingPlayout()
{
    Trace::Add(kTraceInfo, kTraceVoice, TraceId(), "Channel::StopRecordingPlayout()");
    return StopRecorder(false);
}

int Channel::StopRecordingCall()
{
    Trace::Add(kTraceInfo, kTraceVoice, TraceId(), "Channel::StopRecordingCall()");
    return StopRecorder(true);
}

int Channel::PauseRecordingPlayout(bool pause)
{
    if (!_outputFileRecording) {
        Trace::Add(kTraceWarning, kTraceVoice, TraceId(), "PauseRecordingPlayout() is not recording");
        return -1;
    }
    CriticalSectionScoped cs(_fileCritSect);
    // The pointer is tested again under the lock, because a stop on another thread may have
    // released the recorder after the flag was read. PauseRecordingCall does the same.
    return _outputFileRecorderPtr ? _outputFileRecorderPtr->SetRecordPause(pause) : -1;
}

int Channel::PauseRecordingCall(bool pause)
{
    if (!_callRecording) {
        Trace::Add(kTraceError, kTraceVoice, TraceId(), "PauseRecordingCall() isnot recording");
        return -1;
    }
    CriticalSectionScoped cs(_fileCritSect);
    return _callRecorderPtr ? _callRecorderPtr->SetRecordPause(pause) : -1;
}

int Channel::RegisterFileObserver(VoEFileObserver* observer)
{
    // Begin and end reports call the observer while holding this lock. Once this returns, no other
    // thread is still inside the old observer, and passing null turns the reports off.
    CriticalSectionScoped cs(_fileCritSect);
    _fileObserverPtr = observer;
    return 0;
}

// ---- rtpdump playback ----

int Channel::StartPlayingRtpFile(const char* fileName)
{
    Trace::Add(kTraceInfo, kTraceVoice, TraceId(), "Channel::StartPlayingRtpFile(fileName=%s)",
               fileName ? fileName : "");
    // rtpdump playback has a lock of its own, separate from the file lock used by the players and
    // recorders.
    std::lock_guard<std::mutex> lock(_rtpFileLock);
    if (_rtpFilePlayer) {
        _engineStatisticsPtr->SetLastError(VE_ALREADY_PLAYING, kTraceError, "StartPlayingRtpFile() is already playing");
        return -1;
    }
    if (!fileName)
        return -1;
    // The player is kept in a local until it has started. If starting fails it is destroyed on
    // return and the member stays null, so another attempt is possible.
    std::unique_ptr<RtpFilePlayer> player(new RtpFilePlayer(this));
    if (player->StartPlayRtpFile(fileName) != 0)
        return -1;
    _rtpFilePlayer = std::move(player);
    return 0;
}

int Channel::StopPlayingRtpFile()
{
    // The player is moved out under the lock but stopped after its release, so the lock is not
    // held while the stop is in progress. A second stop finds null and returns 0.
    std::unique_ptr<RtpFilePlayer> player;
    {
        std::lock_guard<std::mutex> lock(_rtpFileLock);
        player = std::move(_rtpFilePlayer);
    }
    if (player)
        player->StopPlayRtpFile();
    return 0;
}

int Channel::PausePlayingRtpFile(bool pause)
{
    std::lock_guard<std::mutex> lock(_rtpFileLock);
    if (_rtpFilePlayer)
        _rtpFilePlayer->PausePlayRtpFile(pause);
    return 0;
}

// Packets from the file enter where ReceivedRTPPacket takes them, so they pass through the
// channel's normal receive handling.
void Channel::Deliver(const int8_t* data, int length) { ReceivedRTPPacket(data, length); }

// ---- end reports ----

void Channel::PlayNotification(int32_t id, const char*, uint32_t durationMs)
{
    Trace::Add(kTraceInfo, kTraceVoice, TraceId(), "Channel::PlayNotification(id=%d, durationMs=%u)", id, durationMs);
}

void Channel::RecordNotification(int32_t id, const char*, uint32_t durationMs)
{
    Trace::Add(kTraceInfo, kTraceVoice, TraceId(), "Channel::RecordNotification(id=%d, durationMs=%u)", id,
               durationMs);
}

void Channel::PlayFileBegin(int32_t, const char* fileName)
{
    CriticalSectionScoped cs(_fileCritSect);
    if (_fileObserverPtr)
        _fileObserverPtr->PlayFileBegin(_channelId, fileName);
}

// Marks the role whose file has ended and then tells the observer. Only the flag changes: the
// report comes from inside a read of this very player, so the object must survive until the next
// start or stop releases it.
void Channel::PlayFileEnded(int32_t id, const char* fileName, int32_t status)
{
    Trace::Add(kTraceInfo, kTraceVoice, TraceId(), "Channel::PlayFileEnded(id=%d)", id);
    CriticalSectionScoped cs(_fileCritSect);
    // Undoes the addition made when the player was opened, which leaves the bare offset of the
    // role.
    const int32_t offset = id - TraceId();
    if (offset == kInputFilePlayerOffset) {
        _inputFilePlaying = false;
        _rtpRtcpModule->SetAudioPlayDuration(0xFFFF);
    } else if (offset == kOutputFilePlayerOffset) {
        _outputFilePlaying = false;
    } else if (offset == kInputFileSenderOffset) {
        _sendingFile = false;
    } else if (offset == kFilePlayerOffset) {
        _filePlaying = false;
    } else {
        // An id that belongs to no player role changes nothing, and the observer does not hear of
        // it.
        return;
    }
    if (_fileObserverPtr)
        _fileObserverPtr->PlayFileEnded(_channelId, fileName, status);
}

void Channel::RecordFileEnded(int32_t id, const char*, int32_t status)
{
    Trace::Add(kTraceInfo, kTraceVoice, TraceId(), "Channel::RecordFileEnded(id=%d, status=%d)", id, status);
    // Only the flag is cleared and the recorder stays in its slot. StopRecorder then sees an idle
    // role and returns early, so the object is released by the next start or by StopAllFiles.
    const int32_t offset = id - TraceId();
    if (offset == kCallRecorderOffset)
        _callRecording = false;
    else if (offset == kOutputFileRecorderOffset)
        _outputFileRecording = false;
}

void Channel::StopAllFiles()
{
    // Playback of RTP files is stopped first, as it feeds packets into the channel from outside.
    // This and the mixer step come before the file lock is taken.
    StopPlayingRtpFile();
    // The mixer must not keep a participant that is going away.
    LeaveMixerForLocalFile();
    CriticalSectionScoped cs(_fileCritSect);
    // Players and recorders are released under one hold of the lock and the flags cleared before
    // it is given up, so the 10 ms paths cannot meet a flag whose player has gone.
    ReleaseFilePlayer(_outputFilePlayerPtr);
    ReleaseFilePlayer(_inputFilePlayerPtr);
    ReleaseFilePlayer(_filePlayerPtr);
    ReleaseFilePlayer(_inputFileSenderPtr);
    ReleaseFileRecorder(_outputFileRecorderPtr);
    ReleaseFileRecorder(_callRecorderPtr);
    _outputFilePlaying = _filePlaying = false;
    _inputFilePlaying = false;
    _sendingFile = false;
    _outputFileRecording = false;
    _callRecording = false;
}

// ---- send path ----

int32_t Channel::MixOrReplaceAudioWithFile(int mixingFrequency, FilePlayer* player, int reader)
{
    if (!player) {
        Trace::Add(kTraceWarning, kTraceVoice, TraceId(),
                   "Channel::MixOrReplaceAudioWithFile() fileplayer doesnt exist");
        return -1;
    }
    // The result has three cases: below 0 is a failure and returns -1, 0 means the file has ended
    // and is only traced, and above 0 is normal. The last two return 0.
    const int32_t r = MixOrReplaceWithFile(_audioFrame, player, mixingFrequency, reader, _mixFileWithMicrophone,
                                           _channelId);
    if (r < 0) {
        Trace::Add(kTraceWarning, kTraceVoice, TraceId(), "Channel::MixOrReplaceAudioWithFile() file mixing failed");
        return -1;
    }
    if (r == 0)
        Trace::Add(kTraceWarning, kTraceVoice, TraceId(), "Channel::MixOrReplaceAudioWithFile() file is ended");
    return 0;
}

void Channel::FilesIntoSendFrame(int mixingFrequency)
{
    // Starts at 0, which also serves as "nothing to report": the play duration is passed on only
    // if the microphone file was read and gave a position above 0.
    uint32_t positionMs = 0;
    {
        CriticalSectionScoped cs(_fileCritSect);
        // The two-way file comes first. While it is paused or absent the microphone file is used,
        // unless that is suspended; with neither, the frame keeps its samples.
        if (_filePlaying && !_filePaused) {
            // Remembered so that FileNeededFrequency can ask for the same rate on the playout
            // side, as both paths read one shared player.
            _filePlayFrequency = mixingFrequency;
            MixOrReplaceAudioWithFile(mixingFrequency, _filePlayerPtr, 1);
        } else if (_inputFilePlaying && !_inputFileSuspended) {
            MixOrReplaceAudioWithFile(mixingFrequency, _inputFilePlayerPtr, 0);
            // The read may have ended the file and destroyed nothing: the
            // player stays until the next start or stop.
            if (_inputFilePlayerPtr)
                _inputFilePlayerPtr->GetPlayoutPosition(positionMs);
        }
    }
    // Called after the lock is released; the position was copied into the local while it was held.
    if (positionMs != 0)
        SetAudioPlayDuration(positionMs, 0);
}

void Channel::RecordSendFrame()
{
    CriticalSectionScoped cs(_fileCritSect);
    // The call recorder gets the send side with a 0 in the third argument and the playout side, in
    // RecordPlayoutFrame, with a 1, which keeps the two sides apart.
    if (_callRecorderPtr)
        _callRecorderPtr->RecordAudioToFile(_audioFrame, nullptr, 0, true);
}

// Runs once for each 10 ms step and counts the steps. It reads an encoded frame from the file
// whenever the previous one has been used up in time, and sends a packet once enough has been
// gathered. Until then it returns 0 without sending.
int32_t Channel::EncodeAndSendFile()
{
    const int32_t plfreq = _fileSendCodec.plfreq;
    // The number of 10 ms steps one file frame lasts: 160 samples at 8000 Hz give 160 * 100 / 8000
    // = 2. A rate of 0 gives 0 steps instead of a division by zero.
    const int32_t ticks = plfreq > 0 ? _fileSendCodec.pacsize * 100 / plfreq : 0;
    CriticalSectionScoped cs(_fileCritSect);
    ++_fileSendFrameCounter;
    // Compares the steps passed with the steps already read from the file. With 2 steps per frame,
    // reads happen at counts 2, 4 and 6, while at 3 the difference is 1 and nothing is read.
    if (_fileSendFrameCounter - _fileSendTicks >= ticks) {
        if (!_inputFileSenderPtr)
            return -1;
        // Frames are appended behind those already gathered, so the player is offered only the
        // room that is left in the buffer.
        int32_t length = int32_t(sizeof(_fileSendBuffer)) - _fileSendBytes;
        if (_inputFileSenderPtr->GetEncodedAudioFromFile(reinterpret_cast<int8_t*>(_fileSendBuffer) + _fileSendBytes,
                                                         length) != 0) {
            Trace::Add(kTraceError, kTraceVoice, TraceId(),
                       "Channel::EncodeAndSend() failed to get encoded data from file.");
            return -1;
        }
        _fileSendBytes += std::max<int32_t>(length, 0);
        _fileSendTicks += ticks;
    }
    uint32_t timestamp;
    if (_onePacketPerFileFrame && _fileSendBytes >= 1) {
        // With one packet per frame the timestamp moves on by the samples of that frame. Opus uses
        // a 48000 Hz RTP clock whatever its sample rate, so 320 samples at 16000 Hz become 320 *
        // 48000 / 16000 = 960.
        int32_t step = _fileSendCodec.pacsize;
        if (strcasecmp(_fileSendCodec.plname, "opus") == 0 && plfreq > 0)
            step = int32_t(int64_t(_fileSendCodec.pacsize) * 48000 / plfreq);
        timestamp = _lastLocalTimeStamp + uint32_t(step);
    } else {
        // PCMA and PCMU wait until 6 steps, or 60 ms, are gathered. With 160 samples at 8000 Hz
        // that takes three reads of 160 bytes; the packet then holds 480 bytes and the timestamp
        // moves on by 8000 * 6 / 100 = 480.
        if (_fileSendTicks < 6)
            return 0;
        timestamp = uint32_t(plfreq * _fileSendTicks / 100) + _lastLocalTimeStamp;
    }
    const int32_t bytes = _fileSendBytes;
    // The gathering starts afresh for the next packet, whatever SendData returns. The byte count
    // is saved first because SendData still needs it.
    _fileSendFrameCounter = _fileSendTicks = _fileSendBytes = 0;
    return SendData(kAudioFrameSpeech, uint8_t(_fileSendCodec.pltype), timestamp, _fileSendBuffer, uint16_t(bytes),
                    nullptr);
}

// ---- playout path ----

int32_t Channel::MixAudioWithFile(AudioFrame& frame, FilePlayer* player)
{
    if (MixFileIntoFrame(frame, player) != 0) {
        Trace::Add(kTraceWarning, kTraceVoice, TraceId(), "Channel::MixAudioWithFile() file mixing failed");
        return -1;
    }
    return 0;
}

void Channel::FilesIntoPlayoutFrame(AudioFrame& frame)
{
    CriticalSectionScoped cs(_fileCritSect);
    // The same order as on the send side: the two-way file first, then the locally heard file if
    // the former is paused or absent. Here the file is mixed into the frame, so the far end stays
    // audible.
    if (_filePlaying && !_filePaused)
        MixAudioWithFile(frame, _filePlayerPtr);
    else if (_outputFilePlaying && !_outputFilePaused)
        MixAudioWithFile(frame, _outputFilePlayerPtr);
}

void Channel::RecordPlayoutFrame(const AudioFrame& frame)
{
    CriticalSectionScoped cs(_fileCritSect);
    if (_outputFileRecording && _outputFileRecorderPtr) {
        // The playout recorder is given mono. A stereo frame is first copied to _recordFrame and
        // reduced there, because the frame itself is const and goes on to be played in stereo.
        // Frames with another channel count are not recorded.
        if (frame.num_channels_ == 1) {
            _outputFileRecorderPtr->RecordAudioToFile(frame, nullptr, 0, true);
        } else if (frame.num_channels_ == 2) {
            AudioFrameOperations::Copy(_recordFrame, frame);
            AudioFrameOperations::StereoToMono(_recordFrame);
            _outputFileRecorderPtr->RecordAudioToFile(_recordFrame, nullptr, 0, true);
        }
    }
    // The call recorder gets the frame with its channels as they are, marked with 1 as the playout
    // side.
    if (_callRecorderPtr)
        _callRecorderPtr->RecordAudioToFile(frame, nullptr, 1, true);
}

// Tells the playout side which rate to work at, given the rate it would otherwise use. The local
// file can only raise it: at 16000, a file of 32000 gives 32000, while a file of 8000 leaves
// 16000.
int32_t Channel::FileNeededFrequency(int32_t frequency)
{
    CriticalSectionScoped cs(_fileCritSect);
    // A two-way file sets the rate outright, even below the one asked for, because its shared
    // player must be read at one rate by both paths. Before the first read on the send side the
    // stored rate is 0 and this step is skipped.
    if (_filePlaying && _filePlayFrequency > 0)
        return _filePlayFrequency;
    if (_outputFilePlaying && _outputFilePlayerPtr && _outputFilePlayerPtr->Frequency() > frequency)
        return _outputFilePlayerPtr->Frequency();
    return frequency;
}

} // namespace voe
} // namespace ruvedor
