/*
 * Writes, repairs and reads AVI files, using at most one video and one audio stream. For writing,
 * streams are declared first, Create lays out the headers, and WriteVideo and WriteAudio append
 * chunks while a side file collects an index entry for each. Closing or splitting patches sizes
 * and counts into the headers and copies the entries behind the data; Recover does this for files
 * left unfinished. For reading, Open parses headers and index, ReadVideo or ReadAudio walks the
 * data in file order, and Seek repositions through the index. Both directions share aviFile_, its
 * current position and mode_.
 */
#include "modules/media_file/source/avi_file.h"
#include "modules/media_file/source/byte_fields.h"

#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "modules/media_file/source/container_factories.h"
#include "modules/media_file/source/wav_codec.h"
#include "system_wrappers/interface/trace.h"

namespace ruvedor {

namespace {

constexpr uint32_t Fcc(const char* s)
{
    return GenericVideoFile::MakeFourCc(uint8_t(s[0]), uint8_t(s[1]), uint8_t(s[2]), uint8_t(s[3]));
}

constexpr uint32_t kAvifHasIndex = 0x10;
constexpr uint32_t kAvifMustUseIndex = 0x20;
constexpr uint32_t kAvifIsInterleaved = 0x100;
constexpr uint32_t kAvifTrustCkType = 0x800;
constexpr uint32_t kAvifWasCaptureFile = 0x10000;
constexpr uint32_t kIndexKeyFrame = 0x10;
// "movi" stands here whatever streams the headers declare: the filler chunk
// pads the header list up to it.
constexpr long kMoviCodePos = 2044;
// The header list and the filler's payload together take this many bytes. The list starts at 20,
// and 20 + 2008 + 8 for the filler's own header + 8 for the next LIST code and size gives 2044,
// which is kMoviCodePos. The two constants must change together.
constexpr uint32_t kHeaderListRoom = 2008;
// A stream list at most this long is read; longer ones are refused.
constexpr uint32_t kMaxStreams = 64;



// One 16-byte index record, laid out alike in the side file and in the final idx1 chunk. offset
// counts from the "movi" code to the chunk's header; length leaves out header and pad byte.
struct IndexEntry {
    uint32_t id, flags, offset, length;
};

IndexEntry ParseEntry(const uint8_t* p)
{
    return IndexEntry{Le32(p), Le32(p + 4), Le32(p + 8), Le32(p + 12)};
}

// Where the entry's chunk ends in the file, pad byte included.
uint64_t EntryEnd(const IndexEntry& e)
{
    // The 8 is the chunk's id and size. Offset 4 and length 5 end at 2044 + 4 + 8 + 5 + 1 = 2062.
    // The sum is 64 bits wide, so large values from a damaged side file can't wrap around and seem
    // to fit.
    return uint64_t(kMoviCodePos) + e.offset + 8 + e.length + (e.length & 1);
}

bool EntryFits(const IndexEntry& e, uint64_t dataEnd)
{
    // The "movi" code takes the first four bytes, so a smaller offset can't name a chunk.
    return e.offset >= 4 && EntryEnd(e) <= dataEnd;
}

// Measures by seeking to the end and then returns to the position it found, so callers can go on
// reading. Gives -1 if the end can't be reached.
long FileLength(FILE* f)
{
    const long at = std::ftell(f);
    if (std::fseek(f, 0, SEEK_END) != 0)
        return -1;
    const long length = std::ftell(f);
    std::fseek(f, at, SEEK_SET);
    return length;
}

} // namespace

GenericVideoFile* NewAviFile(bool externalTimestamps)
{
    AviFile* file = new AviFile();
    file->UseExternalTimestamps(externalTimestamps);
    return file;
}

AviFile::AviFile(TickTimeBase* clock)
    : lock_(CriticalSectionWrapper::CreateCriticalSection("AviFile")),
      clock_(clock != nullptr ? clock : &defaultClock_)
{
}

AviFile::~AviFile()
{
    Close();
}

int64_t AviFile::NowMs()
{
    return clock_->MillisecondTimestamp();
}

// Drops the file pointers without closing them, so callers must have closed the files before.
// externalTimestamps_ is left as it is and thus survives Close.
void AviFile::ResetState()
{
    aviFile_ = nullptr;
    indexFile_ = nullptr;
    fileName_.clear();
    mode_ = kClosed;
    writeOpen_ = readOpen_ = false;
    mainHeader_ = MainHeader{};
    videoStreamHeader_ = audioStreamHeader_ = StreamHeader{};
    videoFormat_ = BitmapInfo{};
    audioFormat_ = WaveFormat{};
    hasVideo_ = hasAudio_ = false;
    riffSizePos_ = moviSizePos_ = moviCodePos_ = microSecPos_ = totalFramesPos_ = 0;
    videoRatePos_ = videoLengthPos_ = audioRatePos_ = audioLengthPos_ = 0;
    videoChunkId_ = audioChunkId_ = 0;
    videoCount_ = audioCount_ = videoCountAtFlush_ = audioCountAtFlush_ = 0;
    flushIntervalSec_ = 10;
    haveFirstWrite_ = haveLastWrite_ = false;
    firstWriteMs_ = lastWriteMs_ = 0;
    pauseStartMs_ = -1;
    pausedMs_ = 0;
    streamType_ = kGenericStreamAudio;
    loop_ = false;
    dataStart_ = 0;
    moviSize_ = 0;
    hasIndex_ = false;
    indexPos_ = 0;
    indexSize_ = 0;
    videoStream_ = audioStream_ = 0;
    keyFrameInterval_ = 0;
    chunksRead_ = 0;
    videoConfigSize_ = audioConfigSize_ = 0;
    videoStreamName_[0] = audioStreamName_[0] = '\0';
}

// ---------------------------------------------------------------------------
// Writing

bool AviFile::PutBytes(const void* data, size_t length)
{
    // A zero length succeeds without touching data, which may then be null, as with an empty
    // vector.
    return length == 0 || std::fwrite(data, 1, length, aviFile_) == length;
}

bool AviFile::PutLE32(uint32_t value)
{
    uint8_t b[4];
    PutLe32(b, value);
    return PutBytes(b, 4);
}

bool AviFile::PutLE16(uint16_t value)
{
    const uint8_t b[2] = {uint8_t(value), uint8_t(value >> 8)};
    return PutBytes(b, 2);
}

bool AviFile::PutFourCc(const char* code)
{
    return PutBytes(code, 4);
}

// Overwrites a field already written, then goes back so that the next chunk is still appended at
// the end. position is the field's own first byte.
void AviFile::PutLE32At(long position, uint32_t value)
{
    const long current = std::ftell(aviFile_);
    if (std::fseek(aviFile_, position, SEEK_SET) != 0) {
        Trace::Add(kTraceError, kTraceFile, -1, "avi write fseek failed");
        return;
    }
    PutLE32(value);
    std::fseek(aviFile_, current, SEEK_SET);
}

// Fills the size field in the four bytes before startPosition with the distance from there to the
// current position. With startPosition 8 and the file written up to 5008, the field at 4 gets
// 5000. Call it while standing at the end of what is measured.
void AviFile::PutLE32LengthFromCurrent(long startPosition)
{
    const long current = std::ftell(aviFile_);
    if (current < startPosition) {
        Trace::Add(kTraceError, kTraceFile, -1, "avi write endPos < startPos");
        return;
    }
    if (std::fseek(aviFile_, startPosition - 4, SEEK_SET) != 0) {
        Trace::Add(kTraceError, kTraceFile, -1, "avi write fseek failed");
        return;
    }
    PutLE32(static_cast<uint32_t>(current - startPosition));
    std::fseek(aviFile_, current, SEEK_SET);
}

bool AviFile::WriteMainHeader()
{
    microSecPos_ = std::ftell(aviFile_);
    // Four 32-bit fields stand before the frame count, hence 16.
    totalFramesPos_ = microSecPos_ + 16;
    const MainHeader& h = mainHeader_;
    bool ok = PutLE32(h.microSecPerFrame) && PutLE32(h.maxBytesPerSec) &&
              PutLE32(h.paddingGranularity) && PutLE32(h.flags) && PutLE32(h.totalFrames) &&
              PutLE32(h.initialFrames) && PutLE32(h.streams) && PutLE32(h.suggestedBufferSize) &&
              PutLE32(h.width) && PutLE32(h.height);
    for (uint32_t r : h.reserved)
        ok = ok && PutLE32(r);
    return ok;
}

bool AviFile::WriteStreamHeader(const StreamHeader& h, long& ratePos, long& lengthPos)
{
    const long start = std::ftell(aviFile_);
    // These offsets follow the order of the fields written below and must change with it, because
    // CloseWrite patches through them.
    ratePos = start + 24;
    lengthPos = start + 32;
    return PutLE32(h.type) && PutLE32(h.handler) && PutLE32(h.flags) && PutLE16(h.priority) &&
           PutLE16(h.language) && PutLE32(h.initialFrames) && PutLE32(h.scale) &&
           PutLE32(h.rate) && PutLE32(h.start) && PutLE32(h.length) &&
           PutLE32(h.suggestedBufferSize) && PutLE32(h.quality) && PutLE32(h.sampleSize) &&
           PutLE16(uint16_t(h.left)) && PutLE16(uint16_t(h.top)) && PutLE16(uint16_t(h.right)) &&
           PutLE16(uint16_t(h.bottom));
}

bool AviFile::WriteVideoStreamList()
{
    static const char kName[12] = "OxelRtc.avi";
    const BitmapInfo& f = videoFormat_;
    // 136 counts from "strl": 4 for the code, 8 + 56 for strh, 8 + 40 for strf and 8 + 12 for
    // strn. It isn't patched afterwards, so a changed part needs a new sum.
    return PutFourCc("LIST") && PutLE32(136) && PutFourCc("strl") && PutFourCc("strh") &&
           PutLE32(kStreamHeaderSize) &&
           WriteStreamHeader(videoStreamHeader_, videoRatePos_, videoLengthPos_) &&
           PutFourCc("strf") && PutLE32(kBitmapInfoSize) && PutLE32(f.size) &&
           PutLE32(f.width) && PutLE32(f.height) && PutLE16(f.planes) && PutLE16(f.bitCount) &&
           PutLE32(f.compression) && PutLE32(f.sizeImage) && PutLE32(f.xPelsPerMeter) &&
           PutLE32(f.yPelsPerMeter) && PutLE32(f.clrUsed) && PutLE32(f.clrImportant) &&
           PutFourCc("strn") && PutLE32(sizeof kName) && PutBytes(kName, sizeof kName);
}

bool AviFile::WriteAudioStreamList()
{
    static const char kName[12] = "OxelRtc.avi";
    const WaveFormat& f = audioFormat_;
    return PutFourCc("LIST") && PutLE32(114) && PutFourCc("strl") && PutFourCc("strh") &&
           PutLE32(kStreamHeaderSize) &&
           WriteStreamHeader(audioStreamHeader_, audioRatePos_, audioLengthPos_) &&
           PutFourCc("strf") && PutLE32(kWaveFormatSize) && PutLE16(f.formatTag) &&
           PutLE16(f.channels) && PutLE32(f.samplesPerSec) && PutLE32(f.avgBytesPerSec) &&
           PutLE16(f.blockAlign) && PutLE16(f.bitsPerSample) && PutLE16(f.extraSize) &&
           PutFourCc("strn") && PutLE32(sizeof kName) && PutBytes(kName, sizeof kName);
}

// Declares the video stream before Create and writes nothing yet. It may come before or after
// CreateAudioStream. An unsupported codec returns before the state is touched.
int32_t AviFile::CreateVideoStream(const VideoCodec& codec)
{
    CriticalSectionScoped lock(lock_.get());
    if (mode_ == kReading || writeOpen_)
        return -1;
    // payloadName may fill its array without a terminator, so it is copied into a buffer one byte
    // longer.
    char name[sizeof codec.payloadName + 1] = {};
    std::memcpy(name, codec.payloadName, sizeof codec.payloadName);
    const char* handler;
    if (std::strcmp(name, "I420") == 0)
        handler = "I420";
    else if (std::strcmp(name, "H264") == 0 || std::strcmp(name, "H264-SVC") == 0)
        handler = "H264";
    else if (std::strcmp(name, "AV1") == 0)
        handler = "AV01";
    else {
        Trace::Add(kTraceError, kTraceFile, -1, "InitGvfWriting() Codec not supported");
        return -1;
    }
    mode_ = kWriting;
    hasVideo_ = true;
    StreamHeader& h = videoStreamHeader_;
    h = StreamHeader{};
    h.type = Fcc("vids");
    h.handler = Fcc(handler);
    h.scale = 1000;
    // The frame rate is rate / scale, so 30 frames per second are stored as 30000 over 1000.
    // CloseWrite puts the measured rate in the file with the same scale.
    h.rate = uint32_t(codec.maxFramerate) * 1000;
    h.suggestedBufferSize = uint32_t(codec.width / 2) * codec.height * 3;
    h.quality = 0xFFFFFFFF;
    h.right = int16_t(codec.width);
    h.bottom = int16_t(codec.height);
    BitmapInfo& f = videoFormat_;
    f = BitmapInfo{};
    f.size = kBitmapInfoSize;
    f.width = codec.width;
    f.height = codec.height;
    f.planes = 1;
    f.bitCount = 12;
    f.compression = h.handler;
    f.sizeImage = uint32_t(codec.width) * codec.height * 3 / 2;
    return 0;
}

// Declares a single-channel stream for PCMA, PCMU or L16. Only the first letters of the name are
// compared, so a longer name with the same start is accepted.
int32_t AviFile::CreateAudioStream(const CodecInst& codec)
{
    CriticalSectionScoped lock(lock_.get());
    if (mode_ == kReading || writeOpen_)
        return -1;
    WaveFormat& f = audioFormat_;
    StreamHeader& h = audioStreamHeader_;
    f = WaveFormat{};
    h = StreamHeader{};
    if (std::strncmp(codec.plname, "PCMA", 4) == 0 || std::strncmp(codec.plname, "PCMU", 4) == 0) {
        f.formatTag = codec.plname[3] == 'A' ? 6 : 7;
        f.samplesPerSec = 8000;
        f.avgBytesPerSec = 8000;
        f.blockAlign = 1;
        f.bitsPerSample = 8;
        h.sampleSize = 1;
        // 10 ms of sound at 8000 bytes a second; L16 follows the same rule, with 320 bytes at
        // 16000 Hz.
        h.suggestedBufferSize = 80;
    } else if (std::strncmp(codec.plname, "L16", 3) == 0 && codec.plfreq > 0) {
        const uint32_t freq = static_cast<uint32_t>(codec.plfreq);
        f.formatTag = 1;
        f.samplesPerSec = freq;
        f.avgBytesPerSec = 2 * freq;
        f.blockAlign = 2;
        f.bitsPerSample = 16;
        h.sampleSize = 2;
        h.suggestedBufferSize = (freq / 100) * 2;
    } else {
        Trace::Add(kTraceError, kTraceFile, -1, "AVI audio codec %.32s not supported",
                   codec.plname);
        return -1;
    }
    f.channels = 1;
    h.type = Fcc("auds");
    h.scale = 1;
    h.rate = f.samplesPerSec;
    h.quality = 0xFFFFFFFF;
    mode_ = kWriting;
    hasAudio_ = true;
    return 0;
}

// Opens the data file and its side file together and writes both headers. Callers hold lock_ and
// have declared the streams. On failure neither file stays open, and the declared streams remain
// for another try.
int32_t AviFile::OpenForWriting(const char* fileName)
{
    if (fileName == nullptr)
        return -1;
    const std::string indexName = std::string(fileName) + ".index";
    aviFile_ = OpenX(fileName, kFileOpenWrite);
    if (aviFile_ == nullptr)
        return -1;
    indexFile_ = OpenX(indexName.c_str(), kFileOpenWrite);
    if (indexFile_ == nullptr) {
        std::fclose(aviFile_);
        aviFile_ = nullptr;
        return -1;
    }
    fileName_ = fileName;

    const uint32_t streams = (hasVideo_ ? 1 : 0) + (hasAudio_ ? 1 : 0);
    MainHeader& m = mainHeader_;
    m = MainHeader{};
    // scale is 0 when no video stream is declared, and the test avoids the division. At 30 frames
    // per second the next line stores 1000000 / 30 = 33333.
    const uint32_t fps = videoStreamHeader_.scale ? videoStreamHeader_.rate / videoStreamHeader_.scale : 0;
    m.microSecPerFrame = hasVideo_ && fps ? 1000000 / fps : 0;
    m.flags = kAvifHasIndex | kAvifTrustCkType | kAvifWasCaptureFile |
              (streams == 2 ? kAvifIsInterleaved : 0);
    m.streams = streams;
    if (hasVideo_) {
        m.suggestedBufferSize = videoStreamHeader_.suggestedBufferSize;
        m.width = videoFormat_.width;
        m.height = videoFormat_.height;
    }
    bool ok = PutFourCc("RIFF") && PutLE32(0) && PutFourCc("AVI ");
    riffSizePos_ = 8;
    ok = ok && PutFourCc("LIST") && PutLE32(0);
    const long headerListPos = std::ftell(aviFile_);
    ok = ok && PutFourCc("hdrl") && PutFourCc("avih") && PutLE32(kMainHeaderSize) &&
         WriteMainHeader();
    if (hasVideo_)
        ok = ok && WriteVideoStreamList();
    if (hasAudio_)
        ok = ok && WriteAudioStreamList();
    if (ok) {
        // The list size has to be patched before the filler is written, while the position still
        // marks the end of the header list.
        PutLE32LengthFromCurrent(headerListPos);
        const uint32_t headerListSize = static_cast<uint32_t>(std::ftell(aviFile_) - headerListPos);
        // The header list must not exceed kHeaderListRoom, or this unsigned difference wraps
        // around. The stream lists take 144 and 122 bytes of it, LIST headers included.
        const std::vector<uint8_t> zeros(kHeaderListRoom - headerListSize, 0);
        ok = PutBytes("\x4A\x55\x4E\x4B", 4) && PutLE32(uint32_t(zeros.size())) &&
             PutBytes(zeros.data(), zeros.size());
    }
    // Uncompressed frames get an id ending in db, compressed ones dc. The digits are the stream
    // number in header order, so audio is 01 beside video and 00 alone.
    videoChunkId_ = Fcc(videoStreamHeader_.handler == Fcc("I420") ? "00db" : "00dc");
    audioChunkId_ = Fcc(hasVideo_ ? "01wb" : "00wb");
    ok = ok && PutFourCc("LIST") && PutLE32(0);
    moviSizePos_ = std::ftell(aviFile_);
    moviCodePos_ = moviSizePos_;
    ok = ok && PutFourCc("movi");

    // Holds what Recover needs to patch the data file: presence flags, chunk ids and header
    // positions. Recover reads the same byte offsets, so the two layouts must change together.
    uint8_t side[kSideHeaderSize] = {};
    side[0] = hasVideo_ ? 1 : 0;
    PutLe32(side + 1, static_cast<uint32_t>(videoLengthPos_));
    PutLe32(side + 5, videoChunkId_);
    side[9] = hasAudio_ ? 1 : 0;
    PutLe32(side + 10, static_cast<uint32_t>(audioLengthPos_));
    PutLe32(side + 14, audioChunkId_);
    PutLe32(side + 18, static_cast<uint32_t>(moviSizePos_));
    PutLe32(side + 22, static_cast<uint32_t>(totalFramesPos_));
    PutLe32(side + 26, static_cast<uint32_t>(riffSizePos_));
    // EntryEnd and Recover count on the data list standing at this fixed place, so a header layout
    // that shifts it fails here instead of giving a wrong index later.
    ok = ok && moviCodePos_ == kMoviCodePos &&
         std::fwrite(side, 1, sizeof side, indexFile_) == sizeof side;
    // Both headers leave the process before the first chunk, so a recording that ends early still
    // has headers for Recover to read.
    std::fflush(aviFile_);
    std::fflush(indexFile_);
    if (!ok) {
        Trace::Add(kTraceError, kTraceFile, -1, "AVI headers of '%s' not written", fileName);
        std::fclose(aviFile_);
        std::fclose(indexFile_);
        aviFile_ = indexFile_ = nullptr;
        return -1;
    }
    videoCount_ = audioCount_ = videoCountAtFlush_ = audioCountAtFlush_ = 0;
    haveFirstWrite_ = haveLastWrite_ = false;
    pauseStartMs_ = -1;
    pausedMs_ = 0;
    writeOpen_ = true;
    return 0;
}

// Starts a file for the streams declared before. A flush interval of zero or less keeps the
// current one, which is 10 seconds after ResetState.
int32_t AviFile::Create(const char* fileName, int flushIntervalSec)
{
    CriticalSectionScoped lock(lock_.get());
    if (mode_ != kWriting || (!hasVideo_ && !hasAudio_) || writeOpen_)
        return -1;
    if (OpenForWriting(fileName) != 0)
        return -1;
    if (flushIntervalSec > 0) {
        flushIntervalSec_ = flushIntervalSec;
        Trace::Add(kTraceStateInfo, kTraceFile, -1, "AVI Record flush interval changed to %d second",
                   flushIntervalSec);
    }
    return 0;
}

const char* AviFile::FileName() const
{
    return fileName_.c_str();
}

// Appends a chunk to the data file and its record to the side file. It returns the bytes added: a
// length of 5 gives 8 + 5 + 1 = 14. Callers hold lock_ and stand at the end of the data.
int32_t AviFile::WriteChunk(uint32_t id, const uint8_t* data, int32_t length, uint32_t flags)
{
    // Taken before the header is written, because the index names the start of the chunk header.
    // The first chunk gets 2048 - 2044 = 4.
    const long position = std::ftell(aviFile_);
    const uint32_t size = static_cast<uint32_t>(length);
    bool ok = PutLE32(id) && PutLE32(size) && PutBytes(data, size);
    // Chunks start at even positions; the pad byte isn't counted in the size field.
    if (ok && (size & 1))
        ok = PutBytes("", 1);
    uint8_t entry[kIndexEntrySize];
    PutLe32(entry, id);
    PutLe32(entry + 4, flags);
    PutLe32(entry + 8, static_cast<uint32_t>(position - moviCodePos_));
    PutLe32(entry + 12, size);
    ok = ok && std::fwrite(entry, 1, sizeof entry, indexFile_) == sizeof entry;
    if (!ok || std::ferror(aviFile_) || std::ferror(indexFile_))
        return -1;
    return static_cast<int32_t>(8 + size + (size & 1));
}

// Brings the headers up to date with the chunks written so far without ending the file. Both
// length patches need the position at the end of the data, and the PutLE32At calls between them
// restore it.
void AviFile::FlushHeaders()
{
    PutLE32LengthFromCurrent(moviSizePos_);
    PutLE32At(totalFramesPos_, videoCount_);
    if (hasVideo_)
        PutLE32At(videoLengthPos_, videoCount_);
    if (hasAudio_)
        PutLE32At(audioLengthPos_, audioCount_);
    PutLE32LengthFromCurrent(riffSizePos_);
    std::fflush(aviFile_);
    std::fflush(indexFile_);
    videoCountAtFlush_ = videoCount_;
    audioCountAtFlush_ = audioCount_;
}

int32_t AviFile::WriteVideo(const uint8_t* data, int32_t length, bool keyFrame, int64_t timeMs)
{
    CriticalSectionScoped lock(lock_.get());
    if (mode_ != kWriting || !writeOpen_ || !hasVideo_ || data == nullptr || length < 0)
        return -1;
    const int32_t added = WriteChunk(videoChunkId_, data, length, keyFrame ? kIndexKeyFrame : 0);
    ++videoCount_;
    // The frame rate in the header comes from the first and last write times.
    const int64_t now = externalTimestamps_ ? timeMs : NowMs();
    // The first frame sets only the start time. A rate needs a second frame, so until then
    // haveLastWrite_ stays false and CloseWrite keeps the declared rate.
    if (!haveFirstWrite_) {
        firstWriteMs_ = now;
        haveFirstWrite_ = true;
    } else {
        lastWriteMs_ = now;
        haveLastWrite_ = true;
    }
    const uint32_t scale = videoStreamHeader_.scale ? videoStreamHeader_.scale : 1;
    // With a rate of 30000, a scale of 1000 and an interval of 10 seconds this is 300 frames. A
    // rate of 0 gives 0, and the headers are then updated at each frame.
    const uint64_t framesPerFlush =
        uint64_t(videoStreamHeader_.rate) * uint64_t(flushIntervalSec_) / scale;
    if (videoCount_ - videoCountAtFlush_ >= framesPerFlush) {
        FlushHeaders();
    } else {
        // Between header updates the chunks and their entries are still flushed, so Recover can
        // find the frames written since.
        std::fflush(aviFile_);
        std::fflush(indexFile_);
    }
    return std::ferror(aviFile_) ? -1 : added;
}

int32_t AviFile::WriteAudio(const uint8_t* data, int32_t length, bool /*configuration*/,
                            int64_t /*timeMs*/)
{
    CriticalSectionScoped lock(lock_.get());
    if (mode_ != kWriting || !writeOpen_ || !hasAudio_ || data == nullptr || length < 0)
        return -1;
    // Audio isn't flushed here; it goes out with the next video frame's flush, at closing, or when
    // the stdio buffers fill.
    const int32_t added = WriteChunk(audioChunkId_, data, length, 0);
    ++audioCount_;
    return added;
}

// Only keeps time and doesn't stop WriteVideo or WriteAudio. A pause from 5000 to 7000 ms adds
// 2000 to pausedMs_, which CloseWrite takes off the recording time. A repeated pause keeps the
// first start.
int32_t AviFile::Pause(bool pause)
{
    CriticalSectionScoped lock(lock_.get());
    const int64_t now = NowMs();
    if (pause) {
        if (pauseStartMs_ < 0)
            pauseStartMs_ = now;
    } else if (pauseStartMs_ >= 0) {
        pausedMs_ += now - pauseStartMs_;
        pauseStartMs_ = -1;
    }
    return 0;
}

// Completes and closes the open pair of files. dataEnd is the first byte after the last whole
// chunk, and the index is written there over whatever follows. Streams, formats and mode_ are kept
// for SplitWrite. Callers hold lock_.
void AviFile::CloseWrite(long dataEnd)
{
    std::fseek(aviFile_, dataEnd, SEEK_SET);
    // Must run while the position is at dataEnd, before the index is appended, so that the index
    // isn't counted in the data list.
    PutLE32LengthFromCurrent(moviSizePos_);
    PutLE32At(totalFramesPos_, videoCount_);
    if (hasVideo_) {
        // Recover leaves these flags false, so a recovered file keeps the rate in its header.
        if (haveFirstWrite_ && haveLastWrite_) {
            const uint64_t scale = videoStreamHeader_.scale ? videoStreamHeader_.scale : 1;
            const int64_t elapsed = lastWriteMs_ - firstWriteMs_ - pausedMs_;
            // A run of n frames spans n - 1 intervals, so one frame is taken off: 301 frames over
            // 10000 ms with scale 1000 give 300000 * 1000 / 10000 = 30000, or 30 frames per
            // second.
            const uint64_t rate =
                elapsed > 0 ? (uint64_t(videoCount_) * 1000 - 1000) * scale / uint64_t(elapsed) : 0;
            PutLE32At(videoRatePos_, static_cast<uint32_t>(rate));
            const uint64_t fps = rate / scale;
            PutLE32At(microSecPos_, fps ? static_cast<uint32_t>(1000000 / fps) : 0);
        }
        PutLE32At(videoLengthPos_, videoCount_);
    }
    if (hasAudio_)
        PutLE32At(audioLengthPos_, audioCount_);

    // The index: every side-file entry whose chunk lies whole in the data.
    PutFourCc("idx1");
    PutLE32(0);
    const long indexStart = std::ftell(aviFile_);
    std::fflush(indexFile_);
    if (std::fseek(indexFile_, kSideHeaderSize, SEEK_SET) == 0) {
        uint8_t block[kIndexEntrySize * 256];
        size_t got;
        // The block is a whole number of entries long, so no entry straddles two reads. A last
        // piece shorter than one entry ends the loop.
        while ((got = std::fread(block, 1, sizeof block, indexFile_)) >= kIndexEntrySize) {
            for (size_t at = 0; at + kIndexEntrySize <= got; at += kIndexEntrySize) {
                if (EntryFits(ParseEntry(block + at), uint64_t(dataEnd)))
                    PutBytes(block + at, kIndexEntrySize);
            }
        }
    }
    PutLE32LengthFromCurrent(indexStart);
    PutLE32LengthFromCurrent(riffSizePos_);
    // ftruncate works on the descriptor, past the stdio buffer, so the buffer has to be emptied
    // first.
    std::fflush(aviFile_);
    // Nothing of a torn chunk may follow the index.
    if (ftruncate(fileno(aviFile_), std::ftell(aviFile_)) != 0)
        Trace::Add(kTraceError, kTraceFile, -1, "AVI file '%s' not cut after its index",
                   fileName_.c_str());
    std::fclose(aviFile_);
    std::fclose(indexFile_);
    aviFile_ = indexFile_ = nullptr;
    Remove((fileName_ + ".index").c_str());
    writeOpen_ = false;
    videoCount_ = audioCount_ = videoCountAtFlush_ = audioCountAtFlush_ = 0;
    haveFirstWrite_ = haveLastWrite_ = false;
    firstWriteMs_ = lastWriteMs_ = 0;
    pauseStartMs_ = -1;
    pausedMs_ = 0;
}

// Ends the current file and goes on in a new one with the same streams and flush interval. If the
// new file can't be opened, the old one is already finished and nothing is open for writing.
int32_t AviFile::SplitWrite(const char* fileName)
{
    CriticalSectionScoped lock(lock_.get());
    if (!writeOpen_ || fileName == nullptr)
        return -1;
    std::fseek(aviFile_, 0, SEEK_END);
    CloseWrite(std::ftell(aviFile_));
    return OpenForWriting(fileName);
}

// Finishes a file whose writer didn't reach CloseWrite, with the help of the side file beside it.
// Both files stay in local handles until the checks have passed; then they move into the members
// and CloseWrite ends them as if recording had just stopped. The object is closed before and
// after.
int32_t AviFile::Recover(const char* fileName)
{
    if (fileName == nullptr || mode_ != kClosed)
        return -1;
    const std::string indexName = std::string(fileName) + ".index";
    FILE* avi = OpenX(fileName, kFileOpenReadWrite);
    FILE* side = avi != nullptr ? OpenX(indexName.c_str(), kFileOpenRead) : nullptr;
    auto fail = [&](const char* why) {
        Trace::Add(kTraceError, kTraceFile, -1, "Recover(%s): %s", fileName, why);
        if (avi != nullptr)
            std::fclose(avi);
        if (side != nullptr)
            std::fclose(side);
        return -1;
    };
    if (avi == nullptr || side == nullptr)
        return fail("files not opened");
    const long aviLength = FileLength(avi);
    const long sideLength = FileLength(side);
    uint8_t header[kSideHeaderSize];
    if (aviLength < 0 || sideLength < kSideHeaderSize ||
        std::fread(header, 1, sizeof header, side) != sizeof header)
        return fail("side file too short");
    const uint32_t positions[5] = {Le32(header + 1), Le32(header + 10), Le32(header + 18),
                                   Le32(header + 22), Le32(header + 26)};
    // CloseWrite seeks to these positions and writes there, so values beyond the file are refused.
    for (uint32_t p : positions)
        if (p > static_cast<uint64_t>(aviLength))
            return fail("side file names positions past the end");
    // EntryEnd computes with the constant, not with the stored position, so the two must agree.
    if (Le32(header + 18) != kMoviCodePos)
        return fail("data list not where it is written");

    hasVideo_ = header[0] == 1;
    videoLengthPos_ = Le32(header + 1);
    videoChunkId_ = Le32(header + 5);
    hasAudio_ = header[9] == 1;
    audioLengthPos_ = Le32(header + 10);
    audioChunkId_ = Le32(header + 14);
    moviSizePos_ = moviCodePos_ = Le32(header + 18);
    totalFramesPos_ = Le32(header + 22);
    riffSizePos_ = Le32(header + 26);

    // Count the entries whose chunk the file holds whole; the data ends
    // after the last of them.
    uint64_t dataEnd = uint64_t(kMoviCodePos) + 4;
    uint32_t videoCount = 0, audioCount = 0;
    uint8_t block[kIndexEntrySize * 256];
    size_t got;
    while ((got = std::fread(block, 1, sizeof block, side)) >= kIndexEntrySize) {
        for (size_t at = 0; at + kIndexEntrySize <= got; at += kIndexEntrySize) {
            const IndexEntry e = ParseEntry(block + at);
            // An entry may have reached the disk although its chunk did not; it isn't counted, and
            // CloseWrite leaves out what ends beyond dataEnd.
            if (!EntryFits(e, uint64_t(aviLength)))
                continue;
            dataEnd = std::max(dataEnd, EntryEnd(e));
            // hasVideo_ is tested too because an audio-only file still has a video chunk id
            // stored.
            if (hasVideo_ && e.id == videoChunkId_)
                ++videoCount;
            else if (hasAudio_ && e.id == audioChunkId_)
                ++audioCount;
        }
    }
    CriticalSectionScoped lock(lock_.get());
    aviFile_ = avi;
    indexFile_ = side;
    fileName_ = fileName;
    mode_ = kWriting;
    writeOpen_ = true;
    videoCount_ = videoCount;
    audioCount_ = audioCount;
    haveFirstWrite_ = haveLastWrite_ = false;
    // Without one whole chunk, dataEnd is 2044 + 4 = 2048, just after the "movi" code, and the
    // index comes out empty.
    CloseWrite(static_cast<long>(dataEnd));
    ResetState();
    return 0;
}

// ---------------------------------------------------------------------------
// Reading

bool AviFile::ReadLE32(uint32_t& value)
{
    uint8_t b[4];
    if (std::fread(b, 1, 4, aviFile_) != 4)
        return false;
    value = Le32(b);
    return true;
}

bool AviFile::ReadFourCc(uint32_t& code)
{
    return ReadLE32(code);
}

// Seeking past the end succeeds, so a size that reaches beyond the file shows up only at the next
// read.
bool AviFile::Skip(uint64_t bytes)
{
    return bytes == 0 || std::fseek(aviFile_, static_cast<long>(bytes), SEEK_CUR) == 0;
}

// At least the 48 bytes before the rectangle are required; with exactly 48 the rest of b stays
// zero, and so does the rectangle. A longer chunk is read up to kStreamHeaderSize and the
// remainder skipped, pad byte included.
bool AviFile::ReadStreamHeader(StreamHeader& h, uint32_t size)
{
    uint8_t b[kStreamHeaderSize] = {};
    // Old writers leave out the frame rectangle.
    const uint32_t used = std::min<uint32_t>(size, kStreamHeaderSize);
    if (size < 48 || std::fread(b, 1, used, aviFile_) != used)
        return false;
    h.type = Le32(b);
    h.handler = Le32(b + 4);
    h.flags = Le32(b + 8);
    h.priority = uint16_t(b[12] | b[13] << 8);
    h.language = uint16_t(b[14] | b[15] << 8);
    h.initialFrames = Le32(b + 16);
    h.scale = Le32(b + 20);
    h.rate = Le32(b + 24);
    h.start = Le32(b + 28);
    h.length = Le32(b + 32);
    h.suggestedBufferSize = Le32(b + 36);
    h.quality = Le32(b + 40);
    h.sampleSize = Le32(b + 44);
    h.left = int16_t(b[48] | b[49] << 8);
    h.top = int16_t(b[50] | b[51] << 8);
    h.right = int16_t(b[52] | b[53] << 8);
    h.bottom = int16_t(b[54] | b[55] << 8);
    return Skip(uint64_t(size - used) + (size & 1));
}

int32_t AviFile::ReadRIFF()
{
    uint32_t riff, size, avi;
    if (!ReadFourCc(riff) || !ReadLE32(size) || riff != Fcc("RIFF")) {
        Trace::Add(kTraceError, kTraceFile, -1, "Not a RIFF file!");
        return -1;
    }
    if (!ReadFourCc(avi) || avi != Fcc("AVI ")) {
        Trace::Add(kTraceError, kTraceFile, -1, "Not an AVI file!");
        return -1;
    }
    return 0;
}

// Reads one stream's headers and leaves the position at the end of its list. The first video and
// the first audio stream are taken; others are skipped by the final seek.
int32_t AviFile::ReadStreamList(uint32_t listSize, uint32_t streamNumber)
{
    // listSize counts from "strl", which has been read.
    const long listEnd = std::ftell(aviFile_) - 4 + static_cast<long>(listSize) + (listSize & 1);
    uint32_t code, size;
    StreamHeader h{};
    if (!ReadFourCc(code) || !ReadLE32(size) || code != Fcc("strh") || !ReadStreamHeader(h, size))
        return -1;
    const bool video = h.type == Fcc("vids") && !hasVideo_;
    const bool audio = h.type == Fcc("auds") && !hasAudio_;
    if (video || audio) {
        if (!ReadFourCc(code) || !ReadLE32(size) || code != Fcc("strf"))
            return -1;
        uint8_t* config = video ? videoConfig_ : audioConfig_;
        uint32_t& configSize = video ? videoConfigSize_ : audioConfigSize_;
        uint32_t extra;
        if (video) {
            uint8_t b[kBitmapInfoSize];
            if (size < kBitmapInfoSize || std::fread(b, 1, sizeof b, aviFile_) != sizeof b)
                return -1;
            BitmapInfo& f = videoFormat_;
            f.size = Le32(b);
            f.width = Le32(b + 4);
            f.height = Le32(b + 8);
            f.planes = uint16_t(b[12] | b[13] << 8);
            f.bitCount = uint16_t(b[14] | b[15] << 8);
            f.compression = Le32(b + 16);
            f.sizeImage = Le32(b + 20);
            f.xPelsPerMeter = Le32(b + 24);
            f.yPelsPerMeter = Le32(b + 28);
            f.clrUsed = Le32(b + 32);
            f.clrImportant = Le32(b + 36);
            extra = size - kBitmapInfoSize;
        } else {
            uint8_t b[kWaveFormatSize] = {};
            // The format comes as 16 bytes, or as 18 with a size field. Of a 20-byte chunk, 16 are
            // read here and 2 below, which leaves 2 as codec configuration.
            if (size < 16 || std::fread(b, 1, 16, aviFile_) != 16)
                return -1;
            extra = size - 16;
            if (extra >= 2) {
                if (std::fread(b + 16, 1, 2, aviFile_) != 2)
                    return -1;
                extra -= 2;
            }
            WaveFormat& f = audioFormat_;
            f.formatTag = uint16_t(b[0] | b[1] << 8);
            f.channels = uint16_t(b[2] | b[3] << 8);
            f.samplesPerSec = Le32(b + 4);
            f.avgBytesPerSec = Le32(b + 8);
            f.blockAlign = uint16_t(b[12] | b[13] << 8);
            f.bitsPerSample = uint16_t(b[14] | b[15] << 8);
            f.extraSize = uint16_t(b[16] | b[17] << 8);
        }
        // Configuration beyond the buffer is dropped, and the Skip below steps over it so that the
        // next chunk header is found.
        configSize = std::min<uint32_t>(extra, kMaxConfigSize);
        if (std::fread(config, 1, configSize, aviFile_) != configSize ||
            !Skip(uint64_t(extra - configSize) + (size & 1)))
            return -1;
        char* name = video ? videoStreamName_ : audioStreamName_;
        while (std::ftell(aviFile_) + 8 <= listEnd) {
            if (!ReadFourCc(code) || !ReadLE32(size))
                return -1;
            uint32_t kept = 0;
            if (code == Fcc("strn")) {
                kept = std::min<uint32_t>(size, kMaxStreamNameSize);
                if (std::fread(name, 1, kept, aviFile_) != kept)
                    return -1;
                // kept can equal kMaxStreamNameSize, so the name buffers need one byte more than
                // that.
                name[kept] = '\0';
            } else if (code == Fcc("strd")) {
                kept = std::min<uint32_t>(size, kMaxConfigSize);
                if (std::fread(config, 1, kept, aviFile_) != kept)
                    return -1;
                // A strd chunk replaces the configuration taken from the end of strf.
                configSize = kept;
            }
            if (!Skip(uint64_t(size - kept) + (size & 1)))
                return -1;
        }
        if (video) {
            videoStreamHeader_ = h;
            videoStream_ = streamNumber;
            hasVideo_ = true;
        } else {
            audioStreamHeader_ = h;
            audioStream_ = streamNumber;
            hasAudio_ = true;
        }
    }
    return std::fseek(aviFile_, listEnd, SEEK_SET) == 0 ? 0 : -1;
}

// Parses the header list, finds the data list, looks for the index behind it, and ends with the
// position at dataStart_, the first chunk. It reads on from where ReadRIFF stopped.
int32_t AviFile::ReadHeaders()
{
    uint32_t code, size, kind;
    if (!ReadFourCc(code) || !ReadLE32(size) || !ReadFourCc(kind) || code != Fcc("LIST") ||
        kind != Fcc("hdrl"))
        return -1;
    uint8_t b[kMainHeaderSize];
    if (!ReadFourCc(code) || !ReadLE32(size) || code != Fcc("avih") || size < kMainHeaderSize ||
        std::fread(b, 1, sizeof b, aviFile_) != sizeof b || !Skip(uint64_t(size - kMainHeaderSize) + (size & 1)))
        return -1;
    MainHeader& m = mainHeader_;
    m.microSecPerFrame = Le32(b);
    m.maxBytesPerSec = Le32(b + 4);
    m.paddingGranularity = Le32(b + 8);
    m.flags = Le32(b + 12);
    m.totalFrames = Le32(b + 16);
    m.initialFrames = Le32(b + 20);
    m.streams = Le32(b + 24);
    m.suggestedBufferSize = Le32(b + 28);
    m.width = Le32(b + 32);
    m.height = Le32(b + 36);
    // Files that must be played in index order are refused, because ReadMoviSubChunk takes chunks
    // in file order. The stream limit also keeps stream numbers within the two digits of ChunkId.
    if ((m.flags & kAvifMustUseIndex) != 0 || m.streams > kMaxStreams)
        return -1;
    for (uint32_t s = 0; s < m.streams; ++s) {
        if (!ReadFourCc(code) || !ReadLE32(size) || !ReadFourCc(kind) || code != Fcc("LIST") ||
            kind != Fcc("strl") || size < 4 || ReadStreamList(size, s) != 0)
            return -1;
    }
    if (!hasVideo_ && !hasAudio_)
        return -1;
    // Skip what stands between the headers and the data list.
    for (;;) {
        if (!ReadFourCc(code) || !ReadLE32(size) || !ReadFourCc(kind))
            return -1;
        if (code == Fcc("LIST") && kind == Fcc("movi"))
            break;
        // size includes the four bytes already read into kind. Without the lower limit, size - 4
        // would wrap around.
        if (size < 4 || !Skip(uint64_t(size - 4) + (size & 1)))
            return -1;
    }
    moviSize_ = size;
    dataStart_ = std::ftell(aviFile_);

    const long fileLength = FileLength(aviFile_);
    // The list size counts from the "movi" code, four bytes before dataStart_. With dataStart_
    // 2048 and size 1001 the index is looked for at 2044 + 1001 + 1 = 3046.
    const uint64_t afterMovi = uint64_t(dataStart_) - 4 + size + (size & 1);
    if (afterMovi + 8 <= uint64_t(fileLength) &&
        std::fseek(aviFile_, static_cast<long>(afterMovi), SEEK_SET) == 0 && ReadFourCc(code) &&
        ReadLE32(size) && code == Fcc("idx1") && size > 0) {
        hasIndex_ = true;
        indexPos_ = std::ftell(aviFile_);
        // An index cut short by the file's end is read as far as it goes.
        const uint64_t room = uint64_t(fileLength - indexPos_);
        // Rounds down to whole entries: 100 bytes become 96.
        indexSize_ = static_cast<uint32_t>(std::min<uint64_t>(size, room)) / kIndexEntrySize *
                     kIndexEntrySize;
        ScanIndexForKeyFrames();
    }
    return std::fseek(aviFile_, dataStart_, SEEK_SET) == 0 ? 0 : -1;
}

// Builds a chunk id from two decimal digits and the two letters of kind, so stream 1 with "wb"
// gives "01wb".
uint32_t AviFile::ChunkId(uint32_t stream, const char* kind) const
{
    const char code[4] = {char('0' + stream / 10 % 10), char('0' + stream % 10), kind[0], kind[1]};
    return Fcc(code);
}

// Counts the frames from the first key frame in the index to the second: key, delta, delta, key
// gives 3. An id ending in db means uncompressed frames, which all stand alone, so the interval is
// 1. With fewer than two key frames it stays 0. The file position moves, and ReadHeaders sets it
// again.
void AviFile::ScanIndexForKeyFrames()
{
    keyFrameInterval_ = 0;
    if (!hasVideo_ || std::fseek(aviFile_, indexPos_, SEEK_SET) != 0)
        return;
    const uint32_t dc = ChunkId(videoStream_, "dc"), db = ChunkId(videoStream_, "db");
    bool seenKey = false;
    uint32_t count = 0;
    uint8_t entry[kIndexEntrySize];
    for (uint32_t at = 0; at < indexSize_; at += kIndexEntrySize) {
        if (std::fread(entry, 1, sizeof entry, aviFile_) != sizeof entry)
            return;
        const IndexEntry e = ParseEntry(entry);
        if (e.id == db) {
            keyFrameInterval_ = 1;
            return;
        }
        if (e.id != dc)
            continue;
        if ((e.flags & kIndexKeyFrame) != 0) {
            if (seenKey) {
                keyFrameInterval_ = count;
                return;
            }
            seenKey = true;
        }
        if (seenKey)
            ++count;
    }
}

// Opens the file for one stream type, so reading both sound and picture takes two objects. A
// failed Open leaves mode_ at kReading, and Close has to be called before the next attempt.
int32_t AviFile::Open(GenericStreamType type, const char* fileName, bool loop)
{
    Trace::Add(kTraceStateInfo, kTraceFile, -1, "OpenAVIFile(%s)", fileName ? fileName : "");
    CriticalSectionScoped lock(lock_.get());
    if (mode_ != kClosed)
        return -1;
    mode_ = kReading;
    if (fileName == nullptr) {
        Trace::Add(kTraceError, kTraceFile, -1, "\tfileName not valid!");
        return -1;
    }
    aviFile_ = std::fopen(fileName, "rb");
    if (aviFile_ == nullptr) {
        Trace::Add(kTraceError, kTraceFile, -1, "Could not open file!");
        return -1;
    }
    if (ReadRIFF() != 0 || ReadHeaders() != 0 ||
        (type == kGenericStreamVideo && (!hasVideo_ || videoStreamHeader_.length == 0)) ||
        (type == kGenericStreamAudio && (!hasAudio_ || audioStreamHeader_.length == 0)) ||
        (type != kGenericStreamVideo && type != kGenericStreamAudio)) {
        Trace::Add(kTraceError, kTraceFile, -1, "Unsupported or corrupt AVI format");
        std::fclose(aviFile_);
        aviFile_ = nullptr;
        return -1;
    }
    fileName_ = fileName;
    readOpen_ = true;
    streamType_ = type;
    loop_ = loop;
    chunksRead_ = 0;
    return 0;
}

// Walks forward to the next non-empty chunk with one of the two ids. length is the buffer size on
// entry, the chunk size on success and 0 on failure. The walk doesn't stop at the end of the data
// list; an index behind it is passed over as a chunk that doesn't match. Callers hold lock_.
int32_t AviFile::ReadMoviSubChunk(uint8_t* buffer, int32_t& length, uint32_t id, uint32_t id2)
{
    const int32_t room = length;
    length = 0;
    if (!readOpen_) {
        Trace::Add(kTraceError, kTraceFile, -1, "AviFile::ReadMoviSubChunk(): File not open!");
        return -1;
    }
    // A file without one matching chunk ends the search after one full pass.
    int restarts = 0;
    for (;;) {
        uint32_t code, size;
        if (!ReadFourCc(code) || !ReadLE32(size)) {
            std::clearerr(aviFile_);
            // In loop mode the first end rewinds to dataStart_; a second one within the same call
            // gives up.
            if (!loop_ || ++restarts > 1) {
                Trace::Add(kTraceStateInfo, kTraceFile, -1,
                           "AviFile::ReadMoviSubChunk(): Reached end of AVI                             file!");
                return -1;
            }
            Trace::Add(kTraceStateInfo, kTraceFile, -1,
                       "AviFile::ReadMoviSubChunk(): Reached end of AVI                              data file, starting from the beginning.");
            if (std::fseek(aviFile_, dataStart_, SEEK_SET) != 0)
                return -1;
            chunksRead_ = 0;
            continue;
        }
        const uint64_t padded = uint64_t(size) + (size & 1);
        if (size == 0 || (code != id && code != id2)) {
            if (!Skip(padded))
                return -1;
            continue;
        }
        // A negative room counts as 0. The chunk is stepped over, so the next call goes on behind
        // it instead of failing on it again.
        if (buffer == nullptr || size > static_cast<uint32_t>(std::max(room, 0))) {
            Trace::Add(kTraceError, kTraceFile, -1,
                       "AviFile::ReadMoviSubChunk(): AVI read buffer too small!");
            Skip(padded);
            return -1;
        }
        if (std::fread(buffer, 1, size, aviFile_) != size) {
            // A chunk cut short by the file's end.
            std::clearerr(aviFile_);
            Trace::Add(kTraceError, kTraceFile, -1, "AviFile::ReadMoviSubChunk(): chunk cut short");
            // Moves to the end so that the next call meets the end-of-file branch and can start
            // the loop again.
            std::fseek(aviFile_, 0, SEEK_END);
            return -1;
        }
        Skip(size & 1);
        length = static_cast<int32_t>(size);
        ++chunksRead_;
        return 0;
    }
}

// Returns the next video chunk and how long it is shown. keyFrame isn't set, and durationMs is
// left as it was when the header has rate 0.
int32_t AviFile::ReadVideo(uint8_t* buffer, int32_t& length, int32_t& durationMs, bool& /*keyFrame*/)
{
    CriticalSectionScoped lock(lock_.get());
    if (mode_ != kReading || streamType_ != kGenericStreamVideo || !readOpen_) {
        Trace::Add(kTraceError, kTraceFile, -1, "File not open as video!");
        length = 0;
        return -1;
    }
    if (ReadMoviSubChunk(buffer, length, ChunkId(videoStream_, "dc"), ChunkId(videoStream_, "db")) != 0)
        return -1;
    const uint32_t rate = videoStreamHeader_.rate, scale = videoStreamHeader_.scale;
    if (rate != 0) {
        // This chunk's share of the stream's whole milliseconds, so that the
        // durations of a second of chunks add up to exactly 1000.
        const uint64_t n = chunksRead_ - 1;  // chunks read before this one
        const uint64_t s = uint64_t(scale) * 1000;
        // At 30000 over 1000, s is 1000000 and the first three chunks get 33 - 0 = 33, 66 - 33 =
        // 33 and 100 - 66 = 34 ms.
        durationMs = static_cast<int32_t>(s * (n + 1) / rate - s * n / rate);
    }
    return 0;
}

int32_t AviFile::ReadAudio(uint8_t* buffer, int32_t& length, uint32_t& /*samples*/)
{
    CriticalSectionScoped lock(lock_.get());
    if (mode_ != kReading || streamType_ != kGenericStreamAudio || !readOpen_) {
        Trace::Add(kTraceError, kTraceFile, -1, "File not open as audio!");
        length = 0;
        return -1;
    }
    const uint32_t wb = ChunkId(audioStream_, "wb");
    return ReadMoviSubChunk(buffer, length, wb, wb);
}

// Uses the index to move to the chunk for positionMs. Video lands on a key frame, audio on the
// counted chunk. The arguments change only on success; frameIndex then counts from 1 and
// chunkOffset from the "movi" code. A failed search restores the old position.
int32_t AviFile::Seek(int64_t& positionMs, int32_t& frameIndex, uint64_t& chunkOffset)
{
    CriticalSectionScoped lock(lock_.get());
    if (!readOpen_ || !hasIndex_ || positionMs < 0)
        return -1;
    const bool video = streamType_ == kGenericStreamVideo;
    const StreamHeader& vh = videoStreamHeader_;
    uint64_t target;
    if (video) {
        if (vh.scale == 0)
            return -1;
        // The target is a count of frames: 2000 ms at 30000 over 1000 is frame 60. Times beyond
        // the end are capped at the stream length.
        target = std::min<uint64_t>(vh.length, uint64_t(positionMs) * vh.rate / vh.scale / 1000);
    } else {
        // Audio chunks are taken as 10 ms each, so 250 ms means 25 chunks.
        target = std::min<uint64_t>(audioStreamHeader_.length, uint64_t(positionMs) / 10);
    }
    if (target == 0) {
        if (std::fseek(aviFile_, dataStart_, SEEK_SET) != 0)
            return -1;
        chunksRead_ = 0;
        positionMs = 0;
        frameIndex = 1;
        chunkOffset = 4;
        return 0;
    }
    const long restore = std::ftell(aviFile_);
    if (std::fseek(aviFile_, indexPos_, SEEK_SET) != 0)
        return -1;
    const uint64_t initialTarget = target;
    const uint32_t dc = ChunkId(videoStream_, "dc"), db = ChunkId(videoStream_, "db"),
                   wb = ChunkId(audioStream_, "wb");
    uint32_t counter = 0, chosenCounter = 0, chosenOffset = 0;
    bool found = false, toNextKey = false;
    uint8_t entry[kIndexEntrySize];
    for (uint32_t at = 0; at < indexSize_ && !found; at += kIndexEntrySize) {
        if (std::fread(entry, 1, sizeof entry, aviFile_) != sizeof entry)
            break;
        const IndexEntry e = ParseEntry(entry);
        if (!video) {
            if (e.id != wb)
                continue;
            // For audio, chosenCounter only tells that an entry was found; the counting is done in
            // target.
            chosenOffset = e.offset;
            chosenCounter = 1;
            found = --target == 0;
            continue;
        }
        if (e.id != dc && e.id != db)
            continue;
        ++counter;
        const bool key = e.id == db || (e.flags & kIndexKeyFrame) != 0;
        if (toNextKey) {
            if (key) {
                chosenOffset = e.offset;
                chosenCounter = counter;
                found = true;
            }
            continue;
        }
        if (key) {
            // Remembers the latest key frame up to the target. With keys at 1, 31 and 61, target
            // 50 ends with frame 31.
            chosenOffset = e.offset;
            chosenCounter = counter;
        }
        if (--target == 0) {
            // A target on a multiple of the interval stands just before the next key, so the
            // search goes on: with interval 30, target 60 takes frame 61 rather than 31.
            if (keyFrameInterval_ > 1 && initialTarget % keyFrameInterval_ == 0)
                toNextKey = true;
            else
                found = true;
        }
    }
    // Past the last key frame the one before the target serves.
    if (toNextKey && !found && chosenCounter > 0)
        found = true;
    // chosenCounter is 0 when no key frame came up to the target; decoding couldn't start there,
    // so the seek fails.
    if (!found || chosenCounter == 0) {
        std::fseek(aviFile_, restore, SEEK_SET);
        return -1;
    }
    if (chosenOffset > 0 && std::fseek(aviFile_, dataStart_ + long(chosenOffset) - 4, SEEK_SET) != 0) {
        std::fseek(aviFile_, restore, SEEK_SET);
        return -1;
    }
    chunkOffset = chosenOffset;
    frameIndex = static_cast<int32_t>(chosenCounter);
    // Counts the frames before the chosen one as read, so the durations from ReadVideo go on with
    // the same rounding.
    if (video)
        chunksRead_ = chosenCounter - 1;
    if (vh.rate != 0)
        positionMs = int64_t(frameIndex) * vh.scale * 1000 / vh.rate;
    return 0;
}

// Goes to an offset of the kind Seek returns. It has to be the start of a chunk, because the next
// read takes the eight bytes there as a chunk header. The upper limit keeps the value within a
// 32-bit long.
int32_t AviFile::SetPosition(uint64_t chunkOffset)
{
    if (!readOpen_ || chunkOffset < 4 || chunkOffset > uint64_t(0x7FFFFFFF))
        return -1;
    const long restore = std::ftell(aviFile_);
    if (std::fseek(aviFile_, dataStart_ + long(chunkOffset) - 4, SEEK_SET) != 0) {
        std::fseek(aviFile_, restore, SEEK_SET);
        return -1;
    }
    return 0;
}

int32_t AviFile::GetFileDuration(int32_t& durationMs)
{
    CriticalSectionScoped lock(lock_.get());
    if (!readOpen_ && !writeOpen_)
        return -1;
    const uint32_t frames = writeOpen_ ? videoCount_ : mainHeader_.totalFrames;
    // Half a millisecond is added for rounding: 300 frames of 33333 microseconds are 9999.9 ms and
    // give 10000. The next test refuses results an int32_t can't hold.
    const double ms = double(mainHeader_.microSecPerFrame) * frames / 1000.0 + 0.5;
    if (ms >= 2147483647.0)
        return -1;
    durationMs = static_cast<int32_t>(ms);
    return 0;
}

// Also works while writing; frameCount is then the running count and keyFrameInterval is 0, since
// only an index that was read sets it.
int32_t AviFile::GetVideoStreamInfo(VideoCodec& codec, uint32_t& frameCount,
                                    uint32_t& keyFrameInterval)
{
    CriticalSectionScoped lock(lock_.get());
    if ((!readOpen_ && !writeOpen_) || !hasVideo_)
        return -1;
    const uint32_t compression = videoFormat_.compression;
    const char* name;
    VideoCodecType type;
    if (compression == Fcc("I420") || compression == Fcc("IYUV")) {
        name = "I420";
        type = kVideoCodecI420;
    } else if (compression == Fcc("VP80")) {
        name = "VP8";
        type = kVideoCodecVP8;
    } else if (compression == Fcc("H264")) {
        // H264 is reported under the H264-SVC name and type, even when CreateVideoStream was given
        // plain H264.
        name = "H264-SVC";
        type = kVideoCodecH264SVC;
    } else if (compression == Fcc("AV01")) {
        name = "AV1";
        type = kVideoCodecAV1;
    } else {
        Trace::Add(kTraceError, kTraceFile, -1, "AVI video compression %.4s not supported",
                   reinterpret_cast<const char*>(&compression));
        return -1;
    }
    const StreamHeader& h = videoStreamHeader_;
    codec.width = static_cast<uint16_t>(h.right);
    codec.height = static_cast<uint16_t>(h.bottom);
    // Integer division drops the fraction: 30000 over 1001 becomes 29.
    codec.maxFramerate = static_cast<uint8_t>(h.scale ? h.rate / h.scale : 0);
    std::memset(codec.payloadName, 0, sizeof codec.payloadName);
    std::memcpy(codec.payloadName, name, std::strlen(name));
    codec.codecType = type;
    frameCount = writeOpen_ ? videoCount_ : h.length;
    keyFrameInterval = keyFrameInterval_;
    return 0;
}

int32_t AviFile::GetAudioStreamInfo(CodecInst& codec, MediaFileUtility_CodecType& type)
{
    CriticalSectionScoped lock(lock_.get());
    if (mode_ != kReading || !readOpen_ || !hasAudio_)
        return -1;
    const WaveFormat& f = audioFormat_;
    return CodecFromWavFormat(-1, f.formatTag, f.samplesPerSec, f.channels, f.bitsPerSample,
                              kWavTagAacInAvi, codec, type);
}

void AviFile::CloseRead()
{
    if (aviFile_ != nullptr)
        std::fclose(aviFile_);
    aviFile_ = nullptr;
}

// Finishes the file being written or closes the one being read, then clears the object. With
// nothing open it only resets the state. Stream declarations are lost, so a new recording has to
// declare them again.
int32_t AviFile::Close()
{
    CriticalSectionScoped lock(lock_.get());
    if (writeOpen_) {
        std::fseek(aviFile_, 0, SEEK_END);
        CloseWrite(std::ftell(aviFile_));
    } else if (mode_ == kReading) {
        CloseRead();
    }
    ResetState();
    return 0;
}

} // namespace ruvedor
