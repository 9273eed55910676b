/*
 * Draws the layers' pictures into a CPU texture and hands the result to the host view. Layer and
 * frame handling comes from ZezGLRender; here each layer also gets an EffectParam holding its
 * pipeline number and optional blur. refreshDrawable makes or resizes the target and calls
 * onDrawView, which takes new frames and then, layer by layer, fills vertexBuffer_ in
 * onLayerUpdate and rasterises it in onLayerDraw. Releasing the drawable drops textures and
 * pipelines but keeps each layer's effect number, from which onDrawView rebuilds them. mutex_ is
 * held while layers are walked for drawing or release.
 */
#include "zez/ios/zez_mtl_render.h"

#include "zez/ios/zez_elapsed.h"

#include <string.h>

#include <new>

namespace zez::ios {

namespace platform = wexo::platform;

namespace {

const char kFile[] = "zez_mtl_render.cpp";

// Effect number -> effect type; 0 for a refused number.
int effectType(int effect)
{
    // Indexed by the effect number: 1 gives type 4, the blur, and 2 gives type 2, the grey
    // picture. Number 3 is refused like one outside the table.
    static const int types[9] = {1, 4, 2, 0, 6, 7, 8, 9, 10};
    return effect >= 0 && effect <= 8 ? types[effect] : 0;
}

bool turned(int a)
{
    // The remainder of a negative number is negative in C++, so 360 is added and reduced again:
    // -90 becomes 270 and counts as turned.
    a = ((a % 360) + 360) % 360;
    return a == 90 || a == 270;
}

// Unlocks on every way out of a scope, including the early return in the middle of onDrawView's
// layer loop.
struct Lock {
    explicit Lock(pthread_mutex_t *m) : m_(m) { pthread_mutex_lock(m_); }
    ~Lock() { pthread_mutex_unlock(m_); }
    pthread_mutex_t *m_;
};

// Shared by all renderers of this class, so the log in drw_cb comes once per 60 frames in total,
// not per view.
std::atomic<uint32_t> g_frameIndex{0};

} // namespace

ZezMTLRender::ZezMTLRender(platform::HostView *view) : ZezGLRender(view)
{
    logTag_ = "[Metal]";
}

ZezMTLRender::~ZezMTLRender()
{
    // Called in this destructor because virtual calls no longer reach this class's overrides once
    // it has finished.
    teardown();
}

int ZezMTLRender::VideoRenderStart(int type)
{
    // A second start changes nothing, not even the render type. It returns the same code as a
    // start in the background, so callers can't tell the two apart.
    if (started_)
        return ZEZ_ERR_RENDER_STARTED;
    started_ = true;
    renderType_ = type;
    Zez_LogInfo("[Metal]VideoRenderStart %d", type);
    // Started in the background: refused, but drawing begins once the app is back.
    if (!active_)
        return ZEZ_ERR_RENDER_STARTED;
    bindDrawable();
    resetDrawnSizes();
    return 0;
}

int ZezMTLRender::VideoRenderStop()
{
    int r = ZezGLView::VideoRenderStop();
    if (r == 0)
        Zez_LogInfo("[Metal]VideoRenderStop succeed");
    return r;
}

int ZezMTLRender::VideoRenderAdd(const char *id, int zOrder, int fullMode)
{
    if (!id)
        return ZEZ_ERR_INVALID_ARG;
    if (Layer *layer = getLayer(id)) {
        int r = ZezGLRender::VideoRenderAdd(id, zOrder, fullMode);
        Zez_LogInfo("[Metal]_view %p VideoRenderAdd(%p,%d,%d): layer %p updated", static_cast<void *>(view_),
                    static_cast<const void *>(id), zOrder, fullMode, static_cast<void *>(layer));
        return r;
    }
    // Allocated before the layer is added, so running out of memory leaves no layer without its
    // parameters.
    std::unique_ptr<EffectParam> param(new (std::nothrow) EffectParam());
    if (!param) {
        Zez_LogError("[Metal]%s,Line %d: failed to malloc lay->effect_param", kFile, __LINE__);
        return ZEZ_ERR_MTL_NO_MEMORY;
    }
    int r = ZezGLRender::VideoRenderAdd(id, zOrder, fullMode);
    // The lookup, not r, decides whether there is a layer to set up; r is passed on to the caller
    // unchanged.
    Layer *layer = getLayer(id);
    if (!layer)
        return r;
    layer->effectParam = std::move(param);
    // The CPU device is always at hand, so the pipeline exists from the start.
    setupEffectFxList(layer, 0, nullptr);
    Zez_LogInfo("[Metal]_view %p VideoRenderAdd(%s,%d,%d): new Layer %p", static_cast<void *>(view_), id, zOrder,
                fullMode, static_cast<void *>(layer));
    return r;
}

int ZezMTLRender::VideoRenderRemove(const char *id)
{
    // Fetched before the removal for the log only; afterwards its address is printed but never
    // followed.
    Layer *layer = getLayer(id);
    int r = ZezGLRender::VideoRenderRemove(id);
    if (r == 0)
        Zez_LogInfo("[Metal]VideoRenderRemove(%p) succeed", static_cast<void *>(layer));
    return r;
}

int ZezMTLRender::VideoRenderRemoveAll()
{
    int r = ZezGLRender::VideoRenderRemoveAll();
    Zez_LogInfo("[Metal]VideoRenderRemoveAll succeed");
    return r;
}

int ZezMTLRender::VideoRenderEffect(const char *id, int effect, const char *json)
{
    Layer *layer = getLayer(id);
    if (!layer) {
        Zez_LogError("[Metal]%s,Line %d:VideoRenderEffect(%s,%d,%.*s): lay not found", kFile, __LINE__,
                     id ? id : "(null)", effect, 256, json ? json : "(null)");
        return ZEZ_ERR_NO_LAYER;
    }
    EffectParams params;
    // Null and empty text both mean no parameters, and those stored earlier stay in use. Invalid
    // text returns before the layer's effect is touched.
    bool haveParams = json && *json;
    if (haveParams && !readEffectParams(json, params)) {
        Zez_LogError("[Metal]%s,Line %d:json invalid:%.*s", kFile, __LINE__, 256, json);
        return ZEZ_ERR_MTL_JSON;
    }
    if (setupEffectFxList(layer, effect, haveParams ? &params : nullptr) != 0)
        return -1;
    requestRender();
    Zez_LogInfo("[Metal]VideoRenderEffect(%s,%d,%.*s) succeed", id, effect, 256, json ? json : "(null)");
    return 0;
}

int ZezMTLRender::setupEffectFxList(Layer *layer, int effect, const EffectParams *param)
{
    if (!layer->effectParam)
        layer->effectParam = std::make_unique<EffectParam>();
    EffectParam *ep = layer->effectParam.get();
    if (param)
        ep->store(*param);
    // The old pipeline is dropped before the number is checked. A refused number such as 3
    // therefore leaves pipeline 0 and effect -1, and the next onDrawView falls back to effect 0,
    // the plain picture.
    ep->pipeline = 0;
    ep->blur.reset();
    int type = effectType(effect);
    int r = -1;
    if (!type)
        layer->effect = -1;
    else if ((r = createMetalEffect(layer, type)) == 0)
        layer->effect = effect;
    Zez_LogInfo("[Metal]setupEffectFxList(%p,%d,%p):%d", static_cast<void *>(layer), effect,
                static_cast<const void *>(param), r);
    return r;
}

int ZezMTLRender::createMetalEffect(Layer *layer, int type)
{
    EffectParam *ep = layer->effectParam.get();
    if (!ep)
        return -1;
    // Type 2 selects the grey fragment and the others the plain one. Type 4 also draws the plain
    // picture, but from a blurred copy.
    ep->pipeline = type == 2 ? 2 : 1;
    if (type == 4)
        ep->blur = std::make_unique<platform::CpuGaussianBlur>(9.0f);
    Zez_LogInfo("[Metal]createMetalEffect(%p,%d):RPS %d, MPS %p", static_cast<void *>(layer), type, ep->pipeline,
                static_cast<void *>(ep->blur.get()));
    return ep->pipeline ? 0 : -1;
}

int ZezMTLRender::drw_cb(Layer *layer, int sourceType, int angle, int mirror, int width, int height,
                         const uint8_t *buf)
{
    if (g_frameIndex.fetch_add(1) % 60 == 0)
        Zez_LogInfo("[Metal]drw_cb: %d, %d, %d, %d, %d", sourceType, width, height, angle, mirror);
    return ZezGLRender::drw_cb(layer, sourceType, angle, mirror, width, height, buf);
}

// ---- the device and its drawable ----

void ZezMTLRender::refreshDrawable(const platform::ViewRect &b)
{
    // Starts as an empty 0x0 texture; the size check below replaces it with a real one. A view
    // without a drawing layer of its own gets a sublayer, whose frame must then follow each
    // resize.
    if (!drawable_) {
        drawable_ = std::make_unique<platform::CpuTexture>(0, 0);
        if (!view_->hasDrawingLayer()) {
            sublayer_ = true;
            view_->setSublayerFrame(b);
        }
        Zez_LogInfo("[Metal]drawFrame: create device %p and update _metalLayer %p", static_cast<void *>(drawable_.get()),
                    static_cast<void *>(view_));
    }
    if (b.width != wndWidth_ || b.height != wndHeight_) {
        float scale = view_->contentsScale();
        Zez_LogInfo("[Metal]view %p resize: (%d, %d)->(%d, %d), %f, %f", static_cast<void *>(view_), int(wndWidth_),
                    int(wndHeight_), int(b.width), int(b.height), double(b.width), double(b.height));
        wndWidth_ = b.width;
        wndHeight_ = b.height;
        if (sublayer_)
            view_->setSublayerFrame(b);
        // The bounds are in view units and the texture in pixels: 320x480 at scale 2 makes
        // 640x960. A size that is empty or above 16384 keeps the previous texture.
        int w = int(b.width * scale), h = int(b.height * scale);
        if (w > 0 && h > 0 && w <= 16384 && h <= 16384)
            drawable_ = std::make_unique<platform::CpuTexture>(w, h);
        onViewResized();
    }
    onDrawView();
}

void ZezMTLRender::releaseDrawable()
{
    if (drawable_) {
        // Runs while drawable_ still exists. The check around it makes a repeated release do
        // nothing.
        onDeleteDrawable();
        drawable_.reset();
    }
}

// The EffectParam object, its stored parameters and layer->effect survive, which is what lets
// onDrawView restore the effect later.
void ZezMTLRender::releaseObjects(Layer *layer)
{
    layer->pictureTexture.reset();
    layer->blurTexture.reset();
    layer->hasTexture = false;
    if (layer->effectParam) {
        layer->effectParam->pipeline = 0;
        layer->effectParam->blur.reset();
    }
}

void ZezMTLRender::onDeleteDrawable()
{
    // Without vertices onLayerDraw returns early, so no old geometry is drawn before the next
    // onLayerUpdate.
    vertexCount_ = 0;
    {
        Lock l(&mutex_);
        for (auto &[id, layer] : layers_)
            releaseObjects(layer);
    }
    // Texture sizes back to 0 and held frames marked for upload again.
    ZezGLRender::onDeleteDrawable();
}

// Records the exact picture size, without padding, and tells whether it changed. The textures
// themselves are made in onLayerPrepare.
bool ZezMTLRender::sizeTextures(Layer *layer, int w, int h)
{
    if (layer->textureWidth == w && layer->textureHeight == h)
        return false;
    layer->textureWidth = w;
    layer->textureHeight = h;
    return true;
}

void ZezMTLRender::onLayerPrepare(Layer *layer, bool dirty, bool resize)
{
    int w = layer->drawnWidth, h = layer->drawnHeight;
    if (resize) {
        // Both textures share one size because the blur writes its result from one into the other.
        // With an empty size neither is made, and onDrawView skips the layer.
        layer->pictureTexture.reset();
        layer->blurTexture.reset();
        if (layer->textureWidth > 0 && layer->textureHeight > 0) {
            layer->pictureTexture = std::make_unique<platform::CpuTexture>(layer->textureWidth, layer->textureHeight);
            layer->blurTexture = std::make_unique<platform::CpuTexture>(layer->textureWidth, layer->textureHeight);
        }
        layer->hasTexture = layer->pictureTexture != nullptr;
    }
    if (!dirty || w <= 0 || h <= 0 || !layer->pictureTexture)
        return;
    if (!rgbaPicture(layer))
        return;
    // Rows are tightly packed at four bytes per pixel. The width is widened to size_t before
    // multiplying, so the product isn't computed as an int.
    layer->pictureTexture->replaceRegion(w, h, layer->pixels.data(), size_t(w) * 4);
}

// The geometry of the GL renderers, with the view's turn m and the picture's
// angle u both carried by the texture coordinates: the quad stays centred
// in the view, and exact-size textures are sampled edge to edge.
Mat4 ZezMTLRender::onLayerUpdate(Layer *layer)
{
    int m = pictureRotation(layer);
    int u = pictureAngle(layer);
    float W = float(layer->drawnWidth), H = float(layer->drawnHeight);
    float kx = 1, ky = 1;
    if (!fitLayer(layer, m, u, W, H, kx, ky)) {
        vertexCount_ = 0;
        return Mat4::identity();
    }
    // The textures are exactly as large as the picture, so the coordinates need no shrinking to
    // leave out padding.
    layer->texScaleX = layer->texScaleY = 1;
    int turn = ((m % 360) + 360) % 360;
    bool quarter = turn % 90 == 0;
    // A turn by a quarter moves the corners' coordinates from vertex to vertex
    // (so mirroring stays in the picture's axes, as on GL); other angles turn
    // the coordinates themselves, by +m in texture space whose t axis points down.
    Mat4 T = Mat4::translation(0.5f, 0.5f, 0) * Mat4::scale(0.5f - layer->cropX, 0.5f - layer->cropY, 1) *
             Mat4::rotationZ(float((quarter ? 0 : m) - u));
    float base[8], tc[8];
    textureCorners(layer, T, base);
    // Vertex order: top-left, top-right, bottom-left, bottom-right; unit corners.
    static const int unit[4][2] = {{-1, 1}, {1, 1}, {-1, -1}, {1, -1}};
    for (int j = 0; j < 4; j++) {
        int x = unit[j][0], y = unit[j][1];
        // With turn 90 the top-left vertex (-1, 1) becomes (1, 1), which is index 1, so it shows
        // the picture's top-right corner. 180 and 270 repeat the step two and three times.
        for (int q = 0; quarter && q < turn / 90; q++) {
            int t = x; // turned back by a quarter: (x, y) -> (y, -x)
            x = y;
            y = -t;
        }
        int i = (y > 0 ? 0 : 2) + (x > 0 ? 1 : 0);
        tc[2 * j] = base[2 * i];
        tc[2 * j + 1] = base[2 * i + 1];
    }
    // Drops the factors fitLayer returned. Only fill mode 2 shrinks the quad, with the two scales
    // exchanged when the picture lies on its side.
    kx = ky = 1;
    if (layer->actualFillMode == 2) {
        bool t = turned(m + u);
        kx = t ? layer->fitScaleY : layer->fitScaleX;
        ky = t ? layer->fitScaleX : layer->fitScaleY;
    }
    float x = layer->halfWidth * kx, y = layer->halfHeight * ky;
    const float corner[4][2] = {{-x, y}, {x, y}, {-x, -y}, {x, -y}};
    // As a strip, the two middle triangles repeat a corner and have no area, so just the two
    // halves of the quad are painted.
    static const int order[6] = {0, 1, 2, 1, 2, 3};
    for (int i = 0; i < 6; i++) {
        int c = order[i];
        vertexBuffer_[i] = {{corner[c][0], corner[c][1], 0, 1}, {tc[2 * c], tc[2 * c + 1]}, {0, 0}};
    }
    vertexCount_ = 6;
    return Mat4::identity();
}

void ZezMTLRender::onLayerDraw(Layer *layer, const Mat4 &)
{
    EffectParam *ep = layer->effectParam.get();
    if (!ep || !ep->pipeline || !layer->pictureTexture || !drawable_ || !vertexCount_)
        return;
    platform::CpuTexture *source = layer->pictureTexture.get();
    // If the blur can't be encoded, source stays the sharp picture and the layer is still drawn.
    if (ep->blur && layer->blurTexture && ep->blur->encode(*layer->pictureTexture, *layer->blurTexture))
        source = layer->blurTexture.get();
    platform::cpuDrawStrip(*drawable_, vertexBuffer_, vertexCount_, *source,
                           ep->pipeline == 2 ? platform::CpuFragment::Grey : platform::CpuFragment::Picture);
}

void ZezMTLRender::onDrawView()
{
    uint32_t now = elapsed_ms();
    if (now < nowMs_ || !drawable_)
        return;
    // Without new frames the target isn't cleared, and what was presented last stays on screen.
    if (takeFrames() == 0)
        return;
    dirty_ = 0;
    nowMs_ = now;
    if (drawable_->width != viewWidth_ || drawable_->height != viewHeight_) {
        viewWidth_ = drawable_->width;
        viewHeight_ = drawable_->height;
        Zez_LogInfo("[Metal]setViewport %d %d", viewWidth_, viewHeight_);
    }
    if (!viewWidth_ || !viewHeight_)
        return;
    drawable_->clear();
    {
        Lock l(&mutex_);
        for (auto &[z, layer] : orders_) {
            if (!layer->pictureTexture)
                continue;
            // vertexBuffer_ is shared by all layers, so each one has to be drawn before the next
            // update overwrites it.
            onLayerUpdate(layer);
            EffectParam *ep = layer->effectParam.get();
            if (!ep || !ep->pipeline) {
                // Released with the drawable: the layer's own effect comes back.
                int e = layer->effect >= 0 ? layer->effect : 0;
                if (setupEffectFxList(layer, e, nullptr) != 0) {
                    Zez_LogError("[Metal]%s,Line %d:invalid param for layer %p: %p %p", kFile, __LINE__,
                                 static_cast<void *>(layer), static_cast<void *>(ep), nullptr);
                    // Leaves the whole pass, so a partly drawn target is never presented.
                    return;
                }
                Zez_LogWarn("[Metal]%p: update effect param: %p %p", static_cast<void *>(layer),
                            static_cast<void *>(layer->effectParam.get()),
                            static_cast<void *>(layer->effectParam->blur.get()));
            }
            onLayerDraw(layer, Mat4::identity());
        }
    }
    // Presented after the lock's block has ended, so the mutex isn't held during the host view's
    // call.
    view_->presentTopFirst(drawable_->rgba.data(), drawable_->width, drawable_->height);
}

} // namespace zez::ios

std::shared_ptr<zez::ios::ZezRender> Zez_VideoRenderNewMetal(void *view, int)
{
    // The cast from void* is unchecked: the pointer must have been made from a HostView pointer. A
    // null view gives a null renderer, and the second argument is ignored.
    auto *v = static_cast<wexo::platform::HostView *>(view);
    if (!v)
        return nullptr;
    return std::make_shared<zez::ios::ZezMTLRender>(v);
}
