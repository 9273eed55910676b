// A URL session: HTTP transfers run by libcurl on one thread of the session's
// own, each answered on that thread. Made once per process and never
// destroyed (its thread waits in curl until the process ends).
#pragma once

#include "public_api/wexo_network_request.h"

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

namespace wexo::api {

class UrlSession {
public:
    struct Request {
        std::string url;
        bool post = false;
        std::string body;
        WexoPairs headers;
        long timeoutMs = 5000;
        std::string caFile; // "" for the system's authorities
    };
    struct Response {
        int curlCode = 0; // 0, or the transfer's CURLcode
        std::string curlError;
        long status = 0;
        std::string body;
    };
    using Completion = std::function<void(Response)>;

    // The system's shared session (the GET requests run there).
    static UrlSession &systemShared();
    // A session of its own (made once by its owner).
    static UrlSession &make();

    // Queues the transfer; `done` runs on the session's thread.
    void dataTask(Request request, Completion done);

    // The largest answer taken.
    static constexpr size_t kMaxBody = size_t(16) << 20;

private:
    UrlSession() = default;
    void run();

    struct Task {
        Request request;
        Completion done;
    };
    std::mutex mu_;
    std::deque<Task> pending_;
    void *multi_ = nullptr;
    bool started_ = false;
    std::thread thread_;
};

} // namespace wexo::api
