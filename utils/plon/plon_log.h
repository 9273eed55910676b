// The clients' log: printf-style lines of the room client ("PLON") and of the
// media client and transport ("TVM") written into the OS layer's own log
// (zos/zos_log.h), the lines that matter also handed to its label/value
// (LTSV) collector under the tag "B06"; multi-line statistics texts folded
// into one line per section; short participant ids; and the room client's
// last error, kept per thread.
//
// Every function may be called from any thread. The level mask and the
// system-log flag are plain process-wide values, set once at start or when
// the release mode changes; the last-error store has its own lock.
#pragma once

#include <cstdarg>
#include <cstddef>
#include <map>
#include <string>

#include "utils/fenra/fenra.h"

namespace plon {

// Level bits of the callers.
enum LogLevel {
    kLogFatal = 1,
    kLogError = 2,
    kLogWarn = 4,
    kLogInfo = 8,
    kLogDebug = 16,
    kLogVerbose = 256,
};

// One line (module "PLON" / "TVM") when level & mask is not zero. The call
// site is required but only the module, the level and the text are written.
// The result carries nothing.
long plonLog(int level, const char *file, size_t fileLen, const char *function, size_t functionLen, long line,
             const char *format, ...) __attribute__((format(printf, 7, 8)));
// plonLog with the values in a list (not consumed: the caller still owns it).
long plonLogv(int level, const char *format, va_list ap);
long tvmLog(int level, const char *file, size_t fileLen, const char *function, size_t functionLen, long line,
            const char *format, ...) __attribute__((format(printf, 7, 8)));

// Writes a multi-line statistics text as "STATS: <title> <group>" lines
// through tvmLog: a line ending in ':' opens a section, the lines of a
// section are joined by single blanks with their inner blanks removed.
void tvmStats(int level, const char *file, size_t fileLen, const char *function, size_t functionLen, long line,
              const std::string &title, const std::string &text);

// Whether a line of the level would be written now.
bool plonLogOn(int level);
// Sets the level mask (-1 all, -17 all but debug) and whether each written
// line also goes to the system-log hook fenra_logv; returns the earlier mask.
int setLogLevel(int mask, bool sysLog);
// A flush point after critical lines; the OS layer writes lines itself.
void flushLogFile();

// A participant id for log lines: "[type:name@realm]" gives name; 21
// characters or more become the first 9, "*" and the last 10.
std::string niceId(const std::string &id);

// The calling thread's last error: the code text "<code>B06." and the
// message (at most 2047 characters). Returns the store's unlock result.
int setLastError(int code, const char *format, ...) __attribute__((format(printf, 2, 3)));
// The code text is code + "B06" (a code over 12 characters is cut to 12, so
// the text stays within 15 characters), the message as given.
int setLastError(const char *code, const char *message);
// The calling thread's code text and message; false (both emptied) when the
// thread has none.
bool getLastError(std::string &code, std::string &message);

// The per-thread store behind setLastError. A thread's entries go when the
// thread ends, so a reused thread id inherits nothing and thread churn does
// not grow the maps.
//
// The process's store is made on first use (so static constructors may set
// errors) and never destroyed: threads still ending while the process exits
// erase their entries from it, whatever exit has torn down by then.
class PlonLastError {
public:
    static PlonLastError &Instance();
    ~PlonLastError() = delete;
    PlonLastError(const PlonLastError &) = delete;
    PlonLastError &operator=(const PlonLastError &) = delete;

    // Replaces the calling thread's entries; returns the unlock result.
    int SetLastError(const char *code, const char *message);
    bool GetLastError(std::string &code, std::string &message);
    // Drops the entries of a thread id.
    void Erase(unsigned id);
    // Threads with entries (for tests of the clean-up).
    size_t Size();

private:
    PlonLastError();

    fenra_mutex_t *lock_;
    std::map<unsigned, std::string> codes_;
    std::map<unsigned, std::string> messages_;
};

} // namespace plon

// The call site of the calling line, as the log functions take it.
#define PLON_LOG_SITE __FILE__, sizeof(__FILE__) - 1, __func__, sizeof(__func__) - 1, __LINE__
#define PLON_LOG(level, ...) ::plon::plonLog((level), PLON_LOG_SITE, __VA_ARGS__)
#define TVM_LOG(level, ...) ::plon::tvmLog((level), PLON_LOG_SITE, __VA_ARGS__)
