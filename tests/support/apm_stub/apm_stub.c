/* Stand-in of the outside audio-processing library: the thirteen Apm_* entry
 * points over a plain record, plus ApmStub_* controls the tests look up. Its
 * ProcessStream halves every sample so that the tests can see who processed a
 * frame. Built without Apm_ProcessStream when APM_STUB_WITHOUT_PROCESS_STREAM
 * is defined. */
#include <stddef.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

/* Default visibility keeps these symbols in the library's dynamic table even under
   -fvisibility=hidden, so they can be looked up by name. */
#define EXPORT __attribute__((visibility("default")))

typedef void (*ApmLogCallback)(const char* text, int length, int severity);

typedef struct {
  int32_t record[15];
  int delay;
  int level;
  ApmLogCallback log;
} StubApm;

/* Both forced results are process-wide: they apply to every handle and stay in effect until set
   again. Zero means success. */
static int g_alloc_result = 0;
static int g_process_result = 0;
/* Call counts: the engine may call from several threads at once. */
static int g_allocs = 0;
static int g_initializes = 0;
static int g_process_calls = 0;
static int g_reverse_calls = 0;
static int g_set_configs = 0;

EXPORT void ApmStub_SetAllocResult(int result) { g_alloc_result = result; }
EXPORT void ApmStub_SetProcessResult(int result) { g_process_result = result; }
/* Five separate relaxed loads: while other threads are calling, the values need not belong to one
   moment. Nothing resets the counts, so a test compares differences. */
EXPORT void ApmStub_Counts(int* allocs, int* initializes, int* process, int* reverse,
                           int* set_configs) {
  *allocs = __atomic_load_n(&g_allocs, __ATOMIC_RELAXED);
  *initializes = __atomic_load_n(&g_initializes, __ATOMIC_RELAXED);
  *process = __atomic_load_n(&g_process_calls, __ATOMIC_RELAXED);
  *reverse = __atomic_load_n(&g_reverse_calls, __ATOMIC_RELAXED);
  *set_configs = __atomic_load_n(&g_set_configs, __ATOMIC_RELAXED);
}

EXPORT int Apm_Alloc(void** handle) {
  /* A forced failure leaves *handle untouched and does not advance the allocation count. */
  if (g_alloc_result != 0) return g_alloc_result;
  /* Zeroed memory matters: log starts null, which Apm_Initialize tests before calling it. */
  StubApm* s = (StubApm*)calloc(1, sizeof(StubApm));
  if (!s) return -1;
  /* The library's own starting record: everything off, level 1, target 3. */
  static const int32_t defaults[15] = {0, 1, 0, 0, 0, 1, 0, 1, 0, 0, 0, 3, 9, 1, 0};
  memcpy(s->record, defaults, sizeof(defaults));
  s->level = 128;
  __atomic_add_fetch(&g_allocs, 1, __ATOMIC_RELAXED);
  *handle = s;
  return 0;
}
EXPORT int Apm_Free(void** handle) {
  /* free accepts null, and the handle is cleared afterwards, so a second call through the same
     pointer does nothing. */
  free(*handle);
  *handle = NULL;
  return 0;
}
EXPORT int Apm_Initialize(void* handle) {
  StubApm* s = (StubApm*)handle;
  __atomic_add_fetch(&g_initializes, 1, __ATOMIC_RELAXED);
  /* Runs on the caller's thread, and only if a callback was set before this call. 16 is the text's
     length without its terminator. */
  if (s->log) s->log("stub initialised", 16, 2);
  return 0;
}
EXPORT int Apm_GetConfig(void* handle, int32_t* record) {
  /* The caller's buffer must hold 15 values, 60 bytes. */
  memcpy(record, ((StubApm*)handle)->record, sizeof(int32_t) * 15);
  return 0;
}
EXPORT int Apm_SetConfig(void* handle, const int32_t* record) {
  memcpy(((StubApm*)handle)->record, record, sizeof(int32_t) * 15);
  __atomic_add_fetch(&g_set_configs, 1, __ATOMIC_RELAXED);
  return 0;
}
EXPORT int Apm_SetStreamDelayMs(void* handle, int delay) {
  ((StubApm*)handle)->delay = delay;
  return 0;
}
EXPORT int Apm_StreamDelayMs(void* handle) { return ((StubApm*)handle)->delay; }
EXPORT int Apm_SetStreamAnalogLevel(void* handle, int level) {
  ((StubApm*)handle)->level = level;
  return 0;
}
/* One more than the stored level: after setting 100 this returns 101, so a caller that merely
   echoes its own value can be told apart. */
EXPORT int Apm_StreamAnalogLevel(void* handle) { return ((StubApm*)handle)->level + 1; }
EXPORT int Apm_GetNoiseLevel(void* handle, float* level, float* snr) {
  (void)handle;
  *level = 42.5f;
  *snr = 12.25f;
  return 0;
}
EXPORT int Apm_SetLogCallback(void* handle, ApmLogCallback callback, int on) {
  (void)on;
  ((StubApm*)handle)->log = callback;
  return 0;
}
EXPORT int Apm_ProcessReverseStream(void* handle, int rate, size_t channels, int16_t* data) {
  (void)handle;
  (void)rate;
  (void)channels;
  (void)data;
  __atomic_add_fetch(&g_reverse_calls, 1, __ATOMIC_RELAXED);
  return 0;
}
#ifndef APM_STUB_WITHOUT_PROCESS_STREAM
EXPORT int Apm_ProcessStream(void* handle, int rate, size_t channels, int16_t* data) {
  (void)handle;
  /* Samples in 10 ms over all channels: 16000 Hz with 2 channels gives 160 * 2 = 320, which data
     must hold. */
  const size_t n = (size_t)(rate / 100) * channels;
  /* Division rounds toward zero, so -3 becomes -1, where an arithmetic shift would give -2. */
  for (size_t i = 0; i < n; ++i) data[i] = (int16_t)(data[i] / 2);
  __atomic_add_fetch(&g_process_calls, 1, __ATOMIC_RELAXED);
  /* A forced error is returned after the samples were halved and the call counted. */
  return g_process_result;
}
#endif
