/*
 * Records pictures and sound into one media file. RecordVideoToFile queues pictures with their
 * arrival times and WriteEncodedAudioData queues encoded sound. A tick writes the sound that is
 * due, then picks a picture, scales, filters and encodes it; OnEncoded writes the result and
 * decides on key frames and splits. Without a clock, a timer thread drives the ticks and pictures
 * go on a grid of the nominal frame rate; with one, the caller drives them through ProcessTick.
 * videoLock_ guards the queues and is not held during encoding, so pictures can come in meanwhile.
 */
#include "modules/utility/source/file_media/gvf_recorder.h"

#include <strings.h>

#include <algorithm>
#include <cstring>

#include "modules/media_file/interface/media_file.h"
#include "system_wrappers/interface/cpu_info.h"
#include "system_wrappers/interface/critical_section_wrapper.h"
#include "system_wrappers/interface/event_wrapper.h"
#include "system_wrappers/interface/thread_wrapper.h"
#include "system_wrappers/interface/trace.h"
#include "video_engine/include/vie_image_process.h"

namespace ruvedor {

// The clock decides the mode for the object's whole life: null means real time, with the frame
// grid and the timer thread; otherwise time comes from the given clock and the thread is not
// started.
GvfRecorder::GvfRecorder(uint32_t instanceId, FileFormats fileFormat, bool mixTwoSources,
                         TickTimeBase* clock)
    : FileRecorderImpl(instanceId, fileFormat, mixTwoSources),
      clock_(clock),
      frameGrid_(clock == nullptr),
      frameQueue_(clock),
      videoCoder_(instanceId),
      videoLock_(CriticalSectionWrapper::CreateCriticalSection()),
      timerEvent_(EventWrapper::Create()),
      videoThread_(ThreadWrapper::CreateThread(Thread, this, kNormalPriority, "GvfRecorder()"))
{
    useThread_ = false;
    frameQueue_.SetRenderDelay(mixTwoSources ? 100 : 10);
}

GvfRecorder::~GvfRecorder()
{
    // Comes before the deletes, because the thread waits on timerEvent_ and its ticks take
    // videoLock_.
    StopRecording();
    delete videoThread_;
    delete timerEvent_;
    delete videoLock_;
}

int64_t GvfRecorder::NowMs()
{
    return clock_ != nullptr ? clock_->MillisecondTimestamp() : TickTime::MillisecondTimestamp();
}

// Falls back on the name given at the start when the media file has none, so the callbacks can
// still say which file they mean.
const char* GvfRecorder::KnownFileName()
{
    const char* name = mediaFile_->Filename();
    return name != nullptr && name[0] != '\0' ? name : rememberedFileName_;
}

int64_t GvfRecorder::AudioMs() const
{
    if (videoOnly_ || codec_.plfreq == 0)
        return 0;
    // Sound length is counted in packets written, not in clock time: 100 packets of 160 samples at
    // 8000 Hz give 2000 ms. The cast keeps the product from overflowing 32 bits in a long
    // recording.
    return int64_t(audioFramesWritten_) * codec_.pacsize * 1000 / codec_.plfreq;
}

int32_t GvfRecorder::StartRecordingVideoFile(const char* fileName, const CodecInst& audioCodecInst,
                                             const VideoCodec& videoCodecInst,
                                             ACMAMRPackingFormat amrFormat, bool videoOnly)
{
    videoCodec_ = videoCodecInst;
    videoOnly_ = videoOnly;
    // The writer takes the pictures' time stamps as given: the frame grid in
    // real time, a caller's clock when one is given.
    if (mediaFile_->StartRecordingVideoFile(fileName, fileFormat_, audioCodecInst, videoCodecInst,
                                            videoOnly, true) != 0) {
        FileCallback* observer = const_cast<FileCallback*>(mediaFile_->ModuleFileCallback());
        if (observer != nullptr) {
            // The callback is taken off the media file before the failure is reported, so later
            // lookups there do not find it.
            mediaFile_->SetModuleFileCallback(nullptr);
            observer->VideoRecordFileEnded(int32_t(instanceId_), fileName,
                                           kFileStatusVideoRecordStartFailed, 0, 0);
        }
        return -1;
    }
    std::snprintf(rememberedFileName_, sizeof rememberedFileName_, "%s",
                  fileName != nullptr ? fileName : "");
    if (!videoOnly) {
        codec_ = audioCodecInst;
        amrFormat_ = amrFormat;
        if (SetUpAudioEncoder(false) != 0) {
            Trace::Add(kTraceWarning, kTraceVoice, int32_t(instanceId_),
                       "FileRecorder::StartRecording() failed to initialize file %s for recording.",
                       fileName != nullptr ? fileName : "");
            // The base class's stop is called directly: recording_ is not set and the thread not
            // started yet, so this class's flush and end report do not apply.
            FileRecorderImpl::StopRecording();
            return -1;
        }
    }
    const uint32_t w = videoCodec_.width, h = videoCodec_.height;
    // An I420 picture takes one and a half bytes a pixel: 640x480 needs 460800.
    const uint32_t rawSize = w * h * 3 / 2;
    delete[] rawFrame_.payload;
    rawFrame_.payload = new uint8_t[rawSize > 0 ? rawSize : 1];
    rawFrame_.bufferSize = rawSize;
    const int32_t payloadType = VideoCoder::DefaultPayloadType(videoCodec_.payloadName);
    if (payloadType >= 0)
        videoCodec_.payloadType = uint8_t(payloadType);
    // Raw I420 needs no encoder; EncodeAndWriteFrame hands such pictures straight to OnEncoded.
    if (strcasecmp(videoCodec_.payloadName, "I420") != 0 &&
        videoCoder_.SetEncodeCodec(videoCodec_, CpuInfo::DetectNumberOfCores(), 16000,
                                   fileFormat_ != kFormatMp4) != 0) {
        FileRecorderImpl::StopRecording();
        return -1;
    }
    videoCoder_.RegisterCallback(this);
    {
        CriticalSectionScoped lock(videoLock_);
        // Zero means that a key frame is due: OnEncoded drops other pictures until one comes,
        // which is why one is requested below.
        framesSinceKey_ = 0;
        gridSlot_ = -1;
        unwritten_.clear();
        recording_ = true;
        audioLagReported_ = false;
    }
    videoCoder_.FrameTypeRequest(kVideoFrameKey);
    if (clock_ == nullptr) {
        const uint32_t fps = videoCodec_.maxFramerate > 0 ? videoCodec_.maxFramerate : 15;
        // The whole-number period runs a little fast, 33 ms at 30 fps, but the file's times come
        // from the grid and not from the ticks, so the error does not add up.
        timerEvent_->StartTimer(true, 1000 / fps);
        unsigned int threadId = 0;
        threadStopping_.store(false);
        if (videoThread_ == nullptr || !videoThread_->Start(threadId)) {
            // recording_ is already true here, so the full stop is needed to undo it and close the
            // file.
            StopRecording();
            return -1;
        }
    }
    return 0;
}

int32_t GvfRecorder::RecordVideoToFile(const VideoFrame& videoFrame)
{
    CriticalSectionScoped lock(videoLock_);
    // Pictures that arrive during a pause are dropped and reported as success.
    if (paused_)
        return 0;
    if (!recording_ || videoFrame.length == 0 || videoFrame.buffer == nullptr)
        return -1;
    const VideoFrame* copy = frameQueue_.AddFrame(videoFrame);
    if (copy == nullptr)
        return -1;
    // Arrival is kept on a time line with the pauses cut out, the same one NextFrame uses for now:
    // a picture at 5000 ms after 1200 ms of pauses counts as 3800.
    const int64_t arrival = NowMs() - totalPaused_ - pendingPause_.load();
    if (gridSlot_ < 0 && unwritten_.empty())
        firstArrivalMs_ = arrival;
    // The copy may reuse the buffer of a picture the queue let go unwritten.
    std::erase_if(unwritten_, [copy](const auto& u) { return u.first == copy; });
    // The pointer identifies the picture in the queue; while its entry is here the picture counts
    // as fresh, and without one as a repeat.
    unwritten_.emplace_back(copy, arrival);
    return 0;
}

int32_t GvfRecorder::RegisterEffectFilter(ViEEffectFilter* filter)
{
    // Null turns filtering off. Transform runs after this lock is released, so a filter being
    // replaced must stay alive until the picture in hand is done.
    CriticalSectionScoped lock(videoLock_);
    effectFilter_ = filter;
    return 0;
}

int32_t GvfRecorder::WriteEncodedAudioData(const int8_t* data, uint16_t length,
                                           uint16_t frameDurationMs, const TickTime* playoutTime)
{
    if (length > kMaxAudioRecord || videoOnly_)
        return -1;
    std::unique_ptr<EncodedAudioData> record(new EncodedAudioData());
    record->SetPayload(reinterpret_cast<const uint8_t*>(data), length);
    record->frameDurationMs = frameDurationMs;
    // Without a playout time the sound is stamped with the current time, on the clock that
    // WriteDueAudio compares it with.
    record->timeMs = playoutTime != nullptr ? playoutTime->Milliseconds() : NowMs();
    CriticalSectionScoped lock(videoLock_);
    if (!recording_)
        return -1;
    // The oldest sound goes first when writing falls behind. The trim comes before the push, so
    // the queue can hold one record more than kMaxQueuedAudio.
    while (audioQueue_.size() > kMaxQueuedAudio)
        audioQueue_.pop_front();
    audioQueue_.push_back(std::move(record));
    return 0;
}

bool GvfRecorder::Thread(void* object)
{
    return static_cast<GvfRecorder*>(object)->ThreadStep();
}

bool GvfRecorder::ThreadStep()
{
    // A timeout returns true so that the thread comes round again. StopRecording sets the event
    // after threadStopping_, so a stop does not have to wait out the 500 ms.
    const EventWaitResult r = timerEvent_->Wait(500);
    if (r == kEventTimeout)
        return true;
    if (r == kEventError || threadStopping_.load())
        return false;
    return ProcessTick();
}

void GvfRecorder::WriteDueAudio()
{
    CriticalSectionScoped lock(videoLock_);
    // Zero until NextFrame hands out the first picture. Until then the queue is only looked at,
    // and sound older than the picture waiting there is thrown away.
    if (firstFrameTime_ == 0) {
        // The file starts with picture and sound together.
        if (VideoFrame* first = frameGrid_ ? frameQueue_.OldestToRecord(false) : frameQueue_.FrameToRecord(false)) {
            while (!audioQueue_.empty() && audioQueue_.front()->timeMs < first->renderTimeMs)
                audioQueue_.pop_front();
        }
    }
    const int64_t now = NowMs();
    while (!audioQueue_.empty() && audioQueue_.front()->timeMs <= now) {
        // The record leaves the queue before the lock does, since WriteEncodedAudioData may push
        // or trim during the file write. The lock must be held exactly once here for Leave to free
        // it.
        std::unique_ptr<EncodedAudioData> record = std::move(audioQueue_.front());
        audioQueue_.pop_front();
        videoLock_->Leave();
        const int32_t written = mediaFile_->IncomingAudioData(*record);
        videoLock_->Enter();
        // A record that fails to write is dropped and not counted, so AudioMs falls behind and the
        // lag checks can see it.
        if (written != 0)
            continue;
        const uint32_t before = bytesWritten_;
        bytesWritten_ += record->payloadSize;
        // The size counted twice leaves room for one more record like this. With a limit of 1000
        // KB and 100-byte records, the split comes once 1022776 bytes were written before this
        // one.
        if (maxFileSizeKB_ > 1 &&
            (uint64_t(before) + 2ull * record->payloadSize) / 1024 >= uint64_t(maxFileSizeKB_ - 1))
            SplitFile();
        ++audioFramesWritten_;
    }
}

bool GvfRecorder::ProcessTick()
{
    return Tick(false);
}

// Picks the picture for this tick and, on the grid, its time in the file. Call with videoLock_
// held; the caller gives the picture back with ReturnFrame2. onlyFresh, used for the flush at the
// stop, rules out repeats. Null means nothing to write now.
VideoFrame* GvfRecorder::NextFrame(bool onlyFresh, int64_t& gridMs)
{
    gridMs = -1;
    // Written or let go: its entry and those of older pictures, which the
    // queue has let go before it.
    auto forget = [this](const VideoFrame* frame) {
        auto it = std::find_if(unwritten_.begin(), unwritten_.end(),
                               [frame](const auto& u) { return u.first == frame; });
        if (it != unwritten_.end())
            unwritten_.erase(unwritten_.begin(), it + 1);
    };
    if (!frameGrid_) {
        VideoFrame* frame = frameQueue_.FrameToRecord(true);
        if (frame == nullptr)
            return nullptr;
        const bool fresh = std::any_of(unwritten_.begin(), unwritten_.end(),
                                       [frame](const auto& u) { return u.first == frame; });
        if (onlyFresh && !fresh) {
            // This mode has already taken the picture out of the queue, so a refused repeat has to
            // be put back.
            frameQueue_.ReturnFrame2(frame);
            return nullptr;
        }
        forget(frame);
        if (firstFrameTime_ == 0)
            firstFrameTime_ = NowMs();
        return frame;
    }
    const int64_t fps = videoCodec_.maxFramerate > 0 ? videoCodec_.maxFramerate : 15;
    const int64_t paused = totalPaused_ + pendingPause_.load();
    const int64_t now = NowMs() - paused;
    for (;;) {
        // With false the queue keeps the picture, so the returns below can leave it waiting for a
        // later tick.
        VideoFrame* frame = frameQueue_.OldestToRecord(false);
        if (frame == nullptr)
            return nullptr;
        auto it = std::find_if(unwritten_.begin(), unwritten_.end(),
                               [frame](const auto& u) { return u.first == frame; });
        const bool fresh = it != unwritten_.end();
        if (!fresh && !unwritten_.empty()) {
            // The last picture kept for repeats, with new ones behind it.
            frameQueue_.OldestToRecord(true);
            frameQueue_.ReturnFrame2(frame);
            continue;
        }
        if (onlyFresh && !fresh)
            return nullptr;
        // The first picture's arrival becomes slot 0, even if its tick comes later.
        if (gridSlot_ < 0)
            gridStartMs_ = fresh ? std::min(firstArrivalMs_, now) : now;
        // Rounds to the nearest slot in whole numbers: at 30 fps, 49 ms after the start gives slot
        // 1 and 50 ms gives slot 2.
        auto nearest = [&](int64_t ms) { return ((ms - gridStartMs_) * fps * 2 + 1000) / 2000; };
        int64_t slot = 0;
        if (gridSlot_ >= 0 && fresh) {
            // A new picture goes in the slot nearest its arrival, or the next
            // free one while that is not ahead of now (at the stop, when no
            // later picture can want it, the next free one).
            slot = std::max(nearest(it->second), gridSlot_ + 1);
            const auto next = std::next(it);
            if (next != unwritten_.end() && nearest(next->second) <= slot) {
                // A newer picture arrived for the same slot (a source faster
                // than the codec's rate, or a burst): the newer one has it.
                frameQueue_.OldestToRecord(true);
                forget(frame);
                frameQueue_.ReturnFrame2(frame);
                continue;
            }
            // The slot still lies ahead, so the picture waits in the queue. A flush has no later
            // tick and goes on.
            if (slot > nearest(now) && !onlyFresh)
                return nullptr;
        } else if (gridSlot_ >= 0) {
            // A repeat only in a slot whose picture is half a frame overdue,
            // so that it does not take the slot of a picture on its way.
            slot = ((now - gridStartMs_) * fps * 2 - 1000) / 2000;
            if (slot <= gridSlot_)
                return nullptr;
        }
        frameQueue_.OldestToRecord(true);
        forget(frame);
        if (firstFrameTime_ == 0)
            firstFrameTime_ = NowMs();
        // The time is worked out from the slot number, so rounding does not build up: at 30 fps
        // without pauses, slots 1, 2 and 3 get 34, 68 and 101 ms. Pauses are added back, so they
        // stay as gaps in the file's times.
        gridSlot_ = slot;
        // From 1 ms: the writer takes a time of 0 for none yet.
        gridMs = 1 + paused + (slot * 1000 + fps / 2) / fps;
        return frame;
    }
}

bool GvfRecorder::Tick(bool onlyFresh)
{
    {
        CriticalSectionScoped lock(videoLock_);
        // True keeps the thread running through a pause; false, once recording has ended, lets it
        // finish.
        if (paused_)
            return true;
        if (!recording_)
            return false;
        if (onlyFresh && unwritten_.empty())
            return true;
    }
    // Sound goes before NextFrame, which sets firstFrameTime_ and so ends the trimming of early
    // sound.
    if (!videoOnly_)
        WriteDueAudio();
    // Off the grid one frame a tick; on it each new picture in its turn.
    for (bool more = true; more; more = frameGrid_) {
        VideoFrame* frame = nullptr;
        int64_t gridMs = -1;
        {
            // The lock covers just the choice; encoding and writing below run without it.
            CriticalSectionScoped lock(videoLock_);
            frame = NextFrame(onlyFresh, gridMs);
        }
        if (frame == nullptr)
            return true;
        const int32_t result = EncodeAndWriteFrame(*frame, gridMs);
        CriticalSectionScoped lock(videoLock_);
        // Taken again at the next tick unless a newer frame came: the file
        // keeps the nominal frame rate when the source stalls.
        frameQueue_.ReturnFrame2(frame);
        if (result != 0) {
            Trace::Add(kTraceError, kTraceVideo, int32_t(instanceId_),
                       "GvfRecorder::Process() error writing to file.");
            // The recording ends here and says so, instead of running on empty.
            recording_ = false;
            // Also tells StopRecording that the end has been reported, so that it does not report
            // a second time.
            writeFailed_ = true;
            FileCallback* observer = const_cast<FileCallback*>(mediaFile_->ModuleFileCallback());
            if (observer != nullptr)
                observer->VideoRecordFileEnded(int32_t(instanceId_), KnownFileName(),
                                               kFileStatusWriteShort, int32_t(videoElapsedMs_),
                                               int32_t(AudioMs()));
            return false;
        }
    }
    return true;
}

int32_t GvfRecorder::EncodeAndWriteFrame(VideoFrame& frame, int64_t gridMs)
{
    if (!recording_ || frame.length == 0)
        return -1;
    // This changes the queue's own picture, so a repeat already has the right size and is not
    // scaled again.
    if (frameScaler_.ResizeFrameIfNeeded(frame, videoCodec_.width, videoCodec_.height) != 0)
        return -1;
    const uint32_t sourceStamp = frame.timeStamp;
    ViEEffectFilter* filter;
    bool wantKey;
    {
        CriticalSectionScoped lock(videoLock_);
        filter = effectFilter_;
        wantKey = keyFrameWanted_;
        // Read and cleared in one locked step, so a request made by a later split is not lost.
        keyFrameWanted_ = false;
    }
    if (wantKey)
        videoCoder_.FrameTypeRequest(kVideoFrameKey);
    // The buffer and the source's stamp together identify a picture. The check has to follow the
    // scaling, which may swap the buffer.
    if (filter != nullptr && (frame.buffer != filteredBuffer_ || sourceStamp != filteredStamp_)) {
        // A picture encoded again at the next tick is not filtered again.
        filteredBuffer_ = frame.buffer;
        filteredStamp_ = sourceStamp;
        filter->Transform(int(frame.rotation), frame.buffer, sourceStamp, frame.width, frame.height);
    }
    if (gridMs >= 0)
        frame.timeStamp = uint32_t(gridMs * 90);
    else if (clock_ != nullptr)
        frame.timeStamp = uint32_t(NowMs() * 90);  // a repeated picture takes this tick's time
    if (strcasecmp(videoCodec_.payloadName, "I420") == 0) {
        if (rawFrame_.bufferSize < frame.length) {
            delete[] rawFrame_.payload;
            rawFrame_.payload = new uint8_t[frame.length];
            rawFrame_.bufferSize = frame.length;
        }
        std::memcpy(rawFrame_.payload, frame.buffer, frame.length);
        rawFrame_.payloadSize = frame.length;
        // Raw pictures do not depend on one another, so each one can begin a file.
        rawFrame_.frameType = kVideoFrameKey;
        rawFrame_.timeStamp = frame.timeStamp;
        rawFrame_.payloadType = videoCodec_.payloadType;
        rawFrame_.encodedWidth = frame.width;
        rawFrame_.encodedHeight = frame.height;
        rawFrame_.fragmentation.fragmentationVectorSize = 0;
        const int written = OnEncoded(rawFrame_);
        // The source's stamp is restored before leaving; otherwise a repeat would look like a new
        // picture and be filtered twice.
        frame.timeStamp = sourceStamp;
        if (written != 0)
            return -1;
    } else {
        const int32_t encoded = videoCoder_.Encode(frame);
        frame.timeStamp = sourceStamp;  // the queue's picture keeps its own
        if (encoded != 0)
            return -1;
    }
    int32_t sinceKey;
    {
        CriticalSectionScoped lock(videoLock_);
        sinceKey = framesSinceKey_;
    }
    // OnEncoded or a split has set the count to zero, so the next picture has to be a key frame.
    if (sinceKey == 0)
        videoCoder_.FrameTypeRequest(kVideoFrameKey);
    // Catches a write that failed in OnEncoded even if Encode itself reported success.
    return writeFailed_ ? -1 : 0;
}

int GvfRecorder::OnEncoded(EncodedVideoData& frame)
{
    if (!recording_) {
        writeFailed_ = true;
        return -1;
    }
    // The encoder may give nothing for a picture; that is no error and does not move the key frame
    // count.
    if (frame.payloadSize == 0 || frame.payload == nullptr)
        return 0;
    {
        CriticalSectionScoped lock(videoLock_);
        // A file must begin with a picture that decodes by itself. Others are dropped without an
        // error, and the count stays at zero, so a key frame is requested again.
        if (framesSinceKey_ == 0 && frame.frameType != uint32_t(kVideoFrameKey)) {
            Trace::Add(kTraceWarning, kTraceVideo, int32_t(instanceId_),
                       "Not keyframe for writing file");
            return 0;
        }
    }
    if (mediaFile_->IncomingAVIVideoData(frame) != 0) {
        Trace::Add(kTraceError, kTraceVideo, int32_t(instanceId_), "Error writing AVI file");
        writeFailed_ = true;
        return -1;
    }
    CriticalSectionScoped lock(videoLock_);
    const uint32_t before = bytesWritten_;
    bytesWritten_ += frame.payloadSize;
    const int32_t keyEvery = keyFrameIntervalSec_ * (videoCodec_.maxFramerate > 0 ? videoCodec_.maxFramerate : 1);
    // Counts up and wraps to zero when the next key frame is due: 2 s at 15 fps gives 30, so the
    // count runs from 1 to 29 and then back to 0.
    framesSinceKey_ = framesSinceKey_ + 1 >= keyEvery ? 0 : framesSinceKey_ + 1;
    const int64_t now = NowMs();
    if (splitStartTime_ == 0)
        splitStartTime_ = now;
    videoElapsedMs_ = now - firstFrameTime_;
    if (paused_)
        return 0;
    // The exchange moves a finished pause into the totals once. Readers add totalPaused_ and
    // pendingPause_ together under this lock, so their sum stays the same.
    if (const int64_t pending = pendingPause_.exchange(0)) {
        splitPaused_ += pending;
        totalPaused_ += pending;
    }
    if (!audioLagReported_ && !videoOnly_ && codec_.plfreq != 0) {
        const int64_t audioMs = AudioMs();
        const int64_t videoMs = videoElapsedMs_ - totalPaused_;
        FileCallback* observer = const_cast<FileCallback*>(mediaFile_->ModuleFileCallback());
        const char* name = KnownFileName();
        // Both tests must hold, more than a second and more than one percent: 60000 ms of video
        // against 58500 of sound is reported, 200000 against 198500 is not. The flag keeps it to
        // one report a recording.
        if (videoMs - audioMs > 1000 && double(videoMs) * 0.99 > double(audioMs) &&
            observer != nullptr && name[0] != '\0') {
            audioLagReported_ = true;
            observer->VideoRecordError(int32_t(instanceId_), name, kFileStatusAudioLag,
                                       int32_t(videoMs), int32_t(audioMs));
        }
    }
    // Pauses since the last split do not count towards the interval. An interval or size limit of
    // 1 or less turns that kind of split off.
    const bool byTime = splitIntervalMs_ > 1 && now - splitStartTime_ - splitPaused_ >= splitIntervalMs_;
    const bool bySize = maxFileSizeKB_ > 1 &&
                        (uint64_t(before) + frame.payloadSize) / 1024 >= uint64_t(maxFileSizeKB_ - 1);
    if (byTime || bySize) {
        splitStartTime_ = now;
        splitPaused_ = 0;
        SplitFile();
    }
    return 0;
}

int32_t GvfRecorder::SplitFile()
{
    // Cleared even if the split fails, so the size limit does not ask for another one at the very
    // next write. Callers hold videoLock_.
    bytesWritten_ = 0;
    if (mediaFile_->SplitRecordingFile() != 0)
        return -1;
    PassAACCookie(audioCoder_, codec_, mediaFile_, NowMs());
    // The new file needs its own key frame: the zero makes OnEncoded hold back other pictures, and
    // keyFrameWanted_ has the next EncodeAndWriteFrame request one. A split caused by sound has no
    // picture in hand to do so.
    framesSinceKey_ = 0;
    keyFrameWanted_ = true;
    return 0;
}

int32_t GvfRecorder::StopRecording()
{
    bool wasRecording, flush;
    {
        CriticalSectionScoped lock(videoLock_);
        // After a failed write recording_ is already false while the file may still be open, so
        // the media file is asked as well. A second stop finds neither and returns 0.
        wasRecording = recording_ || mediaFile_->IsRecording();
        // In real time the thread's ticks write; with a clock the caller's.
        flush = recording_ && clock_ == nullptr && videoThread_ != nullptr;
        // For a flush it stays true until the last tick is over, since Tick and OnEncoded refuse
        // to write without it.
        if (!flush)
            recording_ = false;
    }
    if (!wasRecording)
        return 0;
    timerEvent_->StopTimer();
    threadStopping_.store(true);
    timerEvent_->Set();
    bool stopped = true;
    // Called without videoLock_: a tick in progress needs that lock to finish, and waiting for it
    // here with the lock held would block both.
    if (videoThread_ != nullptr)
        stopped = videoThread_->Stop();
    if (flush) {
        // A picture that came in after the last tick is written before the
        // file closes: a stop just ahead of a late tick would lose it.
        Tick(true);
        CriticalSectionScoped lock(videoLock_);
        recording_ = false;
    }
    const int32_t result = FileRecorderImpl::StopRecording();
    const int64_t audioMs = AudioMs();
    const char* name = KnownFileName();
    Trace::Add(kTraceStateInfo, kTraceVideo, int32_t(instanceId_),
               "%d = GvfRecorder stopped:%d, audio %lldms(total:%d, remain:%d), video %lldms, "
               "pause %d, file %s",
               result, int(stopped), (long long)audioMs, int(framesRecorded_),
               int(audioQueue_.size()), (long long)videoElapsedMs_, int(totalPaused_), name);
    FileCallback* observer = const_cast<FileCallback*>(mediaFile_->ModuleFileCallback());
    // Sent after the base class has stopped the file; a recording that failed while writing is
    // left out.
    if (observer != nullptr && name[0] != '\0' && !writeFailed_) {
        const int64_t videoMs = videoElapsedMs_ - totalPaused_;
        const int32_t status = !videoOnly_ && videoMs - audioMs >= 1001 &&
                                       double(audioMs) < double(videoMs) * 0.99
                                   ? kFileStatusAudioLag
                                   : 0;
        observer->VideoRecordFileEnded(int32_t(instanceId_), name, status, int32_t(videoMs),
                                       int32_t(audioMs));
    }
    CriticalSectionScoped lock(videoLock_);
    audioQueue_.clear();
    // The queue's pictures and unwritten_ go together, because unwritten_ holds pointers to them.
    frameQueue_.FreeFrame();
    unwritten_.clear();
    return result;
}

} // namespace ruvedor
