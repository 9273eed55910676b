// The swap-calls exchange with the AccountEntry object: the client's calls and its replies to the
// service's requests travel in numbered packets that stay open until acknowledged (at most 32,
// 45 s), the service's requests pass a 2048-id repeat filter and run on the client adapter, and
// one exchange stays in flight while there is work (work mode) or none at all (idle mode).
// Also the server notifications' wake-up and the work-mode references.
#include "arc/Client/Client/ClientI.h"

namespace Client {

using Common::Handle;
using Common::RecLock;
using Common::Stream;
using Common::String;
using Common::StrStrMap;
using Common::TmpUnlock;

namespace {

const char kSwapModule[] = "Client";

bool swapStatus(ClientStatus s) { return s >= StatusLogined && s <= StatusConnected; }

bool isSessionWord(const String& reason)
{
    return reason.subequ(0, "token-error") || reason.subequ(0, "session-error") || reason.find("locate-error") >= 0;
}

} // namespace

void SwapPacketItem::add(Account::SwapCalls& batch) const
{
    for (const auto& [id, r] : packet.requests)
        batch.requests.emplace(id, r);
    for (const auto& [id, r] : packet.replies)
        batch.replies.emplace(id, r);
}

SwapSessionI::SwapSessionI(const Handle<ClientI>& c, const String& tok, const Handle<Common::ObjectAgent>& a)
    : client(c), token(tok), agent(a)
{
}

void SwapSessionI::__doSwapCalls(const Account::SwapCalls& batch)
{
    unsigned now = ClientI::__nonZeroTick();
    sendTicks[outstanding <= 0 ? 0 : outstanding == 1 ? 1 : 2] = now;
    ++outstanding;
    lastSendTick = now;
    UTIL_LOG_DBG(kSwapModule, "swapCalls_begin");
    Account::AccountEntryAgent(agent).swapCalls_begin(this, client->userId, client->sessionId, batch);
}

void SwapSessionI::cmdResult(int result, const Handle<Common::IputStream>& reply, const Handle<Common::Shared>&)
{
    Account::SwapCalls batch;
    StrStrMap out;
    bool ok = Account::AccountEntryAgent::swapCalls_end(result, reply, batch, out);
    String reason = ok ? String() : Common::ObjectAgent::getLastReason(false);

    Handle<ClientI> c = client;
    RecLock lock(c.get());
    unsigned sent = sendTicks[0];
    int was = outstanding--;
    if (was == 3) {
        sendTicks[0] = sendTicks[1];
        sendTicks[1] = sendTicks[2];
    } else if (was == 2) {
        sendTicks[0] = sendTicks[1];
        lastSendTick = 0;
    } else {
        lastSendTick = 0;
    }
    if (ok) {
        if (c->clientStatus == StatusConnecting || c->clientStatus == StatusConnected)
            c->__setClientStatus(StatusLogined, ReasonSuccess);
        c->__adjustOutParams(out, false);
        bool traffic = !batch.requests.empty() || !batch.replies.empty();
        c->__recvServerCalls(batch);
        if (outstanding > 0 || c->swapSession.get() != this)
            return;
        if (traffic || c->workRefs.load() > 0 || c->clientStatus != StatusAlived ||
            Common::getCurTicks() - sent < 30000u) {
            UTIL_LOG_DBG(kSwapModule, "swapCalls_end successed, current in workMode");
            c->__doSwapCalls();
        } else {
            UTIL_LOG_DBG(kSwapModule, "swapCalls_end successed, current in idleMode");
            c->swapSession = Handle<SwapSessionI>();
        }
        return;
    }
    UTIL_LOG_WRN(kSwapModule, "swapCalls_end failed:" + reason);
    if (isSessionWord(reason)) {
        // A logout or stop that ended the exchange decides the session's end itself.
        if (swapStatus(c->clientStatus))
            c->__onTokenError(token, reason);
        return;
    }
    if (outstanding > 0 || c->swapSession.get() != this)
        return;
    c->swapFailTick = ClientI::__nonZeroTick();
    if (c->clientStatus == StatusLogined || c->clientStatus == StatusAlived || c->clientStatus == StatusConnected)
        c->__setClientStatus(StatusConnecting, ReasonNetworkError);
    c->swapSession = Handle<SwapSessionI>();
}

void OutgoingCall::onResult(const Handle<Common::ServerCall>&, int result, const Stream& data)
{
    if (client)
        client->finishOutgoingCall(id, result, data);
}

// The swap step.
void ClientI::__doSwapCalls()
{
    if (!swapStatus(clientStatus) || shutDown)
        return;
    Handle<SwapSessionI> s = swapSession;
    unsigned now = Common::getCurTicks();
    if (!s || __swapHangs(now)) {
        Handle<Common::ObjectAgent> agent = __getAccountEntryAgent();
        if (!agent) {
            swapSession = Handle<SwapSessionI>();
            swapFailTick = __nonZeroTick();
            return;
        }
        swapSession = s = new SwapSessionI(this, token, agent);
    }
    bool requests = swapCurrent && !swapCurrent->packet.requests.empty();
    bool content = swapCurrent && !swapCurrent->empty();
    if (s->lastSendTick != 0 && now - s->lastSendTick < (requests ? 50u : 200u)) {
        if (content)
            UTIL_LOG_DBG(kSwapModule, "swapCalls hanged, rqst size " + String(int(swapCurrent->packet.requests.size())) +
                                          ", rply size " + String(int(swapCurrent->packet.replies.size())) + ".");
        return;
    }
    swapFailTick = 0;
    if (content) {
        swapPackets[swapNextId++] = swapCurrent;
        swapCurrent = new SwapPacketItem;
    }
    while (swapNextId - swapOldestId > 32u) {
        swapPackets.erase(swapOldestId);
        ++swapOldestId;
    }
    while (swapOldestId != swapNextId) {
        auto it = swapPackets.find(swapOldestId);
        if (it != swapPackets.end() && now - it->second->startTick < 45000u)
            break;
        if (it != swapPackets.end())
            swapPackets.erase(it);
        ++swapOldestId;
    }
    Account::SwapCalls batch;
    batch.senderEpoch = static_cast<int>(swapEpoch);
    batch.senderNextId = static_cast<int>(swapNextId);
    batch.ackEpoch = static_cast<int>(serverEpoch);
    batch.ackNextId = static_cast<int>(serverNextId);
    batch.ackMask = static_cast<int>(serverMask);
    unsigned mask = 0;
    for (unsigned i = swapOldestId; i != swapNextId; ++i) {
        auto it = swapPackets.find(i);
        if (it == swapPackets.end())
            continue;
        mask |= 1u << (swapNextId - 1 - i);
        it->second->add(batch);
    }
    batch.senderMask = static_cast<int>(mask);
    s->__doSwapCalls(batch);
}

bool ClientI::__swapHangs(unsigned now)
{
    const Handle<SwapSessionI>& s = swapSession;
    if (!s)
        return false;
    if (s->outstanding == 1)
        return now - s->sendTicks[0] >= 75000u;
    return s->outstanding >= 2 && (now - s->sendTicks[0] >= 75000u || now - s->sendTicks[1] >= 3000u);
}

void ClientI::__clearRequestWindow()
{
    for (unsigned& w : recvWords)
        w = 0;
    recvBase = 0;
    recvFirst = 0;
}

// An id older than the window counts as a repeat: a resend that lagged that far behind has run.
bool ClientI::__admitServerRequest(unsigned id)
{
    unsigned n = id - recvBase;
    if (n >= 4096u) {
        if (static_cast<int>(n) < 0)
            return false;
        __clearRequestWindow();
        recvBase = id - 2016u;
        n = 2016;
    } else {
        while (n > 2047u) {
            recvWords[recvFirst] = 0;
            recvBase += 32;
            recvFirst = (recvFirst + 1) % 64;
            n -= 32;
        }
    }
    unsigned& w = recvWords[(recvFirst + n / 32) % 64];
    unsigned bit = 1u << (n % 32);
    if (w & bit)
        return false;
    w |= bit;
    return true;
}

void ClientI::__recvServerCalls(const Account::SwapCalls& batch)
{
    unsigned acks = static_cast<unsigned>(batch.ackMask);
    for (unsigned k = 0; k < 32; ++k)
        if (acks >> k & 1u)
            swapPackets.erase(static_cast<unsigned>(batch.ackNextId) - 1u - k);

    unsigned epoch = static_cast<unsigned>(batch.senderEpoch);
    unsigned next = static_cast<unsigned>(batch.senderNextId);
    unsigned carried = static_cast<unsigned>(batch.senderMask);
    if (epoch == serverEpoch) {
        int d = static_cast<int>(next - serverNextId);
        if (d >= 0) {
            serverNextId = next;
            serverMask = d >= 32 ? carried : (serverMask << d) | carried;
        } else if (d >= -31) {
            serverMask |= carried << -d;
        }
    } else {
        serverEpoch = epoch;
        serverNextId = next;
        serverMask = carried;
        __clearRequestWindow();
    }

    // Requests run with the lock released: a servant may call back into the client.
    std::vector<std::pair<int, const Account::Request*>> run;
    for (const auto& [id, request] : batch.requests)
        if (__admitServerRequest(static_cast<unsigned>(id)))
            run.emplace_back(id, &request);
    if (!run.empty()) {
        TmpUnlock unlock(this);
        for (const auto& [id, request] : run)
            __dispatchOutgoingCall(id, *request);
    }

    for (const auto& [id, r] : batch.replies) {
        auto it = incomingCalls.find(static_cast<unsigned>(id));
        if (it == incomingCalls.end())
            continue;
        Handle<IncomingCall> call = it->second;
        TmpUnlock unlock(this);
        call->cmdResult(r.result, r.data);
    }
}

void ClientI::__dispatchOutgoingCall(int id, const Account::Request& request)
{
    Handle<Common::Adapter> a;
    {
        RecLock lock(this);
        a = adapter;
    }
    if (!a)
        return;
    a->dispatchRequest(request.command, request.data, Common::CallParams::create(request.params),
                       new OutgoingCall(this, id));
}

void ClientI::finishOutgoingCall(int id, int result, const Stream& data)
{
    RecLock lock(this);
    if (!swapStatus(clientStatus) || !swapCurrent)
        return;
    if (swapCurrent->startTick == 0)
        swapCurrent->startTick = __nonZeroTick();
    swapCurrent->packet.replies[id] = Account::Reply(result, data);
    __doSwapCalls();
}

void ClientI::__adjustOutParams(StrStrMap& out, bool replace)
{
    auto server = out.find("mainAccountServer");
    if (server != out.end()) {
        if (!server->second.empty() && server->second != mainAccount) {
            mainAccount = server->second;
            accountEntryAgent = Handle<Common::ObjectAgent>();
        }
        out.erase(server);
    }
    auto main = out.find("mainAccount");
    if (main != out.end()) {
        if (sessionParams)
            sessionParams->setParam("mainAccount", main->second);
        out.erase(main);
    }
    if (replace) {
        loginOutParams = out;
    } else {
        for (const auto& [k, v] : out)
            loginOutParams[k] = v;
    }
}

void ClientI::__swapCallsSchd()
{
    if (swapCurrent && !swapCurrent->empty()) {
        __doSwapCalls();
        return;
    }
    // Hanging exchanges are replaced without waiting for new content: their calls would run
    // into their time-out.
    if (swapSession) {
        if (__swapHangs(Common::getCurTicks()))
            __doSwapCalls();
        return;
    }
    if (swapPackets.empty() && workRefs.load() <= 0 && clientStatus == StatusAlived)
        return;
    if (swapFailTick == 0 || Common::getCurTicks() - swapFailTick > 14999u)
        __doSwapCalls();
}

void ClientI::__stopSwapCalls()
{
    swapSession = Handle<SwapSessionI>();
    swapFailTick = 0;
    // Outstanding calls end one by one; a call may start another while the lock is released.
    while (!incomingCalls.empty()) {
        Handle<IncomingCall> call = incomingCalls.begin()->second;
        {
            TmpUnlock unlock(this);
            call->throwException(Common::Exception("terminated-error", String()));
        }
        auto it = incomingCalls.find(call->id);
        if (it != incomingCalls.end() && it->second == call)
            incomingCalls.erase(it);
    }
    incomingLastId = 0;
    __clearRequestWindow();
    swapEpoch = Common::getRand(4294967295u) + 1u;
    swapOldestId = swapNextId = 0;
    swapCurrent = new SwapPacketItem;
    swapPackets.clear();
    serverEpoch = serverNextId = serverMask = 0;
    // Held notifications are answered: the server need not wait for their time-out.
    std::map<long long, Notification> list;
    list.swap(notifications);
    for (auto& [id, n] : list)
        for (const auto& c : n.held)
            ClientExServer::notifyCalls_end(c, true);
    propsUpdating = false;
    offlineFetching = false;
}

void ClientI::workModeIncRef()
{
    UTIL_LOG_DBG(kSwapModule, "workModeIncRef:" + String(workRefs.fetch_add(1)));
}

void ClientI::workModeDecRef()
{
    UTIL_LOG_DBG(kSwapModule, "workModeDecRef:" + String(workRefs.fetch_sub(1)));
}

bool ClientI::isInWorkMode()
{
    RecLock lock(this);
    return workRefs.load() > 0 || swapSession || clientStatus != StatusAlived;
}

} // namespace Client
