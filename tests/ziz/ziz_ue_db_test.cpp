// wexo:sanitize
// Account settings: id types with their keys, the defaults of the switches, the cached app
// configuration dropped by a changed connection setting, the enciphered secrets and their older
// DES form, Ziz_UeDbSetUdids, the authorization period's timer on the driven clock, that no value
// reaches the log, and app threads reading while one writes.
#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "Common/Pbe.h"
#include "tests/support/clock_drive.h"
#include "tests/ziz/prof_fixture.h"
#include "tests/ziz/rsd_fixture.h"
#include "util/xml/xml.h"
#include "ziz/ue/ziz_ue_db.h"
#include "ziz/ue/ziz_ue_db_impl.h"
#include "ziz/ziz_notify.h"
#include "ziz/ziz_prof.h"
#include "ziz/ziz_prof_db.h"
#include "zos/zos_env.h"
#include "zos/zos_file.h"
#include "zos/zos_time.h"
#include "zos/zos_timer.h"

namespace ziz_ue_db_test {

using wexo::test::appNotify;
using wexo::test::Deliveries;
using wexo::test::FakeClock;
using wexo::test::ProfTest;
using wexo::test::readFile;
using wexo::test::waitFor;

// Exercises the account settings, which are kept as named text pairs in the profile of the
// selected user. A test calls open() to create and select "alice", after which the Ziz_UeDb
// setters and getters all work on that one profile record. stored() looks at the raw pair beneath
// a getter, which is how the tests tell enciphered from plain text and an absent value from an
// empty one. Raw texts are also planted with Ziz_ProfDbSetExtParm to show how the getters read
// values that their own setters would not write.
class ZizUeDb : public ProfTest {
protected:
    void SetUp() override
    {
        ProfTest::SetUp();
        // The recorder is one object shared by the tests, so notifications left by an earlier one
        // would be counted here.
        Deliveries::instance().clear();
    }
    void TearDown() override
    {
        // The base goes first, so whatever is delivered while it shuts down is cleared as well.
        ProfTest::TearDown();
        Deliveries::instance().clear();
    }
    // The user has to exist before it can be selected, and the account settings need the selected
    // profile. file_ is where the tests look for the saved profile.
    void open()
    {
        ASSERT_EQ(Ziz_ProfInit(profiles_.c_str()), 0u);
        ASSERT_EQ(Ziz_ProfCreateUser("alice"), 0);
        ASSERT_EQ(Ziz_ProfSelectUser("alice"), 0);
        file_ = profiles_ + "/alice/provision-v1.xml";
    }
    // The raw text stored under a key, with no deciphering. A pair without a value gives an empty
    // text, a missing pair "(absent)".
    std::string stored(const char *key)
    {
        ST_ZIZ_PROF_DB *db = Ziz_ProfDbLocate();
        // Slots without a name are unused and are passed over.
        for (const ST_ZIZ_PROF_PAIR &p : db->astExt)
            if (p.pcName && std::string(p.pcName) == key)
                return p.pcValue ? p.pcValue : "";
        return "(absent)";
    }
    std::string file_;
};

TEST_F(ZizUeDb, IdTypesWithTheirKeys)
{
    open();
    // With no type chosen there is no key to look under, so the id is null and not empty.
    EXPECT_EQ(Ziz_UeDbGetIdType(), 0);
    EXPECT_EQ(Ziz_UeDbGetId(), nullptr);
    // Both tables are indexed by id type minus one. The keys are compared as stored, so the
    // spelling "Arc.PriavteId" is part of the data format.
    const char *keys[] = {"Arc.Phone",    "Arc.EMail", "Arc.UserName", "Arc.PriavteId", "Arc.Facebook",
                          "Arc.Twitter",  "Arc.Snapchat", "Arc.Instagram", "Arc.Weibo",  "Arc.Wechat",
                          "Arc.Qq",       "Arc.App",   "Arc.Google",   "Arc.Huawei",    "Arc.Alipay",
                          "Arc.Ephone"};
    const char *names[] = {"phone", "email", "username", "uid",    "facebook", "twitter", "snapchat", "instagram",
                           "weibo", "wechat", "qq",      "app",    "google",   "huawei",  "alipay",   "ephone"};
    for (int n = 1; n <= 16; ++n) {
        SCOPED_TRACE(n);
        const std::string id = "id-" + std::to_string(n);
        // Written under the raw key before the type is chosen, so the id read back shows which key
        // the type leads to. These ids stay stored; "id-1" is used again at the end.
        ASSERT_EQ(Ziz_ProfDbSetExtParm(keys[n - 1], id.c_str()), 0);
        // Type 4 can be chosen by its name "uid" but not by its number, although the getter
        // reports 4 afterwards.
        if (n == 4) {
            EXPECT_EQ(Ziz_UeDbSetIdType(4), 1);
            ASSERT_EQ(Ziz_UeDbSetIdTypeX("uid"), 0);
        } else {
            ASSERT_EQ(Ziz_UeDbSetIdType(n), 0);
        }
        EXPECT_STREQ(Ziz_UeDbGetIdTypeX(), names[n - 1]);
        EXPECT_EQ(Ziz_UeDbGetIdType(), n);
        EXPECT_STREQ(Ziz_UeDbGetId(), id.c_str());
    }
    EXPECT_TRUE(log_.has("UeSetIdType invalid 4."));
    // 17 is what the getter reports for a user-defined type; such a type is chosen by name only.
    for (int bad : {0, 17, -1})
        EXPECT_EQ(Ziz_UeDbSetIdType(bad), 1);
    EXPECT_EQ(Ziz_UeDbSetIdTypeX(""), 1);
    EXPECT_TRUE(log_.has("UeDbSetIdTypeInnerX null id type."));
    EXPECT_EQ(Ziz_UeDbSetIdTypeX("Arc.Password"), 1); // would read the password as an id

    // A user-defined type: its id is the setting of its name; the account id reads "Arc.Udid".
    ASSERT_EQ(Ziz_UeDbSetIdTypeX("udid"), 0);
    // No built-in type is called "udid", so it counts as user-defined.
    EXPECT_EQ(Ziz_UeDbGetIdType(), 17);
    EXPECT_EQ(Ziz_UeDbGetId(), nullptr);
    ASSERT_EQ(Ziz_UeDbSetUdids("{\"udid\":\"dev-1\"}"), 0);
    EXPECT_STREQ(Ziz_UeDbGetId(), "dev-1");
    // Both parts are still missing: SetUdids filled "udid", while the account id needs "Arc.Udid"
    // and a realm.
    EXPECT_EQ(Ziz_UeDbGetAccountId(), nullptr);
    EXPECT_TRUE(log_.has("UeDbGetAccountId no id or realm."));
    ASSERT_EQ(Ziz_UeDbSetUdid("u-9"), 0);
    ASSERT_EQ(Ziz_UeDbSetRealm("example.com"), 0);
    // The form is [type:id@realm]. The id is u-9 from "Arc.Udid", not the dev-1 that Ziz_UeDbGetId
    // returns for the same type.
    EXPECT_STREQ(Ziz_UeDbGetAccountId(), "[udid:u-9@example.com]");
    // A null key means "Arc.Udid"; a name reads the setting of that name.
    EXPECT_STREQ(Ziz_UeDbGetUdid(nullptr), "u-9");
    EXPECT_STREQ(Ziz_UeDbGetUdid("udid"), "dev-1");
    // The account's own settings are no ids: the password stays unread in RSA mode.
    ASSERT_EQ(Ziz_UeDbSetPassword("s3cret"), 0);
    // Switched on after the password is set, because the setter refuses a password in this mode.
    ASSERT_EQ(Ziz_UeDbSetRsaMode(1), 0);
    for (const char *key : {"Arc.Password", "Arc.AppKey", "Auth.End", "Ue.Version"})
        EXPECT_EQ(Ziz_UeDbGetUdid(key), nullptr) << key;
    EXPECT_TRUE(log_.has("UeDbGetUdid refused key <Arc.Password>."));
    // The one key with the "Arc." prefix read here that is let through.
    EXPECT_STREQ(Ziz_UeDbGetUdid("Arc.Udid"), "u-9");
    ASSERT_EQ(Ziz_UeDbSetRsaMode(0), 0);
    ASSERT_EQ(Ziz_UeDbSetIdType(1), 0);
    // The built-in type takes its id from its own key again: "id-1", left there by the first turn
    // of the loop.
    EXPECT_STREQ(Ziz_UeDbGetAccountId(), "[phone:id-1@example.com]");
}

// An id learned for the account goes to the key of its type name, compared exactly; any other
// name to "Arc.Udid"; an empty id clears what that type held.
TEST_F(ZizUeDb, IdSetterByTypeName)
{
    open();
    // The last three rows match no built-in name; "Phone" fails by its capital alone.
    const struct {
        const char *type, *key;
    } cases[] = {{"phone", "Arc.Phone"},       {"email", "Arc.EMail"},         {"username", "Arc.UserName"},
                 {"uid", "Arc.PriavteId"},     {"facebook", "Arc.Facebook"},   {"twitter", "Arc.Twitter"},
                 {"snapchat", "Arc.Snapchat"}, {"instagram", "Arc.Instagram"}, {"weibo", "Arc.Weibo"},
                 {"wechat", "Arc.Wechat"},     {"qq", "Arc.Qq"},               {"app", "Arc.App"},
                 {"google", "Arc.Google"},     {"huawei", "Arc.Huawei"},       {"alipay", "Arc.Alipay"},
                 {"ephone", "Arc.Ephone"},     {"udid", "Arc.Udid"},           {"Phone", "Arc.Udid"},
                 {"", "Arc.Udid"},             {"dev.serial", "Arc.Udid"}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.type);
        // The type is part of the id, so the rows sharing "Arc.Udid" write different texts and
        // each overwrite is seen.
        const std::string id = std::string("id-") + c.type;
        ASSERT_EQ(Ziz_UeDbSetIdByTypeInner(c.type, id.c_str()), 0);
        EXPECT_EQ(stored(c.key), id);
        // The name is never used as a key of its own; the empty name is left out of this check.
        if (*c.type) {
            EXPECT_EQ(stored(c.type), "(absent)");
        }
    }
    ASSERT_EQ(Ziz_UeDbSetIdTypeX("dev.serial"), 0);
    ASSERT_EQ(Ziz_UeDbSetRealm("example.com"), 0);
    // Relies on the row order above: "dev.serial" is last, so its id is the one left in
    // "Arc.Udid".
    EXPECT_STREQ(Ziz_UeDbGetAccountId(), "[dev.serial:id-dev.serial@example.com]");
    ASSERT_EQ(Ziz_UeDbSetIdByTypeInner("qq", ""), 0);
    // Cleared means an empty text here, not a removed pair.
    EXPECT_STREQ(Ziz_UeDbGetQq(), "");
    EXPECT_EQ(Ziz_UeDbSetIdByTypeInner(nullptr, "x"), 1);
}

TEST_F(ZizUeDb, SwitchDefaultsLanguageAndTheCachedConfiguration)
{
    // Without the profile component a setter returns 1 and a getter null. It is attached again
    // before open(), which needs it.
    Ziz_ProfDbDetach();
    EXPECT_EQ(Ziz_UeDbSetPhone("1"), 1); // no component
    EXPECT_EQ(Ziz_UeDbGetPhone(), nullptr);
    ASSERT_EQ(Ziz_ProfDbAttach(), 0u);
    open();
    struct {
        int (*get)(void);
        int (*set)(int);
        int dft;
    } switches[] = {
        {Ziz_UeDbGetRsaMode, Ziz_UeDbSetRsaMode, 0},
        {Ziz_UeDbGetStrangerForbid, Ziz_UeDbSetStrangerForbid, 0},
        {Ziz_UeDbGetAgentStable, Ziz_UeDbSetAgentStable, 0},
        {Ziz_UeDbGetChannelEnable, Ziz_UeDbSetChannelEnable, 1},
        {Ziz_UeDbGetNetworkQualityEnable, Ziz_UeDbSetNetworkQualityEnable, 0},
        {Ziz_UeDbGetSkipClientLoad, Ziz_UeDbSetSkipClientLoad, 0},
        {Ziz_UeDbGetGroupMessageRecvEnable, Ziz_UeDbSetGroupMessageRecvEnable, 1},
    };
    // Each switch is turned away from its default and back, so both values go through the setter
    // and the getter.
    for (auto &s : switches) {
        EXPECT_EQ(s.get(), s.dft);
        ASSERT_EQ(s.set(!s.dft), 0);
        EXPECT_EQ(s.get(), !s.dft);
        ASSERT_EQ(s.set(s.dft), 0);
        EXPECT_EQ(s.get(), s.dft);
    }
    // Planted past the setter, which takes numbers. A switch that is on by default needs an exact
    // "0" to go off, one that is off by default an exact "1" to go on.
    ASSERT_EQ(Ziz_ProfDbSetExtParm("Ue.UseChannel", "yes"), 0);
    EXPECT_EQ(Ziz_UeDbGetChannelEnable(), 1); // only "0" is off
    ASSERT_EQ(Ziz_ProfDbSetExtParm("Ue.GetNetworkQuality", "yes"), 0);
    EXPECT_EQ(Ziz_UeDbGetNetworkQualityEnable(), 0); // only "1" is on

    ASSERT_EQ(Ziz_UeDbSetAuthLanguage("en"), 0);
    EXPECT_EQ(Ziz_UeDbSetAuthLanguage("fr"), 1);
    // The refused "fr" left the earlier language in place; null, next, removes it.
    EXPECT_STREQ(Ziz_UeDbGetAuthLanguage(), "en");
    ASSERT_EQ(Ziz_UeDbSetAuthLanguage(nullptr), 0);
    EXPECT_EQ(Ziz_UeDbGetAuthLanguage(), nullptr);

    // Each connection setting: a new value drops the cached configuration, the same keeps it.
    struct {
        int (*set)(const char *);
        const char *(*get)(void);
    } conn[] = {{Ziz_UeDbSetAppKey, Ziz_UeDbGetAppKey},       {Ziz_UeDbSetNetwork, Ziz_UeDbGetNetwork},
                {Ziz_UeDbSetEntry, Ziz_UeDbGetEntry},         {Ziz_UeDbSetAccessKeyId, Ziz_UeDbGetAccessKeyId},
                {Ziz_UeDbSetAccessKeySecret, Ziz_UeDbGetAccessKeySecret}};
    // For each setting "one" is new the first time, so the cached "cfg" is dropped; the second
    // "one" changes nothing and "cfg" stays. That holds for the enciphered settings too.
    for (auto &c : conn) {
        ASSERT_EQ(Ziz_UeDbSetConfig("cfg"), 0);
        ASSERT_EQ(c.set("one"), 0);
        EXPECT_EQ(Ziz_UeDbGetConfig(), nullptr);
        ASSERT_EQ(Ziz_UeDbSetConfig("cfg"), 0);
        ASSERT_EQ(c.set("one"), 0);
        EXPECT_STREQ(Ziz_UeDbGetConfig(), "cfg");
        EXPECT_STREQ(c.get(), "one");
    }
    // The app key and the access key secret are stored enciphered, the rest plain.
    EXPECT_EQ(stored("Arc.AppKey").rfind("ENC(", 0), 0u);
    // rfind with position 0 matches only at the start, so this asks whether the text begins with
    // "ENC(".
    EXPECT_EQ(stored("Arc.AccessKeySecret").rfind("ENC(", 0), 0u);
    EXPECT_EQ(stored("Arc.Network"), "one");
    // An access key secret stored plain by an older version still reads.
    ASSERT_EQ(Ziz_ProfDbSetExtParm("Arc.AccessKeySecret", "legacy"), 0);
    // Text without the "ENC(" mark is handed back as it stands.
    EXPECT_STREQ(Ziz_UeDbGetAccessKeySecret(), "legacy");
}

TEST_F(ZizUeDb, PasswordEncipheredRefusedInRsaModeAndTheOlderDesFormReads)
{
    open();
    const std::string pwd = "Pa55-word!";
    ASSERT_EQ(Ziz_UeDbSetPassword(pwd.c_str()), 0);
    EXPECT_EQ(stored("Arc.Password").rfind("ENC(", 0), 0u);
    EXPECT_STREQ(Ziz_UeDbGetPassword(), pwd.c_str());
    EXPECT_STREQ(Ziz_UeDbGetPasswordX(), pwd.c_str());
    ASSERT_EQ(Ziz_ProfSave(), 0);
    // The save put the profile on disk; the password must not be readable there either.
    EXPECT_EQ(readFile(file_).find(pwd), std::string::npos);

    ASSERT_EQ(Ziz_UeDbSetRsaMode(1), 0);
    EXPECT_EQ(Ziz_UeDbSetPassword("other"), 1);
    EXPECT_TRUE(log_.has("UeDbSetPassword forbided in RSA mode."));
    // The mode hides the stored password as an empty text but does not erase it; it reads again
    // once the mode is off.
    EXPECT_STREQ(Ziz_UeDbGetPassword(), "");
    // Still the first password, which also shows that the refused "other" was not stored.
    EXPECT_STREQ(Ziz_UeDbGetPasswordX(), pwd.c_str()); // the login reads it regardless
    ASSERT_EQ(Ziz_UeDbSetRsaMode(0), 0);

    // The older form: "secret" framed and enciphered by openssl enc -des-ecb under the built-in key.
    ASSERT_EQ(Ziz_ProfDbSetExtParm("Arc.Password", "ec734bb01fc70991"), 0);
    EXPECT_STREQ(Ziz_UeDbGetPassword(), "secret");
    EXPECT_STREQ(Ziz_UeDbGetPasswordX(), "secret");
    // A plain stored password that is no hexadecimal text reads unchanged.
    ASSERT_EQ(Ziz_ProfDbSetExtParm("Arc.Password", "zz-not-hex"), 0);
    EXPECT_STREQ(Ziz_UeDbGetPassword(), "zz-not-hex");

    // With an empty store password the password is stored plain and read back as written.
    Common::setFixedPassword(Common::String(""));
    ASSERT_EQ(Ziz_UeDbSetPassword("plain"), 0);
    // Without a store password there is no "ENC(" mark, so the getter takes the text as plain.
    EXPECT_EQ(stored("Arc.Password"), "plain");
    EXPECT_STREQ(Ziz_UeDbGetPassword(), "plain");

    // "other" is on the list although it was refused: the refusal is logged, and that line must
    // not carry the value.
    for (const std::string &secret : {pwd, std::string("other"), std::string("plain")})
        EXPECT_TRUE(logFree(secret)) << secret;
}

TEST_F(ZizUeDb, SetUdidsStoresStringMembersAndRefusesTheAccountsOwnNames)
{
    open();
    // Null and empty text mean nothing to store, which counts as success.
    EXPECT_EQ(Ziz_UeDbSetUdids(nullptr), 0);
    EXPECT_EQ(Ziz_UeDbSetUdids(""), 0);
    // Only string members of the outer object are stored. The number, the boolean and the nested
    // object are skipped without failing the call, and "x" inside "o" is not reached.
    ASSERT_EQ(Ziz_UeDbSetUdids("{\"imei\":\"351\",\"n\":5,\"b\":true,\"o\":{\"x\":\"y\"},\"mac\":\"aa\"}"), 0);
    EXPECT_STREQ(Ziz_UeDbGetUdid("imei"), "351");
    EXPECT_STREQ(Ziz_UeDbGetUdid("mac"), "aa");
    for (const char *k : {"n", "b", "o", "x"})
        EXPECT_EQ(Ziz_UeDbGetUdid(k), nullptr) << k;
    EXPECT_EQ(Ziz_UeDbSetUdids("not json"), 1);
    EXPECT_TRUE(log_.has("Ziz_UeDbSetUdids invalid parameter."));
    // Valid JSON, but an array has no member names to store under.
    EXPECT_EQ(Ziz_UeDbSetUdids("[\"a\"]"), 1);
    ASSERT_EQ(Ziz_UeDbSetPhone("123"), 0);
    // One reserved name refuses the whole text. "imei" stands after the reserved name in one case
    // and before it in another, so a partial store would show either way.
    for (const char *bad : {"{\"Arc.Phone\":\"999\"}", "{\"Ziz.x\":\"1\",\"imei\":\"new\"}",
                            "{\"imei\":\"new\",\"Auth.End\":\"1\"}", "{\"Ue.UseChannel\":\"0\"}",
                            "{\"Diag.Config\":\"x\"}"}) {
        SCOPED_TRACE(bad);
        EXPECT_EQ(Ziz_UeDbSetUdids(bad), 1);
    }
    EXPECT_STREQ(Ziz_UeDbGetPhone(), "123");
    // Still the value from the first call: neither "new" got in.
    EXPECT_STREQ(Ziz_UeDbGetUdid("imei"), "351");
    EXPECT_EQ(Ziz_UeDbGetUdid("Ziz.x"), nullptr);
    // A stored "0" would have turned the channel off.
    EXPECT_EQ(Ziz_UeDbGetChannelEnable(), 1);
}

TEST_F(ZizUeDb, AuthorizationPeriodEndingIn10sRunsA30sTimerThatClearsSavesAndNotifies)
{
    FakeClock clock(0);
    auto drive = clock.driveAll();
    open();
    ASSERT_EQ(Ziz_CliCbSetNotify(appNotify), 0);
    ASSERT_EQ(Ziz_CliSysStartUserEnbs(), 0u);
    // The test opens no client, so it sets the flag by hand and puts it back to 0 at the end.
    Ziz_EnvLocate()->ucOpened = 1;
    const uint64_t now = uint64_t(Zos_Time(nullptr));
    // A start of 0 is refused, so the clock has to be past 0 for the cases below to fail for their
    // own reasons.
    ASSERT_GT(now, 0u);

    // Three refusals: a start of 0, an end that is not after the start, and an empty password.
    EXPECT_EQ(Ziz_UeAuthSetPeriod("pw", 0, now + 10), 1);
    EXPECT_EQ(Ziz_UeAuthSetPeriod("pw", now + 10, now + 10), 1);
    EXPECT_EQ(Ziz_UeAuthSetPeriod("", now, now + 10), 1);
    EXPECT_EQ(Ziz_UeAuthIsValid(), 0);
    // The period began 5 s ago and has 10 s left, below the shortest timer of 30 s, so the timer
    // outlasts the period.
    ASSERT_EQ(Ziz_UeAuthSetPeriod("code-pw", now - 5, now + 10), 0);
    EXPECT_TRUE(log_.has("UeDbSetAuthPeriod expired in 30 secs"));
    EXPECT_EQ(Ziz_UeAuthIsValid(), 1);
    // The period's password is stored as the account's password, so the login reads it from the
    // usual place.
    EXPECT_STREQ(Ziz_UeDbGetPasswordX(), "code-pw");
    ST_ZIZ_ENV *env = Ziz_EnvLocate();
    ASSERT_NE(env->zAuthTimer, ZIZ_TIMER_NONE);
    EXPECT_EQ(Zos_TimerIsRun(env->zAuthTimer), 1u);
    ST_ZOS_QTIMER *q = Zos_EnvLocateTmrMgr()->pstQTimer;

    // The test moves the clock and runs the timer queue itself. At 29 s the timer has not fired,
    // though the period is over.
    clock.advanceMs(29000);
    Zos_QTimerProcess(q);
    ui().pump();
    EXPECT_TRUE(Deliveries::instance().of("app").empty());
    EXPECT_EQ(Ziz_UeAuthIsValid(), 0); // the period itself ended at 10 s
    clock.advanceMs(1000);
    Zos_QTimerProcess(q);
    // The expiry reaches the app through the UI task, so its events are pumped until the
    // notification is there.
    ASSERT_TRUE(waitFor([&] {
        ui().pump();
        return !Deliveries::instance().of("app").empty();
    }));
    auto got = Deliveries::instance().of("app");
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].name, ZIZ_UE_AUTH_EXPIRED_NTFN);
    EXPECT_EQ(got[0].cookie, 0u);
    EXPECT_EQ(got[0].text, "(null)");
    // The pairs are removed, not just emptied.
    EXPECT_EQ(stored("Arc.Password"), "(absent)");
    EXPECT_EQ(stored("Auth.End"), "(absent)");
    // Saved: the file no longer holds the period.
    EXPECT_EQ(readFile(file_).find("Auth.End"), std::string::npos);
    EXPECT_EQ(Zos_TimerIsRun(env->zAuthTimer), 0u);

    // A long period runs a timer of its own length; clearing stops it.
    ASSERT_EQ(Ziz_UeAuthSetPeriod("pw", now, now + 3600), 0);
    // The clock has moved 30 s since "now" was read, so of the 3600 s there are 3570 left, and the
    // timer takes just that.
    EXPECT_TRUE(log_.has("UeDbSetAuthPeriod expired in 3570 secs"));
    // A null password with zero times is the call that clears the period; with a password the zero
    // start would be refused.
    ASSERT_EQ(Ziz_UeAuthSetPeriod(nullptr, 0, 0), 0);
    EXPECT_EQ(Zos_TimerIsRun(env->zAuthTimer), 0u);
    ASSERT_EQ(Ziz_UeWaitAuthCodeTmr(), 0);
    EXPECT_TRUE(log_.has("UeWaitAuthCodeTmr expired in 60 secs"));
    Ziz_EnvLocate()->ucOpened = 0;
}

// The getters return plain pointers, and a reader copies the text after the call has returned. A
// value replaced in between must therefore stay readable and whole.
TEST_F(ZizUeDb, AppThreadsReadWhileOneChangesPasswordPeriodAndAppKey)
{
    open();
    // Set before the readers start, because they count a null app key as wrong.
    ASSERT_EQ(Ziz_UeDbSetAppKey("key-0"), 0);
    ASSERT_EQ(Ziz_UeDbSetPassword("pw-0"), 0);
    std::atomic<bool> stop{false};
    std::atomic<int> wrong{0};
    std::vector<std::thread> readers;
    for (int t = 0; t < 4; ++t)
        readers.emplace_back([&] {
            while (!stop.load()) {
                const char *k = Ziz_UeDbGetAppKey();
                if (!k || std::string(k).rfind("key-", 0) != 0)
                    ++wrong;
                const char *p = Ziz_UeDbGetPasswordX();
                // A null password is tolerated; a text with another beginning is not.
                if (p && std::string(p).rfind("pw-", 0) != 0)
                    ++wrong;
                // The results are not checked; the calls are there to overlap with the writer's
                // changes to the period and the profile.
                Ziz_UeAuthIsValid();
                Ziz_UeDbGetChannelEnable();
            }
        });
    const uint64_t now = uint64_t(Zos_Time(nullptr));
    for (int i = 1; i <= 300; ++i) {
        ASSERT_EQ(Ziz_UeDbSetAppKey(("key-" + std::to_string(i)).c_str()), 0);
        ASSERT_EQ(Ziz_UeDbSetPassword(("pw-" + std::to_string(i)).c_str()), 0);
        // This call sets the password too, so it is given the same "pw-" text the readers accept.
        // Adding i gives each turn a different end.
        ASSERT_EQ(Ziz_UeAuthSetPeriod(("pw-" + std::to_string(i)).c_str(), now - 1, now + 3600 + i), 0);
    }
    // The readers loop until they see this, so it has to come before the joins.
    stop = true;
    for (auto &r : readers)
        r.join();
    EXPECT_EQ(wrong.load(), 0);
    EXPECT_STREQ(Ziz_UeDbGetAppKey(), "key-300");
    // The last period left a timer of about an hour running; clearing the period stops it.
    Ziz_UeAuthSetPeriod(nullptr, 0, 0);
}

} // namespace ziz_ue_db_test
