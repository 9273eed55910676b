// The Objective-C tests' main: each test runs inside an autorelease pool of
// its own, drained when it ends, so that what it autoreleased is gone before
// the next one starts (and leak checks see it released).
#import <Foundation/Foundation.h>

#include <gtest/gtest.h>

namespace {

class PoolPerTest : public testing::EmptyTestEventListener {
    void OnTestStart(const testing::TestInfo &) override { pool_ = [[NSAutoreleasePool alloc] init]; }
    void OnTestEnd(const testing::TestInfo &) override
    {
        [pool_ drain];
        pool_ = nil;
    }
    NSAutoreleasePool *pool_ = nil;
};

} // namespace

int main(int argc, char **argv)
{
    NSAutoreleasePool *pool = [[NSAutoreleasePool alloc] init];
    testing::InitGoogleTest(&argc, argv);
    testing::UnitTest::GetInstance()->listeners().Append(new PoolPerTest);
    const int rc = RUN_ALL_TESTS();
    [pool drain];
    return rc;
}
