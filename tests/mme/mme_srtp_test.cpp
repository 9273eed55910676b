// SRTP manager: interop with a plain libsrtp2 session (pylibsrtp) both ways,
// an independent RFC 3711 decryption of our stream read back by tshark, the
// SM4 and ZUC streams against independent keystreams, the stream lists,
// parameter changes, admission of received SSRCs, the hooks' installation,
// and no key material in any log line.
// wexo:sanitize
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <random>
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

std::string hexOf(const Bytes &b)
{
    return toHex(std::string(b.begin(), b.end()));
}

Bytes unhex(const std::string &h)
{
    Bytes out;
    for (size_t i = 0; i + 1 < h.size(); i += 2)
        out.push_back(static_cast<uint8_t>(std::stoi(h.substr(i, 2), nullptr, 16)));
    return out;
}

Bytes rtp(uint32_t ssrc, uint16_t seq, size_t payload = 40, uint8_t fill = 0)
{
    Bytes p = {0x80, 0x60, uint8_t(seq >> 8), uint8_t(seq), 0, 0, uint8_t(seq >> 8), uint8_t(seq),
               uint8_t(ssrc >> 24), uint8_t(ssrc >> 16), uint8_t(ssrc >> 8), uint8_t(ssrc)};
    for (size_t i = 0; i < payload; i++)
        p.push_back(fill ? fill : uint8_t(i * 3 + seq));
    return p;
}

Bytes rtcp(uint8_t type, uint32_t ssrc, size_t words = 6)
{
    Bytes p = {0x80, type, uint8_t(words >> 8), uint8_t(words), uint8_t(ssrc >> 24), uint8_t(ssrc >> 16),
               uint8_t(ssrc >> 8), uint8_t(ssrc)};
    for (size_t i = 0; i < words * 4 - 4; i++)
        p.push_back(uint8_t(0x40 + i));
    return p;
}

Bytes key30(uint8_t seed)
{
    Bytes k(30);
    for (int i = 0; i < 30; i++)
        k[i] = uint8_t(seed * 31 + i * 17 + 5);
    return k;
}

// The adapter's side of the hooks.
struct Adapter {
    int installs = 0, installFail = 0, enableFail = 0;
    std::vector<int> enables;
    int slot = -1;
};
Adapter *g_adapter = nullptr;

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

int enable(uint32_t, int slot, int on)
{
    EXPECT_EQ(slot, 2);
    g_adapter->enables.push_back(on);
    return g_adapter->enableFail;
}

struct Mgr {
    ST_MME_SRTP_MGR m;
    explicit Mgr(uint32_t id = 7) { EXPECT_EQ(Mme_SrtpInit(&m, id, "MVC", install, enable), 0); }
    ~Mgr() { Mme_SrtpDestroy(&m); }
    void send(const Bytes &k, uint8_t cipher = 1) { ASSERT_EQ(Mme_SrtpSetSendParm(&m, cipher, 30, 1, 20, 10, k.data(), 3, 3), 0); }
    void recv(const Bytes &k, uint8_t cipher = 1) { ASSERT_EQ(Mme_SrtpSetRecvParm(&m, cipher, 30, 1, 20, 10, k.data(), 3, 3), 0); }
    Bytes protect(const Bytes &in, bool rtcpHook = false)
    {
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
        int n = -5;
        (rtcpHook ? Mme_SrtcpDecrypt : Mme_SrtpDecrypt)(m.iStrmId, &m, in.data(), out.data(), int(in.size()), &n,
                                                          "127.0.0.1", 5004);
        EXPECT_NE(n, -5);
        out.resize(n >= 0 ? size_t(n) : 0);
        return out;
    }
    std::vector<uint32_t> sendList() const { return {m.pstSendSsrcs->aiSsrc, m.pstSendSsrcs->aiSsrc + m.pstSendSsrcs->iCount}; }
    std::vector<uint32_t> recvList() const { return {m.pstRecvSsrcs->aiSsrc, m.pstRecvSsrcs->aiSsrc + m.pstRecvSsrcs->iCount}; }
};

class MmeSrtp : public MmeTest {
protected:
    void SetUp() override
    {
        MmeTest::SetUp();
        ASSERT_EQ(Mme_Start(), 0);
        g_adapter = &adapter_;
    }
    void TearDown() override
    {
        // Keys are secrets: neither their hex text nor their bytes in any line.
        for (const auto &line : log_.lines()) {
            for (uint8_t seed : seeds_) {
                Bytes k = key30(seed);
                std::string lower = hexOf(k), upper = lower, raw(k.begin(), k.end());
                for (auto &c : upper)
                    c = char(toupper(c));
                for (size_t off = 0; off + 8 <= lower.size(); off += 8) {
                    EXPECT_EQ(line.text.find(lower.substr(off, 8)), std::string::npos) << line.text;
                    EXPECT_EQ(line.text.find(upper.substr(off, 8)), std::string::npos) << line.text;
                }
                EXPECT_EQ(line.text.find(raw.substr(0, 4)), std::string::npos);
            }
        }
        g_adapter = nullptr;
        MmeTest::TearDown();
    }
    Bytes key(uint8_t seed)
    {
        seeds_.push_back(seed);
        return key30(seed);
    }
    std::string oracle() const { return "/usr/bin/python3 " + shellQuote(sourceDir() + "/tests/mme/srtp_oracle.py"); }

    Adapter adapter_;
    std::vector<uint8_t> seeds_;
};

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
        Bytes got = ours.unprotect(unhex(hex));
        EXPECT_EQ(got, p);
    }
    // A replay is refused with the library's code 9, logged at the 1st and 101st.
    Bytes again = ours.protect(rtp(0x99, 1));
    Mgr rx(8);
    rx.recv(k);
    EXPECT_EQ(rx.unprotect(again), rtp(0x99, 1));
    for (int i = 0; i < 150; i++)
        EXPECT_TRUE(rx.unprotect(again).empty());
    EXPECT_EQ(rx.m.iReplayFails, 150);
    EXPECT_TRUE(log_.has("SrtpDecrypt failed <9> for 1 times", ZOS_LOG_LEVEL_ERROR));
    EXPECT_TRUE(log_.has("SrtpDecrypt failed <9> for 101 times", ZOS_LOG_LEVEL_ERROR));
    size_t replayLines = 0;
    for (const auto &l : log_.lines())
        replayLines += l.text.rfind("SrtpDecrypt failed <9>", 0) == 0;
    EXPECT_EQ(replayLines, 2u);
}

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
        Bytes p = rtcp(c.type, 0x1000u + c.type);
        for (bool rtcpHook : {false, true})
            EXPECT_EQ(a.protect(p, rtcpHook).size(), p.size() + c.trailer) << int(c.type);
    }
}

// Sends each datagram over loopback UDP and returns them as received, with
// the port they were sent to: the capture of what went on the wire.
std::vector<wexo::tools::UdpDatagram> overLoopback(const std::vector<wexo::tools::UdpDatagram> &out)
{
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
        if (n <= 0)
            break;
        got.push_back({d.timeUs, d.srcPort, d.dstPort, Bytes(buf, buf + n)});
    }
    close(rx);
    close(tx);
    return got;
}

TEST_F(MmeSrtp, IndependentRfc3711DecryptionReadByTshark)
{
    Bytes k = key(3);
    Mgr a;
    a.send(k);
    std::vector<wexo::tools::UdpDatagram> cap;
    std::vector<Bytes> sent;
    for (int i = 0; i < 12; i++) {
        Bytes p = rtp(0xCAFE0001, uint16_t(65530 + i), 20 + i); // crosses the rollover
        sent.push_back(p);
        cap.push_back({uint32_t(i * 20000), 40000, 5004, a.protect(p)});
        if (i % 6 == 5)
            cap.push_back({uint32_t(i * 20000 + 1), 40000, 5005, a.protect(rtcp(200, 0xCAFE0001))});
    }
    std::string in = dir_.file("srtp.pcap"), out = dir_.file("plain.pcap");
    ASSERT_TRUE(wexo::tools::writePcap(in, overLoopback(cap)));
    auto r = runOracle(oracle() + " rfc3711 " + hexOf(k) + " " + shellQuote(in) + " " + shellQuote(out));
    ASSERT_EQ(r.exitCode, 0);
    EXPECT_EQ(r.out, "decrypted 14\n");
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
        if (!a1.empty()) {
            ASSERT_LT(rtpSeen, sent.size());
            const Bytes &p = sent[rtpSeen++];
            EXPECT_EQ(std::stoi(a1), (p[2] << 8) | p[3]);
            std::string payload;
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

// Ciphertext payload of a zero packet after the given sequence numbers.
Bytes payloadAfter(Mgr &m, uint32_t ssrc, const std::vector<uint16_t> &seqs)
{
    Bytes last;
    for (uint16_t s : seqs)
        last = m.protect(rtp(ssrc, s, 24, 0xFF));
    return Bytes(last.begin() + 12, last.begin() + 36);
}

TEST_F(MmeSrtp, Sm4AndZucStreamsMatchIndependentKeystreams)
{
    Bytes k = key(4);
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
        Bytes ks = unhex(r.out.substr(0, 80));
        Bytes got(40);
        for (int i = 0; i < 40; i++)
            got[i] = c[12 + i] ^ p[12 + i];
        EXPECT_EQ(got, ks);
    }
}

TEST_F(MmeSrtp, ZucKeystreamIgnoresRolloverAndSsrcTopByte)
{
    Bytes k = key(5);
    const std::vector<uint16_t> roc0 = {100}, roc1 = {100, 30000, 60000, 100};
    for (uint8_t cipher : {1, 2, 3}) {
        Mgr a, b, c, d;
        a.send(k, cipher);
        b.send(k, cipher);
        c.send(k, cipher);
        d.send(k, cipher);
        bool zuc = cipher == 2;
        // Same sequence number in consecutive rollover periods (indexes 65536 apart).
        EXPECT_EQ(payloadAfter(a, 0x00010001, roc0) == payloadAfter(b, 0x00010001, roc1), zuc) << int(cipher);
        // SSRCs that differ only in the top byte (the next byte gives BEARER and
        // DIRECTION, the low half enters COUNT).
        EXPECT_EQ(payloadAfter(c, 0x02010001, roc0) == payloadAfter(a, 0x00010001, {100}), zuc) << int(cipher);
        // The low half always counts.
        EXPECT_NE(payloadAfter(d, 0x00010002, roc0), payloadAfter(a, 0x00010001, {100})) << int(cipher);
    }
}

TEST_F(MmeSrtp, EleventhSsrcEvictsTheOldestSendStream)
{
    Bytes k = key(6);
    Mgr a;
    a.send(k);
    for (uint32_t s = 1; s <= 11; s++)
        ASSERT_FALSE(a.protect(rtp(s, 1)).empty());
    std::vector<uint32_t> want = {11, 10, 9, 8, 7, 6, 5, 4, 3, 2};
    EXPECT_EQ(a.sendList(), want);
    EXPECT_EQ(log_.count("SrtpChkSendStrm for 0x1."), 1u);
    // Its stream left the session too: it is made again without a failure.
    ASSERT_FALSE(a.protect(rtp(1, 2)).empty());
    EXPECT_EQ(log_.count("SrtpChkSendStrm for 0x1."), 2u);
    EXPECT_EQ(a.sendList().front(), 1u);
    EXPECT_EQ(a.sendList().back(), 3u);
    for (const auto &l : log_.lines())
        EXPECT_EQ(l.text.find("failed"), std::string::npos) << l.text;
}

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
    ASSERT_FALSE(oldRx.unprotect(a.protect(rtp(0xA, 1))).empty());
    // An unchanged set changes nothing.
    a.send(k1);
    EXPECT_EQ(a.m.ucSendChanged, 0);

    a.send(k2);
    EXPECT_EQ(a.m.ucSendChanged, 1);
    log_.clear();
    Bytes c = a.protect(rtp(0xA, 2));
    EXPECT_TRUE(log_.has("SrtpChkSendStrm for 0xA."));
    EXPECT_TRUE(oldRx.unprotect(c).empty());
    EXPECT_EQ(newRx.unprotect(c), rtp(0xA, 2));
    // The receive side kept its stream.
    EXPECT_EQ(a.unprotect(peer.protect(rtp(0xBEEF, 2))), rtp(0xBEEF, 2));
    EXPECT_FALSE(log_.has("SrtpChkRecvStrm for 0xBEEF."));
    EXPECT_EQ(a.recvList(), std::vector<uint32_t>{0xBEEF});
}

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
    std::mt19937 rng(99);
    for (int i = 0; i < 1000; i++) {
        Bytes f = rtp(rng(), uint16_t(rng()), 30 + rng() % 60);
        for (size_t j = 12; j < f.size(); j++)
            f[j] = uint8_t(rng());
        EXPECT_TRUE(rx.unprotect(f).empty());
    }
    EXPECT_EQ(rx.recvList(), std::vector<uint32_t>{0x1234});
    EXPECT_EQ(rx.unprotect(tx.protect(rtp(0x1234, 2))), rtp(0x1234, 2));
}

TEST_F(MmeSrtp, BadArgumentsAndShortPackets)
{
    Mgr a;
    Bytes big(65, 1);
    EXPECT_EQ(Mme_SrtpSetSendParm(&a.m, 1, 65, 1, 20, 10, big.data(), 3, 3), -1);
    EXPECT_EQ(Mme_SrtpSetRecvParm(&a.m, 1, -1, 1, 20, 10, big.data(), 3, 3), -1);
    EXPECT_EQ(Mme_SrtpSetSendParm(&a.m, 1, 30, 1, 20, 10, nullptr, 3, 3), -1);
    EXPECT_EQ(a.m.ucSendChanged, 0);
    EXPECT_EQ(a.m.stSendParm.iKeyLen, 0);
    a.send(key(11));
    a.recv(key(11));
    for (size_t n : {0, 1, 7, 11}) {
        Bytes p = rtp(5, 1);
        p.resize(n);
        EXPECT_TRUE(a.protect(p).empty()) << n;
        EXPECT_TRUE(a.unprotect(p).empty()) << n;
    }
    Bytes shortRtcp = rtcp(200, 5, 1);
    EXPECT_TRUE(a.unprotect(shortRtcp).empty()); // shorter than the tag
}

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
    adapter_.installFail = 1;
    EXPECT_EQ(Mme_SrtpEnableSend(&b.m, 1), -1);
    EXPECT_TRUE(log_.has("SrtpOpen init encrypt.", ZOS_LOG_LEVEL_ERROR));
    EXPECT_TRUE(log_.has("SrtpEnableSend start srtp.", ZOS_LOG_LEVEL_ERROR));
    adapter_.installFail = 0;
    adapter_.enableFail = 1;
    EXPECT_EQ(Mme_SrtpEnableRecv(&b.m, 1), -1);
    EXPECT_TRUE(log_.has("SrtpOpen enable encrypt.", ZOS_LOG_LEVEL_ERROR));
    EXPECT_EQ(b.m.bOpen, 0);
}

TEST_F(MmeSrtp, BothSidesWithChangesAndEvictionOnThreads)
{
    Bytes k = key(12);
    Mgr a, peer(2);
    a.send(k);
    a.recv(k);
    peer.send(k);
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
            Mme_SrtpSetSendParm(&a.m, 1, 30, 1, 20, 10, k.data(), 3, uint8_t(i % 2 ? 3 : 1));
            Mme_SrtpSetRecvParm(&a.m, 1, 30, 1, 20, 10, k.data(), 3, uint8_t(i % 2 ? 3 : 1));
            std::this_thread::yield();
        }
    });
    sender.join();
    receiver.join();
    stop = true;
    setter.join();
    EXPECT_EQ(sent.load(), 3000);
    EXPECT_EQ(received.load(), 600);
    EXPECT_LE(a.sendList().size(), 10u);
}

} // namespace

}  // namespace mme_srtp_test
