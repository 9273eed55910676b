// Connection manager (see ConnectionManagerI.h).
#include "Common/CommonI/ConnectionManagerI.h"

#include <cstdio>
#include <ctime>

#include <openssl/bio.h>
#include <openssl/pem.h>

#include "Common/EndpointText.h"
#include "Common/CommonI/AgentManagerI.h"
#include "Common/CommonI/ConnectionI.h"
#include "Common/CommonI/DatagramConnectionI.h"
#include "Common/CommonI/EventManagerI.h"
#include "Common/CommonI/StreamConnectionI.h"

namespace Common {

namespace {

// Opens outgoing connections from endpoint text, builds connection objects on request, keeps the
// registry of live and released connections, and holds the certificates for the handshakes. A
// connection enters through addConnection, moves to the released set through releaseConnection and
// leaves through closeConnection, while schd sweeps both lists for quiet ones. _mutex guards the
// registry and the certificates, and it is let go around calls that close a connection. activate
// must come first, since connections are refused while _state is below 1; deactivate empties the
// lists and shutdown frees the certificates.
struct ProtocolRow {
    const char* endpoint;
    bool datagram;
    bool secure;
    const char* driver;
};

// A plain protocol and its "s" variant share a driver and differ in the secure flag given to the
// connection. "tls" and "gmtls" have drivers of their own and leave that flag false.
const ProtocolRow kProtocols[] = {
    {"tcp", false, false, "tcpp"},  {"stcp", false, true, "tcpp"},  {"tls", false, false, "tlsp"},
    {"gmtls", false, false, "gmtlsp"}, {"udp", true, false, "udp"},  {"sudp", true, true, "udp"},
    {"arc", true, false, "arc"},    {"sarc", true, true, "arc"},    {"varc", true, false, "varc"},
    {"svarc", true, true, "varc"},  {"http", false, false, "httpp"}, {"shttp", false, true, "httpp"},
};

// Returns a pointer into the static table, so it never needs freeing; null means the protocol is
// unknown.
const ProtocolRow* findProtocol(const String& name)
{
    for (const ProtocolRow& r : kProtocols)
        if (name == r.endpoint)
            return &r;
    return nullptr;
}

// closeSite("schd", 1) gives "/schd:1", which tells in a close reason which call closed the
// connection.
String closeSite(const char* name, int number) { return String::formatString("/%s:%d", name, number); }

// The connection object of one protocol row (counting form in debug mode).
Handle<ConnectionI> makeConnection(ConnectionManagerI* m, bool datagram, const String& protocol, bool secure,
                                   int compressThreshold, const String& key)
{
    if (datagram) {
        if (m->_debug)
            return new DatagramConnectionICountable(m, protocol, secure, compressThreshold, key);
        return new DatagramConnectionI(m, protocol, secure, compressThreshold, key);
    }
    if (m->_debug)
        return new StreamConnectionICountable(m, protocol, secure, compressThreshold, key);
    return new StreamConnectionI(m, protocol, secure, compressThreshold, key);
}

#define CM_LOG(level, text) COMMON_LOG_AT(level, "Common", text)

} // namespace

ConnectionManagerI::ConnectionManagerI(const Handle<ApplicationI>& application) : _application(application)
{
    _driver = application->getDriver().get();
    _eventManager = application->getEventManager().get();
    _agentManager = application->getAgentManager().get();
    _debug = application->isDebug();
}

// Harmless after shutdown, because freeCerts leaves null pointers behind.
ConnectionManagerI::~ConnectionManagerI() { freeCerts(); }

// Incoming connections are those with an empty _key. The count is a snapshot and may be out of
// date once the lock is gone.
size_t ConnectionManagerI::inCount()
{
    RecLock l(_mutex);
    return _inConnections.size();
}

size_t ConnectionManagerI::outCount()
{
    RecLock l(_mutex);
    return _outConnections.size();
}

// Counts connections that were released but not yet closed.
size_t ConnectionManagerI::releaseCount()
{
    RecLock l(_mutex);
    return _releaseConnections.size();
}

// A shared connection is keyed by the endpoint text itself, so the same text finds the same
// connection and another spelling opens a new one. An empty handle is returned on any failure. The
// new connection is not entered in the map here; that is the work of addConnection.
Handle<ConnectionI> ConnectionManagerI::getConnection(const String& endpoint, bool shared)
{
    if (_state.load() < 1)
        return Handle<ConnectionI>();
    Endpoint ep;
    SecurityType level{};
    const ProtocolRow* row = nullptr;
    Handle<ConnectionI> connection;
    Handle<ConnectionI> child;
    {
        // The lock covers the lookup and the construction and ends before the driver connects. Two
        // callers asking for the same shared endpoint can therefore both miss and both connect;
        // addConnection then gives the later one another key.
        RecLock l(_mutex);
        String key;
        if (shared) {
            key = endpoint;
            auto it = _outConnections.find(key);
            if (it != _outConnections.end())
                return it->second;
        } else {
            // Draws until the key is unused at this moment. Nothing reserves it, which is why
            // addConnection checks again.
            do
                key = endpoint + ":" + randString();
            while (_outConnections.count(key));
        }
        if (!decodeEndpoint(endpoint, ep)) {
            CM_LOG(1, "content:ConnectionManagerI::getConnection invalid endpoint:" + endpoint);
            return Handle<ConnectionI>();
        }
        if (!getEndpointSecurity(ep, level, false)) {
            CM_LOG(1, "content:ConnectionManagerI::getConnection unsupported security type:" + endpoint);
            return Handle<ConnectionI>();
        }
        row = findProtocol(ep.protocol);
        if (!row)
            return Handle<ConnectionI>();
        connection = makeConnection(this, row->datagram, ep.protocol, row->secure, ep.compressThreshold, key);
        // "udp"/"sudp" with "pt" 1: a TCP pair child to the same server carries the calls when
        // the datagram path does not.
        auto pt = ep.options.find("pt");
        // The child follows the security of its parent, so "sudp" gets "stcp" and "udp" gets
        // "tcp". The ":pt" suffix keeps its key apart from the parent's.
        bool udp = ep.protocol == "udp" || ep.protocol == "sudp";
        if (udp && pt != ep.options.end() && pt->second == "1")
            child = makeConnection(this, false, row->secure ? "stcp" : "tcp", row->secure, ep.compressThreshold,
                                   key + ":pt");
    }
    // Set before connecting, so that the level is known when the transport starts to work.
    connection->setSecurity(level, true);
    connection->_peerHost = ep.host;
    int localPort = 0;
    auto lp = ep.options.find("lp");
    if (lp != ep.options.end())
        localPort = lp->second.toInt(0);
    // Without a driver the sender stays empty and takes the same error path as a refused connect.
    Handle<NetSender> sender =
        _driver ? _driver->connect(row->driver, String(), localPort, ep.host, ep.port, connection.get(), false)
                : Handle<NetSender>();
    if (!sender) {
        CM_LOG(1, "content:ConnectionManagerI::getConnection connect remote error:" + ep.host + ":" + String(ep.port));
        return Handle<ConnectionI>();
    }
    if (!connection->connect(sender)) {
        CM_LOG(1, "content:ConnectionManagerI::getConnection connect sender error:" + ep.host + ":" + String(ep.port));
        return Handle<ConnectionI>();
    }
    // The pair child is optional: if it cannot connect, the parent is still returned. A child that
    // connected but was not taken by the parent is closed here, since nothing else would use it.
    // _driver cannot be null at this point because it produced the sender.
    if (child) {
        Handle<NetSender> childSender = _driver->connect("tcpp", String(), 0, ep.host, ep.port, child.get(), false);
        if (childSender && child->connect(childSender) && !connection->setPairChild(child))
            child->close(closeSite("getConnection", 1));
    }
    return connection;
}

// Connections made here get an empty key, so addConnection files them as incoming. The caller
// chooses datagram or stream; the protocol table is not consulted.
Handle<ConnectionI> ConnectionManagerI::createConnection(const String& protocol, bool datagram, bool flag,
                                                         int compressThreshold)
{
    if (_state.load() < 1) {
        CM_LOG(0, "content:ConnectionManagerI::createConnection invalid state");
        return Handle<ConnectionI>();
    }
    RecLock l(_mutex);
    // The unsigned compare raises 0 to 128 to exactly 128 and leaves negative values alone: 50
    // becomes 128, while -1 turns into 4294967295 in the compare and stays -1.
    if (static_cast<unsigned>(compressThreshold) <= 128u)
        compressThreshold = 128;
    // An exception while building the connection becomes a logged failure and an empty handle
    // instead of reaching the caller.
    try {
        return makeConnection(this, datagram, protocol, flag, compressThreshold, String());
    } catch (const std::exception& e) {
        CM_LOG(0, String("content:ConnectionManagerI::createConnections exception:") + e.what());
        CM_LOG(0, "content:ConnectionManagerI::createConnection failed:" + protocol);
    }
    return Handle<ConnectionI>();
}

bool ConnectionManagerI::addConnection(const Handle<ConnectionI>& connection)
{
    RecLock l(_mutex);
    // Checked under the lock. deactivate changes the state under the same lock, so no connection
    // can slip into the lists after it has begun to empty them.
    if (_state.load() <= 0) {
        CM_LOG(1, "content:ConnectionManagerI::addConnection deactivated.");
        return false;
    }
    if (connection->_key.empty()) {
        COMMON_ASSERT(_inConnections.find(connection) == _inConnections.end());
        _inConnections.insert(connection);
    } else {
        // On a duplicate key the connection already registered keeps it, and shared lookups go on
        // finding that one. The newcomer gets a random key.
        while (_outConnections.count(connection->_key))
            connection->_key = randString();
        _outConnections[connection->_key] = connection;
    }
    _linkConnections.pushBack(connection.get());
    return true;
}

void ConnectionManagerI::releaseConnection(const Handle<ConnectionI>& connection)
{
    RecLock l(_mutex);
    __releaseConnection(connection);
}

void ConnectionManagerI::closeConnection(const Handle<ConnectionI>& connection)
{
    RecLock l(_mutex);
    __closeConnection(connection);
}

// The caller holds _mutex. A connection that is not registered as live is ignored, so a repeated
// release changes nothing.
void ConnectionManagerI::__releaseConnection(const Handle<ConnectionI>& connection)
{
    if (connection->_key.empty()) {
        if (!_inConnections.count(connection))
            return;
    } else {
        auto it = _outConnections.find(connection->_key);
        // The object is compared as well as the key, since another connection may own this key by
        // now and must not be thrown out.
        if (it == _outConnections.end() || it->second != connection)
            return;
    }
    _linkConnections.unlink(connection.get());
    // Restarts the quiet time, so that the 6000 ticks schd allows a released connection count from
    // here.
    connection->_lastRecvTicks = getCurTicks();
    _linkReleaseConnections.pushBack(connection.get());
    // Inserted before the old entry is erased, so that a registry handle keeps the object alive
    // throughout, even if the argument refers to the entry being erased.
    _releaseConnections.insert(connection);
    if (connection->_key.empty())
        _inConnections.erase(connection);
    else
        _outConnections.erase(connection->_key);
}

// The caller holds _mutex. Only a released connection is dropped; for one that is still live the
// call does nothing, so the release has to come first.
void ConnectionManagerI::__closeConnection(const Handle<ConnectionI>& connection)
{
    auto it = _releaseConnections.find(connection);
    if (it == _releaseConnections.end())
        return;
    // Unlinked first, because erasing the set entry may drop the last reference.
    _linkReleaseConnections.unlink(connection.get());
    _releaseConnections.erase(it);
}

void ConnectionManagerI::postSchd(ConnectionI* connection)
{
    // Only the caller that moves the count from 0 to 1 posts, so sweeps cannot pile up events on a
    // slow connection. The others undo their increment, and a failed push does the same; otherwise
    // the connection would look as if an event were pending and get no more of them.
    if (connection->_schdPending.fetch_add(1) != 0) {
        connection->_schdPending.fetch_sub(1);
        return;
    }
    Handle<EventBase> e = new EventBase(EventConnSchd);
    if (!connection->pushEvent(e.get(), false))
        connection->_schdPending.fetch_sub(1);
}

namespace {

// How long a connection has been quiet at `now`. Driver threads stamp _lastRecvTicks without the
// manager's lock, so a stamp may be later than `now`: that connection is fresh, not 49 days quiet.
unsigned quietFor(const ConnectionI* c, unsigned now)
{
    // The unsigned subtraction survives the wrap of the tick counter: now 100 and stamp 4294967280
    // give 116. Read as signed, a stamp 5 ticks ahead gives -5 and counts as 0.
    int d = static_cast<int>(now - c->_lastRecvTicks.load());
    return d > 0 ? static_cast<unsigned>(d) : 0u;
}

} // namespace

// Each call visits about one percent of each list, but at least one entry: 250 connections give 2
// visits, 50 give 1. The cost of a call stays small, and repeated calls work through the whole
// list.
void ConnectionManagerI::schd()
{
    RecLock l(_mutex);
    if (_state.load() <= 0)
        return;
    unsigned int now = getCurTicks();
    int n = std::max(1, _linkConnections.size() / 100);
    for (int i = 0; i < n; ++i) {
        Handle<ConnectionI> c(_linkConnections.head());
        if (!c)
            break;
        // Moved to the tail before the checks, so that the next visit takes another connection
        // whatever happens to this one.
        _linkConnections.unlink(c.get());
        _linkConnections.pushBack(c.get());
        if (quietFor(c.get(), now) >= static_cast<unsigned>(c->_idleTimeout)) {
            bool closed;
            {
                // The mutex is released while the connection decides whether to close, since
                // closing can come back into this manager. The handle c keeps the object alive
                // meanwhile.
                TmpUnlock u(_mutex);
                closed = c->checkClose();
            }
            if (closed)
                continue;
        }
        // The connection may have left the list while the mutex was released.
        if (c->_linked)
            postSchd(c.get());
    }
    n = std::max(1, _linkReleaseConnections.size() / 100);
    for (int i = 0; i < n; ++i) {
        Handle<ConnectionI> c(_linkReleaseConnections.head());
        if (!c)
            break;
        _linkReleaseConnections.unlink(c.get());
        _linkReleaseConnections.pushBack(c.get());
        // A released connection still gets its events for 6000 ticks after its last stamp and is
        // then closed from here. The unlock lasts to the end of the iteration, so the mutex is
        // held again when the next head is read.
        if (quietFor(c.get(), now) < 6000u) {
            postSchd(c.get());
            continue;
        }
        TmpUnlock u(_mutex);
        c->close(closeSite("schd", 1));
    }
}

void ConnectionManagerI::updateConfigs()
{
    _debug = _application->isDebug();
    if (_driver)
        _acceptExpired = _driver->getConfig("Network.Cert.AcceptExpired") == "1";
    // 60 seconds is the starting value. The result is kept within 6 to 86400 seconds, so 5 becomes
    // 6 and 90000 becomes 86400; in milliseconds the maximum is 86400000, which fits an int.
    int seconds = 60;
    _application->getAppConfigAsInt("ConnectionManager.ConnectionTimeout", seconds);
    if (seconds <= 5)
        seconds = 6;
    else if (seconds > 86399)
        seconds = 86400;
    _connectionTimeout = seconds * 1000;
    _looseTimeout = _application->getAppConfigAsInt("ConnectionManager.LooseTimeoutControl") == 1;
    _application->setStatisticsLong("ConnectionManager.ConnectionTimeout", _connectionTimeout.load());
    // Each count takes the lock for itself, so the three figures may come from slightly different
    // moments.
    _application->setStatisticsLong("ConnectionManager.InConnections", static_cast<long long>(inCount()));
    _application->setStatisticsLong("ConnectionManager.OutConnections", static_cast<long long>(outCount()));
    _application->setStatisticsLong("ConnectionManager.ReleaseConnections", static_cast<long long>(releaseCount()));
}

bool ConnectionManagerI::activate()
{
    RecLock l(_mutex);
    _agentManager = _application->getAgentManager().get();
    String domain;
    if (_application->getAppConfig("ConnectionManager.Domain", domain))
        _domain = domain;
    // Connections are accepted from here on, even if a certificate cannot be loaded: that is only
    // logged. A handshake that needs the certificate then fails with its own reason.
    _state = 1;
    // Certificates already loaded are kept when activate runs again; after shutdown they are null
    // and get loaded anew.
    if (!_serverCert)
        loadServerCert();
    if (!_rootCert)
        loadRootCert();
    return true;
}

// Loads the certificate and its private key as a pair. The members are set only after every check
// has passed, so a failure leaves them as they were.
void ConnectionManagerI::loadServerCert()
{
    String certFile;
    if (!_application->getAppConfig("ConnectionManager.ServerCertFile", certFile))
        return;
    FILE* cf = fopen(certFile.c_str(), "rb");
    if (!cf) {
        CM_LOG(0, "content:ConnectionManagerI::activate failed to open ServerCertFile");
        return;
    }
    X509* cert = d2i_X509_fp(cf, nullptr);
    // The file position after parsing is the length of the DER, so bytes that follow it in the
    // file are not sent to clients.
    long certLen = cert ? ftell(cf) : 0;
    if (!cert) {
        CM_LOG(0, "content:ConnectionManagerI::activate: invalid der ServerCertFile");
        fclose(cf);
        return;
    }
    const ASN1_TIME* notAfter = X509_get0_notAfter(cert);
    time_t now = time(nullptr);
    // 30 days of 86400 seconds. Expiry is only logged here, and loading goes on.
    time_t in30 = now + 2592000;
    if (X509_cmp_time(notAfter, &now) < 0)
        CM_LOG(0, "content:ConnectionManagerI::activate ServerCertFile expired!");
    else if (X509_cmp_time(notAfter, &in30) < 0)
        CM_LOG(1, "content:ConnectionManagerI::activate ServerCertFile will expire in 30 days!");
    String keyFile;
    FILE* kf = nullptr;
    EVP_PKEY* key = nullptr;
    // The chain stops at the first failure, and whatever was not reached stays null, which the
    // cleanup below allows for. The key is matched against the certificate because clients encrypt
    // to the certificate's public key.
    const char* failure = nullptr;
    if (!_application->getAppConfig("ConnectionManager.ServerPrvKeyFile", keyFile))
        failure = "content:ConnectionManagerI::activate failed to load ServerPrvKeyFile config";
    else if (!(kf = fopen(keyFile.c_str(), "rb")))
        failure = "content:ConnectionManagerI::activate failed to open ServerPrvKeyFile";
    else if (!(key = d2i_PrivateKey_fp(kf, nullptr)))
        failure = "content:ConnectionManagerI::activate: invalid der ServerPrvKeyFile";
    else if (X509_check_private_key(cert, key) != 1)
        failure = "content:ConnectionManagerI::activate: private key does not match with certificate";
    unsigned char* data = nullptr;
    if (!failure && certLen > 0) {
        data = new unsigned char[static_cast<size_t>(certLen)];
        // The parse moved the file position, so the raw bytes are read again from the start; they
        // are what the server hello carries.
        rewind(cf);
        if (fread(data, 1, static_cast<size_t>(certLen), cf) != static_cast<size_t>(certLen))
            failure = "content:ConnectionManagerI::activate: invalid der ServerCertFile";
    }
    fclose(cf);
    if (kf)
        fclose(kf);
    if (failure) {
        CM_LOG(0, failure);
        delete[] data;
        X509_free(cert);
        EVP_PKEY_free(key);
        return;
    }
    // Ownership passes to the members, and freeCerts releases them.
    _serverCert = cert;
    _serverPrvKey = key;
    _serverCertData = data;
    _serverCertLen = static_cast<int>(certLen);
    CM_LOG(2, "content:ConnectionManagerI::activate: loaded server private key and certificate");
}

// The setting holds the DER bytes themselves, not a file name. Without a root certificate a client
// refuses every server hello.
void ConnectionManagerI::loadRootCert()
{
    String der;
    if (!_application->getAppConfig("ConnectionManager.RootCertDer", der))
        return;
    CM_LOG(2, "content:ConnectionManagerI::activate: read root certificate");
    int len = 0;
    const char* p = der.getData(len, 0);
    // The BIO reads from der's buffer without copying, so der must stay alive until the parse is
    // done.
    BIO* bio = BIO_new_mem_buf(p, len);
    if (!bio) {
        CM_LOG(0, "content:ConnectionManagerI::activate: convert RootCertDer to BIO failed");
        return;
    }
    X509* cert = d2i_X509_bio(bio, nullptr);
    BIO_free(bio);
    if (!cert) {
        CM_LOG(0, "content:ConnectionManagerI::activate: convert RootCertDer to X509 failed");
        return;
    }
    _rootCert = cert;
    CM_LOG(2, "content:ConnectionManagerI::activate: loaded root certificate");
}

// The certificate bytes are copied and the two OpenSSL objects get an extra reference. A pointer
// is handed over only when its reference was taken, because ~KxKeys frees it and would otherwise
// use up the manager's own.
void ConnectionManagerI::kxKeys(KxKeys& keys)
{
    RecLock l(_mutex);
    if (_serverCertData && _serverCertLen > 0)
        keys.serverCert.assign(reinterpret_cast<const char*>(_serverCertData), static_cast<size_t>(_serverCertLen));
    if (_serverPrvKey && EVP_PKEY_up_ref(_serverPrvKey) == 1)
        keys.serverPrvKey = _serverPrvKey;
    if (_rootCert && X509_up_ref(_rootCert) == 1)
        keys.rootCert = _rootCert;
    keys.acceptExpired = _acceptExpired;
}

// Takes no lock: shutdown calls it with _mutex held, and in the destructor no other user may
// remain. A handshake that already has its KxKeys keeps its own references and copy.
void ConnectionManagerI::freeCerts()
{
    X509_free(_serverCert);
    X509_free(_rootCert);
    EVP_PKEY_free(_serverPrvKey);
    delete[] _serverCertData;
    _serverCert = _rootCert = nullptr;
    _serverPrvKey = nullptr;
    _serverCertData = nullptr;
    _serverCertLen = 0;
}

void ConnectionManagerI::deactivate()
{
    RecLock l(_mutex);
    // Set first, so that addConnection refuses newcomers and the loops below come to an end.
    _state = 0;
    // The live list goes first, because closing a connection may move it to the release list,
    // which the second pass then empties.
    for (IntrusiveList<ConnectionI>* list : {&_linkConnections, &_linkReleaseConnections}) {
        while (ConnectionI* head = list->head()) {
            Handle<ConnectionI> c(head);
            {
                TmpUnlock u(_mutex);
                // Closed with the mutex released, so the list may change meanwhile; the loop
                // therefore reads the head afresh each time.
                c->close(closeSite("deactivate", list == &_linkConnections ? 1 : 2));
            }
            // A connection that did not leave the list (closed before) is dropped from it here.
            if (list->head() == head) {
                // Without this the loop would meet the same head forever. An incoming connection
                // has an empty key, which addConnection never puts in the outgoing map, so that
                // erase finds nothing.
                list->unlink(head);
                _inConnections.erase(c);
                _outConnections.erase(c->_key);
                _releaseConnections.erase(c);
            }
        }
    }
}

// Expects deactivate to have run, since it closes no connection itself. A handshake step that asks
// for keys afterwards gets none.
void ConnectionManagerI::shutdown()
{
    RecLock l(_mutex);
    _state = -1;
    freeCerts();
}

} // namespace Common
