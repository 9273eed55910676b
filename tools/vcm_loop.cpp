/*
 * Sends pictures through a video encoder, RTP, a simulated link and a decoder, all in one process
 * and on simulated time, and gathers what was lost, resent, requested and decoded. RunVcmLoop
 * wires two RTP modules and two coding modules together, then makes one pass per simulated
 * millisecond. Encoded pictures go through SendSide and its RTP module to Channel, which drops or
 * queues each packet; once due, packets reach the other RTP module, ReceiveSide and the decoder.
 * Key-frame and resend requests travel back through the same queue as RTCP.
 */
#include "tools/vcm_loop.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <queue>
#include <random>

#include "modules/rtp_rtcp/interface/rtp_rtcp.h"
#include "modules/rtp_rtcp/source/rtp_rtcp_impl.h"
#include "modules/video_coding/main/interface/video_coding.h"
#include "tools/y4m_reader.h"

namespace wexo::tools {

using namespace ruvedor;

namespace {

constexpr int8_t kRedPt = 127;
constexpr int8_t kFecPt = 125;
// The limit for a whole packet in both RTP modules. The coder is given 12 bytes less, 1188, which
// leaves room for the fixed RTP header.
constexpr uint16_t kMtu = 1200;

// One clock behind both interfaces, so that the RTP and coding modules agree on the time. It
// stands still during a pass of RunVcmLoop and moves on by 1 ms at the end of it.
class SimClock : public RtpRtcpClock, public TickTimeBase {
public:
    uint32_t GetTimeInMS() override { return static_cast<uint32_t>(ms); }
    void CurrentNTP(uint32_t& secs, uint32_t& frac) override
    {
        secs = 3900000000u + static_cast<uint32_t>(ms / 1000);
        // NTP counts fractions in units of 1/2^32 s: 500 ms gives 2^31. The shift needs 64 bits,
        // as 999 << 32 does not fit in 32.
        frac = static_cast<uint32_t>((static_cast<uint64_t>(ms % 1000) << 32) / 1000);
    }
    int64_t MillisecondTimestamp() override { return ms; }
    int64_t MicrosecondTimestamp() override { return ms * 1000; }
    int64_t ms = 1000000;
};

// A packet on its way. A priority queue does not keep equal elements in order, so order, a running
// count, makes packets due in the same millisecond arrive as they were sent.
struct InFlight {
    int64_t at;
    uint64_t order;
    bool toReceiver;
    bool rtcp;
    std::vector<uint8_t> bytes;
    bool operator>(const InFlight& o) const { return at != o.at ? at > o.at : order > o.order; }
};

// Both directions of the link; loss and reordering only on media.
class Channel {
public:
    // All random decisions draw from this one generator, so adding or removing a draw anywhere
    // shifts the outcome of the later ones for the same seed.
    Channel(const VcmLoopConfig& c, SimClock& clock, VcmLoopResult& r)
        : config(c), clock(clock), result(r), random(c.seed), seen(65536)
    {
    }

    void Media(const uint8_t* p, int n)
    {
        // The fixed RTP header is 12 bytes; the payload type and sequence number are read from it
        // below.
        if (n < 12)
            return;
        const uint16_t seq = static_cast<uint16_t>(p[2] << 8 | p[3]);
        const uint8_t pt = p[1] & 0x7F;
        // A sequence number not met before is a new media packet, and one met again is a resend.
        // Packets of type kFecPt count as neither.
        const bool first = !seen[seq] && pt != kFecPt;
        if (first) {
            seen[seq] = true;
            ++result.mediaPackets;
        } else if (pt != kFecPt) {
            ++result.retransmissions;
        }
        bool drop = false;
        const int rtxLoss = config.rtxLossPct < 0 ? config.lossPct : config.rtxLossPct;
        // The order of these cases matters. The clean start spares every packet, the closing
        // picture only new ones. Resends with a loss rate of their own are settled before the
        // outage and burst cases, so they use up neither count. An outage takes new packets only,
        // while a burst takes whatever reaches its case.
        if (frame < config.cleanStartFrames || (first && frame >= closingFrame)) {
            // untouched: nothing after the closing picture would show its loss
        } else if (!first && pt != kFecPt && rtxLoss != config.lossPct) {
            std::uniform_real_distribution<double> u(0, 1);
            drop = u(random) < rtxLoss / 100.0;
        } else if (outageLeft > 0 && first) {
            --outageLeft;
            drop = true;
        } else if (burstLeft > 0) {
            --burstLeft;
            drop = true;
        } else if (config.lossPct > 0) {
            // Runs start at loss / burst so that the share lost stays the loss.
            std::uniform_real_distribution<double> u(0, 1);
            // With 10% loss and bursts of 4, a run starts with a chance of 0.1 / 4 = 0.025 and
            // takes this packet and the next 3. A burst of 0 or less counts as 1.
            if (u(random) < config.lossPct / 100.0 / std::max(config.burst, 1)) {
                drop = true;
                burstLeft = std::max(config.burst, 1) - 1;
            }
        }
        if (drop) {
            if (!first && pt != kFecPt)
                ++result.retransmissionsLost;
            // The set of lost packets records first sendings, even if a resend gets through later.
            // firstLossMs keeps the earliest loss until RequestKeyFrame clears it.
            if (first && pt != kFecPt) {
                result.lost.insert(seq);
                if (firstLossMs < 0)
                    firstLossMs = clock.ms;
            }
            return;
        }
        int64_t extra = 0;
        // pct gives 0 to 99, so a reorderPct of 5 holds back 5 packets in 100, by 5 to 20 ms each.
        // A held packet is recorded as reordered even if no other overtakes it.
        if (config.reorderPct > 0) {
            std::uniform_int_distribution<int> pct(0, 99), hold(5, 20);
            if (pct(random) < config.reorderPct) {
                extra = hold(random);
                if (first)
                    result.reordered.insert(seq);
            }
        }
        Push(true, false, p, n, extra);
    }
    // Reports and requests are neither lost nor held back; they take just half the round trip.
    void Rtcp(bool toReceiver, const uint8_t* p, int n) { Push(toReceiver, true, p, n, 0); }
    void StartOutage(int packets) { outageLeft = packets; }
    void SetFrame(int n) { frame = n; }
    void SetClosingFrame(int n) { closingFrame = n; }

    // Hands out the earliest packet whose time has come, or returns false and leaves out
    // untouched. Callers repeat it until false, since several packets can be due at once.
    bool Due(InFlight& out)
    {
        if (queue.empty() || queue.top().at > clock.ms)
            return false;
        out = queue.top();
        queue.pop();
        return true;
    }
    bool Empty() const { return queue.empty(); }

    int64_t firstLossMs = -1;   // of the losses not yet answered by a key request

private:
    void Push(bool toReceiver, bool rtcp, const uint8_t* p, int n, int64_t extra)
    {
        // Each direction takes half the round trip, rounded down: 75 ms gives 37 each way. The
        // bytes are copied, so the sender may reuse its buffer at once.
        queue.push({clock.ms + config.rttMs / 2 + extra, order++, toReceiver, rtcp,
                    std::vector<uint8_t>(p, p + n)});
    }

    const VcmLoopConfig& config;
    SimClock& clock;
    VcmLoopResult& result;
    std::mt19937 random;
    std::vector<bool> seen;
    int burstLeft = 0;
    int outageLeft = 0;
    int frame = 0;   // the picture being sent
    int closingFrame = 0x7FFFFFFF;
    uint64_t order = 0;
    std::priority_queue<InFlight, std::vector<InFlight>, std::greater<InFlight>> queue;
};

class ChannelTransport : public Transport {
public:
    ChannelTransport(Channel& channel, bool sender) : channel(channel), sender(sender) {}
    // Returns the full length even for a packet the channel drops, so the RTP module learns of a
    // loss only through feedback, as on a real network.
    int SendPacket(int, const void* data, int len, uint32_t, uint32_t) override
    {
        if (sender)
            channel.Media(static_cast<const uint8_t*>(data), len);
        return len;
    }
    int SendRTCPPacket(int, const void* data, int len) override
    {
        // RTCP goes to the other end, so the sending side's flag is also the direction: true means
        // towards the receiver.
        channel.Rtcp(sender, static_cast<const uint8_t*>(data), len);
        return len;
    }

private:
    Channel& channel;
    bool sender;
};

// Sender: encoded pictures into the RTP module; key-frame requests back to the coder.
class SendSide : public VCMPacketizationCallback, public RtpVideoFeedback, public VCMProtectionCallback {
public:
    int32_t SendData(FrameType type, uint8_t payloadType, uint32_t timeStamp, const uint8_t* data, uint32_t size,
                     const RTPFragmentationHeader* frag, const RTPVideoHeader* header, uint16_t, bool, int) override
    {
        if (type == kVideoFrameKey)
            ++keyFrames;
        // Codecs without a payload format of their own go one fragment a packet.
        if (!frag && size > rtp->MaxDataPayloadLength() - 12u) {
            // Rounds the number of pieces up and lets the last be short: 2500 bytes in pieces of
            // 1000 give 3499 / 1000 = 3, with lengths 1000, 1000 and 500.
            const uint32_t piece = rtp->MaxDataPayloadLength() - 12u;
            const uint16_t n = static_cast<uint16_t>((size + piece - 1) / piece);
            pieces.SetCapacity(n);
            pieces.fragmentationVectorSize = n;
            for (uint16_t i = 0; i < n; ++i) {
                pieces.fragmentationOffset[i] = i * piece;
                pieces.fragmentationLength[i] = std::min(piece, size - i * piece);
            }
            frag = &pieces;
        }
        // Read before sending, this is the number the first packet will get; read again
        // afterwards, it is one past the last. The 16-bit counter in the loop below follows a
        // wrap: from 65534 up to 1 it marks 65534 as first and clears 65535 and 0.
        const uint16_t first = rtp->SequenceNumber();
        const int32_t r =
            rtp->SendOutgoingData(type, static_cast<int8_t>(payloadType), timeStamp, data, size, frag, header);
        // Raw pictures only: the payload format of the others marks first packets itself.
        if (firstPackets)
            for (uint16_t seq = first; seq != rtp->SequenceNumber(); ++seq)
                (*firstPackets)[seq] = seq == first;
        return r;
    }
    int32_t SendEncodedFrame(const EncodedImage&, FrameType, uint8_t, uint32_t, const RTPFragmentationHeader*,
                             const RTPVideoHeader*, int) override
    {
        return 0;
    }
    // Closes the key-frame loop: the receiver's request arrives at the sending RTP module, which
    // calls this, and the coder is told to make a key frame.
    void OnReceivedIntraFrameRequest(int, FrameType, uint8_t) override { vcm->FrameTypeRequest(kVideoFrameKey, 0); }
    void OnReceivedSvcLevelRequest(int, uint8_t, const uint8_t*, uint8_t*) override {}
    void OnNetworkChanged(int, uint32_t bitrateBps, uint8_t fractionLost, uint16_t rttMs) override
    {
        vcm->SetChannelParameters(bitrateBps / 1000, fractionLost, rttMs);
    }
    int32_t ProtectionRequest(uint8_t deltaFecRate, uint8_t keyFecRate, bool deltaUep, bool keyUep, int,
                              bool, uint32_t* sentVideo, uint32_t* sentNack, uint32_t* sentFec) override
    {
        // The callback has the delta rate first, the RTP module takes the key rate first; the same
        // goes for the two flags. Keep the swap when changing either call.
        rtp->SetFECCodeRate(keyFecRate, deltaFecRate);
        rtp->SetFECUepProtection(keyUep, deltaUep);
        uint32_t total = 0, video = 0, fec = 0, nack = 0;
        rtp->BitrateSent(&total, &video, &fec, &nack);
        *sentVideo = video;
        *sentNack = nack;
        *sentFec = fec;
        return 0;
    }

    // Not owned. RunVcmLoop sets both pointers before the first picture, and the callbacks use
    // them without a check.
    RtpRtcp* rtp = nullptr;
    VideoCodingModule* vcm = nullptr;
    int keyFrames = 0;
    RTPFragmentationHeader pieces;
    std::vector<bool>* firstPackets = nullptr;   // by sequence number: a picture's first
};

// Receiver: RTP payloads into the coder; its requests back over RTCP.
class ReceiveSide : public RtpData,
                    public VCMFrameTypeCallback,
                    public VCMPacketRequestCallback,
                    public VCMReceiveCallback {
public:
    ReceiveSide(SimClock& clock, Channel& channel, VcmLoopResult& result, const VcmLoopSink& sink, int fps)
        : clock(clock), channel(channel), result(result), sink(sink), fps(fps)
    {
    }
    // The header is const, so a copy takes the corrected first-packet flag before the packet goes
    // on to the coder.
    int32_t OnReceivedPayloadData(const uint8_t* data, uint16_t size, const RuveDorRTPHeader* header) override
    {
        RuveDorRTPHeader h = *header;
        if (firstPackets) {
            // A raw picture has no payload header: the RTP receiver can only
            // tell a first packet that arrived in order. The sender's record
            // stands in for the header it lacks.
            h.type.Video.isFirstPacket = (*firstPackets)[h.sequenceNumber];
        }
        return vcm->IncomingPacket(data, size, h) < 0 ? -1 : 0;
    }
    // The delay runs from the earliest loss still waiting for an answer, and is then cleared so
    // that the next loss starts a new measurement. A request with no loss pending is counted but
    // adds no delay.
    int32_t RequestKeyFrame() override
    {
        ++result.keyRequests;
        if (channel.firstLossMs >= 0) {
            result.keyRequestDelayMs.push_back(clock.ms - channel.firstLossMs);
            channel.firstLossMs = -1;
        }
        return rtp->RequestKeyFrame();
    }
    int32_t SliceLossIndicationRequest(uint64_t pictureId) override
    {
        return rtp->SendRTCPSliceLossIndication(static_cast<uint8_t>(pictureId));
    }
    int32_t ResendPackets(const uint16_t* list, uint16_t n) override
    {
        ++result.nackLists;
        result.nacked.insert(list, list + n);
        return rtp->SendNACK(list, n);
    }
    int32_t FrameToRender(VideoFrame& frame) override
    {
        // Turns the 90 kHz timestamp back into a picture number. Timestamps were rounded down when
        // sent, so half a step is added: at 29 fps picture 1 has 3103, and 3103 * 29 = 89987 would
        // give 0 without it. The unsigned difference also holds when the timestamp wraps.
        const uint32_t n = static_cast<uint32_t>((static_cast<uint64_t>(frame.timeStamp - firstTs) * fps + 45000) / 90000);
        if (n >= closingFrame)
            return 0;
        result.decoded.push_back(n);
        if (sink)
            sink(n, frame.buffer, frame.length);
        return 0;
    }

    SimClock& clock;
    Channel& channel;
    VcmLoopResult& result;
    const VcmLoopSink& sink;
    int fps;
    RtpRtcp* rtp = nullptr;
    VideoCodingModule* vcm = nullptr;
    uint32_t firstTs = 0;    // the sender's, for picture 0
    std::vector<bool>* firstPackets = nullptr;   // raw pictures only
    // Stays at the largest value until the source ends, so that no picture is held back from the
    // result before then.
    uint32_t closingFrame = 0xFFFFFFFF;   // from here on not the source's
};

bool CodecOf(const std::string& name, VideoCodecType& type)
{
    if (name == "i420")
        type = kVideoCodecI420;
    else if (name == "h264")
        type = kVideoCodecH264;
    else if (name == "av1")
        type = kVideoCodecAV1;
    else
        return false;
    return true;
}

} // namespace

// Returns early with error set when the setup, a picture or the encoder fails; ok becomes true
// only after the whole run. Counts gathered before a failure stay in the result.
VcmLoopResult RunVcmLoop(const VcmLoopConfig& config, const VcmLoopSource& source, const VcmLoopSink& sink)
{
    VcmLoopResult result;
    VideoCodecType type = kVideoCodecNone;
    if (!CodecOf(config.codec, type)) {
        result.error = "unknown codec " + config.codec;
        return result;
    }
    if (!VideoCodingModule::IsEncoderSupported(type) || !VideoCodingModule::IsDecoderSupported(type)) {
        result.error = "codec not available: " + config.codec;
        return result;
    }
    // Timestamps tick 90000 times a second, so a higher frame rate would give different pictures
    // the same timestamp.
    if (config.width < 2 || config.height < 2 || config.fps < 1 || config.fps > 90000) {
        result.error = "bad picture size or frame rate";
        return result;
    }

    // The clock and channel are declared before the modules that use them, so they are destroyed
    // after them.
    SimClock clock;
    Channel channel(config, clock, result);
    ChannelTransport txNet(channel, true), rxNet(channel, false);
    ModuleRtpRtcpImpl tx(10, 0, false, &clock), rx(11, 0, false, &clock);
    std::unique_ptr<VideoCodingModule> sender(VideoCodingModule::Create(1, &clock));
    std::unique_ptr<VideoCodingModule> receiver(VideoCodingModule::Create(2, &clock));
    SendSide sendSide;
    ReceiveSide receiveSide(clock, channel, result, sink, config.fps);
    sendSide.rtp = &tx;
    sendSide.vcm = sender.get();
    receiveSide.rtp = &rx;
    receiveSide.vcm = receiver.get();

    VideoCodec codec{};
    VideoCodingModule::Codec(type, &codec);
    codec.width = static_cast<uint16_t>(config.width);
    codec.height = static_cast<uint16_t>(config.height);
    // The field has 8 bits, hence the cap at 255; picture times and timestamps still follow
    // config.fps.
    codec.maxFramerate = static_cast<uint8_t>(std::min(config.fps, 255));

    tx.RegisterSendTransport(&txNet);
    rx.RegisterSendTransport(&rxNet);
    // Both ends are set up to receive as well as send, because the sending end must take in the
    // receiver's RTCP.
    for (RtpRtcp* m : {static_cast<RtpRtcp*>(&tx), static_cast<RtpRtcp*>(&rx)}) {
        m->InitReceiver();
        m->InitSender();
        m->SetReceivingStatus(true, true);
        m->SetRTCPStatus(kRtcpCompound);
        m->SetMaxTransferUnit(kMtu);
    }
    std::vector<bool> firstPackets(65536);
    if (type == kVideoCodecI420) {
        sendSide.firstPackets = &firstPackets;
        receiveSide.firstPackets = &firstPackets;
    }
    tx.RegisterSendPayload(codec);
    rx.RegisterReceivePayload(codec);
    tx.RegisterIncomingVideoCallback(&sendSide);
    rx.RegisterIncomingDataCallback(&receiveSide);
    rx.SetKeyFrameRequestMethod(kKeyFrameReqPliRtcp);
    // A start near the top exercises the wrap: from 65530, the seventh packet has number 0. A
    // negative value leaves the module's own start.
    if (config.startSequence >= 0)
        tx.SetSequenceNumber(static_cast<uint16_t>(config.startSequence));
    if (config.nack) {
        // Resending needs the packets kept: without this store, a request for a lost one could not
        // be answered.
        tx.SetStorePacketsStatus(true, 2000);
        tx.SetNACKStatus(kNackRtcp);
        rx.SetNACKStatus(kNackRtcp);
    }
    if (config.fec) {
        VideoCodec red = codec, fec = codec;
        std::snprintf(red.payloadName, sizeof(red.payloadName), "red");
        red.payloadType = kRedPt;
        std::snprintf(fec.payloadName, sizeof(fec.payloadName), "ULPFEC");
        fec.payloadType = kFecPt;
        // The receiver has to know both payload types to unpack what the sender wraps once FEC is
        // on.
        rx.RegisterReceivePayload(red);
        rx.RegisterReceivePayload(fec);
        tx.SetGenericFECStatus(true, kRedPt, kFecPt);
    }
    tx.SetSendingStatus(true);
    receiveSide.firstTs = tx.StartTimestamp();

    sender->InitializeSender();
    // The coder must not skip pictures to hold its bitrate, or missing ones could not be told from
    // those lost on the link.
    sender->EnableFrameDropper(false);
    sender->RegisterTransportCallback(&sendSide);
    sender->RegisterProtectionCallback(&sendSide);
    if (sender->RegisterSendCodec(&codec, 1, kMtu - 12) != 0) {
        result.error = "cannot register the send codec";
        return result;
    }
    receiver->InitializeReceiver();
    receiver->RegisterReceiveCodec(&codec, 1, false);
    receiver->RegisterReceiveCallback(&receiveSide);
    receiver->RegisterFrameTypeCallback(&receiveSide);
    receiver->RegisterPacketRequestCallback(&receiveSide);
    receiver->SetReceiveChannelParameters(static_cast<uint32_t>(config.rttMs));
    // Both ends need matching modes. Without NACK, the receiver asks for a key frame on loss,
    // whether or not FEC is on.
    if (config.nack && config.fec) {
        sender->SetVideoProtection(kProtectNackFec, true, 30, 300);
        receiver->SetVideoProtection(kProtectNackFec, true, 30, 300);
    } else if (config.nack) {
        sender->SetVideoProtection(kProtectNackSend, true);
        receiver->SetVideoProtection(kProtectNackReceive, true);
    } else {
        if (config.fec)
            sender->SetVideoProtection(kProtectFec, true);
        receiver->SetVideoProtection(kProtectKeyOnLoss, true);
    }

    std::vector<uint8_t> picture;
    VideoFrame frame;
    int n = 0;
    bool more = true;
    const int64_t start = clock.ms;
    int64_t endAt = -1;
    while (endAt < 0 || clock.ms < endAt) {
        // Due times come from the picture number, not from adding up steps, so rounding does not
        // build up: at 30 fps they are 0, 33, 66 and 100 ms. A pass sends at most one picture.
        if (more && clock.ms >= start + static_cast<int64_t>(n) * 1000 / config.fps) {
            // When source returns false, picture must still hold the last one, because the closing
            // copy is made from it.
            more = source(n, picture);
            if (!more && n > 0) {
                // A lost tail of the last picture shows only by a later packet:
                // the last picture goes once more, and is not reported.
                receiveSide.closingFrame = static_cast<uint32_t>(n);
                channel.SetClosingFrame(n);
                endAt = clock.ms + config.drainMs;
            }
            const size_t size = I420Size(config.width, config.height);
            if (more && picture.size() != size) {
                result.error = "picture " + std::to_string(n) + " is not of the configured size";
                return result;
            }
            if (more || n == static_cast<int>(receiveSide.closingFrame)) {
                frame.VerifyAndAllocate(static_cast<uint32_t>(picture.size()));
                std::memcpy(frame.buffer, picture.data(), picture.size());
                frame.length = static_cast<uint32_t>(picture.size());
                frame.width = static_cast<uint32_t>(config.width);
                frame.height = static_cast<uint32_t>(config.height);
                // The product is taken in 64 bits; in 32 it would overflow from picture 23861 on.
                frame.timeStamp = static_cast<uint32_t>(static_cast<int64_t>(n) * 90000 / config.fps);
                // The channel has to know the picture number before AddVideoFrame, so that packets
                // sent from within that call are judged by the right one.
                channel.SetFrame(n);
                if (n == config.outageFrame)
                    channel.StartOutage(config.outagePackets);
                if (sender->AddVideoFrame(frame) < 0) {
                    result.error = "encoding failed";
                    return result;
                }
                ++n;
            } else if (endAt < 0) {
                // Reached when the source had no picture at all: nothing is sent, and the run
                // still ends after drainMs.
                endAt = clock.ms + config.drainMs;
            }
        }
        // Runs once per simulated second, the first pass included. Loss is given as a share of
        // 255, so 10% becomes 25.
        if ((clock.ms - start) % 1000 == 0) {
            // The engine's network report: the channel's loss and round trip,
            // and room for any rate.
            sender->SetChannelParameters(20000, static_cast<uint8_t>(config.lossPct * 255 / 100),
                                         static_cast<uint32_t>(config.rttMs));
        }
        InFlight p;
        // Handling a packet can queue an answer. With a round trip below 2 ms that answer is due
        // at once, and this same loop delivers it.
        while (channel.Due(p)) {
            RtpRtcp& to = p.toReceiver ? static_cast<RtpRtcp&>(rx) : static_cast<RtpRtcp&>(tx);
            to.IncomingPacket(p.bytes.data(), static_cast<uint16_t>(p.bytes.size()));
        }
        for (Module* m : {static_cast<Module*>(&tx), static_cast<Module*>(&rx),
                          static_cast<Module*>(sender.get()), static_cast<Module*>(receiver.get())})
            if (m->TimeUntilNextProcess() <= 0)
                m->Process();
        // Decodes all that is ready without waiting. An error is counted and decoding goes on; the
        // limit of 100 keeps a repeated error from holding up the pass for good.
        for (int i = 0; i < 100; ++i) {
            const int32_t r = receiver->Decode(0);
            if (r == kVcmFrameNotReady || r == kVcmUninitialized || r == kVcmNoCodecRegistered)
                break;
            if (r < 0)
                ++result.decodeErrors;
        }
        // The only place where time moves; without it neither packets nor pictures would come due,
        // and the loop would not end.
        ++clock.ms;
    }
    // Includes the closing copy if the encoder made it a key frame.
    result.keyFramesSent = sendSide.keyFrames;
    result.ok = true;
    return result;
}

} // namespace wexo::tools
