// Packets made by GStreamer's payloaders (through its Python bindings, into
// an RFC 4571 stream file) fed to our receiving modules.
#include "tests/modules/rtp_rtcp/rtp_module_test_util.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

using namespace ruvedor;
using namespace rtptest;

namespace {

using Strings = std::vector<std::string>;

// Checks the receiving module against packets made by a different RTP implementation. Each test
// has a GStreamer pipeline write length-prefixed packets to a temporary folder, cuts the file into
// datagrams with unframe and feeds them in file order to a ModuleOnClock. The recorded events or
// payloads must then match what the pipeline was told to produce. The files are read after runGst
// returns, when the pipeline has been stopped. A file that cannot be opened reads as empty, which
// the size checks then show.
Bytes readAll(const std::string& path)
{
    std::ifstream f(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

// The datagrams of an RFC 4571 stream (16-bit length before each).
std::vector<Bytes> unframe(const Bytes& s)
{
    std::vector<Bytes> out;
    for (size_t pos = 0; pos + 2 <= s.size();) {
        // The length is big-endian and does not count itself: bytes 01 02 announce 258 bytes.
        const size_t n = (static_cast<size_t>(s[pos]) << 8) | s[pos + 1];
        pos += 2;
        // pos is at most s.size() here, so the subtraction cannot wrap. A datagram cut short at
        // the end of the file is dropped.
        if (n > s.size() - pos)
            break;
        out.emplace_back(s.begin() + pos, s.begin() + pos + n);
        pos += n;
    }
    return out;
}

// Runs a GStreamer Python program; argv[1] is the output folder.
void runGst(const std::string& program, const std::string& dir)
{
    // run() plays a pipeline until end of stream, an error or ten seconds without either; the last
    // two exit with a failure. A live source does not end by itself, so when a during callback is
    // given, end of stream is sent after it.
    const std::string prelude = R"(
import sys, time, gi
gi.require_version('Gst', '1.0')
from gi.repository import Gst
Gst.init(None)
out = sys.argv[1]
def run(pipeline, during=None):
    p = Gst.parse_launch(pipeline)
    p.set_state(Gst.State.PLAYING)
    if during:
        during(p)
        p.send_event(Gst.Event.new_eos())
    msg = p.get_bus().timed_pop_filtered(10 * Gst.SECOND, Gst.MessageType.EOS | Gst.MessageType.ERROR)
    p.set_state(Gst.State.NULL)
    if msg is None or msg.type == Gst.MessageType.ERROR:
        sys.exit('pipeline failed: %s' % (msg.parse_error() if msg else 'timeout'))
)";
    const auto r = debianPython(prelude + program, {dir}, "");
    // A failed ASSERT leaves only this helper, not the test that called it.
    ASSERT_EQ(r.exitCode, 0) << r.out;
}

TEST(RtpReceiverInterop, GStreamerTelephoneEventsArriveInOrder)
{
    wexo::test::TempDir dir;
    runGst(R"(
def events(p):
    # Upstream events enter at the source's pad.
    src = p.get_by_name('dtmf').get_static_pad('src')
    time.sleep(0.1)
    for number in (5, 7, 11):
        src.send_event(Gst.Event.new_custom(Gst.EventType.CUSTOM_UPSTREAM,
            Gst.Structure.new_from_string('dtmf-event, type=(int)1, number=(int)%d, volume=(int)20, start=(boolean)true' % number)))
        time.sleep(0.15)
        src.send_event(Gst.Event.new_custom(Gst.EventType.CUSTOM_UPSTREAM,
            Gst.Structure.new_from_string('dtmf-event, type=(int)1, start=(boolean)false')))
        time.sleep(0.1)
    # The source paces its packets on the clock: let the last end packets out.
    time.sleep(1.0)
run('rtpdtmfsrc name=dtmf pt=101 ! application/x-rtp,clock-rate=8000 ! rtpstreampay ! '
    'filesink location=%s/dtmf.rtp' % out, events)
)",
           dir.path());
    const std::vector<Bytes> packets = unframe(readAll(dir.file("dtmf.rtp")));
    // Three events give six lines below, so more than six packets means that some of them are
    // repeats which must add no line.
    ASSERT_GT(packets.size(), 6u);

    ModuleOnClock m(true);
    ASSERT_EQ(m.module.RegisterReceivePayload(audioCodec("telephone-event", 101, 8000)), 0);
    m.module.SetTelephoneEventStatus(true, false);
    for (const Bytes& p : packets) {
        EXPECT_EQ(m.in(p), 0);
        // Fake time moves 50 ms a packet, whatever the pipeline's real pacing was.
        m.advance(50);
    }
    EXPECT_EQ(m.rec.only("event"), (Strings{"event 5", "event 5 end", "event 7", "event 7 end", "event 11",
                                            "event 11 end"}));
}

TEST(RtpReceiverInterop, GStreamerStereoL16IsSplitSampleExact)
{
    wexo::test::TempDir dir;
    // The tee sends the same samples to raw.pcm and to the payloader, so the raw file is the
    // reference. 320 samples at 16000 Hz last 20 ms, the same as the packet time set in
    // nanoseconds.
    runGst(R"(
run('audiotestsrc num-buffers=20 samplesperbuffer=320 wave=white-noise ! '
    'audio/x-raw,format=S16BE,channels=2,rate=16000,layout=interleaved ! tee name=t '
    't. ! queue ! filesink location=%s/raw.pcm '
    't. ! queue ! rtpL16pay pt=96 min-ptime=20000000 max-ptime=20000000 ! rtpstreampay ! '
    'filesink location=%s/l16.rtp' % (out, out))
)",
           dir.path());
    const Bytes raw = readAll(dir.file("raw.pcm"));
    // 20 buffers of 320 frames, each frame two channels of two bytes: 25600 bytes.
    ASSERT_EQ(raw.size(), 20u * 320 * 4);
    ModuleOnClock m(true);
    ASSERT_EQ(m.module.RegisterReceivePayload(audioCodec("L16", 96, 16000, 2)), 0);
    for (const Bytes& p : unframe(readAll(dir.file("l16.rtp")))) {
        EXPECT_EQ(m.in(p), 0);
        m.advance(20);
    }
    Bytes left, right;
    for (const auto& d : m.rec.data) {
        // Channel 1 is the left one. Deliveries are joined in the order they came, so a lost or
        // swapped packet breaks the comparison.
        Bytes& to = d.header.type.Audio.channel == 1 ? left : right;
        to.insert(to.end(), d.payload.begin(), d.payload.end());
    }
    Bytes wantLeft, wantRight;
    // Each 4-byte frame holds the left sample and then the right: bytes 0 and 1 go left, 2 and 3
    // go right.
    for (size_t i = 0; i + 4 <= raw.size(); i += 4) {
        wantLeft.insert(wantLeft.end(), raw.begin() + i, raw.begin() + i + 2);
        wantRight.insert(wantRight.end(), raw.begin() + i + 2, raw.begin() + i + 4);
    }
    // The size check prints both numbers when audio is missing, while the comparisons below only
    // report true or false.
    EXPECT_EQ(left.size(), wantLeft.size());
    EXPECT_TRUE(left == wantLeft);
    EXPECT_TRUE(right == wantRight);
}

} // namespace
