// MorvDOH: server addresses by DNS over HTTPS. A lookup asks the resolver's
// JSON interface ("/resolve" with name, type 1 and short 1) for the IPv4
// addresses of a host and keeps, per host name as asked, a server-address
// list in the client's endpoint notation: an "http" entry on port 8080 with
// index 1 per address, then a "tls" entry on port 10900 with index 2 per
// address, e.g. "http:192.0.2.1:8080 -ri -1;tls:192.0.2.1:10900 -ri -2;".
//
// Only dotted IPv4 addresses are taken from an answer (they are spliced into
// endpoint texts); other elements are dropped. One lookup is in flight at a
// time; a name looked up is never looked up again. The resolver is a setting
// (an HTTPS URL of a literal address, "https://223.5.5.5" by default).
//
// Threads: any; the fields are kept under a lock. A lookup's answer is taken
// on the network session's thread, its failure on the main queue; the outcome
// shows only in log lines (tag "MorvDOH") and in the stored lists.
#pragma once

#include "public_api/wexo_api.h"
#include "public_api/wexo_params.h"

#include <map>
#include <mutex>
#include <string>

namespace wexo::api {

class WEXO_API MorvDOH {
public:
    static MorvDOH &shared();

    // Starts a lookup unless the name is blank, in flight or already known.
    void request(const WexoText &name);
    // The stored list for the name, else the two entries of the host itself.
    std::string getDohServerAddress(const WexoText &name);

    // The list of an answer "["a","b"]", nil when it holds no address.
    static WexoText parseResponseBody(const WexoText &body);
    // The first dotted name in the text (after "//" when there is one), "" for none.
    static std::string getHost(const WexoText &text);
    // The text without its first and last characters.
    static std::string getBody(const std::string &text);
    static std::string buildAddress(const std::string &address);
    static std::string buildHttp(const std::string &address, int index);
    static std::string buildTls(const std::string &address, int index);

    WexoText dohAddress();
    std::map<std::string, std::string> dohIPAddress();

    // Tests: forgets the lookups made (and the one in flight).
    void resetForTesting();

    // The resolver's base URL ("https://host[:port]"); "" restores the default.
    static void setResolver(const std::string &baseUrl);
    static std::string resolver();

private:
    MorvDOH() = default;
    void answered(const std::string &body);
    void failed(const std::string &userInfo);

    std::mutex mu_;
    WexoText dohAddress_;
    std::map<std::string, std::string> dohIPAddress_;
};

} // namespace wexo::api
