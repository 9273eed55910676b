// The client object agents: createAgent, the agent list and cache with its sweep, the calls of
// an agent (limits, params, trace, logging, time-out, the 2000-call bound, results) and the
// synchronous wrapper.
#include "arc/Client/Client/ClientI.h"

#include <cstdio>

namespace Client {

using Common::Handle;
using Common::RecLock;
using Common::Stream;
using Common::String;
using Common::StrStrMap;
using Common::TmpUnlock;

namespace {

const char kAgentModule[] = "Client";

#define AGENT_CALL_LOG(level, ctx, text)                                                                        \
    ::Common::logContext(__FILE__, sizeof(__FILE__) - 1, __FUNCTION__, sizeof(__FUNCTION__) - 1, __LINE__, level, \
                         "Rpc", ctx, text)

Common::CallError clientError(int code, const char* reason)
{
    return Common::CallError("B02", code, reason, String(), Handle<Common::ErrorStack>(), nullptr);
}

String pointerText(const void* p)
{
    char buf[32];
    std::snprintf(buf, sizeof buf, "%p", p);
    return buf;
}

// The verbose dump of a call's data: 256 bytes per unit of "Log.Verbose.AgentCall" (1 when
// absent or below 1). Nothing for a record at `level` of a command whose log shield holds such
// records back: those calls carry secrets.
String verboseDump(const Handle<Common::Application>& app, const String& cmd, int level, const Stream& data)
{
    if (Common::getLogShieldLevel(cmd) <= level)
        return String();
    int n = 1;
    if (!app || !app->getAppConfigAsInt("Log.Verbose.AgentCall", n) || n < 1)
        n = 1;
    return data.toHexString(256 * n, true, " ");
}

bool isLoginStatus(ClientStatus s) { return s >= StatusLogined && s <= StatusConnected; }

} // namespace

Stream errorReplyData(const Common::CallError& error)
{
    Handle<Common::OputStream> out = Common::OputStream::create(Common::StreamData);
    out->write(error.location());
    out->write(error.reason());
    error.writeErrors(out);
    return out->save();
}

// createAgent and the agent list.

Handle<Common::ObjectAgent> ClientI::createAgent(const String& oid, bool cached)
{
    UTIL_LOG_DBG(kAgentModule, "createAgent:" + oid + ":" + String(cachedAgents()));
    Common::ObjectId id;
    if (!Common::decodeObjectId(oid, id))
        return Handle<Common::ObjectAgent>();
    if (!id.endpoints.empty()) {
        Handle<Common::Application> app = getApplication();
        return app ? app->createAgent(oid, cached) : Handle<Common::ObjectAgent>();
    }
    RecLock lock(this);
    if (!cached)
        return new ObjectAgentI(this, limits.createLimitItem(application, oid), oid, false);
    Handle<ObjectAgentI>& slot = agents[oid];
    if (!slot)
        slot = new ObjectAgentI(this, limits.createLimitItem(application, oid), oid, true);
    slot->lastUseTick = Common::getCurTicks();
    return slot.get();
}

int ClientI::cachedAgents()
{
    RecLock lock(this);
    return static_cast<int>(agents.size());
}

void ClientI::startObjectAgent(ObjectAgentI* agent)
{
    RecLock lock(this);
    agent->visitTick = Common::getCurTicks();
    if (agent->_link.prev != nullptr)
        Common::assertPrint("(agent)->_link.prev == 0", __FILE__, __LINE__);
    if (agent->_link.next != nullptr)
        Common::assertPrint("(agent)->_link.next == 0", __FILE__, __LINE__);
    if (agent->_link.prev || agent->_link.next || _linkAgents.head == agent)
        return;
    agent->_link.prev = _linkAgents.tail;
    if (_linkAgents.tail)
        _linkAgents.tail->_link.next = agent;
    else
        _linkAgents.head = agent;
    _linkAgents.tail = agent;
    ++_linkAgents.node_num;
}

void ClientI::stopObjectAgent(ObjectAgentI* agent)
{
    RecLock lock(this);
    ObjectAgentI* prev = agent->_link.prev;
    ObjectAgentI* next = agent->_link.next;
    if (!prev && !next && _linkAgents.head != agent)
        return; // never linked
    if (prev) {
        prev->_link.next = next;
    } else {
        if (_linkAgents.head != agent)
            Common::assertPrint("(_linkAgents).head == (agent)", __FILE__, __LINE__);
        _linkAgents.head = next;
    }
    if (next) {
        next->_link.prev = prev;
    } else {
        if (_linkAgents.tail != agent)
            Common::assertPrint("(_linkAgents).tail == (agent)", __FILE__, __LINE__);
        _linkAgents.tail = prev;
    }
    if (_linkAgents.node_num <= 0)
        Common::assertPrint("(_linkAgents).node_num > 0", __FILE__, __LINE__);
    else
        --_linkAgents.node_num;
    if ((_linkAgents.head == nullptr) != (_linkAgents.tail == nullptr) ||
        (_linkAgents.head == nullptr) != (_linkAgents.node_num == 0))
        Common::assertPrint("((_linkAgents).head == 0) == ((_linkAgents).node_num == 0)", __FILE__, __LINE__);
    agent->_link.prev = agent->_link.next = nullptr;
}

// The sweep: agents visited 30 s ago move to the tail; a cached one leaves the cache when it
// holds more than 1023 agents or was last handed out an hour ago.
void ClientI::__agentsSchd()
{
    unsigned now = Common::getCurTicks();
    for (int visits = _linkAgents.node_num; visits > 0 && _linkAgents.head; --visits) {
        ObjectAgentI* a = _linkAgents.head;
        if (now - a->visitTick < 30000u)
            break;
        if (a != _linkAgents.tail) {
            _linkAgents.head = a->_link.next;
            _linkAgents.head->_link.prev = nullptr;
            a->_link.prev = _linkAgents.tail;
            a->_link.next = nullptr;
            _linkAgents.tail->_link.next = a;
            _linkAgents.tail = a;
        }
        a->visitTick = now;
        if (!a->cached || (agents.size() <= 1023 && now - a->lastUseTick < 3600000u))
            continue;
        a->cached = false;
        auto it = agents.find(a->oid);
        if (it == agents.end() || it->second.get() != a)
            continue;
        Handle<ObjectAgentI> gone = std::move(it->second);
        agents.erase(it);
        gone = Handle<ObjectAgentI>(); // the last holder: the agent unlinks itself
    }
}

// The agent.

ObjectAgentI::ObjectAgentI(const Handle<ClientI>& c, const Handle<Limit::LimitItem>& l, const String& id, bool cache)
    : client(c), oid(id), limit(l), cached(cache)
{
    if (client)
        client->startObjectAgent(this);
    if (limit)
        limit->start();
}

ObjectAgentI::~ObjectAgentI()
{
    if (limit) {
        limit->stop();
        limit = Handle<Limit::LimitItem>();
    }
    if (client)
        client->stopObjectAgent(this);
    else
        UTIL_LOG_ERR(kAgentModule, "ObjectAgentI destruct fail, client is empty.");
}

void ObjectAgentI::setParams(const Handle<Common::CallParams>& p)
{
    RecLock lock(this);
    params = p;
}

Handle<Common::VerListI> ObjectAgentI::verList(const String& cmd)
{
    RecLock lock(this);
    auto it = versions.find(cmd);
    if (it == versions.end())
        return Handle<Common::VerListI>();
    return new VerListI(it->second);
}

void ObjectAgentI::processVers(const String& cmd, const Handle<Common::IputStream>& in)
{
    short n = 0;
    if (!in->read(n) || n < 0 || n > in->remain())
        throw Common::Exception("agent-error:invalid version list", __FILE__, __LINE__);
    std::vector<short> list(static_cast<size_t>(n));
    for (short& v : list)
        if (!in->read(v))
            throw Common::Exception("agent-error:invalid version list", __FILE__, __LINE__);
    RecLock lock(this);
    versions[cmd] = std::move(list);
}

bool ObjectAgentI::__limitExceeded() { return limit && limit->add(); }

void ObjectAgentI::ex_async(const Handle<Common::AgentAsync>& async, const String& cmd,
                            const Handle<Common::OputStream>& out, const Handle<Common::CallParams>& callParams,
                            const Handle<Common::Shared>& userdata, const Handle<Common::LogContext>& logContext)
{
    if (__limitExceeded()) {
        Common::ObjectAgent::throwException(async, Common::CallException(clientError(410, "agent-error:exceed-limit")),
                                            userdata);
        return;
    }
    Handle<Common::CallParams> mine;
    {
        RecLock lock(this);
        mine = params;
    }
    Handle<IncomingCall> call =
        new IncomingCall(this, cmd, out ? out->save() : Stream(), mine, callParams, async, userdata, logContext);
    call->start();
}

int ObjectAgentI::ex_sync(const String& cmd, const Handle<Common::OputStream>& out, Handle<Common::IputStream>& in,
                          const Handle<Common::CallParams>& callParams, const Handle<Common::LogContext>& logContext)
{
    if (__limitExceeded())
        throw Common::Exception("agent-error:exceed-limit");
    Handle<SyncAgentCall> sync = new SyncAgentCall;
    ex_async(sync.get(), cmd, out, callParams, Handle<Common::Shared>(), logContext);
    int result = sync->wait(in);
    return Common::ObjectAgent::processFirst(result, in);
}

int ObjectAgentI::ex_sync(const String& cmd, const Handle<Common::OputStream>& out, Handle<Common::IputStream>& in,
                          const Handle<Common::CallParams>& callParams, Common::CallError& error,
                          const Handle<Common::LogContext>& logContext)
{
    if (__limitExceeded()) {
        error = clientError(410, "agent-error:exceed-limit");
        return -1;
    }
    Handle<SyncAgentCall> sync = new SyncAgentCall;
    ex_async(sync.get(), cmd, out, callParams, Handle<Common::Shared>(), logContext);
    int result = sync->wait(in);
    if (Common::ObjectAgent::processException(result, in, error))
        return -1;
    return result;
}

// The synchronous wrapper.

SyncAgentCall::SyncAgentCall() : event(Common::createEvent()) {}

SyncAgentCall::~SyncAgentCall() { Common::destroyEvent(event); }

void SyncAgentCall::cmdResult(int r, const Handle<Common::IputStream>& in, const Handle<Common::Shared>&)
{
    reply = in;
    result = r;
    Common::setEvent(event);
}

int SyncAgentCall::wait(Handle<Common::IputStream>& in)
{
    Common::schd_release(true);
    Common::waitEvent(event, -1);
    in = reply;
    return result;
}

// The incoming call.

IncomingCall::IncomingCall(const Handle<ObjectAgentI>& a, const String& cmd, const Stream& data,
                           const Handle<Common::CallParams>& agentParams, const Handle<Common::CallParams>& callParams,
                           const Handle<Common::AgentAsync>& as, const Handle<Common::Shared>& ud,
                           const Handle<Common::LogContext>& ctx)
    : agent(a), async(as), userdata(ud), logContext(ctx ? ctx : Common::LogContext::create())
{
    request.command = cmd;
    request.data = data;
    if (agentParams)
        agentParams->getParams(request.params);
    if (callParams) {
        StrStrMap more;
        callParams->getParams(more);
        for (const auto& [k, v] : more)
            request.params[k] = v;
    }
    request.params["id"] = agent->oid;
    logContext->setContext("rpc_kind", "AgentCall");
    logContext->setContext("rpc_oid", agent->oid);
    logContext->setContext("rpc_cmd", cmd, 0xFF);
    auto debug = request.params.find("__debug");
    if (debug != request.params.end()) {
        // The service's trace goes on from the caller's parent span.
        try {
            Common::SpanContext span = Common::SpanContext::decode(debug->second.toStream());
            span.spanId = span.parentSpanId;
            span.parentSpanId = "0000000000000000";
            request.params["__trace"] = span.encode().toString();
        } catch (const std::exception&) {
            UTIL_LOG_WRN(kAgentModule, "AgentCall __debug unreadable,cmd[" + cmd + "]");
        }
        request.params.erase("__debug");
    }
}

void IncomingCall::start()
{
    Handle<ClientI> c = agent->client;
    if (Common::getLogLevel() >= 3)
        AGENT_CALL_LOG(3, logContext,
                       "\tcontent:start,this:[" + pointerText(this) + "]" +
                           verboseDump(c ? c->getApplication() : Handle<Common::Application>(), request.command, 3,
                                       request.data));
    startTick = Common::getCurTicks();
    if (!c) {
        if (async)
            Common::ObjectAgent::throwException(async, Common::Exception("terminated-error:not-logined", String()),
                                                userdata);
        return;
    }
    c->startIncomingCall(this);
}

void IncomingCall::onTimeout(const Handle<Common::Timer>&)
{
    cmdResult(0x60000, errorReplyData(clientError(418, "agent-error:request timeout")));
}

void IncomingCall::throwException(const Common::Exception& e)
{
    Handle<Common::OputStream> out = Common::OputStream::create(Common::StreamData);
    out->write(e.location());
    out->write(e.reason());
    cmdResult(0x60000, out->save());
}

void IncomingCall::cmdResult(int result, const Stream& data)
{
    Handle<IncomingCall> self(this);
    Handle<ClientI> c = agent->client;
    if (!c || !c->stopIncomingCall(this))
        return;
    if (Common::getLogLevel() >= 2)
        AGENT_CALL_LOG(2, logContext,
                       "\tperiod:" + String(int(Common::getCurTicks() - startTick)) + "\trslt:" + String(result) +
                           "\tcontent:finished,this:[" + pointerText(this) + "]" +
                           verboseDump(c->getApplication(), request.command, 2, data));
    Handle<Common::IputStream> reply;
    try {
        reply = Common::IputStream::create(data);
        if (!reply)
            throw Common::Exception("agent-error:invalid reply", __FILE__, __LINE__);
        if ((result >> 16) == 1) {
            agent->processVers(request.command, reply);
            reply = Common::IputStream::create(data);
        }
    } catch (const Common::Exception& e) {
        result = 0x60000;
        reply = Common::IputStream::create(errorReplyData(Common::CallError(
            "B02", 417, e.reason(), e.location(), Handle<Common::ErrorStack>(), nullptr)));
    }
    if (!async)
        return;
    try {
        async->cmdResult(result, reply, userdata);
    } catch (...) {
    }
}

// Registration of the calls.

void ClientI::startIncomingCall(const Handle<IncomingCall>& call)
{
    RecLock lock(this);
    if (!isLoginStatus(clientStatus)) {
        if (call->async) {
            TmpUnlock unlock(this);
            Common::ObjectAgent::throwException(call->async,
                                                Common::Exception("terminated-error:not-logined", String()),
                                                call->userdata);
        }
        COMMON_LOG_AT(3, "Common", "AgentCall finished,reason[terminated-error:not-logined],cmd[" + call->request.command +
                           "],oid[" + call->agent->oid + "],this[" + pointerText(call.get()) + "]");
        return;
    }
    call->id = ++incomingLastId;
    incomingCalls[call->id] = call;
    if (application) {
        call->timer = application->createTimer(call.get());
        if (call->timer)
            call->timer->start(60000, false);
    }
    auto old = incomingCalls.find(call->id - 2000u);
    if (old != incomingCalls.end()) {
        Handle<IncomingCall> evicted = old->second;
        TmpUnlock unlock(this);
        evicted->throwException(Common::Exception("terminated-error:too-many-calls", String()));
    }
    if (incomingCalls.find(call->id) == incomingCalls.end())
        return; // ended while the lock was released
    if (swapCurrent) {
        if (swapCurrent->startTick == 0)
            swapCurrent->startTick = __nonZeroTick();
        swapCurrent->packet.requests[static_cast<int>(call->id)] = call->request;
    }
    __doSwapCalls();
}

bool ClientI::stopIncomingCall(IncomingCall* call)
{
    RecLock lock(this);
    auto it = incomingCalls.find(call->id);
    if (it == incomingCalls.end() || it->second.get() != call)
        return false;
    Handle<IncomingCall> keep = std::move(it->second);
    incomingCalls.erase(it);
    if (keep->timer) {
        keep->timer->close();
        keep->timer = Handle<Common::Timer>();
    }
    return true;
}

} // namespace Client
