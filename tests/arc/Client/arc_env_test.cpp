// wexo:sanitize
// The ARC module: the task started twice, the session id check, elements and their deletion
// with the module state, timed callbacks on a fake clock; the configuration record: every text
// setter at its limit and one past, Base64 texts from Python's base64 module, the defaults and
// the fallbacks of the getters.
#include <string>
#include <vector>

#include "tests/arc/Client/arc_test_env.h"
#include "tests/support/clock_drive.h"
#include "zos/zos_omap.h"
#include "zos/zos_timer.h"

namespace arc_env_test {

using arctest::ArcTest;

// The fixture does not start the module; each test calls Arc_TaskStart itself, which lets the
// first one check the state before a start.
class ArcEnv : public ArcTest {};

TEST_F(ArcEnv, ASecondStartIsTheSameTaskAndAStopEndsIt)
{
    EXPECT_EQ(Arc_TaskGetId(), ARC_TASK_NONE);
    ASSERT_EQ(Arc_TaskStart(), 0u);
    const uint32_t id = Arc_TaskGetId();
    EXPECT_GE(id, ZOS_TASK_ID_BASE);
    // A second start returns 0 like the first, but logs an error and leaves the running task and
    // its id in place. The counts of 1 below show that nothing was initialised twice.
    EXPECT_EQ(Arc_TaskStart(), 0u);
    EXPECT_EQ(Arc_TaskGetId(), id);
    EXPECT_TRUE(log_.has("task not born or borned.", ZOS_LOG_LEVEL_ERROR));
    EXPECT_EQ(log_.count("task start ok."), 1u);
    EXPECT_EQ(log_.count("init ok."), 1u);
    ST_ZOS_MOD_TASK* t = Zos_ModFindTask(id);
    ASSERT_NE(t, nullptr);
    EXPECT_STREQ(t->acName, "ARC");

    Arc_TaskStop();
    EXPECT_TRUE(log_.has("Arc_TaskDestroy."));
    // The stop empties the record but does not unregister it, so Arc_EnvLocate still finds it
    // while Arc_EnvRetain gives null. Code that may run after a stop has to check the result of
    // the retain.
    ST_ARC_ENV* env = Arc_EnvLocate();
    ASSERT_NE(env, nullptr); // the record stays registered
    EXPECT_EQ(env->bStarted, 0);
    EXPECT_EQ(env->pstBuf, nullptr);
    EXPECT_EQ(Arc_TaskGetId(), ARC_TASK_NONE);
    EXPECT_EQ(Arc_EnvRetain(), nullptr); // no lock any more
    // The same record can be started again after a stop.
    ASSERT_EQ(Arc_TaskStart(), 0u);
    EXPECT_NE(Arc_TaskGetId(), ARC_TASK_NONE);
}

TEST_F(ArcEnv, SessionIdCharacters)
{
    // Accepted here are letters, digits and - . / _ # @ < >. Space, tab, semicolon, colon, quote,
    // percent and bytes above 127 are refused wherever they stand, as are null and the empty text.
    struct Case {
        const char* text;
        uint32_t ok;
    } cases[] = {
        {nullptr, 0},        {"", 0},          {"a b", 0},        {"<UnifiedSession>", 1},
        {"az-AZ.09/_", 1},   {"#@<>", 1},      {"s1\t", 0},       {"caf\xc3\xa9", 0},
        {"a;b", 0},          {"a:b", 0},       {"x\"y", 0},       {"%", 0},
    };
    for (const auto& c : cases)
        EXPECT_EQ(Arc_ChkSessId(c.text), c.ok) << (c.text ? c.text : "(null)");
}

TEST_F(ArcEnv, ElementsOfOtherKindsAreRefusedAndTheModuleDeletesTheRest)
{
    ASSERT_EQ(Arc_TaskStart(), 0u);
    // Held until the Arc_EnvRelease further down; the element calls in between all work on this
    // retained record.
    ST_ARC_ENV* env = Arc_EnvRetain();
    ASSERT_NE(env, nullptr);
    // The access client is a known kind and is named in the log, but it cannot be made as an
    // element. 7 is not a known kind at all; both give null.
    EXPECT_EQ(Arc_ElemCreate(env, ARC_ELEM_AC), nullptr);
    EXPECT_TRUE(log_.has("ElemCreate invalid type Access Client.", ZOS_LOG_LEVEL_ERROR));
    EXPECT_EQ(Arc_ElemCreate(env, 7), nullptr);
    EXPECT_TRUE(log_.has("ElemCreate invalid type UNKNOWN."));
    EXPECT_STREQ(Arc_GetElemDesc(ARC_ELEM_MC), "Sip Router");

    std::vector<uint32_t> ids;
    for (int i = 0; i < 3; ++i) {
        ST_ARC_ELEM* e = Arc_ElemCreate(env, ARC_ELEM_MC);
        ASSERT_NE(e, nullptr);
        // A new element starts with one use, which belongs to its creator.
        EXPECT_EQ(e->wUseCnt, 1);
        EXPECT_EQ(e->ucKind, ARC_ELEM_MC);
        ids.push_back(e->iId);
    }
    EXPECT_EQ(ids, (std::vector<uint32_t>{1, 2, 3}));
    // A release to zero deletes; the next id is the one after the last given.
    ST_ARC_ELEM* second = Arc_ElemRetain(env, 2);
    ASSERT_NE(second, nullptr);
    Arc_ElemRelease(env, second);
    EXPECT_NE(Arc_ElemFind(env, 2), nullptr);
    Arc_ElemRelease(env, second);
    EXPECT_EQ(Arc_ElemFind(env, 2), nullptr);
    ST_ARC_ELEM* fourth = Arc_ElemCreate(env, ARC_ELEM_MC);
    ASSERT_NE(fourth, nullptr);
    // The freed id 2 is not given out again, so an old id cannot come to mean a newer element.
    EXPECT_EQ(fourth->iId, 4u);
    // Elements 1, 3 and 4 remain.
    EXPECT_EQ(Zos_OmapGetCnt(env->pstElemMap), 3u);
    EXPECT_EQ(Arc_ElemFind(env, 0), nullptr);
    Arc_EnvRelease(env);

    // Drops the log of the earlier deletion of element 2, so the count below covers only what the
    // stop deletes.
    log_.clear();
    Arc_TaskStop();
    // The three elements still have their creator's use, and the stop deletes them all the same.
    EXPECT_EQ(logCount("ElemDelete Sip Router elem@"), 3u);
    EXPECT_EQ(Arc_EnvLocate()->pstElemMap, nullptr);
}

struct Ran {
    std::vector<std::string> calls;
};
// Global because the timed callback is a plain function whose arguments leave no room for a
// pointer to the test.
Ran g_ran;

// Joins the three arguments, so one text such as "3/30/4" shows both which entry ran and that its
// values arrived in the right order.
void record(ST_ARC_ENV*, uint8_t a, uint32_t w, uint8_t b)
{
    g_ran.calls.push_back(std::to_string(a) + "/" + std::to_string(w) + "/" + std::to_string(b));
}

TEST_F(ArcEnv, ATimedCallbackDueWithinTenMillisecondsRunsAtOnceALaterOneReArmsExactly)
{
    wexo::test::FakeClock clock(5000000);
    // Must stay alive until the end of the test, past Arc_TaskStop, as the module reads the time
    // through it.
    auto drive = clock.driveAll();
    ASSERT_EQ(Arc_TaskStart(), 0u);
    g_ran.calls.clear();
    ST_ARC_ENV* env = Arc_EnvRetain();
    ASSERT_NE(env, nullptr);
    const int64_t now = Arc_GetTsMs();
    EXPECT_EQ(now, 5000000);
    // The first entry arms the timer for its full delay, 500 ms.
    ASSERT_EQ(Arc_TmrAdd(env, now + 500, record, 3, 30, 4), 0u);
    EXPECT_EQ(env->iTmrArmedMs, 500u);
    EXPECT_NE(Zos_TimerIsRun(env->iTimerId), 0u);
    // Due before the armed entry, so the timer is set again to 9 ms. The 1500 ms entry added next
    // is later and leaves it as it is.
    ASSERT_EQ(Arc_TmrAdd(env, now + 9, record, 1, 10, 2), 0u);
    ASSERT_EQ(Arc_TmrAdd(env, now + 1500, record, 5, 50, 6), 0u);
    EXPECT_EQ(env->iTmrArmedMs, 9u); // the first one moved forward
    // The clock has not moved, but 9 ms is within the 10 ms step, so the entry runs now. The timer
    // is then armed for the next one, 500 ms away.
    EXPECT_EQ(Arc_TmrProc(env), 0u);
    EXPECT_EQ(g_ran.calls, (std::vector<std::string>{"1/10/2"}));
    EXPECT_EQ(env->iTmrArmedMs, 500u);
    clock.advanceMs(491); // 9 ms before the second: inside the 10 ms step
    EXPECT_EQ(Arc_TmrProc(env), 0u);
    EXPECT_EQ(g_ran.calls, (std::vector<std::string>{"1/10/2", "3/30/4"}));
    // 1500 - 491 = 1009: the new delay is counted from the present time, so running an entry 9 ms
    // early does not shift the later ones.
    EXPECT_EQ(env->iTmrArmedMs, 1009u);
    Arc_EnvRelease(env);
    Arc_TaskStop(); // the entry left behind goes with the buffer
}

// ------------------------------------------------------------------ configuration

class ArcCfg : public ArcTest {};

TEST_F(ArcCfg, DefaultsAndFallbacks)
{
    // Everything up to the identity check is read before this test has set anything.
    EXPECT_EQ(Arc_CfgGetLogLevel(), 0xFFFDFFFFu);
    EXPECT_EQ(Arc_CfgGetTaskPriority(), 4);
    EXPECT_EQ(Arc_CfgGetProvisionTryCount(), 3);
    EXPECT_STREQ(Arc_CfgGetAcNetwork(), "Router:http -h localhost -p 8080;");
    EXPECT_STREQ(Arc_CfgGetAcServer(), "AccountEntry:sarc -h arc@AccountEntry -p 98;");
    EXPECT_STREQ(Arc_CfgGetAcUserId(), "[phone:10000000001@wexo.test]");
    // Checks only the length, so the default password itself does not show up in a failure
    // message.
    EXPECT_EQ(std::strlen(Arc_CfgGetAcUserPwd()), 6u);
    EXPECT_STREQ(Arc_CfgGetAcSessId(), "<UnifiedSession>");
    EXPECT_STREQ(Arc_CfgGetAcFirstConnType(), "udp");
    EXPECT_STREQ(Arc_CfgGetAcPathAlgoType(), "");
    // Some unset texts read as null and others as an empty text, so callers have to check these
    // two before using them.
    EXPECT_EQ(Arc_CfgGetAcAccessKeyId(), nullptr);
    EXPECT_EQ(Arc_CfgGetAcHostMaps(), nullptr);
    EXPECT_EQ(Arc_CfgGetAcMtuSize(), 1300u);
    EXPECT_EQ(Arc_CfgGetAcChannelEnable(), 1);
    EXPECT_EQ(Arc_CfgGetAcAgentCallLevel(), 1);
    EXPECT_GT(std::strlen(Arc_CfgGetAcDevId()), 0u);
    EXPECT_GT(std::strlen(Arc_CfgGetAcApp()), 0u);

    // The identity's built-in defaults are settings, read when the record gets its defaults.
    Arc_CfgSetBuiltinIdentity("[phone:10000000002@wexo.test]", "654321");
    EXPECT_STREQ(Arc_CfgGetAcUserId(), "[phone:10000000001@wexo.test]"); // the record has its values
    // The built-in identity is copied into the record by Arc_CfgInit, so a new one shows only
    // after the record has been destroyed and set up again.
    Arc_CfgDestroy(Arc_CfgLocate());
    ASSERT_EQ(Arc_CfgInit(Arc_CfgLocate()), 0u);
    EXPECT_STREQ(Arc_CfgGetAcUserId(), "[phone:10000000002@wexo.test]");
    EXPECT_STREQ(Arc_CfgGetAcUserPwd(), "654321");
    // Puts the former identity back. It is kept outside the record, since it survived the destroy
    // above, and would otherwise carry over.
    Arc_CfgSetBuiltinIdentity("[phone:10000000001@wexo.test]", "123456");

    // Empty network or server reads the default; 7 and 5 store the first choice; MTU 0 reads 1300.
    EXPECT_EQ(Arc_CfgSetAcNetwork("Router:udp -h 127.0.0.1 -p 1;"), 0u);
    EXPECT_STREQ(Arc_CfgGetAcNetwork(), "Router:udp -h 127.0.0.1 -p 1;");
    EXPECT_EQ(Arc_CfgSetAcNetwork(""), 0u);
    EXPECT_STREQ(Arc_CfgGetAcNetwork(), "Router:http -h localhost -p 8080;");
    // Null clears the text just as the empty string does, and the getter then falls back to its
    // default.
    EXPECT_EQ(Arc_CfgSetAcServer(nullptr), 0u);
    EXPECT_STREQ(Arc_CfgGetAcServer(), "AccountEntry:sarc -h arc@AccountEntry -p 98;");
    struct Pick {
        uint32_t (*set)(int32_t);
        const char* (*get)();
        int32_t v;
        const char* want;
    } picks[] = {
        {Arc_CfgSetAcFirstConnTypeX, Arc_CfgGetAcFirstConnType, 1, "tcp"},
        {Arc_CfgSetAcFirstConnTypeX, Arc_CfgGetAcFirstConnType, 2, "http"},
        {Arc_CfgSetAcFirstConnTypeX, Arc_CfgGetAcFirstConnType, 7, "udp"},
        {Arc_CfgSetAcPathAlgoTypeX, Arc_CfgGetAcPathAlgoType, 1, "AllTimeBest"},
        {Arc_CfgSetAcPathAlgoTypeX, Arc_CfgGetAcPathAlgoType, 5, "IntervalBest"},
        {Arc_CfgSetAcPathAlgoTypeX, Arc_CfgGetAcPathAlgoType, -1, "IntervalBest"},
    };
    // Each setter accepts any number and returns 0. Unknown values read back as "udp" for the
    // connection type and as "IntervalBest" for the path choice, whose text was empty until first
    // set.
    for (const auto& p : picks) {
        EXPECT_EQ(p.set(p.v), 0u);
        EXPECT_STREQ(p.get(), p.want) << p.v;
    }
    EXPECT_EQ(Arc_CfgSetAcMtuSize(0), 0u);
    EXPECT_EQ(Arc_CfgGetAcMtuSize(), 1300u);
    // Only 0 falls back to 1300. A negative value is kept and reads back as its unsigned form.
    EXPECT_EQ(Arc_CfgSetAcMtuSize(-1), 0u);
    EXPECT_EQ(Arc_CfgGetAcMtuSize(), 0xFFFFFFFFu);
    EXPECT_EQ(Arc_CfgSetAcSessId(""), 0u);
    EXPECT_STREQ(Arc_CfgGetAcSessId(), "<UnifiedSession>");
    // Host maps and root data: any length, null leaves none.
    std::string big(10000, 'm');
    EXPECT_EQ(Arc_CfgSetAcHostMaps(big.c_str()), 0u);
    EXPECT_EQ(std::string(Arc_CfgGetAcHostMaps()), big);
    EXPECT_EQ(Arc_CfgSetAcHostMaps(nullptr), 0u);
    EXPECT_EQ(Arc_CfgGetAcHostMaps(), nullptr);
    // Trusted certificates: a name twice keeps one entry with the second certificate.
    Arc_CfgSetAcTrustCert("ca", "AAAA");
    Arc_CfgSetAcTrustCert("ca", "BBBB");
    EXPECT_EQ(Arc_CfgGetAcTrustCerts(), (Common::StrStrMap{{"ca", "BBBB"}}));
    Arc_CfgSetAcClientExtProperty("k", "v");
    ASSERT_NE(Arc_CfgGetAcClientExtProperty(), nullptr);
    EXPECT_EQ(*Arc_CfgGetAcClientExtProperty(), (Common::StrStrMap{{"k", "v"}}));
    // Once the record is destroyed the maps are gone: setters store nothing.
    Arc_CfgDestroy(Arc_CfgLocate());
    // Still returns 0, so the result does not tell a caller that nothing was stored.
    EXPECT_EQ(Arc_CfgSetAcTrustCert("x", "AAAA"), 0u);
    EXPECT_TRUE(Arc_CfgGetAcTrustCerts().empty());
    EXPECT_EQ(Arc_CfgGetAcClientExtProperty(), nullptr);
}

TEST_F(ArcCfg, EveryTextSetterAtItsLimitAndOnePast)
{
    // The capacity counts the closing zero, so a setting of 128 takes texts of up to 127
    // characters.
    struct Setter {
        const char* name;
        uint32_t (*set)(const char*);
        const char* (*get)();
        size_t capacity;
    } setters[] = {
        {"network", Arc_CfgSetAcNetwork, Arc_CfgGetAcNetwork, 2048},
        {"access key id", Arc_CfgSetAcAccessKeyId, Arc_CfgGetAcAccessKeyId, 128},
        {"access key secret", Arc_CfgSetAcAccessKeySecret, Arc_CfgGetAcAccessKeySecret, 128},
        {"server", Arc_CfgSetAcServer, Arc_CfgGetAcServer, 2048},
        {"app key", Arc_CfgSetAcAppKey, Arc_CfgGetAcAppKey, 128},
        {"user id", Arc_CfgSetAcUserId, Arc_CfgGetAcUserId, 128},
        {"password", Arc_CfgSetAcUserPwd, Arc_CfgGetAcUserPwd, 128},
        {"app", Arc_CfgSetAcApp, Arc_CfgGetAcApp, 128},
        {"realm", Arc_CfgSetAcRealm, Arc_CfgGetAcRealm, 128},
        {"device id", Arc_CfgSetAcDevId, Arc_CfgGetAcDevId, 128},
        {"session id", Arc_CfgSetAcSessId, Arc_CfgGetAcSessId, 128},
        {"http proxy", Arc_CfgSetAcHttpProxy, Arc_CfgGetAcHttpProxy, 2048},
        {"trace", Arc_CfgSetAcTrace, Arc_CfgGetAcTrace, 1024},
        {"config", Arc_CfgSetAcConfig, Arc_CfgGetAcConfig, 4096},
    };
    for (const auto& s : setters) {
        SCOPED_TRACE(s.name);
        // Base64 of the right length for the configuration; any text for the others.
        const std::string fits = s.capacity == 4096 ? std::string(4092, 'Q') : std::string(s.capacity - 1, 'q');
        // 4096 is a multiple of 4 and Q is a Base64 character, so for the configuration too this
        // text can be refused only for its length.
        const std::string past = std::string(s.capacity, 'Q');
        const std::string first = s.capacity == 4096 ? "QUJD" : "first";
        ASSERT_EQ(s.set(first.c_str()), 0u);
        EXPECT_EQ(s.set(fits.c_str()), 0u);
        EXPECT_EQ(std::string(s.get()), fits);
        // Goes back to the short text, so the check after the refused call can tell the old value
        // from a shortened new one.
        EXPECT_EQ(s.set(first.c_str()), 0u);
        EXPECT_EQ(s.set(past.c_str()), 1u);
        EXPECT_EQ(std::string(s.get()), first); // kept, never cut
    }
    // Texts handed out are the calling thread's own copies.
    Arc_CfgSetAcUserId("one");
    // The pointer must go on reading "one" after the setting has changed, since it points to a
    // copy and not into the record.
    const char* one = Arc_CfgGetAcUserId();
    Arc_CfgSetAcUserId("two");
    EXPECT_STREQ(one, "one");
    EXPECT_STREQ(Arc_CfgGetAcUserId(), "two");
}

TEST_F(ArcCfg, ConfigurationTextsAreBase64OfOneAlphabet)
{
    // Standard and URL-safe texts of the same bytes from Python's base64 module, and a mixed one.
    auto r = wexo::test::runPython(
        "import base64\n"
        "b = bytes([0xfb, 0xff, 0xbf, 0x3e, 0x00, 0x41] * 7)\n"
        "s = base64.b64encode(b).decode(); u = base64.urlsafe_b64encode(b).decode()\n"
        "print(s); print(u); print(u[:4] + s[4:8] + s[8:])\n"
        "print(base64.b64encode(b'\\x01' * 3069).decode())\n");
    ASSERT_EQ(r.exitCode, 0);
    std::vector<std::string> lines;
    size_t at = 0;
    // Collects only lines that end in a newline, which print adds to each of the four.
    for (size_t nl; (nl = r.out.find('\n', at)) != std::string::npos; at = nl + 1)
        lines.push_back(r.out.substr(at, nl - at));
    ASSERT_EQ(lines.size(), 4u);
    // The first three bytes, fb ff bf, split into 62, 63, 62, 63: "+/+/" in the standard alphabet
    // and "-_-_" in the URL-safe one.
    ASSERT_NE(lines[0], lines[1]); // the bytes use both 62 and 63
    EXPECT_EQ(Arc_CfgSetAcConfig(lines[0].c_str()), 0u);
    EXPECT_EQ(Arc_CfgSetAcConfig(lines[1].c_str()), 0u);
    // The text is stored as given and is neither decoded nor changed to the other alphabet.
    EXPECT_STREQ(Arc_CfgGetAcConfig(), lines[1].c_str());
    // Starts with "-_-_" and has "+/+/" from the ninth character on. Each part would be valid
    // alone, but the two alphabets may not be mixed.
    EXPECT_EQ(Arc_CfgSetAcConfig(lines[2].c_str()), 1u);
    // 3069 bytes make 3069 / 3 * 4 = 4092 characters without padding, the longest text that fits.
    EXPECT_EQ(lines[3].size(), 4092u);
    EXPECT_EQ(Arc_CfgSetAcConfig(lines[3].c_str()), 0u);
    EXPECT_EQ(Arc_CfgSetAcConfig((lines[3] + "AAAA").c_str()), 1u); // 4096 characters
    // Three characters are not a whole group of four.
    EXPECT_EQ(Arc_CfgSetAcConfig("QUJ"), 1u);
    EXPECT_EQ(Arc_CfgSetAcConfig("QUJD"), 0u);
    // The empty text is accepted and clears the setting; it has no default to fall back to.
    EXPECT_EQ(Arc_CfgSetAcConfig(""), 0u);
    EXPECT_STREQ(Arc_CfgGetAcConfig(), "");
}

} // namespace arc_env_test
