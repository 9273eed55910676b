// Feeds bytes to the binary and JSON value readers and to the endpoint and object-id parsers.
#include <cstddef>
#include <cstdint>
#include <set>

#include "Common/EndpointText.h"
#include "Common/ValueCodec.h"

using namespace Common;

namespace {

// Reads values in an order chosen by the bytes until the reader gives up.
void readBinary(const Stream& data, const uint8_t* plan, size_t n)
{
    IputStreamPtr in = IputStream::create(data);
    try {
        // Ends when the plan runs out, the data is used up or a read throws. Plan byte 16 gives 16
        // % 9 = 7, a String read.
        for (size_t i = 0; i < n && in->remain() > 0; ++i) {
            bool b;
            unsigned char c;
            short s;
            int v;
            long long l;
            float f;
            double d;
            String t;
            Stream st;
            switch (plan[i] % 9) {
            case 0: in->read(b); break;
            case 1: in->read(c); break;
            case 2: in->read(s); break;
            case 3: in->read(v); break;
            case 4: in->read(l); break;
            case 5: in->read(f); break;
            case 6: in->read(d); break;
            case 7: in->read(t); break;
            case 8: in->read(st); break;
            }
        }
    } catch (const Exception&) {
    }
}

// Visits every member of every object and array, reading each as every kind.
void walkJson(IputStream& in, int depth)
{
    // The depth follows the nesting in the input, so this cap bounds the recursion: levels 0 to 40
    // are visited.
    if (depth > 40)
        return;
    std::set<String> names;
    in.textList(names);
    // The empty name is read like the listed ones, but the test before textStart keeps the walk
    // from descending into it.
    names.insert(String());
    for (const String& name : names) {
        int count = in.textCount(name);
        // Limits the fan-out at each level: of an array with 1000 elements only the first 8 are
        // read.
        for (int i = 0; i < count && i < 8; ++i) {
            bool b;
            int v;
            long long l;
            double d;
            String t;
            Stream st;
            in.textRead(name, b, i);
            in.textRead(name, v, i);
            in.textRead(name, l, i);
            in.textRead(name, d, i);
            in.textRead(name, t, i);
            in.textRead(name, st, i);
            in.textReadData(name, st, i);
            // textEnd runs only after a textStart that succeeded, so the reader is back at this
            // level before the next index or name is tried.
            if (!name.empty() && in.textStart(name, i)) {
                walkJson(in, depth + 1);
                in.textEnd();
            }
        }
    }
    in.save();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size == 0)
        return 0;
    const uint8_t* body = data + 1;
    size_t n = size - 1;
    // The remainder picks the group of parsers, so byte 6 takes case 2, the endpoint texts.
    switch (data[0] % 4) {
    case 0: {
        // The plan is the tail of the input: the same bytes are data and order.
        Stream s(body, (int)n);
        // The type byte goes in front of the fuzzed bytes, so the reader is created for the binary
        // format whatever the input holds. The plan still points at the bytes without it.
        s.putHead((unsigned char)StreamData);
        readBinary(s, body, n);
        break;
    }
    case 1: {
        Stream s(body, (int)n);
        s.putHead((unsigned char)StreamJson);
        // Both creating the reader and walking it may throw on malformed text, so both stay inside
        // the try.
        try {
            IputStreamPtr in = IputStream::create(s);
            walkJson(*in.get(), 0);
        } catch (const Exception&) {
        }
        break;
    }
    case 2: {
        String text(reinterpret_cast<const char*>(body), (int)n);
        std::vector<Endpoint> eps;
        decodeEndpointVec(text, eps);
        // Whatever was decoded is encoded with three different second arguments, and the results
        // are dropped: this only exercises the encoder.
        encodeEndpointVec(eps, String("__origianal__"));
        encodeEndpointVec(eps, String("10.1.2.3"));
        encodeEndpointVec(eps, String("x#2001:db8::1"));
        for (auto& ep : eps) {
            SecurityType level;
            getEndpointSecurity(ep, level, true);
        }
        EndpointOptions maps;
        decodeEndpointMaps(text, maps);
        decodePortMaps(text, maps);
        __getMapPort(text, 8000);
        break;
    }
    case 3: {
        String text(reinterpret_cast<const char*>(body), (int)n);
        ObjectId oid;
        // Only an id that decoded is encoded again, so the encoder does not see a half-filled oid.
        if (decodeObjectId(text, oid)) {
            encodeObjectId(oid, String("__origianal__"));
            encodeObjectId(oid, String("192.168.1.1"));
        }
        break;
    }
    }
    return 0;
}
