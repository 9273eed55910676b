// Tile layouts of a merged conference picture.
//
// Every layout works on an array of rows, one per tile, of 8 + extra
// integers: in, the source width and height, the big factor (field 4), the
// marker (5) and the alignment (7); out, the tile's width, height, x, y
// (fields 0-3) and its resolution level (6). Unless a layout is asked for
// pixels, fields 0-3 come back in ten-thousandths of the canvas. A negative
// result is a failure: -1 illegal input, -2 illegal mode, -3 a tile below one
// pixel or packing failed, -4 a big factor outside 1..10, -5 a strip position
// outside 0..5 and 10..15, -6 a strip percentage or margin out of range.
//
// Pure functions: no state, no locks, no traces; any thread may call them.
#ifndef WEXO_VIDEO_ENGINE_VIE_TILE_LAYOUT_H_
#define WEXO_VIDEO_ENGINE_VIE_TILE_LAYOUT_H_

namespace ruvedor {

// Fields of a layout row.
enum {
  kLayoutWidth = 0,
  kLayoutHeight = 1,
  kLayoutX = 2,
  kLayoutY = 3,
  kLayoutBigFactor = 4,
  kLayoutMarker = 5,
  kLayoutLevel = 6,
  kLayoutAlign = 7,
  kLayoutRowFields = 8
};

// Platform parameters: [0] layout mode, [1] strip position (0-5 along the
// top or bottom, 10-15 along the left or right), [2] strip size in percent,
// [3] margin in percent.
enum {
  kLayoutParamMode = 0,
  kLayoutParamPosition = 1,
  kLayoutParamPercent = 2,
  kLayoutParamMargin = 3,
  kLayoutParamCount = 4
};

// Entry point: validates the canvas and count, applies the screen sub-mode
// (unless 19 or 20) when a row is marked, and dispatches by mode 0..18; a
// single tile is always fitted by oneLayout.
int IntellegenceAutoLayout(int width, int height, int mode, int subMode, int speaker, int count,
                           int* rows, int extra, bool flag, int param);

int oneLayout(int width, int height, int* row, int position, bool pixels);
int freeLayout(int width, int height, int count, int* rows, int extra, bool flag);
int rcangleLayout(int width, int height, int count, int* rows, int extra, bool flag, int position,
                  bool pixels);
int divideLayout(int width, int height, int count, int* rows, int extra, bool flag);
int bigSmallLayoutPretreatment(int* params, int speaker, int count, int* rows, int extra);
int bigSmallLayout(int width, int height, int count, int* rows, int extra);
// tiles: 8 doubles each, tile 0 the big one. Returns the number of lines.
int bigSmallAdj(int width, int height, int count, double* tiles);
int platformLayout(int width, int height, const int* params, int count, int* rows, int extra);
int coverplatformLayout(int width, int height, const int* params, int count, int* rows, int extra);
// Packs the rows into the strip; the rows stay in pixels.
int adjCPLayout(int width, int height, const int* params, int count, int* rows, int extra);
// tiles: 8 doubles each. Scales them to one common height and returns the
// number of lines they fill, or -1.
int adjScreen(int width, int height, int count, double* tiles, bool flag);
int screenShareLayout(int width, int height, int count, int* rows, int extra);
int speakerLayout(int width, int height, int count, int* rows, int extra);

}  // namespace ruvedor

#endif  // WEXO_VIDEO_ENGINE_VIE_TILE_LAYOUT_H_
