// What the media framework's files share and do not export: error lines, the
// device status table, the event text builder, the callback lists, the capture
// effect settings and the clocks tests replace.
#pragma once

#include "zez/zez.h"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <shared_mutex>
#include <string>

namespace zez {

// ---- logging ----
// "%s,L%d:%d%s," followed by the detail in double quotes, at error level.
void errorLine(const char *file, int line, int code, const char *detailFmt, ...)
    __attribute__((format(printf, 4, 5)));
#define ZEZ_ERROR_LINE(code, ...) ::zez::errorLine(__FILE__, __LINE__, (code), __VA_ARGS__)

// Call line "%d=%s(...)" already formatted into `text`: info on success,
// error and last error (the positive code) on failure.
void callLine(int result, const char *text);
// Where warnings and errors go besides the callback (stderr unless a test swaps it).
void setLogErrorStream(FILE *f);

// ---- sizes from callers ----
// Picture sides the framework takes: 1 to 16384 each, so that every plane
// size and offset of a picture fits in 32 bits before anything multiplies.
constexpr int kMaxPictureSide = 16384;
inline bool pictureSizeOk(int w, int h)
{
    return w >= 1 && h >= 1 && w <= kMaxPictureSide && h <= kMaxPictureSide;
}

// ---- clocks ----
using NowMsFn = int64_t (*)();
int64_t wallMs();
int64_t monoMs();
// Kelvra's event times (wall clock by default).
void kelvraSetClock(NowMsFn fn);
// Resets every Kelvra store, as a fresh process would have them.
void kelvraResetForTest();
// The media engine's quality events (count 1: keys {-1 or -2}, values
// {-1, code, value}) recorded as number events; installed as the engine's
// recorder while the framework runs.
long kelvraRecordEngineEvent(int32_t keys[], int32_t values[], unsigned long count, int dedup);

// ---- text escaping for event and Kelvra JSON ----
constexpr size_t kMaxIdLength = 511;
// Appends the escaped form of `s` (", \ and control characters escaped; bytes
// that are not UTF-8 written as \u00XX). False when `s` is longer than `max`.
bool appendEscaped(std::string &out, const char *s, size_t max = kMaxIdLength);
// Fixed-buffer variant for real-time threads: writes into buf, NUL-terminated;
// returns the length written or -1 when s is too long or does not fit.
int escapeInto(char *buf, size_t size, const char *s, size_t max = kMaxIdLength);

// ---- device status table ----
struct DeviceStatus {
    std::string file;
    int sourceType = 0;
    int snapWidth = 0;
    int snapHeight = 0;
};
bool OnDeviceStarting(int kind, const char *id, DeviceStatus &status);
bool OnDeviceStopped(int kind, const char *id);
bool IsDeviceStarted(int kind, const char *id);
int IsOnVideoCapture(const char *captureId);
int GetRenderSource(const char *renderId);
int StubDrwSnapshot(const char *renderId, int width, int height, const char *file);
void statusResetForTest();

// ---- events ----
ZezEventListener audioListener();
ZezEventListener videoListener();
// Sends a ready JSON text to the audio or video listener; false when none is set.
bool sendAudioEvent(int code, const char *json, int *result = nullptr);
bool sendVideoEvent(int code, const char *json, int *result = nullptr);
// Event texts the pipelines build (ids escaped; -10001 for an id over 511 characters).
int sendCaptureDidStart(const char *id, int face, int width, int height, int angle);
int sendRenderRequestAdd(const char *id, int sourceType, int width, int height);
int sendSnapshotDone(const char *file, int width, int height);
int sendCaptureStatus(const char *id, int exposure, int brightness, int backlight);
int sendAudioDidStart(int code, const char *key, const char *id, int rate, int channels);
int sendAudioVolume(int code, const char *key, const char *id, int rate, int channels, int level, int avg);

// ---- snapshots (zez_image.cpp) ----
// Writes the picture as a JPEG of the requested size, then sends event 34.
int WriteJpgFile(const unsigned char *i420, int width, int height, int snapWidth, int snapHeight,
                 const char *path, int rotation);

// ---- capture effects (zez_effect.cpp) ----
extern std::atomic<int> g_videoCaptureEffectType;
void setVideoCaptureEffectJson(const char *json);
void runCaptureEffects(const char *id, int face, int width, int height, unsigned char *picture);
bool isScreenId(const char *id);
void effectsResetForTest();

// ---- video pipeline (zez_video.cpp) ----
int screenOrientation();
bool hasIdPrefix(const char *id, const char *prefix);
void videoResetForTest();

// ---- audio pipeline (zez_audio.cpp) ----
void audioResetForTest();

// The framework's audio entry points as the engine's audio device calls them
// (installed while the framework runs).
const void *engineAudioApi();
// The engine's video table (ruvedor::ZezVideoApi).
const void *engineVideoApi();

// ---- codec registry ----
void codecResetForTest();

// ---- quality events ----
// Records a quality event of the facade (enabled, not deduplicated).
inline void recordEvent(int code, bool hasValue = false, int value = 0)
{
    Zez_KelvraRecordEvent(1, hasValue ? 1 : 0, code, value, 0);
}

} // namespace zez
