// Zjson_Parse and printing against json-c and RapidJSON on notification- and
// configuration-like JSON documents of about 10 KB, 100 KB, 1 MB and 10 MB:
// parse (and delete), print, and both.
#include <benchmark/benchmark.h>
#include <json-c/json.h>
#include <rapidjson/document.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include <cstring>
#include <map>
#include <string>

#include "util/zjson.h"
#include "zos/zos_log.h"
#include "zos/zos_mem.h"

namespace {

void quiet(void*, uint32_t, const char*, const char*) {}

// An array of conference notifications (about 600 bytes each), each with
// members and settings: strings, escapes, integers, decimals, booleans, null.
std::string makeCorpus(int records)
{
    std::string s = "[";
    for (int i = 0; i < records; ++i) {
        if (i) {
            s += ",";
        }
        s += "{\"event\":\"MemberUpdate\",\"confId\":\"c-" + std::to_string(100000 + i) +
             "\",\"seq\":" + std::to_string(i) + ",\"ts\":1765950000.125,\"members\":[";
        for (int m = 0; m < 4; ++m) {
            if (m) {
                s += ",";
            }
            s += "{\"uri\":\"sip:user" + std::to_string(m) +
                 "@example.com\",\"name\":\"User \\u00e9 " + std::to_string(m) +
                 "\",\"audio\":true,\"video\":false,\"volume\":0.75,\"role\":2}";
        }
        s += "],\"config\":{\"layout\":\"grid\",\"maxVideo\":9,\"bitrates\":[300,600,1200],"
             "\"server\":\"wss://media.example.com/conf\",\"ok\":null}}";
    }
    s += "]";
    return s;
}

// Records per document size.
const std::string& corpus(int records = 6000)
{
    static std::map<int, std::string> texts;
    auto it = texts.find(records);
    if (it == texts.end()) {
        it = texts.emplace(records, makeCorpus(records)).first;
    }
    return it->second;
}

void sizes(benchmark::internal::Benchmark* b)
{
    for (int records : {17, 170, 1700, 17000}) {
        b->Arg(records);
    }
    b->Unit(benchmark::kMicrosecond);
}

void setUp()
{
    static bool done = [] {
        Zos_LogSetTestHook(quiet, nullptr);
        Zos_MemInit();
        return true;
    }();
    (void)done;
}

void BM_ZjsonParse(benchmark::State& st)
{
    setUp();
    const std::string& s = corpus(int(st.range(0)));
    for (auto _ : st) {
        ZJSON* j = Zjson_Parse(nullptr, s.data(), uint32_t(s.size()));
        benchmark::DoNotOptimize(j);
        Zjson_Delete(j);
    }
    st.SetBytesProcessed(int64_t(st.iterations()) * int64_t(s.size()));
}
BENCHMARK(BM_ZjsonParse)->Apply(sizes);

void BM_JsonCParse(benchmark::State& st)
{
    const std::string& s = corpus(int(st.range(0)));
    for (auto _ : st) {
        json_object* j = json_tokener_parse(s.c_str());
        benchmark::DoNotOptimize(j);
        json_object_put(j);
    }
    st.SetBytesProcessed(int64_t(st.iterations()) * int64_t(s.size()));
}
BENCHMARK(BM_JsonCParse)->Apply(sizes);

void BM_RapidJsonParse(benchmark::State& st)
{
    const std::string& s = corpus(int(st.range(0)));
    for (auto _ : st) {
        rapidjson::Document d;
        d.Parse(s.c_str(), s.size());
        benchmark::DoNotOptimize(d.IsArray());
    }
    st.SetBytesProcessed(int64_t(st.iterations()) * int64_t(s.size()));
}
BENCHMARK(BM_RapidJsonParse)->Apply(sizes);

void BM_ZjsonPrint(benchmark::State& st)
{
    setUp();
    const std::string& s = corpus(int(st.range(0)));
    ZJSON* j = Zjson_Parse(nullptr, s.data(), uint32_t(s.size()));
    for (auto _ : st) {
        char* out = Zjson_PrintSysStr(j, ZJSON_PRINT_COMPACT);
        benchmark::DoNotOptimize(out);
        Zos_SysStrFree(out);
    }
    Zjson_Delete(j);
    st.SetBytesProcessed(int64_t(st.iterations()) * int64_t(s.size()));
}
BENCHMARK(BM_ZjsonPrint)->Apply(sizes);

void BM_JsonCPrint(benchmark::State& st)
{
    const std::string& s = corpus(int(st.range(0)));
    json_object* j = json_tokener_parse(s.c_str());
    for (auto _ : st) {
        const char* out = json_object_to_json_string_ext(j, JSON_C_TO_STRING_PLAIN);
        benchmark::DoNotOptimize(out);
    }
    json_object_put(j);
    st.SetBytesProcessed(int64_t(st.iterations()) * int64_t(s.size()));
}
BENCHMARK(BM_JsonCPrint)->Apply(sizes);

void BM_RapidJsonPrint(benchmark::State& st)
{
    const std::string& s = corpus(int(st.range(0)));
    rapidjson::Document d;
    d.Parse(s.c_str(), s.size());
    for (auto _ : st) {
        rapidjson::StringBuffer buf;
        rapidjson::Writer<rapidjson::StringBuffer> w(buf);
        d.Accept(w);
        benchmark::DoNotOptimize(buf.GetString());
    }
    st.SetBytesProcessed(int64_t(st.iterations()) * int64_t(s.size()));
}
BENCHMARK(BM_RapidJsonPrint)->Apply(sizes);

void BM_ZjsonParsePrint(benchmark::State& st)
{
    setUp();
    const std::string& s = corpus(int(st.range(0)));
    for (auto _ : st) {
        ZJSON* j = Zjson_Parse(nullptr, s.data(), uint32_t(s.size()));
        char* out = Zjson_PrintSysStr(j, ZJSON_PRINT_COMPACT);
        benchmark::DoNotOptimize(out);
        Zos_SysStrFree(out);
        Zjson_Delete(j);
    }
    st.SetBytesProcessed(int64_t(st.iterations()) * int64_t(s.size()));
}
BENCHMARK(BM_ZjsonParsePrint)->Apply(sizes);

void BM_JsonCParsePrint(benchmark::State& st)
{
    const std::string& s = corpus(int(st.range(0)));
    for (auto _ : st) {
        json_object* j = json_tokener_parse(s.c_str());
        const char* out = json_object_to_json_string_ext(j, JSON_C_TO_STRING_PLAIN);
        benchmark::DoNotOptimize(out);
        json_object_put(j);
    }
    st.SetBytesProcessed(int64_t(st.iterations()) * int64_t(s.size()));
}
BENCHMARK(BM_JsonCParsePrint)->Apply(sizes);

void BM_ZjsonCompressed(benchmark::State& st)
{
    setUp();
    const std::string part = corpus().substr(0, corpus().find("},{\"event\"", 20000) + 1) + "]";
    ZJSON* doc = Zjson_Parse(nullptr, part.data(), uint32_t(part.size()));
    for (auto _ : st) {
        char* out = Zjson_PrintSysStr(doc, 5);
        ZJSON* back = Zjson_Parse(nullptr, out, uint32_t(strlen(out)));
        benchmark::DoNotOptimize(back);
        Zjson_Delete(back);
        Zos_SysStrFree(out);
    }
    Zjson_Delete(doc);
    st.SetBytesProcessed(int64_t(st.iterations()) * int64_t(part.size()));
}
BENCHMARK(BM_ZjsonCompressed)->Unit(benchmark::kMicrosecond);

} // namespace
