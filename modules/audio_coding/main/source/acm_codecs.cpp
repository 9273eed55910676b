/*
 * Binds the L16, G.711, G.722, comfort noise, telephone-event and RED classes to their codec cores
 * and builds codec objects by name. On the send side InternalEncode takes a frame from the shared
 * input buffer at inAudioIxRead_, hands it to the core and moves that index past what it used. On
 * the receive side CodecDef describes the decoder to NetEQ: FillDef clears and fills the common
 * fields, then the class adds its decode functions. Classes with a decoder instance must have it
 * created and initialised before CodecDef succeeds.
 */
#include "modules/audio_coding/main/source/acm_codecs.h"

#include <cstring>

#include "modules/audio_coding/codecs/cng/cng.h"
#include "modules/audio_coding/codecs/g711/g711.h"
#include "modules/audio_coding/codecs/g722/g722_interface.h"
#include "modules/audio_coding/codecs/pcm16b/pcm16b.h"
#include "modules/audio_coding/main/source/acm_codec_database.h"
#include "modules/audio_coding/main/source/acm_neteq.h"
#include "modules/audio_coding/main/source/acm_trace.h"

namespace ruvedor {

namespace {

// Adapts the PCM16B decoder, which reads bytes, to the signature NetEQ calls; len is handed on
// unchanged.
int16_t DecodeL16(void* state, const int16_t* encoded, int16_t len, int16_t* out, int16_t* type)
{
    return RuveDorPcm16b_DecodeW16(state, reinterpret_cast<const uint8_t*>(encoded), len, out, type);
}

int16_t DecodeG722(void* state, const int16_t* encoded, int16_t len, int16_t* out, int16_t* type)
{
    return RuveDorG722_Decode(static_cast<RuveDorG722DecInst*>(state), reinterpret_cast<const uint8_t*>(encoded), len,
                              out, type);
}

int16_t InitG722(void* state) { return RuveDorG722_DecoderInit(static_cast<RuveDorG722DecInst*>(state)); }

} // namespace

// ---- shared parts ----

void ACMCodecBase::FillDef(RuveDorNetEQ_CodecDef& def, const CodecInst& codec, uint16_t fs, void* state) const
{
    // Clearing comes first so that functions a codec does not supply are null. Callers therefore
    // set funcDecode after FillDef; set earlier, it would be wiped.
    std::memset(&def, 0, sizeof def);
    def.codec = Kind();
    def.payloadType = static_cast<int16_t>(codec.pltype);
    def.codec_state = state;
    def.codec_fs = fs;
}

// Removes the decoder by Kind(), not by payload type, so the type is compared first: a request for
// another payload type must not remove this codec. A null netEq also gives -1.
int16_t ACMCodecBase::UnregisterFromNetEqSafe(ACMNetEQ* netEq, int16_t payloadType)
{
    if (payloadType != decoderParams_.codecInstant.pltype) {
        ACM_CODEC_TRACE(kTraceError, UnregisterText(), decoderParams_.codecInstant.plname, payloadType,
                        decoderParams_.codecInstant.pltype);
        return -1;
    }
    return netEq ? static_cast<int16_t>(netEq->RemoveCodec(Kind(), false)) : -1;
}

// Resets the state flags and frees nothing. Classes that own a core instance release it in their
// override and then call this.
void ACMCodecBase::DestructEncoderSafe()
{
    encoderExist_ = false;
    encoderInitialized_ = false;
}

void ACMCodecBase::DestructDecoderSafe()
{
    decoderExist_ = false;
    decoderInitialized_ = false;
}

// ---- L16 ----

ACMPCM16B::ACMPCM16B(int16_t codecIndex)
    : ACMCodecBase(codecIndex, kDecoderPCM16B), samplingFreqHz_(ACMCodecDB::CodecFreq(codecIndex))
{
    // The base was given the narrowband kind as a start value; the real one follows from the
    // entry's frequency, 16000 or 32000 selecting the wider kinds.
    kind_ = samplingFreqHz_ == 16000 ? kDecoderPCM16Bwb : samplingFreqHz_ == 32000 ? kDecoderPCM16Bswb32kHz
                                                                                   : kDecoderPCM16B;
}

int16_t ACMPCM16B::InternalEncode(uint8_t* bitstream, int16_t* length)
{
    // frameLenSmpl_ counts samples per channel, while the buffer holds interleaved channels. A
    // 160-sample frame in stereo thus reads 320 values and moves the read index by 320.
    const int n = frameLenSmpl_ * noChannels_;
    *length = RuveDorPcm16b_Encode(inAudio_ + inAudioIxRead_, static_cast<int16_t>(n), bitstream);
    inAudioIxRead_ = static_cast<int16_t>(inAudioIxRead_ + n);
    return *length;
}

// L16 carries nothing from one packet to the next, so the state is null and no init function is
// given.
int32_t ACMPCM16B::CodecDef(RuveDorNetEQ_CodecDef& def, const CodecInst& codec)
{
    FillDef(def, codec, static_cast<uint16_t>(samplingFreqHz_), nullptr);
    def.funcDecode = DecodeL16;
    return 0;
}

// ---- G.711 ----

int16_t ACMPCMU::InternalEncode(uint8_t* bitstream, int16_t* length)
{
    const int n = frameLenSmpl_ * noChannels_;
    *length = RuveDorG711_EncodeU(nullptr, inAudio_ + inAudioIxRead_, static_cast<int16_t>(n), bitstream);
    inAudioIxRead_ = static_cast<int16_t>(inAudioIxRead_ + n);
    return *length;
}

int32_t ACMPCMU::CodecDef(RuveDorNetEQ_CodecDef& def, const CodecInst& codec)
{
    // The rate is fixed at 8000 and the state null, since G.711 codes each sample on its own.
    FillDef(def, codec, 8000, nullptr);
    def.funcDecode = RuveDorG711_DecodeU;
    return 0;
}

int16_t ACMPCMA::InternalEncode(uint8_t* bitstream, int16_t* length)
{
    const int n = frameLenSmpl_ * noChannels_;
    *length = RuveDorG711_EncodeA(nullptr, inAudio_ + inAudioIxRead_, static_cast<int16_t>(n), bitstream);
    inAudioIxRead_ = static_cast<int16_t>(inAudioIxRead_ + n);
    return *length;
}

int32_t ACMPCMA::CodecDef(RuveDorNetEQ_CodecDef& def, const CodecInst& codec)
{
    FillDef(def, codec, 8000, nullptr);
    def.funcDecode = RuveDorG711_DecodeA;
    return 0;
}

// ---- G.722 ----

ACMG722::~ACMG722()
{
    if (encoder_) RuveDorG722_FreeEncoder(encoder_);
    if (encoder2_) RuveDorG722_FreeEncoder(encoder2_);
    if (decoder_) RuveDorG722_FreeDecoder(decoder_);
}

// G.722 samples at 16000 Hz but its RTP clock runs at 8000 Hz, so the timestamp is halved: a 10 ms
// block of 160 samples advances it by 80.
int32_t ACMG722::Add10MsDataSafe(uint32_t timestamp, const int16_t* data, uint16_t length, uint8_t channels)
{
    return ACMGenericCodec::Add10MsDataSafe(timestamp / 2, data, length, channels);
}

// A core that reports success but leaves the pointer null still counts as a failure.
int16_t ACMG722::InternalCreateEncoder() { return RuveDorG722_CreateEncoder(&encoder_) < 0 || !encoder_ ? -1 : 0; }

int16_t ACMG722::InternalCreateDecoder() { return RuveDorG722_CreateDecoder(&decoder_) < 0 || !decoder_ ? -1 : 0; }

int16_t ACMG722::InternalInitEncoder(RuveDorACMCodecParams* params)
{
    if (params->codecInstant.channels == 2) {
        // The per-channel areas hold 60 ms; longer two-channel frames are refused.
        if (params->codecInstant.pacsize > 960) return -1;
        // The second encoder is made on the first two-channel init and kept for later ones, which
        // just reset it. encoder_ must already exist, from InternalCreateEncoder.
        if (!encoder2_ && (RuveDorG722_CreateEncoder(&encoder2_) < 0 || !encoder2_)) return -1;
        if (RuveDorG722_EncoderInit(encoder2_) < 0) return -1;
    }
    return RuveDorG722_EncoderInit(encoder_);
}

int16_t ACMG722::InternalInitDecoder(RuveDorACMCodecParams*) { return RuveDorG722_DecoderInit(decoder_); }

int16_t ACMG722::InternalEncode(uint8_t* bitstream, int16_t* length)
{
    const int n = frameLenSmpl_;
    const int16_t* in = inAudio_ + inAudioIxRead_;
    if (noChannels_ == 2) {
        int16_t left[960], right[960];
        uint8_t codeL[480], codeR[480];
        // Checked before the split so that the local arrays cannot overflow: 960 samples per
        // channel, coded two to a byte, fill 480 bytes. encoder2_ is null if no two-channel init
        // took place.
        if (n > 960 || !encoder2_) return -1;
        for (int i = 0; i < n; ++i) {
            left[i] = in[2 * i];
            right[i] = in[2 * i + 1];
        }
        // Each channel has its own encoder because G.722 adapts its predictors to the signal it
        // has seen; sharing one would mix the two histories.
        const int a = RuveDorG722_Encode(encoder_, left, static_cast<int16_t>(n), codeL);
        const int b = RuveDorG722_Encode(encoder2_, right, static_cast<int16_t>(n), codeR);
        *length = static_cast<int16_t>(a + b);
        if (*length > 0) {
            // Interleaves the channels by 4-bit halves, left in the low nibble and right in the
            // high one. With f = 0xAB and s = 0xCD the two bytes become 0xCA and 0xDB.
            for (int k = 0; k < a; ++k) {
                const uint8_t f = codeL[k], s = codeR[k];
                bitstream[2 * k] = static_cast<uint8_t>((s & 0xF0) | (f >> 4));
                bitstream[2 * k + 1] = static_cast<uint8_t>(((s << 4) & 0xFF) | (f & 0x0F));
            }
        }
    } else {
        *length = RuveDorG722_Encode(encoder_, in, static_cast<int16_t>(n), bitstream);
    }
    // n is per channel here, so both channels are skipped together. The early return above leaves
    // the index where it was.
    inAudioIxRead_ = static_cast<int16_t>(inAudioIxRead_ + n * noChannels_);
    return *length;
}

// Frees the instance passed in and leaves encoder_ and encoder2_ alone, so it must not be given
// one of those while the member still points to it.
void ACMG722::InternalDestructEncoderInst(void* inst)
{
    if (inst) RuveDorG722_FreeEncoder(static_cast<RuveDorG722EncInst*>(inst));
}

void ACMG722::DestructEncoderSafe()
{
    if (encoder_) RuveDorG722_FreeEncoder(encoder_);
    if (encoder2_) RuveDorG722_FreeEncoder(encoder2_);
    // Nulling the pointers keeps the destructor, or a second call, from freeing them again.
    encoder_ = encoder2_ = nullptr;
    ACMCodecBase::DestructEncoderSafe();
}

void ACMG722::DestructDecoderSafe()
{
    if (decoder_) RuveDorG722_FreeDecoder(decoder_);
    decoder_ = nullptr;
    ACMCodecBase::DestructDecoderSafe();
}

int32_t ACMG722::CodecDef(RuveDorNetEQ_CodecDef& def, const CodecInst& codec)
{
    // The definition carries decoder_ itself, not a copy, so it needs an initialised decoder, and
    // its state pointer goes stale once DestructDecoderSafe frees the instance.
    if (!decoderInitialized_) return -1;
    FillDef(def, codec, 16000, decoder_);
    def.funcDecode = DecodeG722;
    def.funcDecodeInit = InitG722;
    return 0;
}

// ---- comfort noise ----

ACMCNG::ACMCNG(int16_t codecIndex) : ACMCodecBase(codecIndex, kDecoderCNG), sampFreqHz_(ACMCodecDB::CodecFreq(codecIndex))
{
}

ACMCNG::~ACMCNG()
{
    if (decoder_) RuveDorCng_FreeDec(decoder_);
}

int16_t ACMCNG::InternalCreateDecoder() { return RuveDorCng_CreateDec(&decoder_) < 0 || !decoder_ ? -1 : 0; }

int16_t ACMCNG::InternalInitDecoder(RuveDorACMCodecParams*) { return RuveDorCng_InitDec(decoder_); }

void ACMCNG::DestructDecoderSafe()
{
    if (decoder_) RuveDorCng_FreeDec(decoder_);
    decoder_ = nullptr;
    ACMCodecBase::DestructDecoderSafe();
}

int32_t ACMCNG::CodecDef(RuveDorNetEQ_CodecDef& def, const CodecInst& codec)
{
    if (!decoderInitialized_) return -1;
    // Also catches the -1 that CodecFreq returns for a bad entry number, before the cast to
    // uint16_t would turn it into 65535.
    if (sampFreqHz_ != 8000 && sampFreqHz_ != 16000 && sampFreqHz_ != 32000 && sampFreqHz_ != 48000) return -1;
    FillDef(def, codec, static_cast<uint16_t>(sampFreqHz_), decoder_);
    return 0;
}

// ---- telephone events and RED ----

int16_t ACMDTMFPlayout::InternalEncode(uint8_t*, int16_t* length)
{
    *length = 0;
    return 0;
}

// Has no instance to wait for, so it succeeds without an initialised decoder. No decode function
// is set.
int32_t ACMDTMFPlayout::CodecDef(RuveDorNetEQ_CodecDef& def, const CodecInst& codec)
{
    FillDef(def, codec, 8000, nullptr);
    return 0;
}

int16_t ACMRED::InternalEncode(uint8_t*, int16_t* length)
{
    *length = 0;
    return 0;
}

int32_t ACMRED::CodecDef(RuveDorNetEQ_CodecDef& def, const CodecInst& codec)
{
    // Requires the initialised flag even though the state handed over is null.
    if (!decoderInitialized_) return -1;
    FillDef(def, codec, 8000, nullptr);
    return 0;
}

// ---- factory ----

ACMGenericCodec* OxelACMCodec_Create(const CodecInst*) { return nullptr; }

// Frequency selects the entry for AAC, CN and L16, where an unlisted one gives null; for the other
// names it is not looked at. Names are compared whole, so "AMR" does not catch "AMR-WB" and the
// order of the tests does not matter.
ACMGenericCodec* ACMCodecDB::CreateCodecInstance(const CodecInst* codec)
{
    if (!codec) return nullptr;
    // Asked first, so an external codec takes precedence over a built-in one of the same name.
    if (ACMGenericCodec* external = OxelACMCodec_Create(codec)) return external;
    const char* n = codec->plname;
    const int f = codec->plfreq;
    if (ACMSameName(n, "PCMU")) return new ACMPCMU(kPCMU);
    if (ACMSameName(n, "PCMA")) return new ACMPCMA(kPCMA);
    if (ACMSameName(n, "AMR")) return new ACMAMR(kAMR);
    if (ACMSameName(n, "AMR-WB")) return new ACMAMRwb(kAMRWB);
    if (ACMSameName(n, "G729AB")) return new ACMG729AB(kG729AB);
    if (ACMSameName(n, "G722")) return new ACMG722(kG722);
    if (ACMSameName(n, "AAC")) {
        if (f == 16000) return new ACMAAC(kAAC16);
        if (f == 32000) return new ACMAAC(kAAC32);
        if (f == 48000) return new ACMAAC(kAAC48);
        return nullptr;
    }
    if (ACMSameName(n, "CN")) {
        if (f == 8000) return new ACMCNG(kCNNB);
        if (f == 16000) return new ACMCNG(kCNWB);
        if (f == 32000) return new ACMCNG(kCNSWB);
        if (f == 48000) return new ACMCNG(kCNFB);
        return nullptr;
    }
    if (ACMSameName(n, "opus")) return new ACMOpus(kOpus);
    if (ACMSameName(n, "L16")) {
        if (f == 8000) return new ACMPCM16B(kPCM16B);
        if (f == 16000) return new ACMPCM16B(kPCM16Bwb);
        if (f == 32000) return new ACMPCM16B(kPCM16Bswb32kHz);
        return nullptr;
    }
    if (ACMSameName(n, "telephone-event")) return new ACMDTMFPlayout(kAVT);
    if (ACMSameName(n, "red")) return new ACMRED(kRED);
    return nullptr;
}

} // namespace ruvedor
