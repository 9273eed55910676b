// Fixtures shared by the OS layer's tests: a fresh OS environment per test
// and a capture of the log lines written meanwhile.
#pragma once

#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <vector>

#include "zos/zos_cfg.h"
#include "zos/zos_log.h"
#include "zos/zos_mod.h"
#include "zos/zos_osdep.h"

namespace wexo::test {

struct LogLine {
    uint32_t level;
    std::string module;
    std::string text;
};

// Collects every log line while alive (nothing reaches standard error).
class LogCapture {
public:
    LogCapture() { Zos_LogSetTestHook(&LogCapture::hook, this); }
    ~LogCapture() { Zos_LogSetTestHook(nullptr, nullptr); }
    LogCapture(const LogCapture &) = delete;
    LogCapture &operator=(const LogCapture &) = delete;

    std::vector<LogLine> lines() const
    {
        std::lock_guard<std::mutex> l(mu_);
        return lines_;
    }
    bool has(const std::string &text, uint32_t level = 0) const
    {
        for (const auto &l : lines())
            if (l.text == text && (level == 0 || l.level == level))
                return true;
        return false;
    }
    size_t count(const std::string &text) const
    {
        size_t n = 0;
        for (const auto &l : lines())
            n += l.text == text;
        return n;
    }
    void clear()
    {
        std::lock_guard<std::mutex> l(mu_);
        lines_.clear();
    }

private:
    static void hook(void *ctx, uint32_t level, const char *mod, const char *msg)
    {
        auto *self = static_cast<LogCapture *>(ctx);
        std::lock_guard<std::mutex> l(self->mu_);
        self->lines_.push_back({level, mod ? mod : "", msg ? msg : ""});
    }
    mutable std::mutex mu_;
    std::vector<LogLine> lines_;
};

// Each test starts without an OS environment and leaves none behind.
class ZosEnvTest : public ::testing::Test {
protected:
    void SetUp() override { Zos_OsenvDetach(); }
    void TearDown() override
    {
        Zos_ModDestroy();
        Zos_OsenvDetach();
    }
    LogCapture log_;
};

// As ZosEnvTest, with the task table started (passive drive: no MOD_MGR
// thread takes a slot).
class ZosModTest : public ZosEnvTest {
protected:
    void SetUp() override
    {
        ZosEnvTest::SetUp();
        Zos_CfgSetModDrvMode(0);
        ASSERT_EQ(Zos_ModInit(), 0u);
    }
};

} // namespace wexo::test
