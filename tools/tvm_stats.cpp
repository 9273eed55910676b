// wexo-tvm-stats: asks a media client's realtime statistics service for its
// quality data and prints each reply on a line of its own.
//   wexo-tvm-stats ENDPOINT [--every MS] [--over]
// Without --every one request; with it one request every MS milliseconds
// until interrupted (SIGINT, SIGTERM). --over then ends the service (the
// request "over" with its zero byte, which gets no reply). A reply that does
// not come within 2 s: status 1; bad arguments: status 2.
#include <zmq.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

namespace {

volatile std::sig_atomic_t g_stop = 0;

void onSignal(int)
{
    g_stop = 1;
}

int usage()
{
    std::fprintf(stderr, "usage: wexo-tvm-stats ENDPOINT [--every MS] [--over]\n");
    return 2;
}

bool number(const char *s, long &out)
{
    char *end = nullptr;
    out = std::strtol(s, &end, 10);
    return *s && *end == 0 && out > 0 && out <= 3600000;
}

} // namespace

int main(int argc, char **argv)
{
    if (argc < 2 || argv[1][0] == '-')
        return usage();
    const std::string endpoint = argv[1];
    long every = 0;
    bool over = false;
    for (int i = 2; i < argc; ++i) {
        if (std::strcmp(argv[i], "--every") == 0 && i + 1 < argc && number(argv[i + 1], every))
            ++i;
        else if (std::strcmp(argv[i], "--over") == 0)
            over = true;
        else
            return usage();
    }
    void *ctx = zmq_ctx_new();
    void *s = zmq_socket(ctx, ZMQ_REQ);
    const int wait = 2000, linger = 1000;
    zmq_setsockopt(s, ZMQ_RCVTIMEO, &wait, sizeof wait);
    zmq_setsockopt(s, ZMQ_LINGER, &linger, sizeof linger);
    if (zmq_connect(s, endpoint.c_str()) != 0) {
        std::fprintf(stderr, "wexo-tvm-stats: %s: %s\n", endpoint.c_str(), zmq_strerror(zmq_errno()));
        zmq_close(s);
        zmq_ctx_term(ctx);
        return 2;
    }
    std::signal(SIGINT, onSignal);
    std::signal(SIGTERM, onSignal);
    int status = 0;
    std::string reply(1 << 20, '\0');
    do {
        zmq_send(s, "stats", 5, 0);
        const int n = zmq_recv(s, reply.data(), reply.size(), 0);
        if (n < 0) {
            if (!g_stop) {
                std::fprintf(stderr, "wexo-tvm-stats: no reply from %s\n", endpoint.c_str());
                status = 1;
            }
            break;
        }
        std::fwrite(reply.data(), 1, std::min<size_t>(static_cast<size_t>(n), reply.size()), stdout);
        std::fputc('\n', stdout);
        std::fflush(stdout);
        for (long slept = 0; every && !g_stop && slept < every; slept += 10)
            std::this_thread::sleep_for(std::chrono::milliseconds(std::min(10L, every - slept)));
    } while (every && !g_stop);
    if (over && status == 0) {
        // A REQ socket that waits for a reply cannot send: a fresh one.
        zmq_close(s);
        s = zmq_socket(ctx, ZMQ_REQ);
        zmq_setsockopt(s, ZMQ_LINGER, &linger, sizeof linger);
        zmq_connect(s, endpoint.c_str());
        zmq_send(s, "over", 5, 0);
    }
    zmq_close(s);
    zmq_ctx_term(ctx);
    return status;
}
