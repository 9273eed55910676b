// wexo:sanitize
// The relation manager's check on app threads while the UI task replaces the relations, and the
// readers of outside text behind the property, status and message calls.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "tests/ziz/ziz_test_env.h"
#include "ziz/rsd/rsd.h"
#include "ziz/ue/ziz_ue_user.h"
#include "ziz/ziz_cli_svc.h"

namespace ziz_ue_rel_threads_test {

using namespace wexo::test;

// The ids run from 1_from up to, but not including, 1_(from + n): uids(0, 100, false) gives 1_0 to
// 1_99, which holds 1_5 and leaves out 1_500.
User::RelationsWithAuthInfo uids(int from, int n, bool authorized)
{
    User::RelationsWithAuthInfo s;
    for (int i = from; i < from + n; ++i) {
        User::RelationWithAuthInfo r;
        r.type = "uid";
        r.id = ("1_" + std::to_string(i)).c_str();
        r.authenticated = authorized;
        s.insert(r);
    }
    return s;
}

class ZizUeMgrThreads : public ZizTest {};

TEST_F(ZizUeMgrThreads, IsValidOnAppThreadsWhileTheUiTaskReplaces)
{
    startOs();
    ZizUeMgr &m = ZizUeMgr::Locate();
    // Without a realm a bracket "uid" URI parses with an empty realm, as the settings' own.
    m.Replace(uids(0, 100, false));
    ASSERT_EQ(Ziz_UeIsValidRelation("[uid:1_5]"), 1);
    ASSERT_EQ(Ziz_UeIsValidRelation("[uid:1_500]"), 0);
    std::atomic<bool> stop{false};
    // The readers only count, and the test thread judges the totals after the joins. A fatal
    // assertion between here and the joins would return with threads still joinable, which ends
    // the process.
    std::atomic<int> wrong{0}, checks{0};
    std::vector<std::thread> readers;
    for (int t = 0; t < 4; ++t)
        readers.emplace_back([&, t] {
            while (!stop.load()) {
                // 1_5 is in every set; 1_9999 in none.
                wrong += Ziz_UeIsValidRelation("[uid:1_5]") != 1;
                wrong += Ziz_UeIsValidRelation("[uid:1_9999]") != 0;
                // The answer is ignored on purpose: 1_100 to 1_103 come and go with the round, so
                // either result is right. The call only adds lookups of ids that change.
                Ziz_UeIsValidRelation(("[uid:1_" + std::to_string(100 + t) + "]").c_str());
                ++checks;
            }
        });
    for (int round = 0; round < 300; ++round) {
        // With round 3 the set is 1_0 to 1_102 and the release below names 1_103, one past its
        // end. So 1_5 is present in each round, whichever set a reader meets.
        auto *rels = new User::RelationsWithAuthInfo(uids(0, 100 + round % 7, round & 1));
        m.QueryRelationsResult(0, true, "", rels, false);
        m.RelationReleased("uid", "1_" + std::to_string(100 + round % 7));
    }
    // The 300 rounds can finish before the readers have been scheduled much, so the stop waits for
    // 1000 checks in all.
    while (checks.load() < 1000)
        std::this_thread::yield();
    stop = true;
    for (auto &t : readers)
        t.join();
    EXPECT_EQ(wrong.load(), 0);
    // The emptying comes after the joins, because a reader still running would find 1_5 missing
    // and count it as wrong.
    m.Replace({});
}

TEST(ZizUeUserParse, PropertyAndStatusTexts)
{
    Common::StrStrMap props;
    EXPECT_EQ(Ziz_UeParseSetProps("[]", props), 0);
    EXPECT_TRUE(props.empty());
    EXPECT_EQ(Ziz_UeParseSetProps(nullptr, props), 1);
    // The first element is good and the second is a number: the text is refused as a whole and
    // nothing of the first element stays in the map.
    EXPECT_EQ(Ziz_UeParseSetProps("[{\"ZizUePropertyNameKey\":\"a\",\"ZizUePropertyValueKey\":\"1\"},2]", props), 1);
    EXPECT_TRUE(props.empty());
    Common::StrVec names;
    EXPECT_EQ(Ziz_UeParseGetProps("[\"a\",\"b\",\"a\"]", names), 0);
    EXPECT_EQ(names.size(), 3u);
    // An object in place of the array is accepted here, while the status reader below refuses both
    // an object and an empty array.
    EXPECT_EQ(Ziz_UeParseGetProps("{\"a\":1}", names), 0);
    EXPECT_EQ(Ziz_UeParseGetProps("[null]", names), 1);
    Status::StatusTimes st;
    // An element without a name is skipped, not refused, so the call returns 0 with an empty map.
    EXPECT_EQ(Ziz_UeParseSetStatuses("[{\"ZizUeStatusValueKey\":\"v\"}]", 5, st), 0);
    EXPECT_TRUE(st.empty());
    EXPECT_EQ(Ziz_UeParseSetStatuses("[{\"ZizUeStatusNameKey\":\"s\",\"ZizUeStatusValueKey\":\"v\"}]", -9, st), 0);
    ASSERT_EQ(st.size(), 1u);
    EXPECT_EQ(st["s"].timeStamp, -9);
    EXPECT_EQ(Ziz_UeParseSetStatuses("[]", 0, st), 1);
    EXPECT_EQ(Ziz_UeParseSetStatuses("{}", 0, st), 1);
}

} // namespace ziz_ue_rel_threads_test
