#include "modules/utility/source/file_media/file_player_impl.h"

#include <strings.h>

#include <algorithm>
#include <cstring>

#include "modules/media_file/interface/media_file.h"
#include "modules/utility/source/file_media/video_file_player_impl.h"
#include "modules/utility/source/tempo_scaling.h"
#include "system_wrappers/interface/critical_section_wrapper.h"
#include "system_wrappers/interface/thread_wrapper.h"
#include "system_wrappers/interface/trace.h"

namespace ruvedor {

namespace {

bool IsL16(const CodecInst& codec)
{
    return strcasecmp(codec.plname, "L16") == 0;
}

int16_t Saturate(float v)
{
    if (v >= 32767.f)
        return 32767;
    if (v <= -32768.f)
        return -32768;
    return static_cast<int16_t>(v);  // truncates
}

} // namespace

FilePlayer* FilePlayer::CreateFilePlayer(int32_t instanceId, FileFormats fileFormat, bool shared)
{
    if (FileFormatIn(kFileFormatsVideoMask, fileFormat))
        return new VideoFilePlayerImpl(uint32_t(instanceId), fileFormat);
    if (!FileFormatIn(kFileFormatsAudioPlayerMask, fileFormat))
        return nullptr;
    return new FilePlayerImpl(uint32_t(instanceId), fileFormat, shared);
}

void FilePlayer::DestroyFilePlayer(FilePlayer* player)
{
    delete player;
}

FilePlayerImpl::FilePlayerImpl(uint32_t instanceId, FileFormats fileFormat, bool shared)
    : instanceId_(instanceId),
      fileFormat_(fileFormat),
      mediaFile_(MediaFile::CreateMediaFile(int32_t(instanceId))),
      coder_(instanceId),
      decoded_(new AudioFrame()),
      shared_(shared),
      lock_(CriticalSectionWrapper::CreateCriticalSection())
{
    codec_.pltype = -1;
}

FilePlayerImpl::~FilePlayerImpl()
{
    StopPlayingFile();
    MediaFile::DestroyMediaFile(mediaFile_);
    delete lock_;
}

bool FilePlayerImpl::RawPcmCodec(CodecInst& codec) const
{
    int32_t freq = 0, pacsize = 0;
    switch (fileFormat_) {
    case kFormatPcm16kHz: freq = 16000; pacsize = 160; break;
    case kFormatPcm8kHz: freq = 8000; pacsize = 80; break;
    case kFormatPcm32kHz: freq = 32000; pacsize = 160; break;
    default: return false;
    }
    codec = CodecInst{};
    codec.pltype = 93;
    std::snprintf(codec.plname, sizeof codec.plname, "L16");
    codec.plfreq = freq;
    codec.pacsize = pacsize;
    codec.channels = 1;
    codec.rate = freq * 16;
    return true;
}

int32_t FilePlayerImpl::StartPlayingFile(const char* fileName, bool loop, uint32_t startPositionMs,
                                         float volumeScaling, uint32_t notification,
                                         uint32_t stopPositionMs, const CodecInst* codecInst)
{
    if (fileFormat_ == kFormatPreEncoded) {
        // Played as stored: no start, stop or volume.
        if (mediaFile_->StartPlayingAudioFile(fileName, notification, loop, fileFormat_,
                                              codecInst) != 0) {
            Trace::Add(kTraceWarning, kTraceVoice, int32_t(instanceId_),
                       "FilePlayerImpl::StartPlayingPreEncodedFile() failed to initialize "
                       "pre-encoded file %s playout.",
                       fileName != nullptr ? fileName : "");
            return -1;
        }
    } else {
        CodecInst raw{};
        if (mediaFile_->StartPlayingAudioFile(fileName, notification, loop, fileFormat_,
                                              RawPcmCodec(raw) ? &raw : nullptr, startPositionMs,
                                              stopPositionMs) != 0) {
            Trace::Add(kTraceWarning, kTraceVoice, int32_t(instanceId_),
                       "FilePlayerImpl::StartPlayingFile() failed to initialize file %s playout.",
                       fileName != nullptr ? fileName : "");
            return -1;
        }
        SetAudioScaling(volumeScaling);
    }
    CriticalSectionScoped lock(lock_);
    decoderStep_.store(0);
    setupThread_ = ThreadWrapper::CreateThread(SetUpThread, this, kHighestPriority,
                                               "SetUpAudioDecoder");
    if (setupThread_ == nullptr) {
        Trace::Add(kTraceError, kTraceVoice, int32_t(instanceId_),
                   "FilePlayerImpl::StartPlayingFile() failed to start setup thread.");
        mediaFile_->StopPlaying();
        return -1;
    }
    unsigned int threadId = 0;
    if (!setupThread_->Start(threadId, false)) {
        Trace::Add(kTraceError, kTraceVoice, int32_t(instanceId_),
                   "FilePlayerImpl::StartPlayingFile() Failed to start file setup thread.");
        delete setupThread_;
        setupThread_ = nullptr;
        mediaFile_->StopPlaying();
        return -1;
    }
    Trace::Add(kTraceStateInfo, kTraceVoice, int32_t(instanceId_),
               "FilePlayerImpl::StartPlayingFile() Started file setup thread %u", threadId);
    return 0;
}

int32_t FilePlayerImpl::StartPlayingFile(InStream& sourceStream, uint32_t startPositionMs,
                                         float volumeScaling, uint32_t notification,
                                         uint32_t stopPositionMs, const CodecInst* codecInst)
{
    CodecInst raw{};
    const CodecInst* codec = RawPcmCodec(raw) ? &raw : codecInst;
    if (mediaFile_->StartPlayingAudioStream(sourceStream, notification, fileFormat_, codec,
                                            startPositionMs, stopPositionMs) != 0) {
        Trace::Add(kTraceWarning, kTraceVoice, int32_t(instanceId_),
                   "FilePlayerImpl::StartPlayingFile() failed to initialize stream playout.");
        return -1;
    }
    SetAudioScaling(volumeScaling);
    if (SetUpAudioDecoder() != 0) {
        StopPlayingFile();
        return -1;
    }
    return 0;
}

bool FilePlayerImpl::SetUpThread(void* object)
{
    static_cast<FilePlayerImpl*>(object)->SetUpAudioDecoder();
    return false;  // runs once
}

int32_t FilePlayerImpl::SetUpAudioDecoder()
{
    CodecInst codec{};
    if (mediaFile_->codec_info(codec) != 0) {
        Trace::Add(kTraceWarning, kTraceVoice, int32_t(instanceId_),
                   "FilePlayerImpl::StartPlayingFile() failed to retrieve Codec info of file data.");
        decoderStep_.store(-1);
        return -1;
    }
    if (fileFormat_ == kFormatRtmpAudio && codec.plfreq == 0) {
        Trace::Add(kTraceWarning, kTraceVoice, int32_t(instanceId_),
                   "FilePlayerImpl::StartPlayingFile() no audo retrieve Codec info of file data.");
        return 0;
    }
    if (!IsL16(codec) && coder_.SetDecodeCodec(codec, AMRFileStorage) == -1) {
        Trace::Add(kTraceWarning, kTraceVoice, int32_t(instanceId_),
                   "FilePlayerImpl::StartPlayingFile() codec %s not supported", codec.plname);
        decoderStep_.store(-1);
        return -1;
    }
    {
        CriticalSectionScoped lock(lock_);
        codec_ = codec;
        // The decoder plays the first frame it gets. A file's second frame is
        // read in the second block already, which keeps the decoder a frame
        // ahead of its output; an RTMP source's frames come as the network
        // brings them, one frame ahead.
        accumulated_ = fileFormat_ == kFormatRtmp ? codec.pacsize
                                                  : std::max(0, 2 * codec.pacsize - 2 * (codec.plfreq / 100));
        positionMs_ = 0;
    }
    // Published last: the audio thread reads the codec once it sees a step.
    decoderStep_.store(codec.plfreq / 100 > 0 ? codec.plfreq / 100 : -1);
    return decoderStep_.load() > 0 ? 0 : -1;
}

int32_t FilePlayerImpl::ReadPcm(int32_t frequencyHz, int32_t available, int32_t& got)
{
    const int32_t n = frequencyHz / 100;
    int32_t wanted;
    if (speed_ == 1.0f)
        wanted = n - available;
    else if (speed_ > 1.0f)
        wanted = frequencyHz * 50 / 1000;
    else
        wanted = frequencyHz * 30 / 1000;
    const int64_t product = int64_t(wanted) * codec_.plfreq;
    const int32_t codecSamples = product < frequencyHz ? 0 : int32_t(product / frequencyHz);
    const int32_t block = codec_.plfreq / 100;
    got = 0;
    while (got < codecSamples && got + block <= kWorkSamples) {
        uint32_t length = uint32_t(kWorkSamples - got) * 2;
        uint32_t samples = 0;
        if (mediaFile_->PlayoutAudioData(reinterpret_cast<int8_t*>(work_ + got), length,
                                         samples) != 0)
            return got == 0 ? -1 : 0;
        if (length == 0)
            return got == 0 ? 1 : 0;  // the end of the file
        got += int32_t(length / 2);
    }
    return 0;
}

int32_t FilePlayerImpl::DecodeFrames(int32_t& got)
{
    const int32_t steps = speed_ > 1.0f ? 5 : (speed_ < 1.0f ? 3 : 1);
    const int32_t step = decoderStep_.load();
    const bool amr = strcasecmp(codec_.plname, "AMR") == 0;
    got = 0;
    AudioFrame* frame = decoded_.get();
    for (int32_t s = 0; s < steps; ++s) {
        accumulated_ += step;
        int32_t frameLength = 0;
        if (accumulated_ + step / 2 >= codec_.pacsize) {
            // A storage AMR frame becomes an octet-aligned payload behind a
            // header byte without mode request (RFC 4867).
            int8_t* at = amr ? encoded_ + 1 : encoded_;
            uint32_t length = kMaxEncodedFrame;
            uint32_t samples = 0;
            const int32_t read = mediaFile_->PlayoutAudioData(at, length, samples);
            if (read != 0 || length == 0)
                return got == 0 ? (read != 0 ? -1 : 1) : 0;
            accumulated_ -= samples != 0 ? int32_t(samples) : codec_.pacsize;
            frameLength = int32_t(length);
            if (amr) {
                encoded_[0] = int8_t(0xF0);
                ++frameLength;
            }
        }
        if (coder_.Decode(*frame, uint32_t(codec_.plfreq), frameLength > 0 ? encoded_ : nullptr,
                          frameLength) == -1)
            return got == 0 ? -1 : 0;
        const int32_t n = frame->samples_per_channel_;
        if (got + n > kWorkSamples)
            break;
        std::memcpy(work_ + got, frame->data_, size_t(n) * sizeof(int16_t));
        got += n;
    }
    return 0;
}

void FilePlayerImpl::ApplyVolumeAndTempo(int16_t* samples, int32_t& count, int32_t frequencyHz)
{
    if (volume_ != 1.0f) {
        for (int32_t i = 0; i < count; ++i)
            samples[i] = Saturate(volume_ * float(samples[i]));
    }
    if (speed_ == 1.0f)
        return;
    if (!tempo_) {
        Trace::Add(kTraceStateInfo, kTraceVoice, int32_t(instanceId_), "Create TempoScaling(%u)",
                   uint32_t(frequencyHz));
        tempo_.reset(new TempoScaling(frequencyHz));
    }
    if (tempo_->addgoodframe(samples, frequencyHz, count) < 0) {
        Trace::Add(kTraceStateInfo, kTraceVoice, int32_t(instanceId_), "Recreate TempoScaling(%u)",
                   uint32_t(frequencyHz));
        tempo_.reset(new TempoScaling(frequencyHz));
    }
    // Periods come whole, so a block's change misses its target by up to a
    // period; the miss is carried into the next block's request, which keeps
    // the played duration at the speed instead of drifting off it.
    if (speed_ > 1.0f) {
        const int32_t target = count - int32_t(float(count) / speed_);
        const int32_t wanted = target - tempoBalance_;
        const int32_t removed = wanted > 0 ? tempo_->hardshrink(samples, frequencyHz, count, wanted) : 0;
        if (removed > 0)
            count -= removed;
        tempoBalance_ += std::max(removed, 0) - target;
    } else {
        const int32_t target = int32_t(float(count) / speed_) - count;
        const int32_t wanted = target - tempoBalance_;
        const int32_t added = wanted > 0 ? tempo_->hardexpand(samples, frequencyHz, count, wanted) : 0;
        if (added > 0)
            count += added;
        tempoBalance_ += std::max(added, 0) - target;
    }
}

bool FilePlayerImpl::ProduceAudio(int32_t frequencyHz, int32_t available, bool& done)
{
    int32_t got = 0;
    const int32_t read = IsL16(codec_) ? ReadPcm(frequencyHz, available, got) : DecodeFrames(got);
    if (read < 0)
        return false;
    if (read > 0) {
        done = true;
        return true;
    }
    if (resampler_.ResetIfNeeded(codec_.plfreq, frequencyHz, kResamplerSynchronous) != 0) {
        Trace::Add(kTraceWarning, kTraceVoice, int32_t(instanceId_),
                   "FilePlayerImpl::Get10msAudioFromFile() unexpected codec");
        return true;
    }
    const int32_t block = codec_.plfreq / 100;
    const int32_t start = fill_;
    for (int32_t at = 0; at + block <= got && fill_ < kFillLimit; at += block) {
        int outLength = 0;
        if (resampler_.Push(work_ + at, block, out_ + fill_, kFillLimit - fill_, outLength) != 0)
            break;
        fill_ += outLength;
    }
    int32_t added = fill_ - start;
    ApplyVolumeAndTempo(out_ + start, added, frequencyHz);
    fill_ = start + added;
    return true;
}

void FilePlayerImpl::Compact(int index, int32_t justRead)
{
    int32_t drop;
    if (readPosition_[index] < kCompactPosition)
        drop = std::min(readPosition_[0], readPosition_[1]);
    else
        drop = shared_ ? justRead : readPosition_[index];
    if (drop <= 0)
        return;
    std::memmove(out_, out_ + drop, size_t(fill_ - drop) * sizeof(int16_t));
    fill_ -= drop;
    readPosition_[index] -= drop;
    if (shared_)
        readPosition_[1 - index] = std::max(0, readPosition_[1 - index] - drop);
}

int32_t FilePlayerImpl::Get10msAudioFromFile(int16_t* outBuffer, int32_t& lengthInSamples,
                                             int32_t frequencyHz, int index)
{
    if (outBuffer == nullptr || frequencyHz < 100 || frequencyHz > 96000 || index < 0 ||
        index > 1)
        return -1;
    CriticalSectionScoped lock(lock_);
    const int32_t n = frequencyHz / 100;
    if (setupThread_ != nullptr) {
        if (decoderStep_.load() == 0)
            return 0;
        setupThread_->Stop();
        delete setupThread_;
        setupThread_ = nullptr;
        if (decoderStep_.load() < 0) {
            FileCallback* observer = const_cast<FileCallback*>(mediaFile_->ModuleFileCallback());
            mediaFile_->SetModuleFileCallback(nullptr);
            if (observer != nullptr)
                observer->PlayFileEnded(int32_t(instanceId_), mediaFile_->Filename(), -1);
        }
    }
    if (decoderStep_.load() < 0)
        return -1;
    if (codec_.plfreq == 0) {
        Trace::Add(kTraceWarning, kTraceVoice, int32_t(instanceId_),
                   "FilePlayerImpl::Get10msAudioFromFile() playing not started! codecFreq = %d, "
                   "wantedFreq = %d",
                   codec_.plfreq, frequencyHz);
        return -1;
    }
    if (paused_ && framesToProceed_ == 0) {
        std::fill(outBuffer, outBuffer + n, int16_t(0));
        lengthInSamples = n;
        return 0;
    }
    int32_t available = fill_ - readPosition_[index];
    if (available < n) {
        bool done = false;
        if (!ProduceAudio(frequencyHz, available, done))
            return -1;
        if (done) {
            lengthInSamples = 0;
            return 0;
        }
        available = fill_ - readPosition_[index];
    }
    if (available < n) {
        // A resampler that cannot convert, or the file's last scraps: silence.
        std::fill(outBuffer, outBuffer + n, int16_t(0));
        lengthInSamples = n;
        positionMs_ += 10;
        return 0;
    }
    std::memcpy(outBuffer, out_ + readPosition_[index], size_t(n) * sizeof(int16_t));
    lengthInSamples = n;
    readPosition_[index] += n;
    Compact(index, n);
    positionMs_ += 10;
    return 0;
}

int32_t FilePlayerImpl::Update10msAudio()
{
    CriticalSectionScoped lock(lock_);
    positionMs_ += 10;
    return 0;
}

int32_t FilePlayerImpl::GetEncodedAudioFromFile(int8_t* buffer, int32_t& length)
{
    if (buffer == nullptr || length < 2)
        return -1;
    uint32_t room = uint32_t(length) - 1;
    uint32_t samples = 0;
    const bool amr = strcasecmp(codec_.plname, "AMR") == 0;
    if (mediaFile_->PlayoutAudioData(amr ? buffer + 1 : buffer, room, samples) != 0) {
        length = 0;
        return -1;
    }
    length = int32_t(room);
    if (amr && room > 0) {
        buffer[0] = int8_t(0xF0);
        ++length;
    }
    return 0;
}

int32_t FilePlayerImpl::RegisterModuleFileCallback(FileCallback* callback)
{
    return mediaFile_->SetModuleFileCallback(callback);
}

int32_t FilePlayerImpl::StopPlayingFile()
{
    // Setup may be under way; it ends before the state it writes is cleared.
    ThreadWrapper* thread = nullptr;
    {
        CriticalSectionScoped lock(lock_);
        thread = setupThread_;
        setupThread_ = nullptr;
    }
    if (thread != nullptr) {
        thread->Stop();
        delete thread;
    }
    mediaFile_->SetModuleFileCallback(nullptr);
    const int32_t result = mediaFile_->StopPlaying();
    CriticalSectionScoped lock(lock_);
    codec_ = CodecInst{};
    codec_.pltype = -1;
    fill_ = 0;
    accumulated_ = 0;
    readPosition_[0] = readPosition_[1] = 0;
    decoderStep_.store(0);
    tempo_.reset();
    tempoBalance_ = 0;
    return result;
}

const char* FilePlayerImpl::Filename() const
{
    return mediaFile_->Filename();
}

bool FilePlayerImpl::IsPlayingFile() const
{
    return mediaFile_->IsPlaying();
}

int32_t FilePlayerImpl::GetPlayoutPosition(uint32_t& durationMs)
{
    const int32_t step = decoderStep_.load();
    if (step <= 0) {
        durationMs = 0;
        return step == 0 ? 0 : -1;
    }
    return mediaFile_->PlayoutPositionMs(durationMs);
}

int32_t FilePlayerImpl::AudioCodec(CodecInst& audioCodec) const
{
    CriticalSectionScoped lock(lock_);
    audioCodec = codec_;
    return 0;
}

int32_t FilePlayerImpl::Frequency() const
{
    CriticalSectionScoped lock(lock_);
    switch (codec_.plfreq) {
    case 0: return -1;
    case 11000: return 16000;
    case 22000:
    case 44000:
    case 48000: return 32000;
    default: return codec_.plfreq;
    }
}

int32_t FilePlayerImpl::SetAudioScaling(float scaleFactor)
{
    if (!(scaleFactor >= 0.0f && scaleFactor <= 2.0f)) {
        Trace::Add(kTraceWarning, kTraceVoice, int32_t(instanceId_),
                   "FilePlayerImpl::SetAudioScaling() not allowed scale factor");
        return -1;
    }
    CriticalSectionScoped lock(lock_);
    volume_ = scaleFactor;
    return 0;
}

int32_t FilePlayerImpl::SetAudioPlaySpeed(float speed)
{
    if (!(speed >= 0.5f && speed <= 2.0f)) {
        Trace::Add(kTraceWarning, kTraceVoice, int32_t(instanceId_),
                   "FilePlayerImpl::SetAudioPlaySpeed(%.2f) not allowed.", double(speed));
        return -1;
    }
    CriticalSectionScoped lock(lock_);
    speed_ = speed;
    tempoBalance_ = 0;
    return 0;
}

} // namespace ruvedor
