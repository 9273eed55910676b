// wexo-video-pipe: pictures through the engine's video modules as a camera's
// would go: the capture module (the media framework's synthetic camera through
// the framework's video table, or a Y4M file as external input; optional zoom
// window), the
// processing module (target size and frame rate, crop or fit, denoising) and
// a render stream (rotation), writing what the framework's render callback
// receives to a Y4M file for ffplay, and the stream's last picture as a JPEG.
//
//   wexo-video-pipe [--synthetic|IN.y4m] [--frames N] [--target WxH@FPS] [--crop|--zoom]
//                   [--rotate DEG] [--denoise] OUT.y4m [--snapshot S.jpg]
//
// Time runs on the tool's own clock, one input frame interval per picture, so
// the result does not depend on the machine's speed: the synthetic camera
// makes picture n when that clock reaches its time, and the tool moves the
// clock on once the picture has been through the whole road.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "modules/interface/zez_video_api.h"
#include "modules/video_capture/main/interface/video_capture.h"
#include "modules/video_conversion/interface/jpeg.h"
#include "modules/video_conversion/interface/video_conversion.h"
#include "modules/video_processing/main/interface/video_processing.h"
#include "modules/video_render/main/interface/video_render.h"
#include "platform/camera/synthetic_camera.h"
#include "platform/clock/mono_clock.h"
#include "tools/y4m_reader.h"
#include "zez/ios/zez_api.h"
#include "zez/ios/zez_synthetic_camera.h"
#include "zez/zez.h"

namespace {

constexpr uint32_t kStreamId = 4097;   // the first capture device's stream
constexpr int kMaxSide = wexo::tools::kMaxY4mSide;

std::atomic<int64_t> g_nowMs{1000000};
int64_t PipeNow() { return g_nowMs.load(); }

int Usage(const char* why)
{
    if (why)
        fprintf(stderr, "wexo-video-pipe: %s\n", why);
    fprintf(stderr,
            "usage: wexo-video-pipe [--synthetic|IN.y4m] [--frames N] [--target WxH@FPS] [--crop|--zoom]\n"
            "                       [--rotate DEG] [--denoise] OUT.y4m [--snapshot S.jpg]\n");
    return 2;
}

using wexo::tools::I420Size;
using wexo::tools::Y4mReader;


// The framework side: what the render callback gets goes to the Y4M file.
struct Sink {
    std::mutex m;
    std::condition_variable cv;
    FILE* out = nullptr;
    int fps = 30;
    int width = 0, height = 0;
    size_t pictures = 0, skipped = 0;
    bool writeError = false;
    std::vector<uint8_t> rotated;
};
Sink g_sink;

constexpr const char* kRenderId = "wexo-video-pipe";

void OnRender(const char*, int, int angle, int, int* w, int* h, unsigned char* picture, unsigned long)
{
    if (!w || !h || !picture)
        return;   // the stream's stop notification
    std::lock_guard<std::mutex> lock(g_sink.m);
    g_sink.rotated.resize(I420Size(*w, *h));
    int ow = 0, oh = 0;
    if (ruvedor::Qx_ConvertToI420(ruvedor::kI420, picture, 0, 0, *w, *h, static_cast<int>(I420Size(*w, *h)), *w, *h,
                                  angle, g_sink.rotated.data(), ow, oh) != 0) {
        ++g_sink.skipped;
    } else {
        if (g_sink.width == 0) {
            g_sink.width = ow;
            g_sink.height = oh;
            fprintf(g_sink.out, "YUV4MPEG2 W%d H%d F%d:1 Ip A1:1 C420jpeg\n", ow, oh, g_sink.fps);
        }
        if (ow != g_sink.width || oh != g_sink.height) {
            ++g_sink.skipped;   // a Y4M file keeps one size
        } else {
            fputs("FRAME\n", g_sink.out);
            if (fwrite(g_sink.rotated.data(), 1, I420Size(ow, oh), g_sink.out) != I420Size(ow, oh))
                g_sink.writeError = true;
        }
    }
    ++g_sink.pictures;
    g_sink.cv.notify_all();
}

int NoCameras() { return 0; }
int NoName(int, char*, char*) { return -1; }
int NoCaps(const char*, ruvedor::ZezCaptureCaps*, int*) { return -1; }
int NoOrient(const char*, int*, int*) { return -1; }
int NoStart(const char*, int, int, int) { return 0; }
int NoStop(const char*) { return 0; }
int NoSink(ruvedor::ZezCaptureSink*) { return 0; }
const ruvedor::ZezVideoApi kTable = {NoCameras, NoName, NoCaps, NoOrient, NoStart, NoStop, NoSink, NoSink, OnRender};

// The framework's render callback: the stream's pictures, not the camera's preview.
int OnFrameworkRender(void*, const char* id, int sourceType, int angle, int mirror, int* w, int* h,
                      unsigned char* picture, unsigned long timeStamp)
{
    if (id && strcmp(id, kRenderId) == 0)
        OnRender(id, sourceType, angle, mirror, w, h, picture, timeStamp);
    return 0;
}

// Counts the camera's pictures once the capture module (an earlier callback)
// has taken them through the whole road.
struct CameraTap {
    std::mutex m;
    std::condition_variable cv;
    size_t pictures = 0;
    static void OnPicture(void* user, const char* id, int, int, int, int*, int*, int, int, unsigned char*,
                          ZezVideoCaptureEncoder*)
    {
        if (!id || strcmp(id, zez::ios::ZezSyntheticCamera::kId) != 0)
            return;
        auto* self = static_cast<CameraTap*>(user);
        std::lock_guard<std::mutex> l(self->m);
        ++self->pictures;
        self->cv.notify_all();
    }
};
CameraTap g_tap;

// The capturer: processing, denoising, then the render stream.
class Pipe : public ruvedor::VideoCaptureDataCallback {
public:
    void OnIncomingCapturedFrame(int32_t, ruvedor::VideoFrame& frame, void*) override
    {
        ++arrived;
        ruvedor::VideoFrame* out = nullptr;
        const int32_t r = vpm->PreprocessFrame(&frame, &out);
        if (r == 1) {
            ++decimated;
            return;
        }
        if (r < 0) {
            ++failed;
            return;
        }
        work.CopyFrame(out ? *out : frame);
        if (denoise)
            vpm->Denoising(work);
        work.renderTimeMs = PipeNow();
        std::unique_lock<std::mutex> lock(g_sink.m);
        const size_t before = g_sink.pictures;
        lock.unlock();
        render->RenderFrame(kStreamId, work);
        lock.lock();
        // The stream's thread delivers a due picture at once; wait for it.
        if (!g_sink.cv.wait_for(lock, std::chrono::seconds(5), [&] { return g_sink.pictures > before; }))
            ++failed;
    }
    void OnCaptureDelayChanged(int32_t, int32_t) override {}
    void InformActualCaptureSize(int32_t, int32_t, int32_t) override {}
    void InformRotateAngle(int32_t, int32_t, int32_t, bool) override {}

    ruvedor::VideoProcessingModule* vpm = nullptr;
    ruvedor::VideoRenderCallback* render = nullptr;
    ruvedor::VideoFrame work;
    bool denoise = false;
    size_t arrived = 0, decimated = 0, failed = 0;
};

} // namespace

int main(int argc, char** argv)
{
    std::string input, output, snapshot;
    std::vector<std::string> files;
    bool synthetic = false, crop = false, zoom = false, denoise = false;
    int targetW = 0, targetH = 0, targetFps = 0, rotate = 0, frames = 60;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        const auto value = [&](const char* what) -> const char* {
            if (i + 1 >= argc) {
                Usage((a + " needs " + what).c_str());
                exit(2);
            }
            return argv[++i];
        };
        if (a == "--synthetic")
            synthetic = true;
        else if (a == "--crop")
            crop = true;
        else if (a == "--zoom")
            zoom = true;
        else if (a == "--denoise")
            denoise = true;
        else if (a == "--frames")
            frames = atoi(value("a count"));
        else if (a == "--rotate")
            rotate = atoi(value("degrees"));
        else if (a == "--snapshot")
            snapshot = value("a file name");
        else if (a == "--target") {
            const char* t = value("WxH@FPS");
            if (sscanf(t, "%dx%d@%d", &targetW, &targetH, &targetFps) != 3 || targetW < 2 || targetH < 2 ||
                targetW > kMaxSide || targetH > kMaxSide || targetFps < 1 || targetFps > 240)
                return Usage("--target wants WxH@FPS, for example 640x360@15");
        } else if (!a.empty() && a[0] == '-')
            return Usage(("unknown option " + a).c_str());
        else
            files.push_back(a);
    }
    if (files.size() == (synthetic ? 1u : 2u)) {
        input = synthetic ? "" : files[0];
        output = files.back();
    } else if (files.empty() || (synthetic && files.size() == 2)) {
        return Usage(files.empty() ? "no output file" : "give either --synthetic or an input file");
    } else {
        return Usage(synthetic ? "one output file after --synthetic" : "an input and an output file");
    }
    if (crop && zoom)
        return Usage("--crop and --zoom exclude each other");
    if (rotate % 90 != 0 || rotate < 0 || rotate >= 360)
        return Usage("--rotate takes 0, 90, 180 or 270");
    if (frames < 1 || frames > 100000)
        return Usage("--frames takes 1 to 100000");

    Y4mReader reader;
    int inW = 640, inH = 480, inFps = 30;
    if (!synthetic) {
        std::string error;
        if (!reader.Open(input, error)) {
            fprintf(stderr, "wexo-video-pipe: %s\n", error.c_str());
            return 2;
        }
        inW = reader.width;
        inH = reader.height;
        inFps = std::max(1, reader.fpsNum / reader.fpsDen);
    }
    if (!targetW) {
        targetW = inW;
        targetH = inH;
        targetFps = inFps;
    }
    g_sink.out = fopen(output.c_str(), "wb");
    if (!g_sink.out) {
        fprintf(stderr, "wexo-video-pipe: cannot write %s\n", output.c_str());
        return 1;
    }
    g_sink.fps = targetFps;

    wexo::platform::setMonoClock(PipeNow);
    if (synthetic) {
        // The framework installed its table when the library was loaded.
        zez::ios::Zez::factories().videoCaptureNew = Zez_SyntheticCameraNew;
        if (!ruvedor::GetZezVideoApi() || Zez_VideoInitialize(nullptr) != 0) {
            fprintf(stderr, "wexo-video-pipe: the media framework's camera is not there\n");
            return 1;
        }
        Zez_VideoRenderAddCallback(&g_sink, OnFrameworkRender);
    } else {
        ruvedor::SetZezVideoApi(&kTable);
    }

    ruvedor::VideoRender* render = ruvedor::VideoRender::CreateVideoRender(1, nullptr, false);
    Pipe pipe;
    pipe.render = render->AddIncomingRenderStream(kStreamId, 0, 0, 0, 1, 1);
    render->SetRenderUniqueId(kStreamId, kRenderId);
    if (rotate)
        render->RotateRenderStream(kStreamId, static_cast<uint32_t>(rotate), 0, true, false);
    render->StartRender(kStreamId);

    pipe.vpm = ruvedor::VideoProcessingModule::Create(1);
    pipe.vpm->SetInputFrameResampleMode(crop ? ruvedor::kFastRescaling : ruvedor::kFitInside);
    pipe.vpm->SetTargetResolution(targetW, targetH, targetFps, 2, 2);
    pipe.vpm->EnableTemporalDecimation(true);
    pipe.denoise = denoise;

    ruvedor::VideoCaptureExternal* in = nullptr;
    ruvedor::VideoCaptureModule* capture = synthetic
        ? ruvedor::VideoCaptureFactory::Create(1, zez::ios::ZezSyntheticCamera::kId)
        : ruvedor::VideoCaptureFactory::Create(1, in);
    capture->AddRef();
    capture->RegisterCaptureDataCallback(pipe);
    if (zoom) {
        float x = 0.25f, y = 0.25f, scale = 0.5f;
        capture->SetClipping(x, y, scale, false);
    }

    size_t read = 0, refused = 0;
    int status = 0;
    ruvedor::VideoCaptureCapability caps;
    caps.width = inW;
    caps.height = inH;
    caps.maxFPS = inFps;
    caps.rawType = ruvedor::kVideoI420;
    if (synthetic) {
        capture->StartCapture(caps);
        // After the module's own callback, so a counted picture has been rendered.
        Zez_VideoCaptureAddCallback(&g_tap, CameraTap::OnPicture);
        // The app's part: start the camera the module asked for, a frame
        // interval after the module was made (it ignores a picture of its
        // first millisecond).
        const int64_t startMs = 1000000 + 1000 / inFps;
        g_nowMs.store(startMs);
        if (Zez_VideoCaptureStart(zez::ios::ZezSyntheticCamera::kId, inW, inH, inFps) != 0) {
            fprintf(stderr, "wexo-video-pipe: the synthetic camera did not start\n");
            status = 1;
        }
        for (int n = 0; status == 0 && n < frames; ++n) {
            g_nowMs.store(startMs + static_cast<int64_t>(n) * 1000 / inFps);
            std::unique_lock<std::mutex> lock(g_tap.m);
            if (!g_tap.cv.wait_for(lock, std::chrono::seconds(10), [&] { return g_tap.pictures > size_t(n); })) {
                fprintf(stderr, "wexo-video-pipe: the synthetic camera stopped delivering at picture %d\n", n);
                status = 1;
            }
        }
        capture->StopCapture();
        Zez_VideoCaptureStop(zez::ios::ZezSyntheticCamera::kId);
        Zez_VideoCaptureRemoveCallback(&g_tap);
        read = g_tap.pictures;
        refused = read - pipe.arrived;
    } else {
        std::vector<uint8_t> picture;
        for (int n = 0; reader.Next(picture); ++n) {
            ++read;
            g_nowMs.store(1000000 + static_cast<int64_t>(n + 1) * 1000 / inFps);   // after the capture module was made
            if (in->IncomingFrame(picture.data(), static_cast<int32_t>(picture.size()), caps) != 0)
                ++refused;   // an all-black start picture, for example
        }
    }

    if (!snapshot.empty()) {
        ruvedor::VideoFrame last;
        if (render->GetLastRenderedFrame(kStreamId, last) != 0 || last.length == 0) {
            fprintf(stderr, "wexo-video-pipe: no picture for the snapshot\n");
            status = 1;
        } else {
            ruvedor::RawImage image;
            image.width = last.width;
            image.height = last.height;
            image.buffer = last.buffer;
            image.length = last.length;
            image.size = last.size;
            ruvedor::JpegEncoder jpeg;
            if (jpeg.SetFileName(snapshot.c_str()) != 0 || jpeg.Encode(image) != 0) {
                fprintf(stderr, "wexo-video-pipe: cannot write %s\n", snapshot.c_str());
                status = 1;
            }
        }
    }
    capture->DeRegisterCaptureDataCallback();
    capture->Release();
    render->StopRender(kStreamId);
    ruvedor::VideoRender::DestroyVideoRender(render);
    ruvedor::VideoProcessingModule::Destroy(pipe.vpm);
    if (synthetic) {
        Zez_VideoRenderRemoveCallback(&g_sink);
        Zez_VideoTerminate();
    } else {
        ruvedor::SetZezVideoApi(nullptr);
    }
    wexo::platform::setMonoClock(nullptr);

    const bool closeFailed = fclose(g_sink.out) != 0;
    if (g_sink.writeError || closeFailed) {
        fprintf(stderr, "wexo-video-pipe: writing %s failed\n", output.c_str());
        status = 1;
    }
    if (!synthetic && read == 0) {
        fprintf(stderr, "wexo-video-pipe: %s holds no picture\n", input.c_str());
        status = 2;
    }
    printf("read %zu, refused %zu, decimated %zu, rendered %zu, skipped %zu, failed %zu, %dx%d\n", read, refused,
           pipe.decimated, g_sink.pictures, g_sink.skipped, pipe.failed, g_sink.width, g_sink.height);
    return status;
}
