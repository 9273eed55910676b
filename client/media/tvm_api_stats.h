/* The media client's C interface, continued: statistics texts and JSON,
 * quality events, recording, delivery and output, play marks, the
 * process-wide playout filter and the media pipeline ("template") functions,
 * which act on a handle's pipeline or, without one, on the process-wide
 * instance. The convention of tvm_api.h holds: arguments (-30002) before the
 * handle (-30012), one log line, a failure other than -30004 as the last
 * error. Text results go into a caller buffer of TVM_STATS_BUFFER bytes. */
#ifndef TVM_API_STATS_H
#define TVM_API_STATS_H

#include <stdbool.h>
#include <stdint.h>

#include "client/media/tvm_api.h"

#ifdef __cplusplus
extern "C" {
#endif

#define TVM_STATS_BUFFER 8192

/* The voice engine's play-mark record. */
typedef struct tagMVC_AUDIO_PLAY_MARK TVM_AUDIO_PLAY_MARK;
/* (cookie, event code, text, length): a quality event. */
typedef void (*PFN_TVMKELVRA)(void *cookie, int code, const char *text, int length);
/* (actor id, samples, bytes, rate, stereo): received audio before playout. */
typedef void (*PFN_TVMPLAYOUT)(const char *actorId, uint8_t *samples, int bytes, int rate, int stereo);

/* The merged video's layout items (tvmitem_t) supplied per picture. */
typedef struct tagMVD_LAYOUT_ITEM tvmitem_t;
typedef int (*PFN_TVMLAYOUT)(uint32_t a, uint32_t b, tvmitem_t *items, int count, int mode);

struct media_instream_ctx_t;
struct media_outstream_ctx_t;
struct media_module_ctx_t;
struct merge_layout_item_t;

int Tvm_GetStatistics(tvm_t handle, const char *id, char *buffer);
int Tvm_GetNetworkStatistics(tvm_t handle, const char *id, char *buffer);
int Tvm_GetConfigStatistics(tvm_t handle, char *buffer);
/* A text of TVM_STATS_BUFFER characters or more: -30111 and an empty buffer. */
int Tvm_GetJsonStats(tvm_t handle, char *buffer);

int Tvm_KelvraRegister(tvm_t handle);
int Tvm_KelvraDeregister(tvm_t handle, int id);
/* The text's length; -30111 when it does not fit length with its terminator. */
int Tvm_GetKelvraData(tvm_t handle, int level, int parts, int id, char *buffer, int length);
int Tvm_KelvraSetCallback(tvm_t handle, void *cookie, PFN_TVMKELVRA callback, int flagA, int flagB);
int Tvm_KelvraSubscribeEvent(tvm_t handle, void *cookie, int code);
int Tvm_KelvraUnsubscribeEvent(tvm_t handle, void *cookie, int code);

/* Delivery through this interface is a recording whose target is a URL. */
int Tvm_StartDelivery(tvm_t handle, const char *url);
int Tvm_StopDelivery(tvm_t handle);
int Tvm_StartRecord(tvm_t handle, const char *url, int audio, int video);
int Tvm_StopRecord(tvm_t handle);
int Tvm_StartMediaOutput(tvm_t handle);
int Tvm_StopMediaOutput(tvm_t handle);
int Tvm_PublishMergedVideo(tvm_t handle, const char *id);

int Tvm_SetAudioPlayMark(tvm_t handle, int on, const TVM_AUDIO_PLAY_MARK *marks, unsigned count);
int Tvm_GetAudioPlayPosition(tvm_t handle, unsigned *position);

/* Device tests, levels, files as camera (tvm_api_device.cpp). */
int Tvm_StartTest(int type, const char *path);
int Tvm_StopTest(int type);
int Tvm_DspGetSpkLevel(void);
int Tvm_DspGetMicLevel(void);
int Tvm_OpenFileAsCamera(const char *path, int a, int b);
int Tvm_CloseFile(const char *path);
void Tvm_SetPlayoutFilter(PFN_TVMPLAYOUT filter);
int Tvm_SetMergeLayout(PFN_TVMLAYOUT callback);

int Tvm_MediaAddActor(tvm_t handle, const char *actorId, bool isSelf, bool isYuv, bool isMerger, bool hasAudio,
                      bool hasVideo);
int Tvm_MediaAddStream(tvm_t handle, int type, const char *url);
int Tvm_MediaGetMediaInfo(tvm_t handle, int streamId, struct media_instream_ctx_t *info);
int Tvm_MediaSetMediaInfo(tvm_t handle, int streamId, const struct media_instream_ctx_t *info);
int Tvm_MediaStartStream(tvm_t handle, int streamId, bool isServer);
int Tvm_MediaStartAllStream(tvm_t handle, bool isServer);
int Tvm_MediaAddProcess(tvm_t handle, int streamIdCount, const int *tracks, int moduleCount,
                        const struct media_module_ctx_t *const *modules);
int Tvm_MediaAddOutput(tvm_t handle, int processIdCount, const int *processIds,
                       const struct media_outstream_ctx_t *output);
int Tvm_MediaDeleteStream(tvm_t handle, int streamId);
int Tvm_MediaDeleteProcess(tvm_t handle, int processId);
int Tvm_MediaStartProcess(tvm_t handle, int processId);
int Tvm_MediaProcessRegisterTrack(tvm_t handle, int processId, int trackId);
int Tvm_MediaProcessDeRegisterTrack(tvm_t handle, int processId, int trackId);
int Tvm_MediaProcessSetLayout(tvm_t handle, int processId, int itemCount, const struct merge_layout_item_t *items);
int Tvm_MediaDeleteOutput(tvm_t handle, int outputId);
int Tvm_MediaStop(tvm_t handle);

#ifdef __cplusplus
}
#endif

#endif
