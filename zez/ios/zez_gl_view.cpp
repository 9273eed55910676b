/*
 * Builds the GL context late and drops it early. Starting a render makes just the display link;
 * the first refresh that finds the view visible and non-empty creates the context through a
 * subclass hook, then the framebuffer. Later refreshes make the context current, renew the storage
 * when the bounds changed and call the draw hook. Stopping, going to the background and teardown
 * all pass through deleteDrawable, which ends link, GL objects and context together, so a return
 * to the foreground begins from nothing. started_ and active_ change independently, and drawing
 * needs both.
 */
#include "zez/ios/zez_gl_render.h"

#include "platform/appinfo/app_state.h"
#include "platform/notify/notification_center.h"

#include <GLES2/gl2.h>
#include <GLES2/gl2ext.h>

#include <string.h>

namespace zez::ios {

namespace platform = wexo::platform;

// Drains all pending errors, because GL may hold several flags at once and present() takes any
// error still pending as a failed read.
void checkGlError(const char *name)
{
    for (GLenum e = glGetError(); e != GL_NO_ERROR; e = glGetError())
        Zez_LogError("%d:%s glError:%d", 18, name, int(e));
}

// Without an extension for it, ES 2 samples a texture whose sides are not powers of two as black
// unless it clamps and its filter needs no mipmaps; the default minifying filter does need them.
void linearClampTexture()
{
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
}

bool GlFbo::load(int version)
{
    // For version 1, "glGenFramebuffers" is looked up as "glGenFramebuffersOES"; other versions
    // use the plain name.
    const char *sfx = version == 1 ? "OES" : "";
    auto get = [&](const char *base) {
        char name[64];
        snprintf(name, sizeof name, "%s%s", base, sfx);
        return platform::GlesContext::proc(name);
    };
#define WEXO_FBO_LOAD(field, base) field = reinterpret_cast<decltype(field)>(get(base))
    WEXO_FBO_LOAD(genFramebuffers, "glGenFramebuffers");
    WEXO_FBO_LOAD(deleteFramebuffers, "glDeleteFramebuffers");
    WEXO_FBO_LOAD(bindFramebuffer, "glBindFramebuffer");
    WEXO_FBO_LOAD(framebufferTexture2D, "glFramebufferTexture2D");
    WEXO_FBO_LOAD(genRenderbuffers, "glGenRenderbuffers");
    WEXO_FBO_LOAD(deleteRenderbuffers, "glDeleteRenderbuffers");
    WEXO_FBO_LOAD(bindRenderbuffer, "glBindRenderbuffer");
    WEXO_FBO_LOAD(renderbufferStorage, "glRenderbufferStorage");
    WEXO_FBO_LOAD(framebufferRenderbuffer, "glFramebufferRenderbuffer");
    WEXO_FBO_LOAD(checkFramebufferStatus, "glCheckFramebufferStatus");
    WEXO_FBO_LOAD(getRenderbufferParameteriv, "glGetRenderbufferParameteriv");
#undef WEXO_FBO_LOAD
    // The discard call exists only where the extension is offered; eglGetProcAddress
    // may hand out an entry point for any name, so the extension string decides.
    discardFramebuffer = nullptr;
    const char *ext = reinterpret_cast<const char *>(glGetString(GL_EXTENSIONS));
    if (ext && strstr(ext, "GL_EXT_discard_framebuffer"))
        discardFramebuffer =
            reinterpret_cast<decltype(discardFramebuffer)>(platform::GlesContext::proc("glDiscardFramebufferEXT"));
    // discardFramebuffer is left out of the test: it may be null, so callers must check it before
    // a call.
    return genFramebuffers && deleteFramebuffers && bindFramebuffer && framebufferTexture2D && genRenderbuffers &&
           deleteRenderbuffers && bindRenderbuffer && renderbufferStorage && framebufferRenderbuffer &&
           checkFramebufferStatus && getRenderbufferParameteriv;
}

ZezGLView::ZezGLView(platform::HostView *view) : view_(view)
{
    active_ = platform::appIsActive();
    auto &nc = platform::NotificationCenter::defaultCenter();
    // Both foreground notifications share this handler and may arrive one after the other;
    // bindDrawable keeps an existing link, so the second makes no new one.
    auto become = [this](const platform::Notification &) { didBecomeActive(); };
    observers_.push_back(nc.addObserver(platform::kApplicationWillEnterForegroundNotification, become));
    observers_.push_back(nc.addObserver(platform::kApplicationDidBecomeActiveNotification, become));
    observers_.push_back(nc.addObserver(platform::kApplicationDidEnterBackgroundNotification,
                                        [this](const platform::Notification &) { willResignActive(); }));
}

ZezGLView::~ZezGLView()
{
    teardown();
}

void ZezGLView::teardown()
{
    // A derived destructor runs this first and ~ZezGLView again; by then the hooks would resolve
    // to the base versions, so the second pass returns here.
    if (tornDown_)
        return;
    tornDown_ = true;
    auto &nc = platform::NotificationCenter::defaultCenter();
    for (uint64_t id : observers_)
        nc.removeObserver(id);
    observers_.clear();
    started_ = false;
    active_ = false;
    // The layers go first, while the context that holds their textures still exists.
    VideoRenderRemoveAll();
    deleteDrawable();
}

int ZezGLView::VideoRenderStart(int type)
{
    if (started_) {
        Zez_LogWarn("view:0x%p render already started", static_cast<void *>(view_));
        Zez_LogWarn("view:0x%p already start render", static_cast<void *>(view_));
        return ZEZ_ERR_RENDER_STARTED;
    }
    started_ = true;
    renderType_ = type;
    // A start in the background is merely recorded; didBecomeActive sees started_ and creates the
    // link later.
    if (active_)
        return bindDrawable();
    Zez_LogInfo("view:0x%p is in background state ", static_cast<void *>(view_));
    return 0;
}

int ZezGLView::VideoRenderStop()
{
    if (!started_)
        return ZEZ_ERR_RENDER_NOT_STARTED;
    started_ = false;
    deleteDrawable();
    return 0;
}

int ZezGLView::bindDrawable()
{
    if (!displayLink_)
        displayLink_ = std::make_unique<platform::DisplayLink>([this] { drawView(); });
    return 0;
}

void ZezGLView::deleteDrawable()
{
    // The link ends before the context, as another tick could have refreshDrawable build a new
    // one.
    if (displayLink_) {
        displayLink_->invalidate();
        displayLink_.reset();
    }
    releaseDrawable();
    if (sublayer_) {
        view_->setSublayerFrame({});
        sublayer_ = false;
    }
    // Zeroed sizes differ from any bounds that pass the checks in drawView, so the next refresh
    // allocates storage again.
    viewWidth_ = viewHeight_ = 0;
    wndWidth_ = wndHeight_ = 0;
}

void ZezGLView::releaseDrawable()
{
    if (context_) {
        // GL deletes names in the current context, so this one is made current, and the subclass
        // hook runs before the reset for the same reason.
        context_->makeCurrent();
        if (framebuffer_)
            fbo_.deleteFramebuffers(1, &framebuffer_);
        if (colorRenderbuffer_)
            fbo_.deleteRenderbuffers(1, &colorRenderbuffer_);
        framebuffer_ = colorRenderbuffer_ = 0;
        onDeleteDrawable();
        context_.reset();
    }
}

void ZezGLView::willResignActive()
{
    Zez_LogInfo("view:0x%p willResignActive", static_cast<void *>(view_));
    active_ = false;
    deleteDrawable();
}

void ZezGLView::didBecomeActive()
{
    Zez_LogInfo("view:0x%p didBecomeActive", static_cast<void *>(view_));
    active_ = true;
    if (started_)
        bindDrawable();
}

bool ZezGLView::makeCurrentContext()
{
    return context_ && context_->makeCurrent();
}

void ZezGLView::drawView()
{
    if (!active_ || !started_ || !view_->inWindow() || view_->hidden())
        return;
    platform::ViewRect b = view_->bounds();
    // Truncation counts a side under one point as empty: a width of 0.6 becomes 0 and the refresh
    // is skipped.
    if (int(b.width) == 0 || int(b.height) == 0)
        return;
    refreshDrawable(b);
}

void ZezGLView::refreshDrawable(const platform::ViewRect &b)
{
    if (context_) {
        if (!context_->makeCurrent()) {
            Zez_LogError("setCurrentContext");
            return;
        }
        fbo_.bindFramebuffer(GL_FRAMEBUFFER, framebuffer_);
    } else {
        if (!view_->hasDrawingLayer()) {
            sublayer_ = true;
            view_->setSublayerFrame(b);
        }
        onAllocContext();
        if (!context_) {
            Zez_LogError("EAGLContext init");
            return;
        }
        if (!fbo_.load(context_->version())) {
            Zez_LogError("EAGLContext init");
            // Dropping the context sends the next refresh through the whole setup again.
            context_.reset();
            return;
        }
        glClearColor(0, 0, 0, 0);
        fbo_.genFramebuffers(1, &framebuffer_);
        fbo_.genRenderbuffers(1, &colorRenderbuffer_);
        fbo_.bindFramebuffer(GL_FRAMEBUFFER, framebuffer_);
        fbo_.bindRenderbuffer(GL_RENDERBUFFER, colorRenderbuffer_);
        fbo_.framebufferRenderbuffer(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_RENDERBUFFER, colorRenderbuffer_);
        checkGlError("glBindRenderbufferOES");
    }
    // Bounds are compared in points while storage is made in pixels: 100 x 50 points at scale 2
    // give a 200 x 100 renderbuffer.
    if (b.width != wndWidth_ || b.height != wndHeight_) {
        // Zeroed first, so an incomplete framebuffer leaves sizes that stop drawing and make the
        // next refresh retry.
        viewWidth_ = viewHeight_ = 0;
        wndWidth_ = wndHeight_ = 0;
        if (sublayer_)
            view_->setSublayerFrame(b);
        float scale = view_->contentsScale();
        fbo_.bindRenderbuffer(GL_RENDERBUFFER, colorRenderbuffer_);
        fbo_.renderbufferStorage(GL_RENDERBUFFER, GL_RGBA8_OES, int(b.width * scale), int(b.height * scale));
        if (fbo_.checkFramebufferStatus(GL_FRAMEBUFFER) != GL_FRAMEBUFFER_COMPLETE) {
            Zez_LogError("failed to make complete framebuffer object");
            return;
        }
        fbo_.getRenderbufferParameteriv(GL_RENDERBUFFER, GL_RENDERBUFFER_WIDTH, &viewWidth_);
        fbo_.getRenderbufferParameteriv(GL_RENDERBUFFER, GL_RENDERBUFFER_HEIGHT, &viewHeight_);
        wndWidth_ = b.width;
        wndHeight_ = b.height;
        glViewport(0, 0, viewWidth_, viewHeight_);
        checkGlError("glViewport");
        onViewResized();
    }
    if (viewWidth_ && viewHeight_)
        onDrawView();
}

bool ZezGLView::present()
{
    if (!viewWidth_ || !viewHeight_)
        return false;
    // Drawing may have left another framebuffer bound, and glReadPixels reads whichever is bound.
    fbo_.bindFramebuffer(GL_FRAMEBUFFER, framebuffer_);
    readBack_.resize(size_t(viewWidth_) * size_t(viewHeight_) * 4);
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glReadPixels(0, 0, viewWidth_, viewHeight_, GL_RGBA, GL_UNSIGNED_BYTE, readBack_.data());
    if (glGetError() != GL_NO_ERROR)
        return false;
    view_->present(readBack_.data(), viewWidth_, viewHeight_);
    return true;
}

} // namespace zez::ios
