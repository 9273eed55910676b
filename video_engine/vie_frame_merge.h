// The conference picture of an encoder whose send mode is 2 to 7: the latest
// frame of every member and of one screen source, composed into one I420
// canvas of the send codec's size. 2 square grid, 3 screen with a strip of
// 104 x 104 thumbnails, 4 screen with the focus member as picture in
// picture, 5 and 7 tiles placed by a ViELayout callback (5 fits each source
// inside its tile, 7 crops it), 6 the built-in tile layouts. Unchanged tiles
// stay in the canvas from one composition to the next; the canvas is cleared
// only when membership, the screen or the layout changes.
//
// Threads: StoreLastFrame from the providers' threads, Compose from the
// encoding thread, the rest from API threads. One lock (the merge lock)
// guards everything but the focus id, which is an atomic shared with the
// encoder. The draw observer runs under that lock.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

#include "modules/interface/module_common_types.h"
#include "modules/utility/source/file_media/video_frames_queue.h"
#include "modules/video_processing/main/source/spatial_resampler.h"
#include "system_wrappers/interface/tick_util.h"
#include "video_engine/include/vie_layout.h"
#include "video_engine/vie_tile_layout.h"

namespace ruvedor {

// One source of the merged picture.
struct LastFrameInfoElement_t {
    explicit LastFrameInfoElement_t(TickTimeBase* clock, int source_id = -1);

    // Queues a copy of the frame; -1 when the queue refuses it.
    int Update(const VideoFrame& frame, int angle);
    // 0 when a new frame became current, -1 when none is due, -2 when the
    // due frame was already taken.
    int UpdateRecordFrame();
    // Brings the input to the resampler's target size in the output frame.
    int Resample(VPMSimpleSpatialResampler& resampler);
    // Forgets frame, queue and rotation.
    void Clear();
    bool HasFrame() const { return input.length > 0 && input.width > 0 && input.height > 0; }
    // The input's size once rotated.
    uint32_t RotatedWidth() const { return rotation == 90 || rotation == 270 ? input.height : input.width; }
    uint32_t RotatedHeight() const { return rotation == 90 || rotation == 270 ? input.width : input.height; }

    int id;
    VideoFrame input;
    VideoFrame output;
    std::unique_ptr<VideoFramesQueue> queue;
    std::map<const VideoFrame*, int> rotations;
    int rotation = 0;
    bool updated = false;

private:
    VideoFrame rotated_;
};

class ViEFrameMerger {
public:
    enum { kMaxTiles = 16, kThumbSide = 104, kThumbGap = 20, kMaxMemberFrames = VideoFramesQueue::kMaxFrames };

    struct GridEntry {
        int columns = 0;
        int rows = 0;
        int tile = 0;
    };
    // One picture copied into the canvas (id -1 with a zero size: the canvas
    // was cleared). x and y as given to the copy.
    struct Draw {
        int id;
        int x;
        int y;
        int width;
        int height;
        bool operator==(const Draw&) const = default;
    };

    // focus: the encoder's focus member id. trace_id for the traces.
    ViEFrameMerger(int trace_id, int channel_id, TickTimeBase* clock, std::atomic<int>& focus);
    ~ViEFrameMerger();
    ViEFrameMerger(const ViEFrameMerger&) = delete;
    ViEFrameMerger& operator=(const ViEFrameMerger&) = delete;

    // Switches merging on with a send mode of 2..7 and the codec's size:
    // a larger canvas is reallocated, a smaller one reuses the buffer; the
    // grid table is rebuilt and the canvas painted black. -1 when the buffer
    // cannot be had or the grid table fails.
    int Enable(int mode, int width, int height);
    // Frees the canvas (0 x 0); members stay.
    void Disable();
    bool Enabled() const;

    // type < 1: focus only; 2: the screen; 3: a member that takes the focus;
    // others: a member.
    int AddFrameMergeMember(int id, int type);
    int RemoveFrameMergeMember(int id);
    // Frames of ids that are neither a member nor the screen are ignored.
    void StoreLastFrame(int id, const VideoFrame& frame, int angle);
    void SetLayout(ViELayout* layout);
    void SetMergeType_i(int mode, int sub_mode, int speaker_id, bool flag, int param);
    void SetRecordBlackFrame(bool record) { record_black_frame_ = record; }

    // One composition: 0 with a copy of the canvas in `out`, non-zero when
    // nothing is to be encoded this tick.
    int Compose(VideoFrame& out);

    // Inspection.
    GridEntry Grid(int cells) const;
    std::vector<int> Members() const;
    int ScreenId() const;
    int Focus() const { return focus_; }
    int CanvasWidth() const;
    int CanvasHeight() const;
    std::vector<uint8_t> Canvas() const;
    // Tile layouts computed by mode 6 (cache misses).
    uint32_t LayoutComputations() const;
    void SetDrawObserver(std::function<void(const Draw&)> observer);

private:
    struct LayoutCache {
        int count = -1;
        int mode = -1;
        int speaker = -1;
        int focus = -1;
        int ids[kMaxTiles] = {};
        int input[kMaxTiles][kLayoutRowFields] = {};
        int output[kMaxTiles][kLayoutRowFields] = {};
    };

    int BuildGridTable();
    void ClearCanvas();
    void Note(int id, int x, int y, int w, int h);
    bool Drawable(const LastFrameInfoElement_t& e, bool cleared) const;
    LastFrameInfoElement_t* Element(int id);
    int ResampleFrame(LastFrameInfoElement_t& e, bool screen);
    bool Paste(const VideoFrame& picture, int id, int x, int y);
    void DetachScreen();
    int MergeFrame();
    int AutoMergeFrame();
    int IntellegenceMergeFrame();

    const int trace_id_;
    const int channel_id_;
    TickTimeBase* clock_;
    std::atomic<int>& focus_;

    mutable std::mutex lock_;
    int mode_ = 0;
    bool enabled_ = false;
    std::vector<std::unique_ptr<LastFrameInfoElement_t>> members_;
    LastFrameInfoElement_t screen_;
    bool screen_present_ = false;
    int last_screen_rotation_ = 0;
    int last_screen_width_ = 0;
    int last_screen_height_ = 0;
    int screen_x_ = 0;
    int screen_y_ = 0;
    bool redraw_ = true;
    bool got_frames_ = true;
    std::atomic<bool> record_black_frame_{true};
    std::unique_ptr<uint8_t[]> merged_frame_buffer_;
    uint32_t merged_buffer_size_ = 0;
    int width_ = 0;
    int height_ = 0;
    GridEntry grid_[kMaxTiles + 1];
    int tile_width_ = 0;
    int tile_height_ = 0;
    ViELayout* layout_ = nullptr;
    int layout_mode_ = 13;
    int sub_mode_ = 18;
    int speaker_id_ = -1;
    bool layout_flag_ = false;
    int layout_param_ = 17;
    LayoutCache cache_;
    uint32_t layout_computations_ = 0;
    // Tiles drawn by this encoder's last built-in layout.
    int lastFrameCount = 0;
    VPMSimpleSpatialResampler resampler_a_;
    VPMSimpleSpatialResampler resampler_b_;
    VPMSimpleSpatialResampler resampler_c_;
    std::function<void(const Draw&)> observer_;
};

} // namespace ruvedor
