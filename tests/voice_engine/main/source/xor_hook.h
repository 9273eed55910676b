// A packet hook for the voice channel tests: XOR with a key byte both ways;
// an answer other than 1 makes it drop (0) or fail (-1). RTCP has its own
// answer: the modules' process threads send reports at any time, and a failing
// RTP answer must not catch them.
#pragma once

#include <atomic>
#include <cstdint>

#include "modules/interface/module_common_types.h"

namespace wexo::test::voe {

using ruvedor::Encryption;

class XorHook : public Encryption {
public:
    explicit XorHook(uint8_t k) : key(k) {}
    void encrypt(int, unsigned char* in, unsigned char* out, int n, int* outLen) override { run(in, out, n, outLen); }
    void decrypt(int, unsigned char* in, unsigned char* out, int n, int* outLen, const char*, uint16_t) override
    {
        run(in, out, n, outLen);
    }
    void encrypt_rtcp(int, unsigned char* in, unsigned char* out, int n, int* outLen) override
    {
        run(in, out, n, outLen, rtcpAnswer);
    }
    void decrypt_rtcp(int, unsigned char* in, unsigned char* out, int n, int* outLen, const char*,
                      uint16_t) override
    {
        run(in, out, n, outLen, rtcpAnswer);
    }
    void run(unsigned char* in, unsigned char* out, int n, int* outLen)
    {
        ++calls;
        run(in, out, n, outLen, answer);
    }
    void run(unsigned char* in, unsigned char* out, int n, int* outLen, int mode)
    {
        if (mode != 1) {
            *outLen = mode;
            return;
        }
        for (int i = 0; i < n; ++i)
            out[i] = in[i] ^ key;
        *outLen = n;
    }
    uint8_t key;
    std::atomic<int> answer{1};      // RTP; 1: XOR, else the length reported
    std::atomic<int> rtcpAnswer{1};  // the same for RTCP
    std::atomic<int> calls{0};       // RTP only
};

} // namespace wexo::test::voe
