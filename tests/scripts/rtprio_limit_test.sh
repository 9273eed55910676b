#!/usr/bin/env bash
# scripts/rtprio-limit: a probe asks for real-time levels every way the suite's
# code does (a thread created at a level, a thread setting its own, the process's
# policy); under the limit each level above it is refused with EPERM and each
# level within it gets what it gets without the limit.
set -euo pipefail
wrapper=${1:?usage: rtprio_limit_test.sh path/to/rtprio-limit}
# The suite itself may run under the limit: the probe's own runs start without.
unset LD_PRELOAD WEXO_RTPRIO_LIMIT
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

cat >"$work/probe.c" <<'C'
#include <pthread.h>
#include <sched.h>
#include <stdio.h>
#include <stdlib.h>
static void *idle(void *arg) { return arg; }
static void other(void)
{
    struct sched_param p = {0};
    pthread_setschedparam(pthread_self(), SCHED_OTHER, &p);
}
int main(int argc, char **argv)
{
    for (int i = 1; i < argc; ++i) {
        int level = atoi(argv[i]);
        struct sched_param p = {.sched_priority = level};
        pthread_attr_t a;
        pthread_attr_init(&a);
        pthread_attr_setinheritsched(&a, PTHREAD_EXPLICIT_SCHED);
        pthread_attr_setschedpolicy(&a, SCHED_RR);
        pthread_attr_setschedparam(&a, &p);
        pthread_t t;
        int created = pthread_create(&t, &a, idle, NULL);
        if (created == 0)
            pthread_join(t, NULL);
        pthread_attr_destroy(&a);
        int own = pthread_setschedparam(pthread_self(), SCHED_FIFO, &p);
        other();
        int proc = sched_setscheduler(0, SCHED_RR, &p) == 0 ? 0 : 1;
        other();
        struct sched_param one = {.sched_priority = 1};
        int prio = 9;
        if (pthread_setschedparam(pthread_self(), SCHED_FIFO, &one) == 0) {
            prio = pthread_setschedprio(pthread_self(), level);
            other();
        }
        printf("%d %d %d %d %d\n", level, created, own, proc, prio);
    }
    return 0;
}
C
cc -O1 -o "$work/probe" "$work/probe.c" -lpthread
levels=(1 2 3 50 98)
"$work/probe" "${levels[@]}" >"$work/free"
export WEXO_RTPRIO_LIB=$work/lib/librtprio_limit.so

fails=0
check() { # limit, then the probe's line expected for each level
  local limit=$1
  WEXO_RTPRIO_LIMIT=$limit "$wrapper" "$work/probe" "${levels[@]}" >"$work/got"
  shift
  printf '%s\n' "$@" >"$work/want"
  if ! diff "$work/want" "$work/got" >"$work/diff"; then
    echo "FAILED with the limit '$limit':"
    cat "$work/diff"
    fails=$((fails + 1))
  fi
}
# EPERM is 1; the probe's last column is 9 where level 1 itself is refused.
mapfile -t free <"$work/free"
one=1
[ "${free[0]##* }" = 9 ] && one=9
limited() { echo "$1 1 1 1 $2"; } # a level above the limit; the last column as given
check 2 "${free[0]}" "${free[1]}" "$(limited 3 $one)" "$(limited 50 $one)" "$(limited 98 $one)"
check 0 "$(limited 1 9)" "$(limited 2 9)" "$(limited 3 9)" "$(limited 50 9)" "$(limited 98 9)"
check none "${free[@]}"
check "" "${free[@]}"
[ -x "$WEXO_RTPRIO_LIB" ] || { echo "FAILED: the wrapper built no library"; fails=$((fails + 1)); }
[ "$fails" -eq 0 ] && echo "rtprio-limit: all cases passed"
exit "$fails"
