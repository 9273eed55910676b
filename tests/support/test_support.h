// Helpers shared by every test executable.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

namespace wexo::test {

// A fresh folder under $TMPDIR, removed with everything in it on destruction.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::string& path() const { return path_; }
    std::string file(const std::string& name) const { return path_ + "/" + name; }

private:
    std::string path_;
    int owner_; // the process that made it: a forked child leaves it alone
};

// Sets $TZ (and tzset) while it lives, then restores the process's own.
class ZoneScope {
public:
    explicit ZoneScope(const char* zone);
    ~ZoneScope();
    ZoneScope(const ZoneScope&) = delete;
    ZoneScope& operator=(const ZoneScope&) = delete;

private:
    bool had_ = false;
    std::string saved_;
};

class ClockDrive;

// A settable monotonic clock for code that takes an injectable time source.
// now() returns milliseconds; tests advance it instead of sleeping.
class FakeClock {
public:
    explicit FakeClock(int64_t startMs = 1000) : ms_(startMs) {}
    // A current clock that goes leaves its last time to later readers: a
    // thread still running reads a stopped clock, not freed memory.
    ~FakeClock();
    FakeClock(const FakeClock&) = delete;
    FakeClock& operator=(const FakeClock&) = delete;
    int64_t nowMs() const { return ms_.load(); }
    void advanceMs(int64_t d) { ms_.fetch_add(d); }
    void setMs(int64_t v) { ms_.store(v); }
    // Plain function form for C-style hooks: reads the clock last made current.
    static int64_t currentNowMs();
    void makeCurrent();
    // Makes this clock current and drives from it, until the returned drive
    // goes, every clock slot of the SDK together: the platform's monotonic
    // clock (and so fenra_time), Common's tick source and, when the OS layer's
    // environment exists, its Zos_Time, epoch and high-resolution time slots.
    // The drive puts the earlier sources back. Defined in the library
    // wexo_test_clock (tests/support/clock_drive.h).
    ClockDrive driveAll();

private:
    std::atomic<int64_t> ms_;
};

// A port on 127.0.0.1 that was free a moment ago (bound, read, released). A UDP one is even
// and was free on every address together with the port after it (an RTP and RTCP pair).
uint16_t freeLoopbackPort(bool udp = false);

// A TCP socket listening on 127.0.0.1 (or ::1) at `port`, close-on-exec with
// SO_REUSEADDR; -1 when it cannot bind or listen.
int listenLoopbackTcp(uint16_t port, int backlog, bool ipv6 = false);

// A loopback block "127.R.S" of random R and S whose hosts .2 to .9 were free a moment ago on the
// given UDP port (a fixed port such as STUN's 3478: each test then runs its servers and peers on
// its own block's addresses).
std::string freeLoopbackBlock(uint16_t udpPort);

// Result of running an outside program ("oracle") through /bin/sh.
struct OracleResult {
    int exitCode = -1;   // exit status, or -1 when it could not run or was killed
    std::string out;     // its standard output
};

// Runs `command` with /bin/sh -c, feeds `input` on its standard input and
// collects standard output. Standard error goes to the test's own.
OracleResult runOracle(const std::string& command, const std::string& input = {});

// The stream rows of tshark's "-z rtp,streams" table, each split at blanks
// (... SSRC, payload, packets, lost, (percent), 3 deltas, 3 jitters): the
// rows of 17 cells or more.
std::vector<std::vector<std::string>> tsharkRtpStreamRows(const std::string& out);

// Runs a Python 3 program text (`-c`) with arguments, as runOracle does.
OracleResult runPython(const std::string& program, const std::vector<std::string>& args = {},
                       const std::string& input = {});

// Quotes a text for the shell.
std::string shellQuote(const std::string& s);

// The repository's root and the build folder (from the environment CTest sets,
// falling back to the folders known at build time).
std::string sourceDir();
std::string binaryDir();

// Reads and writes whole files; readFile returns "" for a missing file.
std::string readFile(const std::string& path);
bool writeFile(const std::string& path, const std::string& data);

// The text with A-Z made a-z, and the text without its leading and trailing blanks (space, tab,
// CR): for names and values of the HTTP headers the test servers read.
std::string asciiLower(std::string s);
std::string trimBlanks(const std::string& s);

// Lowercase hex digits of every byte ("" for an empty text).
std::string toHex(const std::string& bytes);

// True when `program` is found on PATH.
bool haveProgram(const std::string& program);

// Polls `done` every millisecond until it holds or `ms` pass; true when it held.
template <typename P>
bool waitFor(P done, int ms = 10000)
{
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (!done()) {
        if (std::chrono::steady_clock::now() > end)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

// Threads of this process now (entries of /proc/self/task).
int threadCount();

} // namespace wexo::test
