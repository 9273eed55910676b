// wexo-broadcast-ext: the broadcast upload extension's end of the screen-share
// link as a process of its own. It films a Y4M file (or the moving test
// scene) as the platform's broadcast would, with app audio from a WAV file
// (big-endian, as the platform delivers it), and hands every buffer to
// BroadcastSampleHandler, which sends them to the host over loopback.
//
//   wexo-broadcast-ext --group ID [--data-dir DIR] (--frames IN.y4m | --scene WxHxN)
//                      [--audio IN.wav] [--format 420v|420f] [--pace free] [--handler sdk]
//
// "--handler sdk" goes through the SDK's WexoBroadcastSampleHandler, as an
// app's extension does: every video buffer with type 1, the app audio with
// type 2 and a microphone buffer with type 3 beside each frame (both dropped
// there), and broadcastFinished at the end, also when the host ended the
// broadcast (the platform calls it then); the process ends without waiting for
// the link to close, as the platform ends an extension.
//
// Paced (the default): each frame is offered once the handler's frame
// interval has passed and waits until its packet is written, and each audio
// buffer until the one before has gone, so the host sees everything after the
// ten frames every broadcast skips. "free" offers frames as fast as they are
// read. Exit 0 after a finished broadcast, 3 when the link ended it.
#include "platform/datadir/data_dir.h"
#include "platform/mainqueue/main_queue.h"
#include "platform/screen/app_group.h"
#include "platform/screen/screen_source.h"
#include "public_api/wexo_screen_sharing.h"
#include "tools/wav_io.h"
#include "tools/y4m_reader.h"
#include "zez/ios/zez_broadcast_handler.h"
#include "zez/ios/zez_elapsed.h"

#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

namespace platform = wexo::platform;
using wexo::api::WexoBroadcastSampleHandler;
using zez::ios::BroadcastSampleHandler;

namespace {

struct Controller : platform::BroadcastController {
    std::atomic<bool> ended{false};
    void finishBroadcastWithError(const platform::ScreenError &e) override
    {
        fprintf(stderr, "wexo-broadcast-ext: broadcast ended: %ld %s\n", e.code, e.description.c_str());
        ended = true;
    }
};

template <typename P>
bool waitUntil(P done, int ms)
{
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (!done()) {
        if (std::chrono::steady_clock::now() > end)
            return false;
        std::this_thread::sleep_for(std::chrono::microseconds(500));
    }
    return true;
}

int usage()
{
    fprintf(stderr, "usage: wexo-broadcast-ext --group ID [--data-dir DIR] (--frames IN.y4m | --scene WxHxN) "
                    "[--audio IN.wav] [--format 420v|420f] [--pace free] [--handler sdk]\n");
    return 2;
}

} // namespace

int main(int argc, char **argv)
{
    std::string group, dataDir, frames, scene, audioPath, format = "420v", pace = "paced", handler = "framework";
    for (int i = 1; i < argc; i++) {
        std::string a = argv[i];
        if (i + 1 >= argc)
            return usage();
        std::string v = argv[++i];
        if (a == "--group") group = v;
        else if (a == "--data-dir") dataDir = v;
        else if (a == "--frames") frames = v;
        else if (a == "--scene") scene = v;
        else if (a == "--audio") audioPath = v;
        else if (a == "--format") format = v;
        else if (a == "--pace") pace = v;
        else if (a == "--handler") handler = v;
        else return usage();
    }
    if (group.empty() || frames.empty() == scene.empty() || (format != "420v" && format != "420f") ||
        (handler != "framework" && handler != "sdk"))
        return usage();
    if (!dataDir.empty() && Pdata_SetDir(dataDir.c_str()) != 0)
        return usage();

    wexo::tools::Y4mReader reader;
    int width = 0, height = 0, count = 0;
    long long expected = 1; // frames, to spread the audio over
    std::string error;
    if (!frames.empty()) {
        if (!reader.Open(frames, error)) {
            fprintf(stderr, "wexo-broadcast-ext: %s\n", error.c_str());
            return 1;
        }
        width = reader.width;
        height = reader.height;
        count = -1;
        struct stat st;
        if (stat(frames.c_str(), &st) == 0)
            expected = std::max<long long>(1, st.st_size / static_cast<long long>(wexo::tools::I420Size(width, height) + 6));
    } else if (sscanf(scene.c_str(), "%dx%dx%d", &width, &height, &count) != 3 || width < 2 || height < 2 ||
               width > 4096 || height > 4096 || count < 0) {
        return usage();
    } else {
        expected = std::max(count, 1);
    }
    wexo::tools::Wav wav;
    if (!audioPath.empty() && !wexo::tools::readWav(audioPath, wav, error)) {
        fprintf(stderr, "wexo-broadcast-ext: %s\n", error.c_str());
        return 1;
    }

    Controller ctl;
    auto &q = platform::MainQueue::instance();
    int rc = 0;
    const bool sdk = handler == "sdk";
    std::thread feeder([&] {
        auto &h = BroadcastSampleHandler::sharedInstance();
        if (sdk)
            WexoBroadcastSampleHandler::broadcastStartedWithAppGroupId(group, &ctl);
        else
            BroadcastSampleHandler::broadcastStartedWithAppGroupId(group.c_str(), &ctl);
        const bool wantAudio = !wav.samples.empty() && platform::AppGroupDefaults(group).integerForKey("AudioPort") != 0;
        if (!waitUntil([&] { auto s = h.stats(); return ctl.ended || (s.state == 1 && (!wantAudio || s.audioConnected)); },
                       10000)) {
            fprintf(stderr, "wexo-broadcast-ext: could not connect to the host\n");
            rc = 1;
        }
        platform::ScreenSource::Layout layout;
        layout.pixelFormat = format == "420f" ? platform::kPixelFormat420f : platform::kPixelFormat420v;
        platform::ScreenSource src(width, height, layout);
        platform::AppAudioSource audio(wav.rate, wav.channels);
        const size_t audioFrames = wav.channels ? wav.samples.size() / size_t(wav.channels) : 0;
        size_t audioSent = 0;
        const int kBlock = 1024;
        auto sendAudio = [&](size_t upTo) {
            while (wantAudio && audioSent < upTo && rc == 0 && !ctl.ended) {
                int n = static_cast<int>(std::min<size_t>(kBlock, upTo - audioSent));
                if (pace != "free" && !waitUntil([&] { return !h.stats().audioWriting || ctl.ended; }, 5000)) {
                    fprintf(stderr, "wexo-broadcast-ext: audio write stalled\n");
                    rc = 1;
                    return;
                }
                BroadcastSampleHandler::processSampleBuffer(
                    audio.fromSamples(wav.samples.data() + audioSent * wav.channels, n), platform::SampleType::AppAudio);
                audioSent += size_t(n);
            }
        };
        std::vector<uint8_t> pic;
        uint32_t lastOffer = zez::elapsed_ms();
        int n = 0;
        for (; rc == 0 && !ctl.ended; n++) {
            const platform::ScreenPixelBuffer *pb;
            if (count >= 0) {
                if (n >= count)
                    break;
                pb = &src.scene(uint32_t(n));
            } else {
                if (!reader.Next(pic))
                    break;
                pb = &src.fromI420(pic.data());
            }
            platform::ScreenSampleBuffer b;
            b.pixels = pb;
            auto before = h.stats();
            if (pace != "free" && before.framesSkipped >= 10) {
                // Past the handler's interval, measured from its own clock.
                const uint32_t due = lastOffer + uint32_t(before.durationVideoMS) + 1;
                waitUntil([&] { return static_cast<int32_t>(zez::elapsed_ms() - due) >= 0; }, 2000);
            }
            lastOffer = zez::elapsed_ms();
            if (sdk) {
                WexoBroadcastSampleHandler::processSampleBuffer(b, 1);
                if (!wav.samples.empty()) {
                    // App audio and microphone buffers beside the frame: not the SDK's to send.
                    const size_t at = std::min(audioFrames, size_t(n) * size_t(kBlock));
                    const int len = static_cast<int>(std::min<size_t>(kBlock, audioFrames - at));
                    if (len > 0) {
                        const auto &ab = audio.fromSamples(wav.samples.data() + at * wav.channels, len);
                        WexoBroadcastSampleHandler::processSampleBuffer(ab, 2);
                        WexoBroadcastSampleHandler::processSampleBuffer(ab, 3);
                    }
                }
            } else {
                BroadcastSampleHandler::processSampleBuffer(b, platform::SampleType::Video);
            }
            if (pace != "free" && h.stats().framesTaken > before.framesTaken &&
                !waitUntil([&] { return h.stats().videoWritten > before.videoWritten || ctl.ended; }, 5000)) {
                fprintf(stderr, "wexo-broadcast-ext: video write stalled\n");
                rc = 1;
            }
            // Audio keeps pace with the video read so far (the rest goes at the end).
            if (!sdk)
                sendAudio(std::min<size_t>(audioFrames, audioFrames * size_t(n + 1) / size_t(expected)));
        }
        if (!sdk)
            sendAudio(audioFrames);
        waitUntil([&] { return !h.stats().audioWriting || ctl.ended; }, 5000);
        auto s = h.stats();
        fprintf(stderr, "wexo-broadcast-ext: frames %d skipped %d taken %d video packets %d audio packets %d\n", n,
                s.framesSkipped, s.framesTaken, s.videoWritten, s.audioWritten);
        if (sdk) {
            WexoBroadcastSampleHandler::broadcastFinished();
        } else if (!ctl.ended) {
            BroadcastSampleHandler::broadcastFinished();
            waitUntil([&] { return h.stats().state == 2; }, 5000);
        }
        if (ctl.ended && rc == 0)
            rc = 3;
        q.post([&q] { q.stop(); });
    });
    q.run();
    feeder.join();
    q.drain();
    return rc;
}
