// Connections closed by the owner while the poll thread reads and writes them: a closed socket's
// number is taken at once by the next socket of the process, so a descriptor closed under a
// read in progress would hand another connection's bytes to the wrong one. Every connection
// carries its own byte pattern both ways, and the process gives back every descriptor.
#include "tests/Common/NetI/net_test_util.h"

#include <gtest/gtest.h>

#include <dirent.h>
#include <thread>

using namespace Common;
using namespace nettest;

namespace {

// Byte i of the stream of connection `id`: the id itself first, then bytes mixed from both.
unsigned char patternByte(uint32_t id, size_t i)
{
    if (i < 4) return static_cast<unsigned char>(id >> (8 * i));
    uint32_t v = id * 2654435761u + static_cast<uint32_t>(i) * 40503u;
    return static_cast<unsigned char>(v ^ (v >> 13) ^ (v >> 24));
}

bool matchesPattern(uint32_t id, size_t offset, const char* data, size_t n)
{
    for (size_t k = 0; k < n; ++k)
        if (static_cast<unsigned char>(data[k]) != patternByte(id, offset + k)) return false;
    return true;
}

int openDescriptors()
{
    int n = 0;
    DIR* d = opendir("/proc/self/fd");
    if (!d) return -1;
    while (dirent* e = readdir(d))
        if (e->d_name[0] != '.') ++n;
    closedir(d);
    return n;
}

// One raw client: sends its pattern in pieces, reads each piece back (the driver echoes) and
// checks it, until the driver closes the connection. Returns false on a foreign byte.
bool runClient(int port, uint32_t id, std::string& fault)
{
    int fd = rawSocket(SOCK_STREAM, "127.0.0.1", port, true);
    if (fd < 0) {
        fault = "connect failed";
        return false;
    }
    size_t sent = 0, echoed = 0;
    bool ok = true;
    for (int round = 0; round < 4000 && ok; ++round) {
        char piece[700];
        size_t n = 200 + (id * 7 + static_cast<uint32_t>(round) * 13) % 500;
        for (size_t k = 0; k < n; ++k) piece[k] = static_cast<char>(patternByte(id, sent + k));
        if (send(fd, piece, n, MSG_NOSIGNAL) != static_cast<ssize_t>(n)) break;
        sent += n;
        bool closed = false;
        while (echoed < sent) {
            pollfd p{fd, POLLIN, 0};
            if (poll(&p, 1, 10000) <= 0) {
                fault = "echo timed out on connection " + std::to_string(id);
                ok = false;
                break;
            }
            char buf[4096];
            ssize_t r = recv(fd, buf, sizeof(buf), 0);
            if (r <= 0) {
                closed = true;
                break;
            }
            if (echoed + static_cast<size_t>(r) > sent || !matchesPattern(id, echoed, buf, static_cast<size_t>(r))) {
                fault = "foreign bytes echoed on connection " + std::to_string(id);
                ok = false;
                break;
            }
            echoed += static_cast<size_t>(r);
        }
        if (closed) break;
    }
    close(fd);
    return ok;
}

} // namespace

TEST(NetCloseRace, ClosedDescriptorsNeverCarryAnotherConnectionsBytes)
{
    Handle<NetDriverI> driver = NetDriver::create(10000, 1).dynamicCast<NetDriverI>();
    ASSERT_TRUE(driver);
    Handle<Recorder> owner = new Recorder;
    owner->childEcho = true;
    Handle<NetSender> l = driver->listen("tcp", "127.0.0.1", 0, owner.get(), false);
    ASSERT_TRUE(l);
    int port = localPort(l);
    ASSERT_TRUE(waitFor([&] { return owner->ready.load() == 1; }));
    const int before = openDescriptors();

    constexpr int kClients = 4, kConnsEach = 40;
    std::atomic<int> running{kClients};
    std::vector<std::string> faults(kClients);
    std::vector<std::thread> clients;
    for (int c = 0; c < kClients; ++c) {
        clients.emplace_back([&, c] {
            for (int k = 0; k < kConnsEach && faults[static_cast<size_t>(c)].empty(); ++k)
                runClient(port, static_cast<uint32_t>(0x1000 * (c + 1) + k), faults[static_cast<size_t>(c)]);
            running--;
        });
    }

    // The owner's side closes each connection once it has taken a few kilobytes, while the poll
    // thread is still reading and echoing on it.
    std::vector<Handle<Recorder>> open, done;
    size_t seen = 0;
    auto closeLoaded = [&](bool all) {
        std::vector<Handle<Recorder>> kids = owner->takeChildren();
        for (; seen < kids.size(); ++seen) open.push_back(kids[seen]);
        for (size_t i = 0; i < open.size();) {
            Handle<Recorder> kid = open[i];
            long long threshold = 1024 + static_cast<long long>(reinterpret_cast<uintptr_t>(kid.get()) / 64 % 12288);
            if (!all && kid->byteCount() < threshold) {
                ++i;
                continue;
            }
            kid->sender->close();
            done.push_back(kid);
            open.erase(open.begin() + static_cast<std::ptrdiff_t>(i));
        }
    };
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (running.load() > 0 && std::chrono::steady_clock::now() < deadline) {
        closeLoaded(false);
        std::this_thread::yield();
    }
    for (auto& t : clients) t.join();
    closeLoaded(true);

    for (const std::string& f : faults) EXPECT_EQ(f, "");
    EXPECT_GE(done.size(), static_cast<size_t>(kClients * kConnsEach));
    // What the owner's side took from each connection is a prefix of that connection's pattern.
    for (auto& kid : done) {
        std::string got;
        for (auto& p : kid->takePackets()) got += p;
        if (got.size() < 4) continue;
        uint32_t id = static_cast<unsigned char>(got[0]) | static_cast<unsigned char>(got[1]) << 8 |
                      static_cast<unsigned char>(got[2]) << 16 | static_cast<uint32_t>(static_cast<unsigned char>(got[3])) << 24;
        EXPECT_TRUE(matchesPattern(id, 0, got.data(), got.size())) << "connection " << id;
    }
    done.clear();
    EXPECT_TRUE(waitFor([&] { return openDescriptors() <= before; }, 10000))
        << openDescriptors() << " descriptors open, " << before << " before";
    driver->shutdown();
}
