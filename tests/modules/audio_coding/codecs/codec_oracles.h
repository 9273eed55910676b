// Shared by the codec adapter tests: a spoken sentence at any rate (espeak-ng
// through sox, at -20 dBFS), SNR between two signals, and ffmpeg's own
// decoders reading a file we wrote.
#pragma once

#include <cmath>
#include <cstdint>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "tests/support/test_support.h"

namespace wexo::test::codecs {

// About two seconds of speech, mono 16-bit at `fs`, peak at -6 dBFS (about -20 dBFS RMS), undithered.
inline const std::vector<int16_t>& speech(int fs)
{
    static std::map<int, std::vector<int16_t>> cache;
    auto it = cache.find(fs);
    if (it != cache.end()) return it->second;
    TempDir dir;
    const std::string wav = dir.file("s.wav");
    runOracle("espeak-ng -s 160 -w " + shellQuote(wav) +
              " 'The quick brown fox jumps over the lazy dog.' 2>/dev/null");
    const auto r = runOracle("sox -D " + shellQuote(wav) + " -t raw -e signed -b 16 -c 1 -r " + std::to_string(fs) +
                             " - norm -6 2>/dev/null");
    std::vector<int16_t> s(r.out.size() / 2);
    std::memcpy(s.data(), r.out.data(), s.size() * 2);
    return cache[fs] = s;
}

// SNR in dB of `test` against `ref` over their common length, best lag within ±maxLag.
inline double snrDb(const std::vector<int16_t>& ref, const std::vector<int16_t>& test, int maxLag = 0)
{
    double best = -1e9;
    for (int lag = -maxLag; lag <= maxLag; ++lag) {
        double sig = 0, err = 0;
        for (size_t i = 0; i < ref.size(); ++i) {
            const long j = static_cast<long>(i) + lag;
            if (j < 0 || j >= static_cast<long>(test.size())) continue;
            sig += double(ref[i]) * ref[i];
            const double e = double(ref[i]) - test[static_cast<size_t>(j)];
            err += e * e;
        }
        if (sig > 0) best = std::max(best, 10 * std::log10(sig / std::max(err, 1e-9)));
    }
    return best;
}

// Decodes `path` (ffmpeg input format `format`, decoder `codec`) to mono 16-bit at `fs`.
inline std::vector<int16_t> ffmpegDecode(const std::string& path, const std::string& format, const std::string& codec,
                                         int fs)
{
    const auto r = runOracle("ffmpeg -v error " + (format.empty() ? "" : "-f " + format + " ") + "-c:a " + codec +
                             " -i " + shellQuote(path) + " -f s16le -ac 1 -ar " + std::to_string(fs) + " -");
    std::vector<int16_t> s(r.out.size() / 2);
    std::memcpy(s.data(), r.out.data(), s.size() * 2);
    return s;
}

inline std::string bytes(const uint8_t* p, size_t n) { return std::string(reinterpret_cast<const char*>(p), n); }

} // namespace wexo::test::codecs
