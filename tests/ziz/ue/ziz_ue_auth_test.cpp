// wexo:sanitize
// Login authorization by code against the local service in RSA mode, on a FakeClock that keeps
// pace with the test and jumps for the 60 s wait: the nonce, the app's code (made by the service,
// checked with coreutils base64), the period and the login repeated with it, a refresh, each
// failure with its status code and the login state after it, a logout during the nonce request.
// The code reader on codes made by coreutils base64.
#include <atomic>
#include <chrono>
#include <string>
#include <memory>
#include <thread>
#include <vector>

#include "platform/clock/mono_clock.h"
#include "tests/support/clock_drive.h"
#include "tests/support/cloud/mirror_support.h"
#include "tests/ziz/ziz_cli_fixture.h"
#include "ziz/ue/ziz_ue.h"
#include "ziz/ue/ziz_ue_acct.h"
#include "ziz/ue/ziz_ue_db.h"
#include "ziz/ziz_util.h"
#include "zos/zos_time.h"

namespace ziz_ue_auth_test {

using namespace wexo::test;
using namespace ziz_cli_fixture;

std::string str(const char *s) { return s ? s : "(null)"; }

// Base64 of the text, as coreutils writes it (one line).
std::string base64(const std::string &text)
{
    auto r = runOracle("base64 -w0", text);
    return r.exitCode == 0 ? r.out : std::string();
}

TEST(ZizUeAuthCode, ReaderOnCodesMadeByCoreutils)
{
    struct {
        const char *text;
        const char *id;
        uint32_t begin, end;
    } cases[] = {
        {"id=alice\nBEGIN=100\nend=200\n", "alice", 100, 200},
        {"ID=a\r\nBegins=5\r\nBegin=7\rEnd=9", "a", 7, 9},
        {"ID \t= x y \nBegin= 1 \nEnd=2", "x y", 1, 2},
        {" ID=x\nBegin=1\nEnd=2", "", 1, 2},
        {"Begin=1\nBegin=3\nEnd=4\nID=first\nID=last", "last", 3, 4},
        {"no equals sign\nEnd=abc\nBegin=-1", "", 0, 0},
        {"Begin=4294967295\nEnd=4294967296", "", 4294967295u, 0},
        {"IDs=x\nNonce=zz\n=5", "", 0, 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.text);
        const std::string code = base64(c.text);
        ASSERT_FALSE(code.empty());
        std::string id = "?";
        uint32_t b = 9, e = 9;
        ASSERT_EQ(Ziz_UeReadAuthCode(code.c_str(), id, b, e), 0);
        EXPECT_EQ(id, c.id);
        EXPECT_EQ(b, c.begin);
        EXPECT_EQ(e, c.end);
    }
    // A long code as coreutils wraps it (76 columns) reads the same.
    const std::string longText = "ID=" + std::string(120, 'q') + "\nBegin=5\nEnd=6\n";
    auto wrapped = runOracle("base64", longText);
    ASSERT_EQ(wrapped.exitCode, 0);
    ASSERT_NE(wrapped.out.find('\n'), wrapped.out.size() - 1);
    std::string id;
    uint32_t b = 0, e = 0;
    ASSERT_EQ(Ziz_UeReadAuthCode(wrapped.out.c_str(), id, b, e), 0);
    EXPECT_EQ(id, std::string(120, 'q'));
    EXPECT_EQ(e, 6u);
    for (const char *bad : {"", "!!!!", "abc", "SUQ9YQ-_", "SUQ9YQ="}) {
        EXPECT_EQ(Ziz_UeReadAuthCode(bad, id, b, e), 1) << bad;
    }
    EXPECT_EQ(Ziz_UeReadAuthCode(nullptr, id, b, e), 1);
}

cloudtest::CloudConfig rsaConfig()
{
    cloudtest::CloudConfig c = serviceConfig();
    c.appConfigs["AuthMode"] = "rsaAuth";
    return c;
}

class ZizUeAuth : public ZizCli {
protected:
    ZizUeAuth() : ZizCli(rsaConfig()) {}
    void TearDown() override
    {
        ZizCli::TearDown();
        stopPacer();
    }
    // Every clock of the SDK on one FakeClock that keeps pace with the test.
    void paceClock()
    {
        clock_.setMs(std::max<int64_t>(wexo::platform::monoNowMs(), int64_t(Common::getCurTicks())) + 1000);
        drive_ = std::make_unique<ClockDrive>(clock_.driveAll());
        pacer_ = std::thread([this] {
            while (!stop_) {
                std::this_thread::sleep_for(std::chrono::milliseconds(2));
                clock_.advanceMs(2);
            }
        });
    }
    void stopPacer()
    {
        stop_ = true;
        if (pacer_.joinable())
            pacer_.join();
        drive_.reset();
    }
    // Started and provisioned; one login without RSA mode (the session fetches the app
    // configuration at it, which turns RSA mode on), and its logout.
    void ready()
    {
        init();
        paceClock();
        openAlice();
        ASSERT_EQ(Ziz_CliStart(), 0);
        ASSERT_TRUE(note("ZizCliProvisionOkNotification"));
        login();
        ASSERT_EQ(Ziz_UeDbGetRsaMode(), 1);
        ASSERT_EQ(Ziz_CliLogout(), 0);
        ASSERT_TRUE(note("ZizCliServerDidLogoutNotification"));
        Notes::instance().clear();
    }
    // A login that reaches the require notification; its info.
    std::string loginToCode()
    {
        Notes::instance().clear();
        EXPECT_EQ(Ziz_CliLogin(0, "0.0.0.0"), 0);
        EXPECT_EQ(Ziz_CliGetState(), 1);
        return requireInfo();
    }
    std::string requireInfo()
    {
        if (!note("ZizUeAuthorizationRequireNotification"))
            return "";
        return infoOf("ZizUeAuthorizationRequireNotification");
    }
    // The info of the latest notification of that name: the login's property replies can
    // arrive after it.
    static std::string infoOf(const std::string &name)
    {
        const auto all = Notes::instance().entries();
        for (auto e = all.rbegin(); e != all.rend(); ++e)
            if (e->name == name)
                return e->info;
        return "(no " + name + ")";
    }
    static uint32_t now() { return uint32_t(Zos_Time(nullptr)); }
    std::string serviceCode(uint32_t begin, uint32_t end) { return svc.rsaCode({"username", "alice"}, begin, end); }

    FakeClock clock_;
    std::unique_ptr<ClockDrive> drive_;
    std::thread pacer_;
    std::atomic<bool> stop_{false};
};

TEST_F(ZizUeAuth, LoginByCodeThenARefresh)
{
    ready();
    const std::string info = loginToCode();
    auto nonce = requests("requestAuth");
    ASSERT_EQ(nonce.size(), 1u);
    EXPECT_EQ(nonce[0].fields["mode"], "rsaAuth");
    EXPECT_EQ(nonce[0].fields["relation"], "username:alice");
    EXPECT_EQ(nonce[0].fields["params"], "{}");
    EXPECT_NE(info.find("\"ZizUeAuthNonceKey\":\""), std::string::npos) << info;
    EXPECT_NE(info.find("\"ZizUeUriKey\":\"alice\""), std::string::npos) << info;
    // The app's server gives the code for the nonce; coreutils reads the lines in it.
    const uint32_t t = now();
    const std::string code = serviceCode(t - 5, t + 3600);
    ASSERT_FALSE(code.empty());
    auto plain = runOracle("base64 -d", code);
    ASSERT_EQ(plain.exitCode, 0);
    EXPECT_EQ(plain.out.rfind("ID=alice\r\nBegin=" + std::to_string(t - 5) + "\r\n", 0), 0u);
    ASSERT_EQ(Ziz_UePromptAuthCode(code.c_str()), 0);
    ASSERT_TRUE(note("ZizCliServerLoginOkNotification"));
    EXPECT_EQ(Ziz_CliGetState(), 3);
    EXPECT_EQ(Ziz_UeAuthIsValid(), 1);
    auto pwd = requests("getPwdWithAuthCode");
    ASSERT_EQ(pwd.size(), 1u);
    EXPECT_EQ(pwd[0].fields["relation"], "username:alice");
    EXPECT_EQ(pwd[0].fields["deviceId"], std::string(Arc_CfgGetAcDevId()));

    // A refresh from state 3 stays in state 3.
    Notes::instance().clear();
    ASSERT_EQ(Ziz_UeRefreshAuth(), 0);
    ASSERT_FALSE(requireInfo().empty());
    ASSERT_EQ(Ziz_UePromptAuthCode(serviceCode(t - 5, t + 7200).c_str()), 0);
    ASSERT_TRUE(note("ZizUeAuthorizationRefreshOkNotification"));
    EXPECT_EQ(Ziz_CliGetState(), 3);
    // A code the service did not make: the refresh fails with the reason, still in state 3.
    Notes::instance().clear();
    ASSERT_EQ(Ziz_UeRefreshAuth(), 0);
    ASSERT_FALSE(requireInfo().empty());
    ASSERT_EQ(Ziz_UePromptAuthCode(base64("ID=alice\nBegin=5\nEnd=99999999999").c_str()), 1);
    ASSERT_TRUE(note("ZizUeAuthorizationRefreshDidFailNotification"));
    Notes::instance().clear();
    ASSERT_EQ(Ziz_UePromptAuthCode(base64("ID=alice\nBegin=5\nEnd=9").c_str()), 0);
    ASSERT_TRUE(note("ZizUeAuthorizationRefreshDidFailNotification"));
    EXPECT_NE(infoOf("ZizUeAuthorizationRefreshDidFailNotification").find("\"ZizUeReasonKey\":2"), std::string::npos)
        << infoOf("ZizUeAuthorizationRefreshDidFailNotification");
    EXPECT_EQ(Ziz_CliGetState(), 3);
    // Without RSA mode there is nothing to refresh.
    Ziz_UeDbSetRsaMode(0);
    EXPECT_EQ(Ziz_UeRefreshAuth(), 1);
    Ziz_UeDbSetRsaMode(1);
    // Nothing of the code or the period's password reached the log.
    for (const auto &l : log_.lines())
        EXPECT_EQ(l.text.find(code), std::string::npos) << l.text;
}

TEST_F(ZizUeAuth, CodeFailuresDuringALoginAndTheSixtySecondWait)
{
    ready();
    EXPECT_EQ(Ziz_UePromptAuthCode("x"), 1); // state 0: refused, nothing posted
    EXPECT_EQ(str(Ziz_GetLastError()), "Ziz.InvState");
    struct {
        std::string code;
        const char *error;
    } refused[] = {
        {base64("ID=alice\nBegin=100\nEnd=100"), "Ziz.AuthFail"},
        {base64("ID=alice\nBegins=100\nEnd=200"), "Ziz.AuthFail"},
        {base64("Begin=100\nEnd=200"), "Ziz.InvId"},
        {"not base64!", "Ziz.AuthFail"},
        {"", "Ziz.NoAuth"},
    };
    for (const auto &r : refused) {
        SCOPED_TRACE(r.code);
        ASSERT_FALSE(loginToCode().empty());
        Notes::instance().clear();
        EXPECT_EQ(Ziz_UePromptAuthCode(r.code.c_str()), 1);
        EXPECT_EQ(str(Ziz_GetLastError()), r.error);
        ASSERT_TRUE(note("ZizCliServerLoginDidFailNotification/57618"));
        EXPECT_EQ(Ziz_CliGetState(), 0);
    }
    // Keys in any case are accepted and the code goes to the service, which did not make it:
    // the login fails with its status and waits on; 60 s without a code end it.
    ASSERT_FALSE(loginToCode().empty());
    Notes::instance().clear();
    const uint32_t t = now();
    const std::string code = base64("id=alice\nBEGIN=" + std::to_string(t - 5) + "\nend=" + std::to_string(t + 60));
    ASSERT_EQ(Ziz_UePromptAuthCode(code.c_str()), 0);
    ASSERT_TRUE(note("ZizCliServerLoginDidFailNotification/57603"));
    EXPECT_EQ(Ziz_CliGetState(), 1);
    Notes::instance().clear();
    clock_.advanceMs(58000);
    ui().pump();
    EXPECT_FALSE(Notes::instance().has("ZizCliServerLoginDidFailNotification"));
    clock_.advanceMs(3000);
    ASSERT_TRUE(note("ZizCliServerLoginDidFailNotification/57618"));
    EXPECT_EQ(Ziz_CliGetState(), 0);
    EXPECT_EQ(Ziz_CliLogin(0, "0.0.0.0"), 0); // not refused as in a login still waiting
    EXPECT_EQ(Ziz_CliGetState(), 1);
}

// The 60 s wait ended by one jump of the clock past a minute (which every application on it
// reads as a suspension): the next login gets its nonce and logs in with the code.
TEST_F(ZizUeAuth, ALoginAfterTheClockJumpedPastAMinute)
{
    ready();
    ASSERT_FALSE(loginToCode().empty());
    Notes::instance().clear();
    clock_.advanceMs(61000);
    ASSERT_TRUE(note("ZizCliServerLoginDidFailNotification/57618"));
    EXPECT_EQ(Ziz_CliGetState(), 0);
    ASSERT_FALSE(loginToCode().empty());
    const uint32_t t = now();
    ASSERT_EQ(Ziz_UePromptAuthCode(serviceCode(t - 5, t + 3600).c_str()), 0);
    ASSERT_TRUE(note("ZizCliServerLoginOkNotification"));
    EXPECT_EQ(Ziz_CliGetState(), 3);
}

TEST_F(ZizUeAuth, NonceFailuresAndALogoutDuringTheRequest)
{
    ready();
    // Refused by the service: the failure with its status, then state 0, so a new login goes ahead.
    svc.scriptUser("requestAuth", {cloudtest::user::Script::Refuse, "auth-error:authorized_relation_not_found"});
    ASSERT_EQ(Ziz_CliLogin(0, "0.0.0.0"), 0);
    ASSERT_TRUE(note("ZizCliServerLoginDidFailNotification/57604"));
    EXPECT_EQ(Ziz_CliGetState(), 0);
    EXPECT_NE(str(Ziz_GetLastError()).find("authorized_relation_not_found"), std::string::npos);
    // A reply that does not read: 0xE110.
    Notes::instance().clear();
    svc.setRawReply("requestAuth", cloudtest::RawReply::Cut);
    ASSERT_EQ(Ziz_CliLogin(0, "0.0.0.0"), 0);
    ASSERT_TRUE(note("ZizCliServerLoginDidFailNotification/57616"));
    EXPECT_EQ(Ziz_CliGetState(), 0);
    // A logout while the request is out: the login's failure and the logout when the reply comes.
    Notes::instance().clear();
    svc.scriptUser("requestAuth", {cloudtest::user::Script::Delay, "", 300});
    ASSERT_EQ(Ziz_CliLogin(0, "0.0.0.0"), 0);
    ASSERT_EQ(Ziz_CliLogout(), 0);
    EXPECT_EQ(Ziz_CliGetState(), 4);
    ASSERT_TRUE(note("ZizCliServerDidLogoutNotification"));
    std::string got;
    for (const auto &l : Notes::instance().lines())
        got += l + " ";
    EXPECT_EQ(got, "ZizCliServerLoginDidFailNotification/57616 ZizCliServerDidLogoutNotification ");
    EXPECT_EQ(Ziz_CliGetState(), 0);
    EXPECT_FALSE(Notes::instance().has("ZizUeAuthorizationRequireNotification"));
    // A refresh the service refuses: the reason, state 3 kept.
    Notes::instance().clear();
    ASSERT_FALSE(loginToCode().empty());
    const uint32_t t = now();
    ASSERT_EQ(Ziz_UePromptAuthCode(serviceCode(t - 5, t + 3600).c_str()), 0);
    ASSERT_TRUE(note("ZizCliServerLoginOkNotification"));
    Notes::instance().clear();
    svc.scriptUser("requestAuth", {cloudtest::user::Script::Refuse, "auth-error:auth_blocked"});
    ASSERT_EQ(Ziz_UeRefreshAuth(), 0);
    ASSERT_TRUE(note("ZizUeAuthorizationRefreshDidFailNotification"));
    EXPECT_NE(infoOf("ZizUeAuthorizationRefreshDidFailNotification").find("\"ZizUeReasonKey\":5"), std::string::npos)
        << infoOf("ZizUeAuthorizationRefreshDidFailNotification");
    EXPECT_EQ(Ziz_CliGetState(), 3);
}

// The service always answers a nonce: a reply of true without "authCode" is handed to the
// request's callback as the proxy would.
TEST_F(ZizUeAuth, ANonceReplyWithoutItsCode)
{
    ready();
    ST_ZIZ_ENV *env = Ziz_EnvLocate();
    const struct {
        uint32_t state;
        const char *note;
        uint8_t after;
    } cases[] = {
        {1, "ZizCliServerLoginDidFailNotification/57616", 0},
        {3, "ZizUeAuthorizationRefreshDidFailNotification", 3},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.state);
        Notes::instance().clear();
        env->ucLoginState = uint8_t(c.state);
        // The reply: codec 0, true, an empty map, an empty trailer.
        Ziz_UeNewNonceCallback(c.state, "alice")
            ->cmdResult(0, Common::IputStream::create(cloudtest::fromHex("0001" "00000000" "00000000")),
                        Common::Handle<Common::Shared>());
        ASSERT_TRUE(note(c.note));
        EXPECT_TRUE(logHas("ZizLoginRequestAuthCodeCallback no nonce."));
        EXPECT_EQ(Ziz_CliGetState(), c.after);
    }
    EXPECT_NE(infoOf("ZizUeAuthorizationRefreshDidFailNotification").find("\"ZizUeReasonKey\":57617"), std::string::npos)
        << infoOf("ZizUeAuthorizationRefreshDidFailNotification");
    env->ucLoginState = 0;
}

} // namespace ziz_ue_auth_test
