// wexo:sanitize
// Video stream pool: rotation of ids from the next slot, overflow, fresh
// defaults after a close, the lookups, the codec rows and their names, and
// the address check.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "mme/mme_util.h"
#include "mme/mvd.h"
#include "mme/mvdw.h"
#include "tests/mme/mme_test_env.h"

namespace mvdw_strm_test {

namespace {

// Fixture for tests that work on the pool's manager directly. No engine is initialised here, so
// SetUp writes into the manager the codec list that new streams copy.
class MvdwStrm : public wexo::test::MmeTest {
protected:
    void SetUp() override
    {
        MmeTest::SetUp();
        ASSERT_EQ(Mme_Start(), 0);
        m_ = Mvdw_LocateMgr();
        // This check is fatal because the tests dereference m_ without looking; a fatal failure in
        // SetUp keeps the test body from running.
        ASSERT_NE(m_, nullptr);
        // Two codecs as the engine's initialisation would leave them.
        m_->astCdc[0] = g_astMvdwCodecTbl[0];
        // Row 3 is H264 with payload 121 and row 0 is VP8 with 122. The mark set to 1 on this row
        // lets a later test see that a stream's own copy starts at 0.
        m_->astCdc[1] = g_astMvdwCodecTbl[3];
        m_->astCdc[1].dwConfigured = 1;
        m_->dwCdcNum = 2;
    }
    void TearDown() override
    {
        // Streams go back while the environment still exists, because without it the pool finds no
        // manager and no streams.
        for (ST_MVDW_STRM &s : m_->astStrm)
            if (s.bInUse)
                Mvdw_StrmPut(&s);
        ST_MVD_CFG *c = Mvd_CfgLocate();
        // The block is released with free and the pointer cleared, so that nothing run later can
        // reach the old block through the configuration.
        std::free(c->pAdpEnv);
        c->pAdpEnv = nullptr;
        MmeTest::TearDown();
    }
    // Finds a part of a line, but only among MVD lines of error level; the same words logged as a
    // warning would not count.
    bool logged(const std::string &text)
    {
        for (const auto &l : log_.lines())
            if (l.module == "MVD" && l.level == ZOS_LOG_LEVEL_ERROR && l.text.find(text) != std::string::npos)
                return true;
        return false;
    }
    // Rows count from 1, so row 35 starts at 34 * MVDW_STAT_ROW. The 36 characters are 34 of text
    // and the closing CR LF.
    static std::string row(const char *text, int r) { return std::string(text + (r - 1) * MVDW_STAT_ROW, 36); }

    ST_MVDW_MGR *m_ = nullptr;
};

// An id is the slot index plus one, and the search starts at dwNextSlot, not at the lowest free
// slot.
TEST_F(MvdwStrm, IdsRotateFromTheNextSlotAndAFreedSlotWaitsItsTurn)
{
    // Starting at slot 30 of 32 puts the wrap on the third open: slots 30, 31 and 0 give ids 31,
    // 32 and 1.
    m_->dwNextSlot = 30;
    std::vector<uint32_t> ids;
    for (int i = 0; i < 3; i++)
        ids.push_back(Mvdw_StrmGet()->dwId);
    EXPECT_EQ(ids, (std::vector<uint32_t>{31, 32, 1}));
    Mvdw_StrmPut(Mvdw_StrmFromId(31));
    EXPECT_EQ(Mvdw_StrmFromId(31), nullptr);
    // Slot 30 is free again, but the rotation stands at slot 1, so the next id is 2. A closed id
    // therefore does not come back at once to a caller still holding it.
    EXPECT_EQ(Mvdw_StrmGet()->dwId, 2u);
}

TEST_F(MvdwStrm, TheThirtyThirdOpenFailsWithTheOverflowLine)
{
    for (int i = 0; i < MVDW_STRM_MAX; i++)
        ASSERT_NE(Mvdw_StrmGet(), nullptr);
    // Checked before the extra open, because the captured log keeps earlier lines and could not
    // tell afterwards which open wrote this one.
    EXPECT_FALSE(logged("video stream overflow"));
    // A full pool refuses with null; it does not take a slot away from an open stream.
    EXPECT_EQ(Mvdw_StrmGet(), nullptr);
    EXPECT_TRUE(logged("video stream overflow 32"));
    // Every slot was handed out once.
    for (uint32_t id = 1; id <= MVDW_STRM_MAX; id++)
        EXPECT_NE(Mvdw_StrmFromId(id), nullptr) << id;
}

TEST_F(MvdwStrm, ASlotStartsWithItsDefaultsTextsAndCodecs)
{
    // Slot 3 keeps index and id apart in the checks: the id is 4, while the default name ends in
    // 03, the index.
    m_->dwNextSlot = 3;
    ST_MVDW_STRM *s = Mvdw_StrmGet();
    EXPECT_EQ(s, &m_->astStrm[3]);
    EXPECT_EQ(s->dwId, 4u);
    EXPECT_STREQ(s->acUniqueName, "defalut_name03");
    // -1 stands for no channel yet, the value a lookup for streams without a channel searches for.
    EXPECT_EQ(s->iChnId, -1);
    EXPECT_EQ(s->dwKeyTmrId, MVDW_NONE);
    EXPECT_EQ(s->dwStatTmrId, MVDW_NONE);
    EXPECT_EQ(s->dwKeyInterval, 10000u);
    EXPECT_EQ(s->ucRedPayload, 124);
    EXPECT_EQ(s->ucFecPayload, 123);
    EXPECT_EQ(s->ucArsCpuTarget, 80);
    EXPECT_EQ(s->dwNackRttLow, 30u);
    EXPECT_EQ(s->dwNackRttHigh, 300u);
    // These four bounds are the same values that pfnArsGetDftParm reports, so the two places have
    // to change together.
    EXPECT_EQ(s->dwArsMinBr, 10000u);
    EXPECT_EQ(s->dwArsMaxBr, 2000000u);
    EXPECT_EQ(s->dwArsMinFr, 1u);
    EXPECT_EQ(s->dwArsMaxFr, 30u);
    EXPECT_EQ(s->dwRtpTimeout, 20u);
    EXPECT_EQ(s->dwRtcpTimeout, 5u);
    EXPECT_EQ(s->dwKeepAlivePayload, 126u);
    EXPECT_TRUE(s->bSend && s->bRecv && s->bRtcp && s->bKeepAlive);
    EXPECT_STREQ(s->pcSendCdc, "");
    // The SRTP manager sits inside the slot and carries the stream's id; its session already
    // exists when the open returns.
    EXPECT_EQ(s->stSrtp.iStrmId, 4u);
    EXPECT_NE(s->stSrtp.pstSession, nullptr);
    // The codec list is the environment's, its per-stream marks cleared.
    ASSERT_EQ(s->ucCdcNum, 2);
    EXPECT_STREQ(s->astCdc[1].stCdc.pcName, "H264");
    // SetUp left 1 in the manager's row, so a plain copy of the list would show 1 here.
    EXPECT_EQ(s->astCdc[1].dwConfigured, 0u);
    // The result points into the stream's own list, not into the manager's or the constant table.
    EXPECT_EQ(Mvdw_GetCdcByPayload(s, 121), &s->astCdc[1]);
    EXPECT_EQ(Mvdw_GetCdcByPayload(s, 122), &s->astCdc[0]);
    EXPECT_EQ(Mvdw_GetCdcByPayload(s, 118), nullptr); // VP9 is not in this list
    // Own copies of the templates; the CPU load row reads N/A.
    ASSERT_NE(s->pcStatText, g_pcMvdwStatTemplate);
    EXPECT_STREQ(s->pcStatText, g_pcMvdwStatTemplate);
    EXPECT_STREQ(s->pcSentStat, g_pcMvdwSentTemplate);
    EXPECT_STREQ(s->pcRecvStat, g_pcMvdwRecvTemplate);
    // The whole text has just compared equal to the template, so this N/A stands in the template
    // itself.
    EXPECT_EQ(row(s->pcStatText, 35), "  CPU Load:       N/A             \r\n");
    ASSERT_NE(s->pcRtData, nullptr);
}

// Three streams in slots 5 to 7, one of them with a channel, tell the three lookups apart.
TEST_F(MvdwStrm, LookupsByIdChannelAndFirstInUse)
{
    EXPECT_EQ(Mvdw_StrmGetCur(), nullptr);
    // With no stream open, even -1 finds nothing: a free slot must not pass for a stream without a
    // channel.
    EXPECT_EQ(Mvdw_StrmFromChannel(-1), nullptr);
    m_->dwNextSlot = 5;
    ST_MVDW_STRM *a = Mvdw_StrmGet(); // id 6
    ST_MVDW_STRM *b = Mvdw_StrmGet(); // id 7
    ST_MVDW_STRM *c = Mvdw_StrmGet(); // id 8
    a->iChnId = 40;
    // Valid ids run from 1 to 32; 0 here and 33 below are the neighbours just outside.
    EXPECT_EQ(Mvdw_StrmFromId(0), nullptr);
    EXPECT_EQ(Mvdw_StrmFromId(7), b);
    EXPECT_EQ(Mvdw_StrmFromId(33), nullptr);
    EXPECT_EQ(Mvdw_StrmFromChannel(40), a);
    EXPECT_EQ(Mvdw_StrmFromChannel(-1), b); // the first in use without a channel
    EXPECT_EQ(Mvdw_StrmFromChannel(41), nullptr);
    // The current stream is the first open slot, with or without a channel: a at first, then b
    // once a is closed.
    EXPECT_EQ(Mvdw_StrmGetCur(), a);
    Mvdw_StrmPut(a);
    EXPECT_EQ(Mvdw_StrmGetCur(), b);
    EXPECT_EQ(Mvdw_StrmFromChannel(40), nullptr);
    (void)c;
}

// A slot must carry nothing over from its last user. Comparing whole records also catches a field
// that no test names.
TEST_F(MvdwStrm, ReopenedSlotsEqualFreshOnes)
{
    // The record of a fresh slot 0, owned pointers masked out.
    auto masked = [](ST_MVDW_STRM s) {
        // The lambda takes the record by value, so clearing pointers here leaves the live stream's
        // own untouched. They are masked because a new allocation may have another address.
        s.pcStatText = s.pcSentStat = s.pcRecvStat = s.pcRtData = nullptr;
        s.pKelvra = nullptr;
        std::memset(static_cast<void *>(&s.stSrtp), 0, sizeof(s.stSrtp));
        return s;
    };
    m_->dwNextSlot = 0;
    ST_MVDW_STRM *s = Mvdw_StrmGet();
    ASSERT_EQ(s, &m_->astStrm[0]);
    ST_MVDW_STRM fresh = masked(*s);
    for (int i = 0; i < 1000; i++) {
        // Change what the operations change, then close and reopen.
        s->iChnId = 7;
        s->bNack = 1;
        s->dwKeyInterval = 1;
        std::strcpy(s->acRmtIp, "10.0.0.1");
        // This buffer and the next are handed to the stream and not freed by the test, so the
        // close has to release them; over 1000 rounds a leak would add up.
        s->pcExtCdc = static_cast<char *>(std::malloc(8));
        s->pcEncBuf = static_cast<uint8_t *>(std::malloc(64));
        Mvdw_StrmPut(s);
        // The open moved the rotation on, so it is set back to get slot 0 again; another slot
        // would differ in id and default name.
        m_->dwNextSlot = 0;
        s = Mvdw_StrmGet();
        ASSERT_EQ(s, &m_->astStrm[0]);
        ST_MVDW_STRM again = masked(*s);
        ASSERT_EQ(std::memcmp(static_cast<void *>(&again), static_cast<void *>(&fresh), sizeof(again)), 0) << i;
    }
}

TEST_F(MvdwStrm, WithoutAnEnvironmentThePoolGivesNothing)
{
    ST_MVD_CFG *c = Mvd_CfgLocate();
    auto born = c->stTbl.pfnEnvBorn;
    void *env = c->pAdpEnv;
    // Both the block and the function that makes it are taken away, since a lookup could otherwise
    // build a new environment.
    c->pAdpEnv = nullptr;
    c->stTbl.pfnEnvBorn = nullptr;
    EXPECT_EQ(Mvdw_StrmGet(), nullptr);
    EXPECT_EQ(Mvdw_StrmFromChannel(-1), nullptr);
    EXPECT_EQ(Mvdw_StrmGetCur(), nullptr);
    EXPECT_EQ(Mvdw_StrmFromId(1), nullptr);
    // The adaptive-rate defaults need no environment.
    uint32_t v[4] = {};
    EXPECT_EQ(c->stTbl.pfnArsGetDftParm(&v[0], &v[1], &v[2], &v[3]), 0);
    EXPECT_EQ(std::vector<uint32_t>(v, v + 4), (std::vector<uint32_t>{10000, 2000000, 1, 30}));
    // One null output pointer is enough for the parameter error.
    EXPECT_EQ(c->stTbl.pfnArsGetDftParm(&v[0], nullptr, &v[2], &v[3]), MVD_ERR_PARM);
    c->stTbl.pfnEnvBorn = born;
    // The environment comes back before the test ends, because TearDown walks its streams and
    // frees it.
    c->pAdpEnv = env;
    Mvdw_StrmPut(nullptr);
}

// Slots 86 and 87 as a recording double.
std::vector<std::string> g_encTrace;
int encrypInit(uint32_t id, uint32_t layer, void *cookie, PFN_MMESRTPPROTECT a, PFN_MMESRTPUNPROTECT b,
               PFN_MMESRTPPROTECT c, PFN_MMESRTPUNPROTECT d)
{
    // The four hooks are compared by address and in order, so swapping encrypt with decrypt, or
    // RTP with RTCP, shows as a question mark in the trace.
    const bool hooks = a == Mme_SrtpEncrypt && b == Mme_SrtpDecrypt && c == Mme_SrtcpEncrypt && d == Mme_SrtcpDecrypt;
    // The cookie has to be the manager inside this very stream; the lookup needs the id to be open
    // at the time of the call.
    const bool mgr = cookie == &Mvdw_StrmFromId(id)->stSrtp;
    g_encTrace.push_back("init " + std::to_string(id) + " " + std::to_string(layer) + (mgr ? " mgr" : " ?") +
                         (hooks ? " hooks" : " ?"));
    return 0;
}
int encryptEnable(uint32_t id, uint32_t layer, int on)
{
    g_encTrace.push_back("enable " + std::to_string(id) + " " + std::to_string(layer) + " " + std::to_string(on));
    return 0;
}

TEST_F(MvdwStrm, SrtpSlotsWithoutAStreamAnswerInvalidId)
{
    ST_MVD_FUNC_TBL &t = Mvd_CfgLocate()->stTbl;
    uint8_t key[30] = {1};
    // The four calls run while this array is being filled, so their log lines exist before the
    // first check.
    const struct {
        const char *line;
        int r;
    } cases[] = {
        {"Mvdw_SrtpSetSend invalid.", t.pfnSrtpSetSend(0, 1, 30, 1, 20, 10, key, 3, 3)},
        {"Mvdw_SrtpEnableSend invalid.", t.pfnSrtpEnableSend(0, 1)},
        {"Mvdw_SrtpSetRecv invalid.", t.pfnSrtpSetRecv(0, 1, 30, 1, 20, 10, key, 3, 3)},
        {"Mvdw_SrtpEnableRecv invalid", t.pfnSrtpEnableRecv(5, 1)}, // 5 was never opened
    };
    for (const auto &c : cases) {
        EXPECT_EQ(c.r, MVD_ERR_STRM_ID) << c.line;
        EXPECT_TRUE(logged(c.line)) << c.line;
    }
}

TEST_F(MvdwStrm, SrtpSlotsInstallTheLayerThroughTheEncryptionSlots)
{
    ST_MVD_FUNC_TBL &t = Mvd_CfgLocate()->stTbl;
    auto init0 = t.pfnEncrypInit;
    auto enable0 = t.pfnEncryptEnable;
    t.pfnEncrypInit = encrypInit;
    t.pfnEncryptEnable = encryptEnable;
    // The trace is shared by the whole namespace and outlives a test, so it starts empty here.
    g_encTrace.clear();
    m_->dwNextSlot = 8;
    uint32_t id = Mvdw_StrmGet()->dwId;
    uint8_t key[30];
    for (int i = 0; i < 30; i++)
        key[i] = static_cast<uint8_t>(i * 7);
    // Setting keys only stores them: the trace checked further down begins with the enable step.
    EXPECT_EQ(t.pfnSrtpSetSend(id, MME_SRTP_CIPHER_AES, 30, MME_SRTP_AUTH_HMAC_SHA1, 20, 10, key, 3, 3), 0);
    EXPECT_EQ(t.pfnSrtpSetRecv(id, MME_SRTP_CIPHER_AES, 30, MME_SRTP_AUTH_HMAC_SHA1, 20, 10, key, 3, 3), 0);
    EXPECT_EQ(t.pfnSrtpSetSend(id, 1, 65, 1, 20, 10, key, 3, 3), -1); // the manager's own refusal
    // Values past a byte are refused, not cut to one (257 is not AES, 259 not both services).
    EXPECT_EQ(t.pfnSrtpSetSend(id, 257, 30, 1, 20, 10, key, 3, 3), -1);
    EXPECT_EQ(t.pfnSrtpSetRecv(id, 1, 30, 257, 20, 10, key, 3, 3), -1);
    EXPECT_EQ(t.pfnSrtpSetRecv(id, 1, 30, 1, 20, 10, key, 3, 259), -1);
    // Cut to a byte, -253 would become 3 (256 - 253), a valid service value, just as 259 would
    // above.
    EXPECT_EQ(t.pfnSrtpSetSend(id, 1, 30, 1, 20, 10, key, -253, 3), -1);
    EXPECT_TRUE(logged("Mvdw_SrtpSetSend parameter out of range."));
    EXPECT_TRUE(logged("Mvdw_SrtpSetRecv parameter out of range."));
    ST_MME_SRTP_MGR &mgr = Mvdw_StrmFromId(id)->stSrtp;
    EXPECT_EQ(mgr.stSendParm.ucCipher, MME_SRTP_CIPHER_AES);
    EXPECT_EQ(mgr.stRecvParm.ucRtcpSvc, 3);
    EXPECT_EQ(t.pfnSrtpEnableSend(id, 1), 0);
    EXPECT_EQ(t.pfnSrtpEnableRecv(id, 1), 0);
    // The first direction enabled installs layer 2 and switches it on; the second finds it in
    // place and adds no entry.
    EXPECT_EQ(g_encTrace, (std::vector<std::string>{"init 9 2 mgr hooks", "enable 9 2 1"}));
    EXPECT_EQ(t.pfnSrtpEnableSend(id, 0), 0);
    EXPECT_EQ(g_encTrace.size(), 2u); // receiving still holds the layer
    EXPECT_EQ(t.pfnSrtpEnableRecv(id, 0), 0);
    EXPECT_EQ(g_encTrace.back(), "enable 9 2 0");
    // The real functions return to the table before TearDown closes the stream.
    t.pfnEncrypInit = init0;
    t.pfnEncryptEnable = enable0;
}

TEST(MvdwCodec, TheTableRowsAndTheirEncodingNames)
{
    struct Row {
        uint32_t type, payload;
        const char *name, *engine;
        uint32_t bitrate, width, height;
    };
    // Rows 3 and 4 share type, payload and name and differ only in the engine name, so a search by
    // payload or name cannot tell them apart.
    const Row rows[MVDW_CODEC_CNT] = {
        {7, 122, "VP8", "VP8", 500000, 352, 288},           {8, 118, "VP9", "VP9", 500000, 352, 288},
        {5, 125, "H264-SVC", "H264-SVC", 500000, 352, 288}, {4, 121, "H264", "H264", 500000, 352, 288},
        {4, 121, "H264", "H264-SVC", 500000, 352, 288},     {6, 120, "H265", "H265", 500000, 640, 480},
        {1, 34, "H263", "H263", 300000, 352, 288},          {2, 117, "H263-1998", "H263-1998", 300000, 352, 288},
        {9, 119, "AV1", "AV1", 300000, 352, 288},           {0, 26, "JPEG", "JPEG", 300000, 352, 288},
    };
    for (int i = 0; i < MVDW_CODEC_CNT; i++) {
        const ST_MVDW_CODEC &c = g_astMvdwCodecTbl[i];
        SCOPED_TRACE(i);
        EXPECT_EQ(c.dwType, rows[i].type);
        EXPECT_EQ(c.stCdc.dwPayload, rows[i].payload);
        EXPECT_STREQ(c.stCdc.pcName, rows[i].name);
        EXPECT_STREQ(c.pcEngineName, rows[i].engine);
        EXPECT_EQ(c.stCdc.dwBitrate, rows[i].bitrate);
        EXPECT_EQ(c.stCdc.dwFrameRate, 15u);
        EXPECT_EQ(c.stCdc.dwWidth, rows[i].width);
        EXPECT_EQ(c.stCdc.dwHeight, rows[i].height);
        // Profile 100 belongs to the three H264 rows, 2 to 4; the other rows have 0.
        EXPECT_EQ(c.stCdc.ucProfile, i >= 2 && i <= 4 ? 100 : 0);
        EXPECT_EQ(c.stCdc.ucLayerNum, i == 2 ? 1 : 0);
        EXPECT_EQ(c.stCdc.dwParm1, i == 9 ? 75u : 0u);
        EXPECT_EQ(c.dwConfigured, 0u);
    }
    // The code of every name is the index of that name in the layer's list.
    const struct {
        const char *name;
        int r;
        uint32_t code;
    } names[] = {{"VP8", 0, 7},  {"VP9", 0, 8},       {"H264-SVC", 0, 5}, {"H264", 0, 4},
                 {"H265", 0, 6}, {"H263", 0, 1},      {"H263-1998", 0, 2}, {"AV1", 0, 9},
                 {"JPEG", 0, 0}, {"h264", -1, 99},    {"H264 ", -1, 99},  {"", -1, 99},
                 {"MPEG4", -1, 99}, {nullptr, -1, 99}};
    for (const auto &n : names) {
        // The start value 99 is no valid code, so finding it afterwards proves that a failed
        // lookup leaves the output alone. Names must match exactly: "h264" and "H264 " both fail.
        uint32_t code = 99;
        EXPECT_EQ(Mvdw_GetEncodingByName(n.name, &code), n.r) << (n.name ? n.name : "(null)");
        EXPECT_EQ(code, n.code) << (n.name ? n.name : "(null)");
        if (n.r == 0) {
            EXPECT_STREQ(Mvd_GetCdcEncodingName(code), n.name);
        }
    }
}

TEST(MvdwAddress, TheCheckAcceptsDottedGroupsAndColons)
{
    // A dotted address needs four groups of one to three digits, none above 255, and nothing after
    // the last. Text with colons passes by another road, as "fe80::1%eth0" shows.
    const struct {
        const char *text;
        int ok;
    } cases[] = {
        {"192.168.1.1", 1}, {"010.1.1.1", 1}, {"::1", 1},         {"fe80::1%eth0", 1}, {"0.0.0.0", 1},
        {"255.255.255.255", 1}, {"09.1.1.1", 1}, // strtol stops at the 9
        {"192.168.1.256", 0}, {"1.2.3", 0}, {"1.2.3.4.5", 0}, {"1.2.3.4a", 0}, {"1111.1.1.1", 0},
        {"1.2.3.", 0}, {"....1.2", 0}, {"1.2.3.4 ", 0}, {"", 0}, {nullptr, 0}, {"1.2.3.4567890123", 0},
    };
    for (const auto &c : cases)
        EXPECT_EQ(Mvdw_CheckIpString(c.text), c.ok) << (c.text ? c.text : "(null)");
}

} // namespace
} // namespace mvdw_strm_test
