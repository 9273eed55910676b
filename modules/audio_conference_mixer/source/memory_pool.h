// A pool of reusable objects (the mixer's AudioFrames). PopMemory hands out a
// free object, growing by the initial size when none is left; ReturnMemory
// takes it back, keeping at most twice the initial size free. Thread-safe:
// every operation takes the pool's own lock.
#pragma once

#include <cstdint>

#include "modules/audio_conference_mixer/source/memory_pool_posix.h"

namespace ruvedor {

template <class MemoryType>
class MemoryPool {
public:
    // Creates the pool with `initialPoolSize` objects ready; 0 (or -1 when the
    // pool cannot be made). The texts and the line tag the creation site.
    static int32_t CreateMemoryPool(MemoryPool*& memoryPool, uint32_t initialPoolSize,
                                    const char* path = nullptr, const char* file = nullptr,
                                    int line = 0)
    {
        memoryPool = new MemoryPool(initialPoolSize, path, file, line);
        if (!memoryPool->ptrImpl_) {
            delete memoryPool;
            memoryPool = nullptr;
            return -1;
        }
        return 0;
    }
    // Deletes the pool unless objects are still out; the pointer is cleared
    // only when the pool is gone.
    static void DestroyMemoryPool(MemoryPool*& memoryPool)
    {
        if (memoryPool && memoryPool->ptrImpl_->Terminate()) {
            delete memoryPool;
            memoryPool = nullptr;
        }
    }

    int32_t PopMemory(MemoryType*& memory) { return ptrImpl_->PopMemory(memory); }
    int32_t ReturnMemory(MemoryType* memory) { return ptrImpl_->ReturnMemory(memory); }
    int32_t FreeMemory() { return ptrImpl_->FreeMemory(); }

    MemoryPoolImpl<MemoryType>& impl() { return *ptrImpl_; }

private:
    MemoryPool(uint32_t initialPoolSize, const char* path, const char* file, int line)
        : ptrImpl_(new MemoryPoolImpl<MemoryType>(initialPoolSize, path, file, line))
    {
    }
    ~MemoryPool() { delete ptrImpl_; }

    MemoryPoolImpl<MemoryType>* ptrImpl_;
};

} // namespace ruvedor
