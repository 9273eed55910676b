// The AVI reader and Recover on arbitrary bytes. Reading: the file is opened
// for each stream, read with and without looping, sought and queried.
// Recover: the first 64 bytes (after the control byte) are the side file.
#include "modules/media_file/source/avi_file.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <sys/mman.h>
#include <unistd.h>

using namespace ruvedor;

namespace {

bool Put(const std::string& path, const uint8_t* data, size_t size)
{
    FILE* f = std::fopen(path.c_str(), "wb");
    if (f == nullptr)
        return false;
    const bool ok = size == 0 || std::fwrite(data, 1, size, f) == size;
    std::fclose(f);
    return ok;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1)
        return 0;
    static const std::string path = "/tmp/wexo_fuzz_avi_" + std::to_string(getpid()) + ".avi";
    const uint8_t control = data[0];
    ++data;
    --size;
    if (control & 0x80) {
        const size_t side = size < 64 ? size : 64;
        if (!Put(path + ".index", data, side) || !Put(path, data + side, size - side))
            return 0;
        AviFile avi;
        avi.Recover(path.c_str());
        std::remove((path + ".index").c_str());
    } else if (!Put(path, data, size)) {
        return 0;
    }
    static uint8_t buffer[65536];
    for (GenericStreamType type : {kGenericStreamVideo, kGenericStreamAudio}) {
        AviFile avi;
        if (avi.Open(type, path.c_str(), (control & 1) != 0) != 0)
            continue;
        VideoCodec video{};
        CodecInst audio{};
        MediaFileUtility_CodecType audioType;
        uint32_t frames, interval, samples = 0;
        int32_t duration;
        avi.GetVideoStreamInfo(video, frames, interval);
        avi.GetAudioStreamInfo(audio, audioType);
        avi.GetFileDuration(duration);
        for (int i = 0; i < 64; ++i) {
            int32_t length = (control & 2) ? 100 : static_cast<int32_t>(sizeof buffer);
            const int32_t room = length;
            bool key = false;
            const int32_t result = type == kGenericStreamVideo
                                       ? avi.ReadVideo(buffer, length, duration, key)
                                       : avi.ReadAudio(buffer, length, samples);
            if (length > room)
                __builtin_trap();
            if (result != 0 && !(control & 4))
                break;
            if (i % 16 == 15) {
                int64_t position = (control >> 3) * 700 + i;
                int32_t frameIndex;
                uint64_t offset;
                if (avi.Seek(position, frameIndex, offset) == 0)
                    avi.SetPosition(offset);
            }
        }
        avi.Close();
    }
    std::remove(path.c_str());
    return 0;
}
