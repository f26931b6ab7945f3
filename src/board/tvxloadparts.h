// What the synchronous and the progressive board load share: reading the
// stored board before anything changes, sizes and budgets of pictures, the
// decode of one stored picture and the animated pictures. Board folder only.
#pragma once

#include "imaging/imagedecoder.h"

#include <QByteArray>
#include <QHash>
#include <QJsonObject>
#include <QSize>
#include <QString>

#include <atomic>

class MovableImageItem;

namespace TvxFormat::LoadParts {

struct StoredBoard
{
    QJsonObject manifest;
    QHash<int, QByteArray> images;
    QHash<int, QByteArray> gifs;
};

// Reads the manifest and every blob the manifest needs on its own read-only
// connection. False when the file is no board or a read fails: nothing of it
// may then replace the board on screen.
bool readStoredBoard(const QString &path, const QString &connectionName, StoredBoard &board);

QString storedFormatOf(const QJsonObject &record);
QSize probeBlobDimensions(const QByteArray &bytes, bool exifAutoTransform, const QString &format);
// A stored or announced size as a board item may take it; empty when a side
// is not positive.
QSize clampStoredSize(QSize size);

// Decodes one stored picture with the reduction limit (0: in full), within
// what is left of the board's budget, which it takes from atomically: any
// thread. A picture that does not fit even coarsely reduced gives an empty
// result, and so does one that cannot be decoded.
DecodedImage decodeWithinBudget(const QByteArray &bytes, bool exifAutoTransform, const QString &format, int limit,
                                std::atomic<qint64> &remaining);

// An animated picture, or a placeholder keeping its bytes when its frames do
// not fit what is left of the board's budget.
MovableImageItem *buildAnimation(const QJsonObject &record, const QByteArray &blob, qint64 &remaining);

} // namespace TvxFormat::LoadParts
