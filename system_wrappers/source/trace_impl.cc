#include "system_wrappers/interface/trace.h"

namespace ruvedor {
// Placeholder until the trace writer lands: no trace ever exists.
void Trace::CreateTrace() {}
void Trace::ReturnTrace() {}
int32_t Trace::SetLevelFilter(uint32_t) { return 0; }
int32_t Trace::LevelFilter(uint32_t& filter) { filter = kTraceError; return 0; }
int32_t Trace::SetTraceFile(const char*, int, int, int) { return 1; }
int32_t Trace::SetTraceCallback(TraceCallback*) { return 1; }
void Trace::Add(TraceLevel, TraceModule, int32_t, const char*, ...) {}
} // namespace ruvedor
