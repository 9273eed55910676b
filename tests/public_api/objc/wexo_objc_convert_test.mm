// The conversions between Objective-C values and the core's: texts, bytes,
// JSON trees in order (written by the core's JSON writer), blocks.
#include "public_api/objc/wexo_objc_convert.h"

#import "public_api/objc/WexoResult.h"

#include "public_api/wexo_json.h"

#include <gtest/gtest.h>

namespace objc = wexo::objc;

namespace {

std::string written(id value)
{
    return objc::utf8(objc::jsonTextOfObject(value));
}

} // namespace

TEST(ObjcConvert, TextsRoundTripIncludingNilEmptyAndNonAscii)
{
    EXPECT_EQ(objc::string(std::optional<std::string>()), nil);
    EXPECT_EQ(objc::string(static_cast<const char *>(nullptr)), nil);
    EXPECT_FALSE(objc::text(nil).has_value());
    EXPECT_EQ(objc::utf8(nil), "");
    EXPECT_EQ(objc::cText(nil), nullptr);
    for (const std::string &s : {std::string(), std::string("plain"), std::string("caf\xc3\xa9 \xe4\xbc\x9a\xe8\xae\xae \xf0\x9f\x8e\xa4")}) {
        NSString *ns = objc::string(s);
        ASSERT_NE(ns, nil) << s;
        EXPECT_EQ(objc::utf8(ns), s);
        EXPECT_EQ(objc::text(ns), std::optional<std::string>(s));
        EXPECT_STREQ(objc::cText(ns), s.c_str());
    }
    EXPECT_EQ([objc::string(std::string("caf\xc3\xa9")) length], 4u);
    // Bytes that are not UTF-8 are no text.
    EXPECT_EQ(objc::string(std::string("\xff\xfe")), nil);
}

TEST(ObjcConvert, BytesKeepEveryByte)
{
    const std::string raw("a\0b\xff", 4);
    NSData *d = objc::data(raw);
    EXPECT_EQ([d length], 4u);
    EXPECT_EQ(objc::bytes(d), raw);
    EXPECT_EQ(objc::bytes(nil), "");
}

TEST(ObjcConvert, JsonKeepsInsertionOrderThroughTheCoreWriter)
{
    WexoOrderedDictionary *inner = [[[WexoOrderedDictionary alloc] init] autorelease];
    [inner setObject:@"x" forKey:@"z"];
    [inner setObject:[NSNumber numberWithInt:1] forKey:@"a"];
    WexoOrderedDictionary *outer = [[[WexoOrderedDictionary alloc] init] autorelease];
    [outer setObject:@"y" forKey:@"b"];
    [outer setObject:inner forKey:@"a"];
    [outer setObject:[NSArray arrayWithObjects:[NSNumber numberWithBool:YES], [NSNull null],
                                               [NSNumber numberWithDouble:1.5], @"\xe4\xbc\x9a", nil]
              forKey:@"list"];
    [outer setObject:@"again" forKey:@"b"]; // a key set again keeps its place
    EXPECT_EQ(written(outer), "{\"b\":\"again\",\"a\":{\"z\":\"x\",\"a\":1},\"list\":[true,null,1.5,\"\xe4\xbc\x9a\"]}");

    // Read by the core and back: the same order, mutable containers, the same text.
    const std::string text = "{\"k2\":[1,{\"n\":-9007199254740993}],\"k1\":{\"\xc3\xa9\":false,\"d\":0.25},\"e\":\"\"}";
    id read = objc::objectOfJsonText(text);
    ASSERT_TRUE([read isKindOfClass:[NSMutableDictionary class]]);
    EXPECT_EQ(written(read), text);
    NSArray *keys = [[read keyEnumerator] allObjects];
    ASSERT_EQ([keys count], 3u);
    EXPECT_TRUE([[keys objectAtIndex:0] isEqual:@"k2"]);
    EXPECT_TRUE([[read objectForKey:@"k2"] isKindOfClass:[NSMutableArray class]]);
    EXPECT_EQ([[[[read objectForKey:@"k2"] objectAtIndex:1] objectForKey:@"n"] longLongValue], -9007199254740993LL);
    [(NSMutableDictionary *)read removeObjectForKey:@"k1"];
    EXPECT_EQ(written(read), "{\"k2\":[1,{\"n\":-9007199254740993}],\"e\":\"\"}");
}

TEST(ObjcConvert, ValuesThatAreNoJsonGiveNilOrEmpty)
{
    EXPECT_EQ(objc::json(nil), nullptr);
    EXPECT_EQ(objc::objectOfJsonText("{\"a\":"), nil);
    EXPECT_EQ(objc::objectOfJsonText(""), nil);
    // Not a container at the top, another class, a key that is no text, a non-finite number.
    EXPECT_EQ(written(@"text"), "");
    EXPECT_EQ(written([NSArray arrayWithObject:[NSDate date]]), "");
    EXPECT_EQ(written([NSDictionary dictionaryWithObject:@"v" forKey:[NSNumber numberWithInt:1]]), "");
    EXPECT_EQ(written([NSArray arrayWithObject:[NSNumber numberWithDouble:1.0 / 0.0]]), "");
    EXPECT_EQ(written([NSArray array]), "[]");
    EXPECT_EQ(written([[[WexoOrderedDictionary alloc] init] autorelease]), "{}");
}

TEST(ObjcConvert, PairsKeepTheDictionaryOrder)
{
    WexoOrderedDictionary *d = objc::dictionary({{"b", "2"}, {"a", "\xc3\xa9"}, {"c", ""}});
    const auto back = objc::pairs(d);
    ASSERT_EQ(back.size(), 3u);
    EXPECT_EQ(back[0], std::make_pair(std::string("b"), std::string("2")));
    EXPECT_EQ(back[1], std::make_pair(std::string("a"), std::string("\xc3\xa9")));
    EXPECT_EQ(back[2], std::make_pair(std::string("c"), std::string()));
    EXPECT_TRUE(objc::pairs(nil).empty());
}

TEST(ObjcConvert, ResultsConvertBothWays)
{
    wexo::api::WexoResult r = wexo::api::WexoResult::initLongValueStrValue(true, 42, "\xe4\xbc\x9a");
    r.cookie = 7;
    r.error = 3;
    WexoResult *o = objc::result(r);
    EXPECT_TRUE(o.succ);
    EXPECT_EQ(o.longValue, 42);
    EXPECT_TRUE([o.strValue isEqual:objc::string(std::string("\xe4\xbc\x9a"))]);
    EXPECT_EQ(o.cookie, 7);
    EXPECT_EQ(o.error, 3);
    const wexo::api::WexoResult back = objc::coreResult(o);
    EXPECT_EQ(back.strValue, r.strValue);
    EXPECT_EQ(back.longValue, 42);
    EXPECT_FALSE(objc::result(wexo::api::WexoResult::init(false)).strValue);
}

TEST(ObjcConvert, BlocksBecomeFunctionsAndBack)
{
    __block int sum = 0;
    std::function<void(int)> f;
    {
        void (^stackBlock)(int) = ^(int x) {
            sum += x;
        };
        f = objc::function(stackBlock);
    }
    f(2);
    f(3);
    EXPECT_EQ(sum, 5);
    EXPECT_FALSE(objc::function((void (^)(int))nil));

    int (^twice)(int) = objc::block(std::function<int(int)>([](int x) { return 2 * x; }));
    EXPECT_EQ(twice(21), 42);
    Block_release(twice);
}

TEST(ObjcConvert, GuardedBlockIsNotCalledAfterItsOwnerIsGone)
{
    __block int calls = 0;
    std::function<void(int)> f;
    {
        auto *life = new objc::Life;
        f = life->guard(^(int) {
            ++calls;
        });
        f(1);
        delete life; // the owner's dealloc runs its ivar's destructor
    }
    f(1);
    EXPECT_EQ(calls, 1);
}
