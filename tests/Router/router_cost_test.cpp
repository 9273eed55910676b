// Cost tables, capped sums and the decaying overflow peak (on a fake clock).
#include "Router/RouterCost.h"

#include <gtest/gtest.h>

#include "tests/support/test_support.h"

using namespace Common;

TEST(RouterCost, WeightTables)
{
    EXPECT_EQ(WeightDelay::weightDelay(50, 0), 50);
    EXPECT_EQ(WeightDelay::weightDelay(50, 25), 199);
    for (int loss : {168, 200, 255}) EXPECT_EQ(WeightDelay::weightDelay(50, loss), 101 * 50 + 10000) << loss;
    EXPECT_LT(WeightDelay::weightDelay(50, 167), 101 * 50 + 10000);

    EXPECT_EQ(WeightDelay::weightDelay(10), 20);
    EXPECT_EQ(WeightDelay::weightDelay(149), 4440);
    EXPECT_EQ(WeightDelay::weightDelay(150), 32000);
    EXPECT_EQ(WeightDelay::weightDelay(255), 32000);
}

TEST(RouterCost, ArrayCostCapsAtUnreachable)
{
    EXPECT_EQ(ArrayCost(), ArrayCost(32000));
    EXPECT_EQ(ArrayCost(40000)[2], 32000);

    LevelCost lc;
    lc._level0 = 10;
    lc._level1 = 20;
    lc._level2 = 65535;
    lc._level3 = 40;
    const ArrayCost a(lc);
    EXPECT_EQ(a[0], 10);
    EXPECT_EQ(a[2], 32000);

    ArrayCost b(5);
    b[1] = 32000;
    const ArrayCost sum(100, a, b);
    EXPECT_EQ(sum[0], 115);
    EXPECT_EQ(sum[1], 32000);
    EXPECT_EQ(sum[3], 145);
    ArrayCost neg(-50);
    EXPECT_EQ(ArrayCost(0, neg, neg, neg)[0], -150); // no lower bound
    EXPECT_EQ(ArrayCost(100, a, b, b)[3], 150);
    EXPECT_NE(sum, a);
}

TEST(RouterCost, OverflowPeakDecays)
{
    wexo::test::FakeClock clock(100000);
    clock.makeCurrent();
    setTickSource(&wexo::test::FakeClock::currentNowMs);

    ArrayOverflow o;
    EXPECT_TRUE(o.setOverflow(1, 20));
    EXPECT_FALSE(o.setOverflow(1, 20));
    EXPECT_TRUE(o.setOverflow(1, 4));
    EXPECT_EQ(o.getCurOverflow(1), 20);
    clock.advanceMs(1000);
    EXPECT_EQ(o.getCurOverflow(1), 16);
    clock.advanceMs(1999);
    EXPECT_EQ(o.getCurOverflow(1), 9); // 2999 ms: eleven steps of 250
    clock.advanceMs(1);
    EXPECT_EQ(o.getCurOverflow(1), 8);
    clock.advanceMs(1000);
    EXPECT_EQ(o.getCurOverflow(1), 4);
    clock.advanceMs(60000);
    EXPECT_EQ(o.getCurOverflow(1), 4);
    EXPECT_EQ(o.getCurOverflowCost(1), 3);

    LevelOverflow lo;
    lo._level0 = 10;
    lo._level3 = 150;
    EXPECT_TRUE(o.setOverflow(lo));
    EXPECT_FALSE(o.setOverflow(lo));
    ArrayCost c;
    o.getOverflowCost(c);
    EXPECT_EQ(c[0], 20);
    EXPECT_EQ(c[1], 0);
    EXPECT_EQ(c[3], 32000);
    EXPECT_EQ(o.getOverflowCost(3), 32000);
    EXPECT_EQ(o.getCurOverflow(1), 4); // the peak of 4 was lowered to the new value 0 only by decay
    clock.advanceMs(1000);
    EXPECT_EQ(o.getCurOverflow(1), 0);

    setTickSource(nullptr);
}
