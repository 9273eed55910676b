// wexo:sanitize
// G.722 through our adapter against ffmpeg's own G.722 decoder.
#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "modules/audio_coding/codecs/g722/g722_interface.h"
#include "tests/modules/audio_coding/codecs/codec_oracles.h"

using namespace ruvedor;
using namespace wexo::test;
using namespace wexo::test::codecs;

TEST(G722Adapter, FfmpegDecodesOurStreamLikeWeDo)
{
    const auto& s = speech(16000);
    RuveDorG722EncInst* enc = nullptr;
    RuveDorG722DecInst* dec = nullptr;
    ASSERT_EQ(RuveDorG722_CreateEncoder(&enc), 0);
    ASSERT_EQ(RuveDorG722_EncoderInit(enc), 0);
    ASSERT_EQ(RuveDorG722_CreateDecoder(&dec), 0);
    ASSERT_EQ(RuveDorG722_DecoderInit(dec), 0);
    std::string stream;
    std::vector<int16_t> ours;
    for (size_t at = 0; at + 320 <= s.size(); at += 320) {
        uint8_t code[160];
        ASSERT_EQ(RuveDorG722_Encode(enc, s.data() + at, 320, code), 160);
        stream += bytes(code, 160);
        int16_t pcm[320], type = 0;
        ASSERT_EQ(RuveDorG722_Decode(dec, code, 160, pcm, &type), 320);
        EXPECT_EQ(type, 1);
        ours.insert(ours.end(), pcm, pcm + 320);
    }
    TempDir dir;
    ASSERT_TRUE(writeFile(dir.file("a.g722"), stream));
    const auto theirs = ffmpegDecode(dir.file("a.g722"), "g722", "g722", 16000);
    ASSERT_GE(theirs.size(), ours.size() - 320);
    EXPECT_GE(snrDb(ours, theirs), 40.0);
    // Both halves of the codec are the standard's to the bit: ffmpeg decodes our stream to the
    // same samples, and its encoder writes our stream from the same input.
    size_t differ = 0;
    for (size_t i = 0; i < std::min(ours.size(), theirs.size()); ++i)
        differ += ours[i] != theirs[i];
    EXPECT_EQ(differ, 0u);
    const auto coded = runOracle("ffmpeg -v error -f s16le -ar 16000 -ac 1 -i - -c:a g722 -f g722 -",
                                 bytes(reinterpret_cast<const uint8_t*>(s.data()), stream.size() * 4));
    ASSERT_EQ(coded.exitCode, 0);
    EXPECT_TRUE(coded.out == stream) << coded.out.size() << " bytes against our " << stream.size();
    EXPECT_GE(snrDb(std::vector<int16_t>(s.begin(), s.begin() + ours.size()), ours, 40), 10.0);
    int16_t pcm[8];
    EXPECT_EQ(RuveDorG722_Decode(dec, nullptr, 4, pcm, nullptr), -1);
    RuveDorG722_FreeEncoder(enc);
    RuveDorG722_FreeDecoder(dec);
}
