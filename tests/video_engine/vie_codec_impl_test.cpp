// wexo:sanitize
// The codec sub-interface on a real engine: the validation table, the codec
// list with its two protection entries, the send codec's maximum rate, the
// receive-only refusal, an encoder left running after a refused codec, the
// error codes of missing channels, and API threads changing codecs while
// the encoding thread runs.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "modules/interface/common_types.h"
#include "modules/video_coding/main/interface/video_coding.h"
#include "tests/modules/audio_processing/trace_lines.h"
#include "tests/support/test_support.h"
#include "video_engine/include/vie_base.h"
#include "video_engine/include/vie_codec.h"
#include "video_engine/include/vie_errors.h"
#include "video_engine/vie_base_impl.h"
#include "video_engine/vie_channel_manager.h"
#include "video_engine/vie_codec_impl.h"
#include "video_engine/vie_encoder.h"

namespace vie_codec_impl_test {

using namespace ruvedor;
using wexo::test::apm::TraceLines;

// Checks the codec validator by direct static calls, then the codec interface through a fixture
// that builds an engine with one channel per test. A baseline H.264 codec of 640 x 480 at 300
// kbit/s is the usual start, and a test bends single fields to reach one limit. Failures are told
// apart by the code that the base interface's LastError gives straight after the failing call, so
// the two calls belong together. Where the interface shows too little, the tests reach through the
// engine's shared data to the channel manager and its encoder.
VideoCodec Named(VideoCodecType type, const char* name)
{
    VideoCodec c{};
    c.codecType = type;
    // At most size - 1 characters are copied into a struct that is already zeroed, so the name
    // stays terminated.
    std::strncpy(c.payloadName, name, sizeof(c.payloadName) - 1);
    c.payloadType = 96;
    c.width = 640;
    c.height = 480;
    c.startBitrateKbps = 300;
    c.minBitrateKbps = 30;
    c.maxBitrateKbps = 600;
    c.maxFramerate = 15;
    return c;
}

// CodecValid is static, so this test needs no engine. Rows next to each other mark both sides of a
// limit: payload type 127 passes and 128 fails, a start rate of 10 passes and 9 fails.
TEST(ViECodecValidation, Table)
{
    struct Row {
        const char* what;
        VideoCodec codec;
        // Applied to the row's codec just before validation, so each row states only how it
        // differs from the baseline.
        std::function<void(VideoCodec&)> change;
        bool valid;
        // Part of the trace line expected with a refusal. Null means that the trace is not looked
        // at.
        const char* trace;
    };
    const auto none = [](VideoCodec&) {};
    // Names are compared with case for H264 but not for ULPFEC. RED passes even with payload type
    // 0, which H264 may not have. The unterminated row fills the whole name array, so the
    // comparison has to cope without a closing zero.
    const std::vector<Row> rows = {
        {"H264", Named(kVideoCodecH264, "H264"), none, true, nullptr},
        {"lower-case h264", Named(kVideoCodecH264, "h264"), none, false, "Codec type doesn't match pl_name"},
        {"H264 named VP8", Named(kVideoCodecH264, "VP8"), none, false, "Codec type doesn't match pl_name"},
        {"H263 variant", Named(kVideoCodecH263, "H263-1998"), none, true, nullptr},
        {"plain H263 as a variant", Named(kVideoCodecH263, "H263"), none, false, "Codec type doesn't match"},
        {"H264-SVC", Named(kVideoCodecH264SVC, "H264-SVC"), none, true, nullptr},
        {"AV1", Named(kVideoCodecAV1, "AV1"), none, true, nullptr},
        {"JPEG prefix", Named(kVideoCodecMJPEG, "JPEG2"), none, true, nullptr},
        {"RED any case, no further checks", Named(kVideoCodecRED, "RED"), [](VideoCodec& c) { c.payloadType = 0; },
         true, nullptr},
        {"ULPFEC lower case", Named(kVideoCodecULPFEC, "ulpfec"), none, true, nullptr},
        {"type none", Named(kVideoCodecNone, "H264"), none, false, "Codec type doesn't match pl_name"},
        {"unterminated name", Named(kVideoCodecH264, "H264"),
         [](VideoCodec& c) { std::memset(c.payloadName, 'H', sizeof(c.payloadName)); }, false, "doesn't match"},
        {"payload 0", Named(kVideoCodecH264, "H264"), [](VideoCodec& c) { c.payloadType = 0; }, false,
         "Invalid codec payload type: 0"},
        {"payload 127", Named(kVideoCodecH264, "H264"), [](VideoCodec& c) { c.payloadType = 127; }, true, nullptr},
        {"payload 128", Named(kVideoCodecH264, "H264"), [](VideoCodec& c) { c.payloadType = 128; }, false,
         "Invalid codec payload type: 128"},
        {"4096 x 2160", Named(kVideoCodecH264, "H264"), [](VideoCodec& c) { c.width = 4096, c.height = 2160; }, true,
         nullptr},
        {"width 4097", Named(kVideoCodecH264, "H264"), [](VideoCodec& c) { c.width = 4097; }, false,
         "Invalid codec size: 4097 x 480"},
        {"height 2161", Named(kVideoCodecH264, "H264"), [](VideoCodec& c) { c.height = 2161; }, false,
         "Invalid codec size: 640 x 2161"},
        {"start 9", Named(kVideoCodecH264, "H264"), [](VideoCodec& c) { c.startBitrateKbps = 9; }, false,
         "Invalid start_bitrate: 9"},
        {"start 10", Named(kVideoCodecH264, "H264"), [](VideoCodec& c) { c.startBitrateKbps = 10; }, true, nullptr},
        {"min 9", Named(kVideoCodecH264, "H264"), [](VideoCodec& c) { c.minBitrateKbps = 9; }, false,
         "Invalid min_bitrate: 9"},
        {"one simulcast stream", Named(kVideoCodecH264, "H264"), [](VideoCodec& c) { c.numberOfSimulcastStreams = 1; },
         false, "Number of Simulcast streams can not be 1"},
        {"two simulcast streams", Named(kVideoCodecH264, "H264"),
         [](VideoCodec& c) { c.numberOfSimulcastStreams = 2; }, true, nullptr},
        {"max rate, rate and QP unchecked", Named(kVideoCodecH264, "H264"),
         [](VideoCodec& c) { c.maxBitrateKbps = 0, c.maxFramerate = 0, c.qpMax = 1000; }, true, nullptr},
    };
    // Taken by value because the change writes to the codec and the table is const.
    for (Row row : rows) {
        SCOPED_TRACE(row.what);
        // A new collector for each row, so that lines of an earlier row can't be counted here.
        TraceLines trace;
        row.change(row.codec);
        EXPECT_EQ(row.valid, ViECodecImpl::CodecValid(row.codec));
        if (row.trace) {
            // Exactly one matching line: a refusal that is silent or reported twice fails the row.
            EXPECT_EQ(1u, TraceLines::count(trace.drain(), row.trace));
        }
    }
}

// One engine and one channel for each test. The channel is made through the channel manager
// directly, and no send codec is set on it.
class CodecApiTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        vie = VideoEngine::Create();
        base = ViEBase::GetInterface(vie);
        codec = ViECodec::GetInterface(vie);
        ASSERT_EQ(0, base->Init());
        // The public interface doesn't offer the shared data, so the cast goes to the
        // implementation. The pointer is borrowed from base and is not released by the fixture.
        shared = static_cast<ViEBaseImpl*>(base)->shared_data();
        ASSERT_EQ(0, shared->channel_manager()->CreateChannel(channel));
    }
    void TearDown() override
    {
        // The channel goes first, while base, from which the shared data came, is still held. Both
        // interfaces are released before the engine is deleted, and that deletion must report
        // success.
        shared->channel_manager()->DeleteChannel(channel);
        codec->Release();
        base->Release();
        EXPECT_TRUE(VideoEngine::Delete(vie));
    }
    // The manager scope ends on return, so the pointer is good only as long as the channel exists.
    // The fixture deletes its channel after the test body.
    ViEEncoder* Encoder(int id)
    {
        ViEChannelManagerScoped cs(*shared->channel_manager());
        return cs.Encoder(id);
    }

    VideoEngine* vie = nullptr;
    ViEBase* base = nullptr;
    ViECodec* codec = nullptr;
    ViESharedData* shared = nullptr;
    int channel = -1;
};

TEST_F(CodecApiTest, CodecListEndsWithRedAndUlpfec)
{
    const int count = VideoCodingModule::NumberOfCodecs();
    // Indices 0 to count - 1 are the coding module's own codecs, count is RED, count + 1 is
    // ULPFEC, and count + 2 is the first one refused.
    ASSERT_EQ(count + 2, codec->NumberOfCodecs());
    VideoCodec c{};
    ASSERT_EQ(0, codec->GetCodec(0, c));
    EXPECT_TRUE(ViECodecImpl::CodecValid(c)) << c.payloadName;
    ASSERT_EQ(0, codec->GetCodec(static_cast<unsigned char>(count), c));
    EXPECT_EQ(kVideoCodecRED, c.codecType);
    EXPECT_STREQ("red", c.payloadName);
    EXPECT_EQ(124, c.payloadType);
    ASSERT_EQ(0, codec->GetCodec(static_cast<unsigned char>(count + 1), c));
    EXPECT_EQ(kVideoCodecULPFEC, c.codecType);
    EXPECT_STREQ("ulpfec", c.payloadName);
    EXPECT_EQ(123, c.payloadType);
    EXPECT_EQ(-1, codec->GetCodec(static_cast<unsigned char>(count + 2), c));
    EXPECT_EQ(kViECodecInvalidArgument, base->LastError());
}

TEST_F(CodecApiTest, SendCodecDerivesTheMaximumRateAndRefusesWhatItMust)
{
    struct Case {
        // At 640 x 480 and 30 frames, 640 * 480 * 30 / 1000 = 9216 kbit/s is the derived maximum.
        // A start rate of 10000 lies above that, so the maximum rises to 10000.
        uint32_t start, expected_max;
    } cases[] = {{500, 9216}, {10000, 10000}};
    for (const Case& k : cases) {
        VideoCodec c = Named(kVideoCodecH264, "H264");
        c.maxFramerate = 30;
        c.startBitrateKbps = k.start;
        // Zero leaves the maximum to be derived; the baseline's 600 would hide that.
        c.maxBitrateKbps = 0;
        ASSERT_EQ(0, codec->SetSendCodec(channel, c));
        VideoCodec got{};
        ASSERT_EQ(0, codec->GetSendCodec(channel, got));
        EXPECT_EQ(k.expected_max, got.maxBitrateKbps) << k.start;
        EXPECT_EQ(640, got.width);
        // Setting a codec must leave the encoder running, on the first call and on the later
        // change alike.
        EXPECT_FALSE(Encoder(channel)->Paused());
    }

    VideoCodec bad = Named(kVideoCodecH264, "h264");
    EXPECT_EQ(-1, codec->SetSendCodec(channel, bad));
    EXPECT_EQ(kViECodecInvalidCodec, base->LastError());
    EXPECT_EQ(-1, codec->SetSendCodec(channel + 100, Named(kVideoCodecH264, "H264")));
    EXPECT_EQ(kViECodecInvalidChannelId, base->LastError());

    int receive_only = -1;
    ASSERT_EQ(0, shared->channel_manager()->CreateChannel(receive_only, channel, false));
    // The codec itself is valid and the channel exists, so only the kind of channel can cause this
    // refusal.
    EXPECT_EQ(-1, codec->SetSendCodec(receive_only, Named(kVideoCodecH264, "H264")));
    EXPECT_EQ(kViECodecReceiveOnlyChannel, base->LastError());
    // TearDown deletes only the fixture's own channel, so this one is removed here.
    shared->channel_manager()->DeleteChannel(receive_only);

    // The coding module refuses a frame rate of 0: the encoder keeps sending.
    VideoCodec refused = Named(kVideoCodecH264, "H264");
    // The validation table accepts a frame rate of 0, so this codec gets past that check and fails
    // later, with the unknown error instead of the invalid codec one.
    refused.maxFramerate = 0;
    EXPECT_EQ(-1, codec->SetSendCodec(channel, refused));
    EXPECT_EQ(kViECodecUnknownError, base->LastError());
    EXPECT_FALSE(Encoder(channel)->Paused());
}

TEST_F(CodecApiTest, MissingChannelsAndForwardedSwitches)
{
    TraceLines trace;
    // Only the fixture's channel exists, so this id has no channel behind it.
    const int missing = channel + 50;
    EXPECT_STREQ("", codec->GetEncodeType(missing));
    EXPECT_EQ(kViECodecInvalidChannelId, base->LastError());
    unsigned char name[4] = {'a', 'b', 'c', 'd'};
    EXPECT_EQ(-1, codec->SetRtpExtApplicationPackets(missing, 1, name, 4, 0, true));
    // This call fails without setting a code, so LastError gives 0 and not the code read after
    // GetEncodeType.
    EXPECT_EQ(0, base->LastError());
    unsigned key = 0, delta = 0;
    EXPECT_EQ(-1, codec->GetSendCodecStastistics(missing, key, delta));
    EXPECT_EQ(1u, TraceLines::count(trace.drain(), "No send codec for channel"));

    EXPECT_EQ(0, codec->SetEncoderRotation(channel, 90, 0, 1));
    // 90 degrees was accepted just above; 45 is refused with a code.
    EXPECT_EQ(-1, codec->SetEncoderRotation(channel, 45, 0, 1));
    EXPECT_EQ(kViECodecUnknownError, base->LastError());
    EXPECT_EQ(-1, codec->SetBlackScreen(channel, 2));
    EXPECT_EQ(0, base->LastError());   // its result, no code
    EXPECT_EQ(-1, codec->SetImageScaleStatus(channel, true));
    EXPECT_EQ(kViECodecUnknownError, base->LastError());
    EXPECT_EQ(-1, codec->PublishEncodingFrame(channel, std::string(600, 'x').c_str()));
    EXPECT_EQ(0, codec->SendKeyFrame(channel));
    EXPECT_EQ(0, codec->GetSendCodecStastistics(channel, key, delta));
    // No codec was set and no picture delivered, so both counters are still 0.
    EXPECT_EQ(0u, key + delta);
}

TEST_F(CodecApiTest, EncoderSwitchesForwardedOrRefusedForAMissingChannel)
{
    struct Row {
        const char* what;
        std::function<int(int)> call;
        int on_channel;   // result on an existing channel
    };
    // The results on the existing channel are all 0, even for a picture path that doesn't exist
    // and a null layout, so 0 doesn't show that the setting had a visible effect.
    const std::vector<Row> rows = {
        {"EnableBrSaveMode", [&](int ch) { return codec->EnableBrSaveMode(ch, true); }, 0},
        {"EnhanceBrightness", [&](int ch) { return codec->EnhanceBrightness(ch, true); }, 0},
        {"EnhanceContrast", [&](int ch) { return codec->EnhanceContrast(ch, true); }, 0},
        {"EnableAdaptiveAspect", [&](int ch) { return codec->EnableAdaptiveAspect(ch, true, 16.0f / 9); }, 0},
        {"SetTextWatermarkStyle",
         [&](int ch) { return codec->SetTextWatermarkStyle(ch, "sans", 12, 0xffffff, 0, 8, 8, 100, 20, 0); }, 0},
        {"SetTextWatermarkEvent", [&](int ch) { return codec->SetTextWatermarkEvent(ch, 1, 2, "live"); }, 0},
        {"SetTimestampWatermark",
         [&](int ch) { return codec->SetTimestampWatermark(ch, 1, "%H:%M", 12, 0, 0, 0, 0, 100, 20, 0); }, 0},
        {"SetOnePictureWatermark",
         [&](int ch) { return codec->SetOnePictureWatermark(ch, 1, 0, "/nonexistent.png", 0, 0, 10, 10); }, 0},
        {"AntiLoss", [&](int ch) { return codec->AntiLoss(ch, true); }, 0},
        {"SetEncoderLayout", [&](int ch) { return codec->SetEncoderLayout(ch, nullptr); }, 0},
        {"SetEncoderMergeType_i", [&](int ch) { return codec->SetEncoderMergeType_i(ch, 6, 2, 3, true, 0); }, 0},
    };
    for (const Row& r : rows) {
        // The missing channel comes first and its code is read at once, before the call on the
        // real channel.
        EXPECT_EQ(-1, r.call(channel + 50)) << r.what;
        EXPECT_EQ(kViECodecInvalidChannelId, base->LastError()) << r.what;
        EXPECT_EQ(r.on_channel, r.call(channel)) << r.what;
    }
    ViEChannelManagerScoped cs(*shared->channel_manager());
    // Shows that the switch also reached the channel object, which the return value alone can't
    // prove.
    EXPECT_TRUE(cs.Channel(channel)->AntiLoss());
}

TEST_F(CodecApiTest, EncodeSpeedCodes)
{
    // A value no speed measurement would give; finding it again at the end shows that neither
    // failed call wrote to the output.
    int fps = -7;
    // No such implementation.
    EXPECT_EQ(-1, codec->GetEncodeSpeed(kVideoCodecH264, "no-such-encoder", "/nonexistent", &fps));
    EXPECT_EQ(kViECodecEncoderNotSupported, base->LastError());
    // H.264 is supported but only the AV1 library measures its speed.
    ASSERT_TRUE(VideoCodingModule::IsEncoderSupported(kVideoCodecH264));
    // With a null implementation name the support check passes, so the failure carries a different
    // code from the one above.
    EXPECT_EQ(-1, codec->GetEncodeSpeed(kVideoCodecH264, nullptr, "/nonexistent", &fps));
    EXPECT_EQ(kViECodecUnknownError, base->LastError());
    EXPECT_EQ(-7, fps);
}

TEST_F(CodecApiTest, CodecChangesBesideTheEncodingThread)
{
    // A merged send mode keeps the encoding thread encoding while API
    // threads change the codec and switches.
    VideoCodec merged = Named(kVideoCodecH264, "H264");
    merged.width = 176;
    merged.height = 144;
    merged.maxFramerate = 30;
    merged.mode = 2;
    ASSERT_EQ(0, codec->SetSendCodec(channel, merged));
    // Without a running encoding thread, the loop below would only set the API threads against
    // each other.
    ASSERT_TRUE(Encoder(channel)->EncodeThreadRunning());
    // Atomic because all three threads may set it.
    std::atomic<bool> failed{false};
    std::vector<std::thread> api;
    for (int t = 0; t < 3; ++t)
        api.emplace_back([&, t] {
            for (int i = 0; i < 20; ++i) {
                // Each round changes its own copy; merged is shared by the threads and only read.
                VideoCodec c = merged;
                c.startBitrateKbps = 100 + 10 * i;
                // Even rounds use 352 x 288 and odd rounds 176 x 144, so every round of a thread
                // asks for another size. The start rate climbs from 100 to 290, inside the 30 to
                // 600 range.
                c.width = static_cast<uint16_t>(i % 2 ? 176 : 352);
                c.height = static_cast<uint16_t>(i % 2 ? 144 : 288);
                // Only this result counts towards failure. The other calls are there to run beside
                // it, and their results are ignored.
                if (codec->SetSendCodec(channel, c) != 0)
                    failed = true;
                codec->SendKeyFrame(channel);
                // Adding the thread number puts neighbouring threads in opposite phase, so they
                // switch the black screen against each other.
                codec->SetBlackScreen(channel, (i + t) % 2);
                codec->SetEncoderRotation(channel, 90 * (i % 4), 0, 1);
                VideoCodec got{};
                codec->GetSendCodec(channel, got);
            }
        });
    // The threads use locals of this test by reference and the fixture's channel, so they must end
    // before either goes away.
    for (auto& t : api)
        t.join();
    EXPECT_FALSE(failed);
    ViEEncoder* encoder = Encoder(channel);
    // Merged pictures are counted as the encoding thread produces them, so the test polls with a
    // limit instead of checking once. A count above 0 shows that it did encode.
    EXPECT_TRUE(wexo::test::waitFor([&] { return encoder->MergedPictures() > 0; }, 5000));
}

} // namespace vie_codec_impl_test
