// The OpenGL ES 2 renderer: the three I420 planes uploaded as luminance
// textures and drawn through the layer's effect chain, with two view-sized
// intermediate textures when the chain has more than one pass; light and
// timed matching.
#include "zez/ios/zez_effect_fx.h"
#include "zez/ios/zez_gl_render.h"

#include <GLES2/gl2.h>
#include <GLES2/gl2ext.h>
#include <json-c/json.h>

#include <math.h>
#include <string.h>
#include <strings.h>

namespace zez::ios {

namespace {

// Effect number -> factory types of its chain (0 ends a chain; none: refused).
const std::vector<int> *chainOf(int effect)
{
    // Effect 1, for instance, runs type 1 and then type 4; effect 3 has an empty list and is
    // refused like a number outside 0 to 8. The range test has to come before the array is
    // indexed.
    static const std::vector<int> chains[9] = {{1}, {1, 4}, {2}, {}, {6}, {7}, {8}, {9}, {1, 10}};
    if (effect < 0 || effect > 8 || chains[effect].empty())
        return nullptr;
    return &chains[effect];
}

// The text as a JSON object, or null (with the log line) when it is not one.
json_object *parseObject(const char *text)
{
    json_object *obj = parseJsonObject(text);
    if (!obj)
        Zez_LogError("json invalid:%.*s", 256, text);
    return obj;
}

} // namespace

ZezGLES2Render::ZezGLES2Render(wexo::platform::HostView *view) : ZezGLRender(view) {}

ZezGLES2Render::~ZezGLES2Render()
{
    // Called here because virtual calls from the base destructor would no longer reach this
    // class's overrides. The sensor holds this object as its user pointer, so that callback is
    // removed too before the effects are deleted.
    teardown();
    Zez_SensorRemoveCallback(this);
    for (auto *&e : effect_) {
        delete e;
        e = nullptr;
    }
}

void ZezGLES2Render::onAllocContext()
{
    context_ = wexo::platform::GlesContext::create(2);
    if (!context_ || !context_->makeCurrent()) {
        context_.reset();
        return;
    }
    glDisable(GL_CULL_FACE);
    ZezGLRender::onAllocContext();
}

void ZezGLES2Render::onViewResized()
{
    requestRender();
    // These textures have the old view size. Zeroing the names makes prepareFramebuffer allocate
    // them at the new size on the next multi-pass draw; the framebuffer objects are kept and get
    // the new textures attached.
    for (auto &t : texEffect_)
        if (t) {
            glDeleteTextures(1, &t);
            t = 0;
        }
    checkGlError("glDeleteTextures");
}

void ZezGLES2Render::onDeleteDrawable()
{
    for (auto &t : texEffect_)
        if (t) {
            glDeleteTextures(1, &t);
            t = 0;
        }
    for (auto &f : fboEffect_)
        if (f) {
            fbo_.deleteFramebuffers(1, &f);
            f = 0;
        }
    for (auto *e : effect_)
        if (e)
            e->release();
    ZezGLRender::onDeleteDrawable();
}

void ZezGLES2Render::onDrawView()
{
    draws_ = 0;
    ZezGLRender::onDrawView();
}

void ZezGLES2Render::onLayerPrepare(Layer *layer, bool dirty, bool resize)
{
    if (resize) {
        deleteTextures(layer);
        layer->textureCount = 3;
        glGenTextures(3, layer->textures);
        checkGlError("glGenTextures");
        glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
        for (int i = 0; i < 3; i++) {
            int w = i ? layer->textureWidth / 2 : layer->textureWidth;
            int h = i ? layer->textureHeight / 2 : layer->textureHeight;
            glBindTexture(GL_TEXTURE_2D, layer->textures[i]);
            linearClampTexture();
            glTexImage2D(GL_TEXTURE_2D, 0, GL_LUMINANCE, w, h, 0, GL_LUMINANCE, GL_UNSIGNED_BYTE, nullptr);
        }
        layer->hasTexture = layer->textures[0] != 0;
    }
    if (layer->matchMode == 2 && layer->matchParam) {
        float d = fabsf(envBrightness_.load() - layer->matchParam->targetBrightness);
        // Within 5 of the target counts as a full match; beyond that the score falls linearly over
        // a span of 255. A reading of 100 against a target of 151 gives d = 51 and so 100 - 20 =
        // 80. The score is reported whether or not the frame is dirty, so a change of light alone
        // brings a new one.
        int matching = d <= 5 ? 100 : int(100 - d / 255 * 100);
        Zez_OnVideoRenderDidMatch(layer->renderId, reinterpret_cast<intptr_t>(view_), matching);
    }
    int w = layer->drawnWidth, h = layer->drawnHeight;
    if (dirty && w > 0 && h > 0 && layer->textures[0]) {
        size_t need = layer->frame.size();
        if (layer->pixels.size() < need)
            layer->pixels.resize(need);
        if (Zez_ConvertFromI420(layer->pixels.data(), 1, layer->frame.data(), w, h) < 0) {
            Zez_LogError("convert failed");
            return;
        }
        const uint8_t *p = layer->pixels.data();
        size_t wh = size_t(w) * size_t(h);
        // Rows are tightly packed. With GL's default alignment of 4, the 90-byte chroma rows of a
        // picture 180 pixels wide would be read as 92 bytes each and the plane would shear.
        glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
        glBindTexture(GL_TEXTURE_2D, layer->textures[0]);
        glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, w, h, GL_LUMINANCE, GL_UNSIGNED_BYTE, p);
        glBindTexture(GL_TEXTURE_2D, layer->textures[1]);
        glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, w / 2, h / 2, GL_LUMINANCE, GL_UNSIGNED_BYTE, p + wh);
        glBindTexture(GL_TEXTURE_2D, layer->textures[2]);
        // The second chroma plane follows the first: for 640 × 480, wh is 307200, the first plane
        // takes 76800 bytes from there and this one starts at 384000.
        glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, w / 2, h / 2, GL_LUMINANCE, GL_UNSIGNED_BYTE, p + wh * 5 / 4);
        checkGlError("glTexSubImage2D");
    }
    if (!layer->effectParam && !setupEffectFxList(layer, 0, nullptr)) {
        Zez_LogError("none effect fatel error, can't restore");
        layer->effect = -1;
        return;
    }
    for (EffectFx *fx : layer->effectParam->chain) {
        if (!fx)
            break;
        // An effect object is shared by the layers of this renderer, so a program compiled for one
        // layer serves the others. The view size is passed on at each prepare because it can
        // change while the program stays.
        if (!fx->program)
            fx->compile(layer);
        fx->viewWidth = viewWidth_;
        fx->viewHeight = viewHeight_;
    }
}

bool ZezGLES2Render::fillEffectSlot(EffectParam *param, const std::vector<int> &types)
{
    // Eleven slots, of which at most ten are filled: the copied chain ends in a null, which the
    // loops over it rely on.
    EffectFx *fresh[11] = {};
    size_t n = 0;
    for (int t : types) {
        if (t <= 0 || t >= 11)
            continue;
        if (!effect_[t])
            effect_[t] = EffectFx::createEffectFx(t);
        if (!effect_[t])
            continue;
        // References to the new chain are taken before the old ones are dropped. Type 1 is in the
        // chains of both effect 0 and effect 1, so on that switch its count rises and then falls
        // back, and its program need not be released and compiled again.
        effect_[t]->addRef();
        if (n < 10)
            fresh[n++] = effect_[t];
    }
    for (EffectFx *old : param->chain) {
        if (!old)
            break;
        if (old->unRef() && makeCurrentContext())
            old->release();
    }
    memcpy(param->chain, fresh, sizeof fresh);
    return true;
}

void ZezGLES2Render::releaseLayerEffects(Layer *layer)
{
    if (layer->effectParam)
        fillEffectSlot(layer->effectParam.get(), {});
}

bool ZezGLES2Render::setupEffectFxList(Layer *layer, int effect,
                                       const std::vector<std::pair<std::string, float>> *param)
{
    if (!layer->effectParam) {
        layer->effectParam = std::make_unique<EffectParam>();
        layer->effect = -1;
    }
    EffectParam *ep = layer->effectParam.get();
    // The same number keeps the chain and only stores new parameters; a fresh layer starts at -1
    // so that even effect 0 counts as a change. A refused number leaves the old chain and its
    // references in place, but the -1 makes onLayerDraw skip the layer until a valid number
    // rebuilds the chain.
    if (effect != layer->effect) {
        ep->count = 0;
        const std::vector<int> *chain = chainOf(effect);
        if (!chain) {
            layer->effect = -1;
            return false;
        }
        fillEffectSlot(ep, *chain);
        layer->effect = effect;
    }
    if (param)
        ep->store(*param);
    return true;
}

int ZezGLES2Render::VideoRenderEffect(const char *id, int effect, const char *json)
{
    Layer *layer = getLayer(id);
    if (!layer)
        return -1;
    std::vector<std::pair<std::string, float>> params;
    bool haveParams = json && *json;
    // Parsed before the layer is touched, so malformed text leaves its effect as it was. Null or
    // empty text stores no parameters.
    if (haveParams && !readEffectParams(json, params)) {
        Zez_LogError("json invalid:%.*s", 256, json);
        return -1;
    }
    setupEffectFxList(layer, effect, haveParams ? &params : nullptr);
    if (layer->effect != effect)
        return -1;
    requestRender();
    return 0;
}

int ZezGLES2Render::VideoRenderMatch(const char *id, int match, const char *json)
{
    Layer *layer = getLayer(id);
    if (!layer)
        return -1;
    if (!layer->matchParam)
        layer->matchParam = std::make_unique<MatchParam>();
    MatchParam *mp = layer->matchParam.get();
    *mp = MatchParam();
    mp->deadline = layer->timestamp + 100;
    if (json && *json) {
        json_object *obj = parseObject(json);
        if (!obj)
            return -1;
        json_object_object_foreach(obj, key, val) {
            if (strcasecmp(key, "brightness") == 0)
                mp->targetBrightness = float(json_object_get_double(val));
            else if (strcasecmp(key, "timestamp") == 0)
                mp->deadline = json_object_get_uint64(val);
            else if (strcasecmp(key, "action") == 0 && json_object_is_type(val, json_type_string))
                snprintf(mp->action, sizeof mp->action, "%s", json_object_get_string(val));
        }
        // The strings belong to this object, which is why the action was copied, cut to its
        // buffer, before the release.
        json_object_put(obj);
    }
    switch (match) {
    case 0:
        layer->matchMode = 0;
        Zez_SensorRemoveCallback(this);
        envBrightness_ = 0;
        return 0;
    case 2:
        // Cleared before the callback is added, so that a first reading delivered at once is not
        // overwritten. Until one arrives, the score is computed from a brightness of 0.
        envBrightness_ = 0;
        layer->matchMode = 2;
        Zez_SensorAddCallback(this, light);
        return 0;
    case 3:
        layer->matchMode = 3;
        return 0;
    default:
        layer->matchMode = 0;
        return -1;
    }
}

void ZezGLES2Render::light(void *user, const ZezSensorData *data)
{
    static_cast<ZezGLES2Render *>(user)->onLight(data);
}

void ZezGLES2Render::onLight(const ZezSensorData *data)
{
    // Readings without this bit are ignored. The redraw request brings the new value to
    // onLayerPrepare even when no new frame arrives.
    if (data && (data->types & 16)) {
        envBrightness_ = data->brightness;
        requestRender();
    }
}

bool ZezGLES2Render::prepareFramebuffer(int i)
{
    if (!fboEffect_[i])
        fbo_.genFramebuffers(1, &fboEffect_[i]);
    if (texEffect_[i]) {
        fbo_.bindFramebuffer(GL_FRAMEBUFFER, fboEffect_[i]);
    } else {
        // The effect of the pass may already be bound: its input on the
        // active unit is put back once the new target exists.
        GLint bound = 0;
        glGetIntegerv(GL_TEXTURE_BINDING_2D, &bound);
        glGenTextures(1, &texEffect_[i]);
        glBindTexture(GL_TEXTURE_2D, texEffect_[i]);
        linearClampTexture();
        glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, viewWidth_, viewHeight_, 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
        glBindTexture(GL_TEXTURE_2D, GLuint(bound));
        fbo_.bindFramebuffer(GL_FRAMEBUFFER, fboEffect_[i]);
        fbo_.framebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, texEffect_[i], 0);
        if (fbo_.checkFramebufferStatus(GL_FRAMEBUFFER) != GL_FRAMEBUFFER_COMPLETE) {
            Zez_LogError("failed to make complete framebuffer object");
            return false;
        }
    }
    // Null where the extension is absent. Discarding leaves the old contents undefined, which
    // spares a tile-based GPU from loading them back before the pass is drawn.
    if (fbo_.discardFramebuffer) {
        const GLenum attachment = GL_COLOR_ATTACHMENT0;
        fbo_.discardFramebuffer(GL_FRAMEBUFFER, 1, &attachment);
        checkGlError("glDiscardFramebufferEXT");
    }
    return true;
}

// The view's framebuffer holds the layers drawn before this one, so its
// contents are kept (only the intermediate targets are discarded).
void ZezGLES2Render::bindViewFramebuffer()
{
    fbo_.bindFramebuffer(GL_FRAMEBUFFER, framebuffer_);
}

void ZezGLES2Render::drawQuad()
{
    glDrawArrays(GL_TRIANGLE_STRIP, 0, 4);
    checkGlError("glDrawArrays");
    draws_++;
}

void ZezGLES2Render::onLayerDraw(Layer *layer, const Mat4 &m)
{
    if (!layer->effectParam || layer->effect < 0)
        return;
    EffectFx **chain = layer->effectParam->chain;
    if (!chain[0])
        return;
    bool multi = chain[1] != nullptr;
    if (multi) {
        if (!prepareFramebuffer(0))
            return;
    } else {
        bindViewFramebuffer();
    }
    EffectFx *first = chain[0];
    if (!first->bind(0, 0, m.m, layer)) {
        // One fallback at most: attempt 0 switches to effect 0 and binds again; a second failure,
        // or a layer already on effect 0, gives up with -1. The chain of effect 0 has a single
        // entry, so the target moves from the intermediate texture to the view.
        for (int attempt = 0;; attempt++) {
            if (layer->effect == 0 || attempt > 0) {
                Zez_LogError("none effect fatel error, can't restore");
                layer->effect = -1;
                return;
            }
            setupEffectFxList(layer, 0, nullptr);
            first = chain[0];
            multi = chain[1] != nullptr;
            if (!multi)
                bindViewFramebuffer();
            if (first && first->bind(0, 0, m.m, layer))
                break;
        }
    }
    drawQuad();
    first->unbind();

    // k is the texture holding the latest result, i the current chain entry. If the second effect
    // of a chain of two has one pass, it reads texture 0, i becomes 2, chain[2] is null and the
    // quad goes to the view. With two passes, the first reads texture 0 and writes texture 1, and
    // the second reads texture 1 and writes to the view.
    int k = 0, i = 1;
    while (i < 11 && chain[i]) {
        EffectFx *fx = chain[i];
        if (!fx->bind(0, texEffect_[k], m.m, layer)) {
            setupEffectFxList(layer, 0, nullptr);
            break;
        }
        int p = 1;
        for (;;) {
            if (p == fx->passes)
                i++;
            if (i < 11 && chain[i]) {
                // Switched only after the bind, so the pass samples one texture and writes the
                // other; reading and writing the same texture in one draw is undefined in GL.
                k = (k + 1) % 2;
                if (!prepareFramebuffer(k)) {
                    fx->unbind();
                    bindViewFramebuffer();
                    return;
                }
            } else {
                bindViewFramebuffer();
            }
            drawQuad();
            fx->unbind();
            // Also asked for the pass after the last one; the refusal ends the inner loop, with i
            // already moved on to the next effect.
            if (!fx->bind(p, texEffect_[k], m.m, layer))
                break;
            p++;
        }
    }
    bindViewFramebuffer();
}

} // namespace zez::ios
