// The client life cycle: init and destroy, open and close, start and stop, the client state,
// the server lists and the calls that tell the cloud session of refreshes, network changes and
// wake-ups (ziz/ziz_cli.h).
#include "ziz/ziz_cli.h"

#include <stdio.h>
#include <string.h>

#include <string>

#include "arc/Client/arc.h"
#include "mme/mme_util.h"
#include "mme/mvc.h"
#include "mme/mvd.h"
#include "protocol/dns/dns_sres.h"
#include "util/abnf/abnf.h"
#include "util/xml/xml.h"
#include "ziz/msf/msf.h"
#include "ziz/msp/msp.h"
#include "ziz/rsd/rsd.h"
#include "ziz/ue/ziz_ue.h"
#include "ziz/ue/ziz_ue_db.h"
#include "ziz/ziz.h"
#include "ziz/ziz_cli_cfg.h"
#include "ziz/ziz_cli_svc.h"
#include "ziz/ziz_env.h"
#include "ziz/ziz_log.h"
#include "ziz/ziz_notify.h"
#include "ziz/ziz_prof.h"
#include "ziz/ziz_prof_db.h"
#include "ziz/ziz_prov_db.h"
#include "ziz/ziz_util.h"
#include "zos/zos_cbuf.h"
#include "zos/zos_cfg.h"
#include "zos/zos_diag.h"
#include "zos/zos_file.h"
#include "zos/zos_log.h"
#include "zos/zos_logtask.h"
#include "zos/zos_mem.h"
#include "zos/zos_mod.h"
#include "zos/zos_sys.h"

namespace {


uint32_t sysDestroy()
{
    Zos_SysDestroy();
    return 0;
}
uint32_t xmlDestroy() { return Xml_Destroy(); }
uint32_t sdpDestroy()
{
    Sdp_AbnfDestroy();
    return 0;
}
uint32_t arcStop()
{
    Arc_TaskStop();
    return 0;
}
uint32_t mmeStart() { return Mme_Start() != 0; }
uint32_t mmeStop() { return uint32_t(Mme_Stop()); }
uint32_t mvcStart() { return Mvc_TaskStart() != 0; }
uint32_t mvcStop() { return uint32_t(Mvc_TaskStop()); }
uint32_t mvdStart() { return Mvd_TaskStart() != 0; }
uint32_t mvdStop() { return uint32_t(Mvd_TaskStop()); }
uint32_t mspDestroy()
{
    Msp_Destroy();
    return 0;
}

bool empty(const char *s) { return !s || !*s; }

bool makeDir(const std::string &dir)
{
    return Zfile_IsExistDir(dir.c_str()) || Zfile_DirMake(dir.c_str(), ZIZ_PROF_DIR_PERM) == 0;
}

void diag(const char *name) { Zos_DiagEvent(name); }

void onActiveNotify(const char *pcEvnt, uint64_t ullCookie, const char *pcCmd, long long llId, const char *pcA,
                    const char *pcB)
{
    Ziz_CliOnActiveNotifyEvent(pcEvnt, ullCookie, pcCmd, llId, pcA, pcB);
}

} // namespace

extern "C" {

const ST_ZIZ_COMP m_astZizCliSysCompTab[] = {
    {Zos_SysInit, sysDestroy},
    {Xml_Init, xmlDestroy},
    {Sdp_AbnfInit, sdpDestroy},
    {Arc_TaskStart, arcStop},
    {Dns_TaskStart, Dns_TaskStop},
};
const ST_ZIZ_COMP m_astZizCliPlatMediaTab[] = {
    {mmeStart, mmeStop},
    {mvcStart, mvcStop},
    {mvdStart, mvdStop},
};
const ST_ZIZ_COMP m_astZizCliUserResTab[] = {
    {Msp_Init, mspDestroy},
    {Ziz_ProfDbAttach, Ziz_ProfDbDetach},
};
const uint32_t m_iZizCliSysCompTabSize = sizeof m_astZizCliSysCompTab / sizeof m_astZizCliSysCompTab[0];
const uint32_t m_iZizCliPlatMediaTabSize = sizeof m_astZizCliPlatMediaTab / sizeof m_astZizCliPlatMediaTab[0];
const uint32_t m_iZizCliUserResTabSize = sizeof m_astZizCliUserResTab / sizeof m_astZizCliUserResTab[0];

uint32_t Ziz_CliCompTabStart(const ST_ZIZ_COMP *pastTab, uint32_t iSize)
{
    for (uint32_t i = 0; i < iSize; ++i) {
        if (pastTab[i].pfnStart() == 0)
            continue;
        for (uint32_t k = i; k-- > 0;)
            pastTab[k].pfnUndo();
        return 1;
    }
    return 0;
}

void Ziz_CliCompTabUndo(const ST_ZIZ_COMP *pastTab, uint32_t iSize)
{
    for (uint32_t k = iSize; k-- > 0;)
        pastTab[k].pfnUndo();
}

uint32_t Ziz_CliSysInit(void) { return Ziz_CliCompTabStart(m_astZizCliSysCompTab, m_iZizCliSysCompTabSize); }
void Ziz_CliSysDestroy(void) { Ziz_CliCompTabUndo(m_astZizCliSysCompTab, m_iZizCliSysCompTabSize); }

uint32_t Ziz_CliSysInitMedia(void)
{
    Mme_CfgSetPrintDebug(0);
    Mme_CfgSetDumpDebug(Ziz_ProvDbGetMmeDumpDbgInner());
    Ziz_ProvDbSetMmeLogLevelInner(5);
    Mme_CfgSetLogLevelX(unsigned(Ziz_ProvDbGetMmeLogLevelInner()));
    return Ziz_CliCompTabStart(m_astZizCliPlatMediaTab, m_iZizCliPlatMediaTabSize);
}
void Ziz_CliSysDestroyMedia(void) { Ziz_CliCompTabUndo(m_astZizCliPlatMediaTab, m_iZizCliPlatMediaTabSize); }

uint32_t Ziz_CliSysOpenProf(void) { return Ziz_CliCompTabStart(m_astZizCliUserResTab, m_iZizCliUserResTabSize); }
void Ziz_CliSysCloseProf(void) { Ziz_CliCompTabUndo(m_astZizCliUserResTab, m_iZizCliUserResTabSize); }

uint32_t Ziz_CliSysStartProvSrvs(void)
{
    if (Msf_TaskStart() != 0)
        return 1;
    Msf_EvntRegCb(Rsd_RunEvnt);
    return 0;
}

void Ziz_CliSysStopProvSrvs(void) { Msf_TaskStop(); }

int Ziz_CliInit(const char *pcProfDir, PFN_ZIZCLIEVENT pfnEvent)
{
    ST_ZIZ_ENV *env = nullptr;
    if (Ziz_EnvBorn(&env) != 0)
        return env ? 0 : 1;
    Ziz_CfgLocate();
    Zos_CfgSetUseOsMalloc(1);
    Zos_CfgSetUiEvnt(pfnEvent);
    const std::string dir = empty(pcProfDir) ? ZIZ_PROF_DFT_DIR : pcProfDir;
    makeDir(dir);
    Zos_CfgSetDiagBufDir(dir.c_str());
    if (Ziz_CliSysInit() != 0) {
        ZIZ_LOGE("start system.");
        Ziz_EnvDestroy();
        return 1;
    }
    Dns_CfgSetSuptOsGetHost(1);
    diag("Ziz_CliInit");
    env->pBuf = Zos_CbufCreate(512);
    if (!env->pBuf) {
        ZIZ_LOGE("create buffer.");
        Ziz_EnvDestroy();
        Ziz_CliSysDestroy();
        diag("Ziz_CliInit.Ziz.AllocMem");
        return 1;
    }
    Ziz_ProvDbLoad(dir.c_str());
    Mme_CfgSetCfgDir(dir.c_str());
    if (Ziz_CliSysInitMedia() != 0) {
        ZIZ_LOGE("start media.");
        Zos_CbufDelete(env->pBuf);
        env->pBuf = nullptr;
        Ziz_EnvDestroy();
        Ziz_CliSysDestroy();
        return 1;
    }
    Ziz_ProfInit(dir.c_str());
    env->ucInited = 1;
    ZIZ_LOGI("Init SDK:%s Pirol:%s Ostrel:%s.", Ziz_GetVersionInner(), Ziz_GetPirolVersionInner(),
             Ziz_GetOstrelVersionInner());
    return 0;
}

void Ziz_CliDestroy(void)
{
    ST_ZIZ_ENV *env = Ziz_EnvLocate();
    if (!env)
        return;
    if (!env->ucInited) {
        Ziz_EnvDestroy();
        return;
    }
    diag("Ziz_CliDestroy");
    Ziz_CliStop();
    Ziz_CliClose();
    Ziz_ProfDestroy();
    Ziz_CliSysDestroyMedia();
    env->ucInited = 0;
    Zos_CbufDelete(env->pBuf);
    env->pBuf = nullptr;
    Ziz_EnvDestroy();
    Ziz_CliSysDestroy();
}

int Ziz_CliOpen(const char *pcUser)
{
    diag("Ziz_CliOpen");
    ST_ZIZ_ENV *env = Ziz_EnvLocate();
    if (!env || !env->ucInited) {
        ZIZ_LOGE("client not init.");
        diag("Ziz_CliOpen.Ziz.InvState");
        return 1;
    }
    const bool single = empty(pcUser);
    if (env->ucOpened) {
        const char *cur = Ziz_ProfGetCurUser();
        const bool same = single ? cur && !*cur : Ziz_ProfExistUser(pcUser) && cur && strcmp(cur, pcUser) == 0;
        if (same)
            return 0;
        Ziz_CliClose();
    }
    auto fail = [] {
        diag("Ziz_CliOpen.Ziz.Internal");
        return 1;
    };
    ST_ZIZ_PROF_ENV *prof = Ziz_ProfLocate();
    // A user name is one folder name inside the profiles folder, never a path out of it.
    if (!prof || !prof->pcProfDir || (!single && !Ziz_ProfIsValidUser(pcUser)))
        return fail();
    const std::string profDir = prof->pcProfDir;
    const std::string userDir = single ? profDir : profDir + "/" + pcUser;
    if (!makeDir(userDir))
        return fail();
    const char *provTemp = Ziz_ProvDbGetTempDir();
    const std::string temp = !empty(provTemp) ? std::string(provTemp) : profDir + "/temp";
    Zos_SysStrFree(prof->pcTempDir);
    prof->pcTempDir = Zos_SysStrAlloc(temp.c_str());
    makeDir(temp);
    if (Ziz_CliSysOpenProf() != 0)
        return fail();
    if (Ziz_CliSysOpenMod() != 0) {
        ZIZ_LOGE("client open modules.");
        Ziz_CliSysCloseProf();
        return fail();
    }
    if (Ziz_ProfSelectUser(pcUser) != 0) {
        Ziz_CliSysCloseMod();
        Ziz_CliSysCloseProf();
        return fail();
    }
    if (Ziz_CliSysStartUserEnbs() != 0) {
        ZIZ_LOGE("client start user enablers failed.");
        Ziz_ProfClean();
        Ziz_CliSysCloseMod();
        Ziz_CliSysCloseProf();
        return fail();
    }
    Ziz_ProvDbSetCurProfUser(single ? "" : pcUser);
    env->ucOpened = 1;
    ZIZ_LOGI("open client ok.");
    Zos_ModSubEvnt(ARC_EVNT_NOTIFY_COMMAND, ZOS_TASK_ID_UI, 0, Ziz_EhCb(onActiveNotify));
    return 0;
}

void Ziz_CliClose(void)
{
    ST_ZIZ_ENV *env = Ziz_EnvLocate();
    if (!env || !env->ucOpened)
        return;
    diag("Ziz_CliClose");
    Ziz_CliStop();
    Zos_LogFlush(Zos_LogGetZosId());
    Ziz_ProfSave();
    Ziz_ProfClean();
    Ziz_CliSysCloseMod();
    Ziz_CliSysCloseProf();
    Ziz_CliSysStopUserEnbs();
    env->ucOpened = 0;
    Zos_ModUnSubEvnt(ARC_EVNT_NOTIFY_COMMAND, ZOS_TASK_ID_UI, 0, Ziz_EhCb(onActiveNotify));
    ZIZ_LOGI("close client ok.");
}

namespace {

// The network or entry text as the cloud session takes it: as it is with one of the prefix's two
// forms ("Router:" or "Router/"), else converted from a server list. False when that fails.
bool serverText(const char *text, const char *prefix, std::string &out)
{
    const size_t n = strlen(prefix) - 1; // without the ':'
    if (strncmp(text, prefix, n) == 0 && (text[n] == ':' || text[n] == '/')) {
        out = text;
        return true;
    }
    char buf[ZIZ_SERVER_BUF_SIZE];
    if (Ziz_FormServer(buf, prefix, text) != 0)
        return false;
    out = buf;
    return true;
}

void pushSettings()
{
    Arc_CfgSetAcAccessKeyId(Ziz_UeDbGetAccessKeyId());
    Arc_CfgSetAcAccessKeySecret(Ziz_UeDbGetAccessKeySecret());
    Arc_CfgSetAcHostMaps(Ziz_CliDbGetHostMaps());
    Arc_CfgSetAcHttpProxy(Ziz_CliDbGetHttpProxy());
    Arc_CfgSetAcFirstConnTypeX(int32_t(Ziz_CliDbGetFirstConnType()));
    Arc_CfgSetAcAsyncDns(Ziz_CliDbGetAsyncDns());
    Arc_CfgSetAcTcpMode(Ziz_ProvDbGetArcTcpMode());
    Arc_CfgSetAcWorkMode(Ziz_CliDbGetAlwaysWorkMode());
    Arc_CfgSetAcPathAlgoTypeX(int32_t(Ziz_CliDbGetPathAlgoType()));
    Arc_CfgSetAcForceLoginMode(Ziz_CliDbGetForceLogin());
    Arc_CfgSetAcAlwaysTryAlive(Ziz_CliDbGetAlwaysTryAlive());
    Arc_CfgSetAcTlsOnly(Ziz_CliDbGetTlsOnly());
    Arc_CfgSetAcMtuSize(Ziz_CliDbGetCommonMtuSize());
    Arc_CfgSetAcRootData(Ziz_CliDbGetRootDerData());
    Arc_CfgSetAcAgentCallLevel(Ziz_CliDbGetAgentCallLevel());
    Arc_CfgSetAcAgentStable(Ziz_UeDbGetAgentStable());
    Arc_CfgSetAcChannelEnable(Ziz_UeDbGetChannelEnable());
    Arc_CfgSetSkipClientLoad(Ziz_UeDbGetSkipClientLoad());
    Arc_CfgSetAcTrace(Ziz_CliCfgGetTrace());
    Ziz_ProfApplyTrustCert();
}

} // namespace

int Ziz_CliStart(void)
{
    diag("Ziz_CliStart");
    ST_ZIZ_ENV *env = Ziz_EnvLocate();
    if (!env || !env->ucOpened) {
        ZIZ_LOGE("client not init or open.");
        diag("Ziz_CliStart.Ziz.InvState");
        return 1;
    }
    if (env->ucStarted) {
        diag("Ziz_CliStart.Ziz.InvState");
        return 0;
    }
    Arc_AcAddIndex();
    Msp_Apply(MSP_APPLY_NEW_BORN);
    const char *network = Ziz_UeDbGetNetwork();
    if (empty(network)) {
        ZIZ_LOGE("client no network.");
        return 1;
    }
    std::string text;
    if (!serverText(network, "Router:", text)) {
        ZIZ_LOGE("client invalid network <%s>", network);
        diag("Ziz_CliStart.Ziz.InvParm");
        return 1;
    }
    Arc_CfgSetAcNetwork(text.c_str());
    const char *entry = Ziz_UeDbGetEntry();
    if (empty(entry)) {
        ZIZ_LOGW("client no server, use default");
        Arc_CfgSetAcServer(nullptr);
    } else if (!serverText(entry, "AccountEntry:", text)) {
        ZIZ_LOGE("client invalid server <%s>", entry);
        diag("Ziz_CliStart.Ziz.InvParm");
        return 1;
    } else {
        Arc_CfgSetAcServer(text.c_str());
    }
    const std::string appKey = Ziz_UeDbGetAppKey() ? Ziz_UeDbGetAppKey() : "";
    Arc_CfgSetAcAppKey(appKey.c_str());
    Zos_CfgSetDiagAppKey(appKey.c_str());
    const char *diagCfg = Ziz_UeDbGetDiagConfig();
    if (!empty(diagCfg))
        Zos_DiagSetConfig(diagCfg);
    Zos_DiagSubConfigChanged(ZOS_TASK_ID_UI, 0, Ziz_EhCb(Ziz_CliOnDiagConfigChanged));
    if (Arc_CfgSetAcConfig(Ziz_UeDbGetConfig()) != 0)
        Ziz_UeDbSetConfig(nullptr);
    Ziz_UeProvision(0, Ziz_UeStartOnArcDidProvision);
    pushSettings();
    env->ucLoginState = 0;
    if (Arc_AcOpen() != 0) {
        ZIZ_LOGE("start arc failed.");
        diag("Ziz_CliStart.Ziz.Internal");
        return 1;
    }
    if (Ziz_CliSysStartProvSrvs() != 0) {
        ZIZ_LOGE("start service failed.");
        diag("Ziz_CliStart.Ziz.Internal");
        return 1;
    }
    if (Ziz_CliSysStartMod() != 0) {
        ZIZ_LOGE("start module failed.");
        Msf_TaskStop();
        diag("Ziz_CliStart.Ziz.Internal");
        return 1;
    }
    ZIZ_LOGI("start client ok.");
    env->ucStarted = 1;
    return 0;
}

void Ziz_CliStop(void)
{
    ST_ZIZ_ENV *env = Ziz_EnvLocate();
    if (!env || !env->ucStarted)
        return;
    diag("Ziz_CliStop");
    Ziz_CliSysStopMod();
    Msf_TaskStop();
    Zos_ModUnSubEvnt(Arc_AcFormatEvent(ARC_EVNT_STATE_CHANGED), ZOS_TASK_ID_UI, 0, Ziz_EhCb(Ziz_CliAcStatusChanged));
    Zos_ModUnSubEvnt(Arc_AcFormatEvent(ARC_EVNT_DID_PROVISION), ZOS_TASK_ID_UI, 0,
                     Ziz_EhCb(Ziz_UeStartOnArcDidProvision));
    // Requests parked in this start would wait on an event name no later start publishes.
    Ziz_UeProvDropParked();
    Arc_AcClose();
    env->ucProvisioned = 0;
    env->ucStarted = 0;
    ZIZ_LOGI("stop client ok.");
}

int Ziz_CliGetState(void)
{
    ST_ZIZ_ENV *env = Ziz_EnvLocate();
    if (!env)
        return -3;
    if (!env->ucOpened)
        return -2;
    if (!env->ucStarted)
        return -1;
    return __atomic_load_n(&env->ucLoginState, __ATOMIC_RELAXED);
}

void Ziz_CliRefresh(void)
{
    ST_ZIZ_ENV *env = Ziz_EnvLocate();
    if (env && env->ucStarted)
        Zos_ModPerform(Arc_TaskGetId(), Ziz_Proc(Arc_AcRefresh), nullptr);
}

void Ziz_CliNetworkChanged(int iType)
{
    const int online = iType != -2;
    Zos_ModPerform(Arc_TaskGetId(), Ziz_Proc(Arc_AcNetChanged), "%d", online);
    if (Arc_CfgGetAcAsyncDns())
        Arc_AdnsNetworkChanged();
    if (Zos_ModPubEvnt(ZIZ_EVNT_NETWORK_CHANGED, "%d", online) != 0)
        ZIZ_LOGE("kZizConfEvntNetworkChanged publish.");
}

void Ziz_CliWakeup(unsigned long ulAwake)
{
    Zos_ModPerform(Arc_TaskGetId(), Ziz_Proc(Arc_AcWakeup), "%d", int(ulAwake != 0));
    if (Arc_CfgGetAcAsyncDns())
        Arc_AdnsWakeup(ulAwake != 0);
}

void Ziz_CliOnDiagConfigChanged(const char *, uint64_t, const char *pcConfig) { Ziz_UeDbSetDiagConfig(pcConfig); }

uint32_t Ziz_PraseServer(const char *pcList, uint32_t *piIndex, char **ppcProto, char **ppcHost, char **ppcPort,
                         char **ppcExtra)
{
    if (!pcList || !piIndex)
        return 1;
    const char *item = pcList;
    for (uint32_t i = 0; i < *piIndex; ++i) {
        item = strchr(item, ';');
        if (!item)
            return 1;
        ++item;
    }
    const char *end = strchr(item, ';');
    if (!end)
        end = item + strlen(item);
    const size_t len = size_t(end - item);
    if (len < 6)
        return 1;
    const char *c1 = static_cast<const char *>(memchr(item, ':', len));
    if (!c1 || c1 - item < 2)
        return 1;
    const char *c2 = static_cast<const char *>(memchr(c1 + 1, ':', size_t(end - c1 - 1)));
    if (!c2 || c2 == c1 + 1)
        return 1;
    const char *c3 = static_cast<const char *>(memchr(c2 + 1, ':', size_t(end - c2 - 1)));
    const char *portEnd = c3 ? c3 : end;
    *ppcProto = Zos_SysStrNAlloc(item, size_t(c1 - item));
    *ppcHost = Zos_SysStrNAlloc(c1 + 1, size_t(c2 - c1 - 1));
    *ppcPort = Zos_SysStrNAlloc(c2 + 1, size_t(portEnd - c2 - 1));
    *ppcExtra = c3 ? Zos_SysStrNAlloc(c3 + 1, size_t(end - c3 - 1)) : nullptr;
    ++*piIndex;
    return 0;
}

uint32_t Ziz_FormServer(char *pcOut, const char *pcPrefix, const char *pcList)
{
    if (!pcOut)
        return 1;
    snprintf(pcOut, ZIZ_SERVER_BUF_SIZE, "%s", pcPrefix ? pcPrefix : "");
    const size_t start = strlen(pcOut);
    uint32_t index = 0;
    char *proto = nullptr, *host = nullptr, *port = nullptr, *extra = nullptr;
    while (Ziz_PraseServer(pcList, &index, &proto, &host, &port, &extra) == 0) {
        const size_t len = strlen(pcOut);
        if (extra)
            snprintf(pcOut + len, ZIZ_SERVER_BUF_SIZE - len, "%s -h %s -p %s %s;", proto, host, port ? port : "", extra);
        else
            snprintf(pcOut + len, ZIZ_SERVER_BUF_SIZE - len, "%s -h %s -p %s;", proto, host, port ? port : "");
        for (char *s : {proto, host, port, extra})
            Zos_SysStrFree(s);
        if (strlen(pcOut) + 10 > ZIZ_SERVER_BUF_SIZE)
            break;
    }
    if (strlen(pcOut) == start) {
        ZIZ_LOGE("client invalid config %s.", pcList ? pcList : "");
        return 1;
    }
    ZIZ_LOGI("client server %s", pcOut);
    return 0;
}

} // extern "C"
