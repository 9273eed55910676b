// Process-wide logging of the RTMP client. Every message goes to the
// installed callback (by default: standard error, filtered by the level
// setting). Setting the level or the callback is not synchronised with
// logging: do it before connections are used.
#pragma once

#include <cstdarg>
#include <cstdint>

namespace ruvedor {

enum RTMP_LogLevel {
    RTMP_LOGCRIT = 0,
    RTMP_LOGERROR,
    RTMP_LOGWARNING,
    RTMP_LOGINFO,
    RTMP_LOGDEBUG,
    RTMP_LOGDEBUG2,
    RTMP_LOGALL
};

using RTMP_LogCallback = void (*)(int level, const char* fmt, va_list args);

void RTMP_LogSetCallback(RTMP_LogCallback cb);
void RTMP_LogSetLevel(RTMP_LogLevel lvl);
RTMP_LogLevel RTMP_LogGetLevel();
void RTMP_Log(int level, const char* format, ...)
#if defined(__GNUC__)
    __attribute__((format(printf, 2, 3)))
#endif
    ;
void RTMP_LogHexString(int level, const uint8_t* data, unsigned long len);

} // namespace ruvedor
