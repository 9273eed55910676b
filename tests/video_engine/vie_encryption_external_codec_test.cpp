// wexo:sanitize
// The encryption and external-codec sub-interfaces on a real engine: one
// encryption per channel, the registry class names asked for (and nothing
// created for a channel that does not exist), the payload name, type and
// the kept size and rates of a registered send codec, going back to the
// engine's own codec, and the error codes.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "modules/interface/codec_class_lookup.h"
#include "modules/interface/common_types.h"
#include "modules/interface/module_common_types.h"
#include "modules/video_coding/main/interface/video_coding.h"
#include "tests/modules/audio_processing/trace_lines.h"
#include "tests/modules/codec_class_scope.h"
#include "tests/video_engine/vie_engine_fixture.h"
#include "video_engine/include/vie_codec.h"
#include "video_engine/include/vie_encryption.h"
#include "video_engine/include/vie_errors.h"
#include "video_engine/include/vie_external_codec.h"

namespace vie_encryption_external_codec_test {

using namespace ruvedor;
using wexo::test::vie::Engine;

// The test only needs objects with distinct addresses to register, so each call just reports -1 as
// the output length.
class NoEncryption : public Encryption {
public:
    void encrypt(int, unsigned char*, unsigned char*, int, int* n) override { *n = -1; }
    void decrypt(int, unsigned char*, unsigned char*, int, int* n, const char*, uint16_t) override { *n = -1; }
    void encrypt_rtcp(int, unsigned char*, unsigned char*, int, int* n) override { *n = -1; }
    void decrypt_rtcp(int, unsigned char*, unsigned char*, int, int* n, const char*, uint16_t) override { *n = -1; }
};

TEST(ViEEncryption, OnePerChannelAndErrorCodes)
{
    Engine e;
    ViEEncryption* encryption = ViEEncryption::GetInterface(e.engine);
    ASSERT_NE(encryption, nullptr);
    EXPECT_EQ(ViEEncryption::GetInterface(nullptr), nullptr);
    // Two hooks, so that a second registration can be tried with another object and with the same
    // one. They are declared after the engine and therefore destroyed before it, which is why the
    // last one is deregistered at the end.
    NoEncryption hook, other;
    const int channel = e.Channel();
    struct Step {
        const char* what;
        int channel;
        Encryption* hook;   // null: deregister
        int error;          // 0: accepted
    };
    // The order matters: each row relies on the registration the rows before it left. For example,
    // "another after" succeeds only because "deregister" emptied the slot.
    const Step steps[] = {
        {"no channel", channel + 1, &hook, kViEEncryptionInvalidChannelId},
        {"deregister with none", channel, nullptr, kViEEncryptionUnknownError},
        {"first", channel, &hook, 0},
        {"second", channel, &other, kViEEncryptionUnknownError},
        {"same again", channel, &hook, kViEEncryptionUnknownError},
        {"deregister no channel", channel + 1, nullptr, kViEEncryptionInvalidChannelId},
        {"deregister", channel, nullptr, 0},
        {"deregister twice", channel, nullptr, kViEEncryptionUnknownError},
        {"another after", channel, &other, 0},
    };
    for (const Step& s : steps) {
        SCOPED_TRACE(s.what);
        const int result = s.hook ? encryption->RegisterExternalEncryption(s.channel, *s.hook)
                                  : encryption->DeregisterExternalEncryption(s.channel);
        EXPECT_EQ(result, s.error ? -1 : 0);
        // An accepted row must read error 0 although the row before it failed, so an old code must
        // not linger.
        EXPECT_EQ(e.base->LastError(), s.error);
    }
    EXPECT_EQ(encryption->DeregisterExternalEncryption(channel), 0);
    EXPECT_EQ(encryption->Release(), 0);
}

// The registry: records every name asked for; a class for the names ending
// in one of the registered ones.
std::mutex g_mutex;
// The class callbacks and the lookup are plain functions without captures, so what they record has
// to live at namespace scope. g_mutex guards both the names and the count.
std::vector<std::string> g_asked;
int g_live = 0;   // instances the class holds

const ZezCodecClass kInert = {
    [](const char*, ZezCodecOutput, void*) -> void* {
        std::lock_guard<std::mutex> lock(g_mutex);
        ++g_live;
        // The address serves as a handle that is not null; none of the callbacks looks at what it
        // points to.
        return &g_live;
    },
    [](void*, const unsigned char*, unsigned, unsigned, uintptr_t, int) -> int { return 0; },
    [](void*, const ZezCodec*) -> int { return 0; },
    [](void*, ZezCodecKey, const void*, int) -> int { return 0; },
    [](void*, ZezCodecKey, void*, int) -> int { return -1; },
    [](void*) -> int {
        std::lock_guard<std::mutex> lock(g_mutex);
        // Balances the count taken at creation, so 0 means that each instance made has been given
        // back.
        --g_live;
        return 0;
    },
};

// Notes the name before looking for a match, so that refused names are recorded too. A null answer
// stands for an unknown class.
const ZezCodecClass* Lookup(const char* name)
{
    std::lock_guard<std::mutex> lock(g_mutex);
    g_asked.emplace_back(name);
    const std::string n(name);
    // The size test lets in the long-name row, whose name of 1015 characters grows to 1023 with
    // ".encoder", without spelling it out in the list.
    for (const char* known : {"VP8.encoder", "com.vendor.video.H265.encoder", "H264.decoder", "x.H265.decoder"})
        if (n == known || (n.size() > 900 && n.ends_with(".H265.encoder")))
            return &kInert;
    return nullptr;
}

// The names asked for, each once: a class is looked up before the channel
// and again when its coder is made.
std::vector<std::string> TakeAsked()
{
    std::lock_guard<std::mutex> lock(g_mutex);
    std::vector<std::string> names = std::exchange(g_asked, {});
    // Only neighbouring repeats are removed, so the order of lookups survives: A, A, B becomes A,
    // B, while A, B, A would stay as it is.
    names.erase(std::unique(names.begin(), names.end()), names.end());
    return names;
}

class ViEExternalCodecTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The list outlives a single test, so names left by earlier ones are thrown away here.
        TakeAsked();
        VideoCodec c{};
        for (int i = 0; i < codec->NumberOfCodecs(); ++i)
            if (codec->GetCodec(static_cast<unsigned char>(i), c) == 0 && std::strcmp(c.payloadName, "H264") == 0)
                break;
        // The external codec test compares the registered codec against these numbers, through the
        // copy kept in own.
        c.width = 352;
        c.height = 288;
        c.startBitrateKbps = 400;
        c.minBitrateKbps = 40;
        c.maxBitrateKbps = 800;
        c.maxFramerate = 20;
        ASSERT_EQ(codec->SetSendCodec(channel, c), 0);
        own = c;
    }
    void TearDown() override
    {
        // Both interfaces are released here because the engine, a member of the fixture, is
        // destroyed after TearDown().
        external->Release();
        codec->Release();
    }
    VideoCodec Current(bool external_codec)
    {
        VideoCodec c{};
        // Asks the channel's encoder directly; external_codec selects which of its two views of
        // the send codec is returned.
        e.WithChannel(channel, [&](ViEChannel*, ViEEncoder* encoder) { encoder->GetEncoder(c, external_codec); });
        return c;
    }

    // Declared before the engine so that it is destroyed after it: coders still registered when
    // the engine goes are then taken back while the lookup is in place.
    wexo::test::CodecLookupScope lookup{Lookup};
    Engine e;
    ViECodec* codec = ViECodec::GetInterface(e.engine);
    ViEExternalCodec* external = ViEExternalCodec::GetInterface(e.engine);
    int channel = e.Channel();
    VideoCodec own{};
};

TEST_F(ViEExternalCodecTest, SendCodecNamesAndKeepsSizeAndRates)
{
    // The payload type must be one the channel's RTP module sends already.
    struct Row {
        std::string name, asked, payload_name;
    };
    // 1010 + 5 = 1015 characters. The payload name is what follows the last dot, here "H265", or
    // the whole name if it has no dot.
    const std::string long_name = std::string(1015 - 5, 'n') + ".H265";
    const std::vector<Row> rows = {
        {"VP8", "VP8.encoder", "VP8"},
        {"com.vendor.video.H265", "com.vendor.video.H265.encoder", "H265"},
        {long_name, long_name + ".encoder", "H265"},   // the longest name taken
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.asked);
        // The rows register over one another with no removal in between, so this also covers
        // replacing one external codec by the next.
        ASSERT_EQ(external->RegisterExternalSendCodec(channel, own.payloadType, r.name.c_str()), 0)
            << e.base->LastError();
        EXPECT_EQ(TakeAsked(), std::vector<std::string>{r.asked});
        const VideoCodec c = Current(true);
        EXPECT_STREQ(c.payloadName, r.payload_name.c_str());
        // An external codec has no type of its own in the engine; the payload name is what
        // identifies it. Everything compared below must come over from the codec set in SetUp().
        EXPECT_EQ(c.codecType, kVideoCodecNone);
        EXPECT_EQ(c.payloadType, own.payloadType);
        EXPECT_EQ(c.width, own.width);
        EXPECT_EQ(c.height, own.height);
        EXPECT_EQ(c.startBitrateKbps, own.startBitrateKbps);
        EXPECT_EQ(c.minBitrateKbps, own.minBitrateKbps);
        EXPECT_EQ(c.maxBitrateKbps, own.maxBitrateKbps);
        EXPECT_EQ(c.maxFramerate, own.maxFramerate);
    }
    // Back to the engine's own encoder.
    EXPECT_EQ(external->DeRegisterExternalSendCodec(channel, own.payloadType), 0);
    EXPECT_STREQ(Current(true).payloadName, "H264");
    EXPECT_STREQ(Current(false).payloadName, "H264");
}

// The coding module holds one external encoder: removing another payload
// type leaves it encoding, removing its own brings the engine's encoder back.
TEST_F(ViEExternalCodecTest, OnlyItsOwnPayloadTypeRemovesTheExternalEncoder)
{
    auto encoding = [&] {
        std::string type;
        // The engine is asked before g_mutex is taken, because the class callbacks lock the same
        // mutex. Type and live count together show both which encoder is in use and whether an
        // instance was made or freed.
        e.WithChannel(channel, [&](ViEChannel*, ViEEncoder* encoder) { type = encoder->vcm()->GetEncodeType(); });
        std::lock_guard<std::mutex> lock(g_mutex);
        return type + " " + std::to_string(g_live);
    };
    const std::string engines = encoding();
    ASSERT_EQ(external->RegisterExternalSendCodec(channel, own.payloadType, "VP8"), 0) << e.base->LastError();
    const std::string external_one = encoding();
    EXPECT_NE(external_one, engines);
    // Removing a payload type that is not the external encoder's still returns 0, so the unchanged
    // state below is the real check. The same goes for the repeated removal at the end.
    EXPECT_EQ(external->DeRegisterExternalSendCodec(channel, static_cast<unsigned char>(own.payloadType + 1)), 0);
    EXPECT_EQ(encoding(), external_one);
    EXPECT_EQ(external->DeRegisterExternalSendCodec(channel, own.payloadType), 0);
    EXPECT_EQ(encoding(), engines);
    EXPECT_EQ(external->DeRegisterExternalSendCodec(channel, own.payloadType), 0);
    EXPECT_EQ(encoding(), engines);
}

TEST_F(ViEExternalCodecTest, RefusalsAndTheirCodes)
{
    struct Row {
        const char* what;
        std::string name;
        int channel_offset;   // added to the real channel
        std::vector<std::string> asked;
        const char* trace;   // part of the error trace, or null
    };
    // 1012 + 4 = 1016 characters, one more than the longest name taken. The payload name on the
    // next line has 32, one above its limit.
    const std::string too_long = std::string(1016 - 4, 'n') + ".VP8";
    const std::string payload_too_long = "a." + std::string(32, 'P');
    // An empty asked list means that the name is refused before any lookup. The first row is wrong
    // in both class and channel and must report the codec, which shows that the class is looked up
    // before the channel is checked.
    const std::vector<Row> rows = {
        {"unknown class on a missing channel", "NOPE", 9, {"NOPE.encoder"}, "Invalid external codec NOPE.encoder"},
        {"known class on a missing channel", "VP8", 9, {"VP8.encoder"}, "Invalid argument video_channel"},
        {"name over 1015 characters", too_long, 0, {}, nullptr},
        {"payload name over 31 characters", payload_too_long, 0, {}, nullptr},
        {"empty payload name", "VP8.", 0, {}, nullptr},
    };
    wexo::test::apm::TraceLines traces(kTraceError);
    for (const Row& r : rows) {
        SCOPED_TRACE(r.what);
        EXPECT_EQ(external->RegisterExternalSendCodec(channel + r.channel_offset, 100, r.name.c_str()), -1);
        EXPECT_EQ(e.base->LastError(), kViECodecInvalidArgument);
        EXPECT_EQ(TakeAsked(), r.asked);
        if (r.trace) {
            bool found = false;
            for (const std::string& line : traces.drain())
                found = found || line.find(r.trace) != std::string::npos;
            EXPECT_TRUE(found) << r.trace;
        }
    }
    EXPECT_EQ(external->RegisterExternalSendCodec(channel, 100, nullptr), -1);
    EXPECT_EQ(external->DeRegisterExternalSendCodec(channel + 9, 100), -1);
    EXPECT_EQ(e.base->LastError(), kViECodecInvalidArgument);
    EXPECT_EQ(external->RegisterExternalReceiveCodec(channel, 100, "NOPE"), -1);
    EXPECT_EQ(e.base->LastError(), kViECodecInvalidArgument);
    EXPECT_EQ(external->RegisterExternalReceiveCodec(channel + 9, 100, "H264"), -1);
    EXPECT_EQ(e.base->LastError(), kViECodecInvalidArgument);
    EXPECT_EQ(external->DeRegisterExternalReceiveCodec(channel + 9, 100), -1);
    EXPECT_EQ(e.base->LastError(), kViECodecInvalidArgument);
    // Nothing stays created.
    std::lock_guard<std::mutex> lock(g_mutex);
    // One row names a known class on a channel that does not exist; the count shows that no
    // instance was left behind for it.
    EXPECT_EQ(g_live, 0);
}

TEST_F(ViEExternalCodecTest, ReceiveCodecsAndCodersLeftAtEngineEnd)
{
    // 0x100 + 101 is 357, whose low byte is 101, the number used to remove the decoder below. The
    // lookup name ends in ".decoder" on the receive side.
    EXPECT_EQ(external->RegisterExternalReceiveCodec(channel, 0x100 + 101, "H264", true, 20), 0);
    EXPECT_EQ(external->RegisterExternalReceiveCodec(channel, 102, "x.H265"), 0);
    EXPECT_EQ(TakeAsked(), (std::vector<std::string>{"H264.decoder", "x.H265.decoder"}));
    // Only this decoder is removed; the one on 102 stays registered as well, so the engine ends
    // with coders of both directions in place.
    EXPECT_EQ(external->DeRegisterExternalReceiveCodec(channel, 101), 0);
    // Left registered: the engine takes it back from the channel when it goes.
    EXPECT_EQ(external->RegisterExternalSendCodec(channel, own.payloadType, "VP8"), 0);
}

} // namespace vie_encryption_external_codec_test
