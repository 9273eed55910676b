// SRTP manager: interop with a plain libsrtp2 session (pylibsrtp) both ways,
// an independent RFC 3711 decryption of our stream read back by tshark, the
// SM4 and ZUC streams against independent keystreams, no keystream twice over
// SSRCs and rollover periods, a long session of thirteen SSRCs against plain
// libsrtp2 and an SM4 receiver over openssl, the stream lists and their
// limit, parameter changes, refused parameter sets, admission of received
// SSRCs, the hooks' installation, and no key material in any log line.
// wexo:sanitize
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <map>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "mme/mme_srtp.h"
#include "tests/mme/mme_test_env.h"
#include "tools/pcap_io.h"

namespace mme_srtp_test {

namespace {

using wexo::test::MmeTest;
using wexo::test::runOracle;
using wexo::test::shellQuote;
using wexo::test::sourceDir;
using wexo::test::toHex;
using Bytes = std::vector<uint8_t>;

// The iterator range keeps zero bytes, which a C string conversion would cut at.
std::string hexOf(const Bytes &b)
{
    return toHex(std::string(b.begin(), b.end()));
}

// Reads two digits at a time, so "0a1" gives the single byte 0x0a: an odd last digit is dropped,
// and a trailing newline after whole pairs does no harm. Empty input gives an empty vector. Text
// that does not start a pair with a hex digit makes std::stoi throw.
Bytes unhex(const std::string &h)
{
    Bytes out;
    for (size_t i = 0; i + 1 < h.size(); i += 2)
        out.push_back(static_cast<uint8_t>(std::stoi(h.substr(i, 2), nullptr, 16)));
    return out;
}

// Builds a 12-byte header (version 2, payload type 96, no CSRCs) and the payload. The low half of
// the timestamp repeats the sequence number. A fill of 0 selects the counting pattern, not zero
// bytes: for seq 1000 the header holds 0x03 0xE8 and the payload starts 0xE8, 0xEB. A test that
// needs a zero payload has to overwrite it afterwards.
Bytes rtp(uint32_t ssrc, uint16_t seq, size_t payload = 40, uint8_t fill = 0)
{
    Bytes p = {0x80, 0x60, uint8_t(seq >> 8), uint8_t(seq), 0, 0, uint8_t(seq >> 8), uint8_t(seq),
               uint8_t(ssrc >> 24), uint8_t(ssrc >> 16), uint8_t(ssrc >> 8), uint8_t(ssrc)};
    for (size_t i = 0; i < payload; i++)
        p.push_back(fill ? fill : uint8_t(i * 3 + seq));
    return p;
}

// The length field counts 32-bit words less one, so the packet is 4 + words * 4 bytes: 28 for the
// default 6, and 8 for words = 1, which is a bare header with SSRC. words must be at least 1,
// since the unsigned loop bound wraps at 0.
Bytes rtcp(uint8_t type, uint32_t ssrc, size_t words = 6)
{
    Bytes p = {0x80, type, uint8_t(words >> 8), uint8_t(words), uint8_t(ssrc >> 24), uint8_t(ssrc >> 16),
               uint8_t(ssrc >> 8), uint8_t(ssrc)};
    for (size_t i = 0; i < words * 4 - 4; i++)
        p.push_back(uint8_t(0x40 + i));
    return p;
}

// 30 bytes are a 16-byte master key followed by a 14-byte salt. The result depends on the seed
// alone, so the log check can rebuild a key from its seed. 31 is odd, so two different seeds
// differ in each byte position. Seed 1 starts 36, 53, 70.
Bytes key30(uint8_t seed)
{
    Bytes k(30);
    for (int i = 0; i < 30; i++)
        k[i] = uint8_t(seed * 31 + i * 17 + 5);
    return k;
}

// The adapter's side of the hooks.
struct Adapter {
    // The two Fail fields are what the hooks return: 0 is success, and a test sets 1 to make the
    // manager see a failure.
    int installs = 0, installFail = 0, enableFail = 0;
    // The on/off values in the order the manager passed them, so that a test can compare the whole
    // history and not just the last state.
    std::vector<int> enables;
    int slot = -1;
};
// The hooks are plain functions and get no pointer to the fixture, so they reach the running
// test's Adapter through this. It is null outside SetUp and TearDown, so managers have to be gone
// before the fixture is torn down; as locals of the test bodies they are.
Adapter *g_adapter = nullptr;

// Checks the order of the four functions handed over: RTP protect and unprotect, then RTCP protect
// and unprotect. Two of the same type swapped would still compile, so the comparison is what
// catches it.
int install(uint32_t, int slot, ST_MME_SRTP_MGR *, PFN_MMESRTPPROTECT p1, PFN_MMESRTPUNPROTECT u1,
            PFN_MMESRTPPROTECT p2, PFN_MMESRTPUNPROTECT u2)
{
    g_adapter->installs++;
    g_adapter->slot = slot;
    EXPECT_EQ(p1, &Mme_SrtpEncrypt);
    EXPECT_EQ(u1, &Mme_SrtpDecrypt);
    EXPECT_EQ(p2, &Mme_SrtcpEncrypt);
    EXPECT_EQ(u2, &Mme_SrtcpDecrypt);
    return g_adapter->installFail;
}

// Expects the same slot that the enabling test finds recorded at installation.
int enable(uint32_t, int slot, int on)
{
    EXPECT_EQ(slot, 2);
    g_adapter->enables.push_back(on);
    return g_adapter->enableFail;
}

// Owns one manager from init to destroy. protect and unprotect call the manager's hook functions
// directly, so most tests need neither an adapter nor the enable calls.
struct Mgr {
    ST_MME_SRTP_MGR m;
    // EXPECT is used because the ASSERT macros return from the function and cannot be used in a
    // constructor.
    explicit Mgr(uint32_t id = 7) { EXPECT_EQ(Mme_SrtpInit(&m, id, "MVC", install, enable), 0); }
    ~Mgr() { Mme_SrtpDestroy(&m); }
    // Sets a 30-byte key, HMAC with a 20-byte authentication key, and RTP services 3. In the
    // service values bit 1 asks for encryption and bit 2 for authentication, so 3 is both. A
    // failing ASSERT here leaves this helper and marks the test failed, but the calling test runs
    // on.
    void send(const Bytes &k, uint8_t cipher = 1, int tag = 10, uint8_t rtcpSvc = 3)
    {
        ASSERT_EQ(Mme_SrtpSetSendParm(&m, cipher, 30, 1, 20, tag, k.data(), 3, rtcpSvc), 0);
    }
    void recv(const Bytes &k, uint8_t cipher = 1, int tag = 10, uint8_t rtcpSvc = 3)
    {
        ASSERT_EQ(Mme_SrtpSetRecvParm(&m, cipher, 30, 1, 20, tag, k.data(), 3, rtcpSvc), 0);
    }
    // Returns the protected packet, or an empty vector when the hook reports no length above zero.
    // As the RTP and RTCP functions have the same signature, rtcpHook merely picks which one gets
    // the packet.
    Bytes protect(const Bytes &in, bool rtcpHook = false)
    {
        // Protection lengthens the packet, so the output needs room for the largest trailer the
        // library can add.
        Bytes out(in.size() + SRTP_MAX_TRAILER_LEN);
        int n = -5;
        (rtcpHook ? Mme_SrtcpEncrypt : Mme_SrtpEncrypt)(m.iStrmId, &m, in.data(), out.data(), int(in.size()), &n);
        out.resize(n > 0 ? size_t(n) : 0);
        return out;
    }
    // Empty on refusal.
    Bytes unprotect(const Bytes &in, bool rtcpHook = false)
    {
        Bytes out(in.size() + SRTP_MAX_TRAILER_LEN);
        // -5 stands for "not written": the check after the call proves that the hook sets the
        // length on refusals too, so a caller cannot go on with a stale one.
        int n = -5;
        (rtcpHook ? Mme_SrtcpDecrypt : Mme_SrtpDecrypt)(m.iStrmId, &m, in.data(), out.data(), int(in.size()), &n,
                                                          "127.0.0.1", 5004);
        EXPECT_NE(n, -5);
        out.resize(n >= 0 ? size_t(n) : 0);
        return out;
    }
    // Copies just the first iCount entries, as the rest of the array holds no SSRCs in use.
    std::vector<uint32_t> sendList() const { return {m.pstSendSsrcs->aiSsrc, m.pstSendSsrcs->aiSsrc + m.pstSendSsrcs->iCount}; }
    std::vector<uint32_t> recvList() const { return {m.pstRecvSsrcs->aiSsrc, m.pstRecvSsrcs->aiSsrc + m.pstRecvSsrcs->iCount}; }
};

class MmeSrtp : public MmeTest {
protected:
    void SetUp() override
    {
        MmeTest::SetUp();
        ASSERT_EQ(Mme_Start(), 0);
        // Set after the module has started and before a test body can create a manager whose hooks
        // use it.
        g_adapter = &adapter_;
    }
    // Runs the key search before the base class is torn down, while the captured log is still
    // there to read.
    void TearDown() override
    {
        // Keys are secrets: neither their hex text nor their bytes in any line.
        for (const auto &line : log_.lines()) {
            // Covers the seeds that went through key(), which is why the tests take their keys
            // from there and not from key30 directly.
            for (uint8_t seed : seeds_) {
                Bytes k = key30(seed);
                std::string lower = hexOf(k), upper = lower, raw(k.begin(), k.end());
                for (auto &c : upper)
                    c = char(toupper(c));
                // Searches for aligned pieces of 8 digits, so that a line with part of a key is
                // caught as well. The 60 digits give seven pieces, at 0, 8 and so on to 48; any
                // run of 15 digits from the first 56 contains at least one of them whole.
                for (size_t off = 0; off + 8 <= lower.size(); off += 8) {
                    EXPECT_EQ(line.text.find(lower.substr(off, 8)), std::string::npos) << line.text;
                    EXPECT_EQ(line.text.find(upper.substr(off, 8)), std::string::npos) << line.text;
                }
                // Four raw bytes are enough to recognise a key written out as binary, and short
                // enough to find one that was cut off.
                EXPECT_EQ(line.text.find(raw.substr(0, 4)), std::string::npos);
            }
        }
        g_adapter = nullptr;
        MmeTest::TearDown();
    }
    // Notes the seed for the search in TearDown, then hands out the key.
    Bytes key(uint8_t seed)
    {
        seeds_.push_back(seed);
        return key30(seed);
    }
    // The start of the command line; the caller appends the mode and its arguments. The path is
    // quoted because the source directory may contain spaces.
    std::string oracle() const { return "/usr/bin/python3 " + shellQuote(sourceDir() + "/tests/mme/srtp_oracle.py"); }

    Adapter adapter_;
    std::vector<uint8_t> seeds_;
};

// All requests go to one oracle process in one batch, so the far side keeps its stream state from
// packet to packet. The answers are read back in request order: first the opened packets, then the
// protected ones.
TEST_F(MmeSrtp, InteropWithPlainLibsrtpBothWays)
{
    Bytes k = key(1);
    Mgr ours;
    ours.send(k);
    ours.recv(k);
    std::vector<Bytes> plain;
    for (uint16_t s = 0; s < 5; s++)
        plain.push_back(rtp(0x11223344, uint16_t(1000 + s)));
    plain.push_back(rtcp(200, 0x11223344));
    plain.push_back(rtcp(195, 0x11223344)); // RTCP transform for 195
    std::string input;
    // 0x60 in the second byte marks what rtp() built; the RTCP types used here are different
    // values.
    for (const auto &p : plain)
        input += "unprotect " + std::string(p[1] == 0x60 ? "rtp " : "rtcp ") + hexOf(ours.protect(p)) + "\n";
    std::vector<Bytes> theirs = {rtp(0x55667788, 7), rtp(0x55667788, 8), rtcp(201, 0x55667788)};
    for (const auto &p : theirs)
        input += "protect " + std::string(p[1] == 0x60 ? "rtp " : "rtcp ") + hexOf(p) + "\n";
    auto r = runOracle(oracle() + " libsrtp " + hexOf(k), input);
    ASSERT_EQ(r.exitCode, 0);
    std::istringstream out(r.out);
    std::string status, hex;
    for (const auto &p : plain) {
        ASSERT_TRUE(out >> status >> hex);
        EXPECT_EQ(status, "ok") << hex;
        EXPECT_EQ(hex, hexOf(p));
    }
    for (const auto &p : theirs) {
        ASSERT_TRUE(out >> status >> hex);
        ASSERT_EQ(status, "ok");
        // Opened by the same manager that protected the other packets, so both directions run side
        // by side with one key.
        Bytes got = ours.unprotect(unhex(hex));
        EXPECT_EQ(got, p);
    }
    // A replay is refused with the library's code 9, logged at the 1st and 101st.
    Bytes again = ours.protect(rtp(0x99, 1));
    // A second manager is needed because ours refuses an SSRC that it sends itself.
    Mgr rx(8);
    rx.recv(k);
    EXPECT_EQ(rx.unprotect(again), rtp(0x99, 1));
    for (int i = 0; i < 150; i++)
        EXPECT_TRUE(rx.unprotect(again).empty());
    // The counter takes in each refusal, while the log has a line for the 1st and the 101st; the
    // next would be due at the 201st, beyond the 150 made here.
    EXPECT_EQ(rx.m.iReplayFails, 150);
    EXPECT_TRUE(log_.has("SrtpDecrypt failed <9> for 1 times", ZOS_LOG_LEVEL_ERROR));
    EXPECT_TRUE(log_.has("SrtpDecrypt failed <9> for 101 times", ZOS_LOG_LEVEL_ERROR));
    size_t replayLines = 0;
    for (const auto &l : log_.lines())
        replayLines += l.text.rfind("SrtpDecrypt failed <9>", 0) == 0;
    EXPECT_EQ(replayLines, 2u);
}

// The trailer length shows which transform was applied. The cases sit on both sides of the edges:
// 192 and 195 are RTCP, 196 and 199 are not, 200 and 207 are, 208 is not.
TEST_F(MmeSrtp, RtcpRecognitionByType)
{
    Bytes k = key(2);
    Mgr a;
    a.send(k);
    const struct {
        uint8_t type;
        size_t trailer; // RTCP: index and tag; RTP: tag
    } cases[] = {{192, 14}, {195, 14}, {196, 10}, {199, 10}, {200, 14}, {207, 14}, {208, 10}};
    for (const auto &c : cases) {
        // A different SSRC for each type, such as 0x10C0 for 192, gives each case a stream of its
        // own.
        Bytes p = rtcp(c.type, 0x1000u + c.type);
        // Both hooks must give the same size, so the packet's type byte decides and not the hook
        // it came through. A 28-byte packet becomes 42 bytes as SRTCP and 38 as SRTP.
        for (bool rtcpHook : {false, true})
            EXPECT_EQ(a.protect(p, rtcpHook).size(), p.size() + c.trailer) << int(c.type);
    }
}

// Sends each datagram over loopback UDP and returns them as received, with
// the port they were sent to: the capture of what went on the wire.
std::vector<wexo::tools::UdpDatagram> overLoopback(const std::vector<wexo::tools::UdpDatagram> &out)
{
    // The checks in this function are EXPECTs, since ASSERT cannot return from a function that has
    // a result.
    int rx = socket(AF_INET, SOCK_DGRAM, 0), tx = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // A port taken by a parallel test between the look-up and the bind: the next one.
    int bound = -1;
    for (int tries = 0; tries < 20 && bound != 0; tries++) {
        a.sin_port = htons(wexo::test::freeLoopbackPort(true));
        bound = bind(rx, reinterpret_cast<sockaddr *>(&a), sizeof(a));
    }
    EXPECT_EQ(bound, 0);
    // Limits the wait for a datagram to ten seconds, so that a lost one fails the test instead of
    // hanging it.
    timeval tv{10, 0};
    setsockopt(rx, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof(tv));
    std::vector<wexo::tools::UdpDatagram> got;
    for (const auto &d : out) {
        // One at a time: the receive buffer never overflows.
        EXPECT_EQ(sendto(tx, d.data.data(), d.data.size(), 0, reinterpret_cast<sockaddr *>(&a), sizeof(a)),
                  ssize_t(d.data.size()));
        uint8_t buf[2048];
        ssize_t n = recv(rx, buf, sizeof(buf), 0);
        EXPECT_GT(n, 0);
        // Stops at the first failed receive; the capture then comes out short and the packet
        // counts in the caller fail too.
        if (n <= 0)
            break;
        // Keeps the ports and time asked for, not those of the real sockets: the port bound here
        // changes from run to run, while tshark is told to decode 5004 and 5005.
        got.push_back({d.timeUs, d.srcPort, d.dstPort, Bytes(buf, buf + n)});
    }
    close(rx);
    close(tx);
    return got;
}

// The path is: protect, send over loopback, write a capture, decrypt it with the oracle into a
// second capture, and have tshark parse that one. Neither the decryption nor the parsing uses the
// manager's code.
TEST_F(MmeSrtp, IndependentRfc3711DecryptionReadByTshark)
{
    Bytes k = key(3);
    Mgr a;
    a.send(k);
    std::vector<wexo::tools::UdpDatagram> cap;
    std::vector<Bytes> sent;
    for (int i = 0; i < 12; i++) {
        // The sequence numbers run from 65530 to 65535 and, from i = 6, on from 0 to 5, so the
        // second half opens only with a rollover counter of 1. The payload grows from 20 to 31
        // bytes, so lengths that are no multiple of the cipher block occur.
        Bytes p = rtp(0xCAFE0001, uint16_t(65530 + i), 20 + i); // crosses the rollover
        sent.push_back(p);
        cap.push_back({uint32_t(i * 20000), 40000, 5004, a.protect(p)});
        // True at i = 5 and i = 11, which gives two SRTCP packets; with the twelve RTP packets
        // they make the 14 that the oracle must report.
        if (i % 6 == 5)
            cap.push_back({uint32_t(i * 20000 + 1), 40000, 5005, a.protect(rtcp(200, 0xCAFE0001))});
    }
    std::string in = dir_.file("srtp.pcap"), out = dir_.file("plain.pcap");
    ASSERT_TRUE(wexo::tools::writePcap(in, overLoopback(cap)));
    auto r = runOracle(oracle() + " rfc3711 " + hexOf(k) + " " + shellQuote(in) + " " + shellQuote(out));
    ASSERT_EQ(r.exitCode, 0);
    EXPECT_EQ(r.out, "decrypted 14\n");
    // The -d options are needed because tshark would not take these ports for RTP and RTCP by
    // itself. The fields come out separated by tabs, one line for each packet.
    auto t = runOracle("tshark -r " + shellQuote(out) +
                       " -d udp.port==5004,rtp -d udp.port==5005,rtcp -T fields -e rtp.seq -e rtp.payload -e rtcp.pt"
                       " -e rtcp.senderssrc 2>/dev/null");
    ASSERT_EQ(t.exitCode, 0);
    std::istringstream lines(t.out);
    std::string line;
    size_t rtpSeen = 0, rtcpSeen = 0;
    while (std::getline(lines, line)) {
        std::istringstream f(line);
        std::string a1, a2;
        std::getline(f, a1, '\t');
        std::getline(f, a2, '\t');
        // An RTCP packet has no rtp.seq, so its first column is empty; that is how the two kinds
        // are told apart.
        if (!a1.empty()) {
            ASSERT_LT(rtpSeen, sent.size());
            const Bytes &p = sent[rtpSeen++];
            EXPECT_EQ(std::stoi(a1), (p[2] << 8) | p[3]);
            std::string payload;
            // Drops the colons that tshark may put between the payload bytes.
            for (char c : a2)
                if (c != ':')
                    payload += c;
            EXPECT_EQ(payload, hexOf(Bytes(p.begin() + 12, p.end())));
        } else {
            EXPECT_NE(line.find("200"), std::string::npos) << line;
            EXPECT_NE(line.find("0xcafe0001"), std::string::npos) << line;
            rtcpSeen++;
        }
    }
    EXPECT_EQ(rtpSeen, 12u);
    EXPECT_EQ(rtcpSeen, 2u);
}

// The round trip between two managers would also pass with a wrong cipher used on both sides, so
// the keystream is compared with the oracle's as well.
TEST_F(MmeSrtp, Sm4AndZucStreamsMatchIndependentKeystreams)
{
    Bytes k = key(4);
    // The cipher numbers are 3 for SM4 and 2 for ZUC; 1, the default of send and recv, is AES.
    for (uint8_t cipher : {3, 2}) {
        SCOPED_TRACE(cipher == 3 ? "sm4" : "zuc");
        Mgr a, b(9);
        a.send(k, cipher);
        b.recv(k, cipher);
        Bytes p = rtp(0x01020304, 4660, 40);
        Bytes c = a.protect(p);
        ASSERT_EQ(c.size(), p.size() + 10);
        EXPECT_EQ(b.unprotect(c), p);
        auto r = runOracle(oracle() + " keystream " + (cipher == 3 ? "sm4 " : "zuc ") + hexOf(k) + " 0x01020304 4660 40");
        ASSERT_EQ(r.exitCode, 0);
        // 80 digits are the 40 bytes asked for; the line end behind them is left out.
        Bytes ks = unhex(r.out.substr(0, 80));
        Bytes got(40);
        for (int i = 0; i < 40; i++)
            got[i] = c[12 + i] ^ p[12 + i];
        EXPECT_EQ(got, ks);
    }
}

// (SSRC, index) pairs over three rollover periods, the SSRCs differing from
// the first in one byte each, or alone in SSRC bits that a 128-EEA3 IV leaves
// out: every packet's keystream is the independent reference's, and no
// 16-byte keystream block comes twice.
TEST_F(MmeSrtp, EveryPacketHasKeystreamOfItsOwnAcrossSsrcsAndRolloverPeriods)
{
    Bytes k = key(5);
    const uint32_t base = 0x00002345;
    // The last three differ from the base in bit 22, 23 and 21. Bits 22 and up are those the plain
    // 128-EEA3 comparison below has to exclude, and bit 21 lies just under them.
    const std::vector<uint32_t> ssrcs = {base,          base ^ 0xA5,        base ^ 0xA500,  base ^ 0xA50000,
                                         base ^ 0xA5000000, base ^ 0x400000, base ^ 0x800000, base ^ 0x200000};
    const struct {
        uint8_t id;
        const char *name;
    } ciphers[] = {{1, "aes"}, {3, "sm4"}, {2, "zuc"}};
    for (const auto &c : ciphers) {
        SCOPED_TRACE(c.name);
        Mgr tx, rx(2);
        tx.send(k, c.id);
        rx.recv(k, c.id);
        // Started afresh for each cipher. It ends with 8 SSRCs * 12 steps * 2 blocks = 192 entries
        // if no block repeats.
        std::set<Bytes> blocks;
        std::string queries;
        std::vector<Bytes> streams;
        std::vector<std::pair<uint32_t, uint64_t>> pairs;
        for (uint32_t ssrc : ssrcs) {
            // Steps of a quarter of the sequence space walk the sender through
            // rollover periods 0, 1 and 2.
            for (uint64_t step = 0; step < 12; step++) {
                // The index is the rollover counter times 65536 plus the sequence number. Step 4
                // gives 65541, which is sequence number 5 again in period 1; steps 8 to 11 are in
                // period 2. A quarter of the range is a step small enough for sender and receiver
                // to estimate the rollover correctly.
                uint64_t index = 5 + step * 16384;
                Bytes p = rtp(ssrc, uint16_t(index), 32);
                // With a zero payload the ciphertext is the keystream itself. It is cleared here
                // because a fill of 0 passed to rtp() means the counting pattern.
                std::fill(p.begin() + 12, p.end(), 0);
                Bytes e = tx.protect(p);
                ASSERT_EQ(e.size(), p.size() + 10);
                EXPECT_EQ(rx.unprotect(e), p);
                // Takes the 32 encrypted bytes and leaves out the 10-byte tag behind them.
                Bytes ks(e.begin() + 12, e.begin() + 44);
                for (size_t off = 0; off < 32; off += 16)
                    EXPECT_TRUE(blocks.insert(Bytes(ks.begin() + off, ks.begin() + off + 16)).second)
                        << std::hex << ssrc << " index " << index;
                streams.push_back(ks);
                pairs.push_back({ssrc, index});
                queries += std::to_string(ssrc) + " " + std::to_string(index) + " 32\n";
            }
        }
        auto r = runOracle(oracle() + " keystreams " + c.name + " " + hexOf(k), queries);
        ASSERT_EQ(r.exitCode, 0);
        std::istringstream ref(r.out);
        // The queries were written in the order of streams and pairs, so one position serves all
        // three.
        for (size_t i = 0; i < streams.size(); i++) {
            std::string hex;
            ASSERT_TRUE(ref >> hex);
            EXPECT_EQ(hexOf(streams[i]), hex) << std::hex << pairs[i].first << " index " << pairs[i].second;
        }
        if (c.id != 2)
            continue;
        // Where the SSRC's bits 22-31 and the rollover counter are zero, the
        // keystream is that of the 128-EEA3 IV alone, as peers of it expect.
        std::string first;
        std::vector<Bytes> firstStreams;
        for (size_t i = 0; i < pairs.size(); i++)
            if (pairs[i].first >> 22 == 0 && pairs[i].second < 65536) {
                first += std::to_string(pairs[i].first) + " " + std::to_string(pairs[i].second) + " 32\n";
                firstStreams.push_back(streams[i]);
            }
        ASSERT_EQ(firstStreams.size(), 4u * 4);
        auto e = runOracle(oracle() + " keystreams zuc-eea3 " + hexOf(k), first);
        ASSERT_EQ(e.exitCode, 0);
        std::istringstream eea3(e.out);
        for (const Bytes &ks : firstStreams) {
            std::string hex;
            ASSERT_TRUE(eea3 >> hex);
            EXPECT_EQ(hexOf(ks), hex);
        }
    }
}

// Every SSRC keeps its stream for the manager's life; past the limit a new
// SSRC is refused with an error line in either direction, and nothing of it
// leaves in the clear.
TEST_F(MmeSrtp, StreamsLastTheSessionAndSsrcsPastTheLimitAreRefused)
{
    // Fills both lists to the limit, tries one more SSRC each way, and then uses the old ones
    // again.
    Bytes k = key(6);
    Mgr a, peer(2);
    a.send(k);
    a.recv(k);
    peer.send(k);
    std::vector<Bytes> firsts;
    for (uint32_t s = 1; s <= MME_SRTP_STRM_MAX; s++) {
        ASSERT_FALSE(a.protect(rtp(s, 1)).empty()) << s;
        // The received SSRCs start at 0x1001, apart from the sent ones, because the manager
        // refuses to receive an SSRC that it sends.
        firsts.push_back(peer.protect(rtp(0x1000 + s, 1)));
        ASSERT_EQ(a.unprotect(firsts.back()), rtp(0x1000 + s, 1)) << s;
    }
    EXPECT_EQ(a.sendList().size(), size_t(MME_SRTP_STRM_MAX));
    EXPECT_EQ(a.recvList().size(), size_t(MME_SRTP_STRM_MAX));
    // Removes the lines written when the first streams were made; otherwise the count for 0x1
    // further down would find them.
    log_.clear();
    EXPECT_TRUE(a.protect(rtp(0xFFFF, 1)).empty());
    EXPECT_TRUE(a.protect(rtcp(200, 0xFFFF)).empty());
    // The peer has itself reached its limit of send streams by now, so the extra packet has to
    // come from a third manager.
    Mgr other(3);
    other.send(k);
    EXPECT_TRUE(a.unprotect(other.protect(rtp(0xEEEE, 1))).empty());
    EXPECT_TRUE(log_.has("SrtpChkSendStrm for 0xFFFF refused: 64 streams (1 times).", ZOS_LOG_LEVEL_ERROR));
    EXPECT_TRUE(log_.has("SrtpChkRecvStrm for 0xEEEE refused: 64 streams (1 times).", ZOS_LOG_LEVEL_ERROR));
    // The first SSRCs kept their streams: none made again, their replays refused.
    ASSERT_FALSE(a.protect(rtp(1, 2)).empty());
    // The full stop belongs to the search text: without it 0x10 and other longer numbers would
    // match too.
    EXPECT_EQ(log_.count("SrtpChkSendStrm for 0x1."), 0u);
    for (const Bytes &f : firsts)
        EXPECT_TRUE(a.unprotect(f).empty());
    // The refused SSRC 0xEEEE is not in this number: it counts replays, one for each packet in
    // firsts.
    EXPECT_EQ(a.m.iReplayFails, MME_SRTP_STRM_MAX);
}

// A plain libsrtp2 session of one standard profile for RTP and RTCP of any
// SSRC, inbound or outbound.
struct PlainPeer {
    // Works on the library directly, so a mistake shared by the manager's two directions cannot
    // cancel out.
    srtp_t s = nullptr;
    PlainPeer(const Bytes &key, bool inbound, int tag)
    {
        srtp_policy_t p;
        // Zeroing also leaves the policy's next pointer null, which ends the list of policies
        // after this one.
        memset(&p, 0, sizeof(p));
        // The short tag applies to RTP alone. SRTCP keeps its 80-bit tag in both cases, as the
        // standard profiles have it, and the manager has to match that when its own tag length is
        // 4.
        if (tag == 4)
            srtp_crypto_policy_set_aes_cm_128_hmac_sha1_32(&p.rtp);
        else
            srtp_crypto_policy_set_aes_cm_128_hmac_sha1_80(&p.rtp);
        srtp_crypto_policy_set_aes_cm_128_hmac_sha1_80(&p.rtcp);
        p.ssrc.type = inbound ? ssrc_any_inbound : ssrc_any_outbound;
        // The library's field is not const, hence the cast; the session keys are derived from it
        // while srtp_create runs.
        p.key = const_cast<uint8_t *>(key.data());
        p.window_size = 128;
        EXPECT_EQ(srtp_create(&s, &p), srtp_err_status_ok);
    }
    ~PlainPeer() { srtp_dealloc(s); }
    // A copy would hold the same session and free it a second time.
    PlainPeer(const PlainPeer &) = delete;
    PlainPeer &operator=(const PlainPeer &) = delete;
    Bytes protect(const Bytes &in, bool rtcp)
    {
        Bytes out(in.size() + SRTP_MAX_TRAILER_LEN);
        // The library works in place, so the packet is copied first into a buffer with room for
        // the trailer.
        memcpy(out.data(), in.data(), in.size());
        int n = int(in.size());
        if ((rtcp ? srtp_protect_rtcp(s, out.data(), &n) : srtp_protect(s, out.data(), &n)) != srtp_err_status_ok)
            return {};
        out.resize(size_t(n));
        return out;
    }
    // Empty on refusal.
    Bytes unprotect(const Bytes &in, bool rtcp)
    {
        Bytes out = in;
        int n = int(in.size());
        // An empty vector is what a refused protect returns; it counts as refused here without
        // being passed to the library.
        if (n == 0 ||
            (rtcp ? srtp_unprotect_rtcp(s, out.data(), &n) : srtp_unprotect(s, out.data(), &n)) != srtp_err_status_ok)
            return {};
        out.resize(size_t(n));
        return out;
    }
};

struct Packet {
    Bytes plain;
    bool rtcp;
};

// A long session: one SSRC for 70,000 packets across the sequence wrap, then
// twelve more interleaved with it, which wrap as well; SRTCP from each now
// and then.
std::vector<Packet> longSession()
{
    std::vector<Packet> t;
    const uint32_t first = 0x5EED0001;
    // The number starts at 60000 and wraps once, at i = 5536; the last packet of this loop has
    // 64463. SRTCP follows at each 5000th packet, 14 times.
    for (uint32_t i = 0; i < 70000; i++) {
        t.push_back({rtp(first, uint16_t(60000 + i), 20), false});
        if (i % 5000 == 0)
            t.push_back({rtcp(200, first, 3), true});
    }
    for (uint32_t round = 0; round < 40; round++)
        for (uint32_t s = 0; s <= 12; s++) {
            uint32_t ssrc = s == 0 ? first : 0xA0000000u + s;
            // s = 0 carries the first SSRC on from 64464 without a gap. The other twelve start at
            // 65500 in steps of 3 and reach 0 at round 12, so they wrap while interleaved with one
            // another.
            t.push_back({rtp(ssrc, uint16_t(s == 0 ? 60000 + 70000 + round : 65500 + round * 3), 20), false});
            // Gives each SSRC four SRTCP packets over the 40 rounds, spread out by SSRC. The whole
            // session is 70014 + 520 + 52 = 70586 packets.
            if (round % 10 == s % 10)
                t.push_back({rtcp(201, ssrc, 3), true});
        }
    return t;
}

// The SSRC is at byte 4 of an RTCP packet and at byte 8 of an RTP packet.
uint32_t ssrcOf(const Packet &p)
{
    const uint8_t *b = p.plain.data() + (p.rtcp ? 4 : 8);
    return (uint32_t(b[0]) << 24) | (uint32_t(b[1]) << 16) | (uint32_t(b[2]) << 8) | b[3];
}

TEST_F(MmeSrtp, LongSessionOfThirteenSsrcsAgainstPlainLibsrtpBothWays)
{
    Bytes k = key(13);
    const auto session = longSession();
    for (int tag : {10, 4}) {
        SCOPED_TRACE(tag == 10 ? "HMAC-SHA1-80" : "HMAC-SHA1-32");
        Mgr tx(20), rx(21);
        tx.send(k, 1, tag);
        rx.recv(k, 1, tag);
        // Two sessions, since one policy here covers either inbound or outbound SSRCs.
        PlainPeer farRx(k, true, tag), farTx(k, false, tag);
        size_t opened = 0, returned = 0;
        // Per SSRC: its first SRTCP and its latest RTP as the far side sent them.
        std::map<uint32_t, Bytes> firstRtcp, lastRtp;
        for (const Packet &p : session) {
            // The manager finds out by itself whether a packet is RTCP, while the plain library
            // has to be told. A refusal gives an empty vector, which equals no packet, so it is
            // simply not counted.
            opened += farRx.unprotect(tx.protect(p.plain), p.rtcp) == p.plain;
            Bytes f = farTx.protect(p.plain, p.rtcp);
            returned += rx.unprotect(f) == p.plain;
            if (p.rtcp)
                firstRtcp.emplace(ssrcOf(p), f);
            else
                lastRtp[ssrcOf(p)] = f;
        }
        EXPECT_EQ(opened, session.size());
        EXPECT_EQ(returned, session.size());
        // Replays of every SSRC, all thirteen having arrived since.
        ASSERT_EQ(firstRtcp.size(), 13u);
        ASSERT_EQ(lastRtp.size(), 13u);
        // Counts replays that were accepted. They are sent after the full session, so a receiver
        // that had dropped or rebuilt a stream on the way would take one of them as new.
        size_t taken = 0;
        for (const auto &[ssrc, f] : firstRtcp)
            taken += !rx.unprotect(f).empty();
        for (const auto &[ssrc, f] : lastRtp)
            taken += !rx.unprotect(f).empty();
        EXPECT_EQ(taken, 0u);
    }
}

// SM4-ICM the same way, opened by an RFC 3711 receiver with SM4 from openssl
// in place of AES, which refuses any index it saw before.
TEST_F(MmeSrtp, LongSessionOfThirteenSsrcsWithSm4OpensAtAnOpensslReceiver)
{
    Bytes k = key(16);
    const auto session = longSession();
    Mgr tx(22);
    tx.send(k, 3);
    std::string input;
    // The packets go to a single receiver process in sending order, since it has to follow the
    // rollover and remember the indexes from the whole session.
    for (const Packet &p : session)
        input += std::string(p.rtcp ? "rtcp " : "rtp ") + hexOf(tx.protect(p.plain)) + "\n";
    auto r = runOracle(oracle() + " sm4-receiver " + hexOf(k) + " 10", input);
    ASSERT_EQ(r.exitCode, 0);
    std::istringstream out(r.out);
    std::string status, hex;
    size_t opened = 0;
    for (const Packet &p : session) {
        ASSERT_TRUE(out >> status >> hex);
        opened += status == "ok" && hex == hexOf(p.plain);
    }
    EXPECT_EQ(opened, session.size());
}

// oldRx holds the first key and newRx the second, so which of them opens a packet shows the key it
// was made with.
TEST_F(MmeSrtp, ParameterChangeRebuildsOneDirection)
{
    Bytes k1 = key(7), k2 = key(8);
    Mgr a, peer(2), oldRx(3), newRx(4);
    a.send(k1);
    a.recv(k1);
    peer.send(k1);
    oldRx.recv(k1);
    newRx.recv(k2);
    ASSERT_EQ(a.unprotect(peer.protect(rtp(0xBEEF, 1))), rtp(0xBEEF, 1));
    // Besides checking the old key, this packet makes the sender take up its first set, which
    // clears the changed flag; the check on the repeated set below relies on that.
    ASSERT_FALSE(oldRx.unprotect(a.protect(rtp(0xA, 1))).empty());
    // An unchanged set changes nothing.
    a.send(k1);
    EXPECT_EQ(a.m.ucSendChanged, 0);

    a.send(k2);
    // Setting new parameters just raises the flag. The stream is rebuilt when the next packet is
    // protected, which is why its log line is expected after that call.
    EXPECT_EQ(a.m.ucSendChanged, 1);
    log_.clear();
    Bytes c = a.protect(rtp(0xA, 2));
    EXPECT_TRUE(log_.has("SrtpChkSendStrm for 0xA."));
    EXPECT_TRUE(oldRx.unprotect(c).empty());
    EXPECT_EQ(newRx.unprotect(c), rtp(0xA, 2));
    // The receive side kept its stream.
    EXPECT_EQ(a.unprotect(peer.protect(rtp(0xBEEF, 2))), rtp(0xBEEF, 2));
    // The log was cleared after the change, so a receive stream made again would have left its
    // line here.
    EXPECT_FALSE(log_.has("SrtpChkRecvStrm for 0xBEEF."));
    EXPECT_EQ(a.recvList(), std::vector<uint32_t>{0xBEEF});
}

// A change that keeps the key (here SRTCP authenticated only) keeps every
// stream's index: past the wrap the far side still opens RTP both ways, and
// SRTCP goes on counting; streams made afresh would repeat keystream and
// indexes.
TEST_F(MmeSrtp, ChangeThatKeepsTheKeyKeepsEveryIndex)
{
    Bytes k = key(17);
    Mgr a, rx(2);
    a.send(k);
    rx.recv(k);
    PlainPeer farRx(k, true, 10), farTx(k, false, 10);
    size_t opened = 0, returned = 0;
    std::vector<uint32_t> srtcpIndex;
    // One round sends RTP each way and one SRTCP packet from the manager, and notes the word that
    // the SRTCP packet carries.
    auto exchange = [&](uint16_t seq) {
        opened += farRx.unprotect(a.protect(rtp(0x77, seq)), false) == rtp(0x77, seq);
        returned += rx.unprotect(farTx.protect(rtp(0x88, seq), false)) == rtp(0x88, seq);
        Bytes c = a.protect(rtcp(200, 0x77));
        ASSERT_GE(c.size(), 14u);
        // The last 14 bytes are the word with the E flag and the 31-bit index, then the 10-byte
        // tag.
        const uint8_t *e = c.data() + c.size() - 14;
        srtcpIndex.push_back((uint32_t(e[0]) << 24) | (uint32_t(e[1]) << 16) | (uint32_t(e[2]) << 8) | e[3]);
    };
    // Eight rounds: 65530 to 65535, then 0 and 1. The condition is != because the 16-bit counter
    // wraps on the way.
    for (uint16_t seq = 65530; seq != 2; seq++)
        exchange(seq);
    // Services 2 leave SRTCP authenticated but not encrypted; key, cipher and tag stay as they
    // were.
    a.send(k, 1, 10, 2);
    rx.recv(k, 1, 10, 2);
    EXPECT_EQ(a.m.ucSendChanged, 1);
    log_.clear();
    // Four more rounds with a rollover counter of 1. A stream made afresh would begin at 0 again,
    // and the far side would refuse its tags.
    for (uint16_t seq = 2; seq < 6; seq++)
        exchange(seq);
    EXPECT_EQ(opened, 12u);
    EXPECT_EQ(returned, 12u);
    // The E flag while SRTCP was encrypted, then the index counting on.
    std::vector<uint32_t> want;
    // Expects 0x80000001 to 0x80000008, then 9 to 12 without the flag.
    for (uint32_t i = 1; i <= 12; i++)
        want.push_back(i | (i <= 8 ? 0x80000000u : 0));
    EXPECT_EQ(srtcpIndex, want);
    EXPECT_FALSE(log_.has("SrtpChkSendStrm for 0x77."));
    EXPECT_FALSE(log_.has("SrtpChkRecvStrm for 0x88."));
}

// One call's arguments in the order of the set functions, with a name for the trace. The key bytes
// are not part of it, as the cases share one buffer.
struct ParmSet {
    const char *what;
    uint8_t cipher;
    int keyLen;
    uint8_t auth;
    int authKeyLen, tagLen;
    uint8_t rtpSvc, rtcpSvc;
};

// What the manager cannot honour is refused when it is set, in either
// direction, with an error line; nothing is stored, so a stream enabled on it
// sends nothing at all, and a set in force stays in force.
TEST_F(MmeSrtp, ParameterSetsItCannotHonourAreRefusedWhenSet)
{
    Bytes k = key(18), more = key(19);
    // Joins two keys and pads to the largest size, so that the buffer is long enough for the
    // 46-byte sets below.
    k.insert(k.end(), more.begin(), more.end());
    k.resize(MME_SRTP_KEY_MAX);
    // Starting from a set that works (30-byte key, HMAC, 20-byte authentication key, 10-byte tag),
    // a row changes the values its name points to. AES needs key and salt together, so 16 bytes
    // alone are refused; 21 is one more than the 20 bytes HMAC-SHA1 yields.
    const ParmSet bad[] = {
        {"services 200 200", 1, 30, 1, 20, 10, 200, 200},
        {"no RTP services", 1, 30, 1, 20, 10, 0, 3},
        {"RTCP services 4", 1, 30, 1, 20, 10, 3, 4},
        {"cipher 99", 99, 30, 1, 20, 10, 3, 3},
        {"no cipher", 0, 30, 1, 20, 10, 2, 2},
        {"authentication 7", 1, 30, 7, 20, 10, 3, 3},
        {"RTP authentication without HMAC", 1, 30, 0, 20, 10, 3, 1},
        {"RTCP authentication without HMAC", 1, 30, 0, 20, 10, 1, 2},
        {"tag of 1000 bytes", 1, 30, 1, 20, 1000, 3, 3},
        {"tag of 21 bytes", 1, 30, 1, 20, 21, 3, 3},
        {"no tag", 1, 30, 1, 20, 0, 3, 3},
        {"AES key of 5 bytes", 1, 5, 1, 20, 10, 3, 3},
        {"AES key without salt", 1, 16, 1, 20, 10, 3, 3},
        {"ZUC key of 46 bytes", 2, 46, 1, 20, 10, 3, 3},
        {"SM4 key of 16 bytes", 3, 16, 1, 20, 10, 3, 3},
        {"no authentication key", 1, 30, 1, 0, 10, 3, 3},
        {"authentication key of 1000 bytes", 1, 30, 1, 1000, 10, 3, 3},
    };
    auto refusedLine = [&](bool send) {
        for (const auto &l : log_.lines())
            if (l.level == ZOS_LOG_LEVEL_ERROR && l.text.rfind(send ? "SrtpSetSendParm refused" : "SrtpSetRecvParm refused", 0) == 0)
                return true;
        return false;
    };
    const ST_MME_SRTP_PARM none{};
    for (const auto &b : bad) {
        SCOPED_TRACE(b.what);
        for (bool send : {true, false}) {
            Mgr m;
            log_.clear();
            EXPECT_EQ((send ? Mme_SrtpSetSendParm : Mme_SrtpSetRecvParm)(&m.m, b.cipher, b.keyLen, b.auth, b.authKeyLen,
                                                                        b.tagLen, k.data(), b.rtpSvc, b.rtcpSvc),
                      -1);
            EXPECT_TRUE(refusedLine(send));
            EXPECT_EQ(send ? m.m.ucSendChanged : m.m.ucRecvChanged, 0);
            // Compares the stored set as a whole with a zeroed one, so that a single field written
            // before the refusal would show.
            EXPECT_EQ(memcmp(send ? &m.m.stSendParm : &m.m.stRecvParm, &none, sizeof(none)), 0);
            if (send) {
                // Enabling still succeeds without parameters; what matters is that neither RTP nor
                // RTCP then leaves the manager.
                ASSERT_EQ(Mme_SrtpEnableSend(&m.m, 1), 0);
                EXPECT_TRUE(m.protect(rtp(5, 1)).empty());
                EXPECT_TRUE(m.protect(rtcp(200, 5)).empty());
            }
        }
    }
    Mgr a, rx(2);
    a.send(k);
    rx.recv(k);
    // The whole table is tried against a manager with a good set in force; the packet after it
    // must still open with the original key.
    for (const auto &b : bad)
        EXPECT_EQ(Mme_SrtpSetSendParm(&a.m, b.cipher, b.keyLen, b.auth, b.authKeyLen, b.tagLen, k.data(), b.rtpSvc,
                                      b.rtcpSvc),
                  -1);
    EXPECT_EQ(rx.unprotect(a.protect(rtp(5, 1))), rtp(5, 1));

    // What it can honour is taken and protects as asked.
    const ParmSet good[] = {
        {"AES, 80-bit tags", 1, 30, 1, 20, 10, 3, 3},  {"AES, 32-bit tags", 1, 30, 1, 20, 4, 3, 3},
        {"AES-192", 1, 38, 1, 20, 10, 3, 3},           {"AES-256", 1, 46, 1, 20, 10, 3, 3},
        {"ZUC", 2, 30, 1, 20, 10, 3, 3},               {"SM4", 3, 30, 1, 20, 10, 3, 3},
        {"encryption only", 1, 30, 0, 0, 0, 1, 1},     {"authentication only", 1, 30, 1, 20, 10, 2, 2},
        {"SM4 encryption only", 3, 30, 0, 0, 0, 1, 1},
        // HMAC named, but RTP asks encryption only: no tag, and it opens.
        {"ZUC encryption only", 2, 30, 1, 20, 10, 1, 3}, {"AES encryption only", 1, 30, 1, 20, 10, 1, 1},
    };
    for (const auto &g : good) {
        SCOPED_TRACE(g.what);
        Mgr tx, grx(2);
        ASSERT_EQ(Mme_SrtpSetSendParm(&tx.m, g.cipher, g.keyLen, g.auth, g.authKeyLen, g.tagLen, k.data(), g.rtpSvc,
                                      g.rtcpSvc),
                  0);
        ASSERT_EQ(Mme_SrtpSetRecvParm(&grx.m, g.cipher, g.keyLen, g.auth, g.authKeyLen, g.tagLen, k.data(), g.rtpSvc,
                                      g.rtcpSvc),
                  0);
        Bytes p = rtp(9, 1);
        Bytes c = tx.protect(p);
        // The tag is there only if RTP authentication was asked for: the 52-byte packet becomes 62
        // with a 10-byte tag, 56 with a 4-byte one, and stays 52 with services 1.
        EXPECT_EQ(c.size(), p.size() + (g.rtpSvc & 2 ? size_t(g.tagLen) : 0));
        // The payload must differ from the plaintext exactly when the encryption bit is set.
        EXPECT_EQ(std::equal(p.begin() + 12, p.end(), c.begin() + 12), !(g.rtpSvc & 1));
        EXPECT_EQ(grx.unprotect(c), p);
    }
}

// The packet is correctly protected and both directions share the key, so its SSRC being in the
// send list is the one reason to refuse it.
TEST_F(MmeSrtp, OwnSendSsrcReceivedIsRefused)
{
    Bytes k = key(9);
    Mgr a;
    a.send(k);
    a.recv(k);
    Bytes c = a.protect(rtp(0xAAAA, 1));
    EXPECT_TRUE(a.unprotect(c).empty());
    EXPECT_TRUE(log_.has("SrtpChkRecvStrm for 0xAAAA.", ZOS_LOG_LEVEL_ERROR));
    EXPECT_TRUE(a.recvList().empty());
}

TEST_F(MmeSrtp, ForgedSsrcsLeaveTheRealStreamDecrypting)
{
    Bytes k = key(10);
    Mgr tx, rx(2);
    tx.send(k);
    rx.recv(k);
    ASSERT_EQ(rx.unprotect(tx.protect(rtp(0x1234, 1))), rtp(0x1234, 1));
    // A fixed seed gives the same sequence of random values on each run.
    std::mt19937 rng(99);
    for (int i = 0; i < 1000; i++) {
        Bytes f = rtp(rng(), uint16_t(rng()), 30 + rng() % 60);
        // Random bytes replace the payload, which is at least 30 bytes long, so there is always
        // room for what would be the tag and the check is on authentication, not on length.
        for (size_t j = 12; j < f.size(); j++)
            f[j] = uint8_t(rng());
        EXPECT_TRUE(rx.unprotect(f).empty());
    }
    // A thousand forged SSRCs are far more than the stream limit. If one were admitted before its
    // tag was verified, the list would fill up and keep real senders out.
    EXPECT_EQ(rx.recvList(), std::vector<uint32_t>{0x1234});
    EXPECT_EQ(rx.unprotect(tx.protect(rtp(0x1234, 2))), rtp(0x1234, 2));
}

TEST_F(MmeSrtp, BadArgumentsAndShortPackets)
{
    Mgr a;
    // The buffer really has the 65 bytes, so the call is refused for its length and not for
    // missing data.
    Bytes big(65, 1);
    EXPECT_EQ(Mme_SrtpSetSendParm(&a.m, 1, 65, 1, 20, 10, big.data(), 3, 3), -1);
    EXPECT_EQ(Mme_SrtpSetRecvParm(&a.m, 1, -1, 1, 20, 10, big.data(), 3, 3), -1);
    EXPECT_EQ(Mme_SrtpSetSendParm(&a.m, 1, 30, 1, 20, 10, nullptr, 3, 3), -1);
    // A refused call must leave no trace: no change flagged and no key length stored.
    EXPECT_EQ(a.m.ucSendChanged, 0);
    EXPECT_EQ(a.m.stSendParm.iKeyLen, 0);
    a.send(key(11));
    a.recv(key(11));
    // Lengths below the 12-byte RTP header, where the SSRC is missing or cut; 0 passes an empty
    // packet.
    for (size_t n : {0, 1, 7, 11}) {
        Bytes p = rtp(5, 1);
        p.resize(n);
        EXPECT_TRUE(a.protect(p).empty()) << n;
        EXPECT_TRUE(a.unprotect(p).empty()) << n;
    }
    // 8 bytes, a complete RTCP header with SSRC but less than the 14 bytes that an SRTCP trailer
    // takes up.
    Bytes shortRtcp = rtcp(200, 5, 1);
    EXPECT_TRUE(a.unprotect(shortRtcp).empty()); // shorter than the tag
}

// A call and the state expected after it. installs and enables are totals since the start of the
// test, not the effect of this step alone.
struct EnableStep {
    const char *what;
    bool send;
    int on;
    int result;
    int installs;
    std::vector<int> enables;
    int open;
};

TEST_F(MmeSrtp, EnablingInstallsAndSwitchesTheHooks)
{
    // The steps build on each other, so their order matters. The two directions share one set of
    // hooks: the first to be enabled installs them and the last to be disabled switches them off.
    // Repeating an off adds no call, and after a close the hooks are installed anew, hence
    // installs = 2 at the end.
    const EnableStep steps[] = {
        {"send on", true, 1, 0, 1, {1}, 1},
        {"receive on", false, 1, 0, 1, {1}, 1},
        {"send off keeps the hooks", true, 0, 0, 1, {1}, 1},
        {"receive off removes them", false, 0, 0, 1, {1, 0}, 0},
        {"receive off again", false, 0, 0, 1, {1, 0}, 0},
        {"receive on installs again", false, 1, 0, 2, {1, 0, 1}, 1},
    };
    Mgr a;
    for (const auto &s : steps) {
        SCOPED_TRACE(s.what);
        EXPECT_EQ(s.send ? Mme_SrtpEnableSend(&a.m, s.on) : Mme_SrtpEnableRecv(&a.m, s.on), s.result);
        EXPECT_EQ(adapter_.installs, s.installs);
        EXPECT_EQ(adapter_.enables, s.enables);
        EXPECT_EQ(a.m.bOpen, s.open);
        EXPECT_EQ(adapter_.slot, 2);
    }
    EXPECT_TRUE(log_.has("SrtpEnableRecv enable."));
    EXPECT_TRUE(log_.has("SrtpClose"));

    Mgr b;
    // First the installation fails, then the switching on; either one makes the enable call return
    // -1.
    adapter_.installFail = 1;
    EXPECT_EQ(Mme_SrtpEnableSend(&b.m, 1), -1);
    EXPECT_TRUE(log_.has("SrtpOpen init encrypt.", ZOS_LOG_LEVEL_ERROR));
    EXPECT_TRUE(log_.has("SrtpEnableSend start srtp.", ZOS_LOG_LEVEL_ERROR));
    adapter_.installFail = 0;
    adapter_.enableFail = 1;
    // Tried on the same manager through the other direction, which shows that the failed open
    // before it did not leave it half open.
    EXPECT_EQ(Mme_SrtpEnableRecv(&b.m, 1), -1);
    EXPECT_TRUE(log_.has("SrtpOpen enable encrypt.", ZOS_LOG_LEVEL_ERROR));
    EXPECT_EQ(b.m.bOpen, 0);
}

TEST_F(MmeSrtp, BothSidesWithChangesOnThreads)
{
    Bytes k = key(12);
    Mgr a, peer(2);
    a.send(k);
    a.recv(k);
    peer.send(k);
    // The packets are protected beforehand, so the peer is not used on the threads and the manager
    // under test is what they share.
    std::vector<Bytes> incoming;
    for (uint16_t s = 0; s < 600; s++)
        incoming.push_back(peer.protect(rtp(0x7000u + s % 3, s)));
    std::atomic<bool> stop{false};
    std::atomic<int> sent{0}, received{0};
    std::thread sender([&] {
        for (uint32_t i = 0; i < 3000; i++)
            sent += !a.protect(rtp(0x100u + i % 13, uint16_t(i))).empty();
    });
    std::thread receiver([&] {
        for (const auto &p : incoming)
            received += !a.unprotect(p).empty();
    });
    std::thread setter([&] {
        for (int i = 0; !stop; i++) {
            // The SRTCP services alternate between 1 and 3, beginning with 1 after the 3 set
            // above, so each call is a real change. The key stays the same, so the streams keep
            // their indexes.
            Mme_SrtpSetSendParm(&a.m, 1, 30, 1, 20, 10, k.data(), 3, uint8_t(i % 2 ? 3 : 1));
            Mme_SrtpSetRecvParm(&a.m, 1, 30, 1, 20, 10, k.data(), 3, uint8_t(i % 2 ? 3 : 1));
            std::this_thread::yield();
        }
    });
    sender.join();
    receiver.join();
    // Set after both workers have finished, so that parameters go on changing for as long as
    // packets flow.
    stop = true;
    setter.join();
    // Not one packet may be lost to a change in progress, in either direction.
    EXPECT_EQ(sent.load(), 3000);
    EXPECT_EQ(received.load(), 600);
    EXPECT_EQ(a.sendList().size(), 13u);
}

} // namespace

}  // namespace mme_srtp_test
