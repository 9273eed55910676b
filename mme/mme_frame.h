/* The calling frame that the voice and video channel layers share: the
 * layer's log line with its collection, the last error with its "B07" code
 * text, the failure results of the frame's steps and the hold of the
 * environment mutex for one table call.
 *
 * A layer is named by its log module and its code base (24000 voice, 22000
 * video): failure n of the frame is -(base + n), its last-error code base + n.
 *
 * Threads: every function may be called from any thread. */
#ifndef WEXO_MME_MME_FRAME_H
#define WEXO_MME_MME_FRAME_H

#include <atomic>
#include <cstring>
#include <mutex>
#include <stdarg.h>
#include <stdint.h>

#include "zos/zos_task.h"

struct MmeLayer {
    const char *pcMod;
    int iBase;
    int code(int n) const { return -(iBase + n); }
};

/* Writes one line under the module and, for FATAL, ERROR and WARN with a
 * format of at most 1015 characters, hands it to the LTSV collector. */
void MmeLogCollectionV(const char *pcModName, uint32_t iId, uint32_t iLevel, const char *pcFmt, va_list ap);
/* Stores the thread's last error: "<code>B07." and the formatted text. */
void MmeSetLastErrorV(uint32_t iCode, const char *pcFmt, va_list ap);
void MmeSetLastError(uint32_t iCode, const char *pcFmt, ...) __attribute__((format(printf, 2, 3)));

/* Frame failures with their last error and ERROR line; each returns the code. */
int MmeFrameNotInit(const MmeLayer &l, const char *pcFull, uint32_t iId);
int MmeFrameArgFail(const MmeLayer &l, const char *pcFull, uint32_t iId, const char *pcReason);
int MmeFrameNoSlot(const MmeLayer &l, const char *pcFull, uint32_t iId, bool bEd);
int MmeFrameLockFail(const MmeLayer &l, const char *pcFull, uint32_t iId);
/* The result line of a table call: INFO on 0, else ERROR "<r>=<text>" and
 * the last error, unless r is the engine code whose error the adapter set. */
void MmeFrameFinishV(const MmeLayer &l, uint32_t iId, int iResult, const char *pcFmt, va_list ap);

/* Holds a layer's environment mutex for one table call. The state is tested
 * again once the caller counts as inside, so a stop that began meanwhile is
 * seen and the mutex is never used after the stop deleted it. The stop sets
 * its flag, then waits for the inside count to reach 0 (both sequentially
 * consistent: a Dekker pair). */
template <class Env>
class MmeHold {
public:
    MmeHold(Env *e, const MmeLayer &l) : e_(e), l_(l)
    {
        e_->iInside.fetch_add(1);
        if (!e_->iStarted.load() || e_->iTerminating.load()) {
            fail_ = l_.code(2);
            return;
        }
        if (Zos_MutexLock(&e_->stMutex) != 0) {
            fail_ = l_.code(4);
            return;
        }
        locked_ = true;
    }
    ~MmeHold()
    {
        if (locked_)
            Zos_MutexUnlock(&e_->stMutex);
        e_->iInside.fetch_sub(1);
    }
    MmeHold(const MmeHold &) = delete;
    MmeHold &operator=(const MmeHold &) = delete;
    /* Which failure: 0 when held. */
    int code() const { return fail_; }
    /* The frame's failure result with its texts, or 0 when held. */
    int failure(const char *pcFull, uint32_t iId) const
    {
        if (fail_ == l_.code(2))
            return MmeFrameNotInit(l_, pcFull, iId);
        if (fail_ == l_.code(4))
            return MmeFrameLockFail(l_, pcFull, iId);
        return 0;
    }

private:
    Env *e_;
    const MmeLayer &l_;
    int fail_ = 0;
    bool locked_ = false;
};

/* A layer's configuration record on each call: on the first call after
 * start-up or after a stop (initialisation count 0) the table is filled and
 * the actual-function flag set. Callers of the last run may still read the
 * slots, so an unchanged table is not written again. */
template <class Cfg, class Tbl>
Cfg *MmeCfgLocate(Cfg *c, std::mutex &mu, void (*fill)(Tbl *))
{
    std::atomic_ref<uint8_t> count(c->ucInitCount);
    if (count.load(std::memory_order_acquire) == 0) {
        std::lock_guard<std::mutex> g(mu);
        if (count.load(std::memory_order_relaxed) == 0) {
            Tbl fresh;
            fill(&fresh);
            if (std::memcmp(&fresh, &c->stTbl, sizeof(fresh)) != 0)
                c->stTbl = fresh;
            if (c->ucTblFlag != 1)
                c->ucTblFlag = 1;
            count.store(1, std::memory_order_release);
        }
    }
    return c;
}

#endif
