// Sends a file between two media sessions through the media servers of a local cloud service
// (`wexo-cloud serve --media 127.R.S` prints the Endpoint object id as "endpoint"), then prints
// both sessions' statistics.
//   wexo-media-session --service ENDPOINT_OID --file F [--out COPY] [--offset N] [--seconds S]
// Exit status 0 when the copy is complete and equal, 1 otherwise.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <mutex>
#include <string>
#include <thread>

#include <unistd.h>

#include "arc/Client/Client/MediaSession.h"
#include "tests/support/cloud/media/session_client.h"

using namespace Common;

namespace {

class Results : public Client::MediaListener {
public:
    // The main thread polls this value: 0 means no answer yet, 1 connected, 2 refused. It is
    // atomic because the callback may arrive on another thread.
    void onConnectResult(bool ok, const StrSet&, const StrStrMap&) override { result = ok ? 1 : 2; }
    std::atomic<int> result{0};
};

// Serves the file by offset on one side and fills the copy on the other.
class FileEnd : public Client::FileListener {
public:
    // Keeps only the pointer, so the string must outlive this object. The receiving end passes
    // null and then has nothing to send.
    explicit FileEnd(const std::string* data) : _data(data) {}
    void onSendData(long long offset, Stream& out) override
    {
        if (!_data || offset < 0 || offset >= static_cast<long long>(_data->size()))
            return;
        // Hands out at most 65536 bytes per call: for a 100000-byte file, offset 0 gives 65536
        // bytes and offset 65536 the remaining 34464. At or past the end nothing is put into the
        // stream.
        const size_t n = std::min<size_t>(65536, _data->size() - static_cast<size_t>(offset));
        out.putTail(_data->data() + offset, static_cast<int>(n));
    }
    void onRecvData(long long offset, Stream& data) override
    {
        int n = 0;
        const unsigned char* p = data.getData(n, 0);
        std::lock_guard<std::mutex> g(mu);
        if (offset < 0 || n <= 0)
            return;
        // Grows the copy to fit the piece wherever it lands, so pieces may come in any order or
        // twice. A gap is filled with zero bytes until its piece arrives.
        if (copy.size() < static_cast<size_t>(offset) + static_cast<size_t>(n))
            copy.resize(static_cast<size_t>(offset) + static_cast<size_t>(n));
        std::memcpy(&copy[static_cast<size_t>(offset)], p, static_cast<size_t>(n));
        // The highest end position seen, not a count of bytes received. It can reach the file size
        // while a gap remains, which is why main() also compares the contents.
        got = std::max(got, offset + n);
    }
    void onConnectionClosed() override {}
    // Guards copy and got, which the callback writes while main() polls them.
    std::mutex mu;
    std::string copy;
    long long got = 0;

private:
    const std::string* _data;
};

int usage(const char* why)
{
    std::fprintf(stderr, "wexo-media-session: %s\nusage: wexo-media-session --service ENDPOINT_OID --file F "
                         "[--out COPY] [--offset N] [--seconds S]\n", why);
    return 2;
}

} // namespace

int main(int argc, char** argv)
{
    std::string service, file, out;
    long long offset = 0;
    int seconds = 60;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--service" && i + 1 < argc)
            service = argv[++i];
        else if (a == "--file" && i + 1 < argc)
            file = argv[++i];
        else if (a == "--out" && i + 1 < argc)
            out = argv[++i];
        else if (a == "--offset" && i + 1 < argc)
            offset = std::atoll(argv[++i]);
        else if (a == "--seconds" && i + 1 < argc)
            seconds = std::atoi(argv[++i]);
        else
            return usage(("unknown argument " + a).c_str());
    }
    if (service.empty() || file.empty())
        return usage("--service and --file are needed");
    std::ifstream in(file, std::ios::binary);
    if (!in)
        return usage("cannot read the file");
    // The extra parentheses around the first argument keep this from being parsed as a function
    // declaration. The string is declared before the sender that points to it, so it is destroyed
    // later.
    const std::string data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (offset < 0 || offset > static_cast<long long>(data.size()))
        return usage("--offset outside the file");

    Handle<cloudtest::SessionClient> ca = new cloudtest::SessionClient("MediaToolA"),
                                     cb = new cloudtest::SessionClient("MediaToolB");
    Handle<Results> ra = new Results, rb = new Results;
    Handle<Client::MediaSession> a = Client::MediaSession::create(ca, ra), b = Client::MediaSession::create(cb, rb);
    ca->startTicker();
    cb->startTicker();
    // One deadline for the whole run: time spent connecting is taken from what is left for the
    // transfer.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    auto waitUntil = [&](auto done) {
        while (!done()) {
            if (std::chrono::steady_clock::now() > deadline)
                return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return true;
    };
    // One pairing argument per run: a session of an earlier run may still be in the service.
    const std::string pairArg = "wexo-media-session-" + std::to_string(getpid()) + "-" +
                                std::to_string(std::chrono::steady_clock::now().time_since_epoch().count());
    int rc = 1;
    Handle<FileEnd> sender = new FileEnd(&data), receiver = new FileEnd(nullptr);
    const auto start = std::chrono::steady_clock::now();
    if (!a->connect(service.c_str(), pairArg.c_str(), {}, {}) || !b->connect(service.c_str(), pairArg.c_str(), {}, {})) {
        // A refused connect skips the transfer but still reaches the closing calls below, with rc
        // left at 1.
        std::fprintf(stderr, "wexo-media-session: connect refused for %s\n", service.c_str());
    } else if (!waitUntil([&] { return ra->result.load() && rb->result.load(); }) || ra->result != 1 || rb->result != 1) {
        std::fprintf(stderr, "wexo-media-session: the sessions did not connect (%d %d)\n", ra->result.load(), rb->result.load());
    } else {
        // The sender starts at the offset, so the bytes before it are filled in here; otherwise
        // the comparison with the whole file would fail. This is done before openFile() hands the
        // receiver to the session, so no lock is needed.
        receiver->copy = data.substr(0, static_cast<size_t>(offset));
        // Both ends open the same number, 1, at the same offset.
        a->openFile(1, offset, sender, false);
        b->openFile(1, offset, receiver, false);
        const bool done = waitUntil([&] {
            std::lock_guard<std::mutex> g(receiver->mu);
            return receiver->got >= static_cast<long long>(data.size());
        });
        const double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        // Pieces may still arrive after the wait ends, so the lock is held while the copy is
        // compared and saved. It is released at the end of this block, before the sessions are
        // closed.
        std::lock_guard<std::mutex> g(receiver->mu);
        const bool same = done && receiver->copy == data;
        // The rate counts only the bytes from the offset on, over a time that includes connecting:
        // 1000000 bytes in 2 s give 4000 kbit/s.
        std::printf("file: %zu bytes from offset %lld, %s in %.2f s (%.0f kbit/s)\n", data.size(), offset,
                    same ? "copied" : done ? "copy differs" : "not complete", secs,
                    secs > 0 ? (data.size() - offset) * 8 / 1000.0 / secs : 0.0);
        std::printf("--- sender statistics\n%s\n--- receiver statistics\n%s\n", a->getStatistics().c_str(),
                    b->getStatistics().c_str());
        if (!out.empty())
            std::ofstream(out, std::ios::binary).write(receiver->copy.data(), static_cast<std::streamsize>(receiver->copy.size()));
        rc = same ? 0 : 1;
    }
    // Runs on success and failure alike: first the sessions are closed, then the clients they were
    // created with are shut down.
    a->close();
    b->close();
    ca->shutdown();
    cb->shutdown();
    return rc;
}
