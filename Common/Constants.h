// Constants of the Common library that both ends of a link (or every endpoint) must share, picked
// once here; test servers include this header too. Also the keystream that scrambles stream frames
// and packet streams.
#pragma once

#include <cstdint>

// Public addresses towards which local-address discovery "connects" a datagram socket to learn
// the source address the system would use (nothing is sent). Also the literal whose resolution
// tells whether the network synthesises IPv6 addresses. Settable: "Network.DiscoveryIpv4" and
// "Network.DiscoveryIpv6".
#define WEXO_DISCOVERY_IPV4 "8.8.8.8"
#define WEXO_DISCOVERY_IPV6 "2001:4860:4860::8888"

namespace Common {

// Keystream constants (every endpoint uses the same pair).
constexpr uint32_t kKeystreamK1 = 0x9E3779B9u;
constexpr uint32_t kKeystreamK2 = 0x85EBCA6Bu;

// Label of the Kx master-secret derivation: 17 ASCII characters, client side only.
constexpr char kKxMasterLabel[] = "wexo master key 1";
static_assert(sizeof(kKxMasterLabel) == 18, "the Kx label has 17 characters");

// One direction of the scrambling keystream. Byte c is block[c mod 16]; a new block is made
// whenever c mod 16 is 0. Both ends of a direction produce the same bytes, so scrambling and
// unscrambling are the same XOR.
class Keystream {
public:
    Keystream() = default;
    explicit Keystream(uint32_t seed) { reset(seed); }
    void reset(uint32_t seed)
    {
        _m = _h = seed;
        _c = 0;
    }
    // Starts over from the current multiplier word (both ends do it on a stream restart).
    void restart()
    {
        _h = _m;
        _c = 0;
    }
    unsigned char next()
    {
        unsigned idx = _c & 15u;
        if (idx == 0) makeBlock();
        ++_c;
        return _block[idx];
    }
    void apply(unsigned char* p, int n)
    {
        for (int i = 0; i < n; ++i) p[i] ^= next();
    }
    uint32_t count() const { return _c; }

private:
    static void put(unsigned char* b, uint32_t v)
    {
        b[0] = static_cast<unsigned char>(v >> 24);
        b[1] = static_cast<unsigned char>(v >> 16);
        b[2] = static_cast<unsigned char>(v >> 8);
        b[3] = static_cast<unsigned char>(v);
    }
    void makeBlock()
    {
        _h += kKeystreamK1;
        put(_block, _h);
        _h *= _m;
        _m += kKeystreamK2;
        put(_block + 4, _h);
        _h ^= _h << 16;
        put(_block + 8, _h);
        _h ^= _m + _c / 16;
        put(_block + 12, _h);
    }

    uint32_t _m = 0;
    uint32_t _h = 0;
    uint32_t _c = 0;
    unsigned char _block[16] = {};
};

} // namespace Common

namespace Common {

// Router service texts. No outside router speaks them: our clients and our test router share
// them. A digest of public data with a fixed text authenticates nothing; the unreachable notices
// only keep a stray packet from closing a connection.
// Mixed into the "accessAuth" digest: nonce, this text, then the app's secret.
constexpr char kRouterAuthText[] = "wexoarc";
static_assert(sizeof(kRouterAuthText) == 8, "the access text has 7 characters");
// Follow the remote address text in the digest of host (2) and port (3) unreachable notices,
// and the channel numbers in that of channel unreachable (6).
constexpr char kRouterUnreachHostText[] = "wexo-unreach-host-2";
constexpr char kRouterUnreachPortText[] = "wexo-unreach-port-3";
constexpr char kRouterUnreachChanText[] = "wexo-unreach-chan-6";
static_assert(sizeof(kRouterUnreachHostText) == 20 && sizeof(kRouterUnreachPortText) == 20 &&
                  sizeof(kRouterUnreachChanText) == 20,
              "the unreachable texts have 19 characters");

// The account API's built-in texts that the service side checks too (each a setting of the
// client, with this default): the client password of a "clientAuth" request (16 hex digits), the
// password placeholder an account created in RSA mode is sent with, and the DES key, as hex, of
// the older enciphered form of provisioned values.
constexpr char kClientAuthPwd[] = "5a17c0de9b3e4f21";
constexpr char kRsaPwdPlaceholder[] = "HbnKeq8350296";
constexpr char kProvisionDesKeyHex[] = "4d73704465734b31";

} // namespace Common
