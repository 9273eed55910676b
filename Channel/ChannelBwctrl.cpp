// Rate control: the owner's rates, the rate reset, the derivation of the send rates from the
// target and the loss level, and the packet-pair sample averager.
#include "Channel/Channel.h"

#include <algorithm>
#include <climits>
#include <cstdio>
#include <string>

namespace Channel {

namespace {
// Upper bound of the maximum rate, and its value when the owner gives 0.
const int kMaxKbps = 1048576;
}

void TotalTool::totalAdd(int sample)
{
    uint32_t now = Common::getCurTicks();
    Bucket& b = buckets[idx];
    // A bucket takes samples up to 1000 ms after its first one. Idle time creates no buckets.
    if (b.count > 0 && now - b.start <= 1000) {
        b.sum += sample;
        b.count++;
        return;
    }
    // The very first sample starts bucket 0; later ones move on.
    if (b.count > 0)
        idx = (idx + 1) % 32;
    // Overwrites the oldest bucket. Starts lie more than 1 s apart, so that one is over 30 s old
    // and already out of the average.
    buckets[idx] = {now, sample, 1};
}

int TotalTool::totalAvg() const
{
    uint32_t now = Common::getCurTicks();
    int64_t sum = 0, count = 0;
    for (int i = 0; i < 32; ++i) {
        const Bucket& b = buckets[(idx - i + 32) % 32];
        // The walk goes from newest to oldest, so the first empty or expired bucket ends it.
        if (b.count == 0 || now - b.start > 30000)
            break;
        sum += b.sum;
        count += b.count;
    }
    // Weighted by samples, not by buckets: sums 30 of 3 and 10 of 1 give 40 / 4 = 10.
    return count ? static_cast<int>(sum / count) : 0;
}

// A target of 0 means not started, and INT_MAX in delay_kbps or loss_kbps means no limit. With
// data_kbps at -1, a reset before any rate was derived starts at 256.
Bwctrl::Bwctrl()
    : start_kbps(8192), set_base_kbps(0), set_max_kbps(kMaxKbps), grace_ticks(0), delay(0), delay_avg(0),
      delay_ticks(0), target(0), want_kbps(0), loss_level(300), sec_ticks(0), max_ticks(0), data_kbps(-1),
      delay_limited(0), delay_kbps(INT_MAX), dly_seen(0), loss_limited(0), loss_kbps(INT_MAX), loss_from_kbps(0),
      loss_seen_updates(0)
{
}

void Bwctrl::reset()
{
    // A data rate of 4000 restarts at 2000; 512 or less restarts at 256. If the ceiling is only
    // 1500, the start becomes 750.
    start_kbps = data_kbps > 512 ? data_kbps / 2 : 256;
    if (set_max_kbps < start_kbps)
        start_kbps = set_max_kbps / 2;
    grace_ticks = Common::getCurTicks();
    // Sends bwctrl_schd back to its start branch, which waits for a connection.
    target = 0;
}

void bwctrl_set_kbps(Bwctrl* bw, int start, int base, int max)
{
    if (start < 0 || base < 0 || max < 0)
        return;
    int maxK = max == 0 ? kMaxKbps : std::min(max, kMaxKbps);
    // A start of 0 means half the ceiling, at most 8192: a ceiling of 10000 gives 5000. The floor
    // of 64 comes afterwards, so a ceiling of 100 gives 64, not 50.
    int startK = start != 0 ? start : std::min(maxK / 2, 8192);
    startK = std::max(startK, 64);
    maxK = std::max(maxK, 64);
    bw->start_kbps = std::min(startK, maxK);
    bw->set_base_kbps = std::min(base, maxK);
    bw->set_max_kbps = maxK;
    // A running target is lifted to the new start rate only outside the grace period and within 3
    // s of the start or of last reaching the ceiling.
    if (bw->target != 0 && bw->target < bw->start_kbps && bw->grace_ticks == 0 &&
        Common::getCurTicks() - bw->max_ticks <= 3000)
        bw->target = static_cast<float>(bw->start_kbps);
}

BwctrlRates bwctrl_derive_rates(Bwctrl* bw, bool timestamp)
{
    // Single precision on purpose: the rates follow from float factors.
    float f = 1.0f - static_cast<float>(bw->loss_level) / 1000.0f;
    // loss_level is in thousandths. At 300, f is 0.7 * 1.7 / 2 = 0.595; without loss the cap of
    // 0.9 applies.
    f = f * (f + 1.0f) / 2.0f;
    f = std::min(f, 0.9f);
    int fec = 10;
    float fd;
    if (!timestamp) {
        fd = std::max(0.9f * f, 0.1f);
    } else {
        // The parity share follows the loss between 10 and 50 percent: level 300 gives 30.
        fec = bw->loss_level < 100 ? 10 : (bw->loss_level < 510 ? bw->loss_level / 10 : 50);
        if (bw->delay > bw->delay_avg + 100 && bw->delay > 1.5f * bw->delay_avg)
            f = 0.9f * f;
        // fd is the part of the target left for data: 0.595 * 0.7 = 0.4165 at level 300, so a
        // target of 1000 yields 416. The floor of 0.1 also keeps the divisions below from dividing
        // by zero.
        fd = std::max(f * (1.0f - static_cast<float>(fec) / 100.0f), 0.1f);
    }
    int data = std::max(static_cast<int>(fd * bw->target), 32);
    // The owner's ceiling bounds the data rate, not the total: max_kbps is data / fd and may lie
    // above it.
    if (data >= bw->set_max_kbps) {
        data = bw->set_max_kbps;
        bw->max_ticks = Common::getCurTicks();
    }
    bw->data_kbps = data;
    // Computed back from the bounded data rate, so the target cannot run away from what the
    // ceiling or the floor of 32 allows.
    bw->target = static_cast<float>(data) / fd;
    BwctrlRates r;
    r.max_kbps = static_cast<int>(static_cast<float>(data) / fd);
    r.base_kbps = timestamp ? static_cast<int>(static_cast<float>(bw->set_base_kbps) / fd) : 0;
    r.data_kbps = data;
    r.fec_percent = fec;
    return r;
}

// --- The controller's tick -----------------------------------------------------------------------

void bwctrl_schd(Channel* ch)
{
    Bwctrl* bw = &ch->bwctrl;
    uint32_t now = Common::getCurTicks();
    if (bw->target == 0) {
        if (!ch->connected)
            return;
        // A grace period opened by a reset counts from the reconnection; a first start has none.
        if (bw->grace_ticks != 0)
            bw->grace_ticks = now;
        bw->delay = bw->delay_avg = 0;
        bw->delay_ticks = bw->sec_ticks = bw->max_ticks = now;
        bw->target = static_cast<float>(bw->start_kbps);
        bw->want_kbps = 0;
        bw->loss_level = 300;
        bw->data_kbps = bw->start_kbps;
        // Limited with no limit value makes bwctrl_schd_kbps keep the start rate for this first
        // run instead of raising it.
        bw->delay_limited = 1;
        bw->delay_kbps = INT_MAX;
        bw->dly_seen = ch->send.info.dly_idx;
        bw->loss_limited = 0;
        bw->loss_kbps = INT_MAX;
        bw->loss_from_kbps = 0;
        bw->loss_seen_updates = 0;
        bwctrl_schd_kbps(ch);
        return;
    }
    if (!ch->connected) {
        // Happens once per disconnection: the target is 0 afterwards, so later calls return in the
        // branch above.
        bw->reset();
        return;
    }
    if (now - bw->delay_ticks >= 500) {
        bw->delay_ticks = now;
        if (bw->grace_ticks != 0 && now - bw->grace_ticks >= 15000)
            bw->grace_ticks = 0;
        bw->delay = static_cast<float>(channel_get_cur_data_delay(ch));
        // A slow average: from 0, a steady delay of 1000 gives 50, then 97.5.
        bw->delay_avg = 0.05f * bw->delay + 0.95f * bw->delay_avg;
        // Without time stamps, or with hardly any data flowing, only an absolute delay of 12 s
        // resets the sender. Otherwise the delay must be both twice the average and 2000 above it:
        // with an average of 500 that is 2500.
        if (!ch->timestamp || channel_get_cur_data_kbps(ch) < 17) {
            if (bw->delay >= 12000) {
                send_reset(ch, 1);
                return;
            }
        } else if (bw->grace_ticks == 0 && bw->delay >= 2 * bw->delay_avg && bw->delay - bw->delay_avg >= 2000) {
            send_reset(ch, 1);
            return;
        }
    }
    // No new delay measurement, so the limits and rates stay as they are.
    if (ch->send.info.dly_idx == bw->dly_seen)
        return;
    bw->dly_seen = ch->send.info.dly_idx;
    bwctrl_proc_delay(ch);
    bwctrl_proc_loss(ch);
    bwctrl_schd_kbps(ch);
}

// Looks for a queue on the path. For growing windows of the newest measurements it replays the
// sent bytes through a slower link and keeps the rate whose predicted delays fit the measured ones
// best. The result is left in delay_limited and delay_kbps for bwctrl_schd_kbps.
void bwctrl_proc_delay(Channel* ch)
{
    Bwctrl* bw = &ch->bwctrl;
    const SendInfo& si = ch->send.info;
    int n = si.dly_cnt;
    if (n < 3) {
        bw->delay_limited = 0;
        bw->delay_kbps = INT_MAX;
        return;
    }
    int64_t I[32], B[32], D[32];
    for (int k = 0; k < n; ++k) {
        // Index 0 becomes the newest entry. The second modulo keeps the slot from being negative:
        // dly_idx 1 with k 3 gives 30.
        int slot = ((si.dly_idx - k) % 32 + 32) % 32;
        I[k] = si.dly_interval[slot];
        B[k] = si.dly_size[slot];
        D[k] = si.dly_delay[slot];
    }
    // Removing the smallest delay leaves the part above the path's base delay.
    int64_t m = *std::min_element(D, D + n);
    if (m >= 1)
        for (int k = 0; k < n; ++k)
            D[k] -= m;
    int64_t maxRate = 0, limit = INT_MAX;
    for (int k = 1; k < n; ++k) {
        int64_t T = 0, S = 0, Dsum = 0, Dmax = D[0], Dmin = D[0];
        for (int i = 0; i <= k; ++i) {
            T += I[i];
            S += B[i];
            Dsum += D[i];
            Dmax = std::max(Dmax, D[i]);
            Dmin = std::min(Dmin, D[i]);
        }
        if (T > 6000)
            break;
        if (T <= 0)
            continue;
        // Bytes per millisecond to units of 1024 bits per second: 16000 bytes in 1000 ms give 125.
        int64_t rate = S * 125 / (16 * T);
        maxRate = std::max(maxRate, rate);
        int64_t spread = Dmax - Dmin;
        // Short windows need a clear rise: 200 ms at k = 1, 20 ms at k = 10. From k = 11 on the
        // spread no longer matters.
        if (Dsum < 32 || spread < 220 - 20 * k)
            continue;
        // Bounds how many rates are tried, in steps of 1/40. Dmax 200, spread 200 and T 1000 give
        // min(10, 12, 40) = 10, so j runs from 1 to 9.
        int64_t J = std::min({Dmax / 25 + 2, spread * 40 / T + 4, int64_t(40)});
        if (J < 2)
            continue;
        // The cost of predicting no delay at all; a candidate must do better than this.
        int64_t threshold = Dsum;
        for (int j = 1; j < J; ++j) {
            int64_t c = rate * (40 - j) / 40;
            if (c >= limit)
                continue;
            // Stops below 64 kbps, which also keeps c from being zero in the division below.
            if (rate * (40 - j) < 2560)
                break;
            int64_t q = 0, P = 0, cost = 0;
            for (int i = k; i >= 0; --i) {
                // Replays from oldest to newest: a burst joins the queue and the interval drains
                // it. At c = 125, 1000 ms drain 16000 bytes, so 20000 sent leave 4000, a predicted
                // delay of 250 ms.
                q = std::max<int64_t>(0, q + B[i] - c * 16 * I[i] / 125);
                int64_t p = q * 125 / (16 * c);
                P = std::max(P, p);
                // Predicting too much delay costs four times as much as predicting too little.
                cost += D[i] >= p ? D[i] - p : 4 * (p - D[i]);
            }
            if (cost > threshold)
                break;
            if (cost == threshold)
                continue;
            threshold = cost;
            if (T > 3999 || 2 * P >= spread)
                limit = j <= 3 ? rate * (40 - 2 * j) / 40 : rate * (36 - j) / 40;
        }
    }
    if (limit != INT_MAX) {
        bw->delay_limited = 1;
        bw->delay_kbps = static_cast<int32_t>(limit);
        if (ch->debug) {
            char head[128];
            std::snprintf(head, sizeof(head), "content:bwctrl Send:%d,Max:%d,Target:%d,Delays:",
                          static_cast<int>(bw->target), static_cast<int>(maxRate), static_cast<int>(limit));
            std::string text = head;
            for (int k = 0; k < n; ++k)
                text += std::to_string(D[k]) + ",";
            COMMON_LOG_AT(3, "Channel", Common::String(text.c_str()));
        }
        return;
    }
    bw->delay_limited = 0;
    // INT_MAX - 1 keeps a huge measured rate distinct from the no-limit mark.
    bw->delay_kbps = static_cast<int32_t>(std::min<int64_t>(maxRate, INT_MAX - 1));
    if (bw->target > static_cast<float>(maxRate)) {
        bw->delay_kbps = static_cast<int32_t>(bw->target);
        // Too little was sent to prove the target: 900 measured against a target of 1000 holds the
        // target instead of raising it.
        if (static_cast<float>(maxRate) < 0.95f * bw->target)
            bw->delay_limited = 1;
    }
    if (!bw->delay_limited && bw->delay_kbps > 200) {
        int rising = 0;
        for (int k = 1; k < n; ++k)
            rising += D[0] > D[k] + 1;
        // The newest delay exceeds most older ones: with 9 entries, at least 7 of the other 8. A
        // queue may be forming, so the target is held.
        if (rising > 2 * n / 3) {
            bw->delay_limited = 1;
            bw->delay_kbps = static_cast<int32_t>(bw->target);
        }
    }
}

void bwctrl_proc_loss(Channel* ch)
{
    Bwctrl* bw = &ch->bwctrl;
    const SendInfo& si = ch->send.info;
    if (bw->target < 256) {
        bw->loss_limited = 0;
        bw->loss_kbps = INT_MAX;
        return;
    }
    // A loss limit lapses two loss updates after it was last confirmed.
    if (si.loss_updates - bw->loss_seen_updates >= 2) {
        bw->loss_limited = 0;
        bw->loss_kbps = INT_MAX;
    }
    int s = si.loss_smooth, e = si.loss_avg4 - s;
    int64_t value;
    if (e < 50) {
        // Without excess loss a new limit is set only when the smoothed loss has just dropped by
        // 30 or more; a limit already in force stays unchanged.
        if (bw->loss_limited || s < 1 || si.loss_prev_smooth - s < 30)
            return;
        bw->loss_limited = 1;
        bw->loss_from_kbps = si.max_kbps;
        bw->loss_seen_updates = si.loss_updates;
        // Smoothed loss of 10 gives 950, 30 gives 940 and 60 gives 900 thousandths of the current
        // rate.
        int f = s < 25 ? 950 : (s <= 50 ? 1000 - 2 * s : 900);
        value = static_cast<int64_t>(si.max_kbps) * f / 1000;
    } else {
        // The reference rate is kept from the first cut, so repeated updates do not compound the
        // reduction.
        if (!bw->loss_limited) {
            bw->loss_limited = 1;
            bw->loss_from_kbps = si.max_kbps;
        }
        bw->loss_seen_updates = si.loss_updates;
        // With s 40, e 100 and loss_max_excess 300 the cut is 200 + 10 thousandths, so a rate of
        // 2000 becomes 1580.
        value = (1000 - (std::min(2 * e, si.loss_max_excess) + s / 4)) * static_cast<int64_t>(bw->loss_from_kbps) / 1000;
    }
    bw->loss_kbps = static_cast<int32_t>(std::max<int64_t>(value, 256));
    if (static_cast<float>(bw->loss_kbps) > bw->target)
        bw->loss_kbps = static_cast<int32_t>(bw->target);
}

void bwctrl_schd_kbps(Channel* ch)
{
    Bwctrl* bw = &ch->bwctrl;
    const SendInfo& si = ch->send.info;
    const RecvInfo& ri = ch->recv.info;
    uint32_t now = Common::getCurTicks();
    // The stricter limit wins; without either, the present target stands in for it.
    int lim = std::min(bw->loss_kbps, bw->delay_kbps);
    float limf = lim == INT_MAX ? bw->target : static_cast<float>(lim);
    if (!bw->delay_limited && !bw->loss_limited) {
        float old = bw->target;
        bw->target = std::max(bw->target, limf);
        if (bw->target >= 0.8f * static_cast<float>(send_get_send_kbps(ch))) {
            int32_t since = static_cast<int32_t>(now - bw->sec_ticks);
            // One step plus one per 200 ms since the last second mark, at most five: 450 ms give
            // 3. A mark later than now gives none.
            int steps = since < 0 ? 0 : 1 + std::min(since, 800) / 200;
            for (int i = 0; i < steps; ++i)
                bw->target += ch->timestamp ? std::clamp(bw->target * 0.02f, 2.0f, 200.0f)
                                            : std::clamp(bw->target * 0.04f, 4.0f, 400.0f);
        }
        if (ri.peer_kbps_ticks != 0 && now - ri.peer_kbps_ticks <= 60000) {
            // The peer's report stops growth at 85 percent of its rate but does not lower the
            // target. For a report of 1000 the cap is 850: growth from 800 to 870 ends at 850,
            // while an old target of 900 stays.
            float cap = static_cast<float>(std::max(ri.peer_kbps * 85 / 100, 200));
            if (bw->target > cap) {
                bw->target = old;
                if (old < cap)
                    bw->target = cap;
            }
        }
    } else {
        bw->target = std::max(limf, 64.0f);
    }
    if (now - bw->sec_ticks >= 1000) {
        bw->sec_ticks = now;
        // The loss level sinks slowly, at most 50 a second, but the line below lifts it at once
        // when loss rises.
        bw->loss_level -= 50;
    }
    bw->loss_level = std::max({bw->loss_level, si.loss_avg4, static_cast<int32_t>(si.loss_ring[si.loss_idx])});
    BwctrlRates r = bwctrl_derive_rates(bw, ch->timestamp != 0);
    send_set_kbps(ch, r.max_kbps, r.base_kbps, r.data_kbps, r.fec_percent);
    // The owner hears only of changes, and is told 95 percent of the data rate: 950 for 1000.
    if (ch->timestamp && r.data_kbps != bw->want_kbps) {
        bw->want_kbps = r.data_kbps;
        if (ch->send_want_kbps)
            ch->send_want_kbps(ch, r.data_kbps * 95 / 100);
    }
}

} // namespace Channel
