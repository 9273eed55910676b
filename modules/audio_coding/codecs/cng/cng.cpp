/*
 * Encode reduces a block of background noise to a mean energy and a set of reflection
 * coefficients, smooths both into the encoder instance and, when the interval has run out or the
 * caller forces it, packs them into a SID. UpdateSid unpacks a SID into target values, and
 * Generate moves its working values toward those targets call by call while shaping random noise
 * with them. An instance is created zeroed and must first go through InitEnc or InitDec, because
 * Encode and UpdateSid refuse one whose initflag is not 1.
 */
#include "modules/audio_coding/codecs/cng/cng.h"

#include <cstring>
#include <new>

#include "modules/signal_processing/include/signal_processing_library.h"

namespace ruvedor {

struct RuveDorCngEncInst {
    int16_t enc_nrOfCoefs;
    uint16_t enc_sampfreq;
    int16_t enc_interval;
    int16_t enc_msSinceSID;
    int32_t enc_Energy;
    int16_t enc_reflCoefs[kCngMaxOrder + 1];
    int16_t errorcode;
    int16_t initflag;
};

// The target fields hold what the last SID asked for and the used fields what Generate currently
// plays, so a new SID changes the noise gradually. The two filter states carry the synthesis
// filter's memory from one block to the next.
struct RuveDorCngDecInst {
    uint32_t dec_seed;
    int32_t dec_target_energy;
    int32_t dec_used_energy;
    int16_t dec_target_reflCoefs[kCngMaxOrder + 1];
    int16_t dec_used_reflCoefs[kCngMaxOrder + 1];
    int16_t dec_filtstate[kCngMaxOrder + 1];
    int16_t dec_filtstateLow[kCngMaxOrder + 1];
    int16_t dec_order;
    int16_t dec_target_scale_factor;
    int16_t errorcode;
    int16_t initflag;
};

// Energy per level in steps of 1 dB, so ten steps divide it by ten: 1081109975 at index 0,
// 108110997 at index 10. Encode's search relies on the values never rising.
const int32_t RuveDorCng_kDbov[94] = {
    1081109975, 858756178, 682134279, 541838517, 430397633, 341876992, 271562548, 215709799, 171344384, 136103682, 108110997, 85875618, 68213428, 54183852, 43039763, 34187699, 27156255, 21570980, 17134438, 13610368, 10811100, 8587562, 6821343, 5418385, 4303976, 3418770, 2715625, 2157098, 1713444, 1361037, 1081110, 858756, 682134, 541839, 430398, 341877, 271563, 215710, 171344, 136104, 108111, 85876, 68213, 54184, 43040, 34188, 27156, 21571, 17134, 13610, 10811, 8588, 6821, 5418, 4304, 3419, 2716, 2157, 1713, 1361, 1081, 859, 682, 542, 430, 342, 272, 216, 171, 136, 108, 86, 68, 54, 43, 34, 27, 22, 17, 14, 11, 9, 7, 5, 4, 3, 3, 2, 2, 1, 1, 1, 1, 1};

const int16_t RuveDorCng_kCorrWindow[12] = {32702, 32636, 32570, 32505, 32439, 32374,
                                            32309, 32244, 32179, 32114, 32049, 31985};

int16_t RuveDorCng_CreateEnc(RuveDorCngEncInst** inst)
{
    if (!inst) return -1;
    *inst = new (std::nothrow) RuveDorCngEncInst();
    return *inst ? 0 : -1;
}

int16_t RuveDorCng_CreateDec(RuveDorCngDecInst** inst)
{
    if (!inst) return -1;
    *inst = new (std::nothrow) RuveDorCngDecInst();
    return *inst ? 0 : -1;
}

int16_t RuveDorCng_FreeEnc(RuveDorCngEncInst* inst)
{
    delete inst;
    return 0;
}

int16_t RuveDorCng_FreeDec(RuveDorCngDecInst* inst)
{
    delete inst;
    return 0;
}

// Energy and coefficients are cleared before the arguments are checked, while order, rate,
// interval and initflag change only on success. Success does not clear an earlier errorcode.
int16_t RuveDorCng_InitEnc(RuveDorCngEncInst* e, uint16_t fs, int16_t interval, int16_t quality)
{
    if (!e) return -1;
    e->enc_Energy = 0;
    std::memset(e->enc_reflCoefs, 0, sizeof(e->enc_reflCoefs));
    if (quality > kCngMaxOrder || quality < 1) {
        e->errorcode = CNG_DISALLOWED_LPC_ORDER;
        return -1;
    }
    if (fs == 0) {
        e->errorcode = CNG_DISALLOWED_SAMPLING_FREQUENCY;
        return -1;
    }
    e->enc_nrOfCoefs = quality;
    e->enc_sampfreq = fs;
    e->enc_interval = interval;
    e->enc_msSinceSID = 0;
    e->initflag = 1;
    return 0;
}

int16_t RuveDorCng_InitDec(RuveDorCngDecInst* d)
{
    if (!d) return -1;
    std::memset(d, 0, sizeof(*d));
    d->dec_seed = 7777;
    d->dec_order = 5;
    d->initflag = 1;
    return 0;
}

int16_t RuveDorCng_Encode(RuveDorCngEncInst* e, const int16_t* speech, int16_t n, uint8_t* sid,
                          int16_t* bytesOut, int16_t force)
{
    *bytesOut = 0;
    if (e->initflag != 1) {
        e->errorcode = CNG_ENCODER_NOT_INITIATED;
        return -1;
    }
    if (n > kCngMaxSamples || n < 0) {
        e->errorcode = CNG_DISALLOWED_FRAME_SIZE;
        return -1;
    }
    const int order = e->enc_nrOfCoefs;
    int16_t refl[kCngMaxOrder + 1] = {0};
    int32_t energy = 0;
    if (n > 0) {
        int shift = 0;
        const int64_t sum = static_cast<int64_t>(RuveDorSpl_Energy(speech, n, &shift)) << shift;
        const int64_t mean = sum / n;
        energy = mean > 0x7FFFFFFF ? 0x7FFFFFFF : static_cast<int32_t>(mean);
    }
    if (energy >= 2) {
        int16_t window[kCngMaxSamples];
        int16_t half[kCngMaxSamples / 2];
        const int h = n / 2;
        RuveDorSpl_GetHanningWindow(half, h);
        // The half window is mirrored so both ends taper alike; an odd block gets 16384, which is
        // 1.0 in Q14, at its centre.
        for (int i = 0; i < h; ++i) {
            window[i] = half[i];
            window[n - 1 - i] = half[i];
        }
        if (n % 2) window[h] = 16384;
        int16_t windowed[kCngMaxSamples];
        RuveDorSpl_ElementwiseVectorMult(windowed, speech, window, n, 14);
        int32_t corr[kCngMaxOrder + 1];
        int scale = 0;
        RuveDorSpl_AutoCorrelation(windowed, n, order, corr, &scale);
        if (corr[0] == 0) corr[0] = 32767;
        for (int i = 0; i < order; ++i) {
            const int64_t mag = corr[i] < 0 ? -static_cast<int64_t>(corr[i]) : corr[i];
            const int32_t v = static_cast<int32_t>((mag * RuveDorCng_kCorrWindow[i]) >> 15);
            corr[i] = corr[i] < 0 ? -v : v;
        }
        int16_t poly[kCngMaxOrder + 1];
        // Without a usable solution the block is dropped before any state changes: bytesOut stays
        // 0, even when a SID was forced.
        if (RuveDorSpl_LevinsonDurbin(corr, poly, refl, order) != 1) return 0;
    }
    // A forced SID takes this block's values as they are. Otherwise coefficients mix 0.4 new with
    // 0.6 old, and energy a quarter new with three quarters old: 1000 stored and 2000 measured
    // give 500 + 500 + 250 = 1250.
    if (force) {
        std::memcpy(e->enc_reflCoefs, refl, sizeof(refl));
        e->enc_Energy = energy;
    } else {
        for (int i = 0; i < order; ++i)
            e->enc_reflCoefs[i] = static_cast<int16_t>(((refl[i] * 26214) >> 16) +
                                                       ((e->enc_reflCoefs[i] * 19661) >> 15));
        e->enc_Energy = (e->enc_Energy >> 1) + (energy >> 2) + (e->enc_Energy >> 2);
    }
    if (e->enc_Energy < 1) e->enc_Energy = 1;

    // With 20 ms blocks and an interval of 100, a SID leaves the count at 20, four more blocks
    // raise it to 100 and the fifth sends the next SID.
    const int16_t ms = static_cast<int16_t>(n * 1000 / e->enc_sampfreq);
    if (!force && e->enc_msSinceSID < e->enc_interval) {
        e->enc_msSinceSID = static_cast<int16_t>(e->enc_msSinceSID + ms);
        return 0;
    }
    int level = 94;
    // Picks the first entry below the energy: 1000000 lies between entries 30 and 31 and gives
    // level 31. Energy 1 finds no smaller entry and keeps 94, which UpdateSid lowers to 93.
    for (int i = 1; i <= 92; ++i) {
        if (RuveDorCng_kDbov[i] < e->enc_Energy) {
            level = i;
            break;
        }
    }
    sid[0] = static_cast<uint8_t>(level);
    for (int i = 0; i < order; ++i) {
        // Rounds Q15 to its top eight bits. At full order the byte is signed, at lower orders it
        // is offset by 127, so 16384 becomes 64 or 191. UpdateSid tells the forms apart by the
        // coefficient count alone, so both sides must change together.
        const int hi = (e->enc_reflCoefs[i] + 128) >> 8;
        sid[i + 1] = static_cast<uint8_t>(order == kCngMaxOrder ? hi : hi + 127);
    }
    e->enc_msSinceSID = ms;
    *bytesOut = static_cast<int16_t>(order + 1);
    return *bytesOut;
}

int16_t RuveDorCng_UpdateSid(RuveDorCngDecInst* d, uint8_t* sid, int16_t length)
{
    if (d->initflag != 1) {
        d->errorcode = CNG_DECODER_NOT_INITIATED;
        return -1;
    }
    if (length < 1) return 0;  // nothing to read: keep the noise as it is
    const int count = (length < 13 ? length : 13) - 1;
    if (sid[0] > 93) sid[0] = 93;
    const int32_t e = RuveDorCng_kDbov[sid[0]];
    // The noise is regenerated at the level the SID names (RFC 3389).
    d->dec_target_energy = e;
    d->dec_order = static_cast<int16_t>(count);
    for (int i = 0; i < count; ++i) {
        // Adding 0x8100 modulo 65536 equals subtracting 127 before the shift, so 191 returns to 64
        // * 256 = 16384.
        if (count == kCngMaxOrder)
            d->dec_target_reflCoefs[i] = static_cast<int16_t>(sid[i + 1] << 8);
        else
            d->dec_target_reflCoefs[i] = static_cast<int16_t>(((sid[i + 1] << 8) + 0x8100) & 0xFFFF);
    }
    // Generate runs at full order whatever the SID carried, so coefficients left from a longer SID
    // must be cleared.
    for (int i = count; i <= kCngMaxOrder; ++i) d->dec_target_reflCoefs[i] = 0;
    return 0;
}

// Step-up recursion from Q15 reflection coefficients to Q12 predictor coefficients, where 4096 is
// 1.0: k[0] = 8192 gives a[1] = 1024, both 0.25. Order must be at least 1, and a needs order + 1
// entries.
void RuveDorCng_K2a16(const int16_t* k, int order, int16_t* a)
{
    int16_t tmp[kCngMaxOrder + 2];
    a[0] = 4096;
    a[1] = static_cast<int16_t>((k[0] + 4) >> 3);
    for (int m = 1; m < order; ++m) {
        tmp[m + 1] = static_cast<int16_t>((k[m] + 4) >> 3);
        // Each new value reads an old one from the opposite end of a, so results go to tmp first.
        for (int i = 1; i <= m; ++i)
            tmp[i] = static_cast<int16_t>(a[i] + ((2 * k[m] * a[m + 1 - i] + 32768) >> 16));
        for (int i = 1; i <= m + 1; ++i) a[i] = tmp[i];
    }
}

int16_t RuveDorCng_Generate(RuveDorCngDecInst* d, int16_t* out, int16_t n, int16_t newPeriod)
{
    if (n > kCngMaxSamples || n < 0) {
        d->errorcode = CNG_DISALLOWED_FRAME_SIZE;
        return -1;
    }
    // Q15 weights: a new period blends in 0.4 of the target coefficients, other calls 0.2. The
    // energy moves halfway on each call instead: from 0 toward 1000 it goes 500, 750, 875.
    const int32_t usedW = newPeriod ? 19661 : 26214;
    const int32_t targetW = newPeriod ? 13107 : 6553;
    d->dec_used_energy = (d->dec_target_energy >> 1) + (d->dec_used_energy >> 1);
    for (int i = 0; i < kCngMaxOrder; ++i)
        d->dec_used_reflCoefs[i] = static_cast<int16_t>(((targetW * d->dec_target_reflCoefs[i]) >> 15) +
                                                        ((usedW * d->dec_used_reflCoefs[i]) >> 15));
    int16_t poly[kCngMaxOrder + 1];
    RuveDorCng_K2a16(d->dec_used_reflCoefs, kCngMaxOrder, poly);

    // The product of 1 - k * k over the coefficients shrinks as the synthesis filter's gain grows,
    // and its square root scales the excitation to make up for that. With all coefficients zero, p
    // ends at 8180, close to 1.0 in Q13.
    int32_t f[kCngMaxOrder];
    for (int i = 0; i < kCngMaxOrder; ++i)
        f[i] = 32767 - ((2 * d->dec_used_reflCoefs[i] * d->dec_used_reflCoefs[i]) >> 16);
    int32_t p = (f[0] >> 1) & ~1;
    for (int i = 1; i <= 10; ++i) p = ((p * f[i]) >> 15) & ~1;
    p = (p * f[11]) >> 16;
    const int32_t s = RuveDorSpl_Sqrt(p);
    const int16_t t = static_cast<int16_t>(s * 64);
    d->dec_target_scale_factor =
        static_cast<int16_t>(((3 * t / 2) * RuveDorSpl_Sqrt(d->dec_used_energy)) >> 12);

    int16_t excitation[kCngMaxSamples];
    for (int i = 0; i < n; ++i) {
        const int32_t r = RuveDorSpl_RandN(&d->dec_seed) >> 1;
        excitation[i] = static_cast<int16_t>((r * d->dec_target_scale_factor) >> 13);
    }
    int16_t low[kCngMaxSamples];
    RuveDorSpl_FilterAR(poly, kCngMaxOrder + 1, excitation, n, d->dec_filtstate, kCngMaxOrder,
                        d->dec_filtstateLow, kCngMaxOrder, out, low, n);
    return 0;
}

int16_t RuveDorCng_GetErrorCodeEnc(const RuveDorCngEncInst* e) { return e->errorcode; }
int16_t RuveDorCng_GetErrorCodeDec(const RuveDorCngDecInst* d) { return d->errorcode; }

} // namespace ruvedor
