// Decoding one stored picture of a BeeRef board on a worker thread: undo the
// archive compression, check the RAM budget, decode reduced or in full, apply
// the item's crop and convert to the board's pixel format.
#pragma once

#include "board/tvxcodec.h"

#include <QByteArray>
#include <QImage>
#include <QRectF>
#include <QString>

namespace BeeDecode {

struct Job
{
    QByteArray blob; // the stored file as read from the archive table
    qint64 sz = -1;  // its uncompressed size; -1 when the archive gives none
    QRectF crop;     // x, y, width, height in picture pixels; all 0 for none
    int maxDim = 0;  // reduced-decoding limit; 0 decodes in full
};

struct Result
{
    QImage image;                                        // RGBA8888; null when reduced or failed
    QImage::Format pixelFormat = QImage::Format_Invalid; // as decoded, before conversion
    QByteArray bytes;                                    // the picture file after decompression
    QString format;                                      // "png", "jpeg", ... or "avif"; empty if unknown
    bool cropped = false;                                // pixels were cut, so bytes no longer match them
    QRect kept;                                          // the part of the picture the pixels show
    TvxDecodedImage reduced;                             // valid fullSize only for a reduced result
    QString error;                                       // why decoding failed; empty on success
    QString note;                                        // a remark about an ignored or clamped crop

    bool failed() const { return image.isNull() && !reduced.isReduced(); }
    bool isReduced() const { return image.isNull() && reduced.isReduced(); }
};

// Safe on any thread: reads only its argument and calls thread-safe decoders.
Result decode(const Job &job);

// The archive's compression undone. A size that cannot be right for the bytes
// there, or that the RAM budget refuses, fails before anything is allocated
// for it; the output never grows past the bytes the stream really holds.
bool inflateStored(const QByteArray &blob, qint64 sz, QByteArray *out);

} // namespace BeeDecode
