// The receive half of AudioCodingModuleImpl: decoder registration in NetEQ's
// master and slave instances, packet insertion, playout and in-band DTMF.
#include <cstdlib>
#include <cstring>

#include "modules/audio_coding/main/source/acm_codec_database.h"
#include "modules/audio_coding/main/source/acm_generic_codec.h"
#include "modules/audio_coding/main/source/audio_coding_module_impl.h"
#include "system_wrappers/interface/trace.h"

// Reads the member id_, so it works only inside member functions or lambdas that capture this.
#define ACM_TRACE(level, ...) Trace::Add(level, kTraceAudioCoding, id_, __VA_ARGS__)

namespace ruvedor {

int32_t AudioCodingModuleImpl::InitializeReceiver()
{
    CriticalSectionScoped lock(acmCritSect_);
    return InitializeReceiverSafe();
}

// Brings NetEQ to a fresh state with just RED and CN registered, under the payload types listed in
// the database. Speech codecs must be registered again afterwards.
int32_t AudioCodingModuleImpl::InitializeReceiverSafe()
{
    // On a repeated call the old registrations must go first; otherwise registeredPlTypes_ would
    // still list codecs that the new NetEQ setup doesn't have, and RegisterReceiveCodec() would
    // return early for them.
    if (receiverInitialized_) {
        for (int16_t i = 0; i < ACMCodecDB::kNumCodecs; ++i) {
            if (UnregisterReceiveCodecSafe(i) < 0) {
                ACM_TRACE(kTraceError, "InitializeReceiver() failed, Could not unregister codec");
                return -1;
            }
        }
    }
    if (netEq_.Init() < 0) {
        ACM_TRACE(kTraceError, "InitializeReceiver() failed, Could not initialize NetEQ");
        return -1;
    }
    netEq_.SetUniqueId(id_);
    if (netEq_.AllocatePacketBuffer(ACMCodecDB::NetEQDecoders(), ACMCodecDB::kNumCodecs) < 0) {
        ACM_TRACE(kTraceError, "NetEQ cannot allocatePacket Buffer");
        return -1;
    }
    for (int16_t i = ACMCodecDB::kNumCodecs - 1; i >= 0; --i) {
        CodecInst c;
        ACMCodecDB::Codec(i, &c);
        if (!ACMSameName(c.plname, "red") && !ACMSameName(c.plname, "CN")) continue;
        // Index and mirror are the same, so each of these entries owns its object. Only the master
        // gets them here; the slave receives its copies when the first stereo codec is registered.
        if (RegisterRecCodecMSSafe(c, i, i, 0) < 0) {
            ACM_TRACE(kTraceError, "Cannot register master codec.");
            return -1;
        }
        registeredPlTypes_[i] = static_cast<int16_t>(c.pltype);
        if (ACMSameName(c.plname, "red")) receiveRedPayloadType_ = static_cast<uint8_t>(c.pltype);
    }
    cngRegistered_ = true;
    // Set last, so that a first initialization that fails halfway is run again in full by the next
    // RegisterReceiveCodec().
    receiverInitialized_ = true;
    return 0;
}

// Finds or creates the object at the mirror slot, lets the index slot point to it, prepares the
// decoder if needed and then registers it in NetEQ. The caller holds the module lock and records
// the payload type itself after success.
int32_t AudioCodingModuleImpl::RegisterRecCodecMSSafe(const CodecInst& codec, int16_t index, int16_t mirror,
                                                      int instance)
{
    if (instance != 0 && instance != 1) {
        ACM_TRACE(kTraceError, "RegisterReceiveCodecMSSafe failed, jitterBuffer is neither master or slave ");
        return -1;
    }
    ACMGenericCodec** table = instance == 0 ? codecs_ : slaveCodecs_;
    // A true stereo codec decodes both channels with one object, so the slave slot borrows the
    // master's. This must come before the creation step below, which would otherwise make a second
    // object.
    if (instance == 1 && codecs_[mirror] && codecs_[mirror]->IsTrueStereoCodec()) {
        slaveCodecs_[mirror] = codecs_[mirror];
        mirrorCodecIdx_[mirror] = mirror;
    }
    // A slot keeps its object after unregistration, so registering the codec again reuses it
    // instead of allocating a new one.
    if (!table[mirror]) {
        table[mirror] = ACMCodecDB::CreateCodecInstance(&codec);
        if (!table[mirror]) {
            ACM_TRACE(kTraceError, "ACMCodecDB::CreateCodecInstance() failed in CreateCodec()");
            ACM_TRACE(kTraceError, "Cannot create codec to register as receive codec");
            return -1;
        }
        table[mirror]->SetUniqueID(static_cast<uint32_t>(id_));
        table[mirror]->SetNetEqDecodeLock(netEq_.DecodeLock());
        mirrorCodecIdx_[mirror] = mirror;
    }
    // Entries that differ only in database position share one object. With index 5 and mirror 3,
    // table[5] becomes a copy of the pointer in table[3], and mirrorCodecIdx_[5] becomes 3.
    if (index != mirror) {
        table[index] = table[mirror];
        mirrorCodecIdx_[index] = mirror;
    }
    ACMGenericCodec* c = table[index];
    c->SetIsMaster(instance == 0);
    RuveDorACMCodecParams params;
    params.codecInstant = codec;
    // Only the DTX flag follows the module's setting; VAD is passed as off.
    params.enableDTX = dtxEnabled_;
    params.enableVAD = false;
    params.vadMode = VADNormal;
    int16_t result = 0;
    // A shared object may already be decoding for its other entry, and a second InitDecoder()
    // would disturb that. In this case result stays 0.
    if (c->DecoderInitialized()) {
        if (index != mirror) c->SaveDecoderParam(&params);
    } else {
        result = c->InitDecoder(&params, true);
        if (result < 0) {
            ACM_TRACE(kTraceError, "could not initialize the receive codec, codec not registered");
            return -1;
        }
    }
    if (c->RegisterInNetEq(&netEq_, codec) < 0) {
        ACM_TRACE(kTraceError, "Receive codec could not be registered in NetEQ");
        return -1;
    }
    // ReceiveCodec(), ReceiveFrequency() and IncomingPayload() look codecs up by payload type
    // through these saved parameters, so a registration without them would not be found.
    c->SaveDecoderParam(&params);
    return result;
}

// Maps the codec to its database entry, replaces an older registration of that entry, registers it
// in the master and, for stereo or for CN alongside stereo, in the slave too. The payload type is
// recorded at the end, so a failure on the way leaves the entry at -1.
int32_t AudioCodingModuleImpl::RegisterReceiveCodec(const CodecInst& codec)
{
    CriticalSectionScoped lock(acmCritSect_);
    // Zero channels passes and is treated as mono further down, where only the value 2 selects
    // stereo.
    if (codec.channels > 2 || codec.channels < 0) {
        ACM_TRACE(kTraceError, "More than 2 audio channel is not supported.");
        return -1;
    }
    int mirror = -1;
    const int index = ACMCodecDB::ReceiverCodecNumber(&codec, &mirror);
    if (index < 0 || index >= ACMCodecDB::kNumCodecs) {
        ACM_TRACE(kTraceError, "Wrong codec params to be registered as receive codec");
        return -1;
    }
    if (!ACMCodecDB::ValidPayloadType(codec.pltype)) {
        ACM_TRACE(kTraceError, "Invalid payload-type %d for %s.", codec.pltype, codec.plname);
        return -1;
    }
    // Makes an explicit InitializeReceiver() optional. It also registers RED and CN, so the entry
    // asked for may already be filled when the next check runs.
    if (!receiverInitialized_ && InitializeReceiverSafe() < 0) {
        ACM_TRACE(kTraceError, "Cannot initialize reciver, so failed registering a codec.");
        return -1;
    }
    const auto redBookkeeping = [&]() {
        if (ACMSameName(codec.plname, "RED")) receiveRedPayloadType_ = static_cast<uint8_t>(codec.pltype);
    };
    // Reached, for instance, when RED is registered under its database payload type right after
    // the initialization above: the entry already has that type and NetEQ is left as it is.
    if (registeredPlTypes_[index] == codec.pltype) {
        redBookkeeping();
        return 0;
    }
    // One entry holds one payload type. Moving a codec from 103 to 104 therefore removes it under
    // 103 before it is added under 104.
    if (registeredPlTypes_[index] != -1 && UnregisterReceiveCodecSafe(static_cast<int16_t>(index)) < 0) {
        ACM_TRACE(kTraceError, "Cannot register master codec.");
        return -1;
    }
    if (RegisterRecCodecMSSafe(codec, static_cast<int16_t>(index), static_cast<int16_t>(mirror), 0) < 0) {
        ACM_TRACE(kTraceError, "Cannot register master codec.");
        return -1;
    }
    // NetEQ splits AMR payloads by the packing the decoder starts with (octet-aligned).
    if (ACMSameName(codec.plname, "AMR")) netEq_.SetAMRDecoderPackingFormat(AMROctetAlligned);
    if (ACMSameName(codec.plname, "CN")) {
        // Unregistering a CN entry clears this flag, so it has to be set again when the entry has
        // just changed its payload type.
        cngRegistered_ = true;
        // Covers CN that arrives after a stereo codec. If CN came first, the loop in the stereo
        // branch copies it to the slave, so either order of registration works.
        if (stereoReceiveRegistered_) {
            if (RegisterRecCodecMSSafe(codec, static_cast<int16_t>(index), static_cast<int16_t>(mirror), 1) < 0) {
                ACM_TRACE(kTraceError, "Cannot register slave codec.");
                return -1;
            }
            stereoReceive_[index] = true;
        }
        registeredPlTypes_[index] = static_cast<int16_t>(codec.pltype);
        return 0;
    }
    if (codec.channels == 2) {
        // The slave is created on demand and once; later stereo codecs find NumSlaves() at 1 or
        // more and reuse it.
        if (netEq_.NumSlaves() < 1 && netEq_.AddSlave(ACMCodecDB::NetEQDecoders(), ACMCodecDB::kNumCodecs) < 0) {
            ACM_TRACE(kTraceError, "Cannot Add Slave jitter buffer to NetEQ.");
            return -1;
        }
        // The slave starts without RED and CN, so the first stereo codec brings over the ones the
        // master has.
        if (!stereoReceiveRegistered_) {
            for (int i = ACMCodecDB::kNumCodecs - 1; i >= 0; --i) {
                CodecInst c;
                ACMCodecDB::Codec(i, &c);
                const bool red = ACMSameName(c.plname, "RED") && registeredPlTypes_[i] != -1;
                const bool cn = ACMSameName(c.plname, "CN") && cngRegistered_ && registeredPlTypes_[i] != -1;
                if (!red && !cn) continue;
                // The application may have chosen another payload type than the database lists,
                // and the slave must recognize the same one as the master.
                c.pltype = registeredPlTypes_[i];
                if (RegisterRecCodecMSSafe(c, static_cast<int16_t>(i), static_cast<int16_t>(i), 1) < 0) {
                    ACM_TRACE(kTraceError, "Cannot register slave codec.");
                    return -1;
                }
                stereoReceive_[i] = true;
            }
        }
        // The master registration above has already filled codecs_[mirror], which lets a true
        // stereo codec share its object here.
        if (RegisterRecCodecMSSafe(codec, static_cast<int16_t>(index), static_cast<int16_t>(mirror), 1) < 0) {
            ACM_TRACE(kTraceError, "Cannot register slave codec.");
            return -1;
        }
        // IncomingPacket() sets up channels only when the payload type changes. If type 103 was
        // last received as mono and is now registered as stereo, the 255 makes the next packet of
        // type 103 count as a change, so NetEQ is switched to stereo.
        if (!stereoReceive_[index] && codec.pltype == lastRecvAudioCodecPltype_) lastRecvAudioCodecPltype_ = 255;
        stereoReceive_[index] = true;
        stereoReceiveRegistered_ = true;
    } else {
        stereoReceive_[index] = false;
    }
    registeredPlTypes_[index] = static_cast<int16_t>(codec.pltype);
    redBookkeeping();
    return 0;
}

// An unknown payload type counts as success. Passing -1 matches the first free slot, whose removal
// does nothing and also returns 0.
int32_t AudioCodingModuleImpl::UnregisterReceiveCodec(int16_t payloadType)
{
    CriticalSectionScoped lock(acmCritSect_);
    for (int16_t i = 0; i < kMaxNumCodecs; ++i) {
        if (registeredPlTypes_[i] == payloadType)
            return i < ACMCodecDB::kNumCodecs ? UnregisterReceiveCodecSafe(i) : 0;
    }
    return 0;
}

// Takes the entry out of NetEQ, destructs its decoder if the entry owns it, and resets the
// bookkeeping. The codec object stays in its slot for reuse. The caller must hold the module lock.
int32_t AudioCodingModuleImpl::UnregisterReceiveCodecSafe(int16_t index)
{
    // An entry that isn't registered skips NetEQ and succeeds, which lets InitializeReceiverSafe()
    // run this over the whole database.
    if (codecs_[index] && registeredPlTypes_[index] != -1) {
        const RuveDorNetEQDecoder kind = ACMCodecDB::NetEQDecoders()[index];
        // Comes before any state changes, so after a failure the tables still describe the entry
        // as registered.
        if (netEq_.RemoveCodec(kind, stereoReceive_[index]) < 0) {
            CodecInst c;
            ACMCodecDB::Codec(index, &c);
            ACM_TRACE(kTraceError, "Unregistering %s-%d from NetEQ failed.", c.plname, c.plfreq);
            return -1;
        }
        CodecInst entry;
        ACMCodecDB::Codec(index, &entry);
        if (ACMSameName(entry.plname, "CN")) {
            // CN entries are dropped as a group: removing one sets the payload type of all of them
            // to -1. A later call for another CN entry then finds nothing to remove.
            for (int i = 0; i < ACMCodecDB::kNumCodecs; ++i) {
                CodecInst c;
                ACMCodecDB::Codec(i, &c);
                if (!ACMSameName(c.plname, "CN")) continue;
                stereoReceive_[i] = false;
                if (registeredPlTypes_[i] == receiveRedPayloadType_) receiveRedPayloadType_ = 255;
                registeredPlTypes_[i] = -1;
            }
            cngRegistered_ = false;
        } else if (mirrorCodecIdx_[index] == index) {
            codecs_[index]->DestructDecoder();
            // For a true stereo codec both tables hold the same pointer, and without the
            // comparison its decoder would be destructed twice.
            if (stereoReceive_[index] && slaveCodecs_[index] && slaveCodecs_[index] != codecs_[index])
                slaveCodecs_[index]->DestructDecoder();
        }
        if (stereoReceive_[index]) {
            stereoReceive_[index] = false;
            bool any = false;
            for (int i = 0; i < ACMCodecDB::kNumCodecs; ++i) any = any || stereoReceive_[i];
            // Stereo reception ends only when no entry is marked stereo any more; RED and CN
            // entries copied to the slave count here too.
            if (!any) stereoReceiveRegistered_ = false;
        }
    }
    // A free entry holds -1, which differs from 255 in this comparison because both sides are
    // promoted to int, so an empty slot never matches an unset RED type.
    if (registeredPlTypes_[index] == receiveRedPayloadType_) receiveRedPayloadType_ = 255;
    registeredPlTypes_[index] = -1;
    return 0;
}

// Resets each registered decoder under its own payload type, then drops the packets waiting in
// NetEQ. The first decoder that fails ends the call before the flush.
int32_t AudioCodingModuleImpl::ResetDecoder()
{
    CriticalSectionScoped lock(acmCritSect_);
    for (int i = 0; i < kMaxNumCodecs; ++i) {
        if (codecs_[i] && registeredPlTypes_[i] != -1 && codecs_[i]->ResetDecoder(registeredPlTypes_[i]) < 0) {
            ACM_TRACE(kTraceError, "ResetDecoder failed:");
            return -1;
        }
    }
    return netEq_.FlushBuffers();
}

// Returns the rate of the codec last received, found through its saved parameters. If none
// matches, as before the first packet when the type is still 255, NetEQ's current rate is returned
// instead.
int32_t AudioCodingModuleImpl::ReceiveFrequency() const
{
    ACM_TRACE(kTraceStream, "ReceiveFrequency()");
    CriticalSectionScoped lock(acmCritSect_);
    for (int i = 0; i < kMaxNumCodecs; ++i) {
        RuveDorACMCodecParams p;
        if (codecs_[i] && codecs_[i]->DecoderInitialized() && codecs_[i]->DecoderParams(&p, lastRecvAudioCodecPltype_))
            return p.codecInstant.plfreq;
    }
    return netEq_.CurrentSampFreqHz();
}

int32_t AudioCodingModuleImpl::PlayoutFrequency() const
{
    ACM_TRACE(kTraceStream, "PlayoutFrequency()");
    CriticalSectionScoped lock(acmCritSect_);
    return netEq_.CurrentSampFreqHz();
}

int32_t AudioCodingModuleImpl::ReceiveCodec(CodecInst& codec) const
{
    CriticalSectionScoped lock(acmCritSect_);
    for (int i = 0; i < kMaxNumCodecs; ++i) {
        RuveDorACMCodecParams p;
        if (codecs_[i] && codecs_[i]->DecoderInitialized() && codecs_[i]->DecoderParams(&p, lastRecvAudioCodecPltype_)) {
            codec = p.codecInstant;
            return 0;
        }
    }
    // On failure only pltype is changed; the other fields keep what the caller had in them.
    codec.pltype = -1;
    return -1;
}

int32_t AudioCodingModuleImpl::ReceiveCodec(uint8_t index, CodecInst& codec) const
{
    CriticalSectionScoped lock(acmCritSect_);
    // The type check also protects the cast below: -1 would turn into 255 as uint8_t.
    if (index >= kMaxNumCodecs || !codecs_[index] || registeredPlTypes_[index] < 0) return -1;
    RuveDorACMCodecParams p;
    if (!codecs_[index]->DecoderParams(&p, static_cast<uint8_t>(registeredPlTypes_[index]))) return -1;
    if (p.codecInstant.pltype < 0 || p.codecInstant.plname[0] == '\0' || p.codecInstant.channels == 0) return -1;
    codec = p.codecInstant;
    return 0;
}

// Follows changes of payload type, checks the channel order and passes the packet to NetEQ. The
// module lock covers just the table work, so other threads aren't held up while NetEQ inserts the
// packet.
int32_t AudioCodingModuleImpl::IncomingPacket(const uint8_t* payload, int32_t length, const RuveDorRTPHeader& header)
{
    if (length < 0) {
        ACM_TRACE(kTraceError, "IncomingPacket() Error, payload-length cannot be negative");
        return -1;
    }
    if (length > 0 && !payload) return -1;
    {
        CriticalSectionScoped lock(acmCritSect_);
        uint8_t pt = header.payloadType;
        if (pt == receiveRedPayloadType_ && receiveRedPayloadType_ != 255) {
            // The codec type is read from the first payload byte, so an empty RED packet can't be
            // handled.
            if (length < 1) return -1;
            // A RED payload opens with a block header whose low seven bits are the payload type
            // and whose top bit says whether more headers follow. A first byte of 0xE7 gives 0x67,
            // or 103.
            pt = payload[0] & 0x7F;
        }
        // Comfort noise doesn't count as a codec change, so ReceiveCodec() keeps reporting the
        // speech codec during pauses and the return to speech needs no new setup.
        if (!header.type.Audio.isCNG && pt != lastRecvAudioCodecPltype_) {
            for (int i = 0; i < kMaxNumCodecs; ++i) {
                if (registeredPlTypes_[i] != pt) continue;
                if (!codecs_[i]) {
                    ACM_TRACE(kTraceError, "IncomingPacket() Error, payload type found but corresponding codec is NULL");
                    return -1;
                }
                codecs_[i]->UpdateDecoderSampFreq(static_cast<int16_t>(i));
                netEq_.SetReceivedStereo(stereoReceive_[i]);
                expectedChannels_ = stereoReceive_[i] ? 2 : 1;
                prevReceivedChannel_ = 0;
                break;
            }
            // Also reached when no entry has this type: the channel settings then stay as they
            // were, and the packet still goes on to NetEQ.
            lastRecvAudioCodecPltype_ = pt;
        }
    }
    const int ch = header.type.Audio.channel;
    if (expectedChannels_ == 2) {
        // In stereo, channel 1 has to be followed by channel 2. The sequence 1, 2, 1, 2 passes,
        // while 1, 1 shows a mono stream and is refused. The remembered channel stays 1 after a
        // refusal, so further channel 1 packets fail until channel 2 arrives.
        if (ch == 1 && prevReceivedChannel_ == 1) {
            ACM_TRACE(kTraceError, "IncomingPacket() Error, payload ismono, but codec registered as stereo.");
            return -1;
        }
        prevReceivedChannel_ = ch;
    } else if (ch == 2) {
        ACM_TRACE(kTraceError, "IncomingPacket() Error, payload isstereo, but codec registered as mono.");
        return -1;
    }
    return netEq_.RecIn(payload, length, header);
}

// Feeds payloads that come without RTP headers by inventing a header that runs on from call to
// call. The codec for payloadType must be registered beforehand, since its packet size decides how
// far the timestamp moves.
int32_t AudioCodingModuleImpl::IncomingPayload(const uint8_t* payload, int32_t length, uint8_t payloadType,
                                               uint32_t timestamp)
{
    if (length < 0) {
        ACM_TRACE(kTraceError, "IncomingPacket() Error, payload-length cannot be negative");
        return -1;
    }
    if (length > 0 && !payload) return -1;
    // Writes step only when a codec matches, so a failed lookup leaves packSizeSamp_ as it was. It
    // relies on its callers to hold the module lock.
    const auto findStep = [&](uint8_t pt, uint16_t& step) {
        for (int i = 0; i < kMaxNumCodecs; ++i) {
            RuveDorACMCodecParams p;
            if (codecs_[i] && codecs_[i]->DecoderInitialized() && codecs_[i]->DecoderParams(&p, pt)) {
                step = static_cast<uint16_t>(p.codecInstant.pacsize);
                return true;
            }
        }
        return false;
    };
    RuveDorRTPHeader header;
    {
        CriticalSectionScoped lock(acmCritSect_);
        if (!auxRtpHeader_) {
            auxRtpHeader_ = new RuveDorRTPHeader;
            std::memset(auxRtpHeader_, 0, sizeof *auxRtpHeader_);
            auxRtpHeader_->payloadType = payloadType;
            // RTP streams customarily start at random sequence numbers and timestamps; what
            // matters afterwards is how they advance.
            auxRtpHeader_->sequenceNumber = static_cast<uint16_t>(std::rand());
            auxRtpHeader_->timestamp = static_cast<uint32_t>(std::rand()) * 65536u + static_cast<uint32_t>(std::rand());
            auxRtpHeader_->type.Audio.channel = 1;
            if (!findStep(payloadType, packSizeSamp_)) {
                // Without a known packet size the header is useless, so it is discarded and the
                // next call starts from the beginning.
                delete auxRtpHeader_;
                auxRtpHeader_ = nullptr;
                return -1;
            }
        }
        if (payloadType != auxRtpHeader_->payloadType) {
            if (!findStep(payloadType, packSizeSamp_)) return -1;
            auxRtpHeader_->payloadType = payloadType;
        }
        // Zero means that the running timestamp continues, so a caller can't ask for an actual
        // timestamp of 0.
        if (timestamp != 0) auxRtpHeader_->timestamp = timestamp;
        lastRecvAudioCodecPltype_ = payloadType;
        // The copy lets RecIn() run without the module lock while the shared header stays
        // protected.
        header = *auxRtpHeader_;
    }
    // The header isn't advanced after a failure, so the next payload reuses this sequence number
    // and NetEQ sees no gap.
    if (netEq_.RecIn(payload, length, header) < 0) return -1;
    CriticalSectionScoped lock(acmCritSect_);
    auxRtpHeader_->sequenceNumber++;
    // With a packet size of 160 and a given timestamp of 1000, the next call that passes 0 is
    // stamped 1160. Both counters wrap around as unsigned values, as RTP expects.
    auxRtpHeader_->timestamp += packSizeSamp_;
    return 0;
}

int32_t AudioCodingModuleImpl::SetMinimumPlayoutDelay(int32_t ms)
{
    if (ms < 0 || ms > 1000) {
        ACM_TRACE(kTraceError, "Delay must be in the range of 0-1000 milliseconds.");
        return -1;
    }
    return netEq_.SetExtraDelay(ms);
}

int32_t AudioCodingModuleImpl::GetMinimumPlayoutDelay(int32_t& ms)
{
    netEq_.GetExtraDelay(ms);
    return 0;
}

// Stores the callback and keeps the detector alive just as long as there is one; null turns
// detection off. The country argument is ignored. The two locks are taken one after the other,
// never nested, and PlayoutData10Ms() does the same, so these two can't deadlock over their order.
int32_t AudioCodingModuleImpl::RegisterIncomingMessagesCallback(AudioCodingFeedback* callback, ACMCountries)
{
    {
        CriticalSectionScoped lock(callbackCritSect_);
        // Playout calls the callback under this same lock, so replacing it waits for a call in
        // progress on another thread to finish.
        dtmfCallback_ = callback;
    }
    CriticalSectionScoped lock(acmCritSect_);
    if (callback) {
        if (!dtmfDetector_) {
            dtmfDetector_ = new ACMDTMFDetection;
            dtmfDetector_->Enable();
        }
    } else {
        delete dtmfDetector_;
        dtmfDetector_ = nullptr;
    }
    return 0;
}

int32_t AudioCodingModuleImpl::SetDtmfPlayoutStatus(bool enable) { return netEq_.SetAVTPlayout(enable); }
bool AudioCodingModuleImpl::DtmfPlayoutStatus() const { return netEq_.AVTPlayout(); }

int32_t AudioCodingModuleImpl::SetBackgroundNoiseMode(ACMBackgroundNoiseMode mode)
{
    // The range check depends on On being the first and Off the last value of the enum.
    if (mode < On || mode > Off) {
        ACM_TRACE(kTraceError, "The specified background noise is out of range.\n");
        return -1;
    }
    return netEq_.SetBackgroundNoiseMode(mode);
}

int32_t AudioCodingModuleImpl::BackgroundNoiseMode(ACMBackgroundNoiseMode& mode)
{
    return netEq_.BackgroundNoiseMode(mode);
}

int32_t AudioCodingModuleImpl::SetBufferSize(int32_t packets)
{
    if (netEq_.SetBufferSize(packets) < 0) {
        ACM_TRACE(kTraceError, "SetBufferSize failed");
        return -1;
    }
    // The packet buffer is allocated again after the new size is set. If this step fails, the call
    // returns -1 although NetEQ has already accepted the size.
    if (netEq_.AllocatePacketBuffer(ACMCodecDB::NetEQDecoders(), ACMCodecDB::kNumCodecs) < 0) {
        ACM_TRACE(kTraceError, "NetEQ cannot allocatePacket Buffer");
        return -1;
    }
    return 0;
}

int32_t AudioCodingModuleImpl::GetBufferSize(int32_t& packets)
{
    netEq_.GetBufferSize(packets);
    return 0;
}

int32_t AudioCodingModuleImpl::PlayoutTimestamp(uint32_t& timestamp)
{
    ACM_TRACE(kTraceStream, "PlayoutTimestamp()");
    return netEq_.PlayoutTimestamp(timestamp);
}

int32_t AudioCodingModuleImpl::DecoderEstimatedBandwidth() const
{
    if (AudioCodingModule::Codec("isac", -1) < 0) {
        ACM_TRACE(kTraceError, "DecoderEstimatedBandwidth failed");
        return -1;
    }
    return -1;
}

int32_t AudioCodingModuleImpl::SetPlayoutMode(AudioPlayoutMode mode)
{
    if (mode < voice || mode > streaming) {
        ACM_TRACE(kTraceError, "Invalid playout mode.");
        return -1;
    }
    return netEq_.SetPlayoutMode(mode);
}

AudioPlayoutMode AudioCodingModuleImpl::PlayoutMode() const { return netEq_.PlayoutMode(); }

int32_t AudioCodingModuleImpl::SetReceiveVADMode(ACMVADMode mode) { return netEq_.SetVADMode(mode); }
ACMVADMode AudioCodingModuleImpl::ReceiveVADMode() const { return netEq_.VADMode(); }

int32_t AudioCodingModuleImpl::NetworkStatistics(ACMNetworkStatistics& stats) const
{
    return netEq_.NetworkStatistics(&stats);
}

// Pulls one block from NetEQ, copies or resamples it into the caller's frame, looks for a DTMF
// tone and reports it. Tone results are carried out of the locked block in local variables, so the
// callback runs without the module lock.
int32_t AudioCodingModuleImpl::PlayoutData10Ms(int32_t desiredFreqHz, AudioFrame& frame)
{
    if (netEq_.RecOut(audioFrame_) != 0) {
        ACM_TRACE(kTraceError, "PlayoutData failed, RecOut Failed");
        return -1;
    }
    frame.num_channels_ = audioFrame_.num_channels_;
    frame.speech_type_ = audioFrame_.speech_type_;
    frame.vad_activity_ = audioFrame_.vad_activity_;
    bool toneEvent = false;
    int16_t tone = 999;
    uint16_t previousTone = 999;
    {
        CriticalSectionScoped lock(acmCritSect_);
        const int decodedFs = audioFrame_.sample_rate_hz_;
        const int ch = audioFrame_.num_channels_;
        // A desired rate of -1 asks for the decoded rate and avoids resampling. The copy covers
        // all interleaved channels: 160 samples per channel in stereo are 160 * 2 * 2 = 640 bytes.
        if (desiredFreqHz == -1 || desiredFreqHz == decodedFs) {
            std::memcpy(frame.data_, audioFrame_.data_,
                        static_cast<size_t>(audioFrame_.samples_per_channel_) * ch * sizeof(int16_t));
            frame.samples_per_channel_ = audioFrame_.samples_per_channel_;
            frame.sample_rate_hz_ = decodedFs;
        } else {
            const int16_t n = outputResampler_.Resample10Msec(audioFrame_.data_, decodedFs, frame.data_, desiredFreqHz,
                                                              static_cast<uint8_t>(ch));
            // A negative count signals failure; otherwise it is the number of samples per channel
            // written to the frame.
            if (n < 0) {
                ACM_TRACE(kTraceError, "PlayoutData failed, resampler failed");
                return -1;
            }
            frame.samples_per_channel_ = static_cast<uint16_t>(n);
            frame.sample_rate_hz_ = desiredFreqHz;
        }
        if (dtmfDetector_) {
            // The detector gets the output if that is at 8000 Hz, otherwise the decoded signal.
            // With 16000 Hz decoded and 48000 Hz requested it sees the 16000 Hz block, and fs and
            // n must come from the same source as the samples.
            const bool useOutput = frame.sample_rate_hz_ == 8000;
            const int16_t* src = useOutput ? frame.data_ : audioFrame_.data_;
            const int fs = useOutput ? 8000 : decodedFs;
            const int n = useOutput ? frame.samples_per_channel_ : audioFrame_.samples_per_channel_;
            int16_t mono[480];
            const int16_t* block = src;
            if (ch == 2) {
                // Stereo samples are interleaved, so taking every second one yields the first
                // channel. The array holds 10 ms at 48000 Hz, and the bound of 480 keeps writes
                // inside it.
                for (int i = 0; i < n && i < 480; ++i) mono[i] = src[2 * i];
                block = mono;
            }
            bool detected = false;
            dtmfDetector_->Detect(block, static_cast<uint16_t>(n), fs, detected, tone);
            if (detected) {
                toneEvent = true;
                // Must be saved before the overwrite below, as the end of a tone arrives as 999
                // and no longer says which tone it was.
                previousTone = lastDetectedTone_;
                lastDetectedTone_ = static_cast<uint16_t>(tone);
            }
        }
    }
    if (toneEvent) {
        CriticalSectionScoped lock(callbackCritSect_);
        if (dtmfCallback_) {
            // Tone 5 after silence is reported as (5, false). When 999 follows, previousTone is 5
            // and (5, true) reports its end. A direct change from 5 to 7 reports only the start of
            // 7.
            if (tone != 999) dtmfCallback_->IncomingDtmf(static_cast<uint8_t>(tone), false);
            else if (previousTone != 999) dtmfCallback_->IncomingDtmf(static_cast<uint8_t>(previousTone), true);
        }
    }
    frame.id_ = id_;
    // These fields get fixed values, whatever the audio; the playout time is available from
    // PlayoutTimestamp() instead.
    frame.timeStamp_ = 0;
    frame.energy_ = 0xFFFFFFFF;
    frame.volume_ = -1;
    return 0;
}

} // namespace ruvedor
