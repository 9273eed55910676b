// Media engine core: configuration record, start and stop, plain log files,
// per-thread last error and platform queries.
#include "mme/mme_util.h"

#include <dirent.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <string>

#include "mme/mme_internal.h"
#include "mme/mvcw.h"
#include "platform/appinfo/app_info.h"
#include "platform/clock/mono_clock.h"
#include "zos/zos_log.h"

namespace {

ST_MME_CFG g_cfg;
ST_MME_ENV g_env;

// Serialises Mme_WriteLog/Mme_OpenLogFile: both engines' trace threads write.
std::recursive_mutex g_logMu;

// The last-error store lives for the process; the mutex is created once and
// Mme_Stop only makes the store inert (threads may be inside it). The flag is
// read unlocked by threads that may call in while the first start runs.
std::map<uint32_t, std::string> *g_errCodes = new std::map<uint32_t, std::string>;
// Both maps are keyed by the kernel thread id and guarded by g_env.stLastErrMutex. They are never
// deleted, so no destructor can empty them under a thread that still calls in at process exit.
std::map<uint32_t, std::string> *g_errMsgs = new std::map<uint32_t, std::string>;
// Goes true only after Zos_MutexCreate succeeded and is not cleared again, so a reader that sees
// true may lock stLastErrMutex even after Mme_Stop.
std::atomic<bool> g_errMutexMade{false};

// dst must have room for MME_CFG_TEXT_LEN bytes. A null src is stored as an empty text, and the
// result is terminated even when cut.
void copyText(char *dst, const char *src)
{
    snprintf(dst, MME_CFG_TEXT_LEN, "%s", src ? src : "");
}

// Each access to the record goes through here, so the defaults are in place whichever function
// runs first. Fields not named below start at zero: the directories and the log file name are
// empty and no log file is open.
ST_MME_CFG *cfg()
{
    if (!g_cfg.iInitialised) {
        memset(&g_cfg, 0, sizeof(g_cfg));
        g_cfg.iInitialised = 1;
        g_cfg.iPrintDebug = 1;
        g_cfg.iTraceFileCount = 4;
        g_cfg.iLogLevel = 65535;
        g_cfg.iTraceLevel = 5;
        g_cfg.iLogPrint = 1;
        g_cfg.iTraceFileSize = 4000;
    }
    return &g_cfg;
}

// A text a setter can store whole: not null, at most 511 characters. Any
// other is refused (-1, one line): a cut directory or name would be another.
bool storable(const char *fn, const char *text)
{
    if (!text) {
        Zos_LogNameStr("MME", ZOS_LOG_LEVEL_ERROR, MME_LOGID, "%s refused: null text.", fn);
        return false;
    }
    const size_t n = strnlen(text, MME_CFG_TEXT_LEN);
    // The limit leaves one byte for the terminator: 511 characters pass, 512 are refused. strnlen
    // stops at the limit, and the full strlen runs just for the refusal line.
    if (n >= MME_CFG_TEXT_LEN) {
        Zos_LogNameStr("MME", ZOS_LOG_LEVEL_ERROR, MME_LOGID, "%s refused: a text of %zu characters (at most %d).",
                       fn, strlen(text), MME_CFG_TEXT_LEN - 1);
        return false;
    }
    return true;
}

// Compares after the same cut that copyText applies, with null equal to empty. The setters use it
// to skip their side effects (forwarding the name, making a directory) when the value does not
// change.
bool differs(const char *stored, const char *text)
{
    char tmp[MME_CFG_TEXT_LEN];
    copyText(tmp, text);
    return strcmp(stored, tmp) != 0;
}

uint32_t threadId()
{
    return static_cast<uint32_t>(syscall(SYS_gettid));
}

// cap must be at least 1, because cap - 1 would wrap at 0. With cap 16, a text of 20 characters
// gives n = 15 and the terminator lands in dst[15].
void copyOut(char *dst, const std::string &src, size_t cap)
{
    size_t n = src.size() < cap - 1 ? src.size() : cap - 1;
    memcpy(dst, src.data(), n);
    dst[n] = '\0';
}

// "%s/%s" cut to 1023 characters.
void pathIn(char (&out)[1024], const char *dir, const char *name)
{
    std::string p = std::string(dir) + "/" + name;
    copyOut(out, p, sizeof(out));
}

// A null path counts as missing, which lets Mme_IsExistDir and Mme_IsExistFile take null without a
// check of their own.
bool statOf(const char *path, struct stat *st)
{
    return path && stat(path, st) == 0;
}

// Strictly later: seconds decide first, nanoseconds break the tie, and equal times give false.
bool laterThan(const struct timespec &a, const struct timespec &b)
{
    return a.tv_sec != b.tv_sec ? a.tv_sec > b.tv_sec : a.tv_nsec > b.tv_nsec;
}

// Platform caches.
std::mutex g_platMu;
// Zero means not read yet, so a failed query is asked again on the next call.
unsigned g_osVersion = 0;
char g_model[64];
char g_mdmModel[64];

// cache must be one of the 64-byte buffers above, where an empty first byte means not filled. The
// returned pointer outlives the lock: it is the static buffer itself, and Mme_PlatformReset
// empties it in place.
const char *cachedModel(char *cache)
{
    std::lock_guard<std::mutex> l(g_platMu);
    if (cache[0])
        return cache;
    if (Papp_GetModel(cache, 64) != 0) {
        // Drops anything the failed call may have written, or the next call would take it for a
        // cached model. "Unknown" is not cached, so the platform is asked again.
        cache[0] = '\0';
        return "Unknown";
    }
    return cache;
}

} // namespace

extern "C" {

const char *Fesko_GetVersion(void)
{
    return "a6f3c21(261218)-1.0.0";
}

const char *Mme_GetVer(void)
{
    return Mvcw_GetVer();
}

ST_MME_CFG *Mme_CfgLocate(void)
{
    return cfg();
}

ST_MME_ENV *Mme_EnvLocate(void)
{
    return &g_env;
}

int Mme_CfgSetDumpDebug(int iOn)
{
    cfg()->iDumpDebug = iOn;
    return 0;
}

int Mme_CfgGetPrintDebug(void)
{
    return cfg()->iPrintDebug;
}

int Mme_CfgSetPrintDebug(int iOn)
{
    cfg()->iPrintDebug = iOn;
    return 0;
}

int Mme_CfgSetLogLevel(int iLevel)
{
    cfg()->iLogLevel = iLevel;
    return 0;
}

// Reads iTraceLevel, the field Mme_CfgSetLogLevelX writes. The iLogLevel stored by
// Mme_CfgSetLogLevel is a separate value.
int Mme_CfgGetLogLevelX(void)
{
    return cfg()->iTraceLevel;
}

int Mme_CfgSetLogLevelX(unsigned iLevel)
{
    cfg()->iTraceLevel = static_cast<int>(iLevel);
    (void)Mvdw_SetLogLevel(nullptr, iLevel);
    return 0;
}

// The fallback is given at read time and not stored, so the record still shows that no name was
// set.
const char *Mme_CfgGetLogFile(void)
{
    return cfg()->acLogFile[0] ? cfg()->acLogFile : "mme.log";
}

int Mme_CfgSetLogFile(const char *pcName)
{
    if (!storable(__func__, pcName))
        return -1;
    ST_MME_CFG *c = cfg();
    if (!differs(c->acLogFile, pcName))
        return 0;
    // Stored before it is forwarded, because the video engine is handed the record's own copy and
    // not the caller's pointer.
    copyText(c->acLogFile, pcName);
    (void)Mvdw_SetLogLevel(c->acLogFile, 0);
    return 0;
}

int Mme_CfgSetLogFileXX(const char *pcName, int iCount, int iSize)
{
    if (!storable(__func__, pcName))
        return -1;
    // Tested before anything is stored, so a refused call leaves name, count and size as they
    // were.
    if (iCount < 0 || iSize <= 0) {
        Zos_LogNameStr("MME", ZOS_LOG_LEVEL_ERROR, MME_LOGID, "%s refused: count %d, size %d.", __func__, iCount,
                       iSize);
        return -1;
    }
    ST_MME_CFG *c = cfg();
    if (!differs(c->acLogFile, pcName))
        return 0;
    c->iTraceFileCount = iCount;
    c->iTraceFileSize = iSize;
    copyText(c->acLogFile, pcName);
    (void)Mvdw_SetLogLevel(c->acLogFile, 0);
    return 0;
}

const char *Mme_CfgGetLogDir(void)
{
    return cfg()->acLogDir[0] ? cfg()->acLogDir : ".";
}

int Mme_CfgSetLogDir(const char *pcDir)
{
    if (!storable(__func__, pcDir))
        return -1;
    ST_MME_CFG *c = cfg();
    if (!differs(c->acLogDir, pcDir))
        return 0;
    copyText(c->acLogDir, pcDir);
    // Best effort: a failed mkdir does not change the result, and Mme_OpenLogFile tries again. An
    // empty directory is skipped because the getter turns it into ".".
    if (c->acLogDir[0] && !Mme_IsExistDir(c->acLogDir))
        Mme_DirMake(c->acLogDir);
    return 0;
}

const char *Mme_CfgGetCfgDir(void)
{
    return cfg()->acCfgDir[0] ? cfg()->acCfgDir : ".";
}

// Creates nothing on disk. Mme_Start and Mme_Stop make the directory just before they use mme.ini.
int Mme_CfgSetCfgDir(const char *pcDir)
{
    if (!storable(__func__, pcDir))
        return -1;
    ST_MME_CFG *c = cfg();
    if (differs(c->acCfgDir, pcDir))
        copyText(c->acCfgDir, pcDir);
    return 0;
}

int Mme_CfgGetLogPrint(void)
{
    return cfg()->iLogPrint;
}

int Mme_CfgSetLogPrint(int iOn)
{
    cfg()->iLogPrint = iOn;
    return 0;
}

int Mme_CfgSetLibDir(const char *pcDir)
{
    return Mvdw_SetLibDir(pcDir);
}

int Mme_Start(void)
{
    if (g_env.ucStarted)
        return 0;
    const char *dir = Mme_CfgGetCfgDir();
    if (!Mme_IsExistDir(dir))
        Mme_DirMake(dir);
    char path[1024];
    pathIn(path, dir, "mme.ini");
    // A missing or unreadable mme.ini is logged but does not stop the start, so a first run
    // without the file goes on.
    if (Mme_ProvLoad(path) != 0)
        Zos_LogError(Zos_LogGetZosId(), 0, "mme load provision %s.", path);

    int rc = Mme_SrtpLibInit();
    if (rc != 0) {
        // Nothing stays loaded: a retry starts from the built-in defaults.
        Zos_LogNameStr("MME", ZOS_LOG_LEVEL_ERROR, MME_LOGID, "mme srtp init failed <%d>.", rc);
        Mme_ProvFree();
        return -1;
    }
    // A later start finds the flag set and keeps the mutex. If creation fails, the core still
    // starts, the last-error functions do nothing, and the next start after a stop tries again.
    if (!g_errMutexMade) {
        if (Zos_MutexCreate(&g_env.stLastErrMutex) != 0)
            Zos_LogNameStr("MME", ZOS_LOG_LEVEL_ERROR, MME_LOGID,
                           "mme create last mutex failed, last error sys won't work.");
        else
            g_errMutexMade = true;
    }
    if (g_errMutexMade) {
        Zos_MutexLock(&g_env.stLastErrMutex);
        // Set under the mutex, since the last-error functions read this plain byte while they hold
        // it.
        g_env.ucLastErrReady = 1;
        Zos_MutexUnlock(&g_env.stLastErrMutex);
    }
    // Set after the steps that can fail, so a failed start can be repeated and Mme_Stop has
    // nothing to undo for it.
    g_env.ucStarted = 1;
    Zos_LogNameStr("MME", ZOS_LOG_LEVEL_INFO, MME_LOGID, "MME Version %s", Fesko_GetVersion());
    return 0;
}

int Mme_Stop(void)
{
    if (!g_env.ucStarted)
        return 0;
    g_env.ucStarted = 0;
    if (g_errMutexMade) {
        Zos_MutexLock(&g_env.stLastErrMutex);
        // The flag falls in the same locked section that empties the maps. A thread waiting for
        // the mutex then finds the store inert and cannot add an entry after the clearing.
        g_env.ucLastErrReady = 0;
        g_errCodes->clear();
        g_errMsgs->clear();
        Zos_MutexUnlock(&g_env.stLastErrMutex);
    }
    const char *dir = Mme_CfgGetCfgDir();
    if (!Mme_IsExistDir(dir))
        Mme_DirMake(dir);
    char path[1024];
    pathIn(path, dir, "mme.ini");
    // The save has to come before Mme_ProvFree, which drops the loaded provisioning. A failed save
    // is logged and the stop carries on.
    if (Mme_ProvSave(path) != 0)
        Zos_LogError(Zos_LogGetZosId(), 0, "mme save provision %s.", path);
    Mme_ProvFree();
    Mme_SrtpLibShutdown();
    return 0;
}

// ---- plain log files ----

int Mme_OpenLogFile(void)
{
    // The mutex is recursive because Mme_WriteLog already holds it when it calls this function to
    // change files.
    std::lock_guard<std::recursive_mutex> l(g_logMu);
    ST_MME_CFG *c = cfg();
    if (c->pstLogFile)
        return 0;
    const char *dir = Mme_CfgGetLogDir();
    if (!Mme_IsExistDir(dir))
        Mme_DirMake(dir);
    char a[1024], b[1024];
    pathIn(a, dir, "mme0.log");
    pathIn(b, dir, "mme1.log");
    // mme0.log is taken when it does not exist, mme1.log when just mme0.log exists. With both
    // present the older one is reused, and equal times fall to mme0.log.
    const char *chosen = a;
    if (Mme_IsExistFile(a)) {
        if (!Mme_IsExistFile(b)) {
            chosen = b;
        } else {
            struct stat sa, sb;
            if (statOf(a, &sa) && statOf(b, &sb) && laterThan(sa.st_mtim, sb.st_mtim))
                chosen = b;
        }
    }
    // "w+" empties the chosen file, so the newer of the two stays on disk as the previous log.
    c->pstLogFile = fopen(chosen, "w+");
    if (!c->pstLogFile) {
        Zos_LogNameStr("MME", ZOS_LOG_LEVEL_ERROR, MME_LOGID, "MME failed to open log file %s.", chosen);
        return -1;
    }
    return 0;
}

int Mme_WriteLog(char *pcText, int iLen)
{
    std::lock_guard<std::recursive_mutex> l(g_logMu);
    ST_MME_CFG *c = cfg();
    if (!c->pstLogFile || !pcText || iLen <= 0)
        return -1;
    if (c->iLineCount >= 100000) {
        if (fclose(c->pstLogFile) != 0)
            return -1;
        // Must be null before Mme_OpenLogFile, which otherwise returns 0 at once without opening
        // anything.
        c->pstLogFile = nullptr;
        if (Mme_OpenLogFile() != 0)
            return -1;
        c->iLineCount = 0;
    }
    c->iLineCount++;
    // The last counted byte is given up for the newline: "abc" plus its terminator with iLen 4
    // becomes "abc\n", the new terminator goes to index 4, and four bytes are written.
    pcText[iLen - 1] = '\n';
    pcText[iLen] = '\0';
    fwrite(pcText, 1, static_cast<size_t>(iLen), c->pstLogFile);
    // Flushing every tenth line saves system calls, at the price that up to nine recent lines may
    // still sit in the stdio buffer.
    if (c->iLineCount % 10 == 0)
        fflush(c->pstLogFile);
    return 0;
}

// Visits one level without descending. Subdirectories are handed to the callback too, so it must
// filter by type, and the path it receives is valid just for that call.
void Mme_WalkDir(const char *pcDir, PFN_MMEWALKDIR pfnCb, void *pCtx)
{
    if (!pcDir || !pfnCb)
        return;
    DIR *d = opendir(pcDir);
    if (!d)
        return;
    size_t n = strlen(pcDir);
    // Avoids a doubled separator: "logs/" and "logs" both give "logs/a.log".
    bool sep = n > 0 && (pcDir[n - 1] == '/' || pcDir[n - 1] == '\\');
    while (struct dirent *e = readdir(d)) {
        if (!strcmp(e->d_name, ".") || !strcmp(e->d_name, ".."))
            continue;
        std::string full = std::string(pcDir) + (sep ? "" : "/") + e->d_name;
        pfnCb(full.c_str(), pCtx);
    }
    closedir(d);
}

int Mme_IsExistDir(const char *pcPath)
{
    struct stat st;
    return statOf(pcPath, &st) && S_ISDIR(st.st_mode);
}

int Mme_IsExistFile(const char *pcPath)
{
    struct stat st;
    return statOf(pcPath, &st) && S_ISREG(st.st_mode);
}

// Makes a single level, open to the owner alone. It also returns -1 when the directory already
// exists, hence the callers' Mme_IsExistDir test.
int Mme_DirMake(const char *pcPath)
{
    return pcPath ? mkdir(pcPath, 0700) : -1;
}

// Compares the first iLen characters, so it is a prefix test: pattern "ab" with iLen 2 matches
// "abc". A '*' accepts whatever is left, even nothing, and iLen 0 matches any text.
int Mme_MatchStr(const char *pcPattern, int iLen, const char *pcText)
{
    if (!pcPattern || !pcText || iLen < 0)
        return 0;
    for (int i = 0; i < iLen; i++) {
        if (pcPattern[i] == '*')
            return 1;
        if (pcText[i] == '\0' || pcPattern[i] != pcText[i])
            return 0;
    }
    return 1;
}

} // extern "C"

namespace {

struct Census {
    std::string prefix; // base + "_"
    std::string ext;
    struct timespec oldest {};
    // Tells "no file seen yet" apart from a file whose number is 0.
    bool haveOldest = false;
    int oldestNum = 0;
    // One more than the highest number seen, 0 when no file matched.
    int next = 0;
};

// The number in a name of the form prefix + digits + ext, or -1.
int numberIn(const std::string &name, const Census &c)
{
    // The name must be longer than prefix and extension together, so at least one character is
    // left. With "trace_" and ".log", "trace_12.log" gives 12 and "trace_.log" gives -1.
    if (name.size() <= c.prefix.size() + c.ext.size() || name.compare(0, c.prefix.size(), c.prefix) != 0 ||
        name.compare(name.size() - c.ext.size(), c.ext.size(), c.ext) != 0)
        return -1;
    std::string digits = name.substr(c.prefix.size(), name.size() - c.prefix.size() - c.ext.size());
    // Nine digits reach at most 999999999, which fits an int, so neither std::stoi nor the later
    // num + 1 can overflow.
    if (digits.size() > 9)
        return -1;
    for (char ch : digits)
        if (ch < '0' || ch > '9')
            return -1;
    return std::stoi(digits);
}

void censusVisit(const char *path, void *ctx)
{
    auto *c = static_cast<Census *>(ctx);
    struct stat st;
    // Empty files are passed over, so their numbers do not count as used.
    if (!statOf(path, &st) || !S_ISREG(st.st_mode) || st.st_size == 0)
        return;
    const char *slash = strrchr(path, '/');
    const char *back = strrchr(path, '\\');
    if (back && (!slash || back > slash))
        slash = back;
    int num = numberIn(slash ? slash + 1 : path, *c);
    if (num < 0)
        return;
    // Keeps the earliest modification time. Of two files with equal times, the one visited first
    // stays.
    if (!c->haveOldest || laterThan(c->oldest, st.st_mtim)) {
        c->haveOldest = true;
        c->oldest = st.st_mtim;
        c->oldestNum = num;
    }
    if (num >= c->next)
        c->next = num + 1;
}

} // namespace

extern "C" {

// Gives the number for the next log file: the first unused one after the highest, or the oldest
// file's number once that would pass iMax. With files 0 to 2 present, iMax 5 gives 3, and iMax 2
// gives the oldest file's number for reuse.
int Mme_FindLogFileCount(const char *pcName, int iMax)
{
    const char *dir = Mme_CfgGetLogDir();
    if (!Mme_IsExistDir(dir)) {
        Mme_DirMake(dir);
        return 0;
    }
    if (iMax < 1)
        return -1;
    std::string name = pcName ? pcName : "";
    size_t dot = name.rfind('.');
    if (dot == std::string::npos || dot < 1)
        dot = name.size();
    // Cuts a number the name already carries: "trace_3.log" has its dot at 7 and its underscore at
    // 5, giving prefix "trace_" and extension ".log". A leading underscore is kept as part of the
    // name.
    size_t us = name.rfind('_', dot == 0 ? 0 : dot - 1);
    if (us == std::string::npos || us < 1 || us >= dot)
        us = dot;
    Census c;
    c.prefix = name.substr(0, us) + "_";
    c.ext = name.substr(dot);
    Mme_WalkDir(dir, censusVisit, &c);
    return c.next > iMax ? c.oldestNum : c.next;
}

// ---- last error ----

void Mme_SetLastError(const char *pcCode, const char *pcMsg)
{
    if (!g_errMutexMade)
        return;
    uint32_t tid = threadId();
    Zos_MutexLock(&g_env.stLastErrMutex);
    // Read again under the lock, because Mme_Stop may have run since the flag test above.
    if (g_env.ucLastErrReady) {
        (*g_errCodes)[tid] = pcCode ? pcCode : "";
        (*g_errMsgs)[tid] = pcMsg ? pcMsg : "";
    }
    Zos_MutexUnlock(&g_env.stLastErrMutex);
}

void Mme_GetLastError(char *pcCode, char *pcMsg)
{
    if (!pcCode && !pcMsg)
        return;
    Mme_GetLastErrorInner(pcCode, pcMsg);
}

// Reading consumes: a second call on the same thread gives empty texts. When the store is not
// ready the caller's buffers stay untouched, so they should be set beforehand.
void Mme_GetLastErrorInner(char *pcCode, char *pcMsg)
{
    if (!g_errMutexMade)
        return;
    uint32_t tid = threadId();
    Zos_MutexLock(&g_env.stLastErrMutex);
    if (g_env.ucLastErrReady) {
        auto take = [tid](std::map<uint32_t, std::string> &m, char *out, size_t cap) {
            // A null buffer leaves its entry stored, so code and message can be fetched in
            // separate calls.
            if (!out)
                return;
            auto it = m.find(tid);
            if (it == m.end()) {
                out[0] = '\0';
                return;
            }
            copyOut(out, it->second, cap);
            m.erase(it);
        };
        take(*g_errCodes, pcCode, MME_LASTERR_CODE_LEN);
        take(*g_errMsgs, pcMsg, MME_LASTERR_MSG_LEN);
    }
    Zos_MutexUnlock(&g_env.stLastErrMutex);
}

// ---- platform ----

uint64_t Mme_GetHrTime(void)
{
    // Milliseconds scaled to microseconds: the unit is fine but the steps are 1000 apart.
    return static_cast<uint64_t>(wexo::platform::monoNowMs()) * 1000u;
}

unsigned Mme_GetOsVersion(void)
{
    std::lock_guard<std::mutex> l(g_platMu);
    if (g_osVersion)
        return g_osVersion;
    char text[256];
    if (Papp_GetOsVersion(text, sizeof(text)) != 0)
        return 0;
    // Packs up to three dotted numbers, with missing ones left at 0: "14.2.1" becomes 14 * 65536 +
    // 2 * 256 + 1 = 918017. Packed values compare in version order while the last two parts stay
    // below 256.
    unsigned part[3] = {0, 0, 0};
    const char *p = text;
    for (int i = 0; i < 3 && p; i++) {
        part[i] = static_cast<unsigned>(strtoul(p, nullptr, 10));
        p = strchr(p, '.');
        if (p)
            p++;
    }
    g_osVersion = part[0] * 65536 + part[1] * 256 + part[2];
    return g_osVersion;
}

const char *Mme_GetDeviceName(void)
{
    return cachedModel(g_model);
}

const char *Mdm_GetModel(void)
{
    return cachedModel(g_mdmModel);
}

const char *Mdm_GetBrand(void)
{
    // One static buffer, filled again on each call, so a pointer from an earlier call shows the
    // newest text.
    static char brand[256];
    if (Papp_GetDeviceName(brand, sizeof(brand)) != 0)
        brand[0] = '\0';
    return brand;
}

const char *Mdm_GetOsName(void)
{
    static char name[256];
    if (Papp_GetOsVersion(name, sizeof(name)) != 0)
        name[0] = '\0';
    return name;
}

const char *Mdm_GetFactory(void)
{
    return "Apple";
}

const char *Mdm_GetCPUType(void)
{
    return "Unknown";
}

void Mme_PlatformReset(void)
{
    std::lock_guard<std::mutex> l(g_platMu);
    g_osVersion = 0;
    g_model[0] = '\0';
    g_mdmModel[0] = '\0';
}

int Mme_CheckIpString(const char *pcIp)
{
    if (!pcIp)
        return 0;
    if (std::strchr(pcIp, ':'))
        return 1;
    size_t n = std::strlen(pcIp);
    if (n < 7 || n > 15)
        return 0;
    int dots = 0, digits = 0;
    long value = 0;
    for (size_t i = 0; i < n; i++) {
        char c = pcIp[i];
        if (c >= '0' && c <= '9') {
            if (++digits > 3)
                return 0;
        } else if (c == '.') {
            // The group reads as a C integer literal (a leading 0 is octal).
            value = digits ? std::strtol(pcIp + i - digits, nullptr, 0) : 0;
            if (value > 255)
                return 0;
            dots++;
            digits = 0;
        } else {
            return 0;
        }
    }
    value = digits ? std::strtol(pcIp + n - digits, nullptr, 0) : 0;
    return dots == 3 && value < 256 ? 1 : 0;
}

} // extern "C"
