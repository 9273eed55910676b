// When a channel pads its send rate up towards its bandwidth estimate.
// Padding lets the peer's rate controller see traffic near the estimate, so
// that the estimate can be confirmed or raised. The channel feeds the
// estimate and its actual send rate every 100 ms or more into ten slots
// (one per 500 ms or more) and asks at intervals whether to pad: padding
// starts when the estimate is flat and well above what is sent, and goes on
// while the estimate still climbs; attempts at an estimate that does not
// rise come further and further apart (attempts^2 x 6 s).
//
// updateBitrate, needPadding and stopPadding take the object's lock and may
// be called from any thread; times are GetTimeInMs values (unsigned
// differences), rates kbps.
#pragma once

#include <cstdint>

#include "utils/fenra/fenra.h"

namespace plon {

class BrControl {
public:
    BrControl();
    ~BrControl();
    BrControl(const BrControl &) = delete;
    BrControl &operator=(const BrControl &) = delete;

    // Only printed in the log lines.
    void setActorId(int id);

    void updateBitrate(uint32_t estimate, uint32_t sendRate, uint32_t now);
    // The padding state, decided anew once the time of the next decision is
    // reached (the first 15 s after the first sample).
    bool needPadding(uint32_t now);
    // Padding off; the next decision 3 s from now.
    void stopPadding(uint32_t now);

    // The least-squares slope of the ten slots' estimates, oldest to newest,
    // in kbps per slot. Called under the lock by needPadding.
    float bitrateIncreaseRate();
    // Averages of estimate and send rate, largest and smallest estimate over
    // the ten slots (empty ones count as 0). Called under the lock.
    void updateStatistic();

private:
    struct Slot {
        uint32_t time;
        uint32_t estimate;
        uint32_t sendRate;
    };
    static constexpr int kSlots = 10;

    int actorId_ = -1;
    fenra::Mutex lock_;
    Slot slots_[kSlots] = {};
    int newest_ = -1;
    uint32_t nextDecision_ = 0;
    bool padding_ = false;
    // The decaying maximum of the estimate, when it was last raised and the
    // padding attempts since then.
    uint32_t maxEstimate_ = 0;
    uint32_t maxTime_ = 0;
    int attempts_ = 0;
    uint32_t avgEstimate_ = 0;
    uint32_t avgSendRate_ = 0;
    uint32_t maxSlotEstimate_ = 0;
    uint32_t minSlotEstimate_ = 0;
};

} // namespace plon
