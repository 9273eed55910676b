// Safe save through a recovery file, and scrambled files.
//
// Recovery file "<target>2ss": "#2ss", data length (32 bits, big-endian), MD5
// of the data, then the data. The length and digest are written only once the
// data is complete, so a complete recovery file can always be replayed over
// the target, and an incomplete one never is.
//
// The target is never written in place: its new content goes to a temporary
// file next to it ("<target>2ss.tmp"), forced to the device, then renamed
// over it. A reader (the plain loader included) sees the old or the new
// file, never a torn one, whether the process dies or the disk fills.
#include "zos/zos_file.h"

#include <stdio.h>
#include <string.h>

#include <string>

#include "util/zmd5.h"
#include "zos/port/zpios_file.h"
#include "zos/zos_dbuf.h"
#include "zos/zos_file_slots.h"
#include "zos/zos_log.h"
#include "zos/zos_mem.h"
#include "zos/zos_osdep.h"
#include "zos/zos_print.h"

using namespace zfile;

struct tagZFILE_SS {
    uint32_t iMagic;
    uint32_t bError;
    uint32_t bWritten;
    uint32_t iDataLen;
    ZFILE zFile;
    char *pcPath;
    char *pcRecPath;
    ZMD5_CTX stMd5;
};

namespace {

constexpr uint32_t kSaveMagic = 0xFFAB1234;
constexpr size_t kHeaderLen = 24;
constexpr size_t kPiece = 512;
const uint8_t kScrambleMagic[4] = {0x00, 0x8B, 0xAD, 0xCF};
constexpr size_t kScrambleHeaderLen = 6;

#define ZFILE_LOG_ERR(...) Zos_LogError(Zos_LogGetZosId(), 0, __VA_ARGS__)
#define ZFILE_LOG_WARN(...) Zos_LogWarn(Zos_LogGetZosId(), 0, __VA_ARGS__)
#define ZFILE_LOG_INFO(...) Zos_LogInfo(Zos_LogGetZosId(), 0, __VA_ARGS__)

bool validSave(const ST_ZFILE_SS *p) { return p && p->iMagic == kSaveMagic; }

void freeSave(ST_ZFILE_SS *p)
{
    p->iMagic = 0;
    Zos_OsdepFree(p);
}

void putBe32(uint8_t *p, uint32_t v)
{
    p[0] = (uint8_t)(v >> 24);
    p[1] = (uint8_t)(v >> 16);
    p[2] = (uint8_t)(v >> 8);
    p[3] = (uint8_t)v;
}

bool readExact(ZFILE f, void *pBuf, size_t n)
{
    size_t got = n;
    return Zfile_Read(f, pBuf, &got) == 0 && got == n;
}

bool writeExact(ZFILE f, const void *pData, size_t n)
{
    size_t put = n;
    return Zfile_Write(f, pData, &put) == 0 && put == n;
}

/* Copies from the current position of zFrom to the end into zTo. */
bool copyRest(ZFILE zFrom, ZFILE zTo)
{
    uint8_t aucBuf[kPiece];
    for (;;) {
        size_t n = sizeof(aucBuf);
        if (Zfile_Read(zFrom, aucBuf, &n) != 0) return false;
        if (n == 0) return true;
        if (!writeExact(zTo, aucBuf, n)) return false;
    }
}

enum class Publish { kOk, kNoTemp, kFailed };

/* Writes the rest of zRec to a temporary file next to the target and puts it
 * in the target's place. */
Publish publish(const char *pcPath, const char *pcRecPath, ZFILE zRec)
{
    std::string tmp = std::string(pcRecPath) + ".tmp";
    ZFILE zTmp = nullptr;
    if (Zfile_Open(tmp.c_str(), ZFILE_FLAG_WRITE | ZFILE_FLAG_TRUNC | ZFILE_FLAG_BINARY, &zTmp) != 0)
        return Publish::kNoTemp;
    bool bOk = copyRest(zRec, zTmp) && Zpios_FileSync(zTmp) == 0;
    if (Zfile_Close(zTmp) != 0) bOk = false;
    if (bOk && Zpios_FilePublish(tmp.c_str(), pcPath) == 0) return Publish::kOk;
    Zfile_Remove(tmp.c_str());
    return Publish::kFailed;
}

/* Replays a complete recovery file over its target. 0 when there was nothing
 * to do, a damaged file was ignored, or the replay succeeded; 1 when the
 * target could not be written. */
uint32_t recover(const char *pcPath, const char *pcRecPath)
{
    if (!Zfile_IsExistFile(pcRecPath)) return 0;
    ZFILE zRec = nullptr;
    if (Zfile_Open(pcRecPath, ZFILE_FLAG_READ | ZFILE_FLAG_BINARY, &zRec) != 0) {
        ZFILE_LOG_WARN("Open recovery file <%s> error.", pcRecPath);
        return 0;
    }
    uint8_t aucHead[4], aucLen[4], aucDigest[ZMD5_DIGEST_LEN], aucCalc[ZMD5_DIGEST_LEN];
    bool bValid = false;
    if (!readExact(zRec, aucHead, 4) || memcmp(aucHead, "#2ss", 4) != 0) {
        ZFILE_LOG_WARN("Invalid recovery file <%s>.", pcRecPath);
    } else if (!readExact(zRec, aucLen, 4)) {
        ZFILE_LOG_WARN("Read recovery file <%s> size error.", pcRecPath);
    } else if (!readExact(zRec, aucDigest, ZMD5_DIGEST_LEN)) {
        ZFILE_LOG_WARN("Read recovery file <%s> digest error.", pcRecPath);
    } else {
        uint32_t iLen = ((uint32_t)aucLen[0] << 24) | ((uint32_t)aucLen[1] << 16) | ((uint32_t)aucLen[2] << 8) | aucLen[3];
        ZMD5_CTX stMd5;
        Zmd5_Init(&stMd5);
        uint8_t aucBuf[kPiece];
        bool bReadOk = true;
        for (;;) {
            size_t n = sizeof(aucBuf);
            if (Zfile_Read(zRec, aucBuf, &n) != 0) {
                bReadOk = false;
                break;
            }
            if (n == 0) break;
            Zmd5_Update(&stMd5, aucBuf, n);
        }
        Zmd5_Final(aucCalc, &stMd5);
        uint32_t iPos = 0;
        bool bPosOk = Zfile_Tell(zRec, &iPos) != 0 || (uint64_t)iPos == (uint64_t)iLen + kHeaderLen;
        bValid = bReadOk && bPosOk && memcmp(aucCalc, aucDigest, ZMD5_DIGEST_LEN) == 0;
        if (!bValid) ZFILE_LOG_WARN("Recovery file <%s> digest mismatch.", pcRecPath);
    }
    if (!bValid) {
        Zfile_Close(zRec);
        return 0;
    }

    Publish ePub = Zfile_Seek(zRec, ZFILE_SEEK_SET, (int64_t)kHeaderLen) == 0 ? publish(pcPath, pcRecPath, zRec)
                                                                              : Publish::kFailed;
    Zfile_Close(zRec);
    if (ePub == Publish::kNoTemp) {
        ZFILE_LOG_ERR("Recovery open file <%s>.", pcPath);
        return 1;
    }
    if (ePub != Publish::kOk) {
        ZFILE_LOG_ERR("Recovery file <%s> error.", pcPath);
        return 1;
    }
    Zfile_Remove(pcRecPath);
    ZFILE_LOG_INFO("Recovery file <%s> ok.", pcPath);
    return 0;
}

/* The key text read as a decimal number (white space, sign, digits), low 8 bits. */
uint8_t keyByte(const char *pcKey)
{
    const char *p = pcKey;
    while (*p == ' ' || (*p >= '\t' && *p <= '\r')) ++p;
    bool bNeg = false;
    if (*p == '+' || *p == '-') bNeg = (*p++ == '-');
    uint32_t v = 0;
    while (*p >= '0' && *p <= '9') v = v * 10 + (uint32_t)(*p++ - '0');
    if (bNeg) v = 0u - v;
    return (uint8_t)v;
}

} // namespace

extern "C" {

uint32_t Zfile_OpenS(const char *pcPath, ST_ZFILE_SS **ppstSave)
{
    if (!pcPath || !ppstSave) {
        ZFILE_LOG_ERR("OpenS invalid parameters.");
        return 1;
    }
    *ppstSave = nullptr;
    size_t zLen = strlen(pcPath);
    ST_ZFILE_SS *s = static_cast<ST_ZFILE_SS *>(Zos_OsdepAlloc(sizeof(ST_ZFILE_SS) + 2 * zLen + 5));
    if (!s) {
        ZFILE_LOG_ERR("OpenS <%s> allocate.", pcPath);
        return 1;
    }
    memset(s, 0, sizeof(*s));
    s->pcPath = reinterpret_cast<char *>(s + 1);
    s->pcRecPath = s->pcPath + zLen + 1;
    memcpy(s->pcPath, pcPath, zLen + 1);
    memcpy(s->pcRecPath, pcPath, zLen);
    memcpy(s->pcRecPath + zLen, "2ss", 4);
    s->iMagic = kSaveMagic;
    Zmd5_Init(&s->stMd5);

    if (recover(s->pcPath, s->pcRecPath) != 0) {
        ZFILE_LOG_ERR("OpenS <%s> recovery.", pcPath);
        freeSave(s);
        return 1;
    }
    // A temporary file left by a save that died is litter now.
    std::string tmp = std::string(s->pcRecPath) + ".tmp";
    if (Zfile_IsExistFile(tmp.c_str())) Zfile_Remove(tmp.c_str());
    uint8_t aucHead[kHeaderLen];
    memcpy(aucHead, "#2ss", 4);
    memset(aucHead + 4, 0, 4);
    memset(aucHead + 8, 0xFF, ZMD5_DIGEST_LEN);
    if (Zfile_Open(s->pcRecPath, ZFILE_FLAG_READ | ZFILE_FLAG_WRITE | ZFILE_FLAG_TRUNC | ZFILE_FLAG_BINARY,
                   &s->zFile) != 0 ||
        !writeExact(s->zFile, aucHead, sizeof(aucHead)) || Zfile_Flush(s->zFile) != 0) {
        auto pfnErr = slot<PFN_ZOSOSDEP_FILEGETLASTERR>(SLOT_FILE_GETLASTERR);
        ZFILE_LOG_ERR("OpenS temporary file for <%s> errno <%d>.", pcPath, pfnErr ? (int)pfnErr() : -1);
        if (s->zFile) {
            Zfile_Close(s->zFile);
            Zfile_Remove(s->pcRecPath);
        }
        freeSave(s);
        return 1;
    }
    *ppstSave = s;
    return 0;
}

uint32_t Zfile_WriteS(ST_ZFILE_SS *s, const void *pData, uint32_t *piLen)
{
    if (!validSave(s) || s->bError || !piLen || (!pData && *piLen)) return 1;
    s->bWritten = 1;
    if ((uint64_t)s->iDataLen + *piLen > 0xFFFFFFFFull) {
        ZFILE_LOG_ERR("WriteS <%s> too large.", s->pcPath);
        s->bError = 1;
        return 1;
    }
    if (*piLen == 0) return 0;
    s->iDataLen += *piLen;
    Zmd5_Update(&s->stMd5, pData, *piLen);
    if (!writeExact(s->zFile, pData, *piLen)) {
        ZFILE_LOG_ERR("WriteS <%s> error.", s->pcPath);
        s->bError = 1;
        return 1;
    }
    return 0;
}

uint32_t Zfile_CloseS(ST_ZFILE_SS *s)
{
    if (!validSave(s)) return 1;
    if (s->bError || !s->bWritten) {
        if (s->bError) ZFILE_LOG_ERR("CloseS <%s> for error.", s->pcPath);
        Zfile_Close(s->zFile);
        Zfile_Remove(s->pcRecPath);
        uint32_t iRet = s->bError ? 1 : 0;
        freeSave(s);
        return iRet;
    }

    uint8_t aucTail[4 + ZMD5_DIGEST_LEN];
    putBe32(aucTail, s->iDataLen);
    Zmd5_Final(aucTail + 4, &s->stMd5);
    // Flushed, not forced to the device: after a power loss a torn recovery
    // file fails its digest and is ignored, while the target is published
    // from a temporary file that is forced to the device first.
    if (Zfile_Seek(s->zFile, ZFILE_SEEK_SET, 4) != 0 || !writeExact(s->zFile, aucTail, sizeof(aucTail)) ||
        Zfile_Flush(s->zFile) != 0) {
        /* The recovery file is not complete: drop it, the target stays. */
        ZFILE_LOG_ERR("CloseS <%s> write error.", s->pcPath);
        Zfile_Close(s->zFile);
        Zfile_Remove(s->pcRecPath);
        freeSave(s);
        return 1;
    }

    Publish ePub = Zfile_Seek(s->zFile, ZFILE_SEEK_SET, (int64_t)kHeaderLen) == 0
                       ? publish(s->pcPath, s->pcRecPath, s->zFile)
                       : Publish::kFailed;
    Zfile_Close(s->zFile);
    if (ePub != Publish::kOk) {
        /* The complete recovery file stays for the next open to replay. */
        if (ePub == Publish::kNoTemp)
            ZFILE_LOG_ERR("CloseS open <%s> for write.", s->pcPath);
        else
            ZFILE_LOG_ERR("CloseS <%s> write error.", s->pcPath);
        freeSave(s);
        return 1;
    }
    Zfile_Remove(s->pcRecPath);
    freeSave(s);
    return 0;
}

uint32_t Zfile_SaveData(const char *pcPath, const void *pData, size_t zLen)
{
    if (!pcPath || !*pcPath || (!pData && zLen)) {
        ZFILE_LOG_ERR("SaveData invalid parameters.");
        return 1;
    }
    std::string rec = std::string(pcPath) + "2ss";
    if (Zpios_FileReplace((rec + ".tmp").c_str(), pcPath, pData, zLen) != 0) {
        ZFILE_LOG_ERR("SaveData <%s> write error.", pcPath);
        return 1;
    }
    // A recovery file of an older save would be replayed over this one by the next safe save.
    if (Zfile_IsExistFile(rec.c_str())) Zfile_Remove(rec.c_str());
    return 0;
}

/* Header and scrambled data in one block, saved through the safe save. */
static uint32_t saveScrambled(const char *pcPath, uint32_t iType, uint8_t ucValue, const char *pcKey,
                              uint8_t *pucBlock, uint32_t iLen)
{
    memcpy(pucBlock, kScrambleMagic, 4);
    pucBlock[4] = (uint8_t)iType;
    pucBlock[5] = ucValue;
    uint8_t ucKey = keyByte(pcKey);
    for (uint32_t i = 0; i < iLen; ++i) pucBlock[kScrambleHeaderLen + i] ^= ucKey;

    ST_ZFILE_SS *s = nullptr;
    if (Zfile_OpenS(pcPath, &s) != 0) {
        ZFILE_LOG_ERR("Unreadable file save open file(%s).", pcPath);
        return 1;
    }
    uint32_t n = iLen + (uint32_t)kScrambleHeaderLen;
    uint32_t iWrite = Zfile_WriteS(s, pucBlock, &n);
    uint32_t iClose = Zfile_CloseS(s);
    return (iWrite == 0 && iClose == 0) ? 0 : 1;
}

/* Checks of a scrambled save; false after logging what is wrong. */
static bool saveParamsOk(const char *pcPath, uint32_t iType, const char *pcKey)
{
    if (!pcPath || !*pcPath || !pcKey || !*pcKey) {
        ZFILE_LOG_ERR("Unreadable file save with invalid params.");
        return false;
    }
    if (iType != ZFILE_CONFUSION_XOR) {
        ZFILE_LOG_ERR("Unreadable file unknown type(%u).", iType);
        return false;
    }
    return true;
}

uint32_t Zfile_UnreadableFileSaveData(const char *pcPath, uint32_t iType, uint8_t ucValue, const char *pcKey,
                                      const void *pData, uint32_t iLen)
{
    if (!saveParamsOk(pcPath, iType, pcKey)) return 1;
    if (!pData || !iLen || iLen > ZOS_MEM_MAX_SIZE - kScrambleHeaderLen) return 1;
    uint8_t *pucBlock = static_cast<uint8_t *>(Zos_Malloc(iLen + kScrambleHeaderLen));
    if (!pucBlock) return 1;
    memcpy(pucBlock + kScrambleHeaderLen, pData, iLen);
    uint32_t iRet = saveScrambled(pcPath, iType, ucValue, pcKey, pucBlock, iLen);
    Zos_Free(pucBlock);
    return iRet;
}

uint32_t Zfile_UnreadableFileSave(const char *pcPath, uint32_t iType, uint8_t ucValue, const char *pcKey,
                                  struct tagZOS_DBUF *pstDbuf)
{
    if (!saveParamsOk(pcPath, iType, pcKey)) return 1;
    uint32_t iLen = pstDbuf ? Zos_DbufLen(pstDbuf) : 0;
    if (!iLen || iLen > ZOS_MEM_MAX_SIZE - kScrambleHeaderLen) return 1;
    uint8_t *pucBlock = static_cast<uint8_t *>(Zos_Malloc(iLen + kScrambleHeaderLen));
    if (!pucBlock) return 1;
    if (Zos_DbufCopyD(pstDbuf, 0, iLen, pucBlock + kScrambleHeaderLen) != 0) {
        ZFILE_LOG_ERR("Unreadable file save buffer flat.");
        Zos_Free(pucBlock);
        return 1;
    }
    uint32_t iRet = saveScrambled(pcPath, iType, ucValue, pcKey, pucBlock, iLen);
    Zos_Free(pucBlock);
    return iRet;
}

uint32_t Zfile_UnreadableFileLoad(const char *pcPath, const char *pcKey, uint8_t **ppucData, uint32_t *piSize)
{
    if (!pcPath || !*pcPath || !pcKey || !*pcKey || !ppucData || !piSize) {
        ZFILE_LOG_ERR("Unreadable file load with invalid params.");
        return 1;
    }
    *ppucData = nullptr;
    *piSize = 0;
    char *pcFile = nullptr;
    size_t zSize = 0;
    if (Zfile_Load(pcPath, &pcFile, &zSize) != 0) {
        ZFILE_LOG_ERR("Unreadable file load file.");
        return 1;
    }
    const uint8_t *pucFile = reinterpret_cast<const uint8_t *>(pcFile);
    bool bScrambled = zSize > kScrambleHeaderLen && memcmp(pucFile, kScrambleMagic, 4) == 0 &&
                      pucFile[4] == ZFILE_CONFUSION_XOR;
    size_t zOff = bScrambled ? kScrambleHeaderLen : 0;
    size_t zOut = zSize - zOff;
    uint8_t *pucOut = zOut <= 0xFFFFFFFFu ? static_cast<uint8_t *>(Zos_MallocClrd(zOut)) : nullptr;
    if (!pucOut) {
        Zos_Free(pcFile);
        return 1;
    }
    uint8_t ucKey = bScrambled ? keyByte(pcKey) : 0;
    for (size_t i = 0; i < zOut; ++i) pucOut[i] = pucFile[zOff + i] ^ ucKey;
    Zos_Free(pcFile);
    *ppucData = pucOut;
    *piSize = (uint32_t)zOut;
    return 0;
}

uint32_t Zfile_WriteC(ZFILE zFile, uint32_t iType, const char *pcKey, const void *pData, size_t *pzLen)
{
    if (!zFile) return 1;
    if (!pcKey || !pData || !pzLen || !*pcKey) {
        Zos_Printf("Zfile_WriteC invalid params\r\n");
        return 1;
    }
    size_t zLen = *pzLen;
    uint8_t *pucWork = zLen ? static_cast<uint8_t *>(Zos_Malloc(zLen)) : nullptr;
    if (!pucWork) {
        ZFILE_LOG_ERR("write confusion file alloc memory.");
        return 1;
    }
    uint32_t iRet = 1;
    if (iType == ZFILE_CONFUSION_XOR) {
        uint8_t ucKey = keyByte(pcKey);
        const uint8_t *pucIn = static_cast<const uint8_t *>(pData);
        for (size_t i = 0; i < zLen; ++i) pucWork[i] = pucIn[i] ^ ucKey;
        auto pfnWrite = slot<PFN_ZOSOSDEP_FILEWRITE>(SLOT_FILE_WRITE);
        if (pfnWrite && pfnWrite(zFile, pucWork, pzLen) == 0)
            iRet = 0;
        else
            ZFILE_LOG_ERR("Write confusion error.");
    } else {
        ZFILE_LOG_ERR("write file confusion unknown type(%u).", iType);
    }
    Zos_Free(pucWork);
    return iRet;
}

} // extern "C"
