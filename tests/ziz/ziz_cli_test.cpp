// wexo:sanitize
// The client life cycle, login and logout and the provisioning wait against the local cloud
// service through its router (in process), with the "MVC" and "MVD" tasks over quiet engine
// doubles (one run over the real engines): states, diagnostics events, provisions.xml and the
// profile file under xmllint, modules in order, the 20 settings in the cloud session, server
// lists, the table runner; the login table typed from the account layer's tables; parked
// requests; no password or digest in the log; app-thread getters while the UI task logs in.
#include <dirent.h>
#include <openssl/evp.h>

#include <atomic>
#include <fstream>
#include <map>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "arc/Client/arc.h"
#include "arc/Client/arc_ac.h"
#include "mme/mme_util.h"
#include "mme/mvcw.h"
#include "mme/mvdw_engine.h"
#include "mme/mvdw_vie.h"
#include "tests/support/cloud/cloud_service.h"
#include "tests/ziz/ziz_cli_fixture.h"
#include "tests/ziz/ziz_test_env.h"
#include "zos/zos_file.h"
#include "zos/zos_mem.h"
#include "ziz/msp/msp.h"
#include "ziz/ue/ziz_ue.h"
#include "ziz/ue/ziz_ue_db.h"
#include "ziz/ziz_cli.h"
#include "ziz/ziz_util.h"
#include "ziz/ziz_prof_db.h"
#include "zos/zos_cfg.h"
#include "zos/zos_file.h"
#include "zos/zos_mem.h"
#include "zos/zos_time.h"

namespace ziz_cli_test {

using namespace wexo::test;
using namespace ziz_cli_fixture;

TEST_F(ZizCli, LifeCycleStatesFilesModulesAndDiagnostics)
{
    EXPECT_EQ(Ziz_CliGetState(), -3);
    EXPECT_EQ(Ziz_CliStart(), 1);
    EXPECT_EQ(Ziz_CliOpen("alice"), 1);
    init();
    EXPECT_EQ(Ziz_CliInit(profiles().c_str(), &UiTask::take), 0); // a second init changes nothing
    EXPECT_EQ(Ziz_CliGetState(), -2);
    EXPECT_TRUE(log_.has("Init SDK:2.0.4 Pirol:0e4aba6(241025) Ostrel:" + std::string(Ziz_GetOstrelVersion()) + "."));
    EXPECT_EQ(Ziz_CliStart(), 1);
    EXPECT_TRUE(logHas("client not init or open."));
    openAlice();
    EXPECT_EQ(Ziz_CliGetState(), -1);
    EXPECT_EQ(Ziz_CliOpen("alice"), 0); // the same user: nothing closes
    EXPECT_FALSE(logHas("close client ok."));
    EXPECT_EQ(std::string(Ziz_ProfGetTempDir()), profiles() + "/temp");
    EXPECT_TRUE(Zfile_IsExistDir((profiles() + "/temp").c_str()));
    ASSERT_EQ(Ziz_CliStart(), 0);
    EXPECT_EQ(Ziz_CliStart(), 0); // already started
    EXPECT_EQ(Ziz_CliGetState(), 0);
    ASSERT_TRUE(note("ZizCliProvisionOkNotification"));
    // Modules in registration order, the start after every module.
    const size_t ue = logIndex("CliSysStartMod ZIZ_UE."), sgw = logIndex("CliSysStartMod ZIZ_SGW.");
    EXPECT_LT(ue, sgw);
    EXPECT_LT(sgw, logIndex("start client ok."));
    login();
    EXPECT_TRUE(logHas("SgwOnLoginOk."));
    EXPECT_EQ(std::string(Ziz_UeGetUid()), svc.uidOf("alice"));
    EXPECT_EQ(std::string(Ziz_UeGetUri()), "[username:alice@wexo.test]");
    EXPECT_EQ(std::string(Ziz_UeGetId()), "alice");
    EXPECT_EQ(std::string(Ziz_UeGetCC()), "86");
    EXPECT_EQ(Ziz_CliLogin(0, "0.0.0.0"), 1);
    EXPECT_STREQ(Ziz_GetLastError(), "Ziz.InAuth");
    ASSERT_EQ(Ziz_CliLogout(), 0);
    ASSERT_TRUE(note("ZizCliServerDidLogoutNotification/57600"));
    EXPECT_EQ(Ziz_CliGetState(), 0);
    EXPECT_EQ(Ziz_CliLogout(), 1);
    EXPECT_STREQ(Ziz_GetLastError(), "Ziz.InvState");
    Ziz_CliStop();
    EXPECT_EQ(Ziz_CliGetState(), -1);
    EXPECT_TRUE(logHas("stop client ok."));
    Ziz_CliClose();
    EXPECT_EQ(Ziz_CliGetState(), -2);
    EXPECT_TRUE(logHas("close client ok."));
    // Stop and close walk the modules in registration order too.
    EXPECT_LT(logIndex("CliSysStopMod ZIZ_UE."), logIndex("CliSysStopMod ZIZ_SGW."));
    for (const std::string &f : {profiles() + "/provisions.xml", profiles() + "/alice/provision-v1.xml"}) {
        ASSERT_TRUE(Zfile_IsExistFile(f.c_str())) << f;
        if (haveProgram("xmllint")) {
            EXPECT_EQ(runOracle("xmllint --noout " + shellQuote(f)).exitCode, 0) << f;
        }
    }
    EXPECT_EQ(readFile(profiles() + "/alice/provision-v1.xml").find(kAlicePw), std::string::npos);
    for (const char *e : {"Ziz_CliInit", "Ziz_CliOpen", "Ziz_CliStart", "Ziz_CliStart.Ziz.InvState", "Ziz_CliLogin",
                          "Ziz_CliLogin.Ziz.InAuth", "Ziz_CliLogout", "Ziz_CliLogout.Ziz.InvState", "Ziz_CliStop",
                          "Ziz_CliClose"})
        EXPECT_TRUE(diagHas(e)) << e;
    Ziz_CliDestroy();
    EXPECT_EQ(Ziz_CliGetState(), -3);
    Ziz_CliDestroy(); // nothing left to do
}

TEST_F(ZizCli, DestroyOnAStartedClientAndOtherUsers)
{
    init();
    openAlice();
    ASSERT_EQ(Ziz_ProfCreateUser("bob"), 0);
    ASSERT_EQ(Ziz_CliStart(), 0);
    ASSERT_EQ(Ziz_CliOpen("bob"), 0); // another user: stopped, closed, opened
    EXPECT_TRUE(logHas("stop client ok."));
    EXPECT_TRUE(logHas("close client ok."));
    EXPECT_STREQ(Ziz_ProfGetCurUser(), "bob");
    EXPECT_EQ(Ziz_CliGetState(), -1);
    EXPECT_EQ(Ziz_CliOpen("../x"), 1); // a name that leaves the profiles folder
    EXPECT_FALSE(Zfile_IsExistDir(dir_.file("x").c_str()));
    ASSERT_EQ(Ziz_CliOpen(nullptr), 0); // the single-user profile
    EXPECT_STREQ(Ziz_ProfGetCurUser(), "");
    ASSERT_EQ(Ziz_UeDbSetNetwork(svc.routerId().c_str()), 0);
    ASSERT_EQ(Ziz_UeDbSetAppKey(svc.config().appKey.c_str()), 0);
    ASSERT_EQ(Ziz_CliStart(), 0);
    Ziz_CliDestroy();
    EXPECT_EQ(Ziz_CliGetState(), -3);
    EXPECT_TRUE(logHas("stop client ok."));
    EXPECT_TRUE(Zfile_IsExistFile((profiles() + "/provision-v1.xml").c_str()));
}

TEST_F(ZizCli, NetworkAndEntryTexts)
{
    init();
    openAlice(false);
    struct Case {
        const char *network, *entry;
        int result;
        const char *arcNetwork, *arcEntry, *line, *event;
    } cases[] = {
        {"", "", 1, nullptr, nullptr, "client no network.", nullptr},
        {"abc", "", 1, nullptr, nullptr, "client invalid network <abc>", "Ziz_CliStart.Ziz.InvParm"},
        {"Router/x -h y", "", 0, "Router/x -h y", "AccountEntry:sarc -h arc@AccountEntry -p 98;",
         "client no server, use default", nullptr},
        {"tcp:h1:9000;udp:h2:9001", "AccountEntry:tcp -h e -p 1", 0, "Router:tcp -h h1 -p 9000;udp -h h2 -p 9001;",
         "AccountEntry:tcp -h e -p 1", nullptr, nullptr},
        {"Router:udp -h 127.0.0.1 -p 9", "udp:e1:5000:x", 0, "Router:udp -h 127.0.0.1 -p 9",
         "AccountEntry:udp -h e1 -p 5000 x;", nullptr, nullptr},
        {"Router:udp -h 127.0.0.1 -p 9", "no", 1, nullptr, nullptr, "client invalid server <no>",
         "Ziz_CliStart.Ziz.InvParm"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.network + std::string(" | ") + c.entry);
        log_.clear();
        ASSERT_EQ(Ziz_UeDbSetNetwork(*c.network ? c.network : nullptr), 0);
        ASSERT_EQ(Ziz_UeDbSetEntry(*c.entry ? c.entry : nullptr), 0);
        EXPECT_EQ(Ziz_CliStart(), c.result);
        if (c.arcNetwork) {
            EXPECT_STREQ(Arc_CfgGetAcNetwork(), c.arcNetwork);
            EXPECT_STREQ(Arc_CfgGetAcServer(), c.arcEntry);
        }
        if (c.line) {
            EXPECT_TRUE(logHas(c.line));
        }
        if (c.event) {
            EXPECT_TRUE(diagHas(c.event));
        }
        Ziz_CliStop();
    }
}

TEST_F(ZizCli, ServerLists)
{
    struct Case {
        const char *list, *out;
    } cases[] = {
        {"tcp:h1:9000;udp:h2:9001", "Router:tcp -h h1 -p 9000;udp -h h2 -p 9001;"},
        {"tcp:h1:9000:extra:more", "Router:tcp -h h1 -p 9000 extra:more;"},
        {"udp:h::", "Router:udp -h h -p ;"},    // an empty port is kept
        {"tcp:h1:9000;bad;tcp:h2:1", "Router:tcp -h h1 -p 9000;"}, // the list ends at a bad item
        {"abc", nullptr},
        {"t:host:1", nullptr},     // a protocol of one character
        {"tcp::9000", nullptr},    // no host
        {"tcp:h1;:9", nullptr},    // the second ':' is outside the item
        {"", nullptr},
    };
    for (const Case &c : cases) {
        char out[ZIZ_SERVER_BUF_SIZE];
        const uint32_t r = Ziz_FormServer(out, "Router:", c.list);
        EXPECT_EQ(r, c.out ? 0u : 1u) << c.list;
        if (c.out) {
            EXPECT_STREQ(out, c.out) << c.list;
        }
    }
    // A long list stops once the text passes 502 characters, never beyond the buffer.
    std::string many;
    for (int i = 0; i < 60; ++i)
        many += "tcp:host" + std::to_string(i) + ":9000;";
    char out[ZIZ_SERVER_BUF_SIZE];
    ASSERT_EQ(Ziz_FormServer(out, "Router:", many.c_str()), 0u);
    EXPECT_GT(strlen(out), 502u);
    EXPECT_LT(strlen(out), size_t(ZIZ_SERVER_BUF_SIZE));
    uint32_t index = 1;
    char *proto = nullptr, *host = nullptr, *port = nullptr, *extra = nullptr;
    ASSERT_EQ(Ziz_PraseServer("a:b;tcp:h2:7:x", &index, &proto, &host, &port, &extra), 0u);
    EXPECT_EQ(index, 2u);
    EXPECT_STREQ(proto, "tcp");
    EXPECT_STREQ(host, "h2");
    EXPECT_STREQ(port, "7");
    EXPECT_STREQ(extra, "x");
    for (char *s : {proto, host, port, extra})
        Zos_SysStrFree(s);
    EXPECT_EQ(Ziz_PraseServer("a:b;tcp:h2:7:x", &index, &proto, &host, &port, &extra), 1u);
}

// Rows that record their start and undo; row `failAt` refuses to start.
std::vector<std::string> g_trace;
int g_failAt = -1;
template <int N> uint32_t rowStart()
{
    g_trace.push_back("start" + std::to_string(N));
    return N == g_failAt;
}
template <int N> uint32_t rowUndo()
{
    g_trace.push_back("undo" + std::to_string(N));
    return 0;
}

TEST_F(ZizCli, TableRunnerUndoesOnlyEarlierRows)
{
    const ST_ZIZ_COMP tab[] = {{rowStart<0>, rowUndo<0>},
                               {rowStart<1>, rowUndo<1>},
                               {rowStart<2>, rowUndo<2>},
                               {rowStart<3>, rowUndo<3>}};
    for (int fail = 0; fail < 4; ++fail) {
        g_trace.clear();
        g_failAt = fail;
        EXPECT_EQ(Ziz_CliCompTabStart(tab, 4), 1u);
        std::vector<std::string> want;
        for (int i = 0; i <= fail; ++i)
            want.push_back("start" + std::to_string(i));
        for (int i = fail - 1; i >= 0; --i)
            want.push_back("undo" + std::to_string(i));
        EXPECT_EQ(g_trace, want) << "failing row " << fail;
    }
    g_trace.clear();
    g_failAt = -1;
    EXPECT_EQ(Ziz_CliCompTabStart(tab, 4), 0u);
    Ziz_CliCompTabUndo(tab, 4);
    EXPECT_EQ(g_trace, (std::vector<std::string>{"start0", "start1", "start2", "start3", "undo3", "undo2", "undo1",
                                                 "undo0"}));
    // The client's own tables in their rows.
    EXPECT_EQ(m_iZizCliSysCompTabSize, 5u);
    EXPECT_EQ(m_astZizCliSysCompTab[0].pfnStart, Zos_SysInit);
    EXPECT_EQ(m_iZizCliPlatMediaTabSize, 3u);
    EXPECT_EQ(m_iZizCliUserResTabSize, 2u);
    EXPECT_EQ(m_astZizCliUserResTab[1].pfnStart, Ziz_ProfDbAttach);
}

TEST_F(ZizCli, TwentySettingsReachTheCloudSession)
{
    init();
    openAlice();
    ASSERT_EQ(Ziz_UeDbSetAccessKeyId("key-id-1"), 0);
    ASSERT_EQ(Ziz_UeDbSetAccessKeySecret("key-secret-1"), 0);
    ASSERT_EQ(Ziz_CliDbSetHostMaps("a.test=127.0.0.9"), 0);
    ASSERT_EQ(Ziz_CliDbSetHttpProxy("http://127.0.0.1:3128"), 0);
    ASSERT_EQ(Ziz_CliDbSetFirstConnType(1), 0);
    ASSERT_EQ(Ziz_CliDbSetAsyncDns(0), 0);
    ASSERT_EQ(Ziz_CliDbSetAlwaysWorkMode(1), 0);
    ASSERT_EQ(Ziz_CliDbSetPathAlgoType(1), 0);
    ASSERT_EQ(Ziz_CliDbSetForceLogin(1), 0);
    ASSERT_EQ(Ziz_CliDbSetAlwaysTryAlive(1), 0);
    ASSERT_EQ(Ziz_CliDbSetTlsOnly(1), 0);
    ASSERT_EQ(Ziz_CliDbSetCommonMtuSize(1200), 0);
    ASSERT_EQ(Ziz_CliDbSetRootDerData("cm9vdA=="), 0);
    ASSERT_EQ(Ziz_CliDbSetAgentCallLevel(3), 0);
    ASSERT_EQ(Ziz_UeDbSetAgentStable(1), 0);
    ASSERT_EQ(Ziz_UeDbSetChannelEnable(0), 0);
    ASSERT_EQ(Ziz_UeDbSetSkipClientLoad(1), 0);
    ASSERT_EQ(Ziz_CliCfgSetTrace("trace-7"), 0);
    ASSERT_EQ(Ziz_ProvDbSetArcTcpMode(1), 0);
    ASSERT_EQ(Ziz_CliDbSetTrustCert("ca1", "Y2VydA=="), 0);
    ASSERT_EQ(Ziz_CliStart(), 0);
    EXPECT_STREQ(Arc_CfgGetAcAccessKeyId(), "key-id-1");
    EXPECT_STREQ(Arc_CfgGetAcAccessKeySecret(), "key-secret-1");
    EXPECT_STREQ(Arc_CfgGetAcHostMaps(), "a.test=127.0.0.9");
    EXPECT_STREQ(Arc_CfgGetAcHttpProxy(), "http://127.0.0.1:3128");
    EXPECT_STREQ(Arc_CfgGetAcFirstConnType(), "tcp");
    EXPECT_EQ(Arc_CfgGetAcAsyncDns(), 0);
    EXPECT_EQ(Arc_CfgGetAcTcpMode(), 1);
    EXPECT_EQ(Arc_CfgGetAcWorkMode(), 1);
    EXPECT_STREQ(Arc_CfgGetAcPathAlgoType(), "AllTimeBest");
    EXPECT_EQ(Arc_CfgGetAcForceLoginMode(), 1);
    EXPECT_EQ(Arc_CfgGetAcAlwaysTryAlive(), 1);
    EXPECT_EQ(Arc_CfgGetAcTlsOnly(), 1);
    EXPECT_EQ(Arc_CfgGetAcMtuSize(), 1200u);
    EXPECT_STREQ(Arc_CfgGetAcRootData(), "cm9vdA==");
    EXPECT_EQ(Arc_CfgGetAcAgentCallLevel(), 3);
    EXPECT_EQ(Arc_CfgGetAcAgentStable(), 1);
    EXPECT_EQ(Arc_CfgGetAcChannelEnable(), 0);
    EXPECT_EQ(Arc_CfgGetSkipClientLoad(), 1);
    EXPECT_STREQ(Arc_CfgGetAcTrace(), "trace-7");
    EXPECT_EQ(Arc_CfgGetAcTrustCerts()["ca1"], "Y2VydA==");
    EXPECT_STREQ(Arc_CfgGetAcAppKey(), svc.config().appKey.c_str());
}

// One row of the login table.
struct Row {
    int login, arc;
    std::string reason, notes, period, config;
    int state;
};

std::vector<Row> readTable()
{
    std::vector<Row> rows;
    std::ifstream in(sourceDir() + "/tests/ziz/login_table.csv");
    for (std::string line; std::getline(in, line);) {
        if (line.empty() || line[0] == '#')
            continue;
        std::vector<std::string> f;
        std::stringstream s(line);
        for (std::string cell; std::getline(s, cell, ',');)
            f.push_back(cell);
        if (f.size() != 7)
            continue;
        rows.push_back({std::stoi(f[0]), std::stoi(f[1]), f[2], f[3], f[4], f[5], std::stoi(f[6])});
    }
    return rows;
}

TEST_F(ZizCli, LoginTableAgainstTheAccountLayersTables)
{
    const std::vector<Row> rows = readTable();
    ASSERT_EQ(rows.size(), 52u);
    startProvisioned();
    login(); // the login client fetches the app configuration at its first login
    ASSERT_EQ(Ziz_CliLogout(), 0);
    ASSERT_TRUE(note("ZizCliServerDidLogoutNotification/57600"));
    char *complete = Arc_AcGetConfig("Arc.Complete");
    ASSERT_NE(complete, nullptr);
    const std::string cached = complete;
    Zos_SysStrFree(complete);
    ST_ZIZ_ENV *env = Ziz_EnvLocate();
    const char *text = "ReasonTest:detail";
    int checked = 0;
    for (int rsa = 0; rsa < 2; ++rsa)
        for (int login : {2, 3, 4})
            for (int arc : {0, 2, 3})
                for (int reason = 0; reason <= 21; ++reason) {
                    const Row *row = nullptr;
                    for (const Row &r : rows)
                        if (r.login == login && r.arc == arc && r.reason == std::to_string(reason))
                            row = &r;
                    for (const Row &r : rows)
                        if (!row && r.login == login && r.arc == arc && r.reason == "*")
                            row = &r;
                    ASSERT_NE(row, nullptr) << login << "," << arc << "," << reason;
                    SCOPED_TRACE(std::to_string(login) + "," + std::to_string(arc) + "," + std::to_string(reason) +
                                 " rsa " + std::to_string(rsa));
                    Ziz_UeDbSetRsaMode(rsa);
                    const int64_t now = Zos_Time(nullptr);
                    if (rsa) {
                        ASSERT_EQ(Ziz_UeAuthSetPeriod("period-pw", uint64_t(now - 5), uint64_t(now + 3600)), 0);
                    }
                    Ziz_UeDbSetConfig("T0xE");
                    env->ucLoginState = uint8_t(login);
                    ui().pump();
                    Notes::instance().clear();
                    Ziz_CliAcStatusChanged("test", 0, uintptr_t(arc), uintptr_t(reason), text);
                    ui().pump();
                    std::string want = row->notes == "-" ? "" : row->notes;
                    for (size_t t; (t = want.find("/T")) != std::string::npos;)
                        want.replace(t + 1, 1, text);
                    std::string got;
                    for (const auto &l : Notes::instance().lines())
                        got += (got.empty() ? "" : " ") + l;
                    EXPECT_EQ(got, want);
                    if (rsa) {
                        EXPECT_EQ(Ziz_UeAuthIsValid(), row->period == "kept" ? 1 : 0);
                    }
                    const char *cfg = Ziz_UeDbGetConfig();
                    const std::string have = cfg ? cfg : "(none)";
                    EXPECT_EQ(have, row->config == "same" ? "T0xE" : row->config == "cached" ? cached : "(none)");
                    EXPECT_EQ(Ziz_CliGetState(), row->state);
                    ++checked;
                }
    EXPECT_EQ(checked, 2 * 3 * 3 * 22);
    // A kick that names a deleted account.
    Ziz_UeDbSetRsaMode(0);
    env->ucLoginState = 3;
    Notes::instance().clear();
    Ziz_CliAcStatusChanged("test", 0, 0, 1, "ReasonServerKickOff:account-deleted-error");
    ui().pump();
    EXPECT_EQ(Notes::instance().lines(), (std::vector<std::string>{
                                              "ZizCliServerLogoutedNotification/57623/"
                                              "ReasonServerKickOff:account-deleted-error"}));
    // A disconnecting session (all bits set) changes nothing.
    env->ucLoginState = 3;
    Notes::instance().clear();
    Ziz_CliAcStatusChanged("test", 0, uintptr_t(uint32_t(-1)), 0, "");
    ui().pump();
    EXPECT_TRUE(Notes::instance().lines().empty());
    EXPECT_EQ(Ziz_CliGetState(), 3);
}

TEST_F(ZizCli, LogoutWhileLoggingInThenRefusedSignInThenLogin)
{
    startProvisioned();
    ASSERT_EQ(Ziz_CliLogin(0, "0.0.0.0"), 0);
    EXPECT_EQ(Ziz_CliGetState(), 2);
    ASSERT_EQ(Ziz_CliLogout(), 0);
    EXPECT_EQ(Ziz_CliGetState(), 4);
    ASSERT_TRUE(note("ZizCliServerDidLogoutNotification"));
    auto lines = Notes::instance().lines();
    std::vector<std::string> tail(lines.end() - 2, lines.end());
    EXPECT_EQ(tail, (std::vector<std::string>{"ZizCliServerLoginOkNotification",
                                              "ZizCliServerDidLogoutNotification/57600"}));
    EXPECT_EQ(Ziz_CliGetState(), 0);
    // A sign-in the session refuses: the failure, state 0, and the next login goes ahead.
    Notes::instance().clear();
    ASSERT_EQ(Arc_CfgSetAcSessId("bad session"), 0u);
    EXPECT_EQ(Ziz_CliLogin(0, "0.0.0.0"), 0);
    ASSERT_TRUE(note("ZizCliServerLoginDidFailNotification/57616"));
    EXPECT_EQ(Ziz_CliGetState(), 0);
    ASSERT_EQ(Arc_CfgSetAcSessId(""), 0u);
    login();
}

TEST_F(ZizCli, ParkedLoginRunsAfterTheConfiguration)
{
    init();
    openAlice();
    ASSERT_EQ(Ziz_CliStart(), 0);
    // Nothing of the UI task has run: the configuration has not arrived for the client yet.
    ASSERT_EQ(Ziz_CliLogin(0, "0.0.0.0"), 0);
    EXPECT_TRUE(logHas("CliLogin wait provision."));
    EXPECT_EQ(Ziz_CliGetState(), 0);
    ASSERT_TRUE(note("ZizCliServerLoginOkNotification"));
    EXPECT_TRUE(Notes::instance().has("ZizCliProvisionOkNotification"));
    // Applied once: the realm, the log URL, the "Enc" access id deciphered, the interval.
    EXPECT_STREQ(Ziz_UeDbGetRealm(), "wexo.test");
    EXPECT_STREQ(Msp_GetAcvUrl(), "https://logs.wexo.invalid/feedback");
    EXPECT_STREQ(Msp_GetAlilogAccessId(), "access-id-42");
    EXPECT_EQ(Msp_GetAlilogUploadInterval(), 90u);
    EXPECT_EQ(Ziz_UeDbGetRsaMode(), 0);
}

TEST_F(ZizCli, RsaAuthModeFromTheConfiguration)
{
    cloudtest::CloudConfig c = serviceConfig();
    c.appConfigs["AuthMode"] = "rsaAuth";
    cloudtest::CloudService rsa(c, true);
    std::string why;
    ASSERT_TRUE(rsa.start(&why)) << why;
    init();
    openAlice(false);
    ASSERT_EQ(Ziz_UeDbSetNetwork(rsa.routerId().c_str()), 0);
    ASSERT_EQ(Ziz_CliStart(), 0);
    ASSERT_TRUE(note("ZizCliProvisionOkNotification"));
    login();
    EXPECT_EQ(Ziz_UeDbGetRsaMode(), 1);
    ASSERT_EQ(Ziz_CliLogout(), 0);
    ASSERT_TRUE(note("ZizCliServerDidLogoutNotification/57600"));
    // Now a login needs an authorization period first: it asks for a nonce (the login by code).
    EXPECT_EQ(Ziz_CliLogin(0, "0.0.0.0"), 0);
    EXPECT_EQ(Ziz_CliGetState(), 1);
    ASSERT_TRUE(note("ZizUeAuthorizationRequireNotification"));
    Ziz_CliDestroy();
    rsa.stop();
}

TEST_F(ZizCli, ProvisioningFailuresAndASecondEvent)
{
    startDead(); // the only provisioning events are the test's own
    ASSERT_EQ(Ziz_UeProvision(0, Ziz_UeStartOnArcDidProvision), 0u);
    Notes::instance().clear();
    const std::string evnt = Arc_AcFormatEvent(ARC_EVNT_DID_PROVISION);
    ASSERT_EQ(Ziz_CliLogin(0, "0.0.0.0"), 0);
    ASSERT_EQ(Zos_ModPubEvnt(evnt.c_str(), "%d %d", 0, 7), 0u);
    ASSERT_TRUE(note("ZizCliProvisionDidFailNotification/57619"));
    EXPECT_TRUE(Notes::instance().has("ZizCliServerLoginDidFailNotification/57619"));
    EXPECT_TRUE(logHas("UeLoginOnArcDidProvision failed."));
    EXPECT_TRUE(logHas("UeStartOnArcDidProvision failed."));
    ASSERT_EQ(Zos_ModPubEvnt(evnt.c_str(), "%d %d", 0, 11), 0u);
    ASSERT_TRUE(note("ZizCliProvisionDidFailNotification/57610"));
    EXPECT_FALSE(Notes::instance().has("ZizCliServerLoginDidFailNotification/57610")); // that request ended
    // The start handler stayed subscribed: a later success still reports, once.
    Notes::instance().clear();
    ASSERT_EQ(Zos_ModPubEvnt(evnt.c_str(), "%d %d", 1, 0), 0u);
    ASSERT_TRUE(note("ZizCliProvisionOkNotification"));
    ASSERT_EQ(Ziz_UeDbSetRealm("changed.test"), 0);
    ASSERT_EQ(Ziz_CliLogin(0, "0.0.0.0"), 0); // provisioned: signs in at once
    EXPECT_EQ(Ziz_CliGetState(), 2);
    EXPECT_STREQ(Arc_CfgGetAcUserId(), "username:alice");
    EXPECT_STREQ(Arc_CfgGetAcRealm(), "changed.test");
    ASSERT_EQ(Zos_ModPubEvnt(evnt.c_str(), "%d %d", 1, 0), 0u);
    ASSERT_TRUE(pumpUntil([] { return true; }));
    ui().pump();
    size_t oks = 0;
    for (const auto &l : Notes::instance().lines())
        oks += l == "ZizCliProvisionOkNotification";
    EXPECT_EQ(oks, 1u);
    EXPECT_STREQ(Ziz_UeDbGetRealm(), "changed.test"); // nothing applied the second time
    // A request parked at the stop goes with it.
    Ziz_CliStop();
    ASSERT_EQ(Ziz_CliStart(), 0);
    ASSERT_EQ(Ziz_CliLogin(0, "0.0.0.0"), 0);
    Ziz_CliStop();
    EXPECT_TRUE(logHas("CliLogin wait provision."));
}

TEST_F(ZizCli, PasswordHandedOverOncePerChangeAndNeverLogged)
{
    startProvisioned();
    log_.clear();
    ASSERT_EQ(Ziz_UeDbSetPassword(kAlicePw), 0); // unchanged
    ASSERT_EQ(Ziz_UeDbSetPassword("other-pass-3"), 0);
    ASSERT_EQ(Ziz_UeDbSetPassword("other-pass-3"), 0);
    size_t handed = 0;
    for (const auto &l : log_.lines())
        handed += l.text.rfind("UeDbSetPassword set Client Password", 0) == 0;
    EXPECT_EQ(handed, 1u);
    ASSERT_EQ(Ziz_UeDbSetPassword(kAlicePw), 0);
    login();
    unsigned char md[16];
    unsigned int mdLen = 0;
    EVP_Digest(kAlicePw, strlen(kAlicePw), md, &mdLen, EVP_md5(), nullptr);
    const std::string hex = toHex(std::string(reinterpret_cast<char *>(md), mdLen));
    std::string upper = hex;
    for (char &c : upper)
        c = char(toupper(c));
    for (const auto &l : log_.lines()) {
        EXPECT_EQ(l.text.find(kAlicePw), std::string::npos) << l.text;
        EXPECT_EQ(l.text.find(hex), std::string::npos) << l.text;
        EXPECT_EQ(l.text.find(upper), std::string::npos) << l.text;
    }
    EXPECT_TRUE(logHas("CliLogin password length <12>."));
}

TEST_F(ZizCli, LoginRefusals)
{
    EXPECT_EQ(Ziz_CliLogin(0, "0.0.0.0"), 1);
    EXPECT_STREQ(Ziz_GetLastError(), "Ziz.NoEnv");
    startProvisioned();
    struct Case {
        const char *idType, *id, *password;
        const char *error, *line;
    } cases[] = {
        {nullptr, nullptr, kAlicePw, "Ziz.InvId", "CliLogin no id type."},
        {"username", nullptr, kAlicePw, "Ziz.InvId", "CliLogin no username."},
        {"username", "alice", nullptr, "Ziz.NoPwd", "CliLogin no password."},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.line);
        if (c.idType)
            Ziz_UeDbSetIdTypeX(c.idType);
        else
            Ziz_ProfDbSetExtParm("Arc.IdType", nullptr);
        Ziz_UeDbSetUserName(c.id);
        Ziz_UeDbSetPassword(c.password);
        EXPECT_EQ(Ziz_CliLogin(0, "0.0.0.0"), 1);
        EXPECT_STREQ(Ziz_GetLastError(), c.error);
        EXPECT_TRUE(logHas(c.line));
        EXPECT_TRUE(diagHas(std::string("Ziz_CliLogin.") + c.error));
        EXPECT_EQ(Ziz_CliGetState(), 0);
    }
    Ziz_CliStop();
    EXPECT_EQ(Ziz_CliLogin(0, "0.0.0.0"), 1);
    EXPECT_STREQ(Ziz_GetLastError(), "Ziz.InvState");
}

TEST_F(ZizCli, AppThreadGettersWhileTheUiTaskLogsIn)
{
    startProvisioned();
    std::atomic<bool> stop{false};
    std::atomic<int> reads{0};
    std::thread reader([&] {
        while (!stop) {
            const int s = Ziz_CliGetState();
            EXPECT_TRUE(s >= 0 && s <= 4) << s;
            EXPECT_NE(Ziz_UeGetUid(), nullptr);
            EXPECT_NE(Ziz_UeGetUri(), nullptr);
            Ziz_UeGetId();
            EXPECT_NE(Ziz_UeGetCC(), nullptr);
            ++reads;
            // Each read puts strings on the garbage list through the UI task: no faster than it drains.
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
    });
    for (int i = 0; i < 2; ++i) {
        Notes::instance().clear();
        login();
        ASSERT_EQ(Ziz_CliLogout(), 0);
        ASSERT_TRUE(note("ZizCliServerDidLogoutNotification/57600"));
    }
    stop = true;
    reader.join();
    ui().pump(); // the reader's strings reach the garbage list
    EXPECT_GT(reads.load(), 0);
}

TEST_F(ZizCli, NetworkChangesReachTheConferenceEventInEveryState)
{
    static std::vector<int> heard;
    heard.clear();
    auto onChange = [](const char *, uint64_t, uintptr_t online) { heard.push_back(int(online)); };
    init();
    ASSERT_EQ(Zos_ModSubEvnt(ZIZ_EVNT_NETWORK_CHANGED, ZOS_TASK_ID_UI, 0, Ziz_EhCb(+onChange)), 0u);
    Ziz_CliNetworkChanged(-2); // initialised only
    Ziz_CliWakeup(0);
    Ziz_CliRefresh();
    startProvisioned();
    Ziz_CliNetworkChanged(1);
    Ziz_CliWakeup(1);
    Ziz_CliRefresh();
    ASSERT_TRUE(pumpUntil([] { return heard.size() == 2; }));
    EXPECT_EQ(heard, (std::vector<int>{0, 1}));
    login(); // the session takes the posted calls and goes on
    Zos_ModUnSubEvnt(ZIZ_EVNT_NETWORK_CHANGED, ZOS_TASK_ID_UI, 0, Ziz_EhCb(+onChange));
    // The server look-ups hear of both only while asynchronous DNS is on (none is pending here).
    EXPECT_FALSE(logHas("AdnsResetRetryCount no session."));
    EXPECT_FALSE(logHas("AdnsContinueAllQuery no session."));
    ASSERT_EQ(Arc_CfgSetAcAsyncDns(1), 0u);
    Ziz_CliNetworkChanged(1);
    Ziz_CliWakeup(1);
    EXPECT_TRUE(logHas("AdnsResetRetryCount no session."));
    EXPECT_TRUE(logHas("AdnsContinueAllQuery no session."));
    Arc_CfgSetAcAsyncDns(0);
}

TEST_F(ZizCli, RealEnginesInitAndDestroy)
{
    Mvcw_SetEngineMaker(nullptr);
    Mvdw_SetEngineMaker(nullptr);
    init();
    EXPECT_EQ(Ziz_CliGetState(), -2);
    EXPECT_NE(Zos_ModFindTask(Arc_TaskGetId()), nullptr);
    Ziz_CliDestroy();
    EXPECT_EQ(Ziz_CliGetState(), -3);
}

} // namespace ziz_cli_test
