#include "zez/ios/zez_appex_share.h"

#include "platform/screen/app_group.h"
#include "platform/screen/darwin_notify.h"
#include "platform/screen/screen_recorder.h"
#include "zez/zez_internal.h"

#include <sys/random.h>

#include <atomic>
#include <new>

namespace zez::ios {

namespace platform = wexo::platform;
using screenlink::HeadResult;

namespace {

std::atomic<uint16_t> g_firstPort{AppExScreenShare::kDefaultFirstPort};

// 128 random bits as hex; "" when the system has no randomness to give.
std::string newToken()
{
    unsigned char raw[16];
    size_t got = 0;
    while (got < sizeof raw) {
        ssize_t n = getrandom(raw + got, sizeof raw - got, 0);
        if (n <= 0)
            return "";
        got += size_t(n);
    }
    static const char hex[] = "0123456789abcdef";
    std::string t;
    for (unsigned char b : raw) {
        t += hex[b >> 4];
        t += hex[b & 15];
    }
    return t;
}

} // namespace

AppExScreenShare &AppExScreenShare::sharedInstance()
{
    static auto *s = new AppExScreenShare();
    return *s;
}

void AppExScreenShare::setFirstPort(uint16_t port)
{
    g_firstPort = port ? port : kDefaultFirstPort;
}

bool AppExScreenShare::isStarted() const
{
    std::lock_guard<std::recursive_mutex> l(mu_);
    return isStart_;
}

uint16_t AppExScreenShare::videoPort() const
{
    std::lock_guard<std::recursive_mutex> l(mu_);
    return videoPort_;
}

uint16_t AppExScreenShare::audioPort() const
{
    std::lock_guard<std::recursive_mutex> l(mu_);
    return audioPort_;
}

size_t AppExScreenShare::connectionCount() const
{
    std::lock_guard<std::recursive_mutex> l(mu_);
    return connected_.size();
}

int AppExScreenShare::startScreenSharing(const char *id, int fps, const char *appGroupId,
                                         const char *preferredExtension, bool captureAudio)
{
    std::lock_guard<std::recursive_mutex> l(mu_);
    if (isStart_) {
        if (hasData_) {
            Zez_LogError("ExScreenShare: already started");
            return -12001;
        }
        stopScreenSharing();
    }
    platform::AppGroupDefaults defaults(appGroupId ? appGroupId : "");
    if (!id || !*id || !defaults.valid()) {
        Zez_LogError("ExScreenShare: setupSocket failed");
        return -12309;
    }
    screenId_ = id;
    appGroupId_ = appGroupId;
    groupDir_ = defaults.dir();
    audio_ = captureAudio;
    hasData_ = false;
    defaults.setInteger("ScreenFramerate", fps);
    token_ = newToken();
    if (token_.empty() || !defaults.setString("ScreenToken", token_) || !setupSocket()) {
        Zez_LogError("ExScreenShare: setupSocket failed");
        screenId_.clear();
        appGroupId_.clear();
        return -12309;
    }
    Zez_LogInfo("ExScreenShare: setupSocket ok");
    isStart_ = true;
    if (preferredExtension && *preferredExtension) {
        platform::BroadcastPicker::show(preferredExtension);
        Zez_LogInfo("ExScreenShare: show RPSystemBroadcastPickerView");
    }
    return 0;
}

bool AppExScreenShare::setupSocket()
{
    platform::AppGroupDefaults defaults(appGroupId_);
    bufI420_.clear();
    connected_.clear();
    videoPort_ = audioPort_ = 0;
    const int first = g_firstPort.load();
    for (int p = first; p < first + 3000 && p <= 65535; p++) {
        auto s = platform::AsyncSocket::create(this);
        if (s->acceptOnInterface("localhost", static_cast<uint16_t>(p), nullptr)) {
            socket_ = s;
            videoPort_ = static_cast<uint16_t>(p);
            Zez_LogInfo("ExScreenShare: listen on port %d", p);
            defaults.setInteger("ScreenPort", p);
            break;
        }
    }
    if (audio_ && socket_) {
        for (int p = videoPort_ + 1; p < first + 4000 && p <= 65535; p++) {
            auto s = platform::AsyncSocket::create(this);
            if (s->acceptOnInterface("localhost", static_cast<uint16_t>(p), nullptr)) {
                audioSocket_ = s;
                audioPort_ = static_cast<uint16_t>(p);
                Zez_LogInfo("ExScreenShare: listen on audio port %d", p);
                break;
            }
        }
    }
    defaults.setInteger("AudioPort", audioPort_);
    if (socket_ && (!audio_ || audioSocket_))
        return true;
    Zez_LogError("ExScreenShare: failed to listen");
    for (auto *s : {&socket_, &audioSocket_})
        if (*s) {
            (*s)->setDelegate(nullptr);
            (*s)->disconnect();
            s->reset();
        }
    return false;
}

int AppExScreenShare::stopScreenSharing()
{
    std::lock_guard<std::recursive_mutex> l(mu_);
    if (!isStart_)
        return 0;
    isStart_ = false;
    platform::DarwinNotifyCenter::forDir(groupDir_)->post("<CloseScreenSharing>");
    platform::AppGroupDefaults(appGroupId_).remove("ScreenToken");
    token_.clear();
    if (audioSocket_) {
        audioSocket_->setDelegate(nullptr);
        audioSocket_->disconnect();
        audioSocket_.reset();
        Zez_LogInfo("ExScreenShare: close audio socket");
    }
    bufI420_.clear();
    bufI420_.shrink_to_fit();
    for (auto &c : connected_) {
        c.sock->setDelegate(nullptr);
        c.sock->disconnect();
    }
    connected_.clear();
    if (socket_) {
        socket_->setDelegate(nullptr);
        socket_->disconnect();
        socket_.reset();
    }
    Zez_LogInfo("ExScreenShare: closeSocket");
    Zez_OnAudioInputDidStop(kAudioId);
    Zez_OnVideoCaptureDidStop(screenId_.c_str());
    screenId_.clear();
    appGroupId_.clear();
    groupDir_.clear();
    videoPort_ = audioPort_ = 0;
    hasData_ = false;
    return 0;
}

AppExScreenShare::Conn *AppExScreenShare::find(platform::AsyncSocket &sock)
{
    for (auto &c : connected_)
        if (c.sock.get() == &sock)
            return &c;
    return nullptr;
}

void AppExScreenShare::drop(platform::AsyncSocket &sock)
{
    for (auto it = connected_.begin(); it != connected_.end(); ++it)
        if (it->sock.get() == &sock) {
            auto keep = it->sock;
            connected_.erase(it);
            keep->setDelegate(nullptr);
            keep->disconnect();
            return;
        }
}

void AppExScreenShare::socketDidAccept(platform::AsyncSocket &listener,
                                       const std::shared_ptr<platform::AsyncSocket> &conn)
{
    std::lock_guard<std::recursive_mutex> l(mu_);
    const bool video = socket_ && &listener == socket_.get();
    const bool audio = audioSocket_ && &listener == audioSocket_.get();
    if (!isStart_ || (!video && !audio)) {
        conn->setDelegate(nullptr);
        conn->disconnect();
        return;
    }
    Zez_LogInfo(video ? "ExScreenShare: %s:%hu receive client request..."
                      : "ExScreenShare: %s:%hu receive client audio request...",
                conn->connectedHost().c_str(), conn->localPort());
    connected_.push_back({conn, video, std::nullopt, std::nullopt, false});
    conn->readDataToData("\r\n", screenlink::kMaxHead, video ? screenlink::kVideoTag : screenlink::kAudioTag);
}

void AppExScreenShare::socketDidDisconnect(platform::AsyncSocket &sock, const std::string &error)
{
    std::lock_guard<std::recursive_mutex> l(mu_);
    if (!find(sock))
        return;
    Zez_LogInfo("ExScreenShare: socketDidDisconnect:%s", error.c_str());
    drop(sock);
}

void AppExScreenShare::socketDidRead(platform::AsyncSocket &sock, std::string data, long)
{
    std::lock_guard<std::recursive_mutex> l(mu_);
    Conn *c = find(sock);
    if (!c)
        return;
    hasData_ = true;
    const bool headKept = c->video ? c->videoHead.has_value() : c->audioHead.has_value();
    if (!headKept)
        onHead(*c, data);
    else if (c->video)
        onVideo(*c, data);
    else
        onAudio(*c, data);
}

void AppExScreenShare::onHead(Conn &c, const std::string &data)
{
    HeadResult r;
    std::string token;
    long long size;
    if (c.video) {
        screenlink::VideoHead h;
        r = screenlink::parseVideoHead(data.data(), data.size(), h);
        token = h.token;
        size = h.size;
        c.videoHead = h;
    } else {
        screenlink::AudioHead h;
        r = screenlink::parseAudioHead(data.data(), data.size(), h);
        token = h.token;
        size = h.size;
        c.audioHead = h;
    }
    if (r == HeadResult::NotJson) {
        if (c.video) {
            Zez_LogError("ExScreenShare: currentPacketHead is null!");
            recordEvent(206, true, 3);
        } else {
            Zez_LogError("ExScreenShare: currentAudioPacketHead is null!");
        }
        return drop(*c.sock);
    }
    if (!screenlink::sameToken(token, token_)) {
        Zez_LogError("ExScreenShare: connection from %s without the link's token, closed",
                     c.sock->connectedHost().c_str());
        return drop(*c.sock);
    }
    if (r != HeadResult::Ok) {
        if (c.video)
            recordEvent(206, true, 3);
        Zez_LogError("ExScreenShare: invalid packet Length!");
        if (r == HeadResult::Oversize)
            return drop(*c.sock); // nothing tells where the next head starts
        c.skipping = true;
    }
    c.sock->readDataToLength(size_t(size), c.video ? screenlink::kVideoTag : screenlink::kAudioTag);
}

void AppExScreenShare::onVideo(Conn &c, const std::string &data)
{
    const screenlink::VideoHead h = *c.videoHead;
    c.videoHead.reset();
    if (c.skipping || h.size != static_cast<long long>(data.size())) {
        if (!c.skipping) {
            recordEvent(206, true, 3);
            Zez_LogError("ExScreenShare: invalid packet Length!");
        }
        c.skipping = false;
        return c.sock->readDataToData("\r\n", screenlink::kMaxHead, screenlink::kVideoTag);
    }
    const size_t need = size_t(h.size);
    if (bufI420_.size() < need) {
        try {
            bufI420_.resize(need);
        } catch (const std::bad_alloc &) {
            bufI420_.clear();
            recordEvent(206, true, 2);
            Zez_LogError("ExScreenShare: out of memory for screen capture frame");
            return drop(*c.sock);
        }
    }
    int w = static_cast<int>(h.width), hh = static_cast<int>(h.height);
    if (Zez_ConvertToI420(bufI420_.data(), ZEZ_FMT_NV12, reinterpret_cast<const unsigned char *>(data.data()),
                          static_cast<int>(data.size()), w, hh, 0, 0, &w, &hh, 0) != 0) {
        recordEvent(206, true, 1);
        Zez_LogError("ExScreenShare: Zez_ConvertToI420 failed");
        return drop(*c.sock);
    }
    std::shared_ptr<platform::AsyncSocket> sock = c.sock;
    if (isStart_)
        Zez_OnVideoCapture(screenId_.c_str(), 0, static_cast<int>(h.orient), 0, &w, &hh, bufI420_.data(), nullptr);
    // A pipeline callback may have stopped sharing, which drops every connection.
    if (find(*sock))
        sock->readDataToData("\r\n", screenlink::kMaxHead, screenlink::kVideoTag);
}

void AppExScreenShare::onAudio(Conn &c, const std::string &data)
{
    const screenlink::AudioHead h = *c.audioHead;
    c.audioHead.reset();
    std::shared_ptr<platform::AsyncSocket> sock = c.sock;
    if (c.skipping || h.size != static_cast<long long>(data.size())) {
        if (!c.skipping)
            Zez_LogError("ExScreenShare: invalid packet Length!");
        c.skipping = false;
    } else if (isStart_) {
        std::vector<unsigned char> copy(data.begin(), data.end());
        Zez_OnAudioInput(kAudioId, static_cast<int>(h.sampleRate), static_cast<int>(h.channels), copy.data(),
                         static_cast<int>(copy.size()), nullptr, 0, 0, 0);
    }
    if (find(*sock))
        sock->readDataToData("\r\n", screenlink::kMaxHead, screenlink::kAudioTag);
}

} // namespace zez::ios

int Zez_ScreenShareStart(const char *id, int fps, const char *group, const char *extension, bool audio)
{
    return zez::ios::AppExScreenShare::sharedInstance().startScreenSharing(id, fps, group, extension, audio);
}

int Zez_ScreenShareStop()
{
    return zez::ios::AppExScreenShare::sharedInstance().stopScreenSharing();
}
