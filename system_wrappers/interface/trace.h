// The media engine's one process-wide trace: level-filtered lines with a
// fixed-width prefix, queued and written by the thread "Trace" to a callback
// and to a size-limited, optionally numbered and scrambled file.
#pragma once

#include <cstdint>

namespace ruvedor {

enum TraceLevel {
    kTraceNone = 0x0000,
    kTraceStateInfo = 0x0001,
    kTraceWarning = 0x0002,
    kTraceError = 0x0004,
    kTraceCritical = 0x0008,
    kTraceApiCall = 0x0010,
    kTraceModuleCall = 0x0020,
    kTraceMemory = 0x0100,
    kTraceTimer = 0x0200,
    kTraceStream = 0x0400,
    kTraceDebug = 0x0800,
    kTraceInfo = 0x1000,   // label "DEBUGINFO"
    kTraceTest = 0x2000,
    kTraceAll = 0xFFFF
};

enum TraceModule {
    kTraceVoice = 1,
    kTraceVideo = 2,
    kTraceUtility = 3,
    kTraceRtpRtcp = 4,
    kTraceTransport = 5,
    kTraceSrtp = 6,
    kTraceAudioCoding = 7,
    kTraceAudioMixerServer = 8,
    kTraceAudioMixerClient = 9,
    kTraceFile = 10,
    kTraceAudioProcessing = 11,
    kTraceVideoCoding = 16,
    kTraceVideoMixer = 17,
    kTraceAudioDevice = 18,
    kTraceVideoRenderer = 20,
    kTraceVideoCapture = 21,
    kTraceVideoProcessing = 22,
    kTraceGeneralProcessing = 23,
    kTraceRtmp = 24
};

// Builds a trace id from an instance number and a channel (or object) number.
inline int TraceId(int instance, int channel)
{
    return static_cast<int>(static_cast<uint32_t>(instance) << 16) + channel;
}

// Receives every queued line, in order, on the thread "Trace". The text is
// NUL-terminated and length counts the NUL (the queue-overflow warning line
// is the exception: its length covers the text up to its final newline).
class TraceCallback {
public:
    virtual void Print(TraceLevel level, const char* traceString, int length) = 0;

protected:
    virtual ~TraceCallback() {}
};

class Trace {
public:
    // Reference counting of the one trace: the first CreateTrace makes it,
    // the last ReturnTrace deletes it.
    static void CreateTrace();
    static void ReturnTrace();

    // Bit mask of TraceLevel values; only ERROR passes until it is set.
    static int32_t SetLevelFilter(uint32_t filter);
    static int32_t LevelFilter(uint32_t& filter);

    // 1 without effect when ERROR is filtered out or no trace exists; else 0,
    // or -1 when the file cannot be opened. With addFileCounter >= 0 the files
    // are numbered (name_N.ext) and cycle from N to maxFileCounter; an
    // extension ".slog" stores every byte complemented.
    static int32_t SetTraceFile(const char* fileName, int addFileCounter = -1,
                                int maxFileCounter = 5, int maxFileSizeKiB = 4000);

    // Remembers the callback for traces made later; 1 when ERROR is filtered
    // out or no trace exists, else 0. Null removes it.
    static int32_t SetTraceCallback(TraceCallback* callback);

    // Formats and queues one line; never fails towards the caller.
    static void Add(TraceLevel level, TraceModule module, int32_t id, const char* msg, ...)
#if defined(__GNUC__)
        __attribute__((format(printf, 4, 5)))
#endif
        ;
};

} // namespace ruvedor
