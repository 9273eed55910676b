// Control messages as a channel's transport hands them over: any sub-type,
// sender index, length and out-of-order flag, with 0 to 4 encoded layers.
// A received request never leaves a level on a layer that is not encoded,
// nor one above 15, and the state messages never read past their length.
#include <stddef.h>
#include <stdint.h>

#include <memory>
#include <vector>

#include "client/media/tvm_channel.h"

namespace {

struct Host : tvmc::ChannelHost {
    plon::MediaProfile profile;
    int layers = 0;
    plon::MediaProfile *ChannelProfile() override { return &profile; }
    int SelfIndex() override { return 1; }
    bool SendPacket(const std::string &, const uint8_t *, int, uint8_t, void *) override { return true; }
    void OnUploadNetworkUpdate(const uint8_t *, uint32_t) override {}
    void OnReceivedIntraFrameRequest(int, uint8_t) override {}
    void KelvraDataRecord(const int *, const int64_t *, int, bool) override {}
    int GetSpatioLayerNum(int) override { return layers; }
};

void check(const uint8_t l[4], int layers)
{
    for (int i = 0; i < 4; ++i)
        if (l[i] > 15 || (i >= layers && l[i] != 0))
            __builtin_trap();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 2 || size > 4096)
        return 0;
    static Host host;
    static std::unique_ptr<tvmc::TvmChannel> server, peer;
    if (!server) {
        server = std::make_unique<tvmc::TvmChannel>(&host, "room", "room", nullptr);
        peer = std::make_unique<tvmc::TvmChannel>(&host, "peer", "room", nullptr);
        server->InitTvmTvcp();
        peer->InitTvmTvcp();
    }
    host.layers = data[1] % 5;
    const uint16_t subType = data[0] % 14;
    const int sender = (data[1] >> 3) & 3;
    const bool late = data[1] & 0x80;
    // A copy of exactly the given length, so reading past it is caught.
    const std::vector<uint8_t> body(data + 2, data + size);
    const uint16_t length = static_cast<uint16_t>(body.size());
    for (tvmc::TvmChannel *c : {server.get(), peer.get()}) {
        c->OnReceivedWADData(sender, subType, length, body.empty() ? nullptr : body.data(), late);
        uint8_t l[4];
        if (subType == 1 && (sender == 0 || c->PeerChannel()) && length >= 5) {
            c->ReceivedVideoSubscription(l);
            check(l, host.layers);
        }
        if (subType == 2 && (sender == 0 || c->PeerChannel()) && length >= 5) {
            c->ReceivedScreenSubscription(l);
            check(l, host.layers);
        }
        c->VideoSendLevels(l);
        check(l, 4);
    }
    return 0;
}
