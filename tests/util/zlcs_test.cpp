#include "util/zlcs.h"

#include <gtest/gtest.h>

#include <limits.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <regex>
#include <string>

#include "platform/appinfo/app_info.h"
#include "platform/datadir/data_dir.h"
#include "platform/keychain/keychain.h"
#include "tests/support/test_support.h"
#include "tests/zos/zos_test_env.h"

using wexo::test::TempDir;

namespace {

const char *kUuidLabel = "KorvaneSystemSoftwareUUID";
const char *kDidLabel = "Korvane System Softare";

class Zlcs : public wexo::test::ZosEnvTest {
protected:
    void SetUp() override
    {
        ZosEnvTest::SetUp();
        Pdata_SetDir(dir_.path().c_str());
        Zlcs_SetDesKey(nullptr);
        Zlcs_ClearCache();
    }
    void TearDown() override
    {
        Zlcs_ClearCache();
        Zlcs_SetDesKey(nullptr);
        Pdata_SetDir(nullptr);
        ZosEnvTest::TearDown();
    }
    static std::string item(const char *label, const char *account)
    {
        ST_PKEYCHAIN_ITEM it;
        return Pkeychain_Find(label, account, &it) == PKEYCHAIN_OK ? it.acDescription : "";
    }
    // Forgets the process's texts: the next look-up is that of a new process.
    static std::string freshUuid()
    {
        Zlcs_ClearCache();
        const char *id = Zlcs_GetOsUuid();
        return id ? id : "";
    }
    TempDir dir_;
};

TEST_F(Zlcs, CipherRoundTripAndLimits)
{
    char hex[300], back[200];
    ASSERT_EQ(Zlcs_EncryptData("ABC-123", hex, sizeof hex), 0u);
    EXPECT_EQ(strlen(hex), 16u); // length byte + 7 characters: one block
    EXPECT_TRUE(std::regex_match(hex, std::regex("[0-9A-F]+")));
    ASSERT_EQ(Zlcs_DecryptData(hex, back, sizeof back), 0u);
    EXPECT_STREQ(back, "ABC-123");

    std::string longest(127, 'x');
    ASSERT_EQ(Zlcs_EncryptData(longest.c_str(), hex, sizeof hex), 0u);
    EXPECT_EQ(strlen(hex), 256u);
    ASSERT_EQ(Zlcs_DecryptData(hex, back, sizeof back), 0u);
    EXPECT_EQ(std::string(back), longest);
    EXPECT_EQ(Zlcs_EncryptData(std::string(128, 'x').c_str(), hex, sizeof hex), 1u);
    EXPECT_EQ(Zlcs_EncryptData("", hex, sizeof hex), 1u);
    EXPECT_EQ(Zlcs_EncryptData("ABC", hex, 8), 1u); // 16 digits and a zero do not fit

    // Lower-case digits, odd lengths and another key do not read back.
    ASSERT_EQ(Zlcs_EncryptData("ABC-123", hex, sizeof hex), 0u);
    std::string lower = hex;
    for (char &c : lower)
        c = static_cast<char>(tolower(c));
    if (lower != hex) {
        EXPECT_EQ(Zlcs_DecryptData(lower.c_str(), back, sizeof back), 1u);
    }
    EXPECT_EQ(Zlcs_DecryptData("ABC", back, sizeof back), 1u);
    const uint8_t other[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    Zlcs_SetDesKey(other);
    back[0] = 0;
    if (Zlcs_DecryptData(hex, back, sizeof back) == 0) {
        EXPECT_STRNE(back, "ABC-123");
    }
}

TEST_F(Zlcs, FirstRunCreatesBothIdentitiesOnce)
{
    const char *uuid = Zlcs_GetDeviceId();
    ASSERT_NE(uuid, nullptr);
    EXPECT_TRUE(std::regex_match(
        uuid, std::regex("[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}")));
    const char *did = Zlcs_GetDeviceIdX();
    ASSERT_NE(did, nullptr);
    EXPECT_TRUE(std::regex_match(did, std::regex("[0-9A-F]{40}")));
    const std::string u = uuid, d = did;

    EXPECT_FALSE(item(kUuidLabel, "OXELUUID").empty());
    EXPECT_EQ(item(kUuidLabel, "OXELUUIDKEY").size(), 32u);
    EXPECT_FALSE(item(kDidLabel, "OXELDID").empty());
    EXPECT_EQ(item(kDidLabel, "OXELDIDKEY").size(), 32u);
    // The stored value is enciphered, not the identifier in the clear.
    EXPECT_EQ(item(kUuidLabel, "OXELUUID").find(u), std::string::npos);

    // Later calls answer from the cache without the keychain.
    ASSERT_EQ(Pkeychain_Delete(nullptr, "OXELUUID"), PKEYCHAIN_OK);
    ASSERT_EQ(Pkeychain_Delete(nullptr, "OXELDID"), PKEYCHAIN_OK);
    EXPECT_EQ(std::string(Zlcs_GetDeviceId()), u);
    EXPECT_EQ(std::string(Zlcs_GetDeviceIdX()), d);
    EXPECT_EQ(Zlcs_GetDeviceIdX(), did);
}

TEST_F(Zlcs, StoredIdentityIsReadBack)
{
    const std::string u = Zlcs_GetDeviceId(), d = Zlcs_GetDeviceIdX();
    const std::string stored = item(kUuidLabel, "OXELUUID");
    Zlcs_ClearCache();
    EXPECT_EQ(std::string(Zlcs_GetDeviceId()), u);
    EXPECT_EQ(std::string(Zlcs_GetDeviceIdX()), d);
    EXPECT_EQ(item(kUuidLabel, "OXELUUID"), stored); // read, not rewritten
}

// The check value is the MD5 of "id:time", with the creation date's whole
// seconds since 2001 printed as a UTC time of that many seconds after 1970.
TEST_F(Zlcs, CheckValueMatchesAnIndependentComputation)
{
    const std::string u = Zlcs_GetDeviceId();
    ST_PKEYCHAIN_ITEM value;
    ASSERT_EQ(Pkeychain_Find(kUuidLabel, "OXELUUID", &value), PKEYCHAIN_OK);
    auto r = wexo::test::runPython(
        "import sys, hashlib, datetime\n"
        "t = datetime.datetime(1970, 1, 1) + datetime.timedelta(seconds=int(sys.argv[2]) // 1000000)\n"
        "s = sys.argv[1] + ':' + t.strftime('%Y-%m-%dT%H:%M:%SZ')\n"
        "print(hashlib.md5(s.encode()).hexdigest().upper())\n",
        {u, std::to_string(value.llCreated)});
    ASSERT_EQ(r.exitCode, 0);
    EXPECT_EQ(r.out, item(kUuidLabel, "OXELUUIDKEY") + "\n");
}

TEST_F(Zlcs, DamagedIdentitiesAreMadeAfresh)
{
    const std::string u = Zlcs_GetDeviceId();
    struct Case {
        const char *what;
        void (*damage)();
    };
    const Case cases[] = {
        {"value changed after creation",
         [] { ASSERT_EQ(Pkeychain_Update(nullptr, "OXELUUID", "00112233445566778899AABBCCDDEEFF"), 0); }},
        {"value modified in place, same text",
         [] {
             ST_PKEYCHAIN_ITEM it;
             ASSERT_EQ(Pkeychain_Find(nullptr, "OXELUUID", &it), 0);
             ASSERT_EQ(Pkeychain_Update(nullptr, "OXELUUID", it.acDescription), 0);
         }},
        {"check item missing", [] { ASSERT_EQ(Pkeychain_Delete(nullptr, "OXELUUIDKEY"), 0); }},
        {"check item with another value",
         [] {
             ASSERT_EQ(Pkeychain_Delete(nullptr, "OXELUUIDKEY"), 0);
             ST_PKEYCHAIN_ITEM it{};
             strcpy(it.acLabel, kUuidLabel);
             strcpy(it.acAccount, "OXELUUIDKEY");
             strcpy(it.acDescription, "0123456789ABCDEF0123456789ABCDEF");
             ASSERT_EQ(Pkeychain_Add(&it, nullptr), 0);
         }},
        {"value item missing", [] { ASSERT_EQ(Pkeychain_Delete(nullptr, "OXELUUID"), 0); }},
        {"value under another label",
         [] {
             ST_PKEYCHAIN_ITEM it;
             ASSERT_EQ(Pkeychain_Find(nullptr, "OXELUUID", &it), 0);
             ASSERT_EQ(Pkeychain_Delete(nullptr, "OXELUUID"), 0);
             strcpy(it.acLabel, "Another");
             ASSERT_EQ(Pkeychain_Add(&it, nullptr), 0);
         }},
    };
    std::string last = u;
    for (const Case &c : cases) {
        ASSERT_EQ(freshUuid(), last) << c.what; // intact before the damage
        c.damage();
        std::string again = freshUuid();
        EXPECT_FALSE(again.empty()) << c.what;
        EXPECT_NE(again, last) << c.what;
        EXPECT_EQ(item(kUuidLabel, "OXELUUIDKEY").size(), 32u) << c.what;
        last = again;
    }
    // Another key reads nothing sensible: the identity is made afresh too.
    const uint8_t other[8] = {9, 8, 7, 6, 5, 4, 3, 2};
    Zlcs_SetDesKey(other);
    EXPECT_NE(freshUuid(), last);
}

TEST_F(Zlcs, RefusedWritesFallBackForTheProcess)
{
    // The data folder is a file: the keychain cannot be used.
    ASSERT_TRUE(wexo::test::writeFile(dir_.file("blocked"), "x"));
    Pdata_SetDir(dir_.file("blocked").c_str());
    const char *id = Zlcs_GetDeviceId();
    ASSERT_NE(id, nullptr);
    EXPECT_EQ(strlen(id), 36u);
    EXPECT_EQ(std::string(Zlcs_GetDeviceId()), id); // cached for the process
    EXPECT_EQ(Zlcs_GetDeviceIdX(), nullptr);
    EXPECT_TRUE(log_.has("Write id."));
}

TEST_F(Zlcs, AppIdIsTheBundleIdentifier)
{
    ASSERT_EQ(Papp_SetBundleId(std::string(100, 'b').c_str()), 0);
    EXPECT_EQ(std::string(Zlcs_GetAppId()), std::string(63, 'b'));
    Papp_SetBundleId("com.example.other");
    EXPECT_EQ(std::string(Zlcs_GetAppId()), std::string(63, 'b')); // cached
    Zlcs_ClearCache();
    EXPECT_STREQ(Zlcs_GetAppId(), "com.example.other");
    Papp_SetBundleId(nullptr);
    Zlcs_ClearCache();
    EXPECT_EQ(std::string(Zlcs_GetAppId()).rfind("com.wexo.", 0), 0u);
}

// Run as a child by StableAcrossProcesses: prints both identifiers.
TEST(ZlcsChild, DISABLED_PrintIds)
{
    const char *out = getenv("WEXO_ZLCS_OUT");
    ASSERT_NE(out, nullptr);
    const char *u = Zlcs_GetDeviceId();
    const char *d = Zlcs_GetDeviceIdX();
    ASSERT_TRUE(wexo::test::writeFile(out, std::string(u) + " " + (d ? d : "null")));
}

TEST(ZlcsProcesses, StableAcrossProcesses)
{
    TempDir dir;
    char exe[PATH_MAX];
    ssize_t n = readlink("/proc/self/exe", exe, sizeof exe - 1);
    ASSERT_GT(n, 0);
    exe[n] = 0;
    std::string outs[2];
    for (int i = 0; i < 2; ++i) {
        std::string out = dir.file("ids" + std::to_string(i));
        std::string cmd = "WEXO_DATA_DIR=" + wexo::test::shellQuote(dir.path()) +
                          " WEXO_ZLCS_OUT=" + wexo::test::shellQuote(out) + " " +
                          wexo::test::shellQuote(exe) +
                          " --gtest_also_run_disabled_tests --gtest_filter=ZlcsChild.DISABLED_PrintIds"
                          " >/dev/null 2>&1";
        ASSERT_EQ(wexo::test::runOracle(cmd).exitCode, 0);
        outs[i] = wexo::test::readFile(out);
    }
    EXPECT_EQ(outs[0].size(), 36u + 1 + 40u) << outs[0];
    EXPECT_EQ(outs[0], outs[1]);
}

} // namespace
