// Joinable threads behind fenra_thread_t handles.
#include "utils/fenra/fenra.h"

#include <pthread.h>

#include <new>

struct fenra_thread {
    pthread_t id;
};

extern "C" {

fenra_thread_t *fenra_thread_start(void *(*fn)(void *), void *arg, const char *)
{
    if (!fn)
        return nullptr;
    auto *t = new (std::nothrow) fenra_thread;
    if (!t)
        return nullptr;
    if (pthread_create(&t->id, nullptr, fn, arg) != 0) {
        delete t;
        return nullptr;
    }
    return t;
}

fenra_thread_t *fenra_thread_join(fenra_thread_t *t)
{
    if (!t)
        return nullptr;
    pthread_join(t->id, nullptr);
    delete t;
    return nullptr;
}

} // extern "C"
