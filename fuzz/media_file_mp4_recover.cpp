// MP4 Recover on arbitrary files: the input holds the video side file, the
// audio side file (absent for a length of 0xFFFF) and the MP4 file; the
// recovered file is then read back.
#include "modules/media_file/source/mp4_file.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <unistd.h>
#include <vector>

using namespace ruvedor;

namespace {

void put(const std::string& path, const uint8_t* data, size_t size)
{
    FILE* f = fopen(path.c_str(), "wb");
    if (f == nullptr)
        return;
    if (size > 0)
        fwrite(data, 1, size, f);
    fclose(f);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const std::string dir = [] {
        char name[] = "/tmp/wexo_fuzz_mp4XXXXXX";
        return std::string(mkdtemp(name) ? name : "/tmp");
    }();
    static const std::string mp4 = dir + "/f.mp4";
    if (size < 4)
        return 0;
    size_t vie = data[0] | (data[1] << 8);
    size_t voe = data[2] | (data[3] << 8);
    const bool withAudio = voe != 0xFFFF;
    data += 4;
    size -= 4;
    vie = vie < size ? vie : size;
    put(mp4 + ".vie", data, vie);
    data += vie;
    size -= vie;
    std::remove((mp4 + ".voe").c_str());
    if (withAudio) {
        voe = voe < size ? voe : size;
        put(mp4 + ".voe", data, voe);
        data += voe;
        size -= voe;
    }
    put(mp4, data, size);
    Mp4File file(false, false, false);
    if (file.Recover(mp4.c_str()) == 0) {
        Mp4File reader(false, false, false);
        if (reader.Open(kGenericStreamVideo, mp4.c_str(), false) == 0) {
            std::vector<uint8_t> buffer(1 << 16);
            for (int n = 0; n < 1000; ++n) {
                int32_t length = static_cast<int32_t>(buffer.size());
                int32_t ms = 0;
                bool key = false;
                if (reader.ReadVideo(buffer.data(), length, ms, key) != 0)
                    break;
            }
        }
    }
    return 0;
}
