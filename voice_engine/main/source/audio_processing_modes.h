// The interface's noise-suppression and gain-control modes against the
// module's levels and modes, shared by the capture side and the channels'
// receive side.
#pragma once

#include "modules/audio_processing/interface/audio_processing.h"
#include "voice_engine/main/interface/voe_audio_processing.h"

namespace ruvedor {
namespace voe {

// The level for a mode; kNsUnchanged answers `current`.
inline NoiseSuppression::Level NsLevelOfMode(NsModes mode, NoiseSuppression::Level current)
{
    switch (mode) {
    case kNsUnchanged: return current;
    case kNsConference: return NoiseSuppression::kHigh;
    case kNsLowSuppression: return NoiseSuppression::kLow;
    case kNsModerateSuppression: return NoiseSuppression::kModerate;
    case kNsHighSuppression: return NoiseSuppression::kHigh;
    case kNsVeryHighSuppression: return NoiseSuppression::kVeryHigh;
    default: return NoiseSuppression::kModerate;
    }
}

inline NsModes NsModeOfLevel(NoiseSuppression::Level level)
{
    switch (level) {
    case NoiseSuppression::kLow: return kNsLowSuppression;
    case NoiseSuppression::kModerate: return kNsModerateSuppression;
    case NoiseSuppression::kHigh: return kNsHighSuppression;
    default: return kNsVeryHighSuppression;
    }
}

// The gain-control mode for an interface mode; false for adaptive analog
// (and, on the receive side, any value outside the table).
inline bool AgcModeOfMode(AgcModes mode, GainControl::Mode current, bool receiveSide, GainControl::Mode& out)
{
    switch (mode) {
    case kAgcUnchanged: out = current; return true;
    case kAgcDefault:
    case kAgcAdaptiveDigital: out = GainControl::kAdaptiveDigital; return true;
    case kAgcFixedDigital: out = GainControl::kFixedDigital; return true;
    case kAgcAdaptiveAnalog: return false;
    default:
        out = GainControl::kAdaptiveDigital;
        return !receiveSide;
    }
}

} // namespace voe
} // namespace ruvedor
