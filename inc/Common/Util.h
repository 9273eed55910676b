// Measuring and supervising tools of the Common framework and the platform hooks.
#pragma once

#include "Common/Common.h"

namespace Common {

// Three exponentially decaying averages of a sampled quantity (11-bit fixed point),
// like an operating system's 1-, 5- and 15-minute load averages.
class LoadTool {
public:
    // Interval and periods in seconds; each period must exceed twice the interval
    // (otherwise throws "invalid params").
    LoadTool(unsigned interval, unsigned period1, unsigned period2, unsigned period3);
    // Offers one sample; at most one update per interval.
    LoadTool& operator<<(unsigned sample);
    // The three averages with two fractional digits.
    void read(float& first, float& second, float& third) const;
    unsigned decay(int i) const { return _decay[i]; }
    unsigned long long rawAverage(int i) const { return _avg[i]; }

private:
    unsigned long long _avg[3];
    unsigned _decay[3];
    unsigned _last;
    unsigned _intervalMs;
};

// Rate over the last 3 seconds in a ring of 32 buckets of at least 100 ms.
class TotalTool {
public:
    TotalTool();
    void totalAdd(int n);
    // Units per second over the filled buckets of the last 3 s; 0 when there is nothing to measure.
    int totalAvg() const;

private:
    unsigned _times[32];
    int _counts[32];
    int _index;
};

// Remembers the running framework threads; at process exit it asks those still running to stop
// and waits a bounded time for them.
class ThreadWatcher {
public:
    static ThreadWatcher* instance();
    void start(Thread* t);
    void stop();
    int count() const;
    // Asks every registered thread to stop and waits up to waitMs for all to leave.
    // Returns the number still registered afterwards.
    int shutdown(int waitMs);

private:
    ThreadWatcher();
    struct Impl;
    Impl* _impl;
};

// Host usage sampling: not available on this platform.
void schdUsage(int periodMs);
bool getCpuUsage(int& cores, double& idle, double& iowait, double& used);
bool getNetUsage(const String& name, double& sendKbps, double& recvKbps);
bool getMemUsage(int pid, long long& resident, long long& virt, long long& freeMem);
// Stack text of a thread: empty on this platform.
String dumpStack(void* tid = nullptr, int flag = 0);
// The run-time TLS library needs no loading here.
bool loadPemslLib(const String& path);

} // namespace Common
