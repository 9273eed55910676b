// The channel openings of the stream manager against golden call logs that a
// Python script writes from the opening orders (stream_manager_golden.py):
// voice channels over SRTP modes, DTMF payloads and jitter settings, camera
// channels local and remote with the quantiser range, an AV1 primary codec
// and the encoder implementation, screen channels in both screen modes, and
// merged video channels over the delivery presets; a failing step closes.
#include <cstdio>
#include <map>
#include <sstream>

#include "tests/client/media/stream_manager_fixture.h"
#include "tests/support/test_support.h"

namespace stream_manager_test {
namespace {

using wexo::test::readFile;
using wexo::test::TempDir;
using wexo::test::writeFile;

// Turns a table of channel openings into two call logs and compares them. Each case sets up the
// double, a profile and the static settings, opens one channel and keeps the engine calls it made.
// The same inputs go out as a line of JSON, from which the Python script works out the calls it
// expects. The two sides are joined by case name, so names must be unique. A setting that
// influences an opening has to be in that JSON, or the script cannot account for it.
std::string num(double v)
{
    char b[40];
    // Nine significant digits tell any two floats apart, and %g drops trailing zeros, so 30.0 is
    // written as 30.
    std::snprintf(b, sizeof(b), "%.9g", v);
    return b;
}

std::string q(const std::string &s)
{
    // Nothing is escaped, so a string passed here must not contain quotes or backslashes.
    return "\"" + s + "\"";
}

std::string opts(const plon::tagPLON_SVC_OPTS &o)
{
    std::string s = "{\"t\":" + std::to_string(o.temporalLayers) + ",\"s\":" + std::to_string(o.spatialLayers) +
                    ",\"total\":" + std::to_string(o.totalBitrate) + ",\"layers\":[";
    // Writes every layer slot, not just the spatialLayers in use, so the list has the same length
    // in each case.
    for (int i = 0; i < PLON_SVC_MAX_SLAYER_NUM; ++i)
        s += std::string(i ? "," : "") + "[" + std::to_string(o.layers[i].width) + "," +
             std::to_string(o.layers[i].height) + "," + num(o.layers[i].frameRate) + "," +
             std::to_string(o.layers[i].bitrate) + "]";
    return s + "]}";
}

std::string element(const plon::VideoProfileElement &e)
{
    // The codec strings go through q and the other values stay bare numbers. The keys are short
    // forms such as cdc and pcdc, which the profile texts below use too.
    return "{\"cdc\":" + q(e.codec) + ",\"pt\":" + std::to_string(e.payload) + ",\"fec\":" + std::to_string(e.fec) +
           ",\"fpt\":" + std::to_string(e.fecPayload) + ",\"rpt\":" + std::to_string(e.redPayload) +
           ",\"srtp\":" + std::to_string(e.srtp) + ",\"keyp\":" + std::to_string(e.keyPeriod) +
           ",\"screenMode\":" + std::to_string(e.screenMode) + ",\"pcdc\":" + q(e.primaryCodec) +
           ",\"ppt\":" + std::to_string(e.primaryPayload) + "}";
}

// One opening and all that shapes it. The defaults describe a remote channel over an untouched
// profile with no forced failure, so a case sets just what it is about.
struct Case {
    std::string name;
    // A value other than the first three is opened as merged.
    std::string kind;       // voice, video, screen, merged
    std::string profile;    // server profile text applied first ("" none)
    std::string keys;       // SRTP key texts
    // Engine call name to the result the double must return for it.
    std::map<std::string, int> fail;
    bool local = false;
    int jitterDelay = 0, jitterMax = 0;
    std::string impl, speed;
    // x264 makes the double support that implementation; primaryEnc is the first support flag for
    // the profile's primary codec, whose second flag is always true.
    bool x264 = false, primaryEnc = false;
    int sendMode = 0;
    int mode = 2, scs = 1;
    // Another value makes the double report this name for H264-SVC, which is how the AV1 case
    // comes about.
    std::string mergedName = "H264-SVC";
    bool screenMode0 = false;
};

class StreamManagerGolden : public StreamManagerTest {
protected:
    // Runs one case on a fresh manager; returns its JSON line and its calls.
    std::pair<std::string, std::vector<std::string>> run(const Case &c)
    {
        // The double and the static settings are shared by all cases, so both are emptied first; a
        // failure forced for one case would otherwise reach the next.
        dbl().reset();
        resetStatics();
        // A profile of its own instead of the fixture's, so the texts of earlier cases do not pile
        // up.
        plon::MediaProfile p;
        if (!c.profile.empty())
            applyProfile(p, c.profile);
        if (!c.keys.empty())
            applyKeys(p, c.keys);
        if (c.screenMode0) {
            plon::VideoProfileElement s;
            // Reads the whole element, changes one field and writes it back, so the other screen
            // settings from the profile text survive.
            p.getVideoProfile(plon::kScreenProfile, s);
            s.screenMode = 0;
            p.setVideoProfile(plon::kScreenProfile, s);
        }
        StreamManager::_iDelay = c.jitterDelay;
        StreamManager::_iMaxSize = c.jitterMax;
        // The limit of 32 leaves room for 31 characters and the terminating zero.
        std::snprintf(StreamManager::_videoCodecImpl, 32, "%s", c.impl.c_str());
        std::snprintf(StreamManager::_videoCodecSpeed, 32, "%s", c.speed.c_str());
        if (c.x264)
            dbl().setSupported("H264-SVC/x264", true, true);
        plon::VideoProfileElement ve;
        // Has to follow applyProfile, since the name of the primary codec comes from the profile
        // text. For the AV1 cases this yields "AV1" with the support flag the case asks for.
        p.getVideoProfile(plon::kVideoProfile, ve);
        if (!ve.primaryCodec.empty())
            dbl().setSupported(ve.primaryCodec, c.primaryEnc, true);
        if (c.mergedName != "H264-SVC")
            dbl().setVideoCodecName("H264-SVC", c.mergedName);
        dbl().install();
        std::vector<std::string> calls;
        {
            StreamManager m;
            m.init(&p, &user_, &levelCookie_, levelCb, nullptr, nullptr);
            // Empties the log of what init did, so the calls taken below belong to the opening
            // alone.
            dbl().take();
            // Failures are armed after init, so it is the opening that meets them.
            for (auto &f : c.fail)
                dbl().setResult(f.first, f.second);
            if (c.kind == "voice")
                m.getAudioChannel("bob", c.local, sendCb);
            else if (c.kind == "video")
                m.getVideoChannel(c.local ? "me" : "bob", c.local, sendCb, c.sendMode, false);
            else if (c.kind == "screen")
                m.getScreenChannel(c.local ? "me" : "bob", c.local, sendCb);
            else
                m.getMergedVideoChannel(c.sendMode, c.mode, c.scs, "user", false, 0, mergedSendCb);
            // Taken inside the block, before m is destroyed, so the calls made by its end stay out
            // of the result.
            calls = dbl().take();
        }
        // Drop what the manager's end and the table reset add.
        dbl().reset();
        StreamManager::term();
        dbl().take();

        plon::AudioProfileElement a;
        // Settings are read back from the profile instead of copied from the case, so a case with
        // an empty profile text still gives the script the defaults in force.
        p.getAudioProfile(a);
        plon::VideoProfileElement se;
        p.getVideoProfile(plon::kScreenProfile, se);
        float ratio = 0;
        bool adaptive = p.getVideoAspect(ratio);
        std::string fail = "{";
        // The string starts as "{", so a size above 1 means an entry is already there and a comma
        // is needed.
        for (auto &f : c.fail)
            fail += std::string(fail.size() > 1 ? "," : "") + q(f.first) + ":" + std::to_string(f.second);
        fail += "}";
        auto deliver = [](const plon::DeliverLayerProfile *d) {
            return "[" + std::to_string(d->width) + "," + std::to_string(d->height) + "," + num(d->refFrameRate) +
                   "," + std::to_string(d->bitrate) + "," + std::to_string(d->frameRate) + "," +
                   (d->portrait ? "true" : "false") + "]";
        };
        // One JSON object on one line, as the script reads a case per line. The SRTP key is
        // represented by its length. The send mode appears twice, once at the top level and once
        // under merged, next to that opening's other arguments. Names and values here form the
        // contract with the script, so a change needs its counterpart there.
        std::string line =
            "{\"name\":" + q(c.name) + ",\"kind\":" + q(c.kind) + ",\"local\":" + (c.local ? "true" : "false") +
            ",\"actor\":" + q(c.local ? "me" : "bob") + ",\"fail\":" + fail +
            ",\"audio\":{\"cdc\":" + q(a.codec) + ",\"pt\":" + std::to_string(a.payload) +
            ",\"rpt\":" + std::to_string(a.redPayload) + ",\"srtp\":" + std::to_string(a.srtp) +
            ",\"pkttime\":" + std::to_string(a.packetTime) + ",\"cdckbr\":" + std::to_string(a.codecKbps) +
            ",\"dpt\":" + std::to_string(a.dtmfPayload) + ",\"keylen\":" + std::to_string(a.srtpKey.size()) +
            "},\"jitterDelay\":" + std::to_string(c.jitterDelay) + ",\"jitterMax\":" + std::to_string(c.jitterMax) +
            ",\"video\":" + element(ve) + ",\"screen\":" + element(se) + ",\"opts\":" +
            opts(*p.getSVCLayersProfile()) + ",\"screenOpts\":" + opts(*p.getScreenSVCLayersProfile()) +
            ",\"mtu\":" + std::to_string(p.mtu()) + ",\"nackHigh\":" + std::to_string(p.getNackHighRttThreshold()) +
            ",\"tors\":" + std::to_string(p.getVideoPreferTemporal()) + ",\"aspect\":[" +
            (adaptive ? "true" : "false") + "," + num(ratio) + "],\"impl\":" + q(c.impl) + ",\"speed\":" +
            q(c.speed) + ",\"x264Enc\":" + (c.x264 ? "true" : "false") + ",\"pEnc\":" +
            (c.primaryEnc ? "true" : "false") + ",\"probe\":0,\"ratios\":{\"2\":" +
            num(p.getCodecRatio(plon::kCodecAv1, false, 0)) + ",\"3\":" +
            num(p.getCodecRatio(plon::kCodecX264, false, 0)) + ",\"4\":" +
            num(p.getCodecRatio(plon::kCodecH265, false, 0)) + "},\"sendMode\":" + std::to_string(c.sendMode) +
            ",\"merged\":{\"sendMode\":" + std::to_string(c.sendMode) + ",\"mode\":" + std::to_string(c.mode) +
            ",\"scs\":" + std::to_string(c.scs) + ",\"user\":\"user\",\"codecName\":" + q(c.mergedName) +
            ",\"deliver\":[" + deliver(p.getDeliverLayersProfile(false)) + "," +
            deliver(p.getDeliverLayersProfile(true)) + "]}}";
        return {line, calls};
    }
};

// Ten digits and the letters a to t make 30 characters, the size of an SRTP master key of 16 bytes
// with its 14-byte salt.
const std::string kKey30 = "0123456789abcdefghijklmnopqrst";

std::vector<Case> cases()
{
    std::vector<Case> v;
    // Voice: direction x SRTP mode x DTMF payload x jitter maximum.
    for (bool local : {true, false})
        for (int srtp : {0, 1, 2})
            for (int dpt : {-1, 0, 101})
                for (int max : {0, 5}) {
                    // This leaves 9 local cases (3 SRTP modes x 3 DTMF payloads) and 18 receiving
                    // ones (the same x 2 maxima), 27 in all.
                    if (local && max != 0)
                        continue; // the jitter buffer is the receive side's
                    Case c;
                    c.kind = "voice";
                    c.local = local;
                    c.name = std::string(local ? "voice local" : "voice receive") + " srtp " +
                             std::to_string(srtp) + " dpt " + std::to_string(dpt) + " max " + std::to_string(max);
                    c.profile = "{\"aud\":{\"srtp\":" + std::to_string(srtp) + ",\"dpt\":" + std::to_string(dpt) +
                                ",\"cdc\":\"G722\",\"pkttime\":20,\"cdckbr\":64}}";
                    // Keys come with SRTP modes 1 and 2; mode 0 runs without any.
                    if (srtp)
                        c.keys = "{\"aud\":\"" + kKey30 + "\"}";
                    // A maximum of 5 is paired with a delay of 2; otherwise both stay at 0, the
                    // value the reset gives them.
                    c.jitterDelay = max ? 2 : 0;
                    c.jitterMax = max;
                    v.push_back(c);
                }
    Case lvl;
    lvl.kind = "voice";
    lvl.name = "voice level indication fails";
    // The direction is left at its default, so this and the next two cases open a receiving
    // channel.
    lvl.fail = {{"Mvc_IndicateAudioLevel", -24001}};
    v.push_back(lvl);
    Case step;
    step.kind = "voice";
    step.name = "voice failing payload closes";
    step.fail = {{"Mvc_SetSendPayload", -24113}};
    v.push_back(step);
    Case shortKey;
    shortKey.kind = "voice";
    shortKey.name = "voice short srtp key refused";
    shortKey.profile = "{\"aud\":{\"srtp\":1}}";
    // Cutting the key to 29 characters makes it one short. The word "refused" in the name matters
    // too, as the comparison below looks for it.
    shortKey.keys = "{\"aud\":\"" + kKey30.substr(0, 29) + "\"}";
    v.push_back(shortKey);

    // Video: local and remote, the quantiser range, an AV1 primary codec, the implementation.
    for (bool local : {true, false})
        for (const char *tors : {"2", "1"}) {
            // tors is pasted into the JSON without quotes, so the profile sees a number although
            // the loop holds strings.
            Case c;
            c.kind = "video";
            c.local = local;
            c.name = std::string(local ? "video local" : "video remote") + " tors " + tors;
            c.profile = std::string("{\"vid\":{\"cdc\":\"H264-SVC\",\"tors\":") + tors + ",\"keyp\":3000}}";
            v.push_back(c);
        }
    for (bool enc : {true, false}) {
        Case c;
        c.kind = "video";
        c.local = true;
        // Both cases have the same profile text; the difference lies in what the double says it
        // supports.
        c.primaryEnc = enc;
        c.name = std::string("video AV1 primary ") + (enc ? "supported" : "unsupported");
        c.profile = "{\"vid\":{\"cdc\":\"H264-SVC\",\"pcdc\":\"AV1\",\"ppt\":98}}";
        v.push_back(c);
    }
    Case impl;
    impl.kind = "video";
    impl.local = true;
    // Implementation and speed are not part of the profile: run copies them into the manager's
    // static buffers.
    impl.impl = "OpenH264";
    impl.speed = "fast";
    impl.name = "video implementation OpenH264";
    impl.profile = "{\"vid\":{\"cdc\":\"H264-SVC\"}}";
    v.push_back(impl);
    Case x264;
    x264.kind = "video";
    // Opened for the remote side, with the double reporting the x264 implementation as supported.
    x264.local = false;
    x264.x264 = true;
    x264.name = "video x264 probed";
    x264.profile = "{\"vid\":{\"cdc\":\"H264-SVC\"}}";
    v.push_back(x264);
    Case vsrtp;
    vsrtp.kind = "video";
    vsrtp.local = true;
    vsrtp.name = "video srtp mtu";
    vsrtp.profile = "{\"vid\":{\"cdc\":\"H264-SVC\",\"srtp\":2}}";
    // The camera key goes under "vid", where the voice cases use "aud".
    vsrtp.keys = "{\"vid\":\"" + kKey30 + "\"}";
    v.push_back(vsrtp);
    Case vfail;
    vfail.kind = "video";
    vfail.local = true;
    vfail.name = "video failing extension closes";
    vfail.profile = "{\"vid\":{\"cdc\":\"H264-SVC\"}}";
    // Forces the failure at the extension step, so the golden list has to hold the earlier steps
    // and the closing.
    vfail.fail = {{"Mvd_RtpSetExt", -22001}};
    v.push_back(vfail);

    // Screen: both screen modes, both directions.
    for (bool mode0 : {false, true})
        for (bool local : {true, false}) {
            Case c;
            c.kind = "screen";
            c.local = local;
            // Carried by a flag, which makes run edit the profile after the text has been applied.
            c.screenMode0 = mode0;
            c.name = std::string("screen mode ") + (mode0 ? "0 " : "1 ") + (local ? "local" : "remote");
            c.profile = "{\"scr\":{\"cdc\":\"H264-SVC\",\"keyp\":5000}}";
            v.push_back(c);
        }
    Case sfail;
    sfail.kind = "screen";
    sfail.local = true;
    sfail.name = "screen failing start closes";
    sfail.profile = "{\"scr\":{\"cdc\":\"H264-SVC\"}}";
    // Fails at the start call, so the steps that configure the channel come before the failure.
    sfail.fail = {{"Mvd_ProcStart", -22102}};
    v.push_back(sfail);

    // Merged: the custom preset for send modes 5 and 6, the selected one otherwise; AV1.
    for (int mode : {5, 6, 0, 3}) {
        Case c;
        c.kind = "merged";
        // The loop's mode is the send mode. The field called mode is another argument of the
        // merged opening and keeps its default of 2.
        c.sendMode = mode;
        c.name = "merged send mode " + std::to_string(mode);
        v.push_back(c);
    }
    Case av1;
    av1.kind = "merged";
    // No profile text is involved: the double answers with AV1 when asked for the codec's name.
    av1.mergedName = "AV1";
    av1.name = "merged AV1";
    v.push_back(av1);
    Case mfail;
    mfail.kind = "merged";
    mfail.name = "merged failing codec closes";
    mfail.fail = {{"Mvd_SetCdc", -22001}};
    v.push_back(mfail);
    return v;
}

TEST_F(StreamManagerGolden, OpeningsEqualTheStepLists)
{
    TempDir dir;
    std::string json;
    std::map<std::string, std::vector<std::string>> ours;
    std::vector<std::string> order;
    for (const Case &c : cases()) {
        auto [line, calls] = run(c);
        json += line + "\n";
        // A repeated name would overwrite its entry here while order still grows, and the size
        // check below would then fail.
        ours[c.name] = calls;
        order.push_back(c.name);
    }
    writeFile(dir.file("cases.jsonl"), json);
    const auto r = wexo::test::runOracle(
        "/usr/bin/python3 " +
        wexo::test::shellQuote(wexo::test::sourceDir() + "/tests/client/media/stream_manager_golden.py") + " " +
        wexo::test::shellQuote(dir.file("cases.jsonl")) + " " + wexo::test::shellQuote(dir.file("golden.txt")));
    // Without a clean exit there is no golden file to rely on, so the test stops and shows the
    // script's output.
    ASSERT_EQ(r.exitCode, 0) << r.out;
    std::map<std::string, std::vector<std::string>> golden;
    std::istringstream in(readFile(dir.file("golden.txt")));
    std::string line, current;
    while (std::getline(in, line)) {
        // A line "== name" opens a case, and the lines up to the next such heading are its
        // expected calls.
        if (line.rfind("== ", 0) == 0) {
            current = line.substr(3);
            // Looking the name up creates its entry, so a case that expects no calls still counts
            // in the size check.
            golden[current];
        } else
            golden[current].push_back(line);
    }
    ASSERT_EQ(golden.size(), order.size());
    for (const std::string &name : order) {
        const auto &g = golden[name];
        const auto &o = ours[name];
        // Flags an empty expectation for a case that did make calls. Names containing "refused"
        // are exempt here but still go through the line comparison below.
        EXPECT_FALSE(g.empty() && !o.empty() && name.find("refused") == std::string::npos) << name;
        // Runs to the end of the longer list, so a missing or extra call at the end shows up
        // against "(none)".
        for (size_t i = 0; i < std::max(g.size(), o.size()); ++i) {
            std::string want = i < g.size() ? g[i] : "(none)";
            std::string got = i < o.size() ? o[i] : "(none)";
            if (want != got) {
                ADD_FAILURE() << name << ": line " << i + 1 << "\n want " << want << "\n got  " << got;
                // One inserted or missing call shifts all that follow, so just the first
                // difference of a case is reported and the loop moves on to the next case.
                break;
            }
        }
    }
}

} // namespace
} // namespace stream_manager_test
