// Stream put/read of mixed big-endian values and String copy/compare, each beside std::string.
#include "Common/Common.h"

#include <benchmark/benchmark.h>

#include <cstring>
#include <string>

namespace {

// One record of mixed fields, as an RPC frame header might carry.
void putRecord(Common::Stream& s, int i)
{
    s.putTail(static_cast<unsigned char>(i));
    s.putTail(static_cast<short>(i));
    s.putTail(i);
    // The shift moves the set bits into the upper part of the eight bytes: i = 99 gives
    // 0x06300000, stored as 00 00 00 00 06 30 00 00.
    s.putTail(static_cast<long long>(i) << 20);
    s.putTail(static_cast<double>(i) * 0.5);
}

// Appends v with its most significant byte first on a host of either byte order, because the bytes
// come from arithmetic and not from memory. The loop fills b from the end: for the short 0x0102,
// b[1] gets 02, then b[0] gets 01.
template <class V>
void putBE(std::string& s, V v)
{
    unsigned char b[sizeof(V)];
    for (int k = static_cast<int>(sizeof(V)) - 1; k >= 0; --k) {
        b[k] = static_cast<unsigned char>(v & 0xFF);
        // Shifting through the unsigned type brings in zero bits, so a negative v does not depend
        // on how signed values shift.
        v = static_cast<V>(static_cast<std::make_unsigned_t<V>>(v) >> 8);
    }
    s.append(reinterpret_cast<char*>(b), sizeof(V));
}

// Writes the same five fields in the same order as the Stream overload, 1 + 2 + 4 + 8 + 8 = 23
// bytes a record, so 100 records take 2300 bytes here.
void putRecord(std::string& s, int i)
{
    putBE<unsigned char>(s, static_cast<unsigned char>(i));
    putBE<short>(s, static_cast<short>(i));
    putBE<int>(s, i);
    putBE<long long>(s, static_cast<long long>(i) << 20);
    double d = static_cast<double>(i) * 0.5;
    long long bits;
    // putBE masks and shifts, which a double does not allow, so its bit pattern is copied into an
    // integer of the same size first.
    std::memcpy(&bits, &d, 8);
    putBE<long long>(s, bits);
}

// Rebuilds a value from sizeof(V) bytes at pos and moves pos past them, so successive calls must
// name the types in the order they were written. The caller must ensure that enough bytes remain.
// Bytes 01 02 read as a short give 1, then (1 << 8) | 2 = 258.
template <class V>
V getBE(const std::string& s, size_t& pos)
{
    using U = std::make_unsigned_t<V>;
    U u = 0;
    // The cast to unsigned char stops a byte such as 0x80 from being sign-extended and overwriting
    // the bits already gathered.
    for (size_t k = 0; k < sizeof(V); ++k) u = static_cast<U>((u << 8) | static_cast<unsigned char>(s[pos + k]));
    pos += sizeof(V);
    return static_cast<V>(u);
}

} // namespace

static void BM_StreamPutRead(benchmark::State& state)
{
    long long sum = 0;
    for (auto _ : state) {
        Common::Stream s;
        for (int i = 0; i < 100; ++i) putRecord(s, i);
        s.readStart(0);
        unsigned char c = 0;
        short sh = 0;
        int in = 0;
        long long ll = 0;
        double d = 0;
        for (int i = 0; i < 100; ++i) {
            // The variable types and the order of the reads must match what putRecord stored.
            s.read(c);
            s.read(sh);
            s.read(in);
            s.read(ll);
            s.read(d);
            sum += c + sh + in + ll + static_cast<long long>(d);
        }
    }
    // Using the sum keeps the compiler from discarding the reads that feed it.
    benchmark::DoNotOptimize(sum);
    state.SetItemsProcessed(state.iterations() * 100);
}
BENCHMARK(BM_StreamPutRead);

static void BM_StdStringPutRead(benchmark::State& state)
{
    long long sum = 0;
    for (auto _ : state) {
        std::string s;
        for (int i = 0; i < 100; ++i) putRecord(s, i);
        size_t pos = 0;
        for (int i = 0; i < 100; ++i) {
            sum += getBE<unsigned char>(s, pos);
            sum += getBE<short>(s, pos);
            sum += getBE<int>(s, pos);
            sum += getBE<long long>(s, pos);
            // These eight bytes are the double's bit pattern, so they are only tested against
            // zero. Only record 0 holds 0.0, so this line adds 99 per pass.
            sum += getBE<long long>(s, pos) != 0;
        }
    }
    benchmark::DoNotOptimize(sum);
    state.SetItemsProcessed(state.iterations() * 100);
}
BENCHMARK(BM_StdStringPutRead);

// Forwarding a large payload: the stream shares it, std::string copies it.
static void BM_StreamAppendLarge(benchmark::State& state)
{
    std::string payload(static_cast<size_t>(state.range(0)), 'x');
    // Built once outside the loop, so the timed part covers only the frame, its length field and
    // the append.
    Common::Stream body(payload.data(), static_cast<int>(payload.size()));
    for (auto _ : state) {
        Common::Stream frame;
        frame.putTail(static_cast<int>(payload.size()));
        frame.putTail(body);
        benchmark::DoNotOptimize(frame.size());
    }
}
BENCHMARK(BM_StreamAppendLarge)->Arg(1024)->Arg(65536);

static void BM_StdStringAppendLarge(benchmark::State& state)
{
    std::string payload(static_cast<size_t>(state.range(0)), 'x');
    for (auto _ : state) {
        std::string frame;
        putBE<int>(frame, static_cast<int>(payload.size()));
        frame += payload;
        benchmark::DoNotOptimize(frame.size());
    }
}
BENCHMARK(BM_StdStringAppendLarge)->Arg(1024)->Arg(65536);

static void BM_StringCopyCompare(benchmark::State& state)
{
    std::string text(static_cast<size_t>(state.range(0)), 'k');
    Common::String a(text.c_str());
    // Same length as text and different only in the last character, so the comparison cannot be
    // settled by length or by an early mismatch.
    Common::String other((text.substr(1) + "j").c_str());
    int hits = 0;
    for (auto _ : state) {
        Common::String b = a;
        hits += (b == a) + (b < other) + (other == b);
    }
    benchmark::DoNotOptimize(hits);
}
BENCHMARK(BM_StringCopyCompare)->Arg(16)->Arg(256)->Arg(4096);

static void BM_StdStringCopyCompare(benchmark::State& state)
{
    std::string a(static_cast<size_t>(state.range(0)), 'k');
    std::string other = a.substr(1) + "j";
    int hits = 0;
    for (auto _ : state) {
        std::string b = a;
        // With 'k' against 'j' at the end, only b == a holds, so hits grows by one per pass.
        hits += (b == a) + (b < other) + (other == b);
    }
    benchmark::DoNotOptimize(hits);
}
BENCHMARK(BM_StdStringCopyCompare)->Arg(16)->Arg(256)->Arg(4096);
