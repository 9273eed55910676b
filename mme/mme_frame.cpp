// The channel layers' shared calling frame: log lines, last errors, failures.
#include "mme/mme_frame.h"

#include <cstdio>
#include <cstring>

#include "mme/mme_util.h"
#include "zos/zos_log.h"

// The arguments are expanded twice, so each pass works on its own va_copy; a list that one pass
// has read cannot be read again. The caller's ap stays unread and is still the caller's to end.
void MmeLogCollectionV(const char *pcModName, uint32_t iId, uint32_t iLevel, const char *pcFmt, va_list ap)
{
    // A uint32_t has at most 10 digits, so the padded id with its terminator takes 11 of the 16
    // bytes.
    char acId[16];
    snprintf(acId, sizeof(acId), "%10u", iId);
    va_list copy;
    va_copy(copy, ap);
    Zos_LogNameVFStr(Zos_LogGetZosId(), pcModName, iLevel, acId, pcFmt, copy);
    va_end(copy);
    if (!(iLevel & (ZOS_LOG_LEVEL_FATAL | ZOS_LOG_LEVEL_ERROR | ZOS_LOG_LEVEL_WARN)))
        return;
    // The limit is on the format, not on the expanded line. The prefix below has 17 characters, so
    // 17 + 1015 + the terminator makes 1033 and fits the 1100 bytes; a cut format could end inside
    // a conversion and no longer match its arguments.
    size_t n = std::strlen(pcFmt);
    if (n > 1015)
        return;
    char acFmt[1100];
    snprintf(acFmt, sizeof(acFmt), "code:B07\tcontent:%s", pcFmt);
    va_copy(copy, ap);
    Zos_LogCollectLTSVVFStr(Zos_LogGetZosId(), pcModName, iLevel, 1, acFmt, copy);
    va_end(copy);
}

// Consumes ap, so a caller that needs the arguments again must copy them first. Code 24003 gives
// the code text "24003B07.".
void MmeSetLastErrorV(uint32_t iCode, const char *pcFmt, va_list ap)
{
    char acCode[MME_LASTERR_CODE_LEN];
    char acMsg[MME_LASTERR_MSG_LEN];
    snprintf(acCode, sizeof(acCode), "%d%s.", static_cast<int>(iCode), "B07");
    vsnprintf(acMsg, sizeof(acMsg), pcFmt, ap);
    Mme_SetLastError(acCode, acMsg);
}

void MmeSetLastError(uint32_t iCode, const char *pcFmt, ...)
{
    va_list ap;
    va_start(ap, pcFmt);
    MmeSetLastErrorV(iCode, pcFmt, ap);
    va_end(ap);
}

namespace {

void mmeLog(const char *pcMod, uint32_t iId, uint32_t iLevel, const char *pcFmt, ...)
    __attribute__((format(printf, 4, 5)));
void mmeLog(const char *pcMod, uint32_t iId, uint32_t iLevel, const char *pcFmt, ...)
{
    va_list ap;
    va_start(ap, pcFmt);
    MmeLogCollectionV(pcMod, iId, iLevel, pcFmt, ap);
    va_end(ap);
}

} // namespace

int MmeFrameNotInit(const MmeLayer &l, const char *pcFull, uint32_t iId)
{
    MmeSetLastError(static_cast<uint32_t>(l.iBase + 2), "%s not init or in terminating", pcFull);
    mmeLog(l.pcMod, iId, ZOS_LOG_LEVEL_ERROR, "%d=%s not init or in terminating", l.code(2), pcFull);
    return l.code(2);
}

int MmeFrameArgFail(const MmeLayer &l, const char *pcFull, uint32_t iId, const char *pcReason)
{
    MmeSetLastError(static_cast<uint32_t>(l.iBase + 1), "%s %s", pcFull, pcReason);
    mmeLog(l.pcMod, iId, ZOS_LOG_LEVEL_ERROR, "%d=%s %s", l.code(1), pcFull, pcReason);
    return l.code(1);
}

// bEd picks only the wording; the result and the error code are the same either way.
int MmeFrameNoSlot(const MmeLayer &l, const char *pcFull, uint32_t iId, bool bEd)
{
    const char *word = bEd ? "implemented" : "implement";
    MmeSetLastError(static_cast<uint32_t>(l.iBase + 3), "%s not %s", pcFull, word);
    mmeLog(l.pcMod, iId, ZOS_LOG_LEVEL_ERROR, "%d=%s not %s", l.code(3), pcFull, word);
    return l.code(3);
}

int MmeFrameLockFail(const MmeLayer &l, const char *pcFull, uint32_t iId)
{
    MmeSetLastError(static_cast<uint32_t>(l.iBase + 4), "%s failed to lock", pcFull);
    mmeLog(l.pcMod, iId, ZOS_LOG_LEVEL_ERROR, "%d=%s failed to lock", l.code(4), pcFull);
    return l.code(4);
}

void MmeFrameFinishV(const MmeLayer &l, uint32_t iId, int iResult, const char *pcFmt, va_list ap)
{
    if (iResult == 0) {
        MmeLogCollectionV(l.pcMod, iId, ZOS_LOG_LEVEL_INFO, pcFmt, ap);
        return;
    }
    // The text goes to both the last error and the log, but ap can be read only once, so it is
    // expanded here first. It is then passed on through %s, where a percent sign in it stays plain
    // text.
    char msg[MME_LASTERR_MSG_LEN];
    vsnprintf(msg, sizeof(msg), pcFmt, ap);
    if (iResult != -(l.iBase + 102))
        MmeSetLastError(static_cast<uint32_t>(-iResult), "%s", msg);
    mmeLog(l.pcMod, iId, ZOS_LOG_LEVEL_ERROR, "%d=%s", iResult, msg);
}
