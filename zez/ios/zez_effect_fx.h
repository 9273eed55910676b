// Shader effects of the GLES2 renderer: one OpenGL ES 2 program each, with
// what it takes to feed it (textures, uniforms, passes, the layer's
// parameters). EffectFx loads and links the program, finds its uniforms and
// attributes by name, binds everything for a pass and counts references; the
// subclasses supply the shader texts and their parameters.
//
// Effects are used on the main thread with the renderer's context current.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace zez::ios {

struct Layer;
struct EffectParam;

enum FxSemantic : int32_t { FxManual = 0, FxMvp = 1, FxSamplers = 2 };

struct FxUniform {
    int32_t location = -1;
    int32_t size = 1;
    unsigned glType = 0;
    FxSemantic semantic = FxManual;
    void *data = nullptr;
};

struct FxAttribute {
    int32_t location = -1;
    int32_t components = 0;
    bool isTexCoord = false;
};

class EffectFx {
public:
    EffectFx();
    virtual ~EffectFx();
    EffectFx(const EffectFx &) = delete;
    EffectFx &operator=(const EffectFx &) = delete;

    // Deletes the program (it is compiled again at the next bind).
    virtual void release();
    virtual bool compile(Layer *layer);
    virtual bool upload_param(int pass, Layer *layer);
    virtual void *manual_ptr(const char *name);
    virtual void attrib_ptr(const FxAttribute &a);

    bool load(const std::string &vertex, const std::string &fragment);
    bool build(const std::string &vertex);
    bool bind(int pass, unsigned input, const float *matrix, Layer *layer);
    void unbind();
    bool unRef();
    void addRef() { refs++; }

    static EffectFx *createEffectFx(int type);

    unsigned program = 0;
    std::map<std::string, FxUniform> uniforms;
    std::map<std::string, FxAttribute> attributes;
    int32_t passes = 1;
    int32_t textureCount = 1;
    int32_t textureSources[3] = {-1, 0, 0};
    int32_t viewWidth = 0, viewHeight = 0;
    int32_t refs = 1;
};

// The shared vertex stage and the BT.601 video-range conversion of the
// picture effects.
class YuvRender : public EffectFx {
public:
    YuvRender();
    bool compile(Layer *layer) override;

    // The fragment text: `picture(c)` gives the converted picture at c, and
    // `body` writes gl_FragColor starting from the texture coordinate tc.
    static std::string fragment(const std::string &declarations, const std::string &body);
    static const char *vertexText();
};

class GreyRender : public EffectFx {
public:
    GreyRender();
    bool compile(Layer *layer) override;
};

class ColorMatrix : public YuvRender {
public:
    explicit ColorMatrix(const float (&m)[12]);
    bool compile(Layer *layer) override;
    float matrix[12];
};

// How the blur's taps are laid out: weights of taps 0..K-1 (normalised),
// P = K / 2 merged pairs, of which `pairs` are fetched through varyings and
// the rest in the fragment stage.
struct BlurPlan {
    std::vector<float> weights;
    int kept = 0, merged = 0, pairs = 0;
    std::vector<float> offsets, pairWeights; // per merged pair
    float sigma = 0;
    int taps = 0;
};

class GaussianBlur : public EffectFx {
public:
    explicit GaussianBlur(bool focus);
    static BlurPlan plan(int maxVaryings, const EffectParam *param);
    // The two shader texts for a plan.
    static void shaderTexts(const BlurPlan &p, bool focus, std::string &vertex, std::string &fragment);
    bool compile(Layer *layer) override;
    bool upload_param(int pass, Layer *layer) override;
    void *manual_ptr(const char *name) override;

    bool focus;
    float hoffset = 0, voffset = 0;
    float centerX = 0.5f, centerY = 0.5f, radius = 100, exponent = 0;
    float param_[4] = {};
    float texExp_[4] = {};
};

class MagnifierRender : public YuvRender {
public:
    MagnifierRender();
    bool compile(Layer *layer) override;
    bool upload_param(int pass, Layer *layer) override;
    void *manual_ptr(const char *name) override;

    float param_[4] = {0.2f, 0.2f, 100, 2};
    float texSize_[4] = {};
    float off_[2] = {};
};

} // namespace zez::ios
