// Snapshots, pictures and image files of the file sub-interface: each public
// function below is one ViEFile operation with the engine's shared data in
// front, so the sub-interface forwards each call in one line. The two
// converters turn a JPEG file or a caller's picture into an I420 frame.
//
// JPEG files are outside input: a file above kMaxJpegFileBytes or an image
// above 8192 x 8192 is refused. A picture or raw file must hold a whole I420
// image of its size.
//
// Threads: any; each call holds the scoped accessor of its target's manager.
#pragma once

#include <cstdint>

#include "modules/interface/module_common_types.h"
#include "video_engine/include/vie_picture.h"

namespace ruvedor {

class ViESharedData;

class ViEFileImage {
public:
    enum { kMaxJpegFileBytes = 64 << 20, kMinTimeoutMs = 33, kMaxTimeoutMs = 10000 };

    // 0, or -1 (traced) when the file cannot be read or decoded.
    static int ConvertJPEGToVideoFrame(int trace_id, const char* file_nameUTF8, VideoFrame& video_frame);
    // 0, or -1 when the picture holds less than its I420 image.
    static int ConvertPictureToVideoFrame(int trace_id, const ViEPicture& picture, VideoFrame& video_frame);

    static int GetRenderSnapshot(ViESharedData& shared, int video_channel, const char* file_nameUTF8,
                                 ImageFileFormat format);
    static int GetRenderSnapshot(ViESharedData& shared, int video_channel, ViEPicture& picture);
    static int GetCaptureDeviceSnapshot(ViESharedData& shared, int capture_id, const char* file_nameUTF8,
                                        ImageFileFormat format);
    static int GetCaptureDeviceSnapshot(ViESharedData& shared, int capture_id, ViEPicture& picture);
    static int FreePicture(ViESharedData& shared, ViEPicture& picture);
    static int SetCaptureDeviceImage(ViESharedData& shared, int capture_id, const char* file_nameUTF8);
    static int SetCaptureDeviceImage(ViESharedData& shared, int capture_id, const ViEPicture& picture);
    static int SetRenderStartImage(ViESharedData& shared, int video_channel, const char* file_nameUTF8);
    static int SetRenderStartImage(ViESharedData& shared, int video_channel, const ViEPicture& picture);
    static int SetRenderTimeoutImage(ViESharedData& shared, int video_channel, const char* file_nameUTF8,
                                     unsigned int timeout_ms);
    static int SetRenderTimeoutImage(ViESharedData& shared, int video_channel, const ViEPicture& picture,
                                     unsigned int timeout_ms);
    static int ConvertImage(ViESharedData& shared, const char* input_file, ImageFileFormat input_format,
                            const char* output_file, ImageFileFormat output_format, int width, int height);

    // The newest captured frame of the device, rotated by its angle: 0; -1
    // without a device; -2 before its first frame.
    static int GetNextCapturedFrame(ViESharedData& shared, int capture_id, VideoFrame& video_frame);

private:
    // The start image or the time-out image of the channel's renderer, from
    // the JPEG file or, when given, the picture.
    static int RenderImage(ViESharedData& shared, const char* op, int video_channel, const char* file_nameUTF8,
                           const ViEPicture* picture, bool start, unsigned int timeout_ms);
};

} // namespace ruvedor
