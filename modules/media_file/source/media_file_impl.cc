/*
 * Plays and records files, caller-supplied streams and RTMP URLs by routing data, according to the
 * format, through one utility object that lives as long as the session. A start call checks its
 * arguments, opens or borrows a stream, lets the utility set itself up and then commits the
 * session state. Data calls need such a session and count position or duration as they go; stop
 * calls finish and release it. An object plays or records, not both. stateLock_ guards the
 * session, callbackLock_ the callback and utilityLock_ the utility's lifetime; where they nest
 * here, stateLock_ is taken first.
 */
#include "modules/media_file/source/media_file_impl.h"

#include <cstdio>
#include <cstring>
#include <memory>

#include "modules/media_file/source/media_file_utility.h"
#include "modules/media_file/source/rtmp_stream.h"
#include "modules/utility/interface/video_coder.h"
#include "system_wrappers/interface/critical_section_wrapper.h"
#include "system_wrappers/interface/file_wrapper.h"
#include "system_wrappers/interface/trace.h"

namespace ruvedor {

namespace {

bool IsContainer(int32_t format)
{
    return format == kFormatAvi || format == kFormatMp4;
}

bool IsRtmp(int32_t format)
{
    return format == kFormatRtmp || format == kFormatRtmpAudio;
}

bool IsRawPcm(int32_t format)
{
    return format == kFormatPcm16kHz || format == kFormatPcm8kHz || format == kFormatPcm32kHz;
}

// Logs its own error, so callers that get false add no message of their own.
bool ValidRawFrequency(int32_t id, const CodecInst& codec)
{
    if (codec.plfreq == 8000 || codec.plfreq == 16000 || codec.plfreq == 32000)
        return true;
    Trace::Add(kTraceError, kTraceFile, id, "Frequency should be 8000, 16000 or 32000 (Hz)");
    return false;
}

} // namespace

MediaFile* MediaFile::CreateMediaFile(int32_t id)
{
    Trace::Add(kTraceMemory, kTraceFile, id, "Created");
    return new MediaFileImpl(id);
}

void MediaFile::DestroyMediaFile(MediaFile* mediaFile)
{
    delete mediaFile;
}

MediaFileImpl::MediaFileImpl(int32_t id)
    : id_(id),
      stateLock_(CriticalSectionWrapper::CreateCriticalSection()),
      callbackLock_(CriticalSectionWrapper::CreateCriticalSection())
{
    // A payload type of -1 together with an empty name means "codec not known yet"; codec_info
    // tests for that pair.
    codec_.pltype = -1;
}

MediaFileImpl::~MediaFileImpl()
{
    Trace::Add(kTraceMemory, kTraceFile, id_, "~MediaFileImpl()");
    {
        // StopPlaying and StopRecording take stateLock_ again on this thread, so it has to be a
        // re-entrant lock. The inner block releases it before the lock object itself is deleted
        // below.
        CriticalSectionScoped lock(stateLock_);
        if (playing_)
            StopPlaying();
        if (recording_)
            StopRecording();
        // Both calls do nothing harmful after a stop; they matter when neither flag was set but a
        // utility or stream is still held.
        DeleteUtility();
        ReleaseOwnedStream();
    }
    delete stateLock_;
    delete callbackLock_;
}

int32_t MediaFileImpl::ChangeUniqueId(int32_t id)
{
    id_ = id;
    return 0;
}

int32_t MediaFileImpl::TimeUntilNextProcess()
{
    Trace::Add(kTraceWarning, kTraceFile, id_,
               "TimeUntilNextProcess: This method is not used by MediaFile class.");
    return -1;
}

int32_t MediaFileImpl::Process()
{
    Trace::Add(kTraceWarning, kTraceFile, id_,
               "Process: This method is not used by MediaFile class.");
    return -1;
}

void MediaFileImpl::DeleteUtility()
{
    // The seek calls hold this same lock without stateLock_, so a seek either finishes before the
    // delete or finds a null pointer. It is a plain std::mutex: a caller that already holds it
    // would deadlock here.
    std::lock_guard<std::mutex> guard(utilityLock_);
    delete utility_;
    utility_ = nullptr;
}

// Creates the utility for a new session. The caller must hold stateLock_ and keep it until
// playing_ or recording_ is set, or two starts could both pass the test. A start refused because a
// session is active leaves that session running.
bool MediaFileImpl::NewUtility(bool recording)
{
    if (playing_ || recording_) {
        Trace::Add(kTraceError, kTraceFile, id_,
                   recording ? "StartRecording called, but already recording or playing file %s!"
                             : "StartPlaying called, but already playing or recording file %s",
                   fileName_[0] != '\0' ? fileName_ : "(name not set)");
        return false;
    }
    if (utility_ != nullptr) {
        Trace::Add(kTraceError, kTraceFile, id_,
                   recording ? "StartRecording called, but fileUtilityObj already exists!"
                             : "StartPlaying called, but FileUtilityObj already exists!");
        if (recording)
            StopRecording();
        else
            StopPlaying();
        return false;
    }
    splitIndex_ = 0;
    // Taken this late because the stop calls above lock utilityLock_ themselves on their way
    // through DeleteUtility. The lock makes the new pointer visible to seeks, which do not take
    // stateLock_.
    std::lock_guard<std::mutex> guard(utilityLock_);
    utility_ = new ModuleFileUtility(id_);
    return true;
}

// Closes and deletes the stream only if AdoptStream took it over. A stream passed in by the caller
// is never marked as owned, so it stays open and remains the caller's to destroy.
void MediaFileImpl::ReleaseOwnedStream()
{
    if (ownsStream_ && ownedStream_ != nullptr) {
        ownedStream_->CloseFile();
        delete ownedStream_;
    }
    ownedStream_ = nullptr;
    ownsStream_ = false;
}

void MediaFileImpl::ClearCodec()
{
    codec_.pltype = -1;
    codec_.plname[0] = '\0';
}

// Names longer than the buffer are cut, and null is stored as an empty name. A stop does not clear
// it, so the callbacks that report the end of a session can still pass the name.
void MediaFileImpl::StoreFileName(const char* fileName)
{
    std::snprintf(fileName_, sizeof fileName_, "%s", fileName != nullptr ? fileName : "");
}

// Recording drops the callback after the report, so a recording's end is told once; a new
// recording needs the callback registered again. Playing keeps it.
void MediaFileImpl::ReportEnded(int32_t status, bool recording)
{
    CriticalSectionScoped lock(callbackLock_);
    if (callback_ == nullptr)
        return;
    if (recording) {
        callback_->RecordFileEnded(id_, fileName_, status);
        callback_ = nullptr;
    } else {
        callback_->PlayFileEnded(id_, fileName_, status);
    }
}

// Checks a play range in milliseconds. Both points zero means no range, and a stop point of zero
// alone leaves the end open, so 5000 to 0 passes. 1000 to 1015 fails because 15 is less than 20,
// while 1000 to 1020 passes.
bool MediaFileImpl::ValidStartStop(uint32_t startPointMs, uint32_t stopPointMs, int32_t id)
{
    if (startPointMs == 0 && stopPointMs == 0)
        return true;
    if (stopPointMs != 0 && startPointMs >= stopPointMs) {
        Trace::Add(kTraceError, kTraceFile, id, "startPointMs must be less than stopPointMs!");
        return false;
    }
    // The test above has already ruled out a start at or past the stop, so this unsigned
    // difference cannot wrap.
    if (stopPointMs != 0 && stopPointMs - startPointMs < 20) {
        Trace::Add(kTraceError, kTraceFile, id, "minimum play duration for files is 20 ms!");
        return false;
    }
    return true;
}

// ---------------------------------------------------------------- playing

int32_t MediaFileImpl::StartPlayingAudioFile(const char* fileName, uint32_t notificationTimeMs,
                                             bool loop, FileFormats format,
                                             const CodecInst* codec, uint32_t startPointMs,
                                             uint32_t stopPointMs)
{
    return StartPlayingFile(fileName, notificationTimeMs, loop, false, format, codec,
                            startPointMs, stopPointMs);
}

int32_t MediaFileImpl::StartPlayingVideoFile(const char* fileName, bool loop, bool videoOnly,
                                             FileFormats format)
{
    return StartPlayingFile(fileName, 0, loop, videoOnly, format, nullptr, 0, 0);
}

// Returns a stream the caller must hand to AdoptStream, or null after logging. For formats opened
// by name the wrapper comes back unopened, yet it is still needed: IncomingData refuses to record
// when outStream_ is null.
FileWrapper* MediaFileImpl::OpenNamed(const char* fileName, FileFormats format, bool forReading,
                                      bool loop)
{
    FileWrapper* stream = FileWrapper::Create();
    if (stream == nullptr) {
        Trace::Add(kTraceError, kTraceFile, id_,
                   forReading ? "Failed to allocate input stream for file %s"
                              : "Failed to allocate memory for output stream",
                   fileName);
        return nullptr;
    }
    // Containers and URLs are opened by the utility, by name.
    if (!FileFormatIn(kFileFormatsByNameMask, format) &&
        stream->OpenFile(fileName, forReading, loop) != 0) {
        delete stream;
        Trace::Add(kTraceError, kTraceFile, id_,
                   forReading ? "Could not open input file %s"
                              : "Could not open output file '%s' for writing!",
                   fileName);
        return nullptr;
    }
    return stream;
}

// Settles who owns the stream once the start has been tried. On failure the stream is closed if
// OpenNamed opened it, then deleted; on success it belongs to this object until
// ReleaseOwnedStream.
int32_t MediaFileImpl::AdoptStream(FileWrapper* stream, const char* fileName, FileFormats format,
                                   int32_t started)
{
    if (started != 0) {
        if (!FileFormatIn(kFileFormatsByNameMask, format))
            stream->CloseFile();
        delete stream;
        return -1;
    }
    // Ownership is recorded after the start has succeeded. While a start is failing, its cleanup
    // therefore does not see the new stream, and the delete above is the only one.
    CriticalSectionScoped lock(stateLock_);
    ownsStream_ = true;
    ownedStream_ = stream;
    StoreFileName(fileName);
    return 0;
}

int32_t MediaFileImpl::StartPlayingFile(const char* fileName, uint32_t notificationTimeMs,
                                        bool loop, bool videoOnly, FileFormats format,
                                        const CodecInst* codec, uint32_t startPointMs,
                                        uint32_t stopPointMs)
{
    if (fileName == nullptr || fileName[0] == '\0') {
        Trace::Add(kTraceError, kTraceFile, id_, "FileName not specified!");
        return -1;
    }
    if (FileFormatIn(kFileFormatsNeedCodecMask, format) && codec == nullptr) {
        Trace::Add(kTraceError, kTraceFile, id_,
                   "Codec info required for file format specified!");
        return -1;
    }
    if (!ValidStartStop(startPointMs, stopPointMs, id_))
        return -1;
    // The notification must fit in the span played, so 1000 to 3000 with a notification at 2500 is
    // refused because 2500 exceeds 2000. A looping file or an open range has no fixed span to
    // compare with, and the test is skipped.
    if (!loop && startPointMs != 0 && stopPointMs != 0 &&
        notificationTimeMs > stopPointMs - startPointMs) {
        Trace::Add(kTraceError, kTraceFile, id_,
                   "specified notification time is longer than amount of ms that will be played");
        return -1;
    }
    FileWrapper* stream = OpenNamed(fileName, format, true, loop);
    if (stream == nullptr)
        return -1;
    // The start runs while the arguments are evaluated, before the body of AdoptStream, which then
    // receives its result as the last argument.
    return AdoptStream(stream, fileName, format,
                       StartPlayingStream(stream, fileName, loop, videoOnly, notificationTimeMs,
                                          format, codec, startPointMs, stopPointMs));
}

int32_t MediaFileImpl::StartPlayingAudioStream(InStream& stream, uint32_t notificationTimeMs,
                                               FileFormats format, const CodecInst* codec,
                                               uint32_t startPointMs, uint32_t stopPointMs)
{
    return StartPlayingStream(&stream, nullptr, false, false, notificationTimeMs, format, codec,
                              startPointMs, stopPointMs);
}

// Sets up reading for the format and commits the playing state only if that worked. Container and
// RTMP formats are opened from fileName and ignore the stream; the others read from the stream and
// ignore the name. Runs under stateLock_ from the first check to the last assignment.
int32_t MediaFileImpl::StartPlayingStream(InStream* stream, const char* fileName, bool loop,
                                          bool videoOnly, uint32_t notificationTimeMs,
                                          FileFormats format, const CodecInst* codec,
                                          uint32_t startPointMs, uint32_t stopPointMs)
{
    CriticalSectionScoped lock(stateLock_);
    // Repeated from StartPlayingFile because StartPlayingAudioStream comes here directly. The
    // cases below that dereference codec have no null test of their own, so their formats must be
    // in the mask.
    if (FileFormatIn(kFileFormatsNeedCodecMask, format) && codec == nullptr) {
        Trace::Add(kTraceError, kTraceFile, id_,
                   "Codec info required for file format specified!");
        return -1;
    }
    if (!ValidStartStop(startPointMs, stopPointMs, id_))
        return -1;
    if (!NewUtility(false))
        return -1;
    ModuleFileUtility& u = *utility_;
    // Starts as failed, so an unknown format or a refused frequency ends in the cleanup below
    // without setting it.
    int32_t result = -1;
    const char* failure = nullptr;
    // Declared outside the switch because failure may still point to it when the message is logged
    // after the switch.
    char text[320];
    switch (format) {
    case kFormatWav:
        result = u.InitWavReading(*stream, startPointMs, stopPointMs);
        failure = "Not a valid WAV file!";
        break;
    case kFormatCompressed:
        result = u.InitCompressedReading(*stream, startPointMs, stopPointMs);
        failure = "Not a valid Compressed file!";
        break;
    case kFormatAvi:
    case kFormatMp4:
        result = u.InitGvfReading(fileName, videoOnly, loop, format);
        // Containers describe their own audio, so the codec is taken over at once. For the other
        // formats codec_info fetches it from the utility when first asked.
        if (result == 0)
            u.codec_info(codec_);
        failure = "Not a valid AVI file!";
        break;
    case kFormatPreEncoded:
        result = u.InitPreEncodedReading(*stream, *codec);
        failure = "Not a valid PreEncoded file!";
        break;
    case kFormatAac:
        result = u.InitAACReading(*stream, startPointMs, stopPointMs);
        failure = "Not a valid aac file!";
        break;
    case kFormatPcm16kHz:
    case kFormatPcm8kHz:
    case kFormatPcm32kHz:
        // An empty message suppresses the generic error below, since the frequency check has
        // already logged the precise one.
        if (!ValidRawFrequency(id_, *codec)) {
            failure = "";
            break;
        }
        result = u.InitPCMReading(*stream, startPointMs, stopPointMs, uint32_t(codec->plfreq));
        failure = "Not a valid raw 8 or 16 KHz PCM file!";
        break;
    case kFormatRtmp:
    case kFormatRtmpAudio: {
        result = u.InitRtmpReading(fileName, videoOnly, loop, format);
        char masked[256];
        // The URL is logged in the form MaskedUrl returns, never as given. The text is copied here
        // because the masked buffer ends with this case.
        std::snprintf(text, sizeof text, "Failed to initialize rtmp url %s!",
                      RtmpStream::MaskedUrl(fileName, masked, sizeof masked));
        failure = text;
        break;
    }
    default:
        failure = "";
        break;
    }
    if (result != 0) {
        if (failure != nullptr && failure[0] != '\0')
            Trace::Add(kTraceError, kTraceFile, id_, "%s", failure);
        // playing_ is still false, so this logs a warning and returns -1, which is ignored; it is
        // called to delete the new utility and clear the codec.
        StopPlaying();
        return -1;
    }
    format_ = format;
    playing_ = true;
    // Playing may begin at an offset, so the rate window starts at the same position. Otherwise a
    // start at 60000 ms would count as a minute of elapsed time in the first rate.
    playoutPositionMs_ = u.PlayoutPositionMs();
    rateWindowStartMs_ = playoutPositionMs_;
    bytesPlayed_ = 0;
    rateWindowBytes_ = 0;
    inStream_ = stream;
    notificationMs_ = notificationTimeMs;
    return 0;
}

int32_t MediaFileImpl::PlayoutAudioData(int8_t* audioBuffer, uint32_t& dataLengthInBytes,
                                        uint32_t& samples)
{
    int32_t duration = 0;
    return PlayoutData(audioBuffer, dataLengthInBytes, false, samples, duration);
}

int32_t MediaFileImpl::PlayoutAVIVideoData(int8_t* videoBuffer, uint32_t& dataLengthInBytes,
                                           int32_t& durationMs)
{
    uint32_t samples = 0;
    return PlayoutData(videoBuffer, dataLengthInBytes, true, samples, durationMs);
}

// Reads one block for either kind of data. dataLengthInBytes brings in the room in the buffer and
// returns the bytes read; it is zeroed first, so it is zero on every failure. The end of the data
// is not an error: the call returns 0 with length 0, and the callback is told. State changes
// happen under stateLock_ and callbacks after it is released.
int32_t MediaFileImpl::PlayoutData(int8_t* buffer, uint32_t& dataLengthInBytes, bool video,
                                   uint32_t& samples, int32_t& durationMs)
{
    const uint32_t room = dataLengthInBytes;
    dataLengthInBytes = 0;
    if (buffer == nullptr || room == 0) {
        Trace::Add(kTraceError, kTraceFile, id_, "Buffer pointer or length is NULL!");
        return -1;
    }
    uint8_t* out = reinterpret_cast<uint8_t*>(buffer);
    int32_t n = -1;
    int32_t format = -1;
    bool notify = false;
    bool begin = false;
    uint32_t position = 0;
    {
        CriticalSectionScoped lock(stateLock_);
        if (!playing_) {
            Trace::Add(kTraceWarning, kTraceFile, id_, "Not currently playing!");
            return -1;
        }
        if (utility_ == nullptr) {
            Trace::Add(kTraceError, kTraceFile, id_, "Playing, but no FileUtility object!");
            StopPlaying();
            return -1;
        }
        ModuleFileUtility& u = *utility_;
        // Copied because the callback section runs without stateLock_, when another thread may
        // already have started a different format.
        format = format_;
        switch (format_) {
        case kFormatWav:
            n = u.ReadWavDataAsMono(*inStream_, out, room);
            break;
        case kFormatCompressed:
            n = u.ReadCompressedData(*inStream_, out, room);
            break;
        case kFormatAvi:
        case kFormatMp4:
            if (video) {
                durationMs = 0;
                n = u.ReadGvfVideoData(out, room, durationMs);
            } else {
                samples = 0;
                n = u.ReadGvfAudioData(out, room, samples);
            }
            break;
        case kFormatPreEncoded:
            n = u.ReadPreEncodedData(*inStream_, out, room);
            // A successful pre-encoded read leaves here, so it moves neither position nor byte
            // count and raises no begin or progress callback. An empty or failed read goes on to
            // the common end handling.
            if (n > 0) {
                dataLengthInBytes = uint32_t(n);
                return 0;
            }
            break;
        case kFormatAac:
            n = u.ReadAACData(*inStream_, out, room);
            break;
        case kFormatPcm16kHz:
        case kFormatPcm8kHz:
        case kFormatPcm32kHz:
            n = u.ReadPCMData(*inStream_, out, room);
            break;
        case kFormatRtmp:
        case kFormatRtmpAudio: {
            // The RTMP readers return one extra number: a duration for video, a sample count for
            // audio. It is passed on to whichever output the caller asked for.
            int32_t value = 0;
            n = video ? u.ReadRtmpVideoData(out, room, value)
                      : u.ReadRtmpAudioData(out, room, value);
            if (video)
                durationMs = value;
            else
                samples = uint32_t(value);
            break;
        }
        default:
            break;
        }
        if (n > 0)
            dataLengthInBytes = uint32_t(n);
        if (n < 1) {
            // One empty read does not end these sessions: a container may still hold data of its
            // other stream or be rewound by a seek, and a live source may just be dry. The caller
            // has to call StopPlaying. Formats outside this test, RTMP audio included, stop at
            // once.
            const bool keepPlaying = IsContainer(format_) || format_ == kFormatRtmp;
            // This deletes the utility that u refers to, so u must not be used after it.
            if (!keepPlaying)
                StopPlaying();
        } else {
            // Tested before the count grows, so it is true for the first block that delivers data
            // and for no later one in the session.
            begin = bytesPlayed_ == 0;
            bytesPlayed_ += uint64_t(n);
            playoutPositionMs_ = u.PlayoutPositionMs();
            position = playoutPositionMs_;
            // Clearing the time makes the notification fire once. Zero also means that none was
            // asked for.
            if (notificationMs_ != 0 && playoutPositionMs_ >= notificationMs_) {
                notificationMs_ = 0;
                notify = true;
            }
            if (format_ == kFormatRtmp && video) {
                rateWindowBytes_ += uint64_t(n);
                // Bytes times 8 over milliseconds gives kilobits per second: 250000 bytes in 2001
                // ms log 999. The strict comparison also keeps the divisor above zero.
                if (playoutPositionMs_ > rateWindowStartMs_ + 2000) {
                    Trace::Add(kTraceStateInfo, kTraceFile, id_, "Playing kpbs:%d",
                               int(rateWindowBytes_ * 8 / (playoutPositionMs_ - rateWindowStartMs_)));
                    rateWindowStartMs_ = playoutPositionMs_;
                    rateWindowBytes_ = 0;
                }
            }
        }
    }
    // stateLock_ is free by now, so a slow callback does not hold up other threads that need the
    // session. callbackLock_ stays held during the calls, which keeps the callback from being
    // replaced in the middle of one.
    CriticalSectionScoped lock(callbackLock_);
    if (callback_ == nullptr)
        return 0;
    if (n < 1) {
        // A live RTMP source ends on a failed read or a dry audio read only.
        if (format != kFormatRtmp || n < 0 || !video)
            callback_->PlayFileEnded(id_, fileName_, 0);
        return 0;
    }
    if (notify)
        callback_->PlayNotification(id_, fileName_, position);
    if (begin)
        callback_->PlayFileBegin(id_, fileName_);
    return 0;
}

// Reads WAV data split into left and right buffers. It shares position and notification with
// PlayoutData but leaves the byte count alone, so it gives no begin callback.
int32_t MediaFileImpl::PlayoutStereoData(int8_t* audioBufferLeft, int8_t* audioBufferRight,
                                         uint32_t& dataLengthInBytes)
{
    const uint32_t room = dataLengthInBytes;
    dataLengthInBytes = 0;
    if (audioBufferLeft == nullptr || audioBufferRight == nullptr || room == 0) {
        Trace::Add(kTraceError, kTraceFile, id_, "A buffer pointer or the length is NULL!");
        return -1;
    }
    bool ended = false;
    bool notify = false;
    uint32_t position = 0;
    {
        CriticalSectionScoped lock(stateLock_);
        if (!playing_ || codec_.channels != 2) {
            Trace::Add(kTraceError, kTraceFile, id_, "Not currently playing stereo!");
            return -1;
        }
        if (utility_ == nullptr) {
            Trace::Add(kTraceError, kTraceFile, id_,
                       "Playing stereo, but the FileUtility objects is NULL!");
            StopPlaying();
            return -1;
        }
        // Another format cannot be split into channels here. The session is ended and reported as
        // finished, and the call still returns 0 with length 0.
        if (format_ != kFormatWav) {
            Trace::Add(kTraceError, kTraceFile, id_,
                       "Trying to read non-WAV as stereo audio (not supported)");
            StopPlaying();
            ended = true;
        } else {
            const int32_t n = utility_->ReadWavDataAsStereo(
                *inStream_, reinterpret_cast<uint8_t*>(audioBufferLeft),
                reinterpret_cast<uint8_t*>(audioBufferRight), room);
            if (n <= 0) {
                StopPlaying();
                ended = true;
            } else {
                dataLengthInBytes = uint32_t(n);
                playoutPositionMs_ = utility_->PlayoutPositionMs();
                position = playoutPositionMs_;
                if (notificationMs_ != 0 && playoutPositionMs_ >= notificationMs_) {
                    notificationMs_ = 0;
                    notify = true;
                }
            }
        }
    }
    CriticalSectionScoped lock(callbackLock_);
    if (callback_ != nullptr) {
        if (notify)
            callback_->PlayNotification(id_, fileName_, position);
        if (ended)
            callback_->PlayFileEnded(id_, fileName_, 0);
    }
    return 0;
}

int32_t MediaFileImpl::SeekAvi(uint32_t positionMs, int32_t& frameIndex)
{
    // Deliberately without the state lock: a player seeks while its reader waits.
    std::lock_guard<std::mutex> guard(utilityLock_);
    // Holding utilityLock_ keeps the utility alive for the whole seek, as DeleteUtility needs the
    // same lock. With no session the result is -1.
    return utility_ != nullptr ? utility_->SeekGvf(positionMs, frameIndex) : -1;
}

int32_t MediaFileImpl::SeekAviAudio(uint32_t positionMs)
{
    std::lock_guard<std::mutex> guard(utilityLock_);
    return utility_ != nullptr ? utility_->SeekGvfAudio(positionMs) : -1;
}

// Works in two steps: first the utility is told to stop without stateLock_, so that a blocked read
// can return and let go of it, then everything is torn down under it. Reversing them would wait
// for the very read that has to be interrupted.
int32_t MediaFileImpl::StopPlaying()
{
    {
        // Interrupts a read blocked in the network, which holds the state lock.
        std::lock_guard<std::mutex> guard(utilityLock_);
        if (utility_ != nullptr)
            utility_->ForceStop();
    }
    // utilityLock_ was released with the block above, and must be, since DeleteUtility locks it
    // again.
    CriticalSectionScoped lock(stateLock_);
    DeleteUtility();
    ReleaseOwnedStream();
    inStream_ = nullptr;
    ClearCodec();
    // The teardown above runs whether or not playing had begun, because failed starts rely on it.
    // The result only tells whether a session was active.
    const bool wasPlaying = playing_;
    playing_ = false;
    if (!wasPlaying) {
        Trace::Add(kTraceWarning, kTraceFile, id_, "playing is not active!");
        return -1;
    }
    return 0;
}

bool MediaFileImpl::IsPlaying()
{
    CriticalSectionScoped lock(stateLock_);
    return playing_;
}

int32_t MediaFileImpl::PlayoutPositionMs(uint32_t& positionMs) const
{
    CriticalSectionScoped lock(stateLock_);
    positionMs = playing_ ? playoutPositionMs_ : 0;
    return playing_ ? 0 : -1;
}

// -------------------------------------------------------------- recording

int32_t MediaFileImpl::StartRecordingAudioFile(const char* fileName, FileFormats format,
                                               const CodecInst& codec,
                                               uint32_t notificationTimeMs,
                                               uint32_t maxSizeBytes)
{
    // The zeroed video codec fills the common signature for audio-only recording.
    VideoCodec none{};
    return StartRecordingFile(fileName, format, codec, none, notificationTimeMs, maxSizeBytes,
                              false, false);
}

int32_t MediaFileImpl::StartRecordingVideoFile(const char* fileName, FileFormats format,
                                               const CodecInst& codec,
                                               const VideoCodec& videoCodec, bool videoOnly,
                                               bool externalTimestamps)
{
    return StartRecordingFile(fileName, format, codec, videoCodec, 0, 0, videoOnly,
                              externalTimestamps);
}

int32_t MediaFileImpl::StartRecordingFile(const char* fileName, FileFormats format,
                                          const CodecInst& codec, const VideoCodec& videoCodec,
                                          uint32_t notificationTimeMs, uint32_t maxSizeBytes,
                                          bool videoOnly, bool externalTimestamps)
{
    if (fileName == nullptr || fileName[0] == '\0') {
        Trace::Add(kTraceError, kTraceFile, id_, "FileName not specified!");
        return -1;
    }
    FileWrapper* stream = OpenNamed(fileName, format, false, false);
    if (stream == nullptr)
        return -1;
    // The limit is set before the start, so it already holds when the start writes its first bytes
    // to the stream.
    if (maxSizeBytes != 0)
        stream->SetMaxFileSize(maxSizeBytes);
    return AdoptStream(stream, fileName, format,
                       StartRecordingStream(stream, fileName, format, codec, videoCodec,
                                            notificationTimeMs, videoOnly, externalTimestamps));
}

int32_t MediaFileImpl::StartRecordingAudioStream(OutStream& stream, FileFormats format,
                                                 const CodecInst& codec,
                                                 uint32_t notificationTimeMs)
{
    VideoCodec none{};
    return StartRecordingStream(&stream, nullptr, format, codec, none, notificationTimeMs, false,
                                false);
}

// Sets up writing for the format and commits the recording state only on success. Container and
// RTMP formats write to fileName, the others to the stream.
int32_t MediaFileImpl::StartRecordingStream(OutStream* stream, const char* fileName,
                                            FileFormats format, const CodecInst& codec,
                                            const VideoCodec& videoCodec,
                                            uint32_t notificationTimeMs, bool videoOnly,
                                            bool externalTimestamps)
{
    CriticalSectionScoped lock(stateLock_);
    if (!NewUtility(true))
        return -1;
    ModuleFileUtility& u = *utility_;
    // Worked on as a copy, so codec_ is left alone if the start fails. Containers replace it with
    // the codec the utility reports.
    CodecInst stored = codec;
    int32_t result = -1;
    switch (format) {
    case kFormatWav:
        if ((result = u.InitWavWriting(*stream, codec)) != 0)
            Trace::Add(kTraceError, kTraceFile, id_, "Failed to initialize WAV file!");
        break;
    case kFormatCompressed:
        if ((result = u.InitCompressedWriting(*stream, codec)) != 0)
            Trace::Add(kTraceError, kTraceFile, id_, "Failed to initialize Compressed file!");
        break;
    case kFormatAvi:
    case kFormatMp4: {
        // These values go to the utility unchanged when no callback is registered, so a callback
        // that wants to set them has to be in place before the start. It is called with stateLock_
        // and callbackLock_ both held.
        int32_t keyFrameIntervalSec = 0, maxFileSizeKB = 0, flushIntervalSec = 0;
        int32_t splitIntervalMs = 0;
        bool scrambleBytes = false, appendDigest = false;
        {
            CriticalSectionScoped cb(callbackLock_);
            if (callback_ != nullptr)
                callback_->RecordAttributes(id_, keyFrameIntervalSec, maxFileSizeKB,
                                            flushIntervalSec, splitIntervalMs, scrambleBytes,
                                            appendDigest);
        }
        result = u.InitGvfWriting(fileName, codec, videoCodec, videoOnly, format,
                                  flushIntervalSec, externalTimestamps, scrambleBytes,
                                  appendDigest);
        if (result == 0)
            u.codec_info(stored);
        else
            Trace::Add(kTraceError, kTraceFile, id_, "Failed to initialize generic video file %d!",
                       int(format));
        break;
    }
    case kFormatPreEncoded:
        if ((result = u.InitPreEncodedWriting(*stream, codec)) != 0)
            Trace::Add(kTraceError, kTraceFile, id_, "Failed to initialize Pre-Encoded file!");
        break;
    case kFormatPcm16kHz:
    case kFormatPcm8kHz:
    case kFormatPcm32kHz:
        // Leaves result at -1, which leads to the cleanup below; the error is already logged.
        if (!ValidRawFrequency(id_, codec))
            break;
        if ((result = u.InitPCMWriting(*stream, uint32_t(codec.plfreq))) != 0)
            Trace::Add(kTraceError, kTraceFile, id_, "Failed to initialize 8 or 16KHz PCM file!");
        break;
    case kFormatRtmp:
    case kFormatRtmpAudio:
        if ((result = u.InitRtmpWriting(fileName, codec, videoCodec, videoOnly)) != 0) {
            char masked[256];
            Trace::Add(kTraceError, kTraceFile, id_, "Failed to initialize rtmp url %s!",
                       RtmpStream::MaskedUrl(fileName, masked, sizeof masked));
        }
        break;
    default:
        Trace::Add(kTraceError, kTraceFile, id_, "Invalid file format %d specified!", int(format));
        break;
    }
    if (result != 0) {
        // StopRecording would return early here because recording_ is not yet set, so the utility
        // is deleted directly. The stream is left to AdoptStream or the caller.
        DeleteUtility();
        return -1;
    }
    format_ = format;
    codec_ = stored;
    recording_ = true;
    // An error from an earlier recording must not hide a publish failure of this one; see
    // StopRecording.
    writeError_ = false;
    outStream_ = stream;
    notificationMs_ = notificationTimeMs;
    recordDurationMs_ = 0;
    rateWindowStartMs_ = 0;
    rateWindowBytes_ = 0;
    return 0;
}

int32_t MediaFileImpl::IncomingAudioData(const EncodedAudioData& audio)
{
    return IncomingData(&audio, nullptr);
}

int32_t MediaFileImpl::IncomingAudioCookie(const uint8_t* data, uint32_t length, int64_t timeMs)
{
    // The record is large; it lives on the heap rather than the caller's stack.
    std::unique_ptr<EncodedAudioData> cookie(new EncodedAudioData());
    // The result can be ignored: a refused cookie leaves the size at zero, and IncomingData turns
    // that into -1.
    cookie->SetPayload(data, length);
    // A zero duration is what marks the record as configuration data when a container is written,
    // so ordinary audio frames need a duration above zero.
    cookie->frameDurationMs = 0;
    cookie->timeMs = timeMs;
    return IncomingData(cookie.get(), nullptr);
}

int32_t MediaFileImpl::IncomingAVIVideoData(const EncodedVideoData& video)
{
    return IncomingData(nullptr, &video);
}

// Common path for recorded data. The callers pass one record and null for the other, and the
// choice of writer depends on which is set. After the write it advances the duration, raises the
// notification and, if fewer bytes were written than given, ends the recording and returns -1.
int32_t MediaFileImpl::IncomingData(const EncodedAudioData* audio, const EncodedVideoData* video)
{
    if (audio == nullptr && video == nullptr) {
        Trace::Add(kTraceError, kTraceFile, id_, "audioData  or videoData is NULL!");
        return -1;
    }
    const uint8_t* data = audio != nullptr ? audio->payloadData : video->payload;
    const uint32_t size = audio != nullptr ? audio->payloadSize : video->payloadSize;
    if (size == 0 || data == nullptr) {
        Trace::Add(kTraceError, kTraceFile, id_, "Buffer pointer or length is NULL!");
        return -1;
    }
    bool notify = false;
    bool shortWrite = false;
    uint32_t duration = 0;
    {
        CriticalSectionScoped lock(stateLock_);
        if (!recording_) {
            Trace::Add(kTraceWarning, kTraceFile, id_, "Not currently recording!");
            return -1;
        }
        if (outStream_ == nullptr) {
            Trace::Add(kTraceError, kTraceFile, id_,
                       "Recording is active, but output stream is NULL!");
            return -1;
        }
        // A format without a case below keeps -1 and is handled as a failed write.
        int32_t written = -1;
        if (utility_ == nullptr) {
            written = outStream_->Write(data, int(size)) ? int32_t(size) : -1;
        } else {
            ModuleFileUtility& u = *utility_;
            switch (format_) {
            case kFormatWav:
                written = u.WriteWavData(*outStream_, data, size);
                break;
            case kFormatCompressed:
                written = u.WriteCompressedData(*outStream_, data, size);
                break;
            case kFormatAvi:
            case kFormatMp4:
                // Video time stamps count at 90 kHz, so dividing by 90 gives milliseconds: 180000
                // becomes 2000. Audio already carries its time in milliseconds.
                written = video != nullptr
                              ? u.WriteGvfVideoData(data, size, video->frameType == kVideoFrameKey,
                                                    int64_t(video->timeStamp / 90))
                              : u.WriteGvfAudioData(data, size, audio->timeMs,
                                                    audio->frameDurationMs == 0);
                break;
            case kFormatPreEncoded:
                written = u.WritePreEncodedData(*outStream_, data, size);
                break;
            case kFormatPcm16kHz:
            case kFormatPcm8kHz:
            case kFormatPcm32kHz:
                written = u.WritePCMData(*outStream_, data, size);
                break;
            case kFormatRtmp:
            case kFormatRtmpAudio:
                written = video != nullptr ? u.WriteRtmpVideoData(*video)
                                           : u.WriteRtmpAudioData(*audio);
                break;
            default:
                break;
            }
        }
        // Audio alone drives the recorded duration; a video-only recording stays at 0. The
        // frequency test keeps the divisor below from being zero.
        if (audio != nullptr && written > 0 && codec_.plfreq >= 1000) {
            uint32_t samples = uint32_t(codec_.pacsize);
            // Blocks of 16-bit PCM can have any length, so samples are counted from the bytes, two
            // for each. Other codecs are taken to bring one packet of pacsize samples per call.
            if ((format_ == kFormatWav && std::strncmp(codec_.plname, "L16", 3) == 0) ||
                IsRawPcm(format_))
                samples = uint32_t(written) / 2;
            // At 8000 Hz a packet of 160 samples adds 160 / 8 = 20 ms. Integer division drops
            // fractions: 1024 samples at 44100 Hz add 1024 / 44 = 23 ms.
            recordDurationMs_ += samples / (uint32_t(codec_.plfreq) / 1000);
        }
        if (notificationMs_ != 0 && recordDurationMs_ >= notificationMs_) {
            notificationMs_ = 0;
            notify = true;
            duration = recordDurationMs_;
        }
        if (written < int32_t(size)) {
            Trace::Add(kTraceWarning, kTraceFile, id_, "Failed to write all requested bytes! %d < %u",
                       written, size);
            // Set before StopRecording, which would otherwise report a failing RTMP close and drop
            // the callback, leaving none for the short-write report below.
            writeError_ = true;
            shortWrite = true;
            StopRecording();
        } else if (format_ == kFormatRtmp) {
            // The rate is measured against the recorded audio duration, not a clock: 375000 bytes
            // over 3001 ms log 999 kilobits per second.
            rateWindowBytes_ += uint64_t(written);
            if (recordDurationMs_ > rateWindowStartMs_ + 3000) {
                Trace::Add(kTraceStateInfo, kTraceFile, id_, "Recording kpbs:%d",
                           int(rateWindowBytes_ * 8 / (recordDurationMs_ - rateWindowStartMs_)));
                rateWindowStartMs_ = recordDurationMs_;
                rateWindowBytes_ = 0;
            }
        }
    }
    // Has to come before the end report, which drops the callback.
    if (notify) {
        CriticalSectionScoped lock(callbackLock_);
        if (callback_ != nullptr)
            callback_->RecordNotification(id_, fileName_, duration);
    }
    if (shortWrite) {
        // Reported after stateLock_ is released; fileName_ still holds the name although the
        // recording has stopped.
        ReportEnded(kFileStatusWriteShort, true);
        return -1;
    }
    return 0;
}

// Continues a container recording in a new file. The callback is asked twice with the same index:
// first with a null closed name, to fill in the next file's name, then with both names once the
// switch is done. The data calls wait on stateLock_ meanwhile, so no frame falls between the two
// files.
int32_t MediaFileImpl::SplitRecordingFile()
{
    CriticalSectionScoped lock(stateLock_);
    if (utility_ == nullptr || ModuleFileCallback() == nullptr)
        return -1;
    if (!recording_) {
        Trace::Add(kTraceError, kTraceFile, id_, "recording is not active!");
        return -1;
    }
    if (!IsContainer(format_) || utility_->FileName() == nullptr)
        return -1;
    // Copied before the split, because afterwards the utility's file name is that of the new file.
    char closed[FileCallback::kSplitFileNameRoom];
    std::snprintf(closed, sizeof closed, "%s", utility_->FileName());
    char next[FileCallback::kSplitFileNameRoom] = {};
    int32_t index = 0;
    {
        CriticalSectionScoped cb(callbackLock_);
        // Checked again because callbackLock_ was not held since the test at the top, and the
        // callback may have been removed.
        if (callback_ == nullptr) {
            Trace::Add(kTraceError, kTraceFile, id_, "RecordSplitFile callback not found");
            return -1;
        }
        // NewUtility resets the count, so the first split of a recording has index 1.
        index = ++splitIndex_;
        callback_->RecordSplitFile(id_, index, fileName_, nullptr, next);
    }
    // Guarantees an end to the name even if the callback filled the whole buffer.
    next[sizeof next - 1] = '\0';
    // callbackLock_ is not held during the file switch. If the switch fails the recording is over,
    // since there is no file left to go on with.
    if (utility_->SplitGvfFile(next) != 0) {
        writeError_ = true;
        StopRecording();
        ReportEnded(kFileStatusSplitFailed, true);
        return -1;
    }
    CriticalSectionScoped cb(callbackLock_);
    if (callback_ != nullptr)
        callback_->RecordSplitFile(id_, index, fileName_, closed, next);
    return 0;
}

// Finishes the output in the way its format needs, then releases utility and stream. Returns -1
// without touching anything when no recording is active.
int32_t MediaFileImpl::StopRecording()
{
    CriticalSectionScoped lock(stateLock_);
    if (!recording_) {
        Trace::Add(kTraceWarning, kTraceFile, id_, "recording is not active!");
        return -1;
    }
    if (utility_ != nullptr) {
        if (format_ == kFormatWav && outStream_ != nullptr) {
            // A WAV header states the data length ahead of the data, so it can be completed only
            // now. The stream must still be open, which is why ReleaseOwnedStream comes later.
            utility_->UpdateWavHeader(*outStream_);
        } else if (IsContainer(format_)) {
            utility_->CloseGvfFile();
        } else if (IsRtmp(format_)) {
            // A failed close is reported as a publish error unless a write error already ended the
            // recording, which has its own report. Dropping the callback keeps a second end report
            // from following.
            if (!utility_->CloseRtmpUrl() && !writeError_) {
                CriticalSectionScoped cb(callbackLock_);
                if (callback_ != nullptr) {
                    callback_->RecordFileEnded(id_, fileName_, kFileStatusRtmpPublishError);
                    callback_ = nullptr;
                }
            }
        }
    }
    DeleteUtility();
    ReleaseOwnedStream();
    outStream_ = nullptr;
    recording_ = false;
    ClearCodec();
    return 0;
}

int32_t MediaFileImpl::PauseRecording(bool pause)
{
    CriticalSectionScoped lock(stateLock_);
    // Pausing has an effect on container recordings alone; in other cases the call still returns
    // 0.
    if (recording_ && utility_ != nullptr && IsContainer(format_))
        utility_->PauseGvfFile(pause);
    return 0;
}

bool MediaFileImpl::IsRecording()
{
    CriticalSectionScoped lock(stateLock_);
    return recording_;
}

int32_t MediaFileImpl::RecordDurationMs(uint32_t& durationMs)
{
    CriticalSectionScoped lock(stateLock_);
    durationMs = recording_ ? recordDurationMs_ : 0;
    return recording_ ? 0 : -1;
}

// ------------------------------------------------------------------ queries

bool MediaFileImpl::IsStereo()
{
    CriticalSectionScoped lock(stateLock_);
    return codec_.channels == 2;
}

int32_t MediaFileImpl::GvfFileDurationMs(int32_t& durationMs)
{
    CriticalSectionScoped lock(stateLock_);
    if (utility_ == nullptr) {
        Trace::Add(kTraceError, kTraceFile, id_, "no FileUtility object!");
        return -1;
    }
    return utility_->GetGvfFileDuration(durationMs);
}

// Null removes the callback. Callbacks run with callbackLock_ held, so when this returns on
// another thread, no call into the old object is still in progress.
int32_t MediaFileImpl::SetModuleFileCallback(FileCallback* callback)
{
    CriticalSectionScoped lock(callbackLock_);
    callback_ = callback;
    return 0;
}

const FileCallback* MediaFileImpl::ModuleFileCallback() const
{
    CriticalSectionScoped lock(callbackLock_);
    return callback_;
}

// Uses a utility of its own, so it works during a session and does not disturb it. The frequency
// is checked for all formats. On failure durationMs is set to 0 and the result is -1.
int32_t MediaFileImpl::FileDurationMs(const char* fileName, uint32_t& durationMs,
                                      FileFormats format, uint32_t freqInHz)
{
    if (fileName == nullptr || fileName[0] == '\0') {
        Trace::Add(kTraceError, kTraceFile, id_, "FileName not specified!");
        return -1;
    }
    if (freqInHz != 8000 && freqInHz != 16000 && freqInHz != 32000) {
        Trace::Add(kTraceError, kTraceFile, id_, "Frequency should be 8000, 16000 or 32000 (Hz)");
        return -1;
    }
    ModuleFileUtility utility(id_);
    const int32_t ms = utility.FileDurationMs(fileName, format, freqInHz);
    durationMs = ms < 0 ? 0 : uint32_t(ms);
    return ms < 0 ? -1 : 0;
}

int32_t MediaFileImpl::codec_info(CodecInst& codec) const
{
    CriticalSectionScoped lock(stateLock_);
    if (!playing_ && !recording_) {
        Trace::Add(kTraceError, kTraceFile, id_,
                   "Neither playout nor recording has been initialized!");
        return -1;
    }
    // The codec is filled in on first demand, which is why a const method writes to codec_;
    // stateLock_ covers the change.
    CodecInst& stored = const_cast<CodecInst&>(codec_);
    if (stored.plname[0] == '\0' && utility_ != nullptr)
        utility_->codec_info(stored);
    // Either a type or a name is enough to count as known; both must be missing for the call to
    // fail.
    if (stored.pltype == -1 && stored.plname[0] == '\0') {
        Trace::Add(kTraceError, kTraceFile, id_, "The CodecInst for %s is unknown!",
                   playing_ ? "Playback" : "Recording");
        return -1;
    }
    codec = stored;
    return 0;
}

int32_t MediaFileImpl::VideoCodecInst(VideoCodec& codec, uint32_t& keyFrameInterval,
                                      uint32_t& frameCount) const
{
    CriticalSectionScoped lock(stateLock_);
    if (!playing_ && !recording_) {
        Trace::Add(kTraceError, kTraceFile, id_,
                   "Neither playout nor recording has been initialized!");
        return -1;
    }
    return utility_ != nullptr ? utility_->VideoCodecInst(codec, keyFrameInterval, frameCount)
                               : -1;
}

const char* MediaFileImpl::Filename() const
{
    // Points into this object's buffer, so the text changes when another file is started by name.
    return fileName_;
}

} // namespace ruvedor
