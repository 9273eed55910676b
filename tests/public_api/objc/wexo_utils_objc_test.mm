// WexoUtils, MorvDOH, WexoNetworkRequest and WexoJson: each selector reaches
// its core entry with its arguments converted (nil, empty and non-ASCII
// texts, dictionaries in order) and its answer converted back.
#import "public_api/objc/MorvDOH.h"
#import "public_api/objc/WexoJson.h"
#import "public_api/objc/WexoNetworkRequest.h"
#import "public_api/objc/WexoUtils.h"

#include "public_api/objc/wexo_objc_convert.h"
#include "tests/support/objc_core_double/objc_core_double.h"
#include "tests/support/objc_core_double/objc_core_double_utils.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>

using testing::ElementsAre;
using wexo::test::ObjcCoreDouble;
namespace objc = wexo::objc;

namespace {

// "nil" for nil, else the text, or the number's value.
std::string shown(id value)
{
    if (value == nil)
        return "nil";
    return objc::utf8([value description]);
}

struct Case {
    const char *what;
    std::function<id()> call; // the selector, its answer boxed
    std::string line;         // what the core was asked
    std::string answer;       // the answer as shown
};

NSString *nonAscii()
{
    return objc::string(std::string("caf\xc3\xa9/\xe4\xbc\x9a"));
}

class ObjcUtils : public testing::Test {
protected:
    void SetUp() override { ObjcCoreDouble::instance().reset(); }
    void TearDown() override
    {
        ObjcCoreDouble::instance().reset();
        wexo::test::takeRecordedRequests();
    }
    void run(const std::vector<Case> &cases)
    {
        for (const Case &c : cases) {
            @autoreleasepool {
                EXPECT_EQ(shown(c.call()), c.answer) << c.what;
                EXPECT_THAT(ObjcCoreDouble::instance().take(), ElementsAre(c.line)) << c.what;
            }
        }
    }
    wexo::test::Installed<WexoObjcCoreUtils> utils_{setWexoObjcCoreUtils, &wexo::test::objcCoreDoubleUtils()};
    wexo::test::Installed<WexoObjcCoreDoh> doh_{setWexoObjcCoreDoh, &wexo::test::objcCoreDoubleDoh()};
    wexo::test::Installed<WexoObjcCoreNetworkRequest> req_{setWexoObjcCoreNetworkRequest,
                                                           &wexo::test::objcCoreDoubleNetworkRequest()};
};

id boxed(BOOL b)
{
    return [NSNumber numberWithBool:b];
}

} // namespace

TEST_F(ObjcUtils, EverySelectorReachesItsEntry)
{
    ObjcCoreDouble &d = ObjcCoreDouble::instance();
    d.setInt("createDirIfNeed", 1);
    d.setInt("getFileSize", 1234);
    d.setInt("orientationToAngle", 270);
    d.setInt("isSpeaker", 1);
    d.setText("base64DecodeString", std::nullopt);
    d.setText("getAppVer", "");
    d.setText("getAudioOutputType", "Speaker \xe4\xbc\x9a");
    NSDate *when = [NSDate dateWithTimeIntervalSince1970:1700000000.123];
    run({
        {"getSdkInfoDir", [] { return [WexoUtils getSdkInfoDir]; }, "getSdkInfoDir()", "<getSdkInfoDir>"},
        {"getAppVer empty", [] { return [WexoUtils getAppVer]; }, "getAppVer()", ""},
        {"createDirIfNeed", [] { return boxed([WexoUtils createDirIfNeed:nonAscii()]); },
         "createDirIfNeed(\"caf\xc3\xa9/\xe4\xbc\x9a\")", "1"},
        {"ignoreBackup", [] { return boxed([WexoUtils ignoreBackup:@""]); }, "ignoreBackup(\"\")", "0"},
        {"getPreferredLanguage", [] { return [WexoUtils getPreferredLanguage]; }, "getPreferredLanguage()",
         "<getPreferredLanguage>"},
        {"isFileExist nil", [] { return boxed([WexoUtils isFileExist:nil]); }, "isFileExist(nil)", "0"},
        {"getFileSize", [] { return [NSNumber numberWithInteger:[WexoUtils getFileSize:@"/f"]]; },
         "getFileSize(\"/f\")", "1234"},
        {"genFilePath", [] { return [WexoUtils genFilePath:@"/d" suffix:@"log"]; }, "genFilePath(\"/d\",\"log\")",
         "<genFilePath>"},
        {"formatDate", [when] { return [WexoUtils formatDate:when pattern:@"yyyy hh" locale:nil]; },
         "formatDate(1700000000123,\"yyyy hh\",nil)", "<formatDate>"},
        {"formatDate locale", [when] { return [WexoUtils formatDate:when pattern:@"MMMM" locale:@"zh_CN"]; },
         "formatDate(1700000000123,\"MMMM\",\"zh_CN\")", "<formatDate>"},
        {"base64EncodeString", [] { return [WexoUtils base64EncodeString:nonAscii()]; },
         "base64EncodeString(\"caf\xc3\xa9/\xe4\xbc\x9a\")", "<base64EncodeString>"},
        {"base64DecodeString nil answer", [] { return [WexoUtils base64DecodeString:@"!!"]; },
         "base64DecodeString(\"!!\")", "nil"},
        {"isSpeaker", [] { return boxed([WexoUtils isSpeaker]); }, "isSpeaker()", "1"},
        {"isAudioReceiver", [] { return boxed([WexoUtils isAudioReceiver:@"Receiver"]); },
         "isAudioReceiver(\"Receiver\")", "0"},
        {"setSpeaker", [] { return boxed([WexoUtils setSpeaker:YES]); }, "setSpeaker(1)", "0"},
        {"getAudioOutputType", [] { return [WexoUtils getAudioOutputType]; }, "getAudioOutputType()",
         "Speaker \xe4\xbc\x9a"},
        {"orientationToAngle", [] { return [NSNumber numberWithInt:[WexoUtils orientationToAngle:4]]; },
         "orientationToAngle(4)", "270"},
        {"isAnyHeadsetPortType", [] { return boxed([WexoUtils isAnyHeadsetPortType]); }, "isAnyHeadsetPortType()",
         "0"},
    });
    // Nil where the core takes no nil: answered here, the core not asked.
    EXPECT_FALSE([WexoUtils createDirIfNeed:nil]);
    EXPECT_EQ([WexoUtils getFileSize:nil], 0);
    EXPECT_EQ([WexoUtils genFilePath:nil suffix:@"x"], nil);
    EXPECT_EQ([WexoUtils base64EncodeString:nil], nil);
    EXPECT_TRUE(d.take().empty());
}

TEST_F(ObjcUtils, DohSelectorsReachTheirEntries)
{
    ObjcCoreDouble::instance().setText("parseResponseBody", std::nullopt);
    MorvDOH *doh = [MorvDOH shared];
    EXPECT_EQ(doh, [MorvDOH shared]);
    run({
        {"request", [doh] { [doh request:nonAscii()]; return (id)nil; }, "request(\"caf\xc3\xa9/\xe4\xbc\x9a\")", "nil"},
        {"request nil", [doh] { [doh request:nil]; return (id)nil; }, "request(nil)", "nil"},
        {"getDohServerAddress", [doh] { return [doh getDohServerAddress:@"a.example"]; },
         "getDohServerAddress(\"a.example\")", "<getDohServerAddress>"},
        {"parseResponseBody", [] { return [MorvDOH parseResponseBody:@"[]"]; }, "parseResponseBody(\"[]\")", "nil"},
        {"getHost nil", [] { return [MorvDOH getHost:nil]; }, "getHost(nil)", "<getHost>"},
        {"getBody", [] { return [MorvDOH getBody:@"[x]"]; }, "getBody(\"[x]\")", "<getBody>"},
        {"buildAddress", [] { return [MorvDOH buildAddress:@"192.0.2.7"]; }, "buildAddress(\"192.0.2.7\")",
         "<buildAddress>"},
        {"buildHttp", [] { return [MorvDOH buildHttp:@"192.0.2.7" andIndex:1]; }, "buildHttp(\"192.0.2.7\",1)",
         "<buildHttp>"},
        {"buildTls", [] { return [MorvDOH buildTls:@"192.0.2.7" andIndex:2]; }, "buildTls(\"192.0.2.7\",2)",
         "<buildTls>"},
        {"dohAddress", [doh] { return [doh dohAddress]; }, "dohAddress()", "<dohAddress>"},
    });
    NSDictionary *lists = [doh dohIPAddress];
    EXPECT_EQ([lists count], 1u);
    EXPECT_EQ(shown([lists objectForKey:@"h.example"]), "http:192.0.2.1:8080 -ri -1;");
}

TEST_F(ObjcUtils, RequestsCarryOrderedParametersAndAnswerTheirBlocksOnce)
{
    WexoOrderedDictionary *params = objc::dictionary({{"name", "\xe4\xbc\x9a.example"}, {"type", "1"}, {"a", ""}});
    __block int texts = 0, jsons = 0, failures = 0;
    __block NSString *body = nil;
    __block NSError *error = nil;
    __block id json = nil;
    [WexoNetworkRequest GET:@"https://127.0.0.1/resolve"
                 parameters:params
                    success:^(NSString *b) {
                        ++texts;
                        body = [b copy];
                    }
                    failure:^(NSError *e) {
                        ++failures;
                        error = [e retain];
                    }];
    [WexoNetworkRequest POST:@"https://127.0.0.1/p"
                  parameters:nil
                headerParams:objc::dictionary({{"X-B", "2"}, {"X-A", "1"}})
                     success:^(id j) {
                         ++jsons;
                         json = [j retain];
                     }
                     failure:nil];
    EXPECT_THAT(ObjcCoreDouble::instance().take(),
                ElementsAre("GET(\"https://127.0.0.1/resolve\",{\"name\":\"\xe4\xbc\x9a.example\",\"type\":\"1\",\"a\":\"\"},fn,fn)",
                            "POST(\"https://127.0.0.1/p\",{},{\"X-B\":\"2\",\"X-A\":\"1\"},fn,null)"));
    auto recorded = wexo::test::takeRecordedRequests();
    ASSERT_EQ(recorded.size(), 2u);
    recorded[0].text("\xe4\xbc\x9a body");
    recorded[0].failure({"request error", 5002, {{"MorvError", "request error"}}});
    recorded[1].json(wexo::api::WexoJson::jsonToObj("{\"z\":1,\"a\":[true]}"));
    EXPECT_EQ(texts, 1);
    EXPECT_EQ(failures, 1);
    EXPECT_EQ(jsons, 1);
    EXPECT_EQ(objc::utf8(body), "\xe4\xbc\x9a body");
    EXPECT_EQ(objc::utf8([error domain]), "request error");
    EXPECT_EQ([error code], 5002);
    EXPECT_EQ(shown([[error userInfo] objectForKey:@"MorvError"]), "request error");
    EXPECT_EQ(objc::utf8([WexoJson objToJson:json]), "{\"z\":1,\"a\":[true]}");
    [body release];
    [error release];
    [json release];
    // The copies of the blocks go with the core's handlers.
    recorded.clear();
}

// WexoJson over the landed core: the core reads and writes, order kept.
TEST(ObjcJson, ReadAndWriteThroughTheCore)
{
    const char *text = "{\"b\":{\"y\":[1,2.5,\"\xe4\xbc\x9a\"],\"x\":null},\"a\":\"\"}";
    id obj = [WexoJson jsonCharToObj:text];
    EXPECT_EQ(objc::utf8([WexoJson objToJson:obj]), text);
    EXPECT_EQ(objc::utf8([WexoJson objToJson:[WexoJson jsonToObj:objc::string(text)]]), text);
    EXPECT_EQ([WexoJson jsonToObj:nil], nil);
    EXPECT_EQ([WexoJson jsonCharToObj:nullptr], nil);
    EXPECT_EQ([WexoJson jsonToObj:@"{\"a\":1} x"], nil);
    EXPECT_EQ([WexoJson jsonToObj:@"\"top\""], nil);
    EXPECT_EQ(objc::utf8([WexoJson objToJson:nil]), "");
    EXPECT_EQ(objc::utf8([WexoJson objToJson:@"top"]), "");
}

// The landed core behind the selectors: texts cross both ways intact.
TEST(ObjcUtilsLanded, TextsCrossTheCoreIntact)
{
    NSString *text = objc::string(std::string("caf\xc3\xa9 \xe4\xbc\x9a\xe8\xae\xae \xf0\x9f\x8e\xa4"));
    NSString *encoded = [WexoUtils base64EncodeString:text];
    EXPECT_EQ(objc::utf8(encoded), "Y2Fmw6kg5Lya6K6uIPCfjqQ=");
    EXPECT_TRUE([[WexoUtils base64DecodeString:encoded] isEqual:text]);
    EXPECT_EQ([WexoUtils base64DecodeString:@"//79"], nil); // bytes that are no UTF-8
    EXPECT_EQ(objc::utf8([MorvDOH buildAddress:@"192.0.2.7"]), "http:192.0.2.7:8080 -ri -1;tls:192.0.2.7:10900 -ri -2;");
    EXPECT_EQ(objc::utf8([MorvDOH getHost:@" https://dns.example.com/resolve "]), "dns.example.com");
    EXPECT_EQ([MorvDOH parseResponseBody:@"[]"], nil);
}
