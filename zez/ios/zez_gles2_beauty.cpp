/*
 * Filters I420 pictures on a GL thread of its own. A caller hands a picture to Beauty_Process,
 * which converts it to RGBA and raises inBuffer_; the thread uploads it, runs the BeautyEffect
 * passes, reads the result back as I420 and raises outBuffer_, and a later call collects it.
 * filterPicture wraps this exchange for a caller that wants to wait. While inBuffer_ is set the
 * picture buffers belong to the thread, otherwise to the caller. GL objects stay with the thread;
 * the setters merely store atomics, which it reads before each pass.
 */
#include "zez/ios/zez_gles2_beauty.h"

#include "platform/render/gles_context.h"
#include "zez/ios/zez_gl_render.h"
#include "zez/zez.h"
#include "zez/zez_json.h"

#include <GLES2/gl2.h>
#include <png.h>

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <chrono>
#include <mutex>

#ifndef WEXO_BEAUTY_BUNDLE_DIR
#define WEXO_BEAUTY_BUNDLE_DIR "."
#endif

namespace zez::ios {

namespace {

constexpr int kMaxPngSide = 4096;
constexpr long kMaxPngFile = 64L << 20;

// Indexed by filter number, so 3 gives "f3" and loadTable reads f3.png; Filterselect keeps the
// index within 1 to 12.
const char *const kFilter[13] = {"", "f1", "f2", "f3", "f4", "f5", "f6", "f7", "f8", "f9", "f10", "f11", "f12"};

// Guards the directory, which the GL thread reads in loadTable while another thread may set it.
std::mutex g_bundleMu;
std::string &bundleStore()
{
    static std::string dir = WEXO_BEAUTY_BUNDLE_DIR;
    return dir;
}

void Log_error(const char *fmt, const char *a, unsigned b)
{
    Zez_LogError(fmt, a, b);
}

const char kVertex[] = R"(
attribute vec2 position;
attribute vec2 texcoord;
varying vec2 v;
void main() {
    v = texcoord;
    gl_Position = vec4(position * 2.0 - 1.0, 0.0, 1.0);
})";

// Averages nine samples along one direction; 9 x 0.1111 is 0.9999, so brightness is kept. A full
// blur takes two passes, one with a horizontal step and one with a vertical.
const char kBlur[] = R"(
precision highp float;
varying vec2 v;
uniform sampler2D tex;
uniform vec2 step;
void main() {
    vec3 sum = vec3(0.0);
    for (int k = -4; k <= 4; k++)
        sum += texture2D(tex, v + float(k) * step).rgb * 0.1111;
    gl_FragColor = vec4(sum, 1.0);
})";

// Squares six times the distance from the local mean, so its sign drops out: 0.1 gives 0.36, and
// from 1/6 upward the result is cut to 1.
const char kDiff[] = R"(
precision highp float;
varying vec2 v;
uniform sampler2D src;
uniform sampler2D mean;
void main() {
    vec3 d = (texture2D(src, v).rgb - texture2D(mean, v).rgb) * 6.0;
    gl_FragColor = vec4(min(d * d, vec3(1.0)), 1.0);
})";

// Mixes the source towards its blurred mean with weight k, which falls as the blurred difference a
// grows (a = 0.1 halves it), so flat areas are smoothed and edges stay. Pixels with red at or
// below 0.2 stay unsmoothed. Fine detail of green is then added back, and three colour tables
// follow, addressed as 512 x 512 with 8 x 8 tiles, one per blue level: blue 0.5 is level 31.5,
// half tile 31 (column 7, row 3) and half tile 32 (column 0, row 4). Hue, saturation and contrast
// come last.
const char kFinal[] = R"(
precision highp float;
varying vec2 v;
uniform sampler2D src;
uniform sampler2D diff;
uniform sampler2D mean;
uniform sampler2D white;
uniform sampler2D red;
uniform sampler2D filt;
uniform float increase;
uniform float strength;
uniform vec4 ratio;
uniform vec3 hueSat;
vec2 tile(float t, vec3 c) {
    return vec2(mod(t, 8.0) * 0.125 + 0.5 / 512.0 + c.r * 63.0 / 512.0,
                floor(t / 8.0) * 0.125 + 0.5 / 512.0 + c.g * 63.0 / 512.0);
}
vec3 lut(sampler2D t, vec3 c) {
    float b = c.b * 63.0;
    return mix(texture2D(t, tile(floor(b), c)).rgb, texture2D(t, tile(ceil(b), c)).rgb, fract(b));
}
void main() {
    vec3 s = texture2D(src, v).rgb;
    vec3 m = texture2D(mean, v).rgb;
    vec3 d = texture2D(diff, v).rgb;
    float value = clamp((min(s.r, m.r - 0.1) - 0.2) * 4.0, 0.0, 1.0);
    float a = (d.r + d.g + d.b) / 3.0;
    float k = (1.0 - a / (a + 0.1)) * value * strength;
    if (k <= 0.1) k *= 0.1;
    else if (k <= 0.8) k *= 0.9;
    vec3 r = mix(s, m, k);
    vec2 dx = vec2(0.00139, 0.0), dy = vec2(0.0, 0.00078);
    float g = 0.25 * s.g
        + 0.125 * (texture2D(src, v + dx).g + texture2D(src, v - dx).g + texture2D(src, v + dy).g + texture2D(src, v - dy).g)
        + 0.0625 * (texture2D(src, v + dx + dy).g + texture2D(src, v + dx - dy).g + texture2D(src, v - dx + dy).g
                    + texture2D(src, v - dx - dy).g);
    float h = s.g - g + 0.5;
    vec3 e = 2.0 * h + r - 1.0;
    e = h >= 0.5 ? min(e, vec3(1.0)) : max(e, vec3(0.0));
    vec3 c = mix(r, e, increase);
    vec3 w = mix(c, lut(white, c), ratio.x);
    vec3 rd = mix(w, lut(red, w), ratio.y);
    vec3 f = mix(rd, lut(filt, rd), ratio.z);
    float Y = 0.299 * f.r + 0.587 * f.g + 0.114 * f.b;
    float Cb = -0.1687 * f.r - 0.3313 * f.g + 0.5 * f.b;
    float Cr = 0.5 * f.r - 0.4187 * f.g - 0.0813 * f.b;
    float sv = hueSat.y + 1.0;
    float ch = cos(hueSat.x), sh = sin(hueSat.x);
    float cb2 = clamp(sv * (ch * Cb + sh * Cr), -0.5, 0.5);
    float cr2 = clamp(sv * (ch * Cr - sh * Cb), -0.5, 0.5);
    float y2 = clamp(Y, 0.0, 1.0);
    vec3 o = vec3(y2 + 1.402 * cr2, y2 - 0.34414 * cb2 - 0.71414 * cr2, y2 + 1.772 * cb2);
    o = (o - 0.5) * ratio.w + 0.5;
    gl_FragColor = vec4(o, 1.0);
})";

// Also serves as texture coordinates in the intermediate passes, which therefore keep the
// orientation of what they read.
const GLfloat kPositions[8] = {0, 0, 1, 0, 0, 1, 1, 1};
// Texture corners in the vertex order of kPositions. The third set equals kPositions, so it maps
// the texture onto the target without a flip, and a picture uploaded first row first is read back
// in the same order.
const GLfloat kTexSets[4][8] = {
    {0, 1, 1, 1, 0, 0, 1, 0}, // gRectTextures
    {1, 1, 0, 1, 1, 0, 0, 0}, // gRectTextures_FlipX
    {0, 0, 1, 0, 0, 1, 1, 1}, // gRectTextures_FlipY
    {1, 0, 0, 0, 1, 1, 0, 1}, // gRectTextures_FlipXY
};

GLuint loadShader(GLenum type, const char *text)
{
    GLuint s = glCreateShader(type);
    if (!s) {
        for (GLenum e = glGetError(); e != GL_NO_ERROR; e = glGetError())
            Log_error("Beauty: after %s() glError (0x%x)\n", "glCreateShader", e);
        return 0;
    }
    glShaderSource(s, 1, &text, nullptr);
    glCompileShader(s);
    GLint ok = 0;
    glGetShaderiv(s, GL_COMPILE_STATUS, &ok);
    if (!ok) {
        char info[512] = {};
        glGetShaderInfoLog(s, sizeof info, nullptr, info);
        Zez_LogError("Beauty: shader compile failed: %s", info);
        glDeleteShader(s);
        return 0;
    }
    return s;
}

GLuint createProgram(const char *vertex, const char *fragment)
{
    GLuint vs = loadShader(GL_VERTEX_SHADER, vertex);
    GLuint fs = vs ? loadShader(GL_FRAGMENT_SHADER, fragment) : 0;
    if (!fs) {
        if (vs)
            glDeleteShader(vs);
        return 0;
    }
    GLuint p = glCreateProgram();
    glAttachShader(p, vs);
    glAttachShader(p, fs);
    // Must come before linking, which fixes the locations; drawPass feeds attributes 0 and 1 by
    // number.
    glBindAttribLocation(p, 0, "position");
    glBindAttribLocation(p, 1, "texcoord");
    glLinkProgram(p);
    glDeleteShader(vs);
    glDeleteShader(fs);
    GLint ok = 0;
    glGetProgramiv(p, GL_LINK_STATUS, &ok);
    if (!ok) {
        glDeleteProgram(p);
        return 0;
    }
    return p;
}

// The program must be in use, since glUniform1i writes to the current one. The unit stays active
// afterwards.
void bindTexture(GLuint program, int unit, const char *name, GLuint tex)
{
    glActiveTexture(GLenum(GL_TEXTURE0 + unit));
    glBindTexture(GL_TEXTURE_2D, tex);
    glUniform1i(glGetUniformLocation(program, name), unit);
}

// One full-rectangle pass of a program into fbo.
void drawPass(FBOBuffer &fbo, GLuint program, const GLfloat *tex)
{
    // Saves the caller's framebuffer and viewport, which Restore below puts back, so passes can
    // follow one another without disturbing the final target.
    fbo.UseFBO();
    glUseProgram(program);
    glVertexAttribPointer(0, 2, GL_FLOAT, GL_FALSE, 0, kPositions);
    glEnableVertexAttribArray(0);
    glVertexAttribPointer(1, 2, GL_FLOAT, GL_FALSE, 0, tex);
    glEnableVertexAttribArray(1);
    glDrawArrays(GL_TRIANGLE_STRIP, 0, 4);
    fbo.Restore();
}

void blurPass(FBOBuffer &out, GLuint program, GLuint src, float sx, float sy)
{
    glUseProgram(program);
    bindTexture(program, 0, "tex", src);
    glUniform2f(glGetUniformLocation(program, "step"), sx, sy);
    drawPass(out, program, kPositions);
}

} // namespace

bool decodePngRgba(const uint8_t *data, size_t size, std::vector<uint8_t> &rgba, int &width, int &height)
{
    png_image image;
    memset(&image, 0, sizeof image);
    image.version = PNG_IMAGE_VERSION;
    if (!data || size < 8 || !png_image_begin_read_from_memory(&image, data, size))
        return false;
    // Checked from the header before any pixels are allocated, so a small file claiming a huge
    // picture costs no memory.
    if (image.width == 0 || image.height == 0 || image.width > kMaxPngSide || image.height > kMaxPngSide) {
        png_image_free(&image);
        return false;
    }
    image.format = PNG_FORMAT_RGBA;
    rgba.assign(size_t(PNG_IMAGE_SIZE(image)), 0);
    if (!png_image_finish_read(&image, nullptr, rgba.data(), 0, nullptr)) {
        png_image_free(&image);
        rgba.clear();
        return false;
    }
    width = int(image.width);
    height = int(image.height);
    return true;
}

bool loadPngRgba(const std::string &path, std::vector<uint8_t> &rgba, int &width, int &height)
{
    FILE *f = fopen(path.c_str(), "rb");
    if (!f)
        return false;
    std::vector<uint8_t> bytes;
    uint8_t chunk[65536];
    size_t n;
    while ((n = fread(chunk, 1, sizeof chunk, f)) > 0) {
        if (bytes.size() + n > size_t(kMaxPngFile)) {
            fclose(f);
            return false;
        }
        bytes.insert(bytes.end(), chunk, chunk + n);
    }
    fclose(f);
    return decodePngRgba(bytes.data(), bytes.size(), rgba, width, height);
}

// ---- FBOBuffer ----

bool FBOBuffer::InitializeGL(int w, int h, bool withDepth, bool withStencil)
{
    if (w <= 0 || h <= 0)
        return false;
    // An initialised buffer keeps its GL names; a new size gives the same texture new storage, and
    // the framebuffer attachment remains.
    if (initialised) {
        if (w != width || h != height) {
            glBindTexture(GL_TEXTURE_2D, GLuint(texture));
            glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, w, h, 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
            width = w;
            height = h;
        }
        return true;
    }
    // Setup binds its own objects, so the caller's bindings are noted here and put back below
    // whether or not the framebuffer is complete.
    GLint prevFb = 0, prevRb = 0;
    glGetIntegerv(GL_FRAMEBUFFER_BINDING, &prevFb);
    glGetIntegerv(GL_RENDERBUFFER_BINDING, &prevRb);
    GLuint t = 0, fb = 0;
    glGenTextures(1, &t);
    glBindTexture(GL_TEXTURE_2D, t);
    linearClampTexture();
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, w, h, 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
    glGenFramebuffers(1, &fb);
    glBindFramebuffer(GL_FRAMEBUFFER, fb);
    glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, t, 0);
    texture = int(t);
    framebuffer = int(fb);
    depth = withDepth;
    stencil = withStencil;
    if (withDepth) {
        GLuint rb = 0;
        glGenRenderbuffers(1, &rb);
        glBindRenderbuffer(GL_RENDERBUFFER, rb);
        // Depth 16 only: ES 2 has no packed depth-stencil format without an extension.
        glRenderbufferStorage(GL_RENDERBUFFER, GL_DEPTH_COMPONENT16, w, h);
        glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_DEPTH_ATTACHMENT, GL_RENDERBUFFER, rb);
        renderbuffer = int(rb);
    }
    bool complete = glCheckFramebufferStatus(GL_FRAMEBUFFER) == GL_FRAMEBUFFER_COMPLETE;
    glBindFramebuffer(GL_FRAMEBUFFER, GLuint(prevFb));
    glBindRenderbuffer(GL_RENDERBUFFER, GLuint(prevRb));
    width = w;
    height = h;
    initialised = complete;
    return complete;
}

// Remembers one framebuffer and viewport, so a second UseFBO on the same object before Restore
// would lose the first. Different objects may nest: the quarter buffers do so inside m_Fbo.
void FBOBuffer::UseFBO()
{
    glGetIntegerv(GL_FRAMEBUFFER_BINDING, &savedFramebuffer);
    glGetIntegerv(GL_VIEWPORT, savedViewport);
    glBindFramebuffer(GL_FRAMEBUFFER, GLuint(framebuffer));
    glViewport(0, 0, width, height);
    glClear(GL_COLOR_BUFFER_BIT | (depth ? GL_DEPTH_BUFFER_BIT : 0) | (stencil ? GL_STENCIL_BUFFER_BIT : 0));
}

void FBOBuffer::Restore()
{
    glBindFramebuffer(GL_FRAMEBUFFER, GLuint(savedFramebuffer));
    glViewport(savedViewport[0], savedViewport[1], savedViewport[2], savedViewport[3]);
}

void FBOBuffer::ReleaseGL()
{
    if (renderbuffer >= 0) {
        GLuint rb = GLuint(renderbuffer);
        glDeleteRenderbuffers(1, &rb);
    }
    if (framebuffer >= 0 && texture >= 0) {
        glBindFramebuffer(GL_FRAMEBUFFER, GLuint(framebuffer));
        glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, 0, 0);
    }
    if (texture >= 0) {
        GLuint t = GLuint(texture);
        glDeleteTextures(1, &t);
    }
    if (framebuffer >= 0) {
        GLuint fb = GLuint(framebuffer);
        glDeleteFramebuffers(1, &fb);
    }
    // Rebinds what the last UseFBO replaced, so that framebuffer must still exist; unInitGL
    // therefore releases the effect before m_Fbo.
    glBindFramebuffer(GL_FRAMEBUFFER, GLuint(savedFramebuffer));
    texture = framebuffer = renderbuffer = -1;
    initialised = false;
}

// ---- BeautyEffect ----

bool BeautyEffect::InitializeGL(int w, int h)
{
    if (w <= 0 || h <= 0 || initialised)
        return false;
    width = w;
    height = h;
    // The passes before the final one run at a quarter of each side: 720 x 1280 gives 180 x 320,
    // and sides under 4 are raised to 1.
    int qw = w / 4, qh = h / 4;
    if (qw < 1)
        qw = 1;
    if (qh < 1)
        qh = 1;
    for (auto &q : quarter)
        q.InitializeGL(qw, qh, false, false);
    // Blur steps are in texture units, with the wider one along the longer side. For 180 x 320,
    // stepX is 0.635 / 180 = 0.0035 and stepY is 1.5 / 320 = 0.0047.
    if (qw <= qh) {
        stepX = 0.635f / float(qw);
        stepY = 1.5f / float(qh);
    } else {
        stepX = 1.5f / float(qw);
        stepY = 0.635f / float(qh);
    }
    blurProgram = createProgram(kVertex, kBlur);
    diffProgram = createProgram(kVertex, kDiff);
    finalProgram = createProgram(kVertex, kFinal);
    initialised = true;
    return true;
}

// Borrows the texture names; the caller deletes them and must call this again after replacing one.
void BeautyEffect::SetTables(unsigned white, unsigned red, unsigned filter)
{
    whiteTex = white;
    redTex = red;
    filterTex = filter;
}

// Draws the result into the framebuffer and viewport that the caller has set. Buffers 0 and 3 take
// the two blur passes of the source, giving the mean; 1 takes the difference from it; 2 and 4 blur
// that difference. The final pass combines source, mean, difference and tables. Each pass into a
// quarter buffer reads textures other than the one it writes, as GL leaves reading the target
// undefined.
void BeautyEffect::Process(unsigned source, int texSet)
{
    if (!initialised)
        return;
    // The shaders write alpha 1, so this blend adds nothing of the old target and simply replaces
    // it.
    glEnable(GL_BLEND);
    glBlendFunc(GL_ONE, GL_ONE_MINUS_SRC_ALPHA);
    if (blurProgram) {
        blurPass(quarter[0], blurProgram, source, stepX, 0);
        blurPass(quarter[3], blurProgram, GLuint(quarter[0].texture), 0, stepY);
    }
    if (diffProgram) {
        glUseProgram(diffProgram);
        bindTexture(diffProgram, 0, "src", source);
        bindTexture(diffProgram, 1, "mean", GLuint(quarter[3].texture));
        drawPass(quarter[1], diffProgram, kPositions);
    }
    if (blurProgram) {
        blurPass(quarter[2], blurProgram, GLuint(quarter[1].texture), stepX, 0);
        blurPass(quarter[4], blurProgram, GLuint(quarter[2].texture), 0, stepY);
    }
    if (finalProgram) {
        GLuint p = finalProgram;
        glUseProgram(p);
        bindTexture(p, 0, "src", source);
        bindTexture(p, 1, "diff", GLuint(quarter[4].texture));
        bindTexture(p, 2, "mean", GLuint(quarter[3].texture));
        bindTexture(p, 3, "white", whiteTex);
        bindTexture(p, 4, "red", redTex);
        bindTexture(p, 5, "filt", filterTex);
        glUniform1f(glGetUniformLocation(p, "increase"), 0.1f);
        glUniform1f(glGetUniformLocation(p, "strength"), smooth);
        // Contrast 0 to 1 becomes a factor of 1.0 to 1.4 around mid-grey: a setting of 50 gives
        // 1.2.
        glUniform4f(glGetUniformLocation(p, "ratio"), whiteMix, redMix, filterMix, 1.0f + 0.4f * contrast);
        // 0.5 is neutral for both: hue turns by -90 to +90 degrees, and the shader adds 1 to the
        // saturation term, for a factor of 0.5 to 1.5.
        glUniform3f(glGetUniformLocation(p, "hueSat"), (hue - 0.5f) * 3.14159265f, sat - 0.5f, 0.0f);
        glVertexAttribPointer(0, 2, GL_FLOAT, GL_FALSE, 0, kPositions);
        glEnableVertexAttribArray(0);
        glVertexAttribPointer(1, 2, GL_FLOAT, GL_FALSE, 0, kTexSets[texSet & 3]);
        glEnableVertexAttribArray(1);
        glDrawArrays(GL_TRIANGLE_STRIP, 0, 4);
    }
    // bindTexture leaves a higher unit active, while loadTable binds to whichever unit is active,
    // so it goes back to 0.
    glActiveTexture(GL_TEXTURE0);
}

void BeautyEffect::ReleaseGL()
{
    for (GLuint *p : {&blurProgram, &diffProgram, &finalProgram})
        if (*p) {
            glDeleteProgram(*p);
            *p = 0;
        }
    for (auto &q : quarter)
        q.ReleaseGL();
    initialised = false;
}

// ---- ZezGLES2Beauty ----

std::shared_ptr<ZezGLES2Beauty> ZezGLES2Beauty::sharedInstance()
{
    static std::shared_ptr<ZezGLES2Beauty> one = std::make_shared<ZezGLES2Beauty>();
    return one;
}

ZezGLES2Beauty::~ZezGLES2Beauty()
{
    stopThread();
}

void ZezGLES2Beauty::setBundleDir(const std::string &dir)
{
    std::lock_guard<std::mutex> lock(g_bundleMu);
    bundleStore() = dir;
}

std::string ZezGLES2Beauty::bundleDir()
{
    std::lock_guard<std::mutex> lock(g_bundleMu);
    return bundleStore();
}

ZezGLES2Beauty::Params ZezGLES2Beauty::params() const
{
    return {g_constant_ratio.load(), g_hue_ratio.load(),       g_sat_ratio.load(),   g_smooth_strength.load(),
            g_filter_strength.load(), g_whiten_strength.load(), g_red_strength.load(), m_filterIndex.load()};
}

// Waits for the thread to finish its current pass, so it must not be called from that thread.
void ZezGLES2Beauty::stopThread()
{
    isStart_.store(false, std::memory_order_release);
    if (mThread.joinable())
        mThread.join();
}

int ZezGLES2Beauty::StartBeauty(int width, int height)
{
    // Unlike reStart, a start goes back to filter 1. Returning 0 says nothing of the GL setup,
    // which happens later on the thread and shows in isInit_.
    m_filterIndex = 1;
    filterUpdated_ = false;
    launch(width, height);
    return 0;
}

int ZezGLES2Beauty::StopBeauty()
{
    stopThread();
    RGBA_buf.clear();
    RGBA_buf.shrink_to_fit();
    I420_buf.clear();
    I420_buf.shrink_to_fit();
    inBuffer_.store(false, std::memory_order_release);
    outBuffer_.store(false, std::memory_order_release);
    isInit_.store(false, std::memory_order_release);
    return 0;
}

int ZezGLES2Beauty::reStart(int width, int height)
{
    launch(width, height);
    return 0;
}

void ZezGLES2Beauty::launch(int width, int height)
{
    // The old thread must have ended before its buffers are resized and its flags reset.
    stopThread();
    // Sides of zero or less give empty buffers. For 640 x 480 this is 1,228,800 bytes, and 3/8 of
    // it, 460,800, is the I420 size of one and a half bytes a pixel.
    size_t rgba = size_t(width > 0 ? width : 0) * size_t(height > 0 ? height : 0) * 4;
    RGBA_buf.assign(rgba, 0);
    I420_buf.assign(rgba * 3 / 8, 0);
    TW = width;
    TH = height;
    InBuf_width = width;
    InBuf_height = height;
    inBuffer_.store(false, std::memory_order_release);
    outBuffer_.store(false, std::memory_order_release);
    isInit_.store(false, std::memory_order_release);
    // Set before the thread starts, or its loop could find the flag down and end at once.
    isStart_.store(true, std::memory_order_release);
    mThread = std::thread([this] { threadMain(); });
}

// Returns -99 for a size other than the launched one, 0 with the picture untouched while GL is not
// ready, 0 with i420 replaced by an earlier picture's result, and -1 when no result was delivered,
// whether or not this picture was taken.
int ZezGLES2Beauty::Beauty_Process(uint8_t *i420, int width, int height)
{
    if (width != TW.load() || height != TH.load())
        return -99;
    if (!isInit_.load(std::memory_order_acquire))
        return 0;
    // While the thread is busy a picture is dropped, not queued; one whose first luma byte is 0 is
    // refused the same way.
    if (!i420 || inBuffer_.load(std::memory_order_acquire) || i420[0] == 0)
        return -1;
    size_t rgba = size_t(width) * size_t(height) * 4;
    if (RGBA_buf.size() < rgba)
        RGBA_buf.resize(rgba);
    // Converts before the result is copied out, because that copy overwrites i420.
    if (Zez_ConvertFromI420(RGBA_buf.data(), 4, i420, width, height) < 0) {
        Zez_LogError("Beauty: I420 To RGBA failed");
        return -1;
    }
    InBuf_width = width;
    InBuf_height = height;
    size_t yuv = size_t(width) * size_t(height) * 3 / 2;
    if (outBuffer_.load(std::memory_order_acquire) && I420_buf.size() == yuv) {
        memcpy(i420, I420_buf.data(), yuv);
        // outBuffer_ falls before inBuffer_ rises: from then on the thread may store a new result,
        // and a later clear would discard it.
        outBuffer_.store(false, std::memory_order_release);
        inBuffer_.store(true, std::memory_order_release);
        return 0;
    }
    inBuffer_.store(true, std::memory_order_release);
    return -1;
}

bool ZezGLES2Beauty::filterPicture(uint8_t *i420, int width, int height, int timeoutMs)
{
    if (!i420 || width <= 0 || height <= 0)
        return false;
    if (width != TW.load() || height != TH.load() || !isStart_.load())
        reStart(width, height);
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    auto waitUntil = [&](auto cond) {
        while (!cond()) {
            if (std::chrono::steady_clock::now() > end)
                return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return true;
    };
    if (!waitUntil([&] { return isInit(); }))
        return false;
    std::vector<uint8_t> copy(i420, i420 + size_t(width) * height * 3 / 2);
    // Waits for a pass in progress, which could otherwise raise outBuffer_ for an older picture
    // after it is cleared.
    if (!waitUntil([&] { return !inBuffer_.load(std::memory_order_acquire); }))
        return false;
    outBuffer_.store(false, std::memory_order_release); // an older result is not this picture's
    // Here -1 is the expected answer: picture taken, nothing to deliver yet.
    if (Beauty_Process(copy.data(), width, height) != -1)
        return false;
    if (!waitUntil([&] { return outputReady(); }))
        return false;
    // Collects the result and hands the same picture in once more, as every delivering call does.
    return Beauty_Process(i420, width, height) == 0;
}

void ZezGLES2Beauty::setParam(std::atomic<int> &p, int v) const
{
    // A negative number turns into a huge unsigned one, so anything outside 0 to 100 leaves the
    // parameter as it was; passing -1 changes nothing.
    if (unsigned(v) <= 100)
        p.store(v);
}

int ZezGLES2Beauty::Beauty_Strength(int constant, int hue, int sat, int smooth, int filter, int whiten, int red)
{
    setParam(g_constant_ratio, constant);
    setParam(g_hue_ratio, hue);
    setParam(g_sat_ratio, sat);
    setParam(g_smooth_strength, smooth);
    setParam(g_filter_strength, filter);
    setParam(g_whiten_strength, whiten);
    setParam(g_red_strength, red);
    return 0;
}

int ZezGLES2Beauty::Filterselect(int filter)
{
    // The index is stored before the flag, so the thread that sees the flag reads this index or a
    // newer one. The table itself is loaded there, where the GL context is current.
    m_filterIndex = (filter >= 1 && filter <= 12) ? filter : 1;
    filterUpdated_.store(true, std::memory_order_release);
    return 0;
}

int ZezGLES2Beauty::ReadJson(const char *json)
{
    if (!json)
        return 0;
    zez::json_p parser = {};
    zez::json_t tokens[30];
    size_t len = strlen(json);
    int n = zez::json_parse(&parser, json, len, tokens, 30);
    struct Key {
        const char *name, *invalid;
        std::atomic<int> *param;
    };
    const Key keys[] = {{"constant", "constant invalid", &g_constant_ratio}, {"hue", "hue invalid", &g_hue_ratio},
                        {"saturation", "sat invalid", &g_sat_ratio},       {"smooth", "smooth invalid", &g_smooth_strength},
                        {"filter", "filter invalid", &g_filter_strength},  {"whiten", "whiten invalid", &g_whiten_strength},
                        {"redden", "redden invalid", &g_red_strength}};
    // Token 0 is the outermost value, and the parent test keeps the strings directly under it; a
    // parse that yields no further token changes nothing.
    for (int i = 1; i < n; i++) {
        const zez::json_t &t = tokens[i];
        if (t.type != zez::JSON_STRING || t.parent != 0)
            continue;
        // Sets all seven parameters whatever its value, then returns, so keys before it are
        // overwritten and keys after it are ignored.
        if (zez::json_strcmp(json, &t, "OpenAll") == 0) {
            g_filter_strength = 50;
            g_smooth_strength = 80;
            g_whiten_strength = 40;
            g_red_strength = 0;
            g_sat_ratio = 50;
            g_hue_ratio = 50;
            g_constant_ratio = 0;
            return 0;
        }
        for (const Key &k : keys) {
            if (zez::json_strcmp(json, &t, k.name) != 0 || i + 1 >= n)
                continue;
            const zez::json_t &val = tokens[i + 1];
            if (val.type != zez::JSON_PRIMITIVE)
                Zez_LogError("%s", k.invalid);
            if (val.start < 0 || val.end < val.start || size_t(val.end) > len)
                break;
            // The token has no terminator, so it is copied; 16 characters or more are dropped. The
            // number is read up to its first other character: 50.7 gives 50, true gives none, and
            // 101 is ignored.
            char text[16] = {};
            size_t m = size_t(val.end - val.start);
            if (m >= sizeof text)
                break;
            memcpy(text, json + val.start, m);
            char *endp = nullptr;
            long v = strtol(text, &endp, 10);
            if (endp != text && v >= 0 && v <= 100)
                k.param->store(int(v));
            break;
        }
    }
    return 0;
}

int ZezGLES2Beauty::updata_beauty(BeautyEffect *effect)
{
    if (!effect)
        return 0;
    effect->contrast = float(g_constant_ratio.load()) / 100.0f;
    effect->hue = float(g_hue_ratio.load()) / 100.0f;
    effect->sat = float(g_sat_ratio.load()) / 100.0f;
    effect->smooth = float(g_smooth_strength.load()) / 100.0f;
    effect->filterMix = float(g_filter_strength.load()) / 100.0f;
    effect->whiteMix = float(g_whiten_strength.load()) / 100.0f;
    effect->redMix = float(g_red_strength.load()) / 100.0f;
    return 0;
}

unsigned ZezGLES2Beauty::loadTable(const char *name)
{
    std::vector<uint8_t> rgba;
    int w = 0, h = 0;
    std::string path = bundleDir() + "/" + name + ".png";
    if (!loadPngRgba(path, rgba, w, h)) {
        Zez_LogError("Beauty: cannot load %s", path.c_str());
        return 0;
    }
    GLuint t = 0;
    glGenTextures(1, &t);
    glBindTexture(GL_TEXTURE_2D, t);
    linearClampTexture();
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, w, h, 0, GL_RGBA, GL_UNSIGNED_BYTE, rgba.data());
    return t;
}

bool ZezGLES2Beauty::initGL(int w, int h)
{
    // Brings the index into range before it selects from kFilter. That raises filterUpdated_,
    // which is lowered again because the table is loaded right here.
    Filterselect(m_filterIndex);
    filterUpdated_ = false;
    m_pBeauty = new BeautyEffect();
    m_Fbo = new FBOBuffer();
    glGenTextures(1, &m_srcTex);
    glBindTexture(GL_TEXTURE_2D, m_srcTex);
    linearClampTexture();
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, w, h, 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
    m_whiteTex = loadTable("eff_00");
    m_redTex = loadTable("eff_01");
    m_filterTex = loadTable(kFilter[m_filterIndex]);
    m_pBeauty->InitializeGL(w, h);
    m_pBeauty->SetTables(m_whiteTex, m_redTex, m_filterTex);
    if (!m_Fbo->InitializeGL(w, h, false, false))
        return false;
    // Stays the target between passes for the life of the thread: the final pass draws into it and
    // glReadPixels reads from it.
    m_Fbo->UseFBO();
    return true;
}

void ZezGLES2Beauty::unInitGL()
{
    for (unsigned *t : {&m_srcTex, &m_whiteTex, &m_redTex, &m_filterTex})
        if (*t) {
            glDeleteTextures(1, t);
            *t = 0;
        }
    if (m_pBeauty) {
        m_pBeauty->ReleaseGL();
        delete m_pBeauty;
        m_pBeauty = nullptr;
    }
    if (m_Fbo) {
        m_Fbo->Restore();
        m_Fbo->ReleaseGL();
        delete m_Fbo;
        m_Fbo = nullptr;
    }
}

void ZezGLES2Beauty::threadMain()
{
    auto context = wexo::platform::GlesContext::create(2);
    if (!context || !context->makeCurrent()) {
        Zez_BeautyInitError("Beauty: Opengl ES init failed");
        Zez_LogError("Beauty: Opengl ES init failed");
        return;
    }
    int w = TW, h = TH;
    if (!initGL(w, h)) {
        Zez_LogError("Beauty: Opengl ES init failed");
        unInitGL();
        wexo::platform::GlesContext::clearCurrent();
        return;
    }
    isInit_.store(true, std::memory_order_release);
    while (isStart_.load(std::memory_order_acquire)) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
        if (!inBuffer_.load(std::memory_order_acquire))
            continue;
        // The flag is cleared before the index is read, so a selection made during the load is
        // picked up on the next pass.
        if (filterUpdated_.exchange(false)) {
            if (m_filterTex)
                glDeleteTextures(1, &m_filterTex);
            m_filterTex = loadTable(kFilter[m_filterIndex.load()]);
            m_pBeauty->SetTables(m_whiteTex, m_redTex, m_filterTex);
        }
        updata_beauty(m_pBeauty);
        int iw = InBuf_width, ih = InBuf_height;
        glActiveTexture(GL_TEXTURE0);
        glBindTexture(GL_TEXTURE_2D, m_srcTex);
        glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
        glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, iw, ih, 0, GL_RGBA, GL_UNSIGNED_BYTE, RGBA_buf.data());
        glViewport(0, 0, w, h);
        glClearColor(0, 0, 0, 1);
        glClearDepthf(1);
        glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
        m_pBeauty->Process(m_srcTex, 2);
        glPixelStorei(GL_PACK_ALIGNMENT, 1);
        glReadPixels(0, 0, iw, ih, GL_RGBA, GL_UNSIGNED_BYTE, RGBA_buf.data());
        size_t yuv = size_t(iw) * size_t(ih) * 3 / 2;
        I420_buf.resize(yuv);
        int ow = iw, oh = ih;
        if (Zez_ConvertToI420(I420_buf.data(), 4, RGBA_buf.data(), int(size_t(iw) * ih * 4), iw, ih, 0, 0, &ow, &oh,
                              0) < 0) {
            Zez_LogError("Beauty: RGBA To I420 failed");
        } else {
            OutBuf_width = ow;
            OutBuf_height = oh;
            outBuffer_.store(true, std::memory_order_release);
        }
        // Comes last: it returns both buffers to the caller, who then also sees the outBuffer_
        // stored before it.
        inBuffer_.store(false, std::memory_order_release);
    }
    unInitGL();
    wexo::platform::GlesContext::clearCurrent();
}

} // namespace zez::ios
