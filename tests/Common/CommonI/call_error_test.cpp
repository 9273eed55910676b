// wexo:sanitize
#include "Common/CallError.h"
#include "Common/CallParams.h"

#include <gtest/gtest.h>

#include <string>

#include "tests/support/test_support.h"

namespace call_error_test {

using namespace Common;
using wexo::test::runPython;
using wexo::test::toHex;

namespace {

std::string bytesOf(const Stream& s)
{
    int n = 0;
    const unsigned char* p = s.getData(n, 0);
    return std::string(reinterpret_cast<const char*>(p), static_cast<size_t>(n));
}

// Python's struct module spells the expected wire bytes from the published layout.
std::string pyHex(const std::string& body)
{
    std::string prog = "import struct\n"
                       "def i32(v): return struct.pack('>i', v)\n"
                       "def s(b): return i32(len(b)) + b\n" +
                       body;
    auto r = runPython(prog);
    EXPECT_EQ(r.exitCode, 0);
    std::string out = r.out;
    while (!out.empty() && (out.back() == '\n' || out.back() == '\r'))
        out.pop_back();
    return out;
}

} // namespace

TEST(CallError, ExceptionCodeStringTable)
{
    struct {
        int code;
        const char* text;
    } cases[] = {{0, "0"}, {1, "1"}, {2, "NetworkException"}, {3, "AdapterException"}, {4, "LocateException"},
                 {5, "TimeoutException"}, {6, "CommonException"}, {7, "DomainException"}, {8, "8"}};
    for (const auto& c : cases)
        EXPECT_EQ(std::string(ExceptionCodeString(c.code).c_str()), c.text) << c.code;
    EXPECT_EQ(AgentError::RequestTimeoutCode, "418B01");
    EXPECT_EQ(DispatcherError::InvalidOidCode, "404B03");
    EXPECT_EQ(RouterError::CreateNetDriverFailedCode, "4023B21");
}

TEST(CallError, FactoriesBuildAndWrapStacks)
{
    CallError e = AgentError::RequestTimeout("a/b/errors", 4695, Handle<ErrorStack>(), nullptr);
    EXPECT_EQ(e.errorCode(), "418B01");
    EXPECT_EQ(e.rootCauseCode(), "418B01");
    EXPECT_EQ(e.reason(), "agent-error:request timeout");
    EXPECT_EQ(e.location(), "errors:4695");
    EXPECT_EQ(AgentError::NoEndpoints("plain.cpp", 7, Handle<ErrorStack>(), nullptr).location(), "plain.cpp:7");

    CallError w = ServerError::CmdNotFound("x/srv.cpp", 12, e._stack, StrStrMapInitializer().init("cmd", "op.I.M"));
    EXPECT_EQ(w.errorCode(), "418B01.B01");
    EXPECT_EQ(w.rootCauseCode(), "418B01");
    EXPECT_EQ(w.reason(), "agent-error:request timeout");
    EXPECT_EQ(w._stack->backTrace(true),
              ">>421B01,srv.cpp:12,server-error:cmd not found>>418B01,errors:4695,agent-error:request timeout");
    EXPECT_EQ(w._stack.get(), e._stack.get()); // the wrapper shares the nested stack
    EXPECT_EQ(w.logInfo(0), "418B01");
    EXPECT_EQ(w.logInfo(1), "418B01.B01");
    EXPECT_EQ(w.logInfo(2), "418B01.B01|agent-error:request timeout|errors:4695|cmd:op.I.M");
    EXPECT_EQ(w.logInfo(3), "418B01.B01|" + w._stack->backTrace(true) + "|cmd:op.I.M");

    // Entry code 0 prints no number; long lines are cut to 127 characters.
    Handle<ErrorStack> s = ErrorStack::create(Handle<IputStream>());
    s->append(Error("B03", 0, "r", "loc:1"));
    s->append(Error("B01", 5, std::string(300, 'x').c_str(), "l"));
    std::string full = s->backTrace(false).c_str();
    EXPECT_EQ(full.substr(0, 127), "     5B01 l" + std::string(29, ' ') + " " + std::string(86, 'x'));
    EXPECT_EQ(full.substr(127), "      B03 loc:1" + std::string(25, ' ') + " r\n");
    EXPECT_EQ(s->backTrace(true).substr(0, 9), String(">>5B01,l,").substr(0, 9));

    CallError pv = AgentError::ProcessVer("f", 1, Exception("bad version", "v.cpp:3"), nullptr);
    EXPECT_EQ(pv.errorCode(), "417B01");
    EXPECT_EQ(pv.location(), "v.cpp:3");
}

TEST(CallError, ContextRulesAndTexts)
{
    // The thread's error context is copied only when a stack is given, and never overwrites.
    ObjectAgent::setErrorContext(CallParams::create("id", "from-thread"));
    CallError fresh = AgentError::NoConnection("f", 1, Handle<ErrorStack>(), nullptr);
    EXPECT_TRUE(fresh._context.empty());
    StrStrMapInitializer init;
    init.init("id", "mine").init("n", 3).init("n", 4);
    CallError wrapped = AgentError::ConnectionClosed("f", 2, fresh._stack, init);
    EXPECT_EQ(wrapped._context["id"], "from-thread");
    EXPECT_EQ(wrapped._context["n"], "4");
    ObjectAgent::setErrorContext(Handle<CallParams>());
    wrapped.setContext({{"id", "later"}, {"k", "v"}});
    EXPECT_EQ(wrapped._context["id"], "from-thread");
    EXPECT_EQ(wrapped._context["k"], "v");

    CallError none;
    EXPECT_STREQ(CallException(none).what(), ":");
    none._reason = "why";
    EXPECT_EQ(none.logInfo(2), "why");
    none._location = "here";
    none._context["connection"] = "tcp-link";
    EXPECT_EQ(none.logInfo(0), "why");
    EXPECT_EQ(none.logInfo(1), "why:here");
    EXPECT_EQ(none.logInfo(2), "why:here|connection:tcp-link");
    EXPECT_EQ(none.reason(), "why");

    CallError e = AgentError::RequestTimeout("errors", 4695, Handle<ErrorStack>(),
                                             StrStrMapInitializer().init("connection", String("tcp-link")));
    CallException ex(e);
    EXPECT_STREQ(ex.what(), "418B01|agent-error:request timeout|errors:4695");
    EXPECT_EQ(ex.reason(), "agent-error:request timeout");
    EXPECT_EQ(e.logInfo(2), "418B01|agent-error:request timeout|errors:4695|connection:tcp-link");

    Error last;
    setError(Error("B21", 4022, "already", "x:1"));
    ASSERT_TRUE(getError(last));
    EXPECT_EQ(last._code, 4022);
}

TEST(CallError, ErrorsBlockGoldenBytes)
{
    Handle<OputStream> out = OputStream::create(StreamData);
    EXPECT_TRUE(CallError().writeErrors(out));
    EXPECT_EQ(toHex(bytesOf(out->save())), "0000000000");

    CallError e = AgentError::RequestTimeout("a/b/errors", 4695, Handle<ErrorStack>(),
                                             StrStrMapInitializer().init("connection", "tcp-link"));
    out = OputStream::create(StreamData);
    EXPECT_TRUE(e.writeErrors(out));
    std::string expect = pyHex(
        "stack = b'\\x00' + i32(1) + i32(418) + s(b'B01') + s(b'agent-error:request timeout') + s(b'errors:4695')\n"
        "ctx = b'\\x00' + i32(1) + s(b'connection') + s(b'tcp-link')\n"
        "print((b'\\x00' + i32(2) + s(b'__errors') + s(stack) + s(b'__error_context') + s(ctx)).hex())\n");
    EXPECT_EQ(toHex(bytesOf(out->save())), expect);

    CallError back;
    ASSERT_TRUE(back.readErrors(IputStream::create(out->save())));
    EXPECT_EQ(back.errorCode(), "418B01");
    EXPECT_EQ(back.location(), "errors:4695");
    EXPECT_EQ(back._context["connection"], "tcp-link");

    // Nothing remaining: valid and unchanged.
    Stream onlyType;
    onlyType.putTail(static_cast<unsigned char>(0));
    CallError untouched;
    EXPECT_TRUE(untouched.readErrors(IputStream::create(onlyType)));
    EXPECT_FALSE(untouched._stack);
}

TEST(CallError, ReadErrorsKeepsFirstAndSurvivesDamage)
{
    auto stackBytes = [](int code) {
        Handle<OputStream> s = OputStream::create(StreamData);
        Handle<ErrorStack> st = ErrorStack::create(Handle<IputStream>());
        st->append(Error("B01", code, "r", "l"));
        st->write(s);
        return s->save();
    };
    auto ctxBytes = [](const char* v) {
        Handle<OputStream> s = OputStream::create(StreamData);
        writeStrStrMap(s, {{"k", v}});
        return s->save();
    };
    Handle<OputStream> out = OputStream::create(StreamData);
    out->write(5);
    out->write(String("__errors"));
    out->write(stackBytes(411));
    out->write(String("__errors"));
    out->write(stackBytes(412));
    out->write(String("__error_context"));
    out->write(ctxBytes("first"));
    out->write(String("__error_context"));
    out->write(ctxBytes("second"));
    out->write(String("other"));
    out->write(String("ignored"));
    CallError e;
    ASSERT_TRUE(e.readErrors(IputStream::create(out->save())));
    EXPECT_EQ(e.errorCode(), "411B01");
    EXPECT_EQ(e._context["k"], "first");

    // A damaged stack value leaves the error without a stack; a short block returns false.
    Stream junk;
    junk.putTail(static_cast<unsigned char>(0));
    junk.putTail(7);
    out = OputStream::create(StreamData);
    out->write(1);
    out->write(String("__errors"));
    out->write(junk);
    CallError d;
    EXPECT_TRUE(d.readErrors(IputStream::create(out->save())));
    EXPECT_FALSE(d._stack);
    out = OputStream::create(StreamData);
    out->write(3);
    out->write(String("__errors"));
    CallError t;
    EXPECT_FALSE(t.readErrors(IputStream::create(out->save())));
}

}  // namespace call_error_test
