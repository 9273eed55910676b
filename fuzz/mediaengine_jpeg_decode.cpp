// JPEG and MJPEG pictures from outside: decoded whole, through the capture
// conversion or fed to a capture module as a camera's MJPEG, they fail
// cleanly or give an I420 picture of the size they state.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "modules/video_capture/main/interface/video_capture.h"
#include "modules/video_conversion/interface/jpeg.h"
#include "modules/video_conversion/interface/video_conversion.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size == 0 || size > 1 << 20)
        return 0;
    std::vector<uint8_t> in(data, data + size);
    ruvedor::EncodedImage image;
    image.buffer = in.data();
    image.length = static_cast<uint32_t>(in.size());
    image.size = image.length;
    ruvedor::RawImage out;
    ruvedor::JpegDecoder decoder;
    if (decoder.Decode(image, out) == 0 && out.length != static_cast<uint32_t>(ruvedor::CalcBufferSize(
                                                              ruvedor::kI420, out.width, out.height)))
        __builtin_trap();
    delete[] out.buffer;
    // The capture road: a 64 x 48 picture claimed, rotated by 90 degrees.
    std::vector<uint8_t> dst(static_cast<size_t>(ruvedor::CalcBufferSize(ruvedor::kI420, 64, 48)));
    int w = 0, h = 0;
    ruvedor::Qx_ConvertToI420(ruvedor::kMJPG, in.data(), 0, 0, 64, 48, static_cast<int>(in.size()), 64, 48, 90,
                              dst.data(), w, h);
    // A capture module fed the bytes as a 64 x 48 MJPEG camera picture.
    static ruvedor::VideoCaptureExternal* external = nullptr;
    static ruvedor::VideoCaptureModule* capture = [] {
        ruvedor::VideoCaptureModule* m = ruvedor::VideoCaptureFactory::Create(1, external);
        m->AddRef();
        return m;
    }();
    static int64_t captureTime = 1;
    ruvedor::VideoCaptureCapability caps;
    caps.width = 64;
    caps.height = 48;
    caps.rawType = ruvedor::kVideoMJPEG;
    external->IncomingFrame(in.data(), static_cast<int32_t>(in.size()), caps, ++captureTime);
    (void)capture;
    return 0;
}
