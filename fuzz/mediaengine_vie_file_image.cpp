// JPEG and raw image files from outside, read through the engine's image
// files: ConvertJPEGToVideoFrame and ConvertImage fail cleanly or give an
// I420 picture of the size the file states.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "modules/video_conversion/interface/video_conversion.h"
#include "video_engine/vie_file_image.h"
#include "video_engine/vie_shared_data.h"

namespace {

std::string ScratchPath(const char* what)
{
    return "/tmp/wexo_fuzz_vie_file_image_" + std::to_string(getpid()) + "_" + what;
}

bool WriteAll(const std::string& path, const uint8_t* data, size_t size)
{
    FILE* f = fopen(path.c_str(), "wb");
    if (!f)
        return false;
    const bool ok = fwrite(data, 1, size, f) == size;
    fclose(f);
    return ok;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > 1 << 20)
        return 0;
    static ruvedor::ViESharedData* shared = new ruvedor::ViESharedData();
    static const std::string in = ScratchPath("in"), out = ScratchPath("out");
    static const int cleanup = atexit([] {
        unlink(in.c_str());
        unlink(out.c_str());
    });
    (void)cleanup;
    if (!WriteAll(in, data, size))
        return 0;
    ruvedor::VideoFrame frame;
    if (ruvedor::ViEFileImage::ConvertJPEGToVideoFrame(0, in.c_str(), frame) == 0 &&
        frame.length != static_cast<uint32_t>(ruvedor::CalcBufferSize(ruvedor::kI420, static_cast<int>(frame.width),
                                                                      static_cast<int>(frame.height))))
        __builtin_trap();
    ruvedor::ViEFileImage::ConvertImage(*shared, in.c_str(), ruvedor::kImageJpegFile, out.c_str(),
                                        ruvedor::kImageI420File, 0, 0);
    // The same bytes as a raw picture of a size taken from the first byte.
    const int side = size ? 1 + data[0] % 32 : 1;
    ruvedor::ViEFileImage::ConvertImage(*shared, in.c_str(), ruvedor::kImageI420File, out.c_str(),
                                        ruvedor::kImageJpegFile, side, side);
    return 0;
}
