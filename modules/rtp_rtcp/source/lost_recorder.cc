/*
 * Keeps a time-limited history of loss reports in a ring buffer and derives a loss percentage from
 * the difference between two of them. Add drops expired entries before storing a new one;
 * LostRatio falls back on the last reported fraction while fewer than two entries exist.
 */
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
    while (_count != 0 && At(0).time + _window < now) {
        _head = (_head + 1) & (_ring.size() - 1);
        --_count;
    }
    // Also true for the empty ring, which becomes 16. Doubling keeps the size a power of two, as
    // the index mask requires.
    if (_count == _ring.size()) {
        std::vector<Entry> grown(_ring.empty() ? 16 : 2 * _ring.size());
        for (std::size_t i = 0; i < _count; ++i)
            grown[i] = At(i);
        _ring.swap(grown);
        _head = 0;
    }
    _ring[(_head + _count++) & (_ring.size() - 1)] = Entry{now, cumulativeLost, extendedHighSeqNum};
    _lastPercent = static_cast<uint32_t>(fractionLost) * 100u / 255u;
}

int32_t LostRecorder::LostRatio(uint32_t& ratio, int windowMs) const
{
    if (_count < 2) {
        ratio = _lastPercent;
        return 0;
    }
    const std::size_t newest = _count - 1;
    std::size_t ref = 0;
    if (windowMs >= 1 && windowMs <= _window) {
        // Moves to the oldest entry within windowMs, but stays before the newest.
        while (ref < newest - 1 && At(newest).time - At(ref).time > windowMs)
            ++ref;
    }
    const uint32_t lost1 = At(newest).lost, seq1 = At(newest).seq;
    const uint32_t lost0 = At(ref).lost, seq0 = At(ref).seq;
    // The tests prevent unsigned wrap and division by zero. 5 more lost over 100 numbers gives 5.
    ratio = (lost1 <= lost0 || seq1 == seq0) ? 0 : (lost1 - lost0) * 100u / (seq1 - seq0);
    Trace::Add(kTraceDebug, kTraceRtpRtcp, -1, "lost recorder %d in %dms %d/%d %d/%d",
               static_cast<int>(ratio), _window, static_cast<int>(lost1), static_cast<int>(lost0),
               static_cast<int>(seq1), static_cast<int>(seq0));
    return 0;
}

void LostRecorder::Reset()
{
    _head = 0;
    _count = 0;
}

} // namespace ruvedor
