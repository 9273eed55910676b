// The OS layer's log: levelled lines with time stamp, thread, module name and
// object id, written to rotating "#ZOSLOG#" files (optionally scrambled), to
// the print output and to the application's display callbacks.
#include "zos/zos_log.h"

#include <stddef.h>
#include <stdio.h>
#include <string.h>

#include <strings.h>

#include <atomic>
#include <mutex>
#include <string>

#include "zos/zos_cfg.h"
#include "zos/zos_env.h"
#include "zos/zos_file.h"
#include "zos/zos_log_rec.h"
#include "zos/zos_logtask.h"
#include "zos/zos_mem.h"
#include "zos/zos_osdep.h"
#include "zos/zos_print.h"
#include "zos/zos_task.h"
#include "zos/zos_time.h"

namespace {

constexpr uint32_t kLineSize = ZOS_LOG_LINE_SIZE;
// The most characters a line holds before its end. The newline then goes to index 4093 at the
// latest and the NUL to 4094, so a line buffer must have at least 4095 bytes.
constexpr uint32_t kPrefixMax = 4093;
constexpr uint32_t kLevelFuncTrace = ZOS_LOG_LEVEL_FUNC;

// Guards the hook function together with its context, so a call cannot pair one hook with the
// context of another. The function is atomic as well, which lets haveTestHook look without the
// lock.
std::mutex g_hookMu;
std::atomic<PFN_ZOSLOGTESTHOOK> g_testHook{nullptr};
void *g_testHookCtx = nullptr;
/* While a test hook is installed and no "ZOS" log exists, lines of the OS
 * layer go to this record, which only feeds the hook. */
ST_ZOS_LOG g_stHookLog;

// Matches exact values; a mask that equals no single level prints as UNKNOWN.
const char *levelName(uint32_t iLevel)
{
    switch (iLevel) {
    case ZOS_LOG_LEVEL_FATAL: return "FATAL";
    case ZOS_LOG_LEVEL_ERROR: return "ERROR";
    case ZOS_LOG_LEVEL_WARN: return "WARN";
    case ZOS_LOG_LEVEL_SEQ: return "SEQ";
    case ZOS_LOG_LEVEL_INFO: return "INFO";
    case ZOS_LOG_LEVEL_DEBUG: return "DEBUG";
    case ZOS_LOG_LEVEL_FUNC: return "FUNC";
    default: return "UNKNOWN";
    }
}

// The collected records use other words for two levels, ERR and TRACE, and share the rest with the
// text log.
const char *ltsvLevelName(uint32_t iLevel)
{
    switch (iLevel) {
    case ZOS_LOG_LEVEL_ERROR: return "ERR";
    case ZOS_LOG_LEVEL_FUNC: return "TRACE";
    default: return levelName(iLevel);
    }
}

struct LevelEntry {
    const char *pcName;
    uint32_t iBits;
};
// ALL leaves out the function trace bit. Switching "all" on therefore does not start function
// traces, and switching it off does not stop them; both need "FUNC".
const LevelEntry g_astLevels[] = {
    {"ERROR", ZOS_LOG_LEVEL_ERROR}, {"WARN", ZOS_LOG_LEVEL_WARN},   {"SEQ", ZOS_LOG_LEVEL_SEQ},
    {"INFO", ZOS_LOG_LEVEL_INFO},   {"DEBUG", ZOS_LOG_LEVEL_DEBUG}, {"FATAL", ZOS_LOG_LEVEL_FATAL},
    {"FUNC", ZOS_LOG_LEVEL_FUNC},   {"ALL", 0xFFFFFFFFu & ~kLevelFuncTrace},
};

// The mutex exists only in logs created with the mutex mode bit. That bit must not change during
// the log's life, or a lock would miss its unlock.
void lockLog(ST_ZOS_LOG *l)
{
    if (l->iMode & ZOS_LOG_MODE_MUTEX) Zos_MutexLock(&l->stMutex);
}

void unlockLog(ST_ZOS_LOG *l)
{
    if (l->iMode & ZOS_LOG_MODE_MUTEX) Zos_MutexUnlock(&l->stMutex);
}

bool haveTestHook()
{
    return g_testHook.load(std::memory_order_acquire) != nullptr;
}

void callTestHook(uint32_t iLevel, const char *pcMod, const char *pcMsg)
{
    // The hook runs with the lock held. It must not log or install a hook itself, as that would
    // lock the same mutex twice on one thread. In return, once Zos_LogSetTestHook has replaced a
    // hook, the old one is no longer running.
    std::lock_guard<std::mutex> g(g_hookMu);
    PFN_ZOSLOGTESTHOOK pfn = g_testHook.load();
    if (pfn) pfn(g_testHookCtx, iLevel, pcMod, pcMsg);
}

/* The thread text without its leading blank: "MAIN(n)", "name(n)" or "TASK(n)". */
void threadText(char *pcBuf, size_t zSize)
{
    unsigned long ulId = (unsigned long)Zos_TaskGetCurrent();
    if (Zos_TaskIsMainThread()) {
        snprintf(pcBuf, zSize, "MAIN(%lu)", ulId);
        return;
    }
    char acName[64] = "";
    Zos_TaskGetThreadName(acName);
    // The name call is not told the buffer size, so the last byte is set to NUL before the text is
    // read.
    acName[sizeof(acName) - 1] = '\0';
    snprintf(pcBuf, zSize, "%s(%lu)", acName[0] ? acName : "TASK", ulId);
}

void timeStamp(const ST_ZOS_LOG *l, char *pcBuf, uint32_t iSize)
{
    pcBuf[0] = '\0';
    // An empty pattern means date and time are both switched off. A failed conversion also gives
    // an empty stamp, so no half-written time gets into a line.
    if (l->acTimePattern[0] && Zos_SysTime2StrX(pcBuf, iSize, l->acTimePattern, nullptr) != 0) pcBuf[0] = '\0';
}

/* Appends formatted text at *piLen without passing iLimit characters. */
void appendf(char *pcBuf, uint32_t *piLen, uint32_t iLimit, const char *pcFmt, ...)
{
    if (*piLen >= iLimit) return;
    va_list ap;
    va_start(ap, pcFmt);
    // The size passed includes the NUL: at length 4090 with limit 4093 it is 4, room for three
    // characters. The new length is measured from the buffer, as text that was cut is shorter than
    // the full result.
    Zos_VSNPrintf(pcBuf + *piLen, iLimit - *piLen + 1, pcFmt, ap);
    va_end(ap);
    *piLen += (uint32_t)strlen(pcBuf + *piLen);
}

/* Time stamp, thread, module and level, and the id text. */
uint32_t addPrefix(ST_ZOS_LOG *l, char *pcBuf, const char *pcMod, uint32_t iLevel, const char *pcIdText,
                   const char *pcMsg /* non-null: call the four-argument display */)
{
    char acTime[64], acThread[96] = "";
    timeStamp(l, acTime, sizeof(acTime));
    bool bThread = Zos_CfgGetLogDispThreadSupt() != 0;
    // The text is written from index 1, leaving index 0 for the blank set below. With thread
    // display off, acThread stays an empty string.
    if (bThread) threadText(acThread + 1, sizeof(acThread) - 1);
    uint32_t n = 0;
    appendf(pcBuf, &n, kPrefixMax, "%s", acTime);
    if (bThread) {
        acThread[0] = ' ';
        appendf(pcBuf, &n, kPrefixMax, "%13s ", acThread);
    }
    // The widths keep the columns aligned: module ZOS at level INFO gives "   ZOS:  INFO: ".
    // Without a module name the log's own name stands in.
    appendf(pcBuf, &n, kPrefixMax, "%6s: %5s: ", (pcMod && *pcMod) ? pcMod : l->acName, levelName(iLevel));
    if (pcIdText && *pcIdText) appendf(pcBuf, &n, kPrefixMax, "%s ", pcIdText);
    // The four-argument display is called from here because this is where the time and thread
    // pieces exist separately. It gets the bare message without the prefix, and before Zos_LogDisp
    // takes the log's mutex.
    if (pcMsg && (l->iMode & ZOS_LOG_MODE_PRINT)) {
        PFN_ZOSLOGDISPX pfnDispX = Zos_CfgGetLogDispX();
        if (pfnDispX) pfnDispX(levelName(iLevel), acTime, bThread ? acThread : "", pcMsg);
    }
    return n;
}

/* Writes line bytes to the open file, scrambled when the log says so. */
uint32_t writeLineBytes(ST_ZOS_LOG *l, const char *pcLine, uint32_t iLen)
{
    size_t zLen = iLen;
    uint32_t iRet;
    // Scrambling needs both the XOR type and a key; with an empty key the bytes are written as
    // they are. The size grows by the count left in zLen, which is what the rotation test in
    // Zos_LogDisp relies on.
    if (l->ucConfusionType == ZFILE_CONFUSION_XOR && l->acConfusionKey[0])
        iRet = Zfile_WriteC(l->zFile, ZFILE_CONFUSION_XOR, l->acConfusionKey, pcLine, &zLen);
    else
        iRet = Zfile_Write(l->zFile, pcLine, &zLen);
    Zfile_Flush(l->zFile);
    l->iFileSize += (uint32_t)zLen;
    return iRet;
}

// Recognises log files by their first bytes, not by name. Files that pass are entered in a list
// whose oldest members get deleted, so a foreign file in the directory has to fail here. A file
// shorter than the header fails on the byte count.
bool fileHasHeader(const char *pcPath)
{
    ZFILE f = nullptr;
    if (Zfile_Open(pcPath, ZFILE_FLAG_READ | ZFILE_FLAG_BINARY, &f) != 0) return false;
    char acHead[ZOS_LOG_HEADER_LEN];
    size_t n = sizeof(acHead);
    bool bOk = Zfile_Read(f, acHead, &n) == 0 && n == sizeof(acHead) && !memcmp(acHead, ZOS_LOG_HEADER, n);
    Zfile_Close(f);
    return bOk;
}

// Frees memory and nothing else: callers close the file and delete the mutex beforehand. Paths and
// pattern come from Zos_Malloc but the record from the print allocator, hence the two kinds of
// free.
void freeLogRecord(ST_ZOS_LOG *l)
{
    for (uint32_t i = 0; i < l->ucFileCount; ++i) Zos_Free(l->astFiles[i].pcPath);
    Zos_Free(l->pcFilePattern);
    Zos_PrintFree(l);
}

} // namespace

extern "C" {

/* Internal steps, named as the log's own functions. */
uint32_t Zos_LogAppendFile(ST_ZOS_LOG *l, const char *pcPath, int64_t llTime);
uint32_t Zos_LogGetFileList(ST_ZOS_LOG *l);
char *Zos_LogGetFileName(const char *pcPath);
uint32_t Zos_LogAdjFile(ST_ZOS_LOG *l);
uint32_t Zos_LogDisp(ST_ZOS_LOG *l, const char *pcLine, uint32_t iLen);
uint32_t Zos_LogPrint(ST_ZOS_LOG *l, const char *pcMod, uint32_t iLevel, const char *pcIdText, const char *pcFmt,
                      va_list ap);
uint32_t Zos_LogCheckLTSVFormat(const char *pcText);

// A log id is the address of the iLevel field inside the record, so the record is found by
// stepping back the field's offset. Alignment is tested before the magic is read, and a record
// still being created is refused because its magic is not yet set.
ST_ZOS_LOG *Zos_LogFromId(ZOS_LOG_ID zLogId)
{
    if (!zLogId) return nullptr;
    char *pcRec = reinterpret_cast<char *>(zLogId) - offsetof(ST_ZOS_LOG, iLevel);
    if (reinterpret_cast<uintptr_t>(pcRec) % alignof(ST_ZOS_LOG) != 0) return nullptr;
    ST_ZOS_LOG *l = reinterpret_cast<ST_ZOS_LOG *>(pcRec);
    if (l->iMagic != ZOS_LOG_MAGIC || !l->bValid) return nullptr;
    return l;
}

ZOS_LOG_ID Zos_LogGetZosId(void)
{
    // The quick pointer is the environment's manager whenever it is set; its
    // first byte tells a started manager, as the walk checks.
    ST_ZOS_LOG_MGR *m = zosdep::quickLogMgr();
    if (!m)
        m = Zos_LogMgrLocate();
    else if (!*reinterpret_cast<const uint8_t *>(m))
        m = nullptr;
    if (m && m->zZosLog) return m->zZosLog;
    // Without a ZOS log and without a hook the id is null. The log functions refuse it and return
    // 1, so code may log before the log exists or after it is gone.
    return haveTestHook() ? &g_stHookLog.iLevel : nullptr;
}

void Zos_LogSetTestHook(PFN_ZOSLOGTESTHOOK pfnHook, void *pCtx)
{
    std::lock_guard<std::mutex> g(g_hookMu);
    g_testHookCtx = pCtx;
    g_testHook.store(pfnHook, std::memory_order_release);
    // The hook record is set up once and not taken down when the hook is removed, so ids already
    // handed out stay valid. The level is opened again on each call.
    if (pfnHook && g_stHookLog.iMagic != ZOS_LOG_MAGIC) {
        g_stHookLog.iMagic = ZOS_LOG_MAGIC;
        g_stHookLog.bValid = 1;
        strcpy(g_stHookLog.acName, "ZOS");
    }
    g_stHookLog.iLevel = 0xFFFF;
}

// Builds the printf pattern from which openNewFile makes its names. "log/app.txt" gets the stamp
// between "log/app" and ".txt", and "log/" gives names made of the stamp alone. The result comes
// from Zos_Malloc and belongs to the caller; the log record keeps it until freeLogRecord.
char *Zos_LogGetFileName(const char *pcPath)
{
    if (!pcPath || !*pcPath) return nullptr;
    /* The configured text is data: its '%' characters must not become
     * directives of the name pattern. */
    char acEsc[1100];
    size_t zLen = strlen(pcPath);
    // Doubling each '%' can make 1024 characters out of 512, which still fit acEsc with the NUL,
    // and acPattern with the stamp added.
    if (zLen > 512) return nullptr;
    const char *pcDot = nullptr;
    bool bSlash = false;
    // The search runs backwards and ends at the first dot or slash, so a dot in a directory name
    // is not taken for an extension: "log.d/app" becomes "log.d/app" plus the stamp.
    for (size_t i = zLen; i-- > 0;) {
        if (pcPath[i] == '.') {
            pcDot = pcPath + i;
            break;
        }
        if (pcPath[i] == '/') {
            bSlash = true;
            break;
        }
    }
    // Every call writes to the same buffer, so the two halves below are copied into strings before
    // the next call overwrites them. A path part "50%" becomes "50%%", which prints as one '%'
    // again.
    auto esc = [&acEsc](const char *p, size_t n) {
        size_t o = 0;
        for (size_t i = 0; i < n; ++i) {
            if (p[i] == '%') acEsc[o++] = '%';
            acEsc[o++] = p[i];
        }
        acEsc[o] = '\0';
        return acEsc;
    };
    const char *pcStamp = "%d%02d%02d_%02d%02d%02d_%03d";
    char acPattern[2300];
    if (pcDot) {
        size_t zBefore = (size_t)(pcDot - pcPath);
        const char *pcAfter = pcDot + 1;
        if (zBefore == 0 && !*pcAfter) return nullptr;   /* "." alone */
        std::string before = zBefore ? esc(pcPath, zBefore) : "";
        std::string after = *pcAfter ? esc(pcAfter, strlen(pcAfter)) : "";
        snprintf(acPattern, sizeof(acPattern), "%s%s%s%s", before.c_str(), pcStamp, *pcAfter ? "." : "",
                 after.c_str());
    } else if (bSlash) {
        snprintf(acPattern, sizeof(acPattern), "%s%s", esc(pcPath, zLen), pcStamp);
    } else {
        // A plain name with neither dot nor slash gives no pattern, and Zos_LogCreateX then opens
        // no file.
        return nullptr;
    }
    size_t zPat = strlen(acPattern);
    char *pcOut = static_cast<char *>(Zos_Malloc(zPat + 1));
    if (pcOut) memcpy(pcOut, acPattern, zPat + 1);
    return pcOut;
}

// Keeps the list sorted by time with the oldest file at index 0 and at most ucFileLimit entries.
// It also deletes files on disk to hold that limit. The path is copied, so the caller's string may
// go away.
uint32_t Zos_LogAppendFile(ST_ZOS_LOG *l, const char *pcPath, int64_t llTime)
{
    char *pcCopy = static_cast<char *>(Zos_Malloc(strlen(pcPath) + 1));
    if (!pcCopy) return 1;
    strcpy(pcCopy, pcPath);
    ST_ZOS_LOG_FILE *f = l->astFiles;
    uint32_t n = l->ucFileCount;
    if (n < l->ucFileLimit) {
        uint32_t i = 0;
        while (i < n && f[i].llTime <= llTime) ++i;
        // Opens a gap behind all entries that are not newer: with times 10, 20, 30 a new 20 goes
        // to index 2.
        memmove(&f[i + 1], &f[i], (n - i) * sizeof(f[0]));
        f[i].pcPath = pcCopy;
        f[i].llTime = llTime;
        l->ucFileCount = (uint8_t)(n + 1);
        Zos_Printf("LogAppendFile %d %s count %d\r\n", (int)i, pcPath, (int)l->ucFileCount);
        return 0;
    }
    // Full with no entries means a limit of 0, which Zos_LogCreateX rules out by raising it to at
    // least 1.
    if (n == 0) {
        Zos_Free(pcCopy);
        return 1;
    }
    /* Full. A file older than every listed one goes at once; on equal times
     * the new file counts as the newer, so a fresh file is never the victim. */
    if (f[0].llTime > llTime) {
        Zos_Printf("LogAppendFile remove %s.\n", pcPath);
        Zfile_Remove(pcPath);
        Zos_Free(pcCopy);
        return 0;
    }
    Zos_Printf("LogAppendFile remove oldest %s.\n", f[0].pcPath);
    Zfile_Remove(f[0].pcPath);
    Zos_Free(f[0].pcPath);
    // Closes the gap of the deleted entry while looking for the new place. With times 10, 20, 30
    // and a new 25, the 10 is gone, 20 moves to index 0, the search stops at 30, and 25 goes to
    // index 1.
    uint32_t i = 1;
    while (i < n && f[i].llTime <= llTime) {
        f[i - 1] = f[i];
        ++i;
    }
    f[i - 1].pcPath = pcCopy;
    f[i - 1].llTime = llTime;
    Zos_Printf("LogAppendFile %s count %d\r\n", pcPath, (int)l->ucFileCount);
    return 0;
}

uint32_t Zos_LogGetFileList(ST_ZOS_LOG *l)
{
    const char *pcDir = Zos_CfgGetLogDir();
    if (!pcDir || !*pcDir) pcDir = ".";
    if (!Zfile_IsExistDir(pcDir))
        Zfile_DirMake(pcDir, ZFILE_PERM_USR_R | ZFILE_PERM_USR_W | ZFILE_PERM_USR_X | ZFILE_PERM_GRP_R |
                                 ZFILE_PERM_GRP_X | ZFILE_PERM_OTH_R | ZFILE_PERM_OTH_X);
    ZDIR zDir = nullptr;
    if (Zfile_DirOpen(pcDir, &zDir) != 0) return 1;
    char acName[256];
    ST_ZFILE_INFO stInfo;
    std::string path;
    // The scan prunes as it goes: Zos_LogAppendFile deletes what exceeds the limit, so with a
    // limit of 3 and five log files in the directory, the three newest remain whatever order the
    // directory returns them in.
    while (Zfile_DirRead(zDir, acName, sizeof(acName), &stInfo) == 0) {
        if (stInfo.ucType == ZFILE_TYPE_DIR) continue;
        path = std::string(pcDir) + "/" + acName;
        // Only regular files (or links to them) are read: opening a FIFO
        // or a device in a shared directory would block or have effects.
        ST_ZFILE_INFO stFile;
        if (Zfile_Stat(path.c_str(), &stFile) != 0 || stFile.ucType != ZFILE_TYPE_REG) continue;
        if (!fileHasHeader(path.c_str())) continue;
        Zos_LogAppendFile(l, path.c_str(), stFile.llModTime);
    }
    Zfile_DirClose(zDir);
    return 0;
}

/* Opens a new file named by the pattern and the current local time (a later
 * millisecond when that name is taken), enters it in the list and writes the
 * header. */
static uint32_t openNewFile(ST_ZOS_LOG *l, std::string *pPath)
{
    ST_ZOS_SYS_TIME stNow;
    if (Zos_SysTime(&stNow) != 0) return 1;
    int64_t llSec = 0;
    Zos_SysTime2Time(&stNow, &llSec);
    // Counting in whole milliseconds lets a retry carry into the next second: second 100 with 999
    // ms is 100999, and the next try is second 101 with 0 ms.
    int64_t llMs = llSec * 1000 + stNow.iMilliSecond;
    char acName[1200];
    for (int iTry = 0; iTry < 1000; ++iTry, ++llMs) {
        ST_ZOS_SYS_TIME st = stNow;
        if (iTry) {
            Zos_Time2SysTime(llMs / 1000, &st);
            st.iMilliSecond = (uint32_t)(llMs % 1000);
        }
        // The seven values must stay in the order and number of the directives that
        // Zos_LogGetFileName puts in the pattern; a change to one needs the same change to the
        // other.
        snprintf(acName, sizeof(acName), l->pcFilePattern, st.wYear, st.ucMonth, st.ucDay, st.ucHour, st.ucMinute,
                 st.ucSecond, (int)st.iMilliSecond);
        if (!Zfile_IsExistFile(acName)) break;
    }
    Zos_Printf("LogCreateX use %s\r\n", acName);
    if (Zfile_Open(acName, ZFILE_FLAG_RDWR_TRUNC | ZFILE_FLAG_BINARY, &l->zFile) != 0) {
        l->zFile = nullptr;
        return 1;
    }
    Zos_LogAppendFile(l, acName, llSec);
    // The header is what fileHasHeader looks for at the next start. It is written plain even when
    // lines are scrambled, and it is not counted in iFileSize.
    size_t n = ZOS_LOG_HEADER_LEN;
    Zfile_Write(l->zFile, ZOS_LOG_HEADER, &n);
    Zfile_Flush(l->zFile);
    if (pPath) *pPath = acName;
    return 0;
}

// Rotates the log: closes the current file and starts a new one. When the new file cannot be
// opened, zFile stays null and Zos_LogDisp skips the file part for later lines.
uint32_t Zos_LogAdjFile(ST_ZOS_LOG *l)
{
    if (!l->zFile) {
        Zos_Printf("log file is not exist.\r\n");
        return 1;
    }
    Zos_Printf("LogAdjFile size:%d.\r\n", (int)l->iFileSize);
    Zfile_Close(l->zFile);
    l->zFile = nullptr;
    l->iFileSize = 0;
    std::string path;
    if (openNewFile(l, &path) != 0) {
        Zos_Printf("LogAdjFile open %s.\r\n", l->pcFilePattern);
        return 1;
    }
    char acNow[64];
    if (Zos_SysTime2StrX(acNow, sizeof(acNow), "YYYY-MM-DDThh:mm:ssTZN", nullptr) != 0) acNow[0] = '\0';
    // Zos_LogDisp calls this function with the log's mutex held. For the ZOS log this line enters
    // Zos_LogDisp again on the same thread, so the mutex must allow its owner to lock it again.
    // The size is already 0 by then, which keeps the nested call from rotating once more.
    Zos_LogInfo(Zos_LogGetZosId(), 0, "LogAdjFile %s use %s.", acNow, path.c_str());
    return 0;
}

uint32_t Zos_LogDisp(ST_ZOS_LOG *l, const char *pcLine, uint32_t iLen)
{
    if (l == &g_stHookLog || !Zos_LogMgrLocate()) return 0;
    lockLog(l);
    bool bRotate = false;
    // A line that the file or cell code logs to this same log during the write returns here with
    // bBusy set and skips the write, which ends the recursion.
    if (!l->bBusy) {
        l->bBusy = 1;
        if (l->bCellOn)
            Zos_CellLogAppend(l, pcLine, iLen); /* the LogFlush task writes the file */
        else if (l->zFile)
            writeLineBytes(l, pcLine, iLen);
    }
    PFN_ZOSLOGDISP pfnDisp = Zos_CfgGetLogDisp();
    // Printing is the fallback: a display callback of either kind or a test hook takes its place.
    if ((l->iMode & ZOS_LOG_MODE_PRINT) && !pfnDisp && !Zos_CfgGetLogDispX() && !haveTestHook())
        Zos_PrintNStr(pcLine, iLen);
    l->bBusy = 0;
    // The size is tested after the write, so a line is not split between files. With a limit of
    // 1000, a file at 990 takes a 50-byte line, reaches 1040 and is then replaced. With cells on,
    // no rotation happens here.
    if (!l->bCellOn && l->zFile && l->iFileSize > Zos_CfgGetLogFileSize()) bRotate = true;
    if (bRotate) Zos_LogAdjFile(l);
    unlockLog(l);
    // Called after the unlock, so a slow callback, or one that logs, does not hold up other
    // threads on the log's mutex.
    if (pfnDisp && (l->iMode & ZOS_LOG_MODE_PRINT)) pfnDisp(pcLine);
    return 0;
}

uint32_t Zos_LogPrint(ST_ZOS_LOG *l, const char *pcMod, uint32_t iLevel, const char *pcIdText, const char *pcFmt,
                      va_list ap)
{
    if (!pcFmt) pcFmt = "";
    bool bHook = haveTestHook();
    bool bDispX = Zos_CfgGetLogDispX() != nullptr;
    char *pcMsg = nullptr;
    // The bare message is formatted on its own only when a test hook or the four-argument display
    // wants it; otherwise the text is formatted once, straight behind the prefix.
    if (bHook || bDispX) {
        pcMsg = static_cast<char *>(Zos_PrintAllocClrd(kLineSize));
        if (!pcMsg) return 1;
        va_list aq;
        // A va_list can be walked once, and ap is needed again for the full line, so this pass
        // uses a copy.
        va_copy(aq, ap);
        Zos_VSNPrintf(pcMsg, kLineSize, pcFmt, aq);
        va_end(aq);
        if (bHook) callTestHook(iLevel, (pcMod && *pcMod) ? pcMod : l->acName, pcMsg);
    }
    if (l == &g_stHookLog) {
        Zos_PrintFree(pcMsg);
        return 0;
    }
    char *pcBuf = static_cast<char *>(Zos_PrintAllocClrd(kLineSize));
    if (!pcBuf) {
        Zos_PrintFree(pcMsg);
        return 1;
    }
    uint32_t n = addPrefix(l, pcBuf, pcMod, iLevel, pcIdText, bDispX ? pcMsg : nullptr);
    Zos_PrintFree(pcMsg);
    // Message text beyond 4093 characters, prefix included, is cut, but the newline still follows
    // because its place is kept free.
    if (n < kPrefixMax) Zos_VSNPrintf(pcBuf + n, kPrefixMax - n + 1, pcFmt, ap);
    n += (uint32_t)strlen(pcBuf + n);
    pcBuf[n++] = '\n';
    pcBuf[n] = '\0';
    Zos_LogDisp(l, pcBuf, n);
    // The line hook sees the finished line with its newline, after files and display. The buffer
    // is freed right afterwards, so a hook that keeps the text must copy it.
    if (l->pfnLineHook) l->pfnLineHook(&l->iLevel, l->aiHookVal[0], iLevel, pcBuf);
    Zos_PrintFree(pcBuf);
    return 0;
}

static uint32_t logLevel(ZOS_LOG_ID zLogId, uint32_t iLevel, uint32_t iObjId, const char *pcFmt, va_list ap)
{
    ST_ZOS_LOG *l = Zos_LogFromId(zLogId);
    if (!l) return 1;
    // The level is tested before anything is formatted, so a closed level costs little. A filtered
    // line still returns 0; 1 means the id was refused.
    if (l->iLevel & iLevel) {
        char acId[16];
        snprintf(acId, sizeof(acId), "%10u", iObjId);
        Zos_LogPrint(l, nullptr, iLevel, acId, pcFmt, ap);
    }
    return 0;
}

// va_start has to stand in the function that has the variable arguments, so each level needs a
// body of its own and passes the started list to logLevel.
#define ZOS_LOG_LEVEL_FN(name, level)                                          \
    uint32_t name(ZOS_LOG_ID zLogId, uint32_t iObjId, const char *pcFmt, ...) \
    {                                                                          \
        va_list ap;                                                            \
        va_start(ap, pcFmt);                                                   \
        uint32_t r = logLevel(zLogId, level, iObjId, pcFmt, ap);               \
        va_end(ap);                                                            \
        return r;                                                              \
    }

ZOS_LOG_LEVEL_FN(Zos_LogFatal, ZOS_LOG_LEVEL_FATAL)
ZOS_LOG_LEVEL_FN(Zos_LogError, ZOS_LOG_LEVEL_ERROR)
ZOS_LOG_LEVEL_FN(Zos_LogWarn, ZOS_LOG_LEVEL_WARN)
ZOS_LOG_LEVEL_FN(Zos_LogInfo, ZOS_LOG_LEVEL_INFO)
ZOS_LOG_LEVEL_FN(Zos_LogDbg, ZOS_LOG_LEVEL_DEBUG)
ZOS_LOG_LEVEL_FN(Zos_LogFunc, ZOS_LOG_LEVEL_FUNC)

void Zos_LogNameStr(const char *pcModName, uint32_t iLevels, uint32_t iObjId, const char *pcFmt, ...)
{
    // Writes to the ZOS log under another module's name. The ZOS log's levels decide whether the
    // line appears, as the module has no mask of its own here.
    ST_ZOS_LOG *l = Zos_LogFromId(Zos_LogGetZosId());
    if (!l || !(l->iLevel & iLevels)) return;
    char acId[16];
    snprintf(acId, sizeof(acId), "%10u", iObjId);
    va_list ap;
    va_start(ap, pcFmt);
    Zos_LogPrint(l, pcModName, iLevels, acId, pcFmt, ap);
    va_end(ap);
}

uint32_t Zos_LogNameVFStr(ZOS_LOG_ID zLogId, const char *pcModName, uint32_t iLevels, const char *pcIdText,
                          const char *pcFmt, va_list ap)
{
    ST_ZOS_LOG *l = Zos_LogFromId(zLogId);
    if (!l) return 1;
    if (l->iLevel & iLevels) Zos_LogPrint(l, pcModName, iLevels, pcIdText, pcFmt, ap);
    return 0;
}

// Logs text by length and without formatting, so '%' has no meaning in it and no closing NUL is
// needed. The test hook and the four-argument display expect a terminated string and get a copy.
uint32_t Zos_LogNStr(ZOS_LOG_ID zLogId, uint32_t iLevels, const char *pcText, uint32_t iLen)
{
    ST_ZOS_LOG *l = Zos_LogFromId(zLogId);
    if (!l || !pcText || !iLen) return 1;
    if (!(l->iLevel & iLevels)) return 0;
    if (haveTestHook()) {
        std::string msg(pcText, iLen < kLineSize - 1 ? iLen : kLineSize - 1);
        callTestHook(iLevels, l->acName, msg.c_str());
    }
    if (l == &g_stHookLog) return 0;
    // Longer texts get a buffer of their own, with 64 bytes added for prefix, newline and NUL.
    uint32_t iSize = iLen < 4032 ? kLineSize : iLen + 64;
    char *pcBuf = static_cast<char *>(Zos_PrintAllocClrd(iSize));
    if (!pcBuf) return 1;
    bool bDispX = Zos_CfgGetLogDispX() != nullptr;
    std::string msg;
    if (bDispX) msg.assign(pcText, iLen < kLineSize - 1 ? iLen : kLineSize - 1);
    uint32_t n = addPrefix(l, pcBuf, nullptr, iLevels, nullptr, bDispX ? msg.c_str() : nullptr);
    // A long prefix costs text at the end: 5000 bytes get a buffer of 5064, and a prefix of 70
    // leaves room for 4992, so the last 8 are dropped.
    uint32_t iRoom = iSize - 2 - n;   /* the newline and the zero */
    uint32_t iTake = iLen < iRoom ? iLen : iRoom;
    memcpy(pcBuf + n, pcText, iTake);
    n += iTake;
    pcBuf[n++] = '\n';
    pcBuf[n] = '\0';
    Zos_LogDisp(l, pcBuf, n);
    if (l->pfnLineHook) l->pfnLineHook(&l->iLevel, l->aiHookVal[0], iLevels, pcBuf);
    Zos_PrintFree(pcBuf);
    return 0;
}

uint32_t Zos_LogStr(ZOS_LOG_ID zLogId, uint32_t iLevels, const char *pcText)
{
    // Null text is passed on as length 0, and so is an empty string; Zos_LogNStr answers both with
    // 1 and writes no line.
    return Zos_LogNStr(zLogId, iLevels, pcText, pcText ? (uint32_t)strlen(pcText) : 0);
}

// Checks tab-separated "key:value" fields and returns 0 when they pass. It works on a copy because
// strtok_r and the cut at the colon write into the text. Adjacent tabs count as one separator, so
// empty fields are skipped, and text without fields passes.
uint32_t Zos_LogCheckLTSVFormat(const char *pcText)
{
    size_t zLen = strlen(pcText);
    char *pcCopy = static_cast<char *>(Zos_Malloc(zLen + 1));
    if (!pcCopy) {
        Zos_Printf("Zos_LogCheckLTSVFormat Create allocate buffer failed.\n");
        return 1;
    }
    memcpy(pcCopy, pcText, zLen + 1);
    uint32_t iRet = 0;
    char *pcSave = nullptr;
    for (char *f = strtok_r(pcCopy, "\t", &pcSave); f && !iRet; f = strtok_r(nullptr, "\t", &pcSave)) {
        Zos_LogFunc(Zos_LogGetZosId(), 0, "Zos_LogCheckLTSVFormat pcField:%s .", f);
        // The first colon ends the key, so a value may hold more of them: "at:12:30" has the key
        // "at" and the value "12:30".
        char *pcColon = strchr(f, ':');
        if (!pcColon) {
            Zos_Printf("Zos_LogCheckLTSVFormat <%s> field does not contain ':'.\n", f);
            iRet = 1;
            break;
        }
        *pcColon = '\0';
        // An underscore is allowed inside a key but not in front: "a_b:1" passes, "_a:1" does not.
        if (f[0] == '_') {
            Zos_Printf("Zos_LogCheckLTSVFormat The <%s> key in field can't use '_' start.\n", f);
            iRet = 1;
            break;
        }
        for (const char *k = f; *k; ++k) {
            char c = *k;
            if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_')) {
                Zos_Printf("Zos_LogCheckLTSVFormat The value range of <%s> key in field must be letters, numbers or "
                           "'_'.\n",
                           f);
                iRet = 1;
                break;
            }
        }
    }
    Zos_Free(pcCopy);
    return iRet;
}

// Builds one LTSV record and hands it to the collect hook; neither the log file nor the display
// gets it. The log's level mask is not consulted, so the hook has to filter by the level it is
// given.
uint32_t Zos_LogCollectLTSVVFStr(ZOS_LOG_ID zLogId, const char *pcModName, uint32_t iLevel, uint32_t iArg,
                                 const char *pcFmt, va_list ap)
{
    ST_ZOS_LOG *l = Zos_LogFromId(zLogId);
    if (!l || !l->pfnCollectHook) return 1;
    char *pcBuf = static_cast<char *>(Zos_PrintAllocClrd(kLineSize));
    if (!pcBuf) return 1;
    char acTime[64], acThread[96];
    timeStamp(l, acTime, sizeof(acTime));
    uint32_t n = 0;
    appendf(pcBuf, &n, kPrefixMax, "time:%s\t", acTime);
    appendf(pcBuf, &n, kPrefixMax, "lv:%s\t", ltsvLevelName(iLevel));
    appendf(pcBuf, &n, kPrefixMax, "dm:%s\t", (pcModName && *pcModName) ? pcModName : "UNKNOWN");
    if (Zos_CfgGetLogDispThreadSupt()) {
        threadText(acThread, sizeof(acThread));
        appendf(pcBuf, &n, kPrefixMax, "thread:%s\t", acThread);
    }
    const char *pcMore = Zos_CfgGetLogLTSVMoreInfo();
    if (pcMore && *pcMore) appendf(pcBuf, &n, kPrefixMax, "%s\t", pcMore);
    // Marks where the caller's fields begin. The format check looks at these alone, not at the
    // time, level, module, thread and configured fields in front.
    uint32_t iFields = n;
    if (n < kPrefixMax && pcFmt) Zos_VSNPrintf(pcBuf + n, kPrefixMax - n + 1, pcFmt, ap);
    uint32_t iRet = 0;
    // With checking enabled, a record that fails is dropped and 1 is returned; the hook does not
    // see it.
    if (Zos_CfgGetLogCheckLTSVEnable() && Zos_LogCheckLTSVFormat(pcBuf + iFields) != 0)
        iRet = 1;
    else
        l->pfnCollectHook(iLevel, l->aiHookVal[1], iArg, pcBuf);
    Zos_PrintFree(pcBuf);
    return iRet;
}

// A null function switches the hook off. Function and value are stored without the log's mutex, so
// set the hook before other threads use the log.
uint32_t Zos_LogSetLineHook(ZOS_LOG_ID zLogId, PFN_ZOSLOGLINEHOOK pfnHook, uint32_t iHookVal)
{
    ST_ZOS_LOG *l = Zos_LogFromId(zLogId);
    if (!l) return 1;
    l->pfnLineHook = pfnHook;
    l->aiHookVal[0] = iHookVal;
    return 0;
}

uint32_t Zos_LogSetCollectHook(ZOS_LOG_ID zLogId, PFN_ZOSLOGCOLLECTHOOK pfnHook, uint32_t iHookVal)
{
    ST_ZOS_LOG *l = Zos_LogFromId(zLogId);
    if (!l) return 1;
    l->pfnCollectHook = pfnHook;
    l->aiHookVal[1] = iHookVal;
    return 0;
}

// Opens levels, not a file: the bits are added to the mask and the others stay as they are.
// Zos_LogClose is the counterpart and leaves the log itself in place.
uint32_t Zos_LogOpen(ZOS_LOG_ID zLogId, uint32_t iLevels)
{
    ST_ZOS_LOG *l = Zos_LogFromId(zLogId);
    if (!l || !iLevels) return 1;
    l->iLevel |= iLevels;
    return 0;
}

uint32_t Zos_LogClose(ZOS_LOG_ID zLogId, uint32_t iLevels)
{
    ST_ZOS_LOG *l = Zos_LogFromId(zLogId);
    if (!l || !iLevels) return 1;
    l->iLevel &= ~iLevels;
    return 0;
}

// The print bit governs the print output and both display callbacks; file output goes on
// regardless.
uint32_t Zos_LogSetPrint(ZOS_LOG_ID zLogId, uint32_t bOn)
{
    ST_ZOS_LOG *l = Zos_LogFromId(zLogId);
    if (!l) return 1;
    if (bOn)
        l->iMode |= ZOS_LOG_MODE_PRINT;
    else
        l->iMode &= ~ZOS_LOG_MODE_PRINT;
    return 0;
}

ZOS_LOG_ID Zos_LogCreateX(const char *pcName, const char *pcFilePath, uint32_t iMode, uint32_t iLevel,
                          uint32_t iCellSize)
{
    ST_ZOS_LOG_MGR *m = Zos_LogMgrLocate();
    if (!pcName || !*pcName || !m) return nullptr;
    uint32_t iLimit = Zos_CfgGetLogFileCount();
    // The count is stored in one byte, hence 255, and a log needs room for at least its current
    // file.
    if (iLimit < 1) iLimit = 1;
    if (iLimit > 255) iLimit = 255;
    // The record type already holds one file entry, so a limit of 5 adds space for 4 more behind
    // it.
    size_t zSize = sizeof(ST_ZOS_LOG) + (iLimit - 1) * sizeof(ST_ZOS_LOG_FILE);
    ST_ZOS_LOG *l = static_cast<ST_ZOS_LOG *>(Zos_PrintAllocClrd((uint32_t)zSize));
    if (!l) return nullptr;
    l->ucFileLimit = (uint8_t)iLimit;
    strncpy(l->acName, pcName, ZOS_LOG_NAME_LEN);

    // With date and time on and milliseconds off, the pattern becomes "YYYYMMDDThh:mm:ssTZN" and a
    // blank, which parts the stamp from what follows. With both off it stays empty and lines have
    // no stamp.
    if (Zos_CfgGetLogDispDateSupt()) strcat(l->acTimePattern, "YYYYMMDD");
    if (Zos_CfgGetLogDispTimeSupt()) {
        if (l->acTimePattern[0]) strcat(l->acTimePattern, "T");
        strcat(l->acTimePattern, Zos_CfgGetLogDispTimeInMs() ? "hh:mm:ss.fffTZN" : "hh:mm:ssTZN");
    }
    if (l->acTimePattern[0]) strcat(l->acTimePattern, " ");

    if ((iMode & ZOS_LOG_MODE_MUTEX) && Zos_MutexCreate(&l->stMutex) != 0) {
        Zos_PrintFree(l);
        return nullptr;
    }
    l->iMode = iMode & ZOS_LOG_MODE_MUTEX;   /* printing starts once the record is complete */
    l->ucConfusionType = (uint8_t)Zos_CfgGetLogConfusionType();
    const char *pcKey = Zos_CfgGetLogConfusionKey();
    if (pcKey) strncpy(l->acConfusionKey, pcKey, sizeof(l->acConfusionKey) - 1);

    if (Zos_CfgGetLogFileEnable()) {
        // A directory that cannot be read fails the whole creation. A file that cannot be opened
        // further down does not: the log then works without one.
        if (Zos_LogGetFileList(l) != 0) {
            if (iMode & ZOS_LOG_MODE_MUTEX) Zos_MutexDelete(&l->stMutex);
            freeLogRecord(l);
            return nullptr;
        }
        if (pcFilePath && *pcFilePath) l->pcFilePattern = Zos_LogGetFileName(pcFilePath);
        if (l->pcFilePattern) {
            bool bOpened = false;
            if (l->ucFileCount) {
                const char *pcLast = l->astFiles[l->ucFileCount - 1].pcPath;
                uint64_t ullSize = Zfile_StatSize(pcLast);
                uint32_t iLimitSize = Zos_CfgGetLogFileSize();
                Zos_Printf("LogCreateX last file %s %d %d \r\n", pcLast, (int)ullSize, (int)iLimitSize);
                // The newest file is continued while it is below the size limit. Its present size
                // is taken over, so rotation counts the old content as well.
                if (ullSize < iLimitSize) {
                    Zos_Printf("LogCreateX use %s\r\n", pcLast);
                    if (Zfile_Open(pcLast, ZFILE_FLAG_APPEND | ZFILE_FLAG_BINARY, &l->zFile) == 0) {
                        l->iFileSize = (uint32_t)ullSize;
                        bOpened = true;
                    } else {
                        l->zFile = nullptr;
                    }
                }
            }
            if (!bOpened) openNewFile(l, nullptr);
        }
    }

    // From here on Zos_LogFromId accepts the record. The level follows last, so until then the
    // mask is 0 and no line passes.
    l->bValid = 1;
    l->iMagic = ZOS_LOG_MAGIC;
    l->iMode = iMode;
    // A small nonzero size is raised, 300 becoming 1024, while 0 stays 0 and means that lines are
    // written directly and not through cells.
    l->iCellSize = (iCellSize && iCellSize < 1024) ? 1024 : iCellSize;
    l->iLevel = iLevel;
    if (Zos_CfgGetLogTaskSupt() && l->iCellSize && Zos_LogCellsCreate(l) != 0) {
        if (l->zFile) Zfile_Close(l->zFile);
        if (iMode & ZOS_LOG_MODE_MUTEX) Zos_MutexDelete(&l->stMutex);
        freeLogRecord(l);
        return nullptr;
    }
    // New logs go to the tail, an order Zos_LogDestroy builds on. The address returned below is
    // the id that Zos_LogFromId turns back into the record.
    Zos_SharexLockEx(&m->stLock);
    l->pstPrev = m->pstTail;
    l->pstNext = nullptr;
    if (m->pstTail)
        m->pstTail->pstNext = l;
    else
        m->pstHead = l;
    m->pstTail = l;
    Zos_SharexUnlockEx(&m->stLock);
    return &l->iLevel;
}

// After this returns, the id points into freed memory, so all users of the log must have stopped
// before. The hook record is static and is refused.
uint32_t Zos_LogDelete(ZOS_LOG_ID zLogId)
{
    ST_ZOS_LOG *l = Zos_LogFromId(zLogId);
    if (!l || l == &g_stHookLog) return 1;
    ST_ZOS_LOG_MGR *m = Zos_LogMgrLocate();
    // Cells are flushed first, while the id is still valid and the file open, so that waiting
    // lines are not lost.
    if (l->bCellOn) {
        Zos_LogFlush(zLogId);
        Zos_AsyncDelete(l);
    }
    if (m) {
        Zos_SharexLockEx(&m->stLock);
        if (l->pstPrev)
            l->pstPrev->pstNext = l->pstNext;
        else if (m->pstHead == l)
            m->pstHead = l->pstNext;
        if (l->pstNext)
            l->pstNext->pstPrev = l->pstPrev;
        else if (m->pstTail == l)
            m->pstTail = l->pstPrev;
        // Taken out of the manager before the record is freed, so Zos_LogGetZosId stops handing
        // out this id.
        if (m->zZosLog == zLogId) m->zZosLog = nullptr;
        Zos_SharexUnlockEx(&m->stLock);
    }
    // Taking the mutex waits for a line being written. The marks are cleared and the file closed
    // under it; the mutex itself can be deleted only after the unlock, and the record freed after
    // that.
    lockLog(l);
    l->bValid = 0;
    l->bBusy = 1;
    l->iMagic = 0;
    if (l->zFile) Zfile_Close(l->zFile);
    l->zFile = nullptr;
    unlockLog(l);
    if (l->iMode & ZOS_LOG_MODE_MUTEX) Zos_MutexDelete(&l->stMutex);
    freeLogRecord(l);
    return 0;
}

uint32_t Zos_LogInit(void)
{
    ST_ZOS_ENV *env = Zos_EnvLocate();
    if (!env) return 1;
    // A second call while the manager runs changes nothing and returns 0.
    if (Zos_LogMgrLocate()) return 0;
    ST_ZOS_LOG_MGR *m = reinterpret_cast<ST_ZOS_LOG_MGR *>(env->pstLogMgr);
    if (!m) {
        m = static_cast<ST_ZOS_LOG_MGR *>(Zos_OsdepAlloc(sizeof(ST_ZOS_LOG_MGR)));
        if (!m) return 1;
        env->pstLogMgr = reinterpret_cast<struct tagZOS_LOG_MGR *>(m);
    }
    memset(m, 0, sizeof(*m));
    zosdep::quickSetLogMgr(reinterpret_cast<struct tagZOS_LOG_MGR *>(m));
    if (Zos_SharexCreate(&m->stLock) != 0) return 1;
    m->iInitCount = 1;
    // With asynchronous start the manager stands but has no ZOS log yet, so Zos_LogGetZosId has no
    // id to give until zZosLog is set.
    if (Zos_CfgGetLogAsyncInit()) return 0;

    ST_ZOS_CFG *c = Zos_CfgLocate();
    // The ZOS log is created with a mutex in either case; the setting decides about printing only.
    // Without a configuration the level is 0xFFFF and the empty path leaves the log without a
    // file.
    uint32_t iMode = (c && c->bLogPrint) ? (ZOS_LOG_MODE_MUTEX | ZOS_LOG_MODE_PRINT) : ZOS_LOG_MODE_MUTEX;
    m->zZosLog = Zos_LogCreateX("ZOS", c ? c->acLogFile : "", iMode, c ? c->iLogLevel : 0xFFFF,
                                Zos_CfgGetLogBufSize());
    if (!m->zZosLog) {
        // The manager's memory stays attached to the environment, zeroed. Its first byte of 0
        // tells readers of the quick pointer that it is not started, and the next Zos_LogInit uses
        // the memory again.
        Zos_SharexDelete(&m->stLock);
        memset(m, 0, sizeof(*m));
        return 1;
    }
    return 0;
}

void Zos_LogDestroy(void)
{
    ST_ZOS_LOG_MGR *m = Zos_LogMgrLocate();
    if (!m) return;
    // Deletes from the tail. The ZOS log made by Zos_LogInit is first in the list and so goes
    // last, which lets the deletion of other logs still write lines.
    while (m->pstTail) {
        ST_ZOS_LOG *l = m->pstTail;
        if (Zos_LogDelete(&l->iLevel) != 0) {
            /* Not a valid record: unlink it so the loop ends. */
            m->pstTail = l->pstPrev;
            if (m->pstTail) m->pstTail->pstNext = nullptr; else m->pstHead = nullptr;
        }
    }
    Zos_SharexDelete(&m->stLock);
    Zos_OsdepFree(m->pFlushBuf);
    ST_ZOS_ENV *env = Zos_EnvLocate();
    memset(m, 0, sizeof(*m));
    if (env && reinterpret_cast<ST_ZOS_LOG_MGR *>(env->pstLogMgr) == m) {
        // The quick pointer and the environment's pointer are cleared before the memory is freed,
        // so a later log call finds no manager instead of a freed one.
        zosdep::quickSetLogMgr(nullptr);
        env->pstLogMgr = nullptr;
        Zos_OsdepFree(m);
    }
}

// Console command with four words: the command, a log name, a level name and "on"; any other
// fourth word switches the level off. {"cmd", "zos", "debug", "on"} opens DEBUG in the ZOS log, as
// letter case does not matter.
uint32_t Zos_LogDbgSetLevel(uint32_t iArgc, const char **ppcArgv)
{
    if (iArgc != 4 || !ppcArgv || !ppcArgv[1] || !ppcArgv[2] || !ppcArgv[3]) return 1;
    ST_ZOS_LOG_MGR *m = Zos_LogMgrLocate();
    if (!m) return 1;
    const LevelEntry *pstLevel = nullptr;
    for (const auto &e : g_astLevels)
        if (!strcasecmp(e.pcName, ppcArgv[2])) pstLevel = &e;
    ST_ZOS_LOG *pstFound = nullptr;
    // The shared lock is held until the level has been changed and the name printed. Zos_LogDelete
    // needs the exclusive lock to unlink a record, so the one found cannot be freed in between.
    Zos_SharexLock(&m->stLock);
    for (ST_ZOS_LOG *l = m->pstHead; l; l = l->pstNext)
        if (l->bValid && !strcasecmp(l->acName, ppcArgv[1])) {
            pstFound = l;
            break;
        }
    uint32_t iRet = 0;
    if (!pstFound || !pstLevel) {
        Zos_Printf("log id or level name is invalid.\r\n");
        iRet = 1;
    } else if (!strcasecmp(ppcArgv[3], "on")) {
        pstFound->iLevel |= pstLevel->iBits;
        Zos_Printf("log id <%s> level <%s> open success.\r\n", pstFound->acName, ppcArgv[2]);
    } else {
        pstFound->iLevel &= ~pstLevel->iBits;
        Zos_Printf("log id <%s> level <%s> close success.\r\n", pstFound->acName, ppcArgv[2]);
    }
    Zos_SharexUnlock(&m->stLock);
    return iRet;
}

} // extern "C"
