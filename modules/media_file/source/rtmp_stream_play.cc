// Reading side of RtmpStream: learns the codecs from onMetaData and the AAC
// sequence header, queues early messages and hands out ADTS frames and
// length-prefixed access units, keeping video behind audio.
#include <cstring>
#include <string>

#include "modules/media_file/source/rtmp_stream.h"
#include "modules/media_file/source/byte_fields.h"
#include "system_wrappers/interface/trace.h"

namespace ruvedor {

namespace {

// Limits in messages, not bytes. Reaching either one makes the read or the start of playback fail
// instead of dropping old messages.
constexpr size_t kAudioQueue = 1024;
constexpr size_t kVideoQueue = 128;

// Lengths are compared first because an AVal need not end in a null byte; this also rules out
// prefix matches.
bool NameIs(const AVal& name, const char* s)
{
    return static_cast<int>(strlen(s)) == name.av_len && !memcmp(name.av_val, s, name.av_len);
}


} // namespace

// Appends a received message to the local copy and does nothing when none is open. Each message
// must pass here once, when it is consumed, because queued messages are not written while they
// wait.
void RtmpStream::WriteToFile(const RTMPPacket* packet)
{
    if (!m_file || !packet->m_body)
        return;
    const uint8_t* body = reinterpret_cast<const uint8_t*>(packet->m_body);
    uint32_t len = packet->m_nBodySize;
    if (packet->m_packetType == RTMP_PACKET_TYPE_INFO) {
        // The name sits behind a type byte and a two-byte length, so it starts at offset 3 and
        // ends at 3 + 13 = 16. Cutting it there gives the same layout that publishing writes.
        if (len > 16 && !memcmp(body + 3, "@setDataFrame", 13)) {
            body += 16;
            len -= 16;
        }
        WriteTag(18, body, len, 0);
        return;
    }
    WriteTag(packet->m_packetType, body, len, packet->m_nTimeStamp);
}

// Learns the format from an AAC sequence header and prepares the ADTS template that
// ReadAudioPacket later completes. An unlisted sample rate index returns false, which ends the
// start of playback. The message is written to the local copy here because BeginPlayingInternal
// does not queue it.
bool RtmpStream::SetupAudioCodec(const RTMPPacket* packet, CodecInst& codec)
{
    const uint8_t* b = reinterpret_cast<const uint8_t*>(packet->m_body);
    if (packet->m_nBodySize < 4)
        return false;
    // The four-bit rate index straddles two bytes. For 0x11 0x90 it is (1 << 1) | 1 = 3, hence
    // 48000, and the channel count below is (0x90 >> 3) & 7 = 2.
    int index = ((b[2] & 7) << 1) | (b[3] >> 7);
    switch (index) {
    case 3:
        codec.pltype = 113;
        codec.plfreq = 48000;
        break;
    case 8:
        codec.pltype = 112;
        codec.plfreq = 16000;
        break;
    case 5:
        codec.pltype = 111;
        codec.plfreq = 32000;
        break;
    default:
        RTMP_Log(RTMP_LOGERROR, "sample_rate_index=%d", index);
        return false;
    }
    int channels = (b[3] >> 3) & 7;
    codec.channels = channels;
    codec.cookielen = 4;
    // Five bytes are copied so that the terminating null goes along, while cookielen counts only
    // the four letters.
    memcpy(codec.cookie, "adts", 5);
    int objectType = b[2] >> 3;
    m_adtsHeader[0] = 0xff;
    m_adtsHeader[1] = 0xf1;
    // ADTS stores the object type less one. With type 2, index 3 and 2 channels, this byte is 0x40
    // | 0x0c = 0x4c and the next one 0x80.
    m_adtsHeader[2] = static_cast<uint8_t>(((objectType - 1) << 6) | (index << 2) | (channels >> 2));
    m_adtsHeader[3] = static_cast<uint8_t>((channels & 3) << 6);
    m_adtsHeader[4] = 0;
    // The top three bits stay zero here; ReadAudioPacket puts the low bits of the frame length
    // there.
    m_adtsHeader[5] = 0x1f;
    m_adtsHeader[6] = 0xfc;
    m_aacHeaderSeen = true;
    WriteToFile(packet);
    Trace::Add(kTraceCritical, kTraceRtmp, 0, "ADTS:%s(%d)%d ch=%d bw=%d", codec.plname, codec.pltype, codec.plfreq,
               codec.channels, codec.rate);
    return true;
}

// Reads one info message. A message that is undecodable or is not onMetaData returns true and
// changes nothing. For onMetaData the result is metaDone, and false makes the caller give up.
// Recognised fields set metaDone one by one, and a rejected field clears it and ends the scan.
bool RtmpStream::HandleMetaData(RTMPPacket* packet, CodecInst& audio, VideoCodec* video, bool& metaDone,
                                int& audioCount)
{
    AmfObject obj = {0, nullptr};
    if (AMF_Decode(&obj, packet->m_body, static_cast<int>(packet->m_nBodySize), 0) < 0) {
        AMF_Reset(&obj);
        return true;   // undecodable: ignored
    }
    AmfProperty* first = AMF_GetProp(&obj, nullptr, 0);
    if (first->p_type != AMF_STRING) {
        AMF_Reset(&obj);
        return true;
    }
    int nameIndex = 0;
    // The name may come first or behind an @setDataFrame string, which is 13 characters long. In
    // the second case the name moves to index 1 and the object to index 2.
    if (first->p_vu.p_aval.av_len == 13) {
        if (!NameIs(first->p_vu.p_aval, "@setDataFrame")) {
            AMF_Reset(&obj);
            return true;
        }
        nameIndex = 1;
    }
    AmfProperty* name = AMF_GetProp(&obj, nullptr, nameIndex);
    if (name->p_type != AMF_STRING || !NameIs(name->p_vu.p_aval, "onMetaData")) {
        AMF_Reset(&obj);
        return true;
    }
    AmfProperty* value = AMF_GetProp(&obj, nullptr, nameIndex + 1);
    // Video values are collected in locals and copied to video only after the scan has succeeded,
    // so rejected metadata leaves the defaults there in place. Audio fields are written directly.
    int vType = 0;
    char vName[32] = "";
    int width = 0, height = 0, vrate = 0;
    uint8_t fps = 0;
    if (value->p_type == AMF_OBJECT && value->p_vu.p_object.o_num > 0) {
        AmfObject* o = &value->p_vu.p_object;
        for (int i = 0; i < o->o_num; i++) {
            AmfProperty* p = &o->o_props[i];
            const AVal& n = p->p_name;
            bool num = p->p_type == AMF_NUMBER;
            bool str = p->p_type == AMF_STRING;
            bool reject = false;
            if (NameIs(n, "width") || NameIs(n, "height") || NameIs(n, "framerate") || NameIs(n, "videodatarate")) {
                if (!num)
                    reject = true;
                else if (NameIs(n, "width"))
                    width = AMF_NumberToInt(p->p_vu.p_number);
                else if (NameIs(n, "height"))
                    height = AMF_NumberToInt(p->p_vu.p_number);
                else if (NameIs(n, "framerate"))
                    fps = static_cast<uint8_t>(AMF_NumberToInt(p->p_vu.p_number) & 0xff);
                else
                    vrate = AMF_NumberToInt(p->p_vu.p_number);
                if (!reject)
                    metaDone = true;
            } else if (NameIs(n, "videocodecid")) {
                if (str && NameIs(p->p_vu.p_aval, "avc1")) {
                    vType = kVideoCodecH264;
                    strcpy(vName, "H264");
                    metaDone = true;
                } else if (num && p->p_vu.p_number == 7) {
                    vType = kVideoCodecH264;
                    strcpy(vName, "H264");
                    reject = !metaDone;
                } else if (num && p->p_vu.p_number == 2) {
                    vType = 0;
                    strcpy(vName, "H263");
                    reject = !metaDone;
                } else if (num) {
                    RTMP_Log(RTMP_LOGERROR, "Unknown videocodecid %d", AMF_NumberToInt(p->p_vu.p_number));
                    reject = true;
                } else if (str) {
                    reject = true;
                } else {
                    reject = !metaDone;
                }
            } else if (NameIs(n, "audiocodecid")) {
                if ((str && NameIs(p->p_vu.p_aval, "mp4a")) || (num && p->p_vu.p_number == 10)) {
                    strcpy(audio.plname, "AAC");
                    metaDone = true;
                } else if (num) {
                    RTMP_Log(RTMP_LOGERROR, "Unknown audiocodecid %d", AMF_NumberToInt(p->p_vu.p_number));
                    reject = true;
                } else if (str) {
                    reject = true;
                } else {
                    reject = !metaDone;
                }
            } else if (NameIs(n, "audiodatarate")) {
                if (!num)
                    reject = true;
                else {
                    // The metadata gives kilobits per second and codec.rate takes bits: 128
                    // becomes 128000.
                    audio.rate = AMF_NumberToInt(p->p_vu.p_number * 1000);
                    metaDone = true;
                }
            } else if (NameIs(n, "audiosamplerate")) {
                if (!num)
                    reject = true;
                else {
                    // Once the AAC sequence header has been seen its values win, since they
                    // describe the actual stream; metadata that arrives later must not replace
                    // them.
                    if (!m_aacHeaderSeen)
                        audio.plfreq = AMF_NumberToInt(p->p_vu.p_number);
                    metaDone = true;
                }
            } else if (NameIs(n, "audiosamplesize")) {
                if (!num || p->p_vu.p_number != 16)
                    reject = true;
                else
                    metaDone = true;
            } else if (NameIs(n, "audiochannels")) {
                if (num) {
                    if (!m_aacHeaderSeen && audio.channels == 0)
                        audio.channels = AMF_NumberToInt(p->p_vu.p_number);
                    metaDone = true;
                } else if (str && p->p_vu.p_aval.av_len == 1) {
                    // A one-character string is read as a digit: "2" is 50 - 48 = 2.
                    if (!m_aacHeaderSeen && audio.channels == 0)
                        audio.channels = p->p_vu.p_aval.av_val[0] - 48;
                    metaDone = true;
                } else {
                    reject = true;
                }
            } else if (NameIs(n, "stereo")) {
                if (p->p_type != AMF_BOOLEAN)
                    reject = true;
                else {
                    if (!m_aacHeaderSeen)
                        audio.channels = p->p_vu.p_number != 0 ? 2 : 1;
                    metaDone = true;
                }
            } else if (NameIs(n, "duration") || NameIs(n, "filesize")) {
                if (!num)
                    reject = true;
                else
                    metaDone = true;
            }
            if (reject) {
                RTMP_Log(RTMP_LOGERROR, "Invalid meta %.*s", n.av_len, n.av_val ? n.av_val : "");
                metaDone = false;
                break;
            }
        }
    }
    Trace::Add(kTraceCritical, kTraceRtmp, 0, "Meta:%s(%d)%dx%d fps=%d bw=%d;%s(%d)%d ch=%d bw=%d", vName, vType, width,
               height, fps, vrate, audio.plname, audio.pltype, audio.plfreq, audio.channels, audio.rate);
    bool ok = metaDone;
    if (metaDone) {
        // No audio field was given and no audio message has come yet, so the stream is taken as
        // video only. The value -1 stops the audio counting in BeginPlayingInternal and shortens
        // its wait for a sequence header.
        if (audioCount == 0 && audio.plname[0] == '\0' && audio.channels == 0 && audio.rate == 0 && audio.plfreq == 0)
            audioCount = -1;
        if (video) {
            if (vName[0]) {
                video->codecType = static_cast<VideoCodecType>(vType);
                strcpy(video->payloadName, vName);
            }
            // Zero means the field was absent, so the value set by BeginPlayingInternal stays.
            if (width)
                video->width = static_cast<uint16_t>(width);
            if (height)
                video->height = static_cast<uint16_t>(height);
            if (vrate)
                video->maxBitrateKbps = static_cast<uint32_t>(vrate);
            if (fps) {
                video->maxFramerate = fps;
                m_metaFps = fps;
            }
            // A rate outside 1 to 59 falls back to 15, while m_metaFps keeps the given value for
            // the waiting limits in BeginPlayingInternal.
            if (video->maxFramerate < 1 || video->maxFramerate > 59)
                video->maxFramerate = 15;
        }
    }
    WriteToFile(packet);
    AMF_Reset(&obj);
    return ok;
}

// Reads messages until both metaDone and audioReady hold, or until an error, the end of the
// connection or a timeout. Media that arrives meanwhile is queued for ReadAudio and ReadVideo.
// Success can also mean a stream without audio; audio.plfreq is then 0 and ReadVideo reads the
// network itself.
bool RtmpStream::BeginPlayingInternal(CodecInst& audio, VideoCodec* video)
{
    memset(&audio, 0, sizeof(audio));
    audio.pacsize = 1024;
    memset(m_adtsHeader, 0, sizeof(m_adtsHeader));
    m_aacHeaderSeen = false;
    m_metaFps = 0;
    m_videoTs = m_audioTs = 0;
    // Bodies left from an earlier run are released, and both queue flags go down until this stream
    // proves to have the medium.
    FreeQueues();
    if (!m_rtmp)
        return false;
    if (video) {
        video->codecType = kVideoCodecH264;
        strcpy(video->payloadName, "H264");
        video->width = 1920;
        video->height = 1080;
        video->maxFramerate = 15;
        video->maxBitrateKbps = 2000;
        m_hasVideoQueue = true;
    }
    // The waitfor option bounds the reads during the start only; the connection's own timeout
    // comes back on success.
    RTMP_SetTimeout(m_rtmp, m_waitfor);
    // Without a video target nothing is needed from the metadata, so the audio header alone
    // completes the start.
    bool metaDone = video == nullptr;
    bool audioReady = false;
    int audioCount = 0;
    const char* error = nullptr;
    RTMPPacket packet = {};
    while (RTMP_IsConnected(m_rtmp) && RTMP_ReadPacket(m_rtmp, &packet)) {
        // A message can arrive in several chunks, and the packet is looked at only when it is
        // whole.
        if (!RTMPPacket_IsReady(&packet) || !packet.m_body)
            continue;
        RTMP_ClientPacket(m_rtmp, &packet);
        const uint8_t* b = reinterpret_cast<const uint8_t*>(packet.m_body);
        if (packet.m_packetType == RTMP_PACKET_TYPE_AUDIO) {
            if (audioCount >= 0)
                audioCount++;
            if (packet.m_nBodySize >= 2 && packet.m_nBodySize < 4 && (b[0] >> 4) == 10 && b[1] == 0) {
                // An AAC sequence header without its configuration, as ffmpeg
                // writes ahead of the real one: nothing to learn yet.
            } else if (packet.m_nBodySize < 4 || (b[0] >> 4) != 10) {
                error = "invalid audio";
            } else if (b[1] == 0) {
                if (!SetupAudioCodec(&packet, audio))
                    error = "invalid audio format";
                else {
                    m_hasAudioQueue = true;
                    audioReady = true;
                }
            } else if (m_hasAudioQueue) {
                // Audio frames count only after a sequence header has raised m_hasAudioQueue.
                // Earlier ones cannot be given an ADTS header and are released at the end of the
                // loop.
                if (audioPackets.size() >= kAudioQueue) {
                    RTMP_Log(RTMP_LOGERROR, "%s: preload audioPackets overflow %d, plfreq=%d, pacsize=%d",
                             "BeginPlayingInternal", static_cast<int>(audioPackets.size()), audio.plfreq, audio.pacsize);
                    error = "audio overflow";
                } else {
                    audioPackets.push_back(packet);
                    // The queue's copy now owns the body; clearing the pointer keeps
                    // RTMPPacket_Free below from releasing it.
                    packet.m_body = nullptr;
                    // Number of audio messages to wait for metadata. With the default m_delay of 0
                    // the first queued frame ends the wait; with 2, 48000 and 1024 it is 96000 /
                    // 1024 = 93, so the 94th frame does.
                    uint32_t threshold = audio.pacsize ? static_cast<uint32_t>(m_delay) * audio.plfreq / audio.pacsize : 0;
                    if (!metaDone && audioPackets.size() > threshold) {
                        Trace::Add(kTraceCritical, kTraceRtmp, 0, "META:timeout delay=%dms audio=%dpkt", m_delay,
                                   static_cast<int>(audioPackets.size()));
                        metaDone = true;
                    }
                }
            }
        } else if (packet.m_packetType == RTMP_PACKET_TYPE_VIDEO && video) {
            if (packet.m_nBodySize < 4 || (b[0] & 0x0f) != 7) {
                // Queueing starts at a video sequence header (b[1] == 0), so the decoder gets its
                // parameter sets before any picture. Video messages ahead of it are dropped.
                error = "invalid video";
            } else if (!videoPackets.empty() || b[1] == 0) {
                if (videoPackets.size() >= kVideoQueue) {
                    RTMP_Log(RTMP_LOGERROR, "%s: preload videoPackets overflow %d", "BeginPlayingInternal",
                             static_cast<int>(videoPackets.size()));
                    error = "video overflow";
                } else {
                    int n = static_cast<int>(videoPackets.size());
                    videoPackets.push_back(packet);
                    packet.m_body = nullptr;
                    int f = m_metaFps ? m_metaFps : 30;
                    // Video messages serve as the clock for giving up on audio. At the fallback of
                    // 30, a stream whose metadata named no audio goes on at the 31st queued
                    // message, as n is taken before the push. With neither audio nor audio
                    // metadata the limit doubles and metaDone is set as well.
                    if (audioCount == -1 && n >= f) {
                        Trace::Add(kTraceCritical, kTraceRtmp, 0, "ADTS:timeout video=%dpkt", n);
                        audioReady = true;
                    } else if (audioCount == 0 && n >= 2 * f) {
                        Trace::Add(kTraceCritical, kTraceRtmp, 0, "META&ADTS:timeout video=%dpkt", n);
                        audioReady = true;
                        metaDone = true;
                    }
                }
            }
        } else if (packet.m_packetType == RTMP_PACKET_TYPE_INFO) {
            if (!HandleMetaData(&packet, audio, video, metaDone, audioCount))
                error = "invalid meta";
        }
        RTMPPacket_Free(&packet);
        if ((metaDone && audioReady) || error)
            break;
    }
    // Covers a message left partly read when the loop ended.
    RTMPPacket_Free(&packet);
    if (audio.plname[0] == '\0')
        strcpy(audio.plname, "AAC");
    if (audio.rate == 0)
        audio.rate = 67382;
    if (error) {
        RTMP_Log(RTMP_LOGERROR, "%s: %s", "BeginPlayingInternal", error);
        return false;
    }
    if (!(metaDone && audioReady))
        return false;
    if (!video) {
        for (RTMPPacket& p : videoPackets)
            RTMPPacket_Free(&p);
        videoPackets.clear();
        m_hasVideoQueue = false;
    }
    // Audio was given up, so a zero rate tells the caller there is none. Otherwise one frame is
    // fetched in advance, and ReadMedia queues the video that arrives before it.
    if (!m_hasAudioQueue) {
        audio.plfreq = 0;
    } else if (audioPackets.empty()) {
        RTMPPacket p = {};
        if (!ReadMedia(&p, RTMP_PACKET_TYPE_AUDIO))
            return false;
        audioPackets.push_back(p);
    }
    RTMP_SetTimeout(m_rtmp, m_rtmp->Link.timeout);
    return true;
}

bool RtmpStream::playEnded() const
{
    return m_rtmp && RTMP_StreamEnded(m_rtmp);
}

// Reads the network until a message of the wanted type is complete and hands it to out, whose
// holder must free it. Messages of the other medium are queued when that queue is in use; the rest
// are freed. A full queue returns false, just like a lost connection.
bool RtmpStream::ReadMedia(RTMPPacket* out, int type)
{
    if (!m_rtmp)
        return false;
    RTMPPacket packet = {};
    while (RTMP_IsConnected(m_rtmp) && RTMP_ReadPacket(m_rtmp, &packet)) {
        if (!RTMPPacket_IsReady(&packet) || !packet.m_body)
            continue;
        RTMP_ClientPacket(m_rtmp, &packet);
        if (packet.m_packetType == type) {
            *out = packet;
            return true;
        }
        if (packet.m_packetType == RTMP_PACKET_TYPE_AUDIO && m_hasAudioQueue) {
            if (audioPackets.size() >= kAudioQueue) {
                RTMP_Log(RTMP_LOGERROR, "%s: audioPackets overflow %d", "ReadMedia", static_cast<int>(audioPackets.size()));
                RTMPPacket_Free(&packet);
                return false;
            }
            audioPackets.push_back(packet);
            continue;
        }
        if (packet.m_packetType == RTMP_PACKET_TYPE_VIDEO && m_hasVideoQueue) {
            if (videoPackets.size() >= kVideoQueue) {
                RTMP_Log(RTMP_LOGERROR, "%s: videoPackets overflow %d", "ReadMedia", static_cast<int>(videoPackets.size()));
                RTMPPacket_Free(&packet);
                return false;
            }
            videoPackets.push_back(packet);
            continue;
        }
        RTMPPacket_Free(&packet);
    }
    return false;
}

// Turns one AAC message into an ADTS frame and returns its length, or -1 for a wrong format or
// size. It is the reverse of SendAACDataPacket: two FLV bytes go and seven header bytes come,
// hence plus 5.
int RtmpStream::ReadAudioPacket(const RTMPPacket* packet, uint8_t* out, uint32_t size, const uint8_t* adtsTemplate)
{
    const uint8_t* b = reinterpret_cast<const uint8_t*>(packet->m_body);
    if (packet->m_packetType != RTMP_PACKET_TYPE_AUDIO || !b || packet->m_nBodySize < 3 || (b[0] >> 4) != 10 ||
        b[1] != 1) {
        RTMP_Log(RTMP_LOGERROR, "%s: invalid aac", "ReadAudioPacket");
        return -1;
    }
    uint32_t frameLen = packet->m_nBodySize + 5;
    // The ADTS length field has 13 bits, so 0x1fff is the largest frame it can hold.
    if (frameLen > size || frameLen > 0x1fff) {
        RTMP_Log(RTMP_LOGERROR, "%s: frame(%d) > buf(%d)", "ReadAudioPacket", static_cast<int>(frameLen),
                 static_cast<int>(size));
        return -1;
    }
    memcpy(out, adtsTemplate, 7);
    // Spreads the length over three bytes. For 203 the top bits are 0, the middle byte is 203 >> 3
    // = 25, and the last one is (3 << 5) | 0x1f = 0x7f.
    out[3] = static_cast<uint8_t>((out[3] & 0xfc) | ((frameLen >> 11) & 3));
    out[4] = static_cast<uint8_t>((frameLen >> 3) & 0xff);
    out[5] = static_cast<uint8_t>(((frameLen & 7) << 5) | (out[5] & 0x1f));
    memcpy(out + 7, b + 2, packet->m_nBodySize - 2);
    return static_cast<int>(frameLen);
}

// Writes the NAL units of a video message to out, each behind a four-byte length, and counts them.
// Sequence headers come out in the same form as pictures, so callers need only one parser. Returns
// the bytes written, 0 for a message too short to hold a unit, or -1.
int RtmpStream::ReadVideoPacket(const RTMPPacket* packet, uint8_t* out, uint32_t size, int* count)
{
    const uint8_t* b = reinterpret_cast<const uint8_t*>(packet->m_body);
    uint32_t n = packet->m_nBodySize;
    *count = 0;
    if (packet->m_packetType != RTMP_PACKET_TYPE_VIDEO || !b || n <= 3 || (b[0] & 0x0f) != 7) {
        RTMP_Log(RTMP_LOGERROR, "%s: invalid avc", "ReadVideoPacket");
        return -1;
    }
    uint32_t written = 0;
    auto put = [&](const uint8_t* unit, uint32_t len) -> int {
        if (written + 4 + len > size) {
            RTMP_Log(RTMP_LOGERROR, "%s: frame(%d) > buf(%d)", "ReadVideoPacket", static_cast<int>(written + 4 + len),
                     static_cast<int>(size));
            return -1;
        }
        PutBE(out + written, len, 4);
        memcpy(out + written + 4, unit, len);
        written += 4 + len;
        (*count)++;
        return 0;
    };
    if (b[1] == 1) {
        if (n < 10)
            return 0;
        uint32_t pos = 5;
        while (n - pos >= 5) {
            uint32_t len = (static_cast<uint32_t>(b[pos]) << 24) | (b[pos + 1] << 16) | (b[pos + 2] << 8) | b[pos + 3];
            // Compared by subtraction, so a huge length cannot wrap. After each unit pos stays at
            // or below n, which keeps n - pos in the loop condition from going negative; a tail
            // under 5 bytes is ignored.
            if (len > n - pos - 4) {
                RTMP_Log(RTMP_LOGERROR, "%s: invalid avc", "ReadVideoPacket");
                return -1;
            }
            if (put(b + pos + 4, len) < 0)
                return -1;
            pos += 4 + len;
        }
        return static_cast<int>(written);
    }
    if (b[1] == 0) {
        if (n <= 11) {
            RTMP_Log(RTMP_LOGERROR, "%s: invalid avc", "ReadVideoPacket");
            return -1;
        }
        // Five FLV bytes and five bytes of the configuration record come before the SPS count,
        // whose low five bits are used. The PPS list follows with a plain count. A 40-byte message
        // with an SPS of 20 and a PPS of 4 yields 4 + 20 + 4 + 4 = 32 bytes.
        uint32_t pos = 10;
        int sps = b[pos++] & 0x1f;
        for (int list = 0; list < 2; list++) {
            int units = sps;
            if (list == 1) {
                if (pos >= n)
                    break;
                units = b[pos++];
                if (units == 0 || (units & 0x80))
                    break;
            }
            for (int i = 0; i < units; i++) {
                if (pos + 2 > n) {
                    RTMP_Log(RTMP_LOGERROR, "%s: invalid avc", "ReadVideoPacket");
                    return -1;
                }
                uint32_t len = (b[pos] << 8) | b[pos + 1];
                pos += 2;
                if (len > n - pos) {
                    RTMP_Log(RTMP_LOGERROR, "%s: invalid avc", "ReadVideoPacket");
                    return -1;
                }
                if (len && put(b + pos, len) < 0)
                    return -1;
                pos += len;
            }
        }
        return static_cast<int>(written);
    }
    return -1;
}

// Returns one ADTS frame, from the queue first and then from the network, and moves m_audioTs,
// which paces ReadVideo. With audio present this is the call that pulls messages in, so video
// arrives only as audio is read.
int RtmpStream::ReadAudio(uint8_t* buffer, uint32_t size, int& delta, uint32_t& timestamp)
{
    for (;;) {
        RTMPPacket packet = {};
        if (!audioPackets.empty()) {
            packet = audioPackets.front();
            audioPackets.pop_front();
        } else if (!ReadMedia(&packet, RTMP_PACKET_TYPE_AUDIO)) {
            return -1;
        }
        WriteToFile(&packet);
        const uint8_t* b = reinterpret_cast<const uint8_t*>(packet.m_body);
        // A repeated sequence header goes to the local copy but holds no sound, so the next
        // message is taken.
        if (packet.m_nBodySize >= 2 && (b[0] >> 4) == 10 && b[1] == 0) {
            RTMPPacket_Free(&packet);
            continue;
        }
        delta = 0;
        m_audioTs = timestamp = packet.m_nTimeStamp;
        int len = ReadAudioPacket(&packet, buffer, size, m_adtsHeader);
        RTMPPacket_Free(&packet);
        if (len < 1)
            return -1;
        // Catches up when messages pile up: with two or more still queued the loop goes on and the
        // next frame overwrites this one. From five queued frames the fourth is returned and the
        // fifth stays. The skipped ones are still in the local copy.
        if (audioPackets.size() < 2)
            return len;
    }
}

// Takes one video message and converts it. When audio is in use it never reads the network and
// returns 0 on an empty queue; without audio it blocks in ReadMedia.
int RtmpStream::ReadNaluList(uint8_t* out, uint32_t size, bool& picture, uint32_t& timestamp)
{
    RTMPPacket packet = {};
    if (!videoPackets.empty()) {
        packet = videoPackets.front();
        videoPackets.pop_front();
    } else if (m_hasAudioQueue) {
        return 0;
    } else if (!ReadMedia(&packet, RTMP_PACKET_TYPE_VIDEO)) {
        return -1;
    }
    WriteToFile(&packet);
    int count = 0;
    int len = ReadVideoPacket(&packet, out, size, &count);
    if (len > 0) {
        uint32_t pos = 0;
        for (int i = 0; i < count && !picture; i++) {
            uint32_t ulen = (static_cast<uint32_t>(out[pos]) << 24) | (out[pos + 1] << 16) | (out[pos + 2] << 8) | out[pos + 3];
            // The mask ignores bit 2 and the reference bits, so types 1 and 5, the slices of plain
            // and key pictures, both match: 0x41 and 0x65 give 1. SPS 0x67 gives 3 and PPS 0x68
            // gives 8, so they do not end the access unit.
            if (ulen > 0 && (out[pos + 4] & 0x1b) == 1)
                picture = true;
            pos += 4 + ulen;
        }
    }
    RTMPPacket_Free(&packet);
    timestamp = packet.m_nTimeStamp;
    return len;
}

int RtmpStream::ReadVideo(uint8_t* buffer, uint32_t size, int& delta, uint32_t& timestamp)
{
    bool audio = m_hasAudioQueue;
    // Video waits while the last one delivered is ahead of the audio. The result 0 means nothing
    // is due now, not an error.
    if (audio && (videoPackets.empty() || m_videoTs > m_audioTs))
        return 0;
    uint32_t total = 0;
    bool picture = false;
    uint32_t ts = 0;
    // Joins messages until one holds a picture, so a sequence header is returned together with the
    // frame after it. The timestamp is that of the last message taken.
    while (!picture) {
        int n = ReadNaluList(buffer + total, size - total, picture, ts);
        if (n < 0)
            return n;
        if (n == 0)
            break;
        total += static_cast<uint32_t>(n);
    }
    timestamp = ts;
    if (!audio) {
        // Without audio the step comes from the video timestamps. A first frame at 1000 gives
        // delta 1 and stores 1001; the next at 1040 gives 39. A timestamp that does not advance
        // also gives 1, so delta stays positive.
        if (m_videoTs == 0 || m_videoTs >= ts) {
            delta = 1;
            m_videoTs = ts + 1;
        } else {
            delta = static_cast<int>(ts - m_videoTs);
            m_videoTs = ts;
        }
    } else {
        delta = 1;
        m_videoTs = ts;
        if (m_audioTs) {
            if (m_audioTs > ts + 500)
                RTMP_Log(RTMP_LOGDEBUG, "***** %s: audioTs:%d > videoTs:%d\n", "ReadVideo", m_audioTs, ts);
            else if (ts > m_audioTs + 200)
                RTMP_Log(RTMP_LOGDEBUG, "***** %s: audioTs:%d < videoTs:%d\n", "ReadVideo", m_audioTs, ts);
        }
    }
    return static_cast<int>(total);
}

} // namespace ruvedor
