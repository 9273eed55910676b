// The OpenGL ES 1 renderer: each frame converted to RGBA on the CPU, one
// texture per layer, drawn with the fixed-function pipeline. The ES 1 calls
// that ES 2 lacks are looked up through EGL, so the library links one GLES
// dispatch library only.
#include "zez/ios/zez_gl_render.h"
#include "zez/ios/zez_gles2_scene.h"

#include <GLES2/gl2.h>

namespace zez::ios {

namespace {

// Fixed-function names of OpenGL ES 1.
constexpr GLenum kEs1AlphaTest = 0x0BC0;
constexpr GLenum kEs1Fog = 0x0B60;
constexpr GLenum kEs1VertexArray = 0x8074;
constexpr GLenum kEs1TexCoordArray = 0x8078;
constexpr GLenum kEs1GenerateMipmap = 0x8191;
constexpr GLenum kEs1Modelview = 0x1700;

// Entry points of the fixed-function calls; they stay null until load() runs, so no draw may come
// before a successful onAllocContext.
struct Es1Calls {
    void (*matrixMode)(GLenum) = nullptr;
    void (*loadMatrixf)(const GLfloat *) = nullptr;
    void (*enableClientState)(GLenum) = nullptr;
    void (*vertexPointer)(GLint, GLenum, GLsizei, const void *) = nullptr;
    void (*texCoordPointer)(GLint, GLenum, GLsizei, const void *) = nullptr;
    bool load()
    {
        using wexo::platform::GlesContext;
        matrixMode = reinterpret_cast<decltype(matrixMode)>(GlesContext::proc("glMatrixMode"));
        loadMatrixf = reinterpret_cast<decltype(loadMatrixf)>(GlesContext::proc("glLoadMatrixf"));
        enableClientState = reinterpret_cast<decltype(enableClientState)>(GlesContext::proc("glEnableClientState"));
        vertexPointer = reinterpret_cast<decltype(vertexPointer)>(GlesContext::proc("glVertexPointer"));
        texCoordPointer = reinterpret_cast<decltype(texCoordPointer)>(GlesContext::proc("glTexCoordPointer"));
        // One missing call fails the load, since onLayerDraw uses the pointers without checking
        // them.
        return matrixMode && loadMatrixf && enableClientState && vertexPointer && texCoordPointer;
    }
};

// One table serves every ES 1 renderer in the process; each new context fills it again.
Es1Calls &es1()
{
    static Es1Calls c;
    return c;
}

} // namespace

ZezGLES1Render::~ZezGLES1Render()
{
    teardown();
}

void ZezGLES1Render::onAllocContext()
{
    context_ = wexo::platform::GlesContext::create(1);
    // The calls are looked up with the context already current. A failure at any step leaves
    // context_ null, which makes refreshDrawable stop and try again at the next refresh.
    if (!context_ || !context_->makeCurrent() || !es1().load()) {
        if (context_)
            Zez_LogError("OpenGL ES 1 calls missing");
        context_.reset();
        return;
    }
    glDisable(kEs1AlphaTest);
    glDisable(GL_DITHER);
    glDisable(GL_STENCIL_TEST);
    glDisable(kEs1Fog);
    // With blending off, a layer replaces what lower ones drew beneath it, whatever its alpha.
    glDisable(GL_BLEND);
    glDisable(GL_DEPTH_TEST);
    glDisable(GL_CULL_FACE);
    glDepthMask(GL_FALSE);
    glEnable(GL_TEXTURE_2D);
    es1().enableClientState(kEs1VertexArray);
    es1().enableClientState(kEs1TexCoordArray);
    checkGlError("onAllocContext");
    ZezGLRender::onAllocContext();
}

// Works in two independent steps: resize makes new texture storage, dirty converts the frame to
// RGBA and uploads it. The texture may be larger than the frame: a 640 x 360 picture in a 1024 x
// 512 texture fills just one corner, and the texture coordinates have to stop there.
void ZezGLES1Render::onLayerPrepare(Layer *layer, bool dirty, bool resize)
{
    if (resize && layer->textureWidth > 0 && layer->textureHeight > 0) {
        deleteTextures(layer);
        layer->textureCount = 1;
        glGenTextures(1, layer->textures);
        checkGlError("glGenTextures");
        glBindTexture(GL_TEXTURE_2D, layer->textures[0]);
        glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
        linearClampTexture();
        glTexParameteri(GL_TEXTURE_2D, kEs1GenerateMipmap, GL_FALSE);
        // Null data reserves storage whose contents are undefined until the upload below.
        glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, layer->textureWidth, layer->textureHeight, 0, GL_RGBA,
                     GL_UNSIGNED_BYTE, nullptr);
        checkGlError("glTexImage2D");
        layer->hasTexture = layer->textures[0] != 0;
    }
    int w = layer->drawnWidth, h = layer->drawnHeight;
    if (!dirty || w <= 0 || h <= 0 || !layer->textures[0])
        return;
    // A failed conversion skips the upload, so the texture keeps what it held.
    if (!rgbaPicture(layer))
        return;
    glBindTexture(GL_TEXTURE_2D, layer->textures[0]);
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, w, h, GL_RGBA, GL_UNSIGNED_BYTE, layer->pixels.data());
    checkGlError("glTexSubImage2D");
}

void ZezGLES1Render::onLayerDraw(Layer *layer, const Mat4 &m)
{
    es1().matrixMode(kEs1Modelview);
    // Replaces the modelview matrix whole, so nothing carries over from the layer before.
    es1().loadMatrixf(m.m);
    glBindTexture(GL_TEXTURE_2D, layer->textures[0]);
    // The pointers are byte offsets into the vertex buffer, which must be bound by now: four
    // positions of two 4-byte floats take 32 bytes, so the texture coordinates start at 32.
    es1().vertexPointer(2, GL_FLOAT, 0, reinterpret_cast<const void *>(0));
    es1().texCoordPointer(2, GL_FLOAT, 0, reinterpret_cast<const void *>(32));
    glDrawArrays(GL_TRIANGLE_STRIP, 0, 4);
    checkGlError("glDrawArrays");
}

} // namespace zez::ios

std::shared_ptr<zez::ios::ZezRender> Zez_VideoRenderNew(void *view, int type)
{
    using namespace zez::ios;
    // The pointer must have come from a HostView, since a cast from void is not checked.
    auto *v = static_cast<wexo::platform::HostView *>(view);
    if (!v)
        return nullptr;
    if (type == 2 || type == 3)
        return std::make_shared<ZezGLES2Scene>(v);
    if (type == 1)
        return std::make_shared<ZezGLES2Render>(v);
    return std::make_shared<ZezGLES1Render>(v);
}
