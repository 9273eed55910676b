// Per-level path costs, the overflow values routers report, and the weight tables that turn
// delay, loss and overflow into cost. Cost 32000 means unreachable; sums are capped there.
#pragma once

#include "Common/RouterAgent.h"

namespace Common {

constexpr int kCostUnreachable = 32000;
constexpr int kCostUsable = 16000; // costs below this are usable
constexpr int kRouterLevels = 4;

class ArrayCost {
public:
    ArrayCost();
    explicit ArrayCost(int cost);
    explicit ArrayCost(const LevelCost& cost);
    ArrayCost(int extra, const ArrayCost& a, const ArrayCost& b);
    ArrayCost(int extra, const ArrayCost& a, const ArrayCost& b, const ArrayCost& c);

    bool operator==(const ArrayCost& o) const;
    bool operator!=(const ArrayCost& o) const { return !(*this == o); }
    int& operator[](int level) { return _cost[level & 3]; }
    int operator[](int level) const { return _cost[level & 3]; }

    int _cost[kRouterLevels];
};

// Current overflow per level, its peak and when each peak was last set or decayed. A peak falls
// by one every 250 ms until it meets the current value. Time is getCurTicks().
class ArrayOverflow {
public:
    ArrayOverflow();

    // False when nothing changed.
    bool setOverflow(const LevelOverflow& overflow);
    bool setOverflow(int level, int value);

    void getOverflowCost(ArrayCost& cost) const;
    int getOverflowCost(int level) const;
    // The decayed peak.
    int getCurOverflow(int level);
    int getCurOverflowCost(int level);

    int _cur[kRouterLevels];
    int _peak[kRouterLevels];
    int _peakTicks[kRouterLevels];

private:
    void raisePeak(int level, unsigned now);
};

// Loss weights and overflow costs, computed once at load time.
class WeightDelay {
public:
    WeightDelay();

    // Truncation of lossWeight[loss] * (delay + 100) + delay; loss 0-255.
    static int weightDelay(int delay, int loss);
    // Overflow cost table entry, overflow 0-255.
    static int weightDelay(int overflow);

    double _lossWeight[256];
    int _overflowCost[256];
};

extern const WeightDelay __weightDelay;

} // namespace Common
