// wexo:sanitize
// The STUN association's bytes through a recording socket (no traffic): the request and its
// retransmissions on a fake clock, the 40-byte response, the attribute walk of responses, data
// passed on, and the listening receiver.
#include <gtest/gtest.h>

#include <mutex>
#include <vector>

#include "arc/Client/Stun/Stun.h"
#include "tests/support/forked.h"
#include "tests/support/stub_sender.h"
#include "tests/support/test_support.h"

namespace stun_conn_test {
namespace {

using Common::Handle;
using Common::Stream;
using Common::String;

typedef std::vector<unsigned char> Bytes;

// A socket that keeps what is sent and reports a scripted remote address.
class RecordingSender : public wexo::test::StubSender {
public:
    using StubSender::send;
    // Notes the packet and its tick together, so `sent[i]` left at `sentAt[i]`. A closed socket
    // still records the packet and then returns 0, so the tests can tell a refused send from one
    // that was never tried.
    int send(const unsigned char* data, int len) override
    {
        std::lock_guard<std::mutex> g(mu);
        sent.emplace_back(data, data + len);
        sentAt.push_back(Common::getCurTicks());
        return closed ? 0 : len;
    }
    // An empty `remoteHost` stands for a socket that can't tell its remote address: the result is
    // false, though both outputs are still written.
    bool getRemote(String& h, int& p) override
    {
        h = remoteHost.c_str();
        p = remotePort;
        return !remoteHost.empty();
    }
    // Returns a copy made under the lock. Callers take `all().back()`, which needs at least one
    // packet already sent.
    std::vector<Bytes> all()
    {
        std::lock_guard<std::mutex> g(mu);
        return sent;
    }
    std::mutex mu;
    std::vector<Bytes> sent;
    std::vector<unsigned> sentAt;
    // This address and port come back in the expected answer below as C0 A8 01 14 and C3 50
    // (0xC350 is 50000).
    std::string remoteHost = "192.168.1.20";
    int remotePort = 50000;
};

class Recorder : public Stun::StunListener {
public:
    void onBindRequest(const Handle<Stun::StunConn>&) override { ++requests; }
    void onBindReply(const Handle<Stun::StunConn>&, const String& h, int p) override
    {
        replies.emplace_back(h.c_str(), p);
    }
    void onRecvData(const Handle<Stun::StunConn>&, Stream& d) override
    {
        int n = 0;
        const unsigned char* p = d.getData(n, 0);
        data.emplace_back(p, p + n);
    }
    int requests = 0;
    std::vector<std::pair<std::string, int>> replies;
    std::vector<Bytes> data;
};

// Joins one association to a recording listener and socket on a fake clock. Nothing runs by
// itself: a test moves the clock, calls `schd()` and feeds datagrams by hand.
struct Fixture {
    Fixture()
    {
        // The tick source reads whichever clock is current, so the clock is made current before
        // the association can ask for the time.
        clock.makeCurrent();
        Common::setTickSource(&wexo::test::FakeClock::currentNowMs);
        listener = new Recorder;
        sender = new RecordingSender;
        conn = new Stun::StunConn(listener.get());
        conn->setSender(sender.get());
    }
    // The destructor body runs before the members go, so the tick source is taken away while the
    // clock still exists.
    ~Fixture() { Common::setTickSource(nullptr); }
    void feed(const Bytes& b) { conn->recv(b.data(), static_cast<int>(b.size())); }
    // A success response to the pending request with the given attributes.
    Bytes response(const Bytes& attributes)
    {
        // Reuses the last packet sent, so the cookie and transaction id match the pending request.
        // It must be a bare 20-byte request, so call `bindRequest()` first.
        Bytes r = sender->all().back();
        r[0] = 0x01;
        r[1] = 0x01;
        // The length counts the attributes without the 20-byte header, high byte first: one
        // address attribute of 12 bytes gives 00 0C.
        r[2] = static_cast<unsigned char>(attributes.size() >> 8);
        r[3] = static_cast<unsigned char>(attributes.size());
        r.insert(r.end(), attributes.begin(), attributes.end());
        return r;
    }
    wexo::test::FakeClock clock{5000};
    Handle<Recorder> listener;
    Handle<RecordingSender> sender;
    Handle<Stun::StunConn> conn;
};

TEST(StunConn, RequestIsTwentyBytesAndRepeatsAtHalfOneAndAHalfAndThreeSeconds)
{
    Fixture f;
    f.conn->bindRequest();
    // Steps of 10 ms carry the clock from 5000 to 11000. The sends fall 0, 500, 1500 and 3000 ms
    // after the start, and the remaining three seconds show that no fifth follows.
    for (int ms = 0; ms <= 6000; ms += 10) {
        f.conn->schd();
        f.clock.advanceMs(10);
    }
    auto sent = f.sender->all();
    ASSERT_EQ(sent.size(), 4u);
    EXPECT_EQ(f.sender->sentAt, (std::vector<unsigned>{5000, 5500, 6500, 8000}));
    const Bytes& r = sent[0];
    ASSERT_EQ(r.size(), 20u);
    // Type 0x0001, length zero and STUN's fixed cookie. The 12 bytes after them are the
    // transaction id, new for each request, so only the size check covers them here.
    EXPECT_EQ(Bytes(r.begin(), r.begin() + 8), (Bytes{0x00, 0x01, 0x00, 0x00, 0x21, 0x12, 0xA4, 0x42}));
    // Whole packets are compared, so a retransmission must also keep the transaction id.
    for (auto& s : sent)
        EXPECT_EQ(s, r);
    // A new request takes a new transaction id.
    f.conn->bindRequest();
    EXPECT_NE(f.sender->all().back(), r);
}

// Processes that start from one state (forked from this one: the same clock value, the same
// seed of Common::getRand, the same ids already drawn in this thread) never send one id twice:
// a guessable id lets an off-path sender forge the answer.
TEST(StunConn, TransactionIdsDifferAcrossProcessesStartedAlike)
{
    Fixture f;
    f.conn->bindRequest();
    const Bytes parent = f.sender->all().back();
    // Each child sends a further request on its inherited association. Its list already holds the
    // parent's packet, hence `back()`; the parent's own list doesn't change.
    auto ids = wexo::test::forkedOutputs(3, [&] {
        f.conn->bindRequest();
        const Bytes r = f.sender->all().back();
        return std::string(r.begin() + 8, r.end());
    });
    ids.push_back(std::string(parent.begin() + 8, parent.end()));
    for (size_t i = 0; i < ids.size(); ++i) {
        // The id is bytes 8 to 19. The size check also keeps empty or cut output of a child from
        // passing as a different id.
        ASSERT_EQ(ids[i].size(), 12u) << i;
        for (size_t j = 0; j < i; ++j)
            EXPECT_NE(ids[i], ids[j]) << i << " " << j;
    }
}

TEST(StunConn, AnyDatagramEndsTheRetransmission)
{
    Fixture f;
    f.conn->bindRequest();
    f.clock.advanceMs(500);
    f.conn->schd();
    ASSERT_EQ(f.sender->all().size(), 2u);
    f.feed({1, 2, 3, 4, 5, 6});
    // Ten seconds in steps of one pass the points at 1.5 s and 3 s where the next repeats would be
    // due.
    for (int i = 0; i < 10; ++i) {
        f.clock.advanceMs(1000);
        f.conn->schd();
    }
    EXPECT_EQ(f.sender->all().size(), 2u);
    // The six bytes went on as data.
    ASSERT_EQ(f.listener->data.size(), 1u);
    EXPECT_EQ(f.listener->data[0], (Bytes{1, 2, 3, 4, 5, 6}));
}

TEST(StunConn, RequestIsAnsweredWithTheRequesterAddressPlain)
{
    Fixture f;
    Bytes req = {0x00, 0x01, 0x00, 0x00, 0x21, 0x12, 0xA4, 0x42, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
    f.feed(req);
    auto sent = f.sender->all();
    ASSERT_EQ(sent.size(), 1u);
    // The length 0x14 is 20: 12 bytes for the address attribute and 8 for the 0x000D one. The
    // transaction id 1 to 12 is echoed, and the port and address stand as they are, without the
    // cookie XORed in.
    const Bytes expect = {0x01, 0x01, 0x00, 0x14, 0x21, 0x12, 0xA4, 0x42, 1,    2,    3,    4,    5,    6,
                          7,    8,    9,    10,   11,   12,   0x00, 0x20, 0x00, 0x08, 0x00, 0x01, 0xC3, 0x50,
                          0xC0, 0xA8, 0x01, 0x14, 0x00, 0x0D, 0x00, 0x04, 0x01, 0xE1, 0x33, 0x80};
    EXPECT_EQ(sent[0], expect);
    EXPECT_EQ(f.listener->requests, 1);
    EXPECT_TRUE(f.listener->data.empty());
    // A requester that does not read as IPv4 gets nothing and is not reported.
    for (const char* host : {"::1", "1.2.3", "1.2.3.256", "1.2.3.4x", ""}) {
        // The empty host makes `getRemote` fail. The others are returned as valid, so it is the
        // reading of the text that must turn them down.
        f.sender->remoteHost = host;
        f.feed(req);
    }
    EXPECT_EQ(f.sender->all().size(), 1u);
    EXPECT_EQ(f.listener->requests, 1);
}

TEST(StunConn, ResponsesAreWalkedForTheFirstAddress)
{
    struct Case {
        const char* name;
        Bytes attributes;
        // Empty when the response must report no address.
        std::vector<std::pair<std::string, int>> replies;
    } cases[] = {
        {"mapped address", {0x00, 0x01, 0x00, 0x08, 0x00, 0x01, 0x1F, 0x90, 0x0A, 0x00, 0x00, 0x02}, {{"10.0.0.2", 8080}}},
        {"0x0020 read plain", {0x00, 0x20, 0x00, 0x08, 0x00, 0x01, 0xC3, 0x50, 0xC0, 0xA8, 0x01, 0x14},
         {{"192.168.1.20", 50000}}},
        // A 5-byte SOFTWARE text has three bytes of padding before the next attribute.
        {"software first",
         {0x80, 0x22, 0x00, 0x05, 'w', 'e', 'x', 'o', '1', 0, 0, 0, 0x00, 0x01, 0x00, 0x08, 0x00, 0x01, 0x1F, 0x90, 0x0A,
          0x00, 0x00, 0x02},
         {{"10.0.0.2", 8080}}},
        {"lifetime then address",
         {0x00, 0x0D, 0x00, 0x04, 0x01, 0xE1, 0x33, 0x80, 0x00, 0x20, 0x00, 0x08, 0x00, 0x01, 0x00, 0x50, 0x7F, 0x00,
          0x00, 0x01},
         {{"127.0.0.1", 80}}},
        {"IPv6 family skipped", {0x00, 0x01, 0x00, 0x08, 0x00, 0x02, 0x1F, 0x90, 0x0A, 0x00, 0x00, 0x02}, {}},
        {"wrong length", {0x00, 0x01, 0x00, 0x0C, 0x00, 0x01, 0x1F, 0x90, 0x0A, 0x00, 0x00, 0x02, 0, 0, 0, 0}, {}},
        {"cut address", {0x00, 0x01, 0x00, 0x08, 0x00, 0x01, 0x1F, 0x90, 0x0A}, {}},
        {"huge length", {0x80, 0x22, 0xFF, 0xFF, 0x00, 0x01, 0x00, 0x08}, {}},
        {"no attributes", {}, {}},
    };
    // Attributes are padded to four bytes: the 5-byte text takes 8 after its 4-byte head, so the
    // next attribute starts at offset 12. The huge length claims 65535 bytes where 4 follow, and
    // the walk has to stop there.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Fixture f;
        f.conn->bindRequest();
        f.feed(f.response(c.attributes));
        EXPECT_EQ(f.listener->replies, c.replies);
        // A response that matches the request is used up even when it holds no usable address; it
        // never goes on as data.
        EXPECT_TRUE(f.listener->data.empty());
        EXPECT_EQ(f.conn->retries(), 0u);
    }
}

TEST(StunConn, StrayResponsesAndClosedAssociationsAreDropped)
{
    Fixture f;
    f.conn->bindRequest();
    Bytes r = f.response({0x00, 0x01, 0x00, 0x08, 0x00, 0x01, 0x1F, 0x90, 0x0A, 0x00, 0x00, 0x02});
    Bytes other = r;
    // Changes the last byte of the transaction id, so the response answers no pending request. It
    // is dropped, not passed on: the data count of 2 below comes from the next two datagrams
    // alone.
    other[19] ^= 1;
    f.feed(other);
    EXPECT_TRUE(f.listener->replies.empty());
    // Other STUN types and short ones are data.
    Bytes indication = r;
    // The type becomes 0x0111, neither the request 0x0001 nor the success response 0x0101.
    indication[1] = 0x11;
    f.feed(indication);
    // One byte short of a full header, so it counts as data although its type and cookie fit.
    f.feed(Bytes(r.begin(), r.begin() + 19));
    EXPECT_EQ(f.listener->data.size(), 2u);
    f.conn->close();
    EXPECT_TRUE(f.sender->closed);
    f.feed(r);
    f.conn->bindRequest();
    EXPECT_TRUE(f.listener->replies.empty());
    // The socket records sends even when closed, so a count still at 1 shows that `bindRequest()`
    // after the close never reached it.
    EXPECT_EQ(f.sender->all().size(), 1u);
    EXPECT_FALSE(f.conn->sendData(Stream("x", 1)));
}

TEST(StunConn, WithoutSocketNothingHappensAndSendDataReportsTheSocket)
{
    Fixture f;
    // Shares the listener but has no socket, so what it receives must not show up in the
    // listener's data.
    Handle<Stun::StunConn> bare = new Stun::StunConn(f.listener.get());
    bare->bindRequest();
    Bytes six = {1, 2, 3, 4, 5, 6};
    bare->recv(six.data(), 6);
    EXPECT_FALSE(bare->sendData(Stream("x", 1)));
    EXPECT_TRUE(f.listener->data.empty());
    EXPECT_TRUE(f.conn->sendData(Stream("abc", 3)));
    EXPECT_EQ(f.sender->all().back(), (Bytes{'a', 'b', 'c'}));
    // Only the socket is closed here, not the association: its send returns 0, which `sendData`
    // reports as false.
    f.sender->closed = true;
    EXPECT_FALSE(f.conn->sendData(Stream("abc", 3)));
    // The socket is given once: the receive threads use it without a copy of its handle.
    Handle<RecordingSender> other = new RecordingSender;
    f.conn->setSender(other.get());
    EXPECT_EQ(f.conn->sender().get(), static_cast<Common::NetSender*>(f.sender.get()));
    // An empty handle doesn't use up the one chance to give a socket, so the next call still takes
    // effect.
    bare->setSender(Handle<Common::NetSender>());
    bare->setSender(other.get());
    EXPECT_TRUE(bare->sendData(Stream("x", 1)));
    EXPECT_EQ(other->all().size(), 1u);
}

TEST(StunListen, EachNewRemoteGetsAnAssociationOfTheListener)
{
    Fixture f;
    Handle<Stun::StunListen> listen = new Stun::StunListen(f.listener.get());
    Handle<RecordingSender> peer = new RecordingSender;
    // The association comes back with the peer's socket already set, so a request fed to it is
    // answered through that socket and reported to the shared listener.
    Handle<Common::NetReceiver> r = listen->recvConnection(peer.get());
    Handle<Stun::StunConn> c = r.dynamicCast<Stun::StunConn>();
    ASSERT_TRUE(c);
    EXPECT_EQ(c->sender().get(), static_cast<Common::NetSender*>(peer.get()));
    Bytes req = {0x00, 0x01, 0x00, 0x00, 0x21, 0x12, 0xA4, 0x42, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
    c->recv(req.data(), 20);
    EXPECT_EQ(peer->all().size(), 1u);
    EXPECT_EQ(f.listener->requests, 1);
    listen->drop();
    // After `drop()` a new remote gets an empty handle.
    EXPECT_FALSE(listen->recvConnection(peer.get()));
}

} // namespace
} // namespace stun_conn_test
