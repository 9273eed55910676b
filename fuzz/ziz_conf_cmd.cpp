// Feeds the conference's command dispatcher names and JSON parameters from outside: the first
// byte picks the dispatcher (Conf or Conf2), the second a known command name or, above the
// table, a name taken from the input up to its first NUL; the rest is the parameter text.
// Replay messages are built and encoded for a conference without replay member; the layout
// builder's result, when there is one, has six values per entry. Nothing may crash or leak.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "fuzz/support/ziz_conf_fuzz.h"
#include "util/zjson.h"
#include "ziz/ziz_conf_cmd.h"
#include "ziz/ziz_conf_core.h"

namespace {
Pirol::ZizConfPtr g_conf;

const char *const kNames[] = {
    "ZizConfCmdStartForward", "ZizConfCmdStopForward", "ZizConfCmdRequestVideo", "ZizConfCmdRequestVideoX",
    "ZizConfCmdChangeTitle", "ZizConfCmdInviteUsers", "ZizConfCmdSetPartpProp", "ZizConfCmdSipSendDtmf",
    "ZizConfCmdSipSessUpdateKey", "Ziz_ConfConfigMediaMerge", "Ziz_ConfConfigMediaMerge_i",
    "Ziz_ConfConfigMediaLayout", "Ziz_ConfConfigMediaMerge_i2", "Ziz_ConfSetMediaMergeMode",
    "Ziz_ConfSetMediaMergeMode_i", "Ziz_ConfStartMediaRecord", "Ziz_ConfStopMediaRecord", "Ziz_ConfStartDelivery",
    "Ziz_ConfStopDelivery", "Ziz_ConfPublishMergedVideo", "Ziz_ConfSendCdStatistics", "Ziz_ConfSendCdSubscribe",
    "ZizConfCmdReplayApplyLayout", "ZizConfCmdReplayStartWebCasting", "ZizConfCmdReplayStopWebCasting",
    "ZizConfCmdReplayStartPushX", "ZizConfCmdReplayStopPushX", "ZizConfCmdReplayStartRecord",
    "ZizConfCmdReplayStopRecord", "ZizConfCmdReplaySetVideoLevel", "ZizConfCmdReplayApplyMode",
    "ZizConfCmdReplayStartPlay", "ZizConfCmdReplayStopPlay",
};
constexpr size_t kCount = sizeof kNames / sizeof kNames[0];

void checkLayout(const std::string &text)
{
    tagZJSON *v = Zjson_Parse(nullptr, text.c_str(), static_cast<uint32_t>(text.size()));
    tagZJSON *msg = Ziz_ConfImplReplayLayoutCmd(v);
    Zjson_Delete(v);
    if (!msg)
        return;
    tagZJSON *layout = Zjson_ObjectGet(msg, "layout");
    if (Zjson_ValueGetType(layout) != ZJSON_ARRAY || Zjson_ArraySize(layout) == 0)
        abort();
    for (uint32_t i = 0, n = Zjson_ArraySize(layout); i < n; ++i)
        if (Zjson_ArraySize(Zjson_ArrayGet(layout, i)) != 6)
            abort();
    Zjson_Delete(msg);
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 2)
        return 0;
    const char *rest = reinterpret_cast<const char *>(data) + 2;
    size_t left = size - 2;
    std::string name;
    if (data[1] < kCount) {
        name = kNames[data[1]];
    } else {
        const void *nul = memchr(rest, 0, left);
        const size_t n = nul ? static_cast<const char *>(nul) - rest : left;
        name.assign(rest, n);
        rest += n < left ? n + 1 : n;
        left -= n < left ? n + 1 : n;
    }
    const std::string text(rest, strnlen(rest, left));
    Ziz_ConfCommandInner(data[0] & 1, g_conf->id(), name.c_str(), text.c_str());
    if (data[0] & 2)
        checkLayout(text);
    return 0;
}

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    g_conf = wexo::fuzz::zizConfSetUp();
    return 0;
}
