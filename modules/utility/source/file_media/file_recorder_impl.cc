#include "modules/utility/source/file_media/file_recorder_impl.h"

#include <strings.h>

#include <algorithm>
#include <cstring>

#include "modules/media_file/interface/media_file.h"
#include "modules/utility/source/file_media/gvf_recorder.h"
#include "modules/utility/source/file_media/pass_recorder.h"
#include "system_wrappers/interface/critical_section_wrapper.h"
#include "system_wrappers/interface/event_wrapper.h"
#include "system_wrappers/interface/thread_wrapper.h"
#include "system_wrappers/interface/trace.h"

namespace ruvedor {

namespace {

int16_t Saturate(int32_t v)
{
    return int16_t(std::max(-32768, std::min(32767, v)));
}

bool FrameFits(const AudioFrame& frame)
{
    return (frame.num_channels_ == 1 || frame.num_channels_ == 2) &&
           size_t(frame.samples_per_channel_) * frame.num_channels_ <=
               size_t(AudioFrame::kMaxAudioFrameSizeSamples);
}

// Copies the description always and the samples when they fit.
void CopyFrame(AudioFrame& to, const AudioFrame& from)
{
    to.id_ = from.id_;
    to.timeStamp_ = from.timeStamp_;
    to.sample_rate_hz_ = from.sample_rate_hz_;
    to.num_channels_ = from.num_channels_;
    to.speech_type_ = from.speech_type_;
    to.vad_activity_ = from.vad_activity_;
    to.energy_ = from.energy_;
    to.volume_ = from.volume_;
    to.samples_per_channel_ = FrameFits(from) ? from.samples_per_channel_ : 0;
    std::memcpy(to.data_, from.data_,
                size_t(to.samples_per_channel_) * to.num_channels_ * sizeof(int16_t));
}

bool IsAdts(const CodecInst& codec)
{
    return codec.cookielen == 4 && std::memcmp(codec.cookie, "adts", 4) == 0;
}

} // namespace

FileRecorder* FileRecorder::CreateFileRecorder(uint32_t instanceId, FileFormats fileFormat,
                                               bool mixTwoSources, const char*, const char*, int,
                                               bool passThrough)
{
    if (FileFormatIn(kFileFormatsAudioRecorderMask, fileFormat))
        return new FileRecorderImpl(instanceId, fileFormat, mixTwoSources);
    if (FileFormatIn(kFileFormatsVideoMask, fileFormat)) {
        if (passThrough)
            return new PassRecorder(instanceId, fileFormat, mixTwoSources);
        return new GvfRecorder(instanceId, fileFormat, mixTwoSources);
    }
    return nullptr;
}

void FileRecorder::DestroyFileRecorder(FileRecorder* recorder, const char*)
{
    delete recorder;
}

FileRecorderImpl::FileRecorderImpl(uint32_t instanceId, FileFormats fileFormat, bool mixTwoSources)
    : instanceId_(instanceId),
      fileFormat_(fileFormat),
      audioCoder_(instanceId),
      mediaFile_(MediaFile::CreateMediaFile(int32_t(instanceId))),
      mixTwoSources_(mixTwoSources),
      audioLock_(CriticalSectionWrapper::CreateCriticalSection()),
      work_(new AudioFrame()),
      block_(new AudioFrame())
{
}

FileRecorderImpl::~FileRecorderImpl()
{
    if (mediaFile_->IsRecording() || recordThread_ != nullptr)
        StopRecording();
    MediaFile::DestroyMediaFile(mediaFile_);
    delete recordEvent_;
    delete audioLock_;
}

int32_t FileRecorderImpl::RegisterModuleFileCallback(FileCallback* callback)
{
    if (callback != nullptr) {
        int32_t flushIntervalSec = 0;
        bool scramble = false, digest = false;
        callback->RecordAttributes(int32_t(instanceId_), keyFrameIntervalSec_, maxFileSizeKB_,
                                   flushIntervalSec, splitIntervalMs_, scramble, digest);
    }
    return mediaFile_->SetModuleFileCallback(callback);
}

const FileCallback* FileRecorderImpl::callback() const
{
    return mediaFile_->ModuleFileCallback();
}

int32_t FileRecorderImpl::StartRecordingAudioFile(const char* fileName, const CodecInst& codecInst,
                                                  uint32_t notification,
                                                  ACMAMRPackingFormat amrFormat)
{
    codec_ = codecInst;
    amrFormat_ = amrFormat;
    int32_t result = 0;
    if (fileName != nullptr && fileName[0] != '\0') {
        if (FileFormatIn(kFileFormatsVideoMask, fileFormat_)) {
            Trace::Add(kTraceError, kTraceVoice, int32_t(instanceId_),
                       "AVI or MP4 or RtmpUrl should be started using StartRecordingVideoFile %s",
                       fileName);
            return -1;
        }
        result = mediaFile_->StartRecordingAudioFile(fileName, fileFormat_, codecInst,
                                                     notification, 0);
    }
    if (result == 0)
        result = SetUpAudioEncoder(useThread_);
    if (result != 0) {
        Trace::Add(kTraceWarning, kTraceVoice, int32_t(instanceId_),
                   "FileRecorder::StartRecording() failed to initialize file %s for recording.",
                   fileName != nullptr ? fileName : "");
        if (mediaFile_->IsRecording())
            StopRecording();
    }
    return result;
}

int32_t FileRecorderImpl::StartRecordingAudioFile(OutStream& destStream, const CodecInst& codecInst,
                                                  uint32_t notification,
                                                  ACMAMRPackingFormat amrFormat)
{
    codec_ = codecInst;
    amrFormat_ = amrFormat;
    int32_t result =
        mediaFile_->StartRecordingAudioStream(destStream, fileFormat_, codecInst, notification);
    if (result == 0)
        result = SetUpAudioEncoder(true);
    if (result != 0) {
        Trace::Add(kTraceWarning, kTraceVoice, int32_t(instanceId_),
                   "FileRecorder::StartRecording() failed to initialize outStream for recording.");
        if (mediaFile_->IsRecording())
            StopRecording();
    }
    return result;
}

int32_t FileRecorderImpl::SetUpAudioEncoder(bool withThread)
{
    CriticalSectionScoped lock(audioLock_);
    rawPcm_ = fileFormat_ != kFormatPreEncoded && strcasecmp(codec_.plname, "L16") == 0;
    if (!rawPcm_) {
        if (fileFormat_ == kFormatRtmp || fileFormat_ == kFormatRtmpAudio ||
            fileFormat_ == kFormatCompressed) {
            // AAC then keeps its ADTS headers: the stream sends them and a
            // compressed file is a bare ADTS stream that needs them to decode.
            std::memcpy(codec_.cookie, "adts", 4);
            codec_.cookielen = 4;
        }
        if (audioCoder_.SetEncodeCodec(codec_, amrFormat_) == -1) {
            Trace::Add(kTraceError, kTraceVoice, int32_t(instanceId_),
                       "FileRecorder::StartRecording() codec %s not supported", codec_.plname);
            return -1;
        }
        if (strncasecmp(codec_.plname, "AAC", 3) == 0 && !IsAdts(codec_)) {
            void* cookie = nullptr;
            const int32_t length = audioCoder_.GetAACCookie(&cookie);
            if (length > 0 && cookie != nullptr)
                mediaFile_->IncomingAudioCookie(static_cast<const uint8_t*>(cookie),
                                                uint32_t(length), TickTime::MillisecondTimestamp());
        }
    }
    if (withThread) {
        stopping_.store(false);
        if (recordEvent_ == nullptr)
            recordEvent_ = EventWrapper::Create();
        recordThread_ = ThreadWrapper::CreateThread(RecordThread, this, kNormalPriority,
                                                    "FileRecorderImpl()");
        unsigned int threadId = 0;
        if (recordThread_ == nullptr || !recordThread_->Start(threadId)) {
            delete recordThread_;
            recordThread_ = nullptr;
        }
    }
    for (int s = 0; s < (mixTwoSources_ ? 2 : 1); ++s)
        resamplers_[s].reset(new Resampler());
    if (mixTwoSources_) {
        lineChannels_ = mediaFile_->IsStereo() ? 2 : 1;
        lineFrames_ = int64_t(codec_.plfreq) * kLineMs / 1000;
        for (int s = 0; s < 2; ++s) {
            line_[s].assign(size_t(lineFrames_) * size_t(lineChannels_), 0);
            next_[s] = from_[s] = 0;
            started_[s] = false;
        }
        written_ = 0;
        originMs_ = -1;
    }
    outputBuffer_.assign(size_t(kOutputBytes) + 6, 0);
    opusTimestamp_ = 0;
    return 0;
}

void FileRecorderImpl::FreeBuffers()
{
    for (int s = 0; s < 2; ++s) {
        resamplers_[s].reset();
        std::vector<int16_t>().swap(line_[s]);
        next_[s] = from_[s] = 0;
        started_[s] = false;
    }
    lineFrames_ = 0;
    written_ = 0;
    originMs_ = -1;
    outputBuffer_.clear();
}

int32_t FileRecorderImpl::StopRecording()
{
    ThreadWrapper* thread = nullptr;
    {
        CriticalSectionScoped lock(audioLock_);
        thread = recordThread_;
        recordThread_ = nullptr;
        stopping_.store(true);
        if (recordEvent_ != nullptr)
            recordEvent_->Set();
    }
    if (thread != nullptr) {
        if (thread->Stop())
            delete thread;
    }
    // Frames still queued are recorded, not lost.
    DrainQueues();
    CriticalSectionScoped lock(audioLock_);
    if (mixTwoSources_ && !outputBuffer_.empty() && lineFrames_ > 0) {
        // Every sample either side delivered, to the end of its last block.
        const int64_t block = BlockFrames();
        const int64_t end = std::max(next_[0], next_[1]);
        WriteLine((end + block - 1) / block * block, nullptr);
    }
    const int32_t result = mediaFile_->StopRecording();
    FreeBuffers();
    return result;
}

bool FileRecorderImpl::IsRecording(const char* fileName)
{
    const bool recording = mediaFile_->IsRecording();
    if (!recording && fileName != nullptr && fileName[0] != '\0')
        std::snprintf(rememberedFileName_, sizeof rememberedFileName_, "%s", fileName);
    return recording;
}

int32_t FileRecorderImpl::codec_info(CodecInst& codecInst) const
{
    if (codec_.plfreq == 0)
        return -1;
    codecInst = codec_;
    return 0;
}

int32_t FileRecorderImpl::SetRecordPause(bool pause)
{
    CriticalSectionScoped lock(audioLock_);
    if (pause == paused_)
        return 0;
    mediaFile_->PauseRecording(pause);
    const int64_t now = TickTime::MillisecondTimestamp();
    if (pause) {
        pauseStart_ = now;
    } else {
        pendingPause_.fetch_add(now - pauseStart_);
        // The paused time takes no place on a call's time line.
        if (originMs_ >= 0)
            originMs_ += now - pauseStart_;
        pauseStart_ = 0;
    }
    paused_ = pause;
    return 0;
}

int32_t FileRecorderImpl::RecordAudioToFile(const AudioFrame& frame, const TickTime* playoutTime,
                                            int source, bool queue)
{
    CriticalSectionScoped lock(audioLock_);
    ++framesRecorded_;
    if (paused_)
        return 0;
    return RecordAudioToFile0(frame, playoutTime, source, queue);
}

bool FileRecorderImpl::RecordThread(void* object)
{
    return static_cast<FileRecorderImpl*>(object)->RecordStep();
}

bool FileRecorderImpl::RecordStep()
{
    const EventWaitResult r = recordEvent_->Wait(500);
    if (r == kEventTimeout)
        return true;
    if (r == kEventError || stopping_.load())
        return false;
    DrainQueues();
    return true;
}

void FileRecorderImpl::DrainQueues()
{
    for (;;) {
        Queued frames[2];
        {
            std::lock_guard<std::mutex> guard(queueLock_);
            for (int s = 0; s < 2; ++s) {
                if (!queue_[s].empty()) {
                    frames[s] = std::move(queue_[s].front());
                    queue_[s].pop_front();
                }
            }
        }
        if (!frames[0].frame && !frames[1].frame)
            return;
        // Recorded outside the queue lock; RecordAudioToFile takes the audio
        // lock. Each frame keeps the time it came in at, not this thread's.
        for (int s = 0; s < 2; ++s)
            if (frames[s].frame) {
                CriticalSectionScoped lock(audioLock_);
                ++framesRecorded_;
                if (paused_)
                    continue;
                arrivalMs_ = frames[s].arrivalMs;
                RecordAudioToFile0(*frames[s].frame, nullptr, s, false);
                arrivalMs_ = -1;
            }
    }
}

int32_t FileRecorderImpl::FrameAndWrite(const uint8_t* data, uint32_t length, uint16_t durationMs,
                                        const TickTime* playoutTime, bool advanceOpus)
{
    if (advanceOpus)
        opusTimestamp_ += 480;
    if (length == 0)
        return 0;
    if (strcasecmp(codec_.plname, "AMR") == 0) {
        // The payload header byte goes; the storage file keeps ToC and speech.
        return WriteEncodedAudioData(reinterpret_cast<const int8_t*>(data) + 1,
                                     uint16_t(length - 1), durationMs, playoutTime);
    }
    if (strcasecmp(codec_.plname, "opus") == 0) {
        std::vector<int8_t> record(length + 6);
        const uint32_t size = length + 4;
        record[0] = int8_t(size >> 8);
        record[1] = int8_t(size);
        for (int i = 0; i < 4; ++i)
            record[size_t(2 + i)] = int8_t(opusTimestamp_ >> (24 - 8 * i));
        std::memcpy(record.data() + 6, data, length);
        return WriteEncodedAudioData(record.data(), uint16_t(record.size()), durationMs,
                                     playoutTime);
    }
    return WriteEncodedAudioData(reinterpret_cast<const int8_t*>(data), uint16_t(length),
                                 durationMs, playoutTime);
}

int32_t FileRecorderImpl::EncodeAndWrite(const AudioFrame& frame, const TickTime* playoutTime,
                                         bool advanceOpus, uint16_t durationMs)
{
    uint32_t length = kOutputBytes;
    if (audioCoder_.Encode(frame, reinterpret_cast<int8_t*>(outputBuffer_.data()), length) == -1) {
        Trace::Add(kTraceWarning, kTraceVoice, int32_t(instanceId_),
                   "FileRecorder::RecordAudioToFile() codec %s not supported or failed to encode "
                   "stream",
                   codec_.plname);
        return -1;
    }
    const int32_t written = FrameAndWrite(outputBuffer_.data(), length, durationMs, playoutTime,
                                          advanceOpus);
    return written == -1 ? -1 : 0;
}

int32_t FileRecorderImpl::RecordAudioToFile0(const AudioFrame& frame, const TickTime* playoutTime,
                                             int source, bool queue)
{
    if (queue && recordThread_ != nullptr) {
        std::unique_ptr<AudioFrame> copy(new AudioFrame());
        CopyFrame(*copy, frame);
        {
            std::lock_guard<std::mutex> guard(queueLock_);
            queue_[source == 1 ? 1 : 0].push_back(Queued{std::move(copy), TickTime::MillisecondTimestamp()});
        }
        recordEvent_->Set();
        return 0;
    }
    if (codec_.plfreq == 0 || outputBuffer_.empty()) {
        Trace::Add(kTraceWarning, kTraceVoice, int32_t(instanceId_),
                   "FileRecorder::RecordAudioToFile() recording audio is not turned on");
        return -1;
    }
    if (!FrameFits(frame))
        return -1;
    const int src = mixTwoSources_ && source == 1 ? 1 : 0;
    // Channels as the file has them: two averaged into one, or one doubled.
    AudioFrame& f = *work_;
    CopyFrame(f, frame);
    const bool stereoFile = mediaFile_->IsStereo();
    if (f.num_channels_ == 2 && !stereoFile) {
        for (size_t i = 0; i < f.samples_per_channel_; ++i)
            f.data_[i] = int16_t((int32_t(f.data_[2 * i]) + f.data_[2 * i + 1] + 1) / 2);
        f.num_channels_ = 1;
    } else if (f.num_channels_ == 1 && stereoFile) {
        if (size_t(f.samples_per_channel_) * 2 > size_t(AudioFrame::kMaxAudioFrameSizeSamples))
            return -1;
        for (size_t i = f.samples_per_channel_; i-- > 0;)
            f.data_[2 * i] = f.data_[2 * i + 1] = f.data_[i];
        f.num_channels_ = 2;
    }
    const uint16_t durationMs =
        f.sample_rate_hz_ >= 1000 ? uint16_t(f.samples_per_channel_ / (f.sample_rate_hz_ / 1000)) : 0;

    if (mixTwoSources_) {
        // Both sides at the file's rate, so that the two sides of a call at
        // different rates are mixed rather than one of them dropped.
        if (resampled_.size() < size_t(kPcmBlockSamples))
            resampled_.assign(size_t(kPcmBlockSamples), 0);
        int16_t* resampled = resampled_.data();
        int outLength = 0;
        if (ResampleToFile(src, f, resampled, outLength) != 0)
            return -1;
        const int64_t arrival = arrivalMs_ >= 0 ? arrivalMs_ : TickTime::MillisecondTimestamp();
        return MixFrame(src, resampled, outLength / f.num_channels_, arrival, playoutTime);
    }
    if (!rawPcm_)
        return EncodeAndWrite(f, playoutTime, true, durationMs);
    // Raw PCM: resampled to the file's rate.
    int16_t* block = reinterpret_cast<int16_t*>(outputBuffer_.data());
    int outLength = 0;
    if (ResampleToFile(src, f, block, outLength) != 0)
        return -1;
    return FrameAndWrite(reinterpret_cast<const uint8_t*>(block), uint32_t(outLength) * 2, durationMs,
                         playoutTime, true) == -1
               ? -1
               : 0;
}

int32_t FileRecorderImpl::MixFrame(int source, const int16_t* samples, int frames, int64_t arrivalMs,
                                   const TickTime* playoutTime)
{
    if (frames <= 0 || lineFrames_ <= 0)
        return 0;
    const int64_t rate = codec_.plfreq, block = BlockFrames();
    const int ch = lineChannels_;
    // The line begins where the first frame began: a frame ends when it comes in.
    if (originMs_ < 0)
        originMs_ = arrivalMs - int64_t(frames) * 1000 / rate;
    // Where the arrival time puts the frame: it ends when it came in, to the
    // nearest block.
    const int64_t now = ((arrivalMs - originMs_) * rate / 1000 + block / 2) / block * block;
    const int64_t due = std::max<int64_t>(0, now - frames);
    const int64_t hold = rate * kHoldMs / 1000;
    int64_t& at = next_[source];
    std::vector<int16_t>& line = line_[source];
    if (!started_[source] || at + hold < due) {
        at = due; // a first frame, or one after a gap: its arrival places it
        from_[source] = due;
        started_[source] = true;
    }
    // A side this late lost its place to the silence written for it: it
    // goes on from the end of the line.
    at = std::max(at, written_);
    from_[source] = std::max(from_[source], written_);
    // A frame cannot end after it came in. When it would, the side's frames
    // still on the line began earlier than their arrival showed (a side
    // that started late, in a burst): they move back, as far as the line
    // is open.
    const int64_t over = std::min(at + frames - now, from_[source] - written_);
    if (over > 0) {
        for (int64_t i = from_[source]; i < at; ++i) {
            const size_t to = size_t((i - over) % lineFrames_) * size_t(ch), fr = size_t(i % lineFrames_) * size_t(ch);
            for (int c = 0; c < ch; ++c)
                line[to + size_t(c)] = line[fr + size_t(c)];
        }
        for (int64_t i = at - over; i < at; ++i)
            for (int c = 0; c < ch; ++c)
                line[size_t(i % lineFrames_) * size_t(ch) + size_t(c)] = 0;
        from_[source] -= over;
        at -= over;
    }
    // Room on the line: what lies further back than its length is written.
    if (at + frames - written_ > lineFrames_) {
        if (WriteLine((at + frames - lineFrames_ + block - 1) / block * block, playoutTime) != 0)
            return -1;
    }
    for (int i = 0; i < frames; ++i) {
        const size_t slot = size_t((at + i) % lineFrames_) * size_t(ch);
        for (int c = 0; c < ch; ++c)
            line[slot + size_t(c)] = samples[size_t(i) * size_t(ch) + size_t(c)];
    }
    at += frames;
    // Written as far as both sides have reached. A side not heard of, or
    // whose samples begin past the written end (it may still move back
    // there), holds the line back up to the hold behind now.
    int64_t until = at;
    for (int s = 0; s < 2; ++s) {
        const bool settled = started_[s] && from_[s] <= written_;
        until = std::min(until, settled ? std::max(next_[s], now - hold) : now - hold);
    }
    return WriteLine(until / block * block, playoutTime);
}

int32_t FileRecorderImpl::WriteLine(int64_t until, const TickTime* playoutTime)
{
    const int64_t block = BlockFrames();
    const int ch = lineChannels_;
    if (block <= 0 || size_t(block) * size_t(ch) > size_t(AudioFrame::kMaxAudioFrameSizeSamples))
        return -1;
    AudioFrame& out = *block_;
    while (written_ + block <= until) {
        out.samples_per_channel_ = uint16_t(block);
        out.num_channels_ = uint8_t(ch);
        out.sample_rate_hz_ = codec_.plfreq;
        out.speech_type_ = AudioFrame::kUndefined;
        out.vad_activity_ = AudioFrame::kVadUnknown;
        out.energy_ = 0xFFFFFFFF;
        for (int64_t i = 0; i < block; ++i) {
            const size_t slot = size_t((written_ + i) % lineFrames_) * size_t(ch);
            for (int c = 0; c < ch; ++c) {
                int16_t& a = line_[0][slot + size_t(c)];
                int16_t& b = line_[1][slot + size_t(c)];
                // Encoded: each side at half amplitude; raw PCM: the sum.
                out.data_[size_t(i) * size_t(ch) + size_t(c)] =
                    rawPcm_ ? Saturate(int32_t(a) + b) : int16_t((a >> 1) + (b >> 1));
                a = b = 0;
            }
        }
        written_ += block;
        const int32_t r =
            rawPcm_ ? FrameAndWrite(reinterpret_cast<const uint8_t*>(out.data_),
                                    uint32_t(block) * uint32_t(ch) * 2, 10, playoutTime, true)
                    : EncodeAndWrite(out, playoutTime, true, 10);
        if (r == -1)
            return -1;
    }
    return 0;
}

int32_t FileRecorderImpl::ResampleToFile(int source, const AudioFrame& frame, int16_t* out,
                                         int& outLength)
{
    Resampler& resampler = *resamplers_[source];
    const ResamplerType type =
        frame.num_channels_ == 2 ? kResamplerSynchronousStereo : kResamplerSynchronous;
    if (resampler.ResetIfNeeded(frame.sample_rate_hz_, codec_.plfreq, type) != 0)
        return -1;
    return resampler.Push(frame.data_, int(frame.samples_per_channel_) * frame.num_channels_, out,
                          kPcmBlockSamples, outLength) != 0
               ? -1
               : 0;
}

int32_t FileRecorderImpl::WriteEncodedAudioData(const int8_t* data, uint16_t length,
                                                uint16_t frameDurationMs,
                                                const TickTime* playoutTime)
{
    std::unique_ptr<EncodedAudioData> record(new EncodedAudioData());
    record->SetPayload(reinterpret_cast<const uint8_t*>(data), length);
    record->frameDurationMs = frameDurationMs;
    record->timeMs = playoutTime != nullptr ? playoutTime->Milliseconds()
                                            : TickTime::MillisecondTimestamp();
    return mediaFile_->IncomingAudioData(*record);
}

} // namespace ruvedor
