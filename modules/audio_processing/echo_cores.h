// The echo cores the two echo components drive, reached through tables of
// entry points so that the components do not depend on which canceller
// build is linked (and tests can stand in a core of their own). Without a
// table the components cannot create cores: enabling answers -2.
#pragma once

#include <cstdint>

namespace ruvedor {

// Configuration handed to the full-band canceller, in the record's order.
struct EchoCancellerCoreConfig {
    int16_t mode;               // 0 normal, 1 AES, 2 sound-card independent, 3 delay logging
    int16_t suppressionLevel;   // -1 for values out of the enum
    int16_t initSuppMode;
    int16_t selfCancellationMode;
    int16_t singleTalkMode;
    int16_t metrics;            // 0/1
    int16_t driftCompensation;  // 0/1
};

typedef void (*EchoRecordCallback)(void* core, int16_t* samples, int count, void* user);

struct EchoCancellerCoreApi {
    int (*Create)(void** handle);
    int (*Free)(void* handle);
    int (*Init)(void* handle, int rate, int deviceRate);
    int (*SetConfig)(void* handle, const EchoCancellerCoreConfig& config);
    int (*BufferFarend)(void* handle, const int16_t* far, int count);
    int (*Process)(void* handle, const int16_t* near, const int16_t* nearHigh, int16_t* out,
                   int16_t* outHigh, int count, int delayMs, int skew);
    int (*GetEchoStatus)(void* handle, int* status);
    int (*GetMetrics)(void* handle, int16_t* metrics16);  // sixteen values
    int (*GetDelayMetrics)(void* handle, int* median, int* std);
    int (*GetErrorCode)(void* handle);
    int (*GetHowlStatus)(void* handle, int* scale);
    int (*SetCallback)(void* handle, EchoRecordCallback callback, void* user);
};

struct EchoControlMobileCoreApi {
    int (*Create)(void** handle);
    int (*Free)(void* handle);
    int (*Init)(void* handle, int rate);
    int (*SetConfig)(void* handle, int16_t cngMode, int16_t echoMode);
    int (*BufferFarend)(void* handle, const int16_t* far, int count);
    int (*Process)(void* handle, const int16_t* noisy, const int16_t* clean, int16_t* out,
                   int count, int delayMs);
    int (*InitEchoPath)(void* handle, const void* path, int size);
    int (*GetEchoPath)(void* handle, void* path, int size);
    int (*EchoPathSizeBytes)();
    int (*GetErrorCode)(void* handle);
};

// Process-wide tables; null until a canceller build installs one.
void SetEchoCancellerCore(const EchoCancellerCoreApi* api);
const EchoCancellerCoreApi* EchoCancellerCore();
void SetEchoControlMobileCore(const EchoControlMobileCoreApi* api);
const EchoControlMobileCoreApi* EchoControlMobileCore();

}  // namespace ruvedor
