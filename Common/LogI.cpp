// The framework's log: levelled records with fixed fields and per-call context, handed to the
// application callback, the console and a rotating log file.
#include "Common/Common.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>

namespace Common {

namespace {

constexpr int kLogFormatMax = 8189;
constexpr unsigned kDefaultMaskMode = 0x94117516u;
constexpr int kWriteAttempts = 3;

typedef void (*LogCallback)(int, const char*, const String&);

struct LogState {
    std::atomic<int> level{-1};
    std::atomic<unsigned> modules{0};
    std::atomic<bool> print{false};
    std::atomic<unsigned> opt{0};
    std::atomic<LogCallback> callback{nullptr};
    std::atomic<int> verboseServer{0};
    std::atomic<int> verboseAgent{0};
    String context;

    // Output: file, console and file settings, the application's names that lines and file
    // names carry, and the forwarding state (applications set and shut down from any thread).
    RecMutex mutex1;
    String app;
    String appName;
    String fileName;
    FILE* file = nullptr;
    long long filePtr = 0;
    long long fileMaxSize = 0;
    unsigned flushTicks = 0;
    bool writeFailReported = false;

    // Shield levels and the always-logged commands.
    RecMutex mutex2;
    std::map<String, int> shieldCmds;
    String cmdsConfig;
    std::set<String> cmds;

    // Forwarding to a log service (under mutex1): kept null here, reset by logShutdown.
    Agent logServer;
    Agent recordServer;
    int record = 0;
    int sendingLogs = 0;
};

LogState& S()
{
    static LogState* s = new LogState; // lives for the whole process
    return *s;
}

const char* levelTag(int level)
{
    switch (level) {
    case 0: return "ERR";
    case 1: return "WRN";
    case 2: return "IFO";
    case 3: return "DBG";
    case 4: return "VBS";
    default: return "---";
    }
}

bool hasReceiver(LogState& s)
{
    // The log-service agents stay null here, so they never count as a receiver.
    if (s.callback.load(std::memory_order_relaxed)) return true;
    if (s.print.load(std::memory_order_relaxed)) return true;
    RecLock l(s.mutex1);
    return !s.fileName.empty() && s.fileMaxSize >= 1;
}

void appendStr(std::string& out, const String& s)
{
    int n = 0;
    const char* p = s.getData(n, 0);
    out.append(p, static_cast<size_t>(n));
}

String buildRecord(LogState& s, const char* file, unsigned long fileLen, const char* func, unsigned long funcLen,
                   long line, const Handle<LogContext>* ctx, const String& text)
{
    std::string r;
    appendStr(r, s.context);
    unsigned opt = s.opt.load(std::memory_order_relaxed);
    if (!file) fileLen = 0;
    if (!func) funcLen = 0;
    if (opt & 1) {
        r += "file:";
        r.append(file, fileLen);
        r += '\t';
    } else if (opt & 2) {
        size_t start = 0;
        for (size_t i = 0; i < fileLen; ++i)
            if (file[i] == '/' || (ctx && file[i] == '\\')) start = i + 1;
        r += "file:";
        r.append(file + start, fileLen - start);
        r += '\t';
    }
    char num[64];
    if (opt & 4) {
        std::snprintf(num, sizeof(num), "line:%ld\t", line);
        r += num;
    }
    if (opt & 8) {
        r += "func:";
        r.append(func, funcLen);
        r += '\t';
    }
    if (opt & 16) {
        r += "thread:";
        Thread* t = Thread::getCurThread();
        if (t && t->getName()[0]) {
            r += t->getName();
        } else {
            std::snprintf(num, sizeof(num), "%llu", static_cast<unsigned long long>(getTid()));
            r += num;
        }
        r += '\t';
    }
    if (opt & 32) {
        std::snprintf(num, sizeof(num), "pid:%d\t", getPid());
        r += num;
    }
    if (ctx && *ctx) {
        StrStrMap fields = (*ctx)->fields();
        for (const auto& kv : fields) {
            appendStr(r, kv.first);
            r += ':';
            appendStr(r, kv.second);
            r += '\t';
        }
    }
    appendStr(r, text);
    return String(r.data(), static_cast<int>(r.size()));
}

// Tells standard error once about a failing log file, until a write succeeds again.
void reportFileFailure(LogState& s, const char* what)
{
    if (s.writeFailReported) return;
    std::fprintf(stderr, "log file %s: %s\n", s.fileName.c_str(), what);
    s.writeFailReported = true;
}

// Flushes the open file; a success ends an earlier failure report. Called under mutex1.
void flushFile(LogState& s)
{
    if (!s.file) return;
    if (std::fflush(s.file) != 0) reportFileFailure(s, "write failed");
    else s.writeFailReported = false;
}

// Writes one line to the log file; called under mutex1.
void writeFile(LogState& s, const char* p, size_t n)
{
    if (!s.file) {
        s.file = std::fopen(s.fileName.c_str(), "wb");
        if (!s.file) {
            reportFileFailure(s, "cannot be opened");
            return;
        }
        s.filePtr = 0;
        s.flushTicks = getCurTicks();
    }
    bool ok = false;
    for (int attempt = 0; attempt < kWriteAttempts && s.file; ++attempt) {
        if (std::fwrite(p, 1, n, s.file) == n) {
            ok = true;
            break;
        }
        reportFileFailure(s, "write failed");
        // Reopen for appending: what is already in the file stays.
        std::fclose(s.file);
        s.file = std::fopen(s.fileName.c_str(), "ab");
    }
    if (!ok) return; // the line is dropped
    s.filePtr += static_cast<long long>(n);
    if (s.filePtr < s.fileMaxSize) {
        unsigned now = getCurTicks();
        if (now - s.flushTicks > 3000) {
            s.flushTicks = now;
            flushFile(s);
        }
        return;
    }
    std::fclose(s.file);
    s.file = nullptr;
    String old = s.fileName + ".old";
    std::remove(old.c_str());
    std::rename(s.fileName.c_str(), old.c_str());
}

void output(LogState& s, int level, const char* module, const String& record)
{
    RecLock l(s.mutex1);
    bool print = s.print.load(std::memory_order_relaxed);
    bool toFile = !s.fileName.empty() && s.fileMaxSize >= 1;
    if (!print && !toFile) return;
    std::string line;
    line += '[';
    appendStr(line, s.app);
    line += "] [";
    line += levelTag(level);
    line += "] ";
    appendStr(line, getTimeStr("[%04d/%02d/%02d %02d:%02d:%02d:%03d] ", getCurTimeMs()));
    line += module;
    line += ": ";
    appendStr(line, record);
    line += '\n';
    if (print) {
        std::fwrite(line.data(), 1, line.size(), stdout);
        std::fflush(stdout);
    }
    if (toFile) writeFile(s, line.data(), line.size());
}

void emit(LogState& s, int level, const char* module, const String& record)
{
    if (!module) module = "";
    if (LogCallback cb = s.callback.load(std::memory_order_relaxed)) cb(level, module, record);
    output(s, level, module, record);
}

String vformatText(const char* fmt, va_list ap, bool& ok)
{
    char buf[kLogFormatMax + 2];
    int n = std::vsnprintf(buf, sizeof(buf), fmt ? fmt : "", ap);
    ok = n >= 0;
    if (!ok) return String();
    if (n > kLogFormatMax) n = kLogFormatMax;
    return String(buf, n);
}

String fillChars(char c, int n)
{
    std::string f(static_cast<size_t>(n), c);
    return String(f.data(), n);
}

String maskDefault(const String& v)
{
    if (v.size() <= 32) return v;
    return v.substr(0, 20) + "..." + v.substr(v.size() - 9, 9);
}

} // namespace

// ---------------------------------------------------------------------------
// Masking
// ---------------------------------------------------------------------------

String maskValue(const String& value, unsigned int mode)
{
    if (mode == kDefaultMaskMode) return value.empty() ? value : maskDefault(value);
    unsigned kind = mode & 0xFF;
    int fill = static_cast<int>((mode >> 16) & 31);
    int trail = static_cast<int>((mode >> 21) & 31);
    int lead = static_cast<int>((mode >> 26) & 31);
    int len = value.size();
    switch (kind) {
    case 0xFF:
        return value;
    case 1: case 2: case 3: case 4: case 5: {
        static const char kFill[] = ".*xX0";
        if (len == 0) return value;
        char c = kFill[kind - 1];
        if (len <= lead + trail) {
            // Too short to show any part: hide all of it.
            return fillChars(c, fill <= 14 ? fill + 1 : len);
        }
        int hidden = len - lead - trail;
        String r = value.substr(0, lead) + fillChars(c, fill <= 14 ? fill + 1 : hidden);
        if (trail > 0) r += value.substr(len - trail, trail);
        return r;
    }
    case 6:
        return String();
    case 7:
        return String(len == 0 ? "Null" : "NotNull");
    case 8:
        if (len == 0) return value;
        if (len <= 2) return String(len); // too short to show its ends
        return value.substr(0, 1) + String(len - 2) + value.substr(len - 1, 1);
    default:
        return String();
    }
}

// ---------------------------------------------------------------------------
// Per-call context
// ---------------------------------------------------------------------------

namespace {

class LogContextI : public LogContext {
public:
    void setContext(const String& key, const String& value, int mode) override
    {
        unsigned m = static_cast<unsigned>(mode);
        String v;
        if ((m & 0xFF) == 0xFF) v = value;
        else if ((m & 0xFF) == 0) v = maskDefault(value);
        else v = maskValue(value, m);
        BufferLock l(_lock);
        _fields[key] = v;
    }
    void setContext(const String& key, const StrStrMap& value) override
    {
        String v;
        int n = 0;
        for (auto it = value.begin(); it != value.end() && n < 6; ++it, ++n) {
            v += it->first;
            v += ",";
            v += maskDefault(it->second);
            v += ";";
        }
        BufferLock l(_lock);
        _fields[key] = v;
    }
    void setContext(const String& key, const StrVec& value) override { setList(key, value.begin(), value.end()); }
    void setContext(const String& key, const StrSet& value) override { setList(key, value.begin(), value.end()); }
    StrStrMap fields() const override
    {
        BufferLock l(_lock);
        return _fields;
    }

private:
    template <class It>
    void setList(const String& key, It begin, It end)
    {
        String v;
        int n = 0;
        for (It it = begin; it != end && n < 6; ++it, ++n) {
            v += maskDefault(*it);
            v += ";";
        }
        BufferLock l(_lock);
        _fields[key] = v;
    }

    Lock _lock;
    StrStrMap _fields;
};

} // namespace

Handle<LogContext> LogContext::create() { return Handle<LogContext>(new LogContextI()); }

// ---------------------------------------------------------------------------
// Writing records
// ---------------------------------------------------------------------------

void log(const char* file, unsigned long fileLen, const char* func, unsigned long funcLen, long line, int level,
         const char* module, const String& text)
{
    LogState& s = S();
    if (level > s.level.load(std::memory_order_relaxed)) return;
    try {
        emit(s, level, module, buildRecord(s, file, fileLen, func, funcLen, line, nullptr, text));
    } catch (const std::bad_alloc&) {
    }
}

namespace {

void vlogFmt(LogState& s, const char* file, unsigned long fileLen, const char* func, unsigned long funcLen, long line,
             int level, const char* module, const char* fmt, va_list ap)
{
    if (!hasReceiver(s)) return;
    bool ok;
    String text = vformatText(fmt, ap, ok);
    if (!ok) return;
    emit(s, level, module, buildRecord(s, file, fileLen, func, funcLen, line, nullptr, text));
}

} // namespace

void logFmt(const char* file, unsigned long fileLen, const char* func, unsigned long funcLen, long line, int level,
            const char* module, const char* fmt, ...)
{
    LogState& s = S();
    if (level > s.level.load(std::memory_order_relaxed)) return;
    va_list ap;
    va_start(ap, fmt);
    vlogFmt(s, file, fileLen, func, funcLen, line, level, module, fmt, ap);
    va_end(ap);
}

void logFmt(const char* file, unsigned long fileLen, const char* func, unsigned long funcLen, long line, int level,
            unsigned int mask, const char* module, const char* fmt, ...)
{
    LogState& s = S();
    if (level > s.level.load(std::memory_order_relaxed)) return;
    if ((mask & s.modules.load(std::memory_order_relaxed)) == 0) return;
    va_list ap;
    va_start(ap, fmt);
    vlogFmt(s, file, fileLen, func, funcLen, line, level, module, fmt, ap);
    va_end(ap);
}

void logContext(const char* file, unsigned long fileLen, const char* func, unsigned long funcLen, long line,
                int level, const char* module, const Handle<LogContext>& ctx, const String& text)
{
    LogState& s = S();
    if (level > s.level.load(std::memory_order_relaxed) || !hasReceiver(s)) return;
    emit(s, level, module, buildRecord(s, file, fileLen, func, funcLen, line, &ctx, text));
}

// ---------------------------------------------------------------------------
// Settings
// ---------------------------------------------------------------------------

void setLogLevel(int level) { S().level.store(level); }
int getLogLevel() { return S().level.load(); }
void setLogModules(unsigned int mask) { S().modules.store(mask); }
void setLogPrint(bool on) { S().print.store(on); }
void setLogCallback(void (*cb)(int, const char*, const String&)) { S().callback.store(cb); }

void setLogOpt(unsigned int mask, unsigned int bits)
{
    LogState& s = S();
    unsigned cur = s.opt.load();
    while (!s.opt.compare_exchange_weak(cur, (cur & ~mask) | (bits & mask))) {
    }
}

void setLogApp(const String& name)
{
    LogState& s = S();
    int dot = name.find('.', 0);
    String shortName = dot < 0 ? name : name.substr(0, dot);
    RecLock l(s.mutex1);
    s.app = name;
    s.appName = shortName;
}

void setLogContext(const String& text)
{
    String t = text;
    if (!t.empty() && t[t.size() - 1] != '\t') t += "\t";
    S().context = t;
}

void setLogFile(const String& name, const String& dir, int maxMB)
{
    LogState& s = S();
    RecLock l(s.mutex1);
    s.fileMaxSize = static_cast<long long>(maxMB) * 1048576LL;
    String path = name;
    if (!name.empty() && name[0] != '/' && !dir.empty()) {
        path = dir[dir.size() - 1] == '/' ? dir + name : dir + "/" + name;
    }
    // "#a" becomes the application name, "#s" its short form.
    int pos = 0;
    for (;;) {
        int p = path.find('#', pos);
        if (p < 0 || p + 1 >= path.size()) break;
        char c = path[p + 1];
        if (c == 'a' || c == 's') {
            String repl = c == 'a' ? s.app : s.appName;
            path = path.substr(0, p) + repl + path.substr(p + 2);
            pos = p + repl.size();
        } else {
            pos = p + 1;
        }
    }
    if (path == s.fileName) return;
    if (s.file) {
        std::fclose(s.file);
        s.file = nullptr;
    }
    if (!s.fileName.empty()) {
        removeFile(s.fileName);
        removeFile(s.fileName + ".old");
    }
    s.fileName = path;
}

void logFlush()
{
    LogState& s = S();
    RecLock l(s.mutex1);
    flushFile(s);
}

void addLogShieldCall(const String& name, int level)
{
    LogState& s = S();
    RecLock l(s.mutex2);
    // The generated proxies register on every call: an existing name costs no allocation.
    s.shieldCmds.try_emplace(name, level);
}

int getLogShieldLevel(const String& name)
{
    LogState& s = S();
    RecLock l(s.mutex2);
    if (s.cmds.count(name)) return 2147483647;
    auto it = s.shieldCmds.find(name);
    return it == s.shieldCmds.end() ? 2147483647 : it->second;
}

void setLogCmds(const String& text)
{
    LogState& s = S();
    RecLock l(s.mutex2);
    if (text == s.cmdsConfig) return;
    s.cmdsConfig = text;
    StrVec pieces;
    text.split(pieces, "; \t\r\n", -1);
    s.cmds = StrSet(pieces.begin(), pieces.end());
}

void setLogCallVerbose(int server, int agent)
{
    S().verboseServer.store(server);
    S().verboseAgent.store(agent);
}

int logCallVerboseServerLevel() { return S().verboseServer.load(); }
int logCallVerboseAgentLevel() { return S().verboseAgent.load(); }

void logShutdown()
{
    LogState& s = S();
    s.level.store(-1);
    s.opt.store(0);
    s.context.clear();
    s.callback.store(nullptr);
    {
        // Two applications may shut down at once: the plain fields change under the output lock.
        RecLock l(s.mutex1);
        s.logServer = Agent();
        s.recordServer = Agent();
        s.record = 0;
        s.app.clear();
        s.sendingLogs = 0;
        s.fileName.clear();
        if (s.file) {
            std::fclose(s.file);
            s.file = nullptr;
        }
    }
    {
        RecLock l(s.mutex2);
        s.shieldCmds.clear();
        s.cmds.clear();
        s.cmdsConfig.clear();
    }
}

} // namespace Common
