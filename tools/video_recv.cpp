// wexo-video-recv: receives an RTP video stream on a video channel's own UDP
// sockets, decodes it on the channel's decode thread and writes the pictures
// (optionally rotated by the channel) to a Y4M file.
//
//   wexo-video-recv --port P [--ip 127.0.0.1] [--codec H264] [--pt 96]
//                   [--rotate 0|90|180|270] [--frames N] [--idle S] [--enhance] [--trace] out.y4m
//
// Prints "receiving on IP:PORT" once the sockets listen, every size the
// channel reports to its codec observer ("incoming WxH"), and at the end
// "frames N". Ends after N frames, after S seconds without a picture
// (default 10), or on SIGINT/SIGTERM; short of N, the pictures the decoder
// still holds for reordering are flushed out first.
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>

#include "modules/interface/common_types.h"
#include "modules/utility/interface/process_thread.h"
#include "modules/video_coding/codecs/codec_factories.h"
#include "modules/video_coding/main/interface/video_coding.h"
#include "system_wrappers/interface/cpu_info.h"
#include "system_wrappers/interface/trace.h"
#include "video_engine/include/vie_codec.h"
#include "video_engine/vie_channel.h"
#include "tools/y4m_sink.h"

namespace {

using namespace ruvedor;
using wexo::tools::ParseInt;
using wexo::tools::StderrTrace;
using wexo::tools::Y4mSink;

std::atomic<bool> g_stop{false};

void OnSignal(int) { g_stop = true; }

class SizeReporter : public ViEDecoderObserver {
public:
    void IncomingCodecChanged(int, const VideoCodec& codec) override
    {
        std::fprintf(stderr, "incoming %ux%u\n", codec.width, codec.height);
    }
    void IncomingRate(int, unsigned, unsigned, unsigned, unsigned) override {}
    void DecodeDiscontinuity(int, unsigned) override {}
    void SendFirReqPerSec(int, bool) override {}
    void RequestNewKeyFrame(int) override {}
    void OnRtpExtRotationSupportedOrNot(int, bool) override {}
};

int Usage()
{
    std::fprintf(stderr, "usage: wexo-video-recv --port P [--ip A] [--codec H264] [--pt N] [--rotate 0|90|180|270] "
                         "[--frames N] [--idle S] [--enhance] out.y4m\n");
    return 2;
}

} // namespace

int main(int argc, char** argv)
{
    long port = 0, pt = 96, rotate = 0, frames = 0, idle = 10;
    std::string ip = "127.0.0.1", codec_name = "H264";
    const char* out_path = nullptr;
    bool enhance = false;
    bool trace = false;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        const bool has_value = i + 1 < argc;
        if (arg == "--port" && has_value) {
            if (!ParseInt(argv[++i], 1, 65534, port))
                return Usage();
        } else if (arg == "--pt" && has_value) {
            if (!ParseInt(argv[++i], 0, 127, pt))
                return Usage();
        } else if (arg == "--rotate" && has_value) {
            if (!ParseInt(argv[++i], 0, 270, rotate) || rotate % 90 != 0)
                return Usage();
        } else if (arg == "--frames" && has_value) {
            if (!ParseInt(argv[++i], 0, 1000000, frames))
                return Usage();
        } else if (arg == "--idle" && has_value) {
            if (!ParseInt(argv[++i], 1, 3600, idle))
                return Usage();
        } else if (arg == "--ip" && has_value) {
            ip = argv[++i];
        } else if (arg == "--codec" && has_value) {
            codec_name = argv[++i];
        } else if (arg == "--trace") {
            trace = true;
        } else if (arg == "--enhance") {
            enhance = true;
        } else if (!arg.empty() && arg[0] != '-' && !out_path) {
            out_path = argv[i];
        } else {
            return Usage();
        }
    }
    if (!port || !out_path)
        return Usage();
    VCMInstallCodecFactories();
    VideoCodec codec{};
    if (codec_name == "H264") {
        VideoCodingModule::Codec(kVideoCodecH264, &codec);
    } else {
        std::fprintf(stderr, "unsupported codec %s\n", codec_name.c_str());
        return 2;
    }
    codec.payloadType = static_cast<uint8_t>(pt);

    FILE* out = std::fopen(out_path, "wb");
    if (!out) {
        std::perror(out_path);
        return 1;
    }
    StderrTrace trace_sink;
    if (trace) {
        Trace::CreateTrace();
        Trace::SetLevelFilter(getenv("WEXO_TRACE_ALL") ? kTraceAll : (kTraceWarning | kTraceError | kTraceCritical));
        Trace::SetTraceCallback(&trace_sink);
    }
    std::signal(SIGINT, OnSignal);
    std::signal(SIGTERM, OnSignal);

    ProcessThread* thread = ProcessThread::CreateProcessThread();
    thread->Start("VideoProcessModule");
    int received = 0;
    int status = 1;
    {
        ViEChannel channel(1, 1, static_cast<uint32_t>(CpuInfo::DetectNumberOfCores()), *thread);
        Y4mSink sink(out, 15, g_stop);
        SizeReporter reporter;
        if (channel.Init() != 0 || channel.SetReceiveCodec(codec) != 0 ||
            channel.SetDecoderRotation(static_cast<unsigned>(rotate)) != 0 || channel.EnableColorEnhancement(enhance) ||
            channel.RegisterCodecObserver(&reporter) != 0 || channel.RegisterFrameCallback(0, &sink) != 0) {
            std::fprintf(stderr, "channel setup failed\n");
        } else if (channel.SetLocalReceiver(static_cast<uint16_t>(port), static_cast<uint16_t>(port + 1),
                                            ip.c_str()) != 0 ||
                   channel.StartReceive() != 0) {
            std::fprintf(stderr, "cannot receive on %s:%ld\n", ip.c_str(), port);
        } else {
            std::fprintf(stderr, "receiving on %s:%ld\n", ip.c_str(), port);
            received = sink.Wait(static_cast<int>(frames), std::chrono::seconds(idle));
            // The stream has ended: a reordering decoder still holds its last pictures.
            if (frames <= 0 || received < frames) {
                channel.FlushDecoder();
                received = sink.Count();
            }
            channel.StopReceive();
            status = 0;
        }
        channel.DeregisterFrameCallback(&sink);
        channel.RegisterCodecObserver(nullptr);
    }
    thread->Stop();
    ProcessThread::DestroyProcessThread(thread);
    std::fclose(out);
    if (trace) {
        Trace::SetTraceCallback(nullptr);
        Trace::ReturnTrace();
    }
    std::fprintf(stderr, "frames %d\n", received);
    return status;
}
