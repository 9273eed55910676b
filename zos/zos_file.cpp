// File API of the OS layer: whole-file load, copy, status, recursive removal
// and the resumable directory walk, all through the port's slots 14-33.
#include "zos/zos_file.h"

#include <string.h>

#include <string>

#include "zos/zos_file_slots.h"
#include "zos/zos_log.h"
#include "zos/zos_mem.h"

using namespace zfile;

namespace {

// Wraps the port's function slots in argument checks and builds load, copy and recursive removal
// on top of them; a null slot counts as failure. A walk starts with Zfile_DirXOpen, which only
// prepares state. Each successful Zfile_DirXNext then moves to one entry, a directory before its
// contents, and the path and info getters describe that entry until the next step. Parents wait on
// a stack of saved levels instead of in recursion, so the caller can pause between steps.
// Zfile_DirXClose releases whatever is still open, also after the walk has ended.
constexpr size_t kCopyPiece = 2048;
constexpr size_t kMaxPath = 4096;   // longer paths are refused, never cut
constexpr uint16_t kDirXMagic = 0x6745;

#define ZFILE_LOG_ERR(...) Zos_LogError(Zos_LogGetZosId(), 0, __VA_ARGS__)
#define ZFILE_LOG_WARN(...) Zos_LogWarn(Zos_LogGetZosId(), 0, __VA_ARGS__)

// Empties dir depth first: the recursive call clears a child directory before its own removal,
// because a directory with entries normally cannot be removed. dir itself is left to the caller.
// The result is 1 only when dir cannot be opened or a slot needed for listing is null; failures on
// single entries are not reported.
uint32_t removeChildren(const std::string &dir)
{
    auto pfnOpen = slot<PFN_ZOSOSDEP_DIROPEN>(SLOT_DIR_OPEN);
    auto pfnRead = slot<PFN_ZOSOSDEP_DIRREAD>(SLOT_DIR_READ);
    auto pfnClose = slot<PFN_ZOSOSDEP_DIRCLOSE>(SLOT_DIR_CLOSE);
    auto pfnRmDir = slot<PFN_ZOSOSDEP_FILEPATH>(SLOT_DIR_REMOVE);
    auto pfnRmFile = slot<PFN_ZOSOSDEP_FILEPATH>(SLOT_FILE_REMOVEX);
    ZDIR zDir = nullptr;
    if (!pfnOpen || !pfnRead || !pfnClose || pfnOpen(dir.c_str(), &zDir) != 0) return 1;
    char acName[256];
    ST_ZFILE_INFO stInfo;
    while (pfnRead(zDir, acName, sizeof(acName), &stInfo) == 0) {
        // Following "." would recurse into the same directory, and ".." would climb out of the
        // tree being removed.
        if (!strcmp(acName, ".") || !strcmp(acName, "..")) continue;
        std::string child = dir + "/" + acName;
        if (child.size() >= kMaxPath) continue;
        if (stInfo.ucType == ZFILE_TYPE_DIR) {
            removeChildren(child);
            if (pfnRmDir) pfnRmDir(child.c_str());
        } else if (pfnRmFile) {
            pfnRmFile(child.c_str());
        }
    }
    pfnClose(zDir);
    return 0;
}

} // namespace

// What popLevel needs to resume a parent directory: its open handle, which keeps the read
// position, and the length of its path including the final "/".
struct DirXLevel {
    DirXLevel *pstNext;
    ZDIR zDir;
    uint32_t iPathLen;
};

struct tagZDIRX {
    uint8_t bInfoValid;
    // Set when a directory has just been reached but not yet read; the next Zfile_DirXNext clears
    // it before going on.
    uint8_t bDirPending;
    uint16_t wMagic;
    // Number of leading path characters that Zfile_DirXRelPath leaves out.
    uint32_t iPrefixLen;
    uint32_t iPathLen;
    // Path length to cut back to before the next entry, set after a file was reported. 0 means
    // nothing to cut, which is unambiguous because the path is never empty during a walk.
    uint32_t iTruncLen;
    // Handle of the directory being read now; null until the root is opened. Handles of its
    // parents are in pstLevels, innermost first.
    ZDIR zDir;
    char *pcPath;
    uint32_t iPathCap;
    ST_ZFILE_INFO stInfo;
    DirXLevel *pstLevels;
};

namespace {

bool validWalk(const ST_ZDIRX *p) { return p && p->wMagic == kDirXMagic; }

// Adds pcText at iPathLen and keeps the NUL. On failure the path and its length stay as they were,
// so callers can skip the entry. The limit counts the NUL, so the longest path is 4095 characters.
bool appendPath(ST_ZDIRX *w, const char *pcText)
{
    size_t zAdd = strlen(pcText);
    size_t zNeed = w->iPathLen + zAdd + 1;
    if (zNeed > kMaxPath) return false;
    if (zNeed > w->iPathCap) {
        // Doubles the need to spare later reallocations, capped at the limit: a need of 100 gives
        // 200, a need of 3000 gives 4096.
        uint32_t iCap = (uint32_t)(zNeed * 2 > kMaxPath ? kMaxPath : zNeed * 2);
        char *p = static_cast<char *>(Zos_Realloc(w->pcPath, iCap));
        if (!p) return false;
        w->pcPath = p;
        w->iPathCap = iCap;
    }
    memcpy(w->pcPath + w->iPathLen, pcText, zAdd + 1);
    w->iPathLen += (uint32_t)zAdd;
    return true;
}

void setPathLen(ST_ZDIRX *w, uint32_t iLen)
{
    // Only shortens: iLen must be a length the path has already had, so the NUL falls inside the
    // buffer.
    w->iPathLen = iLen;
    w->pcPath[iLen] = '\0';
}

/* Back to the parent directory; false when there is none. */
bool popLevel(ST_ZDIRX *w)
{
    // No saved level means the root is current. Its handle then stays open in zDir until
    // Zfile_DirXClose.
    DirXLevel *l = w->pstLevels;
    if (!l) return false;
    auto pfnClose = slot<PFN_ZOSOSDEP_DIRCLOSE>(SLOT_DIR_CLOSE);
    if (w->zDir && pfnClose) pfnClose(w->zDir);
    w->zDir = l->zDir;
    setPathLen(w, l->iPathLen);
    // A file name left over from the child is already gone with the shorter path, so a pending cut
    // must not be applied to the parent.
    w->iTruncLen = 0;
    w->bInfoValid = 0;
    w->pstLevels = l->pstNext;
    Zos_Free(l);
    return true;
}

/* Reads entries until one is reported (0) or the walk ends (1). */
uint32_t readNext(ST_ZDIRX *w)
{
    auto pfnRead = slot<PFN_ZOSOSDEP_DIRREAD>(SLOT_DIR_READ);
    auto pfnOpen = slot<PFN_ZOSOSDEP_DIROPEN>(SLOT_DIR_OPEN);
    if (!pfnRead || !pfnOpen) return 1;
    char acName[256];
    ST_ZFILE_INFO stInfo;
    for (;;) {
        // A read failure is treated like the end of the directory: the walk goes back to the
        // parent and reads on from where that one stopped.
        if (!w->zDir || pfnRead(w->zDir, acName, sizeof(acName), &stInfo) != 0) {
            if (!popLevel(w)) return 1;
            continue;
        }
        if (!strcmp(acName, ".") || !strcmp(acName, "..")) continue;
        // The last file's name is dropped only now, so that the path getters could still show it
        // between calls. With "/a/b/x" reported, iTruncLen is 5 and the path becomes "/a/b/"
        // again.
        if (w->iTruncLen) {
            setPathLen(w, w->iTruncLen);
            w->iTruncLen = 0;
        }
        if (stInfo.ucType == ZFILE_TYPE_REG) {
            uint32_t iBefore = w->iPathLen;
            if (!appendPath(w, acName)) continue;
            w->iTruncLen = iBefore;
            w->stInfo = stInfo;
            w->bInfoValid = 1;
            return 0;
        }
        // Entries that are neither regular files nor directories are left out of the walk.
        if (stInfo.ucType != ZFILE_TYPE_DIR) continue;

        // Allocated before the directory is opened, so that a failure here leaves no handle to
        // close.
        DirXLevel *l = static_cast<DirXLevel *>(Zos_Malloc(sizeof(DirXLevel)));
        if (!l) {
            Zos_LogFatal(Zos_LogGetZosId(), 0, "DirXPush allocate memory for path <%s%s>.", w->pcPath, acName);
            continue;
        }
        uint32_t iParentLen = w->iPathLen;
        ZDIR zChild = nullptr;
        if (!appendPath(w, acName) || !appendPath(w, "/") || pfnOpen(w->pcPath, &zChild) != 0) {
            // One of the two appends may have succeeded, so the parent's length is restored before
            // the entry is skipped.
            setPathLen(w, iParentLen);
            Zos_Free(l);
            continue;
        }
        // The push happens only after the child is open. From "/a/b/", entering d saves length 5
        // and makes the path "/a/b/d/"; popLevel later restores both handle and length.
        l->zDir = w->zDir;
        l->iPathLen = iParentLen;
        l->pstNext = w->pstLevels;
        w->pstLevels = l;
        w->zDir = zChild;
        w->iTruncLen = 0;
        w->stInfo = stInfo;
        w->bInfoValid = 1;
        w->bDirPending = 1;
        return 0;
    }
}

} // namespace

extern "C" {

uint32_t Zfile_Open(const char *pcPath, uint32_t iFlags, ZFILE *pzFile)
{
    if (!pcPath || !pzFile) return 1;
    auto pfn = slot<PFN_ZOSOSDEP_FILEOPEN>(SLOT_FILE_OPEN);
    return pfn ? pfn(pcPath, iFlags, pzFile) : 1;
}

uint32_t Zfile_Close(ZFILE zFile)
{
    if (!zFile) return 1;
    auto pfn = slot<PFN_ZOSOSDEP_FILECLOSE>(SLOT_FILE_CLOSE);
    return pfn ? pfn(zFile) : 1;
}

uint32_t Zfile_Remove(const char *pcPath)
{
    if (!pcPath || !*pcPath) return 1;
    auto pfn = slot<PFN_ZOSOSDEP_FILEPATH>(SLOT_FILE_REMOVE);
    return pfn ? pfn(pcPath) : 1;
}

// pzLen goes both ways: the buffer size on entry, the bytes read on return. Zfile_Copy takes a
// successful read of 0 bytes as the end of the file.
uint32_t Zfile_Read(ZFILE zFile, void *pBuf, size_t *pzLen)
{
    if (!zFile || !pBuf || !pzLen) return 1;
    auto pfn = slot<PFN_ZOSOSDEP_FILEREAD>(SLOT_FILE_READ);
    return pfn ? pfn(zFile, pBuf, pzLen) : 1;
}

uint32_t Zfile_Write(ZFILE zFile, const void *pData, size_t *pzLen)
{
    if (!zFile || !pData || !pzLen) return 1;
    auto pfn = slot<PFN_ZOSOSDEP_FILEWRITE>(SLOT_FILE_WRITE);
    return pfn ? pfn(zFile, pData, pzLen) : 1;
}

uint32_t Zfile_Flush(ZFILE zFile)
{
    if (!zFile) return 1;
    auto pfn = slot<PFN_ZOSOSDEP_FILEFLUSH>(SLOT_FILE_FLUSH);
    return pfn ? pfn(zFile) : 1;
}

uint32_t Zfile_Seek(ZFILE zFile, uint32_t iOrigin, int64_t llOffset)
{
    if (!zFile) return 1;
    auto pfn = slot<PFN_ZOSOSDEP_FILESEEK>(SLOT_FILE_SEEK);
    return pfn ? pfn(zFile, iOrigin, llOffset) : 1;
}

uint32_t Zfile_Tell(ZFILE zFile, uint32_t *piPos)
{
    if (!zFile || !piPos) return 1;
    auto pfn = slot<PFN_ZOSOSDEP_FILETELL>(SLOT_FILE_TELL);
    int64_t llPos = 0;
    // The port's position has 64 bits and the result only 32, so 4294967296 and beyond fail
    // instead of wrapping, and *piPos is left alone.
    if (!pfn || pfn(zFile, &llPos) != 0 || llPos < 0 || llPos > 0xFFFFFFFFLL) return 1;
    *piPos = (uint32_t)llPos;
    return 0;
}

uint32_t Zfile_Stat(const char *pcPath, ST_ZFILE_INFO *pstInfo)
{
    if (!pstInfo) return 1;
    // Cleared before the path check, so a null path also leaves the caller with a zeroed record.
    memset(pstInfo, 0, sizeof(*pstInfo));
    if (!pcPath) return 1;
    auto pfn = slot<PFN_ZOSOSDEP_FILESTAT>(SLOT_FILE_STAT);
    return pfn ? pfn(pcPath, pstInfo) : 1;
}

// Gives 0 for a missing path, a directory and an empty file alike; use Zfile_IsExistFile to tell
// them apart.
uint64_t Zfile_StatSize(const char *pcPath)
{
    ST_ZFILE_INFO stInfo;
    if (!pcPath || !*pcPath || Zfile_Stat(pcPath, &stInfo) != 0 || stInfo.ucType != ZFILE_TYPE_REG) return 0;
    return stInfo.ullSize;
}

uint32_t Zfile_IsExistFile(const char *pcPath)
{
    ST_ZFILE_INFO stInfo;
    return (Zfile_Stat(pcPath, &stInfo) == 0 && stInfo.ucType == ZFILE_TYPE_REG) ? 1 : 0;
}

uint32_t Zfile_IsExistDir(const char *pcPath)
{
    ST_ZFILE_INFO stInfo;
    return (Zfile_Stat(pcPath, &stInfo) == 0 && stInfo.ucType == ZFILE_TYPE_DIR) ? 1 : 0;
}

// On success the caller owns the buffer, which comes from Zos_Malloc. It has one extra byte for a
// NUL, so text can be used as a string; the NUL is not counted in *pzSize.
uint32_t Zfile_Load(const char *pcPath, char **ppcBuf, size_t *pzSize)
{
    if (ppcBuf) *ppcBuf = nullptr;
    if (pzSize) *pzSize = 0;
    if (!pcPath || !*pcPath || !ppcBuf) {
        ZFILE_LOG_ERR("load file null parameter(s).");
        return 1;
    }
    ZFILE zFile = nullptr;
    if (Zfile_Open(pcPath, ZFILE_FLAG_READ | ZFILE_FLAG_BINARY, &zFile) != 0) {
        ZFILE_LOG_WARN("open file(%s) read and bin mode.", pcPath);
        return 1;
    }
    auto pfnSize = slot<PFN_ZOSOSDEP_FILESIZE>(SLOT_FILE_SIZE);
    uint64_t ullSize = 0;
    // ullSize stays 0 when the slot is null or sets nothing, and the file is then refused as
    // empty.
    if (pfnSize) pfnSize(zFile, &ullSize);
    if (ullSize == 0) {
        ZFILE_LOG_ERR("load file(%s) is empty.", pcPath);
        Zfile_Close(zFile);
        return 1;
    }
    char *pcBuf = (ullSize < ZOS_MEM_MAX_SIZE) ? static_cast<char *>(Zos_Malloc((size_t)ullSize + 1)) : nullptr;
    if (!pcBuf) {
        ZFILE_LOG_ERR("load file(%s) alloc memory.", pcPath);
        Zfile_Close(zFile);
        return 1;
    }
    // Passed in as the room available and replaced by the count read, so a short read puts the NUL
    // after the last byte received.
    size_t zRead = (size_t)ullSize;
    if (Zfile_Read(zFile, pcBuf, &zRead) != 0) zRead = 0;
    pcBuf[zRead] = '\0';
    *ppcBuf = pcBuf;
    if (pzSize) *pzSize = zRead;
    Zfile_Close(zFile);
    return 0;
}

// Copies in pieces of 2048 bytes; with full reads, 5000 bytes go as 2048, 2048 and 904, then a
// read of 0 ends the loop. Once the destination is open, each failure, even a source that cannot
// be opened, leads to its removal so that no partial copy is kept.
uint32_t Zfile_Copy(const char *pcDst, const char *pcSrc)
{
    if (!pcDst || !*pcDst || !pcSrc || !*pcSrc) {
        ZFILE_LOG_ERR("copy file null parameter(s).");
        return 1;
    }
    char *pcBuf = static_cast<char *>(Zos_Malloc(kCopyPiece));
    if (!pcBuf) {
        ZFILE_LOG_ERR("copy file allocate buffer.");
        return 1;
    }
    ZFILE zDst = nullptr, zSrc = nullptr;
    if (Zfile_Open(pcDst, ZFILE_FLAG_WRITE | ZFILE_FLAG_TRUNC | ZFILE_FLAG_BINARY, &zDst) != 0) {
        ZFILE_LOG_ERR("copy file open <%s>.", pcDst);
        Zos_Free(pcBuf);
        return 1;
    }
    bool bOk = false;
    if (Zfile_Open(pcSrc, ZFILE_FLAG_READ | ZFILE_FLAG_BINARY, &zSrc) != 0) {
        ZFILE_LOG_ERR("copy file open <%s>.", pcSrc);
    } else {
        for (;;) {
            size_t n = kCopyPiece;
            if (Zfile_Read(zSrc, pcBuf, &n) != 0) {
                ZFILE_LOG_ERR("copy file read <%s>.", pcSrc);
                break;
            }
            if (n == 0) {
                bOk = true;
                break;
            }
            size_t w = n;
            // A write that takes fewer bytes than were read counts as a failure, as the rest is
            // not retried.
            if (Zfile_Write(zDst, pcBuf, &w) != 0 || w != n) {
                ZFILE_LOG_ERR("copy file write <%s>.", pcDst);
                break;
            }
        }
        Zfile_Close(zSrc);
    }
    /* A destination that cannot be closed cleanly is not a copy. */
    if (Zfile_Close(zDst) != 0 && bOk) {
        ZFILE_LOG_ERR("copy file write <%s>.", pcDst);
        bOk = false;
    }
    if (!bOk) Zfile_Remove(pcDst);
    Zos_Free(pcBuf);
    return bOk ? 0 : 1;
}

uint32_t Zfile_DirOpen(const char *pcPath, ZDIR *pzDir)
{
    if (!pcPath || !pzDir) return 1;
    auto pfn = slot<PFN_ZOSOSDEP_DIROPEN>(SLOT_DIR_OPEN);
    return pfn ? pfn(pcPath, pzDir) : 1;
}

uint32_t Zfile_DirClose(ZDIR zDir)
{
    if (!zDir) return 1;
    auto pfn = slot<PFN_ZOSOSDEP_DIRCLOSE>(SLOT_DIR_CLOSE);
    return pfn ? pfn(zDir) : 1;
}

uint32_t Zfile_DirRead(ZDIR zDir, char *pcName, uint32_t iSize, ST_ZFILE_INFO *pstInfo)
{
    if (!zDir || !pcName || !iSize) return 1;
    auto pfn = slot<PFN_ZOSOSDEP_DIRREAD>(SLOT_DIR_READ);
    return pfn ? pfn(zDir, pcName, iSize, pstInfo) : 1;
}

// Like Zfile_DirRead, but the name comes back as a string from Zos_SysStrAlloc that the caller
// owns. The entry is consumed even if that allocation fails or ppcName is null.
uint32_t Zfile_DirReadX(ZDIR zDir, char **ppcName, ST_ZFILE_INFO *pstInfo)
{
    if (ppcName) *ppcName = nullptr;
    char acName[256];
    if (Zfile_DirRead(zDir, acName, sizeof(acName), pstInfo) != 0) return 1;
    if (ppcName) {
        *ppcName = Zos_SysStrAlloc(acName);
        if (!*ppcName) return 1;
    }
    return 0;
}

uint32_t Zfile_DirMake(const char *pcPath, uint32_t iPerm)
{
    if (!pcPath) return 1;
    auto pfn = slot<PFN_ZOSOSDEP_DIRMAKE>(SLOT_DIR_MAKE);
    return pfn ? pfn(pcPath, iPerm) : 1;
}

uint32_t Zfile_DirRemoveChild(const char *pcPath)
{
    if (!pcPath || strlen(pcPath) >= kMaxPath) return 1;
    return removeChildren(pcPath);
}

// Children go first, then the directory itself. Neither result is passed on: 0 means only that
// pcPath was not null.
uint32_t Zfile_DirRemoveX(const char *pcPath)
{
    if (!pcPath) return 1;
    Zfile_DirRemoveChild(pcPath);
    auto pfn = slot<PFN_ZOSOSDEP_FILEPATH>(SLOT_DIR_REMOVE);
    if (pfn) pfn(pcPath);
    return 0;
}

ST_ZDIRX *Zfile_DirXOpen(const char *pcPath, uint32_t iPrefixLen)
{
    if (!pcPath) return nullptr;
    size_t zLen = strlen(pcPath);
    // The prefix must end with a "/" and leave at least one character. For "/a/b" a length of 3 is
    // accepted and the relative path starts at "b"; 2 is refused because it ends on "a".
    if (iPrefixLen < 1 || iPrefixLen >= zLen || pcPath[iPrefixLen - 1] != '/') {
        ZFILE_LOG_ERR("DirXOpen <%s> invalid length %d.", pcPath, (int)iPrefixLen);
        return nullptr;
    }
    ST_ZFILE_INFO stInfo;
    if (Zfile_Stat(pcPath, &stInfo) != 0) {
        ZFILE_LOG_ERR("DirXOpen path <%s> not exist.", pcPath);
        return nullptr;
    }
    if (stInfo.ucType != ZFILE_TYPE_DIR) {
        ZFILE_LOG_ERR("DirXOpen <%s> not exist.", pcPath);
        return nullptr;
    }
    ST_ZDIRX *w = static_cast<ST_ZDIRX *>(Zos_MallocClrd(sizeof(ST_ZDIRX)));
    if (!w) {
        ZFILE_LOG_ERR("DirXOpen allocate memory.");
        return nullptr;
    }
    // Set before the path is copied, because Zfile_DirXClose ignores a walk without it and the
    // error path below relies on that call.
    w->wMagic = kDirXMagic;
    w->iPrefixLen = iPrefixLen;
    w->stInfo = stInfo;
    w->bInfoValid = 1;
    // Makes the first Zfile_DirXNext report the root itself rather than its first entry.
    w->bDirPending = 1;
    // The 2 reserves room for the "/" that the first step may add and for the NUL.
    if (zLen + 2 > kMaxPath || !appendPath(w, pcPath)) {
        ZFILE_LOG_ERR("DirXOpen copy path.");
        Zfile_DirXClose(w);
        return nullptr;
    }
    return w;
}

uint32_t Zfile_DirXNext(ST_ZDIRX *w)
{
    if (!validWalk(w)) return 1;
    if (w->bDirPending) {
        w->bDirPending = 0;
        if (!w->bInfoValid) {
            if (Zfile_Stat(w->pcPath, &w->stInfo) != 0)
                ZFILE_LOG_ERR("DirXInfo invalid path <%s>.", w->pcPath);
            w->bInfoValid = 1;
        }
        if (w->stInfo.ucType == ZFILE_TYPE_REG) return 0;
        if (w->stInfo.ucType == ZFILE_TYPE_DIR) {
            // Only the root arrives here without a handle; readNext has already opened a
            // subdirectory before reporting it, so that case falls through and reads its first
            // entry.
            if (!w->zDir) {
                /* The root: open it and report it with its "/". */
                if (Zfile_DirOpen(w->pcPath, &w->zDir) != 0) return 1;
                // A root given as "/a/b/" keeps its single slash, while "/a/b" gets one, so that
                // entry names can be appended directly.
                if (w->iPathLen && w->pcPath[w->iPathLen - 1] != '/' && !appendPath(w, "/")) return 1;
                return 0;
            }
        } else if (!popLevel(w)) {
            return 1;
        }
    }
    return readNext(w);
}

// Points into the walk's own buffer, which the next step rewrites and may move; copy the text to
// keep it. Directories reported by Zfile_DirXNext end in "/".
const char *Zfile_DirXAccPath(ST_ZDIRX *w)
{
    return validWalk(w) ? w->pcPath : nullptr;
}

const char *Zfile_DirXRelPath(ST_ZDIRX *w)
{
    return validWalk(w) ? w->pcPath + w->iPrefixLen : nullptr;
}

const ST_ZFILE_INFO *Zfile_DirXInfo(ST_ZDIRX *w)
{
    return validWalk(w) ? &w->stInfo : nullptr;
}

void Zfile_DirXClose(ST_ZDIRX *w)
{
    if (!validWalk(w)) return;
    auto pfnClose = slot<PFN_ZOSOSDEP_DIRCLOSE>(SLOT_DIR_CLOSE);
    if (w->zDir && pfnClose) pfnClose(w->zDir);
    // Closing in the middle of a walk leaves one open handle for each saved parent, in addition to
    // the current one closed above.
    while (DirXLevel *l = w->pstLevels) {
        if (l->zDir && pfnClose) pfnClose(l->zDir);
        w->pstLevels = l->pstNext;
        Zos_Free(l);
    }
    Zos_Free(w->pcPath);
    w->wMagic = 0;
    Zos_Free(w);
}

} // extern "C"
