// wexo:sanitize
// The provisioning store in memory: born defaults once (or forced), components attached once
// by name in any case, apply broadcast with the resolver's server slots read back, the field
// setters, every kind's conversions, and the two ciphers against openssl: "ENC(...)" under the
// store password (PBEWithMD5AndDES, key derived by Python) and the older lowercase-hex DES form.
#include <stdio.h>
#include <string.h>

#include <algorithm>
#include <string>
#include <vector>

#include "Common/Pbe.h"
#include "protocol/dns/dns_sres.h"
#include "tests/ziz/msp_fixture.h"
#include "zos/zos_inet.h"
#include "zos/zos_mem.h"

namespace msp_test {

using wexo::test::haveProgram;
using wexo::test::MspTest;
using wexo::test::runOracle;
using wexo::test::runPython;
using wexo::test::toHex;

// Block the store keeps for a test component, sized by attach. onBorn writes a and onDestroy
// reports it, so a test can tell whether a callback got the live data.
struct Data {
    int32_t a;
    char *s;
};

// Record filled by the callbacks below and read by the tests between calls. It has no lock, so the
// callbacks must run on the test's own thread.
struct Calls {
    std::vector<std::string> seen;
    // What onInit returns: 0 lets an attach go through, 1 makes it fail.
    int initResult = 0;
};
Calls g_calls;

uint32_t onInit(void *) { g_calls.seen.push_back("init"); return uint32_t(g_calls.initResult); }
// Reads a before the block goes away, so "destroy 42" shows that the store hands over the data as
// last changed.
uint32_t onDestroy(void *d) { g_calls.seen.push_back("destroy " + std::to_string(static_cast<Data *>(d)->a)); return 0; }
// Writes 7, a value that zero-filled memory cannot show, and notes the force flag: "born 0" for a
// plain birth, "born 1" for a forced one.
uint32_t onBorn(void *d, uint32_t force)
{
    static_cast<Data *>(d)->a = 7;
    g_calls.seen.push_back("born " + std::to_string(force));
    return 0;
}
// The two apply callbacks differ in their prefix alone, which makes both the receiver and the
// order of a broadcast visible in the record.
uint32_t onApplyA(const char *name) { g_calls.seen.push_back(std::string("A ") + name); return 0; }
uint32_t onApplyB(const char *name) { g_calls.seen.push_back(std::string("B ") + name); return 0; }

// A table of one zeroed entry, passed for both table parameters of Msp_AttachComp, so the test
// components bring no named field.
const ST_MSP_FIELD kNoFields[] = {{0, nullptr, nullptr, 0}};

// Attaches a component with the recording callbacks and returns the store's result: 0 when
// attached, 1 when refused. A second component passes onApplyB to be told apart from the first.
uint32_t attach(const char *name, PFN_MSPCOMPAPPLY apply = onApplyA)
{
    return Msp_AttachComp(name, onInit, onDestroy, onBorn, nullptr, apply, kNoFields, kNoFields, sizeof(Data));
}

class Msp : public MspTest {
protected:
    void SetUp() override
    {
        MspTest::SetUp();
        // The record is a global and outlives a test. Without the reset, calls of an earlier test
        // or a leftover initResult of 1 would leak into the next one.
        g_calls = Calls();
    }
};

TEST_F(Msp, BornDefaultsOnceAndClearKeepsTheProvisionedServiceValues)
{
    ASSERT_EQ(Msp_Load(nullptr), 0u);
    ST_MSP_PROV *p = Msp_EnvLocateProv();
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(p->iVersion, 12u);
    EXPECT_EQ(p->iStunPort, 3478u);
    EXPECT_EQ(p->wDiscoverPort, 8701u);
    EXPECT_EQ(Msp_GetAlilogUploadInterval(), 30u);
    EXPECT_STREQ(p->pcStunName, MSP_DFT_STUN_NAME);
    EXPECT_STREQ(p->pcDiscoverUrl, "/um/chkusers");
    EXPECT_STREQ(Msp_GetAlilogTopic(), "KorvaneSdkSts");
    EXPECT_STREQ(Msp_GetAlilogSource(), "KorvaneSdk");
    // No default exists for these two, so they read as null and not as an empty text.
    EXPECT_EQ(p->pcTurnName, nullptr);
    EXPECT_EQ(Msp_GetAcvUrl(), nullptr);
    uint8_t v6[16];
    ASSERT_EQ(Zos_InetPton(ZOS_INET_TYPE_IPV6, "2001:db8::53", v6), 0u);
    ASSERT_NE(p->pcDnsIpv6, nullptr);
    // The field points at the 16 raw address bytes, not at text, so the expected address is
    // converted first and compared by memory.
    EXPECT_EQ(memcmp(p->pcDnsIpv6, v6, 16), 0);

    // Once per life of the store; a later load starts from memory.
    p->iStunPort = 1;
    Msp_Born(0);
    EXPECT_EQ(p->iStunPort, 1u);

    ASSERT_EQ(Msp_SetAcvUrl("https://logs.example/upload"), 0u);
    ASSERT_EQ(Msp_SetAlilogEndpoint("ep"), 0u);
    ASSERT_EQ(Msp_SetAlilogProject("proj"), 0u);
    ASSERT_EQ(Msp_SetAlilogUlmaConfStore("conf"), 0u);
    ASSERT_EQ(Msp_SetAlilogUlmaCallStore("call"), 0u);
    ASSERT_EQ(Msp_SetAlilogAccessId("id"), 0u);
    ASSERT_EQ(Msp_SetAlilogAccessKey("key"), 0u);
    ASSERT_EQ(Msp_SetAlilogUploadInterval(5), 0u);
    // Empty and null are refused with 1, and the refusal must leave the earlier URL in place, as
    // the next check shows.
    EXPECT_EQ(Msp_SetAcvUrl(""), 1u);
    EXPECT_EQ(Msp_SetAcvUrl(nullptr), 1u);
    EXPECT_STREQ(Msp_GetAcvUrl(), "https://logs.example/upload");
    // Clearing brings the defaults back (port 1 to 3478, interval 5 to 30) but carries the seven
    // service texts set above across. The pointer p still reads the store afterwards.
    EXPECT_EQ(Msp_Clear(), 0u);
    EXPECT_EQ(p->iStunPort, 3478u);
    EXPECT_EQ(Msp_GetAlilogUploadInterval(), 30u);
    EXPECT_STREQ(Msp_GetAcvUrl(), "https://logs.example/upload");
    EXPECT_STREQ(Msp_GetAlilogEndpoint(), "ep");
    EXPECT_STREQ(Msp_GetAlilogProject(), "proj");
    EXPECT_STREQ(Msp_GetAlilogUlmaConfStore(), "conf");
    EXPECT_STREQ(Msp_GetAlilogUlmaCallStore(), "call");
    EXPECT_STREQ(Msp_GetAlilogAccessId(), "id");
    EXPECT_STREQ(Msp_GetAlilogAccessKey(), "key");
    EXPECT_TRUE(log_.has("init db ok.", ZOS_LOG_LEVEL_INFO));
    Msp_Destroy();
    EXPECT_TRUE(log_.has("destroy db ok.", ZOS_LOG_LEVEL_INFO));
    // Used again, the store makes itself anew with nothing set.
    EXPECT_EQ(Msp_GetAcvUrl(), nullptr);
    // 0 and not 30: the default comes with a load or a birth, and neither has run on the new
    // store.
    EXPECT_EQ(Msp_GetAlilogUploadInterval(), 0u);
}

// Follows components through their life: attach, birth, broadcasts, detach and attach again. The
// record is cleared before each step whose calls are compared as a whole list.
TEST_F(Msp, ComponentsAttachOnceByNameBornOnceAndHearEveryApply)
{
    EXPECT_EQ(attach("CONFERENCE"), 0u);
    // Differs from the attached name in case alone and still counts as the same component.
    EXPECT_EQ(attach("conference"), 1u);
    EXPECT_TRUE(log_.has("AttachComp comp<conference> exist.", ZOS_LOG_LEVEL_ERROR));
    // A missing init callback and a data size of 0 are both refused before anything is attached.
    EXPECT_EQ(Msp_AttachComp("X", nullptr, onDestroy, onBorn, nullptr, onApplyA, kNoFields, kNoFields, 4), 1u);
    EXPECT_EQ(Msp_AttachComp("X", onInit, onDestroy, onBorn, nullptr, onApplyA, kNoFields, kNoFields, 0), 1u);
    EXPECT_TRUE(log_.has("AttachComp null parameter(s).", ZOS_LOG_LEVEL_ERROR));
    // A failing init must undo the attach: the name cannot be located afterwards.
    g_calls.initResult = 1;
    EXPECT_EQ(attach("FAILS"), 1u);
    EXPECT_TRUE(log_.has("AttachComp init comp db.", ZOS_LOG_LEVEL_ERROR));
    EXPECT_EQ(Msp_LocateComp("FAILS"), nullptr);
    g_calls.initResult = 0;
    EXPECT_EQ(attach("ZIZ", onApplyB), 0u);

    auto *conf = static_cast<Data *>(Msp_LocateComp("Conference"));
    ASSERT_NE(conf, nullptr);
    EXPECT_EQ(conf->a, 0); // zero-filled until born
    g_calls.seen.clear();
    Msp_Born(0);
    Msp_Born(0);
    EXPECT_EQ(conf->a, 7);
    EXPECT_EQ(g_calls.seen, (std::vector<std::string>{"born 0", "born 0"})); // one each, in attach order
    // The line is logged on both calls of Msp_Born, although the component's own born callback ran
    // on the first call alone. The count is therefore 2, not 1.
    EXPECT_EQ(log_.count("Msp_Born name:CONFERENCE."), 2u);
    g_calls.seen.clear();
    // Force runs the callback again on components that are already born, and passes the flag on to
    // them.
    Msp_Born(1);
    EXPECT_EQ(g_calls.seen, (std::vector<std::string>{"born 1", "born 1"}));

    g_calls.seen.clear();
    EXPECT_EQ(Msp_Apply("ziz_conf_change"), 0u);
    EXPECT_EQ(Msp_Apply(MSP_APPLY_NEW_BORN), 0u);
    // A broadcast reaches both components in attach order before the next one starts, and the
    // apply name arrives unchanged.
    EXPECT_EQ(g_calls.seen, (std::vector<std::string>{"A ziz_conf_change", "B ziz_conf_change",
                                                      "A msp_new_born", "B msp_new_born"}));

    g_calls.seen.clear();
    // Replaces the 7 from birth, so the destroy callback proves that it saw the current data.
    conf->a = 42;
    EXPECT_EQ(Msp_DetachComp("CONFERENCE"), 0u);
    EXPECT_EQ(g_calls.seen, std::vector<std::string>{"destroy 42"});
    EXPECT_EQ(Msp_DetachComp("CONFERENCE"), 1u);
    EXPECT_EQ(Msp_LocateComp("CONFERENCE"), nullptr);
    EXPECT_EQ(attach("CONFERENCE"), 0u); // free again
    Msp_DetachComp("CONFERENCE");
    Msp_DetachComp("ZIZ");
}

TEST_F(Msp, FieldSetterDecodesEntitiesKeepsEqualTextsAndClears)
{
    char *f = nullptr;
    EXPECT_EQ(Msp_FieldSetStr(&f, ""), 0u);
    EXPECT_EQ(f, nullptr); // an empty text leaves an unset field unset
    // Entity names match in any case (&LT; and &Quot; here), while an unknown one stays in the
    // text letter by letter.
    EXPECT_EQ(Msp_FieldSetStr(&f, "a&LT;b&amp;c&Quot;&apos;&gt;&unknown;"), 0u);
    EXPECT_STREQ(f, "a<b&c\"'>&unknown;");
    char *kept = f;
    // This is the decoded form of the text before. It holds no known entity, so decoding leaves it
    // alone, it equals the stored copy, and the pointer must not change.
    EXPECT_EQ(Msp_FieldSetStr(&f, "a<b&c\"'>&unknown;"), 0u);
    EXPECT_EQ(f, kept); // equal: the copy stays
    // On a field that is set, an empty text stores "", unlike on the unset field above. Null is
    // what releases the copy and unsets the field.
    EXPECT_EQ(Msp_FieldSetStr(&f, ""), 0u);
    EXPECT_STREQ(f, "");
    EXPECT_EQ(Msp_FieldSetStr(&f, nullptr), 0u);
    EXPECT_EQ(f, nullptr);
    // The zero byte would end a C string after one character, and the ampersand could start an
    // entity. With a count, neither has a meaning, which is why memcmp checks the result.
    const uint8_t bytes[4] = {'&', 0, 'l', 't'};
    EXPECT_EQ(Msp_FieldSetUStr(&f, bytes, 4), 0u);
    EXPECT_EQ(memcmp(f, bytes, 4), 0); // counted bytes as they are
    EXPECT_EQ(Msp_FieldSetUStr(&f, nullptr, 0), 0u);
    EXPECT_EQ(f, nullptr);
}

// Setters change the store; the resolver's slots follow when a matching apply name is broadcast.
// The test reads the slots directly to see at which step they change.
TEST_F(Msp, ApplyingDnsFillsTheResolverSlotsAndWithdrawsThePublicOne)
{
    // Finds the used slot that holds the address and returns its state. With no such slot it
    // returns FREE, so FREE below means that the resolver does not know the address.
    auto slotState = [](const char *ip) -> uint32_t {
        uint32_t addr = 0;
        Zos_InetAddr(ip, &addr);
        for (const ST_DNS_SRV &s : Dns_CfgLocate()->astSrv)
            if (s.iState != DNS_SRV_STATE_FREE && s.iIpv4 == addr)
                return s.iState;
        return DNS_SRV_STATE_FREE;
    };
    uint32_t a = 0, b = 0;
    Zos_InetAddr("192.0.2.53", &a);
    Zos_InetAddr("198.51.100.53", &b);
    Msp_Load(nullptr);
    EXPECT_EQ(slotState("8.8.8.8"), DNS_SRV_STATE_FREE);

    ASSERT_EQ(Msp_SetDnsServIp(a), 0u);
    ASSERT_EQ(Msp_Set2ndDnsServIp(b), 0u);
    ASSERT_EQ(Msp_SetDnsUseGoogle(1), 0u);
    EXPECT_EQ(slotState("192.0.2.53"), DNS_SRV_STATE_FREE); // stored only
    // An apply name that is not about DNS must leave the slots alone, even with new addresses
    // waiting in the store.
    Msp_Apply("ziz_conf_change");
    EXPECT_EQ(slotState("192.0.2.53"), DNS_SRV_STATE_FREE);
    Msp_Apply(MSP_APPLY_DNS_PARM);
    EXPECT_EQ(slotState("192.0.2.53"), DNS_SRV_STATE_ENABLE);
    EXPECT_EQ(slotState("198.51.100.53"), DNS_SRV_STATE_ENABLE);
    EXPECT_EQ(slotState("8.8.8.8"), DNS_SRV_STATE_ENABLE);

    // Off withdraws the public resolver, also with no server set.
    Msp_SetDnsServIp(0);
    Msp_Set2ndDnsServIp(0);
    Msp_SetDnsUseGoogle(0);
    // The new-born broadcast updates the resolver too, not just the one named for DNS.
    Msp_Apply(MSP_APPLY_NEW_BORN);
    EXPECT_EQ(slotState("8.8.8.8"), DNS_SRV_STATE_FREE);
    EXPECT_EQ(Msp_GetDnsUseGoogle(), 0u);

    Msp_SetDnsListenPort(5353);
    Msp_SetDnsServPort(53);
    Msp_Set2ndDnsServPort(54);
    EXPECT_EQ(Msp_GetDnsListenPort(), 5353u);
    EXPECT_EQ(Msp_GetDnsServPort(), 53u);
    EXPECT_EQ(Msp_Get2ndDnsServPort(), 54u);
}

// Runs a text through the load converter of a kind and the result through its write converter.
// Numbers out of range or with trailing letters become 0 instead of wrapping: 2147483648 is one
// past the largest 32-bit int and writes "0", not "-2147483648".
TEST_F(Msp, EveryKindLoadsItsTextAndWritesItBack)
{
    struct Case {
        int kind;
        const char *text; // null: no text
        const char *written;
    } cases[] = {
        {MSP_KIND_BOOL, "7", "1"},          {MSP_KIND_BOOL, "0", "0"},          {MSP_KIND_BOOL, "true", "0"},
        {MSP_KIND_INT, "-2147483648", "-2147483648"}, {MSP_KIND_INT, "2147483648", "0"},
        {MSP_KIND_UINT, "4294967295", "4294967295"},  {MSP_KIND_UINT, "4294967296", "0"},
        {MSP_KIND_UINT, "-1", "0"},         {MSP_KIND_UINT, "12a", "0"},        {MSP_KIND_UINT, "", "0"},
        {MSP_KIND_LONG, "-9000000000", "-9000000000"}, {MSP_KIND_ULONG, "18446744073709551615", "18446744073709551615"},
        {MSP_KIND_ULONG, "18446744073709551616", "0"}, {MSP_KIND_USHORT, "65535", "65535"},
        {MSP_KIND_USHORT, "65536", "0"},    {MSP_KIND_UCHAR, "255", "255"},     {MSP_KIND_UCHAR, "256", "0"},
        {MSP_KIND_IPV4, "192.0.2.1", "192.0.2.1"},
        {MSP_KIND_IPV4, "192.168.100.200x", "192.168.100.200"}, // the first 15 characters
        {MSP_KIND_IPV4, "not an address", "0.0.0.0"},
        {MSP_KIND_IPV6, "2001:db8::1", "2001:db8::1"},  {MSP_KIND_IPV6, "zz::", ""},
        {MSP_KIND_STR, "a&lt;b", "a&lt;b"},  {MSP_KIND_STR, "<&\"'>", "&lt;&amp;&quot;&apos;&gt;"},
        {MSP_KIND_STR, nullptr, ""},
        {MSP_KIND_ATTR_BOOL, "2", "1"},      {MSP_KIND_ATTR_STR, "plain", "plain"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::to_string(c.kind) + " " + (c.text ? c.text : "(none)"));
        // The 0xEE bytes stand where the value goes, so a loader that writes nothing, or fewer
        // bytes than the writer reads, shows up in the written text.
        alignas(8) uint8_t field[16] = {0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE};
        // These kinds keep a pointer in the field. The loader may treat what it finds there as an
        // earlier copy, so it has to start as null and not as 0xEE bytes.
        if (c.kind == MSP_KIND_IPV6 || (c.kind >= MSP_KIND_STR && c.kind != MSP_KIND_ATTR_BOOL))
            memset(field, 0, sizeof field);
        ASSERT_NE(Msp_KindLoadConv(c.kind), nullptr);
        Msp_KindLoadConv(c.kind)(c.text, c.text ? uint32_t(strlen(c.text)) : 0, field);
        EXPECT_STREQ(Msp_KindWriteConv(c.kind)(field), c.written);
        char *s = nullptr;
        // Copies the bytes out instead of casting the buffer. For the number kinds s is then no
        // real pointer, so the release below is limited to the kinds that own a copy.
        memcpy(&s, field, sizeof s);
        if (c.kind == MSP_KIND_IPV6 || c.kind == MSP_KIND_STR || c.kind == MSP_KIND_ATTR_STR)
            Msp_FieldSetStr(&s, nullptr);
    }
    // Kinds outside the table give a null converter, below it as well as above, so a caller has to
    // check before calling.
    EXPECT_EQ(Msp_KindLoadConv(0), nullptr);
    EXPECT_EQ(Msp_KindLoadConv(23), nullptr);
    EXPECT_EQ(Msp_KindWriteConv(-1), nullptr);

    // A long text writes whole: its escaped form passes 4096 characters.
    std::string big;
    // Alternates x and <. The 2500 of each become 2500 + 2500 * 4 = 12500 characters once every <
    // is written as &lt;.
    for (int i = 0; i < 5000; ++i)
        big += "x<"[i % 2];
    char *s = nullptr;
    Msp_Data2Str(big.data(), uint32_t(big.size()), &s);
    std::string want;
    for (int i = 0; i < 5000; ++i)
        want += i % 2 ? "&lt;" : "x";
    EXPECT_EQ(std::string(Msp_Str2Str(&s)), want);
    Msp_FieldSetStr(&s, nullptr);
}

// PBEWithMD5AndDES key and IV as Python derives them (MD5 applied 1000 times).
const char *kPbeKeyPy = "import hashlib, sys\n"
                        "d = hashlib.md5(sys.argv[1].encode() + bytes.fromhex(sys.argv[2])).digest()\n"
                        "for _ in range(999): d = hashlib.md5(d).digest()\n"
                        "print(d[:8].hex(), d[8:].hex())\n";

// -w0 turns off line wrapping; a line break would otherwise end up inside the ENC(...) text.
std::string base64(const std::string &bytes)
{
    auto r = runOracle("base64 -w0", bytes);
    return r.out;
}

std::string unbase64(const std::string &text) { return runOracle("base64 -d", text).out; }

// Checks the cipher in both directions against openssl, so that a mistake made alike in
// enciphering and deciphering cannot hide. The key and IV come from Python, not from the code
// under test.
TEST_F(Msp, EncValuesInteroperateWithOpensslUnderTheStorePassword)
{
    ASSERT_TRUE(haveProgram("openssl")) << "openssl missing (scripts/debian-packages.txt)";
    Common::setFixedPassword(Common::String("271828"));
    const std::string secret = "access-key=S3cr3t/+";

    // Ours, deciphered by openssl.
    char out[256];
    ASSERT_EQ(Msp_EncPbeStr(secret.data(), uint32_t(secret.size()), out, sizeof out), 0u);
    std::string enc = out;
    ASSERT_EQ(enc.substr(0, 4), "ENC(");
    ASSERT_EQ(enc.back(), ')');
    // Drops the 4 characters of "ENC(" and the closing bracket, 5 in all. What remains decodes to
    // an 8-byte salt followed by the cipher text.
    const std::string raw = unbase64(enc.substr(4, enc.size() - 5));
    // The salt plus at least one DES block of 8 bytes. The 19-byte secret pads to 24, which makes
    // 32 here.
    ASSERT_GE(raw.size(), 16u);
    auto keys = runPython(kPbeKeyPy, {"271828", toHex(raw.substr(0, 8))});
    ASSERT_EQ(keys.exitCode, 0);
    // The script prints 16 hex digits of key, a space and 16 of IV, so the IV starts at offset 17.
    const std::string key = keys.out.substr(0, 16), iv = keys.out.substr(17, 16);
    // DES sits in OpenSSL's legacy provider, which has to be named; naming it means the default
    // one must be named as well.
    auto plain = runOracle("openssl enc -d -des-cbc -provider legacy -provider default -K " + key + " -iv " + iv,
                           raw.substr(8));
    EXPECT_EQ(plain.exitCode, 0);
    EXPECT_EQ(plain.out, secret);

    // Theirs, with a salt of our choosing, read back inside a longer text.
    const std::string salt = "\x10\x32\x54\x76\x98\xba\xdc\xfe";
    keys = runPython(kPbeKeyPy, {"271828", toHex(salt)});
    auto cipher = runOracle("openssl enc -e -des-cbc -provider legacy -provider default -K " +
                                keys.out.substr(0, 16) + " -iv " + keys.out.substr(17, 16),
                            secret);
    ASSERT_EQ(cipher.exitCode, 0);
    // The text around the brackets must survive, with the ENC(...) part alone replaced by its
    // plain text.
    const std::string theirs = "pre ENC(" + base64(salt + cipher.out) + ") post";
    ASSERT_EQ(Msp_DecPbeStr(theirs.data(), uint32_t(theirs.size()), out, sizeof out), 0u);
    EXPECT_EQ(std::string(out), "pre " + secret + " post");
    char *field = nullptr;
    Msp_Data2EncStr(theirs.data(), uint32_t(theirs.size()), &field);
    EXPECT_EQ(std::string(field), "pre " + secret + " post");
    // Written enciphered again, read back to the same plain text.
    const std::string again = Msp_EncStr2Str(&field);
    EXPECT_EQ(again.substr(0, 4), "ENC(");
    EXPECT_EQ(again.find(secret), std::string::npos);
    char *back = nullptr;
    Msp_Data2EncStr(again.data(), uint32_t(again.size()), &back);
    EXPECT_STREQ(back, field);
    Msp_FieldSetStr(&field, nullptr);
    Msp_FieldSetStr(&back, nullptr);

    // Refusals, and a result that does not fit is never cut.
    EXPECT_EQ(Msp_DecPbeStr("ENC(abc", 7, out, sizeof out), 1u);
    EXPECT_EQ(Msp_DecPbeStr("no cipher", 9, out, sizeof out), 1u);
    EXPECT_EQ(Msp_DecPbeStr("ENC(!!!)", 8, out, sizeof out), 1u);
    EXPECT_EQ(Msp_EncPbeStr("", 0, out, sizeof out), 1u);
    // The secret needs 32 bytes of salt and cipher, 44 characters in base64 and 49 with the
    // brackets, so 20 is too small. Below, the deciphered text of 28 characters does not fit into
    // 10.
    EXPECT_EQ(Msp_EncPbeStr(secret.data(), uint32_t(secret.size()), out, 20), 1u);
    EXPECT_EQ(Msp_DecPbeStr(theirs.data(), uint32_t(theirs.size()), out, 10), 1u);

    // Under another password the value stays as stored; an empty one enciphers nothing.
    Common::setFixedPassword(Common::String("314159"));
    // Salt, password and plain text of this value are fixed, so its bytes are the same in each run
    // and the refusal does not hang on chance.
    EXPECT_EQ(Msp_DecPbeStr(theirs.data(), uint32_t(theirs.size()), out, sizeof out), 1u);
    Common::setFixedPassword(Common::String(""));
    EXPECT_EQ(Msp_EncPbeStr(secret.data(), uint32_t(secret.size()), out, sizeof out), 1u);
    // A value that cannot be deciphered is kept word for word instead of being dropped, so writing
    // it back loses nothing.
    Msp_Data2EncStr(theirs.data(), uint32_t(theirs.size()), &field);
    EXPECT_EQ(std::string(field), theirs);
    EXPECT_EQ(std::string(Msp_EncStr2Str(&field)), theirs); // written plain (nothing to escape)
    Msp_FieldSetStr(&field, nullptr);
    EXPECT_TRUE(logFree(secret));
}

// Each 4-byte half reversed: a block in DES byte order as the DES code keeps it.
std::string swapHalves(std::string s)
{
    for (size_t i = 0; i + 8 <= s.size(); i += 8) {
        std::reverse(s.begin() + long(i), s.begin() + long(i) + 4);
        std::reverse(s.begin() + long(i) + 4, s.begin() + long(i) + 8);
    }
    return s;
}

// Bytes in DES-ECB by openssl, lowercase hex.
std::string desHexRaw(const uint8_t key[8], const std::string &framed)
{
    std::string keyHex;
    // The unsigned type matters: a signed 0x89 would widen to FFFFFF89, and the 3-byte buffer
    // would cut that to "FF".
    for (unsigned char c : swapHalves(std::string(reinterpret_cast<const char *>(key), 8))) {
        char b[3];
        snprintf(b, sizeof b, "%02X", c);
        keyHex += b;
    }
    // -nopad keeps the output as long as the input, so the framed message must already be a
    // multiple of 8 bytes.
    auto r = runOracle("openssl enc -e -des-ecb -nopad -provider legacy -provider default -K " + keyHex,
                       swapHalves(framed));
    EXPECT_EQ(r.exitCode, 0);
    return toHex(swapHalves(r.out));
}

// The older form of a text: the framed message (length byte, text, filler).
std::string desHexByOpenssl(const uint8_t key[8], const std::string &text)
{
    std::string framed = std::string(1, char(text.size())) + text;
    const std::string filler = "\x3E\x2E\x1E\x0E\x5A\x5A\x5A";
    // The outer remainder covers a message that already ends on a block: 8 - 0 would ask for 8
    // bytes, and it makes that 0. At most 7 are needed, which is the filler's length.
    framed += filler.substr(0, (8 - framed.size() % 8) % 8);
    return desHexRaw(key, framed);
}

// Reads vectors made by openssl under the built-in key and under one set by the caller, then goes
// through the refusals. A successful Msp_DecStr hands out a string that the caller frees with
// Zos_SysStrFree.
TEST_F(Msp, OlderDesFormReadsOpensslVectorsUnderTheKeySetting)
{
    ASSERT_TRUE(haveProgram("openssl")) << "openssl missing (scripts/debian-packages.txt)";
    const uint8_t builtIn[8] = {0x4D, 0x73, 0x70, 0x44, 0x65, 0x73, 0x4B, 0x31};
    const uint8_t own[8] = {0x01, 0x23, 0x45, 0x67, 0x89, 0xAB, 0xCD, 0xEF};
    for (const std::string &text : {std::string("p"), std::string("pass word!"), std::string("LTAI5tAccessIdWith24Chars"),
                                   std::string(100, '~')}) {
        SCOPED_TRACE(text);
        std::string hex = desHexByOpenssl(builtIn, text);
        char *plain = nullptr;
        ASSERT_EQ(Msp_DecStr(hex.data(), uint32_t(hex.size()), &plain), 0u);
        EXPECT_STREQ(plain, text.c_str());
        Zos_SysStrFree(plain);

        Ziz_CliCfgSetFixedDesKey(own);
        // Under the wrong key the call may either fail or return some other text; both are
        // accepted, as long as the original does not come out. A refusal leaves plain null, hence
        // the check before comparing.
        const bool same = Msp_DecStr(hex.data(), uint32_t(hex.size()), &plain) == 0 && plain && text == plain;
        EXPECT_FALSE(same);
        Zos_SysStrFree(plain);
        hex = desHexByOpenssl(own, text);
        ASSERT_EQ(Msp_DecStr(hex.data(), uint32_t(hex.size()), &plain), 0u);
        EXPECT_STREQ(plain, text.c_str());
        Zos_SysStrFree(plain);
        // Null brings the built-in key back. The next round and the refusals below start from it.
        Ziz_CliCfgSetFixedDesKey(nullptr);
    }

    // A refused text with the log line that names the reason. 12 hex digits are 6 bytes, no whole
    // block; \x40 claims 64 characters where 7 follow; \xC8 claims 200, which fits its 208-byte
    // message but passes the limit of 128.
    struct Refusal {
        std::string text;
        const char *log;
    } refusals[] = {
        {"0123456789ABCDEF", "DecStr check hexadecimal string is not all valid."},
        {"0123456789ab", "DecStr cipher length is not multiple of 8."},
        {"", "DecStr invalid params."},
        {desHexByOpenssl(builtIn, "tab\there"), "DecStr decrypt characters is not all valid."},
        // A length byte past the message, and a text longer than the 128 bytes taken.
        {desHexRaw(builtIn, "\x40" + std::string(7, 'x')), "DecStr decData falid."},
        {desHexRaw(builtIn, "\xC8" + std::string(207, 'x')), "DecStr decData falid."},
    };
    for (const Refusal &r : refusals) {
        SCOPED_TRACE(r.text);
        // Two rows expect the same line, so without clearing, the second could pass on the line
        // logged for the first.
        log_.clear();
        // A non-null start value shows that the refusal itself sets the pointer to null. It is
        // never dereferenced or freed.
        char *plain = reinterpret_cast<char *>(1);
        EXPECT_EQ(Msp_DecStr(r.text.data(), uint32_t(r.text.size()), &plain), 1u);
        EXPECT_EQ(plain, nullptr);
        EXPECT_TRUE(log_.has(r.log, ZOS_LOG_LEVEL_ERROR)) << r.log;
    }
    EXPECT_EQ(Msp_DecStr("00000000", 8, nullptr), 1u);
    EXPECT_TRUE(logFree("LTAI5t"));
    EXPECT_TRUE(logFree("pass word"));
}

} // namespace msp_test
