/*
 * Fits codec classes driven through function pointers (create, reset, set, doit, destroy) to the
 * VideoEncoder and VideoDecoder interfaces, with h265_ choosing between the two standards. Encode
 * hands a raw picture to doit; the class answers through the static Output, whose data is split
 * into NAL units and gathered in encodedImage_ until the last output of the picture. Decode walks
 * the fragments of a picture, rebuilds split units, passes parameter sets on with set and feeds
 * the class unit by unit or, in frame mode, one whole access unit. Init and a registered callback
 * must come first, or both return kVcmUninitialized.
 */
#include "modules/video_coding/codecs/oxel/oxel_h264.h"

#include <algorithm>
#include <cstring>

#include "modules/video_coding/codecs/h264/h264_bit_reader.h"
#include "system_wrappers/interface/trace.h"

namespace ruvedor {

namespace {


using BitReader = H264BitReader;

// The H.264 type is the low five bits of the first byte, the H.265 type the six bits above its
// lowest one: 0x67 gives 7 and 0x42 gives 33. The caller must supply at least one byte.
int NalType(const uint8_t* nal, bool h265)
{
    return h265 ? (nal[0] >> 1) & 0x3F : nal[0] & 0x1F;
}

} // namespace

// Steps through the SPS fields in order up to the size, and writes width and height only on
// success, so a failed parse leaves the caller's values as they were. The size is the coded one in
// whole macroblocks, before cropping: 68 rows give 1088 even if 1080 are shown.
bool H264SpsSize(const uint8_t* nal, size_t length, uint32_t& width, uint32_t& height)
{
    if (!nal || length < 5)
        return false;
    // The NAL header, profile, constraint flags and level take one byte each; the variable-length
    // fields begin after them.
    BitReader r(nal + 4, length - 4);
    if (!r.SkipUe())
        return false;
    static const uint8_t kHigh[] = {100, 110, 122, 244, 44, 83, 86, 118, 128, 138, 144};
    // Only these profiles carry chroma and scaling fields at this point. Reading them for another
    // profile, such as 66, would shift every later field.
    if (std::find(std::begin(kHigh), std::end(kHigh), nal[1]) != std::end(kHigh)) {
        uint32_t chroma = 0, scaling = 0;
        if (!r.Ue(chroma) || (chroma == 3 && !r.Skip(1)) || !r.Skip(3) || !r.Bits(1, scaling))
            return false;
        if (scaling && !r.Skip(chroma == 3 ? 12 : 8))
            return false;
    }
    // The picture order count type decides what lies before the size: type 0 adds one value, type
    // 2 none.
    uint32_t pocType = 0;
    if (!r.SkipUe() || !r.Ue(pocType))
        return false;
    if (pocType == 0 && !r.SkipUe())
        return false;
    if (pocType == 1 && (!r.Skip(1) || !r.SkipUe() || !r.SkipUe() || !r.SkipUe()))
        return false;
    uint32_t w = 0, h = 0;
    // The values are macroblock counts minus one, so 119 stands for (119 + 1) * 16 = 1920. The
    // limit keeps either side at 16384 or less.
    if (!r.SkipUe() || !r.Skip(1) || !r.Ue(w) || !r.Ue(h) || w >= 1024 || h >= 1024)
        return false;
    width = (w + 1) * 16;
    height = (h + 1) * 16;
    return true;
}

// Like H264SpsSize, but the fixed-length head is jumped over as bytes and the size is coded
// directly in luma samples, so nothing is multiplied by 16. The outputs change only on success.
bool H265SpsSize(const uint8_t* nal, size_t length, uint32_t& width, uint32_t& height)
{
    if (!nal || length < 3)
        return false;
    const uint8_t* p = nal + 2;
    const size_t n = length - 2;
    if ((p[0] & 0x0E) != 0)
        return false;   // sub-layers: the size stays as it was
    // Without sub-layers the head after the NAL header is 13 bytes: one for ids and flags, twelve
    // for profile, tier and level. Emulation prevention bytes (the 3 in 0 0 3) come on top, so
    // each one found moves the start on: with such patterns at 3, 8 and 11, reading starts at byte
    // 16.
    size_t skip = 13;
    for (size_t i = 0; i <= 12 && i + 2 < n; ++i)
        if (p[i] == 0 && p[i + 1] == 0 && p[i + 2] == 3)
            ++skip;
    if (n <= skip)
        return false;
    BitReader r(p + skip, n - skip);
    uint32_t chroma = 0, w = 0, h = 0;
    if (!r.SkipUe() || !r.Ue(chroma) || (chroma == 3 && !r.Skip(1)) || !r.Ue(w) || !r.Ue(h) || w == 0 || h == 0 ||
        w > 16888 || h > 16888)
        return false;
    width = w;
    height = h;
    return true;
}

// The caller owns the returned object. The name is copied but cls is kept as a pointer, so the
// class table must outlive the encoder; the other three factories work the same way.
VideoEncoder* CreateOxelH264Encoder(const char* name, const ZezCodecClass* cls)
{
    return new OxelEncoder(name, cls, false);
}

VideoDecoder* CreateOxelH264Decoder(const char* name, const ZezCodecClass* cls)
{
    VideoDecoder* d = new OxelDecoder(name, cls, false);
    Trace::Add(kTraceStateInfo, kTraceVideoCoding, -1, "OxelH264Decoder created %p", static_cast<void*>(d));
    return d;
}

VideoEncoder* CreateOxelH265Encoder(const char* name, const ZezCodecClass* cls)
{
    Trace::Add(kTraceStateInfo, kTraceVideoCoding, -1, "create oxel H265 encoder");
    return new OxelEncoder(name, cls, true);
}

VideoDecoder* CreateOxelH265Decoder(const char* name, const ZezCodecClass* cls)
{
    Trace::Add(kTraceStateInfo, kTraceVideoCoding, -1, "create oxel H265 decoder");
    return new OxelDecoder(name, cls, true);
}

OxelEncoder::OxelEncoder(const char* name, const ZezCodecClass* cls, bool h265)
    : h265_(h265), codecClass_(cls), codecName_(name ? name : "")
{
}

// The instance is destroyed and codec_ nulled first, so that Release skips its reset on a dead
// instance and only frees the buffers.
OxelEncoder::~OxelEncoder()
{
    if (codec_)
        codecClass_->destroy(codec_);
    codec_ = nullptr;
    Release();
}

// Stores the settings and creates the instance unless one is left from an earlier init. The class
// isn't configured here; that happens in Encode, once the real picture size is known.
int32_t OxelEncoder::InitEncode(const VideoCodec* s, int, uint32_t)
{
    if (!s)
        return kVcmParameterError;
    if (h265_) {
        std::memset(&zezCodec_, 0, sizeof(zezCodec_));
        CopyZezSizeAndRates(*s, zezCodec_, true);
        Trace::Add(kTraceStateInfo, kTraceVideoCoding, 0, "OxelH265Encoder::InitEncode %dx%d", s->width, s->height);
    } else {
        VideoCodecToOxelH264Codec(*s, zezCodec_);
        Trace::Add(kTraceStateInfo, kTraceVideoCoding, -1, "OxelH264Encoder::InitEncode %dx%d", s->width, s->height);
    }
    fragmentation_.SetCapacity(3);
    fragmentation_.fragmentationVectorSize = 0;
    if (!codec_)
        codec_ = codecClass_->create(codecName_.c_str(), Output, this);
    // The first picture always resets the class to its real size.
    zezCodec_.width = zezCodec_.height = 0;
    return codec_ ? 0 : kVcmGeneralError;
}

// A return of 0 means the picture was accepted or was empty and skipped; the coded data arrives
// through OnOutput. A failure of doit returns the class's own negative code.
int32_t OxelEncoder::Encode(const RawImage& image, const CodecSpecificInfo*, const VideoFrameType* frameTypes)
{
    if (!callback_ || !codec_)
        return kVcmUninitialized;
    if (image.width == 0 || image.height == 0 || image.length == 0 || !image.buffer)
        return 0;
    // Two bytes a pixel is the room given to the coded picture, 1843200 bytes for 1280x720. It is
    // computed in 64 bits because the buffer size is kept in 32: 65536x32768 would need
    // 4294967296, one too many, and is refused.
    const uint64_t s = 2ull * image.width * image.height;
    if (s > UINT32_MAX)
        return kVcmParameterError;
    if (!h265_)
        Trace::Add(kTraceDebug, kTraceVideoCoding, -1, "OxelH264Encoder encode %dx%d ts %u", image.width, image.height,
                   image.timeStamp);
    // True for the first picture after InitEncode or Release too, as both set the stored size to
    // zero.
    if (image.width != zezCodec_.width || image.height != zezCodec_.height) {
        Trace::Add(kTraceStateInfo, kTraceVideoCoding, -1, h265_ ? "OxelH265Encoder config to %dx%d"
                                                                 : "OxelH264Encoder config to %dx%d",
                   image.width, image.height);
        zezCodec_.width = image.width;
        zezCodec_.height = image.height;
        // Zero means no picture yet, so the first one after a reset keeps its own time stamp.
        lastTimeStamp_ = 0;
        int r = codecClass_->reset(codec_, AsZezCodec(&zezCodec_));
        if (r != 0) {
            Trace::Add(kTraceError, kTraceVideoCoding, -1,
                       h265_ ? "OxelH265Encoder failed to reset %dx%d, error %d" : "OxelH264Encoder failed to reset %dx%d, error %d",
                       image.width, image.height, r);
            // With the instance gone, later calls return kVcmUninitialized until InitEncode
            // creates another.
            codecClass_->destroy(codec_);
            codec_ = nullptr;
            return -13;   // the layered wrapper falls back to software on this
        }
        if (encodedImage_.size < s) {
            delete[] encodedImage_.buffer;
            encodedImage_.buffer = nullptr;
            encodedImage_.size = 0;
        }
    }
    uint32_t t = image.timeStamp;
    if (!h265_) {
        // The class never sees two pictures closer than one frame interval.
        if (lastTimeStamp_ != 0) {
            // Time stamps run at 90 kHz, so 30 frames a second make a step of 3000: after 9000, a
            // picture stamped 10500 goes in as 12000. With no frame rate the step is 0 and the
            // stamp merely can't go backwards.
            uint32_t step = zezCodec_.maxFramerate ? 90000 / zezCodec_.maxFramerate : 0;
            t = std::max(image.timeStamp, lastTimeStamp_ + step);
        }
        lastTimeStamp_ = t;
    }
    if (!encodedImage_.buffer) {
        encodedImage_.buffer = new uint8_t[s];
        encodedImage_.size = static_cast<uint32_t>(s);
        encodedImage_.length = 0;
        encodedImage_.encodedWidth = zezCodec_.width;
        encodedImage_.encodedHeight = zezCodec_.height;
    }
    // The request has to precede doit to apply to this picture. Only the first entry of frameTypes
    // counts, and a class that refuses it still encodes the picture.
    if (frameTypes && frameTypes[0] == kKeyFrame && ZezSetInt(codecClass_, codec_, ZezCodecKeyFrame, 1) < 0)
        Trace::Add(kTraceError, kTraceVideoCoding, -1, "ZezCodecKeyFrame not supported");
    int r = codecClass_->doit(codec_, image.buffer, image.length, t, t, 1);
    if (r < 0) {
        Trace::Add(kTraceError, kTraceVideoCoding, -1,
                   h265_ ? "OxelH265Encoder  Zez codecDo failed %x" : "OxelH264Encoder  Zez codecDo failed %x", r);
        return r;
    }
    return 0;
}

// The class takes a plain function, so the object comes back as user, the this given to create.
// The tag is the time stamp handed to doit.
void OxelEncoder::Output(void* user, const unsigned char* data, unsigned length, uintptr_t tag, int last)
{
    static_cast<OxelEncoder*>(user)->OnOutput(data, length, static_cast<uint32_t>(tag), last != 0);
}

// Accepts a byte stream with start codes of three or more bytes, or a single bare NAL unit. For 0
// 0 0 1 67 AA 0 0 0 1 68 (hex), start is 4; the 1 at index 9 has three zeros before it, so the
// unit ends at 6 and the next starts at 10.
void OxelEncoder::OnOutput(const uint8_t* data, size_t length, uint32_t t, bool last)
{
    if (!codec_ || !callback_ || !data)
        return;
    size_t n = 0;
    while (n < length && data[n] == 0)
        ++n;
    if (n == length)
        return;   // empty or all zero
    // A 1 with fewer than two zeros before it is no start code, so the data is then taken as one
    // bare unit.
    if (n >= 2 && data[n] == 1) {
        size_t start = n + 1, zeros = 0;
        for (size_t i = start; i < length; ++i) {
            if (data[i] == 0) {
                ++zeros;
                continue;
            }
            if (data[i] == 1 && zeros >= 2) {
                // Stepping back over all the zeros drops both the start code's own and any padding
                // before it.
                size_t end = i - zeros;
                if (end > start)
                    OnNalUnit(data + start, end - start, t, false);
                start = i + 1;
            }
            zeros = 0;
        }
        size_t end = length;
        // A NAL unit can't end in a zero byte, so zeros at the end are padding.
        while (end > start && data[end - 1] == 0)
            --end;
        // Only the final unit carries last, so the picture is delivered once, after all its units.
        // It is passed on even when empty, since it may still have to close the picture.
        OnNalUnit(data + start, end - start, t, last);
    } else {
        OnNalUnit(data + n, length - n, t, last);
    }
}

// Keeps parameter sets aside instead of appending them, and puts the stored ones before the first
// IDR slice. Every key picture thus carries them, even if the class sends them only once.
void OxelEncoder::OnNalUnit(const uint8_t* nal, size_t length, uint32_t t, bool last)
{
    if (length > 0) {
        const int type = NalType(nal, h265_);
        std::vector<uint8_t>* store = nullptr;
        if (h265_)
            store = type == 32 ? &vps_ : type == 33 ? &sps_ : type == 34 ? &pps_ : nullptr;
        else
            store = type == 7 ? &sps_ : type == 8 ? &pps_ : nullptr;
        if (store) {
            // The newest set replaces the one stored before and stays for later key pictures.
            store->assign(nal, nal + length);
        } else {
            const bool idr = h265_ ? (type == 19 || type == 20) : type == 5;
            // keyFrame_ makes this happen once a picture, however many IDR slices it has. The
            // order VPS, SPS, PPS matters because each refers to the one before; for H.264 vps_ is
            // empty and is passed over.
            if (idr && !keyFrame_) {
                for (const std::vector<uint8_t>* ps : {&vps_, &sps_, &pps_})
                    if (!ps->empty())
                        AppendImageFragment(encodedImage_, fragmentation_, ps->data(), ps->size(), 0);
                keyFrame_ = true;
            }
            AppendImageFragment(encodedImage_, fragmentation_, nal, length, 0);
        }
    }
    if (!last)
        return;
    encodedImage_.completeFrame = 1;
    encodedImage_.timeStamp = t;
    encodedImage_.frameType = keyFrame_ ? kKeyFrame : kDeltaFrame;
    // The length is zero when only parameter sets came; nothing is delivered then, and the sets
    // wait for the next key picture.
    if (encodedImage_.length > 0)
        callback_->Encoded(encodedImage_, nullptr, &fragmentation_);
    Trace::Add(keyFrame_ ? kTraceStateInfo : kTraceDebug, kTraceVideoCoding, 0,
               h265_ ? "OxelH265Encoder encoded keyframe=%d, len=%d, fragNum=%d"
                     : "OxelH264Encoder encoded keyframe=%d, len=%d, fragNum=%d",
               keyFrame_, encodedImage_.length, fragmentation_.fragmentationVectorSize);
    // The buffer is reused from its start, so the bytes given to Encoded hold only until the next
    // output.
    encodedImage_.length = 0;
    fragmentation_.fragmentationVectorSize = 0;
    keyFrame_ = false;
}

int32_t OxelEncoder::RegisterEncodeCompleteCallback(EncodedImageCallback* callback)
{
    callback_ = callback;
    return 0;
}

// Keeps the instance for a later InitEncode, but needs a new callback registration before encoding
// again.
int32_t OxelEncoder::Release()
{
    Trace::Add(kTraceDebug, kTraceVideoCoding, -1, h265_ ? "OxelH265Encoder::Release %p" : "OxelH264Encoder::Release %p",
               static_cast<void*>(this));
    // Cleared before the reset, so that anything the class still puts out meets the null check in
    // OnOutput and is dropped.
    callback_ = nullptr;
    zezCodec_.width = zezCodec_.height = 0;
    if (codec_)
        codecClass_->reset(codec_, nullptr);
    delete[] encodedImage_.buffer;
    encodedImage_.buffer = nullptr;
    encodedImage_.size = encodedImage_.length = 0;
    // Swapping with an empty vector gives the memory back, where clear would keep the capacity.
    std::vector<uint8_t>().swap(vps_);
    std::vector<uint8_t>().swap(sps_);
    std::vector<uint8_t>().swap(pps_);
    return 0;
}

int32_t OxelEncoder::SetRates(uint32_t kbps, uint32_t frameRate)
{
    if (!codec_)
        return kVcmUninitialized;
    // Remembered so that a reset for a new picture size starts from the current rate and not from
    // that of InitEncode.
    zezCodec_.startBitrateKbps = kbps;
    return ZezSetRates(codecClass_, codec_, kbps, frameRate);
}

int32_t OxelEncoder::SetChannelParameters(uint32_t loss, int rtt)
{
    if (!codec_)
        return kVcmUninitialized;
    return ZezSetChannel(codecClass_, codec_, loss, rtt);
}

// The lock covers InitDecode, Decode from its key-frame check on, Reset, Flush and most of
// Release. OnOutput doesn't take it, as output can arrive from inside a reset that holds it.
OxelDecoder::OxelDecoder(const char* name, const ZezCodecClass* cls, bool h265)
    : h265_(h265), codecClass_(cls), codecName_(name ? name : ""),
      lock_(CriticalSectionWrapper::CreateCriticalSection(
          "/ruvedor/video/codec",
          h265 ? "modules/video_coding/main/source/codec_oxel_h265" : "modules/video_coding/main/source/codec_oxel_h264",
          h265 ? 437 : 522))
{
}

OxelDecoder::~OxelDecoder()
{
    if (codec_)
        codecClass_->destroy(codec_);
    codec_ = nullptr;
    Release();
}

// May be called again on a live decoder: the instance is reused and reset, and decoding waits for
// a key picture.
int32_t OxelDecoder::InitDecode(const VideoCodec* s, int)
{
    if (!s)
        return kVcmParameterError;
    CriticalSectionScoped cs(lock_.get());
    if (!h265_)
        Trace::Add(kTraceStateInfo, kTraceVideoCoding, -1, "OxelH264Decoder InitDecode %p", static_cast<void*>(this));
    lastOutputLength_ = 0;
    accessUnit_.clear();
    errorConcealment_ = s->codecSpecific.H264.errorConcealment != 0;
    if (h265_) {
        std::memset(&zezCodec_, 0, sizeof(zezCodec_));
        CopyZezSizeAndRates(*s, zezCodec_, true);
    } else {
        VideoCodecToOxelH264Codec(*s, zezCodec_);
    }
    spsWidth_ = s->width;
    spsHeight_ = s->height;
    accessUnit_.reserve(2ull * s->width * s->height);
    if (!codec_)
        codec_ = codecClass_->create(codecName_.c_str(), Output, this);
    if (!codec_) {
        needKeyFrame_ = true;
        return kVcmGeneralError;
    }
    if (codecClass_->reset(codec_, AsZezCodec(&zezCodec_)) >= 0) {
        configuredWidth_ = s->width;
        configuredHeight_ = s->height;
    } else {
        // A failed reset doesn't fail the init. Size zero differs from that of the next SPS, so
        // the next IDR slice tries the reset again.
        configuredWidth_ = configuredHeight_ = 0;
    }
    int32_t mode = 0;
    // Frame mode means the class wants whole pictures; one that can't answer the question is fed
    // NAL unit by NAL unit.
    frameMode_ = ZezGetInt(codecClass_, codec_, ZezCodecFrameMode, mode) >= 0 && mode != 0;
    needKeyFrame_ = true;
    return 0;
}

// Takes each whole NAL unit, from WalkH265 or from the H.264 walker, with Decode holding the lock.
// Parameter sets go to the class by set and, like every other unit, into the access unit as well.
// Any result but 0 ends the walk.
int OxelDecoder::OnNalUnit(const uint8_t* nal, size_t length, bool last)
{
    if (length == 0)
        return 0;
    const int type = NalType(nal, h265_);
    const int ppsType = h265_ ? 34 : 8, spsType = h265_ ? 33 : 7;
    const bool idr = h265_ ? (type == 19 || type == 20) : type == 5;
    if (h265_ && type == 32) {
        codecClass_->set(codec_, ZezCodecVps, nal, static_cast<int>(length));
    } else if (type == ppsType) {
        codecClass_->set(codec_, ZezCodecPps, nal, static_cast<int>(length));
    } else if (type == spsType) {
        // Starting from the current size means an SPS that can't be parsed changes nothing here;
        // it still reaches the class.
        uint32_t w = spsWidth_, h = spsHeight_;
        if (h265_ ? H265SpsSize(nal, length, w, h) : H264SpsSize(nal, length, w, h)) {
            Trace::Add(kTraceStateInfo, kTraceVideoCoding, -1,
                       h265_ ? "OxelH265Decoder parse sps widthxheight %dx%d" : "OxelH264Decoder parse sps widthxheight %dx%d",
                       w, h);
            if (w != spsWidth_ || h != spsHeight_) {
                spsWidth_ = w;
                spsHeight_ = h;
                accessUnit_.reserve(2ull * w * h);
            }
        }
        codecClass_->set(codec_, ZezCodecSps, nal, static_cast<int>(length));
    } else if (idr && (spsWidth_ != configuredWidth_ || spsHeight_ != configuredHeight_)) {
        // A new size waits for the IDR slice, because pictures before it still have the old one.
        // After InitDecode with 1920x1080, an H.264 SPS giving 1088 rows causes one reset at the
        // first IDR slice; later slices find the sizes equal.
        zezCodec_.width = spsWidth_;
        zezCodec_.height = spsHeight_;
        if (h265_)
            Trace::Add(kTraceStateInfo, kTraceVideoCoding, -1, "OxelH265Decoder codecReset to widthxheight %dx%d",
                       spsWidth_, spsHeight_);
        int r = codecClass_->reset(codec_, AsZezCodec(&zezCodec_));
        if (r < 0) {
            configuredWidth_ = configuredHeight_ = 0;
            Trace::Add(kTraceError, kTraceVideoCoding, -1,
                       h265_ ? "OxelH265Decoder codecReset failed %x" : "OxelH264Decoder codecReset failed %x", r);
            return -1;
        }
        configuredWidth_ = spsWidth_;
        configuredHeight_ = spsHeight_;
    }
    // Fragments come without start codes, which a whole access unit needs to keep its units apart.
    // It is filled in both modes, since Decode tells by its emptiness that no unit was found.
    accessUnit_.insert(accessUnit_.end(), kAnnexBStartCode, kAnnexBStartCode + 4);
    accessUnit_.insert(accessUnit_.end(), nal, nal + length);
    if (idr)
        ZezSetInt(codecClass_, codec_, ZezCodecKeyFrame, 1);
    if (!frameMode_) {
        // Here the unit goes in without a start code, and last tells the class where the picture
        // ends.
        int r = codecClass_->doit(codec_, nal, static_cast<unsigned>(length), timeStamp_, timeStamp_, last);
        if (r < 0) {
            Trace::Add(kTraceError, kTraceVideoCoding, -1,
                       h265_ ? "OxelH265Decoder  Zez codecDo failed %x" : "OxelH264Decoder  Zez codecDo failed %x", r);
            needKeyFrame_ = true;
            return -1;
        }
    }
    return 0;
}

// Joins fragments start to end into one NAL unit. The first header byte keeps its outer bits and
// gets the real type from the FU header: 62 and 93 (hex) give (62 & 81) | (13 << 1) = 26, type 19.
// WalkH265 has checked that the first fragment has the three bytes read here.
int OxelDecoder::FlushH265Fu(const EncodedImage& image, const RTPFragmentationHeader& f, int start, int end, bool last)
{
    const uint8_t* first = image.buffer + f.fragmentationOffset[start];
    fuBuffer_.clear();
    fuBuffer_.push_back(static_cast<uint8_t>((first[0] & 0x81) | ((first[2] & 0x3F) << 1)));
    fuBuffer_.push_back(first[1]);
    for (int k = start; k <= end; ++k) {
        // Passes over the empty entries that the walk skipped between fragments.
        if (f.fragmentationLength[k] < 3)
            continue;
        const uint8_t* p = image.buffer + f.fragmentationOffset[k];
        fuBuffer_.insert(fuBuffer_.end(), p + 3, p + f.fragmentationLength[k]);
    }
    return OnNalUnit(fuBuffer_.data(), fuBuffer_.size(), last);
}

// Sorts the fragments by type: up to 41 a single unit, 48 several units in one packet, 49 a piece
// of a split unit. Other types are logged and skipped without failing the picture.
bool OxelDecoder::WalkH265(const EncodedImage& image, const RTPFragmentationHeader& f)
{
    const int n = f.fragmentationVectorSize;
    // pending is the first fragment of the split unit being gathered, or -1; previous is the
    // latest fragment that wasn't empty.
    int pending = -1, previous = -1;
    for (int i = 0; i < n; ++i) {
        const uint32_t len = f.fragmentationLength[i];
        if (len == 0)
            continue;
        // The offset is tested first so that the subtraction can't wrap, and subtracting avoids an
        // offset plus length that could overflow. Two bytes are the H.265 NAL header.
        if (f.fragmentationOffset[i] > image.length || len > image.length - f.fragmentationOffset[i] || len < 2)
            return false;
        const uint8_t* p = image.buffer + f.fragmentationOffset[i];
        const int t = (p[0] >> 1) & 0x3F;
        const bool last = i == n - 1;
        // Another unit cuts a split one short, and what has come so far is decoded before it to
        // keep the order. previous must still name the last piece here, so it is updated only
        // afterwards.
        if (pending >= 0 && t != 49) {
            int start = pending;
            pending = -1;
            if (FlushH265Fu(image, f, start, previous, false) != 0) {
                Trace::Add(kTraceError, kTraceVideoCoding, -1, "H265 DecodeFU-A");
                return false;
            }
        }
        previous = i;
        if (t <= 41) {
            if (OnNalUnit(p, len, last) != 0) {
                Trace::Add(kTraceError, kTraceVideoCoding, -1, "H265 DecodeSingalNalu type %d size %d", t, len);
                return false;
            }
        } else if (t == 48) {
            // After the two header bytes each unit follows its 16-bit size. With 13 bytes and
            // sizes 3 and 4, the units start at 4 and 9 and the second ends exactly at 13. A zero
            // size, or no data left after one, ends the loop.
            size_t pos = 2;
            uint16_t size = pos + 2 < len ? ReadBe16(p + pos) : 0;
            while (size != 0) {
                pos += 2;
                if (size > len - pos)
                    return false;
                const uint8_t* unit = p + pos;
                pos += size;
                // The next size is read ahead because only the last unit of the last packet may be
                // marked as the picture's end.
                uint16_t next = pos + 2 < len ? ReadBe16(p + pos) : 0;
                if (OnNalUnit(unit, size, last && next == 0) != 0) {
                    Trace::Add(kTraceError, kTraceVideoCoding, -1, "DecodeAP type %d size %d", (unit[0] >> 1) & 0x3F, size);
                    return false;
                }
                size = next;
            }
        } else if (t == 49) {
            if (len < 3)
                return false;
            if (pending < 0)
                pending = i;
            // This bit marks the final piece, so the fragments from pending up to this one form a
            // complete unit.
            if (p[2] & 0x40) {
                int start = pending;
                pending = -1;
                if (FlushH265Fu(image, f, start, i, last) != 0) {
                    Trace::Add(kTraceError, kTraceVideoCoding, -1, "H265 DecodeFU-A failed");
                    return false;
                }
            }
        } else {
            Trace::Add(kTraceError, kTraceVideoCoding, -1, "H265 decode nalu not supported %d", t);
        }
    }
    return true;   // an FU whose end never came is dropped
}

// Returns 0 once the picture has been fed; decoded pictures come through OnOutput, perhaps later
// because of reordering.
int32_t OxelDecoder::Decode(const EncodedImage& image, bool missingFrames, const RTPFragmentationHeader* fragmentation,
                            const CodecSpecificInfo*, int64_t)
{
    Trace::Add(kTraceDebug, kTraceVideoCoding, -1,
               h265_ ? "OxelH265Decoder input ts %u, length %d, type %d, missing frame %d, complete %d"
                     : "OxelH264Decoder input ts %u, length %d, type %d, missing frame %d, complete %d",
               image.timeStamp, image.length, image.frameType, missingFrames, image.completeFrame);
    if (!callback_ || !codec_)
        return kVcmUninitialized;
    if (image.length == 0 || !image.buffer) {
        // A lost picture leaves later ones without their reference, so delta pictures are refused
        // until a key picture unless errorConcealment_ is set.
        needKeyFrame_ = true;
        return h265_ ? kVcmMissingCallback : kVcmGeneralError;
    }
    if (!image.completeFrame) {
        needKeyFrame_ = true;
        if (!errorConcealment_)
            return kVcmGeneralError;
    }
    CriticalSectionScoped cs(lock_.get());
    if (image.frameType == kKeyFrame) {
        if (h265_)
            Trace::Add(kTraceStateInfo, kTraceVideoCoding, -1, "OxelH265Decoder input keyframe");
        needKeyFrame_ = false;
    } else if (needKeyFrame_ && !errorConcealment_) {
        Trace::Add(kTraceWarning, kTraceVideoCoding, -1, h265_ ? "OxelH265Decoder need keyframe" : "OxelH264Decoder need keyframe");
        return kVcmGeneralError;
    }
    accessUnit_.clear();
    // OnNalUnit isn't given a time stamp, so it takes this one for the class.
    timeStamp_ = image.timeStamp;
    // Without a fragmentation header the picture is one NAL unit.
    RTPFragmentationHeader single;
    if (!fragmentation) {
        single.SetCapacity(1);
        single.fragmentationOffset[0] = 0;
        single.fragmentationLength[0] = image.length;
        single.fragmentationVectorSize = 1;
        // single is declared outside this block because the pointer is used for the rest of the
        // call.
        fragmentation = &single;
    }
    const bool ok = h265_ ? WalkH265(image, *fragmentation)
                          : walker_.Walk(image.buffer, image.length, *fragmentation, *this) == kH264WalkOk;
    if (!ok)
        return kVcmGeneralError;
    if (accessUnit_.empty())
        return kVcmMissingCallback;
    // Nothing has been fed in this mode so far, so a picture whose walk failed never reaches the
    // class. In the other mode the units before the failure already have.
    if (frameMode_) {
        int r = codecClass_->doit(codec_, accessUnit_.data(), static_cast<unsigned>(accessUnit_.size()), image.timeStamp,
                                  image.timeStamp, 1);
        if (r < 0) {
            needKeyFrame_ = true;
            Trace::Add(kTraceError, kTraceVideoCoding, -1,
                       h265_ ? "OxelH265Decoder  Zez codecDo failed %x" : "OxelH264Decoder  Zez codecDo failed %x", r);
            return kVcmGeneralError;
        }
    }
    return 0;
}

void OxelDecoder::Output(void* user, const unsigned char* data, unsigned length, uintptr_t tag, int last)
{
    static_cast<OxelDecoder*>(user)->OnOutput(data, length, static_cast<uint32_t>(tag), last != 0);
}

// Copies the picture into decodedImage_, whose buffer is reused, so the receiver can count on the
// bytes only until the next output.
void OxelDecoder::OnOutput(const unsigned char* data, unsigned length, uint32_t t, bool last)
{
    if (!last || !codec_ || !callback_ || !data)
        return;
    // The class is asked for its size only when something hints at a change. 640x480 and 480x640
    // have the same length, so the width set by the IDR reset is compared as well.
    if (length != lastOutputLength_ || decodedImage_.width != zezCodec_.width) {
        int32_t w = static_cast<int32_t>(zezCodec_.width), h = static_cast<int32_t>(zezCodec_.height);
        if (ZezGetInt(codecClass_, codec_, ZezCodecWidth, w) != 0 || ZezGetInt(codecClass_, codec_, ZezCodecHeight, h) != 0)
            Trace::Add(kTraceWarning, kTraceVideo, 0, "Can't Get ZezCodecWidth, ZezCodecHeight from External Codec");
        lastOutputLength_ = length;
        if (static_cast<uint32_t>(w) != decodedImage_.width || static_cast<uint32_t>(h) != decodedImage_.height) {
            Trace::Add(kTraceStateInfo, kTraceVideoCoding, -1,
                       h265_ ? "OxelH265Decoder decoded %dx%d" : "OxelH264Decoder decoded %dx%d", w, h);
            // configuredWidth_ and configuredHeight_ stay as they are: an SPS height of 1088 shown
            // as 1080 must not cause another reset at each IDR.
            zezCodec_.width = decodedImage_.width = static_cast<uint32_t>(w);
            zezCodec_.height = decodedImage_.height = static_cast<uint32_t>(h);
        }
    }
    GrowPictureBuffer(decodedImage_.buffer, decodedImage_.size, length);
    std::memcpy(decodedImage_.buffer, data, length);
    decodedImage_.length = length;
    decodedImage_.timeStamp = t;
    Trace::Add(kTraceDebug, kTraceVideoCoding, -1,
               h265_ ? "OxelH265Decoder decoded %dx%d ts %u" : "OxelH264Decoder decoded %dx%d ts %u", decodedImage_.width,
               decodedImage_.height, t);
    ++delivered_;
    callback_->Decoded(decodedImage_);
}

int32_t OxelDecoder::RegisterDecodeCompleteCallback(DecodedImageCallback* callback)
{
    callback_ = callback;
    return 0;
}

// Restarts the class with the settings held in zezCodec_ and passes its result through.
int32_t OxelDecoder::Reset()
{
    CriticalSectionScoped cs(lock_.get());
    return codec_ ? codecClass_->reset(codec_, AsZezCodec(&zezCodec_)) : kVcmUninitialized;
}

// The codec's reset without settings hands out the pictures it holds for
// reordering; decoding goes on from the next key picture.
int32_t OxelDecoder::Flush()
{
    CriticalSectionScoped cs(lock_.get());
    if (!codec_)
        return 0;
    // OnOutput raises delivered_ for each picture handed out during the reset, so the difference
    // is the number flushed.
    const int32_t before = delivered_;
    codecClass_->reset(codec_, nullptr);
    needKeyFrame_ = true;
    return delivered_ - before;
}

// Unlike Flush, clears the callback before the reset, so pictures still held are dropped. The
// instance stays for the next InitDecode.
int32_t OxelDecoder::Release()
{
    callback_ = nullptr;
    CriticalSectionScoped cs(lock_.get());
    // Zero sizes make the next IDR slice with a known size reset the class again.
    configuredWidth_ = configuredHeight_ = 0;
    if (codec_)
        codecClass_->reset(codec_, nullptr);
    lastOutputLength_ = 0;
    delete[] decodedImage_.buffer;
    decodedImage_.buffer = nullptr;
    decodedImage_.size = decodedImage_.length = 0;
    decodedImage_.width = decodedImage_.height = 0;
    std::vector<uint8_t>().swap(fuBuffer_);
    std::vector<uint8_t>().swap(accessUnit_);
    return 0;
}

} // namespace ruvedor
