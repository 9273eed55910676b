// The engine's RTMP client: one connection record, its URL and options, the
// TCP connect (IPv4, IPv6, SOCKS4), HTTP tunnelling (rtmpt://: every write
// is a "send" request, reads come from the answers, "idle" polls), the plain
// handshake, chunked messages in both directions, acknowledgements and the
// command layer (connect, createStream, publish, play, replies and status
// events).
//
// Threads: a connection is used by one thread at a time, except RTMP_Stop,
// which may be called from another thread to end a blocked read; the socket
// is then shut down and only closed by RTMP_Close or RTMP_Free on the owning
// thread, so its descriptor is never reused under a reader.
// Bounds: a message body is at most kRtmpMaxBodySize bytes, incomplete
// messages together at most kRtmpMaxPendingBytes; a malformed server message
// fails the read and closes the connection.
#pragma once

#include <sys/socket.h>

#include <atomic>
#include <cstdint>
#include <unordered_map>

#include "modules/media_file/rtmp/amf.h"
#include "modules/media_file/rtmp/rtmp_log.h"

namespace ruvedor {

enum {
    RTMP_PROTOCOL_UNDEFINED = -1,
    RTMP_PROTOCOL_RTMP = 0,
    RTMP_FEATURE_HTTP = 0x01,
    RTMP_FEATURE_ENC = 0x02,
    RTMP_FEATURE_SSL = 0x04,
    RTMP_FEATURE_MFP = 0x08,
    RTMP_FEATURE_WRITE = 0x10,
    RTMP_PROTOCOL_RTMPE = RTMP_FEATURE_ENC,
    RTMP_PROTOCOL_RTMPT = RTMP_FEATURE_HTTP,
    RTMP_PROTOCOL_RTMPS = RTMP_FEATURE_SSL,
    RTMP_PROTOCOL_RTMPTE = RTMP_FEATURE_HTTP | RTMP_FEATURE_ENC,
    RTMP_PROTOCOL_RTMPTS = RTMP_FEATURE_HTTP | RTMP_FEATURE_SSL,
    RTMP_PROTOCOL_RTMFP = RTMP_FEATURE_MFP
};

enum {
    RTMP_LF_AUTH = 0x01,
    RTMP_LF_LIVE = 0x02,
    RTMP_LF_SWFV = 0x04,
    RTMP_LF_PLST = 0x08,
    RTMP_LF_FTCU = 0x20,
    RTMP_LF_FAPU = 0x40
};

enum {
    RTMP_PACKET_SIZE_LARGE = 0,
    RTMP_PACKET_SIZE_MEDIUM = 1,
    RTMP_PACKET_SIZE_SMALL = 2,
    RTMP_PACKET_SIZE_MINIMUM = 3
};

enum {
    RTMP_PACKET_TYPE_CHUNK_SIZE = 0x01,
    RTMP_PACKET_TYPE_BYTES_READ_REPORT = 0x03,
    RTMP_PACKET_TYPE_CONTROL = 0x04,
    RTMP_PACKET_TYPE_SERVER_BW = 0x05,
    RTMP_PACKET_TYPE_CLIENT_BW = 0x06,
    RTMP_PACKET_TYPE_AUDIO = 0x08,
    RTMP_PACKET_TYPE_VIDEO = 0x09,
    RTMP_PACKET_TYPE_FLEX_STREAM_SEND = 0x0F,
    RTMP_PACKET_TYPE_FLEX_SHARED_OBJECT = 0x10,
    RTMP_PACKET_TYPE_FLEX_MESSAGE = 0x11,
    RTMP_PACKET_TYPE_INFO = 0x12,
    RTMP_PACKET_TYPE_SHARED_OBJECT = 0x13,
    RTMP_PACKET_TYPE_INVOKE = 0x14,
    RTMP_PACKET_TYPE_FLASH_VIDEO = 0x16
};

constexpr int RTMP_MAX_HEADER_SIZE = 18;
constexpr int RTMP_CHANNELS = 65600;
constexpr int RTMP_BUFFER_CACHE_SIZE = 16384;
constexpr uint32_t kRtmpMaxBodySize = 8 * 1024 * 1024;
constexpr uint64_t kRtmpMaxPendingBytes = 32 * 1024 * 1024;
// Deepest "conn" object nesting a URL may ask for.
constexpr int kRtmpMaxConnDepth = 16;
// Longest client id an RTMPT server may give to "open".
constexpr int kRtmptMaxClientId = 256;
// Largest Content-Length an RTMPT answer may carry.
constexpr int kRtmptMaxAnswer = 64 * 1024 * 1024;

// One RTMP message. The body has RTMP_MAX_HEADER_SIZE bytes of room in front
// so the first chunk header can be written in place.
struct RTMPPacket {
    uint8_t m_headerType;
    uint8_t m_packetType;
    uint8_t m_hasAbsTimestamp;
    int m_nChannel;
    uint32_t m_nTimeStamp;
    int32_t m_nInfoField2;   // message stream id
    uint32_t m_nBodySize;
    uint32_t m_nBytesRead;
    char* m_body;
};

void RTMPPacket_Reset(RTMPPacket* p);
bool RTMPPacket_Alloc(RTMPPacket* p, uint32_t nSize);
void RTMPPacket_Free(RTMPPacket* p);
inline bool RTMPPacket_IsReady(const RTMPPacket* p)
{
    return p->m_nBytesRead == p->m_nBodySize;
}

// The last header of one chunk stream in one direction. Incoming: the body
// of a message still being assembled, the timestamp field as sent (0xFFFFFF
// when an extended timestamp follows), its value and the last absolute
// timestamp. Outgoing: the header and the delta last written.
struct RtmpChannelState {
    RTMPPacket pkt;
    uint32_t rawTs;
    uint32_t tsValue;
    uint32_t lastAbs;
};

struct RTMPSockBuf {
    std::atomic<int> sb_socket{-1};
    int sb_size = 0;   // bytes buffered
    char* sb_start = nullptr;
    char sb_buf[RTMP_BUFFER_CACHE_SIZE];
    bool sb_timedout = false;
    std::atomic<int> sb_stopped{-1};   // shut down by RTMP_Stop, closed on the owning thread
};

struct RTMP_METHOD {
    AVal name;   // owned copy
    int num;
};

struct RTMP_LNK {
    AVal hostname;
    AVal sockshost;
    AVal playpath0;   // parsed from the URL, owned
    AVal playpath;
    AVal tcUrl;
    AVal swfUrl;
    AVal pageUrl;
    AVal app;
    AVal auth;
    AVal flashVer;
    AVal subscribepath;
    AVal token;
    AmfObject extras;
    int edepth;
    int seekTime;
    int stopTime;
    int lFlags;
    int swfAge;
    int protocol;
    int timeout;
    unsigned short socksport;
    unsigned short port;
    int family;
    char* redirect;   // owned copy of a redirect URL
};

struct RtmpConnection {
    int m_inChunkSize;
    int m_outChunkSize;
    int m_nBWCheckCounter;
    uint64_t m_nBytesIn;
    uint64_t m_nBytesInSent;
    int m_nBufferMS;
    int m_stream_id;
    int m_mediaChannel;
    uint32_t m_mediaStamp;
    uint32_t m_pauseStamp;
    int m_pausing;
    int m_nServerBW;
    int m_nClientBW;
    uint8_t m_nClientBW2;
    bool m_bPlaying;
    // The server said the stream ended (a play status of its end, the
    // unsubscribe answer or a Stream EOF event): a read that fails after it
    // is the end of the stream, not a lost connection.
    bool m_streamEnded;
    bool m_bSendCounter;
    int m_numInvokes;
    int m_numCalls;
    RTMP_METHOD* m_methodCalls;
    double m_fAudioCodecs;
    double m_fVideoCodecs;
    double m_fEncoding;
    uint64_t m_pendingBytes;   // bodies of incomplete incoming messages
    int m_redirects;           // redirects followed since the last setup by the caller
    bool m_followRedirect;
    // RTMPT (HTTP tunnelling): the client id ("/" + the id the server gave
    // to "open", owned; none before), the request counter of the URLs, the
    // requests not yet answered, the bytes left of the current answer and
    // the polling value of the last answer.
    AVal m_clientID;
    int m_msgCounter;
    int m_unackd;
    int m_resplen;
    int m_polling;
    std::unordered_map<int, RtmpChannelState> m_vecChannelsIn;
    std::unordered_map<int, RtmpChannelState> m_vecChannelsOut;
    RTMPSockBuf m_sb;
    RTMP_LNK Link;
};

RtmpConnection* RTMP_Alloc();
void RTMP_Init(RtmpConnection* r);
void RTMP_Free(RtmpConnection* r);

bool RTMP_ParseURL(const char* url, int* protocol, AVal* host, unsigned int* port, AVal* playpath, AVal* app);
void RTMP_ParsePlaypath(AVal* in, AVal* out);
bool RTMP_SetOpt(RtmpConnection* r, const AVal* opt, AVal* arg);
using RTMP_OptHook = bool (*)(void* ctx, const AVal* name, const AVal* value);
bool RTMP_SetupURL(RtmpConnection* r, char* url, RTMP_OptHook hook = nullptr, void* ctx = nullptr);
void RTMP_EnableWrite(RtmpConnection* r);
bool RTMP_Connect(RtmpConnection* r);
bool RTMP_Connect0(RtmpConnection* r, const sockaddr* service, unsigned int len);
bool RTMP_Connect1(RtmpConnection* r);
bool RTMP_IsConnected(const RtmpConnection* r);
bool RTMP_IsTimedout(const RtmpConnection* r);
bool RTMP_StreamEnded(const RtmpConnection* r);
bool RTMP_SetTimeout(RtmpConnection* r, int seconds);
bool RTMP_ReadPacket(RtmpConnection* r, RTMPPacket* packet);
bool RTMP_SendPacket(RtmpConnection* r, RTMPPacket* packet, int queue);
void RTMP_Close(RtmpConnection* r);

// Commands.
bool RTMP_ConnectStream(RtmpConnection* r, int seekTime = 0);
int RTMP_ClientPacket(RtmpConnection* r, RTMPPacket* packet);
void RTMP_Stop(RtmpConnection* r);
bool RTMP_SendChunkSize(RtmpConnection* r);
bool SendFCSubscribe(RtmpConnection* r, const AVal* subscribepath);
bool HandleInvoke(RtmpConnection* r, const char* body, unsigned int nBodySize);
bool HandleMetadata(RtmpConnection* r, char* body, unsigned int len);

// Internal steps, shared by the connection and the command layer.
bool SendConnectPacket(RtmpConnection* r);
bool SendBytesReceived(RtmpConnection* r);
void CloseInternal(RtmpConnection* r, bool keepLink);
void RTMP_FreeMethodCalls(RtmpConnection* r);

// Under HTTP tunnelling: posts "close" for the session (no answer awaited).
void RTMP_TunnelClose(RtmpConnection* r);
// Shuts the socket down so a blocked reader returns; the descriptor is kept
// until CloseInternal runs on the owning thread. Safe from another thread.
void RTMP_ShutdownSocket(RtmpConnection* r);
// Value of one hex digit, -1 for anything else.
int RTMP_HexValue(char c);

// XXTEA (Corrected Block TEA) decryption of n 32-bit words in place; n >= 2.
void RTMP_XxteaDecrypt(uint32_t* v, int n, const uint32_t key[4]);
// The SecureToken answer: hex text decrypted under the token's first 16 bytes.
// Writes at most outLen bytes; returns how many.
int RTMP_DecodeSecureToken(const AVal* hex, const AVal* token, char* out, int outLen);

} // namespace ruvedor
