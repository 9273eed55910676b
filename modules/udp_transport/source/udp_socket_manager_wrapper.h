#pragma once

#include <cstdint>

namespace ruvedor {

class UdpSocketWrapper;

// The process-wide owner of the threads that receive on every engine UDP socket.
class UdpSocketManager {
public:
    // Takes a reference on the one manager (the first creates it), then
    // initialises and starts it once.
    static UdpSocketManager* Create(int32_t id, uint8_t& numOfWorkThreads);
    static void Return();

    virtual bool Init(int32_t id, uint8_t& numOfWorkThreads) = 0;
    virtual int32_t ChangeUniqueId(int32_t id) = 0;
    virtual bool Start() = 0;
    virtual bool Stop() = 0;
    virtual uint8_t WorkThreads() const { return _numOfWorkThreads; }
    virtual bool AddSocket(UdpSocketWrapper* s) = 0;
    virtual bool RemoveSocket(UdpSocketWrapper* s) = 0;
    virtual ~UdpSocketManager() {}

protected:
    UdpSocketManager() : _numOfWorkThreads(0) {}
    uint8_t _numOfWorkThreads;
};

} // namespace ruvedor
