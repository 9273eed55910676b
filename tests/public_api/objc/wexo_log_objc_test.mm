// WexoLog against the recording core double: each selector reaches its core
// entry with the message formatted and the texts converted.
#import "public_api/objc/WexoLog.h"

#include "tests/support/objc_core_double/objc_core_double.h"
#include "tests/support/objc_core_double/objc_core_double_log.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

using testing::ElementsAre;
using wexo::test::ObjcCoreDouble;

namespace {

class ObjcLog : public testing::Test {
protected:
    void SetUp() override { ObjcCoreDouble::instance().reset(); }
    void TearDown() override { ObjcCoreDouble::instance().reset(); }
    wexo::test::Installed<WexoObjcCoreLog> table_{setWexoObjcCoreLog, &wexo::test::objcCoreDoubleLog()};
};

} // namespace

TEST_F(ObjcLog, LinesReachTheCoreFormatted)
{
    [WexoLog info:@"Tag" format:@"%@ %d %s", @"caf\u00e9", 7, "c"];
    [WexoLog error:nil format:@"%@", nil];
    [WexoLog debug:@"\u4f1a" format:@""];
    [WexoLog info:@"T" format:@"%%d 100%%"];
    EXPECT_THAT(ObjcCoreDouble::instance().take(),
                ElementsAre("info(\"Tag\",\"caf\xc3\xa9 7 c\")", "error(nil,\"(null)\")",
                            "debug(\"\xe4\xbc\x9a\",\"\")", "info(\"T\",\"%d 100%\")"));
}

TEST_F(ObjcLog, VersionUploadAndDate)
{
    [WexoLog setLogVersion:@"4.0.3"];
    [WexoLog setLogVersion:nil];
    ObjcCoreDouble::instance().setInt("uploadLog", 7);
    EXPECT_EQ([WexoLog uploadLog:@"memo \u00e9"], 7);
    ObjcCoreDouble::instance().setInt("uploadLog", 0);
    EXPECT_EQ([WexoLog uploadLog:nil], 0);
    ObjcCoreDouble::instance().setInt("timeValueTODate", 1000);
    NSDate *d = [WexoLog timeValueTODate:1999];
    EXPECT_DOUBLE_EQ([d timeIntervalSince1970], 1.0);
    EXPECT_THAT(ObjcCoreDouble::instance().take(),
                ElementsAre("setLogVersion(\"4.0.3\")", "setLogVersion(nil)", "uploadLog(\"memo \xc3\xa9\")",
                            "uploadLog(\"\")", "timeValueTODate(1999)"));
}

// The landed table: a line before the engine bridge is installed goes nowhere,
// and the date is cut to whole seconds.
TEST(ObjcLogLanded, DateOfTheCore)
{
    EXPECT_DOUBLE_EQ([[WexoLog timeValueTODate:1999] timeIntervalSince1970], 1.0);
    EXPECT_DOUBLE_EQ([[WexoLog timeValueTODate:-1500] timeIntervalSince1970], -1.0);
    EXPECT_EQ([WexoLog uploadLog:@"no bridge"], 7);
}
