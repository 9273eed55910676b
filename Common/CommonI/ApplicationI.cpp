// Application creation, names and settings (see ApplicationI.h).
#include "Common/CommonI/ApplicationI.h"
#include "Common/CommonI/Module.h"

#include <cctype>
#include <cstdio>
#include <string>

#include "Common/CommonI/AdapterManagerI.h"
#include "Common/CommonI/AgentManagerI.h"
#include "Common/LocatorManagerI.h"
#include "Common/CommonI/ConnectionManagerI.h"
#include "Common/CommonI/EventManagerI.h"
#include "Common/CommonI/TimerManagerI.h"
#include "Common/CommonI/TraceManagerI.h"

namespace Common {

namespace {

const char kInner[] = "__inner.";
const int kInnerLen = 8;
// Default pass phrase of ENC(...) values; the initial setting "Config.PassPhrase" replaces it.
const char kDefaultPassPhrase[] = "qalvert582061";
// A configuration file beyond this size is refused rather than read into memory.
const long long kMaxConfigFileSize = 4LL * 1024 * 1024;

bool isToken(char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_'; }
bool isDigit(char c) { return c >= '0' && c <= '9'; }
bool allDigits(const std::string& s)
{
    if (s.empty()) return false;
    for (char c : s)
        if (!isDigit(c)) return false;
    return true;
}
bool allTokens(const std::string& s)
{
    if (s.empty()) return false;
    for (char c : s)
        if (!isToken(c)) return false;
    return true;
}
int toNumber(const std::string& s, int def) { return String(s.c_str(), (int)s.size()).toInt(def); }
std::string str(const String& s) { return std::string(s.c_str(), (size_t)s.size()); }

const char* const kNetworkKeys[] = {
    "NetEmulator.Udp.SendDelay", "NetEmulator.Udp.SendJitter", "NetEmulator.Udp.SendLoss",
    "NetEmulator.Udp.SendBwKbps", "NetEmulator.Udp.SendBufTime", "NetEmulator.Udp.SendExceptPorts",
    "NetEmulator.Udp.SendExceptIpv6Ports", "NetEmulator.Udp.SendBlockPorts", "NetEmulator.Udp.SendMtu",
    "NetEmulator.Udp.RecvDelay", "NetEmulator.Udp.RecvJitter", "NetEmulator.Udp.RecvLoss",
    "NetEmulator.Udp.RecvBwKbps", "NetEmulator.Udp.RecvBufTime", "NetEmulator.Udp.RecvExceptPorts",
    "NetEmulator.Udp.RecvExceptIpv6Ports", "NetEmulator.Udp.RecvBlockPorts", "NetEmulator.Udp.RecvMtu",
    "Network.Tls.Password", "Network.Tls.SignCerts", "Network.GmTls.Password", "Network.GmTls.SignCerts",
    "Network.HostMaps", "Network.SrcPortMaps", "Network.HttpProxy", "Network.HttpsProxy",
    "Network.NoProxyHosts", "Network.HealthCheck.Whitelist", "Network.HealthCheck.Ports",
    "Network.HealthCheck.Message",
};

// Settings that reach the driver in the clear but are published masked.
bool isSecretKey(const char* key)
{
    return String(key) == "Network.Tls.Password" || String(key) == "Network.GmTls.Password";
}

const char* const kShield3a[] = {
    "updateAdapter.Locator.Common", "updateDelegate.Locator.Common", "locateAdapter.Locator.Common",
    "locateCategory.Locator.Common", "locateObject.Locator.Common", "broadcastChange.Locator.Common",
    "updateChanges.Locator.Common", "getConfigs.ConfigServer.Common",
};
const char* const kShield0[] = {"logs.LogServer.Common", "logsWithKeys.LogServer.Common"};
const char* const kShield3b[] = {
    "updateServerInfos.Balance.Common", "hashReplace.Balance.Common", "replaceSyncIdentitys.Balance.Common",
    "replicaSyncIdentitys.Balance.Common", "replicaSyncValues.Balance.Common", "locateObject.Balance.Common",
    "locateIdentity.Balance.Common", "findIdentity.Balance.Common", "removeIdentity.Balance.Common",
    "replicaUpdate.Replica.Common", "replicaShutdown.Replica.Common", "electionMasterStart.Replica.Common",
    "electionMasterStop.Replica.Common",
};

} // namespace

// ---------------------------------------------------------------------------
// Names
// ---------------------------------------------------------------------------

bool Application::decodeAppName(const String& name, String& prefix, String& dataCenter, String& balanceSuffix,
                                int& replicaCount, int& replicaIndex)
{
    std::string s = str(name);
    prefix = dataCenter = balanceSuffix = String();
    replicaCount = replicaIndex = 0;
    if (s.empty() || allDigits(s)) return false;

    size_t e = s.size();
    while (e > 0 && isDigit(s[e - 1])) --e;
    std::string base;
    std::string balance;
    bool tookBalance = false;
    if (e > 0 && s[e - 1] == '-') {
        if (e == s.size()) return false;
        replicaIndex = toNumber(s.substr(e), -1);
        std::string before = s.substr(0, e - 1);
        size_t c = before.size();
        while (c > 0 && isDigit(before[c - 1])) --c;
        if (c == before.size() || c == 0) return false;
        replicaCount = toNumber(before.substr(c), -1);
        if (replicaIndex < 0 || replicaIndex >= replicaCount) return false;
        std::string b = before.substr(0, c);
        if (b.back() == '.') {
            std::string rest = b.substr(0, b.size() - 1);
            if (rest.empty() || allDigits(rest)) return false;
            size_t d = rest.size();
            while (d > 0 && isDigit(rest[d - 1])) --d;
            if (d < rest.size() && d > 0 && rest[d - 1] == '.') {
                balance = rest.substr(d);
                base = rest.substr(0, d - 1);
                tookBalance = true;
            } else if (rest.back() == '.') {
                return false;
            } else {
                base = rest;
            }
        } else {
            base = b;
        }
    } else if (e > 0 && s[e - 1] == '.') {
        if (e == s.size()) return false;
        balance = s.substr(e);
        base = s.substr(0, e - 1);
        tookBalance = true;
    } else {
        base = s;
    }
    if (base.empty()) return false;

    // prefix [. dataCenter [. third]]; a single '.' that ends the base is ignored.
    std::string parts[3];
    int count = 0;
    size_t pos = 0;
    for (;;) {
        size_t dot = base.find('.', pos);
        std::string comp = base.substr(pos, dot == std::string::npos ? std::string::npos : dot - pos);
        if (count == 3 || !allTokens(comp)) return false;
        parts[count++] = comp;
        if (dot == std::string::npos || dot + 1 == base.size()) break;
        pos = dot + 1;
    }
    if (count == 3) {
        if (tookBalance) return false;
        balance = parts[2];
    }
    prefix = String(parts[0].c_str(), (int)parts[0].size());
    dataCenter = String(parts[1].c_str(), (int)parts[1].size());
    balanceSuffix = String(balance.c_str(), (int)balance.size());
    return true;
}

String Application::encodeAppName(const String& prefix, const String& dataCenter, const String& balanceSuffix,
                                  int replicaCount, int replicaIndex)
{
    String name = prefix;
    if (!dataCenter.empty()) name += "." + dataCenter;
    if (!balanceSuffix.empty()) name += "." + balanceSuffix;
    if (replicaCount > 0) {
        if (!name.empty() && isDigit(name[name.size() - 1])) name += ".";
        name += String(replicaCount) + "-" + String(replicaIndex);
    }
    return name;
}

Handle<Application> Application::create(const String& appName, const String& configFile,
                                        const Handle<NetDriver>& driver, const StrStrMap& configs)
{
    try {
        return new ApplicationI(appName, configFile, driver, configs);
    } catch (const Exception& e) {
        UTIL_LOG_ERR(kCommonModule, "content:Application::create exception,reason:" + e.reason() + " location:" +
                                  e.location());
    }
    return Handle<Application>();
}

bool ApplicationI::replicaParts(int& balanceIndex, int& replicaCount, int& replicaIndex, String& suffix)
{
    if (balanceIndex < 0) balanceIndex = _balanceIndex;
    if (replicaCount < 0) replicaCount = _replicaCount;
    if (replicaIndex < 0) replicaIndex = _replicaIndex;
    if ((balanceIndex >= 0 && _balanceIndex < 0) || replicaIndex > replicaCount ||
        (replicaIndex != 0 && replicaIndex == replicaCount))
        return false;
    suffix = balanceIndex < 0 ? _balanceSuffix : String(balanceIndex);
    return true;
}

String ApplicationI::getReplicaAppName(int balanceIndex, int replicaCount, int replicaIndex)
{
    String suffix;
    if (!replicaParts(balanceIndex, replicaCount, replicaIndex, suffix)) return String();
    return encodeAppName(_prefixName, _dataCenter, suffix, replicaCount, replicaIndex);
}

String ApplicationI::getReplicaName(const String& name, int balanceIndex, int replicaCount, int replicaIndex)
{
    String suffix;
    if (!replicaParts(balanceIndex, replicaCount, replicaIndex, suffix)) return String();
    return encodeAppName(name, String(), suffix, replicaCount, replicaIndex);
}

// ---------------------------------------------------------------------------
// Construction
// ---------------------------------------------------------------------------

ApplicationI::ApplicationI(const String& appName, const String& configFile, const Handle<NetDriver>& driver,
                           const StrStrMap& configs)
    : _configFile(configFile)
{
    _driver = driver;
    construct(appName, configs, true);
}

ApplicationI::ApplicationI(const String& name, bool debug)
{
    construct(name, StrStrMap(), false);
    _debug = debug;
}

ApplicationI::~ApplicationI() {}

void ApplicationI::construct(const String& appName, const StrStrMap& configs, bool full)
{
    _configs = configs;
    _passPhrase = kDefaultPassPhrase;
    auto pass = _configs.find("Config.PassPhrase");
    if (pass != _configs.end()) {
        _passPhrase = pass->second;
        _configs.erase(pass);
    }
    if (!decodeAppName(appName, _prefixName, _dataCenter, _balanceSuffix, _replicaCount, _replicaIndex) ||
        _replicaCount > 63)
        throw Exception("invalid appName:" + appName, __FILE__, __LINE__);
    _balanceIndex = _balanceSuffix.toInt(-1);
    _appName = encodeAppName(_prefixName, _dataCenter, _balanceSuffix, _replicaCount, _replicaIndex);

    _configPrefixes.push_back(_appName + ".");
    for (int pos = _appName.rfind('.', -1); pos >= 1; pos = _appName.rfind('.', pos - 1))
        _configPrefixes.push_back(_appName.substr(0, pos + 1));
    _configPrefixes.push_back("global.");

    setLogApp(_appName);
    unsigned int now = getCurTicks();
    _networkChangedTicks = now;
    if (full) loadConfig();

    setStatistics("Common.Build", "Aug 14 2024/17:19:25");
    setStatistics("Common.GitHash", "fb1d918");
    setStatistics("Common.Version", "3.6.40 (2433)");
    setStatistics("Common.Startup", getTimeStr("%04d/%02d/%02d %02d:%02d:%02d:%03d", getCurTimeMs()));
    _cloudId = getAppConfig("CloudId");
    if (!_cloudId.empty()) setStatistics("CloudId", _cloudId);

    if (full) {
        if (!_driver) {
            int n = 10000;
            getAppConfigAsInt("Network.MaxSockets", n);
            if (n < 32) n = 32;
            _driver = NetDriver::create(n, 1);
            if (!_driver) throw Exception("create NetDriver failed", __FILE__, __LINE__);
            _ownDriver = true;
            setStatisticsLong("Network.MaxSockets", n);
            // The file was read before the driver existed.
            loadNetworkConfig();
        }
        Handle<ApplicationI> self(this);
        _eventManager = new EventManagerI(self);
        // The connection manager takes the driver and event manager; it finds the agent manager
        // when activated.
        _connectionManager = new ConnectionManagerI(self);
        _locateManager = new LocateManagerI(self);
        _adapterManager = new AdapterManagerI(self);
        _agentManager = new AgentManagerI(self);
        _traceManager = new TraceManagerI(self);
        _timerManager = new TimerManagerI(self);
    }

    _lastUpdateTicks = now - 3600000u;
    _lastSchd1Ticks = now;
    _lastSchd2Ticks = now;

    for (const char* n : kShield3a) addLogShieldCall(n, 3);
    for (const char* n : kShield0) addLogShieldCall(n, 0);
    for (const char* n : kShield3b) addLogShieldCall(n, 3);
}

// ---------------------------------------------------------------------------
// Settings
// ---------------------------------------------------------------------------

void ApplicationI::setConfig(const String& key, const String& value)
{
    if (key.empty()) {
        UTIL_LOG_WRN(kCommonModule, "content:ApplicationI::setConfig empty name");
        return;
    }
    RecLock lock(this);
    if (_state.load() < 0) {
        UTIL_LOG_ERR(kCommonModule, "content:ApplicationI::setConfig invalid state:" + key);
        return;
    }
    if (value.empty())
        _configs.erase(key);
    else
        _configs[key] = value;
    loadLogConfig();
    loadNetworkConfig();
}

bool ApplicationI::readConfigs(const StrStrMap& map, const String& key, String& value)
{
    auto it = map.find(key);
    if (it == map.end()) return false;
    value = __getPlainValue(it->second, key);
    return true;
}

bool ApplicationI::getConfig(const String& key, String& value)
{
    if (_state.load() < 0) {
        UTIL_LOG_ERR(kCommonModule, "content:ApplicationI::getConfig invalid state:" + key);
        return false;
    }
    RecLock lock(this);
    return readConfigs(_configs, key, value) || readConfigs(_fileConfigs, key, value);
}

bool ApplicationI::getConfigAsInt(const String& key, int& value)
{
    String text;
    if (!getConfig(key, text)) return false;
    value = text.toInt(0);
    return true;
}

void ApplicationI::setServerConfigs(const StrStrMap&) {}

bool ApplicationI::setServerConfigs(const String&)
{
    UTIL_LOG_WRN(kCommonModule, "content:Client not support server config");
    return false;
}

bool ApplicationI::getAppConfig(const String& key, String& value)
{
    {
        RecLock lock(this);
        if (readConfigs(_configs, kInner + key, value)) return true;
        if (readConfigs(_serverConfigs, key, value)) return true;
    }
    for (const String& prefix : _configPrefixes)
        if (getConfig(prefix + key, value)) return true;
    return false;
}

String ApplicationI::getAppConfig(const String& key)
{
    String v;
    getAppConfig(key, v);
    return v;
}

int ApplicationI::getAppConfigAsInt(const String& key)
{
    int v = 0;
    getAppConfigAsInt(key, v);
    return v;
}

bool ApplicationI::getAppConfigAsInt(const String& key, int& value)
{
    String text;
    if (!getAppConfig(key, text)) return false;
    value = text.toInt(0);
    return true;
}

void ApplicationI::getAppConfigs(StrStrMap& out)
{
    RecLock lock(this);
    out = _serverConfigs;
    getAppConfigs(String(), out);
}

void ApplicationI::getAppConfigs(const String& prefix, StrStrMap& out)
{
    RecLock lock(this);
    for (const auto& e : _serverConfigs)
        if (startsWith(e.first, prefix)) out.insert(e);
    std::map<String, int> rank;
    for (const auto& e : _configs) {
        if (startsWith(e.first, kInner)) {
            String name = e.first.substr(kInnerLen);
            if (!startsWith(name, prefix)) continue;
            out[name] = __getPlainValue(e.second, e.first);
            rank[name] = 65535;
            continue;
        }
        for (size_t i = 0; i < _configPrefixes.size(); ++i) {
            if (!startsWith(e.first, _configPrefixes[i])) continue;
            String name = e.first.substr(_configPrefixes[i].size());
            if (startsWith(name, prefix) && !_serverConfigs.count(name)) {
                out[name] = __getPlainValue(e.second, e.first);
                rank[name] = (int)i;
            }
            break;
        }
    }
    for (const auto& e : _fileConfigs) {
        for (size_t i = 0; i < _configPrefixes.size(); ++i) {
            if (!startsWith(e.first, _configPrefixes[i])) continue;
            String name = e.first.substr(_configPrefixes[i].size());
            if (startsWith(name, prefix) && !_serverConfigs.count(name)) {
                auto r = rank.find(name);
                if (r == rank.end() || r->second > (int)i) out[name] = __getPlainValue(e.second, e.first);
            }
            break;
        }
    }
}

void ApplicationI::getAppConfigs(const StrVec& keys, StrStrMap& out)
{
    for (const String& k : keys) out.insert(std::make_pair(k, getAppConfig(k)));
}

void ApplicationI::addChangeListener(const String& key, const Handle<ChangeListener>& listener)
{
    RecLock lock(this);
    _changeListeners[key].insert(listener);
}

void ApplicationI::removeChangeListener(const String& key, const Handle<ChangeListener>& listener)
{
    RecLock lock(this);
    auto it = _changeListeners.find(key);
    if (it == _changeListeners.end()) return;
    it->second.erase(listener);
    if (it->second.empty()) _changeListeners.erase(it);
}

bool ApplicationI::loadConfig()
{
    if (_configFile.empty()) return false;
    long long size = 0, mtime = 0;
    if (!fileInfo(_configFile, size, mtime)) {
        UTIL_LOG_ERR(kCommonModule, "content:ApplicationI::loadConfig open failed:" + _configFile);
        return false;
    }
    if (size == _configFileSize && mtime == _configFileTime) return false;
    _configFileSize = size;
    _configFileTime = mtime;
    if (size > kMaxConfigFileSize) {
        UTIL_LOG_ERR(kCommonModule, "content:ApplicationI::loadConfig too large:" + _configFile);
        return false;
    }
    UTIL_LOG_IFO(kCommonModule, "content:ApplicationI::loadConfig from:" + _configFile);
    FILE* f = std::fopen(_configFile.c_str(), "rb");
    if (!f) {
        UTIL_LOG_ERR(kCommonModule, "content:ApplicationI::loadConfig open failed:" + _configFile);
        return false;
    }
    std::string text;
    char buf[8192];
    size_t n;
    // The file may have grown since it was measured: stop at the cap all the same.
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0 && (long long)text.size() <= kMaxConfigFileSize)
        text.append(buf, n);
    std::fclose(f);
    if ((long long)text.size() > kMaxConfigFileSize) {
        UTIL_LOG_ERR(kCommonModule, "content:ApplicationI::loadConfig too large:" + _configFile);
        return false;
    }

    RecLock lock(this);
    _fileConfigs.clear();
    _plainValues.clear();
    size_t pos = 0;
    while (pos <= text.size()) {
        size_t end = text.find_first_of("\r\n", pos);
        if (end == std::string::npos) end = text.size();
        std::string line = text.substr(pos, end - pos);
        pos = end + 1;
        size_t eq = line.find('=');
        if (eq == std::string::npos) continue;
        String key(line.c_str(), (int)eq);
        String value(line.c_str() + eq + 1, (int)(line.size() - eq - 1));
        key.trim();
        value.trim();
        if (key.empty() || key[0] == '#') continue;
        _fileConfigs[key] = value;
    }
    loadLogConfig();
    loadNetworkConfig();
    return true;
}

String ApplicationI::__getPlainValue(const String& text, const String& key)
{
    if (text.find("ENC(") < 0) return text;
    RecLock lock(this);
    String out;
    int pos = 0;
    for (;;) {
        int start = text.find("ENC(", pos);
        if (start < 0) {
            out += text.substr(pos);
            break;
        }
        int close = text.find(')', start + 4);
        if (close < 0 || close == start + 4) {
            out += text.substr(pos);
            break;
        }
        out += text.substr(pos, start - pos);
        String inner = text.substr(start + 4, close - start - 4);
        auto cached = _plainValues.find(inner);
        if (cached != _plainValues.end()) {
            out += cached->second;
        } else {
            if (!_pbe) _pbe = Pbe::create(PBEWithMD5AndDES, _passPhrase);
            String plain;
            if (!_pbe || !_pbe->decrypt(inner, plain)) {
                plain = "ENC(" + inner + ")";
                UTIL_LOG_WRN(kCommonModule, "content:ApplicationI::getPlainValue decrypt failed, key:" + key);
            }
            _plainValues[inner] = plain;
            out += plain;
        }
        pos = close + 1;
    }
    return out;
}

void ApplicationI::loadLogConfig()
{
    int v = 0;
    if (getAppConfigAsInt("Log.Level", v)) setLogLevel(v);
    setLogModules((unsigned int)getAppConfigAsInt("Log.Modules"));
    static const char* const opts[] = {"Log.Option.FilePath", "Log.Option.FileName", "Log.Option.FileLine",
                                       "Log.Option.Function", "Log.Option.Thread",   "Log.Option.Pid"};
    unsigned int bits = 0;
    for (int i = 0; i < 6; ++i)
        if (getAppConfigAsInt(opts[i]) != 0) bits |= 1u << i;
    setLogOpt(255, bits);
    String text;
    if (getAppConfig("Log.Cmds", text)) setLogCmds(text);
    setLogCallVerbose(getAppConfigAsInt("Log.Verbose.ServerCall"), getAppConfigAsInt("Log.Verbose.AgentCall"));
    setLogPrint(getAppConfigAsInt("Log.Print") != 0);
    int maxMB = 32;
    getAppConfigAsInt("Log.FileMaxMB", maxMB);
    setLogFile(getAppConfig("Log.File"), getAppConfig("Log.FileRootDir"), maxMB);
    StrStrMap ctx;
    getAppConfigs("Log.Context.", ctx);
    String line;
    for (const auto& e : ctx) line += e.first.substr(12) + ":" + e.second + "\t";
    setLogContext(line);
}

void ApplicationI::loadNetworkConfig()
{
    Handle<NetDriver> driver = getDriver();
    if (!driver) return;
    driver->setConfig("Debug", _debug ? "1" : "0");
    for (const char* key : kNetworkKeys) {
        String v = getAppConfig(key);
        driver->setConfig(key, v);
        setStatistics(key, isSecretKey(key) && !v.empty() ? String("***") : v);
    }
}

} // namespace Common
