// The video channel over real RTP, coding and UDP modules: simulcast modules
// and their bit rates, the decode loop's round-trip updates and the
// key-frame requests on a fake clock, decoder rotation of delivered
// pictures, packet-timeout kinds, the loopback SSRC rule and the transport
// choice.
#include <gtest/gtest.h>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <initializer_list>
#include <memory>
#include <string>
#include <mutex>
#include <vector>

#include "modules/interface/common_types.h"
#include "modules/rtp_rtcp/interface/rtp_rtcp.h"
#include "modules/utility/interface/process_thread.h"
#include "modules/video_coding/main/interface/video_coding.h"
#include "tests/modules/audio_processing/trace_lines.h"
#include "tests/modules/video_coding/vcm_test_clock.h"
#include "tests/support/test_support.h"
#include "tests/video_engine/vie_vcm_double.h"
#include "video_engine/include/vie_codec.h"
#include "video_engine/include/vie_network.h"
#include "video_engine/vie_channel.h"
#include "video_engine/vie_defines.h"

namespace {

using namespace ruvedor;
using wexo::test::VcmFakeClock;
using wexo::test::apm::TraceLines;
using wexo::test::vie::NewRecordingVcm;
using wexo::test::vie::VcmRecord;

// Both numbers also feed ViEId in the tests below, so the ids passed to the callbacks match the
// ones the fixture's channel was built with.
constexpr int kChannelId = 7;
constexpr int kEngineId = 1;

struct ChannelTestThreadDeleter {
    // The thread is released through its own static function rather than delete, so a plain
    // unique_ptr would not do.
    void operator()(ProcessThread* t) const { ProcessThread::DestroyProcessThread(t); }
};

class CodecObserver : public ViEDecoderObserver {
public:
    void IncomingCodecChanged(int, const VideoCodec& codec) override
    {
        std::lock_guard<std::mutex> lock(m);
        sizes.emplace_back(codec.width, codec.height);
    }
    void IncomingRate(int, unsigned, unsigned, unsigned, unsigned) override {}
    void DecodeDiscontinuity(int, unsigned) override {}
    void SendFirReqPerSec(int, bool) override {}
    // The count is read on the test thread right after each request, so the tests rely on this
    // callback running inside RequestKeyFrame.
    void RequestNewKeyFrame(int) override { ++key_frame_requests; }
    void OnRtpExtRotationSupportedOrNot(int, bool) override {}

    std::mutex m;
    std::vector<std::pair<int, int>> sizes;
    int key_frame_requests = 0;
};

// Keeps the Y plane and size of every delivered picture.
class FrameSink : public ViEFrameCallback {
public:
    int DeliverFrame(int, VideoFrame& frame, int num_csrcs, const uint32_t*) override
    {
        // The same mutex guards the readers in the tests. It is not recursive, so a test must have
        // let go of it before it hands the channel another frame.
        std::lock_guard<std::mutex> lock(m);
        widths.push_back(frame.width);
        heights.push_back(frame.height);
        rotations.push_back(frame.rotation);
        csrc_counts.push_back(num_csrcs);
        // The samples are copied because the buffer belongs to the frame. Unlike the other
        // vectors, which grow with each call, luma is overwritten and belongs to the last picture,
        // so it pairs with back() of the others. The copy takes width * height bytes, so rows must
        // be packed without padding.
        luma.assign(frame.buffer, frame.buffer + frame.width * frame.height);
        return 0;
    }
    void DelayChanged(int, int) override {}
    int GetPreferedFrameSettings(int&, int&, int&, float&) override { return -1; }
    void InformRotateAngle(int, int, int, bool, uint32_t) override {}
    void ProviderDestroyed(int) override {}

    std::mutex m;
    std::vector<uint32_t> widths, heights, rotations;
    std::vector<int> csrc_counts;
    std::vector<uint8_t> luma;
};

class DecoderState : public ViEDecoderStateObserver {
public:
    void SetDecodeResolution(uint16_t width, uint16_t height) override { sizes.emplace_back(width, height); }
    void SetDecodeFrameRate(uint16_t) override {}
    std::vector<std::pair<int, int>> sizes;
};

class NetworkObserver : public ViENetworkObserver {
public:
    void OnPeriodicDeadOrAlive(int, bool) override {}
    void PacketTimeout(int, ViEPacketTimeout kind) override { kinds.push_back(kind); }
    void NetwStatusReport(int, int32_t, int32_t) override {}
    std::vector<int> kinds;
};

class NullTransport : public Transport {
public:
    // Returning len reports the whole packet as sent, though nothing leaves the process.
    int SendPacket(int, const void*, int len, uint32_t, uint32_t) override { return len; }
    int SendRTCPPacket(int, const void*, int len) override { return len; }
};

VideoCodec H264Codec()
{
    // The braces zero the fields before the module fills in its defaults. The check below is an
    // EXPECT because gtest's ASSERT macros return without a value and cannot be used in a function
    // that returns a codec.
    VideoCodec codec{};
    EXPECT_EQ(0, VideoCodingModule::Codec(kVideoCodecH264, &codec));
    return codec;
}

class VieChannel : public ::testing::Test {
protected:
    void SetUp() override
    {
        process_thread_.reset(ProcessThread::CreateProcessThread());
        ViEChannel::Parts parts;
        // Time moves only when a test advances this clock, which is what lets the tests hit limits
        // to the exact millisecond.
        parts.clock = &clock_;
        // The coding module writes what it is told into the fixture's record, so a test can look
        // at the calls without owning the module.
        parts.vcm = NewRecordingVcm(vcm_record_);
        channel_ = std::make_unique<ViEChannel>(kChannelId, kEngineId, 1, *process_thread_, std::move(parts));
        // A fatal failure in SetUp makes gtest skip the test body, so the tests can use channel_
        // without checking it.
        ASSERT_EQ(0, channel_->Init());
    }
    void TearDown() override
    {
        // The channel goes first because it still refers to the registered send module. Destroying
        // the module before it would leave the channel with a dangling reference during its own
        // teardown.
        channel_.reset();
        if (send_module_)
            RtpRtcp::DestroyRtpRtcp(send_module_);
    }
    // The encoder's module, as the channel manager registers it.
    void RegisterSendModule()
    {
        send_module_ = RtpRtcp::CreateRtpRtcp(ViEId(kEngineId, kChannelId), 0, false);
        // The channel receives a reference and the fixture keeps ownership; TearDown destroys the
        // module.
        ASSERT_EQ(0, channel_->RegisterSendRtpRtcpModule(*send_module_));
    }
    std::vector<uint32_t> Rtts()
    {
        // Returns a copy made under the record's lock, so callers can compare it while the coding
        // module goes on recording.
        std::lock_guard<std::mutex> lock(vcm_record_.m);
        return vcm_record_.receiveRtts;
    }

    // Members are destroyed in reverse order. The clock, the record and the process thread are
    // declared ahead of the channel that refers to them, so they outlive it even where TearDown
    // has not reset it.
    VcmFakeClock clock_{100000};
    VcmRecord vcm_record_;
    std::unique_ptr<ProcessThread, ChannelTestThreadDeleter> process_thread_;
    // Stays null in tests that never call RegisterSendModule, and TearDown then has nothing to
    // destroy.
    RtpRtcp* send_module_ = nullptr;
    std::unique_ptr<ViEChannel> channel_;
};

TEST_F(VieChannel, SimulcastModulesFollowTheStreamCountAndShareTheStartRate)
{
    RegisterSendModule();
    VideoCodec codec = H264Codec();
    // The first stream runs on the channel's own module, so n streams need n - 1 extra ones, and
    // zero streams need none. The order 4, 2, 0, 3 makes the list shrink, empty and grow again. It
    // ends on 3 because the bit rate check below needs three streams.
    for (auto [streams, modules] : {std::pair{4, 3u}, {2, 1u}, {0, 0u}, {3, 2u}}) {
        codec.numberOfSimulcastStreams = static_cast<uint8_t>(streams);
        ASSERT_EQ(0, channel_->SetSendCodec(codec, true)) << streams;
        EXPECT_EQ(channel_->simulcast_rtp_rtcp().size(), modules) << streams;
    }

    // 500 kbit/s over maxima of 300000, 400000 and 100000 bit/s.
    codec.startBitrateKbps = 500;
    codec.simulcastStreams[0].maxBitrate = 300000;
    codec.simulcastStreams[1].maxBitrate = 400000;
    codec.simulcastStreams[2].maxBitrate = 100000;
    ASSERT_EQ(0, channel_->SetSendCodec(codec, true));
    // The channel's own module comes first, then the extra ones, so the positions in kbit match
    // the stream indexes.
    std::vector<uint16_t> kbit = {channel_->rtp_rtcp()->TargetSendBitrateKbit()};
    for (RtpRtcp* module : channel_->simulcast_rtp_rtcp())
        kbit.push_back(module->TargetSendBitrateKbit());
    // The start rate is handed out in stream order, each stream filled to its maximum before the
    // next gets anything. Stream 0 takes 300 of the 500, stream 1 gets the remaining 200 although
    // it could take 400, and stream 2 is left with 0.
    EXPECT_EQ(kbit, (std::vector<uint16_t>{300, 200, 0}));

    codec.numberOfSimulcastStreams = 5;
    EXPECT_EQ(-1, channel_->SetSendCodec(codec, true));
    // Zero was accepted above, so the refusals that follow can only come from the codec type.
    codec.numberOfSimulcastStreams = 0;
    for (VideoCodecType type : {kVideoCodecRED, kVideoCodecULPFEC}) {
        codec.codecType = type;
        EXPECT_EQ(-1, channel_->SetSendCodec(codec, true));
    }
    // Refused codecs must leave the modules alone: the two from the three-stream setup are still
    // there, while an accepted codec with zero streams would have removed them.
    EXPECT_EQ(channel_->simulcast_rtp_rtcp().size(), 2u);
}

TEST_F(VieChannel, ExternalDecoderNamesMustFitThePayloadNameField)
{
    // 31 characters and the terminator make 32 bytes. One more character has to be refused rather
    // than cut short.
    const std::string longest(31, 'D');
    EXPECT_EQ(-1, channel_->RegisterExternalDecoder(110, (longest + "D").c_str(), nullptr, false, 0));
    EXPECT_EQ(-1, channel_->RegisterExternalDecoder(110, nullptr, nullptr, false, 0));
    // The same payload type works now because the two refused calls registered nothing. A null
    // decoder is accepted here; only the name is checked.
    EXPECT_EQ(0, channel_->RegisterExternalDecoder(110, longest.c_str(), nullptr, false, 0));
    EXPECT_EQ(0, channel_->DeRegisterExternalDecoder(110));
    // RED and ULPFEC register the payload only: no decoder to make.
    VideoCodec red{};
    red.codecType = kVideoCodecRED;
    std::strcpy(red.payloadName, "red");
    red.payloadType = 116;
    EXPECT_EQ(0, channel_->SetReceiveCodec(red));
    VideoCodec current{};
    // Accepting RED does not give the channel a receive codec to report.
    EXPECT_EQ(-1, channel_->GetReceiveCodec(current));
}

TEST_F(VieChannel, DecodeLoopUpdatesTheRoundTripAtMostEverySecond)
{
    // RTCP on, no RTT from RTCP, not sending, no outside estimate: nothing
    // until 5001 ms have passed, then 200.
    clock_.AdvanceMs(1000);
    // 1000 ms after setup. The next call comes at 1001 ms, the point where an outside estimate
    // would be taken, and must still record nothing because there is none.
    channel_->DecodeProcess();
    clock_.AdvanceMs(1);
    channel_->DecodeProcess();
    clock_.AdvanceMs(3999);
    // 1000 + 1 + 3999 is exactly 5000 ms, the last moment at which nothing may be recorded. The
    // single millisecond that follows crosses the limit.
    channel_->DecodeProcess();
    EXPECT_TRUE(Rtts().empty());
    clock_.AdvanceMs(1);
    channel_->DecodeProcess();
    EXPECT_EQ(Rtts(), (std::vector<uint32_t>{200}));

    // An outside estimate is taken once 1001 ms have passed.
    channel_->rtp_rtcp()->SetExternalEstimatedRtt(40);
    clock_.AdvanceMs(1000);
    // The wait is counted from the last update, not from setup: exactly 1000 ms after the 200 was
    // recorded is still too early, and 1001 ms lets the 40 through.
    channel_->DecodeProcess();
    clock_.AdvanceMs(1);
    channel_->DecodeProcess();
    EXPECT_EQ(Rtts(), (std::vector<uint32_t>{200, 40}));

    // RTCP off: the outside estimate, or 100 without one.
    channel_->rtp_rtcp()->SetRTCPStatus(kRtcpOff);
    // Setting the estimate to 0 withdraws the 40 given above, which leaves the fallback of 100.
    // With RTCP off that fallback comes after 1001 ms, without the 5001 ms wait.
    channel_->rtp_rtcp()->SetExternalEstimatedRtt(0);
    clock_.AdvanceMs(1001);
    channel_->DecodeProcess();
    EXPECT_EQ(Rtts(), (std::vector<uint32_t>{200, 40, 100}));
}

TEST_F(VieChannel, KeyFrameRequestsReachTheObserverOncePerSecondAndOnceMoreWhenTheAnswerWasLost)
{
    CodecObserver observer;
    // Requests cannot be switched on while there is no observer to tell.
    EXPECT_EQ(-1, channel_->EnableKeyFrameRequestCallback(true));
    ASSERT_EQ(0, channel_->RegisterCodecObserver(&observer));
    // A second registration is refused even for the observer already in place; it has to be
    // cleared with nullptr first.
    EXPECT_EQ(-1, channel_->RegisterCodecObserver(&observer));
    ASSERT_EQ(0, channel_->EnableKeyFrameRequestCallback(true));

    TraceLines trace(kTraceModuleCall);
    // Throws away lines traced so far, so that the count below covers only the requests made by
    // run.
    trace.drain();
    // ms since the last request (the module gets each one), observer calls after it.
    struct Step {
        int64_t advance;
        int told;
    };
    // Advances add up. The first series asks at 0, 100, 300, 999 and 1001 ms, and the observer
    // hears of those at 0, 300 and 1001. The request at 999 stays silent because the one repeat
    // was used at 300 and the second has not passed.
    auto run = [&](std::initializer_list<Step> steps) {
        for (const Step& step : steps) {
            clock_.AdvanceMs(step.advance);
            channel_->RequestKeyFrame();
            EXPECT_EQ(observer.key_frame_requests, step.told) << "after " << step.advance << " ms";
        }
    };
    // Asked again 100 ms on: the key frame is still on its way. 300 ms on it
    // was lost: once more; then not before the second is over.
    run({{0, 1}, {100, 1}, {200, 2}, {699, 2}, {2, 3}});
    // All five requests were traced although the observer was told of only three: the limit
    // applies to the observer, not to the module.
    EXPECT_EQ(TraceLines::count(trace.drain(), "RequestKeyFrame"), 5u);
    // A 400 ms round trip puts the repeat off to 600 ms.
    channel_->rtp_rtcp()->SetExternalEstimatedRtt(400);
    // The first step opens a new second, so it is told at once. From there the requests fall at
    // 599 ms, too early, at 600 ms, which is the repeat, and at 700 ms, when the repeat has been
    // used.
    run({{1001, 4}, {599, 4}, {1, 5}, {100, 5}});
    channel_->rtp_rtcp()->SetExternalEstimatedRtt(0);
    // The observer lives on this test's stack and is gone before TearDown destroys the channel, so
    // it must be unregistered here. Clearing it a second time fails because none is left.
    ASSERT_EQ(0, channel_->RegisterCodecObserver(nullptr));
    EXPECT_EQ(-1, channel_->RegisterCodecObserver(nullptr));
}

// A 640 x 480 I420 picture whose every luma sample is distinct enough to
// show a wrong rotation.
void FillFrame(VideoFrame& frame, uint32_t width, uint32_t height)
{
    // An I420 picture has one luma byte per pixel and two chroma planes of a quarter size each.
    // For 640 x 480 that is 307200 + 153600 = 460800 bytes. Width and height should be even.
    const uint32_t length = width * height * 3 / 2;
    // The buffer must be allocated before the samples are written; the length and size fields are
    // set separately.
    frame.VerifyAndAllocate(length);
    frame.length = length;
    frame.width = width;
    frame.height = height;
    for (uint32_t y = 0; y < height; ++y)
        for (uint32_t x = 0; x < width; ++x)
            frame.buffer[y * width + x] = static_cast<uint8_t>((x * 7 + y * 13) ^ (x >> 3));
    // 128 is neutral chroma. The tests compare luma only, so a wrongly turned chroma plane would
    // go unnoticed.
    std::memset(frame.buffer + width * height, 128, length - width * height);
}

// Clockwise by angle, sample by sample.
std::vector<uint8_t> RotatedLuma(const VideoFrame& frame, int angle)
{
    // These are the source dimensions. For a quarter turn the result has rows of h samples, so h
    // takes the place of w as the stride.
    const uint32_t w = frame.width, h = frame.height;
    std::vector<uint8_t> out(w * h);
    for (uint32_t y = 0; y < h; ++y)
        for (uint32_t x = 0; x < w; ++x) {
            const uint8_t v = frame.buffer[y * w + x];
            // Where the top left sample of a 640 x 480 picture goes shows each case: 90 puts it at
            // index 479, the end of the first row; 180 at 307199, the very last sample; 270 at 639
            // * 480 = 306720, the start of the last row. Any angle other than 90 and 180 is
            // treated as 270.
            if (angle == 90)
                out[x * h + (h - 1 - y)] = v;
            else if (angle == 180)
                out[(h - 1 - y) * w + (w - 1 - x)] = v;
            else
                out[(w - 1 - x) * h + y] = v;
        }
    return out;
}

TEST_F(VieChannel, DecoderRotationDeliversTheTurnedPictureAndReportsItsSize)
{
    // The coding module has a receive codec only once it decoded, so the
    // reported size is read from the decoder state observer here.
    DecoderState observer;
    FrameSink sink;
    ASSERT_EQ(0, channel_->SetReceiveCodec(H264Codec()));
    ASSERT_EQ(0, channel_->RegisterDecoderStateObserver(&observer));
    ASSERT_EQ(0, channel_->RegisterFrameCallback(0, &sink));
    // The luma is compared byte for byte, so processing that changes sample values has to stay
    // off.
    channel_->EnableColorEnhancement(false);

    EXPECT_EQ(-1, channel_->SetDecoderRotation(45));
    ASSERT_EQ(0, channel_->SetDecoderRotation(90));
    for (int angle : {90, 180}) {
        SCOPED_TRACE(angle);
        ASSERT_EQ(0, channel_->SetDecoderRotation(static_cast<unsigned>(angle)));
        // The expected picture is computed from a second frame with the same pattern, so nothing
        // the channel does to the first can slip into the expectation.
        VideoFrame frame, original;
        FillFrame(frame, 640, 480);
        FillFrame(original, 640, 480);
        ASSERT_EQ(0, channel_->FrameToRender(frame));
        // The lock ends with each pass of the loop. Held any longer, it would block DeliverFrame
        // on the next frame.
        std::lock_guard<std::mutex> lock(sink.m);
        const bool quarter = angle == 90;
        EXPECT_EQ(sink.widths.back(), quarter ? 480u : 640u);
        EXPECT_EQ(sink.heights.back(), quarter ? 640u : 480u);
        EXPECT_TRUE(sink.luma == RotatedLuma(original, angle));
        EXPECT_EQ(sink.csrc_counts.back(), 1);  // the remote SSRC
    }
    // Two reports for two pictures: setting 90 twice, before the loop and in its first pass, adds
    // no extra one.
    EXPECT_EQ(observer.sizes, (std::vector<std::pair<int, int>>{{480, 640}, {640, 480}}));

    // The peer's rotate-angle extension turns 90 into a decoder rotation of
    // 270 when this side sends the extension; the frame carries the angle.
    channel_->SetSendRotationExtension(true);
    // The 180 left by the loop no longer decides the turn: the next picture comes out at 270.
    channel_->OnReceivedEncodeRotateAngle(ViEId(kEngineId, kChannelId), 1, 0);
    VideoFrame frame, original;
    FillFrame(frame, 640, 480);
    FillFrame(original, 640, 480);
    ASSERT_EQ(0, channel_->FrameToRender(frame));
    {
        std::lock_guard<std::mutex> lock(sink.m);
        EXPECT_EQ(sink.widths.back(), 480u);
        EXPECT_TRUE(sink.luma == RotatedLuma(original, 270));
        EXPECT_EQ(sink.rotations.back(), 0u);  // applied, nothing left to turn
    }
    EXPECT_EQ(observer.sizes.back(), (std::pair<int, int>{480, 640}));
    channel_->DeregisterFrameCallback(&sink);
}

TEST_F(VieChannel, PacketKindsFollowTheTrafficAndTimeoutsNeedAReceivingTransport)
{
    NetworkObserver observer;
    ASSERT_EQ(0, channel_->RegisterNetworkObserver(&observer));
    EXPECT_EQ(-1, channel_->RegisterNetworkObserver(&observer));
    const int id = ViEId(kEngineId, kChannelId);
    // Changes of traffic are reported, not packets. The first RTP packet gives FirstPacket, the
    // second gives nothing, the RTCP packet gives RtcpReceived, and RTP after RTCP gives
    // PacketReceived: four packets, three reports.
    channel_->OnReceivedPacket(id, kPacketRtp);
    channel_->OnReceivedPacket(id, kPacketRtp);
    channel_->OnReceivedPacket(id, static_cast<RtpRtcpPacketType>(1));
    channel_->OnReceivedPacket(id, kPacketRtp);
    EXPECT_EQ(observer.kinds, (std::vector<int>{FirstPacket, RtcpReceived, PacketReceived}));

    // Neither sockets receiving nor an external transport: not reported.
    channel_->OnPacketTimeout(id);
    EXPECT_EQ(observer.kinds.size(), 3u);
    NullTransport transport;
    ASSERT_EQ(0, channel_->RegisterSendTransport(transport));
    // The same call now counts because a transport is registered. The timeout also resets the
    // traffic state, so the next RTP packet is reported again although the last packet before it
    // was RTP too.
    channel_->OnPacketTimeout(id);
    channel_->OnReceivedPacket(id, kPacketRtp);
    EXPECT_EQ(observer.kinds, (std::vector<int>{FirstPacket, RtcpReceived, PacketReceived, NoPacket,
                                                PacketReceived}));
    ASSERT_EQ(0, channel_->RegisterNetworkObserver(nullptr));
}

TEST_F(VieChannel, ExternalTransportExcludesTheSockets)
{
    NullTransport transport;
    const uint16_t port = wexo::test::freeLoopbackPort(true);
    ASSERT_EQ(0, channel_->SetLocalReceiver(port, 0, "127.0.0.1"));
    // With the local receiver set up, the external transport is refused, and since none was
    // registered there is also none to take away.
    EXPECT_EQ(-1, channel_->RegisterSendTransport(transport));
    EXPECT_EQ(-1, channel_->DeregisterSendTransport());
}

TEST_F(VieChannel, ExternalTransportStartsTheDecodeThreadWithoutSockets)
{
    NullTransport transport;
    ASSERT_EQ(0, channel_->RegisterSendTransport(transport));
    EXPECT_EQ(-1, channel_->RegisterSendTransport(transport));
    // The exclusion holds in the other direction too. The call is refused, so the fixed port
    // number is not a risk of clashing with another process.
    EXPECT_EQ(-1, channel_->SetLocalReceiver(5006, 0, "127.0.0.1"));
    ASSERT_EQ(0, channel_->StartReceive());
    EXPECT_TRUE(channel_->Receiving());
    ASSERT_EQ(0, channel_->StopReceive());
    ASSERT_EQ(0, channel_->DeregisterSendTransport());
}

TEST(VieChannelLoopbackSsrc, OnlyTheLoopbackAddressForcesTheFixedSsrc)
{
    struct Row {
        const char* address;
        bool ipv6;
        bool forced;
    };
    const Row rows[] = {
        {"127.0.0.1", false, true},
        {"127.0.0.10", false, false},
        {"127.0.0.199", false, false},
        {"10.0.0.5", false, false},
        {"::1", true, true},
    };
    std::unique_ptr<ProcessThread, ChannelTestThreadDeleter> thread(ProcessThread::CreateProcessThread());
    for (const Row& row : rows) {
        SCOPED_TRACE(row.address);
        // Each row gets a new channel, so an SSRC forced by one address cannot carry over to the
        // next.
        ViEChannel channel(1, kEngineId, 1, *thread);
        ASSERT_EQ(0, channel.Init());
        if (row.ipv6) {
            // IPv6 has to be enabled before the destination is set, since the address is given in
            // IPv6 form.
            ASSERT_EQ(0, channel.EnableIPv6());
        }
        const uint32_t before = channel.rtp_rtcp()->SSRC();
        ASSERT_EQ(0, channel.SetSendDestination(row.address, 40000, 40001));
        EXPECT_EQ(channel.rtp_rtcp()->SSRC(), row.forced ? 0xFFFFFFFFu : before);
    }
}

TEST(VieChannelSourcePorts, ASourcePortEqualToTheReceivePortOpensNothing)
{
    std::unique_ptr<ProcessThread, ChannelTestThreadDeleter> thread(ProcessThread::CreateProcessThread());
    ViEChannel channel(1, kEngineId, 1, *thread);
    ASSERT_EQ(0, channel.Init());
    const uint16_t port = wexo::test::freeLoopbackPort(true);
    const uint16_t rtcp = wexo::test::freeLoopbackPort(true);
    ASSERT_EQ(0, channel.SetLocalReceiver(port, rtcp, "127.0.0.1"));
    // Binding the receive port once more would fail; the channel does not try.
    EXPECT_EQ(0, channel.SetSendDestination("127.0.0.1", port, rtcp, port, rtcp));

    // Another source port is opened: a port held by someone else fails.
    const int holder = socket(AF_INET, SOCK_DGRAM, 0);
    ASSERT_GE(holder, 0);
    const uint16_t busy = wexo::test::freeLoopbackPort(true);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(busy);
    // Binding to every local address makes the port taken whichever address the channel tries.
    addr.sin_addr.s_addr = htonl(INADDR_ANY);
    ASSERT_EQ(0, bind(holder, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)));
    EXPECT_EQ(-1, channel.SetSendDestination("127.0.0.1", port, rtcp, busy, 0));
    close(holder);

    uint16_t a = 0, b = 0;
    char small[15];
    EXPECT_EQ(-1, channel.GetSourceInfo(a, b, small, sizeof(small)));
}

} // namespace
