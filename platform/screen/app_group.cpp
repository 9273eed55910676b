/*
 * Keeps small settings as "key=value" lines in one text file per group. The constructor settles
 * the group's folder once; if it rejects the group, dir_ stays empty and later calls fail early.
 * Each change goes through update(), which loads the whole file into a map, edits one entry and
 * writes the map back under one exclusive lock. Reads take the shared lock and load the file
 * afresh, so a change by another process shows at the next read.
 */
#include "platform/screen/app_group.h"

#include "platform/datadir/data_dir.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <map>

namespace wexo::platform {

namespace {

constexpr size_t kMaxKey = 64, kMaxValue = 1024, kMaxFile = 64 * 1024;

// Refusing '=' and line breaks in keys is what lets readAll() split a line at its first '='.
bool goodKey(const std::string &k)
{
    if (k.empty() || k.size() > kMaxKey)
        return false;
    for (unsigned char c : k)
        if (!isalnum(c) && c != '_')
            return false;
    return true;
}

bool goodGroup(const std::string &g)
{
    // With '/' refused below and a leading dot here, an id such as ".." cannot step out of the
    // appgroups folder.
    if (g.empty() || g.size() > 200 || g[0] == '.')
        return false;
    for (unsigned char c : g)
        if (!isalnum(c) && c != '.' && c != '-' && c != '_')
            return false;
    return true;
}

// Holds an flock on the folder's lock file for its lifetime.
class GroupLock {
public:
    GroupLock(const std::string &dir, int op)
    {
        // The lock needs a file of its own: update() replaces "defaults" by rename, and a lock on
        // the replaced file would not exclude those who open the new one.
        fd_ = open((dir + "/lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
        if (fd_ >= 0 && flock(fd_, op) != 0) {
            close(fd_);
            fd_ = -1;
        }
    }
    ~GroupLock()
    {
        if (fd_ >= 0)
            close(fd_); // releases the lock
    }
    bool held() const { return fd_ >= 0; }

private:
    int fd_ = -1;
};

std::map<std::string, std::string> readAll(const std::string &dir)
{
    std::map<std::string, std::string> out;
    FILE *f = fopen((dir + "/defaults").c_str(), "rb");
    if (!f)
        return out;
    std::string text(kMaxFile, '\0');
    text.resize(fread(text.data(), 1, text.size(), f));
    fclose(f);
    size_t pos = 0;
    while (pos < text.size()) {
        size_t nl = text.find('\n', pos);
        if (nl == std::string::npos)
            break; // a line without its end was not written by us
        std::string line = text.substr(pos, nl - pos);
        pos = nl + 1;
        size_t eq = line.find('=');
        if (eq == std::string::npos)
            continue;
        // Only the first '=' separates, so "a=b=c" gives key "a" and value "b=c".
        std::string k = line.substr(0, eq), v = line.substr(eq + 1);
        if (goodKey(k) && v.size() <= kMaxValue)
            out[k] = v;
    }
    return out;
}

} // namespace

AppGroupDefaults::AppGroupDefaults(const std::string &groupId)
{
    if (!goodGroup(groupId))
        return;
    char path[1200];
    if (Pdata_MakeSubDir("appgroups", path, sizeof path) != 0)
        return;
    std::string dir = std::string(path) + "/" + groupId;
    if (mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST)
        return;
    struct stat st;
    if (stat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != geteuid())
        return;
    if ((st.st_mode & 077) != 0 && chmod(dir.c_str(), 0700) != 0)
        return;
    dir_ = dir;
}

bool AppGroupDefaults::update(const std::string &key, const std::string *value)
{
    if (!valid() || !goodKey(key))
        return false;
    if (value && (value->size() > kMaxValue || value->find_first_of("\r\n") != std::string::npos))
        return false;
    // Held from the load to the rename; otherwise two writers could start from the same map and
    // the later one would drop the other's change.
    GroupLock lock(dir_, LOCK_EX);
    if (!lock.held())
        return false;
    auto all = readAll(dir_);
    if (value)
        all[key] = *value;
    else
        all.erase(key);
    std::string text;
    for (auto &[k, v] : all)
        text += k + "=" + v + "\n";
    // readAll() loads no more than this, so a larger file would lose its tail at the next change.
    if (text.size() > kMaxFile)
        return false;
    const std::string tmp = dir_ + "/defaults.tmp";
    int fd = open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0)
        return false;
    // A short write counts as a failure; the rename is then skipped and "defaults" keeps its old
    // content.
    bool ok = write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
    ok = close(fd) == 0 && ok;
    return ok && rename(tmp.c_str(), (dir_ + "/defaults").c_str()) == 0;
}

bool AppGroupDefaults::setInteger(const std::string &key, int64_t value)
{
    std::string v = std::to_string(value);
    return update(key, &v);
}

bool AppGroupDefaults::setString(const std::string &key, const std::string &value)
{
    return update(key, &value);
}

bool AppGroupDefaults::remove(const std::string &key)
{
    return update(key, nullptr);
}

std::optional<std::string> AppGroupDefaults::stringForKey(const std::string &key) const
{
    if (!valid() || !goodKey(key))
        return std::nullopt;
    GroupLock lock(dir_, LOCK_SH);
    if (!lock.held())
        return std::nullopt;
    auto all = readAll(dir_);
    auto it = all.find(key);
    if (it == all.end())
        return std::nullopt;
    return it->second;
}

int64_t AppGroupDefaults::integerForKey(const std::string &key) const
{
    auto v = stringForKey(key);
    if (!v || v->empty())
        return 0;
    char *end = nullptr;
    // strtoll sets errno on overflow but does not clear it on success. "42" gives 42, while "42x"
    // stops at the 'x' and gives 0, as does a number out of range.
    errno = 0;
    long long n = strtoll(v->c_str(), &end, 10);
    return (errno == 0 && end && *end == '\0') ? n : 0;
}

} // namespace wexo::platform
