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
            const int left = static_cast<int>(
                std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now()).count());
            pollfd p{_out, POLLIN, 0};
            if (_out < 0 || left <= 0 || poll(&p, 1, left) <= 0) return "";
            char buf[256];
            const ssize_t n = read(_out, buf, sizeof buf);
            if (n <= 0) return "";
            _buffer.append(buf, static_cast<size_t>(n));
            for (size_t nl; (nl = _buffer.find('\n')) != std::string::npos; _buffer.erase(0, nl + 1))
                _lines.push_back(_buffer.substr(0, nl));
        }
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
    pid_t _pid = -1;
    int _in = -1, _out = -1, _status = -1;
    std::string _buffer;
    std::vector<std::string> _lines;
};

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
    EXPECT_EQ(b.line("calls ", 120000), "10000") << wexo::test::readFile(dir.file("b.err"));
    EXPECT_EQ(b.exitStatus(10000), 0);
    EXPECT_EQ(a.exitStatus(10000), 0);
    EXPECT_EQ(router.stop(), 0);
}

} // namespace

} // namespace router_process_test
