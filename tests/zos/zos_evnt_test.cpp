/*
 * Checks typed parameter events and the messages that carry data or an event between tasks. An
 * event stores values under numeric ids, either set one by one or built from a printf-like format,
 * and gives each back only to a getter of the same kind. Events are counted by holder and the
 * tests delete them explicitly. The message tests cover copied data, an event made on demand,
 * failed sends and delivery to a driven task.
 */
#include <gtest/gtest.h>

#include <string.h>

#include <vector>

#include "tests/zos/zos_test_env.h"
#include "zos/zos_evnt.h"

using wexo::test::ZosEnvTest;
using wexo::test::ZosModTest;

class Evnt : public ZosEnvTest {};

TEST_F(Evnt, EveryKindRoundTripsAndKindsStayApart)
{
    ST_ZOS_EVNT *e = Zos_EvntCreate();
    ASSERT_NE(e, nullptr);
    int marker = 0;
    // The values are picked so that a wrong width or sign shows: 250 read as a signed char would
    // be -6, 60000 as a short -5536, and -(1 << 40) does not fit in 32 bits.
    EXPECT_EQ(Zos_EParmSetChar(e, 1, -5), 0u);
    EXPECT_EQ(Zos_EParmSetUchar(e, 2, 250), 0u);
    EXPECT_EQ(Zos_EParmSetShort(e, 3, -30000), 0u);
    EXPECT_EQ(Zos_EParmSetUshort(e, 4, 60000), 0u);
    EXPECT_EQ(Zos_EParmSetInt(e, 5, -7), 0u);
    EXPECT_EQ(Zos_EParmSetUint(e, 6, 0xFFFFFFF0u), 0u);
    EXPECT_EQ(Zos_EParmSetLong(e, 7, -8L), 0u);
    EXPECT_EQ(Zos_EParmSetUlong(e, 8, 9UL), 0u);
    EXPECT_EQ(Zos_EParmSetInt64(e, 9, -(1LL << 40)), 0u);
    EXPECT_EQ(Zos_EParmSetUint64(e, 10, 1ULL << 63), 0u);
    EXPECT_EQ(Zos_EParmSetStr(e, 12, "text"), 0u);
    EXPECT_EQ(Zos_EParmSetPtr(e, 15, &marker), 0u);
    EXPECT_EQ(Zos_EParmSetCookie(e, 16, 77), 0u);
    EXPECT_EQ(Zos_EParmGetChar(e, 1), -5);
    EXPECT_EQ(Zos_EParmGetUchar(e, 2), 250);
    EXPECT_EQ(Zos_EParmGetShort(e, 3), -30000);
    EXPECT_EQ(Zos_EParmGetUshort(e, 4), 60000);
    EXPECT_EQ(Zos_EParmGetInt(e, 5), -7);
    EXPECT_EQ(Zos_EParmGetUint(e, 6), 0xFFFFFFF0u);
    EXPECT_EQ(Zos_EParmGetLong(e, 7), -8L);
    EXPECT_EQ(Zos_EParmGetUlong(e, 8), 9UL);
    EXPECT_EQ(Zos_EParmGetInt64(e, 9), -(1LL << 40));
    EXPECT_EQ(Zos_EParmGetUint64(e, 10), 1ULL << 63);
    EXPECT_STREQ(Zos_EParmGetStr(e, 12), "text");
    EXPECT_EQ(Zos_EParmGetPtr(e, 15), &marker);
    EXPECT_EQ(Zos_EParmGetCookie(e, 16), 77u);
    // Same width, other kind: not found.
    EXPECT_EQ(Zos_EParmGetUint64(e, 8), 0u);
    // Id 6 holds an unsigned int, so the signed getter misses it. A miss gives 0, which a caller
    // cannot tell from a stored 0.
    EXPECT_EQ(Zos_EParmGetInt(e, 6), 0);
    EXPECT_EQ(Zos_EParmGetStr(e, 99), nullptr);
    Zos_EvntDelete(e);
}

TEST_F(Evnt, SecondSetOfAnIdFailsAndSharedBucketsWork)
{
    ST_ZOS_EVNT *e = Zos_EvntCreate();
    EXPECT_EQ(Zos_EParmSetUint(e, 0, 1), 0u);
    EXPECT_EQ(Zos_EParmSetUint(e, 7, 2), 0u); // same bucket as 0
    // A set never overwrites: the second value for id 0 is refused and the first, 1, stays.
    EXPECT_EQ(Zos_EParmSetUint(e, 0, 3), 1u);
    EXPECT_TRUE(log_.has("EParmSetUint exist parm"));
    EXPECT_EQ(Zos_EParmGetUint(e, 0), 1u);
    EXPECT_EQ(Zos_EParmGetUint(e, 7), 2u);
    Zos_EvntDelete(e);
}

TEST_F(Evnt, TextAndMemoryAreCopiedUnlessEmpty)
{
    ST_ZOS_EVNT *e = Zos_EvntCreate();
    char buf[] = "abc";
    EXPECT_EQ(Zos_EParmSetStr(e, 1, buf), 0u);
    EXPECT_EQ(Zos_EParmSetStr(e, 2, ""), 0u);
    EXPECT_EQ(Zos_EParmSetMem(e, 3, buf, 3), 0u);
    EXPECT_EQ(Zos_EParmSetMem(e, 4, buf, 0), 0u);
    // Changing the source after the sets shows which parameters own a copy: id 1 still reads
    // "abc".
    buf[0] = 'x';
    EXPECT_STREQ(Zos_EParmGetStr(e, 1), "abc");
    EXPECT_STREQ(Zos_EParmGetStr(e, 2), "");
    // Starts at a wrong value so that the check proves the getter wrote the length.
    uint32_t len = 9;
    void *m = Zos_EParmGetMem(e, 3, &len);
    EXPECT_EQ(len, 3u);
    EXPECT_EQ(memcmp(m, "abc", 3), 0);
    // With length 0 nothing is copied and the caller's own pointer comes back, so that buffer must
    // outlive any use of the parameter.
    EXPECT_EQ(Zos_EParmGetMem(e, 4, &len), buf);
    EXPECT_EQ(len, 0u);
    Zos_EvntDelete(e);
}

TEST_F(Evnt, FixedSlotsCloneDeleteAndBadMarkers)
{
    ST_ZOS_EVNT *e = Zos_EvntCreate();
    // A new event already has a slot for id 13 although nothing was set, while id 14 has none.
    EXPECT_NE(Zos_EParmFindZ(e, 13), nullptr);
    EXPECT_EQ(Zos_EParmFindZ(e, 14), nullptr);
    // Cloning returns the same event with one more holder, not a second object. Two deletes are
    // therefore needed, and the event must not be read after the second.
    EXPECT_EQ(Zos_EvntClone(e), e);
    Zos_EvntDelete(e);
    EXPECT_EQ(e->iMagic, ZOS_EVNT_MAGIC); // one holder left
    Zos_EvntDelete(e);

    ST_ZOS_EVNT fake;
    // A zeroed object lacks the marker. The check matters most for the delete, since this one
    // lives on the stack and must not be freed.
    memset(&fake, 0, sizeof fake);
    EXPECT_EQ(Zos_EvntClone(&fake), nullptr);
    EXPECT_TRUE(log_.has("EvntClone invalid id."));
    EXPECT_EQ(Zos_EParmSetInt(&fake, 1, 1), 1u);
    Zos_EvntDelete(&fake);
    EXPECT_TRUE(log_.has("EvntDelete invalid id."));
    Zos_EvntDelete(nullptr);
}

TEST_F(Evnt, FormatsBuildAndReadBack)
{
    const char data[] = {1, 2, 3, 4};
    // The first argument is the id of the first value and later ones count up from it: "hi"
    // becomes parameter 2 and 42 parameter 3.
    ST_ZOS_EVNT *e = Zos_EvntCreateFmtS(2, "%s %u", "hi", 42u);
    ASSERT_NE(e, nullptr);
    EXPECT_STREQ(Zos_EParmGetStr(e, 2), "hi");
    EXPECT_EQ(Zos_EParmGetUint(e, 3), 42u);
    Zos_EvntDelete(e);

    // Variable arguments are not converted to the format's types beyond the usual promotions, so
    // each argument must match its conversion; that is why 11 is cast to size_t. "%*p" takes a
    // length and then a pointer.
    e = Zos_EvntCreateFmtS(0, "%d %hd %hhd %ld %lld %u %hu %hhu %lu %llu %zu %p %*p %s", -1, -2, -3, -4L,
                           -5LL, 6u, 7, 8, 9UL, 10ULL, static_cast<size_t>(11), &data, 4, data, "z");
    ASSERT_NE(e, nullptr);
    int d;
    short hd;
    char hhd;
    long ld;
    long long lld;
    unsigned u;
    unsigned short hu;
    unsigned char hhu;
    unsigned long lu;
    unsigned long long llu;
    size_t zu;
    void *p;
    int len;
    void *mem;
    const char *s;
    // Reading uses the same format but takes addresses, and each variable must have exactly the
    // width its conversion names. "%*p" fills two of them, the length and the pointer.
    EXPECT_EQ(Zos_EvntReadS(e, "%d %hd %hhd %ld %lld %u %hu %hhu %lu %llu %zu %p %*p %s", &d, &hd, &hhd, &ld,
                            &lld, &u, &hu, &hhu, &lu, &llu, &zu, &p, &len, &mem, &s),
              0u);
    EXPECT_EQ(d, -1);
    EXPECT_EQ(hd, -2);
    EXPECT_EQ(hhd, -3);
    EXPECT_EQ(ld, -4);
    EXPECT_EQ(lld, -5);
    EXPECT_EQ(u, 6u);
    EXPECT_EQ(hu, 7);
    EXPECT_EQ(hhu, 8);
    EXPECT_EQ(lu, 9u);
    EXPECT_EQ(llu, 10u);
    EXPECT_EQ(zu, 11u);
    EXPECT_EQ(p, &data);
    EXPECT_EQ(len, 4);
    EXPECT_EQ(memcmp(mem, data, 4), 0);
    // "%*p" copies the bytes it is given, while the plain "%p" above returns the original address.
    EXPECT_NE(mem, static_cast<const void *>(data));
    EXPECT_STREQ(s, "z");
    // "%*p" took two arguments but one id: "%s" is parameter 13.
    EXPECT_STREQ(Zos_EParmGetStr(e, 13), "z");
    Zos_EvntDelete(e);

    // 102 is the character code of "f". One unknown conversion fails the whole event, even though
    // "%d" before it was good.
    EXPECT_EQ(Zos_EvntCreateFmtS(0, "%d %f", 1, 2.0), nullptr);
    EXPECT_TRUE(log_.has("EvntCreateFmtSX unknown type 102."));
    EXPECT_EQ(Zos_EvntCreateFmtS(0, nullptr), nullptr);
    EXPECT_TRUE(log_.has("EvntCreateFmtS null format."));
    EXPECT_EQ(Zos_EvntReadS(nullptr, "%d", &d), 1u);
}

class Msg : public ZosModTest {};

namespace {
// The task's message handler is a plain function pointer, so its lambda cannot capture; the list
// is reached through this pointer instead.
std::vector<ST_ZOS_MSG *> *g_seen;
} // namespace

TEST_F(Msg, CreateCarriesObjectAndDataCopies)
{
    const char data[] = "hello";
    // The length is 5 without the terminator, yet the copy has one: the comparison below covers
    // six bytes.
    ST_ZOS_MSG *m = Zos_MsgCreateX(241, 242, 77, 0x1234, data, 5);
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(Zos_MsgGetSendTaskId(m), 241u);
    EXPECT_EQ(Zos_MsgGetType(m), 77u);
    EXPECT_EQ(Zos_MsgGetObject(m), 0x1234u);
    EXPECT_EQ(Zos_MsgGetDataLen(m), 5u);
    auto *copy = static_cast<const char *>(Zos_MsgGetData(m));
    EXPECT_NE(copy, data);
    EXPECT_EQ(memcmp(copy, "hello", 6), 0); // with its NUL
    Zos_MsgDelete(m);

    m = Zos_MsgCreateX(1, 2, 3, 0, nullptr, 0);
    EXPECT_EQ(m->pstEvnt, nullptr);
    // The message starts without an event. The first request makes one and keeps it, so the second
    // returns the same pointer.
    ST_ZOS_EVNT *e = Zos_MsgGetEvntId(m);
    EXPECT_NE(e, nullptr);
    EXPECT_EQ(Zos_MsgGetEvntId(m), e);
    Zos_MsgDelete(m);

    // A data pointer with length 0 carries nothing: the getter answers null.
    m = Zos_MsgCreateX(1, 2, 3, 0, data, 0);
    EXPECT_EQ(Zos_MsgGetData(m), nullptr);
    EXPECT_EQ(Zos_MsgGetDataLen(m), 0u);
    Zos_MsgDelete(m);

    ST_ZOS_MSG bad;
    memset(&bad, 0, sizeof bad);
    // An unmarked message gives all ones as its sender but 0 as its type, so the failure value
    // depends on the getter.
    EXPECT_EQ(Zos_MsgGetSendTaskId(&bad), 0xFFFFFFFFu);
    EXPECT_EQ(Zos_MsgGetType(&bad), 0u);
    Zos_MsgDelete(&bad);
    EXPECT_TRUE(log_.has("MsgDelete invalid magic."));
}

TEST_F(Msg, SendToNoTaskFailsAndSendERestoresTheEvent)
{
    EXPECT_EQ(Zos_MsgSendX(241, 100, 5, 0, nullptr, 0), 1u);
    EXPECT_TRUE(log_.has("ModPostMsg invalid recv task."));
    ST_ZOS_EVNT *e = Zos_EvntCreate();
    // A failed send leaves the event with the caller, still valid and detached from the message,
    // and the caller must delete it.
    EXPECT_EQ(Zos_MsgSendE(e, 1, 250, 5), 1u);
    EXPECT_EQ(e->iMagic, ZOS_EVNT_MAGIC);
    EXPECT_EQ(e->pstMsg, nullptr);
    Zos_EvntDelete(e);
}

TEST_F(Msg, DrivenTaskGetsDataPointerWhenLengthIsZero)
{
    std::vector<ST_ZOS_MSG *> seen;
    g_seen = &seen;
    uint32_t id = 0;
    ASSERT_EQ(Zos_ModTaskStart("rx", 3, 0, 0, 0, nullptr, nullptr,
                               [](ST_ZOS_MSG *m) -> int32_t {
                                   g_seen->push_back(m);
                                   EXPECT_EQ(Zos_MsgGetData(m), nullptr);
                                   EXPECT_EQ(Zos_MsgGetDataLen(m), 0u);
                                   return 0;
                               },
                               &id),
              0u);
    static const char text[] = "t";
    EXPECT_EQ(Zos_MsgSendX(id, id, 9, 0, text, 0), 0u);
    // Runs the queued message on this thread, so the handler has finished and the local list is
    // still alive when the count is read.
    EXPECT_EQ(Zos_ModDriveMsg(), 0u);
    // Without this count the test would pass even if the handler, and the checks inside it, never
    // ran.
    EXPECT_EQ(seen.size(), 1u);
}
