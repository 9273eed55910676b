// The extension end of the screen-share link, for the app's broadcast upload
// extension: its own sample handler passes every sample buffer here. Video
// frames (after the first ten, at most the host's "ScreenFramerate", 1..30,
// 10 when unset) go to the host as NV12 packets on one loopback connection,
// app audio (big-endian linear PCM, mixed down to mono) on another; each
// packet's head carries the host's token. At most one write is outstanding
// per connection: newer frames replace a waiting one, audio accumulates up to
// 100 ms. Six video disconnections, the host's "<CloseScreenSharing>" or the
// end of the broadcast close the link; audio reconnects without limit.
//
// Threads: the class methods from any thread (sample buffers on the
// platform's sample threads); socket callbacks and the send timer on the main
// queue. Everything here returns 0.
#pragma once

#include "platform/screen/async_socket.h"
#include "platform/screen/darwin_notify.h"
#include "platform/screen/screen_recorder.h"

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace zez::ios {

class BroadcastSampleHandler : public wexo::platform::AsyncSocketDelegate {
public:
    static BroadcastSampleHandler &sharedInstance();

    static int broadcastStartedWithAppGroupId(const char *appGroupId, wexo::platform::BroadcastController *handler);
    static int processSampleBuffer(const wexo::platform::ScreenSampleBuffer &buffer, wexo::platform::SampleType type);
    static int broadcastResumed();
    static int broadcastFinished();

    // What tools and tests watch.
    struct Stats {
        int state = 0;           // 0 not connected, 1 video connected, 2 closed
        bool audioConnected = false;
        bool audioWriting = false; // an audio write is outstanding
        int setupNumber = 0;
        int framesSkipped = 0, framesTaken = 0;
        int videoWritten = 0, audioWritten = 0;
        int durationVideoMS = 0;
    };
    Stats stats() const;

    void socketDidConnect(wexo::platform::AsyncSocket &sock, const std::string &host, uint16_t port) override;
    void socketDidRead(wexo::platform::AsyncSocket &sock, std::string data, long tag) override;
    void socketDidWrite(wexo::platform::AsyncSocket &sock, long tag) override;
    void socketDidDisconnect(wexo::platform::AsyncSocket &sock, const std::string &error) override;

private:
    BroadcastSampleHandler() = default;
    void start(const char *appGroupId, wexo::platform::BroadcastController *handler);
    void connectVideo();
    void connectAudio();
    void startTimer();
    void tick();
    void takeVideo(const wexo::platform::ScreenSampleBuffer &b);
    void takeAudio(const wexo::platform::ScreenSampleBuffer &b);
    void closeLink();
    void endBroadcast();
    void readToken();

    mutable std::recursive_mutex mu_;
    int state_ = 0;
    std::string appGroupId_, groupDir_, token_;
    wexo::platform::BroadcastController *sampleHandler_ = nullptr;
    uint32_t mTimer_ = 0;
    std::shared_ptr<wexo::platform::AsyncSocket> clientSocket_, audioSocket_;
    int port_ = 0, audioPort_ = 0;
    int setupNumber_ = 0;
    bool canWrite_ = false, audioConnected_ = false, canWriteAudio_ = false;
    std::vector<uint8_t> mAudioBuffer_;
    size_t audioBufOffset_ = 0;
    int audioFreq_ = 0;
    int startNumber_ = 0;
    std::mutex mDataLock_;
    std::string mData_[2];
    int mIndex_ = 0;
    uint32_t durationVideoMS_ = 100, lastVideoTimeMS_ = 0;
    std::shared_ptr<wexo::platform::DarwinNotifyCenter> notify_; // kept while observing
    uint64_t closeObserver_ = 0;
    Stats stats_;
};

} // namespace zez::ios
