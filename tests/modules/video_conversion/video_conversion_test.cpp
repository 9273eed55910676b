// wexo:sanitize
// Conversions, rotation, offset copies and scaling checked against ffmpeg
// (libswscale) on the same pictures; each check runs one ffmpeg for its
// whole table.
#include "modules/video_conversion/interface/scaler.h"
#include "modules/video_conversion/interface/video_conversion.h"

#include "tests/support/test_support.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

namespace video_conversion_test {

using namespace ruvedor;
using wexo::test::readFile;
using wexo::test::shellQuote;
using wexo::test::TempDir;
using wexo::test::writeFile;

namespace {

const char kFfmpeg[] = "ffmpeg -v error -y -nostdin -threads 1 -filter_threads 1";

uint8_t* bytes(std::string& s) { return reinterpret_cast<uint8_t*>(s.data()); }
const uint8_t* bytes(const std::string& s) { return reinterpret_cast<const uint8_t*>(s.data()); }

char px(double v) { return static_cast<char>(static_cast<unsigned char>(static_cast<int>(v))); }

// A smooth picture with some texture, so that resampling differences stay small.
std::string testPicture(int w, int h)
{
    std::string p(static_cast<size_t>(CalcBufferSize(kI420, w, h)), 0);
    for (int y = 0; y < h; y++)
        for (int x = 0; x < w; x++)
            p[static_cast<size_t>(y * w + x)] = px(128 + 80 * sin(x * 0.11) * cos(y * 0.07) + 20 * sin((x + y) * 0.5));
    const int cw = (w + 1) / 2, ch = (h + 1) / 2;
    for (int y = 0; y < ch; y++)
        for (int x = 0; x < cw; x++) {
            p[static_cast<size_t>(w * h + y * cw + x)] = px(128 + 60 * sin(x * 0.2 + y * 0.05));
            p[static_cast<size_t>(w * h + cw * ch + y * cw + x)] = px(128 + 60 * cos(y * 0.15 - x * 0.1));
        }
    return p;
}

double psnr(const uint8_t* a, const uint8_t* b, size_t n)
{
    double se = 0;
    for (size_t i = 0; i < n; i++)
        se += (a[i] - b[i]) * (a[i] - b[i]);
    return se == 0 ? 99 : 10 * log10(255.0 * 255.0 * static_cast<double>(n) / se);
}

bool packed422(VideoType t) { return t == kYUY2 || t == kUYVY; }

// PSNR of the top-left w x h samples of two planes.
double regionPsnr(const uint8_t* a, int strideA, const uint8_t* b, int strideB, int w, int h)
{
    double se = 0;
    for (int y = 0; y < h; y++)
        for (int x = 0; x < w; x++) {
            const int d = a[y * strideA + x] - b[y * strideB + x];
            se += d * d;
        }
    return se == 0 ? 99 : 10 * log10(255.0 * 255.0 * w * h / se);
}

// Worst plane PSNR of two I420 pictures of w x h. With trimEdge, a chroma
// column or row that covers a single pixel column or row (odd sizes) is left
// out: libyuv and libswscale sample it differently (swscale even leaves it 0
// from packed 4:2:2).
double planePsnr(const std::string& a, const std::string& b, int w, int h, bool trimEdge = false)
{
    const int cw = (w + 1) / 2, ch = (h + 1) / 2;
    const size_t y = static_cast<size_t>(w) * h, c = static_cast<size_t>(cw) * ch;
    if (a.size() < y + 2 * c || b.size() < y + 2 * c)
        return 0;
    // Rotated pictures carry the odd edge on either side.
    const int ox = trimEdge && w % 2 ? 1 : 0, oy = trimEdge && h % 2 ? 1 : 0;
    const size_t skip = static_cast<size_t>(oy) * cw + ox;
    return std::min({psnr(bytes(a), bytes(b), y),
                     regionPsnr(bytes(a) + y + skip, cw, bytes(b) + y + skip, cw, cw - 2 * ox, ch - 2 * oy),
                     regionPsnr(bytes(a) + y + c + skip, cw, bytes(b) + y + c + skip, cw, cw - 2 * ox, ch - 2 * oy)});
}

// The 16-bit formats unpacked to 8-bit R, G, B samples.
std::string unpack16(const std::string& s, VideoType t)
{
    std::string out;
    for (size_t i = 0; i + 1 < s.size(); i += 2) {
        const unsigned v = static_cast<uint8_t>(s[i]) | static_cast<uint8_t>(s[i + 1]) << 8;
        unsigned r, g, b;
        if (t == kARGB4444) {
            r = (v >> 8 & 15) * 17, g = (v >> 4 & 15) * 17, b = (v & 15) * 17;
        } else if (t == kRGB565) {
            r = (v >> 11) << 3, g = (v >> 5 & 63) << 2, b = (v & 31) << 3;
        } else {
            r = (v >> 10 & 31) << 3, g = (v >> 5 & 31) << 3, b = (v & 31) << 3;
        }
        out += static_cast<char>(r);
        out += static_cast<char>(g);
        out += static_cast<char>(b);
    }
    return out;
}

std::string swapChroma(const std::string& i420, int w, int h)
{
    std::string s = i420;
    const size_t y = static_cast<size_t>(w) * h, c = static_cast<size_t>((w + 1) / 2) * ((h + 1) / 2);
    s.replace(y, c, i420, y + c, c);
    s.replace(y + c, c, i420, y, c);
    return s;
}

struct Fmt {
    VideoType type;
    const char* ffmpeg;   // pix_fmt of the same byte layout
    bool exact;           // planar or semi-planar YUV: bit for bit
    bool readable;        // Qx_ConvertToI420 and ConvertFromI420 take it
};

const Fmt kFormats[] = {
    {kI420, "yuv420p", true, true},       {kIYUV, "yuv420p", true, true},      {kRGB24, "bgr24", false, true},
    {kABGR, "rgba", false, true},         {kARGB, "bgra", false, true},        {kARGB4444, "rgb444le", false, false},
    {kRGB565, "rgb565le", false, false},  {kARGB1555, "rgb555le", false, false},
    {kYUY2, "yuyv422", false, true},      {kYV12, "yuv420p", true, true},      {kUYVY, "uyvy422", false, true},
    {kMJPG, "yuvj420p", false, true},     {kNV21, "nv21", true, true},         {kNV12, "nv12", true, true},
    {kBGRA, "argb", false, true},
};

struct Crop {
    int x, y, w, h;
};

const char* transposeOf(int rotation)
{
    switch (rotation) {
    case 90: return ",transpose=clock";
    case 180: return ",hflip,vflip";
    case 270: return ",transpose=cclock";
    default: return "";
    }
}

std::string name(const char* what, int type, int a = 0, int b = 0)
{
    return std::string(what) + std::to_string(type) + "_" + std::to_string(a) + "_" + std::to_string(b);
}

} // namespace

// Every type, crop and rotation to I420, and I420 back to every type, on an
// even and an odd picture size.
TEST(VideoConversion, EveryTypeRotationAndCropMatchesFfmpeg)
{
    struct Size {
        int w, h;
        Crop crops[2];
    } sizes[] = {{72, 52, {{0, 0, 72, 52}, {8, 4, 48, 40}}}, {71, 51, {{0, 0, 71, 51}, {6, 4, 47, 41}}}};
    for (const Size& z : sizes) {
        SCOPED_TRACE(std::to_string(z.w) + "x" + std::to_string(z.h));
        TempDir dir;
        const std::string pic = testPicture(z.w, z.h);
        ASSERT_TRUE(writeFile(dir.file("in.yuv"), pic));
        const std::string size = " -s " + std::to_string(z.w) + "x" + std::to_string(z.h);
        // Every source layout made by ffmpeg from the one picture, then one
        // ffmpeg for every source, crop and rotation.
        std::string make = std::string(kFfmpeg) + " -f rawvideo -pix_fmt yuv420p" + size + " -i in.yuv";
        for (const Fmt& f : kFormats) {
            if (f.type == kMJPG)
                make += " -map 0:v -c:v mjpeg -q:v 2 -f mjpeg " + name("s", f.type);
            else if (f.type != kIYUV && f.type != kYV12 && f.type != kI420)
                make += " -map 0:v -pix_fmt " + std::string(f.ffmpeg) + " -f rawvideo " + name("s", f.type);
        }
        ASSERT_TRUE(writeFile(dir.file(name("s", kI420)), pic));
        ASSERT_TRUE(writeFile(dir.file(name("s", kIYUV)), pic));
        ASSERT_TRUE(writeFile(dir.file(name("s", kYV12)), swapChroma(pic, z.w, z.h)));
        std::string inputs, outputs;
        int index = 0;
        for (const Fmt& f : kFormats) {
            if (!f.readable)
                continue;
            // Odd widths of packed 4:2:2: ffmpeg cuts the last pixel pair in half, we keep
            // it whole; the source is then ours (checked against ffmpeg's below) and
            // the reference comes from the I420 picture.
            const bool yv = f.type == kIYUV || f.type == kYV12 || (z.w % 2 && packed422(f.type));
            const char* outFmt = f.type == kMJPG ? "yuvj420p" : "yuv420p";
            inputs += f.type == kMJPG ? " -i " + name("s", f.type)
                                      : " -f rawvideo -pix_fmt " + std::string(yv ? "yuv420p" : f.ffmpeg) + size +
                                            " -i " + (yv ? std::string("in.yuv") : name("s", f.type));
            for (int c = 0; c < 2; c++)
                for (int rot : {0, 90, 180, 270}) {
                    const Crop& k = z.crops[c];
                    outputs += " -map " + std::to_string(index) + ":v -sws_flags bilinear+accurate_rnd -vf crop=" +
                               std::to_string(k.w) + ":" + std::to_string(k.h) + ":" + std::to_string(k.x) + ":" +
                               std::to_string(k.y) + ":exact=1,format=" + outFmt + transposeOf(rot) + " -pix_fmt " + outFmt +
                               " -f rawvideo " + name("r", f.type, rot, c);
                }
            index++;
        }
        const std::string script = "set -e; cd " + shellQuote(dir.path()) + "; " + make + "; " + kFfmpeg + inputs +
                                   outputs;
        auto r = wexo::test::runOracle(script);
        ASSERT_EQ(r.exitCode, 0) << script;

        std::string readBack = kFfmpeg, readBackOut;   // ffmpeg reading what we wrote of the 16-bit types
        int readBackInputs = 0;
        for (const Fmt& f : kFormats) {
            SCOPED_TRACE("type " + std::to_string(f.type));
            const std::string src = readFile(dir.file(name("s", f.type)));
            ASSERT_FALSE(src.empty());
            // From I420 into the type (compared at the end).
            std::string mine(static_cast<size_t>(std::max(CalcBufferSize(f.type, z.w, z.h), 0)), '\x55');
            int fromResult = 0;
            switch (f.type) {
            case kARGB4444: fromResult = ConvertI420ToARGB4444(bytes(pic), bytes(mine), z.w, z.h, 0); break;
            case kRGB565: fromResult = ConvertI420ToRGB565(bytes(pic), bytes(mine), z.w, z.h); break;
            case kARGB1555: fromResult = ConvertI420ToARGB1555(bytes(pic), bytes(mine), z.w, z.h, z.w); break;
            case kMJPG: break;
            default: fromResult = ConvertFromI420(bytes(pic), z.w, f.type, 0, z.w, z.h, bytes(mine));
            }
            ASSERT_EQ(fromResult, 0);
            if (!f.readable) {
                ASSERT_TRUE(writeFile(dir.file(name("m", f.type)), mine));
                readBack += " -f rawvideo -pix_fmt " + std::string(f.ffmpeg) + size + " -i " + name("m", f.type);
                // Ours and, as the yardstick, ffmpeg's own writing of the type.
                readBack += " -f rawvideo -pix_fmt " + std::string(f.ffmpeg) + size + " -i " + name("s", f.type);
                for (const char* out : {"b", "c"})
                    readBackOut += " -map " + std::to_string(readBackInputs++) +
                                   ":v -sws_flags bilinear+accurate_rnd -pix_fmt yuv420p -f rawvideo " + name(out, f.type);
            }
            const std::string& toSrc = z.w % 2 && packed422(f.type) ? mine : src;
            for (int c = 0; c < 2; c++)
                for (int rot : {0, 90, 180, 270}) {
                    SCOPED_TRACE("crop " + std::to_string(c) + " rotation " + std::to_string(rot));
                    const Crop& k = z.crops[c];
                    std::string out(static_cast<size_t>(CalcBufferSize(kI420, k.w, k.h)), '\x55');
                    int w = 0, h = 0;
                    const int res = Qx_ConvertToI420(f.type, bytes(toSrc), k.x, k.y, z.w, z.h,
                                                     static_cast<int>(toSrc.size()), k.w, k.h, rot, bytes(out), w, h);
                    if (!f.readable || (f.type == kMJPG && c == 1)) {
                        // No FourCC; a JPEG is decoded whole, never a part of it.
                        EXPECT_NE(res, 0);
                        continue;
                    }
                    ASSERT_EQ(res, 0);
                    const bool turned = rot == 90 || rot == 270;
                    EXPECT_EQ(w, turned ? k.h : k.w);
                    EXPECT_EQ(h, turned ? k.w : k.h);
                    const std::string ref = readFile(dir.file(name("r", f.type, rot, c)));
                    ASSERT_EQ(ref.size(), out.size());
                    if (f.exact)
                        EXPECT_TRUE(ref == out);
                    else
                        EXPECT_GE(planePsnr(ref, out, w, h, true), 35.0);
                }
            // From I420 into the type: ffmpeg's bytes (RGB and packed 4:2:2 within rounding).
            if (f.type == kMJPG)
                continue;
            if (f.exact)
                EXPECT_TRUE(mine == src);
            else if (f.readable) {
                // Compared as pictures, read back with the conversion checked above,
                // so that alpha and the odd-width layout of packed 4:2:2 do not count.
                auto toI420 = [&](const std::string& raw) {
                    std::string out(pic.size(), 0);
                    int w = 0, h = 0;
                    if (z.w % 2 && packed422(f.type) && &raw == &src)
                        return pic;   // ffmpeg cuts the last pair: against the picture itself
                    Qx_ConvertToI420(f.type, bytes(raw), 0, 0, z.w, z.h, static_cast<int>(raw.size()), z.w, z.h, 0,
                                     bytes(out), w, h);
                    return out;
                };
                EXPECT_GE(planePsnr(toI420(mine), toI420(src), z.w, z.h, true), 35.0);
            } else {
                // 16-bit RGB against ffmpeg's, channel by channel on the even part;
                // ARGB4444: libyuv truncates to 4 bits where swscale rounds.
                const std::string a = unpack16(mine, f.type), b = unpack16(src, f.type);
                EXPECT_GE(regionPsnr(bytes(a), 3 * z.w, bytes(b), 3 * z.w, 3 * (z.w & ~1), z.h & ~1),
                          f.type == kARGB4444 ? 27.0 : 34.0);
            }
        }
        // ffmpeg reads the 16-bit pictures we wrote back into the picture we
        // started from as well as those it wrote itself (the round trip
        // through 4 to 6 bits a channel costs some 30 dB on its own).
        auto back = wexo::test::runOracle("set -e; cd " + shellQuote(dir.path()) + "; " + readBack + readBackOut);
        ASSERT_EQ(back.exitCode, 0) << readBack << readBackOut;
        for (const Fmt& f : kFormats) {
            if (f.readable)
                continue;
            SCOPED_TRACE("read back, type " + std::to_string(f.type));
            const std::string got = readFile(dir.file(name("b", f.type))), own = readFile(dir.file(name("c", f.type)));
            ASSERT_EQ(got.size(), pic.size());
            ASSERT_EQ(own.size(), pic.size());
            const double dB = planePsnr(got, pic, z.w, z.h, true), ownDb = planePsnr(own, pic, z.w, z.h, true);
            EXPECT_GE(dB, ownDb - 1.0);
        }
    }
}

TEST(VideoConversion, RefusalsAndInPlaceCrop)
{
    const std::string pic = testPicture(64, 48);
    std::string out(pic.size(), 0);
    int w = 0, h = 0;
    struct {
        VideoType type;
        int x, y, srcSize, cw, ch;
    } bad[] = {
        {kUnknown, 0, 0, 4608, 64, 48}, {static_cast<VideoType>(16), 0, 0, 4608, 64, 48},
        {kRGB565, 0, 0, 6144, 64, 48},  {kI420, 2, 0, 4608, 64, 48},     // crop beyond the right edge
        {kI420, 0, 0, 4607, 64, 48},    {kI420, -2, 0, 4608, 32, 32},    // short source, negative crop
        {kI420, 0, 2, 4608, 64, 48},    {kARGB, 0, 0, 4608, 64, 48},     // source shorter than ARGB needs
        {kMJPG, 0, 0, 4608, 64, 48},                                     // not a JPEG
    };
    for (auto& c : bad)
        EXPECT_NE(Qx_ConvertToI420(c.type, bytes(pic), c.x, c.y, 64, 48, c.srcSize, c.cw, c.ch, 0, bytes(out), w, h),
                  0)
            << c.type << " " << c.x << "," << c.y;
    EXPECT_EQ(Qx_ConvertToI420(kI420, nullptr, 0, 0, 64, 48, 4608, 64, 48, 0, bytes(out), w, h), -1);
    EXPECT_EQ(ConvertFromI420(bytes(pic), 64, kARGB1555, 0, 64, 48, bytes(out)), -1);
    EXPECT_EQ(ConvertFromI420(bytes(pic), 63, kARGB, 0, 64, 48, bytes(out)), -1);
    EXPECT_EQ(ConvertI420ToARGB1555(bytes(pic), bytes(out), 64, 48, 65), -1);

    // A negative source height reads the picture bottom up.
    ASSERT_EQ(Qx_ConvertToI420(kI420, bytes(pic), 0, 0, 64, -48, 4608, 64, 48, 0, bytes(out), w, h), 0);
    EXPECT_EQ(h, 48);
    for (int y = 0; y < 48; y++)
        EXPECT_EQ(out.substr(static_cast<size_t>(y * 64), 64), pic.substr(static_cast<size_t>((47 - y) * 64), 64));
    EXPECT_EQ(out.substr(3072, 32), pic.substr(3072 + 23 * 32, 32));   // U rows too

    // A padded picture cut to its visible part inside its own buffer, odd sizes too.
    for (auto [cw, ch] : {std::pair{56, 40}, std::pair{57, 41}}) {
        std::string buf = pic, want(static_cast<size_t>(CalcBufferSize(kI420, cw, ch)), 0);
        ASSERT_EQ(Qx_ConvertToI420(kI420, bytes(pic), 0, 0, 64, 48, 4608, cw, ch, 0, bytes(want), w, h), 0);
        ASSERT_EQ(Qx_ConvertToI420(kI420, bytes(buf), 0, 0, 64, 48, 4608, cw, ch, 0, bytes(buf), w, h), 0);
        EXPECT_EQ(w, cw);
        EXPECT_EQ(h, ch);
        EXPECT_TRUE(buf.compare(0, want.size(), want) == 0) << cw;
        // Turned in its own buffer: through a copy of the source.
        buf = pic;
        ASSERT_EQ(Qx_ConvertToI420(kI420, bytes(buf), 0, 0, 64, 48, 4608, 64, 48, 90, bytes(buf), w, h), 0);
        ASSERT_EQ(Qx_ConvertToI420(kI420, bytes(pic), 0, 0, 64, 48, 4608, 64, 48, 90, bytes(out), w, h), 0);
        EXPECT_TRUE(buf == out);
    }
}

namespace {

// Y of (x, y) and the chroma samples of a picture filled by fillIndex.
std::string indexPicture(int w, int h)
{
    std::string p(static_cast<size_t>(CalcBufferSize(kI420, w, h)), 0);
    for (size_t i = 0; i < p.size(); i++)
        p[i] = static_cast<char>(i * 7 + 3);
    return p;
}

} // namespace

TEST(VideoConversion, RotateAndMemcpyPlacePictures)
{
    // Rotated by 90 into a destination two wider and two higher: one pixel in
    // from each edge, chroma in place; matches a rotation into the exact size.
    const int sw = 10, sh = 6;
    const std::string src = indexPicture(sw, sh);
    std::string exact(static_cast<size_t>(CalcBufferSize(kI420, sh, sw)), 0);
    ASSERT_EQ(I420Rotate(bytes(exact), sh, sw, bytes(src), sw, sh, 90), 0);
    for (int dw : {2, 4}) {
        const int W = sh + dw, H = sw + dw;
        std::string big(static_cast<size_t>(CalcBufferSize(kI420, W, H)), '\x11');
        ASSERT_EQ(I420Rotate(bytes(big), W, H, bytes(src), sw, sh, 90), 0);
        const int off = dw / 2;
        for (int y = 0; y < sw; y++)
            EXPECT_EQ(big.substr(static_cast<size_t>((y + off) * W + off), sh), exact.substr(static_cast<size_t>(y * sh), sh))
                << y;
        EXPECT_EQ(big[0], '\x11');
        const int cW = (W + 1) / 2, cH = (H + 1) / 2, ce = (sh + 1) / 2, coff = dw / 4;
        for (int plane = 0; plane < 2; plane++)
            for (int y = 0; y < (sw + 1) / 2; y++)
                EXPECT_EQ(big.substr(static_cast<size_t>(W * H + plane * cW * cH + (y + coff) * cW + coff), ce),
                          exact.substr(static_cast<size_t>(sh * sw + plane * ce * ((sw + 1) / 2) + y * ce), ce))
                    << plane << " " << y;
    }
    std::string small(exact.size(), 0);
    EXPECT_EQ(I420Rotate(bytes(small), sh - 1, sw, bytes(src), sw, sh, 90), -1);
    EXPECT_EQ(I420Rotate(bytes(small), sw, sh - 1, bytes(src), sw, sh, 0), -1);

    // Offsets (3, 5) place the source at (2, 4); (-3, -5) crop it from (2, 4).
    const int W = 12, H = 10, w = 6, h = 4;
    const std::string s = indexPicture(w, h), canvas = indexPicture(W, H);
    std::string d = canvas;
    ASSERT_EQ(I420Memcpy(bytes(d), W, H, bytes(s), w, h, 3, 5), 0);
    for (int y = 0; y < H; y++)
        for (int x = 0; x < W; x++) {
            const bool inside = x >= 2 && x < 2 + w && y >= 4 && y < 4 + h;
            EXPECT_EQ(d[static_cast<size_t>(y * W + x)],
                      inside ? s[static_cast<size_t>((y - 4) * w + x - 2)] : canvas[static_cast<size_t>(y * W + x)]);
        }
    EXPECT_EQ(d[static_cast<size_t>(W * H + 2 * (W / 2) + 1)], s[static_cast<size_t>(w * h)]);   // U at (1, 2)
    std::string cut = indexPicture(w, h);
    ASSERT_EQ(I420Memcpy(bytes(cut), w, h, bytes(canvas), W, H, -3, -5), 0);
    for (int y = 0; y < h; y++)
        EXPECT_EQ(cut.substr(static_cast<size_t>(y * w), w), canvas.substr(static_cast<size_t>((y + 4) * W + 2), w));
    EXPECT_EQ(I420Memcpy(bytes(d), W, H, bytes(s), w, h, W, 0), -1);
    EXPECT_EQ(I420Memcpy(bytes(d), W, H, bytes(s), w, h, 0, -h), -1);
    EXPECT_EQ(I420Memcpy(bytes(d), W, H, bytes(s), w, h, -7, 0), -1);   // magnitude 6 = the source width
}

TEST(VideoConversion, ScalerMatchesSwscaleBilinear)
{
    Scaler scaler;
    uint8_t* dst = nullptr;
    uint32_t dstSize = 0;
    const std::string src = testPicture(72, 52);
    EXPECT_EQ(scaler.Scale(bytes(src), dst, dstSize), -2);
    EXPECT_EQ(scaler.Scale(nullptr, dst, dstSize), -1);
    EXPECT_EQ(scaler.Set(72, 52, 36, 26, kI420, kYV12, kScaleBilinear), -1);
    EXPECT_EQ(scaler.Set(72, 52, 36, 26, kNV12, kNV12, kScaleBilinear), -1);
    EXPECT_EQ(scaler.Set(72, 0, 36, 26, kI420, kI420, kScaleBilinear), -1);
    EXPECT_EQ(scaler.Scale(bytes(src), dst, dstSize), -2);   // a refused Set leaves it unset

    struct {
        int sw, sh, dw, dh;
    } cases[] = {{72, 52, 144, 104}, {71, 51, 107, 77}, {72, 52, 60, 44}};
    TempDir dir;
    std::string script = "set -e; cd " + shellQuote(dir.path()) + "; " + kFfmpeg;
    std::string outputs;
    for (size_t i = 0; i < std::size(cases); i++) {
        auto& c = cases[i];
        ASSERT_TRUE(writeFile(dir.file("in" + std::to_string(i)), testPicture(c.sw, c.sh)));
        script += " -f rawvideo -pix_fmt yuv420p -s " + std::to_string(c.sw) + "x" + std::to_string(c.sh) + " -i in" +
                  std::to_string(i);
        outputs += " -map " + std::to_string(i) + ":v -sws_flags bilinear+accurate_rnd -vf scale=" +
                   std::to_string(c.dw) + ":" + std::to_string(c.dh) + " -f rawvideo out" + std::to_string(i);
    }
    ASSERT_EQ(wexo::test::runOracle(script + outputs).exitCode, 0);
    for (size_t i = 0; i < std::size(cases); i++) {
        auto& c = cases[i];
        SCOPED_TRACE(i);
        ASSERT_EQ(scaler.Set(c.sw, c.sh, c.dw, c.dh, kI420, kI420, kScaleBilinear), 0);
        uint8_t* before = dst;
        ASSERT_EQ(scaler.Scale(bytes(testPicture(c.sw, c.sh)), dst, dstSize), 0);
        if (i == 0) {
            EXPECT_EQ(dstSize, static_cast<uint32_t>(CalcBufferSize(kI420, c.dw, c.dh)));
        } else {
            EXPECT_EQ(dst, before);   // big enough from the first picture
        }
        const std::string ref = readFile(dir.file("out" + std::to_string(i)));
        EXPECT_GE(planePsnr(std::string(reinterpret_cast<char*>(dst), dstSize), ref, c.dw, c.dh), 40.0);
    }
    delete[] dst;
}

}  // namespace video_conversion_test
