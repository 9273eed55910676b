// wexo:sanitize
#include "tests/video_engine/vie_vcm_double.h"

#include "modules/video_coding/main/source/video_coding_impl.h"

namespace wexo::test::vie {

namespace {

// Overrides either note the call and pass it on to the real module, or answer from the record
// alone. The record is borrowed and must outlive the module.
class RecordingVcm : public ruvedor::VideoCodingModuleImpl {
public:
    explicit RecordingVcm(VcmRecord& record) : VideoCodingModuleImpl(0, new ruvedor::TickTimeBase, true), r_(record) {}
    int32_t IncomingPacket(const uint8_t* p, uint32_t n, const ruvedor::RuveDorRTPHeader& header) override
    {
        // One lock covers both lists, so entry i of each belongs to the same packet. The bytes are
        // copied and the real module never sees them.
        std::lock_guard<std::mutex> lock(r_.m);
        r_.payloads.emplace_back(p, p + n);
        r_.sequenceNumbers.push_back(header.sequenceNumber);
        return r_.incomingResult.load();
    }
    int32_t Delay() const override { return r_.delay.load(); }
    int32_t SetChannelParameters(uint32_t kbps, uint8_t loss, uint32_t rtt) override
    {
        {
            // The lock ends before the base call: the mutex is not recursive, so a base method
            // that came back into another override would deadlock. Calls the base refuses are
            // noted too.
            std::lock_guard<std::mutex> lock(r_.m);
            r_.channelParameters.push_back({kbps, loss, rtt});
        }
        return VideoCodingModuleImpl::SetChannelParameters(kbps, loss, rtt);
    }
    int32_t SetVideoProtection(ruvedor::VCMVideoProtection method, bool on, int low, int high) override
    {
        {
            std::lock_guard<std::mutex> lock(r_.m);
            r_.protections.push_back({static_cast<int>(method), on ? 1 : 0, low, high});
        }
        return VideoCodingModuleImpl::SetVideoProtection(method, on, low, high);
    }
    int32_t ReRegisterSendCodec(const ruvedor::VideoCodec* codec, uint32_t cores, uint32_t limit) override
    {
        {
            std::lock_guard<std::mutex> lock(r_.m);
            // The record keeps 16 bits, so 65536 would be noted as 0; the base gets the full
            // value.
            r_.reRegisterPayloadLimits.push_back(static_cast<uint16_t>(limit));
        }
        return VideoCodingModuleImpl::ReRegisterSendCodec(codec, cores, limit);
    }
    const char* GetEncodeType() override
    {
        // Read without the lock, so set encodeType before the module is in use. The pointer leads
        // into the record and holds only while that string is unchanged.
        return r_.encodeType.empty() ? VideoCodingModuleImpl::GetEncodeType() : r_.encodeType.c_str();
    }
    int32_t SetReceiveChannelParameters(uint32_t rttMs) override
    {
        {
            std::lock_guard<std::mutex> lock(r_.m);
            r_.receiveRtts.push_back(rttMs);
        }
        return VideoCodingModuleImpl::SetReceiveChannelParameters(rttMs);
    }
    int32_t SetMinimumPlayoutDelay(uint32_t ms) override
    {
        // Noted but not passed on, so the real module's playout delay stays as it was.
        std::lock_guard<std::mutex> lock(r_.m);
        r_.minimumPlayoutDelays.push_back(static_cast<int>(ms));
        return 0;
    }

private:
    VcmRecord& r_;
};

} // namespace

std::unique_ptr<ruvedor::VideoCodingModule> NewRecordingVcm(VcmRecord& record)
{
    return std::make_unique<RecordingVcm>(record);
}

} // namespace wexo::test::vie
