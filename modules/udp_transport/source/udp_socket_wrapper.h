#pragma once

#include "modules/udp_transport/interface/udp_transport.h"

#include <atomic>
#include <cstdint>

namespace ruvedor {

class EventWrapper;
class UdpSocketManager;

class UdpSocketWrapper {
public:
    typedef void* CallbackObj;
    typedef void (*IncomingSocketCallback)(CallbackObj obj, const int8_t* buf, int32_t len,
                                           const SocketAddress* from);

    // A socket registered with mgr, or null.
    static UdpSocketWrapper* CreateSocket(int32_t id, UdpSocketManager* mgr, CallbackObj obj,
                                          IncomingSocketCallback cb, bool ipV6Enable = false,
                                          bool disableGQOS = false);

    virtual ~UdpSocketWrapper();
    virtual int32_t ChangeUniqueId(int32_t id) = 0;
    virtual bool SetCallback(CallbackObj obj, IncomingSocketCallback cb) = 0;
    virtual bool Bind(const SocketAddress& name) = 0;
    // Until started, received datagrams are read and dropped.
    virtual bool StartReceiving();
    virtual bool StartReceiving(uint32_t receiveBuffers);
    virtual bool StopReceiving();
    virtual bool ValidHandle() = 0;
    virtual bool SetSockopt(int32_t level, int32_t optname, const int8_t* optval,
                            int32_t optlen) = 0;
    virtual int32_t SetTOS(int32_t serviceType) = 0;
    virtual int32_t SetPCP(int32_t pcp);
    virtual int32_t SendTo(const int8_t* buf, int32_t len, const SocketAddress& to) = 0;
    virtual void SetEventToNull();
    // Unregisters and closes the socket; the socket manager's thread deletes
    // it. The owner must not touch the socket afterwards.
    virtual void CloseBlocking() {}
    virtual bool SetQos(int32_t serviceType, int32_t tokenRate, int32_t bucketSize,
                        int32_t peekBandwith, int32_t minPolicedSize, int32_t maxSduSize,
                        const SocketAddress& stRemName, int32_t overrideDSCP = 0);
    virtual int32_t GetSocket() = 0;
    virtual bool SetQosOverride() { return false; }
    virtual int GetFd() = 0;
    virtual int GetError() = 0;

protected:
    UdpSocketWrapper();
    std::atomic<bool> _wantsIncoming;
    EventWrapper* _deleteEvent;
};

} // namespace ruvedor
