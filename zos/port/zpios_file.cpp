// Files and directories of the Linux port over the standard library's
// buffered streams. Messages go to the print output, not to the log.
#include "zos/port/zpios_file.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <new>
#include <string>

#include "zos/zos_print.h"

namespace {

struct PortDir {
    DIR *pDir;
    std::string path;
};

void fillInfo(const struct stat &st, ST_ZFILE_INFO *pstInfo)
{
    memset(pstInfo, 0, sizeof(*pstInfo));
    mode_t m = st.st_mode;
    if (S_ISREG(m)) pstInfo->ucType = ZFILE_TYPE_REG;
    else if (S_ISDIR(m)) pstInfo->ucType = ZFILE_TYPE_DIR;
    else if (S_ISCHR(m)) pstInfo->ucType = ZFILE_TYPE_CHR;
    else if (S_ISBLK(m)) pstInfo->ucType = ZFILE_TYPE_BLK;
    else if (S_ISFIFO(m)) pstInfo->ucType = ZFILE_TYPE_FIFO;
    else if (S_ISLNK(m)) pstInfo->ucType = ZFILE_TYPE_LNK;
    else if (S_ISSOCK(m)) pstInfo->ucType = ZFILE_TYPE_SOCK;
    else pstInfo->ucType = ZFILE_TYPE_OTHER;
    uint32_t p = 0;
    if (m & S_IRUSR) p |= ZFILE_PERM_USR_R;
    if (m & S_IWUSR) p |= ZFILE_PERM_USR_W;
    if (m & S_IXUSR) p |= ZFILE_PERM_USR_X;
    if (m & S_IRGRP) p |= ZFILE_PERM_GRP_R;
    if (m & S_IWGRP) p |= ZFILE_PERM_GRP_W;
    if (m & S_IXGRP) p |= ZFILE_PERM_GRP_X;
    if (m & S_IROTH) p |= ZFILE_PERM_OTH_R;
    if (m & S_IWOTH) p |= ZFILE_PERM_OTH_W;
    if (m & S_IXOTH) p |= ZFILE_PERM_OTH_X;
    pstInfo->iPerm = p;
    pstInfo->ullSize = (uint64_t)st.st_size;
    pstInfo->llAccTime = (int64_t)st.st_atime;
    pstInfo->llModTime = (int64_t)st.st_mtime;
    pstInfo->llChgTime = (int64_t)st.st_ctime;
}

mode_t toMode(uint32_t iPerm)
{
    mode_t m = 0;
    if (iPerm & ZFILE_PERM_USR_R) m |= S_IRUSR;
    if (iPerm & ZFILE_PERM_USR_W) m |= S_IWUSR;
    if (iPerm & ZFILE_PERM_USR_X) m |= S_IXUSR;
    if (iPerm & ZFILE_PERM_GRP_R) m |= S_IRGRP;
    if (iPerm & ZFILE_PERM_GRP_W) m |= S_IWGRP;
    if (iPerm & ZFILE_PERM_GRP_X) m |= S_IXGRP;
    if (iPerm & ZFILE_PERM_OTH_R) m |= S_IROTH;
    if (iPerm & ZFILE_PERM_OTH_W) m |= S_IWOTH;
    if (iPerm & ZFILE_PERM_OTH_X) m |= S_IXOTH;
    return m;
}

} // namespace

extern "C" {

const char *Zpios_FileMode(uint32_t iFlags, char acMode[4])
{
    const char *pcBase;
    if (iFlags & ZFILE_FLAG_READ) {
        if (iFlags & (ZFILE_FLAG_RDWR_TRUNC | ZFILE_FLAG_TRUNC)) pcBase = "w+";
        else if (iFlags & ZFILE_FLAG_APPEND) pcBase = "a+";
        else if (iFlags & ZFILE_FLAG_WRITE) pcBase = "r+";
        else pcBase = "r";
    } else {
        if (iFlags & ZFILE_FLAG_RDWR_TRUNC) pcBase = "w+";
        else if (iFlags & ZFILE_FLAG_APPEND) pcBase = "a";
        else if (iFlags & (ZFILE_FLAG_WRITE | ZFILE_FLAG_TRUNC)) pcBase = "w";
        else return nullptr;
    }
    strcpy(acMode, pcBase);
    if (iFlags & ZFILE_FLAG_BINARY) strcat(acMode, "b");
    return acMode;
}

uint32_t Zpios_FileOpen(const char *pcPath, uint32_t iFlags, ZFILE *pzFile)
{
    if (!pzFile || !pcPath) return 1;
    *pzFile = nullptr;
    char acMode[4] = "";
    if (!Zpios_FileMode(iFlags, acMode)) {
        Zos_Printf("Open file<%s> flag[%s] failed err[%s].", pcPath, acMode, strerror(EINVAL));
        return 1;
    }
    FILE *f = fopen(pcPath, acMode);
    if (!f) {
        Zos_Printf("Open file<%s> flag[%s] failed err[%s].", pcPath, acMode, strerror(errno));
        return 1;
    }
    Zos_Printf("Open file<%s> flag[%s] ok.", pcPath, acMode);
    *pzFile = f;
    return 0;
}

uint32_t Zpios_FileClose(ZFILE zFile)
{
    if (zFile && fclose(static_cast<FILE *>(zFile)) != 0) return 1;
    return 0;
}

uint32_t Zpios_FileRemove(const char *pcPath)
{
    if (!pcPath || !*pcPath) return 1;
    if (remove(pcPath) != 0) {
        Zos_Printf("Remove file<%s> failed.", pcPath);
        return 1;
    }
    return 0;
}

uint32_t Zpios_FileRemoveX(const char *pcPath)
{
    if (!pcPath || !*pcPath) return 1;
    if (unlink(pcPath) != 0) {
        Zos_Printf("RemoveX file<%s> failed.", pcPath);
        return 1;
    }
    return 0;
}

uint32_t Zpios_FileRename(const char *pcOld, const char *pcNew)
{
    if (!pcOld || !pcNew || rename(pcOld, pcNew) != 0) {
        Zos_Printf("Rename file<%s> to file<%s> failed.", pcOld ? pcOld : "", pcNew ? pcNew : "");
        return 1;
    }
    return 0;
}

uint32_t Zpios_FileEof(ZFILE zFile)
{
    return (zFile && feof(static_cast<FILE *>(zFile))) ? 1 : 0;
}

uint32_t Zpios_FileRead(ZFILE zFile, void *pBuf, size_t *pzLen)
{
    if (!zFile || !pBuf || !pzLen) return 1;
    FILE *f = static_cast<FILE *>(zFile);
    size_t n = fread(pBuf, 1, *pzLen, f);
    *pzLen = n;
    if (n == 0 && ferror(f)) {
        Zos_Printf("Read file failed err[%s].", strerror(errno));
        clearerr(f);
        return 1;
    }
    return 0;
}

uint32_t Zpios_FileWrite(ZFILE zFile, const void *pData, size_t *pzLen)
{
    if (!zFile || !pData || !pzLen) return 1;
    size_t zWant = *pzLen;
    size_t n = fwrite(pData, 1, zWant, static_cast<FILE *>(zFile));
    *pzLen = n;
    if (n != zWant) {
        Zos_Printf("Write file size[%zu] failed err[%s].", zWant, strerror(errno));
        return 1;
    }
    return 0;
}

uint32_t Zpios_FileFlush(ZFILE zFile)
{
    if (!zFile || fflush(static_cast<FILE *>(zFile)) != 0) return 1;
    return 0;
}

uint32_t Zpios_FileSync(ZFILE zFile)
{
    if (!zFile) return 1;
    FILE *f = static_cast<FILE *>(zFile);
    if (fflush(f) != 0 || fsync(fileno(f)) != 0) return 1;
    return 0;
}

namespace {

// Forces the folder of a file just renamed into place. The file is in place
// already; a folder that cannot be forced only loses the durability of the
// rename, not its all-or-nothing effect.
void syncFolderOf(const char *pcPath)
{
    std::string dir(pcPath);
    size_t slash = dir.rfind('/');
    dir = slash == std::string::npos ? "." : (slash == 0 ? "/" : dir.substr(0, slash));
    int fd = open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0 || fsync(fd) != 0) Zos_Printf("Sync folder<%s> failed.", dir.c_str());
    if (fd >= 0) close(fd);
}

} // namespace

uint32_t Zpios_FilePublish(const char *pcNew, const char *pcTarget)
{
    if (!pcNew || !pcTarget || !*pcTarget) return 1;
    struct stat st;
    if (stat(pcTarget, &st) == 0 && S_ISREG(st.st_mode)) chmod(pcNew, st.st_mode & 07777);
    if (rename(pcNew, pcTarget) != 0) {
        Zos_Printf("Rename file<%s> to file<%s> failed.", pcNew, pcTarget);
        return 1;
    }
    syncFolderOf(pcTarget);
    return 0;
}

uint32_t Zpios_FileReplace(const char *pcNew, const char *pcTarget, const void *pData, size_t zLen)
{
    if (!pcNew || !*pcNew || !pcTarget || !*pcTarget || (!pData && zLen)) return 1;
    struct stat st;
    const bool bKeepMode = stat(pcTarget, &st) == 0 && S_ISREG(st.st_mode);
    int fd = open(pcNew, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd < 0) return 1;
    bool bOk = !bKeepMode || fchmod(fd, st.st_mode & 07777) == 0;
    const char *p = static_cast<const char *>(pData);
    for (size_t zLeft = zLen; bOk && zLeft > 0;) {
        ssize_t n = write(fd, p, zLeft);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) bOk = false;
        else p += n, zLeft -= (size_t)n;
    }
    bOk = bOk && fsync(fd) == 0;
    if (close(fd) != 0) bOk = false;
    if (!bOk || rename(pcNew, pcTarget) != 0) {
        unlink(pcNew);
        return 1;
    }
    syncFolderOf(pcTarget);
    return 0;
}

uint32_t Zpios_FileGets(ZFILE zFile, char *pcBuf, uint32_t iSize)
{
    if (!zFile || !pcBuf || iSize < 2 || iSize > 0x7FFFFFFF) return 1;
    return fgets(pcBuf, (int)iSize, static_cast<FILE *>(zFile)) ? 0 : 1;
}

uint32_t Zpios_FileSeek(ZFILE zFile, uint32_t iOrigin, int64_t llOffset)
{
    if (!zFile) return 1;
    int iWhence;
    switch (iOrigin) {
    case ZFILE_SEEK_SET: iWhence = SEEK_SET; break;
    case ZFILE_SEEK_END: iWhence = SEEK_END; break;
    case ZFILE_SEEK_CUR: iWhence = SEEK_CUR; break;
    default: return 1;
    }
    return fseeko(static_cast<FILE *>(zFile), (off_t)llOffset, iWhence) == 0 ? 0 : 1;
}

uint32_t Zpios_FileTell(ZFILE zFile, int64_t *pllPos)
{
    if (!zFile || !pllPos) return 1;
    off_t pos = ftello(static_cast<FILE *>(zFile));
    if (pos < 0) return 1;
    *pllPos = (int64_t)pos;
    return 0;
}

uint32_t Zpios_FileSize(ZFILE zFile, uint64_t *pullSize)
{
    if (!zFile || !pullSize) return 1;
    *pullSize = 0;
    FILE *f = static_cast<FILE *>(zFile);
    if (fseeko(f, 0, SEEK_END) == 0) {
        off_t pos = ftello(f);
        if (pos > 0) *pullSize = (uint64_t)pos;
    }
    fseeko(f, 0, SEEK_SET);
    return 0;
}

uint32_t Zpios_FileStat(const char *pcPath, ST_ZFILE_INFO *pstInfo)
{
    if (!pstInfo) return 1;
    memset(pstInfo, 0, sizeof(*pstInfo));
    struct stat st;
    if (!pcPath || stat(pcPath, &st) != 0) return 1;
    fillInfo(st, pstInfo);
    return 0;
}

int32_t Zpios_FileGetLastErr(void)
{
    return errno;
}

uint32_t Zpios_DirOpen(const char *pcPath, ZDIR *pzDir)
{
    if (!pzDir) return 1;
    *pzDir = nullptr;
    DIR *d = pcPath ? opendir(pcPath) : nullptr;
    PortDir *pd = d ? new (std::nothrow) PortDir{d, pcPath} : nullptr;
    if (!pd) {
        if (d) closedir(d);
        Zos_Printf("DirOpen dir<%s> failed.", pcPath ? pcPath : "");
        return 1;
    }
    *pzDir = pd;
    return 0;
}

uint32_t Zpios_DirClose(ZDIR zDir)
{
    if (!zDir) return 1;
    PortDir *pd = static_cast<PortDir *>(zDir);
    closedir(pd->pDir);
    delete pd;
    return 0;
}

/* Entries are examined without following symbolic links, so a link is
 * reported as one and never walked into. */
uint32_t Zpios_DirRead(ZDIR zDir, char *pcName, uint32_t iSize, ST_ZFILE_INFO *pstInfo)
{
    if (!zDir || !pcName || !iSize) return 1;
    PortDir *pd = static_cast<PortDir *>(zDir);
    struct dirent *e = readdir(pd->pDir);
    if (!e) return 1;
    size_t zLen = strlen(e->d_name);
    if (zLen >= iSize) zLen = iSize - 1;
    memcpy(pcName, e->d_name, zLen);
    pcName[zLen] = '\0';
    if (pstInfo) {
        memset(pstInfo, 0, sizeof(*pstInfo));
        std::string full = pd->path + "/" + e->d_name;
        struct stat st;
        if (lstat(full.c_str(), &st) == 0) fillInfo(st, pstInfo);
    }
    return 0;
}

uint32_t Zpios_DirMake(const char *pcPath, uint32_t iPerm)
{
    if (!pcPath || mkdir(pcPath, toMode(iPerm)) != 0) {
        Zos_Printf("DirMake dir<%s> failed.", pcPath ? pcPath : "");
        return 1;
    }
    return 0;
}

uint32_t Zpios_DirRemove(const char *pcPath)
{
    if (!pcPath || rmdir(pcPath) != 0) {
        Zos_Printf("DirRemove dir<%s> failed.", pcPath ? pcPath : "");
        return 1;
    }
    return 0;
}

} // extern "C"
