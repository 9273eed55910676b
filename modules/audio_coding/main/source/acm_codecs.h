// The codec classes of the coding module: one per codec family of the codec
// database, each binding the generic frame machinery to one codec core and
// describing to NetEQ how to decode its payloads. AMR, AMR-WB, G.729AB and
// Opus also take part in rate adaptation (in-band requests for AMR and Opus,
// the peer's reported bandwidth for AMR-WB and G.729AB). Objects come from
// ACMCodecDB::CreateCodecInstance; locking as in ACMGenericCodec.
#pragma once

#include "modules/audio_coding/main/source/acm_generic_codec.h"

namespace ruvedor {

// The core instances are declared but not defined here: the classes hold pointers to them, and
// users of this header need none of the codec cores' own headers.
struct RuveDorG722EncInst;
struct RuveDorG722DecInst;
struct RuveDorG729ABEncInst;
struct RuveDorG729ABDecInst;
struct RuveDorAmrEncInst;
struct RuveDorAmrDecInst;
struct RuveDorAmrWbEncInst;
struct RuveDorAmrWbDecInst;
struct RuveDorAACEncInst;
struct RuveDorAACDecInst;
struct RuveDorOpusEncInst;
struct RuveDorOpusDecInst;
struct RuveDorCngDecInst;

// Shared by the classes: the parts every class overrides the same way.
class ACMCodecBase : public ACMGenericCodec {
public:
    // kind is a start value; a constructor may replace kind_ once it knows the entry, as ACMPCM16B
    // does.
    explicit ACMCodecBase(int16_t codecIndex, RuveDorNetEQDecoder kind) : ACMGenericCodec(codecIndex), kind_(kind) {}
    // An object cannot produce another of its kind; callers get null.
    ACMGenericCodec* CreateInstance() override { return nullptr; }

protected:
    // Compares payloadType with the one stored in the decoder settings and refuses with a trace on
    // a mismatch.
    int16_t UnregisterFromNetEqSafe(ACMNetEQ* netEq, int16_t payloadType) override;
    // An override must free its instance and then call this version, or the exist and initialised
    // flags would still claim an encoder that is gone.
    void DestructEncoderSafe() override;
    void DestructDecoderSafe() override;
    // The create and init defaults report success without doing anything, which suits codecs with
    // no state such as G.711. A class that keeps them gets no instance from these steps.
    int16_t InternalCreateEncoder() override { return 0; }
    int16_t InternalCreateDecoder() override { return 0; }
    // Takes an untyped pointer, so an override must cast it to its own encoder type before freeing
    // it.
    void InternalDestructEncoderInst(void*) override {}
    int16_t InternalInitEncoder(RuveDorACMCodecParams*) override { return 0; }
    int16_t InternalInitDecoder(RuveDorACMCodecParams*) override { return 0; }
    // Fills the definition; every function left null.
    void FillDef(RuveDorNetEQ_CodecDef& def, const CodecInst& codec, uint16_t fs, void* state) const;
    // Used both to fill the NetEQ definition and to remove the codec again, so the value must not
    // change between the two or the removal would name another decoder.
    virtual RuveDorNetEQDecoder Kind() const { return kind_; }
    // A trace format that receives the codec name, the given payload type and the stored one, in
    // that order. An override may use fewer conversions but has to keep to this order and these
    // types.
    virtual const char* UnregisterText() const
    {
        return "Cannot unregister codec %s given payload-type %d does not match the stored payload type";
    }

    // Read through Kind(); one class can serve several database entries by setting it per object.
    RuveDorNetEQDecoder kind_;
};

// Serves the three L16 entries (8000, 16000 and 32000 Hz); the entry number alone decides the rate
// and decoder kind.
class ACMPCM16B : public ACMCodecBase {
public:
    explicit ACMPCM16B(int16_t codecIndex);

protected:
    int16_t InternalEncode(uint8_t* bitstream, int16_t* length) override;
    int32_t CodecDef(RuveDorNetEQ_CodecDef& def, const CodecInst& codec) override;
    // Taken from the database at construction. It picks kind_ and is the rate reported to NetEQ,
    // so both agree.
    int32_t samplingFreqHz_;
};

// Stateless, so it relies on the base class for creation, init and destruction and adds just the
// encode call and the NetEQ definition.
class ACMPCMU : public ACMCodecBase {
public:
    explicit ACMPCMU(int16_t codecIndex) : ACMCodecBase(codecIndex, kDecoderPCMu) {}

protected:
    int16_t InternalEncode(uint8_t* bitstream, int16_t* length) override;
    int32_t CodecDef(RuveDorNetEQ_CodecDef& def, const CodecInst& codec) override;
};

// The A-law counterpart of ACMPCMU, alike except for the core functions and the decoder kind.
class ACMPCMA : public ACMCodecBase {
public:
    explicit ACMPCMA(int16_t codecIndex) : ACMCodecBase(codecIndex, kDecoderPCMa) {}

protected:
    int16_t InternalEncode(uint8_t* bitstream, int16_t* length) override;
    int32_t CodecDef(RuveDorNetEQ_CodecDef& def, const CodecInst& codec) override;
};

// Owns up to three core instances: one encoder per channel and a single decoder. Two-channel
// sending runs both encoders and merges their output into one payload.
class ACMG722 : public ACMCodecBase {
public:
    explicit ACMG722(int16_t codecIndex) : ACMCodecBase(codecIndex, kDecoderG722) {}
    // Frees whatever instances still exist; DestructEncoderSafe and DestructDecoderSafe null what
    // they free, so nothing is released twice.
    ~ACMG722() override;

protected:
    // Halves the timestamp before passing the data on, as the RTP clock of G.722 runs at half its
    // sampling rate.
    int32_t Add10MsDataSafe(uint32_t timestamp, const int16_t* data, uint16_t length, uint8_t channels) override;
    int16_t InternalEncode(uint8_t* bitstream, int16_t* length) override;
    // For two channels it refuses a pacsize above 960 and creates encoder2_ if needed; one-channel
    // use leaves encoder2_ as it is.
    int16_t InternalInitEncoder(RuveDorACMCodecParams* params) override;
    int16_t InternalInitDecoder(RuveDorACMCodecParams* params) override;
    int16_t InternalCreateEncoder() override;
    int16_t InternalCreateDecoder() override;
    void InternalDestructEncoderInst(void* inst) override;
    void DestructEncoderSafe() override;
    void DestructDecoderSafe() override;
    // Fails until the decoder is initialised, because the definition points NetEQ at decoder_.
    int32_t CodecDef(RuveDorNetEQ_CodecDef& def, const CodecInst& codec) override;

    RuveDorG722EncInst* encoder_ = nullptr;
    // Right channel's encoder; null until the first two-channel init, and kept if the codec later
    // goes back to one channel.
    RuveDorG722EncInst* encoder2_ = nullptr;
    RuveDorG722DecInst* decoder_ = nullptr;
};

// Runs at one rate: the database accepts 8000 bit/s alone, with frames of 160 to 480 samples,
// which is 20 to 60 ms at 8000 Hz.
class ACMG729AB : public ACMCodecBase {
public:
    explicit ACMG729AB(int16_t codecIndex) : ACMCodecBase(codecIndex, kDecoderG729AB) {}
    ~ACMG729AB() override;
    int16_t GetCodecRateAndFrameLength(int32_t& rate, int32_t& frameMs) override;

protected:
    int16_t InternalEncode(uint8_t* bitstream, int16_t* length) override;
    int16_t InternalInitEncoder(RuveDorACMCodecParams* params) override;
    int16_t InternalInitDecoder(RuveDorACMCodecParams* params) override;
    int16_t InternalCreateEncoder() override;
    int16_t InternalCreateDecoder() override;
    void InternalDestructEncoderInst(void* inst) override;
    void DestructEncoderSafe() override;
    void DestructDecoderSafe() override;
    int32_t CodecDef(RuveDorNetEQ_CodecDef& def, const CodecInst& codec) override;
    // Override through which the bandwidth reported by the peer reaches this codec; fec is passed
    // by reference, so it can carry a result back.
    int32_t SetEstimatedBandwidthSafe(int32_t bandwidth, uint8_t loss, bool& fec) override;

    RuveDorG729ABEncInst* encoder_ = nullptr;
    RuveDorG729ABDecInst* decoder_ = nullptr;
};

// Keeps separate packing formats for sending and receiving, since the two directions are
// configured by separate calls. Adaptation state sits beside them: one set of values for what was
// sent and one for what was received.
class ACMAMR : public ACMCodecBase {
public:
    explicit ACMAMR(int16_t codecIndex) : ACMCodecBase(codecIndex, kDecoderAMR) {}
    ~ACMAMR() override;
    int16_t SetAMREncoderPackingFormat(ACMAMRPackingFormat format) override;
    int16_t SetAMRDecoderPackingFormat(ACMAMRPackingFormat format) override;
    int16_t SetAudioArs(bool enable) override;
    int16_t SetAudioArsParams(uint32_t minimum, uint32_t maximum) override;
    int16_t UpdateRttAndLoss(uint16_t rtt, uint16_t second, uint32_t third) override;
    int16_t GetRedBw(uint8_t& level, uint32_t& rate) override;
    int16_t GetCodecRateAndFrameLength(int32_t& rate, int32_t& frameMs) override;
    int16_t SetFecMode(FecMode mode) override;
    int16_t GetFecCommand(bool& red) override;

protected:
    int16_t InternalEncode(uint8_t* bitstream, int16_t* length) override;
    int16_t InternalInitEncoder(RuveDorACMCodecParams* params) override;
    int16_t InternalInitDecoder(RuveDorACMCodecParams* params) override;
    int16_t InternalCreateEncoder() override;
    int16_t InternalCreateDecoder() override;
    void InternalDestructEncoderInst(void* inst) override;
    void DestructEncoderSafe() override;
    void DestructDecoderSafe() override;
    int32_t CodecDef(RuveDorNetEQ_CodecDef& def, const CodecInst& codec) override;
    int16_t SetBitRateSafe(int32_t rate) override;
    void CurrentRate(int32_t& rate) override;
    // In-band requests need adaptation switched on and octet-aligned packing (1) in both
    // directions. With arsOn_ true, encPacking_ 1 and decPacking_ 0 the answer is false.
    bool InBandRequests() const { return arsOn_ && encPacking_ == 1 && decPacking_ == 1; }

    RuveDorAmrEncInst* encoder_ = nullptr;
    RuveDorAmrDecInst* decoder_ = nullptr;
    // -1 lies outside the eight AMR speech modes, 0 to 7, so it marks that no mode has been chosen
    // yet.
    int16_t mode_ = -1;
    int32_t rate_ = 0;
    bool arsOn_ = false;
    // Both directions start octet-aligned, so until a packing setter changes one, InBandRequests
    // depends on arsOn_ alone.
    int encPacking_ = 1, decPacking_ = 1;
    int16_t sentMode_ = 15, sentLength_ = 0, sentFec_ = 0;
    int16_t recvMode_ = 15, recvLength_ = 0, recvFec_ = 0;
    uint32_t arsMin_ = 0, arsMax_ = 0;
};

// Close to ACMAMR in shape, but without the in-band request state; it adapts through
// SetEstimatedBandwidthSafe instead.
class ACMAMRwb : public ACMCodecBase {
public:
    explicit ACMAMRwb(int16_t codecIndex) : ACMCodecBase(codecIndex, kDecoderAMRWB) {}
    ~ACMAMRwb() override;
    int16_t SetAMRWBEncoderPackingFormat(ACMAMRPackingFormat format) override;
    int16_t SetAMRWBDecoderPackingFormat(ACMAMRPackingFormat format) override;
    int16_t SetAudioArsParams(uint32_t minimum, uint32_t maximum) override;
    int16_t GetCodecRateAndFrameLength(int32_t& rate, int32_t& frameMs) override;

protected:
    int16_t InternalEncode(uint8_t* bitstream, int16_t* length) override;
    int16_t InternalInitEncoder(RuveDorACMCodecParams* params) override;
    int16_t InternalInitDecoder(RuveDorACMCodecParams* params) override;
    int16_t InternalCreateEncoder() override;
    int16_t InternalCreateDecoder() override;
    void InternalDestructEncoderInst(void* inst) override;
    void DestructEncoderSafe() override;
    void DestructDecoderSafe() override;
    int32_t CodecDef(RuveDorNetEQ_CodecDef& def, const CodecInst& codec) override;
    int16_t SetBitRateSafe(int32_t rate) override;
    int32_t SetEstimatedBandwidthSafe(int32_t bandwidth, uint8_t loss, bool& fec) override;
    // Keeps the argument order of the base text, name first and payload type second.
    const char* UnregisterText() const override
    {
        return "Cannot unregister codec %s given payload-type %d does notmatch the stored payload type";
    }

    RuveDorAmrWbEncInst* encoder_ = nullptr;
    RuveDorAmrWbDecInst* decoder_ = nullptr;
    // -1 stands outside the AMR-WB mode numbers, which start at 0.
    int16_t mode_ = -1;
    int32_t rate_ = 0;
    // Both directions start bandwidth-efficient (0), unlike ACMAMR, which starts octet-aligned. A
    // peer using the other format needs the setters called.
    int encPacking_ = 0, decPacking_ = 0;
    // Start values of the adaptation bounds, declared upper bound first. The upper one lies well
    // above 23850, the highest AMR-WB rate the database accepts.
    uint32_t arsMax_ = 63700, arsMin_ = 11600;
};

// Serves the 16000, 32000 and 48000 Hz entries. A frame is 1024 samples, which is no whole number
// of 10 ms blocks: at 32000 Hz it spans 3.2 blocks of 320, so frame ends and input block ends do
// not line up.
class ACMAAC : public ACMCodecBase {
public:
    // kind_ starts as kDecoderAAC32 for each of the three entries, whatever codecIndex says.
    explicit ACMAAC(int16_t codecIndex) : ACMCodecBase(codecIndex, kDecoderAAC32) {}
    ~ACMAAC() override;
    int32_t GetAACCookie(void** cookie) override;

protected:
    int32_t Add10MsDataSafe(uint32_t timestamp, const int16_t* data, uint16_t length, uint8_t channels) override;
    int16_t InternalEncode(uint8_t* bitstream, int16_t* length) override;
    int16_t InternalInitEncoder(RuveDorACMCodecParams* params) override;
    int16_t InternalInitDecoder(RuveDorACMCodecParams* params) override;
    int16_t InternalCreateEncoder() override;
    int16_t InternalCreateDecoder() override;
    void InternalDestructEncoderInst(void* inst) override;
    void DestructEncoderSafe() override;
    void DestructDecoderSafe() override;
    int32_t CodecDef(RuveDorNetEQ_CodecDef& def, const CodecInst& codec) override;
    // Replaces the shared version, which would remove the kind that Kind() returns.
    int16_t UnregisterFromNetEqSafe(ACMNetEQ* netEq, int16_t payloadType) override;

    RuveDorAACEncInst* encoder_ = nullptr;
    RuveDorAACDecInst* decoder_ = nullptr;
};

// Combines in-band requests with in-band FEC: the peer's reported loss and an explicit request
// both feed ApplyBitRate, which sets the encoder's rate and expected loss together.
class ACMOpus : public ACMCodecBase {
public:
    explicit ACMOpus(int16_t codecIndex) : ACMCodecBase(codecIndex, kDecoderOpus) {}
    ~ACMOpus() override;
    // Tells the generic code that the codec handles two channels itself.
    bool IsTrueStereoCodec() override { return true; }
    int16_t SetOpusMode(bool voice) override;
    int16_t AudioPitch(int32_t& pitch) override;
    int16_t SetAudioArs(bool enable) override;
    int16_t SetAudioArsParams(uint32_t minimum, uint32_t maximum) override;
    int16_t UpdateRttAndLoss(uint16_t rtt, uint16_t second, uint32_t third) override;
    int16_t GetRedBw(uint8_t& level, uint32_t& rate) override;
    int16_t GetCodecRateAndFrameLength(int32_t& rate, int32_t& frameMs) override;
    int16_t GetFecCommand(bool& red) override;
    int16_t SetInbandFec(bool asked) override;

protected:
    int32_t Add10MsDataSafe(uint32_t timestamp, const int16_t* data, uint16_t length, uint8_t channels) override;
    int16_t InternalEncode(uint8_t* bitstream, int16_t* length) override;
    int16_t InternalInitEncoder(RuveDorACMCodecParams* params) override;
    int16_t InternalInitDecoder(RuveDorACMCodecParams* params) override;
    void InternalDestructEncoderInst(void* inst) override;
    void DestructEncoderSafe() override;
    void DestructDecoderSafe() override;
    int32_t CodecDef(RuveDorNetEQ_CodecDef& def, const CodecInst& codec) override;
    int16_t SetBitRateSafe(int32_t rate) override;
    // Has no conversions, so the name and payload types passed along with it do not appear in the
    // trace.
    const char* UnregisterText() const override
    {
        return "Cannot unregister codec: given payload-type does not match the stored payload type";
    }
    // The codec's rate, and the expected loss that gives in-band FEC within
    // it while FEC is asked for or the peer reports loss.
    int16_t ApplyBitRate();

    RuveDorOpusEncInst* encoder_ = nullptr;
    RuveDorOpusDecInst* decoder_ = nullptr;
    // Starts at the database's default rate for opus, inside the accepted range of 6000 to 510000.
    int32_t bitrate_ = 20000;
    int32_t expectedLoss_ = 0;  // percent, as the encoder was told
    int32_t reportedLoss_ = 0;  // percent, of the peer's last report, at most 5
    // Kept apart from reportedLoss_, as either one is enough to turn in-band FEC on.
    bool inbandFecAsked_ = false;
    int channels_ = 1;
    bool arsOn_ = false;
    bool redOn_ = false;
    int16_t lastCmrSent_ = 0;
    uint32_t arsMin_ = 0, arsMax_ = 0;
};

// Receive side only: encoder init, encoding and both DTX switches report failure, while the
// decoder can be created, initialised and described to NetEQ.
class ACMCNG : public ACMCodecBase {
public:
    explicit ACMCNG(int16_t codecIndex);
    ~ACMCNG() override;

protected:
    int16_t InternalEncode(uint8_t*, int16_t*) override { return -1; }
    // Encoder creation still succeeds through the base default, so this is the step at which use
    // as a send codec is turned down.
    int16_t InternalInitEncoder(RuveDorACMCodecParams*) override { return -1; }
    int16_t InternalInitDecoder(RuveDorACMCodecParams* params) override;
    int16_t InternalCreateDecoder() override;
    void DestructDecoderSafe() override;
    int16_t EnableDTX() override { return -1; }
    int16_t DisableDTX() override { return -1; }
    int32_t CodecDef(RuveDorNetEQ_CodecDef& def, const CodecInst& codec) override;

    RuveDorCngDecInst* decoder_ = nullptr;
    // Comes from the entry number, 13 to 16 giving 8000, 16000, 32000 and 48000 Hz. It is the one
    // thing that tells the four comfort noise entries apart, as they share a decoder kind.
    int32_t sampFreqHz_;
};

// Telephone events and RED: NetEQ handles their payloads itself.
class ACMDTMFPlayout : public ACMCodecBase {
public:
    explicit ACMDTMFPlayout(int16_t codecIndex) : ACMCodecBase(codecIndex, kDecoderAVT) {}

protected:
    // Reports success with a length of 0, so a caller must read 0 as nothing to send and not as an
    // error.
    int16_t InternalEncode(uint8_t*, int16_t* length) override;
    int32_t CodecDef(RuveDorNetEQ_CodecDef& def, const CodecInst& codec) override;
};

// Like ACMDTMFPlayout it holds no core instance and encodes to nothing, but its CodecDef fails
// until the decoder has been marked initialised.
class ACMRED : public ACMCodecBase {
public:
    explicit ACMRED(int16_t codecIndex) : ACMCodecBase(codecIndex, kDecoderRED) {}

protected:
    int16_t InternalEncode(uint8_t*, int16_t* length) override;
    int32_t CodecDef(RuveDorNetEQ_CodecDef& def, const CodecInst& codec) override;
};

// A build may add codecs here; as built it supplies none.
ACMGenericCodec* OxelACMCodec_Create(const CodecInst* codec);

} // namespace ruvedor
