/*
 * Textured triangles are filled on the CPU by solving, for each pixel row, which columns the
 * triangle covers, then stepping a fixed-point texture coordinate along them. A strip is mapped to
 * pixel positions first and then drawn triangle by triangle, later ones overwriting earlier ones.
 * The blur is separate: its weights are computed once at construction, and each encode runs a
 * horizontal pass into float rows kept in the object, then a vertical pass that rounds to bytes.
 * Because of that scratch buffer, one blur object can serve only one encode at a time.
 */
#include "platform/render/cpu_raster.h"

#include <math.h>
#include <string.h>

#include <algorithm>

namespace wexo::platform {

// Negative sizes become 0, giving an empty buffer. The buffer size reads the clamped members,
// which works because width and height are declared before rgba. The pixels start as zeros.
CpuTexture::CpuTexture(int w, int h)
    : width(std::max(w, 0)), height(std::max(h, 0)), rgba(size_t(width) * size_t(height) * 4)
{
}

void CpuTexture::replaceRegion(int w, int h, const uint8_t *src, size_t bytesPerRow)
{
    // Only the copied size is clamped, while the source still advances by bytesPerRow. A
    // 6-pixel-wide source with 24-byte rows put into a 4-pixel-wide texture gives the first 16
    // bytes of each row.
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

inline uint8_t unorm(float v)
{
    // Adding 0.5 before the truncating cast rounds to nearest: 12.6 becomes 13.1 and is stored as
    // 13. The clamp keeps the cast within a byte's range.
    return uint8_t(std::clamp(v + 0.5f, 0.0f, 255.0f));
}

// a + (b - a) * f / 256 for the four bytes of two pixels at once, in two
// lanes of 16 bits for each pair of bytes.
inline uint32_t lerp4(uint32_t a, uint32_t b, int f)
{
    // The two weights add up to 256, so a lane reaches at most 255 * 256 + 128 = 65408 and cannot
    // carry into its neighbour. With bytes 10 and 20 and f = 128, (1280 + 2560 + 128) >> 8 gives
    // 15.
    const uint32_t m = 0x00ff00ffu;
    uint32_t g = uint32_t(256 - f), h = uint32_t(f);
    uint32_t lo = ((a & m) * g + (b & m) * h + 0x00800080u) >> 8;
    uint32_t hi = (((a >> 8) & m) * g + ((b >> 8) & m) * h + 0x00800080u) >> 8;
    return (lo & m) | ((hi & m) << 8);
}

// The pixel columns [first, last] of row centre py where all three weights
// (affine in x: a x + b) are at least -eps.
bool span(const float a[3], const float b[3], float eps, int width, int &first, int &last)
{
    // Each weight limits x from one side: a rising one gives a left bound, a falling one a right
    // bound. A constant one either rejects the whole row or sets no limit.
    float lo = -1e30f, hi = 1e30f;
    for (int k = 0; k < 3; k++) {
        if (a[k] > 0)
            lo = std::max(lo, (-eps - b[k]) / a[k]);
        else if (a[k] < 0)
            hi = std::min(hi, (-eps - b[k]) / a[k]);
        else if (b[k] < -eps)
            return false;
    }
    // Pixel x has its centre at x + 0.5.
    float f = ceilf(lo - 0.5f), l = floorf(hi - 0.5f);
    // Bounds 2.2 and 5.5 give columns 2 to 5, whose centres are 2.5 to 5.5. The limits are
    // compared as floats before the cast, since a bound still at 1e30 does not fit an int. A span
    // wholly outside the row ends with first > last and is reported as empty.
    first = f < 0 ? 0 : f > float(width) ? width : int(f);
    last = l >= float(width - 1) ? width - 1 : l < -1 ? -1 : int(l);
    return first <= last;
}

// Texels are read while the target is being written, so source and target must be different
// textures.
void drawTriangle(CpuTexture &target, const ScreenVertex &a, const ScreenVertex &b, const ScreenVertex &c,
                  const CpuTexture &src, CpuFragment fragment)
{
    // Twice the signed area. The weights are divided by it, so they come out positive inside for
    // either winding, and the alternating triangles of a strip need no reordering.
    float area = (b.x - a.x) * (c.y - a.y) - (b.y - a.y) * (c.x - a.x);
    if (!(fabsf(area) > 1e-9f))
        return; // degenerate (the strip's joins) or not a number
    int y0 = std::max(0, int(floorf(std::min({a.y, b.y, c.y}))));
    int y1 = std::min(target.height - 1, int(ceilf(std::max({a.y, b.y, c.y}))));
    float inv = 1.0f / area;
    // Barycentric weights of b and c as affine functions of the pixel centre.
    float wbx = (c.y - a.y) * inv, wby = -(c.x - a.x) * inv;
    float wcx = -(b.y - a.y) * inv, wcy = (b.x - a.x) * inv;
    // Texel coordinates (centres at .5) are affine too: u = u0 + ux x + uy y.
    float tw = float(src.width), th = float(src.height);
    // Change of s per pixel step in x and in y, found by weighting the differences from vertex a
    // with the slopes of the weights of b and c.
    float sx = (b.s - a.s) * wbx + (c.s - a.s) * wcx, sy = (b.s - a.s) * wby + (c.s - a.s) * wcy;
    float tx = (b.t - a.t) * wbx + (c.t - a.t) * wcx, ty = (b.t - a.t) * wby + (c.t - a.t) * wcy;
    const int maxX = src.width - 1, maxY = src.height - 1;
    const size_t stride = size_t(src.width) * 4;
    const uint8_t *tex = src.rgba.data();
    for (int y = y0; y <= y1; y++) {
        float py = y + 0.5f - a.y;
        // Values of the two weights at x = 0 of the target rather than at vertex a, because span()
        // works in absolute columns.
        float wb0 = wby * py - wbx * a.x, wc0 = wcy * py - wcx * a.x;
        // The weight of a is 1 - wb - wc, so its slope and offset follow from the other two.
        const float ka[3] = {-wbx - wcx, wbx, wcx};
        const float kb[3] = {1 - wb0 - wc0, wb0, wc0};
        int first = 0, last = -1;
        // The small tolerance keeps centres lying on an edge shared by two triangles from being
        // lost to rounding. Such a pixel may be drawn twice, which is harmless because drawing
        // overwrites instead of blending.
        if (!span(ka, kb, 1e-5f, target.width, first, last))
            continue;
        // The coordinate is computed afresh at the first covered pixel of each row, so the
        // rounding error of the fixed-point step builds up only along one row.
        float px = first + 0.5f - a.x;
        // 16.16 fixed point along the row, 8-bit filter weights as GPUs use.
        float u = (a.s + sx * px + sy * py) * tw - 0.5f, v = (a.t + tx * px + ty * py) * th - 0.5f;
        int64_t ui = llrintf(u * 65536.0f), vi = llrintf(v * 65536.0f);
        int64_t du = llrintf(sx * tw * 65536.0f), dv = llrintf(tx * th * 65536.0f);
        uint8_t *d = &target.rgba[(size_t(y) * size_t(target.width) + size_t(first)) * 4];
        for (int x = first; x <= last; x++, ui += du, vi += dv, d += 4) {
            // The shift rounds down for negative values too. At u = -0.25, ui is -16384, so xf is
            // -1 and fx is 192; both columns then clamp to 0 and the edge texel is returned
            // unchanged.
            int64_t xf = ui >> 16, yf = vi >> 16;
            int fx = int((ui >> 8) & 255), fy = int((vi >> 8) & 255);
            int x0 = int(std::clamp<int64_t>(xf, 0, maxX)), x1 = int(std::clamp<int64_t>(xf + 1, 0, maxX));
            int r0 = int(std::clamp<int64_t>(yf, 0, maxY)), r1 = int(std::clamp<int64_t>(yf + 1, 0, maxY));
            uint32_t p00, p10, p01, p11;
            // Copying through memcpy avoids alignment and aliasing trouble. Byte order does not
            // matter, since lerp4 treats all four bytes alike and the result is copied back the
            // same way.
            memcpy(&p00, tex + size_t(r0) * stride + size_t(x0) * 4, 4);
            memcpy(&p10, tex + size_t(r0) * stride + size_t(x1) * 4, 4);
            memcpy(&p01, tex + size_t(r1) * stride + size_t(x0) * 4, 4);
            memcpy(&p11, tex + size_t(r1) * stride + size_t(x1) * 4, 4);
            uint32_t px4 = lerp4(lerp4(p00, p10, fx), lerp4(p01, p11, fx), fy);
            uint8_t out[4];
            memcpy(out, &px4, 4);
            if (fragment == CpuFragment::Grey) {
                d[0] = d[1] = d[2] = out[0];
                d[3] = 255;
            } else {
                memcpy(d, out, 4);
            }
        }
    }
}

} // namespace

void cpuDrawStrip(CpuTexture &target, const CpuVertex *v, int count, const CpuTexture &source, CpuFragment fragment)
{
    if (!v || count < 3 || target.width <= 0 || target.height <= 0 || source.width <= 0 || source.height <= 0)
        return;
    // Maps -1..1 to 0..width, and flips y so that +1 lands on the top row. In a target 200 wide, x
    // = 0.5 becomes 150.
    std::vector<ScreenVertex> s(static_cast<size_t>(count));
    for (int i = 0; i < count; i++)
        s[size_t(i)] = {(v[i].position[0] + 1) * 0.5f * float(target.width),
                        (1 - v[i].position[1]) * 0.5f * float(target.height), v[i].texCoord[0], v[i].texCoord[1]};
    // Each vertex after the second adds a triangle, so 4 vertices draw 2.
    for (int i = 0; i + 2 < count; i++)
        drawTriangle(target, s[size_t(i)], s[size_t(i) + 1], s[size_t(i) + 2], source, fragment);
}

CpuGaussianBlur::CpuGaussianBlur(float sigma) : sigma_(sigma)
{
    // A sigma of 1.5 gives radius 6 and 7 stored weights. Zero or a negative sigma gives radius 0
    // and the single weight 1, which makes the blur a plain copy; the tiny term in the exponent's
    // divisor prevents 0 / 0 there.
    int r = sigma > 0 ? int(ceilf(4 * sigma)) : 0;
    weights_.resize(size_t(r) + 1);
    double sum = 0;
    for (int i = 0; i <= r; i++) {
        double w = exp(-double(i) * i / (2.0 * sigma * sigma + 1e-30));
        weights_[size_t(i)] = float(w);
        // Off-centre weights are stored once but applied on both sides, so they count twice in the
        // sum. Without this, flat areas would change brightness.
        sum += i ? 2 * w : w;
    }
    for (auto &w : weights_)
        w = float(w / sum);
}

// Returns false, leaving dst untouched, when the sizes differ or are empty. src and dst may be the
// same texture, because the first pass has read all of src before the second writes a byte.
bool CpuGaussianBlur::encode(const CpuTexture &src, CpuTexture &dst)
{
    int w = src.width, h = src.height;
    if (dst.width != w || dst.height != h || w <= 0 || h <= 0)
        return false;
    const int r = radius();
    const float *wt = weights_.data();
    const size_t rowLen = size_t(w) * 4;
    rows_.resize(rowLen * size_t(h));
    // Horizontal pass into floats from a row padded with its edge pixels.
    std::vector<float> pad((size_t(w) + 2 * size_t(r)) * 4);
    for (int y = 0; y < h; y++) {
        const uint8_t *in = &src.rgba[size_t(y) * rowLen];
        // Repeating the edge pixels r times on both sides lets the inner loop reach r pixels out
        // without bounds checks.
        for (int x = -r; x < w + r; x++) {
            const uint8_t *p = in + size_t(std::clamp(x, 0, w - 1)) * 4;
            for (int c = 0; c < 4; c++)
                pad[size_t(x + r) * 4 + c] = p[c];
        }
        float *out = &rows_[size_t(y) * rowLen];
        for (int x = 0; x < w; x++) {
            const float *centre = &pad[size_t(x + r) * 4];
            float acc[4];
            for (int c = 0; c < 4; c++)
                acc[c] = wt[0] * centre[c];
            for (int k = 1; k <= r; k++) {
                const float *lo = centre - 4 * k, *hi = centre + 4 * k;
                for (int c = 0; c < 4; c++)
                    acc[c] += wt[k] * (lo[c] + hi[c]);
            }
            // Kept as unrounded floats, so rounding to bytes happens once, after both passes.
            memcpy(out + size_t(x) * 4, acc, sizeof acc);
        }
    }
    // Vertical pass, a whole row at a time.
    std::vector<float> acc(rowLen);
    for (int y = 0; y < h; y++) {
        const float *mid = &rows_[size_t(y) * rowLen];
        for (size_t i = 0; i < rowLen; i++)
            acc[i] = wt[0] * mid[i];
        for (int k = 1; k <= r; k++) {
            // Rows beyond the picture are replaced by the nearest edge row. With h = 3, y = 0 and
            // k = 2, the pair is rows 0 and 2.
            const float *lo = &rows_[size_t(std::max(y - k, 0)) * rowLen];
            const float *hi = &rows_[size_t(std::min(y + k, h - 1)) * rowLen];
            for (size_t i = 0; i < rowLen; i++)
                acc[i] += wt[k] * (lo[i] + hi[i]);
        }
        uint8_t *out = &dst.rgba[size_t(y) * rowLen];
        for (size_t i = 0; i < rowLen; i++)
            out[i] = unorm(acc[i]);
    }
    return true;
}

} // namespace wexo::platform
