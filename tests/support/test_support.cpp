/*
 * Gives tests scratch folders, a fake clock, free ports, outside programs and small text and file
 * helpers. The port functions probe by binding and releasing a socket, so their answer holds for a
 * moment and the caller should bind soon. Python programs and the PATH lookup go through
 * runOracle, which forks a shell with pipes on its input and output; texts put into those commands
 * are quoted first. The fake clock is reached from plain functions through one global pointer,
 * guarded by a mutex together with the last time it left behind.
 */
#include "tests/support/test_support.h"

#include <arpa/inet.h>
#include <dirent.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <deque>
#include <mutex>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <stdexcept>
#include <thread>

namespace wexo::test {

namespace fs = std::filesystem;

TempDir::TempDir()
{
    const char* base = std::getenv("TMPDIR");
    std::string tmpl = std::string(base && *base ? base : "/tmp") + "/wexo-test-XXXXXX";
    // mkdtemp writes the chosen suffix into its argument, so it needs a writable, null-terminated
    // copy of the template.
    std::vector<char> buf(tmpl.begin(), tmpl.end());
    buf.push_back('\0');
    if (!mkdtemp(buf.data()))
        throw std::runtime_error("mkdtemp failed");
    path_ = buf.data();
    owner_ = getpid();
}

TempDir::~TempDir()
{
    // A child forked by a test that leaves through exit() runs this for the
    // parent's folders too (a static one's, say), which the parent still uses.
    if (getpid() != owner_)
        return;
    // The error_code form keeps a failed removal from throwing out of the destructor.
    std::error_code ec;
    fs::remove_all(path_, ec);
}

namespace {
// The current clock is read under this lock, so it cannot go while read.
std::mutex g_currentMutex;
FakeClock* g_current = nullptr;
int64_t g_lastMs = 0;
}

FakeClock::~FakeClock()
{
    std::lock_guard<std::mutex> lock(g_currentMutex);
    // A clock that is not the current one goes without touching the shared state, so the newer
    // current clock stays in place.
    if (g_current == this) {
        g_lastMs = nowMs();
        g_current = nullptr;
    }
}

int64_t FakeClock::currentNowMs()
{
    std::lock_guard<std::mutex> lock(g_currentMutex);
    // Before any clock was made current this gives 0; after the current one is destroyed it gives
    // that clock's final time.
    return g_current ? g_current->nowMs() : g_lastMs;
}

void FakeClock::makeCurrent()
{
    std::lock_guard<std::mutex> lock(g_currentMutex);
    g_current = this;
}

namespace {
// Tests a port by binding a socket to it and closing it again before returning. With port 0 the
// kernel picks one, and getsockname puts the pick into `bound`. `addr` is in host byte order.
bool portBindable(int type, uint16_t port, uint16_t* bound, uint32_t addr = INADDR_LOOPBACK)
{
    int fd = socket(AF_INET, type, 0);
    if (fd < 0)
        return false;
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(addr);
    a.sin_port = htons(port);
    socklen_t len = sizeof(a);
    bool ok = bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof(a)) == 0 &&
              getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) == 0;
    close(fd);
    if (ok && bound)
        *bound = ntohs(a.sin_port);
    return ok;
}

// The kernel's ephemeral range, where outgoing connections of parallel tests take their ports.
std::pair<int, int> ephemeralRange()
{
    int lo = 32768, hi = 60999;
    std::ifstream f("/proc/sys/net/ipv4/ip_local_port_range");
    int a = 0, b = 0;
    // The defaults stay when the file is missing or its numbers make no sensible range.
    if (f >> a >> b && a > 0 && b >= a) {
        lo = a;
        hi = b;
    }
    return {lo, hi};
}
} // namespace

int listenLoopbackTcp(uint16_t port, int backlog, bool ipv6)
{
    const int fd = socket(ipv6 ? AF_INET6 : AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return -1;
    int on = 1;
    // Lets a test listen again on a port whose earlier connections still linger in TIME_WAIT.
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof(on));
    int rc;
    if (ipv6) {
        sockaddr_in6 a = {};
        a.sin6_family = AF_INET6;
        a.sin6_port = htons(port);
        a.sin6_addr = in6addr_loopback;
        rc = bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof(a));
    } else {
        sockaddr_in a = {};
        a.sin_family = AF_INET;
        a.sin_port = htons(port);
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        rc = bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof(a));
    }
    if (rc != 0 || listen(fd, backlog) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

uint16_t freeLoopbackPort(bool udp)
{
    // A port outside the ephemeral range: one from inside it, once released, can be taken by any
    // outgoing connection of a test running in parallel before our listener binds it.
    const int type = udp ? SOCK_DGRAM : SOCK_STREAM;
    auto [lo, hi] = ephemeralRange();
    int base = 10000, top = lo - 1;
    // With the range 32768 to 60999 the candidates are 10000 to 32767. If the range began at
    // 10500, only 10000 to 10499 would lie below it, so the ports above its upper end are used
    // instead.
    if (top - base < 1000) {
        base = hi + 1;
        top = 65535;
    }
    static std::atomic<uint32_t> counter{0};
    // The ports handed out lately: a caller binds its port after asking, often after asking
    // for the next one too, and a port still free is free to give out again.
    static std::mutex recentLock;
    static std::deque<uint16_t> recent;
    // This and `hand` touch the shared list without locking, so they may run only while recentLock
    // is held.
    auto handedOut = [](uint16_t port) {
        return std::find(recent.begin(), recent.end(), port) != recent.end();
    };
    auto hand = [](uint16_t port) {
        recent.push_back(port);
        // The oldest entry drops out past 1024, after which that port may be given out again.
        if (recent.size() > 1024)
            recent.pop_front();
    };
    std::lock_guard<std::mutex> lock(recentLock);
    // Mixing in the process id makes test processes started at the same moment try different
    // ports.
    uint32_t seed = uint32_t(getpid()) * 2654435761u ^
                    uint32_t(std::chrono::steady_clock::now().time_since_epoch().count());
    if (top > base) {
        for (int i = 0; i < 200; i++) {
            seed = seed * 1103515245u + 12345u + counter.fetch_add(1);
            // The low 8 bits are dropped because they vary least in this kind of generator. For
            // 10000 to 32767 the remainder is taken by 22768, so both ends can come up.
            uint16_t port = uint16_t(base + int((seed >> 8) % uint32_t(top - base + 1)));
            if (!udp) {
                if (!handedOut(port) && portBindable(type, port, nullptr)) {
                    hand(port);
                    return port;
                }
                continue;
            }
            // A UDP port is an RTP port: even, with its RTCP port beside it, free on every
            // address, since a receiver may bind both on the wildcard address.
            port &= 0xFFFE;
            // The upper neighbour must fit too: a draw of 32767 is rounded down to 32766, and its
            // partner 32767 is still within the top.
            if (port + 1 <= top && !handedOut(port) && !handedOut(uint16_t(port + 1)) &&
                portBindable(type, port, nullptr, INADDR_ANY) &&
                portBindable(type, uint16_t(port + 1), nullptr, INADDR_ANY)) {
                hand(port);
                hand(uint16_t(port + 1));
                return port;
            }
        }
    }
    // Reached when no candidate passed: the kernel picks a port, and 0 comes back if even that
    // bind fails.
    uint16_t port = 0;
    portBindable(type, 0, &port);
    return port;
}

std::string freeLoopbackBlock(uint16_t udpPort)
{
    std::mt19937 rng(static_cast<uint32_t>(getpid()) * 2654435761u ^
                     static_cast<uint32_t>(std::chrono::steady_clock::now().time_since_epoch().count()));
    for (int attempt = 0; attempt < 200; ++attempt) {
        // Both octets run from 1 to 254, leaving out 0 and 255.
        int r = 1 + static_cast<int>(rng() % 254), s = 1 + static_cast<int>(rng() % 254);
        bool free = true;
        for (int host = 2; host <= 9 && free; ++host) {
            int fd = socket(AF_INET, SOCK_DGRAM, 0);
            if (fd < 0) return {};
            sockaddr_in a{};
            a.sin_family = AF_INET;
            a.sin_addr.s_addr = htonl((127u << 24) | (uint32_t(r) << 16) | (uint32_t(s) << 8) | uint32_t(host));
            a.sin_port = htons(udpPort);
            free = bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof(a)) == 0;
            close(fd);
        }
        if (free) return "127." + std::to_string(r) + "." + std::to_string(s);
    }
    // An empty text tells the caller that 200 random blocks each had a taken address.
    return {};
}

std::vector<std::vector<std::string>> tsharkRtpStreamRows(const std::string& out)
{
    std::vector<std::vector<std::string>> rows;
    std::istringstream lines(out);
    for (std::string line; std::getline(lines, line);) {
        std::istringstream cells(line);
        std::vector<std::string> row;
        for (std::string cell; cells >> cell;)
            row.push_back(cell);
        if (row.size() > 16)
            rows.push_back(std::move(row));
    }
    return rows;
}

OracleResult runOracle(const std::string& command, const std::string& input)
{
    OracleResult r;
    int in[2], out[2];
    if (pipe(in) != 0)
        return r;
    if (pipe(out) != 0) {
        close(in[0]);
        close(in[1]);
        return r;
    }
    pid_t pid = fork();
    if (pid < 0) {
        close(in[0]); close(in[1]); close(out[0]); close(out[1]);
        return r;
    }
    if (pid == 0) {
        dup2(in[0], 0);
        dup2(out[1], 1);
        // The child must drop its copies of the pipe ends, above all the write end of its own
        // input, or it would never see that input end.
        close(in[0]); close(in[1]); close(out[0]); close(out[1]);
        execl("/bin/sh", "sh", "-c", command.c_str(), static_cast<char*>(nullptr));
        // Reached only if the shell could not be started. _exit leaves without running the exit
        // handlers and static destructors copied from the parent.
        _exit(127);
    }
    close(in[0]);
    // While the parent held this write end open, the read loop below would never reach end of
    // file.
    close(out[1]);
    // Feed stdin from a thread so a large output cannot dead-lock the pipes.
    std::thread feeder([fd = in[1], &input] {
        size_t off = 0;
        while (off < input.size()) {
            ssize_t n = write(fd, input.data() + off, input.size() - off);
            if (n < 0) {
                if (errno == EINTR)
                    continue;
                break;
            }
            off += static_cast<size_t>(n);
        }
        // Closing gives the program its end of input; one that reads to the end, such as a filter,
        // would otherwise wait forever.
        close(fd);
    });
    char buf[65536];
    for (;;) {
        ssize_t n = read(out[0], buf, sizeof(buf));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        r.out.append(buf, static_cast<size_t>(n));
    }
    close(out[0]);
    feeder.join();
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    // A program ended by a signal gives -1, and a command the shell cannot find gives the shell's
    // 127.
    r.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return r;
}

std::string shellQuote(const std::string& s)
{
    std::string q = "'";
    for (char c : s) {
        // A single quote cannot stand inside single quotes, so the text is closed, an escaped
        // quote added and the text reopened: it's becomes 'it'\''s'.
        if (c == '\'')
            q += "'\\''";
        else
            q += c;
    }
    q += "'";
    return q;
}

OracleResult runPython(const std::string& program, const std::vector<std::string>& args,
                       const std::string& input)
{
    // Debian's interpreter, where the package list installs the oracles' modules.
    std::string cmd = "/usr/bin/python3 -c " + shellQuote(program);
    for (const auto& a : args)
        cmd += " " + shellQuote(a);
    return runOracle(cmd, input);
}

std::string sourceDir()
{
    const char* e = std::getenv("WEXO_SOURCE_DIR");
    return e ? e : WEXO_SOURCE_DIR_DEFAULT;
}

std::string binaryDir()
{
    const char* e = std::getenv("WEXO_BINARY_DIR");
    return e ? e : WEXO_BINARY_DIR_DEFAULT;
}

std::string readFile(const std::string& path)
{
    std::ifstream f(path, std::ios::binary);
    std::ostringstream ss;
    ss << f.rdbuf();
    return ss.str();
}

std::string asciiLower(std::string s)
{
    for (char& c : s)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    return s;
}

std::string trimBlanks(const std::string& s)
{
    const size_t b = s.find_first_not_of(" \t\r");
    const size_t e = s.find_last_not_of(" \t\r");
    // For " a b\r" the first kept index is 1 and the last 3, so three characters, "a b", remain. A
    // text of blanks alone has no first index and gives "".
    return b == std::string::npos ? std::string() : s.substr(b, e - b + 1);
}

bool writeFile(const std::string& path, const std::string& data)
{
    std::ofstream f(path, std::ios::binary | std::ios::trunc);
    f.write(data.data(), static_cast<std::streamsize>(data.size()));
    return static_cast<bool>(f);
}

ZoneScope::ZoneScope(const char* zone)
{
    const char* old = getenv("TZ");
    // Remembered apart from the value, so that an unset TZ is unset again later and not left as an
    // empty one.
    had_ = old != nullptr;
    if (old)
        saved_ = old;
    setenv("TZ", zone, 1);
    // The C library keeps its own zone state, which follows the environment only once tzset has
    // run.
    tzset();
}

ZoneScope::~ZoneScope()
{
    if (had_)
        setenv("TZ", saved_.c_str(), 1);
    else
        unsetenv("TZ");
    tzset();
}

bool haveProgram(const std::string& program)
{
    return runOracle("command -v " + shellQuote(program) + " >/dev/null 2>&1").exitCode == 0;
}

std::string toHex(const std::string& bytes)
{
    static const char k[] = "0123456789abcdef";
    std::string out;
    out.reserve(bytes.size() * 2);
    // Taken as unsigned, since a negative char would give a negative index after the shift. The
    // byte 0xAB gives indexes 10 and 11, so "ab".
    for (unsigned char c : bytes) {
        out += k[c >> 4];
        out += k[c & 15];
    }
    return out;
}

int threadCount()
{
    // ThreadSanitizer starts a thread of its own with the process's first
    // thread: started here, it is in the figure a test takes before its own.
    static const bool helperStarted = [] {
        std::thread([] {}).join();
        return true;
    }();
    (void)helperStarted;
    int n = 0;
    if (DIR* d = opendir("/proc/self/task")) {
        // Threads appear as numbered entries; skipping names that begin with a dot leaves out "."
        // and "..". The count is 0 if the folder cannot be opened.
        while (dirent* e = readdir(d))
            n += e->d_name[0] != '.';
        closedir(d);
    }
    return n;
}

} // namespace wexo::test
