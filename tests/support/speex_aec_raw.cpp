// Oracle for the echo tests: speexdsp's echo canceller (128 ms tail) over a
// microphone and a far-end signal, 16-bit mono raw files at one rate, the
// far end delayed by the echo path's known delay first.
//
// usage: speex-aec-raw MIC.raw FAR.raw RATE DELAY_MS OUT.raw
#include <speex/speex_echo.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <vector>

namespace {

bool readRaw(const char* path, std::vector<int16_t>& out)
{
    std::ifstream f(path, std::ios::binary);
    if (!f)
        return false;
    std::vector<char> bytes((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    out.resize(bytes.size() / 2);
    for (size_t i = 0; i < out.size(); ++i)
        out[i] = static_cast<int16_t>(static_cast<uint8_t>(bytes[2 * i]) | (bytes[2 * i + 1] << 8));
    return true;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 6) {
        std::fprintf(stderr, "usage: speex-aec-raw MIC.raw FAR.raw RATE DELAY_MS OUT.raw\n");
        return 2;
    }
    std::vector<int16_t> mic, far;
    int rate = std::atoi(argv[3]);
    const int delayMs = std::atoi(argv[4]);
    if (!readRaw(argv[1], mic) || !readRaw(argv[2], far) || rate < 8000 || rate % 100 || delayMs < 0) {
        std::fprintf(stderr, "speex-aec-raw: bad input\n");
        return 1;
    }
    const size_t frame = static_cast<size_t>(rate / 100);
    const size_t d = static_cast<size_t>(delayMs) * static_cast<size_t>(rate) / 1000;
    std::vector<int16_t> delayed(mic.size(), 0);
    for (size_t i = d; i < delayed.size() && i - d < far.size(); ++i)
        delayed[i] = far[i - d];
    SpeexEchoState* st = speex_echo_state_init(static_cast<int>(frame), rate * 128 / 1000);
    speex_echo_ctl(st, SPEEX_ECHO_SET_SAMPLING_RATE, &rate);
    std::vector<int16_t> out(mic.size(), 0);
    for (size_t s = 0; s + frame <= mic.size(); s += frame)
        speex_echo_cancellation(st, &mic[s], &delayed[s], &out[s]);
    speex_echo_state_destroy(st);
    std::ofstream o(argv[5], std::ios::binary);
    o.write(reinterpret_cast<const char*>(out.data()), static_cast<std::streamsize>(out.size() * 2));
    return o ? 0 : 1;
}
