// High-dynamic-range pictures (Radiance ".hdr" and OpenEXR ".exr"), tone-mapped
// to 8-bit RGBA.
#pragma once

#include <QImage>
#include <QSize>

class QByteArray;
class QString;

class HdrReader final
{
public:
    HdrReader() = delete;

    // Chooses the EXR loader for the suffix "exr" (any case), else Radiance.
    // Null on failure, beyond the pixel limit or beyond the RAM budget.
    static QImage read(const QString &path);
    static QImage readData(const QByteArray &bytes, bool exr);

    // The picture size from the header alone; (-1, -1) when the header is not
    // one the loader would accept.
    static QSize probeSize(const QString &path);
    static QSize probeData(const QByteArray &bytes, bool exr);
};
