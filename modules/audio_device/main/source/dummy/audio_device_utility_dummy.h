#pragma once

#include "modules/audio_device/main/source/audio_device_utility.h"

namespace ruvedor {

class CriticalSectionWrapper;

class AudioDeviceUtilityDummy : public AudioDeviceUtility {
public:
    explicit AudioDeviceUtilityDummy(const int32_t id);
    ~AudioDeviceUtilityDummy() override;
    int32_t Init() override { return 0; }

private:
    CriticalSectionWrapper& _critSect;
    int32_t _id;
};

} // namespace ruvedor
