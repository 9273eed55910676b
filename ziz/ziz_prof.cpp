// Profiles: the profile environment, the user folders under the profiles
// folder, loading, saving and backing up the selected user's provision file.
#include <string.h>

#include <initializer_list>

#include <string>

#include "ziz/msf/msf_backup.h"
#include "ziz/msp/msp.h"
#include "ziz/ziz.h"
#include "ziz/ziz_env.h"
#include "ziz/ziz_log.h"
#include "ziz/ziz_prof.h"
#include "ziz/ziz_util.h"
#include "zos/zos_cbuf.h"
#include "zos/zos_file.h"
#include "zos/zos_mem.h"

namespace {

// Keeps one profile environment inside the client environment and derives all file paths of the
// selected user from the profiles folder. Most calls enter through readyProf, which sets the
// environment up on first use and yields null while profile files are off. Ziz_ProfSelectUser
// fills the paths and loads the provision; load, save and reset return 1 until it has done so.
// Each successful save also tries to add a dated backup to the list that loading rebuilds from the
// user's folder.
void setText(char **field, const char *text)
{
    // The old string is freed before the new one is copied, so text must not point into the
    // field's own string.
    Zos_SysStrFree(*field);
    *field = text ? Zos_SysStrAlloc(text) : nullptr;
}

void setText(char **field, const std::string &text) { setText(field, text.c_str()); }

bool useFiles()
{
    ST_ZIZ_CFG *cfg = Ziz_CfgLocate();
    return cfg && cfg->bProfUseDft;
}

// Goes through Ziz_ProfLocate, so even a plain getter can initialise the environment. Null means
// it could not be made ready, for example because profile files are off.
ST_ZIZ_PROF_ENV *readyProf()
{
    ST_ZIZ_PROF_ENV *p = Ziz_ProfLocate();
    return p && p->bReady ? p : nullptr;
}

// The profiles folder and the temp folder stay. With pcProvFile null, load, save and reset refuse
// until the next selection.
void clearUserPaths(ST_ZIZ_PROF_ENV *p)
{
    for (char **s : {&p->pcUserDir, &p->pcCurUser, &p->pcClientProvFile, &p->pcProvFile, &p->pcContactFile,
                     &p->pcCallLogFile, &p->pcMsgLogFile, &p->pcBackupFmt})
        setText(s, nullptr);
}

// The kind of the entry `name` of folder `dir` as the folder lists it (links not followed);
// -1 when the folder does not read or has no such entry.
int entryType(const char *dir, const char *name)
{
    ZDIR d = nullptr;
    if (Zfile_DirOpen(dir, &d) != 0)
        return -1;
    int type = -1;
    char *entry = nullptr;
    ST_ZFILE_INFO info;
    while (type < 0 && Zfile_DirReadX(d, &entry, &info) == 0) {
        if (entry && strcmp(entry, name) == 0)
            type = info.ucType;
        Zos_SysStrFree(entry);
        entry = nullptr;
    }
    Zfile_DirClose(d);
    return type;
}

// 1 a profile (a regular provision file inside), 0 none, -1 the folder does not read.
int holdsProfile(const std::string &dir)
{
    // Opened only to see whether the folder reads: entryType returns -1 both for an unreadable
    // folder and for a missing file, and this method must tell the two apart.
    ZDIR d = nullptr;
    if (Zfile_DirOpen(dir.c_str(), &d) != 0)
        return -1;
    Zfile_DirClose(d);
    return entryType(dir.c_str(), ZIZ_PROF_FILE) == ZFILE_TYPE_REG ? 1 : 0;
}

// Walks the user profiles in folder order; stops when `each` returns true. -1 when the folder does not read.
template <typename F>
int walkUsers(const char *profDir, F each)
{
    ZDIR d = nullptr;
    if (Zfile_DirOpen(profDir, &d) != 0)
        return -1;
    int n = 0;
    char *entry = nullptr;
    ST_ZFILE_INFO info;
    while (Zfile_DirReadX(d, &entry, &info) == 0) {
        // The leading dot test drops "." and ".." and agrees with Ziz_ProfIsValidUser, which
        // refuses such names.
        const bool user = entry && entry[0] != '.' && info.ucType == ZFILE_TYPE_DIR &&
                          holdsProfile(std::string(profDir) + "/" + entry) == 1;
        bool stop = false;
        // The index counts profiles, not folder entries: with profile "amy", a plain file and
        // profile "bob", the callback sees 0 and 1. The name is freed right after the call, so a
        // callback that keeps it must copy it.
        if (user)
            stop = each(n++, entry);
        Zos_SysStrFree(entry);
        entry = nullptr;
        if (stop)
            break;
    }
    Zfile_DirClose(d);
    return n;
}

bool makeDir(const char *dir)
{
    // An existing folder counts as success and keeps its permissions; ZIZ_PROF_DIR_PERM is passed
    // only for a folder made here.
    return Zfile_IsExistDir(dir) || Zfile_DirMake(dir, ZIZ_PROF_DIR_PERM) == 0;
}

void loadBackupList(ST_ZIZ_PROF_ENV *p)
{
    // Emptied first, so loading again or changing the user leaves no entries of the earlier
    // folder.
    Msf_BackupFileClean(&p->stBackup);
    if (p->pcUserDir)
        Msf_LoadBackupFileList(&p->stBackup, p->pcUserDir, ".xml", ZIZ_PROF_FILE, ZIZ_PROF_ROOT);
}

// Copies the provision file to a new dated backup, from the bytes just saved when they are
// at hand (the same bytes the file holds), and lists it.
int fileBackup(ST_ZIZ_PROF_ENV *p, const char *bytes, uint32_t len)
{
    // Capacity 0 means backups are off, which counts as success.
    if (p->stBackup.ucCapacity == 0)
        return 0;
    if (!p->pcProvFile || !p->pcUserDir)
        return 1;
    char name[1024];
    int64_t t = 0;
    if (Msf_BackupFileName(p->pcUserDir, name, sizeof name, &t) != 0)
        return 1;
    bool ok = false;
    if (bytes) {
        ZFILE f = nullptr;
        size_t n = len;
        if (Zfile_Open(name, ZFILE_FLAG_WRITE | ZFILE_FLAG_TRUNC | ZFILE_FLAG_BINARY, &f) == 0) {
            // A short write is a failure too, hence the comparison of n with len.
            ok = Zfile_Write(f, bytes, &n) == 0 && n == len;
            // The close stands left of the && so that it runs even after a failed write, and its
            // own failure spoils the backup as well.
            ok = Zfile_Close(f) == 0 && ok;
        }
    } else {
        ok = Zfile_Copy(name, p->pcProvFile) == 0;
    }
    if (!ok) {
        // Removes what a failed copy may have left; the list below takes only backups that were
        // written completely.
        Zfile_Remove(name);
        return 1;
    }
    ZIZ_LOGI("ProfFileBackup name:%s", name);
    Msf_AppendBackupFile(&p->stBackup, name, t);
    return 0;
}

} // namespace

extern "C" {

uint32_t Ziz_ProfIsValidUser(const char *pcUser)
{
    // The name becomes one path component under the profiles folder, so a slash or a leading dot
    // is refused. The longest accepted name has ZIZ_PROF_USER_MAX - 1 bytes.
    if (!pcUser || !*pcUser || pcUser[0] == '.' || strchr(pcUser, '/') || strlen(pcUser) >= ZIZ_PROF_USER_MAX)
        return 0;
    return 1;
}

uint32_t Ziz_ProfInit(const char *pcProfDir)
{
    ST_ZIZ_ENV *env = Ziz_EnvLocate();
    if (!env)
        return 1;
    ST_ZIZ_PROF_ENV *p = &env->stProf;
    // Once ready, a further call succeeds but ignores its folder. Since Ziz_ProfLocate initialises
    // with the default folder, a different one must be given before anything else here is called.
    if (p->bReady)
        return 0;
    memset(p, 0, sizeof *p);
    // Success with bReady still 0: each later Ziz_ProfLocate tries again, so turning profile files
    // on afterwards takes effect at the next call.
    if (!useFiles())
        return 0;
    p->pstBuf = Zos_CbufCreate(64);
    if (!p->pstBuf) {
        ZIZ_LOGE("ProfInit create buffer.");
        return 1;
    }
    setText(&p->pcProfDir, pcProfDir && *pcProfDir ? pcProfDir : ZIZ_PROF_DFT_DIR);
    ST_ZIZ_CFG *cfg = Ziz_CfgLocate();
    const int count = cfg ? cfg->iProfBackupCount : 0;
    Msf_BackupFileInit(&p->stBackup, p->pstBuf, count > 0 ? uint32_t(count) : 0);
    p->bReady = 1;
    return 0;
}

void Ziz_ProfDestroy(void)
{
    ST_ZIZ_ENV *env = Ziz_EnvLocate();
    if (!env)
        return;
    ST_ZIZ_PROF_ENV *p = &env->stProf;
    clearUserPaths(p);
    setText(&p->pcProfDir, nullptr);
    setText(&p->pcTempDir, nullptr);
    // The backup list was initialised with pstBuf, so it is destroyed before the buffer is
    // deleted.
    if (p->stBackup.bInited)
        Msf_BackupFileDestroy(&p->stBackup);
    if (p->pstBuf)
        Zos_CbufDelete(p->pstBuf);
    // Clears bReady too, so the environment can be initialised afresh.
    memset(p, 0, sizeof *p);
}

ST_ZIZ_PROF_ENV *Ziz_ProfLocate(void)
{
    ST_ZIZ_ENV *env = Ziz_EnvLocate();
    if (!env)
        return nullptr;
    if (!env->stProf.bReady)
        Ziz_ProfInit(ZIZ_PROF_DFT_DIR);
    return &env->stProf;
}

void Ziz_ProfClean(void)
{
    ST_ZIZ_PROF_ENV *p = readyProf();
    if (!p)
        return;
    clearUserPaths(p);
    Msf_BackupFileClean(&p->stBackup);
}

int Ziz_ProfCfgGetUseDft(void) { return useFiles() ? 1 : 0; }

// Turning the setting off does not close an environment that is already ready, because readyProf
// looks only at bReady.
int Ziz_ProfCfgSetUseDft(int bUse)
{
    ST_ZIZ_CFG *cfg = Ziz_CfgLocate();
    if (cfg)
        cfg->bProfUseDft = bUse ? 1 : 0;
    return 1; // the setting is kept without a record of its own
}

int Ziz_ProfCfgSetBackupFileSize(int iCount)
{
    ST_ZIZ_CFG *cfg = Ziz_CfgLocate();
    if (!cfg || iCount <= 0)
        return 1;
    // Ziz_ProfInit reads this count when it sets up the backup list, so a change does not reach an
    // environment that is already ready.
    cfg->iProfBackupCount = iCount > int(MSF_BACKUP_MAX) ? int(MSF_BACKUP_MAX) : iCount;
    return 0;
}

const char *Ziz_ProfGetDir(void)
{
    ST_ZIZ_PROF_ENV *p = readyProf();
    return p && p->pcProfDir ? p->pcProfDir : "";
}

const char *Ziz_ProfGetTempDir(void)
{
    ST_ZIZ_PROF_ENV *p = readyProf();
    return p && p->pcTempDir ? p->pcTempDir : "";
}

const char *Ziz_ProfGetCurUser(void)
{
    ST_ZIZ_ENV *env = Ziz_EnvLocate();
    ST_ZIZ_PROF_ENV *p = readyProf();
    const char *user = nullptr;
    // Null means the client is not opened or no environment is ready; an empty string means it is,
    // but no named user is selected, as in single-user mode.
    if (env && env->ucOpened && p)
        user = p->pcCurUser ? p->pcCurUser : "";
    if (user)
        ZIZ_LOGD("ProfGetCurUser <%s>.", user);
    else
        ZIZ_LOGD("ProfGetCurUser <null>.");
    return user;
}

int Ziz_ProfGetUserSize(void)
{
    ST_ZIZ_PROF_ENV *p = readyProf();
    // The callback never stops the walk, so every profile is counted. An unreadable folder gives
    // -1, reported as 0.
    int n = p ? walkUsers(p->pcProfDir, [](int, const char *) { return false; }) : 0;
    if (n < 0)
        n = 0;
    ZIZ_LOGD("ProfGetUserSize %d.", n);
    return n;
}

const char *Ziz_ProfGetUser(int iIndex)
{
    ST_ZIZ_PROF_ENV *p = readyProf();
    if (!p || iIndex < 0)
        return "";
    char *found = nullptr;
    // For index 1 the callback passes over profile 0, copies the name of profile 1 and stops. An
    // index past the last profile leaves found null and gives an empty string.
    const int n = walkUsers(p->pcProfDir, [&](int i, const char *name) {
        if (i != iIndex)
            return false;
        found = Zos_SysStrAlloc(name);
        return true;
    });
    if (n < 0) {
        ZIZ_LOGE("ProfGetUser cann't read dir<%s>.", p->pcProfDir);
        return "";
    }
    if (!found)
        return "";
    ZIZ_LOGD("ProfGetUser <%s>.", found);
    Ziz_GabAddSysStr(found);
    return found;
}

int Ziz_ProfExistUser(const char *pcUser)
{
    ST_ZIZ_PROF_ENV *p = readyProf();
    if (!p || !Ziz_ProfIsValidUser(pcUser))
        return 0;
    const std::string dir = std::string(p->pcProfDir) + "/" + pcUser;
    // The type comes from the folder listing, so a link to a profile folder does not count as a
    // user.
    const int r = entryType(p->pcProfDir, pcUser) == ZFILE_TYPE_DIR ? holdsProfile(dir) : -1;
    if (r < 0) {
        ZIZ_LOGD("ProfExistUser cann't read <%s>.", dir.c_str());
        return 0;
    }
    if (r == 1) {
        ZIZ_LOGD("ProfExistUser <%s>.", dir.c_str());
        return 1;
    }
    ZIZ_LOGD("ProfExistUser not exist <%s>.", dir.c_str());
    return 0;
}

// Makes the folder but neither selects the user nor writes a provision file; until one is saved,
// Ziz_ProfExistUser returns 0 and the user walk skips the folder.
int Ziz_ProfCreateUser(const char *pcUser)
{
    ST_ZIZ_PROF_ENV *p = readyProf();
    if (!p)
        return 1;
    if (!Ziz_ProfIsValidUser(pcUser)) {
        ZIZ_LOGE("ProfCreate invalid user name, length %u.", pcUser ? unsigned(strlen(pcUser)) : 0u);
        return 1;
    }
    const std::string dir = std::string(p->pcProfDir) + "/" + pcUser;
    // The order matters: the user's folder needs its parent, and a link must be refused before
    // makeDir, which accepts a folder that already exists.
    if (!makeDir(p->pcProfDir) || entryType(p->pcProfDir, pcUser) == ZFILE_TYPE_LNK || !makeDir(dir.c_str())) {
        ZIZ_LOGE("ProfCreate create dir<%s>.", dir.c_str());
        return 1;
    }
    // The new profile starts without file: one left behind would be taken for it.
    const std::string file = dir + "/" ZIZ_PROF_FILE;
    if (Zfile_IsExistFile(file.c_str()))
        Zfile_Remove(file.c_str());
    ZIZ_LOGI("ProfCreate create provision(%s) ok", file.c_str());
    return 0;
}

int Ziz_ProfDeleteUser(const char *pcUser)
{
    ST_ZIZ_PROF_ENV *p = readyProf();
    if (!p)
        return 1;
    if (!Ziz_ProfIsValidUser(pcUser)) {
        ZIZ_LOGE("ProfDelete invalid user name, length %u.", pcUser ? unsigned(strlen(pcUser)) : 0u);
        return 1;
    }
    // Without a profiles folder there is nothing to delete, which is success.
    if (!Zfile_IsExistDir(p->pcProfDir))
        return 0;
    const std::string dir = std::string(p->pcProfDir) + "/" + pcUser;
    const int type = entryType(p->pcProfDir, pcUser);
    // A link in the profiles folder goes itself; what it points to stays.
    if (type == ZFILE_TYPE_DIR)
        Zfile_DirRemoveX(dir.c_str());
    else if (type >= 0)
        Zfile_Remove(dir.c_str());
    ZIZ_LOGI("ProfCreate delete profile<%s> ok", dir.c_str());
    return 0;
}

int Ziz_ProfSelectUser(const char *pcUser)
{
    ST_ZIZ_PROF_ENV *p = readyProf();
    if (!p) {
        // Profile files off: the store runs on its birth values in memory only.
        return Ziz_ProfLocate() ? int(Msp_Load(nullptr)) : 1;
    }
    // A null or empty name selects single-user mode, with the files directly in the profiles
    // folder: for folder "p" the contacts are "p/contact.xml", while user "amy" has
    // "p/amy/contact.xml".
    const bool single = !pcUser || !*pcUser;
    if (!single && !Ziz_ProfIsValidUser(pcUser)) {
        ZIZ_LOGE("ProfSelect invalid user name, length %u.", unsigned(strlen(pcUser)));
        return 1;
    }
    if (!makeDir(p->pcProfDir)) {
        ZIZ_LOGE("ProfSelect create profile(%s).", p->pcProfDir);
        return 1;
    }
    const std::string dir = single ? std::string(p->pcProfDir) : std::string(p->pcProfDir) + "/" + pcUser;
    // Only the folder is required, not a provision file, so a user just created can be selected.
    if (!single && entryType(p->pcProfDir, pcUser) != ZFILE_TYPE_DIR) {
        ZIZ_LOGE("ProfSelect <%s> without profile(%s).", pcUser, dir.c_str());
        return 1;
    }
    // All checks come before this point, so a refused selection leaves the previous user's paths
    // in place.
    clearUserPaths(p);
    setText(&p->pcCurUser, single ? nullptr : pcUser);
    setText(&p->pcUserDir, dir);
    setText(&p->pcClientProvFile, dir + "/clientprov.xml");
    setText(&p->pcProvFile, dir + "/" ZIZ_PROF_FILE);
    setText(&p->pcContactFile, dir + "/contact.xml");
    setText(&p->pcCallLogFile, dir + "/call_logs.xml");
    setText(&p->pcMsgLogFile, dir + "/im_logs.xml");
    setText(&p->pcBackupFmt, dir + "/%d%02d%02d_%02d%02d%02d_%03d.xml");
    if (single)
        ZIZ_LOGI("ProfSelect choice single user ok");
    else
        ZIZ_LOGI("ProfSelect choice <%s> ok", pcUser);
    // The load's result is not passed on; the selection stands whatever it returns.
    Ziz_ProfLoadProvision();
    return 0;
}

int Ziz_ProfLoadProvision(void)
{
    ST_ZIZ_PROF_ENV *p = readyProf();
    if (!p || !p->pcProvFile)
        return 1;
    const uint32_t r = Msp_Load(p->pcProvFile);
    // The backup list is rebuilt even when the load failed; the load's result is what the caller
    // gets.
    loadBackupList(p);
    return int(r);
}

int Ziz_ProfSaveProvision(void)
{
    ST_ZIZ_PROF_ENV *p = readyProf();
    if (!p || !p->pcProvFile)
        return 1;
    char *bytes = nullptr;
    uint32_t len = 0;
    if (Msp_FlushX(p->pcProvFile, &bytes, &len) != 0) {
        ZIZ_LOGE("save provision.");
        return 1;
    }
    // A failed backup does not fail the save, since the provision file is already written. The
    // bytes belong to this method and are freed after the backup has used them.
    fileBackup(p, bytes, len);
    Zos_Free(bytes);
    ZIZ_LOGI("save provision.");
    return 0;
}

int Ziz_ProfSave(void) { return Ziz_ProfSaveProvision(); }

int Ziz_ProfResetProvision(void)
{
    ST_ZIZ_PROF_ENV *p = readyProf();
    if (!p || !p->pcProvFile)
        return 1;
    Msp_Clear();
    ZIZ_LOGI("reset provision.");
    Msp_Apply(MSP_APPLY_NEW_BORN);
    return 0;
}

int Ziz_ProfFileBackup(void)
{
    ST_ZIZ_PROF_ENV *p = readyProf();
    // Without bytes the backup is copied from the provision file on disk, so values changed since
    // the last save are not in it.
    return p ? fileBackup(p, nullptr, 0) : 1;
}

int Ziz_CliCleanTempFiles(void)
{
    ST_ZIZ_PROF_ENV *p = readyProf();
    if (!p || !p->pcTempDir || !Zfile_IsExistDir(p->pcTempDir))
        return 1;
    return int(Zfile_DirRemoveChild(p->pcTempDir));
}

} // extern "C"
