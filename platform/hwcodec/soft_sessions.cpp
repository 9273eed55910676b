#include "platform/hwcodec/soft_sessions.h"

#include "platform/mainqueue/main_queue.h"

#include <libyuv.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <future>

extern "C" {
#include <libavcodec/avcodec.h>
#include <x264.h>
}
#include <x265.h>

namespace wexo::hwcodec {

namespace {

// A serial worker: the session's own thread for encoding or decoding.
class Worker {
public:
    Worker() { q_.startThread(); }
    ~Worker() { stop(); }
    void post(std::function<void()> fn) { q_.post(std::move(fn)); }
    // Returns once everything posted before has run.
    void drain()
    {
        if (stopped_)
            return;
        std::promise<void> done;
        auto f = done.get_future();
        q_.post([&done] { done.set_value(); });
        f.wait();
    }
    void stop()
    {
        if (stopped_)
            return;
        drain();
        q_.stopThread();
        stopped_ = true;
    }

private:
    platform::MainQueue q_;
    bool stopped_ = false;
};

std::vector<uint8_t> withoutLength(const uint8_t *p, int size, int lengthSize)
{
    if (size <= lengthSize)
        return {};
    return std::vector<uint8_t>(p + lengthSize, p + size);
}

int64_t asInt(const PropertyValue &v)
{
    if (auto *i = std::get_if<int64_t>(&v))
        return *i;
    if (auto *d = std::get_if<double>(&v))
        return static_cast<int64_t>(*d);
    return 0;
}

// Rate-control figures common to both encoders.
struct RateSettings {
    int kbps = 0;          // average, in 1000 bit/s
    int vbvKbps = 0;       // peak from the data-rate limit
    int keyint = 7200;
    double fps = 30;
    std::string profile;
};

class SoftCompression : public CompressionSession {
public:
    SoftCompression(SoftSessions *owner, int w, int h, uint32_t codec, uint32_t format, Output out)
        : owner_(owner), w_(w), h_(h), codec_(codec), format_(format), out_(std::move(out))
    {
        auto s = owner_->settings();
        padding_ = s.poolRowPadding;
        apart_ = s.poolChromaApart;
        pool_ = !s.noPixelBufferPool;
    }
    ~SoftCompression() override
    {
        invalidate();
        close();
    }

    int32_t setProperty(const char *key, const PropertyValue &v) override
    {
        owner_->recordProperty(key, v);
        std::string k = key;
        std::lock_guard<std::mutex> lock(mu_);
        if (k == kPropAverageBitRate)
            rate_.kbps = static_cast<int>(asInt(v) / 1000);
        else if (k == kPropDataRateLimits) {
            auto *pair = std::get_if<std::vector<double>>(&v);
            if (!pair || pair->size() != 2 || (*pair)[1] <= 0)
                return kErrParameter;
            rate_.vbvKbps = static_cast<int>((*pair)[0] * 8 / (*pair)[1] / 1000);
        } else if (k == kPropMaxKeyFrameInterval)
            rate_.keyint = static_cast<int>(asInt(v));
        else if (k == kPropExpectedFrameRate)
            rate_.fps = asInt(v) > 0 ? double(asInt(v)) : 30;
        else if (k == kPropProfileLevel) {
            auto *s = std::get_if<std::string>(&v);
            if (!s)
                return kErrParameter;
            rate_.profile = *s;
        } else if (k == kPropRealTime || k == kPropAllowTemporalCompression || k == kPropAllowFrameReordering ||
                   k == kPropMaxKeyFrameIntervalDuration) {
            // Always real time, never reordering: recorded only.
        } else
            return kErrPropertyNotSupported;
        changed_ = true;
        return 0;
    }

    bool hasPixelBufferPool() override { return pool_; }

    int32_t createPixelBuffer(std::shared_ptr<PixelBuffer> &out) override
    {
        if (!pool_)
            return kErrAllocation;
        out = makeNv12Buffer(format_, w_, h_, padding_, apart_);
        return 0;
    }

    int32_t encodeFrame(std::shared_ptr<PixelBuffer> buffer, int64_t ptsMs, bool forceKey, uintptr_t tag) override
    {
        if (invalid_)
            return kErrInvalidSession;
        if (!buffer)
            return kErrParameter;
        worker_.post([this, buffer, ptsMs, forceKey, tag] { encode(*buffer, ptsMs, forceKey, tag); });
        return 0;
    }

    void invalidate() override
    {
        invalid_ = true;
        worker_.stop();
    }

private:
    void close()
    {
        if (x264_)
            x264_encoder_close(x264_);
        x264_ = nullptr;
        if (x265_)
            x265_encoder_close(x265_);
        x265_ = nullptr;
        if (x265p_)
            x265_param_free(x265p_);
        x265p_ = nullptr;
    }

    bool open264(const RateSettings &r)
    {
        x264_param_t p;
        if (x264_param_default_preset(&p, "veryfast", "zerolatency") < 0)
            return false;
        p.i_log_level = X264_LOG_NONE;
        p.i_width = w_;
        p.i_height = h_;
        p.i_csp = X264_CSP_NV12;
        p.i_fps_num = static_cast<uint32_t>(r.fps * 1000);
        p.i_fps_den = 1000;
        p.i_timebase_num = 1;
        p.i_timebase_den = 1000;
        p.b_vfr_input = 0;
        p.b_annexb = 0;
        p.b_repeat_headers = 0;
        p.i_bframe = 0;
        p.i_keyint_max = r.keyint;
        p.i_threads = 1;
        p.rc.i_rc_method = X264_RC_ABR;
        p.rc.i_bitrate = r.kbps > 0 ? r.kbps : 500;
        if (r.vbvKbps > 0) {
            p.rc.i_vbv_max_bitrate = r.vbvKbps;
            p.rc.i_vbv_buffer_size = r.vbvKbps;
        }
        // No extended profile in x264: main serves it.
        const char *profile = "baseline";
        if (r.profile.find("High") != std::string::npos)
            profile = "high";
        else if (r.profile.find("Main") != std::string::npos || r.profile.find("Extended") != std::string::npos)
            profile = "main";
        if (x264_param_apply_profile(&p, profile) < 0)
            return false;
        x264_ = x264_encoder_open(&p);
        if (!x264_)
            return false;
        x264_nal_t *nals = nullptr;
        int n = 0;
        if (x264_encoder_headers(x264_, &nals, &n) < 0)
            return false;
        sets_.clear();
        for (int i = 0; i < n; ++i)
            if (nals[i].i_type == NAL_SPS || nals[i].i_type == NAL_PPS)
                sets_.push_back(withoutLength(nals[i].p_payload, nals[i].i_payload, 4));
        return sets_.size() == 2;
    }

    bool open265(const RateSettings &r)
    {
        x265p_ = x265_param_alloc();
        if (!x265p_ || x265_param_default_preset(x265p_, "ultrafast", "zerolatency") < 0)
            return false;
        x265_param *p = x265p_;
        p->logLevel = X265_LOG_NONE;
        p->sourceWidth = w_;
        p->sourceHeight = h_;
        p->internalCsp = X265_CSP_I420;
        p->fpsNum = static_cast<uint32_t>(r.fps * 1000);
        p->fpsDenom = 1000;
        p->bAnnexB = 0;
        p->bRepeatHeaders = 0;
        p->bEmitInfoSEI = 0;
        p->bEmitHRDSEI = 0;
        p->decodedPictureHashSEI = 0;
        p->bframes = 0;
        p->keyframeMax = r.keyint;
        p->frameNumThreads = 1;
        p->rc.rateControlMode = X265_RC_ABR;
        p->rc.bitrate = r.kbps > 0 ? r.kbps : 500;
        if (r.vbvKbps > 0) {
            p->rc.vbvMaxBitrate = r.vbvKbps;
            p->rc.vbvBufferSize = r.vbvKbps;
        }
        if (x265_param_apply_profile(p, "main") < 0)
            return false;
        x265_ = x265_encoder_open(p);
        if (!x265_)
            return false;
        x265_nal *nals = nullptr;
        uint32_t n = 0;
        if (x265_encoder_headers(x265_, &nals, &n) < 0)
            return false;
        sets_.clear();
        for (uint32_t i = 0; i < n; ++i)
            if (nals[i].type == NAL_UNIT_VPS || nals[i].type == NAL_UNIT_SPS || nals[i].type == NAL_UNIT_PPS)
                sets_.push_back(withoutLength(nals[i].payload, int(nals[i].sizeBytes), 4));
        i420_.resize(size_t(w_) * h_ + 2 * size_t((w_ + 1) / 2) * ((h_ + 1) / 2));
        return sets_.size() == 3;
    }

    // Opens the encoder on the first frame, and again after a change of rate.
    bool ready()
    {
        RateSettings r;
        bool changed;
        {
            std::lock_guard<std::mutex> lock(mu_);
            r = rate_;
            changed = changed_;
            changed_ = false;
        }
        bool open = x264_ || x265_;
        if (open && !changed)
            return true;
        if (open && x264_) {
            x264_param_t p;
            x264_encoder_parameters(x264_, &p);
            p.rc.i_bitrate = r.kbps > 0 ? r.kbps : p.rc.i_bitrate;
            if (r.vbvKbps > 0) {
                p.rc.i_vbv_max_bitrate = r.vbvKbps;
                p.rc.i_vbv_buffer_size = r.vbvKbps;
            }
            x264_encoder_reconfig(x264_, &p);
            return true;
        }
        if (open && x265_) {
            x265_param p;
            memcpy(&p, x265p_, sizeof p);
            if (r.kbps > 0)
                p.rc.bitrate = r.kbps;
            if (r.vbvKbps > 0) {
                p.rc.vbvMaxBitrate = r.vbvKbps;
                p.rc.vbvBufferSize = r.vbvKbps;
            }
            if (x265_encoder_reconfig(x265_, &p) == 0)
                memcpy(x265p_, &p, sizeof p);
            return true;
        }
        return codec_ == kCodecH265 ? open265(r) : open264(r);
    }

    void encode(const PixelBuffer &b, int64_t ptsMs, bool forceKey, uintptr_t tag)
    {
        if (!ready()) {
            close();
            out_(tag, kErrParameter, false, nullptr);
            return;
        }
        // Encoders want strictly rising times; two frames in one millisecond happen.
        if (ptsMs <= lastPts_)
            ptsMs = lastPts_ + 1;
        lastPts_ = ptsMs;
        EncodedSample s;
        s.format.codec = codec_;
        s.format.parameterSets = sets_;
        bool key = false;
        if (x264_) {
            x264_picture_t in, out;
            x264_picture_init(&in);
            in.img.i_csp = X264_CSP_NV12;
            in.img.i_plane = 2;
            for (int i = 0; i < 2; ++i) {
                in.img.plane[i] = b.plane[i];
                in.img.i_stride[i] = b.bytesPerRow[i];
            }
            in.i_pts = ptsMs;
            in.i_type = forceKey ? X264_TYPE_IDR : X264_TYPE_AUTO;
            x264_nal_t *nals = nullptr;
            int n = 0;
            int bytes = x264_encoder_encode(x264_, &nals, &n, &in, &out);
            if (bytes < 0) {
                out_(tag, kErrBadData, false, nullptr);
                return;
            }
            if (bytes == 0) {
                out_(tag, 0, true, nullptr);
                return;
            }
            for (int i = 0; i < n; ++i)
                s.data.insert(s.data.end(), nals[i].p_payload, nals[i].p_payload + nals[i].i_payload);
            key = out.b_keyframe;
        } else {
            // x265 takes planar chroma: split the interleaved plane.
            int cw = (w_ + 1) / 2, ch = (h_ + 1) / 2;
            uint8_t *y = i420_.data(), *u = y + size_t(w_) * h_, *v = u + size_t(cw) * ch;
            for (int r = 0; r < h_; ++r)
                memcpy(y + size_t(r) * w_, b.plane[0] + size_t(r) * b.bytesPerRow[0], size_t(w_));
            libyuv::SplitUVPlane(b.plane[1], b.bytesPerRow[1], u, cw, v, cw, cw, ch);
            x265_picture in;
            x265_picture_init(x265p_, &in);
            in.planes[0] = y;
            in.planes[1] = u;
            in.planes[2] = v;
            in.stride[0] = w_;
            in.stride[1] = in.stride[2] = cw;
            in.pts = ptsMs;
            in.sliceType = forceKey ? X265_TYPE_IDR : X265_TYPE_AUTO;
            x265_picture out;
            x265_nal *nals = nullptr;
            uint32_t n = 0;
            int r = x265_encoder_encode(x265_, &nals, &n, &in, &out);
            if (r < 0) {
                out_(tag, kErrBadData, false, nullptr);
                return;
            }
            if (r == 0 || n == 0) {
                out_(tag, 0, true, nullptr);
                return;
            }
            for (uint32_t i = 0; i < n; ++i)
                s.data.insert(s.data.end(), nals[i].payload, nals[i].payload + nals[i].sizeBytes);
            key = IS_X265_TYPE_I(out.sliceType);
        }
        s.notSync = !key;
        out_(tag, 0, false, &s);
    }

    SoftSessions *owner_;
    int w_, h_;
    uint32_t codec_, format_;
    Output out_;
    int padding_ = 0;
    bool apart_ = false, pool_ = true;
    std::atomic<bool> invalid_{false};
    std::mutex mu_;
    RateSettings rate_;
    bool changed_ = true;
    x264_t *x264_ = nullptr;
    x265_encoder *x265_ = nullptr;
    x265_param *x265p_ = nullptr;
    std::vector<std::vector<uint8_t>> sets_;
    std::vector<uint8_t> i420_;
    int64_t lastPts_ = INT64_MIN;
    Worker worker_; // last: stopped before the encoders close
};

// Frame memory for the decoder, shaped as a device decoder's output: each
// block is an NV12 picture laid out as the settings say (luma, optional gap,
// interleaved chroma), followed by the decoder's own planar chroma. The
// decoder writes the luma straight into the NV12 luma plane; once a picture
// is out its chroma is interleaved into the NV12 chroma plane, so the picture
// is handed on without copying the luma. Blocks are reused while the layout
// stays the same.
//
// A picture is only valid during its output call, so the NV12 chroma plane
// is needed one picture at a time: where the system allows, every block maps
// the same pages there (one shared memory file per layout). The merge then
// writes into memory still in cache from the last picture, not into a plane
// last touched several pictures ago, and the picture still lies in one piece
// (chroma right after the luma) for the user who reads it.
class FramePool {
public:
    struct Layout {
        int width = 0, height = 0, padding = 0;
        bool apart = false;
        int lumaStride = 0, nv12ChromaStride = 0, chromaStride = 0;
        size_t nv12Chroma = 0, u = 0, v = 0, size = 0;
        bool operator==(const Layout &) const = default;
    };

    FramePool() = default;
    FramePool(const FramePool &) = delete;
    FramePool &operator=(const FramePool &) = delete;

    ~FramePool()
    {
        for (uint8_t *b : free_)
            freeBlock(b);
        if (sharedFd_ >= 0)
            close(sharedFd_);
    }

    // Takes a block of the layout; false when out of memory.
    bool get(const Layout &l, AVFrame *f)
    {
        uint8_t *block = nullptr;
        uint64_t generation;
        {
            std::lock_guard<std::mutex> lock(mu_);
            if (!(l == layout_)) {
                for (uint8_t *b : free_)
                    freeBlock(b);
                free_.clear();
                layout_ = l;
                ++generation_;
                openShared(l);
            }
            generation = generation_;
            if (!free_.empty()) {
                block = free_.back();
                free_.pop_back();
            } else
                block = mapBlock(l, generation);
        }
        if (!block) {
            // Zeroed: a damaged stream may leave parts of a picture unwritten.
            auto *raw = static_cast<uint8_t *>(av_mallocz(kHeader + l.size));
            if (!raw)
                return false;
            const Header h{generation, nullptr, 0};
            memcpy(raw, &h, sizeof h);
            block = raw + kHeader;
        }
        f->buf[0] = av_buffer_create(block, l.size, &FramePool::release, this, 0);
        if (!f->buf[0]) {
            release(this, block);
            return false;
        }
        f->data[0] = block;
        f->data[1] = block + l.u;
        f->data[2] = block + l.v;
        f->linesize[0] = l.lumaStride;
        f->linesize[1] = f->linesize[2] = l.chromaStride;
        f->extended_data = f->data;
        return true;
    }

    // The layout of the frame's block when its memory is one of this pool's
    // blocks of the current layout and its luma starts the block; else null.
    const Layout *layoutOf(const AVFrame *f)
    {
        if (!f->buf[0] || av_buffer_get_opaque(f->buf[0]) != this || f->data[0] != f->buf[0]->data)
            return nullptr;
        uint64_t generation;
        memcpy(&generation, f->buf[0]->data - kHeader, sizeof generation);
        std::lock_guard<std::mutex> lock(mu_);
        return generation == generation_ ? &layout_ : nullptr;
    }

    // Layouts start the planar chroma a whole number of these pages after
    // the NV12 chroma plane, so that span can be mapped.
    static constexpr size_t kPage = 4096;

private:
    // In front of each block (kHeader keeps the block aligned): its
    // generation and, for a mapped block, the mapping.
    struct Header {
        uint64_t generation;
        uint8_t *map;
        size_t mapLength;
    };
    static constexpr size_t kHeader = 64;
    static_assert(sizeof(Header) <= kHeader);

    static void freeBlock(uint8_t *block)
    {
        Header h;
        memcpy(&h, block - kHeader, sizeof h);
        if (h.map)
            munmap(h.map, h.mapLength);
        else
            av_free(block - kHeader);
    }

    // The shared pages of a new layout's NV12 chroma planes; none (blocks of
    // their own) when the system offers no memory file or other page sizes.
    void openShared(const Layout &l)
    {
        if (sharedFd_ >= 0)
            close(sharedFd_);
        sharedFd_ = -1;
        sharedLength_ = l.u - l.nv12Chroma;
        if (sysconf(_SC_PAGESIZE) != long(kPage) || l.nv12Chroma % 64 || sharedLength_ % kPage)
            return;
        int fd = memfd_create("wexo-nv12-chroma", MFD_CLOEXEC);
        if (fd < 0)
            return;
        if (ftruncate(fd, off_t(sharedLength_)) != 0) {
            close(fd);
            return;
        }
        sharedFd_ = fd;
    }

    // A zeroed block whose NV12 chroma plane is the shared pages; null when
    // there are none or mapping fails (the caller allocates one instead).
    uint8_t *mapBlock(const Layout &l, uint64_t generation)
    {
        if (sharedFd_ < 0)
            return nullptr;
        // The block starts where its NV12 chroma plane falls on a page, with
        // room for the header in front.
        size_t lead = (kPage - l.nv12Chroma % kPage) % kPage;
        if (lead < kHeader)
            lead += kPage;
        const size_t length = (lead + l.size + kPage - 1) / kPage * kPage;
        void *m = mmap(nullptr, length, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (m == MAP_FAILED)
            return nullptr;
        auto *map = static_cast<uint8_t *>(m);
        uint8_t *block = map + lead;
        if (mmap(block + l.nv12Chroma, sharedLength_, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_FIXED, sharedFd_, 0) ==
            MAP_FAILED) {
            munmap(map, length);
            return nullptr;
        }
        const Header h{generation, map, length};
        memcpy(block - kHeader, &h, sizeof h);
        return block;
    }

    static void release(void *opaque, uint8_t *block)
    {
        auto *pool = static_cast<FramePool *>(opaque);
        uint64_t generation;
        memcpy(&generation, block - kHeader, sizeof generation);
        std::lock_guard<std::mutex> lock(pool->mu_);
        if (generation == pool->generation_)
            pool->free_.push_back(block);
        else
            freeBlock(block);
    }

    std::mutex mu_;
    Layout layout_;
    uint64_t generation_ = 0;
    std::vector<uint8_t *> free_;
    int sharedFd_ = -1;
    size_t sharedLength_ = 0;
};

class SoftDecompression : public DecompressionSession {
public:
    SoftDecompression(SoftSessions *owner, Output out) : owner_(owner), out_(std::move(out))
    {
        auto s = owner_->settings();
        padding_ = s.decodeRowPadding;
        apart_ = s.decodeChromaApart;
        forced_ = s.decodeFormat;
    }
    ~SoftDecompression() override
    {
        invalidate();
        avcodec_free_context(&ctx_);
        av_frame_free(&frame_);
        av_packet_free(&pkt_);
    }

    bool open(const FormatDescription &f, uint32_t pixelFormat)
    {
        format_ = forced_ ? forced_ : pixelFormat;
        const AVCodec *c = avcodec_find_decoder(f.codec == kCodecH265 ? AV_CODEC_ID_HEVC : AV_CODEC_ID_H264);
        if (!c)
            return false;
        ctx_ = avcodec_alloc_context3(c);
        frame_ = av_frame_alloc();
        pkt_ = av_packet_alloc();
        if (!ctx_ || !frame_ || !pkt_)
            return false;
        std::vector<uint8_t> extra;
        for (auto &set : f.parameterSets) {
            static const uint8_t start[4] = {0, 0, 0, 1};
            extra.insert(extra.end(), start, start + 4);
            extra.insert(extra.end(), set.begin(), set.end());
        }
        ctx_->extradata = static_cast<uint8_t *>(av_mallocz(extra.size() + AV_INPUT_BUFFER_PADDING_SIZE));
        if (!ctx_->extradata)
            return false;
        memcpy(ctx_->extradata, extra.data(), extra.size());
        ctx_->extradata_size = static_cast<int>(extra.size());
        ctx_->thread_count = 1;
        // One thread, so no frame threading either (else libavcodec warns
        // about the custom get_buffer2 each time a session opens).
        ctx_->thread_type = 0;
        ctx_->flags |= AV_CODEC_FLAG_LOW_DELAY;
        if (f.codec == kCodecH264) {
            ctx_->opaque = this;
            ctx_->get_buffer2 = &SoftDecompression::getBuffer;
        }
        return avcodec_open2(ctx_, c, nullptr) == 0;
    }

    int32_t setProperty(const char *key, const PropertyValue &) override
    {
        return std::string(key) == kPropRealTime ? 0 : kErrPropertyNotSupported;
    }

    int32_t decodeFrame(const uint8_t *data, size_t size, uintptr_t tag) override
    {
        if (invalid_ || owner_->takeDecodeFailure())
            return kErrInvalidSession;
        // Units behind 4-byte lengths become an Annex B packet of the same
        // size: each length field is overwritten with a start code.
        size_t at = 0;
        while (at < size) {
            if (size - at < 4)
                return kErrBadData;
            uint32_t n = uint32_t(data[at]) << 24 | uint32_t(data[at + 1]) << 16 | uint32_t(data[at + 2]) << 8 |
                         data[at + 3];
            at += 4;
            if (n > size - at)
                return kErrBadData;
            at += n;
        }
        if (size == 0)
            return kErrBadData;
        std::vector<uint8_t> annexb = takeSpare();
        annexb.resize(size + AV_INPUT_BUFFER_PADDING_SIZE);
        memcpy(annexb.data(), data, size);
        memset(annexb.data() + size, 0, AV_INPUT_BUFFER_PADDING_SIZE);
        for (at = 0; at < size;) {
            uint8_t *p = annexb.data() + at;
            uint32_t n = uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3];
            p[0] = p[1] = p[2] = 0;
            p[3] = 1;
            at += 4 + n;
        }
        worker_.post([this, a = std::move(annexb), size, tag]() mutable {
            decode(a, size, tag);
            giveSpare(std::move(a));
        });
        return 0;
    }

    // As the platform's call does: the pictures the decoder holds back for
    // reordering come out too, and decoding goes on with the next sample.
    void waitForAsynchronousFrames() override
    {
        if (invalid_)
            return;
        worker_.post([this] { finishDelayed(); });
        worker_.drain();
    }

    void invalidate() override
    {
        invalid_ = true;
        worker_.stop();
    }

private:
    // Packet buffers go back and forth between the caller and the worker.
    std::vector<uint8_t> takeSpare()
    {
        std::lock_guard<std::mutex> lock(spareMu_);
        if (spare_.empty())
            return {};
        std::vector<uint8_t> v = std::move(spare_.back());
        spare_.pop_back();
        return v;
    }
    void giveSpare(std::vector<uint8_t> v)
    {
        std::lock_guard<std::mutex> lock(spareMu_);
        if (spare_.size() < 4)
            spare_.push_back(std::move(v));
    }

    // The NV12 layout of a picture of the frame's size, when the decoder can
    // write its luma in place: 4:2:0, no cropping (the decoded rows are the
    // picture's rows, so nothing is written or kept below them), and luma
    // rows at the decoder's stride alignment.
    bool inPlaceLayout(AVCodecContext *c, const AVFrame *f, FramePool::Layout &l) const
    {
        if ((f->format != AV_PIX_FMT_YUV420P && f->format != AV_PIX_FMT_YUVJ420P) || f->width != c->width ||
            f->height != c->height || f->width < 1 || f->height < 1 || f->width > 8192 || f->height > 8192)
            return false;
        int aw = f->width, ah = f->height;
        int align[AV_NUM_DATA_POINTERS] = {};
        avcodec_align_dimensions2(c, &aw, &ah, align);
        const int stride = f->width + padding_;
        const int a = std::max({align[0], align[1], 64});
        if (stride % a != 0)
            return false;
        l.width = f->width;
        l.height = f->height;
        l.padding = padding_;
        l.apart = apart_;
        l.lumaStride = stride;
        int cw = (f->width + 1) / 2, ch = (f->height + 1) / 2;
        l.nv12ChromaStride = 2 * cw + padding_;
        l.nv12Chroma = size_t(stride) * f->height + (apart_ ? 64 : 0);
        // The decoder may read a little past its aligned luma rows, which
        // overlap the NV12 chroma: all of it lies inside the block.
        constexpr size_t kSlack = 16 + 64;
        size_t end = std::max(l.nv12Chroma + size_t(l.nv12ChromaStride) * ch, size_t(stride) * ah) + kSlack;
        auto up = [](size_t v) { return (v + 63) & ~size_t(63); };
        l.chromaStride = int(up(size_t((aw + 1) / 2)));
        size_t chromaRows = size_t((ah + 1) / 2);
        l.u = l.nv12Chroma + (end - l.nv12Chroma + FramePool::kPage - 1) / FramePool::kPage * FramePool::kPage;
        l.v = up(l.u + size_t(l.chromaStride) * chromaRows + kSlack);
        l.size = up(l.v + size_t(l.chromaStride) * chromaRows + kSlack);
        return true;
    }

    static int getBuffer(AVCodecContext *c, AVFrame *f, int flags)
    {
        auto *self = static_cast<SoftDecompression *>(c->opaque);
        FramePool::Layout l;
        if (!self->inPlaceLayout(c, f, l))
            return avcodec_default_get_buffer2(c, f, flags);
        return self->pool_.get(l, f) ? 0 : AVERROR(ENOMEM);
    }

    void decode(std::vector<uint8_t> &annexb, size_t n, uintptr_t tag)
    {
        pkt_->data = annexb.data();
        pkt_->size = static_cast<int>(n);
        pkt_->pts = ++seq_;
        tags_[seq_] = tag;
        int r = avcodec_send_packet(ctx_, pkt_);
        av_packet_unref(pkt_);
        if (r < 0) {
            tags_.erase(seq_);
            out_(tag, kErrBadData, nullptr);
            return;
        }
        while (avcodec_receive_frame(ctx_, frame_) == 0) {
            uintptr_t t = tag;
            auto it = tags_.find(frame_->pts);
            if (it != tags_.end())
                t = it->second;
            deliver(t);
            av_frame_unref(frame_);
        }
        // Tags of pictures that never came out are forgotten.
        while (!tags_.empty() && tags_.begin()->first + 16 < seq_)
            tags_.erase(tags_.begin());
    }

    void finishDelayed()
    {
        if (!ctx_ || avcodec_send_packet(ctx_, nullptr) < 0)
            return;
        while (avcodec_receive_frame(ctx_, frame_) == 0) {
            auto it = tags_.find(frame_->pts);
            deliver(it != tags_.end() ? it->second : 0);
            av_frame_unref(frame_);
        }
        tags_.clear();
        // Out of the drained state; the references go with it, as after a
        // platform session's flush the next picture should be a key one.
        avcodec_flush_buffers(ctx_);
    }

    void deliver(uintptr_t tag)
    {
        if (frame_->format != AV_PIX_FMT_YUV420P && frame_->format != AV_PIX_FMT_YUVJ420P) {
            out_(tag, kErrBadData, nullptr);
            return;
        }
        int w = frame_->width, h = frame_->height;
        int cw = (w + 1) / 2, ch = (h + 1) / 2;
        DecodedImage img;
        img.width = w;
        img.height = h;
        if (const FramePool::Layout *l = pool_.layoutOf(frame_); l && l->width == w && l->height == h) {
            // The luma is in place; only the chroma is interleaved. The
            // decoder keeps reading the luma and planar chroma as a
            // reference, never the NV12 chroma.
            uint8_t *base = frame_->buf[0]->data;
            libyuv::MergeUVPlane(frame_->data[1], frame_->linesize[1], frame_->data[2], frame_->linesize[2],
                                 base + l->nv12Chroma, l->nv12ChromaStride, cw, ch);
            img.format = format_;
            img.plane[0] = base;
            img.plane[1] = base + l->nv12Chroma;
            img.bytesPerRow[0] = l->lumaStride;
            img.bytesPerRow[1] = l->nv12ChromaStride;
            out_(tag, 0, &img);
            return;
        }
        if (!buf_ || buf_->width != w || buf_->height != h)
            buf_ = makeNv12Buffer(format_, w, h, padding_, apart_);
        libyuv::CopyPlane(frame_->data[0], frame_->linesize[0], buf_->plane[0], buf_->bytesPerRow[0], w, h);
        libyuv::MergeUVPlane(frame_->data[1], frame_->linesize[1], frame_->data[2], frame_->linesize[2], buf_->plane[1],
                             buf_->bytesPerRow[1], cw, ch);
        img.format = buf_->format;
        for (int i = 0; i < 2; ++i) {
            img.plane[i] = buf_->plane[i];
            img.bytesPerRow[i] = buf_->bytesPerRow[i];
        }
        out_(tag, 0, &img);
    }

    SoftSessions *owner_;
    Output out_;
    int padding_ = 0;
    bool apart_ = false;
    uint32_t forced_ = 0, format_ = kPixel420f;
    std::atomic<bool> invalid_{false};
    FramePool pool_; // before the decoder: its blocks return here when the decoder is freed
    AVCodecContext *ctx_ = nullptr;
    AVFrame *frame_ = nullptr;
    AVPacket *pkt_ = nullptr;
    int64_t seq_ = 0;
    std::map<int64_t, uintptr_t> tags_;
    std::shared_ptr<PixelBuffer> buf_;
    std::mutex spareMu_;
    std::vector<std::vector<uint8_t>> spare_;
    Worker worker_;
};

} // namespace

std::shared_ptr<PixelBuffer> makeNv12Buffer(uint32_t format, int width, int height, int rowPadding, bool chromaApart)
{
    auto b = std::make_shared<PixelBuffer>();
    b->format = format;
    b->width = width;
    b->height = height;
    int cw = (width + 1) / 2, ch = (height + 1) / 2;
    b->planeWidth[0] = width;
    b->planeHeight[0] = height;
    b->planeWidth[1] = cw;
    b->planeHeight[1] = ch;
    b->bytesPerRow[0] = width + rowPadding;
    b->bytesPerRow[1] = 2 * cw + rowPadding;
    size_t luma = size_t(b->bytesPerRow[0]) * height;
    size_t gap = chromaApart ? 64 : 0;
    b->storage.assign(luma + gap + size_t(b->bytesPerRow[1]) * ch, 0);
    b->plane[0] = b->storage.data();
    b->plane[1] = b->storage.data() + luma + gap;
    return b;
}

SoftSessions::SoftSessions(SoftSessionSettings settings) : settings_(settings) {}
SoftSessions::~SoftSessions() = default;

SoftSessionSettings SoftSessions::settings() const
{
    std::lock_guard<std::mutex> lock(mu_);
    return settings_;
}

void SoftSessions::setSettings(const SoftSessionSettings &s)
{
    std::lock_guard<std::mutex> lock(mu_);
    settings_ = s;
}

std::map<std::string, PropertyValue> SoftSessions::lastProperties() const
{
    std::lock_guard<std::mutex> lock(mu_);
    return props_;
}

int SoftSessions::compressionSessionsCreated() const
{
    std::lock_guard<std::mutex> lock(mu_);
    return compressions_;
}

int SoftSessions::decompressionSessionsCreated() const
{
    std::lock_guard<std::mutex> lock(mu_);
    return decompressions_;
}

void SoftSessions::recordProperty(const char *key, const PropertyValue &v)
{
    std::lock_guard<std::mutex> lock(mu_);
    props_[key] = v;
}

bool SoftSessions::takeDecodeFailure()
{
    std::lock_guard<std::mutex> lock(mu_);
    if (settings_.failDecodes <= 0)
        return false;
    --settings_.failDecodes;
    return true;
}

std::vector<std::string> SoftSessions::encoderList()
{
    std::vector<std::string> list{"com.wexo.soft.avc1.x264"};
    if (settings().offerHevc)
        list.push_back("com.wexo.soft.hvc1.x265");
    return list;
}

int32_t SoftSessions::createCompressionSession(int width, int height, uint32_t codec, uint32_t sourcePixelFormat,
                                               CompressionSession::Output output,
                                               std::unique_ptr<CompressionSession> &out)
{
    if (width < 1 || height < 1 || width > 8192 || height > 8192 || !output)
        return kErrParameter;
    if (codec != kCodecH264 && codec != kCodecH265)
        return kErrParameter;
    if (sourcePixelFormat != kPixel420f && sourcePixelFormat != kPixel420v)
        return kErrParameter;
    {
        std::lock_guard<std::mutex> lock(mu_);
        if (settings_.failCompressionCreate)
            return kErrAllocation;
        ++compressions_;
        props_.clear();
    }
    out = std::make_unique<SoftCompression>(this, width, height, codec, sourcePixelFormat, std::move(output));
    return 0;
}

int32_t SoftSessions::createFormatDescription(uint32_t codec, const std::vector<std::vector<uint8_t>> &sets,
                                              int nalLengthSize, FormatDescription &out)
{
    size_t need = codec == kCodecH265 ? 3 : codec == kCodecH264 ? 2 : 0;
    if (!need || sets.size() != need || (nalLengthSize != 1 && nalLengthSize != 2 && nalLengthSize != 4))
        return kErrParameter;
    for (auto &s : sets)
        if (s.empty())
            return kErrParameter;
    out.codec = codec;
    out.parameterSets = sets;
    out.nalLengthSize = nalLengthSize;
    return 0;
}

int32_t SoftSessions::createDecompressionSession(const FormatDescription &format, uint32_t pixelFormat,
                                                 DecompressionSession::Output output,
                                                 std::unique_ptr<DecompressionSession> &out)
{
    if (!output || format.nalLengthSize != 4)
        return kErrParameter;
    auto s = std::make_unique<SoftDecompression>(this, std::move(output));
    if (!s->open(format, pixelFormat))
        return kErrParameter;
    {
        std::lock_guard<std::mutex> lock(mu_);
        ++decompressions_;
    }
    out = std::move(s);
    return 0;
}

} // namespace wexo::hwcodec
