// Writing side of Mp4File: stream declarations, samples, pause, split and
// finishing the file.
#include <cerrno>
#include <cstring>
#include <string>

#include "modules/media_file/source/container_factories.h"
#include "modules/media_file/source/mp4_file.h"
#include "system_wrappers/interface/tick_util.h"
#include "system_wrappers/interface/trace.h"

namespace ruvedor {

namespace {

// Stores the low bytes of v, lowest first: 0x1234 in four bytes becomes 34 12 00 00. Numbers in
// the side files use this order and LoadSideRecords undoes it by hand, while the movie's own boxes
// are big-endian.
void PutLe(uint8_t* p, uint64_t v, int bytes)
{
    for (int i = 0; i < bytes; ++i)
        p[i] = static_cast<uint8_t>(v >> (8 * i));
}

// The extension goes behind the full name, so clip.mp4 gives clip.mp4.vie. The name is built again
// from fileName_ for deletion, so fileName_ must not change while a side file is open.
std::string SideName(const char* fileName, const char* extension)
{
    char name[1024 + 8];
    snprintf(name, sizeof(name), "%s.%s", fileName, extension);
    return name;
}

} // namespace

GenericVideoFile* NewMp4File(bool externalTimestamps, bool scrambleBytes, bool appendDigest)
{
    return new Mp4File(externalTimestamps, scrambleBytes, appendDigest);
}

Mp4File::Mp4File(bool externalTimestamps, bool scrambleBytes, bool appendDigest)
    : externalTimestamps_(externalTimestamps),
      scrambleBytes_(scrambleBytes),
      appendDigest_(appendDigest),
      lock_(CriticalSectionWrapper::CreateCriticalSection())
{
}

Mp4File::~Mp4File()
{
    Close();
}

// Streams must be declared before Create, which refuses to open a file without any. Fields are set
// only after the checks have passed, so a rejected codec leaves the earlier state alone.
int32_t Mp4File::CreateVideoStream(const VideoCodec& codec)
{
    CriticalSectionScoped cs(lock_.get());
    if (mode_ == kReading || created_)
        return -1;
    const char* fourCc = nullptr;
    if (codec.codecType == kVideoCodecH264 || codec.codecType == kVideoCodecH264SVC)
        fourCc = "avc1";
    else if (codec.codecType == kVideoCodecAV1)
        fourCc = "av01";
    if (fourCc == nullptr) {
        Trace::Add(kTraceError, kTraceVideo, -1, "unsupported video codec %d!", codec.codecType);
        return -1;
    }
    // The frame rate sets the track's time scale; 0 would leave no time base.
    if (codec.maxFramerate == 0)
        return -1;
    mode_ = kWriting;
    hasVideo_ = true;
    video_.enabled = true;
    video_.trackId = 1;
    memcpy(video_.handlerType, "vide", 5);
    // Five bytes take the terminating zero along, which the later strcmp calls on codecFourCc
    // depend on.
    memcpy(video_.codecFourCc, fourCc, 5);
    video_.width = codec.width;
    video_.height = codec.height;
    // A frame at the nominal rate lasts 1000 ticks. At 30 frames per second the scale is 30000,
    // and timeScale / 1000 gives 30 ticks per millisecond.
    video_.timeScale = codec.maxFramerate * 1000u;
    video_.defaultDelta = 1000;
    return 0;
}

int32_t Mp4File::CreateAudioStream(const CodecInst& codec)
{
    CriticalSectionScoped cs(lock_.get());
    if (mode_ == kReading || created_)
        return -1;
    if (strncasecmp(codec.plname, "AAC", 3) != 0) {
        Trace::Add(kTraceError, kTraceVideo, -1, "unsupported audio codec %d!", codec.pltype);
        return -1;
    }
    // Durations divide by the rate in kHz and multiply by the frame length.
    if (codec.plfreq < 1000 || codec.plfreq > 0xFFFF || codec.pacsize <= 0 || codec.channels <= 0)
        return -1;
    mode_ = kWriting;
    hasAudio_ = true;
    audio_.enabled = true;
    audio_.trackId = 2;
    memcpy(audio_.handlerType, "soun", 5);
    memcpy(audio_.codecFourCc, "mp4a", 5);
    audio_.timeScale = static_cast<uint32_t>(codec.plfreq);
    audio_.sampleRate = static_cast<uint32_t>(codec.plfreq);
    audio_.samplesPerFrame = static_cast<uint32_t>(codec.pacsize);
    audio_.defaultDelta = audio_.samplesPerFrame;
    audio_.channels = static_cast<uint16_t>(codec.channels);
    audio_.sampleSize = 16;
    return 0;
}

int32_t Mp4File::Create(const char* fileName, int)
{
    CriticalSectionScoped cs(lock_.get());
    if (mode_ != kWriting || created_ || (!hasVideo_ && !hasAudio_) || fileName == nullptr)
        return -1;
    if (!OpenForWriting(fileName))
        return -1;
    created_ = true;
    return 0;
}

// Clears what belongs to one file but not the codec fields, so after a split the picture size,
// rates, parameter sets and audio configuration still hold. writeErrorCount_ also runs on.
void Mp4File::ResetWriteState()
{
    for (mp4::Track* t : {&video_, &audio_}) {
        t->sampleCount = 0;
        t->offsetCount = 0;
        t->sizes.clear();
        t->deltas.clear();
        t->offsets.clear();
        t->keys.clear();
    }
    videoSideStart_ = 0;
    audioSideStart_ = 0;
    videoSideError_ = false;
    audioSideError_ = false;
    firstVideoTime_ = 0;
    lastVideoTime_ = 0;
    pauseStart_ = 0;
    pendingPause_ = 0;
    totalPaused_ = 0;
    useCo64_ = false;
    // Each new file drops pictures until a key frame, because a decoder cannot start from a
    // picture that refers to ones in the previous file.
    waitingForKeyFrame_ = true;
}

bool Mp4File::OpenForWriting(const char* fileName)
{
    file_ = fopen(fileName, "w+b");
    if (file_ == nullptr) {
        Trace::Add(kTraceError, kTraceVideo, -1, "Could not open file '%s' for write!", fileName);
        return false;
    }
    snprintf(fileName_, sizeof(fileName_), "%s", fileName);

    // Side files keep the sample records on disk during recording. It is all or none: if one
    // needed file cannot be opened, the other is closed and deleted, and AppendTable keeps the
    // tables in memory.
    sideFilesActive_ = true;
    if (hasVideo_)
        videoSide_ = OpenX(SideName(fileName_, "vie").c_str(), kFileOpenWrite);
    if (hasAudio_ && (!hasVideo_ || videoSide_ != nullptr))
        audioSide_ = OpenX(SideName(fileName_, "voe").c_str(), kFileOpenWrite);
    if ((hasVideo_ && videoSide_ == nullptr) || (hasAudio_ && audioSide_ == nullptr)) {
        sideFilesActive_ = false;
        CloseSideFiles(true);
    }

    ResetWriteState();
    mdatSizePosition_ = mp4::kMdatSizePosition;
    mp4::BoxWriter out(file_, scrambleBytes_, [this](int e) { ReportShortWrite(e); });
    if (strcmp(video_.codecFourCc, "avc1") != 0 && strcmp(video_.codecFourCc, "av01") != 0 &&
        hasVideo_)
        Trace::Add(kTraceError, kTraceVideo, -1, "Unsupported video type");
    mp4::WriteFtyp(out, video_);
    mp4::WriteFreeAndMdatHeader(out);
    return true;
}

// Takes an errno value. The flag makes the current write call return -1, while the callback hears
// only of the first short write counted, even across a split. The callback runs on the calling
// thread with lock_ held.
void Mp4File::ReportShortWrite(int error)
{
    shortWriteInCall_ = true;
    if (++writeErrorCount_ != 1)
        return;
    ExceptionEventCallback callback = excetion_callback_.load();
    if (callback == nullptr)
        return;
    const char* text = strerror(error);
    Trace::Add(kTraceStateInfo, kTraceVideo, -1, "[%s] %s", "error_check", text);
    callback(1, error, text);
}

bool Mp4File::SideFileWrite(FILE* file, const void* data, size_t length)
{
    // fwrite need not set errno, so an old value is cleared first and EIO stands in when none was
    // set.
    errno = 0;
    if (fwrite(data, 1, length, file) == length)
        return true;
    ReportShortWrite(errno ? errno : EIO);
    return false;
}

// Runs once per file, after the first key frame has supplied the codec configuration. Behind 16
// fixed bytes come two length-prefixed parameter sets for avc1, or the four av1C bytes, a length
// and the OBUs for av01. An SPS of 25 bytes and a PPS of 4 make 16 + 2 + 25 + 2 + 4 = 49, where
// the first record begins.
bool Mp4File::WriteVideoSideHeader()
{
    uint8_t header[16 + 2 + mp4::kMaxParameterSet + 2 + mp4::kMaxParameterSet];
    memcpy(header, video_.codecFourCc, 4);
    PutLe(header + 4, video_.width, 4);
    PutLe(header + 8, video_.height, 4);
    PutLe(header + 12, video_.timeScale, 4);
    size_t n = 16;
    if (strcmp(video_.codecFourCc, "avc1") == 0) {
        PutLe(header + n, video_.spsLength, 2);
        memcpy(header + n + 2, video_.sps, video_.spsLength);
        n += 2 + video_.spsLength;
        PutLe(header + n, video_.ppsLength, 2);
        memcpy(header + n + 2, video_.pps, video_.ppsLength);
        n += 2 + video_.ppsLength;
    } else {
        memcpy(header + n, video_.av1c, 4);
        PutLe(header + n + 4, video_.obuLength, 2);
        n += 6;
    }
    bool ok = SideFileWrite(videoSide_, header, n);
    if (strcmp(video_.codecFourCc, "av01") == 0)
        ok = SideFileWrite(videoSide_, video_.obus, video_.obuLength) && ok;
    const off_t at = ftello(videoSide_);
    videoSideStart_ = at < 0 ? 0 : static_cast<uint64_t>(at);
    return ok;
}

bool Mp4File::WriteAudioSideHeader()
{
    // A split starts a new side file whose header comes with the next
    // configuration record; a second record in one file changes nothing there.
    if (ftello(audioSide_) != 0)
        return true;
    uint8_t header[16];
    PutLe(header, audio_.samplesPerFrame, 4);
    PutLe(header + 4, audio_.sampleRate, 4);
    PutLe(header + 8, audio_.channels, 2);
    PutLe(header + 10, 16, 2);
    PutLe(header + 12, audio_.audioConfigLength, 4);
    bool ok = SideFileWrite(audioSide_, header, sizeof(header));
    ok = SideFileWrite(audioSide_, audio_.audioConfig, audio_.audioConfigLength) && ok;
    // A 30-byte configuration puts the first record at 46. Only a header that was really attempted
    // sets this, because a second configuration record changes audioConfigLength but not the
    // header in the file.
    audioSideStart_ = sizeof(header) + audio_.audioConfigLength;
    return ok;
}

// Stands in for the side files. The limit keeps the count within the 32-bit counts of the boxes.
// Audio stores no deltas, since each of its frames lasts samplesPerFrame.
bool Mp4File::AppendTable(mp4::Track& t, uint32_t size, uint32_t delta, uint64_t offset, bool key,
                          bool video)
{
    if (t.sizes.size() >= 0xFFFFFFFFull - 1)
        return false;
    if (t.sizes.size() == t.sizes.capacity()) {
        const size_t grown = t.sizes.size() + mp4::kTableGrowth;
        t.sizes.reserve(grown);
        t.offsets.reserve(grown);
        if (video)
            t.deltas.reserve(grown);
    }
    t.sizes.push_back(size);
    t.offsets.push_back(offset);
    if (video) {
        t.deltas.push_back(delta);
        // The size is pushed first, so the count is already the 1-based sample number that stss
        // needs: a key frame stored first is number 1.
        if (key)
            t.keys.push_back(static_cast<uint32_t>(t.sizes.size()));
    }
    return true;
}

// Returns length for a picture that was written or skipped while waiting, and -1 on failure. The
// record goes out before the sample, and Finish drops a record whose bytes did not arrive.
int32_t Mp4File::WriteVideo(const uint8_t* data, int32_t length, bool keyFrame, int64_t timeMs)
{
    CriticalSectionScoped cs(lock_.get());
    if (mode_ != kWriting || !created_ || !hasVideo_ || data == nullptr || length <= 0)
        return -1;
    shortWriteInCall_ = false;
    const uint8_t* sample = data;
    size_t sampleLength = static_cast<size_t>(length);
    if (waitingForKeyFrame_) {
        if (!keyFrame)
            return length;
        if (strcmp(video_.codecFourCc, "avc1") == 0) {
            const size_t taken = mp4::TakeH264ParameterSets(data, sampleLength, video_);
            // Without parameter sets in front, waitingForKeyFrame_ stays set and the next key
            // frame is tried. Sets that are found are cut from this sample only; later key frames
            // keep theirs.
            if (taken == 0)
                return -1;
            sample += taken;
            sampleLength -= taken;
        } else if (video_.obuLength == 0) {
            mp4::TakeAv1Configuration(data, sampleLength, video_);
        }
        waitingForKeyFrame_ = false;
        if (sideFilesActive_ && videoSide_ != nullptr && !WriteVideoSideHeader())
            videoSideError_ = true;
    }

    if (!externalTimestamps_)
        timeMs = TickTime::MillisecondTimestamp();
    // The delta is the time since the picture before, and so the duration of that earlier picture;
    // WriteStbl shifts the table by one for this. The first entry is only a filler.
    uint32_t delta = 1000;
    if (lastVideoTime_ < 1) {
        firstVideoTime_ = timeMs;
    } else {
        // A time that runs backwards (or a pause longer than the gap) gives
        // the least step, not a wrapped delta of days; two pictures written
        // in one millisecond must not share a decoding time either.
        const int64_t gap = timeMs - lastVideoTime_ - pendingPause_;
        // At 30 frames per second, a gap of 533 ms with 500 ms of pause leaves 33 ms, and 30 * 33
        // = 990 ticks.
        delta = (video_.timeScale / 1000) * static_cast<uint32_t>(gap > 0 ? gap : 1);
    }
    lastVideoTime_ = timeMs;
    pendingPause_ = 0;

    // The position has to be read before the sample is written, as the index needs the sample's
    // start.
    const off_t end = ftello(file_);
    const uint64_t offset = end < 0 ? 0 : static_cast<uint64_t>(end);
    if (sideFilesActive_ && videoSide_ != nullptr) {
        uint8_t record[mp4::kVideoRecordSize];
        PutLe(record, sampleLength, 4);
        PutLe(record + 4, delta, 4);
        PutLe(record + 8, offset, 8);
        record[16] = keyFrame ? 1 : 0;
        if (!SideFileWrite(videoSide_, record, sizeof(record)))
            videoSideError_ = true;
    } else if (!AppendTable(video_, static_cast<uint32_t>(sampleLength), delta, offset, keyFrame,
                            true)) {
        return -1;
    }
    ++video_.sampleCount;
    ++video_.offsetCount;

    mp4::BoxWriter out(file_, scrambleBytes_, [this](int e) { ReportShortWrite(e); });
    out.Bytes(sample, sampleLength);
    // Flushing with each picture limits what a crash can lose. WriteAudio does not flush, so its
    // records and data since the last picture leave the buffers here too.
    if (sideFilesActive_) {
        if (videoSide_ != nullptr && fflush(videoSide_) != 0)
            videoSideError_ = true;
        if (fflush(file_) != 0)
            ReportShortWrite(errno ? errno : EIO);
        if (audioSide_ != nullptr && fflush(audioSide_) != 0)
            audioSideError_ = true;
    }
    // A missing side record would put the ones behind it out of step, so videoSideError_ keeps
    // failing calls until ResetWriteState, while shortWriteInCall_ covers this call alone.
    if (videoSideError_ || shortWriteInCall_)
        return -1;
    return length;
}

// The time argument is ignored, because audio time follows from the number of frames. Audio does
// not wait for the first video key frame. A configuration record is kept for the esds box and not
// counted as a sample.
int32_t Mp4File::WriteAudio(const uint8_t* data, int32_t length, bool configuration, int64_t)
{
    CriticalSectionScoped cs(lock_.get());
    if (mode_ != kWriting || !created_ || !hasAudio_ || data == nullptr || length < 0)
        return -1;
    shortWriteInCall_ = false;
    if (configuration) {
        if (static_cast<uint32_t>(length) > mp4::kMaxAudioConfig)
            return -1;
        memcpy(audio_.audioConfig, data, static_cast<size_t>(length));
        audio_.audioConfigLength = static_cast<uint32_t>(length);
        if (sideFilesActive_ && audioSide_ != nullptr && !WriteAudioSideHeader())
            audioSideError_ = true;
        return audioSideError_ || shortWriteInCall_ ? -1 : length;
    }
    if (length == 0)
        return -1;
    const off_t end = ftello(file_);
    const uint64_t offset = end < 0 ? 0 : static_cast<uint64_t>(end);
    if (sideFilesActive_ && audioSide_ != nullptr) {
        // Records need the header in front; a frame before any configuration
        // record gets a header without configuration.
        if (ftello(audioSide_) == 0 && !WriteAudioSideHeader())
            audioSideError_ = true;
        uint8_t record[mp4::kAudioRecordSize];
        PutLe(record, static_cast<uint32_t>(length), 4);
        PutLe(record + 4, offset, 8);
        if (!SideFileWrite(audioSide_, record, sizeof(record)))
            audioSideError_ = true;
    } else if (!AppendTable(audio_, static_cast<uint32_t>(length), 0, offset, false, false)) {
        return -1;
    }
    ++audio_.sampleCount;
    ++audio_.offsetCount;
    mp4::BoxWriter out(file_, scrambleBytes_, [this](int e) { ReportShortWrite(e); });
    out.Bytes(data, static_cast<size_t>(length));
    if (audioSideError_ || shortWriteInCall_)
        return -1;
    return length;
}

// Measures with the local clock even when picture times come from outside, and does not block
// writes. Pausing twice keeps the first start.
int32_t Mp4File::Pause(bool pause)
{
    CriticalSectionScoped cs(lock_.get());
    const int64_t now = TickTime::MillisecondTimestamp();
    if (pause && pauseStart_ == 0) {
        // 0 means not paused, so a clock reading of 0 is stored as 1.
        pauseStart_ = now > 0 ? now : 1;
    } else if (!pause && pauseStart_ != 0) {
        // The next timed picture uses up pendingPause_, while totalPaused_ stays for the movie
        // duration. A pause from 1000 to 1500 adds 500 to both.
        pendingPause_ += now - pauseStart_;
        totalPaused_ += now - pauseStart_;
        pauseStart_ = 0;
    }
    return 0;
}

// The old file gets its index and is closed before the new one opens. If opening fails, mode_ and
// the stream flags remain, so Create can still be called with another name.
int32_t Mp4File::SplitWrite(const char* fileName)
{
    CriticalSectionScoped cs(lock_.get());
    if (!created_ || fileName == nullptr)
        return -1;
    // Finish clears hasAudio_ when the old file got no audio, but the next file may still get
    // some.
    const bool hadAudio = hasAudio_;
    Finish();
    hasAudio_ = hadAudio;
    if (!OpenForWriting(fileName)) {
        created_ = false;
        return -1;
    }
    created_ = true;
    return 0;
}

// Returns 0 even if finishing the file fails; short writes show up only through the callback.
// Afterwards the streams have to be declared again.
int32_t Mp4File::Close()
{
    CriticalSectionScoped cs(lock_.get());
    if (mode_ == kWriting) {
        Finish();
    } else if (mode_ == kReading) {
        CloseFiles();
    }
    mode_ = kIdle;
    hasVideo_ = false;
    hasAudio_ = false;
    opened_ = false;
    return 0;
}

// Closes before deleting, because some systems refuse to delete an open file.
void Mp4File::CloseSideFiles(bool remove)
{
    if (videoSide_ != nullptr) {
        fclose(videoSide_);
        videoSide_ = nullptr;
        if (remove)
            Remove(SideName(fileName_, "vie").c_str());
    }
    if (audioSide_ != nullptr) {
        fclose(audioSide_);
        audioSide_ = nullptr;
        if (remove)
            Remove(SideName(fileName_, "voe").c_str());
    }
}

// Rebuilds the tables so that Finish can treat both kinds of storage alike. A short read cuts the
// count to the full records. After a failed seek a table stays empty, and the bound on
// offsets.size() in Finish brings its count to 0.
bool Mp4File::LoadSideRecords()
{
    if (videoSide_ != nullptr) {
        fflush(videoSide_);
        if (fseeko(videoSide_, static_cast<off_t>(videoSideStart_), SEEK_SET) != 0)
            return false;
        video_.sizes.assign(video_.sampleCount, 0);
        video_.deltas.assign(video_.sampleCount, 0);
        video_.offsets.assign(video_.sampleCount, 0);
        video_.keys.clear();
        uint8_t r[mp4::kVideoRecordSize];
        for (uint32_t i = 0; i < video_.sampleCount; ++i) {
            if (fread(r, 1, sizeof(r), videoSide_) != sizeof(r)) {
                video_.sampleCount = i;
                break;
            }
            uint64_t v[3] = {};
            for (int b = 0; b < 4; ++b) {
                v[0] |= uint64_t(r[b]) << (8 * b);
                v[1] |= uint64_t(r[4 + b]) << (8 * b);
            }
            for (int b = 0; b < 8; ++b)
                v[2] |= uint64_t(r[8 + b]) << (8 * b);
            video_.sizes[i] = static_cast<uint32_t>(v[0]);
            video_.deltas[i] = static_cast<uint32_t>(v[1]);
            video_.offsets[i] = v[2];
            if (r[16])
                video_.keys.push_back(i + 1);
        }
    }
    if (audioSide_ != nullptr) {
        fflush(audioSide_);
        if (fseeko(audioSide_, static_cast<off_t>(audioSideStart_), SEEK_SET) != 0)
            return false;
        audio_.sizes.assign(audio_.sampleCount, 0);
        audio_.offsets.assign(audio_.sampleCount, 0);
        uint8_t r[mp4::kAudioRecordSize];
        for (uint32_t i = 0; i < audio_.sampleCount; ++i) {
            if (fread(r, 1, sizeof(r), audioSide_) != sizeof(r)) {
                audio_.sampleCount = i;
                break;
            }
            uint64_t size = 0, offset = 0;
            for (int b = 0; b < 4; ++b)
                size |= uint64_t(r[b]) << (8 * b);
            for (int b = 0; b < 8; ++b)
                offset |= uint64_t(r[4 + b]) << (8 * b);
            audio_.sizes[i] = static_cast<uint32_t>(size);
            audio_.offsets[i] = offset;
        }
    }
    return true;
}

// The order matters: the end of the samples is fixed, mdat gets its size, the tables are loaded
// and trimmed, then moov goes behind mdat. The digest comes last because it covers all of that.
void Mp4File::Finish()
{
    if (!created_)
        return;
    created_ = false;
    mp4::BoxWriter out(file_, scrambleBytes_, [this](int e) { ReportShortWrite(e); });
    out.SeekEnd();
    const uint64_t end = out.Tell();
    // No kept sample starts beyond this end, so when the end fits in 32 bits the short offset
    // table is enough.
    useCo64_ = end > 0xFFFFFFFEull;
    mp4::FinishMdat(out, end);

    if (sideFilesActive_)
        LoadSideRecords();
    // Samples whose bytes never fully reached the file (a torn tail after a
    // crash) are left out rather than pointing past the data.
    for (mp4::Track* t : {&video_, &audio_}) {
        // The first bad sample ends the list. With end at 5000, a sample of 300 bytes at 4800
        // would reach 5100, so it and the ones after it are cut.
        uint32_t keep = 0;
        while (keep < t->sampleCount && keep < t->offsets.size() &&
               t->offsets[keep] >= mp4::kSampleDataStart &&
               t->offsets[keep] + t->sizes[keep] <= end)
            ++keep;
        t->sampleCount = keep;
        t->offsetCount = keep;
        while (!t->keys.empty() && t->keys.back() > keep)
            t->keys.pop_back();
    }

    mp4::Movie movie;
    uint64_t audioDurationMs = 0;
    if (audio_.sampleCount == 0) {
        hasAudio_ = false;
    } else {
        audio_.mediaDuration = uint64_t(audio_.samplesPerFrame) * audio_.sampleCount;
        // 100 frames of 1024 samples at 48000 Hz make 102400 / 48 = 2133 ms. The divisor is not 0
        // because CreateAudioStream refuses rates below 1000.
        audioDurationMs = audio_.mediaDuration / (audio_.sampleRate / 1000);
        audio_.duration = audioDurationMs;
    }
    if (hasVideo_ && video_.sampleCount > 0 && lastVideoTime_ >= 1) {
        // Pictures at 1000 and 2000 ms with 200 ms of pause span 800 ms. One nominal frame is
        // added for the last picture, 1000 / 30 = 33 ms, which gives 833.
        const int64_t span = lastVideoTime_ - firstVideoTime_ - totalPaused_;
        movieDuration_ = static_cast<uint64_t>(span > 0 ? span : 0) +
                         1000 / (video_.timeScale / 1000);
    } else if (hasAudio_) {
        movieDuration_ = audioDurationMs;
    } else {
        movieDuration_ = hasVideo_ ? uint64_t(video_.sampleCount) * 1000 / (video_.timeScale / 1000)
                                   : 0;
    }
    video_.duration = movieDuration_;
    // The track header wants milliseconds but the media header wants track ticks: 833 ms at 30
    // ticks each is 24990.
    video_.mediaDuration = uint64_t(video_.timeScale / 1000) * movieDuration_;
    video_.defaultDelta = 0;

    movie.durationMs = movieDuration_;
    movie.hasVideo = hasVideo_ && video_.sampleCount > 0;
    movie.hasAudio = hasAudio_;
    movie.audioDurationMs = audioDurationMs;
    const uint32_t lastDelta = mp4::WriteMoov(out, movie, video_, audio_, useCo64_);
    if (movie.hasVideo && movie.hasAudio)
        Trace::Add(kTraceStateInfo, kTraceVideo, -1, "adjust last video frame duration to %d",
                   lastDelta);

    if (appendDigest_) {
        fflush(file_);
        if (fseeko(file_, 0, SEEK_SET) == 0) {
            uint8_t* digest = md5File(file_);
            if (digest != nullptr) {
                fseeko(file_, 0, SEEK_END);
                // The digest is taken over the bytes as stored, scrambled or not, but is itself
                // written unscrambled. The seek before it is what C requires between reading and
                // writing one stream.
                mp4::BoxWriter tail(file_, false, [this](int e) { ReportShortWrite(e); });
                tail.Bytes(digest, mp4::kDigestSize);
                delete[] digest;
            }
        }
    }
    if (fclose(file_) != 0)
        ReportShortWrite(errno ? errno : EIO);
    file_ = nullptr;
    // The side files go only after the movie is closed, since until then they hold the sample list
    // on disk outside it.
    if (sideFilesActive_)
        CloseSideFiles(true);
    for (mp4::Track* t : {&video_, &audio_}) {
        t->sizes = {};
        t->deltas = {};
        t->offsets = {};
        t->keys = {};
    }
}

} // namespace ruvedor
