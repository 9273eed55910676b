// WexoMainLoop: the application's main loop for hosts that have none of their
// own (a command-line program linking libwexo.so): it runs the process's main
// queue, where the client's notifications, the engine's posted reports and the
// OS layer's timers run. The thread that calls runFor is the app's main
// thread; before any run, the process's first thread counts as it.
#pragma once

#include "public_api/wexo_api.h"

#include <cstdint>

namespace wexo::api {

class WEXO_API WexoMainLoop {
public:
    // Runs the queue on the calling thread for at most `ms` milliseconds, or until stop();
    // the number of functions and ticks run.
    static int64_t runFor(int64_t ms);
    // Makes a running runFor return after the function it runs.
    static void stop();
};

} // namespace wexo::api
