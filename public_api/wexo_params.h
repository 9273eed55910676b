// Plain value classes of the channel's requests to the conference bridge, the
// app's channel configuration, two result records of the conference events,
// and the blank test of the engine's argument checks. No behaviour beyond the
// defaults; a nil text is an empty optional.
#pragma once

#include "public_api/wexo_api.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// The OS layer's JSON tree (util/zjson.h inside the library).
typedef struct tagZJSON ZJSON;

namespace wexo::api {

using WexoText = std::optional<std::string>; // a text that may be nil

// The app's configuration of a channel join.
struct WEXO_API WexoChannelConfig {
    bool publishLocalAudio = true;
    bool publishLocalVideo = true;
    bool volumeChangeNotify = false;
    int32_t capacity = 16;
    int32_t heartbeatTime = 20;
    int32_t heartbeatTimeout = 60;
    int32_t frameRate = 24;
    float videoRatio = 1.78f;
    int32_t defaultBitrate = 0;
    int64_t degradationMode = 1;
    int64_t maxResolution = 0; // 0 to 2
    std::string customVideoResolution;
};

struct WEXO_API WexoConfJoinParam {
    WexoText channelId;
    WexoText displayName;
    int32_t regionId = 0;
    int32_t timeout = 10;
    bool video = false;
    bool localAudio = false;
    bool localVideo = false;
    WexoText webCastingUri;
    int32_t capacity = 6;
    WexoText password;
    WexoText token;
    int32_t maxResolution = 0;
    bool smoothMode = false;
    bool joinUriMode = false;
    int64_t degradationMode = 0;
    int32_t heartbeatTime = -1;
    int32_t heartbeatTimeout = -1;
    int32_t customRole = 0;
    int32_t customState = 0;
    int32_t frameRate = 0;
    int32_t maxBitrate = 0;
    WexoText customProperty;
    WexoText resolutionInfo;
    float imageRatio = 0;
    int32_t defaultBitrate = 0;
};

struct WEXO_API WexoConfMediaParam {
    int64_t type = 0; // the media request 0 to 11
    int64_t confId = 0;
    bool on = false;
    WexoText userId;
    WexoText uri;
    WexoText camera; // capture source id
    WexoText recordParam;
    float ratio = 0;
    int32_t screenShareBitrate = 0;
    int32_t screenShareFrameRate = 0;
    int32_t screenShareResolution = 0;
    int32_t pictureWidth = 0;
    int32_t pictureHeight = 0;
    int32_t pictureSize = 0;
    int32_t frameRate = 0;
};

struct WEXO_API WexoConfLeaveParam {
    int64_t type = 0; // 0 leave, 1 cancel a reservation
    int64_t confId = 0;
};

struct WEXO_API WexoConfMessageParam {
    int64_t confId = 0;
    WexoText type;
    WexoText toUserID; // empty or nil: the whole room
    WexoText content;
};

struct WEXO_API WexoConfStatisticsParam {
    int64_t confId = 0;
    std::vector<std::string> partArray; // user ids
};

struct WEXO_API WexoConfQueryParam {
    WexoText channelId;
};

struct WEXO_API WexoConfJoinExParam {
    WexoText confUri;
    WexoText displayName;
    WexoText password;
    int32_t role = 0;
};

struct WEXO_API WexoConfCmdParam {
    int64_t confId = 0;
    WexoText cmdName;
    WexoText cmdParam;
};

struct WEXO_API WexoConfCustomPropertyParam {
    int64_t confId = 0;
    WexoText customProperty;
};

struct WEXO_API WexoConfInviteSipUserParam {
    int64_t channelNumber = 0;
    WexoText userId;
    WexoText password;
    WexoText callerNum;
    WexoText coreNetId;
    WexoText param;
};

struct WEXO_API WexoConfRegion {
    int32_t rid = 0;
    WexoText name;
    WexoText desc;
};

struct WEXO_API WexoConfClientInitResult {
    bool result = false;
};

// The string category IsEmpty: nil, the null object (a JSON null), or a text
// with nothing left once white space and line breaks are trimmed from both
// ends. Any other value (a number, a container) is not empty.
class WEXO_API IsEmpty {
public:
    static bool isEmpty(const char *text);
    static bool isEmpty(std::string_view text);
    static bool isEmpty(const std::string &text);
    static bool isEmpty(const WexoText &text);
    static bool isEmpty(const ZJSON *value);
};

} // namespace wexo::api
