// SVG documents made self-contained before Qt's renderer sees them. The
// renderer reads any local file an <image> names and any style sheet an
// xml-stylesheet instruction names, which would pull files from the user's
// disk into the picture (and from there into every board it is shared in).
#pragma once

#include <QByteArray>

class QString;

class SvgReader final
{
public:
    SvgReader() = delete;

    // The file's document (decompressed when gzip-compressed, as ".svgz" is)
    // without references to other files; empty when it cannot be read, is too
    // large or is not well-formed.
    static QByteArray readFile(const QString &path);

    // The same for a document already in memory.
    static QByteArray selfContained(const QByteArray &bytes);
};
