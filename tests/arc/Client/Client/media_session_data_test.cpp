// Two media sessions through the local cloud service's media servers over "udp" and "tcp":
// payloads on every stream id, a file resumed at an offset (checked with sha256sum), real-time
// stream rates and an RPC connection carried over a slot.
#include <gtest/gtest.h>

#include <fstream>
#include <random>
#include <thread>

#include "tests/Common/CommonI/rpc_test_app.h"
#include "tests/arc/Client/Client/client_util.h"
#include "tests/arc/Client/Client/media_session_util.h"

namespace media_session_data_test {
namespace {

using namespace mediatest;
using Common::Connection;
using Common::ObjectAgent;

class MediaSessionPair : public ::testing::TestWithParam<const char*> {};

TEST_P(MediaSessionPair, PayloadsOfEverySizeOnEveryIdArriveOnce)
{
    SessionPair t(GetParam());
    ASSERT_TRUE(t.servers.started) << t.servers.why;
    ASSERT_TRUE(t.ok) << t.why;
    Handle<PayloadRecorder> got = new PayloadRecorder;
    for (int id = 0; id < 256; ++id) {
        ASSERT_TRUE(t.b.session->openStream(static_cast<unsigned char>(id), got.get()));
        ASSERT_TRUE(t.a.session->openStream(static_cast<unsigned char>(id), new PayloadRecorder));
    }
    // Sizes across the whole range: both ends, the split point and the rest spread by id.
    std::map<std::string, int> sent;
    std::mt19937 rng(7);
    for (int id = 0; id < 256; ++id) {
        int n = id == 0 ? 1 : id == 1 ? 1459 : id == 2 ? 1460 : id == 3 ? 2918 : 1 + static_cast<int>(rng() % 2918);
        std::string payload(static_cast<size_t>(n), '\0');
        for (auto& c : payload)
            c = static_cast<char>(rng());
        ASSERT_TRUE(t.a.session->sendStream(static_cast<unsigned char>(id), streamOf(payload))) << id;
        ++sent[std::string(1, static_cast<char>(id)) + payload];
        // A few in flight at a time: a datagram path drops what its buffers cannot hold.
        if (id % 8 == 7) {
            ASSERT_TRUE(waitFor([&] { return got->received() == id + 1; }, 10000)) << id;
        }
    }
    ASSERT_TRUE(waitFor([&] { return got->received() == 256; }, 10000));
    std::lock_guard<std::mutex> g(got->mu);
    EXPECT_EQ(got->got, sent);
    // Too large, and a slot nobody opened on the far side: refused or dropped, never delivered.
    EXPECT_FALSE(t.a.session->sendStream(9, streamOf(std::string(2919, 'x'))));
}

// A file listener over a file on disk: sends from it by offset, writes what it receives into it.
class FileSide : public Client::FileListener {
public:
    FileSide(const std::string& path, long long size) : _path(path), _size(size) {}
    void onSendData(long long offset, Stream& data) override
    {
        if (offset >= _size)
            return;
        std::ifstream f(_path, std::ios::binary);
        f.seekg(offset);
        std::string buf(static_cast<size_t>(std::min<long long>(65536, _size - offset)), '\0');
        f.read(&buf[0], static_cast<std::streamsize>(buf.size()));
        data.putTail(buf.data(), static_cast<int>(f.gcount()));
    }
    void onRecvData(long long offset, Stream& data) override
    {
        std::lock_guard<std::mutex> g(mu);
        std::fstream f(_path, std::ios::binary | std::ios::in | std::ios::out);
        f.seekp(offset);
        const std::string b = bytesOf(data);
        f.write(b.data(), static_cast<std::streamsize>(b.size()));
        received = std::max(received, offset + static_cast<long long>(b.size()));
    }
    void onConnectionClosed() override { ++closed; }
    long long got()
    {
        std::lock_guard<std::mutex> g(mu);
        return received;
    }
    std::mutex mu;
    long long received = 0;
    std::atomic<int> closed{0};

private:
    std::string _path;
    long long _size;
};

std::string sha256Of(const std::string& path)
{
    auto r = wexo::test::runOracle("sha256sum " + wexo::test::shellQuote(path));
    return r.exitCode == 0 ? r.out.substr(0, 64) : "sha256sum failed";
}

TEST_P(MediaSessionPair, FileResumedAtOneMebibyteCompletesTheCopy)
{
    SessionPair t(GetParam());
    ASSERT_TRUE(t.servers.started) << t.servers.why;
    ASSERT_TRUE(t.ok) << t.why;
    const long long size = 4 << 20, resume = 1 << 20;
    wexo::test::TempDir dir;
    const std::string src = dir.path() + "/src.bin", dst = dir.path() + "/dst.bin";
    {
        std::mt19937 rng(11);
        std::string data(static_cast<size_t>(size), '\0');
        for (auto& c : data)
            c = static_cast<char>(rng());
        std::ofstream(src, std::ios::binary).write(data.data(), size);
        // The copy already holds the first MiB, and nothing after it.
        std::string head = data.substr(0, static_cast<size_t>(resume)) + std::string(size - resume, '\0');
        std::ofstream(dst, std::ios::binary).write(head.data(), size);
    }
    Handle<FileSide> sender = new FileSide(src, size), receiver = new FileSide(dst, 0);
    ASSERT_TRUE(t.a.session->openFile(4, resume, sender.get(), false));
    ASSERT_TRUE(t.b.session->openFile(4, resume, receiver.get(), false));
    ASSERT_TRUE(waitFor([&] { return receiver->got() >= size; }, 60000)) << receiver->got();
    EXPECT_EQ(t.b.session->getFileRecvOffset(4), size);
    ASSERT_TRUE(waitFor([&] { return t.a.session->getFileSendOffset(4) == size; }, 10000));
    EXPECT_EQ(sha256Of(dst), sha256Of(src));
    // The slot holds a file stream, not a plain one, and an empty id none at all.
    EXPECT_FALSE(t.a.session->sendRealData(4, streamOf("x")));
    EXPECT_EQ(t.a.session->getFileSendOffset(5), -1);
    EXPECT_TRUE(t.a.session->isFileDisconnect(5));
    t.a.session->closeFile(4);
    EXPECT_EQ(t.a.session->getFileSendOffset(4), -1);
}

class RealSide : public Client::RealListener {
public:
    void onRecvData(Stream& data) override
    {
        std::lock_guard<std::mutex> g(mu);
        bytes += bytesOf(data);
    }
    void onStreamReset(int kbps) override
    {
        ++resets;
        want = kbps;
    }
    void onSendWantKbps(int kbps) override { want = kbps; }
    std::string got()
    {
        std::lock_guard<std::mutex> g(mu);
        return bytes;
    }
    std::mutex mu;
    std::string bytes;
    std::atomic<int> resets{0}, want{0};
};

// Slot 7 on both sides at 300 and 2000 kbps, as the ARC layer's real-time channel opens it.
bool openReal7(SessionPair& t, const Handle<RealSide>& ra, const Handle<RealSide>& rb)
{
    return t.a.session->openReal(7, 300, 2000, ra.get(), false) && t.b.session->openReal(7, 300, 2000, rb.get(), false);
}

TEST_P(MediaSessionPair, RealTimeStreamTakesItsRatesAndCarriesData)
{
    SessionPair t(GetParam());
    ASSERT_TRUE(t.servers.started) << t.servers.why;
    ASSERT_TRUE(t.ok) << t.why;
    Handle<RealSide> ra = new RealSide, rb = new RealSide;
    clienttest::ClientLog log;
    ASSERT_TRUE(openReal7(t, ra, rb));
    EXPECT_FALSE(t.a.session->openReal(7, 300, 2000, new RealSide, false));
    // Start, base and most, as the stream took them.
    EXPECT_EQ(log.count("kbps:300/0/2000"), 2);
    String v;
    ASSERT_TRUE(t.a.session->getStatistic("Stream.7.Set.BaseKbps", v));
    EXPECT_EQ(std::string(v.c_str()), "0");
    ASSERT_TRUE(t.a.session->getStatistic("Stream.7.Set.MaxKbps", v));
    EXPECT_EQ(std::string(v.c_str()), "2000");
    // The first wanted rate comes as a reset, within the range.
    ASSERT_TRUE(waitFor([&] { return ra->resets.load() > 0 && ra->want.load() > 0; }, 10000));
    EXPECT_LE(ra->want.load(), 2000);
    std::string sent;
    for (int i = 0; i < 20; ++i) {
        std::string chunk(500, static_cast<char>('a' + i));
        ASSERT_TRUE(waitFor([&] { return t.a.session->sendRealData(7, streamOf(chunk)); }, 5000)) << i;
        sent += chunk;
    }
    ASSERT_TRUE(waitFor([&] { return rb->got().size() >= sent.size(); }, 20000)) << rb->got().size();
    EXPECT_EQ(rb->got(), sent);
    EXPECT_FALSE(t.a.session->sendFileData(7, streamOf("x")));
}

// A burst of the ARC layer's 1,201-byte frames, far above the first wanted rate: once the queue's
// oldest frame is a second old the queue is stale media, dropped and reported with the wanted rate.
// What arrived is the burst's head, whole frames in order.
TEST_P(MediaSessionPair, RealTimeStreamDropsAStaleQueueAndSaysSo)
{
    SessionPair t(GetParam());
    ASSERT_TRUE(t.servers.started) << t.servers.why;
    ASSERT_TRUE(t.ok) << t.why;
    Handle<RealSide> ra = new RealSide, rb = new RealSide;
    ASSERT_TRUE(openReal7(t, ra, rb));
    // Two resets: the channel's start (0), then the first wanted rate.
    ASSERT_TRUE(waitFor([&] { return ra->resets.load() == 2 && ra->want.load() > 0; }, 10000));
    std::string sent;
    for (int i = 0; i < 60; ++i) {
        const std::string frame(1201, static_cast<char>('a' + i % 26));
        ASSERT_TRUE(t.a.session->sendRealData(7, streamOf(frame))) << i;
        sent += frame;
    }
    ASSERT_TRUE(waitFor([&] { return ra->resets.load() == 3; }, 10000)) << rb->got().size() / 1201;
    EXPECT_GT(ra->want.load(), 0);
    const std::string got = rb->got();
    EXPECT_GT(got.size(), 0u);
    EXPECT_LT(got.size(), sent.size());
    EXPECT_EQ(got.size() % 1201, 0u);
    EXPECT_TRUE(sent.compare(0, got.size(), got) == 0);
    // The stream goes on: frames sent at the wanted rate from then on all arrive, in order, after
    // the burst's head (which may have grown by frames already on their way).
    std::string more;
    Pacer pace;
    for (int i = 0; i < 30; ++i) {
        const std::string frame(1201, static_cast<char>('A' + i % 26));
        pace.wait(frame.size(), ra->want.load());
        ASSERT_TRUE(t.a.session->sendRealData(7, streamOf(frame))) << i;
        more += frame;
    }
    auto ends = [&] {
        const std::string all = rb->got();
        return all.size() >= more.size() && all.compare(all.size() - more.size(), more.size(), more) == 0;
    };
    ASSERT_TRUE(waitFor(ends, 20000)) << rb->got().size();
    const std::string all = rb->got();
    const size_t head = all.size() - more.size();
    EXPECT_EQ(head % 1201, 0u);
    EXPECT_TRUE(head < sent.size() && sent.compare(0, head, all, 0, head) == 0);
    EXPECT_EQ(ra->resets.load(), 3);
}

TEST_P(MediaSessionPair, RpcConnectionOverASlotCarriesEchoCalls)
{
    SessionPair t(GetParam());
    ASSERT_TRUE(t.servers.started) << t.servers.why;
    ASSERT_TRUE(t.ok) << t.why;
    Handle<Connection> ca = t.a.session->createConnection(5);
    Handle<Connection> cb = t.b.session->createConnection(5);
    ASSERT_TRUE(ca);
    ASSERT_TRUE(cb);
    EXPECT_FALSE(t.a.session->createConnection(5));
    Handle<rpctest::EchoServer> servant = new rpctest::EchoServer;
    cb->addServer("obj", servant.get());
    Handle<ObjectAgent> agent = ca->createAgent(String("obj"), false);
    ASSERT_TRUE(agent);
    agent->setRqstTimeout(20);
    for (int n : {1, 100, 1459, 1460, 2918, 2919, 10000, 65536, 300000}) {
        const Stream payload = rpctest::pattern(n, n);
        Stream echoed;
        std::string why;
        ASSERT_EQ(rpctest::syncEcho(agent, payload, echoed, Handle<Common::CallParams>(), &why), 0) << n << " " << why;
        ASSERT_EQ(echoed, payload) << n;
    }
    // Closing the carrier frees the slot.
    Handle<Common::NetSender> sender = ca->getSender();
    ASSERT_TRUE(sender);
    sender->close();
    Handle<Connection> again = t.a.session->createConnection(5);
    EXPECT_TRUE(again);
    if (again)
        again->release("done");
    ca->release("done");
    cb->release("done");
}

INSTANTIATE_TEST_SUITE_P(Protocols, MediaSessionPair, ::testing::Values("udp", "tcp"),
                         [](const ::testing::TestParamInfo<const char*>& i) { return std::string(i.param); });

} // namespace
} // namespace media_session_data_test

namespace media_session_threads_test {
namespace {

using namespace mediatest;

// Receive threads, sends on eight slots from eight threads on both sides, the tick, then
// stopConnect and close while the senders still run (the ThreadSanitizer build runs it).
TEST(MediaSessionThreads, SendsTickStopAndCloseTogether)
{
    SessionPair t("udp");
    ASSERT_TRUE(t.servers.started) << t.servers.why;
    ASSERT_TRUE(t.ok) << t.why;
    Handle<PayloadRecorder> ga = new PayloadRecorder, gb = new PayloadRecorder;
    for (int id = 0; id < 8; ++id) {
        ASSERT_TRUE(t.a.session->openStream(static_cast<unsigned char>(id), ga.get()));
        ASSERT_TRUE(t.b.session->openStream(static_cast<unsigned char>(id), gb.get()));
    }
    std::atomic<bool> stop{false};
    std::vector<std::thread> senders;
    for (int id = 0; id < 8; ++id)
        for (Client::MediaSession* s : {t.a.session.get(), t.b.session.get()})
            senders.emplace_back([&, id, s] {
                const Stream payload = streamOf(std::string(200 + id, static_cast<char>(id)));
                while (!stop.load()) {
                    s->sendStream(static_cast<unsigned char>(id), payload);
                    std::this_thread::sleep_for(std::chrono::milliseconds(1));
                }
            });
    ASSERT_TRUE(waitFor([&] { return ga->received() > 50 && gb->received() > 50; }, 20000));
    std::thread stopper([&] { t.a.session->stopConnect(); });
    std::thread closer([&] { t.b.session->close(); });
    t.a.session->closeStream(3);
    stopper.join();
    closer.join();
    EXPECT_FALSE(t.b.session->sendStream(1, streamOf("x")));
    EXPECT_FALSE(t.a.session->sendStream(1, streamOf("x")));
    stop = true;
    for (auto& s : senders)
        s.join();
    t.a.session->close();
}

} // namespace
} // namespace media_session_threads_test
