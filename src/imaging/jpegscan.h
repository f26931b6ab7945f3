// How much of a JPEG's picture data a file or a buffer holds, found by walking
// its markers without decoding anything. The decoder fills what a cut-off
// file lacks with grey and a file with a header alone becomes a grey picture
// of the full size, both without a word; this tells the import road so it
// can refuse the one and say the other is incomplete.
#pragma once

#include <QByteArray>
#include <QString>

class QIODevice;

namespace JpegScan {

enum class Content {
    NotJpeg,       // no JPEG start marker
    Complete,      // picture data up to the end marker
    Truncated,     // picture data that stops before the end marker
    NoPictureData, // a header, but no scan with data in it
};

// Reads from the device's current position to the end marker (or the end of
// the data); trailing bytes after the end marker are never read.
Content scan(QIODevice &device);
Content scan(const QByteArray &bytes);
Content scanFile(const QString &path);

} // namespace JpegScan
