// wexo-mediafile: writes, lists and repairs the media engine's recordings.
//
//   wexo-mediafile mux VIDEO [AUDIO.wav] OUT [--fps N] [--size WxH] [--split S] [--crash-after N]
//       VIDEO is H.264 Annex B (.h264, .264) or an AV1 OBU stream (.obu);
//       AUDIO a mono WAV file (L16 at 8, 16, 32 or 48 kHz, A-law or mu-law).
//       OUT.avi is written through the engine's AVI writer, with frame times
//       of N frames per second (default 30) and the picture size given
//       (players take it from the stream otherwise); --split starts a new file
//       (OUT-1.avi, OUT-2.avi, ...) every S seconds. --crash-after leaves the
//       file as a crash after N frames would (for trying recover).
//   wexo-mediafile info FILE
//       streams, codecs and durations of an AVI file, or of an audio file
//       (.wav, .pcm/.raw at 16 kHz, .amr, .opus, .aac).
//   wexo-mediafile recover FILE.avi
//       completes an AVI file whose writer stopped, from FILE.avi.index.
// MP4 files are not built yet.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "modules/media_file/source/avi_file.h"
#include "modules/media_file/source/media_file_utility.h"
#include "system_wrappers/interface/file_wrapper.h"
#include "tools/video_clip.h"

using namespace ruvedor;
using ClipFrame = wexo::tools::VideoFrame;

namespace {

int usage()
{
    fprintf(stderr,
            "usage: wexo-mediafile mux VIDEO.{h264,264,obu} [AUDIO.wav] OUT.avi [--fps N] [--size WxH]\n"
            "                          [--split S] [--crash-after N]\n"
            "       wexo-mediafile info FILE.{avi,wav,pcm,raw,amr,opus,aac}\n"
            "       wexo-mediafile recover FILE.avi\n");
    return 2;
}

int fail(const std::string& text)
{
    fprintf(stderr, "wexo-mediafile: %s\n", text.c_str());
    return 1;
}

std::string extension(const std::string& path)
{
    const size_t slash = path.rfind('/');
    const size_t dot = path.rfind('.');
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash))
        return "";
    std::string ext = path.substr(dot + 1);
    for (char& c : ext)
        c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
    return ext;
}

const char* const kMp4NotBuilt = "MP4 files are not built yet";

// Frame times of the recording: the writer measures its frame rate on this clock.
class FrameClock : public TickTimeBase {
public:
    int64_t MillisecondTimestamp() override { return ms; }
    int64_t ms = 0;
};

bool parseCount(const char* text, long& value, long low, long high)
{
    char* end = nullptr;
    value = strtol(text, &end, 10);
    return end != text && *end == '\0' && value >= low && value <= high;
}

// The video input as frames with start codes, and its codec name.
int loadVideo(const std::string& path, std::vector<std::vector<uint8_t>>& frames,
              std::vector<bool>& keys, const char*& codec)
{
    std::vector<uint8_t> stream;
    if (!wexo::tools::readBytes(path, stream))
        return fail(path + ": cannot read");
    const std::string ext = extension(path);
    std::vector<ClipFrame> units;
    if (ext == "h264" || ext == "264") {
        codec = "H264";
        units = wexo::tools::annexBAccessUnits(stream, false);
        for (const ClipFrame& u : units) {
            std::vector<uint8_t> frame;
            for (size_t n = 0; n < u.offsets.size(); ++n) {
                static const uint8_t kStart[4] = {0, 0, 0, 1};
                frame.insert(frame.end(), kStart, kStart + 4);
                frame.insert(frame.end(), u.data.begin() + u.offsets[n],
                             u.data.begin() + u.offsets[n] + u.lengths[n]);
            }
            frames.push_back(std::move(frame));
            keys.push_back(u.key);
        }
    } else if (ext == "obu") {
        codec = "AV1";
        if (!wexo::tools::obuTemporalUnits(stream, units))
            return fail(path + ": damaged AV1 OBU stream");
        for (const ClipFrame& u : units) {
            frames.push_back(u.data);
            keys.push_back(u.key);
        }
    } else {
        return fail(path + ": video input must be .h264, .264 or .obu");
    }
    if (frames.empty())
        return fail(path + ": no frames found");
    return 0;
}

int mux(int argc, char** argv)
{
    std::vector<std::string> files;
    long fps = 30, split = 0, crashAfter = -1, width = 0, height = 0;
    for (int i = 2; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--fps" && i + 1 < argc) {
            if (!parseCount(argv[++i], fps, 1, 240))
                return fail("--fps takes 1 to 240");
        } else if (a == "--split" && i + 1 < argc) {
            if (!parseCount(argv[++i], split, 1, 86400))
                return fail("--split takes 1 to 86400 seconds");
        } else if (a == "--size" && i + 1 < argc) {
            if (sscanf(argv[++i], "%ldx%ld", &width, &height) != 2 || width < 0 || width > 8192 ||
                height < 0 || height > 8192)
                return fail("--size takes WIDTHxHEIGHT up to 8192x8192");
        } else if (a == "--crash-after" && i + 1 < argc) {
            if (!parseCount(argv[++i], crashAfter, 0, 1L << 30))
                return fail("--crash-after takes a frame count");
        } else if (a == "--scramble" || a == "--digest") {
            return fail(a + " applies to MP4 files, which are not built yet");
        } else if (a.rfind("--", 0) == 0) {
            return usage();
        } else {
            files.push_back(a);
        }
    }
    if (files.size() < 2 || files.size() > 3)
        return usage();
    const std::string out = files.back();
    if (extension(out) == "mp4")
        return fail(kMp4NotBuilt);
    if (extension(out) != "avi")
        return fail(out + ": output must be .avi or .mp4");

    std::vector<std::vector<uint8_t>> frames;
    std::vector<bool> keys;
    const char* videoCodec = nullptr;
    if (int rc = loadVideo(files[0], frames, keys, videoCodec))
        return rc;

    // Audio: 10 ms blocks of a mono WAV file.
    std::unique_ptr<FileWrapper> wav;
    ModuleFileUtility audio(0);
    CodecInst audioCodec{};
    uint32_t blockBytes = 0;
    if (files.size() == 3) {
        wav.reset(FileWrapper::Create());
        if (wav->OpenFile(files[1].c_str(), true) != 0)
            return fail(files[1] + ": cannot read");
        if (audio.InitWavReading(*wav) != 0 || audio.codec_info(audioCodec) != 0)
            return fail(files[1] + ": not a WAV file the recorder can store");
        const bool g711 = strcmp(audioCodec.plname, "PCMU") == 0 || strcmp(audioCodec.plname, "PCMA") == 0;
        const int f = audioCodec.plfreq;
        if (audioCodec.channels != 1 ||
            !(g711 || (f == 8000 || f == 16000 || f == 32000 || f == 48000)))
            return fail(files[1] + ": AVI audio is mono L16 at 8, 16, 32 or 48 kHz, A-law or mu-law");
        blockBytes = g711 ? 80 : static_cast<uint32_t>(f / 100 * 2);
        if (!g711 && audioCodec.rate != f * 16)  // the rate counts the WAV file's bits
            return fail(files[1] + ": AVI audio L16 needs 16-bit samples");
    }

    FrameClock clock;
    AviFile avi(&clock);
    VideoCodec video{};
    snprintf(video.payloadName, sizeof video.payloadName, "%s", videoCodec);
    // The picture size is not parsed from the stream: --size gives it to the headers.
    video.width = static_cast<uint16_t>(width);
    video.height = static_cast<uint16_t>(height);
    video.maxFramerate = static_cast<uint8_t>(fps);
    if (avi.CreateVideoStream(video) != 0)
        return fail("video stream refused");
    if (wav && avi.CreateAudioStream(audioCodec) != 0)
        return fail("audio stream refused");
    if (avi.Create(out.c_str(), 1) != 0)
        return fail(out + ": cannot create");

    const std::string stem = out.substr(0, out.size() - 4);
    int part = 0;
    int64_t audioWrittenMs = 0, partStartMs = 0;
    std::vector<uint8_t> block(blockBytes);
    bool audioEnded = !wav;
    for (size_t n = 0; n < frames.size(); ++n) {
        const int64_t timeMs = static_cast<int64_t>(n) * 1000 / fps;
        clock.ms = 1 + timeMs;
        if (split > 0 && timeMs - partStartMs >= split * 1000) {
            const std::string next = stem + "-" + std::to_string(++part) + ".avi";
            if (avi.SplitWrite(next.c_str()) != 0)
                return fail(next + ": cannot continue the recording");
            partStartMs = timeMs;
        }
        if (static_cast<long>(n) == crashAfter)
            _exit(0);  // no close: headers as of the last flush, the side file left
        if (avi.WriteVideo(frames[n].data(), static_cast<int32_t>(frames[n].size()), keys[n],
                           timeMs) < 0)
            return fail(out + ": write failed");
        // Audio up to the end of this frame.
        while (!audioEnded && audioWrittenMs < (static_cast<int64_t>(n) + 1) * 1000 / fps) {
            if (audio.ReadWavData(*wav, block.data(), blockBytes) != static_cast<int32_t>(blockBytes)) {
                audioEnded = true;
                break;
            }
            if (avi.WriteAudio(block.data(), static_cast<int32_t>(blockBytes), false, audioWrittenMs) < 0)
                return fail(out + ": write failed");
            audioWrittenMs += 10;
        }
    }
    if (avi.Close() != 0)
        return fail(out + ": close failed");
    printf("%s: %zu video frames (%s)%s%s\n", out.c_str(), frames.size(), videoCodec,
           wav ? ", audio " : "", wav ? audioCodec.plname : "");
    if (part > 0)
        printf("split into %d further files\n", part);
    return 0;
}

int infoAvi(const std::string& path)
{
    AviFile video, audio;
    const bool hasVideo = video.Open(kGenericStreamVideo, path.c_str(), false) == 0;
    const bool hasAudio = audio.Open(kGenericStreamAudio, path.c_str(), false) == 0;
    if (!hasVideo && !hasAudio)
        return fail(path + ": not an AVI file this reader can open");
    printf("format avi\n");
    if (hasVideo) {
        VideoCodec codec{};
        uint32_t count = 0, interval = 0;
        int32_t duration = 0;
        const bool known = video.GetVideoStreamInfo(codec, count, interval) == 0;
        video.GetFileDuration(duration);
        printf("video %s %ux%u fps %u frames %u key-interval %u duration-ms %d\n",
               known ? codec.payloadName : "unknown", codec.width, codec.height, codec.maxFramerate,
               count, interval, duration);
    }
    if (hasAudio) {
        CodecInst codec{};
        MediaFileUtility_CodecType type = kCodecNone;
        if (audio.GetAudioStreamInfo(codec, type) == 0)
            printf("audio %s %d Hz\n", codec.plname, codec.plfreq);
        else
            printf("audio unknown\n");
    }
    return 0;
}

int infoAudio(const std::string& path, const std::string& ext)
{
    std::unique_ptr<FileWrapper> in(FileWrapper::Create());
    if (in->OpenFile(path.c_str(), true) != 0)
        return fail(path + ": cannot read");
    ModuleFileUtility u(0);
    int32_t rc;
    uint32_t blockMs = 10;
    if (ext == "wav") {
        rc = u.InitWavReading(*in);
    } else if (ext == "pcm" || ext == "raw") {
        rc = u.InitPCMReading(*in, 0, 0, 16000);
    } else if (ext == "amr" || ext == "opus") {
        rc = u.InitCompressedReading(*in);
        blockMs = 20;
    } else {
        rc = u.InitAACReading(*in);
        blockMs = 32;
    }
    CodecInst codec{};
    if (rc != 0 || u.codec_info(codec) != 0)
        return fail(path + ": not a readable ." + ext + " file");
    std::vector<uint8_t> buf(16384);
    uint64_t blocks = 0, bytes = 0;
    for (;;) {
        int32_t got;
        if (ext == "wav")
            got = u.ReadWavDataAsMono(*in, buf.data(), static_cast<uint32_t>(buf.size()));
        else if (ext == "pcm" || ext == "raw")
            got = u.ReadPCMData(*in, buf.data(), static_cast<uint32_t>(buf.size()));
        else if (ext == "amr" || ext == "opus")
            got = u.ReadCompressedData(*in, buf.data(), static_cast<uint32_t>(buf.size()));
        else
            got = u.ReadAACData(*in, buf.data(), static_cast<uint32_t>(buf.size()));
        if (got <= 0)
            break;
        ++blocks;
        bytes += static_cast<uint64_t>(got);
    }
    printf("format %s\ncodec %s %d Hz channels %d\nblocks %llu of %u ms, %llu bytes\nduration-ms %llu\n",
           ext.c_str(), codec.plname, codec.plfreq, codec.channels,
           static_cast<unsigned long long>(blocks), blockMs, static_cast<unsigned long long>(bytes),
           static_cast<unsigned long long>(blocks * blockMs));
    return 0;
}

int info(const std::string& path)
{
    const std::string ext = extension(path);
    if (ext == "mp4")
        return fail(kMp4NotBuilt);
    if (ext == "avi")
        return infoAvi(path);
    if (ext == "wav" || ext == "pcm" || ext == "raw" || ext == "amr" || ext == "opus" || ext == "aac")
        return infoAudio(path, ext);
    return fail(path + ": unknown file kind (.avi, .wav, .pcm, .raw, .amr, .opus, .aac)");
}

int recover(const std::string& path)
{
    const std::string ext = extension(path);
    if (ext == "mp4")
        return fail(kMp4NotBuilt);
    if (ext != "avi")
        return fail(path + ": only .avi files are recovered");
    AviFile avi;
    if (avi.Recover(path.c_str()) != 0)
        return fail(path + ": not recovered (no usable side file " + path + ".index)");
    printf("recovered %s\n", path.c_str());
    return infoAvi(path);
}

} // namespace

int main(int argc, char** argv)
{
    if (argc < 3)
        return usage();
    const std::string command = argv[1];
    if (command == "mux")
        return mux(argc, argv);
    if (argc != 3)
        return usage();
    if (command == "info")
        return info(argv[2]);
    if (command == "recover")
        return recover(argv[2]);
    return usage();
}
