// WexoAdvanced: the less common media operations for apps, without a
// channel: app-pushed and app-pulled audio, app-fed video frames, the local
// capture angle, and the rotation, effect, mirror, snapshot and freeze of one
// canvas. The class methods forward to the media device of the process-wide
// instance (the last one made) or to the canvas given, and return their
// results; with no media device, or no canvas, they answer 7 (the capture
// angle: 0 always). Log lines under the tag "WexoAdvancedTAG".
//
// Threads: any; the process-wide instance is replaced under a lock.
#pragma once

#include "public_api/wexo_api.h"
#include "public_api/wexo_media_device.h"
#include "public_api/wexo_video_canvas.h"

#include <cstddef>
#include <cstdint>
#include <memory>

namespace wexo::api {

class WEXO_API WexoAdvanced {
public:
    // A new instance that becomes the process-wide one (replacing an earlier one).
    static std::shared_ptr<WexoAdvanced> initWithMediaDevice(const std::shared_ptr<WexoMediaDevice> &mediaDevice);
    static std::shared_ptr<WexoAdvanced> shared();
    // Forgets the process-wide instance (the engine's destroy): the class methods then have no device.
    static void destroy();
    std::shared_ptr<WexoMediaDevice> mediaDevice;

    static int64_t getAudioOutputData(char *buffer, int length, int sampleRateHz, int channels);
    static int64_t inputCustomAudioData(const void *data, size_t length, int sampleRateHz, int channels,
                                        int playDelayMS, int recDelayMS, int clockDrift);
    static int64_t setVideoFileFrame(platform::PixelBuffer *pixelBuffer, int angle, int mirror);
    static int64_t setVideoFileFrame(const void *data, size_t length, int64_t format, int width, int height);
    static void enableVideoFile(bool enable);
    static int64_t setLocalCaptureAngle(int angle);

    static int64_t setRenderAngle(const std::shared_ptr<WexoVideoCanvas> &canvas, int angle);
    static int64_t setRenderEffect(const std::shared_ptr<WexoVideoCanvas> &canvas, int64_t enEffectType,
                                   const WexoText &strJson);
    static int64_t setRenderMirror(const std::shared_ptr<WexoVideoCanvas> &canvas, int64_t renderMirror);
    static int64_t takeOnceSnapshot(const std::shared_ptr<WexoVideoCanvas> &canvas, int width, int heigh,
                                    const WexoText &filePath);
    static int64_t freezeRenderEffect(const std::shared_ptr<WexoVideoCanvas> &canvas, bool enable);

private:
    WexoAdvanced() = default;
    static std::shared_ptr<WexoMediaDevice> device();
};

} // namespace wexo::api
