// The provisioning store: environment, components, born defaults, apply,
// load and flush, field setters and the store's own settings.
#include <stddef.h>
#include <string.h>
#include <strings.h>

#include <string>

#include "protocol/dns/dns_sres.h"
#include "util/xml/xml.h"
#include "ziz/msp/msp_log.h"
#include "zos/zos_cbuf.h"
#include "zos/zos_file.h"
#include "zos/zos_inet.h"
#include "zos/zos_osdep.h"

namespace {

// Holds the provisioning settings in one block of the system environment, found by MSP_SYS_ID and
// set up on first use by Msp_EnvLocate. The store's strings, the component headers with their
// data, and their names all come from one buffer, env->pstBuf. Msp_Load runs the usual path: born
// defaults first, then the file's values over them, then a write back, then Msp_Apply to pass the
// result on. Setters change memory only; Msp_Flush saves the values, and Msp_Apply hands the DNS
// ones to the resolver.
ST_MSP_ENV *mspEnvAttach()
{
    void *p = nullptr;
    if (Zos_SysEnvLocateNew(MSP_SYS_ID, &p) == 0)
        return static_cast<ST_MSP_ENV *>(p);
    if (Zos_SysEnvAttach(MSP_SYS_ID, sizeof(ST_MSP_ENV), &p) != 0 || !p) {
        MSP_LOGE("msp attach enviroment.");
        return nullptr;
    }
    return static_cast<ST_MSP_ENV *>(p);
}

ST_MSP_COMP *mspCompFind(ST_MSP_ENV *env, const char *name)
{
    for (auto *n = env->stCompList.pstFirst; n; n = n->pstNext) {
        // The cast from link to component holds only while stLink is the first member of
        // ST_MSP_COMP.
        auto *c = reinterpret_cast<ST_MSP_COMP *>(n);
        if (strcasecmp(c->pcName, name) == 0)
            return c;
    }
    return nullptr;
}

// Takes a length, so it copies raw bytes as well as text, and adds a terminator either way. Length
// 0 gives an empty string, not null; null means the allocation failed. The copy belongs to buf.
char *mspBufCopy(ST_ZOS_CBUF *buf, const char *data, size_t len)
{
    auto *p = static_cast<char *>(Zos_CbufAlloc(buf, len + 1));
    if (p) {
        if (len)
            memcpy(p, data, len);
        p[len] = '\0';
    }
    return p;
}

// Overwrites what the fields hold. Fields not named here, such as the TURN server, the ACV URL and
// the Alilog access pair, keep their value even when Msp_Clear forces a rebirth.
void mspBornProv(ST_MSP_PROV *p)
{
    // Msp_XmlLoadIsSameVer compares this number with the file's; when they differ, the system
    // settings stay as they are in memory.
    p->iVersion = MSP_VERSION;
    Msp_FieldSetStr(&p->pcStunName, MSP_DFT_STUN_NAME);
    // 3478 is the standard STUN port.
    p->iStunPort = 3478;
    p->bStunHbOn = 0;
    p->iStunHbInterval = 10;
    p->iStunSrvInterval = 2;
    p->iStunTryCount = 3;
    p->iDnsListenPort = 0;
    // A zero address means none set: Msp_AppDnsParm passes it over.
    p->iDnsIpv4 = 0;
    p->iDnsPort = 0;
    p->i2ndDnsIpv4 = 0;
    p->i2ndDnsPort = 0;
    p->bDnsUseGoogle = 0;
    uint8_t v6[16];
    // Zero means success here. The 16 address bytes are stored raw, not as text, so they may
    // contain zero bytes and must be read by length.
    if (Zos_InetPton(ZOS_INET_TYPE_IPV6, MSP_DFT_DNS_IPV6, v6) == 0) {
        Msp_FieldSetUStr(&p->pcDnsIpv6, v6, sizeof v6);
        Msp_FieldSetUStr(&p->pc2ndDnsIpv6, v6, sizeof v6);
    }
    Msp_FieldSetStr(&p->pcDiscoverAddr, MSP_DFT_DISCOVER_ADDR);
    Msp_FieldSetStr(&p->pcDiscoverUrl, "/um/chkusers");
    p->wDiscoverPort = 8701;
    Msp_FieldSetStr(&p->pcAlilogTopic, "KorvaneSdkSts");
    Msp_FieldSetStr(&p->pcAlilogSource, "KorvaneSdk");
    Msp_FieldSetStr(&p->pcAlilogUlmaLevel, "mini");
    p->iAlilogUploadInterval = 30;
}

// String setters of the store's own settings want a non-empty text.
uint32_t mspSetOwnStr(char *ST_MSP_PROV::*field, const char *text)
{
    ST_MSP_PROV *p = Msp_EnvLocateProv();
    // An empty text is refused with 1 and the old value stays, so these setters cannot clear a
    // field.
    if (!p || !text || !*text)
        return 1;
    return Msp_FieldSetStr(&(p->*field), text);
}

// Writes through a member pointer. T is deduced from both arguments, so the value must have
// exactly the field's type.
template <typename T>
uint32_t mspSetOwn(T ST_MSP_PROV::*field, T value)
{
    ST_MSP_PROV *p = Msp_EnvLocateProv();
    if (!p)
        return 1;
    p->*field = value;
    return 0;
}

template <typename T>
T mspGetOwn(T ST_MSP_PROV::*field)
{
    ST_MSP_PROV *p = Msp_EnvLocateProv();
    // Without a store the answer is 0 or null, the same as for an unset field.
    return p ? p->*field : T{};
}

} // namespace

extern "C" {

uint32_t Msp_Init(void)
{
    ST_MSP_ENV *env = mspEnvAttach();
    if (!env)
        return 1;
    // iInitCount serves as a flag, not a count: a second call succeeds without raising it, and one
    // Msp_Destroy undoes any number of calls.
    if (env->iInitCount)
        return 0;
    env->pstBuf = Zos_CbufCreate(MSP_BUF_BLOCK);
    if (!env->pstBuf) {
        MSP_LOGE("alloc buffer.");
        return 1;
    }
    Zos_DlistCreate(&env->stCompList, ZOS_LIST_UNLIMITED);
    // Set last, so a failure above leaves the store marked as not ready and the next call tries
    // again.
    env->iInitCount = 1;
    MSP_LOGI("init db ok.");
    return 0;
}

void Msp_Destroy(void)
{
    void *p = nullptr;
    // A plain locate, so that destroying a store that does not exist does not create one.
    if (Zos_SysEnvLocate(MSP_SYS_ID, &p) != 0 || !p)
        return;
    auto *env = static_cast<ST_MSP_ENV *>(p);
    if (env->pstDoc)
        Xml_MsgDelete(env->pstDoc);
    if (env->pstBuf)
        Zos_CbufDelete(env->pstBuf); // the components and every string with it
    // Zeroing also clears iInitCount and the pointers just released, so Msp_EnvLocate sees an
    // unready block and sets it up anew.
    memset(env, 0, sizeof *env);
    MSP_LOGI("destroy db ok.");
}

// Creates the store on demand. A getter called after Msp_Destroy therefore builds an empty store,
// whose fields stay zero until Msp_Born runs.
ST_MSP_ENV *Msp_EnvLocate(void)
{
    void *p = nullptr;
    if (Zos_SysEnvLocate(MSP_SYS_ID, &p) == 0 && p && static_cast<ST_MSP_ENV *>(p)->iInitCount)
        return static_cast<ST_MSP_ENV *>(p);
    if (Msp_Init() != 0)
        return nullptr;
    return Zos_SysEnvLocate(MSP_SYS_ID, &p) == 0 ? static_cast<ST_MSP_ENV *>(p) : nullptr;
}

ST_MSP_PROV *Msp_EnvLocateProv(void)
{
    ST_MSP_ENV *env = Msp_EnvLocate();
    return env ? &env->stProv : nullptr;
}

// pfnLoaded is the one callback that may be null. The two tables are kept by pointer, not copied,
// so they must outlive the component.
uint32_t Msp_AttachComp(const char *pcName, PFN_MSPCOMPINIT pfnInit, PFN_MSPCOMPDESTROY pfnDestroy,
                        PFN_MSPCOMPBORN pfnBorn, PFN_MSPCOMPLOADED pfnLoaded, PFN_MSPCOMPAPPLY pfnApply,
                        const ST_MSP_FIELD *pstSysTbl, const ST_MSP_FIELD *pstUserTbl, uint32_t iSize)
{
    if (!pcName || !*pcName || !pfnInit || !pfnDestroy || !pfnBorn || !pfnApply || !pstSysTbl || !pstUserTbl ||
        !iSize) {
        MSP_LOGE("AttachComp null parameter(s).");
        return 1;
    }
    ST_MSP_ENV *env = Msp_EnvLocate();
    if (!env)
        return 1;
    // Names are compared without regard to case, so "Abc" and "ABC" clash.
    if (mspCompFind(env, pcName)) {
        MSP_LOGE("AttachComp comp<%s> exist.", pcName);
        return 1;
    }
    // The data block follows the header, aligned for any field.
    const size_t head = (sizeof(ST_MSP_COMP) + 15) & ~size_t(15);
    // One zeroed allocation holds header and data. The header size is rounded up to 16: 104 bytes
    // would become (104 + 15) & ~15 = 112. Zeroing makes iBornCount 0, so the next Msp_Born gives
    // the component its defaults.
    auto *c = static_cast<ST_MSP_COMP *>(Zos_CbufAllocClrd(env->pstBuf, head + iSize));
    if (!c) {
        MSP_LOGE("AttachComp alloc comp.");
        return 1;
    }
    c->pcName = mspBufCopy(env->pstBuf, pcName, strlen(pcName));
    if (!c->pcName) {
        MSP_LOGE("AttachComp copy name.");
        Zos_CbufFree(env->pstBuf, c);
        return 1;
    }
    c->pData = reinterpret_cast<uint8_t *>(c) + head;
    c->pfnDestroy = pfnDestroy;
    c->pfnBorn = pfnBorn;
    c->pfnLoaded = pfnLoaded;
    c->pfnApply = pfnApply;
    c->pstUserTbl = pstUserTbl;
    c->pstSysTbl = pstSysTbl;
    // Runs before the component is linked, so a failing init leaves nothing in the list. pfnInit
    // is used only here and is not kept.
    if (pfnInit(c->pData) != 0) {
        MSP_LOGE("AttachComp init comp db.");
        // The name goes first, since its pointer lives in the header freed next.
        Zos_CbufFree(env->pstBuf, c->pcName);
        Zos_CbufFree(env->pstBuf, c);
        return 1;
    }
    // Inserted after the last link: components are born, loaded, applied and written in the order
    // they were attached.
    Zos_DlistInsert(&env->stCompList, env->stCompList.pstLast, &c->stLink);
    return 0;
}

uint32_t Msp_DetachComp(const char *pcName)
{
    ST_MSP_ENV *env = Msp_EnvLocate();
    if (!env || !pcName)
        return 1;
    ST_MSP_COMP *c = mspCompFind(env, pcName);
    if (!c)
        return 1;
    // The hook runs while the data block is still whole; then the component is unlinked before its
    // memory is released. This is the one place that calls pfnDestroy.
    c->pfnDestroy(c->pData);
    Zos_DlistRemove(&env->stCompList, &c->stLink);
    Zos_CbufFree(env->pstBuf, c->pcName);
    Zos_CbufFree(env->pstBuf, c);
    return 0;
}

// Returns the data block itself, not a copy; the pointer is good until the component is detached
// or the store destroyed.
void *Msp_LocateComp(const char *pcName)
{
    ST_MSP_ENV *env = Msp_EnvLocate();
    if (!env || !pcName)
        return nullptr;
    ST_MSP_COMP *c = mspCompFind(env, pcName);
    return c ? c->pData : nullptr;
}

// Without bForce only what was never born gets defaults. A component attached after the first load
// is thus filled by the next call, while the others keep their values.
uint32_t Msp_Born(uint32_t bForce)
{
    ST_MSP_ENV *env = Msp_EnvLocate();
    if (!env)
        return 0;
    if (bForce || env->iBornCount == 0) {
        mspBornProv(&env->stProv);
        env->iBornCount++;
    }
    for (auto *n = env->stCompList.pstFirst; n; n = n->pstNext) {
        auto *c = reinterpret_cast<ST_MSP_COMP *>(n);
        MSP_LOGI("Msp_Born name:%s.", c->pcName);
        if (bForce || c->iBornCount == 0) {
            c->pfnBorn(c->pData, bForce);
            c->iBornCount++;
        }
    }
    return 0;
}

uint32_t Msp_Apply(const char *pcName)
{
    ST_MSP_ENV *env = Msp_EnvLocate();
    if (!env)
        return 1;
    // The store itself reacts to these two names only.
    if (pcName && (strcasecmp(pcName, MSP_APPLY_NEW_BORN) == 0 || strcasecmp(pcName, MSP_APPLY_DNS_PARM) == 0))
        Msp_AppDnsParm();
    // A callback may detach its own component: take the next link first.
    for (auto *n = env->stCompList.pstFirst; n;) {
        auto *next = n->pstNext;
        // Each component gets the name, null included, and decides for itself whether it matters.
        reinterpret_cast<ST_MSP_COMP *>(n)->pfnApply(pcName);
        n = next;
    }
    return 0;
}

void Msp_AppDnsParm(void)
{
    ST_MSP_PROV *p = Msp_EnvLocateProv();
    if (!p)
        return;
    if (p->iDnsIpv4)
        Dns_CfgSetServerIpv4(p->iDnsIpv4, DNS_SRV_STATE_ENABLE);
    if (p->i2ndDnsIpv4)
        Dns_CfgSetServerIpv4(p->i2ndDnsIpv4, DNS_SRV_STATE_ENABLE);
    uint32_t google = 0;
    Zos_InetAddr(MSP_GOOGLE_DNS, &google);
    // Called whether the flag is on or off, so that clearing it moves the Google server from
    // ENABLE to FREE.
    Dns_CfgSetServerIpv4(google, p->bDnsUseGoogle ? DNS_SRV_STATE_ENABLE : DNS_SRV_STATE_FREE);
}

// The order matters: defaults first, so that whatever the file lacks has a value, then the file
// over them. The result is that of the write back alone, and the apply step runs even if that
// failed.
uint32_t Msp_Load(const char *pcPath)
{
    Msp_Born(0);
    uint32_t r = 0;
    if (pcPath && *pcPath) {
        // A missing file counts as success, so a first run goes straight on to write the defaults.
        // Failure covers a file that does not parse or has no root element.
        if (Msp_XmlLoad(pcPath) != 0) {
            // The file is about to be replaced by the values in memory: keep what it held.
            std::string broken = std::string(pcPath) + ".broken";
            if (Zfile_Copy(broken.c_str(), pcPath) == 0)
                MSP_LOGE("Load kept <%s>.", broken.c_str());
        }
        // Writing back fills in settings the file lacked and replaces an outdated version number
        // with the current one.
        r = Msp_XmlFlush(pcPath);
    }
    Msp_Apply(MSP_APPLY_NEW_BORN);
    return r;
}

uint32_t Msp_Flush(const char *pcPath) { return Msp_FlushX(pcPath, nullptr, nullptr); }

// With both pointers given, a plain save hands over the saved bytes, allocated with Zos_Malloc and
// then owned by the caller; a scrambled save leaves them null and 0.
uint32_t Msp_FlushX(const char *pcPath, char **ppcBytes, uint32_t *piLen)
{
    const uint32_t r = Msp_XmlFlushX(pcPath, ppcBytes, piLen);
    MSP_LOGI("Flush changed, save to file.");
    return r;
}

// Changes memory only; the file keeps its old values until the next flush.
uint32_t Msp_Clear(void)
{
    Msp_Born(1);
    Msp_Apply(MSP_APPLY_NEW_BORN);
    return 0;
}

// Null clears the field. An empty text leaves a null field null, but replaces an existing value
// with an empty string.
uint32_t Msp_FieldSetStr(char **ppcField, const char *pcText)
{
    if (!ppcField)
        return 1;
    ST_MSP_ENV *env = Msp_EnvLocate();
    if (!env)
        return 1;
    if (!pcText) {
        if (*ppcField) {
            Zos_CbufFree(env->pstBuf, *ppcField);
            *ppcField = nullptr;
        }
        return 0;
    }
    if (!*pcText && !*ppcField)
        return 0;
    char *decoded = nullptr;
    Xml_DataChkNormalizedStrX(pcText, &decoded); // null when nothing to decode
    const char *text = decoded ? decoded : pcText;
    uint32_t r = 0;
    // An equal text keeps the old allocation, so pointers handed out by the getters stay valid.
    if (!*ppcField || strcmp(*ppcField, text) != 0) {
        // Copied before the old value is freed: the text may point into that very value, and a
        // failed allocation then leaves the field as it was.
        char *copy = mspBufCopy(env->pstBuf, text, strlen(text));
        if (!copy) {
            MSP_LOGE("FieldSetStr copy string.");
            r = 1;
        } else {
            if (*ppcField)
                Zos_CbufFree(env->pstBuf, *ppcField);
            *ppcField = copy;
        }
    }
    Zos_SysStrFree(decoded);
    return r;
}

// For raw bytes: no decoding and no comparison with the old value. The length is not stored, so
// the reader must know it. Null pData clears the field.
uint32_t Msp_FieldSetUStr(char **ppcField, const void *pData, uint32_t iLen)
{
    if (!ppcField)
        return 1;
    ST_MSP_ENV *env = Msp_EnvLocate();
    if (!env)
        return 1;
    char *copy = nullptr;
    if (pData) {
        copy = mspBufCopy(env->pstBuf, static_cast<const char *>(pData), iLen);
        if (!copy) {
            MSP_LOGE("FieldSetUStr copy string.");
            return 1;
        }
    }
    if (*ppcField)
        Zos_CbufFree(env->pstBuf, *ppcField);
    *ppcField = copy;
    return 0;
}

uint32_t Msp_GetDnsListenPort(void) { return mspGetOwn(&ST_MSP_PROV::iDnsListenPort); }
uint32_t Msp_SetDnsListenPort(uint32_t iPort) { return mspSetOwn(&ST_MSP_PROV::iDnsListenPort, iPort); }
// Addresses are 32-bit values in the form Dns_CfgSetServerIpv4 takes, and 0 stands for none.
uint32_t Msp_GetDnsServIp(void) { return mspGetOwn(&ST_MSP_PROV::iDnsIpv4); }
uint32_t Msp_SetDnsServIp(uint32_t iIp) { return mspSetOwn(&ST_MSP_PROV::iDnsIpv4, iIp); }
uint32_t Msp_GetDnsServPort(void) { return mspGetOwn(&ST_MSP_PROV::iDnsPort); }
uint32_t Msp_SetDnsServPort(uint32_t iPort) { return mspSetOwn(&ST_MSP_PROV::iDnsPort, iPort); }
uint32_t Msp_Get2ndDnsServIp(void) { return mspGetOwn(&ST_MSP_PROV::i2ndDnsIpv4); }
uint32_t Msp_Set2ndDnsServIp(uint32_t iIp) { return mspSetOwn(&ST_MSP_PROV::i2ndDnsIpv4, iIp); }
uint32_t Msp_Get2ndDnsServPort(void) { return mspGetOwn(&ST_MSP_PROV::i2ndDnsPort); }
uint32_t Msp_Set2ndDnsServPort(uint32_t iPort) { return mspSetOwn(&ST_MSP_PROV::i2ndDnsPort, iPort); }
uint32_t Msp_GetDnsUseGoogle(void) { return mspGetOwn(&ST_MSP_PROV::bDnsUseGoogle) ? 1 : 0; }
// Any nonzero value is stored as 1. The cast gives mspSetOwn the field's signed type.
uint32_t Msp_SetDnsUseGoogle(uint32_t bUse) { return mspSetOwn(&ST_MSP_PROV::bDnsUseGoogle, int32_t(bUse ? 1 : 0)); }

// The string getters return the store's own pointer, which is freed when the value changes or the
// store is destroyed. A caller that keeps the text must copy it.
const char *Msp_GetAcvUrl(void) { return mspGetOwn(&ST_MSP_PROV::pcAcvUrl); }
uint32_t Msp_SetAcvUrl(const char *pcUrl) { return mspSetOwnStr(&ST_MSP_PROV::pcAcvUrl, pcUrl); }
const char *Msp_GetAlilogEndpoint(void) { return mspGetOwn(&ST_MSP_PROV::pcAlilogEndpoint); }
uint32_t Msp_SetAlilogEndpoint(const char *pcText) { return mspSetOwnStr(&ST_MSP_PROV::pcAlilogEndpoint, pcText); }
const char *Msp_GetAlilogProject(void) { return mspGetOwn(&ST_MSP_PROV::pcAlilogProject); }
uint32_t Msp_SetAlilogProject(const char *pcText) { return mspSetOwnStr(&ST_MSP_PROV::pcAlilogProject, pcText); }
const char *Msp_GetAlilogUlmaConfStore(void) { return mspGetOwn(&ST_MSP_PROV::pcAlilogUlmaConfStore); }
uint32_t Msp_SetAlilogUlmaConfStore(const char *pcText)
{
    return mspSetOwnStr(&ST_MSP_PROV::pcAlilogUlmaConfStore, pcText);
}
const char *Msp_GetAlilogUlmaCallStore(void) { return mspGetOwn(&ST_MSP_PROV::pcAlilogUlmaCallStore); }
uint32_t Msp_SetAlilogUlmaCallStore(const char *pcText)
{
    return mspSetOwnStr(&ST_MSP_PROV::pcAlilogUlmaCallStore, pcText);
}
uint32_t Msp_SetAlilogUlmaLevel(const char *pcText) { return mspSetOwnStr(&ST_MSP_PROV::pcAlilogUlmaLevel, pcText); }
uint32_t Msp_GetAlilogUploadInterval(void) { return mspGetOwn(&ST_MSP_PROV::iAlilogUploadInterval); }
uint32_t Msp_SetAlilogUploadInterval(uint32_t iSeconds)
{
    return mspSetOwn(&ST_MSP_PROV::iAlilogUploadInterval, iSeconds);
}
// The field table marks the access id and key as MSP_KIND_ENCSTR, unlike the plain strings; these
// accessors pass the field's text as it is.
const char *Msp_GetAlilogAccessId(void) { return mspGetOwn(&ST_MSP_PROV::pcAlilogAccessId); }
uint32_t Msp_SetAlilogAccessId(const char *pcText) { return mspSetOwnStr(&ST_MSP_PROV::pcAlilogAccessId, pcText); }
const char *Msp_GetAlilogAccessKey(void) { return mspGetOwn(&ST_MSP_PROV::pcAlilogAccessKey); }
uint32_t Msp_SetAlilogAccessKey(const char *pcText) { return mspSetOwnStr(&ST_MSP_PROV::pcAlilogAccessKey, pcText); }
const char *Msp_GetAlilogTopic(void) { return mspGetOwn(&ST_MSP_PROV::pcAlilogTopic); }
const char *Msp_GetAlilogSource(void) { return mspGetOwn(&ST_MSP_PROV::pcAlilogSource); }

} // extern "C"
