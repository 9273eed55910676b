// The media of one media client (one room): audio, video and screen codecs
// with their payload numbers and protection switches, the room's network
// limits and FEC levels, the layer tables of the three video quality groups
// and of the screen with their request ladders, the delivery presets of the
// merged video, and a few transport hints. init fills it from the transport
// settings file (the process's table lives in media_profile.cpp), the
// server's profile overwrites parts of it (setProfile, setSrtpKeys), and
// getProfile writes the profile of a join request in short or long keys.
//
// A plain value without a lock: written while its client is configured,
// read by the media paths afterwards. The settings table behind init and
// GetConfigValue is shared by the process and has its own lock.
#pragma once

#include <cstdint>
#include <string>

#include "utils/plon/plon_json.h"

#define PLON_SVC_MAX_SLAYER_NUM 4
// Request bitrates per spatial layer: sub-levels 1 to 15.
#define PLON_SVC_REQ_LEVELS 15

namespace plon {

enum CodecType : int {
    kCodecH264Svc = 1,   // the default encoder
    kCodecAv1 = 2,
    kCodecX264 = 3,      // H264-SVC with the "x264" encoder
    kCodecH265 = 4,
};

enum mediaProfileType : int {
    kVideoProfile = 2,
    kScreenProfile = 3,
};

struct AudioProfileElement {
    std::string codec;
    std::string srtpKey;   // secret: never written nor logged
    uint8_t payload = 116;
    uint8_t fec = 1;
    uint8_t redPayload = 114;
    uint8_t srtp = 0;
    int packetTime = 60;   // ms
    int codecKbps = 16;
    int dtmfPayload = -1;
};

struct VideoProfileElement {
    std::string codec;
    std::string srtpKey;   // secret: never written nor logged
    uint8_t payload = 125;
    uint8_t fec = 1;
    uint8_t fecPayload = 123;
    uint8_t redPayload = 124;
    uint8_t srtp = 0;
    uint8_t screenMode = 0;
    uint8_t primaryPayload = 0;
    int keyPeriod = 0;         // ms
    std::string primaryCodec;  // empty: none
    float primaryRatio = 1.0f;
};

struct tagPLON_SVC_LAYER {
    int width;
    int height;
    float frameRate;
    int bitrate;   // bits/s
};

struct tagPLON_SVC_OPTS {
    uint8_t temporalLayers;   // 1..4
    uint8_t spatialLayers;    // 1..PLON_SVC_MAX_SLAYER_NUM
    int totalBitrate;         // bits/s: the sum of the layers' top request bitrates
    tagPLON_SVC_LAYER layers[PLON_SVC_MAX_SLAYER_NUM];   // lowest first
    uint32_t reqBitrates[PLON_SVC_MAX_SLAYER_NUM][PLON_SVC_REQ_LEVELS];   // bits/s
};

// One preset of the merged video's recording and push.
struct DeliverLayerProfile {
    int width;
    int height;
    float refFrameRate;   // the frame rate the bitrate is meant for
    int bitrate;          // kbps
    int frameRate;
    bool portrait;        // width and height swapped when used
};

class MediaProfile {
public:
    // Layer table entries: three video quality groups, then the screen.
    enum { kLayerTables = 4, kScreenTable = 3, kDeliverPresets = 4, kCustomDeliver = 4 };
    // The result of a screen change the one screen layer cannot take.
    static constexpr int kErrScreenLayers = -30129;

    // The defaults of a missing settings file; init reads the file.
    MediaProfile();

    // Loads the settings file into the process's table (null: plon_config.ini
    // here; create writes a missing one) and builds the defaults. Returns 0.
    int init(const char *settingsPath, bool create);
    // An integer of the process's settings table; -1 (value unchanged) when absent.
    static int GetConfigValue(const char *key, int &value);
    int getNackHighRttThreshold();

    int getAudioProfile(AudioProfileElement &out) const;
    int getVideoProfile(mediaProfileType type, VideoProfileElement &out) const;
    int setVideoProfile(mediaProfileType type, const VideoProfileElement &element);
    tagPLON_SVC_OPTS *getSVCLayersProfile() { return &layers_[videoGroup_]; }
    tagPLON_SVC_OPTS *getScreenSVCLayersProfile() { return &layers_[kScreenTable]; }
    DeliverLayerProfile *getDeliverLayersProfile(bool custom);
    int setDeliverLayerProfileType(int layer, int frameRate, bool portrait);
    // Bitrate 0 derives it from the size and frame rate.
    int setDeliverLayerProfileType_i(int width, int height, int frameRate, int kbps);
    int getVideoLayerProfileType() const { return videoGroup_; }
    int getVideoPreferTemporal() const { return preferTemporal_; }
    int getVideoDefaultSubLvl() const { return defaultSubLevel_; }
    int getStartTmmbr() const { return startTmmbr_; }
    bool getVideoAspect(float &ratio) const;
    int setVideoAspect(bool adaptive, float ratio);
    // A negative level leaves it; the audio level needs the audio FEC switch.
    void setFecLevel(int audio, int video);
    int getAudioFecLevel() const { return audioFecLevel_; }
    int getVideoFecLevel() const { return videoFecLevel_; }
    bool screenProfileChanged(bool clear);
    // The server's screen parameters: 0, or kErrScreenLayers.
    int setScreenParams(const json_o *params);
    int getAudioReqBitrate() const;
    float getCodecRatio(CodecType type, bool, int) const;
    // A request ladder for temporal levels T (1..4; another count gives the
    // ramp from a quarter) and the layer bitrate.
    static void GetReqBrFromTemporalLevel(int temporalLevels, uint32_t bitrate, uint32_t out[PLON_SVC_REQ_LEVELS]);

    // The JSON form (media_profile_json.cpp).
    std::string getProfile(bool shortKeys);
    std::string audioToString(bool shortKeys) const;
    std::string videoToString(int type, bool shortKeys);
    // The server's profile ("aud", "vid", "scr" in short keys). Returns 0.
    int setProfile(const json_o *profile);
    // The server's SRTP key texts by medium. Returns 0.
    int setSrtpKeys(const json_o *keys);

    int mtu() const { return mtu_; }
    void setMtu(int mtu) { mtu_ = mtu; }
    // The bounds of the send and receive bandwidth estimates (maximum or minimum).
    void setSendRecvBwe(bool maximum, int send, int recv)
    {
        (maximum ? maxSendBwe_ : minSendBwe_) = send;
        (maximum ? maxRecvBwe_ : minRecvBwe_) = recv;
    }
    int minSendBwe() const { return minSendBwe_; }
    int minRecvBwe() const { return minRecvBwe_; }
    int maxSendBwe() const { return maxSendBwe_; }
    int maxRecvBwe() const { return maxRecvBwe_; }
    int deliverLayer() const { return deliverLayer_; }
    const tagPLON_SVC_OPTS &layerTable(int entry) const { return layers_[entry]; }
    bool aspectChanged() const { return aspectChanged_; }

private:
    void buildDefaults(bool audioFec, bool videoFec, int group, int videoKeyPeriod, int screenKeyPeriod);
    void fitLayer(tagPLON_SVC_LAYER &layer) const;
    void readVideoSection(const json_o &section, bool screen);

    int mtu_ = 1236;
    int minSendBwe_ = -1;
    int minRecvBwe_ = -1;
    int maxSendBwe_ = -1;
    int maxRecvBwe_ = -1;
    int audioFecLevel_ = 2;
    int videoFecLevel_ = 2;
    std::string version_ = "2.0";
    AudioProfileElement audio_;
    VideoProfileElement video_;
    VideoProfileElement screen_;
    int videoGroup_ = 0;
    int deliverLayer_ = 1;
    tagPLON_SVC_OPTS layers_[kLayerTables];
    DeliverLayerProfile deliver_[kDeliverPresets + 1];
    bool adaptiveAspect_ = false;
    bool aspectChanged_ = false;
    float aspectRatio_ = 16.0f / 9.0f;
    int preferTemporal_ = 2;
    int defaultSubLevel_ = -1;
    bool screenChanged_ = false;
    int startTmmbr_ = -1;
    int presetTemporalLayers_ = 2;
};

} // namespace plon
