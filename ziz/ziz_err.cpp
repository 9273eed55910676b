// The last error and the garbage list of strings handed to the app.
#include <string.h>

#include <string>

#include "ziz/ziz.h"
#include "ziz/ziz_env.h"
#include "ziz/ziz_log.h"
#include "ziz/ziz_util.h"
#include "zos/zos_dbkt.h"
#include "zos/zos_mem.h"
#include "zos/zos_mod.h"

namespace {

// The process keeps one last-error text; each thread also keeps the one it
// set itself, so that a read right after a failing call on the same thread is
// that call's reason whatever other threads set meanwhile, and the copy a
// read hands out, valid until the thread's next read.
struct ThreadErr {
    uint32_t generation = 0; // environment the own text belongs to; 0: none set
    bool own = false;
    std::string text;
    std::string read;
};

thread_local ThreadErr t_err;

void gabStrFree(void *p) { Zos_SysStrFree(static_cast<char *>(p)); }

} // namespace

extern "C" {

void Ziz_SetLastError(const char *pcErr)
{
    ST_ZIZ_ENV *env = Ziz_EnvLocate();
    if (!env)
        return;
    const size_t len = pcErr ? strlen(pcErr) : 0;
    if (Zos_MutexLock(&env->zLastErrMutex) != 0)
        return;
    // Readers copy under the mutex, so a text that fits replaces the old one in place.
    if (pcErr && env->pcLastErr && len < env->iLastErrSize) {
        memcpy(env->pcLastErr, pcErr, len + 1);
    } else {
        Zos_SysStrFree(env->pcLastErr);
        env->pcLastErr = pcErr ? Zos_SysStrAlloc(pcErr) : nullptr;
        env->iLastErrSize = env->pcLastErr ? static_cast<uint32_t>(len + 1) : 0;
    }
    Zos_MutexUnlock(&env->zLastErrMutex);
    ThreadErr &mine = t_err;
    mine.generation = env->iGeneration;
    mine.own = pcErr != nullptr;
    mine.text.assign(pcErr ? pcErr : "", len);
}

const char *Ziz_GetLastError(void)
{
    ST_ZIZ_ENV *env = Ziz_EnvLocate();
    if (!env)
        return "Ziz.NoEnv";
    ThreadErr &mine = t_err;
    if (mine.generation == env->iGeneration) {
        if (!mine.own)
            return nullptr;
        mine.read.assign(mine.text);
        return mine.read.c_str();
    }
    if (Zos_MutexLock(&env->zLastErrMutex) != 0)
        return nullptr;
    const bool have = env->pcLastErr != nullptr;
    if (have)
        mine.read.assign(env->pcLastErr);
    Zos_MutexUnlock(&env->zLastErrMutex);
    return have ? mine.read.c_str() : nullptr;
}

void Ziz_GabAddSysStr(char *pcStr)
{
    if (!pcStr)
        return;
    if (Zos_ModPerform(ZOS_TASK_ID_UI, reinterpret_cast<PFN_ZOSMODPROC>(Ziz_GabOnAddSysStr), "%zu",
                       reinterpret_cast<size_t>(pcStr)) != 0)
        ZIZ_LOGE("GabAddSysStr post.");
}

void Ziz_GabOnAddSysStr(size_t zStr)
{
    char *str = reinterpret_cast<char *>(zStr);
    // After the environment went its list released everything; nothing holds a later one either.
    if (!Ziz_EnvLocate()) {
        Zos_SysStrFree(str);
        return;
    }
    ST_ZOS_GAB *gab = Ziz_EnvLocateGab();
    if (!gab)
        return;
    if (Zos_GabAddMem(gab, str, gabStrFree) != 0)
        return;
    Zos_GabCleanUp(gab, ZIZ_GAB_KEEP_SEC);
}

} // extern "C"
