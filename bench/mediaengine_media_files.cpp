// Readers of recorded traffic and descriptions beside the libraries that
// tools use for the same files: opening a 20000-packet RTP capture (scan,
// RTP header parse, SSRC table) against libpcap walking the same records and
// checking the same headers; parsing an SDP offer with bundle, ICE and DTLS lines against GstSdp.
#include "modules/utility/source/pcap_reader.h"
#include "modules/utility/source/sdp/sdp_parser.h"
#include "tools/pcap_io.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <unistd.h>

#ifdef WEXO_BENCH_PCAP
#include <pcap/pcap.h>
#endif
#ifdef WEXO_BENCH_GST
#include <gst/sdp/gstsdpmessage.h>
#endif

using namespace ruvedor;

namespace {

constexpr int kPackets = 20000;

const std::string& capture()
{
    static const std::string path = [] {
        char name[] = "/tmp/wexo_bench_pcapXXXXXX";
        const int fd = mkstemp(name);
        if (fd >= 0)
            close(fd);
        std::vector<wexo::tools::UdpDatagram> d(kPackets);
        for (int i = 0; i < kPackets; ++i) {
            auto& g = d[i];
            g.timeUs = static_cast<uint32_t>(i) * 20000;
            g.srcPort = 40000;
            g.dstPort = static_cast<uint16_t>(5004 + 2 * (i % 2));
            const uint32_t ssrc = 0x1000 + i % 2;
            const uint8_t h[12] = {0x80, 96, uint8_t(i >> 8), uint8_t(i), 0, 0, 0, 0,
                                   uint8_t(ssrc >> 24), uint8_t(ssrc >> 16), uint8_t(ssrc >> 8), uint8_t(ssrc)};
            g.data.assign(h, h + 12);
            g.data.resize(12 + 160 + (i % 7) * 100, uint8_t(i));
        }
        wexo::tools::writePcap(name, d);
        return std::string(name);
    }();
    return path;
}

void BM_PcapOpen_Ours(benchmark::State& state)
{
    capture();   // written once, outside the timing
    for (auto _ : state) {
        PcapReader reader;
        if (!reader.Init(capture().c_str()) || reader.Markers().size() != kPackets)
            state.SkipWithError("scan failed");
        benchmark::DoNotOptimize(reader.SsrcPackets().size());
    }
    state.SetItemsProcessed(state.iterations() * kPackets);
}
BENCHMARK(BM_PcapOpen_Ours)->Unit(benchmark::kMillisecond);

#ifdef WEXO_BENCH_PCAP
// The same work over libpcap: every record read, Ethernet/IPv4/UDP walked,
// the RTP header checked and counted per SSRC.
void BM_PcapOpen_Libpcap(benchmark::State& state)
{
    capture();
    for (auto _ : state) {
        char err[PCAP_ERRBUF_SIZE];
        pcap_t* p = pcap_open_offline(capture().c_str(), err);
        if (!p) {
            state.SkipWithError(err);
            break;
        }
        std::map<uint32_t, std::vector<uint32_t>> ssrcs;
        pcap_pkthdr* h;
        const u_char* data;
        uint32_t n = 0, rtp = 0;
        while (pcap_next_ex(p, &h, &data) == 1) {
            ++n;
            if (h->caplen < 14 + 20 + 8 + 12 || data[12] != 0x08 || data[13] != 0 || data[14] >> 4 != 4 ||
                data[23] != 17)
                continue;
            const u_char* r = data + 14 + (data[14] & 0x0F) * 4 + 8;
            if (r[0] >> 6 != 2 || r[1] == 200)
                continue;
            ssrcs[uint32_t(r[8]) << 24 | uint32_t(r[9]) << 16 | uint32_t(r[10]) << 8 | r[11]].push_back(n);
            ++rtp;
        }
        pcap_close(p);
        if (rtp != kPackets)
            state.SkipWithError("libpcap walk failed");
        benchmark::DoNotOptimize(ssrcs.size());
    }
    state.SetItemsProcessed(state.iterations() * kPackets);
}
BENCHMARK(BM_PcapOpen_Libpcap)->Unit(benchmark::kMillisecond);
#endif

const std::string& offer()
{
    static const std::string text = [] {
        std::ifstream in(std::string(WEXO_SOURCE_DIR) + "/tests/modules/utility/data/sdp/bundle_ice_dtls_offer_lf.sdp");
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }();
    return text;
}

void BM_SdpParse_Ours(benchmark::State& state)
{
    sdp_desc d;
    for (auto _ : state) {
        if (sdp_parse(&d, offer().c_str(), nullptr) != 0 || d.media_count != 2)
            state.SkipWithError("parse failed");
        benchmark::DoNotOptimize(d.attrs[attr_find("rtpmap:", d.attrs, 128)]);
    }
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(offer().size()));
}
BENCHMARK(BM_SdpParse_Ours);

#ifdef WEXO_BENCH_GST
void BM_SdpParse_GstSdp(benchmark::State& state)
{
    for (auto _ : state) {
        GstSDPMessage* msg = nullptr;
        gst_sdp_message_new(&msg);
        if (gst_sdp_message_parse_buffer(reinterpret_cast<const guint8*>(offer().data()),
                                         static_cast<guint>(offer().size()), msg) != GST_SDP_OK ||
            gst_sdp_message_medias_len(msg) != 2)
            state.SkipWithError("parse failed");
        benchmark::DoNotOptimize(gst_sdp_message_get_attribute_val(msg, "group"));
        gst_sdp_message_free(msg);
    }
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(offer().size()));
}
BENCHMARK(BM_SdpParse_GstSdp);
#endif

} // namespace
