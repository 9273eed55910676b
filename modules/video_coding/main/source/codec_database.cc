/*
 * Chooses, builds and frees a channel's video codecs, holding at most one send encoder and one
 * receive decoder at a time. On the send side RegisterSendCodec stores settings, and SetEncoder
 * then resizes, restarts or rebuilds the encoder with the stored core count and payload size. On
 * the receive side decMap_ and decExternalMap_ are filled by payload type, and SetDecoder builds
 * from them when that type changes. Codecs come from the process-wide g_factories and sit in
 * generic wrappers that do not own them, so teardown handles codec and wrapper separately. No
 * method takes a lock, so callers must serialise their calls.
 */
#include "modules/video_coding/main/source/codec_database.h"

#include <strings.h>

#include <algorithm>
#include <cstring>

#include "modules/interface/codec_class_lookup.h"
#include "modules/video_coding/codecs/i420/i420.h"
#include "modules/video_coding/main/source/h264_route_decoder.h"
#include "modules/video_coding/main/source/media_optimization.h"
#include "system_wrappers/interface/cpu_info.h"
#include "system_wrappers/interface/trace.h"

namespace ruvedor {

namespace {

// Shared by all databases in the process and read at each creation, so a change reaches codecs
// created afterwards while existing ones carry on as built.
VCMCodecFactories g_factories;

// The platform's hardware H.264 decoder, for the streams OpenH264 cannot
// decode exactly.
constexpr const char* kPlatformH264Decoder = "com.apple.H264.decoder";

// A null name matches nothing, not even another null, so an unset implementation name falls
// through to the default choice.
bool SameName(const char* a, const char* b)
{
    return a && b && strcasecmp(a, b) == 0;
}

uint32_t NumberOfCores()
{
    return g_factories.numberOfCores ? g_factories.numberOfCores() : CpuInfo::DetectNumberOfCores();
}

void SetName(char (&field)[32], const char* name)
{
    // Names of 32 characters or more are cut to 31.
    std::memset(field, 0, sizeof(field));
    // The cleared last byte is not written, so the name stays terminated; a null name leaves the
    // field empty.
    if (name)
        std::strncpy(field, name, sizeof(field) - 1);
}

// An unset factory and one that answers null at run time look the same to the callers: the codec
// is not available.
template <typename T>
T* Probe(T* (*factory)())
{
    return factory ? factory() : nullptr;
}

// Builds an encoder and throws it away, since a factory that is set can still fail, for instance
// when the x264 library does not load.
bool X264Available()
{
    VideoEncoder* e = Probe(g_factories.x264Encoder);
    delete e;
    return e != nullptr;
}

bool LibaomAvailable()
{
    VideoEncoder* e = Probe(g_factories.libaomEncoder);
    delete e;
    return e != nullptr;
}

bool Dav1dAvailable()
{
    VideoDecoder* d = Probe(g_factories.dav1dDecoder);
    delete d;
    return d != nullptr;
}

// H.264 and H.265 have class names; other types, H264SVC among them, get null. A class that
// IsBuiltInZezCodec recognises is refused too, so CreateEncoder and CreateDecoder go on to their
// own factories.
const ZezCodecClass* FrameworkClass(VideoCodecType type, bool encoder)
{
    const char* name = nullptr;
    if (type == kVideoCodecH265)
        name = encoder ? "H265.encoder" : "H265.decoder";
    else if (type == kVideoCodecH264)
        name = encoder ? "H264.encoder" : "H264.decoder";
    if (!name)
        return nullptr;
    const ZezCodecClass* cls = RuveDor_LookupCodecClass(name);
    return cls && !IsBuiltInZezCodec(type, cls) ? cls : nullptr;
}

} // namespace

void VCMSetCodecFactories(const VCMCodecFactories* factories)
{
    g_factories = factories ? *factories : VCMCodecFactories();
}

VCMCodecFactories VCMGetCodecFactories()
{
    return g_factories;
}

VideoEncoder* OxelVideoEncoder_Create(VideoCodecType type)
{
    const ZezCodecClass* cls = FrameworkClass(type, true);
    return cls && g_factories.oxelEncoder ? g_factories.oxelEncoder(type, cls) : nullptr;
}

VideoDecoder* OxelVideoDecoder_Create(VideoCodecType type)
{
    const ZezCodecClass* cls = FrameworkClass(type, false);
    return cls && g_factories.oxelDecoder ? g_factories.oxelDecoder(type, cls) : nullptr;
}

VCMCodecDataBase::VCMCodecDataBase(int32_t id) : id_(id) {}

VCMCodecDataBase::~VCMCodecDataBase()
{
    ResetReceiver();
    ResetSender();
}

// Overwrites settings with the defaults of one list entry. The index is checked against
// NumberOfCodecs() alone, so that count must not exceed the rows of kList, and the memset needs
// VideoCodec to stay a plain struct without owning members.
int32_t VCMCodecDataBase::Codec(uint8_t listId, VideoCodec* settings)
{
    if (!settings || listId >= NumberOfCodecs())
        return kVcmParameterError;
    static const struct {
        VideoCodecType type;
        const char* name;
        uint8_t payloadType;
    } kList[] = {
        {kVideoCodecI420, "I420", 114}, {kVideoCodecH264, "H264", 121}, {kVideoCodecH264SVC, "H264-SVC", 125},
        {kVideoCodecH265, "H265", 120}, {kVideoCodecH263, "H263-1998", 117}, {kVideoCodecAV1, "AV1", 119},
        {kVideoCodecMJPEG, "JPEG", 26},
    };
    VideoCodec& c = *settings;
    std::memset(&c, 0, sizeof(c));
    c.codecType = kList[listId].type;
    SetName(c.payloadName, kList[listId].name);
    c.payloadType = kList[listId].payloadType;
    c.width = 352;
    c.height = 288;
    c.minBitrateKbps = 30;
    c.maxFramerate = 30;
    c.startBitrateKbps = 100;
    switch (c.codecType) {
    case kVideoCodecI420:
        // Raw 4:2:0 video takes 12 bits a pixel: 3 * 352 * 288 * 8 * 30 is 72,990,720, which /
        // 1000 gives 72,990 and / 2 gives 36,495 kbit/s.
        c.startBitrateKbps = c.maxBitrateKbps = 3 * 352 * 288 * 8 * 30 / 1000 / 2;
        break;
    case kVideoCodecH264:
    case kVideoCodecH264SVC:
        c.codecSpecific.H264.profile = 66;
        c.codecSpecific.H264.level = 31;
        c.codecSpecific.H264.h264Reserved = 2;
        c.codecSpecific.H264.temporalLayers = 1;
        c.codecSpecific.H264.spatialLayers = 1;
        // H.264's whole scale: a lower ceiling leaves the encoder's rate
        // control no room at low rates, and it sends well above what it is asked.
        c.qpMax = 51;
        c.qpMin = 20;
        break;
    case kVideoCodecH265:
        c.qpMax = 40;
        c.qpMin = 20;
        break;
    case kVideoCodecMJPEG:
        c.qpMax = 75;
        c.qpMin = 75;
        break;
    default:
        break;
    }
    return 0;
}

// Builds the defaults of each entry in turn until the type matches. An unlisted type leaves
// settings untouched.
int32_t VCMCodecDataBase::Codec(VideoCodecType type, VideoCodec* settings)
{
    if (!settings)
        return kVcmParameterError;
    for (uint8_t i = 0; i < NumberOfCodecs(); ++i) {
        VideoCodec c;
        Codec(i, &c);
        if (c.codecType == type) {
            *settings = c;
            return 0;
        }
    }
    return kVcmParameterError;
}

// Tries a framework encoder first, unless layers are wanted, then the factories by type. implName
// therefore counts only for H.264 and only when no framework encoder was made. The wrapper does
// not own the codec: whoever drops it must deal with Encoder() as well, as DeleteEncoder does.
VCMGenericEncoder* VCMCodecDataBase::CreateEncoder(VideoCodecType type, bool layered, const char* implName)
{
    VideoEncoder* e = layered ? nullptr : OxelVideoEncoder_Create(type);
    if (!e) {
        switch (type) {
        case kVideoCodecH263:
            e = Probe(g_factories.mpeg4Encoder);
            break;
        case kVideoCodecH264SVC:
        case kVideoCodecH264:
            // A layered request has no fallback: when the SVC factory is unset or answers null,
            // x264 and OpenH264 are not tried.
            if (type == kVideoCodecH264SVC && layered) {
                e = g_factories.svcEncoder ? g_factories.svcEncoder(type) : nullptr;
            } else if (SameName(implName, "openh264")) {
                e = Probe(g_factories.openH264Encoder);
            } else {
                // x264 is the default and OpenH264 takes over when x264 cannot be made; asking for
                // openh264 by name skips x264.
                e = Probe(g_factories.x264Encoder);
                if (!e)
                    e = Probe(g_factories.openH264Encoder);
            }
            break;
        case kVideoCodecH265:
            // Unlayered H.265 has no factory here, so it depends wholly on the framework encoder
            // tried above.
            e = layered && g_factories.svcEncoder ? g_factories.svcEncoder(type) : nullptr;
            break;
        case kVideoCodecAV1:
            e = layered ? (g_factories.svcEncoder ? g_factories.svcEncoder(type) : nullptr)
                        : Probe(g_factories.libaomEncoder);
            break;
        case kVideoCodecMJPEG:
            e = Probe(g_factories.mjpegEncoder);
            break;
        case kVideoCodecI420:
            e = new I420Encoder();
            break;
        default:
            break;
        }
    }
    return e ? new VCMGenericEncoder(*e, false) : nullptr;
}

// As with encoders, a framework decoder comes first. H.265 has no case below, so without a
// framework class the answer is null.
VCMGenericDecoder* VCMCodecDataBase::CreateDecoder(VideoCodecType type, int32_t id)
{
    VideoDecoder* d = OxelVideoDecoder_Create(type);
    if (!d) {
        switch (type) {
        case kVideoCodecH263:
            d = Probe(g_factories.mpeg4Decoder);
            break;
        case kVideoCodecH264:
        case kVideoCodecH264SVC:
            // Files name the engine's H.264 "H264-SVC": a standard encoder's
            // file goes the way of its call.
            d = Probe(g_factories.openH264Decoder);
            // With a framework factory set, the OpenH264 decoder goes into a router that can also
            // obtain the platform decoder through the function passed to it. Without the factory
            // OpenH264 is used bare; without OpenH264 there is no decoder from this branch, even
            // where the platform has one.
            if (d && g_factories.oxelDecoder) {
                // Captured by value, so a router already built keeps this factory after
                // VCMSetCodecFactories changes the table.
                const auto make = g_factories.oxelDecoder;
                d = new H264RouteDecoder(d, [make]() -> VideoDecoder* {
                    const ZezCodecClass* cls = RuveDor_LookupCodecClass(kPlatformH264Decoder);
                    return cls && !IsBuiltInZezCodec(kVideoCodecH264, cls) ? make(kVideoCodecH264, cls) : nullptr;
                });
            }
            break;
        case kVideoCodecAV1:
            d = Probe(g_factories.dav1dDecoder);
            break;
        case kVideoCodecMJPEG:
            d = Probe(g_factories.mjpegDecoder);
            break;
        case kVideoCodecI420:
            d = new I420Decoder();
            break;
        default:
            break;
        }
    }
    return d ? new VCMGenericDecoder(*d, id, false) : nullptr;
}

// Support means that an encoder object could be built. It is not initialised, so a size or rate it
// cannot take does not show here.
bool VCMCodecDataBase::IsEncoderSupported(VideoCodecType type)
{
    VCMGenericEncoder* e = CreateEncoder(type, false, nullptr);
    Trace::Add(kTraceStateInfo, kTraceVideoCoding, 0, "support video encoder %d: %s", static_cast<int>(type),
               e ? "true" : "false");
    if (!e)
        return false;
    // The codec goes first because its address is read through the wrapper.
    delete &e->Encoder();
    delete e;
    return true;
}

bool VCMCodecDataBase::IsEncoderImplSupported(VideoCodecType type, const char* implName)
{
    if (type == kVideoCodecH264 || type == kVideoCodecH264SVC) {
        if (SameName(implName, "openh264"))
            return true;
        if (SameName(implName, "x264"))
            return X264Available();
    } else if (type != kVideoCodecAV1) {
        return false;
    }
    return SameName(implName, "libaom") && LibaomAvailable();
}

bool VCMCodecDataBase::IsDecoderSupported(VideoCodecType type)
{
    VCMGenericDecoder* d = CreateDecoder(type);
    Trace::Add(kTraceStateInfo, kTraceVideoCoding, 0, "support video decoder %d: %s", static_cast<int>(type),
               d ? "true" : "false");
    if (!d)
        return false;
    delete &d->Decoder();
    delete d;
    return true;
}

// Gives the encoder's own figure for the sample, corrected for the core count. A dav1d decoder and
// a libaom encoder must both be available, and an implName other than libaom gives -1.
int32_t VCMCodecDataBase::GetEncodeSpeed(VideoCodecType type, const char* implName, const char* samplePath)
{
    if (!Dav1dAvailable()) {
        Trace::Add(kTraceError, kTraceVideoCoding, 0, "av1 decoder unsupported.");
        return -1;
    }
    VideoEncoder* e = SameName(implName, "libaom") ? Probe(g_factories.libaomEncoder) : nullptr;
    if (!e) {
        Trace::Add(kTraceError, kTraceVideoCoding, 0, "fail to create video encoder %d: %s", static_cast<int>(type),
                   implName ? implName : "");
        return -1;
    }
    VideoCodec settings{};
    settings.codecType = type;
    settings.width = 1280;
    settings.height = 720;
    settings.startBitrateKbps = settings.maxBitrateKbps = settings.minBitrateKbps = 1200;
    settings.maxFramerate = 60;
    e->InitEncode(&settings, 4, 1500);   // the measurement runs even when this fails
    // The sink must outlive the encoder, which is deleted before this function returns.
    EmptyEncodedImageCallback sink;
    e->RegisterEncodeCompleteCallback(&sink);
    int32_t speed = e->GetEncodeSpeed(samplePath);
    if (speed > 0) {
        uint32_t n = NumberOfCores();
        Trace::Add(kTraceStateInfo, kTraceVideoCoding, 0, "GetEncodeSpeed: correction result with cpu core: %d",
                   static_cast<int>(n));
        // Up to 8 cores the figure stands; from 9 on it grows in proportion, so 60 with 12 cores
        // becomes 60 * 12 / 8 = 90. The 64-bit product keeps a large figure from overflowing.
        if (n >= 9)
            speed = static_cast<int32_t>(static_cast<int64_t>(speed) * n / 8);
    }
    e->Release();
    delete e;
    return speed;
}

// Records the settings without making an encoder. Payload type 0 is refused because 0 marks an
// empty history slot and the absence of an external encoder. A refused call leaves the earlier
// settings as they were.
int32_t VCMCodecDataBase::RegisterSendCodec(const VideoCodec* settings, uint32_t numberOfCores,
                                            uint32_t maxPayloadSize)
{
    if (!settings)
        return kVcmUninitialized;
    if (settings->payloadType == 0 || settings->startBitrateKbps > 1000000 ||
        settings->codecType == kVideoCodecNone)
        return kVcmParameterError;
    numberOfCores_ = numberOfCores;
    maxPayloadSize_ = maxPayloadSize ? maxPayloadSize : 1440;
    sendCodec_ = *settings;
    // A missing maximum becomes one bit per pixel, but not less than the start rate: 1280x720 at
    // 30 frames gives 27,648,000 / 1000 = 27,648 kbit/s.
    if (sendCodec_.maxBitrateKbps == 0) {
        uint32_t pixelRate = static_cast<uint32_t>(static_cast<uint64_t>(sendCodec_.width) * sendCodec_.height *
                                                   sendCodec_.maxFramerate / 1000);
        sendCodec_.maxBitrateKbps = std::max(sendCodec_.startBitrateKbps, pixelRate);
    }
    bool known = false;
    for (const VideoCodec& h : sendHistory_)
        known = known || h.payloadType == sendCodec_.payloadType;
    // Holds three payload types, oldest in slot 0, which is the one pushed out. A payload type
    // already present keeps its place and its stored settings.
    if (!known) {
        sendHistory_[0] = sendHistory_[1];
        sendHistory_[1] = sendHistory_[2];
        sendHistory_[2] = sendCodec_;
    }
    return 0;
}

// An external codec object survives this; ResetSender or DeRegisterExternalEncoder settles what
// becomes of it. currentEncIsExternal_ must still describe the old encoder at this point, because
// it decides whether the codec is deleted.
void VCMCodecDataBase::DeleteEncoder()
{
    if (!encoder_)
        return;
    encoder_->Release();
    if (!currentEncIsExternal_)
        delete &encoder_->Encoder();
    delete encoder_;
    encoder_ = nullptr;
    encodedWidth_ = encodedHeight_ = 0;
}

// Makes the encoder fit the settings in one of three ways: resize a running AV1 encoder,
// reinitialise the present object, or build another. After a failure no encoder is left, except
// that null arguments return before the old one is touched.
VCMGenericEncoder* VCMCodecDataBase::SetEncoder(const VideoCodec* settings, VCMEncodedFrameCallback* callback)
{
    if (!settings || !callback)
        return nullptr;
    bool resized = false;
    VCMMediaOptimization* mediaOpt = callback->GetMediaOpt();
    // Tries to change the size in place, without a restart. If ResetResolution fails, resized
    // stays false and the ordinary path below reinitialises the encoder.
    if (settings->codecType == kVideoCodecAV1 && encoder_ && mediaOpt &&
        mediaOpt->GetVideoCodecType() == kVideoCodecAV1 &&
        (encodedWidth_ != settings->width || encodedHeight_ != settings->height))
        resized = encoder_->ResetResolution(settings->width, settings->height, static_cast<int>(numberOfCores_)) == 0;

    if (externalEncoder_ && externalPayloadType_ != 0 && settings->payloadType == externalPayloadType_) {
        if (!(encoder_ && currentEncIsExternal_ && &encoder_->Encoder() == externalEncoder_)) {
            // This has to run before currentEncIsExternal_ changes, or DeleteEncoder would judge
            // the old encoder by the new one's flag.
            DeleteEncoder();
            encoder_ = new VCMGenericEncoder(*externalEncoder_, externalInternalSource_);
        }
        currentEncIsExternal_ = true;
    } else {
        if (!(resized && encoder_)) {
            // For the same codec type the object is kept and started again by InitEncode below.
            // encoderImpl and the layer flag are read when an encoder is created, so ResetEncoder
            // is the way to apply a change in them alone.
            if (encoder_ && !currentEncIsExternal_ && encoder_->CodecType() == settings->codecType)
                encoder_->Release();
            else
                DeleteEncoder();
            if (!encoder_) {
                // H.265 and AV1 take their layer flag from the H264 part of codecSpecific too;
                // plain H264 counts as unlayered whatever the flag says.
                bool layered = (settings->codecType == kVideoCodecH264SVC || settings->codecType == kVideoCodecH265 ||
                                settings->codecType == kVideoCodecAV1) &&
                               settings->codecSpecific.H264.svcEnabled;
                encoder_ = CreateEncoder(settings->codecType, layered, settings->encoderImpl);
            }
        }
        currentEncIsExternal_ = false;
        if (!encoder_) {
            Trace::Add(kTraceError, kTraceVideoCoding, id_, "Failed to create encoder: %s.", settings->payloadName);
            return nullptr;
        }
    }
    callback->SetPayloadType(settings->payloadType);
    // A resized encoder is still initialised and has its callback, so both steps are skipped.
    // Other settings, such as the bit rate, are not handed to it here.
    if (resized) {
        encodedWidth_ = settings->width;
        encodedHeight_ = settings->height;
        encoder_->SetPeriodicKeyFrames(periodicKeyFrames_);
        return encoder_;
    }
    if (encoder_->InitEncode(settings, static_cast<int32_t>(numberOfCores_), maxPayloadSize_) < 0) {
        Trace::Add(kTraceError, kTraceVideoCoding, id_, "Failed to initialize encoder: %s.", settings->payloadName);
        DeleteEncoder();
        return nullptr;
    }
    if (encoder_->RegisterEncodeCallback(callback) < 0) {
        DeleteEncoder();
        return nullptr;
    }
    encodedWidth_ = settings->width;
    encodedHeight_ = settings->height;
    encoder_->SetPeriodicKeyFrames(periodicKeyFrames_);
    return encoder_;
}

// Dropping the encoder first rules out the resize and the reuse in SetEncoder. Null arguments
// therefore still cost the old encoder.
VCMGenericEncoder* VCMCodecDataBase::ResetEncoder(const VideoCodec* settings, VCMEncodedFrameCallback* callback)
{
    DeleteEncoder();
    return SetEncoder(settings, callback);
}

int32_t VCMCodecDataBase::SendCodec(VideoCodec* settings) const
{
    Trace::Add(kTraceApiCall, kTraceVideoCoding, id_, "SendCodec");
    if (!encoder_ || !settings)
        return kVcmUninitialized;
    *settings = sendCodec_;
    return 0;
}

VideoCodecType VCMCodecDataBase::SendCodec() const
{
    if (!encoder_) {
        Trace::Add(kTraceWarning, kTraceVideoCoding, id_, "SendCodec unknown encoder");
        return kVideoCodecNone;
    }
    return sendCodec_.codecType;
}

// Searches from the oldest slot, so of two entries with one type the older is returned. settings
// may be null to ask just whether the type is there.
int32_t VCMCodecDataBase::GetRegisteredCdc(VideoCodecType type, VideoCodec* settings) const
{
    for (const VideoCodec& h : sendHistory_) {
        if (h.payloadType != 0 && h.codecType == type) {
            if (settings)
                *settings = h;
            return 0;
        }
    }
    return kVcmNoCodecRegistered;
}

// Remembered even without an encoder, since SetEncoder applies it to the one it sets up;
// ResetSender clears it.
int32_t VCMCodecDataBase::SetPeriodicKeyFrames(bool enable)
{
    periodicKeyFrames_ = enable;
    return encoder_ ? encoder_->SetPeriodicKeyFrames(enable) : 0;
}

// Unless internalSource is set, the database takes over the encoder and deletes it on reset or
// deregistration. ResetSender first drops the present encoder and the periodic key-frame choice.
// The new one comes into use when SetEncoder meets its payload type.
int32_t VCMCodecDataBase::RegisterExternalEncoder(VideoEncoder* encoder, const char* payloadName,
                                                  uint8_t payloadType, bool internalSource)
{
    ResetSender();
    externalEncoder_ = encoder;
    externalPayloadType_ = payloadType;
    externalInternalSource_ = internalSource;
    SetName(sendCodec_.payloadName, payloadName);
    return 0;
}

// An unknown payload type is a success with wasSendCodec false. True tells the caller that the
// send settings were cleared as well.
int32_t VCMCodecDataBase::DeRegisterExternalEncoder(uint8_t payloadType, bool& wasSendCodec)
{
    wasSendCodec = false;
    if (!externalEncoder_ || payloadType != externalPayloadType_)
        return 0;
    // The wrapper goes first, since DeleteEncoder calls Release through it on the external object
    // deleted below.
    if (encoder_ && currentEncIsExternal_ && sendCodec_.payloadType == payloadType) {
        DeleteEncoder();
        std::memset(&sendCodec_, 0, sizeof(sendCodec_));
        currentEncIsExternal_ = false;
        wasSendCodec = true;
    }
    if (!externalInternalSource_)
        delete externalEncoder_;
    externalEncoder_ = nullptr;
    externalPayloadType_ = 0;
    externalInternalSource_ = false;
    return 0;
}

// Leaves sendCodec_ and sendHistory_ alone, so GetRegisteredCdc can still find earlier codecs.
void VCMCodecDataBase::ResetSender()
{
    DeleteEncoder();
    currentEncIsExternal_ = false;
    periodicKeyFrames_ = false;
    if (externalEncoder_ && !externalInternalSource_)
        delete externalEncoder_;
    externalEncoder_ = nullptr;
    externalPayloadType_ = 0;
    externalInternalSource_ = false;
}

int32_t VCMCodecDataBase::RegisterReceiveCodec(const VideoCodec* settings, uint32_t numberOfCores,
                                               bool requireKeyFrame, int8_t previousPayloadType)
{
    if (!settings)
        return kVcmParameterError;
    Trace::Add(kTraceStateInfo, kTraceVideoCoding, id_,
               "Codec: %.31s, Payload type %d, Height %d, Width %d, Bitrate %d, Framerate %d.", settings->payloadName,
               settings->payloadType, settings->height, settings->width, settings->startBitrateKbps,
               settings->maxFramerate);
    if (settings->codecType == kVideoCodecNone)
        return kVcmParameterError;
    if (previousPayloadType != -1)
        DeRegisterReceiveCodec(static_cast<uint8_t>(previousPayloadType));
    // Removing the old entry, rather than just overwriting it, also clears receiveCodec_ when this
    // payload type is in use. The next SetDecoder then sees a different type and builds a decoder
    // with the new settings.
    DeRegisterReceiveCodec(settings->payloadType);
    decMap_[settings->payloadType] = {*settings, static_cast<int>(numberOfCores), requireKeyFrame};
    return 0;
}

int32_t VCMCodecDataBase::DeRegisterReceiveCodec(uint8_t payloadType)
{
    auto it = decMap_.find(payloadType);
    if (it == decMap_.end())
        return kVcmParameterError;
    decMap_.erase(it);
    if (receiveCodec_.payloadType == payloadType) {
        std::memset(&receiveCodec_, 0, sizeof(receiveCodec_));
        currentDecIsExternal_ = false;
    }
    return 0;
}

// The map owns the decoder from here on. Replacing an external decoder also drops the receive
// codec of that payload type, which SetDecoder needs, so RegisterReceiveCodec must follow.
int32_t VCMCodecDataBase::RegisterExternalDecoder(VideoDecoder* decoder, const char* payloadName,
                                                  uint8_t payloadType, bool internalRenderTiming)
{
    DeRegisterExternalDecoder(payloadType);
    decExternalMap_[payloadType] = {payloadType, decoder, internalRenderTiming};
    SetName(receiveCodec_.payloadName, payloadName);
    return 0;
}

int32_t VCMCodecDataBase::DeRegisterExternalDecoder(uint8_t payloadType)
{
    auto it = decExternalMap_.find(payloadType);
    if (it == decExternalMap_.end())
        return 0;
    // The wrapper in use must be released before the decoder it refers to is deleted below.
    if (decoder_ && currentDecIsExternal_ && &decoder_->Decoder() == it->second.decoder) {
        ReleaseDecoder(decoder_);
        decoder_ = nullptr;
    }
    DeRegisterReceiveCodec(payloadType);
    delete it->second.decoder;
    decExternalMap_.erase(it);
    return 0;
}

// Payload type 0 asks for the present decoder, which may be null, and a repeat of the current type
// keeps it running. Another type releases the old decoder before the new one is tried: going from
// 121 to an unregistered 120 returns null and leaves no decoder.
VCMGenericDecoder* VCMCodecDataBase::SetDecoder(uint8_t payloadType, VCMDecodedFrameCallback& callback)
{
    if (payloadType == 0 || (decoder_ && payloadType == receiveCodec_.payloadType))
        return decoder_;
    if (decoder_) {
        ReleaseDecoder(decoder_);
        decoder_ = nullptr;
        std::memset(&receiveCodec_, 0, sizeof(receiveCodec_));
    }
    bool external = false;
    decoder_ = CreateAndInitDecoder(payloadType, &receiveCodec_, external);
    currentDecIsExternal_ = external;
    if (!decoder_)
        return nullptr;
    if (decoder_->RegisterDecodeCompleteCallback(&callback) < 0) {
        ReleaseDecoder(decoder_);
        decoder_ = nullptr;
        std::memset(&receiveCodec_, 0, sizeof(receiveCodec_));
    }
    return decoder_;
}

// decMap_ must hold the payload type even for an external decoder, whose settings come from there.
// settingsOut is written only on success.
VCMGenericDecoder* VCMCodecDataBase::CreateAndInitDecoder(uint8_t payloadType, VideoCodec* settingsOut,
                                                          bool& external) const
{
    auto entry = decMap_.find(payloadType);
    if (entry == decMap_.end()) {
        Trace::Add(kTraceError, kTraceVideoCoding, id_, "Unknown payload type: %u", payloadType);
        return nullptr;
    }
    const DecoderEntry& e = entry->second;
    VCMGenericDecoder* d = nullptr;
    auto ext = decExternalMap_.find(payloadType);
    external = ext != decExternalMap_.end();
    if (external)
        d = new VCMGenericDecoder(*ext->second.decoder, id_, true);
    else
        d = CreateDecoder(e.settings.codecType, id_);
    if (!d)
        return nullptr;
    if (d->InitDecode(&e.settings, e.numberOfCores, e.requireKeyFrame) < 0) {
        ReleaseDecoder(d);
        return nullptr;
    }
    // An external decoder is described with no name and type kVideoCodecNone, so ReceiveCodec()
    // answers none while it runs. The payload type is kept because SetDecoder and RenderTiming
    // compare or look it up.
    if (external) {
        std::memset(settingsOut, 0, sizeof(*settingsOut));
        settingsOut->payloadType = e.settings.payloadType;
        settingsOut->codecType = kVideoCodecNone;
        settingsOut->width = e.settings.width;
        settingsOut->height = e.settings.height;
        settingsOut->startBitrateKbps = e.settings.startBitrateKbps;
        settingsOut->maxBitrateKbps = e.settings.maxBitrateKbps;
        settingsOut->minBitrateKbps = e.settings.minBitrateKbps;
        settingsOut->maxFramerate = e.settings.maxFramerate;
    } else {
        *settingsOut = e.settings;
    }
    return d;
}

// An external codec object is left to decExternalMap_, which owns it. The caller's pointer is not
// cleared, so decoder_ must be reset or replaced straight after.
void VCMCodecDataBase::ReleaseDecoder(VCMGenericDecoder* decoder) const
{
    if (!decoder)
        return;
    decoder->Release();
    if (!decoder->External())
        delete &decoder->Decoder();
    delete decoder;
}

int32_t VCMCodecDataBase::ReceiveCodec(VideoCodec* settings) const
{
    if (!decoder_)
        return kVcmNoFrameDecoded;
    if (settings)
        *settings = receiveCodec_;
    return 0;
}

VideoCodecType VCMCodecDataBase::ReceiveCodec() const
{
    return decoder_ ? receiveCodec_.codecType : kVideoCodecNone;
}

// The list entry supplies just the codec type; the settings returned are the registered ones.
// Index 1 is listed as H264 with payload type 121, yet it also finds H264 registered under 100.
int32_t VCMCodecDataBase::ReceiveCodec(uint8_t listId, VideoCodec* settings) const
{
    VideoCodec listed;
    if (Codec(listId, &listed) != 0 || !settings)
        return kVcmParameterError;
    for (const auto& [pt, e] : decMap_) {
        if (e.settings.codecType == listed.codecType) {
            *settings = e.settings;
            return 0;
        }
    }
    return kVcmParameterError;
}

// Built-in decoders count as true, and so does an external one whose entry is gone; otherwise the
// flag given at registration decides.
bool VCMCodecDataBase::RenderTiming() const
{
    if (!currentDecIsExternal_)
        return true;
    auto it = decExternalMap_.find(receiveCodec_.payloadType);
    return it == decExternalMap_.end() || it->second.internalRenderTiming;
}

// The copy comes without a callback and is the caller's to release. The answer is null when there
// is no decoder or Copy gives none.
VCMGenericDecoder* VCMCodecDataBase::CreateDecoderCopy() const
{
    if (!decoder_)
        return nullptr;
    VideoDecoder* copy = decoder_->Decoder().Copy();
    return copy ? new VCMGenericDecoder(*copy, id_, decoder_->External()) : nullptr;
}

// Replaces the current decoder with a copy of the argument. Copying first means a failure leaves
// the present decoder in place, and the callback is read before the wrapper holding it is freed.
void VCMCodecDataBase::CopyDecoder(const VCMGenericDecoder& decoder)
{
    VideoDecoder* copy = decoder.Decoder().Copy();
    if (!copy)
        return;
    VCMDecodedFrameCallback* cb = decoder_ ? decoder_->Callback() : nullptr;
    ReleaseDecoder(decoder_);
    decoder_ = new VCMGenericDecoder(*copy, id_, decoder.External());
    if (cb)
        decoder_->RegisterDecodeCompleteCallback(cb);
}

void VCMCodecDataBase::ResetReceiver()
{
    // Comes before the loop below, because releasing the wrapper calls into a codec that may be
    // one of the external decoders deleted there.
    ReleaseDecoder(decoder_);
    decoder_ = nullptr;
    std::memset(&receiveCodec_, 0, sizeof(receiveCodec_));
    decMap_.clear();
    for (auto& [pt, e] : decExternalMap_)
        delete e.decoder;
    decExternalMap_.clear();
    currentDecIsExternal_ = false;
}

} // namespace ruvedor
