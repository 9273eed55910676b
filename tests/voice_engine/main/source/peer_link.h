// The far end of a test wire: the channel a packet is handed to, and the cut
// that lets that channel be deleted while the engine's process thread may
// still be sending RTCP through the wire.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <mutex>

#include "voice_engine/main/source/channel.h"

namespace wexo::test::voe {

class PeerLink {
public:
    void link(ruvedor::voe::Channel* to)
    {
        std::lock_guard<std::mutex> l(linkMu_);
        peer_ = to;
    }
    // No packet reaches the peer once this returns: one being handed over
    // is waited for.
    void unlink()
    {
        std::unique_lock<std::mutex> l(linkMu_);
        peer_ = nullptr;
        idle_.wait(l, [&] { return passing_ == 0; });
    }

protected:
    void deliver(bool rtcp, const int8_t* p, int len)
    {
        ruvedor::voe::Channel* to;
        {
            std::lock_guard<std::mutex> l(linkMu_);
            to = peer_;
            if (!to)
                return;
            ++passing_;
        }
        if (rtcp)
            to->ReceivedRTCPPacket(p, len);
        else
            to->ReceivedRTPPacket(p, len);
        {
            std::lock_guard<std::mutex> l(linkMu_);
            --passing_;
        }
        idle_.notify_all();
    }

private:
    std::mutex linkMu_;
    ruvedor::voe::Channel* peer_ = nullptr;
    std::condition_variable idle_;
    int passing_ = 0;
};

} // namespace wexo::test::voe
