// The pre-encoded video file (".svc") played as a camera: a 5-byte header
// (width and height, 2 bytes each, and the frame rate, 1 byte, big-endian),
// then frames of a 3-byte header (unit count, flag bytes F1 and F2) and their
// units (4-byte big-endian length, then the data). The reader hands out one
// frame's units at a time and sets the capture flag word from F1 and F2; the
// player thread "svcplay" feeds the units to the media framework's capture
// and paces frames that end a picture at 1000 / frame rate ms.
//
// Threads: the player state is process-wide under one lock (ApiMutex, which
// the device tests share); the player thread never takes it. The flag word
// is shared with the capture side, which may set the restart bit during a
// unit's call: it is read and written atomically.
#pragma once

#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "utils/fenra/fenra.h"

namespace tvmc {

constexpr int kErrSvcBusy = -30113;
constexpr int kErrSvcFile = -30114;
// Longest path the player keeps (its name buffer holds 1023 characters).
constexpr size_t kSvcPathMax = 1023;

// Flag word bits of a unit.
constexpr uint64_t kSvcLastUnit = 1ull << 16;
constexpr uint64_t kSvcPictureEnd = 1ull << 17;
constexpr uint64_t kSvcRestart = 1ull << 25;

struct SvcHeader {
    int width = 0, height = 0, fps = 0;
};

// The header and the first frame's header of a file at its start: 0 (the
// file back at offset 0), or kErrSvcFile.
int SvcProbe(FILE *f, SvcHeader &header);

class SvcReader {
public:
    enum Step { kFrame, kRewound, kEnd };
    SvcReader(FILE *f, const SvcHeader &header);
    // One frame: each unit to unit(data, length) with flags set for it.
    // kRewound at the end of the file (the next call reads the first frame
    // again); kEnd when a pass from the first frame gave no whole frame or a
    // unit is longer than the player's buffer of width x height x 3 bytes
    // (held only as large as the longest unit the file holds).
    Step Next(uint64_t &flags, const std::function<void(uint8_t *, uint32_t)> &unit);
    void Rewind();
    const std::string &Why() const { return why_; }

private:
    FILE *f_;
    uint64_t limit_;
    long size_ = 0;
    std::vector<uint8_t> buffer_;
    bool frameSincePass_ = false;
    std::string why_;
};

// The lock of the C interface's device tests and player.
fenra::Mutex &ApiMutex();
// Tvm_OpenFileAsCamera of a ".svc" path; Tvm_CloseFile of one and
// Tvm_Finalize2 stop the player.
int SvcOpen(const char *path);
void SvcStop();

} // namespace tvmc
