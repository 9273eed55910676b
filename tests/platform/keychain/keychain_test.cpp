// Reads item files that could be damaged on disk.
// wexo:sanitize
#include "platform/clock/wall_clock.h"
#include "platform/datadir/data_dir.h"
#include "platform/keychain/keychain.h"

#include <gtest/gtest.h>

#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <time.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/test_support.h"

using wexo::test::TempDir;

namespace {

// Runs the keychain's add, find, update and delete calls against real files in a temporary data
// directory, checking both the results and what lands on disk. The fixture sets a fresh directory
// before each test and clears the setting afterwards, so tests share no items. Most tests build an
// item with item(), store it and read it back; those about rights and damage reach its file
// through fileOf(). The last test works without the fixture and checks the data directory setting
// itself.
class Keychain : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_EQ(Pdata_SetDir(dir_.path().c_str()), 0); }
    void TearDown() override { Pdata_SetDir(nullptr); }

    // Zeroes the struct first, so fields not set here go in as 0. strcpy does not check sizes:
    // each text must fit its array with the terminating zero.
    static ST_PKEYCHAIN_ITEM item(const char *label, const char *account, const char *desc)
    {
        ST_PKEYCHAIN_ITEM it;
        memset(&it, 0, sizeof it);
        strcpy(it.acLabel, label);
        strcpy(it.acAccount, account);
        strcpy(it.acDescription, desc);
        it.iAccessible = PKEYCHAIN_ACCESSIBLE_ALWAYS_THIS_DEVICE_ONLY;
        it.bInvisible = 1;
        return it;
    }
    std::string folder() const { return dir_.path() + "/keychain"; }
    // The one item file of the folder (hex of the account).
    std::string fileOf(const std::string &account) const
    {
        // Two hex digits per byte turn any account into a plain file name: "ACC" gives
        // gp-414343.item. The bytes are read as unsigned char because a signed 0xff would widen to
        // ffffffff, while b holds two digits and the zero.
        std::string hex;
        for (unsigned char c : account) {
            char b[3];
            snprintf(b, sizeof b, "%02x", c);
            hex += b;
        }
        return folder() + "/gp-" + hex + ".item";
    }

    TempDir dir_;
};

TEST_F(Keychain, AddFindAndDuplicate)
{
    ST_PKEYCHAIN_ITEM in = item("Label A", "ACC", "first"), out, found;
    ASSERT_EQ(Pkeychain_Add(&in, &out), PKEYCHAIN_OK);
    EXPECT_EQ(out.llCreated, out.llModified);

    ASSERT_EQ(Pkeychain_Find("Label A", "ACC", &found), PKEYCHAIN_OK);
    EXPECT_STREQ(found.acLabel, "Label A");
    EXPECT_STREQ(found.acAccount, "ACC");
    EXPECT_STREQ(found.acDescription, "first");
    EXPECT_EQ(found.iAccessible, uint32_t(PKEYCHAIN_ACCESSIBLE_ALWAYS_THIS_DEVICE_ONLY));
    EXPECT_EQ(found.bInvisible, 1u);
    EXPECT_EQ(found.llCreated, out.llCreated);
    EXPECT_EQ(found.llModified, out.llModified);

    // A null label matches any label; a given one must fit the item as well as the account.
    EXPECT_EQ(Pkeychain_Find(nullptr, "ACC", &found), PKEYCHAIN_OK);
    EXPECT_EQ(Pkeychain_Find("Other", "ACC", &found), PKEYCHAIN_NOT_FOUND);
    EXPECT_EQ(Pkeychain_Find(nullptr, "NONE", &found), PKEYCHAIN_NOT_FOUND);

    // The account identifies the item, whatever the label.
    ST_PKEYCHAIN_ITEM again = item("Label B", "ACC", "second");
    EXPECT_EQ(Pkeychain_Add(&again, nullptr), PKEYCHAIN_DUPLICATE);
    ASSERT_EQ(Pkeychain_Find(nullptr, "ACC", &found), PKEYCHAIN_OK);
    EXPECT_STREQ(found.acDescription, "first");
}

TEST_F(Keychain, UpdateMovesOnlyTheModificationTime)
{
    ST_PKEYCHAIN_ITEM in = item("L", "ACC", "v1"), out, found;
    ASSERT_EQ(Pkeychain_Add(&in, &out), PKEYCHAIN_OK);
    EXPECT_EQ(Pkeychain_Update("Other", "ACC", "v2"), PKEYCHAIN_NOT_FOUND);
    ASSERT_EQ(Pkeychain_Update("L", "ACC", "v2"), PKEYCHAIN_OK);
    ASSERT_EQ(Pkeychain_Find("L", "ACC", &found), PKEYCHAIN_OK);
    EXPECT_STREQ(found.acDescription, "v2");
    EXPECT_EQ(found.llCreated, out.llCreated);
    // Strictly later even if add and update read the same clock value, since an update sets at
    // least the creation time plus 1.
    EXPECT_GT(found.llModified, found.llCreated);
    EXPECT_EQ(Pkeychain_Update(nullptr, "NONE", "x"), PKEYCHAIN_NOT_FOUND);
}

// The item times are the wall clock's, counted from 2001 in microseconds and
// kept through the file whatever the date: before 2001, on both sides of
// 2001 and of the 32-bit second counts' sign change and wrap. An update moves
// the modification time with the clock, and past the creation time when the
// clock was set back.
TEST_F(Keychain, TimesFollowTheWallClockOnAnyDate)
{
    const int64_t k2001Ms = 978307200000;
    // The last four lie on both sides of 2^31 and 2^32 seconds: 2147483647999 ms is still second
    // 2147483647, the largest signed 32-bit value, and one millisecond later that count no longer
    // fits. The shifts are done in int64_t because 1 << 32 does not fit an int.
    const int64_t instants[] = {1, k2001Ms - 1, k2001Ms, k2001Ms + 1, 1798545600000,
                                (int64_t{1} << 31) * 1000 - 1, (int64_t{1} << 31) * 1000,
                                (int64_t{1} << 32) * 1000 - 1, (int64_t{1} << 32) * 1000};
    for (const int64_t ms : instants) {
        SCOPED_TRACE(ms);
        wexo::test::FakeClock wall(ms);
        wall.makeCurrent();
        wexo::platform::setWallClock(&wexo::test::FakeClock::currentNowMs);
        // Declared after wall and so destroyed before it: the hook is gone before the clock it
        // reads, even when a failed ASSERT leaves the round early.
        struct Restore {
            ~Restore() { wexo::platform::setWallClock(nullptr); }
        } restore;
        // Negative before 2001: ms = 1 gives -978307199999000, and the first millisecond after the
        // start of 2001 gives 1000.
        const int64_t us = (ms - k2001Ms) * 1000;
        EXPECT_EQ(Pkeychain_Now(), us);
        ST_PKEYCHAIN_ITEM in = item("L", "ACC", "v1"), out, found;
        ASSERT_EQ(Pkeychain_Add(&in, &out), PKEYCHAIN_OK);
        EXPECT_EQ(out.llCreated, us);
        ASSERT_EQ(Pkeychain_Find("L", "ACC", &found), PKEYCHAIN_OK);
        EXPECT_EQ(found.llCreated, us);
        EXPECT_EQ(found.llModified, us);
        wall.advanceMs(5);
        ASSERT_EQ(Pkeychain_Update("L", "ACC", "v2"), PKEYCHAIN_OK);
        ASSERT_EQ(Pkeychain_Find("L", "ACC", &found), PKEYCHAIN_OK);
        EXPECT_EQ(found.llCreated, us);
        EXPECT_EQ(found.llModified, us + 5000);
        // With the clock one second before the creation, the floor is the creation time and not
        // the previous modification: the value drops from us + 5000 to us + 1.
        wall.setMs(ms - 1000);
        ASSERT_EQ(Pkeychain_Update("L", "ACC", "v3"), PKEYCHAIN_OK);
        ASSERT_EQ(Pkeychain_Find("L", "ACC", &found), PKEYCHAIN_OK);
        EXPECT_EQ(found.llModified, us + 1);
        // Frees the account, or the add for the next instant would be a duplicate.
        ASSERT_EQ(Pkeychain_Delete("L", "ACC"), PKEYCHAIN_OK);
    }
}

TEST_F(Keychain, DeleteByAccountAndLabel)
{
    ST_PKEYCHAIN_ITEM a = item("L1", "A", "x"), b = item("L2", "B", "y");
    ASSERT_EQ(Pkeychain_Add(&a, nullptr), PKEYCHAIN_OK);
    ASSERT_EQ(Pkeychain_Add(&b, nullptr), PKEYCHAIN_OK);
    // Account A exists under L1, so the wrong label must leave it in place. The find that follows
    // confirms this, passing null because it needs no copy of the item.
    EXPECT_EQ(Pkeychain_Delete("L2", "A"), PKEYCHAIN_NOT_FOUND);
    EXPECT_EQ(Pkeychain_Find(nullptr, "A", nullptr), PKEYCHAIN_OK);
    EXPECT_EQ(Pkeychain_Delete("L1", "A"), PKEYCHAIN_OK);
    EXPECT_EQ(Pkeychain_Delete(nullptr, "B"), PKEYCHAIN_OK);
    EXPECT_EQ(Pkeychain_Delete(nullptr, "B"), PKEYCHAIN_NOT_FOUND);
    EXPECT_EQ(Pkeychain_Find(nullptr, "A", nullptr), PKEYCHAIN_NOT_FOUND);
    // A deleted account can be added again.
    EXPECT_EQ(Pkeychain_Add(&a, nullptr), PKEYCHAIN_OK);
}

TEST_F(Keychain, OwnerOnlyRights)
{
    ST_PKEYCHAIN_ITEM a = item("L", "A", "x");
    ASSERT_EQ(Pkeychain_Add(&a, nullptr), PKEYCHAIN_OK);
    struct stat st;
    ASSERT_EQ(stat(folder().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    ASSERT_EQ(stat(fileOf("A").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    // A folder opened up by someone is closed again on the next use.
    ASSERT_EQ(chmod(folder().c_str(), 0755), 0);
    EXPECT_EQ(Pkeychain_Find(nullptr, "A", nullptr), PKEYCHAIN_OK);
    ASSERT_EQ(stat(folder().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
}

TEST_F(Keychain, TextsRoundTrip)
{
    // Holds what could upset a file of key=value lines, including a literal %41, which would come
    // back as the letter A if the percent sign itself were not escaped. The space after \x01 ends
    // the hex escape, which would otherwise swallow "caf".
    const char *desc = "line1\nline2\r=%41%\x01 caf\xc3\xa9 \x7f end";
    ST_PKEYCHAIN_ITEM a = item("label with = and %", "acc\n%", desc), found;
    ASSERT_EQ(Pkeychain_Add(&a, nullptr), PKEYCHAIN_OK);
    ASSERT_EQ(Pkeychain_Find("label with = and %", "acc\n%", &found), PKEYCHAIN_OK);
    EXPECT_STREQ(found.acDescription, desc);
    EXPECT_STREQ(found.acAccount, "acc\n%");
    // Every byte of the file is printable text.
    std::string raw = wexo::test::readFile(fileOf("acc\n%"));
    for (char c : raw)
        EXPECT_TRUE(c == '\n' || (c >= 0x20 && c < 0x7f)) << int(c);
}

TEST_F(Keychain, RefusesBadParameters)
{
    ST_PKEYCHAIN_ITEM a = item("L", "A", "x");
    EXPECT_EQ(Pkeychain_Add(nullptr, nullptr), PKEYCHAIN_PARAM);
    a.acAccount[0] = 0;
    EXPECT_EQ(Pkeychain_Add(&a, nullptr), PKEYCHAIN_PARAM);
    memset(a.acAccount, 'a', sizeof a.acAccount); // no terminating zero
    EXPECT_EQ(Pkeychain_Add(&a, nullptr), PKEYCHAIN_PARAM);
    a = item("L", "A", "x");
    a.iAccessible = 7;
    EXPECT_EQ(Pkeychain_Add(&a, nullptr), PKEYCHAIN_PARAM);
    std::string longAccount(121, 'x');
    EXPECT_EQ(Pkeychain_Find(nullptr, longAccount.c_str(), nullptr), PKEYCHAIN_PARAM);
    EXPECT_EQ(Pkeychain_Find(nullptr, "", nullptr), PKEYCHAIN_PARAM);
    EXPECT_EQ(Pkeychain_Delete(nullptr, nullptr), PKEYCHAIN_PARAM);
    EXPECT_EQ(Pkeychain_Update(nullptr, "A", nullptr), PKEYCHAIN_PARAM);
    // The longest account still has a file name the file system takes.
    std::string maxAccount(120, '\xff');
    // The 120 bytes become 240 hex digits; with "gp-" and ".item" the name has 248 characters,
    // under the usual limit of 255.
    a = item("L", "A", "x");
    strcpy(a.acAccount, maxAccount.c_str());
    EXPECT_EQ(Pkeychain_Add(&a, nullptr), PKEYCHAIN_OK);
    EXPECT_EQ(Pkeychain_Find("L", maxAccount.c_str(), nullptr), PKEYCHAIN_OK);
}

TEST_F(Keychain, DamagedFilesAreReportedAndCanBeDeleted)
{
    ST_PKEYCHAIN_ITEM a = item("L", "ACC", "value");
    ASSERT_EQ(Pkeychain_Add(&a, nullptr), PKEYCHAIN_OK);
    const std::string good = wexo::test::readFile(fileOf("ACC"));
    ASSERT_FALSE(good.empty());
    std::string wrongAccount = good;
    // The content now disagrees with the account in the file name. Should the searched text be
    // missing, find returns npos and replace throws, so a changed file format cannot quietly turn
    // the case into an undamaged file.
    wrongAccount.replace(wrongAccount.find("account=ACC"), 11, "account=XYZ");
    std::string dupKey = good + "label=again\n";
    std::string badEscape = good;
    badEscape.replace(badEscape.find("value"), 5, "va%G1");
    std::string nulEscape = good;
    // A decoded zero byte would end the C string early and silently shorten the text.
    nulEscape.replace(nulEscape.find("value"), 5, "va%00");
    std::string badTime = good;
    badTime.replace(badTime.find("created="), 8, "created=x");
    const std::vector<std::string> cases = {
        "", "garbage", good.substr(0, good.size() - 1), good.substr(0, good.size() / 2),
        wrongAccount, dupKey, badEscape, nulEscape, badTime, std::string(70000, 'a')};
    for (size_t i = 0; i < cases.size(); ++i) {
        ASSERT_TRUE(wexo::test::writeFile(fileOf("ACC"), cases[i]));
        EXPECT_EQ(Pkeychain_Find(nullptr, "ACC", nullptr), PKEYCHAIN_DAMAGED) << i;
        EXPECT_EQ(Pkeychain_Update(nullptr, "ACC", "x"), PKEYCHAIN_DAMAGED) << i;
        // Even an unreadable file keeps the account taken: add refuses rather than overwrite it,
        // and the caller has to delete the item first.
        EXPECT_EQ(Pkeychain_Add(&a, nullptr), PKEYCHAIN_DUPLICATE) << i;
    }
    // A damaged item goes whatever label the caller names.
    EXPECT_EQ(Pkeychain_Delete("Other", "ACC"), PKEYCHAIN_OK);
    EXPECT_EQ(Pkeychain_Add(&a, nullptr), PKEYCHAIN_OK);
}

TEST_F(Keychain, ConcurrentAddsCreateOneItem)
{
    std::atomic<int> ok{0}, dup{0};
    std::vector<std::thread> ts;
    // i is captured by value because the loop changes it while threads run. For one winner, the
    // store must claim the account in a single step; a check followed by a separate write could
    // let two adds succeed.
    for (int i = 0; i < 8; ++i)
        ts.emplace_back([&, i] {
            ST_PKEYCHAIN_ITEM a = item("L", "SHARED", std::to_string(i).c_str());
            int rc = Pkeychain_Add(&a, nullptr);
            (rc == PKEYCHAIN_OK ? ok : dup)++;
        });
    for (auto &t : ts)
        t.join();
    EXPECT_EQ(ok.load(), 1);
    EXPECT_EQ(dup.load(), 7);
    EXPECT_EQ(Pkeychain_Find("L", "SHARED", nullptr), PKEYCHAIN_OK);
}

TEST(DataDir, DefaultsAndSetting)
{
    TempDir d;
    const char *old = getenv("WEXO_DATA_DIR");
    // Copied because setenv may invalidate the pointer from getenv. After that, old serves just to
    // tell an unset variable from an empty one.
    std::string saved = old ? old : "";
    setenv("WEXO_DATA_DIR", d.path().c_str(), 1);
    Pdata_SetDir(nullptr);
    EXPECT_EQ(std::string(Pdata_GetDir()), d.path());
    ASSERT_EQ(Pdata_SetDir((d.path() + "/set").c_str()), 0);
    EXPECT_EQ(std::string(Pdata_GetDir()), d.path() + "/set");
    char out[256];
    // The test never creates "set" itself, so the data directory calls must have made it by the
    // time "a" exists below it.
    ASSERT_EQ(Pdata_MakeSubDir("a", out, sizeof out), 0);
    EXPECT_EQ(std::string(out), d.path() + "/set/a");
    struct stat st;
    ASSERT_EQ(stat(out, &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    // Four bytes cannot hold the path, which must give an error and not a truncated name.
    EXPECT_EQ(Pdata_MakeSubDir("a", out, 4), 1);
    EXPECT_EQ(Pdata_SetDir(std::string(1024, 'x').c_str()), 1);
    Pdata_SetDir(nullptr);
    if (old)
        setenv("WEXO_DATA_DIR", saved.c_str(), 1);
    else
        unsetenv("WEXO_DATA_DIR");
}

} // namespace
