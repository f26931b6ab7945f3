// Encoding and decoding of the pictures stored in boards, backups and copied
// fragments. Everything here is safe on any thread.
#pragma once

#include "board/tvxsavedata.h"

#include <QImage>
#include <QSize>

#include <vector>

class QThreadPool;

// The result of decoding one stored picture: full (image set), reduced
// (fullSize valid, only the coarse mip levels set) or empty (nothing decoded).
struct TvxDecodedImage
{
    QImage image;                                   // RGBA8888; null when reduced or failed
    QImage::Format decodedFormat = QImage::Format_Invalid; // as the decoder produced it
    QSize fullSize{-1, -1};                         // valid only in a reduced result
    int floorLevel = 0;                             // finest level a reduced result holds
    std::vector<QImage> levels;                     // reduced: whole chain, finer levels null

    bool isReduced() const { return fullSize.width() >= 0 && fullSize.height() >= 0; }
};

namespace TvxCodec {

// The blob to store for one picture and its format suffix. targetFormat is
// "source" (keep the original bytes when there are any), "png" or "tif".
void encodeImageRec(const TvxSaveData::ImageRec &rec, const QString &targetFormat, QByteArray &outBytes,
                    QString &outFormat);

// Decodes with Qt's image readers; applyExif turns the picture as its EXIF
// orientation says. Null on failure or beyond the RAM budget.
QImage readImageBytes(const QByteArray &bytes, bool applyExif);

// The size from the header alone (as displayed when applyExif), or (-1, -1).
QSize probeBlobHeaderSize(const QByteArray &bytes, bool applyExif);

// A full decode, or the empty result.
TvxDecodedImage decodeBlob(const QByteArray &bytes, bool applyExif);

// Decodes only down to the mip levels whose longer side fits maxDim when the
// picture can be reduced; otherwise a full decode (fullWhenNotReduced) or the
// empty result. JPEGs are read directly at 1/2, 1/4 or 1/8 scale; other
// formats are decoded in full, at most three at once on worker threads.
TvxDecodedImage decodeBlobBornCold(const QByteArray &bytes, int maxDim, bool fullWhenNotReduced,
                                   bool applyExif);

// The process-wide pool ("bornColdDecode") for reduced decoding jobs.
QThreadPool *bornColdDecodePool();

} // namespace TvxCodec
