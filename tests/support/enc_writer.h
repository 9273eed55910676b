// ENC(...) values written by an outside hand: PBEWithMD5AndDES done the long way in Python (MD5
// applied 1000 times to pass phrase and salt gives key and IV, openssl's DES-CBC enciphers; the
// value is Base64 of salt and ciphertext), for the readers of such values to decipher.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "tests/support/test_support.h"

namespace wexo::test {

// The values of (pass phrase, plain text) pairs, made in one run; empty strings when it fails.
inline std::vector<std::string> encValues(const std::vector<std::pair<std::string, std::string>>& inputs)
{
    const char* program = R"(
import base64, hashlib, os, subprocess, sys
args = sys.argv[1:]
for pw, plain in zip(args[0::2], args[1::2]):
    # A fixed salt per value: DES-CBC has no integrity check, so under a wrong
    # phrase about one random salt in 256 still ends in valid padding.
    salt = hashlib.sha256((pw + '\0' + plain).encode()).digest()[:8]
    d = pw.encode() + salt
    for _ in range(1000):
        d = hashlib.md5(d).digest()
    ct = subprocess.run(['openssl', 'enc', '-des-cbc', '-provider', 'legacy', '-provider', 'default',
                         '-K', d[:8].hex(), '-iv', d[8:16].hex()], input=plain.encode(), capture_output=True,
                        check=True).stdout
    print(base64.b64encode(salt + ct).decode())
)";
    std::vector<std::string> args;
    for (const auto& [p, t] : inputs) {
        args.push_back(p);
        args.push_back(t);
    }
    auto r = runPython(program, args);
    EXPECT_EQ(r.exitCode, 0);
    std::vector<std::string> values;
    size_t pos = 0;
    for (size_t i = 0; i < inputs.size(); ++i) {
        size_t end = r.out.find('\n', pos);
        values.push_back(end == std::string::npos ? std::string() : r.out.substr(pos, end - pos));
        pos = end == std::string::npos ? r.out.size() : end + 1;
    }
    return values;
}

} // namespace wexo::test
