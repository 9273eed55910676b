// Comfort-noise playout: the first call after speech fades the speech tail
// into the noise; later calls continue the noise.
#include <gtest/gtest.h>

#include <vector>

#include "modules/audio_coding/neteq/cng_playout.h"
#include "modules/audio_coding/neteq/mcu_dsp_common.h"

using namespace ruvedor;

namespace {

TEST(NetEqCngPlayout, FirstCallBlendsTheSpeechTail)
{
    RuveDorCngDecInst* cng = nullptr;
    ASSERT_EQ(RuveDorCng_CreateDec(&cng), 0);
    for (uint16_t fs : {8000, 16000, 32000, 48000}) {
        SCOPED_TRACE(fs);
        RuveDorCng_InitDec(cng);
        uint8_t silent[9] = {94, 127, 127, 127, 127, 127, 127, 127, 127};  // noise far below one step
        ASSERT_EQ(RuveDorCng_UpdateSid(cng, silent, 9), 0);
        const int overlap = 5 * (fs / 8000), len = fs / 100;
        std::vector<int16_t> speech(200, 10000), out(static_cast<size_t>(len));
        ASSERT_EQ(RuveDorNetEQ_CngPlay(cng, fs, MODE_NORMAL, speech.data(), 100, out.data(), len), 0);
        // The tail before the play position falls linearly towards the (silent) noise.
        const int step = fs == 8000 ? 5461 : fs == 16000 ? 2979 : fs == 32000 ? 1560 : 1057;
        for (int i = 0; i < overlap; ++i) {
            const int w0 = 32768 - step * (i + 1);
            EXPECT_NEAR(speech[static_cast<size_t>(100 - overlap + i)], (10000 * w0 + 16384) >> 15, 1) << i;
        }
        EXPECT_EQ(speech[static_cast<size_t>(100 - overlap - 1)], 10000);
        EXPECT_EQ(speech[100], 10000);
        // Continuing comfort noise leaves the speech alone.
        ASSERT_EQ(RuveDorNetEQ_CngPlay(cng, fs, MODE_RFC3389CNG, speech.data(), 100, out.data(), len), 0);
        EXPECT_EQ(speech[static_cast<size_t>(100 - overlap)], (10000 * (32768 - step) + 16384) >> 15);
    }
    std::vector<int16_t> speech(10), out(700);
    EXPECT_EQ(RuveDorNetEQ_CngPlay(cng, 11025, MODE_NORMAL, speech.data(), 5, out.data(), 80), -NETEQ_OTHER_ERROR);
    EXPECT_EQ(RuveDorNetEQ_CngPlay(cng, 8000, MODE_RFC3389CNG, speech.data(), 5, out.data(), 641), -CNG_DISALLOWED_FRAME_SIZE);
    RuveDorCng_FreeDec(cng);
}

} // namespace
