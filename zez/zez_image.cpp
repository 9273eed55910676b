// Picture conversions between the numbered pixel formats and I420 (libyuv),
// JPEG snapshots (libjpeg-turbo), bitmap rectangles, the ETR view parameters
// and the flat JSON reader.
#include "zez/zez.h"
#include "zez/zez_internal.h"
#include "zez/zez_json.h"

#include <libyuv.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

// jpeglib.h needs FILE and size_t first.
#include <jpeglib.h>

#include <algorithm>
#include <memory>
#include <vector>

namespace {

using namespace libyuv;

// Maps the numbered formats to libyuv codes. 0 means unsupported, and callers turn it into
// ZEZ_ERR_PIXEL_FORMAT. Numbers 2 and 10 both mean YV12; 16 is known only to bitmapCopy.
uint32_t fourccOf(int format)
{
    switch (format) {
    case 1: return FOURCC_I420;
    case 2: return FOURCC_YV12;
    case 3: return FOURCC_24BG;
    case 4: return FOURCC_ABGR;
    case 5: return FOURCC_ARGB;
    case 6: return FOURCC_R444;
    case 7: return FOURCC_RGBP;
    case 8: return FOURCC_RGBO;
    case 9: return FOURCC_YUY2;
    case 10: return FOURCC_YV12;
    case 11: return FOURCC_UYVY;
    case 12: return FOURCC_MJPG;
    case 13: return FOURCC_NV21;
    case 14: return FOURCC_NV12;
    case 15: return FOURCC_BGRA;
    default: return 0;
    }
}

// Bytes a raw picture of this format and size takes (0 for compressed data).
size_t rawSize(int format, int w, int h)
{
    size_t W = static_cast<size_t>(w), H = static_cast<size_t>(h);
    // Chroma sides round up, so a 5 x 3 I420 picture takes 15 + 2 * 3 * 2 = 27 bytes.
    size_t cw = (W + 1) / 2, ch = (H + 1) / 2;
    switch (format) {
    case 1: case 2: case 10: case 13: case 14: return W * H + 2 * cw * ch;
    case 3: return W * H * 3;
    case 4: case 5: case 15: return W * H * 4;
    case 6: case 7: case 8: return W * H * 2;
    // Two pixels share four bytes, and an odd width still takes a whole group: 5 pixels need 12
    // bytes per row.
    case 9: case 11: return cw * 4 * H;
    default: return 0;
    }
}

// Plane pointers and strides into a buffer owned by the caller. The pointers are not const because
// the struct serves sources and destinations, hence the const_casts on sources.
struct Planes {
    uint8_t *y, *u, *v;
    int sy, suv;
};

// w and h passed zez::pictureSizeOk.
Planes planesOf(unsigned char *buf, int w, int h)
{
    const size_t y = static_cast<size_t>(w) * static_cast<size_t>(h);
    const int cw = (w + 1) / 2, ch = (h + 1) / 2;
    return Planes{buf, buf + y, buf + y + static_cast<size_t>(cw) * static_cast<size_t>(ch), w, cw};
}

// JPEG of an I420 picture, quality 85, into a growing buffer.
int encodeJpeg(const unsigned char *i420, int w, int h, std::vector<unsigned char> &out)
{
    // Returns the JPEG's byte count, -1 when memory runs out, or -2 for bad arguments or a failed
    // conversion. Callers treat any value of 0 or less as failure.
    if (!i420 || w <= 0 || h <= 0)
        return -2;
    std::unique_ptr<uint8_t[]> argb(new (std::nothrow) uint8_t[static_cast<size_t>(w) * h * 4]);
    if (!argb)
        return -1;
    const Planes p = planesOf(const_cast<unsigned char *>(i420), w, h);
    if (I420ToARGB(p.y, p.sy, p.u, p.suv, p.v, p.suv, argb.get(), w * 4, w, h) != 0)
        return -2;
    jpeg_compress_struct cinfo;
    jpeg_error_mgr jerr;
    cinfo.err = jpeg_std_error(&jerr);
    jpeg_create_compress(&cinfo);
    // A null pointer with size 0 makes jpeg_mem_dest allocate and grow the buffer itself. Both
    // variables are final only after jpeg_finish_compress.
    unsigned char *mem = nullptr;
    unsigned long memSize = 0;
    jpeg_mem_dest(&cinfo, &mem, &memSize);
    cinfo.image_width = static_cast<JDIMENSION>(w);
    cinfo.image_height = static_cast<JDIMENSION>(h);
    cinfo.input_components = 4;
    // libyuv's ARGB lies in memory as B, G, R, A, which is this layout with the fourth byte
    // ignored. It must be set before jpeg_set_defaults, which derives its settings from it.
    cinfo.in_color_space = JCS_EXT_BGRX;
    jpeg_set_defaults(&cinfo);
    // Has to follow jpeg_set_defaults, which would put the default quality back.
    jpeg_set_quality(&cinfo, 85, TRUE);
    jpeg_start_compress(&cinfo, TRUE);
    while (cinfo.next_scanline < cinfo.image_height) {
        // libjpeg advances next_scanline itself, so the row address is taken from it on each pass.
        JSAMPROW row = argb.get() + static_cast<size_t>(cinfo.next_scanline) * w * 4;
        jpeg_write_scanlines(&cinfo, &row, 1);
    }
    jpeg_finish_compress(&cinfo);
    jpeg_destroy_compress(&cinfo);
    out.assign(mem, mem + memSize);
    // jpeg_destroy_compress does not release the buffer made by jpeg_mem_dest, so it is copied out
    // and freed here.
    free(mem);
    return static_cast<int>(out.size());
}

// Shared body of the four public conversions from I420 and YV12. Returns 0, the byte count for
// JPEG (format 12), or an error code. name is the function shown in the log line.
int imageFromI420(unsigned char *dst, int format, int stride, const unsigned char *src, int w, int h, bool yv12,
                  const char *name)
{
    if (!dst || !src) {
        char line[256];
        snprintf(line, sizeof line, "%d=%s(%p,%d,%d,%p,%d,%d)", ZEZ_ERR_INVALID_ARG, name, dst, format, stride,
                 src, w, h);
        zez::callLine(ZEZ_ERR_INVALID_ARG, line);
        return ZEZ_ERR_INVALID_ARG;
    }
    uint32_t fourcc = fourccOf(format);
    if (!fourcc) {
        char line[256];
        snprintf(line, sizeof line, "%d=%s(%p,%d,%d,%p,%d,%d)", ZEZ_ERR_PIXEL_FORMAT, name, dst, format, stride,
                 src, w, h);
        zez::callLine(ZEZ_ERR_PIXEL_FORMAT, line);
        return ZEZ_ERR_PIXEL_FORMAT;
    }
    // Only the upper bound is tested here. Zero or negative sizes skip the conversion, keep r at
    // -1 and end as ZEZ_ERR_CONVERSION.
    if (w > zez::kMaxPictureSide || h > zez::kMaxPictureSide) {
        char line[256];
        snprintf(line, sizeof line, "%d=%s(%p,%d,%d,%p,%d,%d): size out of range", ZEZ_ERR_INVALID_ARG, name, dst,
                 format, stride, src, w, h);
        zez::callLine(ZEZ_ERR_INVALID_ARG, line);
        return ZEZ_ERR_INVALID_ARG;
    }
    int r = -1;
    if (w > 0 && h > 0) {
        Planes p = planesOf(const_cast<unsigned char *>(src), w, h);
        // YV12 stores V before U, so exchanging the two pointers is enough for the libyuv calls
        // below.
        if (yv12)
            std::swap(p.u, p.v);
        if (format == 12) {
            std::vector<unsigned char> jpg, tmp;
            const unsigned char *from = src;
            if (yv12) {
                // Encode from an I420 copy with the chroma planes in I420 order.
                tmp.resize(rawSize(1, w, h));
                Planes t = planesOf(tmp.data(), w, h);
                I420Copy(p.y, p.sy, p.u, p.suv, p.v, p.suv, t.y, t.sy, t.u, t.suv, t.v, t.suv, w, h);
                from = tmp.data();
            }
            r = encodeJpeg(from, w, h, jpg);
            // For JPEG the stride argument is the capacity of dst in bytes. Without one, the I420
            // size is assumed, 460800 bytes for 640 x 480. A larger JPEG is an error and nothing
            // is written.
            size_t room = stride > 0 ? static_cast<size_t>(stride) : rawSize(1, w, h);
            if (r > 0 && static_cast<size_t>(r) <= room) {
                memcpy(dst, jpg.data(), jpg.size());
                return r;
            }
            r = -1;
        } else if (format == 1 && stride == 0 && !yv12) {
            // Same layout on both sides, so one copy does. YV12 input or an explicit stride has to
            // go through libyuv.
            memcpy(dst, src, rawSize(1, w, h));
            return 0;
        } else {
            r = ConvertFromI420(p.y, p.sy, p.u, p.suv, p.v, p.suv, dst, stride, w, h, fourcc);
        }
    }
    if (r != 0) {
        ZEZ_ERROR_LINE(12011, "%d=ConvertFromI420(%p,%p,%d,%d,%d,%d)", r, dst, src, format, stride, w, h);
        char line[256];
        snprintf(line, sizeof line, "%d=%s(%p,%d,%d,%p,%d,%d)", ZEZ_ERR_CONVERSION, name, dst, format, stride, src,
                 w, h);
        zez::callLine(ZEZ_ERR_CONVERSION, line);
        return ZEZ_ERR_CONVERSION;
    }
    return 0;
}

// Copies a four byte per pixel bitmap into the picture or out of it. x and y are given in the
// picture as viewed after rotation, and are mapped to stored columns and rows. The bitmap itself
// is not rotated.
int bitmapCopy(bool toI420, unsigned char *bmp, int stride, int bw, int bh, int format, ZezI420Image *img, int x,
               int y, int align)
{
    // Positions beyond a few sides of the largest picture lie outside any
    // picture; bounding them keeps the sums below from overflowing.
    constexpr int kFar = 4 * zez::kMaxPictureSide;
    // Dividing the stride avoids the overflow that bw * 4 could have. A 640 pixel bitmap needs a
    // stride of at least 2560.
    if (!bmp || !img || !img->pcData || !zez::pictureSizeOk(img->iWidth, img->iHeight) ||
        !zez::pictureSizeOk(bw, bh) || stride / 4 < bw || x < -kFar || x > kFar || y < -kFar || y > kFar) {
        Zez_LogError("invalid args");
        return ZEZ_ERR_INVALID_ARG;
    }
    // Brings negative and large angles into 0 to 359, so -90 becomes 270. The result is written
    // back to the caller's image, even when a later check fails.
    int angle = ((img->iAngle % 360) + 360) % 360;
    img->iAngle = angle;
    const int IW = img->iWidth, IH = img->iHeight;
    if (align & 0xF) {
        // D and E are the viewed width and height, which trade places at 90 and 270 degrees.
        int D = (angle == 90 || angle == 270) ? IH : IW;
        int E = (angle == 90 || angle == 270) ? IW : IH;
        // Bits 1 and 2 measure from the right and bottom edges, 8 and 4 from the centre, and the
        // edge bits win. For an unrotated 640 x 480 picture, align 3 with x -100 and y -50 gives
        // 540, 430.
        if (align & 1)
            x += D;
        else if (align & 8)
            x += D / 2;
        if (align & 2)
            y += E;
        else if (align & 4)
            y += E / 2;
    }
    int c, r;
    switch (angle) {
    case 0: c = x; r = y; break;
    // The viewed x runs against the stored rows here. With IH 480, bh 40, x 10 and y 20, the
    // bitmap starts at column 20, row 430.
    case 90: c = y; r = IH - bh - x; break;
    case 180: c = IW - bw - x; r = IH - bh - y; break;
    case 270: c = IW - bw - y; r = x; break;
    default:
        Zez_LogError("invalid angle:%d", angle);
        return ZEZ_ERR_INVALID_ARG;
    }
    // Refuses a bitmap that does not touch the picture. After this, the clipping below leaves at
    // least one row and one column.
    if (c >= IW || r >= IH || c + bw < 1 || r + bh < 1) {
        Zez_LogError("i420=%dx%d,%d,offset=%d,%d,rgb=%dx%d", IW, IH, angle, c, r, bw, bh);
        return ZEZ_ERR_INVALID_ARG;
    }
    int bmpRow = 0, bmpCol = 0, rows, cols;
    // A start above the picture skips that many bitmap rows instead: r -10 with 40 rows begins at
    // bitmap row 10, copies 30 rows and writes from row 0.
    if (r < 0) {
        bmpRow = -r;
        rows = std::min(IH, r + bh);
        r = 0;
    } else {
        rows = std::min(bh, IH - r);
    }
    // The same clipping for columns. On the other side, c 600 with a 100 pixel bitmap in a 640
    // wide picture copies 40 columns.
    if (c < 0) {
        bmpCol = -c;
        cols = std::min(IW, c + bw);
        c = 0;
    } else {
        cols = std::min(bw, IW - c);
    }
    Planes p = planesOf(img->pcData, IW, IH);
    // Chroma from the sample that covers the first row and column, so the
    // copy never reaches past the chroma planes.
    uint8_t *py = p.y + static_cast<size_t>(r) * p.sy + c;
    uint8_t *pu = p.u + static_cast<size_t>(r / 2) * p.suv + c / 2;
    uint8_t *pv = p.v + static_cast<size_t>(r / 2) * p.suv + c / 2;
    uint8_t *pb = bmp + static_cast<size_t>(bmpRow) * stride + static_cast<size_t>(bmpCol) * 4;
    int rc;
    // Numbers 4, 5 and 15 mean the same as in fourccOf. Both directions use the same pointers and
    // strides and differ only in the call.
    switch (format) {
    case 4:
        rc = toI420 ? ABGRToI420(pb, stride, py, p.sy, pu, p.suv, pv, p.suv, cols, rows)
                    : I420ToABGR(py, p.sy, pu, p.suv, pv, p.suv, pb, stride, cols, rows);
        break;
    case 5:
        rc = toI420 ? ARGBToI420(pb, stride, py, p.sy, pu, p.suv, pv, p.suv, cols, rows)
                    : I420ToARGB(py, p.sy, pu, p.suv, pv, p.suv, pb, stride, cols, rows);
        break;
    case 15:
        rc = toI420 ? BGRAToI420(pb, stride, py, p.sy, pu, p.suv, pv, p.suv, cols, rows)
                    : I420ToBGRA(py, p.sy, pu, p.suv, pv, p.suv, pb, stride, cols, rows);
        break;
    case 16:
        rc = toI420 ? RGBAToI420(pb, stride, py, p.sy, pu, p.suv, pv, p.suv, cols, rows)
                    : I420ToRGBA(py, p.sy, pu, p.suv, pv, p.suv, pb, stride, cols, rows);
        break;
    default:
        return ZEZ_ERR_BITMAP_FORMAT;
    }
    return rc == 0 ? 0 : ZEZ_ERR_CONVERSION;
}

// Restores the neutral view: no rotation, field of view 90, no output size. keepId leaves the
// render id untouched, and id is then not used.
void resetEtr(ZezEtrParam *p, bool keepId, const char *id)
{
    p->iYaw = p->iPitch = p->iRoll = 0;
    p->iFov = 90;
    p->iOutWidth = p->iOutHeight = 0;
    if (!keepId)
        snprintf(p->acRenderId, sizeof p->acRenderId, "%s", id ? id : "");
}

} // namespace

namespace zez {

// Crops the centre to the requested shape, rotates, scales, encodes and writes the file. A w or h
// of 0 or less is derived from the picture.
int WriteJpgFile(const unsigned char *i420, int W, int H, int w, int h, const char *path, int rotation)
{
    int outW = w, outH = h;
    // The work sits in a lambda so that each early return still reaches sendSnapshotDone. outW and
    // outH are captured by reference, so the notice carries whatever size was reached by then.
    [&] {
        if (!pictureSizeOk(W, H) || w > kMaxPictureSide || h > kMaxPictureSide) {
            Zez_LogError("convert to jpg failed: size out of range");
            return;
        }
        // The requested size describes the rotated result. For a quarter turn the sides are
        // exchanged to compare them with the source before rotation.
        int wp = w, hp = h;
        if (rotation == 90 || rotation == 270)
            std::swap(wp, hp);
        int cropW = W & ~3, cropH = H & ~3;
        // Shapes are compared in steps of 1/64, so tiny differences cause no crop. 640 x 360 from
        // 640 x 480 compares 113 with 85 and cuts the height to 360, with oy 60.
        if (wp > 0 && hp > 0 && H > 0 && (wp * 64) / hp != (W * 64) / H) {
            if (static_cast<int64_t>(wp) * H < static_cast<int64_t>(hp) * W)
                cropW = static_cast<int>((static_cast<int64_t>(wp) * H) / hp) & ~3;
            else
                cropH = static_cast<int>((static_cast<int64_t>(hp) * W) / wp) & ~3;
        }
        int ox = (W - cropW) / 2, oy = (H - cropH) / 2;
        const unsigned char *pic = i420;
        int pw = W, ph = H;
        std::vector<unsigned char> cut;
        // Without rotation, margins of up to three pixels are not worth a copy: a width of 643
        // gives ox 1 and the whole picture is used.
        if (rotation != 0 || ox > 3 || oy > 3) {
            cut.resize(rawSize(1, cropW, cropH));
            // Passed in as the crop size and returned as the size written, which may be rounded
            // down and has its sides exchanged after a quarter turn. The later steps must use the
            // returned values.
            int rw = cropW, rh = cropH;
            if (Zez_ConvertToI420(cut.data(), 1, i420, 0, W, H, ox, oy, &rw, &rh, rotation) != 0) {
                Zez_LogError("convert to jpg failed Qx_ConvertToI420");
                return;
            }
            pic = cut.data();
            pw = rw;
            ph = rh;
        }
        if (outW <= 0 && outH <= 0) {
            outW = pw;
            outH = ph;
        } else if (outW <= 0) {
            // The missing side follows the cropped picture's shape and is rounded down to a
            // multiple of 4: height 180 from 640 x 360 gives 320. Very small requests can round to
            // 0, which the check before scaling catches.
            outW = static_cast<int>(static_cast<float>(outH) * pw / ph) & ~3;
        } else if (outH <= 0) {
            outH = static_cast<int>(static_cast<float>(outW) * ph / pw) & ~3;
        }
        std::vector<unsigned char> scaled;
        if (outW != pw || outH != ph) {
            if (outW <= 0 || outH <= 0) {
                Zez_LogError("convert to jpg failed ScaleI420");
                return;
            }
            scaled.resize(rawSize(1, outW, outH));
            if (Zez_ScaleI420(pic, pw, ph, scaled.data(), outW, outH) != 0) {
                Zez_LogError("convert to jpg failed ScaleI420");
                return;
            }
            pic = scaled.data();
        }
        std::vector<unsigned char> jpg;
        if (encodeJpeg(pic, outW, outH, jpg) <= 0) {
            Zez_LogError("convert to jpg failed ConvertFromI420");
            return;
        }
        FILE *f = fopen(path, "wb");
        if (!f) {
            Zez_LogError("fopen failed");
            return;
        }
        size_t n = fwrite(jpg.data(), 1, jpg.size(), f);
        // fclose is tested too, because buffered data may fail to reach the disk only at that
        // point.
        if (fclose(f) != 0 || n != jpg.size())
            Zez_LogError("fwrite failed");
        else
            Zez_LogInfo("WriteJpgFile:%s %d x %d", path, outW, outH);
    }();
    return sendSnapshotDone(path, outW, outH);
}

} // namespace zez

extern "C" {

// On entry *piWidth and *piHeight hold the crop size before rotation. Once the arguments pass the
// checks, they are replaced by the size of the picture in pcDst.
int Zez_ConvertToI420(unsigned char *pcDst, int iFormat, const unsigned char *pcSrc, int iSrcSize, int iSrcWidth,
                      int iSrcHeight, int iCropX, int iCropY, int *piWidth, int *piHeight, int iRotation)
{
    // Logs the call with its arguments and hands the code back. Sizes are read at the time of
    // failure, with -1 standing for a null pointer.
    auto fail = [&](int code) {
        char line[256];
        snprintf(line, sizeof line, "%d=%s(%p,%d,%p,%d,%d,%d,%d,%d,%d,%d,%d)", code, "Zez_ConvertToI420", pcDst,
                 iFormat, pcSrc, iSrcSize, iSrcWidth, iSrcHeight, iCropX, iCropY, piWidth ? *piWidth : -1,
                 piHeight ? *piHeight : -1, iRotation);
        zez::callLine(code, line);
        return code;
    };
    if (!pcDst || !pcSrc || !piWidth || !piHeight)
        return fail(ZEZ_ERR_INVALID_ARG);
    if (iSrcWidth > zez::kMaxPictureSide || iSrcHeight > zez::kMaxPictureSide || *piWidth > zez::kMaxPictureSide ||
        *piHeight > zez::kMaxPictureSide || iCropX > zez::kMaxPictureSide || iCropY > zez::kMaxPictureSide) {
        ZEZ_ERROR_LINE(10001, "size out of range");
        return fail(ZEZ_ERR_INVALID_ARG);
    }
    // The crop is rounded down to a width divisible by 8 and a height divisible by 4, so 643 x 482
    // yields 640 x 480. Callers must read the result size back.
    int cropW = *piWidth & ~7;
    int cropH = *piHeight & ~3;
    // An unrotated I420 picture taken at full size is copied as it is. Sizes that the rounding
    // changes do not come this way.
    if (iFormat == 1 && iRotation == 0 && cropW == iSrcWidth && cropH == iSrcHeight && iSrcWidth > 0) {
        memcpy(pcDst, pcSrc, rawSize(1, iSrcWidth, iSrcHeight));
        *piWidth = iSrcWidth;
        *piHeight = iSrcHeight;
        return 0;
    }
    uint32_t fourcc = fourccOf(iFormat);
    if (!fourcc) {
        Zez_LogError(" not supported pixel format:%d", iFormat);
        ZEZ_ERROR_LINE(12010, " not supported pixel format:%d", iFormat);
        return fail(ZEZ_ERR_PIXEL_FORMAT);
    }
    // The origin is rounded down like the size, which keeps it even and so aligned with the chroma
    // samples: iCropX 13 starts at column 8.
    int x = iCropX & ~7, y = iCropY & ~3;
    bool swap = iRotation == 90 || iRotation == 270;
    int outW = swap ? cropH : cropW, outH = swap ? cropW : cropH;
    int r = -1;
    // The crop must lie inside the source, and a raw source must be as large as it says.
    bool inside = iSrcWidth > 0 && iSrcHeight > 0 && cropW > 0 && cropH > 0 && iCropX >= 0 && iCropY >= 0 &&
                  x + cropW <= iSrcWidth && y + cropH <= iSrcHeight &&
                  (iRotation == 0 || iRotation == 90 || iRotation == 180 || iRotation == 270);
    size_t need = rawSize(iFormat, iSrcWidth, iSrcHeight);
    // The length of a JPEG cannot be worked out from its dimensions, so the caller has to pass it.
    if (iFormat == 12 && iSrcSize <= 0)
        inside = false;
    // For raw formats a size of 0 or less means not given, and the computed size is used below
    // instead.
    if (inside && need && iSrcSize > 0 && static_cast<size_t>(iSrcSize) < need)
        inside = false;
    if (inside) {
        *piWidth = outW;
        *piHeight = outH;
        // The destination is laid out for the rotated size while the crop is passed unrotated: 640
        // x 480 turned by 90 degrees is written as 480 x 640.
        Planes p = planesOf(pcDst, outW, outH);
        size_t size = iSrcSize > 0 ? static_cast<size_t>(iSrcSize) : need;
        r = ConvertToI420(pcSrc, size, p.y, p.sy, p.u, p.suv, p.v, p.suv, x, y, iSrcWidth, iSrcHeight, cropW,
                          cropH, static_cast<RotationMode>(iRotation), fourcc);
    }
    if (r != 0) {
        ZEZ_ERROR_LINE(12011, "%d=Qx_ConvertToI420(%d,[%d,%d+%dx%d],%d) -> %dx%d failed", r, iFormat, x, y,
                       iSrcWidth, iSrcHeight, iRotation, cropW, cropH);
        return fail(ZEZ_ERR_CONVERSION);
    }
    return 0;
}

// Scales between two tightly packed I420 buffers. pcDst must hold the I420 size of the
// destination, with chroma sides rounded up.
int Zez_ScaleI420(const unsigned char *pcSrc, int iSrcWidth, int iSrcHeight, unsigned char *pcDst, int iDstWidth,
                  int iDstHeight)
{
    auto fail = [&](int code) {
        char line[160];
        snprintf(line, sizeof line, "%d=%s(%p,%d,%d,%p,%d,%d)", code, "Zez_ScaleI420", pcSrc, iSrcWidth, iSrcHeight,
                 pcDst, iDstWidth, iDstHeight);
        zez::callLine(code, line);
        return code;
    };
    if (!pcSrc || !pcDst)
        return fail(ZEZ_ERR_INVALID_ARG);
    // Empty sizes are reported as a conversion error, whereas sizes above the limit count as
    // invalid arguments.
    if (iSrcWidth <= 0 || iSrcHeight <= 0 || iDstWidth <= 0 || iDstHeight <= 0)
        return fail(ZEZ_ERR_CONVERSION);
    if (!zez::pictureSizeOk(iSrcWidth, iSrcHeight) || !zez::pictureSizeOk(iDstWidth, iDstHeight)) {
        ZEZ_ERROR_LINE(10001, "size out of range");
        return fail(ZEZ_ERR_INVALID_ARG);
    }
    Planes s = planesOf(const_cast<unsigned char *>(pcSrc), iSrcWidth, iSrcHeight);
    Planes d = planesOf(pcDst, iDstWidth, iDstHeight);
    if (I420Scale(s.y, s.sy, s.u, s.suv, s.v, s.suv, iSrcWidth, iSrcHeight, d.y, d.sy, d.u, d.suv, d.v, d.suv,
                  iDstWidth, iDstHeight, kFilterBilinear) != 0)
        return fail(ZEZ_ERR_CONVERSION);
    return 0;
}

int Zez_ImageFromI420(unsigned char *pcDst, int iFormat, int iDstStride, const unsigned char *pcSrc, int iWidth,
                      int iHeight)
{
    return imageFromI420(pcDst, iFormat, iDstStride, pcSrc, iWidth, iHeight, false, "Zez_ImageFromI420");
}

// Stride 0 asks for tightly packed rows, or for JPEG the assumed capacity. The log line carries
// the name Zez_ImageFromI420 for both entry points.
int Zez_ConvertFromI420(unsigned char *pcDst, int iFormat, const unsigned char *pcSrc, int iWidth, int iHeight)
{
    return imageFromI420(pcDst, iFormat, 0, pcSrc, iWidth, iHeight, false, "Zez_ImageFromI420");
}

int Zez_ImageFromYV12(unsigned char *pcDst, int iFormat, int iDstStride, const unsigned char *pcSrc, int iWidth,
                      int iHeight)
{
    return imageFromI420(pcDst, iFormat, iDstStride, pcSrc, iWidth, iHeight, true, "Zez_ImageFromYV12");
}

int Zez_ConvertFromYV12(unsigned char *pcDst, int iFormat, const unsigned char *pcSrc, int iWidth, int iHeight)
{
    return imageFromI420(pcDst, iFormat, 0, pcSrc, iWidth, iHeight, true, "Zez_ImageFromYV12");
}

// Writes the rows in reverse order. A negative iHeight is taken as its absolute value and gives
// the same flip. The buffers must not overlap, since rows would be overwritten before they are
// read.
int Zez_MirrorI420UpDown(const unsigned char *pcSrc, unsigned char *pcDst, int iWidth, int iHeight)
{
    int code = 0;
    // Heights below the negative limit are replaced by 0 before the size check, because the
    // smallest int cannot be negated.
    if (!pcSrc || !pcDst || iWidth <= 0 || iHeight == 0 ||
        !zez::pictureSizeOk(iWidth, iHeight < 0 ? (iHeight < -zez::kMaxPictureSide ? 0 : -iHeight) : iHeight))
        code = ZEZ_ERR_INVALID_ARG;
    else {
        int h = iHeight < 0 ? -iHeight : iHeight;
        Planes s = planesOf(const_cast<unsigned char *>(pcSrc), iWidth, h);
        Planes d = planesOf(pcDst, iWidth, h);
        // libyuv reads a negative height as a request to copy bottom up.
        if (I420Copy(s.y, s.sy, s.u, s.suv, s.v, s.suv, d.y, d.sy, d.u, d.suv, d.v, d.suv, iWidth, -h) != 0)
            code = ZEZ_ERR_CONVERSION;
    }
    if (code) {
        char line[160];
        snprintf(line, sizeof line, "%d=%s(%p,%p,%d,%d)", code, "Zez_MirrorI420UpDown", pcSrc, pcDst, iWidth,
                 iHeight);
        zez::callLine(code, line);
    }
    return code;
}

// Draws part of the picture into the bitmap; Zez_BitmapToI420 is the opposite direction with the
// same placement rules.
int Zez_BitmapFromI420(unsigned char *pcBitmap, int iStride, int iBmpWidth, int iBmpHeight, int iFormat,
                       ZezI420Image *pImage, int iX, int iY, int iAlign)
{
    return bitmapCopy(false, pcBitmap, iStride, iBmpWidth, iBmpHeight, iFormat, pImage, iX, iY, iAlign);
}

int Zez_BitmapToI420(unsigned char *pcBitmap, int iStride, int iBmpWidth, int iBmpHeight, int iFormat,
                     ZezI420Image *pImage, int iX, int iY, int iAlign)
{
    return bitmapCopy(true, pcBitmap, iStride, iBmpWidth, iBmpHeight, iFormat, pImage, iX, iY, iAlign);
}

// A null record is ignored and still returns 0. A null render id becomes an empty one.
int Zez_ResetEtrParam(ZezEtrParam *pParam, const char *pcRenderId)
{
    if (pParam)
        resetEtr(pParam, false, pcRenderId);
    return 0;
}

int Zez_ParseETRJson(const char *pcJson, ZezEtrParam *pParam)
{
    if (!pParam) {
        char line[128];
        snprintf(line, sizeof line, "%d=%s(%p,%p): null parameter record", ZEZ_ERR_INVALID_ARG, __func__,
                 static_cast<const void *>(pcJson), static_cast<void *>(pParam));
        zez::callLine(ZEZ_ERR_INVALID_ARG, line);
        return ZEZ_ERR_INVALID_ARG;
    }
    // Empty text means defaults, but the render id survives, as it does for the "reset" key.
    if (!pcJson || !*pcJson) {
        resetEtr(pParam, true, nullptr);
        return 0;
    }
    zez::json_p parser{};
    zez::json_t tok[20];
    int n = zez::json_parse(&parser, pcJson, strlen(pcJson), tok, 20);
    if (n < 1 || tok[0].type != zez::JSON_OBJECT) {
        ZEZ_ERROR_LINE(10005, "json invalid");
        return ZEZ_ERR_INVALID_JSON;
    }
    struct {
        // Links each key to the field it fills. fov has no pointer because its value must pass a
        // range check before it is stored.
        const char *key;
        int *field;
    } keys[] = {{"yaw", &pParam->iYaw}, {"pitch", &pParam->iPitch}, {"roll", &pParam->iRoll}, {"fov", nullptr}};
    // Values are stored as they are met, so an error further on leaves the earlier ones changed.
    // Fields the text does not name keep their values.
    for (int i = 1; i < n; i++) {
        // Ends the parse at once: values already stored are put back to the defaults and later
        // keys are not looked at.
        if (zez::json_strcmp(pcJson, &tok[i], "reset") == 0) {
            resetEtr(pParam, true, nullptr);
            return 0;
        }
        for (auto &k : keys) {
            if (zez::json_strcmp(pcJson, &tok[i], k.key) != 0)
                continue;
            if (i + 1 >= n || tok[i + 1].type != zez::JSON_PRIMITIVE) {
                ZEZ_ERROR_LINE(10005, "%s invalid", k.key);
                return ZEZ_ERR_INVALID_JSON;
            }
            int v = atoi(pcJson + tok[i + 1].start);
            if (!k.field) {
                // Accepts whole degrees from 1 to 179; 0 and 180 are refused and iFov keeps its
                // old value.
                if (v < 1 || v > 179) {
                    ZEZ_ERROR_LINE(12012, "fov invalid: %d", v);
                    return ZEZ_ERR_FOV;
                }
                pParam->iFov = v;
            } else {
                *k.field = v;
            }
            // Steps over the value so that the outer loop continues with the next key.
            i++;
            break;
        }
    }
    return 0;
}

int Zez_ConvertETR(void)
{
    return 0;
}

// Walks text and format side by side and returns how many values were stored, or -1 for an unknown
// conversion. The text {"a":5,"b":"xy"} with the format {"a":%d,"b":"%s"} stores 5 and xy and
// returns 2. Key order and spacing must match the format.
int Zez_ScanfJson(const char *pcJson, const char *pcFmt, ...)
{
    if (!pcJson || !pcFmt) {
        char line[128];
        snprintf(line, sizeof line, "%d=%s(%p,%p): null text", ZEZ_ERR_INVALID_ARG, __func__,
                 static_cast<const void *>(pcJson), static_cast<const void *>(pcFmt));
        zez::callLine(ZEZ_ERR_INVALID_ARG, line);
        return ZEZ_ERR_INVALID_ARG;
    }
    va_list ap;
    va_start(ap, pcFmt);
    const char *t = pcJson, *f = pcFmt;
    int count = 0;
    while (*t && *f) {
        if (*f != '%') {
            if (*f != *t)
                break; // a literal that differs ends the walk
            f++;
            t++;
            continue;
        }
        f++;
        int width = 0;
        while (*f >= '0' && *f <= '9') {
            // Stops growing at six digits, so a long width cannot overflow the int.
            if (width < 100000)
                width = width * 10 + (*f - '0');
            f++;
        }
        bool isLong = false;
        if (*f == 'l') {
            isLong = true;
            f++;
        }
        char conv = *f;
        if (conv == 'd' || conv == 'f') {
            // The pointer type must match the format: long for %ld, int for %d, and double for
            // both %f and %lf.
            if (conv == 'd' && isLong)
                *va_arg(ap, long *) = atol(t);
            else if (conv == 'd')
                *va_arg(ap, int *) = atoi(t);
            else
                *va_arg(ap, double *) = atof(t);
            // Text and format both move on to the next comma. After the last number this runs to
            // the end of both, closing brace included.
            while (*t && *t != ',')
                t++;
            while (*f && *f != ',')
                f++;
        } else if (conv == 's') {
            char *out = va_arg(ap, char *);
            // The width does not count the terminator: %15s needs 16 bytes, and a plain %s needs
            // 256.
            int max = width > 0 ? width : 255;
            int n = 0;
            while (*t && *t != '"') {
                // Drops the backslash and keeps the character behind it, so an escaped quote does
                // not end the string. Other escapes are not translated: \n yields the letter n.
                if (*t == '\\' && t[1])
                    t++;
                // Characters beyond the limit are dropped but still read, so the walk resumes at
                // the closing quote.
                if (n < max)
                    out[n++] = *t;
                t++;
            }
            out[n] = 0;
            while (*f && *f != '"')
                f++;
        } else {
            // Values stored before the unknown conversion stay in the caller's variables.
            va_end(ap);
            return -1;
        }
        count++;
    }
    va_end(ap);
    return count;
}

} // extern "C"
