/*
 * Turns a layer's textures and parameters into GLES2 draws: YUV to RGB, grey, colour matrix, blur
 * and magnifier. bind() drives the work: with no program yet it calls the subclass's compile(),
 * which assembles shader text for load(), and load() links it and lets build() record uniforms and
 * attributes by name. bind() then has upload_param() turn layer parameters into floats in member
 * arrays, and sends those arrays to GL through pointers that manual_ptr() gave out at build time.
 * unbind() clears the attribute arrays and texture units after the draw. Passes start at 0,
 * because the blur reads its parameters there.
 */
#include "zez/ios/zez_effect_fx.h"

#include "zez/ios/zez_gl_render.h"

#include <GLES2/gl2.h>

#include <ctype.h>
#include <math.h>
#include <stdio.h>
#include <string.h>

namespace zez::ios {

namespace {

std::string infoLog(unsigned object, bool program)
{
    GLint len = 0;
    if (program)
        glGetProgramiv(object, GL_INFO_LOG_LENGTH, &len);
    else
        glGetShaderiv(object, GL_INFO_LOG_LENGTH, &len);
    // GL counts the terminating NUL in this length, so 1 means an empty log.
    if (len <= 1)
        return "unknown";
    std::string s(size_t(len), '\0');
    if (program)
        glGetProgramInfoLog(object, len, nullptr, s.data());
    else
        glGetShaderInfoLog(object, len, nullptr, s.data());
    // The buffer also holds GL's terminating NUL; cutting at the first one keeps it out of the
    // string's size and lets the empty test work.
    s.resize(strlen(s.c_str()));
    return s.empty() ? "unknown" : s;
}

// Returns 0 on failure, after logging why and deleting the shader object. A nonzero result belongs
// to the caller, which has to delete it.
unsigned compileShader(GLenum kind, const std::string &text, const char *what)
{
    unsigned s = glCreateShader(kind);
    if (!s)
        return 0;
    const char *src = text.c_str();
    glShaderSource(s, 1, &src, nullptr);
    glCompileShader(s);
    GLint ok = 0;
    glGetShaderiv(s, GL_COMPILE_STATUS, &ok);
    if (!ok) {
        Zez_LogError("Could not compile %s shader:%s", what, infoLog(s, false).c_str());
        glDeleteShader(s);
        return 0;
    }
    return s;
}

// Tests ASCII ranges directly, so the locale has no influence. build() uses it to find word
// boundaries in shader text.
bool isIdent(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

std::string fmt(const char *f, double v)
{
    char b[64];
    snprintf(b, sizeof b, f, v);
    return b;
}

// ES 2 fragment shaders have no default float precision and may lack highp, so this goes in front
// of the fragment texts.
const char kPrecision[] = "#ifdef GL_FRAGMENT_PRECISION_HIGH\nprecision highp float;\n#else\nprecision mediump float;\n#endif\n";

} // namespace

// ---- base ----

EffectFx::EffectFx() = default;

// Although release() is virtual, the base version runs here, because the subclass part is already
// destroyed.
EffectFx::~EffectFx()
{
    // The renderer deletes its effects with its context current.
    release();
}

// Leaves the uniform and attribute maps filled with locations of the deleted program; the next
// build() clears them. Calling it twice is harmless, as program is then 0.
void EffectFx::release()
{
    if (program)
        glDeleteProgram(program);
    program = 0;
}

bool EffectFx::compile(Layer *)
{
    return false;
}

// True lets bind() go on. An override that returns false stops the bind before textures and
// uniforms are set.
bool EffectFx::upload_param(int, Layer *)
{
    return true;
}

// Null makes bind() skip the uniform, which then keeps the value it has in the program.
void *EffectFx::manual_ptr(const char *)
{
    return nullptr;
}

// Reads tightly packed float pairs, so a.components plays no part. The last argument is a byte
// offset, which needs a vertex buffer bound: four positions take 4 * 2 * 4 = 32 bytes, and the
// texture coordinates follow them.
void EffectFx::attrib_ptr(const FxAttribute &a)
{
    glVertexAttribPointer(GLuint(a.location), 2, GL_FLOAT, GL_FALSE, 0,
                          reinterpret_cast<const void *>(a.isTexCoord ? 32 : 0));
}

// Expects program to be 0, as it is when bind() asks for a compile: an old handle is overwritten
// here, not deleted. A failed vertex shader skips the fragment shader.
bool EffectFx::load(const std::string &vertex, const std::string &fragment)
{
    program = 0;
    unsigned vs = compileShader(GL_VERTEX_SHADER, vertex, "vertex");
    unsigned fs = vs ? compileShader(GL_FRAGMENT_SHADER, fragment, "pixel") : 0;
    if (vs && fs) {
        program = glCreateProgram();
        glAttachShader(program, vs);
        glAttachShader(program, fs);
        checkGlError("glAttachShader");
        glLinkProgram(program);
        GLint ok = 0;
        glGetProgramiv(program, GL_LINK_STATUS, &ok);
        if (!ok) {
            Zez_LogError("Could not link program:%s", infoLog(program, true).c_str());
            glDeleteProgram(program);
            program = 0;
        }
    }
    // A linked program no longer needs its shader objects. Detaching first lets glDeleteShader
    // free them at once; while attached they would live on until the program is deleted.
    if (program && vs)
        glDetachShader(program, vs);
    if (program && fs)
        glDetachShader(program, fs);
    if (vs)
        glDeleteShader(vs);
    if (fs)
        glDeleteShader(fs);
    // Runs after a failure too: with program 0, build() empties both maps and returns false, so
    // that is the result of a failed compile or link.
    return build(vertex);
}

bool EffectFx::build(const std::string &vertex)
{
    uniforms.clear();
    attributes.clear();
    if (!program)
        return false;
    GLint n = 0;
    glGetProgramiv(program, GL_ACTIVE_UNIFORMS, &n);
    for (GLint i = 0; i < n; i++) {
        char name[513];
        GLsizei len = 0;
        GLint size = 0;
        GLenum type = 0;
        // GL may fill 512 bytes of the 513, so the clamped length below is a valid index for the
        // terminator.
        glGetActiveUniform(program, GLuint(i), 512, &len, &size, &type, name);
        name[len < 0 ? 0 : len > 512 ? 512 : len] = '\0';
        GLint loc = glGetUniformLocation(program, name);
        // Built-in uniforms can be listed as active but have no location, so they are left out.
        if (loc < 0)
            continue;
        std::string key = name;
        size_t br = key.find('[');
        // Arrays are reported by their first element, so "_tex[0]" is stored under "_tex". Names
        // with a bracket elsewhere, such as members of struct arrays, are skipped.
        if (br != std::string::npos) {
            if (key.size() < 3 || key.compare(key.size() - 3, 3, "[0]") != 0)
                continue;
            key.resize(key.size() - 3);
        }
        FxUniform u;
        u.location = loc;
        u.size = size;
        u.glType = type;
        u.semantic = key == "_mvp" ? FxMvp : key == "_tex" ? FxSamplers : FxManual;
        // The pointer is taken once but read at each bind, so it has to point at storage that
        // lives as long as the effect and holds enough floats for the uniform's type and size. The
        // subclasses hand out member arrays.
        if (u.semantic == FxManual)
            u.data = manual_ptr(key.c_str());
        uniforms[key] = u;
    }
    // Attribute declarations: "attribute ... name;" (or "in ... name;").
    const std::string &t = vertex;
    // Scans the text rather than asking GL for the attribute list, so the declarations must keep
    // to the simple forms above.
    for (size_t i = 0; i < t.size(); i++) {
        size_t kw = 0;
        // The keyword must stand alone. The "in" inside "main" or "varying" is rejected by the
        // letter before it, and "int" by the missing space after it.
        if ((i == 0 || !isIdent(t[i - 1])) && t.compare(i, 9, "attribute") == 0 && i + 9 < t.size() &&
            !isIdent(t[i + 9]))
            kw = 9;
        else if ((i == 0 || !isIdent(t[i - 1])) && t.compare(i, 2, "in") == 0 && i + 2 < t.size() &&
                 isspace(static_cast<unsigned char>(t[i + 2])))
            kw = 2;
        if (!kw)
            continue;
        size_t end = t.find(';', i);
        if (end == std::string::npos)
            break;
        std::string decl = t.substr(i + kw, end - i - kw);
        // Just the last word is taken as the name, so "attribute vec2 a, b;" is refused instead of
        // silently losing a.
        if (decl.find(',') != std::string::npos)
            return false;
        std::vector<std::string> words;
        std::string w;
        // The added space flushes the last word, which would otherwise stay in w.
        for (char c : decl + " ") {
            if (isIdent(c))
                w += c;
            else if (!w.empty()) {
                words.push_back(w);
                w.clear();
            }
        }
        // Continues after the semicolon, so words inside this declaration are not tested as
        // keywords.
        i = end;
        if (words.empty())
            continue;
        FxAttribute a;
        // "vec2" gives '2' - '0' = 2; a scalar or matrix type leaves 0.
        for (auto &word : words)
            if (word.compare(0, 3, "vec") == 0 && word.size() > 3)
                a.components = word[3] - '0';
        const std::string &name = words.back();
        a.location = glGetAttribLocation(program, name.c_str());
        // A naming rule for shader authors: "aTexCoord" gets the second half of the vertex data,
        // "aPosition" the first.
        a.isTexCoord = name.find("Tex") != std::string::npos;
        // The linker drops unused attributes and reports -1, which would become a huge index once
        // cast to GLuint in bind().
        if (a.location >= 0)
            attributes[name] = a;
    }
    return true;
}

// The layer must not be null for effects that read it. False can come back with the program
// already in use, when upload_param() refuses.
bool EffectFx::bind(int pass, unsigned input, const float *m, Layer *layer)
{
    // passes may change during pass 0: the blur's compile() sets 3 and its "iterate" parameter
    // replaces that. A caller that loops has to read passes again after the first bind.
    if (pass >= passes)
        return false;
    if (!program && !compile(layer))
        return false;
    glUseProgram(program);
    checkGlError("glUseProgram");
    // Must come before the uniform loop, which reads the arrays this call fills.
    if (!upload_param(pass, layer))
        return false;
    for (int i = 0; i < textureCount && i < 3; i++) {
        glActiveTexture(GL_TEXTURE0 + unsigned(i));
        int src = textureSources[i];
        // A positive source is a GL texture name, -1 is this pass's input, and -4, -3, -2 are the
        // layer's textures 0, 1, 2 (src + 4). Other values bind no texture.
        unsigned tex = src > 0 ? unsigned(src) : src == -1 ? input : (src >= -4 && src <= -2) ? layer->textures[src + 4] : 0;
        glBindTexture(GL_TEXTURE_2D, tex);
    }
    for (auto &[name, a] : attributes) {
        attrib_ptr(a);
        glEnableVertexAttribArray(GLuint(a.location));
    }
    for (auto &[name, u] : uniforms) {
        // Sampler k reads texture unit k, matching the order in which the textures were bound
        // above. The count is capped by the local array.
        if (u.semantic == FxSamplers) {
            GLint units[16];
            int n = u.size > 16 ? 16 : u.size;
            for (int k = 0; k < n; k++)
                units[k] = k;
            glUniform1iv(u.location, n, units);
        } else if (u.semantic == FxMvp) {
            glUniformMatrix4fv(u.location, 1, GL_FALSE, m);
        } else if (u.semantic == FxManual) {
            const float *d = static_cast<const float *>(u.data);
            if (!d)
                continue;
            // u.size is the array length, 1 for a plain uniform, so the data must hold size times
            // the type's floats.
            switch (u.glType) {
            case GL_FLOAT: glUniform1fv(u.location, u.size, d); break;
            case GL_FLOAT_VEC2: glUniform2fv(u.location, u.size, d); break;
            case GL_FLOAT_VEC3: glUniform3fv(u.location, u.size, d); break;
            case GL_FLOAT_VEC4: glUniform4fv(u.location, u.size, d); break;
            case GL_FLOAT_MAT2: glUniformMatrix2fv(u.location, u.size, GL_FALSE, d); break;
            case GL_FLOAT_MAT3: glUniformMatrix3fv(u.location, u.size, GL_FALSE, d); break;
            case GL_FLOAT_MAT4: glUniformMatrix4fv(u.location, u.size, GL_FALSE, d); break;
            default: Zez_LogError("unknown glType %d of manual uniform", int(u.glType));
            }
        } else {
            Zez_LogError("unknown FxSemantic %d of uniform", int(u.semantic));
        }
    }
    return true;
}

void EffectFx::unbind()
{
    for (auto &[name, a] : attributes)
        glDisableVertexAttribArray(GLuint(a.location));
    // Counting down leaves unit 0 as the active one for whatever GL code runs next.
    for (int i = textureCount - 1; i >= 0; i--) {
        glActiveTexture(GL_TEXTURE0 + unsigned(i));
        glBindTexture(GL_TEXTURE_2D, 0);
    }
}

// True means the last reference has just gone; the object is not deleted here. Effects start with
// refs = 1, so a fresh one returns true on its first unRef(), and further calls return false.
bool EffectFx::unRef()
{
    if (refs <= 0)
        return false;
    return --refs == 0;
}

// ---- the plain picture and its relatives ----

const char *YuvRender::vertexText()
{
    // The names are part of the contract: build() recognises _mvp, and "Tex" in aTexCoord selects
    // its buffer offset.
    return "attribute vec2 aPosition;\n"
           "attribute vec2 aTexCoord;\n"
           "uniform mat4 _mvp;\n"
           "varying vec2 vTexCoord;\n"
           "void main() {\n"
           "  gl_Position = _mvp * vec4(aPosition, 0.0, 1.0);\n"
           "  vTexCoord = aTexCoord;\n"
           "}\n";
}

std::string YuvRender::fragment(const std::string &declarations, const std::string &body)
{
    // The planes come from units 0, 1 and 2, one channel each. With u and v at 0.5, a y sample of
    // 0.0625 gives 0 and 235/255 gives about 1.0. The body sits inside main(), so it may change tc
    // or return early.
    return std::string(kPrecision) +
           "varying vec2 vTexCoord;\n"
           "uniform sampler2D _tex[3];\n" +
           declarations +
           "vec3 picture(vec2 c) {\n"
           "  float y = 1.1643 * (texture2D(_tex[0], c).r - 0.0625);\n"
           "  float u = texture2D(_tex[1], c).r - 0.5;\n"
           "  float v = texture2D(_tex[2], c).r - 0.5;\n"
           "  return vec3(y + 1.5958 * v, y - 0.39173 * u - 0.81290 * v, y + 2.017 * u);\n"
           "}\n"
           "void main() {\n"
           "  vec2 tc = vTexCoord;\n" +
           body + "}\n";
}

YuvRender::YuvRender()
{
    textureCount = 3;
    textureSources[0] = -4;
    textureSources[1] = -3;
    textureSources[2] = -2;
}

bool YuvRender::compile(Layer *)
{
    if (load(vertexText(), fragment("", "  gl_FragColor = vec4(picture(tc), 1.0);\n")))
        return true;
    Zez_LogError("can't load yuv shader");
    return false;
}

// Needs just the first plane and shows its sample unscaled, without the range expansion that
// picture() applies.
GreyRender::GreyRender()
{
    textureCount = 1;
    textureSources[0] = -4;
}

bool GreyRender::compile(Layer *)
{
    std::string fs = std::string(kPrecision) +
                     "varying vec2 vTexCoord;\n"
                     "uniform sampler2D _tex[1];\n"
                     "void main() {\n"
                     "  float y = texture2D(_tex[0], vTexCoord).r;\n"
                     "  gl_FragColor = vec4(y, y, y, 1.0);\n"
                     "}\n";
    if (load(YuvRender::vertexText(), fs))
        return true;
    Zez_LogError("can't load Grey shader");
    return false;
}

// The parameter is a reference to exactly 12 floats, so an array of another size does not compile
// and the copy stays in bounds.
ColorMatrix::ColorMatrix(const float (&m)[12])
{
    memcpy(matrix, m, sizeof matrix);
}

// The matrix is written into the shader text as constants, so a later change to it shows only
// after release() and a new bind.
bool ColorMatrix::compile(Layer *)
{
    std::string body = "  vec3 p = picture(tc);\n  gl_FragColor = vec4(";
    for (int r = 0; r < 3; r++) {
        // Each row holds three gains and an offset. The row -1, 0, 0, 1 turns a red of 0.2 into
        // 0.8.
        const float *c = matrix + 4 * r;
        // "%.6f" writes a decimal point even for whole numbers; GLSL ES 1.00 does not convert an
        // integer literal to float.
        body += fmt("%.6f", c[0]) + " * p.r + " + fmt("%.6f", c[1]) + " * p.g + " + fmt("%.6f", c[2]) + " * p.b + " +
                fmt("%.6f", c[3]) + ", ";
    }
    body += "1.0);\n";
    if (load(vertexText(), fragment("", body)))
        return true;
    Zez_LogError("can't load colormatrix shader");
    return false;
}

// ---- Gaussian blur ----

GaussianBlur::GaussianBlur(bool f) : focus(f)
{
    textureCount = 1;
    // Reads the pass input, so a pass can blur the result of the one before.
    textureSources[0] = -1;
}

// V is the number of varying vectors the driver offers. Both parameters are optional, and a null
// param gives the defaults.
BlurPlan GaussianBlur::plan(int V, const EffectParam *param)
{
    BlurPlan p;
    const float *pixels = param ? param->find("pixels") : nullptr;
    const float *sigma = param ? param->find("sigma") : nullptr;
    // Counts taps on one side of the centre. The default fills V - 1 merged pairs of two taps: V =
    // 8 gives 14.
    int n = pixels ? int(2 * *pixels) : 2 * V - 2;
    // Bounded: a weight below 0.0001 ends the taps long before this for any
    // sigma a picture can use, and the shader texts grow with the taps.
    if (n < 0)
        n = 0;
    if (n > 512)
        n = 512;
    double s = sigma ? *sigma : 19.0;
    // Written as a negation so that NaN also ends up at 0.01. The lower bound keeps the divisions
    // by s * s away from zero.
    if (!(s > 0.01))
        s = 0.01;
    // At 1000 the centre weight is still about 0.0004, above the cutoff below, so tap 0 is kept
    // for any sigma.
    if (s > 1000)
        s = 1000;
    p.sigma = float(s);
    p.taps = n;
    auto w = [s](int i) { return exp(-double(i) * i / (2 * s * s)) / sqrt(2 * M_PI * s * s); };
    std::vector<double> raw;
    for (int i = 0; i <= n; i++) {
        double wi = w(i);
        if (wi <= 0.0001)
            break;
        raw.push_back(wi);
    }
    // Tap 0 is sampled once and the others on both sides, hence the factor 2. Dividing by this sum
    // keeps the blur from changing brightness.
    double sum = raw.empty() ? 1 : raw[0];
    for (size_t i = 1; i < raw.size(); i++)
        sum += 2 * raw[i];
    for (double r : raw)
        p.weights.push_back(float(r / sum));
    p.kept = int(raw.size());
    p.merged = p.kept / 2;
    // A pair needs two vec2 varyings and vBase one more. With V = 8, 7 pairs make 15 vec2s, which
    // pack two to a vector into 8.
    p.pairs = std::min(p.merged, V - 1 < 0 ? 0 : V - 1);
    // One fetch at the weighted mean position stands for two neighbouring taps. Weights 0.2 at 1
    // and 0.1 at 2 become weight 0.3 at (0.2 + 0.2) / 0.3 = 1.333.
    for (int j = 0; j < p.merged; j++) {
        int a = 2 * j + 1, b = 2 * j + 2;
        double wa = a < p.kept ? p.weights[size_t(a)] : w(a);
        double wb = b < p.kept ? p.weights[size_t(b)] : w(b);
        p.offsets.push_back(float((wa * a + wb * b) / (wa + wb)));
        p.pairWeights.push_back(float(wa + wb));
    }
    return p;
}

void GaussianBlur::shaderTexts(const BlurPlan &p, bool focus, std::string &vs, std::string &fs)
{
    // No texture coordinates are used: vBase maps clip space -1..1 to 0..1, so the input is
    // sampled where the fragment lands in the target.
    vs = "attribute vec2 aPosition;\n"
         "uniform mat4 _mvp;\n"
         "uniform vec4 _param;\n"
         "varying vec2 vBase;\n";
    // The fragment text repeats these declarations; names and types must agree or the program will
    // not link. Even numbers are the plus side, odd ones the minus side.
    for (int j = 0; j < p.pairs; j++)
        vs += "varying vec2 vTap" + std::to_string(2 * j) + ";\nvarying vec2 vTap" + std::to_string(2 * j + 1) + ";\n";
    vs += "void main() {\n"
          "  gl_Position = _mvp * vec4(aPosition, 0.0, 1.0);\n"
          "  vBase = gl_Position.xy * 0.5 + 0.5;\n";
    for (int j = 0; j < p.pairs; j++) {
        std::string o = fmt("%.9g", p.offsets[size_t(j)]);
        vs += "  vTap" + std::to_string(2 * j) + " = vBase + _param.xy * " + o + ";\n";
        vs += "  vTap" + std::to_string(2 * j + 1) + " = vBase - _param.xy * " + o + ";\n";
    }
    vs += "}\n";

    fs = std::string(kPrecision) + "uniform sampler2D _tex[1];\nuniform vec4 _param;\n";
    if (focus)
        fs += "uniform vec4 _texExp;\n";
    fs += "varying vec2 vBase;\n";
    for (int j = 0; j < p.pairs; j++)
        fs += "varying vec2 vTap" + std::to_string(2 * j) + ";\nvarying vec2 vTap" + std::to_string(2 * j + 1) + ";\n";
    fs += "void main() {\n"
          "  vec4 input0 = texture2D(_tex[0], vBase);\n";
    // _texExp holds view width, view height, radius and exponent. d runs from 0 at the radius to 1
    // at half the view height: with height 800 and radius 100, a point 250 pixels out gets 150 /
    // 300 = 0.5. Points inside return unblurred, and so does the whole picture when the radius
    // reaches half the height. An exponent near 0 skips this and blurs everywhere.
    if (focus)
        fs += "  float d = 0.0;\n"
              "  if (_texExp.w > 0.0001) {\n"
              "    float d0 = _texExp.y / 2.0 - _texExp.z;\n"
              "    if (d0 > 0.0) d = (length((vBase - _param.zw) * _texExp.xy) - _texExp.z) / d0;\n"
              "    if (d <= 0.0) { gl_FragColor = input0; return; }\n"
              "  }\n";
    fs += "  vec4 sum = " + fmt("%.9g", p.weights.empty() ? 1.0 : p.weights[0]) + " * input0;\n";
    for (int j = 0; j < p.merged; j++) {
        std::string wj = fmt("%.9g", p.pairWeights[size_t(j)]);
        if (j < p.pairs)
            fs += "  sum += " + wj + " * (texture2D(_tex[0], vTap" + std::to_string(2 * j) +
                  ") + texture2D(_tex[0], vTap" + std::to_string(2 * j + 1) + "));\n";
        else {
            std::string o = fmt("%.9g", p.offsets[size_t(j)]);
            fs += "  sum += " + wj + " * (texture2D(_tex[0], vBase + _param.xy * " + o +
                  ") + texture2D(_tex[0], vBase - _param.xy * " + o + "));\n";
        }
    }
    // Mixes sharp and blurred by d to the exponent: d = 0.5 with exponent 2 gives a quarter blur.
    // Beyond d = 1 the clamp gives the full blur.
    if (focus)
        fs += "  if (_texExp.w > 0.0001) {\n"
              "    float k = clamp(pow(d, _texExp.w), 0.0, 1.0);\n"
              "    sum = sum * k + input0 * (1.0 - k);\n"
              "  }\n";
    fs += "  gl_FragColor = sum;\n}\n";
}

bool GaussianBlur::compile(Layer *layer)
{
    // 8 is the least ES 2 allows, and it stands if the query leaves v untouched.
    GLint v = 8;
    glGetIntegerv(GL_MAX_VARYING_VECTORS, &v);
    // "pixels" and "sigma" shape the shader text and are read just here, so changing them takes a
    // release(). The other parameters are read on pass 0.
    BlurPlan p = plan(v, layer->effectParam.get());
    std::string vs, fs;
    shaderTexts(p, focus, vs, fs);
    if (!load(vs, fs)) {
        Zez_LogError("can't load gaussion blur shader");
        return false;
    }
    // The default step between taps is four texels; a width of zero gives 0 instead of a division
    // by zero.
    hoffset = layer->textureWidth ? 4.0f / float(layer->textureWidth) : 0;
    voffset = layer->textureHeight ? 4.0f / float(layer->textureHeight) : 0;
    passes = 3;
    centerX = centerY = 0.5f;
    radius = 100;
    exponent = focus ? 1 : 0;
    return true;
}

bool GaussianBlur::upload_param(int pass, Layer *layer)
{
    const EffectParam *ep = layer->effectParam.get();
    // Reading the parameters on pass 0 alone keeps the step and pass count the same for the whole
    // draw.
    if (pass == 0 && ep) {
        for (int i = 0; i < ep->count && i < 10; i++) {
            const char *n = ep->params[i].name;
            float val = ep->params[i].value;
            if (strcmp(n, "hoffset") == 0) {
                if (layer->textureWidth)
                    hoffset = val / float(layer->textureWidth);
            } else if (strcmp(n, "voffset") == 0) {
                if (layer->textureHeight)
                    voffset = val / float(layer->textureHeight);
            } else if (strcmp(n, "iterate") == 0) {
                int it = int(val);
                // The lower bound also protects the division by passes below.
                passes = it < 1 ? 1 : it > 16 ? 16 : it;
            } else if (focus) {
                texExp_[0] = float(viewWidth);
                texExp_[1] = float(viewHeight);
                // vBase grows upward, so y is flipped: 0.25 is stored as 0.75. The radius is a
                // fraction of the shorter view side: 0.25 in a 400 by 800 view is 100 pixels.
                if (strcmp(n, "x") == 0)
                    centerX = val;
                else if (strcmp(n, "y") == 0)
                    centerY = 1 - val;
                else if (strcmp(n, "radius") == 0)
                    radius = val * float(std::min(viewWidth, viewHeight));
                else if (strcmp(n, "exp") == 0)
                    exponent = val;
            }
        }
    }
    // Spreads the directions over half a turn, enough because the taps go both ways. Three passes
    // run at 0, 60 and 120 degrees; two run horizontally and vertically.
    double a = pass * M_PI / passes;
    param_[0] = float(cos(a)) * hoffset;
    param_[1] = float(sin(a)) * voffset;
    param_[2] = centerX;
    param_[3] = centerY;
    texExp_[2] = radius;
    texExp_[3] = exponent;
    return true;
}

// Any name but _texExp gets param_, so another manual uniform needs its own case here.
void *GaussianBlur::manual_ptr(const char *name)
{
    return strcmp(name, "_texExp") == 0 ? static_cast<void *>(texExp_) : static_cast<void *>(param_);
}

// ---- magnifier ----

MagnifierRender::MagnifierRender() = default;

bool MagnifierRender::compile(Layer *layer)
{
    param_[0] = 0.2f;
    param_[1] = 0.2f;
    param_[2] = 100;
    param_[3] = 2;
    off_[0] = off_[1] = 0;
    texSize_[0] = float(layer->textureWidth);
    texSize_[1] = float(layer->textureHeight);
    // Distances are taken in texels, so the lens is round on a texture that is not square. A
    // radius of at least the texture width magnifies everything. With centre 0.2 and zoom 2, a tc
    // of 0.3 samples 0.25; samples outside the used texture area come out transparent.
    std::string body = "  vec2 ctr = _param.xy;\n"
                       "  if (_param.z >= _texSize.x || length((tc - ctr) * _texSize.xy) < _param.z) {\n"
                       "    tc = ctr + (tc - ctr) / _param.w + _off;\n"
                       "    if (tc.x <= 0.0 || tc.y <= 0.0 || tc.x >= _texSize.z || tc.y >= _texSize.w) {\n"
                       "      gl_FragColor = vec4(0.0);\n"
                       "      return;\n"
                       "    }\n"
                       "  }\n"
                       "  gl_FragColor = vec4(picture(tc), 1.0);\n";
    if (load(vertexText(), fragment("uniform vec4 _param;\nuniform vec4 _texSize;\nuniform vec2 _off;\n", body)))
        return true;
    Zez_LogError("can't load magnifier shader");
    return false;
}

bool MagnifierRender::upload_param(int, Layer *layer)
{
    texSize_[0] = float(layer->textureWidth);
    texSize_[1] = float(layer->textureHeight);
    texSize_[2] = layer->texScaleX;
    texSize_[3] = layer->texScaleY;
    // The visible extent in texture coordinates, with the crop taken off both sides. Scale 1 and
    // crop 0.1 leave 0.8, so an x of 0.25 lands at 0.1 + 0.2 = 0.3, or at 0.7 when mirrored.
    float ex = layer->texScaleX - 2 * layer->cropX, ey = layer->texScaleY - 2 * layer->cropY;
    const EffectParam *ep = layer->effectParam.get();
    // Parameters that are absent keep their value from the previous bind.
    for (int i = 0; ep && i < ep->count && i < 10; i++) {
        const char *n = ep->params[i].name;
        float val = ep->params[i].value;
        if (strcmp(n, "x") == 0) {
            param_[0] = layer->cropX + ex * val;
            if (layer->mirror == 1)
                param_[0] = layer->texScaleX - param_[0];
        } else if (strcmp(n, "y") == 0) {
            param_[1] = layer->cropY + ey * val;
        } else if (strcmp(n, "radius") == 0) {
            // A fraction of the smaller visible side in texels, cut to a whole number: 0.25 of 800
            // by 600 gives 150.
            param_[2] = float(int(val * std::min(ex * float(layer->textureWidth), ey * float(layer->textureHeight))));
        } else if (strcmp(n, "zoom") == 0) {
            param_[3] = val;
        } else if (strcmp(n, "dx") == 0) {
            // Negated because the shader adds it to the sampling point: sampling further left
            // moves the content right.
            off_[0] = -ex * val;
        } else if (strcmp(n, "dy") == 0) {
            off_[1] = -ey * val;
        }
    }
    return true;
}

// Chooses by the letter after the underscore: _off, _texSize, otherwise _param. A new uniform
// starting with o or t would share one of these arrays.
void *MagnifierRender::manual_ptr(const char *name)
{
    char second = name[0] ? name[1] : '\0';
    if (second == 'o')
        return off_;
    if (second == 't')
        return texSize_;
    return param_;
}

// ---- factory ----

EffectFx *EffectFx::createEffectFx(int type)
{
    static const float sepia[12] = {0.393f, 0.769f, 0.189f, 0, 0.349f, 0.686f, 0.168f, 0, 0.272f, 0.534f, 0.131f, 0};
    static const float negative[12] = {-1, 0, 0, 1, 0, -1, 0, 1, 0, 0, -1, 1};
    // Strong gains with a negative offset: the red of a 0.5 grey becomes 0.5 * 1.9 - 0.287 =
    // 0.663.
    static const float vivid[12] = {1.7f, 0.1f, 0.1f, -0.287f, 0, 1.7f, 0.1f, -0.287f, 0, 0.1f, 1.6f, -0.287f};
    // The caller owns the result and its one reference, and must expect null for numbers without a
    // case, such as 3 and 5. No GL call is made until the first bind.
    switch (type) {
    case 1: return new YuvRender();
    case 2: return new GreyRender();
    case 4: return new GaussianBlur(false);
    case 6: return new MagnifierRender();
    case 7: return new ColorMatrix(sepia);
    case 8: return new ColorMatrix(negative);
    case 9: return new ColorMatrix(vivid);
    case 10: return new GaussianBlur(true);
    default: return nullptr;
    }
}

} // namespace zez::ios
