// A recording double of the quality-event recorder and a trace collector for
// the echo-canceller tests.
#pragma once

#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <vector>

#include "modules/interface/quality_event_recorder.h"
#include "system_wrappers/interface/trace.h"
#include "tests/support/test_support.h"

namespace wexo::test::echo {

struct RecordedEvent {
  int32_t key;
  int32_t code;
  int32_t value;
  unsigned long count;
  int dedup;
};

// One list shared by the whole test program, with no lock of its own; tests clear it before they
// count.
inline std::vector<RecordedEvent>& Recorded() {
  static std::vector<RecordedEvent> events;
  return events;
}

// Needs at least one key and three values: values[0] is not kept, and count is stored without
// being checked. The 1 returned is what the event test expects back from the reporting call.
inline long RecordDouble(int32_t keys[], int32_t values[], unsigned long count, int dedup) {
  Recorded().push_back({keys[0], values[1], values[2], count, dedup});
  return 1;
}

inline int CountEvents(int32_t code) {
  int n = 0;
  for (const auto& e : Recorded()) n += e.code == code;
  return n;
}

// Collects the trace lines that carry behaviour (the canceller's own).
class TraceLines : public ruvedor::TraceCallback {
public:
  // Copies the text under the lock, so a line may arrive from another thread while a test is
  // searching.
  void Print(ruvedor::TraceLevel, const char* text, int) override {
    std::lock_guard<std::mutex> lock(mu_);
    lines_.emplace_back(text);
  }
  // Must not hold mu_ here: Find locks it on each try, and a std::mutex cannot be locked twice by
  // one thread.
  bool WaitForLine(const std::string& needle, int ms = 5000) {
    return wexo::test::waitFor([&] { return !Find(needle).empty(); }, ms);
  }
  std::string Find(const std::string& needle) {
    std::lock_guard<std::mutex> lock(mu_);
    for (const auto& l : lines_)
      if (l.find(needle) != std::string::npos) return l;
    // Empty means no match, which is what WaitForLine tests for.
    return {};
  }

private:
  std::mutex mu_;
  std::vector<std::string> lines_;
};

// Installs the recording double and a trace collector for one test.
class EchoTest : public ::testing::Test {
protected:
  void SetUp() override {
    Recorded().clear();
    ruvedor::RuveDor_SetQualityRecorder(RecordDouble);
    ruvedor::Trace::CreateTrace();
    ruvedor::Trace::SetLevelFilter(ruvedor::kTraceStateInfo | ruvedor::kTraceError |
                                   ruvedor::kTraceWarning);
    ruvedor::Trace::SetTraceCallback(&trace_);
  }
  void TearDown() override {
    // Detached first, because trace_ is destroyed with the fixture after this method.
    ruvedor::Trace::SetTraceCallback(nullptr);
    ruvedor::Trace::ReturnTrace();
    ruvedor::Trace::SetLevelFilter(ruvedor::kTraceError);
    ruvedor::RuveDor_SetQualityRecorder(nullptr);
  }
  TraceLines trace_;
};

}  // namespace wexo::test::echo
