#include "Router/RouterCost.h"

namespace Common {

namespace {

inline int capCost(long long v) { return v > kCostUnreachable ? kCostUnreachable : static_cast<int>(v); }

inline int clampIndex(int v) { return v < 0 ? 0 : (v > 255 ? 255 : v); }

} // namespace

const WeightDelay __weightDelay;

WeightDelay::WeightDelay()
{
    double power = 1.0;
    for (int i = 0; i < 256; ++i) {
        double w = power - 1.0;
        _lossWeight[i] = w < 100.0 ? w : 100.0;
        power *= 1.028;
        _overflowCost[i] = i < 150 ? i * i / 5 : kCostUnreachable;
    }
}

int WeightDelay::weightDelay(int delay, int loss)
{
    return static_cast<int>(__weightDelay._lossWeight[clampIndex(loss)] * (delay + 100) + delay);
}

int WeightDelay::weightDelay(int overflow) { return __weightDelay._overflowCost[clampIndex(overflow)]; }

// ---------------------------------------------------------------------------
// ArrayCost
// ---------------------------------------------------------------------------

ArrayCost::ArrayCost()
{
    for (int& c : _cost) c = kCostUnreachable;
}

ArrayCost::ArrayCost(int cost)
{
    for (int& c : _cost) c = capCost(cost);
}

ArrayCost::ArrayCost(const LevelCost& cost)
{
    for (int i = 0; i < kRouterLevels; ++i) _cost[i] = capCost(cost[i]);
}

ArrayCost::ArrayCost(int extra, const ArrayCost& a, const ArrayCost& b)
{
    for (int i = 0; i < kRouterLevels; ++i) _cost[i] = capCost(static_cast<long long>(extra) + a._cost[i] + b._cost[i]);
}

ArrayCost::ArrayCost(int extra, const ArrayCost& a, const ArrayCost& b, const ArrayCost& c)
{
    for (int i = 0; i < kRouterLevels; ++i)
        _cost[i] = capCost(static_cast<long long>(extra) + a._cost[i] + b._cost[i] + c._cost[i]);
}

bool ArrayCost::operator==(const ArrayCost& o) const
{
    for (int i = 0; i < kRouterLevels; ++i)
        if (_cost[i] != o._cost[i]) return false;
    return true;
}

// ---------------------------------------------------------------------------
// ArrayOverflow
// ---------------------------------------------------------------------------

ArrayOverflow::ArrayOverflow()
{
    const int now = static_cast<int>(getCurTicks());
    for (int i = 0; i < kRouterLevels; ++i) {
        _cur[i] = 0;
        _peak[i] = 0;
        _peakTicks[i] = now;
    }
}

void ArrayOverflow::raisePeak(int level, unsigned now)
{
    if (_peak[level] < _cur[level]) {
        _peak[level] = _cur[level];
        _peakTicks[level] = static_cast<int>(now);
    }
}

bool ArrayOverflow::setOverflow(const LevelOverflow& overflow)
{
    bool same = true;
    for (int i = 0; i < kRouterLevels; ++i)
        if (_cur[i] != overflow[i]) same = false;
    if (same) return false;
    const unsigned now = getCurTicks();
    for (int i = 0; i < kRouterLevels; ++i) {
        _cur[i] = overflow[i];
        raisePeak(i, now);
    }
    return true;
}

bool ArrayOverflow::setOverflow(int level, int value)
{
    level &= 3;
    if (_cur[level] == value) return false;
    _cur[level] = value;
    raisePeak(level, getCurTicks());
    return true;
}

void ArrayOverflow::getOverflowCost(ArrayCost& cost) const
{
    for (int i = 0; i < kRouterLevels; ++i) cost._cost[i] = WeightDelay::weightDelay(_cur[i]);
}

int ArrayOverflow::getOverflowCost(int level) const { return WeightDelay::weightDelay(_cur[level & 3]); }

int ArrayOverflow::getCurOverflow(int level)
{
    level &= 3;
    const unsigned now = getCurTicks();
    if (_peak[level] <= _cur[level]) {
        _peakTicks[level] = static_cast<int>(now);
        return _peak[level];
    }
    const unsigned k = (now - static_cast<unsigned>(_peakTicks[level])) / 250u;
    if (k >= static_cast<unsigned>(_peak[level] - _cur[level])) {
        _peak[level] = _cur[level];
        _peakTicks[level] = static_cast<int>(now);
    } else {
        _peak[level] -= static_cast<int>(k);
        _peakTicks[level] = static_cast<int>(static_cast<unsigned>(_peakTicks[level]) + 250u * k);
    }
    return _peak[level];
}

int ArrayOverflow::getCurOverflowCost(int level) { return WeightDelay::weightDelay(getCurOverflow(level)); }

} // namespace Common
