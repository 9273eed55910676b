// Address parsers and the UDP transport's receive path (sender check, IP and
// port filters, sender text) on arbitrary input.
#include "modules/udp_transport/source/udp_transport_impl.h"

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

using namespace ruvedor;

namespace {

class Sink : public UdpTransportData {
public:
    void IncomingRTPPacket(const int8_t* data, int32_t length, const char* ip, uint16_t) override
    {
        Touch(data, length, ip);
    }
    void IncomingRTCPPacket(const int8_t* data, int32_t length, const char* ip, uint16_t) override
    {
        Touch(data, length, ip);
    }

private:
    void Touch(const int8_t* data, int32_t length, const char* ip)
    {
        // The last byte and the whole address string are read, so a wrong length or a missing
        // terminator shows up here. A length of 0 would index before the data, so callers must
        // pass at least 1.
        sum_ += static_cast<uint8_t>(data[length - 1]) + std::strlen(ip);
    }
    size_t sum_ = 0;
};

// Keeps one transport per address family, made on first use and never freed, so its settings carry
// over from one input to the next.
UdpTransportImpl* SharedTransport(bool ipV6)
{
    static Sink sink;
    static UdpTransportImpl* transports[2] = {nullptr, nullptr};
    UdpTransportImpl*& t = transports[ipV6 ? 1 : 0];
    if (!t) {
        uint8_t threads = 1;
        t = static_cast<UdpTransportImpl*>(UdpTransport::Create(0, threads));
        if (ipV6)
            t->EnableIpV6();
        // Installs the callback; port 0 then stops before any socket is made.
        t->InitializeReceiveSockets(&sink, 0);
    }
    return t;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 2)
        return 0;
    // Example: 43 is 32+8+2+1, so it picks the IPv6 transport, an IP filter from the text, first
    // filter port 5004, a forced family and the RTP callback.
    const uint8_t flags = data[0];
    const size_t textLength = data[1] % 80;
    data += 2;
    size -= 2;
    // The wanted length is 0 to 79, cut to what is left: a length byte of 200 asks for 40.
    const size_t n = textLength < size ? textLength : size;
    const std::string text(reinterpret_cast<const char*>(data), n);
    data += n;
    size -= n;

    UdpTransport::IsIpAddressValid(text.c_str(), false);
    UdpTransport::IsIpAddressValid(text.c_str(), true);
    // Sized for an IPv6 address of 16 bytes; an IPv4 one needs 4.
    uint8_t out[16];
    UdpTransport::InetPresentationToNumeric(kAfInet, text.c_str(), out);
    UdpTransport::InetPresentationToNumeric(kAfInet6, text.c_str(), out);
    UdpTransport::InetAddrIPV4(text.c_str());

    const bool ipV6 = flags & 1;
    UdpTransportImpl* t = SharedTransport(ipV6);
    // Called on both branches, since a filter set by an earlier input would otherwise stay on the
    // shared transport.
    if (flags & 2)
        t->SetFilterIP(text.c_str());
    else
        t->SetFilterIP(nullptr);
    if (flags & 4)
        t->SetSendIP(text.c_str());
    t->SetFilterPorts((flags & 8) ? 5004 : 0, (flags & 16) ? 5005 : 0);

    SocketAddress from;
    std::memset(&from, 0, sizeof(from));
    // A short input fills only the front of the address, and the rest stays zero.
    const size_t addressBytes = size < sizeof(from) ? size : sizeof(from);
    std::memcpy(&from, data, addressBytes);
    data += addressBytes;
    size -= addressBytes;
    // Must follow the copy, which would overwrite the family. With the bit clear, the family is
    // whatever the input holds.
    if (flags & 32)
        from._sockaddr_in.sin_family = ipV6 ? kAfInet6 : kAfInet;
    const int8_t* payload = reinterpret_cast<const int8_t*>(data);
    if (flags & 64)
        UdpTransportImpl::IncomingRTCPCallback(t, payload, static_cast<int32_t>(size), &from);
    else
        UdpTransportImpl::IncomingRTPCallback(t, payload, static_cast<int32_t>(size), &from);
    return 0;
}
