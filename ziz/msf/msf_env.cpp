// The component framework's environment and its registry of error codes.
#include <string.h>

#include "ziz/msf/msf_log.h"
#include "zos/zos_cbuf.h"
#include "zos/zos_osdep.h"

namespace {

constexpr uint32_t kErrsBlockSize = 128;

// A null text is stored as an empty string, so a registered entry has no null name or description;
// a null result means that memory ran out.
char *errsCopy(ST_ZOS_CBUF *buf, const char *text)
{
    const size_t n = text ? strlen(text) : 0;
    auto *p = static_cast<char *>(Zos_CbufAlloc(buf, n + 1));
    if (p) {
        if (n)
            memcpy(p, text, n);
        p[n] = '\0';
    }
    return p;
}

// Walks the list through the entries' own pstNext, which has to stay the first field because
// Zos_SlistInsert is handed the entry itself as the node.
ST_MSF_ERR *errsFind(ST_MSF_ERRS *errs, uint32_t code)
{
    for (auto *e = reinterpret_cast<ST_MSF_ERR *>(errs->stList.pstFirst); e; e = e->pstNext)
        if (e->iCode == code)
            return e;
    return nullptr;
}

} // namespace

extern "C" {

// Never creates the environment; null means it is not attached.
ST_MSF_ENV *Msf_EnvLocate(void)
{
    void *p = nullptr;
    return Zos_SysEnvLocate(MSF_SYS_ID, &p) == 0 ? static_cast<ST_MSF_ENV *>(p) : nullptr;
}

ST_MSF_ENV *Msf_EnvLocateNew(void)
{
    void *p = nullptr;
    if (Zos_SysEnvLocateNew(MSF_SYS_ID, &p) == 0)
        return static_cast<ST_MSF_ENV *>(p);
    if (Zos_SysEnvAttach(MSF_SYS_ID, sizeof(ST_MSF_ENV), &p) != 0 || !p) {
        MSF_LOGE("msf attach enviroment.");
        return nullptr;
    }
    auto *env = static_cast<ST_MSF_ENV *>(p);
    // Only a newly attached environment gets this mark, so one that is found again keeps its task
    // id. Zero would not do for "no task", as MSF_TASK_NONE is 0xFFFFFFFF.
    env->iTaskId = MSF_TASK_NONE;
    return env;
}

uint32_t Msf_EnvBorn(ST_MSF_ENV **ppstEnv)
{
    ST_MSF_ENV *env = Msf_EnvLocateNew();
    if (ppstEnv)
        *ppstEnv = env;
    return env ? 0 : 1;
}

uint32_t Msf_EnvEntrance(void) { return Msf_ErrsInit(); }

void Msf_EnvExit(void) { Msf_ErrsDestroy(); }

// Leaves the error registry alone, so Msf_EnvExit has to run before it: Msf_ErrsDestroy finds the
// buffer through the environment.
void Msf_EnvDestroy(void)
{
    if (Msf_EnvLocate())
        Zos_SysEnvDetach(MSF_SYS_ID);
}

ST_MSF_ERRS *Msf_EnvLocateErrs(void)
{
    ST_MSF_ENV *env = Msf_EnvLocate();
    return env ? &env->stErrs : nullptr;
}

uint32_t Msf_ErrsInit(void)
{
    ST_MSF_ENV *env = Msf_EnvLocateNew();
    if (!env)
        return 1;
    ST_MSF_ERRS *errs = &env->stErrs;
    if (errs->bInited)
        return 0;
    errs->pstBuf = Zos_CbufCreate(kErrsBlockSize);
    if (!errs->pstBuf) {
        MSF_LOGE("ErrsInit alloc buffer.");
        return 1;
    }
    Zos_SlistCreate(&errs->stList, 0xFFFFFFFFu);
    // Set before the built-in codes are added, because Msf_ErrsAddErr refuses an uninitialised
    // registry. If one of them fails, everything is undone again.
    errs->bInited = 1;
    if (Msf_ErrsAddErr(MSF_ERR_PARM, "Parameter", "Invalid Parameter") != 0 ||
        Msf_ErrsAddErr(MSF_ERR_NO_RES, "No Res", "No Resource") != 0) {
        Msf_ErrsDestroy();
        return 1;
    }
    return 0;
}

void Msf_ErrsDestroy(void)
{
    ST_MSF_ERRS *errs = Msf_EnvLocateErrs();
    if (!errs || !errs->bInited)
        return;
    // Entries, names and descriptions all come from this buffer, so deleting it frees them
    // together. The memset then drops the dangling list and clears bInited, which lets
    // Msf_ErrsInit build the registry again.
    Zos_CbufDelete(errs->pstBuf);
    memset(errs, 0, sizeof *errs);
}

uint32_t Msf_ErrsAddErr(uint32_t iCode, const char *pcName, const char *pcDesc)
{
    ST_MSF_ERRS *errs = Msf_EnvLocateErrs();
    if (!errs || !errs->bInited)
        return 1;
    if (errsFind(errs, iCode)) {
        MSF_LOGW("ErrsAddErr exist erron<%X>.", iCode);
        return 0;
    }
    // Each allocation is tried only when the one before it succeeded, so a non-null desc proves
    // all three; on failure at most name and e need freeing.
    auto *e = static_cast<ST_MSF_ERR *>(Zos_CbufAllocClrd(errs->pstBuf, sizeof(ST_MSF_ERR)));
    char *name = e ? errsCopy(errs->pstBuf, pcName) : nullptr;
    char *desc = name ? errsCopy(errs->pstBuf, pcDesc) : nullptr;
    if (!desc) {
        if (name)
            Zos_CbufFree(errs->pstBuf, name);
        if (e)
            Zos_CbufFree(errs->pstBuf, e);
        return 1;
    }
    e->iCode = iCode;
    e->pcName = name;
    e->pcDesc = desc;
    // Linked only once complete, behind the last entry, so the list keeps the order of
    // registration.
    Zos_SlistInsert(&errs->stList, errs->stList.pstLast, e);
    return 0;
}

uint32_t Msf_ErrsExistErr(uint32_t iCode)
{
    ST_MSF_ERRS *errs = Msf_EnvLocateErrs();
    // An absent or uninitialised registry answers 0, the same as an unknown code.
    return errs && errs->bInited && errsFind(errs, iCode) ? 1 : 0;
}

} // extern "C"
