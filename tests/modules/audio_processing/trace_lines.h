// Collects the engine trace's lines through its callback for the audio
// processing tests.
#pragma once

#include <mutex>
#include <string>
#include <vector>

#include "system_wrappers/interface/trace.h"
#include "tests/support/test_support.h"

namespace wexo::test::apm {

class TraceLines : public ruvedor::TraceCallback {
public:
  explicit TraceLines(uint32_t levels = ruvedor::kTraceAll) {
    ruvedor::Trace::CreateTrace();
    // Error level stays enabled whatever the caller asks for, because drain() sends its mark at
    // that level and would wait in vain if it were filtered out.
    ruvedor::Trace::SetLevelFilter(levels | ruvedor::kTraceError);
    ruvedor::Trace::SetTraceCallback(this);
  }
  ~TraceLines() override {
    // The callback is cleared first, so the trace no longer holds a pointer to this object once it
    // is gone.
    ruvedor::Trace::SetTraceCallback(nullptr);
    ruvedor::Trace::ReturnTrace();
    ruvedor::Trace::SetLevelFilter(ruvedor::kTraceError);
  }
  void Print(ruvedor::TraceLevel, const char* text, int) override {
    std::lock_guard<std::mutex> lock(mutex_);
    lines_.emplace_back(text);
  }
  // Every line traced before this call, once the trace thread delivered them.
  std::vector<std::string> drain() {
    // The counter is shared by all instances, so a mark left over from an earlier drain() cannot
    // match a later one.
    static int serial = 0;
    const std::string mark = "--- end of test lines " + std::to_string(++serial);
    ruvedor::Trace::Add(ruvedor::kTraceError, ruvedor::kTraceUtility, -1, "%s", mark.c_str());
    std::vector<std::string> out;
    waitFor([&] {
      std::lock_guard<std::mutex> lock(mutex_);
      for (size_t i = 0; i < lines_.size(); ++i)
        if (lines_[i].find(mark) != std::string::npos) {
          // Only lines ahead of the mark are returned; the mark and whatever followed it are
          // dropped by the clear. Without a mark, out stays empty.
          out.assign(lines_.begin(), lines_.begin() + i);
          lines_.clear();
          return true;
        }
      return false;
    });
    return out;
  }
  // Counts matching lines, not occurrences: a line holding part twice adds one.
  static size_t count(const std::vector<std::string>& lines, const std::string& part) {
    size_t n = 0;
    for (const auto& l : lines) n += l.find(part) != std::string::npos;
    return n;
  }

private:
  std::mutex mutex_;
  std::vector<std::string> lines_;
};

}  // namespace wexo::test::apm
