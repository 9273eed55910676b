/*
 * Implements two codec tables over a session layer that is installed from outside, plus the
 * start-up call that registers them under their names. A reset stores the size, the encoder's rate
 * and profile; encoder sessions are then built on the first frame, decoder sessions once parameter
 * sets and a size are known. Input runs on the caller's thread, while results come back through a
 * callback that holds the bare handle and forwards units or pictures to the output function.
 * Because of that pointer, a session has to be invalidated before its handle is deleted. Both
 * coders drop their session while the app is inactive and rebuild it later.
 */
#include "zez/ios/zez_vt_codec.h"

#include "platform/appinfo/app_state.h"
#include "platform/clock/mono_clock.h"

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <mutex>
#include <vector>

using namespace wexo::hwcodec;

namespace zez::ios {

namespace {

// Guards g_sessions only; the short-name switch is atomic on its own.
std::mutex g_mu;
std::shared_ptr<Sessions> g_sessions;
std::atomic<bool> g_shortNames{true};
// Set once by ZezCodec_OnLoad and read by decDestroy, so it has to be stored before any decoder is
// torn down.
int g_apiLevel = 0;
// The monotonic clock's ratio to nanoseconds, read at load.
struct Timebase {
    uint32_t numer = 0, denom = 0;
} g_timebase;

Timebase readTimebase()
{
    // CLOCK_MONOTONIC counts in nanoseconds: one tick is one nanosecond.
    struct timespec res;
    if (clock_getres(CLOCK_MONOTONIC, &res) != 0)
        return {};
    return {1, 1};
}

// Pictures larger than this are refused before any buffer is sized from them.
constexpr int kMaxSide = 16384;
// Parameter sets are a few bytes; anything larger is not one.
constexpr int kMaxParameterSet = 65536;

// The format attribute lets the compiler check the arguments against the text: the format is
// parameter 2 and its values start at 3.
__attribute__((format(printf, 2, 3))) void VTCodec_Log(int level, const char *fmt, ...)
{
    va_list ap;
    va_start(ap, fmt);
    Zez_LogV(level, fmt, ap);
    va_end(ap);
}

// The four characters of a status, printable or '.'.
struct Chars {
    // Four characters and the terminator. The most significant byte comes first, so 0x61766331
    // reads "avc1", while a small negative status mostly turns into dots. That is why the log
    // lines print the number as well.
    char s[5];
    explicit Chars(int32_t v)
    {
        for (int i = 0; i < 4; ++i) {
            char c = static_cast<char>((uint32_t(v) >> (24 - 8 * i)) & 0xff);
            s[i] = (c >= 32 && c < 127) ? c : '.';
        }
        s[4] = 0;
    }
};

// Searches for the codec inside the name, so "com.apple.H264.decoder" and "H264.decoder" give the
// same type. 0 means unsupported and makes createCodec refuse.
uint32_t codecOfName(const char *name)
{
    if (!name)
        return 0;
    if (strstr(name, "H264"))
        return kCodecH264;
    if (strstr(name, "H265"))
        return kCodecH265;
    return 0;
}

// The value arrives as an untyped pointer that may not be aligned for an int, so it is copied
// bytewise instead of being dereferenced.
int32_t readInt(const void *p)
{
    int32_t v;
    memcpy(&v, p, sizeof v);
    return v;
}

// Copies an NV12 picture between two layouts: one block when both are packed
// and contiguous, a block per plane when the rows are packed, else row by row.
void copyNv12(const uint8_t *sy, int ssy, const uint8_t *suv, int ssuv, uint8_t *dy, int dsy, uint8_t *duv, int dsuv,
              int w, int h)
{
    // Chroma is rounded up for odd sizes: a 5x3 picture has rows of 6 chroma bytes and 2 such
    // rows, so it takes 15 + 12 = 27 bytes.
    int cw = 2 * ((w + 1) / 2), ch = (h + 1) / 2;
    size_t luma = size_t(w) * h;
    bool packed = ssy == w && dsy == w && ssuv == cw && dsuv == cw;
    // A single copy is right only if the chroma starts directly behind the luma on both sides;
    // equal strides alone do not prove that.
    if (packed && suv == sy + luma && duv == dy + luma) {
        memcpy(dy, sy, luma + size_t(cw) * ch);
    } else if (packed) {
        memcpy(dy, sy, luma);
        memcpy(duv, suv, size_t(cw) * ch);
    } else {
        for (int y = 0; y < h; ++y)
            memcpy(dy + size_t(y) * dsy, sy + size_t(y) * ssy, size_t(w));
        for (int y = 0; y < ch; ++y)
            memcpy(duv + size_t(y) * dsuv, suv + size_t(y) * ssuv, size_t(cw));
    }
}

// ---- encoder ----

struct VtEncoder {
    // State of one encoder handle. The caller's thread owns it except for the two atomics:
    // keyRequest is raised by encSet and consumed by encDo, and lastKey is written by the output
    // callback and read by encGet. A width, height or bitrate of 0 means not configured. The nv12
    // buffer is scratch space for pool buffers whose layout differs from the converter's.
    uint32_t codec = 0;
    std::shared_ptr<Sessions> sessions;
    std::unique_ptr<CompressionSession> session;
    ZezCodecOutput output = nullptr;
    void *user = nullptr;
    std::vector<uint8_t> nv12;
    int width = 0, height = 0, bitrate = 0;
    std::atomic<bool> keyRequest{false};
    std::string profileLevel;
    std::atomic<bool> lastKey{false};
};

// Invalidates before releasing, because the session's callback still points at this handle.
// Calling it without a session does nothing, so every teardown path can use it.
void dropSession(VtEncoder *e)
{
    if (e->session) {
        e->session->invalidate();
        e->session.reset();
    }
}

// A refused property is logged and otherwise ignored, so the session goes on with whatever value
// it had.
void setProperty(CompressionSession *s, const char *key, const PropertyValue &v)
{
    if (s->setProperty(key, v) == 0)
        return;
    if (auto *str = std::get_if<std::string>(&v))
        VTCodec_Log(3, "VTSessionSetProperty %s=%s", key, str->c_str());
    else if (auto *i = std::get_if<int64_t>(&v))
        VTCodec_Log(3, "VTSessionSetProperty %s=%d", key, static_cast<int>(*i));
    else
        VTCodec_Log(3, "VTSessionSetProperty %s=%d", key, 0);
}

void SetEncoderBitrateBps(CompressionSession *s, uint32_t bps)
{
    // Allows one and a half times the average rate, as bytes within a window of 1.0 second. For
    // 1024000 bit/s that is 1024000 * 1.5 / 8 = 192000 bytes.
    float bytes = static_cast<float>(bps) * 1.5f / 8.0f;
    PropertyValue limit = std::vector<double>{static_cast<double>(static_cast<uint32_t>(bytes)), 1.0};
    if (s->setProperty(kPropDataRateLimits, limit) != 0)
        VTCodec_Log(3, "Failed to set data rate limit: %u", bps);
}

// Turns one encoded sample into output calls on the session's thread: for a key frame the
// parameter sets first, then its units one by one. The tag given to encDo goes with each call, so
// the receiver can match the output to its frame.
void encoderOutput(VtEncoder *e, uintptr_t tag, int32_t status, bool dropped, const EncodedSample *sample)
{
    if (dropped) {
        VTCodec_Log(1, "VTEncoder dropped frame.");
        return;
    }
    if (status != 0 || !sample) {
        VTCodec_Log(3, "VTEncoder failed:%d %4.4s", status, Chars(status).s);
        return;
    }
    // A sample counts as a key frame only if it has attachments and they do not mark it as
    // not-sync; without attachments it is treated as an ordinary frame.
    bool key = sample->hasAttachments && !sample->notSync;
    if (!sample->hasFormat) {
        VTCodec_Log(3, "Failed to get sample buffer's description");
        return;
    }
    // H.265 has VPS, SPS and PPS, H.264 only the last two. The length size must be 4 because the
    // loop below reads 4-byte prefixes.
    size_t sets = e->codec == kCodecH265 ? 3 : 2;
    if (sample->format.parameterSets.size() != sets || sample->format.nalLengthSize != 4) {
        VTCodec_Log(3, "Failed to get parameter:%d %4.4s", kErrParameter, Chars(kErrParameter).s);
        return;
    }
    // Sent with the last flag 0, since the picture's own units still follow.
    if (key)
        for (auto &ps : sample->format.parameterSets)
            e->output(e->user, ps.data(), static_cast<unsigned>(ps.size()), tag, 0);
    // Stored before the picture's units go out, so asking encGet from inside the output function
    // for such a unit tells about the same frame.
    e->lastKey = key;
    const uint8_t *p = sample->data.data();
    size_t size = sample->data.size(), at = 0;
    while (at < size) {
        if (size - at < 4) {
            VTCodec_Log(3, "encode failed");
            return;
        }
        // Big-endian length prefix: the bytes 00 00 01 2C announce a unit of 300 bytes.
        uint32_t n = uint32_t(p[at]) << 24 | uint32_t(p[at + 1]) << 16 | uint32_t(p[at + 2]) << 8 | p[at + 3];
        at += 4;
        // Compares with what remains rather than adding to the position, so a huge length cannot
        // wrap past the check.
        if (n > size - at) {
            VTCodec_Log(3, "encode failed");
            return;
        }
        // The low five bits of the first byte are the H.264 unit type; type 6 is supplemental
        // information and is not passed on. H.265 codes its type differently, hence the codec
        // test.
        bool sei = e->codec == kCodecH264 && n > 0 && (p[at] & 0x1f) == 6;
        if (!sei)
            e->output(e->user, p + at, n, tag, at + n == size ? 1 : 0);
        at += n;
    }
}

// Both tables' create slot: the codec type comes from the name.
template <typename Codec>
void *createCodec(const char *name, ZezCodecOutput output, void *user)
{
    // Allocates the handle but no session, so creation succeeds before any size or parameter set
    // is known.
    uint32_t codec = codecOfName(name);
    if (!codec) {
        VTCodec_Log(3, "VTEncoder: codecNew unsupported type %s", name ? name : "(null)");
        return nullptr;
    }
    auto *c = new Codec;
    c->codec = codec;
    c->output = output;
    c->user = user;
    return c;
}

// Builds and configures a session from what encReset stored. It returns -13 for a missing
// configuration as well as for a failed creation, and leaves no session behind in either case.
int createSession(VtEncoder *e)
{
    if (e->width < 1 || e->height < 1 || e->bitrate < 1)
        return -13;
    // Taken afresh for each session and kept in the handle, so replacing the installed layer does
    // not pull it away from a running encoder.
    e->sessions = ZezVt_Sessions();
    int32_t st = kErrParameter;
    if (e->sessions && e->output)
        st = e->sessions->createCompressionSession(
            e->width, e->height, e->codec, kPixel420f,
            [e](uintptr_t tag, int32_t status, bool dropped, const EncodedSample *s) {
                encoderOutput(e, tag, status, dropped, s);
            },
            e->session);
    if (st != 0 || !e->session) {
        e->session.reset();
        VTCodec_Log(3, "VTCompressionSessionCreate:%d %4.4s", st, Chars(st).s);
        VTCodec_Log(3, "Encoder_reset failed");
        return -13;
    }
    CompressionSession *s = e->session.get();
    setProperty(s, kPropRealTime, int64_t(1));
    setProperty(s, kPropProfileLevel, e->profileLevel);
    setProperty(s, kPropAverageBitRate, int64_t(e->bitrate));
    if (e->codec == kCodecH264)
        SetEncoderBitrateBps(s, static_cast<uint32_t>(e->bitrate));
    setProperty(s, kPropAllowTemporalCompression, int64_t(1));
    // Without reordering, frames come out in the order they went in, which a receiver of a live
    // stream needs to avoid extra delay.
    setProperty(s, kPropAllowFrameReordering, int64_t(0));
    setProperty(s, kPropMaxKeyFrameInterval, int64_t(7200));
    setProperty(s, kPropMaxKeyFrameIntervalDuration, int64_t(240));
    if (!s->hasPixelBufferPool()) {
        VTCodec_Log(3, "VTCompressionSessionGetPixelBufferPool=0");
        VTCodec_Log(3, "Encoder_reset failed");
        dropSession(e);
        return -13;
    }
    VTCodec_Log(1, "**VTEncoder: %dx%d:%d bps", e->width, e->height, e->bitrate);
    return 0;
}

// Encodes one I420 frame: session if needed, a buffer from the session's pool, conversion to NV12
// and submission. Several pool or layout problems skip the frame and still return 0; only a
// negative result tells the caller of a failure.
int encDo(void *h, const unsigned char *data, unsigned len, unsigned, uintptr_t tag, int)
{
    auto *e = static_cast<VtEncoder *>(h);
    if (!e)
        return -1;
    // Going inactive gives the session up and swallows the frame. The stored configuration stays,
    // so the first frame after the return to activity builds a new session.
    if (!wexo::platform::appIsActive()) {
        dropSession(e);
        return 0;
    }
    int result = -1;
    if (!e->session) {
        int r = createSession(e);
        if (r != 0)
            return r;
        result = 0;
    }
    // A frame shorter than an I420 picture of the configured size would be read past its end.
    size_t need = size_t(e->width) * e->height + 2 * size_t((e->width + 1) / 2) * ((e->height + 1) / 2);
    // For 640x480 the minimum is 307200 + 153600 = 460800 bytes. The products are computed as
    // size_t, so they do not overflow an int.
    if (!data || len < need) {
        VTCodec_Log(3, "VTEncoder: short frame %u < %zu", len, need);
        return -1;
    }
    int64_t pts = static_cast<uint32_t>(wexo::platform::monoNowMs());
    CompressionSession *s = e->session.get();
    if (!s->hasPixelBufferPool()) {
        VTCodec_Log(3, "VTCompressionSessionGetPixelBufferPool=0");
        return 0;
    }
    std::shared_ptr<PixelBuffer> b;
    int32_t st = s->createPixelBuffer(b);
    if (st != 0 || !b) {
        VTCodec_Log(3, "CVPixelBufferPoolCreatePixelBuffer:%d %4.4s", st, Chars(st).s);
        return 0;
    }
    if (b->format != kPixel420f) {
        VTCodec_Log(3, "unsupported kCVPixelFormatType");
        return 0;
    }
    // The conversion writes by the configured size, so a buffer with other plane dimensions must
    // be turned away before anything is written.
    if (b->planeHeight[0] != e->height) {
        VTCodec_Log(3, "unsupported kCVPixelHeightOfPlane");
        return 0;
    }
    if (b->planeWidth[0] != e->width) {
        VTCodec_Log(3, "unsupported kCVPixelWidthOfPlane");
        return 0;
    }
    int w = e->width, cw = 2 * ((w + 1) / 2);
    if (b->bytesPerRow[0] == w && b->bytesPerRow[1] == cw && b->plane[1] == b->plane[0] + size_t(w) * e->height) {
        // The pool's buffer is laid out as the conversion writes: straight in.
        int r = Zez_ConvertFromI420(b->plane[0], 14, data, e->width, e->height);
        if (r < 0) {
            VTCodec_Log(3, "Zez_ConvertFromI420 failed");
            return r;
        }
    } else {
        // Grows but never shrinks here; len is at least the picture size by the check above.
        // encReset releases the memory.
        if (e->nv12.size() < len) {
            try {
                e->nv12.resize(len);
            } catch (const std::bad_alloc &) {
                VTCodec_Log(3, "out of memory at realloc(%d)", static_cast<int>(len));
                return result;
            }
        }
        int r = Zez_ConvertFromI420(e->nv12.data(), 14, data, e->width, e->height);
        if (r < 0) {
            VTCodec_Log(3, "Zez_ConvertFromI420 failed");
            return r;
        }
        const uint8_t *src = e->nv12.data();
        copyNv12(src, w, src + size_t(w) * e->height, cw, b->plane[0], b->bytesPerRow[0], b->plane[1],
                 b->bytesPerRow[1], w, e->height);
    }
    // Taken only after the checks that can skip a frame, so a key frame request survives a skipped
    // frame and applies to the next one submitted. The exchange clears it in the same step.
    bool force = e->keyRequest.exchange(false);
    st = s->encodeFrame(std::move(b), pts, force, tag);
    if (st != 0)
        VTCodec_Log(3, "VTCompressionSessionEncodeFrame:%d %4.4s", st, Chars(st).s);
    return 0;
}

// Ends the current session and stores a new configuration; the session itself is built by the next
// encDo. A null config leaves the encoder unconfigured.
int encReset(void *h, const ZezCodec *config)
{
    auto *e = static_cast<VtEncoder *>(h);
    if (!e)
        return -1;
    dropSession(e);
    e->width = e->height = e->bitrate = 0;
    // Swapping with an empty vector really frees the memory, which clear() would not.
    std::vector<uint8_t>().swap(e->nv12);
    if (!config)
        return 0;
    ZezVtConfig c;
    memcpy(&c, config, sizeof c);
    // kbit/s of 1024 bit; a rate past 2^31 bit/s is no rate.
    int64_t bps = int64_t(c.kbps) * 1024;
    // With 2000 the rate becomes 2048000 bit/s. The largest accepted value is 2097151; anything
    // outside turns into 0, which createSession refuses.
    e->bitrate = bps > 0 && bps <= INT32_MAX ? static_cast<int>(bps) : 0;
    e->width = c.width > 0 && c.width <= kMaxSide ? c.width : 0;
    e->height = c.height > 0 && c.height <= kMaxSide ? c.height : 0;
    // The profile letter matters for H.264 only; H.265 uses the one main profile whatever the
    // config says.
    if (e->codec == kCodecH265)
        e->profileLevel = "HEVC_Main_AutoLevel";
    else if (c.profile[0] == 'E')
        e->profileLevel = "H264_Extended_AutoLevel";
    else if (c.profile[0] == 'H')
        e->profileLevel = "H264_High_AutoLevel";
    else if (c.profile[0] == 'M')
        e->profileLevel = "H264_Main_AutoLevel";
    else
        e->profileLevel = "H264_Baseline_AutoLevel";
    return 0;
}

int encSet(void *h, ZezCodecKey key, const void *value, int)
{
    auto *e = static_cast<VtEncoder *>(h);
    if (!e)
        return -1;
    if (key == kZezCodecKeyFrame) {
        // Only leaves a mark; the next submitted frame carries the request.
        e->keyRequest = true;
        return 0;
    }
    if (key == 6 || key == 7)
        return 0;
    if ((key == kZezCodecKeyBitrate || key == kZezCodecKeyFrameRate) && value) {
        int32_t v = readInt(value);
        if (e->session) {
            if (key == kZezCodecKeyBitrate) {
                // Multiplied in 64 bits so that a large value can be recognised as out of range
                // instead of wrapping.
                int64_t bps = int64_t(v) * 1024;
                if (bps < 0 || bps > INT32_MAX)
                    bps = 0;
                setProperty(e->session.get(), kPropAverageBitRate, int64_t(bps));
                SetEncoderBitrateBps(e->session.get(), static_cast<uint32_t>(bps));
            } else
                setProperty(e->session.get(), kPropExpectedFrameRate, int64_t(v));
        }
        return 0;
    }
    VTCodec_Log(3, "VTEncoder: codecSet ZezCodecKey=%d", key);
    return -1;
}

// Answers whether the latest delivered sample was a key frame, as a 32-bit 1 or 0. No other key
// can be read.
int encGet(void *h, ZezCodecKey key, void *value, int)
{
    auto *e = static_cast<VtEncoder *>(h);
    if (e && key == kZezCodecKeyFrame && value) {
        int32_t v = e->lastKey ? 1 : 0;
        memcpy(value, &v, sizeof v);
        return 0;
    }
    VTCodec_Log(3, "VTEncoder: codecGet ZezCodecKey=%d", key);
    return -1;
}

int encDelete(void *h)
{
    auto *e = static_cast<VtEncoder *>(h);
    // The session goes first, since its callback uses the memory freed below. A null handle is
    // accepted.
    if (e)
        dropSession(e);
    delete e;
    return 0;
}

// ---- decoder ----

struct VtDecoder {
    // State of one decoder handle. frame collects the units of one picture, and fill never exceeds
    // its size. The parameter sets and the size outlive the session, so a lost session can be
    // rebuilt from them. width and height are atomic because the output callback updates them
    // while the caller reads them; nv12 and i420 are that callback's buffers.
    uint32_t codec = 0;
    std::shared_ptr<Sessions> sessions;
    std::vector<uint8_t> frame; // units behind 4-byte lengths
    size_t fill = 0;
    bool overflow = false; // the current frame outgrew the buffer: its units are dropped
    std::vector<uint8_t> sps, pps, vps;
    std::unique_ptr<DecompressionSession> session;
    bool hasFormat = false;
    FormatDescription format;
    ZezCodecOutput output = nullptr;
    void *user = nullptr;
    std::vector<uint8_t> nv12, i420;
    std::atomic<int> width{0}, height{0};
};

// Clearing hasFormat makes the next decResetSize build a new session even for an unchanged format.
void decDestroy(VtDecoder *d)
{
    d->hasFormat = false;
    if (d->session) {
        VTCodec_Log(1, "**VTDecoder: start invalidate");
        // From level 110 on, pictures still in work are awaited, so their callbacks finish before
        // the session is invalidated.
        if (g_apiLevel >= 110)
            d->session->waitForAsynchronousFrames();
        d->session->invalidate();
        d->session.reset();
        VTCodec_Log(1, "**VTDecoder: destroy");
    }
}

// Turns a decoded image into packed I420 and passes it on as a single piece marked last. It runs
// on the session's thread; any failure loses this picture and is logged or silently skipped.
void decoderOutput(VtDecoder *d, uintptr_t tag, int32_t status, const DecodedImage *img)
{
    if (!img) {
        VTCodec_Log(3, "**VTDecoder: callback status %d", status);
        return;
    }
    if (img->format != kPixel420v && img->format != kPixel420f) {
        VTCodec_Log(3, "unsupported kCVPixelFormatType %d", static_cast<int>(img->format));
        return;
    }
    int w = img->width, h = img->height;
    // Keeps the later sizes within an int: at 16384x16384 an I420 picture has 402653184 bytes.
    if (w < 1 || h < 1 || w > kMaxSide || h > kMaxSide)
        return;
    int cw = 2 * ((w + 1) / 2), ch = (h + 1) / 2;
    size_t luma = size_t(w) * h, size = luma + size_t(cw) * ch;
    const uint8_t *nv12 = img->plane[0];
    // The converter takes one contiguous NV12 block without strides; any other layout is repacked
    // first.
    if (!(img->plane[1] == img->plane[0] + luma && img->bytesPerRow[0] == w && img->bytesPerRow[1] == cw)) {
        if (d->nv12.size() < size) {
            try {
                d->nv12.resize(size);
            } catch (const std::bad_alloc &) {
                VTCodec_Log(3, "out of memory at realloc(%d)", static_cast<int>(size));
                return;
            }
        }
        uint8_t *dst = d->nv12.data();
        copyNv12(img->plane[0], img->bytesPerRow[0], img->plane[1], img->bytesPerRow[1], dst, w, dst + luma, cw, w, h);
        nv12 = dst;
    }
    if (d->i420.size() < size_t(w) * h * 3 / 2) {
        try {
            d->i420.resize(size_t(w) * h * 3 / 2);
        } catch (const std::bad_alloc &) {
            VTCodec_Log(3, "out of memory at realloc(%d)", static_cast<int>(size_t(w) * h * 3 / 2));
            return;
        }
    }
    int outW = w, outH = h;
    int r = Zez_ConvertToI420(d->i420.data(), 14, nv12, static_cast<int>(size), w, h, 0, 0, &outW, &outH, 0);
    if (r != 0) {
        VTCodec_Log(3, "Zez_ConvertToI420 failed(%d)", r);
        return;
    }
    d->width = outW;
    d->height = outH;
    d->output(d->user, d->i420.data(), static_cast<unsigned>(size_t(outW) * outH * 3 / 2), tag, 1);
}

// Prepares the frame buffer and a matching session. It fails until the parameter sets have been
// stored through decSet, and it keeps the running session if the new format description equals the
// old one, so repeated resets with unchanged data are cheap.
int decResetSize(VtDecoder *d, int w, int h)
{
    if (d->sps.empty() || d->pps.empty() || (d->codec == kCodecH265 && d->vps.empty()))
        return -1;
    if (w < 1 || h < 1 || w > kMaxSide || h > kMaxSide)
        return -1;
    if (w != d->width || h != d->height || d->frame.empty()) {
        d->width = w;
        d->height = h;
        std::vector<uint8_t>().swap(d->frame);
        try {
            // Two bytes per pixel for the coded units of one picture, for example 614400 bytes at
            // 640x480.
            d->frame.resize(size_t(w) * h * 2);
        } catch (const std::bad_alloc &) {
            VTCodec_Log(3, "out of memory at realloc(%d)", static_cast<int>(size_t(w) * h * 2));
            return -1;
        }
        d->fill = 0;
        d->overflow = false;
    }
    // The order is fixed: VPS for H.265, then SPS, then PPS.
    std::vector<std::vector<uint8_t>> sets;
    if (d->codec == kCodecH265)
        sets.push_back(d->vps);
    sets.push_back(d->sps);
    sets.push_back(d->pps);
    auto sessions = ZezVt_Sessions();
    FormatDescription f;
    int32_t st = sessions ? sessions->createFormatDescription(d->codec, sets, 4, f) : kErrParameter;
    if (st != 0) {
        VTCodec_Log(3, "CMVideoFormatDescriptionCreate:%08X %4.4s", static_cast<unsigned>(st), Chars(st).s);
        return -1;
    }
    if (d->session && d->hasFormat && d->format == f)
        return 0;
    // Must come before the assignments below: it clears hasFormat and ends the old session while
    // its own layer is still held.
    decDestroy(d);
    d->format = f;
    d->hasFormat = true;
    d->sessions = sessions;
    st = sessions->createDecompressionSession(
        f, kPixel420f, [d](uintptr_t tag, int32_t status, const DecodedImage *img) { decoderOutput(d, tag, status, img); },
        d->session);
    if (st != 0 || !d->session) {
        d->session.reset();
        VTCodec_Log(3, "VTDecompressionSessionCreate:%08X %4.4s", static_cast<unsigned>(st), Chars(st).s);
        decDestroy(d);
        return -1;
    }
    if (d->session->setProperty(kPropRealTime, int64_t(1)) != 0)
        VTCodec_Log(3, "VTSessionSetProperty %s=%s", kPropRealTime, "true");
    VTCodec_Log(1, "**VTDecoder: %dx%d", w, h);
    return 0;
}

int decReset(void *h, const ZezCodec *config)
{
    auto *d = static_cast<VtDecoder *>(h);
    if (!d)
        return -1;
    if (!config) {
        // Only the session ends; size and parameter sets remain, so decDo can start again from
        // them.
        decDestroy(d);
        return 0;
    }
    ZezVtConfig c;
    memcpy(&c, config, sizeof c);
    return decResetSize(d, c.width, c.height);
}

// Collects units behind 4-byte lengths and decodes when the last one of a picture arrives.
int decDo(void *h, const unsigned char *data, unsigned len, unsigned, uintptr_t tag, int last)
{
    auto *d = static_cast<VtDecoder *>(h);
    if (!d)
        return -1;
    if (!wexo::platform::appIsActive()) {
        decDestroy(d);
        d->fill = 0;
        d->overflow = false;
        return 0;
    }
    // A missing session is rebuilt only at the end of a picture, from the remembered size.
    if (last && !d->session) {
        int w = d->width, hh = d->height;
        if (w < 1 || hh < 1 || decResetSize(d, w, hh) != 0 || !d->session) {
            d->fill = 0;
            d->overflow = false;
            return -1;
        }
    }
    if (d->frame.empty())
        return 0;
    if (!data && len)
        len = 0;
    // Each unit needs its length plus 4 bytes. With 100 bytes and 90 filled, 6 bytes fit exactly
    // and 7 do not. The order of the tests keeps the unsigned subtraction from wrapping. Once a
    // unit fails, the rest of that picture is discarded up to its last unit, which returns -1.
    if (d->overflow || len > d->frame.size() - d->fill || d->frame.size() - d->fill - len < 4) {
        if (!d->overflow)
            VTCodec_Log(3, "VTDecoder: frame over %zu bytes dropped", d->frame.size());
        d->overflow = true;
        d->fill = 0;
        if (last) {
            d->overflow = false;
            return -1;
        }
        return 0;
    }
    uint8_t *p = d->frame.data() + d->fill;
    p[0] = uint8_t(len >> 24);
    p[1] = uint8_t(len >> 16);
    p[2] = uint8_t(len >> 8);
    p[3] = uint8_t(len);
    if (len)
        memcpy(p + 4, data, len);
    d->fill += 4 + len;
    if (!last)
        return 0;
    size_t size = d->fill;
    // Reset before decoding, so the next picture starts at the front whatever the result; the
    // bytes stay in place for the second attempt.
    d->fill = 0;
    int32_t st = d->session->decodeFrame(d->frame.data(), size, tag);
    // The system can invalidate a session at any time. One new session is made from the kept
    // format and the same picture is tried once more.
    if (st == kErrInvalidSession) {
        VTCodec_Log(3, "**VTDecoder: invalid session");
        d->session->invalidate();
        d->session.reset();
        st = d->sessions->createDecompressionSession(
            d->format, kPixel420f,
            [d](uintptr_t t, int32_t status, const DecodedImage *img) { decoderOutput(d, t, status, img); },
            d->session);
        if (st == 0 && d->session)
            st = d->session->decodeFrame(d->frame.data(), size, tag);
        else
            d->session.reset();
    }
    if (st != 0)
        VTCodec_Log(3, "VTDecompressionSessionDecodeFrame:%d %4.4s", st, Chars(st).s);
    return st;
}

int decSet(void *h, ZezCodecKey key, const void *value, int size)
{
    auto *d = static_cast<VtDecoder *>(h);
    if (!d)
        return -1;
    if (key == kZezCodecKeyFrame)
        return 0;
    // Stored sets take effect at the next decResetSize; a running session is not touched.
    std::vector<uint8_t> *set = key == kZezCodecKeySps   ? &d->sps
                                : key == kZezCodecKeyPps ? &d->pps
                                : key == kZezCodecKeyVps ? &d->vps
                                                         : nullptr;
    if (set && value && size > 0 && size <= kMaxParameterSet) {
        auto *p = static_cast<const uint8_t *>(value);
        set->assign(p, p + size);
        return 0;
    }
    VTCodec_Log(3, "VTDecoder: codecGet ZezCodecKey=%d", key);
    return -1;
}

int decGet(void *h, ZezCodecKey key, void *value, int)
{
    auto *d = static_cast<VtDecoder *>(h);
    if (d && value && (key == kZezCodecWidth || key == kZezCodecHeight)) {
        int32_t v = key == kZezCodecWidth ? d->width.load() : d->height.load();
        memcpy(value, &v, sizeof v);
        return 0;
    }
    // These two keys are answered with -1 but without a log entry.
    if (key == 8 || key == 9)
        return -1;
    VTCodec_Log(3, "VTDecoder: codecGet ZezCodecKey=%d", key);
    return -1;
}

int decDelete(void *h)
{
    auto *d = static_cast<VtDecoder *>(h);
    if (d)
        decDestroy(d);
    delete d;
    return 0;
}

// Filled by position, so the order must follow ZezCodecClass: create, doit, reset, set, get,
// destroy.
const ZezCodecClass encklass = {createCodec<VtEncoder>, encDo, encReset, encSet, encGet, encDelete};
// Without the platform's codec service no decoding session can ever be made: refusing the
// decoder lets the engine keep its software one instead of one that waits forever.
void *createDecoder(const char *name, ZezCodecOutput output, void *user)
{
    if (!ZezVt_Sessions()) {
        VTCodec_Log(3, "VTDecoder: codecNew %s without a codec service", name ? name : "(null)");
        return nullptr;
    }
    return createCodec<VtDecoder>(name, output, user);
}

const ZezCodecClass decklass = {createDecoder, decDo, decReset, decSet, decGet, decDelete};

} // namespace

void ZezVt_SetSessions(std::shared_ptr<Sessions> sessions)
{
    std::lock_guard<std::mutex> lock(g_mu);
    g_sessions = std::move(sessions);
}

// Returns its own reference, so the lock is not held while the caller works with the layer.
std::shared_ptr<Sessions> ZezVt_Sessions()
{
    std::lock_guard<std::mutex> lock(g_mu);
    return g_sessions;
}

// Read only during ZezCodec_OnLoad, so a later change has no effect on names already registered.
void ZezVt_SetShortNames(bool on)
{
    g_shortNames = on;
}

const ZezCodecClass *ZezVt_EncoderClass()
{
    return &encklass;
}

const ZezCodecClass *ZezVt_DecoderClass()
{
    return &decklass;
}

} // namespace zez::ios

// Registers nothing below level 80, H.264 from 80, and H.265 from 110 if the session layer lists a
// fitting encoder. That layer must be installed before this call for H.265 to appear; H.264 does
// not depend on it.
extern "C" int ZezCodec_OnLoad(int iLevel, int)
{
    using namespace zez::ios;
    g_apiLevel = iLevel;
    if (iLevel < 80)
        return 0;
    g_timebase = readTimebase();
    Zez_CodecRegister("com.apple.H264.decoder", &decklass);
    Zez_CodecRegister("com.apple.H264.encoder", &encklass);
    Zez_CodecRegister("zez.builtin.H264.decoder", &decklass);
    Zez_CodecRegister("zez.builtin.H264.encoder", &encklass);
    if (g_shortNames) {
        Zez_CodecRegister("H264.decoder", &decklass);
        Zez_CodecRegister("H264.encoder", &encklass);
    }
    if (iLevel < 110)
        return 0;
    auto sessions = ZezVt_Sessions();
    if (!sessions)
        return 0;
    for (const auto &name : sessions->encoderList()) {
        if (name.find("hvc1") == std::string::npos)
            continue;
        Zez_CodecRegister("com.apple.H265.decoder", &decklass);
        Zez_CodecRegister("com.apple.H265.encoder", &encklass);
        Zez_CodecRegister("zez.builtin.H265.decoder", &decklass);
        Zez_CodecRegister("zez.builtin.H265.encoder", &encklass);
        if (g_shortNames) {
            Zez_CodecRegister("H265.decoder", &decklass);
            Zez_CodecRegister("H265.encoder", &encklass);
        }
        // One match is enough; going on would register the same names again.
        break;
    }
    return 0;
}
