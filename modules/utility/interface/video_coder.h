// The encoded frame record that the file coder passes in both directions and
// that the coding module uses to store and refill received frames. It owns
// its payload (new[]) and its fragment arrays; not copyable.
//
// VideoCoder: the small video encoder and decoder of the file players and
// recorders over a private coding module, driven synchronously: one raw
// frame in, one encoded frame out through the callback; one encoded frame in,
// one decoded picture out. H.264 units get a 4-byte start code (AVI, RTMP)
// or a 4-byte big-endian length (MP4) in front. Encode and Decode run on the
// caller's thread; a lock guards the decoded picture between the coding
// module's callback and Decode.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <vector>

#include "modules/interface/common_types.h"
#include "modules/interface/module_common_types.h"
#include "modules/video_coding/main/interface/video_coding_defines.h"

namespace ruvedor {

struct EncodedVideoData {
    EncodedVideoData() = default;
    ~EncodedVideoData() { delete[] payload; }
    EncodedVideoData(const EncodedVideoData&) = delete;
    EncodedVideoData& operator=(const EncodedVideoData&) = delete;

    uint8_t payloadType = 0;
    uint32_t timeStamp = 0;
    int64_t renderTimeMs = 0;
    uint32_t encodedWidth = 0;
    uint32_t encodedHeight = 0;
    uint8_t completeFrame = 0;
    uint8_t missingFrame = 0;
    uint8_t* payload = nullptr;
    uint32_t payloadSize = 0;    // used bytes
    uint32_t bufferSize = 0;     // allocated bytes
    RTPFragmentationHeader fragmentation;
    uint32_t frameType = 0;      // FrameType
    uint32_t codecType = 0;      // VideoCodecType
    const char* label = "/";
};

class CriticalSectionWrapper;
class VideoCodingModule;

// Grows an owned payload to at least size bytes, keeping what it holds;
// false when memory runs out.
bool ReserveEncoded(EncodedVideoData& data, uint32_t size);
// A record about to receive pictures of the codec: its payload type and
// size, time stamp 0, complete, a key frame.
void StartEncodedRecord(EncodedVideoData& data, const VideoCodec& codec);
// "H264" or "H264-SVC", without case.
bool IsH264PayloadName(const char* name);

// Copies each unit of an H.264 picture behind a 4-byte prefix, the start
// code 00 00 00 01 or the unit's length big-endian, into out (its buffer
// grows as needed); out's fragments then cover prefix and unit. False for a
// unit outside the payload or when memory runs out.
bool PrefixH264Units(const uint8_t* payload, uint32_t size,
                     const RTPFragmentationHeader& fragmentation, bool startCodes,
                     EncodedVideoData& out);

class VideoCoderCallback {
public:
    virtual ~VideoCoderCallback() {}
    // Once per encoded frame, during Encode.
    virtual int OnEncoded(EncodedVideoData& data) = 0;
};

class VideoCoder : public VCMPacketizationCallback, public VCMReceiveCallback {
public:
    explicit VideoCoder(uint32_t instanceId);
    ~VideoCoder() override;
    VideoCoder(const VideoCoder&) = delete;
    VideoCoder& operator=(const VideoCoder&) = delete;

    int32_t RegisterCallback(VideoCoderCallback* callback);
    // A codec class registered as "FILE.<payload name>.encoder" in the media
    // framework is used in place of the coding module's own encoder.
    int32_t SetEncodeCodec(VideoCodec& settings, uint32_t numberOfCores, uint32_t maxPayloadSize,
                           bool startCodes = true);
    // Payload type 0: the codec database's payload type for the name.
    int32_t SetDecodeCodec(VideoCodec& settings, int32_t numberOfCores, bool startCodes = true);
    // The database's payload type of the name (0..255), or -1.
    static int32_t DefaultPayloadType(const char* payloadName);
    int32_t Encode(VideoFrame& videoFrame);
    // 0 with a picture; 1 when the decoder took the frame but no picture
    // came out (held back for reordering, or lost); -1 for an empty record
    // or a decoder failure. Pictures come out in display order.
    int32_t Decode(VideoFrame& decodedVideo, const EncodedVideoData& encodedData);
    // End of the stream: the next picture the decoder held back, or -1 when
    // none is left.
    int32_t FlushDecoder(VideoFrame& decodedVideo);
    // Before a seek: the held pictures are thrown away.
    void DropHeldPictures();
    int32_t FrameTypeRequest(FrameType frameType);
    int32_t ResetDecoder();

    int32_t SendData(FrameType frameType, uint8_t payloadType, uint32_t timeStamp,
                     const uint8_t* payloadData, uint32_t payloadSize,
                     const RTPFragmentationHeader* fragmentation, const RTPVideoHeader* videoHeader,
                     uint16_t rotation, bool frameFlag, int mediaOptValue) override;
    int32_t SendEncodedFrame(const EncodedImage&, FrameType, uint8_t, uint32_t,
                             const RTPFragmentationHeader*, const RTPVideoHeader*, int) override
    {
        return 0;
    }
    int32_t FrameToRender(VideoFrame& videoFrame) override;

protected:
    // The coder behind the framework's registry drives these directly.
    EncodedVideoData* encodedData_;
    VideoCodingModule* vcm_;
    bool encodeH264_ = false;
    bool encodeStartCodes_ = true;

private:
    void InitializeModule();
    bool TakePicture(VideoFrame& decodedVideo);
    void DropPending();
    bool WaitForPicture();

    // Pictures from the coding module's callback not yet taken, oldest
    // first; taken ones are kept for reuse.
    std::deque<std::unique_ptr<VideoFrame>> pending_;
    std::vector<std::unique_ptr<VideoFrame>> spare_;
    [[maybe_unused]] const uint32_t instanceId_; // kept for traces
    CriticalSectionWrapper* lock_;
    // Frames taken by the decoder whose pictures have not come yet: a
    // decoder that works on a thread of its own (a device's) hands them out
    // later, and the reader must not run ahead of it.
    int32_t outstanding_ = 0;
    std::mutex arrivalMu_;
    std::condition_variable arrival_;
    VideoCoderCallback* callback_ = nullptr;
    bool decodeH264_ = false;
    bool decodeStartCodes_ = true;
};

} // namespace ruvedor
