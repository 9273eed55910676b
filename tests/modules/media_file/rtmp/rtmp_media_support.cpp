/*
 * Runs an RTMP server and shell commands as child processes, and supplies the tests with a
 * generated clip and the helpers to send it, play it back and compare the result. The child
 * processes live as long as their objects, whose destructors terminate and reap them. The server
 * may still be starting when its constructor returns, so ConnectWithin retries until a connection
 * succeeds. PublishClip and PlayAll then work on the connected stream, and PlayAll returns
 * elementary streams that can be written to files for FrameMd5 or split by AdtsFrames.
 */
#include "tests/modules/media_file/rtmp/rtmp_media_support.h"
#include "tests/support/rtmp_send_clip.h"

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <chrono>
#include <fstream>
#include <iterator>
#include <thread>

#include "modules/media_file/source/mp4_annexb.h"

// Handed to posix_spawn so that the children inherit this process's environment.
extern char** environ;

namespace wexo::test {

Nginx::Nginx(bool ipv6, const std::string& server) : port(freeLoopbackPort())
{
    // The folders must exist before the server starts, since its log, recordings and playback
    // files are configured to live there.
    runOracle("mkdir -p '" + dir.file("rec") + "' '" + dir.file("vod") + "' '" + dir.file("logs") + "'");
    // The stream is a temporary, so the file is flushed and closed at the end of this statement,
    // before the server reads it. With "daemon off" and "master_process off" the spawned process
    // is the server itself, so pid is the one to signal.
    std::ofstream(dir.file("nginx.conf"))
        << "load_module /usr/lib/nginx/modules/ngx_rtmp_module.so;\n"
        << "daemon off;\nmaster_process off;\nworker_processes 1;\n"
        << "pid " << dir.file("nginx.pid") << ";\nerror_log " << dir.file("logs/error.log") << " info;\n"
        << "events { worker_connections 64; }\n"
        << "rtmp { server { listen 127.0.0.1:" << port << ";\n"
        << (ipv6 ? "  listen [::1]:" + std::to_string(port) + ";\n" : std::string())
        << "  chunk_size 4096;\n" << server
        << "  application live { live on; record all; record_path " << dir.file("rec") << "; }\n"
        << "  application vod { play " << dir.file("vod") << "; } } }\n";
    // Named strings keep the c_str() pointers in argv valid until the spawn.
    std::string conf = dir.file("nginx.conf"), prefix = dir.path() + "/";
    std::string errLog = dir.file("logs/error.log");
    const char* argv[] = {"nginx", "-p", prefix.c_str(), "-e", errLog.c_str(), "-c", conf.c_str(), nullptr};
    if (posix_spawn(&pid, "/usr/sbin/nginx", nullptr, nullptr, const_cast<char**>(argv), environ) != 0)
        pid = -1;
}

Nginx::~Nginx()
{
    if (pid > 0) {
        kill(pid, SIGTERM);
        int status;
        // Waiting here means the server has exited before the members, with the folder it writes
        // to, are destroyed.
        waitpid(pid, &status, 0);
    }
}

std::string Nginx::Url(const std::string& rest) const
{
    return "rtmp://127.0.0.1:" + std::to_string(port) + rest;
}

bool Nginx::LogHas(const std::string& text, int timeoutMs) const
{
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        // The log is read before the clock is checked, so even a timeout of 0 looks once.
        if (ReadFile(dir.file("logs/error.log")).find(text) != std::string::npos)
            return true;
        if (std::chrono::steady_clock::now() >= end)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

Background::Background(const std::string& command)
{
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    // Group 0 puts the shell in a new process group numbered after its own pid, so the destructor
    // can signal the shell together with the commands it started.
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP);
    posix_spawnattr_setpgroup(&attr, 0);
    const char* argv[] = {"sh", "-c", command.c_str(), nullptr};
    if (posix_spawn(&pid, "/bin/sh", nullptr, &attr, const_cast<char**>(argv), environ) != 0)
        pid = -1;
    posix_spawnattr_destroy(&attr);
}

Background::~Background()
{
    if (pid > 0) {
        // A negative pid addresses the whole group.
        kill(-pid, SIGTERM);
        int status;
        waitpid(pid, &status, 0);
    }
}

// Returns the exit status, or -1 on timeout, on death by a signal, or when there is no process
// left to wait for. After a timeout pid is kept, so Wait can be called again.
int Background::Wait(int timeoutMs)
{
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (pid > 0) {
        int status;
        pid_t got = waitpid(pid, &status, WNOHANG);
        if (got == pid) {
            // The process has been reaped and its number may be reused, so the destructor must not
            // signal it.
            pid = -1;
            return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        }
        if (std::chrono::steady_clock::now() >= end)
            return -1;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return -1;
}

// A negative frames plays until a read reports an error or the end. Each round takes one audio
// read and then video until none is ready: 0 means carry on, a negative value stops.
PlayedMedia PlayAll(ruvedor::RtmpStream& stream, int frames)
{
    PlayedMedia m;
    std::vector<uint8_t> buf(1 << 20);
    for (bool more = true; more && (frames < 0 || m.pictures < frames);) {
        int delta;
        uint32_t ts;
        int n = stream.ReadAudio(buf.data(), static_cast<uint32_t>(buf.size()), delta, ts);
        if (n < 0)
            break;
        m.adts.append(reinterpret_cast<char*>(buf.data()), n);
        while ((frames < 0 || m.pictures < frames) &&
               (n = stream.ReadVideo(buf.data(), static_cast<uint32_t>(buf.size()), delta, ts)) > 0) {
            m.pictures++;
            // Each NAL unit has a 4-byte big-endian length, which is replaced by a start code. 00
            // 00 00 05 and five bytes become 00 00 00 01 and the same five, and pos advances by 9.
            for (int pos = 0; pos + 4 <= n;) {
                uint32_t len = (buf[pos] << 24) | (buf[pos + 1] << 16) | (buf[pos + 2] << 8) | buf[pos + 3];
                m.annexb += std::string("\x00\x00\x00\x01", 4);
                m.annexb.append(reinterpret_cast<char*>(buf.data()) + pos + 4, len);
                pos += 4 + static_cast<int>(len);
            }
        }
        more = n >= 0;
    }
    return m;
}

std::string ReadFile(const std::string& path)
{
    // A file that cannot be opened reads as empty, which lets LogHas poll before the log exists.
    std::ifstream f(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

std::string FrameMd5(const std::string& file, const char* kind)
{
    // Drops the header lines and keeps the last field of each line, the hash, so timestamps do not
    // affect a comparison. The path stands in single quotes and must not contain one.
    return runOracle("ffmpeg -v error -i '" + file + "' -map 0:" + kind +
                     " -f framemd5 - | grep -v '^#' | awk -F, '{print $NF}'")
        .out;
}

std::vector<std::string> AdtsFrames(const std::string& data)
{
    std::vector<std::string> frames;
    size_t pos = 0;
    const auto* b = reinterpret_cast<const uint8_t*>(data.data());
    while (pos + 7 <= data.size() && b[pos] == 0xff) {
        // The 13-bit length is spread over three bytes and includes the header: 80 2e 7f gives 0 +
        // (0x2e << 3) + 3 = 371.
        size_t len = ((b[pos + 3] & 3) << 11) | (b[pos + 4] << 3) | (b[pos + 5] >> 5);
        // A length below the 7-byte header could stall the loop, and a frame cut off at the end is
        // left out.
        if (len < 7 || pos + len > data.size())
            break;
        frames.push_back(data.substr(pos, len));
        pos += len;
    }
    return frames;
}

bool ConnectWithin(ruvedor::RtmpStream& stream, const std::string& url, bool publish)
{
    auto end = std::chrono::steady_clock::now() + std::chrono::seconds(15);
    // The deadline is checked only between attempts, so a slow Connect can run past it.
    while (std::chrono::steady_clock::now() < end) {
        if (stream.Connect(url.c_str(), publish))
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
}

RtmpClip::RtmpClip(const TempDir& dir) : h264(dir.file("in.h264")), aac(dir.file("in.aac"))
{
    // 2 s at 25 fps make the 50 pictures that PublishClip insists on.
    runOracle("ffmpeg -v error -y -f lavfi -i testsrc=size=320x240:rate=25 -t 2 -c:v libx264 -g 25 -bf 0 "
              "-pix_fmt yuv420p -f h264 '" + h264 + "'");
    runOracle("ffmpeg -v error -y -f lavfi -i sine=frequency=440:sample_rate=48000 -t 2 -c:a aac -ac 2 -f adts '" +
              aac + "'");
}

bool PublishClip(ruvedor::RtmpStream& stream, const RtmpClip& clip)
{
    std::string h264 = ReadFile(clip.h264), aac = ReadFile(clip.aac);
    auto units = ruvedor::mp4::SplitAnnexB(reinterpret_cast<const uint8_t*>(h264.data()), h264.size());
    auto frames = AdtsFrames(aac);
    // A failed ffmpeg run leaves too few pictures or no audio and is caught here, before anything
    // is sent.
    if (units.size() != 50 || frames.empty())
        return false;
    // Size, frame rate, sample rate and channel count must match the clip made by RtmpClip.
    if (!stream.BeginPublishingInternal(320, 240, 25.0f, 300, 48000, 16, 2, 128))
        return false;
    return SendClipInterleaved(stream, units, frames);
}

} // namespace wexo::test
