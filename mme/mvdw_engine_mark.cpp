// The encoder's send level, black frames and screen, the watermark family,
// the external round trip, SSRC renewal, the capture filters and the
// recording watermark blend (slot 139).
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <mutex>
#include <new>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

#include "mme/mvdw_engine.h"
#include "zez/zez.h"
#include "zos/zos_log.h"

namespace {

void markLog(uint32_t iId, const char *pcFunc, const char *pcText)
{
    // The text is passed as an argument and not as the format, so a percent sign in it is printed
    // as it stands.
    MvdLogCollection(MVD_LOG_NAME, iId, ZOS_LOG_LEVEL_ERROR, "%s %s", pcFunc, pcText);
}

// Stream id 0 names the first open stream.
ST_MVDW_STRM *markStrmOrCur(uint32_t iStrmId)
{
    // Both ways can give null, so callers test the result. They then log with the stream's own
    // dwId, because the id they were given may be 0.
    return iStrmId != 0 ? Mvdw_StrmFromId(iStrmId) : Mvdw_StrmGetCur();
}

// Logs the refusal itself, so a caller has just to return its parameter error.
bool markState(uint32_t iId, const char *pcFunc, int iState)
{
    if (iState == 1 || iState == 2)
        return true;
    markLog(iId, pcFunc, "state is not equal to 1 or 2.");
    return false;
}

// The watermark calls answer negative on failure: the last error is the
// negated result.
int markResult(uint32_t iId, const char *pcFunc, int iResult)
{
    // Positive results count as success and are flattened to 0. A result of -5 sets the last error
    // to 5 and returns MVD_ERR_ENGINE, so the engine's own number is found in the last error and
    // the log, not in the return value.
    if (iResult >= 0)
        return 0;
    MvdSetLastError(static_cast<uint32_t>(-iResult), "%s", pcFunc);
    MvdLogCollection(MVD_LOG_NAME, iId, ZOS_LOG_LEVEL_ERROR, "%s %s Error %d", pcFunc, pcFunc, iResult);
    return MVD_ERR_ENGINE;
}

// The watermark operations' checks in their order: a state other than 1 or
// 2 (when the operation takes one), a missing pointer (when it needs one,
// with its line), then the stream; the engine call gets the channel.
template <class Call>
int markOp(uint32_t iId, const char *pcFunc, const int *piState, const char *pcMissing, bool bPresent, Call call)
{
    // A null piState means the operation has no state to test, and a null pcMissing that it
    // demands no pointer. With both a bad state and a missing pointer, the state's line alone is
    // logged.
    if (piState && !markState(iId, pcFunc, *piState))
        return MVD_ERR_PARM;
    if (pcMissing && !bPresent) {
        markLog(iId, pcFunc, pcMissing);
        return MVD_ERR_PARM;
    }
    ST_MVDW_STRM *s = Mvdw_StrmFromId(iId);
    if (!s) {
        markLog(iId, pcFunc, "invalid stream id.");
        return MVD_ERR_STRM_ID;
    }
    // The call runs here, before markOp returns, so the operations below may capture their
    // arguments by reference. It is not run at all when a check above fails.
    return markResult(iId, pcFunc, call(s->iChnId));
}

} // namespace

int MvdwVideoEngine::SetEncoderSendLevel(uint32_t iStrmId, int bWithKeyFrame, uint32_t dwLevel)
{
    static const char *const f = "SetEncoderSendLevel";
    ST_MVDW_STRM *s = markStrmOrCur(iStrmId);
    if (!s)
        return MVD_ERR_STRM_ID;
    // A suspended stream has no engine channel. The 0 returned then means just that the stream was
    // found: the level is neither passed to the engine nor stored here.
    if (s->iChnId < 0) {
        MvdLogCollection(MVD_LOG_NAME, s->dwId, ZOS_LOG_LEVEL_INFO, "%s do nothing when suspended.", f);
        return 0;
    }
    if (int r = m_vie->SetEncoderSendLevel(s->iChnId, bWithKeyFrame != 0, dwLevel))
        return engineFail(s->dwId, f, f, r);
    return 0;
}

int MvdwVideoEngine::SetRecordBlackFrame(uint32_t iStrmId, int bOn)
{
    static const char *const f = "SetRecordBlackFrame";
    ST_MVDW_STRM *s = strm(iStrmId, f, "invalid stream id.");
    if (!s)
        return MVD_ERR_STRM_ID;
    if (int r = m_vie->SetRecordBlackFrame(s->iChnId, bOn != 0))
        return engineFail(iStrmId, f, f, r);
    return 0;
}

int MvdwVideoEngine::SetBlackScreen(uint32_t iStrmId, int iValue)
{
    static const char *const f = "SetBlackScreen";
    ST_MVDW_STRM *s = strm(iStrmId, f, "invalid stream id.");
    if (!s)
        return MVD_ERR_STRM_ID;
    if (int r = m_vie->SetBlackScreen(s->iChnId, iValue))
        return engineFail(iStrmId, f, f, r);
    return 0;
}

int MvdwVideoEngine::LoadWatermarkLibraries(uint32_t iStrmId, const char *pcDir)
{
    // The directory is tested before the stream, so a null path with an unknown id is reported as
    // a parameter error.
    return markOp(iStrmId, "LoadWatermarkLibraries", nullptr, "dir_path is null.", pcDir != nullptr,
                  [&](int c) { return m_vie->LoadWatermarkLibraries(c, pcDir); });
}

int MvdwVideoEngine::SetWatermarkState(uint32_t iStrmId, int iState)
{
    return markOp(iStrmId, "SetWatermarkState", &iState, nullptr, true,
                  [&](int c) { return m_vie->SetWatermarkState(c, iState); });
}

int MvdwVideoEngine::SetTextWatermarkStyle(uint32_t iStrmId, const char *pcFontFile, int iFontSize, int iFontColor,
                                           int iBackColor, int bBold, int bItalic, int bUnderline, int iAlignment,
                                           int iBorderStyle)
{
    // The missing-pointer line says url, but the argument tested is the font file. The style
    // values go to the engine without a check here.
    return markOp(iStrmId, "SetTextWatermarkStyle", nullptr, "url is null.", pcFontFile != nullptr, [&](int c) {
        return m_vie->SetTextWatermarkStyle(c, pcFontFile, iFontSize, iFontColor, iBackColor, bBold, bItalic,
                                            bUnderline, iAlignment, iBorderStyle);
    });
}

int MvdwVideoEngine::SetTextWatermarkEvent(uint32_t iStrmId, int iIndex, int iState, const char *pcText)
{
    // A null text is the engine's to take.
    return markOp(iStrmId, "SetTextWatermarkEvent", &iState, nullptr, true,
                  [&](int c) { return m_vie->SetTextWatermarkEvent(c, iIndex, iState, pcText); });
}

int MvdwVideoEngine::SetTimestampWatermark(uint32_t iStrmId, int iState, const char *pcFontFile, int iFontSize,
                                           int iColorType, int iBorderWidth, int iPosType, int iPosX, int iPosY,
                                           int bMs, int iBaseTime)
{
    // The font file is required for either state, since the pointer test does not look at iState.
    return markOp(iStrmId, "SetTimestampWatermark", &iState, "url is null.", pcFontFile != nullptr, [&](int c) {
        return m_vie->SetTimestampWatermark(c, iState, pcFontFile, iFontSize, iColorType, iBorderWidth, iPosType,
                                            iPosX, iPosY, bMs, iBaseTime);
    });
}

int MvdwVideoEngine::SetOnePictureWatermark(uint32_t iStrmId, int iIndex, int iState, const char *pcUrl, int iStart,
                                            int iEnd, int iPosX, int iPosY)
{
    return markOp(iStrmId, "SetOnePictureWatermark", &iState, "url is null.", pcUrl != nullptr, [&](int c) {
        return m_vie->SetOnePictureWatermark(c, iIndex, iState, pcUrl, iStart, iEnd, iPosX, iPosY);
    });
}

int MvdwVideoEngine::SetExternalRtt(uint32_t iStrmId, int iRttMs)
{
    ST_MVDW_STRM *s = markStrmOrCur(iStrmId);
    if (!s)
        return MVD_ERR_STRM_ID;
    if (s->iChnId < 0) {
        MvdLogCollection(MVD_LOG_NAME, s->dwId, ZOS_LOG_LEVEL_INFO, "%s do nothing when suspended.", "SetExternalRtt");
        return 0;
    }
    // No result of this call is looked at, so the operation answers 0 whenever the stream has a
    // channel.
    m_vie->SetExternalEstimatedRtt(s->iChnId, iRttMs);
    return 0;
}

int MvdwVideoEngine::ResetSsrcOnSeqWrap(uint32_t iStrmId, int bOn)
{
    ST_MVDW_STRM *s = Mvdw_StrmFromId(iStrmId);
    if (!s)
        return MVD_ERR_STRM_ID;
    // Suspension is reported as an error here, unlike in SetExternalRtt, which answers 0 for it.
    // Neither this return nor the one above writes a log line at this level.
    if (s->iChnId < 0)
        return kErrSuspended;
    m_vie->ResetSsrcOnSeqWrap(s->iChnId, bOn != 0);
    return 0;
}

// Sets, replaces or removes the effect filter of one capture device. A non-null callback installs
// a filter or changes the present one; a null callback removes it. The capturer's pstFilter owns
// the filter object and tells whether one is installed.
int MvdwVideoEngine::TptSetCaptFilter(const char *pcName, PFN_MVDRECFILTER pfnCb, unsigned long ulCookie)
{
    static const char *const f = "TptSetCaptFilter";
    if (!Mvdw_LocateMgr()) {
        markLog(0, f, "locate manager.");
        return MVD_ERR_NO_ENV;
    }
    ST_MVDW_CAPTURER *c = CaptureFind(pcName);
    if (!c) {
        // A null name is printed as an empty one, because passing null for %s is undefined in
        // printf-style formatting.
        MvdLogCollection(MVD_LOG_NAME, 0, ZOS_LOG_LEVEL_ERROR, "%s invalid capture <%s>", f, pcName ? pcName : "");
        return MVD_ERR_PARM;
    }
    const int id = static_cast<int>(c->dwCaptureId);
    if (pfnCb) {
        // The engine already holds this filter object, so the callback and cookie are changed
        // inside it and nothing is registered a second time.
        if (c->pstFilter) {
            c->pstFilter->Set(pfnCb, ulCookie);
            return 0;
        }
        auto *n = new MvdwEffectFilter(MvdwEffectFilter::kCapture, pfnCb, ulCookie);
        // The engine gets the object by reference, so it must exist before this call. It is stored
        // in pstFilter only after success; on failure it is deleted and the field stays null, so a
        // later call tries a fresh registration.
        if (int r = m_vie->RegisterCaptureEffectFilter(id, *n)) {
            MvdLogCollection(MVD_LOG_NAME, 0, ZOS_LOG_LEVEL_ERROR, "RegisterCaptureEffectFilter");
            delete n;
            return r;
        }
        c->pstFilter = n;
        return 0;
    }
    // Removing a filter that was never set is a success, so the removal can be repeated.
    if (!c->pstFilter)
        return 0;
    // Deregistering comes before the delete because the engine was given a reference to this
    // object.
    int r = m_vie->DeregisterCaptureEffectFilter(id);
    if (r != 0)
        MvdLogCollection(MVD_LOG_NAME, 0, ZOS_LOG_LEVEL_ERROR, "DeregisterCaptureEffectFilter");
    delete c->pstFilter;
    c->pstFilter = nullptr;
    return r;
}

/* ---- Recording watermark blend ---- */

namespace {

// What a blend cookie names: the prepared planes and the picture's size.
// Kept for the process, so a frame in a recorder never reads a freed one.
struct BlendPicture {
    // Borrowed, not owned: this is the caller's picture buffer, which Mvdw_FileRecSetBlend has
    // rewritten as planes. It has to stay allocated for as long as a recorder may blend with it.
    const uint8_t *pucPlanes;
    int iWidth;
    int iHeight;
};

// Returns the one entry for a given buffer and size, adding it when new, so setting the same
// picture again does not grow the list. The mutex covers both the search and the insertion.
const BlendPicture *blendPicture(const uint8_t *pucPlanes, int iWidth, int iHeight)
{
    static std::mutex mu;
    static std::deque<BlendPicture> pictures;
    std::lock_guard<std::mutex> g(mu);
    for (const BlendPicture &b : pictures)
        if (b.pucPlanes == pucPlanes && b.iWidth == iWidth && b.iHeight == iHeight)
            return &b;
    // A deque keeps references to its elements valid when it grows at the end, so addresses handed
    // out earlier as cookies still hold. A vector would move its elements and break them.
    pictures.push_back(BlendPicture{pucPlanes, iWidth, iHeight});
    return &pictures.back();
}

// (255 - a) x f + w x a over 255, rounded down, in 16 bits: for x up to
// 255 x 255, (x + 1 + (x >> 8)) >> 8 is x / 255.
inline uint8_t blendOne(uint8_t f, uint8_t w, uint8_t a)
{
    // For f 100, w 200 and a 128, x is 127 x 100 + 128 x 200 = 38300; then (38300 + 1 + 149) >> 8
    // is 150, as 38300 / 255 rounded down. At the top, 65025 + 1 + 254 = 65280 still fits 16 bits,
    // which the vector form relies on.
    const uint16_t x = static_cast<uint16_t>((255 - a) * f + w * a);
    return static_cast<uint8_t>((x + 1 + (x >> 8)) >> 8);
}

// One row, 16 samples a step in 16-bit lanes (the compiler's vectors), the
// rest one by one; built once plainly and, on x86-64, once for AVX2, chosen
// when the first row is blended.
typedef uint8_t BlendU8 __attribute__((vector_size(16)));
// The size is in bytes: 32 bytes make 16 lanes of 16 bits, matching the 16 byte lanes of BlendU8.
// The lane counts must be equal for __builtin_convertvector.
typedef uint16_t BlendU16 __attribute__((vector_size(32)));

// The body uses f, w, a and n of the function it is placed in. Rows may start at any address, so
// memcpy does the loads and stores without asking for alignment. For n = 40 it takes two steps of
// 16 and then 8 single samples.
#define MVDW_BLEND_ROW_BODY                                                                                     \
    int i = 0;                                                                                                  \
    for (; i + 16 <= n; i += 16) {                                                                              \
        BlendU8 fv, wv, av;                                                                                     \
        std::memcpy(&fv, f + i, 16);                                                                            \
        std::memcpy(&wv, w + i, 16);                                                                            \
        std::memcpy(&av, a + i, 16);                                                                            \
        const BlendU16 F = __builtin_convertvector(fv, BlendU16), W = __builtin_convertvector(wv, BlendU16),    \
                       A = __builtin_convertvector(av, BlendU16);                                               \
        const BlendU16 x = (255 - A) * F + W * A;                                                               \
        const BlendU8 out = __builtin_convertvector((x + 1 + (x >> 8)) >> 8, BlendU8);                          \
        std::memcpy(f + i, &out, 16);                                                                           \
    }                                                                                                           \
    for (; i < n; i++)                                                                                          \
        f[i] = blendOne(f[i], w[i], a[i]);

using BlendRowFn = void (*)(uint8_t *__restrict, const uint8_t *__restrict, const uint8_t *__restrict, int);

// The frame row f is both source and destination. __restrict promises the compiler that the
// picture and alpha rows do not overlap it, so callers must keep them apart.
void blendRowPlain(uint8_t *__restrict f, const uint8_t *__restrict w, const uint8_t *__restrict a, int n)
{
    MVDW_BLEND_ROW_BODY
}

#if defined(__x86_64__) && defined(__GNUC__)
// 32 samples a step: bytes widened in place within each 128-bit half and
// packed back the same way, so their order holds; x / 255 as the high half of
// x * 0x8081, shifted by 7 (exact for every 16-bit x).
__attribute__((target("avx2"))) inline __m256i blendHalfAvx2(__m256i fh, __m256i wh, __m256i ah)
{
    // The low 16 bits of each product are enough: the weights add up to 255, so the sum never
    // exceeds 65025.
    const __m256i x = _mm256_add_epi16(_mm256_mullo_epi16(_mm256_sub_epi16(_mm256_set1_epi16(255), ah), fh),
                                       _mm256_mullo_epi16(wh, ah));
    // The high half and the shift by 7 divide by 2^23 together: 38300 x 32897 has the high half
    // 19225, and 19225 >> 7 is 150, the same as blendOne. The multiply must be the unsigned one,
    // since 0x8081 as a signed short is negative.
    return _mm256_srli_epi16(_mm256_mulhi_epu16(x, _mm256_set1_epi16(static_cast<short>(0x8081))), 7);
}

// The target attribute lets this function use AVX2 whatever the rest of the file is built for, so
// it may be called only after the processor check in blendRowChoose.
__attribute__((target("avx2"))) void blendRowAvx2(uint8_t *__restrict f, const uint8_t *__restrict w,
                                                  const uint8_t *__restrict a, int n)
{
    const __m256i zero = _mm256_setzero_si256();
    int i = 0;
    for (; i + 32 <= n; i += 32) {
        const __m256i fv = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(f + i));
        const __m256i wv = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(w + i));
        const __m256i av = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(a + i));
        // Within a step, the low unpack takes samples 0-7 and 16-23 and the high one 8-15 and
        // 24-31. The pack below joins them half by half, which gives 0-31 in order without a
        // permute.
        const __m256i lo = blendHalfAvx2(_mm256_unpacklo_epi8(fv, zero), _mm256_unpacklo_epi8(wv, zero),
                                _mm256_unpacklo_epi8(av, zero));
        const __m256i hi = blendHalfAvx2(_mm256_unpackhi_epi8(fv, zero), _mm256_unpackhi_epi8(wv, zero),
                                _mm256_unpackhi_epi8(av, zero));
        _mm256_storeu_si256(reinterpret_cast<__m256i *>(f + i), _mm256_packus_epi16(lo, hi));
    }
    // The plain row finishes the up to 31 samples left. For n = 60, one step here does 32, then
    // the plain row does 16 as a vector and 12 one by one.
    blendRowPlain(f + i, w + i, a + i, n - i);
}
#endif

BlendRowFn blendRowChoose()
{
#if defined(__x86_64__) && defined(__GNUC__)
    // Fills in the processor data that __builtin_cpu_supports reads; calling it again does no
    // harm.
    __builtin_cpu_init();
    if (__builtin_cpu_supports("avx2"))
        return blendRowAvx2;
#endif
    return blendRowPlain;
}

void blendRow(uint8_t *f, const uint8_t *w, const uint8_t *a, int n)
{
    // A local static is initialised once even when several threads blend their first row together,
    // so the processor is asked a single time.
    static const BlendRowFn fn = blendRowChoose();
    fn(f, w, a, n);
}

} // namespace

// Blends the prepared picture into a planar 4:2:0 frame in place, with the top left corners
// aligned and no scaling. Whatever lies outside the shared area is left as it was.
void Mvdw_BlendPrepared(const uint8_t *pucPrepared, int iPw, int iPh, uint8_t *pucFrame, int iFw, int iFh)
{
    // Sizes below 1 must be refused before the casts that follow, where a negative one would turn
    // into a huge size_t.
    if (!pucPrepared || !pucFrame || iPw < 1 || iPh < 1 || iFw < 1 || iFh < 1)
        return;
    // The planes lie one after another: Y, U, V, full-size alpha, quarter-size alpha. For 640 x
    // 360, pn is 230400 and pq 57600, so U starts at 230400, V at 288000, alpha at 345600 and the
    // small alpha at 576000. Mvdw_FileRecSetBlend writes this same order, so the two must change
    // together.
    const size_t pn = static_cast<size_t>(iPw) * iPh, pq = pn / 4;
    const uint8_t *wy = pucPrepared, *wu = wy + pn, *wv = wu + pq, *wa = wv + pq, *wha = wa + pn;
    // The area both share, from the top left corner of each.
    const int w = std::min(iPw, iFw), h = std::min(iPh, iFh);
    // Frame and picture have their own row lengths, so each offset uses its own width while w
    // limits the samples blended.
    for (int r = 0; r < h; r++)
        blendRow(pucFrame + static_cast<size_t>(r) * iFw, wy + static_cast<size_t>(r) * iPw,
                 wa + static_cast<size_t>(r) * iPw, w);
    const size_t fn = static_cast<size_t>(iFw) * iFh;
    if (fn < 4)
        return;
    // The frame's chroma planes as a 4:2:0 frame of that size holds them.
    const int fcw = (iFw + 1) / 2, fch = (iFh + 1) / 2, pcw = iPw / 2;
    // The frame's chroma sizes round up: a 5 x 3 frame has 15 luma samples and chroma planes of 3
    // x 2, so U starts at 15 and V at 21.
    uint8_t *fu = pucFrame + fn, *fv = fu + static_cast<size_t>(fcw) * fch;
    // Halving the shared size rounds down, so the reads stay within the picture's chroma rows.
    // With a shared width of 641, cw is 320 and the frame's last chroma column, the 321st, is not
    // blended.
    const int cw = std::min(w / 2, fcw), ch = std::min(h / 2, fch);
    for (int r = 0; r < ch; r++) {
        // One alpha offset serves both chroma planes, as U and V have the same size and share the
        // small alpha plane.
        const size_t po = static_cast<size_t>(r) * pcw, fo = static_cast<size_t>(r) * fcw;
        blendRow(fu + fo, wu + po, wha + po, cw);
        blendRow(fv + fo, wv + po, wha + po, cw);
    }
}

// The recorder's per-frame callback; its cookie is the address of a BlendPicture from
// blendPicture, never the picture buffer itself.
void FileRecWatermarkFilter(unsigned long ulCookie, uint8_t *pucFrame, int iWidth, int iHeight, int, int)
{
    const auto *b = reinterpret_cast<const BlendPicture *>(ulCookie);
    // The product is taken in 64 bits so that large sizes cannot overflow int. Two negative sizes
    // would pass this test, but Mvdw_BlendPrepared checks each one separately.
    if (!b || static_cast<int64_t>(iWidth) * iHeight < 1)
        return;
    Mvdw_BlendPrepared(b->pucPlanes, b->iWidth, b->iHeight, pucFrame, iWidth, iHeight);
}

// Turns a picture of 4 bytes a pixel into blend planes inside the caller's own buffer, then sets
// the recording filter that uses them. The pixels are gone afterwards, so the same buffer must be
// filled with a picture again before it is passed a second time.
int Mvdw_FileRecSetBlend(uint8_t *pucPicture, int iWidth, int iHeight)
{
    // The conversion works on widths of 8 and heights of 4; another size
    // would leave planes the blend reads unwritten.
    if (!pucPicture || iWidth < 1 || iHeight < 1 || iWidth % 8 != 0 || iHeight % 4 != 0 ||
        static_cast<int64_t>(iWidth) * iHeight > (1 << 26))
        return MVD_ERR_PARM;
    // The size checks make n a multiple of 32, so the divisions are exact. They also cap n at
    // 2^26, which keeps the 4 x n passed to the conversion within int.
    const size_t n = static_cast<size_t>(iWidth) * iHeight, q = n / 4;
    // The planes take 2.75 x n bytes, less than the 4 x n of the picture, so they fit when copied
    // back over it. For 8 x 4, n is 32 and q is 8, which gives 88 of 128 bytes.
    const size_t size = n + q + (3 * n) / 2;
    // A separate work buffer is needed because the alpha bytes are still read from the picture
    // after the conversion has written its planes.
    auto *work = static_cast<uint8_t *>(std::malloc(size));
    if (!work)
        return MVD_ERR_CONVERT;
    int cw = iWidth, ch = iHeight;
    if (Zez_ConvertToI420(work, 4, pucPicture, static_cast<int>(4 * n), iWidth, iHeight, 0, 0, &cw, &ch, 0) != 0) {
        std::free(work);
        return MVD_ERR_CONVERT;
    }
    // For 8 x 4 the alpha plane starts at 48 and the small one at 80, right behind Y, U and V.
    uint8_t *alpha = work + n + 2 * q, *half = work + 2 * n + 2 * q;
    // The I420 planes have no place for alpha, so it is taken from the fourth byte of each source
    // pixel.
    for (size_t i = 0; i < n; i++)
        alpha[i] = pucPicture[4 * i + 3];
    // The small plane keeps the top left alpha of each 2 x 2 block and does not average. At width
    // 8, row 1 and column 2 go to index 6 and come from alpha index 20.
    for (int r = 0; r < iHeight / 2; r++)
        for (int c = 0; c < iWidth / 2; c++)
            half[static_cast<size_t>(r) * iWidth / 2 + c] = alpha[static_cast<size_t>(2 * r) * iWidth + 2 * c];
    // The finished planes are in place before the filter is set below, so a frame that arrives at
    // once finds them complete. From here on the picture is overwritten, even if a later step
    // returns an error.
    std::memcpy(pucPicture, work, size);
    std::free(work);
    int err = 0;
    MvdwVideoEngine *e = Mvdw_ForwardAdapter(&err);
    if (!e)
        return err;
    // The cookie is this entry's address carried as an unsigned long, which must therefore be as
    // wide as a pointer.
    const BlendPicture *b = blendPicture(pucPicture, iWidth, iHeight);
    return e->FileRecSetFilter(FileRecWatermarkFilter, reinterpret_cast<unsigned long>(b));
}

// The slots for adapter methods go through Mvdw_Forward. Mvdw_FileRecSetBlend is a free function
// that gets the adapter itself after preparing the picture, so it is stored directly.
void Mvdw_FillMarkSlots(ST_MVD_FUNC_TBL *pstTbl)
{
    pstTbl->pfnSetEncoderSendLevel = Mvdw_Forward<&MvdwVideoEngine::SetEncoderSendLevel>;
    pstTbl->pfnSetRecordBlackFrame = Mvdw_Forward<&MvdwVideoEngine::SetRecordBlackFrame>;
    pstTbl->pfnSetBlackScreen = Mvdw_Forward<&MvdwVideoEngine::SetBlackScreen>;
    pstTbl->pfnLoadWatermarkLibraries = Mvdw_Forward<&MvdwVideoEngine::LoadWatermarkLibraries>;
    pstTbl->pfnSetWatermarkState = Mvdw_Forward<&MvdwVideoEngine::SetWatermarkState>;
    pstTbl->pfnSetTextWatermarkStyle = Mvdw_Forward<&MvdwVideoEngine::SetTextWatermarkStyle>;
    pstTbl->pfnSetTextWatermarkEvent = Mvdw_Forward<&MvdwVideoEngine::SetTextWatermarkEvent>;
    pstTbl->pfnSetTimestampWatermark = Mvdw_Forward<&MvdwVideoEngine::SetTimestampWatermark>;
    pstTbl->pfnSetOnePictureWatermark = Mvdw_Forward<&MvdwVideoEngine::SetOnePictureWatermark>;
    pstTbl->pfnSetExternalRtt = Mvdw_Forward<&MvdwVideoEngine::SetExternalRtt>;
    pstTbl->pfnResetSsrcOnSeqWrap = Mvdw_Forward<&MvdwVideoEngine::ResetSsrcOnSeqWrap>;
    pstTbl->pfnTptSetCaptFilter = Mvdw_Forward<&MvdwVideoEngine::TptSetCaptFilter>;
    pstTbl->pfnFileRecSetBlend = Mvdw_FileRecSetBlend;
}
