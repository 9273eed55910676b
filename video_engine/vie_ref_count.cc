/*
 * Moves a count up and down under one lock, and lets Release report a drop below zero as a
 * warning, an optional last error and -1.
 */
#include "video_engine/vie_ref_count.h"

#include "system_wrappers/interface/trace.h"
#include "video_engine/include/vie_errors.h"
#include "video_engine/vie_defines.h"
#include "video_engine/vie_shared_data.h"

namespace ruvedor {

ViERefCount::ViERefCount() : crit_(CriticalSectionWrapper::CreateCriticalSection(kViELockLabel)) {}

ViERefCount::~ViERefCount() = default;

// Postfix in form only: it returns this object, not the value before the change.
ViERefCount& ViERefCount::operator++(int)
{
    CriticalSectionScoped lock(*crit_);
    count_++;
    return *this;
}

ViERefCount& ViERefCount::operator--(int)
{
    CriticalSectionScoped lock(*crit_);
    count_--;
    return *this;
}

// From a count of 1 the first call returns 0; the next takes the count to -1 and returns -1.
int ViERefCount::Release(const ViESharedData& shared, const ViEReleaseTexts& texts)
{
    const int id = ViEId(shared.instance_id());
    Trace::Add(kTraceApiCall, kTraceVideo, id, "%s", texts.api);
    int remaining;
    {
        // Decrement and read as one step, so two releases never both see the same count.
        CriticalSectionScoped lock(*crit_);
        remaining = --count_;
    }
    if (remaining < 0) {
        Trace::Add(kTraceWarning, kTraceVideo, id, "%s", texts.too_many);
        if (texts.records_error)
            shared.SetLastError(kViEReleasedTooOften);
        return -1;
    }
    // texts.count is itself the format string, so it must take exactly one int.
    Trace::Add(kTraceInfo, kTraceVideo, id, texts.count, remaining);
    return remaining;
}

} // namespace ruvedor
