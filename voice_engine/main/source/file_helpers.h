// Pieces shared by the engine's file roles (channels, mixers and the file
// interface): the recording codec and format rule, the release of a player
// or recorder, and mixing with saturation.
#pragma once

#include <strings.h>

#include <algorithm>
#include <cstdint>
#include <cstring>

#include "modules/interface/common_types.h"
#include "modules/media_file/interface/media_file_defines.h"
#include "modules/utility/interface/file_player.h"
#include "modules/utility/interface/file_recorder.h"
#include "system_wrappers/interface/trace.h"

namespace ruvedor {
namespace voe {

// 10 ms of 48 kHz stereo: room for any 10 ms block the engine mixes.
enum { kFileBufferSamples = 960 };

class Statistics;

// Mono 16 kHz linear PCM with that payload type, packet size and rate.
inline CodecInst L16Codec(int pltype, int pacsize, int rate)
{
    CodecInst codec{};
    codec.pltype = pltype;
    std::strcpy(codec.plname, "L16");
    codec.plfreq = 16000;
    codec.pacsize = pacsize;
    codec.channels = 1;
    codec.rate = rate;
    return codec;
}

// The default recording codec, written as raw PCM.
inline CodecInst DefaultRecordingCodec() { return L16Codec(100, 320, 320000); }

// The codec and format a recording of that name (null for a stream) and
// codec uses; false for a codec that is not mono.
inline bool RecordingFormat(const char* fileName, const CodecInst* codecInst, CodecInst& codec, FileFormats& format)
{
    if (!codecInst) {
        codec = DefaultRecordingCodec();
        format = kFormatPcm16kHz;
        return true;
    }
    if (codecInst->channels != 1)
        return false;
    codec = *codecInst;
    if (fileName && strncasecmp(fileName, "rtmp://", 7) == 0)
        format = kFormatRtmpAudio;
    else if (strcasecmp(codec.plname, "L16") == 0 || strcasecmp(codec.plname, "PCMU") == 0 ||
             strcasecmp(codec.plname, "PCMA") == 0)
        format = kFormatWav;
    else
        format = kFormatCompressed;
    return true;
}

// Unregisters, stops and destroys; null is ignored.
inline void ReleaseFilePlayer(FilePlayer*& player)
{
    if (!player)
        return;
    player->RegisterModuleFileCallback(nullptr);
    player->StopPlayingFile();
    FilePlayer::DestroyFilePlayer(player);
    player = nullptr;
}

inline void ReleaseFileRecorder(FileRecorder*& recorder)
{
    if (!recorder)
        return;
    recorder->RegisterModuleFileCallback(nullptr);
    recorder->StopRecording();
    FileRecorder::DestroyFileRecorder(recorder);
    recorder = nullptr;
}

inline void MixWithSat(int16_t* target, const int16_t* source, int count)
{
    for (int i = 0; i < count; ++i)
        target[i] = int16_t(std::clamp(int32_t(target[i]) + int32_t(source[i]), -32768, 32767));
}

// A mono block added to every channel of an interleaved frame.
inline void MixMonoWithSat(int16_t* target, int channels, const int16_t* source, int count)
{
    for (int i = 0; i < count; ++i)
        for (int c = 0; c < channels; ++c)
            target[channels * i + c] =
                int16_t(std::clamp(int32_t(target[channels * i + c]) + int32_t(source[i]), -32768, 32767));
}

// A player created with that id and started on the name or the stream
// (notification 0), or null with the last error: 23005 and formatMessage
// at formatLevel for a format the player refuses, 23316 and startMessage
// when the file does not start.
FilePlayer* OpenFilePlayer(const Statistics& statistics, int32_t id, FileFormats format, bool shared,
                           const char* fileName, InStream* stream, bool loop, int start, float volume, int stop,
                           const CodecInst* codec, const char* formatMessage, TraceLevel formatLevel,
                           const char* startMessage);
// A recorder of that name or stream (the "rtmp://" rule applies to names
// only), started with the codec or the default, or null with the last
// error: 23321 "<what> invalid compression" for a codec that is not mono,
// 23005 "<what> fileRecorder format isnot correct", 23316 and startMessage.
FileRecorder* OpenFileRecorder(const Statistics& statistics, uint32_t id, bool mix, const char* fileName,
                               OutStream* stream, const CodecInst* codecInst, const char* what,
                               const char* startMessage);

// 10 ms of the player's reader at the frequency added to every channel of
// the frame (mix) or put in its place as a mono frame. -1 when the player
// is missing or fails, 0 when the file gave nothing, else the samples used.
int32_t MixOrReplaceWithFile(AudioFrame& frame, FilePlayer* player, int frequency, int reader, bool mix,
                             int32_t id);
// 10 ms of reader 0 added to the frame at its own frequency; -1 when the
// player fails or gives another number of samples than the frame holds.
int32_t MixFileIntoFrame(AudioFrame& frame, FilePlayer* player);

} // namespace voe
} // namespace ruvedor
