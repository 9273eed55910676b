// wexo:sanitize
// The ARC session against the local cloud service on a fake clock, its events heard on a test
// task: open, provisioning, sign-in and sign-out, close; the state machine as a table of status
// reports; the provisioning try count; the reason table; a kick and a restart of the service;
// the router numbering and the settings the client is made with; the saved configuration read
// back through basenc and reopened without a fetch; the notification commands.
#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "Common/EndpointText.h"
#include "Router/RouterClientI.h"
#include "arc/Client/Client/ClientI.h"
#include "Common/CallParams.h"
#include "tests/Common/CommonI/rpc_test_app.h"
#include "tests/arc/Client/arc_test_env.h"
#include "tests/arc/Client/cloud_client_util.h"
#include "util/zjson.h"
#include "zos/zos_mem.h"

namespace arc_session_test {

using arctest::ArcTest;
using Common::Handle;
using Common::String;
using Common::StrStrMap;
using wexo::test::waitFor;

const char* const kUser = "[phone:10000000001@wexo.test]";
const char* const kPassword = "phone pass 9";

cloudtest::CloudConfig serviceConfig()
{
    cloudtest::CloudConfig c = svctest::config();
    cloudtest::CloudAccount a;
    a.name = "phone1";
    a.password = kPassword;
    a.ids["phone"] = "10000000001";
    c.accounts.push_back(a);
    return c;
}

std::string str(char* text)
{
    std::string s = text ? text : "(null)";
    if (text)
        Zos_SysStrFree(text);
    return s;
}

// The lines after the first `from`, each cut to its first `words` words.
std::vector<std::string> cut(const std::vector<std::string>& lines, size_t from, int words)
{
    std::vector<std::string> out;
    for (size_t i = from; i < lines.size(); ++i) {
        size_t at = 0;
        for (int w = 0; w < words && at != std::string::npos; ++w)
            at = lines[i].find(' ', at + 1);
        out.push_back(lines[i].substr(0, at));
    }
    return out;
}

// The sessions' router client: started at once (no router answers, and a jump of the fake clock
// past the 60 s start wait would read as a suspension, whose dropped sockets strand a request
// that only a time-out on the frozen clock could end), its counters and call-record switch
// set by the test, its uploads recorded.
class ScriptedRouter : public Common::RouterClientI {
public:
    ScriptedRouter() : Common::RouterClientI(Handle<Common::NetDriver>()) {}
    bool startCompleted(int) override { return true; }
    String getConfig(const String& key) override
    {
        std::lock_guard<std::mutex> g(mu());
        if (key == "RouterClient.ReportCDR" && !reportCdr().empty())
            return reportCdr().c_str();
        if (key == "RouterClient.SendServerBytes" && !serverBytes().empty())
            return serverBytes().c_str();
        return Common::RouterClientI::getConfig(key);
    }
    void uploadLog_begin(const String& log, const Handle<Common::UploadLog_Result>& result,
                         const Handle<Common::CallParams>& params) override
    {
        {
            std::lock_guard<std::mutex> g(mu());
            uploads().push_back(std::string(log.c_str()) + "|" +
                                (params ? params->getParam("LogLevel").c_str() : std::string("-")));
        }
        if (result)
            result->onUploadLog_Result(false, "router-error:no router");
    }
    static Handle<Common::RouterClient> make() { return new ScriptedRouter; }
    static std::mutex& mu()
    {
        static std::mutex m;
        return m;
    }
    static std::string& reportCdr()
    {
        static std::string v;
        return v;
    }
    static std::string& serverBytes()
    {
        static std::string v;
        return v;
    }
    static std::vector<std::string>& uploads()
    {
        static std::vector<std::string> v;
        return v;
    }
};

class ArcSession : public ArcTest {
protected:
    ArcSession() : svc(serviceConfig(), false)
    {
        // Common's lines reach the log: a test reads the client's calls there.
        logLevel = Common::getLogLevel();
        Common::setLogLevel(3);
        routerId = "Router:udp -h 127.0.0.1 -p " + std::to_string(wexo::test::freeLoopbackPort(true));
        std::string why;
        started = svc.start(&why);
        EXPECT_TRUE(started) << why;
    }
    void SetUp() override
    {
        ArcTest::SetUp();
        ASSERT_TRUE(started);
        {
            std::lock_guard<std::mutex> g(ScriptedRouter::mu());
            ScriptedRouter::reportCdr().clear();
            ScriptedRouter::serverBytes().clear();
            ScriptedRouter::uploads().clear();
        }
        startArc();
        Arc_CfgSetAcNetwork(routerId.c_str());
        Arc_CfgSetAcServer(svc.entryId().c_str());
        Arc_CfgSetAcAppKey(svc.config().appKey.c_str());
        Arc_CfgSetAcUserId(kUser);
        Arc_CfgSetAcUserPwd(kPassword);
    }
    // Opens the session; with `started` its router client is started, so the client logs in
    // once signed in.
    void open(bool started = true)
    {
        Client::setRouterClientFactory(started ? &ScriptedRouter::make : nullptr);
        ASSERT_EQ(Arc_AcOpen(), 0u);
        Client::setRouterClientFactory(nullptr);
        ASSERT_TRUE(events().waitLine("provision 1 0"));
    }
    bool conned(size_t from = 0) { return events().waitLine("state 3 0", from); }
    int clientStatus()
    {
        Handle<Client::Client> c = Arc_AcRetainClient();
        Client::ErrorReason r;
        return c ? int(c->getClientStatus(r)) : -1;
    }
    bool pushLine()
    {
        return waitFor([&] {
            auto s = svc.sessions("phone1");
            return clientStatus() == Client::StatusAlived && s.size() == 1 && s[0].pushLine;
        });
    }

    ~ArcSession() override { Common::setLogLevel(logLevel); }
    void TearDown() override
    {
        ArcTest::TearDown();
        // A test that ends while its client naps leaves no process-wide suspension behind.
        Common::NetDriver::setNetSuspend(false);
        Common::setSleepMinInterval(10);
    }

    int logLevel = 0;
    rpctest::FakeTicks ticks;
    cloudtest::CloudService svc;
    std::string routerId;
    bool started = false;
};

TEST_F(ArcSession, OpenSignInAgainSignOutAndCloseTwice)
{
    open();
    EXPECT_EQ(Arc_AcOpen(), 0u);
    EXPECT_TRUE(logHas("AcOpen exist session"));
    ASSERT_EQ(Arc_AcSignIn(0), 0u);
    ASSERT_TRUE(conned());
    EXPECT_EQ(Arc_AcSignIn(1), 0u);
    EXPECT_TRUE(log_.has("AcSignIn state CONNED."));
    EXPECT_EQ(svc.stats().logins, 1);
    EXPECT_EQ(str(Arc_AcGetAid()), kUser);
    EXPECT_EQ(str(Arc_AcGetUid()), svc.uidOf("phone1"));
    EXPECT_EQ(str(Arc_AcGetSessId()), "<UnifiedSession>");
    EXPECT_EQ(str(Arc_AcGetCc()), "86");
    EXPECT_EQ(str(Arc_AcGetConfig("Arc.Realm")), "wexo.test");
    EXPECT_EQ(str(Arc_AcGetDomainId()), "100645");
    auto s = svc.sessions("phone1");
    ASSERT_EQ(s.size(), 1u);
    EXPECT_EQ(s[0].props["ForceFlag"], "0");
    EXPECT_EQ(s[0].props["DeviceId"], Arc_CfgGetAcDevId());
    EXPECT_EQ(s[0].props["ClientId"], std::string(Arc_CfgGetAcApp()) + Arc_CfgGetAcDevId());
    EXPECT_EQ(s[0].props["DeviceInfo.SDK_VERSION"], "0"); // no client runtime table

    const size_t before = events().size();
    ASSERT_EQ(Arc_AcSignOut(), 0u);
    ASSERT_TRUE(events().waitLine("state 0 0", before));
    EXPECT_EQ(Arc_AcSignOut(), 1u); // IDLE: nothing to sign out
    Arc_AcClose();
    ASSERT_TRUE(events().waitLine("state 0 -3", before));
    Arc_AcClose();
    EXPECT_TRUE(log_.has("AcClose already closed.", ZOS_LOG_LEVEL_DEBUG));
    EXPECT_EQ(Arc_AcSignIn(0), 1u);
    EXPECT_TRUE(log_.has("AcSignIn no session."));
    // One event per change: the second sign-in and the sign-out itself published nothing. The
    // client reports its configuration ready again after the fetch, on its own thread.
    std::vector<std::string> states, provisions;
    for (const auto& l : cut(events().lines(), 0, 3))
        (l.rfind("state", 0) == 0 ? states : provisions).push_back(l);
    EXPECT_EQ(states, (std::vector<std::string>{"state 1 0", "state 3 0", "state 0 0", "state 0 -3"}));
    ASSERT_FALSE(provisions.empty());
    for (const auto& p : provisions)
        EXPECT_EQ(p, "provision 1 0");
    // The password never reaches a log line.
    for (const auto& l : log_.lines())
        EXPECT_EQ(l.text.find(kPassword), std::string::npos) << l.text;
    EXPECT_TRUE(log_.has("AcSignIn get Password<***>."));
}

TEST_F(ArcSession, StatusReportsAsATable)
{
    open(false);
    // The client underneath is closed: every report below comes from the table.
    Arc_AcRetainClient()->close();
    ASSERT_EQ(Arc_AcSignIn(0), 0u);
    ASSERT_TRUE(events().waitLine("state 1 0"));
    struct Report {
        int status, reason;
        const char* text;
        const char* want; // the state event, or null for none
        bool signInFirst;
    } reports[] = {
        {Client::StatusLoginError, Client::ReasonNetworkError, "", nullptr, false},
        {Client::StatusLoginError, Client::ReasonServerBusy, "", nullptr, false},
        {Client::StatusLogined, Client::ReasonSuccess, "", "state 3 0 ReasonSuccess", false},
        {Client::StatusConnecting, Client::ReasonNetworkError, "", "state 2 0 ReasonNetworkError", false},
        {Client::StatusConnected, Client::ReasonSuccess, "", "state 3 0 ReasonSuccess", false},
        {Client::StatusLogining, Client::ReasonNetworkError, "", "state 2 6 ReasonNetworkError", false},
        {Client::StatusAlived, Client::ReasonSuccess, "", "state 3 0 ReasonSuccess", false},
        {Client::StatusLogouted, Client::ReasonServerKickOff, "admin", "state 0 1 ReasonServerKickOff:admin", false},
        {Client::StatusLoginError, Client::ReasonInvalidPassword, "TOKEN_EXPIRED",
         "state 0 20 ReasonInvalidPassword:TOKEN_EXPIRED", true},
        {Client::StatusLoginError, Client::ReasonInvalidPassword, "", nullptr, false}, // IDLE already
        {Client::StatusLoginError, Client::ReasonBannedAccount, "", "state 0 3 ReasonBannedAccount", true},
        {Client::StatusLogouted, Client::ReasonNotLogined, "", "state 0 1 ReasonNotLogined", true},
        {Client::StatusLogoutError, 42, "why", "state 0 21 why", true},
    };
    std::vector<std::string> want{"state 1 0 "};
    for (const auto& r : reports) {
        if (r.signInFirst) {
            ASSERT_EQ(Arc_AcSignIn(0), 0u);
            want.push_back("state 1 0 ");
        }
        Arc_AcStatusChanged(r.status, r.reason, r.text);
        if (r.want)
            want.push_back(r.want);
    }
    ASSERT_TRUE(waitFor([&] { return events().size() >= want.size() + 1; }));
    std::vector<std::string> got = events().lines();
    got.erase(got.begin()); // the provisioning
    // A sign-in's event carries the text of the last report.
    for (size_t i = 0; i < got.size() && i < want.size(); ++i)
        if (want[i] == "state 1 0 ")
            got[i] = got[i].substr(0, 10);
    EXPECT_EQ(got, want);
    EXPECT_EQ(str(Arc_AcGetErrReason()), "why");
}

class ArcNoService : public ArcTest {
protected:
    void SetUp() override
    {
        ArcTest::SetUp();
        startArc();
    }
};

TEST_F(ArcNoService, ReasonCodes)
{
    struct Case {
        int reason;
        const char* text;
        int code;
    } cases[] = {
        {0, "", 0},   {1, "", 6},   {2, "", 7},   {3, "", 21},  {4, "", 8},   {5, "", 2},   {6, "", 3},
        {7, "", 4},   {8, "x", 5},  {9, "", 5},   {10, "", 1},  {11, "", 9},  {12, "", 1},  {13, "", 1},
        {14, "", 1},  {15, "", 10}, {16, "", 12}, {17, "", 21}, {18, "", 21}, {-1, "", 21},
        {8, "token_size_invalid", 13},  {8, "APPSCRET_NOT_FOUND", 14}, {8, "hmac_sha256_error", 15},
        {8, "base64'_payload_error", 16}, {8, "payload_invalid", 17}, {8, "ver_sig_appkey_error", 18},
        {8, "accountid_mismatch", 19},  {8, "TOKEN_EXPIRED", 20},      {8, "token_expired ", 5},
        {9, "token_expired", 5},
    };
    for (const auto& c : cases)
        EXPECT_EQ(Arc_AcGetReason(c.reason, c.text), c.code) << c.reason << " " << c.text;
    EXPECT_EQ(Arc_AcGetReason(8, nullptr), 5);
}

TEST_F(ArcNoService, TheFourthProvisioningNetworkErrorIsPublished)
{
    Handle<ArcClientListener> l = new ArcClientListener(3);
    for (int i = 0; i < 3; ++i)
        l->onConfigsChanged(Client::ConfigError, Client::ReasonNetworkError);
    EXPECT_TRUE(log_.has("onConfigsChanged network error wait 3/3."));
    l->onConfigsChanged(Client::ConfigError, Client::ReasonNetworkError);
    l->onConfigsChanged(Client::ConfigGetting, Client::ReasonSuccess);
    l->onConfigsChanged(Client::ConfigReady, Client::ReasonSuccess);
    for (int i = 0; i < 3; ++i)
        l->onConfigsChanged(Client::ConfigError, Client::ReasonNetworkError);
    l->onConfigsChanged(Client::ConfigError, Client::ReasonInvalidAppKey);
    ASSERT_TRUE(waitFor([&] { return events().size() >= 3; }));
    EXPECT_EQ(events().lines(), (std::vector<std::string>{"provision 0 6", "provision 1 0", "provision 0 7"}));
}

TEST_F(ArcSession, AKickEndsTheSessionAndARestartReconnects)
{
    open();
    ASSERT_EQ(Arc_AcSignIn(0), 0u);
    ASSERT_TRUE(conned());
    ASSERT_TRUE(pushLine());
    // A restart that loses the sessions: the keep-alive notices, the client logs in again.
    // The first login after it is dropped, so the client stays logging in across its ticks.
    size_t from = events().size();
    svc.failLogins(cloudtest::LoginFault::Drop, 1);
    ASSERT_TRUE(svc.restart(false));
    bool back = false;
    for (int round = 0; round < 40 && !back; ++round) {
        back = events().waitLine("state 3 0", from, 1500);
        if (!back)
            ticks.clock.advanceMs(7000);
    }
    ASSERT_TRUE(back);
    auto after = cut(events().lines(), from, 1);
    ASSERT_FALSE(after.empty());
    EXPECT_EQ(cut(events().lines(), from, 2).front(), "state 2");
    EXPECT_EQ(Arc_AcIsReconning(), 0u);
    ASSERT_TRUE(pushLine());

    from = events().size();
    EXPECT_EQ(svc.kick("phone1", "admin", 7), 1);
    ASSERT_TRUE(events().waitLine("state 0 1", from));
    EXPECT_EQ(cut(events().lines(), from, 3), (std::vector<std::string>{"state 0 1"}));
    EXPECT_EQ(str(Arc_AcGetErrReason()), "ReasonServerKickOff:admin");
}

struct Made {
    std::string router, entry, appKey, trace;
    StrStrMap configs, routerConfigs;
    int storage = -1;
};
Made g_made;

Handle<Client::Client> recordingMaker(const String& router, const String& entry, const String& appkey,
                                      const StrStrMap& configs, const StrStrMap& routerConfigs,
                                      const Common::Stream& storage, const Handle<Client::ClientListener>&,
                                      const String& trace)
{
    g_made = Made{router.c_str(), entry.c_str(), appkey.c_str(), trace.c_str(), configs, routerConfigs,
                  storage.size()};
    return Handle<Client::Client>();
}

TEST_F(ArcSession, TheClientIsMadeFromTheSettings)
{
    Arc_AcSetClientMaker(recordingMaker);
    Arc_CfgSetSkipClientLoad(1);
    Arc_CfgSetAcNetwork("Router:udp -h 10.0.0.1 -p 1;tcp -h 10.0.0.2 -p 2;udp -h 10.0.0.1 -p 3;");
    Arc_CfgSetAcHostMaps("a=b");
    Arc_CfgSetAcMtuSize(0);
    Arc_CfgSetAcRootData("AAECAw==");
    Arc_CfgSetAcTlsOnly(1);
    Arc_CfgSetAcAccessKeyId("kid");
    Arc_CfgSetAcAccessKeySecret("ksecret");
    Arc_CfgSetAcTrustCert("ca1", "AAEC");
    Arc_CfgSetAcTrustCert("bad", "!!!!");
    Arc_CfgSetAcPathAlgoTypeX(1);
    Arc_CfgSetAcTrace("{\"t\":1}");
    Arc_CfgSetAcConfig("AAEC");
    EXPECT_EQ(Arc_AcOpen(), 1u);
    EXPECT_TRUE(log_.has("AcInit create client."));
    EXPECT_TRUE(log_.has("AcOpen create session."));
    EXPECT_EQ(Arc_AcGet(Arc_EnvLocate()), nullptr);

    Common::ObjectId oid;
    ASSERT_TRUE(Common::decodeObjectId(g_made.router.c_str(), oid)) << g_made.router;
    ASSERT_EQ(oid.endpoints.size(), 3u);
    std::vector<std::string> ri;
    for (const auto& ep : oid.endpoints)
        ri.push_back(ep.options.count("ri") ? ep.options.at("ri").c_str() : "");
    EXPECT_EQ(ri, (std::vector<std::string>{"-1", "-2", "-1"}));
    EXPECT_EQ(g_made.entry, svc.entryId());
    EXPECT_EQ(g_made.trace, "{\"t\":1}");
    EXPECT_EQ(g_made.storage, 3);
    EXPECT_EQ(g_made.configs["global.Network.HostMaps"], "a=b");
    EXPECT_EQ(g_made.configs["Common.MTU"], "1300");
    EXPECT_EQ(g_made.configs["global.Log.Verbose.AgentCall"], "1");
    EXPECT_EQ(g_made.configs["Client.AccountAgentStable"], "0");
    EXPECT_EQ(g_made.configs["global.ConnectionManager.RootCertDer"], String("\x00\x01\x02\x03", 4));
    EXPECT_EQ(g_made.configs.count("global.Network.HttpsProxy"), 0u);
    EXPECT_EQ(g_made.routerConfigs["RouterClient.TlsOnly"], "true");
    EXPECT_EQ(g_made.routerConfigs["RouterClient.AccessKey"], "kid,ksecret");
    EXPECT_EQ(g_made.routerConfigs["RouterClient.UseLearnedRouters"], "1");
    EXPECT_EQ(g_made.routerConfigs["RouterClient.ConnectPath"], "udp");
    EXPECT_EQ(g_made.routerConfigs["RouterClient.PathSelectAlgo"], "AllTimeBest");
    EXPECT_EQ(g_made.routerConfigs["Network.Tls.TrustedCerts.ca1"], String("\x00\x01\x02", 3));
    EXPECT_EQ(g_made.routerConfigs.count("Network.Tls.TrustedCerts.bad"), 0u);
    EXPECT_TRUE(log_.has("AcApplyCertMap keyName:ca1 keySize:3."));
    // The secret never reaches the log.
    for (const auto& l : log_.lines())
        EXPECT_EQ(l.text.find("ksecret"), std::string::npos) << l.text;

    // A network that is no object id goes as it is.
    Arc_CfgSetAcNetwork(":udp -h 10.0.0.1 -p 1;");
    EXPECT_EQ(Arc_AcOpen(), 1u);
    EXPECT_TRUE(log_.has("decode router object id fail."));
    EXPECT_EQ(g_made.router, ":udp -h 10.0.0.1 -p 1;");
}

TEST_F(ArcSession, TheSavedConfigurationIsTheClientsRecordAndReopensWithoutAFetch)
{
    EXPECT_EQ(Arc_AcGetConfig("Arc.Complete"), nullptr); // nothing saved yet
    open();
    EXPECT_EQ(Arc_AcGetConfig("Arc.Complete"), nullptr);
    EXPECT_TRUE(log_.has("AcGetConfig Arc.Complete no value."));
    ASSERT_EQ(Arc_AcSignIn(0), 0u);
    ASSERT_TRUE(conned());
    std::string text;
    ASSERT_TRUE(waitFor([&] {
        text = str(Arc_AcGetConfig("Arc.Complete"));
        return text != "(null)";
    }));
    EXPECT_TRUE(log_.has("AcOnConfigsChanged save configs."));
    auto r = wexo::test::runOracle("basenc --base64url -d", text);
    ASSERT_EQ(r.exitCode, 0) << text;
    Client::ClientI::LocalStorage rec;
    ASSERT_TRUE(rec.decode(Common::Stream(r.out.data(), static_cast<int>(r.out.size()))));
    EXPECT_EQ(std::string(rec.accountEntry.c_str()), svc.entryId());
    EXPECT_EQ(std::string(rec.cc.c_str()), "86");
    Handle<Client::ClientI> ci = Arc_AcRetainClient().dynamicCast<Client::ClientI>();
    ASSERT_TRUE(ci);
    {
        Common::RecLock l(ci.get());
        EXPECT_EQ(ci->localStorage.encode(), Common::Stream(r.out.data(), static_cast<int>(r.out.size())));
    }
    ci = nullptr;
    EXPECT_GE(logCount("getAppConfigs_begin"), 1u);

    Arc_AcClose();
    ASSERT_EQ(Arc_CfgSetAcConfig(text.c_str()), 0u);
    log_.clear();
    const size_t from = events().size();
    Client::setRouterClientFactory(&ScriptedRouter::make);
    ASSERT_EQ(Arc_AcOpen(), 0u);
    Client::setRouterClientFactory(nullptr);
    ASSERT_TRUE(events().waitLine("provision 1 0", from));
    EXPECT_EQ(str(Arc_AcGetConfig("Arc.Complete")), text); // the text it was made with
    ASSERT_EQ(Arc_AcSignIn(0), 0u);
    ASSERT_TRUE(conned(from));
    EXPECT_EQ(logCount("getAppConfigs_begin"), 0u);
    EXPECT_GE(logCount("loginSession_begin"), 1u);
}

TEST_F(ArcSession, NotificationCommands)
{
    Handle<ArcClientListener> l = new ArcClientListener(3);
    EXPECT_TRUE(l->onNotification_begin(1, StrStrMap{{"Notify.Command", "Other"}}));
    EXPECT_TRUE(log_.has("onNotification_begin no session."));
    open(false);
    bool groupOn = true;
    static bool* g_group = nullptr;
    g_group = &groupOn;
    ST_ARC_ZIZ_FUNCS funcs = {nullptr, [] { return *g_group ? 1 : 0; }};
    Arc_SetZizFuncs(&funcs);
    struct Case {
        StrStrMap params;
        bool group;
        bool finished;
        const char* event;
    } cases[] = {
        {{}, true, true, nullptr},
        {{{"Notify.MsgIdx", "5"}}, true, true, nullptr},
        {{{"Notify.Command", "MessageNew"}, {"Notify.MsgIdx", "5"}, {"Notify.Box", "inbox"}}, true, false,
         "notify MessageNew 9 5 inbox"},
        {{{"Notify.Command", "Message"}, {"Notify.MsgIdx", "6"}}, true, true, nullptr},
        {{{"Notify.Command", "MessageNew"}, {"Notify.MsgIdx", "7"}, {"Notify.Box", "b"}}, false, true, nullptr},
        {{{"Notify.Command", "Messag"}, {"Notify.MsgIdx", "7"}}, true, false, "notify Messag 9  "},
        {{{"Notify.Command", "InviteCall"}, {"Notify.CallId", "c1"}, {"Notify.Caller", "bob"}}, true, false,
         "notify InviteCall 9 c1 bob"},
        {{{"Notify.Command", "Invite"}, {"Notify.CallId", "c2"}}, true, true, nullptr},
        {{{"Notify.Command", ""}}, true, false, "notify  9  "},
    };
    std::vector<std::string> want;
    for (const auto& c : cases) {
        groupOn = c.group;
        EXPECT_EQ(l->onNotification_begin(9, c.params), c.finished) << c.params.size();
        if (c.event)
            want.push_back(c.event);
    }
    ASSERT_TRUE(waitFor([&] { return events().size() >= want.size() + 1; }));
    std::vector<std::string> got = events().lines();
    got.erase(got.begin());
    EXPECT_EQ(got, want);
    Arc_SetZizFuncs(nullptr);
}

TEST_F(ArcNoService, ServicesWithoutASession)
{
    EXPECT_FALSE(Arc_AcRetainClient());
    EXPECT_FALSE(Arc_AcRetainAgent(""));
    EXPECT_TRUE(log_.has("AcRetainAgent null oid."));
    EXPECT_FALSE(Arc_AcRetainAgent("Echo"));
    EXPECT_EQ(Arc_AcGetAid(), nullptr);
    EXPECT_EQ(Arc_AcGetRouterInfo(), nullptr);
    EXPECT_TRUE(log_.has("Arc_AcGetRouterInfo no cilent."));
    EXPECT_EQ(Arc_AcGetRouterSts(0, "json"), nullptr);
    EXPECT_EQ(Arc_AcIsReconning(), 0u);
    EXPECT_EQ(Arc_AcGetClientLoadResult(), 0u);
    EXPECT_EQ(Arc_AcSetPushParm("{}"), 1u);
    EXPECT_EQ(Arc_AcClrPushParm(), 1u);
    EXPECT_EQ(Arc_AcSetKeepAlive(1, 60), 1u);
    EXPECT_EQ(Arc_AcUpdateActivity(1), 1u);
    EXPECT_EQ(Arc_AcSetForceLoginMode(1), 1u);
    EXPECT_TRUE(log_.has("Arc_AcSetForceLoginMode no cilent."));
    EXPECT_EQ(Arc_AcSetTcpMode(1), 1u);
    EXPECT_EQ(Arc_AcRefresh(), 1u);
    EXPECT_EQ(Arc_AcWakeup(1), 1u);
    EXPECT_EQ(Arc_AcNetChanged(0), 0u);
    EXPECT_TRUE(log_.has("AcNetChanged offline."));
    EXPECT_EQ(Arc_AcNetChanged(1), 1u);
    Arc_AcSubmitLog("cdr", 1);
    EXPECT_TRUE(log_.has("AcSubmitLog no cilent.", ZOS_LOG_LEVEL_INFO));
    EXPECT_EQ(Arc_AcSetDevInfo(nullptr), 1u);
    EXPECT_TRUE(log_.has("AcSetDevInfo no info."));
}

TEST_F(ArcSession, ServicesOfAnOpenSession)
{
    open();
    // Push parameters only while CONNED.
    EXPECT_EQ(Arc_AcSetPushParm("{\"a\":\"1\"}"), 1u);
    EXPECT_TRUE(logHas("invalid state 0."));
    EXPECT_EQ(Arc_AcRefresh(), 0u);
    EXPECT_TRUE(logHas("in idle."));
    ASSERT_EQ(Arc_AcSignIn(0), 0u);
    ASSERT_TRUE(conned());
    EXPECT_EQ(Arc_AcSetPushParm("{"), 1u);
    EXPECT_TRUE(logHas("parse."));
    EXPECT_EQ(Arc_AcSetPushParm("{}"), 0u);
    EXPECT_EQ(Arc_AcSetPushParm("{\"Push.Token\":\"t1\",\"n\":5,\"Push.Kind\":\"apns\"}"), 0u);
    EXPECT_TRUE(log_.has("AcSetPushParm skip member n."));
    ZJSON* info = Zjson_Parse(nullptr, "{\"DeviceInfo.Model\":\"m1\",\"x\":null}", 34);
    ASSERT_NE(info, nullptr);
    EXPECT_EQ(Arc_AcSetDevInfo(info), 0u);
    Zjson_Delete(info);
    ZJSON* empty = Zjson_Parse(nullptr, "{}", 2);
    EXPECT_EQ(Arc_AcSetDevInfo(empty), 1u);
    EXPECT_TRUE(log_.has("AcSetDevInfo no device info."));
    Zjson_Delete(empty);
    EXPECT_EQ(Arc_AcSetPublicParm("Pub.Name", "secret-value"), 0u);
    EXPECT_TRUE(log_.has("AcSetPublicParm Pub.Name <***>."));
    auto prop = [&](const std::string& k) {
        auto s = svc.sessions("phone1");
        return s.empty() ? std::string("-") : s[0].props[k];
    };
    // A change is sent 3 s after it: the clock moves on until the service holds the value.
    auto until = [&](const std::string& k, const std::string& v) {
        for (int i = 0; i < 10 && prop(k) != v; ++i) {
            ticks.clock.advanceMs(4000);
            waitFor([&] { return prop(k) == v; }, 2000);
        }
    };
    until("Pub.Name", "secret-value");
    EXPECT_EQ(prop("Push.Token"), "t1");
    EXPECT_EQ(prop("Push.Kind"), "apns");
    EXPECT_EQ(prop("DeviceInfo.Model"), "m1");
    EXPECT_EQ(prop("n"), "");
    // Clearing sends every push parameter with an empty value.
    EXPECT_EQ(Arc_AcClrPushParm(), 0u);
    until("Push.Token", "");
    EXPECT_EQ(prop("Push.Token"), "");
    EXPECT_EQ(prop("Push.Kind"), "");

    // Router counters in the three forms; XML and JSON read by xmllint and jq.
    const char* plain = Arc_AcGetRouterSts(0, nullptr);
    ASSERT_NE(plain, nullptr);
    EXPECT_EQ(std::string(plain).rfind("SendServerBytes:", 0), 0u);
    EXPECT_NE(std::string(plain).find("\nSendClientP2pBytes:"), std::string::npos);
    std::string xml = Arc_AcGetRouterSts(0, "XML");
    EXPECT_EQ(wexo::test::runOracle("xmllint --noout -", xml).exitCode, 0) << xml;
    EXPECT_NE(xml.find("encoding=\"utf-8\""), std::string::npos);
    std::string json = Arc_AcGetRouterSts(1, "JSON");
    auto jq = wexo::test::runOracle("jq -e -r '.SendServerBytes|type'", json);
    EXPECT_EQ(jq.exitCode, 0) << json;
    EXPECT_EQ(jq.out, "string\n");
    EXPECT_TRUE(log_.has("AcGetRouterSts reset."));

    // Modes reach the client.
    Handle<Client::Client> c = Arc_AcRetainClient();
    ASSERT_TRUE(c);
    EXPECT_EQ(Arc_AcUpdateActivity(1), 0u);
    EXPECT_TRUE(c->isInWorkMode());
    EXPECT_EQ(Arc_AcUpdateActivity(0), 0u);
    // The open session is not Alived: the client stays in work mode.
    EXPECT_TRUE(log_.has("AcUpdateActivity decrease active."));
    EXPECT_EQ(Arc_AcSetForceLoginMode(1), 0u);
    EXPECT_TRUE(log_.has("AcSetForceLogin bEnable."));
    EXPECT_EQ(Arc_AcSetLoginOkFlag(1), 0u);
    EXPECT_TRUE(log_.has("AcSetLoginOkFlag Logined."));
    EXPECT_EQ(Arc_AcWakeup(0), 0u);
    EXPECT_TRUE(log_.has("AcWakeup session nap."));
    EXPECT_EQ(Arc_AcWakeup(1), 0u);
    EXPECT_EQ(Arc_AcNetChanged(1), 0u);
    EXPECT_EQ(Arc_AcSetTcpMode(1), 0u);
    String loss;
    EXPECT_TRUE(c->getApplication()->getConfig("global.NetEmulator.Udp.SendLoss", loss));
    EXPECT_EQ(loss, "1000");
    EXPECT_EQ(Arc_AcSetTcpMode(0), 0u);
    EXPECT_EQ(Arc_AcSetKeepAlive(0, 0), 0u);
    EXPECT_TRUE(log_.has("AcSetKeepAlive disable 0s."));
    EXPECT_TRUE(Arc_AcRetainAccountEntry());
    Handle<Common::ObjectAgent> agent = Arc_AcRetainAgent("Echo");
    EXPECT_TRUE(agent);
    EXPECT_EQ(Arc_AcRefresh(), 0u);
    // Without "RouterClient.ReportCDR" set to "1" no call record is sent.
    log_.clear();
    Arc_AcSubmitLog("cdr text", 2);
    EXPECT_FALSE(logHas("AcSubmitLog"));
}

TEST_F(ArcSession, TheRequestCheckRefreshesEveryThirtySecondsWhileLoggedIn)
{
    struct Counter : Client::ClientScheduler {
        std::atomic<int> n{0};
        void onSchd() override { ++n; }
    };
    open();
    Handle<Client::Client> c = Arc_AcRetainClient();
    c->setAliveEnable(false, 0); // stays Logined: the check refreshes only then
    Handle<Counter> counter = new Counter;
    c->addScheduler(counter.get());
    // Two ticks after a point: the tick before it, which may be reporting, has ended.
    auto twoTicks = [&] {
        const int to = counter->n.load() + 2;
        return waitFor([&] { return counter->n.load() >= to; });
    };
    ASSERT_EQ(Arc_AcSignIn(0), 0u);
    ASSERT_TRUE(conned());
    ASSERT_TRUE(waitFor([&] { return clientStatus() == Client::StatusLogined; }));
    ASSERT_TRUE(twoTicks()); // the checker has heard Logined
    arctest::UiCalls::instance().discard();
    ticks.clock.advanceMs(29000);
    ASSERT_TRUE(twoTicks());
    EXPECT_EQ(arctest::UiCalls::instance().waiting(), 0u);
    ticks.clock.advanceMs(2000);
    ASSERT_TRUE(waitFor([&] { return arctest::UiCalls::instance().waiting() >= 1; }));
    log_.clear();
    EXPECT_EQ(arctest::UiCalls::instance().pump(), 1u);
    EXPECT_FALSE(logHas("in idle."));
    // With the keep-alive flag off no refresh is posted.
    ST_ARC_ENV* env = nullptr;
    ST_ARC_AC* ac = Arc_AcRetain(&env);
    ASSERT_NE(ac, nullptr);
    Handle<ArcRequestChecker> checker = ac->pstObjs->checker;
    Arc_EnvRelease(env);
    checker->onKeepAliveChanged(false);
    ticks.clock.advanceMs(31000);
    ASSERT_TRUE(twoTicks());
    EXPECT_EQ(arctest::UiCalls::instance().waiting(), 0u);
    c->removeScheduler(counter.get());
}

// Eight threads sign in and out, refresh, wake, change networks, set push parameters and read
// the session while the "ARC" task applies status reports posted by the listener.
TEST_F(ArcSession, EightThreadsAgainstTheTaskApplyingReports)
{
    open();
    ASSERT_EQ(Arc_AcSignIn(0), 0u);
    ASSERT_TRUE(conned());
    ST_ARC_ENV* env = nullptr;
    ST_ARC_AC* ac = Arc_AcRetain(&env);
    ASSERT_NE(ac, nullptr);
    Handle<ArcClientListener> listener = ac->pstObjs->listener;
    Arc_EnvRelease(env);
    std::atomic<int> done{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t)
        threads.emplace_back([&, t] {
            for (int i = 0; i < 60; ++i) {
                switch ((t + i) % 4) {
                case 0:
                    if (t % 2)
                        Arc_AcSignIn(i & 1);
                    else
                        Arc_AcSignOut();
                    break;
                case 1:
                    Arc_AcRefresh();
                    Arc_AcIsReconning();
                    Zos_SysStrFree(Arc_AcGetErrReason());
                    Zos_SysStrFree(Arc_AcGetAid());
                    break;
                case 2:
                    Arc_AcWakeup(i & 1);
                    Arc_AcNetChanged(1);
                    Arc_AcGetRouterSts(0, (i & 1) ? "json" : "xml");
                    break;
                default: {
                    static const Client::ClientStatus kStatus[] = {Client::StatusLogined, Client::StatusConnecting,
                                                                   Client::StatusLogining, Client::StatusConnected};
                    listener->onStatusChanged(kStatus[(t * 7 + i) % 4], Client::ReasonNetworkError);
                    Arc_AcSetPushParm("{\"Push.Token\":\"t\"}");
                    Arc_AcOnLocalStorageChanged(3, reinterpret_cast<const uint8_t*>("abc"));
                    break;
                }
                }
            }
            ++done;
        });
    for (auto& th : threads)
        th.join();
    EXPECT_EQ(done.load(), 8);
    // A nap is process-wide (every socket of the process stops sending): awake again.
    EXPECT_EQ(Arc_AcWakeup(1), 0u);
    // Every report posted so far is applied before this marker runs on the task.
    std::atomic<bool> marker{false};
    static std::atomic<bool>* g_marker = nullptr;
    g_marker = &marker;
    ASSERT_EQ(Zos_ModPerform(Arc_TaskGetId(), reinterpret_cast<PFN_ZOSMODPROC>(+[] { g_marker->store(true); }),
                             nullptr),
              0u);
    ASSERT_TRUE(waitFor([&] { return marker.load(); }));
    const size_t from = events().size();
    Arc_AcClose();
    ASSERT_TRUE(events().waitLine("state 0 -3", from));
    EXPECT_EQ(Arc_AcGet(Arc_EnvLocate()), nullptr);
}

TEST_F(ArcSession, CallRecordsGoOnlyWhenTheRouterAsksAndLongCountersAreCut)
{
    {
        std::lock_guard<std::mutex> g(ScriptedRouter::mu());
        ScriptedRouter::reportCdr() = "0";
        ScriptedRouter::serverBytes() = std::string(600, '7');
        ScriptedRouter::uploads().clear();
    }
    open();
    Arc_AcSubmitLog("cdr one", 2);
    {
        std::lock_guard<std::mutex> g(ScriptedRouter::mu());
        EXPECT_TRUE(ScriptedRouter::uploads().empty());
        ScriptedRouter::reportCdr() = "1";
    }
    Arc_AcSubmitLog("cdr two", 2);
    Arc_AcSubmitLog("cdr three", 0);
    {
        std::lock_guard<std::mutex> g(ScriptedRouter::mu());
        EXPECT_EQ(ScriptedRouter::uploads(), (std::vector<std::string>{"cdr two|2", "cdr three|"}));
    }
    EXPECT_TRUE(log_.has("AcSubmitLog failed <router-error:no router>.", ZOS_LOG_LEVEL_ERROR));
    const std::string plain = Arc_AcGetRouterSts(0, "plain");
    EXPECT_EQ(plain.size(), 511u);
    EXPECT_EQ(plain, ("SendServerBytes:" + std::string(600, '7')).substr(0, 511));
    std::string json = Arc_AcGetRouterSts(0, "json");
    EXPECT_EQ(json.size(), 511u);
}

// TCP mode drops every UDP send of the client's application: against a service listening on
// "sudp" and "tcp", whose entries name both, the session signs in over "tcp".
TEST_F(ArcSession, TcpModeDropsUdpAndTheSessionGoesOnOverTcp)
{
    cloudtest::CloudConfig cfg = serviceConfig();
    cfg.listen = {"sudp", "tcp"};
    cloudtest::CloudService both(cfg, false);
    std::string why;
    ASSERT_TRUE(both.start(&why)) << why;
    Arc_CfgSetAcServer(both.entryId().c_str());
    Arc_CfgSetAcTcpMode(1);
    open();
    Handle<Client::Client> c = Arc_AcRetainClient();
    ASSERT_TRUE(c);
    String loss;
    ASSERT_TRUE(c->getApplication()->getConfig("global.NetEmulator.Udp.SendLoss", loss));
    EXPECT_EQ(loss, "1000");
    ASSERT_EQ(Arc_AcSignIn(0), 0u);
    // The "sudp" attempt hears nothing; its time-out runs on the fake clock.
    bool in = false;
    for (int round = 0; round < 40 && !in; ++round) {
        in = events().waitLine("state 3 0", 0, 300);
        if (!in)
            ticks.clock.advanceMs(2000);
    }
    ASSERT_TRUE(in);
    EXPECT_EQ(both.sessions("phone1").size(), 1u);
    EXPECT_TRUE(logHas("tcpp://127.0.0.1:"));
    Arc_AcClose();
    both.stop();
}

} // namespace arc_session_test
