// Rate control: the owner's rates, the rate reset, the derivation of the send rates from the
// target and the loss level, and the packet-pair sample averager.
#include "Channel/Channel.h"

#include <algorithm>
#include <climits>

namespace Channel {

namespace {
const int kMaxKbps = 1048576;
}

void TotalTool::totalAdd(int sample)
{
    uint32_t now = Common::getCurTicks();
    Bucket& b = buckets[idx];
    if (b.count > 0 && now - b.start <= 1000) {
        b.sum += sample;
        b.count++;
        return;
    }
    // The very first sample starts bucket 0; later ones move on.
    if (b.count > 0)
        idx = (idx + 1) % 32;
    buckets[idx] = {now, sample, 1};
}

int TotalTool::totalAvg() const
{
    uint32_t now = Common::getCurTicks();
    int64_t sum = 0, count = 0;
    for (int i = 0; i < 32; ++i) {
        const Bucket& b = buckets[(idx - i + 32) % 32];
        if (b.count == 0 || now - b.start > 30000)
            break;
        sum += b.sum;
        count += b.count;
    }
    return count ? static_cast<int>(sum / count) : 0;
}

Bwctrl::Bwctrl()
    : start_kbps(8192), set_base_kbps(0), set_max_kbps(kMaxKbps), grace_ticks(0), delay(0), delay_avg(0),
      delay_ticks(0), target(0), want_kbps(0), loss_level(300), sec_ticks(0), max_ticks(0), data_kbps(-1),
      delay_limited(0), delay_kbps(INT_MAX), dly_seen(0), loss_limited(0), loss_kbps(INT_MAX), loss_from_kbps(0),
      loss_seen_updates(0)
{
}

void Bwctrl::reset()
{
    start_kbps = data_kbps > 512 ? data_kbps / 2 : 256;
    if (set_max_kbps < start_kbps)
        start_kbps = set_max_kbps / 2;
    grace_ticks = Common::getCurTicks();
    target = 0;
}

void bwctrl_set_kbps(Bwctrl* bw, int start, int base, int max)
{
    if (start < 0 || base < 0 || max < 0)
        return;
    int maxK = max == 0 ? kMaxKbps : std::min(max, kMaxKbps);
    int startK = start != 0 ? start : std::min(maxK / 2, 8192);
    startK = std::max(startK, 64);
    maxK = std::max(maxK, 64);
    bw->start_kbps = std::min(startK, maxK);
    bw->set_base_kbps = std::min(base, maxK);
    bw->set_max_kbps = maxK;
    if (bw->target != 0 && bw->target < bw->start_kbps && bw->grace_ticks == 0 &&
        Common::getCurTicks() - bw->max_ticks <= 3000)
        bw->target = static_cast<float>(bw->start_kbps);
}

BwctrlRates bwctrl_derive_rates(Bwctrl* bw, bool timestamp)
{
    // Single precision on purpose: the rates follow from float factors.
    float f = 1.0f - static_cast<float>(bw->loss_level) / 1000.0f;
    f = f * (f + 1.0f) / 2.0f;
    f = std::min(f, 0.9f);
    int fec = 10;
    float fd;
    if (!timestamp) {
        fd = std::max(0.9f * f, 0.1f);
    } else {
        fec = bw->loss_level < 100 ? 10 : (bw->loss_level < 510 ? bw->loss_level / 10 : 50);
        if (bw->delay > bw->delay_avg + 100 && bw->delay > 1.5f * bw->delay_avg)
            f = 0.9f * f;
        fd = std::max(f * (1.0f - static_cast<float>(fec) / 100.0f), 0.1f);
    }
    int data = std::max(static_cast<int>(fd * bw->target), 32);
    if (data >= bw->set_max_kbps) {
        data = bw->set_max_kbps;
        bw->max_ticks = Common::getCurTicks();
    }
    bw->data_kbps = data;
    bw->target = static_cast<float>(data) / fd;
    BwctrlRates r;
    r.max_kbps = static_cast<int>(static_cast<float>(data) / fd);
    r.base_kbps = timestamp ? static_cast<int>(static_cast<float>(bw->set_base_kbps) / fd) : 0;
    r.data_kbps = data;
    r.fec_percent = fec;
    return r;
}

} // namespace Channel
