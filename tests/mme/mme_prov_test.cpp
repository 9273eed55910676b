// mme.ini provisioning: the written file against a golden file built in
// Python from the tables, read back by Python's configparser; section
// selection by platform, model pattern and OS-version qualifier; typed
// getters; the audio apply functions as a call trace.
// wexo:sanitize
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "mme/mvc_prov_calls.h"
#include "mme/mvcw.h"
#include "zos/zos_cfg.h"
#include "zos/zos_mod.h"
#include "tests/mme/mme_test_env.h"

namespace {

using wexo::test::MmeTest;
using wexo::test::readFile;
using wexo::test::runOracle;
using wexo::test::runPython;
using wexo::test::shellQuote;
using wexo::test::sourceDir;
using wexo::test::writeFile;

// Recording double of the voice channels' calls.
std::vector<std::string> g_calls;
// The default of b marks a call with one argument: rec("AecMode", 4) gives "AecMode(4)", while
// rec("Nack", 7, 1) gives "Nack(7,1)". A real second argument of -1000 would be left out of the
// text.
void rec(const char *name, long a, long b = -1000)
{
    g_calls.push_back(std::string(name) + "(" + std::to_string(a) + (b == -1000 ? "" : "," + std::to_string(b)) + ")");
}

} // namespace

namespace {
// The voice function table's slots, recording.
int slotDspSetAecMode(uint8_t m) { rec("AecMode", m); return 0; }
int slotDspSetAecEnable(int on) { rec("AecEnable", on); return 0; }
// Modes arrive as uint8_t and are widened to long by rec, so they are recorded as numbers and not
// as characters.
int slotDspSetAgcMode(uint8_t m) { rec("AgcMode", m); return 0; }
int slotDspSetAgcEnable(int on) { rec("AgcEnable", on); return 0; }
int slotDspSetAnrMode(uint8_t m) { rec("AnrMode", m); return 0; }
int slotDspSetAnrEnable(int on) { rec("AnrEnable", on); return 0; }
// From here on the slots that work on one stream record its id first, which lets the trace show
// that the id was passed through.
int slotRtcpEnableMux(uint32_t s, int on) { rec("RtcpMux", s, on); return 0; }
int slotDspSetVadMode(uint32_t s, uint8_t m) { rec("VadMode", s, m); return 0; }
int slotDspSetVadEnable(uint32_t s, int on) { rec("VadEnable", s, on); return 0; }
int slotDspSetRxAgcMode(uint32_t s, uint32_t m) { rec("RxAgcMode", s, m); return 0; }
int slotDspSetRxAgcTgt(uint32_t s, uint32_t t) { rec("RxAgcTgt", s, t); return 0; }
int slotDspSetRxAgcEnable(uint32_t s, int on) { rec("RxAgcEnable", s, on); return 0; }
int slotDspSetRxAnrMode(uint32_t s, uint8_t m) { rec("RxAnrMode", s, m); return 0; }
int slotDspSetRxAnrEnable(uint32_t s, int on) { rec("RxAnrEnable", s, on); return 0; }
int slotTptEnableNack(uint32_t s, int on) { rec("Nack", s, on); return 0; }

// Replaces entries of the live table that Mvc_CfgLocate returns; entries not listed keep what they
// held. A new call in the apply functions shows up in the trace only once its slot is added here.
void installSlots()
{
    ST_MVC_FUNC_TBL &t = Mvc_CfgLocate()->stTbl;
    t.pfnDspSetAecMode = slotDspSetAecMode;
    t.pfnDspSetAecEnable = slotDspSetAecEnable;
    t.pfnDspSetAgcMode = slotDspSetAgcMode;
    t.pfnDspSetAgcEnable = slotDspSetAgcEnable;
    t.pfnDspSetAnrMode = slotDspSetAnrMode;
    t.pfnDspSetAnrEnable = slotDspSetAnrEnable;
    t.pfnRtcpEnableMux = slotRtcpEnableMux;
    t.pfnDspSetVadMode = slotDspSetVadMode;
    t.pfnDspSetVadEnable = slotDspSetVadEnable;
    t.pfnDspSetRxAgcMode = slotDspSetRxAgcMode;
    t.pfnDspSetRxAgcTgt = slotDspSetRxAgcTgt;
    t.pfnDspSetRxAgcEnable = slotDspSetRxAgcEnable;
    t.pfnDspSetRxAnrMode = slotDspSetRxAnrMode;
    t.pfnDspSetRxAnrEnable = slotDspSetRxAnrEnable;
    t.pfnTptEnableNack = slotTptEnableNack;
}
} // namespace

namespace {

// The version has to be the one the loader expects. A file with another version is rewritten from
// the defaults, as OtherVersionIsRewrittenAndLoaded shows, and the sections under test would be
// lost.
const char kHeader[] = "[Korvane]\r\nversion=51\r\n";

class MmeProv : public MmeTest {
protected:
    // Loads a version-51 file holding the given sections.
    int load(const std::string &sections)
    {
        // The same file is overwritten on each call, so a test can load many cases in a row.
        std::string path = dir_.file("t.ini");
        writeFile(path, kHeader + sections);
        return Mme_ProvLoad(path.c_str());
    }
};

TEST_F(MmeProv, WrittenFileEqualsGoldenAndConfigparserReadsIt)
{
    ASSERT_EQ(Mme_Start(), 0);
    std::string ours = readFile(iniPath());
    // Rules out that an empty text passes by matching an equally empty golden file.
    ASSERT_FALSE(ours.empty());
    std::string golden = dir_.file("golden.ini");
    auto r = runOracle("/usr/bin/python3 " + shellQuote(sourceDir() + "/tests/mme/mme_ini_golden.py") +
                       " 'iPad2,3' " + shellQuote(golden));
    ASSERT_EQ(r.exitCode, 0);
    EXPECT_EQ(ours, readFile(golden));

    // optionxform = str keeps the case of the keys, strict=False accepts repeated sections and
    // keys, and interpolation=None leaves percent signs alone.
    auto py = runPython(R"(
import configparser, sys
c = configparser.ConfigParser(strict=False, interpolation=None)
c.optionxform = str
c.read(sys.argv[1])
print(c.sections())
print(len(c['General']), c['General']['audio.aec.mode'], c['General']['video.codec'])
print(c['iPad2,3']['nego.send.size'], c['iOS']['audio.aec.mode'], c['Korvane']['version'])
)", {iniPath()});
    ASSERT_EQ(py.exitCode, 0);
    // Pins the order of the sections and the number of keys in [General]; a key added to the table
    // changes the 65.
    EXPECT_EQ(py.out, "['Korvane', 'General', 'iOS', 'iPad2,3']\n65 Adaptive-Sde H264-SVC\n200000 Adaptive-Sde 51\n");
    // The device section applies on this model; [iOS] does not on an iPad.
    EXPECT_EQ(Mme_ProvGetValueInt("nego.send.size"), 200000);
    // The built-in value is 30, as UnwritableFolderKeepsDefaults shows, so 15 can only have come
    // from the file.
    EXPECT_EQ(Mme_ProvGetValueInt("nego.recv.fr"), 15);
}

TEST_F(MmeProv, OtherVersionIsRewrittenAndLoaded)
{
    // Either outcome will do: the folder was made now or was there before. Without it the old file
    // could not be planted.
    ASSERT_TRUE(Mme_DirMake(dir_.file("cfg").c_str()) == 0 || Mme_IsExistDir(dir_.file("cfg").c_str()));
    writeFile(iniPath(), "[Korvane]\r\nversion=50\r\n[General]\r\naudio.nack=1\r\n");
    ASSERT_EQ(Mme_Start(), 0);
    // The old file said 1. Reading 0 shows that its values are dropped with it and not merged into
    // the new file.
    EXPECT_EQ(Mme_ProvGetValueBool("audio.nack"), 0);
    std::string text = readFile(iniPath());
    EXPECT_NE(text.find("version=51\r\n"), std::string::npos);
    EXPECT_NE(text.find("audio.nack=0\r\n"), std::string::npos);
    EXPECT_TRUE(log_.has("version of " + iniPath() + "' is mismatch!", ZOS_LOG_LEVEL_WARN));
}

TEST_F(MmeProv, UnwritableFolderKeepsDefaults)
{
    // The parent folders do not exist, so the file can be neither read nor created. The load
    // reports -1, yet the getters still answer from the built-in table.
    EXPECT_EQ(Mme_ProvLoad((dir_.file("missing") + "/x/mme.ini").c_str()), -1);
    EXPECT_EQ(Mme_ProvGetValueInt("nego.recv.fr"), 30);
}

// One load on one device. The sections give different values where several could apply, so the
// result tells which one won.
struct SectionCase {
    const char *name;
    const char *model;
    const char *os;
    const char *sections;
    int expected; // video.key.interval afterwards (default 0)
};

TEST_F(MmeProv, SectionSelection)
{
    // The qualifier after "--" is the OS version in hex with the major number from bit 16 up:
    // 0x90000 is 9.0.0 and matches that version alone. With the top bit set, 0x80090000 means
    // 9.0.0 or later, so 9.3 passes and 8.4 does not. Among matching sections the later one wins,
    // but [General] is the base wherever it stands: [iOS] 8 followed by [General] 1 gives 8.
    const SectionCase cases[] = {
        {"iOS not on iPad", "iPad2,3", "9.3", "[iOS]\r\nvideo.key.interval=1\r\n", 0},
        {"iPad on iPad", "iPad2,3", "9.3", "[iPad]\r\nvideo.key.interval=2\r\n", 2},
        {"iOS on iPhone", "iPhone10,3", "9.3", "[iOS]\r\nvideo.key.interval=1\r\n", 1},
        {"from 9.0.0, on 9.0.0", "iPhone10,3", "9.0.0", "[iPhone10,*--0x80090000]\r\nvideo.key.interval=3\r\n", 3},
        {"from 9.0.0, on 9.3", "iPhone10,3", "9.3", "[iPhone10,*--0x80090000]\r\nvideo.key.interval=3\r\n", 3},
        {"from 9.0.0, on 8.4", "iPhone10,3", "8.4", "[iPhone10,*--0x80090000]\r\nvideo.key.interval=3\r\n", 0},
        {"exactly 9.0.0, on 9.0.0", "iPhone10,3", "9.0.0", "[iPhone10,*--0x90000]\r\nvideo.key.interval=4\r\n", 4},
        {"exactly 9.0.0, on 9.3", "iPhone10,3", "9.3", "[iPhone10,*--0x90000]\r\nvideo.key.interval=4\r\n", 0},
        {"other model", "iPhone9,1", "9.3", "[iPhone10,*]\r\nvideo.key.interval=5\r\n", 0},
        {"non-hex qualifier is part of the name", "iPhone10,3", "9.3", "[iPhone10,3--0x9G]\r\nvideo.key.interval=6\r\n", 0},
        {"non-hex name matched whole", "Dev--0xZ", "9.3", "[Dev--0xZ]\r\nvideo.key.interval=7\r\n", 7},
        {"later overrides", "iPhone10,3", "9.3", "[iOS]\r\nvideo.key.interval=8\r\n[iPhone10,*]\r\nvideo.key.interval=9\r\n", 9},
        {"later overrides, reversed", "iPhone10,3", "9.3", "[iPhone10,*]\r\nvideo.key.interval=9\r\n[iOS]\r\nvideo.key.interval=8\r\n", 8},
        {"empty value keeps", "iPhone10,3", "9.3", "[iOS]\r\nvideo.key.interval=8\r\n[iPhone10,*]\r\nvideo.key.interval=\r\n", 8},
        {"General then section", "iPhone10,3", "9.3", "[iOS]\r\nvideo.key.interval=8\r\n[General]\r\nvideo.key.interval=1\r\n", 8},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // The device is set before the load, so that the sections are judged against this case's
        // model and OS.
        device(c.model, c.os);
        ASSERT_EQ(load(c.sections), 0);
        // Several cases expect 0 right after one that left another value, so each load must also
        // start again from the defaults.
        EXPECT_EQ(Mme_ProvGetValueInt("video.key.interval"), c.expected);
    }
}

// One key and value read through one getter. A null in logged demands that the getter logs nothing
// at all.
struct TypeCase {
    const char *key;
    const char *value;
    char kind; // b(ool), i(nt), e(num)
    int expected;
    const char *logged; // expected log text after the key, or null
};

TEST_F(MmeProv, TypedGetters)
{
    // Booleans are true for "On" and "1" only, with case mattering, while enum names ignore case.
    // Integers follow the C prefixes, so 0x10 is 16 and 010 is 8, and trailing letters spoil the
    // whole number. An unknown enum name gives 0, but asking for an enum on a key that has none
    // gives -1.
    const TypeCase cases[] = {
        {"audio.vad.enable", "On", 'b', 1, nullptr},
        {"audio.vad.enable", "1", 'b', 1, nullptr},
        {"audio.vad.enable", "on", 'b', 0, nullptr},
        {"audio.vad.enable", "true", 'b', 0, nullptr},
        {"video.key.interval", "0x10", 'i', 16, nullptr},
        {"video.key.interval", "010", 'i', 8, nullptr},
        {"video.key.interval", "-25", 'i', -25, nullptr},
        {"video.key.interval", "12abc", 'i', -1, " has invalid value"},
        {"audio.aec.mode", "adaptive-sde", 'e', 4, nullptr},
        {"audio.aec.mode", "FRAUNHOFER", 'e', 5, nullptr},
        {"audio.aec.mode", "Bogus", 'e', 0, " has invalid value"},
        {"audio.rx_anr.mode", "VeryHigh", 'e', 3, nullptr},
        {"audio.codec", "CN", 'e', 12, nullptr},
        {"video.codec", "H265", 'e', 6, nullptr},
        {"video.key.interval", "1", 'e', -1, " is invalid key"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string(c.key) + "=" + c.value);
        ASSERT_EQ(load(std::string("[General]\r\n") + c.key + "=" + c.value + "\r\n"), 0);
        // Cleared after the load, so that only lines written by the getter count in the checks
        // below.
        log_.clear();
        int got = c.kind == 'b' ? Mme_ProvGetValueBool(c.key)
                  : c.kind == 'i' ? Mme_ProvGetValueInt(c.key)
                                  : Mme_ProvGetValueEnum(c.key);
        EXPECT_EQ(got, c.expected);
        if (c.logged)
            EXPECT_TRUE(log_.has(std::string(c.key) + c.logged));
        else
            EXPECT_TRUE(log_.lines().empty());
    }
    // Unknown keys.
    EXPECT_EQ(Mme_ProvGetValueBool("no.such"), 0);
    // The -1 for an unknown key looks the same as a stored -1 or a text that does not parse, and
    // the boolean's 0 looks like a plain false. Only the log tells them apart.
    EXPECT_EQ(Mme_ProvGetValueInt("no.such"), -1);
    EXPECT_EQ(Mme_ProvGetValueEnum("no.such"), -1);
    EXPECT_EQ(Mme_ProvSetValueInt("no.such", 3), -1);
    EXPECT_TRUE(log_.has("no.such is invalid key", ZOS_LOG_LEVEL_ERROR));
    // Every key of the table is found (the binary search reaches both ends).
    EXPECT_EQ(Mme_ProvGetValueInt("audio.aec.delay"), 0);
    EXPECT_EQ(Mme_ProvGetValueBool("video.tmmbr"), 1);
}

TEST_F(MmeProv, EnumNames)
{
    // The first argument picks the name list and the second the index in it; either one past its
    // end gives null. "CN" at 12 in list 8 and "VeryHigh" at 3 in list 4 are the same pairs that
    // TypedGetters reads the other way round.
    EXPECT_EQ(Mme_ProvGetMapStrX(8, 29), nullptr);
    EXPECT_STREQ(Mme_ProvGetMapStrX(8, 12), "CN");
    EXPECT_STREQ(Mme_ProvGetMapStrX(4, 3), "VeryHigh");
    EXPECT_STREQ(Mme_ProvGetMapStrX(10, 1), "Fluent");
    EXPECT_EQ(Mme_ProvGetMapStrX(11, 0), nullptr);
    EXPECT_EQ(Mme_ProvGetMapStrX(0xFFFFFFFFu, 0), nullptr);
}

TEST_F(MmeProv, ApplyFunctionsCallTheVoiceChannels)
{
    // Each line aims at one path: a number that does not fit 16 bits, an enum name that falls back
    // to 0 and so appears as VadMode(7,0), and a boolean that differs from its default of 0.
    ASSERT_EQ(load("[General]\r\naudio.rx_agc.target=70000\r\naudio.vad.mode=nonsense\r\naudio.nack=On\r\n"), 0);
    // Through the voice channels' frames to their table slots.
    Zos_CfgSetModDrvMode(1);
    // The modules come up before the voice task, and the end of the test takes them down in the
    // reverse order.
    ASSERT_EQ(Zos_ModInit(), 0u);
    ASSERT_EQ(Mvc_TaskStart(), 0);
    installSlots();
    // The trace is a global that outlives a test, so it is emptied just before the calls to be
    // compared.
    g_calls.clear();
    EXPECT_EQ(Mme_ProvApplyAudio(), 0);
    EXPECT_EQ(Mme_ProvApplyAudioStrm(7), 0);
    // Adds nothing to the expected trace, which ends with the stream's Nack call. Had it reached
    // one of the recording slots, the comparison would fail.
    EXPECT_EQ(Mme_ProvApplyVideo(), 0);
    // The order counts: each mode is set before its enable call. RxAgcTgt has a recording slot but
    // is missing here, while RxAgcEnable still follows, so a refused target does not end the
    // sequence.
    const std::vector<std::string> want = {
        "AecMode(4)",      "AecEnable(1)",     "AgcMode(3)",         "AgcEnable(1)",   "AnrMode(0)",
        "AnrEnable(0)",    "RtcpMux(7,1)",     "VadMode(7,0)",       "VadEnable(7,0)", "RxAgcMode(7,0)",
        "RxAgcEnable(7,0)", "RxAnrMode(7,0)",    "RxAnrEnable(7,0)", "Nack(7,1)",
    };
    // The target 70000 (4464 in 16 bits) is refused by the channel's check.
    EXPECT_EQ(g_calls, want);
    EXPECT_EQ(Mvc_TaskStop(), 0);
    Zos_ModDestroy();
}

TEST_F(MmeProv, SetValueSurvivesStopAndStart)
{
    ASSERT_EQ(Mme_Start(), 0);
    EXPECT_EQ(Mme_ProvSetValueInt("video.ars.br.ref", 777), 0);
    EXPECT_EQ(Mme_ProvGetValueInt("video.ars.br.ref"), 777);
    // The first stop writes the value that the setter stored. The second writes one that was
    // itself read from the file, so a value has to survive both ways in.
    for (int cycle = 0; cycle < 2; cycle++) {
        Mme_Stop();
        // The line breaks on both sides make this match a whole line, so neither a longer key nor
        // a value such as 7770 would pass.
        EXPECT_NE(readFile(iniPath()).find("\r\nvideo.ars.br.ref=777\r\n"), std::string::npos);
        // Stopped: the table holds the built-in texts again, never freed memory.
        EXPECT_EQ(Mme_ProvGetValueInt("video.ars.br.ref"), 150);
        ASSERT_EQ(Mme_Start(), 0);
        EXPECT_EQ(Mme_ProvGetValueInt("video.ars.br.ref"), 777);
    }
}

// Nothing was loaded or started here. The setter still returns 0, so its result does not tell a
// caller whether the value was stored.
TEST_F(MmeProv, SetValueWithoutLoadedFileChangesNothing)
{
    EXPECT_EQ(Mme_ProvSetValueInt("video.ars.br.ref", 5), 0);
    EXPECT_EQ(Mme_ProvGetValueInt("video.ars.br.ref"), 150);
}

} // namespace
