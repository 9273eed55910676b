// Process-wide registry of the SSRCs that local RTP streams use. Reference
// counted: every RTP sender holds one reference for its lifetime.
#pragma once

#include <cstdint>
#include <set>

namespace ruvedor {

class CriticalSectionWrapper;

// Unpredictable 32-bit value from the kernel's random source (RFC 3550
// wants SSRCs and initial sequence numbers that others cannot guess).
uint32_t RtpRandomUWord32();
// Initial sequence number: 0..32767.
uint16_t RtpRandomSequenceNumber();

enum CountOperation { kRelease = 0, kAddRef = 1, kAddRefNoCreate = 2 };

class SSRCDatabase {
public:
    static SSRCDatabase* GetSSRCDatabase();
    static void ReturnSSRCDatabase();
    // Release, add a reference (creating the instance), or add one only when
    // the instance exists. Returns the instance or null.
    static SSRCDatabase* StaticInstance(CountOperation countOperation);

    // A value neither 0, 0xFFFFFFFF nor registered; it is registered.
    uint32_t CreateSSRC();
    int32_t RegisterSSRC(uint32_t ssrc);
    int32_t ReturnSSRC(uint32_t ssrc);

private:
    SSRCDatabase();
    ~SSRCDatabase();
    SSRCDatabase(const SSRCDatabase&) = delete;
    SSRCDatabase& operator=(const SSRCDatabase&) = delete;

    std::set<uint32_t> _ssrcSet;
    CriticalSectionWrapper* _critSect;
};

} // namespace ruvedor
