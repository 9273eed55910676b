// wexo:sanitize
#include "tests/zez/zez_test_util.h"

#include <math.h>
#include <string.h>

#include <random>
#include <string>
#include <vector>

#include "tests/support/test_support.h"

using zeztest::ZezTest;
using wexo::test::readFile;
using wexo::test::TempDir;
using wexo::test::writeFile;

namespace {

constexpr int W = 72, H = 52;

// Goes through int and unsigned char, so 200 becomes byte 0xC8 whether or not char is signed. The
// value must lie in 0 to 255; the pictures here stay between 28 and 228.
char px(double v)
{
    return static_cast<char>(static_cast<unsigned char>(static_cast<int>(v)));
}

// A smooth picture with some texture, so that resampling differences stay small.
std::string testPicture(int w, int h)
{
    // Y, then U, then V, with chroma sizes rounded up for odd pictures. For 72 x 52 that is 3744 +
    // 936 + 936 bytes.
    std::string p(static_cast<size_t>(w * h + 2 * ((w + 1) / 2) * ((h + 1) / 2)), 0);
    for (int y = 0; y < h; y++)
        for (int x = 0; x < w; x++)
            p[static_cast<size_t>(y * w + x)] = px(128 + 80 * sin(x * 0.11) * cos(y * 0.07) + 20 * sin((x + y) * 0.5));
    int cw = (w + 1) / 2, ch = (h + 1) / 2;
    for (int y = 0; y < ch; y++)
        for (int x = 0; x < cw; x++) {
            p[static_cast<size_t>(w * h + y * cw + x)] = px(128 + 60 * sin(x * 0.2 + y * 0.05));
            p[static_cast<size_t>(w * h + cw * ch + y * cw + x)] = px(128 + 60 * cos(y * 0.15 - x * 0.1));
        }
    return p;
}

// Ten times the log of 255 squared over the mean squared error: a difference of 1 in each byte
// gives 48.1 dB. Identical data would divide by zero, so 99 stands for a perfect match.
double psnr(const unsigned char *a, const unsigned char *b, size_t n)
{
    double se = 0;
    for (size_t i = 0; i < n; i++)
        se += (a[i] - b[i]) * (a[i] - b[i]);
    if (se == 0)
        return 99;
    return 10 * log10(255.0 * 255.0 * static_cast<double>(n) / se);
}

// Worst plane PSNR of two I420 pictures of w x h.
double planePsnr(const std::string &a, const std::string &b, int w, int h)
{
    // The smallest of the three is returned, as good luma, with four times the samples, would
    // otherwise hide a broken chroma plane.
    size_t y = static_cast<size_t>(w) * h, c = static_cast<size_t>((w + 1) / 2) * ((h + 1) / 2);
    auto *pa = reinterpret_cast<const unsigned char *>(a.data());
    auto *pb = reinterpret_cast<const unsigned char *>(b.data());
    return std::min({psnr(pa, pb, y), psnr(pa + y, pb + y, c), psnr(pa + y + c, pb + y + c, c)});
}

// Ties a format number of the conversion calls to the ffmpeg layout that has the same bytes. Where
// the colours have to be computed, two libraries may round differently, so those formats are held
// to a PSNR limit and not to equality.
struct Fmt {
    int number;
    const char *ffmpeg; // pix_fmt of the same byte layout
    bool exact;         // planar or semi-planar YUV: the oracle must match bit for bit
};

// Formats 2 and 10 have V ahead of U. They are listed as yuv420p for their plane sizes, and the
// test swaps the planes itself. Format 12 is a JPEG file, so its source has no fixed size.
const Fmt kFormats[] = {
    {1, "yuv420p", true},   {2, "yuv420p", true},   {3, "bgr24", false},    {4, "rgba", false},
    {5, "bgra", false},     {6, "rgb444le", false}, {7, "rgb565le", false}, {8, "rgb555le", false},
    {9, "yuyv422", false},  {10, "yuv420p", true},  {11, "uyvy422", false}, {12, "yuvj420p", false},
    {13, "nv21", true},     {14, "nv12", true},     {15, "argb", false},
};

// Exchanges the two chroma planes: with 72 x 52 the V plane at 4680 moves to 3744 and U takes its
// place. Done twice it gives the input back, so one function serves for both directions.
std::string swapChroma(const std::string &i420, int w, int h)
{
    std::string s = i420;
    size_t y = static_cast<size_t>(w) * h, c = static_cast<size_t>((w + 1) / 2) * ((h + 1) / 2);
    std::copy(i420.begin() + static_cast<long>(y + c), i420.end(), s.begin() + static_cast<long>(y));
    std::copy(i420.begin() + static_cast<long>(y), i420.begin() + static_cast<long>(y + c),
              s.begin() + static_cast<long>(y + c));
    return s;
}

// Starts with a comma so that it can be hung on the end of a filter chain; 0 degrees adds nothing.
const char *transposeOf(int rotation)
{
    switch (rotation) {
    case 90: return ",transpose=clock";
    case 180: return ",hflip,vflip";
    case 270: return ",transpose=cclock";
    default: return "";
    }
}

} // namespace

using ZezImage = ZezTest;

TEST_F(ZezImage, EveryFormatRotationAndCropMatchesFfmpeg)
{
    TempDir dir;
    const std::string pic = testPicture(W, H);
    ASSERT_TRUE(writeFile(dir.file("in.yuv"), pic));
    // Sources in every layout, made by ffmpeg from the one picture, and a 1280 x 720 NV12 picture.
    const std::string size = " -s " + std::to_string(W) + "x" + std::to_string(H);
    // set -e ends the script at the first ffmpeg that fails, so the one exit code covers them all.
    // $F must stay unquoted, because the shell has to split it into words.
    std::string script = "set -e; cd " + wexo::test::shellQuote(dir.path()) +
                         "; F='ffmpeg -v error -y -nostdin -filter_threads 1 -threads 1'; $F -f rawvideo -pix_fmt yuv420p" + size +
                         " -i in.yuv -f lavfi -i testsrc2=size=1280x720:rate=1:duration=1";
    // Formats 2 and 10 are skipped here and written later from the swapped picture.
    for (const Fmt &f : kFormats) {
        if (f.number == 12)
            script += " -map 0:v -c:v mjpeg -q:v 2 -f mjpeg s12.raw";
        else if (f.number != 2 && f.number != 10)
            script += " -map 0:v -pix_fmt " + std::string(f.ffmpeg) + " -f rawvideo s" + std::to_string(f.number) +
                      ".raw";
    }
    script += " -map 1:v -frames:v 1 -pix_fmt nv12 -f rawvideo big.nv12";
    // Crops are rounded down: 50 x 43 at (13, 5) is carried out as 48 x 40 at (8, 4). The
    // reference must use the second set of numbers, the call under test gets the first.
    struct Crop {
        int x, y, w, h;       // asked for
        int cx, cy, cw, ch;   // what is used
    } crops[] = {{0, 0, W, H, 0, 0, W, H}, {13, 5, 50, 43, 8, 4, 48, 40}};
    // One ffmpeg for every source, rotation and crop.
    std::string inputs, outputs;
    // Number of the ffmpeg input, so it has to advance once per format in the same order as the
    // inputs are added; the NV12 picture then gets the number after the last.
    int index = 0;
    for (const Fmt &f : kFormats) {
        bool yv = f.number == 2 || f.number == 10;
        std::string in = yv ? "in.yuv" : "s" + std::to_string(f.number) + ".raw";
        // JPEG is full range, and naming yuvj420p on both sides keeps ffmpeg from rescaling the
        // values.
        std::string outFmt = f.number == 12 ? "yuvj420p" : "yuv420p";
        if (f.number == 12)
            inputs += " -i s12.raw";
        else
            inputs += " -f rawvideo -pix_fmt " + std::string(yv ? "yuv420p" : f.ffmpeg) + size + " -i " + in;
        for (int rot : {0, 90, 180, 270})
            for (int c = 0; c < 2; c++) {
                if (c == 0 && rot != 0)
                    continue; // turns are checked on the cropped picture
                const Crop &k = crops[c];
                // The filters run in the order crop, format, turn: the crop is given in source
                // coordinates, and the colour is reduced to 4:2:0 before the picture is turned.
                outputs += " -map " + std::to_string(index) + ":v -sws_flags bilinear+accurate_rnd -vf crop=" +
                           std::to_string(k.cw) + ":" + std::to_string(k.ch) + ":" + std::to_string(k.cx) + ":" +
                           std::to_string(k.cy) + ",format=" + outFmt + transposeOf(rot) + " -pix_fmt " + outFmt +
                           " -f rawvideo r" + std::to_string(f.number) + "_" + std::to_string(rot) + "_" +
                           std::to_string(c) + ".yuv";
            }
        index++;
    }
    // The 642 x 362 crop of the NV12 picture, turned by 90 degrees.
    inputs += " -f rawvideo -pix_fmt nv12 -s 1280x720 -i big.nv12";
    outputs += " -map " + std::to_string(index) +
               ":v -vf crop=640:360:0:0,transpose=clock -pix_fmt yuv420p -f rawvideo big_ref.yuv";
    script += "; $F" + inputs + outputs;
    auto r = wexo::test::runOracle(script);
    ASSERT_EQ(r.exitCode, 0) << script;
    writeFile(dir.file("s2.raw"), swapChroma(pic, W, H));
    writeFile(dir.file("s10.raw"), swapChroma(pic, W, H));
    writeFile(dir.file("s1.raw"), pic);

    for (const Fmt &f : kFormats) {
        std::string src = readFile(dir.file("s" + std::to_string(f.number) + ".raw"));
        ASSERT_FALSE(src.empty()) << f.number;
        for (int rot : {0, 90, 180, 270})
            for (int c = 0; c < 2; c++) {
                if (c == 0 && rot != 0)
                    continue;
                const Crop &k = crops[c];
                std::string ref = readFile(dir.file("r" + std::to_string(f.number) + "_" + std::to_string(rot) + "_" +
                                                    std::to_string(c) + ".yuv"));
                // Turning swaps the sides but not the byte count. The 0x55 filling makes bytes
                // that were never written stand out against the reference.
                std::string out(static_cast<size_t>(k.cw * k.ch * 3 / 2), '\x55');
                // Going in they are the crop asked for, coming out the size written: 50 x 43 with
                // 90 degrees returns 40 x 48.
                int w = k.w, h = k.h;
                int res = Zez_ConvertToI420(reinterpret_cast<unsigned char *>(out.data()), f.number,
                                            reinterpret_cast<const unsigned char *>(src.data()),
                                            static_cast<int>(src.size()), W, H, k.x, k.y, &w, &h, rot);
                SCOPED_TRACE("format " + std::to_string(f.number) + " rotation " + std::to_string(rot) + " crop " +
                             std::to_string(c));
                if (f.number == 12 && c == 1) {
                    EXPECT_EQ(res, ZEZ_ERR_CONVERSION); // libyuv decodes a JPEG whole, never a part of it
                    continue;
                }
                ASSERT_EQ(res, 0);
                bool swap = rot == 90 || rot == 270;
                EXPECT_EQ(w, swap ? k.ch : k.cw);
                EXPECT_EQ(h, swap ? k.cw : k.ch);
                ASSERT_EQ(ref.size(), out.size());
                if (f.exact)
                    EXPECT_TRUE(ref == out);
                else // 4-bit colour: libyuv repeats the nibble where swscale shifts it
                    EXPECT_GE(planePsnr(ref, out, w, h), f.number == 6 ? 30.0 : 35.0);
            }
        // From I420 into the format: the same bytes ffmpeg wrote (RGB within rounding).
        if (f.number == 12 || f.number == 1)
            continue;
        std::string mine(src.size(), 0);
        int res = Zez_ImageFromI420(reinterpret_cast<unsigned char *>(mine.data()), f.number, 0,
                                    reinterpret_cast<const unsigned char *>(pic.data()), W, H);
        ASSERT_EQ(res, 0) << f.number;
        if (f.exact) {
            // For 2 and 10 the source is the swapped picture, so this also checks the plane order
            // on the way out.
            EXPECT_TRUE(mine == src) << f.number;
            continue;
        }
        // Compared as pictures (read back with the conversion checked above), so
        // padding bits and alpha do not count.
        auto toI420 = [&](const std::string &raw) {
            // Both sides go through the same reader, which leaves the writer as the cause of a
            // difference.
            std::string out(pic.size(), 0);
            int w = W, h = H;
            Zez_ConvertToI420(reinterpret_cast<unsigned char *>(out.data()), f.number,
                              reinterpret_cast<const unsigned char *>(raw.data()), static_cast<int>(raw.size()), W, H,
                              0, 0, &w, &h, 0);
            return out;
        };
        EXPECT_GE(planePsnr(toI420(mine), toI420(src), W, H), f.number == 6 ? 28.0 : 35.0) << f.number;
    }

    std::string big = readFile(dir.file("big.nv12")), bigRef = readFile(dir.file("big_ref.yuv"));
    // Sized for the turned picture. The crop of 642 x 362 at (5, 3) is rounded to 640 x 360 at (0,
    // 0), and 90 degrees makes it 360 x 640.
    std::string out(360 * 640 * 3 / 2, 0);
    int w = 642, h = 362;
    ASSERT_EQ(Zez_ConvertToI420(reinterpret_cast<unsigned char *>(out.data()), 14,
                                reinterpret_cast<const unsigned char *>(big.data()), 0, 1280, 720, 5, 3, &w, &h, 90),
              0);
    EXPECT_EQ(w, 360);
    EXPECT_EQ(h, 640);
    EXPECT_TRUE(out == bigRef);
}

TEST_F(ZezImage, ConversionRefusals)
{
    std::string pic = testPicture(640, 480), out(pic.size(), 0);
    auto *dst = reinterpret_cast<unsigned char *>(out.data());
    auto *src = reinterpret_cast<const unsigned char *>(pic.data());
    int w = 640, h = 480;
    // One good conversion first, so that each refusal below comes from the value its row changes.
    ASSERT_EQ(Zez_ConvertToI420(dst, 1, src, 0, 640, 480, 0, 0, &w, &h, 0), 0);
    EXPECT_TRUE(out == pic);
    char code[16], msg[2048];
    // 600 + 64 = 664 passes the width of 640, and a BGRA source of 640 x 480 needs 1228800 bytes
    // where 1000 are declared. A source size of 0 is accepted for raw layouts, as in the call
    // above, but a JPEG has to have one.
    struct {
        int format, x, y, w, h, rotation, srcSize;
        int result;
    } cases[] = {
        {0, 0, 0, 64, 64, 0, 0, ZEZ_ERR_PIXEL_FORMAT},
        {16, 0, 0, 64, 64, 0, 0, ZEZ_ERR_PIXEL_FORMAT},
        {14, 600, 0, 64, 64, 0, 0, ZEZ_ERR_CONVERSION},     // crop outside the source
        {14, 0, 0, 700, 64, 0, 0, ZEZ_ERR_CONVERSION},
        {14, -8, 0, 64, 64, 0, 0, ZEZ_ERR_CONVERSION},
        {14, 0, 0, 4, 64, 0, 0, ZEZ_ERR_CONVERSION},        // rounds to an empty crop
        {14, 0, 0, 64, 64, 45, 0, ZEZ_ERR_CONVERSION},
        {5, 0, 0, 64, 64, 0, 1000, ZEZ_ERR_CONVERSION},     // source smaller than it says
        {12, 0, 0, 64, 64, 0, 0, ZEZ_ERR_CONVERSION},       // JPEG without a size
        {12, 0, 0, 64, 64, 0, 100, ZEZ_ERR_CONVERSION},     // not a JPEG
    };
    for (auto &c : cases) {
        // Set anew for each case, since the call writes to w and h when it succeeds.
        w = c.w;
        h = c.h;
        EXPECT_EQ(Zez_ConvertToI420(dst, c.format, src, c.srcSize, 640, 480, c.x, c.y, &w, &h, c.rotation), c.result)
            << c.format << " " << c.x << " " << c.w;
        EXPECT_EQ(Zez_GetLastError(code, msg), -c.result);
        // The text begins with the result and the name of the call. The temporary string lives
        // until the end of the full expression, so its c_str() is still valid here.
        EXPECT_EQ(strncmp(msg, (std::to_string(c.result) + "=Zez_ConvertToI420(").c_str(), 24), 0) << msg;
    }
    EXPECT_EQ(logsWith(" not supported pixel format:16").size(), 2u); // the line and the error line
    EXPECT_EQ(Zez_ConvertToI420(nullptr, 1, src, 0, 640, 480, 0, 0, &w, &h, 0), ZEZ_ERR_INVALID_ARG);
    EXPECT_EQ(Zez_ConvertToI420(dst, 1, src, 0, 640, 480, 0, 0, nullptr, &h, 0), ZEZ_ERR_INVALID_ARG);
    EXPECT_EQ(Zez_ImageFromI420(dst, 17, 0, src, 64, 64), ZEZ_ERR_PIXEL_FORMAT);
    EXPECT_EQ(Zez_ImageFromI420(dst, 5, 0, src, 0, 64), ZEZ_ERR_CONVERSION);
    EXPECT_EQ(Zez_ScaleI420(src, 640, 480, nullptr, 320, 240), ZEZ_ERR_INVALID_ARG);
    EXPECT_EQ(Zez_MirrorI420UpDown(src, dst, 0, 480), ZEZ_ERR_INVALID_ARG);
    // A JPEG that does not fit the caller's buffer is refused, not written past it.
    std::string small(100, 0);
    EXPECT_EQ(Zez_ImageFromI420(reinterpret_cast<unsigned char *>(small.data()), 12, 100, src, 640, 480),
              ZEZ_ERR_CONVERSION);
}

TEST_F(ZezImage, MirrorAndScale)
{
    std::string pic = testPicture(64, 48), out(pic.size(), 0), back(pic.size(), 0);
    auto *src = reinterpret_cast<const unsigned char *>(pic.data());
    ASSERT_EQ(Zez_MirrorI420UpDown(src, reinterpret_cast<unsigned char *>(out.data()), 64, 48), 0);
    // The top row is now source row 47, and the first U row, just after the 3072 luma bytes, is
    // source chroma row 23.
    EXPECT_EQ(out.substr(0, 64), pic.substr(47 * 64, 64));
    EXPECT_EQ(out[64 * 48], pic[64 * 48 + 23 * 32]);
    // Mirroring twice must give the very same bytes, because rows move but are not computed.
    ASSERT_EQ(Zez_MirrorI420UpDown(reinterpret_cast<unsigned char *>(out.data()),
                                   reinterpret_cast<unsigned char *>(back.data()), 64, 48),
              0);
    EXPECT_TRUE(back == pic);
    // Halving loses detail for good, so the way back is held to 25 dB and not to equality.
    std::string half(32 * 24 * 3 / 2, 0), again(pic.size(), 0);
    ASSERT_EQ(Zez_ScaleI420(src, 64, 48, reinterpret_cast<unsigned char *>(half.data()), 32, 24), 0);
    ASSERT_EQ(Zez_ScaleI420(reinterpret_cast<unsigned char *>(half.data()), 32, 24,
                            reinterpret_cast<unsigned char *>(again.data()), 64, 48),
              0);
    EXPECT_GE(planePsnr(pic, again, 64, 48), 25.0);
}

TEST_F(ZezImage, BitmapRectangles)
{
    // A flat grey picture of 200 x 100 and a bitmap of one colour.
    const int IW = 200, IH = 100;
    // 0x80 in all planes is a grey, so another luma value marks a pixel the bitmap has touched.
    std::string pic(IW * IH * 3 / 2, '\x80');
    std::string bmp(100 * 50 * 4, 0);
    for (size_t i = 0; i < bmp.size(); i += 4) {
        bmp[i] = '\x00';     // B
        bmp[i + 1] = '\x00'; // G
        bmp[i + 2] = '\xff'; // R
        bmp[i + 3] = '\xff';
    }
    // The angle of a full negative turn is accepted and written back as 0.
    ZezI420Image img{reinterpret_cast<unsigned char *>(pic.data()), IW, IH, -360};
    // Bits 0 and 1 measure from the right and bottom edges.
    ASSERT_EQ(Zez_BitmapToI420(reinterpret_cast<unsigned char *>(bmp.data()), 400, 100, 50, 5, &img, -100, -50, 3), 0);
    EXPECT_EQ(img.iAngle, 0);
    auto at = [&](int x, int y) { return static_cast<unsigned char>(pic[static_cast<size_t>(y * IW + x)]); };
    EXPECT_EQ(at(99, 49), 0x80);
    EXPECT_NE(at(100, 50), 0x80);
    EXPECT_NE(at(199, 99), 0x80);
    EXPECT_EQ(at(150, 49), 0x80);
    // Read the rectangle back: red again.
    std::string back(100 * 50 * 4, 0);
    ASSERT_EQ(Zez_BitmapFromI420(reinterpret_cast<unsigned char *>(back.data()), 400, 100, 50, 5, &img, 100, 50, 0), 0);
    // Bytes 2 and 1 are red and green. The limits are loose because the colour went through YUV
    // and back.
    EXPECT_GT(static_cast<unsigned char>(back[2]), 200);
    EXPECT_LT(static_cast<unsigned char>(back[1]), 60);
    // A bitmap hanging over the top-left corner is clipped (row and column start move).
    ASSERT_EQ(Zez_BitmapFromI420(reinterpret_cast<unsigned char *>(back.data()), 400, 100, 50, 4, &img, -95, -45, 0), 0);
    // A bitmap that ends on the last odd row and column stays inside the chroma planes.
    ASSERT_EQ(Zez_BitmapToI420(reinterpret_cast<unsigned char *>(bmp.data()), 400, 1, 1, 16, &img, 199, 99, 0), 0);
    // One value per row is wrong. Column 200 is the first one right of the picture, and a bitmap
    // 100 wide at -100 covers columns -100 to -1, so neither leaves a pixel to copy.
    struct {
        int stride, bw, bh, format, x, y, align, angle, result;
    } bad[] = {
        {300, 100, 50, 5, 0, 0, 0, 0, ZEZ_ERR_INVALID_ARG},   // stride below 4 x width
        {400, 100, 50, 5, 200, 0, 0, 0, ZEZ_ERR_INVALID_ARG}, // starts right of the picture
        {400, 100, 50, 5, -100, 0, 0, 0, ZEZ_ERR_INVALID_ARG},// ends left of it
        {400, 100, 50, 5, 0, 0, 0, 45, ZEZ_ERR_INVALID_ARG},  // angle
        {400, 100, 50, 3, 0, 0, 0, 0, ZEZ_ERR_BITMAP_FORMAT},
    };
    for (auto &b : bad) {
        // Set in each round, so that the 45 of the fourth row does not stay behind and hide the
        // format error of the fifth.
        img.iAngle = b.angle;
        EXPECT_EQ(Zez_BitmapFromI420(reinterpret_cast<unsigned char *>(back.data()), b.stride, b.bw, b.bh, b.format,
                                     &img, b.x, b.y, b.align),
                  b.result);
    }
    EXPECT_EQ(Zez_BitmapFromI420(nullptr, 400, 100, 50, 5, &img, 0, 0, 0), ZEZ_ERR_INVALID_ARG);
}

TEST_F(ZezImage, EtrParameters)
{
    ZezEtrParam p;
    // The id holds a quote to show that it is stored as given; p has no values before this call.
    Zez_ResetEtrParam(&p, "view\"1");
    EXPECT_EQ(p.iFov, 90);
    EXPECT_STREQ(p.acRenderId, "view\"1");
    // A key that is not known, such as the one with the array here, is passed over without an
    // error.
    EXPECT_EQ(Zez_ParseETRJson("{\"yaw\":30,\"pitch\":-10,\"roll\":5,\"fov\":120,\"other\":[1,2]}", &p), 0);
    EXPECT_EQ(p.iYaw, 30);
    EXPECT_EQ(p.iPitch, -10);
    EXPECT_EQ(p.iRoll, 5);
    EXPECT_EQ(p.iFov, 120);
    EXPECT_EQ(Zez_ParseETRJson("{\"fov\":180}", &p), ZEZ_ERR_FOV);
    EXPECT_EQ(Zez_ParseETRJson("{\"yaw\":\"10\"}", &p), ZEZ_ERR_INVALID_JSON);
    EXPECT_EQ(Zez_ParseETRJson("[1]", &p), ZEZ_ERR_INVALID_JSON);
    EXPECT_EQ(Zez_ParseETRJson("{\"yaw\":", &p), ZEZ_ERR_INVALID_JSON);
    // reset wins over yaw in the same text: yaw returns to 0 and fov to 90, while the render id
    // stays.
    EXPECT_EQ(Zez_ParseETRJson("{\"yaw\":10,\"reset\":1}", &p), 0);
    EXPECT_EQ(p.iYaw, 0);
    EXPECT_EQ(p.iFov, 90);
    EXPECT_STREQ(p.acRenderId, "view\"1");
    p.iYaw = 7;
    EXPECT_EQ(Zez_ParseETRJson("", &p), 0);
    EXPECT_EQ(p.iYaw, 0);
    EXPECT_EQ(Zez_ConvertETR(), 0);
}

TEST_F(ZezImage, ScanfJson)
{
    int n = 0;
    long l = 0;
    double f = 0;
    char s[256], small[8];
    // The result counts the values stored. An escaped quote in the text comes out as a plain one.
    EXPECT_EQ(Zez_ScanfJson("{\"n\":12,\"s\":\"a\\\"b\"}", "{\"n\":%d,\"s\":\"%s\"}", &n, s), 2);
    EXPECT_EQ(n, 12);
    EXPECT_STREQ(s, "a\"b");
    // %f stores a double here, unlike scanf, where it takes a float. The long is beyond 32 bits.
    EXPECT_EQ(Zez_ScanfJson("{\"l\":123456789012,\"f\":2.5}", "{\"l\":%ld,\"f\":%f}", &l, &f), 2);
    EXPECT_EQ(l, 123456789012L);
    EXPECT_EQ(f, 2.5);
    // Seven characters and the terminator fill the 8 bytes of small. The rest of the string is
    // skipped, so the walk still finds n.
    EXPECT_EQ(Zez_ScanfJson("{\"s\":\"abcdefghijkl\",\"n\":3}", "{\"s\":\"%7s\",\"n\":%d}", small, &n), 2);
    EXPECT_STREQ(small, "abcdefg");
    EXPECT_EQ(n, 3);
    std::string longText = "{\"s\":\"" + std::string(400, 'z') + "\"}";
    // Without a width %s stores at most 255 characters and the terminator, so the buffer needs 256
    // bytes.
    EXPECT_EQ(Zez_ScanfJson(longText.c_str(), "{\"s\":\"%s\"}", s), 1);
    EXPECT_EQ(strlen(s), 255u);
    EXPECT_EQ(Zez_ScanfJson("{\"n\":1}", "{\"m\":%d}", &n), 0); // a literal that differs ends the walk
    EXPECT_EQ(Zez_ScanfJson("{\"n\":1}", "{\"n\":%x}", &n), -1);
}

TEST_F(ZezImage, SnapshotsOpenInDjpeg)
{
    TempDir dir;
    Zez_VideoSetListener(zeztest::videoHook);
    std::string pic = testPicture(1280, 720);
    ASSERT_TRUE(writeFile(dir.file("pic.yuv"), pic));
    // A side of -1 follows from the other one and the shape of the turned picture: 1280 x 720 at
    // 90 degrees is 720 x 1280, so a width of 320 gives 320 * 1280 / 720 = 568. With both sides
    // given the middle is cut out first, (1280 - 720) / 2 = 280 columns from the left.
    struct {
        int fw, fh;
        int sw, sh;
        int rotation;
        int ow, oh;
        const char *vf; // the same picture made by ffmpeg
    } cases[] = {
        {1280, 720, 640, 640, 0, 640, 640, "crop=720:720:280:0,scale=640:640"},
        {1280, 720, 320, -1, 90, 320, 568, "crop=1280:720,transpose=clock,scale=320:568"},
        {640, 480, -1, 360, 0, 480, 360, "scale=480:360"},
    };
    std::string script = "set -e; cd " + wexo::test::shellQuote(dir.path());
    for (size_t i = 0; i < 3; i++) {
        auto &c = cases[i];
        std::string id = "render" + std::to_string(i);
        std::string file = dir.file("snap" + std::to_string(i) + ".jpg");
        int w = c.fw, h = c.fh;
        std::string frame = c.fw == 1280 ? pic : testPicture(c.fw, c.fh);
        writeFile(dir.file("pic" + std::to_string(i) + ".yuv"), frame);
        auto *data = reinterpret_cast<unsigned char *>(frame.data());
        Zez_OnVideoRender(id.c_str(), 2, c.rotation, 0, &w, &h, data, 0); // starts the render source
        // A request needs an id that has rendered before, hence the frame above. It waits for the
        // next frame, and until then a second one is turned down as busy.
        ASSERT_EQ(zez::StubDrwSnapshot(id.c_str(), c.sw, c.sh, file.c_str()), 0);
        EXPECT_EQ(zez::StubDrwSnapshot(id.c_str(), c.sw, c.sh, file.c_str()), ZEZ_ERR_SNAPSHOT_BUSY);
        Zez_OnVideoRender(id.c_str(), 2, c.rotation, 0, &w, &h, data, 0);
        // Shows that the frame freed the source. No frame follows for this request, so the count
        // of finished snapshots stays at three.
        EXPECT_EQ(zez::StubDrwSnapshot(id.c_str(), c.sw, c.sh, file.c_str()), 0); // free again
        script += "; djpeg -pnm snap" + std::to_string(i) + ".jpg > snap" + std::to_string(i) +
                  ".ppm; ffmpeg -v error -y -nostdin -threads 1 -filter_threads 1 -f rawvideo -pix_fmt yuv420p -s " + std::to_string(c.fw) + "x" +
                  std::to_string(c.fh) + " -i pic" + std::to_string(i) + ".yuv -vf " + c.vf +
                  " -pix_fmt rgb24 -f rawvideo ref" + std::to_string(i) + ".rgb";
    }
    auto r = wexo::test::runOracle(script);
    ASSERT_EQ(r.exitCode, 0);
    auto events = videoEvents();
    int done = 0;
    for (auto &e : events)
        done += e.code == 34;
    EXPECT_EQ(done, 3);
    for (size_t i = 0; i < 3; i++) {
        auto &c = cases[i];
        std::string ppm = readFile(dir.file("snap" + std::to_string(i) + ".ppm"));
        // A PPM starts with its size, so comparing the header checks the dimensions, and its
        // length is where the pixels begin.
        std::string header = "P6\n" + std::to_string(c.ow) + " " + std::to_string(c.oh) + "\n255\n";
        ASSERT_EQ(ppm.substr(0, header.size()), header) << i;
        std::string ref = readFile(dir.file("ref" + std::to_string(i) + ".rgb"));
        ASSERT_EQ(ref.size(), ppm.size() - header.size());
        // JPEG loss and two different scalers stand between the pictures, so 30 dB is enough.
        EXPECT_GE(psnr(reinterpret_cast<const unsigned char *>(ppm.data() + header.size()),
                       reinterpret_cast<const unsigned char *>(ref.data()), ref.size()),
                  30.0)
            << i;
        EXPECT_EQ(logsWith("WriteJpgFile:" + dir.file("snap" + std::to_string(i) + ".jpg") + " " +
                           std::to_string(c.ow) + " x " + std::to_string(c.oh))
                      .size(),
                  1u);
    }
    EXPECT_EQ(zeztest::checkJsonKeys({events.back().json}, {{"File", "Width", "Height"}}), "");

    // A noise frame compresses to more than its I420 size; the buffer grows.
    std::string noise(1920 * 1080 * 3 / 2, 0);
    // Random bytes hardly compress, and the fixed seed repeats the same picture.
    std::mt19937 rng(5);
    for (char &ch : noise)
        ch = static_cast<char>(rng());
    int w = 1920, h = 1080;
    Zez_OnVideoRender("noise", 2, 0, 0, &w, &h, reinterpret_cast<unsigned char *>(noise.data()), 0);
    ASSERT_EQ(zez::StubDrwSnapshot("noise", 1920, 1080, dir.file("noise.jpg").c_str()), 0);
    Zez_OnVideoRender("noise", 2, 0, 0, &w, &h, reinterpret_cast<unsigned char *>(noise.data()), 0);
    auto d = wexo::test::runOracle("djpeg -pnm " + wexo::test::shellQuote(dir.file("noise.jpg")) + " | head -c 20");
    EXPECT_EQ(d.out.substr(0, 13), "P6\n1920 1080\n");

    // Refusals of the request.
    EXPECT_EQ(zez::StubDrwSnapshot("nobody", 10, 10, "x.jpg"), ZEZ_ERR_UNKNOWN_DEVICE);
    // This id is known by now, so the zero width is what gets refused.
    EXPECT_EQ(zez::StubDrwSnapshot("noise", 0, 10, "x.jpg"), ZEZ_ERR_INVALID_ARG);
    EXPECT_EQ(zez::StubDrwSnapshot(nullptr, 10, 10, "x.jpg"), ZEZ_ERR_INVALID_ARG);
}
