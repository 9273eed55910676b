// WexoNetworkRequest: one HTTP GET or POST with form parameters, answered
// through completion handlers; libcurl underneath.
//
// Parameters and header fields keep the order given. Keys and values are
// percent-encoded (RFC 3986 unreserved characters kept) and joined as
// "k=v&k=v", the query of a GET, the body of a POST. HTTPS verifies the
// server's certificate chain and host name (against the system's
// authorities, or the file set with setCaFile). A request gives up after
// the time-out (5 s unless set) and refuses answers over 16 MiB.
//
// Answers: status 200 with a body calls success (a GET with the body as
// text on the session's thread; a POST with the body parsed as JSON, nil
// when it is not JSON, on the main queue). Any other outcome calls failure on
// the main queue: a transfer error as libcurl reports it (domain "curl",
// its code, the description under "NSLocalizedDescription"), else domain
// "request error", code 5002, {"MorvError": "request error"}.
#pragma once

#include "public_api/wexo_api.h"
#include "public_api/wexo_json.h"

#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace wexo::api {

using WexoPairs = std::vector<std::pair<std::string, std::string>>;

struct WEXO_API WexoError {
    std::string domain;
    long code = 0;
    WexoPairs userInfo;
    // userInfo as a compact JSON object (for log lines).
    std::string userInfoText() const;
};

class UrlSession;

class WEXO_API WexoNetworkRequest {
public:
    using TextHandler = std::function<void(const std::string &body)>;
    using JsonHandler = std::function<void(JsonObj body)>;
    using FailureHandler = std::function<void(const WexoError &error)>;

    // Both handlers are required: a request without one is not sent.
    static void GET(const std::string &url, const WexoPairs &parameters, TextHandler success,
                    FailureHandler failure);
    static void POST(const std::string &url, const WexoPairs &parameters, const WexoPairs &headerParams,
                     JsonHandler success, FailureHandler failure);

    // The session of the POST requests, made once per process.
    static UrlSession &sharedSession();

    // "k=v&k=v" of the parameters, "" for none.
    static std::string formText(const WexoPairs &parameters);

    // Settings: the certificate authorities HTTPS trusts (a PEM file; "" for
    // the system's) and the time-out of a request in milliseconds.
    static void setCaFile(const std::string &path);
    static void setTimeoutMs(long ms);
};

} // namespace wexo::api
