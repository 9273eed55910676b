#include "system_wrappers/source/trace_posix.h"

#include <cstdio>
#include <cstring>
#include <ctime>
#include <sys/time.h>

namespace ruvedor {

namespace {
const char kBuildStamp[] = __DATE__ " " __TIME__ " r";
}

TracePosix* TracePosix::Create()
{
    TracePosix* trace = new TracePosix();
    if (trace->Construct() != 0) {
        delete trace;
        return nullptr;
    }
    return trace;
}

TracePosix::TracePosix()
{
    timeval now;
    gettimeofday(&now, nullptr);
    prevAPITickCount_.store(static_cast<uint32_t>(now.tv_sec));
    prevTickCount_.store(static_cast<uint32_t>(now.tv_sec));
}

TracePosix::~TracePosix() { StopThread(); }

int32_t TracePosix::AddTime(char* traceMessage, TraceLevel level) const
{
    timeval now;
    if (gettimeofday(&now, nullptr) != 0)
        return -1;
    tm local;
    if (!localtime_r(&now.tv_sec, &local))
        return -1;
    const uint32_t ms = static_cast<uint32_t>(now.tv_usec / 1000);
    std::atomic<uint32_t>& prev = level == kTraceApiCall ? prevAPITickCount_ : prevTickCount_;
    const uint32_t previous = prev.exchange(ms);
    uint32_t delta = ms - previous;
    if (previous == 0 || delta >= 0x10000000)
        delta = 0;
    if (delta > 99999)
        delta = 99999;
    return sprintf(traceMessage, "(%2u:%2u:%2u:%3u |%5lu) ", static_cast<unsigned>(local.tm_hour),
                   static_cast<unsigned>(local.tm_min), static_cast<unsigned>(local.tm_sec), ms,
                   static_cast<unsigned long>(delta));
}

int32_t TracePosix::AddBuildInfo(char* traceMessage) const
{
    strcpy(traceMessage, kBuildStamp);
    return static_cast<int32_t>(strlen(traceMessage) + 1);
}

int32_t TracePosix::AddDateTimeInfo(char* traceMessage) const
{
    time_t t = time(nullptr);
    char buf[64];
    if (!ctime_r(&t, buf))
        buf[0] = '\0';
    size_t n = strlen(buf);
    if (n > 0 && buf[n - 1] == '\n')
        buf[--n] = '\0';
    memcpy(traceMessage, buf, n + 1);
    return static_cast<int32_t>(n + 1);
}

} // namespace ruvedor
