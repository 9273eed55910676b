/* c-join: a Wexo SDK application in C. Logs in to the cloud service, joins a
 * conference room, prints the join's notification and leaves.
 *
 *   join NETWORK APPKEY USER ROOM     (the password on the first input line)
 *
 * NETWORK is the service's address as it prints it (`wexo-cloud serve
 * --router` prints it as "router"). Every notification is printed as one line
 * "NAME INFO", INFO the notification's JSON. Status 0 when the login, the join
 * and the leave went through; 1 when one failed (the reason on standard
 * error); 2 for bad arguments. */
#define _XOPEN_SOURCE 700

#include <errno.h>
#include <ftw.h>
#include <pthread.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

#include "ziz/ue/ziz_ue_db.h"
#include "ziz/ziz.h"
#include "ziz/ziz_conf.h"

#define LOGIN_OK "ZizCliServerLoginOkNotification"
#define LOGIN_FAIL "ZizCliServerLoginDidFailNotification"
#define PROVISION_FAIL "ZizCliProvisionDidFailNotification"
#define DID_LOGOUT "ZizCliServerDidLogoutNotification"
#define JOIN_OK "ZizConfJoinOkNotification"
#define JOIN_FAIL "ZizConfJoinDidFailNotification"
#define DID_LEAVE "ZizConfDidLeaveNotification"
#define NO_CONF 0xFFFFFFFFu

/* The client hands the work of its UI task to the app (any thread); the main
 * thread runs it with Ziz_CliDrive. A ring that grows as needed. */
static struct tagZOS_EVNT **g_queue;
static size_t g_size, g_head, g_count;
static pthread_mutex_t g_mutex = PTHREAD_MUTEX_INITIALIZER;
static pthread_cond_t g_cond;

/* What the notifications reported, read on the main thread. */
enum { LOGGED_IN = 1, LOGIN_FAILED = 2, LOGGED_OUT = 4, JOINED = 8, JOIN_FAILED = 16, LEFT = 32 };
static unsigned g_seen;
static char g_reason[512];

static uint32_t takeEvent(struct tagZOS_EVNT *e)
{
    pthread_mutex_lock(&g_mutex);
    if (g_count == g_size) {
        const size_t size = g_size ? 2 * g_size : 64;
        struct tagZOS_EVNT **q = malloc(size * sizeof *q);
        if (!q) {
            pthread_mutex_unlock(&g_mutex);
            return 1; /* refused: the client drops the event and reports the post failed */
        }
        for (size_t i = 0; i < g_count; ++i)
            q[i] = g_queue[(g_head + i) % g_size];
        free(g_queue);
        g_queue = q;
        g_size = size;
        g_head = 0;
    }
    g_queue[(g_head + g_count++) % g_size] = e;
    pthread_cond_signal(&g_cond);
    pthread_mutex_unlock(&g_mutex);
    return 0;
}

/* The client's own log lines go to its log file only; this program's output
 * is the notifications. */
static void quiet(const char *text) { (void)text; }

/* The value of a member "KEY" of a notification's JSON (a text without its
 * quotes, or a number), or null. */
static const char *member(const char *json, const char *key, char *out, size_t size)
{
    char pattern[64];
    snprintf(pattern, sizeof pattern, "\"%s\":", key);
    const char *p = json ? strstr(json, pattern) : NULL;
    if (!p)
        return NULL;
    p += strlen(pattern);
    const char *stop = *p == '"' ? "\"" : ",}";
    if (*p == '"')
        ++p;
    size_t n = strcspn(p, stop);
    if (n >= size)
        n = size - 1;
    memcpy(out, p, n);
    out[n] = '\0';
    return out;
}

/* Runs on the main thread, inside Ziz_CliDrive. */
static int onNotify(const char *name, unsigned long cookie, const char *info)
{
    (void)cookie;
    printf("%s %s\n", name, info ? info : "{}");
    fflush(stdout);
    if (strcmp(name, LOGIN_OK) == 0) {
        g_seen |= LOGGED_IN;
    } else if (strcmp(name, LOGIN_FAIL) == 0 || strcmp(name, PROVISION_FAIL) == 0) {
        g_seen |= LOGIN_FAILED;
        if (!member(info, "ZizCliReasonKey", g_reason, sizeof g_reason))
            snprintf(g_reason, sizeof g_reason, "%s", info ? info : "no reason given");
    } else if (strcmp(name, DID_LOGOUT) == 0) {
        g_seen |= LOGGED_OUT;
    } else if (strcmp(name, JOIN_OK) == 0) {
        g_seen |= JOINED;
    } else if (strcmp(name, JOIN_FAIL) == 0) {
        g_seen |= JOIN_FAILED;
        char detail[256] = "", code[32] = "";
        member(info, "ZizConfDetailReasonKey", detail, sizeof detail);
        member(info, "ZizConfReasonKey", code, sizeof code);
        snprintf(g_reason, sizeof g_reason, "%s (reason %s)", *detail ? detail : "no detail", *code ? code : "?");
    } else if (strcmp(name, DID_LEAVE) == 0) {
        g_seen |= LEFT;
    }
    return 0;
}

static double now(void)
{
    struct timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return (double)t.tv_sec + t.tv_nsec / 1e9;
}

/* Drives the UI task until one of the bits is seen or the seconds pass. */
static unsigned driveUntil(unsigned bits, double seconds)
{
    const double end = now() + seconds;
    while (!(g_seen & bits) && now() < end) {
        struct tagZOS_EVNT *e = NULL;
        struct timespec until;
        clock_gettime(CLOCK_MONOTONIC, &until);
        until.tv_nsec += 20 * 1000 * 1000;
        if (until.tv_nsec >= 1000000000L) {
            until.tv_sec += 1;
            until.tv_nsec -= 1000000000L;
        }
        pthread_mutex_lock(&g_mutex);
        while (g_count == 0 && pthread_cond_timedwait(&g_cond, &g_mutex, &until) != ETIMEDOUT)
            ;
        if (g_count > 0) {
            e = g_queue[g_head];
            g_head = (g_head + 1) % g_size;
            --g_count;
        }
        pthread_mutex_unlock(&g_mutex);
        if (e)
            Ziz_CliDrive(e);
    }
    return g_seen & bits;
}

static int removeEntry(const char *path, const struct stat *st, int flag, struct FTW *ftw)
{
    (void)st, (void)flag, (void)ftw;
    return remove(path);
}

static int fail(const char *what)
{
    const char *last = Ziz_GetLastError();
    fprintf(stderr, "join: %s%s%s\n", what, last && *last ? ": " : "", last && *last ? last : "");
    return 1;
}

int main(int argc, char **argv)
{
    if (argc != 5) {
        fprintf(stderr, "usage: join NETWORK APPKEY USER ROOM  (the password on the first input line)\n");
        return 2;
    }
    const char *network = argv[1], *appKey = argv[2], *user = argv[3], *room = argv[4];
    char password[256];
    if (!fgets(password, sizeof password, stdin)) {
        fprintf(stderr, "join: no password on the first input line\n");
        return 2;
    }
    password[strcspn(password, "\r\n")] = '\0';

    pthread_condattr_t attr;
    pthread_condattr_init(&attr);
    pthread_condattr_setclock(&attr, CLOCK_MONOTONIC);
    pthread_cond_init(&g_cond, &attr);

    /* The client's profiles and log go to a folder of this run. */
    char dir[] = "/tmp/wexo-join-XXXXXX";
    if (!mkdtemp(dir)) {
        perror("join: mkdtemp");
        return 1;
    }
    Ziz_CliCbSetPrint(quiet);
    Ziz_CliCfgSetLogDir(dir);
    int status = 0;
    ZizConfId conf = NO_CONF;
    if (Ziz_CliInit(dir, takeEvent) != 0) {
        status = fail("cannot start the client runtime");
        goto done;
    }
    Ziz_CliCbSetNotify(onNotify);
    if (Ziz_ProfCreateUser(user) != 0 || Ziz_CliOpen(user) != 0) {
        status = fail("cannot open the user's profile");
    } else if (Ziz_UeDbSetIdTypeX("username") != 0 || Ziz_UeDbSetUserName(user) != 0 ||
               Ziz_UeDbSetPassword(password) != 0 || Ziz_UeDbSetAppKey(appKey) != 0 ||
               Ziz_UeDbSetNetwork(network) != 0 || Ziz_UeDbSetChannelUid(user) != 0) {
        status = fail("account settings refused");
    } else if (Ziz_CliStart() != 0) {
        status = fail("cannot start the client");
    } else if (Ziz_CliLogin(0, "0.0.0.0") != 0) {
        status = fail("login refused");
    } else if (!driveUntil(LOGGED_IN | LOGIN_FAILED, 60) || (g_seen & LOGIN_FAILED)) {
        fprintf(stderr, "join: login failed: %s\n", g_seen & LOGIN_FAILED ? g_reason : "no answer in 60 s");
        status = 1;
    } else if ((conf = Ziz_ConfJoinRoom(0, room, 1, user, 0, "")) == NO_CONF) {
        status = fail("join refused");
    } else if (!driveUntil(JOINED | JOIN_FAILED, 60) || (g_seen & JOIN_FAILED)) {
        fprintf(stderr, "join: join failed: %s\n", g_seen & JOIN_FAILED ? g_reason : "no answer in 60 s");
        status = 1;
    } else if (Ziz_ConfLeave(conf) != 0 || !driveUntil(LEFT, 30)) {
        status = fail("leave failed");
    }
    if (g_seen & LOGGED_IN) {
        Ziz_CliLogout();
        driveUntil(LOGGED_OUT, 30);
    }
    Ziz_CliDestroy();
done:
    memset(password, 0, sizeof password);
    nftw(dir, removeEntry, 16, FTW_DEPTH | FTW_PHYS);
    fflush(stdout);
    /* The client's threads may still be ending: leave without running the
     * library's static destructors under them. */
    _exit(status);
}
