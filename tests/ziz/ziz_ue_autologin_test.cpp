// The client's own sign-in of the device account at the local cloud service (through its router,
// in process): after Ziz_CliStart the account whose login id is the device id logs in with no
// Ziz_CliLogin of the app; an unknown one is created once per start and, as the engine does,
// logged in again on "ZizUeCreateOkNotification"; a refused login is reported once.
#include <algorithm>
#include <cctype>

#include "tests/ziz/ziz_cli_fixture.h"
#include "ziz/ue/ziz_ue_acct.h"
#include "ziz/ziz_cli_svc.h"
#include "ziz/ziz.h"

namespace ziz_ue_autologin_test {

using namespace ziz_cli_fixture;

// The engine's part: a login again after the account layer created the account.
int engineNotify(const char *name, unsigned long cookie, const char *info)
{
    Notes::take(name, cookie, info);
    if (std::string(name) == ZIZ_UE_NTFN_CREATE_OK)
        Ziz_CliLogin(1, "0.0.0.0");
    return 0;
}

class DeviceSignIn : public ZizCli {
protected:
    // The profile the engine makes: the device id as profile and user name, no password.
    void openDevice()
    {
        ASSERT_EQ(Ziz_CliInit(profiles().c_str(), &UiTask::take), 0);
        Ziz_CliCbSetNotify(&engineNotify);
        device = Ziz_CliGetDevId();
        ASSERT_FALSE(device.empty());
        if (!Ziz_ProfExistUser(device.c_str())) {
            ASSERT_EQ(Ziz_ProfCreateUser(device.c_str()), 0);
        }
        ASSERT_EQ(Ziz_CliOpen(device.c_str()), 0);
        ASSERT_EQ(Ziz_UeDbSetUserName(device.c_str()), 0);
        ASSERT_EQ(Ziz_UeDbSetIdType(3), 0);
        ASSERT_EQ(Ziz_UeDbSetNetwork(svc.routerId().c_str()), 0);
        ASSERT_EQ(Ziz_UeDbSetAppKey(svc.config().appKey.c_str()), 0);
        ASSERT_EQ(Ziz_CliDbSetForceLogin(1), 0);
    }
    std::vector<std::string> loginLines()
    {
        std::vector<std::string> out;
        for (const auto &l : Notes::instance().lines())
            if (l.rfind("ZizCliServer", 0) == 0 || l.rfind("ZizUeCreate", 0) == 0 || l.rfind("ZizCliProvision", 0) == 0)
                out.push_back(l);
        return out;
    }
    std::string device;
};

TEST_F(DeviceSignIn, UnknownAccountIsCreatedSignedInAgainAndSignsInByItselfAtTheNextStart)
{
    openDevice();
    ASSERT_EQ(Ziz_CliStart(), 0);
    ASSERT_TRUE(note("ZizCliServerLoginOkNotification"));
    EXPECT_EQ(loginLines(), (std::vector<std::string>{"ZizCliProvisionOkNotification",
                                                      "ZizCliServerLoginDidFailNotification/57604/ReasonInvalidAccount",
                                                      "ZizUeCreateOkNotification", "ZizCliServerLoginOkNotification"}));
    EXPECT_EQ(Ziz_CliGetState(), 3);
    EXPECT_EQ(requests("createUser").size(), 1u);
    EXPECT_EQ(svc.sessions(device).size(), 1u);
    EXPECT_EQ(log_.count("UeAutoLogin device account."), 1u);
    // The device's own password: random, kept, never in the log.
    const std::string pwd = Ziz_UeDbGetPassword();
    EXPECT_EQ(pwd.size(), 32u);
    EXPECT_TRUE(std::all_of(pwd.begin(), pwd.end(), [](char c) { return isxdigit(static_cast<unsigned char>(c)); }));
    for (const auto &l : log_.lines())
        EXPECT_EQ(l.text.find(pwd), std::string::npos) << l.text;

    // The next start of the same profile: the account is known, so it only signs in.
    Ziz_CliStop();
    Notes::instance().clear();
    ASSERT_EQ(Ziz_CliStart(), 0);
    ASSERT_TRUE(note("ZizCliServerLoginOkNotification"));
    EXPECT_EQ(loginLines(),
              (std::vector<std::string>{"ZizCliProvisionOkNotification", "ZizCliServerLoginOkNotification"}));
    EXPECT_EQ(Ziz_CliGetState(), 3);
    EXPECT_EQ(requests("createUser").size(), 1u);
    EXPECT_EQ(std::string(Ziz_UeDbGetPassword()), pwd);
}

// The app that logs in itself before provisioning keeps its one login: the runtime adds none.
TEST_F(DeviceSignIn, AParkedLoginOfTheAppIsTheOnlyOne)
{
    openDevice();
    ASSERT_EQ(Ziz_UeDbSetPassword("device-pass-1"), 0);
    ASSERT_EQ(Ziz_CliStart(), 0);
    ASSERT_EQ(Ziz_CliLogin(0, "0.0.0.0"), 0);
    ASSERT_TRUE(note("ZizCliServerLoginOkNotification"));
    EXPECT_EQ(loginLines(), (std::vector<std::string>{"ZizCliProvisionOkNotification",
                                                      "ZizCliServerLoginDidFailNotification/57604/ReasonInvalidAccount",
                                                      "ZizUeCreateOkNotification", "ZizCliServerLoginOkNotification"}));
    EXPECT_EQ(log_.count("UeAutoLogin device account."), 0u);
    EXPECT_EQ(std::string(Ziz_UeDbGetPassword()), "device-pass-1");
}

// An app's own account waits for the app's login.
TEST_F(DeviceSignIn, AnAppAccountIsNotSignedInByTheRuntime)
{
    startProvisioned();
    ui().pump();
    EXPECT_EQ(Ziz_CliGetState(), 0);
    EXPECT_FALSE(logHas("UeAutoLogin device account."));
    login();
}

// A login the service refuses, or a creation it refuses: one failure each, the client idle and
// nothing tried again by itself.
TEST_F(DeviceSignIn, ARefusedLoginIsReportedOnceAndNotRetried)
{
    svc.failLogins(cloudtest::LoginFault::ThirdAuth);
    openDevice();
    ASSERT_EQ(Ziz_CliStart(), 0);
    ASSERT_TRUE(note("ZizCliServerLoginDidFailNotification"));
    EXPECT_FALSE(pumpUntil([&] { return log_.count("loginSession_begin") > 1 || loginLines().size() > 2; }, 1500));
    EXPECT_EQ(loginLines(), (std::vector<std::string>{"ZizCliProvisionOkNotification",
                                                      "ZizCliServerLoginDidFailNotification/57603/ReasonThirdAuthError"}));
    EXPECT_EQ(Ziz_CliGetState(), 0);
    EXPECT_TRUE(requests("createUser").empty());
}

// A refused creation is the end of it: a later 57604 of the same start creates nothing.
TEST_F(DeviceSignIn, ARefusedCreationIsReportedOnceAndNotRepeated)
{
    cloudtest::user::Script refuse;
    refuse.reason = "server-error:no room";
    svc.scriptUser("createUser", refuse);
    openDevice();
    ASSERT_EQ(Ziz_CliStart(), 0);
    ASSERT_TRUE(note("ZizUeCreateDidFailNotification"));
    const std::vector<std::string> failed = {"ZizCliProvisionOkNotification",
                                             "ZizCliServerLoginDidFailNotification/57604/ReasonInvalidAccount",
                                             "ZizUeCreateDidFailNotification"};
    EXPECT_FALSE(pumpUntil([&] { return log_.count("loginSession_begin") > 1 || loginLines().size() > 3; }, 1500));
    EXPECT_EQ(loginLines(), failed);
    EXPECT_EQ(Ziz_CliGetState(), 0);
    // The app's own login again of the still unknown account.
    ASSERT_EQ(Ziz_CliLogin(1, "0.0.0.0"), 0);
    ASSERT_TRUE(pumpUntil([&] { return loginLines().size() == 4; }));
    EXPECT_EQ(loginLines().back(), failed[1]);
    EXPECT_FALSE(pumpUntil([&] { return loginLines().size() > 4; }, 1000));
    EXPECT_EQ(requests("createUser").size(), 1u);
}

// A network report that reaches the cloud session while a login's requests are out (the engine's
// start makes one) does not lose the login: it completes well within the requests' time-outs.
TEST_F(DeviceSignIn, ANetworkReportDuringTheLoginDoesNotLoseIt)
{
    init();
    openAlice();
    for (const char *moment : {"getAppConfigs_begin", "loginSession_begin"}) {
        SCOPED_TRACE(moment);
        Notes::instance().clear();
        log_.clear();
        ASSERT_EQ(Ziz_CliStart(), 0);
        ASSERT_TRUE(note("ZizCliProvisionOkNotification"));
        ASSERT_EQ(Ziz_CliLogin(0, "0.0.0.0"), 0);
        ASSERT_TRUE(waitFor([&] { return log_.has(moment); }, 10000));
        Ziz_CliNetworkChanged(256);
        EXPECT_TRUE(note("ZizCliServerLoginOkNotification", 20000));
        EXPECT_TRUE(logHas("setNetworkChanged"));
        Ziz_CliStop();
        ui().pump();
    }
}

} // namespace ziz_ue_autologin_test
