#include "platform/hwcodec/soft_sessions.h"

#include "platform/mainqueue/main_queue.h"

#include <libyuv.h>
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
        ctx_->flags |= AV_CODEC_FLAG_LOW_DELAY;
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
        // Units behind 4-byte lengths become an Annex B packet.
        std::vector<uint8_t> annexb;
        annexb.reserve(size + AV_INPUT_BUFFER_PADDING_SIZE);
        size_t at = 0;
        while (at < size) {
            if (size - at < 4)
                return kErrBadData;
            uint32_t n = uint32_t(data[at]) << 24 | uint32_t(data[at + 1]) << 16 | uint32_t(data[at + 2]) << 8 |
                         data[at + 3];
            at += 4;
            if (n > size - at)
                return kErrBadData;
            static const uint8_t start[4] = {0, 0, 0, 1};
            annexb.insert(annexb.end(), start, start + 4);
            annexb.insert(annexb.end(), data + at, data + at + n);
            at += n;
        }
        if (annexb.empty())
            return kErrBadData;
        worker_.post([this, a = std::move(annexb), tag]() mutable { decode(a, tag); });
        return 0;
    }

    void waitForAsynchronousFrames() override { worker_.drain(); }

    void invalidate() override
    {
        invalid_ = true;
        worker_.stop();
    }

private:
    void decode(std::vector<uint8_t> &annexb, uintptr_t tag)
    {
        size_t n = annexb.size();
        annexb.resize(n + AV_INPUT_BUFFER_PADDING_SIZE, 0);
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

    void deliver(uintptr_t tag)
    {
        if (frame_->format != AV_PIX_FMT_YUV420P && frame_->format != AV_PIX_FMT_YUVJ420P) {
            out_(tag, kErrBadData, nullptr);
            return;
        }
        int w = frame_->width, h = frame_->height;
        if (!buf_ || buf_->width != w || buf_->height != h)
            buf_ = makeNv12Buffer(format_, w, h, padding_, apart_);
        int cw = (w + 1) / 2, ch = (h + 1) / 2;
        libyuv::CopyPlane(frame_->data[0], frame_->linesize[0], buf_->plane[0], buf_->bytesPerRow[0], w, h);
        libyuv::MergeUVPlane(frame_->data[1], frame_->linesize[1], frame_->data[2], frame_->linesize[2], buf_->plane[1],
                             buf_->bytesPerRow[1], cw, ch);
        DecodedImage img;
        img.format = buf_->format;
        img.width = w;
        img.height = h;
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
    AVCodecContext *ctx_ = nullptr;
    AVFrame *frame_ = nullptr;
    AVPacket *pkt_ = nullptr;
    int64_t seq_ = 0;
    std::map<int64_t, uintptr_t> tags_;
    std::shared_ptr<PixelBuffer> buf_;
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
