// The codec classes that adapt their rate: AMR, AMR-WB, G.729AB and Opus, and
// AAC, whose decoder needs its configuration.
#include <algorithm>
#include <cstring>

#include "modules/audio_coding/codecs/aac/aac_interface.h"
#include "modules/audio_coding/codecs/amr/amr_interface.h"
#include "modules/audio_coding/codecs/amrwb/amrwb_interface.h"
#include "modules/audio_coding/codecs/g729/g729_interface.h"
#include "modules/audio_coding/codecs/opus/opus_interface.h"
#include "modules/audio_coding/main/source/acm_codecs.h"
#include "modules/audio_coding/main/source/acm_neteq.h"
#include "modules/audio_coding/main/source/acm_trace.h"

namespace ruvedor {

namespace {

// Wraps the speech and audio codec libraries behind the coding module's codec classes and hands
// their decoders to NetEQ as plain callbacks. Encoding reads samples from the shared input buffer
// at a read index and moves that index on. For AMR and Opus the decoder also takes part in
// sending, because rate requests travel between the two directions through it. CodecDef needs an
// initialised decoder, since it passes that instance to NetEQ along with functions that cast it
// back. Methods named Internal or Safe take no lock themselves, while most other setters and
// getters hold codecWrapperLock_.
const int32_t kAmrRates[8] = {4750, 5150, 5900, 6700, 7400, 7950, 10200, 12200};
// The index is the AMR-WB mode, as with the narrowband table, so the mode column in
// SetEstimatedBandwidthSafe's rows must stay in step with it: mode 2 means 12650 bit/s.
const int32_t kAmrWbRates[9] = {6600, 8850, 12650, 14250, 15850, 18250, 19850, 23050, 23850};

// Turns a typed codec function into the untyped signature NetEQ calls. Fn is a template argument,
// so each codec gets its own plain function and needs no stored context. The cast from void* is
// unchecked: Inst must be the type of the decoder given to FillDef in the same CodecDef.
template <typename Inst, int16_t (*Fn)(Inst*, const uint8_t*, int16_t, int16_t*, int16_t*)>
int16_t NetEqDecode(void* state, const int16_t* encoded, int16_t len, int16_t* out, int16_t* type)
{
    return Fn(static_cast<Inst*>(state), reinterpret_cast<const uint8_t*>(encoded), len, out, type);
}

// The init counterpart of NetEqDecode, with the same demand that Inst match the registered
// decoder.
template <typename Inst, int16_t (*Fn)(Inst*)>
int16_t NetEqInit(void* state)
{
    return Fn(static_cast<Inst*>(state));
}

int16_t AmrBwEst(void* state, const uint16_t* payload, int32_t len, uint16_t seq, uint32_t ts, uint32_t arrival,
                 int16_t copies)
{
    return RuveDorAmr_UpdateBwEstimate(static_cast<RuveDorAmrDecInst*>(state), reinterpret_cast<const uint8_t*>(payload),
                                       len, seq, ts, arrival, copies);
}

int16_t OpusPlc(void* state, int16_t* out, int16_t frames)
{
    return RuveDorOpus_DecodePlc(static_cast<RuveDorOpusDecInst*>(state), out, frames);
}

// Caps what UpdateRttAndLoss takes over from the peer, not the figure that reaches the encoder:
// OpusFecLoss may still raise that to 20 for a mono stream.
constexpr int32_t kOpusMostExpectedLoss = 5;  // percent, of the peer's reports
// The expected loss a mono wideband libopus 1.3 encoder needs to code in-band
// FEC (SILK's LBRR frames) at a rate, keeping the wideband audio: its FEC
// threshold falls as the expected loss rises, while past 5 % a rate under the
// threshold narrows the band instead. Under 19 kbit/s no figure gives
// wideband FEC; 5 % then leaves the band alone (and codes none).
int32_t OpusFecLoss(int32_t rate)
{
    // The bounds are inclusive and tested from the top, so 24000 gives 5, 23999 gives 10 and 20500
    // gives 13.
    if (rate >= 24000) return 5;
    if (rate >= 21000) return 10;
    if (rate >= 20000) return 13;
    if (rate >= 19000) return 20;
    return 5;
}

int16_t OpusFec(void* state, const int16_t* encoded, int16_t len, int16_t* out, int16_t samples, bool* concealed)
{
    return RuveDorOpus_DecodeFec(static_cast<RuveDorOpusDecInst*>(state), reinterpret_cast<const uint8_t*>(encoded),
                                 len, out, samples, concealed);
}

int16_t OpusBwEst(void* state, const uint16_t* payload, int32_t len, uint16_t seq, uint32_t ts, uint32_t arrival,
                  int16_t copies)
{
    return RuveDorOpus_UpdateBwEst(static_cast<RuveDorOpusDecInst*>(state), reinterpret_cast<const uint8_t*>(payload),
                                   len, seq, ts, arrival, copies);
}

int OpusDuration(void* state, const uint8_t* payload, int len)
{
    return RuveDorOpus_DurationEst(static_cast<RuveDorOpusDecInst*>(state), payload, len);
}

// Finds an exact match only and does no rounding: in the AMR table 5900 gives 2, while 6000 gives
// -1, which the callers turn into a rejected rate.
int RateIndex(const int32_t* table, int n, int32_t rate)
{
    for (int i = 0; i < n; ++i)
        if (table[i] == rate) return i;
    return -1;
}

} // namespace

// ---- G.729AB ----

ACMG729AB::~ACMG729AB()
{
    if (encoder_) RuveDorG729AB_FreeEncoder(encoder_);
    if (decoder_) RuveDorG729AB_FreeDecoder(decoder_);
}

// A call that reports success but leaves the handle null counts as a failure too, so later steps
// can rely on encoder_ once this returns 0.
int16_t ACMG729AB::InternalCreateEncoder() { return RuveDorG729AB_CreateEncoder(&encoder_) < 0 || !encoder_ ? -1 : 0; }

int16_t ACMG729AB::InternalCreateDecoder() { return RuveDorG729AB_CreateDecoder(&decoder_) < 0 || !decoder_ ? -1 : 0; }

// Codes without DTX whatever was asked, and writes that back into params so the caller sees the
// setting really in use.
int16_t ACMG729AB::InternalInitEncoder(RuveDorACMCodecParams* params)
{
    params->enableDTX = false;
    return RuveDorG729AB_EncoderInit(encoder_, 0);
}

int16_t ACMG729AB::InternalInitDecoder(RuveDorACMCodecParams*) { return RuveDorG729AB_DecoderInit(decoder_); }

int16_t ACMG729AB::InternalEncode(uint8_t* bitstream, int16_t* length)
{
    *length = RuveDorG729AB_Encode(encoder_, inAudio_ + inAudioIxRead_, frameLenSmpl_, bitstream);
    // The index counts individual samples across channels, hence the factor noChannels_.
    inAudioIxRead_ = static_cast<int16_t>(inAudioIxRead_ + frameLenSmpl_ * noChannels_);
    return *length;
}

// Frees the instance passed in and leaves encoder_ alone, unlike DestructEncoderSafe. Passing the
// current encoder_ here would leave the member dangling.
void ACMG729AB::InternalDestructEncoderInst(void* inst)
{
    if (inst) RuveDorG729AB_FreeEncoder(static_cast<RuveDorG729ABEncInst*>(inst));
}

void ACMG729AB::DestructEncoderSafe()
{
    if (encoder_) RuveDorG729AB_FreeEncoder(encoder_);
    // Cleared so that the destructor, which tests this pointer, does not free the encoder a second
    // time.
    encoder_ = nullptr;
    ACMCodecBase::DestructEncoderSafe();
}

void ACMG729AB::DestructDecoderSafe()
{
    if (decoder_) RuveDorG729AB_FreeDecoder(decoder_);
    decoder_ = nullptr;
    ACMCodecBase::DestructDecoderSafe();
}

// The definition carries the raw decoder_ pointer, so the decoder has to exist and be initialised
// first. If it is later destroyed or replaced, a definition filled earlier still holds the old
// address.
int32_t ACMG729AB::CodecDef(RuveDorNetEQ_CodecDef& def, const CodecInst& codec)
{
    if (!decoderInitialized_) {
        ACM_CODEC_TRACE(kTraceError, "CodecDef: decoder is not initialized for G729AB");
        return -1;
    }
    FillDef(def, codec, 8000, decoder_);
    def.funcDecode = NetEqDecode<RuveDorG729ABDecInst, RuveDorG729AB_Decode>;
    def.funcDecodeInit = NetEqInit<RuveDorG729ABDecInst, RuveDorG729AB_DecoderInit>;
    return 0;
}

// Adapts by frame length alone, as the bit rate stays at 8000: longer frames mean fewer packets
// and so less header overhead. The caller keeps the FEC state between calls through `fec`, which
// is both read and written.
int32_t ACMG729AB::SetEstimatedBandwidthSafe(int32_t b, uint8_t loss, bool& fec)
{
    // Hysteresis on loss: 12 % or more asks for FEC, 5 to 11 % keeps it if it was already on, and
    // less than 5 % drops it. This stops a loss figure hovering around one threshold from toggling
    // FEC on every report.
    const bool wantFec = fecMode_ > 0 && (loss >= 12 || (loss >= 5 && loss <= 11 && fec));
    // With loss 15 and b = 25000 FEC goes on with 320 samples, which is 40 ms at 8 kHz.
    if (wantFec && b > 21332) {
        fec = true;
        frameLenSmpl_ = b >= 32000 ? 160 : b >= 24000 ? 320 : 480;
    } else if (wantFec) {
        // FEC is wanted but the bandwidth does not carry it, so the frames get longer instead: b =
        // 15000 gives 480 samples (60 ms), b = 10000 gives 960 (120 ms). Since `fec` is now false,
        // a loss of 5 to 11 % will not bring it back; that takes 12 %.
        fec = false;
        frameLenSmpl_ = b >= 13333 ? 480 : 960;
    } else {
        fec = false;
        frameLenSmpl_ = b >= 24000 ? 160 : b >= 16000 ? 320 : b >= 13333 ? 480 : 960;
    }
    return 0;
}

int16_t ACMG729AB::GetCodecRateAndFrameLength(int32_t& rate, int32_t& frameMs)
{
    ReadLockScoped lock(*codecWrapperLock_);
    rate = 8000;
    // At 8 kHz there are 8 samples per millisecond, so 160 samples are 20 ms.
    frameMs = frameLenSmpl_ / 8;
    return 0;
}

// ---- AMR-NB ----

ACMAMR::~ACMAMR()
{
    if (encoder_) RuveDorAmr_FreeEnc(encoder_);
    if (decoder_) RuveDorAmr_FreeDec(decoder_);
}

int16_t ACMAMR::InternalCreateEncoder() { return RuveDorAmr_CreateEnc(&encoder_) < 0 || !encoder_ ? -1 : 0; }

int16_t ACMAMR::InternalCreateDecoder() { return RuveDorAmr_CreateDec(&decoder_) < 0 || !decoder_ ? -1 : 0; }

// The rate is checked first, so an unsupported one fails before the encoder is touched. The
// packing format is applied from encPacking_ on each initialisation, which carries an earlier
// choice over to a new encoder.
int16_t ACMAMR::InternalInitEncoder(RuveDorACMCodecParams* params)
{
    if (SetBitRateSafe(params->codecInstant.rate) < 0) return -1;
    params->enableDTX = false;
    if (RuveDorAmr_EncoderInit(encoder_, 0) < 0) return -1;
    return RuveDorAmr_EncodeBitmode(encoder_, encPacking_);
}

int16_t ACMAMR::InternalInitDecoder(RuveDorACMCodecParams*)
{
    if (RuveDorAmr_DecoderInit(decoder_) < 0 || RuveDorAmr_DecodeBitmode(decoder_, decPacking_) < 0) return -1;
    // Gives a newly initialised decoder the limits stored by SetAudioArsParams. A zero in either
    // one counts as not set.
    if (arsMin_ && arsMax_) RuveDorAmr_SetArsParams(decoder_, static_cast<int32_t>(arsMin_), static_cast<int32_t>(arsMax_));
    return 0;
}

// Encodes one frame and exchanges rate requests around it. Our own request for the peer is read
// from the decoder before encoding so that it can go out with this frame; the peer's request is
// read afterwards and takes effect from the next frame.
int16_t ACMAMR::InternalEncode(uint8_t* bitstream, int16_t* length)
{
    const bool active = InBandRequests() && decoder_;
    if (active) {
        int16_t m, l, f;
        RuveDorAmr_GetSendCMR(decoder_, &m, &l, &f);
        // The encoder is told only when one of the three values differs from what it was last
        // given.
        if (m != sentMode_ || l != sentLength_ || f != sentFec_) {
            sentMode_ = m;
            sentLength_ = l;
            sentFec_ = f;
            RuveDorAmr_SetSendCMR(encoder_, m, l, f);
        }
    }
    // mode_ is -1 after DestructEncoderSafe, so encoding is refused until SetBitRateSafe has
    // picked a mode. The check also guards the table lookups that use mode_.
    if (mode_ < 0 || mode_ > 7) {
        *length = 0;
        return -1;
    }
    *length = RuveDorAmr_Encode(encoder_, inAudio_ + inAudioIxRead_, frameLenSmpl_, bitstream, mode_);
    // Must come before the peer's request is applied below: that may change frameLenSmpl_, and the
    // index has to advance by the length that was just encoded.
    inAudioIxRead_ = static_cast<int16_t>(inAudioIxRead_ + frameLenSmpl_);
    if (active) {
        int16_t m, l, f;
        RuveDorAmr_GetRecvCMR(decoder_, &m, &l, &f);
        if (m != recvMode_ || l != recvLength_) {
            recvMode_ = m;
            recvLength_ = l;
            // Length codes 1, 2 and 3 select 160, 480 and 960 samples; other values keep the
            // current frame length.
            if (l >= 1 && l <= 3) frameLenSmpl_ = l == 1 ? 160 : l == 2 ? 480 : 960;
            // A mode outside 0 to 7 leaves mode and rate as they are. Otherwise both change
            // together, so that rate_ matches mode_: a request for 5 gives 7950 bit/s.
            if (m >= 0 && m <= 7) {
                mode_ = m;
                rate_ = kAmrRates[m];
            }
        }
        // Stored outside the comparison above, so a request that changes just the FEC part still
        // reaches GetFecCommand.
        recvFec_ = f;
    }
    return *length < 0 ? -1 : *length;
}

// Accepts only the eight exact AMR rates. On failure the previous mode and rate stay in force.
int16_t ACMAMR::SetBitRateSafe(int32_t rate)
{
    const int m = RateIndex(kAmrRates, 8, rate);
    if (m < 0) return -1;
    mode_ = static_cast<int16_t>(m);
    rate_ = rate;
    return 0;
}

// Takes no lock, as GetCodecRateAndFrameLength calls it while holding the read lock. Reports -1
// when no valid mode is set.
void ACMAMR::CurrentRate(int32_t& rate) { rate = mode_ >= 0 && mode_ <= 7 ? kAmrRates[mode_] : -1; }

int16_t ACMAMR::SetAMREncoderPackingFormat(ACMAMRPackingFormat format)
{
    WriteLockScoped lock(*codecWrapperLock_);
    if (format < 0 || format > 2) {
        ACM_CODEC_TRACE(kTraceError, "Invalid AMR Encoder packing-format.");
        return -1;
    }
    if (RuveDorAmr_EncodeBitmode(encoder_, format) < 0) return -1;
    // Remembered only once the encoder has accepted it, so InternalInitEncoder does not reapply a
    // refused format.
    encPacking_ = format;
    return 0;
}

int16_t ACMAMR::SetAMRDecoderPackingFormat(ACMAMRPackingFormat format)
{
    WriteLockScoped lock(*codecWrapperLock_);
    if (format < 0 || format > 2) {
        ACM_CODEC_TRACE(kTraceError, "Invalid AMR decoder packing-format.");
        return -1;
    }
    if (RuveDorAmr_DecodeBitmode(decoder_, format) < 0) return -1;
    decPacking_ = format;
    return 0;
}

int16_t ACMAMR::SetAudioArs(bool enable)
{
    WriteLockScoped lock(*codecWrapperLock_);
    // Both directions must use packing format 1 before rate adaptation can be switched on;
    // switching it off is accepted with any format.
    if (enable && (encPacking_ != 1 || decPacking_ != 1)) {
        ACM_CODEC_TRACE(kTraceError, "Failed to Set AMR-NB ARS (Only octet aligned mode support ARS)");
        return -1;
    }
    arsOn_ = enable;
    return 0;
}

int16_t ACMAMR::SetAudioArsParams(uint32_t minimum, uint32_t maximum)
{
    WriteLockScoped lock(*codecWrapperLock_);
    if (RuveDorAmr_SetArsParams(decoder_, static_cast<int32_t>(minimum), static_cast<int32_t>(maximum)) < 0)
        return -1;
    // Kept for InternalInitDecoder, which applies the limits again to a decoder initialised later.
    arsMin_ = minimum;
    arsMax_ = maximum;
    return 0;
}

int16_t ACMAMR::UpdateRttAndLoss(uint16_t rtt, uint16_t second, uint32_t)
{
    WriteLockScoped lock(*codecWrapperLock_);
    RuveDorAmr_UpdateRttAndLoss(decoder_, rtt, second);
    return 0;
}

// Reports success without writing either output, so callers must set their variables beforehand.
int16_t ACMAMR::GetRedBw(uint8_t&, uint32_t&) { return 0; }

int16_t ACMAMR::GetCodecRateAndFrameLength(int32_t& rate, int32_t& frameMs)
{
    ReadLockScoped lock(*codecWrapperLock_);
    CurrentRate(rate);
    frameMs = frameLenSmpl_ / 8;
    return 0;
}

// The decoder is told just whether FEC is in use, while the exact mode is kept in fecMode_ for
// GetFecCommand.
int16_t ACMAMR::SetFecMode(FecMode mode)
{
    WriteLockScoped lock(*codecWrapperLock_);
    if (decoder_) RuveDorAmr_InformFecSupport(decoder_, mode > 0 ? 1 : 0);
    fecMode_ = mode;
    return 0;
}

// Returns 0 when there is a decision in `red`, and -1 when there is none, in which case `red` is
// left as the caller had it.
int16_t ACMAMR::GetFecCommand(bool& red)
{
    ReadLockScoped lock(*codecWrapperLock_);
    if (!arsOn_) return -1;
    // In this mode the top rate, 12200 bit/s in 20 ms frames, turns redundancy on by itself, ahead
    // of whatever the peer requested.
    if (fecMode_ == kFecAmrTopMode && mode_ == 7 && frameLenSmpl_ == 160) {
        red = true;
        return 0;
    }
    // From the peer's last request: 1 switches redundancy on, 2 switches it off, and any other
    // value is no command.
    if (recvFec_ == 1) red = true;
    else if (recvFec_ == 2) red = false;
    else return -1;
    return 0;
}

void ACMAMR::InternalDestructEncoderInst(void* inst)
{
    if (inst) RuveDorAmr_FreeEnc(static_cast<RuveDorAmrEncInst*>(inst));
}

void ACMAMR::DestructEncoderSafe()
{
    if (encoder_) RuveDorAmr_FreeEnc(encoder_);
    encoder_ = nullptr;
    // An invalid mode makes InternalEncode stop before it reaches the encoder, whose pointer is
    // now null.
    mode_ = -1;
    rate_ = 0;
    ACMCodecBase::DestructEncoderSafe();
}

void ACMAMR::DestructDecoderSafe()
{
    if (decoder_) RuveDorAmr_FreeDec(decoder_);
    decoder_ = nullptr;
    ACMCodecBase::DestructDecoderSafe();
}

int32_t ACMAMR::CodecDef(RuveDorNetEQ_CodecDef& def, const CodecInst& codec)
{
    if (!decoderInitialized_) return -1;
    FillDef(def, codec, 8000, decoder_);
    def.funcDecode = NetEqDecode<RuveDorAmrDecInst, RuveDorAmr_Decode>;
    def.funcDecodeInit = NetEqInit<RuveDorAmrDecInst, RuveDorAmr_DecoderInit>;
    // Lets NetEQ feed packet arrival data to the same decoder instance from which InternalEncode
    // reads the requests.
    def.funcUpdBWEst = AmrBwEst;
    return 0;
}

// ---- AMR-WB ----

ACMAMRwb::~ACMAMRwb()
{
    if (encoder_) RuveDorAmrWb_FreeEnc(encoder_);
    if (decoder_) RuveDorAmrWb_FreeDec(decoder_);
}

int16_t ACMAMRwb::InternalCreateEncoder() { return RuveDorAmrWb_CreateEnc(&encoder_) < 0 || !encoder_ ? -1 : 0; }

int16_t ACMAMRwb::InternalCreateDecoder() { return RuveDorAmrWb_CreateDec(&decoder_) < 0 || !decoder_ ? -1 : 0; }

// Unlike the narrowband class, this one honours the caller's DTX setting.
int16_t ACMAMRwb::InternalInitEncoder(RuveDorACMCodecParams* params)
{
    if (!encoder_ || SetBitRateSafe(params->codecInstant.rate) < 0) return -1;
    if (RuveDorAmrWb_EncoderInit(encoder_, params->enableDTX ? 1 : 0) < 0) return -1;
    return RuveDorAmrWb_EncodeBitmode(encoder_, encPacking_);
}

int16_t ACMAMRwb::InternalInitDecoder(RuveDorACMCodecParams*)
{
    if (RuveDorAmrWb_DecodeBitmode(decoder_, decPacking_) < 0) return -1;
    return RuveDorAmrWb_DecoderInit(decoder_);
}

int16_t ACMAMRwb::InternalEncode(uint8_t* bitstream, int16_t* length)
{
    // Nine modes here, 0 to 8, against eight for narrowband. With none set the length is zeroed,
    // so the caller does not see a stale size.
    if (mode_ < 0 || mode_ > 8) {
        *length = 0;
        return -1;
    }
    *length = RuveDorAmrWb_Encode(encoder_, inAudio_ + inAudioIxRead_, frameLenSmpl_, bitstream, mode_);
    inAudioIxRead_ = static_cast<int16_t>(inAudioIxRead_ + frameLenSmpl_);
    return *length < 0 ? -1 : *length;
}

int16_t ACMAMRwb::SetBitRateSafe(int32_t rate)
{
    const int m = RateIndex(kAmrWbRates, 9, rate);
    if (m < 0) return -1;
    mode_ = static_cast<int16_t>(m);
    rate_ = rate;
    return 0;
}

int16_t ACMAMRwb::SetAMRWBEncoderPackingFormat(ACMAMRPackingFormat format)
{
    WriteLockScoped lock(*codecWrapperLock_);
    if (format < 0 || format > 2) {
        ACM_CODEC_TRACE(kTraceError, "Invalid AMRwb encoder packing-format.");
        return -1;
    }
    if (RuveDorAmrWb_EncodeBitmode(encoder_, format) < 0) return -1;
    encPacking_ = format;
    return 0;
}

int16_t ACMAMRwb::SetAMRWBDecoderPackingFormat(ACMAMRPackingFormat format)
{
    WriteLockScoped lock(*codecWrapperLock_);
    if (format < 0 || format > 2) {
        ACM_CODEC_TRACE(kTraceError, "Invalid AMRwb decoder packing-format.");
        return -1;
    }
    if (RuveDorAmrWb_DecodeBitmode(decoder_, format) < 0) return -1;
    decPacking_ = format;
    return 0;
}

// Only stores the limits; SetEstimatedBandwidthSafe clamps to them. Equal values are allowed and
// pin the estimate to one figure.
int16_t ACMAMRwb::SetAudioArsParams(uint32_t minimum, uint32_t maximum)
{
    WriteLockScoped lock(*codecWrapperLock_);
    if (maximum < minimum) return -1;
    arsMin_ = minimum;
    arsMax_ = maximum;
    return 0;
}

int16_t ACMAMRwb::GetCodecRateAndFrameLength(int32_t& rate, int32_t& frameMs)
{
    ReadLockScoped lock(*codecWrapperLock_);
    rate = rate_;
    frameMs = frameLenSmpl_ / 16;
    return 0;
}

// Picks frame length and mode together from the estimated bandwidth. The estimate is clamped to
// the configured limits, the loss decides between the two tables, and the first row whose `from`
// is not above the estimate wins. As in the G.729AB version, `fec` carries the previous decision
// in and the new one out.
int32_t ACMAMRwb::SetEstimatedBandwidthSafe(int32_t bandwidth, uint8_t loss, bool& fec)
{
    struct Row {
        int32_t from;
        int16_t frame, mode;
    };
    // Rows must stay sorted by falling `from`, because the search takes the first match. For b =
    // 50000 this table gives 640 samples in mode 6 (40 ms at 19850 bit/s), where kPlain gives 320
    // samples in mode 8 (20 ms at 23850).
    static const Row kFec[] = {{63700, 320, 8}, {62100, 320, 7}, {55700, 320, 6}, {54100, 640, 7}, {47700, 640, 6},
                               {39700, 640, 4}, {33300, 640, 2}, {30633, 960, 2}, {INT32_MIN, 960, 1}};
    static const Row kPlain[] = {{39850, 320, 8}, {39050, 320, 7}, {35850, 320, 6}, {34250, 320, 5},
                                 {31850, 640, 8}, {31050, 640, 7}, {27850, 640, 6}, {26250, 640, 5},
                                 {23850, 640, 4}, {22250, 640, 3}, {20650, 640, 2}, {19583, 960, 3},
                                 {17983, 960, 2}, {14183, 960, 1}, {INT32_MIN, 960, 0}};
    // The limits are set from unsigned 32-bit values, so the comparison is done in 64 bits to keep
    // large ones from turning negative. The lower limit is applied last and wins if the two
    // conflict.
    int64_t b = std::min<int64_t>(bandwidth, arsMax_);
    b = std::max<int64_t>(b, arsMin_);
    // The two bandwidth tests are the same for whole numbers: FEC needs at least 23033. The loss
    // has the usual hysteresis, on at 12 %, held from 5 to 11 % if already on.
    const bool useFec = fecMode_ > 0 && ((loss >= 12 && b > 23032) || (loss >= 5 && loss < 12 && b >= 23033 && fec));
    fec = useFec;
    const Row* rows = useFec ? kFec : kPlain;
    // Has no bound of its own: the INT32_MIN row ending each table matches any estimate and stops
    // the loop. Removing that row would let the search run past the array.
    for (int i = 0;; ++i) {
        if (b >= rows[i].from) {
            frameLenSmpl_ = rows[i].frame;
            mode_ = rows[i].mode;
            rate_ = kAmrWbRates[rows[i].mode];
            break;
        }
    }
    return 0;
}

void ACMAMRwb::InternalDestructEncoderInst(void* inst)
{
    if (inst) RuveDorAmrWb_FreeEnc(static_cast<RuveDorAmrWbEncInst*>(inst));
}

void ACMAMRwb::DestructEncoderSafe()
{
    if (encoder_) RuveDorAmrWb_FreeEnc(encoder_);
    encoder_ = nullptr;
    mode_ = -1;
    rate_ = 0;
    ACMCodecBase::DestructEncoderSafe();
}

void ACMAMRwb::DestructDecoderSafe()
{
    if (decoder_) RuveDorAmrWb_FreeDec(decoder_);
    decoder_ = nullptr;
    ACMCodecBase::DestructDecoderSafe();
}

int32_t ACMAMRwb::CodecDef(RuveDorNetEQ_CodecDef& def, const CodecInst& codec)
{
    if (!decoderInitialized_) return -1;
    FillDef(def, codec, 16000, decoder_);
    def.funcDecode = NetEqDecode<RuveDorAmrWbDecInst, RuveDorAmrWb_Decode>;
    def.funcDecodeInit = NetEqInit<RuveDorAmrWbDecInst, RuveDorAmrWb_DecoderInit>;
    return 0;
}

// ---- AAC ----

ACMAAC::~ACMAAC()
{
    RuveDorAAC_FreeEncoder(encoder_);
    RuveDorAAC_FreeDecoder(decoder_);
}

int32_t ACMAAC::Add10MsDataSafe(uint32_t timestamp, const int16_t* data, uint16_t length, uint8_t channels)
{
    return ACMGenericCodec::Add10MsDataSafe(timestamp / 2, data, length, channels);
}

int16_t ACMAAC::InternalCreateEncoder() { return RuveDorAAC_CreateEncoder(&encoder_, 1) < 0 || !encoder_ ? -1 : 0; }

int16_t ACMAAC::InternalCreateDecoder() { return RuveDorAAC_CreateDecoder(&decoder_, false) < 0 || !decoder_ ? -1 : 0; }

// Compares exactly four bytes, so no terminator is needed in the cookie. The length is tested
// first.
static bool IsAdtsCookie(const CodecInst& c) { return c.cookielen == 4 && std::memcmp(c.cookie, "adts", 4) == 0; }

// InternalCreateEncoder makes a mono encoder, since it has no channel count to go by. A stereo
// codec therefore swaps it for a two-channel one here, before initialisation.
int16_t ACMAAC::InternalInitEncoder(RuveDorACMCodecParams* params)
{
    const CodecInst& c = params->codecInstant;
    if (c.channels == 2) {
        RuveDorAAC_FreeEncoder(encoder_);
        encoder_ = nullptr;
        if (RuveDorAAC_CreateEncoder(&encoder_, 2) < 0) return -1;
    }
    return RuveDorAAC_EncoderInit(encoder_, c.plfreq, c.rate, static_cast<int16_t>(c.pacsize), IsAdtsCookie(c));
}

// Sets the decoder up in one of three ways: with no cookie it builds the configuration from the
// codec's frequency and channels, an "adts" cookie selects a decoder for ADTS framing, and any
// other cookie is passed on as the configuration itself.
int16_t ACMAAC::InternalInitDecoder(RuveDorACMCodecParams* params)
{
    const CodecInst& c = params->codecInstant;
    if (c.cookielen <= 0) {
        // The MPEG-4 sampling frequency index for the configuration below. A frequency without a
        // case here fails the initialisation.
        int sfi;
        switch (c.plfreq) {
        case 8000: sfi = 11; break;
        case 16000: sfi = 8; break;
        case 24000: sfi = 6; break;
        case 32000: sfi = 5; break;
        case 44100: sfi = 4; break;
        case 48000: sfi = 3; break;
        default: return -1;
        }
        // A two-byte MPEG-4 AudioSpecificConfig: five bits of object type (2, AAC-LC), four bits
        // of frequency index split across the bytes, then four bits of channel configuration. For
        // 48000 Hz stereo, sfi is 3 and the bytes are 0x11 and 0x90.
        const uint8_t asc[2] = {static_cast<uint8_t>((2 << 3) | (sfi >> 1)),
                                static_cast<uint8_t>(((sfi & 1) << 7) | ((c.channels & 15) << 3))};
        if (RuveDorAAC_DecoderSetConfig(decoder_, asc, 2) < 0) return -1;
        return RuveDorAAC_DecoderInit(decoder_);
    }
    if (!IsAdtsCookie(c)) {
        if (RuveDorAAC_DecoderInitCookie(decoder_, std::min(c.cookielen, 128), c.cookie) < 0) return -1;
        return RuveDorAAC_DecoderInit(decoder_);
    }
    // ADTS is chosen when a decoder is created, so the existing one has to be replaced. The new
    // one is made first: if that fails, decoder_ still holds the old instance.
    RuveDorAACDecInst* adts = nullptr;
    if (RuveDorAAC_CreateDecoder(&adts, true) < 0 || !adts) return -1;
    RuveDorAAC_FreeDecoder(decoder_);
    decoder_ = adts;
    return RuveDorAAC_DecoderInit(decoder_);
}

int16_t ACMAAC::InternalEncode(uint8_t* bitstream, int16_t* length)
{
    // Samples over all channels, used both as the encoder's input size and as the step of the read
    // index.
    const int n = frameLenSmpl_ * noChannels_;
    *length = RuveDorAAC_Encode(encoder_, inAudio_ + inAudioIxRead_, static_cast<int16_t>(n), bitstream, 15360);
    inAudioIxRead_ = static_cast<int16_t>(inAudioIxRead_ + n);
    return *length < 0 ? -1 : *length;
}

int32_t ACMAAC::GetAACCookie(void** cookie)
{
    WriteLockScoped lock(*codecWrapperLock_);
    return RuveDorAAC_GetEncoderCookie(encoder_, cookie);
}

// NetEQ has a separate decoder kind for each AAC frequency. Just 16000, 32000 and 48000 map to
// one; kDecoderReservedStart serves as "no such kind", and both callers treat it as an error.
static RuveDorNetEQDecoder AacKind(int32_t freq)
{
    return freq == 32000 ? kDecoderAAC32 : freq == 16000 ? kDecoderAAC16 : freq == 48000 ? kDecoderAAC48
                                                                                        : kDecoderReservedStart;
}

int32_t ACMAAC::CodecDef(RuveDorNetEQ_CodecDef& def, const CodecInst& codec)
{
    if (!decoderInitialized_) return -1;
    const RuveDorNetEQDecoder kind = AacKind(decoderParams_.codecInstant.plfreq);
    if (kind == kDecoderReservedStart) {
        ACM_CODEC_TRACE(kTraceError, "CodecDef unknown aac codec %s freq %d", decoderParams_.codecInstant.plname,
                        decoderParams_.codecInstant.plfreq);
        return -1;
    }
    kind_ = kind;
    FillDef(def, codec, static_cast<uint16_t>(codec.plfreq), decoder_);
    def.funcDecode = NetEqDecode<RuveDorAACDecInst, RuveDorAAC_Decode>;
    def.funcDecodeInit = NetEqInit<RuveDorAACDecInst, RuveDorAAC_DecoderInit>;
    return 0;
}

// The kind is worked out again from the stored decoder parameters, so it names the same entry that
// CodecDef registered. A payload type other than the registered one is refused before NetEQ is
// touched.
int16_t ACMAAC::UnregisterFromNetEqSafe(ACMNetEQ* netEq, int16_t payloadType)
{
    if (payloadType != decoderParams_.codecInstant.pltype) {
        ACM_CODEC_TRACE(kTraceError, UnregisterText(), decoderParams_.codecInstant.plname, payloadType,
                        decoderParams_.codecInstant.pltype);
        return -1;
    }
    const RuveDorNetEQDecoder kind = AacKind(decoderParams_.codecInstant.plfreq);
    if (kind == kDecoderReservedStart) {
        ACM_CODEC_TRACE(kTraceError, "unknown aac codec %s freq %d", decoderParams_.codecInstant.plname,
                        decoderParams_.codecInstant.plfreq);
        return -1;
    }
    return netEq ? static_cast<int16_t>(netEq->RemoveCodec(kind, false)) : -1;
}

void ACMAAC::InternalDestructEncoderInst(void* inst) { RuveDorAAC_FreeEncoder(static_cast<RuveDorAACEncInst*>(inst)); }

void ACMAAC::DestructEncoderSafe()
{
    RuveDorAAC_FreeEncoder(encoder_);
    encoder_ = nullptr;
    ACMCodecBase::DestructEncoderSafe();
}

void ACMAAC::DestructDecoderSafe()
{
    RuveDorAAC_FreeDecoder(decoder_);
    decoder_ = nullptr;
    ACMCodecBase::DestructDecoderSafe();
}

// ---- Opus ----

ACMOpus::~ACMOpus()
{
    if (encoder_) RuveDorOpus_EncoderFree(encoder_);
    if (decoder_) RuveDorOpus_DecoderFree(decoder_);
}

int32_t ACMOpus::Add10MsDataSafe(uint32_t timestamp, const int16_t* data, uint16_t length, uint8_t channels)
{
    // Opus RTP timestamps run at 48 kHz while this class works at 16 kHz, so 10 ms of input, 160
    // samples, becomes a step of 480. Unsigned overflow wraps, as RTP timestamps do.
    return ACMGenericCodec::Add10MsDataSafe(timestamp * 3, data, length, channels);
}

// Creates a new encoder each time, because the channel count is fixed at creation.
int16_t ACMOpus::InternalInitEncoder(RuveDorACMCodecParams* params)
{
    if (encoder_) RuveDorOpus_EncoderFree(encoder_);
    encoder_ = nullptr;
    if (RuveDorOpus_EncoderCreate(&encoder_, params->codecInstant.channels) < 0) {
        ACM_CODEC_TRACE(kTraceError, "Encoder creation failed for Opus");
        return -1;
    }
    // Must match the fresh encoder. With an old value left here, ApplyBitRate could find no change
    // and skip telling the new encoder its expected loss.
    expectedLoss_ = 0;
    bitrate_ = params->codecInstant.rate;
    // Set before ApplyBitRate, which chooses the loss figure by channel count.
    channels_ = params->codecInstant.channels;
    if (ApplyBitRate() < 0) {
        ACM_CODEC_TRACE(kTraceError, "Setting initial bitrate failed for Opus");
        return -1;
    }
    return 0;
}

int16_t ACMOpus::InternalInitDecoder(RuveDorACMCodecParams* params)
{
    if (!decoder_) {
        if (RuveDorOpus_DecoderCreate(&decoder_, params->codecInstant.channels == 2 ? 2 : 1) < 0) return -1;
    }
    // One decoder instance holds both the master and the slave state, so both are initialised
    // whichever role this object has.
    if (RuveDorOpus_DecoderInit(decoder_) < 0 || RuveDorOpus_DecoderInitSlave(decoder_) < 0) return -1;
    if (arsMin_ && arsMax_)
        RuveDorOpus_SetArsParams(decoder_, static_cast<int32_t>(arsMin_), static_cast<int32_t>(arsMax_));
    return 0;
}

int16_t ACMOpus::InternalEncode(uint8_t* bitstream, int16_t* length)
{
    if (arsOn_ && decoder_) {
        int16_t cmr = 0;
        RuveDorOpus_GetSendCMR(decoder_, &cmr);
        // Zero means there is nothing to request, and a repeated value is not handed over again.
        if (cmr != 0 && cmr != lastCmrSent_) {
            lastCmrSent_ = cmr;
            RuveDorOpus_SetSendCMR(encoder_, cmr);
        }
    }
    const int16_t n = RuveDorOpus_Encode(encoder_, inAudio_ + inAudioIxRead_, frameLenSmpl_, 7680, bitstream);
    // Advances by the frame just encoded, before a request from the peer may change frameLenSmpl_
    // further down. It also moves on when encoding failed, so a bad frame is skipped and not
    // retried.
    inAudioIxRead_ = static_cast<int16_t>(inAudioIxRead_ + frameLenSmpl_ * noChannels_);
    if (n < 0) {
        ACM_CODEC_TRACE(kTraceError, "InternalEncode: Encode error for Opus");
        *length = 0;
        return -1;
    }
    *length = n;
    if (arsOn_ && decoder_) {
        int16_t cmr;
        int32_t rate = 0;
        // The starting value is the configured length, not the current one, which an earlier
        // request may have changed.
        int16_t frame = configuredFrameLen_;
        bool dtx = false, red = false;
        if (RuveDorOpus_GetRecvCMR(decoder_, fecMode_, &cmr, &rate, &frame, &dtx, &red) == 0 && rate != 0 &&
            (rate != bitrate_ || red != redOn_ || frame != frameLenSmpl_)) {
            redOn_ = red;
            // A peer's request controls DTX only where it was not enabled locally.
            if (!dtxEnabled_) RuveDorOpus_SetDtx(encoder_, dtx ? 1 : 0);
            bitrate_ = rate;
            // Needed for more than the rate: for mono the expected loss depends on bitrate_ too,
            // so it is worked out again here.
            ApplyBitRate();
            frameLenSmpl_ = frame;
        }
    }
    return *length;
}

int16_t ACMOpus::SetBitRateSafe(int32_t rate)
{
    if (rate < 6000 || rate > 510000) {
        ACM_CODEC_TRACE(kTraceError, "SetBitRateSafe: Invalid rate Opus");
        return -1;
    }
    bitrate_ = rate;
    if (ApplyBitRate() < 0) return -1;
    encoderParams_.codecInstant.rate = rate;
    return 0;
}

int16_t ACMOpus::ApplyBitRate()
{
    // FEC from the first packet once asked for, else while the peer reports
    // loss; within the codec's rate either way (the FEC's bits come out of
    // the speech's).
    int32_t loss = 0;
    // Stereo needs just a nonzero loss, so FEC asked for with no reported loss gives 1. Mono takes
    // the larger of the report and OpusFecLoss: at 20000 bit/s with 2 % reported, that is 13.
    if (inbandFecAsked_ || reportedLoss_ > 0)
        loss = channels_ == 2 ? std::max<int32_t>(reportedLoss_, 1) : std::max(reportedLoss_, OpusFecLoss(bitrate_));
    // Only a change is passed to the encoder. If the call fails, expectedLoss_ keeps its old
    // value, so the next call tries again.
    if (loss != expectedLoss_ && RuveDorOpus_SetPacketLoss(encoder_, loss) < 0) return -1;
    expectedLoss_ = loss;
    return RuveDorOpus_SetBitRate(encoder_, bitrate_);
}

// Can be called before there is an encoder: the wish is remembered, and InternalInitEncoder
// applies it through ApplyBitRate.
int16_t ACMOpus::SetInbandFec(bool asked)
{
    WriteLockScoped lock(*codecWrapperLock_);
    inbandFecAsked_ = asked;
    return encoder_ ? ApplyBitRate() : 0;
}

int16_t ACMOpus::SetOpusMode(bool voice)
{
    WriteLockScoped lock(*codecWrapperLock_);
    return RuveDorOpus_SetMode(encoder_, voice);
}

int16_t ACMOpus::AudioPitch(int32_t& pitch)
{
    WriteLockScoped lock(*codecWrapperLock_);
    return RuveDorOpus_GetPitch(encoder_, &pitch);
}

int16_t ACMOpus::SetAudioArs(bool enable)
{
    WriteLockScoped lock(*codecWrapperLock_);
    arsOn_ = enable;
    return 0;
}

int16_t ACMOpus::SetAudioArsParams(uint32_t minimum, uint32_t maximum)
{
    WriteLockScoped lock(*codecWrapperLock_);
    if (RuveDorOpus_SetArsParams(decoder_, static_cast<int32_t>(minimum), static_cast<int32_t>(maximum)) < 0)
        return -1;
    arsMin_ = minimum;
    arsMax_ = maximum;
    return 0;
}

int16_t ACMOpus::UpdateRttAndLoss(uint16_t rtt, uint16_t second, uint32_t third)
{
    WriteLockScoped lock(*codecWrapperLock_);
    RuveDorOpus_UpdateRttAndLoss(decoder_, rtt, second, static_cast<int32_t>(third));
    // The peer's fraction lost of our stream (Q8), rounded up so a little
    // loss still turns the in-band FEC on.
    if (encoder_) {
        // A report of 3 gives (300 + 255) / 256 = 2 %, while 0 stays 0. Limiting the input to 255
        // first keeps the result within 100 and the product from overflowing.
        const auto percent = static_cast<int32_t>((std::min<uint32_t>(third, 255) * 100 + 255) / 256);
        // A report of 13 works out at 6 % and is held at 5.
        reportedLoss_ = std::min(percent, kOpusMostExpectedLoss);
        ApplyBitRate();
    }
    return 0;
}

int16_t ACMOpus::GetRedBw(uint8_t& level, uint32_t& rate)
{
    WriteLockScoped lock(*codecWrapperLock_);
    return RuveDorOpus_GetRedBw(decoder_, &level, &rate);
}

int16_t ACMOpus::GetCodecRateAndFrameLength(int32_t& rate, int32_t& frameMs)
{
    ReadLockScoped lock(*codecWrapperLock_);
    rate = bitrate_;
    // Multiplies before dividing to keep whole milliseconds: 320 samples give 320000 / 16000 = 20.
    frameMs = frameLenSmpl_ * 1000 / 16000;
    return 0;
}

int16_t ACMOpus::GetFecCommand(bool& red)
{
    ReadLockScoped lock(*codecWrapperLock_);
    if (!arsOn_) return -1;
    // The redundancy flag from the last request InternalEncode applied. With rate adaptation off
    // there is no command, and `red` is left untouched.
    red = redOn_;
    return 0;
}

void ACMOpus::InternalDestructEncoderInst(void* inst)
{
    if (inst) RuveDorOpus_EncoderFree(static_cast<RuveDorOpusEncInst*>(inst));
}

void ACMOpus::DestructEncoderSafe()
{
    if (encoder_) RuveDorOpus_EncoderFree(encoder_);
    encoder_ = nullptr;
    ACMCodecBase::DestructEncoderSafe();
}

void ACMOpus::DestructDecoderSafe()
{
    // The next decoder initialisation creates a fresh decoder.
    if (decoder_) RuveDorOpus_DecoderFree(decoder_);
    decoder_ = nullptr;
    ACMCodecBase::DestructDecoderSafe();
}

// Master and slave register the same kind of instance but different entry points, so each NetEQ
// instance decodes its own channel's part.
int32_t ACMOpus::CodecDef(RuveDorNetEQ_CodecDef& def, const CodecInst& codec)
{
    if (!decoderInitialized_ || !decoder_) {
        ACM_CODEC_TRACE(kTraceError, "CodeDef: Decoder uninitialized for Opus");
        return -1;
    }
    FillDef(def, codec, 16000, decoder_);
    if (isMaster_) {
        def.funcDecode = NetEqDecode<RuveDorOpusDecInst, RuveDorOpus_Decode>;
        def.funcDecodeInit = NetEqInit<RuveDorOpusDecInst, RuveDorOpus_DecoderInit>;
        // A mono stream is concealed by the decoder itself, which continues
        // the lost frames from its own state and then decodes the next packet
        // without a seam; two channels keep NetEQ's expansion so the master
        // and slave instances stay in step. A single lost frame is decoded
        // from the next packet's in-band FEC where the peer's encoder added it.
        if (codec.channels != 2) {
            def.funcDecodePLC = OpusPlc;
            def.funcDecodeFec = OpusFec;
        }
    } else {
        def.funcDecode = NetEqDecode<RuveDorOpusDecInst, RuveDorOpus_DecodeSlave>;
        def.funcDecodeInit = NetEqInit<RuveDorOpusDecInst, RuveDorOpus_DecoderInitSlave>;
    }
    // Set for both roles: NetEQ reports arrivals and asks for packet durations in the same way for
    // master and slave.
    def.funcUpdBWEst = OpusBwEst;
    def.funcDurationEst = OpusDuration;
    return 0;
}

} // namespace ruvedor
