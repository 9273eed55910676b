// The SDP scanner vocabulary (class words, token groups), its environment and
// token managers.
#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <string>

#include "util/abnf/abnf.h"

namespace {

// Checks the SDP vocabulary as raw tables and again through the environment that Sdp_AbnfInit sets
// up. A token's index within its group is its id, and the token manager has to find the same id
// from the group number and the text. The environment is shared state: it must be initialised
// before Sdp_AbnfEnvLocate is of use, and Sdp_AbnfDestroy removes it.
TEST(SdpTables, GroupsAndTokensCounted)
{
    uint32_t total = 0;
    for (uint32_t g = 0; g < SDP_TKN_GROUPS; ++g) {
        const SDP_TKN_GROUP& grp = m_astSdpTknGroups[g];
        ASSERT_GT(grp.iCount, 0u) << grp.pcName;
        std::set<std::string> seen;
        for (uint32_t i = 0; i < grp.iCount; ++i) {
            std::string t = grp.ppcTkns[i];
            for (auto& c : t) {
                // The environment's manager finds tokens without regard to case, so two spellings
                // that differ just in case would compete for one lookup. The cast keeps negative
                // char values away from tolower.
                c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
            }
            EXPECT_TRUE(seen.insert(t).second) << grp.pcName << " holds " << t << " twice ignoring case";
        }
        total += grp.iCount;
    }
    EXPECT_EQ(total, SDP_TKN_COUNT);
}

TEST(SdpTables, SpotChecks)
{
    struct Spot {
        uint32_t group;
        uint32_t id;
        const char* text;
    } spots[] = {
        {0, 0, "IN"},          {1, 1, "IP6"},           {5, 3, "RTP/AVP"},
        {7, 1, "keywds"},      {7, 66, "extmap"},       {12, 0, "PCMU"},
        {12, 56, "AV1"},       {15, 15, "T"},           {35, 0, "*"},
        {39, 0, "AES_CM_128_HMAC_SHA1_80"},             {43, 2, "tier"},
    };
    for (const Spot& s : spots) {
        const SDP_TKN_GROUP& grp = m_astSdpTknGroups[s.group];
        // The bound is asserted before ppcTkns is indexed, so a short group stops the test instead
        // of reading past its end.
        ASSERT_LT(s.id, grp.iCount) << s.text;
        EXPECT_STREQ(grp.ppcTkns[s.id], s.text);
    }
    EXPECT_STREQ(m_astSdpTknGroups[0].pcName, "m_astSdpTknNetType");
    EXPECT_STREQ(m_astSdpTknGroups[43].pcName, "m_astSdpTknAV1Parm");
    EXPECT_EQ(m_astSdpTknGroups[7].iCount, 67u);
    EXPECT_EQ(m_astSdpTknGroups[12].iCount, 57u);
}

TEST(SdpTables, ClassWords)
{
    // The byte is an int so that 0x80 and above index the table as positive numbers. Case can
    // matter: 'C' and 'c' differ in one bit, while 'I' and 'i' share a word.
    struct Spot {
        int byte;
        uint32_t word;
    } spots[] = {
        {0, 0},           {'\n', 0},          {'\r', 0},          {1, 0x10800028},
        {'\t', 0x00810028}, {' ', 0x008100A8}, {'"', 0x14020038}, {'+', 0xD2B010B8},
        {'-', 0xB28810F8}, {'0', 4},          {'9', 2},           {'C', 0x08000801},
        {'c', 0x08000001}, {'I', 1},          {'i', 1},           {'_', 0xB2881038},
        {'~', 0x12881238}, {0x7F, 0x12800028}, {0x80, 0x8000},    {0xFD, 0x8000},
        {0xFE, 0x4000},    {'\\', 0x01020038}, {'`', 0x12801038}, {'@', 0x10810038},
    };
    for (const Spot& s : spots) {
        EXPECT_EQ(m_aiSdpChrTbl[s.byte], s.word) << s.byte;
    }
}

TEST(SdpTables, EnvironmentAndTokenManager)
{
    ASSERT_EQ(Sdp_AbnfInit(), 0u);
    ASSERT_EQ(Sdp_AbnfInit(), 0u) << "a second set-up leaves one environment";
    SDP_ABNF_ENV* env = Sdp_AbnfEnvLocate();
    ASSERT_NE(env, nullptr);
    // Two set-ups still count as one use, which is why the single Sdp_AbnfDestroy below is enough.
    EXPECT_EQ(env->iUseCount, 1u);
    ASSERT_NE(env->pstTknMgr, nullptr);
    EXPECT_EQ(env->pstTknMgr->wCount, SDP_TKN_COUNT);
    // The manager has exactly SDP_TKN_COUNT places, so one more token is refused.
    EXPECT_EQ(Abnf_TknAdd(env->pstTknMgr, 0, "extra", 5, 99), 1u) << "the table is full";
    uint16_t id = 0;
    ASSERT_EQ(Abnf_TknFind(env->pstTknMgr, 12, "pcma", 4, &id), 0u);
    EXPECT_EQ(id, 3u);
    ASSERT_EQ(Abnf_TknFind(env->pstTknMgr, 7, "RTPMAP", 6, &id), 0u);
    EXPECT_EQ(id, 17u);
    EXPECT_EQ(Abnf_TknFind(env->pstTknMgr, 0, "PCMA", 4, &id), 1u) << "type must match";
    EXPECT_EQ(env->pstChrset->aiChrTbl[uint8_t('+')], 0xD2B010B8u);
    Sdp_AbnfDestroy();
    EXPECT_EQ(Sdp_AbnfEnvLocate(), nullptr);
}

TEST(SdpTables, CaseSensitiveManager)
{
    ABNF_TKN_MGR* m = Abnf_TknMgrCreate(2, 0, 2);
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(Abnf_TknAdd(m, 1, "Ab", 2, 0), 0u);
    EXPECT_EQ(Abnf_TknAdd(m, 1, "ab", 2, 1), 0u);
    // 9 is neither id, so the 1 read later must have come from the lookup.
    uint16_t id = 9;
    EXPECT_EQ(Abnf_TknFind(m, 1, "ab", 2, &id), 0u);
    EXPECT_EQ(id, 1u);
    EXPECT_EQ(Abnf_TknAdd(m, 1, "c", 1, 2), 1u);
    EXPECT_EQ(Abnf_TknMgrDelete(m), 0u);
}

} // namespace
