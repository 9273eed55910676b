// The image-process sub-interface through the engine: each refusal code with
// the call that earns it, the recording filters kept for the recorders, and a
// luma-inverting send filter seen in ffmpeg's decode of what the encoder sent
// while a render filter on the same channel changes only the rendered frame.
#include <gtest/gtest.h>

#include <condition_variable>
#include <cstring>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "modules/video_coding/codecs/codec_factories.h"
#include "modules/rtp_rtcp/interface/rtp_rtcp.h"
#include "modules/video_coding/main/interface/video_coding.h"
#include "system_wrappers/interface/tick_util.h"
#include "tests/support/test_support.h"
#include "tests/support/video_fakes.h"
#include "tests/video_engine/vie_engine_fixture.h"
#include "video_engine/include/vie_errors.h"
#include "video_engine/include/vie_image_process.h"
#include "video_engine/include/vie_render.h"
#include "video_engine/vie_image_process_impl.h"

namespace vie_image_process_impl_test {

using namespace ruvedor;
using wexo::test::BytePsnr;
using wexo::test::SyntheticI420;
using wexo::test::vie::Engine;

// Inverts the luma plane only, which is the first width * height bytes of an I420 buffer; 16
// becomes 239. The chroma behind it stays as it is, so the test compares luma.
class Invert : public ViEEffectFilter {
public:
    int Transform(int, uint8_t* buffer, uint32_t, uint32_t width, uint32_t height) override
    {
        for (uint32_t i = 0; i < width * height; ++i)
            buffer[i] = static_cast<uint8_t>(255 - buffer[i]);
        return 0;
    }
};

// Paints the top half of the luma plane flat.
class Flatten : public ViEEffectFilter {
public:
    // At 320x240 this sets the first 38400 bytes to 77. An odd height rounds down, leaving the
    // middle row alone.
    int Transform(int, uint8_t* buffer, uint32_t, uint32_t width, uint32_t height) override
    {
        std::memset(buffer, 77, width * (height / 2));
        return 0;
    }
};

// The base class is built before the members and destroyed after them. The interface is therefore
// fetched from an engine that exists and released while the engine is still there.
struct ProcessEngine : Engine {
    ViEImageProcess* process = ViEImageProcess::GetInterface(engine);
    explicit ProcessEngine(bool init = true) : Engine(init) {}
    ~ProcessEngine() { process->Release(); }
    // The cast goes down to the concrete engine, and the result then converts to its image-process
    // base, which gives access to calls that the public interface lacks.
    ViEImageProcessImpl& impl() { return *static_cast<VideoEngineImpl*>(engine); }
};

TEST(ViEImageProcessImpl, EachRefusalSetsItsCode)
{
    Invert filter, other;
    {
        // An engine left uninitialised, to tell the refusal for a missing Init apart from the one
        // for an unknown device.
        ProcessEngine e(false);
        EXPECT_EQ(e.process->RegisterCaptureEffectFilter(4097, filter), -1);
        EXPECT_EQ(e.base->LastError(), 21000);
        // Only the registration checks the engine's state.
        EXPECT_EQ(e.process->DeregisterCaptureEffectFilter(4097), -1);
        // The deregistration gets as far as looking up the device and fails there, hence another
        // code than the registration's.
        EXPECT_EQ(e.base->LastError(), 21801);
    }
    ProcessEngine e;
    const int channel = e.Channel();
    const int device = e.External();
    // These four calls set the state that the table starts from: one filter in each place and
    // denoising on. The rows for a second filter, for the first removal and for denoising again
    // depend on it.
    ASSERT_EQ(e.process->RegisterSendEffectFilter(channel, filter), 0);
    ASSERT_EQ(e.process->RegisterRenderEffectFilter(channel, filter), 0);
    ASSERT_EQ(e.process->RegisterCaptureEffectFilter(device, filter), 0);
    ASSERT_EQ(e.process->EnableDenoising(device, true), 0);

    struct Case {
        const char* what;
        std::function<int()> call;
        int code;   // 0: accepted
    };
    // The rows run in order and each works on what the earlier ones left, so they cannot be
    // rearranged freely. "send filter off" succeeds because the setup registered one, and the same
    // call again then earns 21803. Rows that add two results expect 0, which needs both calls to
    // succeed.
    const Case cases[] = {
        {"deflicker unknown device", [&] { return e.process->EnableDeflickering(4200, true); }, 21800},
        {"denoise unknown device", [&] { return e.process->EnableDenoising(4200, true); }, 21801},
        {"capture filter unknown device", [&] { return e.process->RegisterCaptureEffectFilter(4200, filter); }, 21801},
        {"send filter unknown channel", [&] { return e.process->RegisterSendEffectFilter(9, filter); }, 21800},
        {"render filter unknown channel", [&] { return e.process->DeregisterRenderEffectFilter(9); }, 21800},
        {"colour unknown channel", [&] { return e.process->EnableColorEnhancement(9, true); }, 21800},
        {"second capture filter", [&] { return e.process->RegisterCaptureEffectFilter(device, other); }, 21802},
        {"second send filter", [&] { return e.process->RegisterSendEffectFilter(channel, other); }, 21802},
        {"second render filter", [&] { return e.process->RegisterRenderEffectFilter(channel, other); }, 21802},
        {"send filter off", [&] { return e.process->DeregisterSendEffectFilter(channel); }, 0},
        {"send filter off again", [&] { return e.process->DeregisterSendEffectFilter(channel); }, 21803},
        {"capture filter off", [&] { return e.process->DeregisterCaptureEffectFilter(device); }, 0},
        {"capture filter off again", [&] { return e.process->DeregisterCaptureEffectFilter(device); }, 21803},
        {"render filter off", [&] { return e.process->DeregisterRenderEffectFilter(channel); }, 0},
        {"render filter off again", [&] { return e.process->DeregisterRenderEffectFilter(channel); }, 21803},
        {"denoise again", [&] { return e.process->EnableDenoising(device, true); }, 21804},
        {"denoise off", [&] { return e.process->EnableDenoising(device, false); }, 0},
        {"denoise off again", [&] { return e.process->EnableDenoising(device, false); }, 21805},
        {"deflicker", [&] { return e.process->EnableDeflickering(device, true); }, 0},
        {"deflicker again", [&] { return e.process->EnableDeflickering(device, true); }, 21804},
        {"deflicker off", [&] { return e.process->EnableDeflickering(device, false); }, 0},
        {"deflicker off again", [&] { return e.process->EnableDeflickering(device, false); }, 21805},
        {"colour twice", [&] { return e.process->EnableColorEnhancement(channel, true) +
                                      e.process->EnableColorEnhancement(channel, true); }, 0},
        // Recording filters are always accepted on an existing source.
        {"capturing record", [&] { return e.process->RegisterCapturingRecordEffectFilter(device, filter); }, 0},
        {"capturing record again", [&] { return e.process->RegisterCapturingRecordEffectFilter(device, other); }, 0},
        {"capturing record off twice", [&] { return e.process->DeregisterCapturingRecordEffectFilter(device) +
                                                    e.process->DeregisterCapturingRecordEffectFilter(device); }, 0},
        {"incoming record", [&] { return e.process->RegisterIncomingRecordEffectFilter(channel, filter); }, 0},
        {"outgoing record", [&] { return e.process->RegisterOutgoingRecordEffectFilter(channel, other); }, 0},
        {"capturing record unknown", [&] { return e.process->RegisterCapturingRecordEffectFilter(4200, filter); },
         21801},
        {"incoming record unknown", [&] { return e.process->DeregisterIncomingRecordEffectFilter(9); }, 21800},
        {"outgoing record unknown", [&] { return e.process->RegisterOutgoingRecordEffectFilter(9, filter); }, 21800},
    };
    for (const Case& c : cases) {
        // Cleared before each call, so a code left by the previous row cannot pass for this one,
        // and an accepted call is seen to set none.
        e.shared().SetLastError(0);
        // The table stores only the code. The return value follows from it: -1 for any refusal, 0
        // for code 0.
        EXPECT_EQ(c.call(), c.code ? -1 : 0) << c.what;
        EXPECT_EQ(e.base->LastError(), c.code) << c.what;
    }
    // What a recorder of each source will be handed.
    EXPECT_EQ(e.impl().RecordEffectFilter(ViERecordKind::kCapturing, device), nullptr);
    // The filter given for incoming and the other one given for outgoing on the same channel come
    // back separately, so the two kinds do not overwrite each other.
    EXPECT_EQ(e.impl().RecordEffectFilter(ViERecordKind::kIncoming, channel), &filter);
    EXPECT_EQ(e.impl().RecordEffectFilter(ViERecordKind::kOutgoing, channel), &other);
    // Shows the removal on a kind that did hold a filter, with null as the answer for none.
    ASSERT_EQ(e.process->DeregisterOutgoingRecordEffectFilter(channel), 0);
    EXPECT_EQ(e.impl().RecordEffectFilter(ViERecordKind::kOutgoing, channel), nullptr);
}

// The encoder's NAL units.
class NalTransport : public Transport {
public:
    // Collects the encoder's output as one H.264 byte stream that ffmpeg can read from a file. The
    // units need start codes between them, so one is put in front of any unit that comes without.
    int SendPacket(int, const void* data, int len, uint32_t, uint32_t) override
    {
        // The encoder may call from a thread other than the test's, and the test reads the stream
        // under the same mutex.
        std::lock_guard<std::mutex> lock(m);
        const auto* p = static_cast<const uint8_t*>(data);
        // Accepts both forms of start code, 00 00 01 and 00 00 00 01. The length test comes first,
        // so a unit shorter than four bytes is not read past its end; it counts as having none.
        const bool has_start = len >= 4 && p[0] == 0 && p[1] == 0 && (p[2] == 1 || (p[2] == 0 && p[3] == 1));
        if (!has_start)
            stream.append("\0\0\0\1", 4);
        stream.append(reinterpret_cast<const char*>(p), static_cast<size_t>(len));
        // The full length tells the sender that everything went out.
        return len;
    }
    // Control packets are acknowledged but kept out of the stream, where they would not be valid
    // H.264.
    int SendRTCPPacket(int, const void*, int len) override { return len; }
    bool SendingMedia(int) override { return true; }
    std::mutex m;
    std::string stream;
};

class I420Sink : public ExternalRenderer {
public:
    int FrameSizeChange(unsigned int, unsigned int, unsigned int) override { return 0; }
    // Copies each rendered frame, so the test can look at it after this call has returned, and
    // wakes the waiting test. The list and the signal share one mutex, so a frame that arrives
    // just before the wait is not missed.
    int DeliverRawFrame(unsigned char* buffer, int size, unsigned int, int64_t) override
    {
        std::lock_guard<std::mutex> l(m);
        frames.emplace_back(reinterpret_cast<char*>(buffer), static_cast<size_t>(size));
        cv.notify_all();
        return 0;
    }
    std::mutex m;
    std::condition_variable cv;
    std::vector<std::string> frames;
};

TEST(ViEImageProcessImpl, SendFilterReachesTheWireAndRenderFilterOnlyTheScreen)
{
    VCMInstallCodecFactories();
    ProcessEngine e;
    ViERender* render = ViERender::GetInterface(e.engine);
    const int channel = e.Channel();
    constexpr uint16_t w = 320, h = 240;
    NalTransport transport;
    // The encoder and the channel are set up directly, below the public interface, so that the
    // encoded units end in the test's transport.
    e.WithChannel(channel, [&](ViEChannel* c, ViEEncoder* encoder) {
        VideoCodec codec{};
        // Fills in the defaults for H.264; the fields set below then override them, so this has to
        // come first.
        ASSERT_EQ(0, VideoCodingModule::Codec(kVideoCodecH264, &codec));
        codec.width = w;
        codec.height = h;
        codec.maxFramerate = 30;
        // With the start rate equal to the maximum, the encoder begins at its full 800 kbit/s,
        // which helps even the first frame to meet the quality limit below.
        codec.startBitrateKbps = codec.maxBitrateKbps = 800;
        codec.minBitrateKbps = 30;
        ASSERT_EQ(0, encoder->SetEncoder(codec));
        encoder->RegisterSendTransport(&transport);
        c->rtp_rtcp()->SetSendingMediaStatus(true);   // the encoder's module sends through the channel's
    });
    Invert invert;
    Flatten flatten;
    ASSERT_EQ(e.process->RegisterSendEffectFilter(channel, invert), 0);
    ASSERT_EQ(e.process->RegisterRenderEffectFilter(channel, flatten), 0);
    I420Sink sink;
    ASSERT_EQ(render->AddRenderer(channel, kVideoI420, &sink), 0);
    ASSERT_EQ(render->StartRender(channel), 0);

    const auto source = SyntheticI420(w, h, 0);
    // The luma plane alone, 320 * 240 = 76800 of the 115200 bytes of a frame. It is the reference
    // for both paths: inverted for the wire, unchanged for the lower half of the screen.
    const std::string y(source.begin(), source.begin() + w * h);
    std::string inverted = y;
    for (char& c : inverted)
        c = static_cast<char>(255 - static_cast<uint8_t>(c));
    // Frames as the camera sends them and as the decoder hands them over.
    const int64_t start_ms = TickTime::MillisecondTimestamp();
    // Ten frames of the same picture, 40 ms apart, so one pair of references serves for all of
    // them.
    for (int n = 0; n < 10; ++n) {
        VideoFrame f;
        f.VerifyAndAllocate(static_cast<uint32_t>(source.size()));
        std::memcpy(f.buffer, source.data(), source.size());
        f.length = static_cast<uint32_t>(source.size());
        f.width = w;
        f.height = h;
        // At 30 frames per second the interval is 33.3 ms, so frames 40 ms apart are not too close
        // together for the encoder.
        f.renderTimeMs = start_ms + 40 * n;   // above the encoder's frame interval
        // The RTP video clock runs at 90 ticks per millisecond, so successive frames are 3600
        // apart. The cast keeps the low 32 bits, as RTP time stamps wrap.
        f.timeStamp = static_cast<uint32_t>(f.renderTimeMs * 90);
        // The coding module paces on the real clock: frames come at their time.
        ASSERT_TRUE(wexo::test::waitFor([&] { return TickTime::MillisecondTimestamp() >= f.renderTimeMs; }));
        e.WithChannel(channel, [&](ViEChannel* c, ViEEncoder* encoder) {
            encoder->DeliverFrame(4097, f, 0, nullptr);
            // A filter works on the buffer in place, so the send path may have left inverted
            // pixels in f. The source is copied back so that the render path starts from the
            // original picture, as a decoder would supply it.
            std::memcpy(f.buffer, source.data(), source.size());
            c->FrameToRender(f);
        });
    }
    // Rendering takes place apart from the loop above, so the test waits for a first frame before
    // looking at the list.
    ASSERT_TRUE(wexo::test::WaitUntil(sink.m, sink.cv, [&] { return !sink.frames.empty(); }));
    {
        std::lock_guard<std::mutex> l(sink.m);
        // The render filter's work, and none of the send filter's.
        ASSERT_EQ(sink.frames[0].size(), source.size());
        // 0x4d is 77, the value that Flatten paints, and w * h / 2 is 38400 bytes, the upper 120
        // rows of luma.
        EXPECT_TRUE(sink.frames[0].substr(0, w * h / 2) == std::string(w * h / 2, '\x4d'));
        // The lower half of the luma must match the source byte for byte. Had the send filter
        // touched this path, it would be inverted.
        EXPECT_TRUE(sink.frames[0].substr(w * h / 2, w * h / 2) == y.substr(w * h / 2));
    }
    // The sink is a local object and must be detached from the renderer before it goes out of
    // scope.
    ASSERT_EQ(render->RemoveRenderer(channel), 0);
    render->Release();

    wexo::test::TempDir dir;
    {
        std::lock_guard<std::mutex> lock(transport.m);
        ASSERT_FALSE(transport.stream.empty());
        ASSERT_TRUE(wexo::test::writeFile(dir.file("out.h264"), transport.stream));
    }
    // An independent decoder checks what was sent. It writes raw I420 frames one after another,
    // with nothing between them, so the file can be cut by frame size alone.
    ASSERT_EQ(0, wexo::test::runOracle("ffmpeg -v error -i " + wexo::test::shellQuote(dir.file("out.h264")) +
                                       " -f rawvideo -pix_fmt yuv420p " + wexo::test::shellQuote(dir.file("out.yuv")))
                     .exitCode);
    const std::string decoded = wexo::test::readFile(dir.file("out.yuv"));
    const size_t frame = source.size();
    ASSERT_GE(decoded.size(), frame);
    // A remainder would mean that the decoded picture has another size than the source, and the
    // offsets in the loop would then be wrong.
    ASSERT_EQ(decoded.size() % frame, 0u);
    // Steps through every decoded frame and compares only its luma, as the filter leaves chroma
    // alone. The coding is lossy, so closeness of at least 30 dB is asked for, not equality. An
    // upper half flattened by the render filter would not match the inverted picture.
    for (size_t at = 0; at < decoded.size(); at += frame)
        EXPECT_GE(BytePsnr(decoded.substr(at, w * h), inverted), 30.0) << at / frame;
}

} // namespace vie_image_process_impl_test
