// The login client's object agents for ids without endpoints: each call becomes an incoming call
// that the client carries to the service in its swap-calls exchange (ClientSwap.cpp) and whose
// reply comes back the same way, or ends by its 60 s time-out, the 2000-call limit or the end
// of the exchange. Also the pieces of that exchange: its packets, its sessions and the reply
// path of the service's requests to the client's objects.
//
// Locks: an incoming call's registration, the agent list and cache, the packets and the session
// fields are guarded by the client lock; an agent's params and version lists by its own lock.
// Results reach a caller with the client lock released.
#pragma once

#include <map>
#include <vector>

#include "Common/Application.h"
#include "Common/Rpc.h"
#include "arc/Client/Account/AccountPub1Agent.h"
#include "arc/Client/Client/RateLimit.h"

namespace Client {

class ClientI;

// The error reply of a call: location, reason and the error blocks.
Common::Stream errorReplyData(const Common::CallError& error);

class ObjectAgentI : public Common::ObjectAgent, public Common::RecMutex {
public:
    ObjectAgentI(const Common::Handle<ClientI>& client, const Common::Handle<Limit::LimitItem>& limit,
                 const Common::String& oid, bool cached);
    ~ObjectAgentI() override;

    Common::Handle<Common::Connection> getConnection() override { return Common::Handle<Common::Connection>(); }
    void setRqstTimeout(int) override {}
    void setNetworkErrorRetry(int) override {}
    void setRqstRandom(bool) override {}
    void setUrgent(bool) override {}
    void setConnCache(bool) override {}
    void setStable(bool) override {}
    void cancelRqsts() override {}
    bool setRouter(const Common::Handle<Common::ObjectAgent>&, bool) override { return false; }
    void setParams(const Common::Handle<Common::CallParams>& params) override;
    void setAgentListener(const Common::Handle<Common::AgentListener>&) override {}
    void setVerList(const Common::String&, const std::vector<short>&) override {}
    Common::Handle<Common::VerListI> verList(const Common::String& cmd) override;
    int ex_sync(const Common::String& cmd, const Common::Handle<Common::OputStream>& out,
                Common::Handle<Common::IputStream>& in, const Common::Handle<Common::CallParams>& params,
                const Common::Handle<Common::LogContext>& logContext) override;
    int ex_sync(const Common::String& cmd, const Common::Handle<Common::OputStream>& out,
                Common::Handle<Common::IputStream>& in, const Common::Handle<Common::CallParams>& params,
                Common::CallError& error, const Common::Handle<Common::LogContext>& logContext) override;
    void ex_async(const Common::Handle<Common::AgentAsync>& async, const Common::String& cmd,
                  const Common::Handle<Common::OputStream>& out, const Common::Handle<Common::CallParams>& params,
                  const Common::Handle<Common::Shared>& userdata,
                  const Common::Handle<Common::LogContext>& logContext) override;

    // The server's version list of cmd: int16 count, then the entries; throws on short data.
    void processVers(const Common::String& cmd, const Common::Handle<Common::IputStream>& in);
    // True (the call refused) when the limit item counts one call too many.
    bool __limitExceeded();

    Common::Handle<ClientI> client;
    Common::String oid;
    Common::Handle<Limit::LimitItem> limit;
    bool cached;                                   // client lock
    Common::Handle<Common::CallParams> params;     // agent lock
    std::map<Common::String, std::vector<short>> versions; // agent lock
    unsigned lastUseTick = 0;                      // client lock
    unsigned visitTick = 0;                        // client lock
    struct {
        ObjectAgentI* prev = nullptr;
        ObjectAgentI* next = nullptr;
    } _link;                                       // client lock
};

// A version list over a copy of the server's list for one command.
class VerListI : public Common::VerListI {
public:
    explicit VerListI(const std::vector<short>& items) : Common::VerListI(items) {}
};

class IncomingCall : public Common::TimerListener {
public:
    IncomingCall(const Common::Handle<ObjectAgentI>& agent, const Common::String& cmd, const Common::Stream& data,
                 const Common::Handle<Common::CallParams>& agentParams,
                 const Common::Handle<Common::CallParams>& callParams, const Common::Handle<Common::AgentAsync>& async,
                 const Common::Handle<Common::Shared>& userdata, const Common::Handle<Common::LogContext>& logContext);
    void start();
    void onTimeout(const Common::Handle<Common::Timer>& timer) override;
    // The call's result (a reply, a time-out, an exception); dropped once the call is finished.
    void cmdResult(int result, const Common::Stream& data);
    // Ends the call with a local exception (result 0x60000).
    void throwException(const Common::Exception& e);

    Common::Handle<ObjectAgentI> agent;
    Common::Handle<Common::AgentAsync> async;
    Common::Handle<Common::Shared> userdata;
    unsigned id = 0;
    Account::Request request;
    Common::Handle<Common::Timer> timer; // client lock
    unsigned startTick = 0;
    Common::Handle<Common::LogContext> logContext;
};

class SyncAgentCall : public Common::AgentAsync {
public:
    SyncAgentCall();
    ~SyncAgentCall() override;
    void cmdResult(int result, const Common::Handle<Common::IputStream>& reply,
                   const Common::Handle<Common::Shared>& userdata) override;
    int wait(Common::Handle<Common::IputStream>& reply);

    void* event;
    int result = -1;
    Common::Handle<Common::IputStream> reply;
};

// One packet of the client's requests and replies; startTick is stamped by the first of them.
class SwapPacketItem : virtual public Common::Shared {
public:
    bool empty() const { return packet.requests.empty() && packet.replies.empty(); }
    // Copies the packet into a batch where the batch has no entry with the same id.
    void add(Account::SwapCalls& batch) const;

    unsigned startTick = 0;
    Account::SwapPacket packet;
};

// One chain of exchanges under the token and AccountEntry agent it was created with.
class SwapSessionI : public Common::AgentAsync {
public:
    SwapSessionI(const Common::Handle<ClientI>& client, const Common::String& token,
                 const Common::Handle<Common::ObjectAgent>& agent);
    // Sends one exchange; client lock held.
    void __doSwapCalls(const Account::SwapCalls& batch);
    void cmdResult(int result, const Common::Handle<Common::IputStream>& reply,
                   const Common::Handle<Common::Shared>& userdata) override;

    Common::Handle<ClientI> client;
    Common::String token;
    Common::Handle<Common::ObjectAgent> agent;
    unsigned lastSendTick = 0;
    unsigned sendTicks[3] = {0, 0, 0};
    int outstanding = 0;
};

// The reply path of one request of the service run on the client adapter.
class OutgoingCall : public Common::ResultReceiver {
public:
    OutgoingCall(const Common::Handle<ClientI>& c, int i) : client(c), id(i) {}
    void onResult(const Common::Handle<Common::ServerCall>& call, int result, const Common::Stream& data) override;

    Common::Handle<ClientI> client;
    int id;
};

} // namespace Client
