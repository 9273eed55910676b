// wexo:sanitize
#include "tests/zez/zez_test_util.h"

#include <string.h>

#include <random>
#include <string>
#include <vector>

#include "tests/support/test_support.h"

using zeztest::ZezTest;

namespace {

class ZezEffect : public ZezTest {
protected:
    void SetUp() override
    {
        ZezTest::SetUp();
        Zez_VideoSetListener(zeztest::videoHook);
    }
    // Sets both globals the effects read. The type is a set of bits, so 2 | 4 | 128 asks for three
    // effects at once.
    void setEffect(int type, const char *json)
    {
        zez::g_videoCaptureEffectType.store(type);
        zez::setVideoCaptureEffectJson(json);
    }
    // Effects change the picture in place; working on a copy lets a test compare the result with
    // what it passed in. Face 1 is the front camera, 2 the back, and 0 goes with the screen ids.
    std::vector<unsigned char> run(std::vector<unsigned char> pic, int w, int h, int face = 2, const char *id = "cam")
    {
        zez::runCaptureEffects(id, face, w, h, pic.data());
        return pic;
    }
    // Luma from 100 to 139 over flat chroma; the fixed seed gives the same picture on each run.
    static std::vector<unsigned char> noise(int w, int h, unsigned seed = 1)
    {
        std::vector<unsigned char> p(static_cast<size_t>(w * h * 3 / 2), 128);
        std::mt19937 rng(seed);
        for (int i = 0; i < w * h; i++)
            p[static_cast<size_t>(i)] = static_cast<unsigned char>(100 + rng() % 40);
        return p;
    }
    int count33()
    {
        int n = 0;
        for (auto &e : videoEvents())
            n += e.code == 33;
        return n;
    }
};

// A flat JPEG picture of the given luma.
bool writeJpeg(const std::string &path, int w, int h, int luma)
{
    std::vector<unsigned char> pic(static_cast<size_t>(w * h * 3 / 2), 100);
    std::fill(pic.begin(), pic.begin() + w * h, static_cast<unsigned char>(luma));
    std::vector<unsigned char> jpg(pic.size());
    // A buffer of the I420 size is enough for a flat picture. The result is the byte count, and
    // testing it first keeps a failure from forming a bad range below.
    int n = Zez_ConvertFromI420(jpg.data(), 12, pic.data(), w, h);
    return n > 0 && wexo::test::writeFile(path, std::string(jpg.begin(), jpg.begin() + n));
}

// Mean of the squares less the square of the mean, over half-open ranges; an empty range would
// divide by zero.
double variance(const std::vector<unsigned char> &p, int w, int x0, int x1, int y0, int y1)
{
    double s = 0, s2 = 0;
    int n = 0;
    for (int y = y0; y < y1; y++)
        for (int x = x0; x < x1; x++) {
            double v = p[static_cast<size_t>(y * w + x)];
            s += v;
            s2 += v * v;
            n++;
        }
    return s2 / n - (s / n) * (s / n);
}

} // namespace

TEST_F(ZezEffect, DenoiseOnlyFrontCameraPicturesOfSevenOrMore)
{
    setEffect(8, "");
    auto pic = noise(32, 32);
    EXPECT_EQ(run(pic, 32, 32, 2), pic); // back camera
    // One column short of seven, so even the front camera leaves it alone.
    auto narrow = noise(6, 100);
    EXPECT_EQ(run(narrow, 6, 100, 1), narrow);
    auto out = run(pic, 32, 32, 1);
    // The window from 3 to 28 keeps clear of the border, where unfiltered pixels would hide part
    // of the drop.
    EXPECT_LT(variance(out, 32, 3, 29, 3, 29), variance(pic, 32, 3, 29, 3, 29) / 2);
    for (int x = 0; x < 32; x++) { // the border rows stay as they were
        EXPECT_EQ(out[static_cast<size_t>(x)], pic[static_cast<size_t>(x)]);
        EXPECT_EQ(out[static_cast<size_t>(31 * 32 + x)], pic[static_cast<size_t>(31 * 32 + x)]);
    }
    // A flat picture stays flat: the weights sum to one.
    std::vector<unsigned char> flat(32 * 32 * 3 / 2, 77);
    EXPECT_EQ(run(flat, 32, 32, 1), flat);
}

TEST_F(ZezEffect, BrightnessGainTable)
{
    // Gains are in 1/1024: 1164 takes 100 to 113, 2024 takes it to 197, and 200 * 2024 >> 10 = 395
    // is cut to 255. A value of the wrong type gives the 1164 gain, while 101 is out of range and
    // leaves the picture as it is.
    struct {
        const char *json;
        int in, out;
    } cases[] = {
        {"", 100, (100 * 1164) >> 10},
        {"{\"brightnessSet\":100}", 100, (100 * 2024) >> 10},
        {"{\"brightnessSet\":100}", 200, 255},
        {"{\"brightnessSet\":101}", 100, 100},
        {"{\"brightnessSet\":\"80\"}", 100, (100 * 1164) >> 10},
        {"[1]", 100, (100 * 1164) >> 10},
        {"{\"brightnessSet\":0}", 100, (100 * 24) >> 10},
    };
    for (auto &c : cases) {
        setEffect(2, c.json);
        std::vector<unsigned char> pic(16 * 16 * 3 / 2, static_cast<unsigned char>(c.in));
        auto out = run(pic, 16, 16);
        EXPECT_EQ(out[0], c.out) << c.json << " " << c.in;
        EXPECT_EQ(out[16 * 16], c.in); // chroma untouched
    }
    setEffect(2, "");
    std::vector<unsigned char> odd(15 * 15 * 3 / 2, 100); // 225 pixels: not a multiple of 4
    EXPECT_EQ(run(odd, 15, 15), odd);
    EXPECT_FALSE(logsWith("brightnessSet invalid for GammaCorrection").empty());
    EXPECT_FALSE(logsWith("json invalid for GammaCorrection").empty());
}

TEST_F(ZezEffect, ContrastStretchAndBrightnessReports)
{
    setEffect(4, "");
    std::vector<unsigned char> flat(32 * 32 * 3 / 2, 128);
    EXPECT_EQ(run(flat, 32, 32)[0], 128);
    // A ramp spreads out: dark values go darker, the mean stays, nothing above 230.
    std::vector<unsigned char> ramp(64 * 64 * 3 / 2, 128);
    // Luma runs from 60 to 186 and repeats in each row of 64, so one row is enough to see below
    // that the order of the values is kept.
    for (int i = 0; i < 64 * 64; i++)
        ramp[static_cast<size_t>(i)] = static_cast<unsigned char>(60 + (i % 64) * 2);
    auto out = run(ramp, 64, 64);
    EXPECT_LT(out[0], 60);
    EXPECT_LE(*std::max_element(out.begin(), out.begin() + 64 * 64), 230);
    for (int i = 1; i < 64; i++)
        EXPECT_LE(out[static_cast<size_t>(i - 1)], out[static_cast<size_t>(i)]);

    setEffect(128, "");
    std::vector<unsigned char> pic(32 * 32 * 3 / 2, 3);
    run(pic, 32, 32); // 3 is within 5 of the start value 0
    EXPECT_EQ(count33(), 0);
    // The new value is reported once. After that 104 is just 4 away from 100 and stays quiet,
    // while 94 is 6 away and brings the second event.
    std::fill(pic.begin(), pic.end(), 100);
    run(pic, 32, 32);
    run(pic, 32, 32);
    std::fill(pic.begin(), pic.end(), 104);
    run(pic, 32, 32);
    EXPECT_EQ(count33(), 1);
    std::fill(pic.begin(), pic.end(), 94);
    run(pic, 32, 32);
    ASSERT_EQ(count33(), 2);
    EXPECT_EQ(videoEvents().back().json, "{\"Capture\":\"cam\",\"Exposure\":-1,\"Brightness\":94,\"Backlot\":0}");
    // Screen pictures get no effect.
    setEffect(2 | 4 | 128, "");
    EXPECT_EQ(run(ramp, 64, 64, 0, "window_capture_id1"), ramp);
}

TEST_F(ZezEffect, BackgroundLearnedThenReplaced)
{
    wexo::test::TempDir dir;
    std::string jpg = dir.file("bg.jpg");
    ASSERT_TRUE(writeJpeg(jpg, 64, 48, 60));
    std::string json = "{\"image\":\"" + jpg + "\",\"width\":64,\"height\":48}";
    setEffect(16, json.c_str());
    std::vector<unsigned char> room(64 * 48 * 3 / 2, 90);
    // The first picture has nothing to be compared with, so 51 runs make 50 stable ones.
    for (int i = 0; i < 51; i++)
        EXPECT_EQ(run(room, 64, 48), room);
    EXPECT_EQ(count33(), 0);
    EXPECT_EQ(run(room, 64, 48), room); // the 51st stable picture ends the learning
    EXPECT_EQ(count33(), 1);
    // From this 53rd run on the learned room is replaced; the run before still returned it
    // untouched.
    auto out = run(room, 64, 48);
    // Rows 0 and 1 stay; below them the background picture shows (a dark green of
    // luma about 60: the file's full range back in video range, 52 if read as it is).
    EXPECT_EQ(out[0], 90);
    EXPECT_NEAR(out[static_cast<size_t>(10 * 64 + 10)], 60, 4);
    EXPECT_EQ(count33(), 1);
    // A screen picture drops what was learned; learning starts again (from the old counter).
    run(room, 64, 48, 0, "Screen_Capture2");
    // Were the learned background kept, this picture would show the image, as the one above did.
    EXPECT_EQ(run(room, 64, 48), room);
}

TEST_F(ZezEffect, BackgroundImageOfTheWrongSizeIsRefused)
{
    wexo::test::TempDir dir;
    std::string jpg = dir.file("bg.jpg");
    ASSERT_TRUE(writeJpeg(jpg, 80, 48, 235));
    std::string json = "{\"image\":\"" + jpg + "\",\"width\":64,\"height\":48}"; // declared smaller than it is
    setEffect(16, json.c_str());
    std::vector<unsigned char> room(64 * 48 * 3 / 2, 90);
    // 52 runs to finish learning and one more with the effect active.
    for (int i = 0; i < 53; i++)
        run(room, 64, 48);
    EXPECT_FALSE(logsWith("refused: 80x48 declared 64x48").empty());
    auto out = run(room, 64, 48);
    EXPECT_EQ(out[static_cast<size_t>(10 * 64 + 10)], 0); // the background stayed empty
    // An image that is not a string, a width that is not a number, and a file that does not exist;
    // the reset in the loop makes each one start learning anew.
    for (const char *bad : {"{\"image\":1,\"width\":64,\"height\":48}", "{\"image\":\"x\",\"width\":\"64\"}",
                            "{\"image\":\"/nonexistent.jpg\",\"width\":640,\"height\":1440}"}) {
        zez::effectsResetForTest();
        setEffect(16, bad);
        for (int i = 0; i < 52; i++)
            run(room, 64, 48);
    }
    EXPECT_FALSE(logsWith("jpg name invalid").empty());
    EXPECT_FALSE(logsWith("jpgWidth invalid").empty());
}
