// Encoding and decoding a typical RPC parameter set (three strings, three integers, a map of 20
// string entries) in the binary and JSON value encodings, against msgpack-c++ and json-c.
#include <benchmark/benchmark.h>

#include <map>
#include <string>

#include <json-c/json.h>

#include "Common/ValueCodec.h"

#if __has_include(<msgpack.hpp>)
#include <msgpack.hpp>
// Set only when the compiler finds the msgpack header. Without it the two msgpack benchmarks at
// the end are left out and the rest still builds.
#define WEXO_HAVE_MSGPACK 1
#endif

using namespace Common;

namespace {

// The one source of values for every encoder here, so times and byte counts compare the same data.
// The msgpack and json-c benchmarks use these std::string members directly, while the Common
// codecs use the converted copies in OurParams.
struct Params {
    std::string caller = "user-7731@example.org";
    std::string callee = "conference/room-42@ConferenceServer";
    std::string session = "5F0C2A91D3E84B7766A1C0DE";
    int seq = 123456;
    int flags = 0x41;
    long long timestamp = 1797412345678LL;
    std::map<std::string, std::string> props;
    Params()
    {
        // The entries are fixed, so every run encodes the same bytes: i = 3 gives "key.3" with
        // "value number 23757", and i = 19 ends with 150461.
        for (int i = 0; i < 20; ++i)
            props["key." + std::to_string(i)] = "value number " + std::to_string(i * 7919);
    }
};

const Params& params()
{
    // Built on the first call and kept until the program ends, so the returned reference stays
    // valid.
    static Params p;
    return p;
}

String S(const std::string& s)
{
    return String(s.data(), (int)s.size());
}

// Our strings for the parameter set, built once, as a caller holding them would have them.
struct OurParams {
    String caller, callee, session;
    std::map<String, String> props;
    OurParams()
    {
        const Params& p = params();
        caller = S(p.caller);
        callee = S(p.callee);
        session = S(p.session);
        for (auto& kv : p.props)
            props[S(kv.first)] = S(kv.second);
    }
};

const OurParams& ours()
{
    // The conversion to String runs on the first call alone. Later calls return the same object,
    // which leaves repeated encodes with the cost of writing.
    static OurParams p;
    return p;
}

// Writes the values by position, without names. BM_BinaryDecode has to read them in this order and
// with these types, so a change here needs the same change there.
Stream encodeBinary()
{
    const Params& p = params();
    const OurParams& o = ours();
    OputStreamPtr out = OputStream::create(StreamData);
    out->write(o.caller);
    out->write(o.callee);
    out->write(o.session);
    out->write(p.seq);
    out->write(p.flags);
    out->write(p.timestamp);
    // The entry count goes ahead of the pairs because nothing else tells the decoder where the map
    // ends. It is written as an int to match the int that is read back, here 20.
    out->write((int)o.props.size());
    for (auto& kv : o.props) {
        out->write(kv.first);
        out->write(kv.second);
    }
    return out->save();
}

// Writes the same values under names. BM_JsonDecode finds them by name, so the names must match on
// both sides while the order need not.
Stream encodeJson()
{
    const Params& p = params();
    const OurParams& o = ours();
    OputStreamPtr out = OputStream::create(StreamJson);
    out->textWrite(String("caller"), o.caller);
    out->textWrite(String("callee"), o.callee);
    out->textWrite(String("session"), o.session);
    out->textWrite(String("seq"), p.seq);
    out->textWrite(String("flags"), p.flags);
    out->textWrite(String("timestamp"), p.timestamp);
    // The entries written between textStart and textEnd go inside the nested "props" object.
    // Without the pair they would land beside "caller" and the other top-level names.
    out->textStart(String("props"));
    for (auto& kv : o.props)
        out->textWrite(kv.first, kv.second);
    out->textEnd();
    return out->save();
}

void BM_BinaryEncode(benchmark::State& state)
{
    for (auto _ : state)
        benchmark::DoNotOptimize(encodeBinary());
}
BENCHMARK(BM_BinaryEncode);

void BM_BinaryDecode(benchmark::State& state)
{
    // Encoded once before the loop, so the timing covers decoding alone.
    Stream data = encodeBinary();
    for (auto _ : state) {
        // Each iteration takes a new reader, which starts again at the first field.
        IputStreamPtr in = IputStream::create(data);
        String caller, callee, session;
        int seq, flags, n;
        long long ts;
        in->read(caller);
        in->read(callee);
        in->read(session);
        in->read(seq);
        in->read(flags);
        in->read(ts);
        in->read(n);
        // A new map per iteration, so the cost of building all 20 entries is part of each decode.
        std::map<String, String> props;
        for (int i = 0; i < n; ++i) {
            String k, v;
            in->read(k);
            in->read(v);
            props[k] = v;
        }
        benchmark::DoNotOptimize(props);
    }
    // The encoded size, reported by each decode benchmark under the same name so that the formats
    // can be compared by size as well as by time.
    state.counters["bytes"] = data.size();
}
BENCHMARK(BM_BinaryDecode);

void BM_JsonEncode(benchmark::State& state)
{
    for (auto _ : state)
        benchmark::DoNotOptimize(encodeJson());
}
BENCHMARK(BM_JsonEncode);

void BM_JsonDecode(benchmark::State& state)
{
    Stream data = encodeJson();
    for (auto _ : state) {
        IputStreamPtr in = IputStream::create(data);
        String caller, callee, session;
        int seq, flags;
        long long ts;
        in->textRead(String("caller"), caller, 0);
        in->textRead(String("callee"), callee, 0);
        in->textRead(String("session"), session, 0);
        in->textRead(String("seq"), seq, 0);
        in->textRead(String("flags"), flags, 0);
        in->textRead(String("timestamp"), ts, 0);
        std::map<String, String> props;
        // The entries are read, and textEnd called, only if "props" was found and opened.
        if (in->textStart(String("props"), 0)) {
            // The keys are data the reader does not know ahead, so the names are listed first and
            // each value is then looked up by its name.
            std::set<String> names;
            in->textList(names);
            for (const String& k : names)
                in->textRead(k, props[k], 0);
            in->textEnd();
        }
        benchmark::DoNotOptimize(props);
    }
    state.counters["bytes"] = data.size();
}
BENCHMARK(BM_JsonDecode);

// ------------------------------------------------------------------ json-c directly

std::string encodeJsonC()
{
    const Params& p = params();
    // json_object_object_add hands the added value over to its parent, so root comes to own every
    // object made here, "props" and its entries included.
    json_object* root = json_object_new_object();
    json_object_object_add(root, "caller", json_object_new_string_len(p.caller.data(), (int)p.caller.size()));
    json_object_object_add(root, "callee", json_object_new_string_len(p.callee.data(), (int)p.callee.size()));
    json_object_object_add(root, "session", json_object_new_string_len(p.session.data(), (int)p.session.size()));
    json_object_object_add(root, "seq", json_object_new_int(p.seq));
    json_object_object_add(root, "flags", json_object_new_int(p.flags));
    json_object_object_add(root, "timestamp", json_object_new_int64(p.timestamp));
    json_object* props = json_object_new_object();
    for (auto& kv : p.props)
        json_object_object_add(props, kv.first.c_str(),
                               json_object_new_string_len(kv.second.data(), (int)kv.second.size()));
    json_object_object_add(root, "props", props);
    // The returned text belongs to root, so it is copied into a std::string before root is
    // released. The plain flag leaves out optional whitespace.
    std::string out = json_object_to_json_string_ext(root, JSON_C_TO_STRING_PLAIN);
    // Dropping the one reference to root frees the whole tree, so the children need no release of
    // their own.
    json_object_put(root);
    return out;
}

void BM_JsonCEncode(benchmark::State& state)
{
    for (auto _ : state)
        benchmark::DoNotOptimize(encodeJsonC());
}
BENCHMARK(BM_JsonCEncode);

void BM_JsonCDecode(benchmark::State& state)
{
    std::string data = encodeJsonC();
    for (auto _ : state) {
        // Parsing builds a complete tree first. The fields are then copied out of it, so this
        // benchmark ends with the same kind of result as the others.
        json_object* root = json_tokener_parse(data.c_str());
        json_object* v;
        std::string caller, callee, session;
        // The lookup lends v without adding a reference. It stays valid only while root lives and
        // must not be released separately.
        if (json_object_object_get_ex(root, "caller", &v))
            caller = json_object_get_string(v);
        if (json_object_object_get_ex(root, "callee", &v))
            callee = json_object_get_string(v);
        if (json_object_object_get_ex(root, "session", &v))
            session = json_object_get_string(v);
        int seq = json_object_object_get_ex(root, "seq", &v) ? json_object_get_int(v) : 0;
        int flags = json_object_object_get_ex(root, "flags", &v) ? json_object_get_int(v) : 0;
        long long ts = json_object_object_get_ex(root, "timestamp", &v) ? json_object_get_int64(v) : 0;
        std::map<std::string, std::string> props;
        if (json_object_object_get_ex(root, "props", &v)) {
            // The macro declares key and val itself. Both point into the tree, and the assignment
            // copies them into the map.
            json_object_object_foreach(v, key, val) props[key] = json_object_get_string(val);
        }
        // Using the three integers in one sum keeps the compiler from dropping their reads. With
        // these values it is 123456 + 65 + 1797412345678 = 1797412469199, computed as a long long.
        benchmark::DoNotOptimize(seq + flags + ts);
        benchmark::DoNotOptimize(props);
        // Released in every iteration, after the last use of v, so freeing the tree counts as part
        // of the decoding time.
        json_object_put(root);
    }
    state.counters["bytes"] = (double)data.size();
}
BENCHMARK(BM_JsonCDecode);

// ------------------------------------------------------------------ msgpack-c++

#ifdef WEXO_HAVE_MSGPACK
msgpack::sbuffer encodeMsgpack()
{
    const Params& p = params();
    msgpack::sbuffer buf;
    msgpack::packer<msgpack::sbuffer> pk(&buf);
    // The map counts as one element: three strings, three integers and the map make 7. The number
    // must equal the count of pack calls that follow, so a new field means raising it.
    pk.pack_array(7); // one record, read back with one unpack as a user would
    pk.pack(p.caller);
    pk.pack(p.callee);
    pk.pack(p.session);
    pk.pack(p.seq);
    pk.pack(p.flags);
    pk.pack(p.timestamp);
    pk.pack(p.props);
    return buf;
}

void BM_MsgpackEncode(benchmark::State& state)
{
    for (auto _ : state)
        benchmark::DoNotOptimize(encodeMsgpack());
}
BENCHMARK(BM_MsgpackEncode);

void BM_MsgpackDecode(benchmark::State& state)
{
    msgpack::sbuffer buf = encodeMsgpack();
    for (auto _ : state) {
        std::string caller, callee, session;
        int seq, flags;
        long long ts;
        std::map<std::string, std::string> props;
        // The handle owns the memory that the unpacked objects live in, so it has to outlive f and
        // the conversions below.
        msgpack::object_handle oh = msgpack::unpack(buf.data(), buf.size());
        // Valid because encodeMsgpack writes an array at the top level. The indexes 0 to 6 follow
        // its pack order.
        const msgpack::object* f = oh.get().via.array.ptr;
        f[0].convert(caller);
        f[1].convert(callee);
        f[2].convert(session);
        f[3].convert(seq);
        f[4].convert(flags);
        f[5].convert(ts);
        // convert copies the entries into the map and throws if the packed type does not fit the
        // target.
        f[6].convert(props);
        benchmark::DoNotOptimize(props);
    }
    state.counters["bytes"] = (double)buf.size();
}
BENCHMARK(BM_MsgpackDecode);
#endif

} // namespace
