// Tile placement of a merged conference picture by the application: the
// encoder of a channel in send mode 5 or 7 asks it where each source goes.
#pragma once

#include <cstdint>

namespace ruvedor {

class ViELayout {
public:
    struct Item {
        int32_t id;
        int32_t x;
        int32_t y;
        int32_t width;
        int32_t height;
        int32_t reserved;   // unused by the encoder
        const char* name;   // filled by the implementer
    };
    struct LvlItem {
        int32_t id;
        int32_t level;
    };

    // The encoder fills id, width and height (the source after rotation);
    // the callee sets x, y, width and height in canvas pixels. Negative:
    // failure; 1: clear the canvas first; anything else keeps it.
    virtual int Layout(int channel_id, int canvas_width, int canvas_height, Item* items, int count,
                       int highlight_index) = 0;
    virtual int RequestLevel(int channel_id, LvlItem* items, int count) = 0;

protected:
    virtual ~ViELayout() {}
};

} // namespace ruvedor
