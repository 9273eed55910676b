// The engine's file player over ffmpeg-made MP4 and AVI files, its decode
// thread stepped on a fake clock: pictures equal ffmpeg's decoding and come
// due on the file's times, the sound read as 16 kHz PCM matches ffmpeg's
// resampled decoding and two readers get the same 10 ms paced by the first,
// the end of a file stops the thread and a new consumer plays it again;
// video-only fall-back, looping and refused names.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <functional>
#include <memory>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "modules/utility/interface/file_player.h"
#include "modules/video_coding/codecs/codec_factories.h"
#include "system_wrappers/interface/event_wrapper.h"
#include "tests/modules/audio_processing/trace_lines.h"
#include "tests/support/test_support.h"
#include "video_engine/vie_file_player.h"
#include "video_engine/vie_input_manager.h"

namespace ruvedor {
namespace vie_file_player_test {

namespace {

using wexo::test::runOracle;
using wexo::test::shellQuote;
using wexo::test::TempDir;
using wexo::test::waitFor;

struct FakeClock : TickTimeBase {
    std::atomic<int64_t> ms{100000};
    int64_t MillisecondTimestamp() override { return ms.load(); }
    int64_t MicrosecondTimestamp() override { return ms.load() * 1000; }
};

// The decode thread's 10 ms timer, fired by the test: each Tick lets the
// thread run one step and returns once it is back waiting (or gone).
class TickEvent : public EventWrapper {
public:
    bool Set() override
    {
        std::lock_guard<std::mutex> lock(mutex_);
        fired_ = true;
        cv_.notify_all();
        return true;
    }
    bool Reset() override
    {
        std::lock_guard<std::mutex> lock(mutex_);
        fired_ = false;
        return true;
    }
    EventWaitResult Wait(unsigned long max_ms) override
    {
        std::unique_lock<std::mutex> lock(mutex_);
        ++waits_;
        cv_.notify_all();
        if (!cv_.wait_for(lock, std::chrono::milliseconds(max_ms), [&] { return fired_; }))
            return kEventTimeout;
        fired_ = false;
        return kEventSignaled;
    }
    bool StartTimer(bool, unsigned long) override { return true; }
    bool StopTimer() override { return true; }

    // False when the thread did not come back to its wait in time.
    bool Tick(const std::function<bool()>& gone)
    {
        std::unique_lock<std::mutex> lock(mutex_);
        const int before = waits_;
        fired_ = true;
        cv_.notify_all();
        // A thread that ends does not come back: polled, as it notifies nobody.
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (!(waits_ > before || gone())) {
            if (std::chrono::steady_clock::now() > end)
                return false;
            cv_.wait_for(lock, std::chrono::milliseconds(1));
        }
        return true;
    }
    // Waits for the thread's first wait.
    bool Started()
    {
        std::unique_lock<std::mutex> lock(mutex_);
        return cv_.wait_for(lock, std::chrono::seconds(10), [&] { return waits_ > 0; });
    }

private:
    std::mutex mutex_;
    std::condition_variable cv_;
    bool fired_ = false;
    int waits_ = 0;
};

struct Picture {
    std::vector<uint8_t> bytes;
    int64_t clock_ms;
    uint32_t width, height;
};

class Collector : public ViEFrameCallback {
public:
    explicit Collector(FakeClock& clock) : clock_(clock) {}
    // A collector that goes before its player leaves it first.
    ~Collector() override
    {
        if (from_)
            from_->DeregisterFrameCallback(this);
    }
    int Attach(ViEFrameProviderBase* player, int id)
    {
        from_ = player;
        return player->RegisterFrameCallback(id, this);
    }
    int DeliverFrame(int, VideoFrame& frame, int, const uint32_t*) override
    {
        std::lock_guard<std::mutex> lock(mutex);
        pictures.push_back({std::vector<uint8_t>(frame.buffer, frame.buffer + frame.length), clock_.ms.load(),
                            frame.width, frame.height});
        return 0;
    }
    void DelayChanged(int, int) override {}
    int GetPreferedFrameSettings(int&, int&, int&, float&) override { return -1; }
    void InformRotateAngle(int, int, int, bool, uint32_t) override {}
    void ProviderDestroyed(int) override { from_ = nullptr; }

    std::mutex mutex;
    std::vector<Picture> pictures;

private:
    FakeClock& clock_;
    ViEFrameProviderBase* from_ = nullptr;
};

double Psnr(const std::vector<uint8_t>& a, const uint8_t* b, size_t n)
{
    double se = 0;
    for (size_t i = 0; i < n; ++i) {
        const double d = double(a[i]) - double(b[i]);
        se += d * d;
    }
    if (se == 0)
        return 99;
    return 10 * std::log10(255.0 * 255.0 * double(n) / se);
}

// ffmpeg's testsrc2 in H.264 (baseline: the engine's decoder then matches
// ffmpeg's to the bit) with the given sound options.
std::string MakeFile(const TempDir& dir, const std::string& name, const std::string& size,
                     const std::string& sound, int seconds)
{
    const std::string path = dir.file(name);
    EXPECT_EQ(0, runOracle("ffmpeg -v error -y -f lavfi -i testsrc2=s=" + size + ":r=15 " + sound +
                           " -c:v libx264 -pix_fmt yuv420p -profile:v baseline -t " + std::to_string(seconds) +
                           " " + shellQuote(path))
                     .exitCode);
    return path;
}

// 16 kHz AAC: the file layer reads AAC in MP4 at 16, 32 and 48 kHz only.
std::string MakeMp4(const TempDir& dir)
{
    return MakeFile(dir, "in.mp4", "640x360", "-f lavfi -i sine=f=440:r=16000 -c:a aac", 2);
}

std::string MakeVideoOnlyAvi(const TempDir& dir) { return MakeFile(dir, "in.avi", "320x180", "", 1); }

struct Fixture {
    FakeClock clock;
    TickEvent* event = new TickEvent;
    ViEInputManager manager{0};
    ViEFilePlayer* player = nullptr;

    bool Open(const std::string& path, FileFormats format, bool loop = false)
    {
        static std::once_flag factories;
        std::call_once(factories, [] { VCMInstallCodecFactories(); });
        ViEFilePlayerPacing pacing;
        pacing.clock = &clock;
        pacing.decode_event = event;
        player = ViEFilePlayer::CreateViEFilePlayer(8193, 0, path.c_str(), false, loop, format, manager, nullptr,
                                                    false, pacing);
        if (!player)
            delete event;
        return player != nullptr;
    }
    ~Fixture() { delete player; }
    bool Step()
    {
        clock.ms += 10;
        return event->Tick([&] { return !player->DecodeThreadRunning(); });
    }
    // Steps until the thread ends or `limit` steps.
    int RunToEnd(int limit)
    {
        int steps = 0;
        while (player->DecodeThreadRunning() && steps < limit) {
            if (!Step())
                return -1;
            ++steps;
        }
        return steps;
    }
};

} // namespace

TEST(ViEFilePlayer, PicturesEqualFfmpegAndComeDueOnTheirTimes)
{
    TempDir dir;
    const std::string path = MakeMp4(dir);
    const std::string raw =
        runOracle("ffmpeg -v error -i " + shellQuote(path) + " -map 0:v -f rawvideo -pix_fmt yuv420p -").out;
    const size_t picture_bytes = 640 * 360 * 3 / 2;
    const size_t expected = raw.size() / picture_bytes;
    ASSERT_EQ(30u, expected);

    Fixture f;
    ASSERT_TRUE(f.Open(path, kFormatMp4));
    Collector sink(f.clock);
    // No consumer, no decoding.
    EXPECT_FALSE(f.player->DecodeThreadRunning());
    ASSERT_EQ(0, sink.Attach(f.player, 1));
    ASSERT_TRUE(f.event->Started());
    const int steps = f.RunToEnd(400);
    ASSERT_GT(steps, 0);
    EXPECT_FALSE(f.player->DecodeThreadRunning());  // the file ended, so did the thread
    ASSERT_EQ(expected, sink.pictures.size());
    const int64_t start = sink.pictures[0].clock_ms;
    for (size_t i = 0; i < sink.pictures.size(); ++i) {
        const Picture& p = sink.pictures[i];
        ASSERT_EQ(640u, p.width);
        ASSERT_EQ(360u, p.height);
        ASSERT_EQ(picture_bytes, p.bytes.size());
        EXPECT_GE(Psnr(p.bytes, reinterpret_cast<const uint8_t*>(raw.data()) + i * picture_bytes, picture_bytes),
                  50.0)
            << "picture " << i;
        const double due = double(i) * 1000.0 / 15.0;
        EXPECT_NEAR(due, double(p.clock_ms - start), 10.0) << "picture " << i;
    }

    // One more consumer after the end plays the file again from its start.
    Collector second(f.clock);
    ASSERT_EQ(0, second.Attach(f.player, 2));
    ASSERT_TRUE(waitFor([&] { return f.player->DecodeThreadRunning(); }));
    for (int i = 0; i < 20 && second.pictures.empty(); ++i)
        ASSERT_TRUE(f.Step());
    ASSERT_FALSE(second.pictures.empty());
    EXPECT_GE(Psnr(second.pictures[0].bytes, reinterpret_cast<const uint8_t*>(raw.data()), picture_bytes), 50.0);
}

TEST(ViEFilePlayer, SoundIs16kHzPcmSharedByReadersPacedByTheFirst)
{
    TempDir dir;
    const std::string path = MakeMp4(dir);
    const std::string ref_bytes =
        runOracle("ffmpeg -v error -i " + shellQuote(path) + " -map 0:a -ar 16000 -ac 1 -f s16le -").out;
    std::vector<int16_t> ref(ref_bytes.size() / 2);
    memcpy(ref.data(), ref_bytes.data(), ref.size() * 2);
    ASSERT_GT(ref.size(), 16000u);

    Fixture f;
    ASSERT_TRUE(f.Open(path, kFormatMp4));
    // The sound's decoder is set up with the first picture.
    Collector sink(f.clock);
    ASSERT_EQ(0, sink.Attach(f.player, 1));
    ASSERT_TRUE(f.event->Started());
    ASSERT_TRUE(f.Step());
    std::vector<int16_t> got;
    int16_t a[320], b[320];
    for (int block = 0; block < 150; ++block) {
        int length = f.player->Read(a, 320);
        // Blocks asked for while the decoder is being set up are silent.
        for (int tries = 0; got.empty() && std::all_of(a, a + 160, [](int16_t v) { return v == 0; }) &&
                            tries < 2000;
             ++tries) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
            length = f.player->Read(a, 320);
        }
        ASSERT_EQ(320, length) << "block " << block;
        // A second reader gets the very same 10 ms, twice if it asks twice.
        ASSERT_EQ(320, f.player->Read(b, 320));
        ASSERT_EQ(0, memcmp(a, b, 320));
        ASSERT_EQ(320, f.player->Read(b, 320));
        ASSERT_EQ(0, memcmp(a, b, 320));
        got.insert(got.end(), a, a + 160);
    }
    // Against ffmpeg's resampled decoding, at the best alignment: ffmpeg
    // drops the encoder's priming, the file layer plays it.
    double best = -100;
    for (int lag = -4800; lag <= 0; ++lag) {
        double signal = 0, noise = 0;
        for (size_t i = 4800; i < got.size() - 1600; ++i) {
            const double r = ref[size_t(int(i) + lag)];
            signal += r * r;
            noise += (r - got[i]) * (r - got[i]);
        }
        best = std::max(best, 10 * std::log10(signal / std::max(noise, 1.0)));
    }
    EXPECT_GE(best, 30.0);
}

TEST(ViEFilePlayer, RewindFollowsLoopingAndVideoOnlyFilesPlay)
{
    TempDir dir;
    const std::string avi = MakeVideoOnlyAvi(dir);
    {
        Fixture f;
        ASSERT_TRUE(f.Open(avi, kFormatAvi, true));
        EXPECT_EQ(0, f.player->Rewind());
    }
    Fixture f;
    // No sound: it plays its pictures only and reads give silence.
    ASSERT_TRUE(f.Open(avi, kFormatAvi, false));
    EXPECT_EQ(-1, f.player->Rewind());
    int16_t block[160];
    memset(block, 1, sizeof block);
    EXPECT_EQ(320, f.player->Read(block, 320));
    EXPECT_EQ(0, block[0]);
    EXPECT_EQ(-1, f.player->SendAudioOnChannel(0, false, 1.0f));  // no voice engine
    EXPECT_EQ(-1, f.player->StopSendAudioOnChannel(0));
    Collector sink(f.clock);
    ASSERT_EQ(0, sink.Attach(f.player, 1));
    ASSERT_TRUE(f.event->Started());
    ASSERT_GT(f.RunToEnd(300), 0);
    EXPECT_EQ(15u, sink.pictures.size());
}

// The decode thread on its own timer, two voice readers on threads of
// their own, then StopPlay while the thread runs.
TEST(ViEFilePlayer, ReadersAndTheDecodeThreadMeetStopPlay)
{
    TempDir dir;
    const std::string path = MakeMp4(dir);
    static std::once_flag factories;
    std::call_once(factories, [] { VCMInstallCodecFactories(); });
    ViEInputManager manager(0);
    std::unique_ptr<ViEFilePlayer> player(ViEFilePlayer::CreateViEFilePlayer(
        8193, 0, path.c_str(), false, true, kFormatMp4, manager, nullptr, false));
    ASSERT_TRUE(player);
    FakeClock unused;
    Collector sink(unused);
    ASSERT_EQ(0, sink.Attach(player.get(), 1));
    std::atomic<bool> stop{false};
    std::atomic<int> bytes{0};
    auto reader = [&] {
        int16_t block[160];
        while (!stop)
            bytes += player->Read(block, 320);
    };
    std::thread first(reader), second(reader);
    ASSERT_TRUE(waitFor([&] {
        std::lock_guard<std::mutex> lock(sink.mutex);
        return sink.pictures.size() >= 3;
    }));
    stop = true;
    first.join();
    second.join();
    EXPECT_GT(bytes.load(), 0);
    EXPECT_EQ(0, player->StopPlay());
    EXPECT_FALSE(player->DecodeThreadRunning());
}

TEST(ViEFilePlayer, RefusesWhatItCannotOpen)
{
    TempDir dir;
    wexo::test::apm::TraceLines trace;
    ViEInputManager manager(0);
    const std::string long_name(1025, 'a');
    EXPECT_EQ(nullptr, ViEFilePlayer::CreateViEFilePlayer(8193, 0, long_name.c_str(), false, false, kFormatMp4,
                                                          manager, nullptr, false));
    bool traced = false;
    for (const std::string& line : trace.drain())
        traced |= line.find("ViEFilePlayer::StartPlay() Too long filename") != std::string::npos;
    EXPECT_TRUE(traced);
    EXPECT_EQ(nullptr, ViEFilePlayer::CreateViEFilePlayer(8193, 0, dir.file("none.mp4").c_str(), false, false,
                                                          kFormatMp4, manager, nullptr, false));
    // An audio-only format has no video player.
    EXPECT_EQ(nullptr, ViEFilePlayer::CreateViEFilePlayer(8193, 0, dir.file("none.wav").c_str(), false, false,
                                                          kFormatWav, manager, nullptr, false));
}

} // namespace vie_file_player_test
} // namespace ruvedor
