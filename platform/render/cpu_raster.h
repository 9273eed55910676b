// A drawing device on the CPU for renderers whose GPU interface Linux lacks:
// RGBA8 textures of any size, triangle strips drawn with linear,
// clamp-to-edge sampling, and a separable Gaussian blur with clamped edges.
// It draws what the GLES2 renderers draw on Mesa, by an independent path.
//
// Not thread-safe: one renderer uses its textures on one thread at a time.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace wexo::platform {

struct CpuTexture {
    CpuTexture(int w, int h);
    // Replaces the region (0, 0, w, h) with rows of `bytesPerRow` bytes.
    void replaceRegion(int w, int h, const uint8_t *src, size_t bytesPerRow);
    // Transparent black.
    void clear();

    int width = 0, height = 0;
    std::vector<uint8_t> rgba; // top row first
};

// 32 bytes as the vertex stage reads them: position (x, y, z, w) in
// normalised device coordinates (y up), texture coordinate (t grows down).
struct CpuVertex {
    float position[4];
    float texCoord[2];
    float unused[2];
};

enum class CpuFragment {
    Picture, // the sample
    Grey,    // (c, c, c, 1) with c the sample's first channel
};

// Draws the triangles (v[i], v[i+1], v[i+2]) of a strip into `target`,
// overwriting what lies beneath. Positions are taken with w = 1.
void cpuDrawStrip(CpuTexture &target, const CpuVertex *v, int count, const CpuTexture &source, CpuFragment fragment);

class CpuGaussianBlur {
public:
    // Taps out to 4 sigma each side (as SciPy's default truncation).
    explicit CpuGaussianBlur(float sigma);
    float sigma() const { return sigma_; }
    int radius() const { return int(weights_.size()) - 1; }
    // `dst` takes the blurred `src`; both of one size.
    bool encode(const CpuTexture &src, CpuTexture &dst);

private:
    float sigma_;
    std::vector<float> weights_; // centre first, normalised over both sides
    std::vector<float> rows_;
};

} // namespace wexo::platform
