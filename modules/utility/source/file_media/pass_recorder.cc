/*
 * Writes encoded video straight to the media file on the thread that delivers it, and slips in the
 * sound that is due first. The audio side only puts records into audioQueue_; RecordVideoToFile
 * takes out those older than its frame and then writes the frame. Both meet under passLock_, which
 * also covers the byte count from which CountAndSplit decides to go on in a new file.
 */
#include "modules/utility/source/file_media/pass_recorder.h"

#include <strings.h>

#include <cstring>

#include "modules/media_file/interface/media_file.h"
#include "system_wrappers/interface/critical_section_wrapper.h"
#include "system_wrappers/interface/trace.h"

namespace ruvedor {

PassRecorder::PassRecorder(uint32_t instanceId, FileFormats fileFormat, bool mixTwoSources)
    : FileRecorderImpl(instanceId, fileFormat, mixTwoSources),
      passLock_(CriticalSectionWrapper::CreateCriticalSection())
{
    useThread_ = false;
}

// Stopping takes passLock_, so the lock is deleted last.
PassRecorder::~PassRecorder()
{
    if (mediaFile_->IsRecording())
        StopRecording();
    delete passLock_;
}

// The media file starts first, then the audio encoder with a null file name. If the encoder fails,
// StopRecording undoes the first step, so a failed start leaves no recording running.
int32_t PassRecorder::StartRecordingVideoFile(const char* fileName, const CodecInst& audioCodecInst,
                                              const VideoCodec& videoCodecInst,
                                              ACMAMRPackingFormat amrFormat, bool videoOnly)
{
    videoOnly_ = videoOnly;
    if (mediaFile_->StartRecordingVideoFile(fileName, fileFormat_, audioCodecInst, videoCodecInst,
                                            videoOnly, false) != 0)
        return -1;
    if (videoOnly)
        return 0;
    // The audio encoder alone: the media file is already recording.
    if (StartRecordingAudioFile(nullptr, audioCodecInst, 0, amrFormat) != 0) {
        StopRecording();
        return -1;
    }
    return 0;
}

// The base class stops before passLock_ is taken. Sound still waiting for a later frame is then
// dropped, and the byte count starts at zero for the next recording.
int32_t PassRecorder::StopRecording()
{
    const int32_t result = FileRecorderImpl::StopRecording();
    CriticalSectionScoped lock(passLock_);
    audioQueue_.clear();
    bytesWritten_ = 0;
    return result;
}

int32_t PassRecorder::RegisterEffectFilter(ViEEffectFilter* filter)
{
    CriticalSectionScoped lock(passLock_);
    effectFilter_ = filter;  // kept; encoded frames are not filtered
    return 0;
}

int32_t PassRecorder::SplitFile()
{
    bytesWritten_ = 0;
    if (mediaFile_->SplitRecordingFile() != 0)
        return -1;
    // Handed over after the split, so that it goes to the new file.
    PassAACCookie(audioCoder_, codec_, mediaFile_, TickTime::MillisecondTimestamp());
    return 0;
}

// Counts the record twice in the test, to leave room for another of its size. With a limit of 100
// KB, 90000 bytes before and 6000 now, (90000 + 12000) / 1024 is 99, which reaches 100 - 1, so the
// file splits. A limit of 0 or 1 turns splitting off and keeps the subtraction from wrapping.
int32_t PassRecorder::CountAndSplit(uint32_t bytesBefore, uint32_t length)
{
    bytesWritten_ = bytesBefore + length;
    if (maxFileSizeKB_ > 1 &&
        (uint64_t(bytesBefore) + 2ull * length) / 1024 >= uint64_t(maxFileSizeKB_ - 1))
        return SplitFile();
    return 0;
}

// Returns 1 when the frame was written, 0 when the media file failed to write it and -1 when the
// input was refused. timeMs is compared with the audio records' times, so it must run on the same
// clock as TickTime.
int32_t PassRecorder::RecordVideoToFile(FrameType frameType, uint8_t payloadType, int64_t timeMs,
                                        const uint8_t* payload, uint32_t length,
                                        const RTPFragmentationHeader* fragmentation, uint16_t,
                                        bool)
{
    CriticalSectionScoped lock(passLock_);
    passFrame_.frameType = uint32_t(frameType);
    passFrame_.payloadType = payloadType;
    passFrame_.timeStamp = 0xFFFFFFFFu;
    if (payloadType != 121 && payloadType != 125)
        return -1;
    if (payload == nullptr || fragmentation == nullptr)
        return -1;
    // Length prefixes are what MP4 samples hold; AVI and RTMP take start codes.
    if (!PrefixH264Units(payload, length, *fragmentation, fileFormat_ != kFormatMp4, passFrame_))
        return -1;
    passFrame_.codecType = kVideoCodecH264;
    if (!videoOnly_) {
        // Strictly earlier: a record stamped 1000 stays queued at a frame of 1000 and goes out
        // before one of 1001. A record that fails to write is dropped and not counted.
        while (!audioQueue_.empty() && audioQueue_.front()->timeMs < timeMs) {
            std::unique_ptr<EncodedAudioData> record = std::move(audioQueue_.front());
            audioQueue_.pop_front();
            if (mediaFile_->IncomingAudioData(*record) == 0)
                CountAndSplit(bytesWritten_, record->payloadSize);
        }
    }
    if (mediaFile_->IncomingAVIVideoData(passFrame_) != 0) {
        Trace::Add(kTraceError, kTraceVideo, int32_t(instanceId_),
                   "PassRecorder::Process() error writing to file.");
        return 0;
    }
    return 1;
}

int PassRecorder::OnEncoded(EncodedVideoData& frame)
{
    if (!mediaFile_->IsRecording())
        return -1;
    if (frame.payloadSize == 0 || frame.payload == nullptr)
        return 0;
    if (mediaFile_->IncomingAVIVideoData(frame) != 0) {
        Trace::Add(kTraceError, kTraceVideo, int32_t(instanceId_), "Error writing AVI file");
        return -1;
    }
    CriticalSectionScoped lock(passLock_);
    CountAndSplit(bytesWritten_, frame.payloadSize);
    return 0;
}

// The payload is put into its record before passLock_ is taken, which keeps the lock short. When
// frames stop coming, the oldest records make way, so the queue stays at 350.
int32_t PassRecorder::WriteEncodedAudioData(const int8_t* data, uint16_t length,
                                            uint16_t frameDurationMs, const TickTime* playoutTime)
{
    if (length > kMaxAudioRecord || !mediaFile_->IsRecording() || videoOnly_)
        return -1;
    std::unique_ptr<EncodedAudioData> record(new EncodedAudioData());
    record->SetPayload(reinterpret_cast<const uint8_t*>(data), length);
    record->frameDurationMs = frameDurationMs;
    record->timeMs = playoutTime != nullptr ? playoutTime->Milliseconds()
                                            : TickTime::MillisecondTimestamp();
    CriticalSectionScoped lock(passLock_);
    while (audioQueue_.size() >= kMaxQueuedAudio)
        audioQueue_.pop_front();
    audioQueue_.push_back(std::move(record));
    return 0;
}

} // namespace ruvedor
