/*
 * Reads and writes the records of the local service's calls field by field, with no names or tags
 * on the wire. The readers are built on take, which throws as soon as a read fails, so a record is
 * returned whole or not at all. The order of the statements is therefore the wire format, and
 * batch and putBatch must change together. The push builders begin with head, and pushAnswer reads
 * the answer to such a push, turning a failed read into false.
 */
#include "tests/support/cloud/service_wire.h"

namespace cloudtest::wire {

namespace {

[[noreturn]] void failed() { throw Common::Exception("read stream failed"); }

template <class V>
V take(const IputStreamPtr& in)
{
    V v{};
    if (!in->read(v))
        failed();
    return v;
}

OputStreamPtr head()
{
    OputStreamPtr out = Common::OputStream::create(Common::StreamData);
    // The casts choose the 16-bit write; a bare 1 is an int and would go out as a 32-bit field.
    out->write(static_cast<short>(1));
    out->write(static_cast<short>(0));
    return out;
}

} // namespace

const char kCheckAlive[] = "checkAlive.ClientEx.Client";
const char kNotifyCalls[] = "notifyCalls.ClientEx.Client";
const char kNotifyDisconnect[] = "notifyDisconnect.ClientEx.Client";
const char kRecvOnlineMessage[] = "recvOnlineMessage.MessageReceiver.Client";
const char kMoreOfflineMessages[] = "moreOfflineMessages.MessageReceiver.Client";

String str(const IputStreamPtr& in) { return take<String>(in); }
Stream stream(const IputStreamPtr& in) { return take<Stream>(in); }
int i32(const IputStreamPtr& in) { return take<int>(in); }
long long i64(const IputStreamPtr& in) { return take<long long>(in); }
bool flag(const IputStreamPtr& in) { return take<bool>(in); }

// A zero or negative count gives an empty map. A count larger than the data ends in the throw from
// take, at the first pair that is missing.
StrStrMap strMap(const IputStreamPtr& in)
{
    StrStrMap m;
    for (int n = i32(in); n > 0; --n) {
        // Read into locals first, since the order in which function arguments are evaluated is not
        // fixed. A repeated key is still read in full, but emplace keeps the first: a=1, a=2 gives
        // a=1.
        String k = str(in);
        String v = str(in);
        m.emplace(k, v);
    }
    return m;
}

void putStrMap(const OputStreamPtr& out, const StrStrMap& m)
{
    out->write(static_cast<int>(m.size()));
    for (const auto& kv : m) {
        out->write(kv.first);
        out->write(kv.second);
    }
}

Batch batch(const IputStreamPtr& in)
{
    Batch b;
    b.senderEpoch = i32(in);
    b.senderNextId = i32(in);
    b.senderMask = i32(in);
    b.ackEpoch = i32(in);
    b.ackNextId = i32(in);
    b.ackMask = i32(in);
    // A record with a repeated id is read to its end and then dropped, so the stream still stands
    // at the next field.
    for (int n = i32(in); n > 0; --n) {
        int id = i32(in);
        Request r;
        r.command = str(in);
        r.data = stream(in);
        r.params = strMap(in);
        b.requests.emplace(id, r);
    }
    for (int n = i32(in); n > 0; --n) {
        int id = i32(in);
        Reply r;
        r.result = i32(in);
        r.data = stream(in);
        b.replies.emplace(id, r);
    }
    return b;
}

void putBatch(const OputStreamPtr& out, const Batch& b)
{
    for (int v : {b.senderEpoch, b.senderNextId, b.senderMask, b.ackEpoch, b.ackNextId, b.ackMask})
        out->write(v);
    // Both counts are written even when they are 0, so an empty batch is eight ints: the six
    // fields and two zeros.
    out->write(static_cast<int>(b.requests.size()));
    for (const auto& [id, r] : b.requests) {
        out->write(id);
        out->write(r.command);
        out->write(r.data);
        putStrMap(out, r.params);
    }
    out->write(static_cast<int>(b.replies.size()));
    for (const auto& [id, r] : b.replies) {
        out->write(id);
        out->write(r.result);
        out->write(r.data);
    }
}

// Unlike the push arguments, this stream has no version numbers before the type.
Stream messageStream(const String& type, const StrStrMap& params, const Stream& content)
{
    OputStreamPtr out = Common::OputStream::create(Common::StreamData);
    out->write(type);
    putStrMap(out, params);
    out->write(content);
    return out->save();
}

// These readers stop after their last field and don't check for data left over.
GetAppConfigs getAppConfigs(const IputStreamPtr& in) { return {str(in)}; }
GetAccountStatus getAccountStatus(const IputStreamPtr& in) { return {str(in)}; }

LoginSession loginSession(const IputStreamPtr& in)
{
    LoginSession a;
    a.accountId = str(in);
    a.sessionId = str(in);
    a.props = strMap(in);
    return a;
}

SessionArgs logoutSession(const IputStreamPtr& in)
{
    SessionArgs a;
    a.userId = str(in);
    a.sessionId = str(in);
    return a;
}

SwapCallsArgs swapCalls(const IputStreamPtr& in)
{
    SwapCallsArgs a;
    a.userId = str(in);
    a.sessionId = str(in);
    a.calls = batch(in);
    return a;
}

SetSessionProps setSessionProps(const IputStreamPtr& in)
{
    SetSessionProps a;
    a.userId = str(in);
    a.sessionId = str(in);
    a.props = strMap(in);
    return a;
}

GetOfflineMessages getOfflineMessages(const IputStreamPtr& in)
{
    GetOfflineMessages a;
    a.userId = str(in);
    a.sessionId = str(in);
    a.pos = i64(in);
    a.count = i32(in);
    return a;
}

SendOnlineMessage sendOnlineMessage(const IputStreamPtr& in)
{
    SendOnlineMessage a;
    a.receiver = str(in);
    a.type = str(in);
    a.params = strMap(in);
    a.content = stream(in);
    return a;
}

RegisterAlive registerAlive(const IputStreamPtr& in)
{
    RegisterAlive a;
    a.userId = str(in);
    a.sessionId = str(in);
    a.time = i64(in);
    a.period = i32(in);
    return a;
}

// The outputs are written even when ok is false, so the body has the same layout either way.
void putAppConfigs(const OputStreamPtr& out, bool ok, const StrStrMap& configs, const String& accountEntry,
                   const String& aliveEntry, const String& userEntry)
{
    out->write(ok);
    putStrMap(out, configs);
    out->write(accountEntry);
    out->write(aliveEntry);
    out->write(userEntry);
}

void putAccountStatus(const OputStreamPtr& out, bool ok, const std::map<String, int>& status)
{
    out->write(ok);
    out->write(static_cast<int>(status.size()));
    for (const auto& [session, state] : status) {
        out->write(session);
        out->write(state);
    }
}

void putLogin(const OputStreamPtr& out, bool ok, const String& userId, const String& token, const StrStrMap& params)
{
    out->write(ok);
    out->write(userId);
    out->write(token);
    putStrMap(out, params);
}

void putSwap(const OputStreamPtr& out, bool ok, const Batch& reply, const StrStrMap& params)
{
    out->write(ok);
    putBatch(out, reply);
    putStrMap(out, params);
}

void putOffline(const OputStreamPtr& out, bool ok, const std::map<long long, Stream>& messages, long long last)
{
    out->write(ok);
    out->write(static_cast<int>(messages.size()));
    for (const auto& [pos, data] : messages) {
        out->write(pos);
        out->write(data);
    }
    // Comes after the messages, so with none the body is ok, a count of 0 and last.
    out->write(last);
}

void putBool(const OputStreamPtr& out, bool ok) { out->write(ok); }

OputStreamPtr checkAliveArgs() { return head(); }

OputStreamPtr notifyCallsArgs(long long id, const StrStrMap& params)
{
    OputStreamPtr out = head();
    out->write(id);
    putStrMap(out, params);
    return out;
}

OputStreamPtr notifyDisconnectArgs(const String& reason)
{
    OputStreamPtr out = head();
    out->write(reason);
    return out;
}

OputStreamPtr recvOnlineMessageArgs(const String& type, const StrStrMap& params, const Stream& content)
{
    OputStreamPtr out = head();
    out->write(type);
    putStrMap(out, params);
    out->write(content);
    return out;
}

OputStreamPtr moreOfflineMessagesArgs(long long last)
{
    OputStreamPtr out = head();
    out->write(last);
    return out;
}

// The return value is the client's own bool, once the result word is 0 and the body reads. Pass
// period only when the answer holds one: a non-null pointer makes a second field required.
bool pushAnswer(int rslt, const Common::Handle<Common::IputStream>& in, int* period, String* reason)
{
    if (rslt != 0) {
        // The high 16 bits must be at least 2 for an error block to be read: 0x20001 gives 2 and
        // is read, 0x10005 gives 1 and is not.
        if ((rslt >> 16) >= 2 && in && reason) {
            // The error block: location, then reason.
            try {
                // Skips the location to reach the reason. If either read fails, *reason keeps its
                // old value and the result is still false.
                str(in);
                *reason = str(in);
            } catch (const Common::Exception&) {
            }
        }
        return false;
    }
    if (!in)
        return false;
    try {
        bool ok = flag(in);
        // Held in a local until the read succeeds, so a short body leaves *period untouched.
        int p = 0;
        if (period)
            p = i32(in);
        if (period)
            *period = p;
        return ok;
    } catch (const Common::Exception&) {
        return false;
    }
}

} // namespace cloudtest::wire
