// Traffic flow records: per-connection counters folded lazily into per-class rates and totals.
#include "Common/NetI/NetDriverI.h"

namespace Common {

// Counts traffic per connection and sums it into per-class rates and totals on demand. totalSend
// and totalRecv touch a flow's own counters under its two separate locks, so they do not wait for
// the record's _lock. A getter takes _lock, calls fold to drain those counters into the class
// arrays, and then reads the arrays through copyOut. The lock order is _lock first, then one flow
// lock at a time.
void ConnFlowRecordI::totalSend(int bytes)
{
    BufferLock g(_sendLock);
    _sendBytes += bytes;
    _sendPkts += 1;
    _sendBytesRate.totalAdd(bytes);
    _sendPktsRate.totalAdd(1);
}

void ConnFlowRecordI::totalRecv(int bytes)
{
    BufferLock g(_recvLock);
    _recvBytes += bytes;
    _recvPkts += 1;
    _recvBytesRate.totalAdd(bytes);
    _recvPktsRate.totalAdd(1);
}

NetFlowRecordI::NetFlowRecordI() : _lastClean(getCurTicks()) {}

void NetFlowRecordI::addConnFlow(const Handle<ConnFlowRecordI>& flow)
{
    RecLock g(_lock);
    _flows.push_back(flow);
}

int NetFlowRecordI::flowCount()
{
    RecLock g(_lock);
    return static_cast<int>(_flows.size());
}

// The caller must hold _lock. The two references are the caller's own state: packets sent since
// data last came in, and the tick at which that run began.
void NetFlowRecordI::fold(unsigned& sendOnlyPkts, unsigned& sendOnlyTicks)
{
    unsigned now = getCurTicks();
    // Getters called in a row within a second share one fold, and the send-only counters then stay
    // as they are. The unsigned difference remains right when the tick counter wraps.
    if (_lastUpdate != 0 && now - _lastUpdate < 1000) return;
    for (int i = 0; i < 7; ++i) {
        _sendKbps[i] = _recvKbps[i] = 0;
        _sendPps[i] = _recvPps[i] = 0;
    }
    for (size_t i = 0; i < _flows.size();) {
        ConnFlowRecordI* f = _flows[i].get();
        long long sb, sp, rb, rp;
        int sbAvg, spAvg, rbAvg, rpAvg;
        {
            BufferLock g(f->_sendLock);
            // Read and zeroed under one lock, so bytes added meanwhile fall into the next fold and
            // are not lost.
            sb = f->_sendBytes;
            sp = f->_sendPkts;
            f->_sendBytes = f->_sendPkts = 0;
            sbAvg = f->_sendBytesRate.totalAvg();
            spAvg = f->_sendPktsRate.totalAvg();
        }
        if (sb > 0) {
            if (sendOnlyPkts == 0) sendOnlyTicks = now;
            sendOnlyPkts += static_cast<unsigned>(sp);
        }
        {
            BufferLock g(f->_recvLock);
            rb = f->_recvBytes;
            rp = f->_recvPkts;
            f->_recvBytes = f->_recvPkts = 0;
            rbAvg = f->_recvBytesRate.totalAvg();
            rpAvg = f->_recvPktsRate.totalAvg();
        }
        if (rb > 0) {
            sendOnlyPkts = 0;
            sendOnlyTicks = 0;
        }
        if (sb > 0 || rb > 0) {
            // A flow counts in both of its classes, and a type outside 0 to 5 is skipped. With
            // types 0 and 2, 100 bytes go to slots 0 and 2 but only once into slot 6.
            for (int t : {f->_type1, f->_type2}) {
                if (t < 0 || t > 5) continue;
                _totalSendBytes[t] += sb;
                _totalSendPkts[t] += sp;
                _totalRecvBytes[t] += rb;
                _totalRecvPkts[t] += rp;
                _sendKbps[t] += sbAvg;
                _recvKbps[t] += rbAvg;
                _sendPps[t] += spAvg;
                _recvPps[t] += rpAvg;
            }
            ++i;
        } else if (f->_closed) {
            // A closed flow leaves only after a pass that found no new bytes, so its last traffic
            // is already in the totals. i stays put because the next flow has moved into this
            // slot.
            _flows.erase(_flows.begin() + static_cast<long>(i));
        } else {
            ++i;
        }
    }
    for (int t = 0; t < 6; ++t) {
        // Bytes to kilobits, 8 / 1000: 125000 becomes 1000.
        _sendKbps[t] *= 0.008;
        _recvKbps[t] *= 0.008;
    }
    // Slot 6 is the grand total and adds classes 0 and 1 only.
    _sendKbps[6] = _sendKbps[0] + _sendKbps[1];
    _recvKbps[6] = _recvKbps[0] + _recvKbps[1];
    _sendPps[6] = _sendPps[0] + _sendPps[1];
    _recvPps[6] = _recvPps[0] + _recvPps[1];
    _totalSendBytes[6] = _totalSendBytes[0] + _totalSendBytes[1];
    _totalRecvBytes[6] = _totalRecvBytes[0] + _totalRecvBytes[1];
    _totalSendPkts[6] = _totalSendPkts[0] + _totalSendPkts[1];
    _totalRecvPkts[6] = _totalRecvPkts[0] + _totalRecvPkts[1];
    _lastUpdate = _lastClean = now;
}

template <class V>
V NetFlowRecordI::copyOut(const V* src, V* values, int* count)
{
    // At most six class values are copied and *count is lowered to match. Without an output array
    // the caller still gets slot 6.
    if (values && count && *count > 0) {
        if (*count > 6) *count = 6;
        for (int i = 0; i < *count; ++i) values[i] = src[i];
    }
    return src[6];
}

#define FLOW_GETTER(type, name, field)                                                           \
    type NetFlowRecordI::name(type* values, int* count, unsigned& sendOnlyPkts, unsigned& sendOnlyTicks) \
    {                                                                                            \
        RecLock g(_lock);                                                                        \
        fold(sendOnlyPkts, sendOnlyTicks);                                                       \
        return copyOut<type>(field, values, count);                                              \
    }

FLOW_GETTER(double, sendAvgKbps, _sendKbps)
FLOW_GETTER(double, recvAvgKbps, _recvKbps)
FLOW_GETTER(int, sendAvgPkts, _sendPps)
FLOW_GETTER(int, recvAvgPkts, _recvPps)
FLOW_GETTER(long long, totalSendBytes, _totalSendBytes)
FLOW_GETTER(long long, totalRecvBytes, _totalRecvBytes)
FLOW_GETTER(long long, totalSendPkts, _totalSendPkts)
FLOW_GETTER(long long, totalRecvPkts, _totalRecvPkts)

void NetFlowRecordI::totalReset()
{
    RecLock g(_lock);
    for (int i = 0; i < 7; ++i) _totalSendBytes[i] = _totalRecvBytes[i] = _totalSendPkts[i] = _totalRecvPkts[i] = 0;
}

void NetFlowRecordI::clearClosedFlow()
{
    unsigned now = getCurTicks();
    RecLock g(_lock);
    // fold also sets _lastClean, so this sweep runs only when no getter has folded for a minute.
    if (now - _lastClean < 60000) return;
    for (size_t i = 0; i < _flows.size();) {
        if (_flows[i]->_closed) _flows.erase(_flows.begin() + static_cast<long>(i));
        else ++i;
    }
    _lastClean = now;
}

} // namespace Common
