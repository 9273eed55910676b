#pragma once

#include "system_wrappers/interface/trace.h"

#include <atomic>
#include <cstdarg>
#include <cstdint>

namespace ruvedor {

class CriticalSectionWrapper;
class EventWrapper;
class FileWrapper;
class ThreadWrapper;

constexpr int kTraceMaxMessageSize = 256;
constexpr int kTraceMaxQueue = 2000;
// The maximum size of one trace file, whatever the caller asks.
constexpr uint32_t kTraceMaxFileSize = 5 * 1024 * 1024;

class TraceImpl : public Trace {
public:
    virtual ~TraceImpl();

    // Temporary reference to the trace, or null when none exists (never creates one).
    static TraceImpl* GetTrace(TraceLevel level = kTraceAll);
    static void ReleaseTrace();

    int32_t SetTraceFileImpl(const char* fileName, int addFileCounter, int maxFileCounter,
                             int maxFileSizeKiB);
    int32_t SetTraceCallbackImpl(TraceCallback* callback);
    void AddImpl(TraceLevel level, TraceModule module, int32_t id,
                 const char msg[kTraceMaxMessageSize]);

    bool StopThread();
    // Writes what is queued to the callback and the file; on the writer thread.
    bool Process();
    static bool Run(void* obj);

    // Name of numbered file `number` derived from the current one (the digits
    // after the last "_" before the extension are replaced).
    static void RotateName(const char* current, uint32_t number, char* out, size_t outSize);

protected:
    TraceImpl();
    int Construct();

    virtual int32_t AddTime(char* traceMessage, TraceLevel level) const = 0;
    virtual int32_t AddBuildInfo(char* traceMessage) const = 0;
    virtual int32_t AddDateTimeInfo(char* traceMessage) const = 0;

    static int32_t AddLevel(char* szMessage, TraceLevel level);
    int32_t AddModuleAndId(char* traceMessage, TraceModule module, int32_t id) const;
    int32_t AddThreadId(char* traceMessage) const;
    int32_t AddMessage(char* traceMessage, const char msg[kTraceMaxMessageSize],
                       uint16_t writtenSoFar) const;
    void AddMessageToList(const char traceMessage[kTraceMaxMessageSize], uint16_t length,
                          TraceLevel level);
    void WriteToFile();
    bool WriteBytes(const char* data, size_t length);
    bool WriteHeader();
    void UpdateConsumerPresent();

    CriticalSectionWrapper* critsectInterface_;
    TraceCallback* callback_;
    uint32_t fileCountText_;  // next file number, 0 = not numbered
    uint32_t maxFileCount_;
    uint32_t bytesWritten_;
    uint32_t maxFileSize_;
    FileWrapper* traceFile_;
    ThreadWrapper* thread_;
    EventWrapper* event_;
    CriticalSectionWrapper* critsectArray_;
    uint16_t nextFreeIdx_[2];
    TraceLevel level_[2][kTraceMaxQueue];
    uint16_t length_[2][kTraceMaxQueue];
    char* messageQueue_[2][kTraceMaxQueue];
    bool scramble_;
    bool threadStopped_;
    uint8_t activeQueue_;
    // A file is open or a callback is set: the queue may drop lines when full.
    std::atomic<bool> consumerPresent_;
};

} // namespace ruvedor
