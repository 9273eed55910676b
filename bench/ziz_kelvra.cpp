// One conference quality record built and printed (Pirol::ZizKelvraConfItem::recordText: the
// attribute map into the record's tree, the room client's and the media framework's quality
// texts parsed into it, two user events, printed compact) against json-c building the same
// object from the same map and texts and printing it (JSON_C_TO_STRING_PLAIN). Paired legs in
// alternating blocks on one CPU (the ratio in one run); target: at most 1.5 times json-c.
#include "bench/paired_legs.h"

#include <benchmark/benchmark.h>
#include <json-c/json.h>

#include <cstdlib>
#include <cstring>
#include <map>
#include <string>

#include "Common/Common.h"
#include "ziz/ziz.h"
#include "ziz/ziz_kelvra_prv.h"
#include "zos/zos_cfg.h"

namespace {

const char kPlon[] =
    "{\"rtt\":42,\"send_kbps\":812,\"recv_kbps\":1630,\"send_loss\":1,\"recv_loss\":0,\"jitter\":7,"
    "\"video\":{\"width\":640,\"height\":360,\"fps\":15},\"audio\":{\"codec\":\"opus\",\"kbps\":24},"
    "\"recv_actor\":[{\"id\":\"bob\",\"kbps\":820,\"loss\":0,\"width\":640,\"height\":360},"
    "{\"id\":\"carol\",\"kbps\":790,\"loss\":2,\"width\":1280,\"height\":720}]}";
const char kZez[] = "{\"cpu\":31,\"ce_event_zez\":[{\"code\":21001,\"time\":1767225600123},{\"code\":21004,\"time\":"
                    "1767225601456}]}";

Common::StrStrMap attributes()
{
    Common::StrStrMap a;
    a["DomainId"] = "100645";
    a["AppId"] = "wexo-local";
    a["AccessType"] = "1";
    a["Platform"] = "4";
    a["PublicIp"] = "";
    a["Version"] = "2.0.4";
    a["OsVersion"] = "1049600";
    a["Service"] = "";
    a["AccountId"] = "[username:alice@wexo.test]";
    a["SessionId"] = "s-7f3a9c";
    a["Brand"] = "iPhone";
    a["Factory"] = "Apple";
    a["CpuVer"] = "Unknown";
    a["NetAccessType"] = "";
    a["ClientType"] = "1";
    a["RoomId"] = "ploni://room-1";
    a["mRoomId"] = "room-1";
    a["JoinCost"] = "412";
    a["Event"] = "1";
    a["ThroughZuv"] = "none";
    a["PlonData"] = kPlon;
    a["ZezData"] = kZez;
    return a;
}

std::string get(const Common::StrStrMap &m, const char *k)
{
    auto it = m.find(k);
    return it == m.end() ? std::string() : std::string(it->second.c_str());
}
long long num(const Common::StrStrMap &m, const char *k) { return strtoll(get(m, k).c_str(), nullptr, 10); }

constexpr int kBlock = 500;
constexpr int kRounds = 101;
size_t g_sink = 0;

void BM_KelvraRecordPaired(benchmark::State &state)
{
    wexo::bench::PinnedToOneCpu pin;
    Zos_CfgSetLogFileEnable(0);
    Zos_CfgSetLogDisp([](const char *) {});
    Zos_CfgSetPrintDisp([](const char *) {});
    const Common::StrStrMap attrs = attributes();
    const std::map<uint32_t, int64_t> events = {{3, 1767225600100}, {7, 1767225602200}};
    Common::Handle<Pirol::ZizKelvraConfItem> item =
        new Pirol::ZizKelvraConfItem(0x2000100, attrs, events, Common::Handle<Pirol::ZizKelvraLog>());
    if (item->recordText().empty()) {
        state.SkipWithError("no record");
        return;
    }
    auto ours = [&] {
        for (int i = 0; i < kBlock; ++i) {
            const Common::String t = item->recordText();
            if (t.empty())
                return false;
            g_sink += static_cast<size_t>(t.size());
        }
        return true;
    };
    auto theirs = [&] {
        for (int i = 0; i < kBlock; ++i) {
            json_object *o = json_object_new_object();
            auto str = [](json_object *to, const char *name, const std::string &v) {
                json_object_object_add(to, name, json_object_new_string(v.c_str()));
            };
            auto n64 = [](json_object *to, const char *name, long long v) {
                json_object_object_add(to, name, json_object_new_int64(v));
            };
            str(o, "tkm_kelvra", "KV2.0");
            n64(o, "tkm_collect_time", Common::getCurTimeMs());
            str(o, "tkm_domain_id", get(attrs, "DomainId"));
            str(o, "tkm_app_id", get(attrs, "AppId"));
            n64(o, "tkm_access_type", num(attrs, "AccessType"));
            n64(o, "tkm_platform", num(attrs, "Platform"));
            str(o, "tkm_ip_addr", "");
            str(o, "tkm_sdk_ver", get(attrs, "Version"));
            str(o, "tkm_os_ver", get(attrs, "OsVersion"));
            str(o, "tko_service", "");
            str(o, "tko_account_id", get(attrs, "AccountId"));
            str(o, "tko_session_id", get(attrs, "SessionId"));
            str(o, "tko_brand", get(attrs, "Brand"));
            str(o, "tko_factory", get(attrs, "Factory"));
            str(o, "tko_cpu_ver", get(attrs, "CpuVer"));
            str(o, "tko_net_type", get(attrs, "NetAccessType"));
            json_object *body = json_object_new_object();
            json_object *general = json_object_new_object();
            n64(general, "client_type", num(attrs, "ClientType"));
            str(general, "rroom_id", get(attrs, "mRoomId"));
            str(general, "m_id", get(attrs, "RoomId"));
            n64(general, "join_cost", num(attrs, "JoinCost"));
            if (!get(attrs, "Event").empty())
                n64(general, "event", num(attrs, "Event"));
            json_object_object_add(body, "general", general);
            if (json_object *zez = json_tokener_parse(get(attrs, "ZezData").c_str()))
                json_object_object_add(body, "zez", zez);
            if (json_object *plon = json_tokener_parse(get(attrs, "PlonData").c_str())) {
                json_object *ce = json_object_new_array();
                for (const auto &[code, time] : events) {
                    json_object *e = json_object_new_object();
                    n64(e, "event_code", code);
                    n64(e, "timestamp", time);
                    json_object_array_add(ce, e);
                }
                json_object_object_add(plon, "ce_user", ce);
                json_object_object_add(body, "plon", plon);
            }
            json_object_object_add(o, "body", body);
            g_sink += strlen(json_object_to_json_string_ext(o, JSON_C_TO_STRING_PLAIN));
            json_object_put(o);
        }
        return true;
    };
    wexo::bench::runPairedLegs(state, 8, kRounds, wexo::bench::steadySeconds, ours, theirs, "record failed",
                               "ziz_ns", "jsonc_ns", 1e9 / kBlock);
    benchmark::DoNotOptimize(g_sink);
}
BENCHMARK(BM_KelvraRecordPaired)->Unit(benchmark::kMillisecond)->Iterations(1);

} // namespace
