/*
 * OpenGL ES contexts are created on one EGL display that is opened on first use and shared by the
 * whole process. Each context gets its own tiny pbuffer, must be made current on a thread before
 * that thread issues GL calls, and frees both handles on destruction. Failures are written as text
 * into a per-thread buffer, so the reason must be read on the thread where the call failed.
 */
#include "platform/render/gles_context.h"

#include <EGL/egl.h>
#include <EGL/eglext.h>

#include <stdio.h>

#include <mutex>

namespace wexo::platform {

namespace {

EGLDisplay g_display = EGL_NO_DISPLAY;
thread_local char t_error[128];

void setError(const char *what)
{
    // eglGetError reports the calling thread's latest EGL call and resets the code, so this must
    // run directly after the failing call, before any cleanup.
    snprintf(t_error, sizeof t_error, "%s: EGL error 0x%x", what, eglGetError());
}

// The display lives as long as the process: terminating it would take the
// contexts of every other view with it.
EGLDisplay display()
{
    static std::once_flag once;
    // Runs once even if it fails: without a usable display, later calls keep returning
    // EGL_NO_DISPLAY and do not try again.
    std::call_once(once, [] {
        auto getPlatformDisplay =
            reinterpret_cast<PFNEGLGETPLATFORMDISPLAYEXTPROC>(eglGetProcAddress("eglGetPlatformDisplayEXT"));
        if (!getPlatformDisplay)
            return;
        EGLDisplay d = getPlatformDisplay(EGL_PLATFORM_SURFACELESS_MESA, EGL_DEFAULT_DISPLAY, nullptr);
        EGLint major, minor;
        if (d != EGL_NO_DISPLAY && eglInitialize(d, &major, &minor))
            g_display = d;
    });
    return g_display;
}

} // namespace

std::unique_ptr<GlesContext> GlesContext::create(int version)
{
    EGLDisplay d = display();
    if (d == EGL_NO_DISPLAY) {
        snprintf(t_error, sizeof t_error, "no surfaceless EGL display");
        return nullptr;
    }
    if (version != 1 && version != 2) {
        snprintf(t_error, sizeof t_error, "OpenGL ES %d not offered", version);
        return nullptr;
    }
    const EGLint configAttribs[] = {EGL_SURFACE_TYPE, EGL_PBUFFER_BIT, EGL_RENDERABLE_TYPE,
                                    version == 1 ? EGL_OPENGL_ES_BIT : EGL_OPENGL_ES2_BIT,
                                    EGL_RED_SIZE, 8, EGL_GREEN_SIZE, 8, EGL_BLUE_SIZE, 8,
                                    EGL_ALPHA_SIZE, 8, EGL_NONE};
    EGLConfig config;
    EGLint n = 0;
    // EGL can report success with zero matching configs, hence the separate test of n.
    if (!eglChooseConfig(d, configAttribs, &config, 1, &n) || n < 1) {
        setError("eglChooseConfig");
        return nullptr;
    }
    // The bound API is per-thread state that decides which kind of context eglCreateContext makes,
    // so it must be set before that call.
    if (!eglBindAPI(EGL_OPENGL_ES_API)) {
        setError("eglBindAPI");
        return nullptr;
    }
    const EGLint pbufferAttribs[] = {EGL_WIDTH, 16, EGL_HEIGHT, 16, EGL_NONE};
    EGLSurface surface = eglCreatePbufferSurface(d, config, pbufferAttribs);
    if (surface == EGL_NO_SURFACE) {
        setError("eglCreatePbufferSurface");
        return nullptr;
    }
    const EGLint contextAttribs[] = {EGL_CONTEXT_CLIENT_VERSION, version, EGL_NONE};
    // No share context is passed, so textures and buffers of one context are not visible in
    // another.
    EGLContext context = eglCreateContext(d, config, EGL_NO_CONTEXT, contextAttribs);
    if (context == EGL_NO_CONTEXT) {
        setError("eglCreateContext");
        eglDestroySurface(d, surface);
        return nullptr;
    }
    // The object is built only once both handles exist, so the destructor can release them without
    // checks. Earlier failures clean up by hand.
    std::unique_ptr<GlesContext> c(new GlesContext());
    c->version_ = version;
    c->surface_ = surface;
    c->context_ = context;
    return c;
}

GlesContext::~GlesContext()
{
    EGLDisplay d = display();
    // EGL defers destroying a context that is still current, so it is released from this thread
    // first.
    if (eglGetCurrentContext() == context_)
        eglMakeCurrent(d, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
    eglDestroyContext(d, context_);
    eglDestroySurface(d, surface_);
}

bool GlesContext::makeCurrent()
{
    // Skips a redundant switch when this context is already current on the calling thread.
    if (eglGetCurrentContext() == context_)
        return true;
    if (!eglMakeCurrent(display(), surface_, surface_, context_)) {
        setError("eglMakeCurrent");
        return false;
    }
    return true;
}

void GlesContext::clearCurrent()
{
    // Reads the variable directly instead of calling display(), so clearing does not open a
    // display that nothing has used yet.
    if (g_display != EGL_NO_DISPLAY)
        eglMakeCurrent(g_display, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
}

void *GlesContext::proc(const char *name)
{
    return reinterpret_cast<void *>(eglGetProcAddress(name));
}

const char *GlesContext::lastError()
{
    return t_error;
}

} // namespace wexo::platform
