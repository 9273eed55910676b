/*
 * Joins the units of a received H.264 picture into one Annex B access unit, decodes it with
 * OpenH264 and copies the planes into a packed I420 picture for the callback. Before decoding,
 * Decode judges whether the picture can be used: a loss sets waitForRecovery_, and Lost turns it
 * into a key frame request, a reference request or a tolerated skip. The frame numbers of past
 * reference pictures show when a gap cost no picture. InitDecode and a registered callback must
 * come first; Flush fetches pictures held for reordering. OpenH264Parser only splits payloads into
 * units and uses no decoder.
 */
#include "modules/video_coding/codecs/openh264/openh264_decoder.h"

#include <wels/codec_api.h>

#include <algorithm>
#include <climits>
#include <cstring>

#include "modules/video_coding/codecs/h264/h264_bit_reader.h"
#include "system_wrappers/interface/trace.h"

namespace ruvedor {

namespace {


class AnnexBSink : public H264NalSink {
public:
    explicit AnnexBSink(std::vector<uint8_t>& out) : out_(out) {}
    int OnNalUnit(const uint8_t* data, size_t length, bool) override
    {
        out_.insert(out_.end(), kAnnexBStartCode, kAnnexBStartCode + 4);
        out_.insert(out_.end(), data, data + length);
        return 0;
    }

private:
    std::vector<uint8_t>& out_;
};

// Joins units without start codes and notes in f_ where each one lies: units of 10 and 20 bytes
// get offsets 0 and 10. Numbering goes on from the count already in f_, so the caller sets that to
// 0 first. A result of -1 refuses a unit whose offset or index would not fit its field.
class PlainUnitSink : public H264NalSink {
public:
    PlainUnitSink(std::vector<uint8_t>& out, RTPFragmentationHeader& f) : out_(out), f_(f) {}
    int OnNalUnit(const uint8_t* data, size_t length, bool) override
    {
        if (out_.size() + length > UINT32_MAX)
            return -1;
        uint16_t i = f_.fragmentationVectorSize;
        if (i == UINT16_MAX)
            return -1;
        // Starting from no capacity this grows to 2, 6, 14 and so on. The sum is done in int and
        // held at 65535, as the doubled count would no longer fit 16 bits.
        if (i >= f_.fragmentationCapacity)
            f_.SetCapacity(static_cast<uint16_t>(std::min<int>(UINT16_MAX, i * 2 + 2)));
        // Read before the bytes are appended, while the size is still the offset of the new unit.
        f_.fragmentationOffset[i] = static_cast<uint32_t>(out_.size());
        f_.fragmentationLength[i] = static_cast<uint32_t>(length);
        f_.fragmentationTimeDiff[i] = 0;
        f_.fragmentationPlType[i] = 0;
        f_.fragmentationLayer[i] = 0;
        f_.fragmentationVectorSize = static_cast<uint16_t>(i + 1);
        out_.insert(out_.end(), data, data + length);
        return 0;
    }

private:
    std::vector<uint8_t>& out_;
    RTPFragmentationHeader& f_;
};

// A payload that is one unit: no fragments to walk (or the encoder's own
// layout, whose first fragment follows a 4-byte start code).
bool SingleUnit(const RTPFragmentationHeader* f)
{
    return !f || f->fragmentationVectorSize == 0 || f->fragmentationOffset[0] == 4;
}

// A unit's RBSP: emulation prevention bytes taken out.
struct RbspBytes {
    // Drops a 3 that follows two zero bytes, so 00 00 03 01 becomes 00 00 01. The zero count
    // restarts there, since the dropped byte breaks the run. Input beyond kMaxBytes is cut off,
    // which is enough for fields at the front of a unit.
    RbspBytes(const uint8_t* p, size_t n)
    {
        int zeros = 0;
        for (size_t i = 0; i < n && size < kMaxBytes; ++i) {
            if (zeros >= 2 && p[i] == 3) {
                zeros = 0;
                continue;
            }
            zeros = p[i] == 0 ? zeros + 1 : 0;
            bytes[size++] = p[i];
        }
    }
    // Scaling lists are the longest part before frame_num: 12 lists of 64
    // values at most 2 bytes each.
    static constexpr size_t kMaxBytes = 1600;
    uint8_t bytes[kMaxBytes];
    size_t size = 0;
};

// The leading fields of a unit's RBSP.
class FrameNumberBits : private RbspBytes, public H264BitReader {
public:
    // The base order matters: RbspBytes is built first, so `bytes` and `size` are filled before
    // the bit reader is given them.
    FrameNumberBits(const uint8_t* p, size_t n) : RbspBytes(p, n), H264BitReader(bytes, size) {}
    bool Se() { return SkipUe(); }
};

// Skips a scaling list of a parameter set (delta_scale values until the
// list ends or repeats its last value).
bool SkipScalingList(FrameNumberBits& r, int size)
{
    int last = 8, next = 8;
    for (int j = 0; j < size; ++j) {
        // A value of 0 ends the coded part: the remaining entries repeat the last value and have
        // no bits in the stream.
        if (next != 0) {
            uint32_t code = 0;
            // delta_scale lies in -128..127; a larger one is no parameter set.
            if (!r.Ue(code) || code > 255)
                return false;
            // Unsigned codes stand for signed values in turn: 1 is +1, 2 is -1, 3 is +2, 4 is -2.
            const int delta = (code & 1) ? static_cast<int>((code + 1) / 2) : -static_cast<int>(code / 2);
            // C++ keeps the sign in a remainder, hence the second step: 8 with a delta of -10
            // gives -2, then 254.
            next = ((last + delta) % 256 + 256) % 256;
        }
        last = next == 0 ? last : next;
    }
    return true;
}

// log2_max_frame_num and separate_colour_plane_flag of a sequence parameter set.
bool ReadSpsFrameNumberBits(const uint8_t* nal, size_t length, int& log2MaxFrameNumber, bool& separate)
{
    if (length < 4)
        return false;
    FrameNumberBits r(nal + 1, length - 1);
    uint32_t profile = 0, v = 0;
    if (!r.Bits(8, profile) || !r.Bits(16, v) || !r.Ue(v))
        return false;
    separate = false;
    static const uint32_t kHigh[] = {100, 110, 122, 244, 44, 83, 86, 118, 128, 138, 139, 134, 135};
    // These profiles carry extra fields (chroma format, bit depths, scaling lists) before the
    // frame number size. They have to be read in full, as one field missed would shift all that
    // follow.
    if (std::find(std::begin(kHigh), std::end(kHigh), profile) != std::end(kHigh)) {
        uint32_t chroma = 0, flag = 0;
        if (!r.Ue(chroma) || chroma > 3)
            return false;
        if (chroma == 3) {
            if (!r.Bits(1, flag))
                return false;
            separate = flag != 0;
        }
        if (!r.Ue(v) || !r.Ue(v) || !r.Bits(1, v) || !r.Bits(1, flag))
            return false;
        if (flag) {
            // 4:4:4 has 12 lists, other formats 8; the first six hold 16 values each, the rest 64.
            for (int i = 0; i < (chroma == 3 ? 12 : 8); ++i) {
                uint32_t present = 0;
                if (!r.Bits(1, present))
                    return false;
                if (present && !SkipScalingList(r, i < 6 ? 16 : 64))
                    return false;
            }
        }
    }
    uint32_t bits = 0;
    // The field is stored less 4, so 0 to 12 means frame numbers of 4 to 16 bits. With 4 bits they
    // wrap after 15.
    if (!r.Ue(bits) || bits > 12)
        return false;
    log2MaxFrameNumber = static_cast<int>(bits) + 4;
    return true;
}

// Calls f(unit, length) for each unit of an Annex B stream.
template <typename F>
void EachAnnexBUnit(const uint8_t* au, size_t n, F f)
{
    size_t i = 0;
    // Looks for the three-byte form only; a four-byte start code is found at its second zero,
    // which leaves its first zero at the end of the unit before.
    auto startAt = [&](size_t k) { return k + 2 < n && au[k] == 0 && au[k + 1] == 0 && au[k + 2] == 1; };
    while (i < n && !startAt(i))
        ++i;
    while (i < n) {
        const size_t begin = i + 3;
        size_t end = begin;
        while (end < n && !startAt(end))
            ++end;
        // In 67 42 00 00 00 01 the next start code is found at the second zero, and the loop takes
        // off the first, leaving 67 42. The last unit of the stream keeps its zeros. Empty units
        // are not passed on, so f may read the first byte.
        size_t last = end;
        while (last > begin && au[last - 1] == 0 && end < n)
            --last;   // the zero byte of a four-byte start code
        if (last > begin && !f(au + begin, last - begin))
            return;
        i = end;
    }
}

} // namespace

void OpenH264Trace(void*, int level, const char* text)
{
    TraceLevel l = level == 1 ? kTraceError : level == 2 ? kTraceWarning : kTraceDebug;
    // Given as an argument and not as the format, so a percent sign in the library's text is
    // printed as it is.
    Trace::Add(l, kTraceVideoCoding, -1, "%s", text ? text : "");
}

OpenH264Decoder::OpenH264Decoder()
{
    decodedImage_.label = kOpenH264Label;
}

OpenH264Decoder::~OpenH264Decoder()
{
    Release();
}

int32_t OpenH264Decoder::RegisterDecodeCompleteCallback(DecodedImageCallback* callback)
{
    callback_ = callback;
    return 0;
}

// Can be called again or before any init. The swap gives the memory back, which clear() would not.
// settings_ and callback_ stay.
int32_t OpenH264Decoder::Release()
{
    delete[] decodedImage_.buffer;
    decodedImage_.buffer = nullptr;
    decodedImage_.size = decodedImage_.length = 0;
    std::vector<uint8_t>().swap(accessUnit_);
    if (decoder_) {
        decoder_->Uninitialize();
        WelsDestroyDecoder(decoder_);
        decoder_ = nullptr;
    }
    initialised_ = false;
    return 0;
}

int32_t OpenH264Decoder::InitDecode(const VideoCodec* settings, int)
{
    if (!settings)
        return kVcmParameterError;
    VideoCodec copy = *settings;   // settings may be our own settings_ (Reset)
    int32_t r = Release();
    if (r < 0)
        return r;
    if (WelsCreateDecoder(&decoder_) != 0 || !decoder_) {
        decoder_ = nullptr;
        return kVcmGeneralError;
    }
    SDecodingParam param;
    std::memset(&param, 0, sizeof(param));
    param.uiTargetDqLayer = UCHAR_MAX;
    // With concealment off, a damaged picture comes back as an error and not as a patched picture,
    // and Decode's loss handling builds on that. The setting for it only leads to a warning.
    param.eEcActiveIdc = ERROR_CON_DISABLE;
    param.sVideoProperty.size = sizeof(param.sVideoProperty);
    param.sVideoProperty.eVideoBsType = VIDEO_BITSTREAM_SVC;
    if (copy.codecSpecific.H264.errorConcealment)
        Trace::Add(kTraceWarning, kTraceVideoCoding, -1, "Openh264 error conceal don't work well.");
    rpsi_ = copy.codecSpecific.H264.rpsi != 0;
    passThrough_ = false;
    if (decoder_->Initialize(&param) != 0) {
        decoder_->Uninitialize();
        WelsDestroyDecoder(decoder_);
        decoder_ = nullptr;
        return kVcmGeneralError;
    }
    WelsTraceCallback trace = OpenH264Trace;
    decoder_->SetOption(DECODER_OPTION_TRACE_CALLBACK, &trace);
    int level = WELS_LOG_WARNING;
    decoder_->SetOption(DECODER_OPTION_TRACE_LEVEL, &level);

    // Stored only once the decoder runs. A failed init leaves initialised_ false, so Reset refuses
    // to work from older settings.
    settings_ = copy;
    uint32_t bytes = OpenH264PictureBytes(copy.width, copy.height);
    accessUnit_.reserve(bytes);
    GrowPictureBuffer(decodedImage_.buffer, decodedImage_.size, bytes);
    initialised_ = true;
    // With fewer than two temporal layers the limit is 0 and each loss that reaches the count in
    // Lost asks for a key frame; with more, losses above the base layer are passed over until the
    // eighth in a row.
    skipLimit_ = copy.codecSpecific.H264.temporalLayers < 2 ? 0 : 8;
    skippedCount_ = 0;
    // No reference exists yet, so the first picture has to be a key frame.
    waitForRecovery_ = true;
    lastFrameNumber_ = 0;
    lastLtrFrameNumber_ = 0;
    lossCounter_ = -1;
    frameNumbers_ = H264FrameNumberContext();
    lastReferenceFrameNumber_ = -1;
    unitNumber_ = UnitFrameNumber();
    Trace::Add(kTraceApiCall, kTraceVideoCoding, -1,
               "OpenH264Decoder::InitDecode(width:%d, height:%d, framerate:%d, start_bitrate:%d, max_bitrate:%d)",
               copy.width, copy.height, copy.maxFramerate, copy.startBitrateKbps, copy.maxBitrateKbps);
    return 0;
}

int32_t OpenH264Decoder::Reset()
{
    if (!initialised_)
        return kVcmUninitialized;
    return InitDecode(&settings_, 1) < 0 ? kVcmGeneralError : 0;
}

bool OpenH264Decoder::Depacketize(const EncodedImage& image, const RTPFragmentationHeader* f)
{
    accessUnit_.clear();
    // The cached frame number belongs to the access unit just cleared.
    unitNumber_ = UnitFrameNumber();
    if (SingleUnit(f)) {
        // The low five bits are the unit type. 0x67 gives 7, a bare unit that needs a start code;
        // a payload that already begins with one has a first byte of 0 and is copied as it is. The
        // buffer must not be empty.
        if ((image.buffer[0] & 0x1F) != 0)
            accessUnit_.insert(accessUnit_.end(), kAnnexBStartCode, kAnnexBStartCode + 4);
        accessUnit_.insert(accessUnit_.end(), image.buffer, image.buffer + image.length);
        return true;
    }
    AnnexBSink sink(accessUnit_);
    return walker_.Walk(image.buffer, image.length, *f, sink) == kH264WalkOk;
}

// Goes through the units in order: a sequence parameter set updates `context`, and the first slice
// ends the walk with its frame number. The context has to be kept between access units, since most
// pictures come without a parameter set. It returns false, with the outputs untouched, when the
// slice cannot be read or no usable parameter set came before it.
bool H264ReadFrameNumber(const uint8_t* accessUnit, size_t length, H264FrameNumberContext& context, int& frameNumber,
                         bool& reference)
{
    bool found = false;
    EachAnnexBUnit(accessUnit, length, [&](const uint8_t* nal, size_t n) {
        const int type = nal[0] & 0x1F;
        if (type == 7) {
            int bits = 0;
            bool separate = false;
            if (ReadSpsFrameNumberBits(nal, n, bits, separate)) {
                context.bits = bits;
                context.separateColourPlane = separate;
            } else {
                // Zero marks the size as unknown, so later slices are refused until a readable set
                // arrives, rather than read with an old size.
                context.bits = 0;
            }
            return true;
        }
        if (type != 1 && type != 5)
            return true;
        if (context.bits == 0)
            return false;
        FrameNumberBits r(nal + 1, n - 1);
        uint32_t v = 0, number = 0;
        // The three codes skipped are the first macroblock, the slice type and the picture
        // parameter set id. Two bits of colour plane follow only when the planes are coded
        // separately, and then comes frame_num.
        if (!r.Ue(v) || !r.Ue(v) || !r.Ue(v) || (context.separateColourPlane && !r.Bits(2, v)) ||
            !r.Bits(context.bits, number))
            return false;
        frameNumber = static_cast<int>(number);
        // These two bits are nal_ref_idc: 0x41 is a reference picture, 0x01 is not.
        reference = (nal[0] & 0x60) != 0;
        found = true;
        return false;
    });
    return found;
}

bool OpenH264Decoder::ReadFrameNumber(int& frameNumber, bool& reference)
{
    // Once per access unit: the check before decoding and the note after it
    // read the same unit.
    if (!unitNumber_.read) {
        unitNumber_.read = true;
        unitNumber_.found = H264ReadFrameNumber(accessUnit_.data(), accessUnit_.size(), frameNumbers_,
                                                unitNumber_.number, unitNumber_.reference);
    }
    frameNumber = unitNumber_.number;
    reference = unitNumber_.reference;
    return unitNumber_.found;
}

// Tells whether the current access unit can be decoded although packets are missing before it.
// With 4-bit numbers and a last reference of 15, the next picture must carry 0. When either number
// is unknown the answer is false, so the gap counts as a loss.
bool OpenH264Decoder::FollowsLastReference()
{
    int number = 0;
    bool reference = false;
    if (lastReferenceFrameNumber_ < 0 || !ReadFrameNumber(number, reference))
        return false;
    // frame_num counts reference pictures: the next picture of either kind
    // carries the last reference's number plus one.
    return number == (lastReferenceFrameNumber_ + 1) % (1 << frameNumbers_.bits);
}

// To be called once the access unit has been accepted by the decoder or the callback. A picture
// that is no reference leaves the number alone; one that cannot be read sets -1, which stops gaps
// from being bridged until a reference is read again.
void OpenH264Decoder::DecodedReference()
{
    int number = 0;
    bool reference = false;
    if (!ReadFrameNumber(number, reference))
        lastReferenceFrameNumber_ = -1;
    else if (reference)
        lastReferenceFrameNumber_ = number;
}

int32_t OpenH264Decoder::Lost(int temporalId)
{
    if (rpsi_) {
        // Bit 63 marks a request, then come the IDR picture id, 16 bits of loss counter and 16
        // bits of the last good frame number. With id 2, counter 5 and last frame 4 this is
        // 0x8000000200050004. The mask on the id keeps it out of bit 63.
        uint64_t request = 1ull << 63 | static_cast<uint64_t>(idrPictureId_ & 0x7FFFFFFF) << 32 |
                           static_cast<uint64_t>(lossCounter_ & 0xFFFF) << 16 | lastFrameNumber_;
        callback_->ReceivedDecodedReferenceFrame(request);
        return 1;
    }
    ++skippedCount_;
    // The layers above build on layer 0, so its loss asks for a key frame at once. With a limit of
    // 8, seven losses in higher layers return 1 and the eighth returns the error.
    if (temporalId == 0 || skippedCount_ >= skipLimit_) {
        skippedCount_ = 0;
        return kVcmGeneralError;   // the coding module asks for a key frame
    }
    return 1;
}

// Packs the decoder's planes without row padding and passes the picture on. Chroma sizes round up,
// so a width of 5 has 3 chroma samples a row. A plane whose stride equals its width is copied in
// one go, others row by row; both chroma planes share stride[1].
int32_t OpenH264Decoder::Deliver(unsigned char* planes[3], int stride[2], int width, int height, uint32_t timeStamp,
                                 bool key)
{
    const uint32_t w = static_cast<uint32_t>(width), h = static_cast<uint32_t>(height);
    const uint32_t cw = (w + 1) / 2, ch = (h + 1) / 2;
    GrowPictureBuffer(decodedImage_.buffer, decodedImage_.size, OpenH264PictureBytes(w, h));
    uint8_t* out = decodedImage_.buffer;
    if (static_cast<uint32_t>(stride[0]) == w) {
        std::memcpy(out, planes[0], static_cast<size_t>(w) * h);
        out += static_cast<size_t>(w) * h;
    } else {
        for (uint32_t y = 0; y < h; ++y, out += w)
            std::memcpy(out, planes[0] + static_cast<size_t>(y) * stride[0], w);
    }
    for (int c = 1; c <= 2; ++c) {
        if (static_cast<uint32_t>(stride[1]) == cw) {
            std::memcpy(out, planes[c], static_cast<size_t>(cw) * ch);
            out += static_cast<size_t>(cw) * ch;
        } else {
            for (uint32_t y = 0; y < ch; ++y, out += cw)
                std::memcpy(out, planes[c] + static_cast<size_t>(y) * stride[1], cw);
        }
    }
    decodedImage_.width = w;
    decodedImage_.height = h;
    decodedImage_.length = OpenH264PictureBytes(w, h);
    decodedImage_.timeStamp = timeStamp;
    if (!passThrough_)
        callback_->Decoded(decodedImage_);
    if (key)
        Trace::Add(kTraceStateInfo, kTraceVideoCoding, -1, "OpenH264 successfully decoded one keyframe %u, %dx%d",
                   timeStamp, width, height);
    skippedCount_ = 0;
    return 0;
}

int32_t OpenH264Decoder::Decode(const EncodedImage& image, bool missingFrames,
                                const RTPFragmentationHeader* fragmentation, const CodecSpecificInfo* info, int64_t)
{
    if (!initialised_) {
        Trace::Add(kTraceError, kTraceVideoCoding, -1, "OpenH264Decoder::Decode, decoder is not initialized");
        return kVcmUninitialized;
    }
    if (!callback_) {
        Trace::Add(kTraceError, kTraceVideoCoding, -1,
                   "OpenH264Decoder::Decode, decode complete call back is not set");
        return kVcmUninitialized;
    }
    if (!image.buffer) {
        Trace::Add(kTraceError, kTraceVideoCoding, -1, "OpenH264Decoder::Decode, null buffer");
        return kVcmParameterError;
    }
    if (!info) {
        Trace::Add(kTraceError, kTraceVideoCoding, -1, "OpenH264Encoder::Decode, no codec info");
        return kVcmGeneralError;
    }
    const int temporalId = H264PictureTemporalId(image.buffer, image.length, fragmentation);
    // With temporal layers or reference feedback a loss need not stop decoding: once lossCounter_
    // has left -1, delta pictures still go to the decoder after a gap.
    const bool recoverable = (skipLimit_ != 0 || rpsi_) && lossCounter_ != -1;
    // A break in the sequence numbers before a whole picture may be lost
    // packets that carried no media (FEC): its frame number tells.
    bool depacketized = false;
    bridged_ = false;
    if (missingFrames && image.length != 0 && image.completeFrame && !waitForRecovery_ && !recoverable &&
        image.frameType != kKeyFrame) {
        depacketized = Depacketize(image, fragmentation);
        if (depacketized && FollowsLastReference()) {
            Trace::Add(kTraceDebug, kTraceVideoCoding, -1, "frame %u follows the last reference picture",
                       image.timeStamp);
            missingFrames = false;
            bridged_ = true;
        }
    }
    // A whole picture passes if it is a key frame, if the stream is recoverable, or if nothing is
    // missing and no recovery is pending. A gap bridged above counts as nothing missing.
    if (image.length == 0 || !image.completeFrame ||
        !(recoverable || (!waitForRecovery_ && !missingFrames) || image.frameType == kKeyFrame)) {
        Trace::Add(kTraceDebug, kTraceVideoCoding, -1, "frame %u type %d complete %s size %u len %u",
                   image.timeStamp, image.frameType, image.completeFrame ? "true" : "false", image.size,
                   image.length);
        waitForRecovery_ = true;
        ++lossCounter_;
        return Lost(temporalId);
    }
    if (!depacketized && !Depacketize(image, fragmentation)) {
        ++lossCounter_;
        waitForRecovery_ = true;
        return Lost(temporalId);
    }
    int hook = callback_->OnEncodedImage(accessUnit_.data(), static_cast<int>(accessUnit_.size()));
    // The callback took the access unit itself. The frame number is still noted, so that a later
    // gap can be checked, and the limit of 0 ends the tolerance for losses in higher layers.
    if (hook == 0) {
        skipLimit_ = 0;
        waitForRecovery_ = false;
        DecodedReference();
        return 0;
    }
    if (hook < 0) {
        waitForRecovery_ = true;
        return kVcmGeneralError;
    }

    // The decoder points these at its own memory, so the picture has to be copied out before the
    // next decoding call.
    unsigned char* planes[3] = {nullptr, nullptr, nullptr};
    SBufferInfo out;
    std::memset(&out, 0, sizeof(out));
    // Comes back as uiOutYuvTimeStamp with the picture it belongs to, which matters when an
    // earlier picture is handed out by this call.
    out.uiInBsTimeStamp = image.timeStamp;
    // The access unit is whole: decode it now rather than at the next one's start.
    DECODING_STATE state =
        decoder_->DecodeFrameNoDelay(accessUnit_.data(), static_cast<int>(accessUnit_.size()), planes, &out);
    if (state != dsErrorFree)
        Trace::Add(kTraceError, kTraceVideoCoding, -1,
                   "OpenH264Decoder::Decode, openH264 first decoding fails with error %d", state);
    if (state == dsErrorFree && out.iBufferStatus != 1) {
        // Outside the baseline profile OpenH264 keeps a picture back for
        // reordering and hands it out with the next access unit: not a loss.
        int held = 0;
        decoder_->GetOption(DECODER_OPTION_NUM_OF_FRAMES_REMAINING_IN_BUFFER, &held);
        if (held > 0) {
            waitForRecovery_ = false;
            DecodedReference();
            return kVcmPictureHeld;
        }
        // Nothing is held back, so a call without data asks once more for a finished picture.
        state = decoder_->DecodeFrame2(nullptr, 0, planes, &out);
        if (state != dsErrorFree || out.iBufferStatus != 1)
            Trace::Add(kTraceError, kTraceVideoCoding, -1,
                       "OpenH264Decoder::Decode, openH264 second decoding fails with error %d", state);
    }
    if (state != dsErrorFree || out.iBufferStatus != 1) {
        ++lossCounter_;
        // The states are bit flags and can be combined. A broken stream or missing parameter sets
        // cannot be mended by skipping pictures or by another reference, so the key frame is asked
        // for at once; other failures go through Lost.
        if (state & (dsBitstreamError | dsNoParamSets)) {
            skippedCount_ = 0;
            return kVcmGeneralError;
        }
        return Lost(temporalId);
    }

    waitForRecovery_ = false;
    DecodedReference();
    int ltrMarked = 0, ltrNumber = 0, frameNumber = 0, idr = 0;
    decoder_->GetOption(DECODER_OPTION_LTR_MARKING_FLAG, &ltrMarked);
    decoder_->GetOption(DECODER_OPTION_LTR_MARKED_FRAME_NUM, &ltrNumber);
    decoder_->GetOption(DECODER_OPTION_FRAME_NUM, &frameNumber);
    decoder_->GetOption(DECODER_OPTION_IDR_PIC_ID, &idr);
    Trace::Add(kTraceInfo, kTraceVideoCoding, -1, "OpenH264Decoder::Decode: idr %d, frame idx %d, isLTR %d, LTRIdx %d",
               idr, frameNumber, ltrMarked, ltrNumber);
    lastFrameNumber_ = static_cast<uint16_t>(frameNumber);
    // Restarts from the last good frame number, and each loss adds one: a counter of 6 after frame
    // 4 means two losses.
    lossCounter_ = frameNumber;
    idrPictureId_ = static_cast<uint32_t>(idr);
    if (rpsi_) {
        if (ltrMarked) {
            lastLtrFrameNumber_ = ltrNumber;
            // The id goes in the upper half and the long-term frame number in the lower: id 2 and
            // number 3 give 0x0000000200000003. Bit 63 stays clear, which sets it apart from the
            // request made in Lost.
            callback_->ReceivedDecodedReferenceFrame((static_cast<uint64_t>(idrPictureId_) << 32) +
                                                     static_cast<uint32_t>(ltrNumber));
        } else {
            callback_->ReceivedDecodedFrame(static_cast<uint64_t>(frameNumber));
        }
    }
    int stride[2] = {out.UsrData.sSystemBuffer.iStride[0], out.UsrData.sSystemBuffer.iStride[1]};
    return Deliver(planes, stride, out.UsrData.sSystemBuffer.iWidth, out.UsrData.sSystemBuffer.iHeight,
                   static_cast<uint32_t>(out.uiOutYuvTimeStamp), image.frameType == kKeyFrame);
}

// Delivers the pictures still held for reordering, for instance at the end of a stream, and
// returns how many came out. The count is read once before the loop, and a call that yields no
// picture is not counted. Without a decoder or a callback it returns 0.
int32_t OpenH264Decoder::Flush()
{
    if (!initialised_ || !callback_)
        return 0;
    int32_t delivered = 0;
    int held = 0;
    decoder_->GetOption(DECODER_OPTION_NUM_OF_FRAMES_REMAINING_IN_BUFFER, &held);
    // Bounded by what the decoder says it holds: a picture per call at most.
    for (int i = 0; i < held; ++i) {
        unsigned char* planes[3] = {nullptr, nullptr, nullptr};
        SBufferInfo out;
        std::memset(&out, 0, sizeof(out));
        if (decoder_->FlushFrame(planes, &out) != dsErrorFree || out.iBufferStatus != 1)
            continue;
        int stride[2] = {out.UsrData.sSystemBuffer.iStride[0], out.UsrData.sSystemBuffer.iStride[1]};
        Deliver(planes, stride, out.UsrData.sSystemBuffer.iWidth, out.UsrData.sSystemBuffer.iHeight,
                static_cast<uint32_t>(out.uiOutYuvTimeStamp), false);
        ++delivered;
    }
    return delivered;
}

OpenH264Parser::OpenH264Parser()
{
    image_.label = kOpenH264Label;
    fragmentation_.label = kOpenH264Label;
}

OpenH264Parser::~OpenH264Parser() = default;

int32_t OpenH264Parser::Release()
{
    std::vector<uint8_t>().swap(units_);
    // The buffer belongs to units_, so it is only forgotten here and must not be deleted.
    image_.buffer = nullptr;
    image_.length = image_.size = 0;
    fragmentation_.fragmentationVectorSize = 0;
    return 0;
}

// Rewrites a payload as plain units with a matching fragment table. The results point at members
// of this object: they hold until the next Parse or Release, and the caller must not free them.
// Either output pointer may be null.
int32_t OpenH264Parser::Parse(const EncodedImage& image, const RTPFragmentationHeader* fragmentation,
                              EncodedImage** outImage, RTPFragmentationHeader** outFragmentation)
{
    if (!image.buffer) {
        Trace::Add(kTraceError, kTraceVideoCoding, -1, "OpenH264Decoder::Decode, null buffer");
        return kVcmParameterError;
    }
    if (image.length == 0 || !image.completeFrame || !fragmentation) {
        Trace::Add(kTraceDebug, kTraceVideoCoding, -1, "frame %u type %d incomplete size %u len %u", image.timeStamp,
                   image.frameType, image.size, image.length);
        return kVcmParameterError;
    }
    units_.clear();
    fragmentation_ = *fragmentation;
    fragmentation_.fragmentationVectorSize = 0;
    PlainUnitSink sink(units_, fragmentation_);
    if (walker_.Walk(image.buffer, image.length, *fragmentation, sink) == kH264WalkMalformed) {
        Trace::Add(kTraceError, kTraceVideoCoding, -1, "frame %u: payload fragments beyond the picture",
                   image.timeStamp);
        return kVcmParameterError;
    }
    // A unit that could not be added stops the walk; the units so far stay.
    image_ = image;
    image_.label = kOpenH264Label;
    // Taken after the walk, since adding units can move the vector's memory.
    image_.buffer = units_.data();
    image_.length = image_.size = static_cast<uint32_t>(units_.size());
    if (outImage)
        *outImage = &image_;
    if (outFragmentation)
        *outFragmentation = &fragmentation_;
    return 0;
}

} // namespace ruvedor
