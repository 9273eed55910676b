// Port operations for memory, console output and clocks.
#include "zos/port/zpios.h"

#include <stdio.h>
#include <stdlib.h>
#include <time.h>

extern "C" {

// Serves memory, console text and time from the C library and the POSIX clocks. Epoch calls read
// the wall clock, which can jump when the time is set, while the tick calls read the monotonic
// clock. Values from the two must not be mixed.
void *Zpios_Malloc(size_t zSize) { return malloc(zSize); }

void *Zpios_Realloc(void *pMem, size_t zSize) { return realloc(pMem, zSize); }

void Zpios_Free(void *pMem) { free(pMem); }

uint32_t Zpios_Print(const char *pcText)
{
    if (pcText) {
        fputs(pcText, stdout);
        fflush(stdout);
    }
    return 0;
}

uint32_t Zpios_Trace(const char *pcText, const char *pcFile, uint32_t iLine)
{
    if (pcText)
        printf("korvane source(%s) <%s:%d>\r\n", pcText, pcFile ? pcFile : "", static_cast<int>(iLine));
    else
        printf("korvane source <%s:%d>\r\n", pcFile ? pcFile : "", static_cast<int>(iLine));
    fflush(stdout);
    return 0;
}

uint32_t Zpios_TimeInit(void) { return 0; }

void Zpios_TimeDestroy(void) {}

uint32_t Zpios_GetEpochTime(ST_ZOS_EPOCH_TIME *pstTime)
{
    struct timespec ts;
    if (!pstTime || clock_gettime(CLOCK_REALTIME, &ts) != 0)
        return 1;
    pstTime->llSec = ts.tv_sec;
    // Rounded down to whole microseconds: 123456789 ns is stored as 123456000.
    pstTime->llNsec = (ts.tv_nsec / 1000) * 1000;
    return 0;
}

uint32_t Zpios_GetHiresTime(ST_ZOS_EPOCH_TIME *pstTime) { return Zpios_GetEpochTime(pstTime); }

// Monotonic: ticks and deadlines must not follow wall-clock changes.
int64_t Zpios_GetHrTime(void)
{
    struct timespec ts;
    if (clock_gettime(CLOCK_MONOTONIC, &ts) != 0)
        return 0;
    return static_cast<int64_t>(ts.tv_sec) * 1000000000LL + ts.tv_nsec;
}

uint32_t Zpios_GetTickTime(void)
{
    struct timespec ts;
    if (clock_gettime(CLOCK_MONOTONIC, &ts) != 0)
        return 0;
    // The cut to 32 bits wraps after 2^32 ms, about 49.7 days, so compare ticks by unsigned
    // subtraction. 12 s and 345678901 ns give 12345.
    return static_cast<uint32_t>(static_cast<uint64_t>(ts.tv_sec) * 1000u +
                                 static_cast<uint64_t>(ts.tv_nsec) / 1000000u);
}

int64_t Zpios_Time(int64_t *pllTime)
{
    int64_t t = static_cast<int64_t>(time(nullptr));
    if (pllTime)
        *pllTime = t;
    return t;
}

struct tm *Zpios_LocalTime(int64_t llTime)
{
    // One buffer per thread: the next call on the same thread overwrites the earlier result.
    static thread_local struct tm s_tm;
    time_t t = static_cast<time_t>(llTime);
    return localtime_r(&t, &s_tm) ? &s_tm : nullptr;
}

int64_t Zpios_MkTime(struct tm *pstTm)
{
    if (!pstTm)
        return -1;
    return static_cast<int64_t>(mktime(pstTm));
}

int32_t Zpios_TimeZone(void)
{
    time_t now = time(nullptr);
    struct tm tmv;
    if (!localtime_r(&now, &tmv))
        return 0;
    // tm_gmtoff counts seconds east of UTC, so the sign is turned: UTC+1 gives -3600. Daylight
    // saving in force now is included.
    return static_cast<int32_t>(-tmv.tm_gmtoff);
}

} // extern "C"
