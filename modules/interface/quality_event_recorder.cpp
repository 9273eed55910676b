#include "modules/interface/quality_event_recorder.h"

#include <atomic>

namespace ruvedor {
namespace {
std::atomic<RuveDorQualityRecordFn> g_recorder{nullptr};
}  // namespace

extern "C" {

void RuveDor_SetQualityRecorder(RuveDorQualityRecordFn fn) { g_recorder.store(fn); }

RuveDorQualityRecordFn RuveDor_GetQualityRecorder(void) { return g_recorder.load(); }

long RuveDor_RecordQualityEvent(int32_t code, int has_value, int32_t value, int deduplicate) {
  RuveDorQualityRecordFn fn = g_recorder.load();
  if (fn == nullptr) return 0;
  int32_t keys[1] = {has_value ? -2 : -1};
  int32_t values[3] = {-1, code, has_value ? value : -1};
  return fn(keys, values, 1, deduplicate);
}

}  // extern "C"
}  // namespace ruvedor
