#include "tests/support/objc_core_double/objc_core_double_utils.h"

#include "tests/support/objc_core_double/objc_core_double.h"

#include <mutex>

namespace wexo::test {

namespace {

ObjcCoreDouble &d()
{
    return ObjcCoreDouble::instance();
}

std::string textAnswer(const char *entry, const std::string &line)
{
    d().record(line);
    return d().textFor(entry, std::string("<") + entry + ">").value_or("");
}

std::optional<std::string> optAnswer(const char *entry, const std::string &line)
{
    d().record(line);
    return d().textFor(entry, std::string("<") + entry + ">");
}

bool boolAnswer(const char *entry, const std::string &line)
{
    d().record(line);
    return d().intFor(entry, 0) != 0;
}

std::string pairsText(const api::WexoPairs &pairs)
{
    std::string out = "{";
    for (const auto &[k, v] : pairs)
        out += (out.size() > 1 ? "," : "") + q(k) + ":" + q(v);
    return out + "}";
}

WexoObjcCoreUtils makeUtils()
{
    using Text = std::optional<std::string>;
    WexoObjcCoreUtils t;
    t.getSdkInfoDir = [] { return textAnswer("getSdkInfoDir", "getSdkInfoDir()"); };
    t.getAppVer = [] { return textAnswer("getAppVer", "getAppVer()"); };
    t.createDirIfNeed = [](const std::string &p) { return boolAnswer("createDirIfNeed", "createDirIfNeed(" + q(p) + ")"); };
    t.ignoreBackup = [](const std::string &p) { return boolAnswer("ignoreBackup", "ignoreBackup(" + q(p) + ")"); };
    t.getPreferredLanguage = [] { return textAnswer("getPreferredLanguage", "getPreferredLanguage()"); };
    t.isFileExist = [](const Text &p) { return boolAnswer("isFileExist", "isFileExist(" + q(p) + ")"); };
    t.getFileSize = [](const std::string &p) {
        d().record("getFileSize(" + q(p) + ")");
        return d().intFor("getFileSize", 0);
    };
    t.genFilePath = [](const std::string &f, const std::string &s) {
        return optAnswer("genFilePath", "genFilePath(" + q(f) + "," + q(s) + ")");
    };
    t.formatDate = [](std::chrono::system_clock::time_point when, const std::string &p, const Text &l) {
        const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(when.time_since_epoch()).count();
        return textAnswer("formatDate", "formatDate(" + std::to_string(ms) + "," + q(p) + "," + q(l) + ")");
    };
    t.base64EncodeString = [](const std::string &s) {
        return textAnswer("base64EncodeString", "base64EncodeString(" + q(s) + ")");
    };
    t.base64DecodeString = [](const std::string &s) {
        return optAnswer("base64DecodeString", "base64DecodeString(" + q(s) + ")");
    };
    t.isSpeaker = [] { return boolAnswer("isSpeaker", "isSpeaker()"); };
    t.isAudioReceiver = [](const std::string &p) { return boolAnswer("isAudioReceiver", "isAudioReceiver(" + q(p) + ")"); };
    t.setSpeaker = [](bool on) { return boolAnswer("setSpeaker", "setSpeaker(" + std::to_string(on) + ")"); };
    t.getAudioOutputType = [] { return textAnswer("getAudioOutputType", "getAudioOutputType()"); };
    t.orientationToAngle = [](int64_t o) {
        d().record("orientationToAngle(" + std::to_string(o) + ")");
        return int(d().intFor("orientationToAngle", 0));
    };
    t.isAnyHeadsetPortType = [] { return boolAnswer("isAnyHeadsetPortType", "isAnyHeadsetPortType()"); };
    return t;
}

WexoObjcCoreDoh makeDoh()
{
    using Text = std::optional<std::string>;
    WexoObjcCoreDoh t;
    t.request = [](const Text &n) { d().record("request(" + q(n) + ")"); };
    t.getDohServerAddress = [](const Text &n) {
        return textAnswer("getDohServerAddress", "getDohServerAddress(" + q(n) + ")");
    };
    t.parseResponseBody = [](const Text &b) { return optAnswer("parseResponseBody", "parseResponseBody(" + q(b) + ")"); };
    t.getHost = [](const Text &s) { return textAnswer("getHost", "getHost(" + q(s) + ")"); };
    t.getBody = [](const std::string &s) { return textAnswer("getBody", "getBody(" + q(s) + ")"); };
    t.buildAddress = [](const std::string &a) { return textAnswer("buildAddress", "buildAddress(" + q(a) + ")"); };
    t.buildHttp = [](const std::string &a, int i) {
        return textAnswer("buildHttp", "buildHttp(" + q(a) + "," + std::to_string(i) + ")");
    };
    t.buildTls = [](const std::string &a, int i) {
        return textAnswer("buildTls", "buildTls(" + q(a) + "," + std::to_string(i) + ")");
    };
    t.dohAddress = [] { return optAnswer("dohAddress", "dohAddress()"); };
    t.dohIPAddress = [] {
        d().record("dohIPAddress()");
        return std::map<std::string, std::string>{{"h.example", "http:192.0.2.1:8080 -ri -1;"}};
    };
    return t;
}

std::mutex requestsMu;
std::vector<RecordedRequest> requests;

WexoObjcCoreNetworkRequest makeRequests()
{
    using R = api::WexoNetworkRequest;
    WexoObjcCoreNetworkRequest t;
    t.GET = [](const std::string &url, const api::WexoPairs &p, R::TextHandler s, R::FailureHandler f) {
        d().record("GET(" + q(url) + "," + pairsText(p) + "," + (s ? "fn" : "null") + "," + (f ? "fn" : "null") + ")");
        std::lock_guard<std::mutex> lock(requestsMu);
        requests.push_back({std::move(s), nullptr, std::move(f)});
    };
    t.POST = [](const std::string &url, const api::WexoPairs &p, const api::WexoPairs &h, R::JsonHandler s,
                R::FailureHandler f) {
        d().record("POST(" + q(url) + "," + pairsText(p) + "," + pairsText(h) + "," + (s ? "fn" : "null") + "," +
                   (f ? "fn" : "null") + ")");
        std::lock_guard<std::mutex> lock(requestsMu);
        requests.push_back({nullptr, std::move(s), std::move(f)});
    };
    return t;
}

} // namespace

const WexoObjcCoreUtils &objcCoreDoubleUtils()
{
    static const WexoObjcCoreUtils table = makeUtils();
    return table;
}

const WexoObjcCoreDoh &objcCoreDoubleDoh()
{
    static const WexoObjcCoreDoh table = makeDoh();
    return table;
}

const WexoObjcCoreNetworkRequest &objcCoreDoubleNetworkRequest()
{
    static const WexoObjcCoreNetworkRequest table = makeRequests();
    return table;
}

std::vector<RecordedRequest> takeRecordedRequests()
{
    std::lock_guard<std::mutex> lock(requestsMu);
    std::vector<RecordedRequest> out;
    out.swap(requests);
    return out;
}

} // namespace wexo::test
