// wexo:sanitize
#include "Common/CallParams.h"

#include <gtest/gtest.h>

#include "tests/support/test_support.h"

using namespace Common;

TEST(CallParams, ParamRules)
{
    Handle<CallParams> p = CallParams::create("empty", "");
    String v("untouched");
    EXPECT_TRUE(p->getParam("empty", v));
    EXPECT_EQ(v, "");
    p->setParam("empty", "");
    v = "untouched";
    EXPECT_FALSE(p->getParam("empty", v));
    EXPECT_EQ(v, "untouched");
    EXPECT_EQ(p->getParam("absent"), "");

    p->setParams({{"x", "1"}, {"xa", "2"}, {"x.b", "3"}, {"ax", "4"}, {"e", ""}});
    StrStrMap out{{"keep", "k"}, {"x", "old"}};
    p->getParams("x", out);
    EXPECT_EQ(out, (StrStrMap{{"keep", "k"}, {"x", "1"}, {"xa", "2"}, {"x.b", "3"}}));
    StrStrMap all;
    p->getParams("", all);
    EXPECT_EQ(all.size(), 5u); // empty values stored by setParams

    p->setTraceTag("t", "1");
    p->clear();
    StrStrMap tags, params;
    p->getTraceTags(tags);
    p->getParams(params);
    EXPECT_EQ(tags.size(), 1u);
    EXPECT_TRUE(params.empty());

    StrStrMap consumed{{"a", "b"}};
    CallParamsI taken(&consumed);
    EXPECT_TRUE(consumed.empty());
    EXPECT_EQ(taken.getParam("a"), "b");
}

TEST(CallParams, TraceContexts)
{
    Handle<CallParams> p = CallParams::create();
    p->setParam("__debug", "before");
    SpanContext none;
    p->setTraceContext(none);
    EXPECT_EQ(p->getParam("__debug"), "before");

    SpanContext in;
    in.traceId = "T";
    in.spanId = "S";
    in.parentSpanId = "P";
    Handle<CallParams> incoming = CallParams::create("__trace", in.encode().toString());
    p->setTraceContext(incoming);
    SpanContext got = SpanContext::decode(p->getParam("__debug").toStream());
    EXPECT_EQ(got.traceId, "T");
    EXPECT_EQ(got.spanId, "");
    EXPECT_EQ(got.parentSpanId, "S");
    // Bytes of the stored context: type byte, then three length-prefixed strings.
    EXPECT_EQ(p->getParam("__debug").toStream().toHexString(-1, false, ""), "000000000154000000000000000153");

    Handle<CallParams> q = CallParams::create("__debug", "keep");
    q->setTraceContext(CallParams::create("__trace", "\x05junk"));
    EXPECT_EQ(q->getParam("__debug"), "keep");
    q->enableTrace("t2", "par", "sp");
    got = SpanContext::decode(q->getParam("__debug").toStream());
    EXPECT_EQ(got.spanId, "sp");
    EXPECT_EQ(got.parentSpanId, "par");
}

TEST(VerList, WalkSkipAndWireForm)
{
    VerListI l(std::vector<short>{0x0001, 0x1002, 0x1003, 0x0004});
    EXPECT_EQ(l.ver(true), 1);
    l.skipsub();
    EXPECT_EQ(l.getpos(), 3);
    EXPECT_EQ(l.ver(false), 4);
    EXPECT_EQ(l.ver(false), 4);
    EXPECT_EQ(l.ver(true), 4);
    EXPECT_EQ(l.ver(true), 4095);
    EXPECT_EQ(l.getpos(), 4);

    VerListI neg(std::vector<short>{0x0001, static_cast<short>(0x8005), 0x1001});
    neg.ver(true);
    neg.skipsub();
    EXPECT_EQ(neg.getpos(), 1);
    EXPECT_LT(neg.ver(true), 0);
    EXPECT_EQ(VerListI::level(static_cast<short>(0x8005)), -8);

    Handle<OputStream> out = OputStream::create(StreamData);
    VerListI(std::vector<short>{0}).write(out);
    Stream bytes = out->save();
    EXPECT_EQ(bytes.toHexString(-1, false, ""), "0000010000");
    VerListI back(IputStream::create(bytes));
    EXPECT_EQ(back._items, std::vector<short>{0});

    Handle<OputStream> empty = OputStream::create(StreamData);
    empty->write(static_cast<short>(-3));
    EXPECT_TRUE(VerListI(IputStream::create(empty->save()))._items.empty());
    Handle<OputStream> shortList = OputStream::create(StreamData);
    shortList->write(static_cast<short>(2));
    shortList->write(static_cast<short>(0));
    EXPECT_THROW(VerListI(IputStream::create(shortList->save())), Exception);
}
