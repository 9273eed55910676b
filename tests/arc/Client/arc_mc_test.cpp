// wexo:sanitize
// Media connections over the looping media session double: the argument checks, streams with
// and without the reliable channel 7 (the one-byte stream prefix both ways), the connect result
// once per start, the channel's reset and rate callbacks, the statistics text and its length,
// the close and the module teardown; stream callbacks calling back into the layer from threads.
#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "arc/Client/arc_mc.h"
#include "tests/arc/Client/arc_test_env.h"
#include "tests/support/media_session_loop/media_session_loop.h"

namespace arc_mc_test {

using arctest::ArcTest;
using wexo::test::MediaSessionLoop;
using wexo::test::waitFor;

std::mutex g_mu;
std::vector<Common::Handle<MediaSessionLoop>> g_sessions;

Common::Handle<Client::MediaSession> loopMaker(const Common::Handle<Client::Client>&,
                                               const Common::Handle<Client::MediaListener>& l)
{
    Common::Handle<MediaSessionLoop> s = new MediaSessionLoop(l);
    std::lock_guard<std::mutex> g(g_mu);
    g_sessions.push_back(s);
    return s.get();
}

Common::Handle<MediaSessionLoop> lastSession()
{
    std::lock_guard<std::mutex> g(g_mu);
    return g_sessions.empty() ? Common::Handle<MediaSessionLoop>() : g_sessions.back();
}

// What the callbacks heard, one line each.
std::mutex g_heardMu;
std::vector<std::string> g_heard;
void hear(const std::string& line)
{
    std::lock_guard<std::mutex> g(g_heardMu);
    g_heard.push_back(line);
}
std::vector<std::string> heard()
{
    std::lock_guard<std::mutex> g(g_heardMu);
    return g_heard;
}

void onRecv(uint32_t, uint32_t index, uintptr_t user, const uint8_t* data, uint32_t len)
{
    hear("recv " + std::to_string(index) + " " + std::to_string(user) + " " +
         std::string(reinterpret_cast<const char*>(data), len));
}
void onRecvOther(uint32_t, uint32_t index, uintptr_t, const uint8_t*, uint32_t len)
{
    hear("other " + std::to_string(index) + " " + std::to_string(len));
}
void onConn(uint32_t, uintptr_t user, uint32_t ok, const char* reason)
{
    hear("conn " + std::to_string(user) + " " + std::to_string(ok) + " " + (reason ? "text" : "null"));
}
void onReset(uint32_t, uint32_t index, uintptr_t user, int32_t v)
{
    hear("reset " + std::to_string(index) + " " + std::to_string(user) + " " + std::to_string(v));
}
void onKbps(uint32_t, uint32_t index, uintptr_t user, int32_t v)
{
    hear("kbps " + std::to_string(index) + " " + std::to_string(user) + " " + std::to_string(v));
}

class ArcMc : public ArcTest {
protected:
    void SetUp() override
    {
        ArcTest::SetUp();
        {
            std::lock_guard<std::mutex> g(g_mu);
            g_sessions.clear();
        }
        {
            std::lock_guard<std::mutex> g(g_heardMu);
            g_heard.clear();
        }
        startArc();
        Arc_McSetSessionMaker(loopMaker);
        Arc_CfgSetAcNetwork("Router:udp -h 127.0.0.1 -p 9;");
        Arc_CfgSetAcServer("AccountEntry:tcp -h 127.0.0.1 -p 9;");
        Arc_CfgSetAcAppKey("00112233445566778899aabb");
        ASSERT_EQ(Arc_AcOpen(), 0u);
    }
    void TearDown() override
    {
        ArcTest::TearDown();
        Arc_McSetSessionMaker(nullptr);
        std::lock_guard<std::mutex> g(g_mu);
        g_sessions.clear();
    }
    // A connection with stream 3 open, connected.
    uint32_t connected()
    {
        const uint32_t id = Arc_McOpen();
        EXPECT_NE(id, 0u);
        EXPECT_EQ(Arc_McAddStrmX(id, 3, onRecv, 33), 0u);
        lastSession()->setConnectMode(MediaSessionLoop::ConnectMode::AtOnce);
        EXPECT_EQ(Arc_McStart(id, "Endpoint:udp -h 127.0.0.1 -p 9;", "sess", onConn, 1), 0u);
        return id;
    }
};

TEST_F(ArcMc, ArgumentChecks)
{
    const uint32_t id = connected();
    const uint32_t idle = Arc_McOpen(); // never started
    ASSERT_EQ(Arc_McAddStrmX(idle, 3, onRecv, 0), 0u);
    std::vector<uint8_t> big(65536, 'x');
    struct Case {
        const char* name;
        uint32_t id, index;
        const uint8_t* data;
        uint32_t len;
        const char* log; // "" : no McSend line (the client's own threads log beside)
    };
    const Case cases[] = {
        {"index 7", id, 7, big.data(), 10, "McSend invalid type 7."},
        {"null data", id, 3, nullptr, 10, "McSend invalid data"},
        {"0 bytes", id, 3, big.data(), 0, "McSend invalid data"},
        {"65536 bytes", id, 3, big.data(), 65536, "McSend invalid data"},
        {"unknown id", id + 100, 3, big.data(), 10, "McSend invalid."},
        {"unopened slot", id, 2, big.data(), 10, "McSend invalid type 2."},
        {"not connected", idle, 3, big.data(), 10, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        log_.clear();
        EXPECT_EQ(Arc_McSend(c.id, c.index, c.data, c.len), 1u);
        if (*c.log)
            EXPECT_TRUE(logHas(c.log));
        else
            EXPECT_FALSE(logHas("McSend"));
    }
    EXPECT_EQ(lastSession()->sent().size(), 0u);
    EXPECT_EQ(Arc_McAddStrmX(id, 7, onRecv, 0), 1u);
    EXPECT_TRUE(logHas("McAddStrmX invalid type 7."));
    EXPECT_EQ(Arc_McAddStrmX(id, 4, nullptr, 0), 1u);
    EXPECT_TRUE(logHas("McAddStrmX null callback func."));
    EXPECT_EQ(Arc_McAddStrmX(id + 100, 4, onRecv, 0), 1u);
    EXPECT_TRUE(logHas("McAddStrmX invalid."));
    EXPECT_EQ(Arc_McRmvStrm(id, 9), 1u);
    EXPECT_EQ(Arc_McRudpEnable(id + 100, 1), 1u);
    EXPECT_EQ(Arc_McRudpSetProbe(id + 100, 4), 1u);
    EXPECT_TRUE(logHas("McRudpSetProbe invalid."));
    EXPECT_EQ(Arc_McRudpSetProbe(id, 4), 1u); // no real-time channel open
    EXPECT_TRUE(logHas("McRudpSetProbe 4."));
    EXPECT_EQ(Arc_McStart(id + 100, "x", "y", onConn, 0), 1u);
    // A refused send is a failure.
    lastSession()->setRefuseSend(true);
    const uint8_t one = 'a';
    EXPECT_EQ(Arc_McSend(idle, 3, &one, 1), 1u);
}

TEST_F(ArcMc, StreamsTravelPlainOrBehindTheirIndexOnChannelSeven)
{
    const uint32_t id = connected();
    Common::Handle<MediaSessionLoop> s = lastSession();
    const std::string hundred(100, 'h');
    const auto* p = reinterpret_cast<const uint8_t*>(hundred.data());
    ASSERT_EQ(Arc_McSend(id, 3, p, 100), 0u);
    ASSERT_EQ(s->sent().size(), 1u);
    EXPECT_EQ(s->sent()[0].kind, 's');
    EXPECT_EQ(s->sent()[0].id, 3);
    EXPECT_EQ(s->sent()[0].bytes, hundred);
    EXPECT_EQ(heard().back(), "recv 3 33 " + hundred);

    ASSERT_EQ(Arc_McRudpSetParms(id, 77, 0, 0, onReset, onKbps), 0u);
    ASSERT_EQ(Arc_McRudpEnable(id, 1), 0u);
    EXPECT_TRUE(logHas("McRudpEnable 1 enable RUDP."));
    EXPECT_EQ(s->calls().back(), "openReal 7 100 2000 0");
    // Probes: no gathering, and the ticks over the caller's bytes 4 to 7, behind the index byte.
    ASSERT_EQ(Arc_McRudpSetProbe(id, 4), 0u);
    EXPECT_EQ(s->calls()[s->calls().size() - 2], "setRealParam 7 FragTimeout 0");
    EXPECT_EQ(s->calls().back(), "setRealParam 7 SendTicksAt 5");
    EXPECT_EQ(Arc_McRudpSetProbe(id, 65532), 1u); // past the largest send
    ASSERT_EQ(Arc_McSend(id, 3, p, 100), 0u);
    ASSERT_EQ(s->sent().size(), 2u);
    EXPECT_EQ(s->sent()[1].kind, 'r');
    EXPECT_EQ(s->sent()[1].id, 7);
    EXPECT_EQ(s->sent()[1].bytes, "\x03" + hundred); // 101 bytes
    EXPECT_EQ(heard().back(), "recv 3 33 " + hundred);

    std::vector<uint8_t> max(65535, 'm');
    ASSERT_EQ(Arc_McSend(id, 3, max.data(), 65535), 0u);
    EXPECT_EQ(s->sent().back().bytes.size(), 65536u);

    // Data of the far side on channel 7: the first byte picks the stream.
    ASSERT_EQ(Arc_McAddStrmX(id, 5, onRecvOther, 0), 0u);
    s->receiveReal(7, std::string("\x05", 1) + "abc");
    EXPECT_EQ(heard().back(), "other 5 3");
    const size_t n = heard().size();
    for (const std::string& bad : {std::string("\x07zz", 3), std::string("\x08zz", 3), std::string("\x06zz", 3),
                                   std::string()})
        s->receiveReal(7, bad); // the channel itself, no stream, a closed stream, nothing
    EXPECT_EQ(heard().size(), n);

    s->resetReal(7, -4);
    s->wantKbps(7, 900);
    EXPECT_EQ(heard()[n], "reset 7 77 -4");
    EXPECT_EQ(heard()[n + 1], "kbps 7 77 900");

    ASSERT_EQ(Arc_McRudpEnable(id, 0), 0u);
    EXPECT_EQ(s->calls().back(), "closeReal 7");
    ASSERT_EQ(Arc_McSend(id, 3, p, 100), 0u);
    EXPECT_EQ(s->sent().back().kind, 's');

    s->setRefuseReal(true);
    EXPECT_EQ(Arc_McRudpEnable(id, 1), 1u);
    EXPECT_TRUE(logHas("McRudpSetParms open RUDP."));
}

TEST_F(ArcMc, ASecondAddKeepsTheFirstCallbackAndARemovedStreamHearsNothing)
{
    const uint32_t id = connected();
    EXPECT_EQ(Arc_McAddStrmX(id, 3, onRecvOther, 5), 1u);
    EXPECT_TRUE(logHas("McAddStrmX openstream already."));
    const uint8_t d[2] = {'o', 'k'};
    ASSERT_EQ(Arc_McSend(id, 3, d, 2), 0u);
    EXPECT_EQ(heard().back(), "recv 3 33 ok");
    ASSERT_EQ(Arc_McRmvStrm(id, 3), 0u);
    EXPECT_EQ(lastSession()->calls().back(), "closeStream 3");
    EXPECT_EQ(Arc_McSend(id, 3, d, 2), 1u);
    lastSession()->receiveStream(3, "late");
    EXPECT_EQ(heard().back(), "recv 3 33 ok");
    EXPECT_EQ(Arc_McAddStrmX(id, 3, onRecvOther, 5), 0u); // free again
}

TEST_F(ArcMc, OneConnectResultPerStart)
{
    const uint32_t id = Arc_McOpen();
    ASSERT_NE(id, 0u);
    ASSERT_EQ(Arc_McAddStrmX(id, 0, onRecv, 0), 0u);
    Common::Handle<MediaSessionLoop> s = lastSession();
    ASSERT_EQ(Arc_McStart(id, "Endpoint:tcp -h 127.0.0.1 -p 9;", "session text", onConn, 8), 0u);
    EXPECT_EQ(s->calls()[s->calls().size() - 2], "stopConnect");
    EXPECT_EQ(s->calls().back(), "connect Endpoint:tcp -h 127.0.0.1 -p 9; session text");
    EXPECT_TRUE(logHas("McConnect <CONNECTING>."));
    const uint8_t d = 1;
    EXPECT_EQ(Arc_McSend(id, 0, &d, 1), 1u);
    s->deliverConnect(false);
    s->deliverConnect(true); // no start waits for it
    EXPECT_EQ(heard(), std::vector<std::string>{"conn 8 0 text"});
    EXPECT_EQ(Arc_McSend(id, 0, &d, 1), 1u);

    ASSERT_EQ(Arc_McStart(id, "Endpoint:tcp -h 127.0.0.1 -p 9;", "again", onConn, 9), 0u);
    s->deliverConnect(true);
    s->deliverConnect(true);
    EXPECT_EQ(heard(), (std::vector<std::string>{"conn 8 0 text", "conn 9 1 text"}));
    EXPECT_EQ(Arc_McSend(id, 0, &d, 1), 0u);

    s->setConnectMode(MediaSessionLoop::ConnectMode::Refuse);
    EXPECT_EQ(Arc_McStart(id, "x", "y", onConn, 10), 1u);
    EXPECT_TRUE(logHas("McStart <CONNECTING>."));
    EXPECT_EQ(heard().size(), 3u); // the two results and the looped byte
}

TEST_F(ArcMc, StatisticsTextAndItsLength)
{
    const uint32_t id = connected();
    uint32_t len = 4;
    char small[4];
    EXPECT_EQ(Arc_GetSts(id, small, &len), 1u);
    const uint32_t need = len;
    ASSERT_GT(need, 4u);
    std::vector<char> buf(need);
    uint32_t exact = need;
    ASSERT_EQ(Arc_GetSts(id, buf.data(), &exact), 0u);
    EXPECT_EQ(exact, need);
    const std::string text(buf.data());
    EXPECT_EQ(text.size() + 1, need);
    EXPECT_EQ(text.substr(text.size() - 16), "\nloop statistics");
    uint32_t none = 100;
    EXPECT_EQ(Arc_GetSts(id + 100, buf.data(), &none), 1u);
    EXPECT_EQ(none, 0u);
    EXPECT_TRUE(logHas("GetSts invalid."));
}

TEST_F(ArcMc, CloseAndTheModuleTeardownCloseTheMediaSessions)
{
    const uint32_t id = connected();
    Common::Handle<MediaSessionLoop> first = lastSession();
    ASSERT_EQ(Arc_McRudpEnable(id, 1), 0u);
    Arc_McClose(id);
    EXPECT_TRUE(first->closed());
    const auto calls = first->calls();
    EXPECT_EQ(std::vector<std::string>(calls.end() - 3, calls.end()),
              (std::vector<std::string>{"closeReal 7", "closeStream 3", "close"}));
    EXPECT_EQ(Arc_McSend(id, 3, reinterpret_cast<const uint8_t*>("x"), 1), 1u);
    Arc_McClose(id);
    EXPECT_TRUE(logHas("McClose invalid."));

    connected();
    Common::Handle<MediaSessionLoop> second = lastSession();
    Arc_TaskStop();
    EXPECT_TRUE(second->closed());
}

TEST_F(ArcMc, NoConnectionWithoutASessionClient)
{
    Arc_AcClose();
    EXPECT_EQ(Arc_McOpen(), 0u);
    EXPECT_TRUE(logHas("McCreate invalid client."));
    EXPECT_TRUE(logHas("McOpen create session."));
}

// Stream callbacks that call back into the layer while other threads send, enable and disable
// the channel, and close.
int g_echoId = 0;
std::atomic<int> g_echoes{0};
void onEcho(uint32_t id, uint32_t index, uintptr_t, const uint8_t*, uint32_t)
{
    uint32_t len = 0;
    Arc_GetSts(id, nullptr, &len);
    if (index == 1) {
        const uint8_t b = 'e';
        Arc_McSend(id, 2, &b, 1);
    }
    ++g_echoes;
}

TEST_F(ArcMc, CallbacksCallTheLayerWhileThreadsSendAndClose)
{
    const uint32_t id = Arc_McOpen();
    ASSERT_NE(id, 0u);
    lastSession()->setConnectMode(MediaSessionLoop::ConnectMode::AtOnce);
    for (uint32_t i = 0; i < 3; ++i)
        ASSERT_EQ(Arc_McAddStrmX(id, i, onEcho, 0), 0u);
    ASSERT_EQ(Arc_McStart(id, "e", "s", nullptr, 0), 0u);
    g_echoes = 0;
    std::atomic<bool> stop{false};
    std::vector<std::thread> th;
    for (uint32_t t = 0; t < 3; ++t)
        th.emplace_back([&, t] {
            const uint8_t d[8] = {1, 2, 3, 4, 5, 6, 7, 8};
            while (!stop)
                Arc_McSend(id, t, d, sizeof d);
        });
    th.emplace_back([&] {
        while (!stop) {
            Arc_McRudpEnable(id, 1);
            Arc_McRudpEnable(id, 0);
        }
    });
    ASSERT_TRUE(waitFor([] { return g_echoes > 2000; }));
    Arc_McClose(id);
    stop = true;
    for (auto& t : th)
        t.join();
    EXPECT_EQ(Arc_McSend(id, 0, reinterpret_cast<const uint8_t*>("x"), 1), 1u);
}

} // namespace arc_mc_test
