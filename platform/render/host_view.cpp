/*
 * View properties and the last presented picture are kept behind one mutex per view, so setters,
 * getters and presents may come from different threads. A present replaces the whole frame and
 * raises the counter in one locked step, and readBack copies it out the same way, so pixels and
 * size belong together.
 */
#include "platform/render/host_view.h"

#include <string.h>

namespace wexo::platform {

HostView::HostView(float width, float height, bool drawingLayer) : drawingLayer_(drawingLayer)
{
    bounds_.width = width;
    bounds_.height = height;
}

// Getters return a copy taken under the lock, so the caller's value does not change afterwards.
// Two separate calls are not atomic together, and the superview is a bare pointer that the view
// does not own.
#define WEXO_VIEW_GET(type, name, field)      \
    type HostView::name() const               \
    {                                         \
        std::lock_guard<std::mutex> l(mu_);   \
        return field;                         \
    }
#define WEXO_VIEW_SET(type, name, field)      \
    void HostView::name(type v)               \
    {                                         \
        std::lock_guard<std::mutex> l(mu_);   \
        field = v;                            \
    }

WEXO_VIEW_GET(ViewRect, bounds, bounds_)
WEXO_VIEW_SET(ViewRect, setBounds, bounds_)
WEXO_VIEW_GET(HostView *, superview, superview_)
WEXO_VIEW_SET(HostView *, setSuperview, superview_)
WEXO_VIEW_GET(bool, inWindow, inWindow_)
WEXO_VIEW_SET(bool, setInWindow, inWindow_)
WEXO_VIEW_GET(bool, hidden, hidden_)
WEXO_VIEW_SET(bool, setHidden, hidden_)
WEXO_VIEW_GET(float, contentsScale, scale_)
WEXO_VIEW_SET(float, setContentsScale, scale_)
WEXO_VIEW_GET(double, rotation, rotation_)
WEXO_VIEW_SET(double, setRotation, rotation_)
WEXO_VIEW_GET(ViewRect, sublayerFrame, sublayer_)
WEXO_VIEW_SET(ViewRect, setSublayerFrame, sublayer_)
WEXO_VIEW_GET(std::vector<ViewAnimation>, animations, animations_)
WEXO_VIEW_GET(uint64_t, presentCount, presents_)

void HostView::recordAnimation(ViewAnimation a)
{
    std::lock_guard<std::mutex> l(mu_);
    animations_.push_back(std::move(a));
}

// Reverses the row order while copying: with height 3, stored row 0 comes from source row 2.
// Source rows must be tightly packed, width * 4 bytes each. Null or empty input is ignored,
// keeping the previous frame and count.
void HostView::present(const uint8_t *rgba, int width, int height)
{
    if (!rgba || width <= 0 || height <= 0)
        return;
    size_t row = size_t(width) * 4;
    std::lock_guard<std::mutex> l(mu_);
    frame_.resize(row * size_t(height));
    for (int y = 0; y < height; y++)
        memcpy(&frame_[row * size_t(y)], rgba + row * size_t(height - 1 - y), row);
    frameW_ = width;
    frameH_ = height;
    presents_++;
}

void HostView::presentTopFirst(const uint8_t *rgba, int width, int height)
{
    if (!rgba || width <= 0 || height <= 0)
        return;
    std::lock_guard<std::mutex> l(mu_);
    // The rows already have the stored order, so one copy is enough.
    frame_.assign(rgba, rgba + size_t(width) * 4 * size_t(height));
    frameW_ = width;
    frameH_ = height;
    presents_++;
}

bool HostView::readBack(std::vector<uint8_t> &rgba, int &width, int &height) const
{
    std::lock_guard<std::mutex> l(mu_);
    // Before the first present the output arguments are left untouched.
    if (!presents_)
        return false;
    rgba = frame_;
    width = frameW_;
    height = frameH_;
    return true;
}

} // namespace wexo::platform
