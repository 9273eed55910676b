// The command layer: AMF0 commands to start, run and end a publishing or
// playing stream, the server's replies, status events and control messages.
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "modules/media_file/rtmp/rtmp.h"

namespace ruvedor {

namespace {

#define SAVC(x) const AVal av_##x = AVC(#x)

SAVC(app);
SAVC(connect);
SAVC(flashVer);
SAVC(swfUrl);
SAVC(pageUrl);
SAVC(tcUrl);
SAVC(fpad);
SAVC(capabilities);
SAVC(audioCodecs);
SAVC(videoCodecs);
SAVC(videoFunction);
SAVC(secureToken);
SAVC(secureTokenResponse);
SAVC(type);
SAVC(nonprivate);
SAVC(createStream);
SAVC(releaseStream);
SAVC(FCPublish);
SAVC(FCUnpublish);
SAVC(FCSubscribe);
SAVC(publish);
SAVC(live);
SAVC(play);
SAVC(set_playlist);
SAVC(deleteStream);
SAVC(_checkbw);
SAVC(_result);
SAVC(_error);
SAVC(pong);
SAVC(ping);
SAVC(onBWDone);
SAVC(_onbwcheck);
SAVC(_onbwdone);
SAVC(close);
SAVC(onStatus);
SAVC(playlist_ready);
SAVC(onFCUnsubscribe);
SAVC(code);
SAVC(level);
SAVC(description);
SAVC(ex);
SAVC(redirect);
SAVC(onMetaData);
const AVal av_NetStream_Failed = AVC("NetStream.Failed");
const AVal av_NetStream_Play_Failed = AVC("NetStream.Play.Failed");
const AVal av_NetStream_Play_StreamNotFound = AVC("NetStream.Play.StreamNotFound");
const AVal av_NetConnection_Connect_InvalidApp = AVC("NetConnection.Connect.InvalidApp");
const AVal av_NetConnection_Connect_Rejected = AVC("NetConnection.Connect.Rejected");
const AVal av_NetStream_Play_Start = AVC("NetStream.Play.Start");
const AVal av_NetStream_Play_Complete = AVC("NetStream.Play.Complete");
const AVal av_NetStream_Play_Stop = AVC("NetStream.Play.Stop");
const AVal av_NetStream_Play_UnpublishNotify = AVC("NetStream.Play.UnpublishNotify");
const AVal av_NetStream_Publish_Start = AVC("NetStream.Publish.Start");

constexpr int kCmdBuf = 4096;

// A command body under construction in a stack buffer with header room.
struct Cmd {
    char pbuf[kCmdBuf];
    RTMPPacket packet;
    char* enc;
    char* pend;

    Cmd(int channel, int fmt, int streamId = 0)
    {
        packet = {};
        packet.m_nChannel = channel;
        packet.m_headerType = static_cast<uint8_t>(fmt);
        packet.m_packetType = RTMP_PACKET_TYPE_INVOKE;
        packet.m_nInfoField2 = streamId;
        packet.m_body = pbuf + RTMP_MAX_HEADER_SIZE;
        enc = packet.m_body;
        pend = pbuf + sizeof(pbuf);
    }
    bool Str(const AVal* v) { return enc && (enc = AMF_EncodeString(enc, pend, v)) != nullptr; }
    bool Num(double d) { return enc && (enc = AMF_EncodeNumber(enc, pend, d)) != nullptr; }
    bool Null()
    {
        if (!enc || enc >= pend)
            return false;
        *enc++ = AMF_NULL;
        return true;
    }
    bool Send(RtmpConnection* r, bool record)
    {
        if (!enc)
            return false;
        packet.m_nBodySize = static_cast<uint32_t>(enc - packet.m_body);
        return RTMP_SendPacket(r, &packet, record);
    }
};

bool SendSimple(RtmpConnection* r, const AVal* method, bool withPlaypath, bool record)
{
    Cmd c(0x03, RTMP_PACKET_SIZE_MEDIUM);
    c.Str(method);
    c.Num(++r->m_numInvokes);
    c.Null();
    if (withPlaypath)
        c.Str(&r->Link.playpath);
    return c.Send(r, record);
}

bool SendControl(RtmpConnection* r, int type, int fmt, const char* body, int len)
{
    char pbuf[64];
    RTMPPacket packet = {};
    packet.m_nChannel = 0x02;
    packet.m_headerType = static_cast<uint8_t>(fmt);
    packet.m_packetType = static_cast<uint8_t>(type);
    packet.m_body = pbuf + RTMP_MAX_HEADER_SIZE;
    packet.m_nBodySize = static_cast<uint32_t>(len);
    memcpy(packet.m_body, body, len);
    return RTMP_SendPacket(r, &packet, 0);
}

bool SendServerBW(RtmpConnection* r)
{
    char b[4];
    AMF_EncodeInt32(b, b + 4, r->m_nServerBW);
    return SendControl(r, RTMP_PACKET_TYPE_SERVER_BW, RTMP_PACKET_SIZE_LARGE, b, 4);
}

bool SendCtrl(RtmpConnection* r, short type, unsigned int obj, unsigned int time)
{
    char b[10];
    int len = 6;
    AMF_EncodeInt16(b, b + 2, type);
    AMF_EncodeInt32(b + 2, b + 6, static_cast<int>(obj));
    if (type == 3) {
        AMF_EncodeInt32(b + 6, b + 10, static_cast<int>(time));
        len = 10;
    }
    RTMP_Log(RTMP_LOGDEBUG, "sending ctrl. type: 0x%04x", static_cast<unsigned short>(type));
    return SendControl(r, RTMP_PACKET_TYPE_CONTROL, RTMP_PACKET_SIZE_MEDIUM, b, len);
}

bool SendCreateStream(RtmpConnection* r)
{
    Cmd c(0x03, RTMP_PACKET_SIZE_MEDIUM);
    c.Str(&av_createStream);
    c.Num(++r->m_numInvokes);
    c.Null();
    return c.Send(r, true);
}

bool SendPublish(RtmpConnection* r)
{
    Cmd c(0x04, RTMP_PACKET_SIZE_LARGE, r->m_stream_id);
    c.Str(&av_publish);
    c.Num(++r->m_numInvokes);
    c.Null();
    c.Str(&r->Link.playpath);
    c.Str(&av_live);
    return c.Send(r, true);
}

bool SendPlaylist(RtmpConnection* r)
{
    Cmd c(0x08, RTMP_PACKET_SIZE_LARGE, r->m_stream_id);
    c.Str(&av_set_playlist);
    c.Num(0);
    c.Null();
    if (c.enc && c.enc + 5 < c.pend) {
        memcpy(c.enc, "\x08\x00\x00\x00\x03", 5);   // an ECMA array of one entry
        c.enc += 5;
    } else {
        c.enc = nullptr;
    }
    const AVal zero = AVC("0");
    if (c.enc)
        c.enc = AMF_EncodeNamedString(c.enc, c.pend, &zero, &r->Link.playpath);
    if (c.enc)
        c.enc = AMF_EncodeInt24(c.enc, c.pend, AMF_OBJECT_END);
    return c.Send(r, true);
}

bool SendPlay(RtmpConnection* r)
{
    Cmd c(0x08, RTMP_PACKET_SIZE_LARGE, r->m_stream_id);
    c.Str(&av_play);
    c.Num(++r->m_numInvokes);
    c.Null();
    RTMP_Log(RTMP_LOGDEBUG, "%s, seekTime=%d, stopTime=%d, sending play", __FUNCTION__, r->Link.seekTime,
             r->Link.stopTime);
    c.Str(&r->Link.playpath);
    double start;
    if (r->Link.lFlags & RTMP_LF_LIVE)
        start = -1000.0;
    else
        start = r->Link.seekTime > 0 ? r->Link.seekTime : 0;
    c.Num(start);
    if (r->Link.stopTime)
        c.Num(static_cast<double>(r->Link.stopTime) - r->Link.seekTime);
    return c.Send(r, true);
}

bool SendDeleteStream(RtmpConnection* r, double streamId)
{
    Cmd c(0x03, RTMP_PACKET_SIZE_MEDIUM);
    c.Str(&av_deleteStream);
    c.Num(++r->m_numInvokes);
    c.Null();
    c.Num(streamId);
    return c.Send(r, false);
}

bool SendCheckBW(RtmpConnection* r)
{
    Cmd c(0x03, RTMP_PACKET_SIZE_LARGE);
    c.Str(&av__checkbw);
    c.Num(++r->m_numInvokes);
    c.Null();
    return c.Send(r, false);
}

bool SendCheckBWResult(RtmpConnection* r, double txn)
{
    Cmd c(0x03, RTMP_PACKET_SIZE_MEDIUM);
    c.packet.m_nTimeStamp = 0x16 * r->m_nBWCheckCounter;
    c.Str(&av__result);
    c.Num(txn);
    c.Null();
    c.Num(r->m_nBWCheckCounter++);
    return c.Send(r, false);
}

bool SendPong(RtmpConnection* r, double txn)
{
    Cmd c(0x03, RTMP_PACKET_SIZE_MEDIUM);
    c.packet.m_nTimeStamp = 0x16 * r->m_nBWCheckCounter;
    c.Str(&av_pong);
    c.Num(txn);
    c.Null();
    return c.Send(r, false);
}

bool SendSecureTokenResponse(RtmpConnection* r, const AVal* resp)
{
    Cmd c(0x03, RTMP_PACKET_SIZE_MEDIUM);
    c.Str(&av_secureTokenResponse);
    c.Num(0.0);
    c.Null();
    c.Str(resp);
    return c.Send(r, false);
}

void AVRemoveCall(RtmpConnection* r, int i, bool freeit)
{
    if (freeit)
        free(r->m_methodCalls[i].name.av_val);
    if (--r->m_numCalls > i)
        memmove(&r->m_methodCalls[i], &r->m_methodCalls[i + 1], (r->m_numCalls - i) * sizeof(RTMP_METHOD));
}

void RemoveCallByName(RtmpConnection* r, const AVal* name)
{
    for (int i = 0; i < r->m_numCalls; i++) {
        if (AVMATCH(&r->m_methodCalls[i].name, name)) {
            AVRemoveCall(r, i, true);
            break;
        }
    }
}

void DumpMetaData(AmfObject* obj, int depth)
{
    if (depth > kAmfMaxDepth)
        return;
    for (int n = 0; n < obj->o_num; n++) {
        AmfProperty* prop = &obj->o_props[n];
        char str[256] = "";
        switch (prop->p_type) {
        case AMF_OBJECT:
        case AMF_ECMA_ARRAY:
        case AMF_STRICT_ARRAY:
            if (prop->p_name.av_len)
                RTMP_Log(RTMP_LOGINFO, "%.*s:", prop->p_name.av_len, prop->p_name.av_val);
            DumpMetaData(&prop->p_vu.p_object, depth + 1);
            continue;
        case AMF_NUMBER:
            snprintf(str, sizeof(str), "%.2f", prop->p_vu.p_number);
            break;
        case AMF_BOOLEAN:
            snprintf(str, sizeof(str), "%s", prop->p_vu.p_number != 0. ? "TRUE" : "FALSE");
            break;
        case AMF_STRING:
            snprintf(str, sizeof(str), "%.*s", prop->p_vu.p_aval.av_len, prop->p_vu.p_aval.av_val);
            break;
        case AMF_DATE:
            snprintf(str, sizeof(str), "timestamp:%.2f", prop->p_vu.p_number);
            break;
        default:
            snprintf(str, sizeof(str), "INVALID TYPE 0x%02x", static_cast<unsigned char>(prop->p_type));
        }
        if (prop->p_name.av_len)
            RTMP_Log(RTMP_LOGINFO, "  %-22.*s%s", prop->p_name.av_len, prop->p_name.av_val, str);
    }
}

// Follows a "302" redirect from a rejected connect: the text must name an
// rtmp or rtmpt URL and carries no options.
bool FollowRedirect(RtmpConnection* r, const AVal* target)
{
    if (!r->m_followRedirect || r->m_redirects >= 1) {
        RTMP_Log(RTMP_LOGERROR, "%s, redirect not followed", __FUNCTION__);
        return false;
    }
    std::string url(target->av_val, target->av_len);
    if (url.find_first_of(" \t\r\n") != std::string::npos ||
        !(url.compare(0, 7, "rtmp://") == 0 || url.compare(0, 8, "rtmpt://") == 0)) {
        RTMP_Log(RTMP_LOGERROR, "%s, refused redirect target", __FUNCTION__);
        return false;
    }
    r->m_redirects++;
    CloseInternal(r, true);
    free(r->Link.redirect);
    r->Link.redirect = strdup(url.c_str());
    if (!r->Link.redirect)
        return false;
    // Keep only what the first URL chose for publishing.
    int write = r->Link.protocol & RTMP_FEATURE_WRITE;
    AVal tcUrl = {nullptr, 0};
    r->Link.tcUrl = tcUrl;
    r->Link.app = {nullptr, 0};
    if (!RTMP_SetupURL(r, r->Link.redirect, nullptr, nullptr))
        return false;
    r->Link.protocol |= write;
    return RTMP_Connect(r) && RTMP_ConnectStream(r);
}

} // namespace

bool RTMP_SendChunkSize(RtmpConnection* r)
{
    char b[4];
    AMF_EncodeInt32(b, b + 4, r->m_outChunkSize);
    return SendControl(r, RTMP_PACKET_TYPE_CHUNK_SIZE, RTMP_PACKET_SIZE_LARGE, b, 4);
}

bool SendConnectPacket(RtmpConnection* r)
{
    Cmd c(0x03, RTMP_PACKET_SIZE_LARGE);
    c.Str(&av_connect);
    c.Num(++r->m_numInvokes);
    if (c.enc && c.enc < c.pend)
        *c.enc++ = AMF_OBJECT;
    else
        c.enc = nullptr;
    auto named = [&](const AVal* n, const AVal* v) {
        if (c.enc)
            c.enc = AMF_EncodeNamedString(c.enc, c.pend, n, v);
    };
    auto namedNum = [&](const AVal* n, double d) {
        if (c.enc)
            c.enc = AMF_EncodeNamedNumber(c.enc, c.pend, n, d);
    };
    named(&av_app, &r->Link.app);
    if (r->Link.protocol & RTMP_FEATURE_WRITE)
        named(&av_type, &av_nonprivate);
    if (r->Link.flashVer.av_len)
        named(&av_flashVer, &r->Link.flashVer);
    if (r->Link.swfUrl.av_len)
        named(&av_swfUrl, &r->Link.swfUrl);
    if (r->Link.tcUrl.av_len)
        named(&av_tcUrl, &r->Link.tcUrl);
    if (!(r->Link.protocol & RTMP_FEATURE_WRITE)) {
        if (c.enc)
            c.enc = AMF_EncodeNamedBoolean(c.enc, c.pend, &av_fpad, 0);
        namedNum(&av_capabilities, 15.0);
        namedNum(&av_audioCodecs, r->m_fAudioCodecs);
        namedNum(&av_videoCodecs, r->m_fVideoCodecs);
        namedNum(&av_videoFunction, 1.0);
        if (r->Link.pageUrl.av_len)
            named(&av_pageUrl, &r->Link.pageUrl);
    }
    if (c.enc)
        c.enc = AMF_EncodeInt24(c.enc, c.pend, AMF_OBJECT_END);
    for (int i = 0; c.enc && i < r->Link.extras.o_num; i++)
        c.enc = AMFProp_Encode(&r->Link.extras.o_props[i], c.enc, c.pend);
    return c.Send(r, true);
}

bool SendFCSubscribe(RtmpConnection* r, const AVal* subscribepath)
{
    // The path is the playpath (or names one): masked like it.
    RTMP_Log(RTMP_LOGDEBUG, "FCSubscribe: %s", subscribepath->av_len ? "***" : "");
    Cmd c(0x03, RTMP_PACKET_SIZE_MEDIUM);
    c.Str(&av_FCSubscribe);
    c.Num(++r->m_numInvokes);
    c.Null();
    c.Str(subscribepath);
    return c.Send(r, true);
}

bool HandleInvoke(RtmpConnection* r, const char* body, unsigned int nBodySize)
{
    bool ret = false;
    if (nBodySize == 0 || body[0] != 0x02) {
        RTMP_Log(RTMP_LOGWARNING, "%s, Sanity failed. no string method in invoke packet", __FUNCTION__);
        return false;
    }
    AmfObject obj = {0, nullptr};
    if (AMF_Decode(&obj, body, static_cast<int>(nBodySize), 0) < 0) {
        RTMP_Log(RTMP_LOGERROR, "%s, error decoding invoke packet", __FUNCTION__);
        AMF_Reset(&obj);
        return false;
    }
    AMF_Dump(&obj);
    AVal method;
    AMFProp_GetString(AMF_GetProp(&obj, nullptr, 0), &method);
    if (AMF_GetProp(&obj, nullptr, 0)->p_type != AMF_STRING)
        method = {nullptr, 0};
    double txn = AMFProp_GetNumber(AMF_GetProp(&obj, nullptr, 1));
    if (AMF_GetProp(&obj, nullptr, 1)->p_type != AMF_NUMBER)
        txn = 0;
    RTMP_Log(RTMP_LOGDEBUG, "%s, server invoking <%.*s>", __FUNCTION__, method.av_len, method.av_val ? method.av_val : "");

    if (AVMATCH(&method, &av__result)) {
        AVal methodInvoked = {nullptr, 0};
        for (int i = 0; i < r->m_numCalls; i++) {
            if (r->m_methodCalls[i].num == AMF_NumberToInt(txn)) {
                methodInvoked = r->m_methodCalls[i].name;
                AVRemoveCall(r, i, false);
                break;
            }
        }
        if (!methodInvoked.av_val) {
            RTMP_Log(RTMP_LOGDEBUG, "%s, received result id %f without matching request", __FUNCTION__, txn);
            goto leave;
        }
        RTMP_Log(RTMP_LOGDEBUG, "%s, received result for method call <%.*s>", __FUNCTION__, methodInvoked.av_len,
                 methodInvoked.av_val ? methodInvoked.av_val : "");
        if (AVMATCH(&methodInvoked, &av_connect)) {
            if (r->Link.token.av_len) {
                AmfProperty p;
                if (RTMP_FindFirstMatchingProperty(&obj, &av_secureToken, &p) && p.p_type == AMF_STRING) {
                    char resp[1024];
                    int n = RTMP_DecodeSecureToken(&p.p_vu.p_aval, &r->Link.token, resp, sizeof(resp));
                    AVal av = {resp, n};
                    SendSecureTokenResponse(r, &av);
                }
            }
            if (r->Link.protocol & RTMP_FEATURE_WRITE) {
                SendSimple(r, &av_releaseStream, true, false);
                SendSimple(r, &av_FCPublish, true, false);
            } else {
                SendServerBW(r);
                SendCtrl(r, 3, 0, 300);
            }
            SendCreateStream(r);
            if (!(r->Link.protocol & RTMP_FEATURE_WRITE)) {
                if (r->Link.subscribepath.av_len)
                    SendFCSubscribe(r, &r->Link.subscribepath);
                else if (r->Link.lFlags & RTMP_LF_LIVE)
                    SendFCSubscribe(r, &r->Link.playpath);
            }
        } else if (AVMATCH(&methodInvoked, &av_createStream)) {
            r->m_stream_id = AMF_NumberToInt(AMFProp_GetNumber(AMF_GetProp(&obj, nullptr, 3)));
            if (r->Link.protocol & RTMP_FEATURE_WRITE) {
                SendPublish(r);
            } else {
                if (r->Link.lFlags & RTMP_LF_PLST)
                    SendPlaylist(r);
                SendPlay(r);
                SendCtrl(r, 3, static_cast<unsigned>(r->m_stream_id), static_cast<unsigned>(r->m_nBufferMS));
            }
        } else if (AVMATCH(&methodInvoked, &av_play) || AVMATCH(&methodInvoked, &av_publish)) {
            r->m_bPlaying = true;
        }
        free(methodInvoked.av_val);
    } else if (AVMATCH(&method, &av__error)) {
        AVal methodInvoked = {nullptr, 0};
        for (int i = 0; i < r->m_numCalls; i++) {
            if (r->m_methodCalls[i].num == AMF_NumberToInt(txn)) {
                methodInvoked = r->m_methodCalls[i].name;
                AVRemoveCall(r, i, false);
                break;
            }
        }
        RTMP_Log(RTMP_LOGDEBUG, "%s, received error for method call <%.*s>", __FUNCTION__, methodInvoked.av_len,
                 methodInvoked.av_val ? methodInvoked.av_val : "");
        if (methodInvoked.av_val && AVMATCH(&methodInvoked, &av_connect)) {
            AmfObject info = {0, nullptr};
            AmfProperty* ip = AMF_GetProp(&obj, nullptr, 3);
            if (ip->p_type == AMF_OBJECT)
                info = ip->p_vu.p_object;
            AVal desc = {nullptr, 0};
            AVal code = {nullptr, 0};
            AmfProperty* dp = AMF_GetProp(&info, &av_description, -1);
            if (dp->p_type == AMF_STRING)
                desc = dp->p_vu.p_aval;
            RTMP_Log(RTMP_LOGERROR, "%s, error description: %.*s", __FUNCTION__, desc.av_len, desc.av_val ? desc.av_val : "");
            AmfProperty* cp = AMF_GetProp(&info, &av_code, -1);
            if (cp->p_type == AMF_STRING)
                code = cp->p_vu.p_aval;
            AmfProperty* ex = AMF_GetProp(&info, &av_ex, -1);
            if (AVMATCH(&code, &av_NetConnection_Connect_Rejected) && ex->p_type == AMF_OBJECT) {
                AmfProperty* ec = AMF_GetProp(&ex->p_vu.p_object, &av_code, -1);
                AmfProperty* rd = AMF_GetProp(&ex->p_vu.p_object, &av_redirect, -1);
                if (ec->p_type == AMF_NUMBER && ec->p_vu.p_number == 302 && rd->p_type == AMF_STRING &&
                    rd->p_vu.p_aval.av_len > 0) {
                    AVal target = rd->p_vu.p_aval;
                    free(methodInvoked.av_val);
                    methodInvoked.av_val = nullptr;
                    // The decoded object points into the message; copy before closing.
                    std::string copy(target.av_val, target.av_len);
                    AVal t = {copy.data(), static_cast<int>(copy.size())};
                    AMF_Reset(&obj);
                    if (!FollowRedirect(r, &t))
                        RTMP_Close(r);
                    return false;
                }
            }
        }
        free(methodInvoked.av_val);
    } else if (AVMATCH(&method, &av_onBWDone)) {
        if (!r->m_nBWCheckCounter)
            SendCheckBW(r);
    } else if (AVMATCH(&method, &av__onbwcheck)) {
        SendCheckBWResult(r, txn);
    } else if (AVMATCH(&method, &av__onbwdone)) {
        RemoveCallByName(r, &av__checkbw);
    } else if (AVMATCH(&method, &av_close)) {
        RTMP_Log(RTMP_LOGERROR, "rtmp server requested close");
        RTMP_Close(r);
    } else if (AVMATCH(&method, &av_onStatus)) {
        AmfObject info = {0, nullptr};
        AmfProperty* ip = AMF_GetProp(&obj, nullptr, 3);
        if (ip->p_type == AMF_OBJECT)
            info = ip->p_vu.p_object;
        AVal code = {nullptr, 0};
        AVal level = {nullptr, 0};
        AmfProperty* cp = AMF_GetProp(&info, &av_code, -1);
        if (cp->p_type == AMF_STRING)
            code = cp->p_vu.p_aval;
        AmfProperty* lp = AMF_GetProp(&info, &av_level, -1);
        if (lp->p_type == AMF_STRING)
            level = lp->p_vu.p_aval;
        (void)level;
        RTMP_Log(RTMP_LOGDEBUG, "%s, onStatus: %.*s", __FUNCTION__, code.av_len, code.av_val ? code.av_val : "");
        if (AVMATCH(&code, &av_NetStream_Failed) || AVMATCH(&code, &av_NetStream_Play_Failed) ||
            AVMATCH(&code, &av_NetStream_Play_StreamNotFound) || AVMATCH(&code, &av_NetConnection_Connect_InvalidApp)) {
            r->m_stream_id = -1;
            RTMP_Log(RTMP_LOGERROR, "Closing connection: %.*s", code.av_len, code.av_val ? code.av_val : "");
            RTMP_Close(r);
        } else if (AVMATCH(&code, &av_NetStream_Play_Start)) {
            r->m_bPlaying = true;
            RemoveCallByName(r, &av_play);
        } else if (AVMATCH(&code, &av_NetStream_Publish_Start)) {
            r->m_bPlaying = true;
            RemoveCallByName(r, &av_publish);
        } else if (AVMATCH(&code, &av_NetStream_Play_Complete) || AVMATCH(&code, &av_NetStream_Play_Stop) ||
                   AVMATCH(&code, &av_NetStream_Play_UnpublishNotify)) {
            r->m_streamEnded = true;
            RTMP_Close(r);
            ret = true;
        }
    } else if (AVMATCH(&method, &av_playlist_ready)) {
        RemoveCallByName(r, &av_set_playlist);
    } else if (AVMATCH(&method, &av_onFCUnsubscribe)) {
        r->m_streamEnded = true;
        RTMP_Close(r);
        ret = true;
    } else if (r->m_bPlaying && (AVMATCH(&method, &av_FCUnpublish) || AVMATCH(&method, &av_deleteStream))) {
        // A server that plays out its own publishing (ffmpeg's listener)
        // closes with these at the stream's end.
        r->m_streamEnded = true;
    } else if (AVMATCH(&method, &av_ping)) {
        SendPong(r, txn);
    }
leave:
    AMF_Reset(&obj);
    return ret;
}

bool HandleMetadata(RtmpConnection* r, char* body, unsigned int len)
{
    (void)r;
    AmfObject obj = {0, nullptr};
    if (AMF_Decode(&obj, body, static_cast<int>(len), 0) < 0) {
        RTMP_Log(RTMP_LOGERROR, "%s, error decoding meta data packet", __FUNCTION__);
        AMF_Reset(&obj);
        return false;
    }
    bool ret = false;
    AmfProperty* first = AMF_GetProp(&obj, nullptr, 0);
    if (first->p_type == AMF_STRING && AVMATCH(&first->p_vu.p_aval, &av_onMetaData)) {
        RTMP_Log(RTMP_LOGINFO, "Metadata:");
        for (int i = 1; i < obj.o_num; i++) {
            if (obj.o_props[i].p_type == AMF_OBJECT)
                DumpMetaData(&obj.o_props[i].p_vu.p_object, 0);
        }
        ret = true;
    }
    AMF_Reset(&obj);
    return ret;
}

int RTMP_ClientPacket(RtmpConnection* r, RTMPPacket* packet)
{
    int bHasMediaPacket = 0;
    const char* body = packet->m_body;
    uint32_t size = packet->m_nBodySize;
    if (!body)
        return 0;
    switch (packet->m_packetType) {
    case RTMP_PACKET_TYPE_CHUNK_SIZE:
        if (size >= 4) {
            int cs = static_cast<int>(AMF_DecodeInt32(body) & 0x7fffffff);
            if (cs < 1) {
                // A chunk size of 0 would stall every read: a malformed message.
                RTMP_Log(RTMP_LOGERROR, "%s, invalid chunk size %d", __FUNCTION__, cs);
                RTMP_Close(r);
                break;
            }
            r->m_inChunkSize = cs;
            RTMP_Log(RTMP_LOGDEBUG, "%s, received: chunk size change to %d", __FUNCTION__, r->m_inChunkSize);
        }
        break;
    case RTMP_PACKET_TYPE_BYTES_READ_REPORT:
        RTMP_Log(RTMP_LOGDEBUG, "%s, received: bytes read report", __FUNCTION__);
        break;
    case RTMP_PACKET_TYPE_CONTROL: {
        if (size < 2)
            break;
        short nType = static_cast<short>(AMF_DecodeInt16(body));
        RTMP_Log(RTMP_LOGDEBUG, "%s, received ctrl. type: %d, len: %d", __FUNCTION__, nType, static_cast<int>(size));
        if (size >= 6) {
            unsigned int tmp = AMF_DecodeInt32(body + 2);
            switch (nType) {
            case 0:
                RTMP_Log(RTMP_LOGDEBUG, "%s, Stream Begin %d", __FUNCTION__, tmp);
                break;
            case 1:
                RTMP_Log(RTMP_LOGDEBUG, "%s, Stream EOF %d", __FUNCTION__, tmp);
                if (r->m_bPlaying && static_cast<int>(tmp) == r->m_stream_id)
                    r->m_streamEnded = true;
                break;
            case 2:
                RTMP_Log(RTMP_LOGDEBUG, "%s, Stream Dry %d", __FUNCTION__, tmp);
                break;
            case 4:
                RTMP_Log(RTMP_LOGDEBUG, "%s, Stream IsRecorded %d", __FUNCTION__, tmp);
                break;
            case 6:
                RTMP_Log(RTMP_LOGDEBUG, "%s, Ping %d", __FUNCTION__, tmp);
                SendCtrl(r, 0x07, tmp, 0);
                break;
            case 31:
                RTMP_Log(RTMP_LOGDEBUG, "%s, Stream BufferEmpty %d", __FUNCTION__, tmp);
                break;
            case 32:
                RTMP_Log(RTMP_LOGDEBUG, "%s, Stream BufferReady %d", __FUNCTION__, tmp);
                break;
            default:
                RTMP_Log(RTMP_LOGDEBUG, "%s, Stream xx %d", __FUNCTION__, tmp);
            }
        }
        if (nType == 0x1A)
            RTMP_Log(RTMP_LOGERROR, "%s: Ignoring SWFVerification request, no CRYPTO support!", __FUNCTION__);
        break;
    }
    case RTMP_PACKET_TYPE_SERVER_BW:
        if (size >= 4) {
            r->m_nServerBW = static_cast<int>(AMF_DecodeInt32(body));
            RTMP_Log(RTMP_LOGDEBUG, "%s: server BW = %d", __FUNCTION__, r->m_nServerBW);
        }
        break;
    case RTMP_PACKET_TYPE_CLIENT_BW:
        if (size >= 4) {
            int bw = static_cast<int>(AMF_DecodeInt32(body));
            // A zero or negative window would ask for an acknowledgement per byte.
            if (bw > 0)
                r->m_nClientBW = bw;
            r->m_nClientBW2 = size > 4 ? static_cast<uint8_t>(body[4]) : static_cast<uint8_t>(0xff);
            RTMP_Log(RTMP_LOGDEBUG, "%s: client BW = %d %d", __FUNCTION__, r->m_nClientBW, r->m_nClientBW2);
        }
        break;
    case RTMP_PACKET_TYPE_AUDIO:
    case RTMP_PACKET_TYPE_VIDEO:
        bHasMediaPacket = 1;
        break;
    case RTMP_PACKET_TYPE_FLEX_STREAM_SEND:
        RTMP_Log(RTMP_LOGDEBUG, "%s, flex stream send, size %lu bytes, not supported, ignoring", __FUNCTION__,
                 static_cast<unsigned long>(size));
        break;
    case RTMP_PACKET_TYPE_FLEX_SHARED_OBJECT:
        RTMP_Log(RTMP_LOGDEBUG, "%s, flex shared object, size %lu bytes, not supported, ignoring", __FUNCTION__,
                 static_cast<unsigned long>(size));
        break;
    case RTMP_PACKET_TYPE_FLEX_MESSAGE:
        if (size > 1 && HandleInvoke(r, body + 1, size - 1))
            RTMP_Close(r);
        break;
    case RTMP_PACKET_TYPE_INFO:
        if (HandleMetadata(r, packet->m_body, size))
            bHasMediaPacket = 1;
        break;
    case RTMP_PACKET_TYPE_SHARED_OBJECT:
        RTMP_Log(RTMP_LOGDEBUG, "%s, shared object, not supported, ignoring", __FUNCTION__);
        break;
    case RTMP_PACKET_TYPE_INVOKE:
        if (HandleInvoke(r, body, size)) {
            bHasMediaPacket = 2;
        }
        break;
    case RTMP_PACKET_TYPE_FLASH_VIDEO: {
        uint32_t pos = 0;
        while (pos + 11 < size) {
            uint32_t dataSize = AMF_DecodeInt24(body + pos + 1);
            if (pos + 11 + dataSize + 4 > size) {
                RTMP_Log(RTMP_LOGWARNING, "Stream corrupt?!");
                break;
            }
            if (body[pos] == 0x12)
                HandleMetadata(r, packet->m_body + pos + 11, dataSize);
            pos += 11 + dataSize + 4;
        }
        bHasMediaPacket = 1;
        break;
    }
    default:
        RTMP_Log(RTMP_LOGDEBUG, "%s, unknown packet type received: 0x%02x", __FUNCTION__, packet->m_packetType);
    }
    return bHasMediaPacket;
}

bool RTMP_ConnectStream(RtmpConnection* r, int seekTime)
{
    if (seekTime > 0)
        r->Link.seekTime = seekTime;
    r->m_mediaChannel = 0;
    r->m_streamEnded = false;
    RTMPPacket packet = {};
    while (!r->m_bPlaying && RTMP_IsConnected(r) && RTMP_ReadPacket(r, &packet)) {
        if (!RTMPPacket_IsReady(&packet) || !packet.m_body)
            continue;
        if (packet.m_packetType == RTMP_PACKET_TYPE_AUDIO || packet.m_packetType == RTMP_PACKET_TYPE_VIDEO ||
            packet.m_packetType == RTMP_PACKET_TYPE_INFO) {
            RTMP_Log(RTMP_LOGWARNING, "Received FLV packet before play()! Ignoring.");
            RTMPPacket_Free(&packet);
            continue;
        }
        RTMP_ClientPacket(r, &packet);
        RTMPPacket_Free(&packet);
    }
    return r->m_bPlaying;
}

void RTMP_Stop(RtmpConnection* r)
{
    if (!RTMP_IsConnected(r))
        return;
    if (r->m_stream_id > 0) {
        int id = r->m_stream_id;
        r->m_stream_id = 0;
        if (r->Link.protocol & RTMP_FEATURE_WRITE)
            SendSimple(r, &av_FCUnpublish, true, false);
        SendDeleteStream(r, id);
    }
    RTMP_TunnelClose(r);
    // Shut down at once so a blocked reader returns; the descriptor is
    // closed on the owning thread (CloseInternal), never under the reader.
    RTMP_ShutdownSocket(r);
}

void RTMP_XxteaDecrypt(uint32_t* v, int n, const uint32_t key[4])
{
    const uint32_t delta = 0x9e3779b9;
    uint32_t rounds = 6 + 52 / n;
    uint32_t sum = rounds * delta;
    uint32_t y = v[0];
    uint32_t z;
    do {
        uint32_t e = (sum >> 2) & 3;
        int p;
        for (p = n - 1; p > 0; p--) {
            z = v[p - 1];
            y = v[p] -= (((z >> 5) ^ (y << 2)) + ((y >> 3) ^ (z << 4))) ^ ((sum ^ y) + (key[(p & 3) ^ e] ^ z));
        }
        z = v[n - 1];
        y = v[0] -= (((z >> 5) ^ (y << 2)) + ((y >> 3) ^ (z << 4))) ^ ((sum ^ y) + (key[(p & 3) ^ e] ^ z));
        sum -= delta;
    } while (--rounds);
}

int RTMP_DecodeSecureToken(const AVal* hex, const AVal* token, char* out, int outLen)
{
    int words = (hex->av_len + 7) / 8;
    if (words < 2 || outLen <= 0)
        return 0;
    // Hex digits to bytes, packed into little-endian words.
    std::vector<uint32_t> v(words, 0);
    for (int i = 0; i < hex->av_len / 2; i++) {
        auto hv = [](char c) { return RTMP_HexValue(c) < 0 ? 0 : RTMP_HexValue(c); };
        uint32_t b = static_cast<uint32_t>(hv(hex->av_val[2 * i]) * 16 + hv(hex->av_val[2 * i + 1]));
        v[i / 4] |= b << (8 * (i % 4));
    }
    uint32_t key[4] = {0, 0, 0, 0};
    for (int i = 0; i < 16 && i < token->av_len; i++)
        key[i / 4] |= static_cast<uint32_t>(static_cast<uint8_t>(token->av_val[i])) << (8 * (i % 4));
    RTMP_XxteaDecrypt(v.data(), words, key);
    int n = hex->av_len / 2;
    if (n > outLen)
        n = outLen;
    for (int i = 0; i < n; i++)
        out[i] = static_cast<char>((v[i / 4] >> (8 * (i % 4))) & 0xff);
    return n;
}

} // namespace ruvedor
