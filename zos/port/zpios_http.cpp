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
#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "zos/port/zpios_sock.h"
#include "zos/zos_http.h"

namespace {

constexpr long kTimeoutSec = 60;
constexpr size_t kMaxBody = 64u << 20; // a reply beyond this fails the request

// A file part's bytes, read from the descriptor opened when the part was set, as the body goes
// out: an archive of tens of megabytes is neither held in memory nor copied twice.
struct FileSpan {
    int fd = -1;
    size_t size = 0;
    FileSpan(int f, size_t n) : fd(f), size(n) {}
    FileSpan(const FileSpan &) = delete;
    FileSpan &operator=(const FileSpan &) = delete;
    ~FileSpan()
    {
        if (fd >= 0)
            close(fd);
    }
};

struct Part {
    std::string header, content;
    std::shared_ptr<FileSpan> file; // the content when set
};

struct HttpState {
    std::mutex mu;
    std::string url;
    std::vector<std::pair<std::string, std::string>> headers; // in the order first set
    std::vector<Part> parts;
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

// A request body as its pieces, read by libcurl as it sends; a file part is read from its file
// straight into libcurl's buffer. The parts are moved in (the pieces point into them) and moved
// back when the request could not start.
struct Body {
    struct Piece {
        std::string_view text;
        const FileSpan *file = nullptr; // else the text
        size_t size() const { return file ? file->size : text.size(); }
    };
    std::vector<Part> parts;
    std::string before, after; // the framing before each part and after the last
    std::vector<Piece> pieces;
    size_t total = 0;
    size_t piece = 0, offset = 0; // the read position
    void take(HttpState &st)
    {
        parts.swap(st.parts);
        const bool framed = st.hasBoundary && !st.boundary.empty();
        if (framed)
            before = "--" + st.boundary + "\r\n";
        if (st.hasBoundary)
            after = "--" + st.boundary + "--\r\n";
        for (const auto &part : parts) {
            add({before});
            add({part.header});
            add(part.file ? Piece{{}, part.file.get()} : Piece{part.content});
            add({"\r\n"});
        }
        add({after});
    }
    void add(const Piece &p)
    {
        if (p.size() == 0)
            return;
        total += p.size();
        pieces.push_back(p);
    }
    void seek(size_t to)
    {
        piece = 0;
        while (piece < pieces.size() && pieces[piece].size() <= to)
            to -= pieces[piece++].size();
        offset = to;
    }
};

size_t onRead(char *out, size_t size, size_t n, void *ud)
{
    auto *b = static_cast<Body *>(ud);
    size_t room = size * n, done = 0;
    while (room > 0 && b->piece < b->pieces.size()) {
        const Body::Piece &p = b->pieces[b->piece];
        const size_t k = std::min(room, p.size() - b->offset);
        if (p.file) {
            const ssize_t r = pread(p.file->fd, out + done, k, static_cast<off_t>(b->offset));
            if (r < 0 && errno == EINTR)
                continue;
            // A file cut short since it was set: the body cannot have its length.
            if (r <= 0)
                return CURL_READFUNC_ABORT;
            done += static_cast<size_t>(r), room -= static_cast<size_t>(r), b->offset += static_cast<size_t>(r);
        } else {
            memcpy(out + done, p.text.data() + b->offset, k);
            done += k, room -= k, b->offset += k;
        }
        if (b->offset == p.size())
            ++b->piece, b->offset = 0;
    }
    return done;
}

// A redirect that keeps the method sends the body again from the start.
int onSeek(void *ud, curl_off_t offset, int origin)
{
    auto *b = static_cast<Body *>(ud);
    if (origin != SEEK_SET || offset < 0 || static_cast<size_t>(offset) > b->total)
        return CURL_SEEKFUNC_CANTSEEK;
    b->seek(static_cast<size_t>(offset));
    return CURL_SEEKFUNC_OK;
}

void runRequest(std::shared_ptr<HttpState> st, std::shared_ptr<Body> body)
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
            curl_easy_setopt(c, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body->total));
            curl_easy_setopt(c, CURLOPT_READFUNCTION, onRead);
            // Larger steps than the default 64 KiB: fewer calls for an archive of megabytes.
            curl_easy_setopt(c, CURLOPT_UPLOAD_BUFFERSIZE, 512L * 1024);
            curl_easy_setopt(c, CURLOPT_READDATA, body.get());
            curl_easy_setopt(c, CURLOPT_SEEKFUNCTION, onSeek);
            curl_easy_setopt(c, CURLOPT_SEEKDATA, body.get());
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
    auto body = std::make_shared<Body>();
    {
        std::lock_guard<std::mutex> l(h->st->mu);
        if (h->st->started)
            return 1;
        if (h->st->isPost)
            body->take(*h->st);
        h->st->started = true;
    }
    try {
        std::thread(runRequest, h->st, body).detach();
    } catch (...) {
        std::lock_guard<std::mutex> l(h->st->mu);
        h->st->parts.swap(body->parts);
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
    h->st->parts.push_back(Part{pcHeader, pcContent, nullptr});
    return 0;
}

uint32_t Zpios_HttpSetFile(void *pConn, const char *pcHeader, const char *pcPath)
{
    ZpiosHttp *h = httpOf(pConn);
    if (!h || !pcHeader || !pcPath)
        return 1;
    // Opened now, read as it is sent: the file as it is here, even if its name goes meanwhile.
    const int fd = open(pcPath, O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return 1;
    struct stat sb{};
    if (fstat(fd, &sb) != 0 || !S_ISREG(sb.st_mode)) {
        close(fd);
        return 1;
    }
    Part part;
    part.header = pcHeader;
    part.file = std::make_shared<FileSpan>(fd, static_cast<size_t>(sb.st_size));
    std::lock_guard<std::mutex> l(h->st->mu);
    h->st->parts.push_back(std::move(part));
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
