// The pre-encoded file played as the camera: files a Python writer makes of
// libx264 units, the units and flag words the capture receives, the restart
// bit, the pause after a picture, and the files and paths refused.
// wexo:sanitize
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "client/media/svc_file.h"
#include "client/media/tvm_api_stats.h"
#include "tests/client/media/stream_manager_fixture.h"
#include "tests/support/test_support.h"
#include "tests/utils/plon/plon_log_capture.h"

namespace {

using stream_manager_test::dbl;

// Plays .svc files through Tvm_OpenFileAsCamera and compares what the capture callback receives
// with what the file's writer reported. The fixture puts its own capture and stop callbacks into
// the media API table; they store units in a Capture under its mutex and wake the waiting test. A
// test writes a file, opens it, waits for a number of units, closes it and then compares. The unit
// at index 0 is a start unit that is not in the file, so indexes and counts for file units are
// moved by one.
struct Unit {
    std::string id, codec, head;
    uint32_t length;
    uint64_t flags;
    std::chrono::steady_clock::time_point at;
};

// One frame as the writer printed it: its two flag bytes, then for each unit the length and the
// first four bytes in hex.
struct Frame {
    int f1, f2;
    std::vector<std::pair<uint32_t, std::string>> units;
};

// What the capture side received; restartAt: the unit count at which it asks for a restart.
struct Capture {
    std::mutex mu;
    std::condition_variable cv;
    std::vector<Unit> units;
    std::vector<std::string> stopped;
    size_t restartAt = 0;
    // Returns false if n units have not come within the time. The count is tested under the mutex,
    // so units that arrived before the wait began are not missed.
    bool waitFor(size_t n, int ms = 10000)
    {
        std::unique_lock<std::mutex> hold(mu);
        return cv.wait_for(hold, std::chrono::milliseconds(ms), [&] { return units.size() >= n; });
    }
};
// The callbacks are plain functions without a pointer to the test, so they reach its Capture
// through this. It is set in SetUp and cleared in TearDown.
Capture *g_capture = nullptr;

// Writes at most the first four bytes, two digits each: 00 40 00 30 becomes "00400030".
std::string hex(const uint8_t *p, uint32_t n)
{
    static const char d[] = "0123456789abcdef";
    std::string s;
    for (uint32_t i = 0; i < std::min<uint32_t>(n, 4); ++i)
        s += d[p[i] >> 4], s += d[p[i] & 15];
    return s;
}

void onCapture(const char *id, int, int, int, int *, int *, unsigned char *data, ZezVideoCaptureEncoder *e)
{
    std::lock_guard<std::mutex> hold(g_capture->mu);
    // The flags are copied before the restart bit is set below, so the stored word is what the
    // player sent.
    g_capture->units.push_back({id, static_cast<const char *>(e->pvCodec), hex(data, e->iLength), e->iLength,
                                e->iFlags, std::chrono::steady_clock::now()});
    // An exact match on the count asks for the restart once. The bit goes into the player's own
    // word, atomically because the player may touch it too.
    if (g_capture->restartAt && g_capture->units.size() == g_capture->restartAt)
        std::atomic_ref<uint64_t>(e->iFlags).fetch_or(tvmc::kSvcRestart);
    g_capture->cv.notify_all();
}

void onStop(const char *id)
{
    std::lock_guard<std::mutex> hold(g_capture->mu);
    g_capture->stopped.push_back(id);
}

class SvcPlayerTest : public stream_manager_test::StreamManagerTest {
protected:
    void SetUp() override
    {
        StreamManagerTest::SetUp();
        // Starts from a copy of the current table, so just the two callbacks differ. The copy is a
        // member because the API keeps a pointer to it.
        api_ = tvmc::mmeApi();
        api_.Zez_OnVideoCapture = onCapture;
        api_.Zez_OnVideoCaptureDidStop = onStop;
        tvmc::setMmeApi(&api_);
        g_capture = &capture;
    }
    void TearDown() override
    {
        // Must come before the pointer is cleared: a player still running would call onCapture
        // through null. The name need not match the open file.
        Tvm_CloseFile("x.svc");
        g_capture = nullptr;
        StreamManagerTest::TearDown();
    }
    // A file of n frames at fps; its frames as the writer made them.
    std::vector<Frame> write(const std::string &path, int fps, int n, bool everyPicture)
    {
        // Runs the writer script and reads its output, one line per frame, so the expected values
        // come from the writer and not from the player.
        const auto r = wexo::test::runOracle("/usr/bin/python3 " + wexo::test::sourceDir() +
                                             "/tests/client/media/svc_writer.py " + path + " " + std::to_string(fps) +
                                             " " + std::to_string(n) + (everyPicture ? " --every-picture" : ""));
        EXPECT_EQ(r.exitCode, 0);
        std::vector<Frame> frames;
        std::istringstream in(r.out);
        std::string line;
        while (std::getline(in, line)) {
            std::istringstream f(line);
            Frame fr;
            f >> fr.f1 >> fr.f2;
            std::string u;
            // A token such as "57:00000001" is split at the colon into length 57 and head
            // "00000001".
            while (f >> u)
                fr.units.emplace_back(std::stoul(u.substr(0, u.find(':'))), u.substr(u.find(':') + 1));
            frames.push_back(fr);
        }
        return frames;
    }
    // Builds the flag word from a frame's two bytes. For f1 = 0x95 and f2 = 0x41 the low part is
    // 0x541, bit 17 and bit 18 come from f1, bit 24 from f2. On the frame's last unit bit 16 is
    // added, giving 0x1070541.
    static uint64_t expectedFlags(const Frame &f, bool last)
    {
        const uint64_t f1 = static_cast<uint64_t>(f.f1), f2 = static_cast<uint64_t>(f.f2);
        return f2 | (f1 & 15) << 8 | (last ? 1ull << 16 : 0) | (f1 >> 7 & 1) << 17 | (f1 >> 4 & 7) << 18 |
               (f2 >> 6 & 1) << 24;
    }
    void writeBytes(const std::string &path, const std::vector<uint8_t> &b)
    {
        std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char *>(b.data()),
                                                   static_cast<std::streamsize>(b.size()));
    }

    wexo::test::TempDir dir;
    tvmc::MmeApi api_;
    Capture capture;
};

TEST_F(SvcPlayerTest, UnitsAndFlagWordsFollowTheFile)
{
    const std::string path = dir.path() + "/cam.svc";
    const std::vector<Frame> frames = write(path, 250, 6, false);
    ASSERT_EQ(frames.size(), 6u);
    size_t total = 0;
    for (const Frame &f : frames)
        total += f.units.size();
    ASSERT_EQ(Tvm_OpenFileAsCamera(path.c_str(), 0, 0), 0);
    // Opening the file that is already playing succeeds, while a different one is refused until
    // the first is closed.
    EXPECT_EQ(Tvm_OpenFileAsCamera(path.c_str(), 0, 0), 0) << "the same file again";
    const std::string other = dir.path() + "/other.svc";
    write(other, 250, 2, true);
    EXPECT_EQ(Tvm_OpenFileAsCamera(other.c_str(), 0, 0), -30113);
    // The start unit, then two passes over the file.
    ASSERT_TRUE(capture.waitFor(1 + 2 * total));
    EXPECT_EQ(Tvm_CloseFile("any.svc"), 0);
    // Taken after the close, since the callbacks need the same mutex while the player is running.
    std::lock_guard<std::mutex> hold(capture.mu);
    const Unit &start = capture.units[0];
    EXPECT_EQ(start.length, 100u);
    EXPECT_EQ(start.flags, 1ull << 16);
    EXPECT_EQ(start.head, "00400030");
    EXPECT_EQ(start.codec, "H264-SVC");
    // Starts after the start unit and runs on through both passes, so the second pass is checked
    // to follow the first without another start unit.
    size_t k = 1;
    for (int pass = 0; pass < 2; ++pass)
        for (const Frame &f : frames)
            for (size_t u = 0; u < f.units.size(); ++u, ++k) {
                const Unit &got = capture.units[k];
                EXPECT_EQ(got.id, path);
                EXPECT_EQ(got.length, f.units[u].first) << k;
                EXPECT_EQ(got.head, f.units[u].second) << k;
                EXPECT_EQ(got.flags, expectedFlags(f, u + 1 == f.units.size())) << k;
            }
    // The stop is reported once, with the path that was played and not the name given to the
    // close.
    EXPECT_EQ(capture.stopped, std::vector<std::string>{path});
}

TEST_F(SvcPlayerTest, RestartGoesBackToTheFirstFrame)
{
    const std::string path = dir.path() + "/AV1.svc";
    const std::vector<Frame> frames = write(path, 250, 5, true);
    ASSERT_GE(frames.size(), 4u);
    // Asked during the third frame's unit: the next frame is the first again.
    const size_t first = frames[0].units.size(), third = first + frames[1].units.size() + frames[2].units.size();
    capture.restartAt = 1 + third;
    ASSERT_EQ(Tvm_OpenFileAsCamera(path.c_str(), 0, 0), 0);
    ASSERT_TRUE(capture.waitFor(1 + third + first));
    Tvm_CloseFile(path.c_str());
    std::lock_guard<std::mutex> hold(capture.mu);
    // The name is AV1 for this file, called AV1.svc, where cam.svc in the test above gave
    // H264-SVC.
    EXPECT_EQ(capture.units[1].codec, "AV1");
    EXPECT_EQ(capture.units[1 + third].head, frames[0].units[0].second);
    EXPECT_EQ(capture.units[1 + third].flags & tvmc::kSvcRestart, 0u) << "cleared after the restart";
}

TEST_F(SvcPlayerTest, FilesAndPathsRefused)
{
    plon_test::LogCapture log;
    struct Case {
        const char *name;
        std::vector<uint8_t> bytes;
        int result;
    };
    // The first two bytes are the width, the next two the height, the fifth the frame rate. The
    // cases are a header one byte short, a zero width, a zero rate, and a full header with no
    // frame after it.
    const std::vector<Case> cases = {
        {"seven.svc", {0, 8, 0, 8, 10, 1, 0}, -30114},
        {"width0.svc", {0, 0, 0, 8, 10, 1, 0, 0, 0, 0, 0, 1, 9}, -30114},
        {"fps0.svc", {0, 8, 0, 8, 0, 1, 0, 0, 0, 0, 0, 1, 9}, -30114},
        {"eight.svc", {0, 8, 0, 8, 10, 1, 0, 0}, -30114},
    };
    for (const Case &c : cases) {
        const std::string path = dir.path() + "/" + c.name;
        writeBytes(path, c.bytes);
        EXPECT_EQ(Tvm_OpenFileAsCamera(path.c_str(), 0, 0), c.result) << c.name;
    }
    EXPECT_EQ(Tvm_OpenFileAsCamera((dir.path() + "/missing.svc").c_str(), 0, 0), -30009);
    EXPECT_EQ(Tvm_OpenFileAsCamera("", 0, 0), -30002);
    EXPECT_EQ(Tvm_OpenFileAsCamera(nullptr, 0, 0), -30002);
    // 1020 characters and the extension make 1024, refused as a bad argument and not as a missing
    // file.
    EXPECT_EQ(Tvm_OpenFileAsCamera((std::string(1020, 'p') + ".svc").c_str(), 0, 0), -30002);
    {
        // The lock ends with this block. Held any longer, it would block the callback when the
        // next file starts to play.
        std::lock_guard<std::mutex> hold(capture.mu);
        EXPECT_TRUE(capture.units.empty()) << "nothing started";
    }

    // A unit longer than the player's buffer (8 x 8 x 3 bytes) ends the playback with a line.
    const std::string big = dir.path() + "/big.svc";
    // The last four bytes are the unit's length, high byte first: 0x0100 is 256, more than the 192
    // the buffer holds.
    std::vector<uint8_t> b = {0, 8, 0, 8, 10, 1, 0x80, 0, 0, 0, 0x01, 0x00};
    // Adds the full 256 bytes, so the file is complete and the size alone ends the playback.
    b.resize(b.size() + 256, 7);
    writeBytes(big, b);
    ASSERT_EQ(Tvm_OpenFileAsCamera(big.c_str(), 0, 0), 0);
    bool ended = false;
    // The player ends by itself, so the log is polled, for up to 500 times 10 ms.
    for (int i = 0; i < 500 && !ended; ++i) {
        for (const plon_test::Line &l : log.lines())
            ended |= l.text.find("svc:" + big + " playback ends: unit of 256 bytes") != std::string::npos;
        if (!ended)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_TRUE(ended);
    EXPECT_EQ(Tvm_OpenFileAsCamera(big.c_str(), 0, 0), -30113) << "ended, not closed";
    Tvm_CloseFile(big.c_str());
    std::lock_guard<std::mutex> hold(capture.mu);
    // The oversized unit was dropped before the callback, not cut short and delivered.
    EXPECT_EQ(capture.units.size(), 1u) << "the start unit only";
}

// Names without the .svc extension are passed to the engine, for opening and closing alike.
TEST_F(SvcPlayerTest, OtherFilesGoToTheEngine)
{
    EXPECT_EQ(Tvm_OpenFileAsCamera("a.mp4", 1, 1), 0);
    EXPECT_EQ(Tvm_OpenFileAsCamera("b.mp4", 0, 0), 0);
    dbl().setResult("Mvd_FilePlayAsCamera", 3);
    // A positive engine result is a failure here, reported as -30004.
    EXPECT_EQ(Tvm_OpenFileAsCamera("c.mp4", 0, 0), -30004);
    EXPECT_EQ(Tvm_CloseFile("a.mp4"), 0);
    const std::vector<std::string> calls = dbl().take();
    // The second argument 1 reaches the engine as 4294967295, which is -1 in 32 bits; 0 stays 0.
    EXPECT_NE(std::find(calls.begin(), calls.end(), "Mvd_FilePlayAsCamera(\"a.mp4\",4294967295,1)"), calls.end());
    EXPECT_NE(std::find(calls.begin(), calls.end(), "Mvd_FilePlayAsCamera(\"b.mp4\",0,0)"), calls.end());
    EXPECT_NE(std::find(calls.begin(), calls.end(), "Mvd_FilePlayStop(\"a.mp4\")"), calls.end());
}

// Real time: frames that end a picture come 1000 / fps ms apart, the others at once.
class SvcPlayerRealTime : public SvcPlayerTest {};

TEST_F(SvcPlayerRealTime, PausesAfterAPicture)
{
    const std::string path = dir.path() + "/rt.svc";
    // At 50 frames per second the pause is 1000 / 50 = 20 ms. Without the every-picture switch the
    // file may also hold frames that do not end a picture.
    const std::vector<Frame> frames = write(path, 50, 12, false);
    ASSERT_EQ(Tvm_OpenFileAsCamera(path.c_str(), 0, 0), 0);
    size_t total = 0;
    for (const Frame &f : frames)
        total += f.units.size();
    ASSERT_TRUE(capture.waitFor(1 + total));
    Tvm_CloseFile(path.c_str());
    std::lock_guard<std::mutex> hold(capture.mu);
    // The first unit of each frame: its gap to the previous frame's.
    std::vector<std::chrono::steady_clock::time_point> starts;
    size_t k = 1;
    for (const Frame &f : frames) {
        starts.push_back(capture.units[k].at);
        // Steps over the frame's units to the first unit of the next frame.
        k += f.units.size();
    }
    // Begins at 2, so the gap between the first two frames is not judged.
    for (size_t i = 2; i < frames.size(); ++i) {
        const double gap = std::chrono::duration<double, std::milli>(starts[i] - starts[i - 1]).count();
        // The top bit of the previous frame's first flag byte marks the end of a picture, so it is
        // that frame, not the current one, which decides whether a pause came before.
        if (frames[i - 1].f1 & 0x80)
            EXPECT_NEAR(gap, 20.0, 5.0) << "after frame " << i - 1;
        else
            EXPECT_LT(gap, 5.0) << "after frame " << i - 1;
    }
}

} // namespace
