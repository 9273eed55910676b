// The send-level decision: the budget is spent on audio, then screen, then
// video; what is left may go to NACK resends. Hysteresis on the loss
// thresholds, the set of active spatial layers and small bitrate changes
// keeps the state from flapping.
#include <algorithm>
#include <cstdlib>

#include "client/media/video_level_controller.h"

namespace tvmc {

namespace {

// Video levels as one number, layer 3 in the top nibble.
uint32_t packLevels(const uint8_t levels[4])
{
    // Each level must fit in four bits. As numbers, a higher layer outweighs all lower ones: layer
    // 1 at level 1 gives 16, more than layer 0 alone at 15. CheckUpdate relies on this order to
    // compare sent with subscribed levels.
    return uint32_t(levels[3]) << 12 | uint32_t(levels[2]) << 8 | uint32_t(levels[1]) << 4 | levels[0];
}

// Levels {3, 0, 2, 0} give 5. SpaLevelChanged compares two masks as numbers, so the highest layer
// that differs decides which set is larger.
int layerMask(const uint8_t levels[4])
{
    int m = 0;
    for (int k = 0; k < 4; ++k)
        if (levels[k])
            m |= 1 << k;
    return m;
}

// x multiplied copies + 1 times by the loss fraction, truncated after each step.
uint32_t lossShare(uint32_t x, float lossFraction, int copies)
{
    // The result is the part expected to be lost in the original and in every copy: 1000000 at 10
    // percent loss with one copy leaves 10000.
    for (int i = 0; i <= copies; ++i)
        x = static_cast<uint32_t>(static_cast<float>(x) * lossFraction);
    return x;
}

// The lines that test previous are the hysteresis bands. One copy starts at 19 percent loss and is
// held down to 11: at 15 percent a previous count of 1 stays 1, while 0 stays 0.
int audioResendFor(int loss, int previous)
{
    if (loss >= 76) return 4;
    if (loss >= 71) return previous >= 4 ? 4 : 3;
    if (loss >= 57) return 3;
    if (loss >= 51) return previous >= 3 ? 3 : 2;
    if (loss >= 38) return 2;
    if (loss >= 31) return previous >= 2 ? 2 : 1;
    if (loss >= 19) return 1;
    if (loss >= 11) return previous >= 1 ? 1 : 0;
    return 0;
}

// The worse of the two losses decides, and f, the previous percent, holds a step in the band just
// below its threshold. At 12 percent loss, 60 stays 60, but a previous 40 gives 40. Even without
// loss the result is 10.
int lightFec(int l, int rl, int f)
{
    if (l > 19 || rl > 19) return 80;
    if ((l >= 16 || rl >= 16) && f >= 80) return 80;
    if (l > 14 || rl > 14) return 60;
    if ((l >= 11 || rl >= 11) && f >= 60) return 60;
    if (l > 9 || rl > 9) return 40;
    if ((l >= 6 || rl >= 6) && f >= 40) return 40;
    if (l > 4 || rl > 4) return 20;
    if ((l >= 2 || rl >= 2) && f >= 20) return 20;
    return 10;
}

// Redundant copies under heavy loss; p the incoming count, q 1 when NACK had no bitrate.
int heavyCopies(int l, int r, int p, int q)
{
    // While NACK is off, PreDistribute adds one copy to this function's result, so the incoming
    // count runs one higher; q moves the threshold to match. At 27 percent loss with q = 1, an
    // incoming 2 holds one copy and an incoming 1 holds none.
    const auto hold = [&](int level) { return p >= level + q; };
    if (l < 25) return 0;
    if (l < 30) return hold(1) ? 1 : 0;
    if (l < 48) return 1;
    if (l < 55) return hold(2) ? 2 : 1;
    if (l < 65) return 2;
    if (l < 70) return hold(3) ? 3 : 2;
    // From 70 percent loss the RTT counts too, and a longer one brings more copies: at 85 percent,
    // 50 ms gives 4 and 120 ms gives 5.
    if (l < 75) {
        if (r < 70) return 3;
        return hold(4) ? 4 : 3;
    }
    if (l < 80) {
        if (r < 70) return hold(4) ? 4 : 3;
        if (r < 100) return hold(5) ? 5 : hold(4) ? 4 : 3;
        return hold(5) ? 5 : 4;
    }
    if (r < 70) return 4;
    if (r < 100) return hold(5) ? 5 : 4;
    return 5;
}

} // namespace

// The factor by which a candidate's bitrate is raised before it is compared with the budget, to
// leave room for NACK resends. At 20 percent loss it is 1.2 without copies. With one copy it is 1
// + 0.04 / 2 = 1.02, since a resend is needed only when both transmissions are lost. Without NACK
// or loss nothing is reserved.
float VideoLevelController::phi(bool nackOn, int copies) const
{
    const int l = static_cast<int>(work_.loss);
    if (!nackOn || l == 0)
        return 1.0f;
    const float p = static_cast<float>(l) / 100.0f;
    if (copies == 0)
        return 1.0f + p;
    float x = p;
    for (int i = 0; i < copies; ++i)
        x *= p;
    return 1.0f + x * static_cast<float>(copies) / static_cast<float>(copies + 1);
}

// Widened before the multiplication. The result may be 0, so callers that divide by it test it
// first.
int64_t VideoLevelController::area(int layer) const
{
    return int64_t(table_->layers[layer].width) * table_->layers[layer].height;
}

bool VideoLevelController::CheckUpdate(bool force)
{
    NetworkMonitor::NetWorkState state;
    // dirty_ gets past the monitor's band just as force does, but only force is handed on to
    // DecideVideoSendRule, so a decision caused by dirty_ still goes through the layer hysteresis.
    if (!monitor_.GetNetState(state, force || dirty_))
        return false;
    dirty_ = false;
    fenra::Lock hold(stateLock_);
    work_ = state;
    if (!profile_)
        return false;
    // Steps fill this fresh state while control_ still holds the previous one, which they read for
    // hysteresis.
    ResControlState s;
    const int64_t e = work_.bitrate;
    const uint32_t a = pubAudio_ && audioSubscribed_ ? DecideAudioSendRule(s) : 0;
    const int fecLevel = profile_->getVideoFecLevel();
    bool nackOn = false;
    if (nackUsable_) {
        const uint32_t rtt = work_.rtt;
        // With a threshold of 600 ms, NACK is on below 500 ms and off from 600 ms. Between them it
        // stays on only if the state in force gave it bitrate, so an RTT wandering around 550 ms
        // does not toggle it.
        if (rtt * 1.2 < nackRttThreshold_)
            nackOn = true;
        else if (static_cast<int64_t>(rtt) >= nackRttThreshold_)
            nackOn = false;
        else
            nackOn = control_.nackBitrate != 0;
    }
    // Signed, because audio may cost more than the estimate; a negative budget then fails the fit
    // tests instead of wrapping to a huge number.
    int64_t budget = e - a;
    int64_t c = 0;
    if (pubScreen_ && screenSubscribed_) {
        c = DecideScreenSendRule(fecLevel, nackOn, budget, s);
        budget = budget - c + s.nackBitrate;
    }
    // Read once, because captureFps_ can change without the lock and every candidate of one
    // decision must be priced at the same rate.
    decisionFps_ = captureFps_;
    uint32_t v = 0;
    if (pubVideo_ && subscribedLayers_ > 0)
        v = DecideVideoSendRule(fecLevel, nackOn, budget, s, force);
    if (nackOn) {
        // At this point s.nackBitrate holds the resend load expected by the screen and video
        // steps. With 50000 left, an expected 40000 is raised to the full 50000, while an expected
        // 80000 is cut to about 55000, 1.1 times what is left.
        const int64_t left = e - (c + a + v);
        if (s.nackBitrate <= left) {
            s.nackBitrate = static_cast<int>(left);
        } else {
            // A negative remainder leaves NACK nothing.
            const float more = static_cast<float>(left) * 1.1f;
            const int64_t cap = more > 0.0f ? static_cast<int64_t>(static_cast<uint32_t>(more)) : 0;
            s.nackBitrate = static_cast<int>(std::min<int64_t>(s.nackBitrate, cap));
        }
    }
    if ((pubVideo_ || pubScreen_) &&
        (s.screenLevel < screenSub_ || packLevels(s.videoLevels) < packLevels(videoSub_)))
        s.limited = 1;
    if (s == control_)
        return false;
    // Replaced only after all steps have run, as this is the previous state that the next
    // decision's hysteresis works from.
    control_ = s;
    videoBitrate_ = static_cast<int>(v);
    return true;
}

// Writes the redundancy and copy count to s and returns the bitrate that CheckUpdate takes off the
// budget before screen and video get their share.
uint32_t VideoLevelController::DecideAudioSendRule(ResControlState &s)
{
    const int g = profile_->getAudioFecLevel();
    const uint32_t req = static_cast<uint32_t>(audioReqBitrate_);
    if (g <= 0) {
        s.audioRed = 0;
        s.audioResend = 0;
        return req;
    }
    const int l = static_cast<int>(work_.loss);
    const int rl = work_.relayLoss;
    int n = 0;
    // Redundancy starts above 2 percent loss and, once on, lasts until loss is back to 0, so 1
    // percent keeps it but does not start it.
    if (l > 2 || (l > 0 && control_.audioRed)) {
        s.audioRed = 1;
        if (g >= 2)
            n = audioResendFor(l, control_.audioResend);
    } else {
        // Relay loss follows the same rule but can only switch redundancy on; it brings no copies.
        s.audioRed = rl > 2 || (rl > 0 && control_.audioRed) ? 1 : 0;
    }
    s.audioResend = static_cast<uint8_t>(n);
    const uint32_t b = s.audioRed ? 2 * req : req;
    if (n != 0) {
        // With copies, each transmission is priced at 80 percent of b. For req 40000 with
        // redundancy, u is 64000. Two copies need three units: an estimate of 300000 holds four,
        // so 192000 is returned. An estimate of 150000 holds two, so one copy remains and the
        // whole estimate is returned as spent.
        const uint32_t u = b * 8 / 10;
        const uint32_t q = u ? work_.bitrate / u : 0;
        if (q > static_cast<uint32_t>(n))
            return u * static_cast<uint32_t>(n + 1);
        s.audioResend = static_cast<uint8_t>(q >= 2 ? q - 1 : 0);
        return work_.bitrate;
    }
    return b;
}

// fec and resend enter with the previous state's values, which the hysteresis needs, and leave as
// the starting point for the level searches, which may lower them to fit the budget.
void VideoLevelController::PreDistribute(int fecLevel, bool nackOn, int &fec, int &resend)
{
    if (fecLevel <= 0) {
        fec = 0;
        resend = 0;
        return;
    }
    const int l = static_cast<int>(work_.loss);
    const int rl = work_.relayLoss;
    // Heavy protection starts above 24 percent and holds from 20 percent while the previous FEC
    // was 100: at 22 percent, a previous 100 stays heavy and 80 does not.
    const bool heavy = l > 24 || rl > 24 || ((l > 19 || rl > 19) && fec >= 100);
    if (!heavy) {
        resend = 0;
        fec = lightFec(l, rl, fec);
    } else {
        fec = 100;
        // Copies need FEC level 2 or higher. With NACK off one more is added to stand in for
        // resends: 50 percent loss from no earlier copies gives 1 + 1 = 2.
        if (fecLevel < 2)
            resend = 0;
        else
            resend = heavyCopies(l, static_cast<int>(work_.rtt), resend, control_.nackBitrate == 0 ? 1 : 0) +
                     (nackOn ? 0 : 1);
    }
    // Without NACK, FEC has to cover more of the loss. At 6 percent a previous 20 gives 20 + 20 =
    // 40, at 9 percent 20 + 40 = 60.
    if (!nackOn && l != 0)
        fec = std::min(100, fec + (l > 8 ? 40 : 20));
}

// When no level fits, level 1 without copies is still chosen and the whole budget is returned as
// spent.
int64_t VideoLevelController::DecideScreenSendRule(int fecLevel, bool nackOn, int64_t budget, ResControlState &s)
{
    const uint32_t *ladder =
        adaptiveScreen_[0] != 0 ? adaptiveScreen_ : profile_->getScreenSVCLayersProfile()->reqBitrates[0];
    int fec = control_.screenFec;
    int copies = control_.screenResend;
    PreDistribute(fecLevel, nackOn, fec, copies);
    s.screenFec = static_cast<uint8_t>(fec);
    bool found = false;
    int64_t result = budget;
    if (static_cast<int64_t>(ladder[0]) < budget) {
        // Levels are given up before copies: with two copies, every level down to 1 is tried
        // before the search starts again from the subscribed level with one copy.
        for (int n = copies; n >= 0 && !found; --n) {
            for (int i = screenSub_; i >= 1; --i) {
                if (i <= 14 && ladder[i - 1] == ladder[i])
                    continue;
                const uint32_t need = screenNeed(ladder[i - 1], fec, n);
                // The NACK reserve counts in the test but not in the result. At 20 percent loss
                // without copies, a need of 500000 must fit as about 600000, yet 500000 is
                // returned, so the difference is still there when CheckUpdate shares out the rest.
                if (static_cast<int64_t>(static_cast<int>(phi(nackOn, n) * static_cast<float>(need))) <= budget) {
                    s.screenLevel = static_cast<uint8_t>(i);
                    s.screenResend = static_cast<uint8_t>(n);
                    result = need;
                    found = true;
                    break;
                }
            }
        }
    }
    if (!found) {
        s.screenLevel = 1;
        s.screenResend = 0;
    }
    if (nackOn && work_.loss != 0)
        s.nackBitrate = static_cast<int>(
            lossShare(ladder[s.screenLevel - 1], static_cast<float>(work_.loss) / 100.0f, s.screenResend));
    return result;
}

uint32_t VideoLevelController::DecideVideoSendRule(int fecLevel, bool nackOn, int64_t budget, ResControlState &s,
                                                   bool force)
{
    int fec = control_.videoFec;
    int copies = control_.videoResend;
    PreDistribute(fecLevel, nackOn, fec, copies);
    uint8_t levels[4] = {};
    uint32_t total = 0;
    // A total of 0 means that the search found nothing. It is skipped when even the lowest bitrate
    // of layer 0 is not below the budget; fec then keeps the value from PreDistribute, whereas a
    // failed search sets it to 0.
    if (static_cast<int64_t>(ladders_[0][0]) < budget &&
        (total = PreDecideVideoSendLevel(nackOn, levels, budget, copies, fec)) != 0) {
        s.videoFec = static_cast<uint8_t>(fec);
        s.videoResend = static_cast<uint8_t>(copies);
        const int count = temporalLayers_;
        // Trades a weak upper layer for a better one below. With four temporal layers the limit is
        // 6 and the replacement level 12, with three they are 3 and 6. Levels {15, 15, 4, 0} with
        // four become {15, 12, 0, 0}.
        if (preferTemporal_ == 1 && (count == 3 || count == 4)) {
            for (int k = 3; k >= 1; --k) {
                if (levels[k] != 0 && levels[k] < 6 / (5 - count)) {
                    levels[k] = 0;
                    levels[k - 1] = static_cast<uint8_t>(12 / (5 - count));
                }
            }
        }
        std::copy(levels, levels + 4, s.videoLevels);
        if (!force && !videoAsScreen_)
            SpaLevelChanged(s, nackOn, budget, total);
    } else {
        s.videoFec = static_cast<uint8_t>(fec);
        s.videoResend = 0;
        std::fill(std::begin(s.videoLevels), std::end(s.videoLevels), 0);
        int chosen = -1;
        // Protection keeps one layer alive at level 1 even though the budget does not cover it;
        // the lowest layer that passes the test is taken.
        if (videoProtect_) {
            for (int k = 0; k < 4 && chosen < 0; ++k) {
                bool ok;
                if (preferTemporal_ == 3) {
                    ok = k <= 2 && videoSub_[k + 1] != 0;
                } else if (preferTemporal_ == 1) {
                    ok = k == 0;
                } else {
                    ok = videoSub_[k] != 0;
                    if (!ok) {
                        for (int j = k + 1; j < 4; ++j) {
                            if (videoSub_[j] != 0) {
                                const int64_t mine = area(k);
                                // A lower layer may stand in for the next subscribed one above if
                                // that has at most 16 times its area: 320x180 can replace
                                // 1280x720, which is exactly 16 times as large.
                                ok = mine > 0 && area(j) / mine <= 16;
                                break;
                            }
                        }
                    }
                }
                if (ok)
                    chosen = k;
            }
        }
        // With nothing chosen, SpaLevelChanged may still bring the previous layers back at level
        // 1.
        if (chosen >= 0)
            s.videoLevels[chosen] = 1;
        else if (!force && !videoAsScreen_)
            SpaLevelChanged(s, nackOn, budget, 0);
    }
    // Priced again from the final levels, because the steps above may have changed what the search
    // returned. raw leaves out FEC, copies and codec ratio.
    uint32_t result = 0, raw = 0;
    for (int k = 0; k < 4; ++k) {
        const int lv = s.videoLevels[k];
        if (lv == 0)
            continue;
        result += EstimateVideoBitRate(ladders_[k][0], ladders_[k][lv - 1], static_cast<uint8_t>(decisionFps_),
                                       tableFps_, s.videoResend, s.videoFec, layerRatios_[k], codecMode_);
        raw += ladders_[k][lv - 1];
    }
    // Added rather than assigned, since the screen step may already have put its own share there.
    if (nackOn && work_.loss != 0)
        s.nackBitrate += static_cast<int>(lossShare(raw, static_cast<float>(work_.loss) / 100.0f, s.videoResend));
    return result;
}

// Looks for the best fit by giving things up in a fixed order: first a common level cap, then the
// top layer, then copies, then FEC. resend and fec come back with the values that fitted. The
// returned total leaves out the NACK reserve; 0 means nothing fits even without protection.
uint32_t VideoLevelController::PreDecideVideoSendLevel(bool nackOn, uint8_t levels[4], int64_t budget, int &resend,
                                                       int &fec)
{
    const uint8_t fps = static_cast<uint8_t>(decisionFps_);
    for (;;) {
        // Each pass starts again from the subscription, because the previous pass has switched its
        // layers off.
        std::copy(videoSub_, videoSub_ + 4, levels);
        if (videoAsScreen_) {
            for (int k = 1; k < 4; ++k) {
                if (levels[k]) {
                    levels[0] = PLON_SVC_REQ_LEVELS;
                    levels[k] = 0;
                }
            }
        }
        for (int k = 3; k >= 0; --k) {
            if (levels[k] == 0)
                continue;
            // v caps all layers at once: levels {15, 7} under a cap of 10 are priced as 10 and 7,
            // so a layer with a lower subscription is not raised.
            for (int v = PLON_SVC_REQ_LEVELS; v >= 1; --v) {
                if (v <= 14 && ladders_[0][v - 1] == ladders_[0][v])
                    continue;
                uint32_t total = 0;
                for (int j = 0; j < 4; ++j) {
                    if (levels[j] == 0)
                        continue;
                    const int lv = std::min<int>(levels[j], v);
                    total += EstimateVideoBitRate(ladders_[j][0], ladders_[j][lv - 1], fps, tableFps_, resend, fec,
                                                  layerRatios_[j], codecMode_);
                }
                if (static_cast<int64_t>(static_cast<int>(phi(nackOn, resend) * static_cast<float>(total))) <= budget) {
                    // Layers above k were set to 0 earlier in this pass, so only those up to k
                    // need the cap.
                    for (int j = 0; j <= k; ++j)
                        levels[j] = static_cast<uint8_t>(std::min<int>(levels[j], v));
                    return total;
                }
            }
            // Before layer k is dropped, the layer below may be opened up to the top level to
            // serve in its place, even above its own subscription. With both subscribed and
            // preferTemporal_ 2, {7, 9, 0, 0} becomes {15, 0, 0, 0}, and the cap is then searched
            // again from the top.
            if (k >= 1) {
                bool takeOver;
                if (preferTemporal_ == 1) {
                    takeOver = true;
                } else if (preferTemporal_ == 3) {
                    takeOver = videoSub_[k] != 0;
                } else {
                    takeOver = videoSub_[k - 1] != 0;
                    if (!takeOver) {
                        for (int j = k; j < 4; ++j) {
                            if (videoSub_[j] != 0) {
                                const int64_t below = area(k - 1);
                                takeOver = below > 0 && area(j) / below <= 16;
                                break;
                            }
                        }
                    }
                }
                if (takeOver)
                    levels[k - 1] = PLON_SVC_REQ_LEVELS;
            }
            levels[k] = 0;
        }
        // Copies go first, one per pass. Then FEC steps 100, 80, 60, 40, 20, 10, 0, and the step
        // below 0 ends the search, so the loop always finishes.
        if (resend > 0) {
            --resend;
        } else {
            fec = fec > 20 ? fec - 20 : fec - 10;
            if (fec < 0) {
                resend = 0;
                fec = 0;
                std::fill(levels, levels + 4, 0);
                return 0;
            }
        }
    }
}

// Acts on s only when the set of active layers differs from the state in force and the copy count
// does not; otherwise the new levels stand as decided.
void VideoLevelController::SpaLevelChanged(ResControlState &s, bool nackOn, int64_t budget, uint32_t total)
{
    const uint8_t *p = control_.videoLevels;
    uint8_t *n = s.videoLevels;
    const int r = layerMask(p);
    const int t = layerMask(n);
    if (r == t || s.videoResend != control_.videoResend)
        return;
    const uint8_t fps = static_cast<uint8_t>(decisionFps_);
    // When FEC changed as well, the old levels and FEC are kept if the bitrate would move by less
    // than 7 percent: from 1000000 to 950000 keeps them, to 900000 does not.
    if (s.videoFec != control_.videoFec) {
        if (std::llabs(int64_t(videoBitrate_) - int64_t(total)) < 0.07 * videoBitrate_) {
            std::copy(p, p + 4, n);
            s.videoFec = control_.videoFec;
        }
        return;
    }
    const int count = temporalLayers_;
    if (t < r) {
        const int index = preferTemporal_ == 1 ? 6 / (5 - count) - 1 : 0;
        uint32_t w = 0;
        for (int k = 0; k < 4; ++k)
            if (p[k])
                w += EstimateVideoBitRate(ladders_[k][index], ladders_[k][index], fps, tableFps_, control_.videoResend,
                                          control_.videoFec, layerRatios_[k], codecMode_);
        // Losing a layer is resisted: if the previous set, priced at one low ladder entry, fits
        // 1.05 times the budget, all its layers stay on at level 1. A budget of 1000000 accepts up
        // to 1050000.
        if (phi(nackOn, control_.videoResend) * static_cast<float>(w) <= 1.05 * budget)
            for (int k = 0; k < 4; ++k)
                n[k] = p[k] ? 1 : 0;
        return;
    }
    uint32_t w = 0;
    for (int k = 0; k < 4; ++k)
        if (n[k])
            w += EstimateVideoBitRate(ladders_[k][0], ladders_[k][n[k] - 1], fps, tableFps_, s.videoResend, s.videoFec,
                                      layerRatios_[k], codecMode_);
    // Gaining a layer needs headroom: the new set stands only if it fits 80 percent of the budget,
    // otherwise its levels are reduced below. With one temporal layer there is no step to take, so
    // it stands.
    if (count < 2 || phi(nackOn, s.videoResend) * static_cast<float>(w) <= 0.8 * budget)
        return;
    // With four temporal layers the step is 4: levels {15, 3} become 11 and 1, before runs of
    // equal bitrate are collapsed to their lowest level.
    const int d = count == 2 ? 1 : count == 3 ? 2 : 4;
    bool stepped = false;
    for (int k = 0; k < 4; ++k) {
        if (n[k] > d) {
            stepped = true;
            n[k] = static_cast<uint8_t>(n[k] - d);
            while (n[k] >= 2 && ladders_[k][n[k] - 2] == ladders_[k][n[k] - 1])
                --n[k];
        } else if (n[k] > 0) {
            n[k] = 1;
        }
    }
    // If no layer was high enough to step down, the previous levels return. When no layer was
    // active before, the new ones start at level 1 instead.
    if (!stepped && r != 0)
        std::copy(p, p + 4, n);
}

} // namespace tvmc
