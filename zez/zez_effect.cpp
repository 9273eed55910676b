// Capture picture effects, run in place on the I420 picture before the capture
// callbacks: denoise (front camera), background replacement, brightness gain,
// contrast stretch and brightness reports. State is process-wide and guarded
// by one lock, so captures on different threads take turns.
#include "modules/video_conversion/interface/yuv_range.h"
#include "zez/zez.h"
#include "zez/zez_internal.h"
#include "zez/zez_json.h"

#include <libyuv.h>
#include <math.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <memory>
#include <mutex>
#include <vector>

namespace zez {
// Bit set read once per picture by runCaptureEffects: 2 brightness gain, 4 contrast stretch, 8
// denoise, 16 background replacement, 128 brightness reports.
std::atomic<int> g_videoCaptureEffectType{0};
}

namespace {

// Sizes the learned, background and score buffers, so it is also the largest picture
// replaceBackground may be given.
constexpr int kMaxPixels = 921600;
constexpr size_t kMaxI420 = kMaxPixels * 3 / 2;
constexpr long kMaxJpegFile = 16 << 20;

// The helpers below take this by reference and expect the caller to hold lock already. They must
// not lock it again, because std::mutex is not recursive.
struct EffectState {
    std::mutex lock;
    char json[1024] = {0}; // _videoCaptureEffectJson
    bool bilateralInit = false;
    std::unique_ptr<float[]> bilateral; // 7 x 7 tables of 256
    bool backgroundInit = false;
    // While learning, this holds the previous picture. Once backgroundInit is set it stays frozen
    // as the reference of the empty scene.
    std::unique_ptr<uint8_t[]> learned;
    int stable = 0;
    int learnedEdge = 0;
    // One entry per pixel position, but entries are written only at even rows and columns, one for
    // each 2 x 2 block. Values stay within -2 to 1, and above 0 means foreground.
    std::unique_ptr<double[]> score;
    // First and last foreground column by row, filled at even rows from 2 on. They keep the
    // previous picture's values until the current pass overwrites them.
    std::vector<int32_t> spanL, spanR;
    std::unique_ptr<uint8_t[]> background;
    int brightnessPre = 0;
};

EffectState &state()
{
    // Allocated once and not deleted, so a capture thread still running at process exit does not
    // meet a destroyed lock.
    static EffectState *s = new EffectState();
    return *s;
}

// Spatial weight in a 7 x 7 grid centred on (3, 3), falling with squared distance: G(3, 3) is 1
// and G(3, 5) is exp(-4/8), about 0.61.
float G(int i, int j)
{
    return expf(-static_cast<float>((i - 3) * (i - 3) + (j - 3) * (j - 3)) / 8.0f);
}

void denoise(EffectState &s, int width, int height, uint8_t *y)
{
    // The 6 x 6 neighbourhood as offsets and table rows; the tables hold 0 past a
    // difference of 50, so far neighbours add nothing without a branch.
    ptrdiff_t off[36];
    const float *tab[36];
    int k = 0;
    for (int dy = -2; dy <= 3; dy++)
        for (int dx = -2; dx <= 3; dx++, k++) {
            off[k] = static_cast<ptrdiff_t>(dy) * width + dx;
            tab[k] = s.bilateral.get() + ((dy + 2) * 7 + (dx + 3)) * 256;
        }
    // Neighbours reach three rows and columns forward, so the loops stop at height - 4 and width -
    // 4. A three pixel border keeps its captured values, and a 7 x 7 picture has one filtered
    // pixel.
    for (int row = 3; row <= height - 4; row++) {
        uint8_t *line = y + static_cast<size_t>(row) * width;
        for (int x = 3; x <= width - 4; x++) {
            uint8_t *c = line + x;
            // Filtering is in place, so neighbours above and to the left already hold filtered
            // values. The centre is one of the 36 samples with difference 0 and a positive weight,
            // so total cannot be 0.
            const int centre = *c;
            float sum = 0, total = 0;
            for (int i = 0; i < 36; i++) {
                const int v = c[off[i]];
                const float w = tab[i][abs(v - centre)];
                sum += w * static_cast<float>(v);
                total += w;
            }
            *c = static_cast<uint8_t>(sum / total);
        }
    }
}

// Mean luma of four samples near the left and right borders of each of the top rows, at most 100
// rows. A height of 720 gives 400 samples. Widths under 4 return 0 because width - 4 would fall
// before the line.
int edgeBrightness(const uint8_t *y, int width, int height)
{
    int r = std::min(height, 100);
    if (r <= 0 || width < 4)
        return 0;
    int64_t total = 0;
    for (int i = 0; i < r; i++) {
        const uint8_t *line = y + static_cast<size_t>(i) * width;
        total += line[0] + line[2] + line[width - 2] + line[width - 4];
    }
    return static_cast<int>(total / (4 * r));
}

// Background picture named by the effect JSON: {"image":path,"width":w,"height":h}.
void loadBackground(EffectState &s)
{
    // This and each later return before decoding leaves the background buffer as it was.
    if (!s.json[0])
        return;
    zez::json_p p{};
    zez::json_t t[10];
    int n = zez::json_parse(&p, s.json, strlen(s.json), t, 10);
    if (n < 1 || t[0].type != zez::JSON_OBJECT) {
        Zez_LogError("json invalid");
        return;
    }
    char image[1024] = {0};
    int w = 0, h = 0;
    // Stopping at n - 1 guarantees a value token behind each key. The extra i++ after a match
    // steps over the value, so a value that reads "width" is not taken for a key.
    for (int i = 1; i + 1 < n; i++) {
        const zez::json_t &v = t[i + 1];
        if (zez::json_strcmp(s.json, &t[i], "image") == 0) {
            int len = v.end - v.start;
            if (v.type != zez::JSON_STRING || len < 1 || len > 1023) {
                Zez_LogError("jpg name invalid");
                return;
            }
            memcpy(image, s.json + v.start, static_cast<size_t>(len));
            image[len] = 0;
            i++;
        } else if (zez::json_strcmp(s.json, &t[i], "width") == 0) {
            if (v.type != zez::JSON_PRIMITIVE) {
                Zez_LogError("jpgWidth invalid");
                return;
            }
            // atoi stops at the comma or brace after the digits. A primitive such as true gives 0,
            // which the size check below refuses.
            w = atoi(s.json + v.start);
            i++;
        } else if (zez::json_strcmp(s.json, &t[i], "height") == 0) {
            if (v.type != zez::JSON_PRIMITIVE) {
                Zez_LogError("jpgHeight invalid");
                return;
            }
            h = atoi(s.json + v.start);
            i++;
        }
    }
    // The product is taken in 64 bits so that huge declared sizes cannot wrap below the limit.
    // Past this point w * h fits an int.
    if (w < 1 || h < 1 || static_cast<int64_t>(w) * h >= kMaxPixels || !image[0])
        return;
    FILE *f = fopen(image, "rb");
    if (!f)
        return;
    std::vector<uint8_t> data;
    // A seek failure, an empty or oversized file or a short read all leave data empty, which the
    // next check refuses.
    if (fseek(f, 0, SEEK_END) == 0) {
        long size = ftell(f);
        if (size > 0 && size <= kMaxJpegFile && fseek(f, 0, SEEK_SET) == 0) {
            data.resize(static_cast<size_t>(size));
            if (fread(data.data(), 1, data.size(), f) != data.size())
                data.clear();
        }
    }
    fclose(f);
    // The picture's own size must be the declared one before anything is decoded.
    int jw = 0, jh = 0;
    if (data.empty() || libyuv::MJPGSize(data.data(), data.size(), &jw, &jh) != 0 || jw != w || jh != h) {
        Zez_LogError("background image %s refused: %dx%d declared %dx%d", image, jw, jh, w, h);
        return;
    }
    // Chroma sides round up, so a 5 x 3 picture has 3 x 2 chroma planes. The planes are packed
    // without padding, in the layout replaceBackground reads.
    int cw = (w + 1) / 2, ch = (h + 1) / 2;
    uint8_t *b = s.background.get();
    libyuv::MJPGToI420(data.data(), data.size(), b, w, b + w * h, cw, b + w * h + cw * ch, cw, w, h, w, h);
    // A JPEG holds full range; the pictures it replaces are video range.
    ruvedor::I420FullRangeToVideo(b, w, h);
}

// Works in two phases. It first waits for a still scene and keeps it as reference, then marks
// blocks that differ from it, finds a foreground span per row pair and paints the background
// picture outside that span.
void replaceBackground(EffectState &s, const char *id, int width, int height, uint8_t *pic)
{
    const size_t ySize = static_cast<size_t>(width) * height;
    const int cw = (width + 1) / 2;
    const size_t cSize = static_cast<size_t>(cw) * ((height + 1) / 2);
    // Allocated on first use at the largest size and reused for later sizes. The zero fill makes
    // the first picture compare against black luma.
    if (!s.learned) {
        s.learned.reset(new uint8_t[kMaxI420]());
        s.background.reset(new uint8_t[kMaxI420]());
        s.score.reset(new double[kMaxPixels]());
    }
    uint8_t *L0 = s.learned.get();
    if (!s.backgroundInit) {
        int64_t diff = 0;
        for (size_t i = 0; i < ySize; i++)
            diff += abs(pic[i] - L0[i]);
        // Mean luma difference to the previous picture. For 1280 x 720 the scene counts as still
        // while diff is below 1843200, and one picture above that restarts the count.
        if (static_cast<double>(diff) / static_cast<double>(ySize) < 2.0)
            s.stable++;
        else
            s.stable = 0;
        // Copied for each learning picture, so stillness is judged between neighbours in time and
        // the last still picture becomes the reference.
        memcpy(L0, pic, ySize + 2 * cSize);
        if (s.stable > 50) {
            s.backgroundInit = true;
            if (zez::videoListener())
                zez::sendCaptureStatus(id, -1, s.learnedEdge, 0);
            s.learnedEdge = edgeBrightness(pic, width, height);
            // The image file is read once per learning phase and not for each picture, so a
            // changed path takes effect only after the scene is learned again.
            loadBackground(s);
        }
        return;
    }
    int E = edgeBrightness(pic, width, height);
    // The threshold rises when the borders get brighter than at learning, so an exposure change is
    // not taken for foreground. With learnedEdge 100, E 130 gives T 50 and E 90 gives T 20.
    int T = E > s.learnedEdge ? E - s.learnedEdge + 20 : 20;
    if (height < 3)
        return;
    if (static_cast<int>(s.spanL.size()) < height) {
        s.spanL.resize(static_cast<size_t>(height), 0);
        s.spanR.resize(static_cast<size_t>(height), 0);
    }
    uint8_t *U = pic + ySize, *V = U + cSize;
    const uint8_t *U0 = L0 + ySize, *V0 = U0 + cSize;
    // The background is read with the captured picture's offsets, so its planes line up only when
    // the declared width and height equal the captured ones.
    const uint8_t *B = s.background.get(), *BU = B + ySize, *BV = BU + cSize;
    double *score = s.score.get();
    bool grace = true;
    // Looks for 15 positive scores from one side and returns the column where that run began. Zero
    // scores neither extend nor end a run. The scores come from earlier pictures, since this row's
    // are updated further down.
    auto scan = [&](int r, int from, int to, int step, int none) {
        int count = 0, cand = none;
        for (int c = from; step > 0 ? c < to : c >= to; c += step) {
            double v = score[static_cast<size_t>(r) * width + c];
            if (v > 0) {
                if (++count == 1)
                    cand = c;
            } else if (v < 0) {
                // The first negative score is forgiven so a single hole does not split the
                // foreground; further ones restart the run.
                if (grace)
                    grace = false;
                else
                    count = 0;
            }
            if (count >= 15)
                return cand;
        }
        return none;
    };
    // Works on row pairs to match the chroma planes. Rows 0 and 1 are left as captured. When no
    // run is found, left is width and right is 0, which makes the span empty.
    for (int r = 2; r < height; r += 2) {
        int left = scan(r, 0, width, 2, width);
        grace = true;
        int right = scan(r, width - 2, 1, -2, 0);
        int useL = left, useR = right;
        // Smooths a row whose edge lies outside its neighbours' range. The row above is from this
        // picture and the row below still from the previous one. With 100 above, 160 here and 104
        // below, the edge becomes 102.
        if (r >= 3 && r < height - 2) {
            auto median = [](int a, int b, int c) { return std::max(std::min(a, b), std::min(std::max(a, b), c)); };
            int pl = s.spanL[r - 2], nl = s.spanL[r + 2];
            if (left >= 31 && median(pl, left, nl) != left)
                useL = (pl + nl) / 2;
            int pr = s.spanR[r - 2], nr = s.spanR[r + 2];
            if (right >= 31 && median(pr, right, nr) != right)
                useR = (pr + nr) / 2;
        }
        // The raw edges are stored, not the smoothed ones, so smoothing does not feed on itself
        // from row to row.
        s.spanL[r] = left;
        s.spanR[r] = right;
        // With an odd height the last row has no partner, and its second line would lie in the
        // chroma plane.
        const bool twoRows = r + 1 < height;
        for (int c = 0; c + 1 < width; c += 2) {
            size_t i0 = static_cast<size_t>(r) * width + c, i1 = i0 + width;
            size_t ci = static_cast<size_t>(r / 2) * cw + c / 2;
            int changed = 0;
            changed += abs(pic[i0] - L0[i0]) >= T;
            changed += abs(pic[i0 + 1] - L0[i0 + 1]) >= T;
            if (twoRows) {
                changed += abs(pic[i1] - L0[i1]) >= T;
                changed += abs(pic[i1 + 1] - L0[i1 + 1]) >= T;
            }
            bool chromaSame = abs(U[ci] - U0[ci]) + abs(V[ci] - V0[ci]) < 10;
            double &sc = score[i0];
            // A block that matches the reference loses 2, a changed one gains 1. Outside the span
            // the range is -2 to 1, so a settled background block needs three changed pictures to
            // turn positive.
            sc += (changed <= 2 && chromaSame) ? -2 : 1;
            if (c >= useL && c <= useR)
                sc = sc < 0 ? 0 : 1;
            else
                sc = std::min(1.0, std::max(-2.0, sc));
            if (c < useL - 2 || c > useR + 2) {
                pic[i0] = B[i0];
                pic[i0 + 1] = B[i0 + 1];
                if (twoRows) {
                    pic[i1] = B[i1];
                    pic[i1 + 1] = B[i1 + 1];
                }
                U[ci] = BU[ci];
                // Transition zone of up to two columns beside the span. Chroma is averaged with
                // the background, while luma is replaced only where it still resembles the
                // reference.
                V[ci] = BV[ci];
            } else if (c < useL || c > useR) {
                U[ci] = static_cast<uint8_t>((U[ci] + BU[ci]) / 2);
                V[ci] = static_cast<uint8_t>((V[ci] + BV[ci]) / 2);
                if (abs(pic[i0 + 1] - L0[i0 + 1]) < T) {
                    pic[i0] = B[i0];
                    pic[i0 + 1] = B[i0 + 1];
                    if (twoRows) {
                        pic[i1] = B[i1];
                        pic[i1 + 1] = B[i1 + 1];
                    }
                } else if (twoRows && abs(pic[i1 + 1] - L0[i1 + 1]) < T) {
                    pic[i1 + 1] = B[i1 + 1];
                }
            }
        }
    }
}

// Scales luma by factor / 1024. A setting of 50 gives 1024 and changes nothing; the default 57
// gives 1164, so luma 200 becomes 227. Bad or absent JSON keeps the default.
void brightnessGain(EffectState &s, int width, int height, uint8_t *y)
{
    int p = 57;
    if (s.json[0]) {
        zez::json_p jp{};
        zez::json_t t[10];
        int n = zez::json_parse(&jp, s.json, strlen(s.json), t, 10);
        if (n < 1 || t[0].type != zez::JSON_OBJECT) {
            Zez_LogError("json invalid for GammaCorrection");
        } else {
            for (int i = 1; i < n; i++) {
                if (zez::json_strcmp(s.json, &t[i], "brightnessSet") != 0)
                    continue;
                // The index falls back to i so that a key without a value token is not read past
                // the tokens. The character test refuses true, false and null, which are
                // primitives too.
                const char *v = s.json + t[i + 1 < n ? i + 1 : i].start;
                bool number = i + 1 < n && t[i + 1].type == zez::JSON_PRIMITIVE &&
                              ((*v >= '0' && *v <= '9') || *v == '-');
                if (!number) {
                    Zez_LogError("brightnessSet invalid for GammaCorrection");
                    break;
                }
                p = atoi(v);
                break;
            }
        }
    }
    // Settings outside 0 to 100 switch the gain off instead of being clamped.
    if (p < 0 || p > 100)
        return;
    size_t n = static_cast<size_t>(width) * height;
    if (n % 4)
        return;
    const unsigned factor = static_cast<unsigned>(20 * p + 24);
    for (size_t i = 0; i < n; i++)
        y[i] = static_cast<uint8_t>(std::min(255u, (y[i] * factor) >> 10));
}

// Builds a 256 entry map that spreads luma away from the mean and applies it in one pass. The mean
// level stays in place, while dark levels move down and bright ones up.
void contrastStretch(int width, int height, uint8_t *y)
{
    const size_t n = static_cast<size_t>(width) * height;
    uint32_t h[256] = {0};
    uint64_t sum = 0;
    for (size_t i = 0; i < n; i++) {
        h[y[i]]++;
        sum += y[i];
    }
    const float mu = static_cast<float>(sum) / static_cast<float>(n);
    const int m = static_cast<int>(mu);
    int low = 0;
    if (m >= 1) {
        // low is the first dark level at which the running count exceeds 0.1 percent of the
        // pixels, so stray dark pixels do not set it. The search stays below the mean and below
        // 50.
        int lim = std::min(m, 50);
        low = lim;
        uint64_t run = 0;
        for (int b = 0; b < lim; b++) {
            run += h[b];
            if (static_cast<double>(run) > 0.001 * static_cast<double>(n)) {
                low = b;
                break;
            }
        }
    }
    int high = 0;
    if (m <= 254) {
        // The same from the top with a 1 percent limit. high counts down from 255, and the bound
        // keeps the search above the mean: a mean of 220 allows 35 levels, 255 to 221.
        int lim = std::min(254 - m, 54) + 1;
        high = lim;
        uint64_t run = 0;
        for (int k = 0; k < lim; k++) {
            run += h[255 - k];
            if (static_cast<double>(run) > 0.01 * static_cast<double>(n)) {
                high = k;
                break;
            }
        }
    }
    uint8_t M[256] = {0};
    // Levels more than four below low keep the 0 from the initialiser.
    int i = low >= 5 ? low - 4 : 0;
    for (; i <= 254 && static_cast<float>(i) < mu; i++) {
        // With mean 100 and low 30, level 40 becomes -60 * 255 / 225 + 100.5, stored as 32.
        // Results below 0 are clamped before the narrowing cast.
        int v = static_cast<int>((static_cast<float>(i) - mu) * 255.0f / static_cast<float>(255 - low) + mu + 0.5f);
        M[i] = static_cast<uint8_t>(std::max(0, v));
    }
    int last = i;
    if (i <= 255)
        M[i] = static_cast<uint8_t>(i);
    // With mean 100 and high 55, level 150 becomes 50 * 255 / 200 + 100.5, stored as 164. The
    // output is capped at 230, the value the remaining levels receive too.
    for (int k = i + 1; k < 261 - high && k <= 255; k++) {
        int v = static_cast<int>((static_cast<float>(k) - mu) * 255.0f / static_cast<float>(255 - high) + mu + 0.5f);
        M[k] = static_cast<uint8_t>(std::min(230, std::max(0, v)));
        last = k;
    }
    for (int k = last + 1; k <= 255; k++)
        M[k] = 230;
    for (size_t p = 0; p < n; p++)
        y[p] = M[y[p]];
}

// Averages a grid of 25 luma samples and reports it when it has moved by more than 5.
void brightnessReport(EffectState &s, const char *id, int width, int height, const uint8_t *y)
{
    const int64_t n = static_cast<int64_t>(width) * height;
    int sum = 0;
    for (int k = 0; k < 5; k++)
        for (int j = 0; j < 5; j++)
            sum += y[(k * n) / 5 + (j * width) / 5];
    int b = sum / 25;
    if (abs(b - s.brightnessPre) > 5) {
        if (zez::videoListener())
            zez::sendCaptureStatus(id, -1, b, 0);
        // Updated only on a jump, so slow drift adds up: after 100, a 103 is ignored and a 106 is
        // reported.
        s.brightnessPre = b;
    }
}

} // namespace

namespace zez {

bool isScreenId(const char *id)
{
    return hasIdPrefix(id, "window_capture_id") || hasIdPrefix(id, "desktop_capture_id") ||
           hasIdPrefix(id, "Screen_Capture");
}

// Null clears the settings and longer text is cut to 1023 characters. Parsing is left to the
// effects, so invalid JSON is noticed only when one of them runs.
void setVideoCaptureEffectJson(const char *json)
{
    EffectState &s = state();
    std::lock_guard<std::mutex> l(s.lock);
    snprintf(s.json, sizeof s.json, "%s", json ? json : "");
}

void runCaptureEffects(const char *id, int face, int width, int height, unsigned char *picture)
{
    // Read once so that all steps of one picture see the same bits.
    const int type = g_videoCaptureEffectType.load();
    EffectState &s = state();
    std::lock_guard<std::mutex> l(s.lock);
    const bool screen = isScreenId(id);
    // Pictures with another face value leave the tables alone, so alternating cameras do not
    // rebuild them.
    if (face == 1) {
        bool on = (type & 8) != 0;
        if (on != s.bilateralInit) {
            s.bilateralInit = on;
            if (on && !s.bilateral) {
                // Each table multiplies the spatial weight by a weight for the luma difference: a
                // difference of 20 gives exp(-0.5), about 0.61.
                s.bilateral.reset(new float[49 * 256]);
                for (int i = 0; i < 7; i++)
                    for (int j = 0; j < 7; j++)
                        for (int k = 0; k < 256; k++)
                            s.bilateral[(i * 7 + j) * 256 + k] =
                                k > 50 ? 0.0f : G(i, j) * expf(-static_cast<float>(k * k) / 800.0f);
            } else if (!on) {
                s.bilateral.reset();
            }
        }
        if (s.bilateral && on && height >= 7 && width >= 7)
            denoise(s, width, height, picture);
    }
    if ((type & 16) && !screen) {
        if (static_cast<int64_t>(width) * height <= kMaxPixels)
            replaceBackground(s, id, width, height, picture);
    } else {
        // Clearing the flag sends the next picture with this effect through learning again.
        s.backgroundInit = false;
    }
    if (screen)
        return;
    // The order matters: the stretch works on the amplified luma and the report measures what the
    // callbacks will receive.
    if (type & 2)
        brightnessGain(s, width, height, picture);
    if (type & 4)
        contrastStretch(width, height, picture);
    if (type & 128)
        brightnessReport(s, id, width, height, picture);
}

void effectsResetForTest()
{
    EffectState &s = state();
    std::lock_guard<std::mutex> l(s.lock);
    s.json[0] = 0;
    s.bilateralInit = false;
    s.bilateral.reset();
    s.backgroundInit = false;
    s.stable = 0;
    s.learnedEdge = 0;
    s.brightnessPre = 0;
    // The three buffers are allocated together, so testing one covers all. They are zeroed and
    // kept, which matches their state on first use.
    if (s.learned) {
        memset(s.learned.get(), 0, kMaxI420);
        memset(s.background.get(), 0, kMaxI420);
        std::fill(s.score.get(), s.score.get() + kMaxPixels, 0.0);
    }
    s.spanL.clear();
    s.spanR.clear();
    g_videoCaptureEffectType.store(0);
}

} // namespace zez
