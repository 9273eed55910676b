#pragma once

#include "modules/udp_transport/source/udp_socket_wrapper.h"

#include <atomic>

namespace ruvedor {

class ConditionVariableWrapper;
class CriticalSectionWrapper;

class UdpSocketPosix : public UdpSocketWrapper {
public:
    UdpSocketPosix(int32_t id, UdpSocketManager* mgr, bool ipV6Enable = false);
    ~UdpSocketPosix() override;

    int32_t ChangeUniqueId(int32_t id) override;
    bool SetCallback(CallbackObj obj, IncomingSocketCallback cb) override;
    bool Bind(const SocketAddress& name) override;
    bool SetSockopt(int32_t level, int32_t optname, const int8_t* optval,
                    int32_t optlen) override;
    int32_t SetTOS(int32_t serviceType) override;
    int32_t SendTo(const int8_t* buf, int32_t len, const SocketAddress& to) override;
    bool ValidHandle() override;
    void CloseBlocking() override;
    int32_t GetSocket() override { return _socket.load(); }
    int GetFd() override { return _socket.load(); }
    int GetError() override { return _error.load(); }

    // On the socket manager's thread: reads what arrived and hands it on.
    void HasIncoming();
    // On the socket manager's thread: closes the descriptor of a socket whose
    // owner waits in CloseBlocking, then waits for the owner's acknowledgement.
    void ReadyForDeletion();
    // Called after EPIPE; every fourth call replaces the socket by a new one
    // under the same descriptor number, bound to the same address.
    void ReCreateSocket();
    // True once CloseBlocking has begun (the worker may then drop the socket).
    bool WantsClose() const { return _waitForClose.load(); }

private:
    int CreateDescriptor();

    std::atomic<int32_t> _id;
    std::atomic<int> _error;
    std::atomic<int> _socket;
    UdpSocketManager* _mgr;
    std::atomic<CallbackObj> _obj;
    std::atomic<IncomingSocketCallback> _incomingCb;
    ConditionVariableWrapper* _closeCond;
    ConditionVariableWrapper* _closeAckCond;
    CriticalSectionWrapper* _cs;
    std::atomic<bool> _waitForClose;
    bool _closeAcknowledged;
    bool _readyForDeletion;
    bool _ipV6Enabled;
    SocketAddress* _boundAddress;
    int _brokenPipeCount;
};

} // namespace ruvedor
