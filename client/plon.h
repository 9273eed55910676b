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

/* Media controls, statistics, quality events, device tests and the media
 * pipeline (client/plon_media.cpp, client/plon_stats.cpp, client/plon_cmd.cpp).
 * Room-id rules: a null or unknown room id gives -30003 unless a comment
 * says otherwise; the pipeline functions refuse a null or empty id (-30002). */
struct media_instream_ctx_t;
struct media_outstream_ctx_t;
struct media_module_ctx_t;
struct merge_layout_item_t;
typedef struct tagPLON_AUDIO_PLAY_MARK PLON_AUDIO_PLAY_MARK;

/* Two track entries, in order. */
typedef struct {
    struct {
        int32_t iTrackId;
        int32_t iFlag;
        int32_t iValue;
    } astTracks[2];
} PlonMediaTrackInfo;

/* Kind 0 to 5, values A to D, mode 1 or 2, value E, and the output's URL or
 * file. */
typedef struct {
    int32_t iKind;
    int32_t iValueA;
    int32_t iValueB;
    int32_t iValueC;
    int32_t iValueD;
    int32_t iMode;
    int32_t iValueE;
    const char *pcTarget;
} PlonMediaTemplateContext;

/* (context, event, JSON text, its length). */
typedef void (*PlonKelvraCallback)(void *context, int32_t event, const char *json, int32_t length);

/* Checked. */
int32_t Plon_ConfigMediaMerge2(const char *roomId, int32_t p1, int32_t p2, int32_t p3, int32_t flag);
int32_t Plon_SetMediaMergeMode(const char *roomId, int32_t mode);
int32_t Plon_SetMediaMerge_i2(const char *roomId, int32_t p1, int32_t p2, int32_t p3, int32_t p4, int32_t p5,
                              const char *uri, int32_t p7);
int32_t Plon_SetStatsParam(const char *roomId, int32_t a, int32_t b, int32_t c);
int32_t Plon_SetMediaMergeMode_i(const char *roomId, int32_t mode, int32_t index, const char *uri);
int32_t Plon_StartMediaDelivery(const char *roomId, const char *url);
int32_t Plon_StopMediaDelivery(const char *roomId);
int32_t Plon_StartMediaRecord(const char *roomId, const char *file, int32_t audio, int32_t video);
int32_t Plon_StopMediaRecord(const char *roomId);
int32_t Plon_SetVideoMergeMode(const char *roomId, int32_t mode);
int32_t Plon_SetVideoCapture(const char *roomId, const char *name, int32_t mode);
/* A null or empty room id sets the file for the whole process; an empty file stops it. */
int32_t Plon_SetFileAsMicrophone(const char *roomId, const char *file, int32_t loop, int32_t mix);
int32_t Plon_SetScreenCapture(const char *roomId, const char *name);
int32_t Plon_EnableAdaptiveAspect(const char *roomId, int32_t enable, float ratio);
int32_t Plon_MediaRecordEnableSync(const char *roomId, int32_t enable);
/* Stored for the rooms that join afterwards. */
int32_t Plon_SetMtu(int32_t mtu);
int32_t Plon_SetMinSndRecvBWE(int32_t send, int32_t receive);
int32_t Plon_OpenFileAsCamera(const char *file);
/* Type 1 the microphone loop, 2 the speaker test (file), 3 nothing; others -30002. */
int32_t Plon_StartTest(int32_t type, const char *file);
int32_t Plon_DspSetMicAgc(int32_t mode, int32_t level);
int32_t Plon_DspSetSpkGain(int32_t gain);
int32_t Plon_DspSetSpkScale(int32_t scale);
int32_t Plon_DspSetAecMode(int32_t mode);
int32_t Plon_DspGetSpkLevel(void);
int32_t Plon_DspGetMicLevel(void);
int32_t Plon_KelvraRegister(const char *roomId);
int32_t Plon_KelvraDeregister(const char *roomId, int32_t id);

/* Logged. */
int32_t Plon_StopTest(int32_t type);
int32_t Plon_SetNetworkLimits(int32_t a1, int32_t a2, int32_t a3, int32_t a4, int32_t a5, int32_t a6, int32_t send);
/* A null or empty file reports the error notification "invalid param" first. */
int32_t Plon_CloseFile(const char *file);

/* Checked as well. */
int32_t Plon_StartMediaOutput(const char *roomId);
int32_t Plon_StopMediaOutput(const char *roomId);
int32_t Plon_SetMaxSndRecvBWE(int32_t send, int32_t receive);
int32_t Plon_SetSendFecRedLevel(int32_t fec, int32_t red);
int32_t Plon_SetVideoProtect(const char *roomId, int32_t enable);
int32_t Plon_SuspendFileAsMicrophone(const char *roomId, int32_t pause);
int32_t Plon_SetFileAsMicrophoneSpeed(const char *roomId, float speed);
int32_t Plon_PlayFileToSpeaker(const char *file, int32_t flag);
int32_t Plon_SetAudioPlayMark(const char *roomId, int32_t enable, const PLON_AUDIO_PLAY_MARK *marks, uint32_t count);
int32_t Plon_GetAudioPlayPosition(const char *roomId, uint32_t *position);
int32_t Plon_SetCodecImpl(const char *impl);
int32_t Plon_SetCodecSpeed(const char *speed);
int32_t Plon_DspSetHowlSuppMode(int32_t mode);
int32_t Plon_DtmfSend(const char *roomId, int32_t digit, int32_t duration, int32_t flag);
int32_t Plon_KelvraSetCallback(const char *roomId, void *context, PlonKelvraCallback callback, int32_t flagA,
                               int32_t flagB);
int32_t Plon_KelvraSubscribeEvent(const char *roomId, void *events, int32_t count);
int32_t Plon_KelvraUnsubscribeEvent(const char *roomId, void *events, int32_t count);

/* Plain. Statistics texts: never null, empty on failure (the calling thread's last
 * error then says why); each stays valid until the calling thread's next
 * call of the same kind. */
const char *Plon_GetActorStatistics(const char *roomId, const char *actorId);
const char *Plon_GetNetworkStatistics(const char *roomId, const char *actorId);
const char *Plon_GetJsonStats(const char *roomId);
const char *Plon_GetConfigStatistics(const char *roomId);
int32_t Plon_GetKelvraData(const char *roomId, int32_t level, int32_t parts, int32_t id, char *buffer, int32_t length);
/* Writes the room's statistics (network statistics of the first key, then
 * each key's actor statistics) into <log folder>/<file> every period ms
 * (above 100); keys are actor ids separated by commas. 0, or -1 (a second
 * start stops the writer). The file name holds no '/' and no "..". */
int32_t Plon_StartStatistics(const char *roomId, const char *file, int32_t periodMs, const char *keys);
void Plon_StopStatistics(const char *roomId);

/* The media pipeline (checked). Templates: an id of 1 to 9999, or a negative code
 * (-1 without the room, -21999 bad argument or no free id, -21980 bad mode,
 * -21979 stream type not allowed for the kind, -21996 unknown kind). */
int32_t Plon_MediaAddTemplate(const char *roomId, int32_t streamType, const PlonMediaTrackInfo *tracks,
                              const PlonMediaTemplateContext *context);
int32_t Plon_MediaDeleteTemplate(const char *roomId, int32_t id);
int32_t Plon_MediaAddStream(const char *roomId, int32_t kind, const char *url, int32_t yuv, int32_t merger,
                            int32_t audio, int32_t video);
int32_t Plon_MediaGetMediaInfo(const char *roomId, int32_t streamId, struct media_instream_ctx_t *info);
int32_t Plon_MediaSetMediaInfo(const char *roomId, int32_t streamId, const struct media_instream_ctx_t *info);
int32_t Plon_MediaStartStream(const char *roomId, int32_t streamId, int32_t server);
int32_t Plon_MediaStartAllStream(const char *roomId, int32_t server);
int32_t Plon_MediaAddProcess(const char *roomId, int32_t trackCount, const int32_t *trackIds, int32_t moduleCount,
                             const struct media_module_ctx_t *const *modules);
int32_t Plon_MediaAddOutput(const char *roomId, int32_t idCount, const int32_t *processIds,
                            const struct media_outstream_ctx_t *output);
int32_t Plon_MediaDeleteStream(const char *roomId, int32_t streamId);
int32_t Plon_MediaDeleteProcess(const char *roomId, int32_t processId);
int32_t Plon_MediaStartProcess(const char *roomId, int32_t processId);
int32_t Plon_MediaProcessRegisterTrack(const char *roomId, int32_t processId, int32_t trackId);
int32_t Plon_MediaProcessDeRegisterTrack(const char *roomId, int32_t processId, int32_t trackId);
int32_t Plon_MediaProcessSetLayout(const char *roomId, int32_t processId, int32_t itemCount,
                                   const struct merge_layout_item_t *items);
int32_t Plon_MediaDeleteOutput(const char *roomId, int32_t outputId);
int32_t Plon_MediaStop(const char *roomId);

#ifdef __cplusplus
}
#endif

#endif
