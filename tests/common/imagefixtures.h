// Picture files of every format import takes, made in code so that tests need
// no binary fixtures. Each maker ends the test run when it cannot encode.
#pragma once

#include <QByteArray>
#include <QColor>
#include <QImage>
#include <QList>
#include <QSize>

namespace Fixtures {

void put16be(QByteArray &out, quint16 v);
void put32be(QByteArray &out, quint32 v);
void put16le(QByteArray &out, quint16 v);
void put32le(QByteArray &out, quint32 v);
quint32 crc32(const QByteArray &data);

// An RGB32 picture whose every pixel differs from its neighbours.
QImage pattern(int w, int h);
// The picture through Qt's writer for the format ("png", "jpeg", "bmp", ...).
QByteArray encoded(const QImage &image, const char *format);

// An uncompressed true-colour TGA with the 2.0 footer, bottom-up.
QByteArray tga(int w, int h);
// A PSD composite: 8-bit RGB, the given plane data (raw or packed), or the
// header alone.
QByteArray psd(quint32 w, quint32 h, quint16 version = 1, quint16 compression = 0, const QByteArray &data = {});
// A flat-grey Radiance picture, or its header alone.
QByteArray radiance(int w, int h, bool withPixels = true);
// A flat-grey OpenEXR picture.
QByteArray exr(int w, int h);
// An AVIF of flat-colour frames, losslessly encoded; one colour gives a still
// picture, several give an image sequence.
QByteArray avif(QSize size, const QList<QColor> &frameColors, quint64 timescale = 100, quint64 duration = 1);
// An AVIF of `frames` flat-grey frames, each lighter than the one before.
QByteArray avifGrey(QSize size, int frames);
// A GIF89a whose logical screen is w x h, holding `frames` frames of one pixel.
QByteArray gif(int w, int h, int frames);
// An SVG drawing of a red square with the given size attributes.
QByteArray svg(const QByteArray &sizeAttributes);
// gzip with one stored deflate block: enough for an ".svgz".
QByteArray gzipStored(const QByteArray &data);
// A PNG that declares a size but holds no pixel data.
QByteArray pngHeaderOnly(quint32 w, quint32 h);
// A JPEG written in several progressive scans.
QByteArray progressiveJpeg(const QImage &image);
// A JPEG's bytes up to its first scan header (at), or to just after it (with
// the header, no scan data).
QByteArray jpegUpToFirstScan(const QByteArray &jpeg, bool withScanHeader);
// The same with another sample depth and colour type (0 grey, 2 RGB, 6 RGBA).
QByteArray pngHeaderOnly(quint32 w, quint32 h, int depth, int colourType);
// The side of a square grey PNG whose pixels, 4 bytes each, fit a picture
// budget while decoding them (grey first, then converted) does not.
quint32 greyOverBudgetSide(qint64 budget);

} // namespace Fixtures
