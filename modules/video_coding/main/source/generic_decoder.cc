/*
 * Runs a codec adapter for receiving. Decode writes the frame's render time and start time to a
 * slot, maps the slot under the frame's time stamp and only then calls the codec, which may
 * deliver from within that call. Decoded finds the slot again by time stamp, reports the decode
 * time and passes the picture to the receive callback. The codec's return value decides whether
 * the entry stays mapped. The map holds pointers into the decoder object, so that object must
 * outlive the entries.
 */
#include "modules/video_coding/main/source/generic_decoder.h"

#include "system_wrappers/interface/trace.h"

namespace ruvedor {

VCMDecodedFrameCallback::VCMDecodedFrameCallback(int32_t id, VCMTiming& timing, TickTimeBase* clock)
    : lock_(CriticalSectionWrapper::CreateCriticalSection("/ruvedor/video/codec",
                                                          "modules/video_coding/main/source/generic_decoder")),
      timing_(timing),
      clock_(clock),
      id_(id)
{
    frame_.label = "/ruvedor/video/codec";
    frame_.frameFlags = 1;
}

VCMDecodedFrameCallback::~VCMDecodedFrameCallback() = default;

void VCMDecodedFrameCallback::SetUserReceiveCallback(VCMReceiveCallback* callback)
{
    // Decoded holds this lock across the render callback, so a call from another thread returns
    // only after a running delivery has ended, and the old callback is not used from then on.
    CriticalSectionScoped l(*lock_);
    receiveCallback_ = callback;
}

void VCMDecodedFrameCallback::SetDecodeProcess(ViEDecodeProcess* process)
{
    CriticalSectionScoped l(*lock_);
    decodeProcess_ = process;
}

void VCMDecodedFrameCallback::Map(uint32_t timeStamp, VCMFrameInformation* info)
{
    CriticalSectionScoped l(*lock_);
    timestampMap_.Add(timeStamp, info);
}

VCMFrameInformation* VCMDecodedFrameCallback::Pop(uint32_t timeStamp)
{
    CriticalSectionScoped l(*lock_);
    return static_cast<VCMFrameInformation*>(timestampMap_.Take(timeStamp));
}

void VCMDecodedFrameCallback::Failed(int64_t startMs)
{
    CriticalSectionScoped l(*lock_);
    lastFailedStartMs_ = startMs;
}

int32_t VCMDecodedFrameCallback::OnEncodedImage(uint8_t* data, int length)
{
    CriticalSectionScoped l(*lock_);
    return decodeProcess_ ? decodeProcess_->OnEncodedImage(id_, data, length) : 1;
}

int32_t VCMDecodedFrameCallback::Decoded(RawImage& image)
{
    CriticalSectionScoped l(*lock_);
    // Take, not Pop: a reordering codec (H.264 B-frames) hands pictures back
    // out of input order, and the ones still held must keep their entries.
    auto* info = static_cast<VCMFrameInformation*>(timestampMap_.Take(image.timeStamp));
    // Without an entry there is no render time, so the picture goes no further. This happens, for
    // instance, when the stamp was never mapped or its entry was already taken.
    if (!info) {
        Trace::Add(kTraceError, kTraceVideoCoding, id_, "Decoded timeStamp is wrong ");
        return -1;
    }
    int64_t now = clock_->MillisecondTimestamp();
    // A picture held back for reordering comes out with the next access unit
    // the decoder takes. Held across failed ones (pictures waiting for a key
    // frame), it waited for input, not for the decoder: timed, that wait
    // became the maximum decode time and so render delay for 20 s.
    if (info->decodeStartTimeMs > lastFailedStartMs_) {
        // A picture started at 1000 and coming out at 1200 is not timed if a decode started at
        // 1033 failed; one started at 1066 and out at 1078 counts as 12 ms. The initial mark of -1
        // lets every start from 0 up be timed.
        timing_.StopDecodeTimer(image.timeStamp, info->decodeStartTimeMs, now);
        lastDecodeTimeMs_ = static_cast<int>(now - info->decodeStartTimeMs);
    }
    if (receiveCallback_) {
        frame_.SwapFrame(image);
        frame_.sourceWidth = image.width;
        frame_.sourceHeight = image.height;
        frame_.width = image.width;
        frame_.height = image.height;
        frame_.rotation = 0;
        frame_.timeStamp = image.timeStamp;
        frame_.renderTimeMs = info->renderTimeMs;
        int32_t r = receiveCallback_->FrameToRender(frame_);
        // A render error is only logged: the codec still gets 0, because the picture itself was
        // decoded.
        if (r < 0)
            Trace::Add(kTraceDebug, kTraceVideoCoding, id_, "Render callback returned error: %d", r);
    }
    return 0;
}

int32_t VCMDecodedFrameCallback::ReceivedDecodedReferenceFrame(uint64_t pictureId)
{
    CriticalSectionScoped l(*lock_);
    return receiveCallback_ ? receiveCallback_->ReceivedDecodedReferenceFrame(pictureId) : -1;
}

int32_t VCMDecodedFrameCallback::ReceivedDecodedFrame(uint64_t pictureId)
{
    lastPictureId_ = pictureId;
    return 0;
}

VCMGenericDecoder::VCMGenericDecoder(VideoDecoder& decoder, int32_t id, bool external)
    : decoder_(decoder), id_(id), external_(external)
{
}

int32_t VCMGenericDecoder::InitDecode(const VideoCodec* settings, int32_t numberOfCores, bool requireKeyFrame)
{
    if (!settings)
        return kVcmParameterError;
    requireKeyFrame_ = requireKeyFrame;
    // Every initialisation, like Release and Reset, shuts the key-frame gate again.
    keyFrameSeen_ = false;
    codecType_ = settings->codecType;
    return decoder_.InitDecode(settings, numberOfCores);
}

int32_t VCMGenericDecoder::Decode(const VCMEncodedFrame& frame, int64_t nowMs)
{
    FrameType type = frame.FrameType();
    bool key = type == kVideoFrameKey || type == kVideoFrameGolden;
    // Refused before a slot is used, so the frame is neither mapped nor recorded as a failed
    // decode.
    if (requireKeyFrame_ && !keyFrameSeen_ && !key)
        return kVcmCodecError;
    // The slots are used in turn, slot 0 following slot 99, so a frame's times stay untouched
    // while the next 99 frames are taken.
    VCMFrameInformation& info = frameInfos_[nextInfoIx_];
    info.decodeStartTimeMs = nowMs;
    info.renderTimeMs = frame.RenderTimeMs();
    if (callback_)
        callback_->Map(frame.timeStamp, &info);
    Trace::Add(kTraceDebug, kTraceVideoCoding, id_, "Decoding timestamp %u", frame.timeStamp);
    nextInfoIx_ = (nextInfoIx_ + 1) % kInfoSlots;
    int32_t r = decoder_.Decode(frame, frame.MissingFrame(), frame.FragmentationHeader(), frame.CodecSpecific(),
                                frame.RenderTimeMs());
    if (r < 0) {
        Trace::Add(kTraceError, kTraceVideoCoding, id_, "Decoder error: %d", r);
        if (callback_) {
            // No picture is expected for this stamp, so its entry goes. The recorded start keeps
            // Decoded from timing pictures that were already held when this decode failed.
            callback_->Pop(frame.timeStamp);
            callback_->Failed(nowMs);
        }
    } else if (r == 1 || r == 2) {
        // These results drop the entry too but are not failures: held pictures are still timed,
        // and a key frame that ends this way leaves the gate shut.
        if (callback_)
            callback_->Pop(frame.timeStamp);
    } else {
        if (key)
            keyFrameSeen_ = true;   // a golden frame is a decoder entry point as well
        if (r == kVcmPictureHeld)
            r = kVcmOk;   // the entry stays mapped for the picture coming later
    }
    return r;
}

int32_t VCMGenericDecoder::Release()
{
    keyFrameSeen_ = false;
    return decoder_.Release();
}

int32_t VCMGenericDecoder::Reset()
{
    keyFrameSeen_ = false;
    return decoder_.Reset();
}

int32_t VCMGenericDecoder::RegisterDecodeCompleteCallback(VCMDecodedFrameCallback* callback)
{
    // Kept here as well, because Decode maps and removes entries in the object the codec delivers
    // to. With null, Decode runs without mapping.
    callback_ = callback;
    return decoder_.RegisterDecodeCompleteCallback(callback);
}

} // namespace ruvedor
