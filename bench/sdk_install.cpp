// The installed SDK against the build tree, paired legs in one run:
// - BM_SdkDlopenPaired: dlopen(RTLD_NOW) of the installed libwexo.so against the build tree's,
//   each in a child forked for it (a loaded copy would serve the next open), timed in the child
//   around the call alone;
// - BM_SdkLoginJoinPaired: examples/c-join (built with pkg-config against the installed tree)
//   against wexo-sdk-client at one `wexo-cloud serve --router`: from the process's start to its
//   join-ok (the example's "ZizConfJoinOkNotification" line, the client's "joined" line), each
//   run with its own account (the client's device account is the machine's) and room; each
//   leaves and logs out before the next starts.
// The tree is installed once per run into a temporary folder (cmake --install of this build).
#include "bench/paired_legs.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

extern char **environ;

namespace sdk_install_bench {

namespace fs = std::filesystem;

double monoSeconds()
{
    timespec t{};
    clock_gettime(CLOCK_MONOTONIC, &t);
    return double(t.tv_sec) + double(t.tv_nsec) * 1e-9;
}

// The seconds the legs measured so far: the paired runner reads the measured spans as its clock.
double g_measured = 0;
double measuredClock() { return g_measured; }

struct Tree {
    std::string dir, sdk, example, error;
    Tree()
    {
        char tmpl[] = "/tmp/wexo-sdk-bench-XXXXXX";
        if (!mkdtemp(tmpl)) {
            error = "no temporary folder";
            return;
        }
        dir = tmpl;
        sdk = dir + "/sdk";
        example = dir + "/join";
        const std::string install = "cmake --install '" WEXO_BUILD_DIR "' --prefix '" + sdk + "' > /dev/null";
        const std::string build = "cc -O2 -o '" + example + "' '" WEXO_SOURCE_DIR "/examples/c-join/join.c' -pthread "
                                  "$(PKG_CONFIG_PATH='" + sdk + "/lib/pkgconfig' pkg-config --cflags --libs wexo)";
        if (std::system(install.c_str()) != 0)
            error = "cmake --install failed";
        else if (std::system(build.c_str()) != 0)
            error = "the example does not build";
    }
    ~Tree()
    {
        std::error_code ec;
        if (!dir.empty())
            fs::remove_all(dir, ec);
    }
};

Tree &tree()
{
    static Tree t;
    return t;
}

// dlopen in a forked child; the seconds the call took, or a negative value on failure.
double timedDlopen(const std::string &path)
{
    int p[2];
    if (pipe(p) != 0)
        return -1;
    const pid_t pid = fork();
    if (pid == 0) {
        close(p[0]);
        const double t0 = monoSeconds();
        void *h = dlopen(path.c_str(), RTLD_NOW);
        double spent = monoSeconds() - t0;
        if (!h || !dlsym(h, "wexo_version"))
            spent = -1;
        if (write(p[1], &spent, sizeof spent) != sizeof spent)
            _exit(1);
        _exit(0);
    }
    close(p[1]);
    double spent = -1;
    if (pid < 0 || read(p[0], &spent, sizeof spent) != sizeof spent)
        spent = -1;
    close(p[0]);
    int status = 0;
    if (pid > 0)
        waitpid(pid, &status, 0);
    return spent;
}

void BM_SdkDlopenPaired(benchmark::State &state)
{
    Tree &t = tree();
    if (!t.error.empty()) {
        state.SkipWithError(t.error.c_str());
        return;
    }
    const std::string installed = t.sdk + "/lib/libwexo.so";
    const std::string built = WEXO_BUILD_DIR "/libwexo.so";
    const int block = 3;
    auto leg = [&](const std::string &path) {
        for (int i = 0; i < block; ++i) {
            const double s = timedDlopen(path);
            if (s < 0)
                return false;
            g_measured += s;
        }
        return true;
    };
    wexo::bench::PinnedToOneCpu pin;
    wexo::bench::runPairedLegs(
        state, 2, 21, measuredClock, [&] { return leg(installed); }, [&] { return leg(built); },
        "dlopen failed", "installed_ms", "build_tree_ms", 1e3 / block);
}
BENCHMARK(BM_SdkDlopenPaired)->Iterations(1)->Unit(benchmark::kMillisecond);

// A child with its standard input and output on pipes.
struct Child {
    pid_t pid = -1;
    int in = -1, out = -1;
    std::string pending;

    std::string errFile = "/dev/null";
    std::string seen; // every line read, for a failure's report

    bool start(const std::vector<std::string> &args, const char *libPath)
    {
        int i[2], o[2];
        if (pipe2(i, O_CLOEXEC) != 0 || pipe2(o, O_CLOEXEC) != 0)
            return false;
        posix_spawn_file_actions_t fa;
        posix_spawn_file_actions_init(&fa);
        posix_spawn_file_actions_adddup2(&fa, i[0], 0);
        posix_spawn_file_actions_adddup2(&fa, o[1], 1);
        posix_spawn_file_actions_addopen(&fa, 2, errFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        std::vector<std::string> env;
        for (char **e = environ; *e; ++e)
            if (std::strncmp(*e, "LD_LIBRARY_PATH=", 16) != 0)
                env.emplace_back(*e);
        if (libPath)
            env.push_back(std::string("LD_LIBRARY_PATH=") + libPath);
        std::vector<char *> argv, envp;
        for (const std::string &a : args)
            argv.push_back(const_cast<char *>(a.c_str()));
        argv.push_back(nullptr);
        for (std::string &e : env)
            envp.push_back(e.data());
        envp.push_back(nullptr);
        const int rc = posix_spawn(&pid, argv[0], &fa, nullptr, argv.data(), envp.data());
        posix_spawn_file_actions_destroy(&fa);
        close(i[0]);
        close(o[1]);
        in = i[1];
        out = o[0];
        return rc == 0;
    }
    // Reads lines until one holds `what` (kept in `line`), within `seconds`.
    bool waitFor(const char *what, double seconds, std::string *line = nullptr)
    {
        const double end = monoSeconds() + seconds;
        for (;;) {
            size_t nl;
            while ((nl = pending.find('\n')) != std::string::npos) {
                const std::string got = pending.substr(0, nl);
                pending.erase(0, nl + 1);
                seen += got + "\n";
                if (got.find(what) != std::string::npos) {
                    if (line)
                        *line = got;
                    return true;
                }
            }
            const double left = end - monoSeconds();
            if (left <= 0)
                return false;
            pollfd p{out, POLLIN, 0};
            if (poll(&p, 1, int(left * 1000) + 1) <= 0)
                continue;
            char buf[4096];
            const ssize_t n = read(out, buf, sizeof buf);
            if (n <= 0)
                return false;
            pending.append(buf, size_t(n));
        }
    }
    void write(const std::string &text)
    {
        if (::write(in, text.data(), text.size()) < 0)
            return;
    }
    void closeInput()
    {
        if (in >= 0)
            close(in);
        in = -1;
    }
    int finish(bool kill)
    {
        closeInput();
        if (pid > 0 && kill)
            ::kill(pid, SIGKILL);
        int status = 0;
        if (pid > 0)
            waitpid(pid, &status, 0);
        if (out >= 0)
            close(out);
        pid = -1;
        out = -1;
        return status;
    }
    ~Child() { finish(true); }
};

// Why a leg failed, on standard error with the tail of the child's.
bool legFailed(const char *leg, const char *what, const Child &c)
{
    std::fprintf(stderr, "%s: %s\n%s", leg, what, c.seen.c_str());
    const std::string tail = "tail -5 '" + c.errFile + "' >&2";
    if (std::system(tail.c_str()) != 0)
        std::fprintf(stderr, "(no output)\n");
    return false;
}

std::string field(const std::string &json, const std::string &key)
{
    const std::string k = "\"" + key + "\":\"";
    const size_t at = json.find(k);
    if (at == std::string::npos)
        return "";
    const size_t end = json.find('"', at + k.size());
    return end == std::string::npos ? "" : json.substr(at + k.size(), end - at - k.size());
}

void BM_SdkLoginJoinPaired(benchmark::State &state)
{
    Tree &t = tree();
    if (!t.error.empty()) {
        state.SkipWithError(t.error.c_str());
        return;
    }
    const int runs = 22;
    std::string accounts;
    for (int i = 0; i < runs + 2; ++i)
        accounts += std::string(i ? "," : "") + "{\"name\":\"u" + std::to_string(i) + "\",\"password\":\"pw-" +
                    std::to_string(i) + "\"}";
    // The service refuses joins of rooms it does not hold; both clients send the conference
    // layer's default room password.
    std::string rooms;
    for (int i = 0; i < runs + 2; ++i)
        rooms += " --room ex-room-" + std::to_string(i) + " --room sdk-room-" + std::to_string(i);
    const std::string config = t.dir + "/cloud.json";
    if (FILE *f = std::fopen(config.c_str(), "w")) {
        std::fprintf(f, "{\"deadline\":600,\"accounts\":[%s]}\n", accounts.c_str());
        std::fclose(f);
    }
    // The service's output goes to a file: a pipe nobody reads would stall it once full.
    const std::string serveOut = t.dir + "/serve.out";
    Child serve;
    std::string line;
    if (!serve.start({"/bin/sh", "-c", "exec '" + t.sdk + "/bin/wexo-cloud' serve --router" + rooms + " --config '" + config +
                                           "' > '" + serveOut + "' 2> /dev/null"},
                     nullptr)) {
        state.SkipWithError("no wexo-cloud serve");
        return;
    }
    for (int i = 0; i < 600 && line.find("\"router\"") == std::string::npos; ++i) {
        usleep(50 * 1000);
        if (FILE *f = std::fopen(serveOut.c_str(), "r")) {
            char buf[8192];
            if (std::fgets(buf, sizeof buf, f))
                line = buf;
            std::fclose(f);
        }
    }
    const std::string router = field(line, "router"), appKey = field(line, "appKey");
    // "Router:udp -h HOST -p PORT" as the client takes it: HOST:PORT.
    const size_t h = router.find("-h "), p = router.find(" -p ");
    if (h == std::string::npos || p == std::string::npos || appKey.empty()) {
        state.SkipWithError("no router in the service's line");
        return;
    }
    const std::string hostPort = router.substr(h + 3, p - h - 3) + ":" + router.substr(p + 4);
    int n = 0;
    auto example = [&] {
        const int i = n++;
        Child c;
        c.errFile = t.dir + "/example.err";
        const double t0 = monoSeconds();
        if (!c.start({t.example, router, appKey, "u" + std::to_string(i), "ex-room-" + std::to_string(i)},
                     (t.sdk + "/lib").c_str()))
            return legFailed("example", "not started", c);
        c.write("pw-" + std::to_string(i) + "\n");
        c.closeInput();
        if (!c.waitFor("ZizConfJoinOkNotification", 60))
            return legFailed("example", "no join-ok", c);
        g_measured += monoSeconds() - t0;
        if (!c.waitFor("ZizCliServerDidLogoutNotification", 60))
            return legFailed("example", "no logout", c);
        return c.finish(false) == 0 || legFailed("example", "failed", c);
    };
    auto client = [&] {
        const int i = n++;
        const std::string name = "c" + std::to_string(i);
        Child c;
        c.errFile = t.dir + "/client.err";
        const double t0 = monoSeconds();
        if (!c.start({WEXO_BUILD_DIR "/tools/wexo-sdk-client", "--name", name, "--peer", "nobody", "--service", hostPort,
                      "--room", "sdk-room-" + std::to_string(i), "--out", t.dir + "/" + name, "--seconds", "1"},
                     nullptr))
            return legFailed("wexo-sdk-client", "not started", c);
        c.closeInput();
        if (!c.waitFor(": joined", 60)) {
            const std::string log = "tail -8 '" + t.dir + "/" + name + "/client.log' >&2";
            if (std::system(log.c_str()) != 0)
                std::fprintf(stderr, "(no client.log)\n");
            return legFailed("wexo-sdk-client", "no joined line", c);
        }
        g_measured += monoSeconds() - t0;
        // Its second of media, leave and logout are not measured; killed, it would leave its
        // device account's session behind for the next one. Without a peer it ends with 1.
        c.finish(false);
        return true;
    };
    wexo::bench::runPairedLegs(state, 1, runs / 2, measuredClock, example, client, "a login or join failed",
                               "example_ms", "sdk_client_ms", 1e3);
    serve.finish(true);
}
BENCHMARK(BM_SdkLoginJoinPaired)->Iterations(1)->Unit(benchmark::kMillisecond);

} // namespace sdk_install_bench
