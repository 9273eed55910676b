// Notifications built from arbitrary names, texts, numbers and parsed JSON values (the
// server's texts reach them), queued and delivered on the UI task: whatever reaches the app
// parses back, secret members included (their masked diagnostics form is printed too).
#include <stddef.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

#include "util/zjson.h"
#include "ziz/rsd/rsd.h"
#include "zos/zos_cfg.h"
#include "zos/zos_evnt.h"
#include "zos/zos_log.h"
#include "zos/zos_mod.h"
#include "zos/zos_sys.h"

namespace {

// Events wait here between takeUi and the loop at the end of each input, which empties the list so
// nothing carries over to the next one.
std::vector<ST_ZOS_EVNT *> g_ui;

void quiet(void *, uint32_t, const char *, const char *) {}

uint32_t takeUi(ST_ZOS_EVNT *e)
{
    g_ui.push_back(e);
    return 0;
}

int toApp(const char *, unsigned long, const char *text)
{
    if (text) {
        ZJSON *back = Zjson_Parse(nullptr, text, static_cast<uint32_t>(strlen(text)));
        if (!back)
            abort(); // a delivered text must be JSON
        Zjson_Delete(back);
    }
    return 0;
}

// The picker below takes op % 5, so that number must change together with this list.
const char *const kNames[] = {"ZizUePasswordKey", "ZizUeAuthCodeKey", "ZizUeAuthNonceKey", "k", ""};

// The input cut at zero bytes.
std::vector<std::string> pieces(const uint8_t *data, size_t size)
{
    // Starting with one empty piece means p[0] exists even for empty input. Neighbouring zero
    // bytes give empty pieces: a, 0, 0, b becomes "a", "", "b".
    std::vector<std::string> out(1);
    for (size_t i = 0; i < size; ++i) {
        if (data[i] == 0)
            out.emplace_back();
        else
            out.back().push_back(static_cast<char>(data[i]));
    }
    return out;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    Zos_LogSetTestHook(quiet, nullptr);
    Zos_CfgSetLogFileEnable(0);
    Zos_CfgSetLogDisp([](const char *) {});
    Zos_CfgSetPrintDisp([](const char *) {});
    Zos_CfgSetUiEvnt(takeUi);
    if (Zos_SysInit() != 0 || Rsd_Start(nullptr, toApp) != 0)
        abort();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size > 1 << 16)
        return 0;
    std::vector<std::string> p = pieces(data, size);
    ST_RSD_NTFN *n = Rsd_NtfnCreate(p[0].c_str());
    if (!n)
        return 0;
    // After the notification's name, pieces go in pairs of head and value; a last head without a
    // value is dropped.
    for (size_t i = 1; i + 1 < p.size(); i += 2) {
        const std::string &head = p[i];
        const std::string &value = p[i + 1];
        // The head's first byte picks both the call and the kind of name. For 0x83 (131), the high
        // bit selects kNames[131 % 5], entry 1, and 131 % 6 is 5, so the value is added with
        // Rsd_NtfnAddParm.
        const uint8_t op = head.empty() ? 0 : static_cast<uint8_t>(head[0]);
        const std::string name = op & 0x80 ? kNames[op % 5] : head.substr(head.empty() ? 0 : 1);
        switch (op % 6) {
        case 0: Rsd_NtfnAddStr(n, name.c_str(), value.c_str()); break;
        case 1: Rsd_NtfnAddStrX(n, name.c_str(), value.data(), static_cast<uint32_t>(value.size())); break;
        case 2: Rsd_NtfnAddNum(n, name.c_str(), strtoul(value.c_str(), nullptr, 10)); break;
        case 3: Rsd_NtfnAddBool(n, name.c_str(), !value.empty()); break;
        default: {
            ZJSON *v = Zjson_Parse(nullptr, value.data(), static_cast<uint32_t>(value.size()));
            if (!v)
                break;
            // A zero result means the notification now owns the parsed value; on any other result
            // it is still ours and must be deleted here.
            const uint32_t r = op % 6 == 4 ? Rsd_NtfnSetInfo(n, v) : Rsd_NtfnAddParm(n, name.c_str(), v);
            if (r != 0)
                Zjson_Delete(v);
            break;
        }
        }
    }
    // Once this succeeds the notification must not be touched again; on failure it stays with the
    // caller.
    if (Rsd_EnbLeaveNtfnX(n) != 0)
        Rsd_NtfnDelete(n);
    // Handling an event may queue more through takeUi, which could reallocate g_ui during
    // iteration. Each round therefore runs over a swapped-out batch, until no new events appear.
    while (!g_ui.empty()) {
        std::vector<ST_ZOS_EVNT *> run;
        run.swap(g_ui);
        for (ST_ZOS_EVNT *e : run)
            Zos_ModProcEvnt(e);
    }
    return 0;
}
