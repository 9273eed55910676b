/*
 * Runs registered modules on one worker thread, which walks the module list twice per cycle: once
 * to find the shortest wait, once to call what is due. Both walks hold the list lock, so changes
 * from other threads land between them, while a change made by a module during a walk is queued
 * and applied when that walk ends. Registering a module and stopping both signal the event the
 * worker sleeps on. The lock has to be re-entrant, because modules may register and deregister
 * from inside a walk.
 */
#include "modules/utility/source/process_thread_impl.h"

#include <algorithm>

#include "system_wrappers/interface/trace.h"

namespace ruvedor {

namespace {
const char kPath[] = "/ruvedor/utility";
const char kFile[] = "modules/utility/source/process_thread_impl";
const int32_t kMaxWaitMs = 100;
const int32_t kMinWaitMs = 7;
} // namespace

ProcessThread* ProcessThread::CreateProcessThread() { return new ProcessThreadImpl(); }

void ProcessThread::DestroyProcessThread(ProcessThread* module) { delete module; }

ProcessThreadImpl::ProcessThreadImpl() : ProcessThreadImpl(EventWrapper::Create(kPath, kFile, __LINE__)) {}

// Ownership of the event passes in here: the destructor deletes it, so it must come from the heap
// and belong to nobody else.
ProcessThreadImpl::ProcessThreadImpl(EventWrapper* timeEvent)
    : _timeEvent(*timeEvent),
      _critSectModules(CriticalSectionWrapper::CreateCriticalSection(kPath, kFile, __LINE__)),
      _thread(nullptr)
{
    Trace::Add(kTraceMemory, kTraceUtility, -1, "%s created", "ProcessThreadImpl");
}

ProcessThreadImpl::~ProcessThreadImpl()
{
    // The worker uses both the lock and the event, so it is stopped before either is deleted.
    Stop();
    delete _critSectModules;
    delete &_timeEvent;
    Trace::Add(kTraceMemory, kTraceUtility, -1, "%s deleted", "~ProcessThreadImpl");
}

int32_t ProcessThreadImpl::Start(const char* threadName)
{
    CriticalSectionScoped lock(_critSectModules);
    if (_thread)
        return -1;
    _thread = ThreadWrapper::CreateThread(Run, this, kNormalPriority, threadName, kPath, kFile, __LINE__);
    if (!_thread)
        return -1;
    unsigned int id = 0;
    if (!_thread->Start(id, true)) {
        delete _thread;
        _thread = nullptr;
        return -1;
    }
    return 0;
}

int32_t ProcessThreadImpl::Stop()
{
    ThreadWrapper* thread;
    {
        CriticalSectionScoped lock(_critSectModules);
        if (!_thread)
            return 0;
        // Clearing _thread under the lock before signalling is how a waiting worker learns of the
        // stop: it wakes, finds _thread null and returns false.
        thread = _thread;
        thread->SetNotAlive();
        _thread = nullptr;
        _timeEvent.Set();
    }
    // Outside the lock: the worker may be waiting for it to finish its cycle.
    if (!thread->Stop())
        return -1;
    delete thread;
    return 0;
}

int32_t ProcessThreadImpl::RegisterModule(Module* module)
{
    CriticalSectionScoped lock(_critSectModules);
    bool listed = false;
    for (ListItem* item = _modules.First(); item; item = _modules.Next(item))
        if (item->GetItem() == module)
            listed = true;
    if (_inCycle) {
        // From a module inside the cycle: the list is being walked.
        auto removed = std::find(_removedInCycle.begin(), _removedInCycle.end(), module);
        // The module was deregistered earlier in this same walk but is still in the list, so
        // dropping the pending removal is enough to keep it.
        if (listed && removed != _removedInCycle.end()) {
            _removedInCycle.erase(removed);
            return 0;
        }
        if (listed || std::find(_addedInCycle.begin(), _addedInCycle.end(), module) != _addedInCycle.end())
            return -1;
        _addedInCycle.push_back(module);
        return 0;
    }
    if (listed)
        return -1;
    _modules.PushFront(module);
    Trace::Add(kTraceInfo, kTraceUtility, -1, "number of registered modules has increased to %d",
               static_cast<int>(_modules.GetSize()));
    // The new module may want to run sooner than the current wait allows.
    _timeEvent.Set();
    return 0;
}

int32_t ProcessThreadImpl::DeRegisterModule(const Module* module)
{
    CriticalSectionScoped lock(_critSectModules);
    if (_inCycle) {
        // A module registered during this walk is not in the list yet, so taking it off the queue
        // undoes the registration.
        auto added = std::find(_addedInCycle.begin(), _addedInCycle.end(), module);
        if (added != _addedInCycle.end()) {
            _addedInCycle.erase(added);
            return 0;
        }
        if (RemovedInCycle(module))
            return -1;
    }
    for (ListItem* item = _modules.First(); item; item = _modules.Next(item)) {
        if (item->GetItem() != module)
            continue;
        if (_inCycle) {
            // Erasing now would free the item the walk stands on.
            _removedInCycle.push_back(module);
            return 0;
        }
        _modules.Erase(item);
        Trace::Add(kTraceInfo, kTraceUtility, -1, "number of registered modules has decreased to %d",
                   static_cast<int>(_modules.GetSize()));
        return 0;
    }
    return -1;
}

bool ProcessThreadImpl::RemovedInCycle(const Module* module) const
{
    return std::find(_removedInCycle.begin(), _removedInCycle.end(), module) != _removedInCycle.end();
}

void ProcessThreadImpl::ApplyChangesFromCycle()
{
    // Cleared first so that the calls below change the list itself; otherwise they would queue
    // again, into the very vectors being iterated.
    _inCycle = false;
    for (const Module* module : _removedInCycle)
        DeRegisterModule(module);
    _removedInCycle.clear();
    for (Module* module : _addedInCycle)
        RegisterModule(module);
    _addedInCycle.clear();
}

bool ProcessThreadImpl::Run(void* obj) { return static_cast<ProcessThreadImpl*>(obj)->Process(); }

bool ProcessThreadImpl::Process()
{
    int32_t minTimeToNext = kMaxWaitMs;
    {
        CriticalSectionScoped lock(_critSectModules);
        _inCycle = true;
        for (ListItem* item = _modules.First(); item; item = _modules.Next(item)) {
            Module* module = static_cast<Module*>(item->GetItem());
            if (!RemovedInCycle(module))
                minTimeToNext = std::min(minTimeToNext, module->TimeUntilNextProcess());
        }
        ApplyChangesFromCycle();
    }
    // A module that is already due skips the wait. Otherwise a 3 ms request is stretched to 7, and
    // a 250 ms one was already cut to 100 by the starting minimum.
    if (minTimeToNext > 0) {
        if (_timeEvent.Wait(static_cast<unsigned long>(std::max(minTimeToNext, kMinWaitMs))) ==
            kEventError)
            return true;
        CriticalSectionScoped lock(_critSectModules);
        if (!_thread)
            return false;
    }
    CriticalSectionScoped lock(_critSectModules);
    _inCycle = true;
    for (ListItem* item = _modules.First(); item; item = _modules.Next(item)) {
        Module* module = static_cast<Module*>(item->GetItem());
        // The second check is needed because TimeUntilNextProcess may itself deregister the
        // module, which must then not be processed. Modules run with the lock held, so a
        // DeRegisterModule call from another thread gets through only once the walk is over.
        if (!RemovedInCycle(module) && module->TimeUntilNextProcess() < 1 && !RemovedInCycle(module))
            module->Process();
    }
    ApplyChangesFromCycle();
    return true;
}

} // namespace ruvedor
