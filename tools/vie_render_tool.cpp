// wexo-vie-render: a Y4M file fed to the video engine as an external capture
// device and rendered by an external renderer in the requested format; each
// delivered frame is appended to the output, ready for
//   ffplay -f rawvideo -pixel_format <printed> -video_size WxH out.raw
//
//   wexo-vie-render --source in.y4m --format NAME out.raw [--snapshot s.jpg]
//
// NAME: I420 YV12 YUY2 UYVY ARGB RGB24 RGB565 ARGB4444 ARGB1555. The snapshot
// is the renderer's last frame as JPEG. Exit 0, 1 on a failure, 2 on bad
// arguments.
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <string>
#include <vector>

#include "system_wrappers/interface/tick_util.h"
#include "tools/y4m_reader.h"
#include "video_engine/include/vie_base.h"
#include "video_engine/include/vie_capture.h"
#include "video_engine/include/vie_render.h"
#include "video_engine/video_engine_impl.h"
#include "video_engine/vie_file_image.h"

namespace {

using namespace ruvedor;

struct Format {
    const char* name;
    RawVideoType type;
    const char* ffmpeg;   // the pixel format name ffplay reads it as
};

// libyuv's ARGB is B, G, R, A in memory and its RGB24 B, G, R.
const Format kFormats[] = {
    {"I420", kVideoI420, "yuv420p"},          {"YV12", kVideoYV12, "yuv420p (V before U)"},
    {"YUY2", kVideoYUY2, "yuyv422"},          {"UYVY", kVideoUYVY, "uyvy422"},
    {"ARGB", kVideoARGB, "bgra"},             {"RGB24", kVideoRGB24, "bgr24"},
    {"RGB565", kVideoRGB565, "rgb565le"},     {"ARGB4444", kVideoARGB4444, "rgb444le"},
    {"ARGB1555", kVideoARGB1555, "rgb555le"},
};

int usage(const char* why)
{
    std::fprintf(stderr, "wexo-vie-render: %s\n", why);
    std::fprintf(stderr, "usage: wexo-vie-render --source in.y4m --format NAME out.raw [--snapshot s.jpg]\n"
                         "       NAME: I420 YV12 YUY2 UYVY ARGB RGB24 RGB565 ARGB4444 ARGB1555\n");
    return 2;
}

class FileRenderer : public ExternalRenderer {
public:
    explicit FileRenderer(FILE* out) : out_(out) {}
    int FrameSizeChange(unsigned int, unsigned int, unsigned int) override { return 0; }
    int DeliverRawFrame(unsigned char* buffer, int size, unsigned int, int64_t) override
    {
        std::lock_guard<std::mutex> l(m_);
        if (size > 0 && fwrite(buffer, 1, static_cast<size_t>(size), out_) != static_cast<size_t>(size))
            failed_ = true;
        ++frames_;
        cv_.notify_all();
        return 0;
    }
    // Waits up to five seconds for the n-th frame.
    bool WaitFrames(int n)
    {
        std::unique_lock<std::mutex> l(m_);
        return cv_.wait_for(l, std::chrono::seconds(5), [&] { return frames_ >= n; }) && !failed_;
    }

private:
    FILE* out_;
    std::mutex m_;
    std::condition_variable cv_;
    int frames_ = 0;
    bool failed_ = false;
};

int Run(const std::string& source, const Format& format, const std::string& out_path, const std::string& snapshot)
{
    wexo::tools::Y4mReader reader;
    std::string error;
    if (!reader.Open(source, error)) {
        std::fprintf(stderr, "wexo-vie-render: %s\n", error.c_str());
        return 1;
    }
    FILE* out = fopen(out_path.c_str(), "wb");
    if (!out) {
        std::fprintf(stderr, "wexo-vie-render: cannot write %s\n", out_path.c_str());
        return 1;
    }
    VideoEngine* engine = VideoEngine::Create();
    ViEBase* base = ViEBase::GetInterface(engine);
    ViECapture* capture = ViECapture::GetInterface(engine);
    ViERender* render = ViERender::GetInterface(engine);
    FileRenderer renderer(out);
    int device = -1, frames = 0, result = 0;
    ViEExternalCapture* input = nullptr;
    if (base->Init() != 0 || capture->AllocateExternalCaptureDevice(device, input) != 0 ||
        render->AddRenderer(device, format.type, &renderer) != 0 || render->StartRender(device) != 0) {
        std::fprintf(stderr, "wexo-vie-render: the engine refused (error %d)\n", base->LastError());
        result = 1;
    }
    std::vector<uint8_t> picture;
    // One picture at a time, each after the previous one was rendered; the
    // capture times differ so that none is taken for a repeat.
    const int64_t start_ms = TickTime::MillisecondTimestamp();
    while (result == 0 && reader.Next(picture)) {
        ++frames;
        if (input->IncomingFrame(picture.data(), static_cast<unsigned>(picture.size()),
                                 static_cast<unsigned short>(reader.width), static_cast<unsigned short>(reader.height),
                                 kVideoI420, static_cast<unsigned long long>(start_ms + frames)) != 0 ||
            !renderer.WaitFrames(frames)) {
            std::fprintf(stderr, "wexo-vie-render: picture %d was not rendered\n", frames);
            result = 1;
        }
    }
    if (result == 0 && !snapshot.empty() &&
        ViEFileImage::GetRenderSnapshot(*static_cast<VideoEngineImpl*>(engine)->shared_data(), device,
                                        snapshot.c_str(), kImageJpegFile) != 0) {
        std::fprintf(stderr, "wexo-vie-render: no snapshot written to %s\n", snapshot.c_str());
        result = 1;
    }
    if (device != -1) {
        render->RemoveRenderer(device);
        capture->ReleaseCaptureDevice(device);
    }
    render->Release();
    capture->Release();
    base->Release();
    VideoEngine::Delete(engine);
    if (fclose(out) != 0)
        result = 1;
    if (result == 0)
        std::printf("%d frames; ffplay -f rawvideo -pixel_format %s -video_size %dx%d %s\n", frames, format.ffmpeg,
                    reader.width, reader.height, out_path.c_str());
    return result;
}

} // namespace

int main(int argc, char** argv)
{
    std::string source, format_name, snapshot, out;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--source" || arg == "--format" || arg == "--snapshot") {
            if (i + 1 >= argc)
                return usage(("missing value of " + arg).c_str());
            (arg == "--source" ? source : arg == "--format" ? format_name : snapshot) = argv[++i];
        } else if (arg.size() > 1 && arg[0] == '-') {
            return usage(("unknown option " + arg).c_str());
        } else if (out.empty()) {
            out = arg;
        } else {
            return usage("more than one output file");
        }
    }
    if (source.empty() || format_name.empty() || out.empty())
        return usage("--source, --format and an output file are needed");
    for (const Format& f : kFormats)
        if (format_name == f.name)
            return Run(source, f, out, snapshot);
    return usage(("unknown format " + format_name).c_str());
}
