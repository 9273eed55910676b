// A channel's external encryption over plain libsrtp2 sessions
// (AES_CM_128_HMAC_SHA1_80): one outbound session with the local key for
// encrypt, one inbound with the peer's for decrypt.
#pragma once

#include <srtp2/srtp.h>

#include <cstring>
#include <mutex>

#include "modules/interface/module_common_types.h"

namespace wexo::test::vie {

// Encrypts and decrypts a channel's RTP and RTCP packets through two libsrtp2 sessions, one for
// each direction. The four virtual methods differ only in the session and the library call they
// hand to run, which copies the packet to the output and transforms it there. The channel argument
// is ignored, so one object keeps a single pair of sessions. Check ok() before use: after a failed
// setup a session can be null, and run passes it on as it is.
class SrtpEncryption : public ruvedor::Encryption {
public:
    // Keys: 30 bytes each (16 key, 14 salt).
    SrtpEncryption(const uint8_t* localKey, const uint8_t* peerKey)
    {
        static std::once_flag once;
        std::call_once(once, [] { srtp_init(); });
        // If the outbound session fails, the inbound one is not tried and in_ stays null, which
        // the destructor allows for.
        ok_ = make(&out_, localKey, ssrc_any_outbound) && make(&in_, peerKey, ssrc_any_inbound);
    }
    ~SrtpEncryption() override
    {
        if (out_)
            srtp_dealloc(out_);
        if (in_)
            srtp_dealloc(in_);
    }
    bool ok() const { return ok_; }

    void encrypt(int, unsigned char* in, unsigned char* out, int n, int* outLen) override
    {
        run(out_, in, out, n, outLen, srtp_protect);
    }
    void decrypt(int, unsigned char* in, unsigned char* out, int n, int* outLen, const char*, uint16_t) override
    {
        run(in_, in, out, n, outLen, srtp_unprotect);
    }
    void encrypt_rtcp(int, unsigned char* in, unsigned char* out, int n, int* outLen) override
    {
        run(out_, in, out, n, outLen, srtp_protect_rtcp);
    }
    void decrypt_rtcp(int, unsigned char* in, unsigned char* out, int n, int* outLen, const char*,
                      uint16_t) override
    {
        run(in_, in, out, n, outLen, srtp_unprotect_rtcp);
    }

private:
    using Op = srtp_err_status_t (*)(srtp_t, void*, int*);
    static bool make(srtp_t* session, const uint8_t* key, srtp_ssrc_type_t direction)
    {
        srtp_policy_t policy;
        // Zeroing also clears policy.next, which srtp_create follows as a list, so exactly one
        // policy is read.
        std::memset(&policy, 0, sizeof(policy));
        srtp_crypto_policy_set_rtp_default(&policy.rtp);
        srtp_crypto_policy_set_rtcp_default(&policy.rtcp);
        policy.ssrc.type = direction;
        policy.key = const_cast<uint8_t*>(key);
        policy.window_size = 128;
        return srtp_create(session, &policy) == srtp_err_status_ok;
    }
    void run(srtp_t session, const unsigned char* in, unsigned char* out, int n, int* outLen, Op op)
    {
        // Output room: the engine's 1500 bytes; the tag may reach past a full packet.
        if (n <= 0 || n > 1500 - 14) {
            *outLen = -1;
            return;
        }
        // libsrtp2 works in place, hence the copy; the buffers must not overlap. At the limit of
        // 1486 bytes, RTP grows by a 10-byte tag to 1496, and RTCP by the tag and a 4-byte index
        // to 1500.
        std::memcpy(out, in, static_cast<size_t>(n));
        int len = n;
        // Each call changes its session's packet index or replay state, so calls from several
        // threads must take turns. One lock covers both directions.
        std::lock_guard<std::mutex> lock(m_);
        *outLen = op(session, out, &len) == srtp_err_status_ok ? len : -1;
    }
    std::mutex m_;
    srtp_t out_ = nullptr;
    srtp_t in_ = nullptr;
    bool ok_ = false;
};

} // namespace wexo::test::vie
