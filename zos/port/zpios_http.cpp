// Port HTTP over libcurl: each started request runs on a worker thread of
// its own and reports its end through Zos_HttpNotifyStatus. Redirects are
// followed (http and https only), nothing is cached, a request gives up
// after 60 s without progress. TLS verifies the server's certificate and
// host name unless switched off (Zpios_CfgSetTlsVerify).
#include "zos/port/zpios_http.h"

#include <curl/curl.h>
#include <stdio.h>
#include <string.h>
#include <strings.h>

#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "zos/port/zpios_sock.h"
#include "zos/zos_http.h"

namespace {

constexpr long kTimeoutSec = 60;
constexpr size_t kMaxBody = 64u << 20; // a reply beyond this fails the request

struct HttpState {
    std::mutex mu;
    std::string url;
    std::vector<std::pair<std::string, std::string>> headers; // in the order first set
    std::vector<std::pair<std::string, std::string>> parts;   // "Header", "Content"
    bool hasBoundary = false;
    std::string boundary;
    bool isPost = false;
    uint32_t connId = 0;
    // reply
    std::string data;
    bool gotBody = false;
    long code = 0;
    bool started = false;
    std::atomic<bool> cancelled{false}; // no status is reported
};

struct ZpiosHttp {
    std::shared_ptr<HttpState> st;
};

std::once_flag g_curlInit;

size_t onHeader(char *p, size_t size, size_t n, void *ud)
{
    auto *st = static_cast<HttpState *>(ud);
    size_t len = size * n;
    if (len >= 5 && strncmp(p, "HTTP/", 5) == 0) {
        // Each response (interim, redirect or final) starts afresh.
        std::lock_guard<std::mutex> l(st->mu);
        st->data.clear();
        st->gotBody = false;
        const char *sp = static_cast<const char *>(memchr(p, ' ', len));
        st->code = sp ? strtol(sp + 1, nullptr, 10) : 0;
    }
    return len;
}

size_t onData(char *p, size_t size, size_t n, void *ud)
{
    auto *st = static_cast<HttpState *>(ud);
    size_t len = size * n;
    std::lock_guard<std::mutex> l(st->mu);
    if (st->data.size() + len > kMaxBody)
        return 0; // stops the transfer
    st->data.append(p, len);
    st->gotBody = true;
    return len;
}

int onProgress(void *ud, curl_off_t, curl_off_t, curl_off_t, curl_off_t)
{
    return static_cast<HttpState *>(ud)->cancelled ? 1 : 0;
}

std::string buildBody(const HttpState &st)
{
    std::string body;
    bool framed = st.hasBoundary && !st.boundary.empty();
    for (const auto &part : st.parts) {
        if (framed)
            body += "--" + st.boundary + "\r\n";
        body += part.first;
        body += part.second;
        body += "\r\n";
    }
    if (st.hasBoundary)
        body += "--" + st.boundary + "--\r\n";
    return body;
}

void runRequest(std::shared_ptr<HttpState> st, std::string body)
{
    CURL *c = curl_easy_init();
    struct curl_slist *hdrs = nullptr;
    CURLcode rc = CURLE_FAILED_INIT;
    if (c) {
        std::string url, caFile;
        bool isPost;
        {
            std::lock_guard<std::mutex> l(st->mu);
            url = st->url;
            isPost = st->isPost;
            for (const auto &h : st->headers) {
                // The length is that of the body sent, whatever the caller computed.
                if (strcasecmp(h.first.c_str(), "Content-Length") == 0)
                    continue;
                hdrs = curl_slist_append(hdrs, (h.first + ": " + h.second).c_str());
            }
        }
        hdrs = curl_slist_append(hdrs, "Expect:");
        hdrs = curl_slist_append(hdrs, "Cache-Control: no-cache");
        char ca[1024];
        if (Zpios_CfgGetTlsCaFile(ca, sizeof ca) == 0)
            caFile = ca;
        bool verify = Zpios_CfgGetTlsVerify() != 0;

        curl_easy_setopt(c, CURLOPT_URL, url.c_str());
        curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
        curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 1L);
        curl_easy_setopt(c, CURLOPT_MAXREDIRS, 10L);
#if LIBCURL_VERSION_NUM >= 0x075500
        curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https");
        curl_easy_setopt(c, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
#endif
        curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT, kTimeoutSec);
        curl_easy_setopt(c, CURLOPT_LOW_SPEED_LIMIT, 1L);
        curl_easy_setopt(c, CURLOPT_LOW_SPEED_TIME, kTimeoutSec);
        curl_easy_setopt(c, CURLOPT_FRESH_CONNECT, 1L);
        curl_easy_setopt(c, CURLOPT_FORBID_REUSE, 1L);
        curl_easy_setopt(c, CURLOPT_HTTPHEADER, hdrs);
        curl_easy_setopt(c, CURLOPT_HEADERFUNCTION, onHeader);
        curl_easy_setopt(c, CURLOPT_HEADERDATA, st.get());
        curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, onData);
        curl_easy_setopt(c, CURLOPT_WRITEDATA, st.get());
        curl_easy_setopt(c, CURLOPT_NOPROGRESS, 0L);
        curl_easy_setopt(c, CURLOPT_XFERINFOFUNCTION, onProgress);
        curl_easy_setopt(c, CURLOPT_XFERINFODATA, st.get());
        curl_easy_setopt(c, CURLOPT_SSL_VERIFYPEER, verify ? 1L : 0L);
        curl_easy_setopt(c, CURLOPT_SSL_VERIFYHOST, verify ? 2L : 0L);
        if (verify && !caFile.empty())
            curl_easy_setopt(c, CURLOPT_CAINFO, caFile.c_str());
        if (isPost) {
            curl_easy_setopt(c, CURLOPT_POST, 1L);
            curl_easy_setopt(c, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
            curl_easy_setopt(c, CURLOPT_POSTFIELDS, body.data());
        }
        rc = curl_easy_perform(c);
        curl_slist_free_all(hdrs);
        curl_easy_cleanup(c);
    }
    if (st->cancelled)
        return;
    int32_t status;
    {
        std::lock_guard<std::mutex> l(st->mu);
        status = rc == CURLE_OK && st->code > 0 ? static_cast<int32_t>(st->code) : -1;
        if (status == -1) {
            st->data.clear();
            st->gotBody = false;
        }
    }
    Zos_HttpNotifyStatus(st->connId, status);
}

ZpiosHttp *httpOf(void *p)
{
    return static_cast<ZpiosHttp *>(p);
}

using zosdep::op;

} // namespace

extern "C" {

void *Zpios_HttpOpen(uint32_t iId, const char *pcUri, uint32_t bTls, uint32_t bPost,
                     const char *pcHostname)
{
    (void)bTls; // the URL's scheme decides
    (void)pcHostname;
    if (!pcUri)
        return nullptr;
    std::call_once(g_curlInit, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
    auto *h = new (std::nothrow) ZpiosHttp;
    if (!h)
        return nullptr;
    h->st = std::make_shared<HttpState>();
    h->st->url = pcUri;
    h->st->isPost = bPost != 0;
    h->st->connId = iId;
    return h;
}

uint32_t Zpios_HttpClose(void *pConn)
{
    ZpiosHttp *h = httpOf(pConn);
    if (!h)
        return 1;
    // A request still running ends without a report; its worker keeps the state.
    h->st->cancelled = true;
    delete h;
    return 0;
}

uint32_t Zpios_HttpConn(void *pConn)
{
    ZpiosHttp *h = httpOf(pConn);
    if (!h)
        return 1;
    std::string body;
    {
        std::lock_guard<std::mutex> l(h->st->mu);
        if (h->st->started)
            return 1;
        if (h->st->isPost)
            body = buildBody(*h->st);
        h->st->started = true;
    }
    try {
        std::thread(runRequest, h->st, std::move(body)).detach();
    } catch (...) {
        std::lock_guard<std::mutex> l(h->st->mu);
        h->st->started = false;
        return 1;
    }
    return 0;
}

uint32_t Zpios_HttpDisconn(void *pConn)
{
    ZpiosHttp *h = httpOf(pConn);
    if (!h)
        return 1;
    std::lock_guard<std::mutex> l(h->st->mu);
    if (!h->st->started)
        return 1;
    h->st->cancelled = true;
    return 0;
}

uint32_t Zpios_HttpSetProp(void *pConn, const char *pcName, const char *pcValue)
{
    ZpiosHttp *h = httpOf(pConn);
    // Header injection: no line breaks in a field.
    if (!h || !pcName || !pcValue || strpbrk(pcName, "\r\n:") || strpbrk(pcValue, "\r\n"))
        return 1;
    std::lock_guard<std::mutex> l(h->st->mu);
    for (auto &f : h->st->headers)
        if (strcasecmp(f.first.c_str(), pcName) == 0) {
            f.second = pcValue;
            return 0;
        }
    h->st->headers.emplace_back(pcName, pcValue);
    return 0;
}

uint32_t Zpios_HttpSetCfg(void *pConn, const char *pcName, const char *pcValue)
{
    ZpiosHttp *h = httpOf(pConn);
    if (!h || !pcName || !pcValue)
        return 1;
    if (strcmp(pcName, "boundary") == 0) {
        std::lock_guard<std::mutex> l(h->st->mu);
        h->st->hasBoundary = true;
        h->st->boundary = pcValue;
    }
    return 0; // "filename" and anything else: accepted, ignored
}

uint32_t Zpios_HttpSetBody(void *pConn, const char *pcHeader, const char *pcContent)
{
    ZpiosHttp *h = httpOf(pConn);
    if (!h || !pcHeader || !pcContent)
        return 1;
    std::lock_guard<std::mutex> l(h->st->mu);
    h->st->parts.emplace_back(pcHeader, pcContent);
    return 0;
}

uint32_t Zpios_HttpSetFile(void *pConn, const char *pcHeader, const char *pcPath)
{
    ZpiosHttp *h = httpOf(pConn);
    if (!h || !pcHeader || !pcPath)
        return 1;
    FILE *f = fopen(pcPath, "rb");
    if (!f)
        return 1;
    std::string content;
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, f)) > 0)
        content.append(buf, n);
    bool bad = ferror(f) != 0;
    fclose(f);
    if (bad)
        return 1;
    std::lock_guard<std::mutex> l(h->st->mu);
    h->st->parts.emplace_back(pcHeader, std::move(content));
    return 0;
}

uint32_t Zpios_HttpGetBody(void *pConn, uint8_t *pucBuf, uint32_t iSize)
{
    ZpiosHttp *h = httpOf(pConn);
    if (!h)
        return 0;
    std::lock_guard<std::mutex> l(h->st->mu);
    if (!h->st->gotBody)
        return 0;
    uint32_t need = static_cast<uint32_t>(h->st->data.size() + 1);
    if (pucBuf && iSize >= need) {
        memcpy(pucBuf, h->st->data.data(), h->st->data.size());
        pucBuf[need - 1] = 0;
    }
    return need;
}

void Zpios_HttpOsdepFill(PFN_ZOSOSDEP *t)
{
    t[ZOS_OSDEP_HTTP_OPEN] = op(Zpios_HttpOpen);
    t[ZOS_OSDEP_HTTP_CLOSE] = op(Zpios_HttpClose);
    t[ZOS_OSDEP_HTTP_CONN] = op(Zpios_HttpConn);
    t[ZOS_OSDEP_HTTP_DISCONN] = op(Zpios_HttpDisconn);
    t[ZOS_OSDEP_HTTP_SET_PROP] = op(Zpios_HttpSetProp);
    t[ZOS_OSDEP_HTTP_SET_CFG] = op(Zpios_HttpSetCfg);
    t[ZOS_OSDEP_HTTP_SET_BODY] = op(Zpios_HttpSetBody);
    t[ZOS_OSDEP_HTTP_SET_FILE] = op(Zpios_HttpSetFile);
    t[ZOS_OSDEP_HTTP_GET_BODY] = op(Zpios_HttpGetBody);
}

} // extern "C"
