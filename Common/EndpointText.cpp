#include "Common/EndpointText.h"
#include "Common/CharClass.h"

#include <climits>
#include <cstring>

#include "Common/Util.h"

namespace Common {

namespace {

const char kOriginal[] = "__origianal__";

// Whole text as a decimal integer with an optional sign, nothing else.
bool parseDecimal(const String& text, long long& out)
{
    int len = 0;
    const char* p = text.getData(len, 0);
    int i = 0;
    bool neg = false;
    if (i < len && (p[i] == '-' || p[i] == '+'))
        neg = p[i++] == '-';
    if (i == len)
        return false;
    long long v = 0;
    for (; i < len; ++i) {
        if (p[i] < '0' || p[i] > '9')
            return false;
        if (v > (LLONG_MAX - 9) / 10)
            return false;
        v = v * 10 + (p[i] - '0');
    }
    out = neg ? -v : v;
    return true;
}

bool parsePort(const String& text, int& port)
{
    long long v;
    if (!parseDecimal(text, v) || v < 1 || v > 65535)
        return false;
    port = (int)v;
    return true;
}

String trimmed(const String& s)
{
    String t = s;
    t.trim();
    return t;
}


bool knownProtocol(const String& protocol)
{
    static const char* const kProtocols[] = {"tcp",  "udp", "arc",  "varc",  "http", "stcp",
                                             "sudp", "sarc", "svarc", "shttp", "tls", "dtls",
                                             "https", "ws",  "sws",  "wss",   "gmtls"};
    for (const char* p : kProtocols)
        if (protocol == p)
            return true;
    return false;
}

// Values of the map options: present and not looking like the next option.
bool mapValueOk(const String& value)
{
    return !value.empty() && value[0] != '-';
}

// The map key of an address-map word ("-m" -> "m:", "-mx" -> "mx:", "-m:10." -> "m:10."), or empty.
String mapOptionKey(const String& word, bool ports)
{
    const char* single = ports ? "-pm" : "-m";
    const char* six = ports ? "-pmx" : "-mx";
    const char* prefixed = ports ? "-pm:" : "-m:";
    if (word == single)
        return String(single + 1) + ":";
    if (word == six)
        return String(six + 1) + ":";
    if (word.subequ(0, prefixed, -1))
        return word.substr(1, -1);
    return String();
}

// Client address of a map key: the text after its first "#", when it has one.
String mapAddress(const String& mapKey)
{
    int pos = mapKey.find('#', 0);
    return pos < 0 ? mapKey : mapKey.substr(pos + 1, -1);
}

// An IPv6 client that is not an IPv4 one in IPv6 form.
bool isPlainIpv6(const String& address)
{
    unsigned char addr[16];
    return ipv6_decode(address.c_str(), addr) >= 0 && ipv6_get_ipv4(addr, nullptr) < 0;
}

// The option chosen for a client: the longest matching prefix key (accepted by ok), else the
// IPv6 or the general key. Null when none applies.
template <class Accept>
const String* chooseMap(const EndpointOptions& options, const String& address, const char* base,
                        const char* v6, Accept ok)
{
    const String* best = nullptr;
    int bestLen = 0;
    int baseLen = (int)std::strlen(base);
    for (const auto& kv : options) {
        const String& key = kv.first;
        int n = key.size() - baseLen;
        if (n < 1 || !key.subequ(0, base, baseLen) || n <= bestLen)
            continue;
        if (address.subequ(0, key.substr(baseLen, -1)) && ok(kv.second)) {
            best = &kv.second;
            bestLen = n;
        }
    }
    if (best)
        return best;
    if (isPlainIpv6(address)) {
        auto it = options.find(String(v6));
        if (it != options.end())
            return &it->second;
    }
    auto it = options.find(String(base));
    return it != options.end() ? &it->second : nullptr;
}

void logUnsupportedSecurity(const String& text)
{
    UTIL_LOGFMT_WRN("Common", "content:unsupport security setting of endpoint:%s, max known type:%d", text.c_str(), 3);
}

} // namespace

String getEndpointWord(const char*& cursor)
{
    while (isBlank(*cursor))
        ++cursor;
    if (*cursor == 0 || *cursor == ';')
        return String();
    const char* start = cursor;
    while (*cursor && *cursor != ';' && !isBlank(*cursor))
        ++cursor;
    String word(start, int(cursor - start));
    // A ";" ends the endpoint: it stays for the next call, which then gives the empty word.
    if (*cursor && *cursor != ';')
        ++cursor;
    return word;
}

bool decodeEndpoint(const String& text, Endpoint& ep)
{
    ep.host.clear();
    ep.port = 0;
    ep.compressThreshold = -1;
    ep.options.clear();

    const char* p = text.c_str();
    ep.protocol = getEndpointWord(p);
    if (!knownProtocol(ep.protocol))
        return false;
    const bool arc = isArcFamily(ep.protocol);

    for (;;) {
        String word = getEndpointWord(p);
        if (word.empty())
            return true;
        if (word == "-h") {
            String v = getEndpointWord(p);
            if (v.empty())
                return false;
            ep.host = v;
        } else if (word == "-p") {
            String v = getEndpointWord(p);
            int range = v.find("..", 0, 2);
            if (range >= 0) {
                int lo, hi;
                if (!parsePort(v.substr(0, range), lo) || !parsePort(v.substr(range + 2, -1), hi) || lo >= hi)
                    return false;
                ep.options[String("pmin")] = String(lo);
                ep.options[String("pmax")] = String(hi);
            } else if (!parsePort(v, ep.port)) {
                return false;
            }
        } else if (word == "-z") {
            long long n;
            if (!parseDecimal(getEndpointWord(p), n) || n < 0 || n > INT_MAX)
                return false;
            ep.compressThreshold = n < 128 ? 128 : (int)n;
        } else if (word == "-hb") {
            String v = getEndpointWord(p);
            if (!mapValueOk(v))
                return false;
            ep.options[String("hb")] = v;
        } else if (word == "-lp") {
            String v = getEndpointWord(p);
            int port;
            if (!parsePort(v, port))
                return false;
            ep.options[String("lp")] = v;
        } else if (word == "-pt") {
            if (ep.protocol != "udp" && ep.protocol != "sudp")
                return false;
            ep.options[String("pt")] = String("1");
        } else if (word == "-mdflt") {
            if (arc)
                return false;
            ep.options[String("mdflt")] = String("1");
        } else if (word == "-ri") {
            String v = getEndpointWord(p);
            long long n;
            if (arc || !parseDecimal(v, n) || n == 0)
                return false;
            ep.options[String("ri")] = v;
        } else if (word == "-kx" || word == "-dr" || word == "-bu") {
            ep.options[word.substr(1, -1)] = String("1");
        } else if (word == "-S") {
            String v = getEndpointWord(p);
            long long n;
            if (!parseDecimal(v, n) || n < 0 || n > 3) {
                logUnsupportedSecurity(text);
                return false;
            }
            ep.options[String("S")] = v;
        } else {
            String key = mapOptionKey(word, false);
            if (key.empty())
                key = mapOptionKey(word, true);
            if (!key.empty()) {
                String v = getEndpointWord(p);
                if (arc || !mapValueOk(v))
                    return false;
                ep.options[key] = v;
            } else if (word.size() >= 2 && word[0] == '-' && word[1] >= 'A' && word[1] <= 'Z') {
                return false; // upper-case options are never skipped
            }
            // Other words (unknown lower-case options, stray values) are skipped.
        }
    }
}

bool decodeEndpointVec(const String& text, std::vector<Endpoint>& eps)
{
    eps.clear();
    std::vector<String> pieces;
    text.split(pieces, ";", -1);
    for (const String& piece : pieces) {
        String t = trimmed(piece);
        if (t.empty())
            continue;
        Endpoint ep;
        if (decodeEndpoint(t, ep))
            eps.push_back(ep);
    }
    return !eps.empty();
}

String encodeEndpoint(const Endpoint& ep, const String& mapKey)
{
    String out = ep.protocol;
    auto put = [&out](const char* word, const String& value) {
        out += " ";
        out += word;
        out += " ";
        out += value;
    };
    auto flag = [&out, &ep](const char* key, const char* word) {
        if (findValue(ep.options, String(key)) == "1") {
            out += " ";
            out += word;
        }
    };

    if (mapKey == kOriginal) {
        if (!ep.host.empty())
            put("-h", ep.host);
        if (ep.port != 0) {
            put("-p", String(ep.port));
        } else {
            auto lo = ep.options.find(String("pmin")), hi = ep.options.find(String("pmax"));
            if (lo != ep.options.end() && hi != ep.options.end())
                put("-p", lo->second + ".." + hi->second);
        }
        if (ep.compressThreshold >= 0)
            put("-z", String(ep.compressThreshold));
        for (const auto& kv : ep.options) {
            const String& key = kv.first;
            const String& v = kv.second;
            if (key == "hb")
                put("-hb", v);
            else if (key == "lp")
                put("-lp", v);
            else if (key == "pt" || key == "mdflt" || key == "kx" || key == "dr" || key == "bu") {
                if (v == "1")
                    out += String(" -") + key;
            } else if (key == "m:")
                put("-m", v);
            else if (key == "mx:")
                put("-mx", v);
            else if (key == "pm:")
                put("-pm", v);
            else if (key == "pmx:")
                put("-pmx", v);
            else if (key.subequ(0, "m:", 2) || key.subequ(0, "pm:", 3))
                put((String("-") + key).c_str(), v);
            else if (key == "ri")
                put("-ri", v);
            else if (key == "S")
                put("-S", v);
        }
    } else {
        String address = mapAddress(mapKey);
        String host = mapKey.empty() ? ep.host : endpointMapHost(ep.host, ep.options, address);
        if (!host.empty())
            put("-h", host);
        int port = mapKey.empty() ? ep.port : endpointMapPort(ep.port, ep.options, address);
        if (port != 0)
            put("-p", String(port));
        if (ep.compressThreshold >= 0)
            put("-z", String(ep.compressThreshold));
        String backup = findValue(ep.options, String("hb"));
        if (!backup.empty())
            put("-hb", mapKey.empty() ? backup : endpointMapHost(backup, ep.options, address));
        flag("pt", "-pt");
        flag("kx", "-kx");
        auto ri = ep.options.find(String("ri"));
        if (ri != ep.options.end())
            put("-ri", ri->second);
        flag("dr", "-dr");
        flag("bu", "-bu");
        auto s = ep.options.find(String("S"));
        if (s != ep.options.end())
            put("-S", s->second);
    }
    out += ";";
    return out;
}

String encodeEndpointVec(const std::vector<Endpoint>& eps, const String& mapKey)
{
    String out;
    for (const Endpoint& ep : eps)
        out += encodeEndpoint(ep, mapKey);
    return out;
}

bool decodeEndpointHosts(const String& hosts, std::vector<String>& out)
{
    std::vector<String> pieces;
    hosts.split(pieces, ",", -1);
    for (const String& piece : pieces) {
        String t = trimmed(piece);
        if (!t.empty())
            out.push_back(t);
    }
    return true;
}

namespace {

bool decodeMaps(const String& text, EndpointOptions& maps, bool ports)
{
    const char* p = text.c_str();
    for (;;) {
        String word = getEndpointWord(p);
        if (word.empty()) {
            if (*p == 0)
                return true;
            ++p; // a ";" between words
            continue;
        }
        String key = mapOptionKey(word, ports);
        if (key.empty())
            continue;
        String v = getEndpointWord(p);
        if (!mapValueOk(v))
            return false;
        maps[key] = v;
    }
}

} // namespace

bool decodeEndpointMaps(const String& text, EndpointOptions& maps)
{
    return decodeMaps(text, maps, false);
}

bool decodePortMaps(const String& text, EndpointOptions& maps)
{
    return decodeMaps(text, maps, true);
}

String endpointMapHost(const String& host, const EndpointOptions& options, const String& mapKey)
{
    if (options.empty())
        return host;
    const String* v = chooseMap(options, mapKey, "m:", "mx:", [](const String&) { return true; });
    return v ? *v : host;
}

int endpointMapPort(int port, const EndpointOptions& options, const String& mapKey)
{
    if (options.empty())
        return port;
    const String* v =
        chooseMap(options, mapKey, "pm:", "pmx:", [port](const String& map) { return __getMapPort(map, port) > 0; });
    if (!v)
        return port;
    int mapped = __getMapPort(*v, port);
    return mapped > 0 ? mapped : port;
}

int __getMapPort(const String& portMap, int port)
{
    std::vector<String> entries;
    portMap.split(entries, ",", -1);
    String source(port);
    for (const String& entry : entries) {
        int colon = entry.find(':', 0);
        if (colon < 0 || trimmed(entry.substr(0, colon)) != source)
            continue;
        long long target;
        if (!parseDecimal(trimmed(entry.substr(colon + 1, -1)), target) || target < INT_MIN || target > INT_MAX)
            return -1;
        return (int)target;
    }
    return -1;
}

bool isArcFamily(const String& protocol)
{
    return protocol == "arc" || protocol == "varc" || protocol == "sarc" || protocol == "svarc";
}

bool getEndpointSecurity(const Endpoint& ep, SecurityType& level, bool secure)
{
    const String& proto = ep.protocol;
    if (proto == "tls" || proto == "https" || proto == "wss" || proto == "dtls")
        secure = false;
    int l = (secure || proto.subequ(0, "s", 1)) ? 1 : 0;
    if (l == 1 && findValue(ep.options, String("kx")) == "1")
        l = 2;
    auto s = ep.options.find(String("S"));
    bool ok = true;
    if (s != ep.options.end()) {
        long long n;
        l = parseDecimal(s->second, n) && n >= INT_MIN && n <= INT_MAX ? (int)n : -1;
        ok = l >= 0 && l <= 3;
    }
    level = (SecurityType)l;
    return ok;
}

String findValue(const EndpointOptions& options, const String& key)
{
    auto it = options.find(key);
    return it == options.end() ? String() : it->second;
}

} // namespace Common
