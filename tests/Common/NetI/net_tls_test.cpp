// wexo:sanitize
// TLS connections of the network driver against OpenSSL's own s_server and s_client, with
// certificates made by the openssl tool for each run.
#include <gtest/gtest.h>

#include "Common/NetI/TlsI.h"
#include "tests/Common/NetI/net_test_util.h"

namespace net_tls_test {

namespace {

using namespace nettest;
using Common::NetDriver;
using Common::NetDriverI;
using wexo::test::runOracle;
using wexo::test::shellQuote;
using wexo::test::TempDir;

// Exercises the TLS code at two levels. The driver tests run over loopback sockets, with the
// openssl tool or the driver itself as the other end; the engine tests join two NetSsl objects in
// memory through Side and feed. Driver tests apply certificates and settings before connect or
// listen, then poll with waitFor, because results arrive on the driver's thread. Engine tests move
// ciphertext by hand, so each return value and event can be checked right after the call that
// caused it.
Handle<NetDriverI> makeDriver() { return NetDriver::create(1000, 1).dynamicCast<NetDriverI>(); }

class VerifyRecorder : public Recorder {
public:
    int onTlsVerify(int) override
    {
        asked++;
        return answer;
    }
    // Atomic because the callback can run on the driver's thread while the test reads it; answer
    // is a plain int because it is set before connect.
    std::atomic<int> asked{0};
    int answer = 0;
};

// Our client against `openssl s_server -rev`, which echoes each line reversed.
struct ClientCase {
    const char* name;
    const char* trust; // DER file of the trusted certificate
    const char* host;  // the host dialled
    // Applied after the trusted certificate and before connect.
    std::vector<std::pair<const char*, const char*>> settings;
    int verifyAnswer;
    bool connects;
    // Whether onTlsVerify is expected at least once, whatever it answers.
    bool asksOwner;
    const char* serverCert = "srv"; // the server's certificate and key files (.pem, .key)
};

TEST(NetTls, ClientAgainstOpensslServer)
{
    ASSERT_TRUE(certs().ok);
    // The owner's answer matters only when ExternVerify is on and the built-in check has failed.
    // In the "yes" case the answer is 1, so a flag wrongly read as on would let the connection
    // through and fail the test. AcceptExpired forgives the date alone: with other.der as the
    // trusted certificate the expired server is still refused.
    const std::vector<ClientCase> cases = {
        {"trusted chain and name", "ca.der", "localhost", {}, 0, true, false},
        {"name mismatch", "ca.der", "127.0.0.1", {}, 0, false, false},
        {"name mismatch, verification off", "ca.der", "127.0.0.1", {{"Network.Tls.VerifyMode", "0"}}, 0, true,
         false},
        {"untrusted chain", "other.der", "localhost", {}, 0, false, false},
        {"untrusted chain, owner accepts", "other.der", "localhost", {{"Network.Tls.ExternVerify", "1"}}, 1, true,
         true},
        {"untrusted chain, owner refuses", "other.der", "localhost", {{"Network.Tls.ExternVerify", "1"}}, 0, false,
         true},
        {"flag text that is no number stays off", "other.der", "localhost", {{"Network.Tls.ExternVerify", "yes"}}, 1,
         false, false},
        {"expired", "ca.der", "localhost", {}, 0, false, false, "exp"},
        {"expired, expiry accepted", "ca.der", "localhost", {{"Network.Cert.AcceptExpired", "1"}}, 0, true, false,
         "exp"},
        {"expired, expiry accepted but untrusted", "other.der", "localhost", {{"Network.Cert.AcceptExpired", "1"}}, 0,
         false, false, "exp"},
        {"expired, owner accepts", "ca.der", "localhost", {{"Network.Tls.ExternVerify", "1"}}, 1, true, true, "exp"},
    };
    for (const ClientCase& c : cases) {
        SCOPED_TRACE(c.name);
        int port = wexo::test::freeLoopbackPort();
        // exec replaces the shell with openssl, so the child process is the server itself and not
        // a shell wrapped around it. The trace goes to stdout, where readLine finds it.
        PyChild server({"sh", "-c",
                        "exec openssl s_server -accept 127.0.0.1:" + std::to_string(port) + " -cert " +
                            shellQuote(certs().file(std::string(c.serverCert) + ".pem")) + " -key " +
                            shellQuote(certs().file(std::string(c.serverCert) + ".key")) +
                            " -rev -trace 2>/dev/null"});
        std::string line;
        // s_server prints ACCEPT once it is listening, so connecting earlier could be refused. An
        // empty result also ends the loop, and the assert then reports a server that did not
        // start.
        while ((line = server.readLine()) != "ACCEPT" && !line.empty()) {}
        ASSERT_EQ(line, "ACCEPT");

        Handle<NetDriverI> driver = makeDriver();
        driver->setConfig("Network.Tls.TrustedCerts.ca", certs().der(c.trust));
        for (auto& [k, v] : c.settings) driver->setConfig(k, v);
        Handle<VerifyRecorder> rec = new VerifyRecorder;
        rec->answer = c.verifyAnswer;
        Handle<NetSender> conn = driver->connect("tls", "", 0, c.host, port, rec.get(), false);
        ASSERT_TRUE(conn);
        EXPECT_EQ(conn->protocol(), "tls");
        // Sent before the handshake ends: queued, then encrypted once it completes.
        conn->send(reinterpret_cast<const unsigned char*>("hello\n"), 6);
        // Waiting for either outcome lets a refused handshake finish the wait at once instead of
        // running into the time-out.
        ASSERT_TRUE(waitFor([&] { return rec->ready > 0 || rec->closed > 0; }));
        if (c.connects) {
            EXPECT_EQ(rec->ready, 1);
            // The reply may arrive in several pieces, so bytes are counted and the pieces joined
            // before comparing. Only the five reversed letters matter, not the line end after
            // them.
            ASSERT_TRUE(waitFor([&] { return rec->byteCount() >= 5; }));
            std::string got;
            for (auto& p : rec->takePackets()) got += p;
            EXPECT_EQ(got.substr(0, 5), "olleh");
        } else {
            EXPECT_EQ(rec->ready, 0);
            EXPECT_EQ(rec->closed, 1);
        }
        EXPECT_EQ(rec->asked > 0, c.asksOwner);
        conn->close();
        driver->shutdown();
        if (std::string(c.host) == "localhost") {
            // Names go out as SNI: s_server's trace shows the server_name extension with it.
            bool sni = false;
            while (!(line = server.readLine()).empty())
                if (line.find("server_name") != std::string::npos) {
                    // The trace prints the extension's content on the line after its name.
                    sni = server.readLine().find("localhost") != std::string::npos;
                    break;
                }
            EXPECT_TRUE(sni);
        }
    }
}

// Answers each message with itself, then closes.
class EchoClose : public NetReceiver {
public:
    explicit EchoClose(const Handle<NetSender>& s) : sender(s) {}
    void recv(const unsigned char* data, int len) override
    {
        // Send comes before close, so the echo is handed over before the connection starts to end.
        sender->send(data, len);
        sender->close();
    }
    Handle<NetSender> sender;
};

class EchoCloseListener : public Recorder {
public:
    // Runs on the driver's thread. The protocol text is copied under the lock, and protocol()
    // returns another copy under the same lock, so the test thread never reads a string that is
    // being written.
    Handle<NetReceiver> recvConnection(const Handle<NetSender>& s) override
    {
        offered++;
        std::lock_guard<std::mutex> g(mu);
        protocol_ = s->protocol().c_str();
        return new EchoClose(s);
    }
    std::string protocol()
    {
        std::lock_guard<std::mutex> g(mu);
        return protocol_;
    }

private:
    std::string protocol_;  // set on the driver's thread
};

TEST(NetTls, ServerAgainstOpensslClient)
{
    ASSERT_TRUE(certs().ok);
    struct Case {
        const char* name;
        const char* key;
        const char* password;
        // Whether listen is expected to succeed with this key.
        bool serves;
    };
    const Case cases[] = {
        {"PEM key", "srv.key", "", true},
        {"DER key", "srv.key.der", "", true},
        {"encrypted key with its password", "srv.key.enc", "s3cret", true},
        {"encrypted key, wrong password", "srv.key.enc", "wrong", false},
        {"encrypted key, no password", "srv.key.enc", "", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        LogCapture log;
        Handle<NetDriverI> driver = makeDriver();
        // Set before the certificate list, so the password is already there whenever the key is
        // loaded.
        driver->setConfig("Network.Tls.Password", c.password);
        // The order here is key, then certificate; the GmTls list built by gmSignCerts starts with
        // the certificate instead.
        driver->setConfig("Network.Tls.SignCerts", String(certs().file(c.key).c_str()) + ";" + certs().file("srv.pem").c_str());
        EXPECT_EQ(driver->getConfig("Network.Tls.Password"), "");
        // An empty search text would match any log, so only real passwords are looked for.
        if (*c.password) {
            EXPECT_FALSE(log.contains(c.password));
        }
        Handle<EchoCloseListener> owner = new EchoCloseListener;
        int port = wexo::test::freeLoopbackPort();
        Handle<NetSender> listener = driver->listen("tls", "127.0.0.1", port, owner.get(), false);
        // A key that cannot be loaded makes listen itself fail with a null handle, rather than
        // each later handshake.
        EXPECT_EQ(bool(listener), c.serves);
        if (c.serves) {
            // printf ends stdin right after "ping", and -ign_eof keeps s_client running so that it
            // can still read the echo. With -verify_return_error a bad chain ends the handshake
            // instead of only being printed. timeout bounds a hang and would then show up as a
            // non-zero exit code.
            auto r = runOracle("printf ping | timeout 20 openssl s_client -connect 127.0.0.1:" + std::to_string(port) +
                               " -CAfile " + shellQuote(certs().file("ca.pem")) +
                               " -verify_return_error -ign_eof 2>&1");
            EXPECT_EQ(r.exitCode, 0) << r.out;
            EXPECT_NE(r.out.find("Verify return code: 0 (ok)"), std::string::npos) << r.out;
            EXPECT_NE(r.out.find("\nping"), std::string::npos) << r.out;
            // Our close sent close_notify: s_client reads a clean end, not a truncation.
            EXPECT_NE(r.out.find("\nclosed"), std::string::npos) << r.out;
            EXPECT_EQ(owner->protocol(), "tls");
            listener->close();
        } else {
            EXPECT_TRUE(log.contains("content:__createServerCtx failed reason: load private "));
        }
        driver->shutdown();
    }
}

// Joins the first parts names with semicolons: signing certificate and key, encryption certificate
// and key, then the CA. gmSignCerts(3) gives srv.pem;srv.key;enc.pem, which lacks the encryption
// key. parts must be 0 to 5, since the array holds five names and the loop does not check.
String gmSignCerts(int parts)
{
    const char* names[] = {"srv.pem", "srv.key", "enc.pem", "enc.key", "ca.pem"};
    String v;
    for (int i = 0; i < parts; ++i) v += String(i ? ";" : "") + certs().file(names[i]).c_str();
    return v;
}

TEST(NetTls, GmTlsBetweenOurPeersAndWithOpensslClient)
{
    ASSERT_TRUE(certs().ok);
    Handle<NetDriverI> driver = makeDriver();
    // Too few parts: nothing is built and nothing stored.
    driver->setConfig("Network.GmTls.SignCerts", gmSignCerts(3));
    EXPECT_EQ(driver->getConfig("Network.GmTls.SignCerts"), "");
    // The encryption pair is checked: a key that is not the certificate's is refused.
    {
        LogCapture log;
        // The fourth part is the signing key again, which does not belong to enc.pem.
        String wrong = String(certs().file("srv.pem").c_str()) + ";" + certs().file("srv.key").c_str() + ";" +
                       certs().file("enc.pem").c_str() + ";" + certs().file("srv.key").c_str();
        driver->setConfig("Network.GmTls.SignCerts", wrong);
        EXPECT_TRUE(log.contains("Enc private key does not match the certificate public key"));
        EXPECT_FALSE(driver->readyForServer(Common::SslGmTls));
    }
    driver->setConfig("Network.GmTls.SignCerts", gmSignCerts(5));
    EXPECT_EQ(driver->getConfig("Network.GmTls.SignCerts"), gmSignCerts(5));
    driver->setConfig("Network.GmTls.TrustedCerts.ca", certs().der("ca.der"));
    EXPECT_NE(driver->getConfig("Network.GmTls.TrustedCerts").find("ca:", 0), -1);

    Handle<Recorder> owner = new Recorder;
    owner->childEcho = true;
    int port = wexo::test::freeLoopbackPort();
    Handle<NetSender> listener = driver->listen("gmtlsp", "127.0.0.1", port, owner.get(), false);
    ASSERT_TRUE(listener);
    Handle<Recorder> rec = new Recorder;
    Handle<NetSender> conn = driver->connect("gmtlsp", "", 0, "localhost", port, rec.get(), false);
    ASSERT_TRUE(conn);
    EXPECT_EQ(conn->protocol(), "gmtls");
    std::string big(100000, 'x');
    // The values repeat only every 256 bytes and cover every byte value, because 7 is odd; index
    // 37 gives 259, stored as 3. Lost or swapped pieces would therefore normally show in the
    // comparison.
    for (size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>(i * 7);
    conn->send(reinterpret_cast<const unsigned char*>(big.data()), static_cast<int>(big.size()));
    conn->send(reinterpret_cast<const unsigned char*>("small"), 5);
    // Exactly two packets must come back: gmtlsp keeps message boundaries, even for 100000 bytes,
    // which is more than one TLS record can hold.
    ASSERT_TRUE(waitFor([&] { return rec->packetCount() == 2; }));
    auto got = rec->takePackets();
    EXPECT_EQ(got[0], big);
    EXPECT_EQ(got[1], "small");
    ASSERT_EQ(owner->takeChildren().size(), 1u);
    EXPECT_EQ(owner->takeChildren()[0]->sender->protocol(), "gmtls");

    // The same listener also completes a handshake with an s_client given no GM options. Stdin is
    // empty, so s_client leaves soon after connecting, and the printed verify result is what
    // counts here.
    auto r = runOracle("printf '' | timeout 20 openssl s_client -connect 127.0.0.1:" + std::to_string(port) +
                       " -CAfile " + shellQuote(certs().file("ca.pem")) + " -verify_return_error 2>&1");
    EXPECT_NE(r.out.find("Verify return code: 0 (ok)"), std::string::npos) << r.out;
    conn->close();
    driver->shutdown();
}

// The pending-handshake visits run on a fake clock: silence closes at 8 s, a trickle at 30 s.
TEST(NetTls, PendingServerHandshakeTimeOuts)
{
    ASSERT_TRUE(certs().ok);
    for (bool trickle : {false, true}) {
        SCOPED_TRACE(trickle ? "trickle" : "silent");
        wexo::test::FakeClock clock(5000000);
        clock.makeCurrent();
        // Installed before the driver is made, so that its ticks run on fake time from the start.
        Common::setTickSource(&wexo::test::FakeClock::currentNowMs);
        Handle<NetDriverI> driver = makeDriver();
        driver->setConfig("Network.Tls.SignCerts",
                          String(certs().file("srv.key").c_str()) + ";" + certs().file("srv.pem").c_str());
        Handle<Recorder> owner = new Recorder;
        int port = wexo::test::freeLoopbackPort();
        Handle<NetSender> listener = driver->listen("tls", "127.0.0.1", port, owner.get(), false);
        ASSERT_TRUE(listener);
        // A bare TCP connection: it is accepted and counted as pending, but sends no TLS bytes by
        // itself.
        int raw = rawSocket(SOCK_STREAM, "127.0.0.1", port, true);
        ASSERT_GE(raw, 0);
        ASSERT_TRUE(waitFor([&] { return driver->tlsPendingServerCount() == 1; }));
        // The handle keeps the connection object alive, so isClosed can still be asked after the
        // driver has dropped it.
        Handle<Common::TlsConnI> conn = driver->tlsPendingServerHead();
        const int64_t t0 = clock.nowMs();
        // Moves the clock and waits until a whole tick ran at that time.
        auto advanceTo = [&](int64_t ms) {
            for (int64_t t : {ms, ms + 1}) {
                clock.setMs(t);
                ASSERT_TRUE(waitFor([&] { return driver->_lastSchdTicks == static_cast<unsigned>(t); }));
            }
        };
        const char header[] = "\x16\x03\x01\x02\x00\x01"; // a record header announcing 512 bytes
        int sent = 0;
        // Sends one byte per 5 s of fake time up to until; when silent it only moves the clock. Of
        // the four calls below, 7000 sends the byte due at 5000, 9500 sends none, 29000 sends
        // those due at 10000 to 25000, and 32500 sends the sixth and last, due at 30000.
        auto trickleTo = [&](int64_t until) {
            while (trickle && t0 + 5000 * (sent + 1) <= until) {
                advanceTo(t0 + 5000 * (sent + 1));
                ASSERT_EQ(send(raw, header + sent, 1, 0), 1);
                // One more than the send time, because advanceTo stops the clock there. Without
                // this wait the clock could move on before the byte was read, and the byte would
                // be stamped too late.
                unsigned want = static_cast<unsigned>(t0 + 5000 * (sent + 1) + 1);
                ASSERT_TRUE(waitFor([&] {
                    Common::RecLock l(conn.get());  // written on the driver's thread under it
                    return conn->_lastRecvTicks == want;
                }));
                ++sent;
            }
            advanceTo(until);
        };
        trickleTo(t0 + 7000);
        EXPECT_FALSE(conn->isClosed());
        // The silent peer is now past 8 s, while the trickling peer's last byte is only about 4.5
        // s old.
        trickleTo(t0 + 9500);
        if (!trickle) {
            EXPECT_TRUE(waitFor([&] { return conn->isClosed(); }));
        } else {
            EXPECT_FALSE(conn->isClosed());
            trickleTo(t0 + 29000);
            EXPECT_FALSE(conn->isClosed());
            // The latest byte is about 2.5 s old, so only the limit on the whole handshake can
            // close this one.
            trickleTo(t0 + 32500);
            EXPECT_TRUE(waitFor([&] { return conn->isClosed(); }));
        }
        EXPECT_EQ(rawRead(raw, 16, 5000), ""); // the socket was closed: end of stream
        // The owner does not hear of a connection whose handshake never completed.
        EXPECT_EQ(owner->offered, 0);
        close(raw);
        driver->shutdown();
        // The clock is local to this loop pass, so the tick source must let go of it before it is
        // destroyed.
        Common::setTickSource(nullptr);
    }
}

// One side of an in-memory engine pair: records what the engine hands out.
class Side : public Common::SslReceiver {
public:
    void onOputData(const unsigned char* d, int n) override
    {
        events += "data;";
        plain.append(reinterpret_cast<const char*>(d), static_cast<size_t>(n));
    }
    // take limits each call and is not used up: with take at 100, an offer of 300 bytes returns
    // 100 and the engine must keep the other 200. A negative take accepts everything. offered
    // records the full size of each offer, so retries can be counted.
    int onSendPkt(const unsigned char* d, int n) override
    {
        offered.push_back(n);
        int t = take < 0 ? n : std::min(take, n);
        wire.append(reinterpret_cast<const char*>(d), static_cast<size_t>(t));
        return t;
    }
    bool onSslReady() override
    {
        events += "ready;";
        return readyAnswer;
    }
    std::string plain, wire, events;
    std::vector<int> offered;
    int take = -1;
    bool readyAnswer = true;
};

// Hands over all collected ciphertext in one call. The swap empties wire, so no byte is delivered
// twice. In these tests the result is 0 while the handshake still needs input, 1 once it is ready,
// and -1 on failure.
int feed(const Handle<Common::NetSsl>& to, std::string& wire)
{
    std::string w;
    w.swap(wire);
    return to->recvPkt(reinterpret_cast<const unsigned char*>(w.data()), static_cast<int>(w.size()));
}

TEST(NetTls, EngineFlushesPendingCiphertextInOrder)
{
    ASSERT_TRUE(certs().ok);
    Handle<Common::TlsManagerI> m = new Common::TlsManagerI;
    m->setConfig("Network.Tls.SignCerts", String(certs().file("srv.key").c_str()) + ";" + certs().file("srv.pem").c_str());
    m->setConfig("Network.Tls.VerifyMode", "0");
    Handle<Side> cs = new Side, ss = new Side;
    // Must be set before createNetSsl, since creating the client already offers its first
    // handshake message.
    cs->take = 0; // the transport cannot take anything yet
    Handle<Common::NetSsl> client = m->createNetSsl(cs.get(), true, Common::SslTls);
    ASSERT_TRUE(client);
    ASSERT_EQ(cs->offered.size(), 1u);
    const int hello = cs->offered[0];
    EXPECT_TRUE(cs->wire.empty());
    // Plaintext is not taken while the handshake runs (the call only retries the flush).
    EXPECT_EQ(client->sendData(reinterpret_cast<const unsigned char*>("x"), 1), 0);
    EXPECT_EQ(cs->offered.size(), 2u);
    // 100 bytes taken, then exactly the rest from offset 100.
    cs->take = 100;
    EXPECT_EQ(client->sendData(nullptr, 0), 0);
    cs->take = -1;
    client->sendData(nullptr, 0);
    // The offers so far are creation, the refused plaintext call, the partial take and the rest.
    // For a 300-byte hello the sizes would be 300, 300, 300 and 200.
    ASSERT_EQ(cs->offered.size(), 4u);
    EXPECT_EQ(cs->offered[2], hello);
    EXPECT_EQ(cs->offered[3], hello - 100);
    ASSERT_EQ(static_cast<int>(cs->wire.size()), hello);
    // A whole TLS record: handshake type, then a length that covers the rest.
    EXPECT_EQ(static_cast<unsigned char>(cs->wire[0]), 0x16);
    // The length is big-endian and leaves out the 5 header bytes: 0x01 0x27 is 295, for a record
    // of 300.
    EXPECT_EQ((static_cast<unsigned char>(cs->wire[3]) << 8 | static_cast<unsigned char>(cs->wire[4])) + 5, hello);

    Handle<Common::NetSsl> server = m->createNetSsl(ss.get(), false, Common::SslTls);
    ASSERT_TRUE(server);
    EXPECT_EQ(feed(server, cs->wire), 0);
    EXPECT_EQ(feed(client, ss->wire), 1);
    EXPECT_EQ(cs->events, "ready;");
    // The client's last handshake message and its first data arrive in one piece.
    EXPECT_EQ(client->sendData(reinterpret_cast<const unsigned char*>("hello"), 5), 5);
    // One call must finish the handshake and go on to decrypt what follows it, reporting ready
    // before the data.
    EXPECT_EQ(feed(server, cs->wire), 1);
    EXPECT_EQ(ss->events, "ready;data;");
    EXPECT_EQ(ss->plain, "hello");
    // Each record arrives as one piece of at most 16384 bytes.
    std::string big(40000, 'b');
    EXPECT_EQ(server->sendData(reinterpret_cast<const unsigned char*>(big.data()), 40000), 40000);
    cs->events.clear();
    EXPECT_EQ(feed(client, ss->wire), 1);
    // 40000 bytes make records of 16384, 16384 and 7232 bytes, hence three events.
    EXPECT_EQ(cs->events, "data;data;data;");
    EXPECT_EQ(cs->plain, big);
    // Closing sends close_notify; afterwards nothing is taken or delivered.
    client->close();
    EXPECT_FALSE(cs->wire.empty());
    EXPECT_EQ(feed(server, cs->wire), 1);
    cs->events.clear();
    // These bytes are no valid record, yet the result is 0 and not an error, because a closed
    // engine does not look at its input.
    EXPECT_EQ(client->recvPkt(reinterpret_cast<const unsigned char*>("zz"), 2), 0);
    EXPECT_LT(client->sendData(reinterpret_cast<const unsigned char*>("x"), 1), 0);
    EXPECT_EQ(cs->events, "");
}

TEST(NetTls, EngineRefusedReadyFailsWithoutClosing)
{
    ASSERT_TRUE(certs().ok);
    Handle<Common::TlsManagerI> m = new Common::TlsManagerI;
    m->setConfig("Network.Tls.SignCerts", String(certs().file("srv.key").c_str()) + ";" + certs().file("srv.pem").c_str());
    m->setConfig("Network.Tls.VerifyMode", "0");
    Handle<Side> cs = new Side, ss = new Side;
    // Set before any ciphertext moves, because onSslReady is asked while the handshake's last
    // input is processed.
    cs->readyAnswer = false;
    Handle<Common::NetSsl> client = m->createNetSsl(cs.get(), true, Common::SslTls);
    Handle<Common::NetSsl> server = m->createNetSsl(ss.get(), false, Common::SslTls);
    ASSERT_TRUE(client && server);
    feed(server, cs->wire);
    EXPECT_EQ(feed(client, ss->wire), -1);
    // The failed call leaves the state at 1; only the owner's own close moves it to 3. Whoever
    // gets -1 must therefore still call close.
    EXPECT_EQ(static_cast<Common::NetSslI*>(client.get())->state(), 1);
    client->close();
    EXPECT_EQ(static_cast<Common::NetSslI*>(client.get())->state(), 3);
}

} // namespace

}  // namespace net_tls_test
