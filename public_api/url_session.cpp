/*
 * Runs HTTP and HTTPS transfers on one curl multi handle per session, driven by a detached thread.
 * Callers put tasks in a queue under the mutex and wake the thread, which turns them into easy
 * handles, drives them together and passes each response to its completion. The mutex covers only
 * the queue and the start-up state; running transfers belong to the thread alone, so they need no
 * lock.
 */
#include "public_api/url_session.h"

#include <curl/curl.h>
#include <pthread.h>

#include <map>
#include <memory>

namespace wexo::api {

namespace {

// Curl keeps raw pointers to this object and its error buffer, so it must stay at one address and
// outlive its easy handle.
struct Transfer {
    UrlSession::Request request;
    UrlSession::Completion done;
    UrlSession::Response response;
    curl_slist *headers = nullptr;
    char error[CURL_ERROR_SIZE] = {};
    bool tooLarge = false;
};

size_t collect(char *data, size_t size, size_t n, void *user)
{
    auto *t = static_cast<Transfer *>(user);
    const size_t bytes = size * n;
    // An answer of exactly 16777216 bytes passes; one byte more returns 0, a short count that
    // makes curl abort the transfer. The flag lets run tell this from other write errors.
    if (t->response.body.size() + bytes > UrlSession::kMaxBody) {
        t->tooLarge = true;
        return 0;
    }
    t->response.body.append(data, bytes);
    return bytes;
}

bool hasLineBreak(const std::string &s)
{
    return s.find_first_of("\r\n") != std::string::npos;
}

// A new easy handle for the transfer, or null with the response's error set.
CURL *prepare(Transfer &t)
{
    for (auto &h : t.request.headers) {
        // A line break would start another header, and a colon in the name would move the point
        // where the value begins.
        if (h.first.empty() || hasLineBreak(h.first) || hasLineBreak(h.second) ||
            h.first.find(':') != std::string::npos) {
            t.response.curlCode = CURLE_BAD_FUNCTION_ARGUMENT;
            t.response.curlError = "invalid header field";
            return nullptr;
        }
        t.headers = curl_slist_append(t.headers, (h.first + ": " + h.second).c_str());
    }
    CURL *e = curl_easy_init();
    if (!e) {
        t.response.curlCode = CURLE_OUT_OF_MEMORY;
        t.response.curlError = curl_easy_strerror(CURLE_OUT_OF_MEMORY);
        return nullptr;
    }
    curl_easy_setopt(e, CURLOPT_URL, t.request.url.c_str());
    // Keeps curl from using signals for timeouts, which does not suit a process with several
    // threads.
    curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(e, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(e, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(e, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(e, CURLOPT_MAXREDIRS, 10L);
    curl_easy_setopt(e, CURLOPT_TIMEOUT_MS, t.request.timeoutMs);
    curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, collect);
    curl_easy_setopt(e, CURLOPT_WRITEDATA, &t);
    curl_easy_setopt(e, CURLOPT_ERRORBUFFER, t.error);
    curl_easy_setopt(e, CURLOPT_PRIVATE, &t);
    if (!t.request.caFile.empty())
        curl_easy_setopt(e, CURLOPT_CAINFO, t.request.caFile.c_str());
    if (t.request.post) {
        curl_easy_setopt(e, CURLOPT_POST, 1L);
        // The size has to be set before the copy below; otherwise curl measures the body with
        // strlen and cuts it at its first zero byte.
        curl_easy_setopt(e, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(t.request.body.size()));
        curl_easy_setopt(e, CURLOPT_COPYPOSTFIELDS, t.request.body.c_str());
    }
    if (t.headers)
        curl_easy_setopt(e, CURLOPT_HTTPHEADER, t.headers);
    return e;
}

void finish(std::unique_ptr<Transfer> t)
{
    // Curl does not copy the header list, so it is freed only here, once the easy handle is gone
    // or was never made.
    curl_slist_free_all(t->headers);
    t->headers = nullptr;
    auto done = std::move(t->done);
    if (done)
        done(std::move(t->response));
}

} // namespace

UrlSession &UrlSession::systemShared()
{
    static UrlSession *s = new UrlSession();
    return *s;
}

UrlSession &UrlSession::make()
{
    return *new UrlSession();
}

void UrlSession::dataTask(Request request, Completion done)
{
    static const bool initialised = curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK;
    (void)initialised;
    std::unique_lock<std::mutex> l(mu_);
    // Tried once per session: if curl gives no multi handle, this task and later ones are answered
    // with CURLE_FAILED_INIT.
    if (!started_) {
        multi_ = curl_multi_init();
        started_ = true;
        if (multi_) {
            thread_ = std::thread([this] { run(); });
            thread_.detach();
        }
    }
    if (!multi_) {
        // Unlocked first, so that a completion may call dataTask again. With no session thread, it
        // runs on the caller's.
        l.unlock();
        Response r;
        r.curlCode = CURLE_FAILED_INIT;
        r.curlError = curl_easy_strerror(CURLE_FAILED_INIT);
        if (done)
            done(std::move(r));
        return;
    }
    pending_.push_back({std::move(request), std::move(done)});
    // A wakeup sent before the thread reaches its poll still ends that poll at once, so a task
    // queued just after the swap does not wait out the second.
    curl_multi_wakeup(static_cast<CURLM *>(multi_));
}

void UrlSession::run()
{
    pthread_setname_np(pthread_self(), "UrlSession");
    CURLM *multi;
    {
        std::lock_guard<std::mutex> l(mu_);
        multi = static_cast<CURLM *>(multi_);
    }
    std::map<CURL *, std::unique_ptr<Transfer>> running;
    for (;;) {
        std::deque<Task> fresh;
        {
            std::lock_guard<std::mutex> l(mu_);
            // Emptied in one step, so completions run without the lock and may queue more tasks.
            fresh.swap(pending_);
        }
        for (auto &task : fresh) {
            auto t = std::make_unique<Transfer>();
            t->request = std::move(task.request);
            t->done = std::move(task.done);
            CURL *e = prepare(*t);
            if (!e) {
                finish(std::move(t));
                continue;
            }
            curl_multi_add_handle(multi, e);
            running.emplace(e, std::move(t));
        }
        int active = 0;
        curl_multi_perform(multi, &active);
        int left = 0;
        while (CURLMsg *m = curl_multi_info_read(multi, &left)) {
            if (m->msg != CURLMSG_DONE)
                continue;
            CURL *e = m->easy_handle;
            auto it = running.find(e);
            // Copied now because removing the handle invalidates the message.
            const CURLcode code = m->data.result;
            curl_multi_remove_handle(multi, e);
            if (it == running.end()) {
                curl_easy_cleanup(e);
                continue;
            }
            std::unique_ptr<Transfer> t = std::move(it->second);
            running.erase(it);
            // Covers transport failures only: a 404 answer leaves curlCode 0 and shows in status.
            if (code != CURLE_OK) {
                t->response.curlCode = code;
                t->response.curlError = t->tooLarge ? "answer larger than 16 MiB"
                                        : t->error[0] ? t->error
                                                      : curl_easy_strerror(code);
            }
            curl_easy_getinfo(e, CURLINFO_RESPONSE_CODE, &t->response.status);
            curl_easy_cleanup(e);
            finish(std::move(t));
        }
        curl_multi_poll(multi, nullptr, 0, 1000, nullptr);
    }
}

} // namespace wexo::api
