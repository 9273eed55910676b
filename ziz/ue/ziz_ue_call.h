// What the account operations share (internal, C++): the hand-over of a result's effects to
// the UI task, the refusal of a request, the failure of a service call, the callback base that
// keeps the caller's cookie, and the built-in texts the service checks (settings with defaults).
//
// Threads: requests check and send on the caller's thread; cmdResult runs on an RPC thread and
// only reads the reply, then hands one closure to the UI task that writes the settings, saves
// the profile and queues the notification, in that order.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <functional>
#include <string>

#include "Common/Common.h"
#include "Common/Rpc.h"

struct tagZJSON;

// Runs fn on the UI task (task 15); false (fn dropped, one error line) when the hand-over fails.
bool Ziz_UeOnUi(std::function<void()> fn);
// Drops the closures whose posted calls never ran (the module's stop).
void Ziz_UeDropWaiting();

// On the UI task: queues the notification with the cookie and, when reason >= 0, the info
// {"ZizUeReasonKey": reason}.
void Ziz_UeNotify(const char *name, size_t cookie, int reason = -1);
// From any thread: the same, through the UI task.
void Ziz_UeNotifyLater(const char *name, size_t cookie, int reason = -1);

// The end of a parked request's handler, after it read the request: the failure notification
// when provisioning failed (who logged), else the request repeated, and the failure with the
// reason number `refused` when the repeat is refused; the request goes in every case.
struct tagZOS_EVNT;
void Ziz_UeParkedDone(struct tagZOS_EVNT *parked, const char *failName, size_t cookie, uintptr_t ok, uintptr_t reason,
                      const char *who, int refused, const std::function<int()> &repeat);

// A refused request: one error line, the last error (when given) and 1.
int Ziz_UeRefuse(const char *reason, const char *fmt, ...) __attribute__((format(printf, 2, 3)));

// A failed service call on this RPC thread: its reason text becomes the last error and is logged
// with the format (one %s); the reason number of that text (and the text in *why).
int Ziz_UeCallFailed(const char *fmt, std::string *why = nullptr);
// The same, then the named failure notification with the reason number through the UI task,
// which makes the text the last error there too (the thread the app reads it on).
void Ziz_UeFailLater(const char *name, size_t cookie, const char *fmt);

// The reason number of a reason text (the account API's table).
int Ziz_UeErrGet(const Common::String &reason);

// The callback of one request: the caller's cookie.
class ZizUeAsync : public Common::AgentAsync {
public:
    explicit ZizUeAsync(size_t cookie) : cookie(cookie) {}
    size_t cookie;
};

// The built-in texts of the service (settings; the defaults are the service's).
std::string Ziz_UeRsaPlaceholder();
std::string Ziz_UeClientAuthPwd();
