#include "imaging/jpegreduced.h"

#include <QColorSpace>

#include <csetjmp>
#include <cstdio>
#include <cstdlib>

#include <jpeglib.h>
#include <sys/mman.h>
#include <unistd.h>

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

// The scale Qt's reader picks for a wanted size: the largest power of two
// up to 8 that the whole-number ratio of the sides allows, then halved while
// the result would be smaller than wanted.
void chooseScale(jpeg_decompress_struct &cinfo, QSize scaled)
{
    const unsigned int ratio = std::min(cinfo.image_width / unsigned(scaled.width()),
                                        cinfo.image_height / unsigned(scaled.height()));
    cinfo.scale_num = 1;
    cinfo.scale_denom = ratio < 2 ? 1 : ratio < 4 ? 2 : ratio < 8 ? 4 : 8;
    jpeg_calc_output_dimensions(&cinfo);
    while (cinfo.scale_denom > 1
           && (int(cinfo.output_width) < scaled.width() || int(cinfo.output_height) < scaled.height())) {
        cinfo.scale_denom /= 2;
        jpeg_calc_output_dimensions(&cinfo);
    }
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
    if (s.cinfo.num_components != 3
        || (s.cinfo.jpeg_color_space != JCS_YCbCr && s.cinfo.jpeg_color_space != JCS_RGB))
        return false;
    chooseScale(s.cinfo, scaled);
    if (s.cinfo.scale_denom < 2 || int(s.cinfo.output_width) != scaled.width()
        || int(s.cinfo.output_height) != scaled.height())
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

// The pages of the rows about to be written, made present in one call
// instead of one page fault each as the rows reach them. On virtual machines
// where every fault is handled by the host as well, faulting in a decoded
// picture's fresh memory took far longer than decoding it; populated together
// it takes a fraction of that. Pages already present are left as they are;
// where the system cannot populate, the rows fault in as before.
void populateForWriting(uchar *bits, qsizetype bytes)
{
#ifdef MADV_POPULATE_WRITE
    static const quintptr page = quintptr(::sysconf(_SC_PAGESIZE));
    if (page == 0 || (page & (page - 1)) != 0)
        return;
    const quintptr from = (quintptr(bits) + page - 1) & ~(page - 1);
    const quintptr to = (quintptr(bits) + quintptr(bytes)) & ~(page - 1);
    if (to > from)
        ::madvise(reinterpret_cast<void *>(from), to - from, MADV_POPULATE_WRITE);
#else
    Q_UNUSED(bits);
    Q_UNUSED(bytes);
#endif
}

} // namespace
} // namespace JpegReduced

QImage JpegReduced::read(const QByteArray &bytes, QSize scaled)
{
    if (bytes.isEmpty() || scaled.isEmpty())
        return {};
    Session session;
    if (!readHeader(session, bytes, scaled))
        return {};
    QImage image(scaled, QImage::Format_RGBA8888);
    if (!image.isNull())
        populateForWriting(image.bits(), image.sizeInBytes());
    if (image.isNull() || !readRows(session, image.bits(), image.bytesPerLine()))
        return {};
    if (session.icc && session.iccLength > 0) {
        image.setColorSpace(QColorSpace::fromIccProfile(
            QByteArray(reinterpret_cast<const char *>(session.icc), qsizetype(session.iccLength))));
    }
    return image;
}
