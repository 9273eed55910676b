/*
 * Fills an output call with comfort noise. If the previous call was also noise, it goes straight
 * to the output; otherwise extra noise is generated first and blended into the speech buffer in
 * place.
 */
#include "modules/audio_coding/neteq/cng_playout.h"

#include "modules/audio_coding/neteq/mcu_dsp_common.h"

namespace ruvedor {

int RuveDorNetEQ_CngPlay(RuveDorCngDecInst* cng, uint16_t fs, int prevMode, int16_t* speech, int playPos,
                         int16_t* out, int len)
{
    int16_t step;
    switch (fs) {
    // The Q15 step is 32768 / (overlap + 1), so neither end of the fade has full weight: at 8 kHz
    // noise rises from 1/6 to 5/6 over five samples.
    case 8000: step = 5461; break;
    case 16000: step = 2979; break;
    case 32000: step = 1560; break;
    case 48000: step = 1057; break;
    default: return -NETEQ_OTHER_ERROR;
    }
    if (!cng || len < 0) return -NETEQ_OTHER_ERROR;
    if (prevMode == MODE_RFC3389CNG) {
        if (RuveDorCng_Generate(cng, out, static_cast<int16_t>(len), 0) < 0) return -RuveDorCng_GetErrorCodeDec(cng);
        return 0;
    }
    const int overlap = 5 * (fs / 8000);
    // The first bound protects the local noise array, the second the samples before the buffer
    // start.
    if (len + overlap > kCngMaxSamples || playPos < overlap) return -NETEQ_OTHER_ERROR;
    int16_t noise[kCngMaxSamples];
    if (RuveDorCng_Generate(cng, noise, static_cast<int16_t>(overlap + len), 1) < 0)
        return -RuveDorCng_GetErrorCodeDec(cng);
    int32_t w1 = step, w0 = 32768 - step;
    int16_t* tail = speech + playPos - overlap;
    for (int i = 0; i < overlap; ++i) {
        tail[i] = static_cast<int16_t>((noise[i] * w1 + tail[i] * w0 + 16384) >> 15);
        w1 += step;
        w0 -= step;
    }
    for (int i = 0; i < len; ++i) out[i] = noise[overlap + i];
    return 0;
}

} // namespace ruvedor
