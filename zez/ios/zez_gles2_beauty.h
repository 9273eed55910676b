// The beauty filter of the local camera: smoothing, whitening, reddening, one
// of twelve colour lookup tables, hue, saturation and contrast, drawn with
// OpenGL ES 2 off screen on a thread of its own.
//
// The camera hands each I420 frame to Beauty_Process; the frame is converted
// to RGBA and queued for the beauty thread, and the camera's buffer receives
// the previously processed picture, so the filtered stream runs one frame
// behind. At most one picture is in flight: a frame that arrives while the
// thread is busy is dropped (-1).
//
// Threads: Beauty_Process runs on the camera's queue, the GL work on the
// beauty thread; the two hand RGBA_buf and I420_buf over through the atomic
// flags inBuffer_ and outBuffer_ (acquire/release). Start, stop, restart and
// parameter calls come from the facade's caller and are not reentrant with
// each other; the parameters themselves may change at any time.
#pragma once

#include "zez/ios/zez_facade.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace zez::ios {

// An RGBA (R, G, B, A in memory) picture read from a PNG held in memory; false
// for anything that is not a PNG of at most 4096 × 4096 pixels.
bool decodePngRgba(const uint8_t *data, size_t size, std::vector<uint8_t> &rgba, int &width, int &height);
// The same for a file of at most 64 MiB.
bool loadPngRgba(const std::string &path, std::vector<uint8_t> &rgba, int &width, int &height);

// An off-screen colour target of its own texture and framebuffer.
struct FBOBuffer {
    int texture = -1, framebuffer = -1, renderbuffer = -1;
    bool initialised = false;
    int savedFramebuffer = 0;
    int savedViewport[4] = {};
    int width = 0, height = 0;
    bool depth = false, stencil = false;

    bool InitializeGL(int w, int h, bool withDepth, bool withStencil);
    // Saves the binding and viewport, binds, sets the viewport and clears.
    void UseFBO();
    // Restores what UseFBO saved.
    void Restore();
    void ReleaseGL();
};

// The shader passes: box-blurred mean and difference on quarter-size buffers,
// then the final pass into the caller's target.
struct BeautyEffect {
    unsigned whiteTex = 0, redTex = 0, filterTex = 0;
    float whiteMix = 0, redMix = 0, filterMix = 0;
    float smooth = 0;
    float hue = 0, sat = 0;
    float contrast = 0;
    bool initialised = false;
    int width = 0, height = 0;
    float stepX = 0, stepY = 0;
    unsigned blurProgram = 0, diffProgram = 0, finalProgram = 0;
    FBOBuffer quarter[5];

    bool InitializeGL(int w, int h);
    void SetTables(unsigned white, unsigned red, unsigned filter);
    // Draws the filtered source into the bound target; texSet picks the
    // final pass's texture coordinates (0 plain, 1 flip x, 2 flip y, 3 both).
    void Process(unsigned source, int texSet);
    void ReleaseGL();
};

class ZezGLES2Beauty : public ZezBeauty {
public:
    static std::shared_ptr<ZezGLES2Beauty> sharedInstance();
    ZezGLES2Beauty() = default;
    ~ZezGLES2Beauty() override;

    int StartBeauty(int width, int height) override;
    int StopBeauty() override;
    int reStart(int width, int height);
    // 0: the buffer holds the processed picture of the previous frame (or,
    // before the filter is ready, is unchanged); -1: drop this frame; -99:
    // the size differs from the started one.
    int Beauty_Process(uint8_t *i420, int width, int height);
    int Beauty_Strength(int constant, int hue, int sat, int smooth, int filter, int whiten, int red) override;
    int Filterselect(int filter) override;
    int ReadJson(const char *json) override;
    int updata_beauty(BeautyEffect *effect);

    // Folder of the app's bundle images ("eff_00.png", "eff_01.png", "f1.png"
    // … "f12.png"); by default the tables made by the build.
    static void setBundleDir(const std::string &dir);
    static std::string bundleDir();

    // The seven parameters in Beauty_Strength's order, and the filter.
    struct Params {
        int constant, hue, sat, smooth, filter, whiten, red, filterIndex;
    };
    Params params() const;
    bool isInit() const { return isInit_.load(std::memory_order_acquire); }
    // Filters one picture in place for offline use: starts (or restarts) the
    // filter for its size, queues it and hands out its result. False when the
    // filter is not ready or the picture is not done within timeoutMs.
    bool filterPicture(uint8_t *i420, int width, int height, int timeoutMs);
    // A processed picture waits for the next frame.
    bool outputReady() const { return outBuffer_.load(std::memory_order_acquire); }

private:
    void threadMain();
    bool initGL(int w, int h);
    void unInitGL();
    unsigned loadTable(const char *name);
    void stopThread();
    // Stops any running thread, sizes the buffers and starts a new one.
    void launch(int width, int height);
    void setParam(std::atomic<int> &p, int v) const;

    BeautyEffect *m_pBeauty = nullptr;
    FBOBuffer *m_Fbo = nullptr;
    unsigned m_srcTex = 0, m_whiteTex = 0, m_redTex = 0, m_filterTex = 0;
    std::atomic<int> m_filterIndex{1};
    std::atomic<int> g_constant_ratio{0}, g_hue_ratio{0}, g_sat_ratio{0}, g_smooth_strength{0},
        g_filter_strength{0}, g_whiten_strength{0}, g_red_strength{0};
    std::thread mThread;
    std::vector<uint8_t> RGBA_buf, I420_buf;
    int InBuf_width = 0, InBuf_height = 0, OutBuf_width = 0, OutBuf_height = 0;
    std::atomic<bool> isStart_{false}, isInit_{false}, inBuffer_{false}, outBuffer_{false}, filterUpdated_{false};
    std::atomic<int> TW{0}, TH{0};
};

} // namespace zez::ios
