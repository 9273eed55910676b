// wexo:sanitize
// Application names, settings resolution, the configuration file and its ENC(...) values.
#include "Common/CommonI/ApplicationI.h"

#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <vector>

#include "tests/Channel/channel_test_util.h"
#include "tests/support/enc_writer.h"
#include "tests/support/test_support.h"

using namespace Common;
using wexo::test::TempDir;
using wexo::test::writeFile;

namespace {

// The values the tests use, made in one run of the outside writer.
std::string encValue(const std::string& pass, const std::string& plain)
{
    static const std::vector<std::pair<std::string, std::string>> inputs = {
        {"qalvert582061", "s3cret"}, {"qalvert582061", "two"}, {"another phrase", "hidden text"},
        {"qalvert582061", "tls-pass"}};
    static std::vector<std::string> values;
    if (values.empty())
        values = wexo::test::encValues(inputs);
    for (size_t i = 0; i < inputs.size(); ++i)
        if (inputs[i].first == pass && inputs[i].second == plain) return values[i];
    ADD_FAILURE() << "no value made for " << plain;
    return std::string();
}

// Collects warning and error lines while alive.
struct LogLines {
    LogLines()
    {
        std::lock_guard<std::mutex> g(mutex());
        lines().clear();
        setLogLevel(3);
        setLogCallback(&LogLines::take);
    }
    ~LogLines() { setLogCallback(nullptr); }
    static void take(int level, const char*, const String& text)
    {
        if (level > 1) return;
        std::lock_guard<std::mutex> g(mutex());
        lines().push_back(text.c_str());
    }
    int count(const std::string& needle)
    {
        std::lock_guard<std::mutex> g(mutex());
        int n = 0;
        for (const auto& l : lines()) n += l.find(needle) != std::string::npos;
        return n;
    }
    static std::vector<std::string>& lines()
    {
        static std::vector<std::string> v;
        return v;
    }
    static std::mutex& mutex()
    {
        static std::mutex m;
        return m;
    }
};

Handle<ApplicationI> makeApp(const std::string& file, const StrStrMap& configs = {},
                             const Handle<NetDriver>& driver = Handle<NetDriver>())
{
    Handle<Application> app = Application::create("Client", String(file.c_str()), driver, configs);
    return app.dynamicCast<ApplicationI>();
}

} // namespace

TEST(ApplicationNames, GrammarTable)
{
    struct {
        const char* name;
        const char* prefix;
        const char* dataCenter;
        const char* balance;
        int count, index;
        const char* normal;
    } cases[] = {
        {"Client", "Client", "", "", 0, 0, "Client"},
        {"Router.bj.3", "Router", "bj", "3", 0, 0, "Router.bj.3"},
        {"Router.bj.x3", "Router", "bj", "x3", 0, 0, "Router.bj.x3"},
        {"Router.3", "Router", "", "3", 0, 0, "Router.3"},
        {"Router.x3", "Router", "x3", "", 0, 0, "Router.x3"},
        {"Router.3.2-1", "Router", "", "3", 2, 1, "Router.3.2-1"},
        {"Router2-1", "Router", "", "", 2, 1, "Router2-1"},
        {"Router.1-0", "Router", "", "", 1, 0, "Router1-0"},
        {"a.3.4.2-1", "a", "3", "4", 2, 1, "a.3.4.2-1"},
        {"a..5", "a", "", "5", 0, 0, "a.5"},
        {"12.a", "12", "a", "", 0, 0, "12.a"},
        {"Router010-1", "Router", "", "", 8, 1, "Router8-1"},
        {"Router.010", "Router", "", "010", 0, 0, "Router.010"},
        {"Router63-62", "Router", "", "", 63, 62, "Router63-62"},
        {"Router64-1", "Router", "", "", 64, 1, "Router64-1"},
    };
    for (const char* name : {"Router.bj.sh.3", "Router.a.b.c", "Router..x", "Router.", "1234", "Rou-ter", "Router-1",
                             "Router0-0", "Router1-1", "Router2-2", "5.2-1", "Router08-1", "a...5", ""}) {
        String p, d, b;
        int n, i;
        EXPECT_FALSE(Application::decodeAppName(name, p, d, b, n, i)) << name;
    }
    for (const auto& c : cases) {
        String p, d, b;
        int n = -7, i = -7;
        bool ok = Application::decodeAppName(c.name, p, d, b, n, i);
        ASSERT_TRUE(ok) << c.name;
        EXPECT_EQ(std::string(p.c_str()), c.prefix) << c.name;
        EXPECT_EQ(std::string(d.c_str()), c.dataCenter) << c.name;
        EXPECT_EQ(std::string(b.c_str()), c.balance) << c.name;
        EXPECT_EQ(n, c.count) << c.name;
        EXPECT_EQ(i, c.index) << c.name;
        EXPECT_EQ(std::string(Application::encodeAppName(p, d, b, n, i).c_str()), c.normal) << c.name;
    }
}

TEST(ApplicationNames, IdentityPrefixesAndReplicaLimit)
{
    Handle<ApplicationI> app = new ApplicationI("Router.bj.3");
    EXPECT_EQ(app->getBalanceIndex(), 3);
    std::vector<std::string> prefixes;
    for (const String& s : app->configPrefixes()) prefixes.push_back(s.c_str());
    EXPECT_EQ(prefixes, (std::vector<std::string>{"Router.bj.3.", "Router.bj.", "Router.", "global."}));
    EXPECT_EQ(std::string(app->getReplicaAppName(-1, 2, 1).c_str()), "Router.bj.3.2-1");
    EXPECT_EQ(std::string(app->getReplicaAppName(-1, 2, 2).c_str()), "");
    EXPECT_EQ(Handle<ApplicationI>(new ApplicationI("Router.bj.08"))->getBalanceIndex(), -1);

    EXPECT_THROW(ApplicationI("Router64-1"), Exception);
    EXPECT_NO_THROW(ApplicationI("Router63-1"));
    EXPECT_FALSE(Application::create("Rou-ter", "", Handle<NetDriver>(), {}));
}

TEST(ApplicationConfig, FileResolutionListingsAndEncryptedValues)
{
    TempDir dir;
    std::string secret = encValue("qalvert582061", "s3cret");
    std::string other = encValue("qalvert582061", "two");
    std::string file = dir.file("app.cfg");
    writeFile(file, "  Client.X  =  x=y # z  \r\n"
                    "# Client.Hidden=1\n"
                    "=nothing\n"
                    "no equals sign\n"
                    "Client.a.Y=ay\n"
                    "global.Z=zz\n"
                    "global.X=from-global\n"
                    "Client.Pw=ENC(" + secret + ")\n"
                    "Client.Two=<ENC(" + secret + ")|ENC(" + other + ")>\n"
                    "Client.Bad=ENC(abc) ENC() ENC(" + secret + ")\n"
                    "Client.Last=no newline");
    Handle<ApplicationI> app = makeApp(file);
    ASSERT_TRUE(app);

    EXPECT_EQ(std::string(app->getAppConfig("X").c_str()), "x=y # z");
    EXPECT_EQ(std::string(app->getAppConfig("a.Y").c_str()), "ay");
    EXPECT_EQ(std::string(app->getAppConfig("Z").c_str()), "zz");
    EXPECT_EQ(std::string(app->getAppConfig("Last").c_str()), "no newline");
    EXPECT_EQ(std::string(app->getAppConfig("Pw").c_str()), "s3cret");
    EXPECT_EQ(std::string(app->getAppConfig("Two").c_str()), "<s3cret|two>");
    // From the first segment that does not resolve on, the text stays as written.
    EXPECT_EQ(std::string(app->getAppConfig("Bad").c_str()), "ENC(abc) ENC() ENC(" + secret + ")");
    String v;
    EXPECT_FALSE(app->getAppConfig("Hidden", v));
    int n = 5;
    EXPECT_TRUE(app->getAppConfigAsInt("X", n));
    EXPECT_EQ(n, 0);
    EXPECT_EQ(app->getAppConfigAsInt("Missing"), 0);

    // Local settings: global.X loses to the file's Client.X; __inner.X wins; an empty value removes.
    app->setConfig("global.X", "local-global");
    EXPECT_EQ(std::string(app->getAppConfig("X").c_str()), "x=y # z");
    app->setConfig("Client.a.Y", "local");
    EXPECT_EQ(std::string(app->getAppConfig("a.Y").c_str()), "local");
    app->setConfig("Client.a.Y", "");
    EXPECT_EQ(std::string(app->getAppConfig("a.Y").c_str()), "ay");
    app->setConfig("__inner.X", "inner");
    EXPECT_EQ(std::string(app->getAppConfig("X").c_str()), "inner");
    EXPECT_TRUE(app->getConfig("Client.Pw", v));
    EXPECT_EQ(std::string(v.c_str()), "s3cret");

    StrStrMap all;
    app->getAppConfigs(all);
    EXPECT_EQ(std::string(all["Z"].c_str()), "zz");
    EXPECT_EQ(std::string(all["Pw"].c_str()), "s3cret");
    StrStrMap some;
    some["a.Keep"] = "kept";
    app->getAppConfigs("a.", some);
    EXPECT_EQ(some.size(), 2u);
    EXPECT_EQ(std::string(some["a.Y"].c_str()), "ay");
    StrStrMap keys;
    app->getAppConfigs(StrVec{"Z", "Nope"}, keys);
    EXPECT_EQ(std::string(keys["Z"].c_str()), "zz");
    EXPECT_TRUE(keys.count("Nope") && keys["Nope"].empty());

    app->shutdown();
    EXPECT_FALSE(app->getConfig("Client.Pw", v));
    EXPECT_TRUE(app->getAppConfig("X", v)); // "__inner." still answers
}

TEST(ApplicationConfig, UndecryptableValueWarnsOnceByKeyAndPassPhraseIsASetting)
{
    TempDir dir;
    std::string underOther = encValue("another phrase", "hidden text");
    std::string file = dir.file("app.cfg");
    writeFile(file, "Client.Odd=ENC(" + underOther + ")\n");
    {
        LogLines log;
        Handle<ApplicationI> app = makeApp(file);
        EXPECT_EQ(std::string(app->getAppConfig("Odd").c_str()), "ENC(" + underOther + ")");
        EXPECT_EQ(std::string(app->getAppConfig("Odd").c_str()), "ENC(" + underOther + ")");
        EXPECT_EQ(log.count("key:Client.Odd"), 1);
        EXPECT_EQ(log.count(underOther), 0);
        app->shutdown();
    }
    StrStrMap configs;
    configs["Config.PassPhrase"] = "another phrase";
    Handle<ApplicationI> app = makeApp(file, configs);
    EXPECT_EQ(std::string(app->getAppConfig("Odd").c_str()), "hidden text");
    String v;
    EXPECT_FALSE(app->getConfig("Config.PassPhrase", v));
    app->shutdown();
}

TEST(ApplicationConfig, ChangedFileIsReadAtTheNextPassAndLargeFilesAreRefused)
{
    channel_test::FakeTicks ticks;
    TempDir dir;
    std::string file = dir.file("app.cfg");
    writeFile(file, "Client.V=1\n");
    Handle<ApplicationI> app = makeApp(file);
    EXPECT_EQ(std::string(app->getAppConfig("V").c_str()), "1");

    writeFile(file, "Client.V=22\n");
    ticks.advance(2999);
    app->updateConfigs();
    EXPECT_EQ(std::string(app->getAppConfig("V").c_str()), "22"); // the first pass runs at once
    writeFile(file, "Client.V=333\n");
    ticks.advance(2999);
    app->updateConfigs();
    EXPECT_EQ(std::string(app->getAppConfig("V").c_str()), "22");
    ticks.advance(1);
    app->updateConfigs();
    EXPECT_EQ(std::string(app->getAppConfig("V").c_str()), "333");

    std::string big = "Client.V=4444\n" + std::string(4 * 1024 * 1024, '#');
    writeFile(file, big);
    ticks.advance(3000);
    app->updateConfigs();
    EXPECT_EQ(std::string(app->getAppConfig("V").c_str()), "333");
    big.resize(4 * 1024 * 1024);
    writeFile(file, big);
    ticks.advance(3000);
    app->updateConfigs();
    EXPECT_EQ(std::string(app->getAppConfig("V").c_str()), "4444");
    app->shutdown();
}

TEST(ApplicationConfig, NetworkSettingsReachTheDriverAndPasswordsReadMasked)
{
    TempDir dir;
    std::string file = dir.file("app.cfg");
    writeFile(file, "Client.Network.Tls.Password=ENC(" + encValue("qalvert582061", "tls-pass") + ")\n"
                    "global.Network.HttpProxy=127.0.0.1:3128\n");
    StrStrMap configs;
    configs["global.Network.MaxSockets"] = "5";
    configs["global.CloudId"] = "cloud7";
    Handle<ApplicationI> app = makeApp(file, configs);
    ASSERT_TRUE(app);
    Handle<NetDriver> driver = app->getDriver();
    ASSERT_TRUE(driver);
    // The driver takes the password (its TLS layer never reads it back); statistics mask it.
    EXPECT_EQ(std::string(driver->getConfig("Network.HttpProxy").c_str()), "127.0.0.1:3128");
    EXPECT_EQ(std::string(app->getStatistic("Network.Tls.Password").c_str()), "***");
    EXPECT_EQ(std::string(app->getStatistic("Network.HttpProxy").c_str()), "127.0.0.1:3128");
    EXPECT_EQ(std::string(app->getStatistic("Network.GmTls.Password").c_str()), "");
    EXPECT_EQ(std::string(app->getStatistic("Network.MaxSockets").c_str()), "32");
    EXPECT_EQ(std::string(app->getCloudId().c_str()), "cloud7");
    EXPECT_EQ(std::string(app->getStatistic("CloudId").c_str()), "cloud7");
    EXPECT_EQ(std::string(app->getStatistic("Common.Version").c_str()), "3.6.40 (2433)");

    app->setConfig("Client.Network.HttpProxy", "10.0.0.1:8080");
    EXPECT_EQ(std::string(driver->getConfig("Network.HttpProxy").c_str()), "10.0.0.1:8080");

    // Network rates: per-protocol names by the protocol verbosity, more counters by the verbosity.
    app->setConfig("global.Network.Stats.ProtocolVerbose", "1");
    app->setNetworkStats();
    StrStrMap rates;
    app->getStatistics("Network.SendAvgKbps", rates);
    EXPECT_EQ(rates.size(), 3u);
    EXPECT_TRUE(rates.count("Network.SendAvgKbps.Ipv6"));
    EXPECT_EQ(app->getStatistic("Network.SendPkts").size(), 0);
    app->setConfig("global.Network.Stats.ProtocolVerbose", "3");
    app->setConfig("global.Network.Stats.Verbose", "3");
    app->setNetworkStats();
    rates.clear();
    app->getStatistics("Network.RecvAvgPps", rates);
    EXPECT_EQ(rates.size(), 7u);
    EXPECT_TRUE(rates.count("Network.RecvAvgPps.Tls"));
    EXPECT_EQ(std::string(app->getStatistic("Network.SendPkts").c_str()), "0");
    app->shutdown();
}
