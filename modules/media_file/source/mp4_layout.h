// The bytes of the engine's MP4 recordings: ftyp (28) at 0, free (8) at 28, the
// mdat header at 36, samples from 44 in the order written, moov last, and an
// optional 16-byte MD5 tail. Every byte up to the end of moov may be stored
// through the scramble byte map below; the tail never is.
//
// Not thread-safe: callers (Mp4File) hold their own lock.
#pragma once

#include <cstdint>
#include <cstdio>
#include <functional>
#include <vector>

namespace ruvedor {

// MD5 of the file from its current position to its end (or of the next
// limit bytes), read in blocks of 1024 bytes; a new 16-byte buffer the caller
// frees with delete[], or null when reading fails.
uint8_t* md5File(FILE* file, uint64_t limit = UINT64_MAX);

namespace mp4 {

constexpr uint32_t kFtypSize = 28;
constexpr uint64_t kFreeBoxPosition = 28;
constexpr uint64_t kMdatSizePosition = 36;
constexpr uint64_t kSampleDataStart = 44;
constexpr uint32_t kDigestSize = 16;
constexpr uint32_t kMaxParameterSet = 64;
constexpr uint32_t kMaxAv1Obus = 128;
constexpr uint32_t kMaxAudioConfig = 128;
constexpr uint32_t kVideoRecordSize = 17;
constexpr uint32_t kAudioRecordSize = 12;
constexpr uint32_t kTableGrowth = 108000;

// The scramble map: stored = rotl3(b) ^ 0xA5. A bijection on bytes, so the
// reader undoes it byte by byte; "ftyp" maps to other bytes, which is how a
// reader tells the scrambled form from the plain one.
inline uint8_t ScrambleByte(uint8_t b)
{
    return static_cast<uint8_t>(((b << 3) | (b >> 5)) ^ 0xA5);
}
inline uint8_t UnscrambleByte(uint8_t s)
{
    const uint8_t r = static_cast<uint8_t>(s ^ 0xA5);
    return static_cast<uint8_t>((r >> 3) | (r << 5));
}
void ScrambleBytes(uint8_t* data, size_t length);
void UnscrambleBytes(uint8_t* data, size_t length);

// Where a walk over the top-level boxes of a file of the given length stops:
// at the length when every box is whole, else at the first box that does not
// fit. A scrambled file ends 16 bytes after its boxes when it carries the
// digest tail. Moves the file position.
uint64_t BoxesEnd(FILE* file, uint64_t length, bool scrambled);

// One track as the writer keeps it and the reader fills it.
struct Track {
    bool enabled = false;
    uint32_t trackId = 0;
    uint64_t duration = 0;          // movie time scale (ms)
    uint32_t width = 0;
    uint32_t height = 0;
    uint64_t mediaDuration = 0;     // track time scale
    uint32_t timeScale = 0;
    char handlerType[5] = {};
    char codecFourCc[5] = {};
    // Sample entry values.
    uint16_t channels = 0;
    uint16_t sampleSize = 16;
    uint32_t sampleRate = 0;
    uint32_t samplesPerFrame = 0;
    // Codec configuration.
    uint8_t sps[kMaxParameterSet] = {};
    uint16_t spsLength = 0;
    uint8_t pps[kMaxParameterSet] = {};
    uint16_t ppsLength = 0;
    uint8_t av1c[4] = {};
    uint8_t obus[kMaxAv1Obus] = {};
    uint16_t obuLength = 0;
    uint8_t audioConfig[kMaxAudioConfig] = {};
    uint32_t audioConfigLength = 0;
    // Samples.
    uint32_t sampleCount = 0;
    uint32_t offsetCount = 0;
    uint32_t defaultDelta = 0;
    uint32_t constantSize = 0;      // reader: stsz sample size when not 0
    std::vector<uint32_t> sizes;
    std::vector<uint32_t> deltas;   // writer: delta recorded with each sample
    std::vector<uint64_t> offsets;  // writer: per sample; reader: per chunk
    std::vector<uint32_t> keys;     // sample numbers from 1
};

// Fills a track's sample tables with what moov needs; writer-side durations.
struct Movie {
    uint64_t durationMs = 0;
    bool hasVideo = false;          // video trak written (has samples)
    bool hasAudio = false;          // audio trak written (has samples)
    uint64_t audioDurationMs = 0;   // for the last video stts entry
};

// Writes big-endian fields to a file, scrambled when asked. A short write
// calls onShortWrite with errno and goes on; failed() tells whether any did.
class BoxWriter {
public:
    BoxWriter(FILE* file, bool scramble, std::function<void(int)> onShortWrite)
        : file_(file), scramble_(scramble), onShortWrite_(std::move(onShortWrite)) {}

    void U8(uint8_t v) { Bytes(&v, 1); }
    void U16(uint16_t v);
    void U32(uint32_t v);
    void U64(uint64_t v);
    void FourCc(const char* type) { Bytes(type, 4); }
    void Zeros(size_t n);
    void Bytes(const void* data, size_t length);

    uint64_t Tell() const;
    bool Seek(uint64_t position);
    bool SeekEnd();

    // Leaves room for the size, writes the type; EndBox goes back and fills
    // the size in, then returns to the end of the box.
    uint64_t BeginBox(const char* type);
    void EndBox(uint64_t start);

    bool failed() const { return failed_; }
    void clearFailed() { failed_ = false; }

private:
    FILE* file_;
    bool scramble_;
    std::function<void(int)> onShortWrite_;
    bool failed_ = false;
};

// "isom" 512 "isom" "iso2" and "avc1" (H.264) or "mp41" (AV1, audio only).
void WriteFtyp(BoxWriter& out, const Track& video);
void WriteFreeAndMdatHeader(BoxWriter& out);
// Fills in the mdat size for data ending at `end`; the large form takes the
// free box's place. Leaves the writer at `end`.
void FinishMdat(BoxWriter& out, uint64_t end);
// moov from the tracks' tables (sizes, deltas, offsets, keys). Returns the
// last video stts entry it wrote (for the trace), 0 without video.
uint32_t WriteMoov(BoxWriter& out, const Movie& movie, const Track& video, const Track& audio,
                   bool useCo64);

// avcC payload bytes: profile, compatibility and level come from the SPS.
std::vector<uint8_t> AvcConfiguration(const Track& video);

// H.264 access unit of 4-byte length-prefixed NAL units: the SPS and PPS at
// its start are stored in the track; returns the bytes they take (0 when
// neither is there). A parameter set over 64 bytes is not stored.
size_t TakeH264ParameterSets(const uint8_t* data, size_t length, Track& video);

// AV1 temporal unit: the first sequence header OBU (header, size field and
// payload) is stored when it fits in 128 bytes, and av1C's profile, level,
// tier and colour bytes are taken from it (libdav1d's sequence-header parser).
void TakeAv1Configuration(const uint8_t* data, size_t length, Track& video);
// Bytes 1..3 of av1C from one sequence header OBU; left as they are when the
// OBU does not parse.
void FillAv1ConfigurationBytes(const uint8_t* obu, size_t length, uint8_t av1c[4]);

} // namespace mp4
} // namespace ruvedor
