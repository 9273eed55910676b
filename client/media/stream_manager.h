// The stream manager of one media client (one room): it opens, configures and
// closes the room's voice channels (Mvc_*) and video channels (Mvd_*): the
// local and receive voice channels, the local, receive and screen video
// channels, the merged audio and video channels; it decodes received audio
// through four scored receive slots (or hands it out as filtered RTP), binds
// remote video to its speaker's slot for lip sync, passes DTMF and playout
// filters on, feeds the participants into the engine's media pipeline, and
// fans quality-event subscriptions out to every channel it knows.
//
// The receive video channels, the screen channels and the merged video
// channels of all managers of the process live in three shared tables; a
// remote actor's channel is opened once and held by every manager that asked
// for it, and closed when the last holder releases it (or by term).
//
// Every engine call goes through the table of client/media/mme_api.h.
//
// Threads: the room client's threads and the heartbeat call the operations;
// onAudioReceived runs on the transport's receive thread, ProcMvcMessage and
// the playout filters on the voice engine's threads. The slots have a lock of
// their own, never held across an engine call; the shared tables' locks are
// read-write locks, taken one at a time except where the comments say.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <map>
#include <set>
#include <string>

#include "client/media/mme_api.h"
#include "utils/fenra/fenra.h"
#include "utils/plon/media_profile.h"

// One track of a pipeline stream description: 64 bytes.
struct media_track_ctx_t {
    int32_t kind;          // 1 audio, 0 video
    int32_t trackId;       // filled by the engine
    int32_t options[2];
    int32_t codecId;
    int32_t samplingRate;
    int32_t channels;
    int32_t reserved[9];
};
static_assert(sizeof(media_track_ctx_t) == 64, "pipeline track: 64 bytes");

// A pipeline input stream description.
struct media_instream_ctx_t {
    int32_t type;
    char url[1024];
    int32_t trackCount;
    media_track_ctx_t tracks[8];
};

namespace tvmc {

struct SharedChannelTable;

// The engine send callback of a voice or video channel the manager opens.
typedef int (*PFN_SENDCB)(uint32_t channel, void *engineUser, const uint8_t *data, int length, int isRtp,
                          uint32_t audioLevel);
// The send callback of the merged channels.
typedef int (*PFN_MERGEDSENDCB)(uint32_t channel, void *engineUser, const uint8_t *data, int length,
                                uint32_t attr, int marker);
typedef int (*PFN_LEVELCB)(void *cookie, struct tagMVD_LEVEL_ITEM *items, int count);
typedef int (*PFN_RTPHANDOFF)(void *cookie, bool audio, const void *data, int length);
typedef void (*PFN_PLAYOUTFILTER)(void *cookie, const char *actorId, uint8_t *samples, int lengthBytes,
                                  int samplingRate, int stereo);
typedef void (*PFN_GLOBALPLAYOUTFILTER)(const char *actorId, uint8_t *samples, int lengthBytes, int samplingRate,
                                        int stereo);
typedef void (*PFN_DTMFCB)(void *cookie, const char *actorId, int digit, bool endOfEvent, bool inband);
typedef void (*PFN_KELVRACB)(void *cookie, int eventCode, const char *extra, int extraLength);

// The voice-engine event callback (DTMF, event type 17); cookie: the manager.
void ProcMvcMessage(ST_MVC_EVNT *event, unsigned long cookie);

class StreamManager {
public:
    static constexpr int kErrNoChannel = -1;
    static constexpr int kErrEngine = -30004;
    static constexpr int kErrNoMerged = -30005;
    static constexpr int kErrNoCookie = -30135;
    static constexpr int kErrActorEmpty = -30141;
    static constexpr int kErrNoActor = -30142;
    static constexpr int kErrNoStreamChannel = -30143;
    static constexpr int kErrOpenAudio = -30144;
    static constexpr int kErrNoStream = -30145;
    static constexpr int kErrActorLeft = -30146;
    static constexpr int kSlots = 4;
    // Bytes of the SRTP master key and salt the engine reads from the key text.
    static constexpr int kSrtpKeyBytes = 30;

    struct EventInformInfo {
        PFN_KELVRACB callback = nullptr;
        bool flagA = false;
        bool flagB = false;
        std::set<int32_t> eventCodes;
    };

    struct UserMediaInfo {
        bool isSelf = false;
        bool isYuv = true;
        bool left = false;
        bool isServer = false;
        int32_t streamId = -1;
        bool audioRegistered = false;
        bool hasAudio = false;
        int32_t audioChannel = -1;
        int32_t audioTrack = -1;
        bool videoRegistered = false;
        bool hasVideo = false;
        int32_t videoChannel = -1;
        int32_t videoTrack = -1;
    };

    struct AudioSlot {
        std::string actorId;
        int32_t score = 0;
        uint32_t channel = 0;
        StreamManager *manager = nullptr;
    };

    StreamManager();
    ~StreamManager();
    StreamManager(const StreamManager &) = delete;
    StreamManager &operator=(const StreamManager &) = delete;

    // Life cycle.
    int init(plon::MediaProfile *profile, void *engineUser, void *levelCookie, PFN_LEVELCB levelCallback,
             void *rtpHandoffCookie, PFN_RTPHANDOFF rtpHandoff);
    void MediaFinish() {}
    void fin();
    // Empties the shared tables and closes every channel that was in them.
    static void term();

    // Voice channels.
    uint32_t getAudioChannel(const std::string &actorId, bool local, PFN_SENDCB sendCallback);
    uint32_t createAudioChannel(const std::string &actorId, bool local, PFN_SENDCB sendCallback,
                                bool mediaLockHeld = false);
    void releaseAudioChannel(uint32_t channel);
    int setSpkMute(bool mute);
    int setRxAnr(bool enable, int mode);
    int AudioEnableSend(uint32_t channel, bool enable);
    int AudioEnableFec(int64_t channel, bool enable);
    int DtmfSend(uint32_t channel, int digit, int lengthMs, bool inband);
    static int GetAudioFileType(const std::string &path);

    // Video and screen channels.
    int64_t getVideoChannel(const std::string &actorId, bool local, PFN_SENDCB sendCallback, int sendMode,
                            bool asScreen);
    uint32_t createVideoChannel(const std::string &actorId, bool local, PFN_SENDCB sendCallback, int sendMode,
                                bool asScreen);
    int updateVideoChannel(uint32_t channel, const plon::VideoProfileElement &element, bool local, int sendMode,
                           bool asScreen);
    int updateVideoAsScreen(uint32_t channel, int sendMode, bool asScreen);
    int getTargetBitrate(const char *codecName, const plon::tagPLON_SVC_OPTS &options, ST_MVD_CODEC &codec,
                         bool flag);
    int64_t getScreenChannel(const std::string &actorId, bool local, PFN_SENDCB sendCallback);
    uint32_t getScreenChannel(const std::string &actorId);
    uint32_t createScreenShareChannel(const std::string &actorId, bool local, PFN_SENDCB sendCallback,
                                      void *engineUser);
    void releaseVideoChannel(const std::string &actorId);
    void releaseScreenChannel(const std::string &actorId);
    int VideoEnableSend(uint32_t channel, bool enable);
    int VideoEnableRecv(uint32_t channel, bool enable);
    int VideoInputData(uint32_t channel, const void *data, int length);
    int VideoSendKeyFrame(uint32_t channel);
    int VideoSetEncoderLevel(uint32_t channel, bool keyFrame, uint32_t level);
    int VideoSetFECFixedProtection(uint32_t channel, bool enable, int factor);
    int VideoCaptureSetMode(uint32_t channel, int sendMode);
    int VideoCaptureAttach(uint32_t channel, const char *captureName, int flag);
    int VideoCaptureDetach(uint32_t channel, const char *captureName);
    static void VideoSetEncoderCapacityProbe(int value);

    // Merged channels, placement, record mute and watermarks.
    uint32_t getMergedAudioChannel(PFN_MERGEDSENDCB sendCallback);
    uint32_t createMergedAudioChannel(PFN_MERGEDSENDCB sendCallback);
    int64_t getMergedVideoChannel(int sendMode, int mode, int scsMode, const char *userName, bool allowPerRowOnePic,
                                  int platformModeHeight, PFN_MERGEDSENDCB sendCallback);
    uint32_t createMergedVideoChannel(int sendMode, int mode, int scsMode, const char *userName,
                                      PFN_MERGEDSENDCB sendCallback);
    void releaseMergedAudioChannel(uint32_t channel);
    void releaseMergedVideoChannel(uint32_t channel);
    int SetMergeFocusVideo(const std::string &actorId, int64_t channel);
    int SetMergeScreenVideo(const std::string &actorId, int64_t channel);
    int SetMediaRecordMute(bool mute);
    int LoadWatermarkLibraries(bool own, int64_t channel, const char *dirPath);
    int SetWatermarkState(bool own, int64_t channel, int state);
    int SetTextWatermarkStyle(bool own, int64_t channel, const char *fontFile, int fontSize, int fontColor,
                              int backColor, bool isBold, bool isItalic, bool isUnderline, int alignment);
    int SetOneTextWatermarkEvent(bool own, int64_t channel, int index, int state, const char *textEvent);
    int SetTimestampWatermark(bool own, int64_t channel, int state, const char *fontFile, int fontSize,
                              int colorType, int borderWidth, int posType, int posX, int posY, bool isMs,
                              int baseTime);
    int SetOnePictureWatermark(bool own, int64_t channel, int index, int state, const char *url, int timeStart,
                               int timeEnd, int posX, int posY);

    // Received audio, lip sync, DTMF and statistics.
    // The send callback of the receive slots' channels (the media client's
    // audio send callback); by default their packets are discarded.
    void SetAudioSendCallback(PFN_SENDCB sendCallback) { slotSendCallback_ = sendCallback; }
    static int discardPacket(uint32_t, void *, const uint8_t *, int, int, uint32_t) { return 0; }
    int onAudioReceived(const std::string &actorId, const uint8_t *data, int length);
    int SetPlayoutFilter(void *cookie, PFN_PLAYOUTFILTER filter);
    static void SetGlobalPlayoutFilter(PFN_GLOBALPLAYOUTFILTER filter);
    static void playoutFilter(unsigned long slot, uint32_t channel, int16_t *samples, int lengthBytes,
                              int samplingRate, int stereo);
    static void playoutFilter2(unsigned long manager, uint32_t channel, int16_t *samples, int lengthBytes,
                               int samplingRate, int stereo);
    void SetAudioVideoSync(bool enable);
    int VideoSetSync(const std::string &actorId, uint32_t voiceChannel, bool all);
    void onRecvDtmf(uint32_t channel, int digit, bool endOfEvent, bool inband);
    int DtmfAddCallback(void *cookie, PFN_DTMFCB callback);
    const char *AudioGetRecvStats(const std::string &actorId);
    const char *AudioGetSendStats(uint32_t channel);
    int AudioGetSesstionStats(uint32_t channel, ST_MVC_SESSION_REPORT *report);
    int AudioGetSesstionRecvStats(const std::string &actorId, ST_MVC_SESSION_REPORT *report);
    const char *VideoGetRecvStats(uint32_t channel);
    const char *VideoGetSendStats(uint32_t channel);
    int VideoGetSesstionStats(uint32_t channel, ST_MVD_SESSION_REPORT *report);

    // Media pipeline.
    int MediaAddActor(const std::string &actorId, bool isSelf, bool isYuv, bool isMerger, bool hasAudio,
                      bool hasVideo);
    int MediaAddStream(int type, const char *url);
    int MediaGetMediaInfo(int streamId, media_instream_ctx_t *context);
    int MediaSetMediaInfo(int streamId, const media_instream_ctx_t *context);
    int MediaStartStream(int streamId, bool isServer);
    int MediaStartAllStream(bool isServer);
    int MediaAddProcess(int idCount, const int *trackIds, int moduleCount,
                        const struct media_module_ctx_t *const *modules);
    int MediaAddOutput(int idCount, const int *trackIds, const struct media_outstream_ctx_t *output);
    int MediaDeleteStream(int streamId);
    int MediaStop();
    int MediaDeleteProcess(int processId);
    int MediaStartProcess(int processId);
    int MediaProcessRegisterTrack(int processId, int trackId);
    int MediaProcessDeRegisterTrack(int processId, int trackId);
    int MediaProcessSetLayout(int processId, int itemCount, const struct merge_layout_item_t *items);
    int MediaDeleteOutput(int outputId);
    // Caller holds mediaLock.
    int AddMediaTrack(const std::string &actorId, bool video, int32_t channel);
    int RegisterGeneralProcessObserver(const std::string &actorId, bool merger, bool video);
    void OnActorLeave(const std::string &actorId);
    static int MediaGetGlobalInstanceId() { return -1; }
    static bool MediaIsSelfHelpStream(int) { return false; }
    static int MediaSelfHelpCaptStop() { return 0; }

    // Quality events.
    int KelvraSetCallback(void *cookie, PFN_KELVRACB callback, bool flagA, bool flagB);
    int KelvraSubscribeEvent(void *cookie, int eventCode);
    int KelvraUnsubscribeEvent(void *cookie, int eventCode);
    const char *GetAudioKelvraData(uint32_t channel, int a, int b, int c);
    const char *GetAudioKelvraData(const std::string &actorId, int a, int b, int c);
    const char *GetVideoKelvraData(uint32_t channel, int a, int b, int c);

    // Read by the actors and the tests.
    uint32_t videoSenderId() const { return m_videoSenderId; }
    uint32_t mergedVideoChannel() const { return mergedVideoChannel_; }
    uint32_t mergedAudioChannel();
    uint32_t focusVideoChannel() const { return focusVideoChannel_; }
    uint32_t screenVideoChannel() const { return screenVideoChannel_; }
    // The actor (room) whose video (screen) the merged picture places as focus (screen).
    std::string mergeFocusId() const { return focusActor_; }
    std::string mergeScreenId() const { return screenActor_; }
    bool primaryCodecActive() const { return primaryCodecActive_; }
    std::array<AudioSlot, kSlots> slots();
    bool userMedia(const std::string &actorId, UserMediaInfo &out);
    UserMediaInfo mergerInfo();

    // Process-wide settings (the numbers atomic: managers of several rooms
    // read them, and the codec kind is decided by whichever opens first).
    static std::atomic<int> _iDelay;
    static std::atomic<int> _iMaxSize;
    static char _videoCodecImpl[32];
    static char _videoCodecSpeed[32];
    static std::atomic<int> _videoEncoderFallbackType;
    static std::atomic<int> _videoCodecType;

private:
    struct RtpFilterState {
        bool ssrcKnown = false;
        uint16_t lastSeq = 0;
        int32_t lastTimestamp = 0;
        uint32_t ssrc = 0;
    };
    enum Fanout { kSetCallback, kSubscribe, kUnsubscribe };

    int reportEngineError(const char *operation, int line);
    int pipelineError(int code, const char *format, ...) __attribute__((format(printf, 3, 4)));
    bool srtpKey(const std::string &text, uint8_t key[kSrtpKeyBytes], const char *what);
    void applySubscribers(uint32_t channel, bool voice);
    static int videoProtection(uint32_t channel, const plon::VideoProfileElement &element);
    static void detachAndClose(uint32_t channel);
    uint32_t holdShared(SharedChannelTable &table, const std::string &actorId);
    uint32_t insertShared(SharedChannelTable &table, const std::string &actorId, uint32_t channel);
    void dropVideoCallbacks();
    int fanout(Fanout op, void *cookie, PFN_KELVRACB callback, bool flagA, bool flagB, int code,
               const char *operation);
    int setPlacement(bool screen, const std::string &actorId, int64_t channel);
    void placeOnMerged(uint32_t channel, bool local, bool screen, const std::string &actorId);
    int watermarkResult(int result, const char *operation);
    uint32_t watermarkChannel(bool own, int64_t channel) const;
    int fillVideoCodec(uint32_t channel, const plon::VideoProfileElement &element,
                       const plon::tagPLON_SVC_OPTS &options, bool screen, bool asScreen,
                       int &sendPayload, bool &fetchFailed);
    uint32_t slotChannelOf(const std::string &actorId);
    int registerMergerVideo();
    int registerMergerAudio();
    int registerUserVideo(UserMediaInfo &info);
    int registerUserAudio(const std::string &actorId, UserMediaInfo &info);
    void deregisterUser(UserMediaInfo &info);
    void deregisterMerger();
    int mediaResult(int result, const char *operation);
    int mediaIdResult(int result, const char *operation);

    PFN_SENDCB slotSendCallback_ = discardPacket;
    RtpFilterState rtpFilterState_;
    std::array<AudioSlot, kSlots> audioSlots_;
    fenra_mutex_t *slotLock_;
    bool speakerMuted_ = false;
    bool rxAnrEnabled_ = true;
    int32_t rxAnrMode_ = 2;
    void *managerPlayoutCookie_ = nullptr;
    PFN_PLAYOUTFILTER managerPlayoutFilter_ = nullptr;
    plon::MediaProfile *profile_ = nullptr;
    uint32_t focusVideoChannel_ = 0;
    std::string focusActor_;
    uint32_t screenVideoChannel_ = 0;
    std::string screenActor_;
    void *engineUser_ = nullptr;
    std::string localVideoActor_;
    uint32_t m_videoSenderId = 0;
    PFN_RTPHANDOFF rtpHandoff_ = nullptr;
    void *rtpHandoffCookie_ = nullptr;
    PFN_DTMFCB dtmfCallback_ = nullptr;
    void *dtmfCookie_ = nullptr;
    uint32_t mergedVideoChannel_ = 0;
    uint32_t mergedAudioChannel_ = 0; // under mediaLock_

    PFN_LEVELCB levelCallback_ = nullptr;
    void *levelCookie_ = nullptr;
    bool primaryCodecActive_ = false;
    std::map<void *, EventInformInfo> kelvraSubscribers_;
    fenra_mutex_t *kelvraLock_;
    fenra_mutex_t *mediaLock_;
    std::map<std::string, UserMediaInfo> userMedia_;
    UserMediaInfo mergerInfo_;
    int32_t mediaInstanceId_ = -1;
    bool avSyncOn_ = false;
    fenra_mutex_t *avSyncLock_;
};

} // namespace tvmc
