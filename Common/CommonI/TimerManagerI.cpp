// The timer wheel (see TimerManagerI.h).
#include "Common/CommonI/TimerManagerI.h"

#include "Common/CommonI/ApplicationI.h"

namespace Common {

namespace {
const int kSlots = 8192;
const int kMask = kSlots - 1;
} // namespace

TimerI::TimerI(const Handle<TimerManagerI>& manager, const Handle<TimerListener>& listener)
    : _manager(manager), _listener(listener)
{
}

TimerI::~TimerI() { close(); }

void TimerI::start(int timeoutMs, bool periodic)
{
    if (timeoutMs < 0) return;
    RecLock lock(this);
    _manager->stop(this);
    _timeout = timeoutMs;
    _periodic = periodic;
    ++_generation;
    _manager->start(this);
}

int TimerI::timeout()
{
    RecLock lock(this);
    return _timeout;
}

void TimerI::stop()
{
    RecLock lock(this);
    _manager->stop(this);
    _timeout = -1;
    ++_generation;
}

void TimerI::close()
{
    Handle<TimerListener> listener;
    {
        RecLock lock(this);
        stop();
        listener = std::move(_listener);
    }
}

void TimerI::doTimeout()
{
    RecLock lock(this);
    if (_firedGeneration != _generation) return;
    Handle<TimerListener> listener = _listener;
    if (listener) {
        Handle<Timer> self(this);
        TmpUnlock unlock(this);
        listener->onTimeout(self);
    }
    if (_generation != _firedGeneration) return;
    COMMON_ASSERT(_timerIndex < 0);
    if (_periodic) {
        ++_generation;
        _manager->start(this);
    } else {
        _timeout = -1;
    }
}

TimerManagerI::TimerManagerI(const Handle<ApplicationI>& application)
    : _application(application), _linkTimers(kSlots), _lastTicks(getCurTicks())
{
}

TimerManagerI::~TimerManagerI() {}

Handle<Timer> TimerManagerI::createTimer(const Handle<TimerListener>& listener)
{
    return new TimerI(this, listener);
}

void TimerManagerI::start(TimerI* timer)
{
    RecLock lock(this);
    COMMON_ASSERT(timer->_timeout >= 0);
    unsigned int delta = getCurTicks() - _lastTicks + (unsigned int)timer->_timeout;
    timer->_timerIndex = (int)((_curTimerIndex + delta + 1) & kMask);
    timer->_rounds = (int)delta >> 13;
    Slot& slot = _linkTimers[timer->_timerIndex];
    timer->_link.prev = slot.tail;
    timer->_link.next = nullptr;
    if (slot.tail)
        slot.tail->_link.next = timer;
    else
        slot.head = timer;
    slot.tail = timer;
    ++slot.node_num;
}

void TimerManagerI::stop(TimerI* timer)
{
    RecLock lock(this);
    unlink(timer);
}

void TimerManagerI::unlink(TimerI* timer)
{
    if (timer->_timerIndex < 0) return;
    Slot& slot = _linkTimers[timer->_timerIndex];
    if (timer->_link.prev) {
        COMMON_ASSERT((timer)->_link.prev->_link.next == timer);
        timer->_link.prev->_link.next = timer->_link.next;
    } else {
        COMMON_ASSERT((_linkTimers[timer->_timerIndex]).head == (timer));
        slot.head = timer->_link.next;
    }
    if (timer->_link.next) {
        COMMON_ASSERT((timer)->_link.next->_link.prev == timer);
        timer->_link.next->_link.prev = timer->_link.prev;
    } else {
        COMMON_ASSERT((_linkTimers[timer->_timerIndex]).tail == (timer));
        slot.tail = timer->_link.prev;
    }
    COMMON_ASSERT((_linkTimers[timer->_timerIndex]).node_num > 0);
    --slot.node_num;
    COMMON_ASSERT((slot.node_num == 0) == (slot.head == nullptr));
    COMMON_ASSERT((slot.node_num == 0) == (slot.tail == nullptr));
    timer->_link.prev = timer->_link.next = nullptr;
    timer->_timerIndex = -1;
}

void TimerManagerI::schd()
{
    std::vector<Handle<TimerI>> due;
    {
        RecLock lock(this);
        unsigned int now = getCurTicks();
        unsigned int elapsed = now - _lastTicks;
        _lastTicks = now;
        auto take = [&](TimerI* t, int index) {
            if (t->_timerIndex != index) assertPrint("timer->_timerIndex == _curTimerIndex", __FILE__, __LINE__);
            unlink(t);
            t->_firedGeneration = t->_generation.load();
            // A timer whose last handle is going is being destroyed: never revive it.
            if (static_cast<Shared*>(t)->__tryIncRefCnt()) {
                Handle<TimerI> h;
                h.refset(t);
                due.push_back(std::move(h));
            }
        };
        if (elapsed >= (unsigned int)kSlots) {
            int turns = (int)(elapsed / kSlots);
            for (int k = 1; k <= kSlots; ++k) {
                int index = (_curTimerIndex + k) & kMask;
                for (TimerI* t = _linkTimers[index].head; t;) {
                    TimerI* next = t->_link.next;
                    t->_rounds -= turns;
                    if (t->_rounds < 0) take(t, index);
                    t = next;
                }
            }
            elapsed &= kMask;
        }
        for (unsigned int i = 0; i < elapsed; ++i) {
            _curTimerIndex = (_curTimerIndex + 1) & kMask;
            for (TimerI* t = _linkTimers[_curTimerIndex].head; t;) {
                TimerI* next = t->_link.next;
                if (t->_rounds > 0)
                    --t->_rounds;
                else
                    take(t, _curTimerIndex);
                t = next;
            }
        }
    }
    for (auto& t : due) t->doTimeout();
}

void TimerManagerI::shutdown()
{
    RecLock lock(this);
    _application = 0;
}

} // namespace Common
