// Router service proxy, the ArcChannel skeleton and the value codecs (see inc/Common/RouterAgent.h).
#include "Common/RouterAgent.h"

#include "Common/Checksum.h"
#include "Common/CommonTypes.h"
#include "Common/Constants.h"

namespace Common {

namespace {

uint16_t readU16(const IputStreamPtr& is)
{
    short v = 0;
    __read_value(is, v);
    return static_cast<uint16_t>(v);
}

// One input of a request: written in order, recorded under its "rpc_in." key unless key is null.
struct Input {
    enum Kind { Int, Double, Text, Quality } kind;
    const char* key;
    int i = 0;
    double d = 0;
    String s;
    ClientQuality q;

    Input(const char* k, int v) : kind(Int), key(k), i(v) {}
    Input(const char* k, double v) : kind(Double), key(k), d(v) {}
    Input(const char* k, const String& v) : kind(Text), key(k), s(v) {}
    explicit Input(const ClientQuality& v) : kind(Quality), key(nullptr), q(v) {}
};

class RouterAsync : public ProxyAsync {
public:
    RouterAsync(const Agent& agent, const char* cmd, short newest, std::vector<Input> inputs,
                const Handle<AgentAsync>& caller, const Handle<CallParams>& params, const Handle<Shared>& userdata)
        : ProxyAsync(agent, cmd, caller, params, userdata), _newest(newest), _inputs(std::move(inputs))
    {
    }

protected:
    short newestVersion() const override { return _newest; }
    void writeInputs(short, const Handle<OputStream>& out, const Handle<LogContext>& ctx) override
    {
        for (const Input& in : _inputs) {
            switch (in.kind) {
            case Input::Int:
                out->write(in.i);
                contextValue(ctx, in.key, in.i);
                break;
            case Input::Double:
                out->write(in.d);
                contextValue(ctx, in.key, String(in.d));
                break;
            case Input::Text:
                out->write(in.s);
                contextValue(ctx, in.key, in.s);
                break;
            case Input::Quality:
                __write_ClientQuality(out, in.q);
                break;
            }
        }
    }

private:
    short _newest;
    std::vector<Input> _inputs;
};

void begin(const Agent& agent, const char* cmd, std::vector<Input> inputs, const Handle<AgentAsync>& cb,
           const Handle<CallParams>& params, const Handle<Shared>& userdata, short newest = 0)
{
    Handle<RouterAsync> async = new RouterAsync(agent, cmd, newest, std::move(inputs), cb, params, userdata);
    async->start();
}

const char kLoad[] = "clientLoad.RouterClient.Common";
const char kResolve[] = "clientResolveHosts.RouterClient.Common";
const char kConnect1[] = "clientConnect1.RouterClient.Common";
const char kConnect2[] = "clientConnect2.RouterClient.Common";
const char kConnect3[] = "clientConnect3.RouterClient.Common";
const char kConnect4[] = "clientConnect4.RouterClient.Common";
const char kReport[] = "clientReport.RouterClient.Common";
const char kPortStates[] = "clientPortStates.RouterClient.Common";
const char kPathQualitys[] = "clientPathQualitys.RouterClient.Common";
const char kUploadLog[] = "clientUploadLog.RouterClient.Common";
const char kChannelBind[] = "clientChannelBind.RouterClient.Common";
const char kArcChannelBind[] = "channelBind.ArcChannel.Common";

} // namespace

// ------------------------------------------------------------------ value codecs

void __read_LevelCost(const IputStreamPtr& is, LevelCost& v)
{
    v._level0 = readU16(is);
    v._level1 = readU16(is);
    v._level2 = readU16(is);
    v._level3 = readU16(is);
}

void __read_LevelOverflow(const IputStreamPtr& is, LevelOverflow& v)
{
    __read_value(is, v._level0);
    __read_value(is, v._level1);
    __read_value(is, v._level2);
    __read_value(is, v._level3);
}

void __read(const IputStreamPtr& is, LevelOverflow& v) { __read_LevelOverflow(is, v); }

void __read_ClientClientCostKey(const IputStreamPtr& is, ClientClientCostKey& v)
{
    __read_value(is, v._firstRouterId);
    __read_value(is, v._firstClientId);
    __read_value(is, v._secondRouterId);
    __read_value(is, v._secondClientId);
}

void __read_LevelCostMap(const IputStreamPtr& is, LevelCostMap& v)
{
    v.clear();
    int n = 0;
    __read_value(is, n);
    for (; n > 0; --n) {
        int key = 0;
        LevelCost cost;
        __read_value(is, key);
        __read_LevelCost(is, cost);
        v.emplace(key, cost);
    }
}

void __read_ClientClientCostMap(const IputStreamPtr& is, ClientClientCostMap& v)
{
    v.clear();
    int n = 0;
    __read_value(is, n);
    for (; n > 0; --n) {
        ClientClientCostKey key;
        LevelCost cost;
        __read_ClientClientCostKey(is, key);
        __read_LevelCost(is, cost);
        v.emplace(key, cost);
    }
}

void __read_PathQuality(const IputStreamPtr& is, PathQuality& v)
{
    __read_value(is, v._pathName);
    __read_value(is, v._delay);
    short loss = 0;
    __read_value(is, loss);
    v._sendLoss = loss;
    __read_value(is, loss);
    v._recvLoss = loss;
}

void __read_PathQualityVec(const IputStreamPtr& is, PathQualityVec& v)
{
    v.clear();
    int n = 0;
    __read_value(is, n);
    for (; n > 0; --n) {
        PathQuality q;
        __read_PathQuality(is, q);
        v.push_back(q);
    }
}

void __write_ClientQuality(const OputStreamPtr& os, const ClientQuality& v)
{
    os->write(static_cast<int>(v._sampleCount));
    os->write(static_cast<long long>(v._costTotal));
}

void addAppAuth(const Handle<CallParams>& params, const String& accessKey, const String& secret)
{
    if (!params || accessKey.empty() || secret.empty())
        return;
    params->setParam("accessKey", accessKey);
    String nonce = randString().substr(4, 8);
    String digest = md5(nonce + kRouterAuthText + secret);
    params->setParam("accessAuth", nonce + "%" + digest.substr(4, 8));
}

// ------------------------------------------------------------------ RouterClientAgent

void RouterClientAgent::clientLoad_begin(const Handle<AgentAsync>& cb, double longitude, double latitude,
                                         const Handle<CallParams>& params, const Handle<Shared>& userdata) const
{
    begin(*this, kLoad, {Input("rpc_in.longitude", longitude), Input("rpc_in.latitude", latitude)}, cb, params,
          userdata, 1);
}

bool RouterClientAgent::clientLoad_end(int rslt, const Handle<IputStream>& in, IntStrMap& routers,
                                       String& outServerGroup)
{
    return proxyEndBool(kLoad, rslt, in, 1, [&](short version) {
        __read_IntStrMap(in, routers);
        if (version == 1)
            proxyOut(in, "rpc_out.outServerGroup", outServerGroup);
    });
}

bool RouterClientAgent::clientResolveHosts(const String& domain, StrVec& hosts, const Handle<CallParams>& params) const
{
    try {
        for (int retries = 0;; ++retries) {
            Handle<OputStream> out = OputStream::create(StreamData);
            short version = proxyVersion(*this, kResolve, 0);
            Handle<LogContext> ctx = LogContext::create();
            out->write(static_cast<short>(1));
            out->write(version);
            out->write(domain);
            ctx->setContext("rpc_in.domain", domain, 0);
            Handle<IputStream> in;
            CallError error;
            int rslt = (*this)->ex_sync(kResolve, out, in, params, error, ctx);
            if (rslt == -1)
                throw CallException(error);
            if ((rslt >> 16) != 0) {
                if ((rslt >> 16) != 1)
                    assertPrint("(__rslt>>16) == VersionException", __FILE__, __LINE__);
                if (retries >= 2)
                    throw CallException(ObjectAgent::versionError(kResolve));
                continue;
            }
            if (rslt != 0)
                throw CallException(ObjectAgent::versionError(kResolve));
            bool result = false;
            __read_value(in, result);
            __read_StrVec(in, hosts);
            ctx->setContext("rpc_out.hosts", hosts);
            ObjectAgent::processFinal(in);
            return result;
        }
    } catch (const CallException& e) {
        ObjectAgent::processFinal(e);
    } catch (const Exception& e) {
        ObjectAgent::processFinal(e);
    }
    return false;
}

void RouterClientAgent::clientConnect1_begin(const Handle<AgentAsync>& cb, int clientId, int clientMagic, int routerId,
                                             const Handle<CallParams>& params, const Handle<Shared>& userdata) const
{
    begin(*this, kConnect1,
          {Input("rpc_in.clientId", clientId), Input("rpc_in.clientMagic", clientMagic),
           Input("rpc_in.routerId", routerId)},
          cb, params, userdata);
}

bool RouterClientAgent::clientConnect1_end(int rslt, const Handle<IputStream>& in, int& outClientId)
{
    return proxyEndBool(kConnect1, rslt, in, 0, [&](short) { proxyOut(in, "rpc_out.outClientId", outClientId); });
}

void RouterClientAgent::clientConnect2_begin(const Handle<AgentAsync>& cb, int clientId, int clientMagic, int routerId,
                                             int toRouterId, int toClientId, const Handle<CallParams>& params,
                                             const Handle<Shared>& userdata) const
{
    begin(*this, kConnect2,
          {Input("rpc_in.clientId", clientId), Input("rpc_in.clientMagic", clientMagic),
           Input("rpc_in.routerId", routerId), Input("rpc_in.toRouterId", toRouterId),
           Input("rpc_in.toClientId", toClientId)},
          cb, params, userdata);
}

bool RouterClientAgent::clientConnect2_end(int rslt, const Handle<IputStream>& in, int& outClientId, LevelCost& cost1,
                                           LevelCost& cost2, String& outRouterEndpoints)
{
    return proxyEndBool(kConnect2, rslt, in, 0, [&](short) {
        proxyOut(in, "rpc_out.outClientId", outClientId);
        __read_LevelCost(in, cost1);
        __read_LevelCost(in, cost2);
        proxyOut(in, "rpc_out.outRouterEndpoints", outRouterEndpoints);
    });
}

void RouterClientAgent::clientConnect3_begin(const Handle<AgentAsync>& cb, int clientId, int clientMagic,
                                             const Handle<CallParams>& params, const Handle<Shared>& userdata) const
{
    begin(*this, kConnect3, {Input("rpc_in.clientId", clientId), Input("rpc_in.clientMagic", clientMagic)}, cb,
          params, userdata);
}

bool RouterClientAgent::clientConnect3_end(int rslt, const Handle<IputStream>& in, int& outRouterId, int& outClientId)
{
    return proxyEndBool(kConnect3, rslt, in, 0, [&](short) {
        proxyOut(in, "rpc_out.outRouterId", outRouterId);
        proxyOut(in, "rpc_out.outClientId", outClientId);
    });
}

void RouterClientAgent::clientConnect4_begin(const Handle<AgentAsync>& cb, int clientId, int clientMagic,
                                             int toRouterId, int toClientId, const Handle<CallParams>& params,
                                             const Handle<Shared>& userdata) const
{
    begin(*this, kConnect4,
          {Input("rpc_in.clientId", clientId), Input("rpc_in.clientMagic", clientMagic),
           Input("rpc_in.toRouterId", toRouterId), Input("rpc_in.toClientId", toClientId)},
          cb, params, userdata);
}

bool RouterClientAgent::clientConnect4_end(int rslt, const Handle<IputStream>& in, int& outRouterId, int& outClientId,
                                           LevelCost& cost1, LevelCost& cost2, String& outRouterEndpoints)
{
    return proxyEndBool(kConnect4, rslt, in, 0, [&](short) {
        proxyOut(in, "rpc_out.outRouterId", outRouterId);
        proxyOut(in, "rpc_out.outClientId", outClientId);
        __read_LevelCost(in, cost1);
        __read_LevelCost(in, cost2);
        proxyOut(in, "rpc_out.outRouterEndpoints", outRouterEndpoints);
    });
}

void RouterClientAgent::clientReport_begin(const Handle<AgentAsync>& cb, int clientId, int clientMagic,
                                           double longitude, double latitude, const ClientQuality& quality,
                                           const Handle<CallParams>& params, const Handle<Shared>& userdata) const
{
    begin(*this, kReport,
          {Input("rpc_in.clientId", clientId), Input("rpc_in.clientMagic", clientMagic),
           Input("rpc_in.longitude", longitude), Input("rpc_in.latitude", latitude), Input(quality)},
          cb, params, userdata);
}

void RouterClientAgent::clientPortStates_begin(const Handle<AgentAsync>& cb, int routerId, int portMin, int portMax,
                                               const Handle<CallParams>& params, const Handle<Shared>& userdata) const
{
    begin(*this, kPortStates,
          {Input("rpc_in.routerId", routerId), Input("rpc_in.portMin", portMin), Input("rpc_in.portMax", portMax)}, cb,
          params, userdata);
}

bool RouterClientAgent::clientPortStates_end(int rslt, const Handle<IputStream>& in, IntStrMap& states)
{
    return proxyEndBool(kPortStates, rslt, in, 0, [&](short) { __read_IntStrMap(in, states); });
}

void RouterClientAgent::clientPathQualitys_begin(const Handle<AgentAsync>& cb, int toRouterId, int toClientId,
                                                 int level, const Handle<CallParams>& params,
                                                 const Handle<Shared>& userdata) const
{
    begin(*this, kPathQualitys,
          {Input("rpc_in.toRouterId", toRouterId), Input("rpc_in.toClientId", toClientId),
           Input("rpc_in.level", level)},
          cb, params, userdata);
}

bool RouterClientAgent::clientPathQualitys_end(int rslt, const Handle<IputStream>& in, String& pathName,
                                               PathQualityVec& qualities)
{
    return proxyEndBool(kPathQualitys, rslt, in, 0, [&](short) {
        proxyOut(in, "rpc_out.pathName", pathName);
        __read_PathQualityVec(in, qualities);
    });
}

void RouterClientAgent::clientUploadLog_begin(const Handle<AgentAsync>& cb, const String& log,
                                              const Handle<CallParams>& params, const Handle<Shared>& userdata) const
{
    begin(*this, kUploadLog, {Input("rpc_in.log", log)}, cb, params, userdata);
}

bool RouterClientAgent::clientUploadLog_end(int rslt, const Handle<IputStream>& in)
{
    return proxyEndBool(kUploadLog, rslt, in, 0, [](short) {});
}

void RouterClientAgent::clientChannelBind_begin(const Handle<AgentAsync>& cb, int did, int level, int fromRouterId,
                                                int fromClientId, int fromPort, int toRouterId, int toClientId,
                                                int toPort, int refToRouterId, int refToClientId,
                                                const Handle<CallParams>& params, const Handle<Shared>& userdata) const
{
    begin(*this, kChannelBind,
          {Input("rpc_in.did", did), Input("rpc_in.level", level), Input("rpc_in.fromRouterId", fromRouterId),
           Input("rpc_in.fromClientId", fromClientId), Input("rpc_in.fromPort", fromPort),
           Input("rpc_in.toRouterId", toRouterId), Input("rpc_in.toClientId", toClientId),
           Input("rpc_in.toPort", toPort), Input("rpc_in.refToRouterId", refToRouterId),
           Input("rpc_in.refToClientId", refToClientId)},
          cb, params, userdata);
}

bool RouterClientAgent::clientChannelBind_end(int rslt, const Handle<IputStream>& in, int& channelNum,
                                              int& idleTimeout)
{
    return proxyEndBool(kChannelBind, rslt, in, 0, [&](short) {
        proxyOut(in, "rpc_out.channelNum", channelNum);
        proxyOut(in, "rpc_out.idleTimeout", idleTimeout);
    });
}

// ------------------------------------------------------------------ ArcChannelServer

bool ArcChannelServer::__ex(const Handle<ServerCall>& call, const String& cmd, const Handle<IputStream>& in)
{
    if (cmd != kArcChannelBind)
        return false;
    __cmd_channelBind(call, in);
    return true;
}

void ArcChannelServer::__cmd_channelBind(const Handle<ServerCall>& call, const Handle<IputStream>& in)
{
    if (!serverVersion0(call))
        return;
    static const char* const keys[10] = {"rpc_in.did",        "rpc_in.level",    "rpc_in.fromRouterId",
                                         "rpc_in.fromClientId", "rpc_in.fromPort", "rpc_in.toRouterId",
                                         "rpc_in.toClientId", "rpc_in.toPort",   "rpc_in.channelNum",
                                         "rpc_in.idleTimeout"};
    int v[10] = {};
    for (int i = 0; i < 10; ++i) {
        __read_value(in, v[i]);
        call->setContext(keys[i], String(v[i]), 0);
    }
    __start(false);
    bool result = channelBind(call, v[0], v[1], v[2], v[3], v[4], v[5], v[6], v[7], v[8], v[9]);
    channelBind_end(call, result);
}

void ArcChannelServer::channelBind_end(const Handle<ServerCall>& call, bool ret)
{
    serverEnd(call, ret, [](const Handle<OputStream>&) {});
}

} // namespace Common
