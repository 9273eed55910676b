#include "voice_engine/main/source/dtmf_inband_queue.h"

#include <cstring>

#include "system_wrappers/interface/trace.h"

namespace ruvedor {

DtmfInbandQueue::DtmfInbandQueue(int32_t id)
    : _id(id), _DtmfCritsect(*CriticalSectionWrapper::CreateCriticalSection()), _nextEmptyIndex(0)
{
    std::memset(_DtmfKey, 0, sizeof _DtmfKey);
    std::memset(_DtmfLen, 0, sizeof _DtmfLen);
    std::memset(_DtmfLevel, 0, sizeof _DtmfLevel);
}

DtmfInbandQueue::~DtmfInbandQueue() { delete &_DtmfCritsect; }

int DtmfInbandQueue::AddDtmf(uint8_t key, uint16_t len, uint8_t level)
{
    CriticalSectionScoped lock(_DtmfCritsect);
    if (_nextEmptyIndex >= kDtmfInbandMax) {
        Trace::Add(kTraceWarning, kTraceVoice, TraceId(_id, 99),
                   "DtmfInbandQueue::AddDtmf() unable to add Dtmf tone");
        return -1;
    }
    _DtmfKey[_nextEmptyIndex] = key;
    _DtmfLen[_nextEmptyIndex] = len;
    _DtmfLevel[_nextEmptyIndex] = level;
    _nextEmptyIndex++;
    return 0;
}

int8_t DtmfInbandQueue::NextDtmf(uint16_t* len, uint8_t* level)
{
    CriticalSectionScoped lock(_DtmfCritsect);
    if (_nextEmptyIndex == 0)
        return -1;
    const int8_t nextDtmf = static_cast<int8_t>(_DtmfKey[0]);
    *len = _DtmfLen[0];
    *level = _DtmfLevel[0];
    const size_t rest = _nextEmptyIndex - 1u;
    std::memmove(&_DtmfKey[0], &_DtmfKey[1], rest * sizeof(uint8_t));
    std::memmove(&_DtmfLen[0], &_DtmfLen[1], rest * sizeof(uint16_t));
    std::memmove(&_DtmfLevel[0], &_DtmfLevel[1], rest * sizeof(uint8_t));
    _nextEmptyIndex--;
    return nextDtmf;
}

bool DtmfInbandQueue::PendingDtmf()
{
    CriticalSectionScoped lock(_DtmfCritsect);
    return _nextEmptyIndex > 0;
}

void DtmfInbandQueue::ResetDtmf()
{
    CriticalSectionScoped lock(_DtmfCritsect);
    _nextEmptyIndex = 0;
}

} // namespace ruvedor
