// Temporal denoising of the luma: each pixel keeps a running mean and second
// moment; a pixel that stays near its mean while its variance is low is
// replaced by the mean. Not thread-safe; the module serialises it.
#pragma once

#include <cstdint>
#include <memory>

namespace ruvedor {

class VPMDenoising {
public:
    explicit VPMDenoising(int32_t id) : id_(id) {}
    int32_t ChangeUniqueId(int32_t id)
    {
        id_ = id;
        return 0;
    }
    void Reset();
    // Number of pixels replaced, or -1 on bad arguments.
    int32_t ProcessFrame(uint8_t* frame, uint32_t width, uint32_t height);

private:
    int32_t id_;
    std::unique_ptr<uint32_t[]> meanFrame_;     // x 256
    std::unique_ptr<uint32_t[]> moment2Frame_;  // x 256
    uint32_t frameSize_ = 0;
};

} // namespace ruvedor
