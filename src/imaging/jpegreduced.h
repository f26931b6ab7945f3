// Reads a colour JPEG at 1/2, 1/4 or 1/8 of its size straight into RGBA8888
// rows with libjpeg, for decoding at the floor's reduction. Qt's reader would
// write RGB rows, widen them to RGB32 and leave one more conversion to the
// caller; the pixels are the same either way, because Qt's reader runs the
// same library with the same settings.
//
// Anything this reader does not copy exactly (grey or CMYK pictures, sizes
// Qt's reader would rescale after decoding, files the library warns about)
// gives a null image, and the caller reads the file the usual way.
#pragma once

#include <QByteArray>
#include <QImage>
#include <QSize>

namespace JpegReduced {

// `scaled` is the size wanted; it is read only when the library's own
// reduction gives exactly that size, as Qt's reader would choose it.
QImage read(const QByteArray &bytes, QSize scaled);

} // namespace JpegReduced
