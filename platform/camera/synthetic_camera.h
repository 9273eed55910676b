// A camera that films a test scene: I420 pictures of the asked size at the
// asked rate, made on a thread of its own. The scene is a vertical grey ramp
// with a white bar that crosses the picture in two seconds and, in the top
// rows, the picture's number as 32 black/white blocks (most significant bit
// left) so that a reader can tell which pictures arrived.
//
// Time: picture n is due at start + n * 1000 / fps on platform::monoNowMs, so
// tests that drive that clock get pictures exactly when they move it. A camera
// that falls behind skips to the newest due picture (its number jumps) rather
// than sending a burst.
//
// Threads: the caller serialises start, stop and running, and calls them from
// any thread but the picture thread; stop returns after the last picture has
// been handed over, and none follows. Calling stop on the picture thread (from
// inside the sink) only asks it to end; the camera is never destroyed there.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace wexo::platform {

class SyntheticCamera {
public:
    // One picture: I420 planes packed (w x h, then (w+1)/2 x (h+1)/2 twice).
    using Sink = std::function<void(uint8_t *picture, int width, int height, uint32_t number, int64_t stampMs)>;

    SyntheticCamera() = default;
    ~SyntheticCamera();
    SyntheticCamera(const SyntheticCamera &) = delete;
    SyntheticCamera &operator=(const SyntheticCamera &) = delete;

    // false for a size outside 2..4096 or a rate outside 1..60. A running
    // camera restarts with the new format, numbering from 0.
    bool start(int width, int height, int fps, Sink sink);
    void stop();
    bool running() const;

    // Paints picture `number` of a scene at `fps` into `picture` (I420 size).
    static void paint(uint8_t *picture, int width, int height, int fps, uint32_t number);
    // The number painted into a picture by paint (reads the block row).
    static uint32_t readNumber(const uint8_t *picture, int width, int height);

private:
    void run(int width, int height, int fps, Sink sink, int64_t startMs);

    mutable std::mutex mu_;
    std::condition_variable cv_;
    bool stopping_ = false;
    std::thread thread_;
};

} // namespace wexo::platform
