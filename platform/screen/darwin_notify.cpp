/*
 * Delivers named notifications between processes through Unix datagram sockets in one shared
 * folder. A centre binds its own ".sock" file there with its first observer and removes it with
 * the last. post() sends the name to each such file, the poster's own included, so observers in
 * the same process hear it too. A receiver thread per open centre matches names to observers and
 * hands the calls to the main queue. The state is shared separately from the centre, so a call
 * still queued after the centre is gone finds nothing to do.
 */
#include "platform/screen/darwin_notify.h"

#include "platform/mainqueue/main_queue.h"

#include <dirent.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

namespace wexo::platform {

namespace {
constexpr size_t kMaxName = 200;
// Sent by closeLocked() to end its own receiver; post() refuses it as a name.
const char kQuit[] = "\x01quit";

bool fillAddr(sockaddr_un &a, const std::string &path)
{
    memset(&a, 0, sizeof a);
    a.sun_family = AF_UNIX;
    // The path and its terminating NUL must both fit in sun_path.
    if (path.size() >= sizeof a.sun_path)
        return false;
    memcpy(a.sun_path, path.c_str(), path.size() + 1);
    return true;
}
} // namespace

struct DarwinNotifyCenter::State {
    std::string dir;
    std::mutex mu;
    std::map<uint64_t, std::pair<std::string, std::shared_ptr<Observer>>> observers;
    uint64_t nextId = 1;
    int fd = -1;
    std::string path;
    std::thread thread;

    void receive(int sock, std::weak_ptr<State> self)
    {
        // One byte more than the longest name: a datagram that is too long fills 201 bytes and is
        // rejected below, instead of passing as a shortened name.
        char buf[kMaxName + 1];
        for (;;) {
            ssize_t n = recv(sock, buf, sizeof buf, 0);
            if (n < 0 && errno == EINTR)
                continue;
            if (n < 0)
                return;
            std::string name(buf, size_t(n));
            if (name == kQuit)
                return;
            if (name.empty() || name.size() > kMaxName)
                continue;
            std::vector<std::pair<uint64_t, std::shared_ptr<Observer>>> due;
            {
                std::lock_guard<std::mutex> l(mu);
                for (auto &[id, o] : observers)
                    if (o.first == name)
                        due.emplace_back(id, o.second);
            }
            for (auto &[id, fn] : due)
                MainQueue::instance().post([self, id = id, fn = fn, name] {
                    auto st = self.lock();
                    if (!st)
                        return;
                    bool still;
                    {
                        std::lock_guard<std::mutex> l(st->mu);
                        // An observer may have been removed while this call waited in the main
                        // queue, so its id is looked up again.
                        still = st->observers.count(id) != 0;
                    }
                    // Called without mu, so the observer may add or remove observers, itself
                    // included; fn keeps the function alive meanwhile.
                    if (still)
                        (*fn)(name);
                });
        }
    }

    // Called with mu held.
    bool openLocked(const std::shared_ptr<State> &self)
    {
        if (fd >= 0)
            return true;
        const std::string nd = dir + "/notify";
        if (mkdir(nd.c_str(), 0700) != 0 && errno != EEXIST)
            return false;
        static std::atomic<unsigned> counter{0};
        // The process id and a counter keep the names of live centres apart, such as "1234-0.sock"
        // and "1234-1.sock".
        path = nd + "/" + std::to_string(getpid()) + "-" + std::to_string(counter++) + ".sock";
        sockaddr_un a;
        if (!fillAddr(a, path))
            return false;
        int s = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        if (s < 0)
            return false;
        // A file left by an earlier process with the same id would make bind() fail.
        unlink(path.c_str());
        if (bind(s, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0) {
            close(s);
            return false;
        }
        chmod(path.c_str(), 0600);
        fd = s;
        // The thread gets only a weak reference, so it does not keep the state alive. Using this
        // is sound because closeLocked() joins the thread before the centre lets go of the state.
        thread = std::thread([this, s, w = std::weak_ptr<State>(self)] { receive(s, w); });
        return true;
    }

    // Called with mu held; joins the receiver.
    void closeLocked(std::unique_lock<std::mutex> &l)
    {
        if (fd < 0)
            return;
        int s = fd;
        std::string p = path;
        // The fields are taken over before unlocking, so a concurrent addObserver() opens a fresh
        // socket and a second close returns at once.
        fd = -1;
        std::thread t = std::move(thread);
        // The receiver may need mu to finish a datagram, so joining with it held could deadlock.
        l.unlock();
        sockaddr_un a;
        if (fillAddr(a, p))
            sendto(s, kQuit, sizeof kQuit - 1, 0, reinterpret_cast<sockaddr *>(&a), sizeof a);
        if (t.joinable())
            t.join();
        // Closed only after the join, so the receiver never waits on a descriptor number that has
        // been reused.
        close(s);
        unlink(p.c_str());
        l.lock();
    }
};

namespace {
std::mutex g_centresMu;
std::map<std::string, std::weak_ptr<DarwinNotifyCenter>> &centres()
{
    static auto *m = new std::map<std::string, std::weak_ptr<DarwinNotifyCenter>>();
    return *m;
}
} // namespace

std::shared_ptr<DarwinNotifyCenter> DarwinNotifyCenter::forDir(const std::string &dir)
{
    // Callers with the same dir string share one centre while somebody holds it; the weak entry
    // lets it end with its last user.
    std::lock_guard<std::mutex> l(g_centresMu);
    auto &w = centres()[dir];
    if (auto c = w.lock())
        return c;
    std::shared_ptr<DarwinNotifyCenter> c(new DarwinNotifyCenter(dir));
    w = c;
    return c;
}

DarwinNotifyCenter::DarwinNotifyCenter(const std::string &dir) : s_(std::make_shared<State>())
{
    s_->dir = dir;
}

DarwinNotifyCenter::~DarwinNotifyCenter()
{
    std::unique_lock<std::mutex> l(s_->mu);
    // Cleared first, so calls already queued on the main queue find their ids gone.
    s_->observers.clear();
    s_->closeLocked(l);
}

uint64_t DarwinNotifyCenter::addObserver(const std::string &name, Observer fn)
{
    if (name.empty() || name.size() > kMaxName || !fn)
        return 0;
    std::lock_guard<std::mutex> l(s_->mu);
    // Opened before the observer is stored, so a failure leaves nothing registered. Ids start at
    // 1, which leaves 0 to mean failure.
    if (!s_->openLocked(s_))
        return 0;
    uint64_t id = s_->nextId++;
    s_->observers[id] = {name, std::make_shared<Observer>(std::move(fn))};
    return id;
}

void DarwinNotifyCenter::removeObserver(uint64_t id)
{
    std::unique_lock<std::mutex> l(s_->mu);
    s_->observers.erase(id);
    if (s_->observers.empty())
        s_->closeLocked(l);
}

bool DarwinNotifyCenter::post(const std::string &name)
{
    if (name.empty() || name.size() > kMaxName || name == kQuit)
        return false;
    const std::string nd = s_->dir + "/notify";
    DIR *d = opendir(nd.c_str());
    if (!d)
        return !s_->dir.empty(); // nobody has observed yet
    int s = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (s < 0) {
        closedir(d);
        return false;
    }
    while (dirent *e = readdir(d)) {
        size_t len = strlen(e->d_name);
        if (len < 6 || strcmp(e->d_name + len - 5, ".sock") != 0)
            continue;
        std::string p = nd + "/" + e->d_name;
        sockaddr_un a;
        if (!fillAddr(a, p))
            continue;
        // ECONNREFUSED means that the file exists but no socket is bound to it. Other send errors
        // are ignored, so a true result does not promise delivery.
        if (sendto(s, name.data(), name.size(), 0, reinterpret_cast<sockaddr *>(&a), sizeof a) < 0 &&
            errno == ECONNREFUSED)
            unlink(p.c_str()); // its process is gone
    }
    close(s);
    closedir(d);
    return true;
}

} // namespace wexo::platform
