// The Objective-C tests' main: each test runs inside an autorelease pool of
// its own, drained when it ends, so that what it autoreleased is gone before
// the next one starts. The SDK's data folder is a fresh one of the run's.
#import <Foundation/Foundation.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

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
    std::string dir = (std::filesystem::temp_directory_path() / "wexo-objc-XXXXXX").string();
    if (!mkdtemp(dir.data()))
        return 2;
    setenv("WEXO_DATA_DIR", dir.c_str(), 1);
    const int rc = RUN_ALL_TESTS();
    [pool drain];
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
    return rc;
}
