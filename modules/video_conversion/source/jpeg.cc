#include "modules/video_conversion/interface/jpeg.h"

#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <vector>

// jpeglib.h needs FILE and size_t first.
#include <jpeglib.h>
#include <libyuv.h>

#include "modules/video_conversion/interface/jpeg_raw.h"
#include "modules/video_conversion/interface/video_conversion.h"
#include "modules/video_conversion/interface/yuv_range.h"

namespace ruvedor {

namespace {

// One plane with rows padded to whole 16-row bands and 8-sample blocks:
// libjpeg's raw input reads whole blocks. Edges repeat the last sample so
// that the blocks holding the picture's edge compress as smoothly as inside.
struct PaddedPlane {
    std::vector<uint8_t> data;
    int stride = 0;
};

// The samples go in stretched to the full range a JPEG holds.
void Pad(const uint8_t* src, int w, int h, int stride, int rows, bool luma, PaddedPlane& out)
{
    out.stride = stride;
    out.data.resize(static_cast<size_t>(stride) * rows);
    for (int r = 0; r < rows; r++) {
        uint8_t* to = out.data.data() + static_cast<size_t>(r) * stride;
        VideoRangeToFull(src + static_cast<size_t>(r < h ? r : h - 1) * w, to, static_cast<size_t>(w), luma);
        memset(to + w, to[w - 1], stride - w);
    }
}

// Only plain data lives across setjmp here; the caller owns every buffer.
int Compress(FILE* file, const PaddedPlane* planes, int width, int height)
{
    jpeg_compress_struct cinfo;
    JpegErrorJump err;
    cinfo.err = jpeg_std_error(&err.mgr);
    err.mgr.error_exit = JpegJumpOnError;
    if (setjmp(err.jump)) {
        jpeg_destroy_compress(&cinfo);
        return -1;
    }
    jpeg_create_compress(&cinfo);
    jpeg_stdio_dest(&cinfo, file);
    SetRawYuv420Input(cinfo, width, height);
    jpeg_start_compress(&cinfo, TRUE);
    JSAMPROW y[16], u[8], v[8];
    JSAMPARRAY rows[3] = {y, u, v};
    for (int band = 0; band < height; band += 16) {
        for (int i = 0; i < 16; i++)
            y[i] = const_cast<uint8_t*>(planes[0].data.data()) + static_cast<size_t>(band + i) * planes[0].stride;
        for (int i = 0; i < 8; i++) {
            const size_t at = static_cast<size_t>(band / 2 + i) * planes[1].stride;
            u[i] = const_cast<uint8_t*>(planes[1].data.data()) + at;
            v[i] = const_cast<uint8_t*>(planes[2].data.data()) + at;
        }
        jpeg_write_raw_data(&cinfo, rows, 16);
    }
    jpeg_finish_compress(&cinfo);
    jpeg_destroy_compress(&cinfo);
    return 0;
}

} // namespace

JpegEncoder::JpegEncoder()
{
    memset(fileName_, 0, sizeof fileName_);
    strcpy(fileName_, "Snapshot.jpg");
}

int32_t JpegEncoder::SetFileName(const char* fileName)
{
    if (!fileName || strnlen(fileName, sizeof fileName_) >= sizeof fileName_)
        return -1;
    strcpy(fileName_, fileName);
    return 0;
}

int32_t JpegEncoder::Encode(const RawImage& inputImage)
{
    const int w = static_cast<int>(inputImage.width), h = static_cast<int>(inputImage.height);
    if (!inputImage.buffer || inputImage.size == 0 || w <= 0 || h <= 0 || w > 65500 || h > 65500)
        return -1;
    const int needed = CalcBufferSize(kI420, w, h);
    if (needed < 0 || inputImage.size < static_cast<uint32_t>(needed))
        return -1;
    FILE* file = fopen(fileName_, "wb");
    if (!file)
        return -2;
    const int cw = (w + 1) / 2, ch = (h + 1) / 2;
    const int stride = (w + 15) & ~15, rows = (h + 15) & ~15;
    PaddedPlane planes[3];
    const uint8_t* y = inputImage.buffer;
    const uint8_t* u = y + static_cast<size_t>(w) * h;
    Pad(y, w, h, stride, rows, true, planes[0]);
    Pad(u, cw, ch, stride / 2, rows / 2, false, planes[1]);
    Pad(u + static_cast<size_t>(cw) * ch, cw, ch, stride / 2, rows / 2, false, planes[2]);
    int r = Compress(file, planes, w, h);
    if (fclose(file) != 0 && r == 0)
        r = -1;
    return r;
}

int32_t JpegDecoder::Decode(const EncodedImage& inputImage, RawImage& outputImage)
{
    int w = 0, h = 0;
    if (!inputImage.buffer || inputImage.length == 0 ||
        libyuv::MJPGSize(inputImage.buffer, inputImage.length, &w, &h) != 0 || w <= 0 || h <= 0 ||
        w > kMaxJpegSide || h > kMaxJpegSide)
        return -1;
    const uint32_t needed = static_cast<uint32_t>(CalcBufferSize(kI420, w, h));
    if (!outputImage.buffer || outputImage.size < needed) {
        delete[] outputImage.buffer;
        outputImage.buffer = new uint8_t[needed];
        outputImage.size = needed;
    }
    const int cw = (w + 1) / 2, ch = (h + 1) / 2;
    uint8_t* y = outputImage.buffer;
    uint8_t* u = y + static_cast<size_t>(w) * h;
    uint8_t* v = u + static_cast<size_t>(cw) * ch;
    const int r = libyuv::MJPGToI420(inputImage.buffer, inputImage.length, y, w, u, cw, v, cw, w, h, w, h);
    if (r != 0)
        return r;
    I420FullRangeToVideo(y, w, h);
    outputImage.width = static_cast<uint32_t>(w);
    outputImage.height = static_cast<uint32_t>(h);
    outputImage.length = needed;
    outputImage.timeStamp = inputImage.timeStamp;
    return 0;
}

} // namespace ruvedor
