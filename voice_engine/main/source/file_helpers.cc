#include "voice_engine/main/source/file_helpers.h"

#include <cstdio>

#include "voice_engine/main/source/statistics.h"
#include "voice_engine/main/source/voice_engine_defines.h"

namespace ruvedor {
namespace voe {

FilePlayer* OpenFilePlayer(const Statistics& statistics, int32_t id, FileFormats format, bool shared,
                           const char* fileName, InStream* stream, bool loop, int start, float volume, int stop,
                           const CodecInst* codec, const char* formatMessage, TraceLevel formatLevel,
                           const char* startMessage)
{
    FilePlayer* player = FilePlayer::CreateFilePlayer(id, format, shared);
    if (!player) {
        statistics.SetLastError(VE_INVALID_ARGUMENT, formatLevel, formatMessage);
        return nullptr;
    }
    const int r = stream ? player->StartPlayingFile(*stream, uint32_t(start), volume, 0, uint32_t(stop), codec)
                         : player->StartPlayingFile(fileName, loop, uint32_t(start), volume, 0, uint32_t(stop), codec);
    if (r != 0) {
        statistics.SetLastError(VE_BAD_FILE, kTraceError, startMessage);
        player->StopPlayingFile();
        FilePlayer::DestroyFilePlayer(player);
        return nullptr;
    }
    return player;
}

FileRecorder* OpenFileRecorder(const Statistics& statistics, uint32_t id, bool mix, const char* fileName,
                               OutStream* stream, const CodecInst* codecInst, const char* what,
                               const char* startMessage)
{
    char message[128];
    CodecInst codec{};
    FileFormats format = kFormatPcm16kHz;
    if (!RecordingFormat(stream ? nullptr : fileName, codecInst, codec, format)) {
        std::snprintf(message, sizeof message, "%s invalid compression", what);
        statistics.SetLastError(VE_BAD_ARGUMENT, kTraceError, message);
        return nullptr;
    }
    FileRecorder* recorder = FileRecorder::CreateFileRecorder(id, format, mix, "/", "EventWrapper", 0, false);
    if (!recorder) {
        std::snprintf(message, sizeof message, "%s fileRecorder format isnot correct", what);
        statistics.SetLastError(VE_INVALID_ARGUMENT, kTraceError, message);
        return nullptr;
    }
    const int r = stream ? recorder->StartRecordingAudioFile(*stream, codec, 0, AMRFileStorage)
                         : recorder->StartRecordingAudioFile(fileName, codec, 0, AMRFileStorage);
    if (r != 0) {
        statistics.SetLastError(VE_BAD_FILE, kTraceError, startMessage);
        recorder->StopRecording();
        FileRecorder::DestroyFileRecorder(recorder);
        return nullptr;
    }
    return recorder;
}

int32_t MixOrReplaceWithFile(AudioFrame& frame, FilePlayer* player, int frequency, int reader, bool mix,
                             int32_t id)
{
    int16_t buffer[kFileBufferSamples];
    int32_t samples = 0;
    if (!player || frequency < 100 || frequency > 48000 ||
        player->Get10msAudioFromFile(buffer, samples, frequency, reader) == -1)
        return -1;
    samples = std::clamp<int32_t>(samples, 0, frequency / 100);
    if (samples == 0)
        return 0;
    if (mix) {
        MixMonoWithSat(frame.data_, frame.num_channels_, buffer, std::min<int>(samples, frame.samples_per_channel_));
        return samples;
    }
    frame.id_ = id;
    frame.timeStamp_ = 0xFFFFFFFF;
    frame.samples_per_channel_ = uint16_t(samples);
    frame.sample_rate_hz_ = frequency;
    frame.num_channels_ = 1;
    frame.speech_type_ = AudioFrame::kNormalSpeech;
    frame.vad_activity_ = AudioFrame::kVadUnknown;
    frame.energy_ = 0xFFFFFFFF;
    frame.volume_ = -1;
    std::memcpy(frame.data_, buffer, sizeof(int16_t) * size_t(samples));
    return samples;
}

int32_t MixFileIntoFrame(AudioFrame& frame, FilePlayer* player)
{
    int16_t buffer[kFileBufferSamples];
    int32_t samples = 0;
    if (!player || frame.sample_rate_hz_ < 100 || frame.sample_rate_hz_ > 48000 ||
        player->Get10msAudioFromFile(buffer, samples, frame.sample_rate_hz_, 0) == -1)
        return -1;
    if (samples != frame.samples_per_channel_)
        return -1;
    MixMonoWithSat(frame.data_, frame.num_channels_, buffer, samples);
    return 0;
}

} // namespace voe
} // namespace ruvedor
