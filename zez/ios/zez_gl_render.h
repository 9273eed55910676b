// OpenGL ES renderers of app views.
//
// ZezGLView binds a renderer to a host view (platform/render): it owns the
// drawable (a GLES context, a framebuffer of the view's pixel size) and the
// display link, follows the app between foreground and background and tracks
// the view's size. ZezGLRender keeps the layers of the view (one per render
// source) in two maps, by render id and by z-order, takes their frames from
// the render callbacks of the portable core and draws them in z-order; the
// subclasses upload and draw a layer (GLES1: one RGBA texture; GLES2: three
// planes through an effect chain).
//
// Threads: everything runs on the main thread (control calls, display link,
// notifications, geometry blocks) except the frame intake, which runs on the
// threads delivering frames and touches only its layer's frame slot, claimed
// through the atomic frameState. _orders is shared with the draw loop and
// changed under the layer lock.
#pragma once

#include "zez/ios/zez_facade.h"

#include "platform/render/cpu_raster.h"
#include "platform/render/display_link.h"
#include "platform/render/gles_context.h"
#include "platform/render/host_view.h"

#include <pthread.h>

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

struct json_object;

namespace zez::ios {

class EffectFx;
class ZezGLRender;

constexpr int ZEZ_ERR_RENDER_STARTED = -12301;
constexpr int ZEZ_ERR_RENDER_NOT_STARTED = -12302;
constexpr int ZEZ_ERR_NO_LAYER = -12026;

// Logs every pending GL error of the current context: "18:<name> glError:<code>".
void checkGlError(const char *name);
// Clamp-to-edge and linear filtering for the bound 2D texture.
void linearClampTexture();
// The text as a JSON object (the caller puts it), or null when it is none;
// bounded in length and depth.
json_object *parseJsonObject(const char *text);
using EffectParams = std::vector<std::pair<std::string, float>>;
// The members of a JSON object text as named numbers; false when the text is
// no object.
bool readEffectParams(const char *text, EffectParams &out);

// Framebuffer calls, which GLES1 offers under their OES names.
struct GlFbo {
    void (*genFramebuffers)(int, unsigned *) = nullptr;
    void (*deleteFramebuffers)(int, const unsigned *) = nullptr;
    void (*bindFramebuffer)(unsigned, unsigned) = nullptr;
    void (*framebufferTexture2D)(unsigned, unsigned, unsigned, unsigned, int) = nullptr;
    void (*genRenderbuffers)(int, unsigned *) = nullptr;
    void (*deleteRenderbuffers)(int, const unsigned *) = nullptr;
    void (*bindRenderbuffer)(unsigned, unsigned) = nullptr;
    void (*renderbufferStorage)(unsigned, unsigned, int, int) = nullptr;
    void (*framebufferRenderbuffer)(unsigned, unsigned, unsigned, unsigned) = nullptr;
    unsigned (*checkFramebufferStatus)(unsigned) = nullptr;
    void (*getRenderbufferParameteriv)(unsigned, unsigned, int *) = nullptr;
    void (*discardFramebuffer)(unsigned, int, const unsigned *) = nullptr; // only when offered
    bool load(int version);
};

class ZezGLView : public ZezRender {
public:
    explicit ZezGLView(wexo::platform::HostView *view);
    ~ZezGLView() override;

    void *view() override { return view_; }
    bool isActive() override { return started_; }
    int VideoRenderStart(int type) override;
    int VideoRenderStop() override;
    int VideoRenderAdd(const char *, int, int) override { return ZEZ_ERR_NOT_SUPPORTED; }
    int VideoRenderReplace(const char *, const char *) override { return ZEZ_ERR_NOT_SUPPORTED; }
    int VideoRenderRemove(const char *) override { return ZEZ_ERR_NOT_SUPPORTED; }
    int VideoRenderRemoveAll() override { return ZEZ_ERR_NOT_SUPPORTED; }
    int VideoRenderMove(const char *, float, float, float, float) override { return ZEZ_ERR_NOT_SUPPORTED; }
    int VideoRenderMirror(const char *, int) override { return ZEZ_ERR_NOT_SUPPORTED; }
    int VideoRenderFreeze(const char *, int) override { return ZEZ_ERR_NOT_SUPPORTED; }
    int VideoRenderEffect(const char *, int, const char *) override { return ZEZ_ERR_NOT_SUPPORTED; }
    int VideoRenderMatch(const char *, int, const char *) override { return ZEZ_ERR_NOT_SUPPORTED; }
    int VideoRenderSetOrient(int) override { return ZEZ_ERR_NOT_SUPPORTED; }

    int bindDrawable();
    void deleteDrawable();
    // One refresh (the display link's call).
    void drawView();
    void willResignActive();
    void didBecomeActive();
    bool makeCurrentContext();
    virtual void requestRender() {}

    int viewWidth() const { return viewWidth_; }
    int viewHeight() const { return viewHeight_; }
    int orient() const { return orient_; }
    bool hasContext() const { return context_ != nullptr; }

protected:
    // Ends what the view holds; the most derived destructor calls it while its
    // hooks still exist.
    void teardown();
    virtual void onAllocContext() {}
    virtual void onViewResized() {}
    virtual void onDeleteDrawable() {}
    virtual void onDrawView() {}
    // Reads the framebuffer back into the view's frame store.
    bool present();
    // One refresh once the drawing conditions hold (bounds b in points), and
    // the release of what it made: the GLES framebuffer here; a renderer
    // drawing through another device replaces both.
    virtual void refreshDrawable(const wexo::platform::ViewRect &b);
    virtual void releaseDrawable();

    std::unique_ptr<wexo::platform::GlesContext> context_;
    GlFbo fbo_;
    wexo::platform::HostView *view_;
    std::atomic<int> orient_{-2}; // read by the frame threads too
    unsigned framebuffer_ = 0, colorRenderbuffer_ = 0;
    int viewWidth_ = 0, viewHeight_ = 0;
    float wndWidth_ = 0, wndHeight_ = 0;
    std::unique_ptr<wexo::platform::DisplayLink> displayLink_;
    bool started_ = false;
    bool active_ = true;
    int renderType_ = 0;
    bool sublayer_ = false;
    std::vector<uint8_t> readBack_;

private:
    std::vector<uint64_t> observers_;
    bool tornDown_ = false;
};

struct EffectParam {
    EffectFx *chain[11] = {};
    int32_t count = 0;
    struct {
        char name[20];
        float value;
    } params[10] = {};
    // CPU renderer: the fragment stage (0 none, 1 picture, 2 grey) and the blur.
    int32_t pipeline = 0;
    std::unique_ptr<wexo::platform::CpuGaussianBlur> blur;
    // The value of a named parameter, or nullptr.
    const float *find(const char *name) const;
    // Keeps the first ten of the pairs (names cut to 19 bytes).
    void store(const EffectParams &pairs);
};

struct MatchParam {
    uint64_t deadline = 0;
    float targetBrightness = 125.0f;
    char action[128] = {};
};

// One render source of a view. Fields that the frame threads and the main
// thread share are atomic; the frame itself is handed over through frameState.
struct Layer {
    char renderId[512] = {};
    std::atomic<int32_t> sourceType{-1};
    std::atomic<uint64_t> timestamp{0};
    std::atomic<int32_t> fillMode{0};
    int32_t actualFillMode = 0;
    int32_t zOrder = 0;
    std::atomic<int32_t> mirror{0};
    std::atomic<int32_t> mirrorMode{7};
    std::atomic<int32_t> frameMirror{-1};
    std::atomic<int32_t> width{0}, height{0}, angle{0};
    std::vector<uint8_t> pixels;
    std::vector<uint8_t> frame;
    std::atomic<int32_t> frameState{0};
    int32_t drawnWidth = 0, drawnHeight = 0, drawnAngle = 0;
    int32_t textureWidth = 0, textureHeight = 0;
    unsigned textures[3] = {};
    int32_t textureCount = 0;
    std::atomic<bool> hasTexture{false};
    float centerX = 0, centerY = 0, halfWidth = 1, halfHeight = 1;
    ZezGLRender *owner = nullptr;
    std::atomic<bool> frozen{false};
    int32_t effect = 0;
    int32_t matchMode = 0;
    std::unique_ptr<EffectParam> effectParam;
    std::unique_ptr<MatchParam> matchParam;
    float cropX = 0, cropY = 0, texScaleX = 0, texScaleY = 0;
    float fitScaleX = 1, fitScaleY = 1;
    // CPU renderer: picture and blur of the frame's exact size.
    std::unique_ptr<wexo::platform::CpuTexture> pictureTexture, blurTexture;
};

struct Mat4 {
    float m[16]; // column-major, as GL takes it
    static Mat4 identity();
    Mat4 operator*(const Mat4 &o) const;
    static Mat4 rotationZ(float degrees);
    static Mat4 translation(float x, float y, float z);
    static Mat4 scale(float x, float y, float z);
    // (x, y, 0, 1) transformed; the x and y of the result.
    void apply(float x, float y, float &ox, float &oy) const;
};

class ZezGLRender : public ZezGLView {
public:
    explicit ZezGLRender(wexo::platform::HostView *view);
    ~ZezGLRender() override;

    int VideoRenderStart(int type) override;
    int VideoRenderAdd(const char *id, int zOrder, int fullMode) override;
    int VideoRenderReplace(const char *id, const char *replacer) override;
    int VideoRenderRemove(const char *id) override;
    int VideoRenderRemoveAll() override;
    int VideoRenderMove(const char *id, float left, float top, float right, float bottom) override;
    int VideoRenderMirror(const char *id, int mirror) override;
    int VideoRenderFreeze(const char *id, int enable) override;
    int VideoRenderSetOrient(int orient) override;
    int VideoRenderActualFillMode(const char *id) override;
    const float *VideoRenderRectPara(const char *id) override;
    bool isActive() override;
    void requestRender() override { dirty_.fetch_add(1); }

    Layer *getLayer(const char *id);
    // Frame intake of one layer (on the delivering thread); always 1.
    virtual int drw_cb(Layer *layer, int sourceType, int angle, int mirror, int width, int height, const uint8_t *buf);
    // The C render callback registered per layer.
    static int renderCallback(void *user, const char *id, int sourceType, int angle, int mirror, int *width,
                              int *height, unsigned char *picture, unsigned long timestamp);

    // Geometry of one layer: writes the vertex buffer, returns the matrix.
    virtual Mat4 onLayerUpdate(Layer *layer);
    // Fits the app view into its parent for view angle o.
    void resizeInParent(Layer *layer, int orient);
    // The vertex buffer's last contents (4 positions, then 4 texture coordinates).
    const float *vertices() const { return vertices_; }

protected:
    void onAllocContext() override;
    void onViewResized() override { requestRender(); }
    void onDeleteDrawable() override;
    void onDrawView() override;
    virtual void onLayerPrepare(Layer *layer, bool dirty, bool resize) = 0;
    virtual void onLayerDraw(Layer *layer, const Mat4 &m) = 0;
    // Frees what a layer owns (its callback is already removed).
    virtual void freeLayer(Layer *layer);
    void deleteTextures(Layer *layer);
    // Lets a subclass drop its reference to what a layer's effect chain holds.
    virtual void releaseLayerEffects(Layer *) {}
    void applyGeometry(Layer *layer, int orientIndex, bool transition, bool firstFrame, bool refit, int width,
                       int height, int angle);
    void removeFromOrders(Layer *layer);
    // Takes the waiting frames in z-order, reports their events and prepares
    // the layers (the draw loop's first half); the number of changes.
    int takeFrames();
    // Texture storage for a frame of w x h; true when it changed. Powers of
    // two that only grow.
    virtual bool sizeTextures(Layer *layer, int w, int h);
    // The picture rotation m of a layer (refitting the view in modes 0 and 4).
    int pictureRotation(Layer *layer);
    // The view orientation setting resolved for a layer: a fixed angle, or
    // the automatic ones (-1, -2) from the screen, device and render angles.
    int resolvedOrientation(const Layer *layer) const;
    // The picture angle u the texture coordinates turn by.
    static int pictureAngle(const Layer *layer);
    // Crop or fit of a layer turned by m (view) and u (picture) for texture
    // storage of the given size: sets actualFillMode, the crop and the fit
    // scales; (scaleX, scaleY) is the quad's scale. False when nothing is drawn.
    bool fitLayer(Layer *layer, int m, int u, float textureWidth, float textureHeight, float &scaleX, float &scaleY);
    // T applied to the picture's corners, mirrored as the layer asks, in the
    // order of the quad's vertices (4 pairs).
    static void textureCorners(const Layer *layer, const Mat4 &T, float *out);
    void resetDrawnSizes();
    // The drawn frame converted into `pixels` as RGBA (bytes R, G, B, A);
    // false, with the log line, when the conversion fails.
    static bool rgbaPicture(Layer *layer);

    const char *logTag_ = ""; // before the renderer's own log lines

    unsigned vbo_ = 0;
    std::atomic<uint32_t> nowMs_{0};
    std::map<int32_t, Layer *> orders_;
    std::map<std::string, Layer *> layers_;
    pthread_mutex_t mutex_;
    std::atomic<int32_t> dirty_{0};
    std::atomic<int32_t> lastDeviceOrientation_{0};
    float rectPara_[4] = {};
    float vertices_[16] = {};
    // Posted geometry blocks check it before they touch the renderer.
    std::shared_ptr<ZezGLRender *> alive_;
};

class ZezGLES1Render : public ZezGLRender {
public:
    explicit ZezGLES1Render(wexo::platform::HostView *view) : ZezGLRender(view) {}
    ~ZezGLES1Render() override;

protected:
    void onAllocContext() override;
    void onLayerPrepare(Layer *layer, bool dirty, bool resize) override;
    void onLayerDraw(Layer *layer, const Mat4 &m) override;
};

class ZezGLES2Render : public ZezGLRender {
public:
    explicit ZezGLES2Render(wexo::platform::HostView *view);
    ~ZezGLES2Render() override;

    int VideoRenderEffect(const char *id, int effect, const char *json) override;
    int VideoRenderMatch(const char *id, int match, const char *json) override;
    bool setupEffectFxList(Layer *layer, int effect, const std::vector<std::pair<std::string, float>> *param);
    bool fillEffectSlot(EffectParam *param, const std::vector<int> &types);
    bool prepareFramebuffer(int index);
    void onLight(const ZezSensorData *data);
    static void light(void *user, const ZezSensorData *data);

    // Draw calls made by the last refresh (all layers).
    int drawsLastRefresh() const { return draws_; }
    EffectFx *cachedEffect(int type) const { return (type >= 0 && type < 11) ? effect_[type] : nullptr; }

protected:
    void onAllocContext() override;
    void onViewResized() override;
    void onDeleteDrawable() override;
    void onDrawView() override;
    void onLayerPrepare(Layer *layer, bool dirty, bool resize) override;
    void onLayerDraw(Layer *layer, const Mat4 &m) override;
    void releaseLayerEffects(Layer *layer) override;
    void bindViewFramebuffer();
    void drawQuad();

    unsigned texEffect_[2] = {};
    unsigned fboEffect_[2] = {};
    EffectFx *effect_[11] = {};
    std::atomic<float> envBrightness_{0};
    int draws_ = 0;
};

} // namespace zez::ios

// Creates the renderer of a render type on a host view: type 1 GLES2, types 2
// and 3 the scene renderer (zez_gles2_scene.h), any other type GLES1. Null for
// a null view.
std::shared_ptr<zez::ios::ZezRender> Zez_VideoRenderNew(void *view, int type);
