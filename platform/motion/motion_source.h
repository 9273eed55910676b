// Device motion as a mobile OS reports it: gravity, user acceleration, rotation
// rate and attitude, sampled at a requested interval and delivered on the main
// queue. Here a scripted source plays a list of samples in a loop; tests set
// the script and step it by hand instead of waiting for the 60 Hz tick.
#pragma once

#include <cstdint>
#include <functional>
#include <mutex>
#include <vector>

namespace wexo::platform {

struct MotionSample {
    double gravity[3] = {0, -1, 0};
    double userAcceleration[3] = {0, 0, 0};
    double rotationRate[3] = {0, 0, 0};
    double pitch = 0, roll = 0, yaw = 0;
};

class MotionSource {
public:
    using Handler = std::function<void(const MotionSample &)>;

    // The process-wide source (an upright device at rest until a script is set).
    static MotionSource &instance();

    bool available() const;
    void setAvailable(bool on);
    // Samples played in order, then from the start again.
    void setScript(std::vector<MotionSample> samples);
    // Starts delivering every `intervalSec` on the main queue; false when unavailable.
    bool start(double intervalSec, Handler fn);
    void stop();
    bool running() const;
    // The sample the source holds now (the next one of the script).
    MotionSample current() const;
    // Delivers the next sample at once on the calling thread (tests).
    void step();

private:
    mutable std::mutex mu_;
    bool available_ = true;
    std::vector<MotionSample> script_{MotionSample{}};
    size_t next_ = 0;
    Handler handler_;
    uint32_t tick_ = 0;
};

} // namespace wexo::platform
