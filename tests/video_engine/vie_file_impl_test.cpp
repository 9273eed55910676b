// The file sub-interface: each refusal's error code, files sent on channels
// as merge members, the engine-wide recording settings and split-file names
// the media-file layer asks for, a capture device's recording filter in its
// recording alone, a killed MP4 recording recovered and two
// recordings merged (both read by ffprobe), and the unsupported operations.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstring>
#include <functional>
#include <sstream>
#include <thread>
#include <string>
#include <utility>
#include <vector>

#include "modules/media_file/source/mp4_file.h"
#include "modules/utility/source/file_media/gvf_recorder.h"
#include "tests/modules/media_file/mp4_test_support.h"
#include "tests/support/test_support.h"
#include "tests/video_engine/vie_file_test_codec.h"
#include "tests/support/video_fakes.h"
#include "tests/video_engine/vie_engine_fixture.h"
#include "video_engine/include/vie_file.h"
#include "video_engine/include/vie_image_process.h"
#include "video_engine/vie_capturer.h"
#include "video_engine/vie_file_impl.h"
#include "video_engine/vie_file_recorder.h"
#include "video_engine/vie_input_manager.h"

namespace ruvedor {
namespace vie_file_impl_test {

namespace {

using wexo::test::runOracle;
using wexo::test::shellQuote;
using wexo::test::TempDir;
using wexo::test::vie::Engine;
namespace tm4 = wexo::test::mp4;

// One second at 15 frames a second, so 15 pictures of 160x120; the file information test counts on
// these numbers. A failed ffmpeg is reported here, but the path is returned all the same.
std::string MakeAvi(const TempDir& dir)
{
    const std::string path = dir.file("in.avi");
    EXPECT_EQ(0, runOracle("ffmpeg -v error -y -f lavfi -i testsrc2=s=160x120:r=15 -c:v libx264 -bf 0 "
                           "-pix_fmt yuv420p -t 1 " +
                           shellQuote(path))
                     .exitCode);
    return path;
}

struct FileEngine : Engine {
    // With init false the base interface exists but Init has not been called, the state in which
    // calls are refused with 21000.
    explicit FileEngine(bool init = true) : Engine(init) {}
    // Members are set up after the Engine base, so engine is valid here. The destructor gives the
    // interface back before ~Engine deletes the engine.
    ViEFile* file = ViEFile::GetInterface(engine);
    ~FileEngine() { file->Release(); }
    // The sub-interface as the media-file layer sees it.
    FileCallback& callback() { return *static_cast<ViEFileImpl*>(static_cast<VideoEngineImpl*>(engine)); }
};

// Turns each recording callback into one line of text, so a test can compare a whole sequence at
// once. Playback and error callbacks are ignored. The vectors have no lock, so callbacks must not
// overlap with the test's reads.
struct Observer : ViEFileObserver {
    std::vector<std::string> splits, begun, ended;
    void PlayFileBegin(int32_t, const char*) override {}
    void PlayFileEnded(int32_t, const char*, int32_t) override {}
    void RecordFileBegin(const char* name) override { begun.push_back(name); }
    // The line reads name, status, then the two further numbers, as in "rec.mp4 3 4 5".
    void RecordFileEnded(const char* name, int32_t status, int32_t a, int32_t b) override
    {
        ended.push_back(std::string(name) + " " + std::to_string(status) + " " + std::to_string(a) + " " +
                        std::to_string(b));
    }
    // The names are appended as C strings, so none of them may be null. A request that has no
    // finished file therefore must not get as far as the observer.
    void RecordFileSplit(int32_t index, const char* base, const char* finished, const char* next) override
    {
        splits.push_back(std::to_string(index) + " " + base + " " + finished + " " + next);
    }
    void RecordError(const char*, int32_t, int32_t, int32_t) override {}
};

// Gives the container's duration in seconds. std::stod throws when ffprobe prints no number, so an
// unreadable file fails the test instead of counting as zero.
double Duration(const std::string& path)
{
    return std::stod(runOracle("ffprobe -v error -show_entries format=duration -of csv=p=0 " + shellQuote(path)).out);
}

} // namespace

TEST(ViEFileImpl, EachRefusalSetsItsCode)
{
    TempDir dir;
    const std::string avi = MakeAvi(dir);
    {
        // An engine of its own, gone at the end of the block, so that it does not mix with the
        // initialised one used for the rest.
        FileEngine idle(false);
        int id = 0;
        EXPECT_EQ(-1, idle.file->StartPlayFile(avi.c_str(), id, false, kFormatAvi));
        EXPECT_EQ(21000, idle.base->LastError());
    }
    FileEngine e;
    const int channel = e.Channel();
    const int other = e.Channel();
    const int camera = e.External();
    // The camera takes the place of the channel's source. The table needs this for the file that
    // is refused as the one source, and the merge member below joins the same channel.
    ASSERT_EQ(0, e.capture->ConnectCaptureDevice(camera, channel));
    int file = 0;
    ASSERT_EQ(0, e.file->StartPlayFile(avi.c_str(), file, false, kFormatAvi));
    // The first player gets 8193. Counting fifteen ids from there ends at 8207, which the table
    // uses as a player that is not running.
    EXPECT_EQ(8193, file);
    Observer observer;
    // The table's second registration is refused only because this one is in place.
    ASSERT_EQ(0, e.file->RegisterObserver(file, observer));
    CodecInst audio{};
    VideoCodec video{};
    int id = 0;
    const std::string long_name(1024, 'a');

    // The result and the code are kept apart because neither follows from the other: stopping on a
    // channel without a file returns 0 and still sets 21410, while the unsupported operation
    // returns -1 with code 0.
    struct Case {
        const char* what;
        std::function<int()> call;
        int result;
        int code;
    };
    const Case cases[] = {
        {"dump playback on no channel", [&] { return e.file->StartPlayingRtpFile(99, "x.rtp"); }, -1, 21003},
        {"stop recording an unknown capturer", [&] { return e.file->StopRecordCapturingVideo(4200); }, -1, 21301},
        {"record an unknown capturer",
         [&] {
             return e.file->StartRecordCapturingVideo(4200, "r.mp4", NO_AUDIO, audio, video, kFormatMp4, kFillPad);
         },
         -1, 21400},
        {"send on no channel", [&] { return e.file->SendFileOnChannel(file, 99); }, -1, 21400},
        {"stop sending on no channel", [&] { return e.file->StopSendFileOnChannel(99, file); }, -1, 21400},
        {"pause a recording that is not", [&] { return e.file->SetOutgoingRecordPause(channel, true); }, -1, 21404},
        {"sound without a voice engine",
         [&] {
             // MICROPHONE asks for sound, which needs a voice engine, and this engine has none.
             // The other recordings in this file pass NO_AUDIO for that reason.
             return e.file->StartRecordOutgoingVideo(channel, "r.mp4", MICROPHONE, audio, video, kFormatMp4, kFillPad);
         },
         -1, 21403},
        {"a recording the layer below refuses",
         [&] {
             // The 1024-character name gets through the sub-interface and fails only when the
             // recording is started below it. The code, 21419, is the one a missing input file
             // gives as well.
             return e.file->StartRecordOutgoingVideo(channel, long_name.c_str(), NO_AUDIO, audio, video, kFormatMp4,
                                                     kFillOwnSize);
         },
         -1, 21419},
        {"pause an incoming one that is not", [&] { return e.file->SetIncomingRecordPause(channel, true); }, -1,
         21404},
        {"stop an unknown player", [&] { return e.file->StopPlayFile(8207); }, -1, 21406},
        {"step an unknown player", [&] { return e.file->Proceed(8200, 1); }, -1, 21406},
        {"a second observer", [&] { return e.file->RegisterObserver(file, observer); }, -1, 21407},
        {"a camera's channel takes no file as its one source", [&] { return e.file->SendFileOnChannel(file, channel); },
         -1, 21409},
        {"no file on the channel", [&] { return e.file->StopSendFileOnChannel(other, 0); }, 0, 21410},
        {"no voice engine for the sound", [&] { return e.file->StartPlayFileAsMicrophone(file, 0); }, -1, 21411},
        {"a file that is not there",
         [&] { return e.file->StartPlayFile(dir.file("none.avi").c_str(), id, false, kFormatAvi); }, -1, 21419},
        {"an unsupported operation", [&] { return e.file->MediaCreate(1, "x"); }, -1, 0},
    };
    // Nothing is reset between the cases, so each code is read once, straight after its call. The
    // last case expects 0 although the one before it ended with 21419.
    for (const Case& c : cases) {
        EXPECT_EQ(c.result, c.call()) << c.what;
        EXPECT_EQ(c.code, e.base->LastError()) << c.what;
    }

    // As a merge member the file joins the camera's channel, and leaves it.
    EXPECT_EQ(0, e.file->SendFileOnChannel(file, channel, 1));
    EXPECT_EQ(0, e.file->StopSendFileOnChannel(channel, file));
    EXPECT_EQ(0, e.base->LastError());
    // A file alone on a channel, found without its id.
    EXPECT_EQ(0, e.file->SendFileOnChannel(file, other));
    EXPECT_EQ(0, e.file->StopSendFileOnChannel(other, 0));
    EXPECT_EQ(0, e.base->LastError());
    // Whichever observer is named, the player's goes.
    Observer stranger;
    EXPECT_EQ(0, e.file->DeregisterObserver(file, stranger));
    // The call before has already removed the player's observer, so there is nothing left to
    // remove.
    EXPECT_EQ(-1, e.file->DeregisterObserver(file, stranger));
    EXPECT_EQ(21408, e.base->LastError());
    // This player has to stop before the ids are filled below; left running, it would hold one of
    // the fifteen places.
    EXPECT_EQ(0, e.file->StopPlayFile(file));

    // Fifteen players fill the ids.
    std::vector<int> ids(15);
    // The loop variable is a reference, so each id is kept for the stop loop. All fifteen starts
    // succeed, and the sixteenth is refused with 21405.
    for (int& player : ids)
        ASSERT_EQ(0, e.file->StartPlayFile(avi.c_str(), player, false, kFormatAvi));
    EXPECT_EQ(-1, e.file->StartPlayFile(avi.c_str(), id, false, kFormatAvi));
    EXPECT_EQ(21405, e.base->LastError());
    for (int player : ids)
        EXPECT_EQ(0, e.file->StopPlayFile(player));
}

// A channel fed by an application's capture device, whose captured and
// outgoing video are recorded into MP4 files.
struct TwoRecordings {
    // The members depend on their order. The directory comes before the engine and so outlives it,
    // and channel is initialised by a call on e, which must already exist.
    TempDir dir;
    FileEngine e;
    const int channel = e.Channel();
    // Both are filled in by the constructor, which also connects the device to the channel, so one
    // fed picture reaches the captured and the outgoing recording.
    int device = -1;
    ViEExternalCapture* input = nullptr;
    const VideoCodec codec = wexo::test::vie::RecordingCodec();
    const std::string captured = dir.file("captured.mp4"), outgoing = dir.file("outgoing.mp4");

    TwoRecordings()
    {
        EXPECT_EQ(0, e.capture->AllocateExternalCaptureDevice(device, input));
        EXPECT_EQ(0, e.capture->ConnectCaptureDevice(device, channel));
    }
    // Returns the result instead of checking it, because one test calls it a second time to see it
    // refused.
    int StartCapturing()
    {
        return e.file->StartRecordCapturingVideo(device, captured.c_str(), NO_AUDIO, CodecInst{}, codec, kFormatMp4,
                                                 kFillPad);
    }
    // An ASSERT that fails in here leaves this function only; the calling test goes on. The same
    // holds for Feed.
    void Start(VideoFillMode outgoing_fill)
    {
        ASSERT_EQ(0, StartCapturing());
        ASSERT_EQ(0, e.file->StartRecordOutgoingVideo(channel, outgoing.c_str(), NO_AUDIO, CodecInst{}, codec,
                                                      kFormatMp4, outgoing_fill));
    }
    // Pictures at the source's own pace (15 a second), so that the
    // recorders' timers take each in turn; then until both files are open.
    void Feed(std::vector<uint8_t>& picture, int w, int h)
    {
        // The waits count from one fixed start, so the delay of one round does not add to the
        // next. Picture i is due at i * 1000 / 15 ms in whole numbers: 0, 66, 133, 200, and the
        // twentieth at 1266. The capture times follow the same steps from 1000.
        const auto start = std::chrono::steady_clock::now();
        for (int i = 0; i < 20; ++i) {
            std::this_thread::sleep_until(start + std::chrono::milliseconds(i * 1000 / 15));
            ASSERT_EQ(0, input->IncomingFrame(picture.data(), unsigned(picture.size()), w, h, kVideoI420,
                                              (unsigned long long)(1000 + i * 1000 / 15)));
        }
        // Asking a recording to resume when it is not paused changes nothing, but it returns 0
        // only once the recording is running, as the refusal table shows for pausing. That makes
        // it a test of readiness for both files.
        ASSERT_TRUE(wexo::test::waitFor([&] {
            return e.file->SetOutgoingRecordPause(channel, false) == 0 &&
                   e.file->SetCapturingRecordPause(device, false) == 0;
        }));
    }
    // The files are complete only after both recordings have stopped, so this must come before any
    // of them is probed or decoded.
    void Stop()
    {
        EXPECT_EQ(0, e.file->StopRecordCapturingVideo(device));
        EXPECT_EQ(0, e.file->StopRecordOutgoingVideo(channel));
    }
};

// Both recorded padded to 4:3, read by ffprobe and ffmpeg.
TEST(ViEFileImpl, RecordsCapturedAndOutgoingVideo)
{
    TwoRecordings r;
    // The outgoing recording asks for kFillCrop and the captured one for kFillPad, yet both are
    // expected at 320x240. The 320x180 picture leaves 60 rows to fill.
    r.Start(kFillCrop);
    std::vector<uint8_t> picture = wexo::test::SyntheticI420(320, 180, 0);
    r.Feed(picture, 320, 180);
    // Has to come while the first recording still runs: a second one on the same device is
    // refused, and the first goes on undisturbed.
    EXPECT_EQ(-1, r.StartCapturing());
    EXPECT_EQ(21402, r.e.base->LastError());
    r.Stop();
    for (const std::string& file : {r.captured, r.outgoing}) {
        EXPECT_EQ("h264,320,240\n", runOracle("ffprobe -v error -select_streams v:0 -show_entries "
                                              "stream=codec_name,width,height -of csv=p=0 " +
                                              shellQuote(file))
                                        .out)
            << file;
        // Decodes the whole file and throws the pictures away. Error output is folded into the
        // captured text, so an empty string means ffmpeg had nothing to report.
        EXPECT_EQ("", runOracle("ffmpeg -v error -i " + shellQuote(file) + " -f null - 2>&1").out) << file;
        // Recorded in real time, the pictures still sit on the 15 fps grid:
        // each decoding time k / 15 s (within a millisecond), k rising.
        const std::string times = runOracle("ffprobe -v error -select_streams v:0 -show_entries packet=dts_time "
                                            "-of csv=p=0 " +
                                            shellQuote(file))
                                      .out;
        std::istringstream in(times);
        double t = 0;
        // Starts below zero so that a first picture at k = 0 counts as rising.
        long last = -1;
        int pictures = 0;
        while (in >> t) {
            // A time of 0.133333 s gives 2.0 and so k = 2, and 2 / 15 is compared with the time
            // again. Skipped grid places are allowed, since a picture may be dropped; a repeated
            // or falling k is not.
            const long k = std::lround(t * 15);
            EXPECT_NEAR(double(k) / 15, t, 0.001) << file << " picture " << pictures;
            EXPECT_GT(k, last) << file << " picture " << pictures;
            last = k;
            ++pictures;
        }
        // The loop passes without a single check when ffprobe prints nothing, so a minimum number
        // of pictures is required.
        EXPECT_GE(pictures, 2) << file;
    }
}

// Changes the picture in place and touches only the first width * height bytes, the luma plane: 16
// becomes 239. Chroma stays as it is, so the checks below look at luma alone.
class Invert : public ViEEffectFilter {
public:
    int Transform(int, uint8_t* buffer, uint32_t, uint32_t width, uint32_t height) override
    {
        for (uint32_t i = 0; i < width * height; ++i)
            buffer[i] = uint8_t(255 - buffer[i]);
        return 0;
    }
};

// A capture device's recording filter shows in that recording alone: the
// outgoing recording of the same pictures and the device's own frame keep
// the camera's picture.
TEST(ViEFileImpl, CaptureRecordingFilterOnlyInItsFile)
{
    TwoRecordings r;
    ViEImageProcess* process = ViEImageProcess::GetInterface(r.e.engine);
    Invert invert;
    // Registered before the recording starts; the recorder keeps it.
    ASSERT_EQ(0, process->RegisterCapturingRecordEffectFilter(r.device, invert));
    // The picture already has the recording's size, 320x240, so no bars are added and the decoded
    // luma can be compared position by position.
    r.Start(kFillPad);
    constexpr int w = 320, h = 240;
    std::vector<uint8_t> picture = wexo::test::SyntheticI420(w, h, 0);
    r.Feed(picture, w, h);
    r.Stop();
    {
        // The device's last frame is read through the input manager's accessor, and the block ends
        // that access before the filter is taken off again.
        ViEInputManagerScoped is(*r.e.shared().input_manager());
        VideoFrame last;
        int angle = 0;
        ASSERT_EQ(0, is.Capture(r.device)->GetLastFrame(last, angle));
        ASSERT_EQ(picture.size(), size_t(last.length));
        // Compares 320 * 240 = 76800 bytes of luma. An inversion made on the shared frame, and not
        // on the recorder's own copy, would show here.
        EXPECT_EQ(0, std::memcmp(last.buffer, picture.data(), size_t(w) * h));
    }
    // The filter is a local object, so it is taken off the device before it goes out of scope.
    EXPECT_EQ(0, process->DeregisterCapturingRecordEffectFilter(r.device));
    process->Release();

    const std::string y(picture.begin(), picture.begin() + w * h);
    std::string inverted = y;
    for (char& c : inverted)
        c = char(255 - uint8_t(c));
    // The captured file must match the inverted luma and the outgoing one the plain luma, so the
    // filter missing from the first or leaking into the second both fail.
    for (const auto& [file, expected] : {std::pair{r.captured, inverted}, std::pair{r.outgoing, y}}) {
        const std::string raw = file + ".yuv";
        ASSERT_EQ(0, runOracle("ffmpeg -v error -i " + shellQuote(file) +
                               " -f rawvideo -pix_fmt yuv420p " + shellQuote(raw))
                         .exitCode)
            << file;
        const std::string decoded = wexo::test::readFile(raw);
        const size_t frame = picture.size();
        // An empty output would satisfy the whole-frames check below and skip the loop, so at
        // least one frame is demanded first.
        ASSERT_GE(decoded.size(), frame) << file;
        ASSERT_EQ(decoded.size() % frame, 0u) << file;
        // Twenty copies of one picture were fed, so each decoded frame is held against the same
        // plane. The 30 dB limit allows for the loss of H.264 coding.
        for (size_t at = 0; at < decoded.size(); at += frame)
            EXPECT_GE(wexo::test::BytePsnr(decoded.substr(at, size_t(w) * h), expected), 30.0)
                << file << " picture " << at / frame;
    }
}

TEST(ViEFileImpl, FileInformationAndDuration)
{
    TempDir dir;
    const std::string avi = MakeAvi(dir);
    FileEngine e;
    VideoCodec video{};
    CodecInst audio{};
    unsigned frames = 0, key_interval = 0, duration = 0;
    ASSERT_EQ(0, e.file->GetFileInformation(avi.c_str(), video, audio, frames, key_interval, kFormatAvi));
    EXPECT_EQ(160, video.width);
    EXPECT_EQ(120, video.height);
    EXPECT_EQ(15u, frames);
    ASSERT_EQ(0, e.file->GetFileDuration(avi.c_str(), duration, kFormatAvi));
    // Fifteen pictures at 15 a second make 1000 ms. The margin of 70 ms is a little more than one
    // picture, 66.7 ms.
    EXPECT_NEAR(1000.0, double(duration), 70.0);
    EXPECT_EQ(-1, e.file->GetFileDuration(dir.file("none.avi").c_str(), duration, kFormatAvi));
}

TEST(ViEFileImpl, SplitNamesAndRecordingSettings)
{
    FileEngine e;
    FileCallback& cb = e.callback();
    struct Case {
        int count;
        int index;
        const char* base;
        const char* next;
    };
    // With a count the index runs in a circle: of 3, index 3 gives 0 and so the plain name, and
    // index 4 gives rec_1. A count of 0 means no circle. The number goes before the last dot of
    // the file name, and a dot in a directory, as in /a.b/rec, does not count.
    const Case cases[] = {
        {0, 3, "rec.mp4", "rec_3.mp4"},   {3, 3, "rec.mp4", "rec.mp4"}, {3, 4, "rec.mp4", "rec_1.mp4"},
        {0, 2, "rec", "rec_2"},           {0, 0, "rec.mp4", "rec.mp4"}, {0, 1, "/a.b/rec", "/a.b/rec_1"},
        {0, 12, "a.b.avi", "a.b_12.avi"},
    };
    for (const Case& c : cases) {
        e.file->SetRecordFileSplitInterval(60000, c.count);
        // The caller supplies the room and the call writes the name into it, so the array must
        // have the size the interface names.
        char next[FileCallback::kSplitFileNameRoom];
        cb.RecordSplitFile(0, c.index, c.base, nullptr, next);
        EXPECT_STREQ(c.next, next) << c.base << " " << c.index << " of " << c.count;
    }

    // The observer hears of the switch, not of the question.
    Observer observer;
    e.file->SetRecordObserver(&observer);
    e.file->SetRecordFileMaxSize(1000, 3);
    char next[FileCallback::kSplitFileNameRoom];
    // A null finished name is the question alone: the next name is worked out, but no file has
    // been closed. The same call with a finished name also reports the switch.
    cb.RecordSplitFile(0, 1, "rec.mp4", nullptr, next);
    EXPECT_TRUE(observer.splits.empty());
    cb.RecordSplitFile(0, 1, "rec.mp4", "rec.mp4", next);
    EXPECT_EQ(std::vector<std::string>{"1 rec.mp4 rec.mp4 rec_1.mp4"}, observer.splits);
    // A next name that does not fit is none at all, and nobody is told.
    const std::string long_base = std::string(1018, 'a') + ".mp4";
    // The base has 1018 + 4 = 1022 characters, "_2" makes it 1024, and the closing zero needs one
    // place more. The name is given up whole and not cut short, since a cut name could point to
    // another file.
    cb.RecordSplitFile(0, 2, long_base.c_str(), "x", next);
    EXPECT_STREQ("", next);
    EXPECT_EQ(1u, observer.splits.size());

    int32_t first = 0, size = 0, second = 0, split = 0;
    // Both start as true, so the false values expected below show that the call has written them.
    bool flag1 = true, flag2 = true;
    // The size 1000 comes from SetRecordFileMaxSize and the split time 60000 from the loop above,
    // so setting one keeps the other. The 2 and the 10 hold until SetRecordInterval replaces them.
    cb.RecordAttributes(0, first, size, second, split, flag1, flag2);
    EXPECT_EQ(2, first);
    EXPECT_EQ(1000, size);
    EXPECT_EQ(10, second);
    EXPECT_EQ(60000, split);
    EXPECT_FALSE(flag1);
    EXPECT_FALSE(flag2);
    e.file->SetRecordInterval(4, 5);
    // The two arguments come back as the two flags in the same order, 1 as true and 0 as false.
    e.file->SetEncrypt(1, 0);
    cb.RecordAttributes(0, first, size, second, split, flag1, flag2);
    EXPECT_EQ(4, first);
    EXPECT_EQ(5, second);
    EXPECT_TRUE(flag1);
    EXPECT_FALSE(flag2);

    cb.RecordNotification(0, "rec.mp4", 0);
    cb.VideoRecordFileEnded(0, "rec.mp4", 3, 4, 5);
    // This callback carries a status alone, so the observer gets 0 for the two further numbers;
    // the video one before it passes all three through.
    cb.RecordFileEnded(0, "rec.mp4", 7);
    EXPECT_EQ(std::vector<std::string>{"rec.mp4"}, observer.begun);
    EXPECT_EQ((std::vector<std::string>{"rec.mp4 3 4 5", "rec.mp4 7 0 0"}), observer.ended);
    // After this a notification goes nowhere, so the count of begun files stays at one.
    e.file->SetRecordObserver(nullptr);
    cb.RecordNotification(0, "other.mp4", 0);
    EXPECT_EQ(1u, observer.begun.size());
}

// A recording split every second into three files takes the names the
// sub-interface gives it in turn, rec.mp4 again after rec_2.mp4, and every
// piece is a whole MP4 (on the recorder's fake clock).
TEST(ViEFileImpl, SplitRecordingCyclesThroughItsFiles)
{
    TempDir dir;
    FileEngine e;
    Observer observer;
    e.file->SetRecordObserver(&observer);
    e.file->SetRecordFileSplitInterval(1000, 3);
    const std::string name = dir.file("rec.mp4");
    {
        // The clock is declared before the recorder that reads it and so outlives it. The block as
        // a whole ends the recording before the files are examined.
        wexo::test::vie::SteppedClock clock;
        GvfRecorder* gvf = nullptr;
        // The factory keeps a pointer to the recorder it makes, so that the loop can drive its
        // ticks by hand instead of leaving them to a timer.
        ViEFileRecorder recorder(1, [&](uint32_t id, FileFormats format) {
            return gvf = new GvfRecorder(id, format, false, &clock);
        });
        ASSERT_EQ(0, recorder.StartRecording(name.c_str(), wexo::test::vie::RecordingCodec(), NO_AUDIO, -1,
                                             CodecInst{}, nullptr, kFormatMp4, kFillPad, &e.callback()));
        std::vector<uint8_t> picture = wexo::test::SyntheticI420(320, 240, 0);
        VideoFrame frame;
        frame.VerifyAndAllocate(uint32_t(picture.size()));
        std::memcpy(frame.buffer, picture.data(), picture.size());
        frame.length = uint32_t(picture.size());
        frame.width = 320;
        frame.height = 240;
        // The last picture comes at 67 * 1000 / 15 = 4466 ms. Splits fall at 1, 2, 3 and 4
        // seconds, which leaves pictures 60 to 67, about half a second, for the fifth piece.
        for (int i = 0; i < 68; ++i) {  // 4.5 s at 15 fps
            clock.ms = 100000 + i * 1000 / 15;
            frame.timeStamp = uint32_t(clock.ms * 90);
            frame.renderTimeMs = clock.ms;
            // One picture, then one tick at the same clock time, so each picture is taken before
            // the next replaces it. The clock has to be moved first, since the tick reads it.
            recorder.RecordVideoFrame(frame);
            ASSERT_NE(nullptr, gvf);
            ASSERT_TRUE(gvf->ProcessTick());
        }
        // Closes the piece still being written; without it the last file would not be a finished
        // MP4.
        ASSERT_EQ(0, recorder.StopRecording());
    }
    std::vector<std::string> splits;
    for (std::string s : observer.splits) {
        // One line holds several full paths, so the directory is erased until none is left. What
        // remains can be compared with plain names, whatever the temporary directory is called.
        for (size_t at; (at = s.find(dir.file(""))) != std::string::npos;)
            s.erase(at, dir.file("").size());
        splits.push_back(s);
    }
    // Five pieces go into three names. The third split returns to rec.mp4 and the fourth to
    // rec_1.mp4, so the first two pieces are overwritten and the files hold pieces four, five and
    // three.
    EXPECT_EQ((std::vector<std::string>{"1 rec.mp4 rec.mp4 rec_1.mp4", "2 rec.mp4 rec_1.mp4 rec_2.mp4",
                                        "3 rec.mp4 rec_2.mp4 rec.mp4", "4 rec.mp4 rec.mp4 rec_1.mp4"}),
              splits);
    for (const char* piece : {"rec.mp4", "rec_1.mp4", "rec_2.mp4"}) {
        const std::string file = dir.file(piece);
        EXPECT_EQ("h264,320,240\n", runOracle("ffprobe -v error -select_streams v:0 -show_entries "
                                              "stream=codec_name,width,height -of csv=p=0 " +
                                              shellQuote(file))
                                        .out)
            << piece;
        EXPECT_EQ("", runOracle("ffmpeg -v error -i " + shellQuote(file) + " -f null - 2>&1").out) << piece;
        // rec_1.mp4 is the last half second, the others a second each.
        EXPECT_NEAR(std::string(piece) == "rec_1.mp4" ? 0.5 : 1.0, Duration(file), 2.0 / 15) << piece;
    }
}

TEST(ViEFileImpl, RecoversAKilledRecordingAndMergesTwo)
{
    TempDir dir;
    const std::string cut = dir.file("cut.mp4");
    // The recording is made in a child process, since only the death of a whole process leaves the
    // file as a crash would.
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        Mp4File w(true, false, false);
        const bool ok = w.CreateVideoStream(tm4::H264()) == 0 && w.Create(cut.c_str(), 0) == 0 &&
                        tm4::record(w, tm4::clip(), 0, 45, false);
        // _exit ends the child without the test framework's own clean-up, which belongs to the
        // parent. Codes 3 and 4 both fail the parent's check that the child died by a signal.
        if (!ok)
            _exit(3);
        // SIGKILL cannot be caught, so the destructor of w does not run and nothing completes the
        // file: it stays as the last write left it.
        raise(SIGKILL);
        _exit(4);
    }
    int status = 0;
    ASSERT_EQ(child, waitpid(child, &status, 0));
    ASSERT_TRUE(WIFSIGNALED(status));
    // Made after the fork: a process with threads forks badly.
    FileEngine e;
    // Recovery in a format that does not support it is refused and leaves the file as it was, for
    // the MP4 recovery that follows still finds all of it.
    EXPECT_EQ(-1, e.file->RecoverVideoFile(cut.c_str(), kFormatWav));
    ASSERT_EQ(0, e.file->RecoverVideoFile(cut.c_str(), kFormatMp4));
    // All 45 recorded pictures are read back, so the kill cost none of them.
    EXPECT_EQ("45", tm4::field(tm4::probe(cut, "v:0"), "nb_read_packets"));

    const std::string a = tm4::writeRecording(dir, "a.mp4", true, 0, 30);
    const std::string b = tm4::writeRecording(dir, "b.mp4", true, 30, 90);
    const std::string merged = dir.file("merged.mp4");
    const char* sources[] = {a.c_str(), b.c_str()};
    // Starts at 7, a value Merge is not expected to give, so that the -1 read afterwards is known
    // to have been written by the call.
    int failed = 7;
    ASSERT_EQ(0, e.file->Merge(sources, 2, 0, 0, merged.c_str(), failed));
    EXPECT_EQ(-1, failed);
    // The merged file should last as long as its two parts together, give or take one thirtieth of
    // a second.
    EXPECT_NEAR(Duration(a) + Duration(b), Duration(merged), 1.0 / 30);
    EXPECT_EQ("", runOracle("ffmpeg -v error -i " + shellQuote(merged) + " -f null - 2>&1").out);
}

} // namespace vie_file_impl_test
} // namespace ruvedor
