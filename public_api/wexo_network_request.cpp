/*
 * Builds form-encoded HTTP requests, runs them on a URL session and sorts each response into
 * success or failure. GET uses the system shared session and POST a session of its own, but both
 * take their settings from makeRequest and share the answered and failureOf tests. The CA file and
 * the time-out are process-wide and are copied into a request as it is built, so a later change
 * affects only later requests.
 */
#include "public_api/wexo_network_request.h"

#include "platform/mainqueue/main_queue.h"
#include "public_api/url_session.h"
#include "public_api/wexo_log.h"
#include "public_api/wexo_text.h"
#include "util/zjson.h"

#include <atomic>
#include <memory>
#include <mutex>

namespace wexo::api {

namespace {

std::mutex g_settingsMu;
std::string g_caFile;
std::atomic<long> g_timeoutMs{5000};

UrlSession::Request makeRequest(const std::string &url, bool post)
{
    UrlSession::Request r;
    r.url = url;
    r.post = post;
    r.timeoutMs = g_timeoutMs.load();
    std::lock_guard<std::mutex> l(g_settingsMu);
    r.caFile = g_caFile;
    return r;
}

WexoError failureOf(const UrlSession::Response &r)
{
    // A transfer error takes precedence. A completed transfer ends here when its status is not 200
    // or its body is empty, so a 404 and an empty 200 both give code 5002.
    WexoError e;
    if (r.curlCode != 0) {
        e.domain = "curl";
        e.code = r.curlCode;
        e.userInfo = {{"NSLocalizedDescription", r.curlError}};
    } else {
        e.domain = "request error";
        e.code = 5002;
        e.userInfo = {{"MorvError", "request error"}};
    }
    return e;
}

bool answered(const UrlSession::Response &r)
{
    return r.curlCode == 0 && r.status == 200 && !r.body.empty();
}

void onMainQueue(std::function<void()> fn)
{
    platform::MainQueue::instance().post(std::move(fn));
}

} // namespace

std::string WexoError::userInfoText() const
{
    JsonObj obj(Zjson_CreateObject());
    for (auto &kv : userInfo)
        if (!kv.first.empty())
            Zjson_ObjectAdd(obj.get(), kv.first.c_str(), Zjson_CreateString(kv.second.c_str()));
    return WexoJson::objToJson(obj.get());
}

std::string WexoNetworkRequest::formText(const WexoPairs &parameters)
{
    std::string text;
    for (auto &kv : parameters) {
        // Testing the text works as a first-pair test because every pair adds at least "=". The
        // pairs (a, 1) and (b, x&y) give "a=1&b=x%26y".
        if (!text.empty())
            text += '&';
        text += percentEncode(kv.first) + "=" + percentEncode(kv.second);
    }
    return text;
}

void WexoNetworkRequest::GET(const std::string &url, const WexoPairs &parameters, TextHandler success,
                             FailureHandler failure)
{
    // Neither handler is called in this case; the log line is the only sign.
    if (!success || !failure) {
        WexoLog::error("WexoNetworkRequest", "GET without a completion handler: %s", url.c_str());
        return;
    }
    const std::string form = formText(parameters);
    UrlSession::Request r = makeRequest(form.empty() ? url : url + "?" + form, false);
    UrlSession::systemShared().dataTask(
        std::move(r), [success = std::move(success), failure = std::move(failure)](UrlSession::Response res) {
            if (answered(res)) {
                // Runs directly in the session's callback; the reference is to the local response,
                // so a handler that needs the text later must copy it.
                success(res.body);
                return;
            }
            onMainQueue([failure, e = failureOf(res)] { failure(e); });
        });
}

void WexoNetworkRequest::POST(const std::string &url, const WexoPairs &parameters, const WexoPairs &headerParams,
                              JsonHandler success, FailureHandler failure)
{
    if (!success || !failure) {
        WexoLog::error("WexoNetworkRequest", "POST without a completion handler: %s", url.c_str());
        return;
    }
    UrlSession::Request r = makeRequest(url, true);
    r.body = formText(parameters);
    r.headers = headerParams;
    sharedSession().dataTask(
        std::move(r), [success = std::move(success), failure = std::move(failure)](UrlSession::Response res) {
            if (answered(res)) {
                // Shared because std::function copies its captures: copying the queued call then
                // copies a pointer, not the whole body. Parsing waits until the call runs on the
                // main queue.
                auto body = std::make_shared<std::string>(std::move(res.body));
                onMainQueue([success, body] { success(WexoJson::jsonToObj(*body)); });
                return;
            }
            onMainQueue([failure, e = failureOf(res)] { failure(e); });
        });
}

UrlSession &WexoNetworkRequest::sharedSession()
{
    // A function-local static is initialised once even when the first calls come from several
    // threads.
    static UrlSession &s = UrlSession::make();
    return s;
}

void WexoNetworkRequest::setCaFile(const std::string &path)
{
    std::lock_guard<std::mutex> l(g_settingsMu);
    g_caFile = path;
}

void WexoNetworkRequest::setTimeoutMs(long ms)
{
    // Zero or a negative value restores the default of 5000 ms.
    g_timeoutMs.store(ms > 0 ? ms : 5000);
}

} // namespace wexo::api
