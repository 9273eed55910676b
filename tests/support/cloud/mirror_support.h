// What the generated mirror side of the cloud interfaces (tests/support/cloud/*Mirror.h) is built
// on: random values and comparisons of the framework's types, a reply callback to wait on, the
// scripting of recording servants, a server call without a connection for fuzzing, and helpers
// of the generated checks.
// Threads: a Recorder and a Waiter may be called from any thread (each has its own lock); the
// recorder never holds its lock while it answers a call.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <random>
#include <string>
#include <vector>

#include "Common/CommonTypes.h"
#include "Common/ProxyCall.h"
#include "Common/Rpc.h"

namespace cloudtest {

// ------------------------------------------------------------------ random values and comparison

// A container size: mostly 0 to 4.
int count(std::mt19937& rng);

void random(std::mt19937& rng, bool& v);
void random(std::mt19937& rng, short& v);
void random(std::mt19937& rng, int& v);
void random(std::mt19937& rng, long long& v);
// Texts of 0 to 6 bytes, of any byte value, often few distinct ones (keys that tie in length).
void random(std::mt19937& rng, Common::String& v);
void random(std::mt19937& rng, Common::Stream& v);
void random(std::mt19937& rng, Common::StrStrMap& v);
void random(std::mt19937& rng, Common::StrSet& v);
void random(std::mt19937& rng, Common::StrVec& v);
void random(std::mt19937& rng, Common::IntStrMap& v);
void random(std::mt19937& rng, Common::LongStreamMap& v);

inline bool same(bool a, bool b) { return a == b; }
inline bool same(short a, short b) { return a == b; }
inline bool same(int a, int b) { return a == b; }
inline bool same(long long a, long long b) { return a == b; }
inline bool same(const Common::String& a, const Common::String& b) { return a == b; }
inline bool same(const Common::Stream& a, const Common::Stream& b) { return a == b; }
inline bool same(const Common::StrStrMap& a, const Common::StrStrMap& b) { return a == b; }
inline bool same(const Common::StrSet& a, const Common::StrSet& b) { return a == b; }
inline bool same(const Common::StrVec& a, const Common::StrVec& b) { return a == b; }
inline bool same(const Common::IntStrMap& a, const Common::IntStrMap& b) { return a == b; }
inline bool same(const Common::LongStreamMap& a, const Common::LongStreamMap& b) { return a == b; }

// The writer the framework leaves out (its clients only read such maps): count, then key and
// value per entry in key order.
void __write_LongStreamMap(const Common::OputStreamPtr& os, const Common::LongStreamMap& v);

// One record type's round trip: `make` draws a value, writes its bytes (codec byte first) and
// sets `check`, which tells whether other bytes read back, wholly, to that value.
struct TypeCase {
    const char* name;
    std::function<void(std::mt19937&, Common::Stream&, std::function<bool(const Common::Stream&)>&)> make;
};

// ------------------------------------------------------------------ calls and replies

// Keeps the results it gets; wait() waits for them with a deadline.
class Waiter : public Common::AgentAsync {
public:
    void cmdResult(int rslt, const Common::Handle<Common::IputStream>& in,
                   const Common::Handle<Common::Shared>& userdata) override;
    // True once n results came within ms.
    bool wait(int n = 1, int ms = 10000);
    int count();
    // The last result: its word, a new reader over its reply (empty without one), its user data.
    int rslt();
    Common::Handle<Common::IputStream> reply();
    Common::Handle<Common::Shared> userdata();
    // The reason of a failure result (the error block's second string).
    Common::String reason();

private:
    std::mutex _mu;
    int _count = 0;
    int _rslt = -1;
    bool _hasReply = false;
    Common::Stream _reply;
    Common::Handle<Common::Shared> _userdata;
};

// The reason the calling thread's last decoder recorded.
std::string lastReason();
// A reader over the first n bytes of a reply, and over a copy with one byte replaced.
Common::Handle<Common::IputStream> prefix(const Common::Stream& data, int n);
Common::Handle<Common::IputStream> withByte(const Common::Stream& data, int pos, unsigned char byte);
Common::Stream fromHex(const std::string& hex);
std::string hexOf(const Common::Stream& s);

// ------------------------------------------------------------------ recording servants

// What a recorder does with a call in place of its answer.
struct Action {
    enum Kind { Raw, Throw, Hold };
    Kind kind = Raw;
    int rslt = 0;
    Common::Stream body;   // Raw: the whole reply data, codec byte first, sent as it stands
    Common::String reason; // Throw

    static Action raw(int rslt, const Common::Stream& body);
    // Kind 1 with the list (0) and an empty trailer: the caller sends again.
    static Action version();
    // An error result of the kind (2 to 7) with that reason and no location.
    static Action error(int kind, const Common::String& reason);
    // An exception out of the servant: the server call answers it (kind 6, 422).
    static Action thrown(const Common::String& reason);
    // The call stays unanswered until releaseHeld, or until a test answers it.
    static Action hold();
};

// The script of a generated recorder: actions per command, taken in order, each for a number of
// calls (-1: every call from then on); commands without one get the operation's answer.
class Recorder {
public:
    virtual ~Recorder() = default;
    void script(const Common::String& cmd, const Action& action, int times = 1);
    // Requests of the command that reached the recorder (answered, scripted or held).
    int count(const Common::String& cmd);
    std::vector<Common::Handle<Common::ServerCall>> held();
    // Forgets the held calls and hands them over, for the caller to answer (a held call refers to
    // its servant: one left held keeps both alive).
    std::vector<Common::Handle<Common::ServerCall>> takeHeld();
    // Answers every held call with its operation's answer set now.
    void releaseHeld();

protected:
    // Counts the request; runs a Raw or Throw action due for it. True when it answered.
    bool intercept(const Common::Handle<Common::ServerCall>& call, const Common::String& cmd);
    // Keeps the call (answered later by `answer`) when a Hold action is due. True when kept.
    bool holdIfScripted(const Common::Handle<Common::ServerCall>& call, const Common::String& cmd,
                        std::function<void()> answer);
    std::mutex _mu;

private:
    bool take(const Common::String& cmd, bool holdStage, Action& action);
    std::map<Common::String, std::deque<std::pair<Action, int>>> _scripts;
    std::map<Common::String, int> _counts;
    std::vector<std::pair<Common::Handle<Common::ServerCall>, std::function<void()>>> _held;
};

// A server call with no connection: the arguments read as the framework's call reads them, the
// answers kept (a second one refused, as the framework does).
class FakeCall : public Common::ServerCall {
public:
    Common::Handle<Common::IputStream> start(const Common::Stream& args) override;
    bool cacheLoad() override { return false; }
    void cacheSave(int) override {}
    void cmdResult(int rslt, const Common::Handle<Common::OputStream>& out) override;
    void throwException(const Common::Exception& e) override;
    void throwException(const Common::CallError& e) override;
    void throwAdapterException(const Common::CallError& e) override;
    void throwLocateException(const Common::CallError& e) override;
    Common::Handle<Common::CallParams> getParams() override { return _params; }
    Common::String getParam(const Common::String& key) override { return _params->getParam(key); }
    Common::String getOid() override { return "fake"; }
    Common::Stream getMagic() override { return Common::Stream(); }
    Common::Handle<Common::VerListI> verList() override { return _verList; }
    Common::Handle<Common::Connection> getConnection() override { return Common::Handle<Common::Connection>(); }
    Common::Handle<Common::Adapter> getAdapter() override { return Common::Handle<Common::Adapter>(); }
    Common::String getRemoteHost(bool) override { return Common::String(); }
    Common::String getRemoteIpaddr(bool) override { return Common::String(); }
    void setError(const Common::CallError&) override {}
    void setReason(const Common::String&) override {}
    void setParams(const Common::Handle<Common::CallParams>&) override {}
    void setContext(const Common::String&, const Common::String&, int) override {}
    void setContext(const Common::String&, const Common::StrStrMap&) override {}
    void setContext(const Common::String&, const Common::StrSet&) override {}
    void setContext(const Common::String&, const Common::StrVec&) override {}
    Common::SpanContext getTraceContext() override { return Common::SpanContext(); }

    int answers = 0;
    int rsltWord = -1;
    Common::Stream reply;

private:
    Common::Handle<Common::CallParams> _params = Common::CallParams::create();
    Common::Handle<Common::VerListI> _verList;
};

// The byte vectors of the independent Python model of the tables (tests/ziz/cloud_wire_model.py
// vectors), by name; read once.
const std::map<std::string, std::string>& wireModelVectors();
// The byte vectors of another model of that kind (its "vectors" mode), by name; the script's
// path is under the source tree. Empty when the script fails.
std::map<std::string, std::string> modelVectors(const std::string& script);

// Runs a skeleton on arbitrary argument data (version list included) as a server call would;
// what the arguments make it throw is caught.
void fuzzSkeleton(const Common::Handle<Common::ObjectServer>& server, const char* cmd, const Common::Stream& args);

} // namespace cloudtest
