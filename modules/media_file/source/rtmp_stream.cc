/*
 * Opens an RTMP connection from a URL and turns H.264 units and AAC ADTS frames into RTMP
 * messages, with an optional FLV copy on disk. Connect reads the URL options through SetOpt;
 * BeginPublishingInternal then allocates the send buffers and sends the metadata, so it comes
 * before the media sends. SendAVCPacket and SendAACPacket wrap their input in FLV bodies and meet
 * in SendPacket, which holds the lock while it writes file and socket. When the network fails the
 * connection is dropped, and publishing goes on as long as the local file is open.
 */
#include "modules/media_file/source/rtmp_stream.h"
#include "modules/media_file/source/byte_fields.h"

#include <climits>
#include <csignal>
#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <atomic>
#include <mutex>
#include <sys/stat.h>
#include <unistd.h>

#include "system_wrappers/interface/critical_section_wrapper.h"
#include "system_wrappers/interface/trace.h"

namespace ruvedor {

namespace {

std::atomic<bool> g_followRedirects{true};
// Guards g_folder alone; LocalCopyFolder returns a copy made under it, so no reference outlives
// the lock.
std::mutex g_folderLock;
std::string g_folder;   // empty: the default

// Builds the path only and creates nothing. With HOME=/home/me and no absolute XDG_DATA_HOME the
// result is /home/me/.local/share/wexo; without a HOME it lies under /tmp.
std::string DefaultFolder()
{
    const char* xdg = getenv("XDG_DATA_HOME");
    if (xdg && *xdg == '/')
        return std::string(xdg) + "/wexo";
    const char* home = getenv("HOME");
    return std::string(home && *home ? home : "/tmp") + "/.local/share/wexo";
}

void rtmpLog(int level, const char* format, va_list vl)
{
    if (level > RTMP_LOGWARNING)
        return;
    char str[1024];
    vsnprintf(str, sizeof(str), format, vl);
    Trace::Add(kTraceError, kTraceRtmp, 0, "%s", str);
}


// Accepts the whole value or nothing: 30s and an empty value fail, and so does a number beyond
// int. Base 0 also reads prefixes, so 0x10 gives 16 and 010 gives 8.
bool ParseInt(const AVal* value, int* out)
{
    std::string v(value->av_val ? value->av_val : "", value->av_len);
    char* end = nullptr;
    long l = strtol(v.c_str(), &end, 0);
    if (v.empty() || *end != '\0' || l < INT_MIN || l > INT_MAX)
        return false;
    *out = static_cast<int>(l);
    return true;
}


const AVal av_setDataFrame = AVC("@setDataFrame");
const AVal av_onMetaData = AVC("onMetaData");

} // namespace

void RtmpStream::SetFollowRedirects(bool follow)
{
    g_followRedirects = follow;
}

void RtmpStream::SetLocalCopyFolder(const char* folder)
{
    std::lock_guard<std::mutex> lock(g_folderLock);
    g_folder = folder ? folder : "";
}

std::string RtmpStream::LocalCopyFolder()
{
    std::lock_guard<std::mutex> lock(g_folderLock);
    return g_folder.empty() ? DefaultFolder() : g_folder;
}

RtmpStream::RtmpStream()
    : m_lock(CriticalSectionWrapper::CreateCriticalSection("RtmpStream"))
{
    m_filepath[0] = '\0';
    m_url[0] = '\0';
    memset(m_adtsHeader, 0, sizeof(m_adtsHeader));
    RTMP_LogSetLevel(RTMP_LOGERROR);
    RTMP_LogSetCallback(rtmpLog);
}

RtmpStream::~RtmpStream()
{
    // Close takes m_lock, so it has to run before the lock is deleted.
    Close();
    FreeQueues();
    free(m_aacBuf);
    free(m_avcBuf);
    delete m_lock;
}

// Each queued packet owns its body, so the bodies are released before the deques are emptied;
// clear alone would leak them. With both flags down, ReadMedia queues nothing until
// BeginPlayingInternal raises them again.
void RtmpStream::FreeQueues()
{
    for (RTMPPacket& p : audioPackets)
        RTMPPacket_Free(&p);
    for (RTMPPacket& p : videoPackets)
        RTMPPacket_Free(&p);
    audioPackets.clear();
    videoPackets.clear();
    m_hasAudioQueue = false;
    m_hasVideoQueue = false;
}

bool RtmpStream::CustomOpt(void* stream, const AVal* name, const AVal* value)
{
    return static_cast<RtmpStream*>(stream)->SetOpt(name, value);
}

// Returns false for an unknown name or a bad value. A bad number leaves the stored one as it was,
// while a bad filepath clears m_filepath.
bool RtmpStream::SetOpt(const AVal* name, const AVal* value)
{
    auto is = [name](const char* s) {
        return static_cast<int>(strlen(s)) == name->av_len && !memcmp(s, name->av_val, name->av_len);
    };
    if (is("delay")) {
        int v;
        if (!ParseInt(value, &v))
            return false;
        m_delay = v;
        return true;
    }
    if (is("waitfor")) {
        int v;
        if (!ParseInt(value, &v))
            return false;
        m_waitfor = v;
        return true;
    }
    if (is("filepath")) {
        // Decodes %XX while copying: %41 becomes 4 * 16 + 1 = 65, the letter A. OpenLocalCopy
        // checks the decoded text, so an encoded slash or dot is judged there like a plain one.
        int o = 0;
        for (int i = 0; i < value->av_len; i++) {
            char c = value->av_val[i];
            if (c == '%') {
                if (i + 2 >= value->av_len || RTMP_HexValue(value->av_val[i + 1]) < 0 || RTMP_HexValue(value->av_val[i + 2]) < 0 ||
                    o >= static_cast<int>(sizeof(m_filepath)) - 1) {
                    RTMP_Log(RTMP_LOGERROR, "invalid filepath %.*s", value->av_len, value->av_val);
                    m_filepath[0] = '\0';
                    return false;
                }
                c = static_cast<char>(RTMP_HexValue(value->av_val[i + 1]) * 16 + RTMP_HexValue(value->av_val[i + 2]));
                i += 2;
            }
            // One byte is kept for the terminator, and %00 is refused because it would cut the
            // name short.
            if (o >= static_cast<int>(sizeof(m_filepath)) - 1 || c == '\0') {
                RTMP_Log(RTMP_LOGERROR, "invalid filepath %.*s", value->av_len, value->av_val);
                m_filepath[0] = '\0';
                return false;
            }
            m_filepath[o++] = c;
        }
        m_filepath[o] = '\0';
        return true;
    }
    return false;
}

// Resolves the folder and the parent directory of the wanted file, compares the two real paths,
// then opens the last name under the resolved parent. The folder must already exist, since
// realpath fails otherwise.
bool RtmpStream::OpenLocalCopy()
{
    // Only a file inside the local-copy folder: a relative name is taken
    // inside it, an absolute one must lie under it; no "..", no links.
    std::string folder = LocalCopyFolder();
    std::string path = m_filepath;
    if (path[0] != '/')
        path = folder + "/" + path;
    char realFolder[PATH_MAX];
    if (!realpath(folder.c_str(), realFolder)) {
        RTMP_Log(RTMP_LOGERROR, "local copy folder %s is missing", folder.c_str());
        return false;
    }
    bool bad = path.find("/../") != std::string::npos || path.find("/./") != std::string::npos ||
               path.size() < 3 || path.compare(path.size() - 3, 3, "/..") == 0;
    // Only the parent is resolved, as the file itself may not exist yet.
    std::string dir = path.substr(0, path.rfind('/'));
    char realDir[PATH_MAX];
    if (bad || !realpath(dir.empty() ? "/" : dir.c_str(), realDir)) {
        RTMP_Log(RTMP_LOGERROR, "invalid filepath %s", m_filepath);
        return false;
    }
    std::string rd = realDir, rf = realFolder;
    // The slash test after the prefix keeps siblings out: with the folder /data/wexo, the
    // directory /data/wexo2 shares ten characters but has a 2 where the slash is needed.
    if (!(rd == rf || (rd.size() > rf.size() && rd.compare(0, rf.size(), rf) == 0 && rd[rf.size()] == '/'))) {
        RTMP_Log(RTMP_LOGERROR, "filepath %s is outside the local copy folder", m_filepath);
        return false;
    }
    std::string finalPath = rd + path.substr(path.rfind('/'));
    // O_NOFOLLOW makes the open fail when the last name is itself a symbolic link, which resolving
    // the parent cannot reveal. An existing file is emptied.
    int fd = open(finalPath.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd < 0) {
        RTMP_Log(RTMP_LOGERROR, "cannot open local copy %s", m_filepath);
        return false;
    }
    m_file = fdopen(fd, "wb+");
    if (!m_file) {
        close(fd);
        return false;
    }
    return true;
}

const char* RtmpStream::MaskedUrl(const char* url, char* out, size_t size)
{
    if (out == nullptr || size == 0)
        return "";
    out[0] = '\0';
    if (url == nullptr)
        return out;
    std::string text(url);
    std::string kept;
    const size_t scheme = text.find("://");
    size_t pos = scheme == std::string::npos ? 0 : scheme + 3;
    kept = text.substr(0, pos);
    const size_t hostEnd = text.find_first_of("/ ?", pos);
    std::string host = text.substr(pos, hostEnd == std::string::npos ? std::string::npos : hostEnd - pos);
    const size_t at = host.rfind('@');
    if (at != std::string::npos)
        host = "***@" + host.substr(at + 1);
    kept += host;
    bool masked = false;
    if (hostEnd != std::string::npos && text[hostEnd] == '/') {
        const size_t appEnd = text.find_first_of("/ ?", hostEnd + 1);
        kept += text.substr(hostEnd, appEnd == std::string::npos ? std::string::npos : appEnd - hostEnd);
        masked = appEnd != std::string::npos;
        if (masked && text[appEnd] == '/')
            kept += '/';
    } else {
        masked = hostEnd != std::string::npos;
    }
    if (masked)
        kept += "***";
    snprintf(out, size, "%s", kept.c_str());
    return out;
}

// A null or overlong URL is refused before Close, so the present connection survives it; after
// that point the old connection and local copy are gone whatever the outcome.
bool RtmpStream::Connect(const char* url, bool publish)
{
    if (!url)
        return false;
    while (*url == ' ' || *url == '\t' || *url == '\r' || *url == '\n')
        url++;
    size_t len = strlen(url);
    while (len > 0 && (url[len - 1] == ' ' || url[len - 1] == '\t' || url[len - 1] == '\r' || url[len - 1] == '\n'))
        len--;
    if (len >= sizeof(m_url)) {
        RTMP_Log(RTMP_LOGERROR, "URL overflow %d", static_cast<int>(sizeof(m_url)));
        return false;
    }
    Close();
    memcpy(m_url, url, len);
    m_url[len] = '\0';
    if (!strchr(m_url, ' ')) {
        char* q = strchr(m_url, '?');
        if (q) {
            *q = ' ';
            for (char* p = q; *p; p++) {
                if (*p == '&')
                    *p = ' ';
            }
        }
    }
    // SIGPIPE is left to the host: every send asks for MSG_NOSIGNAL.
    m_rtmp = RTMP_Alloc();
    if (!m_rtmp)
        return false;
    RTMP_Init(m_rtmp);
    m_rtmp->m_followRedirect = g_followRedirects.load();
    // The defaults must be restored before RTMP_SetupURL, which reaches SetOpt through CustomOpt.
    // Later they would wipe what the URL asked for; without them the last URL's options would
    // carry over.
    m_waitfor = 30;
    m_delay = 0;
    m_filepath[0] = '\0';
    m_networkLost = false;
    if (!RTMP_SetupURL(m_rtmp, m_url, CustomOpt, this)) {
        RTMP_Free(m_rtmp);
        m_rtmp = nullptr;
        return false;
    }
    if (m_rtmp->Link.sockshost.av_len) {
        std::string socks(m_rtmp->Link.sockshost.av_val, m_rtmp->Link.sockshost.av_len);
        // For host:9050 the name is cut by shortening av_len to 4, with no write to the string
        // itself. Without a colon the port stays 1080.
        size_t colon = socks.find(':');
        int port = 1080;
        if (colon != std::string::npos) {
            port = atoi(socks.c_str() + colon + 1);
            m_rtmp->Link.sockshost.av_len = static_cast<int>(colon);
        }
        m_rtmp->Link.socksport = static_cast<unsigned short>(port);
        RTMP_Log(RTMP_LOGINFO, "RTMP Connecting via SOCKS proxy: %.*s:%d", m_rtmp->Link.sockshost.av_len,
                 m_rtmp->Link.sockshost.av_val, port);
    }
    if (publish)
        RTMP_EnableWrite(m_rtmp);
    if (!RTMP_Connect(m_rtmp)) {
        RTMP_Free(m_rtmp);
        m_rtmp = nullptr;
        return false;
    }
    if (!RTMP_ConnectStream(m_rtmp)) {
        RTMP_Close(m_rtmp);
        RTMP_Free(m_rtmp);
        m_rtmp = nullptr;
        return false;
    }
    // Opened only once the stream is up, so a failed connect does not empty an existing file.
    if (m_filepath[0]) {
        if (!OpenLocalCopy()) {
            RTMP_Close(m_rtmp);
            RTMP_Free(m_rtmp);
            m_rtmp = nullptr;
            return false;
        }
        static const uint8_t kHeader[13] = {'F', 'L', 'V', 0x01, 0x05, 0, 0, 0, 0x09, 0, 0, 0, 0};
        RTMP_Log(RTMP_LOGINFO, "RTMP Save local file %s", m_filepath);
        if (fwrite(kHeader, 1, sizeof(kHeader), m_file) != sizeof(kHeader))
            return false;
    }
    return true;
}

// Appends one FLV tag: an 11-byte header, the data, and a trailer holding the size of both, so 5
// data bytes give a trailer of 16. m_file must be open. Later parts are still written after a
// failed one, and the result is true only if all succeeded.
bool RtmpStream::WriteTag(unsigned type, const uint8_t* data, uint32_t length, uint32_t timestamp)
{
    uint8_t h[11];
    h[0] = static_cast<uint8_t>(type);
    PutBE(h + 1, length, 3);
    // The low 24 bits come first and the top 8 follow in h[7]: 0x01020304 is stored as 02 03 04
    // 01.
    PutBE(h + 4, timestamp & 0xffffff, 3);
    h[7] = static_cast<uint8_t>(timestamp >> 24);
    h[8] = h[9] = h[10] = 0;
    uint8_t tail[4];
    PutBE(tail, length + 11, 4);
    bool ok = fwrite(h, 1, 11, m_file) == 11;
    ok = (length == 0 || fwrite(data, 1, length, m_file) == length) && ok;
    ok = fwrite(tail, 1, 4, m_file) == 4 && ok;
    return ok;
}

// Called with m_lock held, from the sending methods. m_rtmp becomes null, which later sends take
// as file-only mode; m_networkLost keeps the trace to a single line.
void RtmpStream::DropConnection()
{
    if (!m_rtmp)
        return;
    if (m_file && !m_networkLost)
        Trace::Add(kTraceError, kTraceRtmp, 0, "RTMP connection lost; the local copy goes on");
    m_networkLost = true;
    RTMP_Close(m_rtmp);
    RTMP_Free(m_rtmp);
    m_rtmp = nullptr;
}

bool RtmpStream::BeginPublishingInternal(int width, int height, float framerate, unsigned videodatarate,
                                         int audiosamplerate, int audiosamplesize, int audiochannels,
                                         unsigned audiodatarate)
{
    CriticalSectionScoped lock(m_lock);
    m_videoTs = 0;
    m_audioTs = 0;
    if (!m_aacBuf) {
        m_aacBuf = static_cast<uint8_t*>(malloc(1024));
        m_aacBufSize = m_aacBuf ? 1024 : 0;
    }
    if (!m_avcBuf) {
        m_avcBuf = static_cast<uint8_t*>(malloc(102400));
        m_avcBufSize = m_avcBuf ? 102400 : 0;
    }
    if (!m_aacBuf || !m_avcBuf)
        return false;
    m_avcLen = 0;
    char body[2048 + RTMP_MAX_HEADER_SIZE];
    // The body starts after RTMP_MAX_HEADER_SIZE bytes of headroom because RTMP_SendPacket, as in
    // librtmp, writes the message header in front of m_body.
    char* start = body + RTMP_MAX_HEADER_SIZE;
    char* end = body + sizeof(body);
    char* p = start;
    static const AVal kDuration = AVC("duration"), kFilesize = AVC("filesize"), kWidth = AVC("width"),
                      kHeight = AVC("height"), kVideoCodecId = AVC("videocodecid"), kAvc1 = AVC("avc1"),
                      kVideoRate = AVC("videodatarate"), kFramerate = AVC("framerate"),
                      kAudioCodecId = AVC("audiocodecid"), kMp4a = AVC("mp4a"), kAudioRate = AVC("audiodatarate"),
                      kSampleRate = AVC("audiosamplerate"), kSampleSize = AVC("audiosamplesize"),
                      kChannels = AVC("audiochannels"), kStereo = AVC("stereo"), kEncoder = AVC("encoder"),
                      kBrenvolt = AVC("Brenvolt V1");
    // Each encoder returns the next write position, or null when the buffer is full. The null is
    // passed down the chain, so one test at the end covers every field.
    p = AMF_EncodeString(p, end, &av_setDataFrame);
    p = p ? AMF_EncodeString(p, end, &av_onMetaData) : nullptr;
    if (p)
        *p++ = AMF_OBJECT;
    p = p ? AMF_EncodeNamedNumber(p, end, &kDuration, 0.0) : nullptr;
    p = p ? AMF_EncodeNamedNumber(p, end, &kFilesize, 0.0) : nullptr;
    if (width > 0 && height > 0) {
        p = p ? AMF_EncodeNamedNumber(p, end, &kWidth, width) : nullptr;
        p = p ? AMF_EncodeNamedNumber(p, end, &kHeight, height) : nullptr;
        p = p ? AMF_EncodeNamedString(p, end, &kVideoCodecId, &kAvc1) : nullptr;
        p = p ? AMF_EncodeNamedNumber(p, end, &kVideoRate, videodatarate) : nullptr;
        p = p ? AMF_EncodeNamedNumber(p, end, &kFramerate, static_cast<double>(framerate)) : nullptr;
    }
    if (audiosamplerate > 0 && audiochannels > 0 && audiodatarate != 0) {
        p = p ? AMF_EncodeNamedString(p, end, &kAudioCodecId, &kMp4a) : nullptr;
        p = p ? AMF_EncodeNamedNumber(p, end, &kAudioRate, audiodatarate) : nullptr;
        p = p ? AMF_EncodeNamedNumber(p, end, &kSampleRate, audiosamplerate) : nullptr;
        p = p ? AMF_EncodeNamedNumber(p, end, &kSampleSize, audiosamplesize) : nullptr;
        p = p ? AMF_EncodeNamedNumber(p, end, &kChannels, audiochannels) : nullptr;
        p = p ? AMF_EncodeNamedBoolean(p, end, &kStereo, 0) : nullptr;
    }
    p = p ? AMF_EncodeNamedString(p, end, &kEncoder, &kBrenvolt) : nullptr;
    p = p ? AMF_EncodeInt24(p, end, AMF_OBJECT_END) : nullptr;
    if (!p)
        return false;
    uint32_t len = static_cast<uint32_t>(p - start);
    // The file gets the metadata without the leading @setDataFrame string, which is a command to
    // the server. It takes 16 bytes: a type byte, a two-byte length and 13 characters.
    if (m_file && !WriteTag(18, reinterpret_cast<uint8_t*>(start) + 16, len - 16, 0))
        return false;
    if (m_rtmp) {
        RTMPPacket packet = {};
        packet.m_packetType = RTMP_PACKET_TYPE_INFO;
        packet.m_nChannel = 0x03;
        packet.m_headerType = RTMP_PACKET_SIZE_LARGE;
        packet.m_nInfoField2 = m_rtmp->m_stream_id;
        packet.m_body = start;
        packet.m_nBodySize = len;
        if (!RTMP_IsConnected(m_rtmp) || !RTMP_SendPacket(m_rtmp, &packet, 0))
            DropConnection();
    }
    return m_file != nullptr || m_rtmp != nullptr;
}

// Common exit for audio and video. The body is copied into a packet from RTMPPacket_Alloc, so the
// caller keeps its buffer. A lost connection still counts as success while the local copy is open;
// false means that neither target is left or the allocation failed.
bool RtmpStream::SendPacket(unsigned type, const uint8_t* body, uint32_t length, uint32_t timestamp)
{
    CriticalSectionScoped lock(m_lock);
    if (!m_rtmp && !m_file)
        return false;
    RTMPPacket packet = {};
    if (!RTMPPacket_Alloc(&packet, length)) {
        RTMP_Log(RTMP_LOGERROR, "packet malloc failed");
        return false;
    }
    memcpy(packet.m_body, body, length);
    packet.m_nBodySize = length;
    packet.m_packetType = static_cast<uint8_t>(type);
    // Audio frames use the medium header, which leaves out the stream id. Video and the four-byte
    // AAC sequence header get the large one, complete in itself.
    packet.m_headerType = (type == RTMP_PACKET_TYPE_AUDIO && length != 4) ? RTMP_PACKET_SIZE_MEDIUM
                                                                          : RTMP_PACKET_SIZE_LARGE;
    packet.m_nChannel = type == RTMP_PACKET_TYPE_AUDIO ? 0x05 : 0x04;
    packet.m_nTimeStamp = timestamp;
    packet.m_hasAbsTimestamp = 1;
    packet.m_nInfoField2 = m_rtmp ? m_rtmp->m_stream_id : 0;
    if (m_file)
        WriteTag(type, body, length, timestamp);
    if (m_rtmp) {
        if (!RTMP_IsConnected(m_rtmp) || !RTMP_SendPacket(m_rtmp, &packet, 0))
            DropConnection();
    }
    RTMPPacket_Free(&packet);
    if (m_videoTs + 200 < m_audioTs)
        RTMP_Log(RTMP_LOGDEBUG, "***** %s: audioTs:%d > videoTs:%d\n", "SendPacket", m_audioTs, m_videoTs);
    else if (m_audioTs + 500 < m_videoTs)
        RTMP_Log(RTMP_LOGDEBUG, "**** %s: audioTs:%d < videoTs:%d\n", "SendPacket", m_audioTs, m_videoTs);
    return m_rtmp != nullptr || m_file != nullptr;
}

// Takes one NAL unit without a start code. Parameter sets (types 7 and 8) are only stored and
// return true with nothing sent; other units are gathered until last is set.
bool RtmpStream::SendAVCPacket(const uint8_t* nal, uint32_t length, uint32_t timestamp, bool last)
{
    if (!nal || length == 0)
        return false;
    m_videoTs = timestamp;
    int type = nal[0] & 0x1f;
    if (type == 7) {
        if (length > MAX_SPS_SIZE) {
            RTMP_Log(RTMP_LOGERROR, "SPS > MAX_SPS_SIZE");
            return false;
        }
        memcpy(m_sps, nal, length);
        m_spsLen = length;
        return true;
    }
    if (type == 8) {
        if (length > MAX_PPS_SIZE) {
            RTMP_Log(RTMP_LOGERROR, "PPS > MAX_PPS_SIZE");
            return false;
        }
        memcpy(m_pps, nal, length);
        m_ppsLen = length;
        return true;
    }
    // A key frame is preceded by a sequence header when a new SPS and PPS are waiting. At least 4
    // SPS bytes are required because bytes 1 to 3 are copied into the header below.
    if (type == 5 && m_spsLen >= 4 && m_ppsLen > 0) {
        // The sequence header is built apart from m_avcBuf, so units already
        // pending there (an SEI) go out after it, with the key frame.
        if (m_spsLen + m_ppsLen + 16 > m_avcBufSize) {
            RTMP_Log(RTMP_LOGERROR, "pps_len+sps_len+16 > m_avcBufSize");
            m_spsLen = m_ppsLen = 0;
            return false;
        }
        // The fixed fields take 16 bytes, so the array holds the largest SPS and PPS together. An
        // SPS of 20 bytes and a PPS of 4 give a 40-byte body.
        uint8_t body[MAX_SPS_SIZE + MAX_PPS_SIZE + 16];
        uint32_t i = 0;
        body[i++] = 0x17;
        body[i++] = 0x00;
        body[i++] = 0x00;
        body[i++] = 0x00;
        body[i++] = 0x00;
        body[i++] = 0x01;
        body[i++] = m_sps[1];
        body[i++] = m_sps[2];
        body[i++] = m_sps[3];
        body[i++] = 0xff;
        body[i++] = 0xe1;
        body[i++] = static_cast<uint8_t>(m_spsLen >> 8);
        body[i++] = static_cast<uint8_t>(m_spsLen & 0xff);
        memcpy(body + i, m_sps, m_spsLen);
        i += m_spsLen;
        body[i++] = 0x01;
        body[i++] = static_cast<uint8_t>(m_ppsLen >> 8);
        body[i++] = static_cast<uint8_t>(m_ppsLen & 0xff);
        memcpy(body + i, m_pps, m_ppsLen);
        i += m_ppsLen;
        // Cleared so that the next key frame sends no header unless fresh parameter sets arrive.
        m_spsLen = m_ppsLen = 0;
        if (!SendPacket(RTMP_PACKET_TYPE_VIDEO, body, i, timestamp))
            return false;
    }
    return SendAVCDataPacket(nal, length, timestamp, type == 5, last);
}

// Builds one access unit in m_avcBuf as length-prefixed NAL units and sends it with the timestamp
// of its last unit. The buffer is filled outside m_lock, so video must come from one thread.
bool RtmpStream::SendAVCDataPacket(const uint8_t* nal, uint32_t length, uint32_t timestamp, bool key, bool last)
{
    // The first unit also pays for the 5-byte FLV video header. Units of 100 and 200 bytes need
    // 109 and then 313. The sum is 64-bit so that a huge length cannot wrap past the limit check.
    uint64_t needed = m_avcLen ? static_cast<uint64_t>(m_avcLen) + length + 4 : static_cast<uint64_t>(length) + 9;
    if (needed > kRtmpMaxBodySize) {
        RTMP_Log(RTMP_LOGERROR, "body malloc failed");
        return false;
    }
    if (needed > m_avcBufSize) {
        RTMP_Log(RTMP_LOGINFO, "RTMP: AVC Size %d -> %d", m_avcBufSize, static_cast<int>(needed));
        auto* grown = static_cast<uint8_t*>(malloc(needed));
        if (!grown) {
            RTMP_Log(RTMP_LOGERROR, "body malloc failed");
            return false;
        }
        if (m_avcLen)
            memcpy(grown, m_avcBuf, m_avcLen);
        free(m_avcBuf);
        m_avcBuf = grown;
        m_avcBufSize = static_cast<uint32_t>(needed);
    }
    if (m_avcLen == 0) {
        m_avcBuf[0] = key ? 0x17 : 0x27;
        m_avcBuf[1] = 0x01;
        m_avcBuf[2] = m_avcBuf[3] = m_avcBuf[4] = 0;
        m_avcLen = 5;
    } else if (key) {
        m_avcBuf[0] = 0x17;   // an IDR slice after a pending SEI still makes a key frame
    }
    PutBE(m_avcBuf + m_avcLen, length, 4);
    memcpy(m_avcBuf + m_avcLen + 4, nal, length);
    m_avcLen += length + 4;
    if (!last)
        return true;
    bool ok = SendPacket(RTMP_PACKET_TYPE_VIDEO, m_avcBuf, m_avcLen, timestamp);
    // Emptied even when the send failed, so the next access unit does not start behind this one.
    m_avcLen = 0;
    return ok;
}

// Expects a 7-byte ADTS header without a checksum. The frame counter puts a sequence header ahead
// of frames 0, 62, 124 and so on, which lets players that join late learn the format.
bool RtmpStream::SendAACPacket(const uint8_t* adts, uint32_t length, uint32_t timestamp)
{
    if (!adts || length < 7)
        return false;
    m_audioTs = timestamp;
    if (m_aacFrames % 62 == 0) {
        uint8_t body[4];
        body[0] = 0xaf;
        body[1] = 0x00;
        // Repacks ADTS fields as the AAC configuration, where the object type is the ADTS profile
        // plus one; adding 8 does that above the low three bits. For 48 kHz stereo AAC-LC, bytes
        // 0x4c 0x80 give (0x4c >> 3) + 8 = 0x11 and then 0x90.
        body[2] = static_cast<uint8_t>((adts[2] >> 3) + 8);
        uint8_t channels = static_cast<uint8_t>(((adts[2] & 1) << 2) | (adts[3] >> 6));
        body[3] = static_cast<uint8_t>((((adts[2] >> 2) & 1) << 7) | (channels << 3));
        if (!SendPacket(RTMP_PACKET_TYPE_AUDIO, body, 4, timestamp)) {
            m_aacFrames++;
            return false;
        }
    }
    bool ok = SendAACDataPacket(adts, length, timestamp);
    m_aacFrames++;
    return ok;
}

bool RtmpStream::SendAACDataPacket(const uint8_t* adts, uint32_t length, uint32_t timestamp)
{
    // Seven header bytes go and two FLV bytes come, so a 200-byte frame makes a 195-byte body.
    // SendAACPacket has refused lengths under 7, so this cannot wrap.
    uint32_t bodyLen = length - 5;
    if (bodyLen > m_aacBufSize) {
        RTMP_Log(RTMP_LOGINFO, "RTMP: AAC Size %d -> %d", m_aacBufSize, bodyLen);
        auto* grown = static_cast<uint8_t*>(malloc(bodyLen));
        if (!grown) {
            RTMP_Log(RTMP_LOGERROR, "body malloc failed");
            return false;
        }
        free(m_aacBuf);
        m_aacBuf = grown;
        m_aacBufSize = bodyLen;
    }
    if (!m_aacBuf) {
        RTMP_Log(RTMP_LOGERROR, "body malloc failed");
        return false;
    }
    m_aacBuf[0] = 0xaf;
    m_aacBuf[1] = 0x01;
    memcpy(m_aacBuf + 2, adts + 7, length - 7);
    return SendPacket(RTMP_PACKET_TYPE_AUDIO, m_aacBuf, bodyLen, timestamp);
}

void RtmpStream::Stop()
{
    RtmpConnection* r = m_rtmp;
    if (!r)
        return;
    if (m_lock->TryEnter()) {
        RTMP_Stop(r);
        m_lock->Leave();
    } else {
        // A send blocks in the network: only shut the socket down.
        RTMP_ShutdownSocket(r);
    }
}

// Waits for a running send to release the lock. The result tells whether a connection was still
// held, so it is false after DropConnection even if a local copy was open. Send buffers and queues
// are kept.
bool RtmpStream::Close()
{
    CriticalSectionScoped lock(m_lock);
    bool had = m_rtmp != nullptr;
    if (m_rtmp) {
        RTMP_Close(m_rtmp);
        RTMP_Free(m_rtmp);
        m_rtmp = nullptr;
    }
    if (m_file) {
        fclose(m_file);
        m_file = nullptr;
    }
    return had;
}

} // namespace ruvedor
