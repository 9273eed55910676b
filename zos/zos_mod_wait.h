// Posted calls that will not run.
//
// A synchronous posted call (Zos_ModPerformX) waits on a record that its
// event names as the semaphore parameter. Whoever ends the event without
// running it (a stopped task's queue, the shutdown) lets the caller go with
// a failure; a record that was let go is never run afterwards.
//
// Calls handed to the main thread (task 15) are also listed until they run:
// the module manager's stop drops those that have not started (their callers
// fail, their events are freed while the OS layer's memory still exists) and
// waits for those that are running, so a main thread that is itself inside
// the stop does not keep it waiting. An event that the application's UI-event
// callback took and has not run by then runs nothing any more (it goes with
// the OS layer's memory: the application must not run it after the stop).
#pragma once

#include "zos/zos_evnt.h"

namespace zos {

// The event's posted call will not run: its waiting caller, if any, fails.
// The event itself stays the caller's of this function.
void dropPostedWait(ST_ZOS_EVNT *evnt);

// Drops the calls handed to task 15 that have not started and waits for those
// running on other threads. Called by the manager's stop with its gate closed.
void dropMainThreadCalls();

} // namespace zos
