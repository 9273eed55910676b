// wexo:sanitize
// Video adapter packet hooks: the E, EN and EL send callbacks with their
// arguments, results and counters; the encryption chain's order, buffers and
// drops; SRTP as layer 2 between two application layers, read back by a
// plain libsrtp session; the decode bypass; the hooks on engine threads
// while streams open and close.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <random>
#include <shared_mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "mme/mme_enc_chain.h"
#include "mme/mme_srtp.h"
#include "mme/mvd.h"
#include "mme/mvdw.h"
#include "mme/mvdw_engine.h"
#include "video_engine/vie_sender.h"
#include "tests/mme/mme_test_env.h"
#include "tests/mme/mvdw_double.h"

namespace mvdw_hook_test {

namespace {

using Bytes = std::vector<uint8_t>;
using wexo::test::RecordingVie;

// What the send callbacks saw, as "<form>:<len>:<a>:<b>" ("null" for a probe).
std::vector<std::string> g_sent;
// What the three send callbacks return. The table below shows 0 meaning the packet was taken and
// any other value making the adapter report 0 bytes sent.
int g_sendResult = 0;

// The last two fields depend on the form: EN logs attr and then marker, while E and EL log the rtp
// flag and then attr. So "EN:pkt:100:77:1" is attr 77 with marker 1, and "EL:pkt:100:1:3" is rtp 1
// with attr 3.
void note(const char *form, const uint8_t *p, int len, long a, long b)
{
    // The longest line fits: with a two-letter form, "null", an 11-character int and two
    // 20-character longs it takes 61 characters plus the terminator.
    char t[96];
    std::snprintf(t, sizeof t, "%s:%s:%d:%ld:%ld", form, p ? "pkt" : "null", len, a, b);
    g_sent.push_back(t);
}
int sendEN(uint32_t, void *, const uint8_t *p, int len, uint32_t attr, int marker)
{
    note("EN", p, len, attr, marker);
    return g_sendResult;
}
int sendE(uint32_t, void *, const uint8_t *p, int len, int rtp, uint32_t attr)
{
    note("E", p, len, rtp, attr);
    return g_sendResult;
}
int sendEL(uint32_t, void *, const uint8_t *p, int len, int rtp, uint32_t attr)
{
    note("EL", p, len, rtp, attr);
    return g_sendResult;
}

// Fixture that starts the MME, then hangs a real adapter over a recording engine into the manager.
// Tests call the hooks on a_ directly, as the engine would, and read the effects from the stream,
// the log and the file's globals.
class Hooks : public wexo::test::MmeTest {
protected:
    void SetUp() override
    {
        MmeTest::SetUp();
        ASSERT_EQ(Mme_Start(), 0);
        m_ = Mvdw_LocateMgr();
        ASSERT_NE(m_, nullptr);
        vie_ = new RecordingVie;
        a_ = new MvdwVideoEngine(vie_);
        m_->pEngine = a_;
        // The recording globals outlive a test, so each test starts them afresh.
        g_sent.clear();
        g_sendResult = 0;
    }
    void TearDown() override
    {
        // Streams go back while the adapter is still in place. The manager's pointer is cleared
        // before the delete, so nothing can reach a freed adapter through it.
        for (ST_MVDW_STRM &s : m_->astStrm)
            if (s.bInUse)
                Mvdw_StrmPut(&s);
        m_->pEngine = nullptr;
        delete a_;
        ST_MVD_CFG *c = Mvd_CfgLocate();
        std::free(c->pAdpEnv);
        // Cleared after the free, since the configuration outlives this function and would
        // otherwise keep a dangling pointer.
        c->pAdpEnv = nullptr;
        MmeTest::TearDown();
    }
    // A stream on engine channel `chn` (-1: suspended).
    ST_MVDW_STRM *open(int32_t chn)
    {
        ST_MVDW_STRM *s = Mvdw_StrmGet();
        EXPECT_NE(s, nullptr);
        s->iChnId = chn;
        return s;
    }
    // Matches a substring at exactly this level from module "MVD". It searches everything logged
    // since the last clear, so a test that repeats a message must clear log_ between steps, as the
    // chain test does.
    bool logged(const std::string &text, uint32_t level)
    {
        for (const auto &l : log_.lines())
            if (l.module == "MVD" && l.level == level && l.text.find(text) != std::string::npos)
                return true;
        return false;
    }

    ST_MVDW_MGR *m_ = nullptr;
    RecordingVie *vie_ = nullptr;
    MvdwVideoEngine *a_ = nullptr;
};

/* ---- Send callbacks ---- */

enum Form { kNone, kE, kEN, kEL };
// Selects the hook to call: SendPacket, SendRTCPPacket or SendingMedia.
enum Op { kRtp, kRtcp, kProbe };

struct SendCase {
    Form form;
    Op op;
    // Passed as the last two arguments of SendPacket; the other two hooks don't take them.
    uint32_t kind, extra;
    int cbResult;
    int result; // bytes, or the probe's answer
    const char *seen; // "" when no callback is reached
};

// How the forms differ: EN gets extra as attr, and its marker is 1 for kind 1 and 0 for kind 2. E
// gets attr 0 whatever the kind, EL gets the kind as attr. RTCP reaches E and EL with rtp 0 but
// not EN. A probe calls EN with a null packet and answers 1 if that returns 0; E and EL answer 1
// without being called, even when their result would be an error.
const SendCase kSend[] = {
    {kEN, kRtp, 1, 77, 0, 100, "EN:pkt:100:77:1"},
    {kEN, kRtp, 2, 5, 0, 100, "EN:pkt:100:5:0"},
    {kEN, kRtp, 1, 0, -1, 0, "EN:pkt:100:0:1"},
    {kEN, kRtcp, 0, 0, 0, 0, ""},
    {kEN, kProbe, 0, 0, 0, 1, "EN:null:0:0:1"},
    {kEN, kProbe, 0, 0, 3, 0, "EN:null:0:0:1"},
    {kE, kRtp, 3, 9, 0, 100, "E:pkt:100:1:0"},
    {kE, kRtp, 3, 9, 1, 0, "E:pkt:100:1:0"},
    {kE, kRtcp, 0, 0, 0, 40, "E:pkt:40:0:0"},
    {kE, kProbe, 0, 0, 1, 1, ""},
    {kEL, kRtp, 3, 9, 0, 100, "EL:pkt:100:1:3"},
    {kEL, kRtcp, 0, 0, 0, 40, "EL:pkt:40:0:0"},
    {kEL, kRtcp, 0, 0, 2, 0, "EL:pkt:40:0:0"},
    {kEL, kProbe, 0, 0, 0, 1, ""},
    {kNone, kRtp, 1, 0, 0, 0, ""},
    {kNone, kRtcp, 0, 0, 0, 0, ""},
    {kNone, kProbe, 0, 0, 0, 0, ""},
};

TEST_F(Hooks, SendCallbacksGetTheirArgumentsAndAnswerTheEngine)
{
    uint8_t pkt[100] = {0x80};
    int n = 0;
    for (const SendCase &c : kSend) {
        SCOPED_TRACE(n++);
        // A stream is taken and put back for each row, so the counters checked below belong to one
        // call and don't add up across rows.
        ST_MVDW_STRM *s = open(4);
        // Exactly one form is set, or none for kNone, so the logged prefix also proves which slot
        // the adapter used.
        s->pfnSendEN = c.form == kEN ? sendEN : nullptr;
        s->pfnSendE = c.form == kE ? sendE : nullptr;
        s->pfnSendEL = c.form == kEL ? sendEL : nullptr;
        g_sent.clear();
        g_sendResult = c.cbResult;
        int r = c.op == kRtp    ? a_->SendPacket(4, pkt, 100, c.kind, c.extra)
                : c.op == kRtcp ? a_->SendRTCPPacket(4, pkt, 40)
                                : int(a_->SendingMedia(4));
        EXPECT_EQ(r, c.result);
        EXPECT_EQ(g_sent, *c.seen ? std::vector<std::string>{c.seen} : std::vector<std::string>{});
        // Only RTP the EN callback took is counted.
        bool counted = c.form == kEN && c.op == kRtp && c.cbResult == 0;
        EXPECT_EQ(s->dwEnSentBytes, counted ? 100u : 0u);
        EXPECT_EQ(s->dwEnSentPkts, counted ? 1u : 0u);
        Mvdw_StrmPut(s);
    }
    // No stream on the channel: nothing sent, nothing asked.
    open(4)->pfnSendEN = sendEN;
    // The stream just opened sits on channel 4 with a working callback, so a call for channel 5
    // that picked the wrong stream would show up in g_sent.
    g_sent.clear();
    EXPECT_EQ(a_->SendPacket(5, pkt, 100, 1, 0), 0);
    EXPECT_EQ(a_->SendRTCPPacket(5, pkt, 40), 0);
    EXPECT_FALSE(a_->SendingMedia(5));
    EXPECT_TRUE(g_sent.empty());
    // The EN counters add up over packets.
    for (int i = 0; i < 3; i++)
        EXPECT_EQ(a_->SendPacket(4, pkt, 60 + i, 1, 0), 60 + i);
    // 60 + 61 + 62 = 183 bytes in three packets.
    EXPECT_EQ(Mvdw_StrmFromChannel(4)->dwEnSentBytes, 183u);
    EXPECT_EQ(Mvdw_StrmFromChannel(4)->dwEnSentPkts, 3u);
}

/* ---- Encryption chain ---- */

struct Call {
    // One layer call as the chain made it. The pointers are kept for comparing addresses, not for
    // reading the data later.
    int layer;
    const uint8_t *in;
    uint8_t *out;
    // lenWord is the value *outLen held on entry, before the layer overwrote it.
    int len, lenWord;
};
// Filled in call order, so the sequence of layers can be read back from it.
std::vector<Call> g_calls;
int g_force[3] = {-1, -1, -1}; // a length a layer reports instead of its own

// Appends 10 bytes of 0xA0 + L on the way out, checks and strips them on the
// way in.
template <int L> int grow(uint32_t, ST_MME_SRTP_MGR *, const uint8_t *in, uint8_t *out, int len, int *outLen)
{
    // Recorded first, because *outLen is about to be replaced by the result.
    g_calls.push_back({L, in, out, len, *outLen});
    std::memmove(out, in, size_t(len));
    // The trailer is written at its true place even when a length is forced. A forced 1600
    // therefore changes what is reported, not how many bytes are touched.
    std::memset(out + len, 0xA0 + L, 10);
    *outLen = g_force[L] >= 0 ? g_force[L] : len + 10;
    return 0;
}
// Counterpart of grow: the last byte must carry this layer's own mark, so running the layers in
// the wrong order fails with -1 instead of quietly stripping ten bytes.
template <int L>
int shrink(uint32_t, ST_MME_SRTP_MGR *, const uint8_t *in, uint8_t *out, int len, int *outLen, const char *ip,
           uint16_t port)
{
    g_calls.push_back({L, in, out, len, *outLen});
    // The peer address has to arrive at each layer just as the engine passed it to the hook.
    EXPECT_STREQ(ip, "127.0.0.1");
    EXPECT_EQ(port, 5004);
    // The length test comes first, so a short or empty packet is refused before its last byte is
    // read.
    if (len < 10 || in[len - 1] != 0xA0 + L) {
        *outLen = -1;
        return -1;
    }
    std::memmove(out, in, size_t(len - 10));
    *outLen = g_force[L] >= 0 ? g_force[L] : len - 10;
    return 0;
}

struct ChainCase {
    const char *name;
    // Bit L enables layer L: 5 is layers 0 and 2, 6 is layers 1 and 2.
    unsigned layers; // bit per enabled layer
    bool out, rtcp;
    int len;
    int force2; // layer 2's reported length, -1 its own
    // The layers expected to be called, in order; a layer after a drop is absent.
    std::vector<int> order;
    int result;
};

// Outgoing packets run through layers 2, 1, 0 and incoming ones through 0, 1, 2. With all three
// enabled, 200 bytes grow to 210, 220 and 230. The limit is 1500 bytes: 1490 + 10 just fits, while
// 1491 + 10 = 1501 is dropped after the layer ran. An incoming packet of 1501 bytes is refused
// before a layer sees it. An oversized result gives 0 on the way out and -1 on the way in; a layer
// reporting 0 ends the chain with 0 either way.
const ChainCase kChain[] = {
    {"no layer copies", 0, true, false, 200, -1, {}, 200},
    {"no layer copies in", 0, false, true, 200, -1, {}, 200},
    {"layer 2 alone", 4, true, false, 200, -1, {2}, 210},
    {"0 and 2 out", 5, true, false, 200, -1, {2, 0}, 220},
    {"all out", 7, true, true, 200, -1, {2, 1, 0}, 230},
    {"0 and 2 in", 5, false, false, 220, -1, {0, 2}, 200},
    {"all in", 7, false, true, 230, -1, {0, 1, 2}, 200},
    {"a zero out stops", 5, true, false, 200, 0, {2}, 0},
    {"a zero in stops", 6, false, false, 220, 0, {1, 2}, 0},
    {"1600 out dropped", 5, true, false, 200, 1600, {2}, 0},
    {"1600 in dropped", 4, false, false, 210, 1600, {2}, -1},
    {"a full packet takes its tag", 4, true, false, 1490, -1, {2}, 1500},
    {"past 1500 out dropped", 4, true, false, 1491, -1, {2}, 0},
    {"past 1500 in refused", 4, false, false, 1501, -1, {}, -1},
};

TEST_F(Hooks, ChainRunsItsLayersInOrderThroughTheRightBuffers)
{
    ST_MVDW_STRM *s = open(3);
    for (const ChainCase &c : kChain) {
        SCOPED_TRACE(c.name);
        for (int l = 0; l < 3; l++) {
            ST_MME_ENC_LAYER &e = s->astEncLayer[l];
            e.bEnable = (c.layers >> l) & 1;
            // The layer number is a template argument, so it must be fixed at compile time; the
            // tables let the loop variable pick the instance.
            static const PFN_MMESRTPPROTECT g[] = {grow<0>, grow<1>, grow<2>};
            static const PFN_MMESRTPUNPROTECT sh[] = {shrink<0>, shrink<1>, shrink<2>};
            // RTP layers only where the case is RTCP and the other way round:
            // a layer without this kind's function stays out.
            e.pfnEncrypt = c.rtcp ? nullptr : g[l];
            e.pfnEncryptRtcp = c.rtcp ? g[l] : nullptr;
            e.pfnDecrypt = c.rtcp ? nullptr : sh[l];
            e.pfnDecryptRtcp = c.rtcp ? sh[l] : nullptr;
        }
        // Set for each row, so a forced length doesn't carry over into the next one.
        g_force[2] = c.force2;
        g_calls.clear();
        log_.clear();
        // The engine's buffers: input, and an output with the engine's room.
        Bytes in(2000);
        // Since 7 is odd, the pattern repeats only after 256 bytes, and a copy shifted by a few
        // bytes would not compare equal.
        for (size_t i = 0; i < in.size(); i++)
            in[i] = uint8_t(i * 7);
        // For 220 bytes and order {0, 2}, layer 0's mark fills bytes 210 to 219 and layer 2's
        // fills 200 to 209, so each layer finds its own trailer at the end once the one before it
        // has stripped its ten bytes.
        if (!c.out) // the trailers the layers strip, outermost last
            for (size_t k = 0, n = size_t(c.len); k < c.order.size(); k++)
                std::memset(&in[n - 10 * (k + 1)], 0xA0 + c.order[k], 10);
        Bytes out(ruvedor::ViESender::kEncryptBufferSize, 0xEE);
        // Two values that match no packet length in the table, so the first layer's lenWord shows
        // whether the engine's word was handed through untouched.
        int word = c.out ? 77 : 55; // the length word as the engine set it
        // Picks the RTP or RTCP member by pointer, so both kinds run through the same checks.
        if (c.out)
            (a_->*(c.rtcp ? &MvdwVideoEngine::encrypt_rtcp : &MvdwVideoEngine::encrypt))(3, in.data(), out.data(),
                                                                                        c.len, &word);
        else
            (a_->*(c.rtcp ? &MvdwVideoEngine::decrypt_rtcp : &MvdwVideoEngine::decrypt))(
                3, in.data(), out.data(), c.len, &word, "127.0.0.1", 5004);
        EXPECT_EQ(word, c.result);
        std::vector<int> order;
        for (const Call &k : g_calls)
            order.push_back(k.layer);
        EXPECT_EQ(order, c.order);
        // Looked up after the hook has run, so a buffer allocated during the call is seen. It
        // matters only when a second layer ran.
        uint8_t *scratch = c.out ? (c.rtcp ? s->pcRtcpEncBuf : s->pcEncBuf) : (c.rtcp ? s->pcRtcpDecBuf : s->pcDecBuf);
        for (size_t k = 0; k < g_calls.size(); k++) {
            // The first reads the engine's packet and length word; each
            // later one a copy in scratch, with the output's capacity.
            EXPECT_EQ(g_calls[k].in, k ? scratch : in.data());
            EXPECT_EQ(g_calls[k].out, out.data());
            EXPECT_EQ(g_calls[k].lenWord, k ? MME_ENC_BUF_LEN : (c.out ? 77 : 55));
            // Each layer must get the length the previous one reported: for the case with all
            // layers in, that is 230, then 220, then 210.
            EXPECT_EQ(g_calls[k].len, k ? g_calls[k - 1].len + (c.out ? 10 : -10) : c.len);
        }
        if (c.result > 0) {
            // The part no layer adds or strips: 200 of 220 bytes for two incoming layers, the
            // whole input on the way out.
            int plain = c.len - (c.out ? 0 : 10 * int(c.order.size()));
            EXPECT_EQ(Bytes(out.begin(), out.begin() + plain), Bytes(in.begin(), in.begin() + plain));
        }
        if (c.out && c.result > 0) {
            // Checks the last byte of each trailer. For layers 0 and 2 out of 200 bytes, byte 209
            // must be layer 2's mark and byte 219 layer 0's.
            for (size_t k = 0; k < c.order.size(); k++) // SRTP innermost
                EXPECT_EQ(out[size_t(c.len) + 10 * k + 9], 0xA0 + c.order[k]);
        }
        if (c.force2 == 1600) {
            std::string line = c.out ? "encrypt protected" : "decrypt unprotected";
            EXPECT_TRUE(logged(line + " packet of 1600 bytes dropped.", ZOS_LOG_LEVEL_WARN));
        }
    }
    // The array is global, and the next test runs layer 2 with its real lengths.
    g_force[2] = -1;
    // Unknown channel: the output and its length are left alone.
    int word = 5;
    uint8_t in[40] = {}, out[40] = {};
    a_->encrypt(9, in, out, 40, &word);
    a_->decrypt(9, in, out, 40, &word, "127.0.0.1", 5004);
    EXPECT_EQ(word, 5);
}

TEST_F(Hooks, ScratchBuffersAreMadeOnceAndKept)
{
    ST_MVDW_STRM *s = open(3);
    // Two layers are needed here: as the chain test shows, the first layer reads the engine's
    // packet, and scratch comes in from the second one on.
    for (int l : {0, 2})
        s->astEncLayer[l] = {1, nullptr, l ? grow<2> : grow<0>, l ? shrink<2> : shrink<0>, l ? grow<2> : grow<0>,
                             l ? shrink<2> : shrink<0>};
    uint8_t in[300] = {}, out[ruvedor::ViESender::kEncryptBufferSize], back[ruvedor::ViESender::kEncryptBufferSize];
    uint8_t *seen[4] = {};
    for (int i = 0; i < 50; i++) {
        int n = 0, m = 0;
        // Each round trip goes from 200 to 220 and back, and the RTCP one from 100 to 120 and
        // back, so all four buffers are used in every round.
        a_->encrypt(3, in, out, 200, &n);
        a_->decrypt(3, out, back, n, &m, "127.0.0.1", 5004);
        ASSERT_EQ(m, 200);
        a_->encrypt_rtcp(3, in, out, 100, &n);
        a_->decrypt_rtcp(3, out, back, n, &m, "127.0.0.1", 5004);
        ASSERT_EQ(m, 100);
        uint8_t *now[4] = {s->pcEncBuf, s->pcDecBuf, s->pcRtcpEncBuf, s->pcRtcpDecBuf};
        for (int k = 0; k < 4; k++) {
            ASSERT_NE(now[k], nullptr);
            // The first round has nothing to compare with; from the second on, each pointer must
            // equal the one remembered from the round before.
            if (i) {
                EXPECT_EQ(now[k], seen[k]);
            }
            seen[k] = now[k];
        }
    }
    // Four buffers, one per direction and kind.
    EXPECT_NE(seen[0], seen[1]);
    EXPECT_NE(seen[0], seen[2]);
    EXPECT_NE(seen[1], seen[3]);
}

/* ---- SRTP between two application layers ---- */

// Layer 0 XORs the packet with 0x5A; layer 1 XORs with 0xC3 and appends a
// check byte, so the two only undo in the right order.
int xor0(uint32_t, ST_MME_SRTP_MGR *, const uint8_t *in, uint8_t *out, int len, int *outLen)
{
    for (int i = 0; i < len; i++)
        out[i] = in[i] ^ 0x5A;
    *outLen = len;
    return 0;
}
int unxor0(uint32_t, ST_MME_SRTP_MGR *, const uint8_t *in, uint8_t *out, int len, int *outLen, const char *, uint16_t)
{
    // XOR with the same byte is its own inverse, so the peer address is all that sets the two
    // signatures apart.
    return xor0(0, nullptr, in, out, len, outLen);
}
int xor1(uint32_t, ST_MME_SRTP_MGR *, const uint8_t *in, uint8_t *out, int len, int *outLen)
{
    for (int i = 0; i < len; i++)
        out[i] = in[i] ^ 0xC3;
    // Needs one byte of room beyond the input. The check byte is stored as it is, but layer 0 then
    // XORs it too: on the wire it reads 0x1E ^ 0x5A = 0x44, so undoing layer 1 first would be
    // refused.
    out[len] = 0x1E;
    *outLen = len + 1;
    return 0;
}
int unxor1(uint32_t, ST_MME_SRTP_MGR *, const uint8_t *in, uint8_t *out, int len, int *outLen, const char *, uint16_t)
{
    // Guards the read of the last byte, and reports -1 so that the chain sees a refusal and not an
    // empty packet.
    if (len < 1 || in[len - 1] != 0x1E) {
        *outLen = -1;
        return -1;
    }
    for (int i = 0; i < len - 1; i++)
        out[i] = in[i] ^ 0xC3;
    *outLen = len - 1;
    return 0;
}
// Bytes a packet has after the test's own layers are undone.
Bytes undoXor(const uint8_t *p, int n)
{
    // Undoes layer 0 first, over the check byte as well, then drops that byte and undoes layer 1.
    // What remains is the bare SRTP packet. The input must hold at least one byte, which the
    // caller's length check ensures.
    Bytes b(p, p + n);
    for (auto &c : b)
        c ^= 0x5A;
    b.pop_back(); // layer 1's check byte
    for (auto &c : b)
        c ^= 0xC3;
    return b;
}

int srtpInstall(uint32_t, int, ST_MME_SRTP_MGR *, PFN_MMESRTPPROTECT, PFN_MMESRTPUNPROTECT, PFN_MMESRTPPROTECT,
                PFN_MMESRTPUNPROTECT)
{
    // Accepts without installing anything: the test puts the SRTP functions into layer 2 itself.
    return 0;
}
int srtpEnable(uint32_t, int, int)
{
    // Accepts as well, since the test sets the layer's enable flag by hand.
    return 0;
}

std::string hexOf(const Bytes &b)
{
    return wexo::test::toHex(std::string(b.begin(), b.end()));
}

Bytes randomPacket(std::mt19937 &rng, bool rtcp, uint16_t seq)
{
    std::uniform_int_distribution<int> byte(0, 255);
    Bytes p;
    if (rtcp) {
        // The RTCP length field counts 32-bit words after the first, so the packet has 4 * (words
        // + 1) bytes: 8 for one word, 1204 for 300.
        size_t words = 1 + size_t(rng() % 300); // after the first word
        p = {0x81, uint8_t(200 + rng() % 5), uint8_t(words >> 8), uint8_t(words), 0x0B, 0xAD, 0xF0, 0x0D};
        for (size_t i = 8; i < 4 * (words + 1); i++)
            p.push_back(uint8_t(byte(rng)));
    } else {
        p = {0x80, 0x60, uint8_t(seq >> 8), uint8_t(seq), 1, 2, 3, 4, 0x0B, 0xAD, 0xF0, 0x0D};
        // With the 12-byte header an RTP packet has 12 to 1411 bytes, which leaves room below the
        // chain's 1500-byte limit for the tag and the check byte.
        size_t payload = rng() % 1400;
        for (size_t i = 0; i < payload; i++)
            p.push_back(uint8_t(byte(rng)));
    }
    return p;
}

TEST_F(Hooks, SrtpInsideTwoLayersRestoresEveryPacketAndReadsAsPlainSrtp)
{
    // The same 30 bytes go to the sender, the receiver and, as hex, to the outside reader.
    uint8_t key[30];
    for (int i = 0; i < 30; i++)
        key[i] = uint8_t(i * 11 + 7);
    // tx is set up for sending only and rx for receiving only, so each stream below plays one end
    // of the call.
    ST_MME_SRTP_MGR tx{}, rx{};
    ASSERT_EQ(Mme_SrtpInit(&tx, 1, MVD_LOG_NAME, srtpInstall, srtpEnable), 0);
    ASSERT_EQ(Mme_SrtpInit(&rx, 2, MVD_LOG_NAME, srtpInstall, srtpEnable), 0);
    ASSERT_EQ(Mme_SrtpSetSendParm(&tx, MME_SRTP_CIPHER_AES, 30, MME_SRTP_AUTH_HMAC_SHA1, 20, 10, key, 3, 3), 0);
    ASSERT_EQ(Mme_SrtpEnableSend(&tx, 1), 0);
    ASSERT_EQ(Mme_SrtpSetRecvParm(&rx, MME_SRTP_CIPHER_AES, 30, MME_SRTP_AUTH_HMAC_SHA1, 20, 10, key, 3, 3), 0);
    ASSERT_EQ(Mme_SrtpEnableRecv(&rx, 1), 0);
    ST_MVDW_STRM *a = open(1), *b = open(2);
    for (ST_MVDW_STRM *s : {a, b}) {
        s->astEncLayer[0] = {1, nullptr, xor0, unxor0, xor0, unxor0};
        s->astEncLayer[1] = {1, nullptr, xor1, unxor1, xor1, unxor1};
    }
    // SRTP sits in layer 2, which runs first on the way out and last on the way in, so the two XOR
    // layers wrap a finished SRTP packet.
    a->astEncLayer[2] = {1, &tx, Mme_SrtpEncrypt, Mme_SrtpDecrypt, Mme_SrtcpEncrypt, Mme_SrtcpDecrypt};
    b->astEncLayer[2] = {1, &rx, Mme_SrtpEncrypt, Mme_SrtpDecrypt, Mme_SrtcpEncrypt, Mme_SrtcpDecrypt};

    // A fixed seed gives the same packets in each run, so a failing index can be reproduced.
    std::mt19937 rng(20261220);
    std::string oracleIn;
    std::vector<Bytes> oraclePlain;
    uint8_t wire[ruvedor::ViESender::kEncryptBufferSize], back[ruvedor::ViESender::kEncryptBufferSize];
    int restored = 0;
    for (int i = 0; i < 10000; i++) {
        // Every fourth packet is RTCP: 2500 of the 10000. RTP sequence numbers skip those indexes
        // but keep rising.
        bool rtcp = i % 4 == 3;
        Bytes p = randomPacket(rng, rtcp, uint16_t(i));
        int n = 0, m = 0;
        (a_->*(rtcp ? &MvdwVideoEngine::encrypt_rtcp : &MvdwVideoEngine::encrypt))(1, p.data(), wire, int(p.size()),
                                                                                   &n);
        ASSERT_GT(n, int(p.size())) << i;
        // Takes the first two of every 50 packets, 400 in all. Those with i % 100 == 51 are RTCP,
        // so the sample holds 100 RTCP and 300 RTP packets.
        if (i % 50 < 2) {
            oracleIn += std::string("unprotect ") + (rtcp ? "rtcp " : "rtp ") + hexOf(undoXor(wire, n)) + "\n";
            oraclePlain.push_back(p);
        }
        (a_->*(rtcp ? &MvdwVideoEngine::decrypt_rtcp : &MvdwVideoEngine::decrypt))(2, wire, back, n, &m,
                                                                                   "127.0.0.1", 5004);
        // A refused packet leaves m negative; it is turned into an empty range here so the
        // comparison fails cleanly instead of building a vector from a reversed one.
        ASSERT_EQ(Bytes(back, back + (m > 0 ? m : 0)), p) << i;
        restored++;
    }
    EXPECT_EQ(restored, 10000);
    // A packet altered on the way is refused by the SRTP layer.
    Bytes p = randomPacket(rng, false, 20000);
    int n = 0, m = 0;
    a_->encrypt(1, p.data(), wire, int(p.size()), &n);
    // Sequence number 20000 is new to the receiver, so this is not refused as a replay. Byte 20
    // lies past the 12-byte RTP header and before the check byte, so the XOR layers let the packet
    // through and the refusal comes from SRTP authentication.
    wire[20] ^= 1;
    a_->decrypt(2, wire, back, n, &m, "127.0.0.1", 5004);
    EXPECT_LT(m, 0);

    // Runs once over the whole sample. Each input line asks for one packet, and the answers are
    // read back in the same order as a status and the plain packet in hex.
    auto r = wexo::test::runOracle(
        "/usr/bin/python3 " + wexo::test::shellQuote(wexo::test::sourceDir() + "/tests/mme/srtp_oracle.py") +
            " libsrtp " + hexOf(Bytes(key, key + 30)),
        oracleIn);
    ASSERT_EQ(r.exitCode, 0) << r.out;
    std::istringstream out(r.out);
    std::string status, hex;
    for (const Bytes &plain : oraclePlain) {
        ASSERT_TRUE(out >> status >> hex);
        EXPECT_EQ(status, "ok") << hex;
        EXPECT_EQ(hex, hexOf(plain));
    }
    Mme_SrtpDestroy(&tx);
    Mme_SrtpDestroy(&rx);
}

/* ---- Decode bypass ---- */

struct Frame {
    uint32_t id;
    void *cookie;
    // The caller's pointer itself, so the test can tell that the frame was handed over without a
    // copy.
    const uint8_t *data;
    int len;
};
std::vector<Frame> g_frames;
int bypass(uint32_t id, void *cookie, const uint8_t *data, int len)
{
    g_frames.push_back({id, cookie, data, len});
    // Differs from the 1 that OnEncodedImage gives without a bypass, so a 7 can only have come
    // from this callback.
    return 7;
}

TEST_F(Hooks, DecodeBypassRegistersWithTheEngineAndHandsFramesOver)
{
    g_frames.clear();
    ST_MVDW_STRM *s = open(5);
    ST_MVD_FUNC_TBL tbl{};
    Mvdw_FillHookSlots(&tbl);
    ASSERT_NE(tbl.pfnSetDecodeByPass, nullptr);
    // Empties the record of engine calls, so the next take shows just what the registration
    // caused.
    vie_->take();
    uint8_t frame[64] = {};
    EXPECT_EQ(a_->OnEncodedImage(5, frame, 64), 1); // none yet

    // Goes through the function table to cover the slot as well; the calls further down use the
    // adapter directly. The integer argument comes back to the callback as its cookie pointer.
    EXPECT_EQ(tbl.pfnSetDecodeByPass(s->dwId, bypass, 0x1234), 0);
    EXPECT_EQ(vie_->take(), std::vector<std::string>{"RegisterDecodeProcess(5,0)"});
    EXPECT_EQ(a_->OnEncodedImage(5, frame, 64), 7);
    ASSERT_EQ(g_frames.size(), 1u);
    EXPECT_EQ(g_frames[0].id, s->dwId);
    EXPECT_EQ(g_frames[0].cookie, reinterpret_cast<void *>(0x1234));
    EXPECT_EQ(g_frames[0].data, frame);
    EXPECT_EQ(g_frames[0].len, 64);
    EXPECT_EQ(a_->OnEncodedImage(6, frame, 64), 1); // no stream there

    // A null callback is the way to deregister.
    EXPECT_EQ(a_->SetDecodeByPass(s->dwId, nullptr, 0), 0);
    EXPECT_EQ(vie_->take(), std::vector<std::string>{"DeregisterDecodeProcess(5)"});
    EXPECT_EQ(a_->OnEncodedImage(5, frame, 64), 1);

    // An id without a stream is refused before the engine is asked.
    EXPECT_EQ(a_->SetDecodeByPass(99, bypass, 0), MVD_ERR_STRM_ID);
    EXPECT_TRUE(vie_->take().empty());

    // Engine failures: its last error when it has one, else the result.
    struct {
        PFN_MVDWDECODEBYPASS cb;
        int lastError;
        const char *line;
    } fails[] = {
        {bypass, 0, "SetDecodeByPass RegisterDecodeProcess Error -3"},
        {nullptr, 12606, "SetDecodeByPass DeregisterDecodeProcess Error 12606"},
    };
    for (auto &f : fails) {
        // Both engine calls fail with -3. With no last error the log shows that -3; with 12606 set
        // it shows 12606 instead.
        vie_->fail = {{"RegisterDecodeProcess", -3}, {"DeregisterDecodeProcess", -3}};
        vie_->lastError = f.lastError;
        EXPECT_EQ(a_->SetDecodeByPass(s->dwId, f.cb, 0), MVD_ERR_ENGINE);
        EXPECT_TRUE(logged(f.line, ZOS_LOG_LEVEL_ERROR)) << f.line;
    }
    vie_->fail.clear();
    vie_->lastError = 0;

    // Suspended: kept for the resume, the engine not asked.
    s->iChnId = -1;
    vie_->take();
    EXPECT_EQ(a_->SetDecodeByPass(s->dwId, bypass, 0x55), 0);
    EXPECT_TRUE(vie_->take().empty());
    EXPECT_TRUE(logged("SetDecodeByPass do nothing when suspended.", ZOS_LOG_LEVEL_INFO));
    EXPECT_EQ(s->pfnDecodeBypass, bypass);
    EXPECT_EQ(s->pDecodeBypassCookie, reinterpret_cast<void *>(0x55));
    // Without the video adapter the slot answers for the environment.
    m_->pEngine = nullptr;
    EXPECT_EQ(tbl.pfnSetDecodeByPass(s->dwId, bypass, 0), MVD_ERR_NO_ENGINE);
    // Put back so that TearDown returns the stream with the adapter in place.
    m_->pEngine = a_;
}

/* ---- Engine threads ---- */

std::atomic<int> g_taken{0};
int countEN(uint32_t, void *, const uint8_t *p, int len, uint32_t, int)
{
    // Counts a packet only if it still ends in the filler the engine threads send. The null check
    // skips SendingMedia's probe, which comes through this same callback.
    if (p && len > 0 && p[len - 1] == 0x33)
        g_taken++;
    return 0;
}
int countBypass(uint32_t, void *, const uint8_t *, int)
{
    return 0;
}

// Four engine threads each run one direction and kind over every channel
// while the application's thread opens and closes streams under the
// registry's exclusive lock, as a close does.
TEST_F(Hooks, HooksOnEngineThreadsMeetStreamsOpeningAndClosing)
{
    std::atomic<bool> stop{false};
    // Channel, callbacks and layers are set under one exclusive lock, so a thread holding the lock
    // shared finds either no stream or a complete one.
    auto opened = [&](int chn) {
        std::unique_lock<std::shared_mutex> l(Mvdw_RegistryLock());
        ST_MVDW_STRM *s = Mvdw_StrmGet();
        if (!s)
            return;
        s->iChnId = chn;
        s->pfnSendEN = countEN;
        s->pfnDecodeBypass = countBypass;
        s->astEncLayer[0] = {1, nullptr, xor0, unxor0, xor0, unxor0};
        s->astEncLayer[1] = {1, nullptr, xor1, unxor1, xor1, unxor1};
    };
    // Lookup and release happen under the same lock, so the stream can't change between the two.
    auto closed = [&](int chn) {
        std::unique_lock<std::shared_mutex> l(Mvdw_RegistryLock());
        Mvdw_StrmPut(Mvdw_StrmFromChannel(chn));
    };
    auto engine = [&](int which) {
        // Each thread has its own packet and output, so the streams and the registry are what the
        // threads share.
        uint8_t in[300], out[ruvedor::ViESender::kEncryptBufferSize];
        std::memset(in, 0x33, sizeof in);
        while (!stop) {
            std::this_thread::yield(); // engine threads wait for packets between bursts
            for (int chn = 0; chn < 4; chn++) {
                int n = 0;
                switch (which) {
                case 0:
                    a_->encrypt(chn, in, out, 200, &n);
                    // 0 means no stream was open on the channel; 201 is the 200 bytes plus layer
                    // 1's check byte.
                    EXPECT_TRUE(n == 0 || n == 201);
                    break;
                case 1:
                    a_->decrypt(chn, in, out, 200, &n, "127.0.0.1", 5004);
                    // The filler's last byte becomes 0x33 ^ 0x5A = 0x69 after layer 0, which is
                    // not 0x1E, so layer 1 refuses with -1.
                    EXPECT_TRUE(n == 0 || n == -1); // no layer 1 trailer
                    break;
                case 2:
                    a_->encrypt_rtcp(chn, in, out, 100, &n);
                    EXPECT_TRUE(n == 0 || n == 101);
                    break;
                default:
                    n = a_->SendPacket(chn, in, 200, 1, 0);
                    EXPECT_TRUE(n == 0 || n == 200);
                    a_->OnEncodedImage(chn, in, 200);
                    a_->SendingMedia(chn);
                }
            }
        }
    };
    std::vector<std::thread> threads;
    for (int i = 0; i < 4; i++)
        threads.emplace_back(engine, i);
    // Opens and closes all four channels 100 times while the threads run, without waiting for them
    // to notice a stream.
    for (int round = 0; round < 100; round++) {
        for (int chn = 0; chn < 4; chn++)
            opened(chn);
        for (int chn = 0; chn < 4; chn++)
            closed(chn);
    }
    // One stream stays open until the sender has been seen to use it.
    opened(2);
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    // Read after the stream is open, so the wait ends on a packet taken from here on and not on
    // one from the rounds above. The 20 seconds bound the wait if none is taken.
    int before = g_taken;
    while (g_taken == before && std::chrono::steady_clock::now() < until)
        std::this_thread::yield();
    // Must come before the joins, because the engine loops end only when they see it.
    stop = true;
    for (auto &t : threads)
        t.join();
    EXPECT_GT(g_taken.load(), before);
}

} // namespace

} // namespace mvdw_hook_test
