/*
 * Keeps a list of schedulers and drives them, either by direct calls to tick or from a ticker
 * thread that calls it periodically. The list is guarded by a mutex that is not held while a
 * scheduler runs. Shutting down ends the ticker first, then drops the schedulers, then stops the
 * application.
 */
#include "tests/support/cloud/media/session_client.h"

#include <chrono>

#include "Common/CommonI/ApplicationI.h"
#include "Router/RouterClientI.h"

namespace cloudtest {

using namespace Common;

SessionClient::SessionClient(const std::string& name, const Handle<RouterClient>& router,
                             const Handle<Application>& app, const StrStrMap& configs)
    : _app(app), _router(router)
{
    // An application passed in is used as it is, without being activated here; name and configs
    // then have no effect.
    if (!_app) {
        _app = Application::create(name.c_str(), "", Handle<NetDriver>(), configs);
        if (_app)
            _app->activate();
    }
}

SessionClient::~SessionClient()
{
    stopTicker();
}

void SessionClient::addScheduler(const Handle<::Client::ClientScheduler>& scheduler)
{
    std::lock_guard<std::mutex> g(_mu);
    _schedulers.push_back(scheduler);
}

void SessionClient::removeScheduler(const Handle<::Client::ClientScheduler>& scheduler)
{
    // Declared before the lock so that it is destroyed after it: if this is the last reference,
    // the scheduler's destructor runs with the mutex free.
    Handle<::Client::ClientScheduler> gone;
    std::lock_guard<std::mutex> g(_mu);
    for (auto it = _schedulers.begin(); it != _schedulers.end(); ++it)
        if (it->get() == scheduler.get()) {
            gone = *it;
            _schedulers.erase(it);
            break;
        }
}

int SessionClient::schedulers()
{
    std::lock_guard<std::mutex> g(_mu);
    return static_cast<int>(_schedulers.size());
}

void SessionClient::tick()
{
    std::vector<Handle<::Client::ClientScheduler>> all;
    {
        std::lock_guard<std::mutex> g(_mu);
        // Calling through a copy lets a scheduler add or remove entries from its own callback
        // without deadlock. One removed meanwhile may still get this round's call.
        all = _schedulers;
    }
    for (auto& s : all)
        s->onSchd();
}

void SessionClient::networkChanged()
{
    std::vector<Handle<::Client::ClientScheduler>> all;
    {
        std::lock_guard<std::mutex> g(_mu);
        all = _schedulers;
    }
    for (auto& s : all)
        s->onNetworkChanged();
}

void SessionClient::startTicker(int periodMs)
{
    // A ticker already running keeps its old period.
    if (_ticker.joinable())
        return;
    _quit = false;
    _ticker = std::thread([this, periodMs] {
        while (!_quit.load()) {
            tick();
            std::this_thread::sleep_for(std::chrono::milliseconds(periodMs));
        }
    });
}

void SessionClient::stopTicker()
{
    _quit = true;
    // A thread cannot join itself, so a stop from inside a tick only sets the flag and the loop
    // ends after that round.
    if (_ticker.joinable() && _ticker.get_id() != std::this_thread::get_id())
        _ticker.join();
}

void SessionClient::shutdown()
{
    // Must precede the lock: the ticker takes the same mutex in tick, so joining it while holding
    // the mutex could deadlock.
    stopTicker();
    std::vector<Handle<::Client::ClientScheduler>> all;
    {
        std::lock_guard<std::mutex> g(_mu);
        if (_shut)
            return;
        _shut = true;
        all.swap(_schedulers);
    }
    all.clear();
    if (Handle<ApplicationI> a = _app.dynamicCast<ApplicationI>())
        a->shutdown();
}

Handle<ObjectAgent> SessionClient::createAgent(const String& oid, bool)
{
    return _app ? _app->createAgent(oid, false) : Handle<ObjectAgent>();
}

} // namespace cloudtest
