// App-fed video through the media device: NV12 pixel buffers (packed, with a
// gap before the chroma plane, padded rows, padded luma rows only) and BGRA
// ones (padded or not) at the four rotations with and without mirror, held
// against libyuv's NV12ToI420 / ARGBToI420 and I420Rotate run directly on the
// same pictures and against ffmpeg on the same bytes; packed pictures in the
// framework's formats; and every refusal (short data, odd NV12, other
// formats, sizes, a buffer that does not lock).
// wexo:sanitize
#include "tests/public_api/media_device_fixture.h"
#include "tests/support/test_support.h"

#include <libyuv/convert.h>
#include <libyuv/rotate.h>

#include <random>

namespace media_device_test {

using wexo::platform::PixelBuffer;

// One frame as the capture callback saw it. The fields start at -1 and the size at 0, so a frame
// that never came cannot pass for a real one.
struct Delivered {
    std::string id;
    int face = -1, rotation = -1, angle = -1, width = 0, height = 0;
    std::vector<uint8_t> picture;
};

class VideoFile : public DeviceFixture {
protected:
    void SetUp() override
    {
        // The base fixture comes first, because it provides the device used below.
        DeviceFixture::SetUp();
        // The fixture's own address travels as the user pointer, since a lambda passed as a C
        // callback cannot capture anything.
        Zez_VideoCaptureAddCallback(this, [](void *user, const char *id, int face, int rotation, int angle, int *w,
                                             int *h, int, int, unsigned char *pic, ZezVideoCaptureEncoder *) {
            auto *self = static_cast<VideoFile *>(user);
            // The picture is copied while the callback runs. Its length is width x height x 3 / 2:
            // a full luma plane plus two chroma planes of a quarter each.
            Delivered d{id, face, rotation, angle, *w, *h,
                        std::vector<uint8_t>(pic, pic + size_t(*w) * size_t(*h) * 3 / 2)};
            std::lock_guard<std::mutex> l(self->mu);
            self->got.push_back(std::move(d));
        });
        // Capture starts after the callback is registered, so no frame can slip past it.
        ASSERT_EQ(device->startVideoFile(), 0);
    }
    void TearDown() override
    {
        // The callback is removed before the base fixture goes down, because it writes into
        // members of this object.
        Zez_VideoCaptureRemoveCallback(this);
        DeviceFixture::TearDown();
    }
    // The one frame delivered since the last call.
    Delivered take()
    {
        std::lock_guard<std::mutex> l(mu);
        Delivered d;
        // Exactly one frame is accepted. With none or several the default Delivered is returned,
        // whose -1 fields fail the caller's checks. The list is emptied either way, so one bad
        // step does not spoil the next.
        if (got.size() == 1)
            d = got[0];
        got.clear();
        return d;
    }
    size_t deliveredCount()
    {
        std::lock_guard<std::mutex> l(mu);
        return got.size();
    }

    // Guards the list below, which the callback fills and the tests read.
    std::mutex mu;
    std::vector<Delivered> got;
};

std::vector<uint8_t> randomBytes(size_t n, unsigned seed)
{
    // The fixed seed gives the same bytes on each run, so a failure can be repeated.
    std::mt19937 rng(seed);
    std::vector<uint8_t> v(n);
    for (auto &b : v)
        b = static_cast<uint8_t>(rng());
    return v;
}

// A smooth BGRA picture (ffmpeg's and libyuv's chroma averaging then agree closely).
std::vector<uint8_t> gradientBgra(int w, int h)
{
    std::vector<uint8_t> v(size_t(w) * h * 4);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            uint8_t *p = &v[(size_t(y) * w + x) * 4];
            // Bytes lie in the order B, G, R, A. At 70 x 38 no channel wraps: blue reaches 40 + 2
            // x 69 = 178, green falls to 200 - 3 x 37 = 89, and red reaches 60 + 69 + 37 = 166. A
            // wrap would put a hard edge into the smooth picture.
            p[0] = static_cast<uint8_t>(40 + 2 * x);
            p[1] = static_cast<uint8_t>(200 - 3 * y);
            p[2] = static_cast<uint8_t>(60 + x + y);
            p[3] = 255;
        }
    return v;
}

// Packed I420 to packed NV12.
std::vector<uint8_t> nv12Of(const std::vector<uint8_t> &i420, int w, int h)
{
    // Luma is the same in both layouts; just the chroma changes, from two planes to alternating U
    // and V bytes. Width and height must be even: 70 x 38 gives 2660 luma bytes and 35 x 19 = 665
    // pairs.
    std::vector<uint8_t> nv(i420.begin(), i420.begin() + w * h);
    const uint8_t *u = i420.data() + w * h, *v = u + (w / 2) * (h / 2);
    for (int i = 0; i < (w / 2) * (h / 2); ++i) {
        nv.push_back(u[i]);
        nv.push_back(v[i]);
    }
    return nv;
}

// libyuv run directly: the top-left whole blocks converted, then turned.
std::vector<uint8_t> libyuvOracle(bool bgra, const std::vector<uint8_t> &src, int w, int h, int angle)
{
    // Clearing the low three bits rounds down to a multiple of 8, so 70 x 38 becomes 64 x 32.
    const int cw = w & ~7, ch = h & ~7;
    std::vector<uint8_t> flat(size_t(cw) * ch * 3 / 2), out(flat.size());
    // The three planes share one buffer: at 64 x 32, U starts at byte 2048 and V at 2560.
    uint8_t *y = flat.data(), *u = y + cw * ch, *v = u + cw * ch / 4;
    // The source strides stay those of the full picture while the size is the cropped one, which
    // drops the right and bottom edges. What libyuv calls ARGB is B, G, R, A in memory, so it fits
    // the BGRA source.
    if (bgra)
        libyuv::ARGBToI420(src.data(), 4 * w, y, cw, u, cw / 2, v, cw / 2, cw, ch);
    else
        libyuv::NV12ToI420(src.data(), w, src.data() + w * h, w, y, cw, u, cw / 2, v, cw / 2, cw, ch);
    // A quarter turn swaps width and height, and the output strides must follow the new width: 64
    // x 32 becomes 32 x 64.
    const bool swap = angle == 90 || angle == 270;
    const int ow = swap ? ch : cw, oh = swap ? cw : ch;
    uint8_t *oy = out.data(), *ou = oy + ow * oh, *ov = ou + ow * oh / 4;
    // libyuv's rotation values equal the degrees, so the angle can be cast.
    libyuv::I420Rotate(y, cw, u, cw / 2, v, cw / 2, oy, ow, ou, ow / 2, ov, ow / 2, cw, ch,
                       static_cast<libyuv::RotationMode>(angle));
    return out;
}

// ffmpeg on the same bytes: the same crop, then transpose for the turn.
std::string ffmpegOracle(bool bgra, const std::vector<uint8_t> &src, int w, int h, int angle)
{
    const char *turn = angle == 90 ? ",transpose=clock" : angle == 180 ? ",hflip,vflip" : angle == 270 ? ",transpose=cclock" : "";
    // The picture goes in and out through pipes as raw bytes, hence the explicit format and size.
    // The crop comes before the turn; after it, a different edge would be cut off.
    const std::string cmd = "ffmpeg -v error -f rawvideo -pix_fmt " + std::string(bgra ? "bgra" : "nv12") + " -s " +
                            std::to_string(w) + "x" + std::to_string(h) + " -i - -vf crop=" +
                            std::to_string(w & ~7) + ":" + std::to_string(h & ~7) + ":0:0" + turn +
                            " -sws_flags accurate_rnd -f rawvideo -pix_fmt yuv420p -";
    auto r = wexo::test::runOracle(cmd, std::string(src.begin(), src.end()));
    // A failed run gives an empty text, whose size cannot match a picture, so maxDiff reports it
    // as 999.
    return r.exitCode == 0 ? r.out : std::string();
}

int maxDiff(const std::vector<uint8_t> &a, const std::string &b)
{
    // 999 lies above the largest possible byte difference, 255, so a size mismatch fails any
    // tolerance.
    if (a.size() != b.size())
        return 999;
    int worst = 0;
    // Plain char may be signed, so each byte goes through uint8_t first; otherwise 200 could be
    // read as -56.
    for (size_t i = 0; i < a.size(); ++i)
        worst = std::max(worst, std::abs(int(a[i]) - int(uint8_t(b[i]))));
    return worst;
}

TEST_F(VideoFile, PixelBuffersAgainstLibyuvAndFfmpeg)
{
    const bool haveFfmpeg = wexo::test::haveProgram("ffmpeg");
    const int W = 70, H = 38; // cut to 64 x 32
    const auto i420 = randomBytes(size_t(W) * H * 3 / 2, 7);
    const auto nv12 = nv12Of(i420, W, H);
    const auto bgra = gradientBgra(W, H);
    // The layouts differ in where the rows and planes lie in memory, not in the picture. For BGRA
    // just lumaPad is used.
    struct Layout {
        const char *name;
        bool bgra;
        int lumaPad, chromaPad, gap;
    } layouts[] = {
        {"NV12 packed", false, 0, 0, 0},     {"NV12 same stride", false, 0, 0, 48},
        {"NV12 padded", false, 24, 24, 16},  {"NV12 padded luma", false, 8, 0, 0},
        {"NV12 padded chroma", false, 0, 10, 0}, {"BGRA", true, 0, 0, 0},
        {"BGRA padded", true, 12, 0, 0},
    };
    for (int angle : {0, 90, 180, 270}) {
        // The index is the layout's bgra flag: 0 for NV12, 1 for BGRA. One run per angle serves
        // all layouts, because padding does not change the expected picture.
        const std::string viaFfmpeg[2] = {haveFfmpeg ? ffmpegOracle(false, nv12, W, H, angle) : "",
                                          haveFfmpeg ? ffmpegOracle(true, bgra, W, H, angle) : ""};
        for (auto &l : layouts) {
            auto pb = l.bgra ? PixelBuffer::fromBGRA(bgra.data(), W, H, l.lumaPad)
                             : PixelBuffer::fromI420(i420.data(), W, H, wexo::platform::kPixel420f, l.lumaPad,
                                                     l.chromaPad, l.gap);
            // The expected picture is built from the packed source, so padding bytes that leaked
            // into the output would show as a difference.
            const auto want = libyuvOracle(l.bgra, l.bgra ? bgra : nv12, W, H, angle);
            for (int mirror : {0, 1}) {
                SCOPED_TRACE(std::string(l.name) + " angle " + std::to_string(angle) + " mirror " +
                             std::to_string(mirror));
                ASSERT_EQ(device->setVideoFileFrame(pb.get(), angle, mirror), 0);
                const Delivered d = take();
                EXPECT_EQ(d.id, device->videoFileId());
                // Mirroring is passed on as the face value and leaves the pixels alone: both
                // mirror settings are held against the same picture.
                EXPECT_EQ(d.face, mirror);
                // The reported turn is 360 minus the requested one, so 90 is reported as 270 and 0
                // as 360, not as 0.
                EXPECT_EQ(d.rotation, 360 - angle);
                EXPECT_EQ(d.angle, 360 - angle);
                const bool swap = angle % 180 != 0;
                EXPECT_EQ(std::make_pair(d.width, d.height), swap ? std::make_pair(32, 64) : std::make_pair(64, 32));
                EXPECT_TRUE(d.picture == want);
                if (haveFfmpeg) {
                    // NV12 must match byte for byte, since cropping and turning just move samples.
                    // BGRA goes through colour arithmetic, where the two libraries may round
                    // differently, so a difference of 2 is allowed.
                    EXPECT_LE(maxDiff(d.picture, viaFfmpeg[l.bgra]), l.bgra ? 2 : 0);
                }
            }
        }
    }
}

TEST_F(VideoFile, PixelBufferRefusals)
{
    // Sized for 72 x 40, the largest picture below.
    const auto i420 = randomBytes(72 * 40 * 3 / 2, 3);
    // Every refusal returns 7, but not all are reported: logs tells whether a line is expected.
    // The other formats are turned away silently.
    struct {
        std::shared_ptr<PixelBuffer> pb;
        bool logs;
    } cases[] = {
        {PixelBuffer::fromI420(i420.data(), 71, 40, wexo::platform::kPixel420v, 0, 0), true}, // odd NV12
        {PixelBuffer::fromI420(i420.data(), 72, 39, wexo::platform::kPixel420v, 3, 0), true},
        {PixelBuffer::fromI420(i420.data(), 72, 40, wexo::platform::kPixel2vuy, 0, 0), false}, // other formats
        {PixelBuffer::fromI420(i420.data(), 72, 40, wexo::platform::kPixelYuvs, 0, 0), false},
        {PixelBuffer::fromI420(i420.data(), 4, 4, wexo::platform::kPixel420v, 0, 0), true}, // no whole block
    };
    for (auto &c : cases) {
        log->clear();
        EXPECT_EQ(device->setVideoFileFrame(c.pb.get(), 0, 0), 7) << c.pb->width() << "x" << c.pb->height();
        EXPECT_EQ(log->lines().empty(), !c.logs);
    }
    log->clear();
    // A buffer that refuses its lock and a null buffer end in the same message, hence the count of
    // 2.
    auto locked = PixelBuffer::fromI420(i420.data(), 72, 40, wexo::platform::kPixel420v, 0, 0);
    locked->failLock = true;
    EXPECT_EQ(device->setVideoFileFrame(locked.get(), 0, 0), 7);
    EXPECT_EQ(device->setVideoFileFrame(nullptr, 0, 0), 7);
    EXPECT_EQ(log->count("WexoLogError-(null):WexoMediaDevice CVPixelBufferLockBaseAddress failed"), 2u);
    auto good = PixelBuffer::fromI420(i420.data(), 72, 40, wexo::platform::kPixel420v, 0, 0);
    // This buffer itself is fine, so the angle is the reason for the refusal, and it surfaces as a
    // failed conversion.
    EXPECT_EQ(device->setVideoFileFrame(good.get(), 45, 0), 7); // not a quarter turn
    EXPECT_EQ(log->count("WexoLogError-(null):WexoMediaDevice Zez_ConvertToI420 failed"), 1u);
    EXPECT_EQ(deliveredCount(), 0u);
    // Buffers come back unlocked, also after a refusal.
    EXPECT_EQ(good->baseAddress(), nullptr);

    // The same buffer is sent with a valid angle after the stop, so the stopped capture is what
    // refuses it.
    device->stopVideoFile();
    EXPECT_EQ(device->setVideoFileFrame(good.get(), 0, 0), 7);
    EXPECT_EQ(log->count("WexoLogError-(null):WexoMediaDevice video file capture is not turned on"), 1u);
    EXPECT_EQ(deliveredCount(), 0u);
}

TEST_F(VideoFile, PackedFramesAndTheirChecks)
{
    // I420 of an odd size: the top-left whole blocks (16 x 12 of 17 x 13).
    const auto odd = randomBytes(17 * 13 + 2 * 9 * 7, 11);
    // Chroma planes of an odd size are rounded up: 17 x 13 luma bytes plus two planes of 9 x 7
    // make 347. The height is cut to 12 here, not to a multiple of 8 as for the pixel buffers
    // above.
    ASSERT_EQ(device->setVideoFileFrame(odd.data(), odd.size(), ZEZ_FMT_I420, 17, 13), 0);
    Delivered d = take();
    EXPECT_EQ(std::make_pair(d.width, d.height), std::make_pair(16, 12));
    EXPECT_EQ(std::make_tuple(d.face, d.rotation, d.angle), std::make_tuple(0, 0, 0));
    // The expected picture is cut out by hand: 12 luma rows of 16 bytes, each starting 17 bytes
    // after the one before.
    std::vector<uint8_t> want;
    for (int r = 0; r < 12; ++r)
        want.insert(want.end(), odd.begin() + r * 17, odd.begin() + r * 17 + 16);
    for (int plane = 0; plane < 2; ++plane)
        for (int r = 0; r < 6; ++r) {
            // 63 is the size of one 9 x 7 chroma plane. From each plane the first 6 of 7 rows and
            // 8 of 9 columns are kept.
            auto row = odd.begin() + 17 * 13 + plane * 63 + r * 9;
            want.insert(want.end(), row, row + 8);
        }
    EXPECT_TRUE(d.picture == want);

    // YUY2 against libyuv's own converter.
    const auto yuy2 = randomBytes(40 * 16 * 2, 5);
    ASSERT_EQ(device->setVideoFileFrame(yuy2.data(), yuy2.size(), ZEZ_FMT_YUY2, 40, 16), 0);
    d = take();
    std::vector<uint8_t> ref(40 * 16 * 3 / 2);
    // YUY2 holds two bytes per pixel, so a row of 40 takes 80. In the result U starts at 40 x 16 =
    // 640 and V at 640 + 20 x 8 = 800.
    libyuv::YUY2ToI420(yuy2.data(), 80, ref.data(), 40, ref.data() + 640, 20, ref.data() + 800, 20, 40, 16);
    EXPECT_TRUE(d.picture == ref);

    // JPEG needs its length: a picture ffmpeg wrote decodes to its size.
    if (wexo::test::haveProgram("ffmpeg")) {
        // Compressed bytes have no length that follows from the picture size, so the real output
        // length is passed along with the declared 64 x 48.
        auto r = wexo::test::runOracle("ffmpeg -v error -f lavfi -i testsrc2=size=64x48 -frames:v 1 -pix_fmt yuvj420p "
                                       "-f mjpeg -");
        ASSERT_EQ(r.exitCode, 0);
        ASSERT_EQ(device->setVideoFileFrame(r.out.data(), r.out.size(), ZEZ_FMT_MJPG, 64, 48), 0);
        d = take();
        EXPECT_EQ(std::make_pair(d.width, d.height), std::make_pair(64, 48));
        // Its size must be the one given.
        EXPECT_EQ(device->setVideoFileFrame(r.out.data(), r.out.size(), ZEZ_FMT_MJPG, 32, 48), 7);
    }

    // Refusals: short data, unknown formats, sizes, a picture with no whole block.
    const std::vector<uint8_t> big(64 * 48 * 4, 1);
    // The first rows are each one byte short of what their format needs: I420 at 64 x 48 takes
    // 4608 bytes and gets 4607. The buffer really holds 64 x 48 x 4 bytes, so it is the stated
    // length that is tested.
    struct {
        size_t length;
        int64_t format;
        int w, h;
    } refused[] = {
        {64 * 48 * 3 / 2 - 1, ZEZ_FMT_I420, 64, 48}, {64 * 48 * 4 - 1, ZEZ_FMT_ARGB, 64, 48},
        {64 * 48 * 3 - 1, ZEZ_FMT_RGB24, 64, 48},    {64 * 48 * 2 - 1, ZEZ_FMT_UYVY, 64, 48},
        {0, ZEZ_FMT_MJPG, 64, 48},                   {big.size(), 0, 64, 48},
        {big.size(), 16, 64, 48},                    {big.size(), -1, 64, 48},
        {big.size(), ZEZ_FMT_I420, 0, 48},           {big.size(), ZEZ_FMT_I420, 64, -2},
        {big.size(), ZEZ_FMT_I420, 16385, 1},        {big.size(), ZEZ_FMT_ARGB, 30000, 30000}, // 4wh beyond 32 bits
        {big.size(), ZEZ_FMT_I420, 4, 4},
    };
    for (auto &c : refused)
        EXPECT_EQ(device->setVideoFileFrame(big.data(), c.length, c.format, c.w, c.h), 7)
            << c.format << " " << c.w << "x" << c.h << " " << c.length;
    // The stated length would be enough for 8 x 4, so the null pointer is what is refused.
    EXPECT_EQ(device->setVideoFileFrame(nullptr, 100, ZEZ_FMT_I420, 8, 4), 7);
    // None of the refusals handed on a frame, not even a partial one.
    EXPECT_EQ(deliveredCount(), 0u);
    // 8 x 4 needs exactly 48 bytes, so this also shows that a length equal to the need is
    // accepted.
    EXPECT_EQ(device->setVideoFileFrame(big.data(), 8 * 4 * 3 / 2, ZEZ_FMT_I420, 8, 4), 0); // the least there is
}

} // namespace media_device_test
