#include "modules/udp_transport/source/udp_socket_manager_posix.h"

#include "modules/udp_transport/source/udp_socket_posix.h"
#include "system_wrappers/interface/critical_section_wrapper.h"
#include "system_wrappers/interface/thread_wrapper.h"
#include "system_wrappers/interface/trace.h"

#include <algorithm>
#include <cstdint>
#include <mutex>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

namespace ruvedor {

// ---------------------------------------------------------------------------
// The one manager of the process

namespace {
std::mutex managerMutex;
UdpSocketManager* managerInstance = nullptr;
long managerCount = 0;
} // namespace

UdpSocketManager* UdpSocketManager::Create(int32_t id, uint8_t& numOfWorkThreads)
{
    std::lock_guard<std::mutex> lock(managerMutex);
    if (managerCount == 0)
        managerInstance = new UdpSocketManagerPosix();
    ++managerCount;
    if (managerInstance->Init(id, numOfWorkThreads))
        managerInstance->Start();
    return managerInstance;
}

void UdpSocketManager::Return()
{
    UdpSocketManager* doomed = nullptr;
    {
        std::lock_guard<std::mutex> lock(managerMutex);
        if (managerCount <= 0)
            return;
        if (--managerCount == 0) {
            doomed = managerInstance;
            managerInstance = nullptr;
        }
    }
    delete doomed;
}

// ---------------------------------------------------------------------------
// UdpSocketManagerPosix

UdpSocketManagerPosix::UdpSocketManagerPosix()
    : _id(-1),
      _critSect(CriticalSectionWrapper::CreateCriticalSection()),
      _numberOfSocketMgr(0),
      _incSocketMgrNextTime(0),
      _nextSocketMgrToAssign(0),
      _socketMgr()
{
}

bool UdpSocketManagerPosix::Init(int32_t id, uint8_t& numOfWorkThreads)
{
    CriticalSectionScoped lock(_critSect);
    if (_id != -1 || _numOfWorkThreads != 0)
        return false;
    _id = id;
    _numberOfSocketMgr = numOfWorkThreads;
    _numOfWorkThreads = numOfWorkThreads;
    if (_numberOfSocketMgr > kMaxNumberOfSocketManagers)
        _numberOfSocketMgr = kMaxNumberOfSocketManagers;
    for (int i = 0; i < _numberOfSocketMgr; ++i) {
        _socketMgr[i] = new UdpSocketManagerPosixImpl();
        Trace::Add(kTraceMemory, kTraceTransport, _id, "UdpSocketManagerPosix created");
    }
    return true;
}

UdpSocketManagerPosix::~UdpSocketManagerPosix()
{
    Trace::Add(kTraceDebug, kTraceTransport, _id, "UdpSocketManagerPosix(%d)::Stop()",
               _numberOfSocketMgr);
    if (!Stop())
        Trace::Add(kTraceError, kTraceTransport, _id,
                   "UdpSocketManagerPosix(%d)::Stop() there are still active socket managers",
                   _numberOfSocketMgr);
    Trace::Add(kTraceDebug, kTraceTransport, _id,
               "UdpSocketManagerPosix(%d)::UdpSocketManagerPosix()", _numberOfSocketMgr);
    for (int i = 0; i < _numberOfSocketMgr; ++i)
        delete _socketMgr[i];
    delete _critSect;
}

int32_t UdpSocketManagerPosix::ChangeUniqueId(int32_t id)
{
    _id = id;
    return 0;
}

bool UdpSocketManagerPosix::Start()
{
    Trace::Add(kTraceDebug, kTraceTransport, _id, "UdpSocketManagerPosix(%d)::Start()",
               _numberOfSocketMgr);
    CriticalSectionScoped lock(_critSect);
    for (int i = 0; i < _numberOfSocketMgr; ++i) {
        if (!_socketMgr[i]->Start()) {
            Trace::Add(kTraceError, kTraceTransport, _id,
                       "UdpSocketManagerPosix(%d)::Start() error starting socket managers",
                       _numberOfSocketMgr);
            return false;
        }
    }
    return true;
}

bool UdpSocketManagerPosix::Stop()
{
    Trace::Add(kTraceDebug, kTraceTransport, _id, "UdpSocketManagerPosix(%d)::Stop()",
               _numberOfSocketMgr);
    CriticalSectionScoped lock(_critSect);
    for (int i = 0; i < _numberOfSocketMgr; ++i) {
        if (!_socketMgr[i]->Stop()) {
            Trace::Add(kTraceError, kTraceTransport, _id,
                       "UdpSocketManagerPosix(%d)::Stop() there are still active socket managers",
                       _numberOfSocketMgr);
            return false;
        }
    }
    return true;
}

bool UdpSocketManagerPosix::AddSocket(UdpSocketWrapper* s)
{
    Trace::Add(kTraceDebug, kTraceTransport, _id, "UdpSocketManagerPosix(%d)::AddSocket()",
               _numberOfSocketMgr);
    CriticalSectionScoped lock(_critSect);
    if (_numberOfSocketMgr == 0 || !_socketMgr[_nextSocketMgrToAssign]->AddSocket(s)) {
        Trace::Add(kTraceError, kTraceTransport, _id,
                   "UdpSocketManagerPosix(%d)::AddSocket() failed to add socket to manager",
                   _numberOfSocketMgr);
        return false;
    }
    // The RTP and RTCP sockets of one transport share a worker.
    if (_incSocketMgrNextTime == 0) {
        _incSocketMgrNextTime = 1;
    } else {
        _incSocketMgrNextTime = 0;
        _nextSocketMgrToAssign = static_cast<uint8_t>((_nextSocketMgrToAssign + 1) % _numberOfSocketMgr);
    }
    return true;
}

bool UdpSocketManagerPosix::RemoveSocket(UdpSocketWrapper* s)
{
    Trace::Add(kTraceDebug, kTraceTransport, _id, "UdpSocketManagerPosix(%d)::RemoveSocket()",
               _numberOfSocketMgr);
    CriticalSectionScoped lock(_critSect);
    for (int i = 0; i < _numberOfSocketMgr; ++i)
        if (_socketMgr[i]->RemoveSocket(s))
            return true;
    Trace::Add(kTraceError, kTraceTransport, _id,
               "UdpSocketManagerPosix(%d)::RemoveSocket() failed to remove socket from manager",
               _numberOfSocketMgr);
    return false;
}

// ---------------------------------------------------------------------------
// UdpSocketManagerPosixImpl

UdpSocketManagerPosixImpl::UdpSocketManagerPosixImpl()
    : _thread(ThreadWrapper::CreateThread(Run, this, kRealtimePriority,
                                          "UdpSocketManagerPosixImplThread")),
      _critSectList(CriticalSectionWrapper::CreateCriticalSection()),
      _wakeFd(eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC))
{
}

UdpSocketManagerPosixImpl::~UdpSocketManagerPosixImpl()
{
    delete _thread;
    UpdateSocketMap();
    {
        CriticalSectionScoped lock(_critSectList);
        for (UdpSocketPosix* s : _socketMap)
            delete s;
        _socketMap.clear();
    }
    delete _critSectList;
    if (_wakeFd != -1)
        close(_wakeFd);
    Trace::Add(kTraceMemory, kTraceTransport, -1, "UdpSocketManagerPosix deleted");
}

bool UdpSocketManagerPosixImpl::Start()
{
    if (!_thread)
        return false;
    Trace::Add(kTraceStateInfo, kTraceTransport, -1, "Start UdpSocketManagerPosix");
    unsigned int id = 0;
    return _thread->Start(id);
}

bool UdpSocketManagerPosixImpl::Stop()
{
    if (!_thread)
        return true;
    Trace::Add(kTraceStateInfo, kTraceTransport, -1, "Stop UdpSocketManagerPosix");
    _thread->SetNotAlive();
    Wake();
    return _thread->Stop();
}

void UdpSocketManagerPosixImpl::Wake()
{
    if (_wakeFd != -1) {
        uint64_t one = 1;
        ssize_t r = write(_wakeFd, &one, sizeof(one));
        (void)r;
    }
}

bool UdpSocketManagerPosixImpl::AddSocket(UdpSocketWrapper* s)
{
    if (!s || s->GetFd() == -1)
        return false;
    {
        CriticalSectionScoped lock(_critSectList);
        _addList.push_back(static_cast<UdpSocketPosix*>(s));
    }
    Wake();
    return true;
}

bool UdpSocketManagerPosixImpl::RemoveSocket(UdpSocketWrapper* s)
{
    {
        CriticalSectionScoped lock(_critSectList);
        auto* p = static_cast<UdpSocketPosix*>(s);
        bool known = std::find(_addList.begin(), _addList.end(), p) != _addList.end() ||
                     std::find(_socketMap.begin(), _socketMap.end(), p) != _socketMap.end();
        if (!known)
            return false;
        if (std::find(_removeList.begin(), _removeList.end(), p) == _removeList.end())
            _removeList.push_back(p);
    }
    Wake();
    return true;
}

// The list lock and a socket's own lock are never held together (one lock
// order, none): removed sockets are let go after the lists are settled.
void UdpSocketManagerPosixImpl::UpdateSocketMap()
{
    std::vector<UdpSocketPosix*> gone;
    {
        CriticalSectionScoped lock(_critSectList);
        for (UdpSocketPosix* s : _removeList) {
            auto a = std::find(_addList.begin(), _addList.end(), s);
            if (a != _addList.end()) {
                _addList.erase(a);
            } else {
                auto m = std::find(_socketMap.begin(), _socketMap.end(), s);
                if (m == _socketMap.end())
                    continue;
                _socketMap.erase(m);
            }
            gone.push_back(s);
        }
        _removeList.clear();
        for (UdpSocketPosix* s : _addList)
            _socketMap.push_back(s);
        _addList.clear();
    }
    for (UdpSocketPosix* s : gone) {
        s->ReadyForDeletion();
        delete s;
    }
}

bool UdpSocketManagerPosixImpl::Run(void* obj)
{
    return static_cast<UdpSocketManagerPosixImpl*>(obj)->Process();
}

bool UdpSocketManagerPosixImpl::Process()
{
    UpdateSocketMap();
    // Only this thread changes the map, so the sockets stay alive while the
    // wait and the callbacks run without the lock; the descriptor list keeps
    // its room, so a loop allocates nothing.
    const std::vector<UdpSocketPosix*>& sockets = _socketMap;
    std::vector<pollfd>& fds = _fds;
    fds.clear();
    fds.push_back({_wakeFd, POLLIN, 0});
    for (UdpSocketPosix* s : sockets)
        fds.push_back({s->GetFd(), POLLIN, 0});
    // Changes to the socket list and Stop wake the wait: its timeout only
    // bounds a missed wake-up, and a short one woke a quiet call 100 times a
    // second.
    int ready = poll(fds.data(), fds.size(), _wakeFd != -1 ? 100 : 10);
    if (ready < 0) {
        timespec t{0, 10 * 1000 * 1000};
        nanosleep(&t, nullptr);
        return true;
    }
    if (fds[0].revents & POLLIN) {
        uint64_t count;
        ssize_t r = read(_wakeFd, &count, sizeof(count));
        (void)r;
        --ready;
    }
    for (size_t i = 1; i < fds.size() && ready > 0; ++i) {
        if (fds[i].revents == 0)
            continue;
        --ready;
        if (fds[i].revents & (POLLIN | POLLERR))
            sockets[i - 1]->HasIncoming();
    }
    return true;
}

} // namespace ruvedor
