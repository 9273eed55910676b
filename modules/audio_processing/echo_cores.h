// The echo cores the two echo components drive, reached through tables of
// entry points with the cancellers' own signatures. The built-in cancellers
// (Aec_*, RuveDorAecm_*) are installed from the start; a test can put a
// stand-in table over them and restore the built-in one afterwards. With no
// table (null installed) the components cannot create cores: enabling
// answers -2.
#pragma once

#include <cstddef>
#include <cstdint>

#include "modules/audio_processing/aec/echo_cancellation.h"
#include "modules/audio_processing/aecm/echo_control_mobile.h"

namespace ruvedor {

struct EchoCancellerCoreApi {
    int (*Create)(void** handle);
    int (*Free)(void* handle);
    int (*Init)(void* handle, int32_t rate, int32_t deviceRate);
    int (*SetConfig)(void* handle, AecConfig config);
    int (*BufferFarend)(void* handle, const int16_t* far, int16_t count);
    int (*Process)(void* handle, const int16_t* near, const int16_t* nearHigh, int16_t* out,
                   int16_t* outHigh, int16_t count, int16_t delayMs, int32_t skew);
    int (*GetEchoStatus)(void* handle, int16_t* status);
    int (*GetMetrics)(void* handle, AecMetrics* metrics);
    int (*GetDelayMetrics)(void* handle, int* median, int* std);
    int (*GetErrorCode)(void* handle);
    int (*GetHowlStatus)(void* handle, int* scale);
    int (*SetCallback)(void* handle, AecRecordingCallback callback, void* user);
};

struct EchoControlMobileCoreApi {
    int32_t (*Create)(void** handle);
    int32_t (*Free)(void* handle);
    int32_t (*Init)(void* handle, int32_t rate);
    int32_t (*SetConfig)(void* handle, AecmConfig config);
    int32_t (*BufferFarend)(void* handle, const int16_t* far, int16_t count);
    int32_t (*Process)(void* handle, const int16_t* noisy, const int16_t* clean, int16_t* out,
                       int16_t count, int16_t delayMs);
    int32_t (*InitEchoPath)(void* handle, const void* path, size_t size);
    int32_t (*GetEchoPath)(void* handle, void* path, size_t size);
    size_t (*EchoPathSizeBytes)();
    int32_t (*GetErrorCode)(void* handle);
};

// The tables of the built-in cancellers.
const EchoCancellerCoreApi* BuiltInEchoCancellerCore();
const EchoControlMobileCoreApi* BuiltInEchoControlMobileCore();

// Process-wide tables, the built-in ones until replaced. Replace a table
// only while no component holds cores made through the other one.
void SetEchoCancellerCore(const EchoCancellerCoreApi* api);
const EchoCancellerCoreApi* EchoCancellerCore();
void SetEchoControlMobileCore(const EchoControlMobileCoreApi* api);
const EchoControlMobileCoreApi* EchoControlMobileCore();

}  // namespace ruvedor
