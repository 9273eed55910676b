// RTMP client costs: reading chunked messages from a socket beside a plain
// memcpy of the same bytes, sending a 2 Mbit/s clip's messages (25 fps video,
// 48 kHz AAC) into a socket drained by a thread, and AMF coding of the
// stream metadata. Figures are per byte of media (bytes_per_second).
#include <benchmark/benchmark.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "modules/media_file/rtmp/rtmp.h"

using namespace ruvedor;

namespace {

// Installed as the RTMP log callback; it drops each message, so no log output lands in the timed
// loops.
void Quiet(int, const char*, va_list) {}

// Messages of 10000 bytes on chunk stream 6 as a server with 4096-byte chunks sends them.
std::string ChunkedStream(size_t messages)
{
    // The explicit lengths here and at the message header are needed because the literals contain
    // zero bytes, at which the plain const char* constructor would stop.
    std::string out("\x02\x00\x00\x00\x00\x00\x04\x01\x00\x00\x00\x00\x00\x00\x10\x00", 16);
    std::string body(10000, 'v');
    for (size_t i = 0; i < messages; i++) {
        // Bytes 00 27 10 are the 10000 of body, so the header and the body size have to change
        // together.
        out += std::string("\x06\x00\x00\x28\x00\x27\x10\x09\x01\x00\x00\x00", 12);
        for (size_t off = 0; off < body.size(); off += 4096) {
            // A continuation byte goes before each piece but the first, which follows the full
            // header. The 10000 bytes go out as 4096 + 4096 + 1808, so a message takes 12 + 10000
            // + 2 = 10014 bytes on the wire.
            if (off)
                out += '\xc6';
            out += body.substr(off, 4096);
        }
    }
    return out;
}

// A connected local socket pair per iteration: sv[0] is handed to the RTMP connection, sv[1] is
// the peer that a helper thread feeds or drains. The thread uses it by reference, so it must be
// joined before the Pair goes out of scope.
struct Pair {
    int sv[2];
    Pair() { socketpair(AF_UNIX, SOCK_STREAM, 0, sv); }
    ~Pair() { close(sv[1]); }   // sv[0] belongs to the connection
};

void BM_ChunkReading(benchmark::State& state)
{
    // Each iteration reads the same wire bytes through a fresh connection, so it starts again from
    // the connection's initial chunk size.
    RTMP_LogSetCallback(Quiet);
    const std::string wire = ChunkedStream(100);
    uint64_t media = 0;
    for (auto _ : state) {
        Pair p;
        RtmpConnection* r = RTMP_Alloc();
        RTMP_Init(r);
        r->m_sb.sb_socket = p.sv[0];
        // The roughly 1 MB of wire data may not fit the socket's buffer, so it is sent from a
        // second thread while this one reads. The shutdown afterwards gives the reader end of
        // stream, which ends the RTMP_ReadPacket loop.
        std::thread writer([&] {
            send(p.sv[1], wire.data(), wire.size(), MSG_NOSIGNAL);
            shutdown(p.sv[1], SHUT_WR);
        });
        RTMPPacket packet = {};
        while (RTMP_ReadPacket(r, &packet)) {
            if (packet.m_body) {
                // The chunk size message comes first on the wire and must take effect before the
                // next read; otherwise the 10000-byte bodies would be split at the wrong places.
                if (packet.m_packetType == RTMP_PACKET_TYPE_CHUNK_SIZE)
                    RTMP_ClientPacket(r, &packet);
                media += packet.m_nBodySize;
                RTMPPacket_Free(&packet);
            }
        }
        writer.join();
        RTMP_Free(r);
    }
    // Counts message bodies without chunk headers: 100 * 10000 plus the 4-byte chunk size message
    // makes 1000004 bytes per iteration.
    state.SetBytesProcessed(static_cast<int64_t>(media));
}
BENCHMARK(BM_ChunkReading)->Unit(benchmark::kMillisecond);

void BM_MemcpyReference(benchmark::State& state)
{
    // Copies the whole wire string, chunk headers included: 16 + 100 * 10014 = 1001416 bytes.
    const std::string wire = ChunkedStream(100);
    std::vector<char> dst(wire.size());
    for (auto _ : state) {
        memcpy(dst.data(), wire.data(), wire.size());
        // Keeps the compiler from dropping a copy whose result is not read.
        benchmark::DoNotOptimize(dst.data());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * wire.size()));
}
BENCHMARK(BM_MemcpyReference);

void BM_PublishMessages(benchmark::State& state)
{
    // One second of a 2 Mbit/s stream: 25 video messages of 9600 bytes and
    // 47 AAC messages of 400 bytes, interleaved as the stream sends them.
    RTMP_LogSetCallback(Quiet);
    uint64_t media = 0;
    // librtmp's convention is that the caller leaves RTMP_MAX_HEADER_SIZE bytes free in front of
    // the body for the chunk header, hence the longer buffers and the offset in m_body.
    std::vector<char> video(9600 + RTMP_MAX_HEADER_SIZE, 'v');
    std::vector<char> audio(400 + RTMP_MAX_HEADER_SIZE, 'a');
    for (auto _ : state) {
        Pair p;
        // Empties the peer end so that the sender does not block on a full socket buffer; recv
        // returns 0 once the sending side is shut down, and the thread ends.
        std::thread drain([&] {
            char buf[65536];
            while (recv(p.sv[1], buf, sizeof(buf), 0) > 0) {
            }
        });
        RtmpConnection* r = RTMP_Alloc();
        RTMP_Init(r);
        r->m_sb.sb_socket = p.sv[0];
        // Ten passes per iteration, with timestamps moving on by 1000 ms in each.
        for (int s = 0; s < 10; s++) {
            for (int i = 0; i < 47; i++) {
                RTMPPacket a = {};
                a.m_nChannel = 5;
                a.m_headerType = RTMP_PACKET_SIZE_MEDIUM;
                a.m_packetType = RTMP_PACKET_TYPE_AUDIO;
                // Audio steps by 21 ms: the last message of a pass is at 46 * 21 = 966 ms, so time
                // still rises into the next pass.
                a.m_nTimeStamp = static_cast<uint32_t>(s * 1000 + i * 21);
                a.m_body = audio.data() + RTMP_MAX_HEADER_SIZE;
                a.m_nBodySize = 400;
                RTMP_SendPacket(r, &a, 0);
                media += 400;
                // Video follows an even-numbered audio message: after i = 2 (audio at 42 ms) goes
                // the picture with time 40 ms.
                if (i % 2 == 0 && i / 2 < 25) {
                    RTMPPacket v = {};
                    v.m_nChannel = 4;
                    v.m_packetType = RTMP_PACKET_TYPE_VIDEO;
                    v.m_nTimeStamp = static_cast<uint32_t>(s * 1000 + i / 2 * 40);
                    v.m_body = video.data() + RTMP_MAX_HEADER_SIZE;
                    v.m_nBodySize = 9600;
                    RTMP_SendPacket(r, &v, 0);
                    media += 9600;
                }
            }
        }
        // Must come before the join: without the end of stream the drain thread would wait in recv
        // for good.
        shutdown(p.sv[0], SHUT_WR);
        drain.join();
        RTMP_Free(r);
    }
    state.SetBytesProcessed(static_cast<int64_t>(media));
}
BENCHMARK(BM_PublishMessages)->Unit(benchmark::kMillisecond);

void BM_AmfMetadata(benchmark::State& state)
{
    static const AVal kSet = AVC("@setDataFrame"), kMeta = AVC("onMetaData"), kWidth = AVC("width"),
                      kCodec = AVC("videocodecid"), kAvc1 = AVC("avc1"), kEncoder = AVC("encoder"),
                      kName = AVC("Brenvolt V1");
    char buf[2048];
    uint64_t bytes = 0;
    for (auto _ : state) {
        // Each encoder returns the position behind what it wrote and the next one continues there,
        // so the message must fit the 2048 bytes of buf.
        char* p = AMF_EncodeString(buf, buf + sizeof(buf), &kSet);
        p = AMF_EncodeString(p, buf + sizeof(buf), &kMeta);
        *p++ = AMF_OBJECT;
        // The same property name ten times with the values 1280 to 1289; this is coding work, not
        // a realistic object.
        for (int i = 0; i < 10; i++)
            p = AMF_EncodeNamedNumber(p, buf + sizeof(buf), &kWidth, 1280 + i);
        p = AMF_EncodeNamedString(p, buf + sizeof(buf), &kCodec, &kAvc1);
        p = AMF_EncodeNamedString(p, buf + sizeof(buf), &kEncoder, &kName);
        // Written as three bytes, 00 00 09: an empty property name followed by the end marker,
        // which is how AMF0 closes an object.
        p = AMF_EncodeInt24(p, buf + sizeof(buf), AMF_OBJECT_END);
        AmfObject obj = {0, nullptr};
        // The last argument 0 says that the top-level values have no names in front of them, as
        // the two strings and the object were written.
        int used = AMF_Decode(&obj, buf, static_cast<int>(p - buf), 0);
        benchmark::DoNotOptimize(used);
        // Releases what the decoder stored in obj, which would otherwise pile up with each
        // iteration.
        AMF_Reset(&obj);
        bytes += static_cast<uint64_t>(p - buf);
    }
    state.SetBytesProcessed(static_cast<int64_t>(bytes));
}
BENCHMARK(BM_AmfMetadata);

} // namespace
