// The routers' RPC interface ("RouterClient" of module "Common"): the value types it carries
// (per-level costs and overflow values, client pairs, path and client qualities), their codecs,
// the client's proxy RouterClientAgent and the skeleton ArcChannelServer of the routers' calls
// back to the client ("ArcChannel").
// Threads: the proxy follows ProxyCall.h; clientResolveHosts blocks its caller for the whole call.
// The skeleton runs on the processor thread that delivers the request.
#pragma once

#include <cstdint>
#include <map>
#include <vector>

#include "Common/Common.h"
#include "Common/ProxyCall.h"
#include "Common/Rpc.h"

namespace Common {

// One cost per service level 0-3, as a router reports it.
struct LevelCost {
    uint16_t _level0 = 0;
    uint16_t _level1 = 0;
    uint16_t _level2 = 0;
    uint16_t _level3 = 0;

    uint16_t operator[](int level) const
    {
        switch (level & 3) {
        case 0: return _level0;
        case 1: return _level1;
        case 2: return _level2;
        default: return _level3;
        }
    }
};

// One overflow value per service level 0-3.
struct LevelOverflow {
    uint8_t _level0 = 0;
    uint8_t _level1 = 0;
    uint8_t _level2 = 0;
    uint8_t _level3 = 0;

    uint8_t operator[](int level) const
    {
        switch (level & 3) {
        case 0: return _level0;
        case 1: return _level1;
        case 2: return _level2;
        default: return _level3;
        }
    }
};

// Two overlay addresses (router id, client id each); ordered over the four fields, signed.
struct ClientClientCostKey {
    int32_t _firstRouterId = 0;
    int32_t _firstClientId = 0;
    int32_t _secondRouterId = 0;
    int32_t _secondClientId = 0;

    auto operator<=>(const ClientClientCostKey&) const = default;
};

// Quality of one path towards a remote client; -1 = not measured.
struct PathQuality {
    String _pathName;
    int32_t _delay = -1; // round trip, ms
    int16_t _sendLoss = -1;
    int16_t _recvLoss = -1;
};

// Path costs summed over the packets sent since the last client report.
struct ClientQuality {
    int32_t _sampleCount = 0;
    int64_t _costTotal = 0;
};

typedef std::map<int, LevelCost> LevelCostMap;
typedef std::map<ClientClientCostKey, LevelCost> ClientClientCostMap;
typedef std::vector<PathQuality> PathQualityVec;

// Readers throw the codec's exception when the data end early; containers clear their target
// first, keep the first of repeated keys and append what they read, so a cut vector keeps the
// entries before the cut.
void __read_LevelCost(const IputStreamPtr& is, LevelCost& v);
void __read_LevelOverflow(const IputStreamPtr& is, LevelOverflow& v);
void __read(const IputStreamPtr& is, LevelOverflow& v);
void __read_ClientClientCostKey(const IputStreamPtr& is, ClientClientCostKey& v);
void __read_LevelCostMap(const IputStreamPtr& is, LevelCostMap& v);
void __read_ClientClientCostMap(const IputStreamPtr& is, ClientClientCostMap& v);
void __read_PathQuality(const IputStreamPtr& is, PathQuality& v);
void __read_PathQualityVec(const IputStreamPtr& is, PathQualityVec& v);
void __write_ClientQuality(const OputStreamPtr& os, const ClientQuality& v);

// Adds "accessKey" and "accessAuth" (an 8-character nonce, "%", 8 digits of the MD5 of nonce,
// the shared access text and the secret) to the call's parameters; nothing when either is empty.
// The routers check it; it is replayable, so it names the app rather than authenticating it.
void addAppAuth(const Handle<CallParams>& params, const String& accessKey, const String& secret);

// Proxy of a router's "Router" object. The _end members never throw: a failed call returns
// false and ObjectAgent::getLastReason gives why; outputs read before a failure keep their values.
class RouterClientAgent : public Agent {
public:
    using Agent::Agent;
    RouterClientAgent() {}

    // Newest version 1 (with the server group); a stored list of [0] sends version 0.
    void clientLoad_begin(const Handle<AgentAsync>& __cb, double longitude, double latitude,
                          const Handle<CallParams>& __params = Handle<CallParams>(),
                          const Handle<Shared>& __userdata = Handle<Shared>()) const;
    // A version-0 answer leaves outServerGroup as it was.
    static bool clientLoad_end(int __rslt, const Handle<IputStream>& __is, IntStrMap& routers, String& outServerGroup);

    // Blocking; at most three requests (two version answers).
    bool clientResolveHosts(const String& domain, StrVec& hosts,
                            const Handle<CallParams>& __params = Handle<CallParams>()) const;

    void clientConnect1_begin(const Handle<AgentAsync>& __cb, int clientId, int clientMagic, int routerId,
                              const Handle<CallParams>& __params = Handle<CallParams>(),
                              const Handle<Shared>& __userdata = Handle<Shared>()) const;
    static bool clientConnect1_end(int __rslt, const Handle<IputStream>& __is, int& outClientId);

    void clientConnect2_begin(const Handle<AgentAsync>& __cb, int clientId, int clientMagic, int routerId,
                              int toRouterId, int toClientId, const Handle<CallParams>& __params = Handle<CallParams>(),
                              const Handle<Shared>& __userdata = Handle<Shared>()) const;
    static bool clientConnect2_end(int __rslt, const Handle<IputStream>& __is, int& outClientId, LevelCost& cost1,
                                   LevelCost& cost2, String& outRouterEndpoints);

    void clientConnect3_begin(const Handle<AgentAsync>& __cb, int clientId, int clientMagic,
                              const Handle<CallParams>& __params = Handle<CallParams>(),
                              const Handle<Shared>& __userdata = Handle<Shared>()) const;
    static bool clientConnect3_end(int __rslt, const Handle<IputStream>& __is, int& outRouterId, int& outClientId);

    void clientConnect4_begin(const Handle<AgentAsync>& __cb, int clientId, int clientMagic, int toRouterId,
                              int toClientId, const Handle<CallParams>& __params = Handle<CallParams>(),
                              const Handle<Shared>& __userdata = Handle<Shared>()) const;
    static bool clientConnect4_end(int __rslt, const Handle<IputStream>& __is, int& outRouterId, int& outClientId,
                                   LevelCost& cost1, LevelCost& cost2, String& outRouterEndpoints);

    // Sent with a null callback: the reply is dropped.
    void clientReport_begin(const Handle<AgentAsync>& __cb, int clientId, int clientMagic, double longitude,
                            double latitude, const ClientQuality& quality,
                            const Handle<CallParams>& __params = Handle<CallParams>(),
                            const Handle<Shared>& __userdata = Handle<Shared>()) const;

    void clientPortStates_begin(const Handle<AgentAsync>& __cb, int routerId, int portMin, int portMax,
                                const Handle<CallParams>& __params = Handle<CallParams>(),
                                const Handle<Shared>& __userdata = Handle<Shared>()) const;
    static bool clientPortStates_end(int __rslt, const Handle<IputStream>& __is, IntStrMap& states);

    void clientPathQualitys_begin(const Handle<AgentAsync>& __cb, int toRouterId, int toClientId, int level,
                                  const Handle<CallParams>& __params = Handle<CallParams>(),
                                  const Handle<Shared>& __userdata = Handle<Shared>()) const;
    static bool clientPathQualitys_end(int __rslt, const Handle<IputStream>& __is, String& pathName,
                                       PathQualityVec& qualities);

    void clientUploadLog_begin(const Handle<AgentAsync>& __cb, const String& log,
                               const Handle<CallParams>& __params = Handle<CallParams>(),
                               const Handle<Shared>& __userdata = Handle<Shared>()) const;
    static bool clientUploadLog_end(int __rslt, const Handle<IputStream>& __is);

    void clientChannelBind_begin(const Handle<AgentAsync>& __cb, int did, int level, int fromRouterId,
                                 int fromClientId, int fromPort, int toRouterId, int toClientId, int toPort,
                                 int refToRouterId, int refToClientId,
                                 const Handle<CallParams>& __params = Handle<CallParams>(),
                                 const Handle<Shared>& __userdata = Handle<Shared>()) const;
    static bool clientChannelBind_end(int __rslt, const Handle<IputStream>& __is, int& channelNum, int& idleTimeout);
};

// Skeleton of "channelBind.ArcChannel.Common", the routers' request to bind a channel. Serves
// version 0 only: a request for another gets a version answer and the servant is not called.
class ArcChannelServer : virtual public ObjectServer {
public:
    bool __ex(const Handle<ServerCall>& __call, const String& __cmd, const Handle<IputStream>& __is) override;
    void __start(bool) override {}
    ~ArcChannelServer() override {}

    virtual bool channelBind(const Handle<ServerCall>& __call, int did, int level, int fromRouterId,
                             int fromClientId, int fromPort, int toRouterId, int toClientId, int toPort,
                             int channelNum, int idleTimeout) = 0;
    // Answers the call with the result (version 0) or an empty body at any other version.
    static void channelBind_end(const Handle<ServerCall>& __call, bool __ret);

private:
    void __cmd_channelBind(const Handle<ServerCall>& __call, const Handle<IputStream>& __is);
};

} // namespace Common
