// wexo:sanitize
// The RTMP client's connection and command layer, and RtmpStream's wire
// behaviour, against a scripted server on loopback that parses chunks with
// its own reader.
#include "modules/media_file/rtmp/rtmp.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include "modules/media_file/source/rtmp_stream.h"
#include "tests/modules/media_file/rtmp/rtmp_script_server.h"
#include "tests/support/test_support.h"

namespace rtmp_test {

using namespace ruvedor;
using wexo::test::Amf0;
using wexo::test::RtmpMsg;
using wexo::test::RtmpScriptServer;

namespace {

// Checks the client from three sides. Chunk tests put one end of a socket pair straight into an
// RtmpConnection and compare raw bytes; command tests let RtmpStream::Connect talk to an
// RtmpScriptServer and then look at its recorded messages; the last test has tshark dissect a
// whole session. Expected bytes are written out as literals, not built with the client's own code.
// This list collects error lines while Capture is installed, and tests clear it before they count
// on it.
std::vector<std::string> g_errors;

// Log callback that keeps messages at error level or more severe and cuts them to 511 characters.
void Capture(int level, const char* fmt, va_list args)
{
    if (level > RTMP_LOGERROR)
        return;
    char buf[512];
    vsnprintf(buf, sizeof(buf), fmt, args);
    g_errors.emplace_back(buf);
}

// Copies by length, because an AVal points into a larger text and need not end in a zero. A null
// value becomes an empty string.
std::string S(const AVal& v)
{
    return v.av_val ? std::string(v.av_val, v.av_len) : std::string();
}

// A connection whose socket is one end of a socket pair; the test holds the other.
struct PairedConnection {
    RtmpConnection* r;
    int peer;
    PairedConnection()
    {
        r = RTMP_Alloc();
        RTMP_Init(r);
        int sv[2];
        socketpair(AF_UNIX, SOCK_STREAM, 0, sv);
        // Setting the socket by hand skips connect and handshake, so a test starts directly at the
        // chunk layer.
        r->m_sb.sb_socket = sv[0];
        peer = sv[1];
        // With a 2 s limit on both ends, missing bytes make a test fail instead of hang.
        struct timeval tv = {2, 0};
        setsockopt(sv[0], SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof(tv));
        setsockopt(sv[1], SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof(tv));
    }
    ~PairedConnection()
    {
        RTMP_Free(r);
        close(peer);
    }
    // Collects partial reads until n bytes are there. On timeout or close it returns what came, so
    // a comparison with the full text fails.
    std::string ReadPeer(size_t n)
    {
        std::string out(n, '\0');
        size_t got = 0;
        while (got < n) {
            ssize_t k = recv(peer, out.data() + got, n - got, 0);
            if (k <= 0)
                break;
            got += static_cast<size_t>(k);
        }
        out.resize(got);
        return out;
    }
    void WritePeer(const std::string& s) { send(peer, s.data(), s.size(), MSG_NOSIGNAL); }
};

std::string Url(uint16_t port, const std::string& rest)
{
    return "rtmp://127.0.0.1:" + std::to_string(port) + rest;
}

} // namespace

TEST(RtmpUrl, ParseTable)
{
    // Port 0 stands for "none given" and also for one out of range, such as 70000. The app takes
    // at most three path parts, so a/b/c/d/e splits into a/b/c and d/e. An unknown scheme falls
    // back to plain RTMP, but a missing "://" or host is an error.
    struct {
        const char* url;
        bool ok;
        int protocol;
        const char* host;
        unsigned port;
        const char* app;
        const char* playpath;
    } cases[] = {
        {"rtmp://host/live/cam1", true, RTMP_PROTOCOL_RTMP, "host", 0, "live", "cam1"},
        {"rtmp://host/app/inst/cam1", true, RTMP_PROTOCOL_RTMP, "host", 0, "app/inst", "cam1"},
        {"rtmp://host/a/b/c/d/e", true, RTMP_PROTOCOL_RTMP, "host", 0, "a/b/c", "d/e"},
        {"rtmp://host/vod/movie.mp4", true, RTMP_PROTOCOL_RTMP, "host", 0, "vod", "mp4:movie"},
        {"rtmp://host/vod/song.mp3", true, RTMP_PROTOCOL_RTMP, "host", 0, "vod", "mp3:song"},
        {"rtmp://host/vod/clip.flv", true, RTMP_PROTOCOL_RTMP, "host", 0, "vod", "clip"},
        {"rtmp://host/vod/mp4:clip.mp4", true, RTMP_PROTOCOL_RTMP, "host", 0, "vod", "mp4:clip.mp4"},
        {"rtmp://host/vod/a%20b", true, RTMP_PROTOCOL_RTMP, "host", 0, "vod", "a b"},
        {"rtmp://host/ondemand/x/y", true, RTMP_PROTOCOL_RTMP, "host", 0, "ondemand", "x/y"},
        {"RTMPT://host:8080/app/s", true, RTMP_PROTOCOL_RTMPT, "host", 8080, "app", "s"},
        {"rtmps://host/app/s", true, RTMP_PROTOCOL_RTMPS, "host", 0, "app", "s"},
        {"rtmp://[2001:db8::1]:1936/live/a", true, RTMP_PROTOCOL_RTMP, "[2001:db8::1]", 1936, "live", "a"},
        {"rtmp://host:70000/live/a", true, RTMP_PROTOCOL_RTMP, "host", 0, "live", "a"},
        {"rtmp://host", true, RTMP_PROTOCOL_RTMP, "host", 0, "", ""},
        {"foo://host/app/s", true, RTMP_PROTOCOL_RTMP, "host", 0, "app", "s"},
        {"host/app/s", false, 0, "", 0, "", ""},
        {"rtmp://", false, 0, "", 0, "", ""},
        {"rtmp:///app", false, 0, "", 0, "", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.url);
        // -5 and 99 match no expected value, so a field that the parser leaves unset shows up.
        int protocol = -5;
        AVal host, playpath, app;
        unsigned port = 99;
        bool ok = RTMP_ParseURL(c.url, &protocol, &host, &port, &playpath, &app);
        EXPECT_EQ(ok, c.ok);
        // After a failed parse the outputs are not looked at and nothing is freed.
        if (!ok)
            continue;
        EXPECT_EQ(protocol, c.protocol);
        EXPECT_EQ(S(host), c.host);
        EXPECT_EQ(port, c.port);
        EXPECT_EQ(S(app), c.app);
        EXPECT_EQ(S(playpath), c.playpath);
        // The play path is a separate allocation that the caller frees: results such as
        // "mp4:movie" for movie.mp4 don't occur in the URL itself.
        free(playpath.av_val);
    }
}

TEST(RtmpUrl, SetupDefaultsOptionsAndFailures)
{
    // Without a port the scheme decides: 1935, 80 or 443. tcUrl is the URL up to the app without
    // the options, unless the tcUrl option replaces it. The failing rows are an unknown option, a
    // cut-off escape, an object closed without being opened and an unknown conn type.
    struct {
        const char* url;
        bool ok;
        unsigned port;
        int family;
        const char* tcUrl;
    } cases[] = {
        {"rtmp://h/live/s", true, 1935, AF_INET, "rtmp://h/live"},
        {"rtmpt://h/live/s", true, 80, AF_INET, "rtmpt://h/live"},
        {"rtmps://h/live/s", true, 443, AF_INET, "rtmps://h/live"},
        {"rtmp://[::1]:1936/live/s", true, 1936, AF_INET6, "rtmp://[::1]:1936/live"},
        {"rtmp://h/live/s live=1 buffer=0x10 timeout=010 token=a\\20b", true, 1935, AF_INET, "rtmp://h/live"},
        {"rtmp://h/live/s tcUrl=rtmp://other/x", true, 1935, AF_INET, "rtmp://other/x"},
        {"rtmp://h/live/s bogus=1", false, 0, 0, ""},
        {"rtmp://h/live/s token=a\\2", false, 0, 0, ""},
        {"rtmp://h/live/s conn=O:0", false, 0, 0, ""},
        {"rtmp://h/live/s conn=X:1", false, 0, 0, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.url);
        g_errors.clear();
        RTMP_LogSetCallback(Capture);
        RtmpConnection* r = RTMP_Alloc();
        RTMP_Init(r);
        // A writable copy that lives until after RTMP_Free, since link fields may point into the
        // text.
        std::string url = c.url;
        bool ok = RTMP_SetupURL(r, url.data());
        EXPECT_EQ(ok, c.ok);
        if (ok) {
            EXPECT_EQ(r->Link.port, c.port);
            EXPECT_EQ(r->Link.family, c.family);
            EXPECT_EQ(S(r->Link.tcUrl), c.tcUrl);
        }
        RTMP_Free(r);
        // Takes the callback out again, so that later log lines don't land in g_errors.
        RTMP_LogSetCallback(nullptr);
    }
    // Option values and the list of valid options after an unknown one.
    RtmpConnection* r = RTMP_Alloc();
    RTMP_Init(r);
    // Numbers follow C prefixes: 0x10 is 16 and 010 is octal 8. "\20" is a hex escape for a blank.
    // conn=O:1 opens an object, NS:k:v adds a named string to it, O:0 closes it, and B:1 then
    // lands beside it.
    std::string url = "rtmp://h/live/s live=YES buffer=0x10 timeout=010 token=a\\20b conn=O:1 conn=NS:k:v conn=O:0 conn=B:1";
    ASSERT_TRUE(RTMP_SetupURL(r, url.data()));
    EXPECT_TRUE(r->Link.lFlags & RTMP_LF_LIVE);
    EXPECT_EQ(r->m_nBufferMS, 16);
    EXPECT_EQ(r->Link.timeout, 8);
    EXPECT_EQ(S(r->Link.token), "a b");
    // Two top-level extras, the object and the boolean; the object holds the one property k.
    ASSERT_EQ(r->Link.extras.o_num, 2);
    EXPECT_EQ(r->Link.extras.o_props[0].p_vu.p_object.o_num, 1);
    RTMP_Free(r);
    g_errors.clear();
    RTMP_LogSetCallback(Capture);
    r = RTMP_Alloc();
    RTMP_Init(r);
    url = "rtmp://h/live/s nope=1";
    EXPECT_FALSE(RTMP_SetupURL(r, url.data()));
    RTMP_LogSetCallback(nullptr);
    RTMP_Free(r);
    // Asserted, not just expected, because the next lines index into the list.
    ASSERT_EQ(g_errors.size(), 20u);
    EXPECT_EQ(g_errors[0], "Unknown option nope");
    EXPECT_EQ(g_errors[1], "Valid RTMP options are:\n");
    EXPECT_EQ(g_errors[2], "     socks string   Use the specified SOCKS proxy\n");
    EXPECT_EQ(g_errors[10], "  playlist boolean  Set playlist before play command\n");
}

TEST(RtmpChunks, BasicHeadersExtendedTimestampsAndSplitting)
{
    // Stream ids from 64 need longer basic headers: 70 is 00 and 70 - 64 = 06; 400 is 01 and 400 -
    // 64 = 0x150, low byte first. A timestamp from 0xffffff up puts ffffff into the 3-byte field
    // and the real value behind the header.
    struct {
        int csid;
        uint32_t ts;
        uint32_t size;
        const char* headerHex;   // first chunk header
    } cases[] = {
        {3, 0, 4, "03" "000000" "000004" "14" "00000000"},
        {70, 0, 4, "0006" "000000" "000004" "14" "00000000"},
        {400, 0, 4, "015001" "000000" "000004" "14" "00000000"},
        {5, 0x01000000, 4, "05" "ffffff" "000004" "14" "00000000" "01000000"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.csid);
        PairedConnection pc;
        // RTMP_SendPacket builds the chunk header in the bytes just ahead of m_body, so the buffer
        // needs that room in front.
        std::vector<char> buf(RTMP_MAX_HEADER_SIZE + c.size, 'x');
        RTMPPacket p = {};
        p.m_nChannel = c.csid;
        p.m_packetType = RTMP_PACKET_TYPE_INVOKE;
        p.m_nTimeStamp = c.ts;
        p.m_body = buf.data() + RTMP_MAX_HEADER_SIZE;
        p.m_nBodySize = c.size;
        ASSERT_TRUE(RTMP_SendPacket(pc.r, &p, 0));
        std::string h = c.headerHex;
        // Two hex digits make one byte, hence h.size() / 2 header bytes before the body.
        std::string wire = pc.ReadPeer(h.size() / 2 + c.size);
        EXPECT_EQ(wexo::test::toHex(wire.substr(0, h.size() / 2)), h);
    }
    // 10000 bytes: 4096, 4096 and 1808 with one-byte format-3 headers between.
    PairedConnection pc;
    std::vector<char> buf(RTMP_MAX_HEADER_SIZE + 10000);
    for (size_t i = 0; i < 10000; i++)
        buf[RTMP_MAX_HEADER_SIZE + i] = static_cast<char>(i);
    RTMPPacket p = {};
    p.m_nChannel = 4;
    p.m_packetType = RTMP_PACKET_TYPE_VIDEO;
    p.m_body = buf.data() + RTMP_MAX_HEADER_SIZE;
    p.m_nBodySize = 10000;
    ASSERT_TRUE(RTMP_SendPacket(pc.r, &p, 0));
    // A 12-byte first header, the body and two one-byte headers between the chunks.
    std::string wire = pc.ReadPeer(12 + 10000 + 2);
    ASSERT_EQ(wire.size(), 12u + 10000 + 2);
    // 0xc4 is format 3 in the top two bits and chunk stream 4 below.
    EXPECT_EQ(static_cast<uint8_t>(wire[12 + 4096]), 0xc4);
    EXPECT_EQ(static_cast<uint8_t>(wire[12 + 4096 + 1 + 4096]), 0xc4);
    EXPECT_EQ(wire.substr(12, 4096), std::string(p.m_body, 4096));
    // Skips the first header and two chunks of 4096 bytes with their one-byte headers, which leads
    // to body offset 8192.
    EXPECT_EQ(wire.substr(12 + 4097 + 4097), std::string(p.m_body + 8192, 1808));

    // Header compression on one chunk stream: same size and type -> format 2,
    // same delta again -> format 3.
    for (uint32_t ts : {100u, 140u, 180u}) {
        // Set anew for each message, because sending may lower it to a smaller format. The first
        // one here stays at format 1, as its size differs from the 10000 bytes before.
        p.m_headerType = RTMP_PACKET_SIZE_MEDIUM;
        p.m_nTimeStamp = ts;
        p.m_nBodySize = 10;
        ASSERT_TRUE(RTMP_SendPacket(pc.r, &p, 0));
    }
    // Three messages with headers of 8, 4 and 1 bytes; the second therefore starts at 8 + 10 = 18
    // and the third at 18 + 4 + 10 = 32.
    std::string next = pc.ReadPeer(8 + 10 + 4 + 10 + 1 + 10);
    EXPECT_EQ(wexo::test::toHex(next.substr(0, 8)), "44" "000064" "00000a" "09");   // delta 100 from 0
    EXPECT_EQ(wexo::test::toHex(next.substr(18, 4)), "84" "000028");                 // delta 40
    EXPECT_EQ(wexo::test::toHex(next.substr(32, 1)), "c4");                          // delta 40 again
}

TEST(RtmpChunks, ReaderAssemblesInterleavedChunksAndTimestamps)
{
    PairedConnection pc;
    std::string bytes;
    // Server chunk size 100, then a 250-byte video message on cs 6 interleaved
    // with an audio message on cs 70, then a format-2 delta, an extended
    // timestamp, and a format-3 message repeating the delta.
    bytes += std::string("\x02\x00\x00\x00\x00\x00\x04\x01\x00\x00\x00\x00\x00\x00\x00\x64", 16);
    std::string video(250, 'v');
    // Time 0x3e8 = 1000, length 0xfa = 250, type 9, stream 1. The explicit lengths in these lines
    // are needed because the literals contain zero bytes.
    bytes += std::string("\x06\x00\x03\xe8\x00\x00\xfa\x09\x01\x00\x00\x00", 12) + video.substr(0, 100);
    // 00 06 is the two-byte form of chunk stream 70. The message arrives while the video is a
    // third done, so the reader has to keep both states apart.
    bytes += std::string("\x00\x06\x00\x00\x0a\x00\x00\x03\x08\x01\x00\x00\x00", 13) + "aaa";
    bytes += std::string("\xc6", 1) + video.substr(100, 100);
    bytes += std::string("\xc6", 1) + video.substr(200);
    // The audio stream stood at 10, so delta 20 gives 30, and the format 3 message after it gives
    // 50. Length and type carry over from the first audio message.
    bytes += std::string("\x80\x06\x00\x00\x14", 5) + "bbb";   // format 2, delta 20
    bytes += std::string("\xc0\x06", 2) + "ccc";                // format 3: delta 20 again
    // The field ffffff announces four more bytes, and these hold the timestamp 0x02000000.
    bytes += std::string("\x06\xff\xff\xff\x00\x00\x01\x09\x01\x00\x00\x00\x02\x00\x00\x00", 16) + "e";
    pc.WritePeer(bytes);
    struct Want {
        int type;
        int csid;
        uint32_t ts;
        std::string body;
    } wants[] = {
        {1, 2, 0, std::string("\x00\x00\x00\x64", 4)},
        {8, 70, 10, "aaa"},
        {9, 6, 1000, video},
        {8, 70, 30, "bbb"},
        {8, 70, 50, "ccc"},
        {9, 6, 0x02000000, "e"},
    };
    size_t next = 0;
    RTMPPacket p = {};
    while (next < std::size(wants) && RTMP_ReadPacket(pc.r, &p)) {
        // RTMP_ReadPacket returns after a single chunk, so a message still being assembled is
        // skipped until its last chunk is in.
        if (!RTMPPacket_IsReady(&p) || !p.m_body)
            continue;
        SCOPED_TRACE(next);
        EXPECT_EQ(p.m_packetType, wants[next].type);
        EXPECT_EQ(p.m_nChannel, wants[next].csid);
        EXPECT_EQ(p.m_nTimeStamp, wants[next].ts);
        EXPECT_EQ(std::string(p.m_body, p.m_nBodySize), wants[next].body);
        // This is what applies the chunk size message. Without it the 250-byte video would be cut
        // at the default 128 instead of 100, and header bytes would be taken for body.
        RTMP_ClientPacket(pc.r, &p);
        RTMPPacket_Free(&p);
        next++;
    }
    // The loop also ends when a read fails, so the count shows whether all the messages came.
    EXPECT_EQ(next, std::size(wants));
    EXPECT_EQ(pc.r->m_inChunkSize, 100);
}

TEST(RtmpChunks, MalformedInputClosesTheConnection)
{
    // The first row announces a body of 0xffffff bytes; the truncated body announces 16 bytes and
    // brings 3; the last row is well formed but sets a chunk size with which no body could
    // advance.
    struct {
        const char* name;
        std::string bytes;
    } cases[] = {
        {"oversized body", std::string("\x04\x00\x00\x00\xff\xff\xff\x09\x01\x00\x00\x00", 12)},
        {"truncated header", std::string("\x04\x00\x00", 3)},
        {"truncated body", std::string("\x04\x00\x00\x00\x00\x00\x10\x09\x01\x00\x00\x00" "abc", 15)},
        {"chunk size 0", std::string("\x02\x00\x00\x00\x00\x00\x04\x01\x00\x00\x00\x00\x00\x00\x00\x00", 16)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        PairedConnection pc;
        pc.WritePeer(c.bytes);
        // Ends the input, so that a truncated message meets end of stream at once and not the 2 s
        // timeout.
        shutdown(pc.peer, SHUT_WR);
        RTMPPacket p = {};
        int reads = 0;
        // Ten reads are more than these inputs need; the bound ends the loop if the client never
        // closes.
        while (reads < 10 && RTMP_IsConnected(pc.r) && RTMP_ReadPacket(pc.r, &p)) {
            if (p.m_body) {
                // Messages must be acted on here, because the chunk size is only a body to the
                // reader.
                RTMP_ClientPacket(pc.r, &p);
                RTMPPacket_Free(&p);
            }
            reads++;
        }
        EXPECT_FALSE(RTMP_IsConnected(pc.r));
    }
}

TEST(RtmpChunks, AcknowledgementAfterHalfTheWindow)
{
    PairedConnection pc;
    // Turns on the acknowledgements, which a bare connection made without connect doesn't get by
    // itself.
    pc.r->m_bSendCounter = true;
    // Puts a message on chunk stream 2 first, so that the acknowledgement can follow with the
    // shorter format 1 header checked at the end.
    ASSERT_TRUE(RTMP_SendChunkSize(pc.r));   // the first message on chunk stream 2
    EXPECT_EQ(wexo::test::toHex(pc.ReadPeer(16)), "02" "000000" "000004" "01" "00000000" "00001000");
    // 1,250,000 bytes exactly do not trigger it; one more byte does.
    std::string msg = std::string("\x04\x00\x00\x00\x00\x03\xe8\x08\x01\x00\x00\x00", 12);
    // Writes from a second thread, since more than a megabyte doesn't fit the socket buffers and
    // send would block with nobody reading.
    std::thread writer([&] {
        // With chunks of 4096 bytes the 1000-byte messages stay whole, so each counts as exactly
        // 12 + 1000 bytes.
        std::string chunkSize("\x02\x00\x00\x00\x00\x00\x04\x01\x00\x00\x00\x00\x00\x00\x10\x00", 16);
        pc.WritePeer(chunkSize);
        size_t total = 16;
        std::string body(1000, 'a');
        std::string m = std::string("\x04\x00\x00\x00\x00\x03\xe8\x08\x01\x00\x00\x00", 12) + body;
        // 1235 messages fit: 16 + 1235 * 1012 = 1249836. The remaining 164 bytes become one
        // message with a body of 152.
        while (total + m.size() <= 1250000) {
            pc.WritePeer(m);
            total += m.size();
        }
        // Pad to exactly 1,250,000 with a smaller message, then one more message.
        size_t pad = 1250000 - total;
        if (pad >= 12) {
            std::string b(pad - 12, 'p');
            std::string h = std::string("\x04\x00\x00\x00", 4) +
                            std::string{static_cast<char>(b.size() >> 16), static_cast<char>((b.size() >> 8) & 0xff),
                                        static_cast<char>(b.size() & 0xff)} +
                            std::string("\x08\x01\x00\x00\x00", 5);
            pc.WritePeer(h + b);
        }
        pc.WritePeer(m);
    });
    RTMPPacket p = {};
    uint64_t ackAt = 0;
    bool acked = false;
    // Reads up to the end of the message that follows the 1,250,000 bytes; a failing read ends the
    // loop as well.
    while (pc.r->m_nBytesIn < 1250000 + 1012 && RTMP_ReadPacket(pc.r, &p)) {
        if (p.m_body) {
            RTMP_ClientPacket(pc.r, &p);
            RTMPPacket_Free(&p);
        }
        // Keeps the first value only, since the field is 0 until something has been acknowledged.
        if (!acked && pc.r->m_nBytesInSent) {
            acked = true;
            ackAt = pc.r->m_nBytesInSent;
        }
    }
    // Joined before the assertion, because a failing ASSERT returns and destroying a joinable
    // thread ends the program.
    writer.join();
    ASSERT_TRUE(acked);
    // The first header byte of the next message already crosses the limit, so the report says
    // 1250001 and not the count at that message's end.
    EXPECT_EQ(ackAt, 1250001u);
    std::string ack = pc.ReadPeer(12);
    // 42 is format 1 on chunk stream 2, type 3 is the acknowledgement, and 0x1312d1 is 1250001.
    EXPECT_EQ(wexo::test::toHex(ack), "42" "000000" "000004" "03" "001312d1");
}

TEST(RtmpCommands, PublishOrderMetadataMediaAndStop)
{
    uint16_t port = wexo::test::freeLoopbackPort();
    RtmpScriptServer server(port);
    RtmpStream stream;
    ASSERT_TRUE(stream.Connect(Url(port, "/live/s1").c_str(), true));
    ASSERT_TRUE(stream.BeginPublishingInternal(320, 240, 25.0f, 500, 48000, 16, 2, 128));
    // SPS, PPS, SEI, IDR (10000 bytes), then a non-IDR slice.
    const uint8_t sps[] = {0x67, 0x64, 0x00, 0x0d, 0xac, 0xb2};
    const uint8_t pps[] = {0x68, 0xeb, 0xc3};
    const uint8_t sei[] = {0x06, 0x05, 0x01, 0x80};
    // The tag body comes to exactly 10000 bytes: 5 for the video tag header, 4 + 4 for the SEI
    // with its length, 4 for the IDR length and 9983 for the IDR slice.
    std::vector<uint8_t> idr(10000 - 9 - 4 - 4, 0x11);
    idr[0] = 0x65;
    const uint8_t slice[] = {0x41, 0x9a, 0x02};
    // SPS, PPS and SEI pass false and the slices true. The parameter sets go into the sequence
    // header, and the SEI waits for the slice it belongs to.
    EXPECT_TRUE(stream.SendAVCPacket(sps, sizeof(sps), 0, false));
    EXPECT_TRUE(stream.SendAVCPacket(pps, sizeof(pps), 0, false));
    EXPECT_TRUE(stream.SendAVCPacket(sei, sizeof(sei), 0, false));
    EXPECT_TRUE(stream.SendAVCPacket(idr.data(), static_cast<uint32_t>(idr.size()), 0, true));
    EXPECT_TRUE(stream.SendAVCPacket(slice, sizeof(slice), 40, true));
    // AAC: 125 frames of 48 kHz stereo LC; the 1st, 63rd and 125th bring a sequence header.
    uint8_t adts[7 + 3] = {0xff, 0xf1, 0x4c, 0x80, 0x01, 0x5f, 0xfc, 1, 2, 3};
    // An AAC frame has 1024 samples, about 21 ms at 48 kHz.
    for (int i = 0; i < 125; i++)
        EXPECT_TRUE(stream.SendAACPacket(adts, sizeof(adts), static_cast<uint32_t>(i * 21)));
    // A header without payload, with length 7. It still goes out, as a tag of two bytes.
    uint8_t bare[7] = {0xff, 0xf1, 0x4c, 0x80, 0x00, 0xff, 0xfc};
    EXPECT_TRUE(stream.SendAACPacket(bare, 7, 3000));
    stream.Stop();
    // Stop's last messages may still be on their way when it returns, so the records are read only
    // after deleteStream has arrived.
    ASSERT_TRUE(server.WaitFor([](const std::vector<RtmpMsg>& m) {
        return !m.empty() && m.back().type == 20 && m.back().command == "deleteStream";
    }));
    stream.Stop();   // a second stop does nothing
    EXPECT_TRUE(server.HandshakeOk());
    auto msgs = server.Messages();
    ASSERT_GT(msgs.size(), 5u);
    // The client announces its chunk size of 4096 before connect, so even the first command can be
    // read with it.
    EXPECT_EQ(msgs[0].type, 1);
    EXPECT_EQ(wexo::test::toHex(msgs[0].body), "00001000");
    std::vector<std::string> cmds = server.Commands();
    std::vector<std::string> want = {"connect", "releaseStream", "FCPublish", "createStream", "publish", "FCUnpublish",
                                     "deleteStream"};
    EXPECT_EQ(cmds, want);
    std::vector<double> txns;
    // These pointers lead into msgs, which stays unchanged for the rest of the test.
    const RtmpMsg* publish = nullptr;
    const RtmpMsg* connect = nullptr;
    std::vector<const RtmpMsg*> video, audio;
    const RtmpMsg* meta = nullptr;
    for (const RtmpMsg& m : msgs) {
        if (m.type == 20)
            txns.push_back(m.txn);
        if (m.command == "publish")
            publish = &m;
        if (m.command == "connect")
            connect = &m;
        if (m.type == 9)
            video.push_back(&m);
        if (m.type == 8)
            audio.push_back(&m);
        if (m.type == 18)
            meta = &m;
    }
    // Transaction numbers run on over all commands, including those the server never answers.
    EXPECT_EQ(txns, (std::vector<double>{1, 2, 3, 4, 5, 6, 7}));
    ASSERT_TRUE(connect && publish && meta);
    EXPECT_NE(connect->body.find(std::string("\x00\x04type\x02\x00\x0anonprivate", 19)), std::string::npos);
    EXPECT_NE(connect->body.find("tcUrl"), std::string::npos);
    // The id that the script returned for createStream.
    EXPECT_EQ(publish->streamId, 1u);
    EXPECT_EQ(publish->csid, 4);
    // The stream name and the publish type "live", each as a string marker, a two-byte length and
    // the text.
    EXPECT_NE(publish->body.find(std::string("\x02\x00\x02s1\x02\x00\x04live", 12)), std::string::npos);
    // Metadata: @setDataFrame, onMetaData, then the object in order.
    EXPECT_EQ(meta->body.substr(0, 16), std::string("\x02\x00\x0d@setDataFrame", 16));
    EXPECT_LT(meta->body.find("duration"), meta->body.find("width"));
    EXPECT_LT(meta->body.find("framerate"), meta->body.find("audiocodecid"));
    EXPECT_NE(meta->body.find("Brenvolt V1"), std::string::npos);
    EXPECT_EQ(meta->streamId, 1u);
    // Video: the sequence header (16 + SPS + PPS), the key frame with the SEI
    // ahead of the IDR slice, in three chunks, then an inter frame.
    ASSERT_EQ(video.size(), 3u);
    // 17 is a key frame of AVC, and the 00 after it marks the sequence header. 64000d repeats
    // bytes 1 to 3 of the SPS, ff stands for four-byte NAL lengths, and e1 and 01 count one SPS
    // and one PPS.
    EXPECT_EQ(wexo::test::toHex(video[0]->body), "1700000000" "0164000dffe1" "0006" "6764000dacb2" "01" "0003" "68ebc3");
    EXPECT_EQ(video[1]->body.size(), 10000u);
    EXPECT_EQ(wexo::test::toHex(video[1]->body.substr(0, 13)), "1701000000" "00000004" "06050180");
    EXPECT_EQ(video[1]->chunkSizes, (std::vector<size_t>{4096, 4096, 1808}));
    // 27 is an inter frame; the NAL unit has its length in front instead of a start code.
    EXPECT_EQ(wexo::test::toHex(video[2]->body), "2701000000" "00000003" "419a02");
    EXPECT_EQ(video[2]->ts, 40u);
    // Audio: sequence headers before frames 1, 63 and 125; 0xAF bodies.
    std::vector<size_t> headers;
    for (size_t i = 0; i < audio.size(); i++) {
        // A tag with 0 in its second byte is a sequence header; frames have 1 there.
        if (audio[i]->body.size() == 4 && audio[i]->body[1] == 0)
            headers.push_back(i);
    }
    // Positions in the tag list, not frame numbers: the headers themselves count, so the one
    // before frame 63 stands at 63 and the one before frame 125 at 126.
    EXPECT_EQ(headers, (std::vector<size_t>{0, 63, 126}));
    // 1190 packs AAC LC, 48 kHz and two channels, all taken from the ADTS header.
    EXPECT_EQ(wexo::test::toHex(audio[0]->body), "af001190");
    EXPECT_EQ(wexo::test::toHex(audio[1]->body), "af01010203");
    // The length changes from 4 to 5 bytes, so the header can drop the stream id but not the
    // length.
    EXPECT_EQ(audio[1]->firstFmt, 1);
    EXPECT_EQ(audio[0]->firstFmt, 0);
    EXPECT_EQ(wexo::test::toHex(audio.back()->body), "af01");
    EXPECT_EQ(audio.back()->ts, 3000u);
    EXPECT_EQ(audio[2]->ts, 21u);
}

TEST(RtmpCommands, MetadataOmitsAbsentMedia)
{
    uint16_t port = wexo::test::freeLoopbackPort();
    RtmpScriptServer server(port);
    RtmpStream stream;
    ASSERT_TRUE(stream.Connect(Url(port, "/live/s").c_str(), true));
    // Width 0 and a last argument of 0 make the client leave out the video and the audio part.
    ASSERT_TRUE(stream.BeginPublishingInternal(0, 240, 25.0f, 500, 48000, 16, 2, 0));
    // Waits until the metadata is the latest message, which is what back() relies on below.
    ASSERT_TRUE(server.WaitFor([](const std::vector<RtmpMsg>& m) { return !m.empty() && m.back().type == 18; }));
    std::string body = server.Messages().back().body;
    EXPECT_EQ(body.find("width"), std::string::npos);
    EXPECT_EQ(body.find("audiocodecid"), std::string::npos);
    EXPECT_NE(body.find("filesize"), std::string::npos);
}

TEST(RtmpCommands, PlayLiveSequenceAndControl)
{
    uint16_t port = wexo::test::freeLoopbackPort();
    RtmpScriptServer server(port, [](RtmpScriptServer& s, const RtmpMsg& m) {
        // The default answer goes first, so Play.Start reaches the client ahead of both pings and
        // Connect can finish.
        RtmpScriptServer::DefaultScript(s, m);
        if (m.command == "play") {
            s.Send(4, 2, 0, 0, std::string("\x00\x06\x00\x00\x03\xe8", 6));   // ping request 1000
            Amf0 ping;
            ping.str("ping").num(5).null();
            s.Invoke(ping.out);
        }
    });
    RtmpStream stream;
    ASSERT_TRUE(stream.Connect(Url(port, "/live/cam live=1").c_str(), false));
    // Let the client answer the requests that followed Play.Start.
    RTMP_SetTimeout(stream.connection(), 1);
    RTMPPacket p = {};
    // Counts only complete messages; two are due, the control ping and the "ping" command.
    for (int i = 0; i < 2 && RTMP_ReadPacket(stream.connection(), &p);) {
        if (p.m_body) {
            RTMP_ClientPacket(stream.connection(), &p);
            RTMPPacket_Free(&p);
            i++;
        }
    }
    // The two answers are the client's last messages here, so the recorded order is complete once
    // both are in.
    ASSERT_TRUE(server.WaitFor([](const std::vector<RtmpMsg>& m) {
        bool pong = false, ctrl7 = false;
        for (const RtmpMsg& x : m) {
            pong |= x.command == "pong";
            ctrl7 |= x.type == 4 && x.body.size() >= 2 && x.body[1] == 7;
        }
        return pong && ctrl7;
    }));
    std::vector<std::string> order;
    for (const RtmpMsg& m : server.Messages()) {
        if (m.type == 20)
            order.push_back(m.command);
        else
            order.push_back("t" + std::to_string(m.type) + ":" + wexo::test::toHex(m.body));
    }
    // Type 5 announces a window of 0x2625a0 = 2,500,000 bytes. The type 4 messages with event 3
    // set the buffer length: 0x12c = 300 ms for stream 0 and, after play, 0x7530 = 30000 ms for
    // stream 1. The one with event 7 returns the ping's 1000.
    std::vector<std::string> want = {"t1:00001000", "connect", "t5:002625a0", "t4:00030000000000000" "12c",
                                     "createStream", "FCSubscribe", "play", "t4:0003000000010000" "7530",
                                     "t4:0007000003e8", "pong"};
    EXPECT_EQ(order, want);
    for (const RtmpMsg& m : server.Messages()) {
        if (m.command == "play") {
            // playpath "cam", start -1000
            EXPECT_NE(m.body.find(std::string("\x02\x00\x03" "cam" "\x00\xc0\x8f\x40\x00\x00\x00\x00\x00", 15)),
                      std::string::npos);
            EXPECT_EQ(m.streamId, 1u);
            EXPECT_EQ(m.csid, 8);
        }
        if (m.command == "pong") {
            // The answer carries the transaction number of the ping, not one of the client's own.
            EXPECT_EQ(m.txn, 5);
        }
        if (m.command == "connect") {
            EXPECT_EQ(m.body.find("nonprivate"), std::string::npos);
            EXPECT_NE(m.body.find("videoFunction"), std::string::npos);
        }
    }
}

TEST(RtmpCommands, RefusalsAndFailures)
{
    struct {
        const char* name;
        const char* status;   // onStatus answer to publish/play, or null
        bool error;           // _error to connect
        bool close;           // server closes after connect
        bool ok;
    } cases[] = {
        {"stream not found", "NetStream.Play.StreamNotFound", false, false, false},
        {"play failed", "NetStream.Play.Failed", false, false, false},
        {"connect rejected", nullptr, true, false, false},
        {"closed after connect", nullptr, false, true, false},
        {"unrelated status first", "NetStream.Play.Reset", false, false, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        uint16_t port = wexo::test::freeLoopbackPort();
        // Capturing c by reference works because the server is destroyed at the end of the same
        // loop round.
        RtmpScriptServer server(port, [&c](RtmpScriptServer& s, const RtmpMsg& m) {
            if (m.command == "connect" && c.error) {
                Amf0 a;
                a.str("_error").num(m.txn).null().beginObject().key("code").str("NetConnection.Connect.Rejected");
                a.key("description").str("no").endObject();
                s.Invoke(a.out);
                return;
            }
            if (m.command == "connect" && c.close) {
                // Shuts the socket down from the server's own thread; Serve ends at its next read.
                s.CloseClient();
                return;
            }
            if (m.command == "play" && c.status) {
                s.OnStatus(c.status);
                // Reset neither starts nor refuses the stream, so the client has to read on until
                // Play.Start.
                if (std::string(c.status) == "NetStream.Play.Reset")
                    s.OnStatus("NetStream.Play.Start");
                return;
            }
            RtmpScriptServer::DefaultScript(s, m);
        });
        RtmpStream stream;
        // timeout=1 keeps a missing answer from holding up the test.
        EXPECT_EQ(stream.Connect(Url(port, "/live/s timeout=1").c_str(), false), c.ok);
    }
}

TEST(RtmpCommands, RedirectIsFollowedOnceAndChecked)
{
    struct {
        const char* name;
        std::string target;   // %d is the second server's port
        bool ok;
    } cases[] = {
        {"plain", "rtmp://127.0.0.1:%d/live", true},
        {"turned off", "rtmp://127.0.0.1:%d/live", false},
        {"options injected", "rtmp://127.0.0.1:%d/live filepath=/etc/x", false},
        {"other scheme", "http://127.0.0.1:%d/live", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        uint16_t port2 = wexo::test::freeLoopbackPort();
        RtmpScriptServer second(port2);
        std::string target = c.target;
        // Puts in the port of the second server, which is known only at run time.
        target.replace(target.find("%d"), 2, std::to_string(port2));
        uint16_t port1 = wexo::test::freeLoopbackPort();
        RtmpScriptServer first(port1, [target](RtmpScriptServer& s, const RtmpMsg& m) {
            if (m.command == "connect") {
                Amf0 a;
                a.str("_error").num(m.txn).null().beginObject().key("code").str("NetConnection.Connect.Rejected");
                // The redirect sits in an object "ex" inside the status object with code 302,
                // which is why two endObject calls follow.
                a.key("description").str("moved").key("ex").beginObject().key("code").num(302);
                a.key("redirect").str(target).endObject().endObject();
                s.Invoke(a.out);
            }
        });
        RtmpStream::SetFollowRedirects(std::string(c.name) != "turned off");
        RtmpStream stream;
        EXPECT_EQ(stream.Connect(Url(port1, "/live/s").c_str(), true), c.ok);
        // The setting is shared by all streams. It is put back before the first ASSERT, so that a
        // failing case can't leave it off for other tests.
        RtmpStream::SetFollowRedirects(true);
        // A refused target must not even be contacted, so the second server sees no connection at
        // all.
        EXPECT_EQ(second.Accepted(), c.ok ? 1 : 0);
        if (c.ok) {
            auto cmds = second.Commands();
            ASSERT_GE(cmds.size(), 5u);
            // connect, releaseStream, FCPublish and createStream come first, so index 4 shows that
            // the whole sequence was repeated at the new server.
            EXPECT_EQ(cmds[4], "publish");
        }
    }
}

TEST(RtmpCommands, SecureTokenAnswer)
{
    // A token reply encrypted with XXTEA under "0123456789abcdef" decrypts to "answer12".
    uint32_t key[4];
    memcpy(key, "0123456789abcdef", 16);   // little-endian words on this machine
    uint32_t v[2];
    memcpy(v, "answer12", 8);
    // Encrypt with the published algorithm to build the server's hex text.
    {
        const uint32_t delta = 0x9e3779b9;
        // Two words of four bytes give 6 + 52 / 2 = 32 rounds.
        uint32_t n = 2, rounds = 6 + 52 / n, sum = 0, z = v[n - 1], y;
        while (rounds-- > 0) {
            sum += delta;
            uint32_t e = (sum >> 2) & 3;
            uint32_t p;
            for (p = 0; p < n - 1; p++) {
                y = v[p + 1];
                z = v[p] += (((z >> 5) ^ (y << 2)) + ((y >> 3) ^ (z << 4))) ^ ((sum ^ y) + (key[(p & 3) ^ e] ^ z));
            }
            y = v[0];
            // The inner loop leaves p at n - 1 = 1, and the key index of the last word depends on
            // that.
            z = v[n - 1] += (((z >> 5) ^ (y << 2)) + ((y >> 3) ^ (z << 4))) ^ ((sum ^ y) + (key[(p & 3) ^ e] ^ z));
        }
    }
    std::string hex;
    char b[3];
    for (int i = 0; i < 8; i++) {
        // Low byte of each word first, which matches the memcpy above: i = 5 takes the second byte
        // of v[1].
        snprintf(b, sizeof(b), "%02x", static_cast<unsigned>((v[i / 4] >> (8 * (i % 4))) & 0xff));
        hex += b;
    }
    uint16_t port = wexo::test::freeLoopbackPort();
    // Only the connect answer is special, as it carries the token; the other commands go to the
    // default script.
    RtmpScriptServer server(port, [hex](RtmpScriptServer& s, const RtmpMsg& m) {
        if (m.command == "connect") {
            Amf0 a;
            a.str("_result").num(m.txn).null().beginObject().key("code").str("NetConnection.Connect.Success");
            a.key("data").beginObject().key("secureToken").str(hex).endObject().endObject();
            s.Invoke(a.out);
            return;
        }
        RtmpScriptServer::DefaultScript(s, m);
    });
    RtmpStream stream;
    ASSERT_TRUE(stream.Connect(Url(port, "/live/s token=0123456789abcdef").c_str(), true));
    bool found = false;
    // No wait is needed: the server answers publish before Connect returns, and the token answer
    // was sent ahead of publish.
    for (const RtmpMsg& m : server.Messages()) {
        if (m.command == "secureTokenResponse") {
            found = true;
            EXPECT_NE(m.body.find(std::string("\x02\x00\x08" "answer12", 11)), std::string::npos);
        }
    }
    EXPECT_TRUE(found);
}

TEST(RtmpStreamUrl, OptionsOverflowAndLocalCopyFolder)
{
    wexo::test::TempDir dir;
    // The folder is a setting shared by all streams; local copies are accepted only inside it, and
    // the end of the test clears it.
    RtmpStream::SetLocalCopyFolder(dir.path().c_str());
    uint16_t port = wexo::test::freeLoopbackPort();
    // Several of the connects below reach the server, so it has to take more than one client.
    RtmpScriptServer server(port, {}, 8);
    {
        RtmpStream stream;
        // Without a blank, "?" and "&" separate the options. %2F decodes to a slash, and 0x10 is
        // read as 16.
        std::string url = Url(port, "/live/live?filepath=" + dir.path() + "%2Fa.flv&waitfor=5&delay=0x10");
        ASSERT_TRUE(stream.Connect(url.c_str(), true));
        EXPECT_EQ(std::string(stream.filepath()), dir.path() + "/a.flv");
        EXPECT_EQ(stream.waitfor(), 5);
        EXPECT_EQ(stream.delay(), 16);
        EXPECT_EQ(S(stream.connection()->Link.playpath), "live");
        // Closed first, so that the file's header is on disk before it is read.
        stream.Close();
        FILE* f = fopen((dir.path() + "/a.flv").c_str(), "rb");
        ASSERT_NE(f, nullptr);
        unsigned char h[13];
        EXPECT_EQ(fread(h, 1, 13, f), 13u);
        fclose(f);
        // "FLV", version 1, 05 for audio and video, a header size of 9 and then a previous tag
        // size of 0: 9 + 4 = 13 bytes.
        EXPECT_EQ(wexo::test::toHex(std::string(reinterpret_cast<char*>(h), 13)), "464c5601050000000900000000");
    }
    // A path that climbs out of the folder, an absolute path elsewhere, an incomplete escape and a
    // value that isn't a number.
    struct {
        std::string url;
        bool ok;
    } cases[] = {
        {Url(port, "/live/s?filepath=..%2Fescape.flv"), false},
        {Url(port, "/live/s?filepath=%2Fetc%2Fx.flv"), false},
        {Url(port, "/live/s?filepath=a%2"), false},
        {Url(port, "/live/s?waitfor=abc"), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.url.substr(0, 80));
        RtmpStream stream;
        EXPECT_EQ(stream.Connect(c.url.c_str(), true), c.ok);
    }
    // 1024 characters after trimming overflow, 1023 pass.
    for (size_t len : {1024u, 1023u}) {
        std::string url = Url(port, "/live/");
        // Pads the stream name until the URL has exactly len characters.
        url += std::string(len - url.size(), 'x');
        RtmpStream stream;
        g_errors.clear();
        // The two blanks and the newline are trimmed before the length is checked, so the 1023
        // characters still pass.
        EXPECT_EQ(stream.Connect(("  " + url + "\n").c_str(), true), len == 1023u);
    }
    // A blank keeps "?" and "&" in the stream name.
    {
        RtmpStream stream;
        std::string url = Url(port, "/live/a?b&c live=1");
        ASSERT_TRUE(stream.Connect(url.c_str(), false));
        EXPECT_EQ(S(stream.connection()->Link.playpath), "a?b&c");
    }
    RtmpStream::SetLocalCopyFolder(nullptr);
}

TEST(RtmpCommands, Socks4Negotiation)
{
    for (uint8_t reply : {0x5a, 0x5b}) {
        SCOPED_TRACE(reply);
        uint16_t port = wexo::test::freeLoopbackPort();
        RtmpScriptServer proxy(port);
        // Set before Connect, because Serve looks at it as soon as a client has been accepted.
        proxy.ExpectSocks(reply);
        RtmpStream stream;
        // The target 10.1.2.3:1936 is reached only through the proxy.
        std::string url = "rtmp://10.1.2.3:1936/live/s socks=127.0.0.1:" + std::to_string(port);
        EXPECT_EQ(stream.Connect(url.c_str(), true), reply == 0x5a);
        // Version 4, command 1 (connect), port 0x0790 = 1936, the four address bytes and an empty
        // user id. A refused request looks the same; only the reply differs.
        EXPECT_EQ(wexo::test::toHex(proxy.SocksRequest()), "0401" "0790" "0a010203" "00");
        if (reply == 0x5a) {
            auto cmds = proxy.Commands();
            ASSERT_GE(cmds.size(), 5u);
            EXPECT_EQ(cmds[4], "publish");
        }
    }
}

TEST(RtmpWire, TsharkDissectsAPublishingSession)
{
    uint16_t port = wexo::test::freeLoopbackPort();
    RtmpScriptServer server(port);
    {
        // The stream's scope ends before the wire is read, so the record holds the complete
        // session.
        RtmpStream stream;
        ASSERT_TRUE(stream.Connect(Url(port, "/live/s1").c_str(), true));
        ASSERT_TRUE(stream.BeginPublishingInternal(320, 240, 25.0f, 500, 48000, 16, 2, 128));
        uint8_t adts[7 + 3] = {0xff, 0xf1, 0x4c, 0x80, 0x01, 0x5f, 0xfc, 1, 2, 3};
        EXPECT_TRUE(stream.SendAACPacket(adts, sizeof(adts), 0));
        stream.Stop();
        ASSERT_TRUE(server.WaitFor([](const std::vector<RtmpMsg>& m) {
            return !m.empty() && m.back().command == "deleteStream";
        }));
    }
    std::string input;
    // The direction and byte count go ahead of the raw bytes, so the data may hold newlines
    // itself. The client's first run starts with "C 1537", the handshake's version byte and 1536
    // more.
    for (const auto& [fromClient, bytes] : server.Wire())
        input += std::string(fromClient ? "C " : "S ") + std::to_string(bytes.size()) + "\n" + bytes;
    wexo::test::TempDir dir;
    std::string pcap = dir.file("session.pcap");
    auto conv = wexo::test::runOracle("/usr/bin/python3 '" WEXO_SOURCE_DIR
                                      "/tests/modules/media_file/rtmp/wire2pcap.py' '" + pcap + "'", input);
    ASSERT_EQ(conv.exitCode, 0);
    // occurrence=a prints all values of a field, since one packet can hold several messages with
    // many strings.
    auto fields = wexo::test::runOracle("tshark -r '" + pcap + "' -Y rtmpt -T fields -E occurrence=a -E separator=/ "
                                        "-e rtmpt.handshake.c0 -e rtmpt.scm.chunksize -e amf.string "
                                        "-e rtmpt.audio.format 2>/dev/null");
    ASSERT_EQ(fields.exitCode, 0);
    const std::string& out = fields.out;
    // Handshake, chunk size, commands in order with the values we sent, AAC audio.
    EXPECT_NE(out.find("4096"), std::string::npos) << out;
    std::vector<std::string> want = {"connect", "live", "nonprivate", "releaseStream", "s1", "FCPublish",
                                     "createStream", "publish", "@setDataFrame", "onMetaData", "avc1", "mp4a",
                                     "Brenvolt V1", "FCUnpublish", "deleteStream"};
    size_t at = 0;
    for (const std::string& w : want) {
        // Searching from the previous match checks the order too, not just presence. After a miss
        // the position stays, so the remaining words are still checked.
        size_t found = out.find(w, at);
        EXPECT_NE(found, std::string::npos) << w << " after offset " << at << " in\n" << out;
        if (found != std::string::npos)
            at = found;
    }
    auto audio = wexo::test::runOracle("tshark -r '" + pcap + "' -Y rtmpt.audio.format -T fields -e rtmpt.audio.format "
                                       "2>/dev/null");
    // 10 is the FLV sound format number of AAC.
    EXPECT_NE(audio.out.find("10"), std::string::npos) << audio.out;
    auto hs = wexo::test::runOracle("tshark -r '" + pcap + "' -Y 'rtmpt.handshake.c0 || rtmpt.handshake.s0' -T fields "
                                    "-e frame.number 2>/dev/null");
    EXPECT_FALSE(hs.out.empty());
}

}  // namespace rtmp_test
