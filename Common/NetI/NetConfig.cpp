// Network driver settings: host and source-port maps, proxies, the debug switch and the
// health-check data that listens answer with.
#include "Common/NetI/NetDriverI.h"
#include "Common/NetI/NetEmulatorI.h"
#include "Common/NetI/TlsI.h"

#include <algorithm>
#include <cstring>

namespace Common {

namespace {

const char* kBlankSeps = "; \t\r\n";

void logSet(const char* key, const String& value)
{
    COMMON_LOG_AT(2, "Network", String("content:NetDriverI::setConfig ") + key + " " + value);
}

// The canonical text of an IPv6 address, or the text unchanged.
String canonicalHost(const String& text)
{
    unsigned char b[16];
    if (text.find(':', 0) < 0 || ipv6_decode(text.c_str(), b) != 0) return text;
    char buf[48];
    return ipv6_encode(buf, sizeof(buf), "", b) > 0 ? String(buf) : text;
}

// Position of a "port/proto;" entry in the enabled-ports text (whole entries only), or -1.
int findPiece(const String& text, const String& piece)
{
    for (int pos = text.find(piece, 0); pos >= 0; pos = text.find(piece, pos + 1))
        if (pos == 0 || text[pos - 1] == ';') return pos;
    return -1;
}

} // namespace

void NetDriverI::applyHostMaps(const String& text)
{
    _hostMap.clear();
    std::vector<String> pieces;
    text.split(pieces, ";");
    for (const String& piece : pieces) {
        int sep = piece.find('|', 0);
        if (sep < 0) sep = piece.find(':', 0);
        if (sep < 0) continue;
        String key = piece.substr(0, sep);
        String value = piece.substr(sep + 1, -1);
        key.trim();
        value.trim();
        if (key.empty() || value.empty()) continue;
        _hostMap[canonicalHost(key)] = value;
    }
}

void NetDriverI::applySrcPortMaps(const String& text)
{
    _srcPortMap.clear();
    int start = 0;
    for (;;) {
        int end = text.find(';', start);
        String piece = text.substr(start, end < 0 ? -1 : end - start);
        int c1 = piece.find(':', 0);
        int c2 = c1 < 0 ? -1 : piece.find(':', c1 + 1);
        if (c1 >= 0 && c2 >= 0) {
            String host = piece.substr(0, c1);
            String rport = piece.substr(c1 + 1, c2 - c1 - 1);
            host.trim();
            rport.trim();
            String key = host + ":" + rport;
            int port = piece.substr(c2 + 1, -1).toInt(-1);
            if (port >= 0 && port <= 65535 && !host.empty()) _srcPortMap[key] = port;
        }
        if (end < 0) break;
        start = end + 1;
    }
}

void NetDriverI::setConfig(const String& key, const String& value)
{
    if (key == "Debug") {
        bool on = value.toInt(0) != 0;
        if (_debug.exchange(on) != on) logSet("Debug", String(on ? 1 : 0));
    }
    if (key == "Network.HostMaps") {
        RecLock g(_configMutex);
        if (value != _hostMapsText) {
            _hostMapsText = value;
            applyHostMaps(value);
            logSet("Network.HostMaps", value);
        }
        return;
    }
    if (key == "Network.SrcPortMaps") {
        RecLock g(_configMutex);
        if (value != _srcPortMapsText) {
            _srcPortMapsText = value;
            applySrcPortMaps(value);
            logSet("Network.SrcPortMaps", value);
        }
        return;
    }
    if (key == "Network.HttpProxy" || key == "Network.HttpsProxy") {
        RecLock g(_configMutex);
        String& field = key == "Network.HttpProxy" ? _httpProxy : _httpsProxy;
        if (value != field) {
            field = value;
            logSet(key.c_str(), value);
        }
        return;
    }
    if (key == "Network.NoProxyHosts") {
        RecLock g(_configMutex);
        if (value != _noProxyHostsText) {
            _noProxyHostsText = value;
            _noProxyHosts.clear();
            value.split(_noProxyHosts, kBlankSeps);
            logSet("Network.NoProxyHosts", value);
        }
        return;
    }
    if (key == "Network.HealthCheck.Whitelist") {
        RecLock g(_healthMutex);
        if (value == _healthWhitelistText) return;
        _healthWhitelistText = value;
        std::memset(_healthWhitelist, 0, sizeof(_healthWhitelist));
        _healthWhitelistCount = 0;
        std::vector<String> pieces;
        value.split(pieces, kBlankSeps);
        for (const String& piece : pieces) {
            if (_healthWhitelistCount >= 16) break;
            net_addr a;
            if (net_host2addr(piece.c_str(), 0, 3, &a) != 0 || net_addr_is_wildcard(&a)) continue;
            bool dup = false;
            for (int i = 0; i < _healthWhitelistCount; ++i)
                if (net_addr_hashcmp(&_healthWhitelist[i], &a) == 0) dup = true;
            if (!dup) _healthWhitelist[_healthWhitelistCount++] = a;
        }
        logSet("Network.HealthCheck.Whitelist", value);
        return;
    }
    if (key == "Network.HealthCheck.Ports") {
        RecLock g(_healthMutex);
        if (value == _healthPortsText) return;
        _healthPortsText = value;
        _healthTcpPorts.clear();
        _healthUdpPorts.clear();
        std::vector<String> pieces;
        value.split(pieces, kBlankSeps);
        for (const String& piece : pieces) {
            int slash = piece.find('/', 0);
            String portText = slash < 0 ? piece : piece.substr(0, slash);
            int port = portText.toInt(0);
            if (port < 1 || port > 65534) continue;
            if (slash < 0) {
                _healthTcpPorts.insert(port);
                _healthUdpPorts.insert(port);
                continue;
            }
            String proto = piece.substr(slash + 1, -1);
            if (proto.find('/', 0) >= 0) continue;
            if (proto == "udp") _healthUdpPorts.insert(port);
            else if (proto == "tcp") _healthTcpPorts.insert(port);
        }
        logSet("Network.HealthCheck.Ports", value);
        return;
    }
    if (key == "Network.HealthCheck.Message") {
        RecLock g(_healthMutex);
        if (value == _healthMessageText) return;
        _healthMessageText = value;
        int stars = value.find("***", 0, 3);
        if (value.empty()) {
            _healthRequest.clear();
            _healthResponse = "OK";
        } else if (stars >= 0 && value.size() >= 5) {
            _healthRequest = value.substr(0, stars);
            _healthResponse = value.substr(stars + 3, -1);
        } else {
            _healthRequest.clear();
            _healthResponse = value;
        }
        logSet("Network.HealthCheck.Message", value);
        return;
    }
    if (key == "Network.DiscoveryIpv4" || key == "Network.DiscoveryIpv6") {
        unsigned char b[16];
        bool v4 = key == "Network.DiscoveryIpv4";
        if (v4 ? ipv4_decode(value.c_str(), b) == 0 : ipv6_decode(value.c_str(), b) == 0) {
            net_set_discovery_addrs(v4 ? value.c_str() : nullptr, v4 ? nullptr : value.c_str());
            logSet(key.c_str(), value);
        }
        return;
    }
    // Other keys belong to the TLS manager and the network emulator.
    if (!_tls->manager->setConfig(key, value)) _emulator->setConfig(key, value);
}

String NetDriverI::getConfig(const String& key)
{
    String tlsValue;
    if (_tls->manager->getConfig(key, tlsValue)) return tlsValue;
    if (key == "Network.HealthCheck.EnabledPorts") {
        RecLock h(_healthMutex);
        return _healthEnabledPorts;
    }
    RecLock g(_configMutex);
    if (key == "Network.HostMaps") return _hostMapsText;
    if (key == "Network.SrcPortMaps") return _srcPortMapsText;
    if (key == "Network.HttpProxy") return _httpProxy;
    if (key == "Network.HttpsProxy") return _httpsProxy;
    if (key == "Network.NoProxyHosts") return _noProxyHostsText;
    if (key == "Network.DiscoveryIpv4") return net_discovery_ipv4();
    if (key == "Network.DiscoveryIpv6") return net_discovery_ipv6();
    return _emulator->getConfig(key);
}

bool NetDriverI::isProxyHost(const String& host)
{
    RecLock g(_configMutex);
    for (const String& prefix : _noProxyHosts)
        if (host.subequ(0, prefix)) return false;
    return true;
}

String NetDriverI::getHostMap(const String& address)
{
    String key = canonicalHost(address);
    RecLock g(_configMutex);
    auto it = _hostMap.find(key);
    return it == _hostMap.end() ? address : it->second;
}

int NetDriverI::getSrcPortMap(int localPort, const String& address, int remotePort)
{
    if (localPort != 0) return localPort;
    RecLock g(_configMutex);
    auto it = _srcPortMap.find(address + ":" + String(remotePort));
    return it == _srcPortMap.end() ? 0 : it->second;
}

bool NetDriverI::healthCheckFor(int port, bool tcp, net_addr whitelist[16], String& request, String& response)
{
    RecLock g(_healthMutex);
    const std::set<int>& ports = tcp ? _healthTcpPorts : _healthUdpPorts;
    if (_healthWhitelistCount == 0 || !ports.count(port) || _healthResponse.empty()) return false;
    std::memcpy(whitelist, _healthWhitelist, sizeof(_healthWhitelist));
    request = _healthRequest;
    response = _healthResponse;
    String piece = String(port) + (tcp ? "/tcp;" : "/udp;");
    if (findPiece(_healthEnabledPorts, piece) < 0) _healthEnabledPorts += piece;
    return true;
}

void NetDriverI::removeHealthPort(int port, bool tcp)
{
    RecLock g(_healthMutex);
    String piece = String(port) + (tcp ? "/tcp;" : "/udp;");
    int pos = findPiece(_healthEnabledPorts, piece);
    if (pos >= 0)
        _healthEnabledPorts = _healthEnabledPorts.substr(0, pos) + _healthEnabledPorts.substr(pos + piece.size(), -1);
}

} // namespace Common
