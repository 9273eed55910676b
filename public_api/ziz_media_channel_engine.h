// ZizMediaChannelEngine: the one place where the public classes call the
// conference C interface. Each method takes one parameter object (nil: every
// field 0, NO or nil), turns it into the arguments of one or two C calls
// (JSON texts of "Ziz*Key" fields where the C function takes parameters as
// JSON) and answers whether the C call took the request; outcomes come later
// as notifications through the engine. No conference state of its own.
//
// The C entry points are one table (ZizConfCalls): the landed functions, or a
// test's recorder. Log lines go through WexoLog under "ZizMediaChannelEngine";
// console lines (the join JSON with its password and token shown as "***")
// through the table's console entry, stderr by default.
//
// Threads: the caller's; no lock. The cookie counter is atomic; the table is
// set before use.
#pragma once

#include "public_api/wexo_api.h"
#include "public_api/wexo_params.h"
#include "public_api/wexo_result.h"
#include "public_api/ziz_engine.h"

#include <atomic>
#include <cstdint>
#include <string>

namespace wexo::api {

// The conference C functions the bridge calls, with their C signatures.
struct WEXO_API ZizConfCalls {
    int (*confQueryRoom)(unsigned int region, const char *roomId, unsigned long cookie);
    unsigned int (*confJoinRoom)(unsigned int region, const char *roomId, unsigned long cookie,
                                 const char *displayName, int video, const char *parms);
    unsigned int (*confJoin)(const char *uri, unsigned long cookie, const char *password, unsigned int role,
                             const char *parms);
    int (*confLeave)(unsigned int confId);
    int (*confCancelReservation)(unsigned long cookie, long long number);
    int (*confStartSend)(unsigned int confId, unsigned int option);
    int (*confStopSend)(unsigned int confId, unsigned int option);
    int (*confCommand)(unsigned int confId, const char *name, const char *parms);
    int (*confSetVideoCapture)(unsigned int confId, const char *name);
    int (*confSubscribeAudio)(unsigned int confId, int subscribe);
    int (*confSetMicMute)(unsigned int confId, int mute);
    int (*confStartCdn)(unsigned int confId);
    int (*confStopCdn)(unsigned int confId);
    int (*confSetScreenCapture)(unsigned int confId, const char *name);
    int (*confSetScreenUser)(unsigned int confId, const char *uri, const char *parms);
    int (*confSetAdaptiveAspect)(unsigned int confId, int enable, float ratio);
    int (*confSubscribeUserAudio)(unsigned int confId, const char *uri, int subscribe);
    int (*confSetRole)(unsigned int confId, const char *uri, unsigned int mask, unsigned int roles);
    int (*confSetState)(unsigned int confId, const char *uri, unsigned int mask, unsigned int states);
    int (*confKickUser)(unsigned int confId, const char *uri);
    const char *(*confGetStatistics)(unsigned int confId, const char *name, const char *uri);
    int (*confSendText)(unsigned int confId, const char *uri, const char *text);
    int (*confSetProp)(unsigned int confId, const char *name, const char *value);
    int (*sgwDeliSipInviteX)(unsigned long cookie, const char *confNum, const char *password, const char *callee,
                             const char *callerNum, const char *coreNetId, const char *parms);
    const char *(*userFormUri)(int type, const char *id);
    int (*ueDbSetChannelUid)(const char *uid);
    int (*confDbSetStsEnable)(int flag);
    int (*confDbSetMtuSize)(int size);
    void (*console)(const char *line); // the system console (one line, no line feed)

    // The landed functions; the console is stderr.
    static const ZizConfCalls &real();
};

class WEXO_API ZizMediaChannelEngine : public ZizEngineInitCallback {
public:
    static constexpr const char *kTag = "ZizMediaChannelEngine"; // of the log lines
    // Join answers that are refusals, not conference ids (as unsigned 32-bit).
    static constexpr uint32_t kJoinFailed = 0xFFFFFFFFu, kJoinLeaving = 1000, kJoinJoining = 1001;
    static constexpr int kMtuSize = 1236;

    // The shared instance, registered with ZizEngine as an init callback.
    static ZizMediaChannelEngine &shared();

    // A bridge of its own (cookies from 1) over the table given.
    explicit ZizMediaChannelEngine(const ZizConfCalls &calls = ZizConfCalls::real());
    ~ZizMediaChannelEngine() override = default;
    ZizMediaChannelEngine(const ZizMediaChannelEngine &) = delete;
    ZizMediaChannelEngine &operator=(const ZizMediaChannelEngine &) = delete;

    // Replaces the C entry points (a test's recorder; ZizConfCalls::real() puts them back).
    void setCalls(const ZizConfCalls &calls) { calls_ = calls; }
    const ZizConfCalls &calls() const { return calls_; }

    WexoResult queryConf(const WexoConfQueryParam *param);
    // succ NO for the refusals 0xFFFFFFFF, 1000 and 1001 (the answer in `error`),
    // else succ YES with the conference id in longValue.
    WexoResult joinConf(const WexoConfJoinParam *param);
    WexoResult joinConfEx(const WexoConfJoinExParam *param);
    WexoResult leaveConf(const WexoConfLeaveParam *param);
    WexoResult confMedia(const WexoConfMediaParam *param);
    // The member commands, with the fields of the event objects' WexoConfSetRole,
    // WexoConfSetState and WexoConfKick; the member is the user id's URI.
    WexoResult confSetRole(int64_t confId, const WexoText &userId, int32_t maskRole, int32_t role,
                           int32_t maskCustomRole, int32_t customRole);
    WexoResult confSetState(int64_t confId, const WexoText &userId, int32_t maskState, int32_t state,
                            int32_t maskCustomState, int32_t customState);
    WexoResult confKick(int64_t confId, const WexoText &userId);
    // The same from the event objects' value classes (nil: every field 0 or nil).
    template <typename P>
        requires requires(const P &p) { p.maskRole + p.role + p.maskCustomRole + p.customRole; }
    WexoResult confSetRole(const P *param)
    {
        const P nil{};
        const P &p = param ? *param : nil;
        return confSetRole(p.confId, p.userId, p.maskRole, p.role, p.maskCustomRole, p.customRole);
    }
    template <typename P>
        requires requires(const P &p) { p.maskState + p.state + p.maskCustomState + p.customState; }
    WexoResult confSetState(const P *param)
    {
        const P nil{};
        const P &p = param ? *param : nil;
        return confSetState(p.confId, p.userId, p.maskState, p.state, p.maskCustomState, p.customState);
    }
    template <typename P>
        requires requires(const P &p) { p.confId + 0; p.userId; }
    WexoResult confKick(const P *param)
    {
        const P nil{};
        const P &p = param ? *param : nil;
        return confKick(p.confId, p.userId);
    }
    // {"Config","Network","Transport" (texts, when given),"Participants":[{userId:text},...]}.
    WexoResult getConfStatistics(const WexoConfStatisticsParam *param);
    WexoResult sendConfMessage(const WexoConfMessageParam *param);
    WexoResult confInviteSipUser(const WexoConfInviteSipUserParam *param);
    // A name not beginning with "Ziz" becomes "ZizConfCmd<name>" in the parameter too.
    WexoResult confSendCmd(WexoConfCmdParam *param);
    WexoResult confUpdateCustomProperty(const WexoConfCustomPropertyParam *param);
    // The user-name URI of the id, or the id itself when none is formed.
    std::string userIdToUserUri(const std::string &userId) const;
    int genCookie();

    // The client start's hooks: with YES the conference statistics on and the MTU 1236.
    void beforeCliStart(bool statisticsEnabled) override;
    void afterCliStart() override {}

    // The join JSON of a room-mode join, as sent (masked: password and token as "***").
    static std::string joinJson(const WexoConfJoinParam &param, bool masked);
    // The member state and role a join sends.
    static int32_t joinState(const WexoConfJoinParam &param);
    static int32_t joinRole(const WexoConfJoinParam &param) { return param.customRole | 7; }

private:
    // The join object; with `masked`, also `prefix` and the object with its secrets as "***".
    static std::string writeJoin(const WexoConfJoinParam &param, std::string *masked, const char *prefix);
    WexoResult joinAnswer(uint32_t id) const;
    WexoText memberUri(const WexoText &userId) const;
    WexoResult screenShare(const WexoConfMediaParam &p);

    ZizConfCalls calls_;
    std::atomic<int> cookie_{0};
};

} // namespace wexo::api
