// Drives Stream and String with operations read from the input and checks them against a
// std::string model; any difference aborts.
#include "Common/Common.h"

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

// Reads the input as a program: each round takes an operation and a length, applies the operation
// to the Stream and, where it changes content, the same edit to the std::string model. Size and
// bytes are compared after every round, so a difference shows up at the operation that caused it.
// Input hands out the bytes and yields zeros once it is drained, which lets a round finish on
// short input.
struct Input {
    const uint8_t* p;
    size_t n;
    uint8_t byte() { return n ? (--n, *p++) : 0; }
    int num(int mod) { return mod > 0 ? ((byte() << 8) | byte()) % mod : 0; }
    std::string bytes(int len)
    {
        // Stops early when the input ends, so callers must use the size of the result and not the
        // length they asked for.
        std::string s;
        while (len-- > 0 && n) s += static_cast<char>(byte());
        return s;
    }
};

std::string bytesOf(const Common::Stream& s)
{
    // The read position is moved on this local Stream, not on the one being checked.
    Common::Stream c(s);
    std::string out(static_cast<size_t>(c.size()), '\0');
    if (!out.empty() && (!c.readStart(0) || !c.read(reinterpret_cast<unsigned char*>(out.data()), c.size())))
        std::abort();
    return out;
}

void check(bool ok)
{
    if (!ok) std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    Input in{data, size};
    Common::Stream s;
    std::string m;
    std::vector<Common::Stream> keep;
    while (in.n) {
        int op = in.byte() % 9;
        // Two bytes reduced to 0 to 599: a value of 1000 gives 400.
        int len = in.num(600);
        switch (op) {
        case 0: {
            std::string b = in.bytes(len);
            s.putTail(b.data(), static_cast<int>(b.size()));
            m += b;
            break;
        }
        case 1: {
            std::string b = in.bytes(len);
            s.putHead(b.data(), static_cast<int>(b.size()));
            m = b + m;
            break;
        }
        case 2: {
            std::string b = in.bytes(len);
            Common::Stream o(b.data(), static_cast<int>(b.size()));
            s.putTail(o);
            keep.push_back(o);
            // Cutting o after it was appended must not show in s; the comparison below would catch
            // it.
            o.cutHead(1);
            m += b;
            break;
        }
        case 3: {
            std::string b = in.bytes(len);
            Common::Stream o(b.data(), static_cast<int>(b.size()));
            s.putHead(o);
            m = b + m;
            break;
        }
        case 4:
            s.cutHead(len);
            // The length may exceed the content: with 10 bytes and length 50 the model drops 10,
            // and the Stream must end up empty as well.
            m.erase(0, std::min(m.size(), static_cast<size_t>(len)));
            break;
        case 5:
            s.cutTail(len);
            m.resize(m.size() - std::min(m.size(), static_cast<size_t>(len)));
            break;
        case 6: {
            Common::Stream c(s);
            c.putTail(static_cast<unsigned char>(len));
            // Only the low byte of len is appended, so 300 adds 44. The check below then proves
            // that s did not grow with c.
            check(bytesOf(c) == m + static_cast<char>(len));
            break;
        }
        case 7: {
            Common::String str = s.toString();
            std::string pat = in.bytes(len % 5);
            // Runs from 0 to size + 1, so starts at and just past the end are tried too.
            int from = in.num(static_cast<int>(m.size()) + 2);
            // std::string finds an empty pattern, but String is expected to answer -1, so that
            // case is set to npos by hand.
            size_t e = pat.empty() ? std::string::npos : m.find(pat, static_cast<size_t>(from));
            check(str.find(pat.data(), from, static_cast<int>(pat.size())) ==
                  (e == std::string::npos ? -1 : static_cast<int>(e)));
            size_t r = pat.empty() ? std::string::npos : m.rfind(pat, static_cast<size_t>(from));
            check(str.rfind(pat.data(), from, static_cast<int>(pat.size())) ==
                  (r == std::string::npos ? -1 : static_cast<int>(r)));
            std::vector<Common::String> pieces;
            str.split(pieces, ";", len % 4 - 1);
            str.toInt(0);
            str.toLong(0);
            break;
        }
        case 8: {
            // Reads from any position, the end included, may fail; they only must leave size and
            // content as they were.
            s.readStart(in.num(static_cast<int>(m.size()) + 1));
            int v;
            Common::Stream out;
            s.read(v);
            s.read(out, len);
            break;
        }
        }
        check(s.size() == static_cast<int>(m.size()));
        check(bytesOf(s) == m);
    }
    return 0;
}
