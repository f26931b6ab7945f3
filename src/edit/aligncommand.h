// The undo step of stacking or aligning pieces. Positions go through applyPos,
// which also forgets a group's recorded drag start, so that the next drag of
// that group measures from its new place.
#pragma once

#include "edit/groupcommands.h"

#include <QPointF>
#include <QString>
#include <QUndoCommand>

#include <vector>

class ImageCanvas;
class QGraphicsItem;

class AlignCommand final : public QUndoCommand
{
public:
    struct Entry
    {
        QGraphicsItem *item = nullptr;
        QPointF oldPos;
        QPointF newPos;
    };

    AlignCommand(ImageCanvas *canvas, std::vector<Entry> entries, const QString &label, QUndoCommand *parent = nullptr);

    void undo() override;
    void redo() override;

    static void applyPos(QGraphicsItem *item, const QPointF &pos);

private:
    ImageCanvas *canvas;
    std::vector<Entry> entries;
    GroupFrameRecord frames;
    bool skipFirstRedo = true;
};
