/* The media framework's quality-event recorder as the engine sees it: one
 * process-wide function pointer with the framework's recording signature.
 * The framework installs it when it starts (tests install a recording
 * double); while it is unset, events are dropped. The engine never links
 * the framework. Any thread may record; installing is an atomic store. */
#ifndef RUVEDOR_QUALITY_EVENT_RECORDER_H_
#define RUVEDOR_QUALITY_EVENT_RECORDER_H_

#include <stdint.h>

#ifdef __cplusplus
namespace ruvedor {
extern "C" {
#endif

/* keys[0] -1: event without value; -2: event with one value.
 * values = {-1, event code, value}. Result: 1 stored, 0 not. */
typedef long (*RuveDorQualityRecordFn)(int32_t keys[], int32_t values[], unsigned long count,
                                       int deduplicate);

/* Installs the recorder (null drops events again). */
void RuveDor_SetQualityRecorder(RuveDorQualityRecordFn fn);
RuveDorQualityRecordFn RuveDor_GetQualityRecorder(void);

/* Records one event through the installed recorder: key -2 with `value`
 * when has_value is non-zero, else key -1. 0 when no recorder is set. */
long RuveDor_RecordQualityEvent(int32_t code, int has_value, int32_t value, int deduplicate);

#ifdef __cplusplus
}  /* extern "C" */
}  /* namespace ruvedor */
#endif

#endif  /* RUVEDOR_QUALITY_EVENT_RECORDER_H_ */
