// Capture table and file play of the video adapter: the engine calls of each
// operation against the recording double (formats, audio into a voice
// stream, refusals), the full table, a stop that takes a player's id out of
// every stream, the users of an entry, the table slots, and the real
// engine's players and queries on clips ffmpeg makes, measured by ffprobe.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "mme/mvd.h"
#include "mme/mvdw.h"
#include "mme/mvdw_engine.h"
#include "tests/mme/mme_test_env.h"
#include "tests/mme/mvdw_double.h"

namespace mvdw_cap_test {

namespace {

using Trace = std::vector<std::string>;
using wexo::test::RecordingVie;
using wexo::test::runOracle;
using wexo::test::shellQuote;

// Voice streams resolve through a map instead of a voice layer.
class CapEngine : public MvdwVideoEngine {
public:
    explicit CapEngine(MvdwVie *vie) : MvdwVideoEngine(vie) {}
    // Maps a voice stream id to its channel. An id that is not in the map counts as no such voice
    // stream.
    std::map<uint32_t, int32_t> voice;

protected:
    // Returns -1 and leaves *piChnId untouched for an unknown id. Stream 5 gives 7, so an audio
    // argument of 5 shows up as channel 7 in the expected calls.
    int voiceChannel(uint32_t iStrmId, int32_t *piChnId) override
    {
        auto it = voice.find(iStrmId);
        if (it == voice.end())
            return -1;
        *piChnId = it->second;
        return 0;
    }
};

// Each test runs on a started Mme whose adapter engine has been swapped for a CapEngine over the
// recording double. Tests set results through vie_->outs and vie_->fail, call e_ or the function
// table, then compare what take() returns with the expected calls.
class MvdwCap : public wexo::test::MmeTest {
protected:
    // The manager is located only after Mme_Start, and install() needs it because it writes the
    // engine into m_.
    void SetUp() override
    {
        MmeTest::SetUp();
        ASSERT_EQ(Mme_Start(), 0);
        m_ = Mvdw_LocateMgr();
        ASSERT_NE(m_, nullptr);
        install(vie_ = new RecordingVie);
        // A key is the call's name and the index of the value it hands back. These three keep the
        // kinds of id apart: 8193 for a player used as a camera, 8200 for a local player, 4097 for
        // a capture device.
        vie_->outs["StartPlayFile#0"] = 8193;
        vie_->outs["StartPlayFileLocally#0"] = 8200;
        vie_->outs["AllocateCaptureDevice#0"] = 4097;
        mp4_ = dir_.file("clip.mp4");
        avi_ = dir_.file("clip.avi");
        // Empty files are enough for the double, but they have to exist: a local path that is
        // missing is refused before any engine call.
        for (const std::string &p : {mp4_, avi_})
            std::fclose(std::fopen(p.c_str(), "w"));
    }
    // Streams are put back while the engine is still installed, and the base class tears down last
    // because the manager and the configuration are still used here.
    void TearDown() override
    {
        for (ST_MVDW_STRM &s : m_->astStrm)
            if (s.bInUse)
                Mvdw_StrmPut(&s);
        delete m_->pEngine;
        // Both freed pointers are cleared so that the base teardown does not meet a stale one.
        m_->pEngine = nullptr;
        ST_MVD_CFG *c = Mvd_CfgLocate();
        std::free(c->pAdpEnv);
        c->pAdpEnv = nullptr;
        MmeTest::TearDown();
    }
    // Replaces the engine in the manager, deleting the one before it; a null pointer there is
    // harmless to delete. The voice map lives in the engine, so the 5 to 7 entry is added again
    // for each new one. Pointers to the previous engine are invalid afterwards.
    void install(MvdwVie *vie)
    {
        delete m_->pEngine;
        e_ = new CapEngine(vie);
        e_->voice[5] = 7;
        m_->pEngine = e_;
    }
    // Matches a part of the line's text, but the level has to be exactly the one given, so a
    // message logged at another level does not count.
    bool logged(const std::string &text, uint32_t level)
    {
        for (const auto &l : log_.lines())
            if (l.module == "MVD" && l.level == level && l.text.find(text) != std::string::npos)
                return true;
        return false;
    }
    // Takes a stream from the table and fills its first capture slots; TearDown puts it back. A
    // channel of -1 stands for a stream that has none in the engine.
    ST_MVDW_STRM *stream(int32_t chn, std::vector<uint32_t> ids)
    {
        ST_MVDW_STRM *s = Mvdw_StrmGet();
        s->iChnId = chn;
        for (size_t k = 0; k < ids.size(); k++) {
            s->adwCaptureId[k] = ids[k];
            // The kind records the slot the id started in, 10 for slot 0, 11 for slot 1 and so on,
            // so a test can tell whether kinds moved together with ids.
            s->aucCaptureKind[k] = static_cast<uint8_t>(10 + k);
        }
        return s;
    }
    // Copies all 16 slots, so a comparison also catches an id left behind after the end of the
    // list.
    static std::vector<uint32_t> ids(const ST_MVDW_STRM *s) { return {s->adwCaptureId, s->adwCaptureId + 16}; }
    // Pads the expected ids with zeros to 16 slots to compare with ids(): list({4099}) is 4099
    // followed by fifteen zeros.
    static std::vector<uint32_t> list(std::vector<uint32_t> v)
    {
        v.resize(16);
        return v;
    }
    ST_MVD_FUNC_TBL &tbl() { return Mvd_CfgLocate()->stTbl; }

    ST_MVDW_MGR *m_ = nullptr;
    RecordingVie *vie_ = nullptr;
    CapEngine *e_ = nullptr;
    std::string mp4_, avi_;
};

TEST_F(MvdwCap, PlayAsCameraOpensTheFormatOfThePathAndSendsItsAudio)
{
    const std::string rtmp = "rtmp://127.0.0.1/live/a";
    struct Case {
        std::string path;
        uint32_t audio;
        int loop, local;
        Trace calls;
    };
    const Case cases[] = {
        {mp4_, 5, 1, 0,
         {"StartPlayFile(" + mp4_ + ",1,10)", "RegisterObserver(8193)", "StartPlayFileAsMicrophone(8193,7,1,1)"}},
        {avi_, 5, 0, 1,
         {"StartPlayFile(" + avi_ + ",0,3)", "RegisterObserver(8193)", "StartPlayAudioLocally(8193,7,1)"}},
        // No such file is looked for; no audio stream, no audio calls.
        {rtmp, 0, 1, 0, {"StartPlayFile(" + rtmp + ",1,11)", "RegisterObserver(8193)"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.path);
        ASSERT_EQ(e_->FilePlayAsCamera(c.path.c_str(), c.audio, c.loop, c.local), 0);
        EXPECT_EQ(vie_->take(), c.calls);
        ST_MVDW_CAPTURER *cap = MvdwVideoEngine::CaptureFind(c.path.c_str());
        ASSERT_NE(cap, nullptr);
        // Slot 0 every time, because each case stops its file before the next one starts.
        EXPECT_EQ(cap, &m_->astCapturer[0]);
        EXPECT_EQ(cap->dwCaptureId, 8193u);
        // The entry keeps the voice stream id, 5, and not the channel 7 it resolves to.
        EXPECT_EQ(cap->dwAux, c.audio);
        // Playing a file does not count as using it; the count moves only with CaptureAcquire and
        // CaptureRelease.
        EXPECT_EQ(cap->iRefCnt, 0);
        ASSERT_EQ(e_->FilePlayStop(c.path.c_str()), 0);
        // take() also empties the record, so the calls made by the stop do not leak into the next
        // case.
        vie_->take();
    }
}

// Only a bad path or a failed open makes the call fail. A refused observer or refused audio is
// logged as an error, yet the call returns 0 and the file stays in the table.
TEST_F(MvdwCap, PlayAsCameraRefusalsAndStepsThatOnlyLog)
{
    const std::string missing = dir_.file("none.mp4");
    struct Case {
        const char *what;
        std::string path;
        std::map<std::string, int> fail;
        // The player id the double hands back from StartPlayFile; -1 goes with the failed open.
        double id;
        int result;
        Trace calls;
        // An empty line means that no log text is checked for the case.
        std::string line;
        uint32_t level;
    };
    // The prefix has 7 characters and 7 + 504 = 511; the case that appends one more letter reaches
    // 512 and is refused.
    const std::string longRtmp = "rtmp://" + std::string(504, 'a'); // 511 characters fit
    const Case cases[] = {
        {"missing file", missing, {}, 8193, MVD_ERR_PARM, {}, "FilePlayAsCamera file<" + missing + "> is not existed.",
         ZOS_LOG_LEVEL_ERROR},
        {"512 characters", longRtmp + "b", {}, 8193, MVD_ERR_PARM, {}, "FilePlayAsCamera invalid file name.",
         ZOS_LOG_LEVEL_ERROR},
        {"511 characters", longRtmp, {}, 8193, 0, {"StartPlayFile(" + longRtmp + ",0,11)", "RegisterObserver(8193)"},
         "", 0},
        {"no player id", mp4_, {{"StartPlayFile", -1}}, -1, MvdwVideoEngine::kErrFile,
         {"StartPlayFile(" + mp4_ + ",0,10)"},
         "FilePlayAsCamera open failed " + mp4_ + ", ret -1.", ZOS_LOG_LEVEL_WARN},
        {"observer refused", mp4_, {{"RegisterObserver", -1}}, 8193, 0,
         {"StartPlayFile(" + mp4_ + ",0,10)", "RegisterObserver(8193)", "StartPlayFileAsMicrophone(8193,7,1,1)"},
         "FilePlayAsCamera RegisterObserver failed.", ZOS_LOG_LEVEL_ERROR},
        {"audio refused", mp4_, {{"StartPlayFileAsMicrophone", -1}}, 8193, 0,
         {"StartPlayFile(" + mp4_ + ",0,10)", "RegisterObserver(8193)", "StartPlayFileAsMicrophone(8193,7,1,1)"},
         "FilePlayAsCamera play audio failed.", ZOS_LOG_LEVEL_ERROR},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        vie_->fail = c.fail;
        vie_->outs["StartPlayFile#0"] = c.id;
        // Audio is asked for only with the mp4 clip, which is why the rtmp case expects no audio
        // calls.
        EXPECT_EQ(e_->FilePlayAsCamera(c.path.c_str(), c.path == mp4_ ? 5 : 0, 0, 0), c.result);
        EXPECT_EQ(vie_->take(), c.calls);
        if (!c.line.empty()) {
            EXPECT_TRUE(logged(c.line, c.level));
        }
        EXPECT_EQ(MvdwVideoEngine::CaptureFind(c.path.c_str()) != nullptr, c.result == 0);
        // The injected failure is lifted before the stop, so that it affects only the start. The
        // stop's result is not checked, since the refused cases have nothing to stop, but it frees
        // slot 0 for the next case.
        vie_->fail.clear();
        e_->FilePlayStop(c.path.c_str());
        vie_->take();
    }
}

// The player is started before a table entry is looked for, so a full table has to undo what was
// already started. Sixteen files get the ids 8193 to 8208, and the next one, 8209, finds no entry.
TEST_F(MvdwCap, TheSeventeenthFileIsStoppedAndRefused)
{
    for (int i = 0; i < MVDW_CAPTURER_MAX; i++) {
        const std::string rtmp = "rtmp://127.0.0.1/live/" + std::to_string(i);
        vie_->outs["StartPlayFile#0"] = 8193 + i;
        ASSERT_EQ(e_->FilePlayAsCamera(rtmp.c_str(), 0, 0, 0), 0) << i;
        EXPECT_EQ(m_->astCapturer[i].dwCaptureId, 8193u + i);
    }
    vie_->take();
    vie_->outs["StartPlayFile#0"] = 8209;
    EXPECT_EQ(e_->FilePlayAsCamera(mp4_.c_str(), 5, 0, 0), MvdwVideoEngine::kErrNoCapture);
    // The undo stops the audio in both forms, although only the microphone form was started, and
    // the player itself comes last.
    EXPECT_EQ(vie_->take(), (Trace{"StartPlayFile(" + mp4_ + ",0,10)", "RegisterObserver(8209)",
                                   "StartPlayFileAsMicrophone(8209,7,1,1)", "StopPlayFileAsMicrophone(8209,7)",
                                   "StopPlayAudioLocally(8209,7)", "StopPlayFile(8209)"}));
    EXPECT_TRUE(logged("FilePlayAsCamera file<" + mp4_ + "> has no capture source.", ZOS_LOG_LEVEL_ERROR));
    // Nothing of it is left to stop; a freed entry takes the next file.
    EXPECT_EQ(e_->FilePlayStop(mp4_.c_str()), 0);
    EXPECT_EQ(vie_->take(), Trace{});
    // Frees a slot in the middle. The next file must land in slot 3, which shows that entries are
    // reused by position and not just appended.
    ASSERT_EQ(e_->FilePlayStop("rtmp://127.0.0.1/live/3"), 0);
    vie_->take();
    EXPECT_EQ(e_->FilePlayAsCamera(mp4_.c_str(), 0, 0, 0), 0);
    EXPECT_EQ(MvdwVideoEngine::CaptureFind(mp4_.c_str()), &m_->astCapturer[3]);
}

// The four streams cover an id in the middle of a list, an id at its head, a list without the id,
// and a stream with no channel.
TEST_F(MvdwCap, StoppingAFileTakesItsIdOutOfEveryStreamKeepingTheOthersInOrder)
{
    ASSERT_EQ(e_->FilePlayAsCamera(mp4_.c_str(), 5, 0, 0), 0);
    ST_MVDW_STRM *a = stream(3, {4097, 8193, 4098, 8194});
    ST_MVDW_STRM *b = stream(4, {8193, 4099});
    ST_MVDW_STRM *other = stream(6, {4097, 4098});
    ST_MVDW_STRM *suspended = stream(-1, {8193});
    vie_->take();
    EXPECT_EQ(e_->FilePlayStop(mp4_.c_str()), 0);
    // FilePlayStop gets only the name, so channel 7 comes from what the entry kept at the start.
    // Channel 6 is absent because its stream never held 8193, and the stream with channel -1 gets
    // no engine call though its list is cleaned too. The player is stopped last, after its audio,
    // channels and renderer have let go of it.
    EXPECT_EQ(vie_->take(), (Trace{"StopPlayFileAsMicrophone(8193,7)", "StopPlayAudioLocally(8193,7)",
                                   "StopSendFileOnChannel(3,8193)", "StopSendFileOnChannel(4,8193)",
                                   "RemoveRenderer(8193)", "StopPlayFile(8193)"}));
    EXPECT_EQ(ids(a), list({4097, 4098, 8194}));
    // The kinds were 10, 11, 12, 13. Removing slot 1 leaves 10, 12, 13 and a zero in the slot that
    // became free.
    EXPECT_EQ(a->aucCaptureKind[1], 12); // the kinds move with their ids
    EXPECT_EQ(a->aucCaptureKind[3], 0);
    EXPECT_EQ(ids(b), list({4099}));
    EXPECT_EQ(ids(other), list({4097, 4098}));
    EXPECT_EQ(ids(suspended), list({}));
    // A free entry has both a zero id and an empty name.
    EXPECT_EQ(m_->astCapturer[0].dwCaptureId, 0u);
    EXPECT_EQ(m_->astCapturer[0].acName[0], '\0');
    // Not playing (any more), or a camera's name: nothing to do.
    EXPECT_EQ(e_->FilePlayStop(mp4_.c_str()), 0);
    int err = 0;
    // The name is in the table now, but its id 4097 belongs to a device, so FilePlayStop has to
    // leave it alone.
    ASSERT_NE(e_->CaptureAcquire("cam0", &err), nullptr);
    vie_->take();
    EXPECT_EQ(e_->FilePlayStop("cam0"), 0);
    EXPECT_EQ(e_->FilePlayStop(nullptr), 0);
    EXPECT_EQ(vie_->take(), Trace{});
}

TEST_F(MvdwCap, AnEntryCountsItsUsersAndADeviceGoesWithItsLast)
{
    int err = 0;
    ST_MVDW_CAPTURER *cam = e_->CaptureAcquire("cam0", &err);
    ASSERT_NE(cam, nullptr);
    EXPECT_EQ(vie_->take(), (Trace{"AllocateCaptureDevice(cam0,4)", "StartCapture(4097)"}));
    // The same name gives the same entry. The empty record checked after the first release covers
    // this call too: neither a second user nor the first release reaches the engine.
    EXPECT_EQ(e_->CaptureAcquire("cam0", &err), cam);
    EXPECT_EQ(cam->iRefCnt, 2);
    e_->CaptureRelease(cam);
    EXPECT_EQ(vie_->take(), Trace{});
    e_->CaptureRelease(cam);
    // The last release takes the device down in this order: renderer, observer, capture, then the
    // device itself.
    EXPECT_EQ(vie_->take(), (Trace{"RemoveRenderer(4097)", "DeregisterObserver(4097,capture)", "StopCapture(4097)",
                                   "ReleaseCaptureDevice(4097)"}));
    EXPECT_EQ(cam->dwCaptureId, 0u);

    // A file player's entry is counted but stays until its stop.
    ASSERT_EQ(e_->FilePlayAsCamera(mp4_.c_str(), 0, 0, 0), 0);
    vie_->take();
    // Finds the entry the player made, so no capture device is allocated and the count goes from 0
    // to 1.
    ST_MVDW_CAPTURER *file = e_->CaptureAcquire(mp4_.c_str(), &err);
    ASSERT_NE(file, nullptr);
    EXPECT_EQ(file->iRefCnt, 1);
    e_->CaptureRelease(file);
    // One release more than there were users: the count stays at 0 instead of wrapping, and the
    // player keeps running.
    e_->CaptureRelease(file);
    EXPECT_EQ(vie_->take(), Trace{});
    EXPECT_EQ(file->dwCaptureId, 8193u);
    EXPECT_EQ(file->iRefCnt, 0);

    struct Case {
        const char *what;
        std::string name;
        const char *failing;
        int err;
        Trace calls;
    };
    // Bad names are refused before the engine is called. When the capture does not start, the
    // device just allocated is released again, so a failed acquire holds nothing.
    const Case cases[] = {
        {"512 characters", std::string(512, 'c'), nullptr, MVD_ERR_PARM, {}},
        {"empty", "", nullptr, MVD_ERR_PARM, {}},
        {"no device", "cam9", "AllocateCaptureDevice", MVD_ERR_ENGINE, {"AllocateCaptureDevice(cam9,4)"}},
        {"no start", "cam9", "StartCapture", MVD_ERR_ENGINE,
         {"AllocateCaptureDevice(cam9,4)", "StartCapture(4097)", "ReleaseCaptureDevice(4097)"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        vie_->fail.clear();
        if (c.failing)
            vie_->fail[c.failing] = -1;
        // Reset each time, so the value checked below was written by this call.
        err = 0;
        EXPECT_EQ(e_->CaptureAcquire(c.name.c_str(), &err), nullptr);
        EXPECT_EQ(err, c.err);
        EXPECT_EQ(vie_->take(), c.calls);
        // The file player still holds slot 0, so slot 1 is where a failed acquire would have left
        // an entry.
        EXPECT_EQ(m_->astCapturer[1].dwCaptureId, 0u);
    }
}

// Every slot of the area reaches its operation with its arguments and
// returns the operation's result.
TEST_F(MvdwCap, TheSlotsPassTheirArgumentsAndResults)
{
    // A stream on channel 3 without captures. The ids id + 1, 99 and 0 used below match no stream.
    ST_MVDW_STRM *s = stream(3, {});
    const uint32_t id = s->dwId;
    const std::string missing = dir_.file("none.mp4");
    int player = 0;
    uint32_t ms = 0, size = 0;
    ST_MVD_CODEC cdc{};
    cdc.pcName = "kept";
    vie_->outs["GetFileDuration#0"] = 1333;
    // Outputs 0, 1, 2 and 4 come back as width, height, frame rate and size in the checks at the
    // end.
    vie_->outs["GetFileInformation#0"] = 160;
    vie_->outs["GetFileInformation#1"] = 120;
    vie_->outs["GetFileInformation#2"] = 15;
    vie_->outs["GetFileInformation#4"] = 20;
    vie_->lastError = 21003;
    struct Case {
        const char *what;
        // The lambdas capture by reference and run only in the loop, after the case's failures are
        // set.
        std::function<int()> call;
        std::map<std::string, int> fail;
        int result;
        Trace calls;
    };
    // Order matters, since the cases share one engine: "stop" ends the player "as camera" started.
    // Flags reach the engine as 0 or 1, so a pause of 2 and a status of 4 both arrive as 1. A
    // failed rtp stop still returns 0, while proceed, status, seek and the local stop return the
    // engine's own result. Setting the speed returns -1 without an engine call.
    const Case cases[] = {
        {"rtp start", [&] { return tbl().pfnFilePlayAsRtpStart(id, "a.rtp"); }, {}, 0,
         {"StartPlayingRtpFile(3,a.rtp)"}},
        {"rtp start refused", [&] { return tbl().pfnFilePlayAsRtpStart(id, "a.rtp"); }, {{"StartPlayingRtpFile", -1}},
         MVD_ERR_ENGINE, {"StartPlayingRtpFile(3,a.rtp)"}},
        {"rtp start, no stream", [&] { return tbl().pfnFilePlayAsRtpStart(id + 1, "a.rtp"); }, {}, MVD_ERR_STRM_ID, {}},
        {"rtp stop", [&] { return tbl().pfnFilePlayAsRtpStop(id); }, {{"StopPlayingRtpFile", -1}}, 0,
         {"StopPlayingRtpFile(3)"}},
        {"rtp stop, no stream", [&] { return tbl().pfnFilePlayAsRtpStop(99); }, {}, MVD_ERR_STRM_ID, {}},
        {"rtp pause", [&] { return tbl().pfnFilePlayAsRtpPause(id, 2); }, {}, 0, {"PausePlayingRtpFile(3,1)"}},
        {"rtp pause, no stream", [&] { return tbl().pfnFilePlayAsRtpPause(0, 1); }, {}, MVD_ERR_STRM_ID, {}},
        {"supported", [&] { return tbl().pfnFileIsSupported(avi_.c_str()); }, {}, 0,
         {"GetFileInformation(" + avi_ + ",3)"}},
        {"not supported", [&] { return tbl().pfnFileIsSupported(avi_.c_str()); }, {{"GetFileInformation", -1}},
         MvdwVideoEngine::kErrFile, {"GetFileInformation(" + avi_ + ",3)"}},
        {"info", [&] { return tbl().pfnFileGetInfo(mp4_.c_str(), &cdc, &ms, &size); }, {}, 0,
         {"GetFileInformation(" + mp4_ + ",10)", "GetFileDuration(" + mp4_ + ",10)"}},
        {"no info", [&] { return tbl().pfnFileGetInfo(mp4_.c_str(), &cdc, &ms, &size); },
         {{"GetFileInformation", -1}}, MvdwVideoEngine::kErrFile, {"GetFileInformation(" + mp4_ + ",10)"}},
        {"duration", [&] { return tbl().pfnFileGetDuration(mp4_.c_str(), &ms); }, {}, 0,
         {"GetFileDuration(" + mp4_ + ",10)"}},
        {"no duration", [&] { return tbl().pfnFileGetDuration(mp4_.c_str(), &ms); }, {{"GetFileDuration", -1}},
         MvdwVideoEngine::kErrFile, {"GetFileDuration(" + mp4_ + ",10)"}},
        {"duration, missing file", [&] { return tbl().pfnFileGetDuration(missing.c_str(), &ms); }, {}, MVD_ERR_PARM,
         {}},
        {"duration, rtmp", [&] { return tbl().pfnFileGetDuration("rtmp://127.0.0.1/a", &ms); }, {}, MVD_ERR_PARM, {}},
        {"as camera", [&] { return tbl().pfnFilePlayAsCamera(avi_.c_str(), 0, 1, 0); }, {}, 0,
         {"StartPlayFile(" + avi_ + ",1,3)", "RegisterObserver(8193)"}},
        {"stop", [&] { return tbl().pfnFilePlayStop(avi_.c_str()); }, {}, 0,
         {"RemoveRenderer(8193)", "StopPlayFile(8193)"}},
        {"locally", [&] { return tbl().pfnFilePlayLocallyStart(mp4_.c_str(), 1, 0, 1, &player); }, {}, 0,
         {"StartPlayFileLocally(" + mp4_ + ",1,0,1,10)", "RegisterObserver(8200)", "AddRenderer(8200,1,0,0,0,1,1)",
          "SetRenderUniqueId(8200," + mp4_ + ")", "StartRender(8200)"}},
        {"locally refused", [&] { return tbl().pfnFilePlayLocallyStart(mp4_.c_str(), 0, 0, 0, &player); },
         {{"StartPlayFileLocally", 5}}, -1, {"StartPlayFileLocally(" + mp4_ + ",0,0,0,10)"}},
        {"locally, missing file", [&] { return tbl().pfnFilePlayLocallyStart(missing.c_str(), 0, 0, 0, &player); },
         {}, -1, {}},
        {"locally stop", [&] { return tbl().pfnFilePlayLocallyStop(8200); }, {{"StopPlayFile", -7}}, -7,
         {"RemoveRenderer(8200)", "StopPlayFile(8200)"}},
        {"proceed", [&] { return tbl().pfnFilePlayProceed(8200, 3); }, {{"Proceed", -2}}, -2, {"Proceed(8200,3)"}},
        {"status", [&] { return tbl().pfnFilePlaySetStatus(8200, 4); }, {{"SetPlayStatus", -3}}, -3,
         {"SetPlayStatus(8200,1)"}},
        {"speed", [&] { return tbl().pfnFilePlaySetSpeed(8200, 2.0f); }, {}, -1, {}},
        {"seek", [&] { return tbl().pfnFilePlaySeek(8200, 1500); }, {{"SeekAvi", -4}}, -4, {"SeekAvi(8200,1500)"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // Replaces the whole map, so a failure from one case does not reach the next.
        vie_->fail = c.fail;
        EXPECT_EQ(c.call(), c.result);
        EXPECT_EQ(vie_->take(), c.calls);
    }
    // Written by the one local start that succeeded; the refused start and the missing file after
    // it left it alone.
    EXPECT_EQ(player, 8200);
    // The error code begins with the engine's last error, 21003, set on the double above.
    EXPECT_EQ(wexo::test::lastErr().code, "21003B07.");
    EXPECT_TRUE(logged("FilePlayAsRtpStart StartPlayingRtpFile Error 21003", ZOS_LOG_LEVEL_ERROR));
    EXPECT_TRUE(logged("FilePlayAsRtpPause invalid stream id.", ZOS_LOG_LEVEL_ERROR));
    EXPECT_TRUE(logged("FileGetDuration file<rtmp://127.0.0.1/a> is not supported.", ZOS_LOG_LEVEL_ERROR));
    EXPECT_TRUE(logged("FileGetDuration file<" + missing + "> is not existed.", ZOS_LOG_LEVEL_ERROR));
    // The double names no payload: the name stays; the rest is the file's.
    EXPECT_STREQ(cdc.pcName, "kept");
    EXPECT_EQ(cdc.dwWidth, 160u);
    EXPECT_EQ(cdc.dwHeight, 120u);
    EXPECT_EQ(cdc.dwFrameRate, 15u);
    EXPECT_EQ(size, 20u);
    // The failed and refused duration calls that follow the good one do not disturb the value.
    EXPECT_EQ(ms, 1333u);
}

// The stream and mp4_ are valid, so the null or empty argument alone causes each refusal. The
// result differs by operation: stopping nothing is a success, a local start gives -1, the support
// query gives kErrFile, and the others give MVD_ERR_PARM.
TEST_F(MvdwCap, MissingArgumentsAreRefusedBeforeTheEngine)
{
    ST_MVDW_STRM *s = stream(3, {});
    ST_MVD_CODEC cdc{};
    uint32_t ms = 0;
    const struct {
        const char *what;
        std::function<int()> call;
        int result;
    } cases[] = {
        {"as camera", [&] { return e_->FilePlayAsCamera(nullptr, 0, 0, 0); }, MVD_ERR_PARM},
        {"as camera, empty", [&] { return e_->FilePlayAsCamera("", 0, 0, 0); }, MVD_ERR_PARM},
        {"stop", [&] { return e_->FilePlayStop(nullptr); }, 0},
        {"locally", [&] { return e_->FilePlayLocallyStart(nullptr, 0, 0, 0, nullptr); }, -1},
        {"locally, no id out", [&] { return e_->FilePlayLocallyStart(mp4_.c_str(), 0, 0, 0, nullptr); }, -1},
        {"rtp dump", [&] { return e_->FilePlayAsRtpStart(s->dwId, nullptr); }, MVD_ERR_PARM},
        {"supported", [&] { return e_->FileIsSupported(nullptr); }, MvdwVideoEngine::kErrFile},
        {"duration", [&] { return e_->FileGetDuration(nullptr, &ms); }, MVD_ERR_PARM},
        {"info", [&] { return e_->FileGetInfo(nullptr, &cdc, &ms, &ms); }, MVD_ERR_PARM},
        {"info, no codec", [&] { return e_->FileGetInfo(mp4_.c_str(), nullptr, &ms, &ms); }, MVD_ERR_PARM},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(c.call(), c.result);
        EXPECT_EQ(vie_->take(), Trace{});
    }
}

// Returns the first number ffprobe prints, or -1 with a test failure when it exits with an error.
// The entry goes into the command unquoted, so a caller can append further options to it, as the
// frame count does; the path is quoted.
double probe(const std::string &path, const char *entry)
{
    auto r = runOracle(std::string("ffprobe -v error -select_streams v:0 -show_entries ") + entry +
                       " -of csv=p=0 " + shellQuote(path));
    EXPECT_EQ(r.exitCode, 0) << path;
    return r.exitCode == 0 ? std::atof(r.out.c_str()) : -1;
}

TEST_F(MvdwCap, TheEnginesPlayersOnClipsFfmpegMade)
{
    auto *real = new MvdwVie;
    // The real engine is created and initialised before it is installed. install() then deletes
    // the engine that used the double, so this test works through real and e_ and leaves vie_
    // alone.
    ASSERT_TRUE(real->Create("mvdw_cap_test"));
    ASSERT_EQ(real->Base()->Init(), 0);
    install(real);
    struct Clip {
        std::string path;
        int fps;
    };
    // Different frame rates show that the rate is read from the file: 1.6 seconds make 24 pictures
    // at 15 fps and 40 at 25 fps.
    const Clip clips[] = {{dir_.file("real.mp4"), 15}, {dir_.file("real.avi"), 25}};
    for (const Clip &c : clips) {
        SCOPED_TRACE(c.path);
        ASSERT_EQ(runOracle("ffmpeg -v error -y -f lavfi -i testsrc2=s=176x144:r=" + std::to_string(c.fps) +
                            " -c:v libx264 -bf 0 -pix_fmt yuv420p -t 1.6 " + shellQuote(c.path))
                      .exitCode,
                  0);
        EXPECT_EQ(e_->FileIsSupported(c.path.c_str()), 0);
        uint32_t ms = 0, size = 0;
        ASSERT_EQ(e_->FileGetDuration(c.path.c_str(), &ms), 0);
        // ffprobe answers in seconds. The 40 ms allowed is one picture at 25 fps.
        EXPECT_NEAR(ms, probe(c.path, "format=duration") * 1000.0, 40.0);
        ST_MVD_CODEC cdc{};
        uint32_t infoMs = 0;
        ASSERT_EQ(e_->FileGetInfo(c.path.c_str(), &cdc, &infoMs, &size), 0);
        ASSERT_NE(cdc.pcName, nullptr);
        EXPECT_STREQ(cdc.pcName, "H264");
        EXPECT_EQ(cdc.dwWidth, probe(c.path, "stream=width"));
        EXPECT_EQ(cdc.dwHeight, probe(c.path, "stream=height"));
        EXPECT_EQ(cdc.dwFrameRate, static_cast<uint32_t>(c.fps));
        EXPECT_EQ(infoMs, ms);
        // ffprobe counts by reading every frame, so the size is checked against the pictures
        // really in the clip and not against a header field.
        EXPECT_EQ(size, probe(c.path, "stream=nb_read_frames -count_frames"));

        ASSERT_EQ(e_->FilePlayAsCamera(c.path.c_str(), 0, 1, 0), 0);
        ST_MVDW_CAPTURER *cap = MvdwVideoEngine::CaptureFind(c.path.c_str());
        ASSERT_NE(cap, nullptr);
        // Copied before the stop, which clears the entry; the id is needed afterwards to show that
        // the player has gone.
        const int player = static_cast<int>(cap->dwCaptureId);
        EXPECT_TRUE(MvdwVideoEngine::IsFilePlayerId(cap->dwCaptureId)) << player;
        EXPECT_EQ(real->File()->SetPlayStatus(player, true), 0); // a live player
        ASSERT_EQ(e_->FilePlayStop(c.path.c_str()), 0);
        EXPECT_EQ(MvdwVideoEngine::CaptureFind(c.path.c_str()), nullptr);
        EXPECT_EQ(real->File()->StopPlayFile(player), -1); // already gone
    }
    const std::string missing = dir_.file("none.mp4");
    uint32_t ms = 0;
    // The two queries report a missing file differently: kErrFile here, MVD_ERR_PARM for the
    // duration.
    EXPECT_EQ(e_->FileIsSupported(missing.c_str()), MvdwVideoEngine::kErrFile);
    EXPECT_EQ(e_->FileGetDuration(missing.c_str(), &ms), MVD_ERR_PARM);
    // A source that does not open leaves no entry.
    const std::string junk = dir_.file("junk.mp4");
    // The file exists, so it passes the check that refuses missing paths, and the failure comes
    // from the engine's open: kErrFile instead of MVD_ERR_PARM.
    std::FILE *f = std::fopen(junk.c_str(), "w");
    std::fputs("not a movie", f);
    std::fclose(f);
    EXPECT_EQ(e_->FilePlayAsCamera(junk.c_str(), 0, 0, 0), MvdwVideoEngine::kErrFile);
    EXPECT_EQ(MvdwVideoEngine::CaptureFind(junk.c_str()), nullptr);
}

} // namespace

} // namespace mvdw_cap_test
