// Two-second bitrates over the engine's element ring buffer.
#include "utils/plon/transport/bitrate_stats.h"

#include <algorithm>
#include <climits>

#include "modules/audio_processing/utility/ring_buffer.h"
#include "utils/plon/plon_log.h"

namespace plon {

namespace {
// Ages from 0 to 2000 ms inclusive are kept, which makes at most 2001 samples of distinct
// milliseconds, one fewer than the buffer holds.
constexpr size_t kStatsSamples = 2002;
}

// The upper bound keeps a full window within the buffer's capacity; the lower one equals the
// shortest span BitRate divides by.
BitRateStats::BitRateStats(uint32_t windowMs) : windowMs_(std::clamp<uint32_t>(windowMs, 33, 2000))
{
    int ret = ruvedor::RuveDor_CreateBuffer(&buffer_, kStatsSamples, sizeof(Sample));
    if (ret != 0) {
        TVM_LOG(kLogFatal, "%s", "ret == 0 && \"RuveDor_CreateBuffer failed\"");
        buffer_ = nullptr;
        return;
    }
    ret = ruvedor::RuveDor_InitBuffer(buffer_);
    if (ret != 0)
        TVM_LOG(kLogFatal, "%s", "ret == 0 && \"RuveDor_InitBuffer failed\"");
}

BitRateStats::~BitRateStats()
{
    if (buffer_)
        ruvedor::RuveDor_FreeBuffer(buffer_);
}

void BitRateStats::Update(uint32_t bytes, uint32_t now)
{
    // Without a buffer (its creation was logged) nothing is measured.
    if (!buffer_)
        return;
    if (!started_) {
        started_ = true;
        first_ = now;
    }
    // The old samples go first, so a buffer filled by times that went back
    // and forth takes new ones again once they age.
    dropOlderThan(now, windowMs_);
    // The tail pointer leads into the buffer itself, so a second packet in the same millisecond
    // grows the stored sample in place and takes no new element.
    auto *newest = static_cast<Sample *>(ruvedor::RuveDor_BufferGetTail(buffer_));
    if (newest && newest->time == now) {
        newest->bytes += bytes;
    } else {
        const Sample s{bytes, now};
        const size_t ret = ruvedor::RuveDor_WriteBuffer(buffer_, &s, 1);
        if (ret != 1) {
            TVM_LOG(kLogFatal, "%s", "ret == 1 && \"RuveDor_WriteBuffer failed\"");
            return;
        }
    }
    // Reached only once the bytes are in the buffer: sum_ has to match the stored samples, because
    // dropOlderThan subtracts each one it removes.
    sum_ += bytes;
}

int BitRateStats::BitRate(uint32_t now)
{
    dropOlderThan(now, windowMs_);
    uint32_t window = 1000;
    Sample oldest{};
    if (buffer_ && ruvedor::RuveDor_BufferCopyData(buffer_, &oldest, 1) == 1 && now - oldest.time >= 33)
        window = now - oldest.time;
    // With 2500 bytes and the oldest sample 200 ms back this gives 100000 bits per second. The 0.5
    // rounds to the nearest integer, and the bound below keeps the conversion to int defined.
    const double bps = static_cast<double>(sum_) * 8.0 * 1000.0 / window + 0.5;
    return bps >= static_cast<double>(INT_MAX) ? INT_MAX : static_cast<int>(bps);
}

int BitRateStats::WindowRate(uint32_t now)
{
    // A time before the first sample wraps to a huge difference, which the last condition rejects.
    if (started_ && !full_ && now - first_ >= windowMs_ && now - first_ < 0x80000000u)
        full_ = true;
    if (!full_)
        return BitRate(now);
    dropOlderThan(now, windowMs_);
    const double bps = static_cast<double>(sum_) * 8.0 * 1000.0 / windowMs_ + 0.5;
    return bps >= static_cast<double>(INT_MAX) ? INT_MAX : static_cast<int>(bps);
}

void BitRateStats::dropOlderThan(uint32_t now, uint32_t maxAge)
{
    if (!buffer_)
        return;
    Sample oldest{};
    // The comparison is strict, so a sample exactly maxAge old stays. One stamped later than now
    // wraps to a huge age and is dropped when it reaches the front.
    while (ruvedor::RuveDor_BufferCopyData(buffer_, &oldest, 1) == 1 && now - oldest.time > maxAge) {
        ruvedor::RuveDor_MoveReadPtr(buffer_, 1);
        sum_ -= oldest.bytes;
    }
}

} // namespace plon
