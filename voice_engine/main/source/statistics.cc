#include "voice_engine/main/source/statistics.h"

#include <cstdio>

#include "voice_engine/main/source/voice_engine_defines.h"

namespace ruvedor {
namespace voe {

Statistics::Statistics(uint32_t instanceId)
    : _critPtr(CriticalSectionWrapper::CreateCriticalSection()),
      _instanceId(instanceId),
      _lastError(0),
      _isInitialized(false)
{
}

Statistics::~Statistics() { delete _critPtr; }

int32_t Statistics::SetInitialized()
{
    _isInitialized = true;
    return 0;
}

int32_t Statistics::SetUnInitialized()
{
    _isInitialized = false;
    return 0;
}

bool Statistics::Initialized() const { return _isInitialized; }

int32_t Statistics::SetLastError(int32_t error) const
{
    CriticalSectionScoped cs(_critPtr);
    _lastError = error;
    return 0;
}

int32_t Statistics::SetLastError(int32_t error, TraceLevel level) const
{
    CriticalSectionScoped cs(_critPtr);
    _lastError = error;
    Trace::Add(level, kTraceVoice, VoEId(_instanceId, -1), "error code is set to %d", _lastError);
    return 0;
}

int32_t Statistics::SetLastError(int32_t error, TraceLevel level, const char* msg) const
{
    CriticalSectionScoped cs(_critPtr);
    char traceMessage[KTraceMaxMessageSize];
    snprintf(traceMessage, sizeof traceMessage, "%s (error=%d)", msg ? msg : "", error);
    _lastError = error;
    Trace::Add(level, kTraceVoice, VoEId(_instanceId, -1), "%s", traceMessage);
    return 0;
}

int32_t Statistics::LastError() const
{
    CriticalSectionScoped cs(_critPtr);
    Trace::Add(kTraceStateInfo, kTraceVoice, VoEId(_instanceId, -1), "LastError() => %d", _lastError);
    const int32_t ret = _lastError;
    _lastError = 0;
    return ret;
}

} // namespace voe
} // namespace ruvedor
