// wexo-camera: records what the capture pipeline receives from a camera of the
// platform's camera system, through the facade's camera manager, as Y4M.
//
//   wexo-camera --camera front|back|in.y4m --size 640x480 --fps 15 [--rotate 90]
//               [--frames 30] [--view out.png] out.y4m
//
// --view shows the pictures on a view of the asked size through the GLES2
// renderer (a layer of the camera's id, fill mode 1) and writes what the view
// presented after the last one as a PNG file.
// A .y4m camera films the file's pictures at the file's size (one format, up to
// 60 fps). The run uses the real clock: N pictures at F fps take N/F seconds.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <chrono>
#include <memory>
#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

#include "platform/camera/capture_session.h"
#include "platform/mainqueue/main_queue.h"
#include "platform/render/display_link.h"
#include "platform/render/host_view.h"
#include "tools/png_writer.h"
#include "tools/y4m_reader.h"
#include "zez/ios/zez_api.h"
#include "zez/ios/zez_gl_render.h"
#include "zez/zez.h"

namespace {

namespace platform = wexo::platform;

struct Recorder {
    std::mutex m;
    std::condition_variable cv;
    FILE *out = nullptr;
    int frames = 0, wanted = 0, width = 0, height = 0, fps = 15;
    bool bad = false;
    std::string id;

    static void On(void *user, const char *id, int, int, int, int *w, int *h, int, int, unsigned char *picture,
                   ZezVideoCaptureEncoder *)
    {
        auto *r = static_cast<Recorder *>(user);
        std::lock_guard<std::mutex> l(r->m);
        if (r->id != id || r->frames >= r->wanted)
            return;
        if (r->frames == 0) {
            r->width = *w;
            r->height = *h;
            fprintf(r->out, "YUV4MPEG2 W%d H%d F%d:1 Ip A1:1 C420jpeg\n", *w, *h, r->fps);
        } else if (*w != r->width || *h != r->height) {
            r->bad = true;   // Y4M has one size
            return;
        }
        fputs("FRAME\n", r->out);
        fwrite(picture, 1, wexo::tools::I420Size(*w, *h), r->out);
        ++r->frames;
        r->cv.notify_all();
    }
};

int usage()
{
    fprintf(stderr, "usage: wexo-camera --camera front|back|in.y4m --size WxH --fps N [--rotate 0|90|180|270] "
                    "[--frames N] [--view out.png] out.y4m\n");
    return 2;
}

} // namespace

int main(int argc, char **argv)
{
    std::string camera = "back", output, viewPng;
    int w = 640, h = 480, fps = 15, rotate = 0, frames = 30;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        auto next = [&]() -> const char * { return i + 1 < argc ? argv[++i] : nullptr; };
        const char *v = nullptr;
        if (a == "--camera" && (v = next()))
            camera = v;
        else if (a == "--size" && (v = next())) {
            if (sscanf(v, "%dx%d", &w, &h) != 2)
                return usage();
        } else if (a == "--fps" && (v = next()))
            fps = atoi(v);
        else if (a == "--rotate" && (v = next()))
            rotate = atoi(v);
        else if (a == "--frames" && (v = next()))
            frames = atoi(v);
        else if (a == "--view" && (v = next()))
            viewPng = v;
        else if (a[0] != '-' && output.empty())
            output = a;
        else
            return usage();
    }
    if (output.empty() || w < 8 || h < 8 || w > 4096 || h > 4096 || fps < 1 || fps > 60 || frames < 1 ||
        frames > 100000 || (rotate != 0 && rotate != 90 && rotate != 180 && rotate != 270))
        return usage();

    std::string id;
    wexo::tools::Y4mReader reader;
    std::mutex readerMu;
    if (camera == "front" || camera == "back") {
        id = "com.wexo.camera." + camera;
    } else {
        std::string error;
        if (!reader.Open(camera, error)) {
            fprintf(stderr, "wexo-camera: %s\n", error.c_str());
            return 1;
        }
        id = "com.wexo.camera.file";
        auto cam = std::make_shared<platform::CameraDevice>(
            id, "File Camera", platform::CameraPosition::back,
            std::vector<platform::CameraFormat>{
                platform::CameraFormat::make(reader.width, reader.height, platform::kPixel420v, 60, true, true)});
        cam->setPresets({});
        std::vector<uint8_t> last;
        cam->setScene([&reader, &readerMu, last](uint8_t *i420, int, int, uint32_t) mutable {
            std::lock_guard<std::mutex> l(readerMu);
            std::vector<uint8_t> p;
            if (reader.Next(p))
                last = std::move(p);
            if (last.empty())
                return false;
            memcpy(i420, last.data(), last.size());   // the last picture again at the end
            return true;
        });
        auto list = platform::CameraSystem::shared().devices();
        list.push_back(cam);
        platform::CameraSystem::shared().setDevices(list);
    }

    // The view: offscreen rendering on the CPU, drawn when the tool says so.
    std::unique_ptr<wexo::platform::HostView> parent, view;
    std::shared_ptr<zez::ios::ZezRender> render;
    if (!viewPng.empty()) {
        setenv("LIBGL_ALWAYS_SOFTWARE", "1", 0);
        wexo::platform::DisplayLink::setStepped(true);
        parent = std::make_unique<wexo::platform::HostView>(float(w), float(h));
        view = std::make_unique<wexo::platform::HostView>(float(w), float(h));
        view->setSuperview(parent.get());
        render = Zez_VideoRenderNew(view.get(), 1);
        if (!render || render->VideoRenderAdd(id.c_str(), 0, 1) != 0 || render->VideoRenderStart(1) != 0) {
            fprintf(stderr, "wexo-camera: no renderer for the view\n");
            return 1;
        }
    }

    Recorder rec;
    rec.out = fopen(output.c_str(), "wb");
    if (!rec.out) {
        fprintf(stderr, "wexo-camera: cannot write %s\n", output.c_str());
        return 1;
    }
    rec.wanted = frames;
    rec.fps = fps;
    rec.id = id;
    Zez_VideoCaptureAddCallback(&rec, Recorder::On);
    int status = 0;
    if (Zez_VideoInitialize(nullptr) != 0) {
        fprintf(stderr, "wexo-camera: the media framework's camera is not there\n");
        status = 1;
    } else if (Zez_VideoCaptureRotate(id.c_str(), rotate) != 0 || Zez_VideoCaptureStart(id.c_str(), w, h, fps) != 0) {
        fprintf(stderr, "wexo-camera: the camera %s did not start\n", id.c_str());
        status = 1;
    } else {
        std::unique_lock<std::mutex> l(rec.m);
        const auto limit = std::chrono::seconds(10 + frames / fps * 2);
        if (!rec.cv.wait_for(l, limit, [&] { return rec.frames >= frames || rec.bad; }) || rec.bad) {
            fprintf(stderr, "wexo-camera: %d of %d pictures arrived\n", rec.frames, frames);
            status = 1;
        }
    }
    Zez_VideoCaptureStop(id.c_str());
    Zez_VideoCaptureRemoveCallback(&rec);
    if (render && status == 0) {
        wexo::platform::MainQueue::instance().drain();
        wexo::platform::DisplayLink::stepAll();
        std::vector<uint8_t> rgba;
        int pw = 0, ph = 0;
        if (!view->readBack(rgba, pw, ph) || !wexo::tools::WritePng(viewPng.c_str(), rgba, pw, ph)) {
            fprintf(stderr, "wexo-camera: the view presented nothing or %s can't be written\n", viewPng.c_str());
            status = 1;
        }
    }
    if (render)
        render->VideoRenderStop();
    Zez_VideoTerminate();
    {
        std::lock_guard<std::mutex> l(rec.m);
        if (fclose(rec.out) != 0)
            status = 1;
        rec.out = nullptr;
        if (status == 0)
            printf("%d pictures %dx%d from %s\n", rec.frames, rec.width, rec.height, id.c_str());
    }
    return status;
}
