#include "modules/video_coding/main/source/frame_dropper.h"

#include <algorithm>
#include <cstdlib>

#include "system_wrappers/interface/trace.h"

namespace ruvedor {

namespace {

// Test hook: WEXO_TEST_ENCODE_EXTRA_MS=N (1..1000) adds N ms to each encode
// time the capacity probe measures, so that a wire test can see an encoder
// that does not keep up on a machine where it does. Read once from this
// process's environment, off when unset or out of range.
int TestEncodeExtraMs()
{
    static const int extra = [] {
        const char* v = std::getenv("WEXO_TEST_ENCODE_EXTRA_MS");
        if (!v || !*v)
            return 0;
        char* end = nullptr;
        const long n = std::strtol(v, &end, 10);
        if (*end != 0 || n < 1 || n > 1000)
            return 0;
        Trace::Add(kTraceWarning, kTraceVideoCoding, -1,
                   "Encoder capacity probe: test hook adds %ld ms to each encode time", n);
        return static_cast<int>(n);
    }();
    return extra;
}

} // namespace

VCMFrameDropper::VCMFrameDropper(TickTimeBase* clock, int32_t vcmId) : clock(clock), vcmId(vcmId)
{
    std::fill(keptTimes, keptTimes + kHistory, -1);
    Reset();
}

void VCMFrameDropper::Reset()
{
    enabled = true;
    targetFrameRate = 30;
    measuredFrameRate = 0;
    dropRatio = 0;
    dropCount = 0;
    keepCount = 0;
    carry = 0;
}

void VCMFrameDropper::SetRates(float, float frameRate)
{
    if (frameRate > 0)
        targetFrameRate = frameRate;
}

void VCMFrameDropper::ClearKeptTimes() { std::fill(keptTimes, keptTimes + kHistory, -1); }

bool VCMFrameDropper::DropFrame(int64_t frameTimeMs)
{
    if (!enabled)
        return false;
    int in = incomingFrameRate;
    if (in < 1 && measuredFrameRate > 0) {
        in = static_cast<int>(measuredFrameRate);
        incomingFrameRate = in;
    }
    const float target = targetFrameRate;
    bool drop = false;
    if (in <= target) {
        dropRatio = 0;
    } else {
        float diff = in - target;
        dropRatio = diff / in;
        int k = static_cast<int>(diff + carry);
        if (k < 0) {
            k = 0;
            carry = 0;
        }
        if (k > 0 && in <= 2 * target) {
            // Fewer than half go: runs of kept frames, each ended by one drop.
            dropCount = 0;
            int n = static_cast<int>(target + carry);
            if (keepCount < static_cast<int>(n / diff)) {
                ++keepCount;
            } else {
                keepCount = 0;
                carry = n % std::max(1, static_cast<int>(diff));
                drop = true;
            }
        } else {
            keepCount = 0;
            if (dropCount < static_cast<int>(k / target)) {
                ++dropCount;
                drop = true;
            } else {
                dropCount = 0;
                carry = k % std::max(1, static_cast<int>(target));
            }
        }
    }
    Trace::Add(kTraceDebug, kTraceVideoCoding, vcmId, "framedrop:%i,input %d, target %d", drop ? 1 : 0, in,
               static_cast<int>(target));
    if (!drop)
        KeptFrame(frameTimeMs >= 0 ? frameTimeMs : clock->MillisecondTimestamp());
    return drop;
}

void VCMFrameDropper::KeptFrame(int64_t now)
{
    if (keptTimes[0] != -1)
        std::copy_backward(keptTimes, keptTimes + kHistory - 1, keptTimes + kHistory);
    keptTimes[0] = now;
    int n = 0;
    for (int i = 1; i <= kRateWindow; ++i) {
        if (keptTimes[i] <= 0 || now - keptTimes[i] > kRateWindowMs)
            break;
        n = i;
    }
    if (n >= 1 && now - keptTimes[n] > 0)
        measuredFrameRate = static_cast<float>(n * 1000.0 / static_cast<double>(now - keptTimes[n]));
}

float VCMFrameDropper::ActualFrameRate(uint32_t input)
{
    incomingFrameRate = static_cast<int>(std::min<uint32_t>(input, 0x7FFFFFFF));
    if (!enabled || dropRatio == 0)
        return static_cast<float>(input);
    return input == 0 ? 0.0f : measuredFrameRate;
}

void VCMEncoderCapacityProbe::Start(uint32_t frameRate)
{
    if (frameRate == 0) {
        active = false;
        return;
    }
    budgetMs = static_cast<uint16_t>(1000 / frameRate);
    extraMs = static_cast<uint16_t>(TestEncodeExtraMs());
    overrunMs = 0;
    lastUpdateMs = 0;
    active = true;
}

int VCMEncoderCapacityProbe::Exhausted(int64_t nowMs) const
{
    if (!active)
        return 0;
    if (static_cast<uint32_t>(nowMs) - lastUpdateMs > 1000)
        return 1;
    return overrunMs > 1000 ? -1 : 0;
}

void VCMEncoderCapacityProbe::Update(int64_t nowMs, int encodeTimeMs, bool keyFrame)
{
    lastUpdateMs = static_cast<uint32_t>(nowMs);
    if (encodeTimeMs < 0)
        return;
    encodeTimeMs += extraMs;
    int t = keyFrame ? encodeTimeMs / 5 : encodeTimeMs;
    int overrun = std::max(0, overrunMs + t - budgetMs);
    overrunMs = static_cast<uint16_t>(std::min(overrun, 0xFFFF));
}

} // namespace ruvedor
