// wexo:sanitize
// The codec database: the codec list, send-codec registration and history,
// implementation choice by availability through stand-in factories, the
// encode-speed core correction, external codecs, and I420 end to end through
// the database and the generic coder.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "modules/video_coding/codecs/i420/i420.h"
#include "modules/video_coding/main/source/codec_database.h"
#include "tests/modules/video_coding/codec_factories_scope.h"
#include "tests/modules/video_coding/vcm_test_clock.h"

using namespace ruvedor;
using wexo::test::VcmFakeClock;

namespace {

// A stub whose overrides all report success without touching their input. The name given at
// construction is the one thing that tells two instances apart, and EncoderName reads it back to
// learn which factory ran.
class NamedEncoder : public VideoEncoder {
public:
    // Stores the pointer, not a copy of the text, so the string must outlive the encoder. String
    // literals satisfy that.
    explicit NamedEncoder(const char* name) : name(name) {}
    int32_t InitEncode(const VideoCodec*, int, uint32_t) override { return 0; }
    int32_t Encode(const RawImage&, const CodecSpecificInfo*, const VideoFrameType*) override { return 0; }
    int32_t RegisterEncodeCompleteCallback(EncodedImageCallback*) override { return 0; }
    int32_t Release() override { return 0; }
    int32_t SetChannelParameters(uint32_t, int) override { return 0; }
    int32_t SetRates(uint32_t, uint32_t) override { return 0; }
    int32_t SetQP(VideoCodecQpMode) override { return 0; }
    const char* GetEncodeType() override { return name; }
    // The fixed 100 is the uncorrected speed that the core correction scales in
    // EncodeSpeedCorrectedForCores, so changing it changes the expected speeds there.
    int32_t GetEncodeSpeed(const char*) override { return 100; }
    const char* name;
};

// Accepts each call and decodes nothing; its existence is enough to make a decoder count as
// available or to be registered as an external one.
class NamedDecoder : public VideoDecoder {
public:
    int32_t InitDecode(const VideoCodec*, int) override { return 0; }
    int32_t Decode(const EncodedImage&, bool, const RTPFragmentationHeader*, const CodecSpecificInfo*,
                   int64_t) override
    {
        return 0;
    }
    int32_t RegisterDecodeCompleteCallback(DecodedImageCallback*) override { return 0; }
    int32_t Release() override { return 0; }
    int32_t Reset() override { return 0; }
};

// The factory lambdas capture nothing, so they read these globals at the moment they are called.
// FactoryScope sets all four on construction but does not reset them when it ends; only the
// factory table is put back.
bool g_x264 = false;
bool g_libaom = false;
bool g_dav1d = false;
uint32_t g_cores = 8;

// Builds a table in which openh264 is present in every case, while the x264, libaom and dav1d
// factories return null when their flag is off. A null result is how a factory says that its
// implementation is unavailable.
VCMCodecFactories StandIns()
{
    VCMCodecFactories f;
    // The cast makes the lambda return VideoEncoder*. Without it the deduced return type would be
    // NamedEncoder*.
    f.openH264Encoder = [] { return static_cast<VideoEncoder*>(new NamedEncoder("openh264")); };
    f.x264Encoder = [] { return g_x264 ? static_cast<VideoEncoder*>(new NamedEncoder("x264")) : nullptr; };
    f.libaomEncoder = [] { return g_libaom ? static_cast<VideoEncoder*>(new NamedEncoder("libaom")) : nullptr; };
    f.dav1dDecoder = [] { return g_dav1d ? static_cast<VideoDecoder*>(new NamedDecoder()) : nullptr; };
    f.numberOfCores = [] { return g_cores; };
    return f;
}

// Installs the stand-in factories for one test and puts back the table it found.
struct FactoryScope {
    explicit FactoryScope(bool x264 = false, bool libaom = false, bool dav1d = false, uint32_t cores = 8)
    {
        g_x264 = x264;
        g_libaom = libaom;
        g_dav1d = dav1d;
        g_cores = cores;
        VCMCodecFactories f = StandIns();
        VCMSetCodecFactories(&f);
    }
    wexo::test::CodecFactoriesScope saved{nullptr};
};

// Creates an encoder just to learn which implementation was picked, then frees it. It returns
// "none" when CreateEncoder yields null, so tests can compare plain strings in both cases.
std::string EncoderName(VideoCodecType type, const char* impl)
{
    VCMGenericEncoder* e = VCMCodecDataBase::CreateEncoder(type, false, impl);
    if (!e)
        return "none";
    // The name is copied into a string before anything is deleted. The generic encoder and the
    // encoder it wraps are freed separately, and the wrapped one goes first because it is reached
    // through e.
    std::string name = e->GetEncodeType();
    delete &e->Encoder();
    delete e;
    return name;
}

} // namespace

TEST(VcmCodecDataBase, CodecListDefaults)
{
    // One expected entry of the codec list. Note that qpMax comes before qpMin in the
    // initialisers.
    struct Row {
        VideoCodecType type;
        const char* name;
        uint8_t pt;
        uint32_t start, max, qpMax, qpMin;
    };
    // Row order is the list index, so reordering the database's list breaks this test. The I420
    // rate is that of raw 12-bit pixels: 352 x 288 x 12 x 30 / 1000 = 36495.36, cut to 36495
    // kbit/s.
    const Row rows[] = {
        {kVideoCodecI420, "I420", 114, 36495, 36495, 0, 0},     {kVideoCodecH264, "H264", 121, 100, 0, 36, 20},
        {kVideoCodecH264SVC, "H264-SVC", 125, 100, 0, 36, 20}, {kVideoCodecH265, "H265", 120, 100, 0, 40, 20},
        {kVideoCodecH263, "H263-1998", 117, 100, 0, 0, 0},     {kVideoCodecAV1, "AV1", 119, 100, 0, 0, 0},
        {kVideoCodecMJPEG, "JPEG", 26, 100, 0, 75, 75},
    };
    ASSERT_EQ(VCMCodecDataBase::NumberOfCodecs(), 7);
    for (uint8_t i = 0; i < 7; ++i) {
        VideoCodec c;
        ASSERT_EQ(VCMCodecDataBase::Codec(i, &c), 0);
        EXPECT_EQ(c.codecType, rows[i].type);
        EXPECT_STREQ(c.payloadName, rows[i].name);
        EXPECT_EQ(c.payloadType, rows[i].pt);
        EXPECT_EQ(c.startBitrateKbps, rows[i].start);
        EXPECT_EQ(c.maxBitrateKbps, rows[i].max);
        EXPECT_EQ(c.qpMax, rows[i].qpMax);
        EXPECT_EQ(c.qpMin, rows[i].qpMin);
        EXPECT_EQ(c.width, 352);
        EXPECT_EQ(c.height, 288);
        EXPECT_EQ(c.minBitrateKbps, 30u);
        EXPECT_EQ(c.maxFramerate, 30);
        VideoCodec byType;
        ASSERT_EQ(VCMCodecDataBase::Codec(rows[i].type, &byType), 0);
        // Compares whole structures byte by byte, including any padding and the codec-specific
        // part, so lookup by index and lookup by type must fill every byte alike.
        EXPECT_EQ(std::memcmp(&byType, &c, sizeof(c)), 0);
    }
    VideoCodec c;
    ASSERT_EQ(VCMCodecDataBase::Codec(1, &c), 0);
    EXPECT_EQ(c.codecSpecific.H264.profile, 66u);
    EXPECT_EQ(c.codecSpecific.H264.level, 31u);
    EXPECT_EQ(c.codecSpecific.H264.h264Reserved, 2u);
    EXPECT_EQ(c.codecSpecific.H264.temporalLayers, 1);
    // Index 7 is one past the last of the seven entries. A type that is not in the list and a null
    // output pointer give the same error.
    EXPECT_EQ(VCMCodecDataBase::Codec(7, &c), kVcmParameterError);
    EXPECT_EQ(VCMCodecDataBase::Codec(kVideoCodecVP9, &c), kVcmParameterError);
    EXPECT_EQ(VCMCodecDataBase::Codec(0, nullptr), kVcmParameterError);
}

TEST(VcmCodecDataBase, SendCodecRegistrationAndHistory)
{
    VCMCodecDataBase db;
    VideoCodec c{};
    c.codecType = kVideoCodecI420;
    c.payloadType = 114;
    c.width = 640;
    c.height = 480;
    c.maxFramerate = 30;
    c.startBitrateKbps = 500;
    ASSERT_EQ(db.RegisterSendCodec(&c, 1, 0), 0);
    // Registration alone records the settings; SendCodec has nothing to report until SetEncoder
    // has made an encoder. The history can already be queried, as the next call shows, and that
    // call refills c.
    EXPECT_EQ(db.SendCodec(&c), kVcmUninitialized);   // no encoder yet
    EXPECT_EQ(db.GetRegisteredCdc(kVideoCodecI420, &c), 0);
    EXPECT_EQ(c.maxBitrateKbps, 9216u);   // 640 x 480 x 30 / 1000

    // Each bad case starts again from the valid c, so just one field is wrong at a time and the
    // error can be put down to that field.
    VideoCodec bad = c;
    bad.payloadType = 0;
    EXPECT_EQ(db.RegisterSendCodec(&bad, 1, 0), kVcmParameterError);
    bad = c;
    bad.startBitrateKbps = 1000001;
    EXPECT_EQ(db.RegisterSendCodec(&bad, 1, 0), kVcmParameterError);
    bad = c;
    bad.codecType = kVideoCodecNone;
    EXPECT_EQ(db.RegisterSendCodec(&bad, 1, 0), kVcmParameterError);
    // A null codec gives kVcmUninitialized, unlike the invalid field values above, which give
    // kVcmParameterError.
    EXPECT_EQ(db.RegisterSendCodec(nullptr, 1, 0), kVcmUninitialized);

    // 121, 119, 121, 125 keep 121, 119, 125; 114 then drops the oldest.
    VCMCodecDataBase h;
    const std::pair<uint8_t, VideoCodecType> regs[] = {
        {121, kVideoCodecH264}, {119, kVideoCodecAV1}, {121, kVideoCodecH264}, {125, kVideoCodecH264SVC}};
    for (auto [pt, type] : regs) {
        VideoCodec r = c;
        r.payloadType = pt;
        r.codecType = type;
        ASSERT_EQ(h.RegisterSendCodec(&r, 1, 0), 0);
    }
    EXPECT_EQ(h.GetRegisteredCdc(kVideoCodecH264, &c), 0);
    EXPECT_EQ(c.payloadType, 121);
    // Starts from the stored H264 settings and changes payload type and codec type, which makes a
    // fourth distinct entry for a history that holds three.
    VideoCodec r = c;
    r.payloadType = 114;
    r.codecType = kVideoCodecI420;
    h.RegisterSendCodec(&r, 1, 0);
    // H264 is dropped although 121 was registered again after 119. Repeating a registration
    // therefore does not make an entry newer: its first registration decides its age.
    EXPECT_EQ(h.GetRegisteredCdc(kVideoCodecH264, &c), kVcmNoCodecRegistered);
    for (VideoCodecType t : {kVideoCodecAV1, kVideoCodecH264SVC, kVideoCodecI420})
        EXPECT_EQ(h.GetRegisteredCdc(t, &c), 0) << t;
}

TEST(VcmCodecDataBase, ImplementationChosenByAvailability)
{
    {
        // The inner braces matter: this scope must end and restore the table before the next block
        // installs its own. With the default arguments only openh264 can be created.
        FactoryScope none;
        EXPECT_EQ(EncoderName(kVideoCodecH264, nullptr), "openh264");
        // Asking for an unavailable implementation falls back to another one for H264. AV1 has no
        // fallback here, so the next line gets no encoder at all.
        EXPECT_EQ(EncoderName(kVideoCodecH264, "X264"), "openh264");
        EXPECT_EQ(EncoderName(kVideoCodecAV1, "libaom"), "none");
        EXPECT_FALSE(VCMCodecDataBase::IsEncoderImplSupported(kVideoCodecH264, "x264"));
        EXPECT_FALSE(VCMCodecDataBase::IsEncoderImplSupported(kVideoCodecH264, "libaom"));
        EXPECT_TRUE(VCMCodecDataBase::IsEncoderImplSupported(kVideoCodecH264SVC, "OpenH264"));
    }
    {
        FactoryScope all(true, true, true);
        // With no name given, x264 wins over openh264 when both are available; naming openh264
        // overrides that preference. The mixed-case spellings below show that names match
        // regardless of case.
        EXPECT_EQ(EncoderName(kVideoCodecH264, nullptr), "x264");
        EXPECT_EQ(EncoderName(kVideoCodecH264, "openh264"), "openh264");
        EXPECT_EQ(EncoderName(kVideoCodecH264SVC, "OPENH264"), "openh264");
        EXPECT_EQ(EncoderName(kVideoCodecAV1, nullptr), "libaom");
        EXPECT_EQ(EncoderName(kVideoCodecH265, nullptr), "none");   // only through the framework
        EXPECT_TRUE(VCMCodecDataBase::IsEncoderImplSupported(kVideoCodecH264, "x264"));
        // The name check is not symmetric between types: with everything available, libaom is
        // accepted for H264, but x264 is refused for AV1.
        EXPECT_TRUE(VCMCodecDataBase::IsEncoderImplSupported(kVideoCodecH264, "libaom"));
        EXPECT_TRUE(VCMCodecDataBase::IsEncoderImplSupported(kVideoCodecAV1, "LibAom"));
        EXPECT_FALSE(VCMCodecDataBase::IsEncoderImplSupported(kVideoCodecAV1, "x264"));
        EXPECT_FALSE(VCMCodecDataBase::IsEncoderImplSupported(kVideoCodecI420, "libaom"));
        EXPECT_TRUE(VCMCodecDataBase::IsDecoderSupported(kVideoCodecAV1));
    }
    // Nothing registered: only I420 works.
    wexo::test::CodecFactoriesScope none(nullptr);
    // These checks run after both blocks have closed, under an empty table that lasts to the end
    // of the test.
    EXPECT_TRUE(VCMCodecDataBase::IsEncoderSupported(kVideoCodecI420));
    EXPECT_TRUE(VCMCodecDataBase::IsDecoderSupported(kVideoCodecI420));
    for (VideoCodecType t : {kVideoCodecH264, kVideoCodecH264SVC, kVideoCodecH265, kVideoCodecH263, kVideoCodecAV1,
                             kVideoCodecMJPEG, kVideoCodecVP8}) {
        EXPECT_FALSE(VCMCodecDataBase::IsEncoderSupported(t)) << t;
        EXPECT_FALSE(VCMCodecDataBase::IsDecoderSupported(t)) << t;
    }
}

TEST(VcmCodecDataBase, EncodeSpeedCorrectedForCores)
{
    struct Case {
        bool libaom, dav1d;
        uint32_t cores;
        const char* impl;
        int32_t speed;
    };
    // The speed scales with the core count relative to 8, in whole numbers: 100 x 12 / 8 = 150,
    // and 100 x 9 / 8 = 112.5 gives 112. The -1 rows each break one condition: no dav1d, a name
    // other than libaom, no libaom, or no name.
    const Case cases[] = {
        {true, true, 8, "libaom", 100}, {true, true, 12, "libaom", 150}, {true, true, 9, "LIBAOM", 112},
        {true, false, 12, "libaom", -1}, {true, true, 12, "x264", -1},    {false, true, 12, "libaom", -1},
        {true, true, 12, nullptr, -1},
    };
    for (const Case& c : cases) {
        // A fresh scope per row sets the flags before the call and restores the table before the
        // next row.
        FactoryScope scope(false, c.libaom, c.dav1d, c.cores);
        // The file need not exist, because the stub encoder ignores the path and returns its fixed
        // speed.
        EXPECT_EQ(VCMCodecDataBase::GetEncodeSpeed(kVideoCodecAV1, c.impl, "/nonexistent.ivf"), c.speed)
            << c.cores << " " << (c.impl ? c.impl : "(none)");
    }
}

TEST(VcmCodecDataBase, ExternalEncoderAndNameCut)
{
    VcmFakeClock clock;
    VCMCodecDataBase db;
    VCMEncodedFrameCallback callback(&clock);
    // Handed over as a raw pointer and not deleted by the test, since deregistering it below does
    // that.
    auto* ext = new NamedEncoder("external");
    const std::string longName(40, 'n');
    db.RegisterExternalEncoder(ext, longName.c_str(), 99, false);
    VideoCodec c{};
    c.codecType = kVideoCodecH264;
    c.payloadType = 99;
    c.width = 320;
    c.height = 240;
    c.maxFramerate = 15;
    c.startBitrateKbps = 200;
    // Payload type 99 links these settings to the external encoder registered above, so the two
    // values must agree.
    ASSERT_EQ(db.RegisterSendCodec(&c, 1, 1200), 0);
    VCMGenericEncoder* e = db.SetEncoder(&c, &callback);
    ASSERT_NE(e, nullptr);
    // Comparing addresses proves that the generic encoder wraps the registered object itself
    // rather than one made by a factory.
    EXPECT_EQ(&e->Encoder(), ext);
    EXPECT_EQ(db.SetEncoder(&c, &callback), e);   // kept
    VideoCodec sent;
    ASSERT_EQ(db.SendCodec(&sent), 0);
    EXPECT_EQ(db.SendCodec(), kVideoCodecH264);
    // Set by the call below to tell whether the removed encoder belonged to the current send
    // codec. Afterwards ext is gone, so neither it nor the encoder reached through e may be used.
    bool wasSendCodec = false;
    EXPECT_EQ(db.DeRegisterExternalEncoder(99, wasSendCodec), 0);   // deletes ext
    EXPECT_TRUE(wasSendCodec);
    EXPECT_EQ(db.SendCodec(), kVideoCodecNone);

    VCMCodecDataBase names;
    names.RegisterExternalDecoder(new NamedDecoder(), longName.c_str(), 98, true);
    VideoCodec rc{};
    rc.codecType = kVideoCodecH264;
    rc.payloadType = 98;
    rc.width = 320;
    rc.height = 240;
    // The order is decoder first, then receive settings under the same payload type 98, then
    // SetDecoder, which looks the decoder up by that number.
    ASSERT_EQ(names.RegisterReceiveCodec(&rc, 1, false), 0);
    VCMTiming timing(&clock);
    VCMDecodedFrameCallback decoded(0, timing, &clock);
    VCMGenericDecoder* d = names.SetDecoder(98, decoded);
    ASSERT_NE(d, nullptr);
    EXPECT_TRUE(d->External());
    VideoCodec got;
    ASSERT_EQ(names.ReceiveCodec(&got), 0);
    EXPECT_EQ(got.codecType, kVideoCodecNone);   // an external decoder's settings say only the sizes and rates
    EXPECT_EQ(got.width, 320);
    EXPECT_TRUE(names.RenderTiming());
    EXPECT_EQ(names.SetDecoder(97, decoded), nullptr);   // unknown payload type
    EXPECT_EQ(names.DeRegisterReceiveCodec(97), kVcmParameterError);
}

namespace {

// Stands at both ends of the chain, as packetizer after the encoder and as renderer after the
// decoder, so one object holds both byte sequences for comparison.
struct Capture : public VCMPacketizationCallback, public VCMReceiveCallback {
    int32_t SendData(FrameType type, uint8_t pt, uint32_t ts, const uint8_t* data, uint32_t size,
                     const RTPFragmentationHeader*, const RTPVideoHeader* header, uint16_t, bool, int) override
    {
        sentType = type;
        sentPt = pt;
        sentTs = ts;
        sentHeader = header != nullptr;
        // The bytes are copied because the data pointer belongs to the caller and the test looks
        // at them after the call has returned.
        sent.assign(data, data + size);
        return 0;
    }
    int32_t SendEncodedFrame(const EncodedImage&, FrameType, uint8_t, uint32_t, const RTPFragmentationHeader*,
                             const RTPVideoHeader*, int) override
    {
        return 0;
    }
    int32_t FrameToRender(VideoFrame& f) override
    {
        rendered.assign(f.buffer, f.buffer + f.length);
        renderedW = f.width;
        renderedH = f.height;
        renderedTs = f.timeStamp;
        return 0;
    }
    // The starting values differ from what the test expects, sentHeader being true for that
    // reason, so a callback that never runs fails the checks instead of passing by default.
    FrameType sentType = kFrameEmpty;
    uint8_t sentPt = 0;
    uint32_t sentTs = 0;
    bool sentHeader = true;
    std::vector<uint8_t> sent, rendered;
    uint32_t renderedW = 0, renderedH = 0, renderedTs = 0;
};

} // namespace

// I420 from picture to packetizer and back to the renderer, byte for byte.
TEST(VcmCodecDataBase, I420EndToEndThroughGenericCoder)
{
    VcmFakeClock clock;
    Capture cap;
    VCMCodecDataBase db;
    VCMEncodedFrameCallback encoded(&clock);
    encoded.SetTransportCallback(&cap);
    VideoCodec c;
    ASSERT_EQ(VCMCodecDataBase::Codec(kVideoCodecI420, &c), 0);
    c.width = 64;
    c.height = 48;
    ASSERT_EQ(db.RegisterSendCodec(&c, 1, 0), 0);
    VCMGenericEncoder* enc = db.SetEncoder(&c, &encoded);
    ASSERT_NE(enc, nullptr);
    EXPECT_STREQ(enc->GetEncodeType(), "I420");

    VideoFrame picture;
    // I420 stores a full luma plane and two quarter-size chroma planes: 3072 + 768 + 768 = 4608
    // bytes.
    const uint32_t bytes = 64 * 48 * 3 / 2;
    // The spare byte lets the test later claim a length of 4609 while staying inside the
    // allocation.
    picture.VerifyAndAllocate(bytes + 1);
    // The fixed seed keeps the picture the same on every run, and random content makes a shifted
    // or swapped plane show up in the byte comparison.
    std::mt19937 rng(3);
    for (uint32_t i = 0; i < bytes; ++i)
        picture.buffer[i] = static_cast<uint8_t>(rng());
    picture.length = bytes;
    picture.width = 64;
    picture.height = 48;
    picture.timeStamp = 90000;
    FrameType types[4] = {kVideoFrameDelta, kVideoFrameDelta, kVideoFrameDelta, kVideoFrameDelta};
    ASSERT_EQ(enc->Encode(picture, nullptr, types, clock.MillisecondTimestamp()), 0);
    // The size is asserted first so that memcmp below cannot read past the captured data.
    ASSERT_EQ(cap.sent.size(), bytes);
    EXPECT_EQ(std::memcmp(cap.sent.data(), picture.buffer, bytes), 0);
    // Delta frames were requested, yet a key frame is reported, as each raw picture stands on its
    // own.
    EXPECT_EQ(cap.sentType, kVideoFrameKey);
    EXPECT_EQ(cap.sentPt, 114);
    EXPECT_EQ(cap.sentTs, 90000u);
    EXPECT_FALSE(cap.sentHeader);

    picture.length = bytes + 1;   // longer than a 64 x 48 picture
    picture.timeStamp += 3000;
    EXPECT_EQ(enc->Encode(picture, nullptr, types, clock.MillisecondTimestamp()), kVcmParameterError);
    picture.length = bytes;

    VCMTiming timing(&clock);
    VCMDecodedFrameCallback decoded(0, timing, &clock);
    decoded.SetUserReceiveCallback(&cap);
    ASSERT_EQ(db.RegisterReceiveCodec(&c, 1, true), 0);
    EXPECT_TRUE(db.DecoderRegistered());
    VCMGenericDecoder* dec = db.SetDecoder(114, decoded);
    ASSERT_NE(dec, nullptr);
    EXPECT_EQ(db.ReceiveCodec(), kVideoCodecI420);
    VCMEncodedFrame frame;
    // One byte more than the picture needs, again for the overlong frame tried further down.
    frame.VerifyAndAllocate(bytes + 1);
    std::memcpy(frame.buffer, cap.sent.data(), bytes);
    frame.length = bytes;
    frame.timeStamp = 90000;
    frame.frameType = kKeyFrame;
    frame.renderTimeMs = 1234;
    ASSERT_EQ(dec->Decode(frame, clock.MillisecondTimestamp()), 0);
    EXPECT_EQ(cap.rendered, cap.sent);
    EXPECT_EQ(cap.renderedW, 64u);
    EXPECT_EQ(cap.renderedH, 48u);
    EXPECT_EQ(cap.renderedTs, 90000u);
    // 4609 bytes do not match a 64 x 48 picture, so the decoder must refuse the frame just as the
    // encoder did.
    frame.length = bytes + 1;
    EXPECT_EQ(dec->Decode(frame, clock.MillisecondTimestamp()), kVcmParameterError);

    // Another codec of the same type is released and kept, not recreated.
    c.width = 32;
    c.height = 16;
    ASSERT_EQ(db.RegisterSendCodec(&c, 1, 0), 0);
    EXPECT_EQ(db.SetEncoder(&c, &encoded), enc);
}
