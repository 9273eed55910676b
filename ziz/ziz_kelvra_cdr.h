// The call-detail record of one conference: who took part, in which direction media flowed, at
// what bit rate, and for how long audio and each resolution class of video and screen sharing
// were seen. The conference's quality statistics parse every record they append into it
// ("PlonData" is the room client's quality JSON) and upload the whole record so far at each
// process, through the cloud session's log submission; the last upload carries "call_end" true.
//
// Times are wall-clock readings of the OS layer (its epoch slot), so a FakeClock drives them.
//
// Threads: no lock of its own; the owning statistics object's lock covers every call.
#pragma once

#include <cstdint>
#include <map>

#include "Common/Common.h"

struct tagZJSON;

namespace Pirol {

// One user's counters (all 0 when created). Each counter grows by 5 for every parsed record in
// which the user qualifies.
struct UserCallRecord {
    static constexpr int kClasses = 9;
    uint32_t direction = 0; // 1: the local user's own record, 0: a remote user's
    uint32_t bitrate = 0;   // sum of the bit-rate values of the last parsed counters
    uint32_t audio = 0;
    uint32_t video[kClasses] = {};
    uint32_t screen[kClasses] = {};
};

class ZizConfCdr {
public:
    static constexpr int kClasses = UserCallRecord::kClasses;

    // Empty texts, counters 0, the start time now.
    ZizConfCdr();

    // One statistics record's attributes ("Version", "RoomId", "AccountId", "ThroughZuv",
    // "PlonData"); `final` for the conference's last one. 0 when "PlonData" was a JSON object
    // and was counted, 1 otherwise (the header fields and end time are updated all the same).
    int parse(const Common::StrStrMap &attrs, bool final);
    void parseHeadData(const Common::StrStrMap &attrs);
    // The local user from the top-level object, the remote ones from its "recv_actor" array.
    void parseUserData(tagZJSON *json);
    void parseSingleUserData(UserCallRecord &record, tagZJSON *json);
    // The user's record, created with zeros when new; null for a null or empty id.
    UserCallRecord *getUserCallRecord(const char *accountId);

    // The record's compact JSON as a new system string (free with Zos_SysStrFree), or null.
    char *buildLog();
    // Builds the record and hands it to Arc_AcSubmitLog at level 0.
    void upload();

    // The resolution class of a pixel count (width x height), -1 for none.
    static int resolutionClass(int64_t pixels);
    static const char *className(int cls);

    // Read-outs.
    int64_t startTime() const { return _startTime; }
    int64_t endTime() const { return _endTime; }
    bool callEnd() const { return _callEnd != 0; }
    const std::map<Common::String, UserCallRecord> &users() const { return _users; }

private:
    Common::String _appVersion;
    Common::String _callId;
    Common::String _clientId;
    Common::String _relayState;
    int64_t _startTime = 0;
    int64_t _endTime = 0;
    int32_t _callEnd = 0;
    uint32_t _audioTotal = 0;
    uint32_t _videoTotals[kClasses] = {};
    uint32_t _screenTotals[kClasses] = {};
    // By account id, in Common::String order (shorter ids first, equal lengths by bytes).
    std::map<Common::String, UserCallRecord> _users;
};

} // namespace Pirol
