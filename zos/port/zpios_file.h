/* File and directory operations of the Linux port (slots 14-33). */
#ifndef ZPIOS_FILE_H
#define ZPIOS_FILE_H

#include "zos/zos_file.h"

#ifdef __cplusplus
extern "C" {
#endif

/* The standard-library mode of open flags, or null when they name none. */
const char *Zpios_FileMode(uint32_t iFlags, char acMode[4]);

uint32_t Zpios_FileOpen(const char *pcPath, uint32_t iFlags, ZFILE *pzFile);
uint32_t Zpios_FileClose(ZFILE zFile);
uint32_t Zpios_FileRemove(const char *pcPath);
uint32_t Zpios_FileRemoveX(const char *pcPath);
uint32_t Zpios_FileRename(const char *pcOld, const char *pcNew);
uint32_t Zpios_FileEof(ZFILE zFile);
uint32_t Zpios_FileRead(ZFILE zFile, void *pBuf, size_t *pzLen);
uint32_t Zpios_FileWrite(ZFILE zFile, const void *pData, size_t *pzLen);
uint32_t Zpios_FileFlush(ZFILE zFile);
/* Flushes and forces the file's data to the device. */
uint32_t Zpios_FileSync(ZFILE zFile);
/* Puts a complete file in the place of another in one step: the new file
 * takes the old one's permissions, is renamed over it, and the folder is
 * forced to the device, so that a reader sees the old or the new file. */
uint32_t Zpios_FilePublish(const char *pcNew, const char *pcTarget);
/* Writes zLen bytes to the file pcNew (created with the target's permissions,
 * or 0666 less the umask), forces it to the device and publishes it over the
 * target as Zpios_FilePublish does; on failure pcNew is removed and the target
 * stays as it was. */
uint32_t Zpios_FileReplace(const char *pcNew, const char *pcTarget, const void *pData, size_t zLen);
uint32_t Zpios_FileGets(ZFILE zFile, char *pcBuf, uint32_t iSize);
uint32_t Zpios_FileSeek(ZFILE zFile, uint32_t iOrigin, int64_t llOffset);
uint32_t Zpios_FileTell(ZFILE zFile, int64_t *pllPos);
uint32_t Zpios_FileSize(ZFILE zFile, uint64_t *pullSize);
uint32_t Zpios_FileStat(const char *pcPath, ST_ZFILE_INFO *pstInfo);
int32_t Zpios_FileGetLastErr(void);
uint32_t Zpios_DirOpen(const char *pcPath, ZDIR *pzDir);
uint32_t Zpios_DirClose(ZDIR zDir);
uint32_t Zpios_DirRead(ZDIR zDir, char *pcName, uint32_t iSize, ST_ZFILE_INFO *pstInfo);
uint32_t Zpios_DirMake(const char *pcPath, uint32_t iPerm);
uint32_t Zpios_DirRemove(const char *pcPath);

#ifdef __cplusplus
}
#endif

#endif
