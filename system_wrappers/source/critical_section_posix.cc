/*
 * Implements the critical section as a recursive pthread mutex. The owning thread may enter again,
 * but must leave once per enter before another thread gets in.
 */
#include "system_wrappers/source/critical_section_posix.h"

namespace ruvedor {

CriticalSectionWrapper* CriticalSectionWrapper::CreateCriticalSection(const char*, const char*, int)
{
    return new CriticalSectionPosix();
}

CriticalSectionPosix::CriticalSectionPosix()
{
    pthread_mutexattr_t attr;
    pthread_mutexattr_init(&attr);
    pthread_mutexattr_settype(&attr, PTHREAD_MUTEX_RECURSIVE);
    pthread_mutex_init(&mutex_, &attr);
    pthread_mutexattr_destroy(&attr);
}

CriticalSectionPosix::~CriticalSectionPosix() { pthread_mutex_destroy(&mutex_); }

void CriticalSectionPosix::Enter() { pthread_mutex_lock(&mutex_); }

// Does not block. It also succeeds for the thread that already owns the mutex, and then needs its
// own Leave.
bool CriticalSectionPosix::TryEnter() { return pthread_mutex_trylock(&mutex_) == 0; }

void CriticalSectionPosix::Leave() { pthread_mutex_unlock(&mutex_); }

} // namespace ruvedor
