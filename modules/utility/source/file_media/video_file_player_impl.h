// The video file player: the pictures of an AVI, MP4 or RTMP source (formats
// 3, 10 and 11) in real time, the sound through the audio player it derives
// from. TimeUntilNextVideoFrame says how long to wait and, when a picture is
// due, reads, decodes and hands it out. Pictures are timed by the audio
// position while sound plays and no window is kept, else by the clock. A
// file played without looping keeps a window of decoded pictures, so that a
// picture due again (after a seek back or a step) is not decoded again.
//
// Threads: the video operations take the video lock and come from one video
// thread at a time; the audio operations run under the audio player's lock.
// The two sides share the audio position and the pause state as atomics.
#pragma once

#include <deque>
#include <map>
#include <memory>

#include "modules/utility/interface/video_coder.h"
#include "modules/utility/source/file_media/file_player_impl.h"
#include "modules/utility/source/file_media/frame_scaler.h"
#include "system_wrappers/interface/tick_util.h"

namespace ruvedor {

class VideoFilePlayerImpl : public FilePlayerImpl {
public:
    // clock: monotonic milliseconds; null for the system's.
    VideoFilePlayerImpl(uint32_t instanceId, FileFormats fileFormat,
                        TickTimeBase* clock = nullptr);
    ~VideoFilePlayerImpl() override;

    int32_t RegisterModuleFileCallback(FileCallback* callback) override;
    int32_t StopPlayingFile() override;
    // ms until the next picture; 0 when a late one was delivered now; 90000
    // while paused; -1 on failure.
    int32_t TimeUntilNextVideoFrame(VideoFrame& frame) override;
    int32_t StartPlayingVideoFile(const char* fileName, bool loop, bool videoOnly) override;
    int32_t VideoFileDuration(uint32_t& durationMs) override;
    int32_t video_codec_info(VideoCodec& codec, uint32_t& frameCount,
                             uint32_t& keyFrameInterval) const override;
    int32_t GetVideoFromFile(VideoFrame& frame) override;
    int32_t GetVideoFromFile(VideoFrame& frame, uint32_t width, uint32_t height) override;
    int32_t SeekAvi(uint32_t positionMs) override;
    // Only while paused: up to n more pictures, then paused again.
    int32_t Proceed(int32_t frames) override;
    int32_t SetPlayStatus(bool pause) override;

    // The window's depth chosen by the last decoder setup, for tests.
    uint32_t WindowDepth() const;

private:
    int64_t NowMs() const;
    int32_t SetUpVideoDecoder();
    bool RenderFromWindow() const;
    int32_t ReadFrame();
    int32_t GetVideoFromFileLocked(VideoFrame& frame);
    bool StoreDecoded();
    void ReleaseAllFrames();
    void RestartTiming();
    void ForgetHeldPictures();

    TickTimeBase* const clock_;
    VideoCoder coder_;
    FrameScaler scaler_;
    VideoCodec codec_{};
    bool codecKnown_ = false;
    bool decoderSet_ = false;  // the coder holds a decoder for codec_
    uint32_t keyFrameInterval_ = 0;
    uint32_t frameCount_ = 0;
    EncodedVideoData encoded_;
    VideoFrame decodeFrame_;
    std::map<uint32_t, std::unique_ptr<VideoFrame>> window_;
    uint32_t depth_ = 0;
    uint32_t windowFirst_ = 0;
    uint32_t windowLast_ = 0;
    uint32_t lastDecoded_ = 0;
    uint32_t nextDecode_ = 1;  // display index of the next picture decoded
    uint32_t renderIndex_ = 1;
    uint32_t intervalMs_ = 0;
    bool loop_ = false;
    bool videoOnly_ = false;
    int64_t startMs_ = 0;
    int64_t dueMs_ = 0;  // since the start; 0: timing not started
    bool anchorPending_ = false;  // the wall clock starts again at the first picture
    uint32_t framesRead_ = 0;
    int32_t readStepMs_ = 0;  // the frame last read lasts this long
    // Frames handed to the decoder whose pictures have not come out yet:
    // the time each adds and its time stamp, in reading order.
    struct Held {
        int32_t stepMs;
        uint32_t timeStamp;
    };
    std::deque<Held> held_;
    bool drained_ = false;    // all frames read; the decoder is flushed
    bool fileEnded_ = false;  // a read met the file's end, which it told
    uint32_t nextRead_ = 1;   // index of the frame the reader gives next
    uint32_t framesDecoded_ = 0;
    FileCallback* observer_ = nullptr;
    CriticalSectionWrapper* videoLock_;
};

} // namespace ruvedor
