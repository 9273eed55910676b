// The voice adapter's sounds, tones, files and recordings over the recording
// engine double (timers on a fake clock), and the WAV repair against sox,
// soxi, ffmpeg and Python's wave module.
// wexo:sanitize
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "mme/mvc.h"
#include "mme/mvcw.h"
#include "mme/mvcw_engine.h"
#include "tests/mme/mvcw_double.h"
#include "tests/support/test_support.h"

namespace wexo::test {
namespace {

class FileTest : public AdapterTest {
protected:
    // Waits until the double has seen a call starting with `prefix`; the
    // calls up to it are returned and forgotten.
    Trace waitCall(const std::string &prefix)
    {
        Trace seen;
        auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (std::chrono::steady_clock::now() < end) {
            for (const std::string &c : voe().take()) {
                seen.push_back(c);
                if (c.rfind(prefix, 0) == 0)
                    return seen;
            }
            std::this_thread::yield();
        }
        ADD_FAILURE() << "no call " << prefix;
        return seen;
    }
    static bool has(const Trace &t, const std::string &c) { return std::find(t.begin(), t.end(), c) != t.end(); }
    TempDir dir_;
};

TEST_F(FileTest, LocalPlaybackLoopsAndTypes)
{
    std::string f = dir_.file("ring.wav");
    ASSERT_EQ(a_->SndPlayStartX(f.c_str(), 2, 0, 0, 0, 0), 0);
    EXPECT_EQ(voe().take(), (Trace{"CreateChannel()", "StartPlayout(1)",
                                   "StartPlayingFileLocally(1," + f + ",1,1,1,0,0)", "RegisterFileObserver(1)"}));
    // Once; five times warns and plays once. The channel is kept between sounds.
    voe().fail["IsPlayingFileLocally"] = 1;
    ASSERT_EQ(a_->SndPlayStartX(f.c_str(), 1, 0, 1, 10, 20), 0);
    EXPECT_EQ(voe().take(), (Trace{"IsPlayingFileLocally(1)", "StopPlayingFileLocally(1)", "StopPlayout(1)",
                                   "StartPlayout(1)", "StartPlayingFileLocally(1," + f + ",0,7,1,10,20)",
                                   "RegisterFileObserver(1)"}));
    ASSERT_EQ(a_->SndPlayStartX(f.c_str(), 7, 0, 5, 0, 0), 0);
    EXPECT_TRUE(has(voe().take(), "StartPlayingFileLocally(1," + f + ",0,2,1,0,0)"));
    EXPECT_TRUE(logHas("SndPlayStartX only 1 time, request 5."));
    // Type 4 stops the sound first, then is refused.
    EXPECT_EQ(a_->SndPlayStartX(f.c_str(), 4, 0, 0, 0, 0), MVC_ERR_PARM);
    EXPECT_EQ(voe().take(), (Trace{"IsPlayingFileLocally(1)", "StopPlayingFileLocally(1)", "StopPlayout(1)"}));
    EXPECT_TRUE(logHas("SndPlayStartX unsupported type 4."));
    voe().fail.clear();
    ASSERT_EQ(a_->SndPlayStop(), 0);
    EXPECT_EQ(voe().take(), (Trace{"IsPlayingFileLocally(1)", "StopPlayout(1)", "DeleteChannel(1)"}));
    EXPECT_EQ(a_->SndPlayStop(), MVC_ERR_NO_SND);
    EXPECT_EQ(a_->SndPlaySetSpeed(1.5f), MVC_ERR_NO_SND);
    // A refused first start still made the channel.
    EXPECT_EQ(Mvc_SndPlayStartX(f.c_str(), 18, 0, 0, 0, 0), MVC_ERR_PARM);
    EXPECT_EQ(Mvcw_LocateMgr()->iSndPlayChn, 2);
}

TEST_F(FileTest, TypedSoundsByKindWithLengthsOnTheFakeClock)
{
    freezeTime();
    std::string f = dir_.file("kind.wav");
    ASSERT_TRUE(writeFile(f, "RIFF"));
    ST_MVCW_ENV *e = Mvcw_LocateMgr();
    // DTMF kinds are not played; a missing file is refused unless the top bit says so.
    EXPECT_EQ(a_->SndPlayStartByType(f.c_str(), 2, 0, 1, 5), 0);
    EXPECT_EQ(a_->SndPlayStartByType(dir_.file("none.wav").c_str(), 2, 0, 1, 16), MVC_ERR_SND_FILE);
    EXPECT_EQ(voe().take(), Trace{});
    EXPECT_EQ(a_->SndPlayStartByType(dir_.file("none.wav").c_str(), 2, 0, 1, 0x80000010u), 0);
    EXPECT_TRUE(has(voe().take(), "StartPlayingFileLocally(1," + dir_.file("none.wav") + ",0,1,1,0,0)"));
    EXPECT_EQ(e->astTypedSnd[0].iKind, 16);

    // A length plays the file in a loop, whatever the loop count, until it
    // expires; the idle entry of kind 16 is taken back for it.
    ASSERT_EQ(a_->SndPlayStartByType(f.c_str(), 2, 500, 1, 17), 0);
    Trace t = voe().take();
    EXPECT_TRUE(has(t, "StartPlayingFileLocally(1," + f + ",1,1,1,0,0)"));
    EXPECT_FALSE(has(t, "CreateChannel()"));
    const ST_MVCW_TYPED_SND &snd = e->astTypedSnd[0];
    EXPECT_EQ(snd.iKind, 17);
    ASSERT_NE(snd.dwTmrId, 0xFFFFFFFFu);
    advance(500);
    t = waitCall("StopPlayout(1)");
    EXPECT_TRUE(has(t, "IsPlayingFileLocally(1)"));
    // The task starts the channel's stop timer after StopPlayout, under the
    // environment lock: once the lock is ours the timer counts from the
    // clock as it stands, so the next step reaches it.
    { EnvLock settled; }
    advance(1000);
    waitCall("DeleteChannel(1)");
    EXPECT_TRUE(waitFor([&] {
        EnvLock l;
        return snd.bInUse == 0;
    }));

    // The same kind again replaces the running sound in its entry.
    EnvLock lock; // from here no timer runs while the test reads the entries
    ASSERT_EQ(a_->SndPlayStartByType(f.c_str(), 2, 0, 0, 20), 0);
    EXPECT_TRUE(has(voe().take(), "CreateChannel()"));
    ASSERT_EQ(a_->SndPlayStartByType(f.c_str(), 2, 0, 0, 20), 0);
    t = voe().take();
    EXPECT_TRUE(has(t, "StopPlayout(2)"));
    EXPECT_FALSE(has(t, "CreateChannel()"));

    // 32 entries busy with other kinds: a 33rd kind plays nothing.
    voe().fail["IsPlayingFileLocally"] = 1;
    for (uint32_t k = 21; k < 21 + 31; k++)
        ASSERT_EQ(a_->SndPlayStartByType(f.c_str(), 2, 0, 0, k), 0) << k;
    voe().take();
    EXPECT_EQ(a_->SndPlayStartByType(f.c_str(), 2, 0, 0, 99), MVC_ERR_SND_CHANNEL);
    t = voe().take();
    EXPECT_FALSE(has(t, "CreateChannel()"));
    EXPECT_EQ(std::count_if(t.begin(), t.end(), [](const std::string &c) { return c.rfind("Start", 0) == 0; }), 0);
    // Stop by kind: the file, the playout, and the entry is freed a second later.
    ASSERT_EQ(a_->SndPlayStopByType(static_cast<int32_t>(0x80000015u)), 0);
    t = voe().take();
    EXPECT_TRUE(has(t, "StopPlayingFileLocally(3)"));
}

TEST_F(FileTest, TonesOneAtATime)
{
    freezeTime();
    ST_MVCW_ENV *e = Mvcw_LocateMgr();
    ASSERT_EQ(a_->TonePlay(5, 0), 0);
    EXPECT_EQ(voe().take(), (Trace{"StopPlayingDtmfTone()", "StartPlayingDtmfTone(5,10)"}));
    EXPECT_EQ(e->dwToneTmrId, 0xFFFFFFFFu); // length 0: until ToneStop
    // Tone 16 leaves the playing tone alone.
    EXPECT_EQ(a_->TonePlay(16, 100), MVC_ERR_PARM);
    EXPECT_EQ(voe().take(), Trace{});
    ASSERT_EQ(a_->ToneStop(), 0);
    EXPECT_EQ(voe().take(), Trace{"StopPlayingDtmfTone()"});
    // A length stops the tone when it expires.
    ASSERT_EQ(a_->TonePlay(9, 300), 0);
    voe().take();
    EXPECT_EQ(Zos_TimerIsRun(e->dwToneTmrId), 1u);
    advance(300);
    waitCall("StopPlayingDtmfTone()");
    EnvLock lock;
    voe().fail["StartPlayingDtmfTone"] = -1;
    EXPECT_EQ(a_->TonePlay(1, 0), MVC_ERR_ENGINE);
}

std::atomic<int> g_playDurations{0};
std::atomic<int> g_lastPlayDuration{0};
void onPlayDuration(ST_MVC_EVNT *ev, unsigned long)
{
    if (ev && ev->iType == MVC_EVNT_PLAY_DURATION) {
        g_lastPlayDuration = reinterpret_cast<ST_MVC_EVNT_DURATION *>(ev)->wDuration;
        g_playDurations++;
    }
}

TEST_F(FileTest, TheSamePlayDurationPostsOnce)
{
    openEN();
    ASSERT_EQ(a_->EvntSetCallback(onPlayDuration, 1), 0);
    g_playDurations = 0;
    g_lastPlayDuration = 0;
    a_->OnAudioPlayDurationReceived(1, 65535); // the initial value: nothing
    a_->OnAudioPlayDurationReceived(1, 300);
    a_->OnAudioPlayDurationReceived(1, 300);
    a_->OnAudioPlayDurationReceived(1, 400);
    auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (g_lastPlayDuration != 400 && std::chrono::steady_clock::now() < end)
        std::this_thread::yield();
    EXPECT_EQ(g_lastPlayDuration.load(), 400);
    EXPECT_EQ(g_playDurations.load(), 2);

    // The next voice task's first duration is posted though the last task ended on it.
    ASSERT_EQ(Mvc_TaskStop(), 0);
    ASSERT_EQ(Mvc_TaskStart(), 0);
    a_ = dynamic_cast<MvcwVoiceEngine *>(Mvc_CfgLocate()->pstAdpEnv->pEngine);
    ASSERT_NE(a_, nullptr);
    openEN();
    ASSERT_EQ(a_->EvntSetCallback(onPlayDuration, 1), 0);
    a_->OnAudioPlayDurationReceived(1, 400);
    EXPECT_TRUE(wexo::test::waitFor([] { return g_playDurations.load() == 3; }));
}

TEST_F(FileTest, FilesIntoStreamsAndRtpDumps)
{
    uint32_t id = openEN();
    std::string f = dir_.file("talk.wav");
    struct Case {
        const char *what;
        std::function<int()> call;
        int result;
        Trace calls;
    };
    std::vector<Case> cases = {
        {"file as microphone", [&] { return a_->SndSendStartX(id, f.c_str(), 8, 0, 1, 1, 5, 9); }, 0,
         {"StartPlayout(1)", "StartPlayingFileAsMicrophone(1," + f + ",1,1,2,1,5,9)", "RegisterFileObserver(1)"}},
        {"device-wide", [&] { return a_->SndSendStartX(kMvcwAllStrm, f.c_str(), 10, 0, 0, 0, 0, 0); }, 0,
         {"StartPlayingFileAsMicrophone(-1," + f + ",0,0,5,1,0,0)", "RegisterFileObserver(-1)"}},
        {"type 1 not sent", [&] { return a_->SndSendStartXX(id, f.c_str(), 1, 0); }, MVC_ERR_PARM, {}},
        {"sent", [&] { return a_->SndSendStartXX(id, f.c_str(), 9, 1); }, 0, {"StartSendingFile(1," + f + ",1,2)"}},
        {"send and play AAC 18", [&] { return a_->SndSendAndPlayStart(id, f.c_str(), 18, 0, 1); }, 0,
         {"StartPlayingFile(1," + f + ",0,1,12,1)", "RegisterFileObserver(1)"}},
        {"stop", [&] { return a_->SndSendStop(id); }, 0, {"StopPlayingFileAsMicrophone(1)", "StopSendingFile(1)"}},
        {"rtp dump replay", [&] { return a_->SndPlayRtpFileStart(id, f.c_str()); }, 0,
         {"StartPlayingRtpFile(1," + f + ")"}},
        {"rtp dump sent", [&] { return a_->RecRtpStart(id, f.c_str(), 1); }, 0, {"StartRTPDump(1," + f + ",1)"}},
        {"rtp dump received", [&] { return a_->RecRtpStart(id, f.c_str(), 2); }, 0, {"StartRTPDump(1," + f + ",0)"}},
        {"rtp dump direction 3", [&] { return a_->RecRtpStart(id, f.c_str(), 3); }, MVC_ERR_PARM, {}},
        {"rtp stop direction 3", [&] { return a_->RecRtpStop(id, 3); }, MVC_ERR_ENGINE, {}},
        {"unknown stream", [&] { return a_->SndSendStop(55); }, MVC_ERR_STRM_ID, {}},
    };
    for (Case &c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(c.call(), c.result);
        EXPECT_EQ(voe().take(), c.calls);
    }
    EXPECT_EQ(lastMsg(), "24001B07. StopRTPDump");
    uint32_t sus = openEN(1);
    EXPECT_EQ(a_->SndPlayRtpFileStart(sus, f.c_str()), MVC_ERR_NO_CHANNEL);
    EXPECT_TRUE(logHas("SndPlayRtpFileStart failed when suspended."));
}

TEST_F(FileTest, RecordingCodecsAndCallbackRecording)
{
    auto aac = [](int freq) {
        ruvedor::CodecInst ci{};
        ci.pltype = 111;
        std::snprintf(ci.plname, sizeof(ci.plname), "AAC");
        ci.plfreq = freq;
        return ci;
    };
    auto l16 = aac(16000);
    std::snprintf(l16.plname, sizeof(l16.plname), "L16");
    voe().extra = {aac(16000), aac(32000), aac(48000), l16};
    ST_MVCW_ENV *e = Mvcw_LocateMgr();
    ruvedor::CodecInst ci{};
    struct {
        const char *recName;
        uint8_t type;
        int result;
        const char *name;
        int freq;
    } cases[] = {{nullptr, 10, 0, "AAC", 32000},  {"AAC-48", 10, 0, "AAC", 48000}, {"AAC-16", 18, 0, "AAC", 16000},
                 {"opus", 18, 0, "AAC", 32000},   {nullptr, 2, 0, "L16", 16000},   {nullptr, 4, MVC_ERR_ENGINE_CDC, "", 0},
                 {nullptr, 7, 0, "ILBC", 8000},   {nullptr, 11, MVC_ERR_REC_CODEC, "", 0}};
    for (auto &c : cases) {
        SCOPED_TRACE(std::to_string(c.type) + " " + (c.recName ? c.recName : "-"));
        e->stRecCodec.pcName = c.recName;
        ci = {};
        EXPECT_EQ(Mvcw_RecGetCodec(c.type, &ci, 1), c.result);
        if (c.result == 0) {
            EXPECT_STREQ(ci.plname, c.name);
            EXPECT_EQ(ci.plfreq, c.freq);
        }
    }
    e->stRecCodec.pcName = nullptr;
    std::string f = dir_.file("call.wav");
    ASSERT_EQ(Mvc_RecCallStart(0, f.c_str(), 2), 0);
    EXPECT_EQ(voe().take(), Trace{"StartRecordingCall(-1," + f + ",L16,111,16000,0,0,0,-1)"});
    EXPECT_EQ(Mvc_RecPlayStart(0xFFFFFFFFu, f.c_str(), 4), MVC_ERR_ENGINE_CDC);
    EXPECT_TRUE(logHas("RecPlayStart RecGetCodec Error -24114"));

    // Callback recording: one at a time, the writer sees the engine's blocks.
    struct Sink {
        static int write(unsigned long cookie, const void *p, uint32_t n)
        {
            reinterpret_cast<std::string *>(cookie)->append(static_cast<const char *>(p), n);
            return 0;
        }
    };
    std::string got;
    EXPECT_EQ(a_->RecSndStop(0), MVC_ERR_REC_NOT_STARTED);
    EXPECT_EQ(a_->RecSndStartX(0, reinterpret_cast<unsigned long>(&got), 4, Sink::write), MVC_ERR_PARM);
    ASSERT_EQ(a_->RecSndStartX(0, reinterpret_cast<unsigned long>(&got), 2, Sink::write), 0);
    EXPECT_EQ(a_->RecSndStartX(0, reinterpret_cast<unsigned long>(&got), 3, Sink::write), MVC_ERR_REC_STARTED);
    voe().fail["StopRecordingMicrophone"] = -1;
    EXPECT_EQ(a_->RecSndStop(0), MVC_ERR_ENGINE);
    EXPECT_EQ(a_->RecSndStop(0), MVC_ERR_REC_NOT_STARTED); // forgotten all the same
    e->ucAecMode = 1;
    EXPECT_EQ(a_->RecSndStartX(0, reinterpret_cast<unsigned long>(&got), 3, Sink::write), MVC_ERR_PARM);
    EXPECT_TRUE(logHas("AecMode cannot be os in AEC recording"));

    // Conversions: the pairs, the codec by name, any other pair refused.
    ASSERT_EQ(a_->ConvertFileX("a.pcm", 1, "a.amr", 8), 0);
    EXPECT_EQ(voe().take().back(), "ConvertPCMToCompressed(a.pcm,a.amr,AMR)");
    voe().fail["ConvertWAVToPCM"] = 23;
    EXPECT_EQ(a_->ConvertFileX("a.wav", 2, "a.pcm", 1), 23); // answered unchanged
    EXPECT_EQ(a_->ConvertFileX("a.wav", 2, "a.ilbc", 7), 0);
    EXPECT_EQ(voe().take().back(), "ConvertWAVToCompressed(a.wav,a.ilbc,ILBC)");
    EXPECT_EQ(a_->ConvertFileX("a.wav", 2, "b.wav", 2), MVC_ERR_PARM);
}

// The road reaches the engine's file interface: a sox WAV's length, and a
// clear error for a missing file with the out value left alone.
TEST(MvcwFileOnEngine, FileDurationsComeFromTheEngine)
{
    MvcwVoe voe;
    ASSERT_TRUE(voe.HasEngine());
    TempDir dir;
    const std::string f = dir.file("q.wav");
    ASSERT_EQ(runOracle("sox -n -r 16000 -c 1 -b 16 " + shellQuote(f) + " synth 0.25 sine 440").exitCode, 0);
    unsigned ms = 7;
    ASSERT_EQ(voe.GetFileDuration(f.c_str(), ms, 1), 0);
    EXPECT_EQ(ms, 250u);
    ms = 7;
    EXPECT_EQ(voe.GetFileDuration(dir.file("none.wav").c_str(), ms, 1), -1);
    EXPECT_EQ(ms, 7u);
    EXPECT_EQ(voe.StartPlayingFileLocally(0, f.c_str(), false, 1, 1.0f, 0, 0), -1); // no such channel
}

/* ---- WAV repair against sox, soxi, ffmpeg and Python's wave ---- */

class WavRepairTest : public ::testing::Test {
protected:
    // A sine WAV made by sox.
    std::string sine(const std::string &name, const std::string &format, const char *secs)
    {
        std::string p = dir_.file(name);
        EXPECT_EQ(runOracle("sox -n " + format + " " + shellQuote(p) + " synth " + secs + " sine 440").exitCode, 0);
        return p;
    }
    static long soxiSamples(const std::string &p)
    {
        auto r = runOracle("soxi -s " + shellQuote(p) + " 2>/dev/null");
        return r.exitCode == 0 ? std::stol(r.out) : -1;
    }
    static long pyFrames(const std::string &p)
    {
        auto r = runPython("import sys, wave\nprint(wave.open(sys.argv[1]).getnframes())", {p});
        return r.exitCode == 0 ? std::stol(r.out) : -1;
    }
    static timespec mtime(const std::string &p)
    {
        struct stat st{};
        stat(p.c_str(), &st);
        return st.st_mtim;
    }
    TempDir dir_;
};

TEST_F(WavRepairTest, ACutRecordingGetsItsLengthsBack)
{
    // 1 s at 16 kHz, cut to 0.25 s and an odd byte.
    std::string p = sine("cut.wav", "-r 16000 -c 1 -b 16", "1");
    ASSERT_EQ(runOracle("truncate -s " + std::to_string(44 + 8001) + " " + shellQuote(p)).exitCode, 0);
    ASSERT_EQ(Mvcw_RecoverWavFile(p.c_str()), 0);
    EXPECT_EQ(soxiSamples(p), 4000);
    EXPECT_EQ(pyFrames(p), 4000);
    std::string h = readFile(p);
    EXPECT_EQ(static_cast<uint8_t>(h[4]) | static_cast<uint8_t>(h[5]) << 8, 44 + 8001 - 8);
}

TEST_F(WavRepairTest, OtherLayoutsAndCorrectFilesAreLeftAlone)
{
    std::string ok = sine("ok.wav", "-r 8000 -c 1 -b 16", "0.1");
    std::string list = dir_.file("list.wav");
    ASSERT_EQ(runOracle("ffmpeg -v error -y -f lavfi -i sine=d=0.2 " + shellQuote(list)).exitCode, 0);
    std::string ext = sine("ext.wav", "-r 16000 -c 1 -b 24", "0.1"); // an extensible format
    std::string tiny = dir_.file("tiny.wav");
    ASSERT_TRUE(writeFile(tiny, readFile(ok).substr(0, 44)));
    for (const std::string &p : {list, ext}) // cut, so a repair would be wanted
        ASSERT_EQ(runOracle("truncate -s -3 " + shellQuote(p)).exitCode, 0);
    struct {
        std::string path;
        int result;
    } cases[] = {{ok, 0}, {list, MVC_ERR_NOT_WAV}, {ext, MVC_ERR_NOT_WAV}, {tiny, MVC_ERR_NOT_WAV},
                 {dir_.file("missing.wav"), MVC_ERR_SND_FILE}, {dir_.file("x.WAV"), MVC_ERR_NOT_WAV},
                 {"a.w", MVC_ERR_PARM}};
    for (auto &c : cases) {
        SCOPED_TRACE(c.path);
        std::string before = readFile(c.path);
        timespec t0 = mtime(c.path);
        EXPECT_EQ(Mvcw_RecoverWavFile(c.path.c_str()), c.result);
        EXPECT_EQ(readFile(c.path), before);
        timespec t1 = mtime(c.path);
        EXPECT_TRUE(t0.tv_sec == t1.tv_sec && t0.tv_nsec == t1.tv_nsec);
    }

    // A folder walk repairs the canonical files only.
    std::string cut = dir_.file("cut.wav");
    ASSERT_EQ(runOracle("cp " + shellQuote(ok) + " " + shellQuote(cut) + " && truncate -s -101 " + shellQuote(cut))
                  .exitCode,
              0);
    std::string listBefore = readFile(list);
    EXPECT_EQ(Mvcw_FileRecover(dir_.path().c_str()), 0);
    EXPECT_EQ(soxiSamples(cut), 800 - 51);
    EXPECT_EQ(pyFrames(cut), 800 - 51);
    EXPECT_EQ(readFile(list), listBefore);
    EXPECT_EQ(Mvcw_FileRecover(dir_.file("nothing").c_str()), 0);
}

} // namespace
} // namespace wexo::test
