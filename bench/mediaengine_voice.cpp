// Voice engine building blocks: scoped channel lookup under contention
// against a std::shared_mutex map, channel creation and deletion through
// VoEBase, and 10 ms of in-band DTMF against spandsp's dtmf_tx.
#include <benchmark/benchmark.h>

#include <spandsp.h>

#include <map>
#include <mutex>
#include <shared_mutex>

#include "voice_engine/main/interface/voe_base.h"
#include "voice_engine/main/source/channel_manager.h"
#include "voice_engine/main/source/dtmf_inband.h"

namespace {

using ruvedor::voe::ChannelManager;
using ruvedor::voe::ScopedChannel;

// The table with stand-in items: lookups only, nothing is dereferenced.
class BenchTable : public ChannelManager {
public:
    BenchTable() : ChannelManager(1)
    {
        for (int i = 0; i < 32; ++i) {
            int32_t id;
            CreateChannel(id);
        }
    }
    ~BenchTable() override
    {
        for (int32_t id = 1; id <= 32; ++id)
            DestroyChannel(id);
    }

protected:
    void* NewItem(int32_t id) override { return new int(id); }
    void DeleteItem(void* item) override { delete static_cast<int*>(item); }
};

BenchTable& table()
{
    static BenchTable t;
    return t;
}

void BM_ScopedChannelLookup(benchmark::State& state)
{
    BenchTable& t = table();
    int32_t id = static_cast<int32_t>(state.thread_index()) % 32 + 1;
    for (auto _ : state) {
        ScopedChannel sc(t, id);
        benchmark::DoNotOptimize(sc.ChannelPtr());
        id = id % 32 + 1;
    }
}
BENCHMARK(BM_ScopedChannelLookup)->Threads(1)->Threads(8)->UseRealTime();

struct SharedMutexMap {
    SharedMutexMap()
    {
        for (int i = 1; i <= 32; ++i)
            items[i] = new int(i);
    }
    ~SharedMutexMap()
    {
        for (auto& kv : items)
            delete static_cast<int*>(kv.second);
    }
    std::shared_mutex mutex;
    std::map<int32_t, void*> items;
};

void BM_SharedMutexMapLookup(benchmark::State& state)
{
    static SharedMutexMap m;
    int32_t id = static_cast<int32_t>(state.thread_index()) % 32 + 1;
    for (auto _ : state) {
        std::shared_lock<std::shared_mutex> lock(m.mutex);
        auto it = m.items.find(id);
        benchmark::DoNotOptimize(it == m.items.end() ? nullptr : it->second);
        id = id % 32 + 1;
    }
}
BENCHMARK(BM_SharedMutexMapLookup)->Threads(1)->Threads(8)->UseRealTime();

void BM_ChannelCreateDelete(benchmark::State& state)
{
    ruvedor::VoiceEngine* engine = ruvedor::VoiceEngine::Create();
    ruvedor::VoEBase* base = ruvedor::VoEBase::GetInterface(engine);
    if (base->Init() != 0) {
        state.SkipWithError("Init failed");
        return;
    }
    for (auto _ : state) {
        const int ch = base->CreateChannel();
        if (ch < 0 || base->DeleteChannel(ch) != 0) {
            state.SkipWithError("channel failed");
            break;
        }
    }
    base->Terminate();
    base->Release();
    ruvedor::VoiceEngine::Delete(engine);
}
BENCHMARK(BM_ChannelCreateDelete)->Unit(benchmark::kMicrosecond);

void BM_DtmfInband10ms(benchmark::State& state)
{
    const auto rate = static_cast<uint16_t>(state.range(0));
    ruvedor::DtmfInband gen(1);
    gen.Init();
    gen.SetSampleRate(rate);
    gen.StartTone(5, 10);
    int16_t block[320];
    uint16_t n = 0;
    for (auto _ : state) {
        gen.Get10msTone(block, n);
        benchmark::DoNotOptimize(block[n - 1]);
    }
    state.SetItemsProcessed(state.iterations() * n);
}
BENCHMARK(BM_DtmfInband10ms)->Arg(8000)->Arg(16000)->Arg(32000);

void BM_SpandspDtmfTx10ms(benchmark::State& state)
{
    // spandsp generates at 8 kHz only.
    dtmf_tx_state_t* tx = dtmf_tx_init(nullptr);
    dtmf_tx_set_level(tx, -10, 3);
    dtmf_tx_set_timing(tx, 60000, 0);
    dtmf_tx_put(tx, "5", 1);
    int16_t block[80];
    for (auto _ : state) {
        if (dtmf_tx(tx, block, 80) < 80)
            dtmf_tx_put(tx, "5", 1);
        benchmark::DoNotOptimize(block[79]);
    }
    state.SetItemsProcessed(state.iterations() * 80);
    dtmf_tx_free(tx);
}
BENCHMARK(BM_SpandspDtmfTx10ms);

} // namespace
