// The log archive module "ZIZ_ACV" (ziz/ziz_acv.h).
#include "ziz/ziz_acv.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <ifaddrs.h>
#include <limits.h>
#include <netinet/in.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <mutex>
#include <string>

#include "Common/Common.h"
#include "arc/Client/arc.h"
#include "util/zjson.h"
#include "util/zlcs.h"
#include "ziz/msf/msf_archive.h"
#include "ziz/msp/msp.h"
#include "ziz/rsd/rsd.h"
#include "ziz/ue/ziz_ue.h"
#include "ziz/ue/ziz_ue_db.h"
#include "ziz/ziz_cli_cfg.h"
#include "ziz/ziz_env.h"
#include "ziz/ziz_log.h"
#include "ziz/ziz_prof.h"
#include "ziz/ziz_util.h"
#include "zos/zos_cbuf.h"
#include "zos/zos_file.h"
#include "zos/zos_http.h"
#include "zos/zos_log.h"
#include "zos/zos_logtask.h"
#include "zos/zos_mem.h"
#include "zos/zos_mod.h"
#include "zos/zos_time.h"

namespace {

// The last commit time and both task ids change together under this lock
// (the client's module task and app threads commit at once).
std::mutex g_stateMu;
uint32_t m_zZizAcvTaskId = ZIZ_ACV_TASK_NONE;
uint32_t m_zZizAcvTaskId2 = ZIZ_ACV_TASK_NONE;
int64_t m_zZizAcvLastCommitTime = 0;
uint32_t g_packPending = 0; // archives posted to "ACVP" and not yet packed

// The session list's lock.
std::mutex g_listMu;

std::atomic<PFN_ZIZACVUPLOAD> g_uploadHook{nullptr};

char *dupIn(ST_ZIZ_ACV_SESS *s, const char *text)
{
    if (!text)
        return nullptr;
    size_t n = strlen(text);
    auto *p = static_cast<char *>(Zos_CbufAlloc(s->pstBuf, n + 1));
    if (p)
        memcpy(p, text, n + 1);
    return p;
}

// The archive path is what other threads look sessions up by: set under the list's lock.
void setArchivePath(ST_ZIZ_ACV_SESS *s, const char *path)
{
    char *p = dupIn(s, path);
    std::lock_guard<std::mutex> g(g_listMu);
    s->pcArchivePath = p;
}

// An empty member of a side file is no value at all.
char *dupNonEmpty(ST_ZIZ_ACV_SESS *s, const char *text) { return text && *text ? dupIn(s, text) : nullptr; }

std::string dayText(int64_t sec)
{
    ST_ZOS_SYS_TIME t{};
    Zos_Time2SysTime(sec, &t);
    char buf[32];
    snprintf(buf, sizeof buf, "%d-%d-%d", t.wYear, t.ucMonth, t.ucDay);
    return buf;
}

uint32_t archiveKind(const char *name)
{
    size_t n = name ? strlen(name) : 0;
    if (n >= 4 && strcmp(name + n - 4, ".tgz") == 0)
        return MSF_ARCHIVE_GZIP;
    if (n >= 4 && strcmp(name + n - 4, ".bz2") == 0)
        return MSF_ARCHIVE_BZIP2;
    return 0;
}

const char *nz(const char *s) { return s ? s : ""; }

// The folder of a path (no trailing '/'), "." when it has none.
std::string parentOf(const std::string &path)
{
    auto at = path.rfind('/');
    if (at == std::string::npos)
        return ".";
    return at == 0 ? "/" : path.substr(0, at);
}

// A side file's archive is used only when it is a regular file (no link) in
// the side file's own folder: a planted side file must not name any other file.
bool archiveInFolder(const std::string &infoPath, const char *archive)
{
    if (!archive || !*archive)
        return false;
    struct stat st{};
    if (lstat(archive, &st) != 0 || !S_ISREG(st.st_mode))
        return false;
    char real[PATH_MAX], dir[PATH_MAX];
    if (!realpath(archive, real) || !realpath(parentOf(infoPath).c_str(), dir))
        return false;
    return parentOf(real) == dir;
}

// A regular file, not a link (a side file is read only then).
bool plainFile(const std::string &path)
{
    struct stat st{};
    return lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

bool loadText(const std::string &path, std::string &out)
{
    if (!plainFile(path))
        return false;
    char *buf = nullptr;
    size_t size = 0;
    if (Zfile_Load(path.c_str(), &buf, &size) != 0)
        return false;
    out.assign(buf ? buf : "", buf ? size : 0);
    Zos_Free(buf);
    return true;
}

ZJSON *parseText(const std::string &text)
{
    return text.empty() ? nullptr : Zjson_Parse(nullptr, text.data(), static_cast<uint32_t>(text.size()));
}

bool hasInfoName(const char *name) { return name && strstr(name, ".info") != nullptr; }

void postFail(size_t cookie)
{
    Zos_ModPerform(ZOS_TASK_ID_UI, Ziz_Proc(Rsd_EnbLeaveNtfn), "%s %zu %p", ZIZ_ACV_NTFN_FAIL, cookie,
                   static_cast<void *>(nullptr));
}

void postDelete(ST_ZIZ_ACV_SESS *s, int bDelete)
{
    Zos_ModPerform(ZOS_TASK_ID_UI, Ziz_Proc(Ziz_AcvSessDelete), "%p %d", static_cast<void *>(s), bDelete);
}

const char *uploadUrl()
{
    const char *u = Msp_GetAcvUrl();
    return u && *u ? u : ZIZ_ACV_DFT_URL;
}

std::string firstIpv4()
{
    struct ifaddrs *list = nullptr;
    std::string out = "0.0.0.0";
    if (getifaddrs(&list) != 0)
        return out;
    for (struct ifaddrs *i = list; i; i = i->ifa_next) {
        if (!i->ifa_addr || i->ifa_addr->sa_family != AF_INET)
            continue;
        char buf[INET_ADDRSTRLEN];
        auto *a = reinterpret_cast<struct sockaddr_in *>(i->ifa_addr);
        if (inet_ntop(AF_INET, &a->sin_addr, buf, sizeof buf)) {
            out = buf;
            break;
        }
    }
    freeifaddrs(list);
    return out;
}

ZJSON *str(const char *s) { return Zjson_CreateString(nz(s)); }

// One text part; the header's and the content's bytes plus the framing.
int genFormBody(ST_ZIZ_ACV_SESS *s, const char *name, const char *content, bool allowEmpty)
{
    std::string header = std::string("Content-Disposition: form-data; name=\"") + name + "\"\r\n\r\n";
    uint32_t rc = allowEmpty ? Zos_HttpSetBodyX(static_cast<uint32_t>(s->iConnId), header.c_str(), nz(content))
                             : Zos_HttpSetBody(static_cast<uint32_t>(s->iConnId), header.c_str(), content);
    if (rc != 0)
        return 1;
    s->iBodyLen += static_cast<uint32_t>(header.size() + strlen(nz(content)) + strlen(ZIZ_ACV_BOUNDARY) + 6);
    return 0;
}

// A file name fit for the quoted header field: no quote, backslash or line break.
std::string headerName(const char *name)
{
    std::string out;
    for (const char *p = nz(name); *p; ++p)
        if (*p != '"' && *p != '\\' && *p != '\r' && *p != '\n')
            out += *p;
    return out;
}

int genFormFile(ST_ZIZ_ACV_SESS *s)
{
    std::string header = std::string("Content-Type: application/x-gzip\r\nContent-Disposition: form-data; "
                                     "name=\"upfile\"; filename=\"") +
                         headerName(s->pcFileName) + "\"\r\n\r\n";
    if (Zos_HttpSetFile(static_cast<uint32_t>(s->iConnId), header.c_str(), s->pcArchivePath) != 0)
        return 1;
    s->iBodyLen += static_cast<uint32_t>(header.size() + Zfile_StatSize(s->pcArchivePath) +
                                         strlen(ZIZ_ACV_BOUNDARY) + 6);
    return 0;
}

// Opens the upload, builds the body and starts it; a failure step's name in *failed. The
// session may be gone once it started (its status callback runs on task 15): the body length
// comes back in *len.
int startUpload(ST_ZIZ_ACV_SESS *s, const char **failed, uint32_t *len = nullptr);

} // namespace

extern "C" {

char *Ziz_AcvMakeXReason(ST_ZIZ_ACV_SESS *s)
{
    ZJSON *o = Zjson_CreateObject();
    if (!o)
        return nullptr;
    ZJSON *sdk = Zjson_CreateObject();
    Zjson_ObjectAdd(sdk, "Pirol", str(Ziz_GetVersionInner()));
    Zjson_ObjectAdd(o, "SDKVersion", sdk);
    if (s->pstParms) {
        if (ZJSON *app = Zjson_ObjectGet(s->pstParms, "AppInfo")) {
            char *t = Zjson_PrintSysStr(app, ZJSON_PRINT_COMPACT);
            ZJSON *copy = t ? Zjson_Parse(nullptr, t, static_cast<uint32_t>(strlen(t))) : nullptr;
            Zos_SysStrFree(t);
            if (copy)
                Zjson_ObjectAdd(o, "AppInfo", copy);
        }
    }
    Zjson_ObjectAdd(o, "Uri", str(Ziz_UeGetUriInner()));
    Zjson_ObjectAdd(o, "IdType", str(Ziz_UeDbGetIdTypeX()));
    Zjson_ObjectAdd(o, "IpAddr", str(firstIpv4().c_str()));
    Zjson_ObjectAdd(o, "OSVersion", str(Ziz_ProfDbGetExtParm("DeviceInfo.TERMINAL_SW_VERSION")));
    Zjson_ObjectAdd(o, "CountryCode", str(Ziz_UeDbGetAuthCountryCode()));
    Zjson_ObjectAdd(o, "IsReconning", Zjson_CreateBool(Arc_AcIsReconning() ? 1 : 0));
    Zjson_ObjectAdd(o, "DeviceId", str(Zlcs_GetDeviceId()));
    Zjson_ObjectAdd(o, "DeviceIdX", str(Zlcs_GetDeviceIdX()));
    Zjson_ObjectAdd(o, "TimeStamp", Zjson_CreateNumberX(static_cast<int64_t>(Common::getCurTimeMs())));
    char *text = Zjson_PrintSysStr(o, ZJSON_PRINT_COMPACT);
    Zjson_Delete(o);
    return text;
}

int Ziz_AcvSetBody(ST_ZIZ_ACV_SESS *s)
{
    s->iBodyLen = 0;
    const char *uid = Ziz_UeGetUidInner();
    if (uid && *uid && genFormBody(s, "userid", uid, false) != 0)
        return 1;
    // An empty memo or device id still goes as an empty part: the upload must not fail on it.
    if (s->pcReason && genFormBody(s, "reason", s->pcReason, true) != 0)
        return 1;
    if (s->pcDeviceId && genFormBody(s, "deviceid", s->pcDeviceId, true) != 0)
        return 1;
    if (s->pcAppKey && *s->pcAppKey && genFormBody(s, "appkey", s->pcAppKey, false) != 0)
        return 1;
    if (s->pcUserData && *s->pcUserData)
        genFormBody(s, "userdata", s->pcUserData, false);
    if (s->pcHappenTime && *s->pcHappenTime) {
        int64_t now = Zos_Time(nullptr);
        if (dayText(now) != s->pcHappenTime)
            genFormBody(s, "historylog", "1", false);
    }
    char *xr = Ziz_AcvMakeXReason(s);
    int rc = xr ? genFormBody(s, "xreason", xr, false) : 1;
    Zos_SysStrFree(xr);
    if (rc != 0)
        return 1;
    if (s->pcArchivePath && genFormFile(s) != 0)
        return 1;
    s->iBodyLen += static_cast<uint32_t>(strlen(ZIZ_ACV_BOUNDARY) + 6);
    return 0;
}

void Ziz_AcvHttpProcStatus(const char *, uintptr_t cookie, uintptr_t connId, uintptr_t status)
{
    Zos_HttpUnsubEvnt(static_cast<uint32_t>(connId), ZOS_TASK_ID_UI, cookie,
                      reinterpret_cast<PFN_ZOSEHCB>(Ziz_AcvHttpProcStatus));
    ST_ZIZ_ACV_SESS *s = Ziz_AcvSessFromId(cookie);
    if (!s) {
        ZIZ_LOGE("AcvHttpProcStatus no sess<%zu>.", static_cast<size_t>(cookie));
        return;
    }
    const int32_t st = static_cast<int32_t>(status);
    const int retry = s->bRetry;
    if (st == 200)
        ZIZ_LOGI("AcvHttpProcStatus ok.");
    else
        ZIZ_LOGE("AcvHttpProcStatus failed.");
    if (!retry)
        Rsd_EnbLeaveNtfn(st == 200 ? ZIZ_ACV_NTFN_OK : ZIZ_ACV_NTFN_FAIL, static_cast<unsigned long>(s->zCookie),
                         nullptr);
    Ziz_AcvSessDelete(s, st == 200);
    if (st == 200 && retry) {
        std::lock_guard<std::mutex> g(g_stateMu);
        if (m_zZizAcvTaskId2 != ZIZ_ACV_TASK_NONE)
            Zos_ModPerform(m_zZizAcvTaskId2, Ziz_Proc(Ziz_AcvCheckUpload), nullptr);
    }
}

static int32_t Ziz_AcvTaskEntry(struct tagZOS_MSG *) { return 0; }

} // extern "C"

namespace {

int startUpload(ST_ZIZ_ACV_SESS *s, const char **failed, uint32_t *bodyLen)
{
    const char *url = uploadUrl();
    uint32_t id = Zos_HttpOpenX(url, 1);
    if (id == ZOS_HTTP_INVALID_ID) {
        *failed = "open";
        return 1;
    }
    s->iConnId = static_cast<int32_t>(id);
    if (Ziz_AcvSetBody(s) != 0) {
        *failed = "body";
        return 1;
    }
    char len[16];
    snprintf(len, sizeof len, "%u", s->iBodyLen);
    if (bodyLen)
        *bodyLen = s->iBodyLen;
    Zos_HttpSetProp(id, "Content-Type", "multipart/form-data; boundary=" ZIZ_ACV_BOUNDARY);
    Zos_HttpSetProp(id, "Content-Length", len);
    Zos_HttpSetCfg(id, "boundary", ZIZ_ACV_BOUNDARY);
    const uintptr_t cookie = reinterpret_cast<uintptr_t>(s);
    Zos_HttpSubEvnt(id, ZOS_TASK_ID_UI, cookie, reinterpret_cast<PFN_ZOSEHCB>(Ziz_AcvHttpProcStatus));
    if (Zos_HttpConn(id) != 0) {
        // Nothing will report: the status callback's part runs here.
        Zos_HttpUnsubEvnt(id, ZOS_TASK_ID_UI, cookie, reinterpret_cast<PFN_ZOSEHCB>(Ziz_AcvHttpProcStatus));
        *failed = "open";
        return 1;
    }
    return 0;
}

// Outcome of the packaging task: notification, then the delete, on task 15.
void packFail(ST_ZIZ_ACV_SESS *s, int bDelete)
{
    postFail(s->zCookie);
    postDelete(s, bDelete);
}

// On task 15: the packaging task ends once nothing more was posted to it. Under the lock, so a
// commit meanwhile waits and then starts a new one (the name is free again).
void stopIdlePackTask(uint32_t id)
{
    std::lock_guard<std::mutex> g(g_stateMu);
    if (g_packPending == 0 && m_zZizAcvTaskId == id && id != ZIZ_ACV_TASK_NONE) {
        Zos_ModTaskStop(id);
        m_zZizAcvTaskId = ZIZ_ACV_TASK_NONE;
    }
}

void endPackTask()
{
    std::lock_guard<std::mutex> g(g_stateMu);
    if (g_packPending > 0)
        --g_packPending;
    // Another archive posted meanwhile keeps the task for itself.
    if (g_packPending == 0 && m_zZizAcvTaskId != ZIZ_ACV_TASK_NONE)
        Zos_ModPerform(ZOS_TASK_ID_UI, Ziz_Proc(stopIdlePackTask), "%u", m_zZizAcvTaskId);
}

// Packs "Paths" of the parameters into a new archive; 0, or 1 with the line logged.
int packInto(const char *path, ZJSON *parms, const char *who, bool *noPaths)
{
    ST_MSF_ARCHIVE *a = Msf_ArchiveNew(path, archiveKind(path));
    if (!a) {
        ZIZ_LOGE("%s new archive.", who);
        return 1;
    }
    chmod(path, S_IRUSR | S_IWUSR); // archives hold the logs: owner only
    ZJSON *paths = parms ? Zjson_ObjectGet(parms, "Paths") : nullptr;
    if (!paths) {
        *noPaths = true;
        Msf_ArchiveEnd(a);
        return 1;
    }
    const uint32_t n = Zjson_ValueGetType(paths) == ZJSON_ARRAY ? Zjson_ArraySize(paths) : 0;
    for (uint32_t i = 0; i < n; ++i) {
        const char *p = Zjson_ArrayGetString(paths, i);
        if (!p)
            continue;
        ZIZ_LOGI("AcvPackage add <%s>.", p);
        Msf_ArchiveAddPath(a, p, -1);
    }
    return Msf_ArchiveEnd(a) == 0 ? 0 : 1;
}

} // namespace

extern "C" {

static void Ziz_AcvPackageX(ST_ZIZ_ACV_SESS *s)
{
    bool noPaths = false;
    int outcome = 0, del = 1;
    if (packInto(s->pcArchivePath, s->pstParms, "AcvPackage", &noPaths) != 0) {
        if (noPaths)
            ZIZ_LOGE("AcvPackage invalid path.");
        outcome = 1;
    } else {
        const char *failed = nullptr;
        uint32_t len = 0;
        if (startUpload(s, &failed, &len) != 0) {
            outcome = 1;
            if (strcmp(failed, "open") == 0) {
                ZIZ_LOGE("AcvPackage open<%s>.", uploadUrl());
                del = 0;
            } else {
                ZIZ_LOGE("AcvPackage set body.");
            }
        } else {
            ZIZ_LOGI("AcvPackage conn <%s> len <%d>.", uploadUrl(), static_cast<int>(len));
        }
    }
    endPackTask();
    if (outcome)
        packFail(s, del);
}

static int Ziz_AcvPackageXX(ST_ZIZ_ACV_SESS *s)
{
    if (PFN_ZIZACVUPLOAD hook = g_uploadHook.load())
        return hook(s);
    const char *failed = nullptr;
    uint32_t len = 0;
    if (startUpload(s, &failed, &len) != 0) {
        if (strcmp(failed, "open") == 0)
            ZIZ_LOGE("AcvPackageXX open<%s>.", uploadUrl());
        else
            ZIZ_LOGE("AcvPackageXX set body.");
        postDelete(s, 0);
        return 1;
    }
    ZIZ_LOGI("AcvPackageXX conn <%s> len <%d>.", uploadUrl(), static_cast<int>(len));
    return 0;
}

static int Ziz_AcvPackage(ST_ZIZ_ACV_SESS *s)
{
    if (s->bRetry)
        return Ziz_AcvPackageXX(s);
    std::lock_guard<std::mutex> g(g_stateMu);
    if (m_zZizAcvTaskId == ZIZ_ACV_TASK_NONE) {
        uint32_t id = ZIZ_ACV_TASK_NONE;
        if (Zos_ModTaskStart("ACVP", 4, 10, 0, 1, nullptr, nullptr, Ziz_AcvTaskEntry, &id) != 0) {
            ZIZ_LOGE("AcvPackage start task.");
            return 1;
        }
        m_zZizAcvTaskId = id;
    }
    if (Zos_ModPerform(m_zZizAcvTaskId, Ziz_Proc(Ziz_AcvPackageX), "%p", static_cast<void *>(s)) != 0) {
        ZIZ_LOGE("AcvPackage perform package.");
        if (g_packPending == 0)
            Zos_ModPerform(ZOS_TASK_ID_UI, Ziz_Proc(stopIdlePackTask), "%u", m_zZizAcvTaskId);
        return 1;
    }
    ++g_packPending;
    return 0;
}

ST_ZIZ_ACV_SESS *Ziz_AcvSessCreate(void)
{
    ST_ZIZ_ENV *env = Ziz_EnvLocate();
    if (!env)
        return nullptr;
    void *p = nullptr;
    ST_ZOS_CBUF *buf = Zos_CbufCreateXClrd(nullptr, 512, sizeof(ST_ZIZ_ACV_SESS), &p);
    if (!buf || !p) {
        if (buf)
            Zos_CbufDelete(buf);
        return nullptr;
    }
    auto *s = static_cast<ST_ZIZ_ACV_SESS *>(p);
    s->pstBuf = buf;
    s->iConnId = -1;
    s->stLink.pData = s;
    std::lock_guard<std::mutex> g(g_listMu);
    if (Zos_DlistInsert(&env->stAcvSessions, env->stAcvSessions.pstLast, &s->stLink) != 0) {
        Zos_CbufDelete(buf);
        return nullptr;
    }
    return s;
}

ST_ZIZ_ACV_SESS *Ziz_AcvSessFromId(size_t zSess)
{
    ST_ZIZ_ENV *env = Ziz_EnvLocate();
    if (!env || !zSess)
        return nullptr;
    std::lock_guard<std::mutex> g(g_listMu);
    for (ST_ZOS_DLIST_NODE *n = env->stAcvSessions.pstFirst; n; n = n->pstNext)
        if (reinterpret_cast<size_t>(reinterpret_cast<ST_ZIZ_ACV_LINK *>(n)->pData) == zSess)
            return static_cast<ST_ZIZ_ACV_SESS *>(reinterpret_cast<ST_ZIZ_ACV_LINK *>(n)->pData);
    return nullptr;
}

int Ziz_AcvIsExistSession(const char *pcArchivePath)
{
    ST_ZIZ_ENV *env = Ziz_EnvLocate();
    if (!env || !pcArchivePath)
        return 0;
    std::lock_guard<std::mutex> g(g_listMu);
    for (ST_ZOS_DLIST_NODE *n = env->stAcvSessions.pstFirst; n; n = n->pstNext) {
        auto *s = static_cast<ST_ZIZ_ACV_SESS *>(reinterpret_cast<ST_ZIZ_ACV_LINK *>(n)->pData);
        if (s->pcArchivePath && strcmp(s->pcArchivePath, pcArchivePath) == 0)
            return 1;
    }
    return 0;
}

uint32_t Ziz_AcvSessCount(void)
{
    ST_ZIZ_ENV *env = Ziz_EnvLocate();
    if (!env)
        return 0;
    std::lock_guard<std::mutex> g(g_listMu);
    return env->stAcvSessions.iCount;
}

int Ziz_AcvSessDelete(ST_ZIZ_ACV_SESS *s, int bDeleteFiles)
{
    ST_ZIZ_ENV *env = Ziz_EnvLocate();
    if (!s || !env)
        return 1;
    if (s->iConnId >= 0) {
        Zos_HttpClose(static_cast<uint32_t>(s->iConnId));
        s->iConnId = -1;
    }
    if (s->pcArchivePath && Zfile_IsExistFile(s->pcArchivePath)) {
        if (bDeleteFiles) {
            Zfile_Remove(s->pcArchivePath);
            std::string info = std::string(s->pcArchivePath) + ".info";
            if (Zfile_IsExistFile(info.c_str()))
                Zfile_Remove(info.c_str());
        } else {
            Ziz_AcvMakeInfoFile(s);
        }
    }
    {
        std::lock_guard<std::mutex> g(g_listMu);
        Zos_DlistRemove(&env->stAcvSessions, &s->stLink);
    }
    if (s->pstParms)
        Zjson_Delete(s->pstParms);
    Zos_CbufDelete(s->pstBuf);
    return 0;
}

int Ziz_AcvCheckAndDeleteOldFile(ST_ZIZ_ACV_SESS *s)
{
    if (!s || !s->pcDir)
        return 1;
    if (!Zfile_IsExistDir(s->pcDir)) {
        ZIZ_LOGW("AcvCheckAndDeleteOldFile dir <%s> not exist.", s->pcDir);
        return 1;
    }
    // While ten or more are counted the oldest goes: a folder that once passed ten must not grow without end.
    for (;;) {
        ZDIR dir = nullptr;
        if (Zfile_DirOpen(s->pcDir, &dir) != 0) {
            ZIZ_LOGE("AcvCheckAndDeleteOldFile open <%s>.", s->pcDir);
            return 1;
        }
        int count = 0;
        int64_t oldestTime = 0;
        std::string oldestInfo, oldestArchive, junk;
        char name[512];
        ST_ZFILE_INFO fi{};
        while (Zfile_DirRead(dir, name, sizeof name, &fi) == 0) {
            if (fi.ucType != ZFILE_TYPE_REG || !hasInfoName(name))
                continue;
            const std::string path = std::string(s->pcDir) + "/" + name;
            if (!plainFile(path))
                continue; // a link is no side file of ours
            ++count;
            std::string text;
            ZJSON *j = loadText(path, text) ? parseText(text) : nullptr;
            if (!j) {
                junk = path; // empty or no JSON: it counts, and goes first, as it names nothing
                continue;
            }
            const int64_t t = Zjson_ObjectGetNumber(j, "CreateTime");
            if (oldestInfo.empty() || oldestTime == 0 || t < oldestTime) {
                oldestTime = t;
                oldestInfo = path;
                oldestArchive = nz(Zjson_ObjectGetString(j, "ArchiveFile"));
            }
            Zjson_Delete(j);
        }
        Zfile_DirClose(dir);
        if (count < ZIZ_ACV_MAX_INFO_FILES || (oldestInfo.empty() && junk.empty()))
            return 0;
        if (!junk.empty()) {
            ZIZ_LOGI("AcvCheckAndDeleteOldFile delete old file <> <%s>.", junk.c_str());
            if (Zfile_Remove(junk.c_str()) != 0)
                return 1;
            continue;
        }
        ZIZ_LOGI("AcvCheckAndDeleteOldFile delete old file <%s> <%s>.", oldestArchive.c_str(), oldestInfo.c_str());
        if (archiveInFolder(oldestInfo, oldestArchive.c_str()))
            Zfile_Remove(oldestArchive.c_str());
        if (Zfile_Remove(oldestInfo.c_str()) != 0)
            return 1;
    }
}

int Ziz_AcvMakeInfoFile(ST_ZIZ_ACV_SESS *s)
{
    if (!s || !s->pcArchivePath)
        return 1;
    const std::string info = std::string(s->pcArchivePath) + ".info";
    struct stat st{};
    if (lstat(info.c_str(), &st) == 0)
        return 0;
    Ziz_AcvCheckAndDeleteOldFile(s);
    int fd = open(info.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, S_IRUSR | S_IWUSR);
    if (fd < 0) {
        ZIZ_LOGE("AcvMakeInfoFile open file <%s> failed.", info.c_str());
        return 1;
    }
    fchmod(fd, S_IRUSR | S_IWUSR);
    int64_t created = 0;
    ST_ZFILE_INFO fi{};
    if (Zfile_Stat(s->pcArchivePath, &fi) != 0)
        ZIZ_LOGE("AcvMakeInfoFile stat <%s> failed.", s->pcArchivePath);
    else
        created = fi.llChgTime;
    ZJSON *o = Zjson_CreateObject();
    Zjson_ObjectAdd(o, "Memo", str(s->pcReason));
    Zjson_ObjectAdd(o, "AppKey", str(s->pcAppKey));
    Zjson_ObjectAdd(o, "DeviceId", str(s->pcDeviceId));
    Zjson_ObjectAdd(o, "ArchiveFile", str(s->pcArchivePath));
    Zjson_ObjectAdd(o, "CreateTime", Zjson_CreateNumberX(created));
    Zjson_ObjectAdd(o, "FileName", str(s->pcFileName));
    Zjson_ObjectAdd(o, "HappenTime", str(s->pcHappenTime));
    char *text = Zjson_PrintSysStr(o, ZJSON_PRINT_COMPACT);
    Zjson_Delete(o);
    int rc = 0;
    if (text) {
        size_t len = strlen(text), done = 0;
        while (done < len) {
            ssize_t w = write(fd, text + done, len - done);
            if (w <= 0) {
                rc = 1;
                break;
            }
            done += static_cast<size_t>(w);
        }
    } else {
        rc = 1;
    }
    Zos_SysStrFree(text);
    close(fd);
    return rc;
}

void Ziz_AcvCheckUpload(void)
{
    const char *tmp = Ziz_ProfGetTempDir();
    if (tmp && *tmp)
        Ziz_AcvCheckUploadIn(tmp);
}

void Ziz_AcvCheckUploadIn(const char *pcFolder)
{
    if (!pcFolder || !*pcFolder || !Zfile_IsExistDir(pcFolder))
        return;
    const std::string folder = pcFolder;
    ZDIR dir = nullptr;
    if (Zfile_DirOpen(folder.c_str(), &dir) != 0) {
        ZIZ_LOGE("AcvCheckUpload open <%s>.", folder.c_str());
        return;
    }
    char name[512];
    ST_ZFILE_INFO fi{};
    while (Zfile_DirRead(dir, name, sizeof name, &fi) == 0) {
        if (fi.ucType != ZFILE_TYPE_REG || !hasInfoName(name))
            continue;
        const std::string path = folder + "/" + name;
        std::string text;
        if (!loadText(path, text)) {
            ZIZ_LOGE("AcvCheckUpload load <%s>.", path.c_str());
            continue;
        }
        ZJSON *j = parseText(text);
        if (!j)
            continue;
        const char *archive = Zjson_ObjectGetString(j, "ArchiveFile");
        if (archive && Ziz_AcvIsExistSession(archive)) {
            Zjson_Delete(j);
            break;
        }
        // Only an archive beside its side file is uploaded (nothing a planted file names).
        if (!archiveInFolder(path, archive)) {
            ZIZ_LOGE("AcvCheckUpload invalid archive <%s>.", path.c_str());
            Zjson_Delete(j);
            continue;
        }
        ST_ZIZ_ACV_SESS *s = Ziz_AcvSessCreate();
        if (!s) {
            Zjson_Delete(j);
            break;
        }
        s->bRetry = 1;
        setArchivePath(s, archive);
        s->pcReason = dupNonEmpty(s, Zjson_ObjectGetString(j, "Memo"));
        s->pcDeviceId = dupNonEmpty(s, Zjson_ObjectGetString(j, "DeviceId"));
        s->pcFileName = dupNonEmpty(s, Zjson_ObjectGetString(j, "FileName"));
        s->pcAppKey = dupNonEmpty(s, Zjson_ObjectGetString(j, "AppKey"));
        s->pcHappenTime = dupNonEmpty(s, Zjson_ObjectGetString(j, "HappenTime"));
        Zjson_Delete(j);
        const std::string archivePath = nz(s->pcArchivePath);
        if (Ziz_AcvPackage(s) == 0)
            ZIZ_LOGI("AcvCheckUpload file %s start upload.", archivePath.c_str());
        else
            ZIZ_LOGE("AcvCheckUpload package %s.", archivePath.c_str());
        break;
    }
    Zfile_DirClose(dir);
}

int Ziz_AcvCommitJInner(size_t zCookie, const char *pcParms, int bForce)
{
    const int64_t now = Zos_Time(nullptr);
    int64_t before = 0;
    {
        // Checked and taken at once: two committing threads cannot both pass the gate.
        std::lock_guard<std::mutex> g(g_stateMu);
        if (!bForce && now <= m_zZizAcvLastCommitTime + ZIZ_ACV_COMMIT_GAP_SEC) {
            ZIZ_LOGE("AcvCommitJ too often.");
            return 1;
        }
        before = m_zZizAcvLastCommitTime;
        m_zZizAcvLastCommitTime = now;
    }
    auto giveBack = [&] {
        std::lock_guard<std::mutex> g(g_stateMu);
        if (m_zZizAcvLastCommitTime == now)
            m_zZizAcvLastCommitTime = before;
    };
    ST_ZIZ_ACV_SESS *s = Ziz_AcvSessCreate();
    if (!s) {
        ZIZ_LOGE("AcvCommitJ create archive session.");
        giveBack();
        return 1;
    }
    s->pstParms = pcParms && *pcParms ? Zjson_Parse(nullptr, pcParms, static_cast<uint32_t>(strlen(pcParms))) : nullptr;
    if (s->pstParms && Zjson_ValueGetType(s->pstParms) != ZJSON_OBJECT) {
        Zjson_Delete(s->pstParms);
        s->pstParms = nullptr;
    }
    if (!s->pstParms)
        ZIZ_LOGW("AcvCommitJ no parameter.");
    Zos_LogFlush(Zos_LogGetZosId());
    s->zCookie = zCookie;
    s->pcAppKey = dupNonEmpty(s, Arc_CfgGetAcAppKey());
    if (ZJSON *p = s->pstParms) {
        const char *name = Zjson_ObjectGetString(p, "ArchiveName");
        s->pcFileName = dupIn(s, name);
        s->pcReason = dupIn(s, Zjson_ObjectGetString(p, "Memo"));
        s->pcDeviceId = dupIn(s, Zjson_ObjectGetString(p, "DeviceId"));
        s->pcUserData = dupIn(s, Zjson_ObjectGetString(p, "UserData"));
        const char *key = Zjson_ObjectGetString(p, "AppKey");
        if (key && *key)
            s->pcAppKey = dupIn(s, key);
        s->pcHappenTime = dupIn(s, dayText(now).c_str());
        ZJSON *paths = Zjson_ObjectGet(p, "Paths");
        const bool havePaths = paths && Zjson_ValueGetType(paths) == ZJSON_ARRAY && Zjson_ArraySize(paths) > 0;
        // The name must stay a name: "../x" or "a/b" would put the archive outside its folder.
        const bool plainName = name && *name && !strchr(name, '/') && strcmp(name, ".") != 0 && strcmp(name, "..") != 0;
        if (havePaths && name && *name && !plainName)
            ZIZ_LOGE("AcvCommitJ invalid archive name <%s>.", name);
        if (havePaths && plainName) {
            std::string dir;
            const char *tmp = Ziz_ProfGetTempDir();
            if (tmp && *tmp) {
                dir = tmp;
            } else {
                std::string log = nz(Ziz_CliCfgGetLogDir());
                if (!log.empty() && log.back() == '/')
                    log.pop_back();
                auto at = log.rfind('/');
                dir = at == std::string::npos ? ".." : log.substr(0, at);
            }
            s->pcDir = dupIn(s, dir.c_str());
            setArchivePath(s, (dir + "/" + name).c_str());
        }
    }
    if (!s->pcDeviceId || !*s->pcDeviceId)
        ZIZ_LOGW("AcvCommitJ no deivce id <%s>.", nz(pcParms));
    if (s->pcArchivePath) {
        if (Ziz_AcvPackage(s) != 0) {
            ZIZ_LOGE("AcvCommitJ package %s.", s->pcArchivePath);
            Ziz_AcvSessDelete(s, 1);
            giveBack();
            return 1;
        }
        return 0;
    }
    const char *failed = nullptr;
    if (startUpload(s, &failed) != 0) {
        if (strcmp(failed, "open") == 0)
            ZIZ_LOGE("AcvCommitJ open<%s>.", uploadUrl());
        else
            ZIZ_LOGE("AcvCommitJ set body.");
        Ziz_AcvSessDelete(s, 1);
        giveBack();
        return 1;
    }
    return 0;
}

int Ziz_AcvCommitJ(size_t zCookie, const char *pcParms, int bForce)
{
    return Ziz_AcvCommitJInner(zCookie, pcParms, bForce);
}

int Ziz_AcvPack(const char *pcArchivePath, const char *pcParms)
{
    if (!pcArchivePath || !*pcArchivePath || !pcParms)
        return 1;
    ZJSON *p = Zjson_Parse(nullptr, pcParms, static_cast<uint32_t>(strlen(pcParms)));
    if (!p) {
        ZIZ_LOGE("AcvPack invalid parameter.");
        return 1;
    }
    Zos_LogFlush(Zos_LogGetZosId());
    bool noPaths = false;
    int rc = packInto(pcArchivePath, p, "AcvPack", &noPaths);
    if (noPaths)
        ZIZ_LOGE("AcvOnConnOk invalid path.");
    Zjson_Delete(p);
    return rc;
}

uint32_t Ziz_AcvModStart(void)
{
    ZIZ_LOGI("AcvModStart.");
    std::lock_guard<std::mutex> g(g_stateMu);
    if (m_zZizAcvTaskId2 == ZIZ_ACV_TASK_NONE) {
        uint32_t id = ZIZ_ACV_TASK_NONE;
        if (Zos_ModTaskStart("ACVP2", 4, 10, 0, 1, nullptr, nullptr, Ziz_AcvTaskEntry, &id) != 0) {
            ZIZ_LOGE("AcvPackage start task.");
            return 0;
        }
        m_zZizAcvTaskId2 = id;
    }
    ZIZ_LOGI("AcvInit.");
    return 0;
}

uint32_t Ziz_AcvModStop(void)
{
    ZIZ_LOGI("AcvModStop.");
    uint32_t id, pack;
    {
        std::lock_guard<std::mutex> g(g_stateMu);
        id = m_zZizAcvTaskId2;
        m_zZizAcvTaskId2 = ZIZ_ACV_TASK_NONE;
        // A packaging task left idle goes too: its id must not outlive the OS layer's tasks.
        pack = m_zZizAcvTaskId;
        m_zZizAcvTaskId = ZIZ_ACV_TASK_NONE;
        g_packPending = 0;
    }
    if (id != ZIZ_ACV_TASK_NONE)
        Zos_ModTaskStop(id);
    if (pack != ZIZ_ACV_TASK_NONE)
        Zos_ModTaskStop(pack);
    ZIZ_LOGI("AcvDestroy.");
    return 0;
}

void Ziz_AcvSetUploadHook(PFN_ZIZACVUPLOAD pfnUpload) { g_uploadHook.store(pfnUpload); }

void Ziz_AcvResetCommitTime(void)
{
    std::lock_guard<std::mutex> g(g_stateMu);
    m_zZizAcvLastCommitTime = 0;
}

} // extern "C"
