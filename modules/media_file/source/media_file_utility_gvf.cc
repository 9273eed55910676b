// The file utility's container and RTMP drivers: no bytes are parsed here,
// reads, writes, seeks and splits go to GenericVideoFile objects opened by
// name or to an RtmpStream opened by URL.
#include "modules/media_file/source/media_file_utility.h"

#include <strings.h>

#include <cstring>

#include "modules/media_file/source/rtmp_stream.h"
#include "modules/utility/interface/video_coder.h"
#include "system_wrappers/interface/trace.h"

namespace ruvedor {

namespace {

GenericFileType ContainerType(FileFormats format)
{
    return format == kFormatMp4 ? kGenericFileMp4 : kGenericFileAvi;
}

void DeleteContainer(GenericVideoFile*& file)
{
    delete file;  // the destructor finishes the file
    file = nullptr;
}

} // namespace

uint32_t RtmpVideoClock::ToMs(uint32_t timeStamp)
{
    if (!started_) {
        started_ = true;
        first_ = last_ = timeStamp;
    } else if (timeStamp < last_) {
        ++wraps_;
        Trace::Add(kTraceWarning, kTraceFile, -1, "RTMP wraps=%d: from 0x%x to 0x%x", wraps_, last_,
                   timeStamp);
    }
    last_ = timeStamp;
    const int64_t ticks = (int64_t(wraps_) << 32) + int64_t(timeStamp) - int64_t(first_);
    return static_cast<uint32_t>(ticks / 90);
}

int32_t ModuleFileUtility::InitGvfReading(const char* fileName, bool videoOnly, bool loop,
                                          FileFormats format)
{
    if (fileName == nullptr || (format != kFormatAvi && format != kFormatMp4))
        return -1;
    DeleteContainer(videoReader_);
    DeleteContainer(audioReader_);
    videoReader_ = GenericVideoFile::CreateFileX(ContainerType(format));
    if (videoReader_ == nullptr || videoReader_->Open(kGenericStreamVideo, fileName, loop) != 0) {
        Trace::Add(kTraceError, kTraceFile, id_, "Unable to open video file (video)");
        DeleteContainer(videoReader_);
        return -1;
    }
    std::memset(&videoCodec_, 0, sizeof videoCodec_);
    if (videoReader_->GetVideoStreamInfo(videoCodec_, videoFrames_, keyFrameInterval_) != 0) {
        DeleteContainer(videoReader_);
        return -1;
    }
    if (!videoOnly) {
        audioReader_ = GenericVideoFile::CreateFileX(ContainerType(format));
        if (audioReader_ == nullptr ||
            audioReader_->Open(kGenericStreamAudio, fileName, loop) != 0) {
            Trace::Add(kTraceError, kTraceFile, id_, "Unable to open video file (audio)");
            DeleteContainer(audioReader_);
            DeleteContainer(videoReader_);
            return -1;
        }
        if (audioReader_->GetAudioStreamInfo(codec_, codecId_) != 0) {
            DeleteContainer(audioReader_);
            DeleteContainer(videoReader_);
            return -1;
        }
    }
    videoOnly_ = videoOnly;
    playoutPositionMs_ = 0;
    reading_ = true;
    return 0;
}

int32_t ModuleFileUtility::ReadGvfAudioData(uint8_t* outData, uint32_t bufferLength,
                                            uint32_t& samples)
{
    if (audioReader_ == nullptr) {
        Trace::Add(kTraceError, kTraceFile, id_, "video file not opened.");
        return -1;
    }
    int32_t length = static_cast<int32_t>(bufferLength);
    if (audioReader_->ReadAudio(outData, length, samples) != 0)
        return -1;
    return length;
}

int32_t ModuleFileUtility::ReadGvfVideoData(uint8_t* outData, uint32_t bufferLength,
                                            int32_t& durationMs)
{
    if (videoReader_ == nullptr) {
        Trace::Add(kTraceError, kTraceFile, id_, "video file not opened.");
        return -1;
    }
    int32_t length = static_cast<int32_t>(bufferLength);
    bool keyFrame = false;
    if (videoReader_->ReadVideo(outData, length, durationMs, keyFrame) != 0)
        return -1;
    return length;
}

int32_t ModuleFileUtility::SeekGvf(uint32_t positionMs, int32_t& frameIndex)
{
    if (videoReader_ == nullptr) {
        Trace::Add(kTraceError, kTraceFile, id_, "video file not opened.");
        return -1;
    }
    int64_t position = positionMs;
    uint64_t chunkOffset = 0;
    if (videoReader_->Seek(position, frameIndex, chunkOffset) != 0)
        return -1;
    if (audioReader_ != nullptr && audioReader_->SetPosition(chunkOffset) != 0)
        return -1;
    playoutPositionMs_ = position < 0 ? 0u : static_cast<uint32_t>(position);
    return 0;
}

int32_t ModuleFileUtility::SeekGvfAudio(uint32_t positionMs)
{
    if (audioReader_ == nullptr) {
        Trace::Add(kTraceError, kTraceFile, id_, "video file not opened.");
        return -1;
    }
    int64_t position = positionMs;
    int32_t frameIndex = 0;
    uint64_t chunkOffset = 0;
    return audioReader_->Seek(position, frameIndex, chunkOffset) == 0 ? 0 : -1;
}

int32_t ModuleFileUtility::GetGvfFileDuration(int32_t& durationMs)
{
    if (videoReader_ == nullptr) {
        Trace::Add(kTraceError, kTraceFile, id_, "%s:video file not opened.", "GetGvfFileDuration");
        return -1;
    }
    return videoReader_->GetFileDuration(durationMs);
}

int32_t ModuleFileUtility::InitGvfWriting(const char* fileName, const CodecInst& codec,
                                          const VideoCodec& videoCodec, bool videoOnly,
                                          FileFormats format, int flushIntervalSec,
                                          bool externalTimestamps, bool scrambleBytes,
                                          bool appendDigest)
{
    if (fileName == nullptr || (format != kFormatAvi && format != kFormatMp4))
        return -1;
    DeleteContainer(writer_);
    writer_ = GenericVideoFile::CreateFileX(ContainerType(format), externalTimestamps,
                                            scrambleBytes, appendDigest);
    if (writer_ == nullptr || writer_->CreateVideoStream(videoCodec) != 0) {
        DeleteContainer(writer_);
        return -1;
    }
    if (!videoOnly) {
        uint32_t bits = 0;
        uint32_t tag = 0;
        if (strcasecmp(codec.plname, "PCMA") == 0) {
            bits = 8;
            tag = 6;
        } else if (strcasecmp(codec.plname, "PCMU") == 0) {
            bits = 8;
            tag = 7;
        } else if (strncasecmp(codec.plname, "L16", 3) == 0) {
            bits = 16;
            tag = 1;
        } else if (strncasecmp(codec.plname, "AAC", 3) == 0) {
            bits = 16;
            tag = 4096;
        }
        if (tag == 0 || writer_->CreateAudioStream(codec) != 0 ||
            InitWavCodec(uint32_t(codec.plfreq), uint32_t(codec.channels), bits, tag) != 0) {
            DeleteContainer(writer_);
            return -1;
        }
    }
    if (writer_->Create(fileName, flushIntervalSec) != 0) {
        DeleteContainer(writer_);
        return -1;
    }
    videoOnly_ = videoOnly;
    writing_ = true;
    return 0;
}

int32_t ModuleFileUtility::WriteGvfAudioData(const uint8_t* data, uint32_t length, int64_t timeMs,
                                             bool configuration)
{
    if (writer_ == nullptr) {
        Trace::Add(kTraceError, kTraceFile, id_, "video file not initialized");
        return -1;
    }
    return writer_->WriteAudio(data, static_cast<int32_t>(length), configuration, timeMs);
}

int32_t ModuleFileUtility::WriteGvfVideoData(const uint8_t* data, uint32_t length, bool keyFrame,
                                             int64_t timeMs)
{
    if (writer_ == nullptr) {
        Trace::Add(kTraceError, kTraceFile, id_, "video file not initialized");
        return -1;
    }
    return writer_->WriteVideo(data, static_cast<int32_t>(length), keyFrame, timeMs);
}

int32_t ModuleFileUtility::SplitGvfFile(const char* nextFileName)
{
    if (!writing_ || writer_ == nullptr || nextFileName == nullptr)
        return -1;
    return writer_->SplitWrite(nextFileName);
}

int32_t ModuleFileUtility::PauseGvfFile(bool pause)
{
    if (writing_ && writer_ != nullptr)
        writer_->Pause(pause);
    return 0;
}

int32_t ModuleFileUtility::CloseGvfFile()
{
    if (reading_) {
        DeleteContainer(audioReader_);
        DeleteContainer(videoReader_);
    }
    if (writing_)
        DeleteContainer(writer_);
    return 0;
}

const char* ModuleFileUtility::FileName() const
{
    return writer_ != nullptr ? writer_->FileName() : nullptr;
}

int32_t ModuleFileUtility::InitRtmpReading(const char* url, bool videoOnly, bool /*loop*/,
                                           FileFormats format)
{
    if (url == nullptr || (format != kFormatRtmp && format != kFormatRtmpAudio))
        return -1;
    videoFrames_ = 0xFFFFFFFFu;
    std::memset(&videoCodec_, 0, sizeof videoCodec_);
    delete rtmp_.exchange(nullptr);
    RtmpStream* stream = new RtmpStream();
    if (!stream->Connect(url, false)) {
        char masked[256];
        Trace::Add(kTraceError, kTraceFile, id_, "Failed to connect`%s'",
                   RtmpStream::MaskedUrl(url, masked, sizeof masked));
        delete stream;
        return -1;
    }
    rtmp_.store(stream);
    videoOnly_ = videoOnly;
    playoutPositionMs_ = 0;
    reading_ = true;
    return 0;
}

int32_t ModuleFileUtility::ReadRtmpData(bool video, uint8_t* outData, uint32_t bufferLength,
                                        int32_t& out)
{
    RtmpStream* stream = rtmp_.load();
    if (stream == nullptr)
        return -1;
    int delta = 0;
    const int n = video ? stream->ReadVideo(outData, bufferLength, delta, playoutPositionMs_)
                        : stream->ReadAudio(outData, bufferLength, delta, playoutPositionMs_);
    out = delta;
    return n;
}

int32_t ModuleFileUtility::ReadRtmpAudioData(uint8_t* outData, uint32_t bufferLength,
                                             int32_t& out)
{
    return ReadRtmpData(false, outData, bufferLength, out);
}

int32_t ModuleFileUtility::ReadRtmpVideoData(uint8_t* outData, uint32_t bufferLength,
                                             int32_t& out)
{
    return ReadRtmpData(true, outData, bufferLength, out);
}

int32_t ModuleFileUtility::InitRtmpWriting(const char* url, const CodecInst& codec,
                                           const VideoCodec& videoCodec, bool videoOnly)
{
    if (url == nullptr)
        return -1;
    char masked[256];
    delete rtmp_.exchange(nullptr);
    RtmpStream* stream = new RtmpStream();
    if (!stream->Connect(url, true)) {
        Trace::Add(kTraceError, kTraceFile, id_, "Failed to connect`%s'",
                   RtmpStream::MaskedUrl(url, masked, sizeof masked));
        delete stream;
        return -1;
    }
    if (!stream->BeginPublishingInternal(videoCodec.width, videoCodec.height,
                                         static_cast<float>(videoCodec.maxFramerate),
                                         videoCodec.maxBitrateKbps, codec.plfreq, 16,
                                         codec.channels, uint32_t(codec.rate) / 1000)) {
        Trace::Add(kTraceError, kTraceFile, id_, "Failed to publishing %s",
                   RtmpStream::MaskedUrl(url, masked, sizeof masked));
        delete stream;
        return -1;
    }
    rtmp_.store(stream);
    codec_ = codec;
    videoOnly_ = videoOnly;
    rtmpAudioFrames_ = 0;
    rtmpVideoClock_.Reset();
    writing_ = true;
    return 0;
}

int32_t ModuleFileUtility::WriteRtmpAudioData(const EncodedAudioData& audio)
{
    if (audio.frameDurationMs == 0) {
        Trace::Add(kTraceError, kTraceFile, id_, "RTMP audio cookie len=%d", audio.payloadSize);
        return -1;
    }
    RtmpStream* stream = rtmp_.load();
    if (stream == nullptr || codec_.plfreq <= 0)
        return -1;
    const uint64_t timeMs =
        uint64_t(rtmpAudioFrames_) * uint32_t(codec_.pacsize) * 1000 / uint32_t(codec_.plfreq);
    ++rtmpAudioFrames_;
    if (!stream->SendAACPacket(audio.payloadData, audio.payloadSize, uint32_t(timeMs)))
        return -1;
    return audio.payloadSize;
}

int32_t ModuleFileUtility::WriteRtmpVideoData(const EncodedVideoData& video)
{
    RtmpStream* stream = rtmp_.load();
    if (stream == nullptr)
        return -1;
    const uint32_t timeMs = rtmpVideoClock_.ToMs(video.timeStamp);
    const RTPFragmentationHeader& f = video.fragmentation;
    for (uint16_t i = 0; i < f.fragmentationVectorSize; ++i) {
        const uint64_t offset = f.fragmentationOffset[i];
        const uint32_t length = f.fragmentationLength[i];
        // Each unit carries a 4-byte start code, which the stream does not take.
        if (length < 4 || offset + length > video.payloadSize)
            return -1;
        const bool last = i + 1 == f.fragmentationVectorSize;
        if (!stream->SendAVCPacket(video.payload + offset + 4, length - 4, timeMs, last))
            return -1;
    }
    return static_cast<int32_t>(video.payloadSize);
}

bool ModuleFileUtility::CloseRtmpUrl()
{
    RtmpStream* stream = rtmp_.exchange(nullptr);
    if (stream == nullptr)
        return false;
    const bool closed = stream->Close();
    delete stream;
    return closed;
}

void ModuleFileUtility::ForceStop()
{
    if (RtmpStream* stream = rtmp_.load())
        stream->Stop();
}

int32_t ModuleFileUtility::VideoCodecInst(VideoCodec& codec, uint32_t& keyFrameInterval,
                                          uint32_t& frameCount)
{
    if (!reading_) {
        Trace::Add(kTraceError, kTraceFile, id_, "CodecInst: not currently reading audio file!");
        return -1;
    }
    RtmpStream* stream = rtmp_.load();
    if (videoCodec_.payloadName[0] == '\0' && stream != nullptr) {
        if (!stream->BeginPlayingInternal(codec_, &videoCodec_)) {
            Trace::Add(kTraceError, kTraceFile, id_, "Failed to BeginPlayingInternal");
            return -1;
        }
    }
    codec = videoCodec_;
    keyFrameInterval = keyFrameInterval_;
    frameCount = videoFrames_;
    return 0;
}

} // namespace ruvedor
