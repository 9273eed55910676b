// The clients' log lines, statistics lines, short ids and last errors.
#include "utils/plon/plon_log.h"

#include <unistd.h>

#include <atomic>
#include <cctype>
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "zos/zos_log.h"

namespace plon {

namespace {

// Read on every line from every thread and set rarely: relaxed atomics cost
// what plain values cost and keep the readers defined.
std::atomic<int> g_logLevel{-1};
// Stored apart from the level mask and without ordering between them, so a line written during a
// change may see one new setting and one old.
std::atomic<bool> g_sysLog{false};

constexpr const char *kCollectTag = "B06";
constexpr uint32_t kCollectNumber = 2;
constexpr size_t kCollectBuffer = 1024;
constexpr char kContent[] = "content:";
// Leaves out the closing NUL of the array, giving 8.
constexpr size_t kContentLen = sizeof kContent - 1;

struct LevelMap {
    uint32_t zos;   // the OS layer's level
    int priority;   // the system log's
    bool collect;
};

// Single levels match a case. A mask with several bits falls through to the chain below, which
// tests the gravest first: kLogWarn | kLogInfo gets priority 4, and it is logged as fatal by the
// OS layer and collected.
LevelMap mapLevel(int level)
{
    switch (level) {
    case kLogFatal: return {ZOS_LOG_LEVEL_FATAL, 0, true};
    case kLogError: return {ZOS_LOG_LEVEL_ERROR, 3, true};
    case kLogWarn: return {ZOS_LOG_LEVEL_WARN, 4, true};
    case kLogInfo: return {ZOS_LOG_LEVEL_INFO, 6, true};
    case kLogDebug: return {ZOS_LOG_LEVEL_DEBUG, 7, false};
    case kLogVerbose: return {ZOS_LOG_LEVEL_FUNC, 7, false};
    default: break;
    }
    const int priority = (level & kLogFatal) ? 0 : (level & kLogError) ? 3 : (level & kLogWarn) ? 4
                         : (level & kLogInfo) ? 6 : 7;
    return {ZOS_LOG_LEVEL_FATAL, priority, true};
}

// Each consumer of the argument list reads its own copy: a list read once is spent.
long writeLine(const char *module, int level, const char *format, va_list ap)
{
    // One shared bit is enough to pass, and a level of 0 is dropped whatever the mask.
    if ((level & g_logLevel.load(std::memory_order_relaxed)) == 0)
        return 0;
    if (!format)
        format = "";
    const LevelMap m = mapLevel(level);
    ZOS_LOG_ID log = Zos_LogGetZosId();
    va_list line;
    va_copy(line, ap);
    Zos_LogNameVFStr(log, module, m.zos, nullptr, format, line);
    va_end(line);
    if (g_sysLog.load(std::memory_order_relaxed)) {
        va_list sys;
        va_copy(sys, ap);
        fenra_logv(m.priority, format, sys);
        va_end(sys);
    }
    if (!m.collect)
        return 0;
    // The limit applies to the format, not to the finished line: 1024 - 8 - 1 allows 1015
    // characters, and n + 1 then copies the NUL into the last byte.
    const size_t n = std::strlen(format);
    if (n > kCollectBuffer - kContentLen - 1)
        return 0;   // in the log, too long to collect
    char text[kCollectBuffer];
    // The prefix goes into the format itself. It has no % sign, so the arguments still line up.
    std::memcpy(text, kContent, kContentLen);
    std::memcpy(text + kContentLen, format, n + 1);
    va_list collect;
    va_copy(collect, ap);
    Zos_LogCollectLTSVVFStr(log, kCollectTag, m.zos, kCollectNumber, text, collect);
    va_end(collect);
    return 0;
}

// The system may give an ended thread's id to a new thread, so entries must go when their thread
// does, or the newcomer would find another thread's error.
unsigned threadId()
{
    return static_cast<unsigned>(gettid());
}

// Erases the thread's entries when the thread ends (the store outlives every thread).
struct ThreadEntries {
    // 0 means that this thread has stored no error, and its end then leaves the store alone.
    unsigned id = 0;
    ~ThreadEntries()
    {
        if (id != 0)
            PlonLastError::Instance().Erase(id);
    }
};
thread_local ThreadEntries t_entries;

} // namespace

PlonLastError &PlonLastError::Instance()
{
    // Never deleted: a thread ending during exit may still erase its entries.
    static PlonLastError *const store = new PlonLastError;
    return *store;
}

PlonLastError::PlonLastError() : lock_(fenra_mutex_new(FENRA_MUTEX_RECURSIVE)) {}

int PlonLastError::SetLastError(const char *code, const char *message)
{
    const unsigned id = threadId();
    // Touching the thread-local object here is also what arranges for its destructor to run at the
    // thread's end.
    t_entries.id = id;
    fenra_mutex_lock(lock_, 0);
    // Code and message change under one lock, so a reader does not see the code of one call with
    // the message of another. Null is stored as an empty text.
    codes_[id] = code ? code : "";
    messages_[id] = message ? message : "";
    return fenra_mutex_unlock(lock_, 0);
}

// Reading leaves the entries in place. The result tells whether this thread has stored an error,
// even one with an empty code; otherwise both texts come back empty.
bool PlonLastError::GetLastError(std::string &code, std::string &message)
{
    const unsigned id = threadId();
    fenra::Lock hold(lock_);
    auto c = codes_.find(id);
    auto m = messages_.find(id);
    code = c == codes_.end() ? std::string() : c->second;
    message = m == messages_.end() ? std::string() : m->second;
    return c != codes_.end();
}

void PlonLastError::Erase(unsigned id)
{
    fenra::Lock hold(lock_);
    codes_.erase(id);
    messages_.erase(id);
}

size_t PlonLastError::Size()
{
    fenra::Lock hold(lock_);
    // One entry per thread id, so this is the number of threads with a stored error.
    return codes_.size();
}

long plonLog(int level, const char *, size_t, const char *, size_t, long, const char *format, ...)
{
    va_list ap;
    va_start(ap, format);
    const long r = writeLine("PLON", level, format, ap);
    va_end(ap);
    return r;
}

long plonLogv(int level, const char *format, va_list ap)
{
    // writeLine reads copies only, so ap is unspent afterwards and its va_end stays with the
    // caller.
    return writeLine("PLON", level, format, ap);
}

long tvmLog(int level, const char *, size_t, const char *, size_t, long, const char *format, ...)
{
    va_list ap;
    va_start(ap, format);
    const long r = writeLine("TVM", level, format, ap);
    va_end(ap);
    return r;
}

// Joins a multi-line text into one log line per section, a section starting at a line that ends in
// ':'. White space inside lines is dropped: "Audio:\nloss: 1\nVideo:\nfps: 30" gives "Audio:
// loss:1 " and "Video: fps:30".
void tvmStats(int level, const char *file, size_t fileLen, const char *function, size_t functionLen, long line,
              const std::string &title, const std::string &text)
{
    std::string current, group;
    // Captures by reference, so each call prints the group as it is at that moment. The texts are
    // arguments and not the format, so a % in them prints as it is.
    auto write = [&] { tvmLog(level, file, fileLen, function, functionLen, line, "STATS: %s %s", title.c_str(),
                              group.c_str()); };
    for (const char c : text) {
        if (c == '\n') {
            if (current.empty())
                continue;
            // A new heading first writes out the section before it; the test on group avoids an
            // empty line ahead of the first heading.
            if (current.back() == ':' && !group.empty()) {
                write();
                group.clear();
            }
            group += current;
            group += ' ';
            current.clear();
        } else if (!std::isspace(static_cast<unsigned char>(c))) {
            current += c;
        }
    }
    // The last line may have no line feed after it and would otherwise be lost.
    group += current;
    if (!group.empty())
        write();
}

// The same test that writeLine makes, so a caller can skip preparing costly arguments for a line
// that would be dropped.
bool plonLogOn(int level)
{
    return (level & g_logLevel.load(std::memory_order_relaxed)) != 0;
}

int setLogLevel(int mask, bool sysLog)
{
    g_sysLog.store(sysLog, std::memory_order_relaxed);
    // Gives back the former mask, so a caller can restore it later; the former sysLog setting is
    // not returned.
    return g_logLevel.exchange(mask, std::memory_order_relaxed);
}

void flushLogFile() {}

// Takes the part between the first ':' and the last '@' of a bracketed id, then shortens what is
// long: [user:1234@room] becomes 1234.
std::string niceId(const std::string &id)
{
    std::string s = id;
    if (s.size() >= 5 && s.front() == '[' && s.back() == ']') {
        const size_t colon = s.find(':');
        const size_t at = s.rfind('@');
        if (colon != std::string::npos && at != std::string::npos && colon < at)
            s = s.substr(colon + 1, at - colon - 1);
    }
    // Keeps 9 characters, a star and the last 10, which makes 20, so 21 is the shortest length
    // that gets shorter.
    if (s.size() >= 21)
        s = s.substr(0, 9) + "*" + s.substr(s.size() - 10);
    return s;
}

int setLastError(int code, const char *format, ...)
{
    char codeText[16];
    // Code 404 becomes "404B06.". The longest int takes 11 characters, and with the tag, the dot
    // and the NUL that fills the 16 bytes exactly.
    std::snprintf(codeText, sizeof codeText, "%d%s.", code, kCollectTag);
    // Zeroed so that a null format stores an empty message. Longer messages are cut at 2047
    // characters.
    char message[2048] = {};
    if (format) {
        va_list ap;
        va_start(ap, format);
        std::vsnprintf(message, sizeof message, format, ap);
        va_end(ap);
    }
    return PlonLastError::Instance().SetLastError(codeText, message);
}

int setLastError(const char *code, const char *message)
{
    // 12 characters and "B06" fill the 16-byte code text.
    char codeText[16];
    // A null code leaves just the tag. Unlike the numeric form, no dot is added.
    std::snprintf(codeText, sizeof codeText, "%.12s%s", code ? code : "", kCollectTag);
    return PlonLastError::Instance().SetLastError(codeText, message);
}

bool getLastError(std::string &code, std::string &message)
{
    return PlonLastError::Instance().GetLastError(code, message);
}

} // namespace plon
