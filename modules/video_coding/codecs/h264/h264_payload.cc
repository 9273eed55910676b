/*
 * Splits RTP-style H.264 payloads into NAL units, appends fragments to an image and finds a
 * picture's temporal id. Walk goes through the fragment list in order and gives a sink whole
 * units: single ones directly, those in a STAP-A one by one, and FU-A pieces joined by FlushFu in
 * fuBuffer_. H264PictureTemporalId reads the same packet forms but only looks at headers, and
 * skips bad fragments where Walk stops.
 */
#include "modules/video_coding/codecs/h264/h264_payload.h"

#include <algorithm>
#include <cstring>

#include "system_wrappers/interface/trace.h"

namespace ruvedor {

namespace {

constexpr int kStapA = 24;
constexpr int kFuA = 28;

// Size field of the aggregate's next unit at pos, or 0 when no byte of a unit
// could follow it inside the fragment.
uint16_t NextStapSize(const uint8_t* p, size_t length, size_t pos)
{
    // The test leaves room for the two size bytes and one more: with length 10, position 7 is read
    // and position 8 gives 0.
    return pos + 2 < length ? ReadBe16(p + pos) : 0;
}

bool FragmentInside(const RTPFragmentationHeader& f, int i, uint32_t length)
{
    // Subtracting instead of adding keeps the 32-bit sum from wrapping. Offset 90 and length 20 in
    // 100 bytes fails, as 20 is above 10.
    return f.fragmentationOffset[i] <= length && f.fragmentationLength[i] <= length - f.fragmentationOffset[i];
}

int TemporalIdOfUnit(const uint8_t* u, size_t length)
{
    // The extension header is read up to u[3], so four bytes are needed.
    if (length <= 3)
        return -1;
    // IDR slices and parameter sets belong to the base layer. Types 20 and 21 carry the id in
    // their extension, and other types say nothing about it.
    switch (u[0] & 0x1F) {
    case 5:
    case 7:
    case 8:
    case 15:
        return 0;
    case 20:
    case 21:
        // The top bit of u[1] tells the SVC layout from the MVC one, where the id sits two bits
        // lower. Two bits are kept: 0x47 in the SVC layout gives 2.
        return u[3] >> ((u[1] & 0x80) ? 5 : 3) & 3;
    default:
        return -1;
    }
}

} // namespace

// Adds the bytes and one fragment entry for them. When it returns false, the image length and the
// fragment count are unchanged. An empty fragment still takes an entry, which Walk later skips.
bool AppendImageFragment(EncodedImage& image, RTPFragmentationHeader& f, const uint8_t* data, size_t length,
                         uint16_t layer)
{
    // Summed in 64 bits so it cannot wrap; the limit of half the 32-bit range keeps the doubled
    // size below within 32 bits.
    const uint64_t end = image.length + static_cast<uint64_t>(length);
    if (end > UINT32_MAX / 2)
        return false;
    if (end > image.size)
        GrowPictureBuffer(image.buffer, image.size, static_cast<uint32_t>(2 * end));
    const uint16_t i = f.fragmentationVectorSize;
    if (i == UINT16_MAX)
        return false;
    // The added 2 lets an empty table grow: 0 becomes 2, and 4 becomes 10.
    if (i >= f.fragmentationCapacity)
        f.SetCapacity(static_cast<uint16_t>(std::min<int>(UINT16_MAX, 2 * i + 2)));
    f.fragmentationOffset[i] = image.length;
    f.fragmentationLength[i] = static_cast<uint32_t>(length);
    f.fragmentationTimeDiff[i] = 0;
    f.fragmentationPlType[i] = 0;
    f.fragmentationLayer[i] = layer;
    f.fragmentationVectorSize = static_cast<uint16_t>(i + 1);
    if (length)
        std::memcpy(image.buffer + image.length, data, length);
    image.length = static_cast<uint32_t>(end);
    return true;
}

// Looks only at the very start of the data; 0 means no start code there, or too few bytes to hold
// one.
size_t H264StartCodeLength(const uint8_t* data, size_t length)
{
    if (length >= 4 && data[0] == 0 && data[1] == 0 && data[2] == 0 && data[3] == 1)
        return 4;
    if (length >= 3 && data[0] == 0 && data[1] == 0 && data[2] == 1)
        return 3;
    return 0;
}

// Joins fragments start to end into one unit. Walk has already checked that they lie in the buffer
// and that the first has two bytes. The sink's pointer is good only until fuBuffer_ is filled
// again.
int H264PayloadWalker::FlushFu(const uint8_t* buffer, const RTPFragmentationHeader& f, int start, int end,
                               bool last, H264NalSink& sink)
{
    const uint8_t* first = buffer + f.fragmentationOffset[start];
    fuBuffer_.clear();
    // The unit header is rebuilt from the top three bits of the first byte and the type in the
    // second: 0x7C and 0x85 give 0x65.
    fuBuffer_.push_back(static_cast<uint8_t>((first[0] & 0xE0) | (first[1] & 0x1F)));
    for (int k = start; k <= end; ++k) {
        uint32_t len = f.fragmentationLength[k];
        // Empty fragments may lie inside the run, as Walk passes over them.
        if (len < 2)
            continue;
        const uint8_t* p = buffer + f.fragmentationOffset[k];
        fuBuffer_.insert(fuBuffer_.end(), p + 2, p + len);
    }
    return sink.OnNalUnit(fuBuffer_.data(), fuBuffer_.size(), last);
}

// A nonzero answer from the sink ends the walk. Units delivered before a malformed fragment is met
// are not taken back.
H264WalkResult H264PayloadWalker::Walk(const uint8_t* buffer, uint32_t length,
                                       const RTPFragmentationHeader& f, H264NalSink& sink)
{
    const int n = f.fragmentationVectorSize;
    int pending = -1;   // first fragment of an FU-A not yet ended
    int previous = -1;
    for (int i = 0; i < n; ++i) {
        uint32_t len = f.fragmentationLength[i];
        if (len == 0)
            continue;
        if (!buffer || !FragmentInside(f, i, length))
            return kH264WalkMalformed;
        const uint8_t* p = buffer + f.fragmentationOffset[i];
        const int type = p[0] & 0x1F;
        const bool last = i == n - 1;
        // Another packet type ends an open FU-A run, which goes out as it stands before this
        // fragment so that the sink keeps the order.
        if (pending >= 0 && type != kFuA) {
            int start = pending;
            pending = -1;
            if (FlushFu(buffer, f, start, previous, false, sink) != 0) {
                Trace::Add(kTraceError, kTraceVideoCoding, -1, "DecodeFU-A");
                return kH264WalkSinkFailed;
            }
        }
        previous = i;
        if (type >= 1 && type <= 23) {
            if (sink.OnNalUnit(p, len, last) != 0) {
                Trace::Add(kTraceError, kTraceVideoCoding, -1, "DecodeSingalNalu type %d size %d", type, len);
                return kH264WalkSinkFailed;
            }
        } else if (type == kStapA) {
            // Position 0 is the aggregate's own header. A zero size or fewer than three remaining
            // bytes ends the list.
            size_t pos = 1;
            uint16_t size = NextStapSize(p, len, pos);
            while (size != 0) {
                pos += 2;
                if (size > len - pos) {
                    Trace::Add(kTraceError, kTraceVideoCoding, -1, "DecodeSTAP-A size %d beyond %d", size,
                               static_cast<int>(len - pos));
                    return kH264WalkMalformed;
                }
                const uint8_t* unit = p + pos;
                pos += size;
                // Read ahead so that only the final unit of the last fragment is marked last.
                uint16_t next = NextStapSize(p, len, pos);
                if (sink.OnNalUnit(unit, size, last && next == 0) != 0) {
                    Trace::Add(kTraceError, kTraceVideoCoding, -1, "DecodeSTAP-A type %d size %d", unit[0] & 0x1F,
                               size);
                    return kH264WalkSinkFailed;
                }
                size = next;
            }
        } else if (type == kFuA) {
            if (len < 2)
                return kH264WalkMalformed;
            if (pending < 0)
                pending = i;
            // The end bit closes the run.
            if (p[1] & 0x40) {
                int start = pending;
                pending = -1;
                if (FlushFu(buffer, f, start, i, last, sink) != 0) {
                    Trace::Add(kTraceError, kTraceVideoCoding, -1, "DecodeFU-A failed");
                    return kH264WalkSinkFailed;
                }
            }
        } else if (type == 25) {
            // Unsupported types are only traced; the walk goes on and can still return
            // kH264WalkOk.
            Trace::Add(kTraceError, kTraceVideoCoding, -1, "DecodeSTAP-B not supported");
        } else if (type == 26) {
            Trace::Add(kTraceError, kTraceVideoCoding, -1, "DecodeMTAP16 not supported");
        } else if (type == 27) {
            Trace::Add(kTraceError, kTraceVideoCoding, -1, "DecodeMTAP24 not supported");
        } else if (type == 29) {
            Trace::Add(kTraceError, kTraceVideoCoding, -1, "DecodeFU-B not supported");
        }
        // 0, 30 and 31 are skipped.
    }
    // An FU-A whose end never came is dropped.
    return kH264WalkOk;
}

int H264PictureTemporalId(const uint8_t* buffer, uint32_t length, const RTPFragmentationHeader* f)
{
    if (!buffer)
        return -1;
    // Without fragments the buffer is taken as one unit behind an optional start code, so later
    // units are not looked at.
    if (!f || f->fragmentationVectorSize == 0)
        return TemporalIdOfUnit(buffer + H264StartCodeLength(buffer, length),
                                length - H264StartCodeLength(buffer, length));
    for (int i = 0; i < f->fragmentationVectorSize; ++i) {
        uint32_t len = f->fragmentationLength[i];
        if (len == 0 || !FragmentInside(*f, i, length))
            continue;
        const uint8_t* p = buffer + f->fragmentationOffset[i];
        const int type = p[0] & 0x1F;
        int t = -1;
        if (type >= 1 && type <= 23) {
            t = TemporalIdOfUnit(p, len);
        } else if (type == kStapA) {
            size_t pos = 1;
            for (uint16_t size = NextStapSize(p, len, pos); size != 0 && t < 0; size = NextStapSize(p, len, pos)) {
                pos += 2;
                if (size > len - pos)
                    break;
                t = TemporalIdOfUnit(p + pos, size);
                pos += size;
            }
        } else if (type == kFuA && len >= 5 && (p[1] & 0x80)) {
            // Only the starting FU-A piece holds the unit's first bytes. The header is rebuilt as
            // in FlushFu, and the four bytes suffice because TemporalIdOfUnit reads no further
            // than u[3].
            const uint8_t unit[4] = {static_cast<uint8_t>((p[0] & 0xE0) | (p[1] & 0x1F)), p[2], p[3], p[4]};
            t = TemporalIdOfUnit(unit, len - 1);
        }
        // The first unit that reveals an id decides for the picture; plain non-IDR slices give -1
        // and the search goes on.
        if (t >= 0)
            return t;
    }
    return -1;
}

} // namespace ruvedor
