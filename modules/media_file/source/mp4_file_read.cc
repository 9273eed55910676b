// Reading side of Mp4File: the box scan, the moov parse into sample tables
// and the sample cursor. Every size read from the file is checked against its
// parent box and so against the file before anything is allocated or read.
#include <algorithm>
#include <climits>
#include <cmath>
#include <cstring>

#include "modules/media_file/source/mp4_file.h"
#include "system_wrappers/interface/trace.h"

namespace ruvedor {

namespace {

// Compares exactly four bytes, because box types come from the file without a terminating zero.
bool IsType(const char* type, const char* want)
{
    return memcmp(type, want, 4) == 0;
}

// After kEnd or kBad the box end handed back by Next may be unset, so callers use it only after
// kOk.
enum class Box { kOk, kEnd, kBad };

// Durations of outside files may not fit an int.
int32_t ClampToInt32(float v)
{
    // Written as a negated comparison so that NaN, which fails every comparison, also ends here
    // and never reaches the cast.
    if (!(v > -2147483648.0f))
        return INT32_MIN;
    // The constant rounds to 2147483648.0f as a float. The next smaller float is 2147483520, so
    // whatever passes both tests fits the cast.
    if (v >= 2147483647.0f)
        return INT32_MAX;
    return static_cast<int32_t>(v);
}

} // namespace

// Reads the boxes of one file into an Mp4File's tracks, unscrambling when
// the file is scrambled.
class Mp4Parser {
public:
    // The size is the file length without a digest tail, and Bytes refuses to read beyond it. The
    // parser borrows the FILE and moves its position, but never closes it.
    Mp4Parser(Mp4File& f, bool scrambled, uint64_t size)
        : f_(f), file_(f.file_), scrambled_(scrambled), size_(size) {}

    // A failing ftello reports position 0 instead of an error.
    uint64_t Tell() const
    {
        const off_t at = ftello(file_);
        return at < 0 ? 0 : static_cast<uint64_t>(at);
    }
    // Seeking past the end of the file can succeed; it is the next read through Bytes that fails
    // then.
    bool Seek(uint64_t at) { return fseeko(file_, static_cast<off_t>(at), SEEK_SET) == 0; }

    // All reads of box data pass through here, so the size limit and the unscrambling are applied
    // in one place. A read of no bytes succeeds even at the end of the file.
    bool Bytes(void* out, size_t n)
    {
        if (n == 0)
            return true;
        if (Tell() + n > size_ || fread(out, 1, n, file_) != n)
            return false;
        if (scrambled_)
            mp4::UnscrambleBytes(static_cast<uint8_t*>(out), n);
        return true;
    }
    bool U16(uint16_t& v)
    {
        uint8_t b[2];
        if (!Bytes(b, 2))
            return false;
        v = static_cast<uint16_t>((b[0] << 8) | b[1]);
        return true;
    }
    // Big-endian, as all MP4 integers are: 00 00 02 10 gives 528. The bytes are widened before the
    // shift, since a byte promoted to int could overflow when shifted by 24.
    bool U32(uint32_t& v)
    {
        uint8_t b[4];
        if (!Bytes(b, 4))
            return false;
        v = (uint32_t(b[0]) << 24) | (uint32_t(b[1]) << 16) | (uint32_t(b[2]) << 8) | b[3];
        return true;
    }
    bool U64(uint64_t& v)
    {
        uint32_t hi, lo;
        if (!U32(hi) || !U32(lo))
            return false;
        v = (uint64_t(hi) << 32) | lo;
        return true;
    }

    // The next box inside [here, end). kEnd: no room for another header, the
    // header cannot be read, or a box of size 0 (runs to the end: the level
    // ends there). kBad: size 2..7 or a 64-bit size below 16.
    Box Next(uint64_t end, char type[4], uint64_t& boxEnd)
    {
        // A box size counts its own header, so the end is measured from here. A box at 32 with
        // size 24 ends at 56 and its payload starts at 40.
        const uint64_t start = Tell();
        if (start + 8 > end)
            return Box::kEnd;
        uint32_t size32;
        if (!U32(size32) || !Bytes(type, 4))
            return Box::kEnd;
        uint64_t size = size32;
        // Size 1 means that the real size follows the type as 64 bits. The header is then 16 bytes
        // long, which is the least such a box can measure.
        if (size32 == 1) {
            if (!U64(size))
                return Box::kEnd;
            if (size < 16)
                return Box::kBad;
        } else if (size32 == 0) {
            boxEnd = end;
            return Box::kEnd;
        } else if (size32 < 8) {
            return Box::kBad;
        }
        // Not compared with the parent's end here; the callers do that, because the top level
        // accepts an mdat that runs past the end of the file while the levels inside moov do not.
        boxEnd = start + size;
        return Box::kOk;
    }

    bool ParseMoov(uint64_t end);

private:
    // Each of these starts with the file positioned at the payload of its box and takes the
    // absolute position behind that box. They may return with the position anywhere, because the
    // caller seeks before it reads the next box.
    bool ParseTrak(uint64_t end);
    bool ParseMdia(uint64_t end, mp4::Track& t, bool videoSlot);
    bool ParseMinf(uint64_t end, mp4::Track& t, bool videoSlot);
    bool ParseStbl(uint64_t end, mp4::Track& t);
    bool ParseStsd(uint64_t end, mp4::Track& t);
    bool ParseVisualEntry(uint64_t end, mp4::Track& t);
    bool ParseAudioEntry(uint64_t end, mp4::Track& t);
    bool ParseStsz(uint64_t end, mp4::Track& t);
    bool ParseStts(uint64_t end, mp4::Track& t);
    bool ParseStsc(uint64_t end, mp4::Track& t);
    bool ParseStco(uint64_t end, mp4::Track& t, bool wide);
    bool ParseStss(uint64_t end, mp4::Track& t);
    // The subtraction is unsigned, so the position must not lie beyond the end passed in.
    uint64_t Left(uint64_t end) const { return end - Tell(); }
    // Version, flags and entry count of a table box whose payload must hold
    // exactly `count` entries of `entrySize` bytes.
    bool TableHeader(uint64_t end, uint32_t entrySize, uint32_t& count)
    {
        uint32_t verFlags;
        const uint64_t payload = Left(end);
        // The product is computed in 64 bits, so no count can wrap it. The equality ties the count
        // to bytes the box really has, which lets callers resize a vector by it: 3 entries of 4
        // bytes need a payload of 20.
        return payload >= 8 && U32(verFlags) && U32(count) &&
               payload == 8 + uint64_t(count) * entrySize;
    }

    Mp4File& f_;
    FILE* file_;
    bool scrambled_;
    uint64_t size_;
    bool mvhdSeen_ = false;
    // This flag and the next are cleared at the start of each stbl, so that stts and stsc cannot
    // be checked against the tables of an earlier track.
    bool stszSeen_ = false;
    bool chunksSeen_ = false;
    // For each chunk, the zero-based index of the first sample behind it. Filled by ParseStsc and
    // handed to the Mp4File only when chunks hold more than one sample.
    std::vector<uint32_t> firstSampleAfter_;
};

// Walks the children of moov: mvhd gives the movie's clock and length, each trak may fill one
// track, and other boxes are skipped. The checks after the loop then decide whether the stream
// asked for can be served.
bool Mp4Parser::ParseMoov(uint64_t end)
{
    char type[4];
    uint64_t boxEnd = 0;
    for (;;) {
        const Box r = Next(end, type, boxEnd);
        if (r == Box::kBad || (r == Box::kOk && boxEnd > end))
            return false;
        if (r == Box::kEnd)
            break;
        if (IsType(type, "mvhd")) {
            uint32_t verFlags, c, m, scale, duration;
            // 100 bytes is the payload of a version 0 mvhd. Version 1, with its 64-bit times, is
            // refused.
            if (boxEnd - Tell() != 100 || !U32(verFlags) || (verFlags >> 24) != 0 || !U32(c) ||
                !U32(m) || !U32(scale) || !U32(duration))
                return false;
            f_.movieTimeScale_ = scale;
            f_.movieDuration_ = duration;
            mvhdSeen_ = true;
        } else if (IsType(type, "trak")) {
            if (!ParseTrak(boxEnd))
                return false;
        }
        // Moves on from the box's own end, however much of it the branch above has read.
        if (!Seek(boxEnd))
            return false;
    }
    if (!mvhdSeen_) {
        Trace::Add(kTraceError, kTraceVideo, -1, "no mvhd atom!");
        return false;
    }
    // Only the track of the stream being opened is judged; the other one may be absent or
    // disabled.
    const mp4::Track& t = f_.streamType_ == kGenericStreamVideo ? f_.video_ : f_.audio_;
    if (!t.enabled) {
        Trace::Add(kTraceError, kTraceVideo, -1, "no valid audio/video track!");
        return false;
    }
    // The stream served must have samples that can be located.
    if (t.codecFourCc[0] == 0 || !stszSeen_ || t.offsets.empty())
        return false;
    // With as many chunks as samples, each sample has its own offset and no chunk map is needed.
    // Otherwise the map must cover every chunk and reach the last sample: 10 samples in chunks of
    // 3 give 3, 6, 9, 10. The offsets were found non-empty above, so back() has an element.
    if (t.sampleCount != t.offsets.size()) {
        if (firstSampleAfter_.size() != t.offsets.size() ||
            firstSampleAfter_.back() < t.sampleCount)
            return false;
        f_.firstSampleAfterChunk_ = firstSampleAfter_;
    }
    return true;
}

// The tkhd must come before the mdia, because the picture size in it chooses whether video_ or
// audio_ is filled.
bool Mp4Parser::ParseTrak(uint64_t end)
{
    char type[4];
    uint64_t boxEnd = 0;
    mp4::Track* track = nullptr;
    bool videoSlot = false;
    for (;;) {
        const Box r = Next(end, type, boxEnd);
        if (r == Box::kBad || (r == Box::kOk && boxEnd > end))
            return false;
        if (r == Box::kEnd)
            return true;
        if (IsType(type, "tkhd")) {
            uint32_t verFlags, c, m, id, reserved, duration, skip[2], w, h;
            uint16_t layerEtc[4];
            uint32_t matrix[9];
            // 84 bytes is the payload of a version 0 tkhd; the longer version 1 fails here.
            if (boxEnd - Tell() != 84 || !U32(verFlags) || !U32(c) || !U32(m) || !U32(id) ||
                !U32(reserved) || !U32(duration) || !U32(skip[0]) || !U32(skip[1]))
                return false;
            for (auto& v : layerEtc)
                if (!U16(v))
                    return false;
            for (auto& v : matrix)
                if (!U32(v))
                    return false;
            if (!U32(w) || !U32(h))
                return false;
            if ((verFlags & 0x3) != 0x3)
                return true;   // disabled or not in the movie: the track is ignored
            // Width and height are 16.16 fixed point: 0x05000000 is 1280. A track whose whole
            // parts are both 0 goes to the audio slot.
            videoSlot = (w >> 16) != 0 || (h >> 16) != 0;
            track = videoSlot ? &f_.video_ : &f_.audio_;
            // A track that ParseMdia switched off for its handler no longer counts here, so a
            // later track can take over the slot. The reset below clears what the earlier one left
            // behind.
            if (track->enabled) {
                Trace::Add(kTraceError, kTraceVideo, -1,
                           videoSlot ? "more than one enabled video track"
                                     : "more than one enabled audio track");
                return false;
            }
            *track = mp4::Track();
            track->enabled = true;
            track->trackId = id;
            track->duration = duration;
            track->width = w >> 16;
            track->height = h >> 16;
        } else if (IsType(type, "mdia")) {
            // A null track means that no tkhd came before this mdia, so there is nowhere to put
            // its contents.
            if (track == nullptr || !ParseMdia(boxEnd, *track, videoSlot))
                return false;
        }
        if (!Seek(boxEnd))
            return false;
    }
}

// Reads the clock of the track and lets only a handler that matches the open stream go on to the
// sample tables.
bool Mp4Parser::ParseMdia(uint64_t end, mp4::Track& t, bool videoSlot)
{
    char type[4];
    uint64_t boxEnd = 0;
    bool handlerOk = false;
    for (;;) {
        const Box r = Next(end, type, boxEnd);
        if (r == Box::kBad || (r == Box::kOk && boxEnd > end))
            return false;
        if (r == Box::kEnd)
            return true;
        if (IsType(type, "mdhd")) {
            uint32_t verFlags, c, m, scale, duration;
            // 24 bytes is the payload of a version 0 mdhd, including its language field, which is
            // not read.
            if (boxEnd - Tell() != 24 || !U32(verFlags) || !U32(c) || !U32(m) || !U32(scale) ||
                !U32(duration))
                return false;
            t.timeScale = scale;
            t.mediaDuration = duration;
        } else if (IsType(type, "hdlr")) {
            uint32_t verFlags, predefined;
            char handler[4];
            if (boxEnd - Tell() < 24 || !U32(verFlags) || !U32(predefined) || !Bytes(handler, 4))
                return false;
            memcpy(t.handlerType, handler, 4);
            const char* wanted = f_.streamType_ == kGenericStreamVideo ? "vide" : "soun";
            // Not an error: a file with both streams is opened for one of them, and the other
            // track is just switched off before its tables are read.
            if (!IsType(handler, wanted)) {
                t.enabled = false;
                return true;
            }
            handlerOk = true;
        } else if (IsType(type, "minf")) {
            // The hdlr must come first, since without it the tables could belong to the other kind
            // of stream.
            if (!handlerOk || !ParseMinf(boxEnd, t, videoSlot))
                return false;
        }
        if (!Seek(boxEnd))
            return false;
    }
}

// Checks the media header against the slot and passes the sample tables on. A minf without stbl
// succeeds here and is caught at the end of ParseMoov.
bool Mp4Parser::ParseMinf(uint64_t end, mp4::Track& t, bool videoSlot)
{
    char type[4];
    uint64_t boxEnd = 0;
    for (;;) {
        const Box r = Next(end, type, boxEnd);
        if (r == Box::kBad || (r == Box::kOk && boxEnd > end))
            return false;
        if (r == Box::kEnd)
            return true;
        // The media header must agree with the slot that the tkhd size has chosen; a video track
        // with a size of 0 x 0 fails here.
        if ((IsType(type, "vmhd") && !videoSlot) || (IsType(type, "smhd") && videoSlot))
            return false;
        if (IsType(type, "stbl") && !ParseStbl(boxEnd, t))
            return false;
        if (!Seek(boxEnd))
            return false;
    }
}

bool Mp4Parser::ParseStbl(uint64_t end, mp4::Track& t)
{
    // Tables are read in dependency order whatever their order in the file:
    // stts needs the sample count of stsz, stsc the chunk count of stco.
    static const char* const kOrder[] = {"stsd", "stsz", "stts", "stco", "co64", "stsc", "stss"};
    // Start and end of the payload of each table, in the order above. An end of 0 marks a table
    // that is absent, as a real box never ends at 0.
    uint64_t at[7][2] = {};
    char type[4];
    uint64_t boxEnd = 0;
    for (;;) {
        const uint64_t start = Tell();
        const Box r = Next(end, type, boxEnd);
        if (r == Box::kBad || (r == Box::kOk && boxEnd > end))
            return false;
        if (r == Box::kEnd)
            break;
        // The first pass only notes where the tables are. If a table occurs twice, the first one
        // counts.
        for (int i = 0; i < 7; ++i)
            if (IsType(type, kOrder[i]) && at[i][1] == 0) {
                at[i][0] = Tell();
                at[i][1] = boxEnd;
            }
        (void)start;
        if (!Seek(boxEnd))
            return false;
    }
    stszSeen_ = false;
    chunksSeen_ = false;
    firstSampleAfter_.clear();
    // The second pass visits the noted tables. An absent one is no failure here: ParseMoov insists
    // on sizes and chunk offsets, while without stss just the first sample is flagged as a key
    // frame.
    for (int i = 0; i < 7; ++i) {
        if (at[i][1] == 0 || !Seek(at[i][0]))
            continue;
        bool ok = true;
        switch (i) {
        case 0: ok = ParseStsd(at[i][1], t); break;
        case 1: ok = ParseStsz(at[i][1], t); break;
        case 2: ok = ParseStts(at[i][1], t); break;
        case 3: ok = ParseStco(at[i][1], t, false); break;
        case 4: ok = ParseStco(at[i][1], t, true); break;
        case 5: ok = ParseStsc(at[i][1], t); break;
        case 6: ok = ParseStss(at[i][1], t); break;
        }
        if (!ok)
            return false;
    }
    return Seek(end);
}

// Takes exactly one sample entry, which must fill the rest of the box: a payload of 110 needs an
// entry size of 102. The code stored from it tells ReadSample and the stream info calls which
// codec they handle.
bool Mp4Parser::ParseStsd(uint64_t end, mp4::Track& t)
{
    uint32_t verFlags, count, entrySize;
    char entryType[4];
    const uint64_t payload = Left(end);
    if (payload < 24 || !U32(verFlags) || !U32(count) || count != 1 || !U32(entrySize) ||
        entrySize != payload - 8 || !Bytes(entryType, 4))
        return false;
    if (IsType(entryType, "avc1") || IsType(entryType, "av01")) {
        memcpy(t.codecFourCc, entryType, 4);
        return ParseVisualEntry(end, t);
    }
    if (IsType(entryType, "mp4a")) {
        memcpy(t.codecFourCc, entryType, 4);
        return ParseAudioEntry(end, t);
    }
    return false;
}

bool Mp4Parser::ParseVisualEntry(uint64_t end, mp4::Track& t)
{
    uint8_t fixed[78];   // entry bytes 8 .. 85
    if (Left(end) < sizeof(fixed) + 8 || !Bytes(fixed, sizeof(fixed)))
        return false;
    // These are bytes 32 to 35 of the entry. They replace the size taken from tkhd, so the stream
    // info reports the coded size and not the display size.
    t.width = (uint32_t(fixed[24]) << 8) | fixed[25];
    t.height = (uint32_t(fixed[26]) << 8) | fixed[27];
    char type[4];
    uint64_t boxEnd = 0;
    // Only the first box behind the fixed part is looked at, and it must be the codec
    // configuration. Boxes after it are ignored.
    if (Next(end, type, boxEnd) != Box::kOk || boxEnd > end)
        return false;
    const uint64_t payload = Left(boxEnd);
    if (IsType(type, "avcC")) {
        uint8_t head[6];
        if (payload < 11 || !Bytes(head, 6))
            return false;
        // The first of each list is kept; one over 64 bytes fails the parse.
        auto parameterSets = [&](uint8_t count, uint8_t* keep, uint16_t& kept) {
            for (uint8_t i = 0; i < count; ++i) {
                uint16_t n = 0;
                // The length comes from the file, so it is held against the rest of the box before
                // anything is read or skipped.
                if (!U16(n) || n > Left(boxEnd))
                    return false;
                // Later sets are stepped over, not copied, but their lengths must still be valid
                // to find what follows.
                if (i > 0) {
                    if (!Seek(Tell() + n))
                        return false;
                    continue;
                }
                if (n > mp4::kMaxParameterSet || !Bytes(keep, n))
                    return false;
                kept = n;
            }
            return true;
        };
        uint8_t ppsCount = 0;
        // The SPS count is the low five bits of the sixth byte, while the PPS count has a byte of
        // its own behind the SPS list. A count of 0 passes and leaves the stored length as it was.
        if (!parameterSets(head[5] & 0x1F, t.sps, t.spsLength) || !Bytes(&ppsCount, 1) ||
            !parameterSets(ppsCount, t.pps, t.ppsLength))
            return false;
        return true;
    }
    if (IsType(type, "av1C")) {
        if (payload < 4 || !Bytes(t.av1c, 4))
            return false;
        const uint64_t obus = Left(boxEnd);
        // Configuration OBUs that are too long do not fail the parse; they are left out and the
        // stored length stays as it was.
        if (obus <= mp4::kMaxAv1Obus) {
            if (!Bytes(t.obus, static_cast<size_t>(obus)))
                return false;
            t.obuLength = static_cast<uint16_t>(obus);
        }
        return true;
    }
    return false;
}

bool Mp4Parser::ParseAudioEntry(uint64_t end, mp4::Track& t)
{
    uint8_t fixed[28];   // entry bytes 8 .. 35
    if (Left(end) < sizeof(fixed) || !Bytes(fixed, sizeof(fixed)))
        return false;
    // The fixed part starts at byte 8 of the entry, so index 16 is entry byte 24. The rate is
    // 16.16 fixed point and only its whole half is taken: BB 80 is 48000.
    t.channels = static_cast<uint16_t>((fixed[16] << 8) | fixed[17]);
    t.sampleSize = static_cast<uint16_t>((fixed[18] << 8) | fixed[19]);
    t.sampleRate = (uint32_t(fixed[24]) << 8) | fixed[25];
    if (Left(end) == 0)
        return true;   // no configuration (our writer leaves esds out then)
    char type[4];
    uint64_t boxEnd = 0;
    if (Next(end, type, boxEnd) != Box::kOk || boxEnd > end || !IsType(type, "esds"))
        return false;
    const uint64_t payload = Left(boxEnd);
    uint32_t verFlags;
    // After the version word this leaves 1 to 128 bytes of configuration. They are kept as they
    // are, descriptors included, and GetAudioStreamInfo passes them on as the cookie.
    if (payload < 5 || payload > 132 || !U32(verFlags))
        return false;
    t.audioConfigLength = static_cast<uint32_t>(payload - 4);
    return Bytes(t.audioConfig, t.audioConfigLength);
}

// Sets the sample count on which the later tables and the read cursor depend.
bool Mp4Parser::ParseStsz(uint64_t end, mp4::Track& t)
{
    uint32_t verFlags, constant, count;
    const uint64_t payload = Left(end);
    if (payload < 12 || !U32(verFlags) || !U32(constant) || !U32(count))
        return false;
    if (constant != 0) {
        // Every sample must fit in the file, which also bounds the tables
        // built from the count.
        if (payload != 12 || uint64_t(constant) * count > size_)
            return false;
        // The size list stays empty then, and ReadSample takes this value for each sample.
        t.constantSize = constant;
    } else {
        // Must be tested before the resize, so that a large count in a small box cannot allocate
        // memory.
        if (payload != 12 + uint64_t(count) * 4)
            return false;
        t.sizes.resize(count);
        for (auto& s : t.sizes)
            if (!U32(s))
                return false;
    }
    t.sampleCount = count;
    stszSeen_ = true;
    return true;
}

// Expands the runs of equal deltas into one delta per sample, except when a single run covers all
// samples. Then the list stays empty, and ReadSample works out durations from the length of the
// movie.
bool Mp4Parser::ParseStts(uint64_t end, mp4::Track& t)
{
    uint32_t verFlags, entries;
    const uint64_t payload = Left(end);
    if (!stszSeen_ || payload < 8 || !U32(verFlags) || !U32(entries))
        return false;
    if (payload == 16 && entries == 1) {
        uint32_t count, delta;
        if (!U32(count) || !U32(delta))
            return false;
        if (count == t.sampleCount) {
            t.defaultDelta = delta;
            return true;
        }
        // A single run may be shorter than the track; ReadSample gives the samples beyond it the
        // default delta.
        if (count == 0 || count > t.sampleCount)
            return false;
        t.deltas.assign(count, delta);
        t.defaultDelta = delta;
        return true;
    }
    if (payload != 8 + uint64_t(entries) * 8)
        return false;
    t.deltas.clear();
    t.deltas.reserve(t.sampleCount);
    for (uint32_t e = 0; e < entries; ++e) {
        uint32_t count, delta;
        if (!U32(count) || !U32(delta))
            return false;
        // The list never outgrows the sample count, so the subtraction cannot wrap. The check
        // stops a few bytes of runs from filling memory: with 5 samples, runs of 3 and 2 pass, but
        // 3 and 3 fail.
        if (count == 0 || count > t.sampleCount - t.deltas.size())
            return false;
        // The first run's delta serves the samples that the table does not cover.
        if (t.deltas.empty())
            t.defaultDelta = delta;
        t.deltas.insert(t.deltas.end(), count, delta);
    }
    return true;
}

bool Mp4Parser::ParseStco(uint64_t end, mp4::Track& t, bool wide)
{
    // ParseStbl calls for stco before co64, so in a file with both the 32-bit table is used.
    if (chunksSeen_)
        return true;
    uint32_t count;
    if (!TableHeader(end, wide ? 8 : 4, count))
        return false;
    t.offsets.resize(count);
    for (auto& o : t.offsets) {
        if (wide) {
            if (!U64(o))
                return false;
        } else {
            uint32_t v;
            if (!U32(v))
                return false;
            o = v;
        }
    }
    chunksSeen_ = true;
    return true;
}

// Turns the runs of stsc into running sample totals per chunk. With 4 chunks, 8 samples and the
// entries (chunk 1, 3 samples) and (chunk 3, 1 sample), the map becomes 3, 6, 7, 8.
bool Mp4Parser::ParseStsc(uint64_t end, mp4::Track& t)
{
    uint32_t entries;
    if (!TableHeader(end, 12, entries))
        return false;
    const uint32_t chunks = static_cast<uint32_t>(t.offsets.size());
    // Each entry must start at a later chunk than the one before, so there cannot be more entries
    // than chunks.
    if (!chunksSeen_ || entries == 0 || entries > chunks)
        return false;
    firstSampleAfter_.assign(chunks, 0);
    uint32_t firstChunk = 0, perChunk = 0, index = 0;
    if (!U32(firstChunk) || !U32(perChunk) || !U32(index) || firstChunk != 1)
        return false;
    uint64_t samples = 0;
    uint32_t chunk = 1;
    for (uint32_t e = 1; e <= entries; ++e) {
        // The last entry has no successor, so its run ends at an imagined chunk behind the last.
        // Chunk numbers in the file start at 1.
        uint32_t nextFirst = chunks + 1, nextPer = 0, nextIndex = 0;
        if (e < entries) {
            // Strictly rising starts within the chunk count make the loop below visit each chunk
            // once and keep its writes inside the map.
            if (!U32(nextFirst) || !U32(nextPer) || !U32(nextIndex) || nextFirst <= firstChunk ||
                nextFirst > chunks)
                return false;
        }
        if (perChunk == 0)
            return false;
        for (; chunk < nextFirst; ++chunk) {
            samples += perChunk;
            // Totals stop at the sample count, because the last chunk may hold fewer samples than
            // its entry says. The limit also keeps the value within 32 bits.
            firstSampleAfter_[chunk - 1] = static_cast<uint32_t>(
                samples < t.sampleCount ? samples : t.sampleCount);
        }
        firstChunk = nextFirst;
        perChunk = nextPer;
    }
    return true;
}

// The entries are sample numbers counted from 1. ReadSample steps through them with a forward
// cursor, so it relies on their rising order, which is not checked here.
bool Mp4Parser::ParseStss(uint64_t end, mp4::Track& t)
{
    uint32_t count;
    if (!TableHeader(end, 4, count))
        return false;
    t.keys.resize(count);
    for (auto& k : t.keys)
        if (!U32(k))
            return false;
    return true;
}

int32_t Mp4File::Open(GenericStreamType type, const char* fileName, bool loop)
{
    // The name is checked before it is formatted, as %s must not be given a null pointer.
    Trace::Add(kTraceStateInfo, kTraceVideo, -1, "OpenMP4File(%s)",
               fileName != nullptr ? fileName : "");
    CriticalSectionScoped cs(lock_.get());
    return OpenLocked(type, fileName, loop);
}

// Needs the lock held by the caller. Returns -1 when the object is in use, the file cannot be
// opened or a box header is malformed, and -2 when ftyp or moov is unreadable or one of the three
// main boxes is missing.
int32_t Mp4File::OpenLocked(GenericStreamType type, const char* fileName, bool loop)
{
    if (mode_ != kIdle)
        return -1;
    // Set before anything can fail, so after a failed open the object is not idle and another open
    // on it is refused. Reading still needs opened_, which is set only at the very end.
    mode_ = kReading;
    streamType_ = type;
    if (fileName == nullptr) {
        Trace::Add(kTraceError, kTraceVideo, -1, "\tfileName not valid!");
        return -1;
    }
    file_ = fopen(fileName, "rb");
    if (file_ == nullptr) {
        Trace::Add(kTraceError, kTraceVideo, -1, "Could not open file!");
        return -1;
    }
    snprintf(fileName_, sizeof(fileName_), "%s", fileName);
    video_ = mp4::Track();
    audio_ = mp4::Track();
    firstSampleAfterChunk_.clear();

    fseeko(file_, 0, SEEK_END);
    const off_t length = ftello(file_);
    physicalSize_ = length < 0 ? 0 : static_cast<uint64_t>(length);
    fileSize_ = physicalSize_;
    // Bytes 4 to 7 hold the type of the first box. They are compared both as they are and
    // unscrambled, so the file's content decides over the flag set earlier. If neither form says
    // ftyp, the flag stays.
    if (fileSize_ > 8) {
        uint8_t b[4];
        fseeko(file_, 4, SEEK_SET);
        if (fread(b, 1, 4, file_) == 4) {
            uint8_t u[4];
            for (int i = 0; i < 4; ++i)
                u[i] = mp4::UnscrambleByte(b[i]);
            const bool plain = memcmp(b, "ftyp", 4) == 0;
            if (!plain && memcmp(u, "ftyp", 4) == 0) {
                scrambleBytes_ = true;
                // Scrambled files may end without the digest tail: then
                // their boxes fill the file to its last byte.
                appendDigest_ = mp4::BoxesEnd(file_, fileSize_, true) != fileSize_;
            } else if (plain) {
                scrambleBytes_ = false;
            }
        }
        // The tail is taken off only when at least one box header's worth of bytes remains.
        if (appendDigest_ && fileSize_ >= mp4::kDigestSize + 8)
            fileSize_ -= mp4::kDigestSize;
    }
    // The probing above has moved the position, and the box scan has to begin at byte 0.
    fseeko(file_, 0, SEEK_SET);

    // Built only now because it copies the scramble flag and the size, both of which the probing
    // may have changed.
    Mp4Parser parser(*this, scrambleBytes_, fileSize_);
    bool ftypSeen = false, moovSeen = false, mdatSeen = false;
    for (;;) {
        char boxType[4];
        uint64_t boxEnd = 0;
        const Box r = parser.Next(fileSize_, boxType, boxEnd);
        if (r == Box::kEnd)
            break;
        if (r == Box::kBad) {
            // Once the three boxes have been found, a malformed header ends the scan instead of
            // failing the open.
            if (ftypSeen && moovSeen && mdatSeen)
                break;   // trailing bytes after a complete file
            Trace::Add(kTraceError, kTraceVideo, -1, "invalid atom format!");
            CloseFiles();
            return -1;
        }
        const uint64_t payload = boxEnd > parser.Tell() ? boxEnd - parser.Tell() : 0;
        if (IsType(boxType, "ftyp")) {
            uint8_t brands[8];
            // The payload is a brand, a version and a list of brands, each 4 bytes long. The first
            // two must be readable, but their values are not compared with anything.
            if (payload < 8 || payload % 4 != 0 || !parser.Bytes(brands, 8)) {
                Trace::Add(kTraceError, kTraceVideo, -1, "failed to read ftyp!");
                CloseFiles();
                return -2;
            }
            ftypSeen = true;
        } else if (IsType(boxType, "moov")) {
            // The moov must lie wholly inside the file. An mdat may reach past the end, as in a
            // file that was cut short, because ReadSample checks the range of each sample.
            if (boxEnd > fileSize_ || !parser.ParseMoov(boxEnd)) {
                Trace::Add(kTraceError, kTraceVideo, -1, "failed to read moov!");
                CloseFiles();
                return -2;
            }
            moovSeen = true;
        } else if (IsType(boxType, "mdat")) {
            mdatSeen = true;
        }
        // The box contents are skipped, so the samples in mdat are not touched while opening.
        if (boxEnd >= fileSize_ || !parser.Seek(boxEnd))
            break;
    }
    if (!(ftypSeen && moovSeen && mdatSeen)) {
        CloseFiles();
        Trace::Add(kTraceError, kTraceVideo, -1, "Unsupported or corrupt MP4 format");
        return -2;
    }
    opened_ = true;
    loop_ = loop;
    curSample_ = 0;
    curChunk_ = 0;
    chunkRunOffset_ = 0;
    nextKey_ = 0;
    prefixPending_ = true;
    return 0;
}

// May be called when nothing is open. It leaves mode_ alone, so the object does not become idle by
// this.
void Mp4File::CloseFiles()
{
    if (file_ != nullptr) {
        fclose(file_);
        file_ = nullptr;
    }
    opened_ = false;
}

// On entry length is the room in the buffer, on success the bytes written. The sample, chunk and
// key cursors move only once the data has been read, so after a failure the same sample can be
// asked for again, for instance with a larger buffer.
int32_t Mp4File::ReadSample(bool video, uint8_t* buffer, int32_t& length, int32_t* durationMs,
                            bool* keyFrame, uint32_t* samples)
{
    Trace::Add(kTraceDebug, kTraceVideo, -1, video ? "Mp4File::ReadVideo()" : "Mp4File::ReadAudio()");
    CriticalSectionScoped cs(lock_.get());
    if (mode_ != kReading || !opened_ || buffer == nullptr)
        return -1;
    if ((streamType_ == kGenericStreamVideo) != video) {
        Trace::Add(kTraceDebug, kTraceVideo, -1,
                   video ? "File not open as video!" : "File not open as audio!");
        return -1;
    }
    mp4::Track& t = video ? video_ : audio_;
    if (!t.enabled) {
        Trace::Add(kTraceDebug, kTraceVideo, -1,
                   video ? "File contains no video track!" : "File contains no audio track!");
        return -1;
    }
    // Without looping the end of the track is reported as -1, like an error. An empty track also
    // ends here, since starting over would find nothing to read.
    if (curSample_ >= t.sampleCount) {
        if (!loop_ || t.sampleCount == 0)
            return -1;
        // A later pass reads like the first: parameter sets in front, key
        // frames flagged from the start of the table.
        curSample_ = 0;
        curChunk_ = 0;
        chunkRunOffset_ = 0;
        nextKey_ = 0;
        prefixPending_ = true;
    }
    const uint32_t i = curSample_;
    const uint64_t size = t.constantSize != 0 ? t.constantSize : t.sizes[i];
    uint32_t chunk = curChunk_;
    uint64_t run = chunkRunOffset_;
    uint64_t offset;
    // One sample per chunk: the offset table is indexed by sample, and the chunk map was not
    // filled.
    if (t.sampleCount == t.offsets.size()) {
        offset = t.offsets[i];
    } else {
        if (i == 0) {
            chunk = 0;
            run = 0;
        }
        // Moves to the chunk that holds sample i. With the map 3, 6, 9, 10, sample 4 lies in chunk
        // 1, and its offset is that chunk's offset plus the size of sample 3, which run has
        // gathered.
        while (chunk < firstSampleAfterChunk_.size() && i >= firstSampleAfterChunk_[chunk]) {
            ++chunk;
            run = 0;
        }
        if (chunk >= t.offsets.size())
            return -1;
        offset = t.offsets[chunk] + run;
    }
    const bool prefix = video && prefixPending_ && memcmp(t.codecFourCc, "avc1", 4) == 0;
    uint64_t need = size;
    // Each set that exists takes 4 bytes of length and its data: an SPS of 20 bytes and a PPS of 4
    // add 32 bytes.
    if (prefix)
        need += (t.spsLength ? 4 + t.spsLength : 0) + (t.ppsLength ? 4 + t.ppsLength : 0);
    // The sign is tested first, as a negative length would become a huge room in the cast.
    if (length < 0 || need > static_cast<uint64_t>(length)) {
        Trace::Add(kTraceError, kTraceVideo, -1, "too small buffer %d, need %d!", length,
                   static_cast<int>(need));
        length = 0;
        return -1;
    }
    // Offsets come from the file and were not checked while parsing. The limit excludes the digest
    // tail, so its bytes cannot be returned as sample data.
    if (offset + size > fileSize_ || fseeko(file_, static_cast<off_t>(offset), SEEK_SET) != 0)
        return -1;
    size_t at = 0;
    if (prefix) {
        for (int p = 0; p < 2; ++p) {
            const uint8_t* set = p == 0 ? t.sps : t.pps;
            const uint16_t n = p == 0 ? t.spsLength : t.ppsLength;
            if (n == 0)
                continue;
            // The lengths have 16 bits, so the upper two bytes of the 4-byte prefix are 0.
            buffer[at] = buffer[at + 1] = 0;
            buffer[at + 2] = static_cast<uint8_t>(n >> 8);
            buffer[at + 3] = static_cast<uint8_t>(n);
            memcpy(buffer + at + 4, set, n);
            at += 4 + n;
        }
    }
    if (fread(buffer + at, 1, size, file_) != size)
        return -1;
    // Only the sample itself is unscrambled. The parameter sets in front were already unscrambled
    // when the parser read them.
    if (scrambleBytes_)
        mp4::UnscrambleBytes(buffer + at, size);
    length = static_cast<int32_t>(need);

    if (durationMs != nullptr) {
        if (!t.deltas.empty()) {
            // From units of the track's clock to milliseconds, rounded down: 3000 at 90000 per
            // second is 33 ms.
            const uint32_t delta = i < t.deltas.size() ? t.deltas[i] : t.defaultDelta;
            *durationMs = t.timeScale ? static_cast<int32_t>(uint64_t(delta) * 1000 / t.timeScale)
                                      : 0;
        } else {
            // Without a delta list the samples share the movie's length evenly. A zero time scale
            // or sample count would make this 0, so it is tested before the division.
            const float whole = static_cast<float>(movieTimeScale_) * t.sampleCount;
            if (whole > 0) {
                const float total = static_cast<float>(movieDuration_) * 1000.0f;
                // The duration is the difference of two rounded-down positions, so rounding errors
                // do not add up. For 30 samples in 1000 ms the positions 0, 33, 66, 100 give 33,
                // 33 and 34. Both are kept in 64 bits so that the difference cannot overflow.
                const int64_t next = ClampToInt32(std::floor(total * float(i + 1) / whole));
                const int64_t here = ClampToInt32(std::floor(total * float(i) / whole));
                *durationMs = static_cast<int32_t>(std::clamp<int64_t>(next - here, INT32_MIN,
                                                                       INT32_MAX));
            } else {
                *durationMs = 0;
            }
        }
    }
    if (keyFrame != nullptr) {
        // Sample i has number i + 1 in the key table. Entries below it are passed over, which also
        // catches up after calls that did not ask for the flag.
        while (nextKey_ < t.keys.size() && t.keys[nextKey_] < i + 1)
            ++nextKey_;
        // The first sample counts as a key frame even if the table does not list it.
        bool key = i == 0;
        if (nextKey_ < t.keys.size() && t.keys[nextKey_] == i + 1) {
            key = true;
            ++nextKey_;
        }
        *keyFrame = key;
    }
    if (samples != nullptr && !t.deltas.empty())
        *samples = i < t.deltas.size() ? t.deltas[i] : t.defaultDelta;

    // Cleared only on success, so a call that failed does not lose the parameter sets.
    if (prefix)
        prefixPending_ = false;
    curSample_ = i + 1;
    curChunk_ = chunk;
    // The next sample of the same chunk starts right behind this one; a move to another chunk
    // resets this to 0.
    chunkRunOffset_ = run + size;
    return 0;
}

int32_t Mp4File::ReadVideo(uint8_t* buffer, int32_t& length, int32_t& durationMs, bool& keyFrame)
{
    return ReadSample(true, buffer, length, &durationMs, &keyFrame, nullptr);
}

int32_t Mp4File::ReadAudio(uint8_t* buffer, int32_t& length, uint32_t& samples)
{
    return ReadSample(false, buffer, length, nullptr, nullptr, &samples);
}

int32_t Mp4File::Seek(int64_t&, int32_t&, uint64_t&)
{
    return -1;
}

int32_t Mp4File::SetPosition(uint64_t)
{
    return -1;
}

int32_t Mp4File::GetVideoStreamInfo(VideoCodec& codec, uint32_t& frameCount,
                                    uint32_t& keyFrameInterval)
{
    CriticalSectionScoped cs(lock_.get());
    // Also answers while a file is being written, not only for one that is open for reading.
    if (!(opened_ || created_) || !video_.enabled)
        return -1;
    VideoCodecType type;
    const char* name;
    if (memcmp(video_.codecFourCc, "avc1", 4) == 0) {
        type = kVideoCodecH264SVC;
        name = "H264-SVC";
    } else if (memcmp(video_.codecFourCc, "av01", 4) == 0) {
        type = kVideoCodecAV1;
        name = "AV1";
    } else {
        Trace::Add(kTraceError, kTraceVideo, -1, "Unsupported video format %d",
                   static_cast<int>(MakeFourCc(video_.codecFourCc[0], video_.codecFourCc[1],
                                               video_.codecFourCc[2], video_.codecFourCc[3])));
        return -1;
    }
    codec.codecType = type;
    // The field is zeroed first because the name is copied without its terminating zero.
    memset(codec.payloadName, 0, sizeof(codec.payloadName));
    memcpy(codec.payloadName, name, strlen(name));
    codec.width = static_cast<uint16_t>(video_.width);
    codec.height = static_cast<uint16_t>(video_.height);
    // The average rate, rounded down: 300 samples in 10000 units of a 1000 per second clock give
    // 30. A movie without duration reports 0 instead of dividing by it.
    codec.maxFramerate = static_cast<uint8_t>(
        movieDuration_ == 0 ? 0 : uint64_t(movieTimeScale_) * video_.sampleCount / movieDuration_);
    frameCount = video_.sampleCount;
    keyFrameInterval = video_.sampleCount;
    return 0;
}

// Unlike the video call it answers only while reading, and it refuses a track whose media duration
// is 0.
int32_t Mp4File::GetAudioStreamInfo(CodecInst& codec, MediaFileUtility_CodecType& type)
{
    CriticalSectionScoped cs(lock_.get());
    if (mode_ != kReading || !opened_ || !audio_.enabled || audio_.mediaDuration == 0)
        return -1;
    if (memcmp(audio_.codecFourCc, "mp4a", 4) != 0) {
        Trace::Add(kTraceError, kTraceVideo, -1, "Unsupported audio format %d",
                   static_cast<int>(MakeFourCc(audio_.codecFourCc[0], audio_.codecFourCc[1],
                                               audio_.codecFourCc[2], audio_.codecFourCc[3])));
        return -1;
    }
    int32_t payloadType;
    // The payload type follows from the sample rate alone, and other rates are refused before
    // codec is touched.
    switch (audio_.sampleRate) {
    case 16000: payloadType = 112; break;
    case 32000: payloadType = 111; break;
    case 48000: payloadType = 113; break;
    default:
        Trace::Add(kTraceError, kTraceVideo, -1, "Unsupported aac frequency %d",
                   static_cast<int>(audio_.sampleRate));
        return -1;
    }
    codec.pltype = payloadType;
    memset(codec.plname, 0, sizeof(codec.plname));
    memcpy(codec.plname, "AAC", 3);
    codec.plfreq = static_cast<int32_t>(audio_.sampleRate);
    // Samples per packet, taken from the first run of the stts table.
    codec.pacsize = static_cast<int32_t>(audio_.defaultDelta);
    codec.channels = audio_.channels;
    // A fixed value; the bit rate is not worked out from the file.
    codec.rate = 64000;
    codec.cookielen = static_cast<int32_t>(audio_.audioConfigLength);
    memcpy(codec.cookie, audio_.audioConfig, audio_.audioConfigLength);
    type = kCodecAac;
    return 0;
}

// Rounds to the nearest millisecond by adding a half before the cast drops the fraction: 90500
// units at 90000 per second are 1005.56 ms and give 1006. A time scale of 0 is refused before the
// division.
int32_t Mp4File::GetFileDuration(int32_t& durationMs)
{
    CriticalSectionScoped cs(lock_.get());
    if (!(opened_ || created_) || movieTimeScale_ == 0)
        return -1;
    durationMs = ClampToInt32(static_cast<float>(movieDuration_) * 1000.0f /
                                  static_cast<float>(movieTimeScale_) +
                              0.5f);
    return 0;
}

} // namespace ruvedor
