// The host end of the screen-share link: it listens on 127.0.0.1 for the
// broadcast extension's video and audio connections, takes NV12 frames and
// mono PCM from them and feeds them to the capture pipeline (under the capture
// id given at start) and the audio-input pipeline ("ScreenAudio").
//
// Packets: a JSON head of decimal-digit strings, CR LF, then "size" payload
// bytes. The host writes its ports, the frame rate and a fresh random token to
// the app group's defaults; a head whose "token" differs closes its
// connection, as does a head that is not JSON, longer than 8 KiB or with a
// "size" no payload may have. A head with bad numbers but a plausible size is
// skipped with its payload ("invalid packet Length!").
//
// Threads: start and stop from any thread; socket callbacks, and so the
// deliveries into the pipelines, on the main queue.
#pragma once

#include "platform/screen/async_socket.h"
#include "zez/ios/zez_screen_frames.h"

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace zez::ios {

class AppExScreenShare : public wexo::platform::AsyncSocketDelegate {
public:
    static constexpr uint16_t kDefaultFirstPort = 8989;
    static constexpr const char *kAudioId = "ScreenAudio";

    static AppExScreenShare &sharedInstance();
    // The first video port tried (8989 unless set); video tries 3000 ports
    // from it, audio up to 4000 above it.
    static void setFirstPort(uint16_t port);

    int startScreenSharing(const char *id, int fps, const char *appGroupId, const char *preferredExtension,
                           bool captureAudio);
    int startScreenSharing(const char *id, int fps, const char *appGroupId, const char *preferredExtension)
    {
        return startScreenSharing(id, fps, appGroupId, preferredExtension, false);
    }
    int stopScreenSharing();

    bool isStarted() const;
    uint16_t videoPort() const;
    uint16_t audioPort() const;
    size_t connectionCount() const;

    void socketDidAccept(wexo::platform::AsyncSocket &listener,
                         const std::shared_ptr<wexo::platform::AsyncSocket> &conn) override;
    void socketDidRead(wexo::platform::AsyncSocket &sock, std::string data, long tag) override;
    void socketDidDisconnect(wexo::platform::AsyncSocket &sock, const std::string &error) override;

private:
    struct Conn {
        std::shared_ptr<wexo::platform::AsyncSocket> sock;
        bool video;
        std::optional<screenlink::VideoHead> videoHead;
        std::optional<screenlink::AudioHead> audioHead;
        bool skipping = false;
    };

    AppExScreenShare() = default;
    bool setupSocket();
    Conn *find(wexo::platform::AsyncSocket &sock);
    void drop(wexo::platform::AsyncSocket &sock);
    void onHead(Conn &c, const std::string &data);
    void onVideo(Conn &c, const std::string &data);
    void onAudio(Conn &c, const std::string &data);

    mutable std::recursive_mutex mu_;
    std::vector<uint8_t> bufI420_;
    std::string screenId_, appGroupId_, groupDir_, token_;
    bool isStart_ = false, audio_ = false, hasData_ = false;
    std::shared_ptr<wexo::platform::AsyncSocket> socket_, audioSocket_;
    uint16_t videoPort_ = 0, audioPort_ = 0;
    std::vector<Conn> connected_;
};

} // namespace zez::ios

// The facade's defaults for screen sharing through the broadcast extension.
int Zez_ScreenShareStart(const char *id, int fps, const char *group, const char *extension, bool audio);
int Zez_ScreenShareStop();
