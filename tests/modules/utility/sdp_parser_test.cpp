// wexo:sanitize
#include "modules/utility/source/sdp/sdp_parser.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <dirent.h>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/test_support.h"

namespace {

// Feeds session descriptions to sdp_parse and its helper functions and checks the returned codes,
// the stderr messages and the filled record. Parsed keeps a text, the result code, the captured
// message and the record together, because the record's sdp_text slices point into that text and
// carry a length instead of a NUL. The corpus test turns a record into lines with fields and
// compares them with the output of a Python script run over the same files. The other tests use
// fixed inputs, mostly in tables, first for whole parses and then for the entry reader, the value
// splitter and the attribute accessors.
std::string str(const sdp_text& t) { return t.ptr ? std::string(t.ptr, t.len) : std::string(); }

// Parses its own copy of the text, which the record points into.
struct Parsed {
    // The members are initialised in declaration order before the body runs, so text is in place
    // and d is zeroed when sdp_parse gets them.
    explicit Parsed(std::string t) : text(std::move(t))
    {
        // The message goes to stderr, so it is captured to be compared. GoogleTest allows one
        // stderr capture at a time; GetCapturedStderr ends this one, so a second Parsed can be
        // built while the first is still alive.
        testing::internal::CaptureStderr();
        code = sdp_parse(&d, text.c_str(), nullptr);
        err = testing::internal::GetCapturedStderr();
    }
    // A copy would carry slices that point into the text of the other object. Declaring this also
    // removes the implicit move, which matters because a short string keeps its characters inside
    // the object itself.
    Parsed(const Parsed&) = delete;
    // Const, so nothing can reallocate or change the buffer while d points into it.
    const std::string text;
    int code = -1;
    std::string err;
    sdp_desc d{};
};

// Our record in the line form of tests/support/gst_sdp_fields.py.
std::string fields(const sdp_desc& d)
{
    std::ostringstream o;
    // A null net pointer means that there was no c= line at that level, and then nothing is
    // printed. The type and address are not tested on their own.
    auto conn = [&](const char* tag, const sdp_text& net, const sdp_text& type, const sdp_text& addr) {
        if (net.ptr)
            o << tag << str(net) << "|" << str(type) << "|" << str(addr) << "\n";
    };
    // The value is a slice, so str makes a NUL-terminated copy for strtoul. AS:128 prints as
    // "AS|128", and a value with no leading digits prints as 0.
    auto bw = [&](const char* tag, const sdp_bandwidth& b) {
        o << tag << str(b.type) << "|" << strtoul(str(b.value).c_str(), nullptr, 10) << "\n";
    };
    // Tests the pointer and not the length: a value that is present but empty still prints its
    // bare tag, while an absent one prints nothing.
    auto text = [&](const char* tag, const sdp_text& t) {
        if (t.ptr)
            o << tag << str(t) << "\n";
    };
    // The cast prints a number even if the field has a character-sized type. This line is always
    // written, so the result is never empty.
    o << "v=" << int(d.version) << "\n";
    if (d.origin_user.ptr)
        o << "o=" << str(d.origin_user) << "|" << d.origin_sess_id << "|" << d.origin_sess_version << "|"
          << str(d.origin_net_type) << "|" << str(d.origin_addr_type) << "|" << str(d.origin_addr) << "\n";
    text("s=", d.name);
    text("i=", d.info);
    text("u=", d.uri);
    for (int i = 0; i < d.email_count; ++i)
        text("e=", d.emails[i]);
    for (int i = 0; i < d.phone_count; ++i)
        text("p=", d.phones[i]);
    conn("c=", d.conn_net_type, d.conn_addr_type, d.conn_addr);
    // Session bandwidths sit at the start of d.bws, and the media sections use later parts of the
    // same array through bw_first. Attributes in d.attrs are laid out the same way.
    for (int i = 0; i < d.bw_count; ++i)
        bw("b=", d.bws[i]);
    text("k=", d.key);
    for (int i = 0; i < d.attr_count; ++i)
        text("a=", d.attrs[i]);
    for (int i = 0; i < d.media_count; ++i) {
        const sdp_media& m = d.media[i];
        // Splitting into words and joining them with one space makes the comparison ignore the
        // spacing of the format list: "0  8" prints as "0 8".
        std::istringstream words(str(m.formats));
        std::string w, formats;
        while (words >> w)
            formats += (formats.empty() ? "" : " ") + w;
        o << "m=" << str(m.media) << "|" << m.port << "|" << m.port_count << "|" << str(m.proto) << "|"
          << formats << "\n";
        text("mi=", m.info);
        conn("mc=", m.conn_net_type, m.conn_addr_type, m.conn_addr);
        // j counts within this section, so bw_first must be added to reach its entries in the
        // shared array. The attribute loop below does the same with attr_first.
        for (int j = 0; j < m.bw_count; ++j)
            bw("mb=", d.bws[m.bw_first + j]);
        text("mk=", m.key);
        for (int j = 0; j < m.attr_count; ++j)
            text("ma=", d.attrs[m.attr_first + j]);
    }
    return o.str();
}

std::string corpusDir() { return wexo::test::sourceDir() + "/tests/modules/utility/data/sdp"; }

} // namespace

// Every corpus file read field by field as GStreamer's SDP reader reads it.
TEST(SdpParser, CorpusAgreesWithGstSdp)
{
    // readdir gives no fixed order. The same vector builds the command and drives the comparison,
    // so output blocks and files pair up by position; do not reorder it in between.
    std::vector<std::string> files;
    DIR* dir = opendir(corpusDir().c_str());
    ASSERT_NE(dir, nullptr);
    while (dirent* e = readdir(dir)) {
        std::string n = e->d_name;
        // The length test skips entries too short to have a name before the extension, including
        // one called just ".sdp".
        if (n.size() > 4 && n.substr(n.size() - 4) == ".sdp")
            files.push_back(corpusDir() + "/" + n);
    }
    closedir(dir);
    // Without a minimum count, an empty or misplaced corpus directory would let the loop below
    // pass without comparing anything.
    ASSERT_GE(files.size(), 5u);
    std::string cmd = "/usr/bin/python3 " + wexo::test::shellQuote(wexo::test::sourceDir() +
                                                                   "/tests/support/gst_sdp_fields.py");
    for (const auto& f : files)
        cmd += " " + wexo::test::shellQuote(f);
    const auto oracle = wexo::test::runOracle(cmd);
    ASSERT_EQ(oracle.exitCode, 0);
    std::istringstream blocks(oracle.out);
    for (const auto& f : files) {
        std::string expected, line;
        // The script ends each file's block with a line "--". getline drops the line feed, so it
        // is put back. If the output ends early, expected stays short or empty and the comparison
        // fails.
        while (std::getline(blocks, line) && line != "--")
            expected += line + "\n";
        const std::string text = wexo::test::readFile(f);
        Parsed p(text);
        EXPECT_EQ(p.code, 0) << f << ": " << p.err;
        EXPECT_EQ(fields(p.d), expected) << f;
    }
}

// Each failure code with its message and line number, and what was kept.
TEST(SdpParser, FailureCodesTable)
{
    // Eight media lines with ports 1000 to 1007, which are accepted; one more after them gives
    // code 14.
    const std::string m8 = [] {
        std::string s;
        for (int i = 0; i < 8; ++i)
            s += "m=audio " + std::to_string(1000 + i) + " RTP/AVP 0\n";
        return s;
    }();
    // 128 attribute lines, x0 to x127, which are accepted; one more gives code 8 even when it
    // belongs to a media section.
    const std::string a128 = [] {
        std::string s;
        for (int i = 0; i < 128; ++i)
            s += "a=x" + std::to_string(i) + "\n";
        return s;
    }();
    // Payload types 0 to 32, which makes 33 entries on one line.
    std::string pts33 = "m=audio 9 RTP/AVP";
    for (int i = 0; i < 33; ++i)
        pts33 += " " + std::to_string(i);
    struct {
        const char* name;
        std::string text;
        int code;
        std::string message;
    } cases[] = {
        {"version", "v=1\r\ns=x\r\n", 1, "** Failed SDP_VERSION at line 1: v=1\n"},
        {"version 00", "v=00\n", 1, "** Failed SDP_VERSION at line 1: v=00\n"},
        {"connection", "v=0\ns=x\nc=IN IP4 1.2.3.4 extra\n", 2,
         "** Failed SDP_CONNECTION at line 3: c=IN IP4 1.2.3.4 extra\n"},
        {"media connection", "v=0\nm=audio 9 RTP/AVP 0\nc=IN IP4 a b\n", 2,
         "** Failed SDP_CONNECTION at line 3: c=IN IP4 a b\n"},
        {"origin", "v=0\no=- x 2 IN IP4 h\n", 3, "** Failed SDP_ORIGIN at line 2: o=- x 2 IN IP4 h\n"},
        {"bandwidth", "v=0\nb=AS:1:2\n", 5, "** Failed SDP_BW at line 2: b=AS:1:2\n"},
        {"ninth bandwidth", "v=0\nb=AS:1\nb=AS:2\nb=AS:3\nb=AS:4\nb=AS:5\nm=a 9 RTP/AVP 0\nb=X:1\nb=X:2\nb=X:3\nb=X:4\n",
         5, "** Failed SDP_BW at line 11: b=X:4\n"},
        {"third email", "v=0\ne=a\ne=b\ne=c\n", 6, "** Failed SDP_EMAIL at line 4: e=c\n"},
        {"third phone", "v=0\np=1\np=2\np=3\n", 7, "** Failed SDP_PHONE at line 4: p=3\n"},
        {"129th attribute", "v=0\n" + a128 + "m=video 5 RTP/AVP 96\na=last\n", 8,
         "** Failed SDP_ATTRIBUTE at line 131: a=last\n"},
        {"word payload", "v=0\nm=audio 9 RTP/AVP wb\n", 9, "** Failed SDP_MEDIA_PLTYPE at line 2: m=audio 9 RTP/AVP wb\n"},
        {"33 payload types", "v=0\n" + pts33 + "\n", 9, "** Failed SDP_MEDIA_PLTYPE at line 2: " + pts33 + "\n"},
        {"time", "v=0\nt=0 0 0\n", 10, "** Failed SDP_TIME at line 2: t=0 0 0\n"},
        {"fifth time", "v=0\nt=1 2\nt=3 4\nt=5 6\nt=7 8\nt=9 10\n", 10, "** Failed SDP_TIME at line 6: t=9 10\n"},
        {"fifth repeat", "v=0\nt=1 2\nr=1 1\nr=1 1\nt=3 4\nr=1 1\nr=1 1\nr=1 1\n", 11,
         "** Failed SDP_REPEAT at line 8: r=1 1\n"},
        {"seventh offset", "v=0\nt=1 2\nr=1 1 1 2 3 4 5 6 7\n", 12,
         "** Failed SDP_REPEA_OFFSET at line 3: r=1 1 1 2 3 4 5 6 7\n"},
        {"fifth zone", "v=0\nt=0 0\nz=1 1 2 2 3 3 4 4 5 5\n", 13,
         "** Failed SDP_ZONE_ADJUSTMENT at line 3: z=1 1 2 2 3 3 4 4 5 5\n"},
        {"port 0", "v=0\nm=audio 0 RTP/AVP 0\n", 14, "** Failed SDP_MEDIA at line 2: m=audio 0 RTP/AVP 0\n"},
        {"ninth media", "v=0\n" + m8 + "m=video 2000 RTP/AVP 96\n", 14,
         "** Failed SDP_MEDIA at line 10: m=video 2000 RTP/AVP 96\n"},
        {"no proto", "v=0\n\n\nm=audio 9\n", 15, "** Failed SDP_MEDIA_PROTO at line 4: m=audio 9\n"},
        {"CR LF line end kept out", "v=0\r\nm=audio 9 \r\n", 15, "** Failed SDP_MEDIA_PROTO at line 2: m=audio 9\n"},
    };
    for (const auto& c : cases) {
        Parsed p(c.text);
        EXPECT_EQ(p.code, c.code) << c.name;
        EXPECT_EQ(p.err, c.message) << c.name;
    }
    // What was read before the failing line stays.
    Parsed p("v=0\n" + m8 + "m=video 2000 RTP/AVP 96\n");
    EXPECT_EQ(p.d.media_count, 8);
    // Index 7 is the eighth line, port 1000 + 7, so the refused ninth line did not overwrite it.
    EXPECT_EQ(p.d.media[7].port, 1007);
    // A media section cut short still has its (empty) slices where it starts.
    Parsed cut("v=0\nb=AS:1\na=x\nm=audio 9 RTP/AVP 0\nc=IN IP4 a b\n");
    ASSERT_EQ(cut.d.media_count, 1);
    // The session's a=x took index 0, so the section starts at 1 although the bad c= line ended
    // parsing before it got any attribute. The same holds for bw_first.
    EXPECT_EQ(cut.d.media[0].attr_first, 1);
    EXPECT_EQ(cut.d.media[0].bw_first, 1);
    EXPECT_EQ(cut.d.media[0].attr_count, 0);
    Parsed e("v=0\ne=a\ne=b\ne=c\n");
    EXPECT_EQ(e.d.email_count, 2);
    // The third address was refused without replacing the second.
    EXPECT_EQ(str(e.d.emails[1]), "b");
}

// The number after the slash is the port count, and 0 means none was given. The formats stay as
// text, and pts holds them as numbers. The word "wb" is accepted with UDP and leaves pt_count at
// 0, while the failure table expects code 9 for the same word with RTP/AVP.
TEST(SdpParser, MediaLines)
{
    Parsed p("v=0\r\nm=audio 9/2 RTP/AVP 0 8\r\nm=application 9 UDP wb\r\n");
    ASSERT_EQ(p.code, 0) << p.err;
    ASSERT_EQ(p.d.media_count, 2);
    const sdp_media& a = p.d.media[0];
    EXPECT_EQ(str(a.media), "audio");
    EXPECT_EQ(a.port, 9);
    EXPECT_EQ(a.port_count, 2);
    EXPECT_EQ(str(a.proto), "RTP/AVP");
    EXPECT_EQ(str(a.formats), "0 8");
    ASSERT_EQ(a.pt_count, 2);
    EXPECT_EQ(a.pts[0], 0);
    EXPECT_EQ(a.pts[1], 8);
    const sdp_media& b = p.d.media[1];
    EXPECT_EQ(str(b.formats), "wb");
    EXPECT_EQ(b.pt_count, 0);
    EXPECT_EQ(b.port_count, 0);
}

// t=, r= and z= (GstSdp keeps none of them): RFC 4566's examples.
TEST(SdpParser, TimesRepeatsAndZones)
{
    const char* text =
        "v=0\r\nt=3034423619 3042462419\r\nr=7d 1h 0 25h\r\nr=604800 3600 0 90000\r\nt=0 0\r\n"
        "z=2882844526 -1h 2898848070 0\r\nk=clear:x\r\na=recvonly\r\n";
    Parsed p(text);
    ASSERT_EQ(p.code, 0) << p.err;
    ASSERT_EQ(p.d.time_count, 2);
    EXPECT_EQ(p.d.times[0].start, 3034423619);
    EXPECT_EQ(p.d.times[0].stop, 3042462419);
    EXPECT_EQ(p.d.times[0].repeat_first, 0);
    // Repeats of all t= lines share one array. The first t= owns entries 0 and 1; the second has
    // none, but its repeat_first is still set to 2, where its entries would begin.
    EXPECT_EQ(p.d.times[0].repeat_count, 2);
    EXPECT_EQ(p.d.times[1].repeat_first, 2);
    EXPECT_EQ(p.d.times[1].repeat_count, 0);
    // The two r= lines say the same in unit and plain notation: 7d is 604800 seconds, 1h is 3600
    // and 25h is 90000. One set of expectations therefore fits both.
    for (int i = 0; i < 2; ++i) {
        const sdp_repeat& r = p.d.repeats[i];
        EXPECT_EQ(r.interval, 604800);
        EXPECT_EQ(r.duration, 3600);
        ASSERT_EQ(r.offset_count, 2);
        EXPECT_EQ(r.offsets[0], 0);
        EXPECT_EQ(r.offsets[1], 90000);
    }
    ASSERT_EQ(p.d.zone_count, 2);
    EXPECT_EQ(p.d.zones[0].adjustment, 2882844526);
    // The sign applies to the value with its unit: -1h is -3600 seconds.
    EXPECT_EQ(p.d.zones[0].offset, -3600);
    EXPECT_EQ(p.d.zones[1].adjustment, 2898848070);
    EXPECT_EQ(p.d.zones[1].offset, 0);
    EXPECT_EQ(str(p.d.key), "clear:x");
    EXPECT_EQ(p.d.attr_count, 1);
}

// Lines out of order end parsing without an error; the stop position says where.
TEST(SdpParser, EarlyStop)
{
    const std::string text = "v=0\ns=x\na=one\na=two\nt=0 0\nm=audio 9 RTP/AVP 0\n";
    // Left uninitialised, so the zero counts checked below show that sdp_parse itself sets them.
    sdp_desc d;
    const char* stop = nullptr;
    testing::internal::CaptureStderr();
    EXPECT_EQ(sdp_parse(&d, text.c_str(), &stop), 0);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_EQ(d.attr_count, 2);
    EXPECT_EQ(d.time_count, 0);
    EXPECT_EQ(d.media_count, 0);
    // The t= line comes after attributes, where it no longer fits. The stop is at its value, past
    // "t=", and not at the start of the line.
    EXPECT_EQ(stop, text.c_str() + text.find("0 0"));
    // All read: the stop is the terminating NUL.
    EXPECT_EQ(sdp_parse(&d, "v=0\n", &stop), 0);
    EXPECT_EQ(*stop, '\0');
    EXPECT_EQ(sdp_parse(&d, "", &stop), 0);
    // Text without any '=' has no entry to read, so it counts as fully read and not as an error.
    EXPECT_EQ(sdp_parse(&d, "garbage without equals", &stop), 0);
    EXPECT_EQ(*stop, '\0');
    // A null record is refused with -1, while a null text below gives 0 like an empty one.
    EXPECT_EQ(sdp_parse(nullptr, "v=0\n", &stop), -1);
    EXPECT_EQ(sdp_parse(&d, nullptr, &stop), 0);
}

// Blanks around the type and the value are dropped, but blanks inside the value stay. Following
// empty lines and the indent of the next line are consumed as well, so the second case passes
// three line feeds and returns at "i=y". A CR without an LF does not end a line.
TEST(SdpParser, LoadNextEntry)
{
    struct {
        const char* text;
        char type;
        const char* value;
        int lines;          // LFs passed
        const char* rest;   // the next line
    } cases[] = {
        {"v=0\r\ns=x", 'v', "0", 1, "s=x"},
        {"s= a b \t\r\n\r\n\n  i=y", 's', "a b", 3, "i=y"},
        {"a=x\ny", 'a', "x", 1, "y"},
        {"a=x", 'a', "x", 0, ""},
        {"s=\r\nt=0 0", 's', "", 1, "t=0 0"},
        {"s=   \nt=0 0", 's', "", 1, "t=0 0"},
        {"  c =IN\n", 'c', "IN", 1, ""},
        {"a=lone\rcr\nb=1", 'a', "lone\rcr", 1, "b=1"},
    };
    for (const auto& c : cases) {
        const char* type = nullptr;
        sdp_text v{};
        int line = 0;
        const char* next = load_next_entry(c.text, &type, &v, &line);
        EXPECT_EQ(*type, c.type) << c.text;
        EXPECT_EQ(str(v), c.value) << c.text;
        EXPECT_EQ(line, c.lines) << c.text;
        EXPECT_STREQ(next, c.rest) << c.text;
    }
    // No '=' left: the end of the text.
    const char* text = "no equals\n";
    const char* type = nullptr;
    sdp_text v{};
    int line = 0;
    EXPECT_EQ(load_next_entry(text, &type, &v, &line), text + 10);
    EXPECT_EQ(type, text + 10);
    EXPECT_EQ(v.ptr, text + 10);
    EXPECT_EQ(v.len, 0u);
}

TEST(SdpParser, SplitValues)
{
    const std::string s = "  abc  12 -7 3h 2d x 9";
    sdp_text v{s.c_str(), static_cast<uint32_t>(s.size())};
    sdp_text word{};
    int32_t i = 0;
    int64_t l = 0, t1 = 0, t2 = 0;
    // Here s takes a text slice, i a 32-bit number and t a 64-bit time with an optional unit, so
    // 3h gives 10800. The call moves v past what it read, which lets the next call go on at "2d".
    split_values(&v, ' ', "sitt", &word, &i, &t1, &t2);
    EXPECT_EQ(str(word), "abc");
    EXPECT_EQ(i, 12);
    EXPECT_EQ(t1, -7);
    EXPECT_EQ(t2, 10800);
    split_values(&v, ' ', "tx", &l);
    EXPECT_EQ(l, 172800);
    EXPECT_EQ(str(v), "9");   // separators after a literal are skipped too
    // A literal that does not match stops the split there.
    const std::string m = "9 RTP/AVP";
    sdp_text mv{m.c_str(), static_cast<uint32_t>(m.size())};
    int32_t port = 0, count = -1;
    // After 9 the separator is skipped and 'R' does not match '/'. The split returns that place,
    // offset 2, and leaves count at its preset -1, so a caller must preset targets that may be
    // missing.
    const char* at = split_values(&mv, ' ', "i/i", &port, &count);
    EXPECT_EQ(port, 9);
    EXPECT_EQ(count, -1);
    EXPECT_EQ(at, m.c_str() + 2);
    // Numbers saturate instead of overflowing.
    const std::string big = "99999999999999999999999 -99999999999";
    sdp_text bv{big.c_str(), static_cast<uint32_t>(big.size())};
    int32_t small = 0;
    split_values(&bv, ' ', "li", &l, &small);
    EXPECT_EQ(l, INT64_MAX);
    EXPECT_EQ(small, INT32_MIN);
}

TEST(SdpParser, AttributeAccessorsTable)
{
    // The length leaves out the NUL, but the literal still has one. The EXPECT_STREQ on the result
    // of attr_str below depends on it, since that compares up to the NUL and not up to len.
    auto t = [](const char* s) { return sdp_text{s, static_cast<uint32_t>(strlen(s))}; };
    // A first of -1 means the value after the colon; otherwise it is an offset into the attribute.
    // In "rtcp-fb:96 nack" offset 8 is the '9', 11 is the 'n' and 15 is the end, which gives no
    // string. attr_pt returns -1 for '*' and -2 where no number is found. Numbers follow C
    // prefixes, so 0x60 is 96 and 017 is 15.
    struct {
        const char* attr;
        int first;
        int pt;
        const char* str;   // null: none
    } cases[] = {
        {"rtpmap:96 H264/90000", -1, 96, "96 H264/90000"},
        {"rtpmap:*", -1, -1, "*"},
        {"rtpmap:", -1, -2, nullptr},
        {"rtpmap:   ", -1, -2, nullptr},
        {"rtcp-fb: 0x60 nack", -1, 96, "0x60 nack"},
        {"fmtp:017 x", -1, 15, "017 x"},
        {"no colon", -1, -2, nullptr},
        {"rtcp-fb:96 nack", 11, -2, "nack"},
        {"rtcp-fb:96 nack", 8, 96, "96 nack"},
        {"rtcp-fb:96 nack", 15, -2, nullptr},
        {"", 0, -2, nullptr},
    };
    for (const auto& c : cases) {
        sdp_text a = t(c.attr);
        EXPECT_EQ(attr_pt(&a, c.first), c.pt) << c.attr << " @" << c.first;
        const char* s = attr_str(&a, c.first);
        if (c.str)
            EXPECT_STREQ(s, c.str) << c.attr;
        else
            EXPECT_EQ(s, nullptr) << c.attr;
    }
    EXPECT_EQ(attr_pt(nullptr, -1), -2);
    EXPECT_EQ(attr_str(nullptr, 0), nullptr);

    sdp_text attrs[] = {t("rtcp-fb:96 nack"), t("rtcp:"), t("rtcp:50001"), t("rtcp-mux")};
    // attr_find matches the key as a prefix and returns the first hit, so "rtcp:" gives index 1
    // although index 2 matches too. A key longer than the attribute does not match, and the count
    // bounds the search.
    EXPECT_EQ(attr_find("rtcp:", attrs, 4), 1);
    EXPECT_EQ(attr_find("rtcp:5", attrs, 4), 2);
    EXPECT_EQ(attr_find("rtcp-mux", attrs, 4), 3);
    EXPECT_EQ(attr_find("rtcp-muxx", attrs, 4), -1);
    EXPECT_EQ(attr_find("rtcp:", attrs, 1), -1);
    EXPECT_EQ(attr_find(nullptr, attrs, 4), -1);

    // used is the number of characters consumed, including the brackets. Two numbers are min and
    // max with step 0, and a single number sets both min and max. Too large a number is clamped,
    // and min may then exceed max, as in the last case.
    struct {
        const char* text;
        bool ok;
        int min, step, max;
        int used;
    } xy[] = {
        {"[320:16:640]", true, 320, 16, 640, 12},
        {"[640:1280],y", true, 640, 0, 1280, 10},
        {"[0x10]", true, 16, 0, 16, 6},
        {"720,fps", true, 720, 0, 720, 3},
        {"[1:2:3:4]", false, 0, 0, 0, 0},
        {"[1:2", false, 0, 0, 0, 0},
        {"[a]", false, 0, 0, 0, 0},
        {"x", false, 0, 0, 0, 0},
        {"[]", false, 0, 0, 0, 0},
        {"[99999999999:1]", true, INT32_MAX, 0, 1, 15},
    };
    for (const auto& c : xy) {
        // The -9 presets differ from all expected values, so a field that was not written shows
        // up, above all a step of 0.
        sdp_range r{-9, -9, -9};
        const char* end = attr_xyrange(c.text, &r);
        if (!c.ok) {
            EXPECT_EQ(end, nullptr) << c.text;
            continue;
        }
        ASSERT_NE(end, nullptr) << c.text;
        EXPECT_EQ(end - c.text, c.used) << c.text;
        EXPECT_EQ(r.min, c.min) << c.text;
        EXPECT_EQ(r.step, c.step) << c.text;
        EXPECT_EQ(r.max, c.max) << c.text;
    }

    // Here a dash separates the bounds and fractions are allowed. An open or half-filled range is
    // refused, and so are "inf" and "nan", which strtod would accept as numbers.
    struct {
        const char* text;
        bool ok;
        double low, high;
        int used;
    } s[] = {
        {"[0.1-0.5]", true, 0.1, 0.5, 9}, {"[30]", true, 30, 30, 4},  {"29.97,", true, 29.97, 29.97, 5},
        {"[1-]", false, 0, 0, 0},        {"[1-2", false, 0, 0, 0},   {"[.]", false, 0, 0, 0},
        {"inf", false, 0, 0, 0},         {"nan", false, 0, 0, 0},    {"-", false, 0, 0, 0},
    };
    for (const auto& c : s) {
        double r[2] = {-1, -1};
        const char* end = attr_srange(c.text, r);
        if (!c.ok) {
            EXPECT_EQ(end, nullptr) << c.text;
            continue;
        }
        ASSERT_NE(end, nullptr) << c.text;
        EXPECT_EQ(end - c.text, c.used) << c.text;
        EXPECT_DOUBLE_EQ(r[0], c.low) << c.text;
        EXPECT_DOUBLE_EQ(r[1], c.high) << c.text;
    }
}

// The image-attribute walk of the video channel: x, y and fps in turn.
TEST(SdpParser, AttrValWalksAList)
{
    const std::string a = "imageattr:98 recv [x=[640:1280],y=[360:720],fps=30]";
    const char* end = a.c_str() + a.size();
    // On input only the pointer matters: it is where the search starts, here the blank after
    // "recv". On return the token holds the key, and the result points to its value.
    sdp_text tok{a.c_str() + a.find("recv") + 4, 0};
    std::vector<std::string> keys, values;
    while (const char* v = attr_val(&tok, end)) {
        keys.push_back(str(tok));
        // If the value is no range, after stays at v and an empty string is recorded, which the
        // comparison below would show.
        const char* after = v;
        sdp_range r;
        if (const char* e = attr_xyrange(v, &r))
            after = e;
        values.push_back(std::string(v, after));
        // Moving past the value makes the next call start at ",y=". After "30" only "]" is left,
        // so attr_val returns null and the loop ends.
        tok.ptr = after;
    }
    EXPECT_EQ(keys, (std::vector<std::string>{"x", "y", "fps"}));
    EXPECT_EQ(values, (std::vector<std::string>{"[640:1280]", "[360:720]", "30"}));

    // A key needs a character before it that is not part of it, which is why "x=1" fails and "
    // x=1" would not fail for that reason. Blanks around '=' are allowed, a dash belongs to the
    // key, and of several words the one next to '=' is the key.
    struct {
        const char* token;
        const char* key;   // null: no value
    } cases[] = {
        {" mode-set=0,1;octet-align=1", "mode-set"},
        {";octet-align = 1", "octet-align"},
        {"x=1", nullptr},        // the key would start at the token's start
        {" x=", nullptr},        // no value
        {" x= ", nullptr},
        {" novalue", nullptr},
        {" a b=2", "b"},
    };
    for (const auto& c : cases) {
        sdp_text tok2{c.token, 0};
        const char* v = attr_val(&tok2, c.token + strlen(c.token));
        if (!c.key) {
            EXPECT_EQ(v, nullptr) << c.token;
            continue;
        }
        ASSERT_NE(v, nullptr) << c.token;
        EXPECT_EQ(str(tok2), c.key) << c.token;
    }
}
