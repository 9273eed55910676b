// wexo-play: plays a media file through the engine's file players and writes
// what they hand out.
//
//   wexo-play FILE [--speed S] [--volume V] OUT.wav [OUT.y4m]
//       FILE is an audio file (.wav, .pcm/.raw at 16 kHz, .amr, .opus, .aac)
//       or an AVI or MP4 recording. OUT.wav receives the sound as 10 ms
//       blocks of 16-bit mono PCM at the player's frequency, at speed S (0.5
//       to 2.0, pitch kept) and volume V (0 to 2). OUT.y4m receives the
//       pictures of an AVI or MP4 recording as the video file player hands
//       them out. The players run on their own clock, as fast as they can.
//
// Exit status 0 on success, 1 on a failure, 2 on a usage error; messages go
// to standard error.
#include <strings.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "modules/utility/interface/file_player.h"
#include "modules/utility/source/file_media/video_file_player_impl.h"
#include "modules/video_coding/codecs/codec_factories.h"
#ifdef WEXO_PLAY_PLATFORM_DECODER
#include "modules/interface/codec_class_lookup.h"
#include "platform/hwcodec/soft_sessions.h"
#include "zez/ios/zez_vt_codec.h"
#include "zez/zez.h"

extern "C" int ZezCodec_OnLoad(int iLevel, int);
#endif

using namespace ruvedor;

namespace {

int usage()
{
    fprintf(stderr, "usage: wexo-play FILE [--speed S] [--volume V] OUT.wav [OUT.y4m]\n");
    return 2;
}

bool EndsWith(const std::string& s, const char* suffix)
{
    const size_t n = std::strlen(suffix);
    return s.size() >= n && strcasecmp(s.c_str() + s.size() - n, suffix) == 0;
}

bool FormatOf(const std::string& name, FileFormats& format)
{
    if (EndsWith(name, ".wav"))
        format = kFormatWav;
    else if (EndsWith(name, ".pcm") || EndsWith(name, ".raw"))
        format = kFormatPcm16kHz;
    else if (EndsWith(name, ".amr") || EndsWith(name, ".opus"))
        format = kFormatCompressed;
    else if (EndsWith(name, ".aac"))
        format = kFormatAac;
    else if (EndsWith(name, ".avi"))
        format = kFormatAvi;
    else if (EndsWith(name, ".mp4"))
        format = kFormatMp4;
    else
        return false;
    return true;
}

void Le(std::string& out, uint32_t v, int bytes)
{
    for (int i = 0; i < bytes; ++i)
        out.push_back(char(v >> (8 * i)));
}

bool WriteWav(const std::string& path, const std::vector<int16_t>& samples, int rate)
{
    std::string h = "RIFF";
    const uint32_t data = uint32_t(samples.size() * 2);
    Le(h, 36 + data, 4);
    h += "WAVEfmt ";
    Le(h, 16, 4);
    Le(h, 1, 2);
    Le(h, 1, 2);
    Le(h, uint32_t(rate), 4);
    Le(h, uint32_t(rate) * 2, 4);
    Le(h, 2, 2);
    Le(h, 16, 2);
    h += "data";
    Le(h, data, 4);
    FILE* f = std::fopen(path.c_str(), "wb");
    if (f == nullptr)
        return false;
    bool ok = std::fwrite(h.data(), 1, h.size(), f) == h.size();
    if (!samples.empty())
        ok = ok && std::fwrite(samples.data(), 2, samples.size(), f) == samples.size();
    return std::fclose(f) == 0 && ok;
}

struct ToolClock : TickTimeBase {
    int64_t ms = 0;
    int64_t MillisecondTimestamp() override { return ms; }
    int64_t MicrosecondTimestamp() override { return ms * 1000; }
};

// Blocks until the end of the sound (or an hour of it); false on a failure.
bool PullSound(FilePlayer& player, std::vector<int16_t>& out, int& rate)
{
    // The decoder of an audio file is set up on a thread of its own; the
    // frequency is known once it is done.
    for (int waited = 0; waited < 10000 && (rate = player.Frequency()) <= 0; ++waited)
        usleep(1000);
    std::vector<int16_t> block;
    if (rate <= 0 || rate > 96000)
        return false;
    block.resize(size_t(rate / 100));
    for (int i = 0; i < 360000 && player.IsPlayingFile(); ++i) {
        int32_t count = 0;
        if (player.Get10msAudioFromFile(block.data(), count, rate, 0) != 0)
            return false;
        if (count == 0)
            break;
        out.insert(out.end(), block.begin(), block.begin() + count);
    }
    return true;
}

// Pictures in a Y4M file as the player hands them out.
class Y4m {
public:
    ~Y4m()
    {
        if (f_ != nullptr)
            std::fclose(f_);
    }
    bool Open(const std::string& path)
    {
        f_ = std::fopen(path.c_str(), "wb");
        return f_ != nullptr;
    }
    bool Add(const VideoFrame& frame, uint32_t fps)
    {
        if (f_ == nullptr || frame.length == 0 || frame.length != frame.width * frame.height * 3 / 2)
            return true;
        if (pictures_++ == 0)
            std::fprintf(f_, "YUV4MPEG2 W%u H%u F%u:1 Ip A1:1 C420jpeg\n", frame.width, frame.height,
                         fps != 0 ? fps : 30);
        std::fputs("FRAME\n", f_);
        return std::fwrite(frame.buffer, 1, frame.length, f_) == frame.length;
    }
    bool Close()
    {
        const bool ok = f_ == nullptr || std::fclose(f_) == 0;
        f_ = nullptr;
        return ok;
    }
    int pictures() const { return pictures_; }

private:
    FILE* f_ = nullptr;
    int pictures_ = 0;
};

uint32_t FrameRate(const VideoFilePlayerImpl& player)
{
    VideoCodec codec{};
    uint32_t frames = 0, key = 0;
    return player.video_codec_info(codec, frames, key) == 0 ? codec.maxFramerate : 0;
}

// Pictures only, on the player's clock: false on a failure.
bool PlayPictures(VideoFilePlayerImpl& player, ToolClock& clock, Y4m& y4m)
{
    VideoFrame frame;
    for (int i = 0; i < 10000000; ++i) {
        frame.length = 0;
        const int32_t wait = player.TimeUntilNextVideoFrame(frame);
        if (wait < 0 || !y4m.Add(frame, FrameRate(player)))
            return false;
        if (wait == 90000)
            return true;  // the end: the player paused itself
        clock.ms += wait > 0 ? wait : 1;
    }
    return true;
}

// Sound and pictures together, 10 ms at a time, as the engine's threads
// would ask for them (a recording's sound and pictures are read in step).
bool PlayBoth(VideoFilePlayerImpl& player, ToolClock& clock, Y4m& y4m, std::vector<int16_t>& out,
              int rate)
{
    std::vector<int16_t> block(size_t(rate / 100));
    VideoFrame frame;
    for (int i = 0; i < 360000; ++i) {
        int32_t count = 0;
        if (player.Get10msAudioFromFile(block.data(), count, rate, 0) != 0)
            return false;
        if (count == 0)
            return true;
        out.insert(out.end(), block.begin(), block.begin() + count);
        clock.ms += 10;
        frame.length = 0;
        const int32_t wait = player.TimeUntilNextVideoFrame(frame);
        if (wait < 0 || !y4m.Add(frame, FrameRate(player)))
            return false;
        if (wait == 90000)
            return true;  // the pictures ended: the player now plays silence
    }
    return true;
}

} // namespace

int main(int argc, char** argv)
{
    std::vector<std::string> files;
    float speed = 1.0f, volume = 1.0f;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if ((a == "--speed" || a == "--volume") && i + 1 < argc) {
            char* end = nullptr;
            const float v = std::strtof(argv[++i], &end);
            if (end == argv[i] || *end != '\0')
                return usage();
            (a == "--speed" ? speed : volume) = v;
        } else if (!a.empty() && a[0] == '-') {
            return usage();
        } else {
            files.push_back(a);
        }
    }
    if (files.size() < 2 || files.size() > 3 || !EndsWith(files[1], ".wav") ||
        (files.size() == 3 && !EndsWith(files[2], ".y4m")))
        return usage();
    FileFormats format;
    if (!FormatOf(files[0], format)) {
        fprintf(stderr, "wexo-play: unknown kind of file %s\n", files[0].c_str());
        return 2;
    }
    const bool video = format == kFormatAvi || format == kFormatMp4;
    if (files.size() == 3 && !video) {
        fprintf(stderr, "wexo-play: pictures come only from AVI and MP4 recordings\n");
        return 2;
    }
    VCMInstallCodecFactories();
#ifdef WEXO_PLAY_PLATFORM_DECODER
    // The device's hardware decoder (the platform layer's soft sessions
    // behind the framework's classes) takes what OpenH264 cannot decode exactly.
    zez::ios::ZezVt_SetSessions(std::make_shared<wexo::hwcodec::SoftSessions>());
    ZezCodec_OnLoad(160, 0);
    RuveDor_SetCodecClassLookup(Zez_CodecGetClass);
#endif
    std::vector<int16_t> sound;
    int rate = 16000;
    if (video) {
        Y4m y4m;
        if (files.size() == 3 && !y4m.Open(files[2])) {
            fprintf(stderr, "wexo-play: cannot write %s\n", files[2].c_str());
            return 1;
        }
        // The pictures on a player of their own, timed by its clock alone.
        bool ok = true;
        if (files.size() == 3) {
            ToolClock clock;
            VideoFilePlayerImpl pictures(1, format, &clock);
            ok = pictures.StartPlayingVideoFile(files[0].c_str(), false, true) == 0 &&
                 PlayPictures(pictures, clock, y4m);
        }
        if (!y4m.Close() || !ok || (files.size() == 3 && y4m.pictures() == 0)) {
            fprintf(stderr, "wexo-play: cannot play %s\n", files[0].c_str());
            return 1;
        }
        // The sound, with the pictures read in step; the first picture
        // request sets the decoders up and fails without sound.
        ToolClock clock;
        VideoFilePlayerImpl player(2, format, &clock);
        VideoFrame first;
        Y4m none;
        if (player.StartPlayingVideoFile(files[0].c_str(), false, false) != 0 ||
            player.SetAudioScaling(volume) != 0 || player.SetAudioPlaySpeed(speed) != 0 ||
            player.TimeUntilNextVideoFrame(first) < 0 || (rate = player.Frequency()) <= 0 ||
            !PlayBoth(player, clock, none, sound, rate)) {
            fprintf(stderr, "wexo-play: %s: no sound played\n", files[0].c_str());
            // Only the sound was asked for: nothing was played.
            if (files.size() == 2)
                return 1;
            rate = 16000;
            sound.clear();
        }
    } else {
        FilePlayer* player = FilePlayer::CreateFilePlayer(1, format);
        if (player == nullptr || player->StartPlayingFile(files[0].c_str(), false, 0, volume, 0) != 0 ||
            player->SetAudioPlaySpeed(speed) != 0) {
            fprintf(stderr, "wexo-play: cannot play %s\n", files[0].c_str());
            FilePlayer::DestroyFilePlayer(player);
            return 1;
        }
        const bool ok = PullSound(*player, sound, rate);
        FilePlayer::DestroyFilePlayer(player);
        if (!ok) {
            fprintf(stderr, "wexo-play: %s could not be decoded\n", files[0].c_str());
            return 1;
        }
    }
    if (!WriteWav(files[1], sound, rate)) {
        fprintf(stderr, "wexo-play: cannot write %s\n", files[1].c_str());
        return 1;
    }
    return 0;
}
