// The drawable of the OpenGL ES renderers over Mesa's EGL: one surfaceless
// display for the process, and per view a context (OpenGL ES-CM 1.1 or
// ES 2) with a small pbuffer of its own to be current on. The renderers draw
// into a framebuffer object of the view's size and "present" by reading its
// colour buffer back into the view's frame store.
//
// A context is made current on the thread that draws (the main thread).
#pragma once

#include <memory>

namespace wexo::platform {

class GlesContext {
public:
    // A context of OpenGL ES version 1 or 2; null when EGL cannot give one
    // (the reason goes to lastError()).
    static std::unique_ptr<GlesContext> create(int version);
    ~GlesContext();
    GlesContext(const GlesContext &) = delete;
    GlesContext &operator=(const GlesContext &) = delete;

    int version() const { return version_; }
    bool makeCurrent();
    // Leaves the calling thread with no current context.
    static void clearCurrent();
    // An entry point of the current API (extensions and ES 1 calls).
    static void *proc(const char *name);
    static const char *lastError();

private:
    GlesContext() = default;
    int version_ = 0;
    void *surface_ = nullptr;
    void *context_ = nullptr;
};

} // namespace wexo::platform
