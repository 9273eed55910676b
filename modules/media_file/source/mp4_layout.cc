/*
 * Turns track tables into the boxes of an MP4 file and takes codec configuration out of key
 * frames. Numbers and payload pass through BoxWriter::Bytes, which scrambles them if asked and
 * reports short writes. WriteFtyp and WriteFreeAndMdatHeader come first, the samples follow, then
 * FinishMdat patches the data size and WriteMoov appends the index. Box sizes are filled in
 * afterwards, so the output must be seekable. The parameter sets and OBUs must be in the Track
 * before WriteMoov describes them.
 */
#include "modules/media_file/source/mp4_layout.h"

#include <dav1d/dav1d.h>
#include <openssl/evp.h>

#include <cerrno>
#include <cstring>

namespace ruvedor {

// Hashes from the current position to limit bytes or the end of the file, whichever comes first; a
// limit of 2500 reads 1024, 1024 and 452. The 16-byte result belongs to the caller, who frees it
// with delete[]. Null means failure.
uint8_t* md5File(FILE* file, uint64_t limit)
{
    EVP_MD_CTX* ctx = EVP_MD_CTX_new();
    if (!ctx)
        return nullptr;
    bool ok = EVP_DigestInit_ex(ctx, EVP_md5(), nullptr) == 1;
    uint8_t block[1024];
    while (ok && limit > 0) {
        const size_t want = limit < sizeof(block) ? static_cast<size_t>(limit) : sizeof(block);
        const size_t n = fread(block, 1, want, file);
        if (n > 0)
            ok = EVP_DigestUpdate(ctx, block, n) == 1;
        limit -= n;
        // A short read is the normal end of the file unless ferror reports a real failure.
        if (n < want) {
            ok = ok && !ferror(file);
            break;
        }
    }
    uint8_t* digest = nullptr;
    unsigned int length = 0;
    if (ok) {
        digest = new uint8_t[EVP_MAX_MD_SIZE];
        if (EVP_DigestFinal_ex(ctx, digest, &length) != 1 || length != 16) {
            delete[] digest;
            digest = nullptr;
        }
    }
    EVP_MD_CTX_free(ctx);
    return digest;
}

namespace mp4 {

// Each byte is changed without regard to its position, so a file can be patched or read from any
// offset.
void ScrambleBytes(uint8_t* data, size_t length)
{
    for (size_t i = 0; i < length; ++i)
        data[i] = ScrambleByte(data[i]);
}

void UnscrambleBytes(uint8_t* data, size_t length)
{
    for (size_t i = 0; i < length; ++i)
        data[i] = UnscrambleByte(data[i]);
}

void BoxWriter::U16(uint16_t v)
{
    const uint8_t b[2] = {static_cast<uint8_t>(v >> 8), static_cast<uint8_t>(v)};
    Bytes(b, 2);
}

void BoxWriter::U32(uint32_t v)
{
    const uint8_t b[4] = {static_cast<uint8_t>(v >> 24), static_cast<uint8_t>(v >> 16),
                          static_cast<uint8_t>(v >> 8), static_cast<uint8_t>(v)};
    Bytes(b, 4);
}

void BoxWriter::U64(uint64_t v)
{
    U32(static_cast<uint32_t>(v >> 32));
    U32(static_cast<uint32_t>(v));
}

void BoxWriter::Zeros(size_t n)
{
    static const uint8_t zeros[64] = {};
    while (n > 0) {
        const size_t step = n < sizeof(zeros) ? n : sizeof(zeros);
        Bytes(zeros, step);
        n -= step;
    }
}

// Scrambling works on a copy in blocks of up to 4096 bytes, which leaves the caller's data alone.
// After a short write the loop still advances by the full step, so it ends even on a full disk;
// failed_ and the callback keep the error.
void BoxWriter::Bytes(const void* data, size_t length)
{
    const uint8_t* p = static_cast<const uint8_t*>(data);
    uint8_t scratch[4096];
    while (length > 0) {
        size_t step = length;
        const uint8_t* src = p;
        if (scramble_) {
            step = length < sizeof(scratch) ? length : sizeof(scratch);
            for (size_t i = 0; i < step; ++i)
                scratch[i] = ScrambleByte(p[i]);
            src = scratch;
        }
        errno = 0;
        if (fwrite(src, 1, step, file_) != step) {
            failed_ = true;
            if (onShortWrite_)
                onShortWrite_(errno ? errno : EIO);
        }
        p += step;
        length -= step;
    }
}

uint64_t BoxWriter::Tell() const
{
    const off_t at = ftello(file_);
    return at < 0 ? 0 : static_cast<uint64_t>(at);
}

bool BoxWriter::Seek(uint64_t position)
{
    return fseeko(file_, static_cast<off_t>(position), SEEK_SET) == 0;
}

bool BoxWriter::SeekEnd()
{
    return fseeko(file_, 0, SEEK_END) == 0;
}

// The size is not known yet, so 0 holds its place and the returned start goes to EndBox. Boxes
// nest, the inner one closing first.
uint64_t BoxWriter::BeginBox(const char* type)
{
    const uint64_t start = Tell();
    U32(0);
    FourCc(type);
    return start;
}

// The size includes the 8 header bytes: a box at 100 with 20 bytes of content ends at 128 and gets
// 28. Without the last seek, the next box would overwrite this content.
void BoxWriter::EndBox(uint64_t start)
{
    const uint64_t end = Tell();
    Seek(start);
    U32(static_cast<uint32_t>(end - start));
    Seek(end);
}

// Seven fields of four bytes make 28, which kFtypSize has to match. The last brand depends on the
// codec but not in length, so the boxes behind it stay at fixed positions.
void WriteFtyp(BoxWriter& out, const Track& video)
{
    out.U32(kFtypSize);
    out.FourCc("ftyp");
    out.FourCc("isom");
    out.U32(512);
    out.FourCc("isom");
    out.FourCc("iso2");
    out.FourCc(strcmp(video.codecFourCc, "avc1") == 0 ? "avc1" : "mp41");
}

// The empty free box holds 8 bytes in reserve for the long header FinishMdat may need. In the
// standard, size 0 means that mdat runs to the end of the file, which is true while samples are
// added.
void WriteFreeAndMdatHeader(BoxWriter& out)
{
    out.U32(8);
    out.FourCc("free");
    out.U32(0);
    out.FourCc("mdat");
}

void FinishMdat(BoxWriter& out, uint64_t end)
{
    if (end - kMdatSizePosition < 0xFFFFFFFFull) {
        out.Seek(kMdatSizePosition);
        out.U32(static_cast<uint32_t>(end - kMdatSizePosition));
    } else {
        // A size too big for 32 bits is written as 1, with the real size after the type. That
        // header takes 16 bytes, exactly the free box and the short mdat header together, so no
        // sample moves and the stored offsets stay valid.
        out.Seek(kFreeBoxPosition);
        out.U32(1);
        out.FourCc("mdat");
        out.U64(end - kFreeBoxPosition);
    }
    out.Seek(end);
}

namespace {

void FullBox(BoxWriter& out, uint32_t version, uint32_t flags)
{
    out.U32((version << 24) | (flags & 0xFFFFFF));
}

void UnityMatrix(BoxWriter& out)
{
    const uint32_t m[9] = {0x00010000, 0, 0, 0, 0x00010000, 0, 0, 0, 0x40000000};
    for (uint32_t v : m)
        out.U32(v);
}

void WriteMvhd(BoxWriter& out, const Movie& movie)
{
    const uint64_t box = out.BeginBox("mvhd");
    FullBox(out, 0, 0);
    out.U32(0);
    out.U32(0);
    // A movie time scale of 1000 lets durations go out in milliseconds.
    out.U32(1000);
    out.U32(static_cast<uint32_t>(movie.durationMs));
    out.U32(0x00010000);
    out.U16(0x0100);
    out.Zeros(2 + 8);
    UnityMatrix(out);
    out.Zeros(24);
    out.U32(3);
    out.EndBox(box);
}

void WriteTkhd(BoxWriter& out, const Track& t, bool video)
{
    const uint64_t box = out.BeginBox("tkhd");
    FullBox(out, 0, 0x00000F);
    out.U32(0);
    out.U32(0);
    out.U32(t.trackId);
    out.U32(0);
    // This duration counts in the movie's scale, milliseconds, unlike the one in mdhd.
    out.U32(static_cast<uint32_t>(t.duration));
    out.Zeros(8);
    out.U16(0);
    out.U16(video ? 0 : 1);
    out.U16(video ? 0 : 0x0100);
    out.U16(0);
    UnityMatrix(out);
    // Width and height are 16.16 fixed point: 1280 goes out as 0x0500 and then 0.
    out.U16(static_cast<uint16_t>(video ? t.width : 0));
    out.U16(0);
    out.U16(static_cast<uint16_t>(video ? t.height : 0));
    out.U16(0);
    out.EndBox(box);
}

void WriteSampleEntry(BoxWriter& out, const Track& t, bool video)
{
    const uint64_t entry = out.BeginBox(t.codecFourCc);
    out.Zeros(6);
    out.U16(1);
    if (video) {
        out.Zeros(16);
        out.U16(static_cast<uint16_t>(t.width));
        out.U16(static_cast<uint16_t>(t.height));
        out.U32(0x00480000);
        out.U32(0x00480000);
        out.U32(0);
        out.U16(1);
        out.Zeros(32);
        out.U16(0x0018);
        out.U16(0xFFFF);
        if (strcmp(t.codecFourCc, "avc1") == 0) {
            const uint64_t config = out.BeginBox("avcC");
            const std::vector<uint8_t> bytes = AvcConfiguration(t);
            out.Bytes(bytes.data(), bytes.size());
            out.EndBox(config);
        } else {
            const uint64_t config = out.BeginBox("av1C");
            out.Bytes(t.av1c, 4);
            out.Bytes(t.obus, t.obuLength);
            out.EndBox(config);
        }
    } else {
        out.U16(0);
        out.U16(0);
        out.U32(0);
        out.U16(t.channels);
        out.U16(16);
        out.U16(0);
        out.U16(0);
        // The rate is the whole part of a 16.16 number; it fits because CreateAudioStream accepts
        // nothing above 0xFFFF.
        out.U16(static_cast<uint16_t>(t.sampleRate));
        out.U16(0);
        if (t.audioConfigLength > 0) {
            const uint64_t esds = out.BeginBox("esds");
            FullBox(out, 0, 0);
            // The stored bytes follow version and flags unchanged, so they must already be the
            // descriptor that esds holds.
            out.Bytes(t.audioConfig, t.audioConfigLength);
            out.EndBox(esds);
        }
    }
    out.EndBox(entry);
}

uint32_t WriteStbl(BoxWriter& out, const Movie& movie, const Track& t, bool video, bool useCo64)
{
    const uint64_t stbl = out.BeginBox("stbl");
    const uint32_t n = t.sampleCount;

    const uint64_t stsd = out.BeginBox("stsd");
    FullBox(out, 0, 0);
    out.U32(1);
    WriteSampleEntry(out, t, video);
    out.EndBox(stsd);

    const uint64_t stsc = out.BeginBox("stsc");
    FullBox(out, 0, 0);
    // One entry covers all chunks: from chunk 1 on, each has one sample with description 1. The
    // offset table can therefore list one offset per sample.
    out.U32(1);
    out.U32(1);
    out.U32(1);
    out.U32(1);
    out.EndBox(stsc);

    uint32_t lastDelta = 0;
    const uint64_t stts = out.BeginBox("stts");
    FullBox(out, 0, 0);
    if (video) {
        out.U32(n);
        uint64_t sum = 0;
        // deltas[k] is the time from sample k - 1 to k, so it is written as the duration of sample
        // k - 1 and deltas[0] is left out. Deltas of 1000, 990 and 1020 give 990 and 1020, then
        // the last entry.
        for (uint32_t k = 1; k < n; ++k) {
            out.U32(1);
            out.U32(t.deltas[k]);
            sum += t.deltas[k];
        }
        if (n > 0) {
            if (movie.hasAudio) {
                // The last picture is stretched until video ends with audio: 2133 ms at a scale of
                // 30000 is 63990 ticks, so after a sum of 62000 it lasts 1990. If the pictures
                // already reach that far, it gets 1.
                const int64_t want =
                    static_cast<int64_t>(movie.audioDurationMs) * t.timeScale / 1000 -
                    static_cast<int64_t>(sum);
                lastDelta = want > 0 ? static_cast<uint32_t>(want) : 1;
            } else {
                lastDelta = 1000;
            }
            out.U32(1);
            out.U32(lastDelta);
        }
    } else {
        out.U32(1);
        out.U32(n);
        out.U32(t.samplesPerFrame);
    }
    out.EndBox(stts);

    const uint64_t stsz = out.BeginBox("stsz");
    FullBox(out, 0, 0);
    out.U32(0);
    out.U32(n);
    for (uint32_t i = 0; i < n; ++i)
        out.U32(t.sizes[i]);
    out.EndBox(stsz);

    const uint64_t stco = out.BeginBox(useCo64 ? "co64" : "stco");
    FullBox(out, 0, 0);
    out.U32(n);
    for (uint32_t i = 0; i < n; ++i) {
        if (useCo64)
            out.U64(t.offsets[i]);
        else
            out.U32(static_cast<uint32_t>(t.offsets[i]));
    }
    out.EndBox(stco);

    // A track without stss counts as having key frames only, which suits audio.
    if (video) {
        const uint64_t stss = out.BeginBox("stss");
        FullBox(out, 0, 0);
        out.U32(static_cast<uint32_t>(t.keys.size()));
        for (uint32_t k : t.keys)
            out.U32(k);
        out.EndBox(stss);
    }
    out.EndBox(stbl);
    return lastDelta;
}

uint32_t WriteTrak(BoxWriter& out, const Movie& movie, const Track& t, bool video, bool useCo64)
{
    const uint64_t trak = out.BeginBox("trak");
    WriteTkhd(out, t, video);
    const uint64_t mdia = out.BeginBox("mdia");

    const uint64_t mdhd = out.BeginBox("mdhd");
    FullBox(out, 0, 0);
    out.U32(0);
    out.U32(0);
    out.U32(t.timeScale);
    out.U32(static_cast<uint32_t>(t.mediaDuration));
    out.U32(0);
    out.EndBox(mdhd);

    const uint64_t hdlr = out.BeginBox("hdlr");
    FullBox(out, 0, 0);
    out.U32(0);
    out.FourCc(video ? "vide" : "soun");
    out.Zeros(12);
    out.EndBox(hdlr);

    const uint64_t minf = out.BeginBox("minf");
    if (video) {
        const uint64_t vmhd = out.BeginBox("vmhd");
        FullBox(out, 0, 1);
        out.Zeros(8);
        out.EndBox(vmhd);
    } else {
        const uint64_t smhd = out.BeginBox("smhd");
        FullBox(out, 0, 0);
        out.Zeros(4);
        out.EndBox(smhd);
    }
    const uint32_t lastDelta = WriteStbl(out, movie, t, video, useCo64);
    const uint64_t dinf = out.BeginBox("dinf");
    const uint64_t dref = out.BeginBox("dref");
    FullBox(out, 0, 0);
    out.U32(1);
    const uint64_t url = out.BeginBox("url ");
    // Flag 1 says the media is in this same file, so no address follows.
    FullBox(out, 0, 1);
    out.EndBox(url);
    out.EndBox(dref);
    out.EndBox(dinf);
    out.EndBox(minf);

    out.EndBox(mdia);
    out.EndBox(trak);
    return lastDelta;
}

} // namespace

uint32_t WriteMoov(BoxWriter& out, const Movie& movie, const Track& video, const Track& audio,
                   bool useCo64)
{
    const uint64_t moov = out.BeginBox("moov");
    WriteMvhd(out, movie);
    uint32_t lastDelta = 0;
    if (movie.hasVideo && video.sampleCount > 0)
        lastDelta = WriteTrak(out, movie, video, true, useCo64);
    if (movie.hasAudio && audio.sampleCount > 0)
        WriteTrak(out, movie, audio, false, useCo64);
    out.EndBox(moov);
    return lastDelta;
}

// Eleven fixed bytes and both sets: 25 and 4 bytes make 40. Byte 0 of the SPS is the unit header,
// so profile, compatibility and level are bytes 1 to 3. The fallbacks mean High profile, level
// 3.1.
std::vector<uint8_t> AvcConfiguration(const Track& video)
{
    std::vector<uint8_t> b;
    b.reserve(11 + video.spsLength + video.ppsLength);
    const bool haveSps = video.spsLength >= 4;
    b.push_back(1);
    b.push_back(haveSps ? video.sps[1] : 100);
    b.push_back(haveSps ? video.sps[2] : 0);
    b.push_back(haveSps ? video.sps[3] : 31);
    // Reserved ones plus 3, meaning 4-byte unit lengths as TakeH264ParameterSets reads them. The
    // next byte is reserved ones plus a count of one SPS.
    b.push_back(0xFF);
    b.push_back(0xE1);
    b.push_back(static_cast<uint8_t>(video.spsLength >> 8));
    b.push_back(static_cast<uint8_t>(video.spsLength));
    b.insert(b.end(), video.sps, video.sps + video.spsLength);
    b.push_back(1);
    b.push_back(static_cast<uint8_t>(video.ppsLength >> 8));
    b.push_back(static_cast<uint8_t>(video.ppsLength));
    b.insert(b.end(), video.pps, video.pps + video.ppsLength);
    return b;
}

// Reads units with 4-byte lengths and stops at the first that is neither SPS nor PPS, so the sets
// must come first. Returns the bytes to skip: sets of 25 and 4 bytes give 29 + 8 = 37, and 0 means
// none was found.
size_t TakeH264ParameterSets(const uint8_t* data, size_t length, Track& video)
{
    size_t at = 0;
    bool found = false;
    while (at + 4 <= length) {
        const uint32_t n = (uint32_t(data[at]) << 24) | (uint32_t(data[at + 1]) << 16) |
                           (uint32_t(data[at + 2]) << 8) | data[at + 3];
        if (n == 0 || n > length - at - 4)
            break;
        const uint8_t type = data[at + 4] & 0x1F;
        if (type != 7 && type != 8)
            break;
        // A set too long to store is passed over but still counts as found; of several that fit,
        // the last one stays.
        if (n <= kMaxParameterSet) {
            if (type == 7) {
                memcpy(video.sps, data + at + 4, n);
                video.spsLength = static_cast<uint16_t>(n);
            } else {
                memcpy(video.pps, data + at + 4, n);
                video.ppsLength = static_cast<uint16_t>(n);
            }
        }
        found = true;
        at += 4 + n;
    }
    return found ? at : 0;
}

void FillAv1ConfigurationBytes(const uint8_t* obu, size_t length, uint8_t av1c[4])
{
    Dav1dSequenceHeader seq;
    if (dav1d_parse_sequence_header(&seq, obu, length) != 0)
        return;  // the bytes stay 0: players still decode, only the labels are missing
    const auto& op = seq.operating_points[0];
    // Level 4.0 becomes 8 and level 5.1 becomes 13.
    const int level = (op.major_level - 2) * 4 + op.minor_level;
    av1c[1] = static_cast<uint8_t>(((seq.profile & 0x07) << 5) | (level & 0x1F));
    // With chr at 0 and the main tier, 8-bit 4:2:0 gives 0x0C and 10-bit 4:2:0 gives 0x4C.
    av1c[2] = static_cast<uint8_t>(((op.tier & 1) << 7) | ((seq.hbd > 0) << 6) |
                                   ((seq.hbd == 2) << 5) | ((seq.monochrome & 1) << 4) |
                                   ((seq.ss_hor & 1) << 3) | ((seq.ss_ver & 1) << 2) |
                                   (seq.chr & 0x03));
    av1c[3] = 0;  // no initial presentation delay
}

// Walks the OBUs to the first sequence header and stores it with its own header, since av1C
// carries complete OBUs. Malformed data ends the walk and leaves obuLength as it was.
void TakeAv1Configuration(const uint8_t* data, size_t length, Track& video)
{
    video.av1c[0] = 0x81;
    size_t at = 0;
    while (at < length) {
        const size_t start = at;
        const uint8_t header = data[at++];
        const uint8_t type = (header >> 3) & 0x0F;
        if (header & 0x04)
            ++at;
        uint64_t size = 0;
        if (header & 0x02) {
            int i = 0;
            // Sizes are LEB128, seven bits per byte with the lowest first: E5 8E 26 is 624485. At
            // most ten bytes are read, and the tenth adds nothing to the value.
            for (;; ++i) {
                if (i >= 10 || at >= length)
                    return;
                const uint8_t byte = data[at++];
                if (i < 9)
                    size |= uint64_t(byte & 0x7F) << (7 * i);
                if (!(byte & 0x80))
                    break;
            }
        } else {
            if (at > length)
                return;
            size = length - at;
        }
        if (at > length || size > length - at)
            return;
        at += static_cast<size_t>(size);
        if (type == 1) {
            const size_t whole = at - start;
            // A sequence header too long to store still supplies the profile and level bytes
            // below.
            if (whole <= kMaxAv1Obus) {
                memcpy(video.obus, data + start, whole);
                video.obuLength = static_cast<uint16_t>(whole);
            }
            FillAv1ConfigurationBytes(data + start, whole, video.av1c);
            return;
        }
    }
}

// Returns the offset behind the last complete top-level box: boxes of 28, 8, 1000 and 500 bytes
// with 6 loose bytes after them give 1536. The size 0 of an unfinished mdat ends the walk, so the
// result is then where that box starts.
uint64_t BoxesEnd(FILE* file, uint64_t length, bool scrambled)
{
    uint64_t at = 0;
    while (length - at >= 8) {
        uint8_t head[16];
        if (fseeko(file, static_cast<off_t>(at), SEEK_SET) != 0 || fread(head, 1, 8, file) != 8)
            break;
        if (scrambled)
            UnscrambleBytes(head, 8);
        uint64_t size = (uint64_t(head[0]) << 24) | (uint64_t(head[1]) << 16) |
                        (uint64_t(head[2]) << 8) | head[3];
        if (size == 1) {
            if (length - at < 16 || fread(head + 8, 1, 8, file) != 8)
                break;
            if (scrambled)
                UnscrambleBytes(head + 8, 8);
            size = 0;
            for (int i = 8; i < 16; ++i)
                size = (size << 8) | head[i];
            if (size < 16)
                break;
        } else if (size < 8) {
            break;
        }
        // This check keeps length - at from wrapping, and since size is at least 8 here, each turn
        // moves forward.
        if (size > length - at)
            break;
        at += size;
    }
    return at;
}

} // namespace mp4
} // namespace ruvedor
