// Two overlay processes as the cloud session starts them (build/tools/wexo-router-peer: an
// application "Client" whose driver is a router client, started from the router object id
// alone) and the test router as a third (build/tools/wexo-test-router): B calls A's adapter on
// "svarc" by overlay host 10,000 times while the router stops and starts again on its port.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <vector>

#include "tests/support/router/test_router.h"
#include "tests/support/test_support.h"

namespace router_process_test {

namespace {

// A child with a pipe on its standard input (closing it stops the peer) and one on its output.
class Child {
public:
    // Its standard error goes to the file errLog.
    Child(const std::vector<std::string>& args, const std::string& errLog)
    {
        const int err = open(errLog.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        int in[2], out[2];
        if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0) return;
        _pid = fork();
        if (_pid == 0) {
            dup2(in[0], 0);
            dup2(out[1], 1);
            if (err >= 0) dup2(err, 2);
            std::vector<char*> argv;
            for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
            argv.push_back(nullptr);
            execv(argv[0], argv.data());
            _exit(127);
        }
        if (err >= 0) close(err);
        close(in[0]);
        close(out[1]);
        _in = in[1];
        _out = out[0];
    }
    ~Child()
    {
        if (_pid > 0) kill(_pid, SIGKILL);
        exitStatus(5000);
        if (_out >= 0) close(_out);
    }
    // The rest of the first output line that starts with prefix, waiting for more output up to
    // ms; "" when none came.
    std::string line(const std::string& prefix, int ms)
    {
        auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
        for (size_t seen = 0;;) {
            for (; seen < _lines.size(); ++seen)
                if (_lines[seen].rfind(prefix, 0) == 0) return _lines[seen].substr(prefix.size());
            if (!readSome(end)) return "";
        }
    }
    // The next output line not yet handed out by next(), waiting for more output up to ms;
    // false when none came in time or the output ended.
    bool next(std::string& out, int ms)
    {
        auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
        while (_next >= _lines.size())
            if (!readSome(end)) return false;
        out = _lines[_next++];
        return true;
    }
    // True when a line starting with prefix has come so far.
    bool has(const std::string& prefix)
    {
        line(prefix, 0);
        for (const std::string& l : _lines)
            if (l.rfind(prefix, 0) == 0) return true;
        return false;
    }
    // Closes its input and waits for its exit; its status, -1 when it did not exit in time.
    int exitStatus(int ms)
    {
        if (_in >= 0) {
            close(_in);
            _in = -1;
        }
        if (_pid <= 0) return _status;
        int st = 0;
        if (!wexo::test::waitFor([&] { return waitpid(_pid, &st, WNOHANG) == _pid; }, ms)) return -1;
        _pid = -1;
        _status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
        return _status;
    }

private:
    // Reads what output comes before end; false when none came in time or the output ended.
    bool readSome(std::chrono::steady_clock::time_point end)
    {
        const int left = static_cast<int>(
            std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now()).count());
        pollfd p{_out, POLLIN, 0};
        if (_out < 0 || left <= 0 || poll(&p, 1, left) <= 0) return false;
        char buf[256];
        const ssize_t n = read(_out, buf, sizeof buf);
        if (n <= 0) return false;
        _buffer.append(buf, static_cast<size_t>(n));
        for (size_t nl; (nl = _buffer.find('\n')) != std::string::npos; _buffer.erase(0, nl + 1))
            _lines.push_back(_buffer.substr(0, nl));
        return true;
    }

    pid_t _pid = -1;
    int _in = -1, _out = -1, _status = -1;
    size_t _next = 0;
    std::string _buffer;
    std::vector<std::string> _lines;
};

// Waits for a caller's "calls N" line while its calls go on. Each of its lines ("progress K"
// every 1,000 calls, "resumed I" after a failed call) restarts the stall limit, so that a slow
// machine only makes the wait longer, while a hang, a stuck caller or calls that never resume
// fail within stallMs of the last sign of life. "" when all the calls came through in order,
// else what went wrong.
std::string waitForCalls(Child& caller, int total, int stallMs)
{
    int progress = 0;
    for (std::string l;;) {
        if (!caller.next(l, stallMs))
            return "no line within " + std::to_string(stallMs) + " ms (or the output ended) after " +
                   std::to_string(progress) + " calls";
        if (l.rfind("progress ", 0) == 0) {
            if (l != "progress " + std::to_string(progress + 1000)) return "unexpected line: " + l;
            progress += 1000;
        } else if (l.rfind("calls ", 0) == 0) {
            if (l == "calls " + std::to_string(total) && progress == total / 1000 * 1000) return "";
            return "\"" + l + "\" after " + std::to_string(progress) + " calls";
        } else if (l.rfind("resumed ", 0) != 0) {
            return "unexpected line: " + l;
        }
    }
}

// The wait against callers that hang, give up, skip or end early: each fails with the count
// reached, and only the complete run passes.
TEST(RouterProcesses, TheCallWaitFailsWhenTheCallerStallsOrEndsEarly)
{
    struct Case {
        const char* script;
        const char* lastLine;  // read before the wait starts, so the stall limit can be short
        const char* expected;  // "" or a part of the failure
    } cases[] = {
        {"printf 'progress 1000\\nresumed 1500\\nprogress 2000\\ncalls 2000\\n'", "calls ", ""},
        {"printf 'progress 1000\\n'; exec cat", "progress ", "after 1000 calls"},
        {"printf 'progress 1000\\n'; exit 1", "progress ", "after 1000 calls"},
        {"printf 'progress 1000\\nprogress 3000\\ncalls 2000\\n'", "calls ", "unexpected line: progress 3000"},
        {"printf 'progress 1000\\ncalls 2000\\n'", "calls ", "\"calls 2000\" after 1000 calls"},
    };
    wexo::test::TempDir dir;
    for (const Case& c : cases) {
        Child caller({"/bin/sh", "-c", c.script}, dir.file("err"));
        ASSERT_NE(caller.line(c.lastLine, 60000), "") << c.script;
        const std::string result = waitForCalls(caller, 2000, 200);
        if (*c.expected == 0)
            EXPECT_EQ(result, "") << c.script;
        else
            EXPECT_NE(result.find(c.expected), std::string::npos) << c.script << ": " << result;
    }
}

TEST(RouterProcesses, CallsOverTheOverlayResumeAfterTheRouterRestarts)
{
    const std::string tools = wexo::test::binaryDir() + "/tools/";
    const int port = wexo::test::freeLoopbackPort(true);
    const std::string ep = "udp -h 127.0.0.1 -p " + std::to_string(port);
    // The router's load answer names the router itself.
    const std::string config = "routerId=7\nlisten=udp:" + std::to_string(port) + "\nclientConnections=1\nroute=7 " +
                               ep + "\ndeadline=300\n";
    wexo::test::TestRouterProcess router;
    ASSERT_TRUE(router.start(tools + "wexo-test-router", config));
    const std::string oid = "Router:" + ep;

    wexo::test::TempDir dir;
    Child a({tools + "wexo-router-peer", "serve", oid}, dir.file("a.err"));
    const std::string hostA = a.line("ready ", 30000);
    ASSERT_EQ(hostA.rfind("7.", 0), 0u) << hostA << wexo::test::readFile(dir.file("a.err"));
    Child b({tools + "wexo-router-peer", "call", oid, hostA, "10000"}, dir.file("b.err"));
    ASSERT_EQ(b.line("progress ", 60000), "1000");
    // The router goes while B's calls run and comes back on its port; the clients register
    // again (each asks for its id, so A's host stays) and B's calls go on.
    ASSERT_EQ(router.stop(), 0);
    ASSERT_FALSE(b.has("calls "));
    ASSERT_TRUE(router.start(tools + "wexo-test-router", config));
    // A fixed amount of work: the wait is on B's progress (a line every 1,000 calls), not on
    // one total, so a loaded machine only makes it longer; B not resuming after the restart,
    // or stuck, fails within the stall limit (B itself gives up on a call after 60 s).
    EXPECT_EQ(waitForCalls(b, 10000, 60000), "");
    // Its reason comes once it gives up.
    EXPECT_EQ(b.exitStatus(10000), 0) << wexo::test::readFile(dir.file("b.err"));
    EXPECT_EQ(a.exitStatus(10000), 0);
    EXPECT_EQ(router.stop(), 0);
}

} // namespace

} // namespace router_process_test
