// Reads a colour JPEG reduced while decoding (by 1/2, 1/4 or 1/8 for the
// floor's levels) straight into RGBA8888 rows with libjpeg. Qt's reader would
// write RGB rows, widen them to RGB32 and leave one more conversion to the
// caller; the pixels are the same either way, because Qt's reader runs the
// same library with the same settings.
//
// Where a side does not halve evenly the library's reduction is a pixel
// larger than wanted, and this reader rescales it as Qt's reader does.
// Anything it does not copy exactly (grey or CMYK pictures, files the library
// warns about) gives a null image, and the caller reads the file the usual way.
#pragma once

#include <QByteArray>
#include <QImage>
#include <QSize>

namespace JpegReduced {

// `scaled` is the size wanted, smaller than the picture.
QImage read(const QByteArray &bytes, QSize scaled);

// The rows as the library reduces them for `scaled`, before read() rescales
// a side that did not halve evenly (one pixel longer there), without the
// colour profile: decoding alone, as a benchmark measures it.
QImage readUnscaled(const QByteArray &bytes, QSize scaled);

} // namespace JpegReduced
