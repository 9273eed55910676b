// wexo:sanitize
#include "tests/zez/zez_test_util.h"

#include <math.h>
#include <stdint.h>

#include <sstream>
#include <string>
#include <vector>

#include "tests/support/test_support.h"

using zeztest::ZezTest;

namespace {

// Checks how captured and rendered pictures travel through the video callbacks. The capture
// functions and render() copy their arguments into global vectors, which the tests compare after
// each delivery; two more globals let a callback change the size or claim a source. The fixture
// clears this state before each test. The tests cover registration order, resizing, padding,
// splitting an H.264 stream into units, requests for a view, and orientation. One test takes its
// expected values from ffmpeg.
struct Delivery {
    std::string user, id;
    int face, rotation, angle, width, height, padW, padH;
    uint32_t length = 0;
    uint64_t flags = 0;
    int nalType = -1;
};
std::vector<Delivery> g_got;
// Negative leaves the size alone, 0 stops the delivery, and a positive value becomes the new width
// while the height is halved.
int g_setWidth = -1;

void capture(void *user, const char *id, int face, int rotation, int angle, int *w, int *h, int padW, int padH,
             unsigned char *pic, ZezVideoCaptureEncoder *enc)
{
    // Records the size before it is changed below, so each entry shows what that callback was
    // given. The user pointer must be a C string.
    Delivery d{static_cast<const char *>(user), id, face, rotation, angle, *w, *h, padW, padH};
    if (enc) {
        d.length = enc->iLength;
        d.flags = enc->iFlags;
        // The low five bits of the first byte are the NAL type: 0x65 & 0x1F gives 5. For raw
        // pictures the field stays at -1.
        d.nalType = pic[0] & 0x1F;
    }
    g_got.push_back(d);
    // Only user A changes the size, so B's record shows what is handed on to the next callback.
    if (g_setWidth >= 0 && std::string(static_cast<const char *>(user)) == "A") {
        *w = g_setWidth;
        *h = g_setWidth ? *h / 2 : *h;
    }
}

void captureB(void *user, const char *id, int face, int rotation, int angle, int *w, int *h, int padW, int padH,
              unsigned char *pic, ZezVideoCaptureEncoder *enc)
{
    capture(user, id, face, rotation, angle, w, h, padW, padH, pic, enc);
    // The mark tells the two functions apart for the same user: A' came through captureB, A
    // through capture.
    g_got.back().user += "'";
}

struct RenderCall {
    std::string id;
    int sourceType, angle, mirror, width, height;
    bool picture;
    unsigned long timestamp;
};
std::vector<RenderCall> g_renders;
std::string g_servedId;

int render(void *, const char *id, int sourceType, int angle, int mirror, int *w, int *h, unsigned char *pic,
           unsigned long ts)
{
    // A null size pointer is stored as -1, which keeps a stop call distinct from a real size.
    g_renders.push_back({id, sourceType, angle, mirror, w ? *w : -1, h ? *h : -1, pic != nullptr, ts});
    // Returning 1 claims the picture for this id. With 0 the source counts as unserved, which
    // leads to a request for a view.
    return g_servedId == id ? 1 : 0;
}

class ZezVideo : public ZezTest {
protected:
    void SetUp() override
    {
        ZezTest::SetUp();
        // These globals outlive a test, so leftovers would shift the counts and indexes of the
        // next one.
        g_got.clear();
        g_renders.clear();
        g_setWidth = -1;
        g_servedId.clear();
        Zez_VideoSetListener(zeztest::videoHook);
    }
    // The size is passed by value, so changes made by a callback end in these copies and the
    // caller's numbers stay as they were.
    void frame(const char *id, int w = 64, int h = 48, int face = 2, ZezVideoCaptureEncoder *enc = nullptr)
    {
        // A full luma plane plus two quarter-size chroma planes: 64 * 48 * 3 / 2 = 4608 bytes. As
        // a member the buffer outlives the call and can be used again by a test.
        pic_.assign(static_cast<size_t>(w * h * 3 / 2), 0x40);
        Zez_OnVideoCapture(id, face, 90, 180, &w, &h, pic_.data(), enc);
    }
    std::vector<unsigned char> pic_;
    // The addresses are the registry keys and the text is the user name that capture() records.
    char a_[2] = "A", b_[2] = "B";
};

std::vector<unsigned char> bytes(std::initializer_list<int> v)
{
    std::vector<unsigned char> out;
    for (int b : v)
        out.push_back(static_cast<unsigned char>(b));
    return out;
}

} // namespace

TEST_F(ZezVideo, RegistryKeepsOneEntryPerUserAndOrder)
{
    EXPECT_EQ(Zez_VideoCaptureAddCallback(a_, captureB), 0);
    EXPECT_EQ(Zez_VideoCaptureAddCallback(b_, capture), 0);
    EXPECT_EQ(Zez_VideoCaptureAddCallback(a_, capture), 0); // replaces, keeps its place
    EXPECT_EQ(Zez_VideoCaptureAddCallback(nullptr, capture), ZEZ_ERR_INVALID_ARG);
    EXPECT_EQ(Zez_VideoCaptureAddCallback(a_, nullptr), ZEZ_ERR_INVALID_ARG);
    frame("cam0");
    ASSERT_EQ(g_got.size(), 2u);
    // Plain A rather than A' shows that the second registration replaced captureB, and index 0
    // that it kept the first place.
    EXPECT_EQ(g_got[0].user, "A");
    EXPECT_EQ(g_got[1].user, "B");
    EXPECT_EQ(g_got[0].rotation, 90);
    EXPECT_EQ(g_got[0].angle, 180);

    Zez_VideoRenderAddCallback(a_, render);
    Zez_VideoRenderAddCallbackAtTop(a_, render); // a second entry in front
    g_renders.clear();
    frame("cam0");
    EXPECT_EQ(g_renders.size(), 2u);
    // One removal takes out both entries of this user: the next frame reaches no render callback.
    EXPECT_EQ(Zez_VideoRenderRemoveCallback(a_), 0);
    EXPECT_EQ(Zez_VideoCaptureRemoveCallback(a_), 0);
    EXPECT_EQ(Zez_VideoCaptureRemoveCallback(nullptr), ZEZ_ERR_INVALID_ARG);
    g_got.clear();
    g_renders.clear();
    frame("cam0");
    EXPECT_EQ(g_got.size(), 1u);
    EXPECT_TRUE(g_renders.empty());
    // Log lines start with the result. Refused calls end their number in 1, so this search does
    // not count them.
    EXPECT_EQ(logsWith("0=Zez_VideoCaptureAddCallback(").size(), 3u);
    EXPECT_EQ(logsWith("-10001=Zez_VideoCaptureAddCallback(").size(), 2u);
}

TEST_F(ZezVideo, CallbacksResizeOrStopTheDelivery)
{
    Zez_VideoCaptureAddCallback(a_, capture);
    Zez_VideoCaptureAddCallback(b_, capture);
    Zez_VideoRenderAddCallback(a_, render);
    // A turns 64x48 into 32x24. B and the preview must then see the smaller size.
    g_setWidth = 32; // halves the picture
    frame("cam0", 64, 48, 1);
    ASSERT_EQ(g_got.size(), 2u);
    EXPECT_EQ(g_got[1].width, 32);
    EXPECT_EQ(g_got[1].height, 24);
    ASSERT_EQ(g_renders.size(), 1u);
    EXPECT_EQ(g_renders[0].width, 32);
    EXPECT_EQ(g_renders[0].sourceType, 1);
    EXPECT_EQ(g_renders[0].mirror, 1);       // front camera
    EXPECT_EQ(g_renders[0].timestamp, 90u);  // the rotation rides in the time stamp
    EXPECT_EQ(logsWith("cam0:[1:180:90]CaptureResize 64x48 -> 32x24").size(), 1u);

    g_got.clear();
    g_renders.clear();
    g_setWidth = 0; // stops the delivery and the preview
    frame("cam0");
    // Only A is recorded, because the zero width ends the delivery before B's turn.
    EXPECT_EQ(g_got.size(), 1u);
    EXPECT_TRUE(g_renders.empty());

    // Bad frames become error events.
    clearCaptured();
    // Three bad calls follow: a zero width, an empty id and a null id. The last two pass &h twice,
    // a valid 48x48, so that only the id is wrong.
    int w = 0, h = 48;
    Zez_OnVideoCapture("cam0", 1, 0, 0, &w, &h, pic_.data(), nullptr);
    Zez_OnVideoCapture("", 1, 0, 0, &h, &h, pic_.data(), nullptr);
    Zez_OnVideoRender(nullptr, 1, 0, 0, &h, &h, pic_.data(), 0);
    auto ev = videoEvents();
    ASSERT_EQ(ev.size(), 3u);
    EXPECT_NE(ev[0].json.find("\"VideoError\":{\"type\":\"Camera\",\"detail\":\"invalid capture data\"}"),
              std::string::npos);
    EXPECT_NE(ev[2].json.find("{\"type\":\"Render\",\"detail\":\"invalid id\"}"), std::string::npos);
}

TEST_F(ZezVideo, PaddingQualityValuesAndEncodedFrames)
{
    Zez_VideoCaptureAddCallback(a_, capture);
    Zez_VideoRenderAddCallback(a_, render);
    // The negative height is stored as 0, as padH shows below.
    Zez_SetPaddingSize(16, -4);
    frame("desktop_capture_id");
    frame("desktop_capture_id7");
    frame("window_capture_id1");
    ASSERT_EQ(g_got.size(), 3u);
    // The bare id gets no padding, while the ids with a number at the end get 16.
    EXPECT_EQ(g_got[0].padW, 0);
    EXPECT_EQ(g_got[1].padW, 16);
    EXPECT_EQ(g_got[1].padH, 0);
    EXPECT_EQ(g_got[2].padW, 16);
    // Quality values only for cameras.
    std::string values = Zez_GetKelvraData(2, 1, 0);
    EXPECT_NE(values.find("{\"id\":\"desktop_capture_id\",\"val\":64}"), std::string::npos);
    EXPECT_EQ(values.find("desktop_capture_id7"), std::string::npos);

    g_renders.clear();
    // A non-null encoder marks the data as compressed, and its iLength is what the callback
    // records.
    ZezVideoCaptureEncoder enc{};
    enc.iLength = 3;
    frame("enc0", 64, 48, 1, &enc);
    EXPECT_EQ(g_got.back().length, 3u);
    EXPECT_TRUE(g_renders.empty()); // no preview of compressed data
}

TEST_F(ZezVideo, AnnexBSplitting)
{
    Zez_VideoCaptureAddCallback(a_, capture);
    struct Case {
        std::vector<unsigned char> stream;
        std::vector<std::pair<int, uint64_t>> units; // NAL type and flag bits 16/24
        // Bytes per unit without the start code. In the first row 0x67, 1, 2 count 3, and the last
        // unit counts 4 because its two trailing zeros are cut. The leading delimiter is not
        // delivered at all.
        std::vector<uint32_t> lengths;
    } cases[] = {
        // AUD, SPS, PPS, IDR with 4-byte start codes; trailing zeros cut.
        {bytes({0, 0, 0, 1, 0x09, 0xF0, 0, 0, 0, 1, 0x67, 1, 2, 0, 0, 0, 1, 0x68, 3, 0, 0, 1, 0x65, 4, 5, 6, 0, 0}),
         {{7, 1ull << 24}, {8, 1ull << 24}, {5, (1ull << 24) | (1ull << 16)}},
         {3, 2, 4}},
        // A slice, then an IDR: the key bit stays once set.
        {bytes({0, 0, 1, 0x41, 9, 0, 0, 1, 0x65, 8, 0, 0, 1, 0x41, 7}),
         {{1, 0}, {5, 1ull << 24}, {1, (1ull << 24) | (1ull << 16)}},
         {2, 2, 2}},
        // No start code: the rest is one unit.
        {bytes({0, 0x65, 1, 2, 3}), {{5, 1ull << 24}}, {4}},
        {bytes({0x41, 1, 2}), {{1, 0}}, {3}},
        // A final delimiter is delivered as the last unit.
        {bytes({0, 0, 1, 0x41, 1, 0, 0, 1, 0x09, 0x10}), {{1, 0}, {9, 1ull << 16}}, {2, 2}},
        {bytes({0, 0, 0, 0}), {}, {}},
    };
    for (auto &c : cases) {
        g_got.clear();
        ZezVideoCaptureEncoder enc{};
        enc.iLength = static_cast<uint32_t>(c.stream.size());
        enc.iFlags = 1ull << 16; // a stale last-unit bit is cleared first
        int w = 64, h = 48;
        Zez_OnH264AnnexBCapture("enc", 0, 0, 0, &w, &h, c.stream.data(), &enc);
        // Must hold before the loop indexes the expected units. The stream of zeros expects no
        // delivery.
        ASSERT_EQ(g_got.size(), c.units.size());
        for (size_t i = 0; i < g_got.size(); i++) {
            EXPECT_EQ(g_got[i].nalType, c.units[i].first) << i;
            // Only bits 16 and 24 are compared. Bit 16 marks the last unit, yet the two rows
            // without a start code expect it to be clear.
            EXPECT_EQ(g_got[i].flags & ((1ull << 16) | (1ull << 24)), c.units[i].second) << i;
            EXPECT_EQ(g_got[i].length, c.lengths[i]) << i;
        }
    }
    int w = 64, h = 48;
    clearCaptured();
    // A null encoder is reported as such even though the buffer is null too; the second call then
    // reaches the buffer check.
    Zez_OnH264AnnexBCapture("enc", 0, 0, 0, &w, &h, nullptr, nullptr);
    ZezVideoCaptureEncoder enc{};
    Zez_OnH264AnnexBCapture("enc", 0, 0, 0, &w, &h, nullptr, &enc);
    ASSERT_EQ(videoEvents().size(), 2u);
    EXPECT_NE(videoEvents()[0].json.find("invalid encoder"), std::string::npos);
    EXPECT_NE(videoEvents()[1].json.find("invalid bufI420"), std::string::npos);
}

TEST_F(ZezVideo, AnnexBMatchesFfmpegTraceHeaders)
{
    wexo::test::TempDir dir;
    std::string file = dir.file("x.h264");
    // The first command encodes six frames with a delimiter added to each access unit. The second
    // prints the parsed headers on stderr, hence the redirection into the captured output.
    auto r = wexo::test::runOracle(
        "ffmpeg -v error -y -f lavfi -i testsrc=size=128x96:rate=10 -frames:v 6 -c:v libx264 -g 3 -bf 0"
        " -bsf:v h264_metadata=aud=insert -f h264 " + wexo::test::shellQuote(file) +
        " && ffmpeg -hide_banner -i " + wexo::test::shellQuote(file) + " -c copy -bsf:v trace_headers -f null - 2>&1");
    ASSERT_EQ(r.exitCode, 0);
    // NAL types of the packets (lines before the first packet describe the stream header).
    std::vector<int> expected;
    bool inPacket = false;
    std::istringstream lines(r.out);
    for (std::string line; std::getline(lines, line);) {
        if (line.find("Packet:") != std::string::npos)
            inPacket = true;
        auto at = line.find("nal_unit_type");
        if (inPacket && at != std::string::npos) {
            // Takes the number after the last equals sign, so a line ending in "= 5" yields 5.
            int type = atoi(line.substr(line.rfind('=') + 1).c_str());
            // Delimiters are left out because the splitter drops them when another unit follows,
            // and here each one precedes a frame.
            if (type != 9)
                expected.push_back(type);
        }
    }
    // Six frames give at least six slices, and the parameter sets come on top. A smaller count
    // would mean that the trace was not parsed as expected.
    ASSERT_GT(expected.size(), 6u);
    std::string stream = wexo::test::readFile(file);
    Zez_VideoCaptureAddCallback(a_, capture);
    ZezVideoCaptureEncoder enc{};
    enc.iLength = static_cast<uint32_t>(stream.size());
    int w = 128, h = 96;
    Zez_OnH264AnnexBCapture("x264", 0, 0, 0, &w, &h, reinterpret_cast<unsigned char *>(stream.data()), &enc);
    std::vector<int> got;
    for (auto &d : g_got)
        got.push_back(d.nalType);
    EXPECT_EQ(got, expected);
    for (size_t i = 0; i < g_got.size(); i++) {
        // Bit 16 must be set on the final unit and clear on those before it.
        EXPECT_EQ((g_got[i].flags >> 16) & 1, i + 1 == g_got.size() ? 1u : 0u) << i;
        EXPECT_EQ((g_got[i].flags >> 24) & 1, 1u) << i; // the stream opens with its parameter sets
    }
}

TEST_F(ZezVideo, RenderRequestsAViewOnceForAnUnservedSource)
{
    Zez_VideoRenderAddCallback(a_, render);
    std::vector<unsigned char> pic(64 * 48 * 3 / 2);
    int w = 64, h = 48;
    Zez_OnVideoRender("remote", 2, 90, 0, &w, &h, pic.data(), 5);
    // The source is known by now, so the second frame adds no request.
    Zez_OnVideoRender("remote", 2, 90, 0, &w, &h, pic.data(), 6);
    auto ev = videoEvents();
    ASSERT_EQ(ev.size(), 1u);
    // At an angle of 90 the sides are swapped: the 64x48 picture asks for a view of 48x64.
    EXPECT_EQ(ev[0].json, "{\"Render\":\"remote\",\"SourceType\":2,\"Width\":48,\"Height\":64}");
    EXPECT_EQ(zez::GetRenderSource("remote"), 2);
    // A stop (null pointers) ends the source; the callbacks still hear of it.
    Zez_OnVideoRender("remote", 2, 0, 0, nullptr, nullptr, nullptr, 0);
    EXPECT_FALSE(g_renders.back().picture);
    EXPECT_EQ(zez::GetRenderSource("remote"), 0);
    // render() now answers 1 for this id, so the event count stays at the one sent for the other
    // source.
    g_servedId = "served";
    Zez_OnVideoRender("served", 3, 0, 0, &w, &h, pic.data(), 0);
    EXPECT_EQ(videoEvents().size(), 1u);
}

TEST_F(ZezVideo, RotationListeningAndAttitude)
{
    Zez_OnDeviceRotation(-270); // the device at 90 degrees
    EXPECT_EQ(Zez_DeviceOrientation(), 90);
    // In mode 2 the capture orientation follows the device, in mode 1 it stays at the given angle.
    // The refused call after them changes neither.
    EXPECT_EQ(Zez_VideoCaptureListenRotation(2, 0), 0);
    EXPECT_EQ(Zez_VideoCaptureOrientation(), 90);
    EXPECT_EQ(Zez_VideoCaptureListenRotation(1, 0), 0);
    EXPECT_EQ(Zez_VideoCaptureOrientation(), 0);
    EXPECT_EQ(Zez_VideoCaptureListenRotation(15, 45), ZEZ_ERR_INVALID_ARG);
    // The given -90 applies at once, as 270, and holds until the next device rotation replaces it
    // with 180.
    EXPECT_EQ(Zez_VideoRenderListenRotation(4, -90), 0);
    EXPECT_EQ(Zez_VideoRenderOrientation(), 270);
    Zez_OnDeviceRotation(180);
    EXPECT_EQ(Zez_VideoRenderOrientation(), 180);
    // Still 0 after the device has turned, since capture was left in mode 1.
    EXPECT_EQ(Zez_VideoCaptureOrientation(), 0);
    EXPECT_EQ(Zez_VideoScreenOrientation(-90), 0);
    EXPECT_EQ(zez::screenOrientation(), 270);

    ZezSensorData d{};
    d.types = 7;
    d.gravity[0] = 0.0f;
    d.gravity[1] = -1.0f;
    d.gravity[2] = 0.0f;
    float tilt, second, rotation;
    // Ends the test on failure, because the outputs are uninitialised until the call succeeds.
    ASSERT_EQ(Zez_SensorDataGetAttitude(&d, &tilt, &second, &rotation), 0);
    EXPECT_NEAR(tilt, M_PI / 2, 1e-5);
    EXPECT_NEAR(rotation, 0, 1e-5);
    d.gravity[0] = -1.0f;
    d.gravity[1] = 0.0f;
    // The second output may be null when the caller does not need it.
    Zez_SensorDataGetAttitude(&d, &tilt, nullptr, &rotation);
    EXPECT_NEAR(rotation, M_PI / 2, 1e-5); // atan2(0, -1) - pi/2
    d.gravity[0] = 0.0f;
    d.gravity[2] = -1.0f; // lying flat: roll and yaw are used
    d.roll = 0.25f;
    d.yaw = 0.5f;
    // With gravity along the third axis, roll comes back through second and yaw through rotation.
    Zez_SensorDataGetAttitude(&d, &tilt, &second, &rotation);
    EXPECT_NEAR(tilt, 0, 1e-5);
    EXPECT_FLOAT_EQ(second, 0.25f);
    EXPECT_FLOAT_EQ(rotation, 0.5f);
    // The gravity values are still there, but with types at 1 instead of 7 no attitude is given.
    d.types = 1;
    EXPECT_EQ(Zez_SensorDataGetAttitude(&d, &tilt, &second, &rotation), ZEZ_ERR_NO_ATTITUDE);
}
