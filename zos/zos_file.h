/* Files and directories, safe save and scrambled files. */
#ifndef ZOS_FILE_H
#define ZOS_FILE_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Open flags. */
#define ZFILE_FLAG_READ 0x01
#define ZFILE_FLAG_WRITE 0x02
#define ZFILE_FLAG_TRUNC 0x04   /* create or truncate for writing */
#define ZFILE_FLAG_APPEND 0x08
#define ZFILE_FLAG_RDWR_TRUNC 0x10
#define ZFILE_FLAG_BINARY 0x20

/* Seek origins. */
#define ZFILE_SEEK_SET 1
#define ZFILE_SEEK_END 2
#define ZFILE_SEEK_CUR 3

/* Kinds in ST_ZFILE_INFO. */
enum {
    ZFILE_TYPE_REG = 0,
    ZFILE_TYPE_DIR = 1,
    ZFILE_TYPE_CHR = 2,
    ZFILE_TYPE_BLK = 3,
    ZFILE_TYPE_FIFO = 4,
    ZFILE_TYPE_LNK = 5,
    ZFILE_TYPE_SOCK = 6,
    ZFILE_TYPE_OTHER = 127
};

/* Permission bits. */
#define ZFILE_PERM_USR_R 0x1
#define ZFILE_PERM_USR_W 0x2
#define ZFILE_PERM_USR_X 0x4
#define ZFILE_PERM_GRP_R 0x10
#define ZFILE_PERM_GRP_W 0x20
#define ZFILE_PERM_GRP_X 0x40
#define ZFILE_PERM_OTH_R 0x100
#define ZFILE_PERM_OTH_W 0x200
#define ZFILE_PERM_OTH_X 0x400

typedef struct tagZFILE_INFO {
    uint8_t ucType;
    uint32_t iPerm;
    uint64_t ullSize;
    int64_t llAccTime; /* seconds since 1970 */
    int64_t llModTime;
    int64_t llChgTime;
} ST_ZFILE_INFO;

typedef void *ZFILE;    /* an open file */
typedef void *ZDIR;     /* an open directory */
typedef struct tagZDIRX ST_ZDIRX;
typedef struct tagZFILE_SS ST_ZFILE_SS;
struct tagZOS_DBUF;

uint32_t Zfile_Open(const char *pcPath, uint32_t iFlags, ZFILE *pzFile);
uint32_t Zfile_Close(ZFILE zFile);
uint32_t Zfile_Remove(const char *pcPath);
/* *pzLen: bytes asked in, bytes done out (0 at end of file is success). */
uint32_t Zfile_Read(ZFILE zFile, void *pBuf, size_t *pzLen);
uint32_t Zfile_Write(ZFILE zFile, const void *pData, size_t *pzLen);
uint32_t Zfile_Flush(ZFILE zFile);
uint32_t Zfile_Seek(ZFILE zFile, uint32_t iOrigin, int64_t llOffset);
/* The position as 32 bits; 1 at 2^32 or beyond. */
uint32_t Zfile_Tell(ZFILE zFile, uint32_t *piPos);
uint32_t Zfile_Stat(const char *pcPath, ST_ZFILE_INFO *pstInfo);
uint64_t Zfile_StatSize(const char *pcPath);
uint32_t Zfile_IsExistFile(const char *pcPath);
uint32_t Zfile_IsExistDir(const char *pcPath);
/* Whole file into a new NUL-terminated buffer (Zos_Free); an empty file fails. */
uint32_t Zfile_Load(const char *pcPath, char **ppcBuf, size_t *pzSize);
uint32_t Zfile_Copy(const char *pcDst, const char *pcSrc);

uint32_t Zfile_DirOpen(const char *pcPath, ZDIR *pzDir);
uint32_t Zfile_DirClose(ZDIR zDir);
uint32_t Zfile_DirRead(ZDIR zDir, char *pcName, uint32_t iSize, ST_ZFILE_INFO *pstInfo);
/* Next entry's name as a system string (Zos_SysStrFree); 1 at the end. */
uint32_t Zfile_DirReadX(ZDIR zDir, char **ppcName, ST_ZFILE_INFO *pstInfo);
uint32_t Zfile_DirMake(const char *pcPath, uint32_t iPerm);
/* Deletes everything inside (symbolic links are removed, never followed). */
uint32_t Zfile_DirRemoveChild(const char *pcPath);
uint32_t Zfile_DirRemoveX(const char *pcPath);

/* Resumable depth-first walk: the root (with a trailing "/"), then each
 * directory before its contents. */
ST_ZDIRX *Zfile_DirXOpen(const char *pcPath, uint32_t iPrefixLen);
uint32_t Zfile_DirXNext(ST_ZDIRX *pstDirX);
const char *Zfile_DirXAccPath(ST_ZDIRX *pstDirX);
const char *Zfile_DirXRelPath(ST_ZDIRX *pstDirX);
/* The status record of the current item. */
const ST_ZFILE_INFO *Zfile_DirXInfo(ST_ZDIRX *pstDirX);
void Zfile_DirXClose(ST_ZDIRX *pstDirX);

/* Safe save through "<target>2ss" with length and MD5 digest. */
uint32_t Zfile_OpenS(const char *pcPath, ST_ZFILE_SS **ppstSave);
uint32_t Zfile_WriteS(ST_ZFILE_SS *pstSave, const void *pData, uint32_t *piLen);
uint32_t Zfile_CloseS(ST_ZFILE_SS *pstSave);
/* Replaces the file with zLen bytes in one step: written to "<target>2ss.tmp",
 * forced to the device and renamed over the target (keeping its mode), so a
 * reader sees the old or the new file, never a torn one. Without a recovery
 * file: a save that fails leaves the old file and nothing to replay; one left
 * by an earlier safe save is removed. 1 when the file is not replaced. */
uint32_t Zfile_SaveData(const char *pcPath, const void *pData, size_t zLen);

/* Scrambled files: magic 00 8B AD CF, type, value byte, data XORed with the
 * key byte (the key text read as a decimal number, low 8 bits). */
#define ZFILE_CONFUSION_XOR 1
/* Writes the data of a data buffer as a scrambled file through the safe save;
 * 1 when anything fails (the old file then stays). */
uint32_t Zfile_UnreadableFileSave(const char *pcPath, uint32_t iType, uint8_t ucValue, const char *pcKey,
                                  struct tagZOS_DBUF *pstDbuf);
/* As Zfile_UnreadableFileSave from iLen bytes (at least one) in memory. */
uint32_t Zfile_UnreadableFileSaveData(const char *pcPath, uint32_t iType, uint8_t ucValue, const char *pcKey,
                                      const void *pData, uint32_t iLen);
/* The data (Zos_Free; not NUL-terminated); a plain file is handed out as it is. */
uint32_t Zfile_UnreadableFileLoad(const char *pcPath, const char *pcKey, uint8_t **ppucData, uint32_t *piSize);
/* Scrambled bytes to an open file, no header. */
uint32_t Zfile_WriteC(ZFILE zFile, uint32_t iType, const char *pcKey, const void *pData, size_t *pzLen);

/* Operation types of slots 14-33. */
typedef uint32_t (*PFN_ZOSOSDEP_FILEOPEN)(const char *pcPath, uint32_t iFlags, ZFILE *pzFile);
typedef uint32_t (*PFN_ZOSOSDEP_FILECLOSE)(ZFILE zFile);
typedef uint32_t (*PFN_ZOSOSDEP_FILEPATH)(const char *pcPath);
typedef uint32_t (*PFN_ZOSOSDEP_FILERENAME)(const char *pcOld, const char *pcNew);
typedef uint32_t (*PFN_ZOSOSDEP_FILEEOF)(ZFILE zFile);
typedef uint32_t (*PFN_ZOSOSDEP_FILEREAD)(ZFILE zFile, void *pBuf, size_t *pzLen);
typedef uint32_t (*PFN_ZOSOSDEP_FILEWRITE)(ZFILE zFile, const void *pData, size_t *pzLen);
typedef uint32_t (*PFN_ZOSOSDEP_FILEFLUSH)(ZFILE zFile);
typedef uint32_t (*PFN_ZOSOSDEP_FILEGETS)(ZFILE zFile, char *pcBuf, uint32_t iSize);
typedef uint32_t (*PFN_ZOSOSDEP_FILESEEK)(ZFILE zFile, uint32_t iOrigin, int64_t llOffset);
typedef uint32_t (*PFN_ZOSOSDEP_FILETELL)(ZFILE zFile, int64_t *pllPos);
typedef uint32_t (*PFN_ZOSOSDEP_FILESIZE)(ZFILE zFile, uint64_t *pullSize);
typedef uint32_t (*PFN_ZOSOSDEP_FILESTAT)(const char *pcPath, ST_ZFILE_INFO *pstInfo);
typedef int32_t (*PFN_ZOSOSDEP_FILEGETLASTERR)(void);
typedef uint32_t (*PFN_ZOSOSDEP_DIROPEN)(const char *pcPath, ZDIR *pzDir);
typedef uint32_t (*PFN_ZOSOSDEP_DIRCLOSE)(ZDIR zDir);
typedef uint32_t (*PFN_ZOSOSDEP_DIRREAD)(ZDIR zDir, char *pcName, uint32_t iSize, ST_ZFILE_INFO *pstInfo);
typedef uint32_t (*PFN_ZOSOSDEP_DIRMAKE)(const char *pcPath, uint32_t iPerm);

#ifdef __cplusplus
}
#endif

#endif
