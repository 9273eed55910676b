// wexo:sanitize
// JPEG snapshots read back by djpeg and ffmpeg, and JPEG pictures decoded
// against ffmpeg's decoding of the same file.
#include "modules/video_conversion/interface/jpeg.h"
#include "modules/video_conversion/interface/video_conversion.h"

#include "tests/support/test_support.h"
#include "tests/support/video_fakes.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>

using namespace ruvedor;
using wexo::test::readFile;
using wexo::test::shellQuote;
using wexo::test::TempDir;
using wexo::test::writeFile;
using wexo::test::BytePsnr;

namespace {

// The pointer borrows the string's storage, so the string must outlive it and keep its size while
// it is in use.
const uint8_t* bytes(const std::string& s) { return reinterpret_cast<const uint8_t*>(s.data()); }

// Builds an I420 picture as one block: Y, then U, then V, with no row padding. Slow sine waves
// keep neighbouring samples close, so lossy coding costs little PSNR.
std::string testPicture(int w, int h)
{
    std::string p(static_cast<size_t>(CalcBufferSize(kI420, w, h)), 0);
    // There is no clamping. Luma stays within 128 +/- 90, so 38 to 218, and chroma within 78 to
    // 178; a larger amplitude could leave the byte range and wrap.
    auto px = [](double v) { return static_cast<char>(static_cast<unsigned char>(static_cast<int>(v))); };
    for (int y = 0; y < h; y++)
        for (int x = 0; x < w; x++)
            p[static_cast<size_t>(y * w + x)] = px(128 + 90 * sin(x * 0.05) * cos(y * 0.04));
    // Chroma sides round up, so 71 x 51 has 36 x 26 chroma planes and takes 3621 + 2 * 936 = 5493
    // bytes.
    const int cw = (w + 1) / 2, ch = (h + 1) / 2;
    for (int y = 0; y < ch; y++)
        for (int x = 0; x < cw; x++) {
            p[static_cast<size_t>(w * h + y * cw + x)] = px(128 + 50 * sin(x * 0.07 + y * 0.03));
            p[static_cast<size_t>(w * h + cw * ch + y * cw + x)] = px(128 + 50 * cos(y * 0.06 - x * 0.04));
        }
    return p;
}


// The pixels of a binary PPM ("P6 w h 255\n"), or "" when the header is not that size.
std::string ppmPixels(const std::string& ppm, int w, int h)
{
    // The header is matched byte for byte, so a different layout or maximum value also gives "",
    // which the caller's size check then reports.
    const std::string head = "P6\n" + std::to_string(w) + " " + std::to_string(h) + "\n255\n";
    return ppm.compare(0, head.size(), head) == 0 ? ppm.substr(head.size()) : std::string();
}

} // namespace

// Works in two passes: the first encodes every size and collects the shell commands, the second
// compares the files that a single oracle run produced.
TEST(Jpeg, SnapshotsReadBackByDjpegAndDecodeLikeFfmpeg)
{
    TempDir dir;
    // 640 x 360 is not a multiple of 16 rows; 71 x 51 has odd sides.
    const std::pair<int, int> sizes[] = {{640, 360}, {71, 51}, {64, 48}};
    // With set -e a failing command ends the script; otherwise only the last command's exit code
    // would be seen.
    std::string script = "set -e; cd " + shellQuote(dir.path());
    for (auto [w, h] : sizes) {
        const std::string pic = testPicture(w, h), tag = std::to_string(w) + "x" + std::to_string(h);
        ASSERT_TRUE(writeFile(dir.file(tag + ".yuv"), pic));
        JpegEncoder encoder;
        ASSERT_EQ(encoder.SetFileName(dir.file(tag + ".jpg").c_str()), 0);
        RawImage image;
        image.width = static_cast<uint32_t>(w);
        image.height = static_cast<uint32_t>(h);
        image.buffer = const_cast<uint8_t*>(bytes(pic));
        image.length = image.size = static_cast<uint32_t>(pic.size());
        ASSERT_EQ(encoder.Encode(image), 0) << tag;
        // djpeg's RGB of the snapshot beside ffmpeg's RGB of the picture (video range,
        // as the engine's pictures are); ffmpeg's decoding of the file, narrowed to
        // video range, for the decoder.
        script += "; djpeg -ppm -outfile " + tag + ".ppm " + tag + ".jpg";
        script += "; ffmpeg -v error -y -nostdin -f rawvideo -pix_fmt yuv420p -s " + tag + " -i " + tag +
                  ".yuv -sws_flags bilinear+accurate_rnd+full_chroma_int -pix_fmt rgb24 -f image2 -c:v ppm " + tag +
                  "_ref.ppm";
        script += "; ffmpeg -v error -y -nostdin -i " + tag + ".jpg -sws_flags bilinear+accurate_rnd -pix_fmt yuv420p -f rawvideo " + tag + "_dec.yuv";
    }
    ASSERT_EQ(wexo::test::runOracle(script).exitCode, 0) << script;
    for (auto [w, h] : sizes) {
        const std::string tag = std::to_string(w) + "x" + std::to_string(h);
        SCOPED_TRACE(tag);
        const std::string mine = ppmPixels(readFile(dir.file(tag + ".ppm")), w, h);
        const std::string ref = ppmPixels(readFile(dir.file(tag + "_ref.ppm")), w, h);
        // Three bytes a pixel, so 71 x 51 needs 10863. Stops here if djpeg's header did not match,
        // before the PSNR is taken.
        ASSERT_EQ(mine.size(), static_cast<size_t>(w * h * 3));
        EXPECT_GE(BytePsnr(mine, ref), 38.0);   // 29 dB when stored unstretched

        const std::string jpg = readFile(dir.file(tag + ".jpg"));
        EncodedImage in;
        in.buffer = const_cast<uint8_t*>(bytes(jpg));
        in.length = in.size = static_cast<uint32_t>(jpg.size());
        in.timeStamp = 1234;
        RawImage out;
        // Must come from new[], because Decode swaps the buffer for a larger one and the test
        // releases the result with delete[]. Even the smallest picture, 64 x 48, needs 4608 bytes.
        out.buffer = new uint8_t[16];   // too small: replaced
        out.size = 16;
        ASSERT_EQ(JpegDecoder().Decode(in, out), 0);
        EXPECT_EQ(out.width, static_cast<uint32_t>(w));
        EXPECT_EQ(out.height, static_cast<uint32_t>(h));
        EXPECT_EQ(out.timeStamp, 1234u);
        EXPECT_EQ(out.length, static_cast<uint32_t>(CalcBufferSize(kI420, w, h)));
        // length counts the bytes of the picture and size the capacity, which may be larger; only
        // length bytes are compared below.
        EXPECT_GE(out.size, out.length);
        EXPECT_GE(BytePsnr(std::string(reinterpret_cast<char*>(out.buffer), out.length),
                       readFile(dir.file(tag + "_dec.yuv"))),
                  45.0);
        delete[] out.buffer;
    }
}

TEST(Jpeg, RefusalsAndCorruptInput)
{
    TempDir dir;
    JpegEncoder encoder;
    EXPECT_EQ(encoder.SetFileName(nullptr), -1);
    EXPECT_EQ(encoder.SetFileName(std::string(256, 'a').c_str()), -1);
    // 255 characters is the longest name accepted. Nothing is written under it, since the name is
    // replaced before the first Encode.
    EXPECT_EQ(encoder.SetFileName(std::string(255, 'a').c_str()), 0);
    const std::string pic = testPicture(32, 32);
    RawImage image;
    image.width = image.height = 32;
    image.buffer = const_cast<uint8_t*>(bytes(pic));
    image.length = image.size = static_cast<uint32_t>(pic.size());
    // A missing folder is not noticed when the name is set; it surfaces in Encode as -2, distinct
    // from the -1 for an unusable picture.
    ASSERT_EQ(encoder.SetFileName(dir.file("no/such/folder.jpg").c_str()), 0);
    EXPECT_EQ(encoder.Encode(image), -2);
    ASSERT_EQ(encoder.SetFileName(dir.file("a.jpg").c_str()), 0);
    // Each bad picture starts again from the good one, so a refusal can be put down to the single
    // field changed.
    RawImage bad = image;
    bad.size = 0;
    EXPECT_EQ(encoder.Encode(bad), -1);
    bad = image;
    // 32 x 32 needs 1024 + 2 * 256 = 1536 bytes, so this offers 1535.
    bad.size = image.size - 1;   // shorter than 32 x 32 needs
    EXPECT_EQ(encoder.Encode(bad), -1);
    bad = image;
    bad.width = 0;
    EXPECT_EQ(encoder.Encode(bad), -1);
    bad = image;
    bad.buffer = nullptr;
    EXPECT_EQ(encoder.Encode(bad), -1);
    // The same encoder still works after the refusals, and the file it writes is the source of the
    // damaged inputs below.
    ASSERT_EQ(encoder.Encode(image), 0);

    // Damaged pictures fail cleanly (run under the sanitizers too).
    const std::string jpg = readFile(dir.file("a.jpg"));
    ASSERT_GT(jpg.size(), 200u);
    std::string flipped = jpg;
    // Inverts every seventh byte from the middle on, leaving the first half and the last two
    // bytes, the end marker, intact.
    for (size_t i = jpg.size() / 2; i < jpg.size() - 2; i += 7)
        flipped[i] = static_cast<char>(~flipped[i]);
    std::string huge = jpg;
    for (size_t i = 0; i + 8 < huge.size(); i++)   // SOF0 claims 60000 x 60000
        if (static_cast<uint8_t>(huge[i]) == 0xFF && static_cast<uint8_t>(huge[i + 1]) == 0xC0) {
            // After the two marker bytes come a two-byte length and one precision byte, then
            // height at i + 5 and width at i + 7, high byte first; 0xEA60 is 60000. The loop bound
            // keeps i + 8 inside the string.
            huge[i + 5] = huge[i + 7] = '\xEA';
            huge[i + 6] = huge[i + 8] = '\x60';
            break;
        }
    // In order: no data, no JPEG signature, the start marker alone, a file cut to its first third,
    // and the oversized dimensions.
    const std::string cases[] = {"", "not a jpeg at all", jpg.substr(0, 2), jpg.substr(0, jpg.size() / 3), huge};
    for (const std::string& c : cases) {
        EncodedImage in;
        in.buffer = const_cast<uint8_t*>(bytes(c));
        in.length = static_cast<uint32_t>(c.size());
        RawImage out;
        EXPECT_NE(JpegDecoder().Decode(in, out), 0) << c.size();
        // Released after a failure too, in case Decode had already allocated; delete[] on a null
        // pointer does nothing.
        delete[] out.buffer;
    }
    // Bit errors inside the scan decode to some picture or fail, never crash.
    EncodedImage in;
    in.buffer = const_cast<uint8_t*>(bytes(flipped));
    in.length = static_cast<uint32_t>(flipped.size());
    RawImage out;
    JpegDecoder().Decode(in, out);
    delete[] out.buffer;
}
