// The module registry and its walkers for the client life cycle.
#include <string.h>

#include "ziz/ue/ziz_ue.h"
#include "ziz/ziz_acv.h"
#include "ziz/ziz_alilog.h"
#include "ziz/ziz_diag.h"
#include "ziz/ziz_kelvra_prv.h"
#include "ziz/ziz_conf.h"
#include "ziz/ziz_conf_impl.h"
#include "ziz/ziz_sgw.h"
#include "ziz/ziz_sgw_impl.h"
#include "ziz/ziz_env.h"
#include "ziz/ziz_log.h"

ST_ZIZ_MOD m_astZizCliModTbl[ZIZ_MOD_MAX];

namespace {

// The client's feature modules in the order the life cycle runs them: the log
// archive "ZIZ_ACV", the quality statistics "ZIZ_KELVRA", the account "ZIZ_UE",
// the conference "ZIZ_CONF", the cloud log "ZIZ_ALILOG", the diagnostics
// "ZIZ_DIAG" and the SIP gateway "ZIZ_SGW". Each takes its row here, in that
// order, when it is built; one registration function keeps the order out of
// the static initialisers' hands.
const ST_ZIZ_MOD kFeatureMods[] = {
    {"ZIZ_ACV", nullptr, nullptr, Ziz_AcvModStart, Ziz_AcvModStop},
    {"ZIZ_KELVRA", nullptr, nullptr, Ziz_KelvraModStart, Ziz_KelvraModStop},
    {"ZIZ_UE", nullptr, nullptr, Ziz_UeModStart, Ziz_UeModStop},
    {"ZIZ_CONF", Ziz_ConfModOpen, Ziz_ConfModClose, Ziz_ConfModStart, Ziz_ConfModStop},
    {"ZIZ_ALILOG", nullptr, nullptr, Ziz_AliLogModStart, Ziz_AliLogModStop},
    {"ZIZ_DIAG", nullptr, nullptr, Ziz_DiagInit, Ziz_DiagDestroy},
    {"ZIZ_SGW", nullptr, nullptr, Ziz_SgwModStart, Ziz_SgwModStop},
};

struct RegisterAtLoad {
    RegisterAtLoad() { Ziz_CliSysRegMods(); }
} g_registerAtLoad;

int modCount()
{
    int n = 0;
    while (n < ZIZ_MOD_MAX && m_astZizCliModTbl[n].acName[0])
        ++n;
    return n;
}

// Undoes modules last..0 with close (or stop).
void undo(int last, bool open)
{
    for (int i = last; i >= 0; --i) {
        PFN_ZIZMODCB cb = open ? m_astZizCliModTbl[i].pfnClose : m_astZizCliModTbl[i].pfnStop;
        if (cb)
            cb();
    }
}

uint32_t runForward(bool open)
{
    const int n = modCount();
    for (int i = 0; i < n; ++i) {
        const ST_ZIZ_MOD &m = m_astZizCliModTbl[i];
        ZIZ_LOGI(open ? "CliSysOpenMod %s." : "CliSysStartMod %s.", m.acName);
        PFN_ZIZMODCB cb = open ? m.pfnOpen : m.pfnStart;
        if (cb && cb() != 0) {
            ZIZ_LOGE(open ? "CliSysOpenMod %s failed." : "CliSysStartMod %s failed.", m.acName);
            undo(i, open);
            return 1;
        }
    }
    return 0;
}

void runDown(bool close)
{
    const int n = modCount();
    for (int i = 0; i < n; ++i) {
        const ST_ZIZ_MOD &m = m_astZizCliModTbl[i];
        ZIZ_LOGI(close ? "CliSysCloseMod %s." : "CliSysStopMod %s.", m.acName);
        PFN_ZIZMODCB cb = close ? m.pfnClose : m.pfnStop;
        if (cb)
            cb();
    }
}

} // namespace

extern "C" {

uint32_t Ziz_CliSysRegMod(const char *pcName, PFN_ZIZMODCB pfnOpen, PFN_ZIZMODCB pfnClose, PFN_ZIZMODCB pfnStart,
                          PFN_ZIZMODCB pfnStop)
{
    // An empty name would end the table where it lands.
    if (!pcName || !pcName[0] || strnlen(pcName, ZIZ_MOD_NAME_SIZE) >= ZIZ_MOD_NAME_SIZE)
        return 1;
    int i = 0;
    while (i < ZIZ_MOD_MAX && m_astZizCliModTbl[i].acName[0] && strcmp(m_astZizCliModTbl[i].acName, pcName) != 0)
        ++i;
    if (i == ZIZ_MOD_MAX) {
        ZIZ_LOGE("CliSysRegMod table full <%s>.", pcName);
        return 1;
    }
    ST_ZIZ_MOD &m = m_astZizCliModTbl[i];
    strcpy(m.acName, pcName);
    m.pfnOpen = pfnOpen;
    m.pfnClose = pfnClose;
    m.pfnStart = pfnStart;
    m.pfnStop = pfnStop;
    return 0;
}

void Ziz_CliSysRegMods(void)
{
    for (const ST_ZIZ_MOD &m : kFeatureMods)
        if (m.acName[0])
            Ziz_CliSysRegMod(m.acName, m.pfnOpen, m.pfnClose, m.pfnStart, m.pfnStop);
}

uint32_t Ziz_CliSysOpenMod(void) { return runForward(true); }
uint32_t Ziz_CliSysStartMod(void) { return runForward(false); }
void Ziz_CliSysCloseMod(void) { runDown(true); }
void Ziz_CliSysStopMod(void) { runDown(false); }

} // extern "C"
