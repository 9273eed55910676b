/* Stand-in of the outside echo-control library: out = near - far, with the
 * instance checking the frame length it was opened with. */
#include <stdint.h>
#include <stdlib.h>

#define EXPORT __attribute__((visibility("default")))

typedef struct {
  int frame_length;
} StubEcho;

EXPORT int echoControlOpen(const int32_t* params, void** instance, void** context) {
  StubEcho* e = (StubEcho*)malloc(sizeof(StubEcho));
  if (!e) return -1;
  /* Read from the ninth entry, so params needs at least nine. The value is kept because
     echoControlProcess is given no length. */
  e->frame_length = params[8];
  *instance = e;
  *context = e;
  return 0;
}
EXPORT int echoControlInit(void* instance, void* context) {
  /* Open hands out one allocation as both pointers, so a null or mismatched pair is refused with
     -1. */
  return instance && instance == context ? 0 : -1;
}
EXPORT int echoControlDisplayParams(void* instance) {
  (void)instance;
  return 0;
}
EXPORT int echoControlProcess(const float* near, const float* far, float* out, void* instance,
                              void* context) {
  const StubEcho* e = (const StubEcho*)instance;
  (void)context;
  /* Each sample stands alone and is not clipped: 0.75 - 0.5 gives 0.25. */
  for (int i = 0; i < e->frame_length; ++i) out[i] = near[i] - far[i];
  return 0;
}
EXPORT int echoControlClose(void** instance, void** context) {
  /* Freed once only, since context points to the same block. */
  free(*instance);
  *instance = NULL;
  *context = NULL;
  return 0;
}
EXPORT const char* echoControlGetInfo(void) { return "stub echo control"; }
