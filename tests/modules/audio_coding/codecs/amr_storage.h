// An RFC 4867 payload unpacker written apart from ours (Python): turns a list
// of payloads into an .amr or .awb storage file (RFC 4867 section 5) that
// ffmpeg's own AMR decoders read.
#pragma once

#include <string>
#include <vector>

#include "tests/support/test_support.h"

namespace wexo::test::codecs {

inline const char* kAmrStorageScript = R"PY(
import sys
wide, octet, out = sys.argv[1] == 'wb', sys.argv[2] == 'oa', sys.argv[3]
nb = [95, 103, 118, 134, 148, 159, 204, 244, 39] + [0] * 7
wb = [132, 177, 253, 285, 317, 365, 397, 461, 477, 40] + [0] * 6
bits_of = wb if wide else nb
res = bytearray(b'#!AMR-WB\n' if wide else b'#!AMR\n')
for line in sys.stdin.read().split():
    data = bytes.fromhex(line)
    bits = ''.join(format(b, '08b') for b in data)
    pos = 8 if octet else 4
    tocs = []
    while True:
        e = bits[pos:pos + 6]
        pos += 8 if octet else 6
        tocs.append((int(e[1:5], 2), int(e[5])))
        if e[0] == '0':
            break
    for ft, q in tocs:
        n = bits_of[ft]
        sb = bits[pos:pos + n]
        pos += ((n + 7) // 8 * 8) if octet else n
        sb += '0' * ((8 - len(sb) % 8) % 8)
        res.append((ft << 3) | (q << 2))
        res += bytes(int(sb[i:i + 8], 2) for i in range(0, len(sb), 8))
open(out, 'wb').write(res)
)PY";

// Writes the storage file; false when the script failed.
inline bool writeAmrStorage(const std::vector<std::string>& payloads, bool wide, bool octet, const std::string& path)
{
    std::string in;
    for (const auto& p : payloads) in += toHex(p) + "\n";
    return runPython(kAmrStorageScript, {wide ? "wb" : "nb", octet ? "oa" : "be", path}, in).exitCode == 0;
}

} // namespace wexo::test::codecs
