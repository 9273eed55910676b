// Item files: a header line, then "name=value" lines whose values escape
// '%', control bytes and bytes above 0x7E as %XX. The file name is the hex
// of the account, so one account has one file whatever its content.
#include "platform/keychain/keychain.h"

#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <map>
#include <string>

#include "platform/clock/wall_clock.h"
#include "platform/datadir/data_dir.h"

namespace {

constexpr const char *kHeader = "wexo-keychain-item 1";
// Seconds from 1970-01-01 to 2001-01-01 (UTC).
constexpr int64_t kEpoch2001 = 978307200;
constexpr size_t kMaxFile = 64 * 1024;

bool validText(const char *s, size_t size, bool allowEmpty)
{
    if (!s)
        return false;
    size_t n = strnlen(s, size);
    return n < size && (allowEmpty || n > 0);
}

std::string escape(const char *s)
{
    static const char hex[] = "0123456789ABCDEF";
    std::string out;
    for (const unsigned char *p = reinterpret_cast<const unsigned char *>(s); *p; ++p) {
        if (*p == '%' || *p < 0x20 || *p > 0x7E) {
            out += '%';
            out += hex[*p >> 4];
            out += hex[*p & 15];
        } else {
            out += static_cast<char>(*p);
        }
    }
    return out;
}

int hexVal(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

bool unescape(const std::string &in, std::string &out)
{
    out.clear();
    for (size_t i = 0; i < in.size(); ++i) {
        if (in[i] != '%') {
            out += in[i];
            continue;
        }
        if (i + 2 >= in.size())
            return false;
        int hi = hexVal(in[i + 1]), lo = hexVal(in[i + 2]);
        if (hi < 0 || lo < 0 || (hi == 0 && lo == 0))
            return false;
        out += static_cast<char>(hi * 16 + lo);
        i += 2;
    }
    return true;
}

bool copyText(const std::string &v, char *dst, size_t size)
{
    if (v.size() >= size || v.find('\0') != std::string::npos)
        return false;
    memcpy(dst, v.c_str(), v.size() + 1);
    return true;
}

bool parseInt(const std::string &v, int64_t &out)
{
    if (v.empty() || v.size() > 20)
        return false;
    size_t i = v[0] == '-' ? 1 : 0;
    if (i == v.size())
        return false;
    int64_t r = 0;
    for (; i < v.size(); ++i) {
        if (v[i] < '0' || v[i] > '9')
            return false;
        if (r > (INT64_MAX - (v[i] - '0')) / 10)
            return false;
        r = r * 10 + (v[i] - '0');
    }
    out = v[0] == '-' ? -r : r;
    return true;
}

// The keychain folder, made on first need; tightened to owner-only rights.
bool folder(std::string &dir)
{
    char buf[1100];
    if (Pdata_MakeSubDir("keychain", buf, sizeof buf) != 0)
        return false;
    struct stat st;
    if (stat(buf, &st) != 0)
        return false;
    if ((st.st_mode & 077) != 0 && st.st_uid == geteuid() && chmod(buf, 0700) != 0)
        return false;
    dir = buf;
    return true;
}

std::string itemPath(const std::string &dir, const char *account)
{
    static const char hex[] = "0123456789abcdef";
    std::string name = dir + "/gp-";
    for (const unsigned char *p = reinterpret_cast<const unsigned char *>(account); *p; ++p) {
        name += hex[*p >> 4];
        name += hex[*p & 15];
    }
    return name + ".item";
}

std::string serialise(const ST_PKEYCHAIN_ITEM &it)
{
    std::string s = kHeader;
    s += "\nlabel=" + escape(it.acLabel);
    s += "\naccount=" + escape(it.acAccount);
    s += "\ndescription=" + escape(it.acDescription);
    s += "\naccessible=" + std::to_string(it.iAccessible);
    s += "\ninvisible=" + std::to_string(it.bInvisible ? 1 : 0);
    s += "\ncreated=" + std::to_string(it.llCreated);
    s += "\nmodified=" + std::to_string(it.llModified);
    s += "\n";
    return s;
}

// 0 read, PKEYCHAIN_NOT_FOUND no file, PKEYCHAIN_DAMAGED anything else wrong.
int readItem(const std::string &path, const char *account, ST_PKEYCHAIN_ITEM &it)
{
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0)
        return errno == ENOENT ? PKEYCHAIN_NOT_FOUND : PKEYCHAIN_DAMAGED;
    std::string data;
    char buf[4096];
    for (;;) {
        ssize_t n = read(fd, buf, sizeof buf);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        data.append(buf, static_cast<size_t>(n));
        if (data.size() > kMaxFile)
            break;
    }
    close(fd);
    if (data.size() > kMaxFile)
        return PKEYCHAIN_DAMAGED;

    std::map<std::string, std::string> kv;
    size_t pos = 0;
    bool first = true;
    while (pos < data.size()) {
        size_t eol = data.find('\n', pos);
        if (eol == std::string::npos)
            return PKEYCHAIN_DAMAGED; // cut short
        std::string line = data.substr(pos, eol - pos);
        pos = eol + 1;
        if (first) {
            if (line != kHeader)
                return PKEYCHAIN_DAMAGED;
            first = false;
            continue;
        }
        size_t eq = line.find('=');
        if (eq == std::string::npos || kv.count(line.substr(0, eq)))
            return PKEYCHAIN_DAMAGED;
        std::string v;
        if (!unescape(line.substr(eq + 1), v))
            return PKEYCHAIN_DAMAGED;
        kv[line.substr(0, eq)] = v;
    }
    static const char *const keys[] = {"label", "account", "description", "accessible",
                                       "invisible", "created", "modified"};
    if (first || kv.size() != sizeof keys / sizeof keys[0])
        return PKEYCHAIN_DAMAGED;
    for (const char *k : keys)
        if (!kv.count(k))
            return PKEYCHAIN_DAMAGED;

    memset(&it, 0, sizeof it);
    int64_t acc, inv;
    if (!copyText(kv["label"], it.acLabel, sizeof it.acLabel) ||
        !copyText(kv["account"], it.acAccount, sizeof it.acAccount) ||
        !copyText(kv["description"], it.acDescription, sizeof it.acDescription) ||
        !parseInt(kv["accessible"], acc) || acc < 0 || acc > 1 ||
        !parseInt(kv["invisible"], inv) || inv < 0 || inv > 1 ||
        !parseInt(kv["created"], it.llCreated) || !parseInt(kv["modified"], it.llModified) ||
        strcmp(it.acAccount, account) != 0)
        return PKEYCHAIN_DAMAGED;
    it.iAccessible = static_cast<uint32_t>(acc);
    it.bInvisible = static_cast<uint32_t>(inv);
    return PKEYCHAIN_OK;
}

// Writes the item to a fresh temporary file beside its place; "" on failure.
std::string writeTemp(const std::string &dir, const ST_PKEYCHAIN_ITEM &it)
{
    static std::atomic<unsigned> seq{0};
    std::string data = serialise(it);
    std::string tmp = dir + "/.tmp-" + std::to_string(getpid()) + "-" +
                      std::to_string(seq.fetch_add(1)) + "-" + std::to_string(time(nullptr));
    int fd = open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0)
        return "";
    size_t off = 0;
    bool ok = true;
    while (off < data.size()) {
        ssize_t n = write(fd, data.data() + off, data.size() - off);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            ok = false;
            break;
        }
        off += static_cast<size_t>(n);
    }
    if (ok && fsync(fd) != 0)
        ok = false;
    if (close(fd) != 0)
        ok = false;
    if (!ok) {
        unlink(tmp.c_str());
        return "";
    }
    return tmp;
}

// Checks a query's texts and opens the folder.
int openQuery(const char *label, const char *account, std::string &dir)
{
    if (!validText(account, PKEYCHAIN_ACCOUNT_SIZE, false) ||
        (label && !validText(label, PKEYCHAIN_LABEL_SIZE, true)))
        return PKEYCHAIN_PARAM;
    return folder(dir) ? PKEYCHAIN_OK : PKEYCHAIN_IO;
}

bool labelMatches(const char *label, const ST_PKEYCHAIN_ITEM &it)
{
    return !label || strcmp(label, it.acLabel) == 0;
}

} // namespace

extern "C" {

int64_t Pkeychain_Now(void)
{
    return wexo::platform::wallNowUs() - kEpoch2001 * 1000000;
}

int Pkeychain_Add(const ST_PKEYCHAIN_ITEM *pstItem, ST_PKEYCHAIN_ITEM *pstOut)
{
    if (!pstItem || !validText(pstItem->acLabel, sizeof pstItem->acLabel, true) ||
        !validText(pstItem->acAccount, sizeof pstItem->acAccount, false) ||
        !validText(pstItem->acDescription, sizeof pstItem->acDescription, true) ||
        pstItem->iAccessible > PKEYCHAIN_ACCESSIBLE_ALWAYS_THIS_DEVICE_ONLY)
        return PKEYCHAIN_PARAM;
    std::string dir;
    if (!folder(dir))
        return PKEYCHAIN_IO;
    ST_PKEYCHAIN_ITEM it = *pstItem;
    it.bInvisible = it.bInvisible ? 1 : 0;
    it.llCreated = it.llModified = Pkeychain_Now();
    std::string tmp = writeTemp(dir, it);
    if (tmp.empty())
        return PKEYCHAIN_IO;
    // link() publishes the file only when no item of that account exists.
    std::string path = itemPath(dir, it.acAccount);
    int rc = link(tmp.c_str(), path.c_str());
    int err = errno;
    unlink(tmp.c_str());
    if (rc != 0)
        return err == EEXIST ? PKEYCHAIN_DUPLICATE : PKEYCHAIN_IO;
    if (pstOut)
        *pstOut = it;
    return PKEYCHAIN_OK;
}

int Pkeychain_Find(const char *pcLabel, const char *pcAccount, ST_PKEYCHAIN_ITEM *pstOut)
{
    std::string dir;
    if (int rc = openQuery(pcLabel, pcAccount, dir))
        return rc;
    ST_PKEYCHAIN_ITEM it;
    int rc = readItem(itemPath(dir, pcAccount), pcAccount, it);
    if (rc != PKEYCHAIN_OK)
        return rc;
    if (!labelMatches(pcLabel, it))
        return PKEYCHAIN_NOT_FOUND;
    if (pstOut)
        *pstOut = it;
    return PKEYCHAIN_OK;
}

int Pkeychain_Update(const char *pcLabel, const char *pcAccount, const char *pcDescription)
{
    if (!validText(pcDescription, PKEYCHAIN_DESC_SIZE, true))
        return PKEYCHAIN_PARAM;
    ST_PKEYCHAIN_ITEM it;
    int rc = Pkeychain_Find(pcLabel, pcAccount, &it);
    if (rc != PKEYCHAIN_OK)
        return rc;
    std::string dir;
    if (!folder(dir))
        return PKEYCHAIN_IO;
    memcpy(it.acDescription, pcDescription, strlen(pcDescription) + 1);
    it.llModified = Pkeychain_Now();
    if (it.llModified <= it.llCreated)
        it.llModified = it.llCreated + 1; // a changed item never looks untouched
    std::string tmp = writeTemp(dir, it);
    if (tmp.empty())
        return PKEYCHAIN_IO;
    if (rename(tmp.c_str(), itemPath(dir, pcAccount).c_str()) != 0) {
        unlink(tmp.c_str());
        return PKEYCHAIN_IO;
    }
    return PKEYCHAIN_OK;
}

int Pkeychain_Delete(const char *pcLabel, const char *pcAccount)
{
    std::string dir;
    if (int rc = openQuery(pcLabel, pcAccount, dir))
        return rc;
    std::string path = itemPath(dir, pcAccount);
    if (pcLabel) {
        ST_PKEYCHAIN_ITEM it;
        int rc = readItem(path, pcAccount, it);
        if (rc == PKEYCHAIN_NOT_FOUND)
            return rc;
        if (rc == PKEYCHAIN_OK && !labelMatches(pcLabel, it))
            return PKEYCHAIN_NOT_FOUND;
    }
    if (unlink(path.c_str()) != 0)
        return errno == ENOENT ? PKEYCHAIN_NOT_FOUND : PKEYCHAIN_IO;
    return PKEYCHAIN_OK;
}

} // extern "C"
