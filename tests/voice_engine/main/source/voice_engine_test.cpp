// wexo:sanitize
// The voice engine object and VoEBase: sub-interface counting and Delete,
// the log hook, Init against a recording device double, channels, sockets
// and the device's recording and playout following the channels.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "modules/audio_coding/main/interface/audio_coding_module.h"
#include "modules/audio_processing/apm/external_apm.h"
#include "modules/interface/zez_log_hook.h"
#include "tests/modules/audio_processing/trace_lines.h"
#include "tests/support/test_support.h"
#include "tests/voice_engine/main/source/recording_adm.h"
#include "tests/voice_engine/main/source/recording_apm.h"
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
#include "voice_engine/main/source/channel.h"
#include "voice_engine/main/source/voice_engine_impl.h"

namespace voice_engine_test {

namespace {

using namespace ruvedor;
using wexo::test::apm::TraceLines;
using wexo::test::voe::RecordingAdm;

// Takes and gives back one reference of a sub-interface by its place in
// Delete's order.
struct SubInterface {
    // Matched as a substring of a traced line, so the wording and spacing must agree with the
    // engine's character for character.
    const char* refusal;  // Delete's line, count 1
    // Leaves the sub-interface's count one higher; the pointer itself is not kept.
    void (*take)(VoiceEngine*);
    int (*release)(VoiceEngine*);
};

// The returned pointer is dropped on purpose: what matters is the reference that GetInterface
// adds. It stays held until release<I> gives it back, or until Delete is told to ignore the
// counters.
template <typename I>
void take(VoiceEngine* e)
{
    I::GetInterface(e);
}
// Returns the count left after giving back the reference that take<I> left behind. With a held
// count of 1, GetInterface makes it 2, the first Release brings it to 1 and the second returns 0,
// which is what the callers expect.
template <typename I>
int release(VoiceEngine* e)
{
    // GetInterface adds one; give both back.
    I* i = I::GetInterface(e);
    i->Release();
    return i->Release();
}
// The call report's count is raised directly through the implementation's increment operator, not
// through a GetInterface call. The handle is first cast down to VoiceEngineImpl and then to the
// base that carries the counter; going straight from VoiceEngine* to that base would not be a
// valid static_cast.
void takeCallReport(VoiceEngine* e) { (*static_cast<VoECallReportImpl*>(static_cast<VoiceEngineImpl*>(e)))++; }
// Calls Release once, unlike the template, because reaching the object by casts adds no reference
// that would have to be given back first.
int releaseCallReport(VoiceEngine* e)
{
    return static_cast<VoECallReport*>(static_cast<VoECallReportImpl*>(static_cast<VoiceEngineImpl*>(e)))
        ->Release();
}

// The rows must stand in the order in which Delete checks the counters, since the test below
// expects row i to be the one named once rows 0 to i-1 are released. The texts differ in small
// ways that must stay: the VoEDtmf, VoERTP_RTCP and VoEVolumeControl lines have no space after the
// arrow, and the network row says VoENetworkImpl.
const SubInterface kDeleteOrder[] = {
    {"VoEBase reference counter is 1 => memory will not be released properly!", take<VoEBase>, release<VoEBase>},
    {"VoECodec reference counter is 1 => memory will not be released properly!", take<VoECodec>, release<VoECodec>},
    {"VoEDtmf reference counter is 1 =>memory will not be released properly!", take<VoEDtmf>, release<VoEDtmf>},
    {"VoEEncryption reference counter is 1 => memory will not be released properly!", take<VoEEncryption>,
     release<VoEEncryption>},
    {"VoEExternalMedia reference counter is 1 => memory will not be released properly!", take<VoEExternalMedia>,
     release<VoEExternalMedia>},
    {"VoECallReport reference counter is 1 => memory will not be released properly!", takeCallReport,
     releaseCallReport},
    {"VoEFile reference counter is 1 => memory will not be released properly!", take<VoEFile>, release<VoEFile>},
    {"VoEHardware reference counter is 1 => memory will not be released properly!", take<VoEHardware>,
     release<VoEHardware>},
    {"VoENetEqStats reference counter is 1 => memory will not be released properly!", take<VoENetEqStats>,
     release<VoENetEqStats>},
    {"VoENetworkImpl reference counter is 1 => memory will not be released properly!", take<VoENetwork>,
     release<VoENetwork>},
    {"VoERTP_RTCP reference counter is 1 =>memory will not be released properly!", take<VoERTP_RTCP>,
     release<VoERTP_RTCP>},
    {"VoEVideoSync reference counter is 1 => memory will not be released properly!", take<VoEVideoSync>,
     release<VoEVideoSync>},
    {"VoEVolumeControl reference counter is 1 =>memory will not be released properly!", take<VoEVolumeControl>,
     release<VoEVolumeControl>},
    {"VoEAudioProcessing reference counter is 1 => memory will not be released properly!",
     take<VoEAudioProcessing>, release<VoEAudioProcessing>},
};

// True when one single line contains both the level label and the text. A label on one line and
// the text on another do not count, so a message traced at the wrong level fails the check.
bool hasLine(const std::vector<std::string>& lines, const std::string& label, const std::string& text)
{
    return std::any_of(lines.begin(), lines.end(), [&](const std::string& l) {
        return l.find(label) != std::string::npos && l.find(text) != std::string::npos;
    });
}

TEST(VoiceEngine, GetInterfaceOfANullEngineIsNull)
{
    EXPECT_EQ(nullptr, VoEBase::GetInterface(nullptr));
    EXPECT_EQ(nullptr, VoECodec::GetInterface(nullptr));
    EXPECT_EQ(nullptr, VoEVideoSync::GetInterface(nullptr));
    EXPECT_EQ(nullptr, VoEVolumeControl::GetInterface(nullptr));
    // Delete takes the caller's pointer by reference, since it nulls it on success, so a null
    // engine has to be passed as a named variable.
    VoiceEngine* none = nullptr;
    EXPECT_FALSE(VoiceEngine::Delete(none));
    EXPECT_STREQ("ed45f4a(241014)-7.1.44", VoiceEngine::GetVersion());
}

TEST(VoiceEngine, DeleteNamesTheFirstHeldSubInterface)
{
    TraceLines lines;
    VoiceEngine* e = VoiceEngine::Create();
    // A copy of the handle, to show that a refused Delete leaves the caller's pointer as it was.
    VoiceEngine* const original = e;
    // Every row holds a reference; the first held row's line alone is traced,
    // then that row gives its reference back.
    for (const SubInterface& s : kDeleteOrder)
        s.take(e);
    // At turn i the rows before it are back at zero, so row i is the first one still held. At i =
    // 2, for example, VoEBase and VoECodec are released and Delete must name VoEDtmf although
    // eleven later rows are held too.
    for (size_t i = 0; i < std::size(kDeleteOrder); ++i) {
        SCOPED_TRACE(kDeleteOrder[i].refusal);
        // Throws away what Create, the takes or the previous row's release traced, so that the
        // next drain holds the lines of this Delete call.
        lines.drain();
        EXPECT_FALSE(VoiceEngine::Delete(e));
        EXPECT_EQ(original, e);
        const auto got = lines.drain();
        EXPECT_TRUE(hasLine(got, "CRITICAL  ; ", kDeleteOrder[i].refusal));
        // Adds up the refusal lines of all rows, not just the expected one. A total of 1 shows
        // that Delete stops at the first held counter and does not go on to report the rest.
        size_t refusals = 0;
        for (const SubInterface& s : kDeleteOrder)
            refusals += TraceLines::count(got, s.refusal);
        EXPECT_EQ(1u, refusals);
        // Bringing this row to zero is what moves the next turn on to the following row.
        EXPECT_EQ(0, kDeleteOrder[i].release(e));
    }
    // With the last row released no counter is left, so the plain Delete must now succeed, null
    // the pointer and trace the deletion once.
    lines.drain();
    ASSERT_TRUE(VoiceEngine::Delete(e));
    EXPECT_EQ(nullptr, e);
    EXPECT_EQ(1u, TraceLines::count(lines.drain(), "all reference counters are zero => deleting the VoiceEngine"));
}

TEST(VoiceEngine, ReleaseBelowZeroIsRefused)
{
    TraceLines lines;
    VoiceEngine* e = VoiceEngine::Create();
    VoEBase* base = VoEBase::GetInterface(e);
    // A second GetInterface gives the same pointer and a second reference, so the count of VoEBase
    // is now 2.
    ASSERT_EQ(base, VoEBase::GetInterface(e));
    VoEDtmf* dtmf = VoEDtmf::GetInterface(e);
    // The count goes 2 to 1 to 0, and the third call is refused with -1 and error 23216. Release
    // only counts and does not destroy anything, so base can still be called at zero: the
    // sub-interface lives as long as the engine.
    EXPECT_EQ(1, base->Release());
    EXPECT_EQ(0, base->Release());
    EXPECT_EQ(-1, base->Release());
    EXPECT_EQ(23216, base->LastError());
    // Reading the error clears it, so the second read gives 0. The other tests lean on this when
    // they check one code after another.
    EXPECT_EQ(0, base->LastError());
    // Each sub-interface has its own counter: VoEBase reaching zero has not touched the reference
    // held on VoEDtmf.
    EXPECT_EQ(0, dtmf->Release());
    EXPECT_EQ(-1, dtmf->Release());
    const auto got = lines.drain();
    EXPECT_TRUE(hasLine(got, "STATEINFO ; ", "VoEBaseImpl reference counter = 1"));
    EXPECT_TRUE(hasLine(got, "WARNING   ; ", "error code is set to 23216"));
    EXPECT_TRUE(VoiceEngine::Delete(e));  // the counts are back at 0
}

TEST(VoiceEngine, IgnoreRefCountersDeletesAnyway)
{
    VoiceEngine* e = VoiceEngine::Create();
    VoEBase::GetInterface(e);
    VoECodec::GetInterface(e);
    // Two references are still held, so Delete without the flag refuses and leaves e valid for the
    // next call. With the flag set, the same held references no longer stop it.
    EXPECT_FALSE(VoiceEngine::Delete(e, false));
    EXPECT_TRUE(VoiceEngine::Delete(e, true));
    EXPECT_EQ(nullptr, e);
}

// The callback most recently handed to the setter below, or null once the engines have taken it
// away.
RuveDorZezLogCallback g_hook = nullptr;
int g_hookSets = 0;
// Stands in for the log library's setter: it keeps the callback so that the test can call it by
// hand, and reports success with 0.
int fakeLogSetCallback(RuveDorZezLogCallback cb)
{
    g_hook = cb;
    ++g_hookSets;
    return 0;
}

// The fake setter has to be in place before the first Create, because it is during Create that the
// engine hands over its callback.
TEST(VoiceEngine, LogHookLivesWithTheEngines)
{
    RuveDor_SetZezLogSetter(fakeLogSetCallback);
    // Cleared first so that the check after Create cannot pass on a value left from before.
    g_hook = nullptr;
    VoiceEngine* a = VoiceEngine::Create();
    ASSERT_EQ(&zez_log_callback, g_hook);
    VoiceEngine* b = VoiceEngine::Create();
    {
        TraceLines lines;
        // Plays the log library's part by calling the captured hook directly. Levels 0 to 3 come
        // out as debug, state info, warning and error, and each text gets the prefix ZEZ: in
        // front.
        for (int level = 0; level <= 3; ++level)
            g_hook(level, ("line " + std::to_string(level)).c_str());
        const auto got = lines.drain();
        EXPECT_TRUE(hasLine(got, "DEBUG     ; ", "ZEZ:line 0"));
        EXPECT_TRUE(hasLine(got, "STATEINFO ; ", "ZEZ:line 1"));
        EXPECT_TRUE(hasLine(got, "WARNING   ; ", "ZEZ:line 2"));
        EXPECT_TRUE(hasLine(got, "ERROR     ; ", "ZEZ:line 3"));
    }
    ASSERT_TRUE(VoiceEngine::Delete(a));
    EXPECT_EQ(&zez_log_callback, g_hook);  // b still lives
    // The hook is shared by all living engines, so it is removed when the last one goes, not when
    // the first does.
    ASSERT_TRUE(VoiceEngine::Delete(b, true));
    EXPECT_EQ(nullptr, g_hook);
    // Takes the fake out again so that engines created by later tests do not call it.
    RuveDor_SetZezLogSetter(nullptr);
}

TEST(VoiceEngine, CyclesLeaveNothingBehind)
{
    // Under the address sanitizer a leak of any part fails the run.
    for (int i = 0; i < 100; ++i) {
        // A new engine each time round: the point is that Create and Delete balance, whether the
        // references are released or ignored.
        VoiceEngine* e = VoiceEngine::Create();
        for (const SubInterface& s : kDeleteOrder)
            s.take(e);
        // Ten of the hundred cycles (i = 0, 10, up to 90) also initialise the engine and make a
        // channel, then delete it without calling Terminate.
        if (i % 10 == 0) {
            // Declared inside the branch and before Init, so the device is still alive when Delete
            // lets go of it and its count can be read afterwards.
            RecordingAdm adm;
            VoEBase* base = VoEBase::GetInterface(e);
            ASSERT_EQ(0, base->Init(&adm));
            ASSERT_EQ(1, base->CreateChannel());
            // Gives back the reference taken just above; the ones from the take loop are still
            // held, which is why Delete needs its ignore flag here.
            base->Release();
            ASSERT_TRUE(VoiceEngine::Delete(e, true));
            // Delete by itself has to return the device reference that Init took, as no Terminate
            // came before it.
            EXPECT_EQ(0, adm.refs());
            continue;
        }
        // The other ninety cycles release every row to zero and so pass the ordinary Delete, with
        // no flag.
        for (const SubInterface& s : kDeleteOrder)
            ASSERT_EQ(0, s.release(e));
        ASSERT_TRUE(VoiceEngine::Delete(e));
    }
}

// Gives each test a new engine and one VoEBase reference. Init is left to the tests, since some of
// them check what happens without it.
class VoEBaseTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        engine = VoiceEngine::Create();
        base = VoEBase::GetInterface(engine);
    }
    // The reference must go back before Delete, which would otherwise refuse and leave the engine
    // alive. Tests may end while still initialised, so Delete also has to cope with an engine that
    // was not terminated. This runs before the fixture's members are destroyed, so adm still
    // exists at that point.
    void TearDown() override
    {
        base->Release();
        EXPECT_TRUE(VoiceEngine::Delete(engine));
    }
    // Opens the engine's internals, such as the audio processing module and the channel manager,
    // which the public interfaces do not offer.
    VoiceEngineImpl& impl() { return *static_cast<VoiceEngineImpl*>(engine); }

    RecordingAdm adm;  // outlives the engine
    VoiceEngine* engine = nullptr;
    VoEBase* base = nullptr;
};

TEST_F(VoEBaseTest, OperationsBeforeInit)
{
    int port = 0, rtcp = 0, src = 0;
    char ip[64];
    // The operations are wrapped as callables so that one loop can check them all. Their arguments
    // are partly invalid on purpose: channel 1 does not exist, yet the expected code is the one
    // for a missing Init and not 23002 for an unknown channel, so the Init check has to come
    // first.
    const std::vector<std::pair<const char*, std::function<int()>>> ops = {
        {"CreateChannel", [&] { return base->CreateChannel(); }},
        {"DeleteChannel", [&] { return base->DeleteChannel(1); }},
        {"SetLocalReceiver", [&] { return base->SetLocalReceiver(1, 5000); }},
        {"GetLocalReceiver", [&] { return base->GetLocalReceiver(1, port, rtcp, ip); }},
        {"SetSendDestination", [&] { return base->SetSendDestination(1, 5000, "127.0.0.1"); }},
        {"GetSendDestination", [&] { return base->GetSendDestination(1, port, ip, src, rtcp); }},
        {"StartReceive", [&] { return base->StartReceive(1); }},
        {"StopReceive", [&] { return base->StopReceive(1); }},
        {"StartPlayout", [&] { return base->StartPlayout(1); }},
        {"StopPlayout", [&] { return base->StopPlayout(1); }},
        {"StartSend", [&] { return base->StartSend(1); }},
        {"StopSend", [&] { return base->StopSend(1); }},
        {"SetJitterBuffer", [&] { return base->SetJitterBuffer(1, 0, 0); }},
        {"DeRegisterGeneralProcessObserver", [&] { return base->DeRegisterGeneralProcessObserver(1, true, false); }},
    };
    for (const auto& op : ops) {
        // The name is printed on failure, as the loop would otherwise not tell which operation
        // broke.
        EXPECT_EQ(-1, op.second()) << op.first;
        EXPECT_EQ(23026, base->LastError()) << op.first;
    }
    // The channel limit can be asked for without Init.
    EXPECT_EQ(32, base->MaxNumOfChannels());
    EXPECT_EQ(0, base->Terminate());  // nothing to undo
}

TEST_F(VoEBaseTest, VersionTextAndArguments)
{
    char version[1024];
    // Filling the buffer with a known byte makes any write past the end of the text visible.
    std::memset(version, 'x', sizeof version);
    ASSERT_EQ(0, base->GetVersion(version));
    EXPECT_STREQ("VoiceEngine 4.1.0\nBuild: Oct 14 2024 10:34:09 r\n", version);
    EXPECT_EQ(48u, std::strlen(version));  // 49 bytes with the NUL
    // The text fills indexes 0 to 47 and the NUL sits at 48, so index 49 is the first byte that
    // GetVersion must leave alone.
    EXPECT_EQ('x', version[49]);
    EXPECT_EQ(-1, base->GetVersion(nullptr));
    EXPECT_EQ(23005, base->LastError());

    // Result and error code do not always go together. This call fails without setting a code,
    // while the deregistration below returns 0 and still leaves 23088.
    EXPECT_EQ(-1, base->RegisterGeneralProcessObserver(1, 0, 0, 0, false, false, false));
    EXPECT_EQ(0, base->LastError());
    EXPECT_EQ(0, base->DeRegisterVoiceEngineObserver());
    EXPECT_EQ(23088, base->LastError());

    // The library directory: absolute only, with room for the library's name.
    EXPECT_EQ(0, base->SetLibDir("/opt/wexo/lib"));
    EXPECT_STREQ("/opt/wexo/lib", apm::SharedLibDir());
    // A refused path does more than fail: it also empties the directory that the earlier call had
    // stored.
    EXPECT_EQ(-1, base->SetLibDir("relative/lib"));
    EXPECT_STREQ("", apm::SharedLibDir());
    // The path is absolute but 1021 characters long, so it is turned down for its length alone.
    EXPECT_EQ(-1, base->SetLibDir(("/" + std::string(1020, 'd')).c_str()));
    EXPECT_STREQ("", apm::SharedLibDir());
    // Null is accepted and is not treated as a bad path.
    EXPECT_EQ(0, base->SetLibDir(nullptr));
}

// One device step failing in turn: whether Init goes on, the code it leaves
// and the trace line's level.
struct InitCase {
    // Name of the device call to upset; it is put into the recording device's fail or unavailable
    // set and must match the name the double uses.
    const char* call;
    bool unavailable;  // answer "not available" in place of failing
    int result;
    // Zero means the step may fail without leaving an error, and then no trace line is looked for
    // either.
    int code;
    const char* label;
    const char* message;
};

// Of all the rows only the device's own Init makes the engine's Init return -1. The other failures
// are noted and passed over, so a machine with a missing speaker or microphone can still be
// initialised. Two calls appear twice because failing and answering "not available" give different
// messages.
const InitCase kInitCases[] = {
    {"RegisterEventObserver", false, 0, 23328, "WARNING   ; ", "Init() failed to register event observer for the ADM"},
    {"RegisterAudioCallback", false, 0, 23328, "WARNING   ; ", "Init() failed to register audio callback for the ADM"},
    {"Init", false, -1, 23328, "ERROR     ; ", "Init() failed to initialize the ADM"},
    {"SetPlayoutDevice", false, 0, 23328, "DEBUGINFO ; ", "Init() failed to set the default output device"},
    {"SpeakerIsAvailable", false, 0, 23205, "DEBUGINFO ; ",
     "Init() failed to check speaker availability, trying to initialize speaker anyway"},
    {"SpeakerIsAvailable", true, 0, 23205, "DEBUGINFO ; ",
     "Init() speaker not available, trying to initialize speaker anyway"},
    {"InitSpeaker", false, 0, 23205, "DEBUGINFO ; ", "Init() failed to initialize the speaker"},
    {"SetRecordingDevice", false, 0, 23090, "DEBUGINFO ; ", "Init() failed to set the default input device"},
    {"MicrophoneIsAvailable", false, 0, 23204, "DEBUGINFO ; ",
     "Init() failed to check microphone availability, trying to initialize microphone anyway"},
    {"MicrophoneIsAvailable", true, 0, 23204, "DEBUGINFO ; ",
     "Init() microphone not available, trying to initialize microphone anyway"},
    {"InitMicrophone", false, 0, 23204, "DEBUGINFO ; ", "Init() failed to initialize the microphone"},
    {"StereoPlayoutIsAvailable", false, 0, 23090, "WARNING   ; ", "Init() failed to query stereo playout mode"},
    {"SetStereoPlayout", false, 0, 23090, "WARNING   ; ", "Init() failed to set mono/stereo playout mode"},
    {"StereoRecordingIsAvailable", false, 0, 0, "", ""},
    {"SetStereoRecording", false, 0, 23090, "WARNING   ; ", "Init() failed to set mono/stereo recording mode"},
    {"SetAGC", false, 0, 23328, "ERROR     ; ", "Init() failed to set default AGC mode in ADM 0"},
};

// The device calls of a complete Init, in order. The same list is expected when a step fails
// without stopping Init, so a failed step must not cause later ones to be skipped. The device's
// Init has to stay the third entry, because the test below takes the first three as the calls made
// before stopping.
const std::vector<std::string> kInitCalls = {
    "RegisterEventObserver", "RegisterAudioCallback", "Init", "SetPlayoutDevice", "SpeakerIsAvailable",
    "InitSpeaker", "SetRecordingDevice", "MicrophoneIsAvailable", "InitMicrophone", "StereoPlayoutIsAvailable",
    "SetStereoPlayout", "StereoRecordingIsAvailable", "SetStereoRecording", "SetAGC"};

TEST(VoEBaseInit, EachDeviceStepFailingInTurn)
{
    TraceLines lines;
    for (const InitCase& c : kInitCases) {
        SCOPED_TRACE(std::string(c.call) + (c.unavailable ? " unavailable" : ""));
        // Every row gets its own device and engine, so a failure set for one row cannot reach the
        // next.
        RecordingAdm adm;
        (c.unavailable ? adm.unavailable : adm.fail).insert(c.call);
        VoiceEngine* e = VoiceEngine::Create();
        VoEBase* base = VoEBase::GetInterface(e);
        // Drops the lines from Create so that only those of Init are searched.
        lines.drain();
        EXPECT_EQ(c.result, base->Init(&adm));
        EXPECT_EQ(c.code, base->LastError());
        const auto got = lines.drain();
        if (c.code) {
            // The code is appended to the message, so the third row expects "Init() failed to
            // initialize the ADM (error=23328)".
            EXPECT_TRUE(hasLine(got, c.label, std::string(c.message) + " (error=" + std::to_string(c.code) + ")"));
        }
        // Taken before anything else touches the device, so the list holds the calls of this Init
        // alone.
        auto calls = adm.calls();
        if (c.result == 0) {
            EXPECT_EQ(kInitCalls, calls);
            // Initialised: a channel can be made, and Init again does nothing.
            EXPECT_EQ(1, base->CreateChannel());
            // Emptied so that any device call made by the repeated Init would show up.
            adm.clear();
            EXPECT_EQ(0, base->Init(&adm));
            EXPECT_TRUE(adm.calls().empty());
        } else {
            // Init stops at the failing step.
            EXPECT_EQ(std::vector<std::string>(kInitCalls.begin(), kInitCalls.begin() + 3), calls);
            EXPECT_EQ(-1, base->CreateChannel());
            EXPECT_EQ(23026, base->LastError());
            // The process thread still runs: a second Init fails until Terminate.
            adm.fail.clear();
            // The device would now succeed, so this failure comes from the engine's own
            // half-started state. Its code, 23311, differs from the 23328 of the device failure,
            // and after Terminate the same device can be initialised.
            EXPECT_EQ(-1, base->Init(&adm));
            EXPECT_EQ(23311, base->LastError());
            EXPECT_EQ(0, base->Terminate());
            EXPECT_EQ(0, base->Init(&adm));
        }
        // Both branches arrive here initialised: the failing one has by now gone through a second,
        // successful Init.
        EXPECT_EQ(0, base->Terminate());
        EXPECT_EQ(0, adm.refs());  // the engine's reference is back
        base->Release();
        ASSERT_TRUE(VoiceEngine::Delete(e));
    }
}

// The factory receives nothing but an int, so the recorder reaches it through this global. It must
// point to a living Recorder before an Init runs the factory.
wexo::test::voe::Recorder* g_apmRecorder = nullptr;
AudioProcessing* recordingApm(int) { return new wexo::test::voe::RecordingApm(*g_apmRecorder); }
// Imitates a module that cannot be created.
AudioProcessing* noApm(int) { return nullptr; }

// One processing setting with the code and message expected when it fails. There is no level field
// because the test expects all of them to be traced as errors.
struct ApmCase {
    const char* setting;
    int code;
    const char* message;
};
// The thirteen settings in the order Init makes them.
const ApmCase kApmSettings[] = {
    {"EchoCancellation::set_device_sample_rate_hz", 23097,
     "Init() failed to set the device sample rate to 48K for AP  module"},
    {"set_sample_rate_hz", 23097, "Init() failed to set the sample rate to 8K for AP module"},
    {"set_num_channels", 23090, "Init() failed to set channels for the primary audio stream"},
    {"set_num_reverse_channels", 23090, "Init() failed to set channels for the primary audio stream"},
    {"HighPassFilter::Enable", 23097, "Init() failed to set the high-pass filter for AP module"},
    {"EchoCancellation::enable_drift_compensation", 23097, "Init() failed to set drift compensation for AP module"},
    {"EchoCancellation::Enable", 23097, "Init() failed to set echo cancellation state for AP module"},
    {"NoiseSuppression::set_level", 23097, "Init() failed to set noise reduction level for AP module"},
    {"NoiseSuppression::Enable", 23097, "Init() failed to set noise reduction state for AP module"},
    {"GainControl::set_analog_level_limits", 23097, "Init() failed to set AGC analog level for AP module"},
    {"GainControl::set_mode", 23097, "Init() failed to set AGC mode for AP module"},
    {"GainControl::Enable", 23097, "Init() failed to set AGC state for AP module"},
    {"VoiceDetection::Enable", 23097, "Init() failed to set VAD state for AP module"},
};

// Unlike most device steps, every processing setting is essential: the first one to fail ends Init
// with -1. The recording module shows both the order of the settings and the point where they
// stop.
TEST(VoEBaseInit, ProcessingSettingsInOrderEachFailingInTurn)
{
    TraceLines lines;
    std::vector<std::string> order;
    for (const ApmCase& c : kApmSettings)
        order.push_back(c.setting);
    // Runs one step past the table: passes 0 to 12 each make one setting fail, and pass 13 has no
    // failure and checks the complete order.
    for (size_t failing = 0; failing <= std::size(kApmSettings); ++failing) {
        SCOPED_TRACE(failing);
        wexo::test::voe::Recorder rec;
        if (failing < std::size(kApmSettings))
            rec.fail.insert(kApmSettings[failing].setting);
        // The recorder lives for this pass only, so the pointer is renewed each time before Init
        // can create a module.
        g_apmRecorder = &rec;
        voe::SharedData::SetAudioProcessingFactoryForTesting(recordingApm);
        RecordingAdm adm;
        VoiceEngine* e = VoiceEngine::Create();
        VoEBase* base = VoEBase::GetInterface(e);
        lines.drain();
        const int result = base->Init(&adm);
        auto calls = rec.calls();
        if (failing == std::size(kApmSettings)) {
            EXPECT_EQ(0, result);
            // Successful initialisation may make further calls after the thirteen settings, so
            // only the start of the list is compared. The size is asserted first because the range
            // below would otherwise run past the end.
            ASSERT_GE(calls.size(), order.size());
            EXPECT_EQ(order, std::vector<std::string>(calls.begin(), calls.begin() + order.size()));
        } else {
            EXPECT_EQ(-1, result);
            EXPECT_EQ(kApmSettings[failing].code, base->LastError());
            // The failing call is itself recorded and nothing follows it: with failing = 2 the
            // list has three entries and ends with set_num_channels. This also tells that setting
            // apart from set_num_reverse_channels, which has the same code and message.
            EXPECT_EQ(std::vector<std::string>(order.begin(), order.begin() + failing + 1), calls);
            EXPECT_TRUE(hasLine(lines.drain(), "ERROR     ; ",
                                std::string(kApmSettings[failing].message) + " (error=" +
                                    std::to_string(kApmSettings[failing].code) + ")"));
        }
        // Init may have stopped halfway, so Terminate is called on both paths before the engine is
        // deleted.
        base->Terminate();
        base->Release();
        ASSERT_TRUE(VoiceEngine::Delete(e));
    }
    // No module at all.
    voe::SharedData::SetAudioProcessingFactoryForTesting(noApm);
    {
        RecordingAdm adm;
        VoiceEngine* e = VoiceEngine::Create();
        VoEBase* base = VoEBase::GetInterface(e);
        lines.drain();
        EXPECT_EQ(-1, base->Init(&adm));
        EXPECT_EQ(23324, base->LastError());
        EXPECT_TRUE(hasLine(lines.drain(), "CRITICAL  ; ", "Init() failed to create the AP module (error=23324)"));
        base->Release();
        ASSERT_TRUE(VoiceEngine::Delete(e));
    }
    // Removes the test factory. The following tests need a real module, and g_apmRecorder still
    // points to a recorder that no longer exists.
    voe::SharedData::SetAudioProcessingFactoryForTesting(nullptr);
}

// Reads the settings back from the real module, where the test before this one checks only that
// the calls are made.
TEST_F(VoEBaseTest, InitConfiguresTheAudioProcessing)
{
    ASSERT_EQ(0, base->Init(&adm));
    // Init takes exactly one reference on the caller's device, which Terminate gives back further
    // down.
    EXPECT_EQ(1, adm.refs());
    AudioProcessing* ap = impl().audio_processing();
    ASSERT_NE(nullptr, ap);
    EXPECT_EQ(8000, ap->sample_rate_hz());
    EXPECT_EQ(2, ap->num_input_channels());
    EXPECT_EQ(1, ap->num_output_channels());
    EXPECT_EQ(1, ap->num_reverse_channels());
    // Init calls Enable on all five components, but the high-pass filter is the only one switched
    // on. The others are explicitly set to off, with the noise suppression level and gain control
    // mode already chosen for when they are turned on later.
    EXPECT_TRUE(ap->high_pass_filter()->is_enabled());
    EXPECT_FALSE(ap->echo_cancellation()->is_enabled());
    EXPECT_FALSE(ap->echo_cancellation()->is_drift_compensation_enabled());
    EXPECT_EQ(NoiseSuppression::kModerate, ap->noise_suppression()->level());
    EXPECT_FALSE(ap->noise_suppression()->is_enabled());
    EXPECT_EQ(GainControl::kAdaptiveDigital, ap->gain_control()->mode());
    EXPECT_FALSE(ap->gain_control()->is_enabled());
    EXPECT_FALSE(ap->voice_detection()->is_enabled());
    // Forgets the calls of Init, which registers the same observer and callback, so the search
    // below sees those of Terminate.
    adm.clear();
    EXPECT_EQ(0, base->Terminate());
    EXPECT_EQ(nullptr, impl().audio_processing());
    EXPECT_EQ(0, adm.refs());
    // Termination stops the device and detaches from it, in this order.
    const auto calls = adm.calls();
    const std::vector<std::string> steps = {"StopPlayout", "StopRecording", "RegisterEventObserver",
                                            "RegisterAudioCallback", "Terminate"};
    auto at = calls.begin();
    // Each search starts where the previous step was found, so other calls may lie in between but
    // a step out of order is not found. Registering the observer and callback after the stops is
    // how the engine detaches from the device.
    for (const std::string& step : steps) {
        at = std::find(at, calls.end(), step);
        ASSERT_NE(calls.end(), at) << step;
    }
}

TEST_F(VoEBaseTest, ChannelsAfterInit)
{
    ASSERT_EQ(0, base->Init(&adm));
    // The modules of a new channel: PCMU sending, every codec a receive
    // payload, RTCP on, the far-end gain control on and noise suppression off.
    const int ch = base->CreateChannel();
    ASSERT_EQ(1, ch);
    {
        // Holds the channel while its modules are examined; the block closes before any channel is
        // deleted.
        voe::ScopedChannel sc(impl().channel_manager(), ch);
        voe::Channel* channel = sc.ChannelPtr();
        ASSERT_NE(nullptr, channel);
        CodecInst send;
        ASSERT_EQ(0, channel->GetAudioCodingModule()->SendCodec(send));
        EXPECT_STREQ("PCMU", send.plname);
        RtpRtcp* rtp = nullptr;
        channel->GetRtpRtcp(rtp);
        EXPECT_EQ(kRtcpCompound, rtp->RTCP());
        // Goes through the codec database by index and asks the RTP module for each entry.
        // Starting pt at -1 makes sure that the number compared was really filled in.
        for (uint8_t i = 0; i < AudioCodingModule::NumberOfCodecs(); ++i) {
            CodecInst c;
            ASSERT_EQ(0, AudioCodingModule::Codec(i, c));
            int8_t pt = -1;
            EXPECT_EQ(0, rtp->ReceivePayloadType(c, &pt)) << c.plname;
            EXPECT_EQ(c.pltype, pt) << c.plname;
        }
        EXPECT_TRUE(channel->RxAgcEnabled());
        EXPECT_FALSE(channel->RxNsEnabled());
        // The channel's own flags and the state of its processing module must agree, so both are
        // checked.
        EXPECT_TRUE(channel->RxAudioProcessing()->gain_control()->is_enabled());
        EXPECT_FALSE(channel->RxAudioProcessing()->noise_suppression()->is_enabled());
    }

    // Numbers are handed out in sequence from 1, so channel 1 and these thirty-one reach the limit
    // of 32 and the next creation fails with 23013.
    for (int i = 2; i <= 32; ++i)
        ASSERT_EQ(i, base->CreateChannel());
    EXPECT_EQ(-1, base->CreateChannel());
    EXPECT_EQ(23013, base->LastError());
    EXPECT_EQ(0, base->DeleteChannel(5));
    EXPECT_EQ(-1, base->DeleteChannel(5));
    EXPECT_EQ(23002, base->LastError());
    // The number freed by deleting channel 5 is given out again, as it is the only one free among
    // the 32.
    EXPECT_EQ(5, base->CreateChannel());

    // Terminate deletes every channel; creation needs Init again.
    EXPECT_EQ(0, base->Terminate());
    EXPECT_EQ(0, impl().channel_manager().NumOfChannels());
    EXPECT_EQ(-1, base->CreateChannel());
    EXPECT_EQ(23026, base->LastError());
    ASSERT_EQ(0, base->Init(&adm));
    // Numbering starts at 1 again because Terminate has emptied the channel list.
    EXPECT_EQ(1, base->CreateChannel());
}

TEST_F(VoEBaseTest, PortChecksAndChannelLookupPrecedence)
{
    ASSERT_EQ(0, base->Init(&adm));
    const int ch = base->CreateChannel();
    struct Case {
        const char* what;
        std::function<int()> op;
        int code;
    };
    // The rows share one channel, and each must fail without changing it: the StartReceive row
    // expects 23101, which holds only while no earlier row has managed to set a receiver. Channel
    // 99 lies beyond the limit of 32 and so cannot exist.
    const Case cases[] = {
        // The receiver's ports are checked before the channel is looked up.
        {"receiver, unknown channel, port 65536", [&] { return base->SetLocalReceiver(99, 65536); }, 23006},
        {"receiver, unknown channel, RTCP -2", [&] { return base->SetLocalReceiver(99, 5000, -2); }, 23006},
        {"receiver, unknown channel", [&] { return base->SetLocalReceiver(99, 5000); }, 23002},
        {"receiver, port -1", [&] { return base->SetLocalReceiver(ch, -1); }, 23006},
        // The destination looks the channel up first.
        {"destination, unknown channel, port 70000",
         [&] { return base->SetSendDestination(99, 70000, "127.0.0.1"); }, 23002},
        {"destination, port 70000", [&] { return base->SetSendDestination(ch, 70000, "127.0.0.1"); }, 23006},
        {"destination, RTCP 65536", [&] { return base->SetSendDestination(ch, 5000, "127.0.0.1", -1, 65536); },
         23006},
        {"destination, source -2", [&] { return base->SetSendDestination(ch, 5000, "127.0.0.1", -2); }, 23006},
        {"destination, bad address", [&] { return base->SetSendDestination(ch, 5000, "300.1.2.3"); }, 23019},
        {"start receive without receiver", [&] { return base->StartReceive(ch); }, 23101},
        {"stop receive, unknown channel", [&] { return base->StopReceive(99); }, 23002},
        {"jitter buffer, unknown channel", [&] { return base->SetJitterBuffer(99, 0, 0); }, 23002},
        {"jitter buffer of no packets", [&] { return base->SetJitterBuffer(ch, 0, 0); }, 23327},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(-1, c.op()) << c.what;
        EXPECT_EQ(c.code, base->LastError()) << c.what;
    }

    // RTCP port -1 gives the transport 0: the default, RTP port + 1.
    const uint16_t port = wexo::test::freeLoopbackPort(true);
    ASSERT_EQ(0, base->SetLocalReceiver(ch, port, -1, "127.0.0.1"));
    int gotPort = 0, gotRtcp = 0;
    char ip[64] = {};
    ASSERT_EQ(0, base->GetLocalReceiver(ch, gotPort, gotRtcp, ip));
    EXPECT_EQ(port, gotPort);
    EXPECT_EQ(port + 1, gotRtcp);
    EXPECT_STREQ("127.0.0.1", ip);
    // The call that gave 23101 in the table now succeeds, because a receiver has been set.
    EXPECT_EQ(0, base->StartReceive(ch));
    // The receiver cannot be changed while the channel is receiving, even to the port it already
    // has.
    EXPECT_EQ(-1, base->SetLocalReceiver(ch, port));
    EXPECT_EQ(23012, base->LastError());
    EXPECT_EQ(0, base->StopReceive(ch));
}

// Counts exact name matches. The result is cast to int so that it compares with plain literals
// without mixing signed and unsigned.
int count(const std::vector<std::string>& calls, const std::string& name)
{
    return static_cast<int>(std::count(calls.begin(), calls.end(), name));
}

TEST_F(VoEBaseTest, TheDeviceRecordsWhileAChannelSends)
{
    ASSERT_EQ(0, base->Init(&adm));
    const int a = base->CreateChannel();
    const int b = base->CreateChannel();
    // Drops the calls of Init so that the counts below start from zero.
    adm.clear();

    // The missing destination is found before the device is touched: the call fails with 23104 and
    // no StartRecording is seen.
    EXPECT_EQ(-1, base->StartSend(a));
    EXPECT_EQ(23104, base->LastError());
    EXPECT_EQ(0, count(adm.calls(), "StartRecording"));
    EXPECT_FALSE(adm.Recording());

    const uint16_t port = wexo::test::freeLoopbackPort(true);
    ASSERT_EQ(0, base->SetSendDestination(a, port, "127.0.0.1"));
    ASSERT_EQ(0, base->SetSendDestination(b, port, "127.0.0.1"));
    ASSERT_EQ(0, base->StartSend(a));
    ASSERT_EQ(0, base->StartSend(a));  // already sending
    ASSERT_EQ(0, base->StartSend(b));
    EXPECT_TRUE(adm.Recording());
    // Three successful StartSend calls lead to one device start: the repeat on a changes nothing,
    // and b finds the device already recording.
    EXPECT_EQ(1, count(adm.calls(), "StartRecording"));

    // Channel b is still sending, so the device has to keep recording; it stops when the last
    // sender does.
    ASSERT_EQ(0, base->StopSend(a));
    EXPECT_TRUE(adm.Recording());
    EXPECT_EQ(0, count(adm.calls(), "StopRecording"));
    ASSERT_EQ(0, base->StopSend(b));
    EXPECT_FALSE(adm.Recording());
    EXPECT_EQ(1, count(adm.calls(), "StopRecording"));

    // Playout likewise; deleting the last playing channel stops it.
    ASSERT_EQ(0, base->StartPlayout(a));
    ASSERT_EQ(0, base->StartPlayout(b));
    EXPECT_TRUE(adm.Playing());
    ASSERT_EQ(0, base->StopPlayout(a));
    EXPECT_TRUE(adm.Playing());
    // Channel b is deleted while it plays, without a StopPlayout first, so the deletion itself has
    // to stop the device.
    ASSERT_EQ(0, base->DeleteChannel(b));
    EXPECT_FALSE(adm.Playing());

    // A failing device start is reported as such.
    adm.fail.insert("StartRecording");
    ASSERT_EQ(0, base->SetSendDestination(a, port, "127.0.0.1"));
    // No channel is sending by now and the device is stopped, so StartSend must start it again and
    // runs into the failure.
    EXPECT_EQ(-1, base->StartSend(a));
    EXPECT_EQ(23328, base->LastError());
}

} // namespace

}  // namespace voice_engine_test
