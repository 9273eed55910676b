/*
 * Wraps a libopus encoder, or a pair of decoders, and runs a rate-control loop around them.
 * UpdateBwEst measures arriving packets, consults the detector and controller, and leaves a
 * request in cmrToSend, which GetSendCMR reads out and SetSendCMR can pass to an encoder instance.
 * Decode picks the peer's request out of the packet padding, and GetRecvCMR turns it into encoder
 * settings using the round-trip time and loss stored by UpdateRttAndLoss. GetRecvCMR also stores
 * the redundancy level that scales the next incoming rate, so the order of these calls affects the
 * results.
 */
#include "modules/audio_coding/codecs/opus/opus_interface.h"

#include <algorithm>
#include <cstring>
#include <new>

#include <opus/opus.h>

#include "modules/rtp_rtcp/source/overuse_detector.h"
#include "modules/rtp_rtcp/source/remote_rate_control.h"

namespace ruvedor {

namespace {
// Forced coding mode: a request libopus serves but does not publish.
constexpr int kOpusSetForceModeRequest = 11002;
constexpr int kOpusModeSilkOnly = 1000;
constexpr int kOpusAuto = -1000;
constexpr int kFs = 16000;
constexpr int kMaxFrame = 1920;  // 120 ms at 16 kHz, the longest packet
constexpr int kHistory = 100;
} // namespace

struct RuveDorOpusEncInst {
    OpusEncoder* encoder = nullptr;
    int channels = 1;
    int16_t cmr = 0;
    int32_t pitch[3] = {0, 0, 0};  // oldest first
};

// Decode, DecodePlc and DecodeFec all advance master, so their calls must follow stream order;
// DecodeSlave advances slave alone. The instance owns both decoders, the detector and the
// controller, and DecoderFree releases them.
struct RuveDorOpusDecInst {
    OpusDecoder* master = nullptr;
    OpusDecoder* slave = nullptr;
    int channels = 1;
    int16_t receivedCmr = 0;
    bool redOn = false;
    int32_t redLoss = 0;
    int32_t redLevel = 0;
    int16_t cmrToSend = 0;
    int32_t rtt = 10;
    int32_t loss = 0;
    int32_t smallestRtt = 10000;
    bool havePacket = false;
    uint32_t lastArrival = 0;
    // The three history arrays run in parallel, newest packet at index 0; histValid marks the
    // filled entries.
    int32_t histLen[kHistory] = {};
    uint32_t histArrival[kHistory] = {};
    bool histValid[kHistory] = {};
    // Packets still to pass before measuredRate is computed; while it is above 0, GetRecvCMR keeps
    // to 960-sample frames.
    int32_t rateHold = 20;
    int32_t measuredRate = 12000;
    int32_t headerRate = 5333;
    int32_t estimate = 17333;
    int32_t maximum = 76000, minimum = 11000;
    BwDetector* detector = nullptr;
    BwEstimator* controller = nullptr;
};

int16_t RuveDorOpus_EncoderCreate(RuveDorOpusEncInst** inst, int32_t channels)
{
    if (!inst || (channels != 1 && channels != 2)) return -1;
    auto* e = new (std::nothrow) RuveDorOpusEncInst;
    if (!e) return -1;
    int err = 0;
    e->encoder = opus_encoder_create(kFs, channels, channels == 1 ? OPUS_APPLICATION_VOIP : OPUS_APPLICATION_AUDIO,
                                     &err);
    if (!e->encoder || err != OPUS_OK) {
        delete e;
        return -1;
    }
    e->channels = channels;
    *inst = e;
    return 0;
}

int16_t RuveDorOpus_EncoderFree(RuveDorOpusEncInst* inst)
{
    if (!inst) return -1;
    opus_encoder_destroy(inst->encoder);
    delete inst;
    return 0;
}

// Turns the packet into a code-3 packet with one padding byte carrying the CMR.
static int AddCmr(uint8_t* p, int len, int16_t cmr)
{
    const int code = p[0] & 3;
    if (code != 3) {
        // Codes 0, 1 and 2 become one frame, two equal frames and two frames of their own sizes,
        // each with the padding bit 0x40. For code 2 the first frame's length already follows the
        // TOC byte, just where the 0x80 form expects it after the move.
        static const uint8_t kCount[3] = {0x41, 0x42, 0xC2};
        // A 40-byte code-0 packet grows to 43: bytes 1 to 39 move to 3 to 41, byte 1 becomes 0x41,
        // byte 2 the padding length, and byte 42 the request.
        std::memmove(p + 3, p + 1, static_cast<size_t>(len - 1));
        p[0] |= 3;
        p[1] = kCount[code];
        p[2] = 1;
        p[len + 2] = static_cast<uint8_t>(0x80 | cmr);
        return len + 3;
    }
    if (len < 2 || (p[1] & 0x40)) return len;  // padding already present: left alone
    std::memmove(p + 3, p + 2, static_cast<size_t>(len - 2));
    p[1] |= 0x40;
    p[2] = 1;
    p[len + 1] = static_cast<uint8_t>(0x80 | cmr);
    return len + 2;
}

int16_t RuveDorOpus_Encode(RuveDorOpusEncInst* inst, const int16_t* input, int16_t samplesPerChannel,
                           int16_t maxBytes, uint8_t* output)
{
    if (!inst || !input || !output || samplesPerChannel > 960 || samplesPerChannel <= 0 || maxBytes < 4) return -1;
    // The pitch is read before opus_encode, so the newest entry belongs to the frame coded by an
    // earlier call. If the query fails, pitch[2] keeps its value.
    inst->pitch[0] = inst->pitch[1];
    inst->pitch[1] = inst->pitch[2];
    opus_int32 pitch = 0;
    if (opus_encoder_ctl(inst->encoder, OPUS_GET_PITCH_REQUEST, &pitch) == OPUS_OK) inst->pitch[2] = pitch;
    // AddCmr works in place and adds up to three bytes, so the encoder must leave them free; the
    // check for maxBytes of at least 4 keeps room at 1 or more.
    const int room = maxBytes - (inst->cmr ? 3 : 0);
    const int n = opus_encode(inst->encoder, input, samplesPerChannel, output, room);
    if (n <= 0) return -1;
    if (n == 1) return 0;
    return static_cast<int16_t>(inst->cmr ? AddCmr(output, n, inst->cmr) : n);
}

int16_t RuveDorOpus_SetBitRate(RuveDorOpusEncInst* inst, int32_t rate)
{
    if (!inst) return -1;
    return opus_encoder_ctl(inst->encoder, OPUS_SET_BITRATE(rate)) == OPUS_OK ? 0 : -1;
}

int16_t RuveDorOpus_SetPacketLoss(RuveDorOpusEncInst* inst, int32_t percent)
{
    if (!inst || percent < 0 || percent > 100) return -1;
    const bool ok = opus_encoder_ctl(inst->encoder, OPUS_SET_INBAND_FEC(percent > 0 ? 1 : 0)) == OPUS_OK &&
                    opus_encoder_ctl(inst->encoder, OPUS_SET_PACKET_LOSS_PERC(percent)) == OPUS_OK;
    return ok ? 0 : -1;
}

int16_t RuveDorOpus_SetDtx(RuveDorOpusEncInst* inst, int16_t flag)
{
    if (!inst) return -1;
    return opus_encoder_ctl(inst->encoder, OPUS_SET_DTX(flag ? 1 : 0)) == OPUS_OK ? 0 : -1;
}

int16_t RuveDorOpus_SetMode(RuveDorOpusEncInst* inst, bool voice)
{
    if (!inst) return -1;
    opus_encoder_ctl(inst->encoder, OPUS_SET_MAX_BANDWIDTH(voice ? OPUS_BANDWIDTH_WIDEBAND : OPUS_BANDWIDTH_FULLBAND));
    opus_encoder_ctl(inst->encoder, kOpusSetForceModeRequest, static_cast<opus_int32>(voice ? kOpusModeSilkOnly : kOpusAuto));
    return 0;
}

int16_t RuveDorOpus_GetPitch(RuveDorOpusEncInst* inst, int32_t* pitch)
{
    if (!inst || !pitch) return -1;
    // A neighbouring pair of equal readings wins unless it is zero, when the third is taken: 0, 0,
    // 90 and 90, 0, 0 both give 90. Three different readings give their median, so 80, 120, 100
    // gives 100.
    const int32_t a = inst->pitch[0], b = inst->pitch[1], c = inst->pitch[2];
    if (a == b || a == c) *pitch = a != 0 ? a : c;
    else if (b == c) *pitch = b != 0 ? b : a;
    else *pitch = std::max(std::min(a, b), std::min(std::max(a, b), c));
    return 0;
}

int16_t RuveDorOpus_SetSendCMR(RuveDorOpusEncInst* inst, int16_t cmr)
{
    if (!inst) return -1;
    // Seven bits, because bit 7 marks the request byte in the padding; 0 sends no request.
    inst->cmr = static_cast<int16_t>(cmr & 0x7F);
    return 0;
}

int16_t RuveDorOpus_DecoderCreate(RuveDorOpusDecInst** inst, int32_t channels)
{
    if (!inst || (channels != 1 && channels != 2)) return -1;
    auto* d = new (std::nothrow) RuveDorOpusDecInst;
    if (!d) return -1;
    int e1 = 0, e2 = 0;
    d->master = opus_decoder_create(kFs, channels, &e1);
    // Each decoder gets the full channel count and decodes whole packets; DecodeChannel then keeps
    // one channel.
    d->slave = opus_decoder_create(kFs, channels, &e2);
    if (!d->master || !d->slave || e1 != OPUS_OK || e2 != OPUS_OK) {
        if (d->master) opus_decoder_destroy(d->master);
        if (d->slave) opus_decoder_destroy(d->slave);
        delete d;
        return -1;
    }
    d->channels = channels;
    d->detector = CreateBwDetector("/ruvedor/audio/codec/opus", __FILE__, __LINE__);
    d->controller = CreateBwEstimator("/ruvedor/audio/codec/opus", __FILE__, __LINE__);
    d->detector->Reset();
    d->controller->Reset();
    d->controller->SetBwEstScope(9, 76);
    d->controller->SetAsufficBitRate(140000, kMediaVoice);
    *inst = d;
    return 0;
}

int16_t RuveDorOpus_DecoderFree(RuveDorOpusDecInst* inst)
{
    if (!inst) return -1;
    opus_decoder_destroy(inst->master);
    opus_decoder_destroy(inst->slave);
    delete inst->detector;
    delete inst->controller;
    delete inst;
    return 0;
}

int16_t RuveDorOpus_DecoderInit(RuveDorOpusDecInst* inst)
{
    if (!inst) return -1;
    // Only the codec state restarts; the arrival history, the estimate and the last received
    // request stay.
    return opus_decoder_ctl(inst->master, OPUS_RESET_STATE) == OPUS_OK ? 0 : -1;
}

int16_t RuveDorOpus_DecoderInitSlave(RuveDorOpusDecInst* inst)
{
    if (!inst) return -1;
    return opus_decoder_ctl(inst->slave, OPUS_RESET_STATE) == OPUS_OK ? 0 : -1;
}

static void ReadCmr(RuveDorOpusDecInst* inst, const uint8_t* p, int len)
{
    if (!p || len <= 4 || (p[0] & 3) != 3 || !(p[1] & 0x40) || p[2] == 255) return;
    const int pad = p[2];
    if (pad < 1 || pad > len - 3) return;
    // Padding ends the packet, so its first byte is at len - pad: byte 42 of a 43-byte packet with
    // one padding byte.
    const uint8_t b = p[len - pad];
    const int v = b & 0x7F;
    // Bit 7 tells a request from zero padding. Out-of-range values leave the previous request in
    // force: 0xA8 stores 40, 0x85 stores nothing.
    if ((b & 0x80) && v >= 10 && v <= 76) inst->receivedCmr = static_cast<int16_t>(v);
}

// With data, frameSize is the room in output; without data, it is the duration libopus conceals.
// Stereo goes through a local interleaved buffer, which limits frameSize to kMaxFrame. A negative
// result skips the copy and reaches the caller.
static int DecodeChannel(RuveDorOpusDecInst* inst, OpusDecoder* dec, int channel, const uint8_t* packet,
                         int16_t bytes, int16_t* output, int frameSize = kMaxFrame)
{
    if (inst->channels == 1) return opus_decode(dec, bytes > 0 ? packet : nullptr, bytes > 0 ? bytes : 0, output,
                                                frameSize, 0);
    int16_t both[2 * kMaxFrame];
    const int n = opus_decode(dec, bytes > 0 ? packet : nullptr, bytes > 0 ? bytes : 0, both, frameSize, 0);
    for (int i = 0; i < n; ++i) output[i] = both[2 * i + channel];
    return n;
}

int16_t RuveDorOpus_Decode(RuveDorOpusDecInst* inst, const uint8_t* packet, int16_t bytes, int16_t* output,
                           int16_t* speechType)
{
    if (!inst || !output || bytes < 0) return -1;
    if (bytes > 0 && !packet) return -1;
    ReadCmr(inst, packet, bytes);
    const int n = DecodeChannel(inst, inst->master, 0, packet, bytes, output);
    if (speechType) *speechType = 0;
    return n < 0 ? -1 : static_cast<int16_t>(n);
}

int16_t RuveDorOpus_DecodeSlave(RuveDorOpusDecInst* inst, const uint8_t* packet, int16_t bytes, int16_t* output,
                                int16_t* speechType)
{
    if (!inst || !output || bytes < 0 || inst->channels != 2) return -1;
    if (bytes > 0 && !packet) return -1;
    const int n = DecodeChannel(inst, inst->slave, 1, packet, bytes, output);
    if (speechType) *speechType = 0;
    return n <= 0 ? -1 : static_cast<int16_t>(n);
}

int16_t RuveDorOpus_DecodePlc(RuveDorOpusDecInst* inst, int16_t* output, int16_t frames)
{
    // One frame is 16000 / 100 = 160 samples, so 12 frames are 1920, the limit of DecodeChannel's
    // buffer.
    if (!inst || !output || frames < 1 || frames > 12) return -1;
    // Without data libopus conceals exactly the duration it is asked for.
    const int n = DecodeChannel(inst, inst->master, 0, nullptr, 0, output, frames * kFs / 100);
    return n <= 0 ? -1 : static_cast<int16_t>(n);
}

namespace {

// The first bits of a range-coded frame, each of probability 1/2.
struct RangeBits {
    const uint8_t* p;
    int len, pos = 0;
    // Start state of the Opus range decoder; val stays below rng and holds the stream's bits
    // inverted.
    uint32_t rng = 128, val = 0;
    int rem = 0;
    int next() { return pos < len ? p[pos++] : 0; }
    void normalize()
    {
        // rng must be above 2^23 before the next symbol. Each round shifts in eight bits that
        // straddle two bytes, because the constructor used only seven bits of the first; rem keeps
        // the byte whose lowest bit is still due.
        while (rng <= (1u << 23)) {
            rng <<= 8;
            const int prev = rem;
            rem = next();
            const int sym = ((prev << 8) | rem) >> 1;
            val = ((val << 8) + (255 & ~static_cast<uint32_t>(sym))) & 0x7FFFFFFF;
        }
    }
    RangeBits(const uint8_t* data, int n) : p(data), len(n)
    {
        rem = next();
        val = rng - 1 - static_cast<uint32_t>(rem >> 1);
        normalize();
    }
    bool bit()
    {
        // The lower part of the range means 1. A first byte of 0x80 starts val at 63 and gives a
        // first bit of 1; 0x7F starts it at 64 and gives 0.
        const uint32_t s = rng >> 1;
        const bool one = val < s;
        if (!one) val -= s;
        rng = one ? s : rng - s;
        normalize();
        return one;
    }
};

} // namespace

bool RuveDorOpus_PacketHasFec(const uint8_t* packet, int bytes)
{
    if (!packet || bytes < 2 || (packet[0] & 0x04) || (packet[0] >> 3) >= 16) return false;  // stereo, CELT
    unsigned char toc = 0;
    const unsigned char* frames[48];
    opus_int16 sizes[48];
    if (opus_packet_parse(packet, bytes, &toc, frames, sizes, nullptr) <= 0 || sizes[0] <= 0) return false;
    // SILK codes one VAD flag per 20 ms of the Opus frame, then the LBRR flag.
    const int ms = opus_packet_get_samples_per_frame(packet, 48000) / 48;
    RangeBits r(frames[0], sizes[0]);
    // Skips the VAD flags, one for 10 or 20 ms, two for 40 and three for 60, so that the next bit
    // is the LBRR flag.
    for (int i = 0; i < std::max(1, ms / 20); ++i) r.bit();
    return r.bit();
}

int16_t RuveDorOpus_DecodeFec(RuveDorOpusDecInst* inst, const uint8_t* packet, int16_t bytes, int16_t* output,
                              int16_t samples, bool* concealed)
{
    // libopus wants exactly the missing duration, in steps of 2.5 ms.
    if (!inst || !packet || !output || !concealed || bytes <= 0 || inst->channels != 1 || samples <= 0 ||
        samples > kMaxFrame || samples % (kFs / 400) != 0)
        return -1;
    *concealed = !RuveDorOpus_PacketHasFec(packet, bytes);
    // The flag is checked beforehand because opus_decode's result does not tell whether it used
    // FEC data or concealed. Both branches advance master by the missing duration.
    const int n = *concealed ? opus_decode(inst->master, nullptr, 0, output, samples, 0)
                             : opus_decode(inst->master, packet, bytes, output, samples, 1);
    return n <= 0 ? -1 : static_cast<int16_t>(n);
}

int RuveDorOpus_DurationEst(RuveDorOpusDecInst* /*inst*/, const uint8_t* packet, int bytes)
{
    if (!packet || bytes <= 0) return 0;
    const int frames = opus_packet_get_nb_frames(packet, bytes);
    const int spf = opus_packet_get_samples_per_frame(packet, kFs);
    if (frames <= 0 || spf <= 0) return 0;
    const int total = frames * spf;
    return total >= 40 && total <= 1920 ? total : 0;
}

int16_t RuveDorOpus_GetSendCMR(RuveDorOpusDecInst* inst, int16_t* cmr)
{
    if (cmr) *cmr = inst ? inst->cmrToSend : 0;
    return inst ? 0 : -1;
}

int16_t RuveDorOpus_GetRecvCMR(RuveDorOpusDecInst* inst, int32_t fecMode, int16_t* receivedCmr, int32_t* rate,
                               int16_t* frameLength, bool* dtx, bool* red)
{
    if (dtx) *dtx = false;
    if (red) *red = false;
    if (!inst || inst->receivedCmr == 0) {
        if (receivedCmr) *receivedCmr = 0;
        return -1;
    }
    const int32_t c = inst->receivedCmr;
    const int32_t l = inst->redLoss;
    // frameLength is read before it is written: the caller passes in a current length, and null
    // counts as 320.
    const int16_t incoming = frameLength ? *frameLength : 320;
    int16_t fl;
    int32_t h, level = 0;
    bool redOn = false;
    bool dtxOn = false;
    if (l > 1) {
        fl = 960;
        h = 5500;
        if (fecMode != 0 && l > 12 && c > 18) {
            redOn = true;
            level = l < 66 ? 0 : (l < 129 ? 1 : 2);
        }
    } else if (c < 41 || inst->rateHold > 0 || inst->rtt > 299 || incoming > 320) {
        fl = 960;
        h = 5500;
    } else {
        fl = 320;
        h = 20000;
    }
    const int32_t f = c * 1000;
    const int32_t copies = redOn ? 2 : 1;
    int32_t k = level + 1;
    // The budget f is split into level + 1 shares; each loses h and is divided among the copies.
    // With c 50, redLoss 80 and fecMode set, level is 1 and copies 2: (50000 - 11000) / 2 / 2 =
    // 9750.
    int32_t r = std::max<int32_t>(9000, ((f - h * k) / k) / copies);
    int32_t m = f / (h + r * copies);
    // The floor of 9000 can exceed the budget, so the level drops to what fits. With c 20 in the
    // same case, m is 20000 / (5500 + 18000) = 0, is raised to 1, and level becomes 0.
    if (level >= m) {
        m = std::max<int32_t>(m, 1);
        r = std::max<int32_t>(9000, ((f - h * m) / m) / copies);
        level = m - 1;
    }
    // Runs after the calculation because it overrides the result: lowest rate, long frames, DTX
    // and no redundancy.
    if (inst->rtt > 2000 || c == 11) {
        r = 6000;
        fl = 960;
        redOn = false;
        dtxOn = true;
        level = 0;
    }
    r = std::clamp<int32_t>(r, 6000, 24000);
    inst->redLevel = level;
    inst->redOn = redOn;
    if (receivedCmr) *receivedCmr = static_cast<int16_t>(c);
    if (rate) *rate = r;
    if (frameLength) *frameLength = fl;
    if (dtx) *dtx = dtxOn;
    if (red) *red = redOn;
    return 0;
}

// Packet duration in tenths of a millisecond from the TOC byte; -1, -4 or 0 for errors.
static int DurationTenthsMs(const uint8_t* p, int len)
{
    if (len <= 0) return -1;
    const int code = p[0] & 3;
    int frames;
    if (code == 0) frames = 1;
    else if (code != 3) frames = 2;
    else {
        if (len < 2) return -4;
        frames = p[1] & 0x3F;
    }
    const int config = p[0] >> 3;
    const int s = config & 3;
    int tenths;
    // Tenths keep 2.5 ms frames whole. Configurations from 16 up cycle through 25, 50, 100 and
    // 200, 12 to 15 alternate 100 and 200, and lower ones cycle through 100, 200, 400 and 600.
    if (config >= 16) tenths = 25 << s;
    else if (config >= 12) tenths = (config & 1) ? 200 : 100;
    else tenths = s == 0 ? 100 : 200 * s;
    return frames * tenths;
}

int32_t RuveDorOpus_GetIncomingRate(RuveDorOpusDecInst* inst, const uint8_t* packet, int32_t bytes,
                                    uint32_t arrival)
{
    if (!inst) return -1;
    const int dur = packet ? DurationTenthsMs(packet, bytes) : -1;
    // A frame count of 0 leaves the history and the hold untouched. Packets with a negative result
    // are still counted, with a header rate of 0.
    if (dur == 0) return -1;
    // Shorter packets cost more: 60 ms gives 5333 bit/s, 20 ms gives 16000.
    inst->headerRate = dur > 0 ? 3200000 / dur : 0;
    for (int i = kHistory - 1; i > 0; --i) {
        inst->histLen[i] = inst->histLen[i - 1];
        inst->histArrival[i] = inst->histArrival[i - 1];
        inst->histValid[i] = inst->histValid[i - 1];
    }
    inst->histLen[0] = bytes;
    inst->histArrival[0] = arrival;
    inst->histValid[0] = true;
    int64_t sum = 0;
    uint32_t t0 = arrival;
    // The newest packet's bytes are left out because its arrival only closes the interval.
    // Unsigned subtraction keeps the two-second window (32000 units) right when the arrival clock
    // wraps.
    for (int i = 1; i < kHistory - 1; ++i) {
        if (!inst->histValid[i] || arrival - inst->histArrival[i] > 32000u) break;
        sum += inst->histLen[i];
        t0 = inst->histArrival[i];
    }
    // The history fills during the hold, so measuring can start as soon as it ends.
    if (inst->rateHold > 0) {
        --inst->rateHold;
        inst->measuredRate = -1;
    } else if (sum > 0 && t0 < arrival) {
        // 128000 is 8 bits times 16000 units per second. Ten earlier 60-byte packets spaced 960
        // units apart give 600 * 128000 / 9600 = 8000, then 9900 with the margin.
        const int32_t r = static_cast<int32_t>(static_cast<double>(sum * 128000 / (arrival - t0)) * 1.2 + 300);
        if (r != 0) inst->measuredRate = r;
    }
    return inst->headerRate + inst->measuredRate * (inst->redLevel + 1);
}

int16_t RuveDorOpus_UpdateBwEst(RuveDorOpusDecInst* inst, const uint8_t* packet, int32_t bytes,
                                uint16_t /*sequenceNumber*/, uint32_t sendTimestamp, uint32_t arrival,
                                int16_t /*redundantCopies*/)
{
    if (!inst) return -1;
    const int32_t incoming = RuveDorOpus_GetIncomingRate(inst, packet, bytes, arrival);
    // The first packet, or one whose arrival runs backwards, only seeds the estimate; the
    // detector, the controller and cmrToSend are left alone.
    if (!inst->havePacket || arrival < inst->lastArrival) {
        inst->havePacket = true;
        inst->lastArrival = arrival;
        inst->estimate = incoming;
        return 0;
    }
    inst->detector->UpdateCurEst(static_cast<uint32_t>(std::max(0, inst->estimate / 1000)),
                                 static_cast<uint32_t>(std::max(0, inst->rtt)), kMediaVoice);
    inst->detector->Update(0, static_cast<uint32_t>(std::max(0, bytes)), arrival / 16, sendTimestamp / 16);
    RateControlInput in;
    in._bwState = inst->detector->State();
    in._incomingBitRate = static_cast<uint32_t>(std::max(0, incoming));
    in._overUseTrend = inst->detector->OveruseTrend();
    bool firstOverUse = false;
    const int region = inst->controller->Update(in, firstOverUse, arrival, 0);
    inst->controller->UpdateLossMetric(inst->loss, 0, 0, 0);
    inst->estimate = static_cast<int32_t>(inst->controller->UpdateBandwidthEstimate(inst->rtt, arrival));
    // The controller's region goes back to the detector, ready for the next packet.
    inst->detector->SetRateControlRegion(static_cast<RateControlRegion>(region));
    // The request is cut from the clamped value, so it stays within 11 to 76, which ReadCmr
    // accepts on the peer's side: 17333 goes out as 17.
    inst->estimate = std::clamp(inst->estimate, inst->minimum, inst->maximum);
    inst->cmrToSend = static_cast<int16_t>(inst->estimate / 1000);
    inst->lastArrival = arrival;
    return 0;
}

int16_t RuveDorOpus_UpdateRttAndLoss(RuveDorOpusDecInst* inst, int32_t rtt, int32_t loss, int32_t redLoss)
{
    if (!inst) return -1;
    inst->rtt = rtt;
    inst->loss = loss;
    inst->redLoss = redLoss;
    inst->smallestRtt = std::min(inst->smallestRtt, rtt);
    return 0;
}

int16_t RuveDorOpus_GetRedBw(RuveDorOpusDecInst* inst, uint8_t* redLevel, uint32_t* rate)
{
    if (!inst || inst->receivedCmr == 0) return -1;
    if (redLevel) *redLevel = static_cast<uint8_t>(inst->redLevel);
    if (rate) *rate = static_cast<uint32_t>(inst->receivedCmr) * 1000;
    return 0;
}

int16_t RuveDorOpus_SetArsParams(RuveDorOpusDecInst* inst, int32_t minimum, int32_t maximum)
{
    // The range must overlap 11000 to 76000; 5000 to 100000 is stored as 11000 to 76000. These
    // checks keep minimum from exceeding maximum, which std::clamp in UpdateBwEst requires. The
    // stored estimate is not adjusted here.
    if (!inst || maximum < 11000 || minimum > 76000 || maximum < minimum) return -1;
    inst->maximum = std::min(maximum, 76000);
    inst->minimum = std::max(minimum, 11000);
    return 0;
}

int32_t RuveDorOpus_Estimate(const RuveDorOpusDecInst* inst) { return inst ? inst->estimate : -1; }

void RuveDorOpus_SetRateHoldForTest(RuveDorOpusDecInst* inst, int32_t packets)
{
    // 0 ends the hold, so the next packet can be measured.
    if (inst) inst->rateHold = packets;
}

} // namespace ruvedor
