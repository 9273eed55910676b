// Shared fixture of the media framework tests: every process-wide table reset,
// log lines and device events captured.
#pragma once

#include "zez/zez.h"
#include "zez/zez_internal.h"

#include <gtest/gtest.h>

#include "tests/support/test_support.h"

#include <mutex>
#include <string>
#include <vector>

namespace zeztest {

struct Event {
    int code;
    std::string json;
};

struct Capture {
    std::mutex mu;
    std::vector<std::pair<int, std::string>> logs;
    std::vector<Event> audio, video;
};

Capture &capture();

int logHook(int level, const char *text);
int audioHook(int code, const char *json, int len);
int videoHook(int code, const char *json, int len);

class ZezTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;
    // Log lines containing `part`.
    std::vector<std::string> logsWith(const std::string &part);
    std::vector<Event> audioEvents();
    std::vector<Event> videoEvents();
    void clearCaptured();
};

// Runs a Python program with Debian's interpreter (the one python3-numpy
// installs into, and much quicker to start than a version-manager shim).
wexo::test::OracleResult python(const std::string &program, const std::string &input = {});

// Runs Python's json.loads on each text; returns "" when all parse with the keys
// in the given order, else a description of the first failure.
std::string checkJsonKeys(const std::vector<std::string> &texts, const std::vector<std::vector<std::string>> &keys);

} // namespace zeztest
