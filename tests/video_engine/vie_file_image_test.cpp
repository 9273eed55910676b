// wexo:sanitize
// Snapshots, pictures and image files: a renderer's snapshot opened by djpeg
// and compared with the last rendered frame, raw snapshots byte for byte, a
// camera at 90 degrees against NumPy's rotation, ConvertImage against ffmpeg
// round trips, start and time-out images on a fake clock, and each refusal.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include <condition_variable>
#include <cstring>
#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "platform/clock/mono_clock.h"
#include "system_wrappers/interface/tick_util.h"
#include "tests/modules/audio_processing/trace_lines.h"
#include "tests/support/test_support.h"
#include "tests/support/video_fakes.h"
#include "tests/video_engine/vie_engine_fixture.h"
#include "video_engine/include/vie_errors.h"
#include "video_engine/include/vie_file.h"
#include "video_engine/include/vie_render.h"
#include "video_engine/vie_capturer.h"
#include "video_engine/vie_file_image.h"
#include "video_engine/vie_input_manager.h"

namespace vie_file_image_test {

using namespace ruvedor;
using wexo::test::BytePsnr;
using wexo::test::readFile;
using wexo::test::runOracle;
using wexo::test::shellQuote;
using wexo::test::SyntheticI420;
using wexo::test::TempDir;
using wexo::test::writeFile;
using wexo::test::apm::TraceLines;
using wexo::test::vie::Engine;

// Keeps every frame it is given (I420).
class Sink : public ExternalRenderer {
public:
    // The size is accepted and dropped: frames holds bare bytes, so a test has to know width and
    // height from the picture it fed.
    int FrameSizeChange(unsigned int, unsigned int, unsigned int) override { return 0; }
    // Copies the bytes under the lock, so a stored frame does not depend on the caller's buffer
    // once this returns. The notify wakes a test waiting in WaitFor.
    int DeliverRawFrame(unsigned char* buffer, int size, unsigned int ts, int64_t) override
    {
        std::lock_guard<std::mutex> l(m);
        frames.emplace_back(reinterpret_cast<char*>(buffer), static_cast<size_t>(size));
        stamps.push_back(ts);
        cv.notify_all();
        return 0;
    }
    // WaitUntil is given m and cv, so a predicate reads frames directly. Count() locks the same
    // non-recursive mutex and does not belong inside a predicate.
    bool WaitFor(std::function<bool()> pred) { return wexo::test::WaitUntil(m, cv, pred); }
    size_t Count()
    {
        std::lock_guard<std::mutex> l(m);
        return frames.size();
    }
    // Guards frames and stamps. The members are public, so a test that reads them outside WaitFor
    // takes this lock itself.
    std::mutex m;
    std::condition_variable cv;
    std::vector<std::string> frames;
    // Grows in step with frames: stamps[i] is the timestamp that came with frames[i].
    std::vector<uint32_t> stamps;
};

// The render interface is taken after the Engine base has made the engine. It is released in this
// destructor, which runs before ~Engine releases the other interfaces and deletes the engine.
struct ImageEngine : Engine {
    ViERender* render = ViERender::GetInterface(engine);
    ~ImageEngine() { render->Release(); }
    int LastError() { return base->LastError(); }
};

std::string AsString(const std::vector<uint8_t>& v) { return std::string(v.begin(), v.end()); }

// The picture borrows the vector's storage without a copy, so pixels must stay alive and must not
// be resized while the picture is in use. For I420 at 32x24 the size is 32 * 24 * 3 / 2 = 1152
// bytes. Type 0 is also what the engine's own snapshots carry.
ViEPicture PictureOf(std::vector<uint8_t>& pixels, unsigned w, unsigned h)
{
    ViEPicture p;
    p.data = pixels.data();
    p.size = static_cast<unsigned>(pixels.size());
    p.width = w;
    p.height = h;
    p.type = 0;
    return p;
}

// Hands a decoded picture to the channel as the decoder does.
void Decoded(Engine& e, int channel, const std::vector<uint8_t>& pixels, int w, int h, int64_t render_ms)
{
    VideoFrame f;
    // Room has to be made before the memcpy writes through f.buffer; the length in use is set
    // separately below.
    f.VerifyAndAllocate(static_cast<uint32_t>(pixels.size()));
    std::memcpy(f.buffer, pixels.data(), pixels.size());
    f.length = static_cast<uint32_t>(pixels.size());
    f.width = static_cast<uint32_t>(w);
    f.height = static_cast<uint32_t>(h);
    f.renderTimeMs = render_ms;
    // Milliseconds become ticks of the 90 kHz video clock: 500000 ms gives 45000000. The cast
    // keeps the low 32 bits, so the stamp wraps about every 13 hours of clock time.
    f.timeStamp = static_cast<uint32_t>(render_ms * 90);
    // The channel pointer is used without a check, so the id must be that of an existing channel.
    // The frame is handed over while the manager's accessor is held.
    e.WithChannel(channel, [&](ViEChannel* c, ViEEncoder*) { c->FrameToRender(f); });
}

TEST(ViEFileImage, RenderSnapshotsInEachFormat)
{
    ImageEngine e;
    const int channel = e.Channel();
    Sink sink;
    ASSERT_EQ(e.render->AddRenderer(channel, kVideoI420, &sink), 0);
    ASSERT_EQ(e.render->StartRender(channel), 0);
    constexpr int w = 176, h = 144;
    // 176 * 144 * 3 / 2 = 38016 bytes: the luma plane first, then the two quarter-size chroma
    // planes.
    const auto pixels = SyntheticI420(w, h, 4);
    // Stamped with the present time rather than a later one, so the renderer has no reason to hold
    // the frame back.
    Decoded(e, channel, pixels, w, h, TickTime::MillisecondTimestamp());
    ASSERT_TRUE(sink.WaitFor([&] { return !sink.frames.empty(); }));

    TempDir dir;
    ViESharedData& shared = e.shared();
    // The stream records its last frame after the callback: poll for it.
    ASSERT_TRUE(wexo::test::waitFor(
        [&] { return ViEFileImage::GetRenderSnapshot(shared, channel, dir.file("s.yuv").c_str(), kImageI420File) == 0; }));
    // The channel's decoded-picture processing ran: compare with what was rendered.
    const std::string rendered = [&] {
        // The render callback may still append to frames from another thread, so the last frame is
        // copied out under the sink's lock.
        std::lock_guard<std::mutex> l(sink.m);
        return sink.frames.back();
    }();
    // Comparing with == inside EXPECT_TRUE keeps a mismatch from printing 38016 raw bytes into the
    // test log.
    EXPECT_TRUE(readFile(dir.file("s.yuv")) == rendered);

    ASSERT_EQ(ViEFileImage::GetRenderSnapshot(shared, channel, dir.file("s.jpg").c_str(), kImageJpegFile), 0);
    const auto luma = runOracle("djpeg -grayscale -pnm " + shellQuote(dir.file("s.jpg")));
    ASSERT_EQ(luma.exitCode, 0);
    // A binary greymap opens with its type, its size and its largest value, 15 bytes here. They
    // are checked first and then cut off, so that the rest lines up with the luma plane byte for
    // byte.
    const std::string header = "P5\n176 144\n255\n";
    ASSERT_EQ(luma.out.substr(0, header.size()), header);
    // The JPEG holds full range: the rendered (video range) luma stretched.
    std::string full = rendered.substr(0, w * h);
    // Luma 16 maps to 0, 235 to 255, and 126 to 110 * 255 / 219 = 128.08, so 128. Values outside
    // 16 to 235 are clamped. The cast to uint8_t matters where char is signed, since bytes from
    // 128 up would otherwise count as negative.
    for (char& c : full)
        c = char(std::lround(std::clamp((uint8_t(c) - 16) * 255.0 / 219.0, 0.0, 255.0)));
    // JPEG is lossy, so the planes are held to a noise limit and not to equality as the raw
    // snapshot is.
    EXPECT_GE(BytePsnr(luma.out.substr(header.size()), full), 35.0);

    // With kImageNone the call still succeeds for a channel that has a picture, but it leaves no
    // file behind.
    ASSERT_EQ(ViEFileImage::GetRenderSnapshot(shared, channel, dir.file("none").c_str(), kImageNone), 0);
    EXPECT_FALSE(std::filesystem::exists(dir.file("none")));

    ViEPicture picture;
    // This overload hands the I420 picture over in memory. The caller gives it back through
    // FreePicture, which leaves data null and type 99; freeing it again succeeds and leaves type
    // as it was.
    ASSERT_EQ(ViEFileImage::GetRenderSnapshot(shared, channel, picture), 0);
    EXPECT_EQ(picture.type, 0);
    EXPECT_EQ(picture.width, 176u);
    EXPECT_EQ(picture.size, pixels.size());
    EXPECT_TRUE(std::string(reinterpret_cast<char*>(picture.data), picture.size) == rendered);
    EXPECT_EQ(ViEFileImage::FreePicture(shared, picture), 0);
    EXPECT_EQ(picture.data, nullptr);
    EXPECT_EQ(picture.type, 99);
    EXPECT_EQ(ViEFileImage::FreePicture(shared, picture), 0);   // nothing held
    EXPECT_EQ(picture.type, 99);

    // No renderer, or an output that cannot be opened.
    EXPECT_EQ(ViEFileImage::GetRenderSnapshot(shared, 9, dir.file("x.jpg").c_str(), kImageJpegFile), -1);
    // The directory "no" is never made inside the TempDir, so opening the output fails. The raw
    // and the JPEG format are both tried, since each has its own output to open.
    EXPECT_EQ(ViEFileImage::GetRenderSnapshot(shared, channel, dir.file("no/x.yuv").c_str(), kImageI420File), -1);
    EXPECT_EQ(ViEFileImage::GetRenderSnapshot(shared, channel, dir.file("no/x.jpg").c_str(), kImageJpegFile), -1);
    // The sink is declared after the engine and is destroyed before it. The renderer has to go
    // while both are alive, or the engine would be left with a pointer to a dead sink.
    ASSERT_EQ(e.render->RemoveRenderer(channel), 0);
}

TEST(ViEFileImage, CameraSnapshotAt90DegreesIsNumpysRotation)
{
    ImageEngine e;
    int device = -1;
    ViEExternalCapture* in = nullptr;
    // Besides the id, the call fills in the interface through which the test plays the camera and
    // pushes its pictures.
    ASSERT_EQ(e.capture->AllocateExternalCaptureDevice(device, in), 0);
    constexpr int w = 64, h = 48;
    auto pixels = SyntheticI420(w, h, 2);
    ViESharedData& shared = e.shared();
    ViEPicture picture;
    // Nothing captured yet.
    EXPECT_EQ(ViEFileImage::GetCaptureDeviceSnapshot(shared, device, picture), -1);
    // A device id that does not exist gives the same -1 as a real device with no picture yet.
    EXPECT_EQ(ViEFileImage::GetCaptureDeviceSnapshot(shared, 4200, picture), -1);
    {
        // The rotation has to be set before the first picture goes in, so that whichever picture
        // the snapshot finds was captured at 90 degrees. The braces let go of the manager's
        // accessor before the feeding starts.
        ViEInputManagerScoped is(*shared.input_manager());
        is.Capture(device)->InformRotateAngle(0, 90, 0, false);   // as the camera reports it
    }
    TempDir dir;
    const std::string raw = dir.file("cam.yuv");
    // The capture module may refuse a picture while it starts up: offer it
    // again until one was captured.
    unsigned long long t = TickTime::MillisecondTimestamp();
    ASSERT_TRUE(wexo::test::waitFor([&] {
        // Each attempt carries a capture time one millisecond later than the last, so a retry is
        // not a repeat of an old stamp. The pixels stay the same throughout.
        in->IncomingFrame(pixels.data(), static_cast<unsigned>(pixels.size()), w, h, kVideoI420, ++t);
        return ViEFileImage::GetCaptureDeviceSnapshot(shared, device, raw.c_str(), kImageI420File) == 0;
    }));
    ASSERT_TRUE(writeFile(dir.file("src.yuv"), AsString(pixels)));
    // The planes are compared one by one. In 64x48 luma takes 3072 bytes and each chroma plane 32
    // * 24 = 768; the output is read with its sides swapped, as 48x64. rot90 with -1 turns
    // clockwise. Equality is exact, because a quarter turn only moves samples and blends none.
    const auto check = wexo::test::runPython(R"(
import sys, numpy as np
w, h = 64, 48
def planes(path, w, h):
    b = np.fromfile(path, np.uint8)
    y = b[:w*h].reshape(h, w)
    u = b[w*h:w*h*5//4].reshape(h//2, w//2)
    v = b[w*h*5//4:].reshape(h//2, w//2)
    return y, u, v
src = planes(sys.argv[1], w, h)
out = planes(sys.argv[2], h, w)
ok = all(np.array_equal(np.rot90(s, -1), o) for s, o in zip(src, out))
print("same" if ok else "differ")
)",
                                             {dir.file("src.yuv"), raw});
    // The script's output is compared whole, so a script that stops with an error and prints
    // nothing fails here too.
    EXPECT_EQ(check.out, "same\n");

    ASSERT_EQ(ViEFileImage::GetCaptureDeviceSnapshot(shared, device, picture), 0);
    EXPECT_EQ(picture.width, 48u);
    EXPECT_EQ(picture.height, 64u);
    // All the offered frames had the same pixels, so the picture and the earlier file agree
    // whichever frame each snapshot took.
    EXPECT_TRUE(std::string(reinterpret_cast<char*>(picture.data), picture.size) == readFile(raw));
    ViEFileImage::FreePicture(shared, picture);
    ASSERT_EQ(ViEFileImage::GetCaptureDeviceSnapshot(shared, device, dir.file("cam.jpg").c_str(), kImageJpegFile), 0);
    // The type and size lines "P5", "48 64" make nine characters with their line ends. That is
    // enough to show the swapped sides without bringing the pixel data through the pipe.
    EXPECT_EQ(runOracle("djpeg -grayscale " + shellQuote(dir.file("cam.jpg")) + " | head -c 10").out.substr(0, 9),
              "P5\n48 64\n");
}

TEST(ViEFileImage, ConvertImageAgreesWithFfmpeg)
{
    ImageEngine e;
    ViESharedData& shared = e.shared();
    TempDir dir;
    constexpr int w = 160, h = 120;
    const auto pixels = SyntheticI420(w, h, 7);
    const std::string raw = dir.file("in.yuv"), jpg = dir.file("ours.jpg"), back = dir.file("back.yuv");
    ASSERT_TRUE(writeFile(raw, AsString(pixels)));
    // A raw file carries no dimensions, so the caller must give them: 160 * 120 * 3 / 2 = 28800
    // bytes. A JPEG states its own, and the way back passes 0 and 0.
    ASSERT_EQ(ViEFileImage::ConvertImage(shared, raw.c_str(), kImageI420File, jpg.c_str(), kImageJpegFile, w, h), 0);
    ASSERT_EQ(ViEFileImage::ConvertImage(shared, jpg.c_str(), kImageJpegFile, back.c_str(), kImageI420File, 0, 0), 0);
    // ffmpeg's decode of our JPEG, and our decode of ffmpeg's JPEG of the same
    // picture. JPEG planes are full range, the engine's pictures video range:
    // ffmpeg converts between the two as we do.
    const std::string theirs_back = dir.file("ffback.yuv"), theirs_jpg = dir.file("ff.jpg"), ours_of_theirs = dir.file("ofj.yuv");
    ASSERT_EQ(runOracle("ffmpeg -v error -y -i " + shellQuote(jpg) +
                        " -sws_flags bilinear+accurate_rnd -f rawvideo -pix_fmt yuv420p " + shellQuote(theirs_back))
                  .exitCode,
              0);
    ASSERT_EQ(runOracle("ffmpeg -v error -y -f rawvideo -pix_fmt yuv420p -s 160x120 -i " + shellQuote(raw) +
                        " -sws_flags bilinear+accurate_rnd -pix_fmt yuvj420p -q:v 2 " + shellQuote(theirs_jpg))
                  .exitCode,
              0);
    ASSERT_EQ(ViEFileImage::ConvertImage(shared, theirs_jpg.c_str(), kImageJpegFile, ours_of_theirs.c_str(),
                                         kImageI420File, 0, 0),
              0);
    const std::string source = AsString(pixels);
    // The size is settled before the byte comparisons, which mean something only when both files
    // hold a picture of the same layout.
    ASSERT_EQ(readFile(back).size(), source.size());
    // Two decoders reading the same JPEG should nearly agree, hence 40 dB. Against the source the
    // loss of the JPEG coding itself comes in, so the limit there is 35.
    EXPECT_GE(BytePsnr(readFile(back), readFile(theirs_back)), 40.0);
    EXPECT_GE(BytePsnr(readFile(back), source), 35.0);
    EXPECT_GE(BytePsnr(readFile(ours_of_theirs), source), 35.0);

    TraceLines trace;
    // The cases below pass 100x100, which needs 100 * 100 * 3 / 2 = 15000 bytes. This string is
    // one short, and the added "P" is the same byte, 0x50, so the two files differ in length
    // alone.
    std::string short_raw(15000 - 1, '\x50');
    ASSERT_TRUE(writeFile(dir.file("short.yuv"), short_raw));
    ASSERT_TRUE(writeFile(dir.file("exact.yuv"), short_raw + "P"));
    // The first bytes are real JPEG markers, so the file gets past a look at its start and fails
    // only when it is decoded.
    ASSERT_TRUE(writeFile(dir.file("junk.jpg"), "\xff\xd8\xff\xe0 not a jpeg"));
    ASSERT_EQ(runOracle("ffmpeg -v error -y -f lavfi -i color=s=8200x16 -frames:v 1 " + shellQuote(dir.file("wide.jpg")))
                  .exitCode,
              0);
    const std::string out = dir.file("out.any");
    struct Case {
        const char* what;
        std::string in;
        ImageFileFormat from, to;
        int result;
    };
    // The first case names a file that does not exist and still succeeds: with equal formats the
    // input is not needed. The last one uses a good raw file, so its refusal comes from the format
    // value and not from the data.
    const Case cases[] = {
        {"equal formats touch nothing", dir.file("missing.yuv"), kImageI420File, kImageI420File, 0},
        {"one byte short", dir.file("short.yuv"), kImageI420File, kImageJpegFile, -1},
        {"exact size", dir.file("exact.yuv"), kImageI420File, kImageJpegFile, 0},
        {"missing input", dir.file("missing.yuv"), kImageI420File, kImageJpegFile, -1},
        {"not a JPEG", dir.file("junk.jpg"), kImageJpegFile, kImageI420File, -1},
        {"wider than 8192", dir.file("wide.jpg"), kImageJpegFile, kImageI420File, -1},
        {"unknown format", raw, static_cast<ImageFileFormat>(3), kImageJpegFile, -1},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ViEFileImage::ConvertImage(shared, c.in.c_str(), c.from, out.c_str(), c.to, 100, 100), c.result)
            << c.what;
    const auto lines = trace.drain();
    // The line gives the formats as numbers: 2 for the I420 input and 0 for the JPEG output. The
    // path picks out one case, since other cases fail as well.
    EXPECT_EQ(TraceLines::count(lines, "failed to convert image file from " + dir.file("short.yuv") + " 2 to " + out +
                                           " 0"),
              1u);
}

class ClockedImages : public ::testing::Test {
protected:
    void SetUp() override
    {
        // currentNowMs is a plain function with no object of its own, so clock_ has to be made the
        // current clock before the hook is set to it.
        clock_.makeCurrent();
        wexo::platform::setMonoClock(&wexo::test::FakeClock::currentNowMs);
    }
    // The hook is cleared before clock_ is destroyed with the fixture. The engine is a local of
    // the test body and is already gone by then.
    void TearDown() override { wexo::platform::setMonoClock(nullptr); }
    // Time stands at 500000 ms and moves only through advanceMs, so the tests decide when a
    // time-out falls due.
    wexo::test::FakeClock clock_{500000};
};

TEST_F(ClockedImages, StartAndTimeoutImagesReachTheRenderer)
{
    TraceLines trace;
    // Declared before the engine and so destroyed after it: the engine can hand over pictures
    // until its own end.
    wexo::test::FakeZezVideo zez;
    ImageEngine e;
    ViESharedData& shared = e.shared();
    const int channel = e.Channel();
    // Images go to the module's own renderer, which hands them to the framework.
    ASSERT_EQ(e.render->AddRenderer(channel, reinterpret_cast<void*>(1), 0, 0, 0, 1, 1), 0);
    ASSERT_EQ(e.render->SetRenderUniqueId(channel, "far"), 0);
    // Copies the pictures shown so far under the id "far", oldest first, leaving out the stop
    // entries. The list only grows, so an index or a count taken once stays valid later.
    auto pictures = [&] {
        std::vector<std::string> out;
        for (const auto& r : zez.RendersOf("far"))
            if (!r.stop)
                out.push_back(AsString(r.picture));
        return out;
    };
    auto wait = [&](std::function<bool(const std::vector<std::string>&)> pred) {
        return wexo::test::waitFor([&] { return pred(pictures()); });
    };
    // The third argument makes the three pictures differ, so a comparison tells which of them was
    // shown. They are named locals because PictureOf only points into them.
    auto start = SyntheticI420(32, 24, 1), timeout = SyntheticI420(32, 24, 2), video = SyntheticI420(32, 24, 3);
    ASSERT_EQ(ViEFileImage::SetRenderStartImage(shared, channel, PictureOf(start, 32, 24)), 0);
    // 10 ms is raised to 33: the image is not due at 20 ms, but is after 34.
    ASSERT_EQ(ViEFileImage::SetRenderTimeoutImage(shared, channel, PictureOf(timeout, 32, 24), 10), 0);
    ASSERT_EQ(e.render->StartRender(channel), 0);
    ASSERT_TRUE(wait([&](const auto& p) { return !p.empty(); }));
    EXPECT_TRUE(pictures()[0] == AsString(start));
    Decoded(e, channel, video, 32, 24, clock_.nowMs());
    // The start image may be shown more than once before the video arrives, so a second entry is
    // not enough: the newest one must also differ from it.
    ASSERT_TRUE(wait([&](const auto& p) { return p.size() > 1 && p.back() != AsString(start); }));
    const size_t seen = pictures().size();
    const std::string shown = pictures().back();   // the decoded picture as processed
    EXPECT_TRUE(shown != AsString(timeout));
    clock_.advanceMs(20);
    Decoded(e, channel, video, 32, 24, clock_.nowMs());
    ASSERT_TRUE(wait([&](const auto& p) { return p.size() > seen; }));
    EXPECT_TRUE(pictures().back() == shown);   // 20 ms after a picture: no time-out yet
    // The last picture came at 500020 ms. At 500054 it is 34 ms old, past the 33 ms limit, and no
    // further picture is fed, so the time-out image takes its place.
    clock_.advanceMs(34);
    ASSERT_TRUE(wait([&](const auto& p) { return p.back() == AsString(timeout); }));
    ASSERT_EQ(e.render->RemoveRenderer(channel), 0);

    const auto lines = trace.drain();
    EXPECT_EQ(TraceLines::count(lines, "SetRenderTimeoutImage(video_channel: " + std::to_string(channel) +
                                           ") Invalid timeout_ms, using 33."),
              1u);
}

TEST(ViEFileImage, ImageRefusalsSetTheirCodes)
{
    TraceLines trace;
    ImageEngine e;
    ViESharedData& shared = e.shared();
    const int channel = e.Channel();
    const int device = e.External();
    ASSERT_EQ(e.render->AddRenderer(channel, reinterpret_cast<void*>(1), 0, 0, 0, 1, 1), 0);
    TempDir dir;
    auto pixels = SyntheticI420(32, 24, 1);
    const std::string jpg = dir.file("ok.jpg"), raw = dir.file("ok.yuv");
    ASSERT_TRUE(writeFile(raw, AsString(pixels)));
    ASSERT_EQ(ViEFileImage::ConvertImage(shared, raw.c_str(), kImageI420File, jpg.c_str(), kImageJpegFile, 32, 24), 0);
    const std::string junk = dir.file("missing.jpg");
    ViEPicture good = PictureOf(pixels, 32, 24);
    ViEPicture short_picture = good;
    // 1151 bytes instead of the 1152 that 32x24 needs. The pixel data is shared with the good
    // picture, so the size is the one thing wrong.
    short_picture.size -= 1;
    ViEPicture wrong_type = good;
    wrong_type.type = 1;

    struct Case {
        const char* what;
        std::function<int()> call;
        int code;   // 0: accepted
    };
    // The same mistake can have different codes by entry point. A missing renderer gives 21412,
    // but 21415 for a time-out picture. An unknown device gives 21416 for a file and 21417 for a
    // picture. A short picture gives 21414 on a channel and 21413 on a capture device.
    const Case cases[] = {
        {"start image", [&] { return ViEFileImage::SetRenderStartImage(shared, channel, jpg.c_str()); }, 0},
        {"start picture", [&] { return ViEFileImage::SetRenderStartImage(shared, channel, good); }, 0},
        {"timeout image", [&] { return ViEFileImage::SetRenderTimeoutImage(shared, channel, jpg.c_str(), 20000); }, 0},
        {"start without renderer", [&] { return ViEFileImage::SetRenderStartImage(shared, 9, jpg.c_str()); }, 21412},
        {"start picture without renderer", [&] { return ViEFileImage::SetRenderStartImage(shared, 9, good); }, 21412},
        {"timeout without renderer", [&] { return ViEFileImage::SetRenderTimeoutImage(shared, 9, jpg.c_str(), 50); },
         21412},
        {"timeout picture without renderer", [&] { return ViEFileImage::SetRenderTimeoutImage(shared, 9, good, 50); },
         21415},
        {"start from a missing file", [&] { return ViEFileImage::SetRenderStartImage(shared, channel, junk.c_str()); },
         21413},
        {"timeout from a raw file", [&] { return ViEFileImage::SetRenderTimeoutImage(shared, channel, raw.c_str(), 50); },
         21413},
        {"short start picture", [&] { return ViEFileImage::SetRenderStartImage(shared, channel, short_picture); },
         21414},
        {"short timeout picture", [&] { return ViEFileImage::SetRenderTimeoutImage(shared, channel, short_picture, 50); },
         21414},
        {"picture type", [&] { return ViEFileImage::SetRenderStartImage(shared, channel, wrong_type); }, 21401},
        {"capture picture type", [&] { return ViEFileImage::SetCaptureDeviceImage(shared, device, wrong_type); },
         21401},
        {"capture image unknown device", [&] { return ViEFileImage::SetCaptureDeviceImage(shared, 4200, jpg.c_str()); },
         21416},
        {"capture picture unknown device", [&] { return ViEFileImage::SetCaptureDeviceImage(shared, 4200, good); },
         21417},
        {"capture image missing file", [&] { return ViEFileImage::SetCaptureDeviceImage(shared, device, junk.c_str()); },
         21413},
        {"short capture picture", [&] { return ViEFileImage::SetCaptureDeviceImage(shared, device, short_picture); },
         21413},
    };
    for (const Case& c : cases) {
        // Cleared before each call, so an accepted case must leave 0 and a refused one cannot pass
        // on the code of the case before it.
        shared.SetLastError(0);
        EXPECT_EQ(c.call(), c.code ? -1 : 0) << c.what;
        EXPECT_EQ(e.LastError(), c.code) << c.what;
    }
    const auto lines = trace.drain();
    // The 20000 ms request is cut to 10000, while the 50 ms ones lie inside the limits and cause
    // no warning. The lower limit, 33, is covered by the start and time-out test.
    EXPECT_EQ(TraceLines::count(lines, "Invalid timeout_ms, using 10000."), 1u);
    EXPECT_EQ(TraceLines::count(lines, "Failed to use picture."), 3u);
    ASSERT_EQ(e.render->RemoveRenderer(channel), 0);
}


// The file sub-interface's picture slots reach the same operations: a raw
// picture converted to a JPEG that djpeg reads, a start image refused
// without a renderer, an empty picture freed, a snapshot of no channel.
TEST(ViEFileImage, FileSubInterfaceSlotsReachTheImages)
{
    ImageEngine e;
    ViEFile* file = ViEFile::GetInterface(e.engine);
    ASSERT_NE(file, nullptr);
    TempDir dir;
    auto pixels = SyntheticI420(32, 24, 3);
    const std::string raw = dir.file("p.yuv"), jpg = dir.file("p.jpg");
    ASSERT_TRUE(writeFile(raw, AsString(pixels)));
    EXPECT_EQ(file->ConvertImage(raw.c_str(), kImageI420File, jpg.c_str(), kImageJpegFile, 32, 24), 0);
    EXPECT_EQ(runOracle("djpeg -pnm " + shellQuote(jpg) + " > /dev/null").exitCode, 0);
    // No channel was created in this engine, so 9 has no renderer, and the code matches the one
    // the direct call gives.
    EXPECT_EQ(file->SetRenderStartImage(9, jpg.c_str()), -1);
    EXPECT_EQ(e.LastError(), 21412);
    ViEPicture empty;
    EXPECT_EQ(file->FreePicture(empty), 0);
    EXPECT_EQ(file->GetRenderSnapshot(9, dir.file("s.jpg").c_str(), kImageJpegFile), -1);
    // Each GetInterface is paired with a Release, and this one has to come before e goes out of
    // scope and deletes the engine.
    file->Release();
}

} // namespace vie_file_image_test
