// The engine's file recorder: pictures fitted to the recording (own size,
// crop, pad with black, rotation) against a NumPy model of the fitting,
// time stamps lowered by the frame delay, the rotation kept across camera
// switches, the refusals; a real MP4 recording read by ffprobe and
// ffmpeg's decoder; and one whose sound a real voice engine writes, from
// its microphone or its playout.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <sstream>
#include <thread>
#include <string>
#include <vector>

#include "modules/audio_coding/main/interface/audio_coding_module.h"
#include "modules/utility/interface/file_recorder.h"
#include "modules/utility/source/file_media/gvf_recorder.h"
#include "system_wrappers/interface/file_wrapper.h"
#include "system_wrappers/interface/tick_util.h"
#include "tests/support/test_support.h"
#include "tests/support/video_fakes.h"
#include "tests/video_engine/vie_file_test_codec.h"
#include "tests/voice_engine/main/source/recording_adm.h"
#include "video_engine/vie_file_recorder.h"
#include "voice_engine/main/interface/voe_base.h"
#include "voice_engine/main/interface/voe_file.h"
#include "voice_engine/main/source/voice_engine_impl.h"

namespace ruvedor {
namespace vie_file_recorder_test {

namespace {

using wexo::test::readFile;
using wexo::test::runOracle;
using wexo::test::runPython;
using wexo::test::shellQuote;
using wexo::test::TempDir;

// Keeps what the recorder hands to the media-file layer.
class CapturingRecorder : public FileRecorder {
public:
    struct Seen {
        std::vector<VideoCodec> opened;
        std::vector<std::string> pictures;
        std::vector<uint32_t> sizes;  // width << 16 | height
        std::vector<uint32_t> time_stamps;
        std::vector<int64_t> render_times;
        std::vector<uint32_t> rotations;
        std::vector<std::string> sounds;  // "samples@rate/channels id" of each audio frame
    };
    explicit CapturingRecorder(Seen& seen) : seen_(seen) {}
    int32_t RegisterModuleFileCallback(FileCallback* callback) override
    {
        callback_ = callback;
        return 0;
    }
    FileFormats RecordingFileFormat() const override { return kFormatMp4; }
    int32_t StartRecordingAudioFile(const char*, const CodecInst&, uint32_t, ACMAMRPackingFormat) override
    {
        return -1;
    }
    int32_t StartRecordingAudioFile(OutStream&, const CodecInst&, uint32_t, ACMAMRPackingFormat) override
    {
        return -1;
    }
    int32_t StopRecording() override
    {
        recording_ = false;
        return 0;
    }
    bool IsRecording(const char* = nullptr) override { return recording_; }
    int32_t codec_info(CodecInst&) const override { return -1; }
    int32_t SetRecordPause(bool) override { return 0; }
    int32_t RecordAudioToFile(const AudioFrame& f, const TickTime*, int, bool) override
    {
        seen_.sounds.push_back(std::to_string(f.samples_per_channel_) + "@" + std::to_string(f.sample_rate_hz_) +
                               "/" + std::to_string(f.num_channels_) + " " + std::to_string(f.id_));
        return 0;
    }
    int32_t StartRecordingVideoFile(const char*, const CodecInst&, const VideoCodec& codec, ACMAMRPackingFormat,
                                    bool) override
    {
        seen_.opened.push_back(codec);
        recording_ = true;
        return 0;
    }
    int32_t RecordVideoToFile(const VideoFrame& f) override
    {
        seen_.pictures.emplace_back(reinterpret_cast<const char*>(f.buffer), f.length);
        seen_.sizes.push_back(f.width << 16 | f.height);
        seen_.time_stamps.push_back(f.timeStamp);
        seen_.render_times.push_back(f.renderTimeMs);
        seen_.rotations.push_back(f.rotation);
        return 0;
    }
    int32_t RegisterEffectFilter(ViEEffectFilter*) override { return 0; }
    const FileCallback* callback() const override { return callback_; }

private:
    Seen& seen_;
    FileCallback* callback_ = nullptr;
    bool recording_ = false;
};

VideoCodec Codec(uint16_t w, uint16_t h)
{
    VideoCodec c{};
    c.codecType = kVideoCodecH264;
    c.width = w;
    c.height = h;
    c.maxFramerate = 15;
    return c;
}

// A picture whose every pixel says where it is, so that a wrong place,
// crop or turn shows.
void Pattern(VideoFrame& f, int w, int h)
{
    const int bytes = w * h * 3 / 2;
    f.VerifyAndAllocate(uint32_t(bytes));
    f.width = uint32_t(w);
    f.height = uint32_t(h);
    f.length = uint32_t(bytes);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            f.buffer[y * w + x] = uint8_t(16 + (x * 7 + y * 3) % 220);
    uint8_t* u = f.buffer + w * h;
    uint8_t* v = u + (w / 2) * (h / 2);
    for (int y = 0; y < h / 2; ++y)
        for (int x = 0; x < w / 2; ++x) {
            u[y * (w / 2) + x] = uint8_t(20 + (x * 5) % 200);
            v[y * (w / 2) + x] = uint8_t(30 + (y * 5) % 200);
        }
}

// The fitting as plain array operations: the turned picture is placed in
// the middle of a black canvas, or the canvas is cut from its middle.
const char* kModel = R"(
import sys, numpy as np
src, w, h, ow, oh, rot, out = sys.argv[1], int(sys.argv[2]), int(sys.argv[3]), int(sys.argv[4]), int(sys.argv[5]), int(sys.argv[6]), sys.argv[7]
d = np.fromfile(src, dtype=np.uint8)
planes = [d[:w*h].reshape(h, w), d[w*h:w*h + w*h//4].reshape(h//2, w//2), d[w*h + w*h//4:].reshape(h//2, w//2)]
res = []
for i, p in enumerate(planes):
    div = 1 if i == 0 else 2
    p = np.rot90(p, k=-(rot // 90))
    cw, ch = ow // div, oh // div
    canvas = np.full((ch, cw), 0 if i == 0 else 128, dtype=np.uint8)
    ph, pw = p.shape
    if pw <= cw and ph <= ch:
        x, y = (cw - pw) // 2, (ch - ph) // 2
        if i == 0: x, y = x & ~1, y & ~1
        else: x, y = ((ow - pw * 2) // 2 & ~1) // 2, ((oh - ph * 2) // 2 & ~1) // 2
        canvas[y:y+ph, x:x+pw] = p
    else:
        x, y = ((pw * div - ow) // 2 & ~1) // div, ((ph * div - oh) // 2 & ~1) // div
        canvas = p[y:y+ch, x:x+cw]
    res.append(np.ascontiguousarray(canvas).tobytes())
open(out, 'wb').write(b''.join(res))
)";

} // namespace

TEST(ViEFileRecorder, PicturesAreFittedAsTheModelSays)
{
    struct Case {
        const char* what;
        VideoFillMode mode;
        int cw, ch, w, h, rotation;
        int ow, oh;
    };
    const Case cases[] = {
        {"pad a wide picture with bars above and below", kFillPad, 640, 480, 640, 360, 0, 640, 480},
        {"crop a wide picture", kFillCrop, 640, 480, 640, 360, 0, 480, 360},
        {"crop a portrait picture", kFillCrop, 640, 480, 480, 640, 0, 480, 360},
        {"pad a portrait picture with bars left and right", kFillPad, 640, 480, 480, 640, 0, 856, 640},
        {"turn and pad", kFillPad, 640, 480, 640, 360, 90, 856, 640},
        {"turn and crop", kFillCrop, 640, 480, 640, 360, 270, 360, 268},
        {"keep the size and turn", kFillOwnSize, 0, 0, 320, 240, 180, 320, 240},
    };
    TempDir dir;
    for (const Case& c : cases) {
        CapturingRecorder::Seen seen;
        ViEFileRecorder recorder(1, [&](uint32_t, FileFormats) { return new CapturingRecorder(seen); });
        CodecInst audio{};
        ASSERT_EQ(0, recorder.StartRecording(dir.file("r.mp4").c_str(), Codec(uint16_t(c.cw), uint16_t(c.ch)),
                                             NO_AUDIO, -1, audio, nullptr, kFormatMp4, c.mode, nullptr))
            << c.what;
        recorder.InformRotateAngle(c.rotation, 0, false, 0);
        VideoFrame frame;
        Pattern(frame, c.w, c.h);
        recorder.RecordVideoFrame(frame, false);
        ASSERT_EQ(1u, seen.pictures.size()) << c.what;
        EXPECT_EQ(uint32_t(c.ow) << 16 | uint32_t(c.oh), seen.sizes[0]) << c.what;
        const std::string in = dir.file("in.yuv"), want = dir.file("want.yuv");
        {
            FILE* f = fopen(in.c_str(), "wb");
            ASSERT_NE(nullptr, f);
            fwrite(frame.buffer, 1, frame.length, f);
            fclose(f);
        }
        ASSERT_EQ(0, runPython(kModel, {in, std::to_string(c.w), std::to_string(c.h), std::to_string(c.ow),
                                        std::to_string(c.oh), std::to_string(c.rotation), want})
                         .exitCode);
        EXPECT_TRUE(readFile(want) == seen.pictures[0]) << c.what;
        EXPECT_EQ(0, recorder.StopRecording());
    }
}

TEST(ViEFileRecorder, SizeDelayRotationAndRefusals)
{
    TempDir dir;
    const std::string name = dir.file("r.mp4");
    CodecInst audio{};
    CapturingRecorder::Seen seen;
    ViEFileRecorder recorder(1, [&](uint32_t, FileFormats) { return new CapturingRecorder(seen); });
    // Refused before anything starts.
    EXPECT_EQ(-1, recorder.StartRecording(std::string(1024, 'a').c_str(), Codec(640, 480), NO_AUDIO, -1, audio,
                                          nullptr, kFormatMp4, kFillOwnSize, nullptr));
    EXPECT_EQ(-1, recorder.StartRecording(name.c_str(), Codec(0, 0), NO_AUDIO, -1, audio, nullptr, kFormatMp4,
                                          kFillPad, nullptr));
    EXPECT_EQ(-1, recorder.Rewind());

    ASSERT_EQ(0, recorder.StartRecording(name.c_str(), Codec(640, 480), NO_AUDIO, -1, audio, nullptr, kFormatMp4,
                                         kFillOwnSize, nullptr));
    EXPECT_EQ(-1, recorder.StartRecording(name.c_str(), Codec(640, 480), NO_AUDIO, -1, audio, nullptr, kFormatMp4,
                                          kFillOwnSize, nullptr));
    recorder.SetFrameDelay(100);
    recorder.InformRotateAngle(90, 0, false, 0);
    VideoFrame frame;
    Pattern(frame, 1280, 720);
    frame.timeStamp = 100000;
    frame.renderTimeMs = 5000;
    frame.rotation = 90;
    recorder.RecordVideoFrame(frame);  // already turned by its source
    ASSERT_EQ(1u, seen.opened.size());
    // The codec's pixel count in the picture's shape.
    EXPECT_EQ(736, seen.opened[0].width);
    EXPECT_EQ(416, seen.opened[0].height);
    ASSERT_EQ(1u, seen.time_stamps.size());
    EXPECT_EQ(100000u - 9000u, seen.time_stamps[0]);
    EXPECT_EQ(5000 - 100, seen.render_times[0]);
    EXPECT_EQ(0u, seen.rotations[0]);
    EXPECT_TRUE(recorder.RecordingStarted());

    // The other camera (mirror switched) reports 270: the picture stays as it began.
    recorder.InformRotateAngle(270, 0, true, 0);
    recorder.RecordVideoFrame(frame);
    EXPECT_EQ(180u, seen.rotations[1]);  // 90 - 270
    // A switch whose angles do not add up to a half turn only notes the flag.
    recorder.InformRotateAngle(0, 0, false, 0);
    recorder.InformRotateAngle(90, 0, true, 0);
    recorder.RecordVideoFrame(frame);
    EXPECT_EQ(180u, seen.rotations[2]);

    // No sound asked for: the voice engine's writes are ignored.
    const char pcm[320] = {};
    EXPECT_TRUE(recorder.Write(pcm, 150));
    EXPECT_TRUE(recorder.Write(pcm, 320));
    EXPECT_EQ(0, recorder.SetRecordPause(true));
    EXPECT_EQ(0, recorder.StopRecording());
    EXPECT_FALSE(recorder.RecordingStarted());
    EXPECT_EQ(-1, recorder.SetRecordPause(false));
}

// Frames on one thread, the voice engine's writes on another, while the
// caller starts, pauses and stops (a stop destroys the file recorder that a
// pause or a frame may be using).
TEST(ViEFileRecorder, FramesWritesPausesAndStopsMeet)
{
    TempDir dir;
    CapturingRecorder::Seen seen;
    ViEFileRecorder recorder(1, [&](uint32_t, FileFormats) { return new CapturingRecorder(seen); });
    std::atomic<bool> stop{false};
    std::thread frames([&] {
        VideoFrame frame;
        Pattern(frame, 160, 120);
        for (uint32_t t = 0; !stop; ++t) {
            frame.timeStamp = t * 3000;
            recorder.RecordVideoFrame(frame);
        }
    });
    std::thread audio([&] {
        const char pcm[320] = {};
        while (!stop)
            recorder.Write(pcm, 320);
    });
    CodecInst audio_codec{};
    const std::string name = dir.file("r.mp4");
    for (int i = 0; i < 50; ++i) {
        recorder.StartRecording(name.c_str(), Codec(160, 120), NO_AUDIO, -1, audio_codec, nullptr, kFormatMp4,
                                VideoFillMode(i % 3), nullptr);
        recorder.SetRecordPause(true);
        recorder.SetRecordPause(false);
        recorder.InformRotateAngle(90 * (i % 4), 0, i % 2 == 0, 0);
        EXPECT_EQ(0, recorder.StopRecording());
    }
    stop = true;
    frames.join();
    audio.join();
    EXPECT_FALSE(recorder.RecordingStarted());
}

// Two seconds within a picture at 15 fps, decoded by ffmpeg without a message.
void ExpectTwoCleanSeconds(const std::string& name)
{
    const double duration = std::stod(
        runOracle("ffprobe -v error -show_entries format=duration -of csv=p=0 " + shellQuote(name)).out);
    EXPECT_NEAR(2.0, duration, 1.0 / 15 + 1e-3);
    EXPECT_EQ("", runOracle("ffmpeg -v error -i " + shellQuote(name) + " -f null - 2>&1").out);
}

TEST(ViEFileRecorder, RecordsAnMp4ThatFfmpegReads)
{
    TempDir dir;
    const std::string name = dir.file("out.mp4");
    {
        // The media-file layer's recorder on a fake clock, ticked by the test.
        wexo::test::vie::SteppedClock clock;
        GvfRecorder* gvf = nullptr;
        ViEFileRecorder recorder(1, [&](uint32_t id, FileFormats format) {
            return gvf = new GvfRecorder(id, format, false, &clock);
        });
        const VideoCodec codec = wexo::test::vie::RecordingCodec();
        CodecInst audio{};
        ASSERT_EQ(0, recorder.StartRecording(name.c_str(), codec, NO_AUDIO, -1, audio, nullptr, kFormatMp4, kFillPad,
                                             nullptr));
        VideoFrame frame;
        Pattern(frame, 320, 180);
        for (int i = 0; i < 30; ++i) {
            clock.ms = 100000 + i * 1000 / 15;
            frame.timeStamp = uint32_t(clock.ms * 90);
            frame.renderTimeMs = clock.ms;
            recorder.RecordVideoFrame(frame);
            ASSERT_NE(nullptr, gvf);
            EXPECT_TRUE(gvf->ProcessTick());
        }
        ASSERT_EQ(0, recorder.StopRecording());
    }
    // Padded to the codec's 4:3 and read back whole.
    EXPECT_EQ("h264,320,240\n", runOracle("ffprobe -v error -select_streams v:0 -show_entries "
                                          "stream=codec_name,width,height -of csv=p=0 " +
                                          shellQuote(name))
                                    .out);
    ExpectTwoCleanSeconds(name);
}

// Amplitude of the sine at `hz` in x (least squares, any phase).
double Amplitude(const std::vector<int16_t>& x, size_t from, size_t to, double hz)
{
    double s = 0, c = 0;
    for (size_t i = from; i < to; ++i) {
        s += x[i] * std::sin(2 * M_PI * hz * double(i) / 16000);
        c += x[i] * std::cos(2 * M_PI * hz * double(i) / 16000);
    }
    return 2 * std::hypot(s, c) / double(to - from);
}

// A voice engine whose device the test drives, with a 700 Hz WAV as its
// microphone and a 1500 Hz WAV played out.
struct Voice {
    wexo::test::voe::RecordingAdm adm;
    VoiceEngine* engine = VoiceEngine::Create();
    VoEBase* base = VoEBase::GetInterface(engine);
    VoEFile* file = VoEFile::GetInterface(engine);
    FileWrapper* far = FileWrapper::Create();
    std::vector<int16_t> silence = std::vector<int16_t>(160), played = std::vector<int16_t>(160);

    // Hears a microphone recording's 10 ms blocks (not its WAV header).
    struct Loudness : OutStream {
        std::atomic<bool> heard{false};
        bool Write(const void* buf, int len) override
        {
            const auto* s = static_cast<const int16_t*>(buf);
            if (len > 0 && len % 320 == 0)
                for (int i = 0; i < len / 2; ++i)
                    if (std::abs(s[i]) > 1000)
                        heard = true;
            return true;
        }
        int Rewind() override { return 0; }
    };

    Voice(const std::string& mic_wav, const std::string& far_wav)
    {
        EXPECT_EQ(0, base->Init(&adm));
        EXPECT_EQ(0, file->StartPlayingFileAsMicrophone(-1, mic_wav.c_str(), false, false, kFormatWav));
        EXPECT_EQ(0, far->OpenFile(far_wav.c_str(), true));
        EXPECT_EQ(0, file->StartPlayingFileLocally(far, kFormatWav, 1.0f, 0, 0));
        // Each file sounds once its decoder is set up on a thread of its own,
        // in real time: the device runs until both are heard, so that what the
        // test records on its clock has both from its start.
        Loudness mic;
        EXPECT_EQ(0, file->StartRecordingMicrophone(&mic));
        bool far_heard = false;
        EXPECT_TRUE(wexo::test::waitFor([&] {
            Tick();
            far_heard = far_heard || std::any_of(played.begin(), played.end(), [](int16_t v) { return std::abs(v) > 1000; });
            return far_heard && mic.heard.load();
        })) << "microphone " << mic.heard.load() << ", playout " << far_heard;
        EXPECT_EQ(0, file->StopRecordingMicrophone());
    }
    ~Voice()
    {
        file->StopPlayingFileAsMicrophone(-1);
        file->StopPlayingFileLocally();
        far->CloseFile();
        delete far;
        file->Release();
        base->Release();
        VoiceEngine::Delete(engine);
    }
    // 10 ms of the device: the microphone's (silent, the file replaces it)
    // and the speaker's.
    void Tick()
    {
        AudioTransport& device = *static_cast<VoiceEngineImpl*>(engine);
        uint32_t level = 0, written = 0;
        EXPECT_EQ(0, device.RecordedDataIsAvailable(silence.data(), 160, 2, 1, 16000, 0, 0, 0, level));
        EXPECT_EQ(0, device.NeedMorePlayData(160, 2, 1, 16000, played.data(), written));
    }
};

// Counts the voice engine's writes of sound (not its stream's 44-byte
// header), which its recorder's thread makes.
struct CountingRecorder : ViEFileRecorder {
    using ViEFileRecorder::ViEFileRecorder;
    std::atomic<int> writes{0};
    bool Write(const void* buf, int len) override
    {
        const bool result = ViEFileRecorder::Write(buf, len);
        if (len > 0 && len % 160 == 0)
            ++writes;
        return result;
    }
};

// The sound of each source in the MP4: AAC at the caller's 16 kHz, as long
// as the pictures, holding the microphone's tone or the playout's alone, or
// for the call both at their level in every tenth of a second (NumPy's FFT).
// Each 10 ms of the device is written before time moves on: a call's side
// is not held back waiting for the other.
TEST(ViEFileRecorder, RecordsTheVoiceEnginesSound)
{
    TempDir dir;
    const std::string mic_wav = dir.file("mic.wav"), far_wav = dir.file("far.wav");
    for (const auto& [path, hz] : {std::pair{mic_wav, 700}, std::pair{far_wav, 1500}})
        ASSERT_EQ(0, runOracle("sox -n -r 16000 -c 1 -b 16 " + shellQuote(path) + " synth 60 sine " +
                               std::to_string(hz) + " vol 0.25")
                         .exitCode);
    CodecInst aac{};
    ASSERT_EQ(0, AudioCodingModule::Codec("AAC", aac, 16000));
    struct Case {
        const char* what;
        AudioSource source;
        bool mic, far;
    };
    const Case cases[] = {
        {"microphone", MICROPHONE, true, false},
        {"playout", PLAYOUT, false, true},
        {"call", VOICECALL, true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string name = dir.file(std::string(c.what) + ".mp4");
        {
            Voice voice(mic_wav, far_wav);
            // The sound is stamped on the module clock, the pictures on the
            // recorder's: both on the test's.
            wexo::test::FakeMonoClock clock;
            TickTimeBase module_clock;
            GvfRecorder* gvf = nullptr;
            CountingRecorder recorder(1, [&](uint32_t id, FileFormats format) {
                return gvf = new GvfRecorder(id, format, false, &module_clock);
            });
            ASSERT_EQ(0, recorder.StartRecording(name.c_str(), wexo::test::vie::RecordingCodec(), c.source, -1, aac,
                                                 voice.engine, kFormatMp4, kFillPad, nullptr));
            VideoFrame frame;
            Pattern(frame, 320, 180);
            int pictures = 0, blocks = 0;
            for (int t = 0; t < 2000; t += 10, clock.clock.advanceMs(10)) {
                if (t >= pictures * 1000 / 15) {
                    frame.timeStamp = uint32_t(clock.clock.nowMs() * 90);
                    frame.renderTimeMs = clock.clock.nowMs();
                    recorder.RecordVideoFrame(frame);
                    // The first picture opened the file and started the sound.
                    ASSERT_TRUE(recorder.RecordingStarted()) << voice.base->LastError();
                    EXPECT_TRUE(gvf->ProcessTick());
                    ++pictures;
                }
                voice.Tick();
                // Each 10 ms block is written (and stamped) before time moves.
                ++blocks;
                ASSERT_TRUE(wexo::test::waitFor([&] { return recorder.writes.load() >= blocks; })) << blocks;
            }
            ASSERT_EQ(0, recorder.StopRecording());
        }
        EXPECT_EQ("h264,video,320,240\naac,audio,16000,1\n",
                  runOracle("ffprobe -v error -show_entries stream=codec_type,codec_name,width,height,sample_rate,"
                            "channels -of csv=p=0 " +
                            shellQuote(name))
                      .out);
        ExpectTwoCleanSeconds(name);
        const std::string raw = runOracle("ffmpeg -v error -i " + shellQuote(name) + " -map 0:a -f s16le -").out;
        std::vector<int16_t> sound(raw.size() / 2);
        std::memcpy(sound.data(), raw.data(), sound.size() * 2);
        // Two seconds but what the AAC encoder still held (up to two of
        // its 1024-sample frames) at the stop.
        ASSERT_GE(sound.size(), 2u * 16000 - 3 * 1024);
        ASSERT_LE(sound.size(), 2u * 16000 + 1024);
        const double mic = Amplitude(sound, 4000, 28000, 700), far = Amplitude(sound, 4000, 28000, 1500);
        // The source's tone at its level (0.25 of full scale), the other absent.
        EXPECT_NEAR(c.mic ? 8192.0 : 0.0, mic, 800);
        EXPECT_NEAR(c.far ? 8192.0 : 0.0, far, 800);
        // Tenths of a second from 0.25 s to the end: the least and the
        // largest level of each tone.
        const std::string pcm = dir.file(std::string(c.what) + ".s16");
        ASSERT_TRUE(wexo::test::writeFile(pcm, raw));
        const auto levels = wexo::test::runPython(
            "import numpy as n, sys\n"
            "x = n.fromfile(sys.argv[1], dtype='<i2').astype(float)\n"
            "w = [2 * abs(n.fft.rfft(x[i:i + 1600])) / 1600 for i in range(4000, len(x) - 1600, 1600)]\n"
            "print(len(w), *('%.0f' % f(v[b] for v in w) for b in (70, 150) for f in (min, max)))\n",
            {pcm});
        ASSERT_EQ(0, levels.exitCode);
        std::istringstream in(levels.out);
        int windows = 0;
        double mic_min = 0, mic_max = 0, far_min = 0, far_max = 0;
        ASSERT_TRUE(in >> windows >> mic_min >> mic_max >> far_min >> far_max) << levels.out;
        EXPECT_GE(windows, 15);
        if (c.mic)
            EXPECT_GE(mic_min, 8192.0 * 0.8) << levels.out;
        else
            EXPECT_LE(mic_max, 300.0) << levels.out;
        if (c.far)
            EXPECT_GE(far_min, 8192.0 * 0.8) << levels.out;
        else
            EXPECT_LE(far_max, 300.0) << levels.out;
    }
}

// The voice engine started by a first picture and stopped by the caller
// while the device runs on a thread of its own and its recorder's thread
// writes: pictures, writes, pauses and stops meet without a lock taken in
// two orders (the recorder's and the voice engine's file lock), and every
// recording hears its sound until it stops and nothing after.
TEST(ViEFileRecorder, VoiceStartsAndStopsWhileTheDeviceRuns)
{
    TempDir dir;
    const std::string wav = dir.file("tone.wav");
    ASSERT_EQ(0, runOracle("sox -n -r 16000 -c 1 -b 16 " + shellQuote(wav) + " synth 60 sine 700 vol 0.25").exitCode);
    Voice voice(wav, wav);
    CapturingRecorder::Seen seen;
    CountingRecorder recorder(1, [&](uint32_t, FileFormats) { return new CapturingRecorder(seen); });
    std::atomic<bool> stop{false};
    std::thread device([&] {
        while (!stop)
            voice.Tick();
    });
    std::thread frames([&] {
        VideoFrame frame;
        Pattern(frame, 160, 120);
        for (uint32_t t = 0; !stop; ++t) {
            frame.timeStamp = t * 3000;
            recorder.RecordVideoFrame(frame);
        }
    });
    CodecInst l16{};
    ASSERT_EQ(0, AudioCodingModule::Codec("L16", l16, 16000));
    const AudioSource sources[] = {MICROPHONE, PLAYOUT, VOICECALL};
    const std::string name = dir.file("r.mp4");
    for (int i = 0; i < 12; ++i) {
        SCOPED_TRACE(i);
        const int before = recorder.writes.load();
        ASSERT_EQ(0, recorder.StartRecording(name.c_str(), Codec(160, 120), sources[i % 3], -1, l16, voice.engine,
                                             kFormatMp4, kFillOwnSize, nullptr));
        ASSERT_TRUE(wexo::test::waitFor([&] { return recorder.writes.load() > before + 2; }));
        EXPECT_EQ(0, recorder.SetRecordPause(true));
        EXPECT_EQ(0, recorder.SetRecordPause(false));
        EXPECT_EQ(0, recorder.StopRecording());
        EXPECT_FALSE(recorder.RecordingStarted());
    }
    stop = true;
    frames.join();
    device.join();
    // The voice engine no longer writes into the stopped recorder.
    const int after = recorder.writes.load();
    for (int i = 0; i < 20; ++i)
        voice.Tick();
    EXPECT_EQ(after, recorder.writes.load());
}

// With the sound started by the first picture, the voice engine's writes
// become 10 ms frames; a length that is no multiple of 160 bytes is refused.
TEST(ViEFileRecorder, WritesOfTheVoiceEngineBecomeTenMillisecondFrames)
{
    TempDir dir;
    const std::string mic_wav = dir.file("mic.wav");
    ASSERT_EQ(0, runOracle("sox -n -r 16000 -c 1 -b 16 " + shellQuote(mic_wav) + " synth 1 sine 700").exitCode);
    Voice voice(mic_wav, mic_wav);
    CapturingRecorder::Seen seen;
    ViEFileRecorder recorder(1, [&](uint32_t, FileFormats) { return new CapturingRecorder(seen); });
    CodecInst l16{};
    ASSERT_EQ(0, AudioCodingModule::Codec("L16", l16, 16000));
    ASSERT_EQ(0, recorder.StartRecording(dir.file("r.mp4").c_str(), Codec(160, 120), PLAYOUT, -1, l16,
                                         voice.engine, kFormatMp4, kFillOwnSize, nullptr));
    const char pcm[640] = {};
    EXPECT_TRUE(recorder.Write(pcm, 320));  // before the file: ignored
    VideoFrame frame;
    Pattern(frame, 160, 120);
    recorder.RecordVideoFrame(frame);
    ASSERT_TRUE(recorder.RecordingStarted());
    EXPECT_TRUE(recorder.Write(pcm, 150));
    EXPECT_TRUE(recorder.Write(pcm, 320));
    EXPECT_TRUE(recorder.Write(pcm, 640));
    EXPECT_EQ((std::vector<std::string>{"160@16000/1 -1", "320@32000/1 -1"}), seen.sounds);
    EXPECT_EQ(0, recorder.StopRecording());
}

} // namespace vie_file_recorder_test
} // namespace ruvedor
