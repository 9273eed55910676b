// The RTMP client's chunk reader and message handling on arbitrary bytes from
// the server side of a socket pair. The first byte picks publishing or
// playing, whether commands are awaiting replies and whether the bytes are
// RTMPT answers (HTTP tunnelling of an opened session); every complete message
// goes through RTMP_ClientPacket (invokes, status, control, metadata,
// aggregates) and RtmpStream's audio and video converters.
#include <sys/socket.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "modules/media_file/rtmp/rtmp.h"
#include "modules/media_file/source/rtmp_stream.h"

using namespace ruvedor;

namespace {

void Quiet(int, const char*, va_list) {}

// Records a command as awaiting its reply, as the client does when sending it.
void Record(RtmpConnection* r, const char* name, int txn)
{
    char buf[128 + RTMP_MAX_HEADER_SIZE];
    RTMPPacket p = {};
    p.m_nChannel = 3;
    p.m_packetType = RTMP_PACKET_TYPE_INVOKE;
    p.m_body = buf + RTMP_MAX_HEADER_SIZE;
    AVal n = {const_cast<char*>(name), static_cast<int>(strlen(name))};
    char* e = AMF_EncodeString(p.m_body, buf + sizeof(buf), &n);
    e = AMF_EncodeNumber(e, buf + sizeof(buf), txn);
    p.m_nBodySize = static_cast<uint32_t>(e - p.m_body);
    RTMP_SendPacket(r, &p, 1);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1 || size > 60000)
        return 0;
    static RtmpStream* stream = new RtmpStream();   // sets the log callback; converters only
    RTMP_LogSetCallback(Quiet);
    int sv[2];
    if (socketpair(AF_UNIX, SOCK_STREAM, 0, sv) != 0)
        return 0;
    int big = 1 << 20;
    setsockopt(sv[0], SOL_SOCKET, SO_SNDBUF, &big, sizeof(big));
    setsockopt(sv[1], SOL_SOCKET, SO_SNDBUF, &big, sizeof(big));
    RtmpConnection* r = RTMP_Alloc();
    RTMP_Init(r);
    r->m_followRedirect = false;
    r->m_sb.sb_socket = sv[0];
    uint8_t mode = data[0];
    if (mode & 1)
        RTMP_EnableWrite(r);
    r->m_bSendCounter = (mode & 2) != 0;
    if (mode & 8) {
        // An opened RTMPT session: the bytes are the server's answers.
        r->Link.protocol |= RTMP_FEATURE_HTTP;
        r->m_clientID.av_val = strdup("/fuzz");
        r->m_clientID.av_len = 5;
    }
    if (mode & 4) {
        Record(r, "connect", 1);
        Record(r, "createStream", 2);
        Record(r, mode & 1 ? "publish" : "play", 3);
    }
    if (send(sv[1], data + 1, size - 1, MSG_NOSIGNAL) < 0) {
        close(sv[1]);
        RTMP_Free(r);
        return 0;
    }
    shutdown(sv[1], SHUT_WR);
    RTMPPacket packet = {};
    std::vector<uint8_t> out(1 << 16);
    while (RTMP_IsConnected(r) && RTMP_ReadPacket(r, &packet)) {
        if (!RTMPPacket_IsReady(&packet) || !packet.m_body)
            continue;
        RTMP_ClientPacket(r, &packet);
        int count = 0;
        stream->ReadVideoPacket(&packet, out.data(), static_cast<uint32_t>(out.size()), &count);
        uint8_t adts[7] = {0xff, 0xf1, 0x4c, 0x80, 0, 0x1f, 0xfc};
        stream->ReadAudioPacket(&packet, out.data(), static_cast<uint32_t>(out.size()), adts);
        if (packet.m_packetType == RTMP_PACKET_TYPE_AUDIO && packet.m_nBodySize >= 4) {
            CodecInst codec = {};
            stream->SetupAudioCodec(&packet, codec);
        }
        RTMPPacket_Free(&packet);
    }
    RTMPPacket_Free(&packet);
    RTMP_Free(r);
    close(sv[1]);
    return 0;
}
