/*
 * Works out the data folder afresh on each call, from the path set or else the environment, so a
 * changed variable shows at the next call. One mutex guards both strings. Only Pdata_MakeSubDir
 * creates folders, after it has released the lock.
 */
#include "platform/datadir/data_dir.h"

#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>

#include <mutex>
#include <string>

namespace {

std::mutex g_dataDirMu;
std::string g_set;     // the folder set by the application, "" for the default
std::string g_current; // what Pdata_GetDir last handed out

std::string defaultDir()
{
    const char *e = getenv("WEXO_DATA_DIR");
    if (e && *e)
        return e;
    e = getenv("XDG_DATA_HOME");
    if (e && *e)
        return std::string(e) + "/wexo";
    e = getenv("HOME");
    if (e && *e)
        return std::string(e) + "/.local/share/wexo";
    return ".wexo";
}

// mkdir -p with mode 0700 for every folder it makes; existing ones are kept.
bool makeDirs(const std::string &path)
{
    if (path.empty())
        return false;
    // Cuts at each slash and at the end: "/a/b" makes "/a", then "/a/b". Starting at 1 skips the
    // empty prefix before a leading slash.
    for (size_t i = 1; i <= path.size(); ++i) {
        if (i != path.size() && path[i] != '/')
            continue;
        std::string part = path.substr(0, i);
        if (mkdir(part.c_str(), 0700) != 0 && errno != EEXIST)
            return false;
    }
    // EEXIST also comes back for a plain file, so the full path must still prove to be a
    // directory.
    struct stat st;
    return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

} // namespace

extern "C" {

int Pdata_SetDir(const char *pcDir)
{
    if (pcDir && strlen(pcDir) > 1023)
        return 1;
    std::lock_guard<std::mutex> l(g_dataDirMu);
    g_set = pcDir ? pcDir : "";
    return 0;
}

const char *Pdata_GetDir(void)
{
    std::lock_guard<std::mutex> l(g_dataDirMu);
    g_current = g_set.empty() ? defaultDir() : g_set;
    return g_current.c_str();
}

int Pdata_MakeSubDir(const char *pcSub, char *pcOut, unsigned iSize)
{
    std::string dir;
    {
        std::lock_guard<std::mutex> l(g_dataDirMu);
        dir = g_set.empty() ? defaultDir() : g_set;
    }
    if (pcSub && *pcSub)
        dir += std::string("/") + pcSub;
    // The size test, terminator included, runs before makeDirs, so a path that does not fit
    // creates no folders.
    if (!pcOut || dir.size() + 1 > iSize || !makeDirs(dir))
        return 1;
    memcpy(pcOut, dir.c_str(), dir.size() + 1);
    return 0;
}

} // extern "C"
