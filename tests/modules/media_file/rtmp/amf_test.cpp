// wexo:sanitize
#include "modules/media_file/rtmp/amf.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "modules/media_file/rtmp/rtmp_log.h"
#include "tests/support/test_support.h"

using namespace ruvedor;

namespace {

// Filled by Capture, which is a plain callback without a context argument and so needs a global to
// write to.
std::vector<std::string> g_logged;

// Larger level values are less severe, so only errors and worse are kept. Text beyond 511
// characters is cut off by vsnprintf.
void Capture(int level, const char* fmt, va_list args)
{
    if (level > RTMP_LOGERROR)
        return;
    char buf[512];
    vsnprintf(buf, sizeof(buf), fmt, args);
    g_logged.emplace_back(buf);
}

// Collects error lines for as long as it lives. Two must not overlap: they share g_logged, and the
// first one destroyed removes the callback for both.
struct LogCapture {
    LogCapture()
    {
        g_logged.clear();
        RTMP_LogSetCallback(Capture);
    }
    ~LogCapture() { RTMP_LogSetCallback(nullptr); }
};

// Encoders return the position after the last byte written, so [buf, result) is exactly the
// encoding. The call must have succeeded, because a null result is no valid range end.
std::string Bytes(const char* begin, const char* end)
{
    return std::string(begin, end);
}

// Turns each pair of digits into one byte, "0a03" into 0x0A 0x03. An odd last digit is ignored.
std::string Unhex(const std::string& h)
{
    std::string out;
    for (size_t i = 0; i + 1 < h.size(); i += 2)
        out += static_cast<char>(std::stoi(h.substr(i, 2), nullptr, 16));
    return out;
}

// The result borrows the string's memory, so s has to outlive it and must not be a temporary. The
// cast is needed because AVal holds a non-const pointer.
AVal Av(const std::string& s)
{
    return {const_cast<char*>(s.data()), static_cast<int>(s.size())};
}

} // namespace

TEST(Amf, EncodersWriteAmf0Bytes)
{
    char buf[64];
    char* end = buf + sizeof(buf);
    // A number is marker 00 followed by the double in big-endian order; 1.0 is 3ff0000000000000.
    EXPECT_EQ(wexo::test::toHex(Bytes(buf, AMF_EncodeNumber(buf, end, 1.0))), "003ff0000000000000");
    // Any non-zero flag is written as 01, so 7 gives the same bytes as 1 would.
    EXPECT_EQ(wexo::test::toHex(Bytes(buf, AMF_EncodeBoolean(buf, end, 7))), "0101");
    std::string abc = "abc";
    AVal v = Av(abc);
    // Marker 02, the 16-bit length 0003, then the characters without a terminator.
    EXPECT_EQ(wexo::test::toHex(Bytes(buf, AMF_EncodeString(buf, end, &v))), "020003616263");
    std::string n = "w";
    AVal name = Av(n);
    // A property name has a length but no type marker: 0001 77, and then the number with its own
    // marker 00.
    EXPECT_EQ(wexo::test::toHex(Bytes(buf, AMF_EncodeNamedNumber(buf, end, &name, -1000.0))), "000177" "00c08f400000000000");
    EXPECT_EQ(wexo::test::toHex(Bytes(buf, AMF_EncodeInt24(buf, end, 0x010203))), "010203");
    // Values that do not fit are refused without writing past the end.
    EXPECT_EQ(AMF_EncodeNumber(buf, buf + 8, 1.0), nullptr);
    // The string needs 6 bytes and gets 5. The neighbouring checks are also one byte short: 8 of 9
    // and 3 of 4.
    EXPECT_EQ(AMF_EncodeString(buf, buf + 5, &v), nullptr);
    EXPECT_EQ(AMF_EncodeInt32(buf, buf + 3, 1), nullptr);
}

TEST(Amf, LongStringsSwitchMarkerAt65536)
{
    std::vector<char> out(70000 + 16);
    // 65535 is the largest length that fits the 16-bit field. One more character needs the long
    // form, whose 32-bit length makes the header 5 bytes instead of 3.
    for (int len : {65535, 65536}) {
        std::string s(len, 'x');
        AVal v = Av(s);
        char* end = AMF_EncodeString(out.data(), out.data() + out.size(), &v);
        ASSERT_NE(end, nullptr);
        AmfProperty prop;
        // The final 0 says that no name comes before the value, so decoding starts directly at the
        // type marker.
        int used = AMFProp_Decode(&prop, out.data(), static_cast<int>(end - out.data()), 0);
        if (len == 65535) {
            EXPECT_EQ(out[0], 0x02);
            EXPECT_EQ(end - out.data(), 3 + len);
        } else {
            EXPECT_EQ(out[0], 0x0C);
            EXPECT_EQ(end - out.data(), 5 + len);
        }
        EXPECT_EQ(used, end - out.data());
        EXPECT_EQ(prop.p_type, AMF_STRING);
        EXPECT_EQ(prop.p_vu.p_aval.av_len, len);
        // One byte short of room: refused.
        EXPECT_EQ(AMF_EncodeString(out.data(), end - 1, &v), nullptr);
    }
}

TEST(Amf, DecodeValuesByMarker)
{
    // used is the number of bytes consumed. The date takes 11: marker, 8-byte double and 2-byte
    // time zone. The ECMA array takes 1 + 4 + 3 + 9 + 3 = 20, although its count claims five
    // entries and only one follows.
    struct {
        const char* hex;
        int used;   // -1: fails
        int type;
        const char* error;   // logged at error level, or null
    } cases[] = {
        {"020003616263", 6, AMF_STRING, nullptr},
        {"0200056162", -1, 0, nullptr},
        {"003ff0000000000000", 9, AMF_NUMBER, nullptr},
        {"003ff00000", -1, 0, nullptr},
        {"0101", 2, AMF_BOOLEAN, nullptr},
        {"01", -1, 0, nullptr},
        {"05", 1, AMF_NULL, nullptr},
        {"06", 1, AMF_NULL, nullptr},
        {"0d", 1, AMF_NULL, nullptr},
        {"0b00000000000000000001", 11, AMF_DATE, nullptr},
        {"0c00000002", -1, 0, nullptr},
        {"0c000000026869", 7, AMF_STRING, nullptr},
        {"04", -1, 0, "AMF_MOVIECLIP reserved!"},
        {"07", -1, 0, "AMF_REFERENCE not supported!"},
        {"0e", -1, 0, "AMF_RECORDSET reserved!"},
        {"0f", -1, 0, "AMF_XML_DOC not supported!"},
        {"10", -1, 0, "AMF_TYPED_OBJECT not supported!"},
        {"09", -1, 0, nullptr},
        {"12", -1, 0, "DecodeProp - unknown datatype 0x12, @0x00000000"},
        // ECMA array: the count is skipped, entries run to the end marker.
        {"0800000005000161003ff0000000000000000009", 20, AMF_OBJECT, nullptr},
        // Strict array of 2 numbers: an object of 2 unnamed numbers.
        {"0a00000002003ff00000000000000040000000000000000", 23, AMF_OBJECT, nullptr},
        // A strict array that claims more entries than bytes.
        {"0a7fffffff05", -1, 0, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.hex);
        // Built anew for each case, so lines from the previous one are cleared before decoding
        // starts.
        LogCapture log;
        std::string in = Unhex(c.hex);
        AmfProperty prop;
        int used = AMFProp_Decode(&prop, in.data(), static_cast<int>(in.size()), 0);
        EXPECT_EQ(used, c.used);
        // The type is compared only after a successful decode; the 0 in failing rows is just a
        // filler.
        if (c.used >= 0) {
            EXPECT_EQ(prop.p_type, c.type);
        }
        if (c.error) {
            // ASSERT, not EXPECT, because the next line indexes the vector.
            ASSERT_EQ(g_logged.size(), 1u);
            EXPECT_EQ(g_logged[0], c.error);
        } else {
            EXPECT_TRUE(g_logged.empty());
        }
        // The reset also runs after failed decodes, so the decoder has to leave prop resettable in
        // both cases.
        AMFProp_Reset(&prop);
    }
    std::string strict = Unhex("0a00000002003ff00000000000000040000000000000000");
    AmfProperty prop;
    ASSERT_EQ(AMFProp_Decode(&prop, strict.data(), static_cast<int>(strict.size()), 0), 23);
    // Guards the two indexed reads below. Array entries have empty names, so they can only be told
    // apart by position.
    ASSERT_EQ(prop.p_vu.p_object.o_num, 2);
    EXPECT_EQ(prop.p_vu.p_object.o_props[0].p_name.av_len, 0);
    EXPECT_EQ(prop.p_vu.p_object.o_props[1].p_vu.p_number, 2.0);
    AMFProp_Reset(&prop);
}

TEST(Amf, GarbageBeforeEndMarkerIsSkipped)
{
    // { a: 1.0 } then one garbage byte (0x11 0x05 would be read as a name) ...
    // here: a property whose name runs past the buffer, then 00 00 09.
    std::string in = Unhex("0001610" "03ff0000000000000" "ff" "000009");
    // The literals above are joined before Unhex sees them, so a split inside a byte does no harm.
    // After the 12 bytes of the property "a" come ff 00 00 09, and ff 00 read as a name length is
    // 65280, far more than is left.
    LogCapture log;
    AmfObject obj;
    // The final 1 makes the decoder expect a name before each value. The input is an object's
    // body, without the leading object marker.
    int used = AMF_Decode(&obj, in.data(), static_cast<int>(in.size()), 1);
    // Recovery consumes the end marker too, so all 16 bytes count as used.
    EXPECT_EQ(used, static_cast<int>(in.size()));
    ASSERT_EQ(obj.o_num, 1);
    EXPECT_EQ(obj.o_props[0].p_vu.p_number, 1.0);
    // Skipping starts at the bad property: one line per skipped byte (just 0xff).
    ASSERT_EQ(g_logged.size(), 1u);
    EXPECT_EQ(g_logged[0], "DECODING ERROR, IGNORING BYTES UNTIL NEXT KNOWN PATTERN!");
    AMF_Reset(&obj);

    // Without an end marker the skipping runs out of bytes: a failure.
    std::string bad = Unhex("000161003ff0000000000000ffff");
    used = AMF_Decode(&obj, bad.data(), static_cast<int>(bad.size()), 1);
    EXPECT_EQ(used, -1);
    // A failed decode keeps the properties read before the error, which is why the object still
    // has to be reset.
    EXPECT_EQ(obj.o_num, 1);
    AMF_Reset(&obj);
}

TEST(Amf, ObjectRoundTripAndLookups)
{
    char buf[512];
    char* end = buf + sizeof(buf);
    std::string n1 = "app", v1 = "live", n2 = "inner", n3 = "secureToken", v3 = "tok", n4 = "flag";
    AVal an1 = Av(n1), av1 = Av(v1), an3 = Av(n3), av3 = Av(v3), an4 = Av(n4), an2 = Av(n2);
    // inner and outer are built by hand. AMF_AddProp takes over the property's contents at the
    // call, so the single variable p can be refilled for each entry.
    AmfObject inner = {0, nullptr};
    AmfProperty p = {an3, AMF_STRING, {0}, 0};
    p.p_vu.p_aval = av3;
    AMF_AddProp(&inner, &p);
    AmfObject outer = {0, nullptr};
    p = {an1, AMF_STRING, {0}, 0};
    p.p_vu.p_aval = av1;
    AMF_AddProp(&outer, &p);
    p = {an2, AMF_OBJECT, {0}, 0};
    // This copies only the count and the pointer, so outer's second entry shares inner's array.
    // Adding to inner afterwards would not update that entry.
    p.p_vu.p_object = inner;
    AMF_AddProp(&outer, &p);
    p = {an4, AMF_BOOLEAN, {0}, 0};
    // Booleans have no field of their own; they are kept in p_number as 0 or 1.
    p.p_vu.p_number = 1;
    AMF_AddProp(&outer, &p);
    // These entries reuse the name "flag", which makes duplicates for the lookup below. With the 3
    // entries before them the object holds 23, and the last, at index 22, has the value 19.
    for (int i = 0; i < 20; i++) {   // grows past the first 16 entries
        p = {{nullptr, 0}, AMF_NUMBER, {0}, 0};
        p.p_name = an4;
        p.p_vu.p_number = i;
        AMF_AddProp(&outer, &p);
    }
    char* w = AMF_Encode(&outer, buf, end);
    ASSERT_NE(w, nullptr);
    EXPECT_EQ(buf[0], AMF_OBJECT);
    // An object ends with an empty name (length 0000) followed by marker 09.
    EXPECT_EQ(wexo::test::toHex(std::string(w - 3, w)), "000009");

    AmfProperty decoded;
    ASSERT_EQ(AMFProp_Decode(&decoded, buf, static_cast<int>(w - buf), 0), w - buf);
    AmfObject* obj = &decoded.p_vu.p_object;
    ASSERT_EQ(obj->o_num, 23);
    // Index -1 means search by name; a null name with an index of 0 or more picks by position.
    EXPECT_EQ(AMF_GetProp(obj, &an1, -1)->p_vu.p_aval.av_len, 4);
    EXPECT_EQ(AMF_GetProp(obj, &an4, -1)->p_type, AMF_BOOLEAN);   // the first "flag"
    EXPECT_EQ(AMF_GetProp(obj, nullptr, 22)->p_vu.p_number, 19.0);
    // An index past the end gives a property of type AMF_INVALID rather than a null pointer, so
    // the result can be read without a check.
    EXPECT_EQ(AMF_GetProp(obj, nullptr, 23)->p_type, AMF_INVALID);
    AmfProperty found;
    // "secureToken" exists only inside "inner", so a match proves that the search descends into
    // nested objects.
    ASSERT_TRUE(RTMP_FindFirstMatchingProperty(obj, &an3, &found));
    EXPECT_EQ(std::string(found.p_vu.p_aval.av_val, found.p_vu.p_aval.av_len), "tok");
    std::string pre = "secure";
    AVal apre = Av(pre);
    ASSERT_TRUE(RTMP_FindPrefixProperty(obj, &apre, &found));
    EXPECT_FALSE(RTMP_FindPrefixProperty(obj, &an3, &found));   // must be longer than the prefix
    // Must precede the next encode, which writes into the buffer that decoded was read from.
    AMFProp_Reset(&decoded);
    EXPECT_EQ(decoded.p_type, AMF_INVALID);

    // A buffer too small for the object is refused as a whole.
    EXPECT_EQ(AMF_Encode(&outer, buf, buf + 40), nullptr);
    // Invalid properties are refused silently; unknown types with a log line.
    AmfProperty bad = {{nullptr, 0}, AMF_INVALID, {0}, 0};
    EXPECT_EQ(AMFProp_Encode(&bad, buf, end), nullptr);
    LogCapture log;
    // The number in the expected message is the value of AMF_DATE, a type that can be decoded but
    // not encoded.
    bad.p_type = AMF_DATE;
    EXPECT_EQ(AMFProp_Encode(&bad, buf, end), nullptr);
    ASSERT_EQ(g_logged.size(), 1u);
    EXPECT_EQ(g_logged[0], "AMFProp_Encode, invalid type. 11");
    // The array is shared with outer's second entry, so it may be released only once. Changing
    // that entry's type before AMF_Reset keeps the reset from following the stale pointer.
    free(inner.o_props);
    outer.o_props[1].p_type = AMF_NULL;   // inner freed above
    AMF_Reset(&outer);
}

TEST(Amf, Amf3Values)
{
    // Integers use up to four bytes, seven bits in each of the first three: 81 00 is 1 << 7 = 128.
    // The low bit of a string length marks inline data, so 07 means three characters here and 02
    // is a reference. Dates come back as AMF_NUMBER.
    struct {
        const char* hex;
        int used;
        int type;
        double number;
        const char* text;
    } cases[] = {
        {"00", 1, AMF_NULL, 0, nullptr},
        {"01", 1, AMF_NULL, 0, nullptr},
        {"02", 1, AMF_BOOLEAN, 0, nullptr},
        {"03", 1, AMF_BOOLEAN, 1, nullptr},
        {"0405", 2, AMF_NUMBER, 5, nullptr},
        {"048100", 3, AMF_NUMBER, 128, nullptr},
        {"04ffffffff", 5, AMF_NUMBER, -1, nullptr},               // 29-bit sign extension
        {"04bfffffff", 5, AMF_NUMBER, 268435455, nullptr},        // largest positive
        {"05400c000000000000", 9, AMF_NUMBER, 3.5, nullptr},
        {"0607616263", 5, AMF_STRING, 0, "abc"},
        {"0602", 2, AMF_STRING, 0, ""},                           // a reference: empty
        {"08014270000000000000", 10, AMF_NUMBER, 1099511627776.0, nullptr},
        {"0909", -1, 0, 0, nullptr},
        {"0c", -1, 0, 0, nullptr},
        {"06ff", -1, 0, 0, nullptr},                              // truncated length
        // Object: dynamic anonymous class, a=1, then the empty name.
        {"0a0b0103610402" "01", 8, AMF_OBJECT, 0, nullptr},
        // Sealed class "C" with member x=2.
        {"0a1303430378" "0402", 8, AMF_OBJECT, 0, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.hex);
        std::string in = Unhex(c.hex);
        AmfProperty prop;
        int used = AMF3Prop_Decode(&prop, in.data(), static_cast<int>(in.size()), 0);
        EXPECT_EQ(used, c.used);
        if (c.used > 0) {
            EXPECT_EQ(prop.p_type, c.type);
            // Both types keep their value in p_number, so one comparison serves them.
            if (c.type == AMF_NUMBER || c.type == AMF_BOOLEAN) {
                EXPECT_EQ(prop.p_vu.p_number, c.number);
            }
            if (c.text) {
                // An empty string may come with a null pointer, which std::string must not be
                // given.
                EXPECT_EQ(std::string(prop.p_vu.p_aval.av_val ? prop.p_vu.p_aval.av_val : "", prop.p_vu.p_aval.av_len),
                          c.text);
            }
        }
        AMFProp_Reset(&prop);
    }
    // Through the AMF0 switch marker, with member names kept.
    std::string in = Unhex("110a0b0103610402" "036203" "01");
    AmfProperty prop;
    // Marker 11 switches one value to AMF3. All 12 bytes must be used, including the empty name 01
    // that closes the object.
    ASSERT_EQ(AMFProp_Decode(&prop, in.data(), static_cast<int>(in.size()), 0), static_cast<int>(in.size()));
    ASSERT_EQ(prop.p_type, AMF_OBJECT);
    ASSERT_EQ(prop.p_vu.p_object.o_num, 2);
    EXPECT_EQ(std::string(prop.p_vu.p_object.o_props[1].p_name.av_val, 1), "b");
    // Member "b" has the value marker 03, true, which is stored as 1.0.
    EXPECT_EQ(prop.p_vu.p_object.o_props[1].p_vu.p_number, 1.0);
    AMFProp_Reset(&prop);
}

// Counts nested objects: a plain value is 0, an empty object 1, an object holding an empty object
// 2. It recurses once per level, so it relies on the decoder's limit for its own stack use.
int Depth(const AmfProperty& p)
{
    int d = 0;
    if (p.p_type == AMF_OBJECT) {
        for (int i = 0; i < p.p_vu.p_object.o_num; i++)
            d = std::max(d, Depth(p.p_vu.p_object.o_props[i]));
        d++;
    }
    return d;
}

TEST(Amf, DeepNestingIsBounded)
{
    // The first depth is the deepest one accepted, the second lies far beyond it.
    for (int depth : {kAmfMaxDepth, 5000}) {
        std::string in;
        // The outermost value has no name, so it is a bare marker 03; each inner one is a property
        // "x". Depth 2 gives 03, 0001 78 03, then two end markers. The explicit lengths are needed
        // because the literals contain zero bytes.
        for (int i = 0; i < depth; i++)
            in += i == 0 ? std::string("\x03", 1) : std::string("\x00\x01x\x03", 4);
        for (int i = 0; i < depth; i++)
            in += std::string("\x00\x00\x09", 3);
        // Takes in the error lines that the deep case produces; they are not compared.
        LogCapture quiet;
        AmfProperty prop;
        int used = AMFProp_Decode(&prop, in.data(), static_cast<int>(in.size()), 0);
        if (depth <= kAmfMaxDepth) {
            EXPECT_EQ(used, static_cast<int>(in.size()));
            EXPECT_EQ(Depth(prop), depth);
        } else {
            // The too-deep object is dropped; its parents resynchronise at their end markers.
            EXPECT_LE(Depth(prop), kAmfMaxDepth);
        }
        AMFProp_Reset(&prop);
    }
}
