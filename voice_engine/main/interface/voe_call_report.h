// VoECallReport: The call report.
// Obtained from an engine and given back with Release; its further
// operations arrive with the parts of the engine that serve them.
#pragma once

#include <cstdint>

namespace ruvedor {

class VoiceEngine;

class VoECallReport {
public:
    // The references still held; -1 (last error 23216) when released
    // more often than obtained.
    virtual int Release() = 0;

protected:
    VoECallReport() {}
    virtual ~VoECallReport() {}
};

} // namespace ruvedor
