// Shared pieces of the router benchmarks: 1200-byte payloads sent in batches of 1000 with at
// most 64 in flight, counted where they arrive (a plain receiver or a path link's owner).
#pragma once

#include <atomic>
#include <chrono>
#include <thread>

#include "Router/RouterPathI.h"

namespace routerbench {

using namespace Common;

constexpr int kPayload = 1200;
constexpr int kBatch = 1000;
constexpr int kWindow = 64;

inline std::atomic<long long> g_received{0};

class Counter : public NetReceiver {
public:
    void recv(const unsigned char*, int) override { g_received.fetch_add(1, std::memory_order_relaxed); }
};

class PathCounter : public PathReceiver {
public:
    void onPathCostChanged(const Handle<RouterPathI>&, int) override {}
    bool onPathCheckClose(const Handle<RouterPathI>&) override { return false; }
    void onPathClosed(const Handle<RouterPathI>&) override {}
    void onPathRecvPkt(const Handle<RouterPathI>&, RouterPacket&) override
    {
        g_received.fetch_add(1, std::memory_order_relaxed);
    }
};

// Sends one batch through send(), keeping at most kWindow datagrams in flight; returns the count
// that arrived (a lost one ends the wait after 200 ms).
template <typename Send>
long long runBatch(Send send)
{
    long long base = g_received.load();
    for (int i = 0; i < kBatch; ++i) {
        while (i - (g_received.load() - base) >= kWindow) std::this_thread::yield();
        send();
    }
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(200);
    while (g_received.load() - base < kBatch && std::chrono::steady_clock::now() < deadline)
        std::this_thread::yield();
    return g_received.load() - base;
}

} // namespace routerbench
