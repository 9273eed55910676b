// Bulk "tls" throughput through the driver's memory-BIO engines (NetDriver::createNetSsl) beside
// two OpenSSL peers on socket BIOs, both over a blocking loopback socket pair in one process with
// the same cipher (TLS 1.3, TLS_AES_256_GCM_SHA384) and 16 KiB writes.
// Target: the memory-BIO engines move at least 0.7 of the socket-BIO bytes per second.
#include <benchmark/benchmark.h>

#include <atomic>
#include <mutex>
#include <string>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include <openssl/ec.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include "Common/NetI/TlsI.h"

namespace {

// 64 MiB is 67,108,864 bytes, exactly 4096 writes of kWrite, so a complete transfer can be checked
// for equality.
constexpr long long kBytes = 64LL << 20;
constexpr int kWrite = 16384;
const char* kSuite = "TLS_AES_256_GCM_SHA384";

// Loops because send may take only part of the data; p and n then step past what was taken. A
// length of zero succeeds without a send. MSG_NOSIGNAL turns a closed peer into an error return
// where SIGPIPE would end the process.
bool writeFull(int fd, const unsigned char* p, int n)
{
    while (n > 0) {
        ssize_t r = send(fd, p, static_cast<size_t>(n), MSG_NOSIGNAL);
        if (r <= 0) return false;
        p += r;
        n -= static_cast<int>(r);
    }
    return true;
}

// A self-signed P-256 key and certificate written as PEM files.
struct Identity {
    Identity()
    {
        char tmpl[] = "/tmp/wexo-bench-tls-XXXXXX";
        // mkdtemp replaces the X characters in place, so the template must be a writable array;
        // dir keeps its own copy of the result.
        dir = mkdtemp(tmpl);
        EVP_PKEY* key = EVP_EC_gen("P-256");
        X509* cert = X509_new();
        // The version field counts from zero, so 2 means X.509 v3.
        X509_set_version(cert, 2);
        ASN1_INTEGER_set(X509_get_serialNumber(cert), 1);
        X509_gmtime_adj(X509_getm_notBefore(cert), 0);
        // Valid from now for 86400 seconds, which is one day.
        X509_gmtime_adj(X509_getm_notAfter(cert), 86400);
        X509_set_pubkey(cert, key);
        X509_NAME* name = X509_get_subject_name(cert);
        X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("bench"), -1, -1,
                                   0);
        X509_set_issuer_name(cert, name);
        // The signature covers the fields set above, so signing comes last. Issuer and subject are
        // the same name and the key signs its own certificate.
        X509_sign(cert, key, EVP_sha256());
        FILE* f = fopen((dir + "/key.pem").c_str(), "w");
        PEM_write_PrivateKey(f, key, nullptr, nullptr, 0, nullptr, nullptr);
        fclose(f);
        f = fopen((dir + "/cert.pem").c_str(), "w");
        PEM_write_X509(f, cert);
        fclose(f);
        X509_free(cert);
        EVP_PKEY_free(key);
    }
    // rmdir removes only an empty directory, so both files go first.
    ~Identity()
    {
        unlink((dir + "/key.pem").c_str());
        unlink((dir + "/cert.pem").c_str());
        rmdir(dir.c_str());
    }
    std::string dir;
};

Identity& identity()
{
    // Created on the first call and destroyed at program exit, so both benchmarks load the same
    // key and certificate.
    static Identity id;
    return id;
}

// One end of the memory-BIO pair: ciphertext to its socket, plaintext counted.
class Peer : public Common::SslReceiver {
public:
    explicit Peer(int f) : fd(f) {}
    void onOputData(const unsigned char*, int len) override { received += len; }
    // Reports the whole length or -1, never a partial count. It blocks while the socket buffer is
    // full, so the other end's pump has to keep reading.
    int onSendPkt(const unsigned char* data, int len) override { return writeFull(fd, data, len) ? len : -1; }
    bool onSslReady() override
    {
        ready = true;
        return true;
    }
    int fd;
    // Atomic, like ready, because the benchmark thread polls both without taking engineLock.
    std::atomic<long long> received{0};
    std::atomic<bool> ready{false};
    std::mutex engineLock; // the engine is used by the pump and by the writer
    Common::Handle<Common::NetSsl> engine;
};

// Feeds what arrives on the peer's socket into its engine until the socket ends.
void pump(Peer* p)
{
    std::vector<unsigned char> buf(65536);
    for (;;) {
        ssize_t r = recv(p->fd, buf.data(), buf.size(), 0);
        // A shutdown of the socket makes recv return 0, which is how the benchmark ends this
        // thread.
        if (r <= 0) return;
        // Taken only after recv returns, so a pump waiting for data does not keep the writer away
        // from the engine.
        std::lock_guard<std::mutex> g(p->engineLock);
        if (p->engine->recvPkt(buf.data(), static_cast<int>(r)) < 0) return;
    }
}

void BM_TlsMemoryBio(benchmark::State& state)
{
    Common::Handle<Common::NetDriver> driver = Common::NetDriver::create(64, 1);
    driver->setConfig("Network.Tls.VerifyMode", "0");
    driver->setConfig("Network.Tls.SignCerts",
                      (identity().dir + "/key.pem;" + identity().dir + "/cert.pem").c_str());
    std::vector<unsigned char> chunk(kWrite, 0x42);
    for (auto _ : state) {
        int sv[2];
        socketpair(AF_UNIX, SOCK_STREAM, 0, sv);
        Common::Handle<Peer> server = new Peer(sv[1]), client = new Peer(sv[0]);
        server->engine = driver->createNetSsl(server.get(), false, Common::SslTls);
        std::thread serverPump;
        {
            std::lock_guard<std::mutex> g(client->engineLock);
            client->engine = driver->createNetSsl(client.get(), true, Common::SslTls);
        }
        // The pumps start after both engines are assigned, because pump uses p->engine without a
        // null check.
        serverPump = std::thread(pump, server.get());
        std::thread clientPump(pump, client.get());
        while (!client->ready) std::this_thread::yield();
        for (long long sent = 0; sent < kBytes;) {
            // Held for a single write, so the client's pump can get at the engine between writes.
            std::lock_guard<std::mutex> g(client->engineLock);
            int r = client->engine->sendData(chunk.data(), kWrite);
            if (r < 0) {
                state.SkipWithError("send failed");
                break;
            }
            sent += r;
        }
        while (server->received < kBytes) std::this_thread::yield();
        // Shutting down both ends wakes pumps blocked in recv. The descriptors are closed only
        // after the joins, so no thread can still be using a number that the system may hand out
        // again.
        shutdown(sv[0], SHUT_RDWR);
        shutdown(sv[1], SHUT_RDWR);
        serverPump.join();
        clientPump.join();
        client->engine->close();
        server->engine->close();
        close(sv[0]);
        close(sv[1]);
    }
    state.SetBytesProcessed(state.iterations() * kBytes);
    driver->shutdown();
}
// The work is spread over several threads, so the rate is based on wall time and not on the CPU
// time of the benchmark thread.
BENCHMARK(BM_TlsMemoryBio)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_TlsSocketBio(benchmark::State& state)
{
    SSL_CTX* sctx = SSL_CTX_new(TLS_server_method());
    SSL_CTX_use_certificate_file(sctx, (identity().dir + "/cert.pem").c_str(), SSL_FILETYPE_PEM);
    SSL_CTX_use_PrivateKey_file(sctx, (identity().dir + "/key.pem").c_str(), SSL_FILETYPE_PEM);
    SSL_CTX* cctx = SSL_CTX_new(TLS_client_method());
    SSL_CTX_set_ciphersuites(sctx, kSuite);
    SSL_CTX_set_ciphersuites(cctx, kSuite);
    std::vector<unsigned char> chunk(kWrite, 0x42);
    for (auto _ : state) {
        int sv[2];
        socketpair(AF_UNIX, SOCK_STREAM, 0, sv);
        SSL* s = SSL_new(sctx);
        SSL* c = SSL_new(cctx);
        SSL_set_fd(s, sv[1]);
        SSL_set_fd(c, sv[0]);
        long long received = 0;
        // The handshake needs both ends to act in turn on blocking sockets, so accepting and
        // reading run on a thread of their own.
        std::thread reader([&] {
            std::vector<unsigned char> buf(kWrite);
            if (SSL_accept(s) != 1) return;
            while (received < kBytes) {
                int r = SSL_read(s, buf.data(), static_cast<int>(buf.size()));
                if (r <= 0) return;
                received += r;
            }
        });
        if (SSL_connect(c) == 1) {
            // The suite list set above applies to TLS 1.3 only; a connection that settled on an
            // older protocol would show a different name here and be marked as an error.
            if (std::string(SSL_CIPHER_get_name(SSL_get_current_cipher(c))) != kSuite) state.SkipWithError("suite");
            for (long long sent = 0; sent < kBytes; sent += kWrite)
                if (SSL_write(c, chunk.data(), kWrite) != kWrite) break;
        }
        reader.join();
        // received is a plain integer written by the reader thread; reading it after the join
        // needs no further synchronisation.
        if (received != kBytes) state.SkipWithError("short transfer");
        SSL_free(c);
        SSL_free(s);
        close(sv[0]);
        close(sv[1]);
    }
    state.SetBytesProcessed(state.iterations() * kBytes);
    SSL_CTX_free(sctx);
    SSL_CTX_free(cctx);
}
BENCHMARK(BM_TlsSocketBio)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace

