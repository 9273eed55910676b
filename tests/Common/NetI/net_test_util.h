// Helpers of the network driver tests: a recording receiver, a captured log, a Python peer
// running as a child process, and raw loopback sockets.
#pragma once

#include "Common/NetI/NetDriverI.h"

#include <arpa/inet.h>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <mutex>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <spawn.h>
#include <string>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "tests/support/test_support.h"

extern char** environ;

namespace nettest {

using Common::Handle;
using Common::NetReceiver;
using Common::NetSender;
using Common::String;
using wexo::test::waitFor;

// Records what a connection delivers; optionally echoes, and accepts offered connections.
class Recorder : public NetReceiver {
public:
    void recv(const unsigned char* data, int len) override
    {
        std::lock_guard<std::mutex> g(mu);
        packets.emplace_back(reinterpret_cast<const char*>(data), static_cast<size_t>(len));
        bytes += len;
        if (echo) {
            Handle<NetSender> s = sender;
            if (s) s->send(data, len);
        }
    }
    Handle<NetReceiver> recvConnection(const Handle<NetSender>& s) override
    {
        if (refuse) {
            offered++;
            return Handle<NetReceiver>();
        }
        Handle<Recorder> r = new Recorder;
        r->echo = childEcho.load();
        r->sender = s;
        {
            std::lock_guard<std::mutex> g(mu);
            children.push_back(r);
        }
        // Counted once the child can be taken: tests wait on the count.
        offered++;
        return r.get();
    }
    void onConnReady() override { ready++; }
    void onSendReady() override { sendReady++; }
    void onConnClose() override { closed++; }

    std::vector<std::string> takePackets()
    {
        std::lock_guard<std::mutex> g(mu);
        std::vector<std::string> p;
        p.swap(packets);
        return p;
    }
    size_t packetCount()
    {
        std::lock_guard<std::mutex> g(mu);
        return packets.size();
    }
    long long byteCount()
    {
        std::lock_guard<std::mutex> g(mu);
        return bytes;
    }
    std::vector<Handle<Recorder>> takeChildren()
    {
        std::lock_guard<std::mutex> g(mu);
        return children;
    }

    std::mutex mu;
    std::vector<std::string> packets;
    long long bytes = 0;
    std::vector<Handle<Recorder>> children;
    Handle<NetSender> sender;
    std::atomic<bool> echo{false};
    std::atomic<bool> childEcho{false};
    std::atomic<bool> refuse{false};
    std::atomic<int> offered{0}, ready{0}, sendReady{0}, closed{0};
};

// Collects log records (every module) while it lives. A record being written on another thread
// when the capture ends is finished before the capture goes.
class LogCapture {
public:
    LogCapture() : level_(Common::getLogLevel())
    {
        {
            std::lock_guard<std::mutex> g(gate());
            current() = this;
        }
        Common::setLogLevel(3);
        Common::setLogCallback(&LogCapture::hook);
    }
    ~LogCapture()
    {
        Common::setLogCallback(nullptr);
        Common::setLogLevel(level_);
        std::lock_guard<std::mutex> g(gate());
        current() = nullptr;
    }
    bool contains(const std::string& text)
    {
        std::lock_guard<std::mutex> g(mu);
        for (auto& l : lines)
            if (l.find(text) != std::string::npos) return true;
        return false;
    }
    // True when a record of that level holds the text.
    bool containsAt(int level, const std::string& text)
    {
        std::lock_guard<std::mutex> g(mu);
        for (size_t i = 0; i < lines.size(); ++i)
            if (levels[i] == level && lines[i].find(text) != std::string::npos) return true;
        return false;
    }
    int count(const std::string& text)
    {
        std::lock_guard<std::mutex> g(mu);
        int n = 0;
        for (auto& l : lines)
            if (l.find(text) != std::string::npos) ++n;
        return n;
    }
    std::string dump()
    {
        std::lock_guard<std::mutex> g(mu);
        std::string o;
        for (auto& l : lines) o += l + "\n";
        return o;
    }
    void clear()
    {
        std::lock_guard<std::mutex> g(mu);
        lines.clear();
        levels.clear();
    }

private:
    static LogCapture*& current()
    {
        static LogCapture* c = nullptr;
        return c;
    }
    static std::mutex& gate()
    {
        static std::mutex m;
        return m;
    }
    static void hook(int level, const char*, const String& text)
    {
        std::lock_guard<std::mutex> gg(gate());
        LogCapture* c = current();
        if (!c) return;
        std::lock_guard<std::mutex> g(c->mu);
        c->lines.emplace_back(text.c_str());
        c->levels.push_back(level);
    }
    int level_;
    std::mutex mu;
    std::vector<std::string> lines;
    std::vector<int> levels;
};

// The system's Python (quick to start); "python3" from PATH otherwise.
inline const char* pythonPath() { return access("/usr/bin/python3", X_OK) == 0 ? "/usr/bin/python3" : "python3"; }

// Runs a Python program text with arguments and gives its output.
inline wexo::test::OracleResult runPy(const std::string& program, const std::vector<std::string>& args = {})
{
    std::string cmd = std::string(pythonPath()) + " -c " + wexo::test::shellQuote(program);
    for (const auto& a : args) cmd += " " + wexo::test::shellQuote(a);
    return wexo::test::runOracle(cmd);
}

// A Python program running as a child; its first output line is read at start (a port, say).
class PyChild {
public:
    PyChild(const std::string& program, const std::vector<std::string>& args = {})
    {
        std::vector<std::string> argv = {pythonPath(), "-u", "-c", program};
        argv.insert(argv.end(), args.begin(), args.end());
        start(argv);
    }
    // Any program: argv[0] is looked up on PATH.
    explicit PyChild(const std::vector<std::string>& argv) { start(argv); }

private:
    void start(std::vector<std::string> argv)
    {
        int in[2], out[2];
        if (pipe(in) != 0 || pipe(out) != 0) return;
        posix_spawn_file_actions_t fa;
        posix_spawn_file_actions_init(&fa);
        posix_spawn_file_actions_adddup2(&fa, in[0], 0);
        posix_spawn_file_actions_adddup2(&fa, out[1], 1);
        posix_spawn_file_actions_addclose(&fa, in[1]);
        posix_spawn_file_actions_addclose(&fa, out[0]);
        std::vector<char*> cargv;
        for (auto& a : argv) cargv.push_back(a.data());
        cargv.push_back(nullptr);
        if (posix_spawnp(&pid_, cargv[0], &fa, nullptr, cargv.data(), environ) != 0) pid_ = -1;
        posix_spawn_file_actions_destroy(&fa);
        close(in[0]);
        close(out[1]);
        stdin_ = in[1];
        stdout_ = out[0];
    }

public:
    ~PyChild()
    {
        if (stdin_ >= 0) close(stdin_);
        if (pid_ > 0) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
        if (stdout_ >= 0) close(stdout_);
    }
    // One line of its output (without the line end); "" after 20 s or at its end.
    std::string readLine()
    {
        std::string line;
        for (;;) {
            pollfd p{stdout_, POLLIN, 0};
            if (poll(&p, 1, 20000) <= 0) return line;
            char c;
            if (read(stdout_, &c, 1) != 1 || c == '\n') return line;
            line += c;
        }
    }
    void writeLine(const std::string& s)
    {
        std::string l = s + "\n";
        ssize_t r = write(stdin_, l.data(), l.size());
        (void)r;
    }
    void closeInput()
    {
        if (stdin_ >= 0) close(stdin_);
        stdin_ = -1;
    }
    bool running() const { return pid_ > 0; }

private:
    pid_t pid_ = -1;
    int stdin_ = -1;
    int stdout_ = -1;
};

// A blocking loopback socket of our own (the other end of the driver's sockets).
inline int rawSocket(int type, const char* host, int port, bool connectIt)
{
    bool v6 = std::strchr(host, ':') != nullptr;
    int fd = socket(v6 ? AF_INET6 : AF_INET, type, 0);
    if (fd < 0) return -1;
    sockaddr_storage ss{};
    socklen_t len;
    if (v6) {
        auto* a = reinterpret_cast<sockaddr_in6*>(&ss);
        a->sin6_family = AF_INET6;
        a->sin6_port = htons(static_cast<uint16_t>(port));
        inet_pton(AF_INET6, host, &a->sin6_addr);
        len = sizeof(*a);
    } else {
        auto* a = reinterpret_cast<sockaddr_in*>(&ss);
        a->sin_family = AF_INET;
        a->sin_port = htons(static_cast<uint16_t>(port));
        inet_pton(AF_INET, host, &a->sin_addr);
        len = sizeof(*a);
    }
    int r = connectIt ? connect(fd, reinterpret_cast<sockaddr*>(&ss), len) : bind(fd, reinterpret_cast<sockaddr*>(&ss), len);
    if (r != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

// Reads up to n bytes, waiting at most ms; "" on time-out.
inline std::string rawRead(int fd, size_t n, int ms = 5000)
{
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, ms) <= 0) return std::string();
    std::string s(n, '\0');
    ssize_t r = recv(fd, s.data(), n, 0);
    s.resize(r > 0 ? static_cast<size_t>(r) : 0);
    return s;
}

inline int localPort(const Handle<NetSender>& s)
{
    String host;
    int port = 0;
    s->getLocal(host, port);
    return port;
}

// tinyproxy in the foreground on a free loopback port, with its own configuration file.
struct Tinyproxy {
    explicit Tinyproxy(const std::string& extra = "")
    {
        port = wexo::test::freeLoopbackPort();
        std::string conf = dir.file("tinyproxy.conf");
        wexo::test::writeFile(conf, "Port " + std::to_string(port) +
                                        "\nListen 127.0.0.1\nTimeout 30\nMaxClients 20\nLogLevel Critical\n" + extra);
        proc = std::make_unique<PyChild>(std::vector<std::string>{"tinyproxy", "-d", "-c", conf});
        ready = waitFor([&] {
            int fd = rawSocket(SOCK_STREAM, "127.0.0.1", port, true);
            if (fd < 0) return false;
            close(fd);
            return true;
        });
    }
    wexo::test::TempDir dir;
    int port = 0;
    bool ready = false;
    std::unique_ptr<PyChild> proc;
};


// Moves a fake clock to `ms` and waits until the driver's tick ran at that time and the next
// millisecond (so every timer due by then has been visited).
inline void advanceDriverClock(Common::NetDriverI* driver, wexo::test::FakeClock& clock, int64_t ms)
{
    for (int64_t t : {ms, ms + 1}) {
        clock.setMs(t);
        waitFor([&] { return driver->_lastSchdTicks == static_cast<unsigned>(t); });
    }
}

// A fake clock made current for the tick source while it lives.
struct ClockScope {
    ClockScope()
    {
        clock.makeCurrent();
        Common::setTickSource(&wexo::test::FakeClock::currentNowMs);
    }
    ~ClockScope() { Common::setTickSource(nullptr); }
    wexo::test::FakeClock clock{7000000};
};

// Whether the peer closed a raw socket (end of stream or reset) within ms.
inline bool peerClosed(int fd, int ms = 5000)
{
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, ms) <= 0) return false;
    char c;
    return recv(fd, &c, 1, MSG_PEEK) <= 0;
}

inline void rawSend(int fd, const std::string& s)
{
    size_t off = 0;
    while (off < s.size()) {
        ssize_t r = send(fd, s.data() + off, s.size() - off, MSG_NOSIGNAL);
        if (r <= 0) return;
        off += static_cast<size_t>(r);
    }
}

// A blocking listening socket on 127.0.0.1 with an ephemeral port.
struct RawListener {
    RawListener()
    {
        fd = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof(a));
        ::listen(fd, 16);
        socklen_t len = sizeof(a);
        getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
        port = ntohs(a.sin_port);
    }
    ~RawListener()
    {
        for (int c : accepted) close(c);
        close(fd);
    }
    // The next connection, or -1 after ms.
    int accept(int ms = 5000)
    {
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, ms) <= 0) return -1;
        int c = ::accept(fd, nullptr, nullptr);
        if (c >= 0) accepted.push_back(c);
        return c;
    }
    int fd = -1;
    int port = 0;
    std::vector<int> accepted;
};

// A CA, a server certificate for DNS:localhost signed by it, a second unrelated CA, and the server
// key as PEM, DER and pass-phrase-encrypted PEM.
class Certs {
public:
    Certs()
    {
        std::string d = wexo::test::shellQuote(dir.path());
        std::string ec = " -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes ";
        std::string cmd = "set -e; cd " + d + ";" +
                          "openssl req -x509" + ec + "-subj /CN=TestCA -keyout ca.key -out ca.pem -days 2;" +
                          "openssl req -x509" + ec + "-subj /CN=OtherCA -keyout other.key -out other.pem -days 2;" +
                          "openssl req" + ec + "-subj /CN=localhost -keyout srv.key -out srv.csr;" +
                          "printf 'subjectAltName=DNS:localhost\\n' > ext;" +
                          "openssl x509 -req -in srv.csr -CA ca.pem -CAkey ca.key -CAcreateserial -days 2 "
                          "-extfile ext -out srv.pem;" +
                          "openssl req" + ec + "-subj /CN=localhost -keyout enc.key -out enc.csr;" +
                          "openssl x509 -req -in enc.csr -CA ca.pem -CAkey ca.key -CAcreateserial -days 2 "
                          "-extfile ext -out enc.pem;" +
                          "openssl x509 -in ca.pem -outform DER -out ca.der;" +
                          "openssl x509 -in other.pem -outform DER -out other.der;" +
                          "openssl pkey -in srv.key -outform DER -out srv.key.der;" +
                          "openssl pkey -in srv.key -aes128 -passout pass:s3cret -out srv.key.enc 2>&1;" +
                          // Signed by the CA with `openssl ca`, valid for January 2020 only.
                          "mkdir newcerts; touch index.txt; echo 01 > serial;" +
                          "printf '[ca]\\ndefault_ca=d\\n[d]\\ndir=.\\ndatabase=index.txt\\nnew_certs_dir=newcerts\\n"
                          "serial=serial\\ndefault_md=sha256\\npolicy=p\\ncopy_extensions=copy\\n[p]\\n"
                          "commonName=supplied\\n' > ca.cnf;" +
                          "openssl req" + ec + "-subj /CN=localhost -addext subjectAltName=DNS:localhost "
                          "-keyout exp.key -out exp.csr;" +
                          "openssl ca -batch -config ca.cnf -cert ca.pem -keyfile ca.key -in exp.csr -out exp.pem "
                          "-startdate 20200101000000Z -enddate 20200201000000Z";
        ok = wexo::test::runOracle("(" + cmd + ") >/dev/null 2>&1; echo $?").out == "0\n";
    }
    std::string file(const std::string& n) const { return dir.file(n); }
    String der(const std::string& n) const
    {
        std::string b = wexo::test::readFile(file(n));
        return String(b.data(), static_cast<int>(b.size()));
    }
    wexo::test::TempDir dir;
    bool ok = false;
};

inline Certs& certs()
{
    static Certs c;
    return c;
}

} // namespace nettest
