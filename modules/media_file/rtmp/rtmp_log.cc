/*
 * Formats log messages and hands them to one process-wide callback. RTMP_Log passes messages on
 * unfiltered, so the level test sits in DefaultCallback and a replacement callback has to do its
 * own. RTMP_LogHexString builds on RTMP_Log, with one message for each 16 bytes.
 */
#include "modules/media_file/rtmp/rtmp_log.h"

#include <cstdio>
#include <cstring>

namespace ruvedor {

namespace {

const char* const kLevels[] = {"CRIT", "ERROR", "WARNING", "INFO", "DEBUG", "DEBUG2"};

RTMP_LogLevel g_level = RTMP_LOGERROR;

void DefaultCallback(int level, const char* format, va_list vl)
{
    char str[2048] = "";
    // Longer messages are cut at 2046 characters.
    vsnprintf(str, sizeof(str) - 1, format, vl);
    // Texts naming "no-name" are noise unless everything is wanted.
    if (g_level < RTMP_LOGALL && strstr(str, "no-name") != nullptr)
        return;
    if (level <= g_level && level >= 0 && level <= RTMP_LOGDEBUG2)
        fprintf(stderr, "%s: %s\n", kLevels[level], str);
}

RTMP_LogCallback g_callback = DefaultCallback;

} // namespace

void RTMP_LogSetCallback(RTMP_LogCallback cb)
{
    // A null callback restores the default, so g_callback can be called without a test.
    g_callback = cb ? cb : DefaultCallback;
}

void RTMP_LogSetLevel(RTMP_LogLevel lvl)
{
    g_level = lvl;
}

RTMP_LogLevel RTMP_LogGetLevel()
{
    return g_level;
}

void RTMP_Log(int level, const char* format, ...)
{
    va_list args;
    va_start(args, format);
    g_callback(level, format, args);
    va_end(args);
}

void RTMP_LogHexString(int level, const uint8_t* data, unsigned long len)
{
    // Applies even with an installed callback, unlike in RTMP_Log.
    if (!data || level > g_level)
        return;
    for (unsigned long off = 0; off < len; off += 16) {
        char line[100];
        int n = snprintf(line, sizeof(line), "%04lx: ", off);
        char text[17] = {};
        // A last row of fewer than 16 bytes is padded so that its text column lines up.
        for (unsigned long i = 0; i < 16; i++) {
            if (off + i < len) {
                uint8_t c = data[off + i];
                n += snprintf(line + n, sizeof(line) - n, "%02x ", c);
                text[i] = (c >= 0x20 && c < 0x7f) ? static_cast<char>(c) : '.';
            } else {
                n += snprintf(line + n, sizeof(line) - n, "   ");
            }
        }
        RTMP_Log(level, "%s %s", line, text);
    }
}

} // namespace ruvedor
