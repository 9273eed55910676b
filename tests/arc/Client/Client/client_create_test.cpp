// wexo:sanitize
// The login client's creation: refusals, the application's and the router client's settings
// with their defaults, the router client calls in order, the server group, the persisted record
// against a Python struct model, and the router state text.
#include <gtest/gtest.h>

#include "tests/arc/Client/Client/client_util.h"
#include "tests/support/test_support.h"

namespace {

using namespace clienttest;

const char kRouter[] = "Router/g7:udp -h 127.0.0.1 -p 9";
const char kEntry[] = "AccountEntry:tcp -h 127.0.0.1 -p 9";
const char kKey[] = "5f3a1c7e9b2d4f6a8c0e1b3d";

Handle<Client::Client> make(const char* router, const char* entry, const char* key, const StrStrMap& configs = {},
                            const StrStrMap& routerConfigs = {}, const Stream& storage = Stream())
{
    return Client::create(router, entry, key, configs, routerConfigs, storage, Handle<Client::ClientListener>(), "");
}

std::string appConfig(const Handle<Client::Client>& c, const char* key)
{
    String v;
    if (!c->getApplication()->getConfig(key, v))
        return "<absent>";
    return v.c_str();
}

TEST(ClientCreate, RefusesAnEmptyRouterEntryOrAppKey)
{
    EXPECT_FALSE(make("", kEntry, kKey));
    EXPECT_FALSE(make(kRouter, "", kKey));
    EXPECT_FALSE(make(kRouter, kEntry, ""));
}

TEST(ClientCreate, DefaultsOnlyWhereAbsentAndTheDomainOfA24DigitKey)
{
    struct Case {
        const char* key;
        bool domain;
    } cases[] = {
        {"5f3a1c7e9b2d4f6a8c0e1b3d", true},   // 24 hex digits
        {"5F3A1C7E9B2D4F6A8C0E1B3D", true},   // upper case reads the same
        {"5f3a1c7e9b2d4f6a8c0e1b3", false},   // 23
        {"5f3a1c7e9b2d4f6a8c0e1b3d0", false}, // 25
        {"5f3a1c7e9b2d4f6a8c0e1bxz", false},  // not hex
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.key);
        Handle<Client::Client> client = make(kRouter, kEntry, c.key, {{"global.Log.Level", "1"}});
        ASSERT_TRUE(client);
        Closer closer{client};
        EXPECT_EQ(appConfig(client, "global.Log.Level"), "1");
        EXPECT_EQ(appConfig(client, "global.Log.Verbose.ServerCall"), "16");
        EXPECT_EQ(appConfig(client, "global.Log.Verbose.AgentCall"), "16");
        EXPECT_EQ(appConfig(client, "global.Locators.#PlonRoom"), "#PlonRoomEntry:sarc -h arc@PlonRoomEntry -p 180;");
        unsigned domain = 0, second = 0;
        EXPECT_EQ(Client::decomposeAppKey(c.key, domain, second), c.domain);
        if (c.domain)
            EXPECT_EQ(appConfig(client, "global.ConnectionManager.Domain"), std::to_string(domain));
        else
            EXPECT_EQ(appConfig(client, "global.ConnectionManager.Domain"), "<absent>");
        // The pass phrase setting never reaches the application's settings.
        Handle<Client::Client> withPhrase = make(kRouter, kEntry, c.key, {{"Config.PassPhrase", "x1"}});
        Closer closer2{withPhrase};
        EXPECT_EQ(appConfig(withPhrase, "Config.PassPhrase"), "<absent>");
    }
    // The domain is the same on every client (and at the service) and moves with the key.
    unsigned a = 0, b = 0, a2 = 0, b2 = 0;
    ASSERT_TRUE(Client::decomposeAppKey("5f3a1c7e9b2d4f6a8c0e1b3d", a, b));
    ASSERT_TRUE(Client::decomposeAppKey("5f3a1c7e9b2d4f6a8c0e1b3e", a2, b2));
    EXPECT_NE(a, a2);
    EXPECT_GE(a, 100000u);
    EXPECT_LE(a, 999999u);
}

TEST(ClientCreate, RouterSettingsBeforeTheStartAndTrustedCertificatesAfterIt)
{
    Client::setRouterClientFactory(&RecordingRouter::make);
    RecordingRouter::take();
    Handle<Client::Client> client =
        make(kRouter, kEntry, kKey, {}, {{"Network.Tls.TrustedCerts.1", "pem"}, {"RouterClient.ConnectPath", "tcp"}});
    Client::setRouterClientFactory(nullptr);
    ASSERT_TRUE(client);
    Closer closer{client};
    std::vector<std::string> calls = RecordingRouter::take();
    auto at = [&](const std::string& line) {
        for (size_t i = 0; i < calls.size(); ++i)
            if (calls[i] == line)
                return int(i);
        return -1;
    };
    int start = at(std::string("start ") + kRouter);
    ASSERT_GE(start, 0);
    EXPECT_GE(at("set RouterClient.ConnectPath=tcp"), 0); // the caller's value, not the default
    EXPECT_LT(at("set RouterClient.ConnectPath=tcp"), start);
    EXPECT_GE(at("set RouterClient.PathSelectAlgo=IntervalBest"), 0);
    EXPECT_LT(at("set RouterClient.PathSelectAlgo=IntervalBest"), start);
    EXPECT_GT(at("set Network.Tls.TrustedCerts.1=pem"), start);
    EXPECT_EQ(at("set RouterClient.ConnectPath=udp"), -1);
    EXPECT_TRUE(client->getRouterClient());
}

TEST(ClientCreate, ServerGroupFromTheRouterIdAndActivationMakesTheConfigurationReady)
{
    struct Case {
        const char* router;
        const char* group;
    } cases[] = {
        {"Router/g7:udp -h 127.0.0.1 -p 9", "g7"},
        {"R/x:udp -h 127.0.0.1 -p 9", "x"},
        {"/g7:udp -h 127.0.0.1 -p 9", ""}, // a '/' at the start names no group
        {"Router:udp -h 127.0.0.1 -p 9", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.router);
        Handle<Client::Client> client = make(c.router, kEntry, kKey);
        ASSERT_TRUE(client);
        Closer closer{client};
        EXPECT_EQ(std::string(impl(client)->entryParams->getParam("ServerGroup").c_str()), c.group);
        Client::ErrorReason r = Client::ReasonUnknown;
        EXPECT_EQ(client->getConfigStatus(r), Client::ConfigReady);
        EXPECT_EQ(r, Client::ReasonSuccess);
        EXPECT_TRUE(client->isConfigReady());
        Client::ErrorReason cr = Client::ReasonUnknown;
        EXPECT_EQ(client->getClientStatus(cr), Client::StatusStopped);
    }
}

// The record's bytes as a Python struct model writes them: a leading codec byte 0, strings and
// the stream as a big-endian 32-bit length and the bytes, the doubles as IEEE big-endian, the
// times as 64-bit big-endian, the map as a count and its entries in the codec's key order
// (shorter keys first, then by bytes).
TEST(ClientStorage, EncodingEqualsAStructModelAndReadsBack)
{
    Client::ClientI::LocalStorage rec;
    rec.router = "Router/g:udp -h 1.2.3.4 -p 5";
    rec.entry = "AccountEntry:tcp -h 127.0.0.1 -p 9";
    rec.appkey = kKey;
    rec.routerState = Stream("\x00\x01\xff", 3);
    rec.appConfigs = {{"CC", "86"}, {"DomainId", "ENC(abc)"}, {"Z", ""}, {"\xc3\xa9t\xc3\xa9", "summer"}};
    rec.cc = "86";
    rec.accountEntry = "AccountEntry:sarc -h arc@AccountEntry -p 98;";
    rec.aliveEntry = "AccountAlive:sarc -h arc@AccountAlive -p 180;";
    rec.userEntry = "";
    rec.latitude = 31.25;
    rec.longitude = -121.5;
    rec.configTime = 1767000000123LL;
    rec.configFailTime = -5;
    rec.rateLimitRules = "oid:60:10;";
    Stream bytes = rec.encode();

    const char* program = R"(
import struct, sys
def s(b): return struct.pack('>i', len(b)) + b
m = {b'CC': b'86', b'DomainId': b'ENC(abc)', b'Z': b'', 'été'.encode(): b'summer'}
out = b'\x00'
out += s(b'Router/g:udp -h 1.2.3.4 -p 5') + s(b'AccountEntry:tcp -h 127.0.0.1 -p 9') + s(b'5f3a1c7e9b2d4f6a8c0e1b3d')
out += s(b'\x00\x01\xff')
out += struct.pack('>i', len(m))
for k in sorted(m, key=lambda k: (len(k), k)):
    out += s(k) + s(m[k])
out += s(b'86') + s(b'AccountEntry:sarc -h arc@AccountEntry -p 98;') + s(b'AccountAlive:sarc -h arc@AccountAlive -p 180;') + s(b'')
out += struct.pack('>d', 31.25) + struct.pack('>d', -121.5) + struct.pack('>q', 1767000000123) + struct.pack('>q', -5)
out += s(b'oid:60:10;')
sys.stdout.write(out.hex())
)";
    auto r = wexo::test::runPython(program, {});
    ASSERT_EQ(r.exitCode, 0);
    std::string hex;
    for (int i = 0; i < bytes.size(); ++i) {
        char b[3];
        snprintf(b, sizeof b, "%02x", static_cast<unsigned char>(bytes[i]));
        hex += b;
    }
    EXPECT_EQ(hex, r.out);

    Client::ClientI::LocalStorage back;
    ASSERT_TRUE(back.decode(bytes));
    EXPECT_EQ(back.encode(), bytes);
    EXPECT_EQ(back.appConfigs, rec.appConfigs);
    EXPECT_EQ(back.configFailTime, -5);

    // Cut anywhere, or with bytes behind it, the record does not read.
    for (int cut = 0; cut < bytes.size(); ++cut)
        EXPECT_FALSE(back.decode(Stream(bytes.getData(), cut))) << cut;
    std::string longer(reinterpret_cast<const char*>(bytes.getData()), bytes.size());
    longer += '\0';
    EXPECT_FALSE(back.decode(Stream(longer.data(), int(longer.size()))));
}

TEST(ClientStorage, RouterStateTextSwallowsFaults)
{
    Common::OputStreamPtr os = Common::OputStream::create(Common::StreamData);
    Common::IntStrMap m = {{7, "udp -h 1.1.1.1 -p 2"}, {-3, "b"}, {12, ""}};
    Common::__write_IntStrMap(os, m);
    Stream state = os->save();
    EXPECT_EQ(std::string(Client::routerInfoText(state).c_str()), "-3:b\r\n7:udp -h 1.1.1.1 -p 2\r\n12:\r\n");
    // A cut stream keeps the lines read before the fault; garbage gives nothing.
    Stream cut(state.getData(), state.size() - 3);
    EXPECT_EQ(std::string(Client::routerInfoText(cut).c_str()), "-3:b\r\n7:udp -h 1.1.1.1 -p 2\r\n");
    EXPECT_EQ(std::string(Client::routerInfoText(Stream("\x07zz", 3)).c_str()), "");
    EXPECT_EQ(std::string(Client::routerInfoText(Stream()).c_str()), "");
}

} // namespace
