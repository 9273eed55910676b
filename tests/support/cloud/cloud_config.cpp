#include "tests/support/cloud/cloud_config.h"

#include <json-c/json.h>

#include <climits>
#include <memory>

#include "Common/Constants.h"
#include "Common/Pbe.h"

namespace cloudtest {

CloudConfig::CloudConfig()
    : appKey("5f3a1c7e9b2d4f6a8c0e1b3d"), passPhrase(Common::getFixedPassword().c_str()),
      clientAuthPwd(Common::kClientAuthPwd), rsaPlaceholder(Common::kRsaPwdPlaceholder),
      desKey(Common::kProvisionDesKeyHex)
{
}

namespace {

struct Reader {
    std::string why;

    bool fail(const std::string& where, const std::string& what)
    {
        why = where + ": " + what;
        return false;
    }
    bool text(json_object* v, const std::string& where, std::string& out)
    {
        if (!json_object_is_type(v, json_type_string))
            return fail(where, "a text expected");
        out.assign(json_object_get_string(v), static_cast<size_t>(json_object_get_string_len(v)));
        return true;
    }
    bool number(json_object* v, const std::string& where, int lo, int hi, int& out)
    {
        if (!json_object_is_type(v, json_type_int))
            return fail(where, "a whole number expected");
        int64_t n = json_object_get_int64(v);
        if (n < lo || n > hi)
            return fail(where, "out of range " + std::to_string(lo) + ".." + std::to_string(hi));
        out = static_cast<int>(n);
        return true;
    }
    bool flag(json_object* v, const std::string& where, bool& out)
    {
        if (!json_object_is_type(v, json_type_boolean))
            return fail(where, "true or false expected");
        out = json_object_get_boolean(v) != 0;
        return true;
    }
    bool texts(json_object* v, const std::string& where, std::vector<std::string>& out)
    {
        if (!json_object_is_type(v, json_type_array))
            return fail(where, "a list expected");
        out.clear();
        for (size_t i = 0, n = json_object_array_length(v); i < n; ++i) {
            std::string s;
            if (!text(json_object_array_get_idx(v, i), where + "[" + std::to_string(i) + "]", s))
                return false;
            out.push_back(s);
        }
        return true;
    }
    bool textMap(json_object* v, const std::string& where, std::map<std::string, std::string>& out)
    {
        if (!json_object_is_type(v, json_type_object))
            return fail(where, "an object expected");
        out.clear();
        json_object_object_foreach(v, key, value)
        {
            std::string s;
            if (!text(value, where + "." + key, s))
                return false;
            out[key] = s;
        }
        return true;
    }

    bool account(json_object* v, const std::string& where, CloudAccount& a)
    {
        if (!json_object_is_type(v, json_type_object))
            return fail(where, "an object expected");
        json_object_object_foreach(v, key, value)
        {
            const std::string k = key, at = where + "." + k;
            bool ok = k == "name"       ? text(value, at, a.name)
                      : k == "uid"      ? text(value, at, a.uid)
                      : k == "password" ? text(value, at, a.password)
                      : k == "banned"   ? flag(value, at, a.banned)
                      : k == "deleted"  ? flag(value, at, a.deleted)
                      : k == "devices"  ? text(value, at, a.devices)
                      : k == "ids"      ? textMap(value, at, a.ids)
                                        : fail(at, "unknown key");
            if (!ok)
                return false;
        }
        if (a.name.empty() || a.name.find_first_of("[]:@ ") != std::string::npos)
            return fail(where + ".name", "a name without brackets, colons, at signs or blanks expected");
        if (a.devices != "many" && a.devices != "kick" && a.devices != "refuse")
            return fail(where + ".devices", "many, kick or refuse expected");
        if (!a.uid.empty()) {
            size_t u = a.uid.find('_');
            if (u == 0 || u == std::string::npos || u + 1 == a.uid.size() ||
                a.uid.find_first_not_of("0123456789_") != std::string::npos || a.uid.find('_', u + 1) != std::string::npos)
                return fail(where + ".uid", "digits_digits expected");
        }
        return true;
    }
};

} // namespace

bool parseCloudConfig(const std::string& text, CloudConfig& c, std::string& why)
{
    if (text.size() > (1u << 20)) {
        why = "config: larger than 1 MiB";
        return false;
    }
    std::unique_ptr<json_tokener, void (*)(json_tokener*)> tok(json_tokener_new_ex(32), json_tokener_free);
    if (!tok) {
        why = "config: no parser";
        return false;
    }
    json_tokener_set_flags(tok.get(), JSON_TOKENER_STRICT);
    json_object* root = json_tokener_parse_ex(tok.get(), text.data(), static_cast<int>(text.size()));
    std::unique_ptr<json_object, int (*)(json_object*)> hold(root, json_object_put);
    if (!root || json_tokener_get_error(tok.get()) != json_tokener_success ||
        json_tokener_get_parse_end(tok.get()) != text.size()) {
        enum json_tokener_error e = json_tokener_get_error(tok.get());
        why = std::string("config: not JSON: ") +
              (e == json_tokener_success ? "text after the value" : json_tokener_error_desc(e));
        return false;
    }
    Reader r;
    if (!json_object_is_type(root, json_type_object)) {
        why = "config: an object expected";
        return false;
    }
    json_object_object_foreach(root, key, value)
    {
        const std::string k = key;
        bool ok = k == "appKey"              ? r.text(value, k, c.appKey)
                  : k == "domainName"        ? r.text(value, k, c.domainName)
                  : k == "domainId"          ? r.text(value, k, c.domainId)
                  : k == "appId"             ? r.text(value, k, c.appId)
                  : k == "cc"                ? r.text(value, k, c.cc)
                  : k == "rateLimitRules"    ? r.text(value, k, c.rateLimitRules)
                  : k == "passPhrase"        ? r.text(value, k, c.passPhrase)
                  : k == "encrypt"           ? r.texts(value, k, c.encrypt)
                  : k == "appConfigs"        ? r.textMap(value, k, c.appConfigs)
                  : k == "host"              ? r.text(value, k, c.host)
                  : k == "listen"            ? r.texts(value, k, c.listen)
                  : k == "holdMs"            ? r.number(value, k, 0, 60000, c.holdMs)
                  : k == "tokenLifetime"     ? r.number(value, k, 0, INT_MAX / 1000, c.tokenLifetime)
                  : k == "boxLimit"          ? r.number(value, k, 1, 1000000, c.boxLimit)
                  : k == "hashRounds"        ? r.number(value, k, 1, 1000000, c.hashRounds)
                  : k == "requestTimeoutMs"  ? r.number(value, k, 100, 3600000, c.requestTimeoutMs)
                  : k == "aliveChecks"       ? r.flag(value, k, c.aliveChecks)
                  : k == "mainAccountServer" ? r.text(value, k, c.mainAccountServer)
                  : k == "mainAccount"       ? r.text(value, k, c.mainAccount)
                  : k == "deadline"          ? r.number(value, k, 0, 86400, c.deadline)
                  : k == "codeLifetime"      ? r.number(value, k, 1, 86400, c.codeLifetime)
                  : k == "codeTries"         ? r.number(value, k, 1, 1000, c.codeTries)
                  : k == "deleteKickMs"      ? r.number(value, k, 0, 60000, c.deleteKickMs)
                  : k == "clientAuthPwd"     ? r.text(value, k, c.clientAuthPwd)
                  : k == "rsaPlaceholder"    ? r.text(value, k, c.rsaPlaceholder)
                  : k == "desKey"            ? r.text(value, k, c.desKey) &&
                                                   (c.desKey.size() == 16 &&
                                                            c.desKey.find_first_not_of("0123456789abcdefABCDEF") ==
                                                                std::string::npos
                                                        ? true
                                                        : r.fail(k, "16 hex digits expected"))
                  : k == "mediaBlock"        ? r.text(value, k, c.mediaBlock)
                  : k == "accounts"          ? [&] {
                        if (!json_object_is_type(value, json_type_array))
                            return r.fail(k, "a list expected");
                        c.accounts.clear();
                        for (size_t i = 0, n = json_object_array_length(value); i < n; ++i) {
                            CloudAccount a;
                            if (!r.account(json_object_array_get_idx(value, i), "accounts[" + std::to_string(i) + "]", a))
                                return false;
                            for (const CloudAccount& b : c.accounts)
                                if (b.name == a.name || (!a.uid.empty() && b.uid == a.uid))
                                    return r.fail("accounts[" + std::to_string(i) + "]", "name or uid given twice");
                            c.accounts.push_back(a);
                        }
                        return true;
                    }()
                                                      : r.fail(k, "unknown key");
        if (!ok) {
            why = "config: " + r.why;
            return false;
        }
    }
    auto hex = [](const std::string& s) { return s.size() == 24 && s.find_first_not_of("0123456789abcdefABCDEF") == std::string::npos; };
    if (!hex(c.appKey)) {
        why = "config: appKey: 24 hexadecimal digits expected";
        return false;
    }
    if (c.domainId.empty() || c.domainId.find_first_not_of("0123456789") != std::string::npos) {
        why = "config: domainId: digits expected";
        return false;
    }
    if (c.domainName.empty() || c.domainName.find_first_of("[]:@ ") != std::string::npos) {
        why = "config: domainName: a realm without brackets, colons, at signs or blanks expected";
        return false;
    }
    if (c.host.compare(0, 4, "127.") != 0) {
        why = "config: host: a loopback address (127.0.0.0/8) expected";
        return false;
    }
    for (const std::string& p : c.listen)
        if (p != "tcp" && p != "udp" && p != "stcp" && p != "sudp") {
            why = "config: listen: tcp, udp, stcp or sudp expected, not " + p;
            return false;
        }
    for (size_t i = 0; i < c.listen.size(); ++i)
        for (size_t j = 0; j < i; ++j)
            if (c.listen[i] == c.listen[j]) {
                why = "config: listen: " + c.listen[i] + " given twice";
                return false;
            }
    if (c.listen.empty()) {
        why = "config: listen: at least one transport expected";
        return false;
    }
    return true;
}

} // namespace cloudtest
