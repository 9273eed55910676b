// The H.264 and H.265 adapters over the platform layer's soft codec classes
// (libx264, libx265, libavcodec): ffmpeg decodes every picture they encode,
// and they decode those streams to ffmpeg's very pictures. Outputs arrive on
// the sessions' threads and are awaited with deadlines.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "modules/video_coding/codecs/oxel/oxel_h264.h"
#include "platform/hwcodec/soft_sessions.h"
#include "tests/modules/video_coding/codecs/oxel_test_util.h"
#include "tests/support/test_support.h"
#include "zez/ios/zez_vt_codec.h"

namespace oxel_soft_classes_test {

using namespace ruvedor;
using namespace wexo::test;
using wexo::test::Bytes;
using wexo::test::Fragments;
using wexo::test::readFile;
using wexo::test::runOracle;
using wexo::test::shellQuote;
using wexo::test::TempDir;
using wexo::test::writeFile;

namespace {

const CodecSpecificInfo kInfo{};

} // namespace

// For each codec the pictures go raw to encoder, the units to an Annex B file, the file to ffmpeg,
// and the same units to the decoder; both decoders must then agree byte for byte. The codecs are
// lossy, so the source picture itself is never compared.
TEST(OxelSoftClasses, EncodeForFfmpegAndDecodeFfmpegStreams)
{
    auto sessions = std::make_shared<wexo::hwcodec::SoftSessions>();
    // Installed before the first encoder or decoder is made over the classes, and replaced by null
    // once both codecs have run.
    zez::ios::ZezVt_SetSessions(sessions);
    TempDir dir;
    const int w = 320, h = 240, n = 10;
    const std::string src = dir.file("src.yuv");
    ASSERT_EQ(runOracle("ffmpeg -v error -f lavfi -i testsrc2=size=320x240:rate=15 -frames:v 10 -pix_fmt yuv420p "
                        "-f rawvideo -y " + shellQuote(src))
                  .exitCode,
              0);
    const std::string raw = readFile(src);
    // A yuv420p picture is 320 * 240 luma bytes plus half as many for chroma: 115200 bytes, so
    // picture i starts at i * 115200 in raw.
    const size_t frame = static_cast<size_t>(w) * h * 3 / 2;
    for (bool h265 : {false, true}) {
        SCOPED_TRACE(h265 ? "H.265" : "H.264");
        std::unique_ptr<VideoEncoder> e(h265 ? CreateOxelH265Encoder("H265.encoder", zez::ios::ZezVt_EncoderClass())
                                             : CreateOxelH264Encoder("H264.encoder", zez::ios::ZezVt_EncoderClass()));
        Collector out;
        VideoCodec s = Settings(w, h);
        ASSERT_EQ(e->InitEncode(&s, 1, 1200), 0);
        e->RegisterEncodeCompleteCallback(&out);
        for (int i = 0; i < n; ++i) {
            Bytes picture(raw.begin() + i * frame, raw.begin() + (i + 1) * frame);
            // 6000 ticks of the 90 kHz video clock are 1/15 s, the clip's frame interval; the
            // first stamp is 6000.
            RawImage r = Raw(picture, w, h, 6000u * (i + 1));
            VideoFrameType t = i == 0 ? kKeyFrame : kDeltaFrame;
            ASSERT_EQ(e->Encode(r, &kInfo, &t), 0);
        }
        ASSERT_TRUE(out.WaitFor(n));
        // From here out.pictures is read without its mutex, so all ten pictures must have arrived
        // and the encoder must be released first.
        e->Release();
        EXPECT_EQ(out.pictures[0].frameType, kKeyFrame);
        std::string stream;
        for (const Picture& p : out.pictures)
            for (const Bytes& u : p.nals) {
                // The explicit length is needed: the literal begins with a zero byte, so without
                // it the string would be empty.
                stream += std::string("\0\0\0\1", 4);
                stream.append(u.begin(), u.end());
            }
        const std::string file = dir.file(h265 ? "o.h265" : "o.h264");
        ASSERT_TRUE(writeFile(file, stream));
        auto theirs = runOracle("ffmpeg -v error -i " + shellQuote(file) + " -f rawvideo -pix_fmt yuv420p -");
        ASSERT_EQ(theirs.exitCode, 0);
        // The byte count shows that ffmpeg got ten whole pictures out of the stream.
        EXPECT_EQ(theirs.out.size(), frame * n);

        // Our decoder over the soft decoder class, one fragment per NAL unit.
        std::unique_ptr<VideoDecoder> d(h265 ? CreateOxelH265Decoder("H265.decoder", zez::ios::ZezVt_DecoderClass())
                                             : CreateOxelH264Decoder("H264.decoder", zez::ios::ZezVt_DecoderClass()));
        Sink sink;
        ASSERT_EQ(d->InitDecode(&s, 1), 0);
        d->RegisterDecodeCompleteCallback(&sink);
        for (const Picture& p : out.pictures) {
            Fragments fr(p.nals);
            EncodedImage image = fr.Image(p.frameType, true, p.timeStamp);
            RTPFragmentationHeader& f = fr.header;
            ASSERT_EQ(d->Decode(image, false, &f, &kInfo, 0), 0);
        }
        ASSERT_TRUE(sink.WaitFor(n));
        d->Release();
        // Compares content and order of all ten pictures at once. Being a plain boolean check, it
        // keeps over a megabyte of raw video out of a failure message.
        EXPECT_TRUE(sink.frames == theirs.out);
    }
    zez::ios::ZezVt_SetSessions(nullptr);
}

}  // namespace oxel_soft_classes_test
