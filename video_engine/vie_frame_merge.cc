#include "video_engine/vie_frame_merge.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <new>

#include "modules/video_conversion/interface/video_conversion.h"
#include "system_wrappers/interface/trace.h"

namespace ruvedor {

LastFrameInfoElement_t::LastFrameInfoElement_t(TickTimeBase* clock, int source_id)
    : id(source_id), queue(std::make_unique<VideoFramesQueue>(clock))
{
}

int LastFrameInfoElement_t::Update(const VideoFrame& frame, int angle)
{
    // The scaler reads a whole picture of the frame's size.
    const int need = CalcBufferSize(kI420, static_cast<int>(frame.width), static_cast<int>(frame.height));
    if (need <= 0 || frame.width > 0x7fff || frame.height > 0x7fff || !frame.buffer ||
        frame.length < static_cast<uint32_t>(need))
        return -1;
    const VideoFrame* queued = queue->AddFrame(frame);
    if (!queued)
        return -1;
    rotations[queued] = angle;
    return 0;
}

int LastFrameInfoElement_t::UpdateRecordFrame()
{
    VideoFrame* due = queue->FrameToRecord(true);
    if (!due)
        return -1;
    const auto it = rotations.find(due);
    if (it == rotations.end()) {
        queue->ReturnFrame2(due);
        return -2;
    }
    rotation = it->second;
    rotations.erase(it);
    const int copied = input.CopyFrame(*due);
    queue->ReturnFrame2(due);
    if (copied != 0) {
        input.length = 0;
        return -1;
    }
    updated = true;
    return 0;
}

int LastFrameInfoElement_t::Resample(VPMSimpleSpatialResampler& resampler)
{
    const bool same_size = static_cast<uint32_t>(resampler.TargetWidth()) == output.width &&
                           static_cast<uint32_t>(resampler.TargetHeight()) == output.height;
    if (!updated && (same_size || !HasFrame() || id < 0))
        return 0;
    updated = false;
    if (rotation == 0) {
        const int rc = resampler.ResampleFrame(input, output);
        return rc < 0 ? rc : 0;
    }
    const int w = static_cast<int>(input.width), h = static_cast<int>(input.height);
    const int need = CalcBufferSize(kI420, w, h);
    if (need <= 0)
        return -1;
    rotated_.VerifyAndAllocate(static_cast<uint32_t>(need));
    int out_w = 0, out_h = 0;
    const int rc = Qx_ConvertToI420(kI420, input.buffer, 0, 0, w, h, static_cast<int>(input.length), w, h, rotation,
                                    rotated_.buffer, out_w, out_h);
    if (rc != 0) {
        Trace::Add(kTraceError, kTraceVideo, 0, "%s: Qx_ConvertToI420 failed", "Resample");
        return rc < 0 ? rc : -1;
    }
    rotated_.width = static_cast<uint32_t>(out_w);
    rotated_.height = static_cast<uint32_t>(out_h);
    rotated_.length = static_cast<uint32_t>(CalcBufferSize(kI420, out_w, out_h));
    rotated_.timeStamp = input.timeStamp;
    rotated_.renderTimeMs = input.renderTimeMs;
    const int scaled = resampler.ResampleFrame(rotated_, output);
    return scaled < 0 ? scaled : 0;
}

void LastFrameInfoElement_t::Clear()
{
    queue->FreeFrame();
    rotations.clear();
    input.length = 0;
    input.width = input.height = 0;
    output.length = 0;
    output.width = output.height = 0;
    rotation = 0;
    updated = false;
}

ViEFrameMerger::ViEFrameMerger(int trace_id, int channel_id, TickTimeBase* clock, std::atomic<int>& focus)
    : trace_id_(trace_id), channel_id_(channel_id), clock_(clock), focus_(focus), screen_(clock)
{
}

ViEFrameMerger::~ViEFrameMerger()
{
    std::lock_guard<std::mutex> lock(lock_);
    for (const auto& m : members_)
        Trace::Add(kTraceWarning, kTraceVideo, trace_id_, "%s: member %d still attached", "~ViEFrameMerger", m->id);
    if (screen_.id != -1)
        Trace::Add(kTraceWarning, kTraceVideo, trace_id_, "%s: screen %d still attached", "~ViEFrameMerger",
                   screen_.id);
}

int ViEFrameMerger::Enable(int mode, int width, int height)
{
    std::lock_guard<std::mutex> lock(lock_);
    mode_ = mode;
    const int bytes = CalcBufferSize(kI420, width, height);
    if (bytes < 0) {
        Trace::Add(kTraceError, kTraceVideo, trace_id_, "%s: malloc merged_frame_buffer_, size=%d", "SetEncoder",
                   bytes);
        return -1;
    }
    if (merged_buffer_size_ < static_cast<uint32_t>(bytes)) {
        merged_frame_buffer_.reset(new (std::nothrow) uint8_t[static_cast<size_t>(bytes)]);
        if (!merged_frame_buffer_) {
            merged_buffer_size_ = 0;
            width_ = height_ = 0;
            enabled_ = false;
            Trace::Add(kTraceError, kTraceVideo, trace_id_, "%s: malloc merged_frame_buffer_, size=%d",
                       "SetEncoder", bytes);
            return -1;
        }
        merged_buffer_size_ = static_cast<uint32_t>(bytes);
        screen_x_ = screen_y_ = 0;
        last_screen_width_ = last_screen_height_ = 0;
    }
    width_ = width;
    height_ = height;
    enabled_ = true;
    redraw_ = true;
    BuildGridTable();
    ClearCanvas();
    return 0;
}

void ViEFrameMerger::Disable()
{
    std::lock_guard<std::mutex> lock(lock_);
    enabled_ = false;
    merged_frame_buffer_.reset();
    merged_buffer_size_ = 0;
    width_ = height_ = 0;
}

bool ViEFrameMerger::Enabled() const
{
    std::lock_guard<std::mutex> lock(lock_);
    return enabled_;
}

int ViEFrameMerger::BuildGridTable()
{
    const int s = std::min(width_, height_), l = std::max(width_, height_);
    for (int n = 1; n <= kMaxTiles; ++n) {
        GridEntry entry;
        if (static_cast<int64_t>(width_) * height_ == n - 1 || s <= 0) {
            Trace::Add(kTraceError, kTraceVideo, trace_id_,
                       "Could not get max square layout, width=%d, height=%d, count=%d", width_, height_, n);
            for (int k = n; k <= kMaxTiles; ++k)
                grid_[k] = GridEntry{};
            return -1;
        }
        const int limit = static_cast<int>(std::sqrt(static_cast<float>(n)));
        for (int a = 1; a <= limit; ++a) {
            const int b = (n + a - 1) / a;
            const int t = std::min(s / a, l / b);
            if (t <= entry.tile)
                break;
            entry.tile = t;
            entry.columns = width_ < height_ ? a : b;
            entry.rows = width_ < height_ ? b : a;
        }
        grid_[n] = entry;
    }
    return 0;
}

void ViEFrameMerger::ClearCanvas()
{
    if (!merged_frame_buffer_ || width_ <= 0 || height_ <= 0)
        return;
    const size_t luma = static_cast<size_t>(width_) * height_;
    const size_t chroma = 2 * static_cast<size_t>((width_ + 1) / 2) * ((height_ + 1) / 2);
    std::memset(merged_frame_buffer_.get(), 0, luma);
    std::memset(merged_frame_buffer_.get() + luma, 128, chroma);
    Trace::Add(kTraceStateInfo, kTraceVideo, trace_id_, "SetMergedFrameBufferToGrey()");
    Note(-1, 0, 0, 0, 0);
}

void ViEFrameMerger::Note(int id, int x, int y, int w, int h)
{
    if (observer_)
        observer_(Draw{id, x, y, w, h});
}

bool ViEFrameMerger::Drawable(const LastFrameInfoElement_t& e, bool cleared) const
{
    return e.updated || (cleared && e.HasFrame() && e.id >= 0);
}

LastFrameInfoElement_t* ViEFrameMerger::Element(int id)
{
    if (id == -1)
        return nullptr;
    if (id == screen_.id)
        return &screen_;
    for (const auto& m : members_)
        if (m->id == id)
            return m.get();
    return nullptr;
}

bool ViEFrameMerger::Paste(const VideoFrame& picture, int id, int x, int y)
{
    if (I420Memcpy(merged_frame_buffer_.get(), width_, height_, picture.buffer, static_cast<int>(picture.width),
                   static_cast<int>(picture.height), x, y) != 0)
        return false;
    Note(id, x & ~1, y & ~1, static_cast<int>(picture.width), static_cast<int>(picture.height));
    return true;
}

int ViEFrameMerger::AddFrameMergeMember(int id, int type)
{
    if (type < 1) {
        focus_ = id;
        return 0;
    }
    std::lock_guard<std::mutex> lock(lock_);
    const auto member = std::find_if(members_.begin(), members_.end(), [id](const auto& m) { return m->id == id; });
    if (type == 2) {
        if (screen_.id == id)
            return 0;
        if (member != members_.end()) {
            members_.erase(member);
            if (focus_ == id)
                focus_ = -1;
        }
        if (screen_.id != -1) {
            // The old screen goes on as the last member, picture and all.
            auto old = std::make_unique<LastFrameInfoElement_t>(clock_, screen_.id);
            if (screen_.HasFrame() && old->input.CopyFrame(screen_.input) == 0) {
                old->rotation = screen_.rotation;
                old->updated = true;
            }
            members_.push_back(std::move(old));
        }
        screen_.Clear();
        screen_.id = id;
        redraw_ = true;
        return 0;
    }
    if (member == members_.end()) {
        if (screen_.id == id)
            DetachScreen();
        members_.push_back(std::make_unique<LastFrameInfoElement_t>(clock_, id));
    }
    redraw_ = true;
    if (type == 3)
        focus_ = id;
    return 0;
}

void ViEFrameMerger::DetachScreen()
{
    screen_.Clear();
    screen_.id = -1;
}

int ViEFrameMerger::RemoveFrameMergeMember(int id)
{
    std::lock_guard<std::mutex> lock(lock_);
    if (id != -1 && id == screen_.id) {
        DetachScreen();
        return 0;
    }
    const auto member = std::find_if(members_.begin(), members_.end(), [id](const auto& m) { return m->id == id; });
    if (member == members_.end()) {
        // A source added as the only one (type 0) is the focus, not a member:
        // it is removed all the same, so its channel can be disconnected.
        if (id == -1 || focus_ != id)
            return -1;
        focus_ = -1;
        return 0;
    }
    members_.erase(member);
    redraw_ = true;
    if (focus_ == id)
        focus_ = -1;
    return 0;
}

void ViEFrameMerger::StoreLastFrame(int id, const VideoFrame& frame, int angle)
{
    std::lock_guard<std::mutex> lock(lock_);
    if (!enabled_)
        return;
    if (LastFrameInfoElement_t* e = Element(id))
        e->Update(frame, angle);
}

void ViEFrameMerger::SetLayout(ViELayout* layout)
{
    std::lock_guard<std::mutex> lock(lock_);
    layout_ = layout;
}

void ViEFrameMerger::SetMergeType_i(int mode, int sub_mode, int speaker_id, bool flag, int param)
{
    std::lock_guard<std::mutex> lock(lock_);
    if (mode <= 14)
        layout_mode_ = mode;
    if (sub_mode <= 5)
        sub_mode_ = sub_mode + 15;
    speaker_id_ = speaker_id;
    layout_flag_ = flag;
    layout_param_ = param;
    redraw_ = true;
}

int ViEFrameMerger::Compose(VideoFrame& out)
{
    std::lock_guard<std::mutex> lock(lock_);
    if (!enabled_ || !merged_frame_buffer_) {
        Trace::Add(kTraceError, kTraceVideo, trace_id_, "%s: invalid merge type,but using encode thread",
                   "ProcessMergeFrame");
        return -1;
    }
    if (screen_.id != -1)
        screen_.UpdateRecordFrame();
    for (const auto& m : members_)
        m->UpdateRecordFrame();
    if (mode_ == 5 || mode_ == 7) {
        if (AutoMergeFrame() != 0)
            return -1;
    } else if (mode_ == 6) {
        IntellegenceMergeFrame();
    } else {
        MergeFrame();
    }
    const uint32_t length = static_cast<uint32_t>(CalcBufferSize(kI420, width_, height_));
    out.VerifyAndAllocate(length);
    std::memcpy(out.buffer, merged_frame_buffer_.get(), length);
    out.length = length;
    out.width = static_cast<uint32_t>(width_);
    out.height = static_cast<uint32_t>(height_);
    return 0;
}

int ViEFrameMerger::ResampleFrame(LastFrameInfoElement_t& e, bool screen)
{
    VPMSimpleSpatialResampler& resampler = screen ? resampler_b_ : resampler_a_;
    if (e.updated) {
        int tw = tile_height_, th = tile_height_;
        if (screen) {
            const int w = static_cast<int>(e.RotatedWidth()), h = static_cast<int>(e.RotatedHeight());
            if (w <= 0 || h <= 0)
                return -1;
            const float r = static_cast<float>(h) / static_cast<float>(w);
            const float c = static_cast<float>(height_) / static_cast<float>(width_);
            if (r <= 0.7f * c) {
                tw = width_;
                th = static_cast<int>(static_cast<int64_t>(width_) * h / w);
            } else if (r >= 1.3f * c) {
                th = height_;
                tw = static_cast<int>(static_cast<int64_t>(height_) * w / h);
            } else {
                tw = width_;
                th = height_;
            }
            tw = std::min((tw + 4) & ~7, width_);
            th = std::min((th + 1) & ~1, height_);
            screen_x_ = (width_ - tw) >> 1;
            screen_y_ = (height_ - th) >> 1;
        }
        if (const int rc = resampler.SetTargetFrameSize(tw, th, 16, 16); rc != 0) {
            Trace::Add(kTraceError, kTraceVideo, trace_id_, "Could not set target frame size for merge");
            return rc;
        }
    }
    const int rc = e.Resample(resampler);
    if (rc < 0)
        Trace::Add(kTraceError, kTraceVideo, trace_id_, "%s: ResampleFrame failed", "MergeFrame");
    return rc;
}

int ViEFrameMerger::MergeFrame()
{
    const bool has_screen = screen_.id != -1;
    bool screen_rotated = false;
    if (!has_screen) {
        if (screen_present_) {
            screen_present_ = false;
            redraw_ = true;
        }
    } else {
        if (screen_.rotation != last_screen_rotation_) {
            screen_rotated = true;
            last_screen_rotation_ = screen_.rotation;
        }
        if (!screen_present_) {
            screen_present_ = true;
            redraw_ = true;
        }
    }
    if (redraw_) {
        if (screen_.HasFrame())
            screen_.updated = true;
        for (const auto& m : members_)
            if (m->HasFrame() && m->id >= 0)
                m->updated = true;
    }
    bool cleared = false;
    if (redraw_ || screen_rotated) {
        ClearCanvas();
        cleared = true;
    }

    if (mode_ == 2) {
        const int screen_cells = screen_present_ ? 1 : 0;
        const int n = std::min<int>(static_cast<int>(members_.size()) + screen_cells, kMaxTiles);
        if (n == 0 || grid_[n].tile < 2)
            return 0;
        const GridEntry& g = grid_[n];
        const int tile = g.tile & ~1;
        tile_width_ = tile_height_ = tile;
        for (int i = 0; i < n; ++i) {
            LastFrameInfoElement_t& e = screen_cells && i == 0 ? screen_ : *members_[i - screen_cells];
            if (!Drawable(e, cleared))
                continue;
            const int row = i / g.columns, column = i % g.columns;
            const int in_row = row == g.rows - 1 ? n - g.columns * (g.rows - 1) : g.columns;
            const int x = column * tile + (width_ - in_row * tile) / 2;
            const int y = row * tile + (height_ - g.rows * tile) / 2;
            if (ResampleFrame(e, false) < 0)
                return -1;
            Paste(e.output, e.id, x, y);
        }
        redraw_ = false;
        return 0;
    }

    tile_width_ = tile_height_ = kThumbSide;
    if (has_screen && Drawable(screen_, cleared)) {
        if (ResampleFrame(screen_, true) < 0)
            return -1;
        const int sw = static_cast<int>(screen_.output.width), sh = static_cast<int>(screen_.output.height);
        if ((sw < last_screen_width_ || sh < last_screen_height_) && !cleared)
            ClearCanvas();
        last_screen_width_ = sw;
        last_screen_height_ = sh;
        Paste(screen_.output, screen_.id, screen_x_, screen_y_);
        cleared = true;
    }
    if (mode_ == 3) {
        const int count = std::min<int>(static_cast<int>(members_.size()), kMaxTiles);
        for (int i = 0; i < count; ++i) {
            LastFrameInfoElement_t& e = *members_[i];
            if (!Drawable(e, cleared))
                continue;
            if (ResampleFrame(e, false) < 0)
                return -1;
            const int w = static_cast<int>(e.output.width), h = static_cast<int>(e.output.height);
            int x, y;
            if (screen_x_ == 0) {
                x = screen_x_ + kThumbGap + (w + kThumbGap) * i;
                y = kThumbGap;
                if (x + w > width_)
                    break;
            } else {
                x = width_ < w + kThumbGap ? width_ - w : kThumbGap;
                y = screen_y_ + kThumbGap + (h + kThumbGap) * i;
                if (y + h > height_)
                    break;
            }
            Paste(e.output, e.id, x, y);
        }
    } else if (mode_ == 4) {
        const int focus = focus_;
        for (const auto& m : members_) {
            if (m->id != focus || !Drawable(*m, cleared))
                continue;
            if (ResampleFrame(*m, false) < 0)
                return -1;
            const int w = static_cast<int>(m->output.width), h = static_cast<int>(m->output.height);
            int x = screen_x_ + last_screen_width_, y = screen_y_ + last_screen_height_;
            if (x + w > width_)
                x = width_ - w;
            if (y + h > height_)
                y = height_ - h;
            Paste(m->output, m->id, x, y);
            break;
        }
    }
    redraw_ = false;
    return 0;
}

int ViEFrameMerger::AutoMergeFrame()
{
    ViELayout::Item items[kMaxTiles] = {};
    int count = 0;
    int highlight = -1;
    const auto fill = [](ViELayout::Item& item, const LastFrameInfoElement_t& e) {
        if (!e.HasFrame())
            return;
        item.id = e.id;
        item.width = static_cast<int32_t>(e.RotatedWidth());
        item.height = static_cast<int32_t>(e.RotatedHeight());
    };
    if (screen_.id != -1) {
        fill(items[count++], screen_);
        highlight = 0;
    }
    const int focus = focus_;
    for (const auto& m : members_) {
        if (count == kMaxTiles)
            break;
        fill(items[count], *m);
        if (highlight != -1 && m->id == focus)
            highlight = count;
        ++count;
    }
    const bool any = std::any_of(items, items + count, [](const ViELayout::Item& i) { return i.width > 0; });
    if (!any) {
        if (got_frames_ && !record_black_frame_) {
            Trace::Add(kTraceError, kTraceVideo, trace_id_, "%s: ======================= Get video frames failed",
                       "AutoMergeFrame");
            return -1;
        }
        return 0;
    }
    got_frames_ = false;
    const int result = layout_ ? layout_->Layout(channel_id_, width_, height_, items, count, highlight) : -1;
    if (result < 0) {
        Trace::Add(kTraceError, kTraceVideo, trace_id_, "%s: ViELayout failed", "AutoMergeFrame");
        return 0;
    }
    if (result == 1 || redraw_)
        ClearCanvas();
    resampler_c_.SetInputFrameResampleMode(mode_ == 5 ? kFitInside : kFastRescaling);
    for (int i = 0; i < count; ++i) {
        const ViELayout::Item& item = items[i];
        int w = item.width & ~7, h = item.height & ~7;
        if (item.id < 1 || w < 1 || h < 1 || item.x < 0 || item.y < 0 || item.x >= width_ || item.y >= height_)
            continue;
        LastFrameInfoElement_t* e = Element(item.id);
        if (!e || !e->HasFrame())
            continue;
        if (int64_t{item.x} + w > width_)
            w = (width_ - item.x) & ~7;
        if (int64_t{item.y} + h > height_)
            h = (height_ - item.y) & ~7;
        if (w < 1 || h < 1 || resampler_c_.SetTargetFrameSize(w, h, 16, 16) != 0)
            continue;
        if (e->Resample(resampler_c_) < 0) {
            Trace::Add(kTraceError, kTraceVideo, trace_id_, "%s: ResampleFrame failed", "AutoMergeFrame");
            continue;
        }
        if (!e->output.buffer) {
            Trace::Add(kTraceError, kTraceVideo, trace_id_, "%s: FrameBuffer failed", "AutoMergeFrame");
            continue;
        }
        const int ow = static_cast<int>(e->output.width), oh = static_cast<int>(e->output.height);
        const int x = item.x + (ow < w ? (w - ow) / 2 : 0);
        const int y = item.y + (oh < h ? (h - oh) / 2 : 0);
        if (x + ow > width_ || y + oh > height_) {
            Trace::Add(kTraceError, kTraceVideo, trace_id_, "%s: ViELayout resample invalid", "AutoMergeFrame");
            continue;
        }
        Paste(e->output, e->id, x, y);
    }
    redraw_ = false;
    return 0;
}

int ViEFrameMerger::IntellegenceMergeFrame()
{
    static const char* const kWhere = "IntellegenceMergeFrame";
    struct Source {
        int id = 0;
        int width = 0;
        int height = 0;
    };
    if (layout_mode_ == 14) {
        if (screen_.HasFrame())
            screen_.rotation = 0;
        for (const auto& m : members_)
            m->rotation = 0;
    }
    const auto source = [](const LastFrameInfoElement_t& e) {
        return e.HasFrame() ? Source{e.id, static_cast<int>(e.RotatedWidth()), static_cast<int>(e.RotatedHeight())}
                            : Source{};
    };
    Source items[kMaxTiles];
    int count = 0;
    bool cleared = false;
    const bool screen_item = screen_.id != -1 && screen_.HasFrame();
    if (screen_item) {
        items[count++] = source(screen_);
        if (!screen_present_) {
            screen_present_ = true;
            redraw_ = true;
        }
    } else if (screen_present_) {
        screen_present_ = false;
        redraw_ = true;
    }
    if (redraw_) {
        ClearCanvas();
        cleared = true;
    }
    const int focus = focus_;
    if (screen_item && sub_mode_ == 18) {
        for (const auto& m : members_)
            if (m->id == focus) {
                items[count++] = source(*m);
                break;
            }
    } else {
        for (const auto& m : members_) {
            if (count == kMaxTiles)
                break;
            items[count++] = source(*m);
        }
    }

    int rows[kMaxTiles][kLayoutRowFields];
    int ids[kMaxTiles];
    int n = 0, mode = layout_mode_, speaker = 0;
    for (int k = 0; k < count; ++k) {
        if (items[k].width <= 0 || items[k].height <= 0)
            continue;
        int* row = rows[n];
        std::fill(row, row + kLayoutRowFields, 0);
        row[kLayoutBigFactor] = 1;
        row[kLayoutAlign] = 1;
        if (screen_item && k == 0) {
            if (sub_mode_ == 19)
                continue;
            if (sub_mode_ != 20) {
                row[kLayoutMarker] = 1;
                mode = sub_mode_;
            }
        }
        row[kLayoutWidth] = items[k].width;
        row[kLayoutHeight] = items[k].height;
        ids[n] = items[k].id;
        if (items[k].id == speaker_id_)
            speaker = n;
        ++n;
    }
    if (n == 0)
        return 0;

    bool hit = n == cache_.count && mode == cache_.mode && (mode < 2 || mode > 12 || speaker == cache_.speaker) &&
               (mode < 15 || mode > 18 || focus == cache_.focus);
    for (int i = 0; hit && i < n; ++i) {
        const float aspect = static_cast<float>(rows[i][kLayoutWidth]) / static_cast<float>(rows[i][kLayoutHeight]);
        const float cached = static_cast<float>(cache_.input[i][kLayoutWidth]) /
                             static_cast<float>(cache_.input[i][kLayoutHeight]);
        hit = ids[i] == cache_.ids[i] && aspect >= 0.9f * cached && aspect <= 1.1f * cached;
    }
    const bool recomputed = !hit;
    if (recomputed) {
        std::memcpy(cache_.input, rows, sizeof rows);
        ++layout_computations_;
        const int result = IntellegenceAutoLayout(width_, height_, layout_mode_, sub_mode_, speaker, n, &rows[0][0], 0,
                                                  layout_flag_, layout_param_);
        if (result < 1) {
            cache_.count = -1;
            Trace::Add(kTraceError, kTraceVideo, trace_id_, "%s: ViELayout failed", kWhere);
            return -1;
        }
        cache_.count = n;
        cache_.mode = mode;
        cache_.speaker = speaker;
        cache_.focus = focus;
        std::memcpy(cache_.ids, ids, sizeof ids);
        std::memcpy(cache_.output, rows, sizeof rows);
    }
    if (n != lastFrameCount || recomputed)
        redraw_ = true;
    if ((n == 1 || redraw_) && !cleared) {
        ClearCanvas();
        cleared = true;
    }

    resampler_c_.SetInputFrameResampleMode(kFastRescaling);
    for (int i = 0; i < n; ++i) {
        const int* row = cache_.output[i];
        const int x = static_cast<int>(int64_t{width_} * row[kLayoutX] / 10000);
        const int y = static_cast<int>(int64_t{height_} * row[kLayoutY] / 10000);
        const int w = static_cast<int>(int64_t{width_} * row[kLayoutWidth] / 10000) & ~7;
        const int h = static_cast<int>(int64_t{height_} * row[kLayoutHeight] / 10000) & ~7;
        if (x < 0 || y < 0 || w <= 0 || h <= 0 || ids[i] <= 0)
            continue;
        LastFrameInfoElement_t* e = Element(ids[i]);
        if (!e || !e->HasFrame())
            continue;
        if (x + w > width_ || y + h > height_) {
            Trace::Add(kTraceError, kTraceVideo, trace_id_, "%s: ViELayout output invalid", kWhere);
            continue;
        }
        if (resampler_c_.SetTargetFrameSize(w, h, 16, 16) != 0)
            continue;
        if (e->Resample(resampler_c_) < 0) {
            Trace::Add(kTraceError, kTraceVideo, trace_id_, "%s: ResampleFrame failed", kWhere);
            continue;
        }
        if (!e->output.buffer) {
            Trace::Add(kTraceError, kTraceVideo, trace_id_, "%s: FrameBuffer failed", kWhere);
            continue;
        }
        if (x + static_cast<int>(e->output.width) > width_ || y + static_cast<int>(e->output.height) > height_) {
            Trace::Add(kTraceError, kTraceVideo, trace_id_, "%s: ViELayout resample invalid", kWhere);
            continue;
        }
        Paste(e->output, e->id, x, y);
    }
    redraw_ = false;
    lastFrameCount = n;
    return 0;
}

ViEFrameMerger::GridEntry ViEFrameMerger::Grid(int cells) const
{
    std::lock_guard<std::mutex> lock(lock_);
    return cells >= 1 && cells <= kMaxTiles ? grid_[cells] : GridEntry{};
}

std::vector<int> ViEFrameMerger::Members() const
{
    std::lock_guard<std::mutex> lock(lock_);
    std::vector<int> ids;
    for (const auto& m : members_)
        ids.push_back(m->id);
    return ids;
}

int ViEFrameMerger::ScreenId() const
{
    std::lock_guard<std::mutex> lock(lock_);
    return screen_.id;
}

int ViEFrameMerger::CanvasWidth() const
{
    std::lock_guard<std::mutex> lock(lock_);
    return width_;
}

int ViEFrameMerger::CanvasHeight() const
{
    std::lock_guard<std::mutex> lock(lock_);
    return height_;
}

std::vector<uint8_t> ViEFrameMerger::Canvas() const
{
    std::lock_guard<std::mutex> lock(lock_);
    if (!merged_frame_buffer_ || !enabled_)
        return {};
    const uint8_t* p = merged_frame_buffer_.get();
    return std::vector<uint8_t>(p, p + CalcBufferSize(kI420, width_, height_));
}

uint32_t ViEFrameMerger::LayoutComputations() const
{
    std::lock_guard<std::mutex> lock(lock_);
    return layout_computations_;
}

void ViEFrameMerger::SetDrawObserver(std::function<void(const Draw&)> observer)
{
    std::lock_guard<std::mutex> lock(lock_);
    observer_ = std::move(observer);
}

} // namespace ruvedor
