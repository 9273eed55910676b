// The ARC configuration record (system configuration 34): every setting of the layer with its
// default and its limit. One mutex of the record's own guards every read and write; text
// getters hand out a copy of the calling thread's own, so a later write never changes a text
// a caller still reads.
#include <string.h>

#include <map>
#include <mutex>
#include <string>

#include "arc/Client/arc_ac.h"
#include "util/zbase64.h"
#include "util/zlcs.h"
#include "zos/zos_mem.h"
#include "zos/zos_osdep.h"

#define ARC_DEFAULT_NETWORK "Router:http -h localhost -p 8080;"
#define ARC_DEFAULT_SERVER "AccountEntry:sarc -h arc@AccountEntry -p 98;"
#define ARC_DEFAULT_SESSION "<UnifiedSession>"
#define ARC_DEFAULT_REALM "wexo.test"

struct tagARC_CFG {
    int32_t iInited;
    uint32_t iLogLevel;
    int32_t iTaskPriority;
    int32_t iProvisionTryCount;
    int32_t iAgentCallLevel;
    int32_t bAsyncDns;
    int32_t bTcpMode;
    int32_t bWorkMode;
    int32_t bForceLogin;
    int32_t bAlwaysTryAlive;
    int32_t bTlsOnly;
    int32_t bAgentStable;
    int32_t bChannelEnable;
    int32_t bSkipClientLoad;
    uint32_t iMtuSize;
    char acNetwork[2048];
    char acAccessKeyId[128];
    char acAccessKeySecret[128];
    char acServer[2048];
    char acConfig[4096];
    char acAppKey[128];
    char acUserId[128];
    char acUserPwd[128];
    char acApp[128];
    char acRealm[128];
    char acDevId[128];
    char acSessId[128];
    char *pcHostMaps;
    char acHttpProxy[2048];
    char acFirstConnType[128];
    char acPathAlgoType[128];
    char acTrace[1024];
    char *pcRootData;
    Common::StrStrMap *pTrustCerts;
    Common::StrStrMap *pExtProps;
};

namespace {

std::recursive_mutex& cfgMutex()
{
    static std::recursive_mutex* m = new std::recursive_mutex; // outlives every static destructor
    return *m;
}

struct Builtin {
    std::string userId = "[phone:10000000001@wexo.test]";
    std::string password = "123456";
};

Builtin& builtin()
{
    static Builtin* b = new Builtin;
    return *b;
}

// Must be called with cfgMutex held.
tagARC_CFG* locateLocked()
{
    void* p = nullptr;
    if (Zos_SysCfgLocate(ARC_SYS_ID, &p) == 0 && p)
        return static_cast<tagARC_CFG*>(p);
    if (Zos_SysCfgAttach(ARC_SYS_ID, sizeof(tagARC_CFG), Arc_CfgInit, Arc_CfgDestroy, &p) != 0 || !p)
        return nullptr;
    return static_cast<tagARC_CFG*>(p);
}

// One copy per getter and thread: two texts read one after the other stay apart.
enum Slot {
    kNetwork, kAccessKeyId, kAccessKeySecret, kServer, kConfig, kAppKey, kUserId, kUserPwd, kApp, kRealm, kDevId,
    kSessId, kHostMaps, kHttpProxy, kFirstConn, kPathAlgo, kRootData, kTrace, kSlots
};

const char* copyOut(Slot slot, const char* text)
{
    if (!text)
        return nullptr;
    thread_local std::string copies[kSlots];
    copies[slot] = text;
    return copies[slot].c_str();
}

template <class F>
const char* getText(Slot slot, const char* fallback, F field)
{
    std::lock_guard<std::recursive_mutex> g(cfgMutex());
    tagARC_CFG* c = locateLocked();
    return copyOut(slot, c ? field(c) : fallback);
}

template <class T, class F>
T getValue(T fallback, F field)
{
    std::lock_guard<std::recursive_mutex> g(cfgMutex());
    tagARC_CFG* c = locateLocked();
    return c ? field(c) : fallback;
}

template <class F>
uint32_t setValue(F apply)
{
    std::lock_guard<std::recursive_mutex> g(cfgMutex());
    tagARC_CFG* c = locateLocked();
    if (c)
        return apply(c);
    return 0;
}

// A text into a field of capacity N: 1 (nothing stored) when it would not fit whole.
template <size_t N>
uint32_t store(char (&field)[N], const char* text)
{
    const size_t len = text ? strlen(text) : 0;
    if (len >= N)
        return 1;
    if (len)
        memcpy(field, text, len);
    field[len] = '\0';
    return 0;
}

template <size_t N>
uint32_t setText(char (tagARC_CFG::*member)[N], const char* text)
{
    return setValue([&](tagARC_CFG* c) { return store(c->*member, text); });
}

void setHeapText(char*& field, const char* text)
{
    if (field)
        Zos_SysStrFree(field);
    field = text ? Zos_SysStrAlloc(text) : nullptr;
}

const char* orEmpty(const char* s) { return s && *s ? s : nullptr; }

} // namespace

extern "C" {

void Arc_CfgSetBuiltinIdentity(const char* pcUserId, const char* pcPassword)
{
    std::lock_guard<std::recursive_mutex> g(cfgMutex());
    if (pcUserId)
        builtin().userId = pcUserId;
    if (pcPassword)
        builtin().password = pcPassword;
}

struct tagARC_CFG* Arc_CfgLocate(void)
{
    std::lock_guard<std::recursive_mutex> g(cfgMutex());
    return locateLocked();
}

uint32_t Arc_CfgInit(void* pCfg)
{
    auto* c = static_cast<tagARC_CFG*>(pCfg);
    if (!c)
        return 1;
    std::lock_guard<std::recursive_mutex> g(cfgMutex());
    if (c->iInited)
        return 0;
    c->iLogLevel = 0xFFFDFFFFu;
    c->iTaskPriority = 4;
    c->iProvisionTryCount = 3;
    c->iAgentCallLevel = 1;
    c->bChannelEnable = 1;
    c->iMtuSize = 1300;
    store(c->acNetwork, ARC_DEFAULT_NETWORK);
    store(c->acServer, ARC_DEFAULT_SERVER);
    store(c->acUserId, builtin().userId.c_str());
    store(c->acUserPwd, builtin().password.c_str());
    store(c->acApp, Zlcs_GetAppId());
    store(c->acRealm, ARC_DEFAULT_REALM);
    store(c->acDevId, Zlcs_GetDeviceId());
    store(c->acSessId, ARC_DEFAULT_SESSION);
    store(c->acFirstConnType, "udp");
    c->pTrustCerts = new Common::StrStrMap;
    c->pExtProps = new Common::StrStrMap;
    ++c->iInited;
    return 0;
}

void Arc_CfgDestroy(void* pCfg)
{
    auto* c = static_cast<tagARC_CFG*>(pCfg);
    if (!c)
        return;
    std::lock_guard<std::recursive_mutex> g(cfgMutex());
    if (!c->iInited)
        return;
    delete c->pTrustCerts;
    delete c->pExtProps;
    c->pTrustCerts = nullptr;
    c->pExtProps = nullptr;
    // The two texts of any length live on the heap; the rest are arrays of the record.
    setHeapText(c->pcHostMaps, nullptr);
    setHeapText(c->pcRootData, nullptr);
    c->iInited = 0;
}

uint32_t Arc_CfgGetLogLevel(void) { return getValue<uint32_t>(0, [](tagARC_CFG* c) { return c->iLogLevel; }); }
uint32_t Arc_CfgSetLogLevel(uint32_t iLevel)
{
    return setValue([&](tagARC_CFG* c) { c->iLogLevel = iLevel; return 0u; });
}
int32_t Arc_CfgGetTaskPriority(void) { return getValue<int32_t>(4, [](tagARC_CFG* c) { return c->iTaskPriority; }); }
int32_t Arc_CfgGetProvisionTryCount(void)
{
    return getValue<int32_t>(3, [](tagARC_CFG* c) { return c->iProvisionTryCount; });
}
uint32_t Arc_CfgSetProvisionTryCount(int32_t iCount)
{
    return setValue([&](tagARC_CFG* c) { c->iProvisionTryCount = iCount; return 0u; });
}

const char* Arc_CfgGetAcNetwork(void)
{
    return getText(kNetwork, ARC_DEFAULT_NETWORK,
                   [](tagARC_CFG* c) { return c->acNetwork[0] ? c->acNetwork : ARC_DEFAULT_NETWORK; });
}
const char* Arc_CfgGetAcAccessKeyId(void)
{
    return getText(kAccessKeyId, nullptr, [](tagARC_CFG* c) { return orEmpty(c->acAccessKeyId); });
}
const char* Arc_CfgGetAcAccessKeySecret(void)
{
    return getText(kAccessKeySecret, nullptr, [](tagARC_CFG* c) { return orEmpty(c->acAccessKeySecret); });
}
const char* Arc_CfgGetAcServer(void)
{
    return getText(kServer, ARC_DEFAULT_SERVER,
                   [](tagARC_CFG* c) { return c->acServer[0] ? c->acServer : ARC_DEFAULT_SERVER; });
}
const char* Arc_CfgGetAcConfig(void) { return getText(kConfig, "", [](tagARC_CFG* c) { return c->acConfig; }); }
const char* Arc_CfgGetAcAppKey(void) { return getText(kAppKey, "", [](tagARC_CFG* c) { return c->acAppKey; }); }
const char* Arc_CfgGetAcUserId(void)
{
    std::lock_guard<std::recursive_mutex> g(cfgMutex());
    return getText(kUserId, builtin().userId.c_str(), [](tagARC_CFG* c) { return c->acUserId; });
}
const char* Arc_CfgGetAcUserPwd(void)
{
    std::lock_guard<std::recursive_mutex> g(cfgMutex());
    return getText(kUserPwd, builtin().password.c_str(), [](tagARC_CFG* c) { return c->acUserPwd; });
}
const char* Arc_CfgGetAcApp(void) { return getText(kApp, Zlcs_GetAppId(), [](tagARC_CFG* c) { return c->acApp; }); }
const char* Arc_CfgGetAcRealm(void) { return getText(kRealm, "", [](tagARC_CFG* c) { return c->acRealm; }); }
const char* Arc_CfgGetAcDevId(void)
{
    return getText(kDevId, Zlcs_GetDeviceId(), [](tagARC_CFG* c) { return c->acDevId; });
}
const char* Arc_CfgGetAcSessId(void)
{
    return getText(kSessId, ARC_DEFAULT_SESSION, [](tagARC_CFG* c) { return c->acSessId; });
}
const char* Arc_CfgGetAcHostMaps(void)
{
    return getText(kHostMaps, "", [](tagARC_CFG* c) { return static_cast<const char*>(c->pcHostMaps); });
}
const char* Arc_CfgGetAcHttpProxy(void)
{
    return getText(kHttpProxy, "", [](tagARC_CFG* c) { return c->acHttpProxy; });
}
const char* Arc_CfgGetAcFirstConnType(void)
{
    return getText(kFirstConn, "", [](tagARC_CFG* c) { return c->acFirstConnType; });
}
const char* Arc_CfgGetAcPathAlgoType(void)
{
    return getText(kPathAlgo, "", [](tagARC_CFG* c) { return c->acPathAlgoType; });
}
const char* Arc_CfgGetAcRootData(void)
{
    return getText(kRootData, "", [](tagARC_CFG* c) { return static_cast<const char*>(c->pcRootData); });
}
const char* Arc_CfgGetAcTrace(void) { return getText(kTrace, "", [](tagARC_CFG* c) { return c->acTrace; }); }

#define ARC_CFG_FLAG(Get, Set, field, fallback)                                          \
    int32_t Get(void) { return getValue<int32_t>(fallback, [](tagARC_CFG* c) { return c->field; }); } \
    uint32_t Set(int32_t v) { return setValue([&](tagARC_CFG* c) { c->field = v; return 0u; }); }

ARC_CFG_FLAG(Arc_CfgGetAcAsyncDns, Arc_CfgSetAcAsyncDns, bAsyncDns, 0)
ARC_CFG_FLAG(Arc_CfgGetAcTcpMode, Arc_CfgSetAcTcpMode, bTcpMode, 0)
ARC_CFG_FLAG(Arc_CfgGetAcWorkMode, Arc_CfgSetAcWorkMode, bWorkMode, 0)
ARC_CFG_FLAG(Arc_CfgGetAcForceLoginMode, Arc_CfgSetAcForceLoginMode, bForceLogin, 0)
ARC_CFG_FLAG(Arc_CfgGetAcAlwaysTryAlive, Arc_CfgSetAcAlwaysTryAlive, bAlwaysTryAlive, 0)
ARC_CFG_FLAG(Arc_CfgGetAcTlsOnly, Arc_CfgSetAcTlsOnly, bTlsOnly, 0)
ARC_CFG_FLAG(Arc_CfgGetAcAgentCallLevel, Arc_CfgSetAcAgentCallLevel, iAgentCallLevel, 1)
ARC_CFG_FLAG(Arc_CfgGetAcAgentStable, Arc_CfgSetAcAgentStable, bAgentStable, 0)
ARC_CFG_FLAG(Arc_CfgGetAcChannelEnable, Arc_CfgSetAcChannelEnable, bChannelEnable, 1)
ARC_CFG_FLAG(Arc_CfgGetSkipClientLoad, Arc_CfgSetSkipClientLoad, bSkipClientLoad, 0)
#undef ARC_CFG_FLAG

uint32_t Arc_CfgGetAcMtuSize(void)
{
    return getValue<uint32_t>(1300, [](tagARC_CFG* c) { return c->iMtuSize ? c->iMtuSize : 1300u; });
}
uint32_t Arc_CfgSetAcMtuSize(int32_t iSize)
{
    return setValue([&](tagARC_CFG* c) { c->iMtuSize = static_cast<uint32_t>(iSize); return 0u; });
}

uint32_t Arc_CfgSetAcNetwork(const char* pcText) { return setText(&tagARC_CFG::acNetwork, pcText); }
uint32_t Arc_CfgSetAcAccessKeyId(const char* pcText) { return setText(&tagARC_CFG::acAccessKeyId, pcText); }
uint32_t Arc_CfgSetAcAccessKeySecret(const char* pcText) { return setText(&tagARC_CFG::acAccessKeySecret, pcText); }
uint32_t Arc_CfgSetAcServer(const char* pcText) { return setText(&tagARC_CFG::acServer, pcText); }
uint32_t Arc_CfgSetAcAppKey(const char* pcText) { return setText(&tagARC_CFG::acAppKey, pcText); }
uint32_t Arc_CfgSetAcUserId(const char* pcText) { return setText(&tagARC_CFG::acUserId, pcText); }
uint32_t Arc_CfgSetAcUserPwd(const char* pcText) { return setText(&tagARC_CFG::acUserPwd, pcText); }
uint32_t Arc_CfgSetAcApp(const char* pcText) { return setText(&tagARC_CFG::acApp, pcText); }
uint32_t Arc_CfgSetAcRealm(const char* pcText) { return setText(&tagARC_CFG::acRealm, pcText); }
uint32_t Arc_CfgSetAcDevId(const char* pcText) { return setText(&tagARC_CFG::acDevId, pcText); }
uint32_t Arc_CfgSetAcHttpProxy(const char* pcText) { return setText(&tagARC_CFG::acHttpProxy, pcText); }
uint32_t Arc_CfgSetAcTrace(const char* pcText) { return setText(&tagARC_CFG::acTrace, pcText); }

uint32_t Arc_CfgSetAcSessId(const char* pcText)
{
    return setText(&tagARC_CFG::acSessId, pcText && *pcText ? pcText : ARC_DEFAULT_SESSION);
}

uint32_t Arc_CfgSetAcConfig(const char* pcText)
{
    const size_t len = pcText ? strlen(pcText) : 0;
    if (len > 4095 || (len && !Zbase64_IsValid(pcText, static_cast<uint32_t>(len))))
        return 1;
    return setText(&tagARC_CFG::acConfig, pcText);
}

uint32_t Arc_CfgSetAcHostMaps(const char* pcText)
{
    return setValue([&](tagARC_CFG* c) { setHeapText(c->pcHostMaps, pcText); return 0u; });
}

uint32_t Arc_CfgSetAcRootData(const char* pcText)
{
    return setValue([&](tagARC_CFG* c) { setHeapText(c->pcRootData, pcText); return 0u; });
}

uint32_t Arc_CfgSetAcFirstConnTypeX(int32_t iType)
{
    const char* t = iType == 1 ? "tcp" : iType == 2 ? "http" : "udp";
    return setText(&tagARC_CFG::acFirstConnType, t);
}

uint32_t Arc_CfgSetAcPathAlgoTypeX(int32_t iType)
{
    return setText(&tagARC_CFG::acPathAlgoType, iType == 1 ? "AllTimeBest" : "IntervalBest");
}

uint32_t Arc_CfgSetAcTrustCert(const char* pcName, const char* pcCert)
{
    if (!pcName)
        return 0;
    return setValue([&](tagARC_CFG* c) {
        if (c->pTrustCerts)
            (*c->pTrustCerts)[pcName] = pcCert ? pcCert : "";
        return 0u;
    });
}

uint32_t Arc_CfgSetAcClientExtProperty(const char* pcName, const char* pcValue)
{
    if (!pcName)
        return 0;
    return setValue([&](tagARC_CFG* c) {
        if (c->pExtProps)
            (*c->pExtProps)[pcName] = pcValue ? pcValue : "";
        return 0u;
    });
}

} // extern "C"

const Common::StrStrMap* Arc_CfgGetAcClientExtProperty()
{
    std::lock_guard<std::recursive_mutex> g(cfgMutex());
    tagARC_CFG* c = locateLocked();
    if (!c || !c->pExtProps)
        return nullptr;
    thread_local Common::StrStrMap copy;
    copy = *c->pExtProps;
    return &copy;
}

Common::StrStrMap Arc_CfgGetAcTrustCerts()
{
    std::lock_guard<std::recursive_mutex> g(cfgMutex());
    tagARC_CFG* c = locateLocked();
    return c && c->pTrustCerts ? *c->pTrustCerts : Common::StrStrMap();
}
