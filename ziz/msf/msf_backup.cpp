// Backup file lists: dated copies of a settings file, newest last, trimmed
// to their capacity on disk.
#include "ziz/msf/msf_backup.h"

#include <stdio.h>
#include <string.h>
#include <strings.h>

#include <string>

#include "Common/Pbe.h"
#include "ziz/msf/msf_log.h"
#include "zos/zos_cbuf.h"
#include "zos/zos_file.h"
#include "zos/zos_mem.h"
#include "zos/zos_time.h"

namespace {

// Gate for loading and appending. Clean and Destroy test bInited alone, so a list with capacity 0
// can still be torn down.
bool bakUsable(const ST_MSF_BACKUP_LIST *l) { return l && l->bInited && l->ucCapacity; }

// Releases the path of one slot with the allocator bakCopy used for it, so pstBuf must not change
// while the list holds entries. The count and the time are left to the caller.
void bakForget(ST_MSF_BACKUP_LIST *l, uint32_t i)
{
    if (l->astEntry[i].pcPath) {
        if (l->pstBuf)
            Zos_CbufFree(l->pstBuf, l->astEntry[i].pcPath);
        else
            Zos_Free(l->astEntry[i].pcPath);
    }
    l->astEntry[i].pcPath = nullptr;
}

char *bakCopy(ST_MSF_BACKUP_LIST *l, const char *path)
{
    const size_t n = strlen(path);
    auto *p = static_cast<char *>(l->pstBuf ? Zos_CbufAlloc(l->pstBuf, n + 1) : Zos_Malloc(n + 1));
    if (p)
        memcpy(p, path, n + 1);
    return p;
}

// The bound is written i + m <= n because n - m would wrap round for a part longer than the name.
bool bakContainsNoCase(const char *name, const char *part)
{
    const size_t n = strlen(name), m = strlen(part);
    for (size_t i = 0; i + m <= n; ++i)
        if (strncasecmp(name + i, part, m) == 0)
            return true;
    return false;
}

// The name of the document element: after the byte-order mark, the
// declaration, processing instructions, comments, a document type and blanks.
std::string bakRootName(const uint8_t *p, size_t n)
{
    size_t i = n >= 3 && p[0] == 0xEF && p[1] == 0xBB && p[2] == 0xBF ? 3 : 0;
    // Moves i behind the next occurrence of end. False means the construct is never closed, and
    // the caller then answers with an empty name.
    auto skipPast = [&](const char *end) {
        const size_t m = strlen(end);
        for (; i + m <= n; ++i)
            if (memcmp(p + i, end, m) == 0) {
                i += m;
                return true;
            }
        return false;
    };
    // Each round drops one blank or one leading construct until an element starts: an XML
    // declaration, then a comment, then <cfg v="1"> gives "cfg". Any other text before the first
    // element gives an empty name.
    while (i < n) {
        const uint8_t c = p[i];
        if (c == ' ' || c == '\t' || c == '\r' || c == '\n') {
            ++i;
            continue;
        }
        if (c != '<' || i + 1 >= n)
            return std::string();
        if (p[i + 1] == '?') {
            if (!skipPast("?>"))
                return std::string();
        } else if (i + 3 < n && memcmp(p + i, "<!--", 4) == 0) {
            // Comments are tested before the general "<!" case, since a comment may contain a '>'
            // that does not end it.
            if (!skipPast("-->"))
                return std::string();
        } else if (p[i + 1] == '!') {
            if (!skipPast(">"))
                return std::string();
        } else {
            size_t j = i + 1;
            while (j < n && p[j] != '>' && p[j] != '/' && p[j] != ' ' && p[j] != '\t' && p[j] != '\r' &&
                   p[j] != '\n')
                ++j;
            // A name counts only when a delimiter follows it: "<cfg/>" gives "cfg", data that
            // breaks off after "<cfg" gives an empty name.
            return j < n ? std::string(reinterpret_cast<const char *>(p + i + 1), j - i - 1) : std::string();
        }
    }
    return std::string();
}

// Loads the whole file to compare one name, case-sensitively. The key decides which loader runs,
// and a file that does not load counts as no match, so it is never listed.
bool bakHasRoot(const char *path, const char *root)
{
    const Common::String key = Common::getFixedPassword();
    uint8_t *data = nullptr;
    uint32_t size = 0;
    uint32_t r;
    if (key.size() > 0) {
        r = Zfile_UnreadableFileLoad(path, key.c_str(), &data, &size);
    } else {
        char *text = nullptr;
        size_t len = 0;
        r = Zfile_Load(path, &text, &len);
        data = reinterpret_cast<uint8_t *>(text);
        size = uint32_t(len);
    }
    if (r != 0 || !data) {
        Zos_Free(data);
        return false;
    }
    const bool same = bakRootName(data, size) == root;
    Zos_Free(data);
    return same;
}

// Reads up to n characters without looking for a terminator; Msf_BackupIsDatedName settles the
// length first.
bool bakDigits(const char *p, int n)
{
    for (int i = 0; i < n; ++i)
        if (p[i] < '0' || p[i] > '9')
            return false;
    return true;
}

} // namespace

extern "C" {

// bInited is read before the memset, so the list's memory must be zeroed or come from
// Msf_BackupFileDestroy. A list in use is refused untouched and keeps its paths.
uint32_t Msf_BackupFileInit(ST_MSF_BACKUP_LIST *pstList, ST_ZOS_CBUF *pstBuf, uint32_t iCapacity)
{
    if (!pstList || pstList->bInited)
        return 1;
    memset(pstList, 0, sizeof *pstList);
    pstList->bInited = 1;
    // Limited before the cast to eight bits: 300 becomes 64, whereas casting first would give 44.
    pstList->ucCapacity = uint8_t(iCapacity > MSF_BACKUP_MAX ? MSF_BACKUP_MAX : iCapacity);
    // Null is allowed here; bakCopy and bakForget then use Zos_Malloc and Zos_Free.
    pstList->pstBuf = pstBuf;
    return 0;
}

uint32_t Msf_BackupFileClean(ST_MSF_BACKUP_LIST *pstList)
{
    if (!pstList || !pstList->bInited)
        return 1;
    for (uint32_t i = 0; i < pstList->ucCount; ++i)
        bakForget(pstList, i);
    // Capacity, buffer and bInited stay, so the list can be filled again without another init.
    pstList->ucCount = 0;
    MSF_LOGI("BackupFileClean.\n");
    return 0;
}

uint32_t Msf_BackupFileDestroy(ST_MSF_BACKUP_LIST *pstList)
{
    if (Msf_BackupFileClean(pstList) != 0)
        return 1;
    pstList->bInited = 0;
    return 0;
}

uint32_t Msf_BackupIsDatedName(const char *pcName)
{
    // YYYYMMDD_hhmmss_mmm.xml
    if (!pcName || strlen(pcName) != 23)
        return 0;
    // The fixed length of 23 makes each index used here valid. Only digits are required, not a
    // real date: "99999999_999999_999.xml" passes.
    return bakDigits(pcName, 8) && pcName[8] == '_' && bakDigits(pcName + 9, 6) && pcName[15] == '_' &&
           bakDigits(pcName + 16, 3) && strcasecmp(pcName + 19, ".xml") == 0;
}

// Every accepted file goes through Msf_AppendBackupFile, so loading a folder with more copies than
// the capacity deletes the oldest ones from disk. Entries already in the list stay.
uint32_t Msf_LoadBackupFileList(ST_MSF_BACKUP_LIST *pstList, const char *pcDir, const char *pcContains,
                                const char *pcExclude, const char *pcRoot)
{
    if (!bakUsable(pstList))
        return 0;
    if (!pcDir || !*pcDir)
        return 1;
    MSF_LOGI("LoadBackupFileList");
    ZDIR dir = nullptr;
    if (Zfile_DirOpen(pcDir, &dir) != 0) {
        MSF_LOGE("LoadBackupFileList open %s.", pcDir);
        return 1;
    }
    char *name = nullptr;
    ST_ZFILE_INFO info;
    while (Zfile_DirReadX(dir, &name, &info) == 0) {
        // The tests on type and name come first because they need no file access; the root
        // element, for which the file must be loaded, is checked only for names that pass.
        const bool take = info.ucType == ZFILE_TYPE_REG && Msf_BackupIsDatedName(name) &&
                          (!pcContains || !*pcContains || bakContainsNoCase(name, pcContains)) &&
                          (!pcExclude || !*pcExclude || strcasecmp(name, pcExclude) != 0);
        if (take) {
            const std::string path = std::string(pcDir) + "/" + name;
            if (!pcRoot || bakHasRoot(path.c_str(), pcRoot))
                Msf_AppendBackupFile(pstList, path.c_str(), info.llChgTime);
        }
        // Each read hands out a new name, so it is released for skipped files as well.
        Zos_SysStrFree(name);
        name = nullptr;
    }
    Zfile_DirClose(dir);
    MSF_LOGI("LoadBackupFileList end");
    return 0;
}

// Keeps the entries in ascending order of time, which lets slot 0 stand for the oldest copy. A
// full list changes files on disk, either the new one or the oldest.
uint32_t Msf_AppendBackupFile(ST_MSF_BACKUP_LIST *pstList, const char *pcPath, int64_t llTime)
{
    if (!bakUsable(pstList) || !pcPath || !*pcPath)
        return 1;
    ST_MSF_BACKUP_ENTRY *e = pstList->astEntry;
    const uint32_t count = pstList->ucCount;
    if (count < pstList->ucCapacity) {
        char *copy = bakCopy(pstList, pcPath);
        if (!copy)
            return 1;
        uint32_t pos = 0;
        // Equal times go behind the ones already held: 20 added to 10, 20, 20, 30 lands at index
        // 3.
        while (pos < count && e[pos].llTime <= llTime)
            ++pos;
        // count is below the capacity, which is at most 64, so slot count exists for the last
        // entry moved.
        memmove(&e[pos + 1], &e[pos], (count - pos) * sizeof *e);
        e[pos].pcPath = copy;
        e[pos].llTime = llTime;
        pstList->ucCount++;
        MSF_LOGI("AppendBackupFile %d %s count %d\r\n", int(pos), pcPath, int(pstList->ucCount));
        return 0;
    }
    // In a full list a time equal to the oldest is not newer either. The new file itself is
    // deleted, the list stays as it is and the answer is still 0.
    if (e[0].llTime >= llTime) {
        MSF_LOGI("AppendBackupFile remove expired %s.\n", pcPath);
        Zfile_Remove(pcPath);
        return 0;
    }
    // Copied before the oldest is given up, so running out of memory changes neither the list nor
    // the disk.
    char *copy = bakCopy(pstList, pcPath);
    if (!copy)
        return 1;
    MSF_LOGI("AppendBackupFile remove oldest %s.\n", e[0].pcPath);
    // A copy already gone is no error.
    if (Zfile_IsExistFile(e[0].pcPath))
        Zfile_Remove(e[0].pcPath);
    bakForget(pstList, 0);
    uint32_t pos = 0;
    // Closes the gap at slot 0 and finds the new place in one pass. With 10, 20, 30 in a list of
    // three, 25 drops 10, moves 20 to slot 0, stops at 30 and goes into slot 1. The count does not
    // change.
    while (pos + 1 < count && e[pos + 1].llTime <= llTime) {
        e[pos] = e[pos + 1];
        ++pos;
    }
    e[pos].pcPath = copy;
    e[pos].llTime = llTime;
    MSF_LOGI("AppendBackupFile %s count %d\r\n", pcPath, int(pstList->ucCount));
    return 0;
}

// Only finds a free name and does not create the file, so the caller must create it before asking
// again or may get the same name.
uint32_t Msf_BackupFileName(const char *pcDir, char *pcOut, uint32_t iSize, int64_t *pllTime)
{
    if (!pcDir || !pcOut || iSize == 0)
        return 1;
    ST_ZOS_SYS_TIME st;
    int64_t t = 0;
    if (Zos_SysTime(&st) != 0 || Zos_SysTime2Time(&st, &t) != 0)
        return 1;
    uint32_t ms = st.iMilliSecond;
    // A thousand tries cover one second's worth of milliseconds; when all are taken the call
    // fails.
    for (int tries = 0; tries < 1000; ++tries) {
        const int n = snprintf(pcOut, iSize, "%s/%04u%02u%02u_%02u%02u%02u_%03u.xml", pcDir, unsigned(st.wYear),
                               unsigned(st.ucMonth), unsigned(st.ucDay), unsigned(st.ucHour), unsigned(st.ucMinute),
                               unsigned(st.ucSecond), unsigned(ms));
        // snprintf returns the full length without the terminator, so n equal to iSize is already
        // cut off and would name another file.
        if (n < 0 || uint32_t(n) >= iSize)
            return 1;
        ST_ZFILE_INFO info;
        if (Zfile_Stat(pcOut, &info) != 0) { // a name nothing holds yet
            if (pllTime)
                *pllTime = t;
            return 0;
        }
        // Past 999 the name moves into the next second: with 998 and 999 taken, the third try uses
        // 000 and t + 1. ms is held outside st because st is filled anew here, and *pllTime
        // follows the raised t.
        if (++ms == 1000) {
            ms = 0;
            if (Zos_Time2SysTime(++t, &st) != 0)
                return 1;
        }
    }
    return 1;
}

} // extern "C"
