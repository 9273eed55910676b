// Shared set-up for the memory family's tests: starts memory, power memory,
// dumps and data buffers, and records the "ZOS" log lines.
#pragma once

#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <vector>

#include "zos/zos_dbuf.h"
#include "zos/zos_dump.h"
#include "zos/zos_mem.h"
#include "zos/zos_mem_deps.h"
#include "zos/zos_pool.h"

namespace zostest {

class LogCapture {
public:
    LogCapture() { Zos_LogSetTestHook(&LogCapture::hook, this); }
    ~LogCapture() { Zos_LogSetTestHook(nullptr, nullptr); }
    LogCapture(const LogCapture &) = delete;
    LogCapture &operator=(const LogCapture &) = delete;

    int count(const std::string &text) const
    {
        std::lock_guard<std::mutex> g(mu_);
        int n = 0;
        for (const auto &l : lines_)
            if (l.find(text) != std::string::npos) n++;
        return n;
    }
    bool has(const std::string &text) const { return count(text) > 0; }
    size_t size() const
    {
        std::lock_guard<std::mutex> g(mu_);
        return lines_.size();
    }
    std::vector<std::string> lines() const
    {
        std::lock_guard<std::mutex> g(mu_);
        return lines_;
    }
    void clear()
    {
        std::lock_guard<std::mutex> g(mu_);
        lines_.clear();
    }

private:
    static void hook(void *ctx, uint32_t, const char *, const char *msg)
    {
        LogCapture *self = static_cast<LogCapture *>(ctx);
        std::lock_guard<std::mutex> g(self->mu_);
        self->lines_.push_back(msg ? msg : "");
    }
    mutable std::mutex mu_;
    std::vector<std::string> lines_;
};

// Starts the memory family in the order of the OS layer's start-up and stops
// it again in reverse.
class MemEnv : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_EQ(0u, Zos_MemInit());
        ASSERT_EQ(0u, Zos_DumpInit());
        ASSERT_EQ(0u, Zos_DbufInit());
        ASSERT_EQ(0u, Zos_PMemInit());
    }
    void TearDown() override
    {
        Zos_PMemDestroy();
        Zos_DbufDestroy();
        Zos_DumpDestroy();
        Zos_MemDestroy();
    }
    LogCapture log;
};

// Everything printed through the print output while alive.
class PrintCapture {
public:
    PrintCapture()
    {
        current() = this;
        Zos_CfgSetPrintDisp(&PrintCapture::disp);
    }
    ~PrintCapture()
    {
        Zos_CfgSetPrintDisp(nullptr);
        current() = nullptr;
    }
    std::string text;

private:
    static PrintCapture *&current()
    {
        static PrintCapture *p = nullptr;
        return p;
    }
    static void disp(const char *t)
    {
        if (current()) current()->text += t;
    }
};

} // namespace zostest
