#include "platform/camera/preencoded_camera.h"

#include <fstream>

namespace wexo::platform {

namespace {

bool refuse(std::string *error, const char *why)
{
    if (error)
        *error = why;
    return false;
}

bool isVcl(int type) { return type == 1 || type == 5; }

// NAL types that open a new access unit once the current one holds a slice.
bool opensAccessUnit(int type) { return type == 6 || type == 7 || type == 8 || type == 9 || (type >= 14 && type <= 18); }

} // namespace

std::string PreEncodedCamera::deviceId(int index) { return std::string("qx_") + kCodec + "_" + std::to_string(index); }

bool PreEncodedCamera::load(const std::string &path, std::string *error)
{
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return refuse(error, "cannot open the stream file");
    in.seekg(0, std::ios::end);
    const std::streamoff size = in.tellg();
    if (size < 0)
        return refuse(error, "cannot read the stream file");
    if (static_cast<uint64_t>(size) > kMaxStreamBytes)
        return refuse(error, "stream larger than 64 MiB");
    in.seekg(0);
    std::vector<uint8_t> bytes(static_cast<size_t>(size));
    if (size > 0 && !in.read(reinterpret_cast<char *>(bytes.data()), size))
        return refuse(error, "cannot read the stream file");
    return setStream(std::move(bytes), error);
}

bool PreEncodedCamera::setStream(std::vector<uint8_t> stream, std::string *error)
{
    if (stream.size() > kMaxStreamBytes)
        return refuse(error, "stream larger than 64 MiB");
    // Units: the bytes between start codes (00 00 01), trailing zeros (the
    // next four-byte start code or padding) left out.
    std::vector<Unit> units;
    const size_t n = stream.size();
    size_t start = SIZE_MAX;
    auto close = [&](size_t end) {
        while (end > start && stream[end - 1] == 0)
            --end;
        if (start != SIZE_MAX && end > start)
            units.push_back({start, end - start});
    };
    for (size_t i = 0; i + 2 < n; ++i) {
        if (stream[i] == 0 && stream[i + 1] == 0 && stream[i + 2] == 1) {
            close(i);
            start = i + 3;
            i += 2;
        }
    }
    if (start == SIZE_MAX)
        return refuse(error, "no Annex B start code");
    close(n);

    std::vector<Picture> pictures;
    bool haveSlice = false;
    for (size_t u = 0; u < units.size(); ++u) {
        const uint8_t header = stream[units[u].offset];
        const int type = header & 0x1F;
        if (header & 0x80)
            return refuse(error, "NAL unit with the forbidden bit set");
        // first_mb_in_slice 0 (ue(v) "1") starts a new picture.
        const bool firstSlice = isVcl(type) && units[u].length > 1 && (stream[units[u].offset + 1] & 0x80);
        if (pictures.empty() || (haveSlice && (opensAccessUnit(type) || firstSlice))) {
            if (pictures.size() == kMaxPictures)
                return refuse(error, "more than 2^20 pictures");
            pictures.push_back({units.size(), 0, false, 0});
            haveSlice = false;
        }
        if (type == 9)
            continue;   // delimiters are not sent
        Picture &p = pictures.back();
        if (p.count == 0)
            p.first = u;
        if (p.first + p.count != u) {
            // A delimiter sat between units of one picture: keep units contiguous.
            units[p.first + p.count] = units[u];
        }
        if (++p.count > kMaxPieces)
            return refuse(error, "more than 1024 NAL units in a picture");
        if (isVcl(type)) {
            if (!haveSlice)
                p.refIdc = header >> 5 & 3;
            haveSlice = true;
            p.key = p.key || type == 5;
        }
    }
    // Only pictures that hold a slice are pictures; units after the last
    // slice (end of stream, filler) go with the picture before them.
    std::vector<Picture> kept;
    for (const Picture &p : pictures) {
        bool slice = false;
        for (size_t i = 0; i < p.count; ++i)
            slice = slice || isVcl(stream[units[p.first + i].offset] & 0x1F);
        if (slice)
            kept.push_back(p);
        else if (!kept.empty() && kept.back().first + kept.back().count == p.first &&
                 kept.back().count + p.count <= kMaxPieces)
            kept.back().count += p.count;
    }
    if (kept.empty())
        return refuse(error, "no picture in the stream");
    stream_ = std::move(stream);
    units_ = std::move(units);
    pictures_ = std::move(kept);
    position_ = 0;
    return true;
}

void PreEncodedCamera::setFrameRate(int fps)
{
    if (fps >= 1 && fps <= 120)
        fps_ = fps;
}

bool PreEncodedCamera::deliverNext(const Sink &sink)
{
    if (pictures_.empty() || !sink)
        return false;
    const size_t index = position_;
    const Picture &p = pictures_[index];
    // Never 0: a capture time of 0 means "now" to the capture module.
    const uint32_t stamp = static_cast<uint32_t>(1000 + delivered_ * 1000 / static_cast<uint64_t>(fps_));
    bool keyRequested = false;
    for (size_t i = 0; i < p.count; ++i) {
        const Unit &u = units_[p.first + i];
        uint64_t flags = (p.refIdc == 0 ? 1u : 0u) | static_cast<uint64_t>(p.refIdc) << kValueShift;
        if (p.key)
            flags |= kKeyFrame;
        if (i + 1 == p.count)
            flags |= kEndOfPicture | kNewPicture;
        Piece piece{stream_.data() + u.offset, static_cast<uint32_t>(u.length), flags, stamp,
                    static_cast<uint32_t>(index)};
        sink(piece);
        keyRequested = keyRequested || (piece.flags & kKeyRequest);
    }
    ++delivered_;
    position_ = (index + 1) % pictures_.size();
    if (keyRequested && !p.key) {
        for (size_t step = 0; step < pictures_.size(); ++step) {
            const size_t next = (position_ + step) % pictures_.size();
            if (pictures_[next].key) {
                position_ = next;
                break;
            }
        }
    }
    return true;
}

} // namespace wexo::platform
