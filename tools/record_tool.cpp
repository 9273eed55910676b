// wexo-record: records a synthetic call through the engine's file recorders.
//
//   wexo-record [--synthetic-camera] [--tone F] [--peer-tone F] [--seconds S]
//               [--split-size MB | --split-time S] [--aac-rate HZ]
//               OUT.{wav,amr,opus,aac,mp4,avi} | rtmp://HOST[:PORT]/APP/STREAM
//       Both sides of the call are sine tones (440 and 660 Hz by default,
//       16 kHz) mixed by the recorder. An audio file takes the mix (WAV as
//       16-bit PCM, AMR at 12.2 kbit/s, Opus records, AAC as ADTS at
//       --aac-rate 16000, 32000 (default) or 48000 Hz); an MP4 or AVI
//       recording takes H.264 at 25 frames per second from a 10 fps
//       synthetic camera (a moving picture) with the mix (AAC in MP4, G.711
//       mu-law in AVI). An rtmp:// target publishes the MP4 recording's
//       streams (H.264 and AAC) to that server instead, unsplit. Splits name
//       the next files OUT-1, OUT-2, ... The recording runs on its own clock,
//       as fast as the encoders go; S seconds of call (default 3).
//
// Exit status 0 on success, 1 on a failure, 2 on a usage error; messages go
// to standard error.
#include <strings.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "modules/media_file/source/rtmp_stream.h"
#include "modules/utility/interface/file_recorder.h"
#include "modules/utility/source/file_media/gvf_recorder.h"
#include "modules/video_coding/codecs/codec_factories.h"
#include "modules/video_coding/main/interface/video_coding.h"
#include "tools/synthetic_call.h"

using namespace ruvedor;
using wexo::tools::SyntheticPicture;
using wexo::tools::SyntheticTone;

namespace {

int usage()
{
    fprintf(stderr,
            "usage: wexo-record [--synthetic-camera] [--tone F] [--peer-tone F] [--seconds S]\n"
            "                   [--split-size MB | --split-time S] [--aac-rate HZ]\n"
            "                   OUT.{wav,amr,opus,aac,mp4,avi} | rtmp://HOST[:PORT]/APP/STREAM\n");
    return 2;
}

bool EndsWith(const std::string& s, const char* suffix)
{
    const size_t n = std::strlen(suffix);
    return s.size() >= n && strcasecmp(s.c_str() + s.size() - n, suffix) == 0;
}

CodecInst Codec(const char* name, int freq, int pacsize, int pltype, int rate)
{
    CodecInst c{};
    std::snprintf(c.plname, sizeof c.plname, "%s", name);
    c.plfreq = freq;
    c.pacsize = pacsize;
    c.pltype = pltype;
    c.rate = rate;
    c.channels = 1;
    return c;
}

struct ToolClock : TickTimeBase {
    int64_t ms = 1000;
    int64_t MillisecondTimestamp() override { return ms; }
    int64_t MicrosecondTimestamp() override { return ms * 1000; }
};

struct Observer : FileCallback {
    std::string stem, extension;
    int32_t maxKB = 0, splitMs = 0;
    int status = 0;
    void PlayNotification(int32_t, const char*, uint32_t) override {}
    void RecordNotification(int32_t, const char*, uint32_t) override {}
    void PlayFileEnded(int32_t, const char*, int32_t) override {}
    void RecordFileEnded(int32_t, const char*, int32_t s) override
    {
        if (s != 0)
            status = s;
    }
    void VideoRecordFileEnded(int32_t, const char*, int32_t s, int32_t, int32_t) override
    {
        if (s != 0)
            status = s;
    }
    void VideoRecordError(int32_t, const char*, int32_t error, int32_t, int32_t) override
    {
        fprintf(stderr, "wexo-record: recorder reports %d\n", error);
    }
    void RecordAttributes(int32_t, int32_t&, int32_t& maxFileSizeKB, int32_t&,
                          int32_t& splitIntervalMs, bool&, bool&) override
    {
        if (maxKB > 0)
            maxFileSizeKB = maxKB;
        if (splitMs > 0)
            splitIntervalMs = splitMs;
    }
    void RecordSplitFile(int32_t, int32_t index, const char*, const char* closed,
                         char* next) override
    {
        if (closed == nullptr)
            std::snprintf(next, kSplitFileNameRoom, "%s-%d%s", stem.c_str(), index, extension.c_str());
    }
};

} // namespace

int main(int argc, char** argv)
{
    bool camera = false;
    double tone = 440, peer = 660, seconds = 3, splitMb = 0, splitS = 0, aacRate = 32000;
    std::string out;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        double* value = a == "--tone"         ? &tone
                        : a == "--peer-tone"  ? &peer
                        : a == "--seconds"    ? &seconds
                        : a == "--split-size" ? &splitMb
                        : a == "--split-time" ? &splitS
                        : a == "--aac-rate"   ? &aacRate
                                              : nullptr;
        if (a == "--synthetic-camera") {
            camera = true;
        } else if (value != nullptr && i + 1 < argc) {
            char* end = nullptr;
            *value = std::strtod(argv[++i], &end);
            if (end == argv[i] || *end != '\0' || !(*value >= 0) ||
                *value > (value == &aacRate ? 48000 : 36000))
                return usage();
        } else if (a.empty() || a[0] == '-' || !out.empty()) {
            return usage();
        } else {
            out = a;
        }
    }
    if (out.empty() || (splitMb > 0 && splitS > 0) || seconds <= 0)
        return usage();
    // The codec catalogue's AAC payload types by rate.
    const int aacType = aacRate == 16000 ? 112 : aacRate == 32000 ? 111 : aacRate == 48000 ? 113 : 0;
    if (aacType == 0) {
        fprintf(stderr, "wexo-record: AAC runs at 16000, 32000 or 48000 Hz\n");
        return 2;
    }
    const CodecInst aac = Codec("AAC", int(aacRate), 1024, aacType, int(aacRate));
    const bool rtmp = strncasecmp(out.c_str(), "rtmp://", 7) == 0;
    const bool video = rtmp || EndsWith(out, ".mp4") || EndsWith(out, ".avi");
    FileFormats format = kFormatCompressed;
    CodecInst codec;
    if (rtmp) {
        format = kFormatRtmp;
        codec = aac;
    } else if (EndsWith(out, ".wav")) {
        format = kFormatWav;
        codec = Codec("L16", 16000, 160, 118, 256000);
    } else if (EndsWith(out, ".amr")) {
        codec = Codec("AMR", 8000, 160, 103, 12200);
    } else if (EndsWith(out, ".opus")) {
        codec = Codec("opus", 16000, 320, 116, 20000);
    } else if (EndsWith(out, ".aac")) {
        codec = aac;
    } else if (EndsWith(out, ".mp4")) {
        format = kFormatMp4;
        codec = aac;
    } else if (EndsWith(out, ".avi")) {
        format = kFormatAvi;
        codec = Codec("PCMU", 8000, 80, 0, 64000);
    } else {
        fprintf(stderr, "wexo-record: unknown kind of file %s\n", out.c_str());
        return 2;
    }
    if (camera != video) {
        fprintf(stderr, camera ? "wexo-record: pictures go only into MP4, AVI and RTMP recordings\n"
                               : "wexo-record: MP4, AVI and RTMP recordings need --synthetic-camera\n");
        return 2;
    }
    if ((splitMb > 0 || splitS > 0) && (!video || rtmp)) {
        fprintf(stderr, "wexo-record: only MP4 and AVI recordings are split\n");
        return 2;
    }
    // Messages name an RTMP target without its stream key.
    char masked[512];
    const std::string shown = rtmp ? RtmpStream::MaskedUrl(out.c_str(), masked, sizeof masked) : out;
    Observer observer;
    // Split parts are named from the file's stem and extension; an RTMP
    // target is never split and may hold no dot at all.
    if (!rtmp) {
        const size_t dot = out.rfind('.');
        observer.stem = out.substr(0, dot);
        observer.extension = out.substr(dot);
    }
    observer.maxKB = int32_t(splitMb * 1024);
    observer.splitMs = int32_t(splitS * 1000);
    VCMInstallCodecFactories();
    ToolClock clock;
    const int64_t steps = int64_t(seconds * 100);
    AudioFrame a, b;
    if (video) {
        const VideoCodec vc = wexo::tools::SyntheticCallVideoCodec();
        GvfRecorder recorder(1, format, true, &clock);
        recorder.RegisterModuleFileCallback(&observer);
        if (recorder.StartRecordingVideoFile(out.c_str(), codec, vc, AMRFileStorage, false) != 0) {
            fprintf(stderr, "wexo-record: cannot record %s\n", shown.c_str());
            return 1;
        }
        VideoFrame picture;
        bool ok = true;
        for (int64_t t = 0; t < steps && ok && observer.status == 0; ++t, clock.ms += 10) {
            SyntheticTone(a, tone, t * 160);
            SyntheticTone(b, peer, t * 160);
            ok = recorder.RecordAudioToFile(a, nullptr, 0, false) == 0 &&
                 recorder.RecordAudioToFile(b, nullptr, 1, false) == 0;
            if (ok && t % 10 == 0) {
                SyntheticPicture(picture, int(t / 10), clock.ms);
                ok = recorder.RecordVideoToFile(picture) == 0;
            }
            if (ok && t % 4 == 0)
                ok = recorder.ProcessTick();
        }
        const bool stopped = recorder.StopRecording() == 0;
        if (!ok || !stopped || observer.status != 0) {
            fprintf(stderr, "wexo-record: recording %s failed (%d)\n", shown.c_str(), observer.status);
            return 1;
        }
        return 0;
    }
    FileRecorder* recorder = FileRecorder::CreateFileRecorder(1, format, true);
    if (recorder == nullptr || recorder->RegisterModuleFileCallback(&observer) != 0 ||
        recorder->StartRecordingAudioFile(out.c_str(), codec, 0) != 0) {
        fprintf(stderr, "wexo-record: cannot record %s\n", out.c_str());
        FileRecorder::DestroyFileRecorder(recorder);
        return 1;
    }
    bool ok = true;
    for (int64_t t = 0; t < steps && ok; ++t) {
        SyntheticTone(a, tone, t * 160);
        SyntheticTone(b, peer, t * 160);
        ok = recorder->RecordAudioToFile(a, nullptr, 0, false) == 0 &&
             recorder->RecordAudioToFile(b, nullptr, 1, false) == 0;
    }
    const bool stopped = recorder->StopRecording() == 0;
    FileRecorder::DestroyFileRecorder(recorder);
    if (!ok || !stopped || observer.status != 0) {
        fprintf(stderr, "wexo-record: recording %s failed\n", out.c_str());
        return 1;
    }
    return 0;
}
