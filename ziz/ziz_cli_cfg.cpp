// The client configuration calls: most pass the value to the OS layer, the
// media engine or the Common framework; the rest keep it in the client
// configuration record.
#include <string.h>

#include <string>

#include "Common/Common.h"
#include "Common/Pbe.h"
#include "mme/mme_util.h"
#include "protocol/dns/dns_sres.h"
#include "ziz/msp/msp.h"
#include "ziz/msf/msf.h"
#include "ziz/ziz.h"
#include "ziz/ziz_cli_cfg.h"
#include "ziz/ziz_env.h"
#include "ziz/ziz_log.h"
#include "zos/zos_cfg.h"
#include "zos/zos_file.h"

namespace {

constexpr size_t kLogDirMax = 500;
constexpr uint32_t kLogDirPerm = 0x557; // owner read, write and search; others read and search
constexpr uint32_t kUlmaDirPerm = 7;    // owner only
constexpr uint32_t kConfusionXor = 1;

// Log mask of each client log level; 4 and above trace functions too.
constexpr uint32_t kLevelMasks[] = {0, 0x3, 0x207, 0x10207, 0x30207};

void copyBounded(char *dst, size_t size, const char *src)
{
    const size_t n = src ? strnlen(src, size - 1) : 0;
    if (n)
        memcpy(dst, src, n);
    dst[n] = '\0';
}

int ok(uint32_t r) { return r == 0 ? 0 : 1; }

} // namespace

extern "C" {

uint32_t Ziz_CliCfgLevelMask(unsigned int iLevel)
{
    return kLevelMasks[iLevel < 4 ? iLevel : 4];
}

int Ziz_CliCfgSetLogLevel(unsigned int iLevel)
{
    const uint32_t mask = Ziz_CliCfgLevelMask(iLevel);
    Mme_CfgSetLogPrint(mask != 0);
    Mme_CfgSetLogLevel(static_cast<int>(mask));
    Zos_CfgSetLogLevel(mask);
    Dns_CfgSetLogLevel(mask);
    return static_cast<int>(Msf_CfgSetLogLevel(mask));
}

int Ziz_CliCfgSetLogDir(const char *pcDir)
{
    const char *dir = pcDir ? pcDir : "";
    if (strnlen(dir, kLogDirMax) >= kLogDirMax) {
        ZIZ_LOGE("Directory too long.");
        return 1;
    }
    if (!*dir)
        dir = ".";
    ZIZ_LOGD("Log directory %s.", dir);
    Ziz_CfgLocate(); // the OS layer's environment, for the folder functions
    if (!Zfile_IsExistDir(dir))
        Zfile_DirMake(dir, kLogDirPerm);
    Mme_CfgSetLogDir(dir);
    Zos_CfgSetLogFile("ziz.log");
    Zos_CfgSetLogDir(dir);
    return 0;
}

const char *Ziz_CliCfgGetLogDir(void) { return Zos_CfgGetLogDir(); }
const char *Ziz_CliCfgGetLogDirInner(void) { return Zos_CfgGetLogDir(); }

int Ziz_CliCfgSetLogSize(unsigned int iCount, unsigned int iSize)
{
    Zos_CfgSetLogFileCount(iCount);
    return ok(Zos_CfgSetLogFileSize(iSize));
}

int Ziz_CliCfgSetLogPrint(int bPrint) { return ok(Zos_CfgSetLogPrint(bPrint != 0)); }
int Ziz_CliCfgSetLogFileEnable(int bEnable) { return ok(Zos_CfgSetLogFileEnable(bEnable != 0)); }
int Ziz_CliCfgSetLogAsyncInit(int bAsync) { return ok(Zos_CfgSetLogAsyncInit(bAsync != 0)); }
int Ziz_CliCfgSetLogTaskSupt(int bSupt) { return ok(Zos_CfgSetLogTaskSupt(bSupt != 0)); }
int Ziz_CliCfgSetLogBufSize(unsigned int iSize) { return ok(Zos_CfgSetLogBufSize(iSize)); }
int Ziz_CliCfgSetLogAlertSize(unsigned int iSize) { return ok(Zos_CfgSetLogAlertSize(iSize)); }
int Ziz_CliCfgSetLogTaskCycleTimeLen(unsigned int iMs) { return ok(Zos_CfgSetLogTaskCycleTimeLen(iMs)); }
int Ziz_CliCfgSetLogTaskAlertTimeLen(unsigned int iMs) { return ok(Zos_CfgSetLogTaskAlertTimeLen(iMs)); }

int Ziz_CliCfgSetLogConfusionEnable(int bEnable)
{
    if (!bEnable)
        return ok(Zos_CfgSetLogConfusionType(0));
    if (Zos_CfgSetLogConfusionType(kConfusionXor) != 0)
        return 1;
    return ok(Zos_CfgSetLogConfusionKey(Common::getFixedPassword().c_str()));
}

int Ziz_CliCfgSetFixedPassword(const char *pcPassword)
{
    const char *pw = pcPassword ? pcPassword : "";
    Common::setFixedPassword(Common::String(pw));
    // The scrambling key follows the password while scrambling is on.
    if (Zos_CfgGetLogConfusionType() == kConfusionXor && Zos_CfgSetLogConfusionKey(pw) != 0) {
        ZIZ_LOGE("CliCfgSetFixedPassword log key refused.");
        return 1;
    }
    return 0;
}

int Ziz_CliCfgSetFixedDesKey(const unsigned char *pucKey)
{
    Msp_SetDesKey(pucKey);
    return 0;
}

int Ziz_CliCfgSetMmeLogFileEnable(int bEnable) { return Mme_CfgSetLogPrint(bEnable != 0); }

int Ziz_CliCfgSetMmeLogFileUnreadable(int bUnreadable)
{
    return Mme_CfgSetLogFile(bUnreadable ? "mme.slog" : "mme.log");
}

int Ziz_CliCfgSetMmeLogSize(unsigned int iCount, unsigned int iSize)
{
    const std::string name = Mme_CfgGetLogFile();
    return Mme_CfgSetLogFileXX(name.c_str(), static_cast<int>(iCount), static_cast<int>(iSize));
}

int Ziz_CliCfgSetMmeLibDir(const char *pcDir) { return Mme_CfgSetLibDir(pcDir); }
int Ziz_CliCfgSetContext(void *pCtx) { return ok(Zos_CfgSetAppCtx(pCtx)); }
int Ziz_CliCfgGetDiagEnable(void) { return Zos_CfgGetDiagEnable() ? 1 : 0; }
int Ziz_CliCfgSetDiagEnable(int bEnable) { return ok(Zos_CfgSetDiagEnable(bEnable != 0)); }

int Ziz_CliCfgSetWaitMsBeforeSuspend(unsigned long ulMs)
{
    const int ms = static_cast<int>(ulMs);
    if (ms <= 0)
        Common::setSleepSuspend(false, 0);
    else
        Common::setSleepSuspend(true, ms);
    return 0;
}

int Ziz_CliCfgSetAppVer(const char *pcVer)
{
    ST_ZIZ_CFG *c = Ziz_CfgLocate();
    if (!c)
        return 1;
    copyBounded(c->acAppVer, sizeof c->acAppVer, pcVer);
    return 0;
}

const char *Ziz_CliCfgGetAppVer(void)
{
    ST_ZIZ_CFG *c = Ziz_CfgLocate();
    return c ? c->acAppVer : "UNKNOWN";
}

const char *Ziz_CliCfgGetAppVerInner(void) { return Ziz_CliCfgGetAppVer(); }

int Ziz_CliCfgSetRegSip(int bReg)
{
    ST_ZIZ_CFG *c = Ziz_CfgLocate();
    if (!c)
        return 1;
    c->iRegSip = bReg;
    return 0;
}

int Ziz_CliCfgGetRegSip(void)
{
    ST_ZIZ_CFG *c = Ziz_CfgLocate();
    return c ? c->iRegSip : 0;
}

int Ziz_CliCfgSetProvisionUnreadable(int bUnreadable)
{
    if (ST_ZIZ_CFG *c = Ziz_CfgLocate())
        c->bProvUnreadable = bUnreadable != 0;
    return 0;
}

int Ziz_CliCfgGetProvisionUnreadable(void)
{
    ST_ZIZ_CFG *c = Ziz_CfgLocate();
    return c && c->bProvUnreadable ? 1 : 0;
}

int Ziz_CliCfgSetUlmaLogEnable(int bEnable)
{
    if (ST_ZIZ_CFG *c = Ziz_CfgLocate())
        c->bUlmaLogEnable = bEnable != 0;
    return 0;
}

int Ziz_CliCfgGetUlmaLogEnable(void)
{
    ST_ZIZ_CFG *c = Ziz_CfgLocate();
    return c && c->bUlmaLogEnable ? 1 : 0;
}

int Ziz_CliCfgSetUlmaLogDir(const char *pcDir)
{
    ST_ZIZ_CFG *c = Ziz_CfgLocate();
    if (!c)
        return 0;
    const char *dir = pcDir ? pcDir : "";
    if (strnlen(dir, ZIZ_ULMA_DIR_SIZE) >= ZIZ_ULMA_DIR_SIZE)
        return 1;
    if (*dir && !Zfile_IsExistDir(dir) && Zfile_DirMake(dir, kUlmaDirPerm) != 0) {
        ZIZ_LOGE("Ziz_CliCfgSetUlmaLogDir create <%s>.", dir);
        return 1;
    }
    copyBounded(c->acUlmaLogDir, sizeof c->acUlmaLogDir, dir);
    return 0;
}

const char *Ziz_CliCfgGetUlmaLogDir(void)
{
    ST_ZIZ_CFG *c = Ziz_CfgLocate();
    return c ? c->acUlmaLogDir : "";
}

int Ziz_CliCfgSetTrace(const char *pcTrace)
{
    ST_ZIZ_CFG *c = Ziz_CfgLocate();
    if (!c)
        return 0;
    const char *trace = pcTrace ? pcTrace : "";
    if (strnlen(trace, ZIZ_TRACE_SIZE) >= ZIZ_TRACE_SIZE)
        return 1;
    copyBounded(c->acTrace, sizeof c->acTrace, trace);
    return 0;
}

const char *Ziz_CliCfgGetTrace(void)
{
    ST_ZIZ_CFG *c = Ziz_CfgLocate();
    return c ? c->acTrace : "";
}

} // extern "C"
