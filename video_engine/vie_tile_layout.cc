#include "video_engine/vie_tile_layout.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdio>
#include <numeric>
#include <vector>

namespace ruvedor {
namespace {

constexpr int F = kLayoutRowFields;
using Lines = std::vector<std::vector<int>>;

// Truncation toward zero that saturates, so that no rows of any size can
// make a cast undefined; NaN gives 0 (a tile that then fails its check).
int toInt(double v) {
  if (!(v == v)) return 0;
  if (v >= 2147483647.0) return INT_MAX;
  if (v <= -2147483648.0) return INT_MIN;
  return static_cast<int>(v);
}

int alignDown(int v, int align) {
  if (align == 2) return v & ~15;
  if (align == 1) return v & ~7;
  return v;
}

int* rowAt(int* rows, int i, int extra) { return rows + static_cast<long>(i) * (F + extra); }

void setLevel(int* row) {
  const long long area = static_cast<long long>(row[kLayoutWidth]) * row[kLayoutHeight];
  row[kLayoutLevel] = area <= 43200 ? 1 : area <= 172800 ? 2 : area <= 691200 ? 3 : 4;
}

// Pixels to ten-thousandths of the canvas, rounded up.
void convert(int* row, int width, int height) {
  row[kLayoutWidth] = toInt(std::ceil(row[kLayoutWidth] / static_cast<double>(width) * 10000));
  row[kLayoutHeight] = toInt(std::ceil(row[kLayoutHeight] / static_cast<double>(height) * 10000));
  row[kLayoutX] = toInt(std::ceil(row[kLayoutX] / static_cast<double>(width) * 10000));
  row[kLayoutY] = toInt(std::ceil(row[kLayoutY] / static_cast<double>(height) * 10000));
}

void finish(int width, int height, int count, int* rows, int extra) {
  for (int i = 0; i < count; ++i) {
    int* r = rowAt(rows, i, extra);
    setLevel(r);
    convert(r, width, height);
  }
}

bool badCanvas(int width, int height) { return width < 1 || height < 1; }

std::vector<double> toDoubles(const int* rows, int count, int extra) {
  std::vector<double> t(static_cast<size_t>(count) * F);
  for (int i = 0; i < count; ++i)
    for (int k = 0; k < F; ++k) t[i * F + k] = rows[static_cast<long>(i) * (F + extra) + k];
  return t;
}

// Tiles first..count-1 in order, each to the line with the most free width.
Lines fillLines(const std::vector<double>& t, int first, int count, std::vector<double> free,
                bool tiesHigh) {
  Lines lines(free.size());
  for (int i = first; i < count; ++i) {
    size_t best = 0;
    for (size_t l = 1; l < free.size(); ++l)
      if (tiesHigh ? free[l] >= free[best] : free[l] > free[best]) best = l;
    lines[best].push_back(i);
    free[best] -= t[i * F + kLayoutWidth];
  }
  return lines;
}

double lineWidth(const std::vector<double>& t, const std::vector<int>& line) {
  double w = 0;
  for (int k : line) w += t[k * F + kLayoutWidth];
  return w;
}

void scaleTile(std::vector<double>& t, int k, double by) {
  t[k * F + kLayoutWidth] *= by;
  t[k * F + kLayoutHeight] *= by;
}

void divideTile(std::vector<double>& t, int k, double by) {
  t[k * F + kLayoutWidth] /= by;
  t[k * F + kLayoutHeight] /= by;
}

void shrinkWideLines(std::vector<double>& t, const Lines& lines, int width) {
  for (const auto& line : lines) {
    const double w = lineWidth(t, line);
    if (w > width) {
      const double by = w / width;
      for (int k : line) divideTile(t, k, by);
    }
  }
}

// Rounds every value down and the sizes by their alignment; false when a
// tile ends below one pixel.
bool roundTiles(const std::vector<double>& t, int count, std::vector<int>& out) {
  out.assign(static_cast<size_t>(count) * F, 0);
  for (int i = 0; i < count * F; ++i) out[i] = toInt(std::floor(t[i]));
  for (int i = 0; i < count; ++i) {
    int* r = &out[i * F];
    r[kLayoutWidth] = alignDown(r[kLayoutWidth], r[kLayoutAlign]);
    r[kLayoutHeight] = alignDown(r[kLayoutHeight], r[kLayoutAlign]);
    if (r[kLayoutWidth] < 1 || r[kLayoutHeight] < 1) return false;
  }
  return true;
}

// Scales the rows to a common height, fills them into lines, shrinks lines
// wider than the area and rounds: 0, or -3 when the tiles cannot be packed.
int packLines(int width, int height, int count, const int* rows, int extra, bool flag,
              bool tiesHigh, Lines& lines, std::vector<int>& ti) {
  std::vector<double> t = toDoubles(rows, count, extra);
  const int lineCount = adjScreen(width, height, count, t.data(), flag);
  if (lineCount <= 0) return -3;
  lines = fillLines(t, 0, count, std::vector<double>(lineCount, width), tiesHigh);
  shrinkWideLines(t, lines, width);
  return roundTiles(t, count, ti) ? 0 : -3;
}

int intLineWidth(const std::vector<int>& ti, const std::vector<int>& line) {
  int w = 0;
  for (int k : line) w += ti[k * F + kLayoutWidth];
  return w;
}

int intLineHeight(const std::vector<int>& ti, const std::vector<int>& line) {
  return line.empty() ? 0 : ti[line.back() * F + kLayoutHeight];
}

// Lines with fewer tiles move up; counts are read by line index, as the
// layouts have always ordered them (not a sort).
std::vector<int> lineOrder(const Lines& lines) {
  std::vector<int> order(lines.size());
  std::iota(order.begin(), order.end(), 0);
  for (size_t j = 0; j + 1 < lines.size(); ++j)
    for (size_t k = j + 1; k < lines.size(); ++k)
      if (lines[k].size() < lines[j].size()) std::swap(order[j], order[k]);
  return order;
}

// Lines top to bottom from y0, each below the previous line's first tile,
// its tiles left to right from xOf(line).
template <class XOf>
void placeLines(std::vector<int>& ti, const Lines& lines, const std::vector<int>& order, int y0,
                XOf xOf) {
  int y = y0;
  for (int l : order) {
    const auto& line = lines[l];
    if (line.empty()) continue;
    int x = xOf(l);
    for (int k : line) {
      ti[k * F + kLayoutX] = x;
      ti[k * F + kLayoutY] = y;
      x += ti[k * F + kLayoutWidth];
    }
    y = ti[line[0] * F + kLayoutY] + ti[line[0] * F + kLayoutHeight];
  }
}

void writeBack(const std::vector<int>& ti, int count, int* rows, int extra,
               const std::vector<int>* map = nullptr) {
  for (int j = 0; j < count; ++j) {
    int* r = rowAt(rows, map ? (*map)[j] : j, extra);
    for (int k = kLayoutWidth; k <= kLayoutY; ++k) r[k] = ti[j * F + k];
  }
}

bool validRows(int count, const int* rows, int extra) { return count > 0 && rows && extra >= 0; }

int checkPlatform(const int* params, bool raise, int& position, int& percent) {
  position = params[kLayoutParamPosition];
  if (position < 0 || position > 15 || (position >= 6 && position <= 9)) return -5;
  percent = params[kLayoutParamPercent];
  const int margin = params[kLayoutParamMargin];
  if (percent < 1 || percent > 50 || margin < 0 || margin > 50) return -6;
  if (raise && percent < 10) percent = 10;
  return 0;
}

// Copies the chosen rows into a packed block (no extra integers) and back.
std::vector<int> gather(const int* rows, int extra, const std::vector<int>& which) {
  std::vector<int> out(which.size() * F);
  for (size_t j = 0; j < which.size(); ++j)
    std::copy_n(rows + static_cast<long>(which[j]) * (F + extra), F, &out[j * F]);
  return out;
}

void scatter(const std::vector<int>& packed, int* rows, int extra, const std::vector<int>& which) {
  for (size_t j = 0; j < which.size(); ++j)
    std::copy_n(&packed[j * F], F, rows + static_cast<long>(which[j]) * (F + extra));
}

// Platform tiles in width x height (pixels), then moved by dx, dy.
int layPlatform(int width, int height, int position, std::vector<int>& tiles, int dx, int dy) {
  const int n = static_cast<int>(tiles.size() / F);
  const int r = n == 1 ? oneLayout(width, height, tiles.data(), position, true)
                       : rcangleLayout(width, height, n, tiles.data(), 0, true, position, true);
  if (r < 0) return r;
  for (int j = 0; j < n; ++j) {
    tiles[j * F + kLayoutX] += dx;
    tiles[j * F + kLayoutY] += dy;
  }
  return r;
}

void splitMarked(const int* rows, int count, int extra, std::vector<int>& marked,
                 std::vector<int>& small) {
  for (int i = 0; i < count; ++i)
    (rows[static_cast<long>(i) * (F + extra) + kLayoutMarker] == 1 ? marked : small).push_back(i);
  // A platform without a marked tile takes the first one.
  if (marked.empty()) {
    marked.push_back(0);
    small.erase(small.begin());
  }
}

int platformCommon(int width, int height, const int* params, int count, int* rows, int extra,
                   bool cover) {
  if (badCanvas(width, height) || !params || !validRows(count, rows, extra)) return -1;
  int position = 0, percent = 0;
  if (int e = checkPlatform(params, !cover, position, percent)) return e;
  std::vector<int> marked, small;
  splitMarked(rows, count, extra, marked, small);

  std::vector<int> platform = gather(rows, extra, marked);
  const int stripH = height * percent / 100;
  const int stripW = width * percent / 100;
  int r;
  if (cover)
    r = layPlatform(width, height, position, platform, 0, 0);
  else if (position <= 2)
    r = layPlatform(width, height - stripH, position, platform, 0, stripH);
  else if (position <= 5)
    r = layPlatform(width, height - stripH, position, platform, 0, 0);
  else if (position <= 12)
    r = layPlatform(width - stripW, height, position, platform, stripW, 0);
  else
    r = layPlatform(width - stripW, height, position, platform, 0, 0);
  if (r < 0) return r;
  scatter(platform, rows, extra, marked);

  if (!small.empty()) {
    int strip[kLayoutParamCount];
    std::copy_n(params, kLayoutParamCount, strip);
    strip[kLayoutParamPercent] = percent;
    std::vector<int> packed = gather(rows, extra, small);
    const int e = adjCPLayout(width, height, strip, static_cast<int>(small.size()), packed.data(), 0);
    if (e < 0) return e;
    scatter(packed, rows, extra, small);
  }
  finish(width, height, count, rows, extra);
  return count;
}

// A marked row over the whole canvas: the first row with its own
// alignment, later ones through a copy without alignment.
int fitMarked(int width, int height, int* row, int index) {
  if (index == 0) return oneLayout(width, height, row, -1, false);
  int copy[F];
  std::copy_n(row, F, copy);
  copy[kLayoutAlign] = 0;
  const int r = oneLayout(width, height, copy, -1, false);
  if (r >= 1) std::copy_n(copy, kLayoutY + 1, row);
  return r;
}

}  // namespace

int oneLayout(int width, int height, int* row, int position, bool pixels) {
  if (badCanvas(width, height) || !row) return -1;
  const double w = row[kLayoutWidth], h = row[kLayoutHeight];
  if (!(w >= 1 && h >= 1)) return -3;
  int tw, th;
  if (w / width <= h / height) {
    th = height;
    tw = toInt(w / (h / height));
  } else {
    tw = width;
    th = toInt(h / (w / width));
  }
  tw = alignDown(tw, row[kLayoutAlign]);
  th = alignDown(th, row[kLayoutAlign]);
  if (tw < 1 || th < 1) return -3;
  row[kLayoutWidth] = tw;
  row[kLayoutHeight] = th;
  row[kLayoutX] = (width - tw) / 2;
  if (!pixels)
    row[kLayoutY] = (height - th) / 2;
  else if (position >= 3 && position <= 5)
    row[kLayoutY] = height - th;
  setLevel(row);
  if (!pixels) convert(row, width, height);
  return 1;
}

int adjScreen(int width, int height, int count, double* tiles, bool flag) {
  if (badCanvas(width, height) || count <= 0 || !tiles) return -1;
  for (int i = 0; i < count; ++i)
    if (!(tiles[i * F + kLayoutWidth] > 0 && tiles[i * F + kLayoutHeight] > 0)) return -1;
  double f = tiles[kLayoutHeight];
  for (int i = 1; i < count; ++i) f = std::max(f, tiles[i * F + kLayoutHeight]);
  double sum = 0;
  for (int i = 0; i < count; ++i) {
    double* t = tiles + i * F;
    t[kLayoutWidth] = t[kLayoutWidth] * f / t[kLayoutHeight];
    t[kLayoutHeight] = f;
    sum += t[kLayoutWidth];
  }
  const double g = std::sqrt(f / (static_cast<double>(width) * height) * sum);
  const double common = f / g;
  if (!(common >= 1)) return -1;
  sum = 0;
  for (int i = 0; i < count; ++i) {
    double* t = tiles + i * F;
    t[kLayoutWidth] /= g;
    if (!(t[kLayoutWidth] >= 1)) return -1;
    t[kLayoutHeight] = common;
    sum += t[kLayoutWidth];
  }
  const double s = sum / width;
  const double c = std::ceil(s), d = std::floor(s);
  int lines;
  double factor;
  if (s / c > d / s) {
    lines = toInt(c);
    factor = s / c;
  } else {
    lines = toInt(d);
    factor = d / s;
  }
  if (lines == count && lines != 1 && !flag) {
    lines = count - 1;
    for (int i = 0; i < count; ++i) {
      tiles[i * F + kLayoutWidth] /= s;
      tiles[i * F + kLayoutHeight] /= s;
    }
  } else {
    for (int i = 0; i < count; ++i) {
      tiles[i * F + kLayoutWidth] *= factor;
      tiles[i * F + kLayoutHeight] *= factor;
    }
  }
  return std::min(count, lines);
}

int freeLayout(int width, int height, int count, int* rows, int extra, bool flag) {
  if (badCanvas(width, height) || !validRows(count, rows, extra)) return -1;
  Lines lines;
  std::vector<int> ti;
  if (int e = packLines(width, height, count, rows, extra, flag, true, lines, ti)) return e;
  const std::vector<int> order = lineOrder(lines);
  int total = 0;
  for (const auto& line : lines) total += intLineHeight(ti, line);
  placeLines(ti, lines, order, (height - total) / 2,
             [&](int l) { return (width - intLineWidth(ti, lines[l])) / 2; });
  writeBack(ti, count, rows, extra);
  finish(width, height, count, rows, extra);
  return count;
}

int rcangleLayout(int width, int height, int count, int* rows, int extra, bool flag, int position,
                  bool pixels) {
  if (badCanvas(width, height) || !validRows(count, rows, extra)) return -1;
  std::vector<double> t = toDoubles(rows, count, extra);
  const int lineCount = adjScreen(width, height, count, t.data(), flag);
  if (lineCount <= 0) return -3;
  const Lines lines = fillLines(t, 0, count, std::vector<double>(lineCount, width), true);

  // Every line as wide as the narrowest, none wider than the canvas.
  double narrowest = -1;
  for (const auto& line : lines)
    if (!line.empty() && (narrowest < 0 || lineWidth(t, line) < narrowest))
      narrowest = lineWidth(t, line);
  for (const auto& line : lines) {
    const double by = narrowest / lineWidth(t, line);
    for (int k : line) scaleTile(t, k, by);
  }
  shrinkWideLines(t, lines, width);

  double heights = 0;
  for (const auto& line : lines)
    if (!line.empty()) heights += t[line.back() * F + kLayoutHeight];
  const double k = std::min(height / heights, width / narrowest);
  for (int i = 0; i < count; ++i) scaleTile(t, i, k);

  std::vector<int> ti;
  if (!roundTiles(t, count, ti)) return -3;
  const std::vector<int> order = lineOrder(lines);
  int widest = 0, total = 0;
  for (const auto& line : lines) {
    widest = std::max(widest, intLineWidth(ti, line));
    total += intLineHeight(ti, line);
  }
  for (const auto& line : lines)
    if (!line.empty()) ti[line.back() * F + kLayoutWidth] += widest - intLineWidth(ti, line);

  int y0;
  if (!pixels)
    y0 = (height - total) / 2;
  else
    y0 = position >= 3 && position <= 5 ? height - total : 0;
  placeLines(ti, lines, order, y0, [&](int) { return (width - widest) / 2; });
  writeBack(ti, count, rows, extra);
  for (int i = 0; i < count; ++i) {
    int* r = rowAt(rows, i, extra);
    setLevel(r);
    if (!pixels) convert(r, width, height);
  }
  return count;
}

int divideLayout(int width, int height, int count, int* rows, int extra, bool flag) {
  if (badCanvas(width, height) || !validRows(count, rows, extra)) return -1;
  std::vector<double> cells(static_cast<size_t>(count) * F, 0.0);
  for (int i = 0; i < count; ++i) {
    cells[i * F + kLayoutWidth] = width;
    cells[i * F + kLayoutHeight] = height;
  }
  const int lineCount = adjScreen(width, height, count, cells.data(), flag);
  if (lineCount <= 0) return -3;

  // Deal the cells; a short first line takes the remainder. Only existing
  // cells are dealt, so no line can ask for more than there are.
  Lines lines(lineCount);
  int next = 0;
  for (int l = 0; l < lineCount; ++l) {
    int take;
    if (count % lineCount == 0) {
      take = count / lineCount;
    } else {
      const int q = (count + lineCount - 1) / lineCount;
      take = l == 0 ? count - (count / q) * q : q;
    }
    for (int j = 0; j < take && next < count; ++j) lines[l].push_back(next++);
  }
  shrinkWideLines(cells, lines, width);
  std::vector<int> ci(static_cast<size_t>(count) * F);
  for (int i = 0; i < count * F; ++i) ci[i] = toInt(std::floor(cells[i]));
  int total = 0;
  for (const auto& line : lines) total += intLineHeight(ci, line);
  std::vector<int> order(lines.size());
  std::iota(order.begin(), order.end(), 0);
  placeLines(ci, lines, order, (height - total) / 2,
             [&](int l) { return (width - intLineWidth(ci, lines[l])) / 2; });

  for (int i = 0; i < count; ++i) {
    int* r = rowAt(rows, i, extra);
    const double w = r[kLayoutWidth], h = r[kLayoutHeight];
    if (!(w >= 1 && h >= 1)) return -3;
    const int* c = &ci[i * F];
    const int cw = c[kLayoutWidth], ch = c[kLayoutHeight];
    int tw, th;
    if (w / cw > h / ch) {
      tw = cw;
      th = toInt(h / (w / cw));
    } else {
      tw = toInt(w / (h / ch));
      th = ch;
    }
    tw = alignDown(tw, r[kLayoutAlign]);
    th = alignDown(th, r[kLayoutAlign]);
    if (tw < 1 || th < 1) return -3;
    r[kLayoutWidth] = tw;
    r[kLayoutHeight] = th;
    r[kLayoutX] = toInt((cw - tw) * 0.5 + c[kLayoutX]);
    r[kLayoutY] = toInt((ch - th) * 0.5 + c[kLayoutY]);
  }
  finish(width, height, count, rows, extra);
  return count;
}

int bigSmallLayoutPretreatment(int* params, int speaker, int count, int* rows, int extra) {
  if (!params || !validRows(count, rows, extra)) return -1;
  const int index = speaker >= 0 && speaker < count ? speaker : 0;
  int* s = rowAt(rows, index, extra);
  const int mode = params[kLayoutParamMode];
  if (mode == 11 || mode == 12) {
    s[kLayoutMarker] = 1;
    if (mode == 12) params[kLayoutParamPosition] = 0;
    return 1;
  }
  if (mode < 2 || mode > 10) return 0;
  const int a = mode;
  const int* other = nullptr;
  long long otherArea = -1;
  for (int i = 0; i < count; ++i) {
    if (i == index) continue;
    const int* r = rowAt(rows, i, extra);
    const long long area = static_cast<long long>(r[kLayoutWidth]) * r[kLayoutHeight];
    if (area > otherArea) {
      otherArea = area;
      other = r;
    }
  }
  const long long area = static_cast<long long>(s[kLayoutWidth]) * s[kLayoutHeight];
  if (other && static_cast<double>(area) < a * static_cast<double>(otherArea) && s[kLayoutWidth] > 0 &&
      s[kLayoutHeight] > 0) {
    const float byHeight =
        static_cast<float>(other[kLayoutHeight]) / static_cast<float>(s[kLayoutHeight]);
    const float byWidth =
        static_cast<float>(other[kLayoutWidth]) / static_cast<float>(s[kLayoutWidth]);
    const float k = static_cast<float>(a) * std::max(byHeight, byWidth);
    s[kLayoutWidth] = toInt(static_cast<float>(s[kLayoutWidth]) * k);
    s[kLayoutHeight] = toInt(static_cast<float>(s[kLayoutHeight]) * k);
  }
  s[kLayoutBigFactor] = a;
  return 0;
}

int bigSmallAdj(int width, int height, int count, double* tiles) {
  if (badCanvas(width, height) || count <= 0 || !tiles) return -1;
  const double c = tiles[kLayoutHeight], a = tiles[kLayoutBigFactor];
  if (!(c > 0 && tiles[kLayoutWidth] > 0 && a >= 1)) return -1;
  const double f = c / a;
  double sum = 0;
  for (int i = 1; i < count; ++i) {
    double* t = tiles + i * F;
    if (!(t[kLayoutWidth] > 0 && t[kLayoutHeight] > 0)) return -1;
    t[kLayoutWidth] = t[kLayoutWidth] * f / t[kLayoutHeight];
    t[kLayoutHeight] = f;
    sum += t[kLayoutWidth];
  }
  const double g =
      std::sqrt((f * sum + c * tiles[kLayoutWidth]) / (static_cast<double>(width) * height));
  if (!(f / g >= 1)) return -1;
  tiles[kLayoutWidth] /= g;
  tiles[kLayoutHeight] /= g;
  double smallHeight = f / g;
  for (int i = 1; i < count; ++i) {
    double* t = tiles + i * F;
    t[kLayoutWidth] /= g;
    if (!(t[kLayoutWidth] >= 1)) return -1;
    t[kLayoutHeight] = smallHeight;
  }
  double l = height / smallHeight;
  const double by = std::max(l / std::ceil(l), std::floor(l) / l);
  for (int i = 0; i < count; ++i) {
    tiles[i * F + kLayoutWidth] *= by;
    tiles[i * F + kLayoutHeight] *= by;
  }
  smallHeight *= by;
  l = height / smallHeight;
  int n = l / std::ceil(l) > std::floor(l) / l ? toInt(std::ceil(l)) : toInt(std::floor(l));
  n = std::max(n, toInt(a));
  return std::min(n, count + toInt(a) - 1);
}

int bigSmallLayout(int width, int height, int count, int* rows, int extra) {
  if (badCanvas(width, height) || !validRows(count, rows, extra)) return -1;
  int big = -1;
  for (int i = 0; i < count; ++i) {
    const int factor = rowAt(rows, i, extra)[kLayoutBigFactor];
    if (factor < 1 || factor > 10) return -4;
    if (big < 0 && factor >= 2) big = i;
  }
  if (big < 0) return freeLayout(width, height, count, rows, extra, true);

  // The big tile is tile 0 of the computation.
  std::vector<int> map(count);
  std::iota(map.begin(), map.end(), 0);
  std::swap(map[0], map[big]);
  std::vector<double> t(static_cast<size_t>(count) * F);
  for (int j = 0; j < count; ++j) std::copy_n(rowAt(rows, map[j], extra), F, &t[j * F]);
  const int lineCount = bigSmallAdj(width, height, count, t.data());
  if (lineCount <= 0) return -3;
  const int a = rowAt(rows, big, extra)[kLayoutBigFactor];

  std::vector<double> free(lineCount);
  for (int l = 0; l < lineCount; ++l) free[l] = l < a ? width - t[kLayoutWidth] : width;
  const Lines lines = fillLines(t, 1, count, free, false);

  auto widthOf = [&](int l) { return (l < a ? t[kLayoutWidth] : 0) + lineWidth(t, lines[l]); };
  for (int l = 0; l < lineCount; ++l) {
    const double w = widthOf(l);
    if (w > width) {
      const double by = w / width;
      for (int i = 0; i < count; ++i) divideTile(t, i, by);
    }
  }
  double total = t[kLayoutHeight];
  for (int l = a; l < lineCount; ++l)
    if (!lines[l].empty()) total += t[lines[l][0] * F + kLayoutHeight];
  if (total > height) {
    const double by = total / height;
    for (int i = 0; i < count; ++i) divideTile(t, i, by);
  }

  std::vector<int> ti;
  if (!roundTiles(t, count, ti)) return -3;
  int* bigTile = &ti[0];
  if (count > 1) {
    const int* first = &ti[F];
    bigTile[kLayoutHeight] = std::min(bigTile[kLayoutHeight], a * first[kLayoutHeight]);
    if (lineCount > a)
      bigTile[kLayoutWidth] = std::min(bigTile[kLayoutWidth], a * first[kLayoutWidth]);
  }
  const int bigW = bigTile[kLayoutWidth], bigH = bigTile[kLayoutHeight];
  auto intWidthOf = [&](int l) { return (l < a ? bigW : 0) + intLineWidth(ti, lines[l]); };
  int beside = 0;
  for (int l = 0; l < std::min(a, lineCount); ++l) beside = std::max(beside, intWidthOf(l));
  int totalH = bigH;
  for (int l = a; l < lineCount; ++l)
    if (!lines[l].empty()) totalH += ti[lines[l][0] * F + kLayoutHeight];
  bigTile[kLayoutX] = (width - beside) / 2;
  bigTile[kLayoutY] = (height - totalH) / 2;

  int y = bigTile[kLayoutY];
  for (int l = 0; l < lineCount; ++l) {
    if (l == a) y = bigTile[kLayoutY] + bigH;
    const auto& line = lines[l];
    if (line.empty()) continue;
    int x = l < a ? bigTile[kLayoutX] + bigW : (width - intWidthOf(l)) / 2;
    for (int k : line) {
      ti[k * F + kLayoutX] = x;
      ti[k * F + kLayoutY] = y;
      x += ti[k * F + kLayoutWidth];
    }
    y = ti[line[0] * F + kLayoutY] + ti[line[0] * F + kLayoutHeight];
  }
  writeBack(ti, count, rows, extra, &map);
  finish(width, height, count, rows, extra);
  return count;
}

int adjCPLayout(int width, int height, const int* params, int count, int* rows, int extra) {
  if (badCanvas(width, height) || !params) return -1;
  const int position = params[kLayoutParamPosition];
  const int percent = params[kLayoutParamPercent];
  int stripW, stripH;
  if (position >= 0 && position <= 5) {
    stripW = width;
    stripH = height * percent / 100;
  } else if (position >= 10 && position <= 15) {
    stripW = width * percent / 100;
    stripH = height;
  } else {
    return -5;
  }
  if (!validRows(count, rows, extra)) return -1;
  Lines lines;
  std::vector<int> ti;
  if (int e = packLines(stripW, stripH, count, rows, extra, true, false, lines, ti)) return e;
  int total = 0;
  for (const auto& line : lines) total += intLineHeight(ti, line);
  const double r = params[kLayoutParamMargin] / 100.0;
  const int marginH = toInt(r * height);
  int y0 = 0;
  switch (position) {
    case 0: y0 = stripH - total; break;
    case 1: case 2: y0 = marginH; break;
    case 3: y0 = height - stripH; break;
    case 4: case 5: y0 = height - total - marginH; break;
    case 10: case 13: y0 = (stripH - total) / 2; break;
    case 11: case 14: y0 = 0; break;
    default: y0 = stripH - total; break;  // 12, 15
  }
  auto xOf = [&](int l) {
    const int w = intLineWidth(ti, lines[l]);
    switch (position) {
      case 0: case 3: return (stripW - w) / 2;
      case 1: case 4: return 0;
      case 2: case 5: return stripW - w;
      case 10: case 11: case 12: return toInt(r * width);
      default: return width - toInt(w + r * width);  // 13-15
    }
  };
  std::vector<int> order(lines.size());
  std::iota(order.begin(), order.end(), 0);
  placeLines(ti, lines, order, y0, xOf);
  writeBack(ti, count, rows, extra);
  for (int i = 0; i < count; ++i) setLevel(rowAt(rows, i, extra));
  return count;
}

int platformLayout(int width, int height, const int* params, int count, int* rows, int extra) {
  return platformCommon(width, height, params, count, rows, extra, false);
}

int coverplatformLayout(int width, int height, const int* params, int count, int* rows, int extra) {
  return platformCommon(width, height, params, count, rows, extra, true);
}

int screenShareLayout(int width, int height, int count, int* rows, int extra) {
  if (count <= 0) return 1;
  if (badCanvas(width, height) || !validRows(count, rows, extra)) return -1;
  int result = 1;
  for (int i = 0; i < count; ++i) {
    int* r = rowAt(rows, i, extra);
    if (r[kLayoutMarker] == 1) {
      result = fitMarked(width, height, r, i);
    } else {
      r[kLayoutWidth] = 0;
      r[kLayoutHeight] = 0;
    }
  }
  return result;
}

int speakerLayout(int width, int height, int count, int* rows, int extra) {
  if (badCanvas(width, height) || !validRows(count, rows, extra)) return -1;
  int counted = 0;
  bool corner = false;
  for (int i = 0; i < count; ++i) {
    int* r = rowAt(rows, i, extra);
    if (r[kLayoutMarker] == 1) {
      if (fitMarked(width, height, r, i) >= 1) ++counted;
    } else if (!corner) {
      // One twentieth of the canvas at the bottom-right corner.
      corner = true;
      const int w = r[kLayoutWidth], h = r[kLayoutHeight];
      if (w < 1 || h < 1) return -3;
      int th = toInt(std::sqrt(static_cast<double>(width) * height * h / (w * 20.0)));
      int tw = toInt(static_cast<double>(static_cast<long long>(w) * th / h));
      tw = alignDown(tw, r[kLayoutAlign]);
      th = alignDown(th, r[kLayoutAlign]);
      if (tw < 1 || th < 1) return -3;
      r[kLayoutWidth] = tw;
      r[kLayoutHeight] = th;
      r[kLayoutX] = width - tw;
      r[kLayoutY] = height - th;
      setLevel(r);
      convert(r, width, height);
      ++counted;
    } else {
      r[kLayoutWidth] = 0;
      r[kLayoutHeight] = 0;
    }
  }
  return counted;
}

int IntellegenceAutoLayout(int width, int height, int mode, int subMode, int speaker, int count,
                           int* rows, int extra, bool flag, int param) {
  if (width < 1 || width > 10000 || height < 1 || height > 10000 || count <= 0 || !rows ||
      extra < 0) {
    std::printf("ERROR:illegal input\n");
    return -1;
  }
  int params[kLayoutParamCount] = {mode, 3, param, 0};
  if (subMode != 19 && subMode != 20) {
    for (int i = 0; i < count; ++i)
      if (rowAt(rows, i, extra)[kLayoutMarker] == 1) {
        mode = subMode;
        params[kLayoutParamMode] = subMode;
        break;
      }
  }
  if (count == 1) return oneLayout(width, height, rows, -1, false);
  switch (mode) {
    case 0: return freeLayout(width, height, count, rows, extra, flag);
    case 1: return rcangleLayout(width, height, count, rows, extra, flag, -1, false);
    case 2: case 3: case 4: case 5: case 6: case 7: case 8: case 9: case 10:
      bigSmallLayoutPretreatment(params, speaker, count, rows, extra);
      return bigSmallLayout(width, height, count, rows, extra);
    case 11: case 12:
      bigSmallLayoutPretreatment(params, speaker, count, rows, extra);
      return platformLayout(width, height, params, count, rows, extra);
    case 13: case 14: return divideLayout(width, height, count, rows, extra, flag);
    case 15: return screenShareLayout(width, height, count, rows, extra);
    case 16: return platformLayout(width, height, params, count, rows, extra);
    case 17: return coverplatformLayout(width, height, params, count, rows, extra);
    case 18: return speakerLayout(width, height, count, rows, extra);
    default:
      std::printf("ERROR:illegal mode value\n");
      return -2;
  }
}

}  // namespace ruvedor
