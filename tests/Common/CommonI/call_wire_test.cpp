// wexo:sanitize
// The data layer and the stream frame layout over a real framed TCP connection on loopback:
// compressed, fragmented and level-1 scrambled messages arrive whole, in order, unscrambled.
#include "Common/CommonI/CallData.h"
#include "Common/CommonI/StreamFrame.h"
#include "Common/Net.h"

#include <gtest/gtest.h>

#include <mutex>
#include <random>
#include <string>
#include <vector>

#include "tests/Common/CommonI/call_test_util.h"
#include "tests/support/test_support.h"

using namespace Common;
using namespace calltest;
using wexo::test::waitFor;

namespace {

// One end: data layer above the stream frame layout above a driver sender.
class WireEnd : public NetReceiver, public ConnectionData {
public:
    explicit WireEnd(int security) { _security = security; }
    bool __onSendFragData(Stream& m) override
    {
        // The frame is built inside m itself, so the send below passes on the encoded bytes; a
        // message that can't be encoded is reported as refused.
        if (!encode(m))
            return false;
        // A missing sender and a result of zero or less both count as refusal.
        return sender && sender->send(m) > 0;
    }
    bool encode(Stream& m) { return codec.encodeFrame(m, _security, getRand(0xFFFFFFFFu)); }
    void __recvCallData(int type, Stream& payload) override
    {
        // The type is stored with its DataZipped bit still set after unpacking, which lets the
        // test see that a body travelled compressed. A body that fails to unpack is recorded as a
        // close reason and not as a received message.
        if ((type & DataZipped) && !__unzipData(payload)) {
            __close("/unzip:1");
            return;
        }
        received.emplace_back(type, bytesOf(payload));
    }
    void __close(const String& reason) override { closes.push_back(reason.c_str()); }
    String getConnectInfo() override { return "wire"; }

    void recv(const unsigned char* data, int len) override
    {
        // mu guards decoding as well as received, so the codec state changes one message at a
        // time. __onSendFragData takes no lock itself, which is why the test holds client->mu
        // around its sends.
        std::lock_guard<std::mutex> g(mu);
        Stream out;
        if (codec.decodeMessage(Stream(data, len), _security, out) == StreamFrameCodec::RecvFrame)
            __recvNetData(out);
    }
    Handle<NetReceiver> recvConnection(const Handle<NetSender>& s) override
    {
        Handle<WireEnd> child = new WireEnd(_security);
        child->sender = s;
        // The child has its sender before it becomes visible through accepted, and accepted keeps
        // it alive after the local handle goes.
        std::lock_guard<std::mutex> g(mu);
        accepted = child;
        return child.get();
    }
    std::vector<std::pair<int, std::string>> snapshot()
    {
        std::lock_guard<std::mutex> g(mu);
        return received;
    }

    std::mutex mu;
    StreamFrameCodec codec;
    Handle<NetSender> sender;
    Handle<WireEnd> accepted;
    std::vector<std::pair<int, std::string>> received;
    std::vector<std::string> closes;
};

} // namespace

TEST(CallWire, ScrambledFragmentedCompressedOverLoopbackTcp)
{
    Handle<NetDriver> driver = NetDriver::create(64, 1);
    ASSERT_TRUE(driver);
    int port = wexo::test::freeLoopbackPort();
    Handle<WireEnd> server = new WireEnd(1);
    Handle<NetSender> listener = driver->listen("tcpp", "127.0.0.1", port, server.get(), false);
    ASSERT_TRUE(listener);
    Handle<WireEnd> client = new WireEnd(1);
    client->_zipThreshold = 1024;
    client->sender = driver->connect("tcpp", "", 0, "127.0.0.1", port, client.get(), false);
    ASSERT_TRUE(client->sender);

    std::mt19937 rng(9);
    // The third body starts empty here and is filled with 200000 random bytes below; random bytes
    // hardly compress, while the run of 300000 equal ones must arrive with DataZipped set.
    std::vector<std::string> bodies = {"x", std::string(300000, 'a'), std::string(), std::string(70000, '\0')};
    bodies[2].resize(200000);
    for (auto& c : bodies[2])
        c = static_cast<char>(rng());
    for (auto& c : bodies[3])
        c = static_cast<char>(rng());
    {
        std::lock_guard<std::mutex> g(client->mu);
        for (auto& b : bodies) {
            Stream s = streamOf(b);
            ASSERT_TRUE(client->__sendCallData(DataRequest, s));
        }
    }
    ASSERT_TRUE(waitFor([&] {
        Handle<WireEnd> a;
        {
            std::lock_guard<std::mutex> g(server->mu);
            // Copied under the server's lock; snapshot then takes the child's own lock, so the two
            // are not held together.
            a = server->accepted;
        }
        return a && a->snapshot().size() == bodies.size();
    }));
    Handle<WireEnd> peer = server->accepted;
    auto got = peer->snapshot();
    for (size_t i = 0; i < bodies.size(); ++i) {
        EXPECT_EQ(got[i].first & 0x0F, DataRequest);
        EXPECT_TRUE(got[i].second == bodies[i]) << i;
    }
    EXPECT_EQ(got[1].first, DataRequest | DataZipped);
    EXPECT_TRUE(peer->closes.empty());
    client->sender->close();
    listener->close();
    driver->shutdown();
}
