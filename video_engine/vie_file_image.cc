#include "video_engine/vie_file_image.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "modules/video_conversion/interface/jpeg.h"
#include "modules/video_conversion/interface/video_conversion.h"
#include "system_wrappers/interface/trace.h"
#include "video_engine/include/vie_errors.h"
#include "video_engine/vie_capturer.h"
#include "video_engine/vie_defines.h"
#include "video_engine/vie_input_manager.h"
#include "video_engine/vie_render_manager.h"
#include "video_engine/vie_renderer.h"
#include "video_engine/vie_shared_data.h"

namespace ruvedor {

namespace {

struct FileCloser {
    void operator()(FILE* f) const { fclose(f); }
};
using File = std::unique_ptr<FILE, FileCloser>;

// Bytes of a whole I420 image of the size; 0 for an empty or oversized one.
uint32_t I420Bytes(uint32_t width, uint32_t height)
{
    if (width == 0 || height == 0 || width > JpegDecoder::kMaxJpegSide || height > JpegDecoder::kMaxJpegSide)
        return 0;
    return static_cast<uint32_t>(CalcBufferSize(kI420, static_cast<int>(width), static_cast<int>(height)));
}

// The whole file, or false (traced) when it cannot be read or exceeds `limit`.
bool ReadWholeFile(int trace_id, const char* op, const char* name, size_t limit, std::vector<uint8_t>& out)
{
    File file(name ? fopen(name, "rb") : nullptr);
    if (!file) {
        Trace::Add(kTraceError, kTraceVideo, trace_id, "%s could not open file %s", op, name ? name : "");
        return false;
    }
    if (fseek(file.get(), 0, SEEK_END) != 0) {
        Trace::Add(kTraceError, kTraceVideo, trace_id, "%s fseek SEEK_END error for file %s", op, name);
        return false;
    }
    const long size = ftell(file.get());
    if (size < 0 || static_cast<unsigned long>(size) > limit) {
        Trace::Add(kTraceError, kTraceVideo, trace_id, "%s could tell file size for file %s", op, name);
        return false;
    }
    if (fseek(file.get(), 0, SEEK_SET) != 0) {
        Trace::Add(kTraceError, kTraceVideo, trace_id, "%s fseek SEEK_SET error for file %s", op, name);
        return false;
    }
    out.resize(static_cast<size_t>(size) + 1);
    if (fread(out.data(), 1, static_cast<size_t>(size), file.get()) != static_cast<size_t>(size)) {
        Trace::Add(kTraceError, kTraceVideo, trace_id, "%s could not read file %s", op, name);
        return false;
    }
    out.resize(static_cast<size_t>(size));
    return true;
}

// Decodes a JPEG held in memory into `image` (new[] buffer): 0, or -1.
int DecodeJpeg(std::vector<uint8_t>& bytes, RawImage& image)
{
    EncodedImage in;
    in.buffer = bytes.data();
    in.length = static_cast<uint32_t>(bytes.size());
    in.size = in.length;
    JpegDecoder decoder;
    return decoder.Decode(in, image) == 0 ? 0 : -1;
}

// Writes one I420 image as format 0 (JPEG) or 2 (raw); format 1 writes
// nothing. 0, or -1 (traced).
int WriteImage(int trace_id, const char* name, ImageFileFormat format, const uint8_t* data, uint32_t length,
               uint32_t width, uint32_t height)
{
    if (format == kImageI420File) {
        File file(name ? fopen(name, "wb") : nullptr);
        if (!file) {
            Trace::Add(kTraceError, kTraceVideo, trace_id, "\tCould not open output file '%s' for writing!",
                       name ? name : "");
            return -1;
        }
        return length == 0 || fwrite(data, 1, length, file.get()) == length ? 0 : -1;
    }
    if (format == kImageJpegFile) {
        JpegEncoder encoder;
        if (encoder.SetFileName(name) == -1) {
            Trace::Add(kTraceError, kTraceVideo, trace_id, "\tCould not open output file '%s' for writing!",
                       name ? name : "");
            return -1;
        }
        RawImage image;
        image.buffer = const_cast<uint8_t*>(data);
        image.length = image.size = length;
        image.width = width;
        image.height = height;
        if (encoder.Encode(image) != 0) {
            Trace::Add(kTraceError, kTraceVideo, trace_id, "\tCould not encode i420 -> jpeg file '%s' for writing!",
                       name);
            return -1;
        }
        return 0;
    }
    return format == kImageNone ? 0 : -1;
}

// The last rendered frame of the channel's renderer: 0, or -1.
int LastRenderedFrame(ViESharedData& shared, int video_channel, VideoFrame& frame)
{
    ViERenderManagerScoped rs(*shared.render_manager());
    ViERenderer* renderer = rs.Renderer(video_channel);
    if (!renderer || renderer->GetLastRenderedFrame(video_channel, frame) == -1)
        return -1;
    return 0;
}

bool HoldsImage(const VideoFrame& frame)
{
    const uint32_t need = I420Bytes(frame.width, frame.height);
    return need != 0 && frame.buffer && frame.length >= need && frame.size >= need;
}

// Hands a frame to the caller as an I420 picture.
int FillPicture(const VideoFrame& frame, ViEPicture& picture)
{
    if (!HoldsImage(frame))
        return -1;
    const uint32_t bytes = I420Bytes(frame.width, frame.height);
    auto* data = static_cast<unsigned char*>(malloc(bytes));
    if (!data)
        return -1;
    memcpy(data, frame.buffer, bytes);
    picture.data = data;
    picture.size = bytes;
    picture.width = frame.width;
    picture.height = frame.height;
    picture.type = 0;
    return 0;
}

int CaptureFrameFailed(int instance_id, int capture_id, int result)
{
    Trace::Add(kTraceError, kTraceVideo, ViEId(instance_id), "Could not gain acces to capture device %d video frame %s:%d",
               capture_id, "GetCaptureDeviceSnapshot", result);
    return -1;
}

int Refuse(ViESharedData& shared, int code)
{
    shared.SetLastError(code);
    return -1;
}

// A timeout within 33..10000 ms, with a warning when it had to move.
unsigned int ClampTimeout(int trace_id, const char* op, int video_channel, unsigned int timeout_ms)
{
    unsigned int used = timeout_ms;
    if (used < ViEFileImage::kMinTimeoutMs)
        used = ViEFileImage::kMinTimeoutMs;
    else if (used > ViEFileImage::kMaxTimeoutMs)
        used = ViEFileImage::kMaxTimeoutMs;
    if (used != timeout_ms)
        Trace::Add(kTraceWarning, kTraceVideo, trace_id, "%s(video_channel: %d) Invalid timeout_ms, using %d.", op,
                   video_channel, static_cast<int>(used));
    return used;
}

// Gives the frame to the channel's renderer: start image, or time-out image
// when timeout_ms >= 0. -1 with `refused` recorded (21412 without a renderer).
int GiveToRenderer(ViESharedData& shared, int video_channel, const VideoFrame& frame, int timeout_ms, int refused)
{
    ViERenderManagerScoped rs(*shared.render_manager());
    ViERenderer* renderer = rs.Renderer(video_channel);
    if (!renderer)
        return Refuse(shared, kViEFileSetRenderTimeoutError);
    const int result =
        timeout_ms < 0 ? renderer->SetRenderStartImage(frame) : renderer->SetTimeoutImage(frame, timeout_ms);
    return result != 0 ? Refuse(shared, refused) : 0;
}

bool RendererExists(ViESharedData& shared, int video_channel)
{
    ViERenderManagerScoped rs(*shared.render_manager());
    return rs.Renderer(video_channel) != nullptr;
}

bool ValidPictureType(ViESharedData& shared, int trace_id, const char* op, const char* what, int id,
                      const ViEPicture& picture)
{
    if (picture.type == 0)
        return true;
    Trace::Add(kTraceError, kTraceVideo, trace_id, "%s(%s: %d) Not a valid picture type.", op, what, id);
    shared.SetLastError(kViEFileInvalidArgument);
    return false;
}

} // namespace

int ViEFileImage::ConvertJPEGToVideoFrame(int trace_id, const char* file_nameUTF8, VideoFrame& video_frame)
{
    std::vector<uint8_t> bytes;
    if (!ReadWholeFile(trace_id, __func__, file_nameUTF8, kMaxJpegFileBytes, bytes))
        return -1;
    RawImage image;
    if (DecodeJpeg(bytes, image) != 0) {
        delete[] image.buffer;
        Trace::Add(kTraceError, kTraceVideo, trace_id, "%s could decode file %s from jpeg format", __func__,
                   file_nameUTF8);
        return -1;
    }
    // The frame takes the decoded buffer over.
    delete[] video_frame.buffer;
    video_frame.buffer = image.buffer;
    video_frame.length = video_frame.size = image.length;
    video_frame.width = image.width;
    video_frame.height = image.height;
    return 0;
}

int ViEFileImage::ConvertPictureToVideoFrame(int, const ViEPicture& picture, VideoFrame& video_frame)
{
    const uint32_t bytes = I420Bytes(picture.width, picture.height);
    // A picture shorter than its image would be over-read.
    if (bytes == 0 || !picture.data || picture.size < bytes)
        return -1;
    video_frame.VerifyAndAllocate(bytes);
    memcpy(video_frame.buffer, picture.data, bytes);
    video_frame.length = bytes;
    video_frame.width = picture.width;
    video_frame.height = picture.height;
    return 0;
}

int ViEFileImage::GetNextCapturedFrame(ViESharedData& shared, int capture_id, VideoFrame& video_frame)
{
    ViEInputManagerScoped is(*shared.input_manager());
    ViECapturer* capturer = is.Capture(capture_id);
    if (!capturer)
        return -1;
    VideoFrame copy;
    int angle = 0;
    if (capturer->GetLastFrame(copy, angle) != 0)
        return -2;
    if (angle == 0) {
        std::swap(video_frame.buffer, copy.buffer);
        std::swap(video_frame.size, copy.size);
        video_frame.length = copy.length;
        video_frame.width = copy.width;
        video_frame.height = copy.height;
        video_frame.timeStamp = copy.timeStamp;
        video_frame.renderTimeMs = copy.renderTimeMs;
        return 0;
    }
    if (video_frame.size < copy.length)
        video_frame.VerifyAndAllocate(copy.length);
    video_frame.timeStamp = copy.timeStamp;
    video_frame.renderTimeMs = copy.renderTimeMs;
    int width = 0, height = 0;
    const int w = static_cast<int>(copy.width), h = static_cast<int>(copy.height);
    if (Qx_ConvertToI420(kI420, copy.buffer, 0, 0, w, h, static_cast<int>(copy.length), w, h, angle,
                         video_frame.buffer, width, height) != 0)
        return -1;
    video_frame.width = static_cast<uint32_t>(width);
    video_frame.height = static_cast<uint32_t>(height);
    const uint32_t bytes = I420Bytes(video_frame.width, video_frame.height);
    if (bytes <= video_frame.size)
        video_frame.length = bytes;
    return 0;
}

int ViEFileImage::GetRenderSnapshot(ViESharedData& shared, int video_channel, const char* file_nameUTF8,
                                    ImageFileFormat format)
{
    VideoFrame frame;
    if (LastRenderedFrame(shared, video_channel, frame) != 0 || !HoldsImage(frame))
        return -1;
    return WriteImage(ViEId(shared.instance_id()), file_nameUTF8, format, frame.buffer,
                      I420Bytes(frame.width, frame.height), frame.width, frame.height);
}

int ViEFileImage::GetRenderSnapshot(ViESharedData& shared, int video_channel, ViEPicture& picture)
{
    VideoFrame frame;
    if (LastRenderedFrame(shared, video_channel, frame) != 0)
        return -1;
    return FillPicture(frame, picture);
}

int ViEFileImage::GetCaptureDeviceSnapshot(ViESharedData& shared, int capture_id, const char* file_nameUTF8,
                                           ImageFileFormat format)
{
    VideoFrame frame;
    const int result = GetNextCapturedFrame(shared, capture_id, frame);
    if (result == -1)
        return -1;
    if (result != 0 || !HoldsImage(frame))
        return CaptureFrameFailed(shared.instance_id(), capture_id, result);
    return WriteImage(ViEId(shared.instance_id()), file_nameUTF8, format, frame.buffer,
                      I420Bytes(frame.width, frame.height), frame.width, frame.height);
}

int ViEFileImage::GetCaptureDeviceSnapshot(ViESharedData& shared, int capture_id, ViEPicture& picture)
{
    VideoFrame frame;
    const int result = GetNextCapturedFrame(shared, capture_id, frame);
    if (result != 0)
        return CaptureFrameFailed(shared.instance_id(), capture_id, result);
    return FillPicture(frame, picture);
}

int ViEFileImage::FreePicture(ViESharedData&, ViEPicture& picture)
{
    free(picture.data);
    picture.data = nullptr;
    picture.size = picture.width = picture.height = 0;
    picture.type = 99;
    return 0;
}

int ViEFileImage::SetCaptureDeviceImage(ViESharedData& shared, int capture_id, const char* file_nameUTF8)
{
    const int trace_id = ViEId(shared.instance_id(), capture_id);
    Trace::Add(kTraceApiCall, kTraceVideo, trace_id, "%s(capture_id: %d)", __func__, capture_id);
    ViEInputManagerScoped is(*shared.input_manager());
    ViECapturer* capturer = is.Capture(capture_id);
    if (!capturer)
        return Refuse(shared, kViEFileSetCaptureImageError);
    VideoFrame frame;
    if (ConvertJPEGToVideoFrame(trace_id, file_nameUTF8, frame) != 0) {
        Trace::Add(kTraceError, kTraceVideo, trace_id, "%s(capture_id: %d) Failed to open file.", __func__,
                   capture_id);
        return Refuse(shared, kViEFileInvalidFile);
    }
    return capturer->SetCaptureDeviceImage(frame) != 0 ? Refuse(shared, kViEFileInvalidCaptureImage) : 0;
}

int ViEFileImage::SetCaptureDeviceImage(ViESharedData& shared, int capture_id, const ViEPicture& picture)
{
    const int trace_id = ViEId(shared.instance_id(), capture_id);
    Trace::Add(kTraceApiCall, kTraceVideo, trace_id, "%s(capture_id: %d)", __func__, capture_id);
    if (!ValidPictureType(shared, trace_id, __func__, "capture_id", capture_id, picture))
        return -1;
    ViEInputManagerScoped is(*shared.input_manager());
    ViECapturer* capturer = is.Capture(capture_id);
    if (!capturer)
        return Refuse(shared, kViEFileInvalidCaptureImage);
    VideoFrame frame;
    if (ConvertPictureToVideoFrame(trace_id, picture, frame) != 0) {
        Trace::Add(kTraceError, kTraceVideo, trace_id, "%s(capture_id: %d) Failed to use picture.", __func__,
                   capture_id);
        return Refuse(shared, kViEFileInvalidFile);
    }
    return capturer->SetCaptureDeviceImage(frame) != 0 ? Refuse(shared, kViEFileInvalidCapture) : 0;
}

int ViEFileImage::SetRenderStartImage(ViESharedData& shared, int video_channel, const char* file_nameUTF8)
{
    return RenderImage(shared, __func__, video_channel, file_nameUTF8, nullptr, true, 0);
}

int ViEFileImage::SetRenderStartImage(ViESharedData& shared, int video_channel, const ViEPicture& picture)
{
    return RenderImage(shared, __func__, video_channel, nullptr, &picture, true, 0);
}

int ViEFileImage::SetRenderTimeoutImage(ViESharedData& shared, int video_channel, const char* file_nameUTF8,
                                        unsigned int timeout_ms)
{
    return RenderImage(shared, __func__, video_channel, file_nameUTF8, nullptr, false, timeout_ms);
}

int ViEFileImage::SetRenderTimeoutImage(ViESharedData& shared, int video_channel, const ViEPicture& picture,
                                        unsigned int timeout_ms)
{
    return RenderImage(shared, __func__, video_channel, nullptr, &picture, false, timeout_ms);
}

int ViEFileImage::RenderImage(ViESharedData& shared, const char* op, int video_channel, const char* file_nameUTF8,
                              const ViEPicture* picture, bool start, unsigned int timeout_ms)
{
    const int trace_id = ViEId(shared.instance_id(), video_channel);
    Trace::Add(kTraceApiCall, kTraceVideo, trace_id, "%s(video_channel: %d)", op, video_channel);
    if (picture && !ValidPictureType(shared, trace_id, op, "video_channel", video_channel, *picture))
        return -1;
    if (!RendererExists(shared, video_channel))
        return Refuse(shared, picture && !start ? kViEFileSetRenderTimeoutImage : kViEFileSetRenderTimeoutError);
    VideoFrame frame;
    if (picture ? ConvertPictureToVideoFrame(trace_id, *picture, frame) != 0
                : ConvertJPEGToVideoFrame(trace_id, file_nameUTF8, frame) != 0) {
        Trace::Add(kTraceError, kTraceVideo, trace_id,
                   picture ? "%s(video_channel: %d) Failed to use picture." : "%s(video_channel: %d) Failed to open file.",
                   op, video_channel);
        return Refuse(shared, picture ? kViEFileInvalidCapture : kViEFileInvalidFile);
    }
    if (start)
        return GiveToRenderer(shared, video_channel, frame, -1, kViEFileSetStartImageError);
    const unsigned int used = ClampTimeout(trace_id, op, video_channel, timeout_ms);
    return GiveToRenderer(shared, video_channel, frame, static_cast<int>(used), kViEFileSetRenderTimeoutImage);
}

int ViEFileImage::ConvertImage(ViESharedData& shared, const char* input_file, ImageFileFormat input_format,
                               const char* output_file, ImageFileFormat output_format, int width, int height)
{
    if (input_format == output_format)
        return 0;
    const int trace_id = ViEId(shared.instance_id());
    auto fail = [&] {
        Trace::Add(kTraceError, kTraceVideo, trace_id, "failed to convert image file from %s %d to %s %d",
                   input_file ? input_file : "", static_cast<int>(input_format), output_file ? output_file : "",
                   static_cast<int>(output_format));
        return -1;
    };
    const auto known = [](ImageFileFormat f) { return f == kImageJpegFile || f == kImageNone || f == kImageI420File; };
    if (!known(input_format) || !known(output_format))
        return fail();

    std::vector<uint8_t> bytes;
    RawImage decoded;
    const uint8_t* data = nullptr;
    uint32_t length = 0, w = 0, h = 0;
    if (input_format == kImageI420File) {
        const uint32_t need = width > 0 && height > 0 ? I420Bytes(static_cast<uint32_t>(width), static_cast<uint32_t>(height)) : 0;
        if (need == 0 || !ReadWholeFile(trace_id, __func__, input_file, need, bytes) || bytes.size() != need)
            return fail();
        data = bytes.data();
        length = need;
        w = static_cast<uint32_t>(width);
        h = static_cast<uint32_t>(height);
    } else if (input_format == kImageJpegFile) {
        if (!ReadWholeFile(trace_id, __func__, input_file, kMaxJpegFileBytes, bytes) || DecodeJpeg(bytes, decoded) != 0) {
            delete[] decoded.buffer;
            return fail();
        }
        data = decoded.buffer;
        length = decoded.length;
        w = decoded.width;
        h = decoded.height;
    } else if (!ReadWholeFile(trace_id, __func__, input_file, kMaxJpegFileBytes, bytes)) {
        return fail();
    }
    std::unique_ptr<uint8_t[]> owned(decoded.buffer);
    if (WriteImage(trace_id, output_file, output_format, data, length, w, h) != 0)
        return fail();
    return 0;
}

} // namespace ruvedor
