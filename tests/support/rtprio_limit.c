/* Preloaded into the test suite's processes: refuses real-time levels above
 * WEXO_RTPRIO_LIMIT with EPERM, as the kernel's RLIMIT_RTPRIO refuses them to
 * an unprivileged process (root ignores that limit, and a container may not
 * let it be raised). Many calls share a few cores in the suite, and the
 * engine's threads at levels up to 98 in one test starve the level-1 audio
 * and pacing loops of another, at a level where nothing is time-sliced; above
 * the limit the code's own refusal path runs them time-shared. Unset or empty:
 * no limit. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <pthread.h>
#include <sched.h>
#include <stdlib.h>

static int limit(void)
{
    static int value = -2;
    if (value == -2) {
        const char *s = getenv("WEXO_RTPRIO_LIMIT");
        char *end = NULL;
        long v = s && *s ? strtol(s, &end, 10) : 99;
        value = (end && *end) || v < 0 ? 99 : (int)v;
    }
    return value;
}

static int refused(int policy, int level)
{
    policy &= ~SCHED_RESET_ON_FORK;
    return (policy == SCHED_FIFO || policy == SCHED_RR) && level > limit();
}

/* A null parameter goes on to the real call, which answers it. */
static int refusedParam(int policy, const struct sched_param *param)
{
    return param != NULL && refused(policy, param->sched_priority);
}

static void *next(const char *name)
{
    return dlsym(RTLD_NEXT, name);
}

int pthread_create(pthread_t *thread, const pthread_attr_t *attr, void *(*start)(void *), void *arg)
{
    static int (*real)(pthread_t *, const pthread_attr_t *, void *(*)(void *), void *);
    if (!real)
        real = (int (*)(pthread_t *, const pthread_attr_t *, void *(*)(void *), void *))next("pthread_create");
    int inherit = PTHREAD_INHERIT_SCHED, policy = SCHED_OTHER;
    struct sched_param param = {0};
    if (attr && pthread_attr_getinheritsched(attr, &inherit) == 0 && inherit == PTHREAD_EXPLICIT_SCHED &&
        pthread_attr_getschedpolicy(attr, &policy) == 0 && pthread_attr_getschedparam(attr, &param) == 0 &&
        refused(policy, param.sched_priority))
        return EPERM;
    return real(thread, attr, start, arg);
}

int pthread_setschedparam(pthread_t thread, int policy, const struct sched_param *param)
{
    static int (*real)(pthread_t, int, const struct sched_param *);
    if (!real)
        real = (int (*)(pthread_t, int, const struct sched_param *))next("pthread_setschedparam");
    if (refusedParam(policy, param))
        return EPERM;
    return real(thread, policy, param);
}

int pthread_setschedprio(pthread_t thread, int level)
{
    static int (*real)(pthread_t, int);
    if (!real)
        real = (int (*)(pthread_t, int))next("pthread_setschedprio");
    int policy = SCHED_OTHER;
    struct sched_param param;
    if (pthread_getschedparam(thread, &policy, &param) == 0 && refused(policy, level))
        return EPERM;
    return real(thread, level);
}

int sched_setscheduler(pid_t pid, int policy, const struct sched_param *param)
{
    static int (*real)(pid_t, int, const struct sched_param *);
    if (!real)
        real = (int (*)(pid_t, int, const struct sched_param *))next("sched_setscheduler");
    if (refusedParam(policy, param)) {
        errno = EPERM;
        return -1;
    }
    return real(pid, policy, param);
}

int sched_setparam(pid_t pid, const struct sched_param *param)
{
    static int (*real)(pid_t, const struct sched_param *);
    if (!real)
        real = (int (*)(pid_t, const struct sched_param *))next("sched_setparam");
    int policy = sched_getscheduler(pid);
    if (policy >= 0 && refusedParam(policy, param)) {
        errno = EPERM;
        return -1;
    }
    return real(pid, param);
}
