// The far side of the transport test: a probe peer with a media connection of its own through
// the service's Endpoint server, paired with the client's by the connect argument. The client's
// probes (eight little-endian 32-bit words, then zero padding) come on stream 0, plain or on the
// real-time channel 7 behind their stream byte; each one taken is answered at once, the same
// way, with a probe of the peer's own:
//   word 0, 1  the peer's sequence number (from 0) and its milliseconds when sent;
//   word 2, 3  the probe's sequence number and send time (its words 0 and 1);
//   word 4     the peer's milliseconds when the probe arrived (so the client reads the round
//              trip as its time - word 1 - word 3 + word 4);
//   word 5-7   what the peer measured of the client's probes over the last whole second:
//              kbit/s received, percent lost (gaps in the sequence numbers), and the delay in ms
//              (the mean transit less the least transit seen since the start: the queueing
//              delay, whatever the offset of the two clocks); 0 before the first second ends.
// An answer is as long as the probe while the peer's own stream has the rate for it (a bucket
// filled at the rate its stream wants), else 32 bytes. Packets under 32 bytes are counted and
// dropped.
//
// Threads: the meter is a plain value (no lock, no clock of its own); the peer holds it under its
// mutex. Its operations may be called from any thread. A probe is taken and its answer made
// (numbered, echoing that probe) in one step under the mutex, on whichever network thread
// brought it, and sent with the mutex released (a send may deliver a received probe on the same
// thread): answers of two threads may leave out of number order, never two with one number.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace cloudtest::conf {

constexpr size_t kProbeHead = 32;

struct ProbeWords {
    uint32_t w[8] = {};
};

// The words of a probe; false under 32 bytes.
bool readProbe(const uint8_t* data, size_t len, ProbeWords& out);
// A probe of max(len, 32) bytes: the words, then zero bytes.
std::string writeProbe(const ProbeWords& p, size_t len);

class ProbeMeter {
public:
    struct Rates {
        uint32_t kbps = 0;
        uint32_t lostRatio = 0; // percent
        uint32_t delayMs = 0;
    };
    struct Totals {
        uint64_t probes = 0;  // taken
        uint64_t bytes = 0;   // of the probes taken
        uint64_t ignored = 0; // packets under 32 bytes
        uint64_t answers = 0;
        uint64_t shortAnswers = 0; // cut to 32 bytes for want of rate
    };

    // A packet at nowMs (the peer's milliseconds); false when it is no probe.
    bool receive(const uint8_t* data, size_t len, uint32_t nowMs);
    // The answer to the last probe taken, nowMs being when it goes and wantKbps the rate the
    // peer's stream wants; empty before any probe.
    std::string answer(uint32_t nowMs, int wantKbps);
    Rates rates() const { return _rates; }
    Totals totals() const { return _totals; }

private:
    bool _started = false;
    uint32_t _nextSeq = 0;
    // The last probe taken.
    uint32_t _lastSeq = 0, _lastSent = 0, _lastLen = 0, _lastAt = 0;
    bool _haveLast = false;
    // The period being measured.
    uint32_t _periodStart = 0, _highest = 0, _highestAtStart = 0, _minTransit = 0;
    uint64_t _periodBytes = 0, _periodCount = 0, _periodDelay = 0;
    // The answers' rate bucket.
    uint32_t _bucketAt = 0;
    uint64_t _bucket = 0;
    bool _bucketStarted = false;
    Rates _rates;
    Totals _totals;
};

class ProbePeer {
public:
    // Milliseconds of the peer's clock (the tick clock, getCurTicks, when none is given).
    using Clock = std::function<uint32_t()>;
    struct Info {
        bool connected = false;
        int wantKbps = 0; // what the peer's stream wants
        ProbeMeter::Rates rates;
        ProbeMeter::Totals totals;
    };

    explicit ProbePeer(std::string name, Clock clock = Clock());
    ~ProbePeer();
    ProbePeer(const ProbePeer&) = delete;
    ProbePeer& operator=(const ProbePeer&) = delete;

    // Connects to the Endpoint server (its object id) with the pairing argument; the outcome
    // comes later (`info().connected`). False with the reason when the connect was not sent.
    bool start(const std::string& endpointOid, const std::string& pair, std::string* why = nullptr);
    // Closes the connection and lets the peer's threads go; also at destruction.
    void stop();
    Info info() const;

    struct Core;

private:
    std::shared_ptr<Core> _core;
};

} // namespace cloudtest::conf
