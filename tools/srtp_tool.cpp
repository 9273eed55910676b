// wexo-srtp: protects or unprotects the RTP and RTCP datagrams of a capture
// with the media engine's SRTP manager, so that Wireshark can read a stream
// with its key, or so that a capture of ours can be checked.
//   wexo-srtp protect|unprotect --cipher aes|sm4|zuc --key HEX in.pcap out.pcap
// The key is 30 bytes (master key and salt) in 60 hex digits; HMAC-SHA1 with
// 80-bit tags. Datagrams that fail to unprotect are left out and counted.
#include <stdio.h>
#include <string.h>

#include <string>
#include <vector>

#include "mme/mme_internal.h"
#include "mme/mme_srtp.h"
#include "tools/pcap_io.h"
#include "tools/srtp_key.h"
#include "zos/zos_log.h"

namespace {

int usage()
{
    fprintf(stderr, "usage: wexo-srtp protect|unprotect --cipher aes|sm4|zuc --key HEX in.pcap out.pcap\n");
    return 2;
}

void quiet(void *, uint32_t, const char *, const char *) {}

} // namespace

int main(int argc, char **argv)
{
    std::string op, cipher, keyHex;
    std::vector<std::string> files;
    for (int i = 1; i < argc; i++) {
        std::string a = argv[i];
        if ((a == "--cipher" || a == "--key") && i + 1 < argc)
            (a == "--cipher" ? cipher : keyHex) = argv[++i];
        else if (op.empty() && (a == "protect" || a == "unprotect"))
            op = a;
        else if (!a.empty() && a[0] != '-')
            files.push_back(a);
        else
            return usage();
    }
    if (op.empty() || files.size() != 2)
        return usage();
    uint8_t cipherId = cipher == "aes" ? MME_SRTP_CIPHER_AES : cipher == "sm4" ? MME_SRTP_CIPHER_SM4
                                                             : cipher == "zuc" ? MME_SRTP_CIPHER_ZUC : 0;
    if (!cipherId) {
        fprintf(stderr, "wexo-srtp: --cipher is aes, sm4 or zuc\n");
        return 2;
    }
    std::vector<uint8_t> key;
    if (!wexo::tools::parseSrtpKey(keyHex, key)) {
        fprintf(stderr, "wexo-srtp: --key takes 60 hex digits (30 bytes: master key and salt)\n");
        return 2;
    }
    std::vector<wexo::tools::UdpDatagram> in, out;
    std::string error;
    if (!wexo::tools::readPcap(files[0], in, error)) {
        fprintf(stderr, "wexo-srtp: %s\n", error.c_str());
        return 1;
    }
    Zos_LogSetTestHook(quiet, nullptr);
    if (Mme_SrtpLibInit() != 0) {
        fprintf(stderr, "wexo-srtp: the SRTP library did not start\n");
        return 1;
    }
    ST_MME_SRTP_MGR mgr;
    if (Mme_SrtpInit(&mgr, 1, "MME", nullptr, nullptr) != 0) {
        fprintf(stderr, "wexo-srtp: no SRTP session\n");
        return 1;
    }
    bool protect = op == "protect";
    (protect ? Mme_SrtpSetSendParm : Mme_SrtpSetRecvParm)(&mgr, cipherId, 30, MME_SRTP_AUTH_HMAC_SHA1, 20, 10,
                                                          key.data(), 3, 3);
    size_t failed = 0;
    for (auto &d : in) {
        std::vector<uint8_t> buf(d.data.size() + SRTP_MAX_TRAILER_LEN);
        int n = 0;
        if (protect)
            Mme_SrtpEncrypt(1, &mgr, d.data.data(), buf.data(), int(d.data.size()), &n);
        else
            Mme_SrtpDecrypt(1, &mgr, d.data.data(), buf.data(), int(d.data.size()), &n, nullptr, 0);
        if (n <= 0) {
            failed++;
            continue;
        }
        buf.resize(size_t(n));
        d.data = std::move(buf);
        out.push_back(std::move(d));
    }
    Mme_SrtpDestroy(&mgr);
    Mme_SrtpLibShutdown();
    if (!wexo::tools::writePcap(files[1], out)) {
        fprintf(stderr, "wexo-srtp: cannot write %s\n", files[1].c_str());
        return 1;
    }
    fprintf(stderr, "wexo-srtp: %zu datagrams %s, %zu refused\n", out.size(), protect ? "protected" : "unprotected",
            failed);
    return out.empty() && !in.empty() ? 1 : 0;
}
