#include "voice_engine/main/source/voe_call_report_impl.h"

#include <cstring>

#include "system_wrappers/interface/trace.h"
#include "voice_engine/main/source/channel.h"
#include "voice_engine/main/source/channel_manager.h"
#include "voice_engine/main/source/statistics.h"
#include "voice_engine/main/source/voice_engine_defines.h"
#include "voice_engine/main/source/voice_engine_impl.h"

namespace ruvedor {

VoECallReportImpl::VoECallReportImpl() : _file(*FileWrapper::Create())
{
    Trace::Add(kTraceMemory, kTraceVoice, TraceIdEngine(), "VoECallReportImpl() - ctor");
}

VoECallReportImpl::~VoECallReportImpl()
{
    Trace::Add(kTraceMemory, kTraceVoice, TraceIdEngine(), "~VoECallReportImpl() - dtor");
    delete &_file;
}

int VoECallReportImpl::Release()
{
    return ReleaseReference(_engineStatistics, VoEId(_instanceId, -1), "VoECallReportImpl::Release()",
                            "VoECallReportImpl reference counter = %d", true);
}

int32_t VoECallReportImpl::TraceIdEngine() const { return VoEId(_instanceId, -1); }

#define VOE_REPORT_INITED()                                       \
    if (!_engineStatistics.Initialized()) {                       \
        _engineStatistics.SetLastError(VE_NOT_INITED, kTraceError); \
        return -1;                                                \
    }

int VoECallReportImpl::ResetCallReportStatistics(int channel)
{
    Trace::Add(kTraceApiCall, kTraceVoice, TraceIdEngine(), "ResetCallReportStatistics(channel=%d)", channel);
    VOE_REPORT_INITED();
    if (_audioProcessingModulePtr) {
        EchoCancellation* aec = _audioProcessingModulePtr->echo_cancellation();
        const bool enabled = aec->are_metrics_enabled();
        Trace::Add(kTraceInfo, kTraceVoice, TraceIdEngine(),
                   "  current AudioProcessingModule echo metric state %d)", enabled);
        // Turning the metrics on resets them.
        if (aec->enable_metrics(true) != 0) {
            _engineStatistics.SetLastError(VE_APM_ERROR, kTraceError,
                                           "ResetCallReportStatistics() unable to set the AudioProcessingModule "
                                           "echo metrics state");
            return -1;
        }
        aec->enable_metrics(enabled);
    }
    if (channel == -1) {
        voe::ScopedChannel sc(_channelManager);
        void* it = nullptr;
        for (voe::Channel* ch = sc.GetFirstChannel(it); ch; ch = sc.GetNextChannel(it)) {
            ch->ResetDeadOrAliveCounters();
            ch->ResetRTCPStatistics();
        }
        return 0;
    }
    voe::ScopedChannel sc(_channelManager, channel);
    voe::Channel* ch = voe::LocateChannel(sc, _engineStatistics, "ResetCallReportStatistics() failed to locate channel");
    if (!ch)
        return -1;
    ch->ResetDeadOrAliveCounters();
    ch->ResetRTCPStatistics();
    return 0;
}

int VoECallReportImpl::GetEchoMetricSummary(EchoStatistics& stats)
{
    Trace::Add(kTraceInfo, kTraceVoice, TraceIdEngine(), "GetEchoMetricSummary()");
    VOE_REPORT_INITED();
    EchoCancellation* aec = _audioProcessingModulePtr ? _audioProcessingModulePtr->echo_cancellation() : nullptr;
    bool ok = false;
    if (!aec || !aec->are_metrics_enabled()) {
        Trace::Add(kTraceWarning, kTraceVoice, TraceIdEngine(), "  AudioProcessingModule echo metrics is not enabled");
    } else {
        EchoCancellation::Metrics m{};
        if (aec->GetMetrics(&m) != 0) {
            Trace::Add(kTraceWarning, kTraceVoice, TraceIdEngine(), "  AudioProcessingModule GetMetrics() => error");
        } else {
            // Four statistics of instant, average, maximum and minimum:
            // rerl, erl, erle, a_nlp.
            auto take = [&m](int statistic) {
                const int32_t* v = m.values + 4 * statistic;
                return StatVal{v[3], v[2], v[1]};
            };
            stats.rerl = take(0);
            stats.erl = take(1);
            stats.erle = take(2);
            stats.a_nlp = take(3);
            const struct {
                const char* format;
                const StatVal& value;
            } lines[] = {{"  erl: min=%d, max=%d, avg=%d", stats.erl},
                         {"  erle: min=%d, max=%d, avg=%d", stats.erle},
                         {"  rerl: min=%d, max=%d, avg=%d", stats.rerl},
                         {"  a_nlp: min=%d, max=%d, avg=%d", stats.a_nlp}};
            for (const auto& line : lines)
                Trace::Add(kTraceStateInfo, kTraceVoice, TraceIdEngine(), line.format, line.value.min,
                           line.value.max, line.value.average);
            ok = true;
        }
    }
    if (!ok) {
        Trace::Add(kTraceWarning, kTraceVoice, TraceIdEngine(),
                   "  unable to retrieve echo metrics from the AudioProcessingModule");
        const StatVal none{-100, -100, -100};
        stats = EchoStatistics{none, none, none, none};
    }
    return 0;
}

int VoECallReportImpl::GetRoundTripTimeSummary(int channel, StatVal& delaysMs)
{
    Trace::Add(kTraceInfo, kTraceVoice, TraceIdEngine(), "GetRoundTripTimeSummary(channel=%d)", channel);
    VOE_REPORT_INITED();
    voe::ScopedChannel sc(_channelManager, channel);
    voe::Channel* ch = voe::LocateChannel(sc, _engineStatistics, "GetRoundTripTimeSummary() failed to locate channel");
    if (!ch)
        return -1;
    return ch->GetRoundTripTimeSummary(delaysMs);
}

int VoECallReportImpl::GetDeadOrAliveSummary(int channel, int& numOfDeadDetections, int& numOfAliveDetections)
{
    Trace::Add(kTraceInfo, kTraceVoice, TraceIdEngine(), "GetDeadOrAliveSummary(channel=%d)", channel);
    VOE_REPORT_INITED();
    voe::ScopedChannel sc(_channelManager, channel);
    voe::Channel* ch = voe::LocateChannel(sc, _engineStatistics, nullptr);
    if (!ch)
        return -1;
    return ch->GetDeadOrAliveCounters(numOfDeadDetections, numOfAliveDetections);
}

int VoECallReportImpl::WriteReportToFile(const char* fileNameUTF8)
{
    Trace::Add(kTraceApiCall, kTraceVoice, TraceIdEngine(), "WriteReportToFile(fileNameUTF8=%s)",
               fileNameUTF8 ? fileNameUTF8 : "");
    VOE_REPORT_INITED();
    if (!fileNameUTF8) {
        _engineStatistics.SetLastError(VE_INVALID_ARGUMENT, kTraceError, "WriteReportToFile() invalid filename");
        return -1;
    }
    if (_file.Open())
        _file.CloseFile();
    if (std::strlen(fileNameUTF8) >= FileWrapper::kMaxFileNameSize ||
        _file.OpenFile(fileNameUTF8, false, false, true, false) != 0) {
        _engineStatistics.SetLastError(VE_BAD_FILE, kTraceError, "WriteReportToFile() unable to open the file");
        return -1;
    }
    _file.WriteText("OxelRtc VoiceEngine Call Report\n");
    _file.WriteText("==============================\n");
    _file.WriteText("\nNetwork Packet Round Trip Time (RTT)\n");
    _file.WriteText("------------------------------------\n\n");

    voe::ScopedChannel sc(_channelManager);
    void* it = nullptr;
    // The file is closed on every path, also with no channels to report.
    if (sc.GetFirstChannel(it)) {
        int n = 0;
        it = nullptr;
        for (voe::Channel* ch = sc.GetFirstChannel(it); ch; ch = sc.GetNextChannel(it), ++n) {
            StatVal delays{-1, -1, -1};
            ch->GetRoundTripTimeSummary(delays);
            _file.WriteText("channel %d:\n", n);
            _file.WriteText("  min:%5d [ms]\n", delays.min);
            _file.WriteText("  max:%5d [ms]\n", delays.max);
            _file.WriteText("  avg:%5d [ms]\n", delays.average);
        }
        _file.WriteText("\nDead-or-Alive Connection Detections\n");
        _file.WriteText("------------------------------------\n\n");
        n = 0;
        it = nullptr;
        for (voe::Channel* ch = sc.GetFirstChannel(it); ch; ch = sc.GetNextChannel(it), ++n) {
            int dead = 0, alive = 0;
            ch->GetDeadOrAliveCounters(dead, alive);
            _file.WriteText("channel %d:\n", n);
            _file.WriteText("  #dead :%6d\n", dead);
            _file.WriteText("  #alive:%6d\n", alive);
        }
        EchoStatistics echo{};
        GetEchoMetricSummary(echo);
        _file.WriteText("\nEcho Metrics\n");
        _file.WriteText("------------\n\n");
        const struct {
            const char* heading;
            const StatVal& value;
        } sections[] = {{"erl:\n", echo.erl}, {"\nerle:\n", echo.erle}, {"rerl:\n", echo.rerl}, {"a_nlp:\n", echo.a_nlp}};
        for (const auto& s : sections) {
            _file.WriteText("%s", s.heading);
            _file.WriteText("  min:%5d [dB]\n", s.value.min);
            _file.WriteText("  max:%5d [dB]\n", s.value.max);
            _file.WriteText("  avg:%5d [dB]\n", s.value.average);
        }
        _file.WriteText("\n<END>");
    }
    _file.Flush();
    _file.CloseFile();
    return 0;
}

} // namespace ruvedor
