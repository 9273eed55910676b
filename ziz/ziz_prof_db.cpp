// The client database: the "ZIZ" component of the provisioning store and the
// exported Ziz_CliDb* settings.
#include <stddef.h>
#include <string.h>

#include <initializer_list>

#include "ziz/msp/msp.h"
#include "ziz/ziz.h"
#include "ziz/ziz_log.h"
#include "arc/Client/arc.h"
#include "ziz/ziz_prof.h"
#include "ziz/ziz_prof_db.h"

// Holds one profile's client settings in a record found through the provisioning store, and gives
// the app get and set calls over it. Ziz_ProfDbAttach hands the store the callbacks, the record
// size and two tables that tie record fields to places in the stored file. The accessors look the
// record up again on each call, so without an attached component the getters give fallbacks and
// nothing is changed. Resolver settings go to the store's own calls and are applied at once when
// bApplyChange is on. Extension parameters and certificates are fixed arrays searched by name; the
// extension calls share acScratch as working space.
#define ZIZ_PDB_OFF(f) static_cast<uint32_t>(offsetof(ST_ZIZ_PROF_DB, f))
// Slots are numbered from 1 in the file and from 0 in the array, hence n - 1. With eight-byte
// pointers, slot 3 has its name 32 bytes and its value 40 bytes past the start of astExt.
#define ZIZ_PDB_EXT_OFF(n, f) \
    static_cast<uint32_t>(offsetof(ST_ZIZ_PROF_DB, astExt) + (n - 1) * sizeof(ST_ZIZ_PROF_PAIR) + \
                          offsetof(ST_ZIZ_PROF_PAIR, f))
// One slot gives two rows, one for the name and one for the value. The number must be written as a
// plain literal because #n pastes its text into the path: 3 becomes "EXT[3]".
#define ZIZ_PDB_EXT(n)                                                       \
    {MSP_KIND_STR, "EXT[" #n "]", "Name/text()", ZIZ_PDB_EXT_OFF(n, pcName)}, \
        {MSP_KIND_STR, "EXT[" #n "]", "Value/text()", ZIZ_PDB_EXT_OFF(n, pcValue)}
#define ZIZ_PDB_EXT8(a, b, c, d, e, f, g, h)                                                                \
    ZIZ_PDB_EXT(a), ZIZ_PDB_EXT(b), ZIZ_PDB_EXT(c), ZIZ_PDB_EXT(d), ZIZ_PDB_EXT(e), ZIZ_PDB_EXT(f),       \
        ZIZ_PDB_EXT(g), ZIZ_PDB_EXT(h)

extern "C" {

// Each row ties a kind, a section and a path below it to a field offset. The kind must fit the
// field's C type, since the offset alone carries no type. The row of zeros ends the table, which
// is passed on without a length.
const ST_MSP_FIELD m_astZizProfDbSysTbl[] = {
    {MSP_KIND_VERSION, "Version", "/text()", ZIZ_PDB_OFF(iVersion)},
    {MSP_KIND_BOOL, "LOGIN", "UseClientProvision/text()", ZIZ_PDB_OFF(bUseClientProv)},
    {0, nullptr, nullptr, 0},
};

// A field without a row here or in the system table is not described to the store, so a new
// setting meant to persist needs one. The extension rows must cover slots 1 to 64: raising
// ZIZ_PROF_EXT_NUM alone would give slots that can be filled but have no place in the file.
const ST_MSP_FIELD m_astZizProfDbUsrTbl[] = {
    {MSP_KIND_STR, "Proxy", "HTTP/text()", ZIZ_PDB_OFF(pcHttpProxy)},
    {MSP_KIND_STR, "APP", "Version/text()", ZIZ_PDB_OFF(pcAppVersion)},
    {MSP_KIND_UINT, "Router", "FirstConnType/text()", ZIZ_PDB_OFF(iFirstConnType)},
    {MSP_KIND_UINT, "Router", "PathSelectAlgoType/text()", ZIZ_PDB_OFF(iPathAlgoType)},
    {MSP_KIND_BOOL, "STS", "Sts/text()", ZIZ_PDB_OFF(bSts)},
    {MSP_KIND_BOOL, "COMMON", "AlwaysWorkMode/text()", ZIZ_PDB_OFF(bAlwaysWorkMode)},
    {MSP_KIND_BOOL, "COMMON", "ForceLogin/text()", ZIZ_PDB_OFF(bForceLogin)},
    {MSP_KIND_BOOL, "COMMON", "AlwaysTryAlive/text()", ZIZ_PDB_OFF(bAlwaysTryAlive)},
    {MSP_KIND_BOOL, "COMMON", "TlsOnly/text()", ZIZ_PDB_OFF(bTlsOnly)},
    {MSP_KIND_BOOL, "LOGIN", "RememberPassword/text()", ZIZ_PDB_OFF(bRememberPwd)},
    {MSP_KIND_BOOL, "LOGIN", "AutoLogin/text()", ZIZ_PDB_OFF(bAutoLogin)},
    {MSP_KIND_STR, "LOGIN", "Avatar/text()", ZIZ_PDB_OFF(pcAvatar)},
    {MSP_KIND_STR, "LOGIN", "CountryCode/text()", ZIZ_PDB_OFF(pcCountryCode)},
    ZIZ_PDB_EXT8(1, 2, 3, 4, 5, 6, 7, 8),
    ZIZ_PDB_EXT8(9, 10, 11, 12, 13, 14, 15, 16),
    ZIZ_PDB_EXT8(17, 18, 19, 20, 21, 22, 23, 24),
    ZIZ_PDB_EXT8(25, 26, 27, 28, 29, 30, 31, 32),
    ZIZ_PDB_EXT8(33, 34, 35, 36, 37, 38, 39, 40),
    ZIZ_PDB_EXT8(41, 42, 43, 44, 45, 46, 47, 48),
    ZIZ_PDB_EXT8(49, 50, 51, 52, 53, 54, 55, 56),
    ZIZ_PDB_EXT8(57, 58, 59, 60, 61, 62, 63, 64),
    {0, nullptr, nullptr, 0},
};

} // extern "C"

namespace {

// Looked up on each use and not cached, so a detached component is noticed by the next call.
ST_ZIZ_PROF_DB *pdb() { return Ziz_ProfDbLocate(); }

// The pointer to member lets one helper serve each text field. Returns the store's result, or 1
// without component.
int pdbSetStr(char *ST_ZIZ_PROF_DB::*field, const char *text)
{
    ST_ZIZ_PROF_DB *db = pdb();
    return db ? int(Msp_FieldSetStr(&(db->*field), text)) : 1;
}

// Never returns null: a missing component and an unset field both read as "". The pointer is the
// record's own text, so it should not be kept across a later change of that field.
const char *pdbGetStr(char *ST_ZIZ_PROF_DB::*field)
{
    ST_ZIZ_PROF_DB *db = pdb();
    return db && db->*field ? db->*field : "";
}

// For plain numbers and switches only; a text must go through pdbSetStr, because a bare assignment
// here would lose the old text and keep the caller's pointer.
template <typename T>
int pdbSet(T ST_ZIZ_PROF_DB::*field, T value)
{
    ST_ZIZ_PROF_DB *db = pdb();
    if (!db)
        return 1;
    db->*field = value;
    return 0;
}

// The fallback is used only when there is no component; a field that holds 0 is returned as 0.
template <typename T>
T pdbGet(T ST_ZIZ_PROF_DB::*field, T fallback)
{
    ST_ZIZ_PROF_DB *db = pdb();
    return db ? db->*field : fallback;
}

// Folds any non-zero value to 1, so a switch stored as 5 reads as 1.
int pdbGetBool(int32_t ST_ZIZ_PROF_DB::*field) { return pdbGet(field, int32_t(0)) != 0 ? 1 : 0; }

// A resolver setting takes effect at once when the profile asks for it.
int pdbDnsApplied(uint32_t stored)
{
    // A refused setting (non-zero) is handed back without applying anything. Without component the
    // store has still taken the value, but it is not applied from here. The result of the apply
    // step is not reported.
    ST_ZIZ_PROF_DB *db = pdb();
    if (stored == 0 && db && db->bApplyChange)
        Msp_Apply(MSP_APPLY_DNS_PARM);
    return int(stored);
}

// A null text is how a field is cleared through the store, which leaves the text's memory to the
// store.
void pdbClearStr(char **field) { Msp_FieldSetStr(field, nullptr); }

} // namespace

extern "C" {

// The size and the field offsets in both tables describe the same struct, so they must be built
// from the same definition of ST_ZIZ_PROF_DB.
uint32_t Ziz_ProfDbAttach(void)
{
    return Msp_AttachComp(ZIZ_PROF_DB_NAME, Ziz_ProfDbInit, Ziz_ProfDbDestroy, Ziz_ProfDbBorn, nullptr,
                          Ziz_ProfDbApply, m_astZizProfDbSysTbl, m_astZizProfDbUsrTbl, sizeof(ST_ZIZ_PROF_DB));
}

uint32_t Ziz_ProfDbDetach(void) { return Msp_DetachComp(ZIZ_PROF_DB_NAME); }

ST_ZIZ_PROF_DB *Ziz_ProfDbLocate(void) { return static_cast<ST_ZIZ_PROF_DB *>(Msp_LocateComp(ZIZ_PROF_DB_NAME)); }

// Sets the starting values of the connection settings; login preferences and the version get
// theirs in Ziz_ProfDbBorn. Text pointers, slots and scratch are not touched, so the record has to
// arrive zeroed.
uint32_t Ziz_ProfDbInit(void *pData)
{
    auto *db = static_cast<ST_ZIZ_PROF_DB *>(pData);
    if (!db)
        return 1;
    // A second call leaves a record in use as it is, so settings changed since are not put back to
    // defaults. Ziz_ProfDbDestroy clears the flag along with the rest.
    if (db->bReady)
        return 0;
    db->bReady = 1;
    db->bApplyChange = 1;
    db->iFirstConnType = 0;
    db->iPathAlgoType = 1;
    db->bSts = 1;
    db->bAsyncDns = 0;
    db->bAlwaysWorkMode = 0;
    db->bForceLogin = 1;
    db->bAlwaysTryAlive = 0;
    db->bTlsOnly = 0;
    // This value and the ones for path algorithm, agent call level and access type are repeated as
    // fallbacks in their getters; change both together.
    db->iMtuSize = 1300;
    db->iAgentCallLevel = 1;
    db->iAccessType = 1;
    return 0;
}

// Unlike Ziz_ProfDbInit it has no guard, so each call resets these four fields.
uint32_t Ziz_ProfDbBorn(void *pData, uint32_t)
{
    auto *db = static_cast<ST_ZIZ_PROF_DB *>(pData);
    if (!db)
        return 1;
    db->iVersion = ZIZ_PROF_DB_VERSION;
    db->bRememberPwd = 1;
    db->bAutoLogin = 0;
    db->bUseClientProv = 1;
    return 0;
}

uint32_t Ziz_ProfDbApply(const char *) { return 0; }

// Gives back the texts before the record is zeroed; in the other order the pointers would be gone
// and the texts could no longer be released. A new text field must be added to the list below.
uint32_t Ziz_ProfDbDestroy(void *pData)
{
    auto *db = static_cast<ST_ZIZ_PROF_DB *>(pData);
    if (!db)
        return 1;
    // The texts go back to the store's buffer; the scratch may hold a deciphered value.
    for (char **s : {&db->pcHttpProxy, &db->pcAppVersion, &db->pcHostMaps, &db->pcRootDerData, &db->pcAvatar,
                     &db->pcCountryCode})
        pdbClearStr(s);
    for (ST_ZIZ_PROF_PAIR &p : db->astExt) {
        pdbClearStr(&p.pcName);
        pdbClearStr(&p.pcValue);
    }
    for (ST_ZIZ_PROF_PAIR &p : db->astCert) {
        pdbClearStr(&p.pcName);
        pdbClearStr(&p.pcValue);
    }
    // Also clears bReady, so a later Ziz_ProfDbInit fills in the defaults again.
    memset(db, 0, sizeof *db);
    return 0;
}

// Decides whether the resolver setters below take effect at once. Turning it on does not apply
// settings stored while it was off.
int Ziz_CliDbGetApplyChange(void) { return pdbGetBool(&ST_ZIZ_PROF_DB::bApplyChange); }
int Ziz_CliDbSetApplyChange(int bApply) { return pdbSet(&ST_ZIZ_PROF_DB::bApplyChange, int32_t(bApply)); }
const char *Ziz_CliDbGetHttpProxy(void) { return pdbGetStr(&ST_ZIZ_PROF_DB::pcHttpProxy); }
int Ziz_CliDbSetHttpProxy(const char *pcProxy) { return pdbSetStr(&ST_ZIZ_PROF_DB::pcHttpProxy, pcProxy); }
const char *Ziz_CliDbGetHostMaps(void) { return pdbGetStr(&ST_ZIZ_PROF_DB::pcHostMaps); }
int Ziz_CliDbSetHostMaps(const char *pcMaps) { return pdbSetStr(&ST_ZIZ_PROF_DB::pcHostMaps, pcMaps); }
unsigned int Ziz_CliDbGetFirstConnType(void) { return pdbGet(&ST_ZIZ_PROF_DB::iFirstConnType, 0u); }
int Ziz_CliDbSetFirstConnType(unsigned int iType) { return pdbSet(&ST_ZIZ_PROF_DB::iFirstConnType, uint32_t(iType)); }
unsigned int Ziz_CliDbGetPathAlgoType(void) { return pdbGet(&ST_ZIZ_PROF_DB::iPathAlgoType, 1u); }
int Ziz_CliDbSetPathAlgoType(unsigned int iType) { return pdbSet(&ST_ZIZ_PROF_DB::iPathAlgoType, uint32_t(iType)); }
int Ziz_CliDbGetStsEnable(void) { return pdbGetBool(&ST_ZIZ_PROF_DB::bSts); }
// Returns the number as stored, where Ziz_CliDbGetStsEnable folds it to 0 or 1.
int Ziz_CliDbGetStsEnableInner(void) { return pdbGet(&ST_ZIZ_PROF_DB::bSts, int32_t(0)); }
int Ziz_CliDbSetStsEnable(int bEnable) { return pdbSet(&ST_ZIZ_PROF_DB::bSts, int32_t(bEnable)); }
int Ziz_CliDbGetAsyncDns(void) { return pdbGetBool(&ST_ZIZ_PROF_DB::bAsyncDns); }
int Ziz_CliDbSetAsyncDns(int bAsync) { return pdbSet(&ST_ZIZ_PROF_DB::bAsyncDns, int32_t(bAsync)); }
int Ziz_CliDbGetAlwaysWorkMode(void) { return pdbGetBool(&ST_ZIZ_PROF_DB::bAlwaysWorkMode); }
int Ziz_CliDbSetAlwaysWorkMode(int bAlways) { return pdbSet(&ST_ZIZ_PROF_DB::bAlwaysWorkMode, int32_t(bAlways)); }
int Ziz_CliDbGetForceLogin(void) { return pdbGetBool(&ST_ZIZ_PROF_DB::bForceLogin); }
int Ziz_CliDbSetForceLogin(int bForce) { return pdbSet(&ST_ZIZ_PROF_DB::bForceLogin, int32_t(bForce)); }
int Ziz_CliDbGetAlwaysTryAlive(void) { return pdbGetBool(&ST_ZIZ_PROF_DB::bAlwaysTryAlive); }
int Ziz_CliDbSetAlwaysTryAlive(int bTry) { return pdbSet(&ST_ZIZ_PROF_DB::bAlwaysTryAlive, int32_t(bTry)); }
int Ziz_CliDbGetTlsOnly(void) { return pdbGetBool(&ST_ZIZ_PROF_DB::bTlsOnly); }
int Ziz_CliDbSetTlsOnly(int bTlsOnly) { return pdbSet(&ST_ZIZ_PROF_DB::bTlsOnly, int32_t(bTlsOnly)); }
int Ziz_CliDbGetCommonMtuSize(void) { return pdbGet(&ST_ZIZ_PROF_DB::iMtuSize, int32_t(1300)); }
int Ziz_CliDbSetCommonMtuSize(int iSize) { return pdbSet(&ST_ZIZ_PROF_DB::iMtuSize, int32_t(iSize)); }
int Ziz_CliDbGetAgentCallLevel(void) { return pdbGet(&ST_ZIZ_PROF_DB::iAgentCallLevel, int32_t(1)); }
int Ziz_CliDbSetAgentCallLevel(int iLevel) { return pdbSet(&ST_ZIZ_PROF_DB::iAgentCallLevel, int32_t(iLevel)); }
int Ziz_CliDbGetAccessType(void) { return pdbGet(&ST_ZIZ_PROF_DB::iAccessType, int32_t(1)); }
int Ziz_CliDbSetAccessType(int iType) { return pdbSet(&ST_ZIZ_PROF_DB::iAccessType, int32_t(iType)); }
const char *Ziz_CliDbGetRootDerData(void) { return pdbGetStr(&ST_ZIZ_PROF_DB::pcRootDerData); }

// Refuses null and empty data, so this call can replace the root data but not clear it.
int Ziz_CliDbSetRootDerData(const char *pcData)
{
    if (!pcData || !*pcData)
        return 1;
    return pdbSetStr(&ST_ZIZ_PROF_DB::pcRootDerData, pcData);
}

// Names are compared exactly, including case. An unknown name and a slot without certificate both
// give "".
const char *Ziz_CliDbGetTrustCert(const char *pcName)
{
    ST_ZIZ_PROF_DB *db = pdb();
    if (!db || !pcName || !*pcName)
        return "";
    for (const ST_ZIZ_PROF_PAIR &p : db->astCert)
        if (p.pcName && strcmp(p.pcName, pcName) == 0)
            return p.pcValue ? p.pcValue : "";
    return "";
}

// Adds, replaces or, with a null certificate, removes the entry of that name. It changes the
// record only; Ziz_ProfApplyTrustCert passes the entries to the session.
int Ziz_CliDbSetTrustCert(const char *pcName, const char *pcCert)
{
    ST_ZIZ_PROF_DB *db = pdb();
    if (!db || !pcName || !*pcName)
        return 1;
    ST_ZIZ_PROF_PAIR *free = nullptr;
    // The scan goes on past a free slot because the name may sit further down. With slot 0 cleared
    // and "b" in slot 1, setting "b" must replace slot 1; taking slot 0 at once would store the
    // name twice.
    for (ST_ZIZ_PROF_PAIR &p : db->astCert) {
        if (!p.pcName || !*p.pcName) {
            if (!free)
                free = &p;
            continue;
        }
        if (strcmp(p.pcName, pcName) != 0)
            continue;
        if (pcCert)
            return int(Msp_FieldSetStr(&p.pcValue, pcCert));
        pdbClearStr(&p.pcName);
        pdbClearStr(&p.pcValue);
        return 0;
    }
    if (!pcCert)
        return 0; // nothing under that name to clear
    // All six slots are taken by other names, so a seventh name is refused.
    if (!free)
        return 1;
    // Name and certificate stand or fall together: if either copy fails both are cleared, leaving
    // the slot free.
    if (Msp_FieldSetStr(&free->pcName, pcName) != 0 || Msp_FieldSetStr(&free->pcValue, pcCert) != 0) {
        pdbClearStr(&free->pcName);
        pdbClearStr(&free->pcValue);
        return 1;
    }
    return 0;
}

uint32_t Ziz_ProfApplyTrustCert(void)
{
    ST_ZIZ_PROF_DB *db = pdb();
    if (!db)
        return 1;
    for (const ST_ZIZ_PROF_PAIR &p : db->astCert)
        if (p.pcName && *p.pcName && p.pcValue && *p.pcValue)
            Arc_CfgSetAcTrustCert(p.pcName, p.pcValue);
    return 0;
}

// The resolver values come from the store's own calls, so these getters do not need the "ZIZ"
// component.
unsigned int Ziz_CliDbGetDnsLclPort(void) { return Msp_GetDnsListenPort(); }
int Ziz_CliDbSetDnsLclPort(unsigned int iPort) { return pdbDnsApplied(Msp_SetDnsListenPort(iPort)); }
unsigned int Ziz_CliDbGetDnsServIp(int bFirst) { return bFirst ? Msp_GetDnsServIp() : Msp_Get2ndDnsServIp(); }

int Ziz_CliDbSetDnsServIp(int bFirst, unsigned int iIp)
{
    return pdbDnsApplied(bFirst ? Msp_SetDnsServIp(iIp) : Msp_Set2ndDnsServIp(iIp));
}

unsigned int Ziz_CliDbGetDnsServPort(int bFirst) { return bFirst ? Msp_GetDnsServPort() : Msp_Get2ndDnsServPort(); }

int Ziz_CliDbSetDnsServPort(int bFirst, unsigned int iPort)
{
    return pdbDnsApplied(bFirst ? Msp_SetDnsServPort(iPort) : Msp_Set2ndDnsServPort(iPort));
}

int Ziz_CliDbGetDnsUseGoogle(void) { return Msp_GetDnsUseGoogle() ? 1 : 0; }
int Ziz_CliDbSetDnsUseGoogle(int bUse) { return pdbDnsApplied(Msp_SetDnsUseGoogle(bUse ? 1 : 0)); }
int Ziz_CliDbApplyAll(void) { return int(Msp_Apply(MSP_APPLY_NEW_BORN)); }

// Login preferences.
const char *Ziz_ProfDbGetAppVer(void)
{
    ST_ZIZ_PROF_DB *db = pdb();
    return db ? db->pcAppVersion : "";
}
int Ziz_ProfDbSetAppVer(const char *pcVer) { return pdbSetStr(&ST_ZIZ_PROF_DB::pcAppVersion, pcVer); }
// Only exactly 1 counts as on here, so a stored 2 reads as 0, unlike the getters that use
// pdbGetBool. The automatic login and client provision getters below follow the same rule.
int Ziz_ProfDbGetRemPwd(void) { return pdbGet(&ST_ZIZ_PROF_DB::bRememberPwd, int32_t(0)) == 1 ? 1 : 0; }
int Ziz_ProfDbSetRemPwd(int bRemember)
{
    pdbSet(&ST_ZIZ_PROF_DB::bRememberPwd, int32_t(bRemember));
    return 0;
}
int Ziz_ProfDbGetAutoLogin(void) { return pdbGet(&ST_ZIZ_PROF_DB::bAutoLogin, int32_t(0)) == 1 ? 1 : 0; }
int Ziz_ProfDbSetAutoLogin(int bAuto)
{
    pdbSet(&ST_ZIZ_PROF_DB::bAutoLogin, int32_t(bAuto));
    return 0;
}
const char *Ziz_ProfDbGetAvatarFile(void) { return pdbGetStr(&ST_ZIZ_PROF_DB::pcAvatar); }
int Ziz_ProfDbSetAvatarFile(const char *pcFile) { return pdbSetStr(&ST_ZIZ_PROF_DB::pcAvatar, pcFile); }
const char *Ziz_ProfDbGetCountryCode(void) { return pdbGetStr(&ST_ZIZ_PROF_DB::pcCountryCode); }
int Ziz_ProfDbSetCountryCode(const char *pcCode) { return pdbSetStr(&ST_ZIZ_PROF_DB::pcCountryCode, pcCode); }
int Ziz_ProfDbGetCpEnable(void) { return pdbGet(&ST_ZIZ_PROF_DB::bUseClientProv, int32_t(0)) == 1 ? 1 : 0; }
int Ziz_ProfDbSetCpEnable(int bEnable)
{
    pdbSet(&ST_ZIZ_PROF_DB::bUseClientProv, int32_t(bEnable));
    return 0;
}

// Extension parameters. Values are never logged (they hold passwords and keys), only names and lengths.
const char *Ziz_ProfDbGetExtParmInner(const char *pcName, int *pbDec)
{
    // Cleared before any exit, so the caller gets a defined flag on each path. The result is null
    // for an unknown name or a missing component, and "" for a known name without value.
    if (pbDec)
        *pbDec = 0;
    ST_ZIZ_PROF_DB *db = pdb();
    if (!db) {
        ZIZ_LOGE("ProfDbGetExtParm no component.");
        return nullptr;
    }
    if (!pcName)
        return nullptr;
    for (ST_ZIZ_PROF_PAIR &p : db->astExt) {
        if (!p.pcName || strcmp(p.pcName, pcName) != 0)
            continue;
        if (!p.pcValue) {
            ZIZ_LOGI("ProfDbGetExtParm name<%s> empty value.", pcName);
            return "";
        }
        const uint32_t len = uint32_t(strlen(p.pcValue));
        // There is no mark for enciphered values: deciphering is tried on each one, and a failure
        // means the text is returned as stored. The deciphered text goes to the shared scratch, so
        // the next extension call overwrites it.
        if (Msp_DecPbeStr(p.pcValue, len, db->acScratch, sizeof db->acScratch) == 0) {
            if (pbDec)
                *pbDec = 1;
            ZIZ_LOGI("ProfDbGetExtParm name<%s> deciphered.", pcName);
            return db->acScratch;
        }
        ZIZ_LOGI("ProfDbGetExtParm name<%s> length %u.", pcName, len);
        return p.pcValue;
    }
    return nullptr;
}

const char *Ziz_ProfDbGetExtParm(const char *pcName) { return Ziz_ProfDbGetExtParmInner(pcName, nullptr); }

// The text to store is first built in the scratch, then put in the slot that has the name, or else
// in the first free one. A null value for a known name removes the entry.
int Ziz_ProfDbSetExtParmInner(const char *pcName, const char *pcValue, int bEncrypt)
{
    ST_ZIZ_PROF_DB *db = pdb();
    if (!db || !pcName || !*pcName)
        return 1;
    char *text = db->acScratch;
    const size_t len = pcValue ? strlen(pcValue) : 0;
    bool enciphered = false;
    if (pcValue && bEncrypt && len)
        enciphered = Msp_EncPbeStr(pcValue, uint32_t(len), text, sizeof db->acScratch) == 0;
    if (!enciphered) {
        // The scratch must also take the closing NUL, so the longest plain value is 4095
        // characters; one of 4096 is refused before any slot is changed.
        if (len >= sizeof db->acScratch) {
            ZIZ_LOGE("ProfDbSetExtParmInner name<%s> value too long (%u).", pcName, unsigned(len));
            return 1;
        }
        memcpy(text, pcValue ? pcValue : "", len + 1);
    }
    // Measured on the scratch because an enciphered text has a different length from the caller's
    // value.
    const uint32_t textLen = uint32_t(strlen(text));
    ST_ZIZ_PROF_PAIR *free = nullptr;
    // Stays negative while no slot has the name, which sends control to the insertion below.
    int r = -1;
    for (ST_ZIZ_PROF_PAIR &p : db->astExt) {
        if (!p.pcName) {
            if (!free)
                free = &p;
            continue;
        }
        if (strcmp(p.pcName, pcName) != 0)
            continue;
        if (pcValue) {
            ZIZ_LOGI("ProfDbSetExtParmInner instead name<%s> length %u.", pcName, textLen);
            r = int(Msp_FieldSetUStr(&p.pcValue, text, textLen));
        } else {
            pdbClearStr(&p.pcName);
            pdbClearStr(&p.pcValue);
            ZIZ_LOGI("ProfDbSetExtParmInner name<%s> empty value.", pcName);
            r = 0;
        }
        break;
    }
    if (r < 0) {
        if (!free) {
            ZIZ_LOGE("ProfDbSetExtParmInner name<%s> no slot.", pcName);
            // As with certificates, a half-stored pair is undone, since a name left behind would
            // occupy the slot.
            r = 1;
        } else if (Msp_FieldSetUStr(&free->pcName, pcName, uint32_t(strlen(pcName))) != 0 ||
                   Msp_FieldSetUStr(&free->pcValue, text, textLen) != 0) {
            pdbClearStr(&free->pcName);
            pdbClearStr(&free->pcValue);
            r = 1;
        } else {
            ZIZ_LOGI("ProfDbSetExtParmInner name<%s> new insert length %u.", pcName, textLen);
            r = 0;
        }
    }
    // The scratch held the text to store, maybe a secret in the clear.
    memset(db->acScratch, 0, sizeof db->acScratch);
    return r;
}

int Ziz_ProfDbSetExtParm(const char *pcName, const char *pcValue)
{
    return Ziz_ProfDbSetExtParmInner(pcName, pcValue, 0);
}

} // extern "C"
