// Colour enhancement: a chroma component moves by a small amount that
// depends on its own value (pulled down below the neutral 128, pushed up
// above it, most at about 96 and 160, not at all beyond 48 and 208) and
// that fades as the pixel's other chroma component leaves neutral, so
// strongly coloured pixels keep their colour.
//
// The table: colorTable[c * 256 + o] = c + round(d(c) * exp(-((o - 128) / 33.375)^2)),
// d piecewise linear through the knots below. With o = 128 the knot values
// apply in full (64 -> 62, 96 -> 88, 128 -> 127, 160 -> 168, 224 -> 224);
// at o = 0 and 255 every c maps to itself; 52,460 of the entries are c.
#include <cmath>
#include <cstring>

#include "modules/video_processing/main/interface/video_processing.h"
#include "system_wrappers/interface/trace.h"

namespace ruvedor {

namespace {

constexpr int kKnotC[] = {0, 48, 64, 80, 96, 112, 128, 144, 160, 176, 192, 208, 224, 255};
constexpr int kKnotDelta[] = {0, 0, -2, -6, -8, -4, -1, 5, 8, 5, 1, 0, 0, 0};
constexpr double kFadeWidth = 33.375;

struct ColorTable {
    uint8_t v[256 * 256];
    ColorTable()
    {
        for (int c = 0; c < 256; ++c) {
            int k = 0;
            while (kKnotC[k + 1] < c)
                ++k;
            const double d = kKnotDelta[k] + static_cast<double>(kKnotDelta[k + 1] - kKnotDelta[k]) *
                                                 (c - kKnotC[k]) / (kKnotC[k + 1] - kKnotC[k]);
            for (int o = 0; o < 256; ++o) {
                const double x = (o - 128) / kFadeWidth;
                const int n = c + static_cast<int>(std::floor(d * std::exp(-x * x) + 0.5));
                v[c * 256 + o] = static_cast<uint8_t>(n < 0 ? 0 : n > 255 ? 255 : n);
            }
        }
    }
};

const uint8_t* BuildColorTable()
{
    static const ColorTable table;
    return table.v;
}

} // namespace

const uint8_t* const colorTable = BuildColorTable();

namespace VideoProcessing {

int32_t ColorEnhancement(uint8_t* frame, uint32_t width, uint32_t height)
{
    if (!frame) {
        Trace::Add(kTraceError, kTraceVideoProcessing, -1, "Null frame pointer");
        return -1;
    }
    if (width == 0 || height == 0) {
        Trace::Add(kTraceError, kTraceVideoProcessing, -1, "Invalid frame size");
        return -1;
    }
    const uint8_t* table = BuildColorTable();
    const size_t chroma = size_t{(width + 1) / 2} * ((height + 1) / 2);
    uint8_t* u = frame + size_t{width} * height;
    uint8_t* v = u + chroma;
    for (size_t i = 0; i < chroma; ++i) {
        const uint8_t u0 = u[i], v0 = v[i];
        u[i] = table[u0 * 256 + v0];
        v[i] = table[v0 * 256 + u0];
    }
    return 0;
}

} // namespace VideoProcessing

} // namespace ruvedor
