/*
 * Turns 8 kHz samples into RFC 4867 payloads and back, and works out from packet arrival times
 * which mode, packet length and FEC setting to ask the sender for. Encoding runs the codec one
 * frame at a time and lets an Assembler pack the results; decoding walks the whole payload first
 * and only then reads frames. The estimator lives in the decoder instance:
 * RuveDorAmr_UpdateBwEstimate and RuveDorAmr_UpdateRttAndLoss feed it, and RuveDorAmr_GetSendCMR
 * turns it into a request, sometimes lowering it on the way. Each instance keeps its own payload
 * format, which must match the stream.
 */
#include "modules/audio_coding/codecs/amr/amr_interface.h"

#include <algorithm>
#include <cmath>
#include <new>

#include "modules/audio_coding/codecs/amr/amr_payload.h"
#include "modules/audio_coding/codecs/amr/qz_amrnb.h"

namespace ruvedor {

namespace {

const uint16_t kSpeechBits[16] = {95, 103, 118, 134, 148, 159, 204, 244, 39, 0, 0, 0, 0, 0, 0, 0};
// The sizes above rounded up to whole bytes, without the storage header: 95 bits take 12 bytes,
// 244 take 31.
const uint8_t kStorageBytes[16] = {12, 13, 15, 17, 19, 20, 26, 31, 5, 0, 0, 0, 0, 0, 0, 0};
const amrpayload::FrameTable kTable = {kSpeechBits, 9, 8};
// 36 frames of 160 samples fill the 5760-sample output exactly, so this limit is what bounds the
// writes in RuveDorAmr_Decode.
constexpr int kMaxFrames = 5760 / 160;
// One header byte plus the 31 speech bytes of mode 7.
constexpr int kStorageMax = 32;

} // namespace

// The decoder's rate estimate; a member of the decoder instance, so not file-local.
struct AmrRateEstimator {
    // The last answer given; mode 15 with zero requests asks for nothing and stands until the
    // first update.
    int16_t lastMode = 15, lastLengthRequest = 0, lastFec = 0;
    int32_t rtt = 10;
    // Loss as a fraction of 255, which is how the estimator divides it.
    int32_t loss = 0;
    bool havePacket = false;
    uint32_t lastArrival = 0, lastSend = 0, lastChange = 0, lastLongRttCut = 0;
    double noise = 15.0;
    int32_t stateDuration = 0;
    double accumulated = 0.0;
    // 0 is steady, 1 means delay is building up, 2 means it is draining.
    int state = 0;
    int32_t positiveCount = 0;
    double positiveSum = 0.0;
    // Frames that must still arrive before another delay jump may cut the estimate; growth waits
    // for it too.
    int32_t holdOff = 0;
    double smoothedRate = 0.0;
    uint16_t lastSeq = 0;
    int32_t lastDurationMs = 20;
    int32_t payloadRate = 12400;
    int32_t headerRate = 16000;
    double estimate = 28400;
    int32_t maximum = 42000, minimum = 8000;
    bool redundancySeen = false;
    // Set when the estimate has been revised, so that RuveDorAmr_GetSendCMR looks up a new request
    // once per revision.
    bool updated = false;
};

struct RuveDorAmrEncInst {
    void* codec = nullptr;
    bool octet = true;
    uint8_t cmr = 15, lengthRequest = 0, fecRequest = 0;
    uint8_t assembly[amrpayload::kAssemblyBytes];
};

struct RuveDorAmrDecInst {
    void* codec = nullptr;
    bool octet = true;
    uint8_t cmr = 15, lengthRequest = 0, fecRequest = 0;
    AmrRateEstimator est;
};

int16_t RuveDorAmr_CreateEnc(RuveDorAmrEncInst** inst)
{
    if (!inst) return -1;
    auto* e = new (std::nothrow) RuveDorAmrEncInst;
    if (!e) return -1;
    if (qzAMRNBEncInit(&e->codec) != 0) {
        delete e;
        return -1;
    }
    *inst = e;
    return 0;
}

// Puts the format back to octet-aligned and drops pending requests, so RuveDorAmr_EncodeBitmode
// and RuveDorAmr_SetSendCMR have to come after it.
int16_t RuveDorAmr_EncoderInit(RuveDorAmrEncInst* inst, int16_t dtx)
{
    if (!inst) return -1;
    if (qzAMRNBEncSetParams(inst->codec, kQzAmrNbParamDtx, dtx ? 1 : 0) != 0) return -1;
    qzAMRNBEncSetParams(inst->codec, kQzAmrNbParamMode, 7);
    inst->octet = true;
    inst->cmr = 15;
    inst->lengthRequest = 0;
    inst->fecRequest = 0;
    return 0;
}

int16_t RuveDorAmr_FreeEnc(RuveDorAmrEncInst* inst)
{
    if (!inst) return -1;
    qzAMRNBEncUninit(inst->codec);
    delete inst;
    return 0;
}

int16_t RuveDorAmr_EncodeBitmode(RuveDorAmrEncInst* inst, int format)
{
    if (!inst || format < 0 || format > 1) return -1;
    inst->octet = format == 1;
    return 0;
}

int16_t RuveDorAmr_SetSendCMR(RuveDorAmrEncInst* inst, int16_t cmr, int16_t lengthRequest, int16_t fecRequest)
{
    if (!inst) return -1;
    inst->cmr = static_cast<uint8_t>(cmr & 15);
    inst->lengthRequest = static_cast<uint8_t>(lengthRequest & 3);
    inst->fecRequest = static_cast<uint8_t>(fecRequest & 3);
    return 0;
}

// Samples beyond the last full 160 are ignored. Frames are packed in the instance's own buffer and
// copied out at the end, so a codec failure midway leaves `output` untouched.
int16_t RuveDorAmr_Encode(RuveDorAmrEncInst* inst, const int16_t* input, int16_t samples, uint8_t* output,
                          int16_t mode)
{
    if (!inst || !output || samples < 0 || (samples > 0 && !input) || mode < 0 || mode > 7) return -1;
    const int k = samples / 160;
    amrpayload::Assembler out(inst->assembly, amrpayload::kAssemblyBytes);
    // Reserves room for every frame at mode 7, the largest, since the real frame types are known
    // only after encoding.
    if (!out.Begin(k, inst->octet, inst->cmr,
                   static_cast<uint8_t>((inst->lengthRequest << 2) | inst->fecRequest), kSpeechBits[7]))
        return -1;
    if (k == 0) {
        output[0] = inst->assembly[0];
        return 0;
    }
    bool any = false;
    for (int f = 0; f < k; ++f) {
        uint8_t storage[kStorageMax] = {};
        int32_t bytes = 0;
        qzAMRNBEncSetParams(inst->codec, kQzAmrNbParamMode, mode);
        if (qzAMRNBEncProcess(inst->codec, input + 160 * f, 320, storage, &bytes) != 0) return -1;
        int ft = (storage[0] >> 3) & 15;
        // A frame type without speech, or a result shorter than its type needs, is sent as type 15
        // (no data). The entry stays in the table, so later frames keep their place in time.
        if (ft > 8 || bytes - 1 < kStorageBytes[ft]) ft = 15;
        if (ft <= 8) any = true;
        out.AddFrame(ft, f == k - 1, storage, kSpeechBits[ft]);
    }
    const int len = out.LengthBytes();
    std::copy(inst->assembly, inst->assembly + len, output);
    return any ? static_cast<int16_t>(len) : 0;
}

int16_t RuveDorAmr_CreateDec(RuveDorAmrDecInst** inst)
{
    if (!inst) return -1;
    auto* d = new (std::nothrow) RuveDorAmrDecInst;
    if (!d) return -1;
    if (qzAMRNBDecInit(&d->codec) != 0) {
        delete d;
        return -1;
    }
    *inst = d;
    return 0;
}

// Clears only the received requests; the payload format and the rate estimate carry over.
int16_t RuveDorAmr_DecoderInit(RuveDorAmrDecInst* inst)
{
    if (!inst) return -1;
    inst->cmr = 15;
    inst->lengthRequest = 0;
    inst->fecRequest = 0;
    return 0;
}

int16_t RuveDorAmr_FreeDec(RuveDorAmrDecInst* inst)
{
    if (!inst) return -1;
    const uint32_t r = qzAMRNBDecUninit(inst->codec);
    delete inst;
    return r == 0 ? 0 : -1;
}

int16_t RuveDorAmr_DecodeBitmode(RuveDorAmrDecInst* inst, int format)
{
    if (!inst || format < 0 || format > 1) return -1;
    inst->octet = format == 1;
    return 0;
}

static int CountFrames(RuveDorAmrDecInst* inst, const uint8_t* payload, int len, amrpayload::Walk* w)
{
    if (amrpayload::WalkPayload(payload, len, inst->octet, kTable, kMaxFrames, w) != 0) return -1;
    inst->cmr = w->cmr;
    // The bandwidth-efficient format has no room for these two requests, so the values from
    // earlier payloads stay.
    if (inst->octet) {
        inst->lengthRequest = w->lengthRequest;
        inst->fecRequest = w->fecRequest;
    }
    return w->frames;
}

int16_t RuveDorAmr_Decode(RuveDorAmrDecInst* inst, const uint8_t* payload, int16_t bytes, int16_t* output,
                          int16_t* speechType)
{
    if (!inst || !output) return -1;
    if (speechType) *speechType = 1;
    amrpayload::Walk w;
    if (CountFrames(inst, payload, bytes, &w) < 0) return -1;
    int toc = w.tocPos, speech = w.speechPos;
    for (int f = 0; f < w.frames; ++f) {
        uint8_t storage[kStorageMax];
        // Advances both cursors, so frames must be read in order. The storage frame is padded with
        // zeros to its full 32 bytes.
        amrpayload::ReadFrame(payload, inst->octet, kTable, toc, speech, storage, kStorageMax);
        if (qzAMRNBDecProcess(inst->codec, storage, kStorageMax, output + 160 * f, 160) != 0) return -1;
    }
    return static_cast<int16_t>(160 * w.frames);
}

int16_t RuveDorAmr_GetRecvCMR(RuveDorAmrDecInst* inst, int16_t* cmr, int16_t* lengthRequest, int16_t* fecRequest)
{
    int16_t c = 15, l = 0, f = 0;
    if (inst) {
        c = inst->cmr;
        l = inst->lengthRequest;
        f = inst->fecRequest;
    }
    if (cmr) *cmr = c;
    if (lengthRequest) *lengthRequest = l;
    if (fecRequest) *fecRequest = f;
    return inst ? 0 : -1;
}

namespace {

struct Row {
    int32_t upTo;  // inclusive upper bound of the estimate
    int8_t mode, request, modeLongRtt, requestLongRtt;
};

// Rows ascend and the first whose bound is not exceeded wins; the INT32_MAX row catches the rest.
// An estimate of 12200 falls in the 12999 row: mode 3 with 60 ms packets, or mode 5 with 120 ms
// when the round trip is long.
const Row kPlain[] = {
    {8000, 0, 3, 0, 3},   {8699, 1, 3, 1, 3},   {9499, 2, 3, 2, 3},   {10199, 3, 3, 3, 3},
    {10299, 0, 2, 3, 3},  {10599, 0, 2, 4, 3},  {10699, 1, 2, 4, 3},  {11399, 1, 2, 5, 3},
    {12199, 2, 2, 5, 3},  {12999, 3, 2, 5, 3},  {13099, 4, 2, 5, 3},  {13399, 4, 2, 6, 3},
    {15099, 5, 2, 6, 3},  {15799, 5, 2, 7, 3},  {17799, 6, 2, 7, 3},  {21999, 7, 2, 7, 2},
    {22799, 2, 1, 2, 1},  {23599, 3, 1, 3, 1},  {23999, 4, 1, 4, 1},  {26399, 5, 1, 5, 1},
    {28399, 6, 1, 6, 1},  {INT32_MAX, 7, 1, 7, 1}};

// Mode does not rise steadily here: just above 32000 it drops from 7 to 5 because the packet
// length shrinks from 60 to 20 ms, which costs more header bits.
const Row kWithFec[] = {
    {16299, 2, 3, 2, 3}, {17899, 3, 3, 3, 3}, {18699, 4, 3, 4, 3}, {21400, 5, 3, 5, 3},
    {26199, 5, 2, 5, 2}, {30199, 6, 2, 6, 2}, {32000, 7, 2, 7, 2}, {36799, 5, 1, 5, 1},
    {40799, 6, 1, 6, 1}, {INT32_MAX, 7, 1, 7, 1}};

template <size_t N>
void Lookup(const Row (&rows)[N], int32_t estimate, bool longRtt, int16_t& mode, int16_t& request)
{
    for (const Row& r : rows) {
        if (estimate <= r.upTo) {
            mode = longRtt ? r.modeLongRtt : r.mode;
            request = longRtt ? r.requestLongRtt : r.request;
            return;
        }
    }
}

} // namespace

// Looks up a new request only after the estimate was revised; otherwise it repeats the last one. A
// null instance yields the neutral values and -1.
int16_t RuveDorAmr_GetSendCMR(RuveDorAmrDecInst* inst, int16_t* mode, int16_t* lengthRequest, int16_t* fecRequest)
{
    if (!inst) {
        if (mode) *mode = 15;
        if (lengthRequest) *lengthRequest = 0;
        if (fecRequest) *fecRequest = 0;
        return -1;
    }
    AmrRateEstimator& e = inst->est;
    if (e.updated) {
        e.updated = false;
        int16_t m = 15, r = 0, fec = 0;
        const int32_t est = static_cast<int32_t>(e.estimate);
        // FEC starts at a loss of 12 (about 5%) but, once on, stays until loss falls below 5
        // (about 2%), so it does not flip back and forth.
        if (e.redundancySeen && est >= 16000 && (e.loss >= 12 || (e.loss >= 5 && e.lastFec == 1))) {
            fec = 1;
            Lookup(kWithFec, est, false, m, r);
        } else {
            fec = e.redundancySeen ? 2 : 0;
            const bool longRtt = e.rtt > 240;
            Lookup(kPlain, static_cast<int32_t>(e.estimate), longRtt, m, r);
            // While delay builds up, repeating the last request would relieve nothing, so the
            // estimate drops in steps of 2000 until the row changes. With a last request of mode 7
            // and 60 ms, 21000 goes to 19000 (still mode 7) and then 17000, which gives mode 6. It
            // ends at the minimum or at the lowest row, and the reduced estimate is kept.
            while (e.state == 1 && m == e.lastMode && r == e.lastLengthRequest && !(m == 0 && r == 3)) {
                if (e.estimate <= e.minimum) break;
                e.estimate = e.estimate - 2000 < e.minimum ? e.minimum : e.estimate - 2000;
                Lookup(kPlain, static_cast<int32_t>(e.estimate), longRtt, m, r);
            }
        }
        e.lastMode = m;
        e.lastLengthRequest = r;
        e.lastFec = fec;
    }
    if (mode) *mode = e.lastMode;
    if (lengthRequest) *lengthRequest = e.lastLengthRequest;
    if (fecRequest) *fecRequest = e.lastFec;
    return 0;
}

// Compares the spacing of arrivals with the spacing of send timestamps: growing delay cuts the
// estimate, steady delay lets it creep up. The payload is only measured here, so the received
// requests do not change.
int16_t RuveDorAmr_UpdateBwEstimate(RuveDorAmrDecInst* inst, const uint8_t* payload, int32_t bytes,
                                    uint16_t sequenceNumber, uint32_t timestamp, uint32_t arrival,
                                    int16_t redundantCopies)
{
    if (!inst) return -1;
    amrpayload::Walk w;
    if (bytes > 0x7FFF || amrpayload::WalkPayload(payload, bytes, inst->octet, kTable, kMaxFrames, &w) != 0)
        return -1;
    AmrRateEstimator& e = inst->est;
    const int n = w.frames;
    if (e.holdOff > 0) e.holdOff = std::max(0, e.holdOff - n);
    const int32_t durationMs = 20 * n;
    // Charges 320 header bits to each packet: 16000 bit/s at 20 ms, 5333 at 60 ms. The walk
    // guarantees at least one frame, so the divisor is not zero.
    if (durationMs != e.lastDurationMs) e.headerRate = 320000 / durationMs;
    // Frame bytes with header, times 8 bits and 50 frames a second: mode 7 gives 32 * 400 = 12800.
    // Comfort-noise and empty frames keep the previous speech rate.
    if (w.firstFt <= 7) e.payloadRate = (kStorageBytes[w.firstFt] + 1) * 400;
    if (redundantCopies > 0) e.redundancySeen = true;

    // Every path after a valid walk ends here, so the estimate stays within its limits and the
    // next packet has a reference to compare with.
    const auto finish = [&]() {
        e.estimate = std::min<double>(e.estimate, e.maximum);
        e.estimate = std::max<double>(e.estimate, e.minimum);
        e.lastSeq = sequenceNumber;
        e.lastDurationMs = durationMs;
        e.lastArrival = arrival;
        e.lastSend = timestamp;
        return 0;
    };
    // The first packet, or an arrival clock that went backwards, gives no usable interval; the
    // estimate restarts from this packet's own rate.
    if (!e.havePacket || arrival < e.lastArrival) {
        e.havePacket = true;
        e.lastChange = arrival;
        e.estimate = e.headerRate + e.payloadRate;
        return static_cast<int16_t>(finish());
    }
    const double da = static_cast<double>(arrival - e.lastArrival);
    // The signed 32-bit difference survives timestamp wrap-around. Reordered or repeated
    // timestamps give zero or less and are replaced by the packet's duration.
    int64_t ds = static_cast<int64_t>(static_cast<int32_t>(timestamp - e.lastSend));
    if (ds <= 0) ds = static_cast<int64_t>(durationMs) * 8;
    // Delay growth in milliseconds: packets sent 160 units apart but arriving 400 apart give 50 -
    // 20 = 30.
    double d = da / 8.0 - static_cast<double>(ds) / 8.0;

    bool decrease = false;
    double factor = 1.0;
    if (d <= 0) {
        e.positiveCount = 0;
        e.positiveSum = 0;
    } else {
        e.positiveCount += n;
        e.positiveSum += d;
        // More than 50 frames in a row with growing delay force a cut: a sum of 510 over 51 frames
        // averages 10, so the factor is 20 / 30.
        if (e.positiveCount > 50) {
            decrease = true;
            factor = 20.0 / (e.positiveSum / e.positiveCount + 20.0);
        }
    }
    // A single large jump also cuts, then holds off for 80 or 60 frames so that one burst is not
    // punished repeatedly. These factors replace the one above.
    if (e.holdOff == 0) {
        if (d > 500) {
            e.holdOff = 80;
            factor = 0.9;
            decrease = true;
        } else if (d > 320) {
            e.holdOff = 60;
            factor = 0.95;
            decrease = true;
        }
    }
    // At most once in 40000 units (5 seconds); its factor overrides the others.
    if (e.rtt > 2000 && arrival - e.lastLongRttCut > 40000) {
        e.lastLongRttCut = arrival;
        factor = 0.5;
        decrease = true;
    }
    // Limits what one outlier does: it can add at most 100 to the noise average.
    d = std::clamp(d, -10000.0, 10000.0);
    e.noise = 0.99 * e.noise + 0.01 * std::fabs(d);
    e.accumulated = d + e.accumulated / 1.02;
    // The noisier the arrivals, the larger the build-up needed: with noise at 15 the accumulated
    // delay must exceed about 122 to enter state 1.
    const double threshold = 3.16 * e.noise;
    int newState = 0;
    if (e.accumulated - threshold > 75) newState = 1;
    else if (e.accumulated + threshold < -75) newState = 2;
    if (newState == e.state) e.stateDuration = std::min(50, e.stateDuration + n);
    else e.stateDuration = 0;
    e.state = newState;

    const double incoming = e.headerRate + static_cast<double>(e.payloadRate) * (redundantCopies + 1);
    const auto smooth = [&]() {
        e.smoothedRate = e.smoothedRate == 0 ? incoming : 0.05 * incoming + 0.95 * e.smoothedRate;
    };
    if (decrease) {
        smooth();
        // Starts from the lower of estimate and measured rate, so an estimate above the real
        // traffic still falls. State 1 then makes RuveDorAmr_GetSendCMR move to a different row.
        e.estimate = factor * std::min(e.estimate, incoming);
        e.state = 1;
        e.stateDuration = 0;
        e.lastChange = arrival;
        e.updated = true;
        e.positiveCount = 0;
        e.positiveSum = 0;
    } else if (arrival - e.lastChange > 8000) {
        if (da > 24000) {
            e.state = 1;
            e.estimate /= 2;
        } else if (e.accumulated - threshold > 75) {
            smooth();
            // The longer the build-up has lasted, the deeper the cut, up to 10% at 50 frames.
            e.estimate = (1.0 - e.stateDuration / 500.0) * std::min(e.estimate, incoming);
        } else if (e.rtt > 500 && e.loss > 50) {
            e.estimate = (1.0 - e.loss / 255.0) * e.estimate;
        } else if (e.state == 0 && e.holdOff == 0) {
            // Growth is at most 2.5% per revision, and half that near the rate at which congestion
            // was last seen.
            const double f = (e.smoothedRate == 0 || e.estimate < 0.8 * e.smoothedRate) ? 1.0 : 0.5;
            const double candidate = (1.0 + f * e.stateDuration / 2000.0) * e.estimate;
            // Stops the estimate from running far ahead of what the traffic has actually tested.
            if (candidate < 1.5 * incoming) e.estimate = candidate;
        }
        e.lastChange = arrival;
        e.updated = true;
    }
    return static_cast<int16_t>(finish());
}

int16_t RuveDorAmr_UpdateRttAndLoss(RuveDorAmrDecInst* inst, int32_t rtt, int32_t loss)
{
    if (!inst) return -1;
    inst->est.rtt = rtt;
    inst->est.loss = loss;
    return 0;
}

// Limits reaching outside 8000..42000 are narrowed to it, and a range wholly outside is refused.
// The current estimate is adjusted only at the next packet.
int16_t RuveDorAmr_SetArsParams(RuveDorAmrDecInst* inst, int32_t minimum, int32_t maximum)
{
    if (!inst || maximum < 8000 || minimum > 42000 || maximum < minimum) return -1;
    inst->est.maximum = std::min(maximum, 42000);
    inst->est.minimum = std::max(minimum, 8000);
    return 0;
}

// Clearing the flag lasts only until a packet arrives with redundant copies.
int16_t RuveDorAmr_InformFecSupport(RuveDorAmrDecInst* inst, int16_t flag)
{
    if (!inst) return -1;
    inst->est.redundancySeen = flag != 0;
    return 0;
}

int32_t RuveDorAmr_Estimate(const RuveDorAmrDecInst* inst)
{
    return inst ? static_cast<int32_t>(inst->est.estimate) : -1;
}

void RuveDorAmr_SetEstimateForTest(RuveDorAmrDecInst* inst, int32_t estimate, int state)
{
    if (!inst) return;
    inst->est.estimate = estimate;
    inst->est.state = state;
    inst->est.updated = true;
}

} // namespace ruvedor
