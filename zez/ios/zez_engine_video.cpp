// The table through which the engine's capture and render modules reach the
// framework. Capture sinks are engine objects: one trampoline hands each
// picture to the sink registered as the callback's user data.
#include <cstddef>

#include "modules/interface/zez_video_api.h"
#include "zez/ios/zez_api.h"
#include "zez/zez.h"
#include "zez/zez_internal.h"

namespace {

// toSink casts the framework's encoder record straight to the engine's, so both structs must have
// the same size and field offsets. The names differ in places: timeStampMs lies on iReserved and
// rtt on iExtra. A field moved in one struct alone stops the build here.
static_assert(sizeof(ruvedor::ZezCaptureEncoder) == sizeof(ZezVideoCaptureEncoder));
static_assert(offsetof(ruvedor::ZezCaptureEncoder, codec) == offsetof(ZezVideoCaptureEncoder, pvCodec));
static_assert(offsetof(ruvedor::ZezCaptureEncoder, timeStampMs) == offsetof(ZezVideoCaptureEncoder, iReserved));
static_assert(offsetof(ruvedor::ZezCaptureEncoder, length) == offsetof(ZezVideoCaptureEncoder, iLength));
static_assert(offsetof(ruvedor::ZezCaptureEncoder, flags) == offsetof(ZezVideoCaptureEncoder, iFlags));
static_assert(offsetof(ruvedor::ZezCaptureEncoder, rtt) == offsetof(ZezVideoCaptureEncoder, iExtra));

void toSink(void *user, const char *id, int face, int imageAngle, int orientation, int *width, int *height,
            int padWidth, int padHeight, unsigned char *picture, ZezVideoCaptureEncoder *enc)
{
    static_cast<ruvedor::ZezCaptureSink *>(user)->OnZezCapture(
        id, face, imageAngle, orientation, width, height, padWidth, padHeight, picture,
        reinterpret_cast<ruvedor::ZezCaptureEncoder *>(enc));
}

// The sink pointer itself is the user data, so toSink can cast it back, and removeSink finds the
// registration by the same pointer. A sink must stay alive while it is registered.
int addSink(ruvedor::ZezCaptureSink *sink) { return Zez_VideoCaptureAddCallback(sink, toSink); }
int removeSink(ruvedor::ZezCaptureSink *sink) { return Zez_VideoCaptureRemoveCallback(sink); }

int getCapability(const char *id, ruvedor::ZezCaptureCaps *caps, int *count)
{
    if (!caps || !count || *count < 0)
        return ZEZ_ERR_INVALID_ARG;
    // The framework fills this local array of 64 at most, and the loop below converts each entry
    // to the engine's type. With *count 10, room goes in as 10 and no more than 10 entries reach
    // caps.
    ZezCaptureCaps local[64];
    int room = *count < 64 ? *count : 64;
    const int r = Zez_VideoCaptureGetCapability(id, local, &room);
    if (r < 0)
        return r;
    if (room < 0)
        room = 0;
    for (int i = 0; i < room && i < *count && i < 64; ++i)
        caps[i] = {local[i].iWidth, local[i].iHeight, local[i].iFps};
    *count = room < *count ? room : *count;
    return r;
}

} // namespace

namespace zez {

const void *engineVideoApi()
{
    // The entries are positional, so their order must follow the fields of ZezVideoApi. The table
    // is static, so the returned pointer stays valid after the call.
    static const ruvedor::ZezVideoApi api = {
        Zez_CameraGetCount,           Zez_CameraGetName,           getCapability,
        Zez_VideoCaptureGetOrient,    Zez_VideoCaptureRequestStart, Zez_VideoCaptureRequestStop,
        addSink,                      removeSink,                  Zez_OnVideoRender,
    };
    return &api;
}

} // namespace zez
