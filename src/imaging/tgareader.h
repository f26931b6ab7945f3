// Truevision TGA pictures as common tools write them: uncompressed and
// run-length encoded, 8-bit grey (with or without an alpha byte), 15/16, 24
// and 32-bit true colour, 8 and 16-bit colour-mapped, with either origin and
// with or without the 2.0 footer. Qt's own reader takes only the uncompressed
// files with the footer; the decoder asks this one for the rest.
#pragma once

#include <QImage>
#include <QSize>

class QByteArray;
class QString;

class TgaReader final
{
public:
    TgaReader() = delete;

    // The picture's size from its header alone; (-1, -1) when the header is
    // not one this reader takes or the file is shorter than its header says.
    static QSize probeData(const QByteArray &bytes);
    static QSize probeSize(const QString &path);

    // The pixels as ARGB32; null when the header is not one this reader
    // takes, the picture is beyond the RAM budget (checked before anything
    // is allocated) or the pixel data ends early.
    static QImage readData(const QByteArray &bytes);
    static QImage read(const QString &path);
};
