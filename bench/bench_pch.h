// Precompiled into every benchmark: Google Benchmark and the standard headers
// that most benchmarks include, parsed once instead of once per benchmark.
#pragma once

#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>
