// The settings of the local cloud service, and their JSON form (the file `wexo-cloud serve
// --config` reads). Every key is optional; unknown keys are refused, so a misspelt one shows.
//
//   {"appKey": "24 hex digits", "domainName": "wexo.test", "domainId": "100645", "appId": "...",
//    "cc": "86", "rateLimitRules": "oid:expire:max;...", "passPhrase": "...",
//    "encrypt": ["DomainId", "AppId"], "appConfigs": {"key": "value"},
//    "host": "127.0.0.1", "listen": ["tcp", "sudp"], "holdMs": 30000, "tokenLifetime": 0,
//    "boxLimit": 10000, "hashRounds": 100, "requestTimeoutMs": 60000, "aliveChecks": false,
//    "mainAccountServer": "", "mainAccount": "", "deadline": 0, "mediaBlock": "127.R.S",
//    "codeLifetime": 300, "codeTries": 5, "deleteKickMs": 500, "clientAuthPwd": "...",
//    "rsaPlaceholder": "...", "desKey": "16 hex digits",
//    "accounts": [{"name": "alice", "uid": "100645_1", "password": "...", "banned": false,
//                  "deleted": false, "devices": "many|kick|refuse", "ids": {"phone": "..."}}]}
//
// The pass phrase (of the ENC(...) values), the passwords, the client password and the DES key
// are secrets: they never reach a log line, an error text or the service's JSON line.
#pragma once

#include <map>
#include <string>
#include <vector>

namespace cloudtest {

struct CloudAccount {
    std::string name;
    std::string uid; // "digits_digits"; given by the service when empty
    std::string password;
    bool banned = false;
    bool deleted = false;
    // Another device's login: "many" sessions side by side, "kick" the older ones
    // ("another-device-logined"), or "refuse" the new one while another lives.
    std::string devices = "many";
    std::map<std::string, std::string> ids; // further identities by type ("phone", ...)
};

struct CloudConfig {
    CloudConfig();

    std::string appKey;
    std::string domainName = "wexo.test";
    std::string domainId = "100645";
    std::string appId = "wexo-local";
    std::string cc = "86";
    std::string rateLimitRules;
    std::string passPhrase; // default: the login client's built-in one
    std::vector<std::string> encrypt = {"DomainId", "AppId"};
    std::map<std::string, std::string> appConfigs;
    std::string host = "127.0.0.1";
    std::vector<std::string> listen = {"tcp"};
    int holdMs = 30000;         // an empty exchange waits this long for something to carry
    int tokenLifetime = 0;      // seconds; 0: tokens live as long as their session
    int boxLimit = 10000;       // messages kept per account (the oldest go)
    int hashRounds = 100;       // PBKDF2-HMAC-SHA256 rounds of the password hashes (kept in memory only)
    int requestTimeoutMs = 60000; // a call into a client that gets no answer fails after this
    bool aliveChecks = false;   // checkAlive on each push line once per registered period
    std::string mainAccountServer; // login answers carry these when set
    std::string mainAccount;
    int deadline = 0;           // seconds; the tool stops by itself (0: never)
    // The user objects (tests/support/cloud/user/): authentication codes live `codeLifetime`
    // seconds and take `codeTries` wrong tries; a deleted account's sessions end `deleteKickMs`
    // after the answer; "clientAuth" requests must carry `clientAuthPwd`; a createUser with the
    // password `rsaPlaceholder` makes an account without a password. App configuration values
    // whose key ends in "Enc" go out as DES hex under `desKey` (16 hex digits). The defaults of
    // the last three are the client's built-in ones (secrets: never logged or shown).
    int codeLifetime = 300;
    int codeTries = 5;
    int deleteKickMs = 500;
    std::string clientAuthPwd;
    std::string rsaPlaceholder;
    std::string desKey;
    // "127.R.S": the media servers (Endpoint, Content, STUN) run on its hosts .2 and .3; "": none.
    std::string mediaBlock;
    // Router mode: the "reportCdr" the test router answers ("1": clients report call records).
    std::string routerReportCdr;
    std::vector<CloudAccount> accounts;
};

// Reads the JSON form over `config` (keys not given keep their values); false with a line
// naming the place and the fault ("accounts[1].name: a text expected"). At most 1 MiB and 32
// levels deep.
bool parseCloudConfig(const std::string& text, CloudConfig& config, std::string& why);

} // namespace cloudtest
