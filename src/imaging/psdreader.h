// Reads the flattened composite of Photoshop documents; layers are never read.
#pragma once

#include <QImage>
#include <QSize>

class QString;

class PsdReader final
{
public:
    PsdReader() = delete;

    // The composite as RGBA8888, or a null image for anything malformed,
    // unsupported or beyond the RAM budget. Never logs.
    static QImage read(const QString &path);
    static QImage readData(const QByteArray &data);

    // The picture size from the 26-byte file header, without reading pixels;
    // (-1, -1) when the header is not one we can read.
    static QSize probeSize(const QString &path);
    static QSize probeData(const QByteArray &data);
};
