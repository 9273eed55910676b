// The room client's one application object: the room and timer tables, the
// callbacks through which the application carries signalling and receives
// notifications, the task "Plon" with its 10-second heartbeat, and the
// routing of every received signalling buffer to its room.
#pragma once

#include <atomic>
#include <cstdarg>
#include <cstdint>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "client/plon.h"
#include "client/plon_room.h"
#include "client/plon_tasks.h"
#include "client/plon_tvm_media.h"
#include "utils/fenra/fenra.h"

namespace plon {

class PlonApp;
// The process's application object (Plon_GetContext makes it); a test may
// put its own in place while no other thread calls in.
extern std::atomic<PlonApp *> _contex;

using PlonRtpSendFn = int32_t (*)(const char *roomId, bool media, const void *data, int32_t length);
using PlonTcpSendFn = int32_t (*)(const char *roomId, const void *data, int32_t length);
using PlonUdpSendFn = int32_t (*)(const char *peer, const void *data, int32_t length, uint8_t flag);
using PlonEventFn = void (*)(int32_t replyFlag, int32_t event, const char *json, int32_t length);

// The room-table key of the room being created: 19 underscores.
extern const char *const _CreatingRoomId;
// Whether the media clients render decoded video ("PlonDisableDecoderRender").
extern std::atomic<bool> Plon_bDisableDecoderRender;
// The actor behind the built-in senders; null when none exists.
extern std::atomic<fenra_t *> _plon_fenra;

// Stops and removes every statistics writer (Terminate).
void cleanAutoTest();

int32_t plon_sendTCP(const char *roomId, const void *data, int32_t length);
int32_t plon_sendUDP(const char *peer, const void *data, int32_t length, uint8_t flag);

// Result codes.
constexpr int32_t kPlonBadArgument = -30002;
constexpr int32_t kPlonNoRoom = -30003;
constexpr int32_t kPlonMediaFailed = -30004;
constexpr int32_t kPlonNoMedia = -30012;
constexpr int32_t kPlonInitFailed = -30101;
constexpr int32_t kPlonInMeeting = -30117;
constexpr int32_t kPlonNoActor = -30118;

class PlonApp {
public:
    PlonApp();
    virtual ~PlonApp();
    PlonApp(const PlonApp &) = delete;
    PlonApp &operator=(const PlonApp &) = delete;

    // The process's object, made on first use.
    static PlonApp &instance();
    // The task and its timers (before Initialize; null: the OS layer's).
    void setTasks(PlonTasks *tasks) { tasks_ = tasks ? tasks : &osTasks(); }

    virtual const char *GetVersion();
    virtual int32_t Initialize(const char *workDir, PlonEventFn onEvent, const char *sdkVersion);
    virtual void Terminate();
    virtual int32_t Config(const char *uri, const char *endpoint, PlonTcpSendFn tcp, PlonUdpSendFn udp,
                           PlonRtpSendFn rtp);
    virtual void OnReceived(int32_t isTcp, const char *roomId, const void *data, int32_t length);
    virtual int32_t RecvRtp(const char *roomId, bool media, const void *data, int32_t length);
    // Null texts count as empty. Refusals and outcomes arrive as events.
    virtual void Join(const char *roomId, const char *password, const char *nick, uint32_t role, uint32_t state,
                      const char *user, const char *options);
    virtual void CreateJoin(const char *title, const char *password, const char *nick, uint32_t role,
                            uint32_t state, int32_t mode, const char *options, const char *user);
    // ms < 0: leave locally; 0: send the leave and go; > 0: wait that long for
    // its reply. An unknown id still gets its event 3.
    virtual void Leave(const char *roomId, int32_t ms);
    // actorIds ends with a null entry.
    virtual void Chats(const char *roomId, const char *text, int32_t inverse, const char *const *actorIds);
    virtual int32_t SubscribeVideos(const char *roomId, const char *const *actorIds, const int32_t *sizes,
                                    const int32_t *rates);
    virtual void UnsubscribeVideos(const char *roomId, const char *const *actorIds);
    // The format and its values make an attribute text ("PlonActorStates:%d,..."),
    // a JSON object whose braces may be left out. A null list means the self actor.
    virtual void SetActors(const char *roomId, int32_t inverse, const char *const *actorIds, const char *format,
                           va_list ap);
    virtual void SetRoom(const char *roomId, const char *format, va_list ap);
    virtual void Kickouts(const char *roomId, int32_t inverse, const char *const *actorIds);
    // The room, with a reference the caller gives back with UnlockRoom, and its media client.
    virtual Room *LockRoom(const char *roomId, tvm_t *media);
    virtual void UnlockRoom(Room *room);

    // Media controls, statistics, quality events, device tests and the media
    // pipeline (client/plon_media.cpp, client/plon_stats.cpp, client/plon_cmd.cpp).
    virtual int32_t OpenFileAsCamera(const char *file);
    virtual int32_t CloseFile(const char *file);
    virtual int32_t ConfigMediaMerge(const char *roomId, int32_t p1, int32_t p2, int32_t p3, bool flag);
    virtual int32_t SetMediaMerge_i(const char *roomId, int32_t p1, int32_t p2, int32_t p3, int32_t p4, int32_t p5,
                                    const char *uri, int32_t p7, int32_t p8, int32_t p9);
    virtual int32_t SetStatsParam(const char *roomId, int32_t a, int32_t b, int32_t c, const char *text);
    virtual int32_t SetMediaMergeMode(const char *roomId, int32_t mode);
    virtual int32_t SetMediaMergeMode_i(const char *roomId, int32_t mode, int32_t index, const char *uri);
    virtual int32_t StartMediaDelivery(const char *roomId, const char *url);
    virtual int32_t StopMediaDelivery(const char *roomId);
    virtual int32_t StartMediaRecord(const char *roomId, const char *file, int32_t audio, int32_t video);
    virtual int32_t StopMediaRecord(const char *roomId);
    virtual int32_t StartMediaOutput(const char *roomId);
    virtual int32_t StopMediaOutput(const char *roomId);
    virtual int32_t MediaRecordEnableSync(const char *roomId, bool enable);
    virtual int32_t SetFileAsMicrophone(const char *roomId, const char *file, bool loop, bool mix, int32_t startMs,
                                        int32_t stopMs);
    virtual int32_t PlayFileToSpeaker(const char *file, int32_t flag);
    virtual int32_t SetAudioPlayMark(const char *roomId, bool enable, const tagPLON_AUDIO_PLAY_MARK *marks,
                                     uint32_t count);
    virtual int32_t GetAudioPlayPosition(const char *roomId, uint32_t *position);
    virtual int32_t SuspendFileAsMicrophone(const char *roomId, bool pause);
    virtual int32_t SetFileAsMicrophoneSpeed(const char *roomId, float speed);
    virtual int32_t SetVideoMergeMode(const char *roomId, int32_t mode);
    virtual int32_t SetVideoCapture(const char *roomId, const char *name, int32_t mode);
    virtual int32_t SetScreenCapture(const char *roomId, const char *name);
    virtual int32_t EnableAdaptiveAspect(const char *roomId, bool enable, float ratio);
    virtual int32_t SetNetworkLimits(int32_t a1, int32_t a2, int32_t a3, int32_t a4, int32_t a5, int32_t a6,
                                     int32_t send);
    virtual int32_t SetMtu(int32_t mtu);
    virtual int32_t SetMinSndRecvBWE(int32_t send, int32_t receive);
    virtual int32_t SetMaxSndRecvBWE(int32_t send, int32_t receive);
    virtual int32_t SetCodecImpl(const char *impl);
    virtual int32_t SetCodecSpeed(const char *speed);
    virtual int32_t SetSendFecRedLevel(int32_t fec, int32_t red);
    virtual int32_t SetVideoProtect(const char *roomId, bool enable);
    virtual int32_t StartTest(int32_t type, const char *file);
    virtual void StopTest(int32_t type);
    virtual int32_t DspSetMicAgc(int32_t mode, int32_t level);
    virtual int32_t DspSetSpkGain(int32_t gain);
    virtual int32_t DspSetSpkScale(int32_t scale);
    virtual int32_t DspSetAecMode(int32_t mode);
    virtual int32_t DspSetHowlSuppMode(int32_t mode);
    virtual int32_t DspGetSpkLevel();
    virtual int32_t DspGetMicLevel();
    virtual int32_t DtmfSend(const char *roomId, int32_t digit, int32_t duration, int32_t flag);
    // Texts in the calling thread's buffer of the kind; never null.
    virtual const char *GetActorStatistics(const char *roomId, const char *actorId);
    virtual const char *GetNetworkStatistics(const char *roomId, const char *actorId);
    virtual const char *GetJsonStats(const char *roomId);
    virtual const char *GetConfigStatistics(const char *roomId);
    virtual int32_t KelvraRegister(const char *roomId);
    virtual int32_t KelvraDeregister(const char *roomId, int32_t id);
    virtual int32_t GetKelvraData(const char *roomId, int32_t level, int32_t parts, int32_t id, char *buffer,
                                  int32_t length);
    virtual int32_t KelvraSetCallback(const char *roomId, void *context, TvmKelvraFn fn, bool flagA, bool flagB);
    virtual int32_t KelvraSubscribeEvent(const char *roomId, void *events, int32_t count);
    virtual int32_t KelvraUnsubscribeEvent(const char *roomId, void *events, int32_t count);
    virtual int32_t MediaAddTemplate(const char *roomId, int32_t streamType, const PlonMediaTrackInfo *tracks,
                                     const PlonMediaTemplateContext *context);
    virtual int32_t MediaDeleteTemplate(const char *roomId, int32_t id);
    virtual int32_t MediaAddStream(const char *roomId, int32_t kind, const char *url, bool yuv, bool merger,
                                   bool audio, bool video);
    virtual int32_t MediaGetMediaInfo(const char *roomId, int32_t streamId, media_instream_ctx_t *info);
    virtual int32_t MediaSetMediaInfo(const char *roomId, int32_t streamId, const media_instream_ctx_t *info);
    virtual int32_t MediaStartStream(const char *roomId, int32_t streamId, bool server);
    virtual int32_t MediaStartAllStream(const char *roomId, bool server);
    virtual int32_t MediaAddProcess(const char *roomId, int32_t trackCount, const int32_t *trackIds,
                                    int32_t moduleCount, const media_module_ctx_t *const *modules);
    virtual int32_t MediaAddOutput(const char *roomId, int32_t idCount, const int32_t *processIds,
                                   const media_outstream_ctx_t *output);
    virtual int32_t MediaDeleteStream(const char *roomId, int32_t streamId);
    virtual int32_t MediaDeleteProcess(const char *roomId, int32_t processId);
    virtual int32_t MediaStartProcess(const char *roomId, int32_t processId);
    virtual int32_t MediaProcessRegisterTrack(const char *roomId, int32_t processId, int32_t trackId);
    virtual int32_t MediaProcessDeRegisterTrack(const char *roomId, int32_t processId, int32_t trackId);
    virtual int32_t MediaProcessSetLayout(const char *roomId, int32_t processId, int32_t itemCount,
                                          const merge_layout_item_t *items);
    virtual int32_t MediaDeleteOutput(const char *roomId, int32_t outputId);
    virtual int32_t MediaStop(const char *roomId);
    // Runs the user's command file of the log folder (the heartbeat's).
    void executeCmdFile(const std::string &user);
    // How long a command waits for its room's request permit (ms).
    void setCmdWait(uint32_t ms) { cmdWaitMs_ = ms; }
    PlonTasks &tasks() { return *tasks_; }

    // A new room in the table under id (or the creating key); the heartbeat
    // starts. Empty when the id is taken.
    RoomRef addRoom(const std::string &id);

    // Services of the rooms.
    RoomRef getRoom(const std::string &id);
    RoomRef lockRoom(const std::string &id);
    // Drops the room under id from the table (only when it is room, if given).
    void logout(const std::string &id, const Room *room = nullptr);
    uint32_t createTimer(Room *room, uint32_t mode, uint32_t type, uint32_t ms);
    void deleteTimer(uint32_t id);
    bool startTimer(uint32_t id, uint32_t ms, uint64_t parm);
    void stopTimer(uint32_t id);
    void sendRequest(int32_t event, Room *room, const std::string &text);
    // On every media packet: the pointer alone, as for RTP (Terminate leaves
    // the rooms, whose senders then drop their packets).
    int32_t sendData(const char *peer, const void *data, int32_t length)
    {
        PlonUdpSendFn fn = udp_.load(std::memory_order_acquire);
        return fn ? fn(peer, data, length, 0) : -1;
    }
    int32_t sendRtp(const char *roomId, bool media, const void *data, int32_t length);
    void onEvent(int32_t replyFlag, int32_t event, const std::string &text);
    // room: the reporting room, whose outcome logs out only itself.
    void onSuccess(int32_t event, const std::string &roomId, const std::string &text, int32_t replyFlag,
                   const Room *room = nullptr);
    void onError(const std::string &roomId, int32_t event, int32_t code, int32_t number, const std::string &reason,
                 int32_t replyFlag, const Room *room = nullptr);
    // Puts a new room under id, where a room still there is logged out; the
    // heartbeat starts.
    RoomRef replaceRoom(const std::string &id);

    // Every live room, so that Terminate can close their request gates at
    // once; a room made after Terminate is born closed.
    void enlist(Room *room);
    void delist(Room *room);
    bool terminated();

    // Transport values the rooms hand to their media clients.
    int32_t mtu() const { return mtu_.load(); }
    void setMtu(int32_t v) { mtu_ = v; }
    void setMinBwe(int32_t snd, int32_t rcv) { minSnd_ = snd, minRcv_ = rcv; }
    void setMaxBwe(int32_t snd, int32_t rcv) { maxSnd_ = snd, maxRcv_ = rcv; }
    void setFecRed(int32_t fec, int32_t red) { fec_ = fec, red_ = red; }
    int32_t minSnd() const { return minSnd_; }
    int32_t minRcv() const { return minRcv_; }
    int32_t maxSnd() const { return maxSnd_; }
    int32_t maxRcv() const { return maxRcv_; }
    int32_t fecLevel() const { return fec_; }
    int32_t redLevel() const { return red_; }
    bool hasRtpSender() const { return rtp_.load() != nullptr; }
    std::string sdkVersion();
    std::string userName();
    size_t roomCount();
    size_t pendingReleases();
    bool heartbeatRunning();

    // Expiries of the task's timers.
    void onTimer(uint32_t id, uint32_t type, uint64_t parm);
    void _onHeartBeat();

private:
    // A refusal of Join or CreateJoin: event 2 with the reply flag.
    void refuseJoin(const std::string &roomId, int32_t code, int32_t number, const char *reason);
    // The offline test: both senders and a user URI.
    bool online();
    std::string userUri();
    void startHeartbeat();
    void on_tcp(const char *roomId, const void *data, int32_t length);
    void on_udp(const char *roomId, const void *data, int32_t length);
    void _onReply(const char *roomId, const plon::json_o &value, uint32_t length);

    PlonTasks *tasks_;
    std::mutex liveLock_;
    std::set<Room *> live_;
    bool terminated_ = false;
    std::atomic<PlonRtpSendFn> rtp_{nullptr};
    fenra::Mutex roomLock_{FENRA_MUTEX_RWLOCK};
    std::vector<RoomRef> pending_;
    std::map<std::string, RoomRef> rooms_;
    fenra::Mutex timerLock_{FENRA_MUTEX_RWLOCK};
    std::map<uint64_t, RoomRef> timers_;
    fenra::Mutex callbackLock_{FENRA_MUTEX_RWLOCK};
    bool workDir_ = false;
    std::string uri_;
    std::string sdkVersion_;
    std::string userName_;
    std::atomic<PlonTcpSendFn> tcp_{nullptr};
    std::atomic<PlonUdpSendFn> udp_{nullptr};
    std::atomic<PlonEventFn> event_{nullptr};
    std::atomic<int32_t> mtu_{-1}, minSnd_{-1}, minRcv_{-1}, maxSnd_{-1}, maxRcv_{-1}, fec_{-1}, red_{-1};
    std::atomic<int32_t> eventCounter_{0};
    std::atomic<bool> task_{false};
    std::atomic<uint32_t> heartTimer_{UINT32_MAX};
    std::atomic<uint32_t> cmdWaitMs_{5000};
    char version_[176] = {0};
    std::once_flag versionOnce_;
};

} // namespace plon
