#pragma once
// Boards of noise pictures for tests and benches where windows move every
// picture of one board and save it: writing such a board, and telling from
// a saved file whose move it holds.
#include "board/tvxformat.h"
#include "items/movableimageitem.h"

#include <QBuffer>
#include <QGraphicsScene>
#include <QImage>
#include <QList>
#include <QPointF>
#include <QRandomGenerator>
#include <QSize>
#include <QString>

namespace MovedBoard {

// Noise, which takes as long to encode as a photo does.
inline QImage noise(QSize size, int seed)
{
    QImage image(size, QImage::Format_RGB32);
    QRandomGenerator rng(quint32(seed + 1));
    for (int y = 0; y < image.height(); ++y) {
        auto *line = reinterpret_cast<quint32 *>(image.scanLine(y));
        for (int x = 0; x < image.width(); ++x)
            line[x] = rng.generate() | 0xff000000u;
    }
    return image;
}

// A board of `count` pictures of `size`, twenty to a row, each kept as JPEG
// bytes, the first at `origin`.
inline bool write(const QString &path, int count, QSize size, QPointF origin = {})
{
    QGraphicsScene scene;
    for (int i = 0; i < count; ++i) {
        const QImage image = noise(size, i);
        QByteArray bytes;
        QBuffer buffer(&bytes);
        buffer.open(QIODevice::WriteOnly);
        image.save(&buffer, "JPG", 90);
        auto *item = new MovableImageItem(image, QImage::Format_RGB32);
        item->setCachedImageData(bytes, QStringLiteral("jpg"));
        item->setPos(origin + QPointF((i % 20) * (size.width() + 10), (i / 20) * (size.width() + 10)));
        scene.addItem(item);
    }
    TvxFormat::SaveSource source;
    source.scene = &scene;
    return TvxFormat::writeBoard(path, source, {}, nullptr);
}

// Where the pictures of the board at path stand, lowest first; empty when
// it is no whole board.
inline QList<QPointF> positionsIn(const QString &path)
{
    QGraphicsScene scene;
    TvxFormat::LoadTarget target;
    target.scene = &scene;
    QList<QPointF> positions;
    if (!TvxFormat::readBoard(path, target, {}))
        return positions;
    for (QGraphicsItem *item : scene.items(Qt::AscendingOrder)) {
        if (dynamic_cast<MovableImageItem *>(item))
            positions.append(item->pos());
    }
    return positions;
}

// Whose work a board holds, from where its pictures stand against where
// they stood: moved right (by the window that moves right), moved down, not
// moved, or none of these (not a whole board of those pictures).
enum class Work { Unmoved, Right, Down, Other };

inline Work workIn(const QString &path, const QList<QPointF> &before)
{
    const QList<QPointF> now = positionsIn(path);
    if (now.size() != before.size() || now.isEmpty())
        return Work::Other;
    const QPointF shift = now.first() - before.first();
    for (int i = 0; i < now.size(); ++i) {
        if (now.at(i) - before.at(i) != shift)
            return Work::Other;
    }
    if (shift.isNull())
        return Work::Unmoved;
    if (shift.x() > 0 && shift.y() == 0)
        return Work::Right;
    if (shift.x() == 0 && shift.y() > 0)
        return Work::Down;
    return Work::Other;
}

} // namespace MovedBoard
