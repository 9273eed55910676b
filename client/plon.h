/* The room client's C interface, for the conference core in the same
 * library (these names are not exported from libwexo.so).
 *
 * Every function but Plon_GetContext reaches the one application object
 * through Plon_GetContext, which makes it on first use, and runs on the
 * caller's thread under the object's own locks. Results: 0 or more is
 * success, negative values are the room client's codes (-30002 bad argument,
 * -30003 no such room, -30004 a media engine call failed, ...). Checked
 * functions log "<result>=<name>(<arguments>)" under "PLON" (level 1 when
 * negative, else 8) and record a negative result other than -30004 as the
 * calling thread's last error, code text "<code>B06."; logged ones log
 * "<name>(<arguments>)" before the call. Texts are NUL-terminated UTF-8, null
 * counting as empty; actor lists end with a null entry. */
#ifndef WEXO_CLIENT_PLON_H
#define WEXO_CLIENT_PLON_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct tvm_handle *tvm_t;

/* (room id, or null while the room is being created; data; length): a
 * negative result means the request was not sent. */
typedef int32_t (*PlonTcpSendCallback)(const char *roomId, const void *data, int32_t length);
/* (peer address, data, length, flag 0). */
typedef int32_t (*PlonUdpSendCallback)(const char *peer, const void *data, int32_t length, uint8_t flag);
/* (reply flag: 1 for the outcome of one's own request, 0 for news; event;
 * JSON text, also NUL-terminated; its length). */
typedef void (*PlonEventCallback)(int32_t replyFlag, int32_t event, const char *json, int32_t length);

/* Plain. */
void *Plon_GetContext(void);
const char *Plon_GetVersion(void);
int32_t Plon_OnReceived(int32_t isTcp, const char *roomId, const void *data, int32_t length);
int32_t Plon_Chats(const char *roomId, const char *text, int32_t inverse, const char **actorIds);
int32_t Plon_Tell(const char *roomId, const char *text, const char *actorId);
/* Clamps the size level to 0..3 and the frame-rate level to 0..14. */
int32_t Plon_SubscribeVideo(const char *roomId, const char *actorId, int32_t size, int32_t rate);

/* Checked. */
int32_t Plon_Initialize(const char *workDir, PlonEventCallback onEvent, const char *sdkVersion);
int32_t Plon_Config(const char *uri, const char *endpoint, PlonTcpSendCallback tcp, PlonUdpSendCallback udp);
int32_t Plon_SubscribeVideos(const char *roomId, const char **actorIds, const int32_t *sizes, const int32_t *rates);

/* Logged; those without a result of their own return 0. */
int32_t Plon_Terminate(void);
/* Plon_Join4 with empty options, logged under that name. */
int32_t Plon_Join3(const char *roomId, const char *password, const char *nick, int32_t role, int32_t state,
                   const char *user);
int32_t Plon_Join4(const char *roomId, const char *password, const char *nick, int32_t role, int32_t state,
                   const char *user, const char *options);
/* ms < 0: leave locally; 0: send the leave and go; > 0: wait for its reply. */
int32_t Plon_Leave(const char *roomId, int32_t ms);
/* A counted reference on the room, which keeps it and its media client
 * (*media, may be null) alive past its logout until Plon_UnlockRoom; null
 * when there is no such room. */
void *Plon_LockRoom(const char *roomId, tvm_t *media);
int32_t Plon_UnlockRoom(void *room);

/* Control requests; outcomes arrive as events. Attribute formats make a JSON
 * object whose braces may be left out ("PlonActorStates:%d,..."); a null
 * actor list addresses the own actor. */
int32_t Plon_SetActors(const char *roomId, int32_t inverse, const char **actorIds, const char *format, ...)
    __attribute__((format(printf, 4, 5)));
int32_t Plon_SetActor(const char *roomId, const char *actorId, const char *format, ...)
    __attribute__((format(printf, 3, 4)));
int32_t Plon_SetRoom(const char *roomId, const char *format, ...) __attribute__((format(printf, 2, 3)));
int32_t Plon_Kickouts(const char *roomId, int32_t inverse, const char **actorIds);
int32_t Plon_UnsubscribeVideos(const char *roomId, const char **actorIds);
int32_t Plon_UnsubscribeVideo(const char *roomId, const char *actorId);
int32_t Plon_StartVideo(const char *roomId);
int32_t Plon_StopVideo(const char *roomId);
int32_t Plon_StartAudio(const char *roomId);
int32_t Plon_StopAudio(const char *roomId);
int32_t Plon_ShowVideo(const char *roomId, const char *actorId);
int32_t Plon_HideVideo(const char *roomId, const char *actorId);
int32_t Plon_UnmuteAudio(const char *roomId, const char *actorId);
int32_t Plon_MuteAudio(const char *roomId, const char *actorId);
int32_t Plon_SetPresenter(const char *roomId, const char *actorId);
int32_t Plon_Demise(const char *roomId, const char *actorId);
int32_t Plon_SetRoomTitle(const char *roomId, const char *title);
int32_t Plon_SetRoomData(const char *roomId, const char *data);
int32_t Plon_SetRoomScreen(const char *roomId, const char *actorId);
int32_t Plon_SetRoomScreen2(const char *roomId, const char *actorId, const char *screenParam);

#ifdef __cplusplus
}
#endif

#endif
