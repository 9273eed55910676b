// wexo-screen-share: both ends of the screen-share link. The host end runs
// here and writes what it delivered into the media framework (the capture
// pipeline's I420 pictures as Y4M, the audio-input pipeline's mono PCM as
// WAV); the extension end runs as the wexo-broadcast-ext process beside this
// program, filming the input files.
//
//   wexo-screen-share [--frames IN.y4m | --scene WxHxN] [--audio IN.wav] [--fps N]
//                     [--port P] [--data-dir DIR] [--group ID] OUT.y4m [OUT.wav]
//
// Prints "video WxH frames N" and "audio RATE samples N" and the ports used.
#include "platform/datadir/data_dir.h"
#include "platform/mainqueue/main_queue.h"
#include "platform/screen/app_group.h"
#include "platform/screen/darwin_notify.h"
#include "tools/wav_io.h"
#include "zez/ios/zez_appex_share.h"
#include "zez/zez.h"

#include <limits.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

extern char **environ;

namespace platform = wexo::platform;
using zez::ios::AppExScreenShare;

namespace {

const char kCaptureId[] = "window_capture_id_1";

std::mutex g_mu;
FILE *g_y4m = nullptr;
int g_w = 0, g_h = 0, g_frames = 0, g_dropped = 0, g_rate = 0, g_fps = 30;
std::vector<int16_t> g_pcm;

void onCapture(void *, const char *id, int, int, int, int *w, int *h, int, int, unsigned char *pic,
               ZezVideoCaptureEncoder *)
{
    if (strcmp(id, kCaptureId) != 0)
        return;
    std::lock_guard<std::mutex> l(g_mu);
    if (!g_frames && !g_dropped) {
        g_w = *w;
        g_h = *h;
        fprintf(g_y4m, "YUV4MPEG2 W%d H%d F%d:1 Ip A1:1 C420jpeg\n", g_w, g_h, g_fps);
    }
    if (*w != g_w || *h != g_h) {
        g_dropped++;
        return;
    }
    fputs("FRAME\n", g_y4m);
    fwrite(pic, 1, size_t(g_w) * g_h * 3 / 2, g_y4m);
    g_frames++;
}

void onAudio(void *, const char *id, int rate, int channels, unsigned char *samples, int len, int *, int, int, int)
{
    if (strcmp(id, AppExScreenShare::kAudioId) != 0 || channels != 1 || len <= 0)
        return;
    std::lock_guard<std::mutex> l(g_mu);
    g_rate = rate;
    const size_t n = size_t(len) / 2;
    const size_t old = g_pcm.size();
    g_pcm.resize(old + n);
    memcpy(g_pcm.data() + old, samples, n * 2);
}

std::string selfDir()
{
    char buf[PATH_MAX];
    ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
    if (n <= 0)
        return ".";
    std::string p(buf, size_t(n));
    return p.substr(0, p.rfind('/'));
}

int usage()
{
    fprintf(stderr, "usage: wexo-screen-share [--frames IN.y4m | --scene WxHxN] [--audio IN.wav] [--fps N] "
                    "[--port P] [--data-dir DIR] [--group ID] OUT.y4m [OUT.wav]\n");
    return 2;
}

} // namespace

int main(int argc, char **argv)
{
    std::string frames, scene, audio, dataDir, group = "group.com.wexo.screenshare";
    int port = AppExScreenShare::kDefaultFirstPort;
    std::vector<std::string> outs;
    for (int i = 1; i < argc; i++) {
        std::string a = argv[i];
        if (a.size() > 2 && a[0] == '-' && a[1] == '-') {
            if (i + 1 >= argc)
                return usage();
            std::string v = argv[++i];
            if (a == "--frames") frames = v;
            else if (a == "--scene") scene = v;
            else if (a == "--audio") audio = v;
            else if (a == "--fps") g_fps = atoi(v.c_str());
            else if (a == "--port") port = atoi(v.c_str());
            else if (a == "--data-dir") dataDir = v;
            else if (a == "--group") group = v;
            else return usage();
        } else {
            outs.push_back(a);
        }
    }
    if (outs.empty() || outs.size() > 2 || frames.empty() == scene.empty() || port < 1 || port > 65535 ||
        (!audio.empty() && outs.size() != 2))
        return usage();
    if (dataDir.empty()) {
        char tmpl[] = "/tmp/wexo-screen-share-XXXXXX";
        if (!mkdtemp(tmpl))
            return 1;
        dataDir = tmpl;
    }
    if (Pdata_SetDir(dataDir.c_str()) != 0)
        return usage();
    g_y4m = fopen(outs[0].c_str(), "wb");
    if (!g_y4m) {
        fprintf(stderr, "wexo-screen-share: cannot write %s\n", outs[0].c_str());
        return 1;
    }
    Zez_LogSetLevel(2);
    Zez_VideoCaptureAddCallback(&g_mu, onCapture);
    Zez_AudioInputAddCallback(&g_mu, onAudio);

    auto &q = platform::MainQueue::instance();
    q.startThread();
    std::atomic<bool> closed{false};
    platform::AppGroupDefaults defaults(group);
    auto notify = platform::DarwinNotifyCenter::forDir(defaults.dir());
    notify->addObserver("<SampleHandlerCloseScreenSharing>", [&](const std::string &) { closed = true; });

    AppExScreenShare::setFirstPort(static_cast<uint16_t>(port));
    auto &host = AppExScreenShare::sharedInstance();
    int r = host.startScreenSharing(kCaptureId, g_fps, group.c_str(), nullptr, !audio.empty());
    if (r != 0) {
        fprintf(stderr, "wexo-screen-share: the host could not start (%d)\n", r);
        return 1;
    }
    printf("ports video %u audio %u\n", host.videoPort(), host.audioPort());

    std::string ext = selfDir() + "/wexo-broadcast-ext";
    std::vector<std::string> args = {ext, "--group", group, "--data-dir", dataDir};
    if (!frames.empty())
        args.insert(args.end(), {"--frames", frames});
    else
        args.insert(args.end(), {"--scene", scene});
    if (!audio.empty())
        args.insert(args.end(), {"--audio", audio});
    std::vector<char *> argvExt;
    for (auto &s : args)
        argvExt.push_back(s.data());
    argvExt.push_back(nullptr);
    pid_t child = 0;
    if (posix_spawn(&child, ext.c_str(), nullptr, nullptr, argvExt.data(), environ) != 0) {
        fprintf(stderr, "wexo-screen-share: cannot run %s\n", ext.c_str());
        return 1;
    }
    // Until the extension has finished and its connections have delivered all they carried.
    int status = 0;
    bool exited = false;
    auto end = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    while (std::chrono::steady_clock::now() < end) {
        if (!exited && waitpid(child, &status, WNOHANG) == child)
            exited = true;
        if ((closed || exited) && host.connectionCount() == 0)
            break;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    host.stopScreenSharing();
    if (!exited)
        waitpid(child, &status, 0);
    q.stopThread();
    Zez_VideoCaptureRemoveCallback(&g_mu);
    Zez_AudioInputRemoveCallback(&g_mu);
    std::lock_guard<std::mutex> l(g_mu);
    fclose(g_y4m);
    printf("video %dx%d frames %d\n", g_w, g_h, g_frames);
    if (!audio.empty()) {
        wexo::tools::Wav out;
        out.rate = g_rate;
        out.channels = 1;
        out.samples = g_pcm;
        std::string error;
        if (!wexo::tools::writeWav(outs[1], out, error)) {
            fprintf(stderr, "wexo-screen-share: %s\n", error.c_str());
            return 1;
        }
        printf("audio %d samples %zu\n", g_rate, g_pcm.size());
    }
    const int code = WIFEXITED(status) ? WEXITSTATUS(status) : 1;
    if (code != 0)
        fprintf(stderr, "wexo-screen-share: the extension ended with %d\n", code);
    return code == 0 ? 0 : 1;
}
