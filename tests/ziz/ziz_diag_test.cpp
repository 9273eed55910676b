// wexo:sanitize
// The diagnostics module: "Diagnosis" pushed by the local service (its console line and its push of
// any parameters) to a logged-in client, the "UploadLogs" archive at the service's sink; the
// "Expires" boundary on a FakeClock; the reachability check against real answers; the transport
// test's start and failed start, and its arithmetic against a Python model.
#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <regex>
#include <set>

#include "tests/support/cloud/conf/conf_objects.h"
#include "tests/support/lo_capture.h"
#include "tests/ziz/ziz_acv_fixture.h"
#include "arc/Client/arc.h"
#include "util/zlcs.h"
#include "ziz/ue/ziz_ue.h"
#include "zos/zos_cfg.h"
#include "zos/zos_mem.h"
#include "ziz/ziz_diag_impl.h"

namespace ziz_diag {

using namespace ziz_acv_fixture;
using cloudtest::conf::HttpSinks;

class DiagPush : public AcvTest {
protected:
    DiagPush() { conf.serveOn(svc); }
    cloudtest::conf::ConfObjects conf{&svc.rooms().engine(), nullptr};
};

// The info text of the first notification of that name, "\/" read as "/".
std::string infoOf(const std::string &name)
{
    for (const auto &e : Notes::instance().entries())
        if (e.name == name) {
            std::string out = e.info;
            for (size_t at; (at = out.find("\\/")) != std::string::npos;)
                out.erase(at, 1);
            return out;
        }
    return "";
}

// UploadLogs from the service's console packs the log folder as "<appid>_YYYYMMDDHHmmss.tgz" and
// uploads it with the user id; other methods reach the app with the keys present only.
TEST_F(DiagPush, RequestsFromTheService)
{
    HttpSinks sink(certs.file("server.pem"), certs.file("server.key"));
    ASSERT_TRUE(sink.start());
    Zos_CfgSetLogDir(logs.c_str());
    startProvisioned();
    login();
    ASSERT_EQ(Msp_SetAcvUrl(sink.url("/um/xlogupload").c_str()), 0u);
    std::string answer;
    ASSERT_TRUE(conf.command("diag alice UploadLogs", answer)) << answer;
    ASSERT_TRUE(pumpUntil([&] { return sink.uploads().size() == 1 && Ziz_AcvSessCount() == 0; }, 60000));
    EXPECT_TRUE(note(ZIZ_ACV_NTFN_OK));
    const HttpSinks::Upload up = sink.uploads()[0];
    std::vector<std::string> names, want = {"userid", "reason", "deviceid", "xreason", "upfile"};
    for (const auto &p : up.parts)
        names.push_back(p.name);
    const char *key = Arc_CfgGetAcAppKey();
    if (key && *key)
        want.insert(want.begin() + 3, "appkey");
    EXPECT_EQ(names, want);
    EXPECT_EQ(up.part("userid")->body, Ziz_UeGetUidInner());
    EXPECT_EQ(up.part("reason")->body, Zlcs_GetAppId());
    EXPECT_EQ(up.part("deviceid")->body, Zlcs_GetDeviceId());
    EXPECT_TRUE(std::regex_match(up.part("upfile")->fileName, std::regex(std::string(Zlcs_GetAppId()) + "_[0-9]{14}\\.tgz")))
        << up.part("upfile")->fileName;
    const std::string file = dir_.file("up.tgz");
    ASSERT_TRUE(writeFile(file, up.part("upfile")->body));
    auto listed = runOracle("tar -tzf " + shellQuote(file));
    EXPECT_EQ(listed.exitCode, 0);
    EXPECT_NE(listed.out.find("logs/sub/b.log"), std::string::npos) << listed.out;

    ASSERT_TRUE(conf.command("diag alice Ping 1234567", answer)) << answer;
    ASSERT_TRUE(note(ZIZ_DIAG_NTFN_REQUEST));
    EXPECT_EQ(infoOf(ZIZ_DIAG_NTFN_REQUEST),
              "{\"ZizDiagMethodKey\":\"Ping\",\"ZizDiagIdKey\":\"diag-2\",\"ZizDiagExpiresTimeKey\":1234567}");
    Notes::instance().clear();
    ASSERT_GE(svc.pushMessage("alice", "Diagnosis", {{"Method", "Trace"}}), 0);
    ASSERT_TRUE(note(ZIZ_DIAG_NTFN_REQUEST));
    EXPECT_EQ(infoOf(ZIZ_DIAG_NTFN_REQUEST), "{\"ZizDiagMethodKey\":\"Trace\"}");
    ASSERT_GE(svc.pushMessage("alice", "Diagnosis", {{"Id", "7"}}), 0);
    ASSERT_TRUE(pumpUntil([&] { return logHas("DiagProcMsg no method."); }));
}

Common::StrStrMap *request(std::initializer_list<std::pair<const char *, std::string>> kv)
{
    auto *m = new Common::StrStrMap;
    for (const auto &p : kv)
        (*m)[Common::String(p.first)] = Common::String(p.second.c_str());
    return m;
}

// "Expires" one second past drops the request; the current second and none carry it out, under
// the archive module's gate; a null map only logs.
TEST_F(AcvOnFakeDay, DiagExpires)
{
    Zos_CfgSetLogDir(logs.c_str());
    const std::string name = std::string(Zlcs_GetAppId()) + "_20240305120000.tgz";
    Ziz_DiagProcMsg(nullptr);
    EXPECT_TRUE(logHas("DiagProcMsg no parameters."));
    Ziz_DiagProcMsg(request({{"Method", "UploadLogs"}, {"Expires", "1709639999"}}));
    EXPECT_TRUE(logHas("DiagProcMsg Expired"));
    EXPECT_EQ(Ziz_AcvSessCount(), 0u);
    Ziz_DiagProcMsg(request({{"Method", "UploadLogs"}, {"Expires", "1709640000"}}));
    EXPECT_TRUE(logHas("DiagProcMsg Commit " + name + "."));
    ASSERT_TRUE(outcome(0));
    // Within 120 s of it the archive module refuses.
    Ziz_DiagProcMsg(request({{"Method", "UploadLogs"}}));
    EXPECT_TRUE(logHas("DiagProcMsg Commit " + name + " Failed."));
    clock.advanceMs(121000);
    Ziz_DiagProcMsg(request({{"Method", "UploadLogs"}}));
    EXPECT_TRUE(logHas("DiagProcMsg Commit " + std::string(Zlcs_GetAppId()) + "_20240305120201.tgz."));
    ASSERT_TRUE(pumpUntil([&] { return server.requests().size() == 2 && Ziz_AcvSessCount() == 0; }, 60000));
    EXPECT_EQ(Notes::instance().entries().size(), 2u);
    // Not a number: 0 in the notification.
    Ziz_DiagProcMsg(request({{"Method", "Ping"}, {"Expires", "soon"}}));
    ASSERT_TRUE(note(ZIZ_DIAG_NTFN_REQUEST));
    EXPECT_EQ(infoOf(ZIZ_DIAG_NTFN_REQUEST), "{\"ZizDiagMethodKey\":\"Ping\",\"ZizDiagExpiresTimeKey\":0}");
}

// Any answer is reachable (200 at the sink's "/network/", 404 from the Python server); a refused
// port is not; an interim status waits for the final one.
TEST_F(AcvTest, Reachability)
{
    HttpSinks sink;
    ASSERT_TRUE(sink.start());
    UploadServer py(200, nullptr);
    ASSERT_TRUE(py.ok());
    openClient(py.url());
    const std::string refused = "http://127.0.0.1:" + std::to_string(freeLoopbackPort()) + "/network/";
    struct Case {
        std::string url;
        bool reachable;
    } cases[] = {{sink.url("/network/"), true}, {py.url("/network/"), true}, {refused, false}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.url);
        Notes::instance().clear();
        ASSERT_EQ(Ziz_DiagCheckReachable(c.url.c_str()), 0);
        ASSERT_TRUE(note(ZIZ_DIAG_NTFN_REACHABLE));
        EXPECT_EQ(infoOf(ZIZ_DIAG_NTFN_REACHABLE),
                  "{\"Uri\":\"" + c.url + "\",\"Reachable\":" + (c.reachable ? "true" : "false") + "}");
    }
    EXPECT_EQ(sink.requests().size(), 1u);
    EXPECT_EQ(Ziz_DiagCheckReachable("ftp://127.0.0.1/"), 1);
    EXPECT_TRUE(logHas("DiagCheckReachable create."));
    Notes::instance().clear();
    char *url = Zos_SysStrAlloc("http://127.0.0.1/");
    Ziz_DiagProcHttpStatus(nullptr, reinterpret_cast<uintptr_t>(url), 12345, 101);
    ui().pump();
    EXPECT_TRUE(Notes::instance().entries().empty());
    Zos_SysStrFree(url);
}

// Without a bandwidth-detection agent a started test fails through the posted stop; a second
// start while one runs is refused; afterwards a test can start again.
TEST_F(AcvTest, TransportTestFailedStartCleansUp)
{
    openClient("http://127.0.0.1:9/");
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        Notes::instance().clear();
        ASSERT_EQ(Ziz_DiagTptTestStart(), 0);
        EXPECT_EQ(Ziz_DiagTptTestStart(), 1);
        EXPECT_TRUE(logHas("DiagTptTestStart already started."));
        ASSERT_TRUE(note(ZIZ_DIAG_NTFN_TPT_FAIL));
        ASSERT_TRUE(pumpUntil([] { return Ziz_DiagTptTestIsRunning() == 0; }));
        EXPECT_FALSE(Notes::instance().has(ZIZ_DIAG_NTFN_TPT_OK));
    }
    EXPECT_EQ(Ziz_DiagSetAutoCommit(2), 1);
    EXPECT_EQ(Ziz_DiagSetAutoCommit(1), 0);
}

// The transport test against the service's probe peer, through its media servers' Endpoint
// with 20 ms added on each way by E's network emulator.
cloudtest::CloudConfig mediaConfig()
{
    cloudtest::CloudConfig c = ziz_cli_fixture::serviceConfig();
    c.mediaBlock = wexo::test::freeLoopbackBlock(3478);
    return c;
}

class DiagTptReal : public AcvTest {
protected:
    DiagTptReal() : AcvTest(mediaConfig()) { conf.serveOn(svc); }
    cloudtest::conf::ConfObjects conf{&svc.rooms().engine(), nullptr};
};

struct TptSts {
    std::map<std::string, long> v;
    std::chrono::steady_clock::time_point at;
};

// Takes the statistics notifications that came since the last call, their members read from
// the info text; the number taken in all.
size_t tptStatistics(std::vector<TptSts> &seen, size_t &taken)
{
    const auto all = Notes::instance().entries();
    static const std::regex member("\"([A-Za-z]+)\":([0-9]+)");
    for (; taken < all.size(); ++taken) {
        if (all[taken].name != ZIZ_DIAG_NTFN_TPT_STS)
            continue;
        TptSts s;
        s.at = std::chrono::steady_clock::now();
        const std::string &info = all[taken].info;
        for (std::sregex_iterator it(info.begin(), info.end(), member), end; it != end; ++it)
            s.v[(*it)[1]] = std::stol((*it)[2]);
        seen.push_back(s);
    }
    return seen.size();
}

// Probes go every 10 ms at the rate the connection asks for; the peer answers each; the round
// trip is the path's 40 ms within 5; statistics come once a second with every member, the
// peer's receive rate among them; stop ends the peer's session.
TEST_F(DiagTptReal, RoundTripOverTheEmulatedPath)
{
    ASSERT_NE(svc.media(), nullptr) << "no free loopback block for the media servers";
    // Each way a probe is relayed by one of the two servers: 20 ms on either's sends.
    svc.media()->setDelay(false, 20, 0);
    svc.media()->setDelay(true, 20, 0);
    startProvisioned();
    login();
    // What the client sends to the two servers, on lo.
    const std::string host = svc.media()->endpointHost();
    const std::string net = host.substr(0, host.rfind('.')) + ".0/24";
    const uint16_t sentinel = wexo::test::freeLoopbackPort(true);
    const std::string pcap = dir_.file("lo.pcap");
    wexo::test::LoCapture capture(pcap, "udp and (dst net " + net + " or port " + std::to_string(sentinel) + ")",
                                  dir_.file("dumpcap.log"));
    ASSERT_TRUE(capture.started()) << "dumpcap cannot capture on lo: " << capture.log();
    ASSERT_TRUE(wexo::test::markCaptured(pcap, sentinel, "start")) << capture.log();
    Notes::instance().clear();
    const uint32_t ticksFrom = Common::getCurTicks();
    const auto started = std::chrono::steady_clock::now();
    ASSERT_EQ(Ziz_DiagTptTestStart(), 0);
    EXPECT_EQ(Ziz_DiagTptTestStart(), 1);
    ASSERT_TRUE(note(ZIZ_DIAG_NTFN_TPT_OK, 10000));
    EXPECT_FALSE(Notes::instance().has(ZIZ_DIAG_NTFN_TPT_FAIL));
    std::vector<TptSts> sts;
    size_t taken = 0;
    const size_t kReports = 5;
    ASSERT_TRUE(pumpUntil([&] { return tptStatistics(sts, taken) >= kReports; }, 10000))
        << sts.size() << " statistics";
    const std::vector<std::string> keys = {"Rtt", "SendKbps", "SendLostRatio", "SendDelay",
                                           "ReceiveKbps", "ReceiveLostRatio", "ReceiveDelay"};
    for (size_t i = 0; i < sts.size(); ++i) {
        SCOPED_TRACE(i);
        for (const auto &k : keys)
            EXPECT_EQ(sts[i].v.count(k), 1u) << k;
    }
    // A report only after more than a second since the last.
    EXPECT_GE(sts[kReports - 1].at - started, std::chrono::milliseconds(1000 * (kReports - 1)));
    // From the third report on an answer has been taken each second.
    for (size_t i = 2; i < kReports; ++i) {
        SCOPED_TRACE(i);
        // The path's 40 ms: neither side's channel holds a probe or its answer to share a
        // packet, and a probe's time is that at which it left, not that at which it queued.
        EXPECT_GE(sts[i].v["Rtt"], 35);
        EXPECT_LE(sts[i].v["Rtt"], 45);
        EXPECT_GT(sts[i].v["SendKbps"], 0);
        EXPECT_LE(sts[i].v["ReceiveLostRatio"], 100);
    }
    EXPECT_GT(sts[kReports - 1].v["ReceiveKbps"], 0) << "the peer measured no probes";
    std::string rtts;
    for (const auto &s : sts)
        rtts += (rtts.empty() ? "" : " ") + std::to_string(s.v.at("Rtt"));
    RecordProperty("Rtt", rtts); // the spread over many runs, from the XML output

    const auto peers = conf.probes();
    ASSERT_EQ(peers.size(), 1u);
    EXPECT_TRUE(peers[0].media);
    EXPECT_TRUE(peers[0].connected);
    EXPECT_GT(peers[0].totals.probes, 0u);
    EXPECT_EQ(peers[0].totals.ignored, 0u);
    Ziz_DiagTptTestStop();
    EXPECT_EQ(Ziz_DiagTptTestIsRunning(), 0);
    EXPECT_TRUE(waitFor([&] { return conf.probes().empty(); }, 10000));

    // The probes on the wire, found by Python in the datagrams (one to a datagram):
    // eight little-endian words, sent at our milliseconds, with a rate.
    ASSERT_TRUE(wexo::test::markCaptured(pcap, sentinel, "end")) << capture.log();
    capture.stop();
    const uint32_t ticksTo = Common::getCurTicks();
    std::vector<wexo::tools::UdpDatagram> datagrams;
    std::string error;
    ASSERT_TRUE(wexo::tools::readPcap(pcap, datagrams, error)) << error;
    std::string hex;
    for (const auto &d : datagrams)
        if (d.dstPort != sentinel)
            hex += wexo::test::toHex(std::string(d.data.begin(), d.data.end())) + "\n";
    ASSERT_TRUE(writeFile(dir_.file("payloads.txt"), hex));
    // The peer's answers carry our number and time at their words 2 and 3: what follows those
    // is not read as a probe of ours.
    const auto found = wexo::test::runPython(R"PY(
import struct, sys
lo, hi = int(sys.argv[2]), int(sys.argv[3])
ours = lambda t: lo <= t <= hi
for line in open(sys.argv[1]):
    b = bytes.fromhex(line.strip())
    answer = set()
    for o in range(0, len(b) - 31):
        w = struct.unpack('<8I', b[o:o + 32])
        # An answer: sent at once after its probe came, both on the peer's clock.
        if ours(w[3]) and not ours(w[1]) and 0 <= w[1] - w[4] < 1000 and w[4] > 1000000 and w[2] < 1000000:
            answer.add(o + 8)
        elif o not in answer and ours(w[1]) and 0 < w[5] <= 20000 and w[6] <= 100:
            print(w[0], w[1])
)PY",
                                             {dir_.file("payloads.txt"), std::to_string(ticksFrom),
                                              std::to_string(ticksTo)});
    ASSERT_EQ(found.exitCode, 0) << found.out;
    std::set<uint32_t> numbers;
    std::istringstream in(found.out);
    for (uint32_t seq, at; in >> seq >> at;)
        numbers.insert(seq);
    // We number every probe sent from 0, and the peer took some: at least as many went out.
    ASSERT_GT(peers[0].totals.probes, 0u);
    for (uint32_t n = 0; n < peers[0].totals.probes; ++n)
        if (!numbers.count(n)) {
            ADD_FAILURE() << "probe " << n << " not on the wire; " << numbers.size() << " numbers seen, "
                          << datagrams.size() << " datagrams";
            break;
        }
}

// The probe-length rule against a Python model fed the same rate callbacks: ticks of 10 ms, a
// report after more than 1000 ms, the rate changed at given ticks.
const char *const kModel = R"PY(
import sys
changes = dict((int(a), int(b)) for a, b in (x.split(":") for x in sys.argv[1].split(",")))
kbps = probe = measured = sent = last = 0
out = []
now = 5000
for tick in range(3000):
    now += 10
    kbps = changes.get(tick, kbps)
    report = (now > 1000) if last == 0 else (now - last > 1000)
    n = 0
    if kbps:
        n = probe if measured else kbps * 125 // 100
        n = 0 if n <= 32 else min(n, 20000)
    sent += n
    if not report:
        continue
    elapsed = 10 if last == 0 else now - last
    measured = sent * 8 // elapsed
    used = probe
    if measured + probe // 16 < kbps: probe += (kbps - measured) // 2
    elif measured > kbps: probe //= 2
    else: probe -= probe // 16
    last, sent = now, 0
    out.append("%d %d %d %d" % (used, measured, kbps, probe))
print("\n".join(out))
)PY";

TEST(DiagTpt, ProbeLengthRuleMatchesModel)
{
    const std::string changes = "0:0,150:800,900:300,1500:20000,2200:0,2400:64";
    std::map<int, uint32_t> at;
    std::istringstream in(changes);
    for (std::string c; std::getline(in, c, ',');)
        at[std::stoi(c.substr(0, c.find(':')))] = static_cast<uint32_t>(std::stoul(c.substr(c.find(':') + 1)));
    ST_ZIZ_DIAG_TEST_STS s{};
    uint32_t now = 5000;
    std::string got;
    uint32_t sentTotal = 0;
    for (int tick = 0; tick < 3000; ++tick) {
        now += 10;
        if (at.count(tick))
            s.iSendKbps = at[tick];
        const bool report = s.iLastReportTime == 0 ? now > 1000 : now - s.iLastReportTime > 1000;
        const uint32_t n = Ziz_DiagTptProbeLen(&s);
        EXPECT_TRUE(n == 0 || (n > 32 && n <= 20000)) << n;
        s.iBytesSent += n;
        sentTotal += n;
        if (!report)
            continue;
        const uint32_t used = s.iProbeLen;
        Ziz_DiagTptAdapt(&s, now);
        got += std::to_string(used) + " " + std::to_string(s.iMeasuredKbps) + " " + std::to_string(s.iSendKbps) +
               " " + std::to_string(s.iProbeLen) + "\n";
    }
    EXPECT_GT(sentTotal, 0u);
    EXPECT_EQ(wexo::test::runPython(kModel, {changes}).out, got);
}

// The lengths at the edges, the first report's 10 ms, a wrap of the counter, the statistics
// text, the probe's words read back by Python's struct, and the round-trip average.
TEST(DiagTpt, Arithmetic)
{
    ST_ZIZ_DIAG_TEST_STS s{};
    EXPECT_EQ(Ziz_DiagTptProbeLen(&s), 0u); // SendKbps 0: nothing
    s.iSendKbps = 25;                        // 31 bytes: too short
    EXPECT_EQ(Ziz_DiagTptProbeLen(&s), 0u);
    s.iSendKbps = 26;
    EXPECT_EQ(Ziz_DiagTptProbeLen(&s), 0u); // 32 bytes: still nothing
    s.iSendKbps = 27;
    EXPECT_EQ(Ziz_DiagTptProbeLen(&s), 33u);
    s.iSendKbps = 16000;
    EXPECT_EQ(Ziz_DiagTptProbeLen(&s), 20000u);
    s.iMeasuredKbps = 1;
    s.iProbeLen = 50000;
    EXPECT_EQ(Ziz_DiagTptProbeLen(&s), 20000u);

    ST_ZIZ_DIAG_TEST_STS f{};
    f.iBytesSent = 500;
    Ziz_DiagTptAdapt(&f, 77);
    EXPECT_EQ(f.iMeasuredKbps, 400u); // 500 bytes in 10 ms
    EXPECT_EQ(f.iLastReportTime, 77u);
    f.iLastReportTime = 0xFFFFFF00u;
    f.iBytesSent = 1260;
    Ziz_DiagTptAdapt(&f, 0x000002F0u); // 1008 ms across the wrap
    EXPECT_EQ(f.iMeasuredKbps, 10u);

    ST_ZIZ_DIAG_TEST_STS p{};
    p.iSendDelay = 9;
    Ziz_DiagTptParseSts(&p, "Send kbps : 300\r\nSend delay(ms) : 37\r\nSend loss(%)   : 4\r\n");
    EXPECT_EQ(p.iSendDelay, 37u);
    EXPECT_EQ(p.iSendLostRatio, 4u);
    Ziz_DiagTptParseSts(&p, "Send delay(ms) : x\r\nSend loss(%) : 8\r\n");
    EXPECT_EQ(p.iSendDelay, 37u);
    EXPECT_EQ(p.iSendLostRatio, 4u);
    // The media session's own text: the real-media block's values; -1 (nothing measured) leaves them.
    const char *sts = "Server1: a\r\n\r\n[CHL0] udp\r\nSend delay/loss: -1/-1\r\n\r\nReal media:\r\n"
                      "    Send want(kbps): 800\r\n    Send delay(ms) : 21\r\n    Send loss(%)   : 3\r\n";
    Ziz_DiagTptParseSts(&p, sts);
    EXPECT_EQ(p.iSendDelay, 21u);
    EXPECT_EQ(p.iSendLostRatio, 3u);
    Ziz_DiagTptParseSts(&p, "Real media:\r\n    Send delay(ms) : -1\r\n    Send loss(%)   : -1\r\n");
    EXPECT_EQ(p.iSendDelay, 21u);
    EXPECT_EQ(p.iSendLostRatio, 3u);

    ST_ZIZ_DIAG_TEST_STS w{};
    w.iNextSeq = 7;
    w.iPeerSeq = 3;
    w.iPeerSendTime = 0xA0B0C0D0u;
    w.iPeerRecvTime = 42;
    w.iSendKbps = 640;
    w.iSendLostRatio = 2;
    w.iSendDelay = 15;
    uint8_t buf[40];
    memset(buf, 0xEE, sizeof buf);
    Ziz_DiagTptFillProbe(&w, 123456, buf, 40);
    EXPECT_EQ(w.iNextSeq, 8u);
    auto py = wexo::test::runPython("import struct,sys\nb=bytes.fromhex(sys.argv[1])\n"
                                    "print(struct.unpack('<8I', b[:32]), b[32:] == bytes(8))",
                                    {wexo::test::toHex(std::string(reinterpret_cast<char *>(buf), sizeof buf))});
    EXPECT_EQ(py.out, "(7, 123456, 3, 2695938256, 42, 640, 2, 15) True\n");

    // The peer answers 40 ms later each way (its own clock far off): the average reaches 40.
    ST_ZIZ_DIAG_TEST_STS r{};
    const uint32_t peerOffset = 0x7FFF0000u;
    uint32_t now = 0xFFFFF000u; // the local counter wraps on the way
    for (int i = 0; i < 200; ++i) {
        const uint32_t sent = now;                          // our probe leaves
        const uint32_t peerRecv = sent + 20 + peerOffset;   // reaches the peer
        const uint32_t peerSend = peerRecv + 5;             // the peer's own probe, 5 ms later
        now = sent + 45;                                    // and reaches us
        const uint32_t words[8] = {static_cast<uint32_t>(i), peerSend, 0, sent, peerRecv, 1, 2, 3};
        Ziz_DiagTptTestUpdate(&r, now, words);
        now += 1000;
    }
    EXPECT_EQ(r.iRtt, 40u);
    EXPECT_EQ(r.iRecvKbps, 1u);
    EXPECT_EQ(r.iRecvDelay, 3u);
    const uint32_t none[8] = {1, 0, 0, 5, 6, 0, 0, 0};
    EXPECT_EQ(Ziz_DiagTptRttSample(100, none), 0u);
}

} // namespace ziz_diag
