// Trace ids, labels and error codes shared by the video engine's classes.
#pragma once

#include <cstdint>

namespace ruvedor {

// Every lock and read-write lock of the engine carries this label.
inline constexpr const char kViELockLabel[] = "/ruvedor/video/core";

// Engine instance id in the upper 16 bits, the object id below (0xffff for
// -1, meaning none).
inline int ViEId(int engine_id, int object_id = -1)
{
    return static_cast<int>((static_cast<uint32_t>(engine_id) << 16) +
                            (object_id == -1 ? 0xffffu : static_cast<uint32_t>(object_id & 0xffff)));
}

// A hook slot that takes one object at a time: -1 when the slot is taken
// or the object is null, else 0.
template <typename T>
int ViEAttach(T*& slot, T* object)
{
    if (slot || !object)
        return -1;
    slot = object;
    return 0;
}

// -1 when the slot is empty, else 0 and empty.
template <typename T>
int ViEDetach(T*& slot)
{
    if (!slot)
        return -1;
    slot = nullptr;
    return 0;
}

// A receiver repeats its key-frame request until a key frame reaches its
// decoder. A repeat later than the key frame answering the last request could
// have crossed the link and been decoded means that key frame was lost: one
// such repeat within the second is honoured, else every lost key frame would
// cost the receiver a whole second more of pictures. This is how long after
// the last request it is honoured.
inline int64_t ViEKeyFrameRepeatAfterMs(int64_t rtt_ms)
{
    return rtt_ms + 200 > 300 ? rtt_ms + 200 : 300;
}

// Capture devices and file players handed out by the input manager.
inline constexpr int kViECaptureIdBase = 4096;
inline constexpr int kViEMaxCaptureDevices = 10;
inline constexpr int kViECaptureIdMin = kViECaptureIdBase + 1;                      // 4097
inline constexpr int kViECaptureIdMax = kViECaptureIdBase + kViEMaxCaptureDevices;  // 4106
// Entries in this range count as capture devices when device names are compared.
inline constexpr int kViECaptureNameIdMax = kViECaptureIdBase + 255;                // 4351
inline constexpr int kViEFileIdBase = 8192;
inline constexpr int kViEMaxFilePlayers = 15;
inline constexpr int kViEFileIdMin = kViEFileIdBase + 1;                            // 8193
inline constexpr int kViEFileIdMax = kViEFileIdBase + kViEMaxFilePlayers;          // 8207

} // namespace ruvedor
