/*
 * Drives the event hub end to end: two tasks subscribe callbacks under slash-separated names, a
 * publication queues its values for the matching tasks, and draining the main queue runs the
 * callbacks on the test thread. The callbacks append one line of text per call to a shared list,
 * so a test compares both the values and the order. Nothing arrives before a drain, which the
 * tests rely on when they clear the list, publish, drain and then compare.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <mutex>
#include <string>
#include <vector>

#include "platform/mainqueue/main_queue.h"
#include "tests/zos/zos_test_env.h"
#include "zos/zos_cfg.h"
#include "zos/zos_env.h"
#include "zos/zos_evnt.h"
#include "zos/zos_mod.h"

namespace zos_ehub_test {

using wexo::platform::MainQueue;
using wexo::test::ZosModTest;

namespace {

std::vector<std::string> g_calls;

// Writes a call as name|user|a|b. The name and user come from the hub, a and b are the published
// "%u" and "%s" values, so publishing 7 and "v" on cat/a for user 1 gives "cat/a|1|7|v".
void record(const char *name, uintptr_t user, uintptr_t a, const char *b)
{
    g_calls.push_back(std::string(name) + "|" + std::to_string(user) + "|" + std::to_string(a) + "|" + b);
}

PFN_ZOSEHCB cb(void (*f)(const char *, uintptr_t, uintptr_t, const char *))
{
    return reinterpret_cast<PFN_ZOSEHCB>(f);
}

// Leaves out the published values and adds a prefix, so the list shows which of two callbacks the
// hub picked.
void other(const char *name, uintptr_t user, uintptr_t, const char *)
{
    g_calls.push_back(std::string("other:") + name + "|" + std::to_string(user));
}

} // namespace

// Subscribing tasks are driven from the main queue, run here on the test thread.
class Hub : public ZosModTest {
protected:
    void SetUp() override
    {
        // The base set-up must come first because tasks need the module. The drain runs work left
        // in the shared queue before the list is cleared, so nothing old lands in this test's
        // results.
        ZosModTest::SetUp();
        MainQueue::instance().drain();
        g_calls.clear();
        ASSERT_EQ(Zos_ModTaskStart("subA", 3, 0, 0, 0, nullptr, nullptr, [](ST_ZOS_MSG *) -> int32_t { return 0; },
                                   &a_),
                  0u);
        ASSERT_EQ(Zos_ModTaskStart("subB", 3, 0, 0, 0, nullptr, nullptr, [](ST_ZOS_MSG *) -> int32_t { return 0; },
                                   &b_),
                  0u);
    }
    void TearDown() override
    {
        // Queued deliveries are run while the module still exists. After the base tear-down they
        // would find no tasks.
        MainQueue::instance().drain();
        ZosModTest::TearDown();
    }
    uint32_t a_ = 0, b_ = 0;
};

TEST_F(Hub, PublicationReachesItsLevelAndBelowOncePerTask)
{
    EXPECT_EQ(Zos_ModSubEvnt("cat/a", a_, 1, cb(record)), 0u);
    EXPECT_EQ(Zos_ModSubEvnt("cat/a/b", a_, 2, cb(record)), 0u);
    EXPECT_EQ(Zos_ModSubEvnt("cat", b_, 3, cb(record)), 0u);
    EXPECT_EQ(Zos_ModSubEvnt("cat/ab", b_, 4, cb(record)), 0u);
    EXPECT_EQ(Zos_ModSubEvnt("/cat/a", b_, 5, cb(other)), 0u); // one leading "/" is skipped

    // Reaches users 1 and 5 at cat/a and user 2 one level down. User 3 at cat is above it, and
    // user 4 at cat/ab shares only letters, not a whole level.
    EXPECT_EQ(Zos_ModPubEvnt("cat/a", "%u %s", 7u, "v"), 0u);
    MainQueue::instance().drain();
    EXPECT_EQ(g_calls, (std::vector<std::string>{"cat/a|1|7|v", "cat/a|2|7|v", "other:cat/a|5"}));
    EXPECT_EQ(log_.count("ModPubEvntProc cat/a."), 2u); // one delivery per task

    g_calls.clear();
    // The bare first name reaches only its own subscriber, user 3; the subscribers of cat/a and
    // cat/a/b stay silent.
    EXPECT_EQ(Zos_ModPubEvnt("cat", "%u %s", 8u, "w"), 0u);
    MainQueue::instance().drain();
    EXPECT_EQ(g_calls, (std::vector<std::string>{"cat|3|8|w"}));

    g_calls.clear();
    // Having no subscriber is not an error, and a null format publishes without values.
    EXPECT_EQ(Zos_ModPubEvnt("nobody/x", nullptr), 0u);
    EXPECT_EQ(Zos_ModUnSubEvnt("cat/a", a_, 1, cb(record)), 0u);
    // A null "%s" value arrives as empty text, hence the closing bar with nothing after it in the
    // expected line. User 2 still hears this although user 1 of the same task has unsubscribed.
    EXPECT_EQ(Zos_ModPubEvnt("cat/a/b", "%u %s", 9u, nullptr), 0u);
    MainQueue::instance().drain();
    EXPECT_EQ(g_calls, (std::vector<std::string>{"cat/a/b|2|9|"}));
}

TEST_F(Hub, NamesWithDoubleSlashAndBadArgumentsAreRefused)
{
    EXPECT_EQ(Zos_ModSubEvnt("cat//a", a_, 1, cb(record)), 1u);
    EXPECT_TRUE(log_.has("ModEhParseCategory invalid cat//a."));
    EXPECT_EQ(Zos_ModUnSubEvnt("cat//a", a_, 1, cb(record)), 1u);
    // Publishing under a malformed name still answers 0, unlike subscribing or unsubscribing; only
    // the log shows it.
    EXPECT_EQ(Zos_ModPubEvnt("cat//a", nullptr), 0u);
    EXPECT_TRUE(log_.has("ModPubEvnt parse cat//a."));
    EXPECT_EQ(Zos_ModSubEvnt("", a_, 1, cb(record)), 1u);
    EXPECT_TRUE(log_.has("ModSubEvnt invalid event name."));
    // Task id 0 stands for no task and is refused.
    EXPECT_EQ(Zos_ModSubEvnt("cat", 0, 1, cb(record)), 1u);
    EXPECT_TRUE(log_.has("ModSubEvnt null params of cat."));
    std::string longFmt(122, 'x');
    EXPECT_EQ(Zos_ModPubEvnt("cat", longFmt.c_str()), 1u);
    // Removing a subscription that was never made counts as success and is only logged.
    EXPECT_EQ(Zos_ModUnSubEvnt("none/x", a_, 1, cb(record)), 0u);
    EXPECT_TRUE(log_.has("ModEhUnSub no entry none."));
}

TEST_F(Hub, EntriesGrowToTheCapAndReuseHoles)
{
    EXPECT_EQ(Zos_ModSubEvnt("grow/t", a_, 0, cb(record)), 0u);
    EXPECT_EQ(Zos_ModSubEvnt("grow/t", a_, 0, cb(record)), 0u); // the same again: one slot
    char text[128];
    // The text is built at run time since the task id and the callback address differ between
    // runs. The log splits the name into the entry "grow" and the path "/t".
    snprintf(text, sizeof text, "ModEhSub entry grow exist suber /t:%x:0:%p.", a_, reinterpret_cast<void *>(record));
    EXPECT_TRUE(log_.has(text)) << text;
    // Users 1 to 127 join user 0 to make 128 slots. This fits only because the repeated
    // subscription above took none.
    for (uint64_t u = 1; u < 128; ++u)
        ASSERT_EQ(Zos_ModSubEvnt("grow/t", a_, u, cb(record)), 0u) << u;
    EXPECT_TRUE(log_.has("ModEhReallocEntry realloc entry grow size 8."));
    EXPECT_EQ(Zos_ModSubEvnt("grow/t", a_, 128, cb(record)), 1u);
    EXPECT_TRUE(log_.has("ModEhReallocEntry exceed size 128."));
    // A hole left by an unsubscription is filled by the next subscriber.
    EXPECT_EQ(Zos_ModUnSubEvnt("grow/t", a_, 5, cb(record)), 0u);
    EXPECT_EQ(Zos_ModSubEvnt("grow/t", b_, 500, cb(record)), 0u);
    EXPECT_EQ(Zos_ModPubEvnt("grow/t", "%u %s", 1u, "z"), 0u);
    MainQueue::instance().drain();
    // 127 subscriptions of the first task plus the new one of the second make 128 calls.
    EXPECT_EQ(g_calls.size(), 128u);
    EXPECT_NE(std::find(g_calls.begin(), g_calls.end(), "grow/t|500|1|z"), g_calls.end());
    EXPECT_EQ(Zos_ModSubEvnt("grow/t", b_, 501, cb(record)), 1u); // the hole was used
}

// A delivery lost because the subscriber's queue is full is counted, logged
// as a warning, and the publication answers 1.
TEST_F(Hub, DeliveriesLostToAFullQueueAreCountedAndReported)
{
    ASSERT_EQ(Zos_ModSubEvnt("full/x", a_, 1, cb(record)), 0u);
    uint32_t ok = 0, failed = 0;
    // The conditional yields one of the two counters itself, so the increment lands on the chosen
    // one.
    for (int i = 0; i < 300; ++i) // nothing drains the queue meanwhile
        (Zos_ModPubEvnt("full/x", "%u %s", 1u, "v") == 0 ? ok : failed)++;
    // Both counts must be above zero, or the loop would not have crossed the queue's limit and the
    // checks below would prove little.
    EXPECT_GT(ok, 0u);
    EXPECT_GT(failed, 0u);
    // With a single subscriber, each refused publication is exactly one lost delivery, so the two
    // numbers must agree.
    EXPECT_EQ(Zos_EnvLocateModMgr()->pstEhub->iDropCount, failed);
    EXPECT_TRUE(log_.has("ModPubEvnt drop full/x for task<" + std::to_string(a_) + ">, " + std::to_string(failed) +
                             " dropped in all.",
                         ZOS_LOG_LEVEL_WARN));
    MainQueue::instance().drain();
    // Each accepted publication is delivered once; the refused ones leave no trace in the queue.
    EXPECT_EQ(g_calls.size(), ok);
}

}  // namespace zos_ehub_test
