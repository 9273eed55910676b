#include "voice_engine/main/source/dtmf_inband.h"

#include "system_wrappers/interface/trace.h"

namespace ruvedor {

const int16_t Dtmf_a_times2Tab8Khz[8] = {27978, 26956, 25701, 24219, 19073, 16325, 13085, 9314};
const int16_t Dtmf_a_times2Tab16Khz[8] = {31548, 31281, 30951, 30556, 29144, 28361, 27409, 26258};
const int16_t Dtmf_a_times2Tab32Khz[8] = {32462, 32394, 32311, 32210, 31849, 31647, 31400, 31098};
const int16_t Dtmf_ym2Tab8Khz[8] = {8527, 9315, 10163, 11036, 13322, 14206, 15021, 15708};
const int16_t Dtmf_ym2Tab16Khz[8] = {4429, 4879, 5380, 5918, 7490, 8207, 8979, 9801};
const int16_t Dtmf_ym2Tab32Khz[8] = {2235, 2468, 2728, 3010, 3853, 4249, 4685, 5164};
const int16_t Dtmf_dBm0kHz[37] = {16141, 14386, 12821, 11427, 10184, 9077, 8090, 7210, 6426, 5727,
                                  5104,  4549,  4054,  3614,  3221,  2870, 2558, 2280, 2032, 1811,
                                  1614,  1439,  1282,  1143,  1018,  908,  809,  721,  643,  573,
                                  510,   455,   405,   361,   322,   287,  256};

namespace {
// Row and column of each event code 0..15 in the tables (rows 0..3 are the
// low tones, columns 4..7 the high ones).
const uint8_t kRow[16] = {3, 0, 0, 0, 1, 1, 1, 2, 2, 2, 3, 3, 0, 1, 2, 3};
const uint8_t kColumn[16] = {5, 4, 5, 6, 4, 5, 6, 4, 5, 6, 4, 6, 7, 7, 7, 7};
} // namespace

DtmfInband::DtmfInband(int32_t id)
    : _critSect(*CriticalSectionWrapper::CreateCriticalSection()),
      _id(id),
      _outputFrequencyHz(8000),
      _frameLengthSamples(0),
      _remainingSamples(0),
      _eventCode(0),
      _attenuationDb(0),
      _lengthMs(0),
      _reinit(true),
      _playing(false),
      _delaySinceLastToneMS(1000)
{
    _oldOutputLow[0] = _oldOutputLow[1] = 0;
    _oldOutputHigh[0] = _oldOutputHigh[1] = 0;
}

DtmfInband::~DtmfInband() { delete &_critSect; }

void DtmfInband::Init()
{
    CriticalSectionScoped lock(_critSect);
    _remainingSamples = 0;
    _frameLengthSamples = 0;
    _eventCode = 0;
    _attenuationDb = 0;
    _lengthMs = 0;
    _reinit = true;
    _oldOutputLow[0] = _oldOutputLow[1] = 0;
    _oldOutputHigh[0] = _oldOutputHigh[1] = 0;
    _delaySinceLastToneMS = 1000;
}

int DtmfInband::SetSampleRate(uint16_t frequency)
{
    CriticalSectionScoped lock(_critSect);
    if (frequency != 8000 && frequency != 16000 && frequency != 32000)
        return -1;
    _outputFrequencyHz = frequency;
    return 0;
}

int DtmfInband::GetSampleRate(uint16_t& frequency)
{
    CriticalSectionScoped lock(_critSect);
    frequency = _outputFrequencyHz;
    return 0;
}

int DtmfInband::AddTone(uint8_t eventCode, int32_t lengthMs, int32_t attenuationDb)
{
    CriticalSectionScoped lock(_critSect);
    if (attenuationDb > 36 || eventCode > 15 || attenuationDb < 0)
        return -1;
    if (IsAddingTone())
        Trace::Add(kTraceWarning, kTraceVoice, TraceId(_id, 99),
                   "DtmfInband::AddTone() new tone interrupts ongoing tone");
    ReInit();
    _frameLengthSamples = static_cast<int16_t>(_outputFrequencyHz / 100);
    _eventCode = static_cast<int16_t>(eventCode);
    _attenuationDb = static_cast<int16_t>(attenuationDb);
    _remainingSamples = static_cast<int32_t>(lengthMs * (_outputFrequencyHz / 1000));
    _lengthMs = lengthMs;
    return 0;
}

int DtmfInband::ResetTone()
{
    CriticalSectionScoped lock(_critSect);
    ReInit();
    _frameLengthSamples = static_cast<int16_t>(_outputFrequencyHz / 100);
    _remainingSamples = static_cast<int32_t>(_lengthMs * (_outputFrequencyHz / 1000));
    return 0;
}

int DtmfInband::StartTone(uint8_t eventCode, int32_t attenuationDb)
{
    CriticalSectionScoped lock(_critSect);
    if (attenuationDb > 36 || eventCode > 15 || attenuationDb < 0)
        return -1;
    if (IsAddingTone())
        return -1;
    ReInit();
    _frameLengthSamples = static_cast<int16_t>(_outputFrequencyHz / 100);
    _eventCode = static_cast<int16_t>(eventCode);
    _attenuationDb = static_cast<int16_t>(attenuationDb);
    _playing = true;
    return 0;
}

int DtmfInband::StopTone()
{
    CriticalSectionScoped lock(_critSect);
    _playing = false;
    return 0;
}

void DtmfInband::ReInit() { _reinit = true; }

bool DtmfInband::IsAddingTone()
{
    CriticalSectionScoped lock(_critSect);
    return _remainingSamples > 0 || _playing;
}

int DtmfInband::Get10msTone(int16_t output[320], uint16_t& outputSizeInSamples)
{
    CriticalSectionScoped lock(_critSect);
    if (DtmfFix_generate(output, _eventCode, _attenuationDb, _frameLengthSamples,
                         static_cast<int16_t>(_outputFrequencyHz / 1000)) == -1)
        return -1;
    _remainingSamples -= _frameLengthSamples;
    outputSizeInSamples = static_cast<uint16_t>(_frameLengthSamples);
    _delaySinceLastToneMS = 0;
    return 0;
}

void DtmfInband::UpdateDelaySinceLastTone()
{
    CriticalSectionScoped lock(_critSect);
    _delaySinceLastToneMS += 10;
    // Keep it from wrapping over very long silences.
    if (_delaySinceLastToneMS > (1u << 30))
        _delaySinceLastToneMS = 1000;
}

uint32_t DtmfInband::DelaySinceLastTone() const
{
    CriticalSectionScoped lock(_critSect);
    return _delaySinceLastToneMS;
}

int16_t DtmfInband::DtmfFix_generate(int16_t* decoded, int16_t value, int16_t volume,
                                     int16_t frameLen, int16_t fs)
{
    const int16_t* aTab;
    const int16_t* ym2Tab;
    switch (fs) {
    case 8:
        aTab = Dtmf_a_times2Tab8Khz;
        ym2Tab = Dtmf_ym2Tab8Khz;
        break;
    case 16:
        aTab = Dtmf_a_times2Tab16Khz;
        ym2Tab = Dtmf_ym2Tab16Khz;
        break;
    case 32:
        aTab = Dtmf_a_times2Tab32Khz;
        ym2Tab = Dtmf_ym2Tab32Khz;
        break;
    default:
        return -1;
    }
    if (value < 0 || value > 15 || volume < 0 || volume > 36 || frameLen > 320)
        return -1;
    const int32_t a1 = aTab[kRow[value]];
    const int32_t a2 = aTab[kColumn[value]];

    if (_reinit) {
        _oldOutputLow[0] = ym2Tab[kRow[value]];
        _oldOutputLow[1] = 0;
        _oldOutputHigh[0] = ym2Tab[kColumn[value]];
        _oldOutputHigh[1] = 0;
        _reinit = false;
    }

    const int32_t gain = Dtmf_dBm0kHz[volume];
    for (int i = 0; i < frameLen; ++i) {
        const int16_t low =
            static_cast<int16_t>(((a1 * _oldOutputLow[1] + 8192) >> 14) - _oldOutputLow[0]);
        _oldOutputLow[0] = _oldOutputLow[1];
        _oldOutputLow[1] = low;
        const int16_t high =
            static_cast<int16_t>(((a2 * _oldOutputHigh[1] + 8192) >> 14) - _oldOutputHigh[0]);
        _oldOutputHigh[0] = _oldOutputHigh[1];
        _oldOutputHigh[1] = high;
        // The row tone 3 dB (23171 = 2^15 / sqrt 2) below the column tone.
        const int32_t mixed = (low * 23171 + high * 32768 + 16384) >> 15;
        decoded[i] = static_cast<int16_t>((gain * mixed + 8192) >> 14);
    }
    return 0;
}

} // namespace ruvedor
