/* The media framework's log hook as the engine reaches it: the framework
 * installs its Zez_LogSetCallback when it starts (tests install their own)
 * and removes it when it ends. The engine never links the framework.
 * Installing is an atomic store; any thread may call. */
#ifndef RUVEDOR_ZEZ_LOG_HOOK_H_
#define RUVEDOR_ZEZ_LOG_HOOK_H_

#ifdef __cplusplus
namespace ruvedor {
extern "C" {
#endif

typedef int (*RuveDorZezLogCallback)(int level, const char* text);
typedef int (*RuveDorZezLogSetCallbackFn)(RuveDorZezLogCallback callback);

void RuveDor_SetZezLogSetter(RuveDorZezLogSetCallbackFn fn);
/* Replaces the framework's one log callback (null removes it); -1 while no
 * framework is installed. */
int RuveDor_ZezLogSetCallback(RuveDorZezLogCallback callback);

#ifdef __cplusplus
}  /* extern "C" */
}  /* namespace ruvedor */
#endif

#endif  /* RUVEDOR_ZEZ_LOG_HOOK_H_ */
