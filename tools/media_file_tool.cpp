// wexo-mediafile: writes, lists, repairs and joins the media engine's
// recordings (AVI and MP4) and lists its audio files.
//
//   wexo-mediafile mux VIDEO [AUDIO] OUT.{mp4,avi} [--size WxH] [--fps N] [--split S]
//                  [--scramble] [--digest] [--crash-after N]
//       VIDEO is H.264 Annex B (.h264, .264) or an AV1 OBU stream (.obu).
//       AUDIO is ADTS AAC (.aac) for MP4, a mono WAV file (L16 at 8, 16, 32 or
//       48 kHz, A-law or mu-law) for AVI. Frames are 1000/N ms apart (default
//       30 per second); --size gives the picture size to the headers (needed
//       for MP4). --split starts a new file (OUT-1, OUT-2, ...) at the first
//       key frame after every S seconds. --scramble and --digest write MP4's
//       scrambled form and MD5 tail. --crash-after leaves the file as a crash
//       after N frames would (for trying recover).
//   wexo-mediafile info FILE
//       streams, codecs and durations of an MP4 or AVI file, or of an audio
//       file (.wav, .pcm/.raw at 16 kHz, .amr, .opus, .aac).
//   wexo-mediafile recover FILE.{mp4,avi}
//       completes a recording whose writer stopped, from its side files
//       (FILE.vie/FILE.voe for MP4, FILE.index for AVI).
//   wexo-mediafile merge OUT.mp4 IN.mp4...
//       joins MP4 recordings of the same streams into one plain file.
//   wexo-mediafile unscramble IN.mp4 OUT.mp4
//       writes the plain form of a scrambled MP4 recording.
//
// Exit status 0 on success, 1 on a failure, 2 on a usage error; messages go
// to standard error.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "modules/media_file/source/avi_file.h"
#include "modules/media_file/source/media_file_utility.h"
#include "modules/media_file/source/mp4_adts.h"
#include "modules/media_file/source/mp4_annexb.h"
#include "modules/media_file/source/mp4_file.h"
#include "modules/media_file/source/mp4_layout.h"
#include "system_wrappers/interface/file_wrapper.h"
#include "tools/video_clip.h"

using namespace ruvedor;

namespace {

int usage()
{
    fprintf(stderr,
            "usage: wexo-mediafile mux VIDEO.{h264,264,obu} [AUDIO.{aac,wav}] OUT.{mp4,avi}\n"
            "                          [--size WxH] [--fps N] [--split S] [--scramble] [--digest]\n"
            "                          [--crash-after N]\n"
            "       wexo-mediafile info FILE.{mp4,avi,wav,pcm,raw,amr,opus,aac}\n"
            "       wexo-mediafile recover FILE.{mp4,avi}\n"
            "       wexo-mediafile merge OUT.mp4 IN.mp4...\n"
            "       wexo-mediafile unscramble IN.mp4 OUT.mp4\n");
    return 2;
}

int fail(const std::string& text)
{
    fprintf(stderr, "wexo-mediafile: %s\n", text.c_str());
    return 1;
}

// A wrong option or value: the reason, then exit status 2.
int usageError(const std::string& text)
{
    fprintf(stderr, "wexo-mediafile: %s\n", text.c_str());
    return 2;
}

// Takes the text after the last dot of the file name, in lower case, so "Clip.MP4" gives "mp4".
// The result is empty when there is no dot or nothing follows it, and callers then reject the file
// through their own extension checks.
std::string extension(const std::string& path)
{
    const size_t slash = path.rfind('/');
    const size_t dot = path.rfind('.');
    // A dot before the last slash belongs to a directory: in "rec.mp4/clip" it sits left of the
    // slash, so the file counts as having no extension.
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash))
        return "";
    std::string ext = path.substr(dot + 1);
    // tolower() is defined only for unsigned char values and EOF, so a byte of a UTF-8 name,
    // negative where char is signed, has to be cast first.
    for (char& c : ext)
        c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
    return ext;
}

// Frame times of an AVI recording: the writer measures its frame rate on this clock.
class FrameClock : public TickTimeBase {
public:
    int64_t MillisecondTimestamp() override { return ms; }
    // mux() sets this before it writes each frame, so the time advances with the frame number and
    // not with how fast the tool runs.
    int64_t ms = 0;
};

// Accepts a decimal number only if the whole text is used and the value lies in low..high, both
// included. "30x" fails because end stops at the x, and "" fails because end never moves. An
// overflowing number is clamped by strtol and then fails the range check, given the limits the
// callers pass. The value is overwritten even on failure, so callers must leave on false.
bool parseCount(const char* text, long& value, long low, long high)
{
    char* end = nullptr;
    value = strtol(text, &end, 10);
    return end != text && *end == '\0' && value >= low && value <= high;
}

// One picture as it goes to WriteVideo(). The key flag also decides where mux() may start a new
// file.
struct Frame {
    std::string bytes;
    bool key = false;
};

// The video input as frames, and its codec. H.264 access units carry their
// NAL units behind start codes (AVI) or 4-byte lengths (MP4).
int loadVideo(const std::string& path, bool lengthPrefixed, std::vector<Frame>& frames,
              VideoCodecType& type, const char*& name)
{
    std::vector<uint8_t> stream;
    if (!wexo::tools::readBytes(path, stream))
        return fail(path + ": cannot read");
    const std::string ext = extension(path);
    if (ext == "h264" || ext == "264") {
        type = kVideoCodecH264;
        name = "H264";
        for (mp4::AccessUnit& u : mp4::SplitAnnexB(stream.data(), stream.size())) {
            // The splitter's units carry a big-endian length before each NAL unit. MP4 takes them
            // as they are; for AVI the walk below rewrites each length in place. Both prefixes are
            // 4 bytes, so the unit keeps its size and later offsets stay valid.
            if (!lengthPrefixed) {
                // Each 4-byte length becomes the start code 00 00 00 01.
                for (size_t at = 0; at + 4 <= u.bytes.size();) {
                    // The length must be read before the next statement overwrites it. The casts
                    // to uint8_t keep bytes of 0x80 and above from being sign-extended into the
                    // sum.
                    const size_t n = (size_t(uint8_t(u.bytes[at])) << 24) |
                                     (size_t(uint8_t(u.bytes[at + 1])) << 16) |
                                     (size_t(uint8_t(u.bytes[at + 2])) << 8) |
                                     uint8_t(u.bytes[at + 3]);
                    u.bytes.replace(at, 4, std::string("\0\0\0\1", 4));
                    // Steps over the prefix and its payload to the next length: with n = 5 at
                    // offset 0, the next prefix is at 9.
                    at += 4 + n;
                }
            }
            frames.push_back({std::move(u.bytes), u.key});
        }
    } else if (ext == "obu") {
        type = kVideoCodecAV1;
        name = "AV1";
        std::vector<wexo::tools::VideoFrame> units;
        if (!wexo::tools::obuTemporalUnits(stream, units))
            return fail(path + ": damaged AV1 OBU stream");
        for (const wexo::tools::VideoFrame& u : units)
            frames.push_back({std::string(u.data.begin(), u.data.end()), u.key});
    } else {
        return fail(path + ": video input must be .h264, .264 or .obu");
    }
    // A recording has to begin with a picture that decodes on its own. Testing frames.empty()
    // first also keeps frames[0] valid, and mux() relies on at least one frame from here on.
    if (frames.empty() || !frames[0].key)
        return fail(path + ": no " + name + " stream starting with a key frame");
    return 0;
}

// The audio input in the recording's frames: 10 ms blocks of a WAV file for
// AVI, raw AAC frames for MP4 (whose configuration record goes first in
// every file).
struct Audio {
    // Filled by loadWav() or loadAac() and handed to CreateAudioStream(). Its name is also what
    // mux() prints in the summary.
    CodecInst codec{};
    std::string configuration;
    std::vector<std::string> frames;
    // A value above 0 selects fixed-length timing in startMs(); 0 makes it compute the time from
    // sampleRate instead.
    int frameMs = 0;   // AAC: frames of 1024 samples
    int sampleRate = 0;

    // Start time of frame n, counted from the beginning of the audio. With frameMs at 0 it divides
    // by sampleRate, so it may be called only after a loader has filled the struct; mux() ensures
    // this by testing the frame count first.
    int64_t startMs(size_t n) const
    {
        // Multiplying before dividing keeps rounding from piling up: at 48000 Hz frame 1 starts at
        // 21 ms and frame 3 at exactly 64 ms, where adding a rounded 21 each time would give 63.
        // The 64-bit cast keeps the product from overflowing in long files.
        return frameMs > 0 ? int64_t(n) * frameMs : int64_t(n) * 1024 * 1000 / sampleRate;
    }
};

// Lets the WAV reader parse the header, checks that the format can go into an AVI file, then cuts
// the samples into blocks in memory. The result is 0, or the exit status that fail() has already
// explained.
int loadWav(const std::string& path, Audio& audio)
{
    std::unique_ptr<FileWrapper> wav(FileWrapper::Create());
    if (wav->OpenFile(path.c_str(), true) != 0)
        return fail(path + ": cannot read");
    ModuleFileUtility reader(0);
    CodecInst& c = audio.codec;
    if (reader.InitWavReading(*wav) != 0 || reader.codec_info(c) != 0)
        return fail(path + ": not a WAV file the recorder can store");
    const bool g711 = strcmp(c.plname, "PCMU") == 0 || strcmp(c.plname, "PCMA") == 0;
    const int f = c.plfreq;
    if (c.channels != 1 || !(g711 || f == 8000 || f == 16000 || f == 32000 || f == 48000))
        return fail(path + ": AVI audio is mono L16 at 8, 16, 32 or 48 kHz, A-law or mu-law");
    // For 16-bit mono the bit rate is 16 times the sample rate, for example 256000 at 16000 Hz.
    // Any other rate means another sample width, which the block size below would cut wrongly.
    if (!g711 && c.rate != f * 16)  // the rate counts the WAV file's bits
        return fail(path + ": AVI audio L16 needs 16-bit samples");
    // Bytes in 10 ms: G.711 has one byte per sample, so 80 bytes at 8 kHz; L16 has two, so 16000
    // Hz gives 160 samples or 320 bytes.
    const uint32_t blockBytes = g711 ? 80 : static_cast<uint32_t>(f / 100 * 2);
    std::string block(blockBytes, '\0');
    // Only a full block is kept. Any other result ends the loop, be it the end of the data, an
    // error or a shorter last piece, so no stored frame has an odd length.
    while (reader.ReadWavData(*wav, reinterpret_cast<uint8_t*>(&block[0]), blockBytes) ==
           static_cast<int32_t>(blockBytes))
        audio.frames.push_back(block);
    audio.frameMs = 10;
    return 0;
}

// Strips the ADTS framing, keeping the raw frames and the configuration that configure() writes in
// mux(). frameMs stays 0, which makes startMs() count in samples.
int loadAac(const std::string& path, Audio& audio)
{
    std::vector<uint8_t> bytes;
    if (!wexo::tools::readBytes(path, bytes))
        return fail(path + ": cannot read");
    mp4::AdtsStream adts = mp4::SplitAdts(bytes.data(), bytes.size());
    if (adts.frames.empty())
        return fail(path + ": holds no ADTS frame");
    CodecInst& c = audio.codec;
    // Four bytes, so that the terminating zero is copied as well.
    memcpy(c.plname, "AAC", 4);
    c.pltype = -1;
    c.plfreq = adts.sampleRate;
    c.pacsize = 1024;
    c.channels = adts.channels;
    audio.configuration = std::move(adts.esDescriptor);
    audio.frames = std::move(adts.frames);
    audio.sampleRate = adts.sampleRate;
    return 0;
}

// Puts the number before the extension: "out.mp4" with index 1 becomes "out-1.mp4". The name must
// contain a dot, or the last substr() would throw; mux() has checked the extension by then. The
// first file keeps the plain name.
std::string pieceName(const std::string& out, int index)
{
    const size_t dot = out.rfind('.');
    return out.substr(0, dot) + "-" + std::to_string(index) + out.substr(dot);
}

// Parses the options, loads both inputs whole into memory, then sets up the streams, creates the
// file and interleaves the frames by time. Bad arguments and unusable inputs are refused before
// the output is created, so those errors leave no new file behind.
int mux(int argc, char** argv)
{
    std::vector<std::string> files;
    long fps = 30, split = 0, crashAfter = -1, width = 0, height = 0;
    bool scramble = false, digest = false;
    for (int i = 2; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--fps" && i + 1 < argc) {
            if (!parseCount(argv[++i], fps, 1, 240))
                return usageError("--fps takes 1 to 240");
        } else if (a == "--split" && i + 1 < argc) {
            if (!parseCount(argv[++i], split, 1, 86400))
                return usageError("--split takes 1 to 86400 seconds");
        } else if (a == "--size" && i + 1 < argc) {
            if (sscanf(argv[++i], "%ldx%ld", &width, &height) != 2 || width < 1 || width > 8192 ||
                height < 1 || height > 8192)
                return usageError("--size takes WIDTHxHEIGHT up to 8192x8192");
        } else if (a == "--crash-after" && i + 1 < argc) {
            if (!parseCount(argv[++i], crashAfter, 0, 1L << 30))
                return usageError("--crash-after takes a frame count");
        } else if (a == "--scramble") {
            scramble = true;
        } else if (a == "--digest") {
            digest = true;
        } else if (a.rfind("--", 0) == 0) {
            // Reached by an unknown option and also by a known one that stands last without its
            // value, since the tests above require a following argument.
            return usage();
        } else {
            files.push_back(a);
        }
    }
    // The order gives the meaning: first the video, last the output, and a third name in between
    // is the audio.
    if (files.size() < 2 || files.size() > 3)
        return usage();
    const std::string out = files.back();
    const bool isMp4 = extension(out) == "mp4";
    if (!isMp4 && extension(out) != "avi")
        return fail(out + ": output must be .mp4 or .avi");
    if (!isMp4 && (scramble || digest))
        return usageError("--scramble and --digest apply to MP4 files only");
    // The width is still 0 only when --size was not given, because its parser accepts nothing
    // below 1. An AVI file may go without it and then gets 0 x 0 in the codec description.
    if (isMp4 && width == 0)
        return usageError("MP4 needs the picture size: --size WxH");

    std::vector<Frame> frames;
    VideoCodecType videoType = kVideoCodecNone;
    const char* videoName = nullptr;
    if (int rc = loadVideo(files[0], isMp4, frames, videoType, videoName))
        return rc;
    Audio audio;
    const bool withAudio = files.size() == 3;
    if (withAudio) {
        const std::string ext = extension(files[1]);
        if (isMp4 && ext != "aac")
            return fail(files[1] + ": MP4 audio is ADTS AAC (.aac)");
        if (!isMp4 && ext != "wav")
            return fail(files[1] + ": AVI audio is a WAV file (.wav)");
        if (int rc = isMp4 ? loadAac(files[1], audio) : loadWav(files[1], audio))
            return rc;
    }

    // Declared before the file so that it is destroyed after it; AviFile holds a pointer to this
    // clock.
    FrameClock clock;
    std::unique_ptr<GenericVideoFile> file;
    if (isMp4)
        file.reset(new Mp4File(true, scramble, digest));
    else
        file.reset(new AviFile(&clock));
    VideoCodec video{};
    video.codecType = videoType;
    snprintf(video.payloadName, sizeof video.payloadName, "%s", videoName);
    // The narrowing casts lose nothing: the parser limits both sizes to 8192 and the frame rate to
    // 240, which fits 8 bits.
    video.width = static_cast<uint16_t>(width);
    video.height = static_cast<uint16_t>(height);
    video.maxFramerate = static_cast<uint8_t>(fps);
    // The streams are declared before Create() opens the output, and frames are written only after
    // that.
    if (file->CreateVideoStream(video) != 0)
        return fail("video stream refused");
    if (withAudio && file->CreateAudioStream(audio.codec) != 0)
        return fail("audio stream refused");
    if (file->Create(out.c_str(), 1) != 0)
        return fail(out + ": cannot create");

    // Writes the AAC configuration record with the flag set to true and time -1, which tells it
    // apart from the audio frames below. It must run after Create() and again after each
    // SplitWrite(), before any audio of that file. For AVI, or without audio, the record is empty
    // and this succeeds without writing.
    auto configure = [&] {
        return audio.configuration.empty() ||
               file->WriteAudio(reinterpret_cast<const uint8_t*>(audio.configuration.data()),
                                int32_t(audio.configuration.size()), true, -1) >= 0;
    };
    if (!configure())
        return fail(out + ": write failed");
    int pieces = 0;
    int64_t pieceStartMs = 0;
    size_t nextAudio = 0;
    for (size_t n = 0; n < frames.size(); ++n) {
        // Computed from n each time, so rounding does not add up: at 30 frames per second the
        // times are 1, 34, 67 and 101 ms.
        const int64_t timeMs = 1 + int64_t(n) * 1000 / fps;
        clock.ms = timeMs;
        // The frame that triggers the split becomes the first of the new file, so it has to be a
        // key frame. With --split 1 at 30 frames per second, a key frame at n = 30 has time 1001
        // and splits; one at n = 29 has 967 and does not. With key frames far apart, a file runs
        // longer than S seconds.
        if (split > 0 && n > 0 && frames[n].key && timeMs - pieceStartMs >= split * 1000) {
            const std::string next = pieceName(out, ++pieces);
            if (file->SplitWrite(next.c_str()) != 0 || !configure())
                return fail(next + ": cannot continue the recording");
            pieceStartMs = timeMs;
        }
        // The default of -1 matches no frame. The test comes before the write, so exactly N video
        // frames are in; with N = 0 there are none. An N at or beyond the frame count is never
        // reached, and the recording closes normally.
        if (static_cast<long>(n) == crashAfter)
            _exit(0);  // no close: the file as of the last flush, side files left
        const Frame& f = frames[n];
        if (file->WriteVideo(reinterpret_cast<const uint8_t*>(f.bytes.data()),
                             int32_t(f.bytes.size()), f.key, timeMs) < 0)
            return fail(out + ": write failed");
        // The audio that starts before the end of this frame.
        const int64_t frameEndMs = (int64_t(n) + 1) * 1000 / fps;
        // Keeps audio and video interleaved in time. At 30 frames per second the first frame ends
        // at 33 ms and takes the 10 ms blocks starting at 0, 10, 20 and 30; the next ends at 66
        // and takes 40, 50 and 60. Audio that starts after the last video frame ends is not
        // written.
        for (; nextAudio < audio.frames.size() && audio.startMs(nextAudio) < frameEndMs; ++nextAudio) {
            const std::string& a = audio.frames[nextAudio];
            if (file->WriteAudio(reinterpret_cast<const uint8_t*>(a.data()), int32_t(a.size()), false,
                                 audio.startMs(nextAudio)) < 0)
                return fail(out + ": write failed");
        }
    }
    if (file->Close() != 0)
        return fail(out + ": close failed");
    // The audio count below is nextAudio, the frames written, which can be less than the input
    // held.
    printf("%s: %zu video frames (%s)", out.c_str(), frames.size(), videoName);
    if (withAudio)
        printf(", %zu audio frames (%s)", nextAudio, audio.codec.plname);
    printf(", %d file(s)\n", pieces + 1);
    return 0;
}

// Streams of a recording, read through one container object per stream.
int infoRecording(const std::string& path, const char* format, GenericVideoFile& video,
                  GenericVideoFile& audio)
{
    // Tested first so that a missing or protected file is reported as such and not as a wrong
    // format.
    if (access(path.c_str(), R_OK) != 0)
        return fail(path + ": cannot read");
    const bool hasVideo = video.Open(kGenericStreamVideo, path.c_str(), false) == 0;
    const bool hasAudio = audio.Open(kGenericStreamAudio, path.c_str(), false) == 0;
    // One readable stream is enough: a file with only audio or only video is still listed.
    if (!hasVideo && !hasAudio)
        return fail(path + ": not an " + format + " file this reader can open");
    printf("format %s\n", extension(path).c_str());
    if (hasVideo) {
        VideoCodec codec{};
        uint32_t count = 0, interval = 0;
        int32_t duration = 0;
        // If the codec details cannot be had, the line is still printed, with "unknown" as the
        // name and whatever the calls left in the zeroed variables.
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
            printf("audio %s %d Hz channels %d\n", codec.plname, codec.plfreq, codec.channels);
        else
            printf("audio unknown\n");
    }
    return 0;
}

// Opens the reader that fits the extension, then reads to the end, because block count, byte count
// and duration come from what was read and not from a header.
int infoAudio(const std::string& path, const std::string& ext)
{
    std::unique_ptr<FileWrapper> in(FileWrapper::Create());
    if (in->OpenFile(path.c_str(), true) != 0)
        return fail(path + ": cannot read");
    ModuleFileUtility u(0);
    int32_t rc;
    // Playing time of one block; it has to match what the reader chosen below returns per call,
    // since the duration is derived from it.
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
        // Zero and negative results both end the count, so the figures cover the blocks read up to
        // that point.
        if (got <= 0)
            break;
        ++blocks;
        bytes += static_cast<uint64_t>(got);
    }
    // The duration is the block count times the block length: 150 blocks of an AMR file at 20 ms
    // give 3000 ms.
    printf("format %s\ncodec %s %d Hz channels %d\nblocks %llu of %u ms, %llu bytes\nduration-ms %llu\n",
           ext.c_str(), codec.plname, codec.plfreq, codec.channels,
           static_cast<unsigned long long>(blocks), blockMs, static_cast<unsigned long long>(bytes),
           static_cast<unsigned long long>(blocks * blockMs));
    return 0;
}

int info(const std::string& path)
{
    const std::string ext = extension(path);
    if (ext == "mp4") {
        Mp4File video(false, false, false), audio(false, false, false);
        return infoRecording(path, "MP4", video, audio);
    }
    if (ext == "avi") {
        AviFile video, audio;
        return infoRecording(path, "AVI", video, audio);
    }
    if (ext == "wav" || ext == "pcm" || ext == "raw" || ext == "amr" || ext == "opus" || ext == "aac")
        return infoAudio(path, ext);
    return fail(path + ": unknown file kind (.mp4, .avi, .wav, .pcm, .raw, .amr, .opus, .aac)");
}

int recover(const std::string& path)
{
    const std::string ext = extension(path);
    if (ext == "mp4") {
        Mp4File mp4(false, false, false);
        if (mp4.Recover(path.c_str()) != 0)
            return fail(path + ": not recovered (no usable side file " + path + ".vie)");
    } else if (ext == "avi") {
        AviFile avi;
        if (avi.Recover(path.c_str()) != 0)
            return fail(path + ": not recovered (no usable side file " + path + ".index)");
    } else {
        return fail(path + ": only .mp4 and .avi recordings are recovered");
    }
    printf("recovered %s\n", path.c_str());
    // Opens the completed file again through the normal reader, so the command succeeds only if
    // the result can also be listed.
    return info(path);
}

const char* mergeText(int32_t code)
{
    switch (code) {
    case Mp4File::kMergeNoSource: return "no source";
    case Mp4File::kMergeSourceUnreadable: return "a source cannot be read";
    case Mp4File::kMergeSourceTooShort: return "a source is too short";
    case Mp4File::kMergeSourceNotMp4: return "a source is not a usable MP4 file";
    case Mp4File::kMergeNoVideoInfo: return "the first source has no usable video";
    case Mp4File::kMergeSourceUnlike: return "a source is unlike the first";
    case Mp4File::kMergeVideoRefused: return "the video stream was refused";
    case Mp4File::kMergeAudioRefused: return "the audio stream was refused";
    case Mp4File::kMergeCreateFailed: return "the destination cannot be created";
    default: return "writing the destination failed";
    }
}

// A scrambled recording, and whether it ends in a digest tail that matches
// (the tail finds damage; the copy would carry it on unseen).
int checkScrambled(const std::string& path, bool& digest)
{
    std::unique_ptr<FILE, int (*)(FILE*)> f(fopen(path.c_str(), "rb"), fclose);
    if (!f)
        return fail(path + ": cannot read");
    uint8_t head[8];
    if (fread(head, 1, 8, f.get()) != 8)
        return fail(path + ": not an MP4 recording");
    // A plain MP4 file starts with a box whose 4-byte size is followed by the type "ftyp". Finding
    // it readable here means there is nothing to unscramble.
    if (memcmp(head + 4, "ftyp", 4) == 0)
        return fail(path + ": not scrambled");
    // Missing "ftyp" alone proves little, so the real reader must also be able to open the file
    // before it counts as a scrambled recording.
    Mp4File probe(false, false, false);
    if (probe.Open(kGenericStreamVideo, path.c_str(), false) != 0)
        return fail(path + ": not a scrambled MP4 recording this reader can open");
    fseeko(f.get(), 0, SEEK_END);
    const uint64_t length = uint64_t(ftello(f.get()));
    // Without a tail the last box ends exactly at the end of the file. Any difference is taken as
    // a digest, so other trailing bytes fail at the MD5 comparison below.
    digest = mp4::BoxesEnd(f.get(), length, true) != length;
    if (!digest)
        return 0;
    uint8_t tail[mp4::kDigestSize];
    fseeko(f.get(), off_t(length - mp4::kDigestSize), SEEK_SET);
    if (fread(tail, 1, sizeof tail, f.get()) != sizeof tail)
        return fail(path + ": cannot read");
    // The reads above left the position at the end of the file; the sum has to start at byte 0 and
    // stop before the tail, which cannot cover itself.
    rewind(f.get());
    std::unique_ptr<uint8_t[]> sum(md5File(f.get(), length - mp4::kDigestSize));
    if (!sum || memcmp(sum.get(), tail, sizeof tail) != 0)
        return fail(path + ": the MD5 tail does not match: the file is damaged");
    return 0;
}

// Merge (several sources) and unscramble (one) both copy MP4 recordings.
int merge(const std::string& out, const std::vector<const char*>& sources, bool unscramble)
{
    for (const std::string& name : std::vector<std::string>(sources.begin(), sources.end()))
        if (extension(name) != "mp4")
            return fail(name + ": only MP4 recordings are " + (unscramble ? "unscrambled" : "merged"));
    if (extension(out) != "mp4")
        return fail(out + ": the destination must be .mp4");
    // Stays false when merging. For unscramble, checkScrambled() sets it, and Merge() needs it to
    // know that the source ends in a tail.
    bool digest = false;
    if (unscramble)
        if (int rc = checkScrambled(sources[0], digest))
            return rc;
    // Merge() may set this to the index of the source it stopped at. It is checked against the
    // list before use, so -1 simply leaves the name out of the message.
    int failed = -1;
    const int32_t r = Mp4File::Merge(sources.data(), int(sources.size()), unscramble, digest,
                                     out.c_str(), failed);
    if (r != 0) {
        std::string text = std::string(unscramble ? "unscramble" : "merge") + " failed (" +
                           std::to_string(r) + "): " + mergeText(r);
        if (failed >= 0 && size_t(failed) < sources.size())
            text += std::string(": ") + sources[size_t(failed)];
        return fail(text);
    }
    printf("%s: %zu source(s)\n", out.c_str(), sources.size());
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc < 3)
        return usage();
    const std::string command = argv[1];
    if (command == "mux")
        return mux(argc, argv);
    if (command == "info" && argc == 3)
        return info(argv[2]);
    if (command == "recover" && argc == 3)
        return recover(argv[2]);
    // The destination comes first here, followed by one or more sources.
    if (command == "merge" && argc >= 4)
        return merge(argv[2], std::vector<const char*>(argv + 3, argv + argc), false);
    // The argument order is the reverse of merge: the source is argv[2] and the destination
    // argv[3].
    if (command == "unscramble" && argc == 4)
        return merge(argv[3], {argv[2]}, true);
    return usage();
}
