/*
 * Collects trace lines from many threads and lets one writer thread pass them to a callback, a
 * file or both. Trace::Add takes a counted reference to the single instance, formats the line on
 * the caller's stack and copies it into the active one of two queues, then signals the writer. The
 * writer swaps the queues and works through the full one, so callers do not wait for file output.
 * critsectArray_ guards the choice of queue and its fill index, critsectInterface_ the file and
 * callback, and instanceMutex the instance and its count.
 */
#include "system_wrappers/source/trace_impl.h"

#include "system_wrappers/interface/critical_section_wrapper.h"
#include "system_wrappers/interface/event_wrapper.h"
#include "system_wrappers/interface/file_wrapper.h"
#include "system_wrappers/interface/thread_wrapper.h"
#include "system_wrappers/source/trace_posix.h"

#include <cstdio>
#include <cstring>
#include <mutex>

namespace ruvedor {

namespace {

// Filter and default callback live outside the instance, so they can be set before a trace exists
// and outlast it.
std::atomic<uint32_t> levelFilter{kTraceError};
std::atomic<TraceCallback*> defaultCallback{nullptr};

// The one trace and its reference count.
std::mutex instanceMutex;
// Access both under instanceMutex only. The pointer is non-null exactly while the count is above
// 0.
TraceImpl* instance = nullptr;
long instanceCount = 0;

const char kMissingLines[] = "WARNING MISSING TRACE MESSAGES\n";

// The labels are all 12 characters wide to keep the columns aligned; any other value gets an empty
// label.
const char* LevelLabel(TraceLevel level)
{
    switch (level) {
    case kTraceStateInfo: return "STATEINFO ; ";
    case kTraceWarning: return "WARNING   ; ";
    case kTraceError: return "ERROR     ; ";
    case kTraceCritical: return "CRITICAL  ; ";
    case kTraceApiCall: return "APICALL   ; ";
    case kTraceModuleCall: return "MODULECALL; ";
    case kTraceMemory: return "MEMORY    ; ";
    case kTraceTimer: return "TIMER     ; ";
    case kTraceStream: return "STREAM    ; ";
    case kTraceDebug: return "DEBUG     ; ";
    case kTraceInfo: return "DEBUGINFO ; ";
    case kTraceTest: return "TEST      ; ";
    default: return "";
    }
}

// Every name, the fallback included, is padded to 13 characters.
const char* ModuleName(TraceModule module)
{
    switch (module) {
    case kTraceVoice: return "       VOICE:";
    case kTraceVideo: return "       VIDEO:";
    case kTraceUtility: return "     UTILITY:";
    case kTraceRtpRtcp: return "    RTP/RTCP:";
    case kTraceTransport: return "   TRANSPORT:";
    case kTraceSrtp: return "        SRTP:";
    case kTraceAudioCoding: return "AUDIO CODING:";
    case kTraceAudioMixerServer: return " AUDIO MIX/S:";
    case kTraceAudioMixerClient: return " AUDIO MIX/C:";
    case kTraceFile: return "        FILE:";
    case kTraceAudioProcessing: return "  AUDIO PROC:";
    case kTraceVideoCoding: return "VIDEO CODING:";
    case kTraceVideoMixer: return "   VIDEO MIX:";
    case kTraceAudioDevice: return "AUDIO DEVICE:";
    case kTraceVideoRenderer: return "VIDEO RENDER:";
    case kTraceVideoCapture: return "VIDEO CAPTUR:";
    case kTraceVideoProcessing: return "  VIDEO PROC:";
    case kTraceGeneralProcessing: return "GENERAL PROC:";
    case kTraceRtmp: return "        RTMP:";
    }
    return "     UNKNOWN:";
}

} // namespace

// ---------------------------------------------------------------------------
// Reference counting

TraceImpl* TraceImpl::GetTrace(TraceLevel level)
{
    // Checked before the mutex, so a filtered-out line costs one atomic load. kTraceAll bypasses
    // the filter for callers that need the instance itself. Each non-null result must be paired
    // with one ReleaseTrace.
    if (level != kTraceAll && (level & levelFilter.load()) == 0)
        return nullptr;
    std::lock_guard<std::mutex> lock(instanceMutex);
    if (instanceCount <= 0)
        return nullptr;
    ++instanceCount;
    return instance;
}

void TraceImpl::ReleaseTrace()
{
    TraceImpl* doomed = nullptr;
    {
        std::lock_guard<std::mutex> lock(instanceMutex);
        if (instanceCount <= 0)
            return;
        if (--instanceCount == 0) {
            doomed = instance;
            instance = nullptr;
        }
    }
    // Deleted after the mutex is released: the destructor waits for the writer thread, and
    // meanwhile other threads, or a callback running on the writer, may need the mutex.
    delete doomed;
}

void Trace::CreateTrace()
{
    std::lock_guard<std::mutex> lock(instanceMutex);
    if (instanceCount == 0) {
        // A failed creation leaves the count at 0, so a later call tries again.
        instance = TracePosix::Create();
        if (!instance)
            return;
    }
    ++instanceCount;
}

void Trace::ReturnTrace() { TraceImpl::ReleaseTrace(); }

int32_t Trace::SetLevelFilter(uint32_t filter)
{
    levelFilter.store(filter);
    return 0;
}

int32_t Trace::LevelFilter(uint32_t& filter)
{
    filter = levelFilter.load();
    return 0;
}

int32_t Trace::SetTraceFile(const char* fileName, int addFileCounter, int maxFileCounter,
                            int maxFileSizeKiB)
{
    if ((levelFilter.load() & kTraceError) == 0)
        return 1;
    TraceImpl* trace = TraceImpl::GetTrace();
    if (!trace)
        return 1;
    int32_t r = trace->SetTraceFileImpl(fileName, addFileCounter, maxFileCounter, maxFileSizeKiB);
    TraceImpl::ReleaseTrace();
    return r;
}

int32_t Trace::SetTraceCallback(TraceCallback* callback)
{
    // Stored before the checks: even when this returns 1, the next trace to be constructed starts
    // with this callback.
    defaultCallback.store(callback);
    if ((levelFilter.load() & kTraceError) == 0)
        return 1;
    TraceImpl* trace = TraceImpl::GetTrace();
    if (!trace)
        return 1;
    int32_t r = trace->SetTraceCallbackImpl(callback);
    TraceImpl::ReleaseTrace();
    return r;
}

void Trace::Add(TraceLevel level, TraceModule module, int32_t id, const char* msg, ...)
{
    TraceImpl* trace = TraceImpl::GetTrace(level);
    if (!trace)
        return;
    // Checked again because kTraceAll passes GetTrace whatever the filter holds, and the filter
    // may have changed since.
    if ((level & levelFilter.load()) != 0 && msg) {
        char message[kTraceMaxMessageSize];
        va_list args;
        va_start(args, msg);
        int n = vsnprintf(message, kTraceMaxMessageSize - 1, msg, args);
        va_end(args);
        if (n < 0)
            message[0] = '\0';
        message[kTraceMaxMessageSize - 2] = '\0';   // at most 254 characters
        trace->AddImpl(level, module, id, message);
    }
    TraceImpl::ReleaseTrace();
}

// ---------------------------------------------------------------------------
// The trace

TraceImpl::TraceImpl()
    : critsectInterface_(CriticalSectionWrapper::CreateCriticalSection()),
      callback_(defaultCallback.load()),
      fileCountText_(0),
      maxFileCount_(0),
      bytesWritten_(0),
      maxFileSize_(4096000),
      traceFile_(FileWrapper::Create()),
      thread_(nullptr),
      event_(EventWrapper::Create()),
      critsectArray_(CriticalSectionWrapper::CreateCriticalSection()),
      nextFreeIdx_{0, 0},
      scramble_(false),
      threadStopped_(false),
      activeQueue_(0),
      consumerPresent_(callback_ != nullptr)
{
    // All line buffers are allocated up front, so queueing a line is only a copy.
    for (int q = 0; q < 2; ++q)
        for (int i = 0; i < kTraceMaxQueue; ++i) {
            level_[q][i] = kTraceNone;
            length_[q][i] = 0;
            messageQueue_[q][i] = new char[kTraceMaxMessageSize];
        }
}

// Runs after the constructor because it starts the writer, which uses the members at once. Start
// waits until the thread runs; any nonzero result means there is no working writer.
int TraceImpl::Construct()
{
    if (!event_)
        return -1;
    thread_ = ThreadWrapper::CreateThread(Run, this, kHighestPriority, "Trace");
    if (!thread_)
        return -1;
    unsigned int id = 0;
    return thread_->Start(id) ? 0 : -1;
}

TraceImpl::~TraceImpl()
{
    // Has to come first, since the writer uses the event, file, locks and buffers released below.
    StopThread();
    delete event_;
    delete traceFile_;
    delete thread_;
    delete critsectInterface_;
    delete critsectArray_;
    for (int q = 0; q < 2; ++q)
        for (int i = 0; i < kTraceMaxQueue; ++i)
            delete[] messageQueue_[q][i];
}

// A repeated call does nothing. The first signal and the 10 ms pause give the writer a round for
// queued lines; the second signal cuts short its wait of up to a second, so that it notices it is
// no longer alive.
bool TraceImpl::StopThread()
{
    if (!thread_ || threadStopped_)
        return true;
    threadStopped_ = true;
    // Let the writer drain what is queued, then stop it.
    event_->Set();
    timespec t{0, 10 * 1000 * 1000};
    nanosleep(&t, nullptr);
    thread_->SetNotAlive();
    event_->Set();
    bool stopped = thread_->Stop();
    // Only with the writer gone may this thread drain: a second WriteToFile running beside it
    // would swap the queues back and let new lines overwrite the ones being written.
    if (stopped) {
        // Lines queued after the writer's last round are not lost.
        WriteToFile();
    }
    CriticalSectionScoped lock(critsectInterface_);
    traceFile_->Flush();
    traceFile_->CloseFile();
    return stopped;
}

bool TraceImpl::Run(void* obj) { return static_cast<TraceImpl*>(obj)->Process(); }

// Returns true so that the thread loop calls it again until SetNotAlive or Stop. A second without
// a signal flushes the file. With no consumer the lines stay queued, and they go out on the first
// signal after one is set.
bool TraceImpl::Process()
{
    if (event_->Wait(1000) == kEventSignaled) {
        if (consumerPresent_.load())
            WriteToFile();
    } else {
        CriticalSectionScoped lock(critsectInterface_);
        traceFile_->Flush();
    }
    return true;
}

// Call with critsectInterface_ held, after every change to the callback or to the file's open
// state. The flag is atomic because Process and AddMessageToList read it without that lock.
void TraceImpl::UpdateConsumerPresent()
{
    consumerPresent_.store(callback_ != nullptr || traceFile_->Open());
}

int32_t TraceImpl::SetTraceCallbackImpl(TraceCallback* callback)
{
    // Waits out a round in progress, so the old callback gets no more lines once this returns.
    CriticalSectionScoped lock(critsectInterface_);
    callback_ = callback;
    UpdateConsumerPresent();
    return 0;
}

// Replaces what follows the last underscore of the base name: "/tmp/trace_3.txt" with number 4
// becomes "/tmp/trace_4.txt". Without an underscore the number is added, "log.txt" giving
// "log_4.txt". Underscores and dots in directory names are ignored.
void TraceImpl::RotateName(const char* current, uint32_t number, char* out, size_t outSize)
{
    size_t length = strlen(current);
    const char* slash = strrchr(current, '/');
    size_t base = slash ? static_cast<size_t>(slash - current) + 1 : 0;
    size_t ext = length;
    const char* dot = strrchr(current + base, '.');
    if (dot && dot != current)
        ext = static_cast<size_t>(dot - current);
    size_t underscore = ext;
    for (size_t i = ext; i > base; --i)
        if (current[i - 1] == '_') {
            underscore = i - 1;
            break;
        }
    snprintf(out, outSize, "%.*s_%lu%s", static_cast<int>(underscore), current,
             static_cast<unsigned long>(number), current + ext);
}

int32_t TraceImpl::SetTraceFileImpl(const char* fileNameUTF8, int addFileCounter,
                                    int maxFileCounter, int maxFileSizeKiB)
{
    CriticalSectionScoped lock(critsectInterface_);
    char current[FileWrapper::kMaxFileNameSize] = {};
    traceFile_->FileName(current, sizeof(current));
    if (fileNameUTF8 && fileNameUTF8[0] && strcmp(fileNameUTF8, current) == 0)
        return 0;

    traceFile_->Flush();
    traceFile_->CloseFile();

    if (!fileNameUTF8 || !fileNameUTF8[0]) {
        // Tracing to a file ends; what was written stays.
        fileCountText_ = 0;
        bytesWritten_ = 0;
        UpdateConsumerPresent();
        return 0;
    }

    // KiB to bytes, so 100 gives 102400, with kTraceMaxFileSize as the upper limit.
    uint32_t maxSize = static_cast<uint32_t>(maxFileSizeKiB) * 1024u;
    maxFileSize_ = maxSize > kTraceMaxFileSize ? kTraceMaxFileSize : maxSize;

    char name[FileWrapper::kMaxFileNameSize];
    if (addFileCounter < 0) {
        fileCountText_ = 0;
        snprintf(name, sizeof(name), "%s", fileNameUTF8);
    } else {
        // Holds the number of the next file, since this one uses addFileCounter itself: "log.txt"
        // with 0 opens "log_0.txt" and stores 1. Nonzero also tells WriteToFile to rotate instead
        // of rewinding.
        fileCountText_ = static_cast<uint32_t>(addFileCounter) + 1;
        maxFileCount_ = static_cast<uint32_t>(maxFileCounter);
        size_t length = strlen(fileNameUTF8);
        const char* slash = strrchr(fileNameUTF8, '/');
        size_t base = slash ? static_cast<size_t>(slash - fileNameUTF8) + 1 : 0;
        const char* dot = strrchr(fileNameUTF8 + base, '.');
        size_t ext = (dot && dot != fileNameUTF8) ? static_cast<size_t>(dot - fileNameUTF8) : length;
        scramble_ = strcmp(fileNameUTF8 + ext, ".slog") == 0;
        int n = snprintf(name, sizeof(name), "%.*s_%lu%s", static_cast<int>(ext), fileNameUTF8,
                         static_cast<unsigned long>(addFileCounter), fileNameUTF8 + ext);
        // A truncated name would point to a different file, so it is refused. The previous file is
        // already closed, hence the flag update.
        if (n < 0 || static_cast<size_t>(n) >= sizeof(name)) {
            UpdateConsumerPresent();
            return -1;
        }
    }
    if (traceFile_->OpenFile(name, false, false, true) != 0) {
        UpdateConsumerPresent();
        return -1;
    }
    bytesWritten_ = 0;
    UpdateConsumerPresent();
    return 0;
}

int32_t TraceImpl::AddLevel(char* szMessage, TraceLevel level)
{
    const char* label = LevelLabel(level);
    size_t n = strlen(label);
    memcpy(szMessage, label, n + 1);
    return static_cast<int32_t>(n);
}

// Splits id into a signed upper half and an unsigned lower half: 0x00020005 prints as 2 and 5. The
// special id -1 is printed whole, 11 wide, which fills the same columns as the two 5-wide numbers
// and the space between them.
int32_t TraceImpl::AddModuleAndId(char* traceMessage, TraceModule module, int32_t id) const
{
    const char* name = ModuleName(module);
    if (id == -1)
        return sprintf(traceMessage, "%s%11ld;", name, static_cast<long>(id));
    long instanceNo = static_cast<int16_t>(static_cast<uint32_t>(id) >> 16);
    long channel = static_cast<long>(static_cast<uint32_t>(id) & 0xFFFF);
    return sprintf(traceMessage, "%s%5ld %5ld;", name, instanceNo, channel);
}

// Always 12 characters, as a 32-bit value has at most 10 digits.
int32_t TraceImpl::AddThreadId(char* traceMessage) const
{
    return sprintf(traceMessage, "%10u; ", ThreadWrapper::GetThreadId());
}

// Cuts the message to the room left after the prefix. The result counts the terminator, so "hello"
// returns 6; WriteToFile relies on that last byte to place its newline.
int32_t TraceImpl::AddMessage(char* traceMessage, const char msg[kTraceMaxMessageSize],
                              uint16_t writtenSoFar) const
{
    if (writtenSoFar >= kTraceMaxMessageSize - 2)
        return -1;
    size_t room = kTraceMaxMessageSize - 2 - writtenSoFar;
    size_t length = strnlen(msg, kTraceMaxMessageSize);
    if (length > room)
        length = room;
    memcpy(traceMessage, msg, length);
    traceMessage[length] = '\0';
    return static_cast<int32_t>(length + 1);
}

// Builds the line from left to right, with ack as the offset of the next field. A negative result
// from the time or message step drops the line.
void TraceImpl::AddImpl(TraceLevel level, TraceModule module, int32_t id,
                        const char msg[kTraceMaxMessageSize])
{
    if ((level & levelFilter.load()) == 0)
        return;
    char line[kTraceMaxMessageSize];
    int ack = 0;
    ack += AddLevel(line, level);
    int n = AddTime(line + ack, level);
    if (n < 0)
        return;
    ack += n;
    ack += AddModuleAndId(line + ack, module, id);
    ack += AddThreadId(line + ack);
    if (ack > kTraceMaxMessageSize - 1)
        return;
    n = AddMessage(line + ack, msg, static_cast<uint16_t>(ack));
    if (n < 0)
        return;
    AddMessageToList(line, static_cast<uint16_t>(ack + n), level);
    event_->Set();
}

void TraceImpl::AddMessageToList(const char traceMessage[kTraceMaxMessageSize], uint16_t length,
                                 TraceLevel level)
{
    CriticalSectionScoped lock(critsectArray_);
    const uint8_t q = activeQueue_;
    if (nextFreeIdx_[q] >= kTraceMaxQueue) {
        if (consumerPresent_.load())
            return;   // the warning line already marks the gap
        // Nothing reads the lines yet: keep the newest 500.
        for (int i = 0; i < 500; ++i) {
            // The last line moved is the missing-lines warning, which lands at index 499, so the
            // gap stays marked ahead of newer lines.
            const int from = kTraceMaxQueue - 500 + i;
            level_[q][i] = level_[q][from];
            length_[q][i] = length_[q][from];
            memcpy(messageQueue_[q][i], messageQueue_[q][from], kTraceMaxMessageSize);
        }
        nextFreeIdx_[q] = 500;
    }
    const uint16_t idx = nextFreeIdx_[q];
    level_[q][idx] = level;
    length_[q][idx] = length;
    memcpy(messageQueue_[q][idx], traceMessage, length);
    ++nextFreeIdx_[q];
    // The last slot is reserved for the warning. Filling the one before it adds the warning and
    // makes the queue full. The stored length, 31, ends at the text's own newline, not at the
    // terminator.
    if (nextFreeIdx_[q] == kTraceMaxQueue - 1) {
        level_[q][nextFreeIdx_[q]] = kTraceWarning;
        length_[q][nextFreeIdx_[q]] = sizeof(kMissingLines) - 1;
        memcpy(messageQueue_[q][nextFreeIdx_[q]], kMissingLines, sizeof(kMissingLines));
        ++nextFreeIdx_[q];
    }
}

// With scramble_ set, each byte is written as its complement, 'A' (0x41) as 0xBE; complementing
// again restores it. length must fit in buf.
bool TraceImpl::WriteBytes(const char* data, size_t length)
{
    if (!scramble_)
        return traceFile_->Write(data, static_cast<int>(length));
    char buf[kTraceMaxMessageSize * 2];
    for (size_t i = 0; i < length; ++i)
        buf[i] = static_cast<char>(~static_cast<unsigned char>(data[i]));
    return traceFile_->Write(buf, static_cast<int>(length));
}

// Counts its own bytes, so bytesWritten_ leaves 0 and the header is not repeated for the next
// line. Returns whether the file is still open.
bool TraceImpl::WriteHeader()
{
    char message[kTraceMaxMessageSize * 2];
    char text[kTraceMaxMessageSize];
    AddDateTimeInfo(text);
    int n = snprintf(message, sizeof(message), "Local Date: %s\n", text);
    if (n > 0 && WriteBytes(message, static_cast<size_t>(n)))
        bytesWritten_ += static_cast<uint32_t>(n);
    AddBuildInfo(text);
    n = snprintf(message, sizeof(message), "Build info: %s\n\n", text);
    if (n > 0 && WriteBytes(message, static_cast<size_t>(n)))
        bytesWritten_ += static_cast<uint32_t>(n);
    return traceFile_->Open();
}

// Must not run on two threads at once, because the swapped-out queue is read without
// critsectArray_. It runs on the writer, and on the stopping thread once the writer has ended.
void TraceImpl::WriteToFile()
{
    uint8_t q;
    uint16_t count;
    {
        CriticalSectionScoped lock(critsectArray_);
        q = activeQueue_;
        count = nextFreeIdx_[q];
        nextFreeIdx_[q] = 0;
        activeQueue_ = q == 0 ? 1 : 0;
    }
    if (count == 0)
        return;

    CriticalSectionScoped lock(critsectInterface_);
    for (uint16_t i = 0; i < count; ++i) {
        if (callback_)
            callback_->Print(level_[q][i], messageQueue_[q][i], length_[q][i]);
        if (!traceFile_->Open())
            continue;
        // Tested before a line is written, so a file can pass the limit by the line that crosses
        // it. Resetting the count to 0 makes the header go out again below.
        if (bytesWritten_ > maxFileSize_) {
            bytesWritten_ = 0;
            traceFile_->Flush();
            if (fileCountText_ != 0) {
                char current[FileWrapper::kMaxFileNameSize] = {};
                traceFile_->FileName(current, sizeof(current));
                traceFile_->CloseFile();
                // With maxFileCount_ 3 the numbers run 0, 1, 2, 3 and then start over at 0, so at
                // most four numbers are in use.
                uint32_t number = fileCountText_ > maxFileCount_ ? 0 : fileCountText_;
                // The extra 16 bytes leave room for a longer number, so an overlong name is seen
                // whole and rejected below.
                char next[FileWrapper::kMaxFileNameSize + 16];
                RotateName(current, number, next, sizeof(next));
                fileCountText_ = number + 1;
                if (strlen(next) >= FileWrapper::kMaxFileNameSize ||
                    traceFile_->OpenFile(next, false, false, true) != 0) {
                    UpdateConsumerPresent();
                    return;
                }
            } else {
                // Without a counter the same file is reused from its start, over the oldest lines.
                traceFile_->Rewind();
            }
        }
        if (bytesWritten_ == 0 && !WriteHeader()) {
            UpdateConsumerPresent();
            continue;
        }
        char* text = messageQueue_[q][i];
        const uint16_t length = length_[q][i];
        char saved = text[length - 1];
        // The terminator becomes a newline just for the write and is then put back, so the line
        // needs no second copy.
        text[length - 1] = '\n';
        bool ok = WriteBytes(text, length);
        text[length - 1] = saved;
        if (ok)
            bytesWritten_ += length;
        else if (!traceFile_->Open())
            UpdateConsumerPresent();   // a write error closed it
    }
}

} // namespace ruvedor
