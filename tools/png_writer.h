// Writing 8-bit RGBA pictures as PNG files (zlib), shared by the tools.
#pragma once

#include <zlib.h>

#include <stdio.h>

#include <cstdint>
#include <string>
#include <vector>

namespace wexo::tools {

inline void PngChunk(std::string &png, const char *type, const std::string &data)
{
    uint32_t n = uint32_t(data.size());
    const char len[4] = {char(n >> 24), char(n >> 16), char(n >> 8), char(n)};
    png.append(len, 4);
    std::string body = std::string(type, 4) + data;
    png += body;
    uLong crc = crc32(0, reinterpret_cast<const Bytef *>(body.data()), uInt(body.size()));
    const char c[4] = {char(crc >> 24), char(crc >> 16), char(crc >> 8), char(crc)};
    png.append(c, 4);
}

// An 8-bit RGBA PNG, rows top first.
inline bool WritePng(const char *path, const std::vector<uint8_t> &rgba, int w, int h)
{
    std::string raw;
    raw.reserve(size_t(h) * (size_t(w) * 4 + 1));
    for (int y = 0; y < h; y++) {
        raw += '\0';
        raw.append(reinterpret_cast<const char *>(rgba.data()) + size_t(y) * w * 4, size_t(w) * 4);
    }
    uLongf zlen = compressBound(uLong(raw.size()));
    std::string z(zlen, '\0');
    if (compress2(reinterpret_cast<Bytef *>(z.data()), &zlen, reinterpret_cast<const Bytef *>(raw.data()),
                  uLong(raw.size()), 6) != Z_OK)
        return false;
    z.resize(zlen);
    std::string png("\x89PNG\r\n\x1a\n", 8);
    const char ihdr[13] = {char(w >> 24), char(w >> 16), char(w >> 8), char(w), char(h >> 24), char(h >> 16),
                           char(h >> 8), char(h), 8, 6, 0, 0, 0};
    PngChunk(png, "IHDR", std::string(ihdr, 13));
    PngChunk(png, "IDAT", z);
    PngChunk(png, "IEND", "");
    FILE *f = fopen(path, "wb");
    if (!f)
        return false;
    bool ok = fwrite(png.data(), 1, png.size(), f) == png.size();
    return fclose(f) == 0 && ok;
}

} // namespace wexo::tools
