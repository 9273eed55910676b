// wexo:sanitize
// The Kx key exchange: a whole handshake between two connection stand-ins checked against
// openssl (pkeyutl decrypts the client's key record, kdf TLS1-PRF gives the first block) and a
// Python HMAC model of the derivation; the failure table with certificates made by openssl
// (another CA, expired and not-yet-valid ones signed with `openssl ca`); a corrupted key record;
// masked seeds in the log; and calls over "stcp" at level 2 between two applications.
#include <gtest/gtest.h>

#include <functional>

#include "Common/Constants.h"
#include "Common/CommonI/DatagramConnectionI.h"
#include "Common/NetI/NetStreamI.h"
#include "tests/Common/CommonI/kx_test_util.h"
#include "tests/Common/CommonI/rpc_test_app.h"

namespace kx_test {

namespace {

using namespace kxtest;
using nettest::LogCapture;
using nettest::runPy;
using wexo::test::runOracle;
using wexo::test::shellQuote;
using wexo::test::toHex;

// An RSA CA and a 2048-bit RSA server certificate, a certificate of another CA, an expired and a
// not-yet-valid one (both signed with `openssl ca`) and an EC server certificate.
class KxCerts {
public:
    KxCerts()
    {
        std::string d = shellQuote(dir.path());
        // The server key has the usual 2048 bits; the CAs' are smaller, to make them quicker.
        std::string rsa = " -newkey rsa:2048 -nodes ";
        std::string small = " -newkey rsa:1024 -nodes ";
        // srv.csr is signed four times, so srv, foreign, exp and future carry the same key and
        // differ in signer or dates alone; srv.key therefore fits each of them. The last two go
        // through openssl ca because it accepts explicit start and end dates, and
        // unique_subject=no lets it sign the same name twice. The loop near the end writes the DER
        // forms that the tests pass to fill.
        std::string cmd =
            "set -e; cd " + d + ";" + "openssl req -x509" + small + "-subj /CN=KxCA -keyout ca.key -out ca.pem -days 2;" +
            "openssl req -x509" + small + "-subj /CN=OtherCA -keyout other.key -out other.pem -days 2;" +
            "openssl req" + rsa + "-subj /CN=kx-server -keyout srv.key -out srv.csr;" +
            "openssl x509 -req -in srv.csr -CA ca.pem -CAkey ca.key -CAcreateserial -days 2 -out srv.pem;" +
            "openssl x509 -req -in srv.csr -CA other.pem -CAkey other.key -CAcreateserial -days 2 -out foreign.pem;" +
            "openssl req -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -subj /CN=ec -keyout ec.key "
            "-out ec.csr;" +
            "openssl x509 -req -in ec.csr -CA ca.pem -CAkey ca.key -CAcreateserial -days 2 -out ec.pem;" +
            "mkdir newcerts; touch index.txt; echo 01 > serial;" +
            "printf '[ca]\\ndefault_ca=d\\n[d]\\ndir=.\\ndatabase=index.txt\\nnew_certs_dir=newcerts\\n"
            "serial=serial\\ndefault_md=sha256\\npolicy=p\\nunique_subject=no\\n[p]\\ncommonName=supplied\\n' > "
            "ca.cnf;" +
            "openssl ca -batch -config ca.cnf -cert ca.pem -keyfile ca.key -in srv.csr -out exp.pem "
            "-startdate 20200101000000Z -enddate 20200201000000Z;" +
            "openssl ca -batch -config ca.cnf -cert ca.pem -keyfile ca.key -in srv.csr -out future.pem "
            "-startdate 20990101000000Z -enddate 20990201000000Z;" +
            "for c in ca other srv foreign ec exp future; do openssl x509 -in $c.pem -outform DER -out $c.der; done;" +
            "openssl pkey -in srv.key -outform DER -out srv.key.der;" +
            "openssl pkey -in ec.key -outform DER -out ec.key.der";
        // set -e ends the subshell at the first failing command, and echo then prints its status,
        // so ok is true only if every step succeeded. Tests that use the files assert ok first.
        ok = runOracle("(" + cmd + ") >/dev/null 2>&1; echo $?").out == "0\n";
    }
    std::string file(const std::string& n) const { return dir.file(n); }
    std::string read(const std::string& n) const { return wexo::test::readFile(file(n)); }
    // Material of a server presenting `cert` and of a client trusting `root`.
    void fill(KxMaterial& m, const std::string& cert, const std::string& root = "ca.der",
              const std::string& key = "srv.key.der") const
    {
        // An empty name leaves that part of the material out: an empty certificate, a null key or
        // a null root. The failure table uses this for a server without certificate or key and a
        // client without root.
        m.serverCert = cert.empty() ? std::string() : read(cert);
        m.key = key.empty() ? nullptr : parseKey(read(key));
        m.root = root.empty() ? nullptr : parseCert(read(root));
    }
    wexo::test::TempDir dir;
    bool ok = false;
};

KxCerts& certs()
{
    static KxCerts c;
    return c;
}

std::string hexOf(const unsigned char* p, size_t n)
{
    return toHex(std::string(reinterpret_cast<const char*>(p), n));
}

// Model of the derivation. The secret is split into halves of (length + 1) / 2 bytes, so a secret
// of 47 bytes gives 24 and 24 with byte 23 in both. Each half keys one stream, MD5 for the first
// and SHA-1 for the second, and the two are XORed. Every output block is also the next chaining
// value, whereas the TLS 1.0 PRF advances its chain without the seed; that makes the first block
// equal and the later ones different.
const char kPrfModel[] = R"(
import hashlib, hmac, sys
secret = bytes.fromhex(sys.argv[1]); label = sys.argv[2].encode(); seed = bytes.fromhex(sys.argv[3])
n = int(sys.argv[4]); half = (len(secret) + 1) // 2; s = label + seed
def stream(h, key):
    a = hmac.new(key, s, h).digest(); out = b''
    while len(out) < n:
        a = hmac.new(key, a + s, h).digest(); out += a
    return out[:n]
x = stream(hashlib.md5, secret[:half]); y = stream(hashlib.sha1, secret[len(secret) - half:])
print(bytes(i ^ j for i, j in zip(x, y)).hex())
)";

// Python's print ends the line, so the result carries a newline; derive appends one to match.
std::string modelPrf(const std::string& secret, const std::string& seed, int n)
{
    return runPy(kPrfModel, {toHex(secret), kKxMasterLabel, toHex(seed), std::to_string(n)}).out;
}

std::string derive(const std::string& secret, const std::string& seed, int n)
{
    std::vector<unsigned char> out(static_cast<size_t>(n));
    ConnectionKx::__master_secret(out.data(), n, reinterpret_cast<const unsigned char*>(secret.data()),
                                  static_cast<int>(secret.size()), kKxMasterLabel,
                                  reinterpret_cast<const unsigned char*>(seed.data()), static_cast<int>(seed.size()));
    return hexOf(out.data(), out.size()) + "\n";
}

TEST(Kx, DerivationMatchesPythonModelAndFirstBlockMatchesOpensslTls1Prf)
{
    // 64 bytes is the size of the two 32-byte randoms that the handshake joins into its seed.
    std::string seed(64, '\0');
    for (size_t i = 0; i < seed.size(); ++i)
        seed[i] = static_cast<char>(i * 37 + 5);
    // Odd lengths share the middle byte of the secret; 48 is the pre-master's length.
    const std::pair<int, int> cases[] = {{48, 48}, {47, 41}, {1, 16}};
    // Output lengths 41 and 16 cover a result cut inside a block and one that ends with the first
    // MD5 block: 41 is a multiple of neither 16 nor 20, the digest sizes. With a secret of one
    // byte both halves are that same byte.
    for (auto [secretLen, n] : cases) {
        SCOPED_TRACE(secretLen);
        std::string secret(static_cast<size_t>(secretLen), '\0');
        for (int i = 0; i < secretLen; ++i)
            secret[static_cast<size_t>(i)] = static_cast<char>(0xA5 ^ (i * 11));
        EXPECT_EQ(derive(secret, seed, n), modelPrf(secret, seed, n));
    }
}

TEST(Kx, HandshakeAgreesSeedsAndTheKeyRecordMatchesOpenssl)
{
    ASSERT_TRUE(certs().ok);
    RecordingRandom random(7);
    KxMaterial serverKeys, clientKeys;
    certs().fill(serverKeys, "srv.der");
    certs().fill(clientKeys, "", "ca.der");
    FakeKx client(true, &clientKeys), server(false, &serverKeys);
    LogCapture log;
    client.start();
    pump(client, server);

    ASSERT_EQ(client._kxState, 3);
    ASSERT_EQ(server._kxState, 3);
    EXPECT_TRUE(client.connected && server.connected);
    EXPECT_FALSE(client.closed || server.closed);
    // The seeds cross over: what one side scrambles with, the other must unscramble with, and the
    // two directions must not share a seed.
    EXPECT_EQ(client.sendSeed, server.recvSeed);
    EXPECT_EQ(client.recvSeed, server.sendSeed);
    EXPECT_NE(client.sendSeed, client.recvSeed);
    EXPECT_EQ(client.clearType, 5);
    EXPECT_EQ(server.clearType, 5);
    EXPECT_EQ(hexOf(client._masterKey, 48), hexOf(server._masterKey, 48));

    // Hello 1 + 41 bytes; server hello and certificate; key record 1 + 1 + 2 + 256 for RSA-2048.
    ASSERT_EQ(client.sent.size(), 2u);
    ASSERT_EQ(server.sent.size(), 1u);
    // Type byte 5, record type 0 and a 16-bit length of 0x26 = 38, which covers 2 version bytes,
    // 32 random bytes and the 4 bytes checked at the end: 4 + 38 = 42.
    EXPECT_EQ(client.sent[0].size(), 42);
    std::string hello = bytes(client.sent[0]);
    EXPECT_EQ(toHex(hello.substr(0, 6)), "050000260100");
    EXPECT_EQ(toHex(hello.substr(38)), "00020000");
    std::string serverHello = bytes(server.sent[0]);
    std::string cert = certs().read("srv.der");
    // The server packs two records into one message. The hello has length 0x24 = 36, so it ends at
    // offset 4 + 36 = 40, where record type 2, the high and low byte of the certificate's size and
    // the DER bytes follow without a second type byte 5.
    EXPECT_EQ(toHex(serverHello.substr(0, 6)), "050100240100");
    EXPECT_EQ(serverHello.substr(40, 3), std::string("\x02", 1) + char(cert.size() >> 8) + char(cert.size() & 0xFF));
    EXPECT_EQ(serverHello.substr(43), cert);
    std::string keyRecord = bytes(client.sent[1]);
    ASSERT_EQ(keyRecord.size(), 260u);
    // 0x0100 = 256 is the ciphertext size of a 2048-bit RSA key; the four bytes before the
    // ciphertext are cut off for openssl.
    EXPECT_EQ(toHex(keyRecord.substr(0, 4)), "05030100");

    // openssl decrypts the record to the master key.
    wexo::test::TempDir tmp;
    wexo::test::writeFile(tmp.file("kx.bin"), keyRecord.substr(4));
    auto dec = runOracle("openssl pkeyutl -decrypt -inkey " + shellQuote(certs().file("srv.key")) +
                         " -pkeyopt rsa_padding_mode:pkcs1 -in " + shellQuote(tmp.file("kx.bin")) + " | od -An -v -tx1 | tr -d ' \\n'");
    // od and tr turn the raw plaintext into plain lower-case hex, with -v so that repeated lines
    // are not folded into a star. The comparison is with _masterKey and not with the pre-master:
    // the derived key is what the record carries.
    EXPECT_EQ(dec.out, hexOf(client._masterKey, 48));

    // The random requests: client random, server random, pre-master.
    std::vector<std::string> taken = RecordingRandom::taken();
    ASSERT_GE(taken.size(), 3u);
    EXPECT_EQ(hexOf(client._clientRandom, 32), toHex(taken[0]));
    EXPECT_EQ(hexOf(client._serverRandom, 32), toHex(taken[1]));
    std::string preMaster = taken[2];
    ASSERT_EQ(preMaster.size(), 48u);
    // Server random first, then client random, the reverse of the order in which they were drawn.
    // Swapping them changes the derived key.
    std::string seed = taken[1] + taken[0];
    // The first block of each stream is the TLS 1.0 PRF's; the chaining differs after it.
    auto kdf = runOracle("openssl kdf -keylen 16 -kdfopt digest:MD5-SHA1 -kdfopt hexsecret:" + toHex(preMaster) +
                         " -kdfopt hexseed:" + toHex(std::string(kKxMasterLabel)) + toHex(seed) +
                         " TLS1-PRF | tr -d ':\\n' | tr A-F a-f");
    // Sixteen bytes is one whole MD5 block and lies within the first SHA-1 block of 20, so up to
    // here no chaining has taken part. The tr calls strip openssl's colons and lower its hex
    // digits.
    EXPECT_EQ(kdf.out, hexOf(client._masterKey, 16));
    auto kdf48 = runOracle("openssl kdf -keylen 48 -kdfopt digest:MD5-SHA1 -kdfopt hexsecret:" + toHex(preMaster) +
                           " -kdfopt hexseed:" + toHex(std::string(kKxMasterLabel)) + toHex(seed) +
                           " TLS1-PRF | tr -d ':\\n' | tr A-F a-f");
    EXPECT_NE(kdf48.out, hexOf(client._masterKey, 48));
    EXPECT_EQ(modelPrf(preMaster, seed, 48), hexOf(client._masterKey, 48) + "\n");

    // The info records keep their text; the seeds are masked.
    EXPECT_TRUE(log.contains("content:ConnectionI::__sendKey: send:***, recv:***"));
    EXPECT_TRUE(log.contains("content:ConnectionI::__processKey: send:***, recv:***"));
    char seedText[16];
    snprintf(seedText, sizeof(seedText), "%x", client.sendSeed);
    EXPECT_FALSE(log.contains(std::string("send:") + seedText));
    EXPECT_FALSE(log.contains(std::string("recv:") + seedText));
}

// The records of a hand-made message: type byte 5, record type, 16-bit length, body.
Stream record(int type, int length, const std::string& body)
{
    // The length field is written as given and not checked against the body, which lets the tests
    // claim wrong sizes; 300 becomes the bytes 01 2C.
    std::string m;
    m += char(5);
    m += char(type);
    m += char(length >> 8);
    m += char(length & 0xFF);
    return stream(m + body);
}

Stream clientHello(int major, int minor, int bodyLength, int lengthField = 38)
{
    // bodyLength counts the 2-byte length field too, as the size in the failure texts does. For 40
    // the body has 38 bytes, the default lengthField, and the whole message has 42 bytes like a
    // real hello; 39 is one byte short.
    std::string body(static_cast<size_t>(bodyLength - 2), '\x11');
    body[0] = char(major);
    body[1] = char(minor);
    return record(0, lengthField, body);
}

struct FailureCase {
    const char* name;
    bool clientSide;          // the failing side
    const char* serverCert;   // what the server presents
    const char* root;         // what the client trusts
    bool acceptExpired;
    std::function<void(FakeKx& client, FakeKx& server)> run;
    const char* reason;       // text of the failure record ("" for an empty reason)
    int alertCode;            // alert the failing side sends, -1 for none
    const char* serverKey = "srv.key.der";
};

TEST(Kx, FailuresCloseWithTheirReasonAndAlert)
{
    ASSERT_TRUE(certs().ok);
    auto hello = [](FakeKx&, FakeKx& s) { s.deliver(clientHello(1, 0, 40)); };
    auto handshake = [](FakeKx& c, FakeKx& s) {
        c.start();
        pump(c, s);
    };
    // Runs the hello and server hello, then hands the server `key` in place of the client's record.
    auto withKey = [](const std::string& body, int lengthField) {
        // Captured by value, because the returned function runs later, when withKey's arguments
        // are gone.
        return [body, lengthField](FakeKx&, FakeKx& s) {
            s.deliver(clientHello(1, 0, 40));
            s.deliver(record(3, lengthField, body));
        };
    };
    // Each row leads one side to one reason. Sizes of key records in the texts include the length
    // field: a ciphertext of 256 bytes is reported as 258, and one of 47 makes a record of 49.
    // Alert code 0 goes with the version failure and 1 with a rejected signer or validity period;
    // rows with -1 must send no alert.
    const FailureCase cases[] = {
        {"version 2.0", false, "srv.der", "ca.der", false, [](FakeKx&, FakeKx& s) { s.deliver(clientHello(2, 0, 40)); },
         "reason:unsupported version: 2.0, supported version: 1.0", 0},
        {"short hello", false, "srv.der", "ca.der", false, [](FakeKx&, FakeKx& s) { s.deliver(clientHello(1, 0, 39)); },
         "reason:invalid KxClientHello packet size", -1},
        {"hello longer than sent", false, "srv.der", "ca.der", false,
         [](FakeKx&, FakeKx& s) { s.deliver(clientHello(1, 0, 40, 60)); },
         "reason:invalid KxClientHello packet length: 60, actual: 40", -1},
        {"key record first", false, "srv.der", "ca.der", false,
         [](FakeKx&, FakeKx& s) { s.deliver(record(3, 256, std::string(256, 'k'))); },
         "reason:invalid type, expecting KxClientHello", -1},
        {"key record of 49 bytes", false, "srv.der", "ca.der", false, withKey(std::string(47, 'k'), 47),
         "reason:invalid KxClientKx packet size", -1},
        {"key record longer than sent", false, "srv.der", "ca.der", false, withKey(std::string(256, 'k'), 300),
         "reason:invalid KxClientKx packet length: 300, actual: 258", -1},
        {"key record of the wrong key size", false, "srv.der", "ca.der", false, withKey(std::string(128, 'k'), 128),
         "reason:invalid KxClientKx packet length: 128, keysize: 256", -1},
        {"second hello after the exchange", false, "srv.der", "ca.der", false,
         [&](FakeKx& c, FakeKx& s) {
             // The exchange must be complete first, so that the second hello meets state 3.
             handshake(c, s);
             s.deliver(clientHello(1, 0, 40));
         },
         "state: 3, type: 0, reason:,data: ", -1},
        {"server without certificate", false, "", "ca.der", false, hello, "reason:no server certificate", -1},
        {"server key that is not RSA", false, "srv.der", "ca.der", false, withKey(std::string(256, 'k'), 256),
         "reason:server private key is not an RSA key", -1, "ec.key.der"},
        {"server without private key", false, "srv.der", "ca.der", false, withKey(std::string(256, 'k'), 256),
         "reason:no server private key", -1, ""},
        {"certificate of another CA", true, "foreign.der", "ca.der", false, handshake,
         "reason:failed to verify certificate", 1},
        {"expired certificate", true, "exp.der", "ca.der", false, handshake, "reason:certificate expired", 1},
        {"certificate not yet valid", true, "future.der", "ca.der", false, handshake,
         "reason:certificate not yet valid", 1},
        {"not-yet-valid also when expired ones are accepted", true, "future.der", "ca.der", true, handshake,
         "reason:certificate not yet valid", 1},
        {"client without root certificate", true, "srv.der", "", false, handshake,
         "reason:no root certificate, can't verify server certificate", -1},
        {"certificate without an RSA key", true, "ec.der", "ca.der", false, handshake, "reason:,data: ", -1},
        {"certificate record one byte short", true, "srv.der", "ca.der", false,
         [](FakeKx& c, FakeKx&) {
             // Without start the client would still be in state 0 and refuse the message before
             // reaching the certificate, as the row after this one shows.
             c.start();
             // A hello of 2 + 32 + 2 = 36 bytes with a matching length comes first, so the failure
             // lies in the certificate record: it claims 10 bytes and brings 9. The reported 12
             // counts its type byte and length field as well: 1 + 2 + 9.
             std::string body = std::string(1, 1) + std::string(1, 0) + std::string(32, 'r') + std::string(2, 0);
             body += std::string(1, 2) + std::string(1, 0) + std::string(1, 10) + std::string(9, 'c');
             c.deliver(record(1, 36, body));
         },
         "reason:invalid KxCertificate packet length: 10, actual: 12", -1},
        {"server hello before the client's hello", true, "srv.der", "ca.der", false,
         [](FakeKx& c, FakeKx&) { c.deliver(record(1, 36, std::string(40, 'x'))); },
         "state: 0,type: 1, reason:recv kx data in KxInit", -1},
        {"alert from the server", true, "srv.der", "ca.der", false,
         [](FakeKx& c, FakeKx&) {
             c.start();
             // The explicit size keeps the leading zero byte, the alert code, which would
             // otherwise end the string at once; 5 is that code plus the four letters.
             c.deliver(record(4, 5, std::string("\x00oops", 5)));
         },
         "reason: AlertType:0, error:oops", -1},
        {"alert of bad length", true, "srv.der", "ca.der", false,
         [](FakeKx& c, FakeKx&) {
             c.start();
             c.deliver(record(4, 9, std::string("\x01x", 2)));
         },
         "reason:invalid KxAlert packet length: 9, actual: 4", -1},
    };
    for (const FailureCase& fc : cases) {
        SCOPED_TRACE(fc.name);
        KxMaterial serverKeys, clientKeys;
        certs().fill(serverKeys, fc.serverCert, "ca.der", fc.serverKey);
        certs().fill(clientKeys, "", fc.root);
        clientKeys.acceptExpired = fc.acceptExpired;
        FakeKx client(true, &clientKeys), server(false, &serverKeys);
        LogCapture log;
        fc.run(client, server);
        FakeKx& failed = fc.clientSide ? client : server;
        EXPECT_EQ(failed._kxState, -1);
        EXPECT_TRUE(failed.closed);
        EXPECT_NE(failed.closeReason.find(fc.clientSide ? "/__clientProcessKx:" : "/__serverProcessKx:", 0), -1);
        EXPECT_TRUE(log.contains(std::string("failed. ") ) && log.contains(fc.reason)) << fc.reason;
        // The alert, when one is due, is the last message of the failing side.
        bool alerted = !failed.sent.empty() && failed.sent.back().size() >= 5 && failed.sent.back()[1] == 4;
        // Record type 4 in byte 1 marks an alert, and 5 bytes are the header plus the alert code.
        // Checked both ways, so a row without an alert fails if one is sent.
        EXPECT_EQ(alerted, fc.alertCode >= 0);
        if (alerted) {
            std::string a = bytes(failed.sent.back());
            EXPECT_EQ(int(a[4]), fc.alertCode);
            // The alert's text must be part of the logged reason. For an expired certificate it is
            // 19 bytes long, and the length field must say 20, the code byte included.
            std::string text = a.substr(5);
            EXPECT_NE(std::string(fc.reason).find(text), std::string::npos) << text;
            EXPECT_EQ((uint8_t(a[2]) << 8 | uint8_t(a[3])), int(1 + text.size()));
            // The peer logs it as an alert and fails too.
            FakeKx& peer = fc.clientSide ? server : client;
            // pump may already have carried the alert across in the rows that run a whole
            // handshake; then there is nothing left to deliver.
            if (peer._kxState != -1) {
                peer.deliver(failed.sent.back());
                EXPECT_EQ(peer._kxState, -1);
                EXPECT_TRUE(log.contains(" AlertType:" + std::to_string(fc.alertCode) + ", error:" + text));
            }
        }
        // Nothing moves a failed side any more.
        size_t sent = failed.sent.size();
        // Neither a valid hello nor an empty message may draw an answer or leave state -1, which
        // is final.
        failed.deliver(clientHello(1, 0, 40));
        failed.deliver(Stream());
        EXPECT_EQ(failed.sent.size(), sent);
        EXPECT_EQ(failed._kxState, -1);
    }
}

TEST(Kx, AcceptedVariantsOfTheHello)
{
    ASSERT_TRUE(certs().ok);
    // Any minor version of major 1, extra bytes after the hello, and accepted expired certificates.
    struct Row {
        const char* name;
        Stream hello;
        const char* cert;
        bool acceptExpired;
    } rows[] = {
        {"minor 7", clientHello(1, 7, 40), "srv.der", false},
        {"longer hello", clientHello(1, 0, 60, 58), "srv.der", false},
        {"expired but accepted", Stream(), "exp.der", true},
    };
    for (Row& r : rows) {
        SCOPED_TRACE(r.name);
        KxMaterial serverKeys, clientKeys;
        certs().fill(serverKeys, r.cert);
        certs().fill(clientKeys, "", "ca.der");
        clientKeys.acceptExpired = r.acceptExpired;
        FakeKx client(true, &clientKeys), server(false, &serverKeys);
        // An empty stream marks the row for a whole handshake, since the expired certificate is
        // judged by the client. The other rows feed the server alone, which stops in state 2 with
        // its one message sent, waiting for a key record. The longer hello has 58 = 38 + 20 bytes,
        // and its length field says so.
        if (r.hello.empty()) {
            client.start();
            pump(client, server);
            EXPECT_EQ(client._kxState, 3);
            EXPECT_EQ(server._kxState, 3);
        } else {
            server.deliver(r.hello);
            EXPECT_EQ(server._kxState, 2);
            EXPECT_EQ(server.sent.size(), 1u);
        }
        EXPECT_FALSE(server.closed || client.closed);
    }
}

TEST(Kx, ACorruptedKeyRecordDrawsTheSameAnswerAsAValidOne)
{
    ASSERT_TRUE(certs().ok);
    KxMaterial serverKeys, clientKeys;
    certs().fill(serverKeys, "srv.der");
    certs().fill(clientKeys, "", "ca.der");
    // Bit flips in the ciphertext, a block that is not PKCS #1 v1.5 at all, and a valid record.
    for (int flip : {-1, 0, 100, 255, 1000}) {
        SCOPED_TRACE(flip);
        FakeKx client(true, &clientKeys), server(false, &serverKeys);
        client.start();
        // Stepped by hand instead of with pump, so that the key record can be altered before the
        // server gets it.
        server.deliver(client.sent[0]);
        client.deliver(server.sent[0]);
        ASSERT_EQ(client.sent.size(), 2u);
        std::string key = bytes(client.sent[1]);
        // 1000 is a marker for the replaced block and -1 for the untouched record. Other values
        // index the ciphertext after its 4 header bytes, so 255 hits byte 259, the last one, and
        // each flips a single bit.
        if (flip == 1000)
            key.replace(4, 256, std::string(256, '\x01'));
        else if (flip >= 0)
            key[4 + static_cast<size_t>(flip)] ^= 0x40;
        LogCapture log;
        server.deliver(stream(key));
        // No alert and no close: the server goes on as for a valid record...
        EXPECT_EQ(server.sent.size(), 1u);
        // A visible difference here would tell the peer whether its record decrypted properly, so
        // state, messages and log must match the valid case.
        EXPECT_FALSE(server.closed);
        EXPECT_EQ(server._kxState, 3);
        EXPECT_TRUE(server.seedsSet);
        EXPECT_FALSE(log.contains("decrypt masterkey length invalid"));
        // ...with a key of its own that the client does not share.
        bool same = hexOf(client._masterKey, 48) == hexOf(server._masterKey, 48);
        EXPECT_EQ(same, flip == -1);
        EXPECT_EQ(client.sendSeed == server.recvSeed, flip == -1);
    }
}

// ------------------------------------------------------------------ over "stcp" between applications

struct KxApps {
    // The server reads its certificate and key from files, while the client gets the root as raw
    // DER in a setting. Both applications are built before the body runs, which needs the server
    // to set up the RPC server and open its port. The tests check for port 0 before they dial.
    explicit KxApps(const std::string& root, bool datagram = false)
        : server("server", {{"global.ConnectionManager.ServerCertFile", certs().file("srv.der").c_str()},
                            {"global.ConnectionManager.ServerPrvKeyFile", certs().file("srv.key.der").c_str()}}),
          client("client", {{"global.ConnectionManager.RootCertDer", rootText(root)}})
    {
        rs = new rpctest::RpcServer(server, datagram ? "sudp" : "stcp", 2, datagram);
        port = rpctest::serve(server, rs, datagram ? "udp" : "tcpp");
    }
    static String rootText(const std::string& name)
    {
        std::string der = certs().read(name);
        // DER may contain zero bytes, so the length is given explicitly.
        return String(der.data(), static_cast<int>(der.size()));
    }
    rpctest::RpcApp server;
    rpctest::RpcApp client;
    Handle<rpctest::RpcServer> rs;
    int port = 0;
};

TEST(Kx, CallsOverStcpAndSudpAtLevelTwo)
{
    ASSERT_TRUE(certs().ok);
    struct Row {
        const char* protocol;
        const char* options;
    };
    for (Row row : {Row{"stcp", " -kx"}, Row{"stcp", " -S 2"}, Row{"sudp", " -kx"}, Row{"sudp", " -S 2"}}) {
        SCOPED_TRACE(std::string(row.protocol) + row.options);
        bool datagram = std::string(row.protocol) == "sudp";
        LogCapture log;
        KxApps apps("ca.der", datagram);
        ASSERT_NE(apps.port, 0);
        String endpoint = String(row.protocol) + " -h 127.0.0.1 -p " + String(apps.port) + row.options;
        Handle<ConnectionI> conn = apps.client.conns->getConnection(endpoint, true);
        ASSERT_TRUE(conn);
        EXPECT_EQ(conn->_security, 2);
        Handle<ObjectAgent> agent = conn->createAgent("Echo", true);
        // Calls made at once wait in the store until the exchange ends; large ones go in fragments.
        int seed = 0;
        for (int size : {1, 4000, 200000}) {
            SCOPED_TRACE(size);
            Stream payload = rpctest::mixedPayload(size, ++seed), echoed;
            ASSERT_EQ(rpctest::syncEcho(agent, payload, echoed), 0) << log.dump();
            EXPECT_TRUE(echoed == payload);
        }
        // One accepted connection means that in is the other end of conn, so their keys can be
        // compared.
        ASSERT_EQ(apps.rs->all().size(), 1u);
        Handle<ConnectionI> in = apps.rs->all()[0];
        EXPECT_EQ(conn->_kxState, 3);
        EXPECT_EQ(in->_kxState, 3);
        EXPECT_EQ(hexOf(conn->_masterKey, 48), hexOf(in->_masterKey, 48));
        if (datagram) {
            // Both packet streams scramble with the agreed seeds; the Kx type byte stays clear.
            Handle<DatagramConnectionI> cd = conn.dynamicCast<DatagramConnectionI>();
            Handle<DatagramConnectionI> sd = in.dynamicCast<DatagramConnectionI>();
            ASSERT_TRUE(cd && sd);
            for (const Handle<DatagramConnectionI>& d : {cd, sd}) {
                RecLock l(d.get());
                NetStreamI* s = dynamic_cast<NetStreamI*>(d->_stream.get());
                ASSERT_TRUE(s);
                EXPECT_TRUE(s->need_kx && s->send_scramble && s->recv_scramble);
                EXPECT_EQ(s->clear_type, 5);
            }
            continue;
        }
        Handle<StreamConnectionI> cs = conn.dynamicCast<StreamConnectionI>();
        Handle<StreamConnectionI> ss = in.dynamicCast<StreamConnectionI>();
        ASSERT_TRUE(cs && ss);
        // The keystreams each way were seeded alike (both sides have used them since).
        EXPECT_TRUE(cs->_codec._sendOn && ss->_codec._recvOn);
        EXPECT_EQ(cs->_codec._clearType, 5);
    }
}

TEST(Kx, AServerOfAnotherRootFailsTheCalls)
{
    ASSERT_TRUE(certs().ok);
    // The server still presents srv.der, which is signed by a CA other than the one trusted here,
    // so the client is the side that fails.
    KxApps apps("other.der");
    ASSERT_NE(apps.port, 0);
    LogCapture log;
    Handle<ConnectionI> conn =
        apps.client.conns->getConnection("stcp -h 127.0.0.1 -p " + String(apps.port) + " -kx", true);
    ASSERT_TRUE(conn);
    Handle<ObjectAgent> agent = conn->createAgent("Echo", true);
    Stream echoed;
    EXPECT_NE(rpctest::syncEcho(agent, rpctest::pattern(10, 1), echoed), 0);
    EXPECT_TRUE(wexo::test::waitFor([&] { return conn->_kxState == -1; }));
    EXPECT_TRUE(log.contains("reason:failed to verify certificate"));
    EXPECT_EQ(apps.rs->echo->executed.load(), 0);
}

TEST(Kx, AVersionAlertReachesARawPeerBeforeTheClose)
{
    ASSERT_TRUE(certs().ok);
    KxApps apps("ca.der");
    ASSERT_NE(apps.port, 0);
    // A framed peer of our own driver speaks the handshake by hand.
    Handle<nettest::Recorder> peer = new nettest::Recorder;
    Handle<NetSender> sender = apps.client.driver->connect("tcpp", String(), 0, "127.0.0.1", apps.port, peer.get(), false);
    ASSERT_TRUE(sender);
    // The size arguments keep the zero bytes. After two FF bytes, which also lead the reply, comes
    // a hello of 0x26 = 2 + 32 + 4 bytes with major version 2.
    std::string hello = std::string("\xFF\xFF\x05\x00\x00\x26\x02\x00", 8) + std::string(32, 'r') +
                        std::string("\x00\x02\x00\x00", 4);
    ASSERT_GT(sender->send(reinterpret_cast<const unsigned char*>(hello.data()), static_cast<int>(hello.size())), 0);
    ASSERT_TRUE(wexo::test::waitFor([&] { return peer->closed.load() > 0; }));
    std::string text = "unsupported version: 2.0, supported version: 1.0";
    std::vector<std::string> got = peer->takePackets();
    // Taken after the close has been seen, so one packet here means the alert got out before it.
    ASSERT_EQ(got.size(), 1u);
    // The text has 48 bytes, so the length field holds 49: the code byte 0 and the text.
    EXPECT_EQ(got[0], std::string("\xFF\xFF\x05\x04\x00", 5) + char(1 + text.size()) + '\0' + text);
    // Written by the server's processor thread under the connection's lock.
    Handle<ConnectionI> server = apps.rs->all().at(0);
    RecLock lock(server.get());
    EXPECT_EQ(server->_kxState, -1);
}

} // namespace

}  // namespace kx_test
