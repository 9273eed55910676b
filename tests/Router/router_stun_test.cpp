// wexo:sanitize
// STUN address attributes against the RFC 5769 test vectors, the P2P check and sync codings, and
// tshark's STUN dissector reading what we write.
#include "Router/P2pMessage.h"
#include "Router/RouterNetI.h"

#include <gtest/gtest.h>

#include <openssl/hmac.h>

#include <cstring>
#include <string>
#include <vector>

#include "Common/Checksum.h"
#include "tests/support/test_support.h"

namespace router_stun_test {

using namespace Common;

namespace {

using Bytes = std::vector<unsigned char>;

// Takes two digits per byte, so spaces or an odd digit count would break or shorten the result: an
// odd last digit is dropped without an error.
Bytes unhex(const std::string& h)
{
    Bytes out;
    for (size_t i = 0; i + 1 < h.size(); i += 2) out.push_back(static_cast<unsigned char>(std::stoi(h.substr(i, 2), nullptr, 16)));
    return out;
}

std::string hexOf(const unsigned char* p, int n)
{
    return wexo::test::toHex(std::string(reinterpret_cast<const char*>(p), static_cast<size_t>(n)));
}

// RFC 5769 section 2: the sample request and the IPv4 and IPv6 sample responses.
const Bytes kRequest = unhex(
    "000100582112a442b7e7a701bc34d686fa87dfae802200105354554e207465737420636c69656e74"
    "002400046e0001ff80290008932ff9b151263b36000600096576746a3a6836765920202000080014"
    "9aeaa70cbfd8cb56781ef2b5b2d3f249c1b571a280280004e57a3bcf");
const Bytes kResponse4 = unhex(
    "0101003c2112a442b7e7a701bc34d686fa87dfae8022000b7465737420766563746f7220"
    "002000080001a147e112a643000800142b91f599fd9e90c38c7489f92af9ba53f06be7d7"
    "80280004c07d4c96");
const Bytes kResponse6 = unhex(
    "010100482112a442b7e7a701bc34d686fa87dfae8022000b7465737420766563746f7220"
    "002000140002a1470113a9faa5d3f179bc25f4b5bed2b9d900080014a382954e4be67bf11784c97c"
    "8292c275bfe3ed4180280004c8fb0b4c");
// The HMAC key for sealMessage, which takes its length with strlen, so the terminating zero is not
// part of the key.
const char kPassword[] = "VOgYmcXo6WrTqBz/QlBxDz";

// One attribute as stun_decode reports it. The text and port are filled only for address
// attributes; walk presets them to "" and -1, so an untouched field can be told from a decoded
// one.
struct Attr {
    int type;
    std::string text;
    int port;
};

// Every attribute of a message, or an empty list when one is malformed.
std::vector<Attr> walk(const Bytes& m)
{
    std::vector<Attr> out;
    int offset = kStunHeaderSize;
    // The end comes from the big-endian length field, which does not count the header: kRequest
    // has 0x0058, so 88 bytes follow its 20-byte header and end is 108. The vector must hold that
    // many bytes, as its own size is not looked at here.
    const int end = kStunHeaderSize + ((m[2] << 8) | m[3]);
    while (offset < end) {
        // Made afresh for each attribute, so a port or text from an earlier address cannot show up
        // in a later attribute.
        Attr a{0, "", -1};
        char text[kStunTextSize] = "";
        const int before = offset;
        if (stun_decode(m.data(), offset, a.type, text, a.port) != 0) {
            // A refused attribute must leave the offset at its start; only a successful decode
            // moves it on.
            EXPECT_EQ(offset, before);
            return {};
        }
        a.text = text;
        out.push_back(a);
    }
    // The loop also ends when the offset jumps beyond the end, so this checks that the last
    // attribute, with its padding, stops exactly there.
    EXPECT_EQ(offset, end);
    return out;
}

// Appends MESSAGE-INTEGRITY (short-term password) and FINGERPRINT as RFC 5389 defines them.
void sealMessage(Bytes& m)
{
    const size_t mi = m.size();
    // 4 bytes of attribute header and the 20-byte SHA-1 digest.
    m.resize(mi + 24);
    // The length has to count this attribute before the HMAC runs, because the header is part of
    // the hashed bytes. For the IPv4 response mi is 48, so the field becomes 48 + 24 - 20 = 52
    // while the HMAC covers only the first 48 bytes.
    m[2] = static_cast<unsigned char>((mi + 24 - 20) >> 8);
    m[3] = static_cast<unsigned char>(mi + 24 - 20);
    unsigned int macLen = 0;
    unsigned char mac[20];
    HMAC(EVP_sha1(), kPassword, static_cast<int>(std::strlen(kPassword)), m.data(), mi, mac, &macLen);
    const unsigned char head[4] = {0x00, 0x08, 0x00, 0x14};
    std::memcpy(&m[mi], head, 4);
    std::memcpy(&m[mi + 4], mac, 20);
    const size_t fp = m.size();
    m.resize(fp + 8);
    // Raised again before the checksum, which covers the header too. In the IPv4 response fp is
    // 72, giving 72 + 8 - 20 = 60, the 0x003c of the sample. Doing this after the CRC would make
    // the fingerprint wrong.
    m[2] = static_cast<unsigned char>((fp + 8 - 20) >> 8);
    m[3] = static_cast<unsigned char>(fp + 8 - 20);
    // The CRC runs over all that precedes the FINGERPRINT attribute, including the finished
    // MESSAGE-INTEGRITY, and is then XORed with the constant RFC 5389 gives. It is written high
    // byte first below.
    const uint32_t crc = __crc32.calc(m.data(), fp) ^ 0x5354554Eu;
    const unsigned char fph[8] = {0x80, 0x28, 0x00, 0x04, static_cast<unsigned char>(crc >> 24),
                                  static_cast<unsigned char>(crc >> 16), static_cast<unsigned char>(crc >> 8),
                                  static_cast<unsigned char>(crc)};
    std::memcpy(&m[fp], fph, 8);
}

const P2pIds kIds{7, 1234567, 9, 7654321}; // own 7.1234567, peer 9.7654321
// The same pair seen from the other side. A message written with kIds is read with kPeerIds, since
// the reader expects the sender's own id where its peer's id belongs.
const P2pIds kPeerIds{9, 7654321, 7, 1234567};

} // namespace

TEST(Stun, Rfc5769MessagesRead)
{
    const auto req = walk(kRequest); // SOFTWARE, PRIORITY, ICE-CONTROLLED, USERNAME (9 bytes), MI, FINGERPRINT
    ASSERT_EQ(req.size(), 6u);
    EXPECT_EQ(req[3].type, 0x0006);
    // FINGERPRINT is found in last place only if the 9 bytes of USERNAME were skipped as 12,
    // padding included.
    EXPECT_EQ(req[5].type, 0x8028);

    const auto r4 = walk(kResponse4);
    ASSERT_EQ(r4.size(), 4u);
    EXPECT_EQ(r4[0].type, 0x8022); // 11 bytes, padded to 12
    EXPECT_EQ(r4[1].type, STUN_ATTR_XOR_MAPPED_ADDRESS);
    EXPECT_EQ(r4[1].text, "192.0.2.1");
    // The wire holds 0xa147; XORed with the cookie's upper half 0x2112 it gives 0x8055, which is
    // 32853. The address e112a643 XORed with the whole cookie 2112a442 gives c0000201, 192.0.2.1.
    EXPECT_EQ(r4[1].port, 32853);
    EXPECT_EQ(r4[2].port, -1); // nothing filled for other types

    const auto r6 = walk(kResponse6);
    ASSERT_EQ(r6.size(), 4u);
    EXPECT_EQ(r6[1].text, "2001:db8:1234:5678:11:2233:4455:6677");
    EXPECT_EQ(r6[1].port, 32853);

    // The 12 bytes after the cookie, shared by all three samples. IPv6 addresses are XORed with
    // them as well as with the cookie.
    const unsigned char tid[12] = {0xb7, 0xe7, 0xa7, 0x01, 0xbc, 0x34, 0xd6, 0x86, 0xfa, 0x87, 0xdf, 0xae};
    String host;
    int port = 0;
    EXPECT_TRUE(stunReadBindingResponse(kResponse4.data(), int(kResponse4.size()), tid, host, port));
    EXPECT_EQ(host, "192.0.2.1");
    EXPECT_EQ(port, 32853);
    unsigned char other[12];
    std::memcpy(other, tid, 12);
    // One changed bit in the last byte is enough for the answer to belong to another request.
    other[11] ^= 1;
    EXPECT_FALSE(stunReadBindingResponse(kResponse4.data(), int(kResponse4.size()), other, host, port));
    // The transaction id matches here, so it is the message type, a request and not a response,
    // that has to cause the refusal.
    EXPECT_FALSE(stunReadBindingResponse(kRequest.data(), int(kRequest.size()), tid, host, port));
    // One byte less than the header's length field promises.
    EXPECT_FALSE(stunReadBindingResponse(kResponse4.data(), int(kResponse4.size()) - 1, tid, host, port));
}

TEST(Stun, EncodeWritesRfc5769Responses)
{
    struct {
        const Bytes* vector;
        const char* host;
    } cases[] = {{&kResponse4, "192.0.2.1"}, {&kResponse6, "2001:db8:1234:5678:11:2233:4455:6677"}};
    for (const auto& c : cases) {
        // Their header and SOFTWARE attribute, then our XOR-MAPPED-ADDRESS.
        Bytes m(c.vector->begin(), c.vector->begin() + 36);
        // Room for the larger case: 4 bytes of attribute header, 4 for family and port and 16 for
        // an IPv6 address. An IPv4 attribute takes 12, and the resize to the offset below cuts the
        // rest.
        m.resize(36 + 24);
        int offset = 36;
        ASSERT_EQ(stun_encode(m.data(), offset, STUN_ATTR_XOR_MAPPED_ADDRESS, c.host, 32853), 0);
        m.resize(static_cast<size_t>(offset));
        // The copied header still held the length of the full sample, so this holds only if
        // stun_encode rewrote the field.
        EXPECT_EQ(((m[2] << 8) | m[3]), offset - 20);
        sealMessage(m);
        // Comparing the whole message works because the SOFTWARE padding, which the HMAC covers,
        // was copied from the sample and not written anew.
        EXPECT_EQ(hexOf(m.data(), int(m.size())), hexOf(c.vector->data(), int(c.vector->size()))) << c.host;
    }

    // A text that is no address changes nothing; plain MAPPED-ADDRESS is not XORed.
    unsigned char msg[64] = {0x01, 0x01, 0x00, 0x00};
    int offset = 20;
    EXPECT_NE(stun_encode(msg, offset, STUN_ATTR_MAPPED_ADDRESS, "stun.example", 1), 0);
    EXPECT_NE(stun_encode(msg, offset, STUN_ATTR_MAPPED_ADDRESS, "", 1), 0);
    EXPECT_EQ(offset, 20);
    EXPECT_EQ(msg[3], 0);
    ASSERT_EQ(stun_encode(msg, offset, STUN_ATTR_MAPPED_ADDRESS, "192.0.2.1", 32853), 0);
    // The first 40 digits are the 20-byte header with its length now 12; then come type and
    // length, family 1, port 0x8055 and the address as they are, without XOR.
    EXPECT_EQ(hexOf(msg, 32), std::string(40, '0').replace(0, 8, "0101000c") + "000100080001" "8055" "c0000201");
}

TEST(Stun, MalformedAttributesRefused)
{
    // Each message has a 20-byte header whose length field is the bound the decoder works with. In
    // the first, 2 bytes follow where an attribute header needs 4; in the second, the attribute
    // claims 8 bytes of value and only 4 are left.
    struct {
        const char* name;
        const char* hex;
    } cases[] = {
        {"header past the end", "0101000221120442000000000000000000000000" "0020"},
        {"value past the end", "0101000821120442000000000000000000000000" "002000080001"},
        {"IPv4 with IPv6 length", "0101001821120442000000000000000000000000" "002000140001a147e112a64300000000000000000000000000"},
        {"IPv6 with IPv4 length", "0101000c21120442000000000000000000000000" "000100080002a147e112a643"},
        {"address without value", "0101000421120442000000000000000000000000" "00010000"},
        {"short IPv4", "0101000821120442000000000000000000000000" "802b00040001a147"},
    };
    for (const auto& c : cases) {
        const Bytes m = unhex(c.hex);
        int offset = 20, type = -1, port = 0;
        char text[kStunTextSize];
        EXPECT_EQ(stun_decode(m.data(), offset, type, text, port), -1) << c.name;
        EXPECT_EQ(offset, 20) << c.name;
    }
}

TEST(P2pMessage, CheckRequestLayoutAndReading)
{
    unsigned char tid[12];
    p2pCheckTransactionId(tid, 40000, 50000, 40001, 50001);
    // After the fixed first four bytes come the four ports in argument order, two bytes each, high
    // byte first: 40000 is 9c40 and 50001 is c351.
    EXPECT_EQ(hexOf(tid, 12), "89872283" "9c40" "c350" "9c41" "c351");
    unsigned char req[kP2pCheckSize];
    p2pCheckRequest(req, tid, kIds);
    // The attribute's 16 bytes are own router and client, peer router and client, then the
    // version. With its 4-byte header that makes the message length 0x14, and 1234567 appears as
    // 0012d687.
    EXPECT_EQ(hexOf(req, kP2pCheckSize), "0001" "0014" "2112a442" "898722839c40c3509c41c351" "8088" "0010"
                                         "0007" "0012d687" "0009" "0074cbb1" "02000000");

    // The peer reads our check: ids crossed over, version 0x02000000.
    int version = 0;
    EXPECT_EQ(p2pCheckRead(req, kP2pCheckSize, kPeerIds, tid, version), P2pCheck_Request);
    EXPECT_EQ(version, 0x02000000);
    // Ids of another pair: dropped unanswered.
    version = 0;
    // The sender's own ids do not match here, as its check names 7.1234567 first where kIds
    // expects the peer 9.7654321. The version must stay untouched on a drop, hence the reset
    // before.
    EXPECT_EQ(p2pCheckRead(req, kP2pCheckSize, kIds, tid, version), P2pCheck_Drop);
    EXPECT_EQ(version, 0);
    // The check prefix without the id attribute is still answered.
    unsigned char bare[20];
    std::memcpy(bare, req, 20);
    // Sets the length from 20 to 0, so the copied header is a complete message on its own. It
    // carries no version, and the variable keeps its 0.
    bare[3] = 0;
    EXPECT_EQ(p2pCheckRead(bare, 20, kPeerIds, tid, version), P2pCheck_Request);
    EXPECT_EQ(version, 0);
    // Another transaction id: dropped.
    unsigned char plain[20];
    const unsigned char otherTid[12] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
    stunBindingRequest(plain, otherTid);
    EXPECT_EQ(hexOf(plain, 20), "000100002112a442" "0102030405060708090a0b0c");
    EXPECT_EQ(p2pCheckRead(plain, 20, kPeerIds, tid, version), P2pCheck_Drop);

    // Without the cookie, or another message type: the path's data.
    const unsigned char data[] = "some bytes of the path that are long enough";
    EXPECT_EQ(p2pCheckRead(data, int(sizeof data), kIds, tid, version), P2pCheck_Data);
    unsigned char indication[20];
    std::memcpy(indication, plain, 20);
    // Turns the type 0x0001 into 0x0011, a binding indication. Cookie and foreign transaction id
    // are unchanged, yet the result is data and not a drop, so the type is judged before the id.
    indication[1] = 0x11;
    EXPECT_EQ(p2pCheckRead(indication, 20, kIds, tid, version), P2pCheck_Data);
    // Too short for a STUN header, so it counts as data although its bytes come from a real check.
    EXPECT_EQ(p2pCheckRead(req, 3, kIds, tid, version), P2pCheck_Data);
}

TEST(P2pMessage, CheckAnswerReadBack)
{
    unsigned char tid[12];
    p2pCheckTransactionId(tid, 1, 2, 3, 4);
    struct {
        const char* host;
        int peerVersion;
        int size;
    } cases[] = {{"192.0.2.1", 0x02000000, 20 + 8 + 12 + 12 + 20}, {"192.0.2.1", 0, 20 + 8 + 12 + 12},
                 {"2001:db8::5", 0x02000000, kP2pAnswerMaxSize}};
    for (const auto& c : cases) {
        unsigned char out[kP2pAnswerMaxSize];
        const int n = p2pCheckResponse(out, tid, c.host, 32853, c.peerVersion, kIds);
        ASSERT_EQ(n, c.size) << c.host;
        EXPECT_EQ(((out[2] << 8) | out[3]), n - 20);
        // The lifetime attribute comes first: type 0x000d, 4 bytes, value 31536000 seconds, which
        // is 365 days.
        EXPECT_EQ(hexOf(out + 20, 8), "000d000401e13380");

        int version = 0;
        EXPECT_EQ(p2pCheckRead(out, n, kPeerIds, tid, version), P2pCheck_Response);
        EXPECT_EQ(version, c.peerVersion > 0 ? 0x02000000 : 0);
        String host;
        int port = 0;
        ASSERT_TRUE(stunReadBindingResponse(out, n, tid, host, port));
        EXPECT_EQ(port, 32853);
        const Bytes m(out, out + n);
        const auto attrs = walk(m);
        ASSERT_GE(attrs.size(), 3u);
        EXPECT_EQ(attrs[2].type, STUN_ATTR_XOR_MAPPED_ADDRESS);
        // Two readers have to agree on the address: stunReadBindingResponse above and the plain
        // attribute walk.
        EXPECT_EQ(attrs[2].text, host.c_str());

        // A malformed attribute in an answer drops it.
        Bytes broken = m;
        // This is the low byte of the lifetime's length, 4 in a good answer and 64 here; the first
        // answer has only 48 bytes after that attribute header.
        broken[23] = 0x40; // lifetime runs past the message
        EXPECT_EQ(p2pCheckRead(broken.data(), n, kPeerIds, tid, version), P2pCheck_Drop);
        // An answer to another check's transaction connects nothing.
        unsigned char otherTid[12];
        // Only the last port differs, so the two ids are equal except in their final bytes.
        p2pCheckTransactionId(otherTid, 1, 2, 3, 5);
        EXPECT_EQ(p2pCheckRead(out, n, kPeerIds, otherTid, version), P2pCheck_Drop);
    }
}

TEST(P2pMessage, SyncMessageRoundTripAndCuts)
{
    P2pSyncMessage m;
    m.pubHost = "198.51.100.7";
    m.pubPort = 40000;
    m.prvHost = "10.0.0.7";
    m.prvPort = 50000;
    m.ack = 40001;
    const Stream s = p2pSyncEncode(m);
    int n = 0;
    const unsigned char* p = s.getData(n);
    // One leading byte, then each string after a four-byte length and each number in four bytes,
    // high byte first: 12 characters for the public host, 40000 as 9c40, and the ack last, 41
    // bytes in all.
    EXPECT_EQ(hexOf(p, n), "00" "0000000c3139382e35312e3130302e37" "00009c40" "0000000831302e302e302e37" "0000c350"
                           "00009c41");
    P2pSyncMessage back;
    ASSERT_TRUE(p2pSyncDecode(s, back));
    EXPECT_EQ(back.pubHost, m.pubHost);
    EXPECT_EQ(back.pubPort, m.pubPort);
    EXPECT_EQ(back.prvHost, m.prvHost);
    EXPECT_EQ(back.prvPort, m.prvPort);
    EXPECT_EQ(back.ack, m.ack);
    // Tries each shorter prefix, from the empty one up to one byte missing. A cut at 37 still has
    // both addresses complete and lacks only the ack.
    for (int cut = 0; cut < n; ++cut) {
        P2pSyncMessage part;
        part.ack = 77;
        EXPECT_FALSE(p2pSyncDecode(Stream(p, cut), part)) << cut;
        // The preset 77 must survive, so a failed decode does not leave a half-read ack behind.
        EXPECT_EQ(part.ack, 77);
    }
}

TEST(P2pMessage, TsharkReadsRequestCheckAndAnswer)
{
    unsigned char tid[12];
    p2pCheckTransactionId(tid, 40000, 50000, 40001, 50001);
    unsigned char request[kStunRequestSize];
    stunBindingRequest(request, tid);
    unsigned char check[kP2pCheckSize];
    p2pCheckRequest(check, tid, kIds);
    unsigned char answer[kP2pAnswerMaxSize];
    const int answerLen = p2pCheckResponse(answer, tid, "192.0.2.1", 32853, 0x02000000, kIds);

    std::string dump;
    for (auto [p, n] : {std::pair<const unsigned char*, int>{request, kStunRequestSize}, {check, kP2pCheckSize},
                        {answer, answerLen}}) {
        // Offset zero at the start of a line tells text2pcap that a new packet begins, so the
        // three messages become three packets.
        dump += "0000";
        for (int i = 0; i < n; ++i) {
            char b[4];
            std::snprintf(b, sizeof b, " %02x", p[i]);
            dump += b;
        }
        dump += "\n";
    }
    wexo::test::TempDir dir;
    ASSERT_TRUE(wexo::test::writeFile(dir.file("stun.txt"), dump));
    using wexo::test::shellQuote;
    // The -u option puts a UDP header before each message; the destination port 3478 is the STUN
    // port, by which tshark picks its dissector.
    ASSERT_EQ(wexo::test::runOracle("text2pcap -q -u 40000,3478 " + shellQuote(dir.file("stun.txt")) + " " +
                                    shellQuote(dir.file("stun.pcap")) + " 2>&1")
                  .exitCode,
              0);
    const auto r = wexo::test::runOracle(
        "tshark -r " + shellQuote(dir.file("stun.pcap")) +
        " -T fields -E separator=\\; -e stun.type -e stun.length -e stun.att.type -e stun.att.ipv4 -e stun.att.port"
        " -e stun.att.lifetime 2>/dev/null");
    ASSERT_EQ(r.exitCode, 0) << r.out;
    std::vector<std::string> rows;
    std::string row;
    for (char ch : r.out) {
        if (ch == '\n') {
            // Keeps only lines that begin with a message type, so other output does not count as a
            // row.
            if (row.rfind("0x", 0) == 0) rows.push_back(row);
            row.clear();
        }
        else row += ch;
    }
    ASSERT_EQ(rows.size(), 3u) << r.out;
    // tshark knows no attribute 0x8088; it reads the lengths that include it.
    EXPECT_EQ(rows[0].substr(0, 9), "0x0001;0;") << rows[0];
    EXPECT_EQ(rows[1].substr(0, 10), "0x0001;20;") << rows[1];
    // The length 52 is 8 + 12 + 12 + 20. Address and port appear twice because tshark decodes both
    // the plain and the XORed attribute, and both must give the same values.
    EXPECT_EQ(rows[2], "0x0101;52;0x000d,0x0001,0x0020;192.0.2.1,192.0.2.1;32853,32853;31536000");
}

}  // namespace router_stun_test
