// Recordings of the media framework's synthetic camera through the video
// adapter over the real engine, read back by ffprobe and ffmpeg: an MP4 of
// H.264 Main at the recording rate with its key frames, the watermark blend
// in every decoded picture against a NumPy blend of the camera's own
// picture, an AVI, and a recording killed mid-write repaired from its side
// file. Real time: under the measured_call lock.
#include <gtest/gtest.h>

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "mme/mvc.h"
#include "mme/mvd.h"
#include "mme/mvdw.h"
#include "mme/mvdw_engine.h"
#include "platform/camera/synthetic_camera.h"
#include "platform/hwcodec/soft_sessions.h"
#include "platform/mainqueue/main_queue.h"
#include "tests/mme/mme_test_env.h"
#include "tests/mme/mvdw_double.h"
#include "zez/ios/zez_api.h"
#include "zez/ios/zez_facade.h"
#include "zez/ios/zez_synthetic_camera.h"
#include "zez/ios/zez_vt_codec.h"
#include "zez/zez.h"

extern char **environ;

namespace mvdw_record_live_test {

namespace {

using wexo::test::runOracle;
using wexo::test::shellQuote;
using wexo::test::sourceDir;

constexpr int kW = 640, kH = 480, kFps = 20;
const char *const kCam = zez::ios::ZezSyntheticCamera::kId;

// Frames the camera delivered, counted by a capture filter.
std::atomic<int> g_frames{0};
void countFrame(unsigned long, uint8_t *, int, int, int, int)
{
    g_frames++;
}

// The framework's codec classes by name, as registered now.
std::set<std::string> codecNames()
{
    int n = 0;
    Zez_CodecGetList(nullptr, &n);
    std::vector<const char *> names(static_cast<size_t>(n) + 1);
    n = static_cast<int>(names.size());
    const int got = Zez_CodecGetList(names.data(), &n);
    return {names.begin(), names.begin() + got};
}

class MvdwRecordLive : public wexo::test::RealVideoLayerTest {
protected:
    void SetUp() override
    {
        codecsBefore_ = codecNames();
        saved_ = zez::ios::Zez::factories();
        zez::ios::Zez::factories().videoCaptureNew = Zez_SyntheticCameraNew;
        zez::ios::Zez::resetForTest();
        wexo::platform::MainQueue::instance().drain();
        Zez_OnIntialize();
        ASSERT_EQ(Zez_VideoInitialize(nullptr), 0);
        // H.264 Main is the hardware encoder's: its stand-in over libx264.
        zez::ios::ZezVt_SetSessions(std::make_shared<wexo::hwcodec::SoftSessions>());
        RealVideoLayerTest::SetUp();
        if (HasFatalFailure())
            return;
        ASSERT_EQ(Mvc_TaskStart(), 0);
        setenv("QVIDEO_CODEC_PROFILE", "main", 1);
    }
    void TearDown() override
    {
        unsetenv("QVIDEO_CODEC_PROFILE");
        RealVideoLayerTest::TearDown();
        zez::ios::ZezVt_SetSessions(nullptr);
        Zez_VideoTerminate();
        wexo::platform::MainQueue::instance().drain();
        Zez_OnTerminate();
        Zez_OnIntialize();
        zez::ios::Zez::resetForTest();
        zez::ios::Zez::setFactories(saved_);
        // The hardware codec classes the framework's start registered go
        // again: later tests' engines would take them for their H.264.
        for (const std::string &name : codecNames())
            if (!codecsBefore_.count(name))
                Zez_CodecRegister(name.c_str(), nullptr);
    }
    template <class F> int locked(F f)
    {
        wexo::test::MvdEnvLock l;
        return f();
    }
    // Starts recording the camera and, as the application does on the
    // engine's request, the camera itself; then waits (with a deadline)
    // until a capture filter has counted that many pictures.
    void start(const std::string &path, uint8_t type, int frames)
    {
        ASSERT_EQ(locked([&] { return a_->FileRecSetQuality(kFps, 1, 1, 0, 0, 0, 0, 0); }), 0);
        ASSERT_EQ(locked([&] { return a_->FileRecCaptStart(kCam, path.c_str(), type, kW, kH, 0); }), 0);
        ASSERT_EQ(locked([&] { return a_->TptSetCaptFilter(kCam, countFrame, 0); }), 0);
        g_frames = 0;
        ASSERT_EQ(Zez_VideoCaptureStart(kCam, kW, kH, kFps), 0);
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(15);
        while (g_frames.load() < frames && std::chrono::steady_clock::now() < end)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        ASSERT_GE(g_frames.load(), frames);
    }
    // Records `frames` pictures (4 s at 20 fps).
    void record(const std::string &path, uint8_t type, int frames = 4 * kFps)
    {
        start(path, type, frames);
        if (HasFatalFailure())
            return;
        ASSERT_EQ(locked([&] { return a_->FileRecCaptStop(kCam); }), 0);
        Zez_VideoCaptureStop(kCam);
    }
    static std::string probe(const std::string &args, const std::string &path)
    {
        auto r = runOracle("ffprobe -v error " + args + " " + shellQuote(path));
        EXPECT_EQ(r.exitCode, 0) << r.out;
        return r.out;
    }
    zez::ios::ZezFactories saved_;
    std::set<std::string> codecsBefore_;
};

TEST_F(MvdwRecordLive, CameraAsMp4IsH264MainAtTheRecordingRateWithItsKeyFrames)
{
    const std::string mp4 = dir_.file("cam.mp4");
    ASSERT_EQ(a_->FileRecKeyFrameInterval(2), 0);
    record(mp4, 15);
    EXPECT_EQ(probe("-select_streams v:0 -show_entries stream=codec_name,profile,r_frame_rate -of csv=p=0", mp4),
              "h264,Main,20/1\n");
    const double duration =
        std::stod(probe("-show_entries format=duration -of csv=p=0", mp4));
    // In whole milliseconds: ffprobe's 3.900000 is within the 100 ms, which a double's
    // 4.0 - 3.9 is not.
    EXPECT_LE(std::llabs(std::llround(duration * 1000) - 4000), 100) << duration;
    // The recorder asks for a key frame every 2 s of pictures (the frame on
    // the mark is dropped when the encoder's answer comes one picture late);
    // the encoders add key frames of their own at the start.
    std::istringstream keys(
        probe("-select_streams v:0 -skip_frame nokey -show_entries frame=pts_time -of csv=p=0", mp4));
    std::vector<double> at;
    for (std::string l; std::getline(keys, l);)
        if (!l.empty())
            at.push_back(std::stod(l));
    ASSERT_GE(at.size(), 2u);
    EXPECT_EQ(at[0], 0.0);
    bool mark = false;
    for (size_t i = 0; i < at.size(); i++) {
        mark = mark || (at[i] >= 1.95 && at[i] <= 2.11);
        if (i > 0) {
            EXPECT_LE(at[i] - at[i - 1], 2.11) << ::testing::PrintToString(at);
        }
    }
    EXPECT_TRUE(mark) << ::testing::PrintToString(at);
    EXPECT_LE(3.9 - at.back(), 2.11) << ::testing::PrintToString(at);
}

TEST_F(MvdwRecordLive, AviOfType14)
{
    const std::string avi = dir_.file("cam.avi");
    record(avi, 14, 2 * kFps);
    EXPECT_EQ(probe("-show_entries format=format_name -of csv=p=0", avi), "avi\n");
    EXPECT_EQ(probe("-select_streams v:0 -show_entries stream=codec_name,width,height -of csv=p=0", avi),
              "h264,640,480\n");
}

TEST_F(MvdwRecordLive, WatermarkInEveryPictureAgainstANumPyBlendOfTheCamera)
{
    // Opaque to transparent from left to right, a disc of colour, and clear
    // over the camera's picture number (its top 30 rows).
    std::vector<uint8_t> logo(kW * kH * 4);
    for (int y = 0; y < kH; y++)
        for (int x = 0; x < kW; x++) {
            uint8_t *p = &logo[(y * kW + x) * 4];
            const bool disc = (x - 320) * (x - 320) + (y - 240) * (y - 240) < 100 * 100;
            p[0] = disc ? 230 : 20;
            p[1] = static_cast<uint8_t>(y / 2);
            p[2] = disc ? 40 : 200;
            p[3] = y < 32 ? 0 : static_cast<uint8_t>(255 - x * 255 / (kW - 1));
        }
    std::vector<uint8_t> prepared = logo;
    ASSERT_EQ(locked([&] { return Mvd_CfgLocate()->stTbl.pfnFileRecSetBlend(prepared.data(), kW, kH); }), 0);
    prepared.resize(kW * kH * 11 / 4);
    const std::string mp4 = dir_.file("mark.mp4");
    record(mp4, 15);
    // The decoded pictures, and the camera's picture of each one's number.
    const std::string yuv = dir_.file("mark.yuv");
    auto r = runOracle("ffmpeg -v error -y -i " + shellQuote(mp4) + " -f rawvideo -pix_fmt yuv420p " + shellQuote(yuv));
    ASSERT_EQ(r.exitCode, 0) << r.out;
    FILE *in = std::fopen(yuv.c_str(), "rb");
    ASSERT_NE(in, nullptr);
    const size_t size = kW * kH * 3 / 2;
    std::vector<uint8_t> pic(size), src(size);
    const std::string srcPath = dir_.file("src.yuv"), logoPath = dir_.file("logo.bin");
    FILE *out = std::fopen(srcPath.c_str(), "wb");
    int n = 0;
    while (std::fread(pic.data(), 1, size, in) == size) {
        const uint32_t number = wexo::platform::SyntheticCamera::readNumber(pic.data(), kW, kH);
        wexo::platform::SyntheticCamera::paint(src.data(), kW, kH, kFps, number);
        std::fwrite(src.data(), 1, size, out);
        n++;
    }
    std::fclose(in);
    std::fclose(out);
    ASSERT_GE(n, 3 * kFps);
    out = std::fopen(logoPath.c_str(), "wb");
    std::fwrite(prepared.data(), 1, prepared.size(), out);
    std::fclose(out);
    r = runOracle("/usr/bin/python3 " + shellQuote(sourceDir() + "/tests/mme/mvdw_blend_psnr.py") + " " +
                  std::to_string(kW) + " " + std::to_string(kH) + " " + shellQuote(logoPath) + " " +
                  shellQuote(srcPath) + " " + shellQuote(yuv));
    ASSERT_EQ(r.exitCode, 0) << r.out;
    EXPECT_GE(std::stod(r.out), 35.0) << "lowest PSNR of " << n << " pictures";
}

// The child's side: records until it kills itself mid-write.
TEST_F(MvdwRecordLive, KilledChild)
{
    const char *path = std::getenv("WEXO_REC_KILLED_OUT");
    if (!path)
        GTEST_SKIP() << "runs as the child of RecordingKilledMidWriteIsRepaired";
    start(path, 15, 2 * kFps);
    raise(SIGKILL);
}

TEST_F(MvdwRecordLive, RecordingKilledMidWriteIsRepaired)
{
    if (std::getenv("WEXO_REC_KILLED_OUT"))
        GTEST_SKIP() << "a child";
    const std::string mp4 = dir_.file("killed.mp4");
    std::vector<std::string> env;
    for (char **e = environ; *e; e++)
        env.emplace_back(*e);
    env.push_back("WEXO_REC_KILLED_OUT=" + mp4);
    std::vector<char *> envp;
    for (std::string &v : env)
        envp.push_back(v.data());
    envp.push_back(nullptr);
    std::string self = "/proc/self/exe", filter = "--gtest_filter=MvdwRecordLive.KilledChild";
    char *argv[] = {self.data(), filter.data(), nullptr};
    pid_t pid = 0;
    ASSERT_EQ(posix_spawn(&pid, self.c_str(), nullptr, nullptr, argv, envp.data()), 0);
    int status = 0;
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (waitpid(pid, &status, WNOHANG) == 0) {
        if (std::chrono::steady_clock::now() > end) {
            kill(pid, SIGKILL);
            waitpid(pid, &status, 0);
            FAIL() << "the child did not end";
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << status;
    ASSERT_TRUE(Mme_IsExistFile((mp4 + ".vie").c_str())) << "no side file";
    EXPECT_NE(runOracle("ffprobe -v error -show_entries format=duration -of csv=p=0 " + shellQuote(mp4)).exitCode, 0)
        << "read before the repair";
    ASSERT_EQ(locked([&] { return a_->FileRecover(dir_.file("").c_str()); }), 0);
    const double duration = std::stod(probe("-show_entries format=duration -of csv=p=0", mp4));
    EXPECT_GT(duration, 1.0);
    EXPECT_EQ(probe("-select_streams v:0 -show_entries stream=codec_name -of csv=p=0", mp4), "h264\n");
}

} // namespace
} // namespace mvdw_record_live_test
