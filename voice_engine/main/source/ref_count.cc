#include "voice_engine/main/source/ref_count.h"

#include "system_wrappers/interface/trace.h"
#include "voice_engine/main/source/statistics.h"
#include "voice_engine/main/source/voice_engine_defines.h"

namespace ruvedor {
namespace voe {

RefCount::RefCount() : _count(0), _crit(*CriticalSectionWrapper::CreateCriticalSection()) {}

RefCount::~RefCount() { delete &_crit; }

RefCount& RefCount::operator++(int)
{
    CriticalSectionScoped lock(_crit);
    _count++;
    return *this;
}

RefCount& RefCount::operator--(int)
{
    CriticalSectionScoped lock(_crit);
    _count--;
    return *this;
}

void RefCount::Reset()
{
    CriticalSectionScoped lock(_crit);
    _count = 0;
}

int RefCount::GetCount() const { return _count; }

int RefCount::ReleaseReference(const Statistics& statistics, int traceId, const char* apiLine,
                               const char* countLine, bool traceZero)
{
    Trace::Add(kTraceApiCall, kTraceVoice, traceId, "%s", apiLine);
    int refCount;
    {
        // Decrement and read as one step, so that two releases never both see 0.
        CriticalSectionScoped lock(_crit);
        _count--;
        refCount = _count;
        if (refCount < 0)
            _count = 0;
    }
    if (refCount < 0) {
        statistics.SetLastError(VE_INTERFACE_NOT_FOUND, kTraceWarning);
        return -1;
    }
    if (refCount != 0 || traceZero)
        Trace::Add(kTraceStateInfo, kTraceVoice, traceId, countLine, refCount);
    return refCount;
}

} // namespace voe
} // namespace ruvedor
