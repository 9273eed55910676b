// wexo:sanitize
// Pre-encoded capture: a camera that replays a libx264 file feeds a channel
// encoder with no software encoder, and what reaches the encoder's transport
// decodes in ffmpeg to the file's own pictures; the assembly of pieces
// (overflow, key level bit, size change), the encoder face's answers, and the
// end of pre-encoding by a raw frame or a deregistration.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include "modules/interface/zez_video_api.h"
#include "modules/rtp_rtcp/source/rtp_rtcp_impl.h"
#include "modules/rtp_rtcp/source/rtp_utility.h"
#include "modules/utility/interface/process_thread.h"
#include "modules/video_coding/codecs/codec_factories.h"
#include "modules/video_coding/main/interface/video_coding.h"
#include "platform/camera/preencoded_camera.h"
#include "tests/modules/video_coding/vcm_test_clock.h"
#include "tests/support/test_support.h"
#include "tests/support/video_fakes.h"
#include "tests/video_engine/vie_encoder_tap.h"
#include "tests/video_engine/vie_engine_fixture.h"
#include "video_engine/include/vie_codec.h"
#include "video_engine/vie_input_manager.h"
#include "video_engine/vie_capturer.h"
#include "video_engine/vie_encoder.h"

namespace vie_capturer_preencode_test {

using namespace ruvedor;
using wexo::platform::PreEncodedCamera;
using wexo::test::FakeZezVideo;
using wexo::test::waitFor;
using wexo::test::vie::TapEncoder;
using Bytes = std::vector<uint8_t>;

constexpr int kChannel = 5;
constexpr int kCaptureId = 4097;
// The flags as these tests build them: the low 16 bits come back as the piece's level, bits 16 and
// 17 end a picture, the value starts at bit 18 and bit 24 marks a key frame. So kEnd | 0x0002 |
// 21ull << 18 is a last piece with level 2 and value 21.
constexpr uint64_t kEnd = (1ull << 16) | (1ull << 17);
constexpr uint64_t kKey = 1ull << 24;
// Travels the other way: the caller leaves it clear, and finding it set after the call means that
// a key frame is wanted from the camera.
constexpr uint64_t kKeyRequest = 1ull << 25;

// A ProcessThread comes from a static factory and goes back through its counterpart, so unique_ptr
// must not use plain delete.
struct ThreadDeleter {
    void operator()(ProcessThread* t) const { ProcessThread::DestroyProcessThread(t); }
};

// The encoder's NAL units as its external transport receives them, one per send.
class NalTransport : public Transport {
public:
    // The bytes are copied because the tests compare them long after the sender's call has ended.
    // Returning len reports the packet as sent in full.
    int SendPacket(int, const void* data, int len, uint32_t, uint32_t) override
    {
        std::lock_guard<std::mutex> lock(m);
        const auto* p = static_cast<const uint8_t*>(data);
        nals.emplace_back(p, p + len);
        return len;
    }
    // Control packets are accepted but not kept, so that nals holds media only and the counts
    // below stay exact.
    int SendRTCPPacket(int, const void*, int len) override { return len; }
    size_t Count()
    {
        std::lock_guard<std::mutex> lock(m);
        return nals.size();
    }
    // True when some packet equals nal from its first to its last byte; a packet that merely
    // contains it does not match.
    bool Sent(const Bytes& nal)
    {
        std::lock_guard<std::mutex> lock(m);
        return std::find(nals.begin(), nals.end(), nal) != nals.end();
    }
    // Guards nals, because with raw frames the encoder sends from its own thread while the test is
    // counting.
    std::mutex m;
    std::vector<Bytes> nals;
};

// Encoded images as the capturer hands them over.
class ImageTap : public EncodedImageCallback {
public:
    // Holds copies of everything a callback was given, so that a test can look at a frame after
    // the call. offsets, lengths and levels run in parallel: index f names the same piece in all
    // three.
    struct Image {
        Bytes data;
        std::vector<uint32_t> offsets, lengths;
        std::vector<uint16_t> levels;
        uint32_t frameType, width, height, timeStamp;
        VideoCodecType codecType;
        uint32_t value;
    };
    int32_t Encoded(EncodedImage& image, const CodecSpecificInfo* info, const RTPFragmentationHeader* frag) override
    {
        // Filled in the order of the members; the three empty braces are the vectors that the loop
        // below fills.
        Image i{Bytes(image.buffer, image.buffer + image.length), {}, {}, {}, image.frameType,
                image.encodedWidth, image.encodedHeight, image.timeStamp, info->codecType,
                info->codecSpecific.H264.layerSyncInfo};
        for (uint16_t f = 0; f < frag->fragmentationVectorSize; ++f) {
            i.offsets.push_back(frag->fragmentationOffset[f]);
            i.lengths.push_back(frag->fragmentationLength[f]);
            i.levels.push_back(frag->fragmentationLayer[f]);
        }
        images.push_back(std::move(i));
        return 0;
    }
    std::vector<Image> images;
};

// Keeps the encode sizes in the order they are reported, repeats included, so a size told twice
// would show in the list.
class SizeObserver : public ViECaptureObserver {
public:
    void BrightnessAlarm(int, Brightness) override {}
    void CapturedFrameRate(int, unsigned char) override {}
    void NoPictureAlarm(int, CaptureAlarm) override {}
    void InformExternalEncodeSize(int id, int w, int h) override
    {
        EXPECT_EQ(kCaptureId, id);
        sizes.emplace_back(w, h);
    }
    std::vector<std::pair<int, int>> sizes;
};

// Starts from the module's own H.264 defaults and overrides just the size, rate and bitrates. The
// check is EXPECT because gtest's ASSERT macros cannot be used in a function that returns a value.
VideoCodec H264(uint16_t w, uint16_t h)
{
    VideoCodec c{};
    EXPECT_EQ(0, VideoCodingModule::Codec(kVideoCodecH264, &c));
    c.width = w;
    c.height = h;
    c.maxFramerate = 15;
    c.startBitrateKbps = c.maxBitrateKbps = 300;
    c.minBitrateKbps = 30;
    return c;
}

class PreEncode : public ::testing::Test {
protected:
    static constexpr uint16_t kW = 96, kH = 64;

    // The order matters: the codec factories are installed before an encoder is set up, and the
    // camera is listed before the capturer is created by its id.
    void SetUp() override
    {
        VCMInstallCodecFactories();
        video.cameras.push_back({id, "Pre-encoding camera", 1, 0, {{kW, kH, 15}}});
        capturer.reset(ViECapturer::CreateViECapture(kCaptureId, 1, id.c_str(), static_cast<uint32_t>(id.size()),
                                                     *thread));
        ASSERT_TRUE(capturer);
        encoder = MakeEncoder(kChannel);
        ASSERT_EQ(0, encoder->SetEncoder(codec));
    }
    // The capturer goes first because it may still have the encoder attached. Left to the members'
    // own destruction, which runs in reverse order of declaration, the encoder would be gone
    // before it.
    void TearDown() override
    {
        capturer.reset();
        encoder.reset();
    }

    // Builds an encoder that runs on the fake clock while its RTP module uses a system clock.
    // Every encoder made here sends to the one transport of the fixture, so packets of two
    // encoders would land in the same list.
    std::unique_ptr<TapEncoder> MakeEncoder(int channel)
    {
        ViEEncoder::Parts parts;
        parts.clock = &clock;
        auto* rtp = new ModuleRtpRtcpImpl(channel, 0, false, ModuleRTPUtility::GetSystemClock("/test/rtp"));
        rtp->SetOwnsClock();
        parts.rtp_rtcp = rtp;
        auto e = std::make_unique<TapEncoder>(1, channel, 1, *thread, std::move(parts));
        e->RegisterSendTransport(&transport);
        e->SendRtpRtcpModule()->SetSendingMediaStatus(true);
        return e;
    }

    // One piece as the framework's capture thread hands it on; the flags the
    // module and capturer left in the descriptor come back.
    uint64_t Piece(const Bytes& data, uint64_t flags, uint32_t stamp_ms, int w = kW, int h = kH,
                   const char* name = "H264")
    {
        // The caller's bytes, often a temporary, are const, whereas the framework call is given a
        // writable buffer.
        Bytes copy = data;
        ZezCaptureEncoder enc{name, stamp_ms, static_cast<uint32_t>(copy.size()), flags, 0};
        video.Capture(id, w, h, copy.data(), &enc, 1, 0, 0);
        return enc.flags;
    }

    const std::string id = PreEncodedCamera::deviceId();
    FakeZezVideo video;
    // Declared before the encoder, which keeps working with its address; the same holds for
    // transport below. Moving either one after the encoder would destroy it too early.
    wexo::test::VcmFakeClock clock{10000};
    std::unique_ptr<ProcessThread, ThreadDeleter> thread{ProcessThread::CreateProcessThread()};
    NalTransport transport;
    std::unique_ptr<ViECapturer> capturer;
    std::unique_ptr<TapEncoder> encoder;
    // The same 96x64 at 15 fps that SetUp lists for the camera.
    const VideoCodec codec = H264(kW, kH);
};

// Runs the whole path with real pictures and compares decoded images instead of bitstreams: the
// file is decoded once directly and once from what the transport received.
TEST_F(PreEncode, CameraPicturesReachTheTransportAndDecodeToTheFileItself)
{
    wexo::test::TempDir dir;
    const std::string file = dir.file("in.264");
    // The options make the expected result predictable: keyint equal to min-keyint with scenecut
    // off puts a key frame at 0, 10 and 20, and with no B-frames the decoding order is the display
    // order, so a picture's number in the stream is also its number in the decoder's output.
    const auto made = wexo::test::runOracle(
        "ffmpeg -v error -f lavfi -i testsrc=size=96x64:rate=15 -frames:v 30 -c:v libx264 -bf 0 "
        "-x264-params keyint=10:min-keyint=10:scenecut=0 -pix_fmt yuv420p -f h264 " +
        wexo::test::shellQuote(file));
    ASSERT_EQ(0, made.exitCode);
    PreEncodedCamera camera;
    std::string error;
    ASSERT_TRUE(camera.load(file, &error)) << error;

    EXPECT_EQ(-1, capturer->PreEncodeToViEEncoder(codec, *encoder, kChannel));   // not capturing
    ASSERT_EQ(0, capturer->Start());
    ASSERT_EQ(0, capturer->PreEncodeToViEEncoder(codec, *encoder, kChannel));
    // A pre-encoding encoder counts as registered although it is not in the list of raw-frame
    // callbacks. Registered with a count of 0 is therefore how these tests recognise pre-encoding.
    EXPECT_TRUE(capturer->IsFrameCallbackRegistered(encoder.get()));
    EXPECT_EQ(0, capturer->NumberOfRegisteredFrameCallbacks());
    auto other = MakeEncoder(kChannel + 1);
    ASSERT_EQ(0, other->SetEncoder(codec));
    EXPECT_EQ(-1, capturer->PreEncodeToViEEncoder(codec, *other, kChannel + 1));   // already encoding

    // File numbers of the delivered pictures, one for each end-of-picture flag. They need not be
    // consecutive, since the camera may skip forward.
    std::vector<uint32_t> sent;
    for (int n = 0; n < 30; ++n)
        ASSERT_TRUE(camera.deliverNext([&](PreEncodedCamera::Piece& p) {
            if (p.flags & PreEncodedCamera::kEndOfPicture)
                sent.push_back(p.picture);
            ZezCaptureEncoder enc{PreEncodedCamera::kCodec, p.stampMs, p.length, p.flags, 0};
            int w = kW, h = kH;
            video.Capture(id, w, h, p.data, &enc, 1, 0, 0);
            // Hands the flags back to the camera. A key request set during Capture would be lost
            // without this line, and it has to come after the call.
            p.flags = enc.flags;
        }));
    ASSERT_EQ(30u, sent.size());
    // The encoder sent each picture, key frames exactly where the file has IDRs.
    const auto types = encoder->takeTypes();
    // The sizes must agree before the loop indexes both lists with the same i.
    ASSERT_EQ(sent.size(), types.size());
    for (size_t i = 0; i < sent.size(); ++i)
        EXPECT_EQ(camera.isKey(sent[i]) ? kVideoFrameKey : kVideoFrameDelta, types[i]) << i;
    // Rebuilds an H.264 byte stream by putting a start code before each unit. The length 4 is
    // needed because the literal begins with zero bytes and would otherwise end up as an empty
    // string.
    std::string stream;
    for (const auto& nal : transport.nals)
        stream += std::string("\0\0\0\1", 4) + std::string(nal.begin(), nal.end());
    ASSERT_TRUE(wexo::test::writeFile(dir.file("out.264"), stream));
    // Lists one checksum per decoded picture. framemd5 prints header lines starting with '#', then
    // a line per picture whose last field is the hash, so the text after the last space is taken.
    auto md5s = [&](const std::string& path) {
        const auto r = wexo::test::runOracle("ffmpeg -v error -i " + wexo::test::shellQuote(path) +
                                             " -f framemd5 -");
        EXPECT_EQ(0, r.exitCode);
        std::vector<std::string> sums;
        std::istringstream lines(r.out);
        for (std::string line; std::getline(lines, line);)
            if (!line.empty() && line[0] != '#')
                sums.push_back(line.substr(line.rfind(' ') + 1));
        return sums;
    };
    const auto original = md5s(file), received = md5s(dir.file("out.264"));
    ASSERT_EQ(30u, original.size());
    // A key request skips to the next IDR, so the pictures sent are a clean selection of the file's.
    ASSERT_EQ(sent.size(), received.size());
    // With a skip, sent might begin 0, 10: the second received picture is then compared with the
    // file's picture 10, not with picture 1.
    for (size_t i = 0; i < sent.size(); ++i)
        EXPECT_EQ(original[sent[i]], received[i]) << i;
}

TEST_F(PreEncode, AssemblyOverflowKeyLevelAndSizeChange)
{
    SizeObserver observer;
    ASSERT_EQ(0, capturer->RegisterObserver(observer));
    ASSERT_EQ(0, capturer->Start());
    ASSERT_EQ(0, capturer->PreEncodeToViEEncoder(codec, *encoder, kChannel));
    ImageTap tap;
    // Takes the encoder's place as receiver of the finished frames. It has to follow the
    // attachment, because without the camera's encoder this call is refused with -7.
    ASSERT_EQ(0, capturer->RegisterEncodeCompleteCallback(&tap));
    // 16 * 16 * 3 = 768: two pieces of 300 bytes fit, a third would make 900.
    const int w = 16, h = 16;   // room for 768 bytes
    const Bytes a(300, 0xA1), b(300, 0xB2), c(300, 0xC3), d(10, 0xD4);

    Piece(a, kKey | 0x0005 | 9ull << 18, 2000, w, h);
    Piece(b, kKey | 0x0006, 2000, w, h);
    // None of the three pieces carries an end flag, so the frame comes out because of the overflow
    // alone.
    Piece(c, kKey | 0x0007, 2000, w, h);   // overflows: ends the frame without it
    ASSERT_EQ(1u, tap.images.size());
    {
        const auto& i = tap.images[0];
        Bytes want = a;
        want.insert(want.end(), b.begin(), b.end());
        EXPECT_EQ(want, i.data);
        EXPECT_EQ((std::vector<uint32_t>{0, 300}), i.offsets);
        EXPECT_EQ((std::vector<uint32_t>{300, 300}), i.lengths);
        // 0x0005 with bit 6 (0x40) added gives 0x0045; the second piece keeps its 0x0006 although
        // it is marked as key too.
        EXPECT_EQ((std::vector<uint16_t>{0x0045, 0x0006}), i.levels);   // bit 6 on the first piece of a key frame
        EXPECT_EQ(kKeyFrame, i.frameType);
        EXPECT_EQ(kVideoCodecH264, i.codecType);   // the pre-encoded codec's type
        // The first piece carried 9 here, so a result of 9 would mean that the value was taken
        // from the wrong piece.
        EXPECT_EQ(0u, i.value);   // the value of the overflowing piece's flags
        // Milliseconds become ticks of the 90 kHz RTP clock: 2000 * 90 = 180000.
        EXPECT_EQ(2000u * 90, i.timeStamp);
    }
    // Frame data of exactly d shows that the 300 bytes of the overflowing piece were not carried
    // over. Without the key flag the level stays 0x0002.
    Piece(d, kEnd | 0x0002 | 21ull << 18, 2066, w, h);
    ASSERT_EQ(2u, tap.images.size());
    EXPECT_EQ(d, tap.images[1].data);
    EXPECT_EQ(kDeltaFrame, tap.images[1].frameType);
    EXPECT_EQ((std::vector<uint16_t>{0x0002}), tap.images[1].levels);
    EXPECT_EQ(21u, tap.images[1].value);

    // A new size drops the half frame and is reported once.
    Piece(a, 0, 2133, w, h);
    // The 300 bytes of a are still waiting at 16x16 when this piece arrives at 32x16, and they
    // must not appear in the next image.
    Piece(b, 0, 2133, 32, 16);
    Piece(c, kEnd, 2133, 32, 16);
    Piece(d, kEnd, 2200, 32, 16);
    ASSERT_EQ(4u, tap.images.size());
    Bytes want = b;
    want.insert(want.end(), c.begin(), c.end());
    EXPECT_EQ(want, tap.images[2].data);
    EXPECT_EQ(32u, tap.images[2].width);
    // Four sizes would be wrong here: the later pieces at an unchanged size add no entry.
    EXPECT_EQ((std::vector<std::pair<int, int>>{{16, 16}, {32, 16}}), observer.sizes);

    // The codec type follows the piece's codec name.
    const struct {
        const char* name;
        VideoCodecType type;
    } names[] = {{"H264-SVC", kVideoCodecH264}, {"AV1", kVideoCodecAV1}, {"VP8", kVideoCodecNone}, {"", kVideoCodecNone}};
    // An unknown or empty name still yields an image, just with kVideoCodecNone. The stamp grows
    // with the number of images, from 2304 on, so no two frames share one.
    for (const auto& n : names) {
        Piece(d, kEnd, 2300 + static_cast<uint32_t>(tap.images.size()), 32, 16, n.name);
        EXPECT_EQ(n.type, tap.images.back().codecType) << n.name;
    }
    // The observer is a local and dies before TearDown destroys the capturer, so it has to be
    // taken out first.
    capturer->DeRegisterObserver();
}

// Checks the answers twice, before and after the camera's encoder is attached, because several
// calls change from -7 to 0 with it.
TEST_F(PreEncode, EncoderFaceForwardsKeyRequestsAndRefusesOthers)
{
    // Without the camera's encoder interface.
    const VideoFrameType key[4] = {kKeyFrame, kKeyFrame, kKeyFrame, kKeyFrame};
    const VideoFrameType delta[4] = {kDeltaFrame, kDeltaFrame, kDeltaFrame, kDeltaFrame};
    RawImage image;
    ImageTap tap;
    EXPECT_EQ(-7, capturer->SetRates(300, 15));
    EXPECT_EQ(-7, capturer->SetChannelParameters(5, 40));
    EXPECT_EQ(-7, capturer->Encode(image, nullptr, key));
    EXPECT_EQ(-7, capturer->RegisterEncodeCompleteCallback(&tap));
    EXPECT_EQ(-1, capturer->InitEncode(&codec, 1, 1200));
    EXPECT_EQ(-1, capturer->CodecConfigParameters(nullptr, 0));
    EXPECT_EQ(-2, capturer->GetEncodeSpeed(nullptr));
    // The answer is an empty string, not null, so callers may print it.
    EXPECT_STREQ("", capturer->GetEncodeType());

    ASSERT_EQ(0, capturer->Start());
    ASSERT_EQ(0, capturer->PreEncodeToViEEncoder(codec, *encoder, kChannel));
    ASSERT_EQ(0, capturer->RegisterEncodeCompleteCallback(&tap));
    // Attaching asked the camera for a key frame; the next piece carries the request once.
    EXPECT_TRUE(Piece({0x65, 1}, kKey | kEnd, 3000) & kKeyRequest);
    EXPECT_FALSE(Piece({0x41, 1}, kEnd, 3066) & kKeyRequest);
    // A delta request is turned down with -4 and must leave no trace: the next piece comes back
    // without the request bit.
    EXPECT_EQ(-4, capturer->Encode(image, nullptr, delta));
    EXPECT_FALSE(Piece({0x41, 2}, kEnd, 3133) & kKeyRequest);
    // Asking for a key frame succeeds although the image is empty, and the request waits for the
    // next piece, whatever type that piece has.
    EXPECT_EQ(0, capturer->Encode(image, nullptr, key));
    EXPECT_TRUE(Piece({0x41, 3}, kEnd, 3200) & kKeyRequest);
    EXPECT_EQ(0, capturer->SetRates(300, 15));
    EXPECT_EQ(0, capturer->SetChannelParameters(5, 40));
    // Four pieces gave four images; the Encode calls produced none of their own.
    EXPECT_EQ(4u, tap.images.size());
}

TEST_F(PreEncode, RawFrameEndsPreEncodingAndTheEncoderGetsFramesAgain)
{
    ASSERT_EQ(0, capturer->Start());
    ASSERT_EQ(0, capturer->PreEncodeToViEEncoder(codec, *encoder, kChannel));
    // The first byte is an H.264 unit header: 0x65 & 0x1F is 5, an IDR slice, while the 0x41 used
    // further down gives 1, a non-IDR slice.
    Piece({0x65, 1}, kKey | kEnd, 3000);
    // No wait is needed, as a pre-encoded piece has reached the transport by the time Capture
    // returns.
    EXPECT_EQ(1u, transport.Count());
    EXPECT_TRUE(transport.Sent({0x65, 1}));
    auto raw = wexo::test::SyntheticI420(kW, kH, 1);
    int w = kW, h = kH;
    // The null encoder descriptor is what makes this a raw picture.
    video.Capture(id, w, h, raw.data(), nullptr, 1, 0, 0);
    // The switch back is polled for, since it does not have to be finished when Capture returns.
    ASSERT_TRUE(waitFor([&] { return capturer->NumberOfRegisteredFrameCallbacks() == 1; }));
    EXPECT_TRUE(capturer->IsFrameCallbackRegistered(encoder.get()));
    // The software encoder now codes the raw frames; camera pieces are dropped.
    // (The raw frame's own packets may still be arriving from the encoder's
    // thread, so the piece is looked for by its bytes, not by a count.)
    Piece({0x41, 1}, kEnd, 3066);
    EXPECT_FALSE(transport.Sent({0x41, 1}));
    const size_t before = transport.Count();
    // Up to six more pictures are offered, with a second's wait for each, because the encoder need
    // not answer every picture with a packet. The loop ends at the first new one.
    for (int n = 2; n < 8 && transport.Count() == before; ++n) {
        raw = wexo::test::SyntheticI420(kW, kH, n);
        w = kW, h = kH;
        video.Capture(id, w, h, raw.data(), nullptr, 1, 0, 0);
        waitFor([&] { return transport.Count() > before; }, 1000);
    }
    EXPECT_GT(transport.Count(), before);
    // Asked again at the end, in case the dropped piece had been queued and sent along with the
    // later frames.
    EXPECT_FALSE(transport.Sent({0x41, 1}));
}

TEST_F(PreEncode, DeregisteringTheEncoderEndsPreEncodingWithoutReconnecting)
{
    ASSERT_EQ(0, capturer->Start());
    ASSERT_EQ(0, capturer->PreEncodeToViEEncoder(codec, *encoder, kChannel));
    EXPECT_EQ(0, capturer->DeregisterFrameCallback(encoder.get()));
    EXPECT_FALSE(capturer->IsFrameCallbackRegistered(encoder.get()));
    // Unlike after a raw frame, the encoder is not put back among the raw-frame callbacks: the
    // caller wanted it gone.
    EXPECT_EQ(0, capturer->NumberOfRegisteredFrameCallbacks());
    Piece({0x65, 1}, kKey | kEnd, 3000);
    EXPECT_EQ(0u, transport.Count());
    // Free again for another encoder.
    EXPECT_EQ(0, capturer->PreEncodeToViEEncoder(codec, *encoder, kChannel));
}

// Through the engine: a send codec the camera delivers encoded hands the
// encoder over to it, another one takes it back.
TEST(PreEncodeEngine, SendCodecChangesStartAndEndPreEncoding)
{
    FakeZezVideo video;
    const std::string id = PreEncodedCamera::deviceId();
    video.cameras.push_back({id, "Pre-encoding camera", 1, 0, {{96, 64, 15}}});
    VCMInstallCodecFactories();
    wexo::test::vie::Engine e;
    // GetInterface takes a reference that the Release at the end gives back.
    ViECodec* codec = ViECodec::GetInterface(e.engine);
    const int channel = e.Channel();
    int camera = -1;
    ASSERT_EQ(0, e.capture->AllocateCaptureDevice(id.c_str(), static_cast<unsigned>(id.size()), camera));
    ASSERT_EQ(0, e.capture->StartCapture(camera));
    // Asks for the size and rate the camera offers, so that the codec type is the one thing that
    // differs between the calls.
    auto send = [&](VideoCodecType type) {
        VideoCodec c{};
        EXPECT_EQ(0, VideoCodingModule::Codec(type, &c));
        c.width = 96;
        c.height = 64;
        c.maxFramerate = 15;
        c.startBitrateKbps = c.maxBitrateKbps = 300;
        return codec->SetSendCodec(channel, c);
    };
    ASSERT_EQ(0, send(kVideoCodecI420));
    ASSERT_EQ(0, e.capture->ConnectCaptureDevice(camera, channel));
    // {raw-frame callbacks, encoder connected}
    auto state = [&] {
        // The starting pair matches none of the expected states, so a lookup that never runs the
        // lambda fails the test.
        std::pair<int, bool> r{-1, false};
        e.WithChannel(channel, [&](ViEChannel*, ViEEncoder* encoder) {
            // The scoped access to the input manager has to live as long as the capturer pointer
            // obtained from it is used.
            ViEInputManagerScoped is(*e.shared().input_manager());
            ViECapturer* capturer = is.Capture(camera);
            r = {capturer->NumberOfRegisteredFrameCallbacks(), capturer->IsFrameCallbackRegistered(encoder)};
        });
        return r;
    };
    EXPECT_EQ(std::make_pair(1, true), state());
    ASSERT_EQ(0, send(kVideoCodecH264));
    // The count falls to 0 while the encoder stays connected: the codec change alone moved it from
    // raw frames to pre-encoding.
    EXPECT_EQ(std::make_pair(0, true), state());
    ASSERT_EQ(0, send(kVideoCodecI420));
    EXPECT_EQ(std::make_pair(1, true), state());
    // Connected while the send codec is one the camera encodes: pre-encoded at once.
    ASSERT_EQ(0, e.capture->DisconnectCaptureDevice(channel));
    ASSERT_EQ(0, send(kVideoCodecH264));
    ASSERT_EQ(0, e.capture->ConnectCaptureDevice(camera, channel));
    EXPECT_EQ(std::make_pair(0, true), state());
    ASSERT_EQ(0, e.capture->DisconnectCaptureDevice(channel));
    // The count is 0 here and in the state before, so it is the second member that shows the
    // disconnection.
    EXPECT_EQ(std::make_pair(0, false), state());
    codec->Release();
}

} // namespace vie_capturer_preencode_test
