// Feeds arbitrary key-exchange messages to either side of the Kx handshake: it must never crash,
// read past a record, or report the exchange done without both seeds set.
// Input: a mode byte (bit 0: client side; bit 1: first run a genuine exchange step so later
// records meet the later states), then messages, each a two-byte length and its bytes.
#include <cstdint>
#include <cstdlib>

#include <openssl/rsa.h>

#include "tests/Common/CommonI/kx_test_util.h"

namespace {

using namespace kxtest;

// A 1024-bit RSA key and a self-signed certificate, made once.
const KxMaterial& material()
{
    static KxMaterial* m = [] {
        KxMaterial* k = new KxMaterial;
        k->key = EVP_RSA_gen(1024);
        X509* cert = X509_new();
        X509_set_version(cert, 2);
        ASN1_INTEGER_set(X509_get_serialNumber(cert), 1);
        X509_gmtime_adj(X509_getm_notBefore(cert), -3600);
        X509_gmtime_adj(X509_getm_notAfter(cert), 3600L * 24 * 365 * 50);
        X509_set_pubkey(cert, k->key);
        X509_NAME* name = X509_get_subject_name(cert);
        X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("kx"), -1, -1, 0);
        X509_set_issuer_name(cert, name);
        X509_sign(cert, k->key, EVP_sha256());
        unsigned char* der = nullptr;
        int n = i2d_X509(cert, &der);
        k->serverCert.assign(reinterpret_cast<const char*>(der), static_cast<size_t>(n));
        OPENSSL_free(der);
        k->root = cert;
        return k;
    }();
    return *m;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1)
        return 0;
    const KxMaterial& keys = material();
    bool clientSide = data[0] & 1;
    bool advance = data[0] & 2;
    FakeKx client(true, &keys), server(false, &keys);
    FakeKx& target = clientSide ? client : server;
    if (clientSide) {
        client.start();
        if (advance) {
            server.deliver(client.sent[0]);
            if (!server.sent.empty())
                client.deliver(server.sent[0]);
        }
    } else if (advance) {
        client.start();
        server.deliver(client.sent[0]);
    }
    size_t pos = 1;
    while (pos + 2 <= size) {
        size_t n = (size_t(data[pos]) << 8) | data[pos + 1];
        pos += 2;
        if (n > size - pos)
            n = size - pos;
        Common::Stream m(data + pos, static_cast<int>(n));
        pos += n;
        target.deliver(m);
        if (target._kxState == 3 && !target.seedsSet)
            abort();
        if (target._kxState == -1 && !target.closed)
            abort();
    }
    return 0;
}
