#include "public_api/morv_doh.h"

#include "public_api/wexo_log.h"
#include "public_api/wexo_network_request.h"
#include "public_api/wexo_text.h"

#include <arpa/inet.h>

#include <vector>

namespace wexo::api {

namespace {

const char *const kDohTag = "MorvDOH";
const char *const kDefaultResolver = "https://223.5.5.5";

std::mutex g_resolverMu;
std::string g_resolver = kDefaultResolver;

bool isWord(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

size_t wordRun(const std::string &s, size_t at)
{
    size_t i = at;
    while (i < s.size() && isWord(s[i]))
        ++i;
    return i - at;
}

// The match of ((\w)+\.)+\w+ that starts at `at`, if any: [at, end).
bool dottedAt(const std::string &s, size_t at, size_t &end)
{
    size_t pos = at;
    int groups = 0;
    for (;;) {
        const size_t run = wordRun(s, pos);
        if (run == 0)
            break;
        if (pos + run < s.size() && s[pos + run] == '.') {
            ++groups;
            pos += run + 1;
            continue;
        }
        if (groups == 0)
            return false;
        end = pos + run;
        return true;
    }
    // The text after the last "." holds no word: the last group's word ends the match.
    if (groups < 2)
        return false;
    end = pos - 1;
    return true;
}

bool dottedIpv4(const std::string &s)
{
    in_addr a{};
    return !s.empty() && s.size() <= 15 && inet_pton(AF_INET, s.c_str(), &a) == 1;
}

std::string trimmed(std::string_view s)
{
    return std::string(trimWhitespaceAndNewlines(s));
}

} // namespace

MorvDOH &MorvDOH::shared()
{
    static MorvDOH *doh = new MorvDOH();
    return *doh;
}

void MorvDOH::setResolver(const std::string &baseUrl)
{
    std::lock_guard<std::mutex> l(g_resolverMu);
    g_resolver = baseUrl.empty() ? kDefaultResolver : baseUrl;
}

std::string MorvDOH::resolver()
{
    std::lock_guard<std::mutex> l(g_resolverMu);
    return g_resolver;
}

void MorvDOH::resetForTesting()
{
    std::lock_guard<std::mutex> l(mu_);
    dohAddress_.reset();
    dohIPAddress_.clear();
}

WexoText MorvDOH::dohAddress()
{
    std::lock_guard<std::mutex> l(mu_);
    return dohAddress_;
}

std::map<std::string, std::string> MorvDOH::dohIPAddress()
{
    std::lock_guard<std::mutex> l(mu_);
    return dohIPAddress_;
}

void MorvDOH::request(const WexoText &name)
{
    {
        std::lock_guard<std::mutex> l(mu_);
        const char *refusal = nullptr;
        if (!name || name->empty())
            refusal = "request name isEmpty";
        else if (dohAddress_ && *dohAddress_ == *name)
            refusal = "request name is equals";
        else if (dohIPAddress_.count(*name))
            refusal = "request name is containsKey";
        if (refusal) {
            WexoLog::error(kDohTag, "%s", refusal);
            return;
        }
        dohAddress_ = name;
    }
    WexoNetworkRequest::GET(
        resolver() + "/resolve", {{"name", getHost(name)}, {"type", "1"}, {"short", "1"}},
        [this](const std::string &body) { answered(body); },
        [this](const WexoError &e) { failed(e.userInfoText()); });
}

void MorvDOH::answered(const std::string &body)
{
    const WexoText list = parseResponseBody(body);
    std::lock_guard<std::mutex> l(mu_);
    if (list) {
        WexoLog::info(kDohTag, "response body is %s ,dohAddress : %s", list->c_str(),
                      dohAddress_ ? dohAddress_->c_str() : "(null)");
        if (dohAddress_)
            dohIPAddress_[*dohAddress_] = *list;
    } else {
        WexoLog::error(kDohTag, "response body is empty");
    }
    dohAddress_.reset();
}

void MorvDOH::failed(const std::string &userInfo)
{
    WexoLog::error(kDohTag, "request error : %s", userInfo.c_str());
    // A failed name may be asked again, and other names are not held up.
    std::lock_guard<std::mutex> l(mu_);
    dohAddress_.reset();
}

std::string MorvDOH::getDohServerAddress(const WexoText &name)
{
    if (name) {
        std::lock_guard<std::mutex> l(mu_);
        auto it = dohIPAddress_.find(*name);
        if (it != dohIPAddress_.end())
            return it->second;
    }
    return buildAddress(getHost(name));
}

WexoText MorvDOH::parseResponseBody(const WexoText &body)
{
    if (!body || body->empty() || body->front() != '[' || body->back() != ']')
        return std::nullopt;
    const std::string inner = getBody(*body);
    if (inner.empty())
        return std::nullopt;
    std::vector<std::string> addresses;
    size_t start = 0;
    for (;;) {
        const size_t comma = inner.find(',', start);
        const std::string element = trimmed(std::string_view(inner).substr(start, comma - start));
        if (element.size() >= 2 && element.front() == '"' && element.back() == '"') {
            const std::string address = getBody(element);
            if (dottedIpv4(address))
                addresses.push_back(address);
        }
        if (comma == std::string::npos)
            break;
        start = comma + 1;
    }
    if (addresses.empty())
        return std::nullopt;
    std::string list;
    for (auto &a : addresses)
        list += buildHttp(a, 1);
    for (auto &a : addresses)
        list += buildTls(a, 2);
    return list;
}

std::string MorvDOH::getHost(const WexoText &text)
{
    if (!text || trimWhitespaceAndNewlines(*text).empty())
        return "";
    const std::string &s = *text;
    // A match never starts inside a run of word characters unless it could start at the run's beginning.
    for (size_t at = 0; at < s.size(); ++at) {
        size_t end = 0;
        if (isWord(s[at]) && (at == 0 || !isWord(s[at - 1])) && dottedAt(s, at, end))
            return s.substr(at, end - at);
    }
    return "";
}

std::string MorvDOH::getBody(const std::string &text)
{
    return text.size() < 2 ? "" : text.substr(1, text.size() - 2);
}

std::string MorvDOH::buildAddress(const std::string &address)
{
    return buildHttp(address, 1) + buildTls(address, 2);
}

std::string MorvDOH::buildHttp(const std::string &address, int index)
{
    return "http:" + address + ":8080 -ri -" + std::to_string(index) + ";";
}

std::string MorvDOH::buildTls(const std::string &address, int index)
{
    return "tls:" + address + ":10900 -ri -" + std::to_string(index) + ";";
}

} // namespace wexo::api
