// Core entry points of WexoNetworkRequest and MorvDOH.
#pragma once

#include "public_api/morv_doh.h"
#include "public_api/objc/wexo_objc_core.h"
#include "public_api/wexo_network_request.h"

#include <map>
#include <string>

struct WexoObjcCoreNetworkRequest {
    using R = wexo::api::WexoNetworkRequest;
    void (*GET)(const std::string &url, const wexo::api::WexoPairs &parameters, R::TextHandler success,
                R::FailureHandler failure) =
        [](const std::string &url, const wexo::api::WexoPairs &p, R::TextHandler s, R::FailureHandler f) {
            R::GET(url, p, std::move(s), std::move(f));
        };
    void (*POST)(const std::string &url, const wexo::api::WexoPairs &parameters,
                 const wexo::api::WexoPairs &headerParams, R::JsonHandler success, R::FailureHandler failure) =
        [](const std::string &url, const wexo::api::WexoPairs &p, const wexo::api::WexoPairs &h, R::JsonHandler s,
           R::FailureHandler f) { R::POST(url, p, h, std::move(s), std::move(f)); };
};
WEXO_OBJC_CORE_TABLE(NetworkRequest)

struct WexoObjcCoreDoh {
    using D = wexo::api::MorvDOH;
    using Text = wexo::api::WexoText;
    void (*request)(const Text &name) = [](const Text &n) { D::shared().request(n); };
    std::string (*getDohServerAddress)(const Text &name) = [](const Text &n) {
        return D::shared().getDohServerAddress(n);
    };
    Text (*parseResponseBody)(const Text &body) = [](const Text &b) { return D::parseResponseBody(b); };
    std::string (*getHost)(const Text &text) = [](const Text &t) { return D::getHost(t); };
    std::string (*getBody)(const std::string &text) = [](const std::string &t) { return D::getBody(t); };
    std::string (*buildAddress)(const std::string &address) = [](const std::string &a) { return D::buildAddress(a); };
    std::string (*buildHttp)(const std::string &address, int index) = [](const std::string &a, int i) {
        return D::buildHttp(a, i);
    };
    std::string (*buildTls)(const std::string &address, int index) = [](const std::string &a, int i) {
        return D::buildTls(a, i);
    };
    Text (*dohAddress)() = [] { return D::shared().dohAddress(); };
    std::map<std::string, std::string> (*dohIPAddress)() = [] { return D::shared().dohIPAddress(); };
};
WEXO_OBJC_CORE_TABLE(Doh)
