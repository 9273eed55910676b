// Captures, while alive, the OS log's lines (through its test hook, every
// level open) and its label/value records (through the collection hook), and
// puts the clients' log settings back to all levels, no system log.
#pragma once

#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "utils/plon/plon_log.h"
#include "zos/zos_log.h"

namespace plon_test {

struct Line {
    uint32_t level;   // the OS layer's level
    std::string module;
    std::string text;
};

struct Record {
    uint32_t level;
    uint32_t number;
    std::string text;
};

class LogCapture {
public:
    LogCapture()
    {
        self() = this;
        Zos_LogSetTestHook(&LogCapture::onLine, this);
        Zos_LogOpen(Zos_LogGetZosId(), 0xFFFFFFFFu);
        Zos_LogSetCollectHook(Zos_LogGetZosId(), &LogCapture::onRecord, 0);
        plon::setLogLevel(-1, false);
    }
    ~LogCapture()
    {
        plon::setLogLevel(-1, false);
        Zos_LogSetCollectHook(Zos_LogGetZosId(), nullptr, 0);
        Zos_LogSetTestHook(nullptr, nullptr);
        self() = nullptr;
    }
    LogCapture(const LogCapture &) = delete;
    LogCapture &operator=(const LogCapture &) = delete;

    std::vector<Line> lines() const
    {
        std::lock_guard<std::mutex> l(mu_);
        return lines_;
    }
    std::vector<Record> records() const
    {
        std::lock_guard<std::mutex> l(mu_);
        return records_;
    }
    // Lines of a module holding the text, at the OS level when given.
    size_t count(const std::string &text, uint32_t level = 0) const
    {
        size_t n = 0;
        for (const Line &l : lines())
            n += l.text == text && (level == 0 || l.level == level);
        return n;
    }
    void clear()
    {
        std::lock_guard<std::mutex> l(mu_);
        lines_.clear();
        records_.clear();
    }

private:
    static LogCapture *&self()
    {
        static LogCapture *current = nullptr;
        return current;
    }
    static void onLine(void *ctx, uint32_t level, const char *module, const char *msg)
    {
        auto *c = static_cast<LogCapture *>(ctx);
        std::lock_guard<std::mutex> l(c->mu_);
        c->lines_.push_back({level, module ? module : "", msg ? msg : ""});
    }
    static void onRecord(uint32_t level, uint32_t, uint32_t number, const char *record)
    {
        LogCapture *c = self();
        if (!c)
            return;
        std::lock_guard<std::mutex> l(c->mu_);
        c->records_.push_back({level, number, record ? record : ""});
    }

    mutable std::mutex mu_;
    std::vector<Line> lines_;
    std::vector<Record> records_;
};

} // namespace plon_test
