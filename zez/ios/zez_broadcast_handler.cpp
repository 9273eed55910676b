/*
 * Feeds screen frames and app audio from a broadcast extension to two loopback sockets, all
 * through one shared object. start() resets that object, opens both connections and starts a
 * timer; the socket callbacks then move state_ from 0 to 1 and reopen the write gates canWrite_
 * and canWriteAudio_. Video goes through a waiting slot that tick() empties, while audio is
 * gathered and sent straight from the sample call. mu_ guards the shared state and is recursive
 * because the close and disconnect paths nest; mDataLock_ covers just the two frame slots and is
 * taken inside mu_. closeLink() sets state_ to 2, after which callbacks and samples are ignored
 * until the next start().
 */
#include "zez/ios/zez_broadcast_handler.h"

#include "platform/mainqueue/main_queue.h"
#include "platform/screen/app_group.h"
#include "platform/screen/darwin_notify.h"
#include "zez/ios/zez_elapsed.h"
#include "zez/ios/zez_screen_frames.h"

#include <algorithm>
#include <cstdio>

namespace zez::ios {

namespace platform = wexo::platform;

namespace {

constexpr double kWriteTimeoutSec = 3.0;

// Values other than 3, 6 and 8 count as unrotated, so an unknown orientation still gives a usable
// head.
int orientationOf(int imageOrientation)
{
    switch (imageOrientation) {
    case 3: return 180;
    case 6: return 270;
    case 8: return 90;
    default: return 0;
    }
}

// Accepts 1 to 128 lowercase hex digits; "1a2f" passes, "1A2F" does not. The token is put into the
// text head of each packet, so this also keeps line breaks out of it.
bool hexToken(const std::string &t)
{
    if (t.empty() || t.size() > 128)
        return false;
    for (char c : t)
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f')))
            return false;
    return true;
}

} // namespace

BroadcastSampleHandler &BroadcastSampleHandler::sharedInstance()
{
    // Created on first use and not deleted, so timer, queue and notification callbacks that hold
    // its address stay valid for the life of the process.
    static auto *s = new BroadcastSampleHandler();
    return *s;
}

int BroadcastSampleHandler::broadcastStartedWithAppGroupId(const char *appGroupId,
                                                           platform::BroadcastController *handler)
{
    sharedInstance().start(appGroupId, handler);
    return 0;
}

BroadcastSampleHandler::Stats BroadcastSampleHandler::stats() const
{
    // stats_ itself collects just the counters; the other fields are filled into the copy from the
    // live members, under the same lock, so that they agree with each other.
    std::lock_guard<std::recursive_mutex> l(mu_);
    Stats s = stats_;
    s.state = state_;
    s.audioConnected = audioConnected_;
    // A closed gate means a pending write only while the socket is connected; without a connection
    // the gate is closed as well.
    s.audioWriting = audioConnected_ && !canWriteAudio_;
    s.setupNumber = setupNumber_;
    s.durationVideoMS = static_cast<int>(durationVideoMS_);
    return s;
}

void BroadcastSampleHandler::start(const char *appGroupId, platform::BroadcastController *handler)
{
    std::lock_guard<std::recursive_mutex> l(mu_);
    if (state_ != 2 && (clientSocket_ || audioSocket_ || mTimer_))
        closeLink(); // a broadcast that never ended
    // Must follow closeLink(), which leaves state_ at 2, and come before the connects, since
    // socketDidConnect ignores everything in state 2.
    state_ = 0;
    sampleHandler_ = handler;
    appGroupId_ = appGroupId ? appGroupId : "";
    platform::AppGroupDefaults defaults(appGroupId_);
    groupDir_ = defaults.dir();
    clientSocket_.reset();
    audioSocket_.reset();
    // Zero makes connectVideo and connectAudio read the ports from the group defaults again for
    // this broadcast.
    port_ = audioPort_ = 0;
    setupNumber_ = 0;
    canWrite_ = audioConnected_ = canWriteAudio_ = false;
    mAudioBuffer_.clear();
    audioBufOffset_ = 0;
    audioFreq_ = 0;
    startNumber_ = 0;
    {
        std::lock_guard<std::mutex> dl(mDataLock_);
        mData_[0].clear();
        mData_[1].clear();
        mIndex_ = 0;
    }
    durationVideoMS_ = 100;
    lastVideoTimeMS_ = elapsed_ms();
    stats_ = Stats{};
    if (!groupDir_.empty())
        notify_ = platform::DarwinNotifyCenter::forDir(groupDir_);
    // closeLink() keeps sampleHandler_, so endBroadcast() can still reach the controller
    // afterwards. The state check makes a repeated close request harmless to a link that is
    // already closed.
    if (notify_)
        closeObserver_ = notify_->addObserver(
            "<CloseScreenSharing>", [this](const std::string &) {
                std::lock_guard<std::recursive_mutex> cl(mu_);
                if (state_ == 2)
                    return;
                fprintf(stderr, "BroadcastSampleHandler app request to close screen sharing\n");
                closeLink();
                endBroadcast();
            });
    connectVideo();
    connectAudio();
    startTimer();
    // Posted last, when the close observer is already registered, so a host that answers at once
    // with a close request is heard.
    if (!groupDir_.empty())
        platform::DarwinNotifyCenter::forDir(groupDir_)->post("<SampleHandlerStartScreenSharing>");
}

// A missing or malformed token becomes an empty one; the connection is still attempted and packets
// are built with the empty token.
void BroadcastSampleHandler::readToken()
{
    auto t = platform::AppGroupDefaults(appGroupId_).stringForKey("ScreenToken");
    token_ = t && hexToken(*t) ? *t : std::string();
}

void BroadcastSampleHandler::connectVideo()
{
    readToken(); // a host that started again has a new one
    clientSocket_ = platform::AsyncSocket::create(this);
    // A port that was found is kept for the reconnects of this broadcast. While it is 0 each
    // attempt reads it again, so a host that publishes its port a little late can still be
    // reached.
    if (port_ == 0)
        port_ = static_cast<int>(platform::AppGroupDefaults(appGroupId_).integerForKey("ScreenPort"));
    std::string err;
    // The posted lambda holds this copy, which keeps the socket alive until it runs. If
    // clientSocket_ has been replaced by then, the address no longer matches and the report is
    // ignored.
    auto sock = clientSocket_;
    if (port_ < 1 || port_ > 65535 || !sock->connectToHost("127.0.0.1", static_cast<uint16_t>(port_), &err)) {
        if (err.empty())
            err = "no video port";
        // Counted as a disconnection, on the main queue as the socket would report it.
        platform::MainQueue::instance().post([this, sock, err] { socketDidDisconnect(*sock, err); });
    }
    sock->readData(0);
    fprintf(stderr, "BroadcastSampleHandler client setupVideoSocket:%s\n", err.c_str());
}

void BroadcastSampleHandler::connectAudio()
{
    if (audioPort_ == 0)
        audioPort_ = static_cast<int>(platform::AppGroupDefaults(appGroupId_).integerForKey("AudioPort"));
    // Without a valid port audio is off for the rest of the broadcast: no socket exists whose
    // disconnection could bring control back here, and takeAudio() returns early on port 0.
    if (audioPort_ < 1 || audioPort_ > 65535) {
        audioPort_ = 0;
        return;
    }
    readToken();
    audioSocket_ = platform::AsyncSocket::create(this);
    std::string err;
    auto sock = audioSocket_;
    // Posted rather than called directly, because socketDidDisconnect calls connectAudio() again;
    // with unlimited retries a direct call would nest deeper at each failure.
    if (!sock->connectToHost("127.0.0.1", static_cast<uint16_t>(audioPort_), &err))
        platform::MainQueue::instance().post([this, sock, err] { socketDidDisconnect(*sock, err); });
    sock->readData(0);
    fprintf(stderr, "BroadcastSampleHandler client setupAudioSocket:%s\n", err.c_str());
}

void BroadcastSampleHandler::startTimer()
{
    int rate = static_cast<int>(platform::AppGroupDefaults(appGroupId_).integerForKey("ScreenFramerate"));
    // An unset value reads as 0 and gives 10; 45 is cut to 30. A rate of 15 gives a frame spacing
    // of 1000 / 15 = 66 ms and a tick every 66666 microseconds.
    rate = rate < 1 ? 10 : (rate > 30 ? 30 : rate);
    durationVideoMS_ = static_cast<uint32_t>(1000 / rate);
    fprintf(stderr, "broadcast video framerate:%d\n", rate);
    auto &q = platform::MainQueue::instance();
    mTimer_ = q.addTick(std::chrono::microseconds(1000000 / rate), [this] { tick(); });
    q.post([this] { tick(); });
}

// Sends at most one waiting frame. While a write is outstanding canWrite_ is false and the frame
// stays in its slot, where takeVideo() may replace it with a newer one.
void BroadcastSampleHandler::tick()
{
    std::lock_guard<std::recursive_mutex> l(mu_);
    if (state_ != 1 || !canWrite_ || !clientSocket_)
        return;
    std::string packet;
    {
        std::lock_guard<std::mutex> dl(mDataLock_);
        if (mData_[mIndex_].empty())
            return;
        // The swap empties the slot, so a frame can't go out twice, and the flip makes takeVideo()
        // fill the other one. The lock is dropped before the socket write.
        packet.swap(mData_[mIndex_]);
        mIndex_ ^= 1;
        mData_[mIndex_].clear();
    }
    canWrite_ = false;
    clientSocket_->writeData(std::move(packet), kWriteTimeoutSec, screenlink::kVideoTag);
}

int BroadcastSampleHandler::processSampleBuffer(const platform::ScreenSampleBuffer &buffer, platform::SampleType type)
{
    BroadcastSampleHandler &s = sharedInstance();
    std::lock_guard<std::recursive_mutex> l(s.mu_);
    // Audio is dropped here too until the video connection is up, because only that connection
    // sets state_ to 1.
    if (s.state_ != 1)
        return 0;
    if (type == platform::SampleType::AppAudio)
        s.takeAudio(buffer);
    else if (type == platform::SampleType::Video)
        s.takeVideo(buffer);
    return 0;
}

void BroadcastSampleHandler::takeVideo(const platform::ScreenSampleBuffer &b)
{
    // Counted from the moment video is connected, as earlier samples don't get this far.
    // broadcastResumed() sets the count back to 0, so another ten frames are skipped after a
    // pause.
    if (startNumber_ < 10) {
        startNumber_++;
        stats_.framesSkipped++;
        return;
    }
    const uint32_t now = elapsed_ms();
    // The signed difference tells a clock that stepped back from one that wrapped. From 5000 to
    // 4990 gives -10 and restarts the spacing; from 0xFFFFFFF0 to 0x10 gives 32 and counts as
    // normal progress.
    if (static_cast<int32_t>(now - lastVideoTimeMS_) < 0) {
        lastVideoTimeMS_ = now;
        return;
    }
    if (now - lastVideoTimeMS_ < durationVideoMS_)
        return;
    // Set before the checks below, so a frame they reject still uses up its interval.
    lastVideoTimeMS_ = now;
    if (!b.pixels || b.pixels->lockFails)
        return;
    const platform::ScreenPixelBuffer &pb = *b.pixels;
    if (pb.pixelFormat != platform::kPixelFormat420v && pb.pixelFormat != platform::kPixelFormat420f)
        return;
    if (pb.width < 2 || pb.height < 2 || pb.width > screenlink::kMaxSide || pb.height > screenlink::kMaxSide || pb.width % 2 ||
        pb.height % 2)
        return; // the host takes nothing else
    // NV12 has a full luma plane and a half-size interleaved chroma plane: 1280 x 720 gives 921600
    // + 460800 = 1382400 bytes. The even sides checked above keep the division exact.
    const int size = pb.width * pb.height * 3 / 2;
    std::string packet = screenlink::videoHeadText(size, pb.width, pb.height, orientationOf(pb.imageOrientation), token_);
    packet += "\r\n";
    const size_t headLen = packet.size();
    // The string must have its final size before data() is taken, since growing it may move the
    // storage that packNV12 writes to.
    packet.resize(headLen + size_t(size));
    packNV12(pb, reinterpret_cast<uint8_t *>(packet.data() + headLen));
    stats_.framesTaken++;
    // Taken after the costly copy, so the slot lock is held just for the swap. The replaced frame
    // ends up in packet, which is destroyed after this lock is released.
    std::lock_guard<std::mutex> dl(mDataLock_);
    mData_[mIndex_].swap(packet); // only the newest frame waits
}

void BroadcastSampleHandler::takeAudio(const platform::ScreenSampleBuffer &b)
{
    if (audioPort_ == 0 || !audioConnected_ || !audioSocket_)
        return;
    const platform::AudioStreamDescription *d = b.audioFormat;
    if (!d) {
        fprintf(stderr, "Failed to get audio description\n");
        return;
    }
    // Only interleaved 16-bit big-endian integer samples pass; the bytesPerFrame test rules out
    // padded or planar layouts.
    if (d->formatId != platform::kAudioFormatLinearPCM || !(d->formatFlags & platform::kAudioFormatFlagIsBigEndian) ||
        (d->formatFlags & platform::kAudioFormatFlagIsFloat) || d->bitsPerChannel != 16 || d->channelsPerFrame < 1 ||
        d->bytesPerFrame != 2 * d->channelsPerFrame || !b.audioData || b.audioFrames < 0) {
        fprintf(stderr, "unsupported audio format %u, flag %u\n", d->formatId, d->formatFlags);
        return;
    }
    const int n = b.audioFrames;
    const int rate = static_cast<int>(d->sampleRate);
    const size_t channels = d->channelsPerFrame;
    // Length of the mono result, not of the input: 1024 stereo frames are 4096 bytes coming in and
    // 2048 going out.
    const size_t inputLen = size_t(n) * (d->bytesPerFrame / channels);
    if (audioFreq_ == 0) {
        audioFreq_ = rate;
        fprintf(stderr, "Sample Rate: %d, Channels: %u, Bits Per Channel: %u, length %zu\n", rate,
                d->channelsPerFrame, d->bitsPerChannel, inputLen);
    } else if (rate != audioFreq_) {
        fprintf(stderr, "audio freq change from %d to %d\n", audioFreq_, rate);
        // A packet's head has a single rate, so samples gathered at the old rate can't share a
        // packet with new ones and are dropped.
        audioBufOffset_ = 0;
        audioFreq_ = rate;
    }
    // Room for 100 ms of 16-bit mono, or for one whole sample buffer if that is larger. At 44100
    // Hz the first is 4410 * 2 = 8820 bytes.
    const size_t want = std::max(inputLen, size_t(std::max(rate, 0) / 10 * 2));
    if (mAudioBuffer_.size() < want)
        mAudioBuffer_.resize(want); // keeps what has accumulated
    if (audioBufOffset_ + inputLen > mAudioBuffer_.size()) {
        fprintf(stderr, "not enough audio buf current %zu, need %zu, total %zu\n", audioBufOffset_, inputLen,
                mAudioBuffer_.size());
        return;
    }
    uint8_t *out = mAudioBuffer_.data() + audioBufOffset_;
    const uint8_t *in = b.audioData;
    if (channels == 2) {
        for (int i = 0; i < n; i++) {
            // Each channel is assembled from its high byte first. The sum is made in int, so two
            // loud samples can't overflow: 1000 and -500 average to 250. The result is stored low
            // byte first.
            const int l = static_cast<int16_t>((in[4 * i] << 8) | in[4 * i + 1]);
            const int r = static_cast<int16_t>((in[4 * i + 2] << 8) | in[4 * i + 3]);
            const uint16_t m = static_cast<uint16_t>(static_cast<int16_t>((l + r) / 2));
            out[2 * i] = static_cast<uint8_t>(m);
            out[2 * i + 1] = static_cast<uint8_t>(m >> 8);
        }
    } else {
        // A single channel needs no mixing, just the byte swap: 0x12 0x34 becomes 0x34 0x12.
        for (size_t i = 0; i < inputLen / 2; i++) {
            out[2 * i] = in[2 * i + 1];
            out[2 * i + 1] = in[2 * i];
        }
    }
    audioBufOffset_ += inputLen;
    // Audio has no timer: a packet leaves only while a sample buffer is being taken, and it
    // carries everything gathered so far.
    if (canWriteAudio_ && audioBufOffset_ > 0) {
        canWriteAudio_ = false;
        std::string packet = screenlink::audioHeadText(static_cast<int>(audioBufOffset_), rate, token_);
        packet += "\r\n";
        // Copied into the packet, so the buffer can be refilled from offset 0 while the write is
        // still pending.
        packet.append(reinterpret_cast<const char *>(mAudioBuffer_.data()), audioBufOffset_);
        audioBufOffset_ = 0;
        audioSocket_->writeData(std::move(packet), kWriteTimeoutSec, screenlink::kAudioTag);
    }
}

int BroadcastSampleHandler::broadcastResumed()
{
    fprintf(stderr, "BroadcastSampleHandler Resumed\n");
    BroadcastSampleHandler &s = sharedInstance();
    std::lock_guard<std::recursive_mutex> l(s.mu_);
    s.startNumber_ = 0;
    return 0;
}

int BroadcastSampleHandler::broadcastFinished()
{
    fprintf(stderr, "BroadcastSampleHandler finished\n");
    BroadcastSampleHandler &s = sharedInstance();
    // The close runs on the main queue, after this call may have returned. The closing
    // notification is posted even if the link was closed earlier, since closeLink() then simply
    // returns.
    platform::MainQueue::instance().post([&s] {
        std::lock_guard<std::recursive_mutex> l(s.mu_);
        const std::string dir = s.groupDir_;
        s.closeLink();
        if (!dir.empty())
            platform::DarwinNotifyCenter::forDir(dir)->post("<SampleHandlerCloseScreenSharing>");
    });
    return 0;
}

void BroadcastSampleHandler::socketDidConnect(platform::AsyncSocket &sock, const std::string &, uint16_t)
{
    std::lock_guard<std::recursive_mutex> l(mu_);
    if (state_ == 2)
        return;
    // The sockets share this delegate and are told apart by address; a callback from a replaced
    // socket matches neither.
    if (clientSocket_ && &sock == clientSocket_.get()) {
        state_ = 1;
        canWrite_ = true;
    } else if (audioSocket_ && &sock == audioSocket_.get()) {
        audioConnected_ = true;
        canWriteAudio_ = true;
    }
}

void BroadcastSampleHandler::socketDidRead(platform::AsyncSocket &sock, std::string data, long)
{
    // Incoming data is only logged, at most 256 bytes of it, and touches no shared state, hence no
    // lock. Each read asks for the next one.
    fprintf(stderr, "BroadcastSampleHandler client didReadData content:%.*s length:%zu\n",
            static_cast<int>(std::min<size_t>(data.size(), 256)), data.c_str(), data.size());
    sock.readData(0);
}

void BroadcastSampleHandler::socketDidWrite(platform::AsyncSocket &sock, long)
{
    std::lock_guard<std::recursive_mutex> l(mu_);
    if (clientSocket_ && &sock == clientSocket_.get()) {
        canWrite_ = true;
        stats_.videoWritten++;
    } else if (audioSocket_ && &sock == audioSocket_.get()) {
        canWriteAudio_ = true;
        stats_.audioWritten++;
    }
}

void BroadcastSampleHandler::socketDidDisconnect(platform::AsyncSocket &sock, const std::string &error)
{
    std::lock_guard<std::recursive_mutex> l(mu_);
    if (state_ == 2)
        return;
    if (audioSocket_ && &sock == audioSocket_.get()) {
        audioConnected_ = canWriteAudio_ = false;
        audioSocket_->setDelegate(nullptr);
        audioSocket_.reset();
        fprintf(stderr, "BroadcastSampleHandler client disconnect audio %s\n", error.c_str());
        connectAudio();
        return;
    }
    if (!clientSocket_ || &sock != clientSocket_.get())
        return; // an earlier connection
    // Stops sample intake and ticks until the new connection reports in.
    state_ = 0;
    clientSocket_->setDelegate(nullptr);
    clientSocket_.reset();
    fprintf(stderr, "BroadcastSampleHandler client disconnect video %s\n", error.c_str());
    // Lets five disconnections reconnect, with the count at 0 to 4; the sixth sees 5 and ends the
    // broadcast. A successful connect doesn't reset the count, so it covers the whole broadcast.
    if (setupNumber_++ < 5) {
        connectVideo();
        return;
    }
    fprintf(stderr, "BroadcastSampleHandler socket fail six times, finish broadcast\n");
    endBroadcast();
    closeLink();
}

void BroadcastSampleHandler::endBroadcast()
{
    if (sampleHandler_)
        sampleHandler_->finishBroadcastWithError({"", 878, "屏幕共享已结束"});
}

// Runs once per broadcast; callers hold mu_.
void BroadcastSampleHandler::closeLink()
{
    if (state_ == 2)
        return;
    if (closeObserver_ && notify_)
        notify_->removeObserver(closeObserver_);
    closeObserver_ = 0;
    notify_.reset();
    // Set before the sockets are disconnected, so a resulting callback returns early instead of
    // reconnecting.
    state_ = 2;
    if (mTimer_)
        platform::MainQueue::instance().removeTick(mTimer_);
    mTimer_ = 0;
    for (auto *s : {&clientSocket_, &audioSocket_})
        if (*s) {
            (*s)->setDelegate(nullptr);
            (*s)->disconnect();
            s->reset();
        }
    appGroupId_.clear();
    token_.clear();
    {
        std::lock_guard<std::mutex> dl(mDataLock_);
        mData_[0].clear();
        mData_[1].clear();
    }
    mAudioBuffer_.clear();
    // clear() alone keeps the capacity, and this object outlives the broadcast, so the memory is
    // asked back here.
    mAudioBuffer_.shrink_to_fit();
    audioBufOffset_ = 0;
}

} // namespace zez::ios
