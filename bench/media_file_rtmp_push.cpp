// Publishing a 2 Mbit/s clip into nginx's rtmp module ("live", started here
// on loopback from a generated configuration), ours against ffmpeg's:
//  - BM_RtmpStreamPublish: RtmpStream sends the clip's NAL units and ADTS
//    frames (read into memory first) as fast as the connection takes them;
//  - BM_FfmpegPushFlv: `ffmpeg -i clip.flv -c copy -f flv rtmp://…` pushes
//    the same packets from an FLV file (its demuxing, process start and
//    exit included);
//  - BM_FfmpegCopyFlvToNull: the same ffmpeg run into `-f null`, what ffmpeg
//    spends before its RTMP output.
// The figure is cpu_ms_per_MB: CPU time (user + system) of the publishing
// side per MB (10^6 bytes) of the clip's media (H.264 + AAC bytes); nginx's
// own CPU is not counted. The clip: 20 s of 1280x720 testsrc2 at 25 fps,
// H.264 at about 1.87 Mbit/s (no B frames) and AAC at 128 kbit/s.
#include <benchmark/benchmark.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <netinet/in.h>

#include <fcntl.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "modules/media_file/source/mp4_annexb.h"
#include "modules/media_file/source/rtmp_stream.h"
#include "tests/support/rtmp_send_clip.h"

// Passed to the spawn calls so that the children inherit this process's environment, PATH
// included.
extern char** environ;

using namespace ruvedor;

namespace {

// Reads the file whole and in binary mode; a file that cannot be opened gives an empty string.
std::string ReadFile(const std::string& path)
{
    std::ifstream f(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

// Seconds and microseconds are summed apart: 1 s 500000 us of user time and 0 s 250000 us of
// system time give 1.75.
double CpuSeconds(const rusage& u)
{
    return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
           static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

// Runs argv; returns the child's exit status and its CPU time (user + system).
int Run(const std::vector<std::string>& args, double* cpu)
{
    // The pointers refer to the strings in args, which the caller keeps alive past the spawn. The
    // cast is for the char* signature; the strings are not modified.
    std::vector<char*> argv;
    for (const std::string& a : args)
        argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    // Discards the child's standard output; its standard error stays connected, so ffmpeg's
    // messages remain visible.
    posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
    pid_t pid;
    // Looks the program up in PATH. Failure is reported by a nonzero return value, not through
    // errno.
    int rc = posix_spawnp(&pid, argv[0], &fa, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&fa);
    if (rc != 0)
        return -1;
    int status = 0;
    rusage u = {};
    // wait4 delivers the usage of this one child, where getrusage(RUSAGE_CHILDREN) would add up
    // the children waited for so far.
    if (wait4(pid, &status, 0, &u) != pid)
        return -1;
    if (cpu)
        *cpu = CpuSeconds(u);
    // A child ended by a signal has no exit status and counts as -1, so callers need to test just
    // for nonzero.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Binds to port 0, for which the kernel picks an unused port, and reads the choice back with
// getsockname. The socket is closed again so that nginx can bind the port.
uint16_t FreePort()
{
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a = {};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof(a));
    socklen_t l = sizeof(a);
    getsockname(fd, reinterpret_cast<sockaddr*>(&a), &l);
    close(fd);
    return ntohs(a.sin_port);
}

// The clip, made once, and nginx, started once for all the benchmarks.
struct Setup {
    // The files lie in dir, which the destructor removes; url ends in "/live/" and gets a stream
    // name appended for each run.
    std::string dir, h264, aac, flv, url;
    // The clip split for our publisher: units from the H.264 file, frames holding one ADTS frame
    // each with its header.
    std::vector<mp4::AccessUnit> units;
    std::vector<std::string> frames;
    // Size of both elementary files as ffmpeg wrote them, start codes and ADTS headers included;
    // the divisor for each per-MB figure.
    size_t mediaBytes = 0;
    // Stays -1 while there is no process to stop.
    pid_t nginx = -1;
    // Empty when the setup succeeded; otherwise the benchmarks skip with this text.
    std::string error;

    // Makes the clip, splits it, then starts nginx and waits for it. A failing step sets error and
    // returns normally instead of throwing, so the destructor still runs and cleans up what
    // exists.
    Setup()
    {
        char tmpl[] = "/tmp/wexo-bench-rtmp-XXXXXX";
        // mkdtemp replaces the X characters in tmpl itself, so tmpl then holds the real directory
        // name.
        dir = mkdtemp(tmpl) ? tmpl : "";
        h264 = dir + "/clip.h264";
        aac = dir + "/clip.aac";
        flv = dir + "/clip.flv";
        // The third run copies the two encoded streams into FLV without encoding again, so ffmpeg
        // later pushes the same coded media that units and frames hold.
        if (Run({"ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i", "testsrc2=size=1280x720:rate=25", "-t", "20",
                 "-c:v", "libx264", "-preset", "veryfast", "-b:v", "1872k", "-maxrate", "2000k", "-bufsize", "2000k",
                 "-g", "50", "-bf", "0", "-pix_fmt", "yuv420p", "-f", "h264", h264},
                nullptr) != 0 ||
            Run({"ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i", "sine=frequency=440:sample_rate=48000", "-t",
                 "20", "-c:a", "aac", "-b:a", "128k", "-ac", "2", "-f", "adts", aac},
                nullptr) != 0 ||
            Run({"ffmpeg", "-v", "error", "-y", "-i", h264, "-i", aac, "-c", "copy", "-map", "0:v", "-map", "1:a",
                 "-f", "flv", flv},
                nullptr) != 0) {
            error = "ffmpeg could not make the clip";
            return;
        }
        std::string v = ReadFile(h264), a = ReadFile(aac);
        mediaBytes = v.size() + a.size();
        units = mp4::SplitAnnexB(reinterpret_cast<const uint8_t*>(v.data()), v.size());
        // Walks the ADTS frames; a header takes 7 bytes, so fewer bytes than that at the end are
        // ignored.
        for (size_t pos = 0; pos + 7 <= a.size();) {
            const auto* b = reinterpret_cast<const uint8_t*>(a.data()) + pos;
            // The 13-bit frame length, header included, is spread over three bytes. With low bits
            // 0 in b[3], b[4] = 0x2e and b[5] = 0x7f it is (46 << 3) | 3 = 371.
            size_t len = ((b[3] & 3) << 11) | (b[4] << 3) | (b[5] >> 5);
            // Stops at a missing sync byte, an impossible length or a cut-off frame and keeps the
            // frames found so far. A length of 0 would otherwise never advance pos.
            if (b[0] != 0xff || len < 7 || pos + len > a.size())
                break;
            frames.push_back(a.substr(pos, len));
            pos += len;
        }
        uint16_t port = FreePort();
        url = "rtmp://127.0.0.1:" + std::to_string(port) + "/live/";
        // The temporary stream is closed at the end of this statement, so the file is complete
        // before nginx reads it. With daemon and master process off, the spawned pid is the
        // serving process itself, which the destructor can signal and wait for.
        std::ofstream(dir + "/nginx.conf") << "load_module /usr/lib/nginx/modules/ngx_rtmp_module.so;\n"
                                           << "daemon off;\nmaster_process off;\nworker_processes 1;\n"
                                           << "pid " << dir << "/nginx.pid;\nerror_log " << dir << "/error.log;\n"
                                           << "events { worker_connections 64; }\n"
                                           << "rtmp { server { listen 127.0.0.1:" << port << "; chunk_size 4096;\n"
                                           << "  application live { live on; } } }\n";
        std::string prefix = dir + "/", conf = dir + "/nginx.conf", log = dir + "/error.log";
        const char* argv[] = {"nginx", "-p", prefix.c_str(), "-e", log.c_str(), "-c", conf.c_str(), nullptr};
        // Success here means that the process was created; a configuration that nginx rejects
        // shows up below as a port that never accepts.
        if (posix_spawn(&nginx, "/usr/sbin/nginx", nullptr, nullptr, const_cast<char**>(argv), environ) != 0) {
            nginx = -1;
            error = "nginx did not start";
            return;
        }
        // Ready when it accepts.
        auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        // Tries to connect every 20 ms for up to 10 s, with a new socket per try because a socket
        // is not reliably reusable after a failed connect.
        for (;;) {
            int fd = socket(AF_INET, SOCK_STREAM, 0);
            sockaddr_in sa = {};
            sa.sin_family = AF_INET;
            sa.sin_port = htons(port);
            sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            bool up = connect(fd, reinterpret_cast<sockaddr*>(&sa), sizeof(sa)) == 0;
            close(fd);
            if (up)
                break;
            if (std::chrono::steady_clock::now() > end) {
                error = "nginx does not listen";
                return;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    }
    ~Setup()
    {
        // nginx is stopped and reaped before its directory goes, since its log and pid file are in
        // there.
        if (nginx > 0) {
            kill(nginx, SIGTERM);
            waitpid(nginx, nullptr, 0);
        }
        if (!dir.empty())
            Run({"rm", "-rf", dir}, nullptr);
    }
};

// Built on the first call, by whichever benchmark runs first, and destroyed at process exit. The
// callers fetch it ahead of their timed loops, so making the clip is not measured.
Setup& TheSetup()
{
    static Setup s;
    return s;
}

void Quiet(int, const char*, va_list) {}

// One complete publication on a fresh connection; false as soon as a step fails.
bool Publish(const Setup& s, const std::string& name)
{
    RtmpStream stream;
    RTMP_LogSetCallback(Quiet);
    if (!stream.Connect((s.url + name).c_str(), true))
        return false;
    // These values repeat the settings the clip was encoded with: 1280x720 at 25 fps and 1872
    // kbit/s, 48000 Hz stereo at 128 kbit/s.
    if (!stream.BeginPublishingInternal(1280, 720, 25.0f, 1872, 48000, 16, 2, 128))
        return false;
    if (!wexo::test::SendClipInterleaved(stream, s.units, s.frames))
        return false;
    stream.Close();
    // Asked last, so that a lost connection fails the run even if the sending reported success.
    return !stream.networkLost();
}

void BM_RtmpStreamPublish(benchmark::State& state)
{
    Setup& s = TheSetup();
    if (!s.error.empty()) {
        state.SkipWithError(s.error.c_str());
        return;
    }
    double cpu = 0;
    int n = 0;
    for (auto _ : state) {
        rusage before, after;
        // Counts the calling thread alone, which leaves out nginx; work that moved to another
        // thread would drop out of the figure.
        getrusage(RUSAGE_THREAD, &before);
        // A new stream name for each run (ours0, ours1, ...), so that it cannot clash with a name
        // nginx still holds from the previous one.
        if (!Publish(s, "ours" + std::to_string(n++))) {
            state.SkipWithError("publishing failed");
            return;
        }
        getrusage(RUSAGE_THREAD, &after);
        cpu += CpuSeconds(after) - CpuSeconds(before);
    }
    // Total media over the runs in MB. A 5000000-byte clip published 5 times is 25 MB, and 0.05 s
    // of CPU time then gives 50 / 25 = 2 ms per MB.
    double mb = static_cast<double>(s.mediaBytes) * static_cast<double>(state.iterations()) / 1e6;
    state.counters["cpu_ms_per_MB"] = cpu * 1000.0 / mb;
    state.counters["clip_MB"] = static_cast<double>(s.mediaBytes) / 1e6;
    state.SetBytesProcessed(static_cast<int64_t>(s.mediaBytes) * state.iterations());
}
// The count is fixed because one iteration publishes the whole clip; real time is reported since
// the thread also waits for the socket.
BENCHMARK(BM_RtmpStreamPublish)->Unit(benchmark::kMillisecond)->Iterations(5)->UseRealTime();

// The shared body of the two ffmpeg benchmarks: same input and stream copy, differing in the
// output alone, so the difference of their figures is the cost of the RTMP output.
void FfmpegRun(benchmark::State& state, bool rtmp)
{
    Setup& s = TheSetup();
    if (!s.error.empty()) {
        state.SkipWithError(s.error.c_str());
        return;
    }
    double cpu = 0;
    int n = 0;
    for (auto _ : state) {
        double c = 0;
        // -nostdin keeps ffmpeg from reading the terminal the benchmark runs in.
        std::vector<std::string> args = {"ffmpeg", "-v", "error", "-nostdin", "-i", s.flv, "-c", "copy"};
        if (rtmp) {
            args.insert(args.end(), {"-f", "flv", s.url + "ffmpeg" + std::to_string(n++)});
        } else {
            args.insert(args.end(), {"-f", "null", "-"});
        }
        // c receives the CPU time of the whole child process, from its start to its exit.
        if (Run(args, &c) != 0) {
            state.SkipWithError("ffmpeg failed");
            return;
        }
        cpu += c;
    }
    double mb = static_cast<double>(s.mediaBytes) * static_cast<double>(state.iterations()) / 1e6;
    state.counters["cpu_ms_per_MB"] = cpu * 1000.0 / mb;
    state.SetBytesProcessed(static_cast<int64_t>(s.mediaBytes) * state.iterations());
}

void BM_FfmpegPushFlv(benchmark::State& state)
{
    FfmpegRun(state, true);
}
BENCHMARK(BM_FfmpegPushFlv)->Unit(benchmark::kMillisecond)->Iterations(5)->UseRealTime();

void BM_FfmpegCopyFlvToNull(benchmark::State& state)
{
    FfmpegRun(state, false);
}
BENCHMARK(BM_FfmpegCopyFlvToNull)->Unit(benchmark::kMillisecond)->Iterations(5)->UseRealTime();

} // namespace
