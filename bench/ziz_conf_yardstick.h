// The conference benchmarks' yardstick of a look-up: a std::shared_mutex over a
// std::unordered_map of shared pointers to plain records with atomic fields, the same look-up
// with a counted handle out (a record marked leaving is not found).
#pragma once

#include <benchmark/benchmark.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <unordered_map>
#include <vector>

struct ZizConfPlain {
    std::atomic<int> leaving{0};
    std::atomic<int> spkMute{0};
};

// The benchmark's loop over the 64 ids, thread by thread from its own place; `read` gives
// what each look-up keeps from the handle (it may be empty).
template <typename Read>
void zizConfSharedMutexLookups(benchmark::State &state, const std::vector<unsigned int> &ids, Read read)
{
    static std::shared_mutex mu;
    static std::unordered_map<unsigned int, std::shared_ptr<ZizConfPlain>> map;
    if (state.thread_index() == 0) {
        std::unique_lock<std::shared_mutex> l(mu);
        for (unsigned int id : ids)
            map.emplace(id, std::make_shared<ZizConfPlain>());
    }
    size_t i = static_cast<size_t>(state.thread_index()) * 7;
    for (auto _ : state) {
        std::shared_ptr<ZizConfPlain> c;
        {
            std::shared_lock<std::shared_mutex> l(mu);
            auto it = map.find(ids[i++ & 63]);
            if (it != map.end() && !it->second->leaving.load())
                c = it->second;
        }
        benchmark::DoNotOptimize(read(c));
    }
}
