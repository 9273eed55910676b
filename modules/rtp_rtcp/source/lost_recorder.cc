#include "modules/rtp_rtcp/source/lost_recorder.h"

#include "modules/rtp_rtcp/source/rtp_utility.h"
#include "system_wrappers/interface/trace.h"

#include <cstddef>

namespace ruvedor {

namespace {
ModuleRTPUtility::UnixSystemClock systemClock;
}

LostRecorder::LostRecorder(RtpRtcpClock* clock) : _clock(clock ? clock : &systemClock) {}

void LostRecorder::Add(uint32_t cumulativeLost, uint32_t extendedHighSeqNum, int fractionLost)
{
    const int64_t now = _clock->GetTimeInMS();
    while (!_times.empty() && _times.front() + _window < now) {
        _times.pop_front();
        _lost.pop_front();
        _seq.pop_front();
    }
    _times.push_back(now);
    _lost.push_back(cumulativeLost);
    _seq.push_back(extendedHighSeqNum);
    _lastPercent = static_cast<uint32_t>(fractionLost) * 100u / 255u;
}

int32_t LostRecorder::LostRatio(uint32_t& ratio, int windowMs) const
{
    if (_times.size() < 2) {
        ratio = _lastPercent;
        return 0;
    }
    const std::size_t newest = _times.size() - 1;
    std::size_t ref = 0;
    if (windowMs >= 1 && windowMs <= _window) {
        while (ref < newest - 1 && _times[newest] - _times[ref] > windowMs)
            ++ref;
    }
    const uint32_t lost1 = _lost[newest], seq1 = _seq[newest];
    const uint32_t lost0 = _lost[ref], seq0 = _seq[ref];
    ratio = (lost1 <= lost0 || seq1 == seq0) ? 0 : (lost1 - lost0) * 100u / (seq1 - seq0);
    Trace::Add(kTraceDebug, kTraceRtpRtcp, -1, "lost recorder %d in %dms %d/%d %d/%d",
               static_cast<int>(ratio), _window, static_cast<int>(lost1), static_cast<int>(lost0),
               static_cast<int>(seq1), static_cast<int>(seq0));
    return 0;
}

void LostRecorder::Reset()
{
    _times.clear();
    _lost.clear();
    _seq.clear();
}

} // namespace ruvedor
