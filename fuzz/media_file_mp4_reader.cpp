// The MP4 reader on an arbitrary file: opened for each stream, described and
// read to its end (plain and, through the byte map, as a scrambled file).
#include "modules/media_file/source/mp4_file.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <sys/mman.h>
#include <unistd.h>
#include <vector>

using namespace ruvedor;

namespace {

void ReadAll(const char* path, GenericStreamType type, size_t size)
{
    Mp4File f(false, false, false);
    if (f.Open(type, path, false) != 0)
        return;
    VideoCodec video;
    uint32_t frames = 0, interval = 0;
    f.GetVideoStreamInfo(video, frames, interval);
    CodecInst audio;
    MediaFileUtility_CodecType codec;
    f.GetAudioStreamInfo(audio, codec);
    int32_t duration = 0;
    f.GetFileDuration(duration);
    static std::vector<uint8_t> buffer(1 << 16);
    for (size_t n = 0; n <= size; ++n) {
        int32_t length = static_cast<int32_t>(buffer.size());
        int32_t ms = 0;
        bool key = false;
        uint32_t samples = 0;
        const int32_t r = type == kGenericStreamVideo
                              ? f.ReadVideo(buffer.data(), length, ms, key)
                              : f.ReadAudio(buffer.data(), length, samples);
        if (r != 0)
            break;
        if (length < 0 || static_cast<size_t>(length) > buffer.size())
            __builtin_trap();
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static int fd = memfd_create("mp4_reader", 0);
    static const std::string path = "/proc/self/fd/" + std::to_string(fd);
    if (fd < 0)
        return 0;
    for (int pass = 0; pass < 2; ++pass) {
        std::vector<uint8_t> bytes(data, data + size);
        if (pass == 1) {
            // The same boxes in the scrambled form, with a digest-sized tail.
            mp4::ScrambleBytes(bytes.data(), bytes.size());
            bytes.resize(bytes.size() + mp4::kDigestSize);
        }
        if (ftruncate(fd, 0) != 0 ||
            pwrite(fd, bytes.data(), bytes.size(), 0) != static_cast<ssize_t>(bytes.size()))
            return 0;
        ReadAll(path.c_str(), kGenericStreamVideo, size);
        ReadAll(path.c_str(), kGenericStreamAudio, size);
    }
    return 0;
}
