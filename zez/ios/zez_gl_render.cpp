/*
 * Composites video pictures, one layer per render id, into a single GLES view. Pictures enter
 * through renderCallback, drw_cb copies them into the layer's own buffer, and onDrawView later
 * picks them up with takeFrames and draws the layers listed in orders_. frameState hands the
 * buffer over: 0 is free, 1 is being written, 2 is waiting to be taken, and a picture that arrives
 * in state 1 or 2 is dropped. layers_ owns the layers by id, while orders_ holds at most one layer
 * per z value and is guarded by mutex_. View changes caused by a picture are posted to the main
 * queue.
 */
#include "zez/ios/zez_gl_render.h"

#include "zez/ios/zez_elapsed.h"
#include "zez/zez_internal.h"

#include "platform/mainqueue/main_queue.h"

#include <GLES2/gl2.h>
#include <json-c/json.h>

#include <math.h>
#include <string.h>

namespace zez::ios {

namespace platform = wexo::platform;

// ---- matrices ----

Mat4 Mat4::identity()
{
    Mat4 r{};
    r.m[0] = r.m[5] = r.m[10] = r.m[15] = 1;
    return r;
}

// Storage is column-major: column c, row r sits at m[c * 4 + r]. In a product the right-hand
// matrix acts on a point first, so translation(1, 0, 0) * scale(2, 2, 1) takes x = 3 to 7, not 8.
Mat4 Mat4::operator*(const Mat4 &o) const
{
    Mat4 r{};
    for (int c = 0; c < 4; c++)
        for (int row = 0; row < 4; row++) {
            float s = 0;
            for (int k = 0; k < 4; k++)
                s += m[k * 4 + row] * o.m[c * 4 + k];
            r.m[c * 4 + row] = s;
        }
    return r;
}

// A positive angle turns counter-clockwise with y up: 90 degrees takes (1, 0) to (0, 1).
Mat4 Mat4::rotationZ(float degrees)
{
    Mat4 r = identity();
    double a = degrees * M_PI / 180.0;
    float c = float(cos(a)), s = float(sin(a));
    r.m[0] = c;
    r.m[1] = s;
    r.m[4] = -s;
    r.m[5] = c;
    return r;
}

Mat4 Mat4::translation(float x, float y, float z)
{
    Mat4 r = identity();
    r.m[12] = x;
    r.m[13] = y;
    r.m[14] = z;
    return r;
}

Mat4 Mat4::scale(float x, float y, float z)
{
    Mat4 r = identity();
    r.m[0] = x;
    r.m[5] = y;
    r.m[10] = z;
    return r;
}

// Treats the point as z = 0, w = 1 and does no perspective divide, so it suits only products of
// the rotations, translations and scales above.
void Mat4::apply(float x, float y, float &ox, float &oy) const
{
    ox = m[0] * x + m[4] * y + m[12];
    oy = m[1] * x + m[5] * y + m[13];
}

// The first match wins. The result points into params, so the next store can change what it refers
// to; null means the name isn't held.
const float *EffectParam::find(const char *name) const
{
    for (int i = 0; i < count && i < 10; i++)
        if (strcmp(params[i].name, name) == 0)
            return &params[i].value;
    return nullptr;
}

// The caller owns the result and releases it with json_object_put. Null comes back for null text,
// text over 64 KiB, nesting beyond the tokener's depth of 16, incomplete JSON, or a top-level
// value that isn't an object.
json_object *parseJsonObject(const char *text)
{
    constexpr size_t kMaxJsonText = 64 * 1024;
    if (!text)
        return nullptr;
    // Looking one byte past the limit tells a text of exactly 64 KiB, which is accepted, from a
    // longer one.
    size_t len = strnlen(text, kMaxJsonText + 1);
    json_object *obj = nullptr;
    if (len <= kMaxJsonText) {
        json_tokener *tok = json_tokener_new_ex(16);
        if (tok) {
            obj = json_tokener_parse_ex(tok, text, int(len));
            // The end position is compared as well because the tokener stops successfully after
            // the first complete value; without it "{} x" would pass as an empty object.
            if (json_tokener_get_error(tok) != json_tokener_success || json_tokener_get_parse_end(tok) != len) {
                json_object_put(obj);
                obj = nullptr;
            }
            json_tokener_free(tok);
        }
    }
    if (obj && !json_object_is_type(obj, json_type_object)) {
        json_object_put(obj);
        obj = nullptr;
    }
    return obj;
}

// Pairs are appended, so whatever out already holds stays in front. "{}" succeeds and adds
// nothing; a text that can't be parsed leaves out unchanged.
bool readEffectParams(const char *text, EffectParams &out)
{
    json_object *obj = parseJsonObject(text);
    if (!obj)
        return false;
    json_object_object_foreach(obj, key, val) {
        out.emplace_back(key, float(json_object_get_double(val)));
    }
    json_object_put(obj);
    return true;
}

// Replaces the previous set. Pairs after the tenth are dropped, and a name too long for its slot
// is cut, so find matches it only in its cut form.
void EffectParam::store(const EffectParams &pairs)
{
    count = 0;
    for (auto &[name, value] : pairs) {
        if (count >= 10)
            break;
        auto &slot = params[count++];
        snprintf(slot.name, sizeof slot.name, "%s", name.c_str());
        slot.value = value;
    }
}

namespace {

// Indices 3 and 4 are the sideways orientations, which fitView relies on when it swaps the
// parent's sides. An angle other than 90, 180 or 270 counts as upright.
int orientIndex(int angle)
{
    switch (angle) {
    case 270: return 4;
    case 180: return 2;
    case 90: return 3;
    default: return 1;
    }
}

// Inverse of orientIndex. Entry 0 only pads the table so that indices start at 1; an index out of
// range gives 0.
int indexAngle(int index)
{
    static const int angles[] = {0, 0, 180, 90, 270};
    return (index >= 1 && index <= 4) ? angles[index] : 0;
}

// The view's rotation for a view orientation index and a picture angle (-1:
// the view angle alone), written as 0, pi/2, pi or -pi/2.
double viewRotation(int index, int pictureAngle)
{
    int a = indexAngle(index);
    if (pictureAngle != -1)
        a = (a + pictureAngle) % 360;
    // The % operator keeps the sign, so the sum is folded into 0..359 first: -90 becomes 270 and
    // still finds its case.
    switch (((a % 360) + 360) % 360) {
    case 90: return M_PI / 2;
    case 180: return M_PI;
    case 270: return -M_PI / 2;
    default: return 0;
    }
}

bool turnedAngle(int a)
{
    return a == 90 || a == 270;
}

// 640 gives 1024, 1024 stays 1024, and anything up to 1 gives 1. The cap at 1 << 30 keeps the
// shift from overflowing int.
int pow2AtLeast(int v)
{
    int p = 1;
    while (p < v && p < (1 << 30))
        p <<= 1;
    return p;
}

// Holds the mutex for the enclosing scope. mutex_ is created with default attributes, so a thread
// that already holds it must not take a second LayerLock on it.
struct LayerLock {
    explicit LayerLock(pthread_mutex_t *m) : m_(m) { pthread_mutex_lock(m_); }
    ~LayerLock() { pthread_mutex_unlock(m_); }
    pthread_mutex_t *m_;
};

} // namespace

// ---- layers ----

ZezGLRender::ZezGLRender(platform::HostView *view)
    : ZezGLView(view), alive_(std::make_shared<ZezGLRender *>(this))
{
    pthread_mutex_init(&mutex_, nullptr);
}

ZezGLRender::~ZezGLRender()
{
    teardown();
    // Blocks queued by drw_cb keep only a weak handle to alive_; once it is reset, a block that
    // runs later finds nothing to lock and returns.
    alive_.reset();
    pthread_mutex_destroy(&mutex_);
}

bool ZezGLRender::isActive()
{
    return !layers_.empty() || started_;
}

int ZezGLRender::VideoRenderStart(int type)
{
    if (ZezGLView::VideoRenderStart(type) != 0)
        return ZEZ_ERR_RENDER_STARTED;
    resetDrawnSizes();
    return 0;
}

// A zero drawnWidth makes the next picture differ from the drawn one, so takeFrames reports it
// even at an unchanged size. Until then fitLayer refuses the layer.
void ZezGLRender::resetDrawnSizes()
{
    LayerLock l(&mutex_);
    for (auto &[id, layer] : layers_)
        layer->drawnWidth = 0;
}

// The pointer is borrowed and stays valid until the layer is removed. Null stands for both a null
// and an unknown id.
Layer *ZezGLRender::getLayer(const char *id)
{
    if (!id)
        return nullptr;
    auto it = layers_.find(id);
    return it == layers_.end() ? nullptr : it->second;
}

// Call with mutex_ held and before zOrder is changed, since the entry is looked up by the old
// value.
void ZezGLRender::removeFromOrders(Layer *layer)
{
    // A displaced layer (z-order -1) sits in no entry; an entry is erased only
    // when it holds this very layer.
    auto it = orders_.find(layer->zOrder);
    if (layer->zOrder >= 0 && it != orders_.end() && it->second == layer)
        orders_.erase(it);
}

// A known id is updated in place and keeps its callback; an unknown one gets a new layer. Adding B
// at a z-order held by A sets A to -1: A stays in layers_ but isn't drawn until it is added again
// with a z-order of its own.
int ZezGLRender::VideoRenderAdd(const char *id, int zOrder, int fullMode)
{
    if (!id)
        return ZEZ_ERR_INVALID_ARG;
    if (Layer *layer = getLayer(id)) {
        layer->fillMode = fullMode;
        LayerLock l(&mutex_);
        // With width at 0 the next non-empty picture counts as a size change, so drw_cb refits the
        // view in fill modes 0 and 4 for source type 0 even if the real size is the same.
        layer->width = 0;
        layer->drawnWidth = 0;
        if (zOrder != layer->zOrder) {
            removeFromOrders(layer);
            Layer *&slot = orders_[zOrder];
            if (slot && slot != layer)
                slot->zOrder = -1;
            slot = layer;
            layer->zOrder = zOrder;
        }
        return 0;
    }
    auto *layer = new Layer();
    snprintf(layer->renderId, sizeof layer->renderId, "%s", id);
    layer->zOrder = zOrder;
    layer->fillMode = fullMode;
    layer->owner = this;
    layers_[id] = layer;
    {
        LayerLock l(&mutex_);
        Layer *&slot = orders_[zOrder];
        if (slot) {
            slot->zOrder = -1;
            Zez_LogWarn("%s%s override by %s", logTag_, slot->renderId, layer->renderId);
        }
        slot = layer;
    }
    // Registration comes last because pictures can arrive from here on, and both maps must already
    // hold the layer.
    return Zez_VideoRenderAddCallback(layer, renderCallback);
}

// Only the id changes: z-order, textures and placement move over with the layer. Replacing an id
// by itself is allowed and just registers the callback again.
int ZezGLRender::VideoRenderReplace(const char *id, const char *replacer)
{
    Layer *layer = getLayer(id);
    if (!layer || !replacer)
        return ZEZ_ERR_NO_LAYER;
    // An id that already names another layer is refused: that layer would
    // lose its entry and the moved one be reachable only through _orders.
    if (strcmp(id, replacer) != 0 && getLayer(replacer))
        return ZEZ_ERR_NO_LAYER;
    layers_.erase(id);
    // Frame threads compare renderId; the registry's barrier keeps them off
    // while it changes.
    Zez_VideoRenderRemoveCallback(layer);
    snprintf(layer->renderId, sizeof layer->renderId, "%s", replacer);
    // Forces drw_cb to work out the mirroring afresh from the next picture's flag.
    layer->frameMirror = -1;
    layers_[replacer] = layer;
    Zez_VideoRenderAddCallback(layer, renderCallback);
    return 0;
}

// Needs a current GL context when textures exist. textureWidth and textureHeight are left alone,
// so a caller that keeps the layer must zero them, or sizeTextures would take the deleted textures
// to be large enough.
void ZezGLRender::deleteTextures(Layer *layer)
{
    if (layer->textureCount > 0 && layer->textures[0])
        glDeleteTextures(layer->textureCount, layer->textures);
    memset(layer->textures, 0, sizeof layer->textures);
    layer->textureCount = 0;
    layer->hasTexture = false;
}

// The layer must already be unregistered and out of orders_, as it is deleted here. Textures are
// deleted only if the context can be made current, because GL acts on the current one.
void ZezGLRender::freeLayer(Layer *layer)
{
    if (layer->textures[0] && makeCurrentContext())
        deleteTextures(layer);
    releaseLayerEffects(layer);
    delete layer;
}

int ZezGLRender::VideoRenderRemove(const char *id)
{
    Layer *layer = getLayer(id);
    if (!layer)
        return ZEZ_ERR_NO_LAYER;
    // The order matters: first no further pictures reach the layer, then the draw loop loses sight
    // of it under the lock, and only then is it freed.
    Zez_VideoRenderRemoveCallback(layer);
    {
        LayerLock l(&mutex_);
        removeFromOrders(layer);
    }
    layers_.erase(id);
    freeLayer(layer);
    return 0;
}

int ZezGLRender::VideoRenderRemoveAll()
{
    {
        LayerLock l(&mutex_);
        // Emptied before any layer is freed, so a draw in between finds no pointer to a deleted
        // layer.
        orders_.clear();
    }
    for (auto &[id, layer] : layers_) {
        Zez_VideoRenderRemoveCallback(layer);
        freeLayer(layer);
    }
    layers_.clear();
    return 0;
}

// Turns edges given as fractions of the window, with y down, into clip space, which runs from -1
// to 1 with y up. Because clip space is 2 wide, a fraction of the window's width equals the half
// width. Left 0.5, top 0, right 1, bottom 0.5 gives centre (0.5, 0.5) and halves of 0.5: the top
// right quarter.
int ZezGLRender::VideoRenderMove(const char *id, float left, float top, float right, float bottom)
{
    Layer *layer = getLayer(id);
    if (!layer)
        return ZEZ_ERR_NO_LAYER;
    LayerLock l(&mutex_);
    layer->centerX = left + right - 1;
    layer->centerY = 1 - (top + bottom);
    layer->halfWidth = right - left;
    layer->halfHeight = bottom - top;
    requestRender();
    return 0;
}

int ZezGLRender::VideoRenderMirror(const char *id, int mirror)
{
    Layer *layer = getLayer(id);
    if (!layer)
        return ZEZ_ERR_NO_LAYER;
    if (mirror != layer->mirrorMode) {
        // Takes effect with the next picture, when drw_cb sees the reset frameMirror and resolves
        // the mode.
        layer->mirrorMode = mirror;
        layer->frameMirror = -1;
    }
    return 0;
}

int ZezGLRender::VideoRenderFreeze(const char *id, int enable)
{
    if (Layer *layer = getLayer(id)) {
        bool was = layer->frozen.exchange(enable != 0);
        // Only thawing asks for a redraw; freezing just makes renderCallback drop pictures.
        if (was && !enable)
            requestRender();
    }
    return 0;
}

// The value dates from the layer's last fitLayer call. Fill mode 3 is reported as the mode it
// resolved to, 1 or 2; an unknown id gives -1.
int ZezGLRender::VideoRenderActualFillMode(const char *id)
{
    Layer *layer = getLayer(id);
    return layer ? layer->actualFillMode : -1;
}

// Gives the crop in texels, then the two fit scales. The array belongs to the renderer and is
// overwritten by the next call, whichever id that names.
const float *ZezGLRender::VideoRenderRectPara(const char *id)
{
    Layer *layer = getLayer(id);
    if (!layer)
        return nullptr;
    rectPara_[0] = layer->cropX * float(layer->textureWidth);
    rectPara_[1] = layer->cropY * float(layer->textureHeight);
    rectPara_[2] = layer->fitScaleX;
    rectPara_[3] = layer->fitScaleY;
    return rectPara_;
}

int ZezGLRender::VideoRenderSetOrient(int orient)
{
    if (orient >= 0) {
        for (auto &[id, layer] : layers_) {
            int fm = layer->fillMode;
            // The view has one shape, so the first layer found in fill mode 0 or 4 with a known
            // size decides it.
            if ((fm == 0 || fm == 4) && layer->width > 0 && layer->height > 0) {
                resizeInParent(layer, orient);
                break;
            }
        }
    }
    // Stored after the resize, because resizeInParent compares the new value with the old orient_
    // to decide whether to animate.
    orient_ = orient;
    return 0;
}

// ---- frame intake ----

int ZezGLRender::renderCallback(void *user, const char *id, int sourceType, int angle, int mirror, int *width,
                                int *height, unsigned char *picture, unsigned long timestamp)
{
    // A result of 0 means the picture is for another id; 1 means it was handled, which includes
    // being dropped.
    auto *layer = static_cast<Layer *>(user);
    if (!id || strcmp(id, layer->renderId) != 0)
        return 0;
    if (!width || !height || !picture) {
        Zez_OnVideoRenderRequestRemove(layer->renderId, reinterpret_cast<intptr_t>(layer->owner->view()));
        return 1;
    }
    // A frozen layer still accepts pictures until it has a texture, so that there is something to
    // show while frozen.
    if (layer->frozen && layer->hasTexture)
        return 1;
    // Claims the buffer by moving frameState from 0 to 1. If an earlier picture is still waiting,
    // the new one is dropped rather than queued. The acquire pairs with the release in takeFrames,
    // so reading has finished before writing starts.
    int32_t expected = 0;
    if (!layer->frameState.compare_exchange_strong(expected, 1, std::memory_order_acquire))
        return 1;
    if (*width < 0 || *height < 0 || *width > 16384 || *height > 16384) {
        // Not a picture anyone can draw: the slot is handed back untouched.
        layer->frameState.store(0, std::memory_order_release);
        return 1;
    }
    layer->timestamp = timestamp;
    return layer->owner->drw_cb(layer, sourceType, angle, mirror, *width, *height, picture);
}

// Entered with frameState at 1, which keeps takeFrames and other pictures off the buffer until 2
// is stored below.
int ZezGLRender::drw_cb(Layer *layer, int sourceType, int angle, int mirror, int width, int height,
                        const uint8_t *buf)
{
    bool transition = false;
    int prevSource = layer->sourceType;
    if (mirror != layer->frameMirror) {
        layer->frameMirror = mirror;
        int mode = layer->mirrorMode;
        // The low two bits choose the mirroring: 0 none, 1 left-right, 2 top-bottom, 3 follow the
        // picture's own flag, though only for source type 1. Higher bits ask for an animated
        // change, skipped on the first picture. Mode 5 thus mirrors left-right and flips the view
        // from the left.
        int m = mode & 3;
        if (m == 3)
            m = sourceType == 1 ? mirror : 0;
        layer->mirror = m;
        transition = unsigned(mode) > 3 && prevSource != -1;
    }
    int fm = layer->fillMode;
    bool refit = sourceType == 0 && (fm == 0 || fm == 4) &&
                 (angle != layer->angle || sourceType != prevSource || width != layer->width ||
                  height != layer->height);
    layer->angle = angle;
    layer->sourceType = sourceType;
    // One full luma plane and two quarter-size chroma planes: 640x480 takes 460800 bytes.
    size_t bytes = size_t(width) * size_t(height) * 3 / 2;
    if (width != layer->width || height != layer->height) {
        if (layer->width == 0 && layer->height == 0) {
            // Sizes are reported as seen upright: 640x480 at angle 90 is announced as 480x640.
            bool t = turnedAngle(angle);
            Zez_OnVideoRenderDidReceived(layer->renderId, reinterpret_cast<intptr_t>(view_), t ? height : width,
                                         t ? width : height, angle);
        }
        layer->width = width;
        layer->height = height;
        // Room for a whole I420 picture (odd sizes round the chroma up), so the
        // converters never read past the copy.
        size_t room = size_t(width) * size_t(height) + 2 * size_t((width + 1) / 2) * size_t((height + 1) / 2);
        if (layer->frame.size() < room)
            layer->frame.resize(room);
    }
    if (bytes)
        memcpy(layer->frame.data(), buf, bytes);
    // The release publishes the copied pixels and the new size together to the acquire load in
    // takeFrames.
    layer->frameState.store(2, std::memory_order_release);
    requestRender();
    if (transition || refit) {
        // A negative orient_ is resolved here: -2 follows the screen; other values follow the
        // device for source type 1 and mean 0 otherwise. A device at 90 then gives 270.
        int o = orient_;
        if (o < 0) {
            if (sourceType == 1)
                o = o == -2 ? screenOrientation() : (360 - Zez_DeviceOrientation()) % 360;
            else
                o = o == -2 ? (screenOrientation() + Zez_VideoRenderOrientation()) % 360 : 0;
        }
        lastDeviceOrientation_ = Zez_DeviceOrientation();
        std::weak_ptr<ZezGLRender *> alive = alive_;
        bool first = prevSource == -1;
        int index = orientIndex(o);
        // By the time the block runs, the renderer or the layer may be gone. The layer pointer is
        // therefore only compared with the entries of layers_ and is used once it has been found
        // there.
        platform::MainQueue::instance().post([alive, layer, index, transition, first, refit, width, height, angle] {
            auto self = alive.lock();
            if (!self)
                return;
            ZezGLRender *r = *self;
            for (auto &[id, l] : r->layers_)
                if (l == layer) {
                    r->applyGeometry(layer, index, transition, first, refit, width, height, angle);
                    return;
                }
        });
    }
    return 1;
}

// ---- view fitting ----

namespace {

void fitView(platform::HostView *view, bool sublayer, const Layer *layer, int index)
{
    platform::HostView *parent = view->superview();
    if (!parent)
        return;
    platform::ViewRect pb = parent->bounds();
    float pw = pb.width, ph = pb.height;
    // At a sideways index the picture runs along the parent's other side, so the fit is computed
    // with the sides swapped.
    if (index == 3 || index == 4)
        std::swap(pw, ph);
    float dw = float(layer->width), dh = float(layer->height);
    if (turnedAngle(layer->angle))
        std::swap(dw, dh);
    if (dw <= 0 || dh <= 0 || pw <= 0 || ph <= 0)
        return;
    // q is the parent's aspect ratio divided by the picture's. If they differ by less than t, the
    // view fills the parent; otherwise one side shrinks to the picture's shape. In a 400x800
    // parent a 640x480 picture gives q = 0.375 and a 400x300 view. A 480x800 picture gives 0.83:
    // mode 0 keeps 400x800, mode 4 shrinks the height to about 667.
    float q = (pw * dh) / (ph * dw);
    float t = layer->fillMode == 4 ? 0.001f : 0.3f;
    if (q >= 1 && 1 - 1 / q >= t)
        pw = ph * dw / dh;
    else if (q < 1 && 1 - q >= t)
        ph = pw * dh / dw;
    platform::ViewRect nb;
    // Bounds are measured along the view's own axes, before the rotation set below, so a picture
    // at 90 or 270 needs width and height exchanged.
    if (turnedAngle(layer->angle)) {
        nb.width = ph;
        nb.height = pw;
    } else {
        nb.width = pw;
        nb.height = ph;
    }
    view->setBounds(nb);
    if (sublayer)
        view->setSublayerFrame(nb);
    view->setRotation(viewRotation(index, layer->angle));
}

} // namespace

void ZezGLRender::resizeInParent(Layer *layer, int orient)
{
    if (orient != orient_)
        view_->recordAnimation({"animate", 0.3, 0});
    fitView(view_, sublayer_, layer, orientIndex(orient));
}

void ZezGLRender::applyGeometry(Layer *layer, int index, bool transition, bool firstFrame, bool refit, int, int,
                                int)
{
    int d = view_->hidden() ? 0 : transition ? 500 : 300;
    if (firstFrame) {
        if (refit)
            fitView(view_, sublayer_, layer, index);
        return;
    }
    if (transition) {
        // Moving nowMs_ ahead makes onDrawView return early for half the flip, so the new picture
        // appears midway: after 250 ms of 500. A hidden view has duration 0 and no delay.
        nowMs_ = elapsed_ms() + uint32_t(d / 2);
        if (refit)
            fitView(view_, sublayer_, layer, index);
        int mode = layer->mirrorMode;
        // Bit 4 flips from the left and bit 8 from the top; with both set, the left wins.
        if (mode & 12) {
            int opt = (mode & 4) ? platform::kViewTransitionFlipFromLeft : platform::kViewTransitionFlipFromTop;
            view_->recordAnimation({"transition", d / 1000.0, opt | platform::kViewAnimationAllowAnimatedContent});
        }
        return;
    }
    if (refit) {
        view_->recordAnimation({"animate", d / 1000.0, 0});
        fitView(view_, sublayer_, layer, index);
    }
}

// ---- geometry of a layer ----

int ZezGLRender::pictureRotation(Layer *layer)
{
    // In fill modes 0 and 4 the view itself is turned, so the quad's rotation is 0. Instead, while
    // orient_ is negative, the view is refitted when the render orientation differs from the
    // remembered one, which is then updated so that this doesn't repeat on each draw.
    int fm = layer->fillMode;
    int m = 0;
    if (fm == 0 || fm == 4) {
        int fixed = Zez_VideoRenderOrientation();
        if (orient_ < 0 && lastDeviceOrientation_ != fixed) {
            resizeInParent(layer, (screenOrientation() + fixed) % 360);
            lastDeviceOrientation_ = fixed;
        }
    } else {
        m = resolvedOrientation(layer);
    }
    return m;
}

int ZezGLRender::resolvedOrientation(const Layer *layer) const
{
    int o = orient_;
    if (o >= 0)
        return o;
    if (layer->sourceType == 1) {
        int dev = Zez_DeviceOrientation();
        int m = o == -2 ? screenOrientation() : (360 - dev) % 360;
        // A picture flagged as mirrored but drawn unmirrored needs the opposite turn on a sideways
        // device: with orient_ at -1 and the device at 90, 270 becomes 90.
        if (layer->mirror == 0 && layer->frameMirror == 1 && turnedAngle(dev))
            m = (m + 180) % 360;
        return m;
    }
    return o == -2 ? (screenOrientation() + Zez_VideoRenderOrientation()) % 360 : 0;
}

bool ZezGLRender::fitLayer(Layer *layer, int m, int u, float textureWidth, float textureHeight, float &scaleX,
                           float &scaleY)
{
    // Compares the picture with the layer's box in pixels. m swaps the window's sides, u the
    // box's. Covering uses the smaller ratio and crops the rest: 640x480 in a 400x800 box gives
    // ratios 1.6 and 0.6, so 200 pixels go from the left and right. Fitting would instead scale
    // the quad's height by 0.375. False means a size is still missing and nothing was computed.
    int fm = layer->fillMode;
    bool reshaped = fm == 0 || fm == 4;
    scaleX = scaleY = 1;
    bool turned = !reshaped && turnedAngle(m);
    float ww = wndWidth_, wh = wndHeight_;
    if (turned)
        std::swap(ww, wh);
    float qx = layer->halfWidth * ww, qy = layer->halfHeight * wh;
    if (turnedAngle(u))
        std::swap(qx, qy);
    float W = float(layer->drawnWidth), H = float(layer->drawnHeight);
    if (W <= 0 || H <= 0 || qx == 0 || qy == 0 || textureWidth <= 0 || textureHeight <= 0)
        return false;
    float sx = W / qx, sy = H / qy;
    float s = std::min(sx, sy);
    bool fit = fm == 2;
    layer->actualFillMode = fm;
    if (fm == 3) {
        // Mode 3 covers the box unless that would hide 30 percent or more of the picture's
        // longer-running side. In the example above 240 of 640 columns would show, so it fits
        // instead.
        float shown = sx <= sy ? qy * sx : qx * sy;
        float whole = sx <= sy ? H : W;
        fit = (whole - shown) / whole >= 0.3f;
        layer->actualFillMode = fit ? 2 : 1;
    }
    if (!fit) {
        layer->cropX = (W - qx * s) * 0.5f / textureWidth;
        layer->cropY = (H - qy * s) * 0.5f / textureHeight;
        return true;
    }
    layer->cropX = layer->cropY = 0;
    float a = turnedAngle(u) ? sx : sy, b = turnedAngle(u) ? sy : sx;
    if (b <= a) {
        scaleX = b / a;
        layer->fitScaleX = b / a;
        layer->fitScaleY = 1;
    } else {
        scaleY = a / b;
        layer->fitScaleX = 1;
        layer->fitScaleY = a / b;
    }
    // scaleX and scaleY stay along the quad's axes, while the stored fit scales are turned to the
    // picture's axes.
    if (turnedAngle(u))
        std::swap(layer->fitScaleX, layer->fitScaleY);
    return true;
}

Mat4 ZezGLRender::onLayerUpdate(Layer *layer)
{
    Mat4 M = Mat4::identity();
    int fm = layer->fillMode;
    bool reshaped = fm == 0 || fm == 4;
    int m = pictureRotation(layer);
    // As the leftmost factor the rotation acts last: the quad is scaled, moved to its centre, then
    // turned about the middle of the window. fitLayer swaps the window's sides to match.
    if (!reshaped)
        M = M * Mat4::rotationZ(float(m));
    M = M * Mat4::translation(layer->centerX, layer->centerY, 0);
    float hw = layer->halfWidth, hh = layer->halfHeight;
    float *v = vertices_;
    const float pos[8] = {-hw, hh, hw, hh, -hw, -hh, hw, -hh};
    memcpy(v, pos, sizeof pos);

    int u = pictureAngle(layer);
    float tw = float(layer->textureWidth), th = float(layer->textureHeight);
    float kx = 1, ky = 1;
    if (!fitLayer(layer, m, u, tw, th, kx, ky)) {
        memset(v + 8, 0, 8 * sizeof(float));
        return M;
    }
    M = M * Mat4::scale(kx, ky, 1);
    float W = float(layer->drawnWidth), H = float(layer->drawnHeight);
    // Ends one texel short of the picture, since the texture is usually larger and the area beyond
    // holds no picture: 640 in 1024 gives 639 / 1024.
    layer->texScaleX = (W - 1) / tw;
    layer->texScaleY = (H - 1) / th;
    float hx = layer->texScaleX / 2, hy = layer->texScaleY / 2;
    // Takes corners at -1 and 1, undoes the picture's angle, shrinks them to the half extents less
    // the crop, and moves them into the used part of the texture. Scaling after the rotation keeps
    // the crop along the texture's axes.
    Mat4 T = Mat4::translation(hx, hy, 0) * Mat4::scale(hx - layer->cropX, hy - layer->cropY, 1) *
             Mat4::rotationZ(float(-u));
    textureCorners(layer, T, v + 8);
    // Writes to the bound buffer, so onDrawView must have bound vbo_. The 64 bytes are eight
    // position floats followed by eight texture coordinates.
    glBufferSubData(GL_ARRAY_BUFFER, 0, 64, v);
    checkGlError("glBufferSubData");
    return M;
}

int ZezGLRender::pictureAngle(const Layer *layer)
{
    int fm = layer->fillMode;
    // Gives 0 where the view's own rotation already includes the picture's angle, which would
    // otherwise be applied twice.
    return (fm == 0 || fm == 4) && layer->sourceType != 1 ? 0 : layer->drawnAngle;
}

void ZezGLRender::textureCorners(const Layer *layer, const Mat4 &T, float *out)
{
    // The corners follow the order of the positions in onLayerUpdate: top left, top right, bottom
    // left, bottom right. Mirroring only changes which texture corner each one receives.
    static const float plain[8] = {-1, -1, 1, -1, -1, 1, 1, 1};
    static const float leftRight[8] = {1, -1, -1, -1, 1, 1, -1, 1};
    static const float topBottom[8] = {-1, 1, 1, 1, -1, -1, 1, -1};
    int mir = layer->mirror & 3;
    const float *corners = mir == 1 ? leftRight : mir == 2 ? topBottom : plain;
    for (int i = 0; i < 4; i++)
        T.apply(corners[2 * i], corners[2 * i + 1], out[2 * i], out[2 * i + 1]);
}

// ---- drawable and draw loop ----

void ZezGLRender::onAllocContext()
{
    glGenBuffers(1, &vbo_);
    glBindBuffer(GL_ARRAY_BUFFER, vbo_);
    glBufferData(GL_ARRAY_BUFFER, 64, nullptr, GL_DYNAMIC_DRAW);
    checkGlError("glBufferData");
}

void ZezGLRender::onDeleteDrawable()
{
    if (vbo_)
        glDeleteBuffers(1, &vbo_);
    vbo_ = 0;
    LayerLock l(&mutex_);
    for (auto &[id, layer] : layers_) {
        deleteTextures(layer);
        layer->textureWidth = layer->textureHeight = 0;
        // The held picture is uploaded again once a new context exists. The slot
        // is claimed first, so no frame thread is resizing the buffer meanwhile.
        int32_t expected = 0;
        // If the claim fails, the picture is either being written or already waiting, and will be
        // taken anyway.
        if (layer->frameState.compare_exchange_strong(expected, 1, std::memory_order_acquire)) {
            bool held = layer->width > 0 && layer->height > 0 && !layer->frame.empty();
            layer->frameState.store(held ? 2 : 0, std::memory_order_release);
        }
    }
}

// Uses the drawn size, so takeFrames must have set it, and the buffer must not yet have been
// handed back to the frame threads.
bool ZezGLRender::rgbaPicture(Layer *layer)
{
    int w = layer->drawnWidth, h = layer->drawnHeight;
    size_t need = size_t(w) * size_t(h) * 4;
    if (layer->pixels.size() < need)
        layer->pixels.resize(need);
    if (Zez_ConvertFromI420(layer->pixels.data(), 4, layer->frame.data(), w, h) < 0) {
        Zez_LogError("convert failed");
        return false;
    }
    return true;
}

// True tells the caller that the textures must be made anew. Both sides are recomputed when either
// is too small: 1024x512 asked for 1100x100 becomes 2048x128.
bool ZezGLRender::sizeTextures(Layer *layer, int w, int h)
{
    if (layer->textureWidth >= w && layer->textureHeight >= h)
        return false;
    layer->textureWidth = pow2AtLeast(w);
    layer->textureHeight = pow2AtLeast(h);
    return true;
}

int ZezGLRender::takeFrames()
{
    int count = dirty_;
    {
        LayerLock l(&mutex_);
        for (auto &[z, layer] : orders_) {
            if (layer->frameState.load(std::memory_order_acquire) == 2) {
                if (layer->matchMode == 3 && layer->matchParam && layer->timestamp >= layer->matchParam->deadline) {
                    // Cleared before the callbacks, so a match that has reached its deadline ends
                    // once.
                    layer->matchMode = 0;
                    if (strcmp(layer->matchParam->action, "ResetEffect") == 0)
                        VideoRenderEffect(layer->renderId, 0, nullptr);
                    Zez_OnVideoRenderDidMatch(layer->renderId, reinterpret_cast<intptr_t>(view_), 100);
                }
                int w = layer->width, h = layer->height, a = layer->angle;
                bool t = turnedAngle(a);
                intptr_t wnd = reinterpret_cast<intptr_t>(view_);
                // All three values at zero mean no picture has been taken yet; any later
                // difference is reported as a resize.
                if (!layer->drawnWidth && !layer->drawnHeight && !layer->drawnAngle)
                    Zez_OnVideoRenderDidStarted(layer->renderId, wnd, t ? h : w, t ? w : h, a);
                else if (w != layer->drawnWidth || h != layer->drawnHeight || a != layer->drawnAngle)
                    Zez_OnVideoRenderDidResized(layer->renderId, wnd, t ? h : w, t ? w : h, a);
                layer->drawnWidth = w;
                layer->drawnHeight = h;
                layer->drawnAngle = a;
                bool resize = sizeTextures(layer, w, h);
                onLayerPrepare(layer, true, resize);
                // Handed back only after onLayerPrepare, since a frame thread may overwrite the
                // buffer from this point on.
                layer->frameState.store(0, std::memory_order_release);
                count++;
            } else if (layer->textureWidth > 0) {
                onLayerPrepare(layer, false, false);
            }
        }
    }
    return count;
}

void ZezGLRender::onDrawView()
{
    // nowMs_ is normally the time of the last draw, but applyGeometry may set it in the future to
    // hold drawing back. Waiting pictures then simply stay in state 2.
    uint32_t now = elapsed_ms();
    if (now < nowMs_)
        return;
    // Without a new picture or a dirty mark nothing is cleared or presented, and the previous
    // image stays.
    if (takeFrames() == 0)
        return;
    dirty_ = 0;
    nowMs_ = now;
    glClear(GL_COLOR_BUFFER_BIT);
    glBindBuffer(GL_ARRAY_BUFFER, vbo_);
    checkGlError("glClear");
    {
        LayerLock l(&mutex_);
        for (auto &[z, layer] : orders_) {
            if (!layer->textures[0])
                continue;
            Mat4 m = onLayerUpdate(layer);
            onLayerDraw(layer, m);
        }
    }
    if (!present())
        Zez_LogError("presentRenderbuffer failed");
}

} // namespace zez::ios
