// How much video the processor can take: an encode capacity (pixels per
// second) by device class from the machine name, less what decoding and the
// camera use, gives the largest encode frame rate and throughput; a linear
// model of the measured CPU load over the encode, decode and camera loads is
// trained from CPU-usage reports and kept between runs in "SgdParameters"
// under the SDK data folder. Loads are frames per second x width x height /
// 10^7. The loads, sizes and model are guarded by the object's lock; the
// switches are set under media optimisation's lock.
#pragma once

#include <cstdint>
#include <memory>

#include "modules/interface/common_types.h"
#include "system_wrappers/interface/critical_section_wrapper.h"
#include "system_wrappers/interface/tick_util.h"

namespace ruvedor {

// Folder of "SgdParameters"; empty means the SDK data folder.
extern char g_cpu_file_path[1024];

class CpuOverLoadObserver {
public:
    virtual void CpuOverloadCallback(int level) = 0;
    virtual void MaxDecodeThroughput(float pixelsPerSecond) = 0;
    virtual ~CpuOverLoadObserver() {}
};

// What a CPU-usage reader calls (percentages).
class CpuUsageObserver {
public:
    virtual void UpdateParameters(int processLoad, int mediaLoad, int overallLoad) = 0;
    virtual void CpuOverLoadCallback(int level) = 0;
    virtual ~CpuUsageObserver() {}
};

class CpuLoadControl : public CpuUsageObserver {
public:
    explicit CpuLoadControl(TickTimeBase* clock);
    ~CpuLoadControl() override;

    // Encode pixels per second that a device of this machine name manages (x 1.3).
    static float DeviceCapacity(const char* machineName);

    void Reset();
    bool Enable(bool enable);
    void SetEncodeCodecType(VideoCodecType type) { codecType_ = type; }
    void RegisterObserver(CpuOverLoadObserver* observer);
    void SetTargetProcessCpuLoad(int load);
    void SetTargetOverallCpuLoad(int load);
    void UpdateEncodeState(float load);
    void UpdateDecodeState(float load);
    void UpdateCameraState(float load);
    void UpdateResolution(uint16_t width, uint16_t height);
    int CpuLimitedMaxFps();
    float CpuLimitedEncodeState();
    bool IsDecodeUseTooMuch(float& encode, float& decode);
    bool IsCameraUseTooMuch();

    void UpdateParameters(int processLoad, int mediaLoad, int overallLoad) override;
    void CpuOverLoadCallback(int level) override;
    bool InitParametersFromFile(int measuredLoad);
    void InitParametersFromModel(int processLoad, int mediaLoad);

    float Capacity() const { return capacity_; }
    bool ModelInitialised() const { return initialised_; }
    void Parameters(float theta[4]) const;

private:
    float Headroom() const;
    static void FilePath(char* out, size_t size);

    bool enabled_ = true;
    int targetProcessLoad_ = 90;
    int targetOverallLoad_ = 95;
    std::unique_ptr<CriticalSectionWrapper> lock_;
    [[maybe_unused]] TickTimeBase* clock_;   // kept for the owner that hands it over
    float encodeLoad_ = 0;
    float decodeLoad_ = 0;
    float cameraLoad_ = 0;
    uint16_t encodeWidth_ = 0;
    uint16_t encodeHeight_ = 0;
    float theta_[4] = {-1, -1, -1, -1};
    bool initialised_ = false;
    bool skipNextReport_ = true;
    CpuOverLoadObserver* observer_ = nullptr;
    VideoCodecType codecType_ = kVideoCodecNone;
    float capacity_ = 0;
};

} // namespace ruvedor
