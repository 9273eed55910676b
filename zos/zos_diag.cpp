// Diagnostic event log and upload. All manager state lives on the "DIAG"
// task; the monitor timer only posts its check there, so monitors and
// deadlines are never touched from two threads.
#include "zos/zos_diag.h"

#include <stdio.h>
#include <string.h>
#include <strings.h>

#include <atomic>
#include <string>

#include "util/zjson.h"
#include "util/zlcs.h"
#include "util/zmd5.h"
#include "util/zz.h"
#include "zos/zos_cfg.h"
#include "zos/zos_dbuf.h"
#include "zos/zos_env.h"
#include "zos/zos_file.h"
#include "zos/zos_http.h"
#include "zos/zos_log.h"
#include "zos/zos_mem.h"
#include "zos/zos_mod.h"
#include "zos/zos_task.h"
#include "zos/zos_time.h"
#include "zos/zos_timer.h"

#define DLOG_ERR(...) Zos_LogError(Zos_LogGetZosId(), 0, __VA_ARGS__)
#define DLOG_INFO(...) Zos_LogInfo(Zos_LogGetZosId(), 0, __VA_ARGS__)
#define DLOG_DBG(...) Zos_LogDbg(Zos_LogGetZosId(), 0, __VA_ARGS__)
#define DLOG_FUNC(...) Zos_LogFunc(Zos_LogGetZosId(), 0, __VA_ARGS__)

typedef struct tagZOS_DIAG_MONITOR {
    struct tagZOS_DIAG_MONITOR *pstNext;
    uint32_t iTimeoutSecs;
    int64_t llDeadline; /* seconds since the epoch, 0 while idle */
    char *pcEntry;
    char *apcExits[ZOS_DIAG_MONITOR_SLOTS];
    char *apcFails[ZOS_DIAG_MONITOR_SLOTS];
    char acName[4]; /* rules carry no name */
} ST_ZOS_DIAG_MONITOR;

typedef struct tagZOS_DIAG_MGR {
    uint32_t bInit;
    uint32_t iTaskId;
    uint32_t iEvntCount;
    uint32_t bUploading;
    uint32_t iHttpId;
    uint32_t iTmrId;
    uint32_t iSeq;
    int64_t llLastUpload;
    uint32_t iUploadCount;
    char aacUpload[ZOS_DIAG_MAX_UPLOAD][ZOS_DIAG_PATH_SIZE];
    char acCurPath[ZOS_DIAG_PATH_SIZE];
    ZFILE zCurFile;
    char *pcConfig;
    char acConfigKey[40];
    ST_ZOS_DIAG_MONITOR *pstMonitors;
} ST_ZOS_DIAG_MGR;

namespace {

uint32_t g_checkMs = ZOS_DIAG_CHECK_MS;
std::atomic<PFN_ZOSDIAGHOOK> g_eventHook{nullptr};

ST_ZOS_DIAG_MGR *diagMgr(bool create)
{
    ST_ZOS_ENV *env = Zos_EnvLocate();
    if (!env)
        return nullptr;
    if (!env->pDiagEnv && create)
        env->pDiagEnv = Zos_MallocClrd(sizeof(ST_ZOS_DIAG_MGR));
    return static_cast<ST_ZOS_DIAG_MGR *>(env->pDiagEnv);
}

ST_ZOS_DIAG_MGR *runningMgr()
{
    if (!Zos_CfgGetDiagEnable())
        return nullptr;
    ST_ZOS_DIAG_MGR *m = diagMgr(false);
    return m && m->bInit ? m : nullptr;
}

const char *bufDir()
{
    const char *d = Zos_CfgGetDiagBufDir();
    return d && *d ? d : ".";
}

const char *namePattern()
{
    const char *p = Zos_CfgGetDiagBufFileName();
    return p && *p ? p : "event-YYYYMMDD-hhmmss-fff.log";
}

// A buffer file name: one that parses with the pattern and prints back the same.
bool isBufName(const char *name)
{
    ST_ZOS_SYS_TIME t;
    memset(&t, 0, sizeof(t));
    if (Zos_Str2SysTime(namePattern(), name, static_cast<uint32_t>(strlen(name)), &t) != 0)
        return false;
    char back[ZOS_DIAG_PATH_SIZE];
    if (Zos_SysTime2StrX(back, sizeof(back), namePattern(), &t) != 0)
        return false;
    return strcmp(back, name) == 0;
}

// Opens a new current file named from the local time. A name already on
// disk (two files within one millisecond) waits for the next millisecond
// rather than truncating a finished file.
void openCurFile(ST_ZOS_DIAG_MGR *m)
{
    char name[ZOS_DIAG_PATH_SIZE];
    for (int i = 0; i < 100; ++i) {
        ST_ZOS_SYS_TIME t;
        Zos_SysTime(&t);
        if (Zos_SysTime2StrX(name, sizeof(name), namePattern(), &t) != 0)
            name[0] = 0;
        int n = snprintf(m->acCurPath, sizeof(m->acCurPath), "%s/%s", bufDir(), name);
        if (n < 0 || static_cast<size_t>(n) >= sizeof(m->acCurPath)) {
            // A cut path would name another file: no buffer file then.
            DLOG_ERR("DiagSwapFile path too long <%s>.", bufDir());
            m->acCurPath[0] = 0;
            m->zCurFile = nullptr;
            return;
        }
        if (!Zfile_IsExistFile(m->acCurPath))
            break;
        Zos_TaskDelay(1);
    }
    m->zCurFile = nullptr;
    if (Zfile_Open(m->acCurPath, ZFILE_FLAG_WRITE | ZFILE_FLAG_TRUNC | ZFILE_FLAG_BINARY, &m->zCurFile) != 0) {
        m->zCurFile = nullptr;
        DLOG_ERR("DiagSwapFile open <%s>.", m->acCurPath);
    } else {
        DLOG_INFO("DiagSwapFile open <%s>.", m->acCurPath);
    }
}

void closeCurFile(ST_ZOS_DIAG_MGR *m)
{
    if (m->zCurFile)
        Zfile_Close(m->zCurFile);
    m->zCurFile = nullptr;
}

uint32_t swapFile(ST_ZOS_DIAG_MGR *m)
{
    if (m->iEvntCount < Zos_CfgGetDiagMinCommitCount())
        return 0;
    closeCurFile(m);
    m->iEvntCount = 0;
    openCurFile(m);
    return 1;
}

void freeMonitors(ST_ZOS_DIAG_MGR *m)
{
    while (ST_ZOS_DIAG_MONITOR *mon = m->pstMonitors) {
        m->pstMonitors = mon->pstNext;
        Zos_SysStrFree(mon->pcEntry);
        for (int i = 0; i < ZOS_DIAG_MONITOR_SLOTS; ++i) {
            Zos_SysStrFree(mon->apcExits[i]);
            Zos_SysStrFree(mon->apcFails[i]);
        }
        Zos_Free(mon);
    }
}

void publishTriggered(ST_ZOS_DIAG_MONITOR *mon, const char *what)
{
    Zos_ModPubEvnt(ZOS_DIAG_MONITOR_TRIGGERED, "%s %s %s", mon->acName, mon->pcEntry, what);
}

void monitorProcEvent(ST_ZOS_DIAG_MGR *m, const char *eid)
{
    for (ST_ZOS_DIAG_MONITOR *mon = m->pstMonitors; mon; mon = mon->pstNext) {
        if (mon->llDeadline == 0) {
            if (strcmp(mon->pcEntry, eid) == 0)
                mon->llDeadline = Zos_Time(nullptr) + mon->iTimeoutSecs;
            continue;
        }
        for (int i = 0; i < ZOS_DIAG_MONITOR_SLOTS; ++i) {
            const char *ex = mon->apcExits[i];
            const char *fa = mon->apcFails[i];
            if (!ex && !fa)
                break;
            if (ex && strcmp(ex, eid) == 0) {
                mon->llDeadline = 0;
                break;
            }
            if (fa && strcmp(fa, eid) == 0) {
                mon->llDeadline = 0;
                publishTriggered(mon, fa);
                break;
            }
        }
    }
}

void commitX(ST_ZOS_DIAG_MGR *m);
uint32_t checkUpload(ST_ZOS_DIAG_MGR *m);

// Runs on the "DIAG" task, posted by the monitor timer.
void tmrCheckOnTask(ST_ZOS_DIAG_MGR *m)
{
    if (m != runningMgr())
        return;
    int64_t now = Zos_Time(nullptr);
    for (ST_ZOS_DIAG_MONITOR *mon = m->pstMonitors; mon; mon = mon->pstNext) {
        if (mon->llDeadline != 0 && mon->llDeadline <= now) {
            mon->llDeadline = 0;
            publishTriggered(mon, "timeout");
        }
    }
    if (Zos_CfgGetDiagCommitMode() != 1 &&
        m->llLastUpload + static_cast<int64_t>(Zos_CfgGetDiagIntervalMs() / 1000) < now)
        commitX(m);
}

void tmrCheck(uint32_t, uint32_t, size_t)
{
    ST_ZOS_DIAG_MGR *m = runningMgr();
    if (m)
        Zos_ModPerform(m->iTaskId, reinterpret_cast<PFN_ZOSMODPROC>(tmrCheckOnTask), "%p", m);
}

void addMonitor(ST_ZOS_DIAG_MGR *m, ZJSON *rule)
{
    const char *entry = Zjson_ObjectGetString(rule, "Entry");
    if (!entry || !*entry) {
        DLOG_ERR("DiagAddMonitor no %s.", "Entry");
        return;
    }
    auto *mon = static_cast<ST_ZOS_DIAG_MONITOR *>(Zos_MallocClrd(sizeof(ST_ZOS_DIAG_MONITOR)));
    if (!mon || !(mon->pcEntry = Zos_SysStrAlloc(entry))) {
        DLOG_ERR("DiagAddMonitor alloc.");
        Zos_Free(mon);
        return;
    }
    int64_t secs = Zjson_ObjectGetNumber(rule, "TimeoutSecs");
    mon->iTimeoutSecs = secs > 0 && secs <= 0xFFFFFFFFll ? static_cast<uint32_t>(secs) : 0;
    const char *names[2] = {"Exits", "Fails"};
    char **slots[2] = {mon->apcExits, mon->apcFails};
    for (int k = 0; k < 2; ++k) {
        ZJSON *arr = Zjson_ObjectGet(rule, names[k]);
        if (Zjson_ValueGetType(arr) != ZJSON_ARRAY)
            continue;
        uint32_t n = Zjson_ArraySize(arr);
        for (uint32_t i = 0, j = 0; i < n && j < ZOS_DIAG_MONITOR_SLOTS; ++i) {
            const char *s = Zjson_ArrayGetString(arr, i);
            if (s && *s)
                slots[k][j++] = Zos_SysStrAlloc(s);
        }
    }
    ST_ZOS_DIAG_MONITOR **tail = &m->pstMonitors;
    while (*tail)
        tail = &(*tail)->pstNext;
    *tail = mon;
    DLOG_INFO("DiagAddMonitor %s timeout %u.", mon->pcEntry, mon->iTimeoutSecs);
}

void buildMonitors(ST_ZOS_DIAG_MGR *m, ZJSON *root)
{
    Zos_TimerStop(m->iTmrId);
    freeMonitors(m);
    ZJSON *rules = Zjson_ObjectGet(root, "Rules");
    if (Zjson_ValueGetType(rules) != ZJSON_ARRAY || Zjson_ArraySize(rules) == 0) {
        DLOG_INFO("DiagBuildMonitors no rules.");
        return;
    }
    uint32_t n = Zjson_ArraySize(rules);
    for (uint32_t i = 0; i < n; ++i)
        addMonitor(m, Zjson_ArrayGet(rules, i));
    if (m->pstMonitors)
        Zos_TimerStart(m->iTmrId, 0, g_checkMs, 0, tmrCheck);
}

// "scheme://host[:port]/..." -> lower-case scheme and host.
bool urlSchemeHost(const char *url, std::string *scheme, std::string *host)
{
    const char *p = strstr(url, "://");
    if (!p)
        return false;
    scheme->assign(url, p);
    p += 3;
    size_t n = strcspn(p, "/?#");
    std::string auth(p, n);
    size_t at = auth.rfind('@');
    if (at != std::string::npos)
        auth.erase(0, at + 1);
    if (!auth.empty() && auth[0] == '[') {
        size_t close = auth.find(']');
        auth = close == std::string::npos ? auth : auth.substr(0, close + 1);
    } else {
        auth = auth.substr(0, auth.find(':'));
    }
    *host = auth;
    for (auto *s : {scheme, host})
        for (char &c : *s)
            c = static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c);
    return !host->empty();
}

// A server may move the upload to another https URL, or elsewhere on the
// configured host; never to plain http on some other host.
bool uploadUrlAcceptable(const char *url)
{
    if (strncasecmp(url, "https://", 8) == 0)
        return true;
    if (strncasecmp(url, "http://", 7) != 0)
        return false;
    std::string s1, h1, s2, h2;
    const char *cur = Zos_CfgGetDiagUploadUri();
    return cur && urlSchemeHost(url, &s1, &h1) && urlSchemeHost(cur, &s2, &h2) && s1 == s2 && h1 == h2;
}

void setIntervalOnMain(uintptr_t v) { Zos_CfgSetDiagIntervalMs(static_cast<uint32_t>(v)); }
void setMinCountOnMain(uintptr_t v) { Zos_CfgSetDiagMinCommitCount(static_cast<uint32_t>(v)); }
void setUrlOnMain(const char *url) { Zos_CfgSetDiagUploadUri(url); }

void readConfig(ZJSON *root)
{
    ZJSON *cfg = Zjson_ObjectGet(root, "Config");
    if (Zjson_ValueGetType(cfg) != ZJSON_OBJECT)
        return;
    int64_t v = 0;
    if (Zjson_ValueGetNumberX(Zjson_ObjectGet(cfg, "IntvalMs"), &v) == 0 && v >= 1 && v <= 4294967294ll) {
        DLOG_INFO("DiagReadConfig interval %lld", static_cast<long long>(v));
        Zos_ModPerform(ZOS_TASK_ID_UI, reinterpret_cast<PFN_ZOSMODPROC>(setIntervalOnMain), "%d",
                       static_cast<uint32_t>(v));
    }
    if (Zjson_ValueGetNumberX(Zjson_ObjectGet(cfg, "MinCnt"), &v) == 0 && v >= 1 && v <= 4294967294ll) {
        DLOG_INFO("DiagReadConfig min count %lld", static_cast<long long>(v));
        Zos_ModPerform(ZOS_TASK_ID_UI, reinterpret_cast<PFN_ZOSMODPROC>(setMinCountOnMain), "%d",
                       static_cast<uint32_t>(v));
    }
    ZJSON *url = Zjson_ObjectGet(cfg, "UploadUrl");
    const char *u = Zjson_ValueGetType(url) == ZJSON_STRING ? Zjson_ValueGetString(url) : nullptr;
    if (u && uploadUrlAcceptable(u)) {
        DLOG_INFO("DiagReadConfig url %s", u);
        Zos_ModPerform(ZOS_TASK_ID_UI, reinterpret_cast<PFN_ZOSMODPROC>(setUrlOnMain), "%s", u);
    } else if (u) {
        DLOG_ERR("DiagReadConfig refused url %s", u);
    }
}

} // namespace

extern "C" {

// 1 when the configuration changed.
static uint32_t Zos_DiagUpdateConfig(ST_ZOS_DIAG_MGR *m, const char *text, uint32_t len)
{
    ZJSON *root = text && len ? Zjson_Parse(nullptr, text, len) : nullptr;
    if (!root || Zjson_ValueGetType(root) != ZJSON_OBJECT) {
        DLOG_ERR("DiagHttpProcBody invalid body");
        if (root)
            Zjson_Delete(root);
        return 0;
    }
    if (m->pcConfig && strlen(m->pcConfig) == len && memcmp(m->pcConfig, text, len) == 0) {
        Zjson_Delete(root);
        return 0;
    }
    Zos_SysStrFree(m->pcConfig);
    m->pcConfig = Zos_SysStrAllocN(len);
    if (m->pcConfig) {
        memcpy(m->pcConfig, text, len);
        m->pcConfig[len] = 0;
        Zmd5_StrXr(text, len, 0, nullptr, m->acConfigKey, sizeof(m->acConfigKey));
    } else {
        m->acConfigKey[0] = 0;
    }
    readConfig(root);
    buildMonitors(m, root);
    Zjson_Delete(root);
    return 1;
}

static void Zos_DiagUpdateConfigOnTask(ST_ZOS_DIAG_MGR *m, const char *text)
{
    if (m == runningMgr() && text)
        Zos_DiagUpdateConfig(m, text, static_cast<uint32_t>(strlen(text)));
}

} // extern "C"

namespace {

void appendEventX(const char *name, int64_t value, ZJSON *parm)
{
    ST_ZOS_DIAG_MGR *m = runningMgr();
    if (!m) {
        Zjson_Delete(parm);
        return;
    }
    ++m->iSeq;
    ZJSON *eid = Zjson_CreateString(name);
    char *eidText = eid ? Zjson_PrintSysStr(eid, ZJSON_PRINT_COMPACT) : nullptr;
    char *parmText = Zjson_PrintSysStr(parm, ZJSON_PRINT_COMPACT);
    if (eid)
        Zjson_Delete(eid);
    Zjson_Delete(parm);
    if (!eidText || !parmText) {
        DLOG_ERR("DiagAppendEventX create <%s>.", name);
    } else if (m->zCurFile) {
        std::string line = "{\"ts\":" + std::to_string(Zos_Time(nullptr)) + ",\"seq\":" + std::to_string(m->iSeq) +
                           ",\"eid\":" + eidText + ",\"val\":" + std::to_string(value) + ",\"parm\":" + parmText +
                           "}";
        size_t len = line.size();
        if (Zfile_Write(m->zCurFile, line.data(), &len) != 0 || len != line.size()) {
            DLOG_ERR("DiagAppendEventX write event <%s>.", name);
        } else {
            len = 1;
            Zfile_Write(m->zCurFile, "\n", &len);
            Zfile_Flush(m->zCurFile);
        }
    }
    Zos_SysStrFree(eidText);
    Zos_SysStrFree(parmText);
    monitorProcEvent(m, name);
    if (++m->iEvntCount >= Zos_CfgGetDiagEventPerFile()) {
        swapFile(m);
        checkUpload(m);
    }
}

void appendOnTask(const char *name, uintptr_t value, ZJSON *parm)
{
    appendEventX(name, static_cast<int64_t>(value), parm);
}

bool compressFiles(ST_ZOS_DIAG_MGR *m, const char *archive)
{
    ZZ_STRM s = Zz_CompCreate(-1, 14, 8, ZZ_FORMAT_GZIP);
    if (!s) {
        DLOG_ERR("DiagCompressFile create stream <%s>.", archive);
        return false;
    }
    ZFILE out = nullptr;
    if (Zfile_Open(archive, ZFILE_FLAG_WRITE | ZFILE_FLAG_TRUNC | ZFILE_FLAG_BINARY, &out) != 0) {
        DLOG_ERR("DiagCompressFile open <%s>.", archive);
        Zz_CompDelete(s);
        return false;
    }
    bool ok = true;
    uint8_t in[512], buf[512];
    auto drain = [&](int finish) {
        for (;;) {
            uint32_t n = sizeof(buf);
            int r = Zz_CompRead(s, finish, buf, &n);
            if (n) {
                size_t w = n;
                if (Zfile_Write(out, buf, &w) != 0 || w != n)
                    ok = false;
            }
            if (r < 0) {
                ok = false;
                return;
            }
            if (r == 1 || (n < sizeof(buf) && !finish))
                return;
        }
    };
    for (uint32_t i = 0; i < m->iUploadCount && ok; ++i) {
        ZFILE f = nullptr;
        if (Zfile_Open(m->aacUpload[i], ZFILE_FLAG_READ | ZFILE_FLAG_BINARY, &f) != 0) {
            DLOG_ERR("DiagCompressFile open <%s>.", m->aacUpload[i]);
            continue;
        }
        DLOG_INFO("DiagCompressFile <%s> -> <%s>.", m->aacUpload[i], archive);
        for (;;) {
            size_t n = sizeof(in);
            if (Zfile_Read(f, in, &n) != 0 || n == 0)
                break;
            if (Zz_CompWrite(s, in, static_cast<uint32_t>(n)) != 0) {
                ok = false;
                break;
            }
            drain(0);
        }
        Zfile_Close(f);
    }
    if (ok)
        drain(1);
    Zfile_Close(out);
    Zz_CompDelete(s);
    return ok;
}

const char kValueHeader[] = "Content-Disposition: form-data; name=\"%s\"\r\n\r\n";
const char kFileHeader[] = "Content-Type: application/x-gzip\r\nContent-Disposition: form-data; name=\"%s\"; "
                           "filename=\"%s\"\r\n\r\n";

uint32_t partOverhead() { return static_cast<uint32_t>(strlen(ZOS_DIAG_BOUNDARY)) + 6; }

void addFormValue(uint32_t id, const char *name, const char *value, uint32_t *total)
{
    if (!value || !*value)
        return;
    char header[256];
    snprintf(header, sizeof(header), kValueHeader, name);
    if (Zos_HttpSetBody(id, header, value) != 0) {
        DLOG_ERR("DiagAddFormValue set <%s> body.", name);
        return;
    }
    *total += static_cast<uint32_t>(strlen(header) + strlen(value)) + partOverhead();
    DLOG_INFO("DiagAddFormValue add <%s> total %d.", name, static_cast<int>(*total));
}

void addFormFile(uint32_t id, const char *path, uint32_t *total)
{
    uint64_t size = Zfile_StatSize(path);
    if (size == 0)
        return;
    char header[256];
    snprintf(header, sizeof(header), kFileHeader, "file", "event_log");
    if (Zos_HttpSetFile(id, header, path) != 0) {
        DLOG_ERR("DiagAddFormFile set <%s> body.", path);
        return;
    }
    *total += static_cast<uint32_t>(strlen(header) + size) + partOverhead();
    DLOG_INFO("DiagAddFormFile add <%s> total %d.", path, static_cast<int>(*total));
}

std::string archivePath(ST_ZOS_DIAG_MGR *m) { return std::string(m->aacUpload[0]) + ".gz"; }

void httpProcStatus(const char *, uintptr_t user, uintptr_t connId, uintptr_t status);

uint32_t upload(ST_ZOS_DIAG_MGR *m)
{
    std::string archive = archivePath(m);
    if (!compressFiles(m, archive.c_str())) {
        DLOG_ERR("DiagUpload compress <%s>.", m->aacUpload[0]);
        Zfile_Remove(archive.c_str());
        return 1;
    }
    const char *url = Zos_CfgGetDiagUploadUri();
    uint32_t id = Zos_HttpOpenX(url, 1);
    if (id == ZOS_HTTP_INVALID_ID) {
        DLOG_ERR("DiagUpload <%s> open <%s>.", m->aacUpload[0], url);
        Zfile_Remove(archive.c_str());
        return 1;
    }
    uint32_t total = 0;
    addFormValue(id, "device_id", Zlcs_GetDeviceId(), &total);
    addFormValue(id, "app_key", Zos_CfgGetDiagAppKey(), &total);
    addFormValue(id, "app_id", Zlcs_GetAppId(), &total);
    addFormValue(id, "config_key", m->acConfigKey, &total);
    addFormFile(id, archive.c_str(), &total);
    total += partOverhead();
    char len[16];
    snprintf(len, sizeof(len), "%u", total);
    Zos_HttpSetProp(id, "Content-Type", "multipart/form-data; boundary=" ZOS_DIAG_BOUNDARY);
    Zos_HttpSetProp(id, "Content-Length", len);
    Zos_HttpSetCfg(id, "boundary", ZOS_DIAG_BOUNDARY);
    Zos_HttpSubEvnt(id, m->iTaskId, reinterpret_cast<uintptr_t>(m), reinterpret_cast<PFN_ZOSEHCB>(httpProcStatus));
    m->iHttpId = id;
    if (Zos_HttpConn(id) != 0) {
        DLOG_ERR("DiagUpload <%s> connect <%s>.", m->aacUpload[0], url);
        Zos_HttpUnsubEvnt(id, m->iTaskId, reinterpret_cast<uintptr_t>(m),
                          reinterpret_cast<PFN_ZOSEHCB>(httpProcStatus));
        Zos_HttpClose(id);
        m->iHttpId = ZOS_HTTP_INVALID_ID;
        Zfile_Remove(archive.c_str());
        return 1;
    }
    DLOG_INFO("DiagUpload <%s> connect <%s>.", m->aacUpload[0], url);
    return 0;
}

// 0 when an upload started.
uint32_t checkUpload(ST_ZOS_DIAG_MGR *m)
{
    if (m->bUploading) {
        DLOG_FUNC("DiagUpload uploading.");
        return 1;
    }
    ZDIR dir = nullptr;
    if (Zfile_DirOpen(bufDir(), &dir) != 0) {
        DLOG_ERR("DiagUpload open %s.", bufDir());
        return 1;
    }
    m->iUploadCount = 0;
    char name[256];
    ST_ZFILE_INFO info;
    while (m->iUploadCount < ZOS_DIAG_MAX_UPLOAD && Zfile_DirRead(dir, name, sizeof(name), &info) == 0) {
        if (info.ucType != ZFILE_TYPE_REG || !strcmp(name, ".") || !strcmp(name, "..") || !isBufName(name))
            continue;
        char path[ZOS_DIAG_PATH_SIZE];
        int n = snprintf(path, sizeof(path), "%s/%s", bufDir(), name);
        if (n < 0 || static_cast<size_t>(n) >= sizeof(path) || strcmp(path, m->acCurPath) == 0)
            continue;
        memcpy(m->aacUpload[m->iUploadCount++], path, sizeof(path));
    }
    Zfile_DirClose(dir);
    if (m->iUploadCount == 0 || upload(m) != 0)
        return 1;
    m->bUploading = 1;
    m->llLastUpload = Zos_Time(nullptr);
    return 0;
}

void commitX(ST_ZOS_DIAG_MGR *m)
{
    if (checkUpload(m) != 0 && !m->bUploading && swapFile(m))
        checkUpload(m);
}

void commitOnTask(ST_ZOS_DIAG_MGR *m)
{
    if (m == runningMgr())
        commitX(m);
}

void httpProcBody(ST_ZOS_DIAG_MGR *m, uint32_t id)
{
    ST_ZOS_DBUF *body = Zos_HttpGetBody(id);
    uint32_t len = body ? Zos_DbufLen(body) : 0;
    if (len <= 1) {
        DLOG_DBG("DiagHttpProcBody empty body");
    } else {
        std::string text(len, '\0');
        Zos_DbufCopyD(body, 0, len, text.data());
        text.resize(strnlen(text.data(), len));
        DLOG_DBG("DiagHttpProcBody update config.");
        if (Zos_DiagUpdateConfig(m, text.data(), static_cast<uint32_t>(text.size())) == 1 && m->pcConfig)
            Zos_ModPubEvnt(ZOS_DIAG_CONFIG_CHANGED, "%s", m->pcConfig);
    }
    if (body)
        Zos_DbufDelete(body);
}

void httpProcStatus(const char *, uintptr_t user, uintptr_t connId, uintptr_t status)
{
    auto *m = reinterpret_cast<ST_ZOS_DIAG_MGR *>(user);
    uint32_t id = static_cast<uint32_t>(connId);
    if (m != runningMgr() || id != m->iHttpId)
        return;
    Zos_HttpUnsubEvnt(id, m->iTaskId, user, reinterpret_cast<PFN_ZOSEHCB>(httpProcStatus));
    m->bUploading = 0;
    m->iHttpId = ZOS_HTTP_INVALID_ID;
    Zfile_Remove(archivePath(m).c_str());
    int32_t st = static_cast<int32_t>(status);
    if (st == 200 || st == 580) {
        DLOG_INFO(st == 200 ? "DiagHttpProcStatus upload OK." : "DiagHttpProcStatus precondition fail.");
        for (uint32_t i = 0; i < m->iUploadCount; ++i)
            Zfile_Remove(m->aacUpload[i]);
        m->iUploadCount = 0;
        httpProcBody(m, id);
    } else {
        DLOG_ERR("DiagHttpProcStatus failed:%d.", st);
    }
    Zos_HttpClose(id);
}

// Keeps the newest non-empty buffer files, as many as configured; deletes
// empty ones. Names sort by time, so a plain text comparison orders them.
void initCheckOnTask(ST_ZOS_DIAG_MGR *m)
{
    if (m != runningMgr())
        return;
    ZDIR dir = nullptr;
    if (Zfile_DirOpen(bufDir(), &dir) != 0)
        return;
    uint32_t keep = Zos_CfgGetDiagBufFileCount();
    if (keep > ZOS_DIAG_MAX_UPLOAD)
        keep = ZOS_DIAG_MAX_UPLOAD;
    std::string kept[ZOS_DIAG_MAX_UPLOAD];
    uint32_t nkept = 0;
    char name[256];
    ST_ZFILE_INFO info;
    auto pathOf = [](const std::string &n) { return std::string(bufDir()) + "/" + n; };
    while (Zfile_DirRead(dir, name, sizeof(name), &info) == 0) {
        if (info.ucType != ZFILE_TYPE_REG || !isBufName(name) || pathOf(name) == m->acCurPath)
            continue;
        if (info.ullSize == 0) {
            Zfile_Remove(pathOf(name).c_str());
            continue;
        }
        if (nkept < keep) {
            kept[nkept++] = name;
            continue;
        }
        uint32_t oldest = 0;
        for (uint32_t i = 1; i < nkept; ++i)
            if (kept[i] < kept[oldest])
                oldest = i;
        if (nkept && kept[oldest] < name) {
            Zfile_Remove(pathOf(kept[oldest]).c_str());
            kept[oldest] = name;
        } else {
            Zfile_Remove(pathOf(name).c_str());
        }
    }
    Zfile_DirClose(dir);
}

void initCheckOnMain(ST_ZOS_DIAG_MGR *m)
{
    if (m == runningMgr())
        Zos_ModPerform(m->iTaskId, reinterpret_cast<PFN_ZOSMODPROC>(initCheckOnTask), "%p", m);
}

int32_t diagEntry(struct tagZOS_MSG *)
{
    ST_ZOS_DIAG_MGR *m = diagMgr(false);
    if (m) {
        Zos_ModTaskLock(m->iTaskId);
        Zos_ModTaskUnlock(m->iTaskId);
    }
    return 0;
}

bool validName(const char *name) { return name && *name && !strpbrk(name, " \t\r\n"); }

} // namespace

extern "C" {

uint32_t Zos_DiagInit(void)
{
    if (!Zos_CfgGetDiagEnable())
        return 0;
    ST_ZOS_DIAG_MGR *m = diagMgr(true);
    if (!m)
        return 1;
    if (m->bInit)
        return 0;
    memset(m, 0, sizeof(*m));
    m->iHttpId = ZOS_HTTP_INVALID_ID;
    m->iTmrId = 0xFFFFFFFFu;
    openCurFile(m);
    if (Zos_ModTaskStart("DIAG", 4, 10000, 0, 1, nullptr, nullptr, diagEntry, &m->iTaskId) != 0) {
        closeCurFile(m);
        return 1;
    }
    if (Zos_TimerCreateX(m->iTaskId, ZOS_TIMER_MODE_PERIODIC, 0, 0, tmrCheck, &m->iTmrId) != 0) {
        Zos_ModTaskStop(m->iTaskId);
        closeCurFile(m);
        return 1;
    }
    m->llLastUpload = Zos_Time(nullptr) - 3500;
    m->bInit = 1;
    Zos_ModPerform(ZOS_TASK_ID_UI, reinterpret_cast<PFN_ZOSMODPROC>(initCheckOnMain), "%p", m);
    return 0;
}

void Zos_DiagDestroy(void)
{
    ST_ZOS_ENV *env = Zos_EnvLocate();
    ST_ZOS_DIAG_MGR *m = env ? static_cast<ST_ZOS_DIAG_MGR *>(env->pDiagEnv) : nullptr;
    if (!m)
        return;
    if (m->bInit) {
        Zos_TimerStop(m->iTmrId);
        Zos_TimerDelete(m->iTmrId);
        Zos_ModTaskStop(m->iTaskId);
        m->bInit = 0;
        if (m->iHttpId != ZOS_HTTP_INVALID_ID) {
            Zos_HttpClose(m->iHttpId);
            Zfile_Remove(archivePath(m).c_str());
        }
        closeCurFile(m);
        freeMonitors(m);
        Zos_SysStrFree(m->pcConfig);
    }
    Zos_Free(m);
    env->pDiagEnv = nullptr;
}

uint32_t Zos_DiagAppendEvent(const char *pcName, int64_t llValue, const char *pcParm)
{
    if (PFN_ZOSDIAGHOOK hook = g_eventHook.load(); hook && pcName && *pcName)
        hook(pcName);
    ST_ZOS_DIAG_MGR *m = runningMgr();
    if (!m)
        return 1;
    if (!pcName || !*pcName) {
        DLOG_ERR("DiagAppendEvent <%s> invalid param<%s>.", "", pcParm ? pcParm : "");
        return 1;
    }
    ZJSON *parm = pcParm ? Zjson_Parse(nullptr, pcParm, static_cast<uint32_t>(strlen(pcParm))) : nullptr;
    if (!parm) {
        DLOG_ERR("DiagAppendEvent <%s> invalid param<%s>.", pcName ? pcName : "", pcParm ? pcParm : "");
        return 1;
    }
    uint32_t r = Zos_ModPerform(m->iTaskId, reinterpret_cast<PFN_ZOSMODPROC>(appendOnTask), "%s %lld %p", pcName,
                                static_cast<long long>(llValue), parm);
    if (r != 0)
        Zjson_Delete(parm);
    return r;
}

uint32_t Zos_DiagEvent(const char *pcName)
{
    if (!validName(pcName)) {
        DLOG_ERR("Zos_DiagEvent invalid name <%s>.", pcName ? pcName : "");
        return 1;
    }
    return Zos_DiagAppendEvent(pcName, 1, "{}");
}

uint32_t Zos_DiagEventX(const char *pcName, const char *pcParm)
{
    if (!validName(pcName)) {
        DLOG_ERR("Zos_DiagEventX invalid name <%s>.", pcName ? pcName : "");
        return 1;
    }
    if (!pcParm || !*pcParm || strpbrk(pcParm, "\r\n")) {
        DLOG_ERR("Zos_DiagEventX invalid parm <%s>.", pcParm ? pcParm : "");
        return 1;
    }
    return Zos_DiagAppendEvent(pcName, 1, pcParm);
}

uint32_t Zos_DiagCommit(void)
{
    ST_ZOS_DIAG_MGR *m = runningMgr();
    if (!m)
        return 1;
    return Zos_ModPerform(m->iTaskId, reinterpret_cast<PFN_ZOSMODPROC>(commitOnTask), "%p", m);
}

uint32_t Zos_DiagSetConfig(const char *pcConfig)
{
    ST_ZOS_DIAG_MGR *m = runningMgr();
    if (!m || !pcConfig)
        return 1;
    return Zos_ModPerform(m->iTaskId, reinterpret_cast<PFN_ZOSMODPROC>(Zos_DiagUpdateConfigOnTask), "%p %s", m,
                          pcConfig);
}

uint32_t Zos_DiagSubConfigChanged(uint32_t iTaskId, uint64_t ullUserData, PFN_ZOSEHCB pfnCb)
{
    return Zos_ModSubEvnt(ZOS_DIAG_CONFIG_CHANGED, iTaskId, ullUserData, pfnCb);
}

void Zos_DiagSetCheckMs(uint32_t iMs) { g_checkMs = iMs ? iMs : ZOS_DIAG_CHECK_MS; }

void Zos_DiagSetEventHook(PFN_ZOSDIAGHOOK pfnHook) { g_eventHook = pfnHook; }

} // extern "C"
