#include "modules/rtp_rtcp/source/transmission_bucket.h"

#include "system_wrappers/interface/critical_section_wrapper.h"

namespace ruvedor {

TransmissionBucket::TransmissionBucket()
    : _critSect(CriticalSectionWrapper::CreateCriticalSection("/ruvedor/rtp"))
{
}

TransmissionBucket::~TransmissionBucket() { delete _critSect; }

void TransmissionBucket::Reset()
{
    CriticalSectionScoped lock(_critSect);
    _accumulator = 0;
    _bytesRemInterval = 0;
    _bytesRemTotal = 0;
    _retransmissionCount = 0;
    _packets.clear();
    _firstPacket = true;
}

void TransmissionBucket::Fill(uint16_t seqNum, uint32_t numBytes, bool retransmission,
                              uint16_t kind)
{
    CriticalSectionScoped lock(_critSect);
    _accumulator += static_cast<int32_t>(numBytes);
    Packet p{seqNum, static_cast<uint16_t>(numBytes), retransmission, kind};
    if (retransmission) {
        _packets.insert(_packets.begin() + _retransmissionCount, p);
        ++_retransmissionCount;
    } else {
        _packets.push_back(p);
    }
}

bool TransmissionBucket::Empty()
{
    CriticalSectionScoped lock(_critSect);
    return _packets.empty();
}

void TransmissionBucket::UpdateBytesPerInterval(uint32_t deltaTimeMs, uint16_t targetBitrateKbps)
{
    CriticalSectionScoped lock(_critSect);
    const uint32_t bytes = (deltaTimeMs * targetBitrateKbps) >> 3;
    const int32_t budget = static_cast<int32_t>(static_cast<float>(bytes) * 5.0f);
    _bytesRemTotal = budget + (_bytesRemTotal < 0 ? _bytesRemTotal : 0);
    _bytesRemInterval = budget + (_accumulator != 0 ? _bytesRemInterval : 0);
}

int32_t TransmissionBucket::GetNextPacket(bool* retransmission, uint16_t* kind)
{
    CriticalSectionScoped lock(_critSect);
    if (_accumulator == 0 || _bytesRemTotal <= 0 || _packets.empty())
        return -1;
    const Packet head = _packets.front();
    *retransmission = head.retransmission;
    *kind = head.kind;
    // A packet leaves while at least half of it fits.
    if (!_firstPacket && static_cast<float>(head.length) / 2.0f > _bytesRemInterval)
        return -1;
    _firstPacket = false;
    _bytesRemInterval -= head.length;
    _bytesRemTotal -= head.length;
    _accumulator -= head.length;
    _packets.erase(_packets.begin());
    if (head.retransmission && _retransmissionCount > 0)
        --_retransmissionCount;
    return head.sequenceNumber;
}

} // namespace ruvedor
