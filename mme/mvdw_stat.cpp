// The video statistics texts: the full, sent and received templates (rows of
// 34 characters and CR LF, "N/A" values at column 18) and the writers that
// overwrite one row's value in place.
#include <array>
#include <charconv>
#include <cstdio>
#include <cstdint>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#if defined(__x86_64__) && defined(__GNUC__)
#include <immintrin.h>
#endif

#include "mme/mme_internal.h"
#include "mme/mme_strm.h"
#include "mme/mvdw.h"

#if defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer) || __has_feature(memory_sanitizer)
#define MVDW_STAT_SAN_FEATURE 1
#endif
#endif
#ifndef MVDW_STAT_SAN_FEATURE
#define MVDW_STAT_SAN_FEATURE 0
#endif

namespace {

struct MvdwStatRow {
    const char *pcLabel; // with its leading blanks
    bool bHeader;
};

constexpr MvdwStatRow kMvdwStatRows[MVDW_STAT_ROWS] = {
    {"Sent Statistics:", true}, {"  Packets:", false}, {"  Lost:", false}, {"  Lost Ratio:", false},
    {"  Jitter:", false}, {"  FPS/Key-F/SLI-F:", false}, {"  Resolution:", false}, {"  Bitrate(Total):", false},
    {"    Cdc/Set:", false}, {"    FEC:", false}, {"    NACK:", false}, {"    redNum:", false}, {"    QP:", false},
    {"  Codec:", false}, {"  SpMos:", false}, {"  PSNR:", false}, {"  EncodeTime:", false},
    {"Received Statistics:", true}, {"  Packets:", false}, {"  Lost:", false}, {"  Lost Ratio:", false},
    {"  Jitter:", false}, {"  Framerate:", false}, {"  Resolution:", false}, {"  Bitrate:", false},
    {"  Codec:", false}, {"  PvMos:", false}, {"  DecodeTime:", false},
    {"General Statistics:", true}, {"  Capture Res:", false}, {"  Capture Fr:", false}, {"  Render Fr:", false},
    {"  RTT:", false}, {"  Netw Status:", false}, {"  CPU Load:", false},
    {"Configuration:", true}, {"  Capture:", false}, {"  Local IP:", false}, {"  Local Port:", false},
    {"  Remote IP:", false}, {"  Remote Port:", false}, {"  RTCP Mux:", false}, {"  SRTP:", false},
    {"  Codec:", false}, {"  Payload:", false}, {"  Bitrate:", false}, {"  Framerate:", false},
    {"  Resolution:", false}, {"  Auto Fallback:", false}, {"  FEC:", false}, {"  FIR:", false},
    {"  Key Interval:", false}, {"    Repeat:", false}, {"  NACK:", false}, {"  RTX:", false}, {"  TMMBR:", false},
    {"  RPSI:", false}, {"  Small NALU:", false}, {"  ARS:", false}, {"    BR Min:", false},
    {"    BR Max:", false}, {"    FR Min:", false}, {"    FR Max:", false}, {"  Res. Ctrl:", false},
    {"  Res. Mode:", false}, {"  Fr Ctrl:", false}, {"  CPU Load Ctrl:", false}, {"    Target:", false},
    {"  Bw Efficient:", false}, {"  Error Conceal:", false}, {"  Enhance color:", false},
    {"  Boost bright:", false}, {"  Boost contrast:", false}, {"  RTP Ext:", false}, {"  Render Name:", false},
};
constexpr MvdwStatRow kMvdwSentRows[MVDW_SENT_ROWS] = {
    {"  Packets:", false}, {"  Capture Res:", false}, {"  Capture Fr:", false},
    {"  FPS/IDR:", false}, {"  Resolution:", false}, {"  Bitrate/Setrate:", false},
    {"    QP:", false}, {"  EncodeTime:", false}, {"  Codec:", false},
};
constexpr MvdwStatRow kMvdwRecvRows[MVDW_RECV_ROWS] = {
    {"  Packets:", false}, {"  Bitrate:", false}, {"  FPS/FIR:", false}, {"  Resolution:", false},
    {"  Render FR:", false}, {"  DecodeTime:", false}, {"  Codec:", false}, {"  PvMos:", false},
};

template <size_t N> constexpr std::array<char, N * MVDW_STAT_ROW + 1> mvdwBuildText(const MvdwStatRow (&rows)[N])
{
    std::array<char, N * MVDW_STAT_ROW + 1> t{};
    for (size_t r = 0; r < N; r++) {
        char *row = t.data() + r * MVDW_STAT_ROW;
        for (size_t c = 0; c < 34; c++)
            row[c] = ' ';
        size_t c = 0;
        for (const char *p = rows[r].pcLabel; *p && c < 34; p++)
            row[c++] = *p;
        if (!rows[r].bHeader) {
            row[18] = 'N';
            row[19] = '/';
            row[20] = 'A';
        }
        row[34] = '\r';
        row[35] = '\n';
    }
    return t;
}

constexpr auto kMvdwStatText = mvdwBuildText(kMvdwStatRows);
constexpr auto kMvdwSentText = mvdwBuildText(kMvdwSentRows);
constexpr auto kMvdwRecvText = mvdwBuildText(kMvdwRecvRows);

// n bytes (at most 33) from pcSrc to pcDst in two overlapping fixed-size
// moves of the size class of n: no byte outside [pcSrc, pcSrc + n) is read.
void mvdwStatCopy(char *pcDst, const char *pcSrc, size_t n)
{
    if (n >= 16) {
        char lo[16], hi[16];
        std::memcpy(lo, pcSrc, 16);
        std::memcpy(hi, pcSrc + n - 16, 16);
        std::memcpy(pcDst, lo, 16);
        std::memcpy(pcDst + n - 16, hi, 16);
        if (n > 32)
            pcDst[16] = pcSrc[16]; // 33: the middle byte falls between the halves
    } else if (n >= 8) {
        uint64_t lo, hi;
        std::memcpy(&lo, pcSrc, 8);
        std::memcpy(&hi, pcSrc + n - 8, 8);
        std::memcpy(pcDst, &lo, 8);
        std::memcpy(pcDst + n - 8, &hi, 8);
    } else if (n >= 4) {
        uint32_t lo, hi;
        std::memcpy(&lo, pcSrc, 4);
        std::memcpy(&hi, pcSrc + n - 4, 4);
        std::memcpy(pcDst, &lo, 4);
        std::memcpy(pcDst + n - 4, &hi, 4);
    } else if (n > 0) {
        pcDst[0] = pcSrc[0];
        pcDst[n / 2] = pcSrc[n / 2];
        pcDst[n - 1] = pcSrc[n - 1];
    }
}

// Any row and any value: the colon among columns 0 to 16, a bounded length
// scan that reads no byte past the value's end. Kept out of line so that the
// whole-row writer below needs no saved registers.
__attribute__((noinline)) void mvdwStatPutPlain(char *row, const char *pcValue)
{
    size_t a;
#if defined(__SSE2__)
    // Columns 0 to 15 in one register: the colon found by one compare, the
    // blanks from column a merged in, stored back whole. A narrower store
    // there would make the next write's load of the row wait for it.
    const __m128i head = _mm_loadu_si128(reinterpret_cast<const __m128i *>(row));
    const unsigned colons = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(head, _mm_set1_epi8(':')))) |
                            (row[16] == ':' ? 1u << 16 : 0u);
    a = colons ? static_cast<size_t>(__builtin_ctz(colons)) + 1 : 18;
    const __m128i col = _mm_setr_epi8(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15);
    const __m128i blank = _mm_cmpgt_epi8(col, _mm_set1_epi8(static_cast<char>(a - 1)));
    _mm_storeu_si128(reinterpret_cast<__m128i *>(row),
                     _mm_or_si128(_mm_andnot_si128(blank, head), _mm_and_si128(blank, _mm_set1_epi8(' '))));
    if (a <= 16)
        row[16] = ' ';
    if (a <= 17)
        row[17] = ' ';
#else
    a = static_cast<size_t>(MmeStatValueCol(row));
    std::memset(row + a, ' ', 18 - a);
#endif
    std::memset(row + 18, ' ', 16);
    const size_t room = 34 - a; // 16 to 33
    const char *v = pcValue ? pcValue : "null";
    const size_t n = strnlen(v, room + 1);
    if (n <= 16)
        mvdwStatCopy(row + 18, v, n);
    else
        mvdwStatCopy(row + a, v, n < room ? n : room);
}

#if defined(__SSE2__) && !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__) && !MVDW_STAT_SAN_FEATURE
#define MVDW_STAT_WHOLE_ROW 1
// Masks for "column below k" and "blank from column k" in one table (one
// base address): the 16 bytes at kMvdwStatMasks + 32 - k are 0xff in the first
// k places and 0 after them, those at kMvdwStatMasks + 96 - k are 0 and then
// blanks (k from 0 to 32).
constexpr std::array<unsigned char, 128> mvdwStatMasks()
{
    std::array<unsigned char, 128> m{};
    for (size_t i = 0; i < 32; i++) {
        m[i] = 0xff;
        m[96 + i] = ' ';
    }
    return m;
}
alignas(64) constexpr std::array<unsigned char, 128> kMvdwStatMasks = mvdwStatMasks();

inline __m128i mvdwLoad16(uintptr_t at)
{
    return _mm_loadu_si128(reinterpret_cast<const __m128i *>(at));
}

// x in its first k bytes, blanks after them.
inline __m128i mvdwKeepFirst(__m128i x, size_t k)
{
    const uintptr_t masks = reinterpret_cast<uintptr_t>(kMvdwStatMasks.data());
    return _mm_or_si128(_mm_and_si128(x, mvdwLoad16(masks + 32 - k)), mvdwLoad16(masks + 96 - k));
}

// The usual row, a colon among columns 1 to 15, written whole from registers:
// columns 0 to 15, 16 and 17, 18 to 33 in three stores. The value is read in
// 16-byte loads from 16 bytes before it to 32 bytes after its start, only when
// all of that lies in the value's page, so no load can fault; bytes beyond the
// terminator are masked off. Returns false for any other row or value.
//
// Why whole: the next write to the row loads columns 0 to 15 again. A load
// that takes its bytes from one earlier store of the same place is forwarded;
// one that spans the overlapping moves of a long value (copied to the column
// after the colon) waits until those stores reach the cache. And the head is
// stored only when it changed, since its new bytes depend on the loaded ones:
// a head that changes on every write chains each call to the previous one.
inline bool mvdwStatPutWholeRow(char *row, const char *v)
{
    uintptr_t pv = reinterpret_cast<uintptr_t>(v);
    // The loads below may cover bytes beside the value's object (never beyond
    // its page): hide the address's origin, so that the compiler neither
    // reasons about that object's bounds nor warns about them.
    __asm__("" : "+r"(pv));
    const __m128i head = _mm_loadu_si128(reinterpret_cast<const __m128i *>(row));
    const unsigned colons = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(head, _mm_set1_epi8(':'))));
    const size_t c = static_cast<size_t>(__builtin_ctzll(colons | 0x10000u));
    // A null value fails the page test too: the plain writer shows "null".
    if (((pv & 4095) - 16 > 4096 - 32 - 16) | (c - 1 > 14))
        return false;
    const size_t a = c + 1; // 2 to 16
    const __m128i zero = _mm_setzero_si128();
    const __m128i first = mvdwLoad16(pv);
    const unsigned ends = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(first, zero)));
    __m128i newHead, tail;
    uint16_t mid;
    if (ends) {
        // Up to 15 characters, the common case: blanks after the colon, the
        // value at column 18.
        newHead = mvdwKeepFirst(head, a);
        mid = 0x2020;
        tail = mvdwKeepFirst(first, static_cast<size_t>(__builtin_ctzll(ends)));
    } else {
        // The length up to 32: with a >= 2 the room is at most 32, so a
        // longer value is cut the same.
        const size_t n = static_cast<size_t>(__builtin_ctzll(
            static_cast<uint64_t>(static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(mvdwLoad16(pv + 16), zero))))
                << 16 |
            uint64_t{1} << 32));
        const size_t p = n > 16 ? a : 18; // the value's first column
        size_t end = p + n;               // the column after its last character
        end = end < 34 ? end : 34;
        // Columns 18 to 33: the value's bytes from column p, blanks after it.
        tail = mvdwKeepFirst(mvdwLoad16(pv + 18 - p), end - 18);
        // Columns 0 to 17: the label up to the colon, then blanks or, from
        // column a, the value's first bytes (a value longer than 16 fills
        // everything after the colon).
        const uintptr_t masks = reinterpret_cast<uintptr_t>(kMvdwStatMasks.data());
        const uintptr_t from = n > 16 ? pv - a : masks + 96; // blanks
        const __m128i label = mvdwLoad16(masks + 32 - a);
        const __m128i fill = mvdwLoad16(from);
        newHead = _mm_xor_si128(fill, _mm_and_si128(label, _mm_xor_si128(fill, head)));
        std::memcpy(&mid, reinterpret_cast<const char *>(from + 16), 2);
    }
    if (_mm_movemask_epi8(_mm_cmpeq_epi8(newHead, head)) != 0xffff)
        _mm_storeu_si128(reinterpret_cast<__m128i *>(row), newHead);
    std::memcpy(row + 16, &mid, 2);
    _mm_storeu_si128(reinterpret_cast<__m128i *>(row + 18), tail);
    return true;
}
#endif

#if defined(MVDW_STAT_WHOLE_ROW) && defined(__x86_64__) && defined(__ELF__) && defined(__has_attribute)
#if __has_attribute(ifunc) && __has_attribute(target)
#define MVDW_STAT_AVX512 1
#define MVDW_STAT_AVX512_TARGET __attribute__((target("avx512f,avx512bw,avx512vl,bmi,bmi2")))
// Colons and blanks loaded from memory (the compiler would build each in a
// register with two moves, in each branch that needs it): their addresses
// are hidden from it.
alignas(16) constexpr char kMvdwStatColons[16] = {':', ':', ':', ':', ':', ':', ':', ':',
                                                  ':', ':', ':', ':', ':', ':', ':', ':'};
alignas(16) constexpr char kMvdwStatBlanks[16] = {' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ',
                                                  ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' '};

// The same rows as the SSE2 writer, with AVX-512 byte masks: a masked load
// reads none of its masked-off bytes (nor faults on them), so the value's
// bytes are taken from where they lie, with blanks merged in by the load
// itself, and no mask tables or page test before the value are needed. The
// value's page must still hold its first 32 bytes, as the length is found by
// plain 16-byte loads. Any other row or value goes to the plain writer.
MVDW_STAT_AVX512_TARGET inline void mvdwStatPutRowAvx512(char *row, const char *v)
{
    uintptr_t pv = reinterpret_cast<uintptr_t>(v);
    __asm__("" : "+r"(pv)); // as above: the masked loads lie beside the value's object
    const char *pcColons = kMvdwStatColons, *pcBlanks = kMvdwStatBlanks;
    __asm__("" : "+r"(pcColons), "+r"(pcBlanks));
    const __m128i head = _mm_loadu_si128(reinterpret_cast<const __m128i *>(row));
    const __m128i blanks = _mm_load_si128(reinterpret_cast<const __m128i *>(pcBlanks));
    const unsigned colons = _mm_cmpeq_epi8_mask(head, _mm_load_si128(reinterpret_cast<const __m128i *>(pcColons)));
    // A null value, one at the start of a page or within 31 bytes of its
    // end, and no colon among columns 1 to 15 before one in column 0: the
    // plain writer. The lowest colon bit alone is 2 to 1 << 15 in the usual row.
    if (((pv - 1) & 4095) > 4095 - 32 || (colons & (0u - colons)) < 2)
        return mvdwStatPutPlain(row, reinterpret_cast<const char *>(pv)); // the same value, one register
    // The columns after the first colon.
    const __mmask16 after = static_cast<__mmask16>(~(colons ^ (colons - 1)));
    const __m128i first = _mm_loadu_si128(reinterpret_cast<const __m128i *>(pv));
    const unsigned ends = _mm_testn_epi8_mask(first, first);
    __m128i tail;
    uint16_t mid;
    if (ends) {
        // Up to 15 characters, the common case: blanks after the colon, the
        // value's bytes before its terminator at column 18.
        if (_mm_mask_cmpneq_epi8_mask(after, head, blanks))
            _mm_storeu_si128(reinterpret_cast<__m128i *>(row), _mm_mask_mov_epi8(head, after, blanks));
        mid = 0x2020;
        tail = _mm_mask_mov_epi8(blanks, static_cast<__mmask16>(~ends & (ends - 1)), first);
    } else {
        const unsigned a = static_cast<unsigned>(__builtin_ctz(colons)) + 1; // 2 to 16
        // 16 to 32 characters: with a >= 2 the room is at most 32.
        const __m128i second = _mm_loadu_si128(reinterpret_cast<const __m128i *>(pv + 16));
        const unsigned n = 16u + static_cast<unsigned>(__builtin_ctz(_mm_testn_epi8_mask(second, second) | 0x10000u));
        if (n == 16) {
            if (_mm_mask_cmpneq_epi8_mask(after, head, blanks))
                _mm_storeu_si128(reinterpret_cast<__m128i *>(row), _mm_mask_mov_epi8(head, after, blanks));
            mid = 0x2020;
            tail = first;
        } else {
            // From column a: the value, cut at column 34, blanks after it.
            const unsigned end = a + n < 34 ? a + n : 34;
            const __m128i newHead = _mm_mask_loadu_epi8(head, after, reinterpret_cast<const void *>(pv - a));
            if (_mm_cmpneq_epi8_mask(newHead, head))
                _mm_storeu_si128(reinterpret_cast<__m128i *>(row), newHead);
            std::memcpy(&mid, reinterpret_cast<const void *>(pv + 16 - a), 2);
            tail = _mm_mask_loadu_epi8(blanks, static_cast<__mmask16>(_bzhi_u32(~0u, end - 18)),
                                       reinterpret_cast<const void *>(pv + 18 - a));
        }
    }
    std::memcpy(row + 16, &mid, 2);
    _mm_storeu_si128(reinterpret_cast<__m128i *>(row + 18), tail);
}
#endif
#endif

// Row iRow (from 1) of a text; null for no text or row 0.
inline char *mvdwStatRow(char *pcText, unsigned int iRow)
{
    if (__builtin_expect(!pcText || iRow < 1, 0))
        return nullptr;
    return pcText + size_t{iRow} * MVDW_STAT_ROW - MVDW_STAT_ROW;
}

// The writer's paths: 0 plain, 1 SSE2 whole row, 2 AVX-512 whole row.
template <int Path> void mvdwStatPut(char *pcText, unsigned int iRow, const char *pcValue)
{
    char *row = mvdwStatRow(pcText, iRow);
    if (!row)
        return;
#if defined(MVDW_STAT_WHOLE_ROW)
    if constexpr (Path == 1) {
        if (mvdwStatPutWholeRow(row, pcValue))
            return;
    }
#endif
    mvdwStatPutPlain(row, pcValue);
}

#if defined(MVDW_STAT_AVX512)
MVDW_STAT_AVX512_TARGET void mvdwStatPutAvx512(char *pcText, unsigned int iRow, const char *pcValue)
{
    if (char *row = mvdwStatRow(pcText, iRow))
        mvdwStatPutRowAvx512(row, pcValue);
}

bool mvdwStatHasAvx512()
{
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw") &&
           __builtin_cpu_supports("avx512vl") && __builtin_cpu_supports("bmi") && __builtin_cpu_supports("bmi2");
}

// Chosen once, when the library is loaded: the exported writer's calls then
// cost no more than a direct call into the library.
extern "C" MvdwStatPutFn mvdwStatResolvePut()
{
    return mvdwStatHasAvx512() ? mvdwStatPutAvx512 : mvdwStatPut<1>;
}
#endif

} // namespace

extern "C" {

const char *const g_pcMvdwStatTemplate = kMvdwStatText.data();
const char *const g_pcMvdwSentTemplate = kMvdwSentText.data();
const char *const g_pcMvdwRecvTemplate = kMvdwRecvText.data();

#if defined(MVDW_STAT_AVX512)
void Mvdw_StatPutValueStr(char *pcText, unsigned int iRow, const char *pcValue)
    __attribute__((ifunc("mvdwStatResolvePut")));
#else
void Mvdw_StatPutValueStr(char *pcText, unsigned int iRow, const char *pcValue)
{
#if defined(MVDW_STAT_WHOLE_ROW)
    mvdwStatPut<1>(pcText, iRow, pcValue);
#else
    mvdwStatPut<0>(pcText, iRow, pcValue);
#endif
}
#endif

MvdwStatPutFn Mvdw_StatPutValueStrPath(int iPath)
{
    switch (iPath) {
    case 0: return mvdwStatPut<0>;
#if defined(MVDW_STAT_WHOLE_ROW)
    case 1: return mvdwStatPut<1>;
#endif
#if defined(MVDW_STAT_AVX512)
    case 2: return mvdwStatHasAvx512() ? mvdwStatPutAvx512 : nullptr;
#endif
    default: return nullptr;
    }
}

void Mvdw_StatPutValueInt(char *pcText, unsigned int iRow, int iValue)
{
    // As "%d", without the formatter: the refill writes several a second.
    char v[16];
    *std::to_chars(v, v + sizeof(v) - 1, iValue).ptr = '\0';
    Mvdw_StatPutValueStr(pcText, iRow, v);
}

void Mvdw_StatPutValueBool(char *pcText, unsigned int iRow, int bValue)
{
    Mvdw_StatPutValueStr(pcText, iRow, bValue ? "on" : "off");
}

} // extern "C"
