/* The media client's C interface: one tvm_t handle per joined room, made by
 * Tvm_Client2 and freed by Tvm_Delete, driven by the room client's events,
 * packets and heartbeat. Every function that takes a handle checks its
 * arguments (-30002) before the handle (-30012), calls the handle's operation
 * and writes one log line: the result, the name and the arguments, then the
 * elapsed milliseconds (no success line for the per-packet, per-tick and
 * per-poll functions). A failure other than -30004 becomes the calling
 * thread's last error ("<code>B06."); -30004 keeps the lower layer's.
 *
 * Threads: the wrappers keep no state and take no lock; the life-cycle calls
 * come from the room client's message handling, Tvm_OnHeart from its network
 * thread, Tvm_OnReceived from the receive thread. Tvm_Delete may run while
 * packets flow: queued packets of the handle are dropped first and a pending
 * key-frame job for it does nothing. These names stay inside the library. */
#ifndef TVM_API_H
#define TVM_API_H

#include <stdarg.h>
#include <stdbool.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* The handle (the room client's public header names it the same way). */
typedef struct tvm_handle *tvm_t;

/* (room, toId, data, length, kind, context): the room's datagram sender. */
typedef int (*PFN_TVMSEND)(void *room, const char *toId, const void *data, int length, unsigned char kind,
                           void *context);
/* (room, audio, data, length): application RTP handed out (may be null). */
typedef int (*PFN_TVMRTPHANDOFF)(void *room, bool audio, const void *data, int length);
/* (cookie, data, length): share data received. */
typedef void (*PFN_TVMSHAREDATA)(void *cookie, const void *data, int length);
/* (cookie, actorId, digit, endOfEvent, inband). */
typedef void (*PFN_TVMDTMF)(void *cookie, const char *actorId, int digit, bool endOfEvent, bool inband);
/* (cookie, actorId, value). */
typedef void (*PFN_TVMVISIT)(void *cookie, const char *actorId, int value);

const char *Tvm_GetVersion(void);
int Tvm_Initialize2(const char *dir, int manage);
void Tvm_Finalize2(int manage);

tvm_t Tvm_Client(const char *selfId, void *room, PFN_TVMSEND send);
tvm_t Tvm_Client2(const char *selfId, void *room, PFN_TVMSEND send, PFN_TVMRTPHANDOFF rtpHandoff);
int Tvm_Release(tvm_t handle);
void Tvm_Delete(tvm_t handle);

int Tvm_OnReceived(tvm_t handle, const char *fromId, const void *data, int size);
int Tvm_SetNetworkLimits(int a1, int a2, int a3, int a4, int a5, int a6, int send);

int Tvm_OnSenderChanged(tvm_t handle, const char *roomId, const char *actorId, int index, int audio, int video,
                        void *context);
int Tvm_OnLeave(tvm_t handle, const char *actorId);
int Tvm_OnHeart(tvm_t handle);
int Tvm_OnScreenChanged(tvm_t handle, const char *roomId, const char *sharerId);

int Tvm_RecvRtp(tvm_t handle, int audio, const void *data, int size);
int Tvm_SendShareData(tvm_t handle, const void *data, int size, const char *toId);
int Tvm_RecvShareData(tvm_t handle, void *cookie, PFN_TVMSHAREDATA callback);

int Tvm_SubscribeVideo(tvm_t handle, const char *id, const unsigned char *request, const char *selfId);
int Tvm_SubscribeVideo2(tvm_t handle, const char *id, int width, int height);
int Tvm_SubscribeAudio(tvm_t handle, const char *id, int on, const char *selfId);

/* A printf-style key ("TvmNetwMtu:%d") and its values; a null handle sets a
 * process-wide environment key. */
int Tvm_SetConfig(tvm_t handle, const char *key, ...);
int Tvm_SetConfigV(tvm_t handle, const char *key, va_list args);
/* Values into the caller's storage; a null handle answers 0 and does nothing. */
int Tvm_GetConfig(tvm_t handle, const char *key, ...);
int Tvm_GetConfigV(tvm_t handle, const char *key, va_list args);

int Tvm_DtmfSend(tvm_t handle, int digit, int duration, int inband);
int Tvm_DtmfAddCallback(tvm_t handle, void *cookie, PFN_TVMDTMF callback);
int Tvm_VisitAudioVolume(tvm_t handle, void *cookie, PFN_TVMVISIT visitor);
int Tvm_VisitNetworkStatus(tvm_t handle, void *cookie, PFN_TVMVISIT visitor);

#ifdef __cplusplus
}
#endif

#endif
