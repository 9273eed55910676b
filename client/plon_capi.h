// What the room client's C functions share: the checked call's log line and
// last error, and the texts of their arguments in log lines.
#pragma once

#include <cstdint>
#include <string>

namespace plon::capi {

// Logs "<result>=<call>" (level 1 when negative, else 8) with a format that
// starts with "%d=" and values that start with the result; a negative
// result other than -30004 also becomes the calling thread's last error,
// its message the call text. Returns the result.
int32_t checked(int32_t result, const char *format, ...) __attribute__((format(printf, 2, 3)));

// A null text as "(null)" in a log line.
inline const char *text(const char *t) { return t ? t : "(null)"; }

} // namespace plon::capi

// A checked call's return, result being a variable:
// return PLON_CHECKED(result, "%s(%s)", __func__, roomId);
#define PLON_CHECKED(result, format, ...) ::plon::capi::checked((result), "%d=" format, (result), __VA_ARGS__)
