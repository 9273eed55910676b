// The media framework's video entry points as the engine's capture and render
// modules reach them. The engine never links the framework: the framework
// installs this table when it starts (and removes it when it ends); tests
// install fakes. Without a table there are no cameras, capture requests go
// nowhere and rendered pictures are dropped.
#pragma once

#include <cstdint>

namespace ruvedor {

// The framework's descriptor of a pre-encoded capture piece (same layout as
// the framework's own record).
struct ZezCaptureEncoder {
    const char* codec;      // "H264", "H264-SVC", "AV1", ...
    uint32_t timeStampMs;
    uint32_t length;        // bytes of encoded data
    uint64_t flags;         // bits 16+17 last piece, 25 key requested, 26-31 fps, 32-47 loss, 48-63 rate
    uint16_t rtt;
};

enum : uint64_t {
    kZezEncoderLastPiece = (1ull << 16) | (1ull << 17),
    kZezEncoderKeyRequest = 1ull << 25
};

// Receives every captured picture of every camera on the framework's capture
// thread. The picture is I420 of *width x *height (or encoded bytes when enc
// is set); the sink may rewrite it and the size (0 x 0: no picture).
class ZezCaptureSink {
public:
    virtual void OnZezCapture(const char* captureId, int facing, int imageAngle, int orientation, int* width,
                              int* height, int paddingWidth, int paddingHeight, uint8_t* picture,
                              ZezCaptureEncoder* enc) = 0;

protected:
    virtual ~ZezCaptureSink() {}
};

struct ZezCaptureCaps {
    int32_t width, height, fps;
};

struct ZezVideoApi {
    int (*cameraGetCount)(void);
    // 512-byte buffers, cleared first; negative on failure.
    int (*cameraGetName)(int index, char* id, char* name);
    // count: room in entries on input, entries filled on output.
    int (*captureGetCapability)(const char* id, ZezCaptureCaps* caps, int* count);
    // The mounting angle in degrees, facing 1 front / 2 back; negative on failure.
    int (*captureGetOrient)(const char* id, int* facing, int* angle);
    int (*captureRequestStart)(const char* id, int width, int height, int fps);
    int (*captureRequestStop)(const char* id);
    int (*captureAddSink)(ZezCaptureSink* sink);
    int (*captureRemoveSink)(ZezCaptureSink* sink);
    // One picture to the render callbacks of the id; width, height and picture
    // all null tell that the id receives no more pictures.
    void (*onVideoRender)(const char* renderId, int sourceType, int angle, int mirror, int* width, int* height,
                          unsigned char* picture, unsigned long timeStamp);
};

// The table must outlive its installation; null removes it.
void SetZezVideoApi(const ZezVideoApi* api);
const ZezVideoApi* GetZezVideoApi();

} // namespace ruvedor
