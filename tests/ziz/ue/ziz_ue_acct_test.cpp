// Account creation, authentication codes and the account queries against the local cloud
// service (in process, through its router): each request as the service decoded it, the
// notification with its cookie and reason, the settings already written when the app hears of
// it, refusals that send nothing, requests parked before provisioning, the reason table.
#include <map>
#include <string>
#include <vector>

#include "Common/Constants.h"
#include "arc/Client/arc.h"
#include "arc/Client/arc_ac.h"
#include "tests/ziz/ziz_cli_fixture.h"
#include "ziz/ue/ziz_ue.h"
#include "ziz/ue/ziz_ue_acct.h"
#include "ziz/ue/ziz_ue_db.h"
#include "ziz/ue/ziz_ue_db_impl.h"
#include "ziz/ue/ziz_ue_uri.h"
#include "ziz/ziz_util.h"
#include "zos/zos_mod.h"

namespace ziz_ue_acct_test {

using namespace wexo::test;
using namespace ziz_cli_fixture;

const char *const kAlicePhone = "13800000001";
const char *const kBobPw = "bob-pass-1";

cloudtest::CloudConfig accountsConfig()
{
    cloudtest::CloudConfig c = serviceConfig();
    c.accounts[0].ids["phone"] = kAlicePhone;
    cloudtest::CloudAccount b;
    b.name = "bob";
    b.password = kBobPw;
    c.accounts.push_back(b);
    return c;
}

// What the settings held when the app heard of a creation.
struct Seen {
    std::string userName, uid, type, phone;
};
std::vector<Seen> &seen()
{
    static std::vector<Seen> *v = new std::vector<Seen>;
    return *v;
}
std::string str(const char *s) { return s ? s : "(null)"; }

int snapshot(const char *name, unsigned long cookie, const char *info)
{
    if (std::string(name) == ZIZ_UE_NTFN_CREATE_OK)
        seen().push_back({str(Ziz_UeDbGetUserName()), str(Ziz_UeDbGetUid()), str(Ziz_UeDbGetIdTypeX()),
                          str(Ziz_UeDbGetPhone())});
    return Notes::take(name, cookie, info);
}

int reasonOf(const std::string &info, const char *key = "\"ZizUeReasonKey\":")
{
    auto at = info.find(key);
    return at == std::string::npos ? -1 : std::stoi(info.substr(at + strlen(key)));
}

class ZizUeAcct : public ZizCli {
protected:
    ZizUeAcct() : ZizCli(accountsConfig()) {}
    void SetUp() override
    {
        ZizCli::SetUp();
        seen().clear();
    }
    // Started, provisioned and logged in as Alice: the login client learns the user entry from
    // the app configuration it fetches at its first login.
    void ready()
    {
        init();
        Ziz_CliCbSetNotify(&snapshot);
        openAlice();
        ASSERT_EQ(Ziz_CliStart(), 0);
        ASSERT_TRUE(note("ZizCliProvisionOkNotification"));
        login();
    }
    void logout()
    {
        Notes::instance().clear();
        ASSERT_EQ(Ziz_CliLogout(), 0);
        ASSERT_TRUE(note("ZizCliServerDidLogoutNotification"));
    }
    // The notification with this cookie; false when none came in time.
    bool result(unsigned long cookie, Notes::Entry &out, int ms = 20000)
    {
        return pumpUntil([&] {
            for (const auto &e : Notes::instance().entries())
                if (e.cookie == cookie) {
                    out = e;
                    return true;
                }
            return false;
        }, ms);
    }
    // The name and reason ("name/reason", the reason only when given) of the result for the cookie.
    std::string outcome(unsigned long cookie)
    {
        Notes::Entry e;
        if (!result(cookie, e))
            return "(none)";
        const int r = reasonOf(e.info);
        return e.name + (r >= 0 ? "/" + std::to_string(r) : "");
    }
    std::string lastError() { return str(Ziz_GetLastError()); }
};

TEST(ZizUeErrGet, ReasonTextsInTheirSearchOrder)
{
    const std::pair<const char *, int> cases[] = {
        {"user-error:username_exist", 0},          {"auth-error:auth_code_error_too_much", 4},
        {"auth-error:auth_code_error", 2},         {"auth_code_expire", 3},
        {"x auth_blocked y", 5},                   {"auth-error:authorized_relation_not_found", 1},
        {"account-banned-error", 10},              {"pwd-error:bad", 9},
        {"user-error:user_id_not_found", 8},       {"", 6},
        {"network gone", 6},                       {"username_exist pwd-error", 0},
        {"pwd-error user_id_not_found", 9},        {"auth_code_error auth_code_error_too_much", 4},
    };
    for (const auto &[text, number] : cases)
        EXPECT_EQ(Ziz_UeErrGet(text), number) << text;
    EXPECT_EQ(Ziz_UeErrGet(nullptr), 6);
}

TEST_F(ZizUeAcct, CreateByNameAnonymousAndTheirFailures)
{
    ready();
    ASSERT_EQ(Ziz_UeCreate(11, "carol", "carol-pw"), 0);
    EXPECT_EQ(outcome(11), "ZizUeCreateOkNotification");
    cloudtest::CloudService::UserInfo carol;
    ASSERT_TRUE(svc.userInfo("carol", carol));
    ASSERT_EQ(seen().size(), 1u);
    EXPECT_EQ(seen()[0].userName, "carol");
    EXPECT_EQ(seen()[0].uid, carol.uid);
    EXPECT_EQ(seen()[0].type, "username");
    EXPECT_EQ(str(Ziz_UeDbGetPasswordX()), "carol-pw");
    ASSERT_EQ(requests("getRegisterInfo").size(), 1u);
    EXPECT_EQ(requests("getRegisterInfo")[0].fields["relation"], "username:carol");
    auto made = requests("createUser");
    ASSERT_EQ(made.size(), 1u);
    EXPECT_EQ(made[0].fields["relations"], "[username:carol]");
    EXPECT_EQ(made[0].fields["flag"], "1");
    EXPECT_EQ(made[0].fields["props"], "{}");

    // A registered name: reason 0, no creation.
    ASSERT_EQ(Ziz_UeCreate(12, "alice", "x"), 0);
    EXPECT_EQ(outcome(12), "ZizUeCreateDidFailNotification/0");
    EXPECT_EQ(requests("createUser").size(), 1u);

    // Anonymous: no pre-check, no relation, the name the service chose.
    ASSERT_EQ(Ziz_UeCreate(13, "", "anon-pw"), 0);
    EXPECT_TRUE(logHas("UeCreate null username for anonymity."));
    EXPECT_EQ(outcome(13), "ZizUeCreateOkNotification");
    EXPECT_EQ(requests("getRegisterInfo").size(), 2u);
    made = requests("createUser");
    ASSERT_EQ(made.size(), 2u);
    EXPECT_EQ(made[1].fields["relations"], "[]");
    EXPECT_EQ(made[1].fields["flag"], "0");
    ASSERT_EQ(seen().size(), 2u);
    EXPECT_NE(seen()[1].userName, "carol");
    EXPECT_NE(seen()[1].userName, "(null)");
    EXPECT_EQ(svc.holder({"uid", seen()[1].uid}), svc.holder({"username", seen()[1].userName}));
    EXPECT_FALSE(svc.holder({"uid", seen()[1].uid}).empty());

    // The pre-check lost: the creation goes on.
    svc.scriptUser("getRegisterInfo", {cloudtest::user::Script::Refuse, "network gone"});
    ASSERT_EQ(Ziz_UeCreate(14, "dave", "dave-pw"), 0);
    EXPECT_EQ(outcome(14), "ZizUeCreateOkNotification");
    // An error reply to the creation: its reason and the last error.
    svc.scriptUser("createUser", {cloudtest::user::Script::Refuse, "user-error:username_exist"});
    ASSERT_EQ(Ziz_UeCreate(15, "erin", "erin-pw"), 0);
    EXPECT_EQ(outcome(15), "ZizUeCreateDidFailNotification/0");
    EXPECT_NE(lastError().find("username_exist"), std::string::npos);

    // Lengths and the first character: refusals send nothing.
    const size_t sent = svc.userRequests().size();
    const std::string name64(64, 'n'), pw128(128, 'p');
    EXPECT_EQ(Ziz_UeCreate(16, "frank", (pw128 + "p").c_str()), 1);
    EXPECT_EQ(lastError(), "Ziz.InvPwd");
    EXPECT_EQ(Ziz_UeCreate(16, (name64 + "n").c_str(), "pw"), 1);
    EXPECT_EQ(lastError(), "Ziz.InvId");
    EXPECT_EQ(Ziz_UeCreate(16, "_frank", "pw"), 1);
    EXPECT_EQ(Ziz_UeCreate(16, "fr ank", "pw"), 1);
    EXPECT_EQ(svc.userRequests().size(), sent);
    for (const auto &n : Notes::instance().entries())
        EXPECT_NE(n.cookie, 16u) << n.name;
    ASSERT_EQ(Ziz_UeCreate(17, name64.c_str(), pw128.c_str()), 0);
    EXPECT_EQ(outcome(17), "ZizUeCreateOkNotification");
    EXPECT_TRUE(diagHas("Ziz_UeCreate.Ziz.InvPwd"));
    // Nothing of a password reached the log.
    for (const auto &l : log_.lines())
        EXPECT_EQ(l.text.find("carol-pw"), std::string::npos) << l.text;
}

TEST_F(ZizUeAcct, RsaModeSendsThePlaceholderNotThePassword)
{
    ready();
    Ziz_UeDbSetRsaMode(1);
    ASSERT_EQ(Ziz_UeCreate(21, "grace", "grace-real-pw"), 0);
    EXPECT_EQ(outcome(21), "ZizUeCreateOkNotification");
    // The service made an account without a password: the real one does not log in.
    logout();
    Ziz_UeDbSetRsaMode(0);
    ASSERT_EQ(Ziz_UeDbSetPassword("grace-real-pw"), 0);
    ASSERT_EQ(Ziz_CliLogin(0, "0.0.0.0"), 0);
    ASSERT_TRUE(note("ZizCliServerLoginDidFailNotification/57603"));
    // Without RSA mode the password goes as it is.
    ASSERT_EQ(Ziz_UeCreate(22, "heidi", "heidi-pw"), 0);
    EXPECT_EQ(outcome(22), "ZizUeCreateOkNotification");
    Notes::instance().clear();
    login();
    EXPECT_STREQ(Arc_CfgGetAcUserId(), "username:heidi");
    for (const auto &l : log_.lines()) {
        EXPECT_EQ(l.text.find(Common::kRsaPwdPlaceholder), std::string::npos) << l.text;
        EXPECT_EQ(l.text.find("grace-real-pw"), std::string::npos) << l.text;
    }
}

TEST_F(ZizUeAcct, Create2PrimaryRelationPropertiesAndMalformedJson)
{
    ready();
    const char *rels = "[{\"ZizUeRelationTypeKey\":\"phone\",\"ZizUeRelationIdKey\":\"13900000001\"},"
                       "{\"ZizUeRelationTypeKey\":\"username\",\"ZizUeRelationIdKey\":\"ivan_a\"},"
                       "{\"ZizUeRelationTypeKey\":\"email\",\"ZizUeRelationIdKey\":\"i@v.an\"},"
                       "{\"ZizUeRelationTypeKey\":\"username\",\"ZizUeRelationIdKey\":\"ivan_b\"}]";
    const char *props = "[{\"ZizUeInitialPropertyNameKey\":\"nick\",\"ZizUeInitialPropertyValueKey\":\"I\"},"
                        "{\"ZizUeInitialPropertyNameKey\":\"nick\",\"ZizUeInitialPropertyValueKey\":\"Iv\"}]";
    ASSERT_EQ(Ziz_UeCreate2(31, rels, "ivan-pw", 0, props), 0);
    EXPECT_EQ(outcome(31), "ZizUeCreateOkNotification");
    auto made = requests("createUser");
    ASSERT_EQ(made.size(), 1u);
    EXPECT_EQ(made[0].fields["relations"], "[email:i@v.an,phone:13900000001,username:ivan_a,username:ivan_b]");
    EXPECT_EQ(made[0].fields["flag"], "0");
    EXPECT_EQ(made[0].fields["props"], "{nick=Iv}");
    ASSERT_EQ(seen().size(), 1u);
    EXPECT_EQ(seen()[0].type, "username");
    EXPECT_EQ(seen()[0].userName, "ivan_b"); // the primary replaces the name the service returned

    const char *pe = "[{\"ZizUeRelationTypeKey\":\"phone\",\"ZizUeRelationIdKey\":\"13900000002\"},"
                     "{\"ZizUeRelationTypeKey\":\"email\",\"ZizUeRelationIdKey\":\"j@u.dy\"}]";
    ASSERT_EQ(Ziz_UeCreate2(32, pe, "judy-pw", 1, nullptr), 0);
    EXPECT_EQ(outcome(32), "ZizUeCreateOkNotification");
    ASSERT_EQ(seen().size(), 2u);
    EXPECT_EQ(seen()[1].type, "phone");
    EXPECT_EQ(seen()[1].phone, "13900000002");
    EXPECT_EQ(requests("createUser")[1].fields["flag"], "1");

    const size_t sent = svc.userRequests().size();
    for (const char *bad : {"not json", "{}", "[{\"ZizUeRelationTypeKey\":\"phone\"}]", "[1]"}) {
        EXPECT_EQ(Ziz_UeCreate2(33, bad, "pw", 1, nullptr), 1) << bad;
        EXPECT_EQ(lastError(), "Ziz.InvParm");
    }
    EXPECT_TRUE(logHas("UeCreateAccount2 invalid relations (json error)."));
    EXPECT_EQ(Ziz_UeCreate2(33, nullptr, "pw", 1, "[{\"ZizUeInitialPropertyNameKey\":\"n\"}]"), 1);
    EXPECT_TRUE(logHas("UeCreateAccount2 invalid props (json error)."));
    EXPECT_EQ(svc.userRequests().size(), sent);
}

TEST_F(ZizUeAcct, AuthCodesTheirParametersAndCreationWithACode)
{
    ready();
    ASSERT_EQ(Ziz_UeDbSetAuthLanguage("en"), 0);
    ASSERT_EQ(Ziz_UeDbSetAuthCountryCode("86"), 0);
    const cloudtest::user::Relation phone{"phone", "13700000001"}, mail{"email", "k@a.te"};
    struct {
        int type;
        const char *id;
        int retry;
        const char *channel;
        std::map<std::string, std::string> params;
    } cases[] = {
        {1, phone.second.c_str(), -1, "sms",
         {{"emailTitle", "T"}, {"sp_cc", "86"}, {"sp_channel", "sms"}, {"sp_lang", "en"}, {"sp_template", "tpl"}}},
        {1, phone.second.c_str(), 0, "fax",
         {{"emailTitle", "T"}, {"sp_cc", "86"}, {"sp_flag", "0"}, {"sp_lang", "en"}, {"sp_template", "tpl"}}},
        {2, mail.second.c_str(), 2, "sms",
         {{"emailTitle", "T"}, {"sp_flag", "2"}, {"sp_lang", "en"}, {"sp_template", "tpl"}}},
    };
    unsigned long cookie = 40;
    for (const auto &c : cases) {
        SCOPED_TRACE(cookie);
        ASSERT_EQ(Ziz_UeRequestAuthCode(0, ++cookie, c.type, c.id, 300, c.retry, c.channel, "tpl", "T"), 0);
        EXPECT_EQ(outcome(cookie), "ZizUeRequestAuthCodeOkNotification");
        EXPECT_EQ(svc.issuedParams({c.type == 1 ? "phone" : "email", c.id}), c.params);
    }
    auto asked = requests("requestAuth");
    ASSERT_EQ(asked.size(), 3u);
    EXPECT_EQ(asked[0].fields["mode"], "directAuth");
    EXPECT_EQ(asked[0].fields["deviceId"], str(Arc_CfgGetAcDevId()));

    // Refusals before anything is sent.
    const size_t sent = svc.userRequests().size();
    EXPECT_EQ(Ziz_UeRequestAuthCode(0, 50, 3, "x", 300, 0, "", "", ""), 1);
    EXPECT_EQ(lastError(), "Ziz.InvParm");
    EXPECT_EQ(Ziz_UeRequestAuthCode(4, 50, 1, phone.second.c_str(), 300, 0, "", "", ""), 1);
    EXPECT_TRUE(logHas("UeRequestAuthCodeInnerX invalid request 4."));
    EXPECT_EQ(Ziz_UeRequestAuthCodeX(0, 50, "phone", phone.second.c_str(), -1, 0, "", "", ""), 1);
    EXPECT_EQ(Ziz_UeRequestAuthCodeX(0, 50, "phone", "", 1, 0, "", "", ""), 1);
    EXPECT_EQ(lastError(), "Ziz.InvId");
    EXPECT_EQ(Ziz_UeCreateWithAuthCode(50, "123456", 4, "1_2", "pw"), 1);
    EXPECT_EQ(lastError(), "Ziz.InvParm");
    EXPECT_EQ(Ziz_UeCreateWithAuthCodeX(50, "", "phone", phone.second.c_str(), "pw"), 1);
    EXPECT_EQ(lastError(), "Ziz.NoAuth");
    EXPECT_EQ(Ziz_UeCreateWithAuthCodeX(50, "123456", "phone", "12", "pw"), 1);
    EXPECT_EQ(lastError(), "Ziz.InvId");
    EXPECT_EQ(svc.userRequests().size(), sent);

    // A wrong code, then the one issued.
    Ziz_SetLastError(nullptr); // this thread's own refusals above no longer shadow the process's text
    ASSERT_EQ(Ziz_UeCreateWithAuthCode(51, "000000", 1, phone.second.c_str(), "kate-pw"), 0);
    EXPECT_EQ(outcome(51), "ZizUeCreateDidFailNotification/2");
    EXPECT_NE(lastError().find("auth_code_error"), std::string::npos);
    const std::string code = svc.issuedCode(phone);
    ASSERT_FALSE(code.empty());
    ASSERT_EQ(Ziz_UeCreateWithAuthCode(52, code.c_str(), 1, phone.second.c_str(), "kate-pw"), 0);
    EXPECT_EQ(outcome(52), "ZizUeCreateOkNotification");
    auto made = requests("createUserWithAuthCode");
    ASSERT_EQ(made.size(), 2u);
    EXPECT_EQ(made[1].fields["relation"], "phone:13700000001");
    EXPECT_EQ(made[1].fields["relations"], "[]");
    EXPECT_EQ(made[1].fields["flag"], "1");
    ASSERT_EQ(seen().size(), 1u);
    EXPECT_EQ(seen()[0].type, "phone");
    EXPECT_EQ(seen()[0].phone, phone.second);
    EXPECT_EQ(svc.holder(phone), svc.holder({"uid", seen()[0].uid}));
    EXPECT_FALSE(svc.holder(phone).empty());

    // A code handed to the client: in the notification, never in the log.
    ASSERT_EQ(Ziz_UeRequestClientAuthCode(0, 53, 2, mail.second.c_str(), 60), 0);
    Notes::Entry e;
    ASSERT_TRUE(result(53, e));
    EXPECT_EQ(e.name, "ZizUeRequestClientAuthCodeOkNotification");
    const std::string handed = svc.issuedCode(mail);
    ASSERT_FALSE(handed.empty());
    EXPECT_EQ(e.info, "{\"ZizUeAuthCodeKey\":\"" + handed + "\"}");
    EXPECT_EQ(requests("requestAuth").back().fields["mode"], "clientAuth");
    ASSERT_EQ(Ziz_UeCfgSetClientAuthPwd("0000000000000000"), 0);
    ASSERT_EQ(Ziz_UeRequestClientAuthCodeX(0, 54, "email", mail.second.c_str(), 60), 0);
    EXPECT_EQ(outcome(54), "ZizUeRequestClientAuthCodeDidFailNotification/6");
    ASSERT_EQ(Ziz_UeCfgSetClientAuthPwd(nullptr), 0);
    EXPECT_EQ(Ziz_UeRequestClientAuthCode(0, 55, 4, "1_2", 60), 1);
    for (const auto &l : log_.lines()) {
        EXPECT_EQ(l.text.find(handed), std::string::npos) << l.text;
        EXPECT_EQ(l.text.find(code), std::string::npos) << l.text;
        EXPECT_EQ(l.text.find(Common::kClientAuthPwd), std::string::npos) << l.text;
    }
}

TEST_F(ZizUeAcct, ParkedRequestsRunOnceProvisioned)
{
    ready();
    // The client waits for provisioning again (as after a start): each request is parked.
    Ziz_EnvLocate()->ucProvisioned = 0;
    const size_t sent = svc.userRequests().size();
    ASSERT_EQ(Ziz_UeQueryAccountX(61, "username", "alice"), 0);
    ASSERT_EQ(Ziz_UeCreate(62, "mallory", "m-pw"), 0);
    ASSERT_EQ(Ziz_UeRequestAuthCode(4, 63, 1, "13700000009", 60, 0, "sms", "", ""), 0); // refused when repeated
    ASSERT_EQ(Ziz_UeQueryUserId(64, "[\"100645_1\"]"), 0);                                 // no relation: refused then
    ASSERT_EQ(Ziz_UeRequestClientAuthCode(0, 65, 1, "13700000009", 60), 0);
    ui().pump();
    EXPECT_EQ(svc.userRequests().size(), sent);
    EXPECT_EQ(Ziz_UeCreateWithAuthCodeX(66, "123456", "phone", "13700000009", "pw"), 1); // does not wait
    EXPECT_EQ(lastError(), "Ziz.InvState");
    ASSERT_EQ(Zos_ModPubEvnt(Arc_AcFormatEvent(ARC_EVNT_DID_PROVISION), "%d %d", 1, 0), 0u);
    EXPECT_EQ(outcome(61), "ZizUeQueryAccountOkNotification/0");
    EXPECT_EQ(outcome(62), "ZizUeCreateOkNotification");
    EXPECT_EQ(outcome(63), "ZizUeRequestAuthCodeDidFailNotification/6");
    EXPECT_EQ(outcome(64), "ZizUeQueryUserIdDidFailNotification/7");
    EXPECT_EQ(outcome(65), "ZizUeRequestClientAuthCodeOkNotification");
}

TEST_F(ZizUeAcct, FailedProvisioningFailsEachParkedRequestWithItsCode)
{
    startDead();
    ASSERT_EQ(Ziz_UeCreate(71, "oscar", "pw"), 0);
    ASSERT_EQ(Ziz_UeQueryAccount(72, 1, "13700000009"), 0);
    ASSERT_EQ(Ziz_UeRequestClientAuthCodeX(0, 73, "email", "o@sc.ar", 60), 0);
    ASSERT_EQ(Ziz_UeRequestAuthCodeX(0, 74, "email", "o@sc.ar", 60, 0, "", "", ""), 0);
    ASSERT_EQ(Ziz_UeQueryUserId(75, "[qq:1@a.b]"), 0);
    ASSERT_EQ(Zos_ModPubEvnt(Arc_AcFormatEvent(ARC_EVNT_DID_PROVISION), "%d %d", 0, 7), 0u);
    for (unsigned long c = 71; c <= 75; ++c) {
        Notes::Entry e;
        ASSERT_TRUE(result(c, e)) << c;
        EXPECT_NE(e.name.find("DidFailNotification"), std::string::npos) << e.name;
        EXPECT_EQ(reasonOf(e.info, "\"ZizCliStatusCodeKey\":"), 57619) << e.name;
    }
}

TEST_F(ZizUeAcct, RegistrationStatusAndUserIdQueries)
{
    ready();
    ASSERT_EQ(Ziz_UeQueryAccount(81, 3, "alice"), 0);
    EXPECT_EQ(outcome(81), "ZizUeQueryAccountOkNotification/0");
    EXPECT_EQ(requests("getRegisterInfo").back().fields["relation"], "username:alice");
    ASSERT_EQ(Ziz_UeQueryAccount(82, 1, "13799999999"), 0);
    EXPECT_EQ(outcome(82), "ZizUeQueryAccountOkNotification/1");
    svc.scriptUser("getRegisterInfo", {cloudtest::user::Script::Refuse, "user-error:user_id_not_found"});
    ASSERT_EQ(Ziz_UeQueryAccountX(83, "qq", "1"), 0);
    EXPECT_EQ(outcome(83), "ZizUeQueryAccountDidFailNotification/8");
    EXPECT_EQ(Ziz_UeQueryAccount(84, 4, "1_2"), 1);
    EXPECT_EQ(Ziz_UeQueryStatus(84, 3, "alice"), 1);
    EXPECT_EQ(lastError(), "Ziz.InvParm");
    EXPECT_EQ(Ziz_UeQueryAccountX(84, "", "x"), 1);
    EXPECT_EQ(lastError(), "Ziz.InvId");

    // One phone URI (its bracket is no JSON array): one relation.
    const std::string aliceUri = std::string("[phone:") + kAlicePhone + "@wexo.test]";
    ASSERT_EQ(Ziz_UeQueryUserId(85, aliceUri.c_str()), 0);
    Notes::Entry e;
    ASSERT_TRUE(result(85, e));
    EXPECT_EQ(e.name, "ZizUeQueryUserIdOkNotification");
    EXPECT_EQ(requests("aidToUid").back().fields["relations"], std::string("[phone:") + kAlicePhone + "]");
    EXPECT_EQ(e.info, "[[\"" + aliceUri + "\",\"" + svc.uidOf("alice") + "\"]]");
    // Only a bare uid: nothing to ask.
    const size_t sent = svc.userRequests().size();
    EXPECT_EQ(Ziz_UeQueryUserId(86, "[\"100645_1\"]"), 1);
    EXPECT_EQ(Ziz_UeQueryUserId(86, "[]"), 1);
    EXPECT_EQ(Ziz_UeQueryUserId(86, "nonsense"), 1);
    EXPECT_EQ(svc.userRequests().size(), sent);
    // Two of three answered (a bad element skipped); jq reads two pairs and one single.
    const std::string three = "[\"" + aliceUri + "\", \"[username:bob@wexo.test]\", 7, \"bad\", "
                              "\"[email:no@one.here@wexo.test]\"]";
    ASSERT_EQ(Ziz_UeQueryUserId(87, three.c_str()), 0);
    ASSERT_TRUE(result(87, e));
    EXPECT_EQ(e.name, "ZizUeQueryUserIdOkNotification");
    auto jq = runOracle("jq -c '[.[] | length], .[2][0]'", e.info);
    ASSERT_EQ(jq.exitCode, 0);
    EXPECT_EQ(jq.out, "[2,2,1]\n\"[email:no@one.here@wexo.test]\"\n");
    EXPECT_NE(e.info.find(svc.uidOf("bob")), std::string::npos);
    svc.scriptUser("aidToUid", {cloudtest::user::Script::Refuse, "user-error:user_id_not_found"});
    ASSERT_EQ(Ziz_UeQueryUserId(88, aliceUri.c_str()), 0);
    EXPECT_EQ(outcome(88), "ZizUeQueryUserIdDidFailNotification/8");

    // The account status through the exchange ("#AccountEntry"): Alice's session with its push
    // line is the service's status 2, which the app reads as 1.
    ASSERT_TRUE(waitFor([&] {
        auto s = svc.sessions("alice");
        return s.size() == 1 && s[0].pushLine;
    }));
    Ziz_SetLastError("before");
    ASSERT_EQ(Ziz_CliQueryStatus(kAlicePhone, 89), 0);
    ASSERT_TRUE(result(89, e));
    EXPECT_EQ(e.name, "ZizCliAccountQueryOkNotification");
    jq = runOracle("jq -c '[.ZizCliUserNameKey, .ZizCliStatusKey]'", e.info);
    ASSERT_EQ(jq.exitCode, 0);
    EXPECT_EQ(jq.out, std::string("[\"") + kAlicePhone + "\",1]\n");
    // Failures carry no info and leave the last error: Bob has no session (an empty answer), no
    // account holds the phone (refused), a reply that does not read.
    ASSERT_EQ(Ziz_UeQueryStatusX(90, "username", "bob"), 0);
    ASSERT_EQ(Ziz_UeQueryStatus(91, 1, "13799999999"), 0);
    for (unsigned long c : {90ul, 91ul}) {
        ASSERT_TRUE(result(c, e)) << c;
        EXPECT_EQ(e.name, "ZizCliAccountQueryDidFailNotification") << c;
        EXPECT_EQ(e.info, "") << c;
    }
    svc.setRawReply("getAccountStatus", cloudtest::RawReply::Cut);
    ASSERT_EQ(Ziz_CliQueryStatus(kAlicePhone, 92), 0);
    ASSERT_TRUE(result(92, e));
    EXPECT_EQ(e.name, "ZizCliAccountQueryDidFailNotification");
    EXPECT_EQ(lastError(), "before");
    EXPECT_EQ(Ziz_UeQueryStatusX(93, "phone", ""), 1);
    EXPECT_EQ(lastError(), "Ziz.InvId");
}

TEST(ZizUeQueryStatus, FirstEntryOfTheAnswerMapped)
{
    const std::vector<std::pair<std::map<std::string, int>, int>> cases = {
        {{}, -1},       {{{"s", 0}}, 3}, {{{"s", 1}}, 2},           {{{"s", 2}}, 1},
        {{{"s", 3}}, 0}, {{{"s", 4}}, -1}, {{{"s", 7}}, 0},          {{{"a", 4}, {"b", 0}}, -1},
        {{{"b", 4}, {"a", 2}}, 1}, {{{"s", -1}}, 0},
    };
    for (const auto &[map, number] : cases) {
        Account::SessionStatus s;
        for (const auto &[k, v] : map)
            s[k.c_str()] = v;
        EXPECT_EQ(Ziz_UeAccountStatusNumber(s), number) << map.size();
    }
}

} // namespace ziz_ue_acct_test
