// The media client of one joined room behind a tvm_t handle: its actors
// (the local one and one per remote participant), its channels (one to the
// media server, or one per peer), its stream manager and media profile. Room
// events make and update actors and channels, the heartbeat drives their
// periodic work, received packets are routed to the channel and then to the
// sender's actor, and the engine's packets leave through the send callbacks,
// the local actor, the channels and SendPacket.
//
// Threads: events and configuration come from the room client's message
// handling, OnHeart from its network thread, OnReceived from the receive
// thread or the receiver stage's, the send callbacks from the engine's send
// threads, SendPacket from the pacing threads. The client has one lock of its
// own, the share lock; everything else goes through the members' locked
// operations and counted references. The send function is cleared without a
// lock: a packet already past the check may still go out. Key-frame jobs run
// on an OS-layer pool task and find their client in a registry of live
// clients, held while the job runs, so a job for a deleted client does nothing.
#pragma once

#include <array>
#include <atomic>
#include <cstdarg>
#include <cstdint>
#include <string>

#include "client/media/actor.h"
#include "client/media/actor_list.h"
#include "client/media/channel_manager.h"
#include "client/media/stream_manager.h"
#include "client/media/tvm_api.h"
#include "utils/fenra/fenra.h"
#include "utils/plon/media_profile.h"

struct tagMVD_LEVEL_ITEM;

// The handle behind tvm_t: an interface with a table of virtual operations only.
struct tvm_handle {
    virtual ~tvm_handle() = default;
    virtual int SetConfig(const std::string &key, va_list args) = 0;
    virtual int GetConfig(const std::string &key, va_list args) = 0;
    virtual int OnReceived(const std::string &fromId, const void *data, int size) = 0;
    virtual int RecvRtp(bool audio, const void *data, int size) = 0;
    virtual int DtmfSend(int digit, int duration, bool inband) = 0;
    virtual int DtmfAddCallback(void *cookie, PFN_TVMDTMF callback) = 0;
    virtual int OnSenderChanged(const std::string &roomId, const std::string &actorId, int index, bool audio,
                                int video, void *context) = 0;
    virtual int OnLeave(const std::string &actorId) = 0;
    virtual int OnHeart() = 0;
    virtual int OnScreenChanged(const std::string &roomId, const std::string &sharerId) = 0;
    virtual int SubscribeVideo(const std::string &id, const unsigned char *request, const std::string &selfId) = 0;
    virtual int SubscribeVideo2(const std::string &id, int width, int height) = 0;
    virtual int SubscribeAudio(const std::string &id, bool on, const std::string &selfId) = 0;
    virtual int VisitAudioVolume(void *cookie, PFN_TVMVISIT visitor) = 0;
    virtual int VisitNetworkStatus(void *cookie, PFN_TVMVISIT visitor) = 0;
    virtual int Release() = 0;
    virtual int SendShareData(const void *data, int length, const std::string &toId) = 0;
    virtual int RecvShareData(void *arg, PFN_TVMSHAREDATA callback) = 0;

    // sendContext: the first argument of every call of send.
    static tvm_handle *Client(const std::string &selfId, void *sendContext, PFN_TVMSEND send, void *room,
                         PFN_TVMRTPHANDOFF rtpHandoff);
    // The keys that need no client; -30126 for any other.
    static int SetEnvironment(const std::string &key, va_list args);
};

namespace tvmc {

// The microphone level 0..100 of the last audio packet sent.
extern std::atomic<int> _iMicVoiceLevel;

class tvm_client_impl : public tvm_handle, public ChannelPacketSink, public ChannelNetworkListener {
public:
    static constexpr int kErrNotAudio = -30001;
    static constexpr int kErrArgument = -30002;
    static constexpr int kErrEngine = -30004;
    static constexpr int kErrNoActor = -30008;
    static constexpr int kErrReleased = -30013;
    static constexpr int kErrSelf = -30106;
    static constexpr int kErrNoLayer = -30107;
    static constexpr int kErrTooLong = -30111;
    static constexpr int kErrNotRtp = -30115;
    static constexpr int kErrRtpRefused = -30116;
    static constexpr int kErrKey = -30126;
    static constexpr int kErrActorRefused = -30127;
    static constexpr int kErrGetKey = -30128;
    // RecvShareData's polling form copies at most this many bytes.
    static constexpr int kShareCopyMax = 1019;
    // "TvmMediaProfile:%s" writes at most this many characters and a 0.
    static constexpr size_t kProfileTextMax = 8191;
    // "TvmVideoSizes:%s" writes at most this many bytes.
    static constexpr size_t kVideoSizesMax = 48;

    // pool: the channels' pacing threads (null: the caller runs the pacers).
    tvm_client_impl(const std::string &selfId, void *sendContext, PFN_TVMSEND send, void *room,
                    PFN_TVMRTPHANDOFF rtpHandoff,
                    plon::ProcessPacingThreadPool *pool = &plon::PaceController::_processors);
    ~tvm_client_impl() override;

    // tvm_handle.
    int SetConfig(const std::string &key, va_list args) override;
    int GetConfig(const std::string &key, va_list args) override;
    int OnReceived(const std::string &fromId, const void *data, int size) override;
    int RecvRtp(bool audio, const void *data, int size) override;
    int DtmfSend(int digit, int duration, bool inband) override;
    int DtmfAddCallback(void *cookie, PFN_TVMDTMF callback) override;
    int OnSenderChanged(const std::string &roomId, const std::string &actorId, int index, bool audio, int video,
                        void *context) override;
    int OnLeave(const std::string &actorId) override;
    int OnHeart() override;
    int OnScreenChanged(const std::string &roomId, const std::string &sharerId) override;
    int SubscribeVideo(const std::string &id, const unsigned char *request, const std::string &selfId) override;
    int SubscribeVideo2(const std::string &id, int width, int height) override;
    int SubscribeAudio(const std::string &id, bool on, const std::string &selfId) override;
    int VisitAudioVolume(void *cookie, PFN_TVMVISIT visitor) override;
    int VisitNetworkStatus(void *cookie, PFN_TVMVISIT visitor) override;
    int Release() override;
    int SendShareData(const void *data, int length, const std::string &toId) override;
    int RecvShareData(void *arg, PFN_TVMSHAREDATA callback) override;

    int UnsubscribeVideo(const std::string &id, const std::string &selfId);

    // Statistics, quality events, recording, delivery and output
    // (tvm_client_stats.cpp); the targets take their own locks.
    static constexpr int kErrNoChannel = -30007;
    static constexpr int kErrKelvraId = -30110;
    int GetStatistics(const std::string &id, std::string &out);
    int GetNetworkStatistics(const std::string &id, std::string &out);
    int GetJsonStats(std::string &out);
    int GetConfigStatistics(std::string &out);
    int KelvraRegister();
    int KelvraDeregister(int id);
    int GetKelvraData(std::string &out, int level, int parts, int id);
    int KelvraSetCallback(void *cookie, PFN_KELVRACLIENTCB callback, bool flagA, bool flagB);
    int KelvraSubscribeEvent(void *cookie, int code);
    int KelvraUnsubscribeEvent(void *cookie, int code);
    int StartDelivery(const std::string &url);
    int StopDelivery();
    int StartRecord(const std::string &url, bool audio, bool video);
    int StopRecord();
    int StartMediaOutput();
    int StopMediaOutput();
    int PublishMergedVideo(const std::string &id);
    int SetRecordBlackFrame(bool on);
    int SetMediaRecordMute(int mute);
    int SetMediaRecordPause(int id, bool on);
    int GetActorAudioVolume(const std::string &id);
    int SetAudioPlayMark(bool on, const struct tagMVC_AUDIO_PLAY_MARK *marks, unsigned count);
    int GetAudioPlayPosition(unsigned *position);
    int SetPlayoutFilter(void *cookie, PFN_PLAYOUTFILTER filter);
    int SetRecordFilter(void *cookie, PFN_RECORDFILTER filter);
    int OpenFileAsCamera2(const std::string &path, int option);
    int CloseFile2(const std::string &path);
    // Watermarks: local, the local actor's video stream; otherwise the
    // stream manager's with stream -1.
    int LoadWatermarkLibraries(bool local, const char *path);
    int SetWatermarkState(bool local, int state);
    int SetTextWatermarkStyle(bool local, const char *font, int fontSize, int fontColor, int backColor, int bold,
                              int italic, int underline, int alignment);
    int SetOneTextWatermarkEvent(bool local, int index, int state, const char *text);
    int SetTimestampWatermark(bool local, int state, const char *font, int fontSize, int colorType,
                              int borderWidth, int posType, int posX, int posY, int ms, int baseTime);
    int SetOnePictureWatermark(bool local, int index, int state, const char *picture, int timeStart, int timeEnd,
                               int posX, int posY);

    // ChannelPacketSink.
    int SendPacket(const std::string &toId, const uint8_t *data, int length, uint8_t kind, void *context) override;
    void OnShareData(const uint8_t *data, int length) override;
    // ChannelNetworkListener.
    void OnUploadNetworkUpdate(const uint8_t *data, uint32_t length) override;
    void OnRttUpdate(int rtt) override;

    // The engine's send callbacks; cookie: the client.
    static int _send_audio(uint32_t stream, void *cookie, const uint8_t *data, int length, int isRtp, uint32_t extra);
    static int _send_video(uint32_t stream, void *cookie, const uint8_t *data, int length, int isRtp, uint32_t extra);
    static int _send_screen(uint32_t stream, void *cookie, const uint8_t *data, int length, int isRtp,
                            uint32_t extra);
    static int _send_audio_nal(uint32_t, void *, const uint8_t *, int, uint32_t, int) { return -1; }
    static int _send_video_nal(uint32_t, void *, const uint8_t *, int, uint32_t, int) { return -1; }
    // The engine's level requests (a video layer per item).
    static int _request_level(void *client, tagMVD_LEVEL_ITEM *items, int count);
    // The video engine's events (key-frame events posted as jobs) and the job.
    static void ProcMvdMessage(ST_MVD_EVNT *event, unsigned long cookie);
    static void PerformMvdMessage(uintptr_t size, ST_MVD_EVNT *event, tvm_client_impl *client);

    // For the tests and the tool.
    ActorList &Actors() { return actors_; }
    ChannelManager &Channels() { return channels_; }
    StreamManager &Streams() { return streams_; }
    plon::MediaProfile &Profile() { return profile_; }
    LocalActor &Local() { return *local_; }
    const std::string &SelfId() const { return selfId_; }
    void *SendContext() const { return sendContext_; }
    bool Released() const { return send_.load() == nullptr; }
    bool RenderDisabled() const { return renderDisabled_.load(); }
    bool PeerToPeer() const { return p2p_.load(); }
    bool AudioDefault() const { return audioDefault_.load(); }
    const std::string &ScreenCaptureName() const { return screenCapture_; }
    int LastRtt() const { return lastRtt_.load(); }
    bool FirstAudioSent() const { return firstAudioSent_.load(); }
    bool FirstVideoSent() const { return firstVideoSent_.load(); }


private:
    // The key tables (tvm_config.cpp).
    int setKey(const std::string &key, va_list args, bool &known);
    int getKey(const std::string &key, va_list args, bool &known);
    int sendMedia(int kind, const uint8_t *data, int length, uint32_t extra);

    void *sendContext_;
    ActorList actors_;
    std::string selfId_;
    std::string screenCapture_;
    plon::MediaProfile profile_;
    ChannelManager channels_;
    StreamManager streams_;
    std::atomic<PFN_TVMSEND> send_;
    fenra::Mutex shareLock_;
    PFN_TVMSHAREDATA shareCallback_ = nullptr;
    void *shareCookie_ = nullptr;
    std::string lastShare_;
    fenra::_SharedPtr<LocalActor> local_;
    std::atomic<bool> renderDisabled_{false};
    std::atomic<bool> p2p_{false};
    fenra::Mutex idLock_;   // the merge and screen ids below
    std::string mergeFocusId_, mergeScreenId_;
    std::string screenRoomId_, screenSharerId_;
    std::atomic<bool> audioDefault_{true};
    std::atomic<bool> firstAudioSent_{false}, firstVideoSent_{false};
    std::atomic<int> lastRtt_{0};
};

} // namespace tvmc

namespace tvmc {
// The key format of a key name ("TvmNetwMtu" gives "TvmNetwMtu:%d"), or null.
const char *configKeyFormat(const std::string &name);
} // namespace tvmc
