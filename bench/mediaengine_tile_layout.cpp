// One layout call as the merging encoder makes it on a cache miss: the
// layouts copy their rows, allocate working arrays and lay out 4, 9 or 16
// tiles of mixed sizes.
#include <benchmark/benchmark.h>

#include <vector>

#include "video_engine/vie_tile_layout.h"

namespace {

std::vector<int> rows(int n)
{
    static const int sizes[][2] = {{1280, 720}, {640, 480}, {720, 1280}, {320, 240}};
    std::vector<int> out;
    for (int i = 0; i < n; ++i) {
        const int r[8] = {sizes[i % 4][0], sizes[i % 4][1], 0, 0, 1, i == 0 ? 1 : 0, 0, 1};
        out.insert(out.end(), r, r + 8);
    }
    return out;
}

void BM_Layout(benchmark::State& state)
{
    const int mode = static_cast<int>(state.range(0));
    const int n = static_cast<int>(state.range(1));
    const std::vector<int> in = rows(n);
    std::vector<int> work;
    for (auto _ : state) {
        work = in;
        benchmark::DoNotOptimize(
            ruvedor::IntellegenceAutoLayout(1280, 720, mode, 19, 0, n, work.data(), 0, false, 17));
    }
}
BENCHMARK(BM_Layout)->ArgsProduct({{0, 1, 6, 13, 16, 18}, {4, 9, 16}});

}  // namespace
