#include "platform/render/cpu_raster.h"

#include <math.h>
#include <string.h>

#include <algorithm>

namespace wexo::platform {

CpuTexture::CpuTexture(int w, int h)
    : width(std::max(w, 0)), height(std::max(h, 0)), rgba(size_t(width) * size_t(height) * 4)
{
}

void CpuTexture::replaceRegion(int w, int h, const uint8_t *src, size_t bytesPerRow)
{
    w = std::min(w, width);
    h = std::min(h, height);
    if (!src || w <= 0 || h <= 0)
        return;
    for (int y = 0; y < h; y++)
        memcpy(&rgba[size_t(y) * size_t(width) * 4], src + size_t(y) * bytesPerRow, size_t(w) * 4);
}

void CpuTexture::clear()
{
    std::fill(rgba.begin(), rgba.end(), 0);
}

namespace {

struct ScreenVertex {
    float x, y, s, t;
};

// Bilinear sample at texel coordinates (u, v) (texel centres at .5), edges clamped.
inline void sample(const CpuTexture &tex, float u, float v, float out[4])
{
    u -= 0.5f;
    v -= 0.5f;
    float fu = floorf(u), fv = floorf(v);
    float ax = u - fu, ay = v - fv;
    int x0 = int(fu), y0 = int(fv);
    int x1 = std::clamp(x0 + 1, 0, tex.width - 1), y1 = std::clamp(y0 + 1, 0, tex.height - 1);
    x0 = std::clamp(x0, 0, tex.width - 1);
    y0 = std::clamp(y0, 0, tex.height - 1);
    const uint8_t *p00 = &tex.rgba[(size_t(y0) * tex.width + x0) * 4];
    const uint8_t *p10 = &tex.rgba[(size_t(y0) * tex.width + x1) * 4];
    const uint8_t *p01 = &tex.rgba[(size_t(y1) * tex.width + x0) * 4];
    const uint8_t *p11 = &tex.rgba[(size_t(y1) * tex.width + x1) * 4];
    for (int c = 0; c < 4; c++) {
        float top = p00[c] + (p10[c] - p00[c]) * ax;
        float bottom = p01[c] + (p11[c] - p01[c]) * ax;
        out[c] = top + (bottom - top) * ay;
    }
}

inline uint8_t unorm(float v)
{
    return uint8_t(std::clamp(v + 0.5f, 0.0f, 255.0f));
}

void drawTriangle(CpuTexture &target, const ScreenVertex &a, const ScreenVertex &b, const ScreenVertex &c,
                  const CpuTexture &src, CpuFragment fragment)
{
    float area = (b.x - a.x) * (c.y - a.y) - (b.y - a.y) * (c.x - a.x);
    if (!(fabsf(area) > 1e-9f))
        return; // degenerate (the strip's joins) or not a number
    int x0 = std::max(0, int(floorf(std::min({a.x, b.x, c.x}))));
    int x1 = std::min(target.width - 1, int(ceilf(std::max({a.x, b.x, c.x}))));
    int y0 = std::max(0, int(floorf(std::min({a.y, b.y, c.y}))));
    int y1 = std::min(target.height - 1, int(ceilf(std::max({a.y, b.y, c.y}))));
    if (x0 > x1 || y0 > y1)
        return;
    float inv = 1.0f / area;
    // Barycentric weights of b and c as affine functions of the pixel centre.
    float wbx = (c.y - a.y) * inv, wby = -(c.x - a.x) * inv;
    float wcx = -(b.y - a.y) * inv, wcy = (b.x - a.x) * inv;
    const float eps = -1e-5f;
    float tw = float(src.width), th = float(src.height);
    for (int y = y0; y <= y1; y++) {
        float py = y + 0.5f - a.y;
        uint8_t *row = &target.rgba[size_t(y) * size_t(target.width) * 4];
        for (int x = x0; x <= x1; x++) {
            float px = x + 0.5f - a.x;
            float wb = wbx * px + wby * py, wc = wcx * px + wcy * py, wa = 1 - wb - wc;
            if (wa < eps || wb < eps || wc < eps)
                continue;
            float s = wa * a.s + wb * b.s + wc * c.s;
            float t = wa * a.t + wb * b.t + wc * c.t;
            float px4[4];
            sample(src, s * tw, t * th, px4);
            uint8_t *d = row + size_t(x) * 4;
            if (fragment == CpuFragment::Grey) {
                d[0] = d[1] = d[2] = unorm(px4[0]);
                d[3] = 255;
            } else {
                for (int k = 0; k < 4; k++)
                    d[k] = unorm(px4[k]);
            }
        }
    }
}

} // namespace

void cpuDrawStrip(CpuTexture &target, const CpuVertex *v, int count, const CpuTexture &source, CpuFragment fragment)
{
    if (!v || count < 3 || target.width <= 0 || target.height <= 0 || source.width <= 0 || source.height <= 0)
        return;
    std::vector<ScreenVertex> s(static_cast<size_t>(count));
    for (int i = 0; i < count; i++)
        s[size_t(i)] = {(v[i].position[0] + 1) * 0.5f * float(target.width),
                        (1 - v[i].position[1]) * 0.5f * float(target.height), v[i].texCoord[0], v[i].texCoord[1]};
    for (int i = 0; i + 2 < count; i++)
        drawTriangle(target, s[size_t(i)], s[size_t(i) + 1], s[size_t(i) + 2], source, fragment);
}

CpuGaussianBlur::CpuGaussianBlur(float sigma) : sigma_(sigma)
{
    int r = sigma > 0 ? int(ceilf(4 * sigma)) : 0;
    weights_.resize(size_t(r) + 1);
    double sum = 0;
    for (int i = 0; i <= r; i++) {
        double w = exp(-double(i) * i / (2.0 * sigma * sigma + 1e-30));
        weights_[size_t(i)] = float(w);
        sum += i ? 2 * w : w;
    }
    for (auto &w : weights_)
        w = float(w / sum);
}

bool CpuGaussianBlur::encode(const CpuTexture &src, CpuTexture &dst)
{
    int w = src.width, h = src.height;
    if (dst.width != w || dst.height != h || w <= 0 || h <= 0)
        return false;
    int r = radius();
    rows_.assign(size_t(w) * size_t(h) * 4, 0);
    // Horizontal pass into floats, then the vertical one into dst.
    for (int y = 0; y < h; y++) {
        const uint8_t *in = &src.rgba[size_t(y) * size_t(w) * 4];
        float *out = &rows_[size_t(y) * size_t(w) * 4];
        for (int x = 0; x < w; x++) {
            float acc[4] = {};
            for (int k = -r; k <= r; k++) {
                int xs = std::clamp(x + k, 0, w - 1);
                float wt = weights_[size_t(k < 0 ? -k : k)];
                for (int c = 0; c < 4; c++)
                    acc[c] += wt * in[size_t(xs) * 4 + c];
            }
            memcpy(out + size_t(x) * 4, acc, sizeof acc);
        }
    }
    std::vector<float> acc(size_t(w) * 4);
    for (int y = 0; y < h; y++) {
        std::fill(acc.begin(), acc.end(), 0.0f);
        for (int k = -r; k <= r; k++) {
            int ys = std::clamp(y + k, 0, h - 1);
            float wt = weights_[size_t(k < 0 ? -k : k)];
            const float *in = &rows_[size_t(ys) * size_t(w) * 4];
            for (size_t i = 0; i < acc.size(); i++)
                acc[i] += wt * in[i];
        }
        uint8_t *out = &dst.rgba[size_t(y) * size_t(w) * 4];
        for (size_t i = 0; i < acc.size(); i++)
            out[i] = unorm(acc[i]);
    }
    return true;
}

} // namespace wexo::platform
