// Readers-writer lock of the media engine.
#pragma once

namespace ruvedor {

// Every acquire must be matched by a release of the same kind, exclusive or shared; the two scoped
// classes below do this pairing for their callers.
class RWLockWrapper {
public:
    // An initialised lock, or null when it cannot be made.
    static RWLockWrapper* CreateRWLock(const char* label = nullptr, const char* file = nullptr,
                                       int line = 0);
    virtual ~RWLockWrapper() {}
    virtual void AcquireLockExclusive() = 0;
    virtual void ReleaseLockExclusive() = 0;
    virtual void AcquireLockShared() = 0;
    virtual void ReleaseLockShared() = 0;

protected:
    // Protected, so code that holds the finished lock cannot set it up a second time.
    virtual int Init() = 0;
};

// Holds the lock shared until the end of the scope, early returns included. Only a reference is
// kept, so the lock must outlive this object.
class ReadLockScoped {
public:
    explicit ReadLockScoped(RWLockWrapper& lock) : lock_(lock) { lock_.AcquireLockShared(); }
    ~ReadLockScoped() { lock_.ReleaseLockShared(); }
    // A copy would release twice what was acquired once.
    ReadLockScoped(const ReadLockScoped&) = delete;
    ReadLockScoped& operator=(const ReadLockScoped&) = delete;

private:
    RWLockWrapper& lock_;
};

class WriteLockScoped {
public:
    explicit WriteLockScoped(RWLockWrapper& lock) : lock_(lock) { lock_.AcquireLockExclusive(); }
    ~WriteLockScoped() { lock_.ReleaseLockExclusive(); }
    WriteLockScoped(const WriteLockScoped&) = delete;
    WriteLockScoped& operator=(const WriteLockScoped&) = delete;

private:
    RWLockWrapper& lock_;
};

} // namespace ruvedor
