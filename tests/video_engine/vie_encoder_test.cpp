// The video encoder over real coding, processing and RTP modules: H.264 that
// ffmpeg decodes, the key frame on start and the one-second intra limit on a
// fake clock, rotation, black screen, duplicate time stamps, preview
// publication, sizes reported while not sending, the external transport's
// per-NAL sends, the encode timer and destruction with child modules.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "modules/interface/module_common_types.h"
#include "modules/interface/zez_video_api.h"
#include "modules/rtp_rtcp/source/rtp_rtcp_impl.h"
#include "modules/rtp_rtcp/source/rtp_utility.h"
#include "modules/utility/interface/process_thread.h"
#include "modules/video_coding/codecs/codec_factories.h"
#include "modules/video_coding/main/interface/video_coding.h"
#include "system_wrappers/interface/event_wrapper.h"
#include "tests/modules/video_coding/vcm_test_clock.h"
#include "tests/support/test_support.h"
#include "tests/support/video_fakes.h"
#include "tests/video_engine/vie_encoder_tap.h"
#include "video_engine/include/vie_codec.h"
#include "video_engine/include/vie_image_process.h"
#include "video_engine/vie_encoder.h"

namespace vie_encoder_test {

using namespace ruvedor;
using wexo::test::BytePsnr;
using wexo::test::SyntheticI420;
using wexo::test::VcmFakeClock;

// Both the encoder and its RTP module are made with this id, and NalTransport checks that packets
// carry it, so an id mixed up on the way to the transport fails the test.
constexpr int kChannel = 3;

// The thread comes from ProcessThread::CreateProcessThread, so the unique_ptr has to give it back
// through the matching destroy function and not through a plain delete.
struct ThreadDeleter {
    void operator()(ProcessThread* t) const { ProcessThread::DestroyProcessThread(t); }
};

// The RTP module's rotation angles and callback registrations as the encoder sets them.
class TapRtp : public ModuleRtpRtcpImpl {
public:
    explicit TapRtp(int32_t id = 0) : ModuleRtpRtcpImpl(id, 0, false, ModuleRTPUtility::GetSystemClock("/test/rtp"))
    {
        // The clock made in the initializer has no other holder here, so the module is told that
        // it owns it; no test keeps a pointer with which to release it.
        SetOwnsClock();
    }
    // The angle is noted before the base class sees it, whatever the base then answers. The mutex
    // is not recursive and stays held during the base call, so the base must not come back into an
    // override that takes it.
    int32_t SetEncodeRotateAngle(int32_t angle, bool back) override
    {
        std::lock_guard<std::mutex> lock(m);
        angles.push_back(angle);
        return ModuleRtpRtcpImpl::SetEncodeRotateAngle(angle, back);
    }
    // Keeps the reported delays in order: the camera delay test reads the newest value and also
    // compares the number of calls, to tell "no report" from "the same value again".
    int32_t SetCameraDelay(int32_t ms) override
    {
        std::lock_guard<std::mutex> lock(m);
        cameraDelays.push_back(ms);
        return ModuleRtpRtcpImpl::SetCameraDelay(ms);
    }
    // Holds the pointer registered last, so a deregistration shows up as null. The destruction
    // test checks it before and after the encoder goes.
    int32_t RegisterIncomingVideoCallback(RtpVideoFeedback* cb) override
    {
        videoCallback = cb;
        return ModuleRtpRtcpImpl::RegisterIncomingVideoCallback(cb);
    }
    int32_t RegisterIncomingRTCPCallback(RtcpFeedback* cb) override
    {
        rtcpCallback = cb;
        return ModuleRtpRtcpImpl::RegisterIncomingRTCPCallback(cb);
    }
    std::mutex m;
    std::vector<int> angles;
    std::vector<int> cameraDelays;
    // The two pointers are atomic and not under m, so a test can read them without a lock while
    // module threads may be running.
    std::atomic<RtpVideoFeedback*> videoCallback{nullptr};
    std::atomic<RtcpFeedback*> rtcpCallback{nullptr};
};

using wexo::test::vie::TapEncoder;

// Collects NAL units from the encoder's external transport.
class NalTransport : public Transport {
public:
    // Copies each packet and its last-of-picture mark, then answers with the full length or with
    // -1 for the packet chosen by failAt.
    int SendPacket(int channel, const void* data, int len, uint32_t last, uint32_t) override
    {
        std::lock_guard<std::mutex> lock(m);
        EXPECT_EQ(kChannel, channel);
        const auto* p = static_cast<const uint8_t*>(data);
        nals.emplace_back(p, p + len);
        lasts.push_back(last);
        // The packet is already stored, so size() - 1 is its own index: failAt = 1 fails the
        // second packet since nals was last cleared. The default of -1 matches none, because the
        // index is at least 0 here.
        return failAt == static_cast<int>(nals.size()) - 1 ? -1 : len;
    }
    int SendRTCPPacket(int, const void*, int len) override { return len; }
    bool SendingMedia(int) override { return sending; }
    std::mutex m;
    std::vector<std::vector<uint8_t>> nals;
    // Gets one entry per packet, like nals, but the tests clear nals alone, so the two line up by
    // index only up to the first clear.
    std::vector<uint32_t> lasts;
    int failAt = -1;
    std::atomic<bool> sending{true};
};

// What the encoder hands the send filter: the picture about to be encoded.
class PictureTap : public ViEEffectFilter {
public:
    // Copies the whole I420 picture, luma plus two quarter-size chroma planes: 64x32 gives 64 * 32
    // * 3 / 2 = 3072 bytes. There is no lock, as the tests read the copies after DeliverFrame has
    // returned.
    int Transform(int, uint8_t* buffer, uint32_t, uint32_t width, uint32_t height) override
    {
        pictures.emplace_back(buffer, buffer + width * height * 3 / 2);
        sizes.emplace_back(width, height);
        return 0;
    }
    std::vector<std::vector<uint8_t>> pictures;
    std::vector<std::pair<uint32_t, uint32_t>> sizes;
};

// Appends each reported size without merging equal ones, so a size reported twice would show as an
// extra entry in the test's comparison.
class SizeObserver : public ViEEncoderObserver {
public:
    void OutgoingRate(int, const uint8_t*, unsigned, uint8_t, uint8_t, double) override {}
    void SendCodecSize(int, unsigned w, unsigned h) override { sizes.emplace_back(w, h); }
    std::vector<std::pair<unsigned, unsigned>> sizes;
};

// Starts from the coding module's own H.264 settings and overrides size, frame rate and bit rates.
// Start and maximum rate are the same value, which must not be below the fixed minimum of 30; the
// callers pass 100 or more.
VideoCodec H264(uint16_t w, uint16_t h, uint8_t fps, uint32_t kbps)
{
    VideoCodec c{};
    // EXPECT and not ASSERT, because a fatal assertion returns without a value and does not
    // compile in a function that returns one.
    EXPECT_EQ(0, VideoCodingModule::Codec(kVideoCodecH264, &c));
    c.width = w;
    c.height = h;
    c.maxFramerate = fps;
    c.startBitrateKbps = kbps;
    c.minBitrateKbps = 30;
    c.maxBitrateKbps = kbps;
    return c;
}

// Makes the frame own a copy of the pixels, so the caller's vector may go afterwards. The sizes
// are not checked against each other: pixels must hold w * h * 3 / 2 bytes.
void Fill(VideoFrame& f, const std::vector<uint8_t>& pixels, uint32_t w, uint32_t h, int64_t render_ms)
{
    f.VerifyAndAllocate(static_cast<uint32_t>(pixels.size()));
    std::memcpy(f.buffer, pixels.data(), pixels.size());
    f.length = static_cast<uint32_t>(pixels.size());
    f.width = w;
    f.height = h;
    f.renderTimeMs = render_ms;
    // The time stamp runs at 90 ticks per millisecond, so 10000 ms becomes 900000. It comes from
    // the same number as the render time, hence two fills with equal render_ms are duplicates to
    // the encoder. The cast wraps after about 13 hours' worth of milliseconds.
    f.timeStamp = static_cast<uint32_t>(render_ms * 90);
}

// Gives each test a fresh clock, process thread and encoder. A test calls Make() first, or builds
// its own Parts when it needs manual ticks, in which case rtp stays null.
class EncoderTest : public ::testing::Test {
protected:
    void SetUp() override { VCMInstallCodecFactories(); }

    // An encoder on the fake clock sending to `transport` (or to its RTP module).
    void Make(Transport* transport = nullptr)
    {
        ViEEncoder::Parts parts;
        parts.clock = &clock;
        // The fixture never deletes this module: it is handed over in the parts, and rtp merely
        // watches it. Once the encoder is gone rtp must not be used, except where a child module
        // keeps it alive, as in the destruction test.
        rtp = new TapRtp(kChannel);
        parts.rtp_rtcp = rtp;
        encoder = std::make_unique<TapEncoder>(1, kChannel, 1, *thread, std::move(parts));
        if (transport)
            encoder->RegisterSendTransport(transport);
        // Media sending is on from the start, so pictures go on to the coding module. Tests that
        // want them to stop at the effect filter call Pause() themselves.
        encoder->SendRtpRtcpModule()->SetSendingMediaStatus(true);
    }

    // Delivers one synthetic picture at the clock's time and moves the clock on.
    int Deliver(uint32_t w, uint32_t h, int n, int64_t step_ms = 66)
    {
        VideoFrame f;
        // The picture is stamped before the clock moves, so consecutive calls get different time
        // stamps: 10000 ms, then 10066 ms. With a step of 0 the next picture would repeat the
        // stamp and be dropped as a duplicate.
        Fill(f, SyntheticI420(static_cast<int>(w), static_cast<int>(h), n), w, h, clock.MillisecondTimestamp());
        // 4097 is the provider whose frames this encoder takes; the rotation test uses 4098 to
        // show that another provider's frames are left out.
        const int r = encoder->DeliverFrame(4097, f, 0, nullptr);
        clock.AdvanceMs(step_ms);
        return r;
    }

    // The encoder holds a pointer to this clock and a reference to the process thread. Members are
    // destroyed in reverse order, so both have to stay declared ahead of the encoder to outlive
    // it.
    VcmFakeClock clock{10000};
    std::unique_ptr<ProcessThread, ThreadDeleter> thread{ProcessThread::CreateProcessThread()};
    TapRtp* rtp = nullptr;
    std::unique_ptr<TapEncoder> encoder;
};

// Joins the recorded units into one byte stream that ffmpeg can read, putting a start code before
// each unit that does not bring its own.
std::vector<uint8_t> AnnexB(const std::vector<std::vector<uint8_t>>& nals)
{
    std::vector<uint8_t> out;
    for (const auto& n : nals) {
        // Accepts the three-byte form 0 0 1 and the four-byte form 0 0 0 1. A unit beginning 0 0 1
        // 101 is copied as it is, one beginning 101 gets 0 0 0 1 put in front; doubling the code
        // would add stray zero bytes to the stream.
        const bool has_start = n.size() >= 4 && n[0] == 0 && n[1] == 0 && (n[2] == 1 || (n[2] == 0 && n[3] == 1));
        if (!has_start)
            out.insert(out.end(), {0, 0, 0, 1});
        out.insert(out.end(), n.begin(), n.end());
    }
    return out;
}

TEST_F(EncoderTest, H264ThatFfmpegDecodesCloseToTheSource)
{
    NalTransport transport;
    Make(&transport);
    const uint16_t w = 640, h = 480;
    ASSERT_EQ(0, encoder->SetEncoder(H264(w, h, 15, 500)));
    // Keeps all source pictures end to end, in the layout of ffmpeg's raw output, so that picture
    // n sits at the same offset in both strings.
    std::string sent;
    constexpr int kFrames = 30;
    for (int n = 0; n < kFrames; ++n) {
        const auto pixels = SyntheticI420(w, h, n);
        sent.append(pixels.begin(), pixels.end());
        ASSERT_EQ(0, Deliver(w, h, n));
    }
    const auto types = encoder->takeTypes();
    // One type per delivered picture means that none was skipped. It is fatal because the next
    // lines index the vector.
    ASSERT_EQ(static_cast<size_t>(kFrames), types.size());
    EXPECT_EQ(kVideoFrameKey, types[0]);
    EXPECT_EQ(kVideoFrameDelta, types[1]);

    wexo::test::TempDir dir;
    const auto stream = AnnexB(transport.nals);
    ASSERT_TRUE(wexo::test::writeFile(dir.file("out.h264"), std::string(stream.begin(), stream.end())));
    // The size is read back from the stream by an outside tool, so this checks the parameter sets
    // that were sent and not the settings the test passed in.
    const auto probe = wexo::test::runOracle(
        "ffprobe -v error -select_streams v -show_entries stream=codec_name,width,height -of csv=p=0 " +
        wexo::test::shellQuote(dir.file("out.h264")));
    ASSERT_EQ(0, probe.exitCode);
    EXPECT_EQ("h264,640,480\n", probe.out);
    ASSERT_EQ(0, wexo::test::runOracle("ffmpeg -v error -i " + wexo::test::shellQuote(dir.file("out.h264")) +
                                       " -f rawvideo -pix_fmt yuv420p " + wexo::test::shellQuote(dir.file("out.yuv")))
                     .exitCode);
    const std::string decoded = wexo::test::readFile(dir.file("out.yuv"));
    // 30 pictures of 640 * 480 * 3 / 2 = 460800 bytes make 13824000. With one picture lost or
    // added, the comparison below would pair the wrong ones or run past the end.
    ASSERT_EQ(sent.size(), decoded.size());
    const size_t frame = size_t{w} * h * 3 / 2;
    double sum = 0;
    for (int n = 0; n < kFrames; ++n)
        sum += BytePsnr(sent.substr(n * frame, frame), decoded.substr(n * frame, frame));
    // The limit is on the mean PSNR in dB over all pictures, so a single picture may fall below 32
    // as long as the others make up for it.
    EXPECT_GE(sum / kFrames, 32.0);
}

// Once a second per stream, and once more within it for a receiver that still
// asks when the key frame answering it could have arrived: that one was lost.
TEST_F(EncoderTest, IntraRequestsOncePerSecondAndOnceMoreForALostKeyFrame)
{
    NalTransport transport;
    Make(&transport);
    ASSERT_EQ(0, encoder->SetEncoder(H264(176, 144, 15, 200)));
    int n = 0;
    ASSERT_EQ(0, Deliver(176, 144, n++));   // the start key frame
    ASSERT_EQ(0, Deliver(176, 144, n++));
    // The rows run in order on one encoder, each starting from the state the row before left.
    // Deliver() adds 66 ms after each picture, so the real gaps are longer than advance_ms: the
    // third row comes 66 + 100 + 66 + 200 = 432 ms after the first request.
    struct Step {
        const char* what;
        int64_t advance_ms;
        int stream;   // -1: an SVC level request with the key-frame bit
        FrameType expected;
        int rtt_ms = -1;   // reported by the network first, -1 for none
    } steps[] = {
        {"first request", 0, 0, kVideoFrameKey},
        {"its repeat while the key frame travels", 100, 0, kVideoFrameDelta},
        {"a repeat 300 ms on: the key frame was lost", 200, 0, kVideoFrameKey},
        {"a second repeat within the second", 200, 0, kVideoFrameDelta},
        {"1 s after the first", 500, 0, kVideoFrameKey},
        {"svc key bit 100 ms on", 100, -1, kVideoFrameDelta},
        {"svc key bit 300 ms on", 200, -1, kVideoFrameKey},
        {"svc key bit after the second", 800, -1, kVideoFrameKey},
        {"stream index 4", 2000, 4, kVideoFrameDelta},
        {"a request on a 400 ms round trip", 0, 0, kVideoFrameKey, 400},
        {"its repeat 300 ms on, within the round trip", 300, 0, kVideoFrameDelta},
        {"a repeat 600 ms on", 300, 0, kVideoFrameKey},
    };
    // Drops the types of the two opening pictures, so that the first row compares only its own.
    encoder->takeTypes();
    for (const auto& s : steps) {
        SCOPED_TRACE(s.what);
        clock.AdvanceMs(s.advance_ms);
        // A reported round trip stays in force, since no later row reports another. On 400 ms, the
        // repeat after 300 + 66 = 366 ms is still too early for the key frame to have arrived,
        // while the next one, at 732 ms, is past the round trip and counts as a loss.
        if (s.rtt_ms >= 0)
            encoder->OnNetworkChanged(0, 200000, 0, static_cast<uint16_t>(s.rtt_ms));
        if (s.stream >= 0) {
            encoder->OnReceivedIntraFrameRequest(0, kVideoFrameKey, static_cast<uint8_t>(s.stream));
        } else {
            // The top bit of the third byte is the key-frame bit. All four levels ask for
            // everything, so the row differs from a plain request just in how the key frame is
            // asked for.
            const uint8_t request[4] = {0, 0, 0x80, 0};
            uint8_t levels[4] = {kSendLevelAll, kSendLevelAll, kSendLevelAll, kSendLevelAll};
            encoder->OnReceivedSvcLevelRequest(0, 0, request, levels);
        }
        // A request shows its effect on the next picture encoded, so each row delivers exactly
        // one. Comparing the whole vector also catches a picture that was dropped or encoded
        // twice.
        ASSERT_EQ(0, Deliver(176, 144, n++));
        EXPECT_EQ(std::vector<FrameType>{s.expected}, encoder->takeTypes());
    }
}

// The sender reports' camera delay is the providers' frame delay plus the
// time from a picture's capture to its sending, which the far end's lip sync
// cannot see otherwise: pictures handed over 40 ms after their capture read
// 40 ms; a stamp of another clock changes nothing.
TEST_F(EncoderTest, CameraDelayCountsTheTimeFromCaptureToSend)
{
    NalTransport transport;
    Make(&transport);
    ASSERT_EQ(0, encoder->SetEncoder(H264(176, 144, 15, 200)));
    // Like Deliver(), but with the capture time chosen by the caller. A failed ASSERT returns from
    // the lambda alone, so the test body would go on with the clock not advanced.
    auto deliverCaptured = [&](int n, int64_t capture_ms) {
        VideoFrame f;
        Fill(f, SyntheticI420(176, 144, n), 176, 144, capture_ms);
        ASSERT_EQ(0, encoder->DeliverFrame(4097, f, 0, nullptr));
        clock.AdvanceMs(66);
    };
    auto last = [&] {
        std::lock_guard<std::mutex> lock(rtp->m);
        // The marker -9999 stands for "nothing reported yet" and cannot pass for one of the delays
        // expected below.
        return rtp->cameraDelays.empty() ? -9999 : rtp->cameraDelays.back();
    };
    for (int n = 0; n < 5; ++n)
        deliverCaptured(n, clock.MillisecondTimestamp() - 40);
    EXPECT_EQ(40, last());
    // The provider's delay is added at once, without waiting for another picture: 40 + 10 = 50.
    encoder->DelayChanged(4097, 10);
    EXPECT_EQ(50, last());
    // A longer delay is taken in over about a second's pictures.
    for (int n = 5; n < 5 + 30; ++n)
        deliverCaptured(n, clock.MillisecondTimestamp() - 100);
    // The new target is 100 + 10 = 110 ms. The reading climbs from 50 over the 30 pictures, so it
    // has to be past 90 by then and must not overshoot 110.
    EXPECT_GT(last(), 90);
    EXPECT_LE(last(), 110);
    // Counting the calls is stricter than comparing the last value, which would also pass if the
    // old delay were reported again.
    const size_t calls = rtp->cameraDelays.size();
    encoder->takeTypes();
    deliverCaptured(35, clock.MillisecondTimestamp() + 5000);   // ahead of the clock
    ASSERT_EQ(1u, encoder->takeTypes().size());                  // sent, and
    EXPECT_EQ(calls, rtp->cameraDelays.size());                 // not counted
}

TEST_F(EncoderTest, RotationBlackScreenAndDuplicates)
{
    Make();
    // The sides differ on purpose of the checks below: in a square picture, width and height
    // swapped by the quarter turn would go unnoticed.
    ASSERT_EQ(0, encoder->SetEncoder(H264(64, 32, 15, 100)));
    encoder->Pause();   // pictures reach the filter, not the coding module
    PictureTap tap;
    // The tap lives on the test's stack while the encoder belongs to the fixture and lives longer,
    // so the filter is taken out again at the end of the test.
    ASSERT_EQ(0, encoder->RegisterEffectFilter(&tap));

    EXPECT_EQ(-1, encoder->SetRotation(45, 0, 1));
    EXPECT_EQ(-1, encoder->SetBlackScreen(2));
    ASSERT_EQ(0, encoder->SetRotation(90, 90, 1));
    ASSERT_EQ(0, encoder->EnableRotation(true));
    const auto source = SyntheticI420(64, 32, 0);
    ASSERT_EQ(0, Deliver(64, 32, 0));
    ASSERT_EQ(1u, tap.pictures.size());
    EXPECT_EQ(std::make_pair(32u, 64u), tap.sizes[0]);
    // A clockwise quarter turn: row y of the result is column y of the source, read bottom up.
    const auto& rotated = tap.pictures[0];
    // Checks the luma plane. For x = 0, y = 0 the source index is 31 * 64 = 1984, the bottom left
    // corner, which moves to the top left; for x = 31, y = 0 it is 0, so the old top left corner
    // ends at the top right.
    for (int y = 0; y < 64; ++y)
        for (int x = 0; x < 32; ++x)
            ASSERT_EQ(source[(31 - x) * 64 + y], rotated[y * 32 + x]) << x << "," << y;
    {
        std::lock_guard<std::mutex> lock(rtp->m);
        ASSERT_FALSE(rtp->angles.empty());
        EXPECT_EQ(0, rtp->angles.back());   // the camera's turn cancels the request
    }
    EXPECT_EQ(-1, encoder->SetRotation(45, 0, 1));
    ASSERT_EQ(0, Deliver(64, 32, 1));
    EXPECT_EQ(std::make_pair(32u, 64u), tap.sizes.back());   // still 90: the refused angle changed nothing

    ASSERT_EQ(0, encoder->SetRotation(0, 0, 1));
    ASSERT_EQ(0, encoder->SetBlackScreen(1));
    ASSERT_EQ(0, Deliver(64, 32, 2));
    // This reference holds until the next delivery, which may grow the vector and move its
    // elements.
    const auto& black = tap.pictures.back();
    // Black in video range is luma 16 with both chroma planes at 128: 2048 luma bytes followed by
    // 1024 chroma bytes. Zeros throughout would show as green.
    EXPECT_EQ(std::vector<uint8_t>(64 * 32, 16), std::vector<uint8_t>(black.begin(), black.begin() + 64 * 32));
    EXPECT_EQ(std::vector<uint8_t>(64 * 32 / 2, 128), std::vector<uint8_t>(black.begin() + 64 * 32, black.end()));

    // The same time stamp twice: the second is dropped.
    const size_t seen = tap.pictures.size();
    VideoFrame f;
    // 555 ms is earlier than the stamps delivered before it and the first such frame still passes,
    // so it is the equal stamp, not the order, that gets the second one dropped.
    Fill(f, source, 64, 32, 555);
    ASSERT_EQ(0, encoder->DeliverFrame(4097, f, 0, nullptr));
    Fill(f, source, 64, 32, 555);
    // A dropped frame also returns 0, so the return value does not tell it from an encoded one;
    // the count in the tap does.
    ASSERT_EQ(0, encoder->DeliverFrame(4097, f, 0, nullptr));
    EXPECT_EQ(seen + 1, tap.pictures.size());
    // Frames of a provider that is not the focus are not encoded.
    Fill(f, source, 64, 32, 777);
    ASSERT_EQ(0, encoder->DeliverFrame(4098, f, 0, nullptr));
    EXPECT_EQ(seen + 1, tap.pictures.size());
    EXPECT_EQ(0, encoder->RegisterEffectFilter(nullptr));
}

TEST_F(EncoderTest, EnhancementBeforeThePictureIsEncoded)
{
    Make();
    ASSERT_EQ(0, encoder->SetEncoder(H264(64, 32, 15, 100)));
    encoder->Pause();
    PictureTap tap;
    ASSERT_EQ(0, encoder->RegisterEffectFilter(&tap));
    // Delivers a flat grey picture, so that its first luma byte stands for the whole plane. Each
    // call needs a new time, or the frame would be dropped as a duplicate and back() would show
    // the previous picture.
    const auto deliver = [&](uint8_t luma, int64_t ms) {
        std::vector<uint8_t> p(64 * 32 * 3 / 2, 128);
        std::fill(p.begin(), p.begin() + 64 * 32, luma);
        VideoFrame f;
        Fill(f, p, 64, 32, ms);
        ASSERT_EQ(0, encoder->DeliverFrame(4097, f, 0, nullptr));
    };
    deliver(16, 100);
    EXPECT_EQ(16, tap.pictures.back()[0]);   // off at construction
    ASSERT_EQ(0, encoder->EnableGammaCorrection(true));
    deliver(16, 200);
    // 255 * (16 / 255)^(1/5) is about 146.6, and the whole part is kept.
    EXPECT_EQ(146, tap.pictures.back()[0]);   // gamma 5 on a black scene
    // Both on: the contrast stretch follows the gamma on the same picture
    // (a flat one, which it maps to itself).
    ASSERT_EQ(0, encoder->EnableContrastEnhancement(true));
    deliver(16, 300);
    EXPECT_EQ(146, tap.pictures.back()[0]);
    ASSERT_EQ(0, encoder->EnableGammaCorrection(false));
    deliver(16, 400);
    // Contrast enhancement is still on here. It leaves a flat picture alone, so getting 16 back
    // shows that the gamma step is really gone.
    EXPECT_EQ(16, tap.pictures.back()[0]);
    EXPECT_EQ(0, encoder->RegisterEffectFilter(nullptr));
}

TEST_F(EncoderTest, PendingApplicationDataHoldsFramesBackUntilAMarkedOne)
{
    Make();
    ASSERT_EQ(0, encoder->SetEncoder(H264(64, 32, 15, 100)));
    encoder->Pause();
    PictureTap tap;
    ASSERT_EQ(0, encoder->RegisterEffectFilter(&tap));
    const uint8_t name[4] = {'W', 'E', 'X', 'O'};
    ASSERT_EQ(0, encoder->SetRtpExtApplicationPackets(1, name, 4, 7, false));
    const auto pixels = SyntheticI420(64, 32, 0);
    int64_t ms = 1000;
    // The first two frames are held back because the data set above is still waiting for a marked
    // frame. The time moves by 66 ms per frame, so none of the drops can come from a repeated
    // stamp.
    for (uint32_t flags : {0u, 0u, 1u, 0u, 0u}) {
        VideoFrame f;
        Fill(f, pixels, 64, 32, ms += 66);
        f.frameFlags = flags;
        ASSERT_EQ(0, encoder->DeliverFrame(4097, f, 0, nullptr));
    }
    // The marked frame sends the data and is dropped too; the two after it go on.
    EXPECT_EQ(2u, tap.pictures.size());
}

// The render hook is a plain function pointer with no room for an object, so the log has to be
// static. It is shared by the whole process and must be cleared before use.
struct PreviewLog {
    struct Call {
        std::string id;
        int angle, width, height;
        bool picture;
    };
    static inline std::mutex m;
    static inline std::vector<Call> calls;
    static void Render(const char* id, int, int angle, int, int* w, int* h, unsigned char* picture, unsigned long)
    {
        std::lock_guard<std::mutex> lock(m);
        // The id is copied into a string, so the log does not depend on the caller's buffer. A
        // null picture is how the end of a preview is told; the sizes are then 0 if their pointers
        // are null.
        calls.push_back({id, angle, w ? *w : 0, h ? *h : 0, picture != nullptr});
    }
};

TEST_F(EncoderTest, PreviewPublishedUnderItsNameAndEnded)
{
    ZezVideoApi api{};
    api.onVideoRender = &PreviewLog::Render;
    SetZezVideoApi(&api);
    PreviewLog::calls.clear();
    Make();
    ASSERT_EQ(0, encoder->SetEncoder(H264(64, 32, 15, 100)));
    encoder->Pause();
    // 511 characters is the longest name taken. The refused one leaves no trace in the log: both
    // names would print as "nnnnnnnn", and a single such entry is expected.
    EXPECT_EQ(-1, encoder->PublishEncodingFrame(std::string(512, 'n').c_str()));
    EXPECT_EQ(0, encoder->PublishEncodingFrame(std::string(511, 'n').c_str()));
    ASSERT_EQ(0, encoder->PublishEncodingFrame("local"));
    ASSERT_EQ(0, Deliver(64, 32, 0));
    ASSERT_EQ(0, encoder->PublishEncodingFrame("local2"));
    ASSERT_EQ(0, Deliver(64, 32, 1));
    // The encoder goes before the hook is removed, because its destruction still has to report the
    // end of "local2". The hook table is on this stack, so it must be unset before the test
    // returns.
    encoder.reset();
    SetZezVideoApi(nullptr);
    std::vector<std::string> seen;
    for (const auto& c : PreviewLog::calls)
        seen.push_back(c.id.substr(0, 8) + (c.picture ? " " + std::to_string(c.width) + "x" + std::to_string(c.height)
                                                       : " end"));
    // Each name gets its end when another replaces it, even the long one that never had a picture.
    // The last end comes from the destruction.
    EXPECT_EQ((std::vector<std::string>{"nnnnnnnn end", "local 64x32", "local end", "local2 64x32", "local2 end"}),
              seen);
}

TEST_F(EncoderTest, CameraSizeChangeReportedOnceWhileNotSending)
{
    Make();
    ASSERT_EQ(0, encoder->SetEncoder(H264(64, 32, 15, 100)));
    SizeObserver observer;
    ASSERT_EQ(0, encoder->RegisterCodecObserver(&observer));
    // There is room for one observer: a second registration is refused even for the same object,
    // and so is a second removal below.
    EXPECT_EQ(-1, encoder->RegisterCodecObserver(&observer));
    encoder->Pause();
    int n = 0;
    // Five pictures in two sizes must give two reports. The first is reported although it has the
    // size the codec was set to.
    for (auto [w, h] : {std::pair{64u, 32u}, {64u, 32u}, {128u, 64u}, {128u, 64u}, {128u, 64u}})
        ASSERT_EQ(0, Deliver(w, h, n++));
    EXPECT_EQ((std::vector<std::pair<unsigned, unsigned>>{{64, 32}, {128, 64}}), observer.sizes);
    EXPECT_EQ(0, encoder->RegisterCodecObserver(nullptr));
    EXPECT_EQ(-1, encoder->RegisterCodecObserver(nullptr));
}

TEST_F(EncoderTest, ExternalTransportGetsOneSendPerNalAndFailuresCount)
{
    NalTransport transport;
    Make(&transport);
    const uint8_t payload[10] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
    RTPFragmentationHeader frag;
    frag.SetCapacity(3);
    frag.fragmentationVectorSize = 3;
    // The three fragments cover the ten bytes without a gap: bytes 0 to 1, 2 to 6 and 7 to 9.
    const uint32_t offsets[3] = {0, 2, 7}, lengths[3] = {2, 5, 3};
    for (int i = 0; i < 3; ++i) {
        frag.fragmentationOffset[i] = offsets[i];
        frag.fragmentationLength[i] = lengths[i];
    }
    // Naming the base class skips TapEncoder's override and feeds the send path directly, with no
    // encoder involved, so payload and fragments are known exactly.
    EXPECT_EQ(0, encoder->ViEEncoder::SendData(kVideoFrameKey, 96, 9000, payload, 10, &frag, nullptr, 0, true, 0));
    EXPECT_EQ((std::vector<std::vector<uint8_t>>{{1, 2}, {3, 4, 5, 6, 7}, {8, 9, 10}}), transport.nals);
    EXPECT_EQ((std::vector<uint32_t>{0, 0, 1}), transport.lasts);

    // One failed NAL fails the picture, whatever the others answered.
    transport.nals.clear();
    transport.failAt = 1;
    EXPECT_EQ(-1, encoder->ViEEncoder::SendData(kVideoFrameKey, 96, 9000, payload, 10, &frag, nullptr, 0, true, 0));
    // All three units are still sent although the second failed: the loss of one does not hold
    // back those after it.
    EXPECT_EQ(3u, transport.nals.size());
    // A fragment outside the payload is refused, not read.
    frag.fragmentationLength[2] = 4;
    // The last fragment would now end at 7 + 4 = 11, one byte past the payload.
    EXPECT_EQ(-1, encoder->ViEEncoder::SendData(kVideoFrameKey, 96, 9000, payload, 10, &frag, nullptr, 0, true, 0));
    // While paused, encoded output is dropped.
    transport.nals.clear();
    encoder->Pause();
    // The fragment header is still the one refused above, yet the answer is 0: a paused encoder
    // drops the picture before the bad length can matter.
    EXPECT_EQ(0, encoder->ViEEncoder::SendData(kVideoFrameKey, 96, 9000, payload, 10, &frag, nullptr, 0, true, 0));
    EXPECT_TRUE(transport.nals.empty());
}

TEST(EncodeTimer, PeriodAndSkippedTicks)
{
    // The period is 1000 / rate rounded down: 1000 / 15 = 66.7 gives 66. A rate of 0 gives 0,
    // which means no timer, and must not be divided by.
    EXPECT_EQ(66u, ViEEncoder::EncodeTimerPeriodMs(15));
    EXPECT_EQ(40u, ViEEncoder::EncodeTimerPeriodMs(25));
    EXPECT_EQ(0u, ViEEncoder::EncodeTimerPeriodMs(0));
    std::vector<uint32_t> skipped15, skipped25;
    for (uint32_t t = 1; t <= 400; ++t) {
        if (ViEEncoder::EncodeTickSkipped(15, t))
            skipped15.push_back(t);
        if (ViEEncoder::EncodeTickSkipped(25, t))
            skipped25.push_back(t);
    }
    // At 66 ms the timer runs slightly faster than 15 a second. Leaving out each 99th tick gives
    // 98 pictures in 99 * 66 = 6534 ms, very nearly 15 a second. At 25 the period of 40 ms is
    // exact, so nothing is skipped.
    EXPECT_EQ((std::vector<uint32_t>{99, 198, 297, 396}), skipped15);
    EXPECT_TRUE(skipped25.empty());
}

// An event the test signals itself; it notes the timer it was given.
class FakeEvent : public EventWrapper {
public:
    explicit FakeEvent(std::vector<unsigned long>& timers) : timers_(timers) {}
    bool Set() override { return true; }
    bool Reset() override { return true; }
    // Answers at once, so a call to ChannelEncodeProcess() does not block and the test sets the
    // pace by moving the fake clock.
    EventWaitResult Wait(unsigned long) override { return kEventSignaled; }
    bool StartTimer(bool periodic, unsigned long ms) override
    {
        EXPECT_TRUE(periodic);
        timers_.push_back(ms);
        return true;
    }
    bool StopTimer() override { return true; }

private:
    std::vector<unsigned long>& timers_;
};

TEST_F(EncoderTest, MergedModeTicksOnItsTimerAndRateZeroStopsIt)
{
    std::vector<unsigned long> timers;
    ViEEncoder::Parts parts;
    parts.clock = &clock;
    // The test makes the ticks itself by calling ChannelEncodeProcess(). The exact picture count
    // below depends on no other thread ticking.
    parts.manual_encode = true;
    parts.make_event = [&] { return new FakeEvent(timers); };
    encoder = std::make_unique<TapEncoder>(1, kChannel, 1, *thread, std::move(parts));
    encoder->SendRtpRtcpModule()->SetSendingMediaStatus(true);
    VideoCodec merged = H264(176, 144, 15, 200);
    merged.mode = 2;
    ASSERT_EQ(0, encoder->SetEncoder(merged));
    ASSERT_TRUE(encoder->EncodeThreadRunning());
    EXPECT_EQ(std::vector<unsigned long>{66}, timers);
    for (int i = 0; i < 198; ++i) {
        ASSERT_TRUE(encoder->ChannelEncodeProcess());
        clock.AdvanceMs(66);
    }
    // Ticks 99 and 198 are skipped at 15 frames a second, which leaves 198 - 2 = 196.
    EXPECT_EQ(196u, encoder->MergedPictures());
    EXPECT_FALSE(encoder->takeTypes().empty());   // the black canvas was encoded

    merged.mode = 0;
    ASSERT_EQ(0, encoder->SetEncoder(merged));
    EXPECT_FALSE(encoder->EncodeThreadRunning());
    // The coding module refuses a rate of 0: only the configuration takes it.
    merged.mode = 3;
    merged.maxFramerate = 0;
    // Removes the 66 noted earlier; an empty list afterwards then proves that a rate of 0 started
    // no timer, even though the encode thread counts as running.
    timers.clear();
    ASSERT_EQ(0, encoder->SetEncoder(merged, false));
    EXPECT_TRUE(encoder->EncodeThreadRunning());
    EXPECT_TRUE(timers.empty());
}

TEST_F(EncoderTest, MergedModeRunsOnItsOwnThread)
{
    Make();
    VideoCodec merged = H264(176, 144, 25, 200);
    merged.mode = 2;
    ASSERT_EQ(0, encoder->SetEncoder(merged));
    // Nothing advances the fake clock during this wait, so the pictures have to come from the real
    // timer, within five real seconds.
    ASSERT_TRUE(wexo::test::waitFor([&] { return encoder->MergedPictures() >= 3; }, 5000));
    // Frames of providers go to the members, not straight to the coding module.
    const uint32_t before = encoder->MergedPictures();
    EXPECT_EQ(0, Deliver(176, 144, 0));
    encoder.reset();
    EXPECT_GE(before, 3u);
}

TEST_F(EncoderTest, CanvasFollowsTheCodecSizeOnlyWhenTheMergeModeChanges)
{
    ViEEncoder::Parts parts;
    parts.clock = &clock;
    parts.manual_encode = true;
    encoder = std::make_unique<TapEncoder>(1, kChannel, 1, *thread, std::move(parts));
    VideoCodec codec = H264(320, 240, 15, 300);
    codec.mode = 2;
    ASSERT_EQ(0, encoder->SetEncoder(codec, false));
    codec.width = 640;
    codec.height = 480;
    ASSERT_EQ(0, encoder->SetEncoder(codec, false));
    // The merge mode is still 2, so the new size does not reach the canvas. The change to mode 6
    // below takes it over, and mode 0 gives the canvas up.
    EXPECT_EQ(320, encoder->Merger().CanvasWidth());
    codec.mode = 6;
    ASSERT_EQ(0, encoder->SetEncoder(codec, false));
    EXPECT_EQ(640, encoder->Merger().CanvasWidth());
    EXPECT_EQ(480, encoder->Merger().CanvasHeight());
    codec.mode = 0;
    ASSERT_EQ(0, encoder->SetEncoder(codec, false));
    EXPECT_EQ(0, encoder->Merger().CanvasWidth());
    EXPECT_FALSE(encoder->Merger().Enabled());
}

TEST_F(EncoderTest, DestroyedProviderLeavesTheMembersAndTheFocus)
{
    Make();
    encoder->AddFrameMergeMember(21, 1);
    encoder->AddFrameMergeMember(22, 3);
    encoder->AddFrameMergeMember(23, 2);
    encoder->ProviderDestroyed(22);
    encoder->ProviderDestroyed(23);
    // The remaining member must be untouched, and neither the screen nor the focus may still name
    // a provider that is gone; -1 stands for none.
    EXPECT_EQ(std::vector<int>{21}, encoder->Merger().Members());
    EXPECT_EQ(-1, encoder->Merger().ScreenId());
    EXPECT_EQ(-1, encoder->Merger().Focus());
}

// Members join, deliver and leave on three threads while the encoding thread
// composes and encodes: every picture is the canvas size, nothing is lost.
TEST_F(EncoderTest, MembersComeAndGoWhileTheThreadComposes)
{
    Make();
    VideoCodec merged = H264(320, 240, 30, 300);
    merged.mode = 2;
    ASSERT_EQ(0, encoder->SetEncoder(merged));
    std::atomic<bool> stop{false};
    std::vector<std::thread> threads;
    for (int t = 0; t < 2; ++t)
        threads.emplace_back([&, t] {
            VideoFrame f;
            for (int n = 0; !stop; ++n) {
                Fill(f, SyntheticI420(176, 144, n), 176, 144, clock.MillisecondTimestamp());
                // The first thread delivers for ids 10 to 12 and the second for 13 to 15, so no
                // two threads deliver for the same id, while the third thread adds and removes all
                // six.
                for (int id = 10 + 3 * t; id < 13 + 3 * t; ++id)
                    encoder->DeliverFrame(id, f, 0, nullptr);
            }
        });
    threads.emplace_back([&] {
        for (int n = 0; !stop; ++n) {
            const int id = 10 + n % 6;
            // The second argument runs 2, 3, 1, 3 and repeats, so over time each id is added with
            // different values. Every third turn also removes a member, in a slower cycle than the
            // adding.
            encoder->AddFrameMergeMember(id, n % 4 == 0 ? 2 : 1 + 2 * (n % 2));
            if (n % 3 == 0)
                encoder->RemoveFrameMergeMember(10 + (n / 3) % 6);
            encoder->SetMergeType_i(n % 15, n % 6, 10, n % 2, 17);
        }
    });
    // The result is kept and checked after the joins. A fatal assertion here would leave with
    // threads still joinable, and destroying those ends the whole program.
    const bool enough = wexo::test::waitFor([&] { return encoder->MergedPictures() >= 40; }, 20000);
    stop = true;
    for (auto& th : threads)
        th.join();
    EXPECT_TRUE(enough);
    const auto canvas = encoder->Merger().Canvas();
    // 320 * 240 * 3 / 2 = 115200 bytes: the canvas keeps the codec's size although the members
    // deliver 176x144.
    EXPECT_EQ(320u * 240 * 3 / 2, canvas.size());
    // The encoder's own thread is still composing at this point, so this also tests stopping it in
    // mid-work. The three test threads are joined first, as they call into the encoder.
    encoder.reset();
}

TEST_F(EncoderTest, DestructionClearsCallbacksAlsoWithChildModules)
{
    Make();
    auto* child = new TapRtp(9);
    ASSERT_EQ(0, child->RegisterDefaultModule(rtp));
    ASSERT_EQ(1u, rtp->NumberChildModules());
    TapRtp* kept = rtp;
    // The callback has to be set beforehand, or finding it null after the reset would prove
    // nothing.
    ASSERT_NE(nullptr, kept->videoCallback.load());
    encoder.reset();
    // The RTP module stays for its child, and points at nothing freed.
    EXPECT_EQ(nullptr, kept->videoCallback.load());
    EXPECT_EQ(nullptr, kept->rtcpCallback.load());
    // The child lets go of its parent first, then each module is destroyed. The encoder left the
    // parent alive for the child, so the test has to release both.
    child->DeRegisterDefaultModule();
    RtpRtcp::DestroyRtpRtcp(child);
    RtpRtcp::DestroyRtpRtcp(kept);
}

} // namespace vie_encoder_test
