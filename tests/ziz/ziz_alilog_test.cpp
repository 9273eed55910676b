// The cloud log module "ZIZ_ALILOG" on a client provisioned by the local service: both producers
// built by the provisioning notification from the provisioning store and rebuilt by a second one,
// records refused while uninitialised, one log of a map in ascending key order read back by the
// lz4 tool, Python's hmac and the service's own analytics reader; a destroy during a stalled post
// and the client's log level 0.
#include "ziz/ziz_alilog.h"

#include <chrono>
#include <string>

#include "platform/clock/mono_clock.h"
#include "platform/logproducer/log_producer.h"
#include "tests/support/cloud/conf/analytics_packet.h"
#include "tests/support/logsink/log_sink.h"
#include "tests/ziz/ziz_cli_fixture.h"
#include "ziz/msp/msp.h"
#include "ziz/rsd/rsd.h"

namespace ziz_alilog {

using Pirol::ZizAliLogMgr;
using wexo::test::LogSink;

const char kKey[] = "ulma-key-0815";

struct SinkFirst {
    LogSink sink;
    bool up;
    SinkFirst() : up(sink.start()) {}
};

cloudtest::CloudConfig aliConfig(const std::string &url, bool withKey)
{
    cloudtest::CloudConfig c = ziz_cli_fixture::serviceConfig();
    c.appConfigs.erase("KelvraAliLogAccessIdEnc");
    c.appConfigs["KelvraAliLogEndpoint"] = url;
    c.appConfigs["KelvraAliLogProject"] = "ulma";
    c.appConfigs["KelvraAliLogConfStore"] = "ulma_conf";
    c.appConfigs["KelvraAliLogCallStore"] = "ulma_call";
    c.appConfigs["KelvraAliLogAccessId"] = "ak1";
    if (withKey)
        c.appConfigs["KelvraAliLogAccessKey"] = kKey;
    return c;
}

Common::StrStrMap pairs(std::initializer_list<std::pair<const char *, const char *>> l)
{
    Common::StrStrMap m;
    for (const auto &[k, v] : l)
        m[k] = v;
    return m;
}

class ZizAliLog : public SinkFirst, public ziz_cli_fixture::ZizCli {
protected:
    explicit ZizAliLog(bool withKey = true) : SinkFirst(), ZizCli(aliConfig(sink.url(), withKey)) {}
    void SetUp() override
    {
        ZizCli::SetUp();
        ASSERT_TRUE(up);
        // The instances live for the process: each test starts them as a fresh process would,
        // with nothing provisioned.
        for (ZizAliLogMgr *m : {conf(), call()}) {
            m->Destroy();
            m->ReFresh(nullptr);
        }
        // The producers' packet time-out runs on the platform's clock, the client on its own.
        clock_.makeCurrent();
        wexo::platform::setMonoClock(&wexo::test::FakeClock::currentNowMs);
        savedLevel_ = aos_log_level;
    }
    void TearDown() override
    {
        conf()->Destroy();
        call()->Destroy();
        sink.stop();
        ZizCli::TearDown();
        wexo::platform::setMonoClock(nullptr);
        aos_log_level = savedLevel_;
    }
    static ZizAliLogMgr *conf() { return ZizAliLogMgr::LocateUlmaConf(); }
    static ZizAliLogMgr *call() { return ZizAliLogMgr::LocateUlmaCall(); }
    // The packets of one store.
    std::vector<LogSink::Packet> of(const std::string &store)
    {
        std::vector<LogSink::Packet> out;
        for (auto &p : sink.packets())
            if (p.path == "/logstores/" + store + "/shards/lb")
                out.push_back(p);
        return out;
    }
    void provisionAgain()
    {
        ASSERT_EQ(Rsd_EnbPostNtfn(Rsd_NtfnCreate(ZIZ_ALILOG_NTFN_PROV_OK)), 0u);
    }
    // The service's analytics settings come with the app configuration, which a fresh profile
    // gets at the login, after its first provisioning: the next provisioning builds the producers.
    void provisioned()
    {
        startProvisioned();
        login();
        provisionAgain();
        ASSERT_TRUE(pumpUntil([] { return conf()->initialised() && call()->initialised(); }));
    }

    wexo::test::FakeClock clock_{100000};
    int savedLevel_ = AOS_LOG_WARN;
};

TEST_F(ZizAliLog, ProvisioningBuildsAndRebuildsBothProducers)
{
    init();
    openAlice();
    ASSERT_EQ(Ziz_CliStart(), 0);
    // Started before provisioning: nothing to build from yet, records are refused.
    EXPECT_TRUE(logHas("ali log init ep: project: store:"));
    EXPECT_FALSE(conf()->initialised());
    EXPECT_EQ(conf()->stsUpload(pairs({{"a", "1"}})), 1);
    EXPECT_NE(Ziz_AliLogTaskId(), ZIZ_ALILOG_TASK_NONE);

    ASSERT_TRUE(note("ZizCliProvisionOkNotification"));
    ui().pump();
    EXPECT_FALSE(conf()->initialised()) << "no settings before the login";
    login();
    provisionAgain();
    ASSERT_TRUE(pumpUntil([] { return conf()->initialised() && call()->initialised(); }));
    EXPECT_EQ(std::string(conf()->store().c_str()), "ulma_conf");
    EXPECT_EQ(std::string(call()->store().c_str()), "ulma_call");
    EXPECT_TRUE(logHas("ZizAliLogMgr::Init store:ulma_conf"));
    EXPECT_TRUE(logHas("ZizAliLogMgr::Init store:ulma_call"));

    const uint32_t sent0 = Ziz_AliLogSentCount();
    EXPECT_EQ(conf()->stsUpload(pairs({{"zone", "3"}, {"id", "1"}, {"kv", "2"}})), 0);
    EXPECT_TRUE(logHas("ZizAliLogMgr::stsUpload store:ulma_conf 3."));
    EXPECT_EQ(call()->stsUpload(pairs({{"c", "x"}})), 0);
    clock_.advanceMs(3000);
    ASSERT_TRUE(sink.waitPackets(2));
    ASSERT_EQ(of("ulma_conf").size(), 1u);
    const LogSink::Packet p = of("ulma_conf")[0];
    const LogSink::Check c = LogSink::check(p, kKey);
    ASSERT_TRUE(c.ok) << c.why;
    const std::string tail = ",\"__topic__\":\"KorvaneSdkSts\",\"__source__\":\"KorvaneSdk\"}\n";
    EXPECT_EQ(c.text, "{\"id\":\"1\",\"kv\":\"2\",\"zone\":\"3\"" + tail);
    cloudtest::conf::AnalyticsPacket read;
    std::string why;
    ASSERT_TRUE(cloudtest::conf::decodeAnalytics(p.path, p.headers, p.body, {{"ak1", kKey}}, read, why)) << why;
    EXPECT_EQ(read.project, "ulma");
    ASSERT_EQ(read.logs.size(), 1u);
    EXPECT_EQ(read.logs[0].size(), 5u);
    ASSERT_EQ(of("ulma_call").size(), 1u);
    EXPECT_EQ(LogSink::check(of("ulma_call")[0], kKey).text, "{\"c\":\"x\"" + tail);
    EXPECT_TRUE(wexo::test::waitFor([&] { return Ziz_AliLogSentCount() >= sent0 + 2; }));
    EXPECT_TRUE(logHas("send success, config : ulma_call, result : 0, log bytes : " +
                       std::to_string(LogSink::check(of("ulma_call")[0], kKey).text.size()) + ", compressed bytes : " +
                       std::to_string(of("ulma_call")[0].body.size())));

    // A second provisioning with new stores and a new key rebuilds both.
    log_producer *const oldConf = conf()->producer(), *const oldCall = call()->producer();
    ASSERT_EQ(Msp_SetAlilogUlmaConfStore("ulma_conf_2"), 0u);
    ASSERT_EQ(Msp_SetAlilogUlmaCallStore("ulma_call_2"), 0u);
    ASSERT_EQ(Msp_SetAlilogAccessKey("second-key"), 0u);
    provisionAgain();
    ASSERT_TRUE(pumpUntil([&] { return std::string(call()->store().c_str()) == "ulma_call_2"; }));
    EXPECT_EQ(std::string(conf()->store().c_str()), "ulma_conf_2");
    EXPECT_TRUE(conf()->initialised() && call()->initialised());
    EXPECT_NE(conf()->producer(), oldConf);
    EXPECT_NE(call()->producer(), oldCall);
    EXPECT_EQ(conf()->stsUpload(pairs({{"n", "2"}})), 0);

    // Between a destroy and the next init records are refused and lost.
    call()->Destroy();
    EXPECT_EQ(call()->stsUpload(pairs({{"lost", "1"}})), 1);
    call()->ReFresh("ulma_call_2");
    EXPECT_EQ(call()->Init(), 0);
    EXPECT_EQ(call()->Init(), 0) << "already initialised";
    EXPECT_EQ(call()->stsUpload(pairs({{"kept", "1"}})), 0);
    clock_.advanceMs(3000);
    ASSERT_TRUE(sink.waitPackets(4));
    const LogSink::Check c2 = LogSink::check(of("ulma_conf_2").at(0), "second-key");
    ASSERT_TRUE(c2.ok) << c2.why;
    EXPECT_EQ(c2.text, "{\"n\":\"2\"" + tail);
    EXPECT_EQ(LogSink::check(of("ulma_call_2").at(0), "second-key").text, "{\"kept\":\"1\"" + tail);

    // The module's stop destroys both; the task stays.
    const uint32_t task = Ziz_AliLogTaskId();
    Ziz_CliStop();
    EXPECT_FALSE(conf()->initialised() || call()->initialised());
    EXPECT_EQ(Ziz_AliLogTaskId(), task);
}

class ZizAliLogNoKey : public ZizAliLog {
protected:
    ZizAliLogNoKey() : ZizAliLog(false) {}
};

TEST_F(ZizAliLogNoKey, AnEmptyAccessKeyLeavesBothStoresUninitialised)
{
    startProvisioned();
    login();
    provisionAgain();
    const std::string line = "ali log init ep:" + sink.url() + " project:ulma store:ulma_call";
    ASSERT_TRUE(pumpUntil([&] { return logHas(line); }));
    EXPECT_TRUE(logHas("ali log init ep:" + sink.url() + " project:ulma store:ulma_conf"));
    EXPECT_FALSE(conf()->initialised() || call()->initialised());
    EXPECT_EQ(conf()->stsUpload(pairs({{"a", "1"}})), 1);
    EXPECT_EQ(call()->stsUpload(pairs({{"a", "1"}})), 1);
    EXPECT_EQ(conf()->Init(), 1);
    EXPECT_EQ(sink.received(), 0u);
}

// A post the sink holds for 5 s: the destroy goes to "ALISLS", the caller goes on at once.
TEST_F(ZizAliLog, ADestroyDuringAStalledPostHoldsNoCaller)
{
    provisioned();
    sink.setStall(5000);
    const uint32_t sent0 = Ziz_AliLogSentCount();
    ASSERT_EQ(conf()->stsUpload(pairs({{"a", "1"}})), 0);
    clock_.advanceMs(3000);
    ASSERT_TRUE(sink.waitPackets(1));
    const auto t0 = std::chrono::steady_clock::now();
    conf()->Destroy();
    const int refused = conf()->stsUpload(pairs({{"b", "2"}}));
    const auto us = std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - t0).count();
    EXPECT_EQ(refused, 1);
    EXPECT_LT(us, 10000) << "destroy and the next record waited for the stalled post";
    // The abort ends the post long before the stall would.
    ASSERT_TRUE(wexo::test::waitFor([&] { return Ziz_AliLogSentCount() > sent0; }, 2000));
    const LogSink::Packet p = sink.packets()[0];
    EXPECT_TRUE(logHas("send fail, config : ulma_conf, result : 10, log bytes : " +
                       std::to_string(LogSink::check(p, kKey).text.size()) +
                       ", compressed bytes : " + std::to_string(p.body.size())));
}

// Log level 0 switches the kit's own lines off: a refused post writes nothing on standard error.
TEST_F(ZizAliLog, LogLevelZeroSilencesTheKit)
{
    provisioned();
    conf()->Destroy();
    aos_log_level = AOS_LOG_WARN;
    ASSERT_EQ(Ziz_CliCfgSetLogLevel(0), 0);
    sink.setStatus(403);
    testing::internal::CaptureStderr();
    ASSERT_EQ(conf()->Init(), 0);
    EXPECT_EQ(aos_log_level, AOS_LOG_OFF);
    ASSERT_EQ(conf()->stsUpload(pairs({{"a", "1"}})), 0);
    clock_.advanceMs(3000);
    const uint32_t sent = Ziz_AliLogSentCount();
    const bool posted = sink.waitPackets(1);
    // The kit's line of a failed post comes before its report.
    const bool reported = wexo::test::waitFor([&] { return Ziz_AliLogSentCount() > sent; });
    const std::string err = testing::internal::GetCapturedStderr();
    ASSERT_TRUE(posted && reported);
    EXPECT_EQ(err, "");
}

} // namespace ziz_alilog
