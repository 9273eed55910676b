// I420 pictures of a diagonal gradient with a bright band that moves one
// 64-pixel column a picture (period 20), so P pictures carry motion.
#pragma once

#include <cstdint>
#include <cstring>
#include <vector>

inline std::vector<std::vector<uint8_t>> MovingBlockPictures(int w, int h, int count)
{
    std::vector<std::vector<uint8_t>> out;
    for (int n = 0; n < count; ++n) {
        std::vector<uint8_t> p(size_t(w) * h * 3 / 2);
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x)
                p[size_t(y) * w + x] = static_cast<uint8_t>((x + y + (x / 64 == n % 20 ? 128 : 0)) & 0xFF);
        std::memset(p.data() + size_t(w) * h, 128, size_t(w) * h / 2);
        out.push_back(std::move(p));
    }
    return out;
}
