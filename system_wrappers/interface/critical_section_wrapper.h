// Recursive lock of the media engine.
#pragma once

namespace ruvedor {

class CriticalSectionWrapper {
public:
    // Trailing arguments (label, source file, line) serve diagnostics only.
    static CriticalSectionWrapper* CreateCriticalSection(const char* label = nullptr,
                                                         const char* file = nullptr, int line = 0);
    virtual ~CriticalSectionWrapper() {}
    // The same thread may enter again; every Enter needs a Leave.
    virtual void Enter() = 0;
    virtual bool TryEnter() = 0;
    virtual void Leave() = 0;
};

// Holds a critical section for the lifetime of the scope.
class CriticalSectionScoped {
public:
    explicit CriticalSectionScoped(CriticalSectionWrapper* cs) : cs_(cs) { cs_->Enter(); }
    explicit CriticalSectionScoped(CriticalSectionWrapper& cs) : cs_(&cs) { cs_->Enter(); }
    ~CriticalSectionScoped() { cs_->Leave(); }
    CriticalSectionScoped(const CriticalSectionScoped&) = delete;
    CriticalSectionScoped& operator=(const CriticalSectionScoped&) = delete;

private:
    CriticalSectionWrapper* cs_;
};

} // namespace ruvedor
