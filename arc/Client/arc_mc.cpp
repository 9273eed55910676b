// Media connections: open, streams, connect, the reliable channel, send and receive,
// statistics, close.
#include "arc/Client/arc_mc.h"

#include <string.h>

#include <atomic>
#include <string>
#include <vector>

#include "arc/Client/arc_ac.h"

namespace {

std::atomic<ArcMediaSessionMaker> g_sessionMaker{nullptr};

constexpr uint32_t kMaxSend = 65535;

bool validIndex(uint32_t index) { return index < ARC_MC_RUDP; }

ST_ARC_MC* mcOf(ST_ARC_ENV* env, uint32_t id)
{
    ST_ARC_ELEM* e = Arc_ElemFind(env, id);
    return e && e->ucKind == ARC_ELEM_MC ? reinterpret_cast<ST_ARC_MC*>(e) : nullptr;
}

ST_ARC_MC* retain(ST_ARC_ENV** ppEnv, uint32_t id, const char* noEnv, const char* noMc)
{
    ST_ARC_ENV* env = Arc_EnvRetain();
    if (!env) {
        ARC_LOGE("%s", noEnv);
        return nullptr;
    }
    ST_ARC_MC* mc = mcOf(env, id);
    if (!mc || !mc->pstObjs) {
        ARC_LOGE(noMc, static_cast<int>(id));
        Arc_EnvRelease(env);
        return nullptr;
    }
    *ppEnv = env;
    return mc;
}

void clearSlot(ST_ARC_MC_SLOT& s) { memset(static_cast<void*>(&s), 0, sizeof s); }

// Slots are closed on the media session once the lock is released.
struct Closing {
    Common::Handle<Client::MediaSession> session;
    std::vector<unsigned char> streams;
    bool real = false;
    bool close = false;
    void run()
    {
        if (!session)
            return;
        if (real)
            session->closeReal(ARC_MC_RUDP);
        for (unsigned char i : streams)
            session->closeStream(i);
        if (close)
            session->close();
    }
};

void takeRudp(ST_ARC_MC* mc, Closing& c)
{
    if (mc->ucRudp != ARC_MC_RUDP)
        return;
    ARC_LOGI("McCloseRudp.");
    c.session = mc->pstObjs->session;
    c.real = true;
    mc->ucRudp = 0;
    mc->pstObjs->rudp = nullptr;
}

// Everything of the connection for the caller to close after the lock; the element goes.
Closing takeAll(ST_ARC_ENV* env, ST_ARC_MC* mc)
{
    Closing c;
    c.session = mc->pstObjs->session;
    takeRudp(mc, c);
    for (unsigned char i = 0; i < ARC_MC_RUDP; ++i)
        if (mc->astSlots[i].iKind == ARC_MC_KIND_STREAM) {
            c.streams.push_back(i);
            clearSlot(mc->astSlots[i]);
        }
    if (mc->stElem.wUseCnt > 1) {
        --mc->stElem.wUseCnt;
        return c;
    }
    c.close = true;
    delete mc->pstObjs;
    mc->pstObjs = nullptr;
    Arc_ElemDelete(env, &mc->stElem);
    return c;
}

} // namespace

void Arc_McSetSessionMaker(ArcMediaSessionMaker maker) { g_sessionMaker.store(maker); }

// ------------------------------------------------------------------ listeners

void ArcMediaListener::onConnectResult(bool ok, const Common::StrSet&, const Common::StrStrMap&)
{
    ST_ARC_ENV* env = nullptr;
    ST_ARC_MC* mc = retain(&env, _id, "onConnectResult invalid env.", "onConnectResult invalid id %d.");
    if (!mc)
        return;
    PFN_ARCMCCONNCB cb = nullptr;
    uintptr_t user = 0;
    std::string reason;
    if (mc->iState == ARC_MC_CONNECTING) {
        mc->iState = ok ? ARC_MC_CONNECTED : ARC_MC_IDLE;
        if (!ok)
            reason = Common::ObjectAgent::getLastReason(false).c_str();
        ARC_LOGI("onConnectResult state %s.", Arc_McGetStateInfo(mc));
        cb = mc->pfnConn;
        user = mc->zConnUser;
    }
    Arc_EnvRelease(env);
    if (cb)
        cb(_id, user, ok ? 1 : 0, reason.c_str());
}

void ArcMediaListener::onConnReadyResult(bool, const Common::String&, int, const Common::StrStrMap&)
{
    ST_ARC_ENV* env = nullptr;
    if (retain(&env, _id, "onConnReadyResult invalid env.", "onConnReadyResult invalid id %d."))
        Arc_EnvRelease(env);
}

void ArcMediaListener::onConnClose(const Common::String&)
{
    ST_ARC_ENV* env = nullptr;
    if (retain(&env, _id, "onConnReadyResult invalid env.", "onConnReadyResult invalid id %d."))
        Arc_EnvRelease(env);
}

ArcStreamListener::ArcStreamListener(uint32_t id, unsigned char index) : _id(id), _index(index) {}

bool ArcStreamListener::readSlot(unsigned char index, const char* noEnv, const char* noMc, ST_ARC_MC_SLOT& slot)
{
    ST_ARC_ENV* env = nullptr;
    ST_ARC_MC* mc = retain(&env, _id, noEnv, noMc);
    if (!mc)
        return false;
    slot = mc->astSlots[index];
    Arc_EnvRelease(env);
    return true;
}

void ArcStreamListener::deliver(unsigned char index, const unsigned char* data, int len)
{
    ST_ARC_MC_SLOT slot;
    if (readSlot(index, "onRecvData invalid env.", "onRecvData invalid id %d.", slot) && slot.pfnRecv)
        slot.pfnRecv(_id, index, slot.zUser, data, static_cast<uint32_t>(len));
}

void ArcStreamListener::onRecvData(unsigned char streamId, Common::Stream& data)
{
    int len = 0;
    const unsigned char* p = data.getData(len, 0);
    if (streamId >= ARC_MC_SLOTS)
        return;
    deliver(streamId, p, len);
}

void ArcStreamListener::onRecvData(Common::Stream& data)
{
    int len = 0;
    const unsigned char* p = data.getData(len, 0);
    if (_index != ARC_MC_RUDP) {
        deliver(_index, p, len);
        return;
    }
    // The first byte names the stream the rest belongs to.
    if (len < 1 || !p || p[0] >= ARC_MC_RUDP)
        return;
    deliver(p[0], p + 1, len - 1);
}

void ArcStreamListener::onRecvData(long long, Common::Stream& data)
{
    int len = 0;
    const unsigned char* p = data.getData(len, 0);
    deliver(_index, p, len);
}

void ArcStreamListener::onStreamReset(int value)
{
    ST_ARC_MC_SLOT slot;
    if (readSlot(_index, "onNeedReset invalid env.", "onNeedReset invalid id %d.", slot) && slot.pfnReset)
        slot.pfnReset(_id, _index, slot.zUser, value);
}

void ArcStreamListener::onSendWantKbps(int kbps)
{
    ST_ARC_MC_SLOT slot;
    if (readSlot(_index, "onWantKbps invalid env.", "onWantKbps invalid id %d.", slot) && slot.pfnKbps)
        slot.pfnKbps(_id, _index, slot.zUser, kbps);
}

void ArcStreamListener::onConnectionClosed()
{
    ST_ARC_MC_SLOT slot;
    if (readSlot(_index, "onConnectionClosed invalid env.", "onConnectionClosed invalid id %d.", slot) &&
        slot.pfnClosed)
        slot.pfnClosed(_id, _index, slot.zUser);
}

void ArcStreamListener::sendFileData(const unsigned char* data, int len)
{
    Common::RecLock l(_lock);
    _chunks.emplace_back(data, len);
}

void ArcStreamListener::onSendData(long long offset, Common::Stream& data)
{
    Common::RecLock l(_lock);
    long long at = _offset;
    for (const Common::Stream& c : _chunks) {
        const long long end = at + c.size();
        if (offset < end) {
            if (offset != at)
                ARC_LOGE("onSendData misaligned %lld %lld.", offset, at);
            const int from = offset > at ? static_cast<int>(offset - at) : 0;
            data.putTail(c, from, -1);
            ARC_LOGF("ArcStreamListener::onSendData %lld %d.", offset, data.size());
            return;
        }
        at = end;
    }
}

// ------------------------------------------------------------------ connections

extern "C" {

const char* Arc_McGetStateInfo(const ST_ARC_MC* pstMc)
{
    if (pstMc && pstMc->iState == ARC_MC_CONNECTING)
        return "CONNECTING";
    if (pstMc && pstMc->iState == ARC_MC_CONNECTED)
        return "CONNECTED";
    return "IDLE";
}

ST_ARC_MC* Arc_McRetain(ST_ARC_ENV** ppstEnv, uint32_t iMcId)
{
    return retain(ppstEnv, iMcId, "McRetain invalid env.", "McRetain no session %d.");
}

ST_ARC_MC* Arc_McRetainEx(ST_ARC_ENV** ppstEnv, uint32_t iMcId)
{
    return retain(ppstEnv, iMcId, "McRetainEx invalid env.", "McRetainEx no session %d.");
}

ST_ARC_MC* Arc_McCreate(ST_ARC_ENV* pstEnv)
{
    ST_ARC_AC* ac = Arc_AcGet(pstEnv);
    Common::Handle<Client::Client> client = ac && ac->pstObjs ? ac->pstObjs->client : nullptr;
    if (!client) {
        ARC_LOGE("McCreate invalid client.");
        return nullptr;
    }
    ST_ARC_ELEM* e = Arc_ElemCreate(pstEnv, ARC_ELEM_MC);
    if (!e) {
        ARC_LOGE("McCreate allocate memory.");
        return nullptr;
    }
    auto* mc = reinterpret_cast<ST_ARC_MC*>(e);
    auto* objs = new ArcMcObjs;
    objs->listener = new ArcMediaListener(e->iId);
    ArcMediaSessionMaker maker = g_sessionMaker.load();
    objs->session = (maker ? maker : &Client::MediaSession::create)(client, objs->listener.get());
    if (!objs->session) {
        ARC_LOGE("McCreate create media session.");
        delete objs;
        Arc_ElemDelete(pstEnv, e);
        return nullptr;
    }
    mc->pstObjs = objs;
    mc->iState = ARC_MC_IDLE;
    return mc;
}

uint32_t Arc_McOpen(void)
{
    ST_ARC_ENV* env = Arc_EnvRetainEx();
    if (!env) {
        ARC_LOGE("McOpen invalid env.");
        return 0;
    }
    ST_ARC_MC* mc = Arc_McCreate(env);
    const uint32_t id = mc ? mc->stElem.iId : 0;
    Arc_EnvReleaseEx(env);
    if (!id) {
        ARC_LOGE("McOpen create session.");
        return 0;
    }
    ARC_LOGI("McOpen create.");
    return id;
}

void Arc_McDelete(ST_ARC_ENV* pstEnv, ST_ARC_MC* pstMc)
{
    if (!pstEnv || !pstMc)
        return;
    if (!pstMc->pstObjs) {
        Arc_ElemDelete(pstEnv, &pstMc->stElem);
        return;
    }
    pstMc->stElem.wUseCnt = 1; // the module goes: so do all its uses
    // The module's teardown holds the lock; the media session calls back without its own.
    takeAll(pstEnv, pstMc).run();
}

void Arc_McClose(uint32_t iMcId)
{
    ST_ARC_ENV* env = nullptr;
    ST_ARC_MC* mc = Arc_McRetainEx(&env, iMcId);
    if (!mc) {
        ARC_LOGE("McClose invalid.");
        return;
    }
    Closing c = takeAll(env, mc);
    Arc_EnvReleaseEx(env);
    c.run();
}

uint32_t Arc_McAddStrmX(uint32_t iMcId, uint32_t iIndex, PFN_ARCMCRECVCB pfnRecv, uintptr_t zUser)
{
    if (!validIndex(iIndex)) {
        ARC_LOGE("McAddStrmX invalid type %d.", static_cast<int>(iIndex));
        return 1;
    }
    if (!pfnRecv) {
        ARC_LOGE("McAddStrmX null callback func.");
        return 1;
    }
    ST_ARC_ENV* env = nullptr;
    ST_ARC_MC* mc = Arc_McRetainEx(&env, iMcId);
    if (!mc) {
        ARC_LOGE("McAddStrmX invalid.");
        return 1;
    }
    ST_ARC_MC_SLOT& s = mc->astSlots[iIndex];
    if (s.iKind != 0) {
        Arc_EnvReleaseEx(env);
        ARC_LOGE("McAddStrmX openstream already.");
        return 1;
    }
    s.iKind = ARC_MC_KIND_STREAM;
    s.pfnRecv = pfnRecv;
    s.zUser = zUser;
    Common::Handle<Client::MediaSession> session = mc->pstObjs->session;
    Common::Handle<ArcStreamListener> l = new ArcStreamListener(iMcId, static_cast<unsigned char>(iIndex));
    // Opening only records the listener; data that reaches it reads the slot under the lock.
    session->openStream(static_cast<unsigned char>(iIndex), l.get());
    Arc_EnvReleaseEx(env);
    ARC_LOGI("McAddStrmX stream %d.", static_cast<int>(iIndex));
    return 0;
}

uint32_t Arc_McRmvStrm(uint32_t iMcId, uint32_t iIndex)
{
    if (!validIndex(iIndex)) {
        ARC_LOGE("McRmvStrm invalid type %d.", static_cast<int>(iIndex));
        return 1;
    }
    ST_ARC_ENV* env = nullptr;
    ST_ARC_MC* mc = Arc_McRetainEx(&env, iMcId);
    if (!mc) {
        ARC_LOGE("McRmvStrm invalid.");
        return 1;
    }
    Closing c;
    if (mc->astSlots[iIndex].iKind == ARC_MC_KIND_STREAM) {
        c.session = mc->pstObjs->session;
        c.streams.push_back(static_cast<unsigned char>(iIndex));
        clearSlot(mc->astSlots[iIndex]);
    }
    Arc_EnvReleaseEx(env);
    c.run();
    return 0;
}

uint32_t Arc_McStart(uint32_t iMcId, const char* pcObjId, const char* pcSession, PFN_ARCMCCONNCB pfnConn,
                     uintptr_t zUser)
{
    ST_ARC_ENV* env = nullptr;
    ST_ARC_MC* mc = Arc_McRetainEx(&env, iMcId);
    if (!mc) {
        ARC_LOGE("McStart invalid.");
        return 1;
    }
    ARC_LOGI("McStart connect.");
    mc->iState = ARC_MC_CONNECTING;
    mc->pfnConn = pfnConn;
    mc->zConnUser = zUser;
    Common::Handle<Client::MediaSession> session = mc->pstObjs->session;
    Arc_EnvReleaseEx(env);
    // The result may arrive before connect returns; it takes the lock itself.
    session->stopConnect();
    const bool ok = session->connect(pcObjId ? pcObjId : "", pcSession ? pcSession : "", Common::StrSet(),
                                     Common::StrStrMap());
    env = Arc_EnvRetainEx();
    mc = env ? mcOf(env, iMcId) : nullptr;
    const char* state = Arc_McGetStateInfo(mc);
    if (ok)
        ARC_LOGI("McConnect <%s>.", state);
    else
        ARC_LOGE("McStart <%s>.", state);
    if (env)
        Arc_EnvReleaseEx(env);
    return ok ? 0 : 1;
}

uint32_t Arc_McRudpSetParms(uint32_t iMcId, uintptr_t zUser, int32_t iParm1, int32_t iParm2,
                            PFN_ARCMCRESETCB pfnReset, PFN_ARCMCKBPSCB pfnKbps)
{
    ST_ARC_ENV* env = nullptr;
    ST_ARC_MC* mc = Arc_McRetainEx(&env, iMcId);
    if (!mc) {
        ARC_LOGE("McRudpSetParms invalid.");
        return 1;
    }
    mc->iRudpParm1 = iParm1;
    mc->iRudpParm2 = iParm2;
    ST_ARC_MC_SLOT& s = mc->astSlots[ARC_MC_RUDP];
    s.iKind = ARC_MC_KIND_REAL;
    s.zUser = zUser;
    s.pfnReset = pfnReset;
    s.pfnKbps = pfnKbps;
    Arc_EnvReleaseEx(env);
    return 0;
}

uint32_t Arc_McOpenRudp(ST_ARC_MC* pstMc)
{
    if (!pstMc || !pstMc->pstObjs)
        return 1;
    if (pstMc->ucRudp == ARC_MC_RUDP)
        return 0;
    Common::Handle<ArcStreamListener> l = new ArcStreamListener(pstMc->stElem.iId, ARC_MC_RUDP);
    if (!pstMc->pstObjs->session->openReal(ARC_MC_RUDP, pstMc->iRudpParm1 ? pstMc->iRudpParm1 : 100,
                                           pstMc->iRudpParm2 ? pstMc->iRudpParm2 : 2000, l.get(), false)) {
        ARC_LOGE("McOpenRudp.");
        return 1;
    }
    pstMc->pstObjs->rudp = l;
    pstMc->ucRudp = ARC_MC_RUDP;
    ARC_LOGI("McOpenRudp.");
    return 0;
}

void Arc_McCloseRudp(ST_ARC_MC* pstMc)
{
    if (!pstMc || !pstMc->pstObjs)
        return;
    Closing c;
    takeRudp(pstMc, c);
    c.run();
}

uint32_t Arc_McRudpEnable(uint32_t iMcId, uint32_t bEnable)
{
    ST_ARC_ENV* env = nullptr;
    ST_ARC_MC* mc = Arc_McRetainEx(&env, iMcId);
    if (!mc) {
        ARC_LOGE("McRudpEnable invalid.");
        return 1;
    }
    ARC_LOGI("McRudpEnable %d %s RUDP.", static_cast<int>(bEnable), bEnable ? "enable" : "disable");
    uint32_t ret = 0;
    Closing c;
    if (bEnable) {
        if (Arc_McOpenRudp(mc) != 0) {
            ARC_LOGE("McRudpSetParms open RUDP.");
            ret = 1;
        }
    } else {
        takeRudp(mc, c);
    }
    Arc_EnvReleaseEx(env);
    c.run();
    return ret;
}

uint32_t Arc_McRudpSetProbe(uint32_t iMcId, uint32_t iTicksAt)
{
    ST_ARC_ENV* env = nullptr;
    ST_ARC_MC* mc = Arc_McRetainEx(&env, iMcId);
    if (!mc) {
        ARC_LOGE("McRudpSetProbe invalid.");
        return 1;
    }
    const bool open = mc->ucRudp == ARC_MC_RUDP && iTicksAt <= kMaxSend - 4;
    Common::Handle<Client::MediaSession> session = mc->pstObjs->session;
    Arc_EnvReleaseEx(env);
    // Arc_McSend puts the stream index in front of the caller's bytes.
    const bool ok = open && session->setRealParam(ARC_MC_RUDP, "FragTimeout", "0") &&
                    session->setRealParam(ARC_MC_RUDP, "SendTicksAt", Common::String(static_cast<int>(iTicksAt) + 1));
    if (!ok)
        ARC_LOGE("McRudpSetProbe %u.", iTicksAt);
    return ok ? 0 : 1;
}

uint32_t Arc_McSend(uint32_t iMcId, uint32_t iIndex, const uint8_t* pucData, uint32_t iLen)
{
    if (!validIndex(iIndex)) {
        ARC_LOGE("McSend invalid type %d.", static_cast<int>(iIndex));
        return 1;
    }
    if (!pucData || iLen < 1 || iLen > kMaxSend) {
        ARC_LOGE("McSend invalid data %p %u.", static_cast<const void*>(pucData), iLen);
        return 1;
    }
    ST_ARC_ENV* env = nullptr;
    ST_ARC_MC* mc = Arc_McRetain(&env, iMcId);
    if (!mc) {
        ARC_LOGE("McSend invalid.");
        return 1;
    }
    if (mc->iState != ARC_MC_CONNECTED) {
        Arc_EnvRelease(env);
        return 1;
    }
    if (mc->astSlots[iIndex].iKind != ARC_MC_KIND_STREAM) {
        Arc_EnvRelease(env);
        ARC_LOGE("McSend invalid type %u.", iIndex);
        return 1;
    }
    const bool rudp = mc->ucRudp == ARC_MC_RUDP;
    Common::Handle<Client::MediaSession> session = mc->pstObjs->session;
    Arc_EnvRelease(env);
    bool ok;
    if (rudp) {
        // The calling thread's own frame: sends of other threads never share it.
        thread_local std::vector<uint8_t> frame;
        frame.resize(iLen + 1);
        frame[0] = static_cast<uint8_t>(iIndex);
        memcpy(frame.data() + 1, pucData, iLen);
        ok = session->sendRealData(ARC_MC_RUDP, frame.data(), static_cast<int>(iLen + 1));
    } else {
        ok = session->sendStream(static_cast<unsigned char>(iIndex), pucData, static_cast<int>(iLen));
    }
    return ok ? 0 : 1;
}

uint32_t Arc_GetSts(uint32_t iMcId, char* pcBuf, uint32_t* piLen)
{
    ST_ARC_ENV* env = nullptr;
    ST_ARC_MC* mc = Arc_McRetain(&env, iMcId);
    if (!mc) {
        ARC_LOGE("GetSts invalid.");
        if (piLen)
            *piLen = 0;
        return 1;
    }
    Common::Handle<Client::MediaSession> session = mc->pstObjs->session;
    const std::string router = Arc_AcGetRouterSts(0, nullptr);
    Arc_EnvRelease(env);
    const std::string text = router + "\n" + session->getStatistics().c_str();
    uint32_t ret = 1;
    if (pcBuf && piLen && text.size() < *piLen) {
        memcpy(pcBuf, text.c_str(), text.size() + 1);
        ret = 0;
    }
    if (piLen)
        *piLen = static_cast<uint32_t>(text.size() + 1);
    return ret;
}

} // extern "C"
