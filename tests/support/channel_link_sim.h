// An in-process datagram link on a fake clock between two reliable channels: capacity with a
// drop-tail queue, delay with jitter (which reorders), random and burst loss, duplication.
// Shared by the channel tests and the goodput benchmark; it needs no test framework.
#pragma once

#include "Channel/Channel.h"

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <random>
#include <string>
#include <vector>

namespace channel_sim {

struct LinkParams {
    int kbps = 0;          // capacity in 1000 bit/s; 0 = unlimited
    int delayMs = 20;      // one-way delay
    int jitterMs = 0;      // extra delay drawn uniformly from 0..jitterMs (reorders)
    double loss = 0;       // random loss probability
    double burstLoss = 0;  // probability that a packet starts a loss burst
    int burstLen = 5;      // packets lost in a burst
    double dup = 0;        // probability of duplication
    int queueMs = 200;     // drop-tail queue of the capacity
};

// One direction of the path.
class Link {
public:
    Link(const LinkParams& p, uint32_t seed) : _p(p), _rng(seed) {}

    void send(uint32_t now, const Common::Stream& d)
    {
        sentPkts++;
        sentBytes += d.size();
        if (_burstLeft > 0) {
            --_burstLeft;
            return;
        }
        if (_p.burstLoss > 0 && uni() < _p.burstLoss) {
            _burstLeft = _p.burstLen - 1;
            return;
        }
        if (_p.loss > 0 && uni() < _p.loss)
            return;
        double depart = now;
        if (_p.kbps > 0) {
            double start = std::max<double>(now, _busyUntil);
            if (start - now > _p.queueMs)
                return; // queue full
            _busyUntil = start + (d.size() + 28) * 8.0 / _p.kbps;
            depart = _busyUntil;
        }
        int copies = (_p.dup > 0 && uni() < _p.dup) ? 2 : 1;
        for (int i = 0; i < copies; ++i) {
            double at = depart + _p.delayMs + (_p.jitterMs > 0 ? uni() * _p.jitterMs : 0);
            _inflight.emplace(at + (_seq++) * 1e-9, d);
        }
    }
    // Datagrams due by now, in arrival order.
    template <typename F>
    void deliver(uint32_t now, F f)
    {
        while (!_inflight.empty() && _inflight.begin()->first <= now) {
            Common::Stream d = _inflight.begin()->second;
            _inflight.erase(_inflight.begin());
            f(d);
        }
    }
    int sentPkts = 0;
    int64_t sentBytes = 0;

private:
    double uni() { return std::uniform_real_distribution<double>(0, 1)(_rng); }

    LinkParams _p;
    std::mt19937 _rng;
    std::multimap<double, Common::Stream> _inflight;
    double _busyUntil = 0;
    int _burstLeft = 0;
    uint64_t _seq = 0;
};

// One channel end with a message source and a sink.
struct End {
    Channel::Channel ch;
    std::deque<std::string> out;  // messages still to hand to the channel
    std::vector<std::string> in;  // messages received
    int64_t inBytes = 0;
    Link* link = nullptr;
    int resetReady = 0;
    uint32_t lastTick = 0;
    std::function<uint32_t()> now;
    bool keepBytes = true;

    End()
    {
        ch.user = this;
        ch.send_want_data = [](Channel::Channel* c, Common::Stream& s) {
            End* e = static_cast<End*>(c->user);
            if (e->out.empty())
                return;
            s.putTail(e->out.front().data(), static_cast<int>(e->out.front().size()));
            e->out.pop_front();
        };
        ch.send_pkt = [](Channel::Channel* c, Common::Stream& d) {
            End* e = static_cast<End*>(c->user);
            e->link->send(e->now(), d);
        };
        ch.recv_msg = [](Channel::Channel* c, Common::Stream& m) {
            End* e = static_cast<End*>(c->user);
            e->inBytes += m.size();
            if (e->keepBytes) {
                int n = 0;
                const unsigned char* p = m.size() ? m.getData(n, 0) : nullptr;
                e->in.emplace_back(reinterpret_cast<const char*>(p), n);
            } else {
                e->in.emplace_back();
            }
        };
        ch.reset_ready = [](Channel::Channel* c) { static_cast<End*>(c->user)->resetReady++; };
    }
};

// Two ends joined by two links; step() advances the caller's clock by 1 ms.
class Pair {
public:
    Pair(const LinkParams& pab, const LinkParams& pba, uint32_t seed, std::function<uint32_t()> now,
         std::function<void(int)> advance)
        : ab(pab, seed), ba(pba, seed * 7 + 1), _now(now), _advance(advance)
    {
        a.link = &this->ab;
        b.link = &this->ba;
        a.now = b.now = now;
    }

    void step()
    {
        _advance(1);
        uint32_t t = _now();
        ab.deliver(t, [&](const Common::Stream& d) { Channel::channel_recv_pkt(&b.ch, d); });
        ba.deliver(t, [&](const Common::Stream& d) { Channel::channel_recv_pkt(&a.ch, d); });
        tick(a, t);
        tick(b, t);
    }
    // Steps until done() holds or maxMs pass; true when it held.
    bool runUntil(const std::function<bool()>& done, int maxMs)
    {
        for (int i = 0; i < maxMs; ++i) {
            if (done())
                return true;
            step();
        }
        return done();
    }

    End a, b;
    Link ab, ba;
    int busyTickMs = 5;
    int idleTickMs = 200;

private:
    void tick(End& e, uint32_t t)
    {
        int every = e.ch.need_schd ? busyTickMs : idleTickMs;
        if (t - e.lastTick >= static_cast<uint32_t>(every)) {
            e.lastTick = t;
            Channel::channel_schd(&e.ch);
        }
    }
    std::function<uint32_t()> _now;
    std::function<void(int)> _advance;
};

// Random messages of 1..maxLen bytes.
inline std::vector<std::string> randomMessages(int count, int maxLen, uint32_t seed)
{
    std::mt19937 rng(seed);
    std::vector<std::string> v;
    for (int i = 0; i < count; ++i) {
        int n = 1 + static_cast<int>(rng() % static_cast<uint32_t>(maxLen));
        std::string s(static_cast<size_t>(n), '\0');
        for (char& c : s)
            c = static_cast<char>(rng());
        v.push_back(std::move(s));
    }
    return v;
}

} // namespace channel_sim
