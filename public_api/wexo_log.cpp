#include "public_api/wexo_log.h"

#include <stdarg.h>
#include <stdio.h>

#include <mutex>

namespace wexo::api {

namespace {

std::mutex g_mu;
std::shared_ptr<WexoLogBridge> g_bridge;
std::optional<std::string> g_version;

std::shared_ptr<WexoLogBridge> bridge()
{
    std::lock_guard<std::mutex> l(g_mu);
    return g_bridge;
}

void write(int64_t type, const char *level, const char *tag, const char *format, va_list ap)
    __attribute__((format(printf, 4, 0)));
void write(int64_t type, const char *level, const char *tag, const char *format, va_list ap)
{
    auto b = bridge();
    if (!b)
        return;
    WexoLogParam param;
    param.type = type;
    param.log = WexoLog::formatLine(level, tag, format, ap);
    b->log(param);
}

} // namespace

void WexoLog::info(const char *tag, const char *format, ...)
{
    va_list ap;
    va_start(ap, format);
    write(0, "Info", tag, format, ap);
    va_end(ap);
}

void WexoLog::error(const char *tag, const char *format, ...)
{
    va_list ap;
    va_start(ap, format);
    write(1, "Error", tag, format, ap);
    va_end(ap);
}

void WexoLog::debug(const char *tag, const char *format, ...)
{
    va_list ap;
    va_start(ap, format);
    write(2, "Debug", tag, format, ap);
    va_end(ap);
}

void WexoLog::console(const char *format, ...)
{
    va_list ap;
    va_start(ap, format);
    vfprintf(stderr, format, ap);
    va_end(ap);
    fputc('\n', stderr);
}

std::string WexoLog::formatLine(const char *level, const char *tag, const char *format, va_list ap)
{
    char small[1024];
    va_list copy;
    va_copy(copy, ap);
    const int n = format ? vsnprintf(small, sizeof small, format, copy) : 0;
    va_end(copy);
    std::string message;
    if (n >= static_cast<int>(sizeof small)) {
        message.resize(static_cast<size_t>(n) + 1);
        vsnprintf(message.data(), message.size(), format, ap);
        message.resize(static_cast<size_t>(n));
    } else if (n > 0) {
        message.assign(small, static_cast<size_t>(n));
    }
    std::string version;
    {
        std::lock_guard<std::mutex> l(g_mu);
        version = g_version ? *g_version : "(null)";
    }
    return std::string("WexoLog") + level + "-" + version + ":" + (tag ? tag : "(null)") + " " + message;
}

void WexoLog::setLogVersion(std::optional<std::string> version)
{
    std::lock_guard<std::mutex> l(g_mu);
    g_version = std::move(version);
}

int64_t WexoLog::uploadLog(const std::string &memo)
{
    auto b = bridge();
    return b && b->uploadLog(memo).succ ? 0 : 7;
}

std::chrono::system_clock::time_point WexoLog::timeValueTODate(int64_t ms)
{
    return std::chrono::system_clock::time_point(std::chrono::seconds(ms / 1000));
}

void WexoLog::setBridge(std::shared_ptr<WexoLogBridge> b)
{
    std::lock_guard<std::mutex> l(g_mu);
    g_bridge = std::move(b);
}

} // namespace wexo::api
