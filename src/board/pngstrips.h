// The PNG file the board stores for pixels that no kept bytes describe (an
// edited picture, one pasted without a file), made in strips of rows that
// any threads can make side by side: each strip's rows are filtered and
// deflated on their own, and the strips are joined into one zlib stream, as
// parallel compressors do. The result is an ordinary 8-bit RGBA PNG, read
// by every PNG reader (older builds of this program included) as exactly
// the pixels given.
//
// It is made for speed: each row is filtered against the one above it and
// deflated at zlib's fastest level. On a photo-like 24-megapixel picture the
// file is about a tenth larger than Qt's writer makes at its default level,
// which took ten to twenty times longer on one thread.
//
// The picture's colour space (as an ICC profile), its dots per metre and its
// text keys are written as Qt's PNG writer writes them.
//
// A strip is made by one thread at a time; distinct strips may be made at
// once. assemble() runs once every strip has been made (its caller sees the
// strips' writes: joined with their threads, or after an acquiring read of a
// count each strip's thread released).
#pragma once

#include <QByteArray>
#include <QImage>

#include <vector>

class PngStrips final
{
public:
    // About how many bytes of filtered rows a strip holds by default.
    static constexpr qsizetype defaultStripBytes = 4 * 1024 * 1024;

    explicit PngStrips(const QImage &pixels, qsizetype stripBytes = defaultStripBytes);

    // Nothing to write: a null picture, or one that could not be made RGBA.
    bool isNull() const { return image.isNull(); }
    int count() const { return int(strips.size()); }
    // Makes strip `index`; false when memory ran out for it.
    bool make(int index);
    // The file's bytes once every strip is made; empty when one failed.
    QByteArray assemble() const;

    // Every strip on the calling thread.
    static QByteArray encode(const QImage &pixels);

private:
    struct Strip
    {
        QByteArray chunk; // a whole IDAT chunk: length, type, data, CRC
        quint32 adler = 1;
        qint64 length = 0; // filtered bytes it holds
        bool made = false;
    };

    QImage image;
    int rowsPerStrip = 1;
    std::vector<Strip> strips;
};
