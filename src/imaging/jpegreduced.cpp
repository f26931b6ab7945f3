#include "imaging/jpegreduced.h"

#include "imaging/freshmemory.h"

#include <QColorSpace>

#include <algorithm>
#include <cmath>
#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>

#include <jpeglib.h>

namespace JpegReduced {
namespace {

struct ErrorManager
{
    jpeg_error_mgr base;
    std::jmp_buf jump;
    int warnings = 0;
};

[[noreturn]] void errorExit(j_common_ptr cinfo)
{
    std::longjmp(reinterpret_cast<ErrorManager *>(cinfo->err)->jump, 1);
}

// Warnings (data cut short, corrupt entropy data) are counted, not printed:
// such files go the usual way, whose handling of them the rest relies on.
void emitMessage(j_common_ptr cinfo, int level)
{
    if (level < 0)
        ++reinterpret_cast<ErrorManager *>(cinfo->err)->warnings;
}

void outputMessage(j_common_ptr) {}

struct Session
{
    jpeg_decompress_struct cinfo{};
    ErrorManager error;
    JOCTET *icc = nullptr;
    unsigned int iccLength = 0;

    Session()
    {
        cinfo.err = jpeg_std_error(&error.base);
        error.base.error_exit = errorExit;
        error.base.emit_message = emitMessage;
        error.base.output_message = outputMessage;
        jpeg_create_decompress(&cinfo);
    }
    ~Session()
    {
        std::free(icc);
        jpeg_destroy_decompress(&cinfo);
    }
    Session(const Session &) = delete;
    Session &operator=(const Session &) = delete;
};

// The scale Qt's reader picks for a wanted size: M/8 with M the smallest
// whole number that keeps the result at least as large as wanted, given the
// ratio of the sides. Where the result is still larger (a side that does not
// halve evenly), Qt's reader rescales it smoothly to the wanted size.
void chooseScale(jpeg_decompress_struct &cinfo, QSize scaled)
{
    const double ratio =
        std::min(double(cinfo.image_width) / scaled.width(), double(cinfo.image_height) / scaled.height());
    cinfo.scale_num = unsigned(std::clamp(int(std::ceil(8.0 / ratio)), 1, 8));
    cinfo.scale_denom = 8;
    jpeg_calc_output_dimensions(&cinfo);
}

// Neither of these two keeps objects with destructors across the jump.
bool readHeader(Session &s, const QByteArray &bytes, QSize scaled)
{
    if (setjmp(s.error.jump))
        return false;
    jpeg_mem_src(&s.cinfo, reinterpret_cast<const unsigned char *>(bytes.constData()),
                 static_cast<unsigned long>(bytes.size()));
    jpeg_save_markers(&s.cinfo, JPEG_APP0 + 2, 0xFFFF);
    if (jpeg_read_header(&s.cinfo, TRUE) != JPEG_HEADER_OK)
        return false;
    if (s.cinfo.num_components != 3 || (s.cinfo.jpeg_color_space != JCS_YCbCr && s.cinfo.jpeg_color_space != JCS_RGB))
        return false;
    chooseScale(s.cinfo, scaled);
    // Only reductions, and only sizes that reach the wanted one without
    // growing a side.
    if (s.cinfo.scale_num >= s.cinfo.scale_denom || int(s.cinfo.output_width) < scaled.width()
        || int(s.cinfo.output_height) < scaled.height())
        return false;
    s.cinfo.out_color_space = JCS_EXT_RGBA;
    s.cinfo.dct_method = JDCT_ISLOW;
    s.cinfo.do_fancy_upsampling = TRUE;
    jpeg_read_icc_profile(&s.cinfo, &s.icc, &s.iccLength);
    return s.error.warnings == 0;
}

bool readRows(Session &s, uchar *bits, qsizetype bytesPerLine)
{
    if (setjmp(s.error.jump))
        return false;
    if (!jpeg_start_decompress(&s.cinfo) || s.cinfo.output_components != 4)
        return false;
    while (s.cinfo.output_scanline < s.cinfo.output_height) {
        JSAMPROW row = bits + qsizetype(s.cinfo.output_scanline) * bytesPerLine;
        if (jpeg_read_scanlines(&s.cinfo, &row, 1) != 1)
            return false;
    }
    jpeg_finish_decompress(&s.cinfo);
    return s.error.warnings == 0;
}

// Per thread, memory for rows read only to be rescaled, kept for the next
// picture; none for rows of more than a few megabytes, which would stay with
// the thread long after.
uchar *scratchRows(qsizetype bytes)
{
    constexpr qsizetype kMaxScratchBytes = qsizetype(8) << 20;
    thread_local std::unique_ptr<uchar[]> scratch;
    thread_local qsizetype scratchBytes = 0;
    if (bytes <= 0 || bytes > kMaxScratchBytes)
        return nullptr;
    if (bytes > scratchBytes) {
        scratch.reset(new (std::nothrow) uchar[size_t(bytes)]);
        scratchBytes = scratch ? bytes : 0;
    }
    return scratch.get();
}

} // namespace
} // namespace JpegReduced

QImage JpegReduced::readUnscaled(const QByteArray &bytes, QSize scaled)
{
    if (bytes.isEmpty() || scaled.isEmpty())
        return {};
    Session session;
    if (!readHeader(session, bytes, scaled))
        return {};
    QImage image(int(session.cinfo.output_width), int(session.cinfo.output_height), QImage::Format_RGBA8888);
    if (!image.isNull())
        FreshMemory::populateForWriting(image.bits(), image.sizeInBytes());
    if (image.isNull() || !readRows(session, image.bits(), image.bytesPerLine()))
        return {};
    return image;
}

QImage JpegReduced::read(const QByteArray &bytes, QSize scaled)
{
    if (bytes.isEmpty() || scaled.isEmpty())
        return {};
    Session session;
    if (!readHeader(session, bytes, scaled))
        return {};
    const QSize decoded(int(session.cinfo.output_width), int(session.cinfo.output_height));
    QImage image;
    if (decoded == scaled) {
        image = QImage(decoded, QImage::Format_RGBA8888);
        if (!image.isNull())
            FreshMemory::populateForWriting(image.bits(), image.sizeInBytes());
        if (image.isNull() || !readRows(session, image.bits(), image.bytesPerLine()))
            return {};
    } else {
        // The last step as Qt's reader takes it: a smooth rescale of opaque
        // pixels. Read as RGBX the rows scale channel by channel just as
        // RGB32 rows do, only in another byte order, so the pixels match.
        // The rows read go into this thread's scratch memory, touched
        // already by earlier pictures, and the result is copied into memory
        // made present in one call: the picture keeps only that, and fresh
        // memory faulted in page by page costs more here than the copy.
        const qsizetype rowBytes = qsizetype(decoded.width()) * 4;
        const qsizetype bytesNeeded = rowBytes * decoded.height();
        std::unique_ptr<uchar[]> ownRows;
        uchar *rows = scratchRows(bytesNeeded);
        if (!rows) {
            ownRows.reset(new (std::nothrow) uchar[size_t(bytesNeeded)]);
            rows = ownRows.get();
        }
        if (!rows || !readRows(session, rows, rowBytes))
            return {};
        const QImage read(rows, decoded.width(), decoded.height(), rowBytes, QImage::Format_RGBX8888);
        const QImage smaller = read.scaled(scaled, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
        if (smaller.size() != scaled || smaller.format() != QImage::Format_RGBX8888)
            return {};
        image = QImage(scaled, QImage::Format_RGBA8888);
        if (image.isNull())
            return {};
        FreshMemory::populateForWriting(image.bits(), image.sizeInBytes());
        if (image.bytesPerLine() == smaller.bytesPerLine()) {
            std::memcpy(image.bits(), smaller.constBits(), size_t(image.sizeInBytes()));
        } else {
            for (int y = 0; y < scaled.height(); ++y)
                std::memcpy(image.scanLine(y), smaller.constScanLine(y), size_t(scaled.width()) * 4);
        }
    }
    if (session.icc && session.iccLength > 0) {
        image.setColorSpace(QColorSpace::fromIccProfile(
            QByteArray(reinterpret_cast<const char *>(session.icc), qsizetype(session.iccLength))));
    }
    return image;
}
