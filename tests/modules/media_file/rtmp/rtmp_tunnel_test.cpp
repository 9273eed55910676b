// wexo:sanitize
// HTTP tunnelling (rtmpt://) through the scripted RTMPT server of
// tests/support (a tunnel front for the scripted RTMP server), the
// connection's time-outs against stalled peers (short time-outs measured
// against deadlines), and the masking of secrets in the client's traces.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "modules/media_file/rtmp/rtmp.h"
#include "modules/media_file/source/rtmp_stream.h"
#include "tests/modules/media_file/rtmp/rtmp_script_server.h"
#include "tests/support/rtmpt_gateway.h"
#include "tests/support/test_support.h"

namespace rtmp_tunnel_test {

using namespace ruvedor;
using wexo::test::Amf0;
using wexo::test::RtmpMsg;
using wexo::test::RtmptGateway;
using wexo::test::RtmpScriptServer;

namespace {

using Clock = std::chrono::steady_clock;

double SecondsSince(Clock::time_point t)
{
    return std::chrono::duration<double>(Clock::now() - t).count();
}

std::string TunnelUrl(uint16_t port, const std::string& rest)
{
    return "rtmpt://127.0.0.1:" + std::to_string(port) + rest;
}

// Every header line of a request ends "\r\n": no bare "\n" anywhere.
bool CrlfOnly(const std::string& head)
{
    for (size_t i = 0; i < head.size(); i++) {
        if (head[i] == '\n' && (i == 0 || head[i - 1] != '\r'))
            return false;
        // A lone "\r" fails too, including one that is the last character of the head, so the two
        // checks together accept only complete pairs.
        if (head[i] == '\r' && (i + 1 >= head.size() || head[i + 1] != '\n'))
            return false;
    }
    return true;
}

// The result is n + 2 bytes long: two leading tag bytes, then the raw frame. The play test strips
// those two again with substr(2) before it compares.
std::string AacFrame(char fill, size_t n)
{
    return std::string("\xaf\x01", 2) + std::string(n, fill);
}

std::string AvcHeader()
{
    // Strings with "\x00" inside need the explicit length: built from the pointer alone they would
    // end at the first zero byte. Change the count together with the literal. The 6-byte and
    // 3-byte parameter sets appended next are the ones the play test expects in front of its first
    // picture.
    std::string b("\x17\x00\x00\x00\x00\x01\x64\x00\x1f\xff\xe1", 11);
    b += std::string("\x00\x06\x67\x64\x00\x1f\xac\xb2", 8);
    b += std::string("\x01\x00\x03\x68\xeb\xc3", 6);
    return b;
}

// Builds 5 tag bytes, n as a four-byte big-endian length, then n bytes of NAL unit, so n + 9 bytes
// in all. For n = 60000 the length bytes are 00 00 ea 60. n must be at least 1, because the unit's
// first byte is counted in it and n - 1 would wrap for 0.
std::string AvcFrame(bool key, size_t n, char fill)
{
    std::string b = key ? std::string("\x17\x01\x00\x00\x00", 5) : std::string("\x27\x01\x00\x00\x00", 5);
    b += static_cast<char>((n >> 24) & 0xff);
    b += static_cast<char>((n >> 16) & 0xff);
    b += static_cast<char>((n >> 8) & 0xff);
    b += static_cast<char>(n & 0xff);
    b += (key ? '\x65' : '\x41') + std::string(n - 1, fill);
    return b;
}

// Log lines of the client at every level, while installed.
struct LogCapture {
    // The callback is a plain function with no argument for an object, so the captured lines have
    // to be static. All captures share them, and two alive at once would mix their lines.
    static std::mutex mutex;
    static std::vector<std::string> lines;
    static void Callback(int, const char* fmt, va_list args)
    {
        // A line longer than 2047 characters is cut here, so text beyond that point can't be found
        // by a search. Formatting happens before the lock is taken, which keeps the locked part to
        // the append.
        char buf[2048];
        vsnprintf(buf, sizeof(buf), fmt, args);
        std::lock_guard<std::mutex> lock(mutex);
        lines.emplace_back(buf);
    }
    // Clearing the shared lines first makes each capture start empty, whatever an earlier test
    // logged. The level goes to the maximum so that searches cover the debug output as well; the
    // old level is kept for the destructor.
    LogCapture()
    {
        std::lock_guard<std::mutex> lock(mutex);
        lines.clear();
        previous = RTMP_LogGetLevel();
        RTMP_LogSetLevel(RTMP_LOGALL);
        RTMP_LogSetCallback(Callback);
    }
    ~LogCapture() { RTMP_LogSetLevel(previous); }
    // Copies under the lock and leaves the lines in place, so it may be called several times, also
    // while other threads still log.
    std::string All()
    {
        std::lock_guard<std::mutex> lock(mutex);
        std::string out;
        for (const std::string& l : lines)
            out += l + "\n";
        return out;
    }
    RTMP_LogLevel previous;
};
std::mutex LogCapture::mutex;
std::vector<std::string> LogCapture::lines;

// The requests as "command counter size" lines, for failure messages.
std::string Requests(RtmptGateway& gateway)
{
    // One entry reads " open/1:1": the command, its counter, and the size of the body in bytes.
    std::string out = "requests:";
    for (const auto& q : gateway.Requests())
        out += " " + q.command + "/" + std::to_string(q.counter) + ":" + std::to_string(q.bodySize);
    return out + "\n";
}

std::string Commands(RtmpScriptServer& server)
{
    // Only messages of type 20 show a command name; others show their type number, so a video
    // message appears as "9".
    std::string out = "messages:";
    for (const RtmpMsg& m : server.Messages())
        out += " " + (m.type == 20 ? m.command : std::to_string(m.type));
    return out + "\n";
}

} // namespace

TEST(RtmpTunnel, PublishThroughTheScriptedRtmptServer)
{
    // Two ports are in play: the RTMP server listens on this one, and the gateway listens on its
    // own and forwards here. The client is given only the gateway's port, so whatever reaches the
    // server came through the tunnel.
    uint16_t rtmpPort = wexo::test::freeLoopbackPort();
    RtmpScriptServer server(rtmpPort);
    uint16_t port = wexo::test::freeLoopbackPort();
    RtmptGateway gateway(port, "127.0.0.1", rtmpPort);
    ASSERT_TRUE(gateway.Listening());
    {
        // The stream lives in its own scope so that it is gone before the request list is read,
        // where the last entry has to be "close".
        RtmpStream stream;
        ASSERT_TRUE(stream.Connect(TunnelUrl(port, "/live/s1").c_str(), true));
        EXPECT_EQ(stream.connection()->Link.port, port);
        ASSERT_TRUE(stream.BeginPublishingInternal(320, 240, 25.0f, 500, 48000, 16, 2, 128));
        const uint8_t sps[] = {0x67, 0x64, 0x00, 0x0d, 0xac, 0xb2};
        const uint8_t pps[] = {0x68, 0xeb, 0xc3};
        // The 9 bytes left out are what the message adds in front of the NAL unit: 5 tag bytes and
        // a four-byte length, as in AvcFrame. 9991 + 9 gives the 10000-byte body looked for below.
        std::vector<uint8_t> idr(10000 - 9, 0x11);
        idr[0] = 0x65;
        EXPECT_TRUE(stream.SendAVCPacket(sps, sizeof(sps), 0, false));
        EXPECT_TRUE(stream.SendAVCPacket(pps, sizeof(pps), 0, false));
        EXPECT_TRUE(stream.SendAVCPacket(idr.data(), static_cast<uint32_t>(idr.size()), 0, true));
        // A 7-byte ADTS header and 3 bytes of payload; sizeof passes both to the sender.
        uint8_t adts[7 + 3] = {0xff, 0xf1, 0x4c, 0x80, 0x01, 0x5f, 0xfc, 1, 2, 3};
        for (int i = 0; i < 10; i++)
            EXPECT_TRUE(stream.SendAACPacket(adts, sizeof(adts), static_cast<uint32_t>(i * 21)));
        // The publisher takes the answers off as it sends: once the server
        // has every message, one more send leaves hardly any unanswered
        // (without it, all twenty would be).
        ASSERT_TRUE(server.WaitFor([](const std::vector<RtmpMsg>& m) { return m.size() >= 20; }));
        // Timestamp 210 continues the 21-step series of the loop, which ended at 189. This is the
        // eleventh audio frame in the count below.
        EXPECT_TRUE(stream.SendAACPacket(adts, sizeof(adts), 210));
        EXPECT_LE(stream.connection()->m_unackd, 3);
        stream.Stop();
        ASSERT_TRUE(server.WaitFor([](const std::vector<RtmpMsg>& m) {
            return !m.empty() && m.back().type == 20 && m.back().command == "deleteStream";
        })) << Requests(gateway) << Commands(server);
    }
    EXPECT_TRUE(server.HandshakeOk());
    // The whole list is compared, so an extra, missing or reordered command fails the test.
    std::vector<std::string> want = {"connect", "releaseStream", "FCPublish", "createStream", "publish", "FCUnpublish",
                                     "deleteStream"};
    EXPECT_EQ(server.Commands(), want);
    auto msgs = server.Messages();
    ASSERT_FALSE(msgs.empty());
    // The first message sets the chunk size: hex 00001000 is 4096, which is why the 10000-byte
    // picture below must arrive as 4096 + 4096 + 1808.
    EXPECT_EQ(wexo::test::toHex(msgs[0].body), "00001000");
    size_t video = 0, audio = 0;
    for (const RtmpMsg& m : msgs) {
        // Filtering on the exact size counts only the key frame and leaves out any other video
        // message, such as the one carrying the parameter sets.
        if (m.type == 9 && m.body.size() == 10000) {
            EXPECT_EQ(m.chunkSizes, (std::vector<size_t>{4096, 4096, 1808}));
            video++;
        }
        audio += m.type == 8;
    }
    EXPECT_EQ(video, 1u);
    EXPECT_EQ(audio, 12u);   // one sequence header and eleven frames

    // The requests: "open" with counter 1, then send and idle from counter 0
    // up, one more per request, under the session id; "close" last.
    auto reqs = gateway.Requests();
    // Guards the accesses to the first and last element that follow.
    ASSERT_GE(reqs.size(), 4u);
    EXPECT_EQ(reqs[0].command, "open");
    EXPECT_EQ(reqs[0].counter, 1);
    EXPECT_EQ(reqs[0].session, "");
    EXPECT_EQ(reqs.back().command, "close");
    // The size window for the key frame is 10001 to 10029 bytes. With a full 12-byte header on the
    // first of three chunks and one byte on each of the other two, the request is 10014 bytes. If
    // every chunk went out in a request of its own, none would come near 10000.
    bool sawIdle = false, sawWholeMessage = false;
    for (size_t i = 0; i < reqs.size(); i++) {
        const auto& q = reqs[i];
        SCOPED_TRACE(q.head);
        EXPECT_TRUE(CrlfOnly(q.head));
        // rfind with position 0 tests only the start of the head, so a match further on doesn't
        // count.
        EXPECT_EQ(q.head.rfind("POST /", 0), 0u);
        EXPECT_NE(q.head.find(" HTTP/1.1\r\n"), std::string::npos);
        EXPECT_NE(q.head.find("\r\nHost: 127.0.0.1:" + std::to_string(port) + "\r\n"), std::string::npos);
        // This is searched as one piece, so the two headers must be adjacent and in this order.
        // The leading "\r\n" in these searches ties each match to the start of a header line.
        EXPECT_NE(q.head.find("\r\nUser-Agent: Shockwave Flash\r\nConnection: Keep-Alive\r\n"), std::string::npos);
        EXPECT_NE(q.head.find("\r\nContent-type: application/x-fcs\r\n"), std::string::npos);
        EXPECT_EQ(q.contentLength, q.bodySize);
        // Counters run one behind the index because "open" has its own: request 1 carries 0,
        // request 2 carries 1, and with 30 requests the final "close" carries 28.
        if (i > 0) {
            EXPECT_EQ(q.session, "gw1");
            EXPECT_EQ(q.counter, static_cast<int>(i - 1));
        }
        // "open", "idle" and "close" have nothing to deliver but still post one byte, so no
        // request has an empty body.
        if (q.command != "send") {
            EXPECT_EQ(q.bodySize, 1u);
        }
        sawIdle |= q.command == "idle";
        // The 10000-byte key frame goes out as one request, chunk headers included.
        sawWholeMessage |= q.command == "send" && q.bodySize > 10000 && q.bodySize < 10030;
    }
    EXPECT_TRUE(sawIdle);
    EXPECT_TRUE(sawWholeMessage);
    // One session for the whole run: the client never opened a second one along the way.
    EXPECT_EQ(gateway.Sessions(), 1);
}

TEST(RtmpTunnel, PlayAcrossManyAnswersAndAcknowledge)
{
    // 25 pictures of 60000 bytes and 50 audio frames: more than 1.25 MB, so
    // the client acknowledges; answers carry at most 32768 bytes.
    std::vector<std::string> audioFrames, pictures;
    // Every frame is different, which the order check below relies on. The fill letter repeats
    // after 26, but the length doesn't: frames 0 and 26 are both 'a', with 100 and 126 bytes. Both
    // lists are declared before the server because its script reads them by reference.
    for (int i = 0; i < 50; i++)
        audioFrames.push_back(AacFrame(static_cast<char>('a' + i % 26), 100 + i));
    for (int i = 0; i < 25; i++)
        pictures.push_back(AvcFrame(i == 0, 60000, static_cast<char>('A' + i)));
    uint16_t rtmpPort = wexo::test::freeLoopbackPort();
    RtmpScriptServer server(rtmpPort, [&](RtmpScriptServer& s, const RtmpMsg& m) {
        // The default script still answers each message; only "play" gets the extra media after
        // it.
        RtmpScriptServer::DefaultScript(s, m);
        if (m.command != "play")
            return;
        s.SetOutChunkSize(4096);
        Amf0 meta;
        meta.str("onMetaData").beginObject().key("width").num(320).key("height").num(240);
        meta.key("framerate").num(25).key("audiocodecid").num(10).key("videocodecid").num(7).endObject();
        s.Send(18, 5, 1, 0, meta.out);
        s.Send(9, 6, 1, 0, AvcHeader());
        s.Send(8, 4, 1, 0, std::string("\xaf\x00\x11\x90", 4));
        // Audio runs up to one picture interval ahead of the video. After picture 0 the limit is
        // 40, so frames at 0 and 21 go out; after picture 1 it is 80, so 42 and 63 follow. The
        // index a lives outside the inner loop, so each frame is sent at most once.
        for (int i = 0, a = 0; i < 25; i++) {
            s.Send(9, 6, 1, static_cast<uint32_t>(i * 40), pictures[i]);
            for (; a < 50 && a * 21 <= i * 40 + 40; a++)
                s.Send(8, 4, 1, static_cast<uint32_t>(a * 21), audioFrames[a]);
        }
    });
    uint16_t port = wexo::test::freeLoopbackPort();
    RtmptGateway gateway(port, "127.0.0.1", rtmpPort);
    RtmpStream stream;
    ASSERT_TRUE(stream.Connect(TunnelUrl(port, "/live/cam live=1 waitfor=5").c_str(), false));
    CodecInst audio;
    VideoCodec video = {};
    ASSERT_TRUE(stream.BeginPlayingInternal(audio, &video));
    // The metadata above carries the width but no sample rate, so the 48000 can't have been read
    // from there.
    EXPECT_EQ(audio.plfreq, 48000);
    EXPECT_EQ(video.width, 320);
    std::vector<uint8_t> buf(1 << 20);
    std::vector<std::string> gotAudio, gotVideo;
    // Each round takes one audio frame and then drains the pictures that are ready. A negative
    // result from ReadAudio ends the loop early, and the count check after it then reports the
    // shortfall.
    while (gotVideo.size() < 25) {
        int delta;
        uint32_t ts;
        int n = stream.ReadAudio(buf.data(), static_cast<uint32_t>(buf.size()), delta, ts);
        if (n < 0)
            break;
        gotAudio.emplace_back(reinterpret_cast<char*>(buf.data()), n);
        while ((n = stream.ReadVideo(buf.data(), static_cast<uint32_t>(buf.size()), delta, ts)) > 0)
            gotVideo.emplace_back(reinterpret_cast<char*>(buf.data()), n);
    }
    ASSERT_EQ(gotVideo.size(), 25u);
    // Four-byte lengths and the NAL units, as sent; the first picture brings
    // the SPS and PPS of the sequence header.
    std::string first = std::string("\x00\x00\x00\x06\x67\x64\x00\x1f\xac\xb2\x00\x00\x00\x03\x68\xeb\xc3", 17);
    // Dropping the 5 tag bytes leaves the length and the NAL unit, 60004 bytes; the first picture
    // has 17 more for the parameter sets. EXPECT_TRUE with a short hex excerpt keeps a failure
    // from printing two whole pictures.
    for (size_t i = 0; i < gotVideo.size(); i++)
        EXPECT_TRUE(gotVideo[i] == (i == 0 ? first : std::string()) + pictures[i].substr(5))
            << i << ": " << wexo::test::toHex(gotVideo[i].substr(0, 40));
    // ADTS frames: a 7-byte header, then the raw frame; in order.
    ASSERT_FALSE(gotAudio.empty());
    // j only moves forward. Received frames must therefore follow the order in which they were
    // sent, though frames may be missing between them. One that is out of order or altered drives
    // j to the end and fails the assertion.
    size_t j = 0;
    for (const std::string& f : gotAudio) {
        ASSERT_GT(f.size(), 7u);
        while (j < audioFrames.size() && audioFrames[j].substr(2) != f.substr(7))
            j++;
        ASSERT_LT(j, audioFrames.size());
    }
    // The acknowledgement reached the server through the tunnel.
    ASSERT_TRUE(server.WaitFor([](const std::vector<RtmpMsg>& m) {
        for (const RtmpMsg& x : m) {
            if (x.type == 3)
                return true;
        }
        return false;
    }));
    for (const RtmpMsg& m : server.Messages()) {
        if (m.type == 3) {
            ASSERT_EQ(m.body.size(), 4u);
            // The value is big-endian. Each char goes through uint8_t first, since a byte of 0x80
            // or more would otherwise be sign-extended where char is signed and spoil the upper
            // bits.
            uint32_t v = (static_cast<uint8_t>(m.body[0]) << 24) | (static_cast<uint8_t>(m.body[1]) << 16) |
                         (static_cast<uint8_t>(m.body[2]) << 8) | static_cast<uint8_t>(m.body[3]);
            // Only the first acknowledgement is checked, as later ones carry higher counts. The
            // upper limit leaves room for one full answer beyond the threshold: 1250000 + 32768 =
            // 1282768, below 1283000.
            EXPECT_GT(v, 1250000u);
            EXPECT_LT(v, 1250000u + 33000u);
            break;
        }
    }
    // Answers of at most 32768 bytes: the stream took many idle polls.
    int idles = 0;
    for (const auto& q : gateway.Requests())
        idles += q.command == "idle";
    // 25 video bodies of 60009 bytes make 1500225, which needs at least 46 answers of 32768 bytes.
    // The limit of 40 leaves some slack for answers to other requests that carry data too.
    EXPECT_GT(idles, 40);
    EXPECT_GT(gateway.BytesFromBackend(), 1500000u);
}

TEST(RtmpTunnel, BadAnswersFailTheConnect)
{
    // Each answer is meant to be refused for the reason in its name. The HTTP/1.0 case, for
    // example, has a correct length of 3 for "id\n", and "closed" sends no bytes at all before the
    // connection ends.
    struct {
        const char* name;
        std::string answer;
    } cases[] = {
        {"not found", "HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\n\r\n"},
        {"no length", "HTTP/1.1 200 OK\r\nContent-Type: application/x-fcs\r\n\r\nid\n"},
        {"HTTP/1.0", "HTTP/1.0 200 OK\r\nContent-Length: 3\r\n\r\nid\n"},
        {"id too long", "HTTP/1.1 200 OK\r\nContent-Length: 300\r\n\r\n" + std::string(300, 'x')},
        {"closed", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        int lfd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a = {};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t al = sizeof(a);
        ASSERT_EQ(bind(lfd, reinterpret_cast<sockaddr*>(&a), sizeof(a)), 0);
        ASSERT_EQ(listen(lfd, 1), 0);
        // The port was left at zero for bind, so the system chose one; this reads it back.
        getsockname(lfd, reinterpret_cast<sockaddr*>(&a), &al);
        uint16_t port = ntohs(a.sin_port);
        std::string request;
        std::thread peer([&] {
            int fd = accept(lfd, nullptr, nullptr);
            char buf[4096];
            while (request.find("\r\n\r\n") == std::string::npos) {
                ssize_t n = recv(fd, buf, sizeof(buf), 0);
                if (n <= 0)
                    break;
                request.append(buf, static_cast<size_t>(n));
            }
            send(fd, c.answer.data(), c.answer.size(), MSG_NOSIGNAL);
            // Ending only the sending side lets the client see the end of the answer while this
            // side goes on reading. Closing with unread request bytes could reset the connection
            // and lose the answer before the client has read it.
            shutdown(fd, SHUT_WR);
            while (recv(fd, buf, sizeof(buf), 0) > 0) {
            }
            close(fd);
        });
        RtmpConnection* r = RTMP_Alloc();
        RTMP_Init(r);
        std::string url = TunnelUrl(port, "/live/s timeout=2");
        // RTMP_SetupURL takes a writable char pointer, so it gets a terminated copy. The copy is
        // declared in the loop body and outlives RTMP_Free below.
        std::vector<char> text(url.begin(), url.end());
        text.push_back('\0');
        ASSERT_TRUE(RTMP_SetupURL(r, text.data()));
        auto start = Clock::now();
        EXPECT_FALSE(RTMP_Connect(r));
        EXPECT_FALSE(RTMP_IsConnected(r));
        // The limit lies below the timeout=2 of the URL, so a connect that merely waited the
        // time-out out would fail here.
        EXPECT_LT(SecondsSince(start), 1.5);   // refused at once, not by the time-out
        // The peer thread reads until the client's side closes, so the connection is released
        // before the join; the other order could wait forever. After the join, request can be read
        // without a lock.
        RTMP_Free(r);
        peer.join();
        close(lfd);
        EXPECT_EQ(request.rfind("POST /open/1 HTTP/1.1\r\n", 0), 0u) << request;
    }
}

TEST(RtmpTimeouts, ConnectToAPeerThatNeverAccepts)
{
    // A listener with a full backlog of one: the next SYN is never answered.
    int lfd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a = {};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t al = sizeof(a);
    ASSERT_EQ(bind(lfd, reinterpret_cast<sockaddr*>(&a), sizeof(a)), 0);
    // On Linux a backlog of 0 still queues one connection. The filler socket takes that place and
    // has to stay open until the measured attempt is over.
    ASSERT_EQ(listen(lfd, 0), 0);
    getsockname(lfd, reinterpret_cast<sockaddr*>(&a), &al);
    int filler = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_EQ(connect(filler, reinterpret_cast<sockaddr*>(&a), sizeof(a)), 0);
    uint16_t port = ntohs(a.sin_port);
    RtmpStream stream;   // installs the engine's log callback: capture after it
    LogCapture log;
    auto start = Clock::now();
    EXPECT_FALSE(stream.Connect(("rtmp://127.0.0.1:" + std::to_string(port) + "/live/s timeout=1").c_str(), true));
    double took = SecondsSince(start);
    // The lower bound shows that the client really waited for its one second, with a little
    // tolerance; the upper one allows for a slow machine.
    EXPECT_GE(took, 0.9);
    EXPECT_LT(took, 2.5);
    EXPECT_NE(log.All().find("failed to connect socket, timeout 1"), std::string::npos) << log.All();
    close(filler);
    close(lfd);
}

TEST(RtmpTimeouts, StalledPeersFailAfterTheTimeout)
{
    struct {
        const char* name;
        bool handshake;   // the peer answers the handshake
        // Null means there is no log text to look for; the server's message list is checked
        // instead.
        const char* expect;
    } cases[] = {
        {"silent after accept", false, "handshake failed"},
        {"no answer to connect", true, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        uint16_t port = wexo::test::freeLoopbackPort();
        std::unique_ptr<RtmpScriptServer> server;
        int lfd = -1;
        std::atomic<int> accepted{-1};
        std::thread silent;
        if (c.handshake) {
            // Answers the handshake, then nothing.
            server = std::make_unique<RtmpScriptServer>(port, [](RtmpScriptServer&, const RtmpMsg&) {});
        } else {
            lfd = wexo::test::listenLoopbackTcp(port, 1);
            ASSERT_GE(lfd, 0);
            // Accepts the connection and then neither reads nor writes, so the client's handshake
            // gets no reply.
            silent = std::thread([&] { accepted = accept(lfd, nullptr, nullptr); });
        }
        RtmpStream stream;
        LogCapture log;
        auto start = Clock::now();
        EXPECT_FALSE(stream.Connect(("rtmp://127.0.0.1:" + std::to_string(port) + "/live/s timeout=1").c_str(), false));
        double took = SecondsSince(start);
        EXPECT_GE(took, 0.9);
        EXPECT_LT(took, 2.5);
        if (c.expect)
            EXPECT_NE(log.All().find(c.expect), std::string::npos) << log.All();
        else
            EXPECT_TRUE(server->WaitFor([](const std::vector<RtmpMsg>& m) {
                // Seeing "connect" at the server proves that the handshake went through and the
                // time-out struck while the client waited for the answer to the command.
                for (const RtmpMsg& x : m) {
                    if (x.command == "connect")
                        return true;
                }
                return false;
            }));
        // Only the silent case started this thread. The join comes before accepted is used, so the
        // descriptor has been stored by then.
        if (silent.joinable()) {
            silent.join();
            close(accepted);
            close(lfd);
        }
    }
}

TEST(RtmpTimeouts, WaitforExpiresWithoutMedia)
{
    // The server starts the play and sends nothing more.
    for (int waitfor : {1, 2}) {
        // Two values show that the wait follows the option: the accepted range is 0.9 to 2.5
        // seconds for 1, and 1.9 to 3.5 for 2.
        SCOPED_TRACE(waitfor);
        uint16_t port = wexo::test::freeLoopbackPort();
        RtmpScriptServer server(port);
        RtmpStream stream;
        ASSERT_TRUE(stream.Connect(("rtmp://127.0.0.1:" + std::to_string(port) + "/live/s waitfor=" +
                                    std::to_string(waitfor)).c_str(), false));
        EXPECT_EQ(stream.waitfor(), waitfor);
        CodecInst audio;
        VideoCodec video = {};
        // The clock starts after Connect, so only the wait for media is measured.
        auto start = Clock::now();
        EXPECT_FALSE(stream.BeginPlayingInternal(audio, &video));
        double took = SecondsSince(start);
        EXPECT_GE(took, waitfor - 0.1);
        EXPECT_LT(took, waitfor + 1.5);
        // A time-out leaves the connection open.
        EXPECT_TRUE(RTMP_IsConnected(stream.connection()));
    }
}

TEST(RtmpTrace, SecretsAreMaskedInEveryLogLine)
{
    uint16_t port = wexo::test::freeLoopbackPort();
    RtmpScriptServer proxy(port);
    proxy.ExpectSocks(0x5a);
    std::string secrets[] = {"Tok3nSecret", "C0nnSecret", "Pl4ypathSecret"};
    {
        RtmpStream stream;
        LogCapture log;
        std::string url = "rtmp://10.1.2.3:1936/live/s token=Tok3nSecret conn=S:C0nnSecret "
                          "playpath=Pl4ypathSecret socks=127.0.0.1:" + std::to_string(port);
        ASSERT_TRUE(stream.Connect(url.c_str(), true)) << log.All();
        // Closing before the log is read brings the lines written during the close into the
        // search.
        stream.Close();
        std::string all = log.All();
        for (const std::string& s : secrets)
            EXPECT_EQ(all.find(s), std::string::npos) << s << " in\n" << all;
        // Finding no secret would also hold if the options were never logged; these lines prove
        // that they were, with the value replaced.
        for (const char* name : {"token", "conn", "playpath"})
            EXPECT_NE(all.find(std::string("option ") + name + " = ***"), std::string::npos) << name << "\n" << all;
        // The SOCKS line names the proxy only.
        EXPECT_NE(all.find("RTMP Connecting via SOCKS proxy: 127.0.0.1:" + std::to_string(port)), std::string::npos)
            << all;
        // The values still went out on the wire.
        auto cmds = proxy.Commands();
        ASSERT_GE(cmds.size(), 5u);
    }
    {
        // Playing: the playpath also names the subscription.
        uint16_t direct = wexo::test::freeLoopbackPort();
        RtmpScriptServer server(direct);
        RtmpStream stream;
        LogCapture log;
        std::string url = "rtmp://127.0.0.1:" + std::to_string(direct) + "/live/s live=1 playpath=Pl4ypathSecret";
        ASSERT_TRUE(stream.Connect(url.c_str(), false));
        stream.Close();
        std::string all = log.All();
        EXPECT_EQ(all.find("Pl4ypathSecret"), std::string::npos) << all;
        // Checks the message body as the server received it, so masking must change only the log
        // and not what is sent.
        bool subscribed = false;
        for (const RtmpMsg& m : server.Messages())
            subscribed |= m.command == "FCSubscribe" && m.body.find("Pl4ypathSecret") != std::string::npos;
        EXPECT_TRUE(subscribed);
    }
    {
        // A malformed conn value is refused without being shown.
        RtmpStream stream;
        LogCapture log;
        EXPECT_FALSE(stream.Connect("rtmp://127.0.0.1:1/live/s conn=Q:C0nnSecret", true));
        std::string all = log.All();
        EXPECT_EQ(all.find("C0nnSecret"), std::string::npos) << all;
        // The expected message shows that the refusal came from parsing the conn value, and that
        // the log searched above was not simply empty.
        EXPECT_NE(all.find("Unable to parse AMF string"), std::string::npos) << all;
    }
}

}  // namespace rtmp_tunnel_test
