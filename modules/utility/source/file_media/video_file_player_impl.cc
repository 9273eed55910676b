/*
 * Plays the pictures of a video file or RTMP source at their times. The caller polls
 * TimeUntilNextVideoFrame, which sets up the decoders on the first poll after a start, seek or
 * pause change, reads a frame when one is due, decodes it and returns the wait. Pictures go
 * straight out or through a window of decoded pictures kept by index, depending on the depth that
 * SetUpVideoDecoder picks. Frame indices start at 1, and videoLock_ guards the indices, the timing
 * and the decoder.
 */
#include "modules/utility/source/file_media/video_file_player_impl.h"

#include <strings.h>

#include <algorithm>
#include <cstring>

#include "modules/media_file/interface/media_file.h"
#include "modules/video_coding/codecs/av1/av1_obu.h"
#include "system_wrappers/interface/critical_section_wrapper.h"
#include "system_wrappers/interface/trace.h"

namespace ruvedor {

namespace {

// The wait reported while paused with no step pending.
constexpr int32_t kPausedWaitMs = 90000;
constexpr uint32_t kMaxWindow = 120;
constexpr int64_t kMaxWaitMs = 268435455;
// An H.264 decoder holds at most 16 pictures back for reordering.
constexpr int kMaxHeldPictures = 17;
// The decoder took a frame but gave no picture. It must differ from 0 (a picture) and -1
// (failure), as the read loop goes on for this value alone.
constexpr int32_t kNoPictureYet = 1;

bool IsI420(const VideoCodec& codec)
{
    return strcasecmp(codec.payloadName, "I420") == 0;
}

// Everything but the label: a stored entry takes over the decoded picture's
// buffer and hands its old one back.
void SwapPicture(VideoFrame& a, VideoFrame& b)
{
    std::swap(a.buffer, b.buffer);
    std::swap(a.size, b.size);
    std::swap(a.length, b.length);
    std::swap(a.timeStamp, b.timeStamp);
    std::swap(a.width, b.width);
    std::swap(a.height, b.height);
    std::swap(a.sourceWidth, b.sourceWidth);
    std::swap(a.sourceHeight, b.sourceHeight);
    std::swap(a.rotation, b.rotation);
    std::swap(a.paddingWidth, b.paddingWidth);
    std::swap(a.paddingHeight, b.paddingHeight);
    std::swap(a.renderTimeMs, b.renderTimeMs);
    std::swap(a.frameFlags, b.frameFlags);
}

} // namespace

VideoFilePlayerImpl::VideoFilePlayerImpl(uint32_t instanceId, FileFormats fileFormat,
                                         TickTimeBase* clock)
    : FilePlayerImpl(instanceId, fileFormat, false),
      clock_(clock),
      coder_(instanceId),
      videoLock_(CriticalSectionWrapper::CreateCriticalSection())
{
}

// StopPlayingFile takes videoLock_, so the lock goes last.
VideoFilePlayerImpl::~VideoFilePlayerImpl()
{
    StopPlayingFile();
    ReleaseAllFrames();
    delete videoLock_;
}

int64_t VideoFilePlayerImpl::NowMs() const
{
    return clock_ != nullptr ? clock_->MillisecondTimestamp() : TickTime::MillisecondTimestamp();
}

// The observer is kept here as well as in the media file, because the end of playing can be told
// from either side; fileEnded_ keeps this class from telling it a second time.
int32_t VideoFilePlayerImpl::RegisterModuleFileCallback(FileCallback* callback)
{
    CriticalSectionScoped lock(videoLock_);
    observer_ = callback;
    return mediaFile_->SetModuleFileCallback(callback);
}

// decoderSet_ is cleared before ForgetHeldPictures, which then empties the lists without calling
// the decoder just reset. The next set-up registers its codec anew.
int32_t VideoFilePlayerImpl::StopPlayingFile()
{
    const int32_t result = FilePlayerImpl::StopPlayingFile();
    CriticalSectionScoped lock(videoLock_);
    framesDecoded_ = 0;
    coder_.ResetDecoder();
    decoderSet_ = false;
    ForgetHeldPictures();
    return result;
}

// Opens the file and resets the state; the decoders are not touched yet. dueMs_ at 0 marks that
// the next TimeUntilNextVideoFrame must set them up, and a payloadSize of 0 that a frame must be
// read first.
int32_t VideoFilePlayerImpl::StartPlayingVideoFile(const char* fileName, bool loop, bool videoOnly)
{
    CriticalSectionScoped lock(videoLock_);
    if (mediaFile_->StartPlayingVideoFile(fileName, loop, videoOnly, fileFormat_) != 0) {
        Trace::Add(kTraceWarning, kTraceVideo, int32_t(instanceId_),
                   "FilePlayerImpl::StartPlayingVideoFile() failed to initialize file %s playout.",
                   fileName != nullptr ? fileName : "");
        return -1;
    }
    loop_ = loop;
    videoOnly_ = videoOnly;
    framesDecoded_ = 0;
    dueMs_ = 0;
    intervalMs_ = 0;
    framesRead_ = 0;
    {
        // lock_ is taken inside videoLock_. Code that holds lock_ must not go on to take
        // videoLock_, or two threads could block each other.
        CriticalSectionScoped audio(lock_);
        fill_ = 0;
        readPosition_[0] = readPosition_[1] = 0;
    }
    positionMs_.store(0);
    paused_.store(false);
    framesToProceed_.store(0);
    lastDecoded_ = 0;
    nextDecode_ = 1;
    nextRead_ = 1;
    renderIndex_ = 1;
    encoded_.payloadSize = 0;
    ForgetHeldPictures();
    ReleaseAllFrames();
    return 0;
}

// held_ has an entry for each frame whose picture the decoder still owes, so both are emptied
// together. Were one left, later pictures would get the time stamps and durations of frames from
// before the jump.
void VideoFilePlayerImpl::ForgetHeldPictures()
{
    if (decoderSet_)
        coder_.DropHeldPictures();
    held_.clear();
    drained_ = fileEnded_ = false;
}

// Runs again after every RestartTiming, not just at the start, so it must leave a decoder in
// mid-stream as it is when the codec is unchanged.
int32_t VideoFilePlayerImpl::SetUpVideoDecoder()
{
    VideoCodec codec{};
    uint32_t keyInterval = 0, frames = 0;
    if (mediaFile_->VideoCodecInst(codec, keyInterval, frames) != 0) {
        Trace::Add(kTraceWarning, kTraceVideo, int32_t(instanceId_),
                   "FilePlayerImpl::SetVideoDecoder() failed to retrieve Codec info");
        return -1;
    }
    const bool container = fileFormat_ == kFormatAvi;
    // Registering the decoder again would drop its reference pictures, and a
    // step after a pause mostly starts on a delta frame: only a new codec is.
    const bool same = decoderSet_ && std::strcmp(codec.payloadName, codec_.payloadName) == 0 &&
                      codec.width == codec_.width && codec.height == codec_.height;
    if (!IsI420(codec) && !same && coder_.SetDecodeCodec(codec, 1, container) != 0) {
        Trace::Add(kTraceWarning, kTraceVideo, int32_t(instanceId_),
                   "FilePlayerImpl::SetUpVideoDecoder() codec %s not supported", codec.payloadName);
        return -1;
    }
    codec_ = codec;
    codecKnown_ = true;
    decoderSet_ = !IsI420(codec);
    keyFrameInterval_ = keyInterval;
    frameCount_ = frames;
    intervalMs_ = codec.maxFramerate != 0 ? 1000u / codec.maxFramerate : 0;
    // Picks how many decoded pictures to keep. A key frame interval of 30 gives 60, two whole
    // groups; an interval of 90 is too long for that, so a file of 100 frames gets 120, enough for
    // all of it, and one of 500 frames gets no window. Raw I420 and looped files go without one.
    if (IsI420(codec) || loop_)
        depth_ = 0;
    else if (keyInterval != 0 && keyInterval * 2 <= kMaxWindow)
        depth_ = keyInterval * 2;
    else if (frames >= 1 && frames <= kMaxWindow)
        depth_ = kMaxWindow;
    else
        depth_ = 0;
    // The read buffer is as large as one raw I420 picture, 460800 bytes for 640x480. The product
    // is formed in 64 bits so that a large size is refused instead of wrapping, and at least one
    // byte is reserved when the file gives no size.
    const uint64_t picture = uint64_t(codec.width) * codec.height * 3 / 2;
    if (picture > 0xFFFFFFFFu || !ReserveEncoded(encoded_, uint32_t(std::max<uint64_t>(picture, 1))))
        return -1;
    StartEncodedRecord(encoded_, codec);
    return 0;
}

uint32_t VideoFilePlayerImpl::WindowDepth() const
{
    CriticalSectionScoped lock(videoLock_);
    return depth_;
}

int32_t VideoFilePlayerImpl::VideoFileDuration(uint32_t& durationMs)
{
    int32_t ms = 0;
    const int32_t result = mediaFile_->GvfFileDurationMs(ms);
    durationMs = ms > 0 ? uint32_t(ms) : 0;
    return result;
}

// Fails until SetUpVideoDecoder has succeeded in reading the codec, which happens at the first
// poll and not in StartPlayingVideoFile.
int32_t VideoFilePlayerImpl::video_codec_info(VideoCodec& codec, uint32_t& frameCount,
                                              uint32_t& keyFrameInterval) const
{
    CriticalSectionScoped lock(videoLock_);
    if (!codecKnown_)
        return -1;
    codec = codec_;
    frameCount = frameCount_;
    keyFrameInterval = keyFrameInterval_;
    return 0;
}

// dueMs_ at 0 makes the next poll take a new start time and run the set-up again. The frame
// indices stay, so playing goes on at the same picture.
void VideoFilePlayerImpl::RestartTiming()
{
    dueMs_ = 0;
    framesRead_ = 0;
    positionMs_.store(0);
}

// Tells whether the picture due can come from the window without reading the file. Once the window
// reaches the file's last frame there is nothing more to read, so the answer is yes whatever the
// index.
bool VideoFilePlayerImpl::RenderFromWindow() const
{
    if (depth_ == 0 || window_.empty())
        return false;
    if (windowLast_ == frameCount_ || renderIndex_ > frameCount_)
        return true;
    if (renderIndex_ < windowFirst_ || renderIndex_ > windowLast_)
        return false;
    // The first index after the last complete key frame group in the window: with an interval of
    // 30 and windowLast_ 75 it is 75 / 30 * 30 + 1 = 61. Pictures before it need no more reading.
    // Without an interval it is 1, which leaves the decision to lastDecoded_.
    const uint32_t lastGroup =
        keyFrameInterval_ != 0 ? windowLast_ / keyFrameInterval_ * keyFrameInterval_ + 1 : 1;
    return renderIndex_ <= lastDecoded_ || renderIndex_ < lastGroup;
}

// 0 with a frame read (or the end of the source), 1 when an RTMP source has
// nothing yet, -1 on failure.
int32_t VideoFilePlayerImpl::ReadFrame()
{
    const uint32_t fps = codec_.maxFramerate;
    if (!loop_ && lastDecoded_ + 1 < renderIndex_ && fps != 0) {
        Trace::Add(kTraceDebug, kTraceVideo, int32_t(instanceId_),
                   "SEEK + : decoded %d, toberender %d", int(lastDecoded_), int(renderIndex_));
        // Rounded up: index 101 at 30 fps gives 3367 ms.
        const uint32_t ms = uint32_t((uint64_t(renderIndex_) * 1000 + fps - 1) / fps);
        int32_t index = 0;
        if (mediaFile_->SeekAvi(ms, index) == 0) {
            // The file may land on another frame than the one asked for, so decoding and reading
            // go on from the index it reports.
            nextDecode_ = nextRead_ = uint32_t(std::max(index, 1));
            // One step short on purpose, as decoding adds a step before it uses the stamp: for
            // index 101 at 25 fps this sets 100 * 3600, and the picture gets 363600.
            encoded_.timeStamp = (renderIndex_ - 1) * (90000 / fps);
            ForgetHeldPictures();
        }
    } else if (loop_ && renderIndex_ > frameCount_) {
        renderIndex_ = 1;
        lastDecoded_ = 0;
        nextDecode_ = 1;
    }
    if (!loop_ && decoderSet_ && frameCount_ != 0 && nextRead_ > frameCount_) {
        // All read: the decoder's held pictures come by flushing, and the
        // end is told once the last is out.
        drained_ = true;
        encoded_.payloadSize = 0;
        return 0;
    }
    // Carries the buffer's capacity in and the number of bytes read out.
    uint32_t length = encoded_.bufferSize;
    int32_t durationMs = 0;
    if (encoded_.payload == nullptr ||
        mediaFile_->PlayoutAVIVideoData(reinterpret_cast<int8_t*>(encoded_.payload), length,
                                        durationMs) != 0) {
        Trace::Add(kTraceWarning, kTraceVideo, int32_t(instanceId_),
                   "FilePlayerImpl::TimeUntilNextVideoFrame() error reading video data");
        return -1;
    }
    // A live source with nothing to give is not at its end; the caller polls again in 10 ms. For
    // the other formats an empty read means the end of the file, handled below.
    if (length == 0 && fileFormat_ == kFormatRtmp)
        return 1;
    ++framesRead_;
    ++nextRead_;
    // A duration from the file wins over the frame rate; with neither, the step is 0 and the next
    // frame is due at once. At 30 fps, 29 frames step 33 ms and the 30th steps 33 + 10 = 43,
    // together 1000.
    readStepMs_ = 0;
    if (durationMs > 0) {
        readStepMs_ = durationMs;
    } else if (intervalMs_ != 0) {
        readStepMs_ = int32_t(intervalMs_);
        // One second of frames adds exactly 1000 ms.
        if (fps != 0 && framesRead_ % fps == 0)
            readStepMs_ += int32_t(1000 - (1000 / intervalMs_) * intervalMs_);
    }
    encoded_.payloadSize = length;
    encoded_.codecType = uint32_t(codec_.codecType);
    // AV1 by its OBUs, in every container: MP4 samples carry no temporal
    // delimiter, and a unit that only shows a hidden frame is no key frame.
    if (codec_.codecType == kVideoCodecAV1)
        encoded_.frameType = Av1IsKeyUnit(encoded_.payload, length) ? kVideoFrameKey : kVideoFrameDelta;
    else if ((fileFormat_ == kFormatMp4 || fileFormat_ == kFormatRtmp) &&
             (codec_.codecType == kVideoCodecH264 || codec_.codecType == kVideoCodecH264SVC))
        encoded_.frameType = kVideoFrameKey;
    // With a decoder, playing goes on until its held pictures are flushed; raw I420 has none, so
    // it pauses here.
    if (length == 0) {
        // The decoder may still hold pictures of the file's last frames.
        fileEnded_ = true;  // and the file told its end
        if (decoderSet_) {
            drained_ = true;
        } else {
            paused_.store(true);
            framesToProceed_.store(0);
        }
    }
    return 0;
}

// Returns the milliseconds until the picture is due, 0 when it is late and -1 on failure or when
// not playing. A picture is fetched up to 10 ms early, and the value returned is then still the
// wait for that picture, since it was worked out before dueMs_ moved on. A length of 0 in the
// frame after a fetch means that no picture came.
int32_t VideoFilePlayerImpl::TimeUntilNextVideoFrame(VideoFrame& frame)
{
    CriticalSectionScoped lock(videoLock_);
    if (!FileFormatIn(kFileFormatsVideoMask, fileFormat_) || !mediaFile_->IsPlaying())
        return -1;
    if (paused_.load() && framesToProceed_.load() == 0)
        return kPausedWaitMs;
    if (dueMs_ == 0) {
        startMs_ = NowMs();
        // No longer 0, so the set-up is not repeated at the next poll.
        dueMs_ = 1;
        anchorPending_ = true;
        if (SetUpVideoDecoder() != 0 || (!videoOnly_ && SetUpAudioDecoder() != 0)) {
            // The observer is unregistered in both places before it is told of the failure, so it
            // hears of it once.
            FileCallback* observer = const_cast<FileCallback*>(mediaFile_->ModuleFileCallback());
            mediaFile_->SetModuleFileCallback(nullptr);
            observer_ = nullptr;
            if (observer != nullptr)
                observer->PlayFileEnded(int32_t(instanceId_), mediaFile_->Filename(), -1);
            return -1;
        }
    }
    // With sound and no window, pictures follow positionMs_ and so wait when it stands still.
    // Otherwise they follow the time since startMs_.
    const bool soundClock = depth_ == 0 && !videoOnly_;
    const int64_t clockMs = soundClock ? int64_t(positionMs_.load()) : NowMs() - startMs_;
    const int64_t wait = dueMs_ - clockMs;
    if (wait < 10) {
        const int64_t due = dueMs_;
        int32_t got = kNoPictureYet;
        // While the decoder holds pictures back for reordering, the frames
        // after are read at once: the tick still hands out the picture due.
        for (int reads = 0; got == kNoPictureYet && reads < kMaxHeldPictures; ++reads) {
            // Reads only when no frame is waiting to be decoded, the file has more and the window
            // cannot serve the picture due. Decoding sets payloadSize back to 0, so each further
            // round of the loop reads the next frame.
            if (encoded_.payloadSize == 0 && !drained_ && !RenderFromWindow()) {
                const int32_t read = ReadFrame();
                if (read < 0)
                    return -1;
                if (read > 0)
                    return 10;
            }
            got = GetVideoFromFileLocked(frame);
        }
        if (got != 0)
            frame.length = 0;
        // With startMs_ 1000, due 1 and the first picture out at 1300, startMs_ moves to 1299. The
        // clock then reads 1, and a next picture due at 34 is 33 ms away instead of long overdue.
        if (got == 0 && anchorPending_) {
            // The decoder's set-up and first picture take their time, long
            // on a loaded machine; counted as playing time, they made the
            // next pictures overdue at once and handed them on in a burst,
            // which a frame-rate decimator downstream reads as a source
            // above its rate and thins. The pictures keep their intervals
            // from the first one instead (a first picture early stays on
            // the file's times).
            if (!soundClock)
                startMs_ = std::max(startMs_, NowMs() - due);
            anchorPending_ = false;
        }
        if (wait < 0)
            return 0;
    }
    return wait > kMaxWaitMs ? -1 : int32_t(wait);
}

// Keeps decodeFrame_ as picture nextDecode_. A full window gives up its oldest entry and reuses
// it: at a depth of 60 holding 1 to 60, picture 61 takes the entry of picture 1, leaving 2 to 61.
// No picture memory is copied.
bool VideoFilePlayerImpl::StoreDecoded()
{
    // Stored under consecutive indices only: a gap (a seek by the reader)
    // starts the window again.
    if (!window_.empty() && nextDecode_ != windowLast_ + 1)
        ReleaseAllFrames();
    std::unique_ptr<VideoFrame> entry;
    if (window_.size() < depth_) {
        entry.reset(new VideoFrame());
        if (window_.empty())
            windowFirst_ = windowLast_ = nextDecode_;
        else
            ++windowLast_;
    } else {
        auto first = window_.find(windowFirst_);
        if (first == window_.end()) {
            Trace::Add(kTraceError, kTraceVideo, int32_t(instanceId_),
                       " failed to insert decoded frame into buffer");
            return false;
        }
        entry = std::move(first->second);
        window_.erase(first);
        ++windowFirst_;
        ++windowLast_;
    }
    // decodeFrame_ gets the entry's old buffer back for the next picture.
    SwapPicture(*entry, decodeFrame_);
    window_[windowLast_] = std::move(entry);
    return true;
}

// Hands out the picture at renderIndex_ and moves the index on. It does not read the file: the
// input is what ReadFrame left in encoded_, the decoder's held pictures or the window. Returns 0
// with a picture, kNoPictureYet when the decoder wants more frames and -1 otherwise. The caller
// holds videoLock_.
int32_t VideoFilePlayerImpl::GetVideoFromFileLocked(VideoFrame& frame)
{
    const uint32_t fps = codec_.maxFramerate;
    bool ok = false;
    if (IsI420(codec_)) {
        if (encoded_.payloadSize == 0) {
            frame.length = 0;
            return -1;
        }
        encoded_.timeStamp += fps != 0 ? 90000 / fps : 0;
        frame.VerifyAndAllocate(encoded_.payloadSize);
        std::memcpy(frame.buffer, encoded_.payload, encoded_.payloadSize);
        frame.length = encoded_.payloadSize;
        frame.timeStamp = encoded_.timeStamp;
        frame.width = frame.sourceWidth = codec_.width;
        frame.height = frame.sourceHeight = codec_.height;
        encoded_.payloadSize = 0;
        dueMs_ += readStepMs_;
        lastDecoded_ = nextDecode_++;
        ok = true;
    } else {
        int32_t decoded = -1;
        // After the file's last frame, the pictures still held are flushed
        // out one per request, unless the window has the one due.
        const bool flush = encoded_.payloadSize == 0 && drained_ && renderIndex_ > lastDecoded_;
        const bool attempted = encoded_.payloadSize > 0 || flush;
        if (encoded_.payloadSize > 0) {
            // A live source is stamped with its arrival, milliseconds times 90 for a 90 kHz clock.
            // Files count fixed steps, 3600 at 25 fps, so their stamps do not depend on when they
            // are read.
            encoded_.timeStamp = fileFormat_ == kFormatRtmp
                                     ? uint32_t(NowMs() * 90)
                                     : encoded_.timeStamp + (fps != 0 ? 90000 / fps : 0);
            // Entered before decoding, because the decoder may return an earlier frame's picture
            // or none for this one.
            held_.push_back({readStepMs_, encoded_.timeStamp});
            decoded = coder_.Decode(decodeFrame_, encoded_);
            encoded_.payloadSize = 0;
            if (decoded < 0) {
                // Its picture never comes: its time passes all the same.
                dueMs_ += held_.back().stepMs;
                held_.pop_back();
            } else if (decoded == kNoPictureYet) {
                // The entry stays in held_ for the picture to come, and no index moves.
                return kNoPictureYet;
            }
        } else if (flush) {
            decoded = coder_.FlushDecoder(decodeFrame_);
            if (decoded != 0) {
                // Nothing left: the file's end.
                if (observer_ != nullptr && !paused_.load() && !fileEnded_)
                    observer_->PlayFileEnded(int32_t(instanceId_), mediaFile_->Filename(), 0);
                // Paused, so later polls return the long wait instead of flushing an empty decoder
                // again.
                paused_.store(true);
                framesToProceed_.store(0);
                frame.length = 0;
                return -1;
            }
        }
        if (decoded == 0 && !held_.empty()) {
            // Pictures come out in display order; the time stamps and frame
            // times handed in rise, so the oldest pending one is this picture's.
            dueMs_ += held_.front().stepMs;
            decodeFrame_.timeStamp = held_.front().timeStamp;
            held_.pop_front();
        }
        if (decoded == 0) {
            if (depth_ == 0) {
                frame.CopyFrame(decodeFrame_);
                ok = true;
            } else if (nextDecode_ > windowLast_ || window_.empty()) {
                // Reached only for a picture beyond the window's end; one decoded again that the
                // window already has is not stored twice.
                if (!StoreDecoded())
                    return -1;
            }
        }
        // Moves on when the decoder was given a frame or flushed, not when the picture came from
        // the window alone.
        if (attempted)
            lastDecoded_ = nextDecode_++;
        if (depth_ != 0) {
            auto entry = window_.find(renderIndex_);
            if (entry == window_.end()) {
                Trace::Add(kTraceError, kTraceVideo, int32_t(instanceId_),
                           " failed to get frame from buffer for render");
                return -1;
            }
            // Copied, not swapped, as the window keeps its picture.
            frame.CopyFrame(*entry->second);
            ok = true;
        }
    }
    // The end is told as the last picture is handed out: after picture 100 of 100 the index is
    // 101. A player already paused, as when stepping, does not tell it.
    ++renderIndex_;
    if (renderIndex_ > frameCount_ && !loop_) {
        if (observer_ != nullptr && !paused_.load() && !fileEnded_)
            observer_->PlayFileEnded(int32_t(instanceId_), mediaFile_->Filename(), 0);
        paused_.store(true);
        framesToProceed_.store(0);
    }
    frame.renderTimeMs = NowMs();
    if (ok)
        ++framesDecoded_;
    Trace::Add(kTraceDebug, kTraceVideo, int32_t(instanceId_), "AVI decoded index: %d, %d, %d, %d,%d,%d,%d",
               int(renderIndex_), int(nextDecode_), int(lastDecoded_), 0, 0, int(windowFirst_),
               int(windowLast_));
    // Counts down the steps given by Proceed. The last one restarts the timing, so the time until
    // the next step or resume does not make pictures overdue.
    const int32_t proceed = framesToProceed_.load();
    if (proceed > 0) {
        framesToProceed_.store(proceed - 1);
        if (proceed == 1)
            RestartTiming();
    }
    return ok ? 0 : -1;
}

// Does not read the file, and reports a decoder that still wants frames as -1, like a failure.
int32_t VideoFilePlayerImpl::GetVideoFromFile(VideoFrame& frame)
{
    CriticalSectionScoped lock(videoLock_);
    return GetVideoFromFileLocked(frame) == 0 ? 0 : -1;
}

int32_t VideoFilePlayerImpl::GetVideoFromFile(VideoFrame& frame, uint32_t width, uint32_t height)
{
    CriticalSectionScoped lock(videoLock_);
    if (GetVideoFromFileLocked(frame) != 0)
        return -1;
    // An empty picture counts as success but must not reach the scaler.
    if (frame.length == 0)
        return 0;
    return scaler_.ResizeFrameIfNeeded(frame, width, height);
}

// All indices move to the frame the file found, at least 1. With lastDecoded_ at 0, the next
// ReadFrame of a file that is not looped seeks once more when that frame is not the first, which
// also sets the time stamp. The window is emptied, as its pictures belong to the old place.
int32_t VideoFilePlayerImpl::SeekAvi(uint32_t positionMs)
{
    CriticalSectionScoped lock(videoLock_);
    int32_t index = 0;
    if (mediaFile_->SeekAvi(positionMs, index) != 0)
        return -1;
    nextDecode_ = renderIndex_ = nextRead_ = uint32_t(std::max(index, 1));
    lastDecoded_ = 0;
    encoded_.payloadSize = 0;
    ForgetHeldPictures();
    RestartTiming();
    ReleaseAllFrames();
    return 0;
}

// Lets a paused player hand out some pictures, at most those left: with 100 frames and
// renderIndex_ 98, a request for 10 becomes 3. Refused while playing.
int32_t VideoFilePlayerImpl::Proceed(int32_t frames)
{
    CriticalSectionScoped lock(videoLock_);
    if (!paused_.load() || frames < 0)
        return -1;
    const uint32_t left = renderIndex_ > frameCount_ ? 0 : frameCount_ - renderIndex_ + 1;
    framesToProceed_.store(int32_t(std::min<uint32_t>(uint32_t(frames), left)));
    return 0;
}

// Drops pending steps and restarts the timing, so that after a long pause the pictures do not all
// come at once as overdue.
int32_t VideoFilePlayerImpl::SetPlayStatus(bool pause)
{
    CriticalSectionScoped lock(videoLock_);
    paused_.store(pause);
    framesToProceed_.store(0);
    RestartTiming();
    return 0;
}

// Index 0 belongs to no picture, so the next one decoded lies beyond windowLast_ and opens a new
// window.
void VideoFilePlayerImpl::ReleaseAllFrames()
{
    window_.clear();
    windowFirst_ = windowLast_ = 0;
}

} // namespace ruvedor
