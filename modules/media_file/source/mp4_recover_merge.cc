// Whole-file operations of Mp4File: Recover finishes a file whose writer died
// from its side files; Merge joins recordings or copies one plainly.
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "modules/media_file/source/mp4_file.h"
#include "system_wrappers/interface/trace.h"

namespace ruvedor {

namespace {

uint64_t GetLe(const uint8_t* p, int bytes)
{
    uint64_t v = 0;
    for (int i = 0; i < bytes; ++i)
        v |= uint64_t(p[i]) << (8 * i);
    return v;
}

uint64_t FileLength(FILE* f)
{
    if (fseeko(f, 0, SEEK_END) != 0)
        return 0;
    const off_t n = ftello(f);
    fseeko(f, 0, SEEK_SET);
    return n < 0 ? 0 : static_cast<uint64_t>(n);
}

bool ReadAt(FILE* f, uint64_t at, void* out, size_t n)
{
    return fseeko(f, static_cast<off_t>(at), SEEK_SET) == 0 && fread(out, 1, n, f) == n;
}

// Top-level scan of a file being recovered: ftyp must read as a reader reads
// it; the mdat box (its size may still be the 0 the writer left) must follow
// at the fixed place of the layout.
bool FindFtypAndMdat(FILE* f, uint64_t size, bool scrambled)
{
    uint64_t at = 0;
    bool ftyp = false;
    while (at + 8 <= size) {
        uint8_t h[8];
        if (!ReadAt(f, at, h, 8))
            return false;
        if (scrambled)
            mp4::UnscrambleBytes(h, 8);
        const uint64_t boxSize = (uint64_t(h[0]) << 24) | (uint64_t(h[1]) << 16) |
                                 (uint64_t(h[2]) << 8) | h[3];
        if (memcmp(h + 4, "mdat", 4) == 0)
            return ftyp && at == mp4::kMdatSizePosition;
        if (memcmp(h + 4, "ftyp", 4) == 0) {
            if (boxSize < 16 || (boxSize - 8) % 4 != 0) {
                Trace::Add(kTraceError, kTraceVideo, -1, "failed to read ftyp!");
                return false;
            }
            ftyp = true;
        }
        if (boxSize == 0)
            return false;
        if (boxSize < 8)
            return false;
        at += boxSize;
    }
    return false;
}

} // namespace

int32_t Mp4File::Recover(const char* fileName)
{
    CriticalSectionScoped cs(lock_.get());
    if (mode_ != kIdle || created_ || fileName == nullptr)
        return -1;
    file_ = OpenX(fileName, kFileOpenReadWrite);
    if (file_ == nullptr)
        return -1;
    snprintf(fileName_, sizeof(fileName_), "%s", fileName);
    sideFilesActive_ = true;
    const std::string videoName = std::string(fileName_) + ".vie";
    const std::string audioName = std::string(fileName_) + ".voe";
    videoSide_ = OpenX(videoName.c_str(), kFileOpenRead);
    if (videoSide_ == nullptr) {
        fclose(file_);
        file_ = nullptr;
        return -1;
    }
    audioSide_ = OpenX(audioName.c_str(), kFileOpenRead);

    auto fail = [&]() {
        if (file_ != nullptr)
            fclose(file_);
        file_ = nullptr;
        CloseSideFiles(false);
        created_ = false;
        hasVideo_ = hasAudio_ = false;
        mode_ = kIdle;
        Trace::Add(kTraceError, kTraceVideo, -1, "failed to recover mp4 file %s ", fileName_);
        return -1;
    };

    const uint64_t size = FileLength(file_);
    if (size > 8) {
        uint8_t b[4];
        if (ReadAt(file_, 4, b, 4) && memcmp(b, "ftyp", 4) != 0) {
            mp4::UnscrambleBytes(b, 4);
            if (memcmp(b, "ftyp", 4) == 0)
                scrambleBytes_ = appendDigest_ = true;
        }
    }
    if (!FindFtypAndMdat(file_, size, scrambleBytes_))
        return fail();

    // Video side file: header, then 17-byte records.
    const uint64_t videoLength = FileLength(videoSide_);
    uint8_t head[16];
    if (videoLength < 32 || !ReadAt(videoSide_, 0, head, sizeof(head)))
        return fail();
    VideoCodec codec;
    memset(&codec, 0, sizeof(codec));
    if (memcmp(head, "avc1", 4) == 0)
        codec.codecType = kVideoCodecH264;
    else if (memcmp(head, "av01", 4) == 0)
        codec.codecType = kVideoCodecAV1;
    else
        return fail();
    codec.width = static_cast<uint16_t>(GetLe(head + 4, 4));
    codec.height = static_cast<uint16_t>(GetLe(head + 8, 4));
    codec.maxFramerate = static_cast<uint8_t>(GetLe(head + 12, 4) / 1000);
    if (CreateVideoStream(codec) != 0)
        return fail();
    uint64_t at = sizeof(head);
    auto readBlock = [&](FILE* f, uint64_t length, uint8_t* out, uint32_t room, uint16_t& n) {
        uint8_t l[2];
        if (at + 2 > length || !ReadAt(f, at, l, 2))
            return false;
        n = static_cast<uint16_t>(GetLe(l, 2));
        at += 2;
        if (n > room || at + n > length || (n > 0 && !ReadAt(f, at, out, n)))
            return false;
        at += n;
        return true;
    };
    if (codec.codecType == kVideoCodecH264) {
        if (!readBlock(videoSide_, videoLength, video_.sps, mp4::kMaxParameterSet,
                       video_.spsLength) ||
            !readBlock(videoSide_, videoLength, video_.pps, mp4::kMaxParameterSet,
                       video_.ppsLength))
            return fail();
    } else {
        if (at + 4 > videoLength || !ReadAt(videoSide_, at, video_.av1c, 4))
            return fail();
        at += 4;
        if (!readBlock(videoSide_, videoLength, video_.obus, mp4::kMaxAv1Obus, video_.obuLength))
            return fail();
    }
    video_.sampleCount = static_cast<uint32_t>((videoLength - at) / mp4::kVideoRecordSize);
    video_.offsetCount = video_.sampleCount;
    videoSideStart_ = at;

    if (audioSide_ != nullptr) {
        const uint64_t audioLength = FileLength(audioSide_);
        uint8_t a[16];
        if (audioLength < 24 || !ReadAt(audioSide_, 0, a, sizeof(a)))
            return fail();
        CodecInst inst;
        memset(&inst, 0, sizeof(inst));
        memcpy(inst.plname, "AAC", 3);
        inst.pltype = -1;
        inst.pacsize = static_cast<int32_t>(GetLe(a, 4));
        inst.plfreq = static_cast<int32_t>(GetLe(a + 4, 4));
        inst.channels = static_cast<int32_t>(GetLe(a + 8, 2));
        const uint64_t configLength = GetLe(a + 12, 4);
        if (configLength > audioLength - sizeof(a) || configLength > mp4::kMaxAudioConfig ||
            CreateAudioStream(inst) != 0)
            return fail();
        if (configLength > 0 && !ReadAt(audioSide_, sizeof(a), audio_.audioConfig, configLength))
            return fail();
        audio_.audioConfigLength = static_cast<uint32_t>(configLength);
        const uint64_t records = audioLength - sizeof(a) - configLength;
        audio_.sampleCount = static_cast<uint32_t>(records / mp4::kAudioRecordSize);
        audio_.offsetCount = audio_.sampleCount;
        audioSideStart_ = sizeof(a) + configLength;
    }

    // Finish as the writer does: there are no time stamps, so the movie
    // duration comes from the sample counts.
    firstVideoTime_ = lastVideoTime_ = 0;
    pauseStart_ = pendingPause_ = totalPaused_ = 0;
    waitingForKeyFrame_ = false;
    mdatSizePosition_ = mp4::kMdatSizePosition;
    created_ = true;
    Finish();
    mode_ = kIdle;
    hasVideo_ = hasAudio_ = false;
    Trace::Add(kTraceStateInfo, kTraceVideo, -1, "recover mp4 file %s ok", fileName_);
    return 0;
}

namespace {

constexpr const char* kMerge = "Merge";

int32_t CopyOne(const char* source, bool scramble, bool digest, const char* destination,
                int& failedIndex)
{
    FILE* in = GenericVideoFile::OpenX(source, kFileOpenRead);
    if (in == nullptr) {
        Trace::Add(kTraceError, kTraceVideo, -1, "%s unable to open src file: %s", kMerge, source);
        failedIndex = 0;
        return Mp4File::kMergeSourceUnreadable;
    }
    FILE* out = GenericVideoFile::OpenX(destination, kFileOpenWrite);
    if (out == nullptr) {
        Trace::Add(kTraceError, kTraceVideo, -1, "%s unable to open dst file: %s", kMerge,
                   destination);
        fclose(in);
        return Mp4File::kMergeCreateFailed;
    }
    uint64_t length = FileLength(in);
    int32_t result = Mp4File::kMergeOk;
    if (digest) {
        if (length <= mp4::kDigestSize) {
            Trace::Add(kTraceError, kTraceVideo, -1, "%s invalid source file: %s", kMerge, source);
            failedIndex = 0;
            result = Mp4File::kMergeSourceTooShort;
        }
        length -= mp4::kDigestSize;
    }
    uint8_t block[1024];
    while (result == Mp4File::kMergeOk && length > 0) {
        const size_t n = length < sizeof(block) ? static_cast<size_t>(length) : sizeof(block);
        if (fread(block, 1, n, in) != n) {
            failedIndex = 0;
            result = Mp4File::kMergeSourceUnreadable;
            break;
        }
        if (scramble)
            mp4::UnscrambleBytes(block, n);
        if (fwrite(block, 1, n, out) != n) {
            Trace::Add(kTraceError, kTraceVideo, -1, "%s failed to write file %s", kMerge,
                       destination);
            result = Mp4File::kMergeWriteFailed;
        }
        length -= n;
    }
    fclose(in);
    if (fclose(out) != 0 && result == Mp4File::kMergeOk) {
        Trace::Add(kTraceError, kTraceVideo, -1, "%s failed to write file %s", kMerge, destination);
        result = Mp4File::kMergeWriteFailed;
    }
    return result;
}

} // namespace

int32_t Mp4File::Merge(const char* const* sources, int count, bool scramble, bool digest,
                       const char* destination, int& failedIndex)
{
    failedIndex = -1;
    if (count < 1 || sources == nullptr || destination == nullptr) {
        Trace::Add(kTraceError, kTraceVideo, -1, "%s need at least 1 source files", kMerge);
        return kMergeNoSource;
    }
    for (int i = 0; i < count; ++i)
        if (sources[i] == nullptr) {
            failedIndex = i;
            return kMergeSourceUnreadable;
        }
    if (count == 1)
        return CopyOne(sources[0], scramble, digest, destination, failedIndex);

    Mp4File dst(true, false, false);
    std::unique_ptr<Mp4File> videoIn(new Mp4File(false, scramble, digest));
    std::unique_ptr<Mp4File> audioIn(new Mp4File(false, scramble, digest));

    int32_t r = videoIn->Open(kGenericStreamVideo, sources[0], false);
    if (r != 0) {
        Trace::Add(kTraceError, kTraceVideo, -1, "Unable to open video file (video): %s",
                   sources[0]);
        failedIndex = 0;
        return r == -2 ? kMergeSourceNotMp4 : kMergeSourceUnreadable;
    }
    VideoCodec first;
    memset(&first, 0, sizeof(first));
    uint32_t frames = 0, interval = 0;
    if (videoIn->GetVideoStreamInfo(first, frames, interval) != 0) {
        Trace::Add(kTraceError, kTraceVideo, -1, "Unable to get video info: %s", sources[0]);
        failedIndex = 0;
        return kMergeNoVideoInfo;
    }
    // A merged file needs a frame rate for its time base; a source too short
    // to tell one gets the common 30.
    if (first.maxFramerate == 0)
        first.maxFramerate = 30;
    CodecInst firstAudio;
    memset(&firstAudio, 0, sizeof(firstAudio));
    MediaFileUtility_CodecType audioType = kCodecNone;
    const bool withAudio = audioIn->Open(kGenericStreamAudio, sources[0], false) == 0 &&
                           audioIn->GetAudioStreamInfo(firstAudio, audioType) == 0;

    std::vector<uint8_t> buffer(kMergeBufferSize);
    if (dst.CreateVideoStream(first) != 0) {
        Trace::Add(kTraceError, kTraceVideo, -1, "failed to CreateVideoStream: %s", destination);
        return kMergeVideoRefused;
    }
    if (withAudio && dst.CreateAudioStream(firstAudio) != 0) {
        Trace::Add(kTraceError, kTraceVideo, -1, "failed to CreateAudioStream: %s", destination);
        return kMergeAudioRefused;
    }
    if (dst.Create(destination, 0) != 0) {
        Trace::Add(kTraceError, kTraceVideo, -1, "failed to Create: %s", destination);
        return kMergeCreateFailed;
    }
    if (withAudio && firstAudio.cookielen > 0)
        dst.WriteAudio(firstAudio.cookie, firstAudio.cookielen, true, -1);
    if (first.codecType == kVideoCodecAV1) {
        memcpy(dst.video_.av1c, videoIn->video_.av1c, 4);
        memcpy(dst.video_.obus, videoIn->video_.obus, videoIn->video_.obuLength);
        dst.video_.obuLength = videoIn->video_.obuLength;
    }

    int64_t timeMs = 1;
    for (int index = 0; index < count; ++index) {
        if (index > 0) {
            videoIn.reset(new Mp4File(false, scramble, digest));
            audioIn.reset(new Mp4File(false, scramble, digest));
            r = videoIn->Open(kGenericStreamVideo, sources[index], false);
            if (r != 0) {
                failedIndex = index;
                if (r == -1) {
                    Trace::Add(kTraceError, kTraceVideo, -1,
                               "Unable to open video file (video): %s", sources[index]);
                    return kMergeSourceUnreadable;
                }
                Trace::Add(kTraceError, kTraceVideo, -1, "invalid video file(video): %s",
                           sources[index]);
                return kMergeSourceNotMp4;
            }
            // Samples of every source go out under the first source's codec
            // settings, so a source unlike it is refused.
            VideoCodec other;
            memset(&other, 0, sizeof(other));
            if (videoIn->GetVideoStreamInfo(other, frames, interval) != 0 ||
                other.codecType != first.codecType || other.width != first.width ||
                other.height != first.height) {
                Trace::Add(kTraceError, kTraceVideo, -1, "%s source unlike the first: %s", kMerge,
                           sources[index]);
                failedIndex = index;
                return kMergeSourceUnlike;
            }
            if (withAudio) {
                r = audioIn->Open(kGenericStreamAudio, sources[index], false);
                CodecInst otherAudio;
                MediaFileUtility_CodecType otherType = kCodecNone;
                if (r != 0) {
                    failedIndex = index;
                    if (r == -1) {
                        Trace::Add(kTraceError, kTraceVideo, -1,
                                   "Unable to open video file (audio): %s", sources[index]);
                        return kMergeSourceUnreadable;
                    }
                    Trace::Add(kTraceError, kTraceVideo, -1, "invalid video file (audio): %s",
                               sources[index]);
                    return kMergeSourceNotMp4;
                }
                if (audioIn->GetAudioStreamInfo(otherAudio, otherType) != 0 ||
                    otherAudio.plfreq != firstAudio.plfreq ||
                    otherAudio.channels != firstAudio.channels) {
                    Trace::Add(kTraceError, kTraceVideo, -1, "%s source unlike the first: %s",
                               kMerge, sources[index]);
                    failedIndex = index;
                    return kMergeSourceUnlike;
                }
            }
        }
        if (withAudio) {
            for (;;) {
                int32_t length = static_cast<int32_t>(buffer.size());
                uint32_t samples = 0;
                if (audioIn->ReadAudio(buffer.data(), length, samples) != 0) {
                    if (length == 0) {
                        Trace::Add(kTraceError, kTraceVideo, -1, "%s sample too large in %s",
                                   kMerge, sources[index]);
                        failedIndex = index;
                        return kMergeSourceNotMp4;
                    }
                    break;
                }
                const int32_t written = dst.WriteAudio(buffer.data(), length, false, -1);
                if (written < length) {
                    Trace::Add(kTraceError, kTraceVideo, -1, "%s failed to WriteAudio(%d): %d",
                               kMerge, length, written);
                    return kMergeWriteFailed;
                }
            }
        }
        for (;;) {
            int32_t length = static_cast<int32_t>(buffer.size());
            int32_t durationMs = 0;
            bool key = false;
            if (videoIn->ReadVideo(buffer.data(), length, durationMs, key) != 0) {
                if (length == 0) {
                    Trace::Add(kTraceError, kTraceVideo, -1, "%s sample too large in %s", kMerge,
                               sources[index]);
                    failedIndex = index;
                    return kMergeSourceNotMp4;
                }
                break;
            }
            const int32_t written = dst.WriteVideo(buffer.data(), length, key, timeMs);
            if (written < length) {
                Trace::Add(kTraceError, kTraceVideo, -1, "%s failed to WriteVideo(%d): %d", kMerge,
                           length, written);
                return kMergeWriteFailed;
            }
            timeMs += durationMs;
        }
    }
    return kMergeOk;
}

} // namespace ruvedor
