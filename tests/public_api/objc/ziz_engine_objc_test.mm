// ZizEngine against the recording core double: each selector reaches its
// core entry converted and its answer comes back; receivers get each
// notification once, converted, and are not retained.
#import "public_api/objc/WexoLog.h"
#import "public_api/objc/WexoNet.h"
#import "public_api/objc/WexoResult.h"
#import "public_api/objc/ZizEngine.h"

#include "public_api/objc/wexo_objc_convert.h"
#include "tests/support/objc_core_double/objc_core_double.h"
#include "tests/support/objc_core_double/objc_core_double_ziz.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

using testing::ElementsAre;
using wexo::test::ObjcCoreDouble;
namespace objc = wexo::objc;

@interface Receiver : NSObject <ZizEngineCallback, ZizEngineInitCallback> {
@public
    std::vector<std::string> lines;
}
@end

@implementation Receiver
- (void)onNotify:(const char *)name cookie:(int)cookie info:(const char *)info
{
    lines.push_back(std::string(name) + " " + std::to_string(cookie) + " " + info);
}
- (void)beforeCliStart:(BOOL)stsEnable
{
    lines.push_back("beforeCliStart " + std::to_string(stsEnable));
}
- (void)afterCliStart
{
    lines.push_back("afterCliStart");
}
@end

namespace {

class ObjcZiz : public testing::Test {
protected:
    void SetUp() override { ObjcCoreDouble::instance().reset(); }
    void TearDown() override
    {
        ObjcCoreDouble::instance().reset();
        wexo::test::zizDoubleCallbacks().clear();
        wexo::test::zizDoubleInitCallbacks().clear();
    }
    std::vector<std::string> take() { return ObjcCoreDouble::instance().take(); }
    wexo::test::Installed<WexoObjcCoreZiz> table_{setWexoObjcCoreZiz, &wexo::test::objcCoreDoubleZiz()};
};

} // namespace

TEST_F(ObjcZiz, SelectorsReachTheirEntries)
{
    ObjcCoreDouble &d = ObjcCoreDouble::instance();
    ZizEngine *z = [ZizEngine shared];
    EXPECT_EQ(z, [ZizEngine shared]);
    WexoInitParam *p = [[[WexoInitParam alloc] init] autorelease];
    p.appVer = @"";
    p.sdkInfoDir = objc::string(std::string("/d/\xe4\xbc\x9a"));
    p.sdkLogLevel = 3;
    p.serverAddress = @"udp:127.0.0.1:9";
    p.isEncrypt = YES;
    d.setInt("initialize", 1);
    d.setInt("login.cookie", 4);
    d.setText("uploadLog.str", "\xc3\xa9");
    d.setText("getDeviceId", std::nullopt);
    d.setText("appkey", "k");
    d.setInt("genCookie", 5);
    d.setInt("flag1", 1);
    EXPECT_TRUE([z initialize:p].succ);
    WexoResult *login = [z login:@"udp:h:1"];
    EXPECT_FALSE(login.succ);
    EXPECT_EQ(login.cookie, 4);
    EXPECT_FALSE([z logout].succ);
    [z uninitialize];
    [z destroy];
    EXPECT_FALSE([z inited]);
    EXPECT_EQ([z genCookie], 5);
    EXPECT_EQ([z getDeviceId], nil);
    [z startLoginTimer:60];
    [z stopLoginTimer];
    [z startLogoutTimer:30];
    [z stopLogoutTimer];
    [z forceLogout];
    [z refreshClient];
    [z setArcChannelEnable:YES];
    [z setForeground:NO];
    EXPECT_TRUE([z hasNet]);
    [z dealActive];
    WexoNetParam *change = [[[WexoNetParam alloc] init] autorelease];
    change.type = 0;
    change.newNetType = 256;
    change.oldNetType = -2;
    [z netChange:change];
    [z netChange:nil];
    EXPECT_EQ(objc::utf8([z userIdToUserUri:@"\u4f1a"]), "[username:\xe4\xbc\x9a]");
    EXPECT_EQ([z userUriToUserId:nil], nil);
    WexoLogParam *line = [[[WexoLogParam alloc] init] autorelease];
    line.type = 1;
    line.log = @"WexoLogError-4.0.3:T e";
    EXPECT_FALSE([z log:line].succ);
    EXPECT_EQ(objc::utf8([z uploadLog:nil].strValue), "\xc3\xa9");
    [z dealNotify:"ZizCliServerLoginOkNotification" cookie:3 info:"{\"a\":1}"];
    [z dealNotify:nullptr cookie:0 info:nullptr];
    EXPECT_TRUE([z hasMediaChannel]);
    [z setSendAlert:NO];
    EXPECT_EQ(objc::utf8([z appkey]), "k");
    EXPECT_THAT(take(),
                ElementsAre("initialize(\"\",\"/d/\xe4\xbc\x9a\",\"\",3,\"\",\"udp:127.0.0.1:9\",nil,1)",
                            "login(\"udp:h:1\")", "logout()", "uninitialize()", "destroy()", "inited()",
                            "genCookie()", "getDeviceId()", "startLoginTimer(60)", "stopLoginTimer()",
                            "startLogoutTimer(30)", "stopLogoutTimer()", "forceLogout()", "refreshClient()",
                            "setArcChannelEnable(1)", "setForeground(0)", "hasNet()", "dealActive()", "netChange(0,256,-2)",
                            "userIdToUserUri(\"\xe4\xbc\x9a\")", "log(1,\"WexoLogError-4.0.3:T e\")",
                            "uploadLog(nil)",
                            "dealNotify(\"ZizCliServerLoginOkNotification\",3,\"{\"a\":1}\")",
                            "dealNotify(\"\",0,\"\")", "flag(1)", "setFlag(2,0)", "appkey()"));
}

TEST_F(ObjcZiz, ReceiversGetEachNotificationOnceUnretained)
{
    ZizEngine *z = [ZizEngine shared];
    Receiver *r = [[Receiver alloc] init];
    const NSUInteger retains = [r retainCount];
    [z addCallback:r];
    [z addCallback:r];
    [z addCallback:nil];
    [z addInitCallback:r];
    EXPECT_EQ([r retainCount], retains);
    ASSERT_EQ(wexo::test::zizDoubleCallbacks().size(), 1u);
    ASSERT_EQ(wexo::test::zizDoubleInitCallbacks().size(), 1u);
    wexo::test::zizDoubleCallbacks()[0]->onNotify("ZizConfJoinOkNotification", 7, "{\"n\":\"\xe4\xbc\x9a\"}");
    wexo::test::zizDoubleInitCallbacks()[0]->beforeCliStart(true);
    wexo::test::zizDoubleInitCallbacks()[0]->afterCliStart();
    EXPECT_THAT(r->lines, ElementsAre("ZizConfJoinOkNotification 7 {\"n\":\"\xe4\xbc\x9a\"}", "beforeCliStart 1",
                                      "afterCliStart"));
    [z removeCallback:r];
    [z removeInitCallback:r];
    [z removeCallback:r];
    EXPECT_TRUE(wexo::test::zizDoubleCallbacks().empty());
    EXPECT_TRUE(wexo::test::zizDoubleInitCallbacks().empty());
    EXPECT_THAT(take(), ElementsAre("addCallback()", "addInitCallback()", "removeCallback()", "removeInitCallback()"));
    [r release];
}
