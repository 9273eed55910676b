#pragma once

#include "modules/udp_transport/source/udp_socket_manager_wrapper.h"

#include <poll.h>

#include <vector>

namespace ruvedor {

class CriticalSectionWrapper;
class ThreadWrapper;
class UdpSocketPosix;
class UdpSocketManagerPosixImpl;

class UdpSocketManagerPosix : public UdpSocketManager {
public:
    enum { kMaxNumberOfSocketManagers = 8 };

    UdpSocketManagerPosix();
    ~UdpSocketManagerPosix() override;

    bool Init(int32_t id, uint8_t& numOfWorkThreads) override;
    int32_t ChangeUniqueId(int32_t id) override;
    bool Start() override;
    bool Stop() override;
    bool AddSocket(UdpSocketWrapper* s) override;
    bool RemoveSocket(UdpSocketWrapper* s) override;

    uint8_t WorkersCreated() const { return _numberOfSocketMgr; }

private:
    int32_t _id;
    CriticalSectionWrapper* _critSect;
    uint8_t _numberOfSocketMgr;
    uint8_t _incSocketMgrNextTime;
    uint8_t _nextSocketMgrToAssign;
    UdpSocketManagerPosixImpl* _socketMgr[kMaxNumberOfSocketManagers];
};

// One receive thread: waits on its sockets with poll and hands each
// datagram to the socket's callback.
class UdpSocketManagerPosixImpl {
public:
    UdpSocketManagerPosixImpl();
    virtual ~UdpSocketManagerPosixImpl();

    virtual bool Start();
    virtual bool Stop();
    virtual bool AddSocket(UdpSocketWrapper* s);
    virtual bool RemoveSocket(UdpSocketWrapper* s);

private:
    static bool Run(void* obj);
    bool Process();
    void UpdateSocketMap();
    void Wake();

    ThreadWrapper* _thread;
    CriticalSectionWrapper* _critSectList;
    int _wakeFd;   // eventfd: new or removed sockets end the current wait
    std::vector<UdpSocketPosix*> _socketMap;  // changed by the worker only
    std::vector<pollfd> _fds;                 // the worker's, kept between waits
    std::vector<UdpSocketPosix*> _addList;
    std::vector<UdpSocketPosix*> _removeList;
};

} // namespace ruvedor
