// Notification names and JSON texts into the conference and client event
// objects: the input is the name, a zero byte and the text; a name of one
// byte picks one the objects know (so that most inputs reach a reader).
// Whatever comes in, the object has a type the name allows and at most one
// event set, and the custom-property decoding of any text gives UTF-8 or "".
#include "public_api/wexo_cli_notify.h"
#include "public_api/wexo_conf_notify.h"

#include <stddef.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

#include "fuzz/support/ziz_fuzz.h"
#include "tools/ui_events.h"
#include "zos/zos_mod.h"

namespace {

const char *const kNames[] = {
    "ZizConfQueryOkNotification", "ZizConfQueryDidFailNotification", "ZizCliProvisionOkNotification",
    "ZizCliProvisionDidFailNotification", "ZizConfJoinOkNotification", "ZizConfJoinDidFailNotification",
    "ZizConfJoinedNotification", "ZizConfDidLeaveNotification", "ZizConfLeavedNotification",
    "ZizConfCancelReservationOkNotification", "ZizConfCancelReservationDidFailNotification",
    "ZizConfParticipantChangedNotification", "ZizConfVolumeChangedNotification", "ZizConfErrorNotification",
    "ZizConfPropertyChangedNotfication", "ZizConfDataReceivedNotification", "ZizConfBypassDataReceivedNotification",
    "ZizConfTextReceivedNotification", "ZizSgwDeliInviteOkNotification", "ZizSgwDeliInviteDidFailNotification",
    "ZizConfNetworkStatusChangedNotification", "ZizConfInviteReceivedNotification",
    "ZizConfCancelReceivedNotification", "ZizCliServerLoginOkNotification", "ZizCliServerLoginDidFailNotification",
    "ZizCliServerDidLogoutNotification", "ZizCliServerLogoutedNotification", "ZizCliReconnectingNotification",
    "ZizCliReconnectOkNotification", "ZizUeGetPropertyOkNotification", "ZizUeSendOnlineMessageOkNotification",
    "ZizUeSendOnlineMessageDidFailNotification", "ZizUeOnlineMessageDidReceiveNotification"};
constexpr size_t kConfNames = 23;

bool utf8(const std::string &s)
{
    size_t i = 0;
    while (i < s.size()) {
        const unsigned char c = static_cast<unsigned char>(s[i]);
        const size_t n = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 0;
        if (n == 0 || i + n > s.size())
            return false;
        for (size_t k = 1; k < n; ++k)
            if ((static_cast<unsigned char>(s[i + k]) & 0xC0) != 0x80)
                return false;
        i += n;
    }
    return true;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    // The user-id texts are released on the UI task: its events run after each input.
    Zos_CfgSetUiEvnt(wexo::tools::UiEvents::take);
    wexo::fuzz::zizQuietSetUp();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size > 1 << 16)
        return 0;
    using namespace wexo::api;
    const char *bytes = reinterpret_cast<const char *>(data);
    const void *zero = memchr(bytes, 0, size);
    const size_t nameLen = zero ? static_cast<const char *>(zero) - bytes : size;
    std::string name(bytes, nameLen);
    const std::string text = zero ? std::string(bytes + nameLen + 1, size - nameLen - 1) : std::string();
    size_t known = sizeof kNames / sizeof kNames[0];
    if (name.size() == 1) {
        known = static_cast<unsigned char>(name[0]) % known;
        name = kNames[known];
    } else {
        for (size_t i = 0; i < sizeof kNames / sizeof kNames[0]; ++i)
            if (name == kNames[i])
                known = i;
    }
    const bool isConf = known < kConfNames, isCli = known >= kConfNames && known < sizeof kNames / sizeof kNames[0];

    const WexoConfNotify c = WexoConfNotify::initWithData(name.c_str(), text.c_str());
    const int events = !!c.joinOk + !!c.clientInitResult + !!c.joinFail + !!c.leave + !!c.queryOk + !!c.queryFail +
                       !!c.addParticipant + !!c.removeParticipant + !!c.stop + !!c.participantChanged +
                       !!c.volumeChanged + !!c.errorEvent + !!c.propChange + !!c.messageReceived + !!c.netStatus +
                       !!c.partpNetStatus + !!c.inviteReceived;
    if (isConf != (c.type >= 0) || c.type < -1 || c.type > 19 || events > 1 || (c.type == -1 && events))
        abort();
    if (c.joinOk && (!utf8(*c.joinOk->customProperty) || !c.joinOk->region || !c.joinOk->screenUserId))
        abort();

    const WexoCliNotify l = WexoCliNotify::initWithData(name.c_str(), 3, text.c_str());
    const int cliEvents =
        !!l.loginOk + !!l.loginFail + !!l.didLogout + !!l.logouted + !!l.propertyGetOk + !!l.onlineMessage;
    // The property result is the nickname's only.
    if (l.cookie != 3 || (l.type >= 0 && !isCli) || (isCli && l.type < 0 && name != "ZizUeGetPropertyOkNotification") ||
        cliEvents > 1 || (l.type == -1 && cliEvents))
        abort();

    const std::string decoded = WexoConfNotify::transUserData(text);
    if (!utf8(decoded))
        abort();
    while (ST_ZOS_EVNT *e = wexo::tools::UiEvents::instance().next(std::chrono::steady_clock::now()))
        Zos_ModProcEvnt(e);
    return 0;
}
