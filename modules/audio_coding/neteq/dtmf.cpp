/*
 * Queues telephone events received as RTP payloads and turns them into dual-tone audio. Insert
 * merges the repeated packets of one key press into a single queue entry with start and end
 * timestamps. Decode looks at the front entry for the current timestamp, reports its event and
 * volume for one 10 ms frame, and removes it once it is over. Those two values are what the
 * generator takes, and its oscillator state carries the phase from frame to frame. Init must run
 * before the queue is used.
 */
#include "modules/audio_coding/neteq/dtmf.h"

#include "modules/audio_coding/neteq/mcu_dsp_common.h"

namespace ruvedor {

// 2cos(w) and sin(w) in Q14 for 697, 770, 852, 941, 1209, 1336, 1477, 1633 Hz.
const int16_t RuveDorNetEQ_dtfm_aTbl8Khz[8] = {27980, 26956, 25701, 24219, 19073, 16325, 13085, 9315};
// These sines seed the oscillators in RuveDorNetEQ_DTMFGenerate, so each must match the
// coefficient at the same index and rate.
const int16_t RuveDorNetEQ_dtfm_yInitTab8Khz[8] = {8528, 9315, 10163, 11036, 13323, 14206, 15021, 15708};
static const int16_t kATbl16[8] = {31548, 31281, 30951, 30556, 29144, 28361, 27409, 26258};
static const int16_t kYInit16[8] = {4429, 4879, 5380, 5918, 7490, 8207, 8979, 9801};
static const int16_t kATbl32[8] = {32462, 32394, 32311, 32210, 31849, 31647, 31400, 31098};
static const int16_t kYInit32[8] = {2235, 2468, 2728, 3010, 3853, 4249, 4685, 5164};
static const int16_t kATbl48[8] = {32632, 32602, 32564, 32520, 32359, 32268, 32157, 32022};
static const int16_t kYInit48[8] = {1493, 1649, 1823, 2013, 2582, 2851, 3148, 3476};

// Q14 gains that fall by 1 dB per entry, from volume 0 to 36; entry 6 is about half of entry 0.
const int16_t RuveDorNetEQ_dtfm_dBm0[37] = {16141, 14386, 12821, 11427, 10184, 9077, 8090, 7210,
                                            6426,  5727,  5104,  4549,  4054,  3614, 3221, 2870,
                                            2558,  2280,  2032,  1811,  1614,  1439, 1282, 1143,
                                            1018,  908,   809,   721,   643,   573,  510,  455,
                                            405,   361,   322,   287,   256};

// Events 0 to 9 are the digits, 10 and 11 are star and hash, and 12 to 15 are A to D. Both tables
// index the frequency list above: digit 5 gives 1 and 5, which is 770 Hz with 1336 Hz.
static const int8_t kLowIndex[16] = {3, 0, 0, 0, 1, 1, 1, 2, 2, 2, 3, 3, 0, 1, 2, 3};
static const int8_t kHighIndex[16] = {5, 4, 5, 6, 4, 5, 6, 4, 5, 6, 4, 6, 7, 7, 7, 7};

int RuveDorNetEQ_DtmfDecoderInit(dtmf_inst_t_* q, uint16_t fs, int16_t maxPlcTime)
{
    int16_t framelen;
    switch (fs) {
    case 8000: framelen = 80; break;
    case 16000: framelen = 160; break;
    case 32000: framelen = 320; break;
    case 48000: framelen = 480; break;
    default: return -DTMF_DEC_PARAMETER_ERROR;
    }
    // Both checks come before the first write, so a rejected call leaves the queue as it was.
    if (maxPlcTime < 0) return -DTMF_DEC_PARAMETER_ERROR;
    q->MaxPLCtime = maxPlcTime;
    q->CurrentPLCtime = 0;
    for (int i = 0; i < kDtmfQueueSize; ++i) {
        q->EventQueue[i] = -1;
        q->EventQueueVolume[i] = 0;
        q->EventQueueEnded[i] = 0;
        q->EventQueueStartTime[i] = 0;
        q->EventQueueEndTime[i] = 0;
    }
    q->EventBufferSize = 0;
    q->framelen = framelen;
    return 0;
}

int RuveDorNetEQ_DtmfInsertEvent(dtmf_inst_t_* q, const uint8_t* p, int16_t len, uint32_t ts)
{
    // The payload is exactly four bytes: the event, a byte with the end bit on top and the volume
    // in its low six bits, and a big-endian duration.
    if (len != 4 || !p) return -DTMF_INSERT_ERROR;
    const int16_t event = p[0];
    const int16_t ended = (p[1] >> 7) & 1;
    const int16_t volume = p[1] & 0x3F;
    const uint32_t duration = static_cast<uint32_t>(p[2]) << 8 | p[3];
    // Values beyond the tone tables are ignored without an error.
    if (event > 15 || volume > 36) return 0;

    int found = -1;
    // An end packet also matches an entry that has already ended, so its retransmissions do not
    // queue the key again. A packet without the end bit skips ended entries, which lets the same
    // key be pressed twice.
    for (int i = 0; i < q->EventBufferSize; ++i)
        if (q->EventQueue[i] == event && (!q->EventQueueEnded[i] || ended)) found = i;
    if (found >= 0) {
        q->EventQueueVolume[found] = volume;
        // The end only moves forward: after durations 400 and 560 from timestamp 1000 it is 1560,
        // and a late packet with 400 leaves it there.
        if (q->EventQueueEndTime[found] < ts + duration)
            q->EventQueueEndTime[found] = q->EventQueueStartTime[found] + duration;
        if (ended) q->EventQueueEnded[found] = 1;
        return 0;
    }
    int at = q->EventBufferSize;
    if (at >= kDtmfQueueSize)
        at = kDtmfQueueSize - 1;  // a full queue loses its last entry
    else
        ++q->EventBufferSize;
    q->EventQueue[at] = event;
    q->EventQueueVolume[at] = volume;
    q->EventQueueEnded[at] = ended;
    q->EventQueueStartTime[at] = ts;
    q->EventQueueEndTime[at] = ts + duration;
    return 0;
}

static void popFront(dtmf_inst_t_* q)
{
    for (int i = 0; i + 1 < kDtmfQueueSize; ++i) {
        q->EventQueue[i] = q->EventQueue[i + 1];
        q->EventQueueVolume[i] = q->EventQueueVolume[i + 1];
        q->EventQueueEnded[i] = q->EventQueueEnded[i + 1];
        q->EventQueueStartTime[i] = q->EventQueueStartTime[i + 1];
        q->EventQueueEndTime[i] = q->EventQueueEndTime[i + 1];
    }
    q->EventQueue[kDtmfQueueSize - 1] = -1;
    q->EventQueueVolume[kDtmfQueueSize - 1] = 0;
    q->EventQueueEnded[kDtmfQueueSize - 1] = 0;
    q->EventQueueStartTime[kDtmfQueueSize - 1] = 0;
    q->EventQueueEndTime[kDtmfQueueSize - 1] = 0;
    if (q->EventBufferSize > 0) --q->EventBufferSize;
}

int16_t RuveDorNetEQ_DtmfDecode(dtmf_inst_t_* q, int16_t* event, int16_t* volume, uint32_t now)
{
    // The signed difference keeps the order right when the 32-bit timestamp wraps. Before the
    // start of the front entry, 0 is returned and the outputs are not written.
    if (q->EventBufferSize < 1 || static_cast<int32_t>(now - q->EventQueueStartTime[0]) < 0)
        return 0;
    *event = q->EventQueue[0];
    *volume = q->EventQueueVolume[0];
    // Negative when the event stops before this frame does. The outputs were filled beforehand
    // because popFront overwrites slot 0.
    const int32_t untilEnd = static_cast<int32_t>(q->EventQueueEndTime[0] - (now + q->framelen));
    if (untilEnd >= 0) {
        if (untilEnd == 0 && q->EventQueueEnded[0]) popFront(q);
    } else if (q->EventQueueEnded[0] || q->EventBufferSize > 1) {
        // An ended event, or one with a successor waiting, still sounds for this whole frame and
        // is then removed.
        popFront(q);
    } else {
        // No end packet has come, so the tone is extended for a limited time. With an end at 1400,
        // a limit of 160 and 80-sample frames, it continues at 1480 and 1560, and is dropped after
        // the frame at 1640.
        const int32_t past = static_cast<int32_t>(now - q->EventQueueEndTime[0]);
        q->CurrentPLCtime = static_cast<int16_t>(past > 32767 ? 32767 : (past < -32768 ? -32768 : past));
        if (past > q->MaxPLCtime || past < -q->MaxPLCtime) popFront(q);
    }
    return q->framelen;
}

int16_t RuveDorNetEQ_DTMFGenerate(dtmf_tone_inst_t_* g, int16_t event, int16_t volume,
                                  int16_t* out, uint16_t fs, int16_t count)
{
    const int16_t *a, *y;
    int16_t frame;
    switch (fs) {
    case 8000: a = RuveDorNetEQ_dtfm_aTbl8Khz; y = RuveDorNetEQ_dtfm_yInitTab8Khz; frame = 80; break;
    case 16000: a = kATbl16; y = kYInit16; frame = 160; break;
    case 32000: a = kATbl32; y = kYInit32; frame = 320; break;
    case 48000: a = kATbl48; y = kYInit48; frame = 480; break;
    default: return -DTMF_GEN_UNKNOWN_SAMP_FREQ;
    }
    if (volume < 0 || volume > 36 || event < 0 || event > 15 || count < -1)
        return -DTMF_DEC_PARAMETER_ERROR;
    if (count == -1) count = frame;
    const int lo = kLowIndex[event], hi = kHighIndex[event];
    // Set reinit for each new tone, since the stored samples belong to the old frequencies. It
    // clears itself, so later calls continue the phase without a click.
    if (g->reinit) {
        g->oldOutputLow[0] = y[lo];
        g->oldOutputLow[1] = 0;
        g->oldOutputHigh[0] = y[hi];
        g->oldOutputHigh[1] = 0;
        g->reinit = 0;
    }
    const int32_t level = RuveDorNetEQ_dtfm_dBm0[volume];
    for (int i = 0; i < count; ++i) {
        // Each tone follows y[n] = 2cos(w) y[n-1] - y[n-2], which needs only the last two outputs
        // and no sine call per sample.
        const int32_t yl = ((a[lo] * g->oldOutputLow[0] + 8192) >> 14) - g->oldOutputLow[1];
        const int32_t yh = ((a[hi] * g->oldOutputHigh[0] + 8192) >> 14) - g->oldOutputHigh[1];
        g->oldOutputLow[1] = g->oldOutputLow[0];
        g->oldOutputLow[0] = static_cast<int16_t>(yl);
        g->oldOutputHigh[1] = g->oldOutputHigh[0];
        g->oldOutputHigh[0] = static_cast<int16_t>(yh);
        // 46342 / 65536 is about 0.707, so the low tone is mixed in 3 dB below the high one.
        const int32_t mix = yh + ((yl * 46342 + 32768) >> 16);
        out[i] = static_cast<int16_t>((level * mix + 8192) >> 14);
    }
    return count;
}

} // namespace ruvedor
