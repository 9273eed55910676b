// Support of the generated mirror side (see mirror_support.h).
#include "tests/support/cloud/mirror_support.h"

#include <sstream>

#include "tests/support/test_support.h"

#include <climits>

#include "Common/CommonI/ServerCallI.h"
#include "tests/support/test_support.h"

namespace cloudtest {

using namespace Common;

int count(std::mt19937& rng)
{
    unsigned r = rng() % 16;
    return r < 4 ? 0 : static_cast<int>(r % 5);
}

void random(std::mt19937& rng, bool& v) { v = (rng() & 1) != 0; }

void random(std::mt19937& rng, short& v) { v = static_cast<short>(rng()); }

void random(std::mt19937& rng, int& v)
{
    static const int edges[] = {0, 1, -1, INT_MIN, INT_MAX, 0x7F, 0x80, 0xFFFF};
    unsigned r = rng() % 4;
    v = r == 0 ? edges[rng() % 8] : (r == 1 ? static_cast<int>(rng() % 100) : static_cast<int>(rng()));
}

void random(std::mt19937& rng, long long& v)
{
    static const long long edges[] = {0, 1, -1, LLONG_MIN, LLONG_MAX, 1LL << 32};
    if (rng() % 4 == 0) {
        v = edges[rng() % 6];
        return;
    }
    v = static_cast<long long>((static_cast<unsigned long long>(rng()) << 32) | rng());
}

void random(std::mt19937& rng, String& v)
{
    // Few distinct short texts (equal lengths, ties broken by bytes), or any bytes at all.
    static const char small[] = {'a', 'b', 'q', 0, '\x7f', '\x80', '\xff'};
    int len = static_cast<int>(rng() % 7);
    bool anyByte = (rng() & 1) != 0;
    std::string s;
    for (int i = 0; i < len; ++i)
        s.push_back(anyByte ? static_cast<char>(rng()) : small[rng() % sizeof small]);
    v = String(s.data(), static_cast<int>(s.size()));
}

void random(std::mt19937& rng, Stream& v)
{
    String s;
    random(rng, s);
    int len = 0;
    const char* p = s.getData(len);
    v = Stream(p, len);
}

void random(std::mt19937& rng, StrStrMap& v)
{
    v.clear();
    for (int n = count(rng); n > 0; --n) {
        String k, e;
        random(rng, k);
        random(rng, e);
        v.insert(std::make_pair(k, e));
    }
}

void random(std::mt19937& rng, StrSet& v)
{
    v.clear();
    for (int n = count(rng); n > 0; --n) {
        String e;
        random(rng, e);
        v.insert(e);
    }
}

void random(std::mt19937& rng, StrVec& v)
{
    v.clear();
    for (int n = count(rng); n > 0; --n) {
        String e;
        random(rng, e);
        v.push_back(e);
    }
}

void random(std::mt19937& rng, IntStrMap& v)
{
    v.clear();
    for (int n = count(rng); n > 0; --n) {
        int k = 0;
        String e;
        random(rng, k);
        random(rng, e);
        v.insert(std::make_pair(k, e));
    }
}

void random(std::mt19937& rng, LongStreamMap& v)
{
    v.clear();
    for (int n = count(rng); n > 0; --n) {
        long long k = 0;
        Stream e;
        random(rng, k);
        random(rng, e);
        v.insert(std::make_pair(k, e));
    }
}

void __write_LongStreamMap(const OputStreamPtr& os, const LongStreamMap& v)
{
    os->write(static_cast<int>(v.size()));
    for (const auto& e : v) {
        os->write(e.first);
        os->write(e.second);
    }
}

// ------------------------------------------------------------------ Waiter

void Waiter::cmdResult(int rslt, const Handle<IputStream>& in, const Handle<Shared>& userdata)
{
    std::lock_guard<std::mutex> g(_mu);
    _rslt = rslt;
    _hasReply = static_cast<bool>(in);
    _reply = in ? in->save() : Stream();
    _userdata = userdata;
    ++_count;
}

bool Waiter::wait(int n, int ms)
{
    return wexo::test::waitFor([&] { return count() >= n; }, ms);
}

int Waiter::count()
{
    std::lock_guard<std::mutex> g(_mu);
    return _count;
}

int Waiter::rslt()
{
    std::lock_guard<std::mutex> g(_mu);
    return _rslt;
}

Handle<IputStream> Waiter::reply()
{
    std::lock_guard<std::mutex> g(_mu);
    if (!_hasReply)
        return Handle<IputStream>();
    return IputStream::create(_reply);
}

Handle<Shared> Waiter::userdata()
{
    std::lock_guard<std::mutex> g(_mu);
    return _userdata;
}

String Waiter::reason()
{
    Handle<IputStream> in = reply();
    String location, reason;
    if (in) {
        try {
            in->read(location);
            in->read(reason);
        } catch (const Exception&) {
        }
    }
    return reason;
}

std::string lastReason() { return ObjectAgent::getLastReason(false).c_str(); }

Handle<IputStream> prefix(const Stream& data, int n)
{
    Stream cut;
    cut.putTail(data, 0, n);
    return IputStream::create(cut);
}

Handle<IputStream> withByte(const Stream& data, int pos, unsigned char byte)
{
    int len = 0;
    const unsigned char* p = data.getData(len);
    std::string copy(reinterpret_cast<const char*>(p), static_cast<size_t>(len));
    copy[static_cast<size_t>(pos)] = static_cast<char>(byte);
    return IputStream::create(Stream(copy.data(), static_cast<int>(copy.size())));
}

Stream fromHex(const std::string& hex)
{
    Stream s;
    for (size_t i = 0; i + 1 < hex.size(); i += 2) {
        unsigned char b = static_cast<unsigned char>(std::stoi(hex.substr(i, 2), nullptr, 16));
        s.putTail(&b, 1);
    }
    return s;
}

std::string hexOf(const Stream& s)
{
    int len = 0;
    const unsigned char* p = s.getData(len);
    return wexo::test::toHex(std::string(reinterpret_cast<const char*>(p), static_cast<size_t>(len)));
}

// ------------------------------------------------------------------ actions and recorders

Action Action::raw(int rslt, const Stream& body)
{
    Action a;
    a.kind = Raw;
    a.rslt = rslt;
    a.body = body;
    return a;
}

Action Action::version() { return raw(0x10000, fromHex("000001000000000000")); }

Action Action::error(int kind, const String& reason)
{
    Handle<OputStream> out = OputStream::create(StreamData);
    out->write(String());
    out->write(reason);
    return raw(kind << 16, out->save());
}

Action Action::thrown(const String& reason)
{
    Action a;
    a.kind = Throw;
    a.reason = reason;
    return a;
}

Action Action::hold()
{
    Action a;
    a.kind = Hold;
    return a;
}

void Recorder::script(const String& cmd, const Action& action, int times)
{
    std::lock_guard<std::mutex> g(_mu);
    _scripts[cmd].push_back(std::make_pair(action, times));
}

int Recorder::count(const String& cmd)
{
    std::lock_guard<std::mutex> g(_mu);
    auto it = _counts.find(cmd);
    return it == _counts.end() ? 0 : it->second;
}

std::vector<Handle<ServerCall>> Recorder::held()
{
    std::lock_guard<std::mutex> g(_mu);
    std::vector<Handle<ServerCall>> out;
    for (auto& h : _held)
        out.push_back(h.first);
    return out;
}

std::vector<Handle<ServerCall>> Recorder::takeHeld()
{
    std::vector<std::pair<Handle<ServerCall>, std::function<void()>>> calls;
    {
        std::lock_guard<std::mutex> g(_mu);
        calls.swap(_held);
    }
    std::vector<Handle<ServerCall>> out;
    for (auto& c : calls)
        out.push_back(c.first);
    return out;
}

void Recorder::releaseHeld()
{
    std::vector<std::pair<Handle<ServerCall>, std::function<void()>>> calls;
    {
        std::lock_guard<std::mutex> g(_mu);
        calls.swap(_held);
    }
    for (auto& c : calls)
        c.second();
}

bool Recorder::take(const String& cmd, bool holdStage, Action& action)
{
    auto it = _scripts.find(cmd);
    if (it == _scripts.end() || it->second.empty())
        return false;
    auto& front = it->second.front();
    if ((front.first.kind == Action::Hold) != holdStage)
        return false;
    action = front.first;
    if (front.second > 0 && --front.second == 0)
        it->second.pop_front();
    return true;
}

bool Recorder::intercept(const Handle<ServerCall>& call, const String& cmd)
{
    Action a;
    {
        std::lock_guard<std::mutex> g(_mu);
        _counts[cmd]++;
        if (!take(cmd, false, a))
            return false;
    }
    if (a.kind == Action::Throw)
        throw Exception(a.reason);
    Handle<ServerCallI> framework = call.dynamicCast<ServerCallI>();
    if (framework)
        framework->cmdResult(a.rslt, a.body);
    else
        call->cmdResult(a.rslt, OputStream::create(a.body));
    return true;
}

bool Recorder::holdIfScripted(const Handle<ServerCall>& call, const String& cmd, std::function<void()> answer)
{
    std::lock_guard<std::mutex> g(_mu);
    Action a;
    if (!take(cmd, true, a))
        return false;
    _held.push_back(std::make_pair(call, std::move(answer)));
    return true;
}

// ------------------------------------------------------------------ FakeCall

Handle<IputStream> FakeCall::start(const Stream& args)
{
    Handle<IputStream> in = IputStream::create(args);
    _verList = new VerListI(in);
    return in;
}

void FakeCall::cmdResult(int rslt, const Handle<OputStream>& out)
{
    if (answers++ != 0)
        return;
    rsltWord = rslt;
    reply = out->save();
}

void FakeCall::throwException(const Exception& e)
{
    Handle<OputStream> out = OputStream::create(StreamData);
    out->write(e.location());
    out->write(e.reason());
    cmdResult(0x60000, out);
}

void FakeCall::throwException(const CallError& e) { throwException(CallException(e)); }
void FakeCall::throwAdapterException(const CallError& e) { throwException(CallException(e)); }
void FakeCall::throwLocateException(const CallError& e) { throwException(CallException(e)); }

std::map<std::string, std::string> modelVectors(const std::string& script)
{
    auto r = wexo::test::runOracle("/usr/bin/python3 " + wexo::test::shellQuote(wexo::test::sourceDir() + "/" + script) +
                                   " vectors");
    std::map<std::string, std::string> out;
    if (r.exitCode != 0)
        return out;
    std::istringstream in(r.out);
    std::string name, hex;
    while (in >> name >> hex)
        out[name] = hex;
    return out;
}

const std::map<std::string, std::string>& wireModelVectors()
{
    static const std::map<std::string, std::string> vectors = modelVectors("tests/ziz/cloud_wire_model.py");
    return vectors;
}

void fuzzSkeleton(const Handle<ObjectServer>& server, const char* cmd, const Stream& args)
{
    Handle<FakeCall> call = new FakeCall;
    try {
        Handle<IputStream> in = call->start(args);
        server->__ex(call.get(), cmd, in);
    } catch (const Exception&) {
    }
}

} // namespace cloudtest
