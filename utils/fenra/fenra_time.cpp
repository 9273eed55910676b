// The actor layer's clock and system-log hook.
#include "utils/fenra/fenra.h"

#include "platform/clock/mono_clock.h"

extern "C" {

// The platform's monotonic clock, so one test clock drives this one as well.
uint64_t fenra_time(void) { return static_cast<uint64_t>(wexo::platform::monoNowMs()); }

int fenra_logv(int priority, const char *, va_list) { return priority; }

} // extern "C"
