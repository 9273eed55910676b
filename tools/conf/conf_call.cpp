// wexo-conf-call: one operation of the conference services, called through the generated
// proxies, its decoded results printed as one JSON line.
//
//   wexo-conf-call [--endpoint "tcp -h HOST -p PORT"] [--oid OID] OPERATION 'JSON'
//       OPERATION: an operation name (startConference) or, where two interfaces share it,
//       Interface.operation (Channel.create, PLONE.create). JSON: an object of the operation's
//       argument names and values (texts, numbers, true/false, objects for maps of texts,
//       arrays for vectors and sets of texts); a missing argument is empty or 0.
//       With --endpoint the call goes to that service, to the interface's usual object
//       ("#PLONConf", "#Channel" for Channel and PLONE, "#EventServiceServer", "#PlonRoom",
//       "#BandwidthDetection", "#SipGatewayEntry") or to --oid (a room instance's is the
//       "ploniId" a join returned). Without it the generated far side's recording servants
//       answer on 127.0.0.1 (true, empty outputs).
//   Prints {"operation":..., "result":true|false, "outputs":{<outputs by name>}} and, on a
//   failure, "reason" (the decoder's last reason).
//   wexo-conf-call --list    prints every operation with its arguments and outputs.
//   wexo-conf-call --serve   serves the recording servants on 127.0.0.1 for calls from other
//       processes: prints {"endpoint":"tcp -h 127.0.0.1 -p PORT"}, stops when its input ends.
//
// Exit status 0 when the call was answered (whatever its result), 1 when no result came or
// the text is not a JSON object, 2 on a usage error.
#include "tests/support/cloud/loopback.h"

#include <json-c/json.h>

#include <cstdio>
#include <functional>
#include <map>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "tests/support/cloud/BandwidthDetectionMirror.h"
#include "tests/support/cloud/ChannelMirror.h"
#include "tests/support/cloud/EventMirror.h"
#include "tests/support/cloud/PLONConfMirror.h"
#include "tests/support/cloud/PLONEMirror.h"
#include "tests/support/cloud/SipGatewayEntryMirror.h"
#include "tests/support/cloud/ploniMirror.h"

namespace {

using namespace Common;

// ------------------------------------------------------------------ JSON to values and back

void fromJson(json_object* j, String& v)
{
    v = j ? String(json_object_get_string(j)) : String();
}
void fromJson(json_object* j, int& v) { v = j ? json_object_get_int(j) : 0; }
void fromJson(json_object* j, long long& v) { v = j ? json_object_get_int64(j) : 0; }
void fromJson(json_object* j, Stream& v)
{
    const char* s = j ? json_object_get_string(j) : "";
    v = Stream(reinterpret_cast<const unsigned char*>(s), static_cast<int>(std::strlen(s)));
}
void fromJson(json_object* j, StrStrMap& v)
{
    v.clear();
    if (!j || !json_object_is_type(j, json_type_object))
        return;
    json_object_object_foreach(j, key, val) v.emplace(String(key), String(json_object_get_string(val)));
}
template <class C>
void fromJsonList(json_object* j, C& v)
{
    v.clear();
    if (!j || !json_object_is_type(j, json_type_array))
        return;
    for (size_t i = 0; i < json_object_array_length(j); ++i)
        v.insert(v.end(), String(json_object_get_string(json_object_array_get_idx(j, i))));
}
void fromJson(json_object* j, StrVec& v) { fromJsonList(j, v); }
void fromJson(json_object* j, StrSet& v) { fromJsonList(j, v); }

json_object* toJson(const String& v) { return json_object_new_string_len(v.c_str(), v.size()); }
json_object* toJson(int v) { return json_object_new_int(v); }
json_object* toJson(long long v) { return json_object_new_int64(v); }
json_object* toJson(bool v) { return json_object_new_boolean(v); }
json_object* toJson(const StrStrMap& v)
{
    json_object* o = json_object_new_object();
    for (const auto& [k, val] : v)
        json_object_object_add(o, k.c_str(), toJson(val));
    return o;
}
json_object* toJson(const StrVec& v)
{
    json_object* a = json_object_new_array();
    for (const String& s : v)
        json_object_array_add(a, toJson(s));
    return a;
}
json_object* toJson(const Channel::RegionConfig& r)
{
    json_object* o = json_object_new_object();
    json_object_object_add(o, "id", toJson(r.id));
    json_object_object_add(o, "name", toJson(r.name));
    json_object_object_add(o, "oid", toJson(r.oid));
    json_object_object_add(o, "props", toJson(r.props));
    return o;
}
json_object* toJson(const Channel::RegionConfigs& v)
{
    json_object* o = json_object_new_object();
    for (const auto& [id, r] : v)
        json_object_object_add(o, std::to_string(id).c_str(), toJson(r));
    return o;
}

// ------------------------------------------------------------------ the operations

// The caller's side of one call: waits for the one result.
using Waiter = cloudtest::Waiter;

struct Operation {
    std::string interface, name, defaultOid;
    std::vector<std::string> ins, outs;
    // Starts the call with the JSON arguments; then decodes the result into the JSON object.
    std::function<void(const Handle<ObjectAgent>&, json_object*, const Handle<AgentAsync>&)> begin;
    std::function<bool(int, const IputStreamPtr&, json_object*)> end;
};

std::vector<Operation>& operations()
{
    static std::vector<Operation> ops;
    return ops;
}

// Registers <op>_begin and <op>_end of proxy class P: the begin's arguments between the callback
// and the call parameters are the inputs, named in order; the end's references are the outputs.
template <class P, class... A, class... O>
void add(const char* interface, const char* name, const char* oid, std::vector<std::string> ins,
         std::vector<std::string> outs, void (P::*begin)(A...) const, bool (*end)(int, const IputStreamPtr&, O&...))
{
    Operation op;
    op.interface = interface;
    op.name = name;
    op.defaultOid = oid;
    op.ins = ins;
    op.outs = outs;
    op.begin = [begin, ins](const Handle<ObjectAgent>& agent, json_object* args, const Handle<AgentAsync>& cb) {
        std::tuple<std::decay_t<A>...> values;
        constexpr size_t n = sizeof...(A);
        [&]<size_t... I>(std::index_sequence<I...>) {
            auto fill = [&](auto index, auto& v) {
                constexpr size_t i = decltype(index)::value;
                if constexpr (i == 0) {
                    v = cb;
                } else if constexpr (i + 2 < n) {
                    json_object* j = nullptr;
                    json_object_object_get_ex(args, ins[i - 1].c_str(), &j);
                    fromJson(j, v);
                }
            };
            (fill(std::integral_constant<size_t, I>(), std::get<I>(values)), ...);
        }(std::index_sequence_for<A...>());
        std::apply([&](auto&... v) { (P(agent).*begin)(v...); }, values);
    };
    op.end = [end, outs](int rslt, const IputStreamPtr& in, json_object* result) {
        std::tuple<O...> values{};
        bool ok = std::apply([&](auto&... v) { return end(rslt, in, v...); }, values);
        size_t k = 0;
        std::apply([&](auto&... v) { ((json_object_object_add(result, outs[k++].c_str(), toJson(v))), ...); }, values);
        return ok;
    };
    if (ins.size() + 3 != sizeof...(A) || outs.size() != sizeof...(O)) {
        std::fprintf(stderr, "wexo-conf-call: %s.%s registered with the wrong names\n", interface, name);
        std::exit(2);
    }
    operations().push_back(std::move(op));
}

void registerAll()
{
    using C = Channel::ChannelAgent;
    const char* ch = "#Channel";
    add("Channel", "create", ch, {"roomId", "params"}, {"ploniId", "attrs"}, &C::create_begin, &C::create_end);
    add("Channel", "destroy", ch, {"id", "params"}, {}, &C::destroy_begin, &C::destroy_end);
    add("Channel", "loadRegionConfigs", ch, {}, {"defaultRegion", "regions"}, &C::loadRegionConfigs_begin,
        &C::loadRegionConfigs_end);
    add("Channel", "addRelay", ch, {"confNum", "uri", "params"}, {"ploniId", "attrs"}, &C::addRelay_begin,
        &C::addRelay_end);
    add("Channel", "addRelay2", ch, {"roomKey", "clientId", "params"}, {"ploniId", "attrs"}, &C::addRelay2_begin,
        &C::addRelay2_end);
    add("Channel", "addNewRelay", ch, {"roomKey", "clientId", "params"}, {"ploniId", "attrs"}, &C::addNewRelay_begin,
        &C::addNewRelay_end);
    using E = ::Event::EventServiceAgent;
    add("EventService", "getFileInfoList", "#EventServiceServer", {"params"}, {"code", "message", "files"},
        &E::getFileInfoList_begin, &E::getFileInfoList_end);
    using F = Conf::PLONConfAgent;
    const char* pc = "#PLONConf";
    const std::vector<std::string> reply{"reply"};
    add("PLONConf", "subscribeConference", pc, {"params"}, reply, &F::subscribeConference_begin, &F::subscribeConference_end);
    add("PLONConf", "startConference", pc, {"userId", "video", "roomId", "params"}, reply, &F::startConference_begin,
        &F::startConference_end);
    add("PLONConf", "queryConferences", pc, {"userId", "since"}, {"incremental", "first", "second", "third", "updateTime"},
        &F::queryConferences_begin, &F::queryConferences_end);
    add("PLONConf", "queryConferences2", pc, {"userId", "state", "value1", "value2"}, {"result"},
        &F::queryConferences2_begin, &F::queryConferences2_end);
    add("PLONConf", "editConference", pc, {"confUuid", "params"}, reply, &F::editConference_begin, &F::editConference_end);
    add("PLONConf", "startSubOrJoin", pc, {"roomId", "userId", "params"}, reply, &F::startSubOrJoin_begin,
        &F::startSubOrJoin_end);
    add("PLONConf", "cancelSubscribedConference", pc, {"confUuid", "userId", "params"}, reply,
        &F::cancelSubscribedConference_begin, &F::cancelSubscribedConference_end);
    add("PLONConf", "shareConference", pc, {"confId", "members", "userId", "params"}, reply, &F::shareConference_begin,
        &F::shareConference_end);
    add("PLONConf", "deleteMember", pc, {"confId", "members", "userId", "params"}, reply, &F::deleteMember_begin,
        &F::deleteMember_end);
    add("PLONConf", "mediaController", pc, {"value", "kind", "confId", "members", "userId", "params"}, reply,
        &F::mediaController_begin, &F::mediaController_end);
    add("PLONConf", "delayConference", pc, {"confId", "delay", "userId", "params"}, reply, &F::delayConference_begin,
        &F::delayConference_end);
    add("PLONConf", "closeConference", pc, {"confId", "userId", "params"}, reply, &F::closeConference_begin,
        &F::closeConference_end);
    add("PLONConf", "lockConference", pc, {"lock", "confId", "userId", "params"}, reply, &F::lockConference_begin,
        &F::lockConference_end);
    add("PLONConf", "ack", pc, {"ackId", "userId"}, {}, &F::ack_begin, &F::ack_end);
    add("PLONConf", "sendMemberMessage", pc, {"confId", "userId", "values", "payload"}, {}, &F::sendMemberMessage_begin,
        &F::sendMemberMessage_end);
    add("PLONConf", "changChairman", pc, {"confId", "clientId", "newChairman", "params"}, reply,
        &F::changChairman_begin, &F::changChairman_end);
    add("PLONConf", "queryConferenceInfo", pc, {"id", "queryType"}, {"detail"}, &F::queryConferenceInfo_begin,
        &F::queryConferenceInfo_end);
    add("PLONConf", "editMemberName", pc, {"confId", "displayName", "memberUri", "clientId"}, reply,
        &F::editMemberName_begin, &F::editMemberName_end);
    add("PLONConf", "manageConfUsersProperty", pc,
        {"confId", "scope", "clientId", "members", "property", "value", "params"}, reply,
        &F::manageConfUsersProperty_begin, &F::manageConfUsersProperty_end);
    add("PLONConf", "roleStateCommand", pc, {"confId", "clientId", "memberUri", "command", "mask", "value"}, reply,
        &F::roleStateCommand_begin, &F::roleStateCommand_end);
    add("PLONConf", "queryConferenceById", pc, {"id", "idType"}, {"detail"}, &F::queryConferenceById_begin,
        &F::queryConferenceById_end);
    add("PLONConf", "rejectConferenceInvite", pc, {"roomId", "userId", "params"}, {}, &F::rejectConferenceInvite_begin,
        &F::rejectConferenceInvite_end);
    add("PLONConf", "memberRoleChange", pc, {"confId", "clientId", "memberUri", "role", "params"}, reply,
        &F::memberRoleChange_begin, &F::memberRoleChange_end);
    add("PLONConf", "leaveConference2", pc, {"confId", "clientId", "extra", "params"}, reply,
        &F::leaveConference2_begin, &F::leaveConference2_end);
    add("PLONConf", "exportExcelMembers", pc, {"confId", "clientId", "params"}, {"exportText"},
        &F::exportExcelMembers_begin, &F::exportExcelMembers_end);
    add("PLONConf", "manageConfUsersStrProperty", pc,
        {"confId", "scope", "clientId", "members", "property", "value", "params"}, reply,
        &F::manageConfUsersStrProperty_begin, &F::manageConfUsersStrProperty_end);
    add("PLONConf", "validChatPermission", pc, {"confId", "chatType", "clientId", "chatMember", "params"}, reply,
        &F::validChatPermission_begin, &F::validChatPermission_end);
    add("PLONConf", "deleteReserveConference", pc, {"userId", "conferences", "params"}, reply,
        &F::deleteReserveConference_begin, &F::deleteReserveConference_end);
    add("PLONConf", "addReserveConferenceMember", pc, {"confId", "userId", "memberInfo", "params"}, reply,
        &F::addReserveConferenceMember_begin, &F::addReserveConferenceMember_end);
    add("PLONConf", "removeReserveConferenceMember", pc, {"confId", "userId", "params"}, reply,
        &F::removeReserveConferenceMember_begin, &F::removeReserveConferenceMember_end);
    using R = PLON::PLONEAgent;
    const std::vector<std::string> room{"room", "ploniId", "roomParams", "members"};
    add("PLONE", "create", ch, {"members", "params"}, {"confNum", "roomId", "ploniId", "result"}, &R::create_begin,
        &R::create_end);
    add("PLONE", "query2", ch, {"roomId", "params"}, room, &R::query2_begin, &R::query2_end);
    add("PLONE", "query", ch, {"confNum"}, room, &R::query_begin, &R::query_end);
    add("PLONE", "reserve", ch, {"members", "params", "startMs", "durationMs"}, {"confNum"}, &R::reserve_begin,
        &R::reserve_end);
    const std::vector<std::string> cd{"confNum", "roomId", "domain", "appId", "data"};
    add("PLONE", "sendCdStatistics", ch, cd, {}, &R::sendCdStatistics_begin, &R::sendCdStatistics_end);
    add("PLONE", "sendCdSubscribe", ch, cd, {}, &R::sendCdSubscribe_begin, &R::sendCdSubscribe_end);
    using I = PLON::PLONIAgent;
    add("PLONI", "signal", "#PlonRoom", {"roomId", "text"}, {}, &I::signal_begin, &I::signal_end);
    add("PLONI", "notify", "#PlonRoom", {"roomId", "params", "target"}, {}, &I::notify_begin, &I::notify_end);
    add("PLONI", "candidateReject", "#PlonRoom", {"userId"}, {}, &I::candidateReject_begin, &I::candidateReject_end);
    add("PLONI", "join", "#PlonRoom", {"uri", "params"}, {"attrs"}, &I::join_begin, &I::join_end);
    add("PLONI", "importCandidate", "#PlonRoom", {"candidates"}, {}, &I::importCandidate_begin, &I::importCandidate_end);
    using B = BandwidthDetection::BandwidthDetectionAgent;
    add("BandwidthDetection", "start", "#BandwidthDetection", {"params"}, {"firstOid", "secondOid"}, &B::start_begin,
        &B::start_end);
    add("BandwidthDetection", "stop", "#BandwidthDetection", {"params"}, {}, &B::stop_begin, &B::stop_end);
    using S = SipGatewayEntry::SipGatewayEntryAgent;
    add("SipGatewayEntry", "invite", "#SipGatewayEntry", {"confNum", "password", "callee", "caller", "coreNetId", "extra"},
        {}, &S::invite_begin, &S::invite_end);
}

// The far side in this process: each interface's recorder under its usual object (the channel
// entry's two interfaces behind one object, as the service has them).
class Both : public ObjectServer {
public:
    Both(const Handle<ObjectServer>& a, const Handle<ObjectServer>& b) : _a(a), _b(b) {}
    bool __ex(const Handle<ServerCall>& call, const String& cmd, const IputStreamPtr& in) override
    {
        return _a->__ex(call, cmd, in) || _b->__ex(call, cmd, in);
    }

private:
    Handle<ObjectServer> _a, _b;
};

void serveAll(cloudtest::Loopback& net)
{
    net.serve("#Channel", new Both(new Channel::mirror::ChannelRecorder, new PLON::mirror::PLONERecorder));
    net.serve("#EventServiceServer", new ::Event::mirror::EventServiceRecorder);
    net.serve("#PLONConf", new Conf::mirror::PLONConfRecorder);
    net.serve("#BandwidthDetection", new BandwidthDetection::mirror::BandwidthDetectionRecorder);
    net.serve("#SipGatewayEntry", new SipGatewayEntry::mirror::SipGatewayEntryRecorder);
    net.serve("#PlonRoom", new PLON::mirror::PLONIRecorder);
}

int usage()
{
    std::fprintf(stderr, "usage: wexo-conf-call [--endpoint ENDPOINT] [--oid OID] OPERATION 'JSON'\n"
                         "       wexo-conf-call --list | --serve\n");
    return 2;
}

} // namespace

int main(int argc, char** argv)
{
    registerAll();
    std::string endpoint, oid, name, text;
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        if (a == "--list") {
            for (const Operation& op : operations()) {
                std::string line = op.interface + "." + op.name + "(";
                for (size_t k = 0; k < op.ins.size(); ++k)
                    line += (k ? ", " : "") + op.ins[k];
                line += ") ->";
                for (const std::string& o : op.outs)
                    line += " " + o;
                std::printf("%s\n", line.c_str());
            }
            return 0;
        }
        if (a == "--serve") {
            cloudtest::Loopback net;
            serveAll(net);
            std::printf("{\"endpoint\":\"%s\"}\n", net.endpoint.c_str());
            std::fflush(stdout);
            while (std::getchar() != EOF) {
            }
            return 0;
        }
        if ((a == "--endpoint" || a == "--oid") && i + 1 < argc)
            (a == "--endpoint" ? endpoint : oid) = argv[++i];
        else if (name.empty())
            name = a;
        else if (text.empty())
            text = a;
        else
            return usage();
    }
    if (name.empty())
        return usage();
    const Operation* op = nullptr;
    int matches = 0;
    for (const Operation& o : operations())
        if (name == o.name || name == o.interface + "." + o.name) {
            op = &o;
            ++matches;
        }
    if (matches != 1) {
        std::fprintf(stderr, "wexo-conf-call: %s operation %s (see --list)\n", matches ? "ambiguous" : "no",
                     name.c_str());
        return 2;
    }
    json_object* args = json_tokener_parse(text.empty() ? "{}" : text.c_str());
    if (!args || !json_object_is_type(args, json_type_object)) {
        std::fprintf(stderr, "wexo-conf-call: the arguments are not a JSON object\n");
        if (args)
            json_object_put(args);
        return 1;
    }
    if (oid.empty())
        oid = op->defaultOid;

    int status = 1;
    {
        std::unique_ptr<cloudtest::Loopback> net;
        std::unique_ptr<rpctest::RpcApp> client;
        Handle<ObjectAgent> agent;
        if (endpoint.empty()) {
            net = std::make_unique<cloudtest::Loopback>();
            serveAll(*net);
            agent = net->agent(oid.c_str());
        } else {
            client = std::make_unique<rpctest::RpcApp>("confcall");
            agent = client->app->createAgent(String(oid.c_str()) + ":" + endpoint.c_str(), false);
        }
        if (!agent) {
            std::fprintf(stderr, "wexo-conf-call: no agent for %s\n", oid.c_str());
        } else {
            Handle<Waiter> w = new Waiter;
            op->begin(agent, args, w.get());
            if (!w->wait(1, 30000)) {
                std::fprintf(stderr, "wexo-conf-call: no result in 30 s\n");
            } else {
                json_object* out = json_object_new_object();
                json_object_object_add(out, "operation", json_object_new_string((op->interface + "." + op->name).c_str()));
                json_object* result = json_object_new_object();
                const bool ok = op->end(w->rslt(), w->reply(), result);
                json_object_object_add(out, "result", json_object_new_boolean(ok));
                json_object_object_add(out, "outputs", result);
                if (!ok)
                    json_object_object_add(out, "reason", json_object_new_string(cloudtest::lastReason().c_str()));
                std::printf("%s\n", json_object_to_json_string_ext(out, JSON_C_TO_STRING_PLAIN));
                json_object_put(out);
                status = 0;
            }
        }
    }
    json_object_put(args);
    return status;
}
