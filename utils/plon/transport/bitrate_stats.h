// A bitrate over the last two seconds from (bytes, time) samples, as the TVM
// sender (all packets, padding, retransmissions) and receiver (all packets)
// measure their rates. Samples of one millisecond merge, so two seconds of
// them always fit the 2002 elements of its ring buffer. A shorter window
// (the receiver's recent rate for the rate controller) works the same way.
//
// No lock: the owners call it under theirs. Times are GetTimeInMs values,
// compared as unsigned differences.
#pragma once

#include <cstdint>

namespace plon {

class BitRateStats {
public:
    // windowMs is held within 33..2000.
    explicit BitRateStats(uint32_t windowMs = 2000);
    ~BitRateStats();
    BitRateStats(const BitRateStats &) = delete;
    BitRateStats &operator=(const BitRateStats &) = delete;

    // Adds bytes at now and forgets the samples older than the window. A sample
    // that does not fit (only a caller whose times go back and forth fills
    // the buffer) is dropped with a level-1 line.
    void Update(uint32_t bytes, uint32_t now);
    // Bits per second over the samples younger than the window plus 1 ms,
    // divided by the span back to the oldest of them, or by 1000 ms when that
    // span is under 33 ms or nothing remains.
    int BitRate(uint32_t now);
    // The rate the statistics report: the same bytes divided by the window
    // once the first sample is a window old, as BitRate before that. BitRate
    // divides a full window by the span back to its oldest sample left, which
    // reads high after every pause (5 % after 100 ms without a packet); the
    // rate controller and the padding were tuned on that, so they keep it.
    int WindowRate(uint32_t now);

private:
    struct Sample {
        uint32_t bytes;
        uint32_t time;
    };
    // Forgets the oldest samples while now minus their time exceeds maxAge.
    void dropOlderThan(uint32_t now, uint32_t maxAge);

    void *buffer_ = nullptr;
    uint64_t sum_ = 0;
    uint32_t windowMs_;
    uint32_t first_ = 0;      // the first sample's time
    bool started_ = false;    // a sample came
    bool full_ = false;       // the first sample is a window old (held: the clock wraps)
};

} // namespace plon
