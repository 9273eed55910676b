// wexo:sanitize
// The name-based factory of both engines: every name in table order against
// the class's own GetInterface, exact names only, the build tag, the kind
// check, and deletion that respects held references.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "tests/modules/audio_processing/trace_lines.h"
#include "video_engine/include/ruvedor_factory.h"
#include "video_engine/include/vie_base.h"
#include "video_engine/include/vie_capture.h"
#include "video_engine/include/vie_codec.h"
#include "video_engine/include/vie_encryption.h"
#include "video_engine/include/vie_external_codec.h"
#include "video_engine/include/vie_file.h"
#include "video_engine/include/vie_image_process.h"
#include "video_engine/include/vie_network.h"
#include "video_engine/include/vie_render.h"
#include "video_engine/include/vie_rtp_rtcp.h"
#include "voice_engine/main/interface/voe_audio_processing.h"
#include "voice_engine/main/interface/voe_base.h"
#include "voice_engine/main/interface/voe_codec.h"
#include "voice_engine/main/interface/voe_dtmf.h"
#include "voice_engine/main/interface/voe_encryption.h"
#include "voice_engine/main/interface/voe_external_media.h"
#include "voice_engine/main/interface/voe_file.h"
#include "voice_engine/main/interface/voe_hardware.h"
#include "voice_engine/main/interface/voe_neteq_stats.h"
#include "voice_engine/main/interface/voe_network.h"
#include "voice_engine/main/interface/voe_rtp_rtcp.h"
#include "voice_engine/main/interface/voe_video_sync.h"
#include "voice_engine/main/interface/voe_volume_control.h"
#include "voice_engine/main/source/voe_call_report_impl.h"
#include "voice_engine/main/source/voice_engine_impl.h"

namespace ruvedor_factory_test {

namespace {

using namespace ruvedor;
using wexo::test::apm::TraceLines;

enum class Kind { kVoice, kVideo };

// A sub-interface name, its engine kind, the class's own GetInterface and
// Release, all through untyped pointers as the factory's callers see them.
struct Named {
    const char* name;
    Kind kind;
    void* (*direct)(void* engine);
    int (*release)(void* iface);
};

template <class I, class E>
Named NamedRow(const char* name, Kind kind)
{
    return {name, kind, [](void* e) -> void* { return I::GetInterface(static_cast<E*>(e)); },
            [](void* i) { return static_cast<I*>(i)->Release(); }};
}

// Table order, less the two engines and "VERSION".
const std::vector<Named>& SubInterfaces()
{
    static const std::vector<Named> rows = {
        NamedRow<VoEBase, VoiceEngine>("VoEBase", Kind::kVoice),
        NamedRow<VoECodec, VoiceEngine>("VoECodec", Kind::kVoice),
        NamedRow<VoEVolumeControl, VoiceEngine>("VoEVolumeControl", Kind::kVoice),
        NamedRow<VoEDtmf, VoiceEngine>("VoEDtmf", Kind::kVoice),
        NamedRow<VoERTP_RTCP, VoiceEngine>("VoERTP_RTCP", Kind::kVoice),
        NamedRow<VoEAudioProcessing, VoiceEngine>("VoEAudioProcessing", Kind::kVoice),
        NamedRow<VoENetwork, VoiceEngine>("VoENetwork", Kind::kVoice),
        NamedRow<VoEFile, VoiceEngine>("VoEFile", Kind::kVoice),
        NamedRow<VoEVideoSync, VoiceEngine>("VoEVideoSync", Kind::kVoice),
        NamedRow<VoEEncryption, VoiceEngine>("VoEEncryption", Kind::kVoice),
        NamedRow<VoEHardware, VoiceEngine>("VoEHardware", Kind::kVoice),
        NamedRow<VoEExternalMedia, VoiceEngine>("VoEExternalMedia", Kind::kVoice),
        NamedRow<VoENetEqStats, VoiceEngine>("VoENetEqStats", Kind::kVoice),
        NamedRow<ViEBase, VideoEngine>("ViEBase", Kind::kVideo),
        NamedRow<ViECapture, VideoEngine>("ViECapture", Kind::kVideo),
        NamedRow<ViECodec, VideoEngine>("ViECodec", Kind::kVideo),
        NamedRow<ViEExternalCodec, VideoEngine>("ViEExternalCodec", Kind::kVideo),
        NamedRow<ViEEncryption, VideoEngine>("ViEEncryption", Kind::kVideo),
        NamedRow<ViEFile, VideoEngine>("ViEFile", Kind::kVideo),
        NamedRow<ViEImageProcess, VideoEngine>("ViEImageProcess", Kind::kVideo),
        NamedRow<ViENetwork, VideoEngine>("ViENetwork", Kind::kVideo),
        NamedRow<ViERender, VideoEngine>("ViERender", Kind::kVideo),
        NamedRow<ViERTP_RTCP, VideoEngine>("ViERTP_RTCP", Kind::kVideo),
    };
    return rows;
}

const char kVoiceDeleted[] = "all reference counters are zero => deleting the VoiceEngine instance";
const char kVideoDeleted[] = "instance deleted. Remaining instances";

// Both engines made by the factory, deleted through it at the end.
class Factory : public ::testing::Test {
protected:
    void SetUp() override
    {
        voe_ = RuveDorCreate("VoiceEngine", nullptr);
        vie_ = RuveDorCreate("VideoEngine", reinterpret_cast<void*>(0x1));
        ASSERT_NE(voe_, nullptr);
        ASSERT_NE(vie_, nullptr);
    }
    void TearDown() override
    {
        RuveDorDelete("VoiceEngine", voe_);
        RuveDorDelete("VideoEngine", vie_);
    }
    void* EngineFor(Kind kind) const { return kind == Kind::kVoice ? voe_ : vie_; }
    void* OtherEngine(Kind kind) const { return kind == Kind::kVoice ? vie_ : voe_; }

    void* voe_ = nullptr;
    void* vie_ = nullptr;
};

TEST_F(Factory, EveryNameGivesTheClassInterfaceWithOneMoreReference)
{
    // The handles are the engine classes' own pointers.
    EXPECT_EQ(voe_, static_cast<void*>(static_cast<VoiceEngine*>(static_cast<MediaEngineHandle*>(voe_))));
    EXPECT_EQ(vie_, static_cast<void*>(static_cast<VideoEngine*>(static_cast<MediaEngineHandle*>(vie_))));
    for (const Named& row : SubInterfaces()) {
        SCOPED_TRACE(row.name);
        void* engine = EngineFor(row.kind);
        void* by_name = RuveDorCreate(row.name, engine);
        void* direct = row.direct(engine);
        ASSERT_NE(by_name, nullptr);
        EXPECT_EQ(by_name, direct);
        EXPECT_EQ(row.release(direct), 1);
        EXPECT_EQ(row.release(by_name), 0);
    }
}

TEST_F(Factory, NullAndOtherKindEnginesYieldNullAndChangeNoCount)
{
    for (const Named& row : SubInterfaces()) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(RuveDorCreate(row.name, nullptr), nullptr);
        EXPECT_EQ(RuveDorCreate(row.name, OtherEngine(row.kind)), nullptr);
        EXPECT_EQ(row.release(row.direct(EngineFor(row.kind))), 0);
    }
}

TEST_F(Factory, OnlyExactNamesAreKnownAndNoneIsTheCallReport)
{
    for (const char* name : {"", "voebase", "VOEBASE", "ViEbase", "VoEBase ", " VoEBase", "VoEBas", "VoEBaseX",
                             "Version", "version", "voiceengine", "VoECallReport", "ViECallReport"}) {
        SCOPED_TRACE(name);
        EXPECT_EQ(RuveDorCreate(name, voe_), nullptr);
        EXPECT_EQ(RuveDorCreate(name, vie_), nullptr);
    }
    EXPECT_EQ(RuveDorCreate(nullptr, voe_), nullptr);

    auto* impl = static_cast<VoiceEngineImpl*>(static_cast<VoiceEngine*>(static_cast<MediaEngineHandle*>(voe_)));
    void* call_report = static_cast<VoECallReport*>(static_cast<VoECallReportImpl*>(impl));
    for (const Named& row : SubInterfaces()) {
        if (row.kind != Kind::kVoice)
            continue;
        void* got = RuveDorCreate(row.name, voe_);
        EXPECT_NE(got, call_report) << row.name;
        row.release(got);
    }
}

TEST_F(Factory, VersionIsTheBuildTagWhateverTheArgument)
{
    for (void* arg : {static_cast<void*>(nullptr), voe_, vie_, reinterpret_cast<void*>(0x10)}) {
        const char* tag = static_cast<const char*>(RuveDorCreate("VERSION", arg));
        ASSERT_NE(tag, nullptr);
        EXPECT_STREQ(tag, "ed45f4a(241014)-7.1.44");
        EXPECT_EQ(tag, VoiceEngine::GetVersion());
    }
}

TEST(FactoryDelete, RefusedWhileAReferenceIsHeldDoneAfterRelease)
{
    TraceLines trace(kTraceInfo | kTraceError | kTraceCritical);
    for (const char* engine_name : {"VoiceEngine", "VideoEngine"}) {
        SCOPED_TRACE(engine_name);
        const bool voice = std::strcmp(engine_name, "VoiceEngine") == 0;
        const char* deleted = voice ? kVoiceDeleted : kVideoDeleted;
        void* engine = RuveDorCreate(engine_name, nullptr);
        void* base = RuveDorCreate(voice ? "VoEBase" : "ViEBase", engine);
        ASSERT_NE(base, nullptr);
        trace.drain();

        // Ignored: a sub-interface name, a null engine, the other engine name.
        RuveDorDelete(voice ? "VoEBase" : "ViEBase", engine);
        RuveDorDelete(engine_name, nullptr);
        RuveDorDelete("", engine);
        RuveDorDelete(nullptr, engine);
        RuveDorDelete(voice ? "VideoEngine" : "VoiceEngine", engine);
        // Refused: the base is held; the engine stays usable.
        RuveDorDelete(engine_name, engine);
        EXPECT_EQ(TraceLines::count(trace.drain(), deleted), 0u);

        const int rest = voice ? static_cast<VoEBase*>(base)->Release() : static_cast<ViEBase*>(base)->Release();
        EXPECT_EQ(rest, 0);
        RuveDorDelete(engine_name, engine);
        EXPECT_EQ(TraceLines::count(trace.drain(), deleted), 1u);
    }
}

} // namespace

}  // namespace ruvedor_factory_test
